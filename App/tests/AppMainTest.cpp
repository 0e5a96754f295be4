#include <gtest/gtest.h>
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
    size_t box = run.output.find(": Script errors encountered\n");
    size_t finalised = run.output.find("finalised\n");
    ASSERT_NE(finalised, std::string::npos) << run.output;
    EXPECT_TRUE(before < traceback && traceback < frame && frame < error && error < box && box < finalised)
        << run.output;
    EXPECT_FALSE(Has(run.output, "after")) << run.output;
}

// Every fatal end leaves one line on standard error and a record in "Corvane.log"
// beside the program: here the C stack overflows inside the interpreter, and the report
// says so.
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
    EXPECT_EQ(run.output.rfind("Fatal error: Exception: stack overflow (error 2 at ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_TRUE(Has(ReadFile(temp.Path() / "Corvane.log"), "\r\nFatal error (2): Exception: stack overflow\r\n"));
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
         "print(sorted(f for f in os.listdir('.') if f.endswith('.tmp') and f != 'p.pkg.%d.tmp' % os.getpid()))\n",
         "['p.pkg.1.tmp']\n", false},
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
        // Left by a writer killed while it wrote: removed. Process 1 always runs: kept.
        std::string stale = "p.pkg." + std::to_string(EndedProcessId()) + ".tmp";
        WriteFile(temp.Path() / stale, "stale");
        WriteFile(temp.Path() / "p.pkg.1.tmp", "running");
        WriteFile(temp.Path() / "run.py", std::string(c.script) + "raise SystemExit\n");
        ProgramRun run = c.fileSizeLimit ? RunProgram("/bin/sh", "-c " + Quote("ulimit -f 200 && exec " +
                                                                              std::string(CORVANE_EXE) + " run.py"),
                                                      temp.Path())
                                         : RunProgram(CORVANE_EXE, "run.py", temp.Path());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, c.expected);
        // Each write of the package first removes what dead writers left.
        EXPECT_EQ(fs::exists(temp.Path() / stale), !Has(c.script, "package.create")) << stale;
        EXPECT_TRUE(fs::exists(temp.Path() / "p.pkg.1.tmp"));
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

// A missing file, and a folder, which opens but holds no script.
TEST(AppMain, ScriptThatCannotBeOpenedIsAnError) {
    TempDir temp;
    fs::create_directory(temp.Path() / "folder.py");
    for (const char* name : {"missing.py", "folder.py"}) {
        SCOPED_TRACE(name);
        fs::path path = temp.Path() / name;
        ProgramRun run = RunProgram(CORVANE_EXE, Quote(path));
        EXPECT_NE(run.exitCode, 0) << run.output;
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

// "run.py" in folder: a package "p.pkg" created holding "data.txt", a DESTROY callable
// that prints "destroyed", then rest.
void WritePackageScript(const fs::path& folder, const std::string& rest) {
    WriteFile(folder / "data.txt", std::string(5000, 'd'));
    WriteFile(folder / "run.py",
              "import event, package, time\n"
              "package.create('p.pkg')\n"
              "package.addFile('data.txt')\n"
              "event.register(event.DESTROY, lambda: print('destroyed', flush=True))\n" +
                  rest);
}

// The package of WritePackageScript was written whole on the way out.
void ExpectPackageWritten(const fs::path& folder) {
    std::u16string package = Wide((folder / "p.pkg").string());
    ASSERT_TRUE(PackageOpen(package.c_str()));
    TFArray<u8> data;
    EXPECT_TRUE(PackageReadFile(u"data.txt", &data));
    EXPECT_EQ(std::string(data.Ptr(), data.Ptr() + data.Count()), std::string(5000, 'd'));
    data.Free();
    PackageClose();
}

// SIGTERM, SIGINT or SIGHUP quits through the event system: the script's DESTROY
// callables run and the open package is written on the way out. A second signal while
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

        ExpectPackageWritten(temp.Path());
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

// A script busy at its top level (a loop, a sleep) is interrupted by the first signal:
// SIGINT raises KeyboardInterrupt there, as the interpreter's own handler does; SIGTERM
// and SIGHUP end it at once as by sys.exit. The run then quits through the event system
// with the DESTROY callables run and the package written.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " during " + c.body);
        TempDir temp;
        WritePackageScript(temp.Path(), "open('ready', 'w').close()\n" + std::string(c.body) + "\nprint('not reached')\n");
        Background program(CORVANE_EXE, "run.py", temp.Path());
        ASSERT_TRUE(AppearsWithin(temp.Path() / "ready"));
        usleep(100000);  // well inside the loop or the sleep
        auto start = std::chrono::steady_clock::now();
        program.Signal(c.signal);
        int status = program.Wait();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string output = program.Output();
        ASSERT_TRUE(WIFEXITED(status)) << status << output;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << output;
        // Measured at about 0.1 s; the bound leaves room for a loaded machine.
        EXPECT_LT(seconds, 5.0) << output;
        EXPECT_TRUE(Has(output, "destroyed\n")) << output;
        EXPECT_FALSE(Has(output, "not reached")) << output;
        EXPECT_FALSE(Has(output, "Script errors encountered")) << output;
        EXPECT_EQ(Has(output, "\nKeyboardInterrupt\n"), c.traceback) << output;
        ExpectPackageWritten(temp.Path());
    }
}

}  // namespace

namespace {

// The viewable top-level window of that title, waited for up to 30 seconds; 0 if none came.
Window WaitForWindow(Display* display, const char* title) {
    for (int i = 0; i < 3000; ++i, usleep(10000)) {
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
    std::string expected = (temp.Path() / "a.txt").string();
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(chosen, expected);
    program.Signal(SIGTERM);
    program.Wait();
    XCloseDisplay(display);
}
