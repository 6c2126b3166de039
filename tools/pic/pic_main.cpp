// brask-pic: the picture builder. Turns PNG pictures into the engine's
// pictures (".lmp"), raw indices or indexed PNGs in the game's palette, and
// back; writes the palette and the light colour map; builds the console
// character set from its glyph source; and draws pictures from recipes.
#include "picfont.h"
#include "picrecipe.h"
#include "toolcli.h"
#include "toolconvert.h"
#include "toolfile.h"
#include "toolpalette.h"
#include "toolpng.h"
#include "toolprint.h"
#include "wadfile.h"

#include <cctype>
#include <cstring>

// Runs one of five picture commands. main looks the first word up in its table, parses the other
// words into a picargs_t and calls the command's function with that and a new diag_t. The mode
// bits tie the two tables together: options in pic_options carry the bits of the commands they
// belong to, and main hands the parser the bit of the command chosen. A command checks its
// operands, loads the palette, builds its output in memory and only then calls Pic_Write. Problems
// gather in the diag_t, and a failed step ends the command through Cli_Failed.
enum picmode_t : unsigned {
    PIC_PALETTE = 1,
    PIC_COLORMAP = 2,
    PIC_FONT = 4,
    PIC_CONVERT = 8,
    PIC_DRAW = 16,
};

enum picoption_t {
    OPT_DIRECTORY = 1,
    OPT_PALETTE,
    OPT_FONT,
    OPT_DITHER,
    OPT_REMAP,
    OPT_OPAQUE,
    OPT_PNG,
};

// The last field of an entry is the set of commands it belongs to. --palette is left out of
// PIC_PALETTE because that command takes its table as an operand. A new option needs an id above,
// a case in Pic_ParseArgs and a field in picargs_t.
static const clioption_t pic_options[] = {
    Cli_OutputOption("the file to write; its extension says what it holds\n"
                     "(see above); only complete files appear",
                     PIC_PALETTE | PIC_COLORMAP | PIC_FONT | PIC_CONVERT),
    {OPT_DIRECTORY, "-C", "--directory", "DIR", "draw: where the pictures go (default \".\")",
     PIC_DRAW},
    {OPT_PALETTE, nullptr, "--palette", "FILE",
     "the palette: a text table (.txt) or 768 bytes (.lmp, .pal);\n"
     "default the game's",
     PIC_COLORMAP | PIC_FONT | PIC_CONVERT | PIC_DRAW},
    {OPT_FONT, nullptr, "--font", "FILE", "draw: the glyph source recipes write text with",
     PIC_DRAW},
    {OPT_DITHER, nullptr, "--dither", nullptr,
     "convert: spread each pixel's colour error to its neighbours\n"
     "(smoother gradients in photographs and renders)",
     PIC_CONVERT},
    {OPT_REMAP, nullptr, "--remap", nullptr,
     "convert: match an indexed picture's colours instead of\n"
     "keeping its indices (for pictures in another palette)",
     PIC_CONVERT},
    {OPT_OPAQUE, nullptr, "--opaque", nullptr,
     "convert: keep the colour of pixels that are less than half\n"
     "opaque instead of making them transparent (index 255)",
     PIC_CONVERT},
    {OPT_PNG, nullptr, "--png", nullptr, "draw: write indexed PNGs (NAME.png) to look at",
     PIC_DRAW},
    Cli_WerrorOption(),
    Cli_NoWarningsOption(),
    Cli_QuietOption(),
    Cli_HelpOption(),
};

static const clitool_t pic_tool = {
    "brask-pic",
    "usage: brask-pic convert [--dither] [--remap] [--opaque] -o OUT IN\n"
    "       brask-pic draw [-C DIR] [--font FONT] [--png] RECIPE...\n"
    "       brask-pic font -o OUT FONT\n"
    "       brask-pic palette -o OUT [TABLE]\n"
    "       brask-pic colormap -o OUT [--palette FILE]\n",
    "convert   Turns a picture into another form. IN is a PNG (any kind) or a\n"
    "          \".lmp\" picture; OUT is a \".lmp\" picture (width, height,\n"
    "          indices), \".raw\" (the indices alone) or \".png\" (an indexed\n"
    "          PNG in the palette, ready for brask-level and brask-model).\n"
    "          True-colour pixels take the nearest palette colour (never 255);\n"
    "          pixels less than half opaque become 255, the transparent index.\n"
    "          An indexed PNG keeps its indices; a warning says when its own\n"
    "          palette differs from the target (give --remap to match colours).\n"
    "draw      Draws every picture of the recipes into DIR as NAME.lmp (see\n"
    "          docs/pictures.md for the recipe statements).\n"
    "font      Builds the 128 x 128 console character set (\"conchars\") from a\n"
    "          glyph source: raw indices, or an indexed PNG for \".png\".\n"
    "palette   Writes a palette (the game's, or TABLE: a text table or 768\n"
    "          bytes) as 768 bytes, as a text table (\".txt\") or as a swatch\n"
    "          of its colours (\".png\").\n"
    "colormap  Writes the light colour map of the palette: 64 levels of 256\n"
    "          entries (16384 bytes), level 0 full light; \".png\" shows it.\n",
    pic_options,
    sizeof(pic_options) / sizeof(pic_options[0]),
    nullptr,
};

// The defaults are what a command sees when an option is absent. An empty output means that -o was
// not given, which the commands that need it refuse, and an empty palette means the game's.
struct picargs_t {
    std::string output, directory = ".", palette, font;
    bool dither = false, remap = false, opaque = false, png = false;
    bool werror = false, no_warnings = false, quiet = false;
    std::vector<std::string> operands;
};

// Only s is lowered before comparing, so suffix must be given in lower case: "OUT.PNG" matches
// ".png", but nothing would match a suffix of ".PNG".
static bool Pic_EndsWith(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    }
    return true;
}

// Returns -1 when the command should go on, or else the exit status main must return at once. An
// option given twice keeps its last value, while operands add up in the order given.
static int Pic_ParseArgs(const std::vector<std::string> &words, unsigned mode, picargs_t &a) {
    std::vector<cliarg_t> args;
    if (int status = Cli_Parse(pic_tool, words, mode, args); status >= 0)
        return status;
    for (const cliarg_t &arg : args) {
        switch (arg.id) {
        case CLI_OPERAND: a.operands.push_back(arg.value); break;
        case CLI_OUTPUT: a.output = arg.value; break;
        // An empty directory becomes "." because Pic_Draw puts "/" after it, and "" would turn the
        // picture logo into "/logo.lmp" at the root.
        case OPT_DIRECTORY: a.directory = arg.value.empty() ? "." : arg.value; break;
        case OPT_PALETTE: a.palette = arg.value; break;
        case OPT_FONT: a.font = arg.value; break;
        case OPT_DITHER: a.dither = true; break;
        case OPT_REMAP: a.remap = true; break;
        case OPT_OPAQUE: a.opaque = true; break;
        case OPT_PNG: a.png = true; break;
        case CLI_WERROR: a.werror = true; break;
        case CLI_NO_WARNINGS: a.no_warnings = true; break;
        case CLI_QUIET: a.quiet = true; break;
        default: break;
        }
    }
    return -1;
}

// The palette of a run: the one given, or the game's.
static bool Pic_Palette(const picargs_t &a, palette_t &pal, diag_t &d) {
    if (a.palette.empty()) {
        Palette_GameTable(pal);
        return true;
    }
    return Palette_Load(a.palette, pal, d);
}

static bool Pic_Write(diag_t &d, const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string err;
    if (!Tool_CreatePath(path, err) || !Tool_WriteFileAtomic(path, bytes, err)) {
        Diag_Error(d, {path}, "cannot write: %s", err.c_str());
        return false;
    }
    return true;
}

// The inverse of Pic_ReadLmp: width, height, then the indices. pixels must hold exactly width *
// height bytes, since the reader refuses any other size.
static std::vector<uint8_t> Pic_Lmp(int width, int height, const std::vector<uint8_t> &pixels) {
    bytebuf_t b;
    b.put_i32(width);
    b.put_i32(height);
    b.put_bytes(pixels.data(), pixels.size());
    return b.data;
}

// clear255 is true for pictures, where index 255 is the transparent one, and false for the palette
// swatch, the colour map and the character set, where 255 is a colour like the others. On failure
// the error is already reported, so callers only pass the false on.
static bool Pic_Png(diag_t &d, const std::string &path, int width, int height,
                    const std::vector<uint8_t> &pixels, const uint8_t *palette, bool clear255,
                    std::vector<uint8_t> &out) {
    std::string err;
    if (!Png_EncodeIndexed(width, height, pixels.data(), palette, clear255, out, err)) {
        Diag_Error(d, {path}, "%s", err.c_str());
        return false;
    }
    return true;
}

// A ".lmp" picture read back, checked against its size.
static bool Pic_ReadLmp(diag_t &d, const std::string &path, int &width, int &height,
                        std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!Tool_ReadFile(path, bytes, err)) {
        Diag_Error(d, {path}, "cannot read: %s", err.c_str());
        return false;
    }
    bytereader_t r(bytes);
    width = r.i32();
    height = r.i32();
    // The product is taken in 64 bits because a header can claim 65536 x 65536, which is
    // 4294967296 pixels and does not fit 32 bits.
    const int64_t need = PIC_HEADER_SIZE + int64_t{width} * int64_t{height};
    // The sign tests are needed beside the size test: -4 x -4 also multiplies to 16 and would
    // match a file with 16 pixel bytes. The size must match exactly, so trailing bytes are refused
    // too.
    if (!r.ok() || width < 1 || height < 1 || need != static_cast<int64_t>(bytes.size())) {
        Diag_Error(d, {path},
                   "not a picture: %zu bytes do not hold a header and the pixels of a %d x %d "
                   "picture",
                   bytes.size(), width, height);
        return false;
    }
    pixels.assign(bytes.begin() + PIC_HEADER_SIZE, bytes.end());
    return true;
}

// Both kinds of input end as width, height and palette indices, and the output form is made from
// those alone, so either input can become any of the outputs.
static int Pic_Convert(const picargs_t &a, diag_t &d) {
    if (a.operands.size() != 1 || a.output.empty())
        return Cli_UsageError(pic_tool, "convert takes one picture and -o OUT");
    const std::string &in = a.operands[0];
    palette_t pal;
    if (!Pic_Palette(a, pal, d))
        return Cli_Failed(pic_tool, d, a.output);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // A ".lmp" holds indices already, so --dither, --remap and --opaque have no effect on it, and
    // the palette matters only if a PNG is written.
    if (Pic_EndsWith(in, ".lmp")) {
        if (!Pic_ReadLmp(d, in, width, height, pixels))
            return Cli_Failed(pic_tool, d, a.output);
    } else {
        pngimage_t img;
        std::string err;
        if (!Png_Read(in, img, err)) {
            // The message is placed at the file, so it need not name it twice.
            if (err.compare(0, in.size() + 2, in + ": ") == 0)
                err.erase(0, in.size() + 2);
            Diag_Error(d, {in}, "%s", err.c_str());
            return Cli_Failed(pic_tool, d, a.output);
        }
        convertopts_t opt;
        opt.palette = pal.rgb;
        opt.dither = a.dither;
        opt.remap_indexed = a.remap;
        opt.transparency = !a.opaque;
        convertreport_t report;
        Convert_ToIndices(img, opt, pixels, report);
        if (report.palette_differences > 0)
            Diag_Warning(d, {in}, "%s",
                         Convert_DifferenceText(img, opt, report,
                                                a.palette.empty() ? "the game's" : "the palette's")
                             .c_str());
        width = img.width;
        height = img.height;
    }
    std::vector<uint8_t> bytes;
    // An extension other than ".png" and ".raw" gives the ".lmp" form. The raw form drops the
    // width and height, so it cannot be given back to this command as input.
    if (Pic_EndsWith(a.output, ".png")) {
        if (!Pic_Png(d, a.output, width, height, pixels, pal.rgb, true, bytes))
            return Cli_Failed(pic_tool, d, a.output);
    } else if (Pic_EndsWith(a.output, ".raw")) {
        bytes = pixels;
    } else {
        bytes = Pic_Lmp(width, height, pixels);
    }
    // Failures above have returned, but a warning that --werror turns into an error shows only in
    // d.errors. It is tested before Pic_Write so that no output appears then.
    if (d.errors > 0 || !Pic_Write(d, a.output, bytes))
        return Cli_Failed(pic_tool, d, a.output);
    Cli_Success(pic_tool, a.quiet, "wrote %s (%d x %d)", a.output.c_str(), width, height);
    return TOOL_EXIT_OK;
}

static int Pic_Draw(const picargs_t &a, diag_t &d) {
    if (a.operands.empty())
        return Cli_UsageError(pic_tool, "draw needs one or more recipes");
    palette_t pal;
    if (!Pic_Palette(a, pal, d))
        return Cli_Failed(pic_tool, d, "");
    fontsheet_t font;
    recipeenv_t env;
    env.names = pal.names;
    if (!a.font.empty()) {
        if (!Font_Build(a.font, pal.names, font, d))
            return Cli_Failed(pic_tool, d, "");
        env.font = &font;
    }
    // One list serves all recipes, so a recipe can draw pictures and parts of the recipes named
    // before it, and the order of the operands matters. Names have to be unique over the whole
    // run.
    std::vector<picture_t> pictures;
    // The loop goes on after a failed recipe, so one run reports the mistakes of all of them; the
    // test of d.errors below decides.
    for (const std::string &recipe : a.operands)
        Recipe_Draw(recipe, env, pictures, d);
    if (d.errors > 0)
        return Cli_Failed(pic_tool, d, "");
    // Every picture is drawn before the first is written.
    int written = 0;
    for (const picture_t &pic : pictures) {
        // Parts exist only to be drawn into other pictures and get no file.
        if (pic.part)
            continue;
        // Recipe_Name lets neither "/" nor "." into a name, so the file lands directly in the
        // directory.
        const std::string path = a.directory + "/" + pic.name + (a.png ? ".png" : ".lmp");
        std::vector<uint8_t> bytes = Pic_Lmp(pic.width, pic.height, pic.pixels);
        if (a.png && !Pic_Png(d, path, pic.width, pic.height, pic.pixels, pal.rgb, true, bytes))
            return Cli_Failed(pic_tool, d, path);
        if (!Pic_Write(d, path, bytes))
            return Cli_Failed(pic_tool, d, path);
        written++;
    }
    Cli_Success(pic_tool, a.quiet, "drew %d picture%s into %s", written, written == 1 ? "" : "s",
                a.directory.c_str());
    return TOOL_EXIT_OK;
}

static int Pic_Font(const picargs_t &a, diag_t &d) {
    if (a.operands.size() != 1 || a.output.empty())
        return Cli_UsageError(pic_tool, "font takes one glyph source and -o OUT");
    palette_t pal;
    if (!Pic_Palette(a, pal, d))
        return Cli_Failed(pic_tool, d, a.output);
    fontsheet_t font;
    if (!Font_Build(a.operands[0], pal.names, font, d))
        return Cli_Failed(pic_tool, d, a.output);
    // The indices go out without a header under any extension but ".png", where Pic_Png replaces
    // them with the encoded file. The block is 128 x 128, so 16384 bytes.
    std::vector<uint8_t> bytes = font.pixels;
    if (Pic_EndsWith(a.output, ".png") &&
        !Pic_Png(d, a.output, FONT_SIDE, FONT_SIDE, font.pixels, pal.rgb, false, bytes))
        return Cli_Failed(pic_tool, d, a.output);
    if (!Pic_Write(d, a.output, bytes))
        return Cli_Failed(pic_tool, d, a.output);
    Cli_Success(pic_tool, a.quiet, "wrote %s (256 cells)", a.output.c_str());
    return TOOL_EXIT_OK;
}

// A swatch of the palette: 16 x 16 squares of 8 pixels, index 0 at the top
// left, a row of the picture per row of the palette.
static void Pic_Swatch(std::vector<uint8_t> &pixels) {
    pixels.assign(128 * 128, 0);
    // Dividing by 8 turns a pixel into its square: pixel x 20, y 9 lies in column 2 of row 1 and
    // gets index 1 * 16 + 2 = 18. The last square gives 15 * 16 + 15 = 255, which still fits a
    // byte.
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++)
            pixels[static_cast<size_t>(y) * 128 + static_cast<size_t>(x)] =
                static_cast<uint8_t>((y / 8) * 16 + x / 8);
    }
}

static int Pic_PaletteCommand(const picargs_t &a, diag_t &d) {
    if (a.operands.size() > 1 || a.output.empty())
        return Cli_UsageError(pic_tool, "palette takes at most one palette and -o OUT");
    palette_t pal;
    if (a.operands.empty())
        Palette_GameTable(pal);
    else if (!Palette_Load(a.operands[0], pal, d))
        return Cli_Failed(pic_tool, d, a.output);
    std::vector<uint8_t> bytes;
    if (Pic_EndsWith(a.output, ".png")) {
        std::vector<uint8_t> swatch;
        Pic_Swatch(swatch);
        if (!Pic_Png(d, a.output, 128, 128, swatch, pal.rgb, false, bytes))
            return Cli_Failed(pic_tool, d, a.output);
    } else if (Pic_EndsWith(a.output, ".txt")) {
        std::string text = "# INDEX RED GREEN BLUE [NAME]\n";
        for (int i = 0; i < PALETTE_COLOURS; i++) {
            const std::string name =
                static_cast<size_t>(i) < pal.names.size() ? pal.names[static_cast<size_t>(i)] : "";
            text += Tool_Printf("%3d %3d %3d %3d%s%s\n", i, pal.rgb[i * 3], pal.rgb[i * 3 + 1],
                                pal.rgb[i * 3 + 2], name.empty() ? "" : "  ", name.c_str());
        }
        bytes.assign(text.begin(), text.end());
    } else {
        // Any other extension, ".lmp" included, gives the bare red, green and blue bytes with no
        // header.
        bytes.assign(pal.rgb, pal.rgb + PALETTE_BYTES);
    }
    if (!Pic_Write(d, a.output, bytes))
        return Cli_Failed(pic_tool, d, a.output);
    Cli_Success(pic_tool, a.quiet, "wrote %s (256 colours)", a.output.c_str());
    return TOOL_EXIT_OK;
}

static int Pic_ColormapCommand(const picargs_t &a, diag_t &d) {
    if (!a.operands.empty() || a.output.empty())
        return Cli_UsageError(pic_tool, "colormap takes -o OUT and no other file");
    palette_t pal;
    if (!Pic_Palette(a, pal, d))
        return Cli_Failed(pic_tool, d, a.output);
    std::vector<uint8_t> map, bytes;
    Palette_Colormap(pal.rgb, map);
    // map stays separate from bytes because the PNG encoder reads the one while it fills the
    // other. The picture is 256 pixels wide and 64 high, a row for each light level; under any
    // other extension the 16384 entries are written bare.
    bytes = map;
    if (Pic_EndsWith(a.output, ".png") &&
        !Pic_Png(d, a.output, PALETTE_COLOURS, COLORMAP_LEVELS, map, pal.rgb, false, bytes))
        return Cli_Failed(pic_tool, d, a.output);
    if (!Pic_Write(d, a.output, bytes))
        return Cli_Failed(pic_tool, d, a.output);
    Cli_Success(pic_tool, a.quiet, "wrote %s (%d levels)", a.output.c_str(), COLORMAP_LEVELS);
    return TOOL_EXIT_OK;
}

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // A new command needs a line in the table below, a bit in picmode_t and a place in the usage
    // text. run gets arguments that are parsed already and returns the exit status.
    struct command_t {
        const char *name;
        unsigned mode;
        int (*run)(const picargs_t &, diag_t &);
    };
    static const command_t commands[] = {
        {"convert", PIC_CONVERT, Pic_Convert},
        {"draw", PIC_DRAW, Pic_Draw},
        {"font", PIC_FONT, Pic_Font},
        {"palette", PIC_PALETTE, Pic_PaletteCommand},
        {"colormap", PIC_COLORMAP, Pic_ColormapCommand},
    };
    if (words.empty()) {
        Cli_PrintHelp(pic_tool, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::string command = words[0];
    for (const command_t &c : commands) {
        if (command != c.name)
            continue;
        // The command's name is removed, or the parser would hand it back as the first operand.
        words.erase(words.begin());
        picargs_t a;
        if (int status = Pic_ParseArgs(words, c.mode, a); status >= 0)
            return status;
        diag_t d;
        Cli_SetWarnings(d, a.werror, a.no_warnings);
        return c.run(a, d);
    }
    // Help before a command, as "brask-pic --help".
    picargs_t a;
    // Reached only when the first word is no command. A request for help returns its status here,
    // and whatever else gets through the parser is reported as an unknown command.
    if (int status = Pic_ParseArgs(words, 0, a); status >= 0)
        return status;
    return Cli_UsageError(pic_tool,
                          "unknown command \"%s\" (convert, draw, font, palette or "
                          "colormap)",
                          Tool_Printable(command).c_str());
}
