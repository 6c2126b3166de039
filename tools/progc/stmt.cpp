// The code generator's statements: blocks and the scopes of locals, control
// flow, returns, animation steps, and the body of each function.
#include "codegen.h"

#include <algorithm>
#include <deque>

// Turns the syntax tree of one function at a time into interpreter statements. Stmt_FunctionBody
// resets the per-function state in gen_t, gives the parameters their words and walks the body
// through Stmt_Compile, which picks a handler by statement kind; blocks, ifs and loops call back
// into it for what they contain. The handlers share the scope stack, the stack of loop labels and
// g.reachable, which tells whether control can arrive at the current point. Values obtained from
// the expression compiler are given back with Emit_Release once they are used.
static void Stmt_Compile(gen_t &g, stmt_t *s);

// A scope is just the length g.scope had when it was opened: the names added from that index on
// belong to it.
static void Stmt_PushScope(gen_t &g) {
    g.scope_marks.push_back(g.scope.size());
}

// Closes the innermost scope and gives back the words of its variables for reuse. With a mark of 2
// and five names in g.scope, entries 2, 3 and 4 are released and the list shrinks to 2. The
// symbols themselves stay in g.locals, so indices into it remain valid until the next function.
// Constants are skipped because they own no words.
static void Stmt_PopScope(gen_t &g) {
    size_t mark = g.scope_marks.back();
    g.scope_marks.pop_back();
    for (size_t i = mark; i < g.scope.size(); i++) {
        symbol_t &s = g.locals[g.scope[i]];
        if (s.kind == SYM_LOCAL) {
            if (!s.read && !s.is_param)
                Progc_Warning(g.cc, s.pos, "unused local variable '%s'", s.name.c_str());
            Emit_FreeWords(g, s.ref, Type_Size(g.cc, s.type));
        }
    }
    g.scope.resize(mark);
}

// A local name must be new in its own block. The parameters count as names
// of the function's outermost block: scope_marks[0] opens them, [1] the body.
static bool Stmt_CheckLocalName(gen_t &g, const std::string &name, pos_t pos) {
    size_t mark = g.scope_marks.empty() ? 0 : g.scope_marks.back();
    // Two open scopes mean the function's outermost block, so the search starts at the parameters
    // and a local there cannot reuse a parameter's name. With three or more open, just the
    // innermost is searched, and a nested block may hide an outer name.
    if (g.scope_marks.size() == 2)
        mark = g.scope_marks[0];
    for (size_t i = mark; i < g.scope.size(); i++) {
        const symbol_t &s = g.locals[g.scope[i]];
        if (s.name == name) {
            Decl_Redeclared(g, pos, name, s.pos);
            return false;
        }
    }
    return true;
}

// Declares the names of one declaration in turn. An error in one declarator skips or reports that
// one alone, and the rest are still declared.
static void Stmt_Local(gen_t &g, stmt_t *s) {
    int type = s->type;
    etype_t k = Gen_Kind(g, type);
    for (declarator_t &d : s->decls) {
        if (!Stmt_CheckLocalName(g, d.name, d.pos))
            continue;
        if (type == TY_VOID) {
            Progc_Error(g.cc, d.pos, "a variable cannot be void");
            continue;
        }
        symbol_t sym;
        sym.name = d.name;
        sym.pos = d.pos;
        sym.type = type;
        if (s->is_const) {
            if (!d.init) {
                Progc_Error(g.cc, d.pos, "constant '%s' needs a value", d.name.c_str());
                continue;
            }
            // A constant gets neither words nor a store: its value is kept in the symbol itself.
            // That is why the initializer must come out as a constant of exactly the declared
            // type.
            val_t v = Expr_Compile(g, d.init, type);
            if (v.bad)
                continue;
            if (!v.is_const || v.type != type) {
                Progc_Error(g.cc, d.init->pos, "constant '%s' needs a constant %s value",
                            d.name.c_str(), Gen_TypeName(g, type).c_str());
                Emit_Release(g, v);
                continue;
            }
            sym.kind = SYM_CONST;
            sym.value = v.cv;
            g.locals.push_back(sym);
            g.scope.push_back(static_cast<int>(g.locals.size()) - 1);
            continue;
        }
        sym.kind = SYM_LOCAL;
        // The words are reserved before the initializer is compiled, because their address is
        // passed along to Expr_Compile as well as to the store that follows.
        sym.ref = Emit_AllocWords(g, type_size[k]);
        // The initializer sees the names declared before this one only.
        if (d.init) {
            val_t v = Expr_Compile(g, d.init, type, &sym.ref);
            if (!v.bad && v.type != type)
                Progc_Error(g.cc, d.init->pos, "cannot initialise the %s '%s' with a %s",
                            Gen_TypeName(g, type).c_str(), d.name.c_str(),
                            Gen_TypeName(g, v.type).c_str());
            else if (!v.bad)
                Emit_StoreTo(g, v, sym.ref);
            Emit_Release(g, v);
        }
        // The variable is declared even when its initializer was wrong, so later uses still find
        // the name, and Stmt_PopScope gives its words back.
        g.locals.push_back(sym);
        g.scope.push_back(static_cast<int>(g.locals.size()) - 1);
    }
}

static void Stmt_Expr(gen_t &g, expr_t *e) {
    val_t v;
    if (e->kind == E_ASSIGN)
        v = Expr_Assign(g, e, true);
    else if (e->kind == E_INCDEC)
        v = Expr_IncDec(g, e, true);
    else {
        if (!e->has_effect)
            Progc_Warning(g.cc, e->pos, "this expression does nothing; its value is not used");
        v = Expr_Compile(g, e);
    }
    Emit_Release(g, v);
}

// Compiles a block in a scope of its own and warns at the first statement that cannot be reached.
// After 'return; a(); b();' the warning stands at a() and is not repeated for b(). Code switched
// off by a constant condition gets no such warning, since g.const_dead is above zero there.
static void Stmt_Block(gen_t &g, stmt_t *s) {
    Stmt_PushScope(g);
    bool warned = false;
    for (stmt_t *inner : s->list) {
        if (!g.reachable && !warned && g.const_dead == 0 && inner->kind != S_EMPTY) {
            Progc_Warning(g.cc, inner->pos, "this statement is never reached");
            warned = true;
        }
        Stmt_Compile(g, inner);
    }
    Stmt_PopScope(g);
}

// Compiles code that a constant condition never runs: checked, not emitted.
static void Stmt_Dead(gen_t &g, stmt_t *s) {
    bool saved = g.reachable;
    g.reachable = false;
    // A counter rather than a flag, because dead code can hold more dead code: leaving the inner
    // part must not end the outer one.
    g.const_dead++;
    Stmt_Compile(g, s);
    g.const_dead--;
    g.reachable = saved;
}

// Compiles the three loop kinds in one of three shapes: a do loop, a loop whose condition is
// constantly false, and the general form with its test at the bottom. The labels live in this
// call, and g.loops holds pointers to them, so an entry must be popped before the function
// returns.
static void Stmt_Loop(gen_t &g, stmt_t *s) {
    label_t lbody, lcont, lcond, lbreak;
    bool truth = true;
    // A missing condition, as in 'for (;;)', counts as constantly true because truth keeps its
    // initial value.
    bool is_const = !s->e || Expr_StaticTruth(g, s->e, truth);
    if (s->kind == S_DO) {
        Emit_Label(g, lbody);
        g.loops.push_back({&lbreak, &lcont});
        Stmt_Compile(g, s->body);
        g.loops.pop_back();
        // A continue in a do loop lands on the test, not at the top of the body. With a constantly
        // false condition no jump back is emitted and the body runs once, but break and continue
        // still need their labels.
        Emit_Label(g, lcont);
        if (is_const) {
            if (truth)
                Emit_Jump(g, OP_GOTO, 0, lbody);
        } else {
            Expr_Cond(g, s->e, true, lbody);
        }
        Emit_Label(g, lbreak);
        return;
    }
    if (is_const && !truth) {
        g.loops.push_back({&lbreak, &lcont});
        Stmt_Dead(g, s->body);
        g.loops.pop_back();
        // The step of a loop that never runs is still compiled with g.reachable off, so that
        // errors in it are reported.
        if (s->e2) {
            bool saved = g.reachable;
            g.reachable = false;
            val_t v = Expr_Compile(g, s->e2);
            Emit_Release(g, v);
            g.reachable = saved;
        }
        return;
    }
    // The test sits after the body, so each turn costs one jump.
    bool reachable = g.reachable;
    // Enters the loop at its test. For three turns the test runs four times: three times it jumps
    // back to lbody, and the fourth time it falls through to lbreak.
    if (!is_const)
        Emit_Jump(g, OP_GOTO, 0, lcond);
    Emit_Label(g, lbody);
    g.reachable = reachable;
    g.loops.push_back({&lbreak, &lcont});
    Stmt_Compile(g, s->body);
    g.loops.pop_back();
    // A continue lands ahead of the step, so a for loop still advances before its next test.
    Emit_Label(g, lcont);
    if (s->e2)
        Stmt_Expr(g, s->e2);
    if (is_const) {
        Emit_Jump(g, OP_GOTO, 0, lbody);
    } else {
        Emit_Label(g, lcond);
        Expr_Cond(g, s->e, true, lbody);
    }
    Emit_Label(g, lbreak);
}

// Checks the returned value against g.ret_type and emits the return. Whatever the outcome,
// g.reachable ends up false, so a faulty return does not also bring a warning about reaching the
// function's end.
static void Stmt_Return(gen_t &g, stmt_t *s) {
    if (!s->e) {
        if (g.ret_type != TY_VOID)
            Progc_Error(g.cc, s->pos, "this function returns a %s; 'return' needs a value",
                        Gen_TypeName(g, g.ret_type).c_str());
        Emit_Op(g, OP_RETURN);
        g.reachable = false;
        return;
    }
    val_t v = Expr_Compile(g, s->e, g.ret_type);
    if (v.bad) {
        g.reachable = false;
        return;
    }
    if (g.ret_type == TY_VOID) {
        Progc_Error(g.cc, s->e->pos, "this function returns nothing, not a %s",
                    Gen_TypeName(g, v.type).c_str());
    } else if (v.type != g.ret_type) {
        Progc_Error(g.cc, s->e->pos, "this function returns a %s, not a %s",
                    Gen_TypeName(g, g.ret_type).c_str(), Gen_TypeName(g, v.type).c_str());
    } else {
        Emit_Op(g, OP_RETURN, Emit_Operand(g, v));
    }
    Emit_Release(g, v);
    g.reachable = false;
}

static void Stmt_Animate(gen_t &g, expr_t *frame, expr_t *next) {
    val_t f = Expr_Compile(g, frame);
    // The frame's value is still needed after the second expression is compiled, so the hold has
    // to stand between the two compilations.
    Emit_Hold(g, f, next);
    val_t n = Expr_Compile(g, next);
    if (f.bad || n.bad) {
        Emit_Release(g, f);
        Emit_Release(g, n);
        return;
    }
    if (f.type != TY_FLOAT)
        Progc_Error(g.cc, frame->pos, "an animation frame is a float, not a %s",
                    Gen_TypeName(g, f.type).c_str());
    // For a function type, aux is the return type. The frame and the function are checked
    // separately, so two mistakes give two errors, and OP_STATE is emitted only when both are
    // right.
    const type_t &nt = g.cc.types[n.type];
    if (nt.kind != T_FUNCTION || nt.aux != TY_VOID || !nt.params.empty())
        Progc_Error(g.cc, next->pos, "the next think function must be a 'void()', not a %s",
                    Gen_TypeName(g, n.type).c_str());
    else if (f.type == TY_FLOAT)
        Emit_Op(g, OP_STATE, Emit_Operand(g, f), Emit_Operand(g, n));
    Emit_Release(g, f);
    Emit_Release(g, n);
}

// An else-if chain nests in the tree but is compiled in a loop: each link
// jumps to its own end label past the code of all the links after it, so the
// end labels are placed together at the end, innermost first. They wait in
// a deque, which keeps them where they are while jumps to them are pending.
static void Stmt_If(gen_t &g, stmt_t *s) {
    std::deque<label_t> ends;
    for (;;) {
        bool truth;
        // A constant condition needs no test or labels. If it is true, its body is compiled and
        // the remaining links are dead, which ends the chain; if it is false, its body is dead and
        // the next link takes its place.
        if (Expr_StaticTruth(g, s->e, truth)) {
            if (truth) {
                Stmt_Compile(g, s->body);
                if (s->other)
                    Stmt_Dead(g, s->other);
                break;
            }
            Stmt_Dead(g, s->body);
            if (s->other && s->other->kind == S_IF) {
                s = s->other;
                continue;
            }
            if (s->other)
                Stmt_Compile(g, s->other);
            break;
        }
        label_t lelse;
        Expr_Cond(g, s->e, false, lelse);
        Stmt_Compile(g, s->body);
        if (!s->other) {
            Emit_Label(g, lelse);
            break;
        }
        // An end label is needed only when an else part follows, as the body must then jump over
        // it. Without one, lelse already marks the end.
        label_t &lend = ends.emplace_back();
        Emit_Jump(g, OP_GOTO, 0, lend);
        Emit_Label(g, lelse);
        if (s->other->kind == S_IF) {
            s = s->other;
            continue;
        }
        Stmt_Compile(g, s->other);
        break;
    }
    // For 'if (a) .. else if (b) .. else ..' with no constant conditions, ends holds two labels.
    // Both are placed after the last else, the one of b first, and so mark the same spot.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it)
        Emit_Label(g, *it);
}

static void Stmt_Compile(gen_t &g, stmt_t *s) {
    switch (s->kind) {
    case S_EMPTY: break;
    case S_EXPR: Stmt_Expr(g, s->e); break;
    case S_LOCAL: Stmt_Local(g, s); break;
    case S_BLOCK: Stmt_Block(g, s); break;
    case S_IF: Stmt_If(g, s); break;
    case S_WHILE:
    case S_DO: Stmt_Loop(g, s); break;
    case S_FOR:
        // The scope around the whole loop holds the variables of the init part, which must last
        // through the test and step. The body block opens another inside it.
        Stmt_PushScope(g);
        if (s->init)
            Stmt_Compile(g, s->init);
        Stmt_Loop(g, s);
        Stmt_PopScope(g);
        break;
    case S_BREAK:
    case S_CONTINUE:
        if (g.loops.empty()) {
            Progc_Error(g.cc, s->pos, "'%s' outside a loop",
                        s->kind == S_BREAK ? "break" : "continue");
            break;
        }
        // The innermost loop is at the back of the stack, so break and continue refer to that one.
        Emit_Jump(g, OP_GOTO, 0, s->kind == S_BREAK ? *g.loops.back().brk : *g.loops.back().cont);
        break;
    case S_RETURN: Stmt_Return(g, s); break;
    case S_ANIMATE: Stmt_Animate(g, s->e, s->e2); break;
    }
}

// ---------------------------------------------------------------------------
// Function bodies

void Stmt_FunctionBody(gen_t &g, decl_t *d) {
    compile_t &cc = g.cc;
    auto it = cc.globals_by_name.find(d->name);
    if (it == cc.globals_by_name.end())
        return;
    symbol_t &fs = cc.symbols[it->second];
    // The name may belong to another declaration that came first. Comparing the position makes
    // sure the symbol stems from this one, so a rejected duplicate does not overwrite the other
    // function's entry.
    if (fs.kind != SYM_FUNC || fs.pos.line != d->pos.line || fs.pos.file != d->pos.file ||
        fs.pos.col != d->pos.col)
        return; // its declaration failed
    gfunction_t &f = cc.functions[fs.func];
    g.ret_type = cc.types[d->type].aux;
    // The same gen_t serves one function after another, so what belongs to a single function is
    // cleared here. g.locals and g.scope must be emptied together, because g.scope holds indices
    // into g.locals.
    g.used.clear();
    g.high = 0;
    g.locals.clear();
    g.scope.clear();
    g.scope_marks.clear();
    g.loops.clear();
    g.last_label = -1;
    g.pending_owner.clear();
    g.reachable = true;
    g.const_dead = 0;

    // This first scope holds the parameters alone; Stmt_Block opens the second for the body.
    // Stmt_CheckLocalName relies on exactly this nesting.
    Stmt_PushScope(g);
    for (const param_t &p : d->params) {
        symbol_t s;
        s.name = p.name;
        s.pos = p.pos;
        s.kind = SYM_LOCAL;
        s.type = p.type;
        s.is_param = true;
        s.ref = Emit_AllocWords(g, Type_Size(cc, p.type));
        if (p.name.empty()) {
            Progc_Error(cc, p.pos, "a parameter of a function with a body needs a name");
            continue;
        }
        if (!Stmt_CheckLocalName(g, p.name, p.pos))
            continue;
        g.locals.push_back(s);
        g.scope.push_back(static_cast<int>(g.locals.size()) - 1);
    }
    // Taken before the animation step is compiled, so that OP_STATE is the function's own code and
    // runs ahead of the body.
    f.first_statement = static_cast<int>(cc.statements.size());
    if (d->anim_frame)
        Stmt_Animate(g, d->anim_frame, d->anim_next);
    Stmt_Block(g, d->body);
    // An end that control can reach is closed with OP_DONE, even after the warning about a missing
    // value, so that execution does not run on into the next function's statements.
    if (g.reachable) {
        if (g.ret_type != TY_VOID)
            Progc_Warning(cc, d->body->end, "'%s' can reach its end without returning a value",
                          d->name.c_str());
        Emit_Op(g, OP_DONE);
    }
    Stmt_PopScope(g);
    f.locals = g.high;
    // Keeps the largest need of any function so far: after functions of 5, 12 and 8 words it is
    // 12. The limit below applies to each function by itself, and a need equal to LOCALSTACK_SIZE
    // still passes.
    cc.locals_size = std::max(cc.locals_size, g.high);
    if (g.high > LOCALSTACK_SIZE)
        Progc_Error(cc, d->pos,
                    "'%s' needs %d words of parameters and locals; the interpreter saves at "
                    "most %d per call",
                    d->name.c_str(), g.high, LOCALSTACK_SIZE);
}
