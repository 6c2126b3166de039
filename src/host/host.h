// The host: initialises every subsystem in order, runs one frame of the whole
// program per call, and owns the two early ends of a game (Host_Error and
// Host_EndGame), the shutdown and the configuration file.
#pragma once

#include "console/cvar.h"
#include "sys/sys.h"

// Thrown by Host_Error and Host_EndGame and caught only at the top of
// Host_Frame: the rest of the frame is abandoned.
struct host_abort_t {};

// Smallest memory block the engine runs in.
constexpr int MINIMUM_MEMORY = 0x550000;
constexpr int MINIMUM_MEMORY_EXPANSION = 0x650000;

extern hostparms_t host_parms;
extern bool host_initialized;
extern double host_frametime;
extern double host_time;
extern double realtime;
extern int host_framecount;
extern int host_hunklevel;
extern unsigned char *host_basepal;
extern unsigned char *host_colormap;

extern cvar_t host_framerate;
extern cvar_t host_speeds;
extern cvar_t sys_ticrate;
extern cvar_t serverprofile;
extern cvar_t fraglimit;
extern cvar_t timelimit;
extern cvar_t teamplay;
extern cvar_t samelevel;
extern cvar_t noexit;
extern cvar_t skill;
extern cvar_t developer;
extern cvar_t deathmatch;
extern cvar_t coop;
extern cvar_t pausable;
extern cvar_t temp1;

void Host_Init(const hostparms_t &parms);
void Host_Frame(float time);
[[noreturn]] void Host_Error(const char *error, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Host_EndGame(const char *message, ...) __attribute__((format(printf, 1, 2)));
void Host_ShutdownServer(bool crash);
void Host_Shutdown();
void Host_ClearMemory();
void Host_WriteConfiguration();
void Host_InitCommands();
// Set while the local player is in no-clip mode; the client's mouse and
// view read it, and a new level's server information clears it.
extern bool noclip_anglehack;
// The host's commands, variables and client slots (start-up step 9).
void Host_InitLocal();

// Text to clients (reliable messages).
void SV_BroadcastPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void SV_ClientPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Host_ClientCommands(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
