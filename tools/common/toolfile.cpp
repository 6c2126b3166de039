// Whole-file reads and all-or-nothing writes for the authoring tools.
#include "toolfile.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// Reads whole files into memory and replaces files through a temporary one, returning false with a
// message in err when a step fails. Text reads go through the binary read, so line endings arrive
// unchanged. Writing does not create directories; Tool_CreatePath does that and has to run first
// when they may not exist.
bool Tool_ReadFile(const std::string &path, std::vector<uint8_t> &out, std::string &err) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    // A zero from fread means either end of file or an error; only ferror tells them apart, and it
    // must be asked before the close.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        err = path + ": read error";
        return false;
    }
    return true;
}

bool Tool_ReadTextFile(const std::string &path, std::string &out, std::string &err) {
    std::vector<uint8_t> bytes;
    if (!Tool_ReadFile(path, bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool Tool_CreatePath(const std::string &path, std::string &err) {
    // Starting at 1 skips a leading '/', which would give an empty name. "a/b/c.txt" creates "a",
    // then "a/b".
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/')
            continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            err = dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool Tool_WriteFileAtomic(const std::string &path, const void *data, size_t size,
                          std::string &err) {
    // Kept in the target's directory so the rename stays on one file system; the process id keeps
    // parallel runs apart.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        err = tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (ok)
        ok = std::fflush(f) == 0;
    // Saved at once, because fclose may overwrite errno. The close runs even after a failed write,
    // but its own error counts only when it is the first.
    int saved = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        std::remove(tmp.c_str());
        err = path + ": write failed: " + std::strerror(saved);
        return false;
    }
    // On POSIX the rename replaces an existing file in one step, so readers see either the old
    // contents or the new.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        saved = errno;
        std::remove(tmp.c_str());
        err = path + ": " + std::strerror(saved);
        return false;
    }
    return true;
}
