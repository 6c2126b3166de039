// brask-model --dump: the input is an alias model or a sprite, printed.
#include "fuzz.h"
#include "model.h"

FUZZ_TARGET {
    const std::string path = Fuzz_ScratchDir() + "/fuzz.mdl";
    Fuzz_WriteFile(path, data, size);
    std::string err;
    Dump_File(path, err);
}
