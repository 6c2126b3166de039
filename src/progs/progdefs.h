// The fixed globals and entity fields as the engine sees them: records laid
// over the program's global words and each entity's field words. Positions
// are the program contract; the static_asserts pin them.
#pragma once

#include "common/mathlib.h"
#include "formats/progsfile.h"

#include <cstddef>

// Lays named members over the 4-byte words that the game program and the engine share, so engine
// code can use a name where the program uses a word number. One record covers the first 92 globals
// and is reached through pr_global_struct in progs.h; the other covers the first 101 field words
// of an entity and is the last member of edict_t there. Nothing is converted on access, so a
// member's type decides how the word's bits are read. The asserts compare the named members with
// the tables pr_fixed_globals and pr_fixed_fields while compiling, and the constants after them
// are values both sides use.
struct globalvars_t {
    int pad[28]; // the call-convention words
    // Word 28, the first after the 28 words of pad, so byte 112. Entity references here are ints
    // and not pointers: a pointer may take 8 bytes and would push every later member off its word.
    int self;
    int other;
    // Word 30 belongs to the program but still has to be declared: without it time would move from
    // word 31 to word 30 and its assert would fail. The same holds for own_global37 and
    // own_global82.
    int own_global30; // the program's own
    float time;
    float frame_time;
    float force_retouch;
    // A string_t is a number for PR_GetString, not a pointer to text. Text the engine stores here
    // has to go through PR_SetString or PR_NewString first.
    string_t map_name;
    float deathmatch;
    float coop;
    float own_global37;
    float server_flags;
    float total_secrets;
    float total_monsters;
    float found_secrets;
    float killed_monsters;
    // Members are laid out in the order they are declared, also within one line, so parm1 to parm8
    // are words 43 to 50 and the next line continues with parm9 at word 51 up to parm16 at word
    // 58.
    float parm1, parm2, parm3, parm4, parm5, parm6, parm7, parm8;
    float parm9, parm10, parm11, parm12, parm13, parm14, parm15, parm16;
    // Each vector takes three words: this one 59 to 61, v_up 62 to 64, v_right 65 to 67. Up comes
    // before right, so the three can't be walked as forward, right, up.
    vec3_t v_forward;
    vec3_t v_up;
    vec3_t v_right;
    // The trace members form one run from word 68 to word 80. Yes-or-no values such as this one
    // are floats too, so they must be written as 0 or 1 in float form and not as integer bits.
    float trace_allsolid;
    float trace_startsolid;
    float trace_fraction;
    vec3_t trace_endpos;
    vec3_t trace_plane_normal;
    float trace_plane_dist;
    int trace_ent;
    float trace_inopen;
    float trace_inwater;
    int msg_entity;
    func_t own_global82;
    // From here to the end the slots hold function numbers, the type PR_ExecuteProgram takes. They
    // fill words 83 to 91, which makes 92 words in all.
    func_t start_frame;
    func_t player_pre_think;
    func_t player_post_think;
    func_t client_kill;
    func_t client_connect;
    func_t put_client_in_server;
    func_t client_disconnect;
    func_t set_new_parms;
    func_t set_change_parms;
};

// The fixed fields of one entity. In edict_t this record comes last because the program's further
// field words follow it directly in memory, so a member added at the end here would cover the
// first of those words.
struct entvars_t {
    float modelindex;
    vec3_t absmin;
    vec3_t absmax;
    float local_time;
    // Holds one of the MOVETYPE_ numbers as a float. These small whole numbers are exact in a
    // float, so comparing the field with the int constants works without rounding.
    float movetype;
    float solid;
    vec3_t origin;
    vec3_t old_origin;
    vec3_t velocity;
    vec3_t angles;
    vec3_t angular_velocity;
    vec3_t punch_angle;
    // Word 28, after nine single words and vectors that bring the count from 0 to 27: modelindex
    // is 0, absmin 1 to 3, absmax 4 to 6, local_time 7, movetype 8, solid 9, and the six vectors
    // from origin on take 10 to 27.
    string_t classname;
    string_t model;
    float frame;
    float skin;
    float effects;
    vec3_t mins;
    vec3_t maxs;
    vec3_t size;
    func_t touch;
    // The own_field members keep the words between the engine's fields occupied, and their numbers
    // are their word positions. Dropping this one would move think from word 44 (byte 176) to word
    // 43 (byte 172) and fail its assert.
    int own_field43; // the program's own
    func_t think;
    func_t blocked;
    float nextthink;
    // An entity value like self, held as an int among floats. Reading it as a float would
    // reinterpret the bits and give a meaningless number.
    int ground_entity;
    float health;
    float frags;
    float weapon;
    string_t weapon_model;
    float weapon_frame;
    float current_ammo;
    float ammo_shells;
    float ammo_nails;
    float ammo_rockets;
    float ammo_cells;
    float items;
    float take_damage;
    int chain;
    int own_field61;
    vec3_t view_offset;
    float button0;
    int own_field66;
    float button2;
    float impulse;
    float fix_angle;
    vec3_t view_angle;
    float ideal_pitch;
    string_t netname;
    int enemy;
    // A set of FL_ bits stored as a float. C++ has no bit operators for floats, so a test converts
    // to int first and a change converts the result back; whole numbers up to 2 to the 24th
    // survive this exactly.
    float flags;
    float colormap;
    float team;
    int own_field79;
    float teleport_time;
    int own_field81;
    float armor_value;
    float water_level;
    float water_type;
    float ideal_yaw;
    float yaw_speed;
    int own_field87;
    int goal_entity;
    float spawnflags;
    // Two program words in a row, 90 and 91, so damage_taken lands on word 92.
    int own_field90;
    int own_field91;
    float damage_taken;
    float damage_saved;
    int damage_inflictor;
    int owner;
    vec3_t move_dir;
    string_t message;
    // Word 100, the last fixed field, which gives the 101 words asserted below.
    float sounds;
};

// The word positions of the contract.
constexpr int FIXED_GLOBALS = 92;
// Counts of 4-byte words, not of members: the vectors count three each and the own_ slots are
// included.
constexpr int FIXED_FIELDS = 101;
// Ties these counts to the ones in formats/progsfile.h, so that neither header can be changed
// alone.
static_assert(FIXED_GLOBALS == PR_NUM_FIXED_GLOBALS && FIXED_FIELDS == PR_NUM_FIXED_FIELDS);
// 92 words are 368 bytes. This catches padding, or a member whose type is not 4 bytes per word,
// even where no named slot follows it.
static_assert(sizeof(globalvars_t) == FIXED_GLOBALS * 4);
// 101 words are 404 bytes. Size alone would miss two members of equal size that changed places;
// the offset checks below catch that.
static_assert(sizeof(entvars_t) == FIXED_FIELDS * 4);
// Every named slot of the contract sits where the program's tables put it.
static_assert(offsetof(globalvars_t, self) == 4 * PR_FixedOfs(pr_fixed_globals, "self"));
// PR_FixedOfs gives a word position and offsetof a byte offset, hence the factor 4: other is word
// 29, byte 116. A new named member needs a line of its own here, since the size checks do not look
// at names.
static_assert(offsetof(globalvars_t, other) == 4 * PR_FixedOfs(pr_fixed_globals, "other"));
static_assert(offsetof(globalvars_t, time) == 4 * PR_FixedOfs(pr_fixed_globals, "time"));
static_assert(offsetof(globalvars_t, frame_time) ==
              4 * PR_FixedOfs(pr_fixed_globals, "frame_time"));
static_assert(offsetof(globalvars_t, force_retouch) ==
              4 * PR_FixedOfs(pr_fixed_globals, "force_retouch"));
static_assert(offsetof(globalvars_t, map_name) == 4 * PR_FixedOfs(pr_fixed_globals, "map_name"));
static_assert(offsetof(globalvars_t, deathmatch) ==
              4 * PR_FixedOfs(pr_fixed_globals, "deathmatch"));
static_assert(offsetof(globalvars_t, coop) == 4 * PR_FixedOfs(pr_fixed_globals, "coop"));
static_assert(offsetof(globalvars_t, server_flags) ==
              4 * PR_FixedOfs(pr_fixed_globals, "server_flags"));
static_assert(offsetof(globalvars_t, total_secrets) ==
              4 * PR_FixedOfs(pr_fixed_globals, "total_secrets"));
static_assert(offsetof(globalvars_t, total_monsters) ==
              4 * PR_FixedOfs(pr_fixed_globals, "total_monsters"));
static_assert(offsetof(globalvars_t, found_secrets) ==
              4 * PR_FixedOfs(pr_fixed_globals, "found_secrets"));
static_assert(offsetof(globalvars_t, killed_monsters) ==
              4 * PR_FixedOfs(pr_fixed_globals, "killed_monsters"));
static_assert(offsetof(globalvars_t, parm1) == 4 * PR_FixedOfs(pr_fixed_globals, "parm1"));
static_assert(offsetof(globalvars_t, parm2) == 4 * PR_FixedOfs(pr_fixed_globals, "parm2"));
static_assert(offsetof(globalvars_t, parm3) == 4 * PR_FixedOfs(pr_fixed_globals, "parm3"));
static_assert(offsetof(globalvars_t, parm4) == 4 * PR_FixedOfs(pr_fixed_globals, "parm4"));
static_assert(offsetof(globalvars_t, parm5) == 4 * PR_FixedOfs(pr_fixed_globals, "parm5"));
static_assert(offsetof(globalvars_t, parm6) == 4 * PR_FixedOfs(pr_fixed_globals, "parm6"));
static_assert(offsetof(globalvars_t, parm7) == 4 * PR_FixedOfs(pr_fixed_globals, "parm7"));
static_assert(offsetof(globalvars_t, parm8) == 4 * PR_FixedOfs(pr_fixed_globals, "parm8"));
static_assert(offsetof(globalvars_t, parm9) == 4 * PR_FixedOfs(pr_fixed_globals, "parm9"));
static_assert(offsetof(globalvars_t, parm10) == 4 * PR_FixedOfs(pr_fixed_globals, "parm10"));
static_assert(offsetof(globalvars_t, parm11) == 4 * PR_FixedOfs(pr_fixed_globals, "parm11"));
static_assert(offsetof(globalvars_t, parm12) == 4 * PR_FixedOfs(pr_fixed_globals, "parm12"));
static_assert(offsetof(globalvars_t, parm13) == 4 * PR_FixedOfs(pr_fixed_globals, "parm13"));
static_assert(offsetof(globalvars_t, parm14) == 4 * PR_FixedOfs(pr_fixed_globals, "parm14"));
static_assert(offsetof(globalvars_t, parm15) == 4 * PR_FixedOfs(pr_fixed_globals, "parm15"));
static_assert(offsetof(globalvars_t, parm16) == 4 * PR_FixedOfs(pr_fixed_globals, "parm16"));
// For a vector the check covers the first component, here word 59, byte 236. The other two follow
// because the next member is pinned as well.
static_assert(offsetof(globalvars_t, v_forward) == 4 * PR_FixedOfs(pr_fixed_globals, "v_forward"));
static_assert(offsetof(globalvars_t, v_up) == 4 * PR_FixedOfs(pr_fixed_globals, "v_up"));
static_assert(offsetof(globalvars_t, v_right) == 4 * PR_FixedOfs(pr_fixed_globals, "v_right"));
static_assert(offsetof(globalvars_t, trace_allsolid) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_allsolid"));
static_assert(offsetof(globalvars_t, trace_startsolid) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_startsolid"));
static_assert(offsetof(globalvars_t, trace_fraction) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_fraction"));
static_assert(offsetof(globalvars_t, trace_endpos) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_endpos"));
static_assert(offsetof(globalvars_t, trace_plane_normal) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_plane_normal"));
static_assert(offsetof(globalvars_t, trace_plane_dist) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_plane_dist"));
static_assert(offsetof(globalvars_t, trace_ent) == 4 * PR_FixedOfs(pr_fixed_globals, "trace_ent"));
static_assert(offsetof(globalvars_t, trace_inopen) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_inopen"));
static_assert(offsetof(globalvars_t, trace_inwater) ==
              4 * PR_FixedOfs(pr_fixed_globals, "trace_inwater"));
static_assert(offsetof(globalvars_t, msg_entity) ==
              4 * PR_FixedOfs(pr_fixed_globals, "msg_entity"));
// Comes after own_global82, which has no check of its own; its place is held by msg_entity at word
// 81 and this slot at word 83.
static_assert(offsetof(globalvars_t, start_frame) ==
              4 * PR_FixedOfs(pr_fixed_globals, "start_frame"));
static_assert(offsetof(globalvars_t, player_pre_think) ==
              4 * PR_FixedOfs(pr_fixed_globals, "player_pre_think"));
static_assert(offsetof(globalvars_t, player_post_think) ==
              4 * PR_FixedOfs(pr_fixed_globals, "player_post_think"));
static_assert(offsetof(globalvars_t, client_kill) ==
              4 * PR_FixedOfs(pr_fixed_globals, "client_kill"));
static_assert(offsetof(globalvars_t, client_connect) ==
              4 * PR_FixedOfs(pr_fixed_globals, "client_connect"));
static_assert(offsetof(globalvars_t, put_client_in_server) ==
              4 * PR_FixedOfs(pr_fixed_globals, "put_client_in_server"));
static_assert(offsetof(globalvars_t, client_disconnect) ==
              4 * PR_FixedOfs(pr_fixed_globals, "client_disconnect"));
static_assert(offsetof(globalvars_t, set_new_parms) ==
              4 * PR_FixedOfs(pr_fixed_globals, "set_new_parms"));
static_assert(offsetof(globalvars_t, set_change_parms) ==
              4 * PR_FixedOfs(pr_fixed_globals, "set_change_parms"));
// The entity fields count from 0 at the start of entvars_t, not at the start of edict_t, whose
// engine part comes before them.
static_assert(offsetof(entvars_t, modelindex) == 4 * PR_FixedOfs(pr_fixed_fields, "modelindex"));
static_assert(offsetof(entvars_t, absmin) == 4 * PR_FixedOfs(pr_fixed_fields, "absmin"));
static_assert(offsetof(entvars_t, absmax) == 4 * PR_FixedOfs(pr_fixed_fields, "absmax"));
static_assert(offsetof(entvars_t, local_time) == 4 * PR_FixedOfs(pr_fixed_fields, "local_time"));
static_assert(offsetof(entvars_t, movetype) == 4 * PR_FixedOfs(pr_fixed_fields, "movetype"));
static_assert(offsetof(entvars_t, solid) == 4 * PR_FixedOfs(pr_fixed_fields, "solid"));
static_assert(offsetof(entvars_t, origin) == 4 * PR_FixedOfs(pr_fixed_fields, "origin"));
static_assert(offsetof(entvars_t, old_origin) == 4 * PR_FixedOfs(pr_fixed_fields, "old_origin"));
static_assert(offsetof(entvars_t, velocity) == 4 * PR_FixedOfs(pr_fixed_fields, "velocity"));
static_assert(offsetof(entvars_t, angles) == 4 * PR_FixedOfs(pr_fixed_fields, "angles"));
static_assert(offsetof(entvars_t, angular_velocity) ==
              4 * PR_FixedOfs(pr_fixed_fields, "angular_velocity"));
static_assert(offsetof(entvars_t, punch_angle) == 4 * PR_FixedOfs(pr_fixed_fields, "punch_angle"));
static_assert(offsetof(entvars_t, classname) == 4 * PR_FixedOfs(pr_fixed_fields, "classname"));
static_assert(offsetof(entvars_t, model) == 4 * PR_FixedOfs(pr_fixed_fields, "model"));
static_assert(offsetof(entvars_t, frame) == 4 * PR_FixedOfs(pr_fixed_fields, "frame"));
static_assert(offsetof(entvars_t, skin) == 4 * PR_FixedOfs(pr_fixed_fields, "skin"));
static_assert(offsetof(entvars_t, effects) == 4 * PR_FixedOfs(pr_fixed_fields, "effects"));
static_assert(offsetof(entvars_t, mins) == 4 * PR_FixedOfs(pr_fixed_fields, "mins"));
static_assert(offsetof(entvars_t, maxs) == 4 * PR_FixedOfs(pr_fixed_fields, "maxs"));
static_assert(offsetof(entvars_t, size) == 4 * PR_FixedOfs(pr_fixed_fields, "size"));
static_assert(offsetof(entvars_t, touch) == 4 * PR_FixedOfs(pr_fixed_fields, "touch"));
// Word 44, beyond own_field43. The checks on both sides of an unnamed slot are what notices when
// it goes missing or is doubled.
static_assert(offsetof(entvars_t, think) == 4 * PR_FixedOfs(pr_fixed_fields, "think"));
static_assert(offsetof(entvars_t, blocked) == 4 * PR_FixedOfs(pr_fixed_fields, "blocked"));
static_assert(offsetof(entvars_t, nextthink) == 4 * PR_FixedOfs(pr_fixed_fields, "nextthink"));
static_assert(offsetof(entvars_t, ground_entity) ==
              4 * PR_FixedOfs(pr_fixed_fields, "ground_entity"));
static_assert(offsetof(entvars_t, health) == 4 * PR_FixedOfs(pr_fixed_fields, "health"));
static_assert(offsetof(entvars_t, frags) == 4 * PR_FixedOfs(pr_fixed_fields, "frags"));
static_assert(offsetof(entvars_t, weapon) == 4 * PR_FixedOfs(pr_fixed_fields, "weapon"));
static_assert(offsetof(entvars_t, weapon_model) ==
              4 * PR_FixedOfs(pr_fixed_fields, "weapon_model"));
static_assert(offsetof(entvars_t, weapon_frame) ==
              4 * PR_FixedOfs(pr_fixed_fields, "weapon_frame"));
static_assert(offsetof(entvars_t, current_ammo) ==
              4 * PR_FixedOfs(pr_fixed_fields, "current_ammo"));
static_assert(offsetof(entvars_t, ammo_shells) == 4 * PR_FixedOfs(pr_fixed_fields, "ammo_shells"));
static_assert(offsetof(entvars_t, ammo_nails) == 4 * PR_FixedOfs(pr_fixed_fields, "ammo_nails"));
static_assert(offsetof(entvars_t, ammo_rockets) ==
              4 * PR_FixedOfs(pr_fixed_fields, "ammo_rockets"));
static_assert(offsetof(entvars_t, ammo_cells) == 4 * PR_FixedOfs(pr_fixed_fields, "ammo_cells"));
static_assert(offsetof(entvars_t, items) == 4 * PR_FixedOfs(pr_fixed_fields, "items"));
static_assert(offsetof(entvars_t, take_damage) == 4 * PR_FixedOfs(pr_fixed_fields, "take_damage"));
static_assert(offsetof(entvars_t, chain) == 4 * PR_FixedOfs(pr_fixed_fields, "chain"));
static_assert(offsetof(entvars_t, view_offset) == 4 * PR_FixedOfs(pr_fixed_fields, "view_offset"));
static_assert(offsetof(entvars_t, button0) == 4 * PR_FixedOfs(pr_fixed_fields, "button0"));
static_assert(offsetof(entvars_t, button2) == 4 * PR_FixedOfs(pr_fixed_fields, "button2"));
static_assert(offsetof(entvars_t, impulse) == 4 * PR_FixedOfs(pr_fixed_fields, "impulse"));
static_assert(offsetof(entvars_t, fix_angle) == 4 * PR_FixedOfs(pr_fixed_fields, "fix_angle"));
static_assert(offsetof(entvars_t, view_angle) == 4 * PR_FixedOfs(pr_fixed_fields, "view_angle"));
static_assert(offsetof(entvars_t, ideal_pitch) == 4 * PR_FixedOfs(pr_fixed_fields, "ideal_pitch"));
static_assert(offsetof(entvars_t, netname) == 4 * PR_FixedOfs(pr_fixed_fields, "netname"));
static_assert(offsetof(entvars_t, enemy) == 4 * PR_FixedOfs(pr_fixed_fields, "enemy"));
static_assert(offsetof(entvars_t, flags) == 4 * PR_FixedOfs(pr_fixed_fields, "flags"));
static_assert(offsetof(entvars_t, colormap) == 4 * PR_FixedOfs(pr_fixed_fields, "colormap"));
static_assert(offsetof(entvars_t, team) == 4 * PR_FixedOfs(pr_fixed_fields, "team"));
static_assert(offsetof(entvars_t, teleport_time) ==
              4 * PR_FixedOfs(pr_fixed_fields, "teleport_time"));
static_assert(offsetof(entvars_t, armor_value) == 4 * PR_FixedOfs(pr_fixed_fields, "armor_value"));
static_assert(offsetof(entvars_t, water_level) == 4 * PR_FixedOfs(pr_fixed_fields, "water_level"));
static_assert(offsetof(entvars_t, water_type) == 4 * PR_FixedOfs(pr_fixed_fields, "water_type"));
static_assert(offsetof(entvars_t, ideal_yaw) == 4 * PR_FixedOfs(pr_fixed_fields, "ideal_yaw"));
static_assert(offsetof(entvars_t, yaw_speed) == 4 * PR_FixedOfs(pr_fixed_fields, "yaw_speed"));
static_assert(offsetof(entvars_t, goal_entity) == 4 * PR_FixedOfs(pr_fixed_fields, "goal_entity"));
static_assert(offsetof(entvars_t, spawnflags) == 4 * PR_FixedOfs(pr_fixed_fields, "spawnflags"));
// Word 92, byte 368: the check that covers the pair own_field90 and own_field91.
static_assert(offsetof(entvars_t, damage_taken) ==
              4 * PR_FixedOfs(pr_fixed_fields, "damage_taken"));
static_assert(offsetof(entvars_t, damage_saved) ==
              4 * PR_FixedOfs(pr_fixed_fields, "damage_saved"));
static_assert(offsetof(entvars_t, damage_inflictor) ==
              4 * PR_FixedOfs(pr_fixed_fields, "damage_inflictor"));
static_assert(offsetof(entvars_t, owner) == 4 * PR_FixedOfs(pr_fixed_fields, "owner"));
static_assert(offsetof(entvars_t, move_dir) == 4 * PR_FixedOfs(pr_fixed_fields, "move_dir"));
static_assert(offsetof(entvars_t, message) == 4 * PR_FixedOfs(pr_fixed_fields, "message"));
static_assert(offsetof(entvars_t, sounds) == 4 * PR_FixedOfs(pr_fixed_fields, "sounds"));

// Numbers shared with the program.
constexpr int MOVETYPE_NONE = 0;
// The values are what the program itself stores in movetype, so they can't be renumbered on the
// engine's side alone. They are plain choices from 0 to 10 and not bits, so they are compared and
// never combined.
constexpr int MOVETYPE_ANGLENOCLIP = 1;
constexpr int MOVETYPE_ANGLECLIP = 2;
constexpr int MOVETYPE_WALK = 3;
constexpr int MOVETYPE_STEP = 4;
constexpr int MOVETYPE_FLY = 5;
constexpr int MOVETYPE_TOSS = 6;
constexpr int MOVETYPE_PUSH = 7;
constexpr int MOVETYPE_NOCLIP = 8;
constexpr int MOVETYPE_FLYMISSILE = 9;
constexpr int MOVETYPE_BOUNCE = 10;

// The values for solid, again one choice per entity. SOLID_NOT is 0, so an entity whose field
// words are zeroed starts out with it.
constexpr int SOLID_NOT = 0;
constexpr int SOLID_TRIGGER = 1;
constexpr int SOLID_BBOX = 2;
constexpr int SOLID_SLIDEBOX = 3;
constexpr int SOLID_BSP = 4;

// Each value is a single bit, so several can hold at once: FL_MONSTER with FL_ONGROUND is 32 + 512
// = 544. Test with a mask and not with equality.
constexpr int FL_FLY = 1;
constexpr int FL_SWIM = 2;
// The list jumps from 2 to 32. Bits 4, 8 and 16 have no name here, so code that changes flags
// should keep them as they are.
constexpr int FL_MONSTER = 32;
constexpr int FL_GODMODE = 64;
constexpr int FL_NOTARGET = 128;
constexpr int FL_ITEM = 256;
constexpr int FL_ONGROUND = 512;
constexpr int FL_PARTIALGROUND = 1024;
constexpr int FL_WATERJUMP = 2048;
