// The game-program compiler's shared records: source files and positions,
// tokens, the type table, the syntax tree, and the one compile record that
// the lexer, parser, code generator and program writer work on in turn, with
// the services they share (diagnostics, types, the string table).
//
// A compile runs in stages: every source file is read and parsed (includes in
// place, each file once), then the top-level declarations are entered in
// order, which fixes the layout of named globals and fields, then function
// bodies are compiled, and last the program image is laid out, checked
// against the engine's fixed contract and written.
#pragma once

#include "progsfile.h"
#include "tooldiag.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Joins pieces of text. (g++ 12 warns falsely about "literal" + string in
// optimised builds, so messages are put together with this.)
inline std::string Progc_Cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts)
        s.append(p);
    return s;
}

// ---------------------------------------------------------------------------
// Sources and positions

struct pos_t {
    int file = -1; // index into compile_t::files, -1 when none
    int line = 0;
    int col = 0;
};

struct srcfile_t {
    std::string path;   // as opened, for diagnostics
    std::string s_file; // as stored in function records: relative to the first source
    std::string text;
};

// ---------------------------------------------------------------------------
// Tokens

enum tok_t : uint8_t {
    TK_EOF,
    TK_NAME,
    TK_NUMBER,
    TK_STRING,
    TK_VECTOR,
    TK_ERROR, // a malformed token, already reported

    // keywords
    KW_VOID,
    KW_FLOAT,
    KW_VECTOR,
    KW_STRING,
    KW_ENTITY,
    KW_CONST,
    KW_TRANSIENT,
    KW_IF,
    KW_ELSE,
    KW_WHILE,
    KW_DO,
    KW_FOR,
    KW_BREAK,
    KW_CONTINUE,
    KW_RETURN,
    KW_INCLUDE,
    KW_ENUM,
    KW_NULL,
    KW_ANIMATE,

    // punctuation
    P_LPAREN,
    P_RPAREN,
    P_LBRACE,
    P_RBRACE,
    P_COMMA,
    P_SEMI,
    P_DOT,
    P_ELLIPSIS,
    P_HASH,
    P_QUESTION,
    P_COLON,
    P_ASSIGN,
    P_ADD_ASSIGN,
    P_SUB_ASSIGN,
    P_MUL_ASSIGN,
    P_DIV_ASSIGN,
    P_AND_ASSIGN,
    P_OR_ASSIGN,
    P_EQ,
    P_NE,
    P_LT,
    P_LE,
    P_GT,
    P_GE,
    P_PLUS,
    P_MINUS,
    P_STAR,
    P_SLASH,
    P_AMP,
    P_PIPE,
    P_ANDAND,
    P_OROR,
    P_NOT,
    P_INC,
    P_DEC,

    NUM_TOKS
};

struct token_t {
    tok_t kind = TK_EOF;
    pos_t pos;
    float num = 0;     // TK_NUMBER
    float vec[3] = {}; // TK_VECTOR
    std::string text;  // TK_NAME: the name; TK_STRING: the decoded bytes
};

// ---------------------------------------------------------------------------
// Types. Every distinct type has one id, so types compare as integers. The
// first ids are the basic types, numbered as the file's etype_t.

enum : int {
    TY_VOID = T_VOID,
    TY_STRING = T_STRING,
    TY_FLOAT = T_FLOAT,
    TY_VECTOR = T_VECTOR,
    TY_ENTITY = T_ENTITY,
    TY_NULL = 5, // the type of `null` before its context gives it one
    NUM_BASIC_TYPES
};

struct type_t {
    etype_t kind = T_VOID;
    int aux = 0; // T_FIELD: the value type; T_FUNCTION: the return type
    std::vector<int> params;
    bool varargs = false; // more arguments of the last parameter's type may follow
};

// ---------------------------------------------------------------------------
// Syntax tree

enum exprkind_t : uint8_t {
    E_NUMBER,
    E_STRING,
    E_VECTOR,
    E_NULL,
    E_NAME,
    E_CALL,
    E_MEMBER, // a.name
    E_UNARY,  // op a: !, -
    E_BINARY, // a op b
    E_ASSIGN, // a op b with op one of = += -= *= /= &= |=
    E_TERNARY,
    E_INCDEC, // op a (prefix) or a op (postfix); op ++ or --
};

struct expr_t {
    exprkind_t kind = E_NUMBER;
    tok_t op = TK_EOF;
    bool postfix = false;
    bool parens = false;     // written in parentheses
    bool has_call = false;   // a call happens somewhere inside
    bool has_effect = false; // a call, assignment or increment happens inside
    bool has_assign = false; // an assignment or increment happens inside
    pos_t pos;
    float num = 0;
    float vec[3] = {};
    std::string text; // name, member name or string literal
    expr_t *a = nullptr, *b = nullptr, *c = nullptr;
    std::vector<expr_t *> args;
};

enum stmtkind_t : uint8_t {
    S_EMPTY,
    S_EXPR,
    S_LOCAL, // declaration of locals
    S_BLOCK,
    S_IF,
    S_WHILE,
    S_DO,
    S_FOR,
    S_BREAK,
    S_CONTINUE,
    S_RETURN,
    S_ANIMATE,
};

struct declarator_t {
    std::string name;
    pos_t pos;
    expr_t *init = nullptr;
};

struct stmt_t {
    stmtkind_t kind = S_EMPTY;
    pos_t pos;
    pos_t end; // S_BLOCK: the closing brace
    expr_t *e = nullptr, *e2 = nullptr, *e3 = nullptr;
    stmt_t *body = nullptr, *other = nullptr, *init = nullptr;
    std::vector<stmt_t *> list;
    // S_LOCAL
    int type = 0;
    bool is_const = false;
    std::vector<declarator_t> decls;
};

struct param_t {
    std::string name;
    pos_t pos;
    int type = 0;
};

enum declkind_t : uint8_t {
    D_GLOBAL,   // variables, constants and fields: declarators of one type
    D_FUNCTION, // definition, prototype or builtin
    D_ENUM,
};

struct decl_t {
    declkind_t kind = D_GLOBAL;
    pos_t pos;
    int type = 0; // D_FUNCTION: the function's type
    bool is_const = false;
    bool transient = false;
    std::vector<declarator_t> decls; // D_GLOBAL, D_ENUM
    // D_FUNCTION
    std::string name;
    std::vector<param_t> params;
    int builtin = -1;       // >= 0: builtin number
    stmt_t *body = nullptr; // null: prototype or builtin
    expr_t *anim_frame = nullptr, *anim_next = nullptr;
};

// ---------------------------------------------------------------------------
// Symbols

enum symkind_t : uint8_t {
    SYM_GLOBAL, // a global variable
    SYM_CONST,  // a named constant; lives in the constant pool when used
    SYM_FUNC,   // a function; its global holds its number
    SYM_FIELD,  // an entity field; its global holds its word offset
    SYM_LOCAL,  // a parameter or local of the function being compiled
};

// A compile-time constant value.
struct constval_t {
    int type = TY_FLOAT;
    float f[3] = {}; // float, vector
    std::string s;   // string
};

struct symbol_t {
    std::string name;
    symkind_t kind = SYM_GLOBAL;
    int type = 0;
    pos_t pos;
    int32_t ref = 0;      // operand of its storage (see Gen's operand kinds)
    constval_t value;     // SYM_CONST
    int func = 0;         // SYM_FUNC: function number
    int field_ofs = 0;    // SYM_FIELD
    bool defined = false; // SYM_FUNC: has a body or is a builtin
    bool transient = false;
    // SYM_LOCAL bookkeeping for warnings
    bool is_param = false;
    bool read = false;
};

// Operand references during compilation. Named globals get their final index
// at once; constants and locals are placed when the program is laid out, so
// their operands carry a kind in the top bits until then.
constexpr int32_t REF_KIND_SHIFT = 24;
constexpr int32_t REF_INDEX_MASK = (1 << REF_KIND_SHIFT) - 1;
constexpr int32_t REF_ABS = 0;
constexpr int32_t REF_CONST = 1;
constexpr int32_t REF_LOCAL = 2;
inline int32_t Ref_Make(int32_t kind, int32_t index) {
    return (kind << REF_KIND_SHIFT) | index;
}
inline int32_t Ref_Kind(int32_t ref) {
    return ref >> REF_KIND_SHIFT;
}
inline int32_t Ref_Index(int32_t ref) {
    return ref & REF_INDEX_MASK;
}

// A statement with unplaced operands.
struct gstmt_t {
    uint16_t op = OP_DONE;
    int32_t a = 0, b = 0, c = 0;
};

struct gdef_t {
    uint16_t type = 0; // etype_t with DEF_SAVEGLOBAL
    int32_t ref = 0;   // global operand (globals) or word offset (fields)
    std::string name;
};

struct gfunction_t {
    std::string name;
    int file = -1;
    pos_t pos;
    int first_statement = 0; // builtins: -number
    int locals = 0;          // words of parameters, locals and temporaries
    int num_parms = 0;
    uint8_t parm_size[MAX_PARMS] = {};
};

// One constant-pool entry: a typed value of one or three words.
struct gconst_t {
    etype_t type = T_FLOAT;
    uint32_t words[3] = {};
    int size = 1;
    bool used = false;
    int32_t index = -1; // final global index once laid out
};

struct options_t {
    std::string output = "progs.dat";
    std::string depfile;
    bool warnings_are_errors = false;
    bool no_warnings = false;
    int max_errors = 50;
};

struct compile_t {
    options_t opt;
    diag_t diag;
    std::vector<srcfile_t> files;
    std::unordered_map<std::string, int> file_index; // normalised path -> file

    // syntax tree storage; deques keep the nodes where they are
    std::deque<expr_t> exprs;
    std::deque<stmt_t> stmts;
    std::deque<decl_t> decls;
    std::vector<decl_t *> program; // top-level declarations in source order

    std::vector<type_t> types;

    std::vector<symbol_t> symbols;
    std::unordered_map<std::string, int> globals_by_name;

    // the program image before layout
    std::vector<uint32_t> globals; // named globals' initial words, from 0
    std::vector<gdef_t> globaldefs;
    std::vector<gdef_t> fielddefs;
    std::vector<gfunction_t> functions;
    std::vector<gstmt_t> statements;
    std::vector<gconst_t> consts;
    int num_fields = 0;
    int locals_size = 0; // largest block of parameters and locals

    std::string strings;
    std::unordered_map<std::string, int32_t> string_ofs;

    bool too_many_errors = false;
};

// Diagnostics at a source position; they respect the error limit.
void Progc_Error(compile_t &cc, pos_t pos, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void Progc_Warning(compile_t &cc, pos_t pos, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void Progc_Note(compile_t &cc, pos_t pos, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
srcpos_t Progc_Where(const compile_t &cc, pos_t pos);

// types
int Type_Intern(compile_t &cc, const type_t &t);
int Type_Field(compile_t &cc, int value_type);
std::string Type_Name(const compile_t &cc, int type);
inline etype_t Type_Kind(const compile_t &cc, int type) {
    return cc.types[type].kind;
}
inline int Type_Size(const compile_t &cc, int type) {
    return type_size[cc.types[type].kind];
}
void Type_Init(compile_t &cc);

// strings of the string table; equal texts share one offset
int32_t Progc_String(compile_t &cc, const std::string &s);
