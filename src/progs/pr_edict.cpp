// Loading the game program and looking up its definitions, the string
// values it shares with the engine, and the level's store of entities.
//
// The program comes from outside, so the load checks every table against the
// file and every statement operand, jump, function block and definition
// against the tables it names; what the checks cannot cover at load (entity,
// field and pointer values) the interpreter checks as it runs.
#include "progs/progs.h"

#include "common/common.h"
#include "common/crc.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "formats/progops.h"
#include "host/host.h"
#include "host/hunk.h"
#include "server/server.h"
#include "server/world.h"
#include "sys/sys.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Turns a loaded program file into tables that can be indexed directly, then looks up definitions
// by name or offset, converts between string numbers and C strings, and hands out entity slots.
// PR_LoadProgs fills the globals below in order: header, strings, tables, byte swaps, checks,
// decoding; the lookups and printers rely on those tables. Program values are plain ints: a string
// is a table offset or a negative slot, an entity a byte offset into sv.edicts, a field a word
// offset into a record. Each load replaces the tables and string slots, so definitions and string
// numbers must not be kept across loads.
progs_header_t *progs;
progs_function_t *pr_functions;
// Points into the loaded file itself, unlike the other tables, which are copies; the file's memory
// must stay in place as long as the program is in use.
char *pr_strings;
progs_def_t *pr_globaldefs;
progs_def_t *pr_fielddefs;
statement_t *pr_statements;
globalvars_t *pr_global_struct;
// The same memory as pr_global_struct. A word may hold a float or an integer value, so code that
// needs the raw bits reads it through an int32_t pointer.
float *pr_globals;
// Bytes from one entity record to the next. It depends on the program's field count, so stepping
// an edict_t pointer with ++ may miss the next record; go through EDICT_NUM.
int pr_edict_size;
uint16_t pr_crc;

// Engine strings the program holds, found by value -1 - index.
constexpr int MAX_KNOWN_STRINGS = 8192;

// Private to this file: the interpreter has a separate static struct that is also called pr.
static struct {
    int strings_size; // bytes of the string table
    const char **known;
    // Grows by one for each string added and goes back to 0 only on a load, so a slot is not given
    // back while a program is in use.
    int numknown;
    // Two named field lookups, so a field the program lacks is not searched
    // for again and again.
    struct {
        progs_def_t *def;
        char name[64];
    } fieldcache[2];
    int fieldcache_next;
} pr;

static cvar_t nomonsters = {"nomonsters", "0"};
static cvar_t gamecfg = {"gamecfg", "0"};
static cvar_t scratch1 = {"scratch1", "0"};
static cvar_t scratch2 = {"scratch2", "0"};
static cvar_t scratch3 = {"scratch3", "0"};
static cvar_t scratch4 = {"scratch4", "0"};
static cvar_t savedgamecfg = {"savedgamecfg", "0", true};
static cvar_t saved1 = {"saved1", "0", true};
static cvar_t saved2 = {"saved2", "0", true};
static cvar_t saved3 = {"saved3", "0", true};
static cvar_t saved4 = {"saved4", "0", true};

//
// Strings
//

const char *PR_GetString(string_t num) {
    // Zero and up is an offset into the program's own table. The table ends with a terminator, so
    // an offset into the middle of a string still reads a complete tail.
    if (num >= 0 && num < pr.strings_size)
        return pr_strings + num;
    // Negative values count down from -1: -1 is known[0] and -3 is known[2]. A number in neither
    // range falls through to the empty string, so callers get a readable pointer for any input.
    if (num < 0 && -1 - num < pr.numknown)
        return pr.known[-1 - num];
    return "";
}

// Stores the pointer, not a copy, so the text must stay in place while the program can still use
// the number. The result uses the count before the increment: the first string added becomes -1.
static string_t PR_AddKnown(const char *s) {
    if (pr.numknown == MAX_KNOWN_STRINGS)
        PR_RunError("too many engine strings (%i)", MAX_KNOWN_STRINGS);
    pr.known[pr.numknown] = s;
    return -1 - pr.numknown++;
}

// Gives the same number for the same pointer, so setting one buffer repeatedly costs a single
// slot. The comparison is by address, not text: two equal strings at different addresses get two
// numbers. The scan is linear in the strings known.
string_t PR_SetString(const char *s) {
    if (s >= pr_strings && s < pr_strings + pr.strings_size)
        return static_cast<string_t>(s - pr_strings);
    for (int i = 0; i < pr.numknown; i++)
        if (pr.known[i] == s)
            return -1 - i;
    return PR_AddKnown(s);
}

// Skips the search of PR_SetString and takes a new slot on every call, even for a pointer already
// known.
string_t PR_NewString(const char *s) {
    return PR_AddKnown(s);
}

// Lets a caller see how many slots are left before PR_AddKnown would stop the program with an
// error.
int PR_FreeStringSlots() {
    return MAX_KNOWN_STRINGS - pr.numknown;
}

//
// Definitions
//

static const char *PR_DefName(const progs_def_t *d) {
    return PR_GetString(d->s_name);
}

// Linear search by name; the first match in table order wins, and the result points into
// pr_fielddefs. GetEdictFieldValue keeps recent results so repeated lookups avoid this scan.
progs_def_t *ED_FindField(const char *name) {
    for (int i = 0; i < progs->num_fielddefs; i++)
        if (!std::strcmp(PR_DefName(&pr_fielddefs[i]), name))
            return &pr_fielddefs[i];
    return nullptr;
}

progs_def_t *ED_FindGlobal(const char *name) {
    for (int i = 0; i < progs->num_globaldefs; i++)
        if (!std::strcmp(PR_DefName(&pr_globaldefs[i]), name))
            return &pr_globaldefs[i];
    return nullptr;
}

progs_function_t *ED_FindFunction(const char *name) {
    for (int i = 0; i < progs->num_functions; i++)
        if (!std::strcmp(PR_GetString(pr_functions[i].s_name), name))
            return &pr_functions[i];
    return nullptr;
}

// Several definitions can share an offset, as a vector and its first component do; the one
// earliest in the table is returned.
progs_def_t *ED_FieldAtOfs(int ofs) {
    for (int i = 0; i < progs->num_fielddefs; i++)
        if (pr_fielddefs[i].ofs == ofs)
            return &pr_fielddefs[i];
    return nullptr;
}

progs_def_t *ED_GlobalAtOfs(int ofs) {
    for (int i = 0; i < progs->num_globaldefs; i++)
        if (pr_globaldefs[i].ofs == ofs)
            return &pr_globaldefs[i];
    return nullptr;
}

// Returns a pointer straight into the entity's record, or null when the program has no such field.
// A miss is cached too, as a null definition under the name, which is why cached is tracked apart
// from def.
float *GetEdictFieldValue(edict_t *ed, const char *field) {
    progs_def_t *def = nullptr;
    bool cached = false;
    for (auto &c : pr.fieldcache) {
        if (!std::strcmp(field, c.name)) {
            def = c.def;
            cached = true;
            break;
        }
    }
    if (!cached) {
        def = ED_FindField(field);
        // A name of up to 63 characters fits with its terminator; a longer one is looked up afresh
        // each time, since the strcpy below has no bound of its own.
        if (std::strlen(field) < sizeof(pr.fieldcache[0].name)) {
            auto &c = pr.fieldcache[pr.fieldcache_next];
            c.def = def;
            std::strcpy(c.name, field);
            // Flips between 0 and 1, so the slot filled longer ago is the next to be replaced.
            pr.fieldcache_next ^= 1;
        }
    }
    if (!def)
        return nullptr;
    // Definition offsets count 4-byte words from the start of v, hence the float pointer
    // arithmetic.
    return reinterpret_cast<float *>(&ed->v) + def->ofs;
}

//
// Loading
//

[[noreturn]] __attribute__((format(printf, 1, 2))) static void PR_Refuse(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Sys_Error("PR_LoadProgs: progs.dat: %s", text);
}

// Copies a table out of the file into aligned hunk memory, after checking
// that it lies inside the file.
template <class T>
static T *PR_Table(const uint8_t *file, int filesize, int ofs, int count, const char *what) {
    // The sum is done in 64 bits because count comes from the file: 0x20000000 records of 8 bytes
    // make 2^32, which would wrap to 0 in 32 bits and pass. Once this holds, the int product in
    // the allocation below cannot overflow.
    if (ofs < 0 || count < 0 ||
        int64_t{ofs} + int64_t{count} * static_cast<int64_t>(sizeof(T)) > filesize)
        PR_Refuse("the %s (%i at offset %i) lie outside the file", what, count, ofs);
    T *t = static_cast<T *>(Hunk_AllocName(count * static_cast<int>(sizeof(T)), "progs"));
    std::memcpy(t, file + ofs, static_cast<size_t>(count) * sizeof(T));
    return t;
}

// Refuses negative numbers as well, since those name engine strings and none belong in a file.
// Needs strings_size to be set already.
static bool PR_ValidString(int32_t s) {
    return s >= 0 && s < pr.strings_size;
}

// Every global operand must cover words inside the globals and every jump
// must land on a statement; unknown opcodes stop the program if they run.
static void PR_CheckStatements() {
    const int numglobals = progs->num_globals;
    const int numstatements = progs->num_statements;
    for (int i = 0; i < numstatements; i++) {
        const statement_t &st = pr_statements[i];
        // pr_opinfo has no entry for such an opcode, so its operands cannot be judged; the decoder
        // later marks the statement as bad.
        if (st.op >= NUM_OPCODES)
            continue;
        const progs_opinfo_t &info = pr_opinfo[st.op];
        const int16_t values[3] = {st.a, st.b, st.c};
        for (int k = 0; k < 3; k++) {
            // Zero words means the operand is not a global. A three-word vector at 98 of 100
            // globals is refused because 98 + 3 is 101; at 97 it just fits.
            const int words = PR_OperandWords(info, k);
            if (words && (values[k] < 0 || values[k] + words > numglobals))
                PR_Refuse("statement %i uses global %i of %i", i, values[k], numglobals);
            // Jumps are relative to the jumping statement, so statement 10 with -4 goes to 6. An
            // offset of 0 is accepted here; the interpreter's step budget ends such a loop.
            if (info.role[k] == OPND_JUMP && (i + values[k] < 0 || i + values[k] >= numstatements))
                PR_Refuse("statement %i jumps to %i of %i", i, i + values[k], numstatements);
        }
    }
}

static void PR_CheckFunctions() {
    for (int i = 0; i < progs->num_functions; i++) {
        const progs_function_t &f = pr_functions[i];
        // Only the upper end is tested: a negative start marks a builtin, whose number is the
        // start negated.
        if (f.first_statement >= progs->num_statements)
            PR_Refuse("function %i starts at statement %i of %i", i, f.first_statement,
                      progs->num_statements);
        if (!PR_ValidString(f.s_name) || !PR_ValidString(f.s_file))
            PR_Refuse("function %i has a bad name", i);
        // This must come before the loop below, which indexes parm_size by parameter.
        if (f.num_parms < 0 || f.num_parms > MAX_PARMS)
            PR_Refuse("function %i has %i parameters", i, f.num_parms);
        int64_t parmwords = 0;
        for (int j = 0; j < f.num_parms; j++) {
            // Each parameter has three words in the call slots, and the decoder's source list has
            // room for three per parameter.
            if (f.parm_size[j] > 3)
                PR_Refuse("function %i has a parameter of %i words", i, f.parm_size[j]);
            parmwords += f.parm_size[j];
        }
        // Parameters are tested apart from locals because entering a function writes the parameter
        // words whatever the locals count says. The sums are 64-bit, so a huge start plus a huge
        // count cannot wrap into range.
        if (f.parm_start < 0 || f.locals < 0 ||
            int64_t{f.parm_start} + f.locals > progs->num_globals ||
            f.parm_start + parmwords > progs->num_globals)
            PR_Refuse("function %i has its locals at %i (%i words) of %i globals", i, f.parm_start,
                      f.locals, progs->num_globals);
    }
}

static void PR_CheckDefs(const progs_def_t *defs, int count, int limit, bool fields) {
    for (int i = 0; i < count; i++) {
        // The save flag shares the type word, so it is masked off before the type is used as an
        // index into type_size.
        int type = defs[i].type & ~DEF_SAVEGLOBAL;
        if (type >= NUM_ETYPES || !PR_ValidString(defs[i].s_name))
            PR_Refuse("%s definition %i is malformed", fields ? "field" : "global", i);
        // The limit is in words: the number of globals for global definitions, the entity's field
        // count for fields. Printing relies on this when it reads a value's full width at the
        // definition's offset.
        if (defs[i].ofs + type_size[type] > limit)
            PR_Refuse("%s definition %i (%s) lies at %i of %i", fields ? "field" : "global", i,
                      PR_GetString(defs[i].s_name), defs[i].ofs, limit);
    }
}

void PR_LoadProgs() {
    PR_ResetStacks();
    // The cached definitions point into the previous program's table, so they must go before any
    // lookup against the new one.
    pr.fieldcache[0] = {};
    pr.fieldcache[1] = {};
    pr.fieldcache_next = 0;

    const uint8_t *file = COM_LoadHunkFile("progs.dat");
    if (!file)
        Sys_Error("PR_LoadProgs: couldn't load progs.dat");
    int filesize = com_filesize;
    Con_DPrintf("Programs occupy %iK.\n", filesize / 1024);

    pr_crc = CRC_Block(file, filesize);

    if (filesize < static_cast<int>(sizeof(progs_header_t)))
        PR_Refuse("the file is too short for its header");
    progs = static_cast<progs_header_t *>(Hunk_AllocName(sizeof(progs_header_t), "progs"));
    std::memcpy(progs, file, sizeof(progs_header_t));
    // Swaps the header as a plain run of 32-bit words, which holds only while every member of
    // progs_header_t is 32 bits wide.
    for (int32_t *w = reinterpret_cast<int32_t *>(progs);
         w < reinterpret_cast<int32_t *>(progs + 1); w++)
        *w = LittleLong(*w);

    if (progs->version != PROG_VERSION)
        Sys_Error("progs.dat has wrong version number (%i should be %i)", progs->version,
                  PROG_VERSION);
    if (progs->crc != PROGHEADER_CRC)
        Sys_Error("progs.dat system vars have been modified, progdefs is out of date");

    if (progs->num_globals < FIXED_GLOBALS || progs->num_globals > MAX_PROG_GLOBALS)
        PR_Refuse("%i globals (%i to %i)", progs->num_globals, FIXED_GLOBALS, MAX_PROG_GLOBALS);
    // The upper bound also keeps the record size computed below within an int: 0x10000 fields take
    // 262144 bytes.
    if (progs->entityfields < FIXED_FIELDS || progs->entityfields > 0x10000)
        PR_Refuse("%i entity fields (at least %i)", progs->entityfields, FIXED_FIELDS);
    // Function 0 serves as the null function, so its record has to exist even though calls to it
    // are refused.
    if (progs->num_functions < 1)
        PR_Refuse("no functions");

    // The strings stay in the loaded file; they must start with the empty
    // string and end with a terminator, so every offset reads a whole string.
    int ofs = progs->ofs_strings, size = progs->num_strings;
    // The order of the tests matters: size and extent are settled before the first and last bytes
    // of the table are read.
    if (ofs < 0 || size < 1 || int64_t{ofs} + size > filesize || file[ofs] != 0 ||
        file[ofs + size - 1] != 0)
        PR_Refuse("the string table is malformed");
    pr_strings = const_cast<char *>(reinterpret_cast<const char *>(file + ofs));
    pr.strings_size = size;
    pr.known = static_cast<const char **>(
        Hunk_AllocName(MAX_KNOWN_STRINGS * static_cast<int>(sizeof(char *)), "progs"));
    pr.numknown = 0;

    pr_statements = PR_Table<statement_t>(file, filesize, progs->ofs_statements,
                                          progs->num_statements, "statements");
    pr_functions = PR_Table<progs_function_t>(file, filesize, progs->ofs_functions,
                                              progs->num_functions, "functions");
    pr_globaldefs = PR_Table<progs_def_t>(file, filesize, progs->ofs_globaldefs,
                                          progs->num_globaldefs, "global definitions");
    pr_fielddefs = PR_Table<progs_def_t>(file, filesize, progs->ofs_fielddefs, progs->num_fielddefs,
                                         "field definitions");
    pr_globals = reinterpret_cast<float *>(
        PR_Table<int32_t>(file, filesize, progs->ofs_globals, progs->num_globals, "globals"));
    pr_global_struct = reinterpret_cast<globalvars_t *>(pr_globals);

    // Records lie back to back, so each is rounded up to keep the next one
    // aligned for the engine's part.
    constexpr int align = alignof(edict_t);
    // Rounds up by adding align - 1 and clearing the low bits: with an alignment of 8, 1004 bytes
    // become 1011 and then 1008.
    pr_edict_size = (progs->entityfields * 4 + static_cast<int>(offsetof(edict_t, v)) + align - 1) &
                    ~(align - 1);

    // The tables were copied in file byte order. All swapping has to finish before the checks
    // below, which would otherwise judge unswapped numbers.
    for (int i = 0; i < progs->num_statements; i++) {
        statement_t &st = pr_statements[i];
        st.op = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(st.op)));
        st.a = LittleShort(st.a);
        st.b = LittleShort(st.b);
        st.c = LittleShort(st.c);
    }
    for (int i = 0; i < progs->num_functions; i++) {
        progs_function_t &f = pr_functions[i];
        f.first_statement = LittleLong(f.first_statement);
        f.parm_start = LittleLong(f.parm_start);
        f.s_name = LittleLong(f.s_name);
        f.s_file = LittleLong(f.s_file);
        f.num_parms = LittleLong(f.num_parms);
        f.locals = LittleLong(f.locals);
        // A run-time counter to which the interpreter adds the statements a function runs;
        // whatever the file holds there is dropped.
        f.profile = 0;
    }
    for (progs_def_t *defs : {pr_globaldefs, pr_fielddefs}) {
        int count = defs == pr_globaldefs ? progs->num_globaldefs : progs->num_fielddefs;
        for (int i = 0; i < count; i++) {
            defs[i].type = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(defs[i].type)));
            defs[i].ofs = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(defs[i].ofs)));
            defs[i].s_name = LittleLong(defs[i].s_name);
        }
    }
    // Tested here because PR_CheckDefs masks the flag off and would accept such a field.
    for (int i = 0; i < progs->num_fielddefs; i++)
        if (pr_fielddefs[i].type & DEF_SAVEGLOBAL)
            Sys_Error("PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");
    // Swapped as integers, since a word's bits need not be a float and unswapped bits should not
    // pass through float arithmetic.
    for (int i = 0; i < progs->num_globals; i++)
        reinterpret_cast<int32_t *>(pr_globals)[i] =
            LittleLong(reinterpret_cast<int32_t *>(pr_globals)[i]);

    PR_CheckStatements();
    PR_CheckFunctions();
    PR_CheckDefs(pr_globaldefs, progs->num_globaldefs, progs->num_globals, false);
    PR_CheckDefs(pr_fielddefs, progs->num_fielddefs, progs->entityfields, true);
    // Comes last because it trusts the checks: it builds pointers from parm_start and
    // first_statement and fills fixed arrays from the parameter sizes.
    PR_DecodeProgram();
}

//
// Entities
//

edict_t *EDICT_NUM(int n) {
    // Measured against max_edicts, not num_edicts, so a slot that is not yet in use can be named;
    // NUM_FOR_EDICT is stricter.
    if (n < 0 || n >= sv.max_edicts)
        Sys_Error("EDICT_NUM: bad number %i", n);
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(sv.edicts) +
                                       static_cast<ptrdiff_t>(n) * pr_edict_size);
}

int NUM_FOR_EDICT(const edict_t *e) {
    ptrdiff_t b =
        reinterpret_cast<const uint8_t *>(e) - reinterpret_cast<const uint8_t *>(sv.edicts);
    // Division truncates, so a pointer inside a record gives that record's number. A pointer
    // slightly before the store would also give 0, which is why b is tested for its sign.
    int n = static_cast<int>(b / pr_edict_size);
    if (b < 0 || n >= sv.num_edicts)
        Sys_Error("NUM_FOR_EDICT: bad pointer");
    return n;
}

// Clears the program's fields and the free mark only; the engine's part of the record before v,
// such as freetime, keeps its contents.
void ED_ClearEdict(edict_t *e) {
    std::memset(&e->v, 0, static_cast<size_t>(progs->entityfields) * 4);
    e->free = false;
}

edict_t *ED_Alloc() {
    int i;
    // Slot 0 is the world and the next maxclients slots are kept for clients: with 4 clients the
    // search starts at 5.
    for (i = svs.maxclients + 1; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        // A slot freed lately is not reused at once, so clients do not see
        // an old entity's interpolation jump to a new one.
        if (e->free && (e->freetime < 2 || sv.time - e->freetime > 0.5)) {
            ED_ClearEdict(e);
            return e;
        }
    }
    // Nothing was reusable, so the range in use grows by one slot. That can happen while free
    // slots exist, if all of them were freed too recently.
    if (i == MAX_EDICTS)
        Sys_Error("ED_Alloc: no free edicts");
    sv.num_edicts++;
    edict_t *e = EDICT_NUM(i);
    ED_ClearEdict(e);
    return e;
}

// The slot stays within num_edicts, and fields not reset here keep their old values until ED_Alloc
// clears the record for reuse. The time noted at the end is what ED_Alloc waits on.
void ED_Free(edict_t *ed) {
    SV_UnlinkEdict(ed);
    ed->free = true;
    ed->v.model = 0;
    ed->v.take_damage = 0;
    ed->v.modelindex = 0;
    ed->v.colormap = 0;
    ed->v.skin = 0;
    ed->v.frame = 0;
    VectorClear(ed->v.origin);
    VectorClear(ed->v.angles);
    ed->v.nextthink = -1;
    ed->v.solid = 0;
    ed->freetime = static_cast<float>(sv.time);
}

//
// Printing
//

// Display text of a value, by type.
static const char *PR_ValueString(int type, const int32_t *val) {
    // One buffer serves every call, so the text must be used or copied before the next value is
    // formatted.
    static char line[256];
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
    case T_STRING: snprintf(line, sizeof(line), "%s", PR_GetString(*val)); break;
    case T_ENTITY:
        // An entity value is a byte offset: with records of 1008 bytes, 3024 is entity 3 and 3025
        // is bad. The size test comes first to avoid dividing by zero.
        if (pr_edict_size > 0 && *val >= 0 && *val % pr_edict_size == 0)
            snprintf(line, sizeof(line), "entity %i", *val / pr_edict_size);
        else
            snprintf(line, sizeof(line), "bad entity %i", *val);
        break;
    case T_FUNCTION:
        if (*val < 0 || *val >= progs->num_functions)
            snprintf(line, sizeof(line), "bad function %i", *val);
        else
            snprintf(line, sizeof(line), "%s()", PR_GetString(pr_functions[*val].s_name));
        break;
    case T_FIELD: {
        progs_def_t *def = ED_FieldAtOfs(*val);
        snprintf(line, sizeof(line), ".%s",
                 def ? PR_DefName(def)
                     : "??"
                       "?");
        break;
    }
    case T_VOID: snprintf(line, sizeof(line), "void"); break;
    case T_FLOAT: {
        float f;
        std::memcpy(&f, val, 4);
        snprintf(line, sizeof(line), "%5.1f", static_cast<double>(f));
        break;
    }
    case T_VECTOR: {
        float v[3];
        // Reads three words, so val must point at a whole vector, not at a single copied word.
        std::memcpy(v, val, 12);
        snprintf(line, sizeof(line), "'%5.1f %5.1f %5.1f'", static_cast<double>(v[0]),
                 static_cast<double>(v[1]), static_cast<double>(v[2]));
        break;
    }
    case T_POINTER: snprintf(line, sizeof(line), "pointer"); break;
    default: snprintf(line, sizeof(line), "bad type %i", type); break;
    }
    return line;
}

// The text of a global for statement printing: index, name and value.
const char *PR_GlobalString(int ofs, bool withvalue) {
    static char line[128];
    progs_def_t *def = ED_GlobalAtOfs(ofs);
    if (!def)
        snprintf(line, sizeof(line),
                 "%i(??"
                 "?)",
                 ofs);
    else if (withvalue)
        snprintf(line, sizeof(line), "%i(%s)%s", ofs, PR_DefName(def),
                 PR_ValueString(def->type, reinterpret_cast<int32_t *>(&pr_globals[ofs])));
    else
        snprintf(line, sizeof(line), "%i(%s)", ofs, PR_DefName(def));
    // A long name or value is cut so the closing space and the terminator
    // still fit.
    size_t len = std::min(std::strlen(line), sizeof(line) - 2);
    // Pads short text to 20 characters plus the closing space, so the operands of a printed
    // statement line up in columns.
    while (len < 20)
        line[len++] = ' ';
    line[len++] = ' ';
    line[len] = 0;
    return line;
}

void ED_Print(edict_t *ed) {
    if (ed->free) {
        Con_Printf("FREE\n");
        return;
    }
    Con_Printf("\nEDICT %i:\n", NUM_FOR_EDICT(ed));
    // Starts at 1, so the first field definition is not printed.
    for (int i = 1; i < progs->num_fielddefs; i++) {
        const progs_def_t *d = &pr_fielddefs[i];
        const char *name = PR_DefName(d);
        size_t l = std::strlen(name);
        // In origin_x the next to last character is the underscore, so the part is skipped and the
        // vector shows once. The length test keeps l - 2 from wrapping on short names.
        if (l > 1 && name[l - 2] == '_')
            continue; // the x, y, z parts of a vector
        const int32_t *v = reinterpret_cast<int32_t *>(&ed->v) + d->ofs;
        int type = d->type & ~DEF_SAVEGLOBAL;
        // A field prints if any of its words has a bit set, so a float -0.0 counts as a value.
        bool zero = true;
        for (int j = 0; j < type_size[type]; j++)
            if (v[j])
                zero = false;
        if (zero)
            continue;
        Con_Printf("%-15s%s\n", name, PR_ValueString(d->type, v));
    }
}

static void ED_PrintEdict_f() {
    int i = COM_atoi(Cmd_Argv(1));
    // A typed number is outside input: a negative one is refused like any
    // other that names no entity, rather than ending the program.
    if (i < 0 || i >= sv.num_edicts) {
        Con_Printf("Bad edict number\n");
        return;
    }
    ED_Print(EDICT_NUM(i));
}

void ED_PrintEdicts() {
    Con_Printf("%i entities\n", sv.num_edicts);
    for (int i = 0; i < sv.num_edicts; i++)
        ED_Print(EDICT_NUM(i));
}

// Free slots count in num_edicts but in none of the other totals, so the first two numbers differ
// by the slots awaiting reuse.
static void ED_Count() {
    int active = 0, models = 0, solid = 0, step = 0;
    for (int i = 0; i < sv.num_edicts; i++) {
        edict_t *ent = EDICT_NUM(i);
        if (ent->free)
            continue;
        active++;
        if (ent->v.solid)
            solid++;
        if (ent->v.model)
            models++;
        if (ent->v.movetype == MOVETYPE_STEP)
            step++;
    }
    Con_Printf("num_edicts:%3i\n", sv.num_edicts);
    Con_Printf("active    :%3i\n", active);
    Con_Printf("view      :%3i\n", models);
    Con_Printf("touch     :%3i\n", solid);
    Con_Printf("step      :%3i\n", step);
}

void PR_Init() {
    Cmd_AddCommand("edict", ED_PrintEdict_f);
    Cmd_AddCommand("edicts", ED_PrintEdicts);
    Cmd_AddCommand("edictcount", ED_Count);
    Cmd_AddCommand("profile", PR_Profile_f);
    PR_InitBuiltins();
    for (cvar_t *v : {&nomonsters, &gamecfg, &scratch1, &scratch2, &scratch3, &scratch4,
                      &savedgamecfg, &saved1, &saved2, &saved3, &saved4})
        Cvar_RegisterVariable(v);
}
