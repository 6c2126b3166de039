// The compiler's dump mode. It reads the file on its own, through the shared
// format header and a bounds-checked reader, so it also serves to inspect
// files that came from elsewhere; every offset and count is checked before use.
#include "dump.h"

#include "progc.h"
#include "progops.h"
#include "progsfile.h"
#include "toolfile.h"

#include <cinttypes>
#include <cstring>
#include <map>

// The decoded file. The two maps point into gdefs and fdefs, so those vectors must not grow, and
// the struct must not be copied and outlive its source, once the maps are filled.
struct dumpfile_t {
    progs_header_t h = {};
    std::vector<statement_t> stmts;
    std::vector<progs_function_t> funcs;
    std::vector<progs_def_t> gdefs, fdefs;
    std::vector<uint32_t> globals;
    std::string strings;
    std::map<int, const progs_def_t *> gdef_at; // first definition at each global
    std::map<int, const progs_def_t *> fdef_at;
};

static bool Dump_Table(const std::vector<uint8_t> &image, int32_t ofs, int32_t count, size_t size,
                       const char *what, std::string &err) {
    // Negative values are refused first, so the casts keep their meaning, and the sum is made in
    // 64 bits because count times size can exceed 32. Ten records of 8 bytes at offset 100 need a
    // file of at least 180 bytes; a table ending exactly at the end of the file is accepted.
    if (ofs < 0 || count < 0 ||
        static_cast<uint64_t>(ofs) + static_cast<uint64_t>(count) * size > image.size()) {
        err = std::string("the ") + what + " table lies outside the file";
        return false;
    }
    return true;
}

static bool Dump_Read(const std::vector<uint8_t> &image, dumpfile_t &f, std::string &err) {
    bytereader_t r(image);
    // The header is filled as 15 consecutive 32-bit words starting at version, so this loop
    // depends on the order and type of the fields in progs_header_t.
    int32_t *hw = &f.h.version;
    for (int i = 0; i < 15; i++)
        hw[i] = r.i32();
    // One check covers all the reads above; the offsets and counts must not be used before it.
    if (!r.ok()) {
        err = "the file is shorter than a program header";
        return false;
    }
    const progs_header_t &h = f.h;
    // The sizes are those of the records in the file, matching the reads below: a statement or a
    // definition is 8 bytes, a function seven 4-byte words and its parameter sizes. Checking
    // before the resizes also keeps a false count from asking for more records than the file could
    // hold.
    if (!Dump_Table(image, h.ofs_statements, h.num_statements, 8, "statement", err) ||
        !Dump_Table(image, h.ofs_globaldefs, h.num_globaldefs, 8, "global definition", err) ||
        !Dump_Table(image, h.ofs_fielddefs, h.num_fielddefs, 8, "field definition", err) ||
        !Dump_Table(image, h.ofs_functions, h.num_functions, 36, "function", err) ||
        !Dump_Table(image, h.ofs_strings, h.num_strings, 1, "string", err) ||
        !Dump_Table(image, h.ofs_globals, h.num_globals, 4, "globals", err))
        return false;
    // Tables are found by their header offsets, so they may lie in the file in whatever order.
    r.seek(static_cast<size_t>(h.ofs_statements));
    f.stmts.resize(static_cast<size_t>(h.num_statements));
    for (statement_t &s : f.stmts) {
        // Records are read member by member in file order, so the layout of the struct in memory
        // does not matter.
        s.op = r.u16();
        s.a = r.i16();
        s.b = r.i16();
        s.c = r.i16();
    }
    auto read_defs = [&](int32_t ofs, int32_t n, std::vector<progs_def_t> &defs) {
        r.seek(static_cast<size_t>(ofs));
        defs.resize(static_cast<size_t>(n));
        for (progs_def_t &d : defs) {
            d.type = r.u16();
            d.ofs = r.u16();
            d.s_name = r.i32();
        }
    };
    read_defs(h.ofs_globaldefs, h.num_globaldefs, f.gdefs);
    read_defs(h.ofs_fielddefs, h.num_fielddefs, f.fdefs);
    r.seek(static_cast<size_t>(h.ofs_functions));
    f.funcs.resize(static_cast<size_t>(h.num_functions));
    for (progs_function_t &fn : f.funcs) {
        fn.first_statement = r.i32();
        fn.parm_start = r.i32();
        fn.locals = r.i32();
        fn.profile = r.i32();
        fn.s_name = r.i32();
        fn.s_file = r.i32();
        fn.num_parms = r.i32();
        r.take(fn.parm_size, MAX_PARMS);
    }
    // Copied by length and not as a C string, since the table is many strings with zero bytes
    // between them.
    f.strings.assign(reinterpret_cast<const char *>(image.data()) + h.ofs_strings,
                     static_cast<size_t>(h.num_strings));
    r.seek(static_cast<size_t>(h.ofs_globals));
    f.globals.resize(static_cast<size_t>(h.num_globals));
    for (uint32_t &g : f.globals)
        g = r.u32();
    if (!r.ok()) {
        err = "a table runs past the end of the file";
        return false;
    }
    // Done only after both vectors have their final size, because the maps keep addresses of their
    // elements. emplace leaves an existing key alone, so the first of several definitions at one
    // offset wins.
    for (const progs_def_t &d : f.gdefs)
        f.gdef_at.emplace(d.ofs, &d);
    // Entry 0 is skipped, as in the field listing. If its offset were 0 it would otherwise take
    // the place of a real field there.
    for (size_t i = 1; i < f.fdefs.size(); i++)
        f.fdef_at.emplace(f.fdefs[i].ofs, &f.fdefs[i]);
    return true;
}

// A string of the table, or a marker when the offset is not inside it.
static std::string Dump_String(const dumpfile_t &f, int32_t ofs) {
    // Offset 0 counts as empty text even when the table has no bytes at all.
    if (ofs < 0 || static_cast<size_t>(ofs) >= f.strings.size())
        return ofs == 0 ? std::string() : Progc_Cat({"<bad string ", std::to_string(ofs), ">"});
    // The search stays inside the table, so a last string without its zero byte gets a marker
    // instead of being read past the end.
    size_t end = f.strings.find('\0', static_cast<size_t>(ofs));
    if (end == std::string::npos)
        return Progc_Cat({"<unterminated string ", std::to_string(ofs), ">"});
    return f.strings.substr(static_cast<size_t>(ofs), end - static_cast<size_t>(ofs));
}

static std::string Dump_Quote(const std::string &s) {
    std::string q = "\"";
    // Unsigned, so that bytes from 128 up compare as large values and print as two hex digits:
    // byte 200 becomes \xc8.
    for (unsigned char c : s) {
        switch (c) {
        case '\n': q += "\\n"; break;
        case '\t': q += "\\t"; break;
        case '\r': q += "\\r"; break;
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        default:
            if (c < 32 || c >= 127) {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\x%02x", c);
                q += hex;
            } else {
                q += static_cast<char>(c);
            }
        }
    }
    return q + "\"";
}

static float Dump_Float(uint32_t w) {
    float v;
    // Copies the bits unchanged; a cast would convert the integer's value instead. The word
    // 0x3f800000 gives 1.
    std::memcpy(&v, &w, 4);
    return v;
}

static std::string Dump_FloatText(uint32_t w) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(Dump_Float(w)));
    return buf;
}

// An index outside the globals reads as 0. Callers can therefore ask for the second and third
// words of a vector at the very end of the table without a check of their own.
static uint32_t Dump_Global(const dumpfile_t &f, int index) {
    return index >= 0 && static_cast<size_t>(index) < f.globals.size()
               ? f.globals[static_cast<size_t>(index)]
               : 0;
}

static const char *Dump_TypeName(int type) {
    static constexpr const char *names[NUM_ETYPES] = {"void",   "string", "float",    "vector",
                                                      "entity", "field",  "function", "pointer"};
    // The save flag shares the word with the type and must be cleared before the range check, or
    // saved globals would show as "?".
    type &= ~DEF_SAVEGLOBAL;
    return type >= 0 && type < NUM_ETYPES ? names[type] : "?";
}

// The value of a typed global for display.
static std::string Dump_Value(const dumpfile_t &f, int type, int index) {
    uint32_t w = Dump_Global(f, index);
    switch (type & ~DEF_SAVEGLOBAL) {
    case T_FLOAT: return Dump_FloatText(w);
    case T_VECTOR:
        return Progc_Cat({"'", Dump_FloatText(w), " ", Dump_FloatText(Dump_Global(f, index + 1)),
                          " ", Dump_FloatText(Dump_Global(f, index + 2)), "'"});
    case T_STRING: return Dump_Quote(Dump_String(f, static_cast<int32_t>(w)));
    case T_ENTITY: return w == 0 ? "null" : Progc_Cat({"entity@", std::to_string(w)});
    case T_FIELD: {
        // The word is a field's offset in the entity. An exact match gives the field's name; the
        // steps below handle offsets that fall inside a vector.
        auto it = f.fdef_at.find(static_cast<int>(w));
        if (it != f.fdef_at.end())
            return Progc_Cat({".", Dump_String(f, it->second->s_name)});
        // A word inside a vector field: show it as a component.
        for (int k = 1; k <= 2; k++) {
            // Unsigned arithmetic: the word is any value the file holds.
            auto v = f.fdef_at.find(static_cast<int>(w - static_cast<uint32_t>(k)));
            // With a vector field at offset 10, the word 12 finds nothing at 11 and matches at 10
            // with k = 2, so it prints as that field's name with ".z". The type check keeps the
            // word after a float from being taken for a component.
            if (v != f.fdef_at.end() && (v->second->type & ~DEF_SAVEGLOBAL) == T_VECTOR)
                return Progc_Cat({".", Dump_String(f, v->second->s_name), k == 1 ? ".y" : ".z"});
        }
        return Progc_Cat({".@", std::to_string(w)});
    }
    case T_FUNCTION:
        // Number 0 means no function, so it is caught before the table lookup.
        if (w == 0)
            return "null";
        if (w < f.funcs.size())
            return Progc_Cat({Dump_String(f, f.funcs[w].s_name), "()"});
        return Progc_Cat({"function#", std::to_string(w)});
    // Other kinds, such as void and pointer, are shown as a plain unsigned integer.
    default: return std::to_string(w);
    }
}

// An operand as an author reads it: a name, a constant's value, a word of
// the running function's block ($n), or the call slots.
static std::string Dump_Operand(const dumpfile_t &f, const progs_function_t &fn, int g) {
    // The tests run from fixed places to looser guesses: the call slots, then the function's own
    // block, then a definition at the exact offset, then a vector's component, and last the bare
    // offset.
    if (g == OFS_RETURN)
        return "RETURN";
    if (g > OFS_RETURN && g < OFS_PARM0)
        return Progc_Cat({"RETURN+", std::to_string(g - OFS_RETURN)});
    if (g >= OFS_PARM0 && g < RESERVED_OFS) {
        // Each parameter slot is three words wide: OFS_PARM0 + 4 gives p = 1 and k = 1, printed as
        // PARM1+1, and the first word of a slot has no suffix.
        int p = (g - OFS_PARM0) / 3, k = (g - OFS_PARM0) % 3;
        return Progc_Cat({"PARM", std::to_string(p), k ? "+" : "", k ? std::to_string(k) : ""});
    }
    // The sum is made in 64 bits because both numbers come straight from the file. With a block of
    // 6 words at 200, global 203 prints as $3.
    if (g >= fn.parm_start && int64_t{g} < int64_t{fn.parm_start} + fn.locals)
        return Progc_Cat({"$", std::to_string(g - fn.parm_start)});
    auto it = f.gdef_at.find(g);
    if (it != f.gdef_at.end()) {
        const progs_def_t &d = *it->second;
        std::string name = Dump_String(f, d.s_name);
        // A definition without a name is shown by its value, which is how constants appear in the
        // listing.
        if (!name.empty())
            return name;
        return Dump_Value(f, d.type, g);
    }
    // A component of a named vector.
    for (int k = 1; k <= 2; k++) {
        auto v = f.gdef_at.find(g - k);
        // Only named vectors count here: for a vector defined at 50, operand 52 becomes its name
        // with ".z".
        if (v != f.gdef_at.end() && (v->second->type & ~DEF_SAVEGLOBAL) == T_VECTOR &&
            v->second->s_name != 0)
            return Progc_Cat({Dump_String(f, v->second->s_name), k == 1 ? ".y" : ".z"});
    }
    return Progc_Cat({"@", std::to_string(g)});
}

// The index must lie inside f.stmts; the loop in Dump_Program sees to that.
static void Dump_Statement(const dumpfile_t &f, const progs_function_t &fn, int index, FILE *out) {
    const statement_t &s = f.stmts[static_cast<size_t>(index)];
    // The opcode is used as an index into pr_opinfo below, so one out of range has to stop here.
    if (s.op >= NUM_OPCODES) {
        std::fprintf(out, "    %6d  <bad opcode %d>\n", index, s.op);
        return;
    }
    // Each operand as the opcode table says: globals by name, jumps by
    // target, unused ones not at all. A return of the null word returns
    // nothing.
    const progs_opinfo_t &info = pr_opinfo[s.op];
    const int16_t ops[3] = {s.a, s.b, s.c};
    std::string text;
    for (int k = 0; k < 3; k++) {
        if (info.role[k] == OPND_NONE ||
            ((s.op == OP_DONE || s.op == OP_RETURN) && ops[k] == OFS_NULL))
            continue;
        if (!text.empty())
            text += ", ";
        // Jump operands are relative to the statement that holds them: -6 in statement 40 prints
        // as "-> 34".
        if (info.role[k] == OPND_JUMP)
            text += Progc_Cat({"-> ", std::to_string(int64_t{index} + ops[k])});
        else
            text += Dump_Operand(f, fn, ops[k]);
    }
    std::fprintf(out, "    %6d  %-10s %s\n", index, info.name, text.c_str());
}

bool Dump_Program(const std::vector<uint8_t> &image, FILE *out, std::string &err) {
    dumpfile_t f;
    // Nothing has been printed yet when reading fails; the caller gets only false and the reason
    // in err.
    if (!Dump_Read(image, f, err))
        return false;
    const progs_header_t &h = f.h;
    // A version or crc the engine would refuse is only remarked on, and the dump continues.
    std::fprintf(out, "version %d, crc %d%s\n", h.version, h.crc,
                 h.version == PROG_VERSION && h.crc == PROGHEADER_CRC
                     ? ""
                     : "  (the engine loads only version 6 with crc 5927)");
    std::fprintf(out,
                 "%d statements, %d functions, %d globals, %d entity fields, %d global "
                 "definitions, %d field definitions, %d bytes of strings\n",
                 h.num_statements, h.num_functions, h.num_globals, h.entityfields, h.num_globaldefs,
                 h.num_fielddefs, h.num_strings);

    std::fprintf(out, "\nfunctions:\n");
    // Entry 0 is left out, since function number 0 stands for null.
    for (size_t i = 1; i < f.funcs.size(); i++) {
        const progs_function_t &fn = f.funcs[i];
        std::string parms;
        // The count is held between 0 and MAX_PARMS because it comes from the file and parm_size
        // has no more entries than that.
        int np = fn.num_parms < 0 ? 0 : fn.num_parms > MAX_PARMS ? MAX_PARMS : fn.num_parms;
        for (int p = 0; p < np; p++) {
            if (p)
                parms += ' ';
            parms += std::to_string(fn.parm_size[p]);
        }
        std::string name = Dump_String(f, fn.s_name), file = Dump_String(f, fn.s_file);
        if (fn.first_statement < 0) {
            // Negated in 64 bits: the file may hold the most negative int.
            std::fprintf(out, "  %zu %s: builtin #%lld, parms (%s), %s\n", i, name.c_str(),
                         -static_cast<long long>(fn.first_statement), parms.c_str(), file.c_str());
            continue;
        }
        std::fprintf(out, "  %zu %s: parms (%s), locals %d at %d, %s\n", i, name.c_str(),
                     parms.c_str(), fn.locals, fn.parm_start, file.c_str());
        // A function's statements run to the next function's first one.
        int end = h.num_statements;
        // Looks for the nearest start above this one, so the functions need not be in statement
        // order. With starts at 1, 40 and 90, the first covers 1 to 39 and the last runs to the
        // end of the statements. Builtins have negative starts and never match.
        for (size_t j = 1; j < f.funcs.size(); j++) {
            int fs = f.funcs[j].first_statement;
            if (fs > fn.first_statement && fs < end)
                end = fs;
        }
        // The start is known not to be negative here, and one beyond the last statement simply
        // lists nothing.
        for (int s = fn.first_statement; s < end && s < h.num_statements; s++)
            Dump_Statement(f, fn, s, out);
    }

    std::fprintf(out, "\nglobals:\n");
    for (size_t i = 1; i < f.gdefs.size(); i++) {
        const progs_def_t &d = f.gdefs[i];
        std::string name = Dump_String(f, d.s_name);
        // Vectors show all three components on this one line, through Dump_Value.
        std::fprintf(out, "  %5d %-8s %-24s %s%s\n", d.ofs, Dump_TypeName(d.type),
                     name.empty() ? "(constant)" : name.c_str(),
                     Dump_Value(f, d.type, d.ofs).c_str(),
                     (d.type & DEF_SAVEGLOBAL) ? "  [saved]" : "");
    }
    std::fprintf(out, "\nfields:\n");
    for (size_t i = 1; i < f.fdefs.size(); i++) {
        const progs_def_t &d = f.fdefs[i];
        std::fprintf(out, "  %5d %-8s %s\n", d.ofs, Dump_TypeName(d.type),
                     Dump_String(f, d.s_name).c_str());
    }
    std::fprintf(out, "\nstrings:\n");
    // Walks the table string by string and prints the offset at which each begins, the same number
    // that names and string values hold. A zero byte followed by "ab" and its zero byte lists as 0
    // with empty text, then 1 with "ab".
    size_t pos = 0;
    while (pos < f.strings.size()) {
        size_t end = f.strings.find('\0', pos);
        // A tail without a zero byte is still printed, up to the end of the table; the step below
        // then moves past the end and finishes the loop.
        if (end == std::string::npos)
            end = f.strings.size();
        std::fprintf(out, "  %6zu %s\n", pos, Dump_Quote(f.strings.substr(pos, end - pos)).c_str());
        pos = end + 1;
    }
    return true;
}
