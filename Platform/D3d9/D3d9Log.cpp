// The call log, the debug-output errors and fault injection.
#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/Kernel/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace Platform {

namespace {

// A rule waiting in the list: each call whose name matches raises seen, and the rule hands out
// result on the nth such call. A rule with nth 0 stays until D3d9ClearFaults; the others are
// erased as they fire.
struct Fault {
    std::string method;  // a trailing '*' matches by prefix
    unsigned nth;        // 0: every call
    unsigned seen;
    HRESULT result;
};

struct LogState {
    std::mutex lock;
    D3d9LogSink sink = nullptr;
    void* user = nullptr;
    std::vector<Fault> faults;
};

LogState& State() {
    static LogState s_state;
    return s_state;
}

bool Matches(const std::string& pattern, const char* method) {
    // The star itself is not compared: "Set*" compares three characters, and "*" alone compares
    // none and so matches every method.
    if (!pattern.empty() && pattern.back() == '*')
        return strncmp(method, pattern.c_str(), pattern.size() - 1) == 0;
    return pattern == method;
}

// Sends a finished line to the sink, or (for failures) to the debug output.
void Emit(const char* line, bool failure) {
    LogState& state = State();
    D3d9LogSink sink;
    void* user;
    {
        // The pair is copied under the lock and the sink called after its release, so a sink that
        // itself logs does not deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(state.lock);
        sink = state.sink;
        user = state.user;
    }
    if (sink) {
        sink(line, user);
        return;
    }
    if (failure) {
        std::string text = std::string("Error: D3D9 ") + line + "\n";
        DebugOutputWrite(text.c_str());
    }
}

}  // namespace

std::atomic<bool> g_d3d9FaultsArmed{false};
std::atomic<bool> g_d3d9SinkSet{false};

void D3d9SetCallLog(D3d9LogSink sink, void* user) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    state.sink = sink;
    state.user = user;
    g_d3d9SinkSet = sink != nullptr;
}

void D3d9LogLine(const char* method, const char* arguments, const char* result, bool failure, bool injected) {
    std::string line = std::string(method) + "(" + arguments + ")";
    if (result)
        line += std::string(" = ") + result;
    if (injected)
        line += " (injected)";
    Emit(line.c_str(), failure);
}

void D3d9Error(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text, such as a big info log, is cut to 511 characters and the terminator.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Emit(text, true);
}

void D3d9InjectFault(const char* method, unsigned nth, HRESULT result) {
    if (!method)
        return;
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    state.faults.push_back({method, nth, 0, result});
    g_d3d9FaultsArmed = true;
}

void D3d9ClearFaults() {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    state.faults.clear();
    g_d3d9FaultsArmed = false;
}

bool D3d9FaultTakeArmed(const char* method, HRESULT* result) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    bool taken = false;
    for (size_t i = 0; i < state.faults.size();) {
        Fault& fault = state.faults[i];
        if (!Matches(fault.method, method)) {
            ++i;
            continue;
        }
        // Counting goes on after a result has been taken. With nth 1 and nth 2 armed for one
        // method, the first call fires the first rule and brings the second to 1, so the second
        // call fires that one.
        ++fault.seen;
        if (!taken && (fault.nth == 0 || fault.seen == fault.nth)) {
            taken = true;
            *result = fault.result;
            if (fault.nth != 0) {
                // Erasing moves the next fault to index i, so the loop continues without
                // advancing.
                state.faults.erase(state.faults.begin() + ptrdiff_t(i));
                continue;
            }
        }
        ++i;
    }
    // Recomputed under the lock, because the last fault may just have been erased.
    g_d3d9FaultsArmed = !state.faults.empty();
    return taken;
}

}  // namespace Platform
