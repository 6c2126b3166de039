// The line-based text both picture sources are written in (font glyph files
// and picture recipes): words separated by blanks, "double quotes" around a
// word with blanks, "#" to the end of the line a comment, and blocks of
// pixel rows taken as they stand.
#pragma once

#include "tooldiag.h"

#include <string>
#include <vector>

struct picword_t {
    std::string text;
    int column; // 1-based
    bool quoted = false;
};

struct pictext_t {
    std::string path;
    std::vector<std::string> lines; // without their line ends
    size_t next = 0;                // the line Text_NextWords reads next
};

// Splits a source into lines; path only names it in messages.
void Text_FromString(const std::string &path, const std::string &text, pictext_t &t);
// The words of the next line that holds any; false at the end of the file.
// line is its 1-based number. A line with an unclosed quote is reported and
// skipped.
bool Text_NextWords(pictext_t &t, std::vector<picword_t> &words, int &line, diag_t &d);
// The next line as it stands, with blanks around it cut away, for pixel
// rows; false at the end of the file.
bool Text_NextRaw(pictext_t &t, std::string &row, int &line);

// A palette index: a number from 0 to 255, a colour name of the palette
// table, or "clear" for 255.
bool Text_Colour(const std::vector<std::string> &names, const std::string &word, int &out);
