// The system layer: program entry, the clock, the file handle table, terminal
// output and the two ways the program ends (Sys_Quit, Sys_Error).
#pragma once

#include <cstdint>

// Handed from the entry point to Host_Init, which keeps a copy.
struct hostparms_t {
    const char *basedir;
    const char *cachedir; // empty: no cache directory
    int argc;
    const char **argv;
    void *membase;
    int memsize;
};

constexpr int DEFAULT_HEAP_MB = 50;
// The block size is a 32-bit count of bytes.
constexpr int MIN_HEAP_MB = 8;
constexpr int MAX_HEAP_MB = 2047;

double Sys_FloatTime();
void Sys_Sleep(int msec);

void Sys_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Sys_Error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Sys_Quit();

// Where a fatal error goes instead of ending the process: the hook gets the
// message and must not return (it unwinds). Only the fuzz harnesses set one,
// to take the engine's refusals of bad input as expected; assertion failures
// still end the process, at once, so they are never taken for a refusal.
using sys_errorhook_t = void (*)(const char *message);
void Sys_SetErrorHook(sys_errorhook_t hook);

// Open files are small integer handles; -1 means no file. Every operation
// given a negative handle does nothing.
int Sys_FileOpenRead(const char *path, int *hndl);
int Sys_FileOpenWrite(const char *path);
void Sys_FileClose(int handle);
void Sys_FileSeek(int handle, int position);
int Sys_FileRead(int handle, void *dest, int count);
int Sys_FileWrite(int handle, const void *data, int count);
int Sys_FileTime(const char *path);
// Writes a whole file under a temporary name and renames it into place, so
// the file is either written whole or left as it was. False on any failure.
bool Sys_WriteFileAtomic(const char *path, const void *data, int length);
void Sys_mkdir(const char *path);
const char *Sys_ConsoleInput();

// Programmer errors: a broken invariant of the engine itself, never bad
// outside input (that gets a real error). On in every build.
#define BRASK_ASSERT(cond) ((cond) ? (void)0 : Sys_AssertFailed(#cond, __FILE__, __LINE__))
[[noreturn]] void Sys_AssertFailed(const char *expr, const char *file, int line);

// Parses "-heapsize" from the argument list: the block size in megabytes.
int Sys_HeapMegabytes();
void Sys_Init();
// One pass of the outer loop: measures the time since the previous pass and
// runs a host frame with it.
void Sys_LoopPass(double &oldtime);
