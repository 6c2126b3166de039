// The example commands of the README and the manuals in docs/, run as a new
// user would run them, so the texts cannot drift from the programs. Every
// command line of a code block is found by itself (a new example is run
// without anyone listing it) and must work: the tools' examples run in one
// scratch folder, in the order the texts give them, over inputs made there;
// output a text shows after a "$ " line must appear, figures aside. The
// level guide's examples are run by the level compiler's own guide test.
//
// What cannot run here is still checked: `./setup` builds a whole tree (its
// mode must be one the script has), the benchmarks and the reference-picture
// update run for minutes or rewrite committed files (the programs must be in
// this build), and the engine's command lines, which open a window for a
// player, run headless over the sample game and then quit, so their switches
// and commands are known to the engine.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct docexample_t {
    std::string where;              // file:line
    std::string command;            // without "$ " and the trailing comment
    std::vector<std::string> shown; // what the text shows it printing
};

bool DocStartsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool DocIsCommand(const std::string &line) {
    for (const char *p : {"brask ", "brask-", "./setup", "build/", "bench/", "BRASK_", "SDL_"})
        if (DocStartsWith(line, p))
            return true;
    return false;
}

// A command line without its comment: "#" after two spaces begins one.
std::string DocStripComment(std::string line) {
    size_t at = line.find("  #");
    if (at != std::string::npos)
        line.erase(at);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// The command lines of a text's code blocks, fenced or indented by four
// spaces, with the lines shown after each "$ " command.
std::vector<docexample_t> DocExamples(const std::string &name) {
    std::string text = Test_ReadFile(std::string(BRASK_SOURCE_DIR) + "/" + name);
    EXPECT_FALSE(text.empty()) << name;
    std::vector<docexample_t> found;
    std::istringstream in(text);
    bool fenced = false, after_blank = true, indented = false;
    docexample_t *showing = nullptr;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        if (DocStartsWith(line, "```")) {
            fenced = !fenced;
            showing = nullptr;
            continue;
        }
        indented = !fenced && DocStartsWith(line, "    ") && (indented || after_blank);
        after_blank = line.empty();
        if (!fenced && !indented) {
            if (!line.empty())
                showing = nullptr;
            continue;
        }
        std::string body = indented ? line.substr(4) : line;
        bool dollar = DocStartsWith(body, "$ ");
        if (dollar)
            body = body.substr(2);
        if (DocIsCommand(body)) {
            found.push_back({name + ":" + std::to_string(number), DocStripComment(body), {}});
            showing = dollar ? &found.back() : nullptr;
        } else if (showing) {
            showing->shown.push_back(body);
        }
    }
    return found;
}

// README's inline engine command lines (`brask ...`, `./setup play ...`).
std::vector<docexample_t> DocInlineEngineLines(const std::string &name) {
    std::string text = Test_ReadFile(std::string(BRASK_SOURCE_DIR) + "/" + name);
    std::vector<docexample_t> found;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        for (size_t at = 0; (at = line.find('`', at)) != std::string::npos;) {
            size_t end = line.find('`', at + 1);
            if (end == std::string::npos)
                break;
            std::string span = line.substr(at + 1, end - at - 1);
            if (DocStartsWith(span, "brask ") || DocStartsWith(span, "./setup "))
                found.push_back({name + ":" + std::to_string(number), span, {}});
            at = end + 1;
        }
    }
    return found;
}

std::vector<std::string> DocWords(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// A line with its figures and spacing taken out, so the text's line and the
// program's compare by their words alone.
std::string DocShape(const std::string &line) {
    std::string out;
    bool space = false;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isdigit(c) || (c == '-' && i + 1 < line.size() && std::isdigit(line[i + 1]))) {
            while (i + 1 < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '.' ||
                    line[i + 1] == 'e' || line[i + 1] == '-'))
                i++;
            out += '#';
            space = false;
        } else if (std::isspace(c)) {
            space = !out.empty();
        } else {
            if (space)
                out += ' ';
            out += static_cast<char>(c);
            space = false;
        }
    }
    return out;
}

// Every line shown (but "..." lines) appears, shaped alike and in order.
void DocExpectShown(const docexample_t &ex, const std::string &printed) {
    std::vector<std::string> lines;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);)
        lines.push_back(DocShape(line));
    size_t at = 0;
    for (const std::string &want : ex.shown) {
        std::string shape = DocShape(want);
        if (shape == "...")
            continue;
        while (at < lines.size() && lines[at] != shape)
            at++;
        ASSERT_LT(at, lines.size())
            << ex.where << " shows\n  " << want << "\nbut `" << ex.command << "` printed\n"
            << printed;
        at++;
    }
}

// The scratch folder of the tools' examples: the sample game's sources
// (read only), a staging copy of its built level as the play build leaves
// it, and the small inputs the examples name.
void DocMakeWorkspace(const std::string &ws) {
    fs::create_symlink(BRASK_SOURCE_DIR "/game", ws + "/game");
    const std::string stage = BRASK_BINARY_DIR "/game-stage";
    fs::create_directories(ws + "/build/play/game-stage/maps");
    fs::copy_file(stage + "/maps/start.bsp", ws + "/build/play/game-stage/maps/start.bsp");
    // Packs: a tree to pack, and a folder with a level and a program.
    for (const char *dir : {"/stage", "/dir"}) {
        Test_WriteFile(ws + dir + "/progs.dat", Test_ReadBytes(stage + "/progs.dat"));
        Test_WriteFile(ws + dir + "/maps/e1.bsp", Test_ReadBytes(stage + "/maps/start.bsp"));
    }
    // The interface archive's lumps, and a list of them.
    Test_WriteFile(ws + "/conchars.raw", std::vector<uint8_t>(128 * 128, 1));
    Test_WriteFile(ws + "/disc.lmp", Test_MakePic(24, 24, 7));
    Test_WriteFile(ws + "/tile.lmp", Test_MakePic(64, 64, 9));
    Test_WriteFile(ws + "/gfx.lst", "conchars.raw\ndisc.lmp\n-n backtile -t pic tile.lmp\n");
    // A level textured from an archive: the guide's first room.
    std::string guide = Test_ReadFile(BRASK_SOURCE_DIR "/docs/level-compiler.md");
    size_t from = guide.find("// maps/first.map");
    ASSERT_NE(from, std::string::npos) << "the level guide has lost its first map";
    size_t to = guide.find("```", from);
    Test_WriteFile(ws + "/maps/e1.map", guide.substr(from, to - from));
    run_result_t wad = Test_Run(Test_ToolBinary("brask-level"),
                                {"-q", "--make-test-wad", ws + "/textures/test.wad"}, ws);
    ASSERT_EQ(wad.status, 0) << wad.err;
    // Meshes and pictures: the player's mesh and skin under the examples'
    // names, and textures of the game as pictures to convert.
    const std::string models = BRASK_SOURCE_DIR "/game/models/";
    for (const char *obj : {"gem.obj", "gem1.obj", "gem2.obj", "barrel.obj"})
        fs::copy_file(models + "player.obj", ws + "/" + obj);
    for (const char *png : {"gem.png", "barrel.png"})
        fs::copy_file(models + "player.png", ws + "/" + png);
    const std::string textures = BRASK_SOURCE_DIR "/game/textures/";
    for (const char *png : {"b1.png", "b2.png", "f1.png", "f2.png", "f3.png", "f4.png", "pause.png",
                            "photo.png", "render.png", "old.png", "face.png"})
        fs::copy_file(textures + "wall1.png", ws + "/" + png);
}

// An example without its optional trailing names ("extract ... [NAME...]"
// runs as it stands without them).
std::string DocWithoutOptionalNames(std::string command) {
    for (size_t at; (at = command.find(" [NAME...]")) != std::string::npos;)
        command.erase(at, 10);
    return command;
}

// Runs a tool's example through the shell in the workspace, the build's
// tools first on the path.
run_result_t DocRunTool(const std::string &ws, const std::string &command) {
    return Test_Run("/bin/sh", {"-c", "PATH='" BRASK_BINARY_DIR "/bin':\"$PATH\" " + command}, ws);
}

// A synopsis names its options and placeholders rather than files.
bool DocIsSynopsis(const std::string &command) {
    if (command.find("[options]") != std::string::npos || command.find("...") != std::string::npos)
        return true;
    for (const std::string &w : DocWords(command))
        if (w.size() > 1 && std::all_of(w.begin(), w.end(), [](char c) {
                return std::isupper(static_cast<unsigned char>(c)) || c == '.' || c == '_';
            }))
            return true;
    return false;
}

const char *doc_texts[] = {
    "README.md",       "docs/architecture.md", "docs/game-language.md", "docs/model-compiler.md",
    "docs/network.md", "docs/physics.md",      "docs/pictures.md"};

} // namespace

TEST(DocExamples, ToolCommandsRunAndPrintWhatTheTextsShow) {
    tempdir_t ws;
    DocMakeWorkspace(ws.path);
    if (HasFatalFailure())
        return;
    int ran = 0;
    for (const char *text : doc_texts) {
        for (const docexample_t &ex : DocExamples(text)) {
            if (!DocStartsWith(ex.command, "brask-"))
                continue;
            SCOPED_TRACE(ex.where + ": " + ex.command);
            std::string command = DocWithoutOptionalNames(ex.command);
            std::vector<std::string> words = DocWords(command);
            if (DocIsSynopsis(command)) {
                // The synopsis's options are the tool's own.
                run_result_t help = Test_Run(Test_ToolBinary(words[0]), {"--help"});
                EXPECT_EQ(help.status, 0) << help.err;
                for (const std::string &w : words) {
                    if (DocStartsWith(w, "--")) {
                        EXPECT_NE((help.out + help.err).find(w), std::string::npos)
                            << words[0] << " --help does not list " << w;
                    }
                }
                continue;
            }
            run_result_t r = DocRunTool(ws.path, command);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            DocExpectShown(ex, r.out + r.err);
            ran++;
        }
    }
    // The build in the texts is the play build; its staging copy is real.
    EXPECT_GT(ran, 20) << "the texts' tool examples were not found";
    ws.keep = HasFailure();
}

TEST(DocExamples, EngineCommandLinesStartAndQuit) {
    tempdir_t base;
    ASSERT_TRUE(Test_CopySampleGame(base.path));
    std::string setup = Test_ReadFile(BRASK_SOURCE_DIR "/setup");
    std::vector<docexample_t> examples = DocExamples("README.md");
    for (const docexample_t &ex : DocInlineEngineLines("README.md"))
        examples.push_back(ex);
    std::vector<std::vector<std::string>> done;
    int ran = 0;
    for (const docexample_t &ex : examples) {
        SCOPED_TRACE(ex.where + ": " + ex.command);
        std::vector<std::string> words = DocWords(ex.command);
        if (words[0] == "./setup") {
            ASSERT_GE(words.size(), 2u);
            EXPECT_NE(setup.find("\n" + words[1] + ")\n"), std::string::npos)
                << "setup has no mode " << words[1];
            for (size_t i = 2; i < words.size(); i++) {
                if (DocStartsWith(words[i], "--")) {
                    EXPECT_NE(setup.find('"' + words[i] + '"'), std::string::npos)
                        << "setup " << words[1] << " takes no " << words[i];
                }
            }
            if (words[1] != "play")
                continue;
            // What `./setup play ARGS` runs, after building: the engine with ARGS.
            words[0] = "brask";
            words.erase(words.begin() + 1);
        }
        if (words[0] != "brask")
            continue;
        std::vector<std::string> args(words.begin() + 1, words.end());
        args.erase(std::remove(args.begin(), args.end(), "..."), args.end());
        bool help = std::find(args.begin(), args.end(), "--help") != args.end();
        // A replay takes its command line, the quit included, from the
        // recording the README's "-record" example made before it.
        bool replay = args.size() == 1 && args[0] == "-playback";
        if (!help && !replay && std::find(args.begin(), args.end(), "+quit") == args.end())
            args.push_back("+quit");
        // The same command line in two places runs once.
        if (std::find(done.begin(), done.end(), args) != done.end())
            continue;
        done.push_back(args);
        run_result_t r = Test_Run(Test_BraskBinary(), args, base.path, 30);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (help) {
            // Every switch the README's table lists is one the engine explains.
            std::string readme = Test_ReadFile(BRASK_SOURCE_DIR "/README.md");
            for (size_t at = 0; (at = readme.find("\n| `", at)) != std::string::npos;) {
                at += 4;
                std::string sw = readme.substr(at, readme.find('`', at) - at);
                sw = sw.substr(0, sw.find(' '));
                if (sw[0] == '-' || sw[0] == '+') {
                    EXPECT_NE(r.out.find(sw), std::string::npos) << "brask --help lacks " << sw;
                }
            }
        }
        ran++;
    }
    EXPECT_GT(ran, 5) << "the README's engine command lines were not found";
}

TEST(DocExamples, ProgramsTheTextsNameAreInTheBuild) {
    // Benchmarks run for minutes and the reference update rewrites committed
    // pictures, so neither is run here; the fuzz build is a tree of its own.
    for (const docexample_t &ex : DocExamples("README.md")) {
        std::vector<std::string> words = DocWords(ex.command);
        while (!words.empty() && words[0].find('=') != std::string::npos)
            words.erase(words.begin());
        if (words.empty())
            continue;
        SCOPED_TRACE(ex.where + ": " + ex.command);
        const std::string &program = words[0];
        if (DocStartsWith(program, "bench/")) {
            EXPECT_TRUE(fs::exists(BRASK_SOURCE_DIR "/" + program)) << program;
        } else if (DocStartsWith(program, "build/test/")) {
#ifndef BRASK_BENCH_BUILT
            if (program.find("/bench/") != std::string::npos)
                continue;
#endif
            EXPECT_TRUE(fs::exists(BRASK_BINARY_DIR + program.substr(10))) << program;
        }
    }
}
