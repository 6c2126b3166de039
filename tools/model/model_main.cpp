// brask-model: builds alias models from OBJ meshes and PNG skins, and sprites
// from PNG pictures, either from a description file or straight from the
// command line; and lists what is in a model or sprite file (--dump). Nothing
// is written unless the whole build succeeds.
#include "model.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolcli.h"
#include "toolfile.h"

// Turns a command line into one finished model or sprite file, or lists existing files.
// Model_ParseArgs collects the options into a modelcli_t, Model_Describe turns that into a
// modeldesc_t, and main hands the description to the alias or sprite builder, which fills a byte
// buffer. The buffer reaches the disk in the last step, after the build returned true with no
// errors counted. The description has to be complete before the command line's settings are laid
// over it, because its kind decides which options are allowed.
enum modeloption_t {
    OPT_SKIN = 1,
    OPT_PALETTE,
    OPT_FLAGS,
    OPT_SYNC,
    OPT_GROUP,
    OPT_UP,
    OPT_SCALE,
    OPT_ORIGIN,
    OPT_EYE,
    OPT_ORIENTATION,
    OPT_BEAM,
    OPT_DUMP,
};

static const clioption_t model_options[] = {
    Cli_OutputOption("the file to write (folders are created; only complete files\n"
                     "appear)"),
    {OPT_SKIN, nullptr, "--skin", "IMAGE.png", "add a skin; repeat for more (alias models)"},
    {OPT_PALETTE, nullptr, "--palette", "FILE",
     "the palette true-colour PNG pictures are matched to: a text\n"
     "table (.txt) or 768 bytes (.lmp); default the game's"},
    {OPT_FLAGS, nullptr, "--flags", "LIST",
     "model flags: rocket grenade gib rotate tracer zomgib\n"
     "tracer2 tracer3, joined by '+' or ',', or a number"},
    {OPT_SYNC, nullptr, "--sync", "sync|random",
     "animate every entity in step (default) or each from a\n"
     "random phase"},
    {OPT_GROUP, nullptr, "--group", "SECONDS",
     "the frames on the command line form one group showing\n"
     "each pose or picture for SECONDS"},
    {OPT_UP, nullptr, "--up", "z|y", "the meshes' up axis; y-up meshes face -z (default z)"},
    {OPT_SCALE, nullptr, "--scale", "FACTOR", "scale the meshes"},
    {OPT_ORIGIN, nullptr, "--origin", "X Y Z", "the mesh point that becomes the model's origin"},
    {OPT_EYE, nullptr, "--eye", "X Y Z", "the eye position stored in the model"},
    {OPT_ORIENTATION, nullptr, "--orientation", "TYPE",
     "sprites: facing (turns to the view, default), oriented\n"
     "(keeps the entity's angles), or a number"},
    {OPT_BEAM, nullptr, "--beam-length", "LENGTH", "sprites: the beam length stored in the file"},
    {OPT_DUMP, nullptr, "--dump", nullptr, "list the header, skins, frames and mesh of each FILE"},
    Cli_WerrorOption(),
    Cli_NoWarningsOption(),
    Cli_QuietOption("print nothing but errors and warnings (no summary line)"),
    Cli_HelpOption(),
};

static const clitool_t model_tool = {
    MODEL_TOOL,
    "usage: brask-model [options] -o OUT.mdl DESCRIPTION\n"
    "       brask-model [options] -o OUT.mdl --skin SKIN.png MESH.obj...\n"
    "       brask-model [options] -o OUT.spr PICTURE.png...\n"
    "       brask-model --dump FILE...\n",
    "Builds an alias model from Wavefront OBJ meshes and PNG skins, or a sprite from\n"
    "PNG pictures. A DESCRIPTION file (any name not ending in .obj or .png) lists\n"
    "skins, frames, groups and settings; see docs/model-compiler.md. Without one, each\n"
    "MESH.obj gives one frame per object in it (or one frame named after the file),\n"
    "and each PICTURE.png one sprite frame centred on the entity. The options below\n"
    "override the description's settings. Pictures are in the game's palette: an\n"
    "indexed PNG keeps its indices, a true-colour one takes the nearest colours.\n",
    model_options,
    sizeof(model_options) / sizeof(model_options[0]),
    nullptr,
};

// What the command line said, before any description is read. Each has_ flag records that an
// option was given, which its value alone cannot show: '--flags 0' has to override a description's
// flags, yet leaves the same 0 as no option at all. Options that take one value keep the last one
// given, while inputs and skins collect every one in order.
struct modelcli_t {
    std::string output;
    std::vector<std::string> inputs;
    std::vector<std::string> skins;
    bool dump = false, quiet = false, werror = false, no_warnings = false;
    bool has_palette = false, has_flags = false, has_sync = false, has_up = false;
    bool has_scale = false, has_origin = false, has_eye = false, has_orientation = false;
    bool has_beam = false, has_group = false;
    std::string palette;
    int flags = 0, synctype = 0, up = 2, orientation = 0;
    float scale = 1, origin[3] = {0, 0, 0}, eye[3] = {0, 0, 0}, beam = 0, group = 0;
};

static int Model_Usage(const char *message) {
    return Cli_UsageError(model_tool, "%s", message);
}

// Compares without regard to case, but lowers the characters of s alone, so suffix has to be
// written in lower case: 'A.OBJ' ends with '.obj', while a suffix of '.OBJ' would match nothing.
static bool Model_EndsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    // Without this test s.size() - n would wrap around for a name shorter than the suffix, and the
    // loop would read outside the string.
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// Returns -1 when the arguments are good, else the exit status.
static int Model_ParseArgs(int argc, char **argv, modelcli_t &cli) {
    std::vector<cliarg_t> args;
    // A status of 0 or more ends the program at once, and 0 counts too, so the test is for >= 0
    // and not for non-zero.
    if (int status = Cli_Parse(model_tool, argc, argv, 0, args); status >= 0)
        return status;
    for (const cliarg_t &a : args) {
        // Reads the three values of --origin or --eye. On a bad number the earlier components are
        // already stored, which does no harm because both callers then leave with a usage error.
        auto vec3 = [&](float out[3]) {
            for (int k = 0; k < 3; k++)
                if (!Cli_Float(a.values[size_t(k)], out[k]))
                    return false;
            return true;
        };
        switch (a.id) {
        case CLI_OPERAND: cli.inputs.push_back(a.value); break;
        case CLI_OUTPUT: cli.output = a.value; break;
        case OPT_SKIN: cli.skins.push_back(a.value); break;
        case OPT_PALETTE:
            cli.palette = a.value;
            cli.has_palette = true;
            break;
        case OPT_FLAGS:
            if (!Desc_ParseFlags(a.value, cli.flags))
                return Model_Usage("--flags takes names (rocket grenade gib rotate tracer zomgib "
                                   "tracer2 tracer3) or a number");
            cli.has_flags = true;
            break;
        case OPT_SYNC:
            if (!Desc_ParseSync(a.value, cli.synctype))
                return Model_Usage("--sync takes 'sync' or 'random'");
            cli.has_sync = true;
            break;
        case OPT_ORIENTATION:
            if (!Desc_ParseOrientation(a.value, cli.orientation))
                return Model_Usage("--orientation takes 'facing', 'oriented' or a number");
            cli.has_orientation = true;
            break;
        case OPT_UP:
            if (a.value != "z" && a.value != "y")
                return Model_Usage("--up takes 'z' or 'y'");
            // The axis is stored as its index with x as 0, so y is 1 and z is 2, the same value
            // the field starts with.
            cli.up = a.value == "y" ? 1 : 2;
            cli.has_up = true;
            break;
        case OPT_SCALE:
            if (!Cli_Float(a.value, cli.scale) || cli.scale <= 0)
                return Model_Usage("--scale takes a number above 0");
            cli.has_scale = true;
            break;
        case OPT_BEAM:
            if (!Cli_Float(a.value, cli.beam))
                return Model_Usage("--beam-length takes a number");
            cli.has_beam = true;
            break;
        case OPT_GROUP:
            if (!Cli_Float(a.value, cli.group) || cli.group <= 0)
                return Model_Usage("--group takes a number of seconds above 0");
            cli.has_group = true;
            break;
        case OPT_ORIGIN:
            if (!vec3(cli.origin))
                return Model_Usage("--origin takes three numbers");
            cli.has_origin = true;
            break;
        case OPT_EYE:
            if (!vec3(cli.eye))
                return Model_Usage("--eye takes three numbers");
            cli.has_eye = true;
            break;
        case CLI_WERROR: cli.werror = true; break;
        case CLI_NO_WARNINGS: cli.no_warnings = true; break;
        case CLI_QUIET: cli.quiet = true; break;
        case OPT_DUMP: cli.dump = true; break;
        default: break;
        }
    }
    return -1;
}

// The description the command line stands for, or the one in a file with the
// command line's settings laid over it.
static int Model_Describe(const modelcli_t &cli, modeldesc_t &desc, diag_t &d) {
    // Both start true and are cleared by the first name that does not fit. 'a.obj b.png' clears
    // both and, being two files, ends in the usage error below. An empty list would leave both
    // true and pass as meshes, which main prevents by refusing it beforehand.
    bool objs = true, pngs = true;
    for (const std::string &in : cli.inputs) {
        objs = objs && Model_EndsWith(in, ".obj");
        pngs = pngs && Model_EndsWith(in, ".png");
    }
    // A description has to be the single input. Two names that are neither meshes nor pictures
    // fall through to the usage error.
    if (cli.inputs.size() == 1 && !objs && !pngs) {
        if (!Desc_ReadFile(cli.inputs[0], desc, d))
            return TOOL_EXIT_INPUT;
    } else if (objs) {
        desc.kind = KIND_ALIAS;
        // Filled in either way but added to the description only with --group. Three meshes then
        // give one entry with three poses, where without the option they give three entries of one
        // pose each.
        framedesc_t group;
        group.group = true;
        group.interval = cli.group;
        for (const std::string &in : cli.inputs) {
            meshref_t ref{in, "", true, {in, 0, 0}};
            if (cli.has_group) {
                group.meshes.push_back(ref);
            } else {
                framedesc_t f;
                f.meshes.push_back(ref);
                f.where = ref.where;
                desc.frames.push_back(f);
            }
        }
        // Added after the loop because push_back stores a copy: meshes put into the local group
        // later would not reach the description.
        if (cli.has_group)
            desc.frames.push_back(group);
    } else if (pngs) {
        desc.kind = KIND_SPRITE;
        // The sprite counterpart of the mesh group: with --group all pictures share one entry,
        // otherwise each picture gets an entry of its own.
        sprentrydesc_t group;
        group.group = true;
        group.interval = cli.group;
        for (const std::string &in : cli.inputs) {
            sprframedesc_t f;
            f.image = in;
            f.where = {in, 0, 0};
            if (cli.has_group) {
                group.frames.push_back(f);
            } else {
                sprentrydesc_t e;
                e.frames.push_back(f);
                e.where = f.where;
                desc.sprframes.push_back(e);
            }
        }
        if (cli.has_group)
            desc.sprframes.push_back(group);
    } else {
        return Model_Usage("give one description file, or meshes (.obj), or pictures (.png)");
    }
    // These checks wait until here because the kind of a described model is known only once its
    // file has been read. They compare the options with the resulting kind, so they hold for
    // descriptions and for bare file lists alike.
    if (desc.kind == KIND_SPRITE && (!cli.skins.empty() || cli.has_flags || cli.has_up ||
                                     cli.has_scale || cli.has_origin || cli.has_eye))
        return Model_Usage("--skin, --flags, --up, --scale, --origin and --eye are for alias "
                           "models, not sprites");
    if (desc.kind == KIND_ALIAS && (cli.has_orientation || cli.has_beam))
        return Model_Usage("--orientation and --beam-length are for sprites");
    // The same condition that chose the description branch above. That branch never looks at
    // cli.group, so without this test the option would be dropped silently.
    if (cli.has_group && cli.inputs.size() == 1 && !objs && !pngs)
        return Model_Usage("--group is for frames on the command line; a description has "
                           "'group'");
    // Skins from the command line replace the description's list and are not appended to it. Each
    // --skin becomes a skin of its own with a single image, and its position names the image file
    // so that messages can point at it.
    if (!cli.skins.empty()) {
        desc.skins.clear();
        for (const std::string &s : cli.skins) {
            skindesc_t sd;
            sd.images.push_back(s);
            sd.image_where.push_back({s, 0, 0});
            sd.where = {s, 0, 0};
            desc.skins.push_back(sd);
        }
    }
    // From here on a setting is copied only if its option was given; otherwise the description's
    // value, or the default of modeldesc_t, stays in place.
    if (cli.has_palette)
        desc.palette = cli.palette;
    if (cli.has_flags)
        desc.flags = cli.flags;
    if (cli.has_sync)
        desc.synctype = cli.synctype;
    if (cli.has_up)
        desc.up_axis = cli.up;
    if (cli.has_scale)
        desc.scale = cli.scale;
    if (cli.has_origin)
        std::copy(cli.origin, cli.origin + 3, desc.origin);
    if (cli.has_eye)
        std::copy(cli.eye, cli.eye + 3, desc.eye);
    if (cli.has_orientation)
        desc.sprtype = cli.orientation;
    if (cli.has_beam)
        desc.beamlength = cli.beam;
    return 0;
}

int main(int argc, char **argv) {
    modelcli_t cli;
    if (int status = Model_ParseArgs(argc, argv, cli); status >= 0)
        return status;
    if (cli.inputs.empty())
        return Model_Usage("nothing to do: give a description, meshes or pictures");

    if (cli.dump) {
        if (!cli.output.empty())
            return Model_Usage("--dump writes nothing; leave out -o");
        // A file that cannot be listed does not stop the ones after it, but the failing status
        // sticks even if the later ones succeed.
        int status = TOOL_EXIT_OK;
        for (const std::string &in : cli.inputs) {
            std::string err;
            // The listing goes to stdout and errors go to stderr, which are buffered separately.
            // Flushing before and after each listing keeps an error behind the output that came
            // before it when both streams end in the same place.
            std::fflush(stdout);
            if (!Dump_File(in, err)) {
                std::fflush(stdout);
                std::fprintf(stderr, "%s: error: %s\n", in.c_str(), err.c_str());
                status = TOOL_EXIT_INPUT;
            }
        }
        return status;
    }
    if (cli.output.empty())
        return Model_Usage("no output file: give -o FILE");

    diag_t d;
    Cli_SetWarnings(d, cli.werror, cli.no_warnings);
    modeldesc_t desc;
    // A usage error has already printed its message, so its status is passed on unchanged. Other
    // failures have been recorded in d and end through Cli_Failed.
    if (int status = Model_Describe(cli, desc, d))
        return status == TOOL_EXIT_USAGE ? status : Cli_Failed(model_tool, d, cli.output);

    std::vector<uint8_t> out;
    std::string summary;
    bool built = desc.kind == KIND_ALIAS ? Alias_Build(desc, out, summary, d)
                                         : Sprite_Build(desc, out, summary, d);
    // The error count is tested as well as the result, so a builder that reports an error but
    // carries on to return true still produces no file.
    if (!built || d.errors > 0)
        return Cli_Failed(model_tool, d, cli.output);
    std::string err;
    // The folders have to exist before the file can be written, and || skips the write when
    // creating them fails. Either way err holds the reason for the message below.
    if (!Tool_CreatePath(cli.output, err) || !Tool_WriteFileAtomic(cli.output, out, err)) {
        Diag_Error(d, {cli.output}, "cannot write: %s", err.c_str());
        return Cli_Failed(model_tool, d, cli.output);
    }
    Cli_Success(model_tool, cli.quiet, "wrote %s (%s)", cli.output.c_str(), summary.c_str());
    return TOOL_EXIT_OK;
}
