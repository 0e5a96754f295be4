// The sampling profiler. The thread that starts it becomes the target: the thread
// "Profiler" wakes at a fixed interval and interrupts the target with a real-time
// signal (SIGRTMIN + 5), whose handler reads the instruction pointer and walks up to
// seven return addresses by the libraries' unwind tables (libunwind, loaded when profiling
// first starts) into a ring of samples. A target thread that ends stops the profiler. The
// target may also mark moments of its own work in a ring of events. Saving writes both rings,
// the executable's load address and the process's modules and memory regions into one
// profile file (conventionally "*.perf") from which an outside tool resolves addresses.
//
// File layout (little-endian u32 fields; addresses are stored as their low 32 bits):
//   "PERF", 8, load address of the executable
//   "EVNT", chunk bytes (with its 8-byte header), N, N x {sequence, value}
//   "SAMP", chunk bytes, M, M x {sequence, ip, 7 return addresses}
//   "MMAP", chunk bytes, K, K x {path in 128 bytes, NUL-terminated; total bytes of the
//           module's regions}, R, R x {module index (K: none), base, size, state, protection}
// Records never written are zero; a reader merges the rings by sequence.
#pragma once

#include <cstdint>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr unsigned PERF_FRAMES = 7;

struct PerfSample {
    u32 sequence;
    u32 ip;
    u32 returns[PERF_FRAMES];  // innermost first; 0 past the end of the walk
};
static_assert(sizeof(PerfSample) == 36);

struct PerfEvent {
    u32 sequence;
    u32 value;
};
static_assert(sizeof(PerfEvent) == 8);

// The region states and page protections the file records (the values of the original
// platform, which readers of the file expect).
enum PerfMemState : u32 {
    PERF_MEM_COMMIT = 0x1000,
    PERF_MEM_RESERVE = 0x2000,
    PERF_MEM_FREE = 0x10000,
};
enum PerfPageProtect : u32 {
    PERF_PAGE_NOACCESS = 0x01,
    PERF_PAGE_READONLY = 0x02,
    PERF_PAGE_READWRITE = 0x04,
    PERF_PAGE_EXECUTE = 0x10,
    PERF_PAGE_EXECUTE_READ = 0x20,
    PERF_PAGE_EXECUTE_READWRITE = 0x40,
};
constexpr unsigned PERF_MAX_MODULES = 512;

// Starts profiling the calling thread every intervalMs. The sample ring holds bytes / 36
// records and the event ring a quarter of that. 1 on success; 0 when the sampling signal
// cannot be installed, a ring would hold no record (fewer than 144 bytes), or, with an
// Error line, the stack walker is missing or the rings would not fit the allocator's
// blocks. Asserts "!m_active".
int PerfProfileStart(u32 intervalMs, u32 bytes);
// True while sampling runs (between a successful start and the stop).
bool PerfProfileActive();
// Stops sampling; the rings are kept for a later save. A second stop does nothing.
void PerfProfileStop();
// Appends an event record; only the target thread may call it. Asserts "m_active".
void PerfProfileEvent(u32 value);
// Writes the profile file (also while sampling runs), replacing an older one only when
// whole; 0, with one Error line saying why, when it cannot be written.
int PerfProfileSave(const wchar* path);

// A part of the file, for tests.
//
// Appends the body of the MMAP chunk for a memory map in the text form of
// /proc/self/maps: modules are the files with executable mappings, in order of first
// appearance (at most 512), and the regions cover the address space from 0 to the end
// of the last mapping, gaps included as free regions.
void PerfWriteMemoryMap(const char* maps, TFArray<u8>* out);
