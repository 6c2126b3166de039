// The game-program compiler's code generator as one stage: enters every
// top-level declaration, compiles every function body, and checks the result
// against the engine's fixed layout.
#include "gen.h"

#include "codegen.h"

// Fills the tables in compile_t that Image_Build reads, working through a gen_t that refers to it.
// Declarations go in first, in source order, because that order fixes each global's and field's
// offset; bodies follow, and the layout check comes last, reading the finished symbols. Errors
// collect in the same compile_t and decide whether later steps run.
static const char *Gen_ETypeName(etype_t k) {
    // Indexed by etype_t, so the order must match the enumerators. A type added without a name
    // here would still compile and yield a null pointer.
    static constexpr const char *names[NUM_ETYPES] = {"void",   "string", "float",    "vector",
                                                      "entity", "field",  "function", "pointer"};
    return names[k];
}

// The type of the global slot a symbol occupies. For a field that is T_FIELD, not the type of the
// value the field holds in an entity.
static etype_t Gen_SymbolEType(gen_t &g, const symbol_t &s) {
    if (s.kind == SYM_FUNC)
        return T_FUNCTION;
    if (s.kind == SYM_FIELD)
        return T_FIELD;
    return Gen_Kind(g, s.type);
}

// The system definitions must put the engine's globals and fields first, in
// its order, with its names and types; otherwise the crc stamp would lie.
static void Gen_CheckContract(gen_t &g) {
    compile_t &cc = g.cc;
    std::unordered_map<int, const symbol_t *> at_global, at_field;
    for (const symbol_t &s : cc.symbols) {
        if (s.kind == SYM_FIELD) {
            // A field goes into both maps, since it has an offset in the entity and also a global
            // slot of its own. emplace keeps the first symbol found at an offset.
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
        // Reads as "'x' (float)" for a named slot and "a (float)" for an unnamed one, where only
        // the type is compared.
        std::string want = Progc_Cat({fx.name ? "'" : "a ", fx.name ? fx.name : "",
                                      fx.name ? "' (" : "(", Gen_ETypeName(fx.type), ")"});
        if (it == at_global.end()) {
            Diag_Fail(cc.diag, "brask-cc",
                      "the program does not declare the engine's global %d, %s; %s", fx.ofs,
                      want.c_str(), hint);
            // One missing declaration shifts all that follow, so only the first mismatch is
            // reported. The field loop still runs, giving at most two errors.
            break;
        }
        const symbol_t &s = *it->second;
        etype_t k = Gen_SymbolEType(g, s);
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
        etype_t k = Gen_Kind(g, cc.types[s.type].aux);
        // T_VOID in the table accepts a value of any type that fills one word: a float passes, a
        // vector does not.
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
    gen_t g(cc);
    // Function 0 is the null function.
    cc.functions.push_back(gfunction_t());
    // Named globals are appended after these zeroed words, so the first lands at RESERVED_OFS.
    cc.globals.assign(RESERVED_OFS, 0);
    g.reachable = false;
    for (decl_t *d : cc.program) {
        if (cc.too_many_errors)
            return;
        switch (d->kind) {
        case D_GLOBAL: Decl_Global(g, d); break;
        case D_FUNCTION: Decl_Function(g, d); break;
        case D_ENUM: Decl_Enum(g, d); break;
        }
    }
    // A second pass lets a body use symbols declared further down.
    for (decl_t *d : cc.program) {
        if (cc.too_many_errors)
            return;
        if (d->kind == D_FUNCTION && d->body)
            Stmt_FunctionBody(g, d);
    }
    for (const symbol_t &s : cc.symbols)
        if (s.kind == SYM_FUNC && !s.defined)
            Progc_Error(cc, s.pos, "function '%s' is declared but never defined", s.name.c_str());
    // After an error a declaration may be absent, and the shifted offsets would raise misleading
    // layout errors.
    if (cc.diag.errors == 0)
        Gen_CheckContract(g);
}
