// brask-pak: makes, lists and unpacks the pack archives the engine searches
// for its data. Entry names are the paths the game looks files up by, so a
// pack is made from a staging tree whose layout is the game's.
#include "pakarchive.h"
#include "toolcli.h"
#include "tooldiag.h"
#include "toolfile.h"
#include "toolprint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <utility>

// Subcommands, as option modes: -o and -T belong to create, -C to create and
// extract.
enum pakcommand_t : unsigned {
    // Each command is a single bit, so the last column of pak_options can name several at once:
    // PAK_CREATE | PAK_EXTRACT is 1 | 4 = 5. A further command would need a free bit such as 8,
    // not the next number.
    PAK_CREATE = 1,
    PAK_LIST = 2,
    PAK_EXTRACT = 4,
};

// These ids share one switch with the CLI_ ids in Pak_ParseArgs, so they must not take the value
// of any CLI_ id handled there.
enum pakoption_t {
    OPT_DIRECTORY = 1,
    OPT_FILES_FROM,
    OPT_VERBOSE,
};

static const clioption_t pak_options[] = {
    Cli_OutputOption("create: the pack to write (only complete packs appear)", PAK_CREATE),
    {OPT_DIRECTORY, "-C", "--directory", "DIR", "the tree to pack, or where to extract",
     PAK_CREATE | PAK_EXTRACT},
    {OPT_FILES_FROM, "-T", "--files-from", "LIST",
     "create: read FILEs from LIST, one a line (\"-\": standard\n"
     "input); blank lines and lines starting with \"#\" are skipped",
     PAK_CREATE},
    {OPT_VERBOSE, "-v", "--verbose", nullptr, "print each name packed or extracted",
     PAK_CREATE | PAK_EXTRACT},
    Cli_WerrorOption(),
    Cli_NoWarningsOption(),
    Cli_QuietOption(),
    Cli_HelpOption(),
};

// The 55 and 2048 in the help are plain text, not taken from PAK_MAX_NAME and MAX_FILES_IN_PACK,
// so a change to either limit has to be repeated here. The option count comes from sizeof, which
// works only while pak_options is an array declared above.
static const clitool_t pak_tool = {
    "brask-pak",
    "usage: brask-pak create -o OUT.pak [-C DIR] [-T LIST] [-v] [FILE...]\n"
    "       brask-pak list PAK\n"
    "       brask-pak extract PAK [-C DIR] [-v] [NAME...]\n",
    "create   Packs files into OUT.pak. Entry names are the paths relative to DIR\n"
    "         (default \".\") with \"/\" between directories: exactly the names the\n"
    "         game looks files up by. With no FILE and no LIST the whole tree\n"
    "         under DIR is packed; a FILE that is a directory adds its tree.\n"
    "         Entries are sorted by name, so the same files always give the\n"
    "         same bytes. Names are at most 55 characters and may not hold\n"
    "         \"..\", \"\\\" or \":\" or start with \"/\"; a pack holds at most 2048.\n"
    "list     Prints each entry's size and name, in the order the game\n"
    "         searches them.\n"
    "extract  Writes every entry, or the NAMEs given (an entry, or a directory\n"
    "         of entries), under DIR (default \".\").\n",
    pak_options,
    sizeof(pak_options) / sizeof(pak_options[0]),
    nullptr,
};

// Command-line words of one subcommand: the options it knows and the rest.
struct pakargs_t {
    // An empty output or listfile means the option was not given; directory is never left empty.
    std::string output, directory = ".", listfile;
    bool verbose = false, quiet = false, werror = false, no_warnings = false;
    std::vector<std::string> operands;
};

// Returns -1 when the words are good, else the status to exit with.
static int Pak_ParseArgs(const std::vector<std::string> &words, pakcommand_t command,
                         pakargs_t &out) {
    std::vector<cliarg_t> args;
    if (int status = Cli_Parse(pak_tool, words, command, args); status >= 0)
        return status;
    // Options are applied in order, so the last of several equal ones wins, while operands pile up
    // in the order they were typed.
    for (const cliarg_t &a : args) {
        switch (a.id) {
        case CLI_OPERAND: out.operands.push_back(a.value); break;
        case CLI_OUTPUT: out.output = a.value; break;
        // An empty DIR becomes "." because Pak_Join calls back() on the directory, which is
        // undefined for an empty string.
        case OPT_DIRECTORY: out.directory = a.value.empty() ? "." : a.value; break;
        case OPT_FILES_FROM: out.listfile = a.value; break;
        case OPT_VERBOSE: out.verbose = true; break;
        case CLI_QUIET: out.quiet = true; break;
        case CLI_WERROR: out.werror = true; break;
        case CLI_NO_WARNINGS: out.no_warnings = true; break;
        default: break;
        }
    }
    return -1;
}

// Joins a directory and a name for messages and file calls, leaving out a
// leading "./" so paths read the way they were given.
static std::string Pak_Join(const std::string &dir, const std::string &name) {
    // The empty name stands for the root itself, so this yields a path that stat and opendir can
    // use.
    if (name.empty())
        return dir;
    if (dir == ".")
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Everything a create run gathers before it lays the pack out.
struct pakcollect_t {
    diag_t diag;
    std::string root;
    bool verbose = false;
    // The device and inode below mean something only while this is true.
    bool output_exists = false;
    dev_t output_dev = 0;
    ino_t output_ino = 0;
    std::set<std::pair<dev_t, ino_t>> open_dirs; // the walk's current ancestors
    // Entry names already accepted, so that overlapping operands, such as a directory and a file
    // inside it, add each file once.
    std::set<std::string> names;
    // Holds the full contents of each file, so a run needs memory for the whole tree before the
    // pack is laid out.
    std::vector<pakinput_t> files;
};

// Declared early because the walk is mutually recursive: Pak_AddPath hands directories to
// Pak_AddDirectory, which calls it back for each child.
static void Pak_AddPath(pakcollect_t &c, const std::string &name);

static void Pak_AddDirectory(pakcollect_t &c, const std::string &name, const std::string &path,
                             const struct stat &st) {
    // The path cannot reveal a loop, since a link gives the same directory ever longer names;
    // device and inode stay the same.
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (c.open_dirs.count(id)) {
        Diag_Warning(c.diag, {path}, "directory loop through a symbolic link; not followed");
        return;
    }
    DIR *d = opendir(path.c_str());
    if (!d) {
        Diag_Error(c.diag, {path}, "cannot read directory: %s", std::strerror(errno));
        return;
    }
    std::vector<std::string> children;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // has to be zero beforehand.
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            children.push_back(e->d_name);
    }
    // Saved before closedir, which may change errno. A directory that fails halfway adds none of
    // its children.
    const int read_errno = errno;
    closedir(d);
    if (read_errno != 0) {
        Diag_Error(c.diag, {path}, "cannot read directory: %s", std::strerror(read_errno));
        return;
    }
    // readdir gives no fixed order; sorting keeps the messages and the verbose listing the same
    // from run to run.
    std::sort(children.begin(), children.end());
    c.open_dirs.insert(id);
    // At the root the child stands alone. Joining it to the empty name would give "/a", which
    // PakArchive_NameProblem refuses as absolute.
    for (const std::string &child : children)
        Pak_AddPath(c, name.empty() ? child : name + "/" + child);
    // Only ancestors stay in the set. Two sibling links to one directory are therefore both
    // walked, under their own names, and only a link back to an ancestor counts as a loop.
    c.open_dirs.erase(id);
}

// Adds the file or the whole tree at name, relative to the root. Problems go to c.diag and the
// walk carries on, so the caller learns of them from the error count, not from a return value.
static void Pak_AddPath(pakcollect_t &c, const std::string &name) {
    const std::string path = Pak_Join(c.root, name);
    struct stat st;
    // stat follows symbolic links, so a link is packed as the file or directory it points to.
    if (stat(path.c_str(), &st) != 0) {
        Diag_Error(c.diag, {path}, "%s", std::strerror(errno));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        Pak_AddDirectory(c, name, path, st);
        return;
    }
    // Reading a FIFO or a device could block or never end, so these are turned away before
    // Tool_ReadFile.
    if (!S_ISREG(st.st_mode)) {
        Diag_Warning(c.diag, {path}, "not a regular file; skipped");
        return;
    }
    // A pack written into the tree it is made from must not swallow its
    // previous self, or every build would differ from the last.
    if (c.output_exists && st.st_dev == c.output_dev && st.st_ino == c.output_ino) {
        Diag_Warning(c.diag, {path}, "this is the output pack; skipped");
        return;
    }
    // Needed although Pak_Create checks what the user typed: names found by the walk have not been
    // checked yet, and joining can make them too long.
    if (const char *problem = PakArchive_NameProblem(name)) {
        Diag_Error(c.diag, {path}, "cannot be packed as \"%s\": %s", Tool_Printable(name).c_str(),
                   problem);
        return;
    }
    // The name is recorded before the read, so a second mention of a file that cannot be read does
    // not report it again.
    if (!c.names.insert(name).second)
        return; // named twice on the command line or in the list: the same file
    pakinput_t f;
    f.name = name;
    std::string err;
    if (!Tool_ReadFile(path, f.data, err)) {
        Diag_Error(c.diag, {path}, "cannot read: %s", err.c_str());
        return;
    }
    if (c.verbose)
        std::printf("%s\n", name.c_str());
    c.files.push_back(std::move(f));
}

// A FILE operand as an entry name: "./" in front and "/" at the end are
// spelling, not part of the name.
static std::string Pak_OperandName(std::string s) {
    // Slashes after "./" go as well, so ".//maps/" becomes "maps/" here and "maps" below. Without
    // that it would turn into the absolute name "/maps".
    while (s.compare(0, 2, "./") == 0) {
        s.erase(0, 2);
        while (!s.empty() && s[0] == '/')
            s.erase(0, 1);
    }
    // A lone "/" is kept, so that the name check refuses it instead of it passing as the empty
    // name, which means the root.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s == ".")
        s.clear();
    return s;
}

// Pairs each kept line with its number for later messages. The text "a\n#b\n\nc" gives a with 1
// and c with 4: skipped lines still count, and the last line needs no newline.
static bool Pak_ReadList(pakcollect_t &c, const std::string &listfile,
                         std::vector<std::pair<std::string, int>> &out) {
    std::string text;
    if (listfile == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::string err;
        if (!Tool_ReadTextFile(listfile, text, err)) {
            Diag_Fail(c.diag, pak_tool.name, "cannot read the list: %s", err.c_str());
            return false;
        }
    }
    int line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string s = text.substr(pos, eol - pos);
        pos = eol + 1;
        line++;
        // Lists saved with CRLF line ends would otherwise carry the carriage return into the name.
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        if (s.empty() || s[0] == '#')
            continue;
        out.emplace_back(s, line);
    }
    return true;
}

// Names are gathered from the list first, then from the operands. Errors on single names do not
// stop the gathering, but any of them stops the run before the pack is built.
static int Pak_Create(const std::vector<std::string> &args) {
    pakargs_t a;
    if (int status = Pak_ParseArgs(args, PAK_CREATE, a); status >= 0)
        return status;
    if (a.output.empty())
        return Cli_UsageError(pak_tool, "create needs an output pack (-o OUT.pak)");

    pakcollect_t c;
    Cli_SetWarnings(c.diag, a.werror, a.no_warnings);
    c.root = a.directory;
    c.verbose = a.verbose;
    struct stat st;
    if (stat(c.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Diag_Error(c.diag, {c.root}, "not a directory");
        return Cli_Failed(pak_tool, c.diag, a.output);
    }
    // Looked up before the walk, so Pak_AddPath can recognise the old pack by identity even when
    // it is reached through a link or another spelling of its path. If stat fails, no file is
    // skipped on this ground.
    if (stat(a.output.c_str(), &st) == 0) {
        c.output_exists = true;
        c.output_dev = st.st_dev;
        c.output_ino = st.st_ino;
    }

    std::vector<std::pair<std::string, int>> listed;
    if (!a.listfile.empty() && !Pak_ReadList(c, a.listfile, listed))
        return Cli_Failed(pak_tool, c.diag, a.output);
    for (const auto &[text, line] : listed) {
        std::string name = Pak_OperandName(text);
        // An empty name means the whole root here, so it bypasses the check, which would refuse
        // it. Checking before Pak_AddPath keeps a name such as "../x" from reaching stat, and lets
        // the message point at the line in the list.
        if (const char *problem = name.empty() ? nullptr : PakArchive_NameProblem(name)) {
            Diag_Error(c.diag, {a.listfile == "-" ? "<stdin>" : a.listfile, line, 0}, "\"%s\": %s",
                       Tool_Printable(text).c_str(), problem);
            continue;
        }
        Pak_AddPath(c, name);
    }
    for (const std::string &operand : a.operands) {
        std::string name = Pak_OperandName(operand);
        if (const char *problem = name.empty() ? nullptr : PakArchive_NameProblem(name)) {
            Diag_Fail(c.diag, pak_tool.name, "\"%s\": %s", Tool_Printable(operand).c_str(),
                      problem);
            continue;
        }
        Pak_AddPath(c, name);
    }
    // Tests whether a list was named, not whether it held anything, so an empty list gives an
    // empty pack rather than the whole tree.
    if (a.listfile.empty() && a.operands.empty())
        Pak_AddPath(c, "");
    // Comes before the error test, so if the warning is counted as an error nothing is written.
    if (c.files.empty())
        Diag_Warning(c.diag, {a.output}, "no files to pack; the pack is empty");
    if (c.diag.errors > 0)
        return Cli_Failed(pak_tool, c.diag, a.output);

    std::vector<uint8_t> bytes;
    std::string err;
    if (!PakArchive_Build(c.files, bytes, err)) {
        Diag_Error(c.diag, {a.output}, "%s", err.c_str());
        return Cli_Failed(pak_tool, c.diag, a.output);
    }
    if (!Tool_CreatePath(a.output, err) || !Tool_WriteFileAtomic(a.output, bytes, err)) {
        Diag_Error(c.diag, {a.output}, "cannot write: %s", err.c_str());
        return Cli_Failed(pak_tool, c.diag, a.output);
    }
    Cli_Success(pak_tool, a.quiet, "wrote %s (%zu file%s, %zu bytes)", a.output.c_str(),
                c.files.size(), c.files.size() == 1 ? "" : "s", bytes.size());
    return TOOL_EXIT_OK;
}

// Reads and checks a pack; every problem is reported against its file.
static bool Pak_Load(diag_t &diag, const std::string &path, std::vector<uint8_t> &bytes,
                     pakarchive_t &pak) {
    // The entries hold only positions into bytes, so the caller must keep bytes unchanged for as
    // long as it reads file data through pak.
    std::string err;
    if (!Tool_ReadFile(path, bytes, err)) {
        Diag_Fail(diag, pak_tool.name, "%s", err.c_str());
        return false;
    }
    std::vector<std::string> problems;
    if (!PakArchive_Parse(bytes.data(), bytes.size(), pak, problems)) {
        for (const std::string &p : problems)
            Diag_Error(diag, {path}, "%s", p.c_str());
        return false;
    }
    return true;
}

static int Pak_List(const std::vector<std::string> &args) {
    pakargs_t a;
    if (int status = Pak_ParseArgs(args, PAK_LIST, a); status >= 0)
        return status;
    if (a.operands.size() != 1)
        return Cli_UsageError(pak_tool, "list takes one pack");
    diag_t diag;
    std::vector<uint8_t> bytes;
    pakarchive_t pak;
    if (!Pak_Load(diag, a.operands[0], bytes, pak))
        return TOOL_EXIT_INPUT;
    // Entries are listed as stored, repeats included. Parsing does not apply the name rules, so a
    // name may hold control characters and goes through Tool_Printable.
    for (const pakentry_t &e : pak.entries)
        std::printf("%10d  %s\n", e.filelen, Tool_Printable(e.name).c_str());
    return TOOL_EXIT_OK;
}

// True when some leading directory of name is itself an entry being written.
static bool Pak_ParentIsFile(const std::set<std::string> &names, const std::string &name,
                             std::string &parent) {
    // Tests each leading directory, shortest first: for "a/b/c" that is "a", then "a/b". The full
    // name is not tested, since it is in the set itself. parent is meaningful only when the result
    // is true.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        parent = name.substr(0, slash);
        if (names.count(parent))
            return true;
    }
    return false;
}

static int Pak_Extract(const std::vector<std::string> &args) {
    pakargs_t a;
    if (int status = Pak_ParseArgs(args, PAK_EXTRACT, a); status >= 0)
        return status;
    if (a.operands.empty())
        return Cli_UsageError(pak_tool, "extract needs a pack");
    const std::string pakpath = a.operands[0];
    diag_t diag;
    Cli_SetWarnings(diag, a.werror, a.no_warnings);
    std::vector<uint8_t> bytes;
    pakarchive_t pak;
    if (!Pak_Load(diag, pakpath, bytes, pak))
        return Cli_Failed(pak_tool, diag, "");

    // The engine finds the first of several equal names, so that is the one
    // extracted.
    std::vector<const pakentry_t *> chosen;
    std::set<std::string> names;
    // Operand 0 is the pack, so wanted[k] comes from operand k + 1; the message for a missing name
    // uses that to quote what was typed.
    std::vector<std::string> wanted(a.operands.begin() + 1, a.operands.end());
    for (std::string &w : wanted)
        w = Pak_OperandName(w);
    std::vector<bool> found(wanted.size(), false);
    for (size_t i = 0; i < pak.entries.size(); i++) {
        const pakentry_t &e = pak.entries[i];
        bool take = wanted.empty();
        for (size_t k = 0; k < wanted.size(); k++) {
            const std::string &w = wanted[k];
            // "maps" takes "maps" and "maps/a" but not "maps2/a", because the character after the
            // prefix must be a slash. An empty name, from "." or "./", takes everything.
            if (w.empty() || e.name == w ||
                (e.name.size() > w.size() && e.name.compare(0, w.size(), w) == 0 &&
                 e.name[w.size()] == '/')) {
                take = true;
                found[k] = true;
            }
        }
        if (!take)
            continue;
        // Reached only for wanted entries, so names ends up holding exactly what will be written.
        // Pak_ParentIsFile needs it complete, which is why that check waits for a second loop.
        if (!names.insert(e.name).second) {
            Diag_Warning(diag, {pakpath}, "entry %zu repeats \"%s\"; only the first is extracted",
                         i, Tool_Printable(e.name).c_str());
            continue;
        }
        chosen.push_back(&e);
    }
    for (size_t k = 0; k < wanted.size(); k++) {
        if (!found[k])
            Diag_Error(diag, {pakpath}, "no entry named \"%s\"",
                       Tool_Printable(a.operands[k + 1]).c_str());
    }
    // Every check happens before the first file is written.
    for (const pakentry_t *e : chosen) {
        std::string parent;
        // PakArchive_Parse accepts any terminated name, so this is where an entry such as "../x"
        // is kept from being written outside the target directory. Entries that were not chosen
        // are not checked and do not block the rest.
        if (const char *problem = PakArchive_NameProblem(e->name)) {
            Diag_Error(diag, {pakpath}, "entry \"%s\" is not extracted: %s",
                       Tool_Printable(e->name).c_str(), problem);
        } else if (Pak_ParentIsFile(names, e->name, parent)) {
            Diag_Error(diag, {pakpath},
                       "entry \"%s\" needs a directory where entry \"%s\" is a file",
                       Tool_Printable(e->name).c_str(), parent.c_str());
        }
    }
    if (diag.errors > 0)
        return Cli_Failed(pak_tool, diag, "");

    // The first failed write ends the run; files written before it stay in place.
    for (const pakentry_t *e : chosen) {
        const std::string path = Pak_Join(a.directory, e->name);
        std::string err;
        // The pointer and length need no test here, as PakArchive_Parse has already refused
        // entries reaching outside bytes.
        if (!Tool_CreatePath(path, err) ||
            !Tool_WriteFileAtomic(path, bytes.data() + e->filepos, static_cast<size_t>(e->filelen),
                                  err)) {
            Diag_Error(diag, {path}, "cannot write: %s", err.c_str());
            return Cli_Failed(pak_tool, diag, "");
        }
        if (a.verbose)
            std::printf("%s\n", e->name.c_str());
    }
    Cli_Success(pak_tool, a.quiet, "extracted %zu file%s into %s", chosen.size(),
                chosen.size() == 1 ? "" : "s", a.directory.c_str());
    return TOOL_EXIT_OK;
}

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        Cli_PrintHelp(pak_tool, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::string command = args[0];
    if (command == "create" || command == "list" || command == "extract") {
        // The subcommands parse only the words after their own name, otherwise it would be taken
        // as the first operand.
        args.erase(args.begin());
        if (command == "create")
            return Pak_Create(args);
        if (command == "list")
            return Pak_List(args);
        return Pak_Extract(args);
    }
    // "brask-pak --help", or a word that names no command.
    std::vector<cliarg_t> parsed;
    if (int status = Cli_Parse(pak_tool, args, 0, parsed); status >= 0)
        return status;
    return Cli_UsageError(pak_tool, "unknown command \"%s\" (create, list or extract)",
                          Tool_Printable(command).c_str());
}
