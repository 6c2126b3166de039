// The code generator's internal interface, shared by its four files: emit.cpp
// (statements, labels and jumps, storage, the constant pool), expr.cpp
// (expressions and conditions), stmt.cpp (statements and function bodies) and
// decl.cpp (top-level declarations). gen.cpp runs them as one stage.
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
#pragma once

#include "compile.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// A jump target. Forward jumps wait in 'pending' until the label is placed;
// gen_t::pending_owner points back at the label, so a label must not move
// while jumps to it are pending.
struct label_t {
    int target = -1;
    bool referenced = false;
    std::vector<std::pair<int, int>> pending; // statement, operand (0 = a, 1 = b)
};

struct loop_t {
    label_t *brk;
    label_t *cont;
};

// The generator's state for one compile, handed to every function of the
// stage.
struct gen_t {
    compile_t &cc;
    explicit gen_t(compile_t &c) : cc(c) {}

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
    std::vector<expr_t *> spine; // links of operator chains being compiled, outermost first

    std::unordered_map<std::string, int> const_index;
    std::unordered_map<int, int32_t> field_global; // field offset -> its field global
};

// ---------------------------------------------------------------------------
// Small helpers

inline uint32_t Gen_Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline etype_t Gen_Kind(const gen_t &g, int type) {
    return Type_Kind(g.cc, type);
}

inline std::string Gen_TypeName(const gen_t &g, int type) {
    return Progc_Cat({"'", Type_Name(g.cc, type), "'"});
}

inline bool Gen_IsVector(const val_t &v) {
    return v.type == TY_VECTOR;
}

inline val_t Gen_Bad() {
    val_t v;
    v.bad = true;
    return v;
}

inline val_t Gen_ConstFloat(float f) {
    val_t v;
    v.type = TY_FLOAT;
    v.is_const = true;
    v.exact = true;
    v.cv.type = TY_FLOAT;
    v.cv.f[0] = f;
    return v;
}

// ---------------------------------------------------------------------------
// emit.cpp: statements, labels and storage

// Appends a statement, unless the code cannot be reached; returns its index
// or -1.
int Emit_Op(gen_t &g, int op, int32_t a = 0, int32_t b = 0, int32_t c = 0);
// GOTO, or IF/IFNOT on cond, to a label.
void Emit_Jump(gen_t &g, int op, int32_t cond, label_t &l);
// Places a label at the next statement and resolves the jumps to it.
void Emit_Label(gen_t &g, label_t &l);

// Words of the function's block, and temporaries made of them.
int32_t Emit_AllocWords(gen_t &g, int n);
void Emit_FreeWords(gen_t &g, int32_t ref, int n);
val_t Emit_NewTemp(gen_t &g, int type);
void Emit_Release(gen_t &g, val_t &v);
// Where the result of an operation goes (see emit.cpp).
val_t Emit_ResultSlot(gen_t &g, int type, val_t *a, val_t *b, const int32_t *dest,
                      const val_t *avoid = nullptr);

// Constants: the words a constant is stored as, the operand of a field
// offset, and the operand of any value (a constant is placed in the pool).
void Emit_ConstValueWords(gen_t &g, const constval_t &cv, uint32_t w[3]);
int32_t Emit_FieldConst(gen_t &g, int ofs);
int32_t Emit_Operand(gen_t &g, val_t &v);

int Emit_StoreOp(etype_t k);
int Emit_StorePOp(etype_t k);
int Emit_LoadOp(etype_t k);
void Emit_StoreTo(gen_t &g, val_t &src, int32_t dst);
// Keeps v valid while more code runs: across code with a call, any effect,
// or an assignment (Emit_Hold: across the expression next).
void Emit_HoldAcross(gen_t &g, val_t &v, bool call, bool effect, bool assign);
void Emit_Hold(gen_t &g, val_t &v, const expr_t *next);

// ---------------------------------------------------------------------------
// expr.cpp: expressions

// The innermost symbol of a name: a local of the function being compiled,
// else a global; local_index receives the local's index.
symbol_t *Expr_Lookup(gen_t &g, const std::string &name, int *local_index = nullptr);
// Whether a condition is a constant, without compiling it.
bool Expr_StaticTruth(gen_t &g, const expr_t *e, bool &truth);
// Compiles an expression. 'want' gives null its type; the result goes to
// *dest when the caller has a place for it.
val_t Expr_Compile(gen_t &g, expr_t *e, int want = -1, const int32_t *dest = nullptr);
// Jumps to l when the condition's truth equals jump_if.
void Expr_Cond(gen_t &g, expr_t *e, bool jump_if, label_t &l);
// Assignments and increments; 'discard' when the value is not used.
val_t Expr_Assign(gen_t &g, expr_t *e, bool discard);
val_t Expr_IncDec(gen_t &g, expr_t *e, bool discard);

// ---------------------------------------------------------------------------
// stmt.cpp: statements

// Compiles the body of a function whose declaration succeeded.
void Stmt_FunctionBody(gen_t &g, decl_t *d);

// ---------------------------------------------------------------------------
// decl.cpp: top-level declarations

void Decl_Global(gen_t &g, decl_t *d);
void Decl_Enum(gen_t &g, decl_t *d);
void Decl_Function(gen_t &g, decl_t *d);
// "'x' is already declared", with a note at the earlier declaration.
void Decl_Redeclared(gen_t &g, pos_t pos, const std::string &name, pos_t prev);
