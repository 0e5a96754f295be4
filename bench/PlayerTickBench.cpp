// The player itself, as a user runs it: a script with an empty ADVANCE handler (ticks
// per second and the process CPU per second of wall time, "cpu") and a script that
// registers nothing (its CPU alone: idle should mean sleeping). Each run lasts about
// three seconds and ends with SIGTERM; the CPU is the child's own over the last two
// seconds (after the interpreter has started), from /proc.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr double START_SECONDS = 1.0;
constexpr double MEASURE_SECONDS = 2.0;

const char* const TICKING_SCRIPT =
    "import event, time\n"
    "ticks = [0, 0.0]\n"
    "def advance(seconds):\n"
    "    if not ticks[0]:\n"
    "        ticks[1] = time.monotonic()\n"
    "    ticks[0] += 1\n"
    "def destroy():\n"
    "    rate = (ticks[0] - 1) / max(time.monotonic() - ticks[1], 1e-9)\n"
    "    open('ticks.txt', 'w').write(str(rate))\n"
    "event.register(event.ADVANCE, advance)\n"
    "event.register(event.DESTROY, destroy)\n";

const char* const IDLE_SCRIPT = "open('ticks.txt', 'w').write('0')\n";

// The process's user and system CPU seconds so far.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')': utime and stime are the
    // 12th and 13th of them.
    size_t at = text.rfind(')');
    if (at == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12)
            utime = std::stod(field);
        if (i == 13)
            stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct PlayerRun {
    double ticksPerSecond = 0;
    double cpuShare = 0;  // CPU seconds per wall second
};

// Runs the player on script in a fresh folder.
bool RunPlayer(const char* script, PlayerRun* run) {
    char folder[] = "/tmp/corvane-tick-bench-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    std::string dir = folder;
    std::ofstream(dir + "/run.py") << script;
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        setenv("EGL_PLATFORM", "surfaceless", 1);
        if (chdir(folder) == 0 && freopen("/dev/null", "w", stdout) && freopen("/dev/null", "w", stderr))
            execl(CORVANE_EXE, CORVANE_EXE, "run.py", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return false;
    usleep(useconds_t(START_SECONDS * 1e6));
    double start = Now(), cpuStart = CpuSeconds(pid);
    usleep(useconds_t(MEASURE_SECONDS * 1e6));
    double wall = Now() - start, cpu = CpuSeconds(pid) - cpuStart;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(dir + "/ticks.txt");
    in >> run->ticksPerSecond;
    run->cpuShare = cpu / wall;
    std::string remove = "rm -rf '" + dir + "'";
    return system(remove.c_str()) == 0 && bool(in);
}

void Report(benchmark::State& state, const char* script) {
    double ticks = 0, cpu = 0;
    unsigned runs = 0;
    for (auto _ : state) {
        PlayerRun run;
        if (!RunPlayer(script, &run)) {
            state.SkipWithError("the player did not run the script");
            return;
        }
        ticks += run.ticksPerSecond;
        cpu += run.cpuShare;
        ++runs;
    }
    state.counters["ticks_per_s"] = ticks / runs;
    state.counters["cpu"] = cpu / runs;
}

void BM_PlayerEmptyAdvance(benchmark::State& state) { Report(state, TICKING_SCRIPT); }
BENCHMARK(BM_PlayerEmptyAdvance)->Iterations(3)->Unit(benchmark::kSecond);

void BM_PlayerIdle(benchmark::State& state) { Report(state, IDLE_SCRIPT); }
BENCHMARK(BM_PlayerIdle)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
