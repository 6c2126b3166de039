// System services on a POSIX host: the engine clock, buffered files behind
// small integer handles, terminal output and process exit.
#include "sys/sys.h"

#include "client/client.h"
#include "common/common.h"
#include "console/cvar.h"
#include "host/host.h"
#include "net/net_vcr.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

// Slot 0 is never handed out, so a handle is never confused with "false".
// Pack archives keep their handles for the whole run, so the table has room
// for many of them besides the files being read (see MAX_PACK_FILES).
constexpr int MAX_HANDLES = 64;

static struct {
    FILE *handles[MAX_HANDLES];
    bool clock_started;
    int64_t clock_origin;
    sys_errorhook_t errorhook;
} sys;

static cvar_t sys_nostdout = {"sys_nostdout", "0"};

static int64_t Sys_Milliseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Engine seconds are 1024 counts of the millisecond clock, not 1000: every
// timed behaviour of the engine is measured in these units.
double Sys_FloatTime() {
    int64_t now = Sys_Milliseconds();
    if (!sys.clock_started) {
        sys.clock_started = true;
        sys.clock_origin = now;
    }
    return static_cast<double>(now - sys.clock_origin) * 1.0 / 1024.0;
}

void Sys_Sleep(int msec) {
    usleep(static_cast<useconds_t>(msec) * 1000);
}

void Sys_Printf(const char *fmt, ...) {
    char text[16384];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fputs(text, stderr);
}

void Sys_Error(const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (sys.errorhook)
        sys.errorhook(text);
    fprintf(stderr, "Error: %s\n", text);
    // The shutdown guards itself against a second entry, so an error raised
    // while shutting down ends up here again and exits.
    Host_Shutdown();
    exit(1);
}

void Sys_SetErrorHook(sys_errorhook_t hook) {
    sys.errorhook = hook;
}

void Sys_AssertFailed(const char *expr, const char *file, int line) {
    if (sys.errorhook) {
        fprintf(stderr, "Error: assertion failed: %s (%s:%d)\n", expr, file, line);
        abort();
    }
    Sys_Error("assertion failed: %s (%s:%d)", expr, file, line);
}

void Sys_Quit() {
    Host_Shutdown();
    fflush(stderr);
    fflush(stdout);
    exit(0);
}

static int Sys_FindHandle() {
    for (int i = 1; i < MAX_HANDLES; i++)
        if (!sys.handles[i])
            return i;
    Sys_Error("out of handles");
}

static FILE *Sys_Handle(int handle) {
    if (handle < 0 || handle >= MAX_HANDLES)
        return nullptr;
    return sys.handles[handle];
}

int Sys_FileOpenRead(const char *path, int *hndl) {
    int i = Sys_FindHandle();
    FILE *f = fopen(path, "rb");
    if (!f) {
        *hndl = -1;
        return -1;
    }
    struct stat st;
    // Directories open for reading on POSIX but hold no bytes; they are not files.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        *hndl = -1;
        return -1;
    }
    sys.handles[i] = f;
    *hndl = i;
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    return static_cast<int>(length);
}

int Sys_FileOpenWrite(const char *path) {
    int i = Sys_FindHandle();
    FILE *f = fopen(path, "wb");
    if (!f)
        Sys_Error("Error opening %s: %s", path, strerror(errno));
    sys.handles[i] = f;
    return i;
}

void Sys_FileClose(int handle) {
    FILE *f = Sys_Handle(handle);
    if (!f)
        return;
    fclose(f);
    sys.handles[handle] = nullptr;
}

void Sys_FileSeek(int handle, int position) {
    FILE *f = Sys_Handle(handle);
    if (f)
        fseek(f, position, SEEK_SET);
}

int Sys_FileRead(int handle, void *dest, int count) {
    FILE *f = Sys_Handle(handle);
    if (!f || count <= 0)
        return 0;
    char *out = static_cast<char *>(dest);
    int done = 0;
    while (done < count) {
        size_t n = fread(out + done, 1, static_cast<size_t>(count - done), f);
        if (n == 0)
            break;
        done += static_cast<int>(n);
    }
    return done;
}

int Sys_FileWrite(int handle, const void *data, int count) {
    FILE *f = Sys_Handle(handle);
    if (!f || count <= 0)
        return 0;
    const char *in = static_cast<const char *>(data);
    int done = 0;
    while (done < count) {
        size_t n = fwrite(in + done, 1, static_cast<size_t>(count - done), f);
        if (n == 0)
            break;
        done += static_cast<int>(n);
    }
    return done;
}

int Sys_FileTime(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    fclose(f);
    return 1;
}

bool Sys_WriteFileAtomic(const char *path, const void *data, int length) {
    char tmp[4096];
    if (snprintf(tmp, sizeof(tmp), "%s.tmp", path) >= static_cast<int>(sizeof(tmp)))
        return false;
    FILE *f = fopen(tmp, "wb");
    if (!f)
        return false;
    bool ok = length <= 0 ||
              fwrite(data, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp, path) == 0)
        return true;
    remove(tmp);
    return false;
}

void Sys_mkdir(const char *path) {
    mkdir(path, 0777);
}

const char *Sys_ConsoleInput() {
    return nullptr;
}

int Sys_HeapMegabytes() {
    int i = COM_CheckParm("-heapsize");
    if (!i || i + 1 >= com_argc)
        return DEFAULT_HEAP_MB;
    // Read as a number and truncated; checked so the byte count fits 32 bits.
    double mb = COM_atof(com_argv[i + 1]);
    if (!(mb >= MIN_HEAP_MB && mb < MAX_HEAP_MB + 1))
        Sys_Error("-heapsize must be between %d and %d megabytes", MIN_HEAP_MB, MAX_HEAP_MB);
    return static_cast<int>(mb);
}

void Sys_Init() {
    Cvar_RegisterVariable(&sys_nostdout);
}

void Sys_LoopPass(double &oldtime) {
    double newtime = Sys_FloatTime();
    double time = newtime - oldtime;

    if (cls.state == ca_dedicated) {
        // A dedicated server runs fixed ticks of sys_ticrate; replaying a
        // recorded run it runs them without waiting.
        if (time < sys_ticrate.value && !VCR_IsPlayingBack()) {
            Sys_Sleep(1);
            return;
        }
        time = sys_ticrate.value;
    }

    if (time > sys_ticrate.value * 2)
        oldtime = newtime;
    else
        oldtime += time;

    Host_Frame(static_cast<float>(time));
}
