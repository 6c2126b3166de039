// The WAD2 archive of interface pictures, loaded whole at start-up ("gfx.wad").
#pragma once

#include "formats/wadfile.h"

void W_LoadWadFile(const char *filename);
// Lower-cases and zero-pads a name into a 16-byte field.
void W_CleanupName(const char *in, char *out);
lumpinfo_t *W_GetLumpinfo(const char *name);
void *W_GetLumpName(const char *name);
void SwapPic(pic_t *pic);
