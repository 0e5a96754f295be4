#include "Core/Platform/Linux/Standalone/Change.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/AsyncFile.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Platform/Kernel/Clock.h"

namespace {

constexpr u32 CHANGE_SETTLE_MS = 5000;
constexpr u32 CHANGE_RETRY_MS = 30000;
constexpr u32 WAIT_INFINITE = 0xFFFFFFFF;
// A pending time-out is re-measured against the tick clock at least this often, so a
// clock moved by a test is noticed promptly.
constexpr int WAIT_SLICE_MS = 50;
constexpr u64 FILE_TIME_SECOND = 10000000;
constexpr u64 OPEN_ERROR_GRACE = 90 * FILE_TIME_SECOND;
constexpr u64 OPEN_ERROR_INTERVAL = 7200 * FILE_TIME_SECOND;
constexpr u32 WIN32_ERROR_PATH_NOT_FOUND = 3;
constexpr u32 WATCH_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB;

// An entry of the monitor list: a monitor, or the thread's cursor that marks how far
// the current pass has come.
struct CChangeEntry {
    TLink<CChangeEntry> m_link;
    bool m_isCursor = false;
};

}  // namespace

namespace Platform {

class CChangeMonitor final : public CChangeEntry, public IChangeMonitor {
public:
    CChangeMonitor(const wchar* path, IChangeNotify* notify) : m_notify(notify) {
        StrCopy(m_path, path, MAX_PATH_CHARS);
    }

    void Release() override;
    void AddRef() override { AtomicIncrement(&m_refCount.count); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount.count, __ATOMIC_SEQ_CST); }
    void Reset(bool wait) override;
    void Delete() override;

    struct {
        volatile u32 count;
    } m_refCount{0};
    TLink<CChangeMonitor> m_deleteLink;
    IChangeNotify* m_notify;
    wchar m_path[MAX_PATH_CHARS];
    u32 m_deleteId = 0;
    u64 m_time = 0;
    u64 m_nextErrorLog = 0;
    u32 m_forced = 0;

private:
    // The change lock is held; false when the monitor was already deleted.
    bool MarkDeletedLocked();
};

}  // namespace Platform

namespace {

using Platform::CChangeMonitor;

// Guarded by the change lock.
struct ChangeState {
    CCriticalSection lock;
    wchar directory[MAX_PATH_CHARS] = {};
    int notifyFd = -1;
    int deleteFd = -1;
    int wakeFd = -1;
    CEvent done{0, 0};
    IThread* thread = nullptr;
    volatile u32 running = 0;
    TList<CChangeEntry> monitors{static_cast<int>(offsetof(CChangeEntry, m_link))};
    TList<CChangeMonitor> deletes{static_cast<int>(offsetof(CChangeMonitor, m_deleteLink))};
    u32 nextDeleteId = 0;
    volatile u32 lastDeletedId = 0;
    volatile u32 turns = 0;
};

ChangeState& MonitorState() {
    static ChangeState* s_state = new ChangeState;
    return *s_state;
}

void Signal(int fd) {
    if (fd >= 0) {
        u64 one = 1;
        ssize_t ignored = write(fd, &one, sizeof(one));
        (void)ignored;
    }
}

void Drain(int fd) {
    u64 value;
    ssize_t ignored = read(fd, &value, sizeof(value));
    (void)ignored;
}

// The last-write time; 1 when the path does not exist, and 2 for an existing file whose
// time would read as one of those.
u64 FileTimeOf(const wchar* path) {
    if (!PlatformFileExists(path))
        return 1;
    u64 time = PlatformFileGetTime(path);
    return time > 1 ? time : 2;
}

// The lock is held; it is released across the callback, with a reference held.
void NotifyChange(ChangeState& state, CChangeMonitor* monitor, u64 time) {
    monitor->AddRef();
    state.lock.Leave();
    monitor->m_notify->OnChange(monitor->m_path, time);
    state.lock.Enter();
    monitor->Release();
}

// Files opened during one pass, each once, kept open (with a shared lock, so no writer
// can take the file) until the pass ends.
struct PassFiles {
    struct Open {
        wchar path[MAX_PATH_CHARS];
        int fd;
    };
    TFArray<Open> files;

    ~PassFiles() {
        for (unsigned i = 0; i < files.Count(); ++i)
            close(files[i].fd);
    }
    // 0 when the file is open for this pass, else the Windows error of the failed open,
    // the number its log line gives (32 while a writer holds the file).
    u32 Probe(const wchar* path) {
        for (unsigned i = 0; i < files.Count(); ++i)
            if (!StrCmp(files[i].path, path, MAX_PATH_CHARS))
                return 0;
        char system[PATH_MAX];
        if (!PlatformPathToSystem(path, system, sizeof(system)))
            return WIN32_ERROR_PATH_NOT_FOUND;
        // A FIFO's open would wait for a writer, with the monitors' lock held.
        int fd = PlatformOpenNoWait(system, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return PlatformWin32OpenErrorOf(errno, system);
        if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
            const u32 error = PlatformWin32ErrorOf(errno);
            close(fd);
            return error;
        }
        Open* entry = files.Extend(1);
        StrCopy(entry->path, path, MAX_PATH_CHARS);
        entry->fd = fd;
        return 0;
    }
};

void ReportOpenError(CChangeMonitor* monitor, u32 win32Error) {
    u64 now = Platform::ClockSystemTime();
    if (!monitor->m_nextErrorLog) {
        monitor->m_nextErrorLog = now + OPEN_ERROR_GRACE;
    } else if (now >= monitor->m_nextErrorLog) {
        monitor->m_nextErrorLog = now + OPEN_ERROR_INTERVAL;
        LogWrite(LOG_TYPE_ERROR, "Change: unable to open file '%S' (%u)", monitor->m_path, win32Error);
    }
}

// The lock is held. True when the monitor asks to be tried again.
bool Check(ChangeState& state, CChangeMonitor* monitor, PassFiles* files) {
    u64 time = FileTimeOf(monitor->m_path);
    if (!monitor->m_forced && time <= monitor->m_time)
        return false;
    u32 error = files->Probe(monitor->m_path);
    if (!error) {
        monitor->m_nextErrorLog = 0;
        monitor->m_time = time;
        monitor->m_forced = 0;
        NotifyChange(state, monitor, time);
        return false;
    }
    ReportOpenError(monitor, error);
    if (!monitor->m_forced)
        return true;
    monitor->m_time = 1;
    monitor->m_forced = 0;
    NotifyChange(state, monitor, 1);
    return false;
}

// Checks every monitor after the cursor; the time-out until the next pass results.
u32 Pass(ChangeState& state, CChangeEntry* cursor) {
    CCriticalSectionLock lock(state.lock);
    u32 result = WAIT_INFINITE;
    TList<CChangeEntry> retries(static_cast<int>(offsetof(CChangeEntry, m_link)));
    {
        PassFiles files;
        while (CChangeEntry* entry = cursor->m_link.Next()) {
            state.monitors.Link(cursor, LIST_LINK_AFTER, entry);
            auto* monitor = static_cast<CChangeMonitor*>(entry);
            if (Check(state, monitor, &files) && monitor->m_link.IsLinked() && !monitor->m_deleteId) {
                retries.Link(monitor);
                result = CHANGE_RETRY_MS;
            }
        }
    }
    state.monitors.Splice(&retries, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);
    state.done.Set();
    return result;
}

// The lock is held; it is released across each OnDeleted.
void ProcessDeletionsLocked(ChangeState& state) {
    while (CChangeMonitor* monitor = state.deletes.Head()) {
        monitor->m_deleteLink.Unlink();
        ASSERT(monitor->m_deleteId);
        monitor->AddRef();
        state.lock.Leave();
        monitor->m_notify->OnDeleted();
        state.lock.Enter();
        __atomic_store_n(&state.lastDeletedId, monitor->m_deleteId, __ATOMIC_SEQ_CST);
        monitor->Release();
    }
}

u32 ChangeThreadProc(IThreadContext*, void*) {
    ChangeState& state = MonitorState();
    CChangeEntry cursor;
    cursor.m_isCursor = true;
    {
        CCriticalSectionLock lock(state.lock);
        state.monitors.Link(&cursor, LIST_LINK_AFTER, nullptr);
    }
    u32 timeout = WAIT_INFINITE;
    u32 since = Platform::ClockTickMs();
    for (;;) {
        int waitMs = -1;
        bool due = false;
        if (timeout != WAIT_INFINITE) {
            u32 elapsed = Platform::ClockTickMs() - since;
            due = elapsed >= timeout;
            waitMs = due ? 0 : static_cast<int>(timeout - elapsed < u32(WAIT_SLICE_MS) ? timeout - elapsed : WAIT_SLICE_MS);
        }
        pollfd fds[3] = {{state.notifyFd, POLLIN, 0}, {state.deleteFd, POLLIN, 0}, {state.wakeFd, POLLIN, 0}};
        int ready = poll(fds, 3, waitMs);
        if (!__atomic_load_n(&state.running, __ATOMIC_SEQ_CST))
            break;
        if (ready < 0 && errno != EINTR) {
            LogWrite(LOG_TYPE_ERROR, "Change: WaitForMultipleObjects failed %#x", unsigned(errno));
            break;
        }
        if (ready > 0 && fds[0].revents) {
            // Drain every queued event: the checks start 5 seconds after the last change.
            alignas(inotify_event) char events[4096];
            ssize_t got;
            while ((got = read(state.notifyFd, events, sizeof(events))) > 0) {
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                LogWrite(LOG_TYPE_ERROR, "Change: FindNextChangeNotification() failed %#x", unsigned(errno));
                break;
            }
            {
                CCriticalSectionLock lock(state.lock);
                state.monitors.Link(&cursor, LIST_LINK_AFTER, nullptr);
            }
            timeout = CHANGE_SETTLE_MS;
            since = Platform::ClockTickMs();
        } else if (ready > 0 && fds[1].revents) {
            Drain(state.deleteFd);
            CCriticalSectionLock lock(state.lock);
            ProcessDeletionsLocked(state);
        } else if ((ready > 0 && fds[2].revents) || (timeout != WAIT_INFINITE && Platform::ClockTickMs() - since >= timeout)) {
            if (ready > 0)
                Drain(state.wakeFd);
            timeout = Pass(state, &cursor);
            since = Platform::ClockTickMs();
        }
        AtomicIncrement(&state.turns);
    }
    CCriticalSectionLock lock(state.lock);
    cursor.m_link.Unlink();
    return 0;
}

}  // namespace

namespace Platform {

// The lock is held.
bool CChangeMonitor::MarkDeletedLocked() {
    ChangeState& state = MonitorState();
    if (m_deleteId)
        return false;
    if (!++state.nextDeleteId)
        ++state.nextDeleteId;
    m_deleteId = state.nextDeleteId;
    m_link.Unlink();
    state.deletes.Link(this);
    return true;
}

void CChangeMonitor::Release() {
    if (!ASSERT(m_refCount.count))
        return;
    if (AtomicDecrement(&m_refCount.count))
        return;
    ChangeState& state = MonitorState();
    state.lock.Enter();
    bool marked = MarkDeletedLocked();
    state.lock.Leave();
    if (marked)
        Signal(state.deleteFd);
    else
        delete this;
}

void CChangeMonitor::Reset(bool wait) {
    ChangeState& state = MonitorState();
    {
        CCriticalSectionLock lock(state.lock);
        // A deleted monitor stays in the delete list: moving it back would check it again.
        if (!m_deleteId) {
            // Unlinked first: a node cannot be linked after itself when it is the tail.
            m_link.Unlink();
            state.monitors.Link(this, LIST_LINK_BEFORE, nullptr);
        }
        m_forced = 1;
        state.done.Reset();
        // Without the thread (never started, or its start failed) no pass would ever set
        // the done event: the caller does not wait for one.
        wait = wait && state.thread;
    }
    Signal(state.wakeFd);
    if (wait)
        state.done.Wait();
}

void CChangeMonitor::Delete() {
    ChangeState& state = MonitorState();
    u32 id;
    bool threadRuns;
    {
        CCriticalSectionLock lock(state.lock);
        if (!ASSERT(!m_deleteId))
            return;
        MarkDeletedLocked();
        id = m_deleteId;
        threadRuns = state.thread != nullptr;
        // Without the thread the caller delivers the deletion itself.
        if (!threadRuns)
            ProcessDeletionsLocked(state);
    }
    if (!threadRuns)
        return;
    Signal(state.deleteFd);
    while (static_cast<i32>(__atomic_load_n(&state.lastDeletedId, __ATOMIC_SEQ_CST) - id) < 0)
        ThreadSleep(1);
}

}  // namespace Platform

void ChangeMonitorStart(const wchar* directory) {
    ChangeState& state = MonitorState();
    CCriticalSectionLock lock(state.lock);
    if (!ASSERT(!state.running) || !ASSERT(directory))
        return;
    state.running = 1;
    EnvGetFullPath(directory, MAX_PATH_CHARS, state.directory);
    int created = PlatformCreateDirectory(state.directory, 0);
    if (created != PLATFORM_DIR_OK)
        LogWrite(LOG_TYPE_ERROR, "Change: Failed to create directory (%u)", unsigned(created));
    char system[PATH_MAX];
    state.notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.notifyFd < 0 || !PlatformPathToSystem(state.directory, system, sizeof(system)) ||
        inotify_add_watch(state.notifyFd, system, WATCH_EVENTS | IN_ONLYDIR) < 0) {
        LogWrite(LOG_TYPE_ERROR, "Change: %s failed (%#x)", "FindFirstChangeNotification", unsigned(errno));
        return;
    }
    state.deleteFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.deleteFd < 0 || state.wakeFd < 0) {
        LogWrite(LOG_TYPE_ERROR, "Change: %s failed (%#x)", "CreateEvent", unsigned(errno));
        return;
    }
    ThreadCreate(ChangeThreadProc, nullptr, u"ChangeMonitor", &state.thread);
}

void ChangeMonitorCreate(const wchar* name, IChangeNotify* notify, IChangeMonitor** monitor) {
    if (!ASSERT(name) || !ASSERT(notify) || !ASSERT(monitor))
        return;
    ChangeState& state = MonitorState();
    CCriticalSectionLock lock(state.lock);
    wchar path[MAX_PATH_CHARS];
    PathCombine(path, state.directory, name, MAX_PATH_CHARS);
    auto* created = new CChangeMonitor(path, notify);
    created->AddRef();
    state.monitors.Link(created);
    *monitor = created;
}

void ChangeMonitorShutdown() {
    ChangeState& state = MonitorState();
    IThread* thread;
    {
        CCriticalSectionLock lock(state.lock);
        __atomic_store_n(&state.running, 0u, __ATOMIC_SEQ_CST);
        thread = state.thread;
    }
    if (thread) {
        Signal(state.wakeFd);
        thread->Stop();
        thread->Release();
    }
    CCriticalSectionLock lock(state.lock);
    state.thread = nullptr;
    for (int* fd : {&state.notifyFd, &state.deleteFd, &state.wakeFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    ProcessDeletionsLocked(state);
    ASSERT(!state.monitors.Head());
}

u32 ChangeMonitorTurns() { return __atomic_load_n(&MonitorState().turns, __ATOMIC_SEQ_CST); }
