// The compiled game program "progs.dat": its header, statements, function
// records and definitions, the opcodes the interpreter runs, and the fixed
// contract of globals and entity fields that the engine reads and writes by
// position. The engine's loader and interpreter and the game-program compiler
// all include this one header, so the reader and the writer cannot drift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int PROG_VERSION = 6;
// Stamp for the fixed globals and fields below: a program built against other
// definitions must not carry it.
constexpr int PROGHEADER_CRC = 5927;

// A string value is an offset into the string table (0 is the empty string);
// a function value is an index into the function table (0 is none).
typedef int32_t string_t;
typedef int32_t func_t;

// Definition types. The numbers are the file's; type_size gives words.
enum etype_t : uint16_t {
    T_VOID,
    T_STRING,
    T_FLOAT,
    T_VECTOR,
    T_ENTITY,
    T_FIELD,
    T_FUNCTION,
    T_POINTER,
};
constexpr int NUM_ETYPES = 8;
constexpr int type_size[NUM_ETYPES] = {1, 1, 1, 3, 1, 1, 1, 1};

// Bit 15 of a global definition's type: saved games keep this global.
constexpr uint16_t DEF_SAVEGLOBAL = 1 << 15;

// Call-convention globals: the result and eight three-word argument slots.
constexpr int OFS_NULL = 0;
constexpr int OFS_RETURN = 1;
constexpr int OFS_PARM0 = 4;
constexpr int OFS_PARM1 = 7;
constexpr int OFS_PARM2 = 10;
constexpr int OFS_PARM3 = 13;
constexpr int OFS_PARM4 = 16;
constexpr int OFS_PARM5 = 19;
constexpr int OFS_PARM6 = 22;
constexpr int OFS_PARM7 = 25;
constexpr int RESERVED_OFS = 28;
// Eight argument slots of three words each fill the words before RESERVED_OFS.
constexpr int MAX_PARMS = 8;
static_assert(OFS_PARM0 + 3 * MAX_PARMS == RESERVED_OFS);
static_assert(OFS_PARM7 == OFS_PARM0 + 3 * (MAX_PARMS - 1));

// Statement operands are signed 16-bit global indexes.
constexpr int MAX_PROG_GLOBALS = 32768;

// Entries of the engine's builtin table. A function record whose
// first_statement is -n calls entry n; entry 0 is none (a first_statement of
// 0 is code), so a program can name builtins 1 to PR_NUM_BUILTINS - 1.
constexpr int PR_NUM_BUILTINS = 79;

// The interpreter's stacks: nested calls, and the words of parameters and
// locals that calls save. A function whose block is larger can never run.
constexpr int MAX_STACK_DEPTH = 32;
constexpr int LOCALSTACK_SIZE = 2048;

// ORDER OP: pr_opinfo (progops.h) follows this enum.
enum opcode_t : uint16_t {
    OP_DONE,
    OP_MUL_F,
    OP_MUL_V,
    OP_MUL_FV,
    OP_MUL_VF,
    OP_DIV,
    OP_ADD_F,
    OP_ADD_V,
    OP_SUB_F,
    OP_SUB_V,

    OP_EQ_F,
    OP_EQ_V,
    OP_EQ_S,
    OP_EQ_E,
    OP_EQ_FNC,

    OP_NE_F,
    OP_NE_V,
    OP_NE_S,
    OP_NE_E,
    OP_NE_FNC,

    OP_LE,
    OP_GE,
    OP_LT,
    OP_GT,

    OP_LOAD_F,
    OP_LOAD_V,
    OP_LOAD_S,
    OP_LOAD_ENT,
    OP_LOAD_FLD,
    OP_LOAD_FNC,

    OP_ADDRESS,

    OP_STORE_F,
    OP_STORE_V,
    OP_STORE_S,
    OP_STORE_ENT,
    OP_STORE_FLD,
    OP_STORE_FNC,

    OP_STOREP_F,
    OP_STOREP_V,
    OP_STOREP_S,
    OP_STOREP_ENT,
    OP_STOREP_FLD,
    OP_STOREP_FNC,

    OP_RETURN,
    OP_NOT_F,
    OP_NOT_V,
    OP_NOT_S,
    OP_NOT_ENT,
    OP_NOT_FNC,
    OP_IF,
    OP_IFNOT,
    OP_CALL0,
    OP_CALL1,
    OP_CALL2,
    OP_CALL3,
    OP_CALL4,
    OP_CALL5,
    OP_CALL6,
    OP_CALL7,
    OP_CALL8,
    OP_STATE,
    OP_GOTO,
    OP_AND,
    OP_OR,

    OP_BITAND,
    OP_BITOR,

    NUM_OPCODES
};
static_assert(OP_BITOR == 65);

// ---------------------------------------------------------------------------
// File records. All numbers little-endian; every table is found through the
// header's offsets and counts.

struct progs_header_t {
    int32_t version;
    int32_t crc;
    int32_t ofs_statements;
    int32_t num_statements;
    int32_t ofs_globaldefs;
    int32_t num_globaldefs;
    int32_t ofs_fielddefs;
    int32_t num_fielddefs;
    int32_t ofs_functions;
    int32_t num_functions; // function 0 is a null entry
    int32_t ofs_strings;
    int32_t num_strings; // bytes
    int32_t ofs_globals;
    int32_t num_globals;  // 32-bit words
    int32_t entityfields; // program field words per entity
};

// a, b, c are global indexes, or for jumps a relative statement count.
struct statement_t {
    uint16_t op;
    int16_t a, b, c;
};

struct progs_function_t {
    int32_t first_statement; // negative: -n is builtin number n
    int32_t parm_start;      // first global of the parameter and locals block
    int32_t locals;          // words in that block, saved around each call
    int32_t profile;         // run-time statement counter, 0 in the file
    int32_t s_name;
    int32_t s_file;
    int32_t num_parms;
    uint8_t parm_size[MAX_PARMS]; // words of each parameter (1 or 3)
};

// For globals ofs is a global index, for fields a word offset in the entity.
struct progs_def_t {
    uint16_t type; // etype_t, with DEF_SAVEGLOBAL on saved globals
    uint16_t ofs;
    int32_t s_name;
};

static_assert(sizeof(progs_header_t) == 15 * 4);
static_assert(sizeof(statement_t) == 8);
static_assert(sizeof(progs_function_t) == 36);
static_assert(sizeof(progs_def_t) == 8);

// ---------------------------------------------------------------------------
// The fixed contract. The engine reads and writes these globals and entity
// fields by position, so the program's system definitions must declare them
// first, in this order, with these names and types. A slot whose name is
// null is the program's own: it must exist with that size (and, for globals,
// that type), under any name. Field slots of type T_VOID take any one-word type.

struct progs_fixeddef_t {
    int ofs;
    etype_t type;
    const char *name;
};

constexpr progs_fixeddef_t pr_fixed_globals[] = {
    {28, T_ENTITY, "self"},
    {29, T_ENTITY, "other"},
    {30, T_ENTITY, nullptr},
    {31, T_FLOAT, "time"},
    {32, T_FLOAT, "frame_time"},
    {33, T_FLOAT, "force_retouch"},
    {34, T_STRING, "map_name"},
    {35, T_FLOAT, "deathmatch"},
    {36, T_FLOAT, "coop"},
    {37, T_FLOAT, nullptr},
    {38, T_FLOAT, "server_flags"},
    {39, T_FLOAT, "total_secrets"},
    {40, T_FLOAT, "total_monsters"},
    {41, T_FLOAT, "found_secrets"},
    {42, T_FLOAT, "killed_monsters"},
    {43, T_FLOAT, "parm1"},
    {44, T_FLOAT, "parm2"},
    {45, T_FLOAT, "parm3"},
    {46, T_FLOAT, "parm4"},
    {47, T_FLOAT, "parm5"},
    {48, T_FLOAT, "parm6"},
    {49, T_FLOAT, "parm7"},
    {50, T_FLOAT, "parm8"},
    {51, T_FLOAT, "parm9"},
    {52, T_FLOAT, "parm10"},
    {53, T_FLOAT, "parm11"},
    {54, T_FLOAT, "parm12"},
    {55, T_FLOAT, "parm13"},
    {56, T_FLOAT, "parm14"},
    {57, T_FLOAT, "parm15"},
    {58, T_FLOAT, "parm16"},
    {59, T_VECTOR, "v_forward"},
    {62, T_VECTOR, "v_up"},
    {65, T_VECTOR, "v_right"},
    {68, T_FLOAT, "trace_allsolid"},
    {69, T_FLOAT, "trace_startsolid"},
    {70, T_FLOAT, "trace_fraction"},
    {71, T_VECTOR, "trace_endpos"},
    {74, T_VECTOR, "trace_plane_normal"},
    {77, T_FLOAT, "trace_plane_dist"},
    {78, T_ENTITY, "trace_ent"},
    {79, T_FLOAT, "trace_inopen"},
    {80, T_FLOAT, "trace_inwater"},
    {81, T_ENTITY, "msg_entity"},
    {82, T_FUNCTION, nullptr},
    {83, T_FUNCTION, "start_frame"},
    {84, T_FUNCTION, "player_pre_think"},
    {85, T_FUNCTION, "player_post_think"},
    {86, T_FUNCTION, "client_kill"},
    {87, T_FUNCTION, "client_connect"},
    {88, T_FUNCTION, "put_client_in_server"},
    {89, T_FUNCTION, "client_disconnect"},
    {90, T_FUNCTION, "set_new_parms"},
    {91, T_FUNCTION, "set_change_parms"},
};

constexpr progs_fixeddef_t pr_fixed_fields[] = {
    {0, T_FLOAT, "modelindex"},
    {1, T_VECTOR, "absmin"},
    {4, T_VECTOR, "absmax"},
    {7, T_FLOAT, "local_time"},
    {8, T_FLOAT, "movetype"},
    {9, T_FLOAT, "solid"},
    {10, T_VECTOR, "origin"},
    {13, T_VECTOR, "old_origin"},
    {16, T_VECTOR, "velocity"},
    {19, T_VECTOR, "angles"},
    {22, T_VECTOR, "angular_velocity"},
    {25, T_VECTOR, "punch_angle"},
    {28, T_STRING, "classname"},
    {29, T_STRING, "model"},
    {30, T_FLOAT, "frame"},
    {31, T_FLOAT, "skin"},
    {32, T_FLOAT, "effects"},
    {33, T_VECTOR, "mins"},
    {36, T_VECTOR, "maxs"},
    {39, T_VECTOR, "size"},
    {42, T_FUNCTION, "touch"},
    {43, T_VOID, nullptr},
    {44, T_FUNCTION, "think"},
    {45, T_FUNCTION, "blocked"},
    {46, T_FLOAT, "nextthink"},
    {47, T_ENTITY, "ground_entity"},
    {48, T_FLOAT, "health"},
    {49, T_FLOAT, "frags"},
    {50, T_FLOAT, "weapon"},
    {51, T_STRING, "weapon_model"},
    {52, T_FLOAT, "weapon_frame"},
    {53, T_FLOAT, "current_ammo"},
    {54, T_FLOAT, "ammo_shells"},
    {55, T_FLOAT, "ammo_nails"},
    {56, T_FLOAT, "ammo_rockets"},
    {57, T_FLOAT, "ammo_cells"},
    {58, T_FLOAT, "items"},
    {59, T_FLOAT, "take_damage"},
    {60, T_ENTITY, "chain"},
    {61, T_VOID, nullptr},
    {62, T_VECTOR, "view_offset"},
    {65, T_FLOAT, "button0"},
    {66, T_VOID, nullptr},
    {67, T_FLOAT, "button2"},
    {68, T_FLOAT, "impulse"},
    {69, T_FLOAT, "fix_angle"},
    {70, T_VECTOR, "view_angle"},
    {73, T_FLOAT, "ideal_pitch"},
    {74, T_STRING, "netname"},
    {75, T_ENTITY, "enemy"},
    {76, T_FLOAT, "flags"},
    {77, T_FLOAT, "colormap"},
    {78, T_FLOAT, "team"},
    {79, T_VOID, nullptr},
    {80, T_FLOAT, "teleport_time"},
    {81, T_VOID, nullptr},
    {82, T_FLOAT, "armor_value"},
    {83, T_FLOAT, "water_level"},
    {84, T_FLOAT, "water_type"},
    {85, T_FLOAT, "ideal_yaw"},
    {86, T_FLOAT, "yaw_speed"},
    {87, T_VOID, nullptr},
    {88, T_ENTITY, "goal_entity"},
    {89, T_FLOAT, "spawnflags"},
    {90, T_VOID, nullptr},
    {91, T_VOID, nullptr},
    {92, T_FLOAT, "damage_taken"},
    {93, T_FLOAT, "damage_saved"},
    {94, T_ENTITY, "damage_inflictor"},
    {95, T_ENTITY, "owner"},
    {96, T_VECTOR, "move_dir"},
    {99, T_STRING, "message"},
    {100, T_FLOAT, "sounds"},
};

// The fixed globals end before this index, the fixed fields before this word.
constexpr int PR_NUM_FIXED_GLOBALS = 92;
constexpr int PR_NUM_FIXED_FIELDS = 101;

// True when the table's slots follow each other without gap or overlap from
// first up to end.
template <size_t N>
constexpr bool PR_FixedTableTiles(const progs_fixeddef_t (&table)[N], int first, int end) {
    int next = first;
    for (const progs_fixeddef_t &d : table) {
        if (d.ofs != next)
            return false;
        next += type_size[d.type];
    }
    return next == end;
}
static_assert(PR_FixedTableTiles(pr_fixed_globals, RESERVED_OFS, PR_NUM_FIXED_GLOBALS));
static_assert(PR_FixedTableTiles(pr_fixed_fields, 0, PR_NUM_FIXED_FIELDS));

// The slot of a named entry, or -1: lets the engine's records of these
// globals and fields be checked against the tables at compile time.
template <size_t N>
constexpr int PR_FixedOfs(const progs_fixeddef_t (&table)[N], std::string_view name) {
    for (const progs_fixeddef_t &d : table)
        if (d.name && name == d.name)
            return d.ofs;
    return -1;
}
