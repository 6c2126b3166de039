// The level guide's examples, run as the guide gives them: its first map is
// compiled with its commands, and what the commands print has the shape the
// guide shows (the figures may differ). Paths under build/play are taken in
// this build's tree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string GuideRead(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The guide's fenced blocks, each as its lines.
std::vector<std::vector<std::string>> GuideBlocks(const std::string &text) {
    std::vector<std::vector<std::string>> blocks;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inside = !inside;
            if (inside)
                blocks.emplace_back();
            continue;
        }
        if (inside)
            blocks.back().push_back(line);
    }
    return blocks;
}

// A line with its figures and its spacing taken out, so a line of the guide
// and one of the tool compare by their words alone.
std::string GuideShape(const std::string &line) {
    std::string out;
    bool space = false;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isdigit(c)) {
            while (i + 1 < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '.'))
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

struct guiderun_t {
    int status = -1;
    std::string out;
};

// Runs a command of the guide in dir, with the tools and build/play of this build.
guiderun_t GuideRun(const std::string &dir, std::string command) {
    const std::string play = "build/play", tool = "brask-level";
    for (size_t at; (at = command.find(play)) != std::string::npos;)
        command.replace(at, play.size(), BRASK_BINARY_DIR);
    if (command.rfind(tool, 0) == 0)
        command.replace(0, tool.size(), BRASK_BINARY_DIR "/bin/brask-level");
    std::string cmd = "cd '" + dir + "' && " + command + " >out.txt 2>&1";
    int rc = std::system(cmd.c_str());
    guiderun_t r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = GuideRead(dir + "/out.txt");
    for (size_t at; (at = r.out.find(BRASK_BINARY_DIR)) != std::string::npos;)
        r.out.replace(at, std::string(BRASK_BINARY_DIR).size(), play);
    return r;
}

// Every line the guide shows (but "..." lines) appears, shaped alike and in
// its order, in what the tool printed.
void GuideExpectShown(const std::vector<std::string> &shown, const std::string &printed) {
    std::vector<std::string> lines;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);)
        lines.push_back(GuideShape(line));
    size_t at = 0;
    for (const std::string &want : shown) {
        if (GuideShape(want) == "...")
            continue;
        std::string shape = GuideShape(want);
        while (at < lines.size() && lines[at] != shape)
            at++;
        EXPECT_LT(at, lines.size()) << "the guide shows\n  " << want << "\nbut the tool printed\n"
                                    << printed;
        if (at == lines.size())
            return;
        at++;
    }
}

} // namespace

TEST(LevelGuide, TheFirstMapAndTheExampleCommandsWorkAsShown) {
    std::string guide = GuideRead(BRASK_SOURCE_DIR "/docs/level-compiler.md");
    auto blocks = GuideBlocks(guide);
    char tmpl[] = "/tmp/brask-guide-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    fs::create_directories(dir + "/maps");

    // The first map, saved where the guide says.
    bool have_map = false;
    for (const auto &b : blocks) {
        if (b.empty() || b[0].rfind("// maps/first.map", 0) != 0)
            continue;
        std::ofstream f(dir + "/maps/first.map");
        for (const std::string &line : b)
            f << line << "\n";
        have_map = true;
    }
    ASSERT_TRUE(have_map) << "the guide has no block starting \"// maps/first.map\"";

    // Each block of "$ " commands is run in turn; a block right after one
    // shows what its last command prints, unless it is a command block too.
    int commands = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        std::vector<std::string> shown;
        std::string last;
        guiderun_t r;
        for (const std::string &line : blocks[i]) {
            if (line.rfind("$ ", 0) == 0) {
                last = line.substr(2);
                SCOPED_TRACE(last);
                r = GuideRun(dir, last);
                EXPECT_EQ(r.status, 0) << r.out;
                commands++;
                shown.clear();
            } else if (!last.empty()) {
                shown.push_back(line);
            }
        }
        if (last.empty())
            continue;
        if (shown.empty() && i + 1 < blocks.size() && !blocks[i + 1].empty() &&
            blocks[i + 1][0].rfind("$ ", 0) != 0)
            shown = blocks[i + 1];
        SCOPED_TRACE(last);
        GuideExpectShown(shown, r.out);
    }
    EXPECT_GE(commands, 3);
    fs::remove_all(dir);
}
