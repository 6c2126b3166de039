// The one table of what each opcode of the program file does with its three
// operands: which are globals it reads or writes (and of what type, so how
// many words), which is a jump, which are unused. The engine's loader checks
// statements against it, the interpreter prints with its names, and the
// compiler's image writer and dump mode place and show operands by it.
#pragma once

#include "progsfile.h"

// What one operand of a statement is.
enum opnd_role_t : uint8_t {
    OPND_NONE,  // unused: the compiler writes 0
    OPND_READ,  // a global read
    OPND_WRITE, // a global written
    OPND_JUMP,  // a relative statement count
};

struct progs_opinfo_t {
    const char *name; // the text statement printing uses
    opnd_role_t role[3];
    // The value type of each global operand, which gives its words; T_VOID
    // is one word of any type (the jumps test the raw word).
    etype_t type[3];
};

// Shorthands for the table's rows.
namespace progops_detail {
constexpr opnd_role_t N = OPND_NONE, R = OPND_READ, W = OPND_WRITE, J = OPND_JUMP;

// c = a op b
constexpr progs_opinfo_t Binary(const char *name, etype_t a, etype_t b, etype_t c) {
    return {name, {R, R, W}, {a, b, c}};
}
// c = op a
constexpr progs_opinfo_t Unary(const char *name, etype_t a) {
    return {name, {R, N, W}, {a, T_VOID, T_FLOAT}};
}
// b = a
constexpr progs_opinfo_t Store(const char *name, etype_t t) {
    return {name, {R, W, N}, {t, t, T_VOID}};
}
// the word pointer b designates = a
constexpr progs_opinfo_t StoreP(const char *name, etype_t t) {
    return {name, {R, R, N}, {t, T_POINTER, T_VOID}};
}
// c = field b of entity a
constexpr progs_opinfo_t Load(etype_t t) {
    return {"INDIRECT", {R, R, W}, {T_ENTITY, T_FIELD, t}};
}
constexpr progs_opinfo_t Call(const char *name) {
    return {name, {R, N, N}, {T_FUNCTION, T_VOID, T_VOID}};
}

// ORDER OP
constexpr progs_opinfo_t table[] = {
    {"DONE", {R, N, N}, {T_VECTOR, T_VOID, T_VOID}},
    Binary("MUL_F", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("MUL_V", T_VECTOR, T_VECTOR, T_FLOAT),
    Binary("MUL_FV", T_FLOAT, T_VECTOR, T_VECTOR),
    Binary("MUL_VF", T_VECTOR, T_FLOAT, T_VECTOR),
    Binary("DIV", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("ADD_F", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("ADD_V", T_VECTOR, T_VECTOR, T_VECTOR),
    Binary("SUB_F", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("SUB_V", T_VECTOR, T_VECTOR, T_VECTOR),

    Binary("EQ_F", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("EQ_V", T_VECTOR, T_VECTOR, T_FLOAT),
    Binary("EQ_S", T_STRING, T_STRING, T_FLOAT),
    Binary("EQ_E", T_ENTITY, T_ENTITY, T_FLOAT),
    Binary("EQ_FNC", T_FUNCTION, T_FUNCTION, T_FLOAT),

    Binary("NE_F", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("NE_V", T_VECTOR, T_VECTOR, T_FLOAT),
    Binary("NE_S", T_STRING, T_STRING, T_FLOAT),
    Binary("NE_E", T_ENTITY, T_ENTITY, T_FLOAT),
    Binary("NE_FNC", T_FUNCTION, T_FUNCTION, T_FLOAT),

    Binary("LE", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("GE", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("LT", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("GT", T_FLOAT, T_FLOAT, T_FLOAT),

    Load(T_FLOAT),
    Load(T_VECTOR),
    Load(T_STRING),
    Load(T_ENTITY),
    Load(T_FIELD),
    Load(T_FUNCTION),

    Binary("ADDRESS", T_ENTITY, T_FIELD, T_POINTER),

    Store("STORE_F", T_FLOAT),
    Store("STORE_V", T_VECTOR),
    Store("STORE_S", T_STRING),
    Store("STORE_ENT", T_ENTITY),
    Store("STORE_FLD", T_FIELD),
    Store("STORE_FNC", T_FUNCTION),

    StoreP("STOREP_F", T_FLOAT),
    StoreP("STOREP_V", T_VECTOR),
    StoreP("STOREP_S", T_STRING),
    StoreP("STOREP_ENT", T_ENTITY),
    StoreP("STOREP_FLD", T_FIELD),
    StoreP("STOREP_FNC", T_FUNCTION),

    {"RETURN", {R, N, N}, {T_VECTOR, T_VOID, T_VOID}},
    Unary("NOT_F", T_FLOAT),
    Unary("NOT_V", T_VECTOR),
    Unary("NOT_S", T_STRING),
    Unary("NOT_ENT", T_ENTITY),
    Unary("NOT_FNC", T_FUNCTION),
    {"IF", {R, J, N}, {T_VOID, T_VOID, T_VOID}},
    {"IFNOT", {R, J, N}, {T_VOID, T_VOID, T_VOID}},
    Call("CALL0"),
    Call("CALL1"),
    Call("CALL2"),
    Call("CALL3"),
    Call("CALL4"),
    Call("CALL5"),
    Call("CALL6"),
    Call("CALL7"),
    Call("CALL8"),
    // On self: frame = a, think = b.
    {"STATE", {R, R, N}, {T_FLOAT, T_FUNCTION, T_VOID}},
    {"GOTO", {J, N, N}, {T_VOID, T_VOID, T_VOID}},
    Binary("AND", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("OR", T_FLOAT, T_FLOAT, T_FLOAT),

    Binary("BITAND", T_FLOAT, T_FLOAT, T_FLOAT),
    Binary("BITOR", T_FLOAT, T_FLOAT, T_FLOAT),
};
static_assert(sizeof(table) / sizeof(table[0]) == NUM_OPCODES);
} // namespace progops_detail

inline constexpr const progs_opinfo_t (&pr_opinfo)[NUM_OPCODES] = progops_detail::table;

// Words of global operand k of an opcode (0 when it is not a global).
constexpr int PR_OperandWords(const progs_opinfo_t &info, int k) {
    return info.role[k] == OPND_READ || info.role[k] == OPND_WRITE ? type_size[info.type[k]] : 0;
}

// The table agrees with the opcode numbers where the rows are easy to shift.
static_assert(pr_opinfo[OP_STORE_F].role[1] == OPND_WRITE &&
              pr_opinfo[OP_STOREP_F].role[1] == OPND_READ);
static_assert(pr_opinfo[OP_IFNOT].role[1] == OPND_JUMP && pr_opinfo[OP_GOTO].role[0] == OPND_JUMP);
static_assert(pr_opinfo[OP_CALL8].type[0] == T_FUNCTION &&
              pr_opinfo[OP_STATE].type[1] == T_FUNCTION);
static_assert(pr_opinfo[OP_LOAD_FNC].type[2] == T_FUNCTION &&
              pr_opinfo[OP_ADDRESS].type[2] == T_POINTER);
static_assert(PR_OperandWords(pr_opinfo[OP_MUL_V], 2) == 1 &&
              PR_OperandWords(pr_opinfo[OP_LOAD_V], 2) == 3);
