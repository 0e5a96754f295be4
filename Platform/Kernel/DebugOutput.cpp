/*
 * Hands text to the installed sink, or else writes it to standard error until all is out or a
 * write fails.
 */
#include "Platform/Kernel/DebugOutput.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Platform {

namespace {
std::atomic<void (*)(const char*)> s_sink{nullptr};
}

void DebugOutputWrite(const char* text) {
    // Loaded once, so a sink removed meanwhile cannot turn null between test and call.
    if (auto sink = s_sink.load(std::memory_order_acquire)) {
        sink(text);
        return;
    }
    size_t length = strlen(text);
    while (length) {
        ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0)
            break;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void DebugOutputSetSink(void (*sink)(const char*)) { s_sink.store(sink, std::memory_order_release); }

}  // namespace Platform
