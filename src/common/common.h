// Shared helpers used everywhere: the tokenizer, the engine's argument list,
// string and number conversions with the engine's own rules, byte order,
// path-name helpers and va().
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Signed characters matter: bytes 0x80-0xFF compare below the space and so
// count as white space in the tokenizer.
constexpr int MAX_COM_TOKEN = 1024;
constexpr int MAX_NUM_ARGVS = 50;
constexpr int NUM_SAFE_ARGVS = 7;
constexpr int CMDLINE_LENGTH = 256;
constexpr int MAX_OSPATH = 128;

extern char com_token[MAX_COM_TOKEN];
extern int com_argc;
extern const char **com_argv;
extern char com_cmdline[CMDLINE_LENGTH];
extern bool standard_game, tessan, mirelo;

const char *COM_Parse(const char *data);
void COM_InitArgv(int argc, const char **argv);
int COM_CheckParm(const char *parm);

int COM_strcmp(const char *a, const char *b);
int COM_strncmp(const char *a, const char *b, int count);
int COM_strcasecmp(const char *a, const char *b);
int COM_strncasecmp(const char *a, const char *b, int count);
void COM_strcpy(char *dest, const char *src);
void COM_strncpy(char *dest, const char *src, int count);
void COM_strcat(char *dest, const char *src);
int COM_strlen(const char *str);
const char *COM_strrchr(const char *s, char c);
int COM_atoi(const char *str);
float COM_atof(const char *str);

// Copies src into a buffer of size bytes, always terminated; the bounded copy
// for fixed-size name fields.
void COM_strlcpy(char *dest, const char *src, int size);
// Appends as much of src as fits, always terminated.
void COM_strlcat(char *dest, const char *src, int size);

// Formats into a static buffer that the next call overwrites.
char *va(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The extension is what follows the last "." of the last path component.
void COM_StripExtension(const char *in, char *out, int outsize = MAX_OSPATH);
const char *COM_FileExtension(const char *in);
void COM_FileBase(const char *in, char *out, int outsize = MAX_OSPATH);
void COM_DefaultExtension(char *path, const char *extension, int pathsize = MAX_OSPATH);
void COM_CreatePath(const char *path);

// Saturating float to int conversion: out-of-range values clamp, NaN gives 0.
int Q_ftol(double f);

// Byte order: files and messages are little-endian.
inline int16_t ShortSwap(int16_t l) {
    uint16_t u = static_cast<uint16_t>(l);
    return static_cast<int16_t>((u >> 8) | (u << 8));
}
inline int32_t LongSwap(int32_t l) {
    uint32_t u = static_cast<uint32_t>(l);
    return static_cast<int32_t>((u >> 24) | ((u >> 8) & 0xff00) | ((u << 8) & 0xff0000) |
                                (u << 24));
}
inline float FloatSwap(float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    i = LongSwap(i);
    std::memcpy(&f, &i, 4);
    return f;
}

constexpr bool host_little_endian = std::endian::native == std::endian::little;

inline int16_t LittleShort(int16_t l) {
    return host_little_endian ? l : ShortSwap(l);
}
inline int32_t LittleLong(int32_t l) {
    return host_little_endian ? l : LongSwap(l);
}
inline float LittleFloat(float f) {
    return host_little_endian ? f : FloatSwap(f);
}
inline int16_t BigShort(int16_t l) {
    return host_little_endian ? ShortSwap(l) : l;
}
inline int32_t BigLong(int32_t l) {
    return host_little_endian ? LongSwap(l) : l;
}
inline float BigFloat(float f) {
    return host_little_endian ? FloatSwap(f) : f;
}
