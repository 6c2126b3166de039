// Checking and laying out pack archives. Every offset and length read from an
// archive is compared, in 64-bit arithmetic, with the archive's real size
// before it is used, so a damaged or hostile pack is refused rather than read.
#include "pakarchive.h"

#include "toolfile.h"
#include "toolprint.h"

#include <algorithm>

// Reads the directory of a pack held in memory, judges entry names, and lays out new packs.
// PakArchive_Parse copies out names, positions and lengths but no file data, and does not apply
// PakArchive_NameProblem, so a caller that turns entry names into paths must do so itself.
// PakArchive_Build does apply it, then sorts the files and writes the header, the file data and
// last the directory. On failure both give back text for the caller to report.
constexpr size_t PAK_HEADER_SIZE = sizeof(dpackheader_t);
constexpr size_t PAK_ENTRY_SIZE = sizeof(dpackfile_t);
constexpr int64_t PAK_MAX_DIRLEN = int64_t{MAX_FILES_IN_PACK} * PAK_ENTRY_SIZE;
// Every offset in a pack is a signed 32-bit number.
constexpr int64_t PAK_MAX_SIZE = INT32_MAX;

bool PakArchive_Parse(const uint8_t *data, size_t size, pakarchive_t &out,
                      std::vector<std::string> &problems) {
    // Cleared first, so every failure leaves the result empty, whatever it held before.
    out.entries.clear();
    const int64_t filesize = static_cast<int64_t>(size);
    if (size < PAK_HEADER_SIZE) {
        problems.push_back(
            Tool_Printf("file of %lld bytes is too short for a pack header (%zu bytes)",
                        static_cast<long long>(filesize), PAK_HEADER_SIZE));
        return false;
    }

    bytereader_t r(data, size);
    uint8_t id[4];
    r.take(id, 4);
    if (std::memcmp(id, PAK_IDENT, 4) != 0) {
        problems.push_back(
            Tool_Printf("not a pack archive: identification is [%02x:%02x:%02x:%02x], not \"PACK\"",
                        id[0], id[1], id[2], id[3]));
        return false;
    }
    // Widened to 64 bits so the sums below cannot wrap: 2147483647 + 1 would overflow as a 32-bit
    // number.
    const int64_t dirofs = r.i32();
    const int64_t dirlen = r.i32();
    if (dirofs < 0) {
        problems.push_back(
            Tool_Printf("directory offset %lld is negative", static_cast<long long>(dirofs)));
        return false;
    }
    // The sign is tested first because the remainder mixes dirlen with a size_t, which would turn
    // a negative value into a huge positive one.
    if (dirlen < 0 || dirlen % PAK_ENTRY_SIZE != 0) {
        problems.push_back(
            Tool_Printf("directory length %lld is not a whole number of %zu-byte entries",
                        static_cast<long long>(dirlen), PAK_ENTRY_SIZE));
        return false;
    }
    if (dirlen > PAK_MAX_DIRLEN) {
        problems.push_back(
            Tool_Printf("directory holds %lld entries, more than the %d a pack may hold",
                        static_cast<long long>(dirlen / PAK_ENTRY_SIZE), MAX_FILES_IN_PACK));
        return false;
    }
    // Together with the whole-entry check this means the loop can read count entries without a
    // test on each read. Faults up to here return at once, since the directory cannot be located;
    // faults in single entries are collected.
    if (dirofs + dirlen > filesize) {
        problems.push_back(Tool_Printf(
            "directory (offset %lld, %lld bytes) runs past the end of the file (%lld bytes)",
            static_cast<long long>(dirofs), static_cast<long long>(dirlen),
            static_cast<long long>(filesize)));
        return false;
    }

    const int count = static_cast<int>(dirlen / PAK_ENTRY_SIZE);
    bool ok = true;
    r.seek(static_cast<size_t>(dirofs));
    for (int i = 0; i < count; i++) {
        char field[PAK_NAME_FIELD];
        // The whole entry is read before it is judged, so a continue leaves the reader at the
        // start of the next one.
        r.take(field, sizeof(field));
        const int64_t filepos = r.i32();
        const int64_t filelen = r.i32();
        const void *end = std::memchr(field, 0, sizeof(field));
        if (!end) {
            problems.push_back(
                Tool_Printf("entry %d: name \"%s...\" is not terminated within its %d bytes", i,
                            Tool_Printable(std::string_view(field, 20)).c_str(), PAK_NAME_FIELD));
            ok = false;
            continue;
        }
        pakentry_t e;
        e.name.assign(field, static_cast<const char *>(end) - field);
        // An empty file may sit exactly at the end: filepos equal to filesize with filelen 0
        // passes.
        if (filepos < 0 || filelen < 0 || filepos + filelen > filesize) {
            problems.push_back(Tool_Printf(
                "entry %d (\"%s\"): data at offset %lld, %lld bytes, lies outside the file (%lld "
                "bytes)",
                i, Tool_Printable(e.name).c_str(), static_cast<long long>(filepos),
                static_cast<long long>(filelen), static_cast<long long>(filesize)));
            ok = false;
            continue;
        }
        e.filepos = static_cast<int32_t>(filepos);
        e.filelen = static_cast<int32_t>(filelen);
        out.entries.push_back(std::move(e));
    }
    // One bad entry voids the whole list, so a caller does not get part of a pack.
    if (!ok)
        out.entries.clear();
    return ok;
}

// Returns null for a good name, else a string literal the caller need not free. The empty case
// must stay first, because front() needs at least one character.
const char *PakArchive_NameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    if (name.size() > static_cast<size_t>(PAK_MAX_NAME))
        return "the name is longer than 55 characters";
    if (name.front() == '/')
        return "absolute names are not allowed";
    if (name.find('\\') != std::string_view::npos)
        return "backslashes are not allowed (separate directories with \"/\")";
    if (name.find(':') != std::string_view::npos)
        return "colons are not allowed";
    // The engine refuses any lookup name holding "..", so such an entry
    // could never be found; refusing the substring also covers the "../"
    // component that would climb out of an extraction directory.
    if (name.find("..") != std::string_view::npos)
        return "\"..\" is not allowed";
    // The bytes are taken as unsigned; with a signed char, those from 0x80 up would be negative
    // and be refused as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return "control characters are not allowed";
    }
    size_t start = 0;
    // The bound is <= so that a trailing slash is caught: in "maps/" the second round starts at 5,
    // the size, and finds an empty part. A good last part sets start to size + 1, which ends the
    // loop.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos)
            slash = name.size();
        std::string_view part = name.substr(start, slash - start);
        if (part.empty())
            return "the name has an empty directory component";
        if (part == ".")
            return "\".\" directory components are not allowed";
        start = slash + 1;
    }
    return nullptr;
}

// Sorts the caller's files in place. out is assigned only on success, and err only on failure.
bool PakArchive_Build(std::vector<pakinput_t> &files, std::vector<uint8_t> &out, std::string &err) {
    for (const pakinput_t &f : files) {
        if (const char *problem = PakArchive_NameProblem(f.name)) {
            err = Tool_Printf("\"%s\": %s", Tool_Printable(f.name).c_str(), problem);
            return false;
        }
    }
    if (files.size() > static_cast<size_t>(MAX_FILES_IN_PACK)) {
        err = Tool_Printf("%zu files, more than the %d a pack may hold", files.size(),
                          MAX_FILES_IN_PACK);
        return false;
    }
    // std::string compares byte by byte, without regard to locale, so the order is the same on
    // every machine. It also puts equal names side by side for the duplicate check.
    std::sort(files.begin(), files.end(),
              [](const pakinput_t &a, const pakinput_t &b) { return a.name < b.name; });
    for (size_t i = 1; i < files.size(); i++) {
        if (files[i].name == files[i - 1].name) {
            err = Tool_Printf("\"%s\" is given more than once", files[i].name.c_str());
            return false;
        }
    }

    int64_t total = PAK_HEADER_SIZE + static_cast<int64_t>(files.size() * PAK_ENTRY_SIZE);
    for (const pakinput_t &f : files)
        total += static_cast<int64_t>(f.data.size());
    // With the total within this limit, every position and length cast to int32_t below fits.
    if (total > PAK_MAX_SIZE) {
        err = Tool_Printf("the pack would be %lld bytes, more than the %lld its offsets "
                          "can address",
                          static_cast<long long>(total), static_cast<long long>(PAK_MAX_SIZE));
        return false;
    }

    bytebuf_t b;
    b.data.reserve(static_cast<size_t>(total));
    const size_t dirlen = files.size() * PAK_ENTRY_SIZE;
    b.put_bytes(PAK_IDENT, 4);
    // The total less the directory is where the directory starts: files of 10 and 5 bytes put it
    // 15 bytes after the header.
    b.put_i32(static_cast<int32_t>(total - static_cast<int64_t>(dirlen)));
    b.put_i32(static_cast<int32_t>(dirlen));
    std::vector<int32_t> positions;
    positions.reserve(files.size());
    for (const pakinput_t &f : files) {
        // The position is taken before the data is appended, so it marks the first byte; an empty
        // file shares its position with whatever follows.
        positions.push_back(static_cast<int32_t>(b.size()));
        b.put_bytes(f.data.data(), f.data.size());
    }
    for (size_t i = 0; i < files.size(); i++) {
        b.put_name(files[i].name, PAK_NAME_FIELD);
        b.put_i32(positions[i]);
        b.put_i32(static_cast<int32_t>(files[i].data.size()));
    }
    out = std::move(b.data);
    return true;
}
