// Fuzz target: saved games. The input is a save file's text. What the reader
// accepts is checked against the sample game's program, restored into its
// first level spawned fresh, and written out again, as "load" and "save" do.
#include "client/client.h"
#include "common/common.h"
#include "fuzztarget.h"
#include "host/host.h"
#include "host/host_save.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "testsupport.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The sample game as the build made it, in a scratch base directory.
tempdir_t *Fuzz_Game() {
    static tempdir_t *base = [] {
        tempdir_t *dir = new tempdir_t;
        std::filesystem::create_directories(*dir / "zu1");
        std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                                   *dir / "zu1/pak0.pak");
        return dir;
    }();
    return base;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 22))
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    savegame_t save;
    char error[256];
    if (!Host_ReadSavegame(text.c_str(), static_cast<int>(size), &save, error, sizeof(error)))
        return 0;

    static bool started = [] {
        Test_StartServer({"-basedir", Fuzz_Game()->path}, 48);
        // Every level spawn frees the hunk back to here, as after start-up.
        host_hunklevel = Hunk_LowMark();
        return true;
    }();
    (void)started;
    try {
        SpawnServer("start");
        if (!sv.active || !Host_CheckSavegame(save, true, error, sizeof(error)))
            return 0;
        Host_RestoreSavegame(save);
        FILE *out = fopen("/dev/null", "w");
        ED_WriteGlobals(out);
        for (int i = 0; i < sv.num_edicts; i++)
            ED_Write(out, EDICT_NUM(i));
        fclose(out);
        char comment[SAVEGAME_COMMENT_LENGTH + 1];
        Host_SavegameComment(comment);
    } catch (const host_abort_t &) {
    }
    return 0;
}
