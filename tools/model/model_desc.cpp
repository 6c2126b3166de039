// Model description files: one statement per line, words separated by
// blanks, "quoted words" for names with blanks, '#' to the end of the line
// for comments. The first statement says what is built ("alias" or
// "sprite"); the rest name skins, frames and settings. The command line's
// name tables (flags, sync, orientation) live here too.
#include "model.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "toolfile.h"

// Builds a modeldesc_t from text and converts flag, sync and orientation words to numbers.
// Desc_ReadFile takes the text line by line, Desc_Tokenize splits a line into words, and the first
// statement sets desc.kind, which later picks Desc_AliasStatement or Desc_SpriteStatement for
// statements the loop does not handle itself. These steps share one descparse_t with the current
// words, position and open group. After most mistakes reading goes on with the next line, so one
// run can report several.
struct desctoken_t {
    std::string text;
    int column;
};

// State for reading one file. tok is refilled for each line, keyword first. While in_group is set,
// the last entry of desc->frames or desc->sprframes is the open group.
struct descparse_t {
    modeldesc_t *desc;
    diag_t *d;
    std::string path;
    std::string dir; // folder of the description, "" or ending in '/'
    int line = 0;
    std::vector<desctoken_t> tok;
    bool in_group = false;
    // Kept from the opening line, because an empty or unclosed group is noticed only later, when
    // line has moved on.
    srcpos_t group_where;
};

struct flagname_t {
    const char *name;
    int bit;
};

// Shared by Desc_ParseFlags and Desc_FlagNames, which writes names in this order.
static constexpr flagname_t desc_flags[] = {
    {"rocket", MF_ROCKET},   {"grenade", MF_GRENADE}, {"gib", MF_GIB},
    {"rotate", MF_ROTATE},   {"tracer", MF_TRACER},   {"zomgib", MF_ZOMGIB},
    {"tracer2", MF_TRACER2}, {"tracer3", MF_TRACER3},
};

// Takes the whole word or nothing: '12' passes; '', '12x' and values outside lo..hi fail. out is
// written only on success, so a default survives bad input.
static bool Desc_Int(const std::string &s, long lo, long hi, int &out) {
    if (s.empty())
        return false;
    char *end = nullptr;
    // strtol does not reset errno on success, so a stale ERANGE would make a good number fail.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || errno == ERANGE || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Works like Desc_Int. strtof also accepts 'inf' and 'nan', which isfinite turns away; 1e50 is too
// large for a float and fails through ERANGE.
static bool Desc_Float(const std::string &s, float &out) {
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    float v = std::strtof(s.c_str(), &end);
    if (*end || errno == ERANGE || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// A text that is wholly a number is taken as the bit mask itself. Otherwise each word between
// separators must match a table name exactly, and the bits are or-ed. Empty words are skipped, so
// 'rocket, gib' works and an empty text gives 0.
bool Desc_ParseFlags(const std::string &text, int &out) {
    int n;
    if (Desc_Int(text, 0, 0x7FFFFFFF, n)) {
        out = n;
        return true;
    }
    int flags = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find_first_of("+, ", i);
        std::string word = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
        // Without a further separator, i moves beyond size() and ends the loop. In 'gib+' it
        // becomes 4, equal to the size, which gives one last empty word.
        i = j == std::string::npos ? text.size() + 1 : j + 1;
        if (word.empty())
            continue;
        bool found = false;
        for (const flagname_t &f : desc_flags)
            if (word == f.name) {
                flags |= f.bit;
                found = true;
            }
        if (!found)
            return false;
    }
    out = flags;
    return true;
}

// Named bits are cleared once written, so what remains in flags has no name and is appended as one
// decimal number.
std::string Desc_FlagNames(int flags) {
    std::string s;
    for (const flagname_t &f : desc_flags)
        if (flags & f.bit) {
            s += s.empty() ? "" : "+";
            s += f.name;
            flags &= ~f.bit;
        }
    if (flags) {
        s += s.empty() ? "" : "+";
        s += std::to_string(flags);
    }
    return s.empty() ? "none" : s;
}

bool Desc_ParseSync(const std::string &text, int &out) {
    if (text == "sync")
        out = ST_SYNC;
    else if (text == "random" || text == "rand")
        out = ST_RAND;
    else
        return false;
    return true;
}

bool Desc_ParseOrientation(const std::string &text, int &out) {
    if (text == "facing")
        out = SPR_FACING;
    else if (text == "oriented")
        out = SPR_ORIENTED;
    else
        return Desc_Int(text, 0, 0x7FFFFFFF, out);
    return true;
}

static srcpos_t Desc_At(const descparse_t &p, size_t i) {
    int col = i < p.tok.size() ? p.tok[i].column : (p.tok.empty() ? 1 : p.tok.back().column);
    return {p.path, p.line, col};
}

// Relative names start from the description's folder, not the tool's working directory: with dir
// 'models/', 'a.png' becomes 'models/a.png'.
static std::string Desc_Path(const descparse_t &p, const std::string &file) {
    if (!file.empty() && file[0] == '/')
        return file;
    return p.dir + file;
}

// Counts the words after the keyword, so tok must not be empty or the subtraction would wrap.
// Statements call this before they index tok[1] and beyond.
static bool Desc_Args(descparse_t &p, size_t lo, size_t hi, const char *usage) {
    size_t n = p.tok.size() - 1;
    if (n < lo || n > hi) {
        Diag_Error(*p.d, Desc_At(p, 0), "usage: %s", usage);
        return false;
    }
    return true;
}

// The caller must have checked the word count. Components are stored one by one, so a bad third
// word leaves the first two changed, though the error still makes Desc_ReadFile return false.
static bool Desc_Vec(descparse_t &p, size_t first, float out[3]) {
    for (int k = 0; k < 3; k++)
        if (!Desc_Float(p.tok[first + size_t(k)].text, out[k])) {
            Diag_Error(*p.d, Desc_At(p, first + size_t(k)), "'%s' is not a number",
                       p.tok[first + size_t(k)].text.c_str());
            return false;
        }
    return true;
}

// Zero and negative numbers have already been written to out when they are refused, so callers
// must drop the value on false.
static bool Desc_Interval(descparse_t &p, size_t i, float &out) {
    if (!Desc_Float(p.tok[i].text, out) || out <= 0) {
        Diag_Error(*p.d, Desc_At(p, i),
                   "the interval must be a number of seconds above 0, not '%s'",
                   p.tok[i].text.c_str());
        return false;
    }
    return true;
}

// Returns false only for an unclosed quote. A blank or comment line succeeds with tok empty.
static bool Desc_Tokenize(descparse_t &p, const std::string &line) {
    p.tok.clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Treating '\r' as a blank keeps it off the last word of lines that end in CR LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (c == '#')
            break;
        int col = static_cast<int>(i) + 1;
        std::string word;
        // A quote opens a quoted word only at the word's start. Inside, blanks and '#' are plain
        // text, and nothing between the quotes gives an empty word.
        if (c == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                Diag_Error(*p.d, {p.path, p.line, col}, "missing closing quote");
                return false;
            }
            word = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            // '#' ends a bare word too, so a file name containing one must be quoted.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '#')
                word += line[i++];
        }
        p.tok.push_back({word, col});
    }
    return true;
}

// Statements of alias model descriptions.
static void Desc_AliasStatement(descparse_t &p) {
    modeldesc_t &m = *p.desc;
    const std::string &kw = p.tok[0].text;
    srcpos_t where = Desc_At(p, 0);
    if (kw == "flags") {
        // The limit of 8 matches the entries in desc_flags, and the usage text lists them; both
        // must follow when that table grows.
        if (!Desc_Args(p, 1, 8,
                       "flags NAME... (rocket grenade gib rotate tracer zomgib tracer2 "
                       "tracer3) or flags NUMBER"))
            return;
        // Collected locally so that an unknown name leaves m.flags as it was. A later flags line
        // replaces an earlier one.
        int flags = 0;
        for (size_t i = 1; i < p.tok.size(); i++) {
            int f;
            if (!Desc_ParseFlags(p.tok[i].text, f)) {
                Diag_Error(*p.d, Desc_At(p, i), "unknown model flag '%s'", p.tok[i].text.c_str());
                return;
            }
            flags |= f;
        }
        m.flags = flags;
    } else if (kw == "eye") {
        if (Desc_Args(p, 3, 3, "eye X Y Z"))
            Desc_Vec(p, 1, m.eye);
    } else if (kw == "origin") {
        if (Desc_Args(p, 3, 3, "origin X Y Z"))
            Desc_Vec(p, 1, m.origin);
    } else if (kw == "scale") {
        if (!Desc_Args(p, 1, 1, "scale FACTOR"))
            return;
        // Desc_Float may already have stored a zero or negative value, hence the reset to 1 after
        // the error.
        if (!Desc_Float(p.tok[1].text, m.scale) || m.scale <= 0) {
            Diag_Error(*p.d, Desc_At(p, 1), "the scale must be a number above 0");
            m.scale = 1;
        }
    } else if (kw == "up") {
        if (!Desc_Args(p, 1, 1, "up z|y"))
            return;
        if (p.tok[1].text == "z")
            m.up_axis = 2;
        else if (p.tok[1].text == "y")
            m.up_axis = 1;
        else
            Diag_Error(*p.d, Desc_At(p, 1), "the up axis is 'z' or 'y', not '%s'",
                       p.tok[1].text.c_str());
    } else if (kw == "skin") {
        if (!Desc_Args(p, 1, 1, "skin IMAGE.png"))
            return;
        skindesc_t s;
        s.images.push_back(Desc_Path(p, p.tok[1].text));
        s.image_where.push_back(Desc_At(p, 1));
        s.where = where;
        m.skins.push_back(s);
    } else if (kw == "skingroup") {
        if (!Desc_Args(p, 2, 1000, "skingroup INTERVAL IMAGE.png..."))
            return;
        skindesc_t s;
        s.group = true;
        s.where = where;
        if (!Desc_Interval(p, 1, s.interval))
            return;
        for (size_t i = 2; i < p.tok.size(); i++) {
            s.images.push_back(Desc_Path(p, p.tok[i].text));
            s.image_where.push_back(Desc_At(p, i));
        }
        m.skins.push_back(s);
    } else if (kw == "frame" || kw == "frames") {
        bool each = kw == "frames";
        if (!Desc_Args(p, 1, each ? 1 : 2, each ? "frames FILE.obj" : "frame FILE.obj [OBJECT]"))
            return;
        meshref_t ref{Desc_Path(p, p.tok[1].text), p.tok.size() > 2 ? p.tok[2].text : "", each,
                      where};
        // back() is the open group: the group statement pushes its entry before it sets in_group,
        // and Desc_ReadFile refuses a nested group.
        if (p.in_group) {
            m.frames.back().meshes.push_back(ref);
        } else {
            framedesc_t f;
            f.where = where;
            f.meshes.push_back(ref);
            m.frames.push_back(f);
        }
    } else if (kw == "group") {
        if (!Desc_Args(p, 1, 1, "group INTERVAL (then frame lines, then end)"))
            return;
        framedesc_t f;
        f.group = true;
        f.where = where;
        if (!Desc_Interval(p, 1, f.interval))
            return;
        m.frames.push_back(f);
        p.in_group = true;
        p.group_where = where;
    } else {
        Diag_Error(*p.d, where, "unknown statement '%s' in an alias model description", kw.c_str());
    }
}

// Statements of sprite descriptions.
static void Desc_SpriteStatement(descparse_t &p) {
    modeldesc_t &m = *p.desc;
    const std::string &kw = p.tok[0].text;
    srcpos_t where = Desc_At(p, 0);
    if (kw == "orientation") {
        if (Desc_Args(p, 1, 1, "orientation facing|oriented|NUMBER") &&
            !Desc_ParseOrientation(p.tok[1].text, m.sprtype))
            Diag_Error(*p.d, Desc_At(p, 1), "unknown orientation '%s'", p.tok[1].text.c_str());
    } else if (kw == "beamlength") {
        if (Desc_Args(p, 1, 1, "beamlength LENGTH") && !Desc_Float(p.tok[1].text, m.beamlength))
            Diag_Error(*p.d, Desc_At(p, 1), "'%s' is not a number", p.tok[1].text.c_str());
    } else if (kw == "frame") {
        const char *usage = "frame IMAGE.png [origin X Y] [duration SECONDS]";
        if (!Desc_Args(p, 1, 6, usage))
            return;
        sprframedesc_t f;
        f.image = Desc_Path(p, p.tok[1].text);
        f.where = Desc_At(p, 1);
        // Options may come in either order, and i steps over each with its operands. For 'frame
        // a.png origin 8 16 duration 0.1' it goes from 2 to 5 to 7, the word count. An option
        // short of operands fails its size test and ends in the usage error.
        for (size_t i = 2; i < p.tok.size();) {
            const std::string &opt = p.tok[i].text;
            if (opt == "origin" && i + 2 < p.tok.size()) {
                if (!Desc_Int(p.tok[i + 1].text, -65536, 65536, f.origin[0]) ||
                    !Desc_Int(p.tok[i + 2].text, -65536, 65536, f.origin[1])) {
                    Diag_Error(*p.d, Desc_At(p, i + 1), "an origin is two whole numbers");
                    return;
                }
                // Lets an explicit origin of 0 0 be told from none given.
                f.has_origin = true;
                i += 3;
            } else if (opt == "duration" && i + 1 < p.tok.size()) {
                if (!p.in_group) {
                    Diag_Error(*p.d, Desc_At(p, i), "only frames of a group have a duration");
                    return;
                }
                if (!Desc_Interval(p, i + 1, f.duration))
                    return;
                i += 2;
            } else {
                Diag_Error(*p.d, Desc_At(p, i), "usage: %s", usage);
                return;
            }
        }
        if (p.in_group) {
            m.sprframes.back().frames.push_back(f);
        } else {
            // A frame outside a group gets an entry of its own, so the frame data has the same
            // shape in both cases.
            sprentrydesc_t e;
            e.where = where;
            e.frames.push_back(f);
            m.sprframes.push_back(e);
        }
    } else if (kw == "group") {
        if (!Desc_Args(p, 1, 1, "group INTERVAL (then frame lines, then end)"))
            return;
        sprentrydesc_t e;
        e.group = true;
        e.where = where;
        if (!Desc_Interval(p, 1, e.interval))
            return;
        m.sprframes.push_back(e);
        p.in_group = true;
        p.group_where = where;
    } else {
        Diag_Error(*p.d, where, "unknown statement '%s' in a sprite description", kw.c_str());
    }
}

// Returns true only if this call added no errors. desc.kind must be KIND_NONE on entry for the
// first statement to be read as the kind. On false, desc may be partly filled.
bool Desc_ReadFile(const std::string &path, modeldesc_t &desc, diag_t &d) {
    std::string text, err;
    if (!Tool_ReadTextFile(path, text, err)) {
        Diag_Error(d, {path, 0, 0}, "%s", err.c_str());
        return false;
    }
    descparse_t p;
    p.desc = &desc;
    p.d = &d;
    p.path = path;
    size_t slash = path.rfind('/');
    p.dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    int errors = d.errors;
    size_t at = 0;
    // With <=, a last line without '\n' is read too, and an empty file passes through once as an
    // empty line.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        p.line++;
        if (!Desc_Tokenize(p, line) || p.tok.empty())
            continue;
        const std::string &kw = p.tok[0].text;
        srcpos_t where = Desc_At(p, 0);
        if (desc.kind == KIND_NONE) {
            if (kw == "alias" && p.tok.size() == 1)
                desc.kind = KIND_ALIAS;
            else if (kw == "sprite" && p.tok.size() == 1)
                desc.kind = KIND_SPRITE;
            else {
                Diag_Error(d, where,
                           "a description starts with 'alias' or 'sprite' on a line of "
                           "its own");
                // Later statements cannot be interpreted without a kind, so this mistake stops the
                // reading.
                return false;
            }
            continue;
        }
        if (kw == "alias" || kw == "sprite") {
            Diag_Error(d, where, "'%s' may only be the first statement", kw.c_str());
        } else if (kw == "end") {
            if (!p.in_group)
                Diag_Error(d, where, "'end' without a group");
            else if (Desc_Args(p, 0, 0, "end")) {
                bool empty = desc.kind == KIND_ALIAS ? desc.frames.back().meshes.empty()
                                                     : desc.sprframes.back().frames.empty();
                if (empty)
                    Diag_Error(d, p.group_where, "the group has no frames");
            }
            // Cleared even when 'end' had extra words, so that following lines are not reported as
            // inside the group.
            p.in_group = false;
        } else if (p.in_group && kw != "frame" && (kw != "frames" || desc.kind != KIND_ALIAS)) {
            // Keeps other statements away while a group is open; a nested 'group' would push an
            // entry and change what back() refers to. 'frames' passes for alias models only.
            Diag_Error(d, where, "'%s' inside a group (end the group first)", kw.c_str());
        } else if (kw == "palette") {
            if (Desc_Args(p, 1, 1, "palette FILE")) {
                desc.palette = Desc_Path(p, p.tok[1].text);
                desc.palette_where = Desc_At(p, 1);
            }
        } else if (kw == "sync") {
            if (Desc_Args(p, 1, 1, "sync sync|random") &&
                !Desc_ParseSync(p.tok[1].text, desc.synctype))
                Diag_Error(d, Desc_At(p, 1), "the sync type is 'sync' or 'random', not '%s'",
                           p.tok[1].text.c_str());
        } else if (desc.kind == KIND_ALIAS) {
            Desc_AliasStatement(p);
        } else {
            Desc_SpriteStatement(p);
        }
    }
    if (desc.kind == KIND_NONE) {
        Diag_Error(d, {path, 0, 0}, "empty description: it starts with 'alias' or 'sprite'");
        return false;
    }
    if (p.in_group)
        Diag_Error(d, p.group_where, "the group is not closed with 'end'");
    // d may have held errors before the call, so only the difference counts.
    return d.errors == errors;
}
