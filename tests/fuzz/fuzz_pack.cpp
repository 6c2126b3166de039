// Packs and the game file system: the input is the base game's first pack.
// The file system opens it at start; then every name in its directory is
// looked up and read whole and as a stream, with a few names that any game
// asks for.
#include "common/files.h"
#include "fuzz_engine.h"
#include "sys/sys.h"

#include <cstring>

static void Fuzz_ReadName(const char *name) {
    COM_LoadTempFile(name);
    FILE *f = nullptr;
    if (COM_FOpenFile(name, &f) >= 0 && f) {
        char buf[256];
        while (std::fread(buf, 1, sizeof(buf), f) == sizeof(buf)) {
        }
        std::fclose(f);
    }
}

FUZZ_TARGET {
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("pak0.pak"), data, size);
    Fuzz_StartEngine();

    // The directory as the file says, read here on its own: every name the
    // engine accepted is one the lookups must survive.
    int32_t head[3] = {};
    if (size >= sizeof(head))
        std::memcpy(head, data, sizeof(head));
    int64_t dirofs = head[1], dirlen = head[2];
    constexpr int entry = 64, namelen = 56;
    for (int64_t at = dirofs;
         dirofs >= 0 && at + entry <= dirofs + dirlen && at + entry <= static_cast<int64_t>(size);
         at += entry) {
        char name[namelen + 1];
        std::memcpy(name, data + at, namelen);
        name[namelen] = 0;
        Fuzz_ReadName(name);
    }
    for (const char *name : {"progs.dat", "gfx.wad", "maps/start.bsp", "brask.rc"})
        Fuzz_ReadName(name);
}
