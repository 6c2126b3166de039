// Checking and laying out WAD2 archives. Every offset, length and picture
// size read from an archive is compared, in 64-bit arithmetic, with the real
// sizes before it is used, so a damaged archive is refused rather than read.
#include "wadarchive.h"

#include "toolfile.h"
#include "toolprint.h"

#include <algorithm>
#include <cstring>
#include <set>

constexpr size_t WAD_HEADER_SIZE = sizeof(wadinfo_t);
// The step between directory entries when reading and the room counted for each when building. The
// fields WadArchive_Build writes must add up to it.
constexpr size_t WAD_LUMPINFO_SIZE = sizeof(lumpinfo_t);
// Every offset in an archive is a signed 32-bit number.
constexpr int64_t WAD_MAX_SIZE = INT32_MAX;
// Lump data starts on this boundary, so a picture's header is aligned.
constexpr size_t WAD_ALIGN = 4;
constexpr char WAD_CONCHARS[] = "conchars";

// Brings a name to the form in which names are compared, whether it comes from a file, an archive
// or the command line. At most WAD_NAME_FIELD bytes are kept and the rest is dropped without
// notice, so a caller that cares about length checks it first.
std::string WadArchive_CleanupName(std::string_view name) {
    char field[WAD_NAME_FIELD] = {};
    std::memcpy(field, name.data(), std::min(name.size(), sizeof(field)));
    // Source and destination are the same array, so the name is cleaned in place.
    WadFile_CleanupName(field, field);
    // strnlen stops at the end of the array, since a name that fills the field may leave no
    // terminator.
    return std::string(field, strnlen(field, sizeof(field)));
}

// Returns the reason a name is refused, or null when it may be used. It serves both directions:
// packing through WadArchive_CheckLump, and extraction, where the name becomes a file name.
const char *WadArchive_NameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    if (name.size() > static_cast<size_t>(WAD_MAX_NAME))
        return "the name is longer than 15 characters";
    for (unsigned char c : name) {
        if (c <= 0x20 || c > 0x7e)
            return "only printable characters other than the space are allowed";
        if (c == '/' || c == '\\' || c == ':')
            return "\"/\", \"\\\" and \":\" are not allowed";
    }
    return nullptr;
}

// Each known type with its listing word and the extension of its files.
struct wadtypeinfo_t {
    char type;
    const char *word;
    const char *extension;
};
// The four lookups below read this one table, so a type added here gets its word and extension in
// both directions. Rules about a type's contents are kept apart, in WadArchive_CheckLump.
constexpr wadtypeinfo_t wad_types[] = {
    {TYP_PIC, "pic", ".lmp"},
    {TYP_RAW, "raw", ".raw"},
    {TYP_PALETTE, "palette", ".pal"},
    {TYP_MIPTEX, "miptex", ".mip"},
};

// Folds only A to Z and does so on both sides, so the result does not depend on the locale.
static bool WadArchive_EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Null means the type has no word; the caller then has to show the character itself.
const char *WadArchive_TypeName(char type) {
    for (const wadtypeinfo_t &t : wad_types) {
        if (t.type == type)
            return t.word;
    }
    return nullptr;
}

// Writes type only on success; Wad_LumpWord relies on this to keep the default after an unknown
// word.
bool WadArchive_TypeFromWord(std::string_view word, char &type) {
    for (const wadtypeinfo_t &t : wad_types) {
        if (WadArchive_EqualNoCase(word, t.word)) {
            type = t.type;
            return true;
        }
    }
    // Any printable character except the space stands for itself, with its case kept: "A" gives
    // the type 'A'.
    if (word.size() == 1 && word[0] > 0x20 && word[0] <= 0x7e) {
        type = word[0];
        return true;
    }
    return false;
}

std::string WadArchive_TypeExtension(char type) {
    for (const wadtypeinfo_t &t : wad_types) {
        if (t.type == type)
            return t.extension;
    }
    // Type 'A', which is 0x41, gives ".t41". The cast keeps a negative char from being printed as
    // eight hex digits.
    return Tool_Printf(".t%02x", static_cast<unsigned char>(type));
}

bool WadArchive_TypeFromExtension(std::string_view extension, char &type) {
    for (const wadtypeinfo_t &t : wad_types) {
        if (WadArchive_EqualNoCase(extension, t.extension)) {
            type = t.type;
            return true;
        }
    }
    // ".tXX", as extraction names a type without a word of its own.
    if (extension.size() == 4 && (extension[1] == 't' || extension[1] == 'T')) {
        unsigned value = 0;
        for (size_t i = 2; i < 4; i++) {
            char c = extension[i];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            // For ".t41" this gives 4, then 4 x 16 + 1 = 65, the type 'A'.
            value = value * 16 + digit;
        }
        // The same range as a one-character type word. ".t0a" is therefore no type here, and
        // Wad_MakeLump falls back to raw.
        if (value <= 0x20 || value > 0x7e)
            return false;
        type = static_cast<char>(value);
        return true;
    }
    return false;
}

// A picture needs a header, a size of at least one pixel each way and all
// its pixels inside the lump. An exact fit is asked of input files, where
// trailing bytes mean the width or height is wrong.
static bool WadArchive_CheckPic(const uint8_t *data, size_t size, bool exact, int32_t &width,
                                int32_t &height, std::string &err) {
    // Must come before the reads below, which take the header's bytes from data. Up to this point
    // width and height have not been set.
    if (size < static_cast<size_t>(PIC_HEADER_SIZE)) {
        err = Tool_Printf("%zu bytes are too few for a picture header (%d bytes)", size,
                          PIC_HEADER_SIZE);
        return false;
    }
    bytereader_t r(data, size);
    width = r.i32();
    height = r.i32();
    if (width < 1 || height < 1) {
        err = Tool_Printf("picture size %d x %d is not at least 1 x 1", width, height);
        return false;
    }
    // Computed in 64 bits, because the sizes come from the file: 65536 x 65536 is 2^32, which
    // would wrap to 0 in 32 bits and pass as a tiny picture.
    const int64_t need = PIC_HEADER_SIZE + int64_t{width} * height;
    const int64_t have = static_cast<int64_t>(size);
    // A 16 x 8 picture needs 136 bytes. With 140 it is refused when exact is set and accepted when
    // it is not.
    if (exact ? need != have : need > have) {
        err = Tool_Printf("a %d x %d picture needs %lld bytes, there are %lld", width, height,
                          static_cast<long long>(need), static_cast<long long>(have));
        return false;
    }
    return true;
}

// Reads the header, then each directory entry. A bad header ends the work at once, while a bad
// entry adds a line to problems and the loop goes on, so a damaged archive is described in one
// run. A false result leaves out.lumps empty.
bool WadArchive_Parse(const uint8_t *data, size_t size, wadarchive_t &out,
                      std::vector<std::string> &problems) {
    out.lumps.clear();
    const int64_t filesize = static_cast<int64_t>(size);
    wadheader_t header;
    const wadcheck_t headercheck = WadFile_ReadHeader(data, size, header);
    // WADCHECK_IDENT also covers a file that is too short. That case must be taken first, since
    // the next message reads data[0] to data[3].
    if (headercheck == WADCHECK_IDENT && size < WAD_HEADER_SIZE) {
        problems.push_back(Tool_Printf(
            "file of %zu bytes is too short for a WAD2 header (%zu bytes)", size, WAD_HEADER_SIZE));
        return false;
    }
    if (headercheck == WADCHECK_IDENT) {
        problems.push_back(
            Tool_Printf("not a WAD2 archive: identification is [%02x:%02x:%02x:%02x], not \"WAD2\"",
                        data[0], data[1], data[2], data[3]));
        return false;
    }
    const int64_t numlumps = header.numlumps;
    const int64_t infotableofs = header.infotableofs;
    // One code covers three faults, so the numbers are looked at again to choose the message; when
    // neither is negative, the directory must run past the end.
    if (headercheck == WADCHECK_DIRECTORY) {
        if (numlumps < 0)
            problems.push_back(
                Tool_Printf("lump count %lld is negative", static_cast<long long>(numlumps)));
        else if (infotableofs < 0)
            problems.push_back(Tool_Printf("directory offset %lld is negative",
                                           static_cast<long long>(infotableofs)));
        else
            problems.push_back(Tool_Printf(
                "directory (offset %lld, %lld lumps of %zu bytes) runs past the end of the file "
                "(%lld bytes)",
                static_cast<long long>(infotableofs), static_cast<long long>(numlumps),
                WAD_LUMPINFO_SIZE, static_cast<long long>(filesize)));
        return false;
    }

    bool ok = true;
    for (int64_t i = 0; i < numlumps; i++) {
        const long long index = static_cast<long long>(i);
        // The name field as stored, before the reader cleans it: the tools
        // ask for a terminator, so the name they show is the one stored.
        const uint8_t *field = data + infotableofs + i * int64_t{WAD_LUMPINFO_SIZE} + 16;
        // An entry without a terminator is skipped here, before WadFile_ReadLump sees it, so the
        // message shows the bytes as stored.
        if (!std::memchr(field, 0, WAD_NAME_FIELD)) {
            problems.push_back(
                Tool_Printf("lump %lld: name \"%s\" is not terminated within its %d bytes", index,
                            Tool_Printable(std::string_view(reinterpret_cast<const char *>(field),
                                                            WAD_NAME_FIELD))
                                .c_str(),
                            WAD_NAME_FIELD));
            ok = false;
            continue;
        }
        lumpinfo_t info;
        int32_t width, height;
        const wadcheck_t check =
            WadFile_ReadLump(data, size, header, static_cast<int>(i), info, width, height);
        wadlump_t lump;
        lump.name = WadArchive_CleanupName(info.name);
        lump.type = info.type;
        const std::string shown = Tool_Printable(lump.name);
        const int64_t filepos = info.filepos, disksize = info.disksize, lumpsize = info.size;
        // The stored size gets its own test because it may differ from size. This comes before the
        // checks that look at the data, and the 64-bit sum of two 32-bit values cannot overflow.
        if (check == WADCHECK_LUMP_OUTSIDE || disksize < 0 || filepos + disksize > filesize) {
            problems.push_back(Tool_Printf(
                "lump %lld (\"%s\"): data at offset %lld, %lld bytes, lies outside the file "
                "(%lld bytes)",
                index, shown.c_str(), static_cast<long long>(filepos),
                static_cast<long long>(std::max(disksize, lumpsize)),
                static_cast<long long>(filesize)));
            ok = false;
            continue;
        }
        if (info.compression != CMP_NONE) {
            problems.push_back(Tool_Printf("lump %lld (\"%s\") is compressed (method %d), which "
                                           "the engine does not read",
                                           index, shown.c_str(),
                                           static_cast<unsigned char>(info.compression)));
            ok = false;
            continue;
        }
        // Without compression both sizes describe the same bytes, so past this point either one
        // gives the lump's length.
        if (disksize != lumpsize) {
            problems.push_back(Tool_Printf("lump %lld (\"%s\"): stored size %lld differs from its "
                                           "size %lld",
                                           index, shown.c_str(), static_cast<long long>(disksize),
                                           static_cast<long long>(lumpsize)));
            ok = false;
            continue;
        }
        lump.filepos = info.filepos;
        lump.size = info.size;
        lump.width = width;
        lump.height = height;
        std::string err;
        if (check == WADCHECK_PIC_SHORT || check == WADCHECK_PIC_SIZE) {
            // Called only for its message, so the result is ignored. The range test above has
            // already placed these bytes inside the file.
            WadArchive_CheckPic(data + filepos, static_cast<size_t>(lumpsize), false, lump.width,
                                lump.height, err);
            problems.push_back(
                Tool_Printf("lump %lld (\"%s\"): %s", index, shown.c_str(), err.c_str()));
            ok = false;
            continue;
        }
        // WadArchive_Build pads each lump to this boundary, so archives made here pass.
        if (check == WADCHECK_PIC_UNALIGNED) {
            problems.push_back(Tool_Printf("lump %lld (\"%s\"): the picture starts at offset %lld, "
                                           "not on the 4-byte boundary the engine needs",
                                           index, shown.c_str(), static_cast<long long>(filepos)));
            ok = false;
            continue;
        }
        if (check == WADCHECK_CONCHARS_SIZE) {
            problems.push_back(Tool_Printf("lump %lld (\"%s\") holds %lld bytes, not the %d of a "
                                           "128 x 128 character set",
                                           index, shown.c_str(), static_cast<long long>(lumpsize),
                                           CONCHARS_SIZE));
            ok = false;
            continue;
        }
        out.lumps.push_back(std::move(lump));
    }
    // One bad entry rejects the archive as a whole, so callers cannot go on with a partial list.
    if (!ok)
        out.lumps.clear();
    return ok;
}

// Expects a name already cleaned. Wad_MakeLump calls it to report a fault against the input file,
// and WadArchive_Build calls it again so that its own output does not depend on the caller having
// done so.
bool WadArchive_CheckLump(const wadinput_t &lump, std::string &err) {
    if (const char *problem = WadArchive_NameProblem(lump.name)) {
        err = Tool_Printf("lump \"%s\": %s", Tool_Printable(lump.name).c_str(), problem);
        return false;
    }
    const size_t size = lump.data.size();
    // Checked by name because the character set has no header that could reveal a wrong shape; its
    // length is the only evidence.
    if (lump.name == WAD_CONCHARS) {
        if (lump.type != TYP_RAW) {
            err = Tool_Printf("lump \"conchars\" must be raw (type %c), not type %c", TYP_RAW,
                              lump.type);
            return false;
        }
        if (size != static_cast<size_t>(CONCHARS_SIZE)) {
            err = Tool_Printf("lump \"conchars\" holds %zu bytes, not the %d of a 128 x 128 "
                              "character set",
                              size, CONCHARS_SIZE);
            return false;
        }
    }
    if (lump.type == TYP_PIC) {
        int32_t width, height;
        std::string why;
        // An exact fit is asked for here, unlike in WadArchive_Parse. The width and height are
        // needed only for the call.
        if (!WadArchive_CheckPic(lump.data.data(), size, true, width, height, why)) {
            err = Tool_Printf("picture \"%s\": %s", lump.name.c_str(), why.c_str());
            return false;
        }
    }
    if (lump.type == TYP_PALETTE && size != static_cast<size_t>(WAD_PALETTE_SIZE)) {
        err = Tool_Printf("palette \"%s\" holds %zu bytes, not %d", lump.name.c_str(), size,
                          WAD_PALETTE_SIZE);
        return false;
    }
    return true;
}

// Goes over the lumps twice: first to check them and add up the size, then to write header, data
// and directory. Nothing in the output depends on anything but the lumps and their order, and out
// is assigned only on success.
bool WadArchive_Build(const std::vector<wadinput_t> &lumps, std::vector<uint8_t> &out,
                      std::string &err) {
    std::set<std::string> names;
    int64_t total = WAD_HEADER_SIZE;
    for (const wadinput_t &lump : lumps) {
        if (!WadArchive_CheckLump(lump, err))
            return false;
        if (!names.insert(lump.name).second) {
            err = Tool_Printf("lump \"%s\" is given more than once", lump.name.c_str());
            return false;
        }
        // Rounds up to a multiple of 4: 13 bytes count as (13 + 3) / 4 x 4 = 16. This must agree
        // with the padding done while writing.
        total += static_cast<int64_t>((lump.data.size() + WAD_ALIGN - 1) / WAD_ALIGN * WAD_ALIGN);
    }
    total += static_cast<int64_t>(lumps.size() * WAD_LUMPINFO_SIZE);
    // Tested before anything is written, so the casts to 32 bits below cannot lose a count,
    // position or size.
    if (total > WAD_MAX_SIZE) {
        err = Tool_Printf("the archive would be %lld bytes, more than the %lld its offsets can "
                          "address",
                          static_cast<long long>(total), static_cast<long long>(WAD_MAX_SIZE));
        return false;
    }

    bytebuf_t b;
    b.data.reserve(static_cast<size_t>(total));
    b.put_bytes(WAD_IDENT, 4);
    b.put_i32(static_cast<int32_t>(lumps.size()));
    const size_t infotableofs_at = b.size();
    // A placeholder: the directory follows the data, so its offset is known only after the lumps
    // are written and is patched in then.
    b.put_i32(0);
    std::vector<int32_t> positions;
    positions.reserve(lumps.size());
    for (const wadinput_t &lump : lumps) {
        // The header takes 12 bytes, so lumps of 13 and 6 bytes start at 12 and 28, and the
        // directory at 36.
        b.pad_to(WAD_ALIGN);
        positions.push_back(static_cast<int32_t>(b.size()));
        b.put_bytes(lump.data.data(), lump.data.size());
    }
    b.pad_to(WAD_ALIGN);
    b.patch_i32(infotableofs_at, static_cast<int32_t>(b.size()));
    for (size_t i = 0; i < lumps.size(); i++) {
        const int32_t size = static_cast<int32_t>(lumps[i].data.size());
        // The order and widths must match lumpinfo_t. The fields before the name take 4 + 4 + 4 +
        // 1 + 1 + 2 = 16 bytes, the offset at which WadArchive_Parse looks for it.
        b.put_i32(positions[i]);
        b.put_i32(size); // disksize: stored uncompressed
        b.put_i32(size);
        b.put_u8(static_cast<uint8_t>(lumps[i].type));
        b.put_u8(CMP_NONE);
        b.put_u16(0);
        // The name check has limited this to 15 characters, which leaves room for the terminator
        // that WadArchive_Parse demands.
        b.put_name(lumps[i].name, WAD_NAME_FIELD);
    }
    out = std::move(b.data);
    return true;
}
