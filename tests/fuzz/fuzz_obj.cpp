// The model compiler's OBJ reader: the input is a Wavefront OBJ mesh, read
// and turned into poses (the whole file and each of its objects), then
// built into an alias model in memory as the command line builds one:
// every object a frame, with a skin of the game's textures.
#include "fuzz.h"
#include "model.h"

FUZZ_TARGET {
    const std::string path = Fuzz_ScratchDir() + "/fuzz.obj";
    Fuzz_WriteFile(path, data, size);
    objfile_t obj;
    diag_t d;
    d.quiet_warnings = true;
    if (!Obj_ReadFile(path, obj, d))
        return;
    meshpose_t pose;
    Obj_Pose(obj, -1, pose, d);
    for (int i = 0; i < static_cast<int>(obj.objects.size()) && i < 64; i++) {
        meshpose_t each;
        Obj_Pose(obj, i, each, d);
    }

    modeldesc_t desc;
    desc.kind = KIND_ALIAS;
    skindesc_t skin;
    skin.images = {Fuzz_DataPath("model/trim1.png")};
    skin.image_where = {{skin.images[0]}};
    desc.skins = {skin};
    framedesc_t frame;
    meshref_t mesh;
    mesh.path = path;
    mesh.each = true;
    frame.meshes = {mesh};
    desc.frames = {frame};
    std::vector<uint8_t> out;
    std::string summary;
    Alias_Build(desc, out, summary, d);
}
