// The code generator's top-level declarations: globals, constants, fields,
// enums and functions, entered in source order so that the named globals
// and fields are laid out as they are declared.
#include "codegen.h"

// Appends n zeroed words and returns the index of the first: with 100 words in use, a vector gets
// 100 to 102 and the next global 103. Growing can move the array, so callers keep the index and
// not a pointer.
static int Decl_NewGlobalWords(gen_t &g, int n) {
    int ofs = static_cast<int>(g.cc.globals.size());
    g.cc.globals.resize(ofs + n, 0);
    return ofs;
}

static symbol_t &Decl_AddSymbol(gen_t &g, symbol_t s) {
    // The index is the table size before the push, and the name is copied before s is moved from.
    // An existing name would not be replaced here, so callers look for duplicates first.
    g.cc.globals_by_name.emplace(s.name, static_cast<int>(g.cc.symbols.size()));
    g.cc.symbols.push_back(std::move(s));
    return g.cc.symbols.back();
}

void Decl_Redeclared(gen_t &g, pos_t pos, const std::string &name, pos_t prev) {
    Progc_Error(g.cc, pos, "'%s' is already declared", name.c_str());
    // Some symbols may have no source position; the note is given only when there is a file to
    // point at.
    if (prev.file >= 0)
        Progc_Note(g.cc, prev, "the earlier declaration of '%s' is here", name.c_str());
}

// Engine-facing globals that saved games keep: variables of the types the
// entity text writes, unless marked transient.
static uint16_t Decl_DefType(gen_t &g, int type, bool saved) {
    etype_t k = Gen_Kind(g, type);
    uint16_t t = static_cast<uint16_t>(k);
    // Vectors, fields and functions keep their plain type even when saved is true.
    if (saved && (k == T_FLOAT || k == T_STRING || k == T_ENTITY))
        t |= DEF_SAVEGLOBAL;
    return t;
}

// A top-level constant expression: folds with no code, or reports why not.
static bool Decl_ConstInit(gen_t &g, expr_t *e, int want, constval_t &out) {
    // The caller's flag is put back before the result is examined, so the failing paths restore it
    // too.
    bool saved = g.reachable;
    g.reachable = false; // nothing may be emitted at the top level
    val_t v = Expr_Compile(g, e, want);
    g.reachable = saved;
    // Gives up without adding a message of its own.
    if (v.bad)
        return false;
    if (!v.is_const) {
        Progc_Error(g.cc, e->pos, "a top-level value must be a constant");
        return false;
    }
    out = v.cv;
    return true;
}

static void Decl_Field(gen_t &g, decl_t *d, declarator_t &dc) {
    compile_t &cc = g.cc;
    // For a field type aux is the type of the value held in each entity, while d->type is the
    // field type itself.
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
    // The test looks at the second character from the end, so "size_x" draws the warning and
    // "size_xy" does not. It is only a warning, and the field is still declared.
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
    // The field takes the current end of the entity layout and then moves it on by its size: a
    // vector placed at 20 covers words 20 to 22, and the next field starts at 23.
    s.field_ofs = cc.num_fields;
    cc.num_fields += Type_Size(cc, vt);
    // The field also needs a global, one word long whatever its value type, whose initial value is
    // the field's offset. Code that names the field uses this word as its operand.
    int gi = Decl_NewGlobalWords(g, 1);
    cc.globals[gi] = static_cast<uint32_t>(s.field_ofs);
    s.ref = Ref_Make(REF_ABS, gi);
    g.field_global.emplace(s.field_ofs, s.ref);
    // The two definitions differ on purpose: the field table records the value type and the entity
    // offset, the global table records T_FIELD and the place of the global that holds that offset.
    cc.fielddefs.push_back({static_cast<uint16_t>(Gen_Kind(g, vt)), s.field_ofs, dc.name});
    cc.globaldefs.push_back({T_FIELD, s.ref, dc.name});
    Decl_AddSymbol(g, std::move(s));
}

void Decl_Global(gen_t &g, decl_t *d) {
    compile_t &cc = g.cc;
    // Each declarator stands alone: an error skips that name and the rest of the list is still
    // entered.
    for (declarator_t &dc : d->decls) {
        auto prev = cc.globals_by_name.find(dc.name);
        if (prev != cc.globals_by_name.end()) {
            Decl_Redeclared(g, dc.pos, dc.name, cc.symbols[prev->second].pos);
            continue;
        }
        etype_t k = Gen_Kind(g, d->type);
        if (k == T_FIELD) {
            Decl_Field(g, d, dc);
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
        // A constant gets no global words and no definition here. Its value is kept in the symbol
        // alone.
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
            if (!Decl_ConstInit(g, dc.init, d->type, v))
                continue;
            // The wanted type passed to the folding does not settle the result's type, so it is
            // compared here. Types are ids, and equal ids mean the same type.
            if (v.type != d->type) {
                Progc_Error(cc, dc.init->pos, "constant '%s' is a %s, but its value is a %s",
                            dc.name.c_str(), Gen_TypeName(g, d->type).c_str(),
                            Gen_TypeName(g, v.type).c_str());
                continue;
            }
            s.kind = SYM_CONST;
            s.value = v;
            Decl_AddSymbol(g, std::move(s));
            continue;
        }
        s.kind = SYM_GLOBAL;
        int size = Type_Size(cc, d->type);
        // Storage is taken before the initialiser is looked at. If that fails, the error is
        // reported but the variable is still declared with zero words, so later uses of its name
        // do not add errors about an unknown name.
        int gi = Decl_NewGlobalWords(g, size);
        s.ref = Ref_Make(REF_ABS, gi);
        if (dc.init) {
            // A function's name is handled apart from constant folding: the variable's word
            // becomes the function's number. A prototype above is enough, because the number is
            // given out at the first declaration and does not change when the body comes.
            if (k == T_FUNCTION && dc.init->kind == E_NAME) {
                symbol_t *f = Expr_Lookup(g, dc.init->text);
                if (!f || f->kind != SYM_FUNC) {
                    Progc_Error(cc, dc.init->pos, "'%s' is not a function declared above",
                                dc.init->text.c_str());
                } else if (f->type != d->type) {
                    Progc_Error(cc, dc.init->pos, "'%s' is a %s, not a %s", f->name.c_str(),
                                Gen_TypeName(g, f->type).c_str(), Gen_TypeName(g, d->type).c_str());
                } else {
                    cc.globals[gi] = static_cast<uint32_t>(f->func);
                }
            } else {
                constval_t v;
                if (Decl_ConstInit(g, dc.init, d->type, v)) {
                    if (v.type != d->type) {
                        Progc_Error(cc, dc.init->pos, "cannot initialise the %s '%s' with a %s",
                                    Gen_TypeName(g, d->type).c_str(), dc.name.c_str(),
                                    Gen_TypeName(g, v.type).c_str());
                    } else {
                        // There is room for the widest value, a vector; only the words the
                        // variable's type occupies are copied.
                        uint32_t w[3];
                        Emit_ConstValueWords(g, v, w);
                        for (int i = 0; i < size; i++)
                            cc.globals[gi + i] = w[i];
                    }
                }
            }
        }
        cc.globaldefs.push_back({Decl_DefType(g, d->type, !d->transient), s.ref, dc.name});
        // Entered last, so the variable is not yet in the table while its own initialiser is
        // evaluated.
        Decl_AddSymbol(g, std::move(s));
    }
}

void Decl_Enum(gen_t &g, decl_t *d) {
    compile_t &cc = g.cc;
    // Counts up from the last value set: for A, B = 5, C the values are 0, 5 and 6. The count is a
    // float, so after 0.5 comes 1.5.
    float next = 0;
    for (declarator_t &dc : d->decls) {
        if (dc.init) {
            constval_t v;
            if (!Decl_ConstInit(g, dc.init, TY_FLOAT, v))
                continue;
            if (v.type != TY_FLOAT) {
                Progc_Error(cc, dc.init->pos, "an enum value is a float, not a %s",
                            Gen_TypeName(g, v.type).c_str());
                continue;
            }
            next = v.f[0];
        }
        // A name already taken is reported but still uses up its value, so the names after it keep
        // their numbers.
        auto prev = cc.globals_by_name.find(dc.name);
        if (prev != cc.globals_by_name.end()) {
            Decl_Redeclared(g, dc.pos, dc.name, cc.symbols[prev->second].pos);
        } else {
            symbol_t s;
            s.name = dc.name;
            s.kind = SYM_CONST;
            s.type = TY_FLOAT;
            s.pos = dc.pos;
            s.value.type = TY_FLOAT;
            s.value.f[0] = next;
            // Entered before the next name is reached, so a later initialiser finds the earlier
            // ones in the table.
            Decl_AddSymbol(g, std::move(s));
        }
        next += 1;
    }
}

void Decl_Function(gen_t &g, decl_t *d) {
    compile_t &cc = g.cc;
    const type_t &ft = cc.types[d->type];
    // Reported without returning, so the function is still declared and calls to it can be
    // resolved.
    if (ft.varargs && d->builtin < 0)
        Progc_Error(cc, d->pos, "only a builtin takes '...'; '%s' needs fixed parameters",
                    d->name.c_str());
    // Must return before a record is made, as parm_size has only MAX_PARMS entries.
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
    // A repeated declaration reuses the first one's symbol, function number and global. This lets
    // calls compiled after a prototype reach a body that comes later.
    if (prev != cc.globals_by_name.end()) {
        symbol_t &s = cc.symbols[prev->second];
        if (s.kind != SYM_FUNC) {
            Decl_Redeclared(g, d->pos, d->name, s.pos);
            return;
        }
        if (s.type != d->type) {
            Progc_Error(cc, d->pos, "'%s' was declared as a %s, here it is a %s", d->name.c_str(),
                        Gen_TypeName(g, s.type).c_str(), Gen_TypeName(g, d->type).c_str());
            Progc_Note(cc, s.pos, "the earlier declaration of '%s' is here", d->name.c_str());
            return;
        }
        if (defines && s.defined) {
            Progc_Error(cc, d->pos, "'%s' is defined twice", d->name.c_str());
            Progc_Note(cc, s.pos, "the earlier definition of '%s' is here", d->name.c_str());
            return;
        }
        // The definition replaces the prototype's position and file. Parameter sizes need no
        // update, because the types were just found equal. A prototype that follows a definition
        // changes nothing.
        if (defines) {
            s.defined = true;
            s.pos = d->pos;
            gfunction_t &f = cc.functions[s.func];
            f.file = d->pos.file;
            f.pos = d->pos;
            // Builtins are marked by a negative first statement: builtin 7 is stored as -7.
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
    // The function's number is its index in cc.functions, so it must be read before the push
    // below.
    s.func = static_cast<int>(cc.functions.size());
    gfunction_t f;
    f.name = d->name;
    f.file = d->pos.file;
    f.pos = d->pos;
    f.num_parms = static_cast<int>(ft.params.size());
    // Sizes are in words, so a vector parameter followed by a float gives 3 and 1.
    for (int i = 0; i < f.num_parms && i < MAX_PARMS; i++)
        f.parm_size[i] = static_cast<uint8_t>(Type_Size(cc, ft.params[i]));
    if (d->builtin >= 0)
        f.first_statement = -d->builtin;
    cc.functions.push_back(f);
    // As with fields, the name stands for a one-word global, here holding the function's number.
    // That lets a function be passed and stored like other values.
    int gi = Decl_NewGlobalWords(g, 1);
    cc.globals[gi] = static_cast<uint32_t>(s.func);
    s.ref = Ref_Make(REF_ABS, gi);
    cc.globaldefs.push_back({T_FUNCTION, s.ref, d->name});
    Decl_AddSymbol(g, std::move(s));
}
