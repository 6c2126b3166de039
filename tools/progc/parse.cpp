// The game-program compiler's parser: recursive descent over one file's
// tokens, building the syntax tree and interning types as it meets them.
// After an error it skips to the end of the statement or declaration and
// carries on, so one run reports every independent mistake.
#include "parse.h"

#include "lex.h"
#include "toolfile.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

// Deepest include nesting; a chain this long is surely a mistake.
constexpr int MAX_INCLUDE_DEPTH = 32;

// Deepest nesting of statements, expressions and types within one another.
// The parser and the code generator walk the tree by recursion, so its depth
// needs a bound: this one is far beyond what a program needs, and well within
// the stack. Chains that read flat (else-if, a + b + c, a || b || c) are not
// nesting and are walked in loops, however long they are.
constexpr int MAX_NESTING = 128;

// State for one file. An included file gets a parser_t of its own, so neither panic nor nesting
// carries over, while nodes, types and messages all go to the shared cc.
struct parser_t {
    compile_t *cc;
    lexer_t lx;
    // Grows as tokens are looked at and is never trimmed. Growth can move the tokens, so a
    // reference into it must not outlive the next look at an unread one.
    std::vector<token_t> toks; // lexed so far
    size_t i = 0;
    bool panic = false;     // an error was reported and not yet recovered from
    bool abandoned = false; // nested too deep: the rest of the file is skipped
    int depth = 0;          // include depth
    int nest = 0;           // levels of nesting open now
};

// The levels of nesting one parsing function has entered; it leaves them
// when it returns.
struct parse_nest_t {
    // Counts what this function added to ps.nest so that the destructor takes off exactly that on
    // every return path. Copying is forbidden because a second destructor would subtract the same
    // levels again.
    parser_t &ps;
    int levels = 0;
    explicit parse_nest_t(parser_t &p) : ps(p) {}
    ~parse_nest_t() { ps.nest -= levels; }
    parse_nest_t(const parse_nest_t &) = delete;
    parse_nest_t &operator=(const parse_nest_t &) = delete;
};

static void Parse_File(compile_t &cc, int file, int depth);

// ---------------------------------------------------------------------------
// Files

// Opens a source once; later requests for the same file return -1 without
// reading it again. Failure to read is reported at 'from'.
static int Parse_LoadFile(compile_t &cc, const std::string &path, pos_t from, bool &already) {
    // A file seen before gives back its old index with already set, and both callers parse only
    // when it is clear. That also ends include cycles: when a includes b and b includes a, the
    // second a is found in the index.
    already = false;
    std::error_code ec;
    // Resolves links and '..' so that different spellings of one file share a key. If the file
    // system cannot do so, the key falls back to tidying the path as text.
    fs::path canon = fs::weakly_canonical(fs::path(path), ec);
    std::string key = ec ? fs::path(path).lexically_normal().string() : canon.string();
    auto it = cc.file_index.find(key);
    if (it != cc.file_index.end()) {
        already = true;
        return it->second;
    }
    srcfile_t f;
    f.path = path;
    std::string err;
    if (!Tool_ReadTextFile(path, f.text, err)) {
        if (from.file >= 0)
            Progc_Error(cc, from, "cannot read '%s': %s", path.c_str(), err.c_str());
        else
            Diag_Fail(cc.diag, "brask-cc", "cannot read '%s': %s", path.c_str(), err.c_str());
        return -1;
    }
    // Function records name their file relative to the first source (or by
    // its name alone when it lies elsewhere), so the output does not depend
    // on where the sources were checked out.
    fs::path rel = fs::path(path).lexically_normal();
    // Stays empty for the first source, which is then recorded by its name alone. With "src/main"
    // first, "src/ai/walk" becomes "ai/walk", while "lib/util" would become "../lib/util" and is
    // cut to "util".
    fs::path r;
    if (!cc.files.empty()) {
        fs::path base = fs::path(cc.files[0].path).lexically_normal().parent_path();
        r = rel.lexically_relative(base.empty() ? fs::path(".") : base);
    }
    rel = r.empty() || *r.begin() == ".." ? rel.filename() : r;
    f.s_file = rel.generic_string();
    int index = static_cast<int>(cc.files.size());
    cc.files.push_back(std::move(f));
    cc.file_index.emplace(key, index);
    return index;
}

// ---------------------------------------------------------------------------
// Token access and errors

static const token_t &Parse_Peek(parser_t &ps, size_t ahead = 0) {
    // Lexes on demand until token n exists. Looking past the end returns the final TK_EOF and
    // never calls the lexer again; Parse_Enter counts on this when it puts an end-of-file token
    // into the list early.
    size_t n = ps.i + ahead;
    while (ps.toks.size() <= n) {
        if (!ps.toks.empty() && ps.toks.back().kind == TK_EOF)
            return ps.toks.back();
        Lex_Next(ps.lx, ps.toks.emplace_back());
    }
    return ps.toks[n];
}

static tok_t Parse_Kind(parser_t &ps, size_t ahead = 0) {
    return Parse_Peek(ps, ahead).kind;
}

static pos_t Parse_Pos(parser_t &ps) {
    return Parse_Peek(ps).pos;
}

// The current token, then advance. The reference stays valid until a token
// not yet read is looked at.
static const token_t &Parse_Next(parser_t &ps) {
    // i never moves past TK_EOF, so reading at the end gives the same token again and ps.toks[at]
    // is a valid entry.
    size_t at = ps.i;
    if (Parse_Peek(ps).kind != TK_EOF)
        ps.i++;
    return ps.toks[at];
}

static bool Parse_Accept(parser_t &ps, tok_t kind) {
    if (Parse_Kind(ps) != kind)
        return false;
    Parse_Next(ps);
    return true;
}

// Describes the current token for "expected X before Y" messages.
static std::string Parse_Describe(const token_t &t) {
    switch (t.kind) {
    case TK_NAME: return Progc_Cat({"'", t.text, "'"});
    case TK_NUMBER: return "a number";
    case TK_STRING: return "a string";
    case TK_VECTOR: return "a vector";
    default: return Lex_TokenName(t.kind);
    }
}

// After the first message panic silences the rest until Parse_Sync clears it, so one mistake does
// not set off a run of messages.
static void Parse_ErrorAt(parser_t &ps, pos_t pos, const char *what) {
    if (!ps.panic)
        Progc_Error(*ps.cc, pos, "%s", what);
    ps.panic = true;
}

static void Parse_Expected(parser_t &ps, const char *what) {
    token_t t = Parse_Peek(ps);
    // A bad token was already reported by the lexer.
    if (!ps.panic && t.kind != TK_ERROR)
        Progc_Error(*ps.cc, t.pos, "expected %s before %s", what, Parse_Describe(t).c_str());
    // Set even when nothing was printed, because the lexer has then already reported the bad
    // token.
    ps.panic = true;
}

static bool Parse_Expect(parser_t &ps, tok_t kind) {
    if (Parse_Accept(ps, kind))
        return true;
    Parse_Expected(ps, Lex_TokenName(kind));
    return false;
}

// Skips to a point where parsing can resume: past the next ';' at this
// nesting level, or before a '}' that closes it. A '{' block is skipped whole.
static void Parse_Sync(parser_t &ps) {
    // Counts the braces opened during the skip. From the error in "x y { a; } b;" the ';' inside
    // the block is passed over, the '}' brings depth back to 0 and is consumed, and parsing
    // resumes at b.
    int depth = 0;
    while (Parse_Kind(ps) != TK_EOF) {
        tok_t k = Parse_Kind(ps);
        if (k == P_LBRACE) {
            depth++;
        } else if (k == P_RBRACE) {
            // This '}' belongs to an enclosing block: it stays for Parse_Block to close with, or
            // for Parse_File to report.
            if (depth == 0)
                break;
            depth--;
            if (depth == 0) {
                Parse_Next(ps);
                break;
            }
        } else if (k == P_SEMI && depth == 0) {
            Parse_Next(ps);
            break;
        }
        Parse_Next(ps);
    }
    // Normally clears panic. Once the file is abandoned it stays set, which keeps the unwinding
    // functions quiet.
    ps.panic = ps.abandoned;
}

// One level deeper at pos. Past the limit, reports it once and ends the
// file's tokens there, so every open construct unwinds without more messages.
static bool Parse_Enter(parse_nest_t &n, pos_t pos) {
    parser_t &ps = n.ps;
    if (ps.abandoned)
        return false;
    // Counted before the limit is tested, so the destructor's subtraction balances on failure too.
    // Level 128 is accepted and level 129 is the first to fail.
    n.levels++;
    if (++ps.nest <= MAX_NESTING)
        return true;
    Progc_Error(*ps.cc, pos, "nested more than %d levels deep; the rest of the file is skipped",
                MAX_NESTING);
    ps.abandoned = true;
    ps.panic = true;
    token_t eof;
    eof.pos = pos;
    // Skips any tokens already read ahead and makes the one pushed below current. Parse_Peek stops
    // at it, so loops that run until TK_EOF end here.
    ps.i = ps.toks.size();
    ps.toks.push_back(std::move(eof));
    return false;
}

// ---------------------------------------------------------------------------
// Types

static bool Parse_IsBasicType(tok_t k) {
    return k == KW_VOID || k == KW_FLOAT || k == KW_VECTOR || k == KW_STRING || k == KW_ENTITY;
}

static bool Parse_StartsType(tok_t k) {
    return Parse_IsBasicType(k) || k == P_DOT;
}

static int Parse_Type(parser_t &ps);

// A parameter list after its '('. Names are kept when given; `...` after the
// last parameter means more arguments of that parameter's type.
static bool Parse_Params(parser_t &ps, std::vector<param_t> &params, bool &varargs) {
    // Entered just after '(' and returns true only once ')' is consumed. '...' is accepted only
    // where a parameter could start, so it takes a comma before it: "(float a, ...)".
    varargs = false;
    if (Parse_Accept(ps, P_RPAREN))
        return true;
    while (true) {
        if (Parse_Kind(ps) == P_ELLIPSIS) {
            pos_t at = Parse_Pos(ps);
            Parse_Next(ps);
            if (params.empty()) {
                Parse_ErrorAt(ps, at, "'...' must follow a parameter: it repeats the one before");
                return false;
            }
            varargs = true;
            return Parse_Expect(ps, P_RPAREN);
        }
        param_t p;
        p.pos = Parse_Pos(ps);
        if (!Parse_StartsType(Parse_Kind(ps))) {
            Parse_Expected(ps, "a parameter type");
            return false;
        }
        p.type = Parse_Type(ps);
        if (p.type < 0)
            return false;
        if (Parse_Kind(ps) == TK_NAME) {
            p.pos = Parse_Pos(ps);
            p.name = Parse_Next(ps).text;
        }
        params.push_back(std::move(p));
        if (Parse_Accept(ps, P_RPAREN))
            return true;
        if (!Parse_Expect(ps, P_COMMA))
            return false;
    }
}

static int Parse_FunctionType(parser_t &ps, int ret, const std::vector<param_t> &params,
                              bool varargs) {
    // Only the parameter types go in. Functions whose parameters differ in name alone thus
    // describe the same type.
    type_t t;
    t.kind = T_FUNCTION;
    t.aux = ret;
    for (const param_t &p : params)
        t.params.push_back(p.type);
    t.varargs = varargs;
    return Type_Intern(*ps.cc, t);
}

// type := '.' type | basic { '(' params ')' }. Returns -1 after an error.
static int Parse_Type(parser_t &ps) {
    parse_nest_t nest(ps);
    if (Parse_Kind(ps) == P_DOT) {
        if (!Parse_Enter(nest, Parse_Pos(ps)))
            return -1;
        Parse_Next(ps);
        // The '.' takes in the whole type after it, so ".void()" is a field holding a function,
        // not a function that returns a field.
        int inner = Parse_Type(ps);
        return inner < 0 ? -1 : Type_Field(*ps.cc, inner);
    }
    int t;
    switch (Parse_Kind(ps)) {
    case KW_VOID: t = TY_VOID; break;
    case KW_FLOAT: t = TY_FLOAT; break;
    case KW_VECTOR: t = TY_VECTOR; break;
    case KW_STRING: t = TY_STRING; break;
    case KW_ENTITY: t = TY_ENTITY; break;
    default: Parse_Expected(ps, "a type"); return -1;
    }
    Parse_Next(ps);
    // Each parameter list wraps the type built so far as its return type: "void()(float)" is a
    // function that takes a float and returns a "void()".
    while (Parse_Kind(ps) == P_LPAREN) {
        if (!Parse_Enter(nest, Parse_Pos(ps)))
            return -1;
        Parse_Next(ps);
        std::vector<param_t> params;
        bool varargs;
        if (!Parse_Params(ps, params, varargs))
            return -1;
        t = Parse_FunctionType(ps, t, params, varargs);
    }
    return t;
}

// ---------------------------------------------------------------------------
// Expressions

static expr_t *Parse_NewExpr(parser_t &ps, exprkind_t kind, pos_t pos) {
    // The tree links nodes by address, so cc.exprs has to be a container that keeps its elements
    // in place as it grows. Nodes left over from a failed parse stay there too.
    expr_t &e = ps.cc->exprs.emplace_back();
    e.kind = kind;
    e.pos = pos;
    return &e;
}

// Carries a child's flags up, so the flags of a node speak for its whole subtree and a caller need
// not walk it. A new node kind has to call this for each child, or calls and assignments below it
// go unnoticed.
static void Parse_Inherit(expr_t *e, const expr_t *child) {
    if (child) {
        e->has_call |= child->has_call;
        e->has_effect |= child->has_effect;
        e->has_assign |= child->has_assign;
    }
}

static expr_t *Parse_Expr(parser_t &ps);
static expr_t *Parse_Assign(parser_t &ps);

static expr_t *Parse_Primary(parser_t &ps) {
    // Only until the next token is read.
    const token_t &t = Parse_Peek(ps);
    expr_t *e = nullptr;
    switch (t.kind) {
    case TK_NUMBER:
        e = Parse_NewExpr(ps, E_NUMBER, t.pos);
        e->num = t.num;
        Parse_Next(ps);
        return e;
    case TK_VECTOR:
        e = Parse_NewExpr(ps, E_VECTOR, t.pos);
        e->vec[0] = t.vec[0];
        e->vec[1] = t.vec[1];
        e->vec[2] = t.vec[2];
        Parse_Next(ps);
        return e;
    case TK_STRING:
        // Adjacent literals join into one, so long texts can span lines.
        e = Parse_NewExpr(ps, E_STRING, t.pos);
        while (Parse_Kind(ps) == TK_STRING)
            e->text += Parse_Next(ps).text;
        return e;
    case KW_NULL:
        e = Parse_NewExpr(ps, E_NULL, t.pos);
        Parse_Next(ps);
        return e;
    case TK_NAME:
        e = Parse_NewExpr(ps, E_NAME, t.pos);
        e->text = t.text;
        Parse_Next(ps);
        return e;
    case P_LPAREN: {
        parse_nest_t nest(ps);
        if (!Parse_Enter(nest, t.pos))
            return nullptr;
        Parse_Next(ps);
        e = Parse_Expr(ps);
        if (!e)
            return nullptr;
        if (!Parse_Expect(ps, P_RPAREN))
            return nullptr;
        // Parentheses make no node of their own: the inner expression is returned with this mark,
        // the only trace that they were written.
        e->parens = true;
        return e;
    }
    default: Parse_Expected(ps, "an expression"); return nullptr;
    }
}

// Each call, field or component in a chain is one level deeper than the one
// before: the code generator reaches the start of the chain through them all.
static expr_t *Parse_Postfix(parser_t &ps) {
    // Builds from the inside out: "a.b(c)++" becomes a member, then a call on that member, then an
    // increment of the call. The levels entered stay open until the chain ends, so a long chain
    // uses up nesting as deep brackets would.
    parse_nest_t nest(ps);
    expr_t *e = Parse_Primary(ps);
    while (e) {
        tok_t k = Parse_Kind(ps);
        if ((k == P_LPAREN || k == P_DOT || k == P_INC || k == P_DEC) &&
            !Parse_Enter(nest, Parse_Pos(ps)))
            return nullptr;
        if (k == P_LPAREN) {
            expr_t *call = Parse_NewExpr(ps, E_CALL, Parse_Pos(ps));
            Parse_Next(ps);
            call->a = e;
            Parse_Inherit(call, e);
            // A call is taken to have an effect whatever the function does, since nothing here
            // looks at the function.
            call->has_call = call->has_effect = true;
            if (!Parse_Accept(ps, P_RPAREN)) {
                while (true) {
                    expr_t *arg = Parse_Assign(ps);
                    if (!arg)
                        return nullptr;
                    call->args.push_back(arg);
                    Parse_Inherit(call, arg);
                    if (Parse_Accept(ps, P_RPAREN))
                        break;
                    if (!Parse_Expect(ps, P_COMMA))
                        return nullptr;
                }
            }
            e = call;
        } else if (k == P_DOT) {
            Parse_Next(ps);
            if (Parse_Kind(ps) != TK_NAME) {
                Parse_Expected(ps, "a field name after '.'");
                return nullptr;
            }
            expr_t *m = Parse_NewExpr(ps, E_MEMBER, Parse_Pos(ps));
            m->text = Parse_Next(ps).text;
            m->a = e;
            Parse_Inherit(m, e);
            e = m;
        } else if (k == P_INC || k == P_DEC) {
            expr_t *inc = Parse_NewExpr(ps, E_INCDEC, Parse_Pos(ps));
            inc->op = k;
            // Tells "x++" from "++x", which Parse_Unary builds with the same node kind and leaves
            // unmarked.
            inc->postfix = true;
            Parse_Next(ps);
            inc->a = e;
            Parse_Inherit(inc, e);
            inc->has_effect = inc->has_assign = true;
            e = inc;
        } else {
            break;
        }
    }
    return e;
}

static expr_t *Parse_Unary(parser_t &ps) {
    // Prefix operators recurse, each one level deeper, and bind looser than postfix ones: "-x++"
    // negates the result of "x++". Number tokens carry no sign, so "-5" arrives here as a minus
    // applied to the number 5.
    tok_t k = Parse_Kind(ps);
    if (k == P_NOT || k == P_MINUS || k == P_PLUS || k == P_INC || k == P_DEC) {
        pos_t pos = Parse_Pos(ps);
        parse_nest_t nest(ps);
        if (!Parse_Enter(nest, pos))
            return nullptr;
        Parse_Next(ps);
        expr_t *a = Parse_Unary(ps);
        if (!a)
            return nullptr;
        if (k == P_PLUS)
            return a;
        expr_t *e = Parse_NewExpr(ps, (k == P_INC || k == P_DEC) ? E_INCDEC : E_UNARY, pos);
        e->op = k;
        e->a = a;
        Parse_Inherit(e, a);
        if (e->kind == E_INCDEC)
            e->has_effect = e->has_assign = true;
        return e;
    }
    return Parse_Postfix(ps);
}

// Binding strength of binary operators; 0 = not one. The bit operators bind
// tighter than comparisons so that "flags & FL_FLY == 0" means what it says.
static int Parse_Precedence(tok_t k) {
    // Only the order of these numbers matters, apart from 0, which ends the loop in Parse_Binary,
    // and 1, the lowest level, with which Parse_Ternary starts. All comparisons share one level,
    // so "a == b < c" groups as "(a == b) < c".
    switch (k) {
    case P_OROR: return 1;
    case P_ANDAND: return 2;
    case P_EQ:
    case P_NE:
    case P_LT:
    case P_LE:
    case P_GT:
    case P_GE: return 3;
    case P_PIPE: return 4;
    case P_AMP: return 5;
    case P_PLUS:
    case P_MINUS: return 6;
    case P_STAR:
    case P_SLASH: return 7;
    default: return 0;
    }
}

static expr_t *Parse_Binary(parser_t &ps, int min_prec) {
    // Precedence climbing. In "a - b * c - d" the first '-' reads its right side with a minimum of
    // 7, which takes "b * c" but leaves the second '-' to this loop, giving "(a - (b * c)) - d".
    expr_t *lhs = Parse_Unary(ps);
    while (lhs) {
        tok_t k = Parse_Kind(ps);
        int prec = Parse_Precedence(k);
        if (prec == 0 || prec < min_prec)
            break;
        pos_t pos = Parse_Pos(ps);
        Parse_Next(ps);
        // prec + 1 makes operators of equal strength group to the left. It also bounds this
        // recursion by the number of levels, so no Parse_Enter is needed here.
        expr_t *rhs = Parse_Binary(ps, prec + 1);
        if (!rhs)
            return nullptr;
        expr_t *e = Parse_NewExpr(ps, E_BINARY, pos);
        e->op = k;
        e->a = lhs;
        e->b = rhs;
        Parse_Inherit(e, lhs);
        Parse_Inherit(e, rhs);
        lhs = e;
    }
    return lhs;
}

static expr_t *Parse_Ternary(parser_t &ps) {
    // The middle part is a full expression, assignment included, while the last part stops short
    // of one. So "a ? b : c = d" comes back to Parse_Assign as a whole conditional on the left of
    // '='.
    expr_t *cond = Parse_Binary(ps, 1);
    if (!cond || Parse_Kind(ps) != P_QUESTION)
        return cond;
    pos_t pos = Parse_Pos(ps);
    parse_nest_t nest(ps);
    if (!Parse_Enter(nest, pos))
        return nullptr;
    Parse_Next(ps);
    expr_t *a = Parse_Expr(ps);
    if (!a || !Parse_Expect(ps, P_COLON))
        return nullptr;
    // Recursing here groups to the right: "a ? b : c ? d : e" is "a ? b : (c ? d : e)". Each
    // further arm is therefore one level deeper.
    expr_t *b = Parse_Ternary(ps);
    if (!b)
        return nullptr;
    expr_t *e = Parse_NewExpr(ps, E_TERNARY, pos);
    e->a = cond;
    e->b = a;
    e->c = b;
    Parse_Inherit(e, cond);
    Parse_Inherit(e, a);
    Parse_Inherit(e, b);
    return e;
}

static bool Parse_IsAssignOp(tok_t k) {
    return k == P_ASSIGN || k == P_ADD_ASSIGN || k == P_SUB_ASSIGN || k == P_MUL_ASSIGN ||
           k == P_DIV_ASSIGN || k == P_AND_ASSIGN || k == P_OR_ASSIGN;
}

static expr_t *Parse_Assign(parser_t &ps) {
    // Assignments group to the right, so "a = b = c" is "a = (b = c)". Any expression is accepted
    // on the left; whether it can be assigned to is not decided here.
    expr_t *lhs = Parse_Ternary(ps);
    if (!lhs || !Parse_IsAssignOp(Parse_Kind(ps)))
        return lhs;
    tok_t op = Parse_Kind(ps);
    pos_t pos = Parse_Pos(ps);
    parse_nest_t nest(ps);
    if (!Parse_Enter(nest, pos))
        return nullptr;
    Parse_Next(ps);
    expr_t *rhs = Parse_Assign(ps);
    if (!rhs)
        return nullptr;
    expr_t *e = Parse_NewExpr(ps, E_ASSIGN, pos);
    e->op = op;
    e->a = lhs;
    e->b = rhs;
    Parse_Inherit(e, lhs);
    Parse_Inherit(e, rhs);
    e->has_effect = e->has_assign = true;
    return e;
}

// There is no comma operator. Commas stay free to separate arguments and declarators, and "for (a
// = 1, b = 2; ...)" is an error.
static expr_t *Parse_Expr(parser_t &ps) {
    return Parse_Assign(ps);
}

// ---------------------------------------------------------------------------
// Statements

static stmt_t *Parse_NewStmt(parser_t &ps, stmtkind_t kind, pos_t pos) {
    stmt_t &s = ps.cc->stmts.emplace_back();
    s.kind = kind;
    s.pos = pos;
    return &s;
}

static stmt_t *Parse_Stmt(parser_t &ps);

// declarators := name ['=' expr] {',' name ['=' expr]}
static bool Parse_Declarators(parser_t &ps, std::vector<declarator_t> &out) {
    while (true) {
        if (Parse_Kind(ps) != TK_NAME) {
            Parse_Expected(ps, "a name");
            return false;
        }
        declarator_t d;
        d.pos = Parse_Pos(ps);
        d.name = Parse_Next(ps).text;
        if (Parse_Accept(ps, P_ASSIGN)) {
            d.init = Parse_Assign(ps);
            if (!d.init)
                return false;
        }
        out.push_back(std::move(d));
        if (!Parse_Accept(ps, P_COMMA))
            return true;
    }
}

// ['const'] type declarators ';' inside a function.
static stmt_t *Parse_LocalDecl(parser_t &ps) {
    // Reads through the closing ';'. The 'for' statement uses this for its first part and relies
    // on that.
    stmt_t *s = Parse_NewStmt(ps, S_LOCAL, Parse_Pos(ps));
    s->is_const = Parse_Accept(ps, KW_CONST);
    if (Parse_Kind(ps) == P_DOT) {
        Parse_ErrorAt(ps, Parse_Pos(ps), "fields are declared at the top level, not in a function");
        return nullptr;
    }
    s->type = Parse_Type(ps);
    if (s->type < 0)
        return nullptr;
    if (Parse_Kind(ps) == TK_NAME && Parse_Kind(ps, 1) == P_LPAREN) {
        Parse_ErrorAt(ps, Parse_Pos(ps), "functions are defined at the top level, not inside one");
        return nullptr;
    }
    if (!Parse_Declarators(ps, s->decls) || !Parse_Expect(ps, P_SEMI))
        return nullptr;
    return s;
}

static stmt_t *Parse_Block(parser_t &ps) {
    stmt_t *s = Parse_NewStmt(ps, S_BLOCK, Parse_Pos(ps));
    if (!Parse_Expect(ps, P_LBRACE))
        return nullptr;
    // A statement that fails is left out of the list and skipped, and the block itself can still
    // succeed, so later statements are checked too. Each round moves on: Parse_Sync either
    // consumes something or stops at the '}' or end of file that ends this loop.
    while (Parse_Kind(ps) != P_RBRACE && Parse_Kind(ps) != TK_EOF) {
        stmt_t *inner = Parse_Stmt(ps);
        if (inner)
            s->list.push_back(inner);
        else
            Parse_Sync(ps);
    }
    s->end = Parse_Pos(ps);
    if (!Parse_Expect(ps, P_RBRACE))
        return nullptr;
    return s;
}

// These parentheses belong to the statement, so they do not set parens: "if (a = b)" leaves it
// false on the assignment and "if ((a = b))" sets it.
static expr_t *Parse_Condition(parser_t &ps) {
    if (!Parse_Expect(ps, P_LPAREN))
        return nullptr;
    expr_t *e = Parse_Expr(ps);
    if (!e || !Parse_Expect(ps, P_RPAREN))
        return nullptr;
    return e;
}

// 'animate' '(' frame ',' function ')'
static bool Parse_AnimateArgs(parser_t &ps, expr_t *&frame, expr_t *&next) {
    if (!Parse_Expect(ps, P_LPAREN))
        return false;
    frame = Parse_Assign(ps);
    if (!frame || !Parse_Expect(ps, P_COMMA))
        return false;
    next = Parse_Assign(ps);
    return next && Parse_Expect(ps, P_RPAREN);
}

// Every statement inside another is one level deeper; an else-if chain is
// parsed in a loop, as the flat list it reads as.
static stmt_t *Parse_Stmt(parser_t &ps) {
    pos_t pos = Parse_Pos(ps);
    parse_nest_t nest(ps);
    if (!Parse_Enter(nest, pos))
        return nullptr;
    tok_t k = Parse_Kind(ps);
    if (k == P_LBRACE)
        return Parse_Block(ps);
    if (k == KW_CONST || Parse_StartsType(k))
        return Parse_LocalDecl(ps);
    switch (k) {
    case P_SEMI: Parse_Next(ps); return Parse_NewStmt(ps, S_EMPTY, pos);
    case KW_IF: {
        Parse_Next(ps);
        stmt_t *first = Parse_NewStmt(ps, S_IF, pos);
        // s walks down the chain while first stays at its head. "if (a) x; else if (b) y; else z;"
        // gives first an other that is the 'if' on b, whose own other is z.
        for (stmt_t *s = first;;) {
            s->e = Parse_Condition(ps);
            if (!s->e)
                return nullptr;
            // An inner 'if' in this body takes the 'else' that follows before control returns
            // here, so an 'else' goes with the nearest 'if'.
            s->body = Parse_Stmt(ps);
            if (!s->body)
                return nullptr;
            if (!Parse_Accept(ps, KW_ELSE))
                break;
            if (Parse_Kind(ps) == KW_IF) {
                s->other = Parse_NewStmt(ps, S_IF, Parse_Pos(ps));
                Parse_Next(ps);
                s = s->other;
                continue;
            }
            s->other = Parse_Stmt(ps);
            if (!s->other)
                return nullptr;
            break;
        }
        return first;
    }
    case KW_WHILE: {
        Parse_Next(ps);
        stmt_t *s = Parse_NewStmt(ps, S_WHILE, pos);
        s->e = Parse_Condition(ps);
        if (!s->e)
            return nullptr;
        s->body = Parse_Stmt(ps);
        return s->body ? s : nullptr;
    }
    case KW_DO: {
        Parse_Next(ps);
        stmt_t *s = Parse_NewStmt(ps, S_DO, pos);
        s->body = Parse_Stmt(ps);
        if (!s->body || !Parse_Expect(ps, KW_WHILE))
            return nullptr;
        s->e = Parse_Condition(ps);
        if (!s->e || !Parse_Expect(ps, P_SEMI))
            return nullptr;
        return s;
    }
    case KW_FOR: {
        Parse_Next(ps);
        stmt_t *s = Parse_NewStmt(ps, S_FOR, pos);
        if (!Parse_Expect(ps, P_LPAREN))
            return nullptr;
        tok_t ik = Parse_Kind(ps);
        // Each of the three forms consumes the first ';': the declaration inside Parse_LocalDecl,
        // an empty part through Parse_Accept, an expression with its own check.
        if (ik == KW_CONST || Parse_StartsType(ik)) {
            s->init = Parse_LocalDecl(ps);
            if (!s->init)
                return nullptr;
        } else if (!Parse_Accept(ps, P_SEMI)) {
            stmt_t *init = Parse_NewStmt(ps, S_EXPR, Parse_Pos(ps));
            init->e = Parse_Expr(ps);
            if (!init->e || !Parse_Expect(ps, P_SEMI))
                return nullptr;
            s->init = init;
        }
        if (Parse_Kind(ps) != P_SEMI) {
            s->e = Parse_Expr(ps);
            if (!s->e)
                return nullptr;
        }
        if (!Parse_Expect(ps, P_SEMI))
            return nullptr;
        if (Parse_Kind(ps) != P_RPAREN) {
            s->e2 = Parse_Expr(ps);
            if (!s->e2)
                return nullptr;
        }
        if (!Parse_Expect(ps, P_RPAREN))
            return nullptr;
        s->body = Parse_Stmt(ps);
        return s->body ? s : nullptr;
    }
    case KW_BREAK:
    case KW_CONTINUE:
        Parse_Next(ps);
        if (!Parse_Expect(ps, P_SEMI))
            return nullptr;
        return Parse_NewStmt(ps, k == KW_BREAK ? S_BREAK : S_CONTINUE, pos);
    case KW_RETURN: {
        Parse_Next(ps);
        stmt_t *s = Parse_NewStmt(ps, S_RETURN, pos);
        if (Parse_Kind(ps) != P_SEMI) {
            s->e = Parse_Expr(ps);
            if (!s->e)
                return nullptr;
        }
        return Parse_Expect(ps, P_SEMI) ? s : nullptr;
    }
    case KW_ANIMATE: {
        Parse_Next(ps);
        stmt_t *s = Parse_NewStmt(ps, S_ANIMATE, pos);
        if (!Parse_AnimateArgs(ps, s->e, s->e2) || !Parse_Expect(ps, P_SEMI))
            return nullptr;
        return s;
    }
    case KW_ELSE: Parse_ErrorAt(ps, pos, "'else' without an 'if'"); return nullptr;
    case KW_INCLUDE:
    case KW_ENUM:
    case KW_TRANSIENT:
        Parse_ErrorAt(ps, pos, "this declaration belongs at the top level, not in a function");
        return nullptr;
    default: break;
    }
    stmt_t *s = Parse_NewStmt(ps, S_EXPR, pos);
    s->e = Parse_Expr(ps);
    if (!s->e || !Parse_Expect(ps, P_SEMI))
        return nullptr;
    return s;
}

// ---------------------------------------------------------------------------
// Top level

static decl_t *Parse_NewDecl(parser_t &ps, declkind_t kind, pos_t pos) {
    // Creating a declaration does not make it part of the program. The callers add it to
    // cc.program themselves, and return before doing so when a part such as the parameters or a
    // value fails to parse.
    decl_t &d = ps.cc->decls.emplace_back();
    d.kind = kind;
    d.pos = pos;
    return &d;
}

// '#' number after '=': a builtin's number.
static bool Parse_BuiltinNumber(parser_t &ps, int &number) {
    // Both callers have already seen the '#', so this cannot fail and only consumes it.
    Parse_Expect(ps, P_HASH);
    token_t t = Parse_Peek(ps);
    if (t.kind != TK_NUMBER) {
        Parse_Expected(ps, "a builtin number after '#'");
        return false;
    }
    // The engine's table is the limit: a number past it would fail only
    // when the program calls it.
    if (t.num < 1 || t.num > PR_NUM_BUILTINS - 1 ||
        t.num != static_cast<float>(static_cast<int>(t.num))) {
        char text[80];
        std::snprintf(text, sizeof(text), "a builtin number is a whole number from 1 to %d",
                      PR_NUM_BUILTINS - 1);
        Parse_ErrorAt(ps, t.pos, text);
        return false;
    }
    number = static_cast<int>(t.num);
    Parse_Next(ps);
    return true;
}

static bool Parse_Include(parser_t &ps) {
    pos_t pos = Parse_Pos(ps);
    Parse_Next(ps);
    token_t t = Parse_Peek(ps);
    if (t.kind != TK_STRING) {
        Parse_Expected(ps, "a file name in quotes after 'include'");
        return false;
    }
    std::string name = t.text;
    Parse_Next(ps);
    if (!Parse_Expect(ps, P_SEMI))
        return false;
    // Relative to the including file.
    fs::path dir = fs::path(ps.cc->files[pos.file].path).parent_path();
    std::string path =
        fs::path(name).is_absolute() ? name : (dir / name).lexically_normal().string();
    // The first file has depth 0 and the deepest allowed 31, which makes a chain of 32 files.
    if (ps.depth + 1 >= MAX_INCLUDE_DEPTH) {
        Progc_Error(*ps.cc, pos, "includes nest more than %d deep", MAX_INCLUDE_DEPTH);
        // The statement has been read to its ';', so this is a success for the parser: returning
        // false would make Parse_Sync throw away the declaration after it. A file that cannot be
        // read is treated the same way.
        return true;
    }
    bool already;
    int file = Parse_LoadFile(*ps.cc, path, pos, already);
    // Parses the included file on the spot, so its declarations stand in cc.program ahead of
    // whatever follows the 'include'.
    if (file >= 0 && !already)
        Parse_File(*ps.cc, file, ps.depth + 1);
    return true;
}

static bool Parse_Enum(parser_t &ps) {
    decl_t *d = Parse_NewDecl(ps, D_ENUM, Parse_Pos(ps));
    Parse_Next(ps);
    if (!Parse_Expect(ps, P_LBRACE))
        return false;
    // Testing for '}' after each comma allows a trailing comma, and an empty list.
    while (Parse_Kind(ps) != P_RBRACE) {
        if (Parse_Kind(ps) != TK_NAME) {
            Parse_Expected(ps, "a constant's name");
            return false;
        }
        declarator_t item;
        item.pos = Parse_Pos(ps);
        item.name = Parse_Next(ps).text;
        if (Parse_Accept(ps, P_ASSIGN)) {
            // Parse_Ternary, not Parse_Assign: a constant's value cannot be an assignment unless
            // it is in parentheses. "A = B = 2" stops at the second '=' and is an error.
            item.init = Parse_Ternary(ps);
            if (!item.init)
                return false;
        }
        d->decls.push_back(std::move(item));
        if (!Parse_Accept(ps, P_COMMA))
            break;
    }
    if (!Parse_Expect(ps, P_RBRACE) || !Parse_Expect(ps, P_SEMI))
        return false;
    ps.cc->program.push_back(d);
    return true;
}

// type name '(' params ')' [animate(...)] ( body | ';' | '=' '#' n ';' )
static bool Parse_Function(parser_t &ps, int ret, pos_t pos, const token_t &name) {
    decl_t *d = Parse_NewDecl(ps, D_FUNCTION, pos);
    d->name = name.text;
    d->pos = name.pos;
    Parse_Next(ps); // '('
    bool varargs;
    if (!Parse_Params(ps, d->params, varargs))
        return false;
    d->type = Parse_FunctionType(ps, ret, d->params, varargs);
    if (Parse_Accept(ps, KW_ANIMATE)) {
        if (!Parse_AnimateArgs(ps, d->anim_frame, d->anim_next))
            return false;
        if (Parse_Kind(ps) != P_LBRACE) {
            Parse_Expected(ps, "the function's body after its 'animate' clause");
            return false;
        }
    }
    if (Parse_Kind(ps) == P_LBRACE) {
        d->body = Parse_Block(ps);
        // Added before the result is looked at, so a function whose closing '}' is missing stays
        // in the program, with body null.
        ps.cc->program.push_back(d);
        return d->body != nullptr;
    }
    if (Parse_Accept(ps, P_ASSIGN)) {
        if (Parse_Kind(ps) != P_HASH) {
            Parse_Expected(ps, "'#' and a builtin number");
            return false;
        }
        if (!Parse_BuiltinNumber(ps, d->builtin))
            return false;
    }
    if (!Parse_Expect(ps, P_SEMI))
        return false;
    ps.cc->program.push_back(d);
    return true;
}

static bool Parse_TopDecl(parser_t &ps) {
    // Returning false asks Parse_File to call Parse_Sync, so a branch that has read its whole
    // declaration has to return true even after an error.
    pos_t pos = Parse_Pos(ps);
    tok_t k = Parse_Kind(ps);
    if (k == KW_INCLUDE)
        return Parse_Include(ps);
    if (k == KW_ENUM)
        return Parse_Enum(ps);
    if (k == P_SEMI) {
        Parse_Next(ps);
        return true;
    }
    bool is_const = false, transient = false;
    while (Parse_Kind(ps) == KW_CONST || Parse_Kind(ps) == KW_TRANSIENT) {
        if (Parse_Kind(ps) == KW_CONST)
            is_const = true;
        else
            transient = true;
        Parse_Next(ps);
    }
    if (!Parse_StartsType(Parse_Kind(ps))) {
        Parse_Expected(ps, "a declaration");
        return false;
    }
    int type = Parse_Type(ps);
    if (type < 0)
        return false;
    if (Parse_Kind(ps) == TK_NAME && Parse_Kind(ps, 1) == P_LPAREN) {
        if (is_const || transient) {
            Parse_ErrorAt(ps, pos, "a function cannot be 'const' or 'transient'");
            return false;
        }
        // A copy: Parse_Function reads further tokens, and growing ps.toks would leave a reference
        // dangling.
        token_t name = Parse_Peek(ps);
        Parse_Next(ps);
        return Parse_Function(ps, type, pos, name);
    }
    // One D_GLOBAL holds all the variables of the declaration, while each builtin in the same list
    // becomes a D_FUNCTION of its own. In "void() f = #1, g;" f is a function and g a variable.
    decl_t *d = Parse_NewDecl(ps, D_GLOBAL, pos);
    d->type = type;
    d->is_const = is_const;
    d->transient = transient;
    while (true) {
        if (Parse_Kind(ps) != TK_NAME) {
            Parse_Expected(ps, "a name");
            return false;
        }
        declarator_t dc;
        dc.pos = Parse_Pos(ps);
        dc.name = Parse_Next(ps).text;
        if (Parse_Accept(ps, P_ASSIGN)) {
            if (Parse_Kind(ps) == P_HASH) {
                // "void(vector ang) makevectors = #1;": a builtin with a
                // function type written before its name.
                decl_t *f = Parse_NewDecl(ps, D_FUNCTION, dc.pos);
                f->name = dc.name;
                f->type = type;
                if (!Parse_BuiltinNumber(ps, f->builtin))
                    return false;
                if (Type_Kind(*ps.cc, type) != T_FUNCTION) {
                    Parse_ErrorAt(ps, dc.pos, "only a function can be a builtin");
                    return false;
                }
                if (is_const || transient) {
                    Parse_ErrorAt(ps, pos, "a function cannot be 'const' or 'transient'");
                    return false;
                }
                for (int pt : ps.cc->types[type].params) {
                    param_t p;
                    p.type = pt;
                    p.pos = dc.pos;
                    f->params.push_back(p);
                }
                ps.cc->program.push_back(f);
                // Skips the push into d->decls below, since f is already in the program.
                if (Parse_Accept(ps, P_COMMA))
                    continue;
                break;
            }
            dc.init = Parse_Assign(ps);
            if (!dc.init)
                return false;
        }
        d->decls.push_back(std::move(dc));
        if (!Parse_Accept(ps, P_COMMA))
            break;
    }
    if (!Parse_Expect(ps, P_SEMI))
        return false;
    // When every name was a builtin nothing is left for d to declare, so it is not added.
    if (!d->decls.empty())
        ps.cc->program.push_back(d);
    return true;
}

static void Parse_File(compile_t &cc, int file, int depth) {
    parser_t ps;
    ps.cc = &cc;
    ps.depth = depth;
    Lex_Begin(ps.lx, cc, file);
    while (Parse_Kind(ps) != TK_EOF && !cc.too_many_errors) {
        // Parse_Sync stops in front of a '}' without consuming it, so this has to step over it or
        // the loop would never advance. panic is cleared by hand as Parse_Sync is not called.
        if (Parse_Kind(ps) == P_RBRACE) {
            Parse_ErrorAt(ps, Parse_Pos(ps), "'}' without a matching '{'");
            Parse_Next(ps);
            ps.panic = false;
            continue;
        }
        if (!Parse_TopDecl(ps))
            Parse_Sync(ps);
    }
}

// All sources and their includes feed one cc.program, in the order they are met. A source that an
// earlier one already included is skipped, and the first one loaded sets the directory that
// recorded file names are relative to.
void Parse_Program(compile_t &cc, const std::vector<std::string> &sources) {
    for (const std::string &path : sources) {
        bool already;
        int file = Parse_LoadFile(cc, path, pos_t{}, already);
        if (file >= 0 && !already)
            Parse_File(cc, file, 0);
    }
}
