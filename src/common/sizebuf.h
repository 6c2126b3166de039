// Bounded byte buffers: every message, demo record and the command buffer is
// built in one. Overflow is fatal unless the owner allows it, in which case
// the buffer is emptied and marked.
#pragma once

#include <cstdint>

struct sizebuf_t {
    bool allowoverflow; // false: running out of space is fatal
    bool overflowed;    // set when an overflow emptied the buffer
    uint8_t *data;
    int maxsize;
    int cursize;
};

void SZ_Alloc(sizebuf_t *buf, int startsize); // on the low hunk, at least 256 bytes
void SZ_Clear(sizebuf_t *buf);
void *SZ_GetSpace(sizebuf_t *buf, int length);
void SZ_Write(sizebuf_t *buf, const void *data, int length);
// Appends text so that the buffer holds one zero-terminated string.
void SZ_Print(sizebuf_t *buf, const char *data);
