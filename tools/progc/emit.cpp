// The code generator's emission: statements and the labels that jumps go to
// (with the shortening of jumps that land just past themselves), the words of
// a function's block for locals and temporaries, and the constant pool.
#include "codegen.h"

#include <algorithm>

int Emit_Op(gen_t &g, int op, int32_t a, int32_t b, int32_t c) {
    if (!g.reachable)
        return -1;
    gstmt_t s;
    s.op = static_cast<uint16_t>(op);
    s.a = a;
    s.b = b;
    s.c = c;
    g.cc.statements.push_back(s);
    return static_cast<int>(g.cc.statements.size()) - 1;
}

static void Emit_SetJump(gen_t &g, int stmt, int slot, int target) {
    gstmt_t &s = g.cc.statements[stmt];
    (slot == 0 ? s.a : s.b) = target - stmt;
}

// GOTO, or IF/IFNOT on cond, to a label.
void Emit_Jump(gen_t &g, int op, int32_t cond, label_t &l) {
    int s = op == OP_GOTO ? Emit_Op(g, op) : Emit_Op(g, op, cond);
    if (s < 0)
        return;
    int slot = op == OP_GOTO ? 0 : 1;
    l.referenced = true;
    if (l.target >= 0) {
        Emit_SetJump(g, s, slot, l.target);
    } else {
        l.pending.emplace_back(s, slot);
        g.pending_owner[s] = &l;
    }
    if (op == OP_GOTO)
        g.reachable = false;
}

// Shortens the jumps that end just before a label: a jump to the label
// itself goes (it would jump by one), and "IF c to L; GOTO X; L:" becomes
// "IFNOT c to X" (or the other way round), as "if (c) break;" compiles to.
// Returns true when it changed something.
static bool Emit_ShortenJumps(gen_t &g, label_t &l) {
    std::vector<gstmt_t> &st = g.cc.statements;
    int n = static_cast<int>(st.size());
    // A label already placed here would move if a statement went.
    if (g.last_label == n)
        return false;
    if (!l.pending.empty() && l.pending.back().first == n - 1) {
        g.pending_owner.erase(n - 1);
        st.pop_back();
        l.pending.pop_back();
        g.reachable = true;
        return true;
    }
    // No other jump may land on the GOTO that goes.
    if (n < 2 || st[n - 1].op != OP_GOTO || g.last_label == n - 1 || l.pending.empty() ||
        l.pending.back() != std::make_pair(n - 2, 1))
        return false;
    gstmt_t &cond = st[n - 2];
    if (cond.op != OP_IF && cond.op != OP_IFNOT)
        return false;
    cond.op = cond.op == OP_IF ? OP_IFNOT : OP_IF;
    l.pending.pop_back();
    g.pending_owner.erase(n - 2);
    auto owner = g.pending_owner.find(n - 1);
    if (owner != g.pending_owner.end()) {
        label_t *m = owner->second;
        for (auto &p : m->pending)
            if (p.first == n - 1)
                p = std::make_pair(n - 2, 1);
        g.pending_owner.erase(owner);
        g.pending_owner[n - 2] = m;
    } else {
        cond.b = n - 1 + st[n - 1].a - (n - 2); // a backward GOTO, already resolved
    }
    st.pop_back();
    g.reachable = true;
    return true;
}

// Places a label at the next statement and resolves the jumps to it.
void Emit_Label(gen_t &g, label_t &l) {
    std::vector<gstmt_t> &st = g.cc.statements;
    while (Emit_ShortenJumps(g, l)) {
    }
    l.target = static_cast<int>(st.size());
    for (auto &p : l.pending) {
        Emit_SetJump(g, p.first, p.second, l.target);
        g.pending_owner.erase(p.first);
    }
    l.pending.clear();
    g.last_label = l.target;
    if (l.referenced)
        g.reachable = true;
}

// ---------------------------------------------------------------------------
// Storage

int32_t Emit_AllocWords(gen_t &g, int n) {
    for (int i = 0;; i++) {
        bool fits = true;
        for (int j = 0; j < n; j++) {
            if (i + j < static_cast<int>(g.used.size()) && g.used[i + j]) {
                fits = false;
                break;
            }
        }
        if (!fits)
            continue;
        if (static_cast<int>(g.used.size()) < i + n)
            g.used.resize(i + n, false);
        for (int j = 0; j < n; j++)
            g.used[i + j] = true;
        g.high = std::max(g.high, i + n);
        return Ref_Make(REF_LOCAL, i);
    }
}

void Emit_FreeWords(gen_t &g, int32_t ref, int n) {
    int i = Ref_Index(ref);
    for (int j = 0; j < n; j++)
        g.used[i + j] = false;
}

val_t Emit_NewTemp(gen_t &g, int type) {
    val_t v;
    v.type = type;
    v.temp_words = Type_Size(g.cc, type);
    v.ref = Emit_AllocWords(g, v.temp_words);
    v.temp_ref = v.ref;
    return v;
}

void Emit_Release(gen_t &g, val_t &v) {
    if (v.temp_ref >= 0) {
        Emit_FreeWords(g, v.temp_ref, v.temp_words);
        v.temp_ref = -1;
    }
}

// A pool constant of one or three words.
static int32_t Emit_ConstWords(gen_t &g, etype_t type, const uint32_t *w, int size) {
    std::string key(1, static_cast<char>(type));
    key.append(reinterpret_cast<const char *>(w), 4 * size);
    auto it = g.const_index.find(key);
    if (it != g.const_index.end())
        return Ref_Make(REF_CONST, it->second);
    gconst_t c;
    c.type = type;
    c.size = size;
    for (int i = 0; i < size; i++)
        c.words[i] = w[i];
    int index = static_cast<int>(g.cc.consts.size());
    g.cc.consts.push_back(c);
    g.const_index.emplace(std::move(key), index);
    return Ref_Make(REF_CONST, index);
}

// The words of a constant as stored in globals.
void Emit_ConstValueWords(gen_t &g, const constval_t &cv, uint32_t w[3]) {
    w[0] = w[1] = w[2] = 0;
    switch (Gen_Kind(g, cv.type)) {
    case T_FLOAT: w[0] = Gen_Bits(cv.f[0]); break;
    case T_VECTOR:
        for (int i = 0; i < 3; i++)
            w[i] = Gen_Bits(cv.f[i]);
        break;
    case T_STRING: w[0] = static_cast<uint32_t>(Progc_String(g.cc, cv.s)); break;
    default: break; // null entity, function or field
    }
}

static int32_t Emit_ConstRef(gen_t &g, const constval_t &cv) {
    uint32_t w[3];
    Emit_ConstValueWords(g, cv, w);
    etype_t k = Gen_Kind(g, cv.type);
    return Emit_ConstWords(g, k, w, type_size[k]);
}

// A field operand for a word offset: the field's own global when a field
// starts there, else a pool constant.
int32_t Emit_FieldConst(gen_t &g, int ofs) {
    auto it = g.field_global.find(ofs);
    if (it != g.field_global.end())
        return it->second;
    uint32_t w = static_cast<uint32_t>(ofs);
    return Emit_ConstWords(g, T_FIELD, &w, 1);
}

int32_t Emit_Operand(gen_t &g, val_t &v) {
    if (v.is_const) {
        v.ref = Emit_ConstRef(g, v.cv);
        v.is_const = false;
    }
    return v.ref;
}

int Emit_StoreOp(etype_t k) {
    switch (k) {
    case T_VECTOR: return OP_STORE_V;
    case T_STRING: return OP_STORE_S;
    case T_ENTITY: return OP_STORE_ENT;
    case T_FIELD: return OP_STORE_FLD;
    case T_FUNCTION: return OP_STORE_FNC;
    default: return OP_STORE_F;
    }
}

int Emit_StorePOp(etype_t k) {
    return Emit_StoreOp(k) - OP_STORE_F + OP_STOREP_F;
}

int Emit_LoadOp(etype_t k) {
    switch (k) {
    case T_VECTOR: return OP_LOAD_V;
    case T_STRING: return OP_LOAD_S;
    case T_ENTITY: return OP_LOAD_ENT;
    case T_FIELD: return OP_LOAD_FLD;
    case T_FUNCTION: return OP_LOAD_FNC;
    default: return OP_LOAD_F;
    }
}

void Emit_StoreTo(gen_t &g, val_t &src, int32_t dst) {
    int32_t s = Emit_Operand(g, src);
    if (s != dst)
        Emit_Op(g, Emit_StoreOp(Gen_Kind(g, src.type)), s, dst);
}

// Copies a value into a new temporary of its own.
static void Emit_Spill(gen_t &g, val_t &v) {
    val_t t = Emit_NewTemp(g, v.type);
    Emit_StoreTo(g, v, t.ref);
    Emit_Release(g, v);
    t.exact = v.exact;
    v = t;
}

// Keeps v valid while more code is compiled: a call result would be
// overwritten by a later call; a global can be changed by an assignment or by
// any call, a local only by an assignment (a call saves and restores it).
void Emit_HoldAcross(gen_t &g, val_t &v, bool call, bool effect, bool assign) {
    if (v.bad || v.is_const)
        return;
    bool local = Ref_Kind(v.ref) == REF_LOCAL;
    if (v.fragile && call)
        Emit_Spill(g, v);
    else if (v.var && v.temp_ref < 0 && (local ? assign : effect))
        Emit_Spill(g, v);
}

void Emit_Hold(gen_t &g, val_t &v, const expr_t *next) {
    if (next)
        Emit_HoldAcross(g, v, next->has_call, next->has_effect, next->has_assign);
}

// Where the result of an operation goes: the destination when the caller gave
// one, else the slot of a temporary operand of the same size, else a new
// temporary. 'avoid' (if any) must not overlap the result: the vector-scaling
// opcodes read their float operand while they write.
val_t Emit_ResultSlot(gen_t &g, int type, val_t *a, val_t *b, const int32_t *dest,
                      const val_t *avoid) {
    int size = Type_Size(g.cc, type);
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
    return Emit_NewTemp(g, type);
}
