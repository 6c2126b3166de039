// Bounded byte buffers with the engine's overflow rule.
#include "common/sizebuf.h"

#include "console/console.h"
#include "host/hunk.h"
#include "sys/sys.h"

#include <algorithm>
#include <cstring>

// Leaves allowoverflow and overflowed as they were; the owner sets those itself.
void SZ_Alloc(sizebuf_t *buf, int startsize) {
    startsize = std::max(startsize, 256);
    buf->data = static_cast<uint8_t *>(Hunk_AllocName(startsize, "sizebuf"));
    buf->maxsize = startsize;
    buf->cursize = 0;
}

// Resets the length alone: overflowed stays set until the owner clears it.
void SZ_Clear(sizebuf_t *buf) {
    buf->cursize = 0;
}

void *SZ_GetSpace(sizebuf_t *buf, int length) {
    // Compared without forming cursize + length, which could overflow.
    if (length > buf->maxsize - buf->cursize) {
        if (!buf->allowoverflow)
            Sys_Error("SZ_GetSpace: overflow without allowoverflow set");
        // Emptying the buffer cannot make room for more than maxsize bytes, so this is fatal even
        // with allowoverflow set.
        if (length > buf->maxsize)
            Sys_Error("SZ_GetSpace: %i is > full buffer size", length);
        buf->overflowed = true;
        Con_Printf("SZ_GetSpace: overflow");
        SZ_Clear(buf);
    }
    void *data = buf->data + buf->cursize;
    // The space counts as used at once, so the caller must fill all of it.
    buf->cursize += length;
    return data;
}

void SZ_Write(sizebuf_t *buf, const void *data, int length) {
    std::memcpy(SZ_GetSpace(buf, length), data, static_cast<size_t>(length));
}

void SZ_Print(sizebuf_t *buf, const char *data) {
    // The terminator is counted: "ab" then "cd" takes cursize from 3 back to 2, then to 5.
    int len = static_cast<int>(std::strlen(data)) + 1;
    // Continue the string already there by writing over its terminator.
    if (buf->cursize > 0 && buf->data[buf->cursize - 1] == 0)
        buf->cursize--;
    std::memcpy(SZ_GetSpace(buf, len), data, static_cast<size_t>(len));
}
