// The model compiler's description files: the input is a description, read
// in a folder that holds the sample game's player mesh and skin, a palette
// and a few pictures under the names the seeds use, and then built into a
// model or a sprite in memory.
#include "fuzz.h"
#include "model.h"

#include <filesystem>

FUZZ_TARGET {
    const std::string dir = Fuzz_ScratchDir() + "/model";
    static bool copied = false;
    if (!copied) {
        // The referenced files, once: the description is the input.
        std::filesystem::create_directories(dir);
        for (const auto &e : std::filesystem::directory_iterator(Fuzz_DataPath("model")))
            std::filesystem::copy_file(e.path(), dir + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        copied = true;
    }
    const std::string path = dir + "/fuzz.model";
    Fuzz_WriteFile(path, data, size);

    modeldesc_t desc;
    diag_t d;
    d.quiet_warnings = true;
    if (!Desc_ReadFile(path, desc, d))
        return;
    std::vector<uint8_t> out;
    std::string summary;
    if (desc.kind == KIND_ALIAS)
        Alias_Build(desc, out, summary, d);
    else if (desc.kind == KIND_SPRITE)
        Sprite_Build(desc, out, summary, d);
}
