// Program entry: build the argument list, reserve the engine's memory block,
// initialise the host and run frames until the program quits.
#include "common/common.h"
#include "host/host.h"
#include "sys/sys.h"

#include <csignal>
#include <cstdlib>

int main(int argc, char **argv) {
    signal(SIGFPE, SIG_IGN);

    COM_InitArgv(argc, const_cast<const char **>(argv));

    hostparms_t parms = {};
    parms.argc = com_argc;
    parms.argv = com_argv;

    int megabytes = Sys_HeapMegabytes();
    parms.memsize = megabytes << 20;
    parms.membase = malloc(static_cast<size_t>(parms.memsize));
    if (!parms.membase)
        Sys_Error("Not enough memory - asked for %d - change with -heapsize <value in Mb> \n",
                  megabytes);

    parms.basedir = ".";
    parms.cachedir = "";

    // Game-ending errors unwind to the frame; none may end start-up.
    try {
        Host_Init(parms);
    } catch (const host_abort_t &) {
        Sys_Error("Host_Init: a game-ending error during start-up");
    }
    Sys_Init();

    // The first frame sees at least a tenth of a second.
    double oldtime = Sys_FloatTime() - 0.1;
    for (;;)
        Sys_LoopPass(oldtime);
}
