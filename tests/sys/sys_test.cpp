// The system layer's file handles and the clock.
#include "sys/sys.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <vector>

// Drives one scratch folder through the handle calls in sequence: open, seek, read and close on a
// real file, then the same calls with handle -1, then writing. Fatal paths run as death tests, so
// the exit happens in a child process and the remaining checks still run. The clock test needs
// neither files nor handles.
TEST(SysFiles, HandlesReadSeekAndReportMissingFiles) {
    tempdir_t dir;
    Test_WriteFile(dir / "a.txt", "hello world");
    int h;
    EXPECT_EQ(Sys_FileOpenRead((dir / "a.txt").c_str(), &h), 11);
    ASSERT_GT(h, 0);
    Sys_FileSeek(h, 6);
    // Zero-filled and larger than the five bytes read, so buf is still terminated for the string
    // compare.
    char buf[16] = {};
    EXPECT_EQ(Sys_FileRead(h, buf, 16), 5) << "a short read at the end";
    EXPECT_STREQ(buf, "world");
    Sys_FileClose(h);

    EXPECT_EQ(Sys_FileOpenRead((dir / "none").c_str(), &h), -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(Sys_FileRead(-1, buf, 4), 0);
    Sys_FileSeek(-1, 10);
    Sys_FileClose(-1);
    EXPECT_EQ(Sys_FileOpenRead(dir.path.c_str(), &h), -1) << "a directory is not a file";

    EXPECT_EQ(Sys_FileTime((dir / "a.txt").c_str()), 1);
    EXPECT_EQ(Sys_FileTime((dir / "none").c_str()), -1);

    int w = Sys_FileOpenWrite((dir / "b.bin").c_str());
    EXPECT_EQ(Sys_FileWrite(w, "abc", 3), 3);
    Sys_FileClose(w);
    EXPECT_EQ(Test_ReadFile(dir / "b.bin"), "abc");
    EXPECT_EXIT(Sys_FileOpenWrite((dir / "no/such/dir").c_str()), ::testing::ExitedWithCode(1),
                "Error: Error opening .*no/such/dir: No such file or directory");

    Sys_mkdir((dir / "made").c_str());
    Sys_mkdir((dir / "made").c_str()); // an existing directory is no error
    EXPECT_TRUE(Test_FileExists(dir / "made"));
}

TEST(SysFiles, RunningOutOfHandlesIsFatal) {
    tempdir_t dir;
    Test_WriteFile(dir / "a.txt", "x");
    // The loop drops each handle without closing it and has no exit of its own, so only the fatal
    // error can end the statement.
    EXPECT_EXIT(
        {
            int h;
            for (;;)
                Sys_FileOpenRead((dir / "a.txt").c_str(), &h);
        },
        ::testing::ExitedWithCode(1), "Error: out of handles");
}

TEST(SysClock, StartsAtZeroAndRuns) {
    double t0 = Sys_FloatTime();
    EXPECT_GE(t0, 0);
    EXPECT_LT(t0, 5);
    Sys_Sleep(30);
    // Sleeping may overrun but should not fall short, so only a lower bound is tested.
    double t1 = Sys_FloatTime();
    // Engine seconds are 1024 milliseconds, so 30 ms read as 0.0293.
    EXPECT_GT(t1 - t0, 0.02);
}
