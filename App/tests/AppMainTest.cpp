#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "App/AppMain.h"

namespace {

std::string Narrow(const wchar* text) {
    std::string result;
    while (*text)
        result += static_cast<char>(*text++);
    return result;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string CurrentDir() {
    char dir[PATH_MAX];
    return getcwd(dir, sizeof(dir)) ? dir : "";
}

// Makes folder/dir/x.py; returns folder.
std::string MakeScriptFolder() {
    std::string folder = "/tmp/corvane-tests/AppMain";
    std::string command = "rm -rf " + folder + " && mkdir -p " + folder + "/dir && touch " + folder + "/dir/x.py";
    EXPECT_EQ(system(command.c_str()), 0);
    return folder;
}

// The script path is written once per process, so the cases run in this order.
TEST(AppMain, CommandLine) {
    std::string folder = MakeScriptFolder();
    std::string before = CurrentDir();
    ASSERT_EQ(chdir(folder.c_str()), 0);

    // Not exactly one positional argument: nothing is stored and the folder stays.
    EXPECT_EQ(AppParseCommandLine(u""), 0);
    EXPECT_EQ(AppParseCommandLine(u"dir/x.py other.py"), 0);
    EXPECT_EQ(AppParseCommandLine(u"-v dir/x.py"), 0);
    EXPECT_EQ(Narrow(AppGetScriptPath()), "");
    EXPECT_EQ(CurrentDir(), folder);

    EXPECT_EQ(AppParseCommandLine(u"dir/x.py"), 1);
    EXPECT_EQ(Narrow(AppGetScriptPath()), "dir/x.py");
    EXPECT_EQ(CurrentDir(), folder + "/dir");

    // An absolute Linux path is the script, not an option.
    ASSERT_EQ(chdir("/"), 0);
    std::string absolute = folder + "/dir/x.py";
    EXPECT_EQ(AppParseCommandLine(Wide(absolute).c_str()), 1);
    EXPECT_EQ(Narrow(AppGetScriptPath()), absolute);
    EXPECT_EQ(CurrentDir(), folder + "/dir");

    // A path that does not fit is cut to 259 characters.
    std::string longName(300, 'a');
    EXPECT_EQ(AppParseCommandLine(Wide(longName).c_str()), 1);
    EXPECT_EQ(Narrow(AppGetScriptPath()), longName.substr(0, 259));

    ASSERT_EQ(chdir(before.c_str()), 0);
}

int RunProgram(const std::string& arguments) {
    int status = system((std::string(CORVANE_EXE) + " " + arguments).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AppMain, ProgramRunsWithAndWithoutScript) {
    std::string folder = MakeScriptFolder();
    EXPECT_EQ(RunProgram(""), 0);
    EXPECT_EQ(RunProgram(folder + "/dir/x.py"), 0);
    EXPECT_EQ(RunProgram("a b"), 0);
}

}  // namespace
