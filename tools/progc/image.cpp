// Lays out and writes "progs.dat". Global order: the call-convention words,
// the named globals in declaration order (the system definitions first, so
// on the engine's fixed slots), the constants that some statement uses, then
// the one block that every function's parameters and locals share. The
// tables follow the header in the header's order, each 4-byte aligned.
#include "image.h"

#include "progops.h"
#include "toolfile.h"

#include <algorithm>

// Whether operand k of a statement names a global (the others are jumps or unused).
static bool Image_IsGlobal(uint16_t op, int k) {
    return op < NUM_OPCODES && PR_OperandWords(pr_opinfo[op], k) > 0;
}

struct layout_t {
    int const_base = 0;
    int locals_base = 0;
    int num_globals = 0;
};

// The function a statement belongs to: the one starting last before it.
static int Image_FunctionAt(const compile_t &cc, int stmt) {
    int best = 0;
    for (size_t i = 1; i < cc.functions.size(); i++) {
        int fs = cc.functions[i].first_statement;
        if (fs >= 0 && fs <= stmt &&
            (best == 0 || fs > cc.functions[static_cast<size_t>(best)].first_statement))
            best = static_cast<int>(i);
    }
    return best;
}

static int32_t Image_Resolve(const compile_t &cc, const layout_t &lay, int32_t ref) {
    switch (Ref_Kind(ref)) {
    case REF_CONST: return cc.consts[Ref_Index(ref)].index;
    case REF_LOCAL: return lay.locals_base + Ref_Index(ref);
    default: return Ref_Index(ref);
    }
}

bool Image_Build(compile_t &cc, std::vector<uint8_t> &out) {
    layout_t lay;
    // Constants that no emitted statement uses take no global.
    for (const gstmt_t &s : cc.statements) {
        const int32_t refs[3] = {s.a, s.b, s.c};
        for (int k = 0; k < 3; k++)
            if (Image_IsGlobal(s.op, k) && Ref_Kind(refs[k]) == REF_CONST)
                cc.consts[Ref_Index(refs[k])].used = true;
    }
    lay.const_base = static_cast<int>(cc.globals.size());
    int next = lay.const_base;
    for (gconst_t &c : cc.consts) {
        if (!c.used)
            continue;
        c.index = next;
        next += c.size;
    }
    lay.locals_base = next;
    lay.num_globals = lay.locals_base + cc.locals_size;
    auto too_many = [&]() {
        Diag_Fail(cc.diag, "brask-cc",
                  "the program needs %d globals (%d named, %d for constants, %d for locals); "
                  "statements can address only %d",
                  lay.num_globals, lay.const_base - RESERVED_OFS, lay.locals_base - lay.const_base,
                  cc.locals_size, MAX_PROG_GLOBALS);
        return false;
    };
    if (lay.num_globals > MAX_PROG_GLOBALS)
        return too_many();

    // Resolve statements. The globals must hold every word an operand covers:
    // RETURN and DONE copy three words from theirs, even from the null word.
    std::vector<statement_t> stmts(cc.statements.size());
    for (size_t i = 0; i < cc.statements.size(); i++) {
        const gstmt_t &g = cc.statements[i];
        int32_t ops[3] = {g.a, g.b, g.c};
        int32_t jump = 0;
        for (int k = 0; k < 3; k++) {
            if (Image_IsGlobal(g.op, k)) {
                ops[k] = Image_Resolve(cc, lay, ops[k]);
                lay.num_globals =
                    std::max(lay.num_globals, ops[k] + PR_OperandWords(pr_opinfo[g.op], k));
            } else if (g.op < NUM_OPCODES && pr_opinfo[g.op].role[k] == OPND_JUMP) {
                jump = ops[k];
            }
        }
        const int32_t a = ops[0], b = ops[1], c = ops[2];
        if (jump < -32768 || jump > 32767) {
            Diag_Fail(cc.diag, "brask-cc",
                      "'%s' has a jump over more than 32767 statements; split the function",
                      cc.functions[static_cast<size_t>(Image_FunctionAt(cc, static_cast<int>(i)))]
                          .name.c_str());
            return false;
        }
        stmts[i] = statement_t{g.op, static_cast<int16_t>(a), static_cast<int16_t>(b),
                               static_cast<int16_t>(c)};
    }
    if (lay.num_globals > MAX_PROG_GLOBALS)
        return too_many();
    if (cc.num_fields > 65535) {
        Diag_Fail(cc.diag, "brask-cc", "the program declares %d field words; at most 65535 fit",
                  cc.num_fields);
        return false;
    }

    // Definitions: entry 0 of each table is a null entry.
    std::vector<progs_def_t> gdefs, fdefs;
    gdefs.push_back(progs_def_t{T_VOID, 0, 0});
    for (const gdef_t &d : cc.globaldefs)
        gdefs.push_back(progs_def_t{d.type, static_cast<uint16_t>(Image_Resolve(cc, lay, d.ref)),
                                    Progc_String(cc, d.name)});
    // Constants are listed under an empty name so a printed statement shows
    // their values.
    for (const gconst_t &c : cc.consts)
        if (c.used)
            gdefs.push_back(
                progs_def_t{static_cast<uint16_t>(c.type), static_cast<uint16_t>(c.index), 0});
    fdefs.push_back(progs_def_t{T_VOID, 0, 0});
    for (const gdef_t &d : cc.fielddefs)
        fdefs.push_back(
            progs_def_t{d.type, static_cast<uint16_t>(d.ref), Progc_String(cc, d.name)});

    std::vector<progs_function_t> funcs(cc.functions.size());
    for (size_t i = 1; i < cc.functions.size(); i++) {
        const gfunction_t &g = cc.functions[i];
        progs_function_t &f = funcs[i];
        f.first_statement = g.first_statement;
        bool builtin = g.first_statement < 0;
        f.parm_start = builtin ? 0 : lay.locals_base;
        f.locals = builtin ? 0 : g.locals;
        f.profile = 0;
        f.s_name = Progc_String(cc, g.name);
        f.s_file = g.file >= 0 ? Progc_String(cc, cc.files[g.file].s_file) : 0;
        f.num_parms = g.num_parms;
        std::copy(g.parm_size, g.parm_size + MAX_PARMS, f.parm_size);
    }

    std::vector<uint32_t> globals(lay.num_globals, 0);
    std::copy(cc.globals.begin(), cc.globals.end(), globals.begin());
    for (const gconst_t &c : cc.consts)
        if (c.used)
            for (int i = 0; i < c.size; i++)
                globals[c.index + i] = c.words[i];

    bytebuf_t buf;
    progs_header_t h = {};
    h.version = PROG_VERSION;
    h.crc = PROGHEADER_CRC;
    buf.data.resize(sizeof(progs_header_t), 0);

    h.ofs_statements = static_cast<int32_t>(buf.size());
    h.num_statements = static_cast<int32_t>(stmts.size());
    for (const statement_t &s : stmts) {
        buf.put_u16(s.op);
        buf.put_i16(s.a);
        buf.put_i16(s.b);
        buf.put_i16(s.c);
    }
    auto put_defs = [&](const std::vector<progs_def_t> &defs) {
        for (const progs_def_t &d : defs) {
            buf.put_u16(d.type);
            buf.put_u16(d.ofs);
            buf.put_i32(d.s_name);
        }
    };
    h.ofs_globaldefs = static_cast<int32_t>(buf.size());
    h.num_globaldefs = static_cast<int32_t>(gdefs.size());
    put_defs(gdefs);
    h.ofs_fielddefs = static_cast<int32_t>(buf.size());
    h.num_fielddefs = static_cast<int32_t>(fdefs.size());
    put_defs(fdefs);
    h.ofs_functions = static_cast<int32_t>(buf.size());
    h.num_functions = static_cast<int32_t>(funcs.size());
    for (const progs_function_t &f : funcs) {
        buf.put_i32(f.first_statement);
        buf.put_i32(f.parm_start);
        buf.put_i32(f.locals);
        buf.put_i32(f.profile);
        buf.put_i32(f.s_name);
        buf.put_i32(f.s_file);
        buf.put_i32(f.num_parms);
        buf.put_bytes(f.parm_size, MAX_PARMS);
    }
    // Every string is in the table by now.
    h.ofs_strings = static_cast<int32_t>(buf.size());
    h.num_strings = static_cast<int32_t>(cc.strings.size());
    buf.put_bytes(cc.strings.data(), cc.strings.size());
    buf.pad_to(4);
    h.ofs_globals = static_cast<int32_t>(buf.size());
    h.num_globals = static_cast<int32_t>(globals.size());
    for (uint32_t w : globals)
        buf.put_u32(w);
    h.entityfields = cc.num_fields;

    const int32_t *hw = &h.version;
    for (int i = 0; i < 15; i++)
        buf.patch_i32(static_cast<size_t>(4 * i), hw[i]);
    out = std::move(buf.data);
    return true;
}
