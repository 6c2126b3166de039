// The code generator's expressions: names, constant folding, places (fields
// and vector components), calls, operators, assignments and increments, and
// conditions compiled as jumps.
#include "codegen.h"

// Searches g.scope from the back, so the innermost local wins over an outer one of the same name,
// and globals are tried when no local matches. A null return means the name is undeclared;
// reporting that is up to the caller. local_index is written when a local is found and otherwise
// left alone, so callers preset it to -1 to tell the two apart.
symbol_t *Expr_Lookup(gen_t &g, const std::string &name, int *local_index) {
    for (auto it = g.scope.rbegin(); it != g.scope.rend(); ++it) {
        if (g.locals[*it].name == name) {
            if (local_index)
                *local_index = *it;
            return &g.locals[*it];
        }
    }
    auto gl = g.cc.globals_by_name.find(name);
    return gl == g.cc.globals_by_name.end() ? nullptr : &g.cc.symbols[gl->second];
}

// The innermost declaration of a field-typed name: a float local called
// "health" does not hide the field "health" in "self.health".
static symbol_t *Expr_LookupField(gen_t &g, const std::string &name) {
    for (auto it = g.scope.rbegin(); it != g.scope.rend(); ++it) {
        symbol_t &s = g.locals[*it];
        if (s.name == name && Gen_Kind(g, s.type) == T_FIELD) {
            // Naming a field-typed local after a dot uses its value, so it counts as a read for
            // the warning about locals never read.
            s.read = true;
            return &s;
        }
    }
    auto gl = g.cc.globals_by_name.find(name);
    if (gl == g.cc.globals_by_name.end())
        return nullptr;
    symbol_t &s = g.cc.symbols[gl->second];
    // A global of another type is treated like a missing one: the caller then reports that the
    // name is not a field. Both declared fields and global variables of a field type pass here.
    return Gen_Kind(g, s.type) == T_FIELD ? &s : nullptr;
}

// ---------------------------------------------------------------------------
// Constant folding

static bool Expr_ConstTruth(gen_t &g, const constval_t &c) {
    // Truth as a folded condition sees it. A vector is true when one component is non-zero, so '0
    // 0 2' is true, and -0 is false because it compares equal to 0.
    switch (Gen_Kind(g, c.type)) {
    case T_FLOAT: return c.f[0] != 0;
    case T_VECTOR: return c.f[0] != 0 || c.f[1] != 0 || c.f[2] != 0;
    case T_STRING: return !c.s.empty();
    default: return false; // null
    }
}

// Whether a condition is a constant, without compiling it: literals, named
// constants, '!' and parentheses. Used to shape loops and to keep quiet about
// code that such a condition switches off.
bool Expr_StaticTruth(gen_t &g, const expr_t *e, bool &truth) {
    // The return value says whether the truth is known, not what it is; truth has a meaning when
    // true is returned. A missing expression counts as unknown.
    if (!e)
        return false;
    switch (e->kind) {
    case E_NUMBER: truth = e->num != 0; return true;
    case E_NAME: {
        symbol_t *s = Expr_Lookup(g, e->text);
        // A variable's value can change at run time, so only a named constant gives an answer
        // here.
        if (!s || s->kind != SYM_CONST)
            return false;
        truth = Expr_ConstTruth(g, s->value);
        return true;
    }
    case E_UNARY:
        // The operand's answer is inverted in place on the way back up. For !!3 the number gives
        // true, the inner '!' false and the outer one true. Unary minus is not looked through and
        // leaves the condition unknown.
        if (e->op == P_NOT && Expr_StaticTruth(g, e->a, truth)) {
            truth = !truth;
            return true;
        }
        return false;
    default: return false;
    }
}

static bool Expr_FloatToInt(float f, int32_t &out) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The upper bound is exclusive because 2147483648 does not fit in an int32_t, and converting
    // an out-of-range float is undefined in C++. Within the range the cast drops a fraction: 3.7
    // becomes 3.
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return false;
    out = static_cast<int32_t>(f);
    return true;
}

// Folds a binary operation on two constants of already-checked types.
// Returns false with an error reported when the operation has no value.
static bool Expr_FoldBinary(gen_t &g, tok_t op, const val_t &a, const val_t &b, pos_t pos,
                            val_t &out) {
    // x and y point into the operands while out is reset below, so out must be a separate object
    // from a and b. Expr_Operate has already run Expr_BinaryOp on the types, which is why the
    // cases here don't check for mismatched pairs.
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
        // Testing a alone is enough: addition and subtraction got past the type check with two
        // floats or two vectors, never a mix.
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
            // One side is the vector and the other the scale, in either order; the multiplication
            // keeps the operands in their written order.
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
        // The comparison also catches -0. No value is produced, so the caller has to return a bad
        // value instead of out.
        if (y[0] == 0) {
            Progc_Error(g.cc, pos, "division by a constant zero");
            return false;
        }
        r[0] = x[0] / y[0];
        return true;
    case P_AMP:
    case P_PIPE: {
        int32_t i, j;
        if (!Expr_FloatToInt(x[0], i) || !Expr_FloatToInt(y[0], j)) {
            Progc_Error(g.cc, pos, "'%s' needs whole numbers within 32 bits",
                        op == P_AMP ? "&" : "|");
            return false;
        }
        // The operation works on integers and the result goes back to float: 6 & 3 gives 2.0.
        // Above 24 significant bits the conversion rounds, as floats do.
        r[0] = static_cast<float>(op == P_AMP ? (i & j) : (i | j));
        return true;
    }
    case P_EQ:
    case P_NE: {
        bool eq;
        etype_t k = Gen_Kind(g, a.type);
        if (k == T_FLOAT)
            eq = x[0] == y[0];
        else if (k == T_VECTOR)
            eq = x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
        else if (k == T_STRING)
            eq = a.cv.s == b.cv.s;
        else
            eq = true; // null == null
        // Yields 1 when the wanted relation matches the found one. For '!=' on different values
        // both sides of the middle '==' are false, so the result is 1.
        r[0] = (op == P_EQ) == eq ? 1.0f : 0.0f;
        return true;
    }
    case P_LT: r[0] = x[0] < y[0]; return true;
    case P_LE: r[0] = x[0] <= y[0]; return true;
    case P_GT: r[0] = x[0] > y[0]; return true;
    case P_GE: r[0] = x[0] >= y[0]; return true;
    // Both sides are constants without effects, so evaluating them without a short circuit cannot
    // be noticed. These two cases cannot fail, which Expr_LogicalLink relies on when it ignores
    // the return value.
    case P_ANDAND: r[0] = Expr_ConstTruth(g, a.cv) && Expr_ConstTruth(g, b.cv); return true;
    case P_OROR: r[0] = Expr_ConstTruth(g, a.cv) || Expr_ConstTruth(g, b.cv); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Expressions

// Gives null the type its context expects.
static val_t Expr_Null(gen_t &g, expr_t *e, int want) {
    // A negative want means the context offers no type, and TY_NULL means the context is itself an
    // untyped null; neither settles which kind of null this is.
    if (want < 0 || want == TY_NULL) {
        Progc_Error(g.cc, e->pos,
                    "'null' needs a type from its context: use it where an entity, function, "
                    "field or string is expected");
        return Gen_Bad();
    }
    etype_t k = Gen_Kind(g, want);
    if (k != T_ENTITY && k != T_FUNCTION && k != T_FIELD && k != T_STRING) {
        Progc_Error(g.cc, e->pos, "'null' cannot be a %s", Gen_TypeName(g, want).c_str());
        return Gen_Bad();
    }
    // The type is set twice on purpose: type checks look at v.type, while folding and
    // Emit_ConstValueWords look at v.cv.type. No code is emitted until Emit_Operand needs the
    // constant in the pool.
    val_t v;
    v.type = want;
    v.is_const = true;
    v.cv.type = want;
    return v;
}

// Turns a name into a value without emitting code: a constant is copied, and anything else is a
// reference to where it already lives.
static val_t Expr_Name(gen_t &g, expr_t *e) {
    int local = -1;
    symbol_t *s = Expr_Lookup(g, e->text, &local);
    if (!s) {
        Progc_Error(g.cc, e->pos, "'%s' is not declared", e->text.c_str());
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
        // A bare name used as an assignment target doesn't come through here; Expr_Target handles
        // it so that storing to a local does not count as reading it.
        s->read = true;
        v.ref = s->ref;
        v.var = true;
        return v;
    case SYM_GLOBAL:
        v.ref = s->ref;
        // The var flag says the value sits in storage that can change. Emit_HoldAcross uses it to
        // decide on a copy, and Expr_Target to decide whether a component may be assigned.
        v.var = true;
        return v;
    default: // functions and fields: their global holds the value
        v.ref = s->ref;
        return v;
    }
}

// Resolves an expression to its place without loading it: an entity's field,
// or a value (a variable, component of one, or any other result).
static place_t Expr_PlaceOf(gen_t &g, expr_t *e);

// The result serves both as an index into a constant's floats and as a word offset from the start
// of a vector. -1 means the name is not a component, so it may still be a field.
static int Expr_ComponentIndex(const std::string &name) {
    if (name == "x")
        return 0;
    if (name == "y")
        return 1;
    if (name == "z")
        return 2;
    return -1;
}

// Expr_PlaceOf needs this before its definition, to load the inner links of a chain such as a.b.c.
// The default for keep_entity is given here and cannot be repeated at the definition.
static val_t Expr_LoadPlace(gen_t &g, place_t &p, const int32_t *dest, bool keep_entity = false);

// Walks a member chain from the left and puts off the last load, so the caller can read the place
// or store to it. In e.enemy.origin.y, enemy is loaded to serve as the entity for origin, but
// origin itself is not loaded: .y just moves the field word. When ok stays false the error has
// been reported already and callers add none.
static place_t Expr_PlaceOf(gen_t &g, expr_t *e) {
    place_t p;
    if (e->kind == E_NAME) {
        int local = -1;
        symbol_t *s = Expr_Lookup(g, e->text, &local);
        p.val = Expr_Name(g, e);
        p.type = p.val.type;
        p.ok = !p.val.bad;
        if (s && s->kind == SYM_LOCAL)
            p.sym_local = local;
        return p;
    }
    if (e->kind != E_MEMBER) {
        p.val = Expr_Compile(g, e);
        p.type = p.val.type;
        p.ok = !p.val.bad;
        return p;
    }
    // The left side is resolved as a place rather than compiled as a value, which is what lets a
    // component of a field be addressed without loading the vector.
    place_t base = Expr_PlaceOf(g, e->a);
    if (!base.ok)
        return p;
    int comp = Expr_ComponentIndex(e->text);
    // This needs an offset known at compile time. With a field held in a variable field_ofs is -1,
    // and the whole vector is loaded further down instead. If origin starts at word 10, .y is word
    // 11 as a float field, and the place can still be stored to.
    if (base.field && base.type == TY_VECTOR && comp >= 0 && base.field_ofs >= 0) {
        // e.origin.y: the field word itself, no vector load.
        base.field_ofs += comp;
        base.fld = Emit_FieldConst(g, base.field_ofs);
        base.type = TY_FLOAT;
        return base;
    }
    val_t v;
    if (base.field) {
        v = Expr_LoadPlace(g, base, nullptr);
    } else {
        v = base.val;
        p.sym_local = base.sym_local;
    }
    if (v.type == TY_VECTOR && comp >= 0) {
        // A float constant keeps its value in f[0], so the chosen component moves there: '1 2 3'.z
        // leaves 3 in f[0].
        if (v.is_const) {
            v.cv.type = TY_FLOAT;
            v.cv.f[0] = v.cv.f[comp];
            v.exact = true;
        } else {
            // A vector's components are consecutive words, so the reference simply moves along.
            // The temporary's own start and size stay as they were, so releasing the component
            // later frees all three words. The var flag stays too, which keeps a component of a
            // variable assignable.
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
            Progc_Error(g.cc, e->pos, "a vector's components are 'x', 'y' and 'z', not '%s'",
                        e->text.c_str());
        else
            Progc_Error(g.cc, e->pos, "'.%s' needs an entity or a vector on its left, not a %s",
                        e->text.c_str(), Gen_TypeName(g, v.type).c_str());
        Emit_Release(g, v);
        return p;
    }
    symbol_t *f = Expr_LookupField(g, e->text);
    if (!f) {
        Progc_Error(g.cc, e->pos, "'%s' is not a field", e->text.c_str());
        Emit_Release(g, v);
        return p;
    }
    // From here p.val is the entity, not the field's value. Its temporary belongs to the place
    // until a load or store releases it.
    p.field = true;
    p.val = v;
    p.fld = f->ref;
    // For a field type, aux is the type of the value stored in the field; this is what a load
    // yields and a store must match.
    p.type = g.cc.types[f->type].aux;
    // A declared field has a fixed word offset. A variable of field type can name a different
    // field at run time, so it gets -1 and Expr_PlaceOf won't do offset arithmetic on it.
    p.field_ofs = f->kind == SYM_FIELD ? f->field_ofs : -1;
    // The place lies in an entity, so a local that supplied the entity must not be taken for the
    // target by Expr_MarkRead.
    p.sym_local = -1;
    p.ok = true;
    return p;
}

// Loads a field into a value. The entity's temporary is freed (or reused for
// the result) unless the caller still needs it to store back.
static val_t Expr_LoadPlace(gen_t &g, place_t &p, const int32_t *dest, bool keep_entity) {
    // A place that is not a field already holds its value, so nothing is emitted and dest is
    // ignored.
    if (!p.field)
        return p.val;
    int32_t er = Emit_Operand(g, p.val);
    // Passing no operand when the entity is kept stops the result from taking over the entity's
    // temporary, which the later store still needs. Otherwise a one-word result may reuse that
    // slot; a vector is larger than the entity and gets its own three words.
    val_t out = Emit_ResultSlot(g, p.type, keep_entity ? nullptr : &p.val, nullptr, dest);
    Emit_Op(g, Emit_LoadOp(Gen_Kind(g, p.type)), er, p.fld, out.ref);
    if (!keep_entity)
        Emit_Release(g, p.val);
    return out;
}

static val_t Expr_Member(gen_t &g, expr_t *e, const int32_t *dest) {
    place_t p = Expr_PlaceOf(g, e);
    if (!p.ok)
        return Gen_Bad();
    return Expr_LoadPlace(g, p, dest);
}

// Arguments land in OFS_PARM0 + 3i. Those up to the last one that contains
// a call are computed first and held; the rest are computed straight into
// their slots, since nothing after them can overwrite the slots.
static val_t Expr_Call(gen_t &g, expr_t *e) {
    val_t fn;
    symbol_t *direct = nullptr;
    if (e->a->kind == E_NAME) {
        // The symbol is looked up only to put the function's name in error messages. A call
        // through a function-typed variable is valid too and is described as "the function".
        direct = Expr_Lookup(g, e->a->text);
        if (direct && direct->kind != SYM_FUNC)
            direct = nullptr;
    }
    fn = Expr_Compile(g, e->a);
    if (fn.bad) {
        // The arguments are still compiled so that mistakes inside them get reported, and their
        // temporaries are released.
        for (expr_t *arg : e->args) {
            val_t v = Expr_Compile(g, arg);
            Emit_Release(g, v);
        }
        return Gen_Bad();
    }
    if (Gen_Kind(g, fn.type) != T_FUNCTION) {
        Progc_Error(g.cc, e->pos, "only a function can be called; this is a %s",
                    Gen_TypeName(g, fn.type).c_str());
        Emit_Release(g, fn);
        return Gen_Bad();
    }
    const type_t &ft = g.cc.types[fn.type];
    int nargs = static_cast<int>(e->args.size());
    int fixed = static_cast<int>(ft.params.size());
    std::string fname = direct ? Progc_Cat({"'", direct->name, "'"}) : "the function";
    if (nargs > MAX_PARMS) {
        Progc_Error(g.cc, e->pos, "a call passes at most %d arguments, this one %d", MAX_PARMS,
                    nargs);
        return Gen_Bad();
    }
    if (nargs < fixed || (nargs > fixed && !ft.varargs)) {
        Progc_Error(g.cc, e->pos, "%s takes %s%d argument%s, not %d", fname.c_str(),
                    ft.varargs ? "at least " : "", fixed, fixed == 1 ? "" : "s", nargs);
        return Gen_Bad();
    }
    // later_call[i], later_effect[i]: some argument after i runs code.
    int last_call = -1;
    // One entry more than there are arguments, left false, so that reading i + 1 at the last
    // argument stays in range.
    std::vector<bool> later_call(nargs + 1, false), later_effect(nargs + 1, false),
        later_assign(nargs + 1, false);
    // Goes backwards so that entry i covers argument i and those after it; entry 0 then speaks for
    // the whole list and entry i + 1 for what follows i. For f(a, g(), b), last_call is 1 and
    // later_call reads true, true, false, false.
    for (int i = nargs - 1; i >= 0; i--) {
        later_call[i] = later_call[i + 1] || e->args[i]->has_call;
        later_effect[i] = later_effect[i + 1] || e->args[i]->has_effect;
        later_assign[i] = later_assign[i + 1] || e->args[i]->has_assign;
        if (last_call < 0 && e->args[i]->has_call)
            last_call = i;
    }
    // The callee is evaluated before its arguments. If it came from a call or a variable that an
    // argument can change, it needs a copy, or the wrong function would be called.
    Emit_HoldAcross(g, fn, later_call[0], later_effect[0], later_assign[0]);
    std::vector<val_t> vals(nargs);
    bool bad = false;
    for (int i = 0; i < nargs; i++) {
        // Arguments beyond the declared ones, allowed for varargs, are checked against the last
        // declared type.
        int pt = i < fixed ? ft.params[i] : ft.params.back();
        // Each parameter slot is three words wide whatever the type, so that a vector fits:
        // argument 2 starts at OFS_PARM0 + 6 even when the earlier ones are floats.
        int32_t slot = OFS_PARM0 + 3 * i;
        // The argument holding the last call gets no slot either, because that inner call fills
        // the same parameter words. In f(a, g(), b) the first two are placed afterwards and b goes
        // straight into its slot.
        vals[i] = Expr_Compile(g, e->args[i], pt, i > last_call ? &slot : nullptr);
        val_t &v = vals[i];
        if (v.bad) {
            bad = true;
            continue;
        }
        if (v.type != pt) {
            Progc_Error(g.cc, e->args[i]->pos, "argument %d of %s must be a %s, not a %s", i + 1,
                        fname.c_str(), Gen_TypeName(g, pt).c_str(),
                        Gen_TypeName(g, v.type).c_str());
            bad = true;
            continue;
        }
        // Later arguments are compiled before this one is copied into place.
        if (i < last_call)
            Emit_HoldAcross(g, v, later_call[i + 1], later_effect[i + 1], later_assign[i + 1]);
    }
    // Checked after the loop rather than at the first mistake, so that one pass reports the errors
    // in all the arguments.
    if (bad) {
        for (val_t &v : vals)
            Emit_Release(g, v);
        Emit_Release(g, fn);
        return Gen_Bad();
    }
    // By now no argument code is left to run, so the slots can be filled without being
    // overwritten. Emit_StoreTo emits nothing for a value that was computed in its slot.
    for (int i = 0; i < nargs; i++) {
        Emit_StoreTo(g, vals[i], OFS_PARM0 + 3 * i);
        Emit_Release(g, vals[i]);
    }
    int32_t fr = Emit_Operand(g, fn);
    // The argument count is part of the opcode: two arguments give OP_CALL0 + 2. This depends on
    // the call opcodes being consecutive and on the MAX_PARMS check above.
    Emit_Op(g, OP_CALL0 + nargs, fr);
    Emit_Release(g, fn);
    val_t r;
    // For a function type, aux is the return type.
    r.type = ft.aux;
    r.ref = OFS_RETURN;
    // The result stays in the shared return words and has no temporary. The flag makes
    // Emit_HoldAcross copy it before another call is compiled, since that call would overwrite it.
    r.fragile = true;
    return r;
}

// The opcode of a binary operation on two operand types, with the result
// type; -1 when the operation does not exist.
static int Expr_BinaryOp(gen_t &g, tok_t op, int ta, int tb, int &result) {
    // Float is the common result, and the vector cases override it. After a return of -1 the
    // result type means nothing. No code is emitted, so Expr_Assign can use this as a pure check.
    result = TY_FLOAT;
    etype_t k = Gen_Kind(g, ta);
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
        // Two vectors give their dot product, so the result stays float, unlike the scaling cases
        // below.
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
        // Compares type ids, not just kinds. A null operand passes because it was given the other
        // side's type when compiled.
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
        // Relies on the inequality opcodes standing in the same order as the equality ones, so one
        // fixed distance turns any of them into its opposite.
        return op == P_EQ ? base : base + (OP_NE_F - OP_EQ_F);
    }
    default: return -1;
    }
}

// Spelling of an operator for error messages. The compound forms are listed because Expr_Assign
// reports the operator as written, '+=' rather than '+'.
static const char *Expr_OpText(tok_t op) {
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
static val_t Expr_Operate(gen_t &g, tok_t op, val_t &a, val_t &b, pos_t pos, const int32_t *dest) {
    int result;
    // Runs before folding and before any operand is emitted, so a bad pair of types leaves no code
    // behind and Expr_FoldBinary can trust its input.
    int opcode = Expr_BinaryOp(g, op, a.type, b.type, result);
    if (opcode < 0) {
        if (op == P_SLASH && a.type == TY_VECTOR && b.type == TY_FLOAT)
            Progc_Error(g.cc, pos, "a vector cannot be divided; multiply it by (1 / x)");
        else
            Progc_Error(g.cc, pos, "'%s' does not apply to a %s and a %s", Expr_OpText(op),
                        Gen_TypeName(g, a.type).c_str(), Gen_TypeName(g, b.type).c_str());
        Emit_Release(g, a);
        Emit_Release(g, b);
        return Gen_Bad();
    }
    // Two constants emit nothing and own no temporaries, so there is nothing to release on either
    // path.
    if (a.is_const && b.is_const) {
        val_t out;
        if (!Expr_FoldBinary(g, op, a, b, pos, out))
            return Gen_Bad();
        return out;
    }
    // Expr_FoldBinary finds a zero divisor when both sides are constant; this catches it under a
    // run-time dividend.
    if (op == P_SLASH && b.is_const && b.cv.f[0] == 0) {
        Progc_Error(g.cc, pos, "division by a constant zero");
        Emit_Release(g, a);
        return Gen_Bad();
    }
    int32_t ar = Emit_Operand(g, a), br = Emit_Operand(g, b);
    // The scale factor may sit inside the slot the result would take. In (a + b).x * c, the factor
    // is the first word of a three-word temporary, exactly the size of the result; reusing it
    // would overwrite the factor after the first component is written. Naming the float operand
    // here makes Emit_ResultSlot refuse that slot, and likewise a destination that overlaps it.
    const val_t *avoid = opcode == OP_MUL_FV ? &a : opcode == OP_MUL_VF ? &b : nullptr;
    // A string "!=" gives a text difference, not 1: compare for equality
    // and invert, so the value is a true boolean.
    bool ne_s = opcode == OP_NE_S;
    val_t out = Emit_ResultSlot(g, result, &a, &b, dest, avoid);
    Emit_Op(g, ne_s ? OP_EQ_S : opcode, ar, br, out.ref);
    // Inverts in place: equal strings give 1 and then 0, different ones 0 and then 1.
    if (ne_s)
        Emit_Op(g, OP_NOT_F, out.ref, 0, out.ref);
    // If the result took over an operand's slot, that operand no longer owns it and its release
    // does nothing, so both can be released without a check.
    Emit_Release(g, a);
    Emit_Release(g, b);
    // A result is exact when its raw word is zero precisely when the value is false. Comparisons
    // and bit operations qualify. Arithmetic can produce -0, as -1 * 0 does, so those results are
    // left inexact and Expr_Test puts them through OP_NOT_F.
    out.exact = result == TY_FLOAT && opcode != OP_MUL_F && opcode != OP_DIV &&
                opcode != OP_ADD_F && opcode != OP_SUB_F && opcode != OP_MUL_V;
    return out;
}

// 0/1 from a condition: used for && and || in a value, and for operands
// the AND and OR opcodes cannot take.
static val_t Expr_BoolValue(gen_t &g, expr_t *e, const int32_t *dest) {
    label_t lfalse, lend;
    // The slot is chosen first so that both paths write the same word, but it is written only
    // after the condition has been tested. The destination may therefore be a variable the
    // condition itself reads.
    val_t out = Emit_ResultSlot(g, TY_FLOAT, nullptr, nullptr, dest);
    Expr_Cond(g, e, false, lfalse);
    val_t one = Gen_ConstFloat(1), zero = Gen_ConstFloat(0);
    Emit_StoreTo(g, one, out.ref);
    // The true path has to skip the store of 0. After this jump the code counts as unreachable
    // until lfalse is placed.
    Emit_Jump(g, OP_GOTO, 0, lend);
    Emit_Label(g, lfalse);
    Emit_StoreTo(g, zero, out.ref);
    Emit_Label(g, lend);
    out.exact = true;
    return out;
}

static bool Expr_IsLogical(const expr_t *e) {
    return e->kind == E_BINARY && (e->op == P_ANDAND || e->op == P_OROR);
}

static bool Expr_IsOperation(const expr_t *e) {
    return e->kind == E_BINARY && e->op != P_ANDAND && e->op != P_OROR;
}

// Where code emitted so far ends, to take back code that has no effects.
struct emitmark_t {
    size_t statements;
    // The discarded code may have ended in a state of its own, so the reachability from before it
    // is put back.
    bool reachable;
    // Emit_ShortenJumps compares this with the statement count; a position inside discarded code
    // would mislead it.
    int last_label;
};

// One && or || as a value. 'left' is its left operand's value when the
// caller has compiled it already (the next link of a chain); 'mark' is where
// the chain's code began.
static val_t Expr_LogicalLink(gen_t &g, expr_t *e, const int32_t *dest, val_t *left,
                              const emitmark_t &mark) {
    // The first link decides how to compile. Known truths fold without code, and an operand with
    // effects needs jumps, because the opcode would run the right side even when the left one
    // settles the answer. Later links skip this, since Expr_Logical puts only links without
    // effects on the spine.
    if (!left) {
        bool ta, tb;
        if (Expr_StaticTruth(g, e->a, ta) && Expr_StaticTruth(g, e->b, tb))
            return Gen_ConstFloat(e->op == P_ANDAND ? (ta && tb) : (ta || tb));
        if (e->a->has_effect || e->b->has_effect)
            return Expr_BoolValue(g, e, dest);
    }
    // Both sides floats with no effect on the right: the opcode, which
    // evaluates both, gives the same answer in one statement.
    val_t a = left ? *left : Expr_Compile(g, e->a);
    if (a.bad)
        return a;
    // If the left side is not a float the opcode is ruled out, so the right side isn't compiled
    // until the jump version does it.
    if (a.type == TY_FLOAT) {
        val_t b = Expr_Compile(g, e->b);
        if (b.bad) {
            Emit_Release(g, a);
            return b;
        }
        if (b.type == TY_FLOAT) {
            if (a.is_const && b.is_const) {
                // Constants that Expr_StaticTruth doesn't look through, such as a folded
                // comparison, end up here.
                val_t out;
                Expr_FoldBinary(g, e->op, a, b, e->pos, out);
                return out;
            }
            int32_t ar = Emit_Operand(g, a), br = Emit_Operand(g, b);
            val_t out = Emit_ResultSlot(g, TY_FLOAT, &a, &b, dest);
            Emit_Op(g, e->op == P_ANDAND ? OP_AND : OP_OR, ar, br, out.ref);
            Emit_Release(g, a);
            Emit_Release(g, b);
            out.exact = true;
            return out;
        }
        Emit_Release(g, b);
    }
    Emit_Release(g, a);
    // Not both floats: compile again as jumps, taking back the loads the
    // first attempt emitted (they have no effects).
    g.cc.statements.resize(mark.statements);
    g.reachable = mark.reachable;
    g.last_label = mark.last_label;
    return Expr_BoolValue(g, e, dest);
}

// a && b && c nests to the left however flat it reads: the links whose left
// operand is another link are kept on g.spine and compiled from the
// innermost out, in a loop.
static val_t Expr_Logical(gen_t &g, expr_t *e, const int32_t *dest) {
    // Taken before any code of the chain, so that each link can go back to the same point.
    const emitmark_t mark = {g.cc.statements.size(), g.reachable, g.last_label};
    // The spine is one stack shared with nested expressions. Each user remembers its height on
    // entry and pops back to it, so an operand compiled in the middle can use the stack as well.
    size_t base = g.spine.size();
    expr_t *n = e;
    while (!n->a->has_effect && !n->b->has_effect && Expr_IsLogical(n->a)) {
        g.spine.push_back(n);
        n = n->a;
    }
    // Only the outermost link may write to dest. In x = a && b && x, putting the first link's
    // result into x would destroy the value the last link still has to read.
    val_t acc = Expr_LogicalLink(g, n, g.spine.size() == base ? dest : nullptr, nullptr, mark);
    while (g.spine.size() > base) {
        n = g.spine.back();
        g.spine.pop_back();
        acc = Expr_LogicalLink(g, n, g.spine.size() == base ? dest : nullptr, &acc, mark);
    }
    return acc;
}

// One binary operation; 'left' as for Expr_LogicalLink.
static val_t Expr_OperationLink(gen_t &g, expr_t *e, const int32_t *dest, val_t *left) {
    val_t a, b;
    // A null on the left gets its type from the right side, as in null == e.enemy, so the right
    // side is compiled first. A null emits no code, so the swapped order can't be observed.
    if (!left && e->a->kind == E_NULL && e->b->kind != E_NULL) {
        b = Expr_Compile(g, e->b);
        a = Expr_Compile(g, e->a, b.type);
    } else {
        a = left ? *left : Expr_Compile(g, e->a);
        // Protects the left value while the right side runs. In f() + g(), the first result lies
        // in the return words and is copied to a temporary before g is called.
        Emit_Hold(g, a, e->b);
        // The left type is passed as the expected one so that a null on the right can take it.
        b = Expr_Compile(g, e->b, a.type);
    }
    // A bad side has already reported its error, so this just releases what the other side holds.
    if (a.bad || b.bad) {
        Emit_Release(g, a);
        Emit_Release(g, b);
        return Gen_Bad();
    }
    return Expr_Operate(g, e->op, a, b, e->pos, dest);
}

// a + b - c + d nests to the left too, and is compiled the same way.
static val_t Expr_Binary(gen_t &g, expr_t *e, const int32_t *dest) {
    if (Expr_IsLogical(e))
        return Expr_Logical(g, e, dest);
    size_t base = g.spine.size();
    expr_t *n = e;
    // Stops at the first left operand that is not a plain operation, whether a name, a call or a
    // logical expression. For a + b - c the subtraction goes on the spine and the loop below
    // starts from a + b, passing its result on as the left operand. Long chains thus don't deepen
    // the C++ call stack.
    while (Expr_IsOperation(n->a)) {
        g.spine.push_back(n);
        n = n->a;
    }
    val_t acc = Expr_OperationLink(g, n, g.spine.size() == base ? dest : nullptr, nullptr);
    while (g.spine.size() > base) {
        n = g.spine.back();
        g.spine.pop_back();
        acc = Expr_OperationLink(g, n, g.spine.size() == base ? dest : nullptr, &acc);
    }
    return acc;
}

static val_t Expr_Unary(gen_t &g, expr_t *e, const int32_t *dest) {
    val_t a = Expr_Compile(g, e->a);
    if (a.bad)
        return a;
    if (e->op == P_NOT) {
        etype_t k = Gen_Kind(g, a.type);
        // Folding works for whatever kind of constant it is, a null included, and emits nothing.
        if (a.is_const) {
            bool t = Expr_ConstTruth(g, a.cv);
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
            Progc_Error(g.cc, e->pos, "'!' does not apply to a %s",
                        Gen_TypeName(g, a.type).c_str());
            Emit_Release(g, a);
            return Gen_Bad();
        }
        int32_t ar = Emit_Operand(g, a);
        // The one-word result may reuse the operand's temporary, except that a vector's is not
        // offered.
        val_t out = Emit_ResultSlot(g, TY_FLOAT, k != T_VECTOR ? &a : nullptr, nullptr, dest);
        Emit_Op(g, op, ar, 0, out.ref);
        Emit_Release(g, a);
        out.exact = true;
        return out;
    }
    // unary minus
    if (a.type != TY_FLOAT && a.type != TY_VECTOR) {
        Progc_Error(g.cc, e->pos, "'-' does not apply to a %s", Gen_TypeName(g, a.type).c_str());
        Emit_Release(g, a);
        return Gen_Bad();
    }
    if (a.is_const) {
        // Negates all three components; for a float just f[0] matters.
        for (float &f : a.cv.f)
            f = -f;
        return a;
    }
    // Negation is emitted as a subtraction from a zero of the same type, so -v for a vector
    // becomes OP_SUB_V with a zero vector on the left.
    val_t zero;
    zero.is_const = true;
    zero.type = zero.cv.type = a.type;
    int32_t zr = Emit_Operand(g, zero), ar = Emit_Operand(g, a);
    val_t out = Emit_ResultSlot(g, a.type, &a, nullptr, dest);
    Emit_Op(g, a.type == TY_FLOAT ? OP_SUB_F : OP_SUB_V, zr, ar, out.ref);
    Emit_Release(g, a);
    return out;
}

static val_t Expr_Ternary(gen_t &g, expr_t *e, int want, const int32_t *dest) {
    bool truth;
    if (Expr_StaticTruth(g, e->a, truth)) {
        // Only the chosen branch runs; the other is still checked.
        bool saved = g.reachable;
        // Emit_Op adds nothing while reachable is false, so the branch gets its errors reported
        // without leaving statements.
        g.reachable = false;
        // A counter rather than a flag, so constant conditions nested inside the skipped branch
        // don't end the state too early.
        g.const_dead++;
        val_t skipped = Expr_Compile(g, truth ? e->c : e->b, want);
        g.const_dead--;
        // Puts back the saved value instead of true, because the whole expression may itself stand
        // in dead code.
        g.reachable = saved;
        // Temporaries are allocated even when no statement is emitted, so the skipped value still
        // has to be released.
        Emit_Release(g, skipped);
        return Expr_Compile(g, truth ? e->b : e->c, want, dest);
    }
    label_t lelse, lend;
    Expr_Cond(g, e->a, false, lelse);
    // The result's slot must exist before either branch runs; its type comes
    // from the first branch (or the context, when that branch is null).
    bool first_null = e->b->kind == E_NULL;
    int type = first_null ? want : -1;
    val_t out;
    val_t vb;
    if (!first_null) {
        vb = Expr_Compile(g, e->b, want);
        if (vb.bad) {
            // The label is placed even though the branch failed: g.pending_owner keeps its address
            // while jumps wait for it, and the label ends with this function. The second branch is
            // then compiled for its own errors.
            Emit_Label(g, lelse);
            val_t vc = Expr_Compile(g, e->c, want);
            Emit_Release(g, vc);
            Emit_Label(g, lend);
            return Gen_Bad();
        }
        type = vb.type;
    }
    if (type < 0 || type == TY_VOID) {
        Progc_Error(g.cc, e->pos,
                    type < 0 ? "'null' needs a type from its context"
                             : "the branches of '?:' cannot be void");
        Emit_Release(g, vb);
        return Gen_Bad();
    }
    // Both branches must leave their result in the same words. With a destination, those are the
    // caller's and no temporary is owned; otherwise the new temporary passes to the caller.
    out = dest ? val_t() : Emit_NewTemp(g, type);
    if (dest) {
        out.type = type;
        out.ref = *dest;
    }
    if (first_null)
        vb = Expr_Null(g, e->b, type);
    Emit_StoreTo(g, vb, out.ref);
    // Freed before the second branch is compiled, so that branch can use the same words; the two
    // never run together.
    Emit_Release(g, vb);
    Emit_Jump(g, OP_GOTO, 0, lend);
    Emit_Label(g, lelse);
    // The first branch's type is the expected one here, which types a null in the second branch.
    // The shared slot is offered as the destination, and the store below emits nothing if it was
    // used.
    val_t vc = Expr_Compile(g, e->c, type, &out.ref);
    if (!vc.bad && vc.type != type)
        Progc_Error(g.cc, e->c->pos, "the branches of '?:' are a %s and a %s",
                    Gen_TypeName(g, type).c_str(), Gen_TypeName(g, vc.type).c_str());
    if (!vc.bad)
        Emit_StoreTo(g, vc, out.ref);
    Emit_Release(g, vc);
    Emit_Label(g, lend);
    return out;
}

// Dispatches on the expression's kind. want is a hint that gives null its type, not a check, so
// callers compare the type themselves. dest is an offer that many kinds ignore, a name or a call
// for example, so the caller follows up with Emit_StoreTo, which emits nothing when the value is
// already in place. The caller must release the value it gets.
val_t Expr_Compile(gen_t &g, expr_t *e, int want, const int32_t *dest) {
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
    case E_NULL: return Expr_Null(g, e, want);
    case E_NAME: return Expr_Name(g, e);
    case E_CALL: return Expr_Call(g, e);
    case E_MEMBER: return Expr_Member(g, e, dest);
    case E_UNARY: return Expr_Unary(g, e, dest);
    case E_BINARY: return Expr_Binary(g, e, dest);
    // The value is wanted here, so discard is false; the same holds for the increment case below.
    case E_ASSIGN: return Expr_Assign(g, e, false);
    case E_TERNARY: return Expr_Ternary(g, e, want, dest);
    case E_INCDEC: return Expr_IncDec(g, e, false);
    }
    return Gen_Bad();
}

// ---------------------------------------------------------------------------
// Assignment

// An assignable place, or an error.
static place_t Expr_Target(gen_t &g, expr_t *e, const char *what) {
    place_t p;
    // Names are resolved here and not through Expr_PlaceOf, since that would mark a local as read
    // merely for being assigned.
    if (e->kind == E_NAME) {
        int local = -1;
        symbol_t *s = Expr_Lookup(g, e->text, &local);
        if (!s) {
            Progc_Error(g.cc, e->pos, "'%s' is not declared", e->text.c_str());
            return p;
        }
        if (s->kind != SYM_GLOBAL && s->kind != SYM_LOCAL) {
            const char *kind = s->kind == SYM_CONST  ? "a constant"
                               : s->kind == SYM_FUNC ? "a function"
                                                     : "a field's name (use entity.field)";
            Progc_Error(g.cc, e->pos, "cannot %s '%s': it is %s", what, e->text.c_str(), kind);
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
        p = Expr_PlaceOf(g, e);
        // A component can be assigned when it belongs to a variable or a field. f().x and '1 2
        // 3'.x have no lasting storage behind them and are refused, as is a component of a vector
        // loaded through a field variable.
        if (p.ok && !p.field && !p.val.var) {
            Progc_Error(g.cc, e->pos, "cannot %s this: it is not a variable or a field", what);
            Emit_Release(g, p.val);
            p.ok = false;
        }
        return p;
    }
    Progc_Error(g.cc, e->pos, "cannot %s this expression", what);
    return p;
}

// Emits the computation of a pointer to an entity's field, for the store that follows. It returns
// a bare reference to a one-word temporary, so the caller frees it with Emit_FreeWords; the entity
// in p.val remains the caller's to release.
static int32_t Expr_AddressOf(gen_t &g, place_t &p) {
    int32_t er = Emit_Operand(g, p.val);
    val_t ptr = Emit_NewTemp(g, TY_FLOAT);
    Emit_Op(g, OP_ADDRESS, er, p.fld, ptr.ref);
    return ptr.ref;
}

// P_ASSIGN as the answer means there is no operation to apply, and Expr_Assign takes it as a plain
// assignment.
static tok_t Expr_CompoundOp(tok_t op) {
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

// A local's value is read where the program reads it: marks it used, for the
// warning about locals that never are.
static void Expr_MarkRead(gen_t &g, const place_t &p) {
    if (!p.field && p.sym_local >= 0)
        g.locals[p.sym_local].read = true;
}

// Operands go left to right. A plain assignment computes its value first and
// then the field's entity, so a call on the right cannot change the entity in
// between and it needs no copy; a variable target takes the value straight
// into it. A compound assignment whose right side could change its target
// (a call or an assignment there) reads the target first, as 'x op= y'
// reads x before y, and stores to the entity it read; without such effects
// the order cannot be seen, and the shorter code of a plain assignment does.
val_t Expr_Assign(gen_t &g, expr_t *e, bool discard) {
    tok_t op = Expr_CompoundOp(e->op);
    bool target_first = op != P_ASSIGN && e->b->has_effect;
    // A null on the right can't go first, because it takes its type from the target.
    bool rhs_first = !target_first && e->a->kind == E_MEMBER && e->b->kind != E_NULL;
    place_t lv;
    val_t r, cur;
    bool have_cur = false;
    if (rhs_first) {
        r = Expr_Compile(g, e->b);
        if (!r.bad)
            Emit_Hold(g, r, e->a);
        lv = Expr_Target(g, e->a, "assign to");
        // Both sides have been compiled by now, so errors in either are reported before giving up.
        if (r.bad || !lv.ok) {
            Emit_Release(g, r);
            Emit_Release(g, lv.val);
            return Gen_Bad();
        }
    } else {
        lv = Expr_Target(g, e->a, "assign to");
        if (!lv.ok) {
            val_t v = Expr_Compile(g, e->b);
            Emit_Release(g, v);
            return Gen_Bad();
        }
        if (target_first) {
            // The entity is held as well as the value. In self.count += f(), where f changes self,
            // the store must still go to the entity the old count came from, and keep_entity
            // leaves that entity's slot alone.
            if (lv.field) {
                Emit_Hold(g, lv.val, e->b);
                cur = Expr_LoadPlace(g, lv, nullptr, true);
            } else {
                // A copy of the value is held, never lv.val, which must go on naming the variable
                // itself for the store. With x at 1, x += (x = 5) saves the 1 first and ends with
                // 6.
                cur = lv.val;
                Emit_Hold(g, cur, e->b);
            }
            have_cur = true;
        }
        // Lets x = a + b compile to one addition straight into x. A field has no such word, so its
        // value is computed elsewhere and stored through a pointer.
        const int32_t *into = op == P_ASSIGN && !lv.field ? &lv.val.ref : nullptr;
        r = Expr_Compile(g, e->b, lv.type, into);
        if (r.bad) {
            Emit_Release(g, cur);
            Emit_Release(g, lv.val);
            return r;
        }
    }
    if (!discard)
        Expr_MarkRead(g, lv);
    if (op == P_ASSIGN) {
        if (r.type != lv.type) {
            Progc_Error(g.cc, e->pos, "cannot assign a %s to a %s", Gen_TypeName(g, r.type).c_str(),
                        Gen_TypeName(g, lv.type).c_str());
            Emit_Release(g, r);
            Emit_Release(g, lv.val);
            return Gen_Bad();
        }
        if (lv.field) {
            // The value is made ready before the address, so the pointer lives just long enough
            // for the store.
            int32_t rr = Emit_Operand(g, r);
            int32_t ptr = Expr_AddressOf(g, lv);
            Emit_Op(g, Emit_StorePOp(Gen_Kind(g, lv.type)), rr, ptr);
            Emit_FreeWords(g, ptr, 1);
            Emit_Release(g, lv.val);
            if (discard) {
                Emit_Release(g, r);
                return val_t();
            }
            // The stored value itself is the result, so the field isn't loaded again.
            return r;
        }
        Emit_StoreTo(g, r, lv.val.ref);
        Emit_Release(g, r);
        // The variable is returned, not a copy; whoever uses it holds it if later code could
        // change it.
        return lv.val;
    }
    // compound: place = place op rhs
    int result;
    // The result must also fit the target. v *= f passes, while f *= v would give a vector and v
    // *= v a float, so both are refused. Checking here rather than in Expr_Operate lets the
    // message name the operator as written.
    if (Expr_BinaryOp(g, op, lv.type, r.type, result) < 0 || result != lv.type) {
        Progc_Error(g.cc, e->pos, "'%s' does not apply to a %s and a %s", Expr_OpText(e->op),
                    Gen_TypeName(g, lv.type).c_str(), Gen_TypeName(g, r.type).c_str());
        Emit_Release(g, r);
        Emit_Release(g, cur);
        Emit_Release(g, lv.val);
        return Gen_Bad();
    }
    if (lv.field) {
        // Without effects on the right the target could be left unread until now, which avoids
        // keeping a copy across the right side.
        if (!have_cur)
            cur = Expr_LoadPlace(g, lv, nullptr, true);
        val_t out = Expr_Operate(g, op, cur, r, e->pos, nullptr);
        if (out.bad) {
            Emit_Release(g, lv.val);
            return out;
        }
        int32_t orf = Emit_Operand(g, out);
        int32_t ptr = Expr_AddressOf(g, lv);
        Emit_Op(g, Emit_StorePOp(Gen_Kind(g, lv.type)), orf, ptr);
        Emit_FreeWords(g, ptr, 1);
        Emit_Release(g, lv.val);
        if (discard) {
            Emit_Release(g, out);
            return val_t();
        }
        return out;
    }
    if (!have_cur)
        cur = lv.val;
    val_t out = Expr_Operate(g, op, cur, r, e->pos, &lv.val.ref);
    if (out.bad)
        return out;
    // Usually the result is already in the variable and nothing is emitted. In v *= v.x the factor
    // overlaps the destination, so the product goes to a temporary and is copied here.
    Emit_StoreTo(g, out, lv.val.ref);
    Emit_Release(g, out);
    return lv.val;
}

val_t Expr_IncDec(gen_t &g, expr_t *e, bool discard) {
    place_t lv = Expr_Target(g, e->a, e->op == P_INC ? "increment" : "decrement");
    if (!lv.ok)
        return Gen_Bad();
    if (lv.type != TY_FLOAT) {
        Progc_Error(g.cc, e->pos, "'%s' needs a float, not a %s", e->op == P_INC ? "++" : "--",
                    Gen_TypeName(g, lv.type).c_str());
        Emit_Release(g, lv.val);
        return Gen_Bad();
    }
    if (!discard)
        Expr_MarkRead(g, lv);
    int op = e->op == P_INC ? OP_ADD_F : OP_SUB_F;
    val_t one = Gen_ConstFloat(1);
    int32_t oner = Emit_Operand(g, one);
    // Only a postfix form whose value is used needs the old number. With x at 4, y = x++ saves 4,
    // sets x to 5 and gives y the 4; as a statement of its own, the copy would be wasted.
    bool keep_old = e->postfix && !discard;
    val_t old;
    if (lv.field) {
        val_t cur = Expr_LoadPlace(g, lv, nullptr, true);
        if (keep_old) {
            old = Emit_NewTemp(g, TY_FLOAT);
            Emit_Op(g, OP_STORE_F, cur.ref, old.ref);
        }
        // Changing cur in place is fine because the load put it in a temporary of its own, not in
        // a variable.
        Emit_Op(g, op, cur.ref, oner, cur.ref);
        int32_t ptr = Expr_AddressOf(g, lv);
        Emit_Op(g, OP_STOREP_F, cur.ref, ptr);
        Emit_FreeWords(g, ptr, 1);
        Emit_Release(g, lv.val);
        if (keep_old || discard) {
            Emit_Release(g, cur);
            // When the value is discarded, old was never filled and comes back as an empty value
            // with nothing to release.
            return old;
        }
        return cur;
    }
    if (keep_old) {
        old = Emit_NewTemp(g, TY_FLOAT);
        Emit_Op(g, OP_STORE_F, lv.val.ref, old.ref);
    }
    Emit_Op(g, op, lv.val.ref, oner, lv.val.ref);
    // The prefix form gives the variable itself, which now holds the new value.
    return keep_old ? old : lv.val;
}

// ---------------------------------------------------------------------------
// Conditions: jumps taken when the condition's truth equals jump_if.

static void Expr_Test(gen_t &g, val_t &v, bool jump_if, label_t &l, pos_t pos) {
    // Takes over v and releases it once the jump is emitted. A bad value was already reported, so
    // it adds no jump and no message.
    if (v.bad)
        return;
    if (v.is_const) {
        // A constant condition becomes a plain jump or nothing at all: a constant 1 with jump_if
        // false emits no code, and execution just falls through.
        if (Expr_ConstTruth(g, v.cv) == jump_if)
            Emit_Jump(g, OP_GOTO, 0, l);
        return;
    }
    etype_t k = Gen_Kind(g, v.type);
    int not_op = -1;
    switch (k) {
    case T_FLOAT:
        // The jump opcodes test the raw word, to which -0 is not zero.
        if (!v.exact)
            not_op = OP_NOT_F;
        break;
    // Vectors and strings need their own opcode to become a single truth word that a jump can
    // test.
    case T_VECTOR: not_op = OP_NOT_V; break;
    case T_STRING: not_op = OP_NOT_S; break;
    // These are tested as raw words directly, without a NOT opcode first.
    case T_ENTITY:
    case T_FUNCTION:
    case T_FIELD: break;
    default:
        Progc_Error(g.cc, pos, "a %s cannot be a condition", Gen_TypeName(g, v.type).c_str());
        Emit_Release(g, v);
        return;
    }
    int32_t r = Emit_Operand(g, v);
    if (not_op >= 0) {
        val_t t = Emit_ResultSlot(g, TY_FLOAT, k == T_FLOAT ? &v : nullptr, nullptr, nullptr);
        Emit_Op(g, not_op, r, 0, t.ref);
        Emit_Release(g, v);
        // The tested word is the inverse of the condition, so the jump opcode is inverted too. For
        // 0.5 with jump_if true, OP_NOT_F gives 0 and OP_IFNOT jumps.
        Emit_Jump(g, jump_if ? OP_IFNOT : OP_IF, t.ref, l);
        Emit_Release(g, t);
        return;
    }
    Emit_Jump(g, jump_if ? OP_IF : OP_IFNOT, r, l);
    Emit_Release(g, v);
}

void Expr_Cond(gen_t &g, expr_t *e, bool jump_if, label_t &l) {
    if (e->kind == E_UNARY && e->op == P_NOT) {
        // Negation costs no code here: the wanted truth is flipped and the operand tested
        // directly.
        Expr_Cond(g, e->a, !jump_if, l);
        return;
    }
    if (Expr_IsLogical(e)) {
        bool is_and = e->op == P_ANDAND;
        if (is_and != jump_if) {
            // && jumping when false, || jumping when true: every operand does
            // it, in order. The chain's left operands are walked in a loop.
            size_t base = g.spine.size();
            expr_t *n = e;
            // Only links with the same operator join the chain; a different one inside is left to
            // the recursive call, which has its own jump rule.
            while (n->a->kind == E_BINARY && n->a->op == e->op) {
                g.spine.push_back(n);
                n = n->a;
            }
            // The innermost pair comes first and the spine is then popped outwards, so a && b && c
            // tests a, b and c in written order, each able to jump before the next one runs.
            Expr_Cond(g, n->a, jump_if, l);
            Expr_Cond(g, n->b, jump_if, l);
            while (g.spine.size() > base) {
                expr_t *right = g.spine.back()->b;
                g.spine.pop_back();
                Expr_Cond(g, right, jump_if, l);
            }
        } else {
            // Here the first operand can settle that no jump is taken. For a && b jumping when
            // true, a false goes to skip and b true goes to l; for a || b jumping when false, the
            // tests are reversed. The label is placed before it goes out of scope, which resolves
            // its jumps.
            label_t skip;
            Expr_Cond(g, e->a, !jump_if, skip);
            Expr_Cond(g, e->b, jump_if, l);
            Emit_Label(g, skip);
        }
        return;
    }
    if (e->kind == E_ASSIGN && e->op == P_ASSIGN && !e->parens)
        Progc_Warning(g.cc, e->pos,
                      "assignment used as a condition; write '==' to compare, or put the "
                      "assignment in parentheses if it is meant");
    if (e->kind == E_BINARY && e->op == P_NE) {
        // Strings: the text difference is a fine truth value for a jump.
        val_t a = Expr_Compile(g, e->a);
        Emit_Hold(g, a, e->b);
        val_t b = Expr_Compile(g, e->b, a.type);
        bool strings = !a.bad && !b.bad && a.type == TY_STRING && b.type == TY_STRING;
        // Two constant strings are left to Expr_Operate below, which folds them without code.
        if (strings && !(a.is_const && b.is_const)) {
            int32_t ar = Emit_Operand(g, a), br = Emit_Operand(g, b);
            val_t t = Emit_ResultSlot(g, TY_FLOAT, &a, &b, nullptr);
            Emit_Op(g, OP_NE_S, ar, br, t.ref);
            Emit_Release(g, a);
            Emit_Release(g, b);
            // Marking the result exact lets Expr_Test jump on it directly instead of adding a NOT
            // first.
            t.exact = true;
            Expr_Test(g, t, jump_if, l, e->pos);
            return;
        }
        if (a.bad || b.bad) {
            Emit_Release(g, a);
            Emit_Release(g, b);
            return;
        }
        // Other types have no such shortcut. If the operands don't fit, the bad value passes
        // through Expr_Test without a second message.
        val_t v = Expr_Operate(g, P_NE, a, b, e->pos, nullptr);
        Expr_Test(g, v, jump_if, l, e->pos);
        return;
    }
    val_t v = Expr_Compile(g, e);
    Expr_Test(g, v, jump_if, l, e->pos);
}
