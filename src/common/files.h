// The game file system: one search path of pack archives and directories
// under a base directory. The first element that holds a name wins, so a game
// directory added later overrides the base game without touching it.
#pragma once

#include "common/common.h"

#include <cstdio>

struct cache_user_t;

constexpr int MAX_QPATH = 64; // names of files inside the game tree
// Packs stay open for the whole run; more than this is refused at start.
constexpr int MAX_PACK_FILES = 48;

extern char com_gamedir[MAX_OSPATH];
extern char com_cachedir[MAX_OSPATH];
extern int com_filesize;
extern bool proghack;

void COM_Init(const char *basedir);

// Finds a file along the search path; exactly one of handle and file must be
// given. Returns the length, or -1 when the name is not found (or refused).
int COM_FindFile(const char *filename, int *handle, FILE **file);
int COM_OpenFile(const char *filename, int *handle);
// A stream of its own, limited to the file even inside a pack.
int COM_FOpenFile(const char *filename, FILE **file);
void COM_CloseFile(int h);

// Whole-file loads, each followed by a zero byte so text is terminated.
// nullptr when the file is missing or could not be read whole.
unsigned char *COM_LoadHunkFile(const char *path);
unsigned char *COM_LoadTempFile(const char *path);
void COM_LoadCacheFile(const char *path, cache_user_t *cu);
unsigned char *COM_LoadStackFile(const char *path, void *buffer, int bufsize);
unsigned char *COM_LoadZoneFile(const char *path);

// Writes a file under com_gamedir through a temporary name; false (after
// printing "couldn't write ...") when it could not be written whole.
bool COM_WriteFile(const char *filename, const void *data, int len);
void COM_CopyFile(const char *netpath, const char *cachepath);

// True when a name may be looked up: no "..", no absolute or drive path, no
// backslash, and short enough for the engine's name fields.
bool COM_ValidFileName(const char *name);
