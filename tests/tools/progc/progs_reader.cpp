// The tests' own reader of compiled programs.
#include "progs_reader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

// Joins text; g++ 12 warns falsely about "literal" + string when optimising.
static std::string Rd_Cat(std::initializer_list<std::string_view> parts) {
    // The views are only read during the call, so temporaries such as a std::to_string result may
    // be passed directly; they live until the full expression ends.
    std::string s;
    for (std::string_view p : parts)
        s.append(p);
    return s;
}

// Indexed by opcode, so the order is fixed. listing() also tests opcode numbers directly (GOTO is
// 61, IF is 49), and these must stay in step with the positions here.
const char *const rd_opnames[66] = {
    "DONE",       "MUL_F",     "MUL_V",    "MUL_FV",   "MUL_VF",   "DIV",        "ADD_F",
    "ADD_V",      "SUB_F",     "SUB_V",    "EQ_F",     "EQ_V",     "EQ_S",       "EQ_E",
    "EQ_FNC",     "NE_F",      "NE_V",     "NE_S",     "NE_E",     "NE_FNC",     "LE",
    "GE",         "LT",        "GT",       "LOAD_F",   "LOAD_V",   "LOAD_S",     "LOAD_ENT",
    "LOAD_FLD",   "LOAD_FNC",  "ADDRESS",  "STORE_F",  "STORE_V",  "STORE_S",    "STORE_ENT",
    "STORE_FLD",  "STORE_FNC", "STOREP_F", "STOREP_V", "STOREP_S", "STOREP_ENT", "STOREP_FLD",
    "STOREP_FNC", "RETURN",    "NOT_F",    "NOT_V",    "NOT_S",    "NOT_ENT",    "NOT_FNC",
    "IF",         "IFNOT",     "CALL0",    "CALL1",    "CALL2",    "CALL3",      "CALL4",
    "CALL5",      "CALL6",     "CALL7",    "CALL8",    "STATE",    "GOTO",       "AND",
    "OR",         "BITAND",    "BITOR",
};

// Assembles the word low byte first, whatever the host's byte order: 01 02 00 00 gives 513. Bytes
// are widened to unsigned before shifting, since a high byte of 0x80 or more would not fit a
// signed int. There is no bounds check; the caller must ensure that at + 3 is inside b.
static int32_t Rd_I32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
        static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

static int Rd_U16(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8;
}

// Sign-extends the 16-bit value, so FF FF reads as -1. Backward jumps depend on this.
static int Rd_I16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int16_t>(Rd_U16(b, at));
}

// On failure returns false with the reason in why, and p holds only the bytes and perhaps the
// header. On success why is left untouched.
bool Rd_Load(const std::vector<uint8_t> &b, rd_program_t &p, std::string &why) {
    // Clearing first matters when p is reused, because the tables below are filled by appending.
    p = rd_program_t();
    p.bytes = b;
    if (b.size() < 60) {
        why = "short header";
        return false;
    }
    // Fifteen 4-byte words make up the 60 bytes checked above.
    for (int i = 0; i < 15; i++)
        p.header[i] = Rd_I32(b, 4 * static_cast<size_t>(i));
    // (offset, count, record size) of each table in header order
    struct table_t {
        int ofs, count, size;
    } tables[6] = {{p.header[2], p.header[3], 8},   {p.header[4], p.header[5], 8},
                   {p.header[6], p.header[7], 8},   {p.header[8], p.header[9], 36},
                   {p.header[10], p.header[11], 1}, {p.header[12], p.header[13], 4}};
    // Every table is checked before any is decoded, as the Rd_ helpers index without checks of
    // their own.
    for (const table_t &t : tables) {
        // The sum is done in 64 bits so that a huge count cannot wrap round and pass. An empty
        // table may start exactly at the end of the file.
        if (t.ofs < 60 || t.count < 0 ||
            static_cast<uint64_t>(t.ofs) + static_cast<uint64_t>(t.count) * t.size > b.size()) {
            why = "a table lies outside the file";
            return false;
        }
        // The string table, with its record size of 1, may start at any offset.
        if (t.size > 1 && t.ofs % 4 != 0) {
            why = "a table is not 4-byte aligned";
            return false;
        }
    }
    for (int i = 0; i < p.header[3]; i++) {
        size_t at = static_cast<size_t>(p.header[2]) + 8 * static_cast<size_t>(i);
        // The opcode is read unsigned, the three operands signed.
        p.statements.push_back(
            {Rd_U16(b, at), Rd_I16(b, at + 2), Rd_I16(b, at + 4), Rd_I16(b, at + 6)});
    }
    auto defs = [&](int ofs, int n, std::vector<rd_def_t> &out) {
        for (int i = 0; i < n; i++) {
            size_t at = static_cast<size_t>(ofs) + 8 * static_cast<size_t>(i);
            out.push_back({Rd_U16(b, at), Rd_U16(b, at + 2), Rd_I32(b, at + 4)});
        }
    };
    defs(p.header[4], p.header[5], p.globaldefs);
    defs(p.header[6], p.header[7], p.fielddefs);
    for (int i = 0; i < p.header[9]; i++) {
        size_t at = static_cast<size_t>(p.header[8]) + 36 * static_cast<size_t>(i);
        rd_function_t f;
        // Fills seven consecutive ints starting at first_statement, so those members of
        // rd_function_t must stay adjacent and in file order. The eight parameter sizes follow at
        // byte 28, completing the 36-byte record.
        int *w = &f.first_statement;
        for (int k = 0; k < 7; k++)
            w[k] = Rd_I32(b, at + 4 * static_cast<size_t>(k));
        for (int k = 0; k < 8; k++)
            f.parm_size[k] = b[at + 28 + static_cast<size_t>(k)];
        p.functions.push_back(f);
    }
    // Copied by length, not up to the first NUL, because the table holds many NUL-terminated
    // strings addressed by offset.
    p.strings.assign(reinterpret_cast<const char *>(b.data()) + p.header[10],
                     static_cast<size_t>(p.header[11]));
    // Globals are kept as raw 32-bit words; how a word is read depends on the def that refers to
    // it.
    for (int i = 0; i < p.header[13]; i++)
        p.globals.push_back(static_cast<uint32_t>(
            Rd_I32(b, static_cast<size_t>(p.header[12]) + 4 * static_cast<size_t>(i))));
    return true;
}

std::string rd_program_t::str(int ofs) const {
    if (ofs < 0 || static_cast<size_t>(ofs) >= strings.size())
        return "<bad string>";
    // Stops at the first NUL. A last string without one still ends properly, since c_str() adds
    // its own.
    return std::string(strings.c_str() + ofs);
}

float rd_program_t::gfloat(int index) const {
    float f;
    // at() throws std::out_of_range for a bad index, including a negative one, which becomes huge
    // in the cast.
    uint32_t w = globals.at(static_cast<size_t>(index));
    std::memcpy(&f, &w, 4);
    return f;
}

// The first match wins, and entries with name offset 0 are skipped as unnamed. The pointer refers
// into the vector, so it is valid only while functions is unchanged.
const rd_function_t *rd_program_t::function(const std::string &name) const {
    for (const rd_function_t &f : functions)
        if (f.s_name != 0 && str(f.s_name) == name)
            return &f;
    return nullptr;
}

const rd_def_t *rd_program_t::global(const std::string &name) const {
    for (const rd_def_t &d : globaldefs)
        if (d.s_name != 0 && str(d.s_name) == name)
            return &d;
    return nullptr;
}

const rd_def_t *rd_program_t::field(const std::string &name) const {
    for (const rd_def_t &d : fielddefs)
        if (d.s_name != 0 && str(d.s_name) == name)
            return &d;
    return nullptr;
}

// If several defs share an offset, the earliest in the table is returned and so names the operand
// in listings.
const rd_def_t *rd_program_t::global_at(int index) const {
    for (const rd_def_t &d : globaldefs)
        if (d.ofs == index)
            return &d;
    return nullptr;
}

static std::string Rd_Float(float f) {
    char buf[32];
    // %g keeps six significant digits, so floats that differ only beyond that print alike.
    std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(f));
    return buf;
}

std::vector<std::string> rd_program_t::code(const std::string &name) const {
    return listing(name, false);
}

std::vector<std::string> rd_program_t::shape(const std::string &name) const {
    return listing(name, true);
}

// Returns one text line per statement. The result is empty both for an unknown name and for a
// function whose first_statement is negative.
std::vector<std::string> rd_program_t::listing(const std::string &name, bool wildcard_temps) const {
    std::vector<std::string> out;
    const rd_function_t *f = function(name);
    if (!f || f->first_statement < 0)
        return out;
    // Words taken by the parameters, which come first among the locals. With sizes 1 and 3 this is
    // 4, so shape() keeps $0 to $3 and prints later locals as $t.
    int parm_words = 0;
    for (int i = 0; i < f->num_parms && i < 8; i++)
        parm_words += f->parm_size[i];
    // A function has no stored length, so it runs to the nearest higher start of any function, or
    // to the end of the statements. With starts 10, 40 and 25, the one at 10 ends before 25.
    int end = static_cast<int>(statements.size());
    for (const rd_function_t &g : functions)
        if (g.first_statement > f->first_statement && g.first_statement < end)
            end = g.first_statement;
    auto operand = [&](int g) -> std::string {
        if (g == 1)
            return "RETURN";
        // Eight parameter slots of three words each fill globals 4 to 27. Global 4 prints as
        // PARM0, global 8 as PARM1+1.
        if (g >= 4 && g < 28)
            return Rd_Cat({"PARM", std::to_string((g - 4) / 3), (g - 4) % 3 ? "+" : "",
                           (g - 4) % 3 ? std::to_string((g - 4) % 3) : ""});
        // Tested before the def lookup, so locals print relative to parm_start even when they have
        // names, and the text does not depend on where they were placed.
        if (g >= f->parm_start && g < f->parm_start + f->locals) {
            if (wildcard_temps && g - f->parm_start >= parm_words)
                return "$t";
            return Rd_Cat({"$", std::to_string(g - f->parm_start)});
        }
        const rd_def_t *d = global_at(g);
        if (!d)
            return Rd_Cat({"@", std::to_string(g)});
        if (d->s_name != 0)
            return str(d->s_name);
        // An unnamed def is shown by its value, read according to its type.
        uint32_t w = globals.at(static_cast<size_t>(g));
        // The mask drops the top bit, so 0x8002 is handled as type 2.
        switch (d->type & 0x7fff) {
        case 1: return Rd_Cat({"\"", str(static_cast<int>(w)), "\""});
        case 2: return Rd_Float(gfloat(g));
        case 3:
            return Rd_Cat({"'", Rd_Float(gfloat(g)), " ", Rd_Float(gfloat(g + 1)), " ",
                           Rd_Float(gfloat(g + 2)), "'"});
        // The word holds a field's offset, which is matched against the named field defs; without
        // a match the bare number is printed.
        case 5: {
            for (const rd_def_t &fd : fielddefs)
                if (fd.s_name != 0 && static_cast<uint32_t>(fd.ofs) == w)
                    return Rd_Cat({".", str(fd.s_name)});
            return Rd_Cat({".+", std::to_string(w)});
        }
        default: return w == 0 ? "null" : Rd_Cat({"#", std::to_string(w)});
        }
    };
    for (int i = f->first_statement; i < end; i++) {
        const rd_statement_t &s = statements[static_cast<size_t>(i)];
        // An opcode outside the table prints as BAD and falls to the last branch, which shows all
        // three operands.
        std::string line = s.op >= 0 && s.op < 66 ? rd_opnames[s.op] : "BAD";
        std::vector<std::string> ops;
        // Jumps are printed as the signed distance stored in the statement, such as "-> +5" or "->
        // -3", so moving a function leaves its listing the same.
        auto jump = [&](int by) {
            ops.push_back(Rd_Cat({"-> ", by >= 0 ? "+" : "", std::to_string(by)}));
        };
        if (s.op == 61) { // GOTO
            jump(s.a);
        } else if (s.op == 49 || s.op == 50) { // IF, IFNOT
            ops.push_back(operand(s.a));
            jump(s.b);
        } else if (s.op == 0 || s.op == 43 || (s.op >= 51 && s.op <= 59)) { // DONE RETURN CALLn
            // A zero operand is left out, so a RETURN without a value prints as the bare name.
            if (s.a)
                ops.push_back(operand(s.a));
        } else if ((s.op >= 31 && s.op <= 42) || s.op == 60) { // stores, STATE
            ops.push_back(operand(s.a));
            ops.push_back(operand(s.b));
        } else if (s.op >= 44 && s.op <= 48) { // NOT_*
            // The b operand is skipped here, just as c is for the stores above.
            ops.push_back(operand(s.a));
            ops.push_back(operand(s.c));
        } else {
            ops.push_back(operand(s.a));
            ops.push_back(operand(s.b));
            ops.push_back(operand(s.c));
        }
        for (size_t k = 0; k < ops.size(); k++) {
            line += k ? ", " : " ";
            line += ops[k];
        }
        out.push_back(line);
    }
    return out;
}
