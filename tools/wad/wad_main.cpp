// brask-wad: makes, lists and unpacks WAD2 archives, the picture archives
// the engine loads at start ("gfx.wad"). Each lump comes from one file: a
// picture (a ".lmp" file: width, height, then the palette indices), or raw
// bytes such as the 128 x 128 console character set "conchars".
#include "toolcli.h"
#include "toolconvert.h"
#include "tooldiag.h"
#include "toolfile.h"
#include "toolpalette.h"
#include "toolpng.h"
#include "toolprint.h"
#include "wadarchive.h"

#include <cctype>
#include <cstdio>
#include <map>

// Subcommands, as option modes.
enum wadcommand_t : unsigned {
    // Each command is one bit, so an option's mask can name several commands, as "--verbose" does
    // with WAD_CREATE | WAD_EXTRACT. A further command would take 8, not 5.
    WAD_CREATE = 1,
    WAD_LIST = 2,
    WAD_EXTRACT = 4,
};

// These ids tie a row of wad_options to the case that handles it. They share switches with the
// CLI_ ids, so the two sets must not overlap.
enum wadoption_t {
    OPT_NAME = 1,
    OPT_TYPE,
    OPT_LIST,
    OPT_DIRECTORY,
    OPT_PALETTE,
    OPT_DITHER,
    OPT_VERBOSE,
};

// The last field of a row is the mask of commands that take the option. A null short name means
// there is only the long form, and a null value name marks a plain switch such as "--dither".
static const clioption_t wad_options[] = {
    Cli_OutputOption("create: the archive to write (only complete archives appear)", WAD_CREATE),
    {OPT_NAME, "-n", "--name", "NAME", "create: the name of the next lump", WAD_CREATE},
    {OPT_TYPE, "-t", "--type", "TYPE",
     "create: the type of the next lump: pic, raw, palette,\n"
     "miptex, or a single character",
     WAD_CREATE},
    {OPT_LIST, "-T", "--list", "LIST",
     "create: lumps from LIST: each line holds LUMP words as on\n"
     "the command line (\"double quotes\" group a word, # starts a\n"
     "comment); files are relative to LIST's folder",
     WAD_CREATE},
    {OPT_PALETTE, nullptr, "--palette", "FILE",
     "create: the palette PNG colours are matched to: a text\n"
     "table (.txt) or 768 bytes (.lmp, .pal); default the game's",
     WAD_CREATE},
    {OPT_DITHER, nullptr, "--dither", nullptr, "create: dither true-colour PNGs", WAD_CREATE},
    {OPT_DIRECTORY, "-C", "--directory", "DIR", "extract: where to write (default \".\")",
     WAD_EXTRACT},
    {OPT_VERBOSE, "-v", "--verbose", nullptr, "print each lump written or extracted",
     WAD_CREATE | WAD_EXTRACT},
    Cli_WerrorOption(),
    Cli_NoWarningsOption(),
    Cli_QuietOption(),
    Cli_HelpOption(),
};

// The help text repeats limits that the code enforces elsewhere: 15 characters for a name, 8 +
// width x height for a picture, 16384 bytes for "conchars" and 768 for a palette. Change them
// together.
static const clitool_t wad_tool = {
    "brask-wad",
    "usage: brask-wad create -o OUT.wad [-v] LUMP...\n"
    "       brask-wad list WAD\n"
    "       brask-wad extract WAD [-C DIR] [-v] [NAME...]\n",
    "create   Builds OUT.wad from the LUMPs in the order given. A LUMP is\n"
    "         [-n NAME] [-t TYPE] FILE, or -T LIST for the LUMPs in a list file.\n"
    "         The name defaults to the file's base name without extension; it\n"
    "         is folded to lower case, as the engine looks names up, and may\n"
    "         hold at most 15 characters (a longer one is refused). The type\n"
    "         defaults from the extension: \".lmp\" and \".png\" a picture, \".pal\"\n"
    "         a palette, \".mip\" a level texture, anything else raw bytes (and\n"
    "         \"conchars\" is always raw). A PNG is converted to the palette:\n"
    "         true-colour pixels take the nearest colour, pixels less than\n"
    "         half opaque the transparent index 255 (0 in \"conchars\"), and an\n"
    "         indexed PNG keeps its indices. Pictures must be exactly\n"
    "         8 + width x height bytes with width and height at least 1;\n"
    "         \"conchars\" exactly 16384 bytes (a 128 x 128 PNG); a palette 768\n"
    "         bytes. The same lumps always give the same bytes.\n"
    "list     Prints each lump's name, type, size and a picture's dimensions,\n"
    "         in the order the engine searches them.\n"
    "extract  Writes every lump, or the NAMEs given, under DIR (default \".\")\n"
    "         as NAME.lmp (pictures), NAME.raw, NAME.pal or NAME.mip, so that\n"
    "         create takes them back with the same types.\n",
    wad_options,
    sizeof(wad_options) / sizeof(wad_options[0]),
    nullptr,
};

// How the PNGs of a create run are converted.
struct wadconvert_t {
    // Filled by Wad_Create before the first lump is made, either from the built-in table or from
    // the "--palette" file.
    palette_t palette;
    bool dither = false;
    // Only chooses the wording of the colour warning; the conversion itself uses the palette above
    // either way.
    bool custom_palette = false;
};

// One lump to build, as the command line or a list file gave it.
struct wadspec_t {
    // For a list file's lump this already includes the list's folder, so it can be opened as it
    // stands.
    std::string file;
    std::string name; // empty: from the file name
    // Needed beside type because type starts as TYP_RAW, which cannot be told from an explicit "-t
    // raw". Without the flag a ".lmp" file given as raw would be turned back into a picture.
    bool has_type = false;
    char type = TYP_RAW;
    srcpos_t where; // the list line that gave it, or no position
};

// Matches "-x VALUE", "--long VALUE" and "--long=VALUE" at words[i].
static bool Wad_Option(const std::vector<std::string> &words, size_t &i, const char *shortname,
                       const char *longname, std::string &value, bool &missing) {
    const std::string &w = words[i];
    // The "=" is part of the prefix, so "--name=logo" matches but "--names=logo" does not.
    const std::string longeq = std::string(longname) + "=";
    if (w == shortname || w == longname) {
        // The option was recognised but is the last word. The result is still true, so callers
        // must look at missing before they use value.
        if (i + 1 >= words.size()) {
            missing = true;
            return true;
        }
        // Leaves i on the value, so the caller's own i++ steps past it. The value is taken
        // whatever it looks like, even with a leading "-".
        value = words[++i];
        return true;
    }
    // For "--name=logo" the prefix is 7 characters long and the value is "logo". "--name=" matches
    // too and gives an empty value.
    if (w.compare(0, longeq.size(), longeq) == 0) {
        value = w.substr(longeq.size());
        return true;
    }
    return false;
}

// A position with a file name gives an error at that list line; without one the message carries
// the tool's name instead. The text is passed through "%s" because it can quote words from the
// list, where a "%" must not be read as a format.
static void Wad_Report(diag_t &d, const srcpos_t &where, const char *text) {
    if (where.file.empty())
        Diag_Fail(d, wad_tool.name, "%s", text);
    else
        Diag_Error(d, where, "%s", text);
}

// Takes LUMP words ([-n NAME] [-t TYPE] FILE) from words[i]; false when
// words[i] is not one of them. Files are taken relative to base.
static bool Wad_LumpWord(diag_t &d, const std::vector<std::string> &words, size_t &i,
                         const std::string &base, const srcpos_t &where, wadspec_t &pending,
                         std::vector<wadspec_t> &specs) {
    // Wad_Option moves i only when it returns true, so after both option tests have failed, w and
    // words[i] are still the same word.
    const std::string &w = words[i];
    std::string value;
    bool missing = false;
    if (Wad_Option(words, i, "-n", "--name", value, missing)) {
        if (missing)
            Wad_Report(d, where, "-n needs a name");
        else
            pending.name = value;
        // True even after an error: the word was understood and has been reported, and false would
        // make Wad_ReadList report it a second time.
        return true;
    }
    if (Wad_Option(words, i, "-t", "--type", value, missing)) {
        if (missing) {
            Wad_Report(d, where, "-t needs a type");
        } else if (!WadArchive_TypeFromWord(value, pending.type)) {
            // WadArchive_TypeFromWord leaves pending.type alone when it fails, and has_type stays
            // unset, so the lump keeps its default type while the error stops the run later.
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
    // A lone "-" counts as a file name. Quotes have been removed by now, so a quoted word that
    // begins with "-" is still treated as an option.
    if (w.size() > 1 && w[0] == '-')
        return false;
    // With base "art", "logo.lmp" becomes "art/logo.lmp", while "/tmp/logo.lmp" is kept. An empty
    // base leaves the word as it is.
    pending.file = (w.empty() || w[0] == '/' || base.empty()) ? w : base + "/" + w;
    pending.where = where;
    // A file word completes the lump. Resetting pending afterwards makes -n and -t apply to this
    // one file, so the next file on the line starts from the defaults.
    specs.push_back(pending);
    pending = wadspec_t{};
    return true;
}

// Splits a list line into words: white space separates, double quotes group,
// and "#" at the start of a word ends the line.
static bool Wad_SplitLine(const std::string &line, std::vector<std::string> &words) {
    size_t i = 0;
    while (i < line.size()) {
        // "\r" counts as white space so that a list with CRLF line ends does not get it glued to
        // the last word.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        // Tested only where a word starts, so "a#b" is one word while "a #b" is "a" and a comment.
        if (line[i] == '#')
            break;
        std::string w;
        // A quote groups only at the start of a word; inside one it is an ordinary character.
        // There is no escape, so a quoted word cannot contain a quote.
        if (line[i] == '"') {
            size_t close = line.find('"', i + 1);
            // Words found earlier on the line are left in words, so the caller has to drop the
            // whole line, as Wad_ReadList does.
            if (close == std::string::npos)
                return false;
            w = line.substr(i + 1, close - i - 1);
            // The closing quote ends the word by itself: "a"b, with the first letter quoted, gives
            // the two words a and b. An empty pair of quotes gives an empty word.
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                w += line[i++];
        }
        words.push_back(w);
    }
    return true;
}

// Appends the list's lumps to specs in line order. A bad line is reported and reading goes on, so
// one run shows the faults of the whole list; Wad_Create stops afterwards on the error count.
static void Wad_ReadList(diag_t &d, const std::string &listfile, std::vector<wadspec_t> &specs) {
    std::string text, err;
    if (!Tool_ReadTextFile(listfile, text, err)) {
        Diag_Fail(d, wad_tool.name, "cannot read the list: %s", err.c_str());
        return;
    }
    // "art/list.txt" gives the base "art". A list name without a slash gives an empty base, and
    // its files are then opened by the names written in the list.
    const size_t slash = listfile.rfind('/');
    const std::string base = slash == std::string::npos ? "" : listfile.substr(0, slash);
    int line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // The last line may lack its newline. Then pos becomes one more than the text size, which
        // ends the loop.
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
        // Made anew for each line, so a -n or -t cannot carry over to a file on the next line.
        wadspec_t pending;
        // Wad_LumpWord also advances i when an option takes its value from the following word.
        for (size_t i = 0; i < words.size(); i++) {
            if (!Wad_LumpWord(d, words, i, base, where, pending, specs))
                Diag_Error(d, where, "\"%s\" is not a lump word (-n NAME, -t TYPE or a file)",
                           Tool_Printable(words[i]).c_str());
        }
        // Each file word clears pending, so whatever is left here came after the line's last file.
        if (!pending.name.empty() || pending.has_type)
            Diag_Error(d, where, "-n or -t without a file after it");
    }
}

// Only a is folded, so b must be given in lower case. The cast matters because std::tolower is
// undefined for negative char values.
static bool Wad_EqualNoCase(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return true;
}

// A PNG's pixels as the lump's data: a picture with its header, or raw
// indices for "conchars" and "-t raw".
static bool Wad_FromPng(diag_t &d, const wadspec_t &spec, const wadconvert_t &conv,
                        wadinput_t &lump) {
    const srcpos_t at{spec.file};
    pngimage_t img;
    std::string err;
    // On entry lump.data holds the PNG file's bytes; on success it leaves with the converted
    // pixels. The name and type must be settled before the call, since both steer the conversion.
    if (!Png_Decode(lump.data.data(), lump.data.size(), img, err)) {
        Diag_Error(d, at, "%s", err.c_str());
        return false;
    }
    // A palette, a level texture or a one-character type cannot be made from pixels alone, so such
    // a -t is refused for a PNG.
    if (lump.type != TYP_PIC && lump.type != TYP_RAW) {
        Diag_Error(d, at, "a PNG makes a picture or raw indices, not a lump of type %c", lump.type);
        return false;
    }
    convertopts_t opt;
    opt.palette = conv.palette.rgb;
    opt.dither = conv.dither;
    std::vector<uint8_t> pixels;
    convertreport_t report;
    Convert_ToIndices(img, opt, pixels, report);
    // Colours missing from the palette give a warning and not a failure; the indices already
    // chosen are used.
    if (report.palette_differences > 0)
        Diag_Warning(d, at, "%s",
                     Convert_DifferenceText(img, opt, report,
                                            conv.custom_palette ? "the palette's" : "the game's")
                         .c_str());
    // The name has been through WadArchive_CleanupName, so an exact comparison is enough.
    if (lump.name == "conchars") {
        // The character set's clear colour is 0, which the engine makes
        // transparent; 255 would show.
        for (uint8_t &px : pixels) {
            // This covers every pixel, so index 255 in an indexed PNG is changed to 0 as well.
            if (px == PALETTE_TRANSPARENT)
                px = 0;
        }
    }
    // Raw data has no header: a 128 x 128 PNG gives exactly the 16384 bytes that "conchars" must
    // have.
    if (lump.type == TYP_RAW) {
        lump.data = std::move(pixels);
        return true;
    }
    // Two 32-bit sizes come before the pixels, so a 16 x 8 image gives 8 + 128 = 136 bytes, the
    // exact length WadArchive_CheckPic will ask for.
    bytebuf_t b;
    b.put_i32(img.width);
    b.put_i32(img.height);
    b.put_bytes(pixels.data(), pixels.size());
    lump.data = std::move(b.data);
    return true;
}

// The lump a spec stands for: its file read (and a PNG converted), its name
// and type settled and its contents checked.
static bool Wad_MakeLump(diag_t &d, const wadspec_t &spec, const wadconvert_t &conv,
                         wadinput_t &lump) {
    const srcpos_t at{spec.file};
    std::string err;
    if (!Tool_ReadFile(spec.file, lump.data, err)) {
        Diag_Fail(d, wad_tool.name, "%s", err.c_str());
        return false;
    }
    const size_t slash = spec.file.rfind('/');
    // "art/Logo.PNG" splits into stem "Logo" and extension ".PNG", and "a.b.lmp" into "a.b" and
    // ".lmp". A name whose only dot comes first, such as ".lmp", is all stem with no extension.
    const std::string base = spec.file.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string extension = stem.size() == base.size() ? "" : base.substr(dot);
    const std::string given = spec.name.empty() ? stem : spec.name;
    // Only the file's extension decides this; a -n name ending in ".png" has no effect.
    const bool png = Wad_EqualNoCase(extension, ".png");

    // A longer name is refused rather than cut: a lookup by the full name
    // would not find the cut one.
    if (given.size() > static_cast<size_t>(WAD_MAX_NAME)) {
        Diag_Error(d, at, "lump name \"%s\" is longer than %d characters",
                   Tool_Printable(given).c_str(), WAD_MAX_NAME);
        return false;
    }
    // Cleaning cuts the name to the field's width, so the length had to be checked before this
    // point.
    lump.name = WadArchive_CleanupName(given);
    bool from_extension = false;
    // The first rule that fits wins: an explicit -t, the name "conchars", a PNG, a known
    // extension, then raw. Thus "conchars.lmp" is packed raw although ".lmp" normally means a
    // picture.
    if (spec.has_type) {
        lump.type = spec.type;
    } else if (lump.name == "conchars") {
        lump.type = TYP_RAW;
    } else if (png) {
        lump.type = TYP_PIC;
    } else if (WadArchive_TypeFromExtension(extension, lump.type)) {
        from_extension = true;
    } else {
        lump.type = TYP_RAW;
    }
    // Runs once name and type are known and before the check, so that WadArchive_CheckLump judges
    // the converted data and not the PNG file.
    if (png && !Wad_FromPng(d, spec, conv, lump))
        return false;
    if (!WadArchive_CheckLump(lump, err)) {
        // The hint is added only when the picture type was guessed from the extension; after an
        // explicit -t it would be no help.
        if (from_extension && lump.type == TYP_PIC)
            err += " (give -t raw if this file is not a picture)";
        Diag_Error(d, at, "%s", err.c_str());
        return false;
    }
    return true;
}

// Works in stages: gather the specs, make the lumps, build the archive in memory, write it. Errors
// are counted in d and tested between stages, so the output is not touched unless every lump was
// good.
static int Wad_Create(const std::vector<std::string> &words) {
    std::vector<cliarg_t> args;
    // A status of zero or more is the exit code to return at once; a negative one means carry on.
    if (int status = Cli_Parse(wad_tool, words, WAD_CREATE, args); status >= 0)
        return status;
    diag_t d;
    std::string output, palette;
    bool verbose = false, quiet = false, werror = false, no_warnings = false;
    wadconvert_t conv;
    std::vector<wadspec_t> specs;
    std::vector<std::string> lists;
    wadspec_t pending;
    // A pass of its own, so the warning switches also cover warnings raised while a list is read,
    // even when they stand after that list on the command line.
    for (const cliarg_t &a : args) {
        werror = werror || a.id == CLI_WERROR;
        no_warnings = no_warnings || a.id == CLI_NO_WARNINGS;
    }
    Cli_SetWarnings(d, werror, no_warnings);
    for (const cliarg_t &a : args) {
        switch (a.id) {
        // An operand completes the pending lump just as a file word does in Wad_LumpWord, but its
        // path is used as typed.
        case CLI_OPERAND:
            pending.file = a.value;
            specs.push_back(pending);
            pending = wadspec_t{};
            break;
        case OPT_NAME: pending.name = a.value; break;
        case OPT_TYPE:
            // On the command line a bad type ends the run here as a usage error; in a list file it
            // is reported with its line and reading continues.
            if (!WadArchive_TypeFromWord(a.value, pending.type))
                return Cli_UsageError(wad_tool,
                                      "unknown lump type \"%s\" (pic, raw, palette, miptex or "
                                      "one character)",
                                      Tool_Printable(a.value).c_str());
            pending.has_type = true;
            break;
        case OPT_LIST:
            // A list stands for any number of lumps, so a name or type waiting for one file has
            // nothing to apply to.
            if (!pending.name.empty() || pending.has_type)
                return Cli_UsageError(wad_tool, "-n or -t without a file after it");
            // Read in place, so its lumps keep their order among the others.
            Wad_ReadList(d, a.value, specs);
            break;
        case CLI_OUTPUT: output = a.value; break;
        case OPT_PALETTE: palette = a.value; break;
        case OPT_DITHER: conv.dither = true; break;
        case OPT_VERBOSE: verbose = true; break;
        case CLI_QUIET: quiet = true; break;
        default: break;
        }
    }
    if (!pending.name.empty() || pending.has_type)
        return Cli_UsageError(wad_tool, "-n or -t without a file after it");
    if (output.empty())
        return Cli_UsageError(wad_tool, "create needs an output archive (-o OUT.wad)");
    // Chosen after the loop, so the place of "--palette" among the arguments does not matter and
    // the last one given wins.
    if (palette.empty()) {
        Palette_GameTable(conv.palette);
    } else {
        conv.custom_palette = true;
        Palette_Load(palette, conv.palette, d);
    }
    // List and palette errors end the run here, before any lump file is read.
    if (d.errors > 0)
        return Cli_Failed(wad_tool, d, output);
    // An empty archive is allowed, so this is only a warning.
    if (specs.empty())
        Diag_Warning(d, {output}, "no lumps given; the archive is empty");

    std::vector<wadinput_t> lumps;
    std::map<std::string, std::string> made_from; // lump name -> its file
    for (const wadspec_t &spec : specs) {
        wadinput_t lump;
        // Goes on to the next spec so that one run reports every bad lump. The gap this leaves in
        // lumps does no harm, because the error count ends the run before the archive is built.
        if (!Wad_MakeLump(d, spec, conv, lump))
            continue;
        // emplace keeps the first entry, so on a clash it->second is the file that took the name
        // first. The cleaned names are compared, so "logo.lmp" and "logo.png" clash.
        // WadArchive_Build refuses repeats too but cannot say which files they came from.
        auto [it, added] = made_from.emplace(lump.name, spec.file);
        if (!added) {
            Diag_Error(d, {spec.file}, "lump \"%s\" is already made from %s",
                       Tool_Printable(lump.name).c_str(), it->second.c_str());
            continue;
        }
        lumps.push_back(std::move(lump));
    }
    if (d.errors > 0)
        return Cli_Failed(wad_tool, d, output);

    std::vector<uint8_t> bytes;
    std::string err;
    if (!WadArchive_Build(lumps, bytes, err)) {
        Diag_Error(d, {output}, "%s", err.c_str());
        return Cli_Failed(wad_tool, d, output);
    }
    // If Tool_CreatePath fails the write is skipped, and err holds the message of whichever step
    // failed.
    if (!Tool_CreatePath(output, err) || !Tool_WriteFileAtomic(output, bytes, err)) {
        Diag_Error(d, {output}, "cannot write: %s", err.c_str());
        return Cli_Failed(wad_tool, d, output);
    }
    // Printed only after the write has succeeded. The names need no escaping, since
    // WadArchive_CheckLump admits only printable characters.
    if (verbose) {
        for (const wadinput_t &lump : lumps)
            std::printf("%s\n", lump.name.c_str());
    }
    Cli_Success(wad_tool, quiet, "wrote %s (%zu lump%s, %zu bytes)", output.c_str(), lumps.size(),
                lumps.size() == 1 ? "" : "s", bytes.size());
    return TOOL_EXIT_OK;
}

// Reads and checks an archive; every problem is reported against its file.
static bool Wad_Load(diag_t &d, const std::string &path, std::vector<uint8_t> &bytes,
                     wadarchive_t &wad) {
    // The caller owns bytes and must keep it as long as it wants the contents: a parsed lump holds
    // an offset and a size, not a copy of its data.
    std::string err;
    if (!Tool_ReadFile(path, bytes, err)) {
        Diag_Fail(d, wad_tool.name, "%s", err.c_str());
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

// The words of "list" and "extract": options and operands.
struct wadreadargs_t {
    std::string directory = ".";
    bool verbose = false, quiet = false, werror = false, no_warnings = false;
    // The archive comes first; for "extract" the lump names follow it.
    std::vector<std::string> operands;
};

// Returns -1 when the command should go on, otherwise the exit code to return, the same convention
// as Cli_Parse.
static int Wad_ReadArgs(const std::vector<std::string> &words, wadcommand_t command,
                        wadreadargs_t &out) {
    std::vector<cliarg_t> args;
    if (int status = Cli_Parse(wad_tool, words, command, args); status >= 0)
        return status;
    for (const cliarg_t &a : args) {
        switch (a.id) {
        case CLI_OPERAND: out.operands.push_back(a.value); break;
        // An empty DIR is read as "."; joined as it is, it would give "/logo.lmp", a path at the
        // root.
        case OPT_DIRECTORY: out.directory = a.value.empty() ? "." : a.value; break;
        case OPT_VERBOSE: out.verbose = true; break;
        case CLI_QUIET: out.quiet = true; break;
        case CLI_WERROR: out.werror = true; break;
        case CLI_NO_WARNINGS: out.no_warnings = true; break;
        default: break;
        }
    }
    return -1;
}

static int Wad_List(const std::vector<std::string> &words) {
    wadreadargs_t a;
    if (int status = Wad_ReadArgs(words, WAD_LIST, a); status >= 0)
        return status;
    if (a.operands.size() != 1)
        return Cli_UsageError(wad_tool, "list takes one archive");
    diag_t d;
    std::vector<uint8_t> bytes;
    wadarchive_t wad;
    if (!Wad_Load(d, a.operands[0], bytes, wad))
        return TOOL_EXIT_INPUT;
    for (const wadlump_t &lump : wad.lumps) {
        const char *word = WadArchive_TypeName(lump.type);
        // A type without a word of its own is shown as its character in single quotes, made
        // printable first because an archive can hold any byte there.
        const std::string type =
            word ? word
                 : Tool_Printf("'%s'", Tool_Printable(std::string_view(&lump.type, 1)).c_str());
        // The columns fit the longest terminated name, 15 characters, and the longest type word,
        // "palette" with 7.
        std::string line = Tool_Printf("%-15s  %-7s  %9d", Tool_Printable(lump.name).c_str(),
                                       type.c_str(), lump.size);
        if (lump.type == TYP_PIC)
            line += Tool_Printf("  %dx%d", lump.width, lump.height);
        std::printf("%s\n", line.c_str());
    }
    return TOOL_EXIT_OK;
}

// Chooses and checks the lumps first and writes afterwards, so a missing or unusable name ends the
// run before any file is created.
static int Wad_Extract(const std::vector<std::string> &words) {
    wadreadargs_t a;
    if (int status = Wad_ReadArgs(words, WAD_EXTRACT, a); status >= 0)
        return status;
    if (a.operands.empty())
        return Cli_UsageError(wad_tool, "extract needs an archive");
    const std::string &directory = a.directory;
    const bool verbose = a.verbose;
    const std::vector<std::string> &operands = a.operands;
    const std::string wadpath = operands[0];
    diag_t d;
    Cli_SetWarnings(d, a.werror, a.no_warnings);
    std::vector<uint8_t> bytes;
    wadarchive_t wad;
    if (!Wad_Load(d, wadpath, bytes, wad))
        return Cli_Failed(wad_tool, d, "");

    // Names are matched as the engine matches them: cleaned on both sides,
    // and the first of several equal names is the one it finds.
    std::vector<std::string> wanted;
    // Operand 0 is the archive, so wanted[k] belongs to operands[k + 1]; the message about missing
    // names relies on that shift.
    for (size_t k = 1; k < operands.size(); k++)
        wanted.push_back(WadArchive_CleanupName(operands[k]));
    std::vector<bool> found(wanted.size(), false);
    // These point into wad.lumps, which must not change until the files are written.
    std::vector<const wadlump_t *> chosen;
    std::map<std::string, size_t> first;
    for (size_t i = 0; i < wad.lumps.size(); i++) {
        const wadlump_t &lump = wad.lumps[i];
        bool take = wanted.empty();
        // There is no early exit, so a name asked for twice is marked found both times and not
        // reported as missing.
        for (size_t k = 0; k < wanted.size(); k++) {
            if (wanted[k] == lump.name) {
                take = true;
                found[k] = true;
            }
        }
        if (!take)
            continue;
        // Equal names can lead to the same output path, where a later lump would replace the
        // first. Testing this before the name check also means an unusable name is an error once
        // and a warning for its repeats.
        if (!first.emplace(lump.name, i).second) {
            Diag_Warning(d, {wadpath}, "lump %zu repeats \"%s\"; only the first is extracted", i,
                         Tool_Printable(lump.name).c_str());
            continue;
        }
        // The name becomes part of a file name, where a "/" would lead the path into another
        // folder.
        if (const char *problem = WadArchive_NameProblem(lump.name)) {
            Diag_Error(d, {wadpath}, "lump %zu \"%s\" is not extracted: %s", i,
                       Tool_Printable(lump.name).c_str(), problem);
            continue;
        }
        chosen.push_back(&lump);
    }
    for (size_t k = 0; k < wanted.size(); k++) {
        // The name is shown as the user typed it, not in its cleaned form.
        if (!found[k])
            Diag_Error(d, {wadpath}, "no lump named \"%s\"",
                       Tool_Printable(operands[k + 1]).c_str());
    }
    if (d.errors > 0)
        return Cli_Failed(wad_tool, d, "");

    for (const wadlump_t *lump : chosen) {
        std::string path = directory + "/" + lump->name + WadArchive_TypeExtension(lump->type);
        // For the current folder the "./" is left out, so "--verbose" prints "logo.lmp".
        if (directory == ".")
            path = lump->name + WadArchive_TypeExtension(lump->type);
        std::string err;
        // WadArchive_Parse has checked that filepos and size lie inside bytes. A failed write ends
        // the run at once, and files written before it stay.
        if (!Tool_CreatePath(path, err) ||
            !Tool_WriteFileAtomic(path, bytes.data() + lump->filepos,
                                  static_cast<size_t>(lump->size), err)) {
            Diag_Error(d, {path}, "cannot write: %s", err.c_str());
            return Cli_Failed(wad_tool, d, "");
        }
        if (verbose)
            std::printf("%s\n", path.c_str());
    }
    Cli_Success(wad_tool, a.quiet, "extracted %zu lump%s into %s", chosen.size(),
                chosen.size() == 1 ? "" : "s", directory.c_str());
    return TOOL_EXIT_OK;
}

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        Cli_PrintHelp(wad_tool, stderr);
        return TOOL_EXIT_USAGE;
    }
    // A copy, because the erase below shifts the words while command is still being compared.
    const std::string command = args[0];
    if (command == "create" || command == "list" || command == "extract") {
        args.erase(args.begin());
        if (command == "create")
            return Wad_Create(args);
        if (command == "list")
            return Wad_List(args);
        return Wad_Extract(args);
    }
    // "brask-wad --help", or a word that names no command.
    std::vector<cliarg_t> parsed;
    // Mode 0 stands for no command. If parsing asks for no exit, the word was not a command, and
    // the usage error below names it.
    if (int status = Cli_Parse(wad_tool, args, 0, parsed); status >= 0)
        return status;
    return Cli_UsageError(wad_tool, "unknown command \"%s\" (create, list or extract)",
                          Tool_Printable(command).c_str());
}
