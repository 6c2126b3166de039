// File input and output for the authoring tools: whole-file reads, output
// files that appear only when complete (written under a temporary name and
// renamed), and little-endian byte buffers for building and reading the
// engine's binary formats.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Reads the whole file; on failure returns false and describes why in err.
bool Tool_ReadFile(const std::string &path, std::vector<uint8_t> &out, std::string &err);
bool Tool_ReadTextFile(const std::string &path, std::string &out, std::string &err);

// Writes data to path through "path.tmp.<pid>" and a rename, so a failed or
// interrupted run never leaves a partial file under the final name. Every
// write and the close are checked; on failure the temporary file is removed.
bool Tool_WriteFileAtomic(const std::string &path, const void *data, size_t size, std::string &err);
inline bool Tool_WriteFileAtomic(const std::string &path, const std::vector<uint8_t> &data,
                                 std::string &err) {
    return Tool_WriteFileAtomic(path, data.data(), data.size(), err);
}

// Creates every directory of path before its last '/'.
bool Tool_CreatePath(const std::string &path, std::string &err);

// Growing little-endian output buffer.
struct bytebuf_t {
    std::vector<uint8_t> data;

    size_t size() const { return data.size(); }
    void put_u8(uint8_t v) { data.push_back(v); }
    void put_i16(int16_t v) { put_u16(static_cast<uint16_t>(v)); }
    void put_u16(uint16_t v) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
    }
    void put_i32(int32_t v) { put_u32(static_cast<uint32_t>(v)); }
    void put_u32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void put_f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        put_u32(u);
    }
    void put_bytes(const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        data.insert(data.end(), b, b + n);
    }
    // A fixed-size, zero-padded name field (no terminator when the text fills it).
    void put_name(std::string_view s, size_t field) {
        for (size_t i = 0; i < field; i++)
            data.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void pad_to(size_t alignment) {
        while (data.size() % alignment)
            data.push_back(0);
    }
    void patch_i32(size_t at, int32_t v) {
        for (int i = 0; i < 4; i++)
            data[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    }
};

// Bounds-checked little-endian reader over a byte range. A read past the end
// sets failed and yields zero; callers check ok() after a group of reads.
struct bytereader_t {
    const uint8_t *base = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool failed = false;

    bytereader_t(const uint8_t *b, size_t n) : base(b), size(n) {}
    explicit bytereader_t(const std::vector<uint8_t> &v) : base(v.data()), size(v.size()) {}

    bool ok() const { return !failed; }
    size_t remaining() const { return pos <= size ? size - pos : 0; }
    bool seek(size_t p) {
        if (p > size) {
            failed = true;
            return false;
        }
        pos = p;
        return true;
    }
    bool take(void *out, size_t n) {
        if (n > remaining()) {
            failed = true;
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, base + pos, n);
        pos += n;
        return true;
    }
    uint8_t u8() {
        uint8_t v = 0;
        take(&v, 1);
        return v;
    }
    uint16_t u16() {
        uint8_t b[2];
        take(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32() {
        uint8_t b[4];
        take(b, 4);
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() {
        uint32_t u = u32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // A fixed-size name field, cut at its first zero byte.
    std::string name(size_t field) {
        std::string s(field, '\0');
        take(s.data(), field);
        s.resize(std::strlen(s.c_str()));
        return s;
    }
};
