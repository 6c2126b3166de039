// brask-wad: makes, lists and unpacks WAD2 archives, the picture archives
// the engine loads at start ("gfx.wad"). Each lump comes from one file: a
// picture (a ".lmp" file: width, height, then the palette indices), or raw
// bytes such as the 128 x 128 console character set "conchars".
#include "tooldiag.h"
#include "toolfile.h"
#include "toolprint.h"
#include "wadarchive.h"

#include <cstdio>
#include <map>

static const char *const wad_tool = "brask-wad";

constexpr int WAD_EXIT_FAILURE = 1;
constexpr int WAD_EXIT_USAGE = 2;

static const char wad_usage[] =
    "usage: brask-wad create -o OUT.wad [-v] LUMP...\n"
    "       brask-wad list WAD\n"
    "       brask-wad extract WAD [-C DIR] [-v] [NAME...]\n"
    "\n"
    "create   Builds OUT.wad from the LUMPs in the order given. A LUMP is\n"
    "         [-n NAME] [-t TYPE] FILE, or -T LIST for the LUMPs in a list file.\n"
    "         The name defaults to the file's base name without extension; it\n"
    "         is folded to lower case, as the engine looks names up, and may\n"
    "         hold at most 15 characters. The type defaults from the extension:\n"
    "         \".lmp\" a picture, \".pal\" a palette, \".mip\" a level texture,\n"
    "         anything else raw bytes (and \"conchars\" is always raw).\n"
    "         Pictures must be exactly 8 + width x height bytes with width and\n"
    "         height at least 1; \"conchars\" exactly 16384 bytes; a palette\n"
    "         768 bytes. The same lumps always give the same bytes.\n"
    "list     Prints each lump's name, type, size and a picture's dimensions,\n"
    "         in the order the engine searches them.\n"
    "extract  Writes every lump, or the NAMEs given, under DIR (default \".\")\n"
    "         as NAME.lmp (pictures), NAME.raw, NAME.pal or NAME.mip, so that\n"
    "         create takes them back with the same types.\n"
    "\n"
    "  -o, --output OUT    the archive to write (only complete archives appear)\n"
    "  -n, --name NAME     the name of the next lump\n"
    "  -t, --type TYPE     the type of the next lump: pic, raw, palette,\n"
    "                      miptex, or a single character\n"
    "  -T, --list LIST     lumps from LIST: each line holds LUMP words as on\n"
    "                      the command line (\"double quotes\" group a word, #\n"
    "                      starts a comment); files are relative to LIST's folder\n"
    "  -C, --directory DIR where to extract\n"
    "  -v, --verbose       print each lump written or extracted\n"
    "  -h, --help          print this help\n";

// One lump to build, as the command line or a list file gave it.
struct wadspec_t {
    std::string file;
    std::string name; // empty: from the file name
    bool has_type = false;
    char type = TYP_RAW;
    srcpos_t where; // the list line that gave it, or no position
};

// Matches "-x VALUE", "--long VALUE" and "--long=VALUE" at words[i].
static bool Wad_Option(const std::vector<std::string> &words, size_t &i, const char *shortname,
                       const char *longname, std::string &value, bool &missing) {
    const std::string &w = words[i];
    const std::string longeq = std::string(longname) + "=";
    if (w == shortname || w == longname) {
        if (i + 1 >= words.size()) {
            missing = true;
            return true;
        }
        value = words[++i];
        return true;
    }
    if (w.compare(0, longeq.size(), longeq) == 0) {
        value = w.substr(longeq.size());
        return true;
    }
    return false;
}

static void Wad_Report(diag_t &d, const srcpos_t &where, const char *text) {
    if (where.file.empty())
        Diag_Fail(d, wad_tool, "%s", text);
    else
        Diag_Error(d, where, "%s", text);
}

// Takes LUMP words ([-n NAME] [-t TYPE] FILE) from words[i]; false when
// words[i] is not one of them. Files are taken relative to base.
static bool Wad_LumpWord(diag_t &d, const std::vector<std::string> &words, size_t &i,
                         const std::string &base, const srcpos_t &where, wadspec_t &pending,
                         std::vector<wadspec_t> &specs) {
    const std::string &w = words[i];
    std::string value;
    bool missing = false;
    if (Wad_Option(words, i, "-n", "--name", value, missing)) {
        if (missing)
            Wad_Report(d, where, "-n needs a name");
        else
            pending.name = value;
        return true;
    }
    if (Wad_Option(words, i, "-t", "--type", value, missing)) {
        if (missing) {
            Wad_Report(d, where, "-t needs a type");
        } else if (!WadArchive_TypeFromWord(value, pending.type)) {
            Wad_Report(d, where,
                       Tool_Printf("unknown lump type \"%s\" (pic, raw, palette, miptex or "
                                   "one character)",
                                   Tool_Printable(value).c_str())
                           .c_str());
        } else {
            pending.has_type = true;
        }
        return true;
    }
    if (w.size() > 1 && w[0] == '-')
        return false;
    pending.file = (w.empty() || w[0] == '/' || base.empty()) ? w : base + "/" + w;
    pending.where = where;
    specs.push_back(pending);
    pending = wadspec_t{};
    return true;
}

// Splits a list line into words: white space separates, double quotes group,
// and "#" at the start of a word ends the line.
static bool Wad_SplitLine(const std::string &line, std::vector<std::string> &words) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        if (line[i] == '#')
            break;
        std::string w;
        if (line[i] == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                return false;
            w = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                w += line[i++];
        }
        words.push_back(w);
    }
    return true;
}

static void Wad_ReadList(diag_t &d, const std::string &listfile, std::vector<wadspec_t> &specs) {
    std::string text, err;
    if (!Tool_ReadTextFile(listfile, text, err)) {
        Diag_Fail(d, wad_tool, "cannot read the list: %s", err.c_str());
        return;
    }
    const size_t slash = listfile.rfind('/');
    const std::string base = slash == std::string::npos ? "" : listfile.substr(0, slash);
    int line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string s = text.substr(pos, eol - pos);
        pos = eol + 1;
        line++;
        const srcpos_t where{listfile, line, 0};
        std::vector<std::string> words;
        if (!Wad_SplitLine(s, words)) {
            Diag_Error(d, where, "unterminated quote");
            continue;
        }
        wadspec_t pending;
        for (size_t i = 0; i < words.size(); i++) {
            if (!Wad_LumpWord(d, words, i, base, where, pending, specs))
                Diag_Error(d, where, "\"%s\" is not a lump word (-n NAME, -t TYPE or a file)",
                           Tool_Printable(words[i]).c_str());
        }
        if (!pending.name.empty() || pending.has_type)
            Diag_Error(d, where, "-n or -t without a file after it");
    }
}

// The lump a spec stands for: its file read, its name and type settled and
// its contents checked.
static bool Wad_MakeLump(diag_t &d, const wadspec_t &spec, wadinput_t &lump) {
    const srcpos_t at{spec.file};
    std::string err;
    if (!Tool_ReadFile(spec.file, lump.data, err)) {
        Diag_Fail(d, wad_tool, "%s", err.c_str());
        return false;
    }
    const size_t slash = spec.file.rfind('/');
    const std::string base = spec.file.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string extension = stem.size() == base.size() ? "" : base.substr(dot);
    const std::string given = spec.name.empty() ? stem : spec.name;

    // A longer name is refused rather than cut: a lookup by the full name
    // would not find the cut one.
    if (given.size() > static_cast<size_t>(WAD_MAX_NAME)) {
        Diag_Error(d, at, "lump name \"%s\" is longer than %d characters",
                   Tool_Printable(given).c_str(), WAD_MAX_NAME);
        return false;
    }
    lump.name = WadArchive_CleanupName(given);
    bool from_extension = false;
    if (spec.has_type) {
        lump.type = spec.type;
    } else if (lump.name == "conchars") {
        lump.type = TYP_RAW;
    } else if (WadArchive_TypeFromExtension(extension, lump.type)) {
        from_extension = true;
    } else {
        lump.type = TYP_RAW;
    }
    if (!WadArchive_CheckLump(lump, err)) {
        if (from_extension && lump.type == TYP_PIC)
            err += " (give -t raw if this file is not a picture)";
        Diag_Error(d, at, "%s", err.c_str());
        return false;
    }
    return true;
}

static int Wad_Create(const std::vector<std::string> &args) {
    diag_t d;
    std::string output;
    bool verbose = false;
    std::vector<wadspec_t> specs;
    wadspec_t pending;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        std::string value;
        bool missing = false;
        if (options_done) {
            pending.file = a;
            specs.push_back(pending);
            pending = wadspec_t{};
            continue;
        }
        if (a == "--") {
            options_done = true;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (Wad_Option(args, i, "-o", "--output", value, missing)) {
            output = value;
        } else if (Wad_Option(args, i, "-T", "--list", value, missing)) {
            if (!missing)
                Wad_ReadList(d, value, specs);
        } else if (!Wad_LumpWord(d, args, i, "", {}, pending, specs)) {
            std::fprintf(stderr, "%s: error: unknown option \"%s\" (see --help)\n", wad_tool,
                         a.c_str());
            return WAD_EXIT_USAGE;
        }
        if (missing) {
            std::fprintf(stderr, "%s: error: %s needs a value\n", wad_tool, a.c_str());
            return WAD_EXIT_USAGE;
        }
    }
    if (!pending.name.empty() || pending.has_type) {
        std::fprintf(stderr, "%s: error: -n or -t without a file after it\n", wad_tool);
        return WAD_EXIT_USAGE;
    }
    if (output.empty()) {
        std::fprintf(stderr, "%s: error: create needs an output archive (-o OUT.wad)\n", wad_tool);
        return WAD_EXIT_USAGE;
    }
    if (d.errors > 0)
        return WAD_EXIT_FAILURE;
    if (specs.empty())
        Diag_Warning(d, {output}, "no lumps given; the archive is empty");

    std::vector<wadinput_t> lumps;
    std::map<std::string, std::string> made_from; // lump name -> its file
    for (const wadspec_t &spec : specs) {
        wadinput_t lump;
        if (!Wad_MakeLump(d, spec, lump))
            continue;
        auto [it, added] = made_from.emplace(lump.name, spec.file);
        if (!added) {
            Diag_Error(d, {spec.file}, "lump \"%s\" is already made from %s",
                       Tool_Printable(lump.name).c_str(), it->second.c_str());
            continue;
        }
        lumps.push_back(std::move(lump));
    }
    if (d.errors > 0)
        return WAD_EXIT_FAILURE;

    std::vector<uint8_t> bytes;
    std::string err;
    if (!WadArchive_Build(lumps, bytes, err)) {
        Diag_Error(d, {output}, "%s", err.c_str());
        return WAD_EXIT_FAILURE;
    }
    if (!Tool_CreatePath(output, err) || !Tool_WriteFileAtomic(output, bytes, err)) {
        Diag_Error(d, {output}, "cannot write: %s", err.c_str());
        return WAD_EXIT_FAILURE;
    }
    if (verbose) {
        for (const wadinput_t &lump : lumps)
            std::printf("%s\n", lump.name.c_str());
    }
    return 0;
}

// Reads and checks an archive; every problem is reported against its file.
static bool Wad_Load(diag_t &d, const std::string &path, std::vector<uint8_t> &bytes,
                     wadarchive_t &wad) {
    std::string err;
    if (!Tool_ReadFile(path, bytes, err)) {
        Diag_Fail(d, wad_tool, "%s", err.c_str());
        return false;
    }
    std::vector<std::string> problems;
    if (!WadArchive_Parse(bytes.data(), bytes.size(), wad, problems)) {
        for (const std::string &p : problems)
            Diag_Error(d, {path}, "%s", p.c_str());
        return false;
    }
    return true;
}

// Splits "extract" and "list" words into options and operands.
static bool Wad_ReadArgs(const std::vector<std::string> &args, bool allow_directory,
                         std::string &directory, bool &verbose,
                         std::vector<std::string> &operands) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        std::string value;
        bool missing = false;
        if (options_done || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (allow_directory && Wad_Option(args, i, "-C", "--directory", value, missing)) {
            if (missing) {
                std::fprintf(stderr, "%s: error: %s needs a value\n", wad_tool, a.c_str());
                return false;
            }
            directory = value.empty() ? "." : value;
        } else {
            std::fprintf(stderr, "%s: error: unknown option \"%s\" (see --help)\n", wad_tool,
                         a.c_str());
            return false;
        }
    }
    return true;
}

static int Wad_List(const std::vector<std::string> &args) {
    std::string directory;
    bool verbose = false;
    std::vector<std::string> operands;
    if (!Wad_ReadArgs(args, false, directory, verbose, operands))
        return WAD_EXIT_USAGE;
    if (operands.size() != 1) {
        std::fprintf(stderr, "%s: error: list takes one archive\n", wad_tool);
        return WAD_EXIT_USAGE;
    }
    diag_t d;
    std::vector<uint8_t> bytes;
    wadarchive_t wad;
    if (!Wad_Load(d, operands[0], bytes, wad))
        return WAD_EXIT_FAILURE;
    for (const wadlump_t &lump : wad.lumps) {
        const char *word = WadArchive_TypeName(lump.type);
        const std::string type =
            word ? word
                 : Tool_Printf("'%s'", Tool_Printable(std::string_view(&lump.type, 1)).c_str());
        std::string line = Tool_Printf("%-15s  %-7s  %9d", Tool_Printable(lump.name).c_str(),
                                       type.c_str(), lump.size);
        if (lump.type == TYP_PIC)
            line += Tool_Printf("  %dx%d", lump.width, lump.height);
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

static int Wad_Extract(const std::vector<std::string> &args) {
    std::string directory = ".";
    bool verbose = false;
    std::vector<std::string> operands;
    if (!Wad_ReadArgs(args, true, directory, verbose, operands))
        return WAD_EXIT_USAGE;
    if (operands.empty()) {
        std::fprintf(stderr, "%s: error: extract needs an archive\n", wad_tool);
        return WAD_EXIT_USAGE;
    }
    const std::string wadpath = operands[0];
    diag_t d;
    std::vector<uint8_t> bytes;
    wadarchive_t wad;
    if (!Wad_Load(d, wadpath, bytes, wad))
        return WAD_EXIT_FAILURE;

    // Names are matched as the engine matches them: cleaned on both sides,
    // and the first of several equal names is the one it finds.
    std::vector<std::string> wanted;
    for (size_t k = 1; k < operands.size(); k++)
        wanted.push_back(WadArchive_CleanupName(operands[k]));
    std::vector<bool> found(wanted.size(), false);
    std::vector<const wadlump_t *> chosen;
    std::map<std::string, size_t> first;
    for (size_t i = 0; i < wad.lumps.size(); i++) {
        const wadlump_t &lump = wad.lumps[i];
        bool take = wanted.empty();
        for (size_t k = 0; k < wanted.size(); k++) {
            if (wanted[k] == lump.name) {
                take = true;
                found[k] = true;
            }
        }
        if (!take)
            continue;
        if (!first.emplace(lump.name, i).second) {
            Diag_Warning(d, {wadpath}, "lump %zu repeats \"%s\"; only the first is extracted", i,
                         Tool_Printable(lump.name).c_str());
            continue;
        }
        if (const char *problem = WadArchive_NameProblem(lump.name)) {
            Diag_Error(d, {wadpath}, "lump %zu \"%s\" is not extracted: %s", i,
                       Tool_Printable(lump.name).c_str(), problem);
            continue;
        }
        chosen.push_back(&lump);
    }
    for (size_t k = 0; k < wanted.size(); k++) {
        if (!found[k])
            Diag_Error(d, {wadpath}, "no lump named \"%s\"",
                       Tool_Printable(operands[k + 1]).c_str());
    }
    if (d.errors > 0)
        return WAD_EXIT_FAILURE;

    for (const wadlump_t *lump : chosen) {
        std::string path = directory + "/" + lump->name + WadArchive_TypeExtension(lump->type);
        if (directory == ".")
            path = lump->name + WadArchive_TypeExtension(lump->type);
        std::string err;
        if (!Tool_CreatePath(path, err) ||
            !Tool_WriteFileAtomic(path, bytes.data() + lump->filepos,
                                  static_cast<size_t>(lump->size), err)) {
            Diag_Error(d, {path}, "cannot write: %s", err.c_str());
            return WAD_EXIT_FAILURE;
        }
        if (verbose)
            std::printf("%s\n", path.c_str());
    }
    return 0;
}

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string &a : args) {
        if (a == "--")
            break;
        if (a == "-h" || a == "--help") {
            std::fputs(wad_usage, stdout);
            return 0;
        }
    }
    if (args.empty()) {
        std::fputs(wad_usage, stderr);
        return WAD_EXIT_USAGE;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "create")
        return Wad_Create(args);
    if (command == "list")
        return Wad_List(args);
    if (command == "extract")
        return Wad_Extract(args);
    std::fprintf(stderr, "%s: error: unknown command \"%s\" (create, list or extract)\n", wad_tool,
                 command.c_str());
    return WAD_EXIT_USAGE;
}
