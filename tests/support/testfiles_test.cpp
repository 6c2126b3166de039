// The scratch folder's life: removed with its object, kept on request, and
// removed at exit when never destroyed, by the process that made it alone,
// so a forked child cannot take its parent's folder with it.
#include "testfiles.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs f in a child that then exits normally; gives what it wrote to the pipe.
static std::string InChild(void (*f)(int fd)) {
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        f(fds[1]);
        close(fds[1]);
        std::exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST(TempDir, IsRemovedByTheProcessThatMadeItOnly) {
    std::string path;
    {
        tempdir_t dir;
        path = dir.path;
        Test_WriteFile(dir / "a/b.txt", "x");
        EXPECT_EQ(Test_ReadFile(dir / "a/b.txt"), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    {
        tempdir_t dir;
        dir.keep = true;
        path = dir.path;
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove_all(path);

    // One the child makes and never destroys (a suite's, kept by a static
    // pointer) goes when the child exits.
    std::string child = InChild([](int fd) {
        static tempdir_t *dir = new tempdir_t;
        Test_WriteFile(*dir / "left.txt", "x");
        (void)!write(fd, dir->path.data(), dir->path.size());
    });
    ASSERT_FALSE(child.empty());
    EXPECT_FALSE(std::filesystem::exists(child));

    // The parent's survive the child's exit, whether it has them as objects
    // of its own or never destroyed.
    tempdir_t mine;
    static tempdir_t *shared = new tempdir_t;
    InChild([](int) {});
    EXPECT_TRUE(std::filesystem::exists(mine.path));
    EXPECT_TRUE(std::filesystem::exists(shared->path));
}
