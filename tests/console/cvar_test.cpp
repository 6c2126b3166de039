// Console variables: registration, setting, printing and the archive writer.
#include "console/cmd.h"
#include "console/cvar.h"
#include "testsupport.h"

#include <gtest/gtest.h>

static cvar_t cv_skill = {"skill", "1"};
static cvar_t cv_name = {"_cl_name", "player", true};
static cvar_t cv_rate = {"zrate", "5", true};

struct Cvar : ::testing::Test {
    void SetUp() override {
        Test_StartEngine();
        Cvar_RegisterVariable(&cv_skill);
        Cvar_RegisterVariable(&cv_name);
        Cvar_RegisterVariable(&cv_rate);
    }
    static std::string Run(const char *text) {
        Cbuf_AddText(text);
        testing::internal::CaptureStderr();
        Cbuf_Execute();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Cvar, NamesPrintAndSetValues) {
    EXPECT_EQ(Run("skill\n"), "\"skill\" is \"1\"\n");
    Run("skill 3 ignored\n");
    EXPECT_STREQ(cv_skill.string, "3");
    EXPECT_EQ(cv_skill.value, 3);
    EXPECT_EQ(Run("SKILL\n"), "Unknown command \"SKILL\"\n") << "variable names keep their case";

    Cvar_Set("skill", "hard");
    EXPECT_STREQ(cv_skill.string, "hard");
    EXPECT_EQ(cv_skill.value, 0);
    Cvar_SetValue("skill", 0.5f);
    EXPECT_STREQ(cv_skill.string, "0.500000");

    EXPECT_EQ(Cvar_VariableValue("zrate"), 5);
    EXPECT_STREQ(Cvar_VariableString("none"), "");
    EXPECT_STREQ(Cvar_CompleteVariable("zr"), "zrate");
    testing::internal::CaptureStderr();
    Cvar_Set("none", "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cvar_Set: variable none not found\n");
}

TEST_F(Cvar, DuplicatesAndCommandNamesAreRefused) {
    static cvar_t dup = {"skill", "9"};
    static cvar_t clash = {"echo", "9"};
    testing::internal::CaptureStderr();
    Cvar_RegisterVariable(&dup);
    Cvar_RegisterVariable(&clash);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't register variable skill, allready defined\n"
              "Cvar_RegisterVariable: echo is a command\n");
    EXPECT_EQ(Cvar_FindVar("skill"), &cv_skill);
}

TEST_F(Cvar, ArchivedValuesAreWrittenNewestFirstAndCannotInjectCommands) {
    Cvar_Set("_cl_name", "Ada");
    // A value that would end its quotes early and add a command is refused
    // for an archived variable.
    testing::internal::CaptureStderr();
    Cvar_Set("_cl_name", "x\"\nquit\n\"");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cvar_Set: _cl_name can't hold quotes or line breaks\n");
    EXPECT_STREQ(cv_name.string, "Ada");
    Cvar_Set("skill", "a\"b"); // not archived: accepted
    EXPECT_STREQ(cv_skill.string, "a\"b");

    tempdir_t dir;
    std::string path = dir / "out.cfg";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(Cvar_WriteVariables(f));
    fclose(f);
    EXPECT_EQ(Test_ReadFile(path), "zrate \"5\"\n_cl_name \"Ada\"\n");

    // Values that got in another way are written without the characters
    // that cannot be read back.
    cv_rate.string = "1\"; quit";
    f = fopen(path.c_str(), "w");
    Cvar_WriteVariables(f);
    fclose(f);
    EXPECT_EQ(Test_ReadFile(path), "zrate \"1; quit\"\n_cl_name \"Ada\"\n");
    cv_rate.string = "5"; // the zone copy was replaced by hand; leave a sane text
}
