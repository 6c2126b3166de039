// The tokenizer, the argument list and the string, number and path helpers.
#include "common/common.h"

#include "sys/sys.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// Each COM_Parse call overwrites this, so a caller that needs a token later must copy it first.
char com_token[MAX_COM_TOKEN];
int com_argc;
const char **com_argv;
char com_cmdline[CMDLINE_LENGTH];
bool standard_game = true, tessan, mirelo;

// Room for every process argument kept, the "-safe" additions and the
// terminating entry.
static const char *com_largv[MAX_NUM_ARGVS + NUM_SAFE_ARGVS + 1];
static const char *const safeargvs[NUM_SAFE_ARGVS] = {
    "-stdvid", "-nolan", "-nosound", "-nocdaudio", "-nojoy", "-nomouse", "-dibonly"};

// The terminating zero counts as white too: that ends the word loop in COM_Parse, and it is why
// the skipping loop there tests for zero before it steps on.
static bool COM_IsWhite(char c) {
    return static_cast<signed char>(c) <= ' ';
}

static bool COM_IsSingleChar(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ':';
}

// Returns where the next call should resume, or null once nothing but white space and comments is
// left. The end shows in the pointer, not in an empty com_token, since a quoted "" also gives an
// empty token.
const char *COM_Parse(const char *data) {
    int len = 0;
    com_token[0] = 0;
    if (!data)
        return nullptr;

    // Tokens longer than the buffer are cut; the rest of the word is skipped.
    auto add = [&len](char c) {
        if (len < MAX_COM_TOKEN - 1)
            com_token[len++] = c;
    };

    for (;;) {
        while (COM_IsWhite(*data)) {
            if (*data == 0)
                return nullptr;
            data++;
        }
        // Skipping stops at the newline itself, which the next round takes as white space; several
        // comment lines in a row are passed this way.
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            continue;
        }
        break;
    }

    // Between quotes, spaces, braces and "//" are plain text. With no closing quote the token runs
    // to the end of the data, and the pointer stays on the terminator.
    if (*data == '"') {
        data++;
        for (;;) {
            char c = *data;
            if (!c)
                break;
            data++;
            if (c == '"')
                break;
            add(c);
        }
        com_token[len] = 0;
        return data;
    }

    if (COM_IsSingleChar(*data)) {
        add(*data);
        com_token[len] = 0;
        return data + 1;
    }

    // The first character is already known to start a word, hence the test at the end. A quote or
    // "//" inside a word does not end it: a//b is one token, while {a} gives three.
    do {
        add(*data);
        data++;
    } while (!COM_IsWhite(*data) && !COM_IsSingleChar(*data));
    com_token[len] = 0;
    return data;
}

// Must run before COM_CheckParm is of use, since it sets com_argc and com_argv.
void COM_InitArgv(int argc, const char **argv) {
    int n = 0;
    for (int j = 0; j < MAX_NUM_ARGVS && j < argc; j++) {
        // The text stops at 255 characters to keep a byte for the terminator; a null argument adds
        // just its space.
        for (const char *p = argv[j]; p && *p && n < CMDLINE_LENGTH - 1; p++)
            com_cmdline[n++] = *p;
        if (n < CMDLINE_LENGTH - 1)
            com_cmdline[n++] = ' ';
        else
            break;
    }
    com_cmdline[n] = 0;

    bool safe = false;
    for (com_argc = 0; com_argc < MAX_NUM_ARGVS && com_argc < argc; com_argc++) {
        com_largv[com_argc] = argv[com_argc];
        if (argv[com_argc] && !std::strcmp("-safe", argv[com_argc]))
            safe = true;
    }
    // At most 50 arguments were kept, so the 7 additions end at index 56 and the closing entry
    // still fits at 57.
    if (safe)
        for (const char *s : safeargvs)
            com_largv[com_argc++] = s;

    // The closing entry is a one-space string, not null, and com_argc does not count it.
    com_largv[com_argc] = " ";
    com_argv = com_largv;

    standard_game = true;
    tessan = mirelo = false;
    if (COM_CheckParm("-tessan")) {
        tessan = true;
        standard_game = false;
    }
    if (COM_CheckParm("-mirelo")) {
        mirelo = true;
        standard_game = false;
    }
}

// The search starts at 1, past the program name, so a result of 0 can mean "not given".
int COM_CheckParm(const char *parm) {
    for (int i = 1; i < com_argc; i++) {
        if (!com_argv[i])
            continue;
        if (!std::strcmp(parm, com_argv[i]))
            return i;
    }
    return 0;
}

// Tells equal from different only: -1 says nothing about which string sorts first.
int COM_strcmp(const char *a, const char *b) {
    for (;;) {
        if (*a != *b)
            return -1;
        if (!*a)
            return 0;
        a++;
        b++;
    }
}

// A count of 0 compares equal without reading either string.
int COM_strncmp(const char *a, const char *b, int count) {
    for (;;) {
        if (!count--)
            return 0;
        if (*a != *b)
            return -1;
        if (!*a)
            return 0;
        a++;
        b++;
    }
}

static char COM_Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

int COM_strncasecmp(const char *a, const char *b, int count) {
    for (;;) {
        if (!count--)
            return 0;
        char c1 = COM_Upper(*a++);
        char c2 = COM_Upper(*b++);
        if (c1 != c2)
            return -1;
        if (!c1)
            return 0;
    }
}

int COM_strcasecmp(const char *a, const char *b) {
    return COM_strncasecmp(a, b, 99999);
}

void COM_strcpy(char *dest, const char *src) {
    while (*src)
        *dest++ = *src++;
    *dest = 0;
}

// No terminator is written when src has count or more characters: with count 4, "abc" is
// terminated and "abcd" is not.
void COM_strncpy(char *dest, const char *src, int count) {
    while (*src && count) {
        *dest++ = *src++;
        count--;
    }
    if (count)
        *dest = 0;
}

void COM_strlcpy(char *dest, const char *src, int size) {
    if (size <= 0)
        return;
    int i = 0;
    for (; i < size - 1 && src[i]; i++)
        dest[i] = src[i];
    dest[i] = 0;
}

// The search for the end of dest is bounded by size, so a buffer with no terminator inside it is
// left as it was.
void COM_strlcat(char *dest, const char *src, int size) {
    int len = 0;
    while (len < size && dest[len])
        len++;
    if (len < size)
        COM_strlcpy(dest + len, src, size - len);
}

void COM_strcat(char *dest, const char *src) {
    COM_strcpy(dest + COM_strlen(dest), src);
}

int COM_strlen(const char *str) {
    return static_cast<int>(std::strlen(str));
}

// Unlike the standard strrchr, looking for the zero character gives null, because the loop ends
// before comparing it.
const char *COM_strrchr(const char *s, char c) {
    const char *found = nullptr;
    for (; *s; s++)
        if (*s == c)
            found = s;
    return found;
}

static int COM_HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes decimal, 0x hexadecimal or a quoted character, each after an optional minus: "-0x10" gives
// -16 and "'A" gives 65. Leading spaces are not skipped, and the first unfit character ends the
// number.
int COM_atoi(const char *str) {
    int sign = 1;
    if (*str == '-') {
        sign = -1;
        str++;
    }
    // Accumulated wide and saturated, so long digit strings clamp to the
    // integer range instead of overflowing.
    constexpr int64_t limit = int64_t{1} << 31;
    int64_t val = 0;
    if (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
        str += 2;
        for (int d; (d = COM_HexDigit(*str)) >= 0; str++)
            val = std::min(val * 16 + d, limit);
    } else if (str[0] == '\'') {
        return sign * static_cast<signed char>(str[1]);
    } else {
        for (; *str >= '0' && *str <= '9'; str++)
            val = std::min(val * 10 + (*str - '0'), limit);
    }
    // The limit of 2^31 is one above INT_MAX so that -2147483648 can be reached; the positive side
    // is clamped here.
    int64_t r = sign * val;
    return static_cast<int>(std::clamp<int64_t>(r, INT_MIN, INT_MAX));
}

float COM_atof(const char *str) {
    double sign = 1;
    if (*str == '-') {
        sign = -1;
        str++;
    }
    double val = 0;
    if (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
        str += 2;
        for (int d; (d = COM_HexDigit(*str)) >= 0; str++)
            val = val * 16 + d;
    } else if (str[0] == '\'') {
        return static_cast<float>(sign * static_cast<signed char>(str[1]));
    } else {
        // Digits gather as one whole number while decimal remembers how many came before the
        // point. "12.5" gives val 125, total 3 and decimal 2, so one division by 10 yields 12.5.
        // Exponents are not read: "1e3" gives 1.
        int decimal = -1;
        int total = 0;
        for (;; str++) {
            char c = *str;
            if (c == '.') {
                decimal = total;
                continue;
            }
            if (c < '0' || c > '9')
                break;
            val = val * 10 + (c - '0');
            total++;
        }
        if (decimal >= 0)
            for (; total > decimal; total--)
                val /= 10;
    }
    val *= sign;
    // Beyond the float range the value becomes an infinity, as the hardware
    // conversion would give, without the undefined conversion.
    if (std::fabs(val) > FLT_MAX)
        return val > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(val);
}

int Q_ftol(double f) {
    // NaN fails both range tests below, so it has to be caught before the cast, which would be
    // undefined for it.
    if (std::isnan(f))
        return 0;
    if (f >= 2147483647.0)
        return INT_MAX;
    if (f <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(f);
}

// Results are cut to 1023 characters. Two results cannot be held at once, as both pointers name
// the same buffer.
char *va(const char *format, ...) {
    static char string[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(string, sizeof(string), format, ap);
    va_end(ap);
    return string;
}

// Index of the "." that starts the extension of the last path component, or -1.
static int COM_ExtensionDot(const char *in) {
    // A separator forgets the dot found so far, so "a.b/c" gives -1 instead of cutting inside a
    // directory name.
    int dot = -1;
    for (int i = 0; in[i]; i++) {
        if (in[i] == '/' || in[i] == '\\')
            dot = -1;
        else if (in[i] == '.')
            dot = i;
    }
    return dot;
}

void COM_StripExtension(const char *in, char *out, int outsize) {
    if (outsize <= 0)
        return;
    int dot = COM_ExtensionDot(in);
    int n = dot >= 0 ? dot : COM_strlen(in);
    n = std::min(n, outsize - 1);
    // memmove lets in and out be the same buffer, for stripping a name in place.
    std::memmove(out, in, static_cast<size_t>(n));
    out[n] = 0;
}

// Gives the extension without its dot, cut to 7 characters, in a static buffer the next call may
// overwrite.
const char *COM_FileExtension(const char *in) {
    static char exten[8];
    int dot = COM_ExtensionDot(in);
    if (dot < 0)
        return "";
    COM_strlcpy(exten, in + dot + 1, sizeof(exten));
    return exten;
}

// "progs/player.mdl" has its dot at 12 and the slash before it at 5, so 6 characters, "player",
// are copied. A name with no dot, or nothing between slash and dot, gives "?model?".
void COM_FileBase(const char *in, char *out, int outsize) {
    int len = COM_strlen(in);
    int dot = len - 1;
    while (dot > 0 && in[dot] != '.')
        dot--;
    int slash = dot;
    while (slash >= 0 && in[slash] != '/')
        slash--;
    int count = dot - slash - 1;
    if (count < 1) {
        COM_strlcpy(out, "?model?", outsize);
        return;
    }
    count = std::min(count, outsize - 1);
    std::memcpy(out, in + slash + 1, static_cast<size_t>(count));
    out[count] = 0;
}

// Works in place, so path needs room for pathsize bytes. The extension is appended as given and
// must bring its own dot.
void COM_DefaultExtension(char *path, const char *extension, int pathsize) {
    int len = COM_strlen(path);
    for (int i = len - 1; i >= 0 && path[i] != '/'; i--)
        if (path[i] == '.')
            return;
    COM_strlcpy(path + len, extension, pathsize - len);
}

// Makes the parent directories from the outermost in: "a/b/c.txt" makes "a", then "a/b". The last
// component has no slash after it and is left alone; starting at the second character keeps a
// leading slash from giving an empty name.
void COM_CreatePath(const char *path) {
    char dir[MAX_OSPATH];
    COM_strlcpy(dir, path, sizeof(dir));
    for (char *ofs = dir + 1; *ofs; ofs++) {
        if (*ofs == '/') {
            *ofs = 0;
            Sys_mkdir(dir);
            *ofs = '/';
        }
    }
}
