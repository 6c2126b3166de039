// The search path of packs and directories, whole-file loads into each of the
// engine's memory pools, streams limited to one file, and file writes.
#include "common/files.h"

#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "formats/pakfile.h"
#include "host/cache.h"
#include "host/host.h"
#include "host/hunk.h"
#include "host/zone.h"
#include "sys/sys.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

// Resolves game file names against a linked list of packs and directories, and moves whole files
// into memory or out to disk. COM_Init builds the list by adding at the front, so COM_FindFile,
// walking from the head, meets the latest addition first. Handle lookups feed COM_LoadFile, which
// picks the memory pool; stream lookups yield a FILE, wrapped in a slice when the file sits in a
// pack. Handle lookups into one pack share its single handle, so a file must be read before the
// next such lookup moves the position.
struct packfile_t {
    char name[MAX_QPATH];
    int filepos, filelen;
};

struct pack_t {
    char filename[MAX_OSPATH];
    int handle; // open for the whole run
    int numfiles;
    packfile_t *files;
};

struct searchpath_t {
    char filename[MAX_OSPATH]; // a directory, when pack is null
    pack_t *pack;
    searchpath_t *next;
};

char com_gamedir[MAX_OSPATH];
char com_cachedir[MAX_OSPATH];
// Length found by the latest COM_FindFile, or -1 after a failed one. The next lookup, including
// those made by the load functions, overwrites it.
int com_filesize;
bool proghack;

static searchpath_t *com_searchpaths;
// Counts packs opened since COM_Init, including those that "-path" later drops from the list,
// because their handles stay open.
static int com_numpacks;

static cvar_t cmdline = {"cmdline", "0", false, true};

// Formats "%s/%s" into a path buffer; false when it does not fit.
static bool COM_JoinPath(char *out, int size, const char *dir, const char *name) {
    // snprintf returns the length the whole text needs, so n equal to size already means the
    // terminator did not fit.
    int n = snprintf(out, static_cast<size_t>(size), "%s/%s", dir, name);
    return n >= 0 && n < size;
}

bool COM_ValidFileName(const char *name) {
    // A name of 63 characters passes; 64 would leave no room for the terminator in a MAX_QPATH
    // field.
    if (!name[0] || std::strlen(name) >= MAX_QPATH)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    // The test for ".." is on the text, not on path elements, so a name such as "a..b" is refused
    // too.
    if (std::strstr(name, "..") || std::strchr(name, ':') || std::strchr(name, '\\'))
        return false;
    return true;
}

//
// Streams limited to a range of a file, so a reader of a file inside a pack
// meets its end where the file ends instead of running into the next one.
//

struct com_slice_t {
    // The slice's own stream on the pack file, so reading it does not move the handle the pack
    // keeps open.
    FILE *f;
    // start is an offset in the pack file; pos counts from start and stays within 0 to length.
    off64_t start, length, pos;
    bool used;
};

// Streams open at once inside packs (demos, mesh caches, the point file).
constexpr int MAX_SLICES = 16;
static com_slice_t com_slices[MAX_SLICES];

// Cuts each request to what is left of the slice: with length 100 and pos 90, a request for 4096
// bytes reads 10. The next call returns 0, which the stream takes as end of file.
static ssize_t COM_SliceRead(void *cookie, char *buf, size_t size) {
    com_slice_t *s = static_cast<com_slice_t *>(cookie);
    off64_t left = s->length - s->pos;
    if (left <= 0)
        return 0;
    size_t n = std::min<size_t>(size, static_cast<size_t>(left));
    // Seeks before each read because COM_SliceSeek only records a position and leaves f where it
    // was.
    if (fseeko(s->f, s->start + s->pos, SEEK_SET) != 0)
        return -1;
    size_t got = fread(buf, 1, n, s->f);
    s->pos += static_cast<off64_t>(got);
    return static_cast<ssize_t>(got);
}

// Follows the fopencookie contract: offset comes in relative to whence and goes out as the new
// position in the slice. With length 100, SEEK_END and -10 give 90, while SEEK_SET and 150 are
// held to 100.
static int COM_SliceSeek(void *cookie, off64_t *offset, int whence) {
    com_slice_t *s = static_cast<com_slice_t *>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->length;
    off64_t pos = base + *offset;
    if (pos < 0)
        return -1;
    s->pos = std::min(pos, s->length);
    *offset = s->pos;
    return 0;
}

static int COM_SliceClose(void *cookie) {
    com_slice_t *s = static_cast<com_slice_t *>(cookie);
    // Closing the stream also clears the slot, which makes it available to COM_OpenSlice again.
    int r = fclose(s->f);
    *s = {};
    return r;
}

static FILE *COM_OpenSlice(const char *path, int start, int length) {
    com_slice_t *s = nullptr;
    // With all MAX_SLICES slots taken, s stays null and the open fails before any file is touched.
    for (com_slice_t &slot : com_slices)
        if (!slot.used) {
            s = &slot;
            break;
        }
    if (!s)
        return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    *s = {f, start, length, 0, true};
    cookie_io_functions_t io = {COM_SliceRead, nullptr, COM_SliceSeek, COM_SliceClose};
    FILE *stream = fopencookie(s, "rb", io);
    if (!stream) {
        // No stream exists here to call COM_SliceClose, so the file and the slot have to be
        // released by hand.
        fclose(f);
        *s = {};
    }
    return stream;
}

//
// Finding files
//

void COM_CopyFile(const char *netpath, const char *cachepath) {
    int in;
    int remaining = Sys_FileOpenRead(netpath, &in);
    if (in == -1)
        return;
    COM_CreatePath(cachepath);
    int out = Sys_FileOpenWrite(cachepath);

    char buf[4096];
    while (remaining) {
        // The last piece is trimmed to what is left: a 5000-byte file goes over as 4096 and then
        // 904 bytes.
        int count = std::min(remaining, static_cast<int>(sizeof(buf)));
        int got = Sys_FileRead(in, buf, count);
        if (got <= 0)
            break;
        Sys_FileWrite(out, buf, got);
        remaining -= got;
    }
    Sys_FileClose(in);
    Sys_FileClose(out);
}

int COM_FindFile(const char *filename, int *handle, FILE **file) {
    if (file && handle)
        Sys_Error("COM_FindFile: both handle and file set");
    if (!file && !handle)
        Sys_Error("COM_FindFile: neither handle or file set");

    // Shared failure result: whichever output the caller passed is set to its empty value, and
    // com_filesize agrees with the returned -1.
    auto notfound = [&]() {
        if (handle)
            *handle = -1;
        else
            *file = nullptr;
        com_filesize = -1;
        return -1;
    };

    // Names come from levels, programs, demos and the network: nothing may
    // reach outside the game tree or the cache directory.
    if (!COM_ValidFileName(filename)) {
        Con_Printf("FindFile: refusing the file name \"%s\"\n", filename);
        return notfound();
    }

    searchpath_t *search = com_searchpaths;
    // With proghack set, the front element is passed over for progs.dat alone, so the copy comes
    // from further down the path.
    if (proghack && !std::strcmp(filename, "progs.dat") && search)
        search = search->next;

    for (; search; search = search->next) {
        if (search->pack) {
            pack_t *pak = search->pack;
            for (int i = 0; i < pak->numfiles; i++) {
                // The whole name must match, letter case included; the first matching entry in the
                // pack's directory wins.
                if (std::strcmp(pak->files[i].name, filename))
                    continue;
                Sys_Printf("PackFile: %s : %s\n", pak->filename, filename);
                if (handle) {
                    *handle = pak->handle;
                    // Leaves the pack's shared handle at the file's first byte. Nothing stops a
                    // reader of the handle at the file's end, so the caller must keep to the
                    // returned length.
                    Sys_FileSeek(pak->handle, pak->files[i].filepos);
                } else {
                    *file =
                        COM_OpenSlice(pak->filename, pak->files[i].filepos, pak->files[i].filelen);
                }
                com_filesize = pak->files[i].filelen;
                return com_filesize;
            }
            continue;
        }

        char netpath[MAX_OSPATH];
        // A directory whose joined path would not fit is passed over, and the search goes on with
        // the next element.
        if (!COM_JoinPath(netpath, sizeof(netpath), search->filename, filename))
            continue;
        if (Sys_FileTime(netpath) == -1)
            continue;

        const char *path = netpath;
        char cachepath[MAX_OSPATH];
        // With a cache directory set, a file found in a directory is copied there once and then
        // opened from the copy. An existing copy is used as it stands, without comparing it with
        // the source. Files in packs never get here.
        if (com_cachedir[0]) {
            // A drive letter and its colon are dropped from the copied path.
            const char *p = netpath;
            if (p[0] && p[1] == ':')
                p += 2;
            // For example, "C:/game/a.txt" with the cache directory "/cache" becomes
            // "/cache/game/a.txt".
            int n = snprintf(cachepath, sizeof(cachepath), "%s%s", com_cachedir, p);
            if (n < 0 || n >= static_cast<int>(sizeof(cachepath)))
                continue;
            if (Sys_FileTime(cachepath) == -1)
                COM_CopyFile(netpath, cachepath);
            path = cachepath;
        }

        Sys_Printf("FindFile: %s\n", path);
        int h;
        com_filesize = Sys_FileOpenRead(path, &h);
        // A file that exists but cannot be opened ends the search as not found; later elements are
        // not tried.
        if (h == -1)
            return notfound();
        if (handle) {
            *handle = h;
        } else {
            // The handle was only needed to learn the length; the caller gets a separate stream on
            // the same path.
            Sys_FileClose(h);
            *file = fopen(path, "rb");
        }
        return com_filesize;
    }

    Sys_Printf("FindFile: can't find %s\n", filename);
    return notfound();
}

int COM_OpenFile(const char *filename, int *handle) {
    return COM_FindFile(filename, handle, nullptr);
}

int COM_FOpenFile(const char *filename, FILE **file) {
    return COM_FindFile(filename, nullptr, file);
}

// Callers may pass any handle from COM_OpenFile without knowing where the file was. One that
// belongs to a pack on the search path is left open, since later lookups in that pack need it.
void COM_CloseFile(int h) {
    for (searchpath_t *s = com_searchpaths; s; s = s->next)
        if (s->pack && s->pack->handle == h)
            return;
    Sys_FileClose(h);
}

//
// Loading whole files
//

enum loadkind_t {
    LOAD_ZONE,
    LOAD_HUNK,
    LOAD_TEMP,
    LOAD_CACHE,
    // The caller's own buffer, or a temporary allocation when the file and its zero byte do not
    // fit in it.
    LOAD_STACK
};

// Common path of the five loaders: open, take len + 1 bytes from the pool named by usehunk, read,
// close. cu matters only for LOAD_CACHE, and stackbuf and stacksize only for LOAD_STACK. A missing
// file or a short read returns nullptr, but a failed allocation is fatal.
static unsigned char *COM_LoadFile(const char *path, int usehunk, cache_user_t *cu, void *stackbuf,
                                   int stacksize) {
    int h;
    int len = COM_OpenFile(path, &h);
    if (h == -1)
        return nullptr;

    char base[32];
    COM_FileBase(path, base, sizeof(base));

    // Every allocation below asks for len + 1, which would overflow for a length of INT_MAX.
    if (len == INT_MAX)
        Sys_Error("COM_LoadFile: not enough space for %s", path);
    // Taken before the allocation, so that a failed LOAD_HUNK load can roll the hunk back to this
    // point.
    int lowmark = Hunk_LowMark();
    unsigned char *buf = nullptr;
    switch (usehunk) {
    case LOAD_ZONE: buf = static_cast<unsigned char *>(Z_Malloc(len + 1)); break;
    case LOAD_HUNK: buf = static_cast<unsigned char *>(Hunk_AllocName(len + 1, base)); break;
    case LOAD_TEMP: buf = static_cast<unsigned char *>(Hunk_TempAlloc(len + 1)); break;
    case LOAD_CACHE: buf = static_cast<unsigned char *>(Cache_Alloc(cu, len + 1, base)); break;
    case LOAD_STACK:
        // The zero byte counts: a 1024-byte buffer takes files of up to 1023 bytes.
        if (len + 1 > stacksize)
            buf = static_cast<unsigned char *>(Hunk_TempAlloc(len + 1));
        else
            buf = static_cast<unsigned char *>(stackbuf);
        break;
    default: Sys_Error("COM_LoadFile: bad usehunk");
    }
    if (!buf)
        Sys_Error("COM_LoadFile: not enough space for %s", path);

    buf[len] = 0;
    int got = Sys_FileRead(h, buf, len);
    // Closed before the length check, so the failure path below has only memory to give back.
    COM_CloseFile(h);

    // A file that is shorter than its size said (a truncated pack, a file
    // that shrank) is not handed out as if it were whole.
    if (got != len) {
        Con_Printf("COM_LoadFile: %s: read %i of %i bytes\n", path, got, len);
        // Each pool is undone in its own way; a caller's buffer that was used directly needs
        // nothing.
        switch (usehunk) {
        case LOAD_ZONE: Z_Free(buf); break;
        case LOAD_HUNK: Hunk_FreeToLowMark(lowmark); break;
        case LOAD_CACHE: Cache_Free(cu); break;
        case LOAD_TEMP: Hunk_HighMark(); break; // ends the temporary allocation
        case LOAD_STACK:
            if (buf != stackbuf)
                Hunk_HighMark();
            break;
        }
        return nullptr;
    }
    return buf;
}

unsigned char *COM_LoadHunkFile(const char *path) {
    return COM_LoadFile(path, LOAD_HUNK, nullptr, nullptr, 0);
}

unsigned char *COM_LoadTempFile(const char *path) {
    return COM_LoadFile(path, LOAD_TEMP, nullptr, nullptr, 0);
}

unsigned char *COM_LoadZoneFile(const char *path) {
    return COM_LoadFile(path, LOAD_ZONE, nullptr, nullptr, 0);
}

// The pointer from COM_LoadFile is dropped, so callers reach the data through cu, which was passed
// to the allocation.
void COM_LoadCacheFile(const char *path, cache_user_t *cu) {
    COM_LoadFile(path, LOAD_CACHE, cu, nullptr, 0);
}

// The result need not be buffer: a file that is too large comes back in temporary memory, so
// callers must use the returned pointer.
unsigned char *COM_LoadStackFile(const char *path, void *buffer, int bufsize) {
    return COM_LoadFile(path, LOAD_STACK, nullptr, buffer, bufsize);
}

bool COM_WriteFile(const char *filename, const void *data, int len) {
    char name[MAX_OSPATH];
    if (!COM_ValidFileName(filename) || !COM_JoinPath(name, sizeof(name), com_gamedir, filename)) {
        Con_Printf("couldn't write %s\n", filename);
        return false;
    }
    Sys_Printf("COM_WriteFile: %s\n", name);
    if (!Sys_WriteFileAtomic(name, data, len)) {
        Con_Printf("couldn't write %s\n", name);
        return false;
    }
    return true;
}

//
// Building the search path
//

static pack_t *COM_LoadPackFile(const char *packfile) {
    // Scratch space shared by all calls; the entries are copied to the hunk below, so the next
    // pack may overwrite it.
    static dpackfile_t info[MAX_FILES_IN_PACK];

    int packhandle;
    int packsize = Sys_FileOpenRead(packfile, &packhandle);
    // A pack that cannot be opened is the one failure reported to the caller, and
    // COM_AddGameDirectory uses it to stop counting. Every problem found after this point is
    // fatal.
    if (packhandle == -1)
        return nullptr;
    if (com_numpacks >= MAX_PACK_FILES)
        Sys_Error("%s: too many pack files (at most %i can be open)", packfile, MAX_PACK_FILES);

    dpackheader_t header;
    if (Sys_FileRead(packhandle, &header, sizeof(header)) != sizeof(header) ||
        std::memcmp(header.id, PAK_IDENT, 4))
        Sys_Error("%s is not a packfile", packfile);
    // The header's numbers are stored little-endian and are converted before any check uses them.
    int dirofs = LittleLong(header.dirofs);
    int dirlen = LittleLong(header.dirlen);

    int numpackfiles = dirlen / static_cast<int>(sizeof(dpackfile_t));
    // Bounds the read into info, which holds MAX_FILES_IN_PACK entries. A negative dirlen passes
    // this test and is caught by the next one.
    if (numpackfiles > MAX_FILES_IN_PACK)
        Sys_Error("%s has %i files", packfile, numpackfiles);
    // The directory must be a whole number of entries and lie inside the file. The sum is made in
    // 64 bits because two large ints could overflow and seem to fit.
    if (dirlen < 0 || dirlen % static_cast<int>(sizeof(dpackfile_t)) || dirofs < 0 ||
        static_cast<int64_t>(dirofs) + dirlen > packsize)
        Sys_Error("%s has a bad directory (offset %i, length %i, file size %i)", packfile, dirofs,
                  dirlen, packsize);

    Sys_FileSeek(packhandle, dirofs);
    if (Sys_FileRead(packhandle, info, dirlen) != dirlen)
        Sys_Error("%s: couldn't read the directory", packfile);

    packfile_t *newfiles = static_cast<packfile_t *>(
        Hunk_AllocName(numpackfiles * static_cast<int>(sizeof(packfile_t)), "packfile"));
    for (int i = 0; i < numpackfiles; i++) {
        packfile_t &f = newfiles[i];
        // The name field need not be terminated in the file.
        int n = 0;
        while (n < PAK_MAX_NAME && info[i].name[n]) {
            f.name[n] = info[i].name[n];
            n++;
        }
        f.name[n] = 0;
        f.filepos = LittleLong(info[i].filepos);
        f.filelen = LittleLong(info[i].filelen);
        // Checked once here, so COM_FindFile and the slices can use offsets and lengths without
        // testing them again.
        if (f.filepos < 0 || f.filelen < 0 ||
            static_cast<int64_t>(f.filepos) + f.filelen > packsize)
            Sys_Error("%s: entry %s lies outside the file (offset %i, length %i, file size %i)",
                      packfile, f.name, f.filepos, f.filelen, packsize);
    }

    pack_t *pack = static_cast<pack_t *>(Hunk_Alloc(sizeof(pack_t)));
    COM_strlcpy(pack->filename, packfile, sizeof(pack->filename));
    pack->handle = packhandle;
    pack->numfiles = numpackfiles;
    pack->files = newfiles;
    com_numpacks++;

    Con_Printf("Added packfile %s (%i files)\n", packfile, numpackfiles);
    return pack;
}

// Callers pass either a directory or a pack and null for the other; a non-null pack is what marks
// the element as a pack. The new element becomes the head and is therefore searched first.
static void COM_AddSearchPath(const char *dir, pack_t *pack) {
    searchpath_t *search = static_cast<searchpath_t *>(Hunk_Alloc(sizeof(searchpath_t)));
    if (dir)
        COM_strlcpy(search->filename, dir, sizeof(search->filename));
    search->pack = pack;
    search->next = com_searchpaths;
    com_searchpaths = search;
}

static void COM_AddGameDirectory(const char *dir) {
    // Each call replaces com_gamedir, so COM_WriteFile writes into the last game directory added.
    COM_strlcpy(com_gamedir, dir, sizeof(com_gamedir));
    COM_AddSearchPath(dir, nullptr);

    // Numbering stops at the first gap: with pak0, pak1 and pak3 present, pak3 is not loaded. The
    // list then starts pak1, pak0, dir, so higher numbers override lower ones and packs override
    // loose files in the same directory.
    for (int i = 0;; i++) {
        char pakfile[MAX_OSPATH];
        if (!COM_JoinPath(pakfile, sizeof(pakfile), dir, va("pak%i.pak", i)))
            break;
        pack_t *pak = COM_LoadPackFile(pakfile);
        if (!pak)
            break;
        COM_AddSearchPath(nullptr, pak);
    }
}

// Prints the elements from the head, which is the order in which they are searched.
static void COM_Path_f() {
    Con_Printf("Current search path:\n");
    for (searchpath_t *s = com_searchpaths; s; s = s->next) {
        if (s->pack)
            Con_Printf("%s (%i files)\n", s->pack->filename, s->pack->numfiles);
        else
            Con_Printf("%s\n", s->filename);
    }
}

// The game directory "<basedir>/<name>"; paths that do not fit are fatal at
// start rather than silently cut.
static void COM_AddGameDirectoryUnder(const char *basedir, const char *name) {
    char dir[MAX_OSPATH];
    if (!COM_JoinPath(dir, sizeof(dir), basedir, name))
        Sys_Error("Game directory path too long: %s/%s", basedir, name);
    COM_AddGameDirectory(dir);
}

static void COM_InitFilesystem(const char *defaultbase) {
    char basedir[MAX_OSPATH];
    int i = COM_CheckParm("-basedir");
    // i is the option's index, with 0 taken as absent. The option counts only when another
    // argument follows it; otherwise the default base is used.
    const char *base = (i && i < com_argc - 1) ? com_argv[i + 1] : defaultbase;
    if (std::strlen(base) >= sizeof(basedir))
        Sys_Error("Base directory path too long: %s", base);
    COM_strlcpy(basedir, base, sizeof(basedir));
    size_t j = std::strlen(basedir);
    // Drops one trailing separator, so "/games/" and "/games" give the same joined paths.
    if (j > 0 && (basedir[j - 1] == '\\' || basedir[j - 1] == '/'))
        basedir[j - 1] = 0;

    i = COM_CheckParm("-cachedir");
    if (i && i < com_argc - 1) {
        // A value starting with '-' turns caching off, even when host_parms names a cache
        // directory.
        if (com_argv[i + 1][0] == '-')
            com_cachedir[0] = 0;
        else
            COM_strlcpy(com_cachedir, com_argv[i + 1], sizeof(com_cachedir));
    } else if (host_parms.cachedir) {
        COM_strlcpy(com_cachedir, host_parms.cachedir, sizeof(com_cachedir));
    } else {
        com_cachedir[0] = 0;
    }

    // Added first and so searched last. The directories below go in front of it in the order
    // tessan, mirelo, "-game", each overriding those before it.
    COM_AddGameDirectoryUnder(basedir, "zu1");
    // Without the base game nothing loads; say where it was looked for
    // before the first missing file ends the program.
    struct stat st;
    // com_gamedir still names the base game here; after the next additions this test could look at
    // another directory. It only prints and does not stop the start.
    if (!COM_CheckParm("-path") && (stat(com_gamedir, &st) != 0 || !S_ISDIR(st.st_mode)))
        Con_Printf("No game directory %s: run brask from the folder that holds zu1, or name "
                   "that folder with -basedir\n",
                   com_gamedir);
    if (COM_CheckParm("-tessan"))
        COM_AddGameDirectoryUnder(basedir, "tessan");
    if (COM_CheckParm("-mirelo"))
        COM_AddGameDirectoryUnder(basedir, "mirelo");

    i = COM_CheckParm("-game");
    if (i && i < com_argc - 1)
        COM_AddGameDirectoryUnder(basedir, com_argv[i + 1]);

    // An explicit path replaces everything found so far; the game directory
    // for writing stays as it was.
    i = COM_CheckParm("-path");
    if (i) {
        // Only the list is dropped. Packs loaded so far keep their handles and still count towards
        // MAX_PACK_FILES.
        com_searchpaths = nullptr;
        // Takes arguments up to the next one starting with '+' or '-'. Each goes to the front, so
        // the last one listed is searched first.
        while (++i < com_argc) {
            const char *arg = com_argv[i];
            if (!arg || !arg[0] || arg[0] == '+' || arg[0] == '-')
                break;
            // Unlike the numbered packs of a game directory, a pack named here must open, or the
            // program ends.
            if (!std::strcmp(COM_FileExtension(arg), "pak")) {
                pack_t *pak = COM_LoadPackFile(arg);
                if (!pak)
                    Sys_Error("Couldn't load packfile: %s", arg);
                COM_AddSearchPath(nullptr, pak);
            } else {
                COM_AddSearchPath(arg, nullptr);
            }
        }
    }

    if (COM_CheckParm("-proghack"))
        proghack = true;
}

void COM_Init(const char *basedir) {
    com_searchpaths = nullptr;
    com_numpacks = 0;
    proghack = false;

    Cvar_RegisterVariable(&cmdline);
    Cmd_AddCommand("path", COM_Path_f);

    COM_InitFilesystem(basedir);

    // Comes after the registration above, because the variable has to exist before it can be set
    // by name.
    Cvar_Set("cmdline", com_cmdline);
}
