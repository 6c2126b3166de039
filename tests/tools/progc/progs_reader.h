// A reader of "progs.dat" written for the tests alone: it decodes the layout
// byte by byte from the format's description, without the shared format
// header or the compiler's records, so the tests check the compiler's output
// against an independent understanding of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rd_statement_t {
    int op;
    int a, b, c;
};

struct rd_function_t {
    int first_statement, parm_start, locals, profile, s_name, s_file, num_parms;
    int parm_size[8];
};

struct rd_def_t {
    int type; // with the save bit
    int ofs;
    int s_name;
};

struct rd_program_t {
    int header[15] = {};
    std::vector<rd_statement_t> statements;
    std::vector<rd_function_t> functions;
    std::vector<rd_def_t> globaldefs, fielddefs;
    std::vector<uint32_t> globals;
    std::string strings;
    std::vector<uint8_t> bytes;

    int version() const { return header[0]; }
    int crc() const { return header[1]; }
    int entityfields() const { return header[14]; }

    std::string str(int ofs) const;
    float gfloat(int index) const;
    const rd_function_t *function(const std::string &name) const;
    const rd_def_t *global(const std::string &name) const;
    const rd_def_t *field(const std::string &name) const;
    // The first global definition at an index, or null.
    const rd_def_t *global_at(int index) const;
    // The statements of a function, one line each: "OPNAME x, y, z" with
    // operands named as in the source where a definition names them,
    // constants by value, words of the function's block as $n, the call
    // slots as RETURN and PARMn, and jumps as "-> +n".
    std::vector<std::string> code(const std::string &name) const;
    // As code(), but the words of locals and temporaries, which the compiler
    // places as it likes, all print as $t; parameters keep their words, which
    // the calling convention fixes ($0 is the first word of the first one).
    std::vector<std::string> shape(const std::string &name) const;

  private:
    std::vector<std::string> listing(const std::string &name, bool wildcard_temps) const;
};

// Decodes a file; returns false and a reason when the layout is broken.
bool Rd_Load(const std::vector<uint8_t> &bytes, rd_program_t &out, std::string &why);

// The opcode names in number order, as the format defines them (0-65).
extern const char *const rd_opnames[66];
