// The interpreter: runs functions of the loaded program until they return.
// Every operand is a global word; each function's parameters and locals live
// in a block of globals saved on entry and restored on exit, which makes
// recursion work. Re-entrant: builtins may run program code again.
//
// The loader checks every operand against the globals and every jump and
// function start against the statements, and then the statements are
// decoded once into the form the dispatch loop reads (see PR_DecodeProgram),
// so the loop itself tests only what is data: entity, field and pointer
// values, function values and the run-time limits.

// Each opcode's handler ends in its own indirect jump, which the processor
// predicts per handler; GCC would otherwise merge those tails into one. The
// copies of a call's few words stay plain loops rather than vector code or
// library calls, whose set-up costs more than the copy.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-crossjumping", "no-gcse", "no-tree-vectorize",                            \
                     "no-tree-loop-distribute-patterns")
#endif

#include "progs/progs.h"

#include "common/common.h"
#include "console/console.h"
#include "formats/progops.h"
#include "host/host.h"
#include "host/hunk.h"
#include "server/server.h"
#include "sys/sys.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

builtin_t *pr_builtins;
int pr_numbuiltins;
int pr_argc;
bool pr_trace;
progs_function_t *pr_xfunction;
int pr_xstatement;

// A program that runs this many statements in one call is stuck.
constexpr int RUNAWAY_STEPS = 100000;

constexpr int32_t PR_ONE_BITS = std::bit_cast<int32_t>(1.0f);

// Codes of the decoded statements past the file's opcodes: a statement
// whose opcode is unknown, the stop after the last statement, the first
// statement of a long block's later part (PR_DecodeProgram), and pairs of
// statements run as one step (PR_FusedCode) or stores the loop can do from
// a value it has in hand.
enum prcode_op_t : uint8_t {
    PC_BAD = NUM_OPCODES,
    PC_END,
    PC_PAY,
    PC_FUSED, // first fused pair; the pairs follow PR_FusedCode's order
};
constexpr int PC_COMPARES = 6; // EQ_F NE_F LE GE LT GT, each with IF and IFNOT
// Two float operations where the second takes the first's result as its
// first (a) or second (b) operand: ADD_F SUB_F MUL_F DIV by ADD_F SUB_F
// MUL_F DIV by a or b, in PR_ARITH_PAIRS order.
constexpr int PC_ARITH = PC_FUSED + PC_COMPARES * 2;
constexpr int PC_ARITHS = 4;
// A float operation whose result the next statement returns, by operation.
constexpr int PC_ARITH_RET = PC_ARITH + PC_ARITHS * PC_ARITHS * 2;
// A store of a call's result (from OFS_RETURN): one word, and a vector. A
// return that goes on at one stores the value it has in hand.
constexpr int PC_STORE_RET = PC_ARITH_RET + PC_ARITHS;
constexpr int PC_STORE_RET_V = PC_STORE_RET + 1;
constexpr int PC_COUNT = PC_STORE_RET_V + 1;
static_assert(PC_COUNT <= 256);
// clang-format off
#define PR_ARITH_PAIRS(P)                                                                          \
    P(add, +, add, +) P(add, +, sub, -) P(add, +, mul, *) P(add, +, div, /)                        \
    P(sub, -, add, +) P(sub, -, sub, -) P(sub, -, mul, *) P(sub, -, div, /)                        \
    P(mul, *, add, +) P(mul, *, sub, -) P(mul, *, mul, *) P(mul, *, div, /)                        \
    P(div, /, add, +) P(div, /, sub, -) P(div, /, mul, *) P(div, /, div, /)
// clang-format on

// A block is a run of statements that ends at a jump, a call or a return;
// control enters it anywhere but leaves only at its end, so entering it pays
// the budget for the statements up to its end at once. A block longer than
// a record can count is cut into parts, each later part starting with a
// statement that pays for its part (PC_PAY).
constexpr int PR_MAX_PART = UINT16_MAX;

// A decoded statement: the address of the code that runs it, its operands
// (jumps keep their relative counts; a call's b is its argument count) and
// the statements from here to the end of its block or part, this one
// included. The decoded statements come twice: as the loop runs them
// (fused, each block paying for itself), then each statement alone, paying
// its own step (rest 0), which the loop switches to while tracing or when
// the budget is about to run out.
struct prcode_t {
    const void *h;
    int16_t a, b, c;
    uint16_t rest;
};
static_assert(sizeof(prcode_t) == 16);

// What a call needs of a function, decoded from its record: where its
// statements and its block are, and which word of the call slots each word
// of its parameters comes from (OFS_PARM0 + src[k] goes to parm_start + k).
// Builtins, and the null function at 0, have no statements and claim more
// locals than the stack holds, so the one room test of a call sends them
// off the fast path.
struct prcall_t {
    const prcode_t *entry; // the first statement; null for a builtin
    progs_function_t *func;
    int32_t *block; // the first global of the parameters and locals
    int32_t locals;
    int32_t parmwords;
    uint32_t builtin; // the builtin's number, for a builtin
    uint8_t src[MAX_PARMS * 3];
};
static_assert(sizeof(prcall_t) <= 64);

// A call in progress: where the caller goes on, the caller, and where on
// the locals stack the callee's block is saved.
struct prstack_t {
    const prcode_t *next;
    progs_function_t *f;
    int32_t *saved;
};

static struct {
    prstack_t stack[MAX_STACK_DEPTH + 1]; // + the slot a stack trace fills
    int depth;
    int localstack[LOCALSTACK_SIZE];
    int localstack_used;
    // 2 × (num_statements + 1) decoded statements, the fast ones and then
    // the same one by one; the last of each is the stop after the last
    // statement. ops and plain hold each statement's code as the loop runs
    // it and alone, from which the first run after a load (threaded false)
    // fills in the addresses of the code.
    prcode_t *code;
    uint8_t *ops, *plain;
    bool threaded;
    prcall_t *calls; // one per function
} pr;

//
// Printing and errors
//

static void PR_PrintStatement(const statement_t *s) {
    char line[512];
    int n = 0;
    if (s->op < NUM_OPCODES)
        n = snprintf(line, sizeof(line), "%-10s", va("%s ", pr_opinfo[s->op].name));
    auto add = [&](const char *t) {
        int m = snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "%s", t);
        n = std::min<int>(n + m, static_cast<int>(sizeof(line)) - 1);
    };
    if (s->op == OP_IF || s->op == OP_IFNOT) {
        add(PR_GlobalString(s->a, true));
        add(va("branch %i", s->b));
    } else if (s->op == OP_GOTO) {
        add(va("branch %i", s->a));
    } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
        add(PR_GlobalString(s->a, true));
        add(PR_GlobalString(s->b, false));
    } else {
        if (s->a)
            add(PR_GlobalString(s->a, true));
        if (s->b)
            add(PR_GlobalString(s->b, true));
        if (s->c)
            add(PR_GlobalString(s->c, false));
    }
    Con_Printf("%s\n", line);
}

static void PR_StackTrace() {
    if (pr.depth == 0) {
        Con_Printf("<NO STACK>\n");
        return;
    }
    pr.stack[pr.depth].f = pr_xfunction;
    for (int i = pr.depth; i >= 0; i--) {
        progs_function_t *f = pr.stack[i].f;
        if (!f)
            Con_Printf("<NO FUNCTION>\n");
        else
            Con_Printf("%12s : %s\n", PR_GetString(f->s_file), PR_GetString(f->s_name));
    }
}

void PR_ResetStacks() {
    pr.depth = 0;
    pr.localstack_used = 0;
    pr_xfunction = nullptr;
    pr_xstatement = -1;
}

void PR_Profile_f() {
    if (!progs)
        return;
    int num = 0;
    for (;;) {
        progs_function_t *best = nullptr;
        int max = 0;
        for (int i = 0; i < progs->num_functions; i++) {
            if (pr_functions[i].profile > max) {
                max = pr_functions[i].profile;
                best = &pr_functions[i];
            }
        }
        if (!best)
            break;
        if (num < 10)
            Con_Printf("%7i %s\n", best->profile, PR_GetString(best->s_name));
        num++;
        best->profile = 0;
    }
}

void PR_RunError(const char *error, ...) {
    char string[1024];
    va_list ap;
    va_start(ap, error);
    vsnprintf(string, sizeof(string), error, ap);
    va_end(ap);

    if (progs && pr_xstatement >= 0 && pr_xstatement < progs->num_statements)
        PR_PrintStatement(&pr_statements[pr_xstatement]);
    PR_StackTrace();
    Con_Printf("%s\n", string);
    PR_PrintSpawnContext();

    pr.depth = 0;
    pr.localstack_used = 0;
    Host_Error("Program error");
}

//
// Decoding
//

// The builtin number of a function record that names one, as an unsigned
// value so that even the most negative start is a number (out of range).
static uint32_t PR_BuiltinNumber(const progs_function_t *f) {
    return 0u - static_cast<uint32_t>(f->first_statement);
}

// The place of an opcode in a list, or -1.
template <size_t N>
static int PR_IndexOf(const uint16_t (&list)[N], int op) {
    for (size_t i = 0; i < N; i++)
        if (list[i] == op)
            return static_cast<int>(i);
    return -1;
}

// The fused code of two statements run as one, or 0: a comparison and the
// branch on its result, or two float operations where the second uses the
// first's result.
static uint8_t PR_FusedCode(const statement_t &s, const statement_t &t) {
    static constexpr uint16_t compares[PC_COMPARES] = {OP_EQ_F, OP_NE_F, OP_LE,
                                                       OP_GE,   OP_LT,   OP_GT};
    static constexpr uint16_t ariths[PC_ARITHS] = {OP_ADD_F, OP_SUB_F, OP_MUL_F, OP_DIV};
    int c = PR_IndexOf(compares, s.op);
    if (c >= 0 && (t.op == OP_IF || t.op == OP_IFNOT) && t.a == s.c)
        return static_cast<uint8_t>(PC_FUSED + 2 * c + (t.op == OP_IFNOT));
    int first = PR_IndexOf(ariths, s.op), second = PR_IndexOf(ariths, t.op);
    if (first >= 0 && second >= 0 && (t.a == s.c || t.b == s.c))
        return static_cast<uint8_t>(PC_ARITH + 2 * (PC_ARITHS * first + second) + (t.a != s.c));
    if (first >= 0 && (t.op == OP_RETURN || t.op == OP_DONE) && t.a == s.c)
        return static_cast<uint8_t>(PC_ARITH_RET + first);
    return 0;
}

// Hunk memory for count decoded records of size bytes.
static void *PR_DecodeAlloc(int64_t count, size_t size) {
    const int64_t bytes = count * static_cast<int64_t>(size);
    if (bytes > INT32_MAX)
        Sys_Error("PR_LoadProgs: progs.dat is too large to run");
    return Hunk_AllocName(static_cast<int>(bytes), "progcode");
}

static bool PR_EndsBlock(int op) {
    return op == OP_IF || op == OP_IFNOT || op == OP_GOTO || op == OP_DONE || op == OP_RETURN ||
           (op >= OP_CALL0 && op <= OP_CALL8);
}

void PR_DecodeProgram() {
    const int n = progs->num_statements;
    pr.code = static_cast<prcode_t *>(PR_DecodeAlloc(2 * (int64_t{n} + 1), sizeof(prcode_t)));
    pr.ops = static_cast<uint8_t *>(PR_DecodeAlloc(int64_t{n} + 1, 1));
    pr.plain = static_cast<uint8_t *>(PR_DecodeAlloc(int64_t{n} + 1, 1));
    pr.threaded = false;
    for (int i = 0; i < n; i++) {
        const statement_t &s = pr_statements[i];
        const uint8_t plain = s.op < NUM_OPCODES ? static_cast<uint8_t>(s.op) : uint8_t{PC_BAD};
        const bool call = s.op >= OP_CALL0 && s.op <= OP_CALL8;
        pr.code[i] = {nullptr, s.a, call ? static_cast<int16_t>(s.op - OP_CALL0) : s.b, s.c, 1};
        pr.ops[i] = pr.plain[i] = plain;
    }
    pr.code[n] = {nullptr, 0, 0, 0, 1};
    pr.ops[n] = pr.plain[n] = PC_END;

    // What each statement pays on entering its block, from the end back; a
    // block too long to count starts a new part that pays for itself.
    for (int i = n - 1; i >= 0; i--) {
        if (PR_EndsBlock(pr_statements[i].op) || i == n - 1) {
            pr.code[i].rest = 1;
        } else if (pr.code[i + 1].rest == PR_MAX_PART) {
            pr.ops[i + 1] = PC_PAY;
            pr.code[i].rest = 1;
        } else {
            pr.code[i].rest = static_cast<uint16_t>(pr.code[i + 1].rest + 1);
        }
    }

    // Pairs run as one step of the loop; the second statement keeps its own
    // entry, so a jump to it still works. No pair reaches into the next part
    // of a long block.
    for (int i = 0; i < n; i++) {
        const statement_t &st = pr_statements[i];
        if (pr.ops[i] != PC_PAY && st.a == OFS_RETURN && st.op >= OP_STORE_F &&
            st.op <= OP_STORE_FNC)
            pr.ops[i] = st.op == OP_STORE_V ? PC_STORE_RET_V : PC_STORE_RET;
    }
    for (int i = 0; i + 1 < n; i++)
        if (pr.ops[i] != PC_PAY && pr.ops[i + 1] != PC_PAY)
            if (uint8_t fused = PR_FusedCode(pr_statements[i], pr_statements[i + 1]))
                pr.ops[i] = fused;

    const int nf = progs->num_functions;
    pr.calls = static_cast<prcall_t *>(PR_DecodeAlloc(nf, sizeof(prcall_t)));
    for (int i = 0; i < nf; i++) {
        const progs_function_t &f = pr_functions[i];
        prcall_t &c = pr.calls[i];
        c = {};
        c.func = &pr_functions[i];
        c.block = reinterpret_cast<int32_t *>(pr_globals) + f.parm_start;
        c.builtin = PR_BuiltinNumber(&f);
        if (i == 0 || f.first_statement < 0) {
            c.locals = LOCALSTACK_SIZE + 1;
            continue;
        }
        c.entry = pr.code + f.first_statement;
        c.locals = f.locals;
        for (int p = 0; p < f.num_parms; p++)
            for (int j = 0; j < f.parm_size[p]; j++)
                c.src[c.parmwords++] = static_cast<uint8_t>(3 * p + j);
    }
}

//
// Calls
//

// Enters f from the statement s; returns the index of f's first statement.
// The loop enters and leaves functions itself and comes here for the
// engine's call and the errors.
static int PR_EnterFunction(progs_function_t *f, int s) {
    BRASK_ASSERT(pr.depth >= 0 && pr.depth < MAX_STACK_DEPTH);
    pr.stack[pr.depth].next = pr.code + s + 1;
    pr.stack[pr.depth].f = pr_xfunction;
    pr.stack[pr.depth].saved = &pr.localstack[pr.localstack_used];
    pr.depth++;
    if (pr.depth >= MAX_STACK_DEPTH)
        PR_RunError("stack overflow");

    // The loader checked that the block lies inside the globals.
    const int locals = f->locals;
    if (pr.localstack_used + locals > LOCALSTACK_SIZE)
        PR_RunError("PR_ExecuteProgram: locals stack overflow\n");
    int32_t *g = reinterpret_cast<int32_t *>(pr_globals);
    int32_t *save = &pr.localstack[pr.localstack_used];
    const int32_t *block = g + f->parm_start;
    for (int i = 0; i < locals; i++)
        save[i] = block[i];
    pr.localstack_used += locals;

    int32_t *o = g + f->parm_start;
    for (int i = 0; i < f->num_parms; i++) {
        const int32_t *parm = g + OFS_PARM0 + 3 * i;
        for (int j = 0; j < f->parm_size[i]; j++)
            *o++ = parm[j];
    }

    pr_xfunction = f;
    return f->first_statement;
}

//
// Entity, field and pointer values
//

// What the loop needs to check entity values quickly: records lie size bytes
// apart from base, limit bytes in all; a value is a record's byte offset.
// Division by the record size is a multiplication by magic (2^64 / size,
// rounded up), exact for every 32-bit value.
struct prents_t {
    uint8_t *base;
    uint32_t limit;
    uint32_t size;
    uint64_t magic;
    uint32_t fields; // entityfields
};

static void PR_SetEntities(prents_t &e) {
    e.base = reinterpret_cast<uint8_t *>(sv.edicts);
    e.size = static_cast<uint32_t>(pr_edict_size);
    // Entity values are non-negative ints, so no record lies beyond 2^31.
    const uint64_t bytes =
        sv.edicts && sv.max_edicts > 0 ? static_cast<uint64_t>(sv.max_edicts) * e.size : 0;
    e.limit = static_cast<uint32_t>(std::min<uint64_t>(bytes, uint64_t{INT32_MAX} + 1));
    e.magic = e.size ? ~uint64_t{0} / e.size + 1 : 0;
    e.fields = static_cast<uint32_t>(progs->entityfields);
}

static inline uint32_t PR_RecordOf(const prents_t &e, uint32_t v) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(v) * e.magic) >> 64);
}

// The record an entity value names, or null.
static inline uint8_t *PR_Entity(const prents_t &e, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    if (v >= e.limit || PR_RecordOf(e, v) * e.size != v)
        return nullptr;
    return e.base + v;
}

// The words of field ofs of an entity, words long, or null.
static inline int32_t *PR_FieldOf(const prents_t &e, int32_t entity, int32_t ofs, uint32_t words) {
    uint8_t *ed = PR_Entity(e, entity);
    if (!ed || static_cast<uint32_t>(ofs) > e.fields - words)
        return nullptr;
    return reinterpret_cast<int32_t *>(ed + offsetof(edict_t, v)) + ofs;
}

// The words a pointer made by ADDRESS designates, or null: whole words of
// one record's program fields.
static inline int32_t *PR_PointerOf(const prents_t &e, int32_t value, uint32_t words) {
    uint32_t v = static_cast<uint32_t>(value);
    if (v >= e.limit || (v & 3))
        return nullptr;
    uint32_t within = v - PR_RecordOf(e, v) * e.size;
    constexpr uint32_t header = offsetof(edict_t, v);
    if (within < header || within - header + 4 * words > 4 * e.fields)
        return nullptr;
    return reinterpret_cast<int32_t *>(e.base + v);
}

// Stops the program over a bad load or address operand.
[[noreturn]] static void PR_BadField(const prents_t &e, int32_t entity, int32_t ofs) {
    if (!PR_Entity(e, entity))
        PR_RunError("bad entity %i", entity);
    PR_RunError("bad field offset %i", ofs);
}

//
// The loop
//

// Copies the few words of a function's block. Word by word, since the
// words were mostly just written one by one and a wider load of them would
// wait; unrolled, since most blocks are short.
static inline void PR_CopyWords(int32_t *to, const int32_t *from, int n) {
    if (n <= 2) {
        if (n == 2) {
            to[0] = from[0];
            to[1] = from[1];
        } else if (n == 1) {
            to[0] = from[0];
        }
        return;
    }
    for (; n >= 8; n -= 8, to += 8, from += 8)
        for (int i = 0; i < 8; i++)
            to[i] = from[i];
    switch (n) {
    case 7: to[6] = from[6]; [[fallthrough]];
    case 6: to[5] = from[5]; [[fallthrough]];
    case 5: to[4] = from[4]; [[fallthrough]];
    case 4: to[3] = from[3]; [[fallthrough]];
    case 3: to[2] = from[2]; [[fallthrough]];
    case 2: to[1] = from[1]; [[fallthrough]];
    case 1: to[0] = from[0]; [[fallthrough]];
    default: break;
    }
}

// Whether n words from p reach past end, or n words back from p reach before
// base: compared as addresses, since the words need not exist.
static inline bool PR_Beyond(const int32_t *p, const int32_t *end, int n) {
    return reinterpret_cast<uintptr_t>(p) + 4 * static_cast<uintptr_t>(n) >
           reinterpret_cast<uintptr_t>(end);
}
static inline bool PR_Below(const int32_t *p, const int32_t *base, int n) {
    return reinterpret_cast<uintptr_t>(p) - 4 * static_cast<uintptr_t>(n) <
           reinterpret_cast<uintptr_t>(base);
}

void PR_ExecuteProgram(func_t fnum) {
    if (fnum <= 0 || fnum >= progs->num_functions) {
        if (pr_global_struct->self) {
            prents_t ents;
            PR_SetEntities(ents);
            uint8_t *self = PR_Entity(ents, pr_global_struct->self);
            if (self)
                ED_Print(reinterpret_cast<edict_t *>(self));
        }
        Host_Error("PR_ExecuteProgram: NULL function");
    }

    // clang-format off
    // ORDER OP, then prcode_op_t and PR_FusedCode's order.
    static const void *const fast[PC_COUNT] = {
        &&op_done,    &&op_mul_f,   &&op_mul_v,    &&op_mul_fv,  &&op_mul_vf,  &&op_div,
        &&op_add_f,   &&op_add_v,   &&op_sub_f,    &&op_sub_v,   &&op_eq_f,    &&op_eq_v,
        &&op_eq_s,    &&op_eq_i,    &&op_eq_i,     &&op_ne_f,    &&op_ne_v,    &&op_ne_s,
        &&op_ne_i,    &&op_ne_i,    &&op_le,       &&op_ge,      &&op_lt,      &&op_gt,
        &&op_load,    &&op_load_v,  &&op_load,     &&op_load,    &&op_load,    &&op_load,
        &&op_address, &&op_store,   &&op_store_v,  &&op_store,   &&op_store,   &&op_store,
        &&op_store,   &&op_storep,  &&op_storep_v, &&op_storep,  &&op_storep,  &&op_storep,
        &&op_storep,  &&op_done,    &&op_not_f,    &&op_not_v,   &&op_not_s,   &&op_not_i,
        &&op_not_i,   &&op_if,      &&op_ifnot,    &&op_call,    &&op_call,    &&op_call,
        &&op_call,    &&op_call,    &&op_call,     &&op_call,    &&op_call,    &&op_call,
        &&op_state,   &&op_goto,    &&op_and,      &&op_or,      &&op_bitand,  &&op_bitor,
        &&op_bad,     &&op_end,     &&op_pay,
        &&fu_eq_if,   &&fu_eq_ifnot, &&fu_ne_if,   &&fu_ne_ifnot, &&fu_le_if,  &&fu_le_ifnot,
        &&fu_ge_if,   &&fu_ge_ifnot, &&fu_lt_if,   &&fu_lt_ifnot, &&fu_gt_if,  &&fu_gt_ifnot,
#define PR_ARITH_LABELS(n1, s1, n2, s2) &&ar_##n1##_##n2##_a, &&ar_##n1##_##n2##_b,
        PR_ARITH_PAIRS(PR_ARITH_LABELS)
#undef PR_ARITH_LABELS
        &&ret_add,    &&ret_sub,     &&ret_mul,    &&ret_div,
        &&op_store_ret, &&op_store_ret_v,
    };
    // clang-format on
    // Statements run one by one take the same code, except that a call
    // runs its callee one by one too.
    static const void *alone_code[PC_COUNT];
    if (!alone_code[0]) {
        std::copy(std::begin(fast), std::end(fast), alone_code);
        for (int op = OP_CALL0; op <= OP_CALL8; op++)
            alone_code[op] = &&op_call_alone;
    }

    const int n1 = progs->num_statements + 1;
    if (!pr.threaded) {
        // The first run after a load: the addresses of the code that runs
        // each statement, fused and alone. The stop after the last
        // statement is not a statement, so it takes no step either way.
        for (int i = 0; i < n1; i++) {
            prcode_t &c = pr.code[i], &one = pr.code[n1 + i];
            c.h = fast[pr.ops[i]];
            one = c;
            one.h = i + 1 < n1 ? &&step : &&op_end;
            one.rest = 0;
        }
        pr.threaded = true;
    }

    progs_function_t *f = &pr_functions[fnum];
    pr_trace = false;
    const int exitdepth = pr.depth;
    const uint32_t numfunctions = static_cast<uint32_t>(progs->num_functions);
    const prcode_t *const code = pr.code;
    const uint8_t *const plain = pr.plain;
    const prcall_t *const calls = pr.calls;
    int32_t *const gi = reinterpret_cast<int32_t *>(pr_globals);
    float *const gf = pr_globals;
    prents_t ents;
    PR_SetEntities(ents);

    // The budget of this call. A block (the statements up to a jump, call or
    // return) takes its whole count when it is entered, so the statements
    // inside it pay nothing; when the budget cannot cover the block, or while
    // tracing, the loop runs the statements one by one (st then points into
    // the second copy of the statements, from ones on), each paying its own
    // step, so the budget runs out on exactly the right one. A call made so
    // runs its callee so, and the return goes back to the copy the call was
    // made from; a return to the first copy pays for its block and so finds
    // out whether the budget still covers it, and tracing, which only a
    // builtin turns on, moves every frame of this call to the second copy.
    // The statements of the running function since mark go to its profile
    // whenever the function changes or control leaves the loop.
    int budget = RUNAWAY_STEPS;
    int mark = budget;
    const prcode_t *const ones = code + n1;
    int32_t ret0, ret1, ret2; // the value a function returns

    // The call state lives in locals while the loop runs (the tops of the
    // two stacks as pointers) and goes back to the shared records before
    // anything else can look at it.
    prstack_t *sp;
    int32_t *lsp;
    progs_function_t *xf;
    prstack_t *const sp_base = pr.stack, *const sp_last = pr.stack + MAX_STACK_DEPTH - 1;
    const int32_t *const lsp_end = pr.localstack + LOCALSTACK_SIZE;
    const prstack_t *const sp_stop = pr.stack + exitdepth + 1; // the engine's call's frame

#define PR_STORE()                                                                                 \
    do {                                                                                           \
        pr.depth = static_cast<int>(sp - pr.stack);                                                \
        pr.localstack_used = static_cast<int>(lsp - pr.localstack);                                \
        pr_xfunction = xf;                                                                         \
    } while (0)
#define PR_LOAD()                                                                                  \
    do {                                                                                           \
        sp = pr.stack + pr.depth;                                                                  \
        lsp = pr.localstack + pr.localstack_used;                                                  \
        xf = pr_xfunction;                                                                         \
    } while (0)
#define PR_FLUSH()                                                                                 \
    do {                                                                                           \
        xf->profile += mark - budget;                                                              \
        mark = budget;                                                                             \
    } while (0)
    // The index of the statement being run, in either copy.
#define PR_INDEX() static_cast<int>(st < ones ? st - code : st - ones)
    // Before an error or a builtin: the statements of the block after this
    // one were counted in advance and give their steps back.
#define PR_SYNC()                                                                                  \
    do {                                                                                           \
        if (st < ones)                                                                             \
            budget += st->rest - 1;                                                                \
        pr_xstatement = PR_INDEX();                                                                \
        PR_FLUSH();                                                                                \
        PR_STORE();                                                                                \
    } while (0)
    // Entering a block.
#define GO(to)                                                                                     \
    do {                                                                                           \
        st = (to);                                                                                 \
        budget -= st->rest;                                                                        \
        if (__builtin_expect(budget <= 0, 0))                                                      \
            goto budget_low;                                                                       \
        goto * st->h;                                                                              \
    } while (0)
    // The next statement of the same block.
#define NEXT()                                                                                     \
    do {                                                                                           \
        st++;                                                                                      \
        goto * st->h;                                                                              \
    } while (0)
// Truth values are the floats 1 and 0, stored as their bits.
#define SET_BOOL(x) (IC = (x) ? PR_ONE_BITS : 0)
#define FA          gf[st->a]
#define FB          gf[st->b]
#define FC          gf[st->c]
#define IA          gi[st->a]
#define IB          gi[st->b]
#define IC          gi[st->c]

    const int first = PR_EnterFunction(f, pr_xstatement);
    PR_LOAD();
    if (first < 0) {
        // Only the CALL opcodes run builtins; the engine names program functions.
        pr_xstatement = -1;
        PR_RunError("PR_ExecuteProgram: %s is a builtin, not a program function",
                    PR_GetString(f->s_name));
    }
    const prcode_t *st;
    GO(code + first);

budget_low:
    // The block's steps back; from here on statement by statement.
    budget += st->rest;
    st += n1;
    goto step;
step:
    if (--budget == 0)
        goto runaway;
    if (pr_trace) {
        PR_SYNC();
        PR_PrintStatement(&pr_statements[st - ones]);
    }
    goto *alone_code[plain[st - ones]];
op_pay:
    // The first statement of a long block's next part pays for the part.
    budget -= st->rest;
    if (__builtin_expect(budget <= 0, 0))
        goto budget_low;
    goto *fast[plain[st - code]];

    // Comparisons give the floats 1 or 0.
op_mul_f:
    FC = FA * FB;
    NEXT();
op_mul_v:
    FC = gf[st->a] * gf[st->b] + gf[st->a + 1] * gf[st->b + 1] + gf[st->a + 2] * gf[st->b + 2];
    NEXT();
op_mul_fv : {
    const float k = FA;
    const float *v = &FB;
    const float x = k * v[0], y = k * v[1], z = k * v[2];
    float *r = &FC;
    r[0] = x;
    r[1] = y;
    r[2] = z;
    NEXT();
}
op_mul_vf : {
    const float k = FB;
    const float *v = &FA;
    const float x = k * v[0], y = k * v[1], z = k * v[2];
    float *r = &FC;
    r[0] = x;
    r[1] = y;
    r[2] = z;
    NEXT();
}
op_div:
    FC = FA / FB;
    NEXT();
op_add_f:
    FC = FA + FB;
    NEXT();
op_add_v : {
    const float *x = &FA, *y = &FB;
    const float r0 = x[0] + y[0], r1 = x[1] + y[1], r2 = x[2] + y[2];
    float *r = &FC;
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    NEXT();
}
op_sub_f:
    FC = FA - FB;
    NEXT();
op_sub_v : {
    const float *x = &FA, *y = &FB;
    const float r0 = x[0] - y[0], r1 = x[1] - y[1], r2 = x[2] - y[2];
    float *r = &FC;
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    NEXT();
}
op_eq_f:
    SET_BOOL(FA == FB);
    NEXT();
op_eq_v : {
    const float *x = &FA, *y = &FB;
    SET_BOOL(x[0] == y[0] && x[1] == y[1] && x[2] == y[2]);
    NEXT();
}
op_eq_s:
    SET_BOOL(!std::strcmp(PR_GetString(IA), PR_GetString(IB)));
    NEXT();
op_eq_i:
    SET_BOOL(IA == IB);
    NEXT();
op_ne_f:
    SET_BOOL(FA != FB);
    NEXT();
op_ne_v : {
    const float *x = &FA, *y = &FB;
    SET_BOOL(x[0] != y[0] || x[1] != y[1] || x[2] != y[2]);
    NEXT();
}
op_ne_s:
    FC = static_cast<float>(std::strcmp(PR_GetString(IA), PR_GetString(IB)));
    NEXT();
op_ne_i:
    SET_BOOL(IA != IB);
    NEXT();
op_le:
    SET_BOOL(FA <= FB);
    NEXT();
op_ge:
    SET_BOOL(FA >= FB);
    NEXT();
op_lt:
    SET_BOOL(FA < FB);
    NEXT();
op_gt:
    SET_BOOL(FA > FB);
    NEXT();
op_and:
    SET_BOOL(FA != 0 && FB != 0);
    NEXT();
op_or:
    SET_BOOL(FA != 0 || FB != 0);
    NEXT();
op_bitand:
    FC = static_cast<float>(Q_ftol(FA) & Q_ftol(FB));
    NEXT();
op_bitor:
    FC = static_cast<float>(Q_ftol(FA) | Q_ftol(FB));
    NEXT();

op_not_f:
    SET_BOOL(FA == 0);
    NEXT();
op_not_v : {
    const float *x = &FA;
    SET_BOOL(x[0] == 0 && x[1] == 0 && x[2] == 0);
    NEXT();
}
op_not_s:
    SET_BOOL(!IA || !*PR_GetString(IA));
    NEXT();
op_not_i:
    SET_BOOL(!IA);
    NEXT();

op_store:
    IB = IA;
    NEXT();
    // A store of a call's result reached otherwise than by the return.
op_store_ret:
    IB = gi[OFS_RETURN];
    NEXT();
op_store_ret_v : {
    const int32_t r0 = gi[OFS_RETURN], r1 = gi[OFS_RETURN + 1], r2 = gi[OFS_RETURN + 2];
    int32_t *r = &IB;
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    NEXT();
}
op_store_v : {
    const int32_t *x = &IA;
    const int32_t r0 = x[0], r1 = x[1], r2 = x[2];
    int32_t *r = &IB;
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    NEXT();
}
op_storep : {
    int32_t *p = PR_PointerOf(ents, IB, 1);
    if (!p) {
        PR_SYNC();
        PR_RunError("bad pointer %i", IB);
    }
    *p = IA;
    NEXT();
}
op_storep_v : {
    int32_t *p = PR_PointerOf(ents, IB, 3);
    if (!p) {
        PR_SYNC();
        PR_RunError("bad pointer %i", IB);
    }
    const int32_t *x = &IA;
    const int32_t r0 = x[0], r1 = x[1], r2 = x[2];
    p[0] = r0;
    p[1] = r1;
    p[2] = r2;
    NEXT();
}

op_address : {
    int32_t *p = PR_FieldOf(ents, IA, IB, 1);
    if (!p) {
        PR_SYNC();
        PR_BadField(ents, IA, IB);
    }
    if (IA == 0 && sv.state == ss_active) {
        PR_SYNC();
        PR_RunError("assignment to world entity");
    }
    IC = static_cast<int32_t>(reinterpret_cast<uint8_t *>(p) - ents.base);
    NEXT();
}
op_load : {
    const int32_t *p = PR_FieldOf(ents, IA, IB, 1);
    if (!p) {
        PR_SYNC();
        PR_BadField(ents, IA, IB);
    }
    IC = *p;
    NEXT();
}
op_load_v : {
    const int32_t *p = PR_FieldOf(ents, IA, IB, 3);
    if (!p) {
        PR_SYNC();
        PR_BadField(ents, IA, IB);
    }
    const int32_t r0 = p[0], r1 = p[1], r2 = p[2];
    int32_t *r = &IC;
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    NEXT();
}

op_state : {
    uint8_t *self = PR_Entity(ents, pr_global_struct->self);
    if (!self) {
        PR_SYNC();
        PR_RunError("bad entity %i", pr_global_struct->self);
    }
    entvars_t &v = reinterpret_cast<edict_t *>(self)->v;
    v.nextthink = pr_global_struct->time + 0.1f;
    if (FA != v.frame)
        v.frame = FA;
    v.think = IB;
    NEXT();
}

    // Jumps test the raw word, so a float -0.0 counts as true.
op_if:
    if (IA)
        GO(st + st->b);
    GO(st + 1);
op_ifnot:
    if (!IA)
        GO(st + st->b);
    GO(st + 1);
op_goto:
    GO(st + st->a);

    // A comparison and the branch on its result.
#define FUSED(name, test, branch_if)                                                               \
    name : {                                                                                       \
        const bool r = test;                                                                       \
        SET_BOOL(r);                                                                               \
        st++;                                                                                      \
        if (r == (branch_if))                                                                      \
            GO(st + st->b);                                                                        \
        GO(st + 1);                                                                                \
    }
    FUSED(fu_eq_if, FA == FB, true)
    FUSED(fu_eq_ifnot, FA == FB, false)
    FUSED(fu_ne_if, FA != FB, true)
    FUSED(fu_ne_ifnot, FA != FB, false)
    FUSED(fu_le_if, FA <= FB, true)
    FUSED(fu_le_ifnot, FA <= FB, false)
    FUSED(fu_ge_if, FA >= FB, true)
    FUSED(fu_ge_ifnot, FA >= FB, false)
    FUSED(fu_lt_if, FA < FB, true)
    FUSED(fu_lt_ifnot, FA < FB, false)
    FUSED(fu_gt_if, FA > FB, true)
    FUSED(fu_gt_ifnot, FA > FB, false)
#undef FUSED

    // Two float operations, the first's result kept in a register for the
    // second (it is stored all the same).
#define PR_ARITH_HANDLERS(n1, s1, n2, s2)                                                          \
    ar_##n1##_##n2##_a : {                                                                         \
        const float r = FA s1 FB;                                                                  \
        FC = r;                                                                                    \
        st++;                                                                                      \
        FC = r s2 FB;                                                                              \
        NEXT();                                                                                    \
    }                                                                                              \
    ar_##n1##_##n2##_b : {                                                                         \
        const float r = FA s1 FB;                                                                  \
        FC = r;                                                                                    \
        st++;                                                                                      \
        FC = FA s2 r;                                                                              \
        NEXT();                                                                                    \
    }
    PR_ARITH_PAIRS(PR_ARITH_HANDLERS)
#undef PR_ARITH_HANDLERS

    // A call: one test of room on both stacks also turns away builtins and
    // the null function, which claim more locals than there are. Then the
    // frame, the callee's block saved and its parameters filled from the
    // call slots.
#define PR_CALL()                                                                                  \
    const uint32_t fn = static_cast<uint32_t>(IA);                                                 \
    if (__builtin_expect(fn >= numfunctions, 0)) {                                                 \
        PR_SYNC();                                                                                 \
        PR_RunError("bad function %i", IA);                                                        \
    }                                                                                              \
    const prcall_t &call = calls[fn];                                                              \
    const int locals = call.locals;                                                                \
    if (__builtin_expect(PR_Beyond(lsp, lsp_end, locals) || sp >= sp_last, 0))                     \
        goto call_slow;                                                                            \
    PR_FLUSH();                                                                                    \
    sp->next = st + 1;                                                                             \
    sp->f = xf;                                                                                    \
    sp->saved = lsp;                                                                               \
    sp++;                                                                                          \
    int32_t *const block = call.block;                                                             \
    PR_CopyWords(lsp, block, locals);                                                              \
    lsp += locals;                                                                                 \
    if (const int n = call.parmwords) {                                                            \
        const uint8_t *const src = call.src;                                                       \
        block[0] = gi[OFS_PARM0 + src[0]];                                                         \
        for (int i = 1; i < n; i++)                                                                \
            block[i] = gi[OFS_PARM0 + src[i]];                                                     \
    }                                                                                              \
    xf = call.func
op_call : {
    PR_CALL();
    GO(call.entry);
}
op_call_alone : {
    PR_CALL();
    st = call.entry + n1;
    goto step;
}
#undef PR_CALL
call_slow : {
    const int32_t fn = IA;
    const prcall_t &call = calls[fn];
    PR_SYNC();
    if (call.entry) {
        // No room: the errors, in the order the shared records give them.
        const int s = PR_EnterFunction(call.func, pr_xstatement);
        PR_LOAD();
        GO(st < ones ? code + s : ones + s);
    }
    if (!fn)
        PR_RunError("NULL function");
    // A builtin runs at once, in the calling function's frame.
    if (call.builtin >= static_cast<uint32_t>(pr_numbuiltins))
        PR_RunError("Bad builtin call number");
    pr_argc = st->b;
    pr_builtins[call.builtin]();
    // The builtin may have run program code, switched tracing or changed
    // the entity records.
    PR_LOAD();
    PR_SetEntities(ents);
    st = code + PR_INDEX() + 1;
    if (pr_trace) {
        for (prstack_t *frame = pr.stack + exitdepth + 1; frame < sp; frame++)
            if (frame->next < ones)
                frame->next += n1;
        st += n1;
    }
    GO(st);
}

    // A return: the three words of the value, then the caller's block
    // back, then on after the call.
op_done : {
    const int32_t *x = &IA;
    ret0 = x[0];
    ret1 = x[1];
    ret2 = x[2];
    goto leave;
}
#define PR_ARITH_RETURN(name, op)                                                                  \
    name : {                                                                                       \
        const float r = FA op FB;                                                                  \
        FC = r;                                                                                    \
        st++;                                                                                      \
        ret0 = std::bit_cast<int32_t>(r);                                                          \
        ret1 = gi[st->a + 1];                                                                      \
        ret2 = gi[st->a + 2];                                                                      \
        goto leave;                                                                                \
    }
    PR_ARITH_RETURN(ret_add, +)
    PR_ARITH_RETURN(ret_sub, -)
    PR_ARITH_RETURN(ret_mul, *)
    PR_ARITH_RETURN(ret_div, /)
#undef PR_ARITH_RETURN

leave : {
    gi[OFS_RETURN] = ret0;
    gi[OFS_RETURN + 1] = ret1;
    gi[OFS_RETURN + 2] = ret2;
    PR_FLUSH();
    // Back to the engine's caller, and the stack's error, off the fast path.
    if (__builtin_expect(sp <= sp_stop, 0))
        goto leave_slow;
}
leave_on:
    // The frame says where the block was saved, so the locals stack cannot
    // run out below.
    sp--;
    lsp = sp->saved;
    PR_CopyWords(gi + xf->parm_start, lsp, xf->locals);
    xf = sp->f;
    // The caller usually stores the value first: from the value in hand.
    st = sp->next;
    budget -= st->rest;
    if (__builtin_expect(budget <= 0, 0))
        goto budget_low;
    if (st->h == &&op_store_ret) {
        IB = ret0;
        NEXT();
    }
    if (st->h == &&op_store_ret_v) {
        int32_t *r = &IB;
        r[0] = ret0;
        r[1] = ret1;
        r[2] = ret2;
        NEXT();
    }
    goto * st->h;
leave_slow:
    if (sp == sp_base) {
        PR_SYNC();
        Sys_Error("prog stack underflow");
    }
    if (sp != sp_stop)
        goto leave_on;
    sp--;
    lsp = sp->saved;
    PR_CopyWords(gi + xf->parm_start, lsp, xf->locals);
    xf = sp->f;
    PR_STORE();
    // Where the engine's caller, if a builtin, stands.
    pr_xstatement = static_cast<int>(sp->next - code) - 1;
    return;

op_bad:
    PR_SYNC();
    PR_RunError("Bad opcode %i", pr_statements[PR_INDEX()].op);

op_end:
    // Past the last statement: the loader's checks keep jumps and starts
    // inside, but the last function may run off its end. The error shows the
    // last statement.
    PR_SYNC();
    pr_xstatement = PR_INDEX() - 1;
    PR_RunError("statement %i out of range", PR_INDEX());

runaway:
    PR_SYNC();
    // The statement that ran the budget out is not run, so not counted.
    xf->profile--;
    PR_RunError("runaway loop error");

#undef PR_STORE
#undef PR_LOAD
#undef PR_FLUSH
#undef PR_SYNC
#undef PR_INDEX
#undef GO
#undef NEXT
#undef SET_BOOL
#undef FA
#undef FB
#undef FC
#undef IA
#undef IB
#undef IC
}
