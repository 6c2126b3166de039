// Small text helpers for the tools' messages: printf into a std::string, and
// bytes from an untrusted file made safe to print.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

inline std::string Tool_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Tool_Printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char text[512];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    std::string s;
    if (n < 0) {
        va_end(again);
        return s;
    }
    if (static_cast<size_t>(n) < sizeof(text)) {
        s.assign(text, static_cast<size_t>(n));
    } else {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), fmt, again);
        s.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return s;
}

// Control characters and bytes above 126 written as \xNN, so a name read
// from a damaged archive cannot garble a terminal or a log.
inline std::string Tool_Printable(std::string_view text) {
    std::string s;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}
