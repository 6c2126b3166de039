// Option tables: parsing, help text and the tools' closing lines.
#include "toolcli.h"

#include "toolprint.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Turns command words into an ordered list of options and operands by matching them against a
// tool's option table, and prints the help from that same table. Cli_Parse returns -1 when the
// tool should carry on; other results are exit statuses for the caller to return. Modes are bit
// masks: an option belongs to a command when they share a bit, and 0 on either side matches
// everything. Cli_Success and Cli_Failed print the closing line, on standard output and standard
// error respectively.
static bool Cli_Belongs(const clioption_t &o, unsigned mode) {
    return o.modes == 0 || mode == 0 || (o.modes & mode) != 0;
}

// The option a word names, ignoring the modes; nullptr when none does.
// eq is where "=VALUE" starts in a "--name=VALUE" word, or npos.
static const clioption_t *Cli_Find(const clitool_t &tool, const std::string &word, size_t &eq) {
    eq = std::string::npos;
    for (size_t i = 0; i < tool.numoptions; i++) {
        const clioption_t &o = tool.options[i];
        if ((o.shortname && word == o.shortname) || (o.longname && word == o.longname))
            return &o;
        // The "=" form works only for long names that take exactly one value; a space in arg means
        // several values.
        if (o.longname && o.arg && !std::strchr(o.arg, ' ')) {
            const size_t n = std::strlen(o.longname);
            // The size test guarantees that word[n] exists, and requiring "=" there keeps a longer
            // name with the same beginning from matching.
            if (word.size() > n && word.compare(0, n, o.longname) == 0 && word[n] == '=') {
                eq = n;
                return &o;
            }
        }
    }
    return nullptr;
}

int Cli_Parse(const clitool_t &tool, const std::vector<std::string> &words, unsigned mode,
              std::vector<cliarg_t> &out) {
    out.clear();
    bool options_done = false;
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &w = words[i];
        // A lone "-" and an empty word count as operands. A word such as "-5" is looked up as an
        // option unless it follows "--" or is taken as an option's value.
        if (options_done || w.size() < 2 || w[0] != '-') {
            out.push_back({CLI_OPERAND, w, {}, ""});
            continue;
        }
        if (w == "--") {
            options_done = true;
            continue;
        }
        size_t eq;
        const clioption_t *o = Cli_Find(tool, w, eq);
        const std::string spelling = eq == std::string::npos ? w : w.substr(0, eq);
        if (!o)
            return Cli_UsageError(tool, "unknown option \"%s\"", Tool_Printable(w).c_str());
        // Checked after the lookup, so an option of another command gets its own message instead
        // of being called unknown.
        if (!Cli_Belongs(*o, mode))
            return Cli_UsageError(tool, "%s is not an option of this command", spelling.c_str());
        // Help ends parsing at once: later words are not examined, but an error in an earlier word
        // has already been returned.
        if (o->id == CLI_HELP) {
            Cli_PrintHelp(tool, stdout);
            return TOOL_EXIT_OK;
        }
        cliarg_t a{o->id, "", {}, spelling};
        if (o->arg) {
            // The value count is the number of spaces in arg plus one, so "X Y" asks for two
            // values.
            const size_t count =
                1 + static_cast<size_t>(std::count(o->arg, o->arg + std::strlen(o->arg), ' '));
            // "--name=" is accepted and gives an empty value. Otherwise count more words must
            // follow: with i = 2 and one value, at least 4 words are needed.
            if (eq != std::string::npos && count == 1) {
                a.values.push_back(w.substr(eq + 1));
            } else if (eq == std::string::npos && i + count < words.size()) {
                // Values are taken as they stand, even when they begin with "-", and moving i past
                // them keeps the outer loop from parsing them again.
                for (size_t k = 0; k < count; k++)
                    a.values.push_back(words[++i]);
            } else {
                return Cli_UsageError(tool, "%s needs %s (%s)", spelling.c_str(),
                                      count == 1 ? "a value" : "values", o->arg);
            }
            a.value = a.values[0];
        }
        out.push_back(std::move(a));
    }
    return -1;
}

int Cli_Parse(const clitool_t &tool, int argc, char **argv, unsigned mode,
              std::vector<cliarg_t> &out) {
    // Starts at 1 to leave out the program name.
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++)
        words.emplace_back(argv[i]);
    return Cli_Parse(tool, words, mode, out);
}

void Cli_PrintHelp(const clitool_t &tool, FILE *f) {
    std::fputs(tool.usage, f);
    if (tool.about && tool.about[0]) {
        std::fputs("\n", f);
        std::fputs(tool.about, f);
    }
    std::vector<std::string> heads;
    size_t widest = 0;
    for (size_t i = 0; i < tool.numoptions; i++) {
        const clioption_t &o = tool.options[i];
        std::string head = "  ";
        if (o.shortname) {
            head += o.shortname;
            if (o.longname)
                head += ", ";
        } else {
            // Takes the width of "-x, " so that long names line up whether or not there is a short
            // one.
            head += "    ";
        }
        if (o.longname)
            head += o.longname;
        if (o.arg) {
            head += ' ';
            head += o.arg;
        }
        heads.push_back(head);
        // Options without help text are left out of the listing and so must not widen the column.
        if (o.help && head.size() > widest)
            widest = head.size();
    }
    // Very long heads get a line of their own rather than pushing every
    // help text to the right.
    const size_t column = std::min<size_t>(widest, 28) + 2;
    std::fputs("\noptions:\n", f);
    for (size_t i = 0; i < tool.numoptions; i++) {
        const clioption_t &o = tool.options[i];
        if (!o.help)
            continue;
        std::string text = heads[i];
        // The column is at most 30. A head of 28 characters still fits with two spaces after it;
        // one of 29 puts its help text on the next line.
        if (text.size() + 2 > column) {
            text += '\n';
            text += std::string(column, ' ');
        } else {
            text += std::string(column - text.size(), ' ');
        }
        for (const char *p = o.help; *p; p++) {
            text += *p;
            // Continuation lines are indented to the help column, but a newline at the very end
            // adds no stray spaces.
            if (*p == '\n' && p[1])
                text += std::string(column, ' ');
        }
        std::fprintf(f, "%s\n", text.c_str());
    }
    if (tool.footer && tool.footer[0]) {
        std::fputs("\n", f);
        std::fputs(tool.footer, f);
    }
    std::fputs("\nexit status: 0 success, 1 errors in the input (nothing is written), 2 a bad\n"
               "command line.\n",
               f);
}

// Returns the usage status so that callers can report and return in one statement. The message is
// cut at 1023 characters.
int Cli_UsageError(const clitool_t &tool, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s: error: %s\n(%s --help shows the options)\n", tool.name, text,
                 tool.name);
    return TOOL_EXIT_USAGE;
}

// lo and hi must lie within the range of int, since the result is narrowed after the check. On
// failure out is left unchanged.
bool Cli_Int(const std::string &text, long lo, long hi, int &out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtol sets errno only on failure, so an old value has to be cleared first. ERANGE catches
    // numbers that were clamped to the limits of long.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Anything left after the number is refused, so "12x" fails, and so does "abc", where end
    // stays at the start.
    if (*end || errno == ERANGE || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool Cli_Float(const std::string &text, float &out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    // strtof accepts "inf" and "nan" without an error, so they are refused separately.
    if (*end || errno == ERANGE || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

void Cli_Success(const clitool_t &tool, bool quiet, const char *fmt, ...) {
    if (quiet)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    std::printf("%s: %s\n", tool.name, text);
    std::fflush(stdout);
}

int Cli_Failed(const clitool_t &tool, const diag_t &d, const std::string &output) {
    // A failure that was never counted as an error is still reported as one, so the line cannot
    // say "0 errors".
    const int n = d.errors > 0 ? d.errors : 1;
    if (output.empty())
        std::fprintf(stderr, "%s: %d error%s; nothing written\n", tool.name, n, n == 1 ? "" : "s");
    else
        std::fprintf(stderr, "%s: %d error%s; %s not written\n", tool.name, n, n == 1 ? "" : "s",
                     output.c_str());
    return TOOL_EXIT_INPUT;
}

void Cli_SetWarnings(diag_t &d, bool werror, bool no_warnings) {
    d.warnings_are_errors = werror;
    d.quiet_warnings = no_warnings;
}
