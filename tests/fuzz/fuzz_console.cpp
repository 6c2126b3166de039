// Console scripts: the input is a script file, run with "exec" as a start-up
// script is run, frame after frame until the buffer is empty; then every key
// is pressed and released, so the bindings it made run; then the same bytes
// are typed as one piece of console text. The variables and commands are
// those the engine's core and the keys register, with a few archived
// variables of the harness's own.
#include "console/cmd.h"
#include "console/cvar.h"
#include "console/keys.h"
#include "fuzz_engine.h"

// Frames a script may take with "wait" before the rest is dropped.
constexpr int FUZZ_FRAMES = 16;

static cvar_t fuzz_name = {"name", "player", true};
static cvar_t fuzz_sensitivity = {"sensitivity", "3", true};
static cvar_t fuzz_server = {"fuzz_server", "0", false, true};

static void Fuzz_RunFrames() {
    for (int i = 0; i < FUZZ_FRAMES && cmd_text.cursize; i++)
        Cbuf_Execute();
}

FUZZ_TARGET {
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("fuzz.cfg"), data, size);
    Fuzz_StartEngine();
    for (cvar_t *v : {&fuzz_name, &fuzz_sensitivity, &fuzz_server})
        Cvar_RegisterVariable(v);
    Key_Init();

    Cbuf_AddText("exec fuzz.cfg\n");
    Fuzz_RunFrames();
    // Escape opens the menus, which are not part of this.
    for (int k = 0; k < K_COUNT; k++) {
        if (k == K_ESCAPE)
            continue;
        Key_Event(k, true);
        Key_Event(k, false);
    }
    Fuzz_RunFrames();

    SZ_Clear(&cmd_text);
    std::string text(reinterpret_cast<const char *>(data), size);
    Cbuf_AddText(text.c_str());
    Fuzz_RunFrames();
}
