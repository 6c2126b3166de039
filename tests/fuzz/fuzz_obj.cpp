// The model compiler's OBJ reader: the input is a Wavefront OBJ mesh, read
// and turned into poses, the whole file and each of its objects.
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
}
