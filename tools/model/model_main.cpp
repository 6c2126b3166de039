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

#include "toolfile.h"

static const char model_usage[] =
    "Usage:\n"
    "  brask-model [options] -o OUT.mdl DESCRIPTION\n"
    "  brask-model [options] -o OUT.mdl --skin SKIN.png MESH.obj...\n"
    "  brask-model [options] -o OUT.spr PICTURE.png...\n"
    "  brask-model --dump FILE...\n"
    "\n"
    "Builds an alias model from Wavefront OBJ meshes and PNG skins, or a sprite from\n"
    "PNG pictures. A DESCRIPTION file (any name not ending in .obj or .png) lists\n"
    "skins, frames, groups and settings; see docs/model-compiler.md. Without one, each\n"
    "MESH.obj gives one frame per object in it (or one frame named after the file),\n"
    "and each PICTURE.png one sprite frame centred on the entity.\n"
    "\n"
    "Options (they override the description's settings):\n"
    "  -o, --output FILE      the file to write (folders are created)\n"
    "  --skin IMAGE.png       add a skin; repeat for more (alias models)\n"
    "  --palette FILE         768-byte palette for true-colour PNG images\n"
    "  --flags LIST           model flags: rocket grenade gib rotate tracer zomgib\n"
    "                         tracer2 tracer3, joined by '+' or ',', or a number\n"
    "  --sync sync|random     animate every entity in step (default) or each from a\n"
    "                         random phase\n"
    "  --group SECONDS        the frames on the command line form one group showing\n"
    "                         each pose or picture for SECONDS\n"
    "  --up z|y               the meshes' up axis; y-up meshes face -z (default z)\n"
    "  --scale FACTOR         scale the meshes\n"
    "  --origin X Y Z         the mesh point that becomes the model's origin\n"
    "  --eye X Y Z            the eye position stored in the model\n"
    "  --orientation TYPE     sprites: facing (turns to the view, default), oriented\n"
    "                         (keeps the entity's angles), or a number\n"
    "  --beam-length LENGTH   sprites: the beam length stored in the file\n"
    "  -W, --werror           treat warnings as errors\n"
    "  -q, --quiet            print nothing but diagnostics\n"
    "  --dump                 list the header, skins, frames and mesh of each FILE\n"
    "  -h, --help             show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the build or a dump fails, 2 for a bad command\n"
    "line.\n";

struct modelcli_t {
    std::string output;
    std::vector<std::string> inputs;
    std::vector<std::string> skins;
    bool dump = false, quiet = false, werror = false;
    bool has_palette = false, has_flags = false, has_sync = false, has_up = false;
    bool has_scale = false, has_origin = false, has_eye = false, has_orientation = false;
    bool has_beam = false, has_group = false;
    std::string palette;
    int flags = 0, synctype = 0, up = 2, orientation = 0;
    float scale = 1, origin[3] = {0, 0, 0}, eye[3] = {0, 0, 0}, beam = 0, group = 0;
};

static int Model_Usage(const std::string &msg) {
    std::fprintf(stderr, "%s: error: %s\nTry 'brask-model --help'.\n", MODEL_TOOL, msg.c_str());
    return 2;
}

static bool Model_Number(const char *s, float &out) {
    char *end = nullptr;
    out = std::strtof(s, &end);
    return *s && !*end && std::isfinite(out);
}

static bool Model_EndsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// Returns 0 when the arguments are good, else the exit status.
static int Model_ParseArgs(int argc, char **argv, modelcli_t &cli, bool &help) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](int n) -> bool { return i + n < argc; };
        auto vec3 = [&](float out[3]) -> bool {
            if (!value(3))
                return false;
            for (int k = 0; k < 3; k++)
                if (!Model_Number(argv[i + 1 + k], out[k]))
                    return false;
            i += 3;
            return true;
        };
        if (a == "-h" || a == "--help") {
            help = true;
            return 0;
        } else if (a == "-o" || a == "--output") {
            if (!value(1))
                return Model_Usage(a + " needs a file name");
            cli.output = argv[++i];
        } else if (a == "--skin") {
            if (!value(1))
                return Model_Usage(a + " needs an image");
            cli.skins.push_back(argv[++i]);
        } else if (a == "--palette") {
            if (!value(1))
                return Model_Usage(a + " needs a file name");
            cli.palette = argv[++i];
            cli.has_palette = true;
        } else if (a == "--flags") {
            if (!value(1) || !Desc_ParseFlags(argv[i + 1], cli.flags))
                return Model_Usage("--flags takes names (rocket grenade gib rotate tracer zomgib "
                                   "tracer2 tracer3) or a number");
            i++;
            cli.has_flags = true;
        } else if (a == "--sync") {
            if (!value(1) || !Desc_ParseSync(argv[i + 1], cli.synctype))
                return Model_Usage("--sync takes 'sync' or 'random'");
            i++;
            cli.has_sync = true;
        } else if (a == "--orientation") {
            if (!value(1) || !Desc_ParseOrientation(argv[i + 1], cli.orientation))
                return Model_Usage("--orientation takes 'facing', 'oriented' or a number");
            i++;
            cli.has_orientation = true;
        } else if (a == "--up") {
            if (!value(1) || (std::strcmp(argv[i + 1], "z") && std::strcmp(argv[i + 1], "y")))
                return Model_Usage("--up takes 'z' or 'y'");
            cli.up = argv[++i][0] == 'y' ? 1 : 2;
            cli.has_up = true;
        } else if (a == "--scale") {
            if (!value(1) || !Model_Number(argv[i + 1], cli.scale) || cli.scale <= 0)
                return Model_Usage("--scale takes a number above 0");
            i++;
            cli.has_scale = true;
        } else if (a == "--beam-length") {
            if (!value(1) || !Model_Number(argv[i + 1], cli.beam))
                return Model_Usage("--beam-length takes a number");
            i++;
            cli.has_beam = true;
        } else if (a == "--group") {
            if (!value(1) || !Model_Number(argv[i + 1], cli.group) || cli.group <= 0)
                return Model_Usage("--group takes a number of seconds above 0");
            i++;
            cli.has_group = true;
        } else if (a == "--origin") {
            if (!vec3(cli.origin))
                return Model_Usage("--origin takes three numbers");
            cli.has_origin = true;
        } else if (a == "--eye") {
            if (!vec3(cli.eye))
                return Model_Usage("--eye takes three numbers");
            cli.has_eye = true;
        } else if (a == "-W" || a == "--werror") {
            cli.werror = true;
        } else if (a == "-q" || a == "--quiet") {
            cli.quiet = true;
        } else if (a == "--dump") {
            cli.dump = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Model_Usage("unknown option '" + a + "'");
        } else {
            cli.inputs.push_back(a);
        }
    }
    return 0;
}

// The description the command line stands for, or the one in a file with the
// command line's settings laid over it.
static int Model_Describe(const modelcli_t &cli, modeldesc_t &desc, diag_t &d) {
    bool objs = true, pngs = true;
    for (const std::string &in : cli.inputs) {
        objs = objs && Model_EndsWith(in, ".obj");
        pngs = pngs && Model_EndsWith(in, ".png");
    }
    if (cli.inputs.size() == 1 && !objs && !pngs) {
        if (!Desc_ReadFile(cli.inputs[0], desc, d))
            return 1;
    } else if (objs) {
        desc.kind = KIND_ALIAS;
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
        if (cli.has_group)
            desc.frames.push_back(group);
    } else if (pngs) {
        desc.kind = KIND_SPRITE;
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
    if (desc.kind == KIND_SPRITE && (!cli.skins.empty() || cli.has_flags || cli.has_up ||
                                     cli.has_scale || cli.has_origin || cli.has_eye))
        return Model_Usage("--skin, --flags, --up, --scale, --origin and --eye are for alias "
                           "models, not sprites");
    if (desc.kind == KIND_ALIAS && (cli.has_orientation || cli.has_beam))
        return Model_Usage("--orientation and --beam-length are for sprites");
    if (cli.has_group && cli.inputs.size() == 1 && !objs && !pngs)
        return Model_Usage("--group is for frames on the command line; a description has "
                           "'group'");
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
    bool help = false;
    if (int status = Model_ParseArgs(argc, argv, cli, help))
        return status;
    if (help) {
        std::fputs(model_usage, stdout);
        return 0;
    }
    if (cli.inputs.empty())
        return Model_Usage("nothing to do: give a description, meshes or pictures");

    if (cli.dump) {
        if (!cli.output.empty())
            return Model_Usage("--dump writes nothing; leave out -o");
        int status = 0;
        for (const std::string &in : cli.inputs) {
            std::string err;
            std::fflush(stdout);
            if (!Dump_File(in, err)) {
                std::fflush(stdout);
                std::fprintf(stderr, "%s: error: %s\n", in.c_str(), err.c_str());
                status = 1;
            }
        }
        return status;
    }
    if (cli.output.empty())
        return Model_Usage("no output file: give -o FILE");

    diag_t d;
    d.warnings_are_errors = cli.werror;
    modeldesc_t desc;
    if (int status = Model_Describe(cli, desc, d))
        return status;

    std::vector<uint8_t> out;
    std::string summary;
    bool built = desc.kind == KIND_ALIAS ? Alias_Build(desc, out, summary, d)
                                         : Sprite_Build(desc, out, summary, d);
    if (!built || d.errors > 0) {
        std::fprintf(stderr, "%s: %s not written\n", MODEL_TOOL, cli.output.c_str());
        return 1;
    }
    std::string err;
    if (!Tool_CreatePath(cli.output, err) || !Tool_WriteFileAtomic(cli.output, out, err)) {
        Diag_Fail(d, MODEL_TOOL, "%s: %s", cli.output.c_str(), err.c_str());
        return 1;
    }
    if (!cli.quiet)
        std::printf("%s: %s\n", cli.output.c_str(), summary.c_str());
    return 0;
}
