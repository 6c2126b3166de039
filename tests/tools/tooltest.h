// Helpers for tests that drive an authoring tool the way an author does: run
// the built program with arguments, capture its exit status and output, and
// look at the files it left behind in a scratch directory of the test's own.
#pragma once

#include "../support/sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct toolrun_t {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

inline std::vector<uint8_t> ToolTest_Read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string ToolTest_ReadText(const std::string &path) {
    std::vector<uint8_t> b = ToolTest_Read(path);
    return std::string(b.begin(), b.end());
}

inline void ToolTest_Write(const std::string &path, const void *data, size_t size) {
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    ASSERT_TRUE(f.good()) << "cannot write fixture " << path;
}
inline void ToolTest_Write(const std::string &path, const std::vector<uint8_t> &data) {
    ToolTest_Write(path, data.data(), data.size());
}
inline void ToolTest_Write(const std::string &path, const std::string &text) {
    ToolTest_Write(path, text.data(), text.size());
}

// Every regular file under dir, as paths relative to it, sorted.
inline std::vector<std::string> ToolTest_Files(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file())
            names.push_back(std::filesystem::relative(it->path(), dir).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs BRASK_BINARY_DIR/bin/<tool> with args, in cwd, with stdin_text on its
// standard input.
inline toolrun_t ToolTest_Run(const std::string &tool, const std::vector<std::string> &args,
                              const std::string &cwd, const std::string &stdin_text = "") {
    const std::string program = std::string(BRASK_BINARY_DIR) + "/bin/" + tool;
    const std::string capture = cwd + "/.capture-";
    ToolTest_Write(capture + "in", stdin_text);
    toolrun_t r;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        int in = open((capture + "in").c_str(), O_RDONLY);
        int out = open((capture + "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((capture + "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.out = ToolTest_ReadText(capture + "out");
    r.err = ToolTest_ReadText(capture + "err");
    Test_CheckSanitizer(program, r.status, r.err + r.out);
    for (const char *c : {"in", "out", "err"})
        std::filesystem::remove(capture + c);
    return r;
}

// A fresh scratch directory per test, under the build tree, removed again
// when the test passes so a failure can be looked at.
class ToolTest : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string tag = std::string(t->test_suite_name()) + "." + t->name();
        for (char &c : tag) {
            if (c == '/')
                c = '_';
        }
        dir = std::string(BRASK_BINARY_DIR) + "/test-scratch/" + tag;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!HasFailure())
            std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string &name) const { return dir + "/" + name; }
};
