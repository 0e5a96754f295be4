#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "App/AppMain.h"
#include "Gfx/Package/Package.h"
#include "Platform/CommonDialogs/Drawn/FileDialogDrawn.h"
#include "Platform/User/MessageBoxDrawn/MessageBoxDrawn.h"
#include "Platform/User/tests/XvfbServer.h"

namespace {

namespace fs = std::filesystem;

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

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(path, std::ios::binary | std::ios::out | mode);
    out << text;
}

// A fresh folder of the test's own, removed at the end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/corvane-app-XXXXXX";
        EXPECT_TRUE(mkdtemp(name));
        m_path = name;
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct ProgramRun {
    int exitCode;
    std::string output;  // standard output and standard error, as written
};

// Runs a program from the folder `from`, bounded in time so that a run that never
// quits fails instead of hanging. The bound is for a hang only: a run that builds a
// gigabyte of text takes a few seconds of processor time, and over a minute on a machine
// running the whole suite at once. Without a display, as on a headless machine: on one the
// program's message boxes would wait for a person.
ProgramRun RunProgram(const fs::path& program, const std::string& arguments, const fs::path& from = "/") {
    std::string command = "cd " + Quote(from) + " && env -u DISPLAY timeout 150 " + Quote(program) + " " +
                          arguments + " 2>&1 </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ProgramRun run{-1, ""};
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The script path is written once per process, so the cases run in this order.
TEST(AppMain, CommandLine) {
    TempDir temp;
    std::string folder = temp.Path();
    fs::create_directory(temp.Path() / "dir");
    WriteFile(temp.Path() / "dir/x.py", "");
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

    // A path that does not fit is kept cut to 259 characters and changes no folder; the
    // start reports it as too long.
    std::string longName = "sub/" + std::string(296, 'a');
    EXPECT_EQ(AppParseCommandLine(Wide(longName).c_str()), 1);
    EXPECT_EQ(Narrow(AppGetScriptPath()), longName.substr(0, 259));
    EXPECT_EQ(CurrentDir(), folder + "/dir");

    ASSERT_EQ(chdir(before.c_str()), 0);
}

// The script runs from its own folder, by a name and a path that are not ASCII, and
// finds the files it opens by relative names there.
TEST(AppMain, ScriptRunsInItsOwnFolder) {
    TempDir temp;
    fs::path folder = temp.Path() / "dossier été";
    fs::create_directory(folder);
    WriteFile(folder / "données.txt", "data from the script's folder");
    WriteFile(folder / "démo.py",
              "import os\n"
              "print('cwd=' + os.getcwd())\n"
              "print('file=' + __file__)\n"
              "print(open('données.txt').read())\n"
              "raise SystemExit\n");
    ProgramRun run = RunProgram(CORVANE_EXE, Quote(folder / "démo.py"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "cwd=" + folder.string() + "\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "file=démo.py\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "data from the script's folder")) << run.output;
}

// Doubled separators are ordinary in Linux paths (a folder that ends in "/" joined with
// "/"): at the start, where two would name a server on other systems, and inside.
TEST(AppMain, ScriptPathsWithDoubledSlashesPlay) {
    TempDir temp;
    fs::create_directory(temp.Path() / "dir");
    WriteFile(temp.Path() / "dir/demo.py", "import os\nprint('cwd=' + os.getcwd())\nraise SystemExit(7)\n");
    const std::string folder = temp.Path().string();
    for (const std::string& path : {"/" + folder + "//dir//demo.py", folder + "//dir/demo.py", "/" + folder + "/dir/demo.py"}) {
        ProgramRun run = RunProgram(CORVANE_EXE, Quote(path));
        EXPECT_EQ(run.exitCode, 7) << path << ": " << run.output;
        EXPECT_TRUE(Has(run.output, "cwd=" + folder + "/dir\n")) << path << ": " << run.output;
    }
}

// SystemExit ends the program through the event system, so the interpreter is
// finalised (its exit functions run) and the exit code is the script's.
TEST(AppMain, SystemExitQuitsWithItsCode) {
    struct Case {
        const char* raise;
        int exitCode;
        const char* printed;
    };
    const Case cases[] = {
        {"raise SystemExit", 0, ""},
        {"sys.exit(3)", 3, ""},
        {"sys.exit('stopped by the script')", 1, "stopped by the script\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        TempDir temp;
        WriteFile(temp.Path() / "exit.py",
                  "import atexit, sys\n"
                  "atexit.register(lambda: print('finalised'))\n" +
                      std::string(c.raise) + "\n");
        ProgramRun run = RunProgram(CORVANE_EXE, "exit.py", temp.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(Has(run.output, std::string(c.printed) + "finalised\n")) << run.output;
        EXPECT_FALSE(Has(run.output, "Script errors encountered")) << run.output;
        EXPECT_FALSE(Has(run.output, "Traceback")) << run.output;
    }
}

// A SystemExit raised in an event callback also quits through the event system: the
// script's DESTROY callables run while the interpreter is still alive.
TEST(AppMain, SystemExitInACallbackRunsTheShutdown) {
    TempDir temp;
    WriteFile(temp.Path() / "tick.py",
              "import atexit, sys\n"
              "if 'event' not in sys.builtin_module_names:\n"
              "    print('no event module')\n"
              "    raise SystemExit\n"
              "import event\n"
              "atexit.register(lambda: print('finalised'))\n"
              "ticks = [0]\n"
              "def advance(seconds):\n"
              "    ticks[0] += 1\n"
              "    if ticks[0] == 3:\n"
              "        sys.exit(4)\n"
              "event.register(event.ADVANCE, advance)\n"
              "event.register(event.DESTROY, lambda: print('destroyed after', ticks[0]))\n");
    ProgramRun run = RunProgram(CORVANE_EXE, "tick.py", temp.Path());
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(run.output, "destroyed after 3\nfinalised\n");
}

// A script that ends with the profiler sampling its thread ends quietly: the profiler stops
// with that thread, before the program's exit.
TEST(AppMain, AScriptEndingWhileProfiledEndsQuietly) {
    TempDir temp;
    WriteFile(temp.Path() / "profiled.py",
              "import misc\n"
              "misc.profileStart(1, 36 * 1024)\n"
              "total = 0\n"
              "for i in range(200000):\n"
              "    total += i\n"
              "raise SystemExit\n");
    ProgramRun run = RunProgram(CORVANE_EXE, "profiled.py", temp.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

TEST(AppMain, RaisingScriptPrintsTracebackAndQuits) {
    TempDir temp;
    WriteFile(temp.Path() / "fail.py",
              "import atexit\n"
              "atexit.register(lambda: print('finalised'))\n"
              "def inner():\n"
              "    raise ValueError('boom')\n"
              "print('before')\n"
              "inner()\n"
              "print('after')\n");
    ProgramRun run = RunProgram(CORVANE_EXE, "fail.py", temp.Path());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    size_t before = run.output.find("before\n");
    size_t traceback = run.output.find("Traceback (most recent call last):\n");
    size_t frame = run.output.find("File \"fail.py\", line 4, in inner\n");
    size_t error = run.output.find("ValueError: boom\n");
    // The box has no caption: its line is the text alone.
    size_t box = run.output.find("\nScript errors encountered\n");
    size_t finalised = run.output.find("finalised\n");
    ASSERT_NE(finalised, std::string::npos) << run.output;
    EXPECT_TRUE(before < traceback && traceback < frame && frame < error && error < box && box < finalised)
        << run.output;
    EXPECT_FALSE(Has(run.output, "after")) << run.output;
}

// Every fatal end leaves one line on standard error and a record in "Corvane.log"
// beside the program: here the C stack overflows inside the interpreter, reported as
// every fault is, "Exception".
TEST(AppMain, StackOverflowInAScriptIsReported) {
    TempDir temp;
    fs::path program = temp.Path() / "corvane";
    fs::copy_file(CORVANE_EXE, program);
    WriteFile(temp.Path() / "deep.py",
              "import sys\n"
              "sys.setrecursionlimit(10**8)\n"
              "nested = []\n"
              "for _ in range(10**6):\n"
              "    nested = [nested]\n"
              "str(nested)\n"
              "print('not reached')\n");
    ProgramRun run = RunProgram(program, "deep.py", temp.Path());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.rfind("Fatal error: Exception (error 2 at ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_TRUE(Has(ReadFile(temp.Path() / "Corvane.log"), "\r\nFatal error (2): Exception\r\n"));
}

// The id of a process that has ended (and been waited for).
pid_t EndedProcessId() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// What a few lines of script can do with deep or huge data, a killed writer's leftovers
// or a full disk: each is refused or reported, and the player goes on.
TEST(AppMain, ScriptFaultsAreReportedAndTheRunGoesOn) {
    struct Case {
        const char* name;
        const char* script;
        const char* expected;  // the whole output
        bool fileSizeLimit;    // run under a small file-size limit
    };
    const Case cases[] = {
        {"deep tree",
         "import xml\n"
         "r = xml.parse('<a/>'); c = r\n"
         "try:\n"
         "    for i in range(300000): c = c.childCreate('b')\n"
         "except ValueError as e: print(i, e)\n"
         "c = None\n"
         "del r\n"
         "print('alive')\n",
         "9999 childCreate: elements nest at most 10000 deep\nalive\n", false},
        {"huge text",
         "import xml\n"
         "n = xml.parse('<a/>')\n"
         "try: n.textSet('a' * 1100000000)\n"
         "except MemoryError: print('MemoryError')\n"
         "n.textSet('b'); print(n.textGet())\n",
         "MemoryError\nb\n", false},
        {"stale temporary file",
         "import os, package\n"
         "package.create('p.pkg')\n"
         "package.addFile('data.txt')\n"
         "print(sorted(f for f in os.listdir('.') if f.startswith('p.pkg.')))\n",
         "['p.pkg.corvane-1.tmp', 'p.pkg.corvane-2.tmp']\n", false},
        {"file-size limit",
         "import package\n"
         "package.create('p.pkg')\n"
         "package.addFile('data.txt')\n"
         "print(package.close())\n",
         "PackageAddFile - couldn't store 'data.txt' as 'data.txt' (File too large)\n"
         "PackageClose - 'p.pkg' was not written whole (File too large); the previous file is unchanged\n"
         "False\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        // Noise, which does not compress: 300 KB of it are stored as they are.
        std::string noise(300000, 0);
        for (size_t i = 0, x = 12345; i < noise.size(); ++i, x = x * 1103515245 + 12345)
            noise[i] = char(x >> 16);
        WriteFile(temp.Path() / "data.txt", noise);
        // Left by a writer killed while it wrote (no one holds it): removed. One a writer
        // holds (this test) is kept, and the package is written under the next name. So
        // are what a killed recording left beside its part, and other programs' files.
        const std::string ended = std::to_string(EndedProcessId());
        std::string stale = "p.pkg.corvane-3.tmp";
        WriteFile(temp.Path() / stale, "stale");
        WriteFile(temp.Path() / "p.pkg.corvane-1.tmp", "running");
        const int held = open((temp.Path() / "p.pkg.corvane-1.tmp").c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
        const std::vector<std::string> others = {"take.01.avi", "take.01.avi.corvane-1.tmp", "report.txt",
                                                 "report.txt." + ended + ".tmp"};
        for (const std::string& other : others)
            WriteFile(temp.Path() / other, "theirs");
        WriteFile(temp.Path() / "run.py", std::string(c.script) + "raise SystemExit\n");
        ProgramRun run = c.fileSizeLimit ? RunProgram("/bin/sh", "-c " + Quote("ulimit -f 200 && exec " +
                                                                              std::string(CORVANE_EXE) + " run.py"),
                                                      temp.Path())
                                         : RunProgram(CORVANE_EXE, "run.py", temp.Path());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, c.expected);
        // Each write of the package first removes what dead writers left.
        EXPECT_EQ(fs::exists(temp.Path() / stale), !Has(c.script, "package.create")) << stale;
        EXPECT_TRUE(fs::exists(temp.Path() / "p.pkg.corvane-1.tmp"));
        close(held);
        for (const std::string& other : others)
            EXPECT_TRUE(fs::exists(temp.Path() / other)) << other;
    }
}

// A path too long for the engine says so; a name that is not UTF-8 is opened by the
// bytes given.
TEST(AppMain, ScriptPathsTooLongOrNotUtf8) {
    TempDir temp;
    std::string longPath = temp.Path().string() + "/" + std::string(300, 'a') + ".py";
    ProgramRun run = RunProgram(CORVANE_EXE, Quote(longPath));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "Error: the script path is too long (" + std::to_string(longPath.size()) +
                              " characters, at most 259): '" + longPath.substr(0, 259) + "...'\n");

    std::string latin1 = "caf\xE9.py";
    WriteFile(temp.Path() / latin1, "import os\nprint('ran', os.getcwd())\nraise SystemExit\n");
    run = RunProgram(CORVANE_EXE, Quote((temp.Path() / latin1).string()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "ran " + temp.Path().string() + "\n");
}

// A missing file, a folder, which opens but holds no script, and a script whose folder
// cannot be entered (missing, or a file), named by a UTF-8 path and by one that is not:
// the script of that name in the folder the program started in is not run instead.
TEST(AppMain, ScriptThatCannotBeOpenedIsAnError) {
    TempDir temp;
    fs::create_directory(temp.Path() / "folder.py");
    WriteFile(temp.Path() / "w.py", "print('w.py of the starting folder ran')\n");
    for (const char* name : {"missing.py", "folder.py", "nowhere/w.py", "w.py/w.py", "nowh\xE9re/w.py"}) {
        SCOPED_TRACE(name);
        fs::path path = temp.Path() / name;
        ProgramRun run = RunProgram(CORVANE_EXE, Quote(path), temp.Path());
        EXPECT_NE(run.exitCode, 0) << run.output;
        if (Has(name, "\xE9"))
            EXPECT_EQ(run.output.rfind("Error: cannot open script '", 0), 0u) << run.output;
        else
            EXPECT_EQ(run.output, "Error: cannot open script '" + path.string() + "'\n");
    }
}

// Without a usable command line the boot script runs; the plain program has none.
TEST(AppMain, NoScriptAndNoBootScript) {
    for (const char* arguments : {"", "a.py b.py"}) {
        SCOPED_TRACE(arguments);
        ProgramRun run = RunProgram(CORVANE_EXE, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(run.output, "Error: Specify a script to execute\n");
    }
}

// The program's own image must not hold the boot-script marker, or the search would
// take the program's code for a boot script.
TEST(AppMain, ProgramHoldsNoBootScriptMarker) {
    std::string image = ReadFile(CORVANE_EXE);
    ASSERT_GT(image.size(), 100000u);
    EXPECT_FALSE(Has(image, "from core im"));
}

// The vertex converters named in a symbol table, as "dest,source,transform".
std::vector<std::string> VertexConverters(const std::string& file) {
    ProgramRun run = RunProgram("nm", "-C " + Quote(file));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> converters;
    std::istringstream lines(run.output);
    const std::string mark = "vtable for (anonymous namespace)::CFvfConverter<";
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(mark);
        if (at == std::string::npos)
            continue;
        std::string triple;
        for (char c : line.substr(at + mark.size()))
            if (c == '>')
                break;
            else if (isdigit(static_cast<unsigned char>(c)) || c == ',')
                triple += c;
        converters.push_back(triple);
    }
    std::sort(converters.begin(), converters.end());
    return converters;
}

// Every vertex converter the engine registers is in the program: one left out of its
// link sends that conversion down the generic path, several times slower.
TEST(AppMain, ProgramCarriesEveryVertexConverter) {
    std::vector<std::string> registered = VertexConverters(CORVANE_FVF_OBJECT);
    ASSERT_GE(registered.size(), 40u);
    EXPECT_EQ(VertexConverters(CORVANE_EXE), registered);
}

// A script appended to a copy of the program is its boot script, from the last marker.
// The part from the first marker does not compile, so running from there shows up as
// a SyntaxError; from the second marker it runs once the core module exists, and
// stops at its first line before.
TEST(AppMain, BootScriptRunsFromTheLastMarker) {
    TempDir temp;
    fs::path program = temp.Path() / "demo";
    fs::copy_file(CORVANE_EXE, program);
    WriteFile(program,
              "print('not run')\n"
              "from core import *\n"
              "print('first'\n"
              "from core import *\n"
              "print('second')\n"
              "raise SystemExit\n",
              std::ios::app);
    for (const char* arguments : {"", "a.py b.py"}) {
        SCOPED_TRACE(arguments);
        ProgramRun run = RunProgram(program, arguments);
        EXPECT_FALSE(Has(run.output, "SyntaxError")) << run.output;
        EXPECT_FALSE(Has(run.output, "first")) << run.output;
        EXPECT_FALSE(Has(run.output, "not run")) << run.output;
        if (Has(run.output, "No module named 'core'"))
            EXPECT_TRUE(Has(run.output, "File \"\", line 1")) << run.output;
        else
            EXPECT_EQ(run.output, "second\n");
    }
}

// The copy that standalone demos are made from is small and plays its boot script.
TEST(AppMain, StandaloneCopyIsSmallAndPlays) {
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' instrumentation alone is larger
    EXPECT_LT(fs::file_size(CORVANE_STANDALONE_EXE), 10u << 20);
#endif
    TempDir temp;
    fs::path program = temp.Path() / "demo";
    fs::copy_file(CORVANE_STANDALONE_EXE, program);
    WriteFile(program, "from core import *\nprint('standalone', float3(1, 2, 3).y)\nraise SystemExit\n", std::ios::app);
    ProgramRun run = RunProgram(program, "");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "standalone 2.0\n");
}

// The program run in the background from `from`, its output going to a file, so that
// the test can signal it while it runs.
class Background {
public:
    // Without a display unless environment sets DISPLAY (name and value pairs); an empty
    // script names none.
    Background(const fs::path& program, const std::string& script, const fs::path& from,
               const std::vector<std::pair<std::string, std::string>>& environment = {})
        : m_output(from / "output.txt") {
        m_pid = fork();
        if (m_pid == 0) {
            unsetenv("DISPLAY");
            for (const auto& [name, value] : environment)
                setenv(name.c_str(), value.c_str(), 1);
            const char* argument = script.empty() ? nullptr : script.c_str();
            if (chdir(from.c_str()) == 0 && freopen(m_output.c_str(), "w", stdout) && dup2(1, 2) == 2)
                execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Background() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Never with a number that is not the program's: kill(-1) reaches every process.
    void Signal(int signal) {
        if (m_pid > 0)
            kill(m_pid, signal);
    }
    bool Running() { return waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // The wait status once the program ended; -1 when it did not within a minute.
    int Wait() {
        for (int i = 0; i < 60000; ++i) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            usleep(1000);
        }
        return -1;
    }
    std::string Output() const { return ReadFile(m_output); }
    // The user and system CPU seconds the program has used so far.
    double CpuSeconds() const {
        std::string stat = ReadFile("/proc/" + std::to_string(m_pid) + "/stat");
        // After the command name, which ends at the last ')': utime and stime are the 12th
        // and 13th fields.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> field(13);
        for (std::string& f : field)
            fields >> f;
        return (std::stod(field[11]) + std::stod(field[12])) / double(sysconf(_SC_CLK_TCK));
    }

    // Waits, for up to a minute, until the program (not the test's fork of itself) catches
    // signal; false when it never does.
    bool WaitUntilCatching(int signal) const {
        const fs::path proc = "/proc/" + std::to_string(m_pid);
        for (int i = 0; i < 60000; ++i) {
            std::error_code error;
            if (fs::read_symlink(proc / "exe", error) == fs::path(CORVANE_EXE)) {
                std::istringstream status(ReadFile(proc / "status"));
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("SigCgt:", 0) == 0 &&
                        (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) >> (signal - 1) & 1))
                        return true;
            }
            usleep(200);
        }
        return false;
    }

    // The times the program's threads have gone to sleep so far: the sum of their
    // voluntary context switches.
    long WakeUps() const {
        long total = 0;
        fs::path tasks = "/proc/" + std::to_string(m_pid) + "/task";
        std::error_code error;
        for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
            std::istringstream status(ReadFile(task.path() / "status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    total += std::stol(line.substr(line.find(':') + 1));
        }
        return total;
    }

private:
    pid_t m_pid;
    fs::path m_output;
};

// Polls for a file the script writes, for up to a minute.
bool AppearsWithin(const fs::path& path) {
    for (int i = 0; i < 60000 && !fs::exists(path); ++i)
        usleep(1000);
    return fs::exists(path);
}

// "run.py" in folder: a package "p.pkg" rebuilt holding "data.txt", a DESTROY callable
// that prints "destroyed", then rest. An older "p.pkg" holding "data.txt" and "b.txt"
// is there before.
void WritePackageScript(const fs::path& folder, const std::string& rest) {
    WriteFile(folder / "data.txt", std::string(5000, 'd'));
    WriteFile(folder / "b.txt", std::string(300, 'b'));
    std::u16string package = Wide((folder / "p.pkg").string());
    ASSERT_TRUE(PackageCreate(package.c_str()));
    EXPECT_TRUE(PackageAddFile(Wide((folder / "data.txt").string()).c_str()));
    EXPECT_TRUE(PackageAddFile(Wide((folder / "b.txt").string()).c_str()));
    ASSERT_TRUE(PackageClose());
    WriteFile(folder / "run.py",
              "import event, package, time\n"
              "package.create('p.pkg')\n"
              "package.addFile('data.txt')\n"
              "event.register(event.DESTROY, lambda: print('destroyed', flush=True))\n" +
                  rest);
}

// The rebuild of WritePackageScript was left unclosed: the older package is whole and no
// file of the unfinished one is left beside it.
void ExpectOldPackageKept(const fs::path& folder) {
    std::u16string package = Wide((folder / "p.pkg").string());
    ASSERT_TRUE(PackageOpen(package.c_str()));
    TFArray<u8> data;
    EXPECT_TRUE(PackageReadFile(u"data.txt", &data));
    EXPECT_EQ(std::string(data.Ptr(), data.Ptr() + data.Count()), std::string(5000, 'd'));
    EXPECT_TRUE(PackageReadFile(u"b.txt", &data));
    EXPECT_EQ(std::string(data.Ptr(), data.Ptr() + data.Count()), std::string(300, 'b'));
    data.Free();
    PackageClose();
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// A package rebuild the script does not close (it raised, or a signal came mid-build) is
// dropped on the way out and the older package stays; one it closes replaces the older.
TEST(AppMain, AnUnclosedPackageRebuildKeepsTheOlderPackage) {
    TempDir temp;
    WritePackageScript(temp.Path(), "raise ValueError('mid-build')\n");
    ProgramRun run = RunProgram(CORVANE_EXE, "run.py", temp.Path());
    EXPECT_TRUE(Has(run.output, "ValueError: mid-build")) << run.output;
    EXPECT_TRUE(Has(run.output, "destroyed\n")) << run.output;
    ExpectOldPackageKept(temp.Path());

    WritePackageScript(temp.Path(), "package.close()\nraise SystemExit\n");
    run = RunProgram(CORVANE_EXE, "run.py", temp.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(PackageOpen(Wide((temp.Path() / "p.pkg").string()).c_str()));
    TFArray<u8> data;
    EXPECT_TRUE(PackageReadFile(u"data.txt", &data));
    EXPECT_FALSE(PackageReadFile(u"b.txt", &data));
    PackageClose();
}

// What each script of a table printed, run through the program after a preamble of
// helpers: attempt(call) prints "returned" or the exception's type and text; evil_list
// and evil_points make lists whose first item empties the list when it is read as a
// number, as a conversion reads it.
struct ScriptCase {
    const char* name;
    const char* body;
    const char* printed;  // a line the run must print
};

constexpr char SCRIPT_CASE_PREAMBLE[] = R"(import gr, solid, sh, panel, core, loft, pointCloud, misc
class Evil:
    def __init__(self, items): self.items = items
    def __float__(self):
        self.items.clear()
        return 1.0
def evil_list(make, n=6):
    items = []
    items.append(make(Evil(items)))
    items.extend(make(float(i)) for i in range(1, n))
    return items
def evil_points():
    items = [(0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (1.0, 1.0, 1.0), (0.5, 0.2, 0.9), (0.3, 0.3, 0.3)]
    items.insert(0, (Evil(items), 0.0, 0.0))
    return items
def attempt(call):
    try:
        call()
        print('returned')
    except Exception as e:
        print(type(e).__name__ + ': ' + str(e))
)";

// Each case runs alone and must end normally, having printed its line: no call of the
// table may end the program.
void ExpectScriptCasesSurvive(const ScriptCase* cases, size_t count) {
    TempDir temp;
    for (size_t i = 0; i < count; ++i) {
        const ScriptCase& c = cases[i];
        SCOPED_TRACE(c.name);
        WriteFile(temp.Path() / "case.py",
                  std::string(SCRIPT_CASE_PREAMBLE) + c.body + "\nprint('survived')\nraise SystemExit\n");
        ProgramRun run = RunProgram(CORVANE_EXE, "case.py", temp.Path());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Has(run.output, "survived\n")) << run.output;
        EXPECT_TRUE(Has(run.output, c.printed)) << run.output;
    }
}

// Set-up calls before the first frame make the device they need; a depth texture the
// script let go of stays alive while it is bound.
TEST(AppMain, DeviceCallsBeforeTheFirstFrameAndDroppedTargetsWork) {
    const ScriptCase cases[] = {
        {"bindTexture", "d = gr.Device()\n"
                        "attempt(lambda: d.bindTexture(gr.createRenderTarget(64, 64, gr.FORMAT_ARGB_8888), 0))\n",
         "returned"},
        {"setClipPlane", "d = gr.Device()\nattempt(lambda: d.setClipPlane((0, 0, 1, 0)))\n", "returned"},
        {"readColorBuffer", "d = gr.Device()\nattempt(lambda: d.readColorBuffer(gr.FORMAT_ARGB_8888, 16, 16))\n",
         "returned"},
        {"dropped depth", "d = gr.Device()\n"
                          "rt = gr.createRenderTarget(64, 64, gr.FORMAT_ARGB_8888)\n"
                          "dt = gr.createDepthTexture(64, 64)\n"
                          "d.setRenderTargetAndDepth(rt, dt)\n"
                          "del dt\n"
                          "for i in range(3):\n"
                          "    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0)\n"
                          "    d.present()\n",
         "survived"},
        // The target goes with the switch away from it, ahead of the switch itself.
        {"dropped target", "d = gr.Device()\n"
                           "rt = gr.createRenderTarget(64, 64, gr.FORMAT_ARGB_8888)\n"
                           "d.setRenderTarget(rt, True)\n"
                           "d.clear(gr.CLEAR_COLOR, 0)\n"
                           "d.flush()\n"
                           "del rt\n"
                           "d.setRenderTarget(None, True)\n"
                           "d.clear(gr.CLEAR_COLOR, 0)\n"
                           "d.present()\n",
         "survived"},
    };
    ExpectScriptCasesSurvive(cases, std::size(cases));
}

// Every pair of a post frame's render calls, in both orders, leaves no surface bound once
// the frame ends: the surfaces are released cleanly by post.destroy (every pair in one run)
// and by the shutdown handler (one run a pair, with an empty frame after).
TEST(AppMain, PostFramesEndWithNoSurfaceBound) {
    const std::string calls[] = {
        "post.render(post.SURFACE_RT_SCREEN_A, cam)",
        "post.renderShadows(cam, cam, float3(0, -1, 0))",
        "post.clear(post.SURFACE_RT_SCREEN_B, gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)",
        "post.downSample(post.SURFACE_RT_SCREEN_B, post.SURFACE_RT_QUARTER_A)",
    };
    const std::string preamble =
        "import gr, post\n"
        "from core import float3\n"
        "d = gr.Device(); d.setMetric(gr.METRIC_SIZE_X, 256); d.setMetric(gr.METRIC_SIZE_Y, 128)\n"
        "d.setMode(gr.MODE_WINDOWED)\n"
        "a = gr.Area(); cam = gr.Camera(); cam.setArea(a)\n"
        "cam.lookAt(float3(0, 0, -5), float3(0, 0, 0), float3(0, 1, 0))\n";
    TempDir temp;
    auto expectClean = [&](const std::string& script, const std::string& how) {
        SCOPED_TRACE(how);
        WriteFile(temp.Path() / "run.py", preamble + script + "print('ended', flush=True)\nraise SystemExit(0)\n");
        ProgramRun run = RunProgram(CORVANE_EXE, "run.py", temp.Path());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Has(run.output, "ended\n")) << run.output;
        EXPECT_FALSE(Has(run.output, "Fatal error")) << run.output;
    };
    std::string everyPair;
    for (const std::string& first : calls) {
        for (const std::string& second : calls) {
            if (&first == &second)
                continue;
            const std::string frame = "post.create()\npost.begin()\n" + first + "\n" + second + "\npost.end()\n";
            everyPair += frame + "post.destroy()\n";
            expectClean(frame + "post.begin()\npost.end()\n", "through DESTROY: " + first + ", " + second);
        }
    }
    expectClean(everyPair, "through post.destroy");
}

// A windowed script that resizes its device through ever-new sizes while each frame makes
// and drops textures, meshes and XML, and draws post surfaces, the console and text: the
// process holds what it needs for the size it has, not for every size it had. The first
// figures are taken at the device's own size, before any change, so the sizes that follow
// show at once: when the C library kept the freed buffers of each size, resident memory
// grew by 38 to 91 megabytes over 16 sizes (12 runs, quiet and beside 32 busy processes),
// and now by 9 to 17; the blocks in use, which a real leak would grow, fell by 12. (Taken
// after a few sizes, as before, the figures needed 100 sizes to tell the two apart, and a
// loaded machine took minutes over them.)
TEST(AppMain, NewWindowSizesDoNotGrowTheProcess) {
    constexpr int LAST_SIZE = 16;
    TempDir temp;
    WriteFile(temp.Path() / "sizes.py", "LAST = " + std::to_string(LAST_SIZE) + "\n" + R"(import ctypes
import console, event, gr, image, mesh, post, xml

class MallInfo(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                              "fsmblks", "uordblks", "fordblks", "keepcost")]

libc = ctypes.CDLL("libc.so.6")
libc.mallinfo2.restype = MallInfo

def figures():
    """Resident megabytes, and megabytes of blocks in use."""
    rss = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmRSS")) // 1024
    m = libc.mallinfo2()
    return rss, (m.uordblks + m.hblkhd) // 1048576

device = gr.Device()
device.setMode(gr.MODE_WINDOWED)
post.create()
overlay = gr.Render2d()
shell = console.Console(device, "sizes")
shell.show(True)
pixels = image.create(gr.FORMAT_ARGB_8888, 64, 64)
frame = [0]
seen = []

def advance(seconds):
    frame[0] += 1
    if frame[0] % 2 == 0:
        n = frame[0] // 2 - 2  # the sizes set so far, after three frames of the device's own
        if n in (0, LAST):
            seen.extend(figures())
        if n == LAST:
            print("sizes: %d %d %d %d" % tuple(seen), flush=True)  # resident, in use; twice
            event.shutdown()
            return
        if n >= 0:
            device.setMetric(gr.METRIC_SIZE_X, 320 + (n + 1) * 37 % 600)
            device.setMetric(gr.METRIC_SIZE_Y, 240 + (n + 1) * 53 % 400)
    texture = gr.Texture(pixels)
    shape = mesh.Mesh()
    node = xml.XmlNode("frame")
    node.childCreate("size")
    post.clear(post.SURFACE_RT_SCREEN_A, gr.CLEAR_COLOR | gr.CLEAR_DEPTH, (0.1, 0.2, 0.3, 1))
    post.downSample(post.SURFACE_RT_SCREEN_A, post.SURFACE_RT_QUARTER_A)
    post.combineAddMod2Tint(post.SURFACE_RT_SCREEN_A, post.SURFACE_RT_QUARTER_A, post.SURFACE_BACK_BUFFER,
                            (0.2, 0.2, 0.2, 1), 0.5, 1.0, 0xFFFFE8D0)
    shell.printf("frame %d" % frame[0])
    shell.render(seconds)
    overlay.begin()
    overlay.drawText(8, 8, "frame %d" % frame[0], 0xFFFFFFFF)
    overlay.end()
    device.present()

event.register(event.ADVANCE, advance)
)");
    ProgramRun run = RunProgram(CORVANE_EXE, "sizes.py", temp.Path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer holds freed blocks in its quarantine and answers mallinfo2 with zeros:
    // there the run through the sizes is checked alone.
    return;
#endif
    const size_t at = run.output.find("sizes: ");
    ASSERT_NE(at, std::string::npos) << run.output;
    int rssFirst = 0, usedFirst = 0, rssLast = 0, usedLast = 0;
    ASSERT_EQ(sscanf(run.output.c_str() + at, "sizes: %d %d %d %d", &rssFirst, &usedFirst, &rssLast, &usedLast), 4);
    EXPECT_LT(rssLast - rssFirst, 32) << run.output;
    EXPECT_LT(usedLast - usedFirst, 32) << run.output;
}

// The post module needs a device for its surfaces and its surfaces for a render: each
// is refused with an exception that says so, and nothing is made half way.
TEST(AppMain, PostCallsBeforeTheirPrerequisitesAreRefused) {
    TempDir temp;
    WriteFile(temp.Path() / "run.py",
              std::string(SCRIPT_CASE_PREAMBLE) +
              "import post\n"
              "attempt(lambda: post.create())\n"
              "d = gr.Device()\n"
              "d.setMode(gr.MODE_WINDOWED)\n"
              "attempt(lambda: post.render(post.SURFACE_RT_SCREEN_A, gr.Camera()))\n"
              "post.create()\n"
              "print('begin', post.begin())\n"
              "post.end()\n"
              "raise SystemExit(0)\n");
    ProgramRun run = RunProgram(CORVANE_EXE, "run.py", temp.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "RuntimeError: post.create: make a gr.Device first\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "RuntimeError: post.render: make the surfaces with post.create first\n"))
        << run.output;
    // A create after the device makes the surfaces; the refused one left no half.
    EXPECT_TRUE(Has(run.output, "begin True\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "GrDevice")) << run.output;
}

// A list that an item's conversion empties is read as it was when the call began.
TEST(AppMain, ListsChangedWhileTheyAreReadAreReadAsTheyWere) {
    const ScriptCase cases[] = {
        {"Solid", "attempt(lambda: solid.Solid(evil_list(lambda f: (f, 0.0, 1.0, 0.0))))\n", "returned"},
        {"convexHull", "attempt(lambda: solid.Solid().convexHull(evil_points()))\n", "returned"},
        {"voronoiCell", "attempt(lambda: solid.Solid().voronoiCell(evil_points(), 0))\n", "returned"},
        {"Sh.set", "attempt(lambda: sh.Sh(2).set(evil_list(lambda f: f, 12)))\n", "returned"},
        {"Bind.setCurve", "attempt(lambda: panel.Bind().setCurve(evil_list(lambda f: (f, 0.0))))\n", "returned"},
        {"catmull", "attempt(lambda: core.catmull(evil_list(lambda f: f), 0.5))\n", "returned"},
        {"catmull at NaN", "attempt(lambda: core.catmull([1.0, 2.0], float('nan')))\n", "returned"},
        {"createLoft", "attempt(lambda: loft.createLoft(evil_list(lambda f: (f, 0.0, 0.0)),\n"
                       "    [(0.0, 0.0, 0.0), (0.0, 0.0, 1.0)], evil_list(lambda f: f, 2)))\n",
         "returned"},
        {"computeIrradiance", "s = pointCloud.LightScene()\n"
                              "attempt(lambda: s.computeIrradiance(evil_list(lambda f: (f, 0.0, 0.0)),\n"
                              "    [(0.0, 0.0, 1.0)] * 6))\n",
         "returned"},
    };
    ExpectScriptCasesSurvive(cases, std::size(cases));
}

// Sizes and places no window or buffer can have are refused with an exception (or, for
// the profiler, False) instead of reaching the allocator or overflowing.
TEST(AppMain, LargeSizesAreRefused) {
    const ScriptCase cases[] = {
        {"Panel", "attempt(lambda: panel.Panel('p', 40000, 40000))\n",
         "RuntimeError: Panel: PanelCreate: a panel of 40000 x 40000 pixels is too large"},
        {"setPlacement size", "p = panel.Panel('p', 100, 100)\n"
                              "attempt(lambda: p.setPlacement(0, 0, 40000, 40000, False))\n",
         "a panel of 40000 x 40000 pixels is too large"},
        {"setPlacement place", "p = panel.Panel('p', 100, 100)\n"
                               "attempt(lambda: p.setPlacement(2**31 - 1, 0, 100, 100, True))\n",
         "the place (2147483647, 0) is too far from the screen"},
        {"Menu.addItem", "attempt(lambda: panel.Menu().addItem(0, 'x', 2**31 - 1))\n", "returned"},
        {"profileStart", "print('started', misc.profileStart(1, 0xFFFFFFFF))\n", "started False"},
    };
    ExpectScriptCasesSurvive(cases, std::size(cases));
}

// Engine calls from a thread the script started raise, naming the call and the rule;
// a device and a daemon thread still alive at the end leave nothing behind.
TEST(AppMain, ScriptThreadsAreRefusedEngineCalls) {
    const ScriptCase cases[] = {
        {"Device.clear", "import threading\n"
                         "d = gr.Device()\n"
                         "t = threading.Thread(target=attempt, args=(lambda: d.clear(gr.CLEAR_COLOR, 0),))\n"
                         "t.start(); t.join()\n",
         "RuntimeError: clear: gr.Device is called from the scripting thread only, not from a thread the script "
         "started"},
        {"createRenderTarget", "import threading\n"
                               "call = lambda: gr.createRenderTarget(8, 8, gr.FORMAT_ARGB_8888)\n"
                               "t = threading.Thread(target=attempt, args=(call,))\n"
                               "t.start(); t.join()\n",
         "RuntimeError: createRenderTarget: gr is called from the scripting thread only"},
        {"gr.Device", "import threading\n"
                      "t = threading.Thread(target=attempt, args=(gr.Device,))\n"
                      "t.start(); t.join()\n",
         "RuntimeError: Device: gr.Device is called from the scripting thread only, not from a thread the script "
         "started"},
        {"core", "import threading\n"
                 "t = threading.Thread(target=attempt, args=(lambda: core.float3(1, 2, 3),))\n"
                 "t.start(); t.join()\n",
         "returned"},
        {"daemon at the end", "import threading, time\n"
                              "d = gr.Device()\n"
                              "d.clear(gr.CLEAR_COLOR, 0)\n"
                              "open('q.fx', 'w').write('technique h_base { pass P < bool AutoGenVS = true; > '\n"
                              "    '{ PixelShader = asm { ps_2_0\\ndef c0, 1, 1, 1, 1\\nmov oC0, c0 }; } }\\n')\n"
                              "d.drawQuad(0, 0, 1, 1, 0, gr.Material('q.fx', None))\n"
                              "d.present()\n"
                              "threading.Thread(target=lambda: time.sleep(100), args=(), daemon=True).start()\n",
         "survived"},
    };
    ExpectScriptCasesSurvive(cases, std::size(cases));

    // After the scripts ended, a thread they left running is waited for; the first quit
    // signal ends that wait.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir temp;
        WriteFile(temp.Path() / "run.py",
                  "import event, threading, time\n"
                  "threading.Thread(target=lambda: time.sleep(100)).start()\n"
                  "event.register(event.DESTROY, lambda: open('destroyed', 'w').close())\n"
                  "event.shutdown()\n");
        Background program(CORVANE_EXE, "run.py", temp.Path());
        ASSERT_TRUE(AppearsWithin(temp.Path() / "destroyed"));
        usleep(200000);  // waiting for the thread
        program.Signal(signal);
        auto start = std::chrono::steady_clock::now();
        int status = program.Wait();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << program.Output();
        EXPECT_LT(seconds, 10.0);  // measured at a few milliseconds
    }
}

// SIGTERM, SIGINT or SIGHUP quits through the event system: the script's DESTROY
// callables run, and the package it was rebuilding is dropped with the older one kept. A second signal while
// a DESTROY callable hangs ends the program at once.
TEST(AppMain, SignalsQuitThroughTheEventSystem) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir temp;
        WritePackageScript(temp.Path(),
                           "def advance(seconds):\n"
                           "    open('ready', 'w').close()\n"
                           "event.register(event.ADVANCE, advance)\n");
        Background program(CORVANE_EXE, "run.py", temp.Path());
        ASSERT_TRUE(AppearsWithin(temp.Path() / "ready"));
        program.Signal(signal);
        int status = program.Wait();
        std::string output = program.Output();
        ASSERT_TRUE(WIFEXITED(status)) << status << output;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << output;
        EXPECT_TRUE(Has(output, "Quitting on signal " + std::to_string(signal))) << output;
        EXPECT_TRUE(Has(output, "destroyed\n")) << output;

        ExpectOldPackageKept(temp.Path());
    }

    TempDir temp;
    WriteFile(temp.Path() / "hang.py",
              "import event\n"
              "def advance(seconds):\n"
              "    open('ready', 'w').close()\n"
              "def destroy():\n"
              "    open('destroying', 'w').close()\n"
              "    while True: pass\n"
              "event.register(event.ADVANCE, advance)\n"
              "event.register(event.DESTROY, destroy)\n");
    Background program(CORVANE_EXE, "hang.py", temp.Path());
    ASSERT_TRUE(AppearsWithin(temp.Path() / "ready"));
    program.Signal(SIGTERM);
    ASSERT_TRUE(AppearsWithin(temp.Path() / "destroying"));
    program.Signal(SIGTERM);
    int status = program.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << program.Output();
}

// Waits and long engine calls that hear a quit signal: a save into a FIFO that nobody
// reads (images and XML alike; the handlers restart the calls they interrupt, so the wait
// looks for the quit itself), and the light scene's computeIrradiance, the occlusion
// tree's compute and a mesh's computePrt, which look between receivers. Each runs for
// minutes without the signal; with it the run ends through its DESTROY callables.
TEST(AppMain, WaitsAndLongCallsHearTheQuitSignal) {
    struct Case {
        const char* name;
        const char* call;
    } cases[] = {
        {"image into a FIFO", "os.mkfifo('pipe.tga')\nimage.create(2, 8, 8).save('pipe.tga')\n"},
        {"XML into a FIFO", "os.mkfifo('pipe.xml')\nxml.XmlNode('r').save('pipe.xml')\n"},
        {"computeIrradiance",
         "s = pointCloud.LightScene()\n"
         "m = mesh.Mesh()\n"
         "m.set([0, 1, 2, 0, 2, 3], [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)])\n"
         "s.addMeshData(m)\n"
         "s.addMeshInstance(0, core.float4x3())\n"
         "s.addPointLight((0, 0, 2), (1, 1, 1))\n"
         "s.computeIrradiance([(i / 1000, 0, 0.5) for i in range(1000)], [(0, 0, -1)] * 1000, 4000000)\n"},
        {"OcclusionTree.compute",
         "c = pointCloud.PointCloud()\n"
         "for i in range(200): c.addPoint((i % 20, i // 20, 0), (0, 0, 1), 1, 0)\n"
         "pointCloud.OcclusionTree(c).compute(4000000000)\n"},
        {"computePrt",
         "m = mesh.Mesh()\n"
         "n = 3000\n"
         "m.set(list(range(3 * n)), [(i % 100 + (k == 1), i // 100 + (k == 2), (i * 7) % 5) for i in range(n)\n"
         "      for k in range(3)], normals=[(0, 0, 1)] * (3 * n))\n"
         "m.computePrt(200000, 1, (0.5, 0.5, 0.5), (1, 1, 1), 0.1, 0.0, 0, 0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        WriteFile(temp.Path() / "run.py", std::string("import core, event, image, mesh, os, pointCloud, xml\n"
                                                      "event.register(event.DESTROY, lambda: print('destroyed'))\n"
                                                      "open('ready', 'w').close()\n") +
                                              c.call + "print('returned')\n");
        Background program(CORVANE_EXE, "run.py", temp.Path());
        ASSERT_TRUE(AppearsWithin(temp.Path() / "ready"));
        usleep(300000);  // the call is under way
        program.Signal(SIGTERM);
        int status = program.Wait();
        std::string output = program.Output();
        ASSERT_TRUE(WIFEXITED(status)) << status << output;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << output;
        EXPECT_TRUE(Has(output, "destroyed\n")) << output;
        EXPECT_FALSE(Has(output, "returned")) << output;
    }
}

// A load from a FIFO that nobody writes answers at once as for a folder of that name (the
// loaders take files only), and a recording whose part name is a FIFO is refused at once:
// neither waits in an open that a quit signal could not end. Without that, the program
// would still wait when the test gives up on it.
TEST(AppMain, LoadsFromAFifoAnswerAtOnce) {
    TempDir temp;
    WriteFile(temp.Path() / "run.py",
              "import image, mesh, os, package, pointCloud, video, voxel, xml\n"
              "calls = [('image.load', '.tga', image.load), ('mesh.load', '.x', mesh.load),\n"
              "         ('voxel.load', '.vox', voxel.load), ('package.open', '.pak', package.open),\n"
              "         ('xml.load', '.xml', xml.load),\n"
              "         ('PointCloud.load', '.pc', lambda name: pointCloud.PointCloud().load(name))]\n"
              "for what, extension, call in calls:\n"
              "    os.mkfifo('pipe' + extension)\n"
              "    os.mkdir('folder' + extension)\n"
              "    answer = repr(call('pipe' + extension))\n"
              "    print(what, answer == repr(call('folder' + extension)), answer)\n"
              "os.mkfifo('recording.01.avi')\n"
              "print('AviWriter.begin', video.AviWriter().begin('recording.avi', 25, 8, 8))\n"
              "raise SystemExit\n");
    Background program(CORVANE_EXE, "run.py", temp.Path());
    const int status = program.Wait();
    const std::string output = program.Output();
    ASSERT_TRUE(WIFEXITED(status)) << status << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    for (const char* line : {"image.load True None\n", "mesh.load True []\n", "voxel.load True None\n",
                             "package.open True False\n", "xml.load True None\n", "PointCloud.load True False\n",
                             "AviWriter.begin False\n"})
        EXPECT_TRUE(Has(output, line)) << line << output;
    EXPECT_TRUE(Has(output, "cannot record 'recording.01.avi': Illegal seek")) << output;
}

// The folders the tools use are settings from the user's environment: a material that
// includes a file found only in CORVANE_TOOLS_MATERIAL_FOLDER compiles once it is set.
TEST(AppMain, ToolFoldersAreTheUsersSettings) {
    TempDir temp;
    fs::create_directory(temp.Path() / "tools");
    fs::create_directory(temp.Path() / "demo");
    WriteFile(temp.Path() / "tools" / "shared.fxh",
              "technique h_base { pass P < bool AutoGenVS = true; > { PixelShader = asm { ps_2_0\n"
              "def c0, 1, 1, 1, 1\nmov oC0, c0 }; } }\n");
    WriteFile(temp.Path() / "demo" / "shared.fx", "#include \"shared.fxh\"\n");
    WriteFile(temp.Path() / "demo" / "run.py", "import gr\ngr.Material('shared.fx', None)\nraise SystemExit\n");
    for (bool set : {false, true}) {
        SCOPED_TRACE(set ? "set" : "unset");
        if (set)
            setenv("CORVANE_TOOLS_MATERIAL_FOLDER", (temp.Path() / "tools").c_str(), 1);
        ProgramRun run = RunProgram(CORVANE_EXE, "run.py", temp.Path() / "demo");
        unsetenv("CORVANE_TOOLS_MATERIAL_FOLDER");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(Has(run.output, "Failed to compile 'shared.fx'"), !set) << run.output;
        EXPECT_EQ(fs::exists(temp.Path() / "demo" / "shared.cmat2"), set);
    }
}

// A script that registers nothing leaves the program idle, and idle means sleeping: the
// pool's workers do not wake every millisecond for a main context with nothing to do.
// Wake-ups are counted rather than CPU time alone, which a loaded machine inflates.
// (Measured at about 200 wake-ups and 0.03 s of CPU over the 5 s; waking every
// millisecond made thousands and 0.7 s.)
TEST(AppMain, AnIdleScriptLetsTheProgramSleep) {
    TempDir temp;
    WriteFile(temp.Path() / "run.py", "open('ready', 'w').close()\n");
    Background program(CORVANE_EXE, "run.py", temp.Path());
    ASSERT_TRUE(AppearsWithin(temp.Path() / "ready"));
    usleep(500000);  // the interpreter has settled
    double cpuBefore = program.CpuSeconds();
    long wakesBefore = program.WakeUps();
    sleep(5);
    EXPECT_LT(program.WakeUps() - wakesBefore, 1000);
    EXPECT_LT(program.CpuSeconds() - cpuBefore, 0.25);
    program.Signal(SIGTERM);
    int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << program.Output();
}

// Sends the signal and expects the run to quit through the event system within seconds:
// exit code 128 plus the signal, the DESTROY callable of WritePackageScript (or one
// printing "destroyed") run. The output, for the caller's own checks.
std::string ExpectQuitOnSignal(Background& program, int signal, double bound) {
    auto start = std::chrono::steady_clock::now();
    program.Signal(signal);
    int status = program.Wait();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string output = program.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status << output;
    EXPECT_LT(seconds, bound) << output;
    EXPECT_TRUE(Has(output, "destroyed\n")) << output;
    return output;
}

// A script busy at its top level (a loop, a sleep, a long engine call) is interrupted by the first signal:
// SIGINT raises KeyboardInterrupt there, as the interpreter's own handler does; SIGTERM
// and SIGHUP end it at once as by sys.exit. The run then quits through the event system
// with the DESTROY callables run; the unfinished package is dropped.
TEST(AppMain, SignalsInterruptABusyScript) {
    struct Case {
        int signal;
        const char* body;
        bool traceback;  // KeyboardInterrupt's
    };
    const Case cases[] = {
        {SIGINT, "while True: pass", true},
        {SIGINT, "time.sleep(100)", true},
        {SIGTERM, "time.sleep(100)", false},
        {SIGTERM, "while True: pass", false},
        {SIGHUP, "time.sleep(100)", false},
        // An engine call of billions of steps looks for the quit between them.
        {SIGTERM, "import voxel\nvoxel.Voxel(4, 4, 4).dilate(2**31 - 1)", false},
        {SIGINT, "import voxel\nvoxel.Voxel(4, 4, 4).smooth(2**31 - 1)", true},
        {SIGTERM, "import mesh\nm = mesh.Mesh()\nm.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\nm.relax(2**31 - 1)",
         false},
        {SIGTERM, "import misc\nmisc.sleep(20000)", false},
        {SIGTERM, "import pointCloud\npointCloud.LightScene().getIrradiance(0, (0, 0, 1), 2**31)", false},
        {SIGINT, "import pointCloud\npointCloud.LightScene().getOcclusion(0, (0, 0, 1), 2**31 - 1, 1)", true},
        {SIGHUP, "import pointCloud\npointCloud.LightScene().addPointLightIR(0, (1, 1, 1), 2**31 - 1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " during " + c.body);
        TempDir temp;
        WritePackageScript(temp.Path(), "open('ready', 'w').close()\n" + std::string(c.body) + "\nprint('not reached')\n");
        Background program(CORVANE_EXE, "run.py", temp.Path());
        ASSERT_TRUE(AppearsWithin(temp.Path() / "ready"));
        usleep(100000);  // well inside the loop or the sleep
        // Measured at about 0.1 s; the bound leaves room for a loaded machine.
        std::string output = ExpectQuitOnSignal(program, c.signal, 5.0);
        EXPECT_FALSE(Has(output, "not reached")) << output;
        EXPECT_FALSE(Has(output, "Script errors encountered")) << output;
        EXPECT_EQ(Has(output, "\nKeyboardInterrupt\n"), c.traceback) << output;
        ExpectOldPackageKept(temp.Path());
    }
}

// A quit signal is honoured from the moment the program catches it, however far its
// start-up has gone: one that comes before the script runs reaches the script's first
// step. Every run ends with 128 plus the signal, and a DESTROY callable the script
// registered before the signal came runs.
TEST(AppMain, SignalsAcrossTheStartUpEndTheRun) {
    const double DELAYS[] = {0, 0.01, 0.03, 0.06, 0.1, 0.15, 0.2, 0.3, 0.5};
    for (double delay : DELAYS) {
        for (int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(delay) + " s");
            TempDir temp;
            WriteFile(temp.Path() / "run.py",
                      "import event, time\n"
                      "event.register(event.DESTROY, lambda: print('destroyed', flush=True))\n"
                      "open('ready', 'w').close()\n"
                      "while True: time.sleep(0.01)\n");
            Background program(CORVANE_EXE, "run.py", temp.Path());
            ASSERT_TRUE(program.WaitUntilCatching(signal)) << program.Output();
            usleep(useconds_t(delay * 1e6));
            bool registered = fs::exists(temp.Path() / "ready");
            program.Signal(signal);
            int status = program.Wait();
            std::string output = program.Output();
            ASSERT_TRUE(WIFEXITED(status)) << status << output;
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << output;
            if (registered) {
                EXPECT_TRUE(Has(output, "destroyed\n")) << output;
            }
        }
    }
}

// The standalone recipe with a main script that fails: its traceback names "main.py" at
// its line, and the boot script ends the run with a script error's exit code instead of
// leaving it waiting for events.
TEST(AppMain, AFailingPackagedScriptEndsTheStandaloneDemo) {
    TempDir temp;
    WriteFile(temp.Path() / "main.py", "x = 1\n\nraise ValueError('broken')\n");
    WriteFile(temp.Path() / "pack.py",
              "import package\n"
              "package.create('corvane-demo.pkg')\n"
              "package.addFile('main.py')\n"
              "package.close()\n"
              "raise SystemExit\n");
    ASSERT_EQ(RunProgram(CORVANE_EXE, "pack.py", temp.Path()).exitCode, 0);
    fs::remove(temp.Path() / "main.py");
    fs::path program = temp.Path() / "demo";
    fs::copy_file(CORVANE_STANDALONE_EXE, program);
    WriteFile(program, ReadFile(CORVANE_PACKAGE_BOOT), std::ios::app);
    Background demo(program, "", temp.Path(), {{"TMPDIR", temp.Path().string()}});
    int status = demo.Wait();
    std::string output = demo.Output();
    ASSERT_TRUE(WIFEXITED(status)) << status << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_TRUE(Has(output, "File \"main.py\", line 3, in <module>\n")) << output;
    EXPECT_TRUE(Has(output, "ValueError: broken\n")) << output;
    EXPECT_TRUE(Has(output, "main.py stopped with an error")) << output;
}

// A frame may end with any surface as the render target: present binds the back buffer
// and its depth buffer again, so the next frame's clears and passes find their depth and
// post.begin answers True. A target bound without depth clears its colour alone.
TEST(AppMain, FramesMayEndOnAnyRenderTarget) {
    TempDir temp;
    WriteFile(temp.Path() / "run.py",
              "import event, gr, post\n"
              "device = gr.Device()\n"
              "device.setMetric(gr.METRIC_SIZE_X, 320)\n"
              "device.setMetric(gr.METRIC_SIZE_Y, 240)\n"
              "device.setMode(gr.MODE_WINDOWED)\n"
              "post.create()\n"
              "target = gr.createRenderTarget(64, 64, gr.FORMAT_XRGB_8888)\n"
              "frames = [0]\n"
              "def advance(seconds):\n"
              "    frames[0] += 1\n"
              "    post.clear(post.SURFACE_RT_SCREEN_A, gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF405060)\n"
              "    post.downSample(post.SURFACE_RT_SCREEN_A, post.SURFACE_RT_QUARTER_A)\n"
              "    device.present()\n"
              "    if frames[0] < 3:\n"
              "        return\n"
              "    print('begin', post.begin())\n"
              "    post.end()\n"
              "    device.setRenderTarget(target, False)\n"
              "    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF20C040)\n"
              "    shot = device.readColorBuffer(gr.FORMAT_ARGB_8888, 4, 4)\n"
              "    print('pixel', hex(shot.getPixel(1, 1) & 0xFFFFFF))\n"
              "    device.present()\n"
              "    device.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)\n"
              "    print('frames', frames[0], flush=True)\n"
              "    raise SystemExit(0)\n"
              "event.register(event.ADVANCE, advance)\n");
    ProgramRun run = RunProgram(CORVANE_EXE, "run.py", temp.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "begin True\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "pixel 0x20c040\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "frames 3\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "Fatal error")) << run.output;
    EXPECT_FALSE(Has(run.output, "NOTFOUND")) << run.output;
}

// A mesh breaker writes its vertices on its first animate: drawn before that, its model
// draws nothing (and does not end the program); after it, the whole mesh.
TEST(AppMain, AMeshBreakerDrawnBeforeItsFirstAnimateDrawsNothing) {
    TempDir temp;
    WriteFile(temp.Path() / "flat.fx",
              "technique medium_base { pass P0 < bool AutoGenVS = true; > {\n"
              "ZEnable = true; ZWriteEnable = true; CullMode = None; AlphaBlendEnable = false;\n"
              "PixelShader = asm { ps_2_0\ndef c0, 1, 0.5, 0, 1\nmov oC0, c0 }; } }\n");
    WriteFile(temp.Path() / "run.py",
              "import gr, mesh, meshBreaker\n"
              "d = gr.Device()\n"
              "d.setMetric(gr.METRIC_SIZE_X, 64)\n"
              "d.setMetric(gr.METRIC_SIZE_Y, 64)\n"
              "d.setMode(gr.MODE_WINDOWED)\n"
              "area = gr.Area()\n"
              "cam = gr.Camera()\n"
              "cam.setArea(area)\n"
              "cam.lookAt((0, 0, -30), (0, 0, 0), (0, 1, 0))\n"
              "quad = mesh.Mesh()\n"
              "quad.set([0, 1, 2, 0, 2, 3], [(-5, -5, 0), (5, -5, 0), (5, 5, 0), (-5, 5, 0)])\n"
              "breaker = meshBreaker.MeshBreaker(quad, gr.Material('" + (temp.Path() / "flat.fx").string() +
                  "', None), 'xAxis', 'explode')\n"
              "model = breaker.getModel()\n"
              "model.setArea(area)\n"
              "def centre():\n"
              "    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)\n"
              "    d.renderFromCamera(cam)\n"
              "    shot = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
              "    d.present()\n"
              "    return hex(shot.getPixel(32, 32) & 0xFFFFFF)\n"
              "print('before', centre())\n"
              "breaker.animate(0)\n"
              "print('after', centre(), flush=True)\n"
              "raise SystemExit(0)\n");
    ProgramRun run = RunProgram(CORVANE_EXE, "run.py", temp.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "before 0x0\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "after 0xff8000\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "Fatal error")) << run.output;
}

}  // namespace

namespace {

// The viewable top-level window of that title, waited for up to 30 seconds (or the
// hundredths given); 0 if none came.
Window WaitForWindow(Display* display, const char* title, int hundredths = 3000) {
    for (int i = 0; i < hundredths; ++i, usleep(10000)) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            continue;
        Window found = 0;
        for (unsigned c = 0; c < count && !found; ++c) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display, children[c], &name) && name && strcmp(name, title) == 0 &&
                XGetWindowAttributes(display, children[c], &attributes) && attributes.map_state == IsViewable)
                found = children[c];
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        if (found)
            return found;
    }
    return 0;
}

// A left click at the centre of the window's rectangle, as a person's would come.
void ClickCentre(Display* display, Window window, const Platform::RECT& rect) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), (rect.left + rect.right) / 2,
                          (rect.top + rect.bottom) / 2, &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// Shuts this process's window system down before the server stops.
struct StopAtEnd {
    XvfbServer& server;
    ~StopAtEnd() {
        Platform::UserShutdown();
        server.Stop();
    }
};

}  // namespace

// On a display the program draws its message boxes and waits for the button; a run that
// renders surfaceless is headless even there, and its box answers at once with its line.
TEST(AppMain, MessageBoxesAreDrawnOnlyWhenTheWindowsAreOnADisplay) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    StopAtEnd stopAtEnd{server};
    {
        TempDir temp;
        Background program(CORVANE_EXE, "", temp.Path(), {{"DISPLAY", server.name}, {"EGL_PLATFORM", "surfaceless"}});
        int status = program.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(program.Output(), "Error: Specify a script to execute\n");
    }
    {
        // Headless is one decision for every layer: no window of the run reaches the
        // display either.
        TempDir temp;
        WriteFile(temp.Path() / "run.py",
                  "import gr, panel, time\n"
                  "p = panel.Panel('Headless panel', 200, 100)\n"
                  "d = gr.Device()\n"
                  "d.setTitle('Headless device')\n"
                  "d.setMode(gr.MODE_WINDOWED)\n"
                  "d.clear(gr.CLEAR_COLOR, 0)\n"
                  "d.present()\n"
                  "open('ready', 'w').write(str(panel.messageBox('Go on?', 'Asking', True)))\n"
                  "time.sleep(100)\n");
        Background program(CORVANE_EXE, "run.py", temp.Path(),
                           {{"DISPLAY", server.name}, {"EGL_PLATFORM", "surfaceless"}});
        ASSERT_TRUE(AppearsWithin(temp.Path() / "ready")) << program.Output();
        Display* display = XOpenDisplay(server.name.c_str());
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(WaitForWindow(display, "Headless panel", 100), 0u);
        EXPECT_EQ(WaitForWindow(display, "Headless device", 10), 0u);
        XCloseDisplay(display);
        EXPECT_EQ(ReadFile(temp.Path() / "ready"), "False");
        program.Signal(SIGTERM);
        program.Wait();
    }
    TempDir temp;
    Background program(CORVANE_EXE, "", temp.Path(), {{"DISPLAY", server.name}, {"EGL_PLATFORM", "x11"}});
    Display* display = XOpenDisplay(server.name.c_str());
    ASSERT_NE(display, nullptr);
    Window box = WaitForWindow(display, "Error");
    ASSERT_NE(box, 0u) << program.Output();
    EXPECT_TRUE(program.Running());

    // A click on its one button, OK, as a person's would come.
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, box, &attributes));
    Platform::RECT client = {0, 0, attributes.width, attributes.height}, button;
    ASSERT_TRUE(Platform::MessageBoxButtonRect(Platform::MB_OK, client, 0, &button));
    ClickCentre(display, box, button);

    int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(program.Output(), "");  // answered on the screen, not on standard error
    XCloseDisplay(display);
}

// On a display a script's file dialog is drawn and waits: OK answers the proposed file's
// full path.
TEST(AppMain, FileDialogsAreDrawnOnADisplay) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    StopAtEnd stopAtEnd{server};
    TempDir temp;
    WriteFile(temp.Path() / "a.txt", "text");
    WriteFile(temp.Path() / "run.py",
              "import panel\n"
              "p = panel.Panel('main', 200, 100)\n"
              "r = p.getOpenFileName('Pick a text', 'Text$*.txt$', 'a.txt')\n"
              "open('chosen.tmp', 'w').write(str(r))\n"
              "import os\n"
              "os.rename('chosen.tmp', 'chosen')\n");
    Background program(CORVANE_EXE, "run.py", temp.Path(), {{"DISPLAY", server.name}, {"EGL_PLATFORM", "x11"}});
    Display* display = XOpenDisplay(server.name.c_str());
    ASSERT_NE(display, nullptr);
    Window dialog = WaitForWindow(display, "Pick a text");
    ASSERT_NE(dialog, 0u) << program.Output();

    Platform::RECT ok = Platform::FileDialogPartRect(Platform::FILE_DIALOG_OK);
    ClickCentre(display, dialog, ok);

    ASSERT_TRUE(AppearsWithin(temp.Path() / "chosen")) << program.Output();
    std::ifstream file(temp.Path() / "chosen");
    std::string chosen((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Scripts get the path as the system writes it.
    EXPECT_EQ(chosen, (temp.Path() / "a.txt").string());
    program.Signal(SIGTERM);
    program.Wait();
    XCloseDisplay(display);
}

// A script waiting in a modal loop runs no code a signal could interrupt: the first
// signal ends the loop (its box or dialog answers as cancelled), and the program quits
// through the event system with 128 plus the signal.
TEST(AppMain, TheFirstSignalEndsAModalLoop) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    StopAtEnd stopAtEnd{server};
    struct Case {
        int signal;
        const char* title;
        const char* call;
    };
    const Case cases[] = {
        {SIGTERM, "Asking", "panel.messageBox('Go on?', 'Asking', True)"},
        {SIGINT, "Asking", "panel.messageBox('Go on?', 'Asking')"},
        {SIGTERM, "Pick a text", "p.getOpenFileName('Pick a text', 'Text$*.txt$', 'a.txt')"},
    };
    Display* display = XOpenDisplay(server.name.c_str());
    ASSERT_NE(display, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " in " + c.call);
        TempDir temp;
        WriteFile(temp.Path() / "a.txt", "text");
        WriteFile(temp.Path() / "run.py", std::string("import event, panel\n"
                                                      "event.register(event.DESTROY, lambda: print('destroyed', flush=True))\n"
                                                      "p = panel.Panel('main', 200, 100)\n") +
                                              c.call + "\n");
        Background program(CORVANE_EXE, "run.py", temp.Path(), {{"DISPLAY", server.name}, {"EGL_PLATFORM", "x11"}});
        ASSERT_NE(WaitForWindow(display, c.title), 0u) << program.Output();
        ExpectQuitOnSignal(program, c.signal, 10.0);  // measured well under a second
    }
    XCloseDisplay(display);
}

// The X server going away while the program draws a panel and a device on it is a
// hang-up: the loss is reported once, the DESTROY callables run and the program ends
// with the hang-up's code, instead of each X thread ending the process at once.
TEST(AppMain, ALostXServerQuitsAsOnAHangUp) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    Platform::UserShutdown();  // this process's own connection, before the server goes
    TempDir temp;
    WriteFile(temp.Path() / "run.py",
              "import event, panel, gr\n"
              "p = panel.Panel('main', 200, 100)\n"
              "d = gr.Device()\n"
              "def advance(seconds):\n"
              "    d.clear(gr.CLEAR_COLOR, 0)\n"
              "    d.present()\n"
              "    open('ready', 'w').close()\n"
              "event.register(event.ADVANCE, advance)\n"
              "event.register(event.DESTROY, lambda: open('destroyed', 'w').close())\n");
    Background program(CORVANE_EXE, "run.py", temp.Path(),
                       {{"DISPLAY", server.name}, {"EGL_PLATFORM", "x11"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    ASSERT_TRUE(AppearsWithin(temp.Path() / "ready")) << program.Output();
    usleep(200000);  // a few frames on the server
    server.Stop();
    int status = program.Wait();
    std::string output = program.Output();
    ASSERT_TRUE(WIFEXITED(status)) << status << output;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP) << output;
    EXPECT_TRUE(fs::exists(temp.Path() / "destroyed")) << output;
    const std::string lost = "The connection to the X server " + server.name + " was lost\n";
    ASSERT_TRUE(Has(output, lost)) << output;
    EXPECT_FALSE(Has(output.substr(output.find(lost) + 1), lost)) << output;
    EXPECT_TRUE(Has(output, "Quitting on signal 1 (Hangup)")) << output;
}
