// Program entry: build the argument list, reserve the engine's memory block,
// initialise the host and run frames until the program quits.
#include "common/common.h"
#include "host/host.h"
#include "sys/sys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a command line into a running engine. main answers a help switch before it allocates
// anything, then has COM_InitArgv take in the arguments; the resulting com_argc and com_argv feed
// both Sys_HeapMegabytes and the hostparms_t handed to Host_Init. Once the host is up, main loops
// on Sys_LoopPass for good, so the program can end only from inside a frame.
static const char usage[] =
    "usage: brask [switches] [+command ...]\n"
    "\n"
    "Plays the game in the base game directory zu1 (its pak0.pak, pak1.pak, ...\n"
    "and loose files); commands after '+' run once start-up is done.\n"
    "\n"
    "  -basedir DIR        the folder that holds zu1 (default: the current folder)\n"
    "  -game NAME          also load the game directory DIR/NAME, over zu1\n"
    "  -path A B ...       search exactly these folders and .pak files\n"
    "  -heapsize MB        size of the engine's memory, 8 to 2047 (default 50)\n"
    "  -zone KB            size of the small-string heap (default 48)\n"
    "  -minmemory          run in the smallest memory the engine accepts\n"
    "  -dedicated [N]      a server with N player slots and no window\n"
    "  -listen [N]         a game with N player slots\n"
    "  -width W -height H  size of the window (default 640 x 480)\n"
    "  -winsize W H        the same in one switch\n"
    "  -window             a window rather than the full screen\n"
    "  -nomouse            leave the mouse to the desktop\n"
    "  -nomtex             do not use the GL's multitexture extension\n"
    "  -nosound            no sound\n"
    "  -nocdaudio          no CD music\n"
    "  -condebug           copy the console to bconsole.log in the game directory\n"
    "  -record, -playback  record a whole run to brask.vcr, or replay it\n"
    "  -port N             the network port shown by \"port\"\n"
    "  -h, --help          print this and exit\n"
    "\n"
    "For example: brask +map start\n";

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            fputs(usage, stdout);
            return 0;
        }

    signal(SIGFPE, SIG_IGN);

    COM_InitArgv(argc, const_cast<const char **>(argv));

    hostparms_t parms = {};
    parms.argc = com_argc;
    parms.argv = com_argv;

    // Must come after COM_InitArgv, because the switch is looked up in com_argv. A size out of
    // range ends in Sys_Error here, before the allocation.
    int megabytes = Sys_HeapMegabytes();
    // The shift turns megabytes into bytes. The largest size accepted, 2047, gives 2146435072,
    // which still fits an int; 2048 would not.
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
        // Sys_Error does not return, so neither Sys_Init nor the frame loop runs on a half-started
        // host.
        Sys_Error("Host_Init: a game-ending error during start-up");
    }
    Sys_Init();

    // The first frame sees at least a tenth of a second.
    double oldtime = Sys_FloatTime() - 0.1;
    // oldtime is passed by reference and advanced by each pass that runs a frame. A dedicated pass
    // that only sleeps leaves it alone, so the waiting time adds up to a full tick.
    for (;;)
        Sys_LoopPass(oldtime);
}
