// The fixed globals and entity fields as the engine sees them: records laid
// over the program's global words and each entity's field words. Positions
// are the program contract; the static_asserts pin them.
#pragma once

#include "common/mathlib.h"
#include "progs/progsfile.h"

#include <cstddef>

struct globalvars_t {
    int pad[28]; // the call-convention words
    int self;
    int other;
    int own_global30; // the program's own
    float time;
    float frame_time;
    float force_retouch;
    string_t map_name;
    float deathmatch;
    float coop;
    float own_global37;
    float server_flags;
    float total_secrets;
    float total_monsters;
    float found_secrets;
    float killed_monsters;
    float parm1, parm2, parm3, parm4, parm5, parm6, parm7, parm8;
    float parm9, parm10, parm11, parm12, parm13, parm14, parm15, parm16;
    vec3_t v_forward;
    vec3_t v_up;
    vec3_t v_right;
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

struct entvars_t {
    float modelindex;
    vec3_t absmin;
    vec3_t absmax;
    float local_time;
    float movetype;
    float solid;
    vec3_t origin;
    vec3_t old_origin;
    vec3_t velocity;
    vec3_t angles;
    vec3_t angular_velocity;
    vec3_t punch_angle;
    string_t classname;
    string_t model;
    float frame;
    float skin;
    float effects;
    vec3_t mins;
    vec3_t maxs;
    vec3_t size;
    func_t touch;
    int own_field43; // the program's own
    func_t think;
    func_t blocked;
    float nextthink;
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
    int own_field90;
    int own_field91;
    float damage_taken;
    float damage_saved;
    int damage_inflictor;
    int owner;
    vec3_t move_dir;
    string_t message;
    float sounds;
};

// The word positions of the contract.
constexpr int FIXED_GLOBALS = 92;
constexpr int FIXED_FIELDS = 101;
static_assert(sizeof(globalvars_t) == FIXED_GLOBALS * 4);
static_assert(sizeof(entvars_t) == FIXED_FIELDS * 4);
static_assert(offsetof(globalvars_t, self) == 28 * 4);
static_assert(offsetof(globalvars_t, parm1) == 43 * 4);
static_assert(offsetof(globalvars_t, v_forward) == 59 * 4);
static_assert(offsetof(globalvars_t, trace_ent) == 78 * 4);
static_assert(offsetof(globalvars_t, start_frame) == 83 * 4);
static_assert(offsetof(entvars_t, origin) == 10 * 4);
static_assert(offsetof(entvars_t, classname) == 28 * 4);
static_assert(offsetof(entvars_t, touch) == 42 * 4);
static_assert(offsetof(entvars_t, think) == 44 * 4);
static_assert(offsetof(entvars_t, view_offset) == 62 * 4);
static_assert(offsetof(entvars_t, netname) == 74 * 4);
static_assert(offsetof(entvars_t, teleport_time) == 80 * 4);
static_assert(offsetof(entvars_t, goal_entity) == 88 * 4);
static_assert(offsetof(entvars_t, damage_taken) == 92 * 4);
static_assert(offsetof(entvars_t, owner) == 95 * 4);
static_assert(offsetof(entvars_t, sounds) == 100 * 4);

// Numbers shared with the program.
constexpr int MOVETYPE_NONE = 0;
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

constexpr int SOLID_NOT = 0;
constexpr int SOLID_TRIGGER = 1;
constexpr int SOLID_BBOX = 2;
constexpr int SOLID_SLIDEBOX = 3;
constexpr int SOLID_BSP = 4;

constexpr int FL_FLY = 1;
constexpr int FL_SWIM = 2;
constexpr int FL_MONSTER = 32;
constexpr int FL_GODMODE = 64;
constexpr int FL_NOTARGET = 128;
constexpr int FL_ITEM = 256;
constexpr int FL_ONGROUND = 512;
constexpr int FL_PARTIALGROUND = 1024;
constexpr int FL_WATERJUMP = 2048;
