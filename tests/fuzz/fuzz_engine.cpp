// The engine's side of the fuzz harnesses. Sys_Error unwinds to Fuzz_Run
// through the error hook, and Host_Error's own unwinding is caught there
// too; everything an input left behind is reset before the next one.
#include "fuzz_engine.h"

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/hunk.h"
#include "host/zone.h"
#include "net/net.h"
#include "net/net_vcr.h"
#include "progs/progs.h"
#include "render/model.h"
#include "render/render.h"
#include "server/server.h"
#include "sys/sys.h"

#include <algorithm>
#include <cstdlib>

// What the error hook throws: the engine refused the input.
struct fuzz_refusal_t {};

[[noreturn]] static void Fuzz_Refused(const char *) {
    throw fuzz_refusal_t{};
}

// Handles stay open when an error unwinds past their owner; every slot the
// system layer may hand out is closed before the next input.
constexpr int FUZZ_MAX_HANDLES = 1024;

// Set once an input has started the engine's core.
static bool fuzz_started;

// The engine's memory is one block, inside which the address sanitizer sees
// no borders; an input that wrote past its allocations shows in the hunk's
// headers or the zone's links. A damaged block is a fault, not a refusal, so
// the checks run with the hook off and end the process.
static void Fuzz_CheckMemory() {
    Sys_SetErrorHook(nullptr);
    Hunk_Check();
    Z_CheckHeap();
    Sys_SetErrorHook(Fuzz_Refused);
}

bool Fuzz_Run(fuzzharness_t harness, const uint8_t *data, size_t size) {
    for (int i = 1; i < FUZZ_MAX_HANDLES; i++)
        Sys_FileClose(i);
    vcr_file = -1;
    vcr_recording = false;
    fuzz_started = false;
    Sys_SetErrorHook(Fuzz_Refused);
    bool whole = true;
    try {
        harness(data, size);
    } catch (const fuzz_refusal_t &) {
        whole = false;
    } catch (const host_abort_t &) {
        whole = false;
    }
    if (fuzz_started)
        Fuzz_CheckMemory();
    return whole;
}

std::string Fuzz_GamePath(const std::string &name) {
    return Fuzz_ScratchDir() + "/zu1/" + name;
}

// Room for the largest level the loader takes, as the engine's default.
constexpr int FUZZ_HEAP_MB = DEFAULT_HEAP_MB;

void Fuzz_StartEngine(const std::vector<std::string> &args) {
    static uint8_t *block;
    if (!block) {
        // Hunk memory is cleared as it is allocated, so the block needs no
        // clearing between inputs.
        block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(FUZZ_HEAP_MB) << 20));
        if (!block)
            std::abort();
    }
    // Argument strings must outlive the engine's argument list.
    static std::vector<std::string> keep;
    static std::vector<const char *> argv;
    keep = {"brask", "-basedir", Fuzz_ScratchDir()};
    keep.insert(keep.end(), args.begin(), args.end());
    argv.clear();
    for (const std::string &a : keep)
        argv.push_back(a.c_str());
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());

    // A demo a refusal left playing or recording is closed with the client.
    if (cls.demofile)
        fclose(cls.demofile);
    cls = {};
    cls.state = ca_disconnected;
    sv = {};
    svs = {};
    svs.maxclients = 1;

    Cmd_Reset();
    Cvar_Reset();
    Memory_Init(block, FUZZ_HEAP_MB << 20);
    Cbuf_Init();
    Cmd_Init();
    COM_Init(".");
    R_InitTextures();
    Mod_Init();
    PR_Init();
    PR_ResetStacks();
    fuzz_started = true;
}

void Fuzz_StartNet() {
    svs.maxclientslimit = std::max(svs.maxclients, MIN_CLIENT_RECORDS);
    svs.clients = static_cast<client_t *>(
        Hunk_AllocName(svs.maxclientslimit * static_cast<int>(sizeof(client_t)), "clients"));
    host_time = 1.0;
    NET_Init();
}
