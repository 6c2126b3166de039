// Host commands: the console commands that start and stop games and act on
// the players.
#include "client/client.h"
#include "console/cmd.h"
#include "host/host.h"
#include "render/model.h"

static void Host_Quit_f() {
    Host_ShutdownServer(false);
    Sys_Quit();
}

void Host_InitCommands() {
    Cmd_AddCommand("quit", Host_Quit_f);
}
