// Programs run as processes for tests, and the fixtures our tools build.
#include "testrun.h"

#include "sanitizer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs as child processes and collects what they print, then uses that to build levels
// and game programs and to run the engine. Test_Run forks the child, reads both of its pipes
// through Test_Drain until they close, reaps it and passes the result to the sanitizer check. The
// compile helpers and EngineRunTest only prepare directories, files and arguments around it. Here,
// an end of file or a real read error closes a stream, while an interrupted read leaves it open
// for the next round.
static void Test_Drain(int fd, std::string &out, bool &open) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0)
        out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

run_result_t Test_Run(const std::string &program, const std::vector<std::string> &args,
                      const std::string &workdir, int timeout_sec, const std::string &input) {
    run_result_t r;
    // The input waits in a file of its own, so neither side can block on a
    // full pipe; without any the program reads an empty one.
    FILE *in = std::tmpfile();
    int outp[2], errp[2];
    if (!in || pipe(outp) || pipe(errp)) {
        ADD_FAILURE() << "cannot capture the output of " << program;
        if (in)
            std::fclose(in);
        return r;
    }
    // The flush moves the text from the stdio buffer into the file. The rewind then matters to the
    // child, which shares this file offset and would otherwise start reading at the end.
    if (std::fwrite(input.data(), 1, input.size(), in) != input.size() || std::fflush(in) != 0 ||
        lseek(fileno(in), 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "cannot write the input of " << program;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(in), 0);
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        close(outp[0]);
        close(errp[0]);
        // Status 126 means the working directory could not be entered and 127 that the program
        // could not be executed. _exit keeps the forked copy of the test from running exit
        // handlers or flushing inherited buffers.
        if (chdir(workdir.c_str()) != 0)
            _exit(126);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::fclose(in);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << program;
        for (int fd : {outp[0], outp[1], errp[0], errp[1]})
            close(fd);
        return r;
    }
    // The parent must drop its write ends, or the pipes would never report end of file and the
    // loop below would not finish.
    close(outp[1]);
    close(errp[1]);

    bool outopen = true, erropen = true;
    int waited_ms = 0;
    while (outopen || erropen) {
        pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
        int n = poll(fds, 2, 100);
        if (n == 0) {
            // Only a poll that finds nothing on either pipe adds to the wait. With a limit of 60
            // seconds, the 601st such poll kills the child.
            waited_ms += 100;
            if (waited_ms > timeout_sec * 1000) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << program << " timed out";
                break;
            }
            continue;
        }
        // POLLHUP is handled like data because the read that follows either returns the remaining
        // bytes or the 0 that marks the stream closed.
        if (outopen && (fds[0].revents & (POLLIN | POLLHUP)))
            Test_Drain(outp[0], r.out, outopen);
        if (erropen && (fds[1].revents & (POLLIN | POLLHUP)))
            Test_Drain(errp[0], r.err, erropen);
    }
    close(outp[0]);
    close(errp[0]);
    int status = 0;
    // Also reached after a timeout, so a killed child is reaped too; having ended by a signal, it
    // gets status -1.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Test_CheckSanitizer(program, r.status, r.err + r.out);
    return r;
}

std::string Test_BraskBinary() {
    return std::string(BRASK_BINARY_DIR) + "/brask";
}

std::string Test_ToolBinary(const std::string &name) {
    return std::string(BRASK_BINARY_DIR) + "/bin/" + name;
}

bool Test_CompileLevel(const std::string &mapfile, const std::string &bspfile) {
    std::string dir = std::filesystem::path(bspfile).parent_path().string();
    std::filesystem::create_directories(dir);
    std::string wad = dir + "/test.wad";
    // The texture file is made once per output directory and reused by later levels there. It sits
    // beside the level because that directory is passed to the compiler with -w.
    if (!Test_FileExists(wad)) {
        run_result_t w = Test_Run(Test_ToolBinary("brask-level"), {"--make-test-wad", wad});
        if (w.status != 0) {
            ADD_FAILURE() << "brask-level --make-test-wad: " << w.err;
            return false;
        }
    }
    run_result_t r =
        Test_Run(Test_ToolBinary("brask-level"), {"-q", "-w", dir, "-o", bspfile, mapfile});
    if (r.status != 0)
        ADD_FAILURE() << "brask-level " << mapfile << ": " << r.err;
    return r.status == 0;
}

bool Test_CompileProgram(const std::vector<std::string> &sources, const std::string &progsfile) {
    // The output directory is created first, so a test can start from an empty base directory.
    std::filesystem::create_directories(std::filesystem::path(progsfile).parent_path());
    std::vector<std::string> args = {"-o", progsfile};
    args.insert(args.end(), sources.begin(), sources.end());
    run_result_t r = Test_Run(Test_ToolBinary("brask-cc"), args);
    if (r.status != 0)
        ADD_FAILURE() << "brask-cc: " << r.err;
    return r.status == 0;
}

std::string Test_GameSource(const std::string &name) {
    return std::string(BRASK_SOURCE_DIR) + "/game/progs/" + name;
}

// The start-up script holds just stuffcmds, which makes the engine carry out the + commands given
// on its command line.
void EngineRunTest::SetUp() {
    Test_WriteGameData(base / "zu1");
    Test_WriteFile(base / "zu1/brask.rc", "stuffcmds\n");
}

run_result_t EngineRunTest::Run(std::vector<std::string> args) {
    // The base directory goes ahead of the test's own arguments; args is a copy, so the caller's
    // list is unchanged.
    args.insert(args.begin(), {"-basedir", base.path});
    return Test_Run(Test_BraskBinary(), args, base.path);
}
