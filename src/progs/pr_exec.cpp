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
// statement of a long block's later part (PR_DecodeProgram), and runs of
// statements done as one step (PR_FusedCode, PR_TailCode) or stores the
// loop can do from a value it has in hand.
enum prcode_op_t : uint16_t {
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
// A float operation, then a comparison of its result and the branch on
// that: the step and test at the end of a loop's turn. By operation, then
// as the compared pairs.
constexpr int PC_TAIL = PC_STORE_RET_V + 1;
// Codes that can carry a loop's value in a register from one turn to the
// next (PR_DecodeCarries): the float operations alone, the pairs, and the
// tails, each in three forms: reading the carried value, leaving it, or
// both.
constexpr int PC_CARRY = PC_TAIL + PC_ARITHS * PC_COMPARES * 2;
constexpr int PC_CARRIERS = PC_ARITHS + PC_ARITHS * PC_ARITHS * 2 + PC_ARITHS * PC_COMPARES * 2;
constexpr int PC_COUNT = PC_CARRY + PC_CARRIERS * 3;
// clang-format off
#define PR_COMPARE_LIST(P, n, s)                                                                   \
    P(n, s, eq, ==) P(n, s, ne, !=) P(n, s, le, <=) P(n, s, ge, >=) P(n, s, lt, <) P(n, s, gt, >)
#define PR_TAILS(P)                                                                                \
    PR_COMPARE_LIST(P, add, +) PR_COMPARE_LIST(P, sub, -) PR_COMPARE_LIST(P, mul, *)               \
    PR_COMPARE_LIST(P, div, /)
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
// included.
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
    // How the loop saves and fills the block on entry and restores it on
    // leaving (PR_EnterKind, PR_LeaveKind).
    uint8_t enter, leave;
    uint8_t src[MAX_PARMS * 3];
};

// Blocks of up to PR_SHORT_BLOCK words are saved and restored by code for
// their size; parameters by code for none, one word from OFS_PARM0, or any.
constexpr int PR_SHORT_BLOCK = 4;
constexpr int PR_ENTER_KINDS = (PR_SHORT_BLOCK + 2) * 3;
constexpr int PR_LEAVE_KINDS = PR_SHORT_BLOCK + 2;
static uint8_t PR_LeaveKind(int locals) {
    return static_cast<uint8_t>(std::min(locals, PR_SHORT_BLOCK + 1));
}
static uint8_t PR_EnterKind(const prcall_t &c) {
    const int parms = !c.parmwords ? 0 : c.parmwords == 1 && c.src[0] == 0 ? 1 : 2;
    return static_cast<uint8_t>(3 * PR_LeaveKind(c.locals) + parms);
}
static_assert(sizeof(prcall_t) <= 64);

// A call in progress: where the caller goes on, the caller, the callee,
// and where on the locals stack the callee's block is saved. The lowest bit
// of next is set when the caller goes on statement by statement.
struct prstack_t {
    uintptr_t next;
    progs_function_t *f;
    int32_t *saved;
    const prcall_t *callee;
};

static struct {
    prstack_t stack[MAX_STACK_DEPTH + 1]; // + the slot a stack trace fills
    int depth;
    int localstack[LOCALSTACK_SIZE];
    int localstack_used;
    // num_statements + 1 decoded statements, the last the stop after the
    // last statement. Until the first run after a load (threaded false)
    // fills in the addresses of the code, h holds each statement's code as
    // a number; plain holds each statement's code as run alone.
    prcode_t *code;
    uint8_t *plain;
    bool threaded;
    prcall_t *calls; // one per function
    uint32_t numfunctions;
} pr;

static uint16_t PR_Op(int i) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pr.code[i].h));
}
static void PR_SetOp(int i, int code) {
    pr.code[i].h = reinterpret_cast<const void *>(static_cast<uintptr_t>(code));
}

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

static constexpr uint16_t pr_compares[PC_COMPARES] = {OP_EQ_F, OP_NE_F, OP_LE, OP_GE, OP_LT, OP_GT};
static constexpr uint16_t pr_ariths[PC_ARITHS] = {OP_ADD_F, OP_SUB_F, OP_MUL_F, OP_DIV};

// The fused code of two statements run as one, or 0: a comparison and the
// branch on its result, or two float operations where the second uses the
// first's result.
static uint16_t PR_FusedCode(const statement_t &s, const statement_t &t) {
    int c = PR_IndexOf(pr_compares, s.op);
    if (c >= 0 && (t.op == OP_IF || t.op == OP_IFNOT) && t.a == s.c)
        return static_cast<uint16_t>(PC_FUSED + 2 * c + (t.op == OP_IFNOT));
    int first = PR_IndexOf(pr_ariths, s.op), second = PR_IndexOf(pr_ariths, t.op);
    if (first >= 0 && second >= 0 && (t.a == s.c || t.b == s.c))
        return static_cast<uint16_t>(PC_ARITH + 2 * (PC_ARITHS * first + second) + (t.a != s.c));
    if (first >= 0 && (t.op == OP_RETURN || t.op == OP_DONE) && t.a == s.c)
        return static_cast<uint16_t>(PC_ARITH_RET + first);
    return 0;
}

// The code of a float operation s whose result the comparison t (as its
// a) and the branch u test, or 0.
static uint16_t PR_TailCode(const statement_t &s, const statement_t &t, const statement_t &u) {
    const int op = PR_IndexOf(pr_ariths, s.op), c = PR_IndexOf(pr_compares, t.op);
    if (op < 0 || c < 0 || t.a != s.c || (u.op != OP_IF && u.op != OP_IFNOT) || u.a != t.c)
        return 0;
    return static_cast<uint16_t>(PC_TAIL + PC_COMPARES * 2 * op + 2 * c + (u.op == OP_IFNOT));
}

// The carrier (in PC_CARRY order) a code is, or -1; and the code a carrier is.
static int PR_Carrier(int code) {
    if (code >= OP_ADD_F && code < NUM_OPCODES && PR_IndexOf(pr_ariths, code) >= 0)
        return PR_IndexOf(pr_ariths, code);
    if (code >= PC_ARITH && code < PC_ARITH_RET)
        return PC_ARITHS + code - PC_ARITH;
    if (code >= PC_TAIL && code < PC_CARRY)
        return PC_ARITHS + PC_ARITH_RET - PC_ARITH + code - PC_TAIL;
    return -1;
}
static int PR_CarrierCode(int carrier) {
    if (carrier < PC_ARITHS)
        return pr_ariths[carrier];
    carrier -= PC_ARITHS;
    if (carrier < PC_ARITH_RET - PC_ARITH)
        return PC_ARITH + carrier;
    return PC_TAIL + carrier - (PC_ARITH_RET - PC_ARITH);
}

// A code without its carrying.
static int PR_BaseCode(int code) {
    return code >= PC_CARRY ? PR_CarrierCode((code - PC_CARRY) / 3) : code;
}

// How many statements the code of a decoded statement runs, and which of
// them gives the value a carrying form leaves.
static int PR_CodeLength(int code) {
    const int base = PR_BaseCode(code);
    if (base >= PC_TAIL)
        return 3;
    return base >= PC_FUSED && base < PC_STORE_RET ? 2 : 1;
}
static int PR_CarriedStatement(int code) {
    const int base = PR_BaseCode(code);
    return base >= PC_ARITH && base < PC_ARITH_RET ? 1 : 0;
}

// Adds reading (1) or leaving (2) the carried value to a code, or takes
// reading it away (-1).
static uint16_t PR_WithCarry(int code, int how) {
    const int base = PR_BaseCode(code);
    int flags = base != code ? (code - PC_CARRY) % 3 + 1 : 0; // 1 in, 2 out, 3 both
    flags = how < 0 ? flags & ~1 : flags | how;
    if (!flags)
        return static_cast<uint16_t>(base);
    return static_cast<uint16_t>(PC_CARRY + 3 * PR_Carrier(base) + flags - 1);
}

// Whether statement s writes global g.
static bool PR_Writes(const statement_t &s, int g) {
    if (s.op >= NUM_OPCODES)
        return false;
    const progs_opinfo_t &info = pr_opinfo[s.op];
    const int16_t values[3] = {s.a, s.b, s.c};
    for (int k = 0; k < 3; k++)
        if (info.role[k] == OPND_WRITE && g >= values[k] &&
            g < values[k] + PR_OperandWords(info, k))
            return true;
    return false;
}

// Whether statement e ends a loop that can carry a value: one part of one
// block from its first statement t to the jump back at e, whose first code
// reads a global g as its first operand that a code of the turn writes
// last, as the value that code has in hand (writer).
static bool PR_CarryLoop(int e, int &t, int &g, int &writer) {
    const statement_t &back = pr_statements[e];
    if (back.op == OP_IF || back.op == OP_IFNOT)
        t = e + back.b;
    else if (back.op == OP_GOTO)
        t = e + back.a;
    else
        return false;
    if (t > e || pr.code[t].rest != e - t + 1 || PR_Carrier(PR_BaseCode(PR_Op(t))) < 0)
        return false;
    g = pr_statements[t].a;
    writer = -1;
    bool in_hand = false;
    int p = t;
    while (p <= e) {
        const int code = PR_Op(p), len = PR_CodeLength(code);
        for (int q = p; q < p + len; q++) {
            if (!PR_Writes(pr_statements[q], g))
                continue;
            writer = p;
            in_hand = PR_Carrier(PR_BaseCode(code)) >= 0 && q == p + PR_CarriedStatement(code) &&
                      pr_statements[q].c == g;
        }
        p += len;
    }
    return p == e + 1 && writer >= 0 && in_hand;
}

// In such a loop the writer leaves its value in a register and the first
// code takes it from there on the next turn, so the turns do not wait for
// the global to be stored and read back. The register is good only straight
// after the writer's turn, which the loop tells by the budget: every block
// entry takes at least one step from it, and the writer notes it with the
// value. The one other code that can run straight after a turn is the one
// after the loop, which must then not read another global as carried.
static void PR_DecodeCarries() {
    const int n = progs->num_statements;
    int t, g, writer;
    for (int e = 0; e < n; e++) {
        if (!PR_CarryLoop(e, t, g, writer))
            continue;
        PR_SetOp(t, PR_WithCarry(PR_Op(t), 1));
        PR_SetOp(writer, PR_WithCarry(PR_Op(writer), 2));
    }
    for (int e = 0; e + 1 < n; e++) {
        if (!PR_CarryLoop(e, t, g, writer))
            continue;
        const int after = PR_Op(e + 1);
        if (after >= PC_CARRY && (after - PC_CARRY) % 3 != 1 && pr_statements[e + 1].a != g)
            PR_SetOp(e + 1, PR_WithCarry(after, -1));
    }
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
    pr.code = static_cast<prcode_t *>(PR_DecodeAlloc(int64_t{n} + 1, sizeof(prcode_t)));
    pr.plain = static_cast<uint8_t *>(PR_DecodeAlloc(int64_t{n} + 1, 1));
    pr.threaded = false;
    for (int i = 0; i < n; i++) {
        const statement_t &s = pr_statements[i];
        const uint8_t plain = s.op < NUM_OPCODES ? static_cast<uint8_t>(s.op) : uint8_t{PC_BAD};
        const bool call = s.op >= OP_CALL0 && s.op <= OP_CALL8;
        pr.code[i] = {nullptr, s.a, call ? static_cast<int16_t>(s.op - OP_CALL0) : s.b, s.c, 1};
        PR_SetOp(i, plain);
        pr.plain[i] = plain;
    }
    pr.code[n] = {nullptr, 0, 0, 0, 1};
    PR_SetOp(n, PC_END);
    pr.plain[n] = PC_END;

    // What each statement pays on entering its block, from the end back; a
    // block too long to count starts a new part that pays for itself.
    for (int i = n - 1; i >= 0; i--) {
        if (PR_EndsBlock(pr_statements[i].op) || i == n - 1) {
            pr.code[i].rest = 1;
        } else if (pr.code[i + 1].rest == PR_MAX_PART) {
            PR_SetOp(i + 1, PC_PAY);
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
        if (PR_Op(i) != PC_PAY && st.a == OFS_RETURN && st.op >= OP_STORE_F &&
            st.op <= OP_STORE_FNC)
            PR_SetOp(i, st.op == OP_STORE_V ? PC_STORE_RET_V : PC_STORE_RET);
    }
    for (int i = 0; i + 1 < n; i++)
        if (PR_Op(i) != PC_PAY && PR_Op(i + 1) != PC_PAY)
            if (uint16_t fused = PR_FusedCode(pr_statements[i], pr_statements[i + 1]))
                PR_SetOp(i, fused);
    for (int i = 0; i + 2 < n; i++)
        if (PR_Op(i) == pr_statements[i].op && PR_Op(i + 1) >= PC_FUSED && PR_Op(i + 1) < PC_ARITH)
            if (uint16_t tail =
                    PR_TailCode(pr_statements[i], pr_statements[i + 1], pr_statements[i + 2]))
                PR_SetOp(i, tail);
    PR_DecodeCarries();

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
        c.enter = PR_EnterKind(c);
        c.leave = PR_LeaveKind(c.locals);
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
    pr.stack[pr.depth].next = reinterpret_cast<uintptr_t>(pr.code + s + 1);
    pr.stack[pr.depth].f = pr_xfunction;
    pr.stack[pr.depth].saved = &pr.localstack[pr.localstack_used];
    pr.stack[pr.depth].callee = &pr.calls[f - pr_functions];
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
// apart from base, records in all; a value is a record's byte offset. A
// value names a record exactly when rotating its product with inverse (of
// the size's odd part) right by shift (the size's power of two) gives a
// number below records, which is then the record's index; other values
// give numbers of at least 2^31 / size. A pointer's record comes from a
// multiplication by magic (2^64 / size, rounded up), exact for every 32-bit
// value.
struct prents_t {
    uint8_t *base;
    uint32_t inverse;
    int shift;
    uint32_t records;
    uint32_t limit; // records * size
    uint32_t size;
    uint64_t magic;
    uint32_t fields; // entityfields
};

// The entity records as the running loop sees them (set again after every
// builtin, which may change them).
static prents_t pr_ents;

static void PR_SetEntities(prents_t &e) {
    e.base = reinterpret_cast<uint8_t *>(sv.edicts);
    e.size = static_cast<uint32_t>(pr_edict_size);
    // Entity values are non-negative ints, so no record lies beyond 2^31.
    const uint64_t records = sv.edicts && sv.max_edicts > 0 && e.size
                                 ? std::min<uint64_t>(static_cast<uint64_t>(sv.max_edicts),
                                                      (uint64_t{INT32_MAX} + 1) / e.size)
                                 : 0;
    e.records = static_cast<uint32_t>(records);
    e.limit = static_cast<uint32_t>(records * e.size);
    e.magic = e.size ? ~uint64_t{0} / e.size + 1 : 0;
    e.shift = e.size ? std::countr_zero(e.size) : 0;
    // Newton's iteration doubles the correct low bits of an odd number's
    // inverse each time; the number itself is right to three.
    const uint32_t odd = e.size >> e.shift;
    uint32_t inverse = odd;
    for (int i = 0; i < 4; i++)
        inverse *= 2 - odd * inverse;
    e.inverse = inverse;
    e.fields = static_cast<uint32_t>(progs->entityfields);
}

// The index of the record an entity value names, or records or more.
static inline uint32_t PR_RecordIndex(const prents_t &e, int32_t value) {
    return std::rotr(static_cast<uint32_t>(value) * e.inverse, e.shift);
}

// The record an entity value names, or null.
static inline uint8_t *PR_Entity(const prents_t &e, int32_t value) {
    if (PR_RecordIndex(e, value) >= e.records)
        return nullptr;
    return e.base + static_cast<uint32_t>(value);
}

// The field words of a checked entity value, from word ofs.
static inline int32_t *PR_Fields(const prents_t &e, int32_t entity, uint32_t ofs) {
    return reinterpret_cast<int32_t *>(e.base + static_cast<uint32_t>(entity) +
                                       offsetof(edict_t, v)) +
           ofs;
}

static inline uint32_t PR_RecordOf(const prents_t &e, uint32_t v) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(v) * e.magic) >> 64);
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

// Stop the program over a bad load or address operand, or a bad pointer,
// of the statement st. They read the operands again, so the loop need not
// keep them for the error.
[[noreturn]] __attribute__((noinline, cold)) static void
PR_BadField(const prents_t &e, const int32_t *g, const prcode_t *st) {
    if (!PR_Entity(e, g[st->a]))
        PR_RunError("bad entity %i", g[st->a]);
    PR_RunError("bad field offset %i", g[st->b]);
}
[[noreturn]] __attribute__((noinline, cold)) static void PR_BadPointer(const int32_t *g,
                                                                       const prcode_t *st) {
    PR_RunError("bad pointer %i", g[st->b]);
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

// Whether n words from p reach past end: compared as addresses, since the
// words need not exist.
static inline bool PR_Beyond(const int32_t *p, const int32_t *end, int n) {
    return reinterpret_cast<uintptr_t>(p) + 4 * static_cast<uintptr_t>(n) >
           reinterpret_cast<uintptr_t>(end);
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
    static const void *const fast[] = {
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
#define PR_TAIL_LABELS(n, s, c, cs) &&ta_##n##_##c##_if, &&ta_##n##_##c##_ifnot,
        PR_TAILS(PR_TAIL_LABELS)
#undef PR_TAIL_LABELS
        &&ca_add_in, &&ca_add_out, &&ca_add_both, &&ca_sub_in, &&ca_sub_out, &&ca_sub_both,
        &&ca_mul_in, &&ca_mul_out, &&ca_mul_both, &&ca_div_in, &&ca_div_out, &&ca_div_both,
#define PR_CARRY_LABELS(n1, s1, n2, s2)                                                            \
    &&ca_##n1##_##n2##_a_in, &&ca_##n1##_##n2##_a_out, &&ca_##n1##_##n2##_a_both,                  \
    &&ca_##n1##_##n2##_b_in, &&ca_##n1##_##n2##_b_out, &&ca_##n1##_##n2##_b_both,
        PR_ARITH_PAIRS(PR_CARRY_LABELS)
#undef PR_CARRY_LABELS
#define PR_CARRY_LABELS(n, s, c, cs)                                                               \
    &&ct_##n##_##c##_if_in, &&ct_##n##_##c##_if_out, &&ct_##n##_##c##_if_both,                     \
    &&ct_##n##_##c##_ifnot_in, &&ct_##n##_##c##_ifnot_out, &&ct_##n##_##c##_ifnot_both,
        PR_TAILS(PR_CARRY_LABELS)
#undef PR_CARRY_LABELS
    };
    // clang-format on
    static_assert(std::size(fast) == PC_COUNT);
    // Statements run one by one take the same code, except for those that
    // go on elsewhere than at the next statement.
    static const void *alone_code[PC_BAD + 1];
    if (!alone_code[0]) {
        std::copy(std::begin(fast), std::begin(fast) + PC_BAD + 1, alone_code);
        for (int op = OP_CALL0; op <= OP_CALL8; op++)
            alone_code[op] = &&op_call_alone;
        alone_code[OP_DONE] = alone_code[OP_RETURN] = &&op_done_alone;
        alone_code[OP_IF] = &&op_if_alone;
        alone_code[OP_IFNOT] = &&op_ifnot_alone;
        alone_code[OP_GOTO] = &&op_goto_alone;
    }

    const int numstatements = progs->num_statements;
    if (!pr.threaded) {
        // The first run after a load: the addresses of the code that runs
        // each statement.
        for (int i = 0; i <= numstatements; i++)
            pr.code[i].h = fast[PR_Op(i)];
        pr.threaded = true;
    }

    progs_function_t *f = &pr_functions[fnum];
    pr_trace = false;
    const int exitdepth = pr.depth;
    // What stays the same through the run is read from the shared records
    // where it is used, rather than held in the loop.
    pr.numfunctions = static_cast<uint32_t>(progs->num_functions);
    int32_t *const gi = reinterpret_cast<int32_t *>(pr_globals);
    float *const gf = pr_globals;
    prents_t &ents = pr_ents;
    PR_SetEntities(ents);

    // The budget of this call. A block (the statements up to a jump, call or
    // return) takes its whole count when it is entered, so the statements
    // inside it pay nothing; when the budget cannot cover the block, or while
    // tracing, the loop runs the statements one by one instead, each paying
    // its own step, so the budget runs out on exactly the right one: the
    // statement at is copied to alone, whose second record goes on with the
    // next. A call made so runs its callee so, and its frame says that the
    // caller goes on so; a return to a frame that does not say so pays for
    // its block and so finds out whether the budget still covers it. Tracing,
    // which only a builtin turns on or off, marks or clears every frame of
    // this call (while no frame is marked, marked is false).
    // The statements of the running function since mark go to its profile
    // whenever the function changes or control leaves the loop.
    int budget = RUNAWAY_STEPS;
    int mark = budget;
    prcode_t alone[2] = {};
    alone[1].h = &&step_on;
    int at = 0;
    bool marked = false;
    int32_t ret0 = 0;                 // the first word of the value a function returns, in hand
    const prcall_t *callee = nullptr; // the function being entered or left
    // clang-format off
    // ORDER PR_EnterKind, PR_LeaveKind
    static const void *const enter_code[] = {
        &&en_0_0, &&en_0_1, &&en_0_2, &&en_1_0, &&en_1_1, &&en_1_2, &&en_2_0, &&en_2_1, &&en_2_2,
        &&en_3_0, &&en_3_1, &&en_3_2, &&en_4_0, &&en_4_1, &&en_4_2, &&en_5_0, &&en_5_1, &&en_5_2,
    };
    static const void *const leave_code[] = {&&rs_0, &&rs_1, &&rs_2, &&rs_3, &&rs_4, &&rs_5};
    // clang-format on
    static_assert(std::size(enter_code) == PR_ENTER_KINDS);
    static_assert(std::size(leave_code) == PR_LEAVE_KINDS);
    // A loop's value carried from one turn to the next (PR_DecodeCarries),
    // and the budget it was left with.
    float carry = 0;
    int carry_at = -1;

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
    // The index of the statement being run.
#define PR_INDEX() static_cast<int>(st == alone ? at : st - pr.code)
    // Before an error or a builtin: the statements of the block after this
    // one were counted in advance and give their steps back.
#define PR_SYNC()                                                                                  \
    do {                                                                                           \
        if (st != alone)                                                                           \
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
    GO(pr.code + first);

budget_low:
    // The block's steps back; from here on statement by statement.
    budget += st->rest;
    at = static_cast<int>(st - pr.code);
    goto step;
step_on:
    at++;
step:
    if (__builtin_expect(at == numstatements, 0)) {
        // The stop after the last statement is not a statement.
        st = pr.code + at;
        goto op_end;
    }
    alone[0] = pr.code[at];
    alone[0].h = alone_code[pr.plain[at]];
    st = alone;
    if (--budget == 0)
        goto runaway;
    if (pr_trace) {
        PR_SYNC();
        PR_PrintStatement(&pr_statements[at]);
    }
    goto *alone[0].h;
op_if_alone:
    at += IA ? st->b : 1;
    goto step;
op_ifnot_alone:
    at += IA ? 1 : st->b;
    goto step;
op_goto_alone:
    at += st->a;
    goto step;
op_pay:
    // The first statement of a long block's next part pays for the part.
    budget -= st->rest;
    if (__builtin_expect(budget <= 0, 0))
        goto budget_low;
    goto *fast[pr.plain[st - pr.code]];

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
    if (__builtin_expect(!p, 0))
        goto bad_pointer;
    *p = IA;
    NEXT();
}
op_storep_v : {
    int32_t *p = PR_PointerOf(ents, IB, 3);
    if (__builtin_expect(!p, 0))
        goto bad_pointer;
    const int32_t *x = &IA;
    const int32_t r0 = x[0], r1 = x[1], r2 = x[2];
    p[0] = r0;
    p[1] = r1;
    p[2] = r2;
    NEXT();
}

    // Entity a's field b, as a pointer or read.
op_address : {
    const int32_t e = IA;
    const uint32_t ofs = static_cast<uint32_t>(IB);
    const uint32_t rec = PR_RecordIndex(ents, e);
    if (__builtin_expect(rec >= ents.records || ofs >= ents.fields, 0))
        goto bad_field;
    if (__builtin_expect(rec == 0, 0) && sv.state == ss_active) {
        PR_SYNC();
        PR_RunError("assignment to world entity");
    }
    IC = static_cast<int32_t>(static_cast<uint32_t>(e) + offsetof(edict_t, v) + 4 * ofs);
    NEXT();
}
op_load : {
    const int32_t e = IA;
    const uint32_t ofs = static_cast<uint32_t>(IB);
    if (__builtin_expect(PR_RecordIndex(ents, e) >= ents.records || ofs >= ents.fields, 0))
        goto bad_field;
    IC = *PR_Fields(ents, e, ofs);
    NEXT();
}
op_load_v : {
    const int32_t e = IA;
    const uint32_t ofs = static_cast<uint32_t>(IB);
    if (__builtin_expect(PR_RecordIndex(ents, e) >= ents.records || ofs > ents.fields - 3, 0))
        goto bad_field;
    const int32_t *p = PR_Fields(ents, e, ofs);
    const int32_t r0 = p[0], r1 = p[1], r2 = p[2];
    int32_t *r = &IC;
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    NEXT();
}
bad_field:
    PR_SYNC();
    PR_BadField(ents, gi, st);
bad_pointer:
    PR_SYNC();
    PR_BadPointer(gi, st);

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
    // second (it is stored all the same); the second takes it as a or b.
    // The carrying forms (PR_DecodeCarries) take their first operand from
    // the last turn's value in hand when it is good (the turn's jump back
    // took rest steps since it was left) and leave the value they have in
    // hand, noting the budget.
#define PR_CARRY_IN(in) (in && carry_at == budget + st->rest ? carry : FA)
#define PR_CARRY_OUT(out, r)                                                                       \
    do {                                                                                           \
        if (out) {                                                                                 \
            carry = r;                                                                             \
            carry_at = budget;                                                                     \
        }                                                                                          \
    } while (0)
#define PR_ONE(name, s, in, out)                                                                   \
    name : {                                                                                       \
        const float r = PR_CARRY_IN(in) s FB;                                                      \
        FC = r;                                                                                    \
        PR_CARRY_OUT(out, r);                                                                      \
        NEXT();                                                                                    \
    }
#define PR_ONES(n, s)                                                                              \
    PR_ONE(ca_##n##_in, s, true, false)                                                            \
    PR_ONE(ca_##n##_out, s, false, true)                                                           \
    PR_ONE(ca_##n##_both, s, true, true)
    PR_ONES(add, +)
    PR_ONES(sub, -)
    PR_ONES(mul, *)
    PR_ONES(div, /)
#undef PR_ONES
#undef PR_ONE
#define PR_PAIR(name, s1, s2, by_b, in, out)                                                       \
    name : {                                                                                       \
        const float r = PR_CARRY_IN(in) s1 FB;                                                     \
        FC = r;                                                                                    \
        st++;                                                                                      \
        const float r2 = by_b ? FA s2 r : r s2 FB;                                                 \
        FC = r2;                                                                                   \
        PR_CARRY_OUT(out, r2);                                                                     \
        NEXT();                                                                                    \
    }
#define PR_PAIRS(n1, s1, n2, s2)                                                                   \
    PR_PAIR(ar_##n1##_##n2##_a, s1, s2, false, false, false)                                       \
    PR_PAIR(ar_##n1##_##n2##_b, s1, s2, true, false, false)                                        \
    PR_PAIR(ca_##n1##_##n2##_a_in, s1, s2, false, true, false)                                     \
    PR_PAIR(ca_##n1##_##n2##_a_out, s1, s2, false, false, true)                                    \
    PR_PAIR(ca_##n1##_##n2##_a_both, s1, s2, false, true, true)                                    \
    PR_PAIR(ca_##n1##_##n2##_b_in, s1, s2, true, true, false)                                      \
    PR_PAIR(ca_##n1##_##n2##_b_out, s1, s2, true, false, true)                                     \
    PR_PAIR(ca_##n1##_##n2##_b_both, s1, s2, true, true, true)
    PR_ARITH_PAIRS(PR_PAIRS)
#undef PR_PAIRS
#undef PR_PAIR
    // A loop's step and test: the float operation, the comparison of its
    // result, and the branch.
#define PR_TAIL(name, s, cs, branch_if, in, out)                                                   \
    name : {                                                                                       \
        const float r = PR_CARRY_IN(in) s FB;                                                      \
        FC = r;                                                                                    \
        PR_CARRY_OUT(out, r);                                                                      \
        st++;                                                                                      \
        const bool test = r cs FB;                                                                 \
        SET_BOOL(test);                                                                            \
        st++;                                                                                      \
        if (test == (branch_if))                                                                   \
            GO(st + st->b);                                                                        \
        GO(st + 1);                                                                                \
    }
#define PR_TAILS_OF(n, s, c, cs)                                                                   \
    PR_TAIL(ta_##n##_##c##_if, s, cs, true, false, false)                                          \
    PR_TAIL(ta_##n##_##c##_ifnot, s, cs, false, false, false)                                      \
    PR_TAIL(ct_##n##_##c##_if_in, s, cs, true, true, false)                                        \
    PR_TAIL(ct_##n##_##c##_if_out, s, cs, true, false, true)                                       \
    PR_TAIL(ct_##n##_##c##_if_both, s, cs, true, true, true)                                       \
    PR_TAIL(ct_##n##_##c##_ifnot_in, s, cs, false, true, false)                                    \
    PR_TAIL(ct_##n##_##c##_ifnot_out, s, cs, false, false, true)                                   \
    PR_TAIL(ct_##n##_##c##_ifnot_both, s, cs, false, true, true)
    PR_TAILS(PR_TAILS_OF)
#undef PR_TAILS_OF
#undef PR_TAIL
#undef PR_CARRY_OUT
#undef PR_CARRY_IN

    // A call: one test of room on both stacks also turns away builtins and
    // the null function, which claim more locals than there are. Then the
    // frame, the callee's block saved and its parameters filled from the
    // call slots.
#define PR_CALL(next_at)                                                                           \
    const uint32_t fn = static_cast<uint32_t>(IA);                                                 \
    if (__builtin_expect(fn >= pr.numfunctions, 0)) {                                              \
        PR_SYNC();                                                                                 \
        PR_RunError("bad function %i", IA);                                                        \
    }                                                                                              \
    const prcall_t &call = pr.calls[fn];                                                           \
    if (__builtin_expect(PR_Beyond(lsp, lsp_end, call.locals) || sp >= sp_last, 0))                \
        goto call_slow;                                                                            \
    PR_FLUSH();                                                                                    \
    sp->next = (next_at);                                                                          \
    sp->f = xf;                                                                                    \
    sp->saved = lsp;                                                                               \
    sp->callee = &call;                                                                            \
    sp++;                                                                                          \
    xf = call.func
op_call : {
    PR_CALL(reinterpret_cast<uintptr_t>(st + 1));
    callee = &call;
    goto *enter_code[call.enter];
}
op_call_alone : {
    PR_CALL(reinterpret_cast<uintptr_t>(pr.code + at + 1) | 1);
    int32_t *const block = call.block;
    PR_CopyWords(lsp, block, call.locals);
    lsp += call.locals;
    for (int i = 0; i < call.parmwords; i++)
        block[i] = gi[OFS_PARM0 + call.src[i]];
    marked = true;
    at = static_cast<int>(call.entry - pr.code);
    goto step;
}
#undef PR_CALL
// Entering: the callee's block saved, its parameters filled from the
// call slots, each by the code for its size.
#define PR_ENTER(words, parms)                                                                     \
    en_##words##_##parms : {                                                                       \
        int32_t *const block = callee->block;                                                      \
        const int n = words > PR_SHORT_BLOCK ? callee->locals : words;                             \
        if (words > PR_SHORT_BLOCK) {                                                              \
            PR_CopyWords(lsp, block, n);                                                           \
        } else {                                                                                   \
            for (int i = 0; i < n; i++)                                                            \
                lsp[i] = block[i];                                                                 \
        }                                                                                          \
        lsp += n;                                                                                  \
        if (parms == 1)                                                                            \
            block[0] = gi[OFS_PARM0];                                                              \
        if (parms == 2)                                                                            \
            for (int i = 0; i < callee->parmwords; i++)                                            \
                block[i] = gi[OFS_PARM0 + callee->src[i]];                                         \
        GO(callee->entry);                                                                         \
    }
#define PR_ENTERS(words) PR_ENTER(words, 0) PR_ENTER(words, 1) PR_ENTER(words, 2)
    PR_ENTERS(0)
    PR_ENTERS(1)
    PR_ENTERS(2)
    PR_ENTERS(3)
    PR_ENTERS(4)
    PR_ENTERS(5)
#undef PR_ENTERS
#undef PR_ENTER
call_slow : {
    const int32_t fn = IA;
    const prcall_t &call = pr.calls[fn];
    PR_SYNC();
    if (call.entry) {
        // No room: the errors, in the order the shared records give them.
        const int s = PR_EnterFunction(call.func, pr_xstatement);
        PR_LOAD();
        if (st != alone)
            GO(pr.code + s);
        sp[-1].next |= 1;
        marked = true;
        at = s;
        goto step;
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
    at = PR_INDEX() + 1;
    if (pr_trace) {
        for (prstack_t *frame = pr.stack + exitdepth + 1; frame < sp; frame++)
            frame->next |= 1;
        marked = true;
        goto step;
    }
    if (marked) {
        for (prstack_t *frame = pr.stack + exitdepth + 1; frame < sp; frame++)
            frame->next &= ~uintptr_t{1};
        marked = false;
    }
    GO(pr.code + at);
}

// A return: the three words of the value, then the caller's block
// back, then on after the call.
#define PR_RETURN()                                                                                \
    const int32_t *x = &IA;                                                                        \
    ret0 = x[0];                                                                                   \
    const int32_t ret1 = x[1], ret2 = x[2];                                                        \
    gi[OFS_RETURN] = ret0;                                                                         \
    gi[OFS_RETURN + 1] = ret1;                                                                     \
    gi[OFS_RETURN + 2] = ret2
op_done : {
    PR_RETURN();
    goto leave;
}
op_done_alone : {
    PR_RETURN();
    goto leave_alone;
}
#undef PR_RETURN
#define PR_ARITH_RETURN(name, op)                                                                  \
    name : {                                                                                       \
        const float r = FA op FB;                                                                  \
        FC = r;                                                                                    \
        st++;                                                                                      \
        ret0 = std::bit_cast<int32_t>(r);                                                          \
        const int32_t ret1 = gi[st->a + 1], ret2 = gi[st->a + 2];                                  \
        gi[OFS_RETURN] = ret0;                                                                     \
        gi[OFS_RETURN + 1] = ret1;                                                                 \
        gi[OFS_RETURN + 2] = ret2;                                                                 \
        goto leave;                                                                                \
    }
    PR_ARITH_RETURN(ret_add, +)
    PR_ARITH_RETURN(ret_sub, -)
    PR_ARITH_RETURN(ret_mul, *)
    PR_ARITH_RETURN(ret_div, /)
#undef PR_ARITH_RETURN

    // The frame says where the block was saved, so the locals stack cannot
    // run out below. Back to the engine's caller, and the stack's error,
    // off the fast path.
leave:
    PR_FLUSH();
    if (__builtin_expect(sp <= sp_stop, 0))
        goto leave_slow;
    sp--;
    lsp = sp->saved;
    callee = sp->callee;
    goto *leave_code[callee->leave];
#define PR_RESTORE(words)                                                                          \
    rs_##words : {                                                                                 \
        int32_t *const block = callee->block;                                                      \
        if (words > PR_SHORT_BLOCK) {                                                              \
            PR_CopyWords(block, lsp, callee->locals);                                              \
        } else {                                                                                   \
            for (int i = 0; i < words; i++)                                                        \
                block[i] = lsp[i];                                                                 \
        }                                                                                          \
        goto leave_on;                                                                             \
    }
    PR_RESTORE(0)
    PR_RESTORE(1)
    PR_RESTORE(2)
    PR_RESTORE(3)
    PR_RESTORE(4)
    PR_RESTORE(5)
#undef PR_RESTORE
leave_on:
    xf = sp->f;
    // The caller usually stores the value first: from the value in hand.
    st = reinterpret_cast<const prcode_t *>(sp->next);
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
        r[1] = gi[OFS_RETURN + 1];
        r[2] = gi[OFS_RETURN + 2];
        NEXT();
    }
    goto * st->h;
leave_alone:
    PR_FLUSH();
    if (__builtin_expect(sp <= sp_stop, 0))
        goto leave_slow;
    sp--;
    lsp = sp->saved;
    PR_CopyWords(sp->callee->block, lsp, sp->callee->locals);
    xf = sp->f;
    if (sp->next & 1) {
        at = static_cast<int>(reinterpret_cast<const prcode_t *>(sp->next & ~uintptr_t{1}) -
                              pr.code);
        goto step;
    }
    GO(reinterpret_cast<const prcode_t *>(sp->next));
leave_slow:
    if (sp == sp_base) {
        PR_SYNC();
        Sys_Error("prog stack underflow");
    }
    sp--;
    lsp = sp->saved;
    PR_CopyWords(sp->callee->block, lsp, sp->callee->locals);
    xf = sp->f;
    PR_STORE();
    // Where the engine's caller, if a builtin, stands.
    pr_xstatement = static_cast<int>(reinterpret_cast<const prcode_t *>(sp->next) - pr.code) - 1;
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
