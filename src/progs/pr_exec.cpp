// The interpreter: runs functions of the loaded program until they return.
// Every operand is a global word; each function's parameters and locals live
// in a block of globals saved on entry and restored on exit, which makes
// recursion work. Re-entrant: builtins may run program code again.
//
// Operands were checked against the globals when the program loaded; entity,
// field and pointer values are data, so they are checked here as they are
// used, and a bad one stops the program with a run-time error.
#include "progs/progs.h"

#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "sys/sys.h"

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

struct prstack_t {
    int s;
    progs_function_t *f;
};

static struct {
    prstack_t stack[MAX_STACK_DEPTH + 1]; // + the slot a stack trace fills
    int depth;
    int localstack[LOCALSTACK_SIZE];
    int localstack_used;
} pr;

static void PR_PrintStatement(const statement_t *s) {
    char line[512];
    int n = 0;
    if (s->op < NUM_OPCODES)
        n = snprintf(line, sizeof(line), "%-10s", va("%s ", pr_opnames[s->op]));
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

    if (pr_xstatement >= 0 && pr_xstatement < progs->num_statements)
        PR_PrintStatement(&pr_statements[pr_xstatement]);
    PR_StackTrace();
    Con_Printf("%s\n", string);

    pr.depth = 0;
    pr.localstack_used = 0;
    Host_Error("Program error");
}

// Returns the first statement of f.
static int PR_EnterFunction(progs_function_t *f) {
    BRASK_ASSERT(pr.depth >= 0 && pr.depth < MAX_STACK_DEPTH);
    pr.stack[pr.depth].s = pr_xstatement;
    pr.stack[pr.depth].f = pr_xfunction;
    pr.depth++;
    if (pr.depth >= MAX_STACK_DEPTH)
        PR_RunError("stack overflow");

    if (pr.localstack_used + f->locals > LOCALSTACK_SIZE)
        PR_RunError("PR_ExecuteProgram: locals stack overflow\n");
    std::memcpy(&pr.localstack[pr.localstack_used], &pr_globals[f->parm_start],
                static_cast<size_t>(f->locals) * 4);
    pr.localstack_used += f->locals;

    int o = f->parm_start;
    for (int i = 0; i < f->num_parms; i++)
        for (int j = 0; j < f->parm_size[i]; j++)
            pr_globals[o++] = pr_globals[OFS_PARM0 + i * 3 + j];

    pr_xfunction = f;
    return f->first_statement - 1; // the loop advances first
}

static int PR_LeaveFunction() {
    if (pr.depth <= 0)
        Sys_Error("prog stack underflow");

    int c = pr_xfunction->locals;
    pr.localstack_used -= c;
    if (pr.localstack_used < 0)
        PR_RunError("PR_ExecuteProgram: locals stack underflow\n");
    std::memcpy(&pr_globals[pr_xfunction->parm_start], &pr.localstack[pr.localstack_used],
                static_cast<size_t>(c) * 4);

    pr.depth--;
    pr_xfunction = pr.stack[pr.depth].f;
    return pr.stack[pr.depth].s;
}

// An entity value must name a record of the entity block.
static edict_t *PR_Entity(int value) {
    if (!sv.edicts || value < 0 || value % pr_edict_size || value / pr_edict_size >= sv.max_edicts)
        PR_RunError("bad entity %i", value);
    return PROG_TO_EDICT(value);
}

// A field word offset, with room for words words.
static int PR_Field(int ofs, int words) {
    if (ofs < 0 || ofs + words > progs->entityfields)
        PR_RunError("bad field offset %i", ofs);
    return ofs;
}

// A pointer made by ADDRESS: the byte offset of a field word of an entity.
static int32_t *PR_Pointer(int value, int words) {
    int64_t header = offsetof(edict_t, v);
    int64_t within = pr_edict_size ? value % pr_edict_size : 0;
    if (!sv.edicts || value < 0 || value % 4 ||
        int64_t{value} + 4 * words > int64_t{sv.max_edicts} * pr_edict_size || within < header ||
        within + 4 * words > pr_edict_size)
        PR_RunError("bad pointer %i", value);
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(sv.edicts) + value);
}

void PR_ExecuteProgram(func_t fnum) {
    if (!fnum || fnum >= progs->num_functions || fnum < 0) {
        if (pr_global_struct->self)
            ED_Print(PR_Entity(pr_global_struct->self));
        Host_Error("PR_ExecuteProgram: NULL function");
    }

    progs_function_t *f = &pr_functions[fnum];
    pr_trace = false;
    int exitdepth = pr.depth;
    int s = PR_EnterFunction(f);
    int runaway = RUNAWAY_STEPS;

    float *g = pr_globals;
    auto I = [g](int o) -> int32_t & { return reinterpret_cast<int32_t *>(g)[o]; };
    auto Fl = [g](int o) -> float & { return g[o]; };

    for (;;) {
        s++;
        if (s < 0 || s >= progs->num_statements)
            PR_RunError("statement %i out of range", s);
        const statement_t *st = &pr_statements[s];
        pr_xstatement = s;
        if (!--runaway)
            PR_RunError("runaway loop error");
        pr_xfunction->profile++;
        if (pr_trace)
            PR_PrintStatement(st);

        const int a = st->a, b = st->b, c = st->c;
        switch (st->op) {
        case OP_ADD_F: Fl(c) = Fl(a) + Fl(b); break;
        case OP_ADD_V:
            for (int i = 0; i < 3; i++)
                Fl(c + i) = Fl(a + i) + Fl(b + i);
            break;
        case OP_SUB_F: Fl(c) = Fl(a) - Fl(b); break;
        case OP_SUB_V:
            for (int i = 0; i < 3; i++)
                Fl(c + i) = Fl(a + i) - Fl(b + i);
            break;
        case OP_MUL_F: Fl(c) = Fl(a) * Fl(b); break;
        case OP_MUL_V: Fl(c) = Fl(a) * Fl(b) + Fl(a + 1) * Fl(b + 1) + Fl(a + 2) * Fl(b + 2); break;
        case OP_MUL_FV: {
            float k = Fl(a);
            for (int i = 0; i < 3; i++)
                Fl(c + i) = k * Fl(b + i);
            break;
        }
        case OP_MUL_VF: {
            float k = Fl(b);
            for (int i = 0; i < 3; i++)
                Fl(c + i) = k * Fl(a + i);
            break;
        }
        case OP_DIV: Fl(c) = Fl(a) / Fl(b); break;

        case OP_BITAND: Fl(c) = static_cast<float>(Q_ftol(Fl(a)) & Q_ftol(Fl(b))); break;
        case OP_BITOR: Fl(c) = static_cast<float>(Q_ftol(Fl(a)) | Q_ftol(Fl(b))); break;

        case OP_GE: Fl(c) = Fl(a) >= Fl(b); break;
        case OP_LE: Fl(c) = Fl(a) <= Fl(b); break;
        case OP_GT: Fl(c) = Fl(a) > Fl(b); break;
        case OP_LT: Fl(c) = Fl(a) < Fl(b); break;
        case OP_AND: Fl(c) = Fl(a) && Fl(b); break;
        case OP_OR: Fl(c) = Fl(a) || Fl(b); break;

        case OP_NOT_F: Fl(c) = !Fl(a); break;
        case OP_NOT_V: Fl(c) = !Fl(a) && !Fl(a + 1) && !Fl(a + 2); break;
        case OP_NOT_S: Fl(c) = !I(a) || !*PR_GetString(I(a)); break;
        case OP_NOT_FNC:
        case OP_NOT_ENT: Fl(c) = !I(a); break;

        case OP_EQ_F: Fl(c) = Fl(a) == Fl(b); break;
        case OP_EQ_V:
            Fl(c) = Fl(a) == Fl(b) && Fl(a + 1) == Fl(b + 1) && Fl(a + 2) == Fl(b + 2);
            break;
        case OP_EQ_S: Fl(c) = !std::strcmp(PR_GetString(I(a)), PR_GetString(I(b))); break;
        case OP_EQ_E:
        case OP_EQ_FNC: Fl(c) = I(a) == I(b); break;

        case OP_NE_F: Fl(c) = Fl(a) != Fl(b); break;
        case OP_NE_V:
            Fl(c) = Fl(a) != Fl(b) || Fl(a + 1) != Fl(b + 1) || Fl(a + 2) != Fl(b + 2);
            break;
        case OP_NE_S:
            Fl(c) = static_cast<float>(std::strcmp(PR_GetString(I(a)), PR_GetString(I(b))));
            break;
        case OP_NE_E:
        case OP_NE_FNC: Fl(c) = I(a) != I(b); break;

        case OP_STORE_F:
        case OP_STORE_ENT:
        case OP_STORE_FLD:
        case OP_STORE_S:
        case OP_STORE_FNC: I(b) = I(a); break;
        case OP_STORE_V:
            for (int i = 0; i < 3; i++)
                I(b + i) = I(a + i);
            break;

        case OP_STOREP_F:
        case OP_STOREP_ENT:
        case OP_STOREP_FLD:
        case OP_STOREP_S:
        case OP_STOREP_FNC: *PR_Pointer(I(b), 1) = I(a); break;
        case OP_STOREP_V: {
            int32_t *p = PR_Pointer(I(b), 3);
            for (int i = 0; i < 3; i++)
                p[i] = I(a + i);
            break;
        }

        case OP_ADDRESS: {
            edict_t *ed = PR_Entity(I(a));
            if (ed == sv.edicts && sv.state == ss_active)
                PR_RunError("assignment to world entity");
            int field = PR_Field(I(b), 1);
            I(c) = static_cast<int32_t>(
                reinterpret_cast<uint8_t *>(reinterpret_cast<int32_t *>(&ed->v) + field) -
                reinterpret_cast<uint8_t *>(sv.edicts));
            break;
        }

        case OP_LOAD_F:
        case OP_LOAD_FLD:
        case OP_LOAD_ENT:
        case OP_LOAD_S:
        case OP_LOAD_FNC: {
            edict_t *ed = PR_Entity(I(a));
            I(c) = reinterpret_cast<int32_t *>(&ed->v)[PR_Field(I(b), 1)];
            break;
        }
        case OP_LOAD_V: {
            edict_t *ed = PR_Entity(I(a));
            const int32_t *v = reinterpret_cast<int32_t *>(&ed->v) + PR_Field(I(b), 3);
            for (int i = 0; i < 3; i++)
                I(c + i) = v[i];
            break;
        }

        // Jumps test the raw word, so a float -0.0 counts as true.
        case OP_IFNOT:
            if (!I(a))
                s += b - 1;
            break;
        case OP_IF:
            if (I(a))
                s += b - 1;
            break;
        case OP_GOTO: s += a - 1; break;

        case OP_CALL0:
        case OP_CALL1:
        case OP_CALL2:
        case OP_CALL3:
        case OP_CALL4:
        case OP_CALL5:
        case OP_CALL6:
        case OP_CALL7:
        case OP_CALL8: {
            pr_argc = st->op - OP_CALL0;
            int fn = I(a);
            if (!fn)
                PR_RunError("NULL function");
            if (fn < 0 || fn >= progs->num_functions)
                PR_RunError("bad function %i", fn);
            progs_function_t *newf = &pr_functions[fn];
            if (newf->first_statement < 0) {
                int i = -newf->first_statement;
                if (i >= pr_numbuiltins)
                    PR_RunError("Bad builtin call number");
                pr_builtins[i]();
                break;
            }
            s = PR_EnterFunction(newf);
            break;
        }

        case OP_DONE:
        case OP_RETURN:
            for (int i = 0; i < 3; i++)
                I(OFS_RETURN + i) = I(a + i);
            s = PR_LeaveFunction();
            if (pr.depth == exitdepth)
                return;
            break;

        case OP_STATE: {
            edict_t *ed = PR_Entity(pr_global_struct->self);
            ed->v.nextthink = pr_global_struct->time + 0.1f;
            if (Fl(a) != ed->v.frame)
                ed->v.frame = Fl(a);
            ed->v.think = I(b);
            break;
        }

        default: PR_RunError("Bad opcode %i", st->op);
        }
    }
}
