// The file-change monitor: the owner names files in one watched directory and the
// thread "ChangeMonitor" calls it back with a file's last-write time whenever the file
// has been rewritten and can be opened for reading, so that assets can be reloaded
// while the program runs.
//
// Changes in the directory are collected for 5 seconds (from the last one) before the
// monitored files' times are checked. A file that cannot be opened yet (a writer holds
// it) is retried every 30 seconds, and logged at most every two hours after a grace of
// 90 seconds. Time-outs follow the tick clock (Platform/Kernel/Clock.h).
#pragma once

#include "Core/Basics/Types.h"

class IChangeNotify {
public:
    // path is the watched directory joined with the file name; time is its last-write
    // time (100 ns since 1601), or 1 when a forced check found it missing or unreadable.
    virtual void OnChange(const wchar* path, u64 time) = 0;
    // Called once, when the monitor has been deleted.
    virtual void OnDeleted() = 0;

protected:
    ~IChangeNotify() = default;
};

class IChangeMonitor {
public:
    // Release asserts "m_refCount.count". The last release of a monitor not yet deleted
    // deletes it without waiting for OnDeleted.
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    virtual ~IChangeMonitor() = default;
    // Checks and reports the file on the next pass whatever its time; with wait true,
    // returns once that pass has finished.
    virtual void Reset(bool wait) = 0;
    // Stops monitoring; returns after OnDeleted has run. Neither this nor Reset(true)
    // may be called from inside OnChange or OnDeleted.
    virtual void Delete() = 0;
};

// Starts watching the directory (created when missing); asserts "!s_running".
void ChangeMonitorStart(const wchar* directory);
// A monitor of the file name in the watched directory; the caller owns one reference.
// A new monitor reports as soon as its file exists and can be opened, on the next pass.
void ChangeMonitorCreate(const wchar* name, IChangeNotify* notify, IChangeMonitor** monitor);
// A step of the platform's shutdown: stops the thread and delivers pending deletions.
void ChangeMonitorShutdown();

// For tests: the number of waits the thread has finished, so that a test can tell it
// has seen a change of the clock or of the directory.
u32 ChangeMonitorTurns();
