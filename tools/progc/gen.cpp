// The game-program compiler's code generator.
//
// Storage: named globals (variables, one word per function holding its
// number, one word per field holding its offset) take global indexes in
// declaration order from RESERVED_OFS, so the system definitions, written
// first, land on the engine's fixed slots. Constants go to a pool, one global
// per distinct typed value, placed after the named globals when the program
// is laid out. Parameters, locals and temporaries of every function live in
// one shared block after that: the interpreter saves a function's block when
// it is entered and restores it when it returns, so blocks of different
// functions may overlap and only the largest one costs globals.
//
// Values: an expression compiles to a val_t naming the global that holds its
// result. Temporaries are words of the block, freed as soon as their value is
// used. A call's result sits in OFS_RETURN, which the next call overwrites,
// so such a value is "fragile" and is copied out only when a later call would
// run before it is used. Constant operands fold at compile time.
#include "gen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

struct val_t {
    int type = TY_VOID;
    int32_t ref = 0;
    int32_t temp_ref = -1; // an owned temporary (whole slot), -1 none
    int temp_words = 0;
    bool fragile = false; // lives in OFS_RETURN
    bool exact = false;   // a float whose word is zero exactly when its value is 0
    bool var = false;     // storage of a named variable, which code can change
    bool is_const = false;
    bool bad = false; // an error was reported; say nothing more about it
    constval_t cv;
};

// Where an assignable or loadable expression lives.
struct place_t {
    bool field = false; // true: word(s) of an entity; false: val
    val_t val;          // !field: the value itself; field: the entity
    int32_t fld = 0;    // field operand
    int type = TY_VOID; // the place's type
    int field_ofs = -1; // field: the constant word offset when known
    int sym_local = -1; // !field: index of the local it names, for warnings
    bool ok = false;
};

struct label_t {
    int target = -1;
    bool referenced = false;
    std::vector<std::pair<int, int>> pending; // statement, operand (0 = a, 1 = b)
};

struct loop_t {
    label_t *brk;
    label_t *cont;
};

struct gen_t {
    compile_t *cc = nullptr;

    // the function being compiled
    int ret_type = TY_VOID;
    std::vector<bool> used; // words of the block in use
    int high = 0;           // words of the block used at most
    std::vector<symbol_t> locals;
    std::vector<int> scope;          // visible locals, innermost last
    std::vector<size_t> scope_marks; // scope size at each open block
    std::vector<loop_t> loops;
    bool reachable = true;
    int const_dead = 0;  // inside code that a constant condition never runs
    int last_label = -1; // statement at which a label was last placed
    std::unordered_map<int, label_t *> pending_owner; // forward jump -> its label

    std::unordered_map<std::string, int> const_index;
    std::unordered_map<int, int32_t> field_global; // field offset -> its field global
};

static gen_t gen;

// ---------------------------------------------------------------------------
// Small helpers

static compile_t &CC() {
    return *gen.cc;
}

static uint32_t Gen_Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

static etype_t Gen_Kind(int type) {
    return Type_Kind(CC(), type);
}

static std::string Gen_TypeName(int type) {
    return Progc_Cat({"'", Type_Name(CC(), type), "'"});
}

static bool Gen_IsVector(const val_t &v) {
    return v.type == TY_VECTOR;
}

static val_t Gen_Bad() {
    val_t v;
    v.bad = true;
    return v;
}

static val_t Gen_ConstFloat(float f) {
    val_t v;
    v.type = TY_FLOAT;
    v.is_const = true;
    v.exact = true;
    v.cv.type = TY_FLOAT;
    v.cv.f[0] = f;
    return v;
}

// ---------------------------------------------------------------------------
// Statements and labels

static int Gen_Emit(int op, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    if (!gen.reachable)
        return -1;
    gstmt_t s;
    s.op = static_cast<uint16_t>(op);
    s.a = a;
    s.b = b;
    s.c = c;
    CC().statements.push_back(s);
    return static_cast<int>(CC().statements.size()) - 1;
}

static void Gen_SetJump(int stmt, int slot, int target) {
    gstmt_t &s = CC().statements[stmt];
    (slot == 0 ? s.a : s.b) = target - stmt;
}

// GOTO, or IF/IFNOT on cond, to a label.
static void Gen_Jump(int op, int32_t cond, label_t &l) {
    int s = op == OP_GOTO ? Gen_Emit(op) : Gen_Emit(op, cond);
    if (s < 0)
        return;
    int slot = op == OP_GOTO ? 0 : 1;
    l.referenced = true;
    if (l.target >= 0) {
        Gen_SetJump(s, slot, l.target);
    } else {
        l.pending.emplace_back(s, slot);
        gen.pending_owner[s] = &l;
    }
    if (op == OP_GOTO)
        gen.reachable = false;
}

// Shortens the jumps that end just before a label: a jump to the label
// itself goes (it would jump by one), and "IF c to L; GOTO X; L:" becomes
// "IFNOT c to X" (or the other way round), as "if (c) break;" compiles to.
// Returns true when it changed something.
static bool Gen_ShortenJumps(label_t &l) {
    std::vector<gstmt_t> &st = CC().statements;
    int n = static_cast<int>(st.size());
    // A label already placed here would move if a statement went.
    if (gen.last_label == n)
        return false;
    if (!l.pending.empty() && l.pending.back().first == n - 1) {
        gen.pending_owner.erase(n - 1);
        st.pop_back();
        l.pending.pop_back();
        gen.reachable = true;
        return true;
    }
    // No other jump may land on the GOTO that goes.
    if (n < 2 || st[n - 1].op != OP_GOTO || gen.last_label == n - 1 || l.pending.empty() ||
        l.pending.back() != std::make_pair(n - 2, 1))
        return false;
    gstmt_t &cond = st[n - 2];
    if (cond.op != OP_IF && cond.op != OP_IFNOT)
        return false;
    cond.op = cond.op == OP_IF ? OP_IFNOT : OP_IF;
    l.pending.pop_back();
    gen.pending_owner.erase(n - 2);
    auto owner = gen.pending_owner.find(n - 1);
    if (owner != gen.pending_owner.end()) {
        label_t *m = owner->second;
        for (auto &p : m->pending)
            if (p.first == n - 1)
                p = std::make_pair(n - 2, 1);
        gen.pending_owner.erase(owner);
        gen.pending_owner[n - 2] = m;
    } else {
        cond.b = n - 1 + st[n - 1].a - (n - 2); // a backward GOTO, already resolved
    }
    st.pop_back();
    gen.reachable = true;
    return true;
}

// Places a label at the next statement and resolves the jumps to it.
static void Gen_Place(label_t &l) {
    std::vector<gstmt_t> &st = CC().statements;
    while (Gen_ShortenJumps(l)) {
    }
    l.target = static_cast<int>(st.size());
    for (auto &p : l.pending) {
        Gen_SetJump(p.first, p.second, l.target);
        gen.pending_owner.erase(p.first);
    }
    l.pending.clear();
    gen.last_label = l.target;
    if (l.referenced)
        gen.reachable = true;
}

// ---------------------------------------------------------------------------
// Storage

static int32_t Gen_AllocWords(int n) {
    for (int i = 0;; i++) {
        bool fits = true;
        for (int j = 0; j < n; j++) {
            if (i + j < static_cast<int>(gen.used.size()) && gen.used[i + j]) {
                fits = false;
                break;
            }
        }
        if (!fits)
            continue;
        if (static_cast<int>(gen.used.size()) < i + n)
            gen.used.resize(i + n, false);
        for (int j = 0; j < n; j++)
            gen.used[i + j] = true;
        gen.high = std::max(gen.high, i + n);
        return Ref_Make(REF_LOCAL, i);
    }
}

static void Gen_FreeWords(int32_t ref, int n) {
    int i = Ref_Index(ref);
    for (int j = 0; j < n; j++)
        gen.used[i + j] = false;
}

static val_t Gen_NewTemp(int type) {
    val_t v;
    v.type = type;
    v.temp_words = Type_Size(CC(), type);
    v.ref = Gen_AllocWords(v.temp_words);
    v.temp_ref = v.ref;
    return v;
}

static void Gen_Release(val_t &v) {
    if (v.temp_ref >= 0) {
        Gen_FreeWords(v.temp_ref, v.temp_words);
        v.temp_ref = -1;
    }
}

// A pool constant of one or three words.
static int32_t Gen_ConstWords(etype_t type, const uint32_t *w, int size) {
    std::string key(1, static_cast<char>(type));
    key.append(reinterpret_cast<const char *>(w), 4 * size);
    auto it = gen.const_index.find(key);
    if (it != gen.const_index.end())
        return Ref_Make(REF_CONST, it->second);
    gconst_t c;
    c.type = type;
    c.size = size;
    for (int i = 0; i < size; i++)
        c.words[i] = w[i];
    int index = static_cast<int>(CC().consts.size());
    CC().consts.push_back(c);
    gen.const_index.emplace(std::move(key), index);
    return Ref_Make(REF_CONST, index);
}

// The words of a constant as stored in globals.
static void Gen_ConstValueWords(const constval_t &cv, uint32_t w[3]) {
    w[0] = w[1] = w[2] = 0;
    switch (Gen_Kind(cv.type)) {
    case T_FLOAT: w[0] = Gen_Bits(cv.f[0]); break;
    case T_VECTOR:
        for (int i = 0; i < 3; i++)
            w[i] = Gen_Bits(cv.f[i]);
        break;
    case T_STRING: w[0] = static_cast<uint32_t>(Progc_String(CC(), cv.s)); break;
    default: break; // null entity, function or field
    }
}

static int32_t Gen_ConstRef(const constval_t &cv) {
    uint32_t w[3];
    Gen_ConstValueWords(cv, w);
    etype_t k = Gen_Kind(cv.type);
    return Gen_ConstWords(k, w, type_size[k]);
}

// A field operand for a word offset: the field's own global when a field
// starts there, else a pool constant.
static int32_t Gen_FieldConst(int ofs) {
    auto it = gen.field_global.find(ofs);
    if (it != gen.field_global.end())
        return it->second;
    uint32_t w = static_cast<uint32_t>(ofs);
    return Gen_ConstWords(T_FIELD, &w, 1);
}

static int32_t Gen_Operand(val_t &v) {
    if (v.is_const) {
        v.ref = Gen_ConstRef(v.cv);
        v.is_const = false;
    }
    return v.ref;
}

static int Gen_StoreOp(etype_t k) {
    switch (k) {
    case T_VECTOR: return OP_STORE_V;
    case T_STRING: return OP_STORE_S;
    case T_ENTITY: return OP_STORE_ENT;
    case T_FIELD: return OP_STORE_FLD;
    case T_FUNCTION: return OP_STORE_FNC;
    default: return OP_STORE_F;
    }
}

static int Gen_StorePOp(etype_t k) {
    return Gen_StoreOp(k) - OP_STORE_F + OP_STOREP_F;
}

static int Gen_LoadOp(etype_t k) {
    switch (k) {
    case T_VECTOR: return OP_LOAD_V;
    case T_STRING: return OP_LOAD_S;
    case T_ENTITY: return OP_LOAD_ENT;
    case T_FIELD: return OP_LOAD_FLD;
    case T_FUNCTION: return OP_LOAD_FNC;
    default: return OP_LOAD_F;
    }
}

static void Gen_StoreTo(val_t &src, int32_t dst) {
    int32_t s = Gen_Operand(src);
    if (s != dst)
        Gen_Emit(Gen_StoreOp(Gen_Kind(src.type)), s, dst);
}

// Copies a value into a new temporary of its own.
static void Gen_Spill(val_t &v) {
    val_t t = Gen_NewTemp(v.type);
    Gen_StoreTo(v, t.ref);
    Gen_Release(v);
    t.exact = v.exact;
    v = t;
}

// Keeps v valid while more code is compiled: a call result would be
// overwritten by a later call; a global can be changed by an assignment or by
// any call, a local only by an assignment (a call saves and restores it).
static void Gen_HoldAcross(val_t &v, bool call, bool effect, bool assign) {
    if (v.bad || v.is_const)
        return;
    bool local = Ref_Kind(v.ref) == REF_LOCAL;
    if (v.fragile && call)
        Gen_Spill(v);
    else if (v.var && v.temp_ref < 0 && (local ? assign : effect))
        Gen_Spill(v);
}

static void Gen_Hold(val_t &v, const expr_t *next) {
    if (next)
        Gen_HoldAcross(v, next->has_call, next->has_effect, next->has_assign);
}

// ---------------------------------------------------------------------------
// Names

static symbol_t *Gen_Lookup(const std::string &name, int *local_index = nullptr) {
    for (auto it = gen.scope.rbegin(); it != gen.scope.rend(); ++it) {
        if (gen.locals[*it].name == name) {
            if (local_index)
                *local_index = *it;
            return &gen.locals[*it];
        }
    }
    auto g = CC().globals_by_name.find(name);
    return g == CC().globals_by_name.end() ? nullptr : &CC().symbols[g->second];
}

// The innermost declaration of a field-typed name: a float local called
// "health" does not hide the field "health" in "self.health".
static symbol_t *Gen_LookupField(const std::string &name) {
    for (auto it = gen.scope.rbegin(); it != gen.scope.rend(); ++it) {
        symbol_t &s = gen.locals[*it];
        if (s.name == name && Gen_Kind(s.type) == T_FIELD) {
            s.read = true;
            return &s;
        }
    }
    auto g = CC().globals_by_name.find(name);
    if (g == CC().globals_by_name.end())
        return nullptr;
    symbol_t &s = CC().symbols[g->second];
    return Gen_Kind(s.type) == T_FIELD ? &s : nullptr;
}

static void Gen_Redeclared(pos_t pos, const std::string &name, pos_t prev) {
    Progc_Error(CC(), pos, "'%s' is already declared", name.c_str());
    if (prev.file >= 0)
        Progc_Note(CC(), prev, "the earlier declaration of '%s' is here", name.c_str());
}

// ---------------------------------------------------------------------------
// Constant folding

static bool Gen_ConstTruth(const constval_t &c) {
    switch (Gen_Kind(c.type)) {
    case T_FLOAT: return c.f[0] != 0;
    case T_VECTOR: return c.f[0] != 0 || c.f[1] != 0 || c.f[2] != 0;
    case T_STRING: return !c.s.empty();
    default: return false; // null
    }
}

// Whether a condition is a constant, without compiling it: literals, named
// constants, '!' and parentheses. Used to shape loops and to keep quiet about
// code that such a condition switches off.
static bool Gen_StaticTruth(const expr_t *e, bool &truth) {
    if (!e)
        return false;
    switch (e->kind) {
    case E_NUMBER: truth = e->num != 0; return true;
    case E_NAME: {
        symbol_t *s = Gen_Lookup(e->text);
        if (!s || s->kind != SYM_CONST)
            return false;
        truth = Gen_ConstTruth(s->value);
        return true;
    }
    case E_UNARY:
        if (e->op == P_NOT && Gen_StaticTruth(e->a, truth)) {
            truth = !truth;
            return true;
        }
        return false;
    default: return false;
    }
}

static bool Gen_FloatToInt(float f, int32_t &out) {
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return false;
    out = static_cast<int32_t>(f);
    return true;
}

// Folds a binary operation on two constants of already-checked types.
// Returns false with an error reported when the operation has no value.
static bool Gen_FoldBinary(tok_t op, const val_t &a, const val_t &b, pos_t pos, val_t &out) {
    const float *x = a.cv.f, *y = b.cv.f;
    out = val_t();
    out.is_const = true;
    out.cv.type = TY_FLOAT;
    out.type = TY_FLOAT;
    out.exact = true;
    float *r = out.cv.f;
    bool av = Gen_IsVector(a), bv = Gen_IsVector(b);
    switch (op) {
    case P_PLUS:
    case P_MINUS:
        if (av) {
            out.type = out.cv.type = TY_VECTOR;
            for (int i = 0; i < 3; i++)
                r[i] = op == P_PLUS ? x[i] + y[i] : x[i] - y[i];
        } else {
            r[0] = op == P_PLUS ? x[0] + y[0] : x[0] - y[0];
        }
        return true;
    case P_STAR:
        if (av && bv) {
            // Same order of operations as the interpreter's dot product.
            r[0] = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
        } else if (av || bv) {
            out.type = out.cv.type = TY_VECTOR;
            const float *v = av ? x : y;
            float s = av ? y[0] : x[0];
            for (int i = 0; i < 3; i++)
                r[i] = av ? v[i] * s : s * v[i];
        } else {
            r[0] = x[0] * y[0];
        }
        return true;
    case P_SLASH:
        if (y[0] == 0) {
            Progc_Error(CC(), pos, "division by a constant zero");
            return false;
        }
        r[0] = x[0] / y[0];
        return true;
    case P_AMP:
    case P_PIPE: {
        int32_t i, j;
        if (!Gen_FloatToInt(x[0], i) || !Gen_FloatToInt(y[0], j)) {
            Progc_Error(CC(), pos, "'%s' needs whole numbers within 32 bits",
                        op == P_AMP ? "&" : "|");
            return false;
        }
        r[0] = static_cast<float>(op == P_AMP ? (i & j) : (i | j));
        return true;
    }
    case P_EQ:
    case P_NE: {
        bool eq;
        etype_t k = Gen_Kind(a.type);
        if (k == T_FLOAT)
            eq = x[0] == y[0];
        else if (k == T_VECTOR)
            eq = x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
        else if (k == T_STRING)
            eq = a.cv.s == b.cv.s;
        else
            eq = true; // null == null
        r[0] = (op == P_EQ) == eq ? 1.0f : 0.0f;
        return true;
    }
    case P_LT: r[0] = x[0] < y[0]; return true;
    case P_LE: r[0] = x[0] <= y[0]; return true;
    case P_GT: r[0] = x[0] > y[0]; return true;
    case P_GE: r[0] = x[0] >= y[0]; return true;
    case P_ANDAND: r[0] = Gen_ConstTruth(a.cv) && Gen_ConstTruth(b.cv); return true;
    case P_OROR: r[0] = Gen_ConstTruth(a.cv) || Gen_ConstTruth(b.cv); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Expressions

static val_t Gen_Expr(expr_t *e, int want = -1, const int32_t *dest = nullptr);
static void Gen_Cond(expr_t *e, bool jump_if, label_t &l);
static val_t Gen_Assign(expr_t *e, bool discard);
static val_t Gen_IncDec(expr_t *e, bool discard);

// Gives null the type its context expects.
static val_t Gen_Null(expr_t *e, int want) {
    if (want < 0 || want == TY_NULL) {
        Progc_Error(CC(), e->pos,
                    "'null' needs a type from its context: use it where an entity, function, "
                    "field or string is expected");
        return Gen_Bad();
    }
    etype_t k = Gen_Kind(want);
    if (k != T_ENTITY && k != T_FUNCTION && k != T_FIELD && k != T_STRING) {
        Progc_Error(CC(), e->pos, "'null' cannot be a %s", Gen_TypeName(want).c_str());
        return Gen_Bad();
    }
    val_t v;
    v.type = want;
    v.is_const = true;
    v.cv.type = want;
    return v;
}

// Where the result of an operation goes: the destination when the caller gave
// one, else the slot of a temporary operand of the same size, else a new
// temporary. 'avoid' (if any) must not overlap the result: the vector-scaling
// opcodes read their float operand while they write.
static val_t Gen_ResultSlot(int type, val_t *a, val_t *b, const int32_t *dest,
                            const val_t *avoid = nullptr) {
    int size = Type_Size(CC(), type);
    auto overlaps = [&](int32_t ref) {
        if (!avoid || avoid->is_const)
            return false;
        int32_t r = avoid->ref;
        return Ref_Kind(r) == Ref_Kind(ref) && Ref_Index(r) >= Ref_Index(ref) &&
               Ref_Index(r) < Ref_Index(ref) + size;
    };
    val_t out;
    out.type = type;
    if (dest && !overlaps(*dest)) {
        out.ref = *dest;
        return out;
    }
    for (val_t *o : {a, b}) {
        if (o && o->temp_ref >= 0 && o->temp_ref == o->ref && o->temp_words == size &&
            !overlaps(o->ref)) {
            out.ref = o->ref;
            out.temp_ref = o->temp_ref;
            out.temp_words = o->temp_words;
            o->temp_ref = -1;
            return out;
        }
    }
    return Gen_NewTemp(type);
}

static val_t Gen_Name(expr_t *e) {
    int local = -1;
    symbol_t *s = Gen_Lookup(e->text, &local);
    if (!s) {
        Progc_Error(CC(), e->pos, "'%s' is not declared", e->text.c_str());
        return Gen_Bad();
    }
    val_t v;
    v.type = s->type;
    switch (s->kind) {
    case SYM_CONST:
        v.is_const = true;
        v.cv = s->value;
        v.exact = true;
        return v;
    case SYM_LOCAL:
        s->read = true;
        v.ref = s->ref;
        v.var = true;
        return v;
    case SYM_GLOBAL:
        v.ref = s->ref;
        v.var = true;
        return v;
    default: // functions and fields: their global holds the value
        v.ref = s->ref;
        return v;
    }
}

// Resolves an expression to its place without loading it: an entity's field,
// or a value (a variable, component of one, or any other result).
static place_t Gen_PlaceOf(expr_t *e);

static int Gen_ComponentIndex(const std::string &name) {
    if (name == "x")
        return 0;
    if (name == "y")
        return 1;
    if (name == "z")
        return 2;
    return -1;
}

static val_t Gen_LoadPlace(place_t &p, const int32_t *dest, bool keep_entity = false);

static place_t Gen_PlaceOf(expr_t *e) {
    place_t p;
    if (e->kind == E_NAME) {
        int local = -1;
        symbol_t *s = Gen_Lookup(e->text, &local);
        p.val = Gen_Name(e);
        p.type = p.val.type;
        p.ok = !p.val.bad;
        if (s && s->kind == SYM_LOCAL)
            p.sym_local = local;
        return p;
    }
    if (e->kind != E_MEMBER) {
        p.val = Gen_Expr(e);
        p.type = p.val.type;
        p.ok = !p.val.bad;
        return p;
    }
    place_t base = Gen_PlaceOf(e->a);
    if (!base.ok)
        return p;
    int comp = Gen_ComponentIndex(e->text);
    if (base.field && base.type == TY_VECTOR && comp >= 0 && base.field_ofs >= 0) {
        // e.origin.y: the field word itself, no vector load.
        base.field_ofs += comp;
        base.fld = Gen_FieldConst(base.field_ofs);
        base.type = TY_FLOAT;
        return base;
    }
    val_t v;
    if (base.field) {
        v = Gen_LoadPlace(base, nullptr);
    } else {
        v = base.val;
        p.sym_local = base.sym_local;
    }
    if (v.type == TY_VECTOR && comp >= 0) {
        if (v.is_const) {
            v.cv.type = TY_FLOAT;
            v.cv.f[0] = v.cv.f[comp];
            v.exact = true;
        } else {
            v.ref += comp;
        }
        v.type = TY_FLOAT;
        p.val = v;
        p.type = TY_FLOAT;
        p.ok = true;
        return p;
    }
    if (v.type != TY_ENTITY) {
        if (v.type == TY_VECTOR)
            Progc_Error(CC(), e->pos, "a vector's components are 'x', 'y' and 'z', not '%s'",
                        e->text.c_str());
        else
            Progc_Error(CC(), e->pos, "'.%s' needs an entity or a vector on its left, not a %s",
                        e->text.c_str(), Gen_TypeName(v.type).c_str());
        Gen_Release(v);
        return p;
    }
    symbol_t *f = Gen_LookupField(e->text);
    if (!f) {
        Progc_Error(CC(), e->pos, "'%s' is not a field", e->text.c_str());
        Gen_Release(v);
        return p;
    }
    p.field = true;
    p.val = v;
    p.fld = f->ref;
    p.type = CC().types[f->type].aux;
    p.field_ofs = f->kind == SYM_FIELD ? f->field_ofs : -1;
    p.sym_local = -1;
    p.ok = true;
    return p;
}

// Loads a field into a value. The entity's temporary is freed (or reused for
// the result) unless the caller still needs it to store back.
static val_t Gen_LoadPlace(place_t &p, const int32_t *dest, bool keep_entity) {
    if (!p.field)
        return p.val;
    int32_t er = Gen_Operand(p.val);
    val_t out = Gen_ResultSlot(p.type, keep_entity ? nullptr : &p.val, nullptr, dest);
    Gen_Emit(Gen_LoadOp(Gen_Kind(p.type)), er, p.fld, out.ref);
    if (!keep_entity)
        Gen_Release(p.val);
    return out;
}

static val_t Gen_Member(expr_t *e, const int32_t *dest) {
    place_t p = Gen_PlaceOf(e);
    if (!p.ok)
        return Gen_Bad();
    return Gen_LoadPlace(p, dest);
}

// Arguments land in OFS_PARM0 + 3i. Those up to the last one that contains
// a call are computed first and held; the rest are computed straight into
// their slots, since nothing after them can overwrite the slots.
static val_t Gen_Call(expr_t *e) {
    val_t fn;
    symbol_t *direct = nullptr;
    if (e->a->kind == E_NAME) {
        direct = Gen_Lookup(e->a->text);
        if (direct && direct->kind != SYM_FUNC)
            direct = nullptr;
    }
    fn = Gen_Expr(e->a);
    if (fn.bad) {
        for (expr_t *arg : e->args) {
            val_t v = Gen_Expr(arg);
            Gen_Release(v);
        }
        return Gen_Bad();
    }
    if (Gen_Kind(fn.type) != T_FUNCTION) {
        Progc_Error(CC(), e->pos, "only a function can be called; this is a %s",
                    Gen_TypeName(fn.type).c_str());
        Gen_Release(fn);
        return Gen_Bad();
    }
    const type_t &ft = CC().types[fn.type];
    int nargs = static_cast<int>(e->args.size());
    int fixed = static_cast<int>(ft.params.size());
    std::string fname = direct ? Progc_Cat({"'", direct->name, "'"}) : "the function";
    if (nargs > MAX_PARMS) {
        Progc_Error(CC(), e->pos, "a call passes at most %d arguments, this one %d", MAX_PARMS,
                    nargs);
        return Gen_Bad();
    }
    if (nargs < fixed || (nargs > fixed && !ft.varargs)) {
        Progc_Error(CC(), e->pos, "%s takes %s%d argument%s, not %d", fname.c_str(),
                    ft.varargs ? "at least " : "", fixed, fixed == 1 ? "" : "s", nargs);
        return Gen_Bad();
    }
    // later_call[i], later_effect[i]: some argument after i runs code.
    int last_call = -1;
    std::vector<bool> later_call(nargs + 1, false), later_effect(nargs + 1, false),
        later_assign(nargs + 1, false);
    for (int i = nargs - 1; i >= 0; i--) {
        later_call[i] = later_call[i + 1] || e->args[i]->has_call;
        later_effect[i] = later_effect[i + 1] || e->args[i]->has_effect;
        later_assign[i] = later_assign[i + 1] || e->args[i]->has_assign;
        if (last_call < 0 && e->args[i]->has_call)
            last_call = i;
    }
    Gen_HoldAcross(fn, later_call[0], later_effect[0], later_assign[0]);
    std::vector<val_t> vals(nargs);
    bool bad = false;
    for (int i = 0; i < nargs; i++) {
        int pt = i < fixed ? ft.params[i] : ft.params.back();
        int32_t slot = OFS_PARM0 + 3 * i;
        vals[i] = Gen_Expr(e->args[i], pt, i > last_call ? &slot : nullptr);
        val_t &v = vals[i];
        if (v.bad) {
            bad = true;
            continue;
        }
        if (v.type != pt) {
            Progc_Error(CC(), e->args[i]->pos, "argument %d of %s must be a %s, not a %s", i + 1,
                        fname.c_str(), Gen_TypeName(pt).c_str(), Gen_TypeName(v.type).c_str());
            bad = true;
            continue;
        }
        // Later arguments are compiled before this one is copied into place.
        if (i < last_call)
            Gen_HoldAcross(v, later_call[i + 1], later_effect[i + 1], later_assign[i + 1]);
    }
    if (bad) {
        for (val_t &v : vals)
            Gen_Release(v);
        Gen_Release(fn);
        return Gen_Bad();
    }
    for (int i = 0; i < nargs; i++) {
        Gen_StoreTo(vals[i], OFS_PARM0 + 3 * i);
        Gen_Release(vals[i]);
    }
    int32_t fr = Gen_Operand(fn);
    Gen_Emit(OP_CALL0 + nargs, fr);
    Gen_Release(fn);
    val_t r;
    r.type = ft.aux;
    r.ref = OFS_RETURN;
    r.fragile = true;
    return r;
}

// The opcode of a binary operation on two operand types, with the result
// type; -1 when the operation does not exist.
static int Gen_BinaryOp(tok_t op, int ta, int tb, int &result) {
    result = TY_FLOAT;
    etype_t k = Gen_Kind(ta);
    bool same = ta == tb;
    bool ff = ta == TY_FLOAT && tb == TY_FLOAT;
    bool vv = ta == TY_VECTOR && tb == TY_VECTOR;
    switch (op) {
    case P_PLUS:
        if (ff)
            return OP_ADD_F;
        if (vv) {
            result = TY_VECTOR;
            return OP_ADD_V;
        }
        return -1;
    case P_MINUS:
        if (ff)
            return OP_SUB_F;
        if (vv) {
            result = TY_VECTOR;
            return OP_SUB_V;
        }
        return -1;
    case P_STAR:
        if (ff)
            return OP_MUL_F;
        if (vv)
            return OP_MUL_V;
        result = TY_VECTOR;
        if (ta == TY_FLOAT && tb == TY_VECTOR)
            return OP_MUL_FV;
        if (ta == TY_VECTOR && tb == TY_FLOAT)
            return OP_MUL_VF;
        return -1;
    case P_SLASH: return ff ? OP_DIV : -1;
    case P_AMP: return ff ? OP_BITAND : -1;
    case P_PIPE: return ff ? OP_BITOR : -1;
    case P_LT: return ff ? OP_LT : -1;
    case P_LE: return ff ? OP_LE : -1;
    case P_GT: return ff ? OP_GT : -1;
    case P_GE: return ff ? OP_GE : -1;
    case P_EQ:
    case P_NE: {
        if (!same)
            return -1;
        int base;
        switch (k) {
        case T_FLOAT: base = OP_EQ_F; break;
        case T_VECTOR: base = OP_EQ_V; break;
        case T_STRING: base = OP_EQ_S; break;
        case T_ENTITY:
        case T_FIELD: base = OP_EQ_E; break;
        case T_FUNCTION: base = OP_EQ_FNC; break;
        default: return -1;
        }
        return op == P_EQ ? base : base + (OP_NE_F - OP_EQ_F);
    }
    default: return -1;
    }
}

static const char *Gen_OpText(tok_t op) {
    switch (op) {
    case P_PLUS: return "+";
    case P_MINUS: return "-";
    case P_STAR: return "*";
    case P_SLASH: return "/";
    case P_AMP: return "&";
    case P_PIPE: return "|";
    case P_LT: return "<";
    case P_LE: return "<=";
    case P_GT: return ">";
    case P_GE: return ">=";
    case P_EQ: return "==";
    case P_NE: return "!=";
    case P_ANDAND: return "&&";
    case P_OROR: return "||";
    case P_ADD_ASSIGN: return "+=";
    case P_SUB_ASSIGN: return "-=";
    case P_MUL_ASSIGN: return "*=";
    case P_DIV_ASSIGN: return "/=";
    case P_AND_ASSIGN: return "&=";
    case P_OR_ASSIGN: return "|=";
    default: return "?";
    }
}

// Emits op a b into a result; a and b are consumed.
static val_t Gen_Operate(tok_t op, val_t &a, val_t &b, pos_t pos, const int32_t *dest) {
    int result;
    int opcode = Gen_BinaryOp(op, a.type, b.type, result);
    if (opcode < 0) {
        if (op == P_SLASH && a.type == TY_VECTOR && b.type == TY_FLOAT)
            Progc_Error(CC(), pos, "a vector cannot be divided; multiply it by (1 / x)");
        else
            Progc_Error(CC(), pos, "'%s' does not apply to a %s and a %s", Gen_OpText(op),
                        Gen_TypeName(a.type).c_str(), Gen_TypeName(b.type).c_str());
        Gen_Release(a);
        Gen_Release(b);
        return Gen_Bad();
    }
    if (a.is_const && b.is_const) {
        val_t out;
        if (!Gen_FoldBinary(op, a, b, pos, out))
            return Gen_Bad();
        return out;
    }
    if (op == P_SLASH && b.is_const && b.cv.f[0] == 0) {
        Progc_Error(CC(), pos, "division by a constant zero");
        Gen_Release(a);
        return Gen_Bad();
    }
    int32_t ar = Gen_Operand(a), br = Gen_Operand(b);
    const val_t *avoid = opcode == OP_MUL_FV ? &a : opcode == OP_MUL_VF ? &b : nullptr;
    // A string "!=" gives a text difference, not 1: compare for equality
    // and invert, so the value is a true boolean.
    bool ne_s = opcode == OP_NE_S;
    val_t out = Gen_ResultSlot(result, &a, &b, dest, avoid);
    Gen_Emit(ne_s ? OP_EQ_S : opcode, ar, br, out.ref);
    if (ne_s)
        Gen_Emit(OP_NOT_F, out.ref, 0, out.ref);
    Gen_Release(a);
    Gen_Release(b);
    out.exact = result == TY_FLOAT && opcode != OP_MUL_F && opcode != OP_DIV &&
                opcode != OP_ADD_F && opcode != OP_SUB_F && opcode != OP_MUL_V;
    return out;
}

// 0/1 from a condition: used for && and || in a value, and for operands
// the AND and OR opcodes cannot take.
static val_t Gen_BoolValue(expr_t *e, const int32_t *dest) {
    label_t lfalse, lend;
    val_t out = Gen_ResultSlot(TY_FLOAT, nullptr, nullptr, dest);
    Gen_Cond(e, false, lfalse);
    val_t one = Gen_ConstFloat(1), zero = Gen_ConstFloat(0);
    Gen_StoreTo(one, out.ref);
    Gen_Jump(OP_GOTO, 0, lend);
    Gen_Place(lfalse);
    Gen_StoreTo(zero, out.ref);
    Gen_Place(lend);
    out.exact = true;
    return out;
}

static val_t Gen_Binary(expr_t *e, const int32_t *dest) {
    if (e->op == P_ANDAND || e->op == P_OROR) {
        bool ta, tb;
        if (Gen_StaticTruth(e->a, ta) && Gen_StaticTruth(e->b, tb))
            return Gen_ConstFloat(e->op == P_ANDAND ? (ta && tb) : (ta || tb));
        // Both sides floats with no effect on the right: the opcode, which
        // evaluates both, gives the same answer in one statement.
        if (!e->a->has_effect && !e->b->has_effect) {
            size_t mark = CC().statements.size();
            bool was_reachable = gen.reachable;
            int last_label = gen.last_label;
            val_t a = Gen_Expr(e->a);
            if (a.bad)
                return a;
            if (a.type == TY_FLOAT) {
                val_t b = Gen_Expr(e->b);
                if (b.bad) {
                    Gen_Release(a);
                    return b;
                }
                if (b.type == TY_FLOAT) {
                    if (a.is_const && b.is_const) {
                        val_t out;
                        Gen_FoldBinary(e->op, a, b, e->pos, out);
                        return out;
                    }
                    int32_t ar = Gen_Operand(a), br = Gen_Operand(b);
                    val_t out = Gen_ResultSlot(TY_FLOAT, &a, &b, dest);
                    Gen_Emit(e->op == P_ANDAND ? OP_AND : OP_OR, ar, br, out.ref);
                    Gen_Release(a);
                    Gen_Release(b);
                    out.exact = true;
                    return out;
                }
                Gen_Release(b);
            }
            Gen_Release(a);
            // Not both floats: compile again as jumps, taking back the
            // loads the first attempt emitted (they have no effects).
            CC().statements.resize(mark);
            gen.reachable = was_reachable;
            gen.last_label = last_label;
        }
        return Gen_BoolValue(e, dest);
    }
    val_t a, b;
    if (e->a->kind == E_NULL && e->b->kind != E_NULL) {
        b = Gen_Expr(e->b);
        a = Gen_Expr(e->a, b.type);
    } else {
        a = Gen_Expr(e->a);
        Gen_Hold(a, e->b);
        b = Gen_Expr(e->b, a.type);
    }
    if (a.bad || b.bad) {
        Gen_Release(a);
        Gen_Release(b);
        return Gen_Bad();
    }
    return Gen_Operate(e->op, a, b, e->pos, dest);
}

static val_t Gen_Unary(expr_t *e, const int32_t *dest) {
    val_t a = Gen_Expr(e->a);
    if (a.bad)
        return a;
    if (e->op == P_NOT) {
        etype_t k = Gen_Kind(a.type);
        if (a.is_const) {
            bool t = Gen_ConstTruth(a.cv);
            return Gen_ConstFloat(t ? 0.0f : 1.0f);
        }
        int op;
        switch (k) {
        case T_FLOAT: op = OP_NOT_F; break;
        case T_VECTOR: op = OP_NOT_V; break;
        case T_STRING: op = OP_NOT_S; break;
        case T_ENTITY: op = OP_NOT_ENT; break;
        case T_FUNCTION: op = OP_NOT_FNC; break;
        default:
            Progc_Error(CC(), e->pos, "'!' does not apply to a %s", Gen_TypeName(a.type).c_str());
            Gen_Release(a);
            return Gen_Bad();
        }
        int32_t ar = Gen_Operand(a);
        val_t out = Gen_ResultSlot(TY_FLOAT, k != T_VECTOR ? &a : nullptr, nullptr, dest);
        Gen_Emit(op, ar, 0, out.ref);
        Gen_Release(a);
        out.exact = true;
        return out;
    }
    // unary minus
    if (a.type != TY_FLOAT && a.type != TY_VECTOR) {
        Progc_Error(CC(), e->pos, "'-' does not apply to a %s", Gen_TypeName(a.type).c_str());
        Gen_Release(a);
        return Gen_Bad();
    }
    if (a.is_const) {
        for (float &f : a.cv.f)
            f = -f;
        return a;
    }
    val_t zero;
    zero.is_const = true;
    zero.type = zero.cv.type = a.type;
    int32_t zr = Gen_Operand(zero), ar = Gen_Operand(a);
    val_t out = Gen_ResultSlot(a.type, &a, nullptr, dest);
    Gen_Emit(a.type == TY_FLOAT ? OP_SUB_F : OP_SUB_V, zr, ar, out.ref);
    Gen_Release(a);
    return out;
}

static val_t Gen_Ternary(expr_t *e, int want, const int32_t *dest) {
    bool truth;
    if (Gen_StaticTruth(e->a, truth)) {
        // Only the chosen branch runs; the other is still checked.
        bool saved = gen.reachable;
        gen.reachable = false;
        gen.const_dead++;
        val_t skipped = Gen_Expr(truth ? e->c : e->b, want);
        gen.const_dead--;
        gen.reachable = saved;
        Gen_Release(skipped);
        return Gen_Expr(truth ? e->b : e->c, want, dest);
    }
    label_t lelse, lend;
    Gen_Cond(e->a, false, lelse);
    // The result's slot must exist before either branch runs; its type comes
    // from the first branch (or the context, when that branch is null).
    bool first_null = e->b->kind == E_NULL;
    int type = first_null ? want : -1;
    val_t out;
    val_t vb;
    if (!first_null) {
        vb = Gen_Expr(e->b, want);
        if (vb.bad) {
            Gen_Place(lelse);
            val_t vc = Gen_Expr(e->c, want);
            Gen_Release(vc);
            Gen_Place(lend);
            return Gen_Bad();
        }
        type = vb.type;
    }
    if (type < 0 || type == TY_VOID) {
        Progc_Error(CC(), e->pos,
                    type < 0 ? "'null' needs a type from its context"
                             : "the branches of '?:' cannot be void");
        Gen_Release(vb);
        return Gen_Bad();
    }
    out = dest ? val_t() : Gen_NewTemp(type);
    if (dest) {
        out.type = type;
        out.ref = *dest;
    }
    if (first_null)
        vb = Gen_Null(e->b, type);
    Gen_StoreTo(vb, out.ref);
    Gen_Release(vb);
    Gen_Jump(OP_GOTO, 0, lend);
    Gen_Place(lelse);
    val_t vc = Gen_Expr(e->c, type, &out.ref);
    if (!vc.bad && vc.type != type)
        Progc_Error(CC(), e->c->pos, "the branches of '?:' are a %s and a %s",
                    Gen_TypeName(type).c_str(), Gen_TypeName(vc.type).c_str());
    if (!vc.bad)
        Gen_StoreTo(vc, out.ref);
    Gen_Release(vc);
    Gen_Place(lend);
    return out;
}

static val_t Gen_Expr(expr_t *e, int want, const int32_t *dest) {
    val_t v;
    switch (e->kind) {
    case E_NUMBER: return Gen_ConstFloat(e->num);
    case E_VECTOR:
        v.type = v.cv.type = TY_VECTOR;
        v.is_const = true;
        for (int i = 0; i < 3; i++)
            v.cv.f[i] = e->vec[i];
        return v;
    case E_STRING:
        v.type = v.cv.type = TY_STRING;
        v.is_const = true;
        v.cv.s = e->text;
        return v;
    case E_NULL: return Gen_Null(e, want);
    case E_NAME: return Gen_Name(e);
    case E_CALL: return Gen_Call(e);
    case E_MEMBER: return Gen_Member(e, dest);
    case E_UNARY: return Gen_Unary(e, dest);
    case E_BINARY: return Gen_Binary(e, dest);
    case E_ASSIGN: return Gen_Assign(e, false);
    case E_TERNARY: return Gen_Ternary(e, want, dest);
    case E_INCDEC: return Gen_IncDec(e, false);
    }
    return Gen_Bad();
}

// ---------------------------------------------------------------------------
// Assignment

// An assignable place, or an error.
static place_t Gen_Target(expr_t *e, const char *what) {
    place_t p;
    if (e->kind == E_NAME) {
        int local = -1;
        symbol_t *s = Gen_Lookup(e->text, &local);
        if (!s) {
            Progc_Error(CC(), e->pos, "'%s' is not declared", e->text.c_str());
            return p;
        }
        if (s->kind != SYM_GLOBAL && s->kind != SYM_LOCAL) {
            const char *kind = s->kind == SYM_CONST  ? "a constant"
                               : s->kind == SYM_FUNC ? "a function"
                                                     : "a field's name (use entity.field)";
            Progc_Error(CC(), e->pos, "cannot %s '%s': it is %s", what, e->text.c_str(), kind);
            return p;
        }
        p.val.type = s->type;
        p.val.ref = s->ref;
        p.val.var = true;
        p.type = s->type;
        p.sym_local = s->kind == SYM_LOCAL ? local : -1;
        p.ok = true;
        return p;
    }
    if (e->kind == E_MEMBER) {
        p = Gen_PlaceOf(e);
        if (p.ok && !p.field && !p.val.var) {
            Progc_Error(CC(), e->pos, "cannot %s this: it is not a variable or a field", what);
            Gen_Release(p.val);
            p.ok = false;
        }
        return p;
    }
    Progc_Error(CC(), e->pos, "cannot %s this expression", what);
    return p;
}

static int32_t Gen_AddressOf(place_t &p) {
    int32_t er = Gen_Operand(p.val);
    val_t ptr = Gen_NewTemp(TY_FLOAT);
    Gen_Emit(OP_ADDRESS, er, p.fld, ptr.ref);
    return ptr.ref;
}

static tok_t Gen_CompoundOp(tok_t op) {
    switch (op) {
    case P_ADD_ASSIGN: return P_PLUS;
    case P_SUB_ASSIGN: return P_MINUS;
    case P_MUL_ASSIGN: return P_STAR;
    case P_DIV_ASSIGN: return P_SLASH;
    case P_AND_ASSIGN: return P_AMP;
    case P_OR_ASSIGN: return P_PIPE;
    default: return P_ASSIGN;
    }
}

// A field target's entity is computed after the right-hand side, so a call
// there cannot change it in between and it needs no copy; a variable target
// is computed first, so the right-hand side can be built straight into it.
static val_t Gen_Assign(expr_t *e, bool discard) {
    tok_t op = Gen_CompoundOp(e->op);
    bool rhs_first = e->a->kind == E_MEMBER && e->b->kind != E_NULL;
    place_t lv;
    val_t r;
    if (rhs_first) {
        r = Gen_Expr(e->b);
        if (!r.bad)
            Gen_Hold(r, e->a);
        lv = Gen_Target(e->a, "assign to");
        if (r.bad || !lv.ok) {
            Gen_Release(r);
            Gen_Release(lv.val);
            return Gen_Bad();
        }
    } else {
        lv = Gen_Target(e->a, "assign to");
        if (!lv.ok) {
            val_t v = Gen_Expr(e->b);
            Gen_Release(v);
            return Gen_Bad();
        }
        const int32_t *into = op == P_ASSIGN && !lv.field ? &lv.val.ref : nullptr;
        r = Gen_Expr(e->b, lv.type, into);
        if (r.bad) {
            Gen_Release(lv.val);
            return r;
        }
    }
    if (op == P_ASSIGN) {
        if (r.type != lv.type) {
            Progc_Error(CC(), e->pos, "cannot assign a %s to a %s", Gen_TypeName(r.type).c_str(),
                        Gen_TypeName(lv.type).c_str());
            Gen_Release(r);
            Gen_Release(lv.val);
            return Gen_Bad();
        }
        if (lv.field) {
            int32_t rr = Gen_Operand(r);
            int32_t ptr = Gen_AddressOf(lv);
            Gen_Emit(Gen_StorePOp(Gen_Kind(lv.type)), rr, ptr);
            Gen_FreeWords(ptr, 1);
            Gen_Release(lv.val);
            if (discard) {
                Gen_Release(r);
                return val_t();
            }
            return r;
        }
        Gen_StoreTo(r, lv.val.ref);
        Gen_Release(r);
        return lv.val;
    }
    // compound: place = place op rhs
    int result;
    if (Gen_BinaryOp(op, lv.type, r.type, result) < 0 || result != lv.type) {
        Progc_Error(CC(), e->pos, "'%s' does not apply to a %s and a %s", Gen_OpText(e->op),
                    Gen_TypeName(lv.type).c_str(), Gen_TypeName(r.type).c_str());
        Gen_Release(r);
        Gen_Release(lv.val);
        return Gen_Bad();
    }
    if (lv.field) {
        val_t cur = Gen_LoadPlace(lv, nullptr, true);
        val_t out = Gen_Operate(op, cur, r, e->pos, nullptr);
        if (out.bad) {
            Gen_Release(lv.val);
            return out;
        }
        int32_t orf = Gen_Operand(out);
        int32_t ptr = Gen_AddressOf(lv);
        Gen_Emit(Gen_StorePOp(Gen_Kind(lv.type)), orf, ptr);
        Gen_FreeWords(ptr, 1);
        Gen_Release(lv.val);
        if (discard) {
            Gen_Release(out);
            return val_t();
        }
        return out;
    }
    val_t cur = lv.val;
    val_t out = Gen_Operate(op, cur, r, e->pos, &lv.val.ref);
    if (out.bad)
        return out;
    Gen_StoreTo(out, lv.val.ref);
    Gen_Release(out);
    return lv.val;
}

static val_t Gen_IncDec(expr_t *e, bool discard) {
    place_t lv = Gen_Target(e->a, e->op == P_INC ? "increment" : "decrement");
    if (!lv.ok)
        return Gen_Bad();
    if (lv.type != TY_FLOAT) {
        Progc_Error(CC(), e->pos, "'%s' needs a float, not a %s", e->op == P_INC ? "++" : "--",
                    Gen_TypeName(lv.type).c_str());
        Gen_Release(lv.val);
        return Gen_Bad();
    }
    int op = e->op == P_INC ? OP_ADD_F : OP_SUB_F;
    val_t one = Gen_ConstFloat(1);
    int32_t oner = Gen_Operand(one);
    bool keep_old = e->postfix && !discard;
    val_t old;
    if (lv.field) {
        val_t cur = Gen_LoadPlace(lv, nullptr, true);
        if (keep_old) {
            old = Gen_NewTemp(TY_FLOAT);
            Gen_Emit(OP_STORE_F, cur.ref, old.ref);
        }
        Gen_Emit(op, cur.ref, oner, cur.ref);
        int32_t ptr = Gen_AddressOf(lv);
        Gen_Emit(OP_STOREP_F, cur.ref, ptr);
        Gen_FreeWords(ptr, 1);
        Gen_Release(lv.val);
        if (keep_old || discard) {
            Gen_Release(cur);
            return old;
        }
        return cur;
    }
    if (keep_old) {
        old = Gen_NewTemp(TY_FLOAT);
        Gen_Emit(OP_STORE_F, lv.val.ref, old.ref);
    }
    Gen_Emit(op, lv.val.ref, oner, lv.val.ref);
    return keep_old ? old : lv.val;
}

// ---------------------------------------------------------------------------
// Conditions: jumps taken when the condition's truth equals jump_if.

static void Gen_Test(val_t &v, bool jump_if, label_t &l, pos_t pos) {
    if (v.bad)
        return;
    if (v.is_const) {
        if (Gen_ConstTruth(v.cv) == jump_if)
            Gen_Jump(OP_GOTO, 0, l);
        return;
    }
    etype_t k = Gen_Kind(v.type);
    int not_op = -1;
    switch (k) {
    case T_FLOAT:
        // The jump opcodes test the raw word, to which -0 is not zero.
        if (!v.exact)
            not_op = OP_NOT_F;
        break;
    case T_VECTOR: not_op = OP_NOT_V; break;
    case T_STRING: not_op = OP_NOT_S; break;
    case T_ENTITY:
    case T_FUNCTION:
    case T_FIELD: break;
    default:
        Progc_Error(CC(), pos, "a %s cannot be a condition", Gen_TypeName(v.type).c_str());
        Gen_Release(v);
        return;
    }
    int32_t r = Gen_Operand(v);
    if (not_op >= 0) {
        val_t t = Gen_ResultSlot(TY_FLOAT, k == T_FLOAT ? &v : nullptr, nullptr, nullptr);
        Gen_Emit(not_op, r, 0, t.ref);
        Gen_Release(v);
        Gen_Jump(jump_if ? OP_IFNOT : OP_IF, t.ref, l);
        Gen_Release(t);
        return;
    }
    Gen_Jump(jump_if ? OP_IF : OP_IFNOT, r, l);
    Gen_Release(v);
}

static void Gen_Cond(expr_t *e, bool jump_if, label_t &l) {
    if (e->kind == E_UNARY && e->op == P_NOT) {
        Gen_Cond(e->a, !jump_if, l);
        return;
    }
    if (e->kind == E_BINARY && (e->op == P_ANDAND || e->op == P_OROR)) {
        bool is_and = e->op == P_ANDAND;
        if (is_and != jump_if) {
            // && jumping when false, || jumping when true: either side does it.
            Gen_Cond(e->a, jump_if, l);
            Gen_Cond(e->b, jump_if, l);
        } else {
            label_t skip;
            Gen_Cond(e->a, !jump_if, skip);
            Gen_Cond(e->b, jump_if, l);
            Gen_Place(skip);
        }
        return;
    }
    if (e->kind == E_ASSIGN && e->op == P_ASSIGN && !e->parens)
        Progc_Warning(CC(), e->pos,
                      "assignment used as a condition; write '==' to compare, or put the "
                      "assignment in parentheses if it is meant");
    if (e->kind == E_BINARY && e->op == P_NE) {
        // Strings: the text difference is a fine truth value for a jump.
        val_t a = Gen_Expr(e->a);
        Gen_Hold(a, e->b);
        val_t b = Gen_Expr(e->b, a.type);
        bool strings = !a.bad && !b.bad && a.type == TY_STRING && b.type == TY_STRING;
        if (strings && !(a.is_const && b.is_const)) {
            int32_t ar = Gen_Operand(a), br = Gen_Operand(b);
            val_t t = Gen_ResultSlot(TY_FLOAT, &a, &b, nullptr);
            Gen_Emit(OP_NE_S, ar, br, t.ref);
            Gen_Release(a);
            Gen_Release(b);
            t.exact = true;
            Gen_Test(t, jump_if, l, e->pos);
            return;
        }
        if (a.bad || b.bad) {
            Gen_Release(a);
            Gen_Release(b);
            return;
        }
        val_t v = Gen_Operate(P_NE, a, b, e->pos, nullptr);
        Gen_Test(v, jump_if, l, e->pos);
        return;
    }
    val_t v = Gen_Expr(e);
    Gen_Test(v, jump_if, l, e->pos);
}

// ---------------------------------------------------------------------------
// Statements

static void Gen_Stmt(stmt_t *s);

static void Gen_PushScope() {
    gen.scope_marks.push_back(gen.scope.size());
}

static void Gen_PopScope() {
    size_t mark = gen.scope_marks.back();
    gen.scope_marks.pop_back();
    for (size_t i = mark; i < gen.scope.size(); i++) {
        symbol_t &s = gen.locals[gen.scope[i]];
        if (s.kind == SYM_LOCAL) {
            if (!s.read && !s.is_param)
                Progc_Warning(CC(), s.pos, "unused local variable '%s'", s.name.c_str());
            Gen_FreeWords(s.ref, Type_Size(CC(), s.type));
        }
    }
    gen.scope.resize(mark);
}

// A local name must be new in its own block.
static bool Gen_CheckLocalName(const std::string &name, pos_t pos) {
    size_t mark = gen.scope_marks.empty() ? 0 : gen.scope_marks.back();
    for (size_t i = mark; i < gen.scope.size(); i++) {
        const symbol_t &s = gen.locals[gen.scope[i]];
        if (s.name == name) {
            Gen_Redeclared(pos, name, s.pos);
            return false;
        }
    }
    return true;
}

static void Gen_Local(stmt_t *s) {
    int type = s->type;
    etype_t k = Gen_Kind(type);
    for (declarator_t &d : s->decls) {
        if (!Gen_CheckLocalName(d.name, d.pos))
            continue;
        if (type == TY_VOID) {
            Progc_Error(CC(), d.pos, "a variable cannot be void");
            continue;
        }
        symbol_t sym;
        sym.name = d.name;
        sym.pos = d.pos;
        sym.type = type;
        if (s->is_const) {
            if (!d.init) {
                Progc_Error(CC(), d.pos, "constant '%s' needs a value", d.name.c_str());
                continue;
            }
            val_t v = Gen_Expr(d.init, type);
            if (v.bad)
                continue;
            if (!v.is_const || v.type != type) {
                Progc_Error(CC(), d.init->pos, "constant '%s' needs a constant %s value",
                            d.name.c_str(), Gen_TypeName(type).c_str());
                Gen_Release(v);
                continue;
            }
            sym.kind = SYM_CONST;
            sym.value = v.cv;
            gen.locals.push_back(sym);
            gen.scope.push_back(static_cast<int>(gen.locals.size()) - 1);
            continue;
        }
        sym.kind = SYM_LOCAL;
        sym.ref = Gen_AllocWords(type_size[k]);
        // The initializer sees the names declared before this one only.
        if (d.init) {
            val_t v = Gen_Expr(d.init, type, &sym.ref);
            if (!v.bad && v.type != type)
                Progc_Error(CC(), d.init->pos, "cannot initialise the %s '%s' with a %s",
                            Gen_TypeName(type).c_str(), d.name.c_str(),
                            Gen_TypeName(v.type).c_str());
            else if (!v.bad)
                Gen_StoreTo(v, sym.ref);
            Gen_Release(v);
        }
        gen.locals.push_back(sym);
        gen.scope.push_back(static_cast<int>(gen.locals.size()) - 1);
    }
}

static void Gen_ExprStmt(expr_t *e) {
    val_t v;
    if (e->kind == E_ASSIGN)
        v = Gen_Assign(e, true);
    else if (e->kind == E_INCDEC)
        v = Gen_IncDec(e, true);
    else {
        if (!e->has_effect)
            Progc_Warning(CC(), e->pos, "this expression does nothing; its value is not used");
        v = Gen_Expr(e);
    }
    Gen_Release(v);
}

static void Gen_Block(stmt_t *s) {
    Gen_PushScope();
    bool warned = false;
    for (stmt_t *inner : s->list) {
        if (!gen.reachable && !warned && gen.const_dead == 0 && inner->kind != S_EMPTY) {
            Progc_Warning(CC(), inner->pos, "this statement is never reached");
            warned = true;
        }
        Gen_Stmt(inner);
    }
    Gen_PopScope();
}

// Compiles code that a constant condition never runs: checked, not emitted.
static void Gen_Dead(stmt_t *s) {
    bool saved = gen.reachable;
    gen.reachable = false;
    gen.const_dead++;
    Gen_Stmt(s);
    gen.const_dead--;
    gen.reachable = saved;
}

static void Gen_Loop(stmt_t *s) {
    label_t lbody, lcont, lcond, lbreak;
    bool truth = true;
    bool is_const = !s->e || Gen_StaticTruth(s->e, truth);
    if (s->kind == S_DO) {
        Gen_Place(lbody);
        gen.loops.push_back({&lbreak, &lcont});
        Gen_Stmt(s->body);
        gen.loops.pop_back();
        Gen_Place(lcont);
        if (is_const) {
            if (truth)
                Gen_Jump(OP_GOTO, 0, lbody);
        } else {
            Gen_Cond(s->e, true, lbody);
        }
        Gen_Place(lbreak);
        return;
    }
    if (is_const && !truth) {
        gen.loops.push_back({&lbreak, &lcont});
        Gen_Dead(s->body);
        gen.loops.pop_back();
        if (s->e2) {
            bool saved = gen.reachable;
            gen.reachable = false;
            val_t v = Gen_Expr(s->e2);
            Gen_Release(v);
            gen.reachable = saved;
        }
        return;
    }
    // The test sits after the body, so each turn costs one jump.
    bool reachable = gen.reachable;
    if (!is_const)
        Gen_Jump(OP_GOTO, 0, lcond);
    Gen_Place(lbody);
    gen.reachable = reachable;
    gen.loops.push_back({&lbreak, &lcont});
    Gen_Stmt(s->body);
    gen.loops.pop_back();
    Gen_Place(lcont);
    if (s->e2)
        Gen_ExprStmt(s->e2);
    if (is_const) {
        Gen_Jump(OP_GOTO, 0, lbody);
    } else {
        Gen_Place(lcond);
        Gen_Cond(s->e, true, lbody);
    }
    Gen_Place(lbreak);
}

static void Gen_Return(stmt_t *s) {
    if (!s->e) {
        if (gen.ret_type != TY_VOID)
            Progc_Error(CC(), s->pos, "this function returns a %s; 'return' needs a value",
                        Gen_TypeName(gen.ret_type).c_str());
        Gen_Emit(OP_RETURN);
        gen.reachable = false;
        return;
    }
    val_t v = Gen_Expr(s->e, gen.ret_type);
    if (v.bad) {
        gen.reachable = false;
        return;
    }
    if (gen.ret_type == TY_VOID) {
        Progc_Error(CC(), s->e->pos, "this function returns nothing, not a %s",
                    Gen_TypeName(v.type).c_str());
    } else if (v.type != gen.ret_type) {
        Progc_Error(CC(), s->e->pos, "this function returns a %s, not a %s",
                    Gen_TypeName(gen.ret_type).c_str(), Gen_TypeName(v.type).c_str());
    } else {
        Gen_Emit(OP_RETURN, Gen_Operand(v));
    }
    Gen_Release(v);
    gen.reachable = false;
}

static void Gen_Animate(expr_t *frame, expr_t *next) {
    val_t f = Gen_Expr(frame);
    Gen_Hold(f, next);
    val_t n = Gen_Expr(next);
    if (f.bad || n.bad) {
        Gen_Release(f);
        Gen_Release(n);
        return;
    }
    if (f.type != TY_FLOAT)
        Progc_Error(CC(), frame->pos, "an animation frame is a float, not a %s",
                    Gen_TypeName(f.type).c_str());
    const type_t &nt = CC().types[n.type];
    if (nt.kind != T_FUNCTION || nt.aux != TY_VOID || !nt.params.empty())
        Progc_Error(CC(), next->pos, "the next think function must be a 'void()', not a %s",
                    Gen_TypeName(n.type).c_str());
    else if (f.type == TY_FLOAT)
        Gen_Emit(OP_STATE, Gen_Operand(f), Gen_Operand(n));
    Gen_Release(f);
    Gen_Release(n);
}

static void Gen_Stmt(stmt_t *s) {
    switch (s->kind) {
    case S_EMPTY: break;
    case S_EXPR: Gen_ExprStmt(s->e); break;
    case S_LOCAL: Gen_Local(s); break;
    case S_BLOCK: Gen_Block(s); break;
    case S_IF: {
        bool truth;
        if (Gen_StaticTruth(s->e, truth)) {
            if (truth) {
                Gen_Stmt(s->body);
                if (s->other)
                    Gen_Dead(s->other);
            } else {
                Gen_Dead(s->body);
                if (s->other)
                    Gen_Stmt(s->other);
            }
            break;
        }
        label_t lelse, lend;
        Gen_Cond(s->e, false, lelse);
        Gen_Stmt(s->body);
        if (s->other) {
            Gen_Jump(OP_GOTO, 0, lend);
            Gen_Place(lelse);
            Gen_Stmt(s->other);
            Gen_Place(lend);
        } else {
            Gen_Place(lelse);
        }
        break;
    }
    case S_WHILE:
    case S_DO: Gen_Loop(s); break;
    case S_FOR:
        Gen_PushScope();
        if (s->init)
            Gen_Stmt(s->init);
        Gen_Loop(s);
        Gen_PopScope();
        break;
    case S_BREAK:
    case S_CONTINUE:
        if (gen.loops.empty()) {
            Progc_Error(CC(), s->pos, "'%s' outside a loop",
                        s->kind == S_BREAK ? "break" : "continue");
            break;
        }
        Gen_Jump(OP_GOTO, 0, s->kind == S_BREAK ? *gen.loops.back().brk : *gen.loops.back().cont);
        break;
    case S_RETURN: Gen_Return(s); break;
    case S_ANIMATE: Gen_Animate(s->e, s->e2); break;
    }
}

// ---------------------------------------------------------------------------
// Declarations

static int Gen_NewGlobalWords(int n) {
    int ofs = static_cast<int>(CC().globals.size());
    CC().globals.resize(ofs + n, 0);
    return ofs;
}

static symbol_t &Gen_AddSymbol(symbol_t s) {
    CC().globals_by_name.emplace(s.name, static_cast<int>(CC().symbols.size()));
    CC().symbols.push_back(std::move(s));
    return CC().symbols.back();
}

// Engine-facing globals that saved games keep: variables of the types the
// entity text writes, unless marked transient.
static uint16_t Gen_DefType(int type, bool saved) {
    etype_t k = Gen_Kind(type);
    uint16_t t = static_cast<uint16_t>(k);
    if (saved && (k == T_FLOAT || k == T_STRING || k == T_ENTITY))
        t |= DEF_SAVEGLOBAL;
    return t;
}

// A top-level constant expression: folds with no code, or reports why not.
static bool Gen_ConstInit(expr_t *e, int want, constval_t &out) {
    bool saved = gen.reachable;
    gen.reachable = false; // nothing may be emitted at the top level
    val_t v = Gen_Expr(e, want);
    gen.reachable = saved;
    if (v.bad)
        return false;
    if (!v.is_const) {
        Progc_Error(CC(), e->pos, "a top-level value must be a constant");
        return false;
    }
    out = v.cv;
    return true;
}

static void Gen_DeclareField(decl_t *d, declarator_t &dc) {
    compile_t &cc = CC();
    int vt = cc.types[d->type].aux;
    if (vt == TY_VOID) {
        Progc_Error(cc, dc.pos, "a field cannot be void");
        return;
    }
    if (d->is_const || d->transient || dc.init) {
        Progc_Error(cc, dc.pos, "a field has no value of its own: it is a word of every entity");
        return;
    }
    size_t n = dc.name.size();
    if (n >= 2 && dc.name[n - 2] == '_')
        Progc_Warning(cc, dc.pos,
                      "saved games and entity listings skip fields whose next-to-last "
                      "character is '_', as they do vector components; rename '%s'",
                      dc.name.c_str());
    symbol_t s;
    s.name = dc.name;
    s.kind = SYM_FIELD;
    s.type = d->type;
    s.pos = dc.pos;
    s.field_ofs = cc.num_fields;
    cc.num_fields += Type_Size(cc, vt);
    int g = Gen_NewGlobalWords(1);
    cc.globals[g] = static_cast<uint32_t>(s.field_ofs);
    s.ref = Ref_Make(REF_ABS, g);
    gen.field_global.emplace(s.field_ofs, s.ref);
    cc.fielddefs.push_back({static_cast<uint16_t>(Gen_Kind(vt)), s.field_ofs, dc.name});
    cc.globaldefs.push_back({T_FIELD, s.ref, dc.name});
    Gen_AddSymbol(std::move(s));
}

static void Gen_DeclareGlobal(decl_t *d) {
    compile_t &cc = CC();
    for (declarator_t &dc : d->decls) {
        auto prev = cc.globals_by_name.find(dc.name);
        if (prev != cc.globals_by_name.end()) {
            Gen_Redeclared(dc.pos, dc.name, cc.symbols[prev->second].pos);
            continue;
        }
        etype_t k = Gen_Kind(d->type);
        if (k == T_FIELD) {
            Gen_DeclareField(d, dc);
            continue;
        }
        if (d->type == TY_VOID) {
            Progc_Error(cc, dc.pos, "a variable cannot be void");
            continue;
        }
        symbol_t s;
        s.name = dc.name;
        s.type = d->type;
        s.pos = dc.pos;
        s.transient = d->transient;
        if (d->is_const) {
            if (!dc.init) {
                Progc_Error(cc, dc.pos, "constant '%s' needs a value", dc.name.c_str());
                continue;
            }
            if (k == T_FUNCTION) {
                Progc_Error(cc, dc.pos, "a function constant is just the function: drop 'const'");
                continue;
            }
            constval_t v;
            if (!Gen_ConstInit(dc.init, d->type, v))
                continue;
            if (v.type != d->type) {
                Progc_Error(cc, dc.init->pos, "constant '%s' is a %s, but its value is a %s",
                            dc.name.c_str(), Gen_TypeName(d->type).c_str(),
                            Gen_TypeName(v.type).c_str());
                continue;
            }
            s.kind = SYM_CONST;
            s.value = v;
            Gen_AddSymbol(std::move(s));
            continue;
        }
        s.kind = SYM_GLOBAL;
        int size = Type_Size(cc, d->type);
        int g = Gen_NewGlobalWords(size);
        s.ref = Ref_Make(REF_ABS, g);
        if (dc.init) {
            if (k == T_FUNCTION && dc.init->kind == E_NAME) {
                symbol_t *f = Gen_Lookup(dc.init->text);
                if (!f || f->kind != SYM_FUNC) {
                    Progc_Error(cc, dc.init->pos, "'%s' is not a function declared above",
                                dc.init->text.c_str());
                } else if (f->type != d->type) {
                    Progc_Error(cc, dc.init->pos, "'%s' is a %s, not a %s", f->name.c_str(),
                                Gen_TypeName(f->type).c_str(), Gen_TypeName(d->type).c_str());
                } else {
                    cc.globals[g] = static_cast<uint32_t>(f->func);
                }
            } else {
                constval_t v;
                if (Gen_ConstInit(dc.init, d->type, v)) {
                    if (v.type != d->type) {
                        Progc_Error(cc, dc.init->pos, "cannot initialise the %s '%s' with a %s",
                                    Gen_TypeName(d->type).c_str(), dc.name.c_str(),
                                    Gen_TypeName(v.type).c_str());
                    } else {
                        uint32_t w[3];
                        Gen_ConstValueWords(v, w);
                        for (int i = 0; i < size; i++)
                            cc.globals[g + i] = w[i];
                    }
                }
            }
        }
        cc.globaldefs.push_back({Gen_DefType(d->type, !d->transient), s.ref, dc.name});
        Gen_AddSymbol(std::move(s));
    }
}

static void Gen_DeclareEnum(decl_t *d) {
    compile_t &cc = CC();
    float next = 0;
    for (declarator_t &dc : d->decls) {
        if (dc.init) {
            constval_t v;
            if (!Gen_ConstInit(dc.init, TY_FLOAT, v))
                continue;
            if (v.type != TY_FLOAT) {
                Progc_Error(cc, dc.init->pos, "an enum value is a float, not a %s",
                            Gen_TypeName(v.type).c_str());
                continue;
            }
            next = v.f[0];
        }
        auto prev = cc.globals_by_name.find(dc.name);
        if (prev != cc.globals_by_name.end()) {
            Gen_Redeclared(dc.pos, dc.name, cc.symbols[prev->second].pos);
        } else {
            symbol_t s;
            s.name = dc.name;
            s.kind = SYM_CONST;
            s.type = TY_FLOAT;
            s.pos = dc.pos;
            s.value.type = TY_FLOAT;
            s.value.f[0] = next;
            Gen_AddSymbol(std::move(s));
        }
        next += 1;
    }
}

static void Gen_DeclareFunction(decl_t *d) {
    compile_t &cc = CC();
    const type_t &ft = cc.types[d->type];
    if (ft.varargs && d->builtin < 0)
        Progc_Error(cc, d->pos, "only a builtin takes '...'; '%s' needs fixed parameters",
                    d->name.c_str());
    if (static_cast<int>(ft.params.size()) > MAX_PARMS) {
        Progc_Error(cc, d->pos, "a function takes at most %d parameters, '%s' has %d", MAX_PARMS,
                    d->name.c_str(), static_cast<int>(ft.params.size()));
        return;
    }
    for (const param_t &p : d->params)
        if (p.type == TY_VOID) {
            Progc_Error(cc, p.pos, "a parameter cannot be void");
            return;
        }
    bool defines = d->body || d->builtin >= 0;
    auto prev = cc.globals_by_name.find(d->name);
    if (prev != cc.globals_by_name.end()) {
        symbol_t &s = cc.symbols[prev->second];
        if (s.kind != SYM_FUNC) {
            Gen_Redeclared(d->pos, d->name, s.pos);
            return;
        }
        if (s.type != d->type) {
            Progc_Error(cc, d->pos, "'%s' was declared as a %s, here it is a %s", d->name.c_str(),
                        Gen_TypeName(s.type).c_str(), Gen_TypeName(d->type).c_str());
            Progc_Note(cc, s.pos, "the earlier declaration of '%s' is here", d->name.c_str());
            return;
        }
        if (defines && s.defined) {
            Progc_Error(cc, d->pos, "'%s' is defined twice", d->name.c_str());
            Progc_Note(cc, s.pos, "the earlier definition of '%s' is here", d->name.c_str());
            return;
        }
        if (defines) {
            s.defined = true;
            s.pos = d->pos;
            gfunction_t &f = cc.functions[s.func];
            f.file = d->pos.file;
            f.pos = d->pos;
            if (d->builtin >= 0)
                f.first_statement = -d->builtin;
        }
        return;
    }
    symbol_t s;
    s.name = d->name;
    s.kind = SYM_FUNC;
    s.type = d->type;
    s.pos = d->pos;
    s.defined = defines;
    s.func = static_cast<int>(cc.functions.size());
    gfunction_t f;
    f.name = d->name;
    f.file = d->pos.file;
    f.pos = d->pos;
    f.num_parms = static_cast<int>(ft.params.size());
    for (int i = 0; i < f.num_parms && i < MAX_PARMS; i++)
        f.parm_size[i] = static_cast<uint8_t>(Type_Size(cc, ft.params[i]));
    if (d->builtin >= 0)
        f.first_statement = -d->builtin;
    cc.functions.push_back(f);
    int g = Gen_NewGlobalWords(1);
    cc.globals[g] = static_cast<uint32_t>(s.func);
    s.ref = Ref_Make(REF_ABS, g);
    cc.globaldefs.push_back({T_FUNCTION, s.ref, d->name});
    Gen_AddSymbol(std::move(s));
}

// ---------------------------------------------------------------------------
// Function bodies

static void Gen_FunctionBody(decl_t *d) {
    compile_t &cc = CC();
    auto it = cc.globals_by_name.find(d->name);
    if (it == cc.globals_by_name.end())
        return;
    symbol_t &fs = cc.symbols[it->second];
    if (fs.kind != SYM_FUNC || fs.pos.line != d->pos.line || fs.pos.file != d->pos.file ||
        fs.pos.col != d->pos.col)
        return; // its declaration failed
    gfunction_t &f = cc.functions[fs.func];
    gen.ret_type = cc.types[d->type].aux;
    gen.used.clear();
    gen.high = 0;
    gen.locals.clear();
    gen.scope.clear();
    gen.scope_marks.clear();
    gen.loops.clear();
    gen.last_label = -1;
    gen.pending_owner.clear();
    gen.reachable = true;
    gen.const_dead = 0;

    Gen_PushScope();
    for (const param_t &p : d->params) {
        symbol_t s;
        s.name = p.name;
        s.pos = p.pos;
        s.kind = SYM_LOCAL;
        s.type = p.type;
        s.is_param = true;
        s.ref = Gen_AllocWords(Type_Size(cc, p.type));
        if (p.name.empty()) {
            Progc_Error(cc, p.pos, "a parameter of a function with a body needs a name");
            continue;
        }
        if (!Gen_CheckLocalName(p.name, p.pos))
            continue;
        gen.locals.push_back(s);
        gen.scope.push_back(static_cast<int>(gen.locals.size()) - 1);
    }
    f.first_statement = static_cast<int>(cc.statements.size());
    if (d->anim_frame)
        Gen_Animate(d->anim_frame, d->anim_next);
    Gen_Block(d->body);
    if (gen.reachable) {
        if (gen.ret_type != TY_VOID)
            Progc_Warning(cc, d->body->end, "'%s' can reach its end without returning a value",
                          d->name.c_str());
        Gen_Emit(OP_DONE);
    }
    Gen_PopScope();
    f.locals = gen.high;
    cc.locals_size = std::max(cc.locals_size, gen.high);
    if (gen.high > LOCALSTACK_SIZE)
        Progc_Error(cc, d->pos,
                    "'%s' needs %d words of parameters and locals; the interpreter saves at "
                    "most %d per call",
                    d->name.c_str(), gen.high, LOCALSTACK_SIZE);
}

// ---------------------------------------------------------------------------
// The engine's fixed layout

static const char *Gen_ETypeName(etype_t k) {
    static constexpr const char *names[NUM_ETYPES] = {"void",   "string", "float",    "vector",
                                                      "entity", "field",  "function", "pointer"};
    return names[k];
}

static etype_t Gen_SymbolETtype(const symbol_t &s) {
    if (s.kind == SYM_FUNC)
        return T_FUNCTION;
    if (s.kind == SYM_FIELD)
        return T_FIELD;
    return Gen_Kind(s.type);
}

// The system definitions must put the engine's globals and fields first, in
// its order, with its names and types; otherwise the crc stamp would lie.
static void Gen_CheckContract() {
    compile_t &cc = CC();
    std::unordered_map<int, const symbol_t *> at_global, at_field;
    for (const symbol_t &s : cc.symbols) {
        if (s.kind == SYM_FIELD) {
            at_field.emplace(s.field_ofs, &s);
            at_global.emplace(Ref_Index(s.ref), &s);
        } else if (s.kind == SYM_GLOBAL || s.kind == SYM_FUNC) {
            at_global.emplace(Ref_Index(s.ref), &s);
        }
    }
    const char *hint = "the system definitions must come first and declare the engine's globals "
                       "and then its fields in the engine's order";
    for (const progs_fixeddef_t &fx : pr_fixed_globals) {
        auto it = at_global.find(fx.ofs);
        std::string want = Progc_Cat({fx.name ? "'" : "a ", fx.name ? fx.name : "",
                                      fx.name ? "' (" : "(", Gen_ETypeName(fx.type), ")"});
        if (it == at_global.end()) {
            Diag_Fail(cc.diag, "brask-cc",
                      "the program does not declare the engine's global %d, %s; %s", fx.ofs,
                      want.c_str(), hint);
            break;
        }
        const symbol_t &s = *it->second;
        etype_t k = Gen_SymbolETtype(s);
        if ((fx.name && s.name != fx.name) || k != fx.type) {
            Progc_Error(cc, s.pos,
                        "the engine's global %d must be %s, but '%s' (%s) is declared there; %s",
                        fx.ofs, want.c_str(), s.name.c_str(), Gen_ETypeName(k), hint);
            break;
        }
    }
    for (const progs_fixeddef_t &fx : pr_fixed_fields) {
        auto it = at_field.find(fx.ofs);
        std::string want =
            Progc_Cat({fx.name ? "'" : "a field ", fx.name ? fx.name : "", fx.name ? "' " : "", "(",
                       fx.type == T_VOID ? "one word" : Gen_ETypeName(fx.type), ")"});
        if (it == at_field.end()) {
            Diag_Fail(cc.diag, "brask-cc",
                      "the program does not declare the engine's field %d, %s; %s", fx.ofs,
                      want.c_str(), hint);
            break;
        }
        const symbol_t &s = *it->second;
        etype_t k = Gen_Kind(cc.types[s.type].aux);
        bool type_ok = fx.type == T_VOID ? type_size[k] == 1 : k == fx.type;
        if ((fx.name && s.name != fx.name) || !type_ok) {
            Progc_Error(cc, s.pos,
                        "the engine's field %d must be %s, but '%s' (%s) is declared there; %s",
                        fx.ofs, want.c_str(), s.name.c_str(), Gen_ETypeName(k), hint);
            break;
        }
    }
}

void Gen_Program(compile_t &cc) {
    gen = gen_t();
    gen.cc = &cc;
    // Function 0 is the null function.
    cc.functions.push_back(gfunction_t());
    cc.globals.assign(RESERVED_OFS, 0);
    gen.reachable = false;
    for (decl_t *d : cc.program) {
        if (cc.too_many_errors)
            return;
        switch (d->kind) {
        case D_GLOBAL: Gen_DeclareGlobal(d); break;
        case D_FUNCTION: Gen_DeclareFunction(d); break;
        case D_ENUM: Gen_DeclareEnum(d); break;
        }
    }
    for (decl_t *d : cc.program) {
        if (cc.too_many_errors)
            return;
        if (d->kind == D_FUNCTION && d->body)
            Gen_FunctionBody(d);
    }
    for (const symbol_t &s : cc.symbols)
        if (s.kind == SYM_FUNC && !s.defined)
            Progc_Error(cc, s.pos, "function '%s' is declared but never defined", s.name.c_str());
    if (cc.diag.errors == 0)
        Gen_CheckContract();
}
