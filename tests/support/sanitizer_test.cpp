// Programs stopped by a sanitizer must fail the test that ran them: the
// runners' check, and in the sanitizer builds the exit status CTest gives
// such a program (a real memory error and a real overflow in a child).
#include "sanitizer.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(SanitizerReports, TheRunnersCheckFailsOnAReport) {
    struct {
        int status;
        const char *output;
        bool reported;
    } cases[] = {
        {1, "tool: error: bad input\n", false},
        {0, "", false},
        {1, "==12==ERROR: AddressSanitizer: heap-buffer-overflow on address", true},
        {1, "x.cpp:3:5: runtime error: signed integer overflow", true},
        {23, "==9==ERROR: LeakSanitizer: detected memory leaks", true},
        {TEST_SANITIZER_EXITCODE, "", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Test_SanitizerReported(c.status, c.output), c.reported) << c.output;
        if (c.reported)
            EXPECT_NONFATAL_FAILURE(Test_CheckSanitizer("prog", c.status, c.output),
                                    "stopped by a sanitizer");
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Runs f in a child with its standard error captured; gives the exit status.
static int RunChild(void (*f)(), std::string &err) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        f();
        _exit(0);
    }
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0)
        err.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static volatile int sink;

TEST(SanitizerReports, AStoppedProgramExitsWithTheSanitizersStatus) {
    void (*faults[])() = {
        [] {
            int *p = static_cast<int *>(std::malloc(4 * sizeof(int)));
            p[4 + sink] = 1; // one past the end
            std::free(p);
        },
        [] {
            int big = INT_MAX - sink;
            sink = big + 1;
        },
    };
    for (auto fault : faults) {
        std::string err;
        int status = RunChild(fault, err);
        EXPECT_EQ(status, TEST_SANITIZER_EXITCODE) << err;
        EXPECT_TRUE(Test_SanitizerReported(1, err)) << err;
    }
}
#endif
