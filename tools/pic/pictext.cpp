// Words and pixel rows of the picture sources.
#include "pictext.h"

#include "toolprint.h"

#include <cstdlib>

// Both readers advance the one cursor, t.next, so a caller can switch from statements to pixel
// rows at any line boundary. Resetting t drops old lines and rewinds it. "a\n\nb" gives three
// lines, empty text none.
void Text_FromString(const std::string &path, const std::string &text, pictext_t &t) {
    t = pictext_t{};
    t.path = path;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        t.lines.push_back(std::move(line));
        // Without a final newline this lands one past the size, which still ends the loop; with
        // one, no extra empty line is added.
        pos = eol + 1;
    }
}

static bool Text_Blank(char c) {
    return c == ' ' || c == '\t';
}

bool Text_NextWords(pictext_t &t, std::vector<picword_t> &words, int &line, diag_t &d) {
    while (t.next < t.lines.size()) {
        const std::string &s = t.lines[t.next];
        // Advancing before the line is parsed means a bad line is never read again, and the new
        // index is also the 1-based number.
        line = static_cast<int>(++t.next);
        words.clear();
        bool bad = false;
        for (size_t i = 0; i < s.size();) {
            if (Text_Blank(s[i])) {
                i++;
                continue;
            }
            if (s[i] == '#')
                break;
            picword_t w;
            w.column = static_cast<int>(i) + 1;
            if (s[i] == '"') {
                const size_t close = s.find('"', i + 1);
                if (close == std::string::npos) {
                    Diag_Error(d, {t.path, line, w.column}, "missing closing quote");
                    bad = true;
                    break;
                }
                w.text = s.substr(i + 1, close - i - 1);
                w.quoted = true;
                i = close + 1;
            } else {
                // A quote inside a bare word is an ordinary character, but "#" ends the word even
                // without a blank: 12#x gives 12.
                while (i < s.size() && !Text_Blank(s[i]) && s[i] != '#')
                    w.text += s[i++];
            }
            words.push_back(std::move(w));
        }
        if (!bad && !words.empty())
            return true;
    }
    return false;
}

// Comments and quotes mean nothing here, so "#" can be a pixel. A blank line returns true with an
// empty row.
bool Text_NextRaw(pictext_t &t, std::string &row, int &line) {
    if (t.next >= t.lines.size())
        return false;
    row = t.lines[t.next];
    line = static_cast<int>(++t.next);
    size_t a = 0, b = row.size();
    while (a < b && Text_Blank(row[a]))
        a++;
    while (b > a && Text_Blank(row[b - 1]))
        b--;
    row = row.substr(a, b - a);
    return true;
}

bool Text_Colour(const std::vector<std::string> &names, const std::string &word, int &out) {
    if (word == "clear") {
        out = 255;
        return true;
    }
    // A word starting with a digit never reaches the names: 12x fails on its leftover x, 256 on
    // the range.
    if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
        char *end = nullptr;
        const long v = std::strtol(word.c_str(), &end, 10);
        if (*end || v < 0 || v > 255)
            return false;
        out = static_cast<int>(v);
        return true;
    }
    for (size_t i = 0; i < names.size(); i++) {
        // Unnamed entries are skipped so that a quoted empty word matches none of them; among
        // duplicates the lowest index wins.
        if (!names[i].empty() && names[i] == word) {
            out = static_cast<int>(i);
            return true;
        }
    }
    return false;
}
