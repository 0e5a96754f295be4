/*
 * One background thread waits in epoll and calls back the owner of a descriptor that becomes
 * ready. PollerAdd registers a descriptor and starts the thread if needed; PollerArm then asks for
 * one report and must be called again for the next. Callbacks run on that thread with the table
 * lock held, so they must not call these functions themselves, and once PollerRemove returns the
 * callback is neither running nor going to run. PollerStop ends the thread but keeps the
 * registrations, which a thread started by a later PollerAdd serves again.
 */
#include "Platform/Kernel/Poller.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "Platform/Kernel/Exception.h"

namespace Platform {

namespace {

struct Registration {
    int fd;
    PollerCallback callback;
    void* param;
};

// Built on first use and kept for the life of the process, so that a late caller
// never meets a destroyed poller.
struct Poller {
    // Serialises starting and stopping the thread; held across the join.
    std::mutex lifecycle;
    std::mutex lock;
    int epollFd = -1;
    int wakeFd = -1;
    // Starts at 1, as 0 marks the wake descriptor in the epoll data and failure in PollerAdd. Ids
    // are not reused, so a stale event cannot reach a newer registration.
    uint64_t nextId = 1;
    std::unordered_map<uint64_t, Registration> registrations;
    bool threadRunning = false;
    bool stopping = false;
    pthread_t thread{};
};

Poller& ThePoller() {
    static Poller* s_poller = new Poller;
    return *s_poller;
}

uint32_t ToPollerEvents(uint32_t epollEvents) {
    uint32_t events = 0;
    if (epollEvents & (EPOLLIN | EPOLLRDHUP))
        events |= POLLER_READ;
    if (epollEvents & EPOLLOUT)
        events |= POLLER_WRITE;
    // An error or hang-up wakes a callback waiting for either direction: EPOLLHUP alone gives all
    // three flags.
    if (epollEvents & (EPOLLERR | EPOLLHUP))
        events |= POLLER_ERROR | POLLER_READ | POLLER_WRITE;
    return events;
}

void* PollThread(void*) {
    ExceptionThreadAttach();
    Poller& poller = ThePoller();
    epoll_event events[64];
    for (;;) {
        int count = epoll_wait(poller.epollFd, events, 64, -1);
        if (count < 0 && errno != EINTR)
            break;
        std::lock_guard<std::mutex> guard(poller.lock);
        if (poller.stopping)
            break;
        for (int i = 0; i < count; ++i) {
            if (!events[i].data.u64) {
                uint64_t value;
                // Resets the eventfd's counter; while it is nonzero, epoll_wait would keep
                // returning at once.
                ssize_t ignored = read(poller.wakeFd, &value, sizeof(value));
                (void)ignored;
                continue;
            }
            // A registration removed after epoll_wait returned is no longer in the table.
            auto found = poller.registrations.find(events[i].data.u64);
            if (found != poller.registrations.end())
                found->second.callback(found->second.param, ToPollerEvents(events[i].events));
        }
    }
    ExceptionThreadDetach();
    return nullptr;
}

// The lock is held.
bool StartLocked(Poller& poller) {
    if (poller.epollFd < 0) {
        poller.epollFd = epoll_create1(EPOLL_CLOEXEC);
        poller.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (poller.epollFd < 0 || poller.wakeFd < 0)
            return false;
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.u64 = 0;
        if (epoll_ctl(poller.epollFd, EPOLL_CTL_ADD, poller.wakeFd, &event) != 0)
            return false;
    }
    if (poller.threadRunning)
        return true;
    // Cleared before the thread exists, or the new thread would obey the previous stop request and
    // leave.
    poller.stopping = false;
    if (pthread_create(&poller.thread, nullptr, PollThread, nullptr) != 0)
        return false;
    pthread_setname_np(poller.thread, "SocketPoll");
    poller.threadRunning = true;
    return true;
}

}  // namespace

uint64_t PollerAdd(int fd, PollerCallback callback, void* param) {
    Poller& poller = ThePoller();
    // Taken before the table lock, as in PollerStop. It waits out a join in progress, so stopping
    // is not cleared before the old thread has seen it.
    std::lock_guard<std::mutex> life(poller.lifecycle);
    std::lock_guard<std::mutex> guard(poller.lock);
    if (fd < 0 || !callback || !StartLocked(poller))
        return 0;
    uint64_t id = poller.nextId++;
    epoll_event event = {};
    // No direction is asked for yet, but epoll reports errors and hang-ups regardless, so a
    // callback can come before the first PollerArm.
    event.events = EPOLLONESHOT;
    event.data.u64 = id;
    if (epoll_ctl(poller.epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
        return 0;
    poller.registrations[id] = Registration{fd, callback, param};
    return id;
}

bool PollerArm(uint64_t id, uint32_t events) {
    Poller& poller = ThePoller();
    std::lock_guard<std::mutex> guard(poller.lock);
    auto found = poller.registrations.find(id);
    if (found == poller.registrations.end())
        return false;
    epoll_event event = {};
    event.events = EPOLLONESHOT;
    if (events & POLLER_READ)
        event.events |= EPOLLIN | EPOLLRDHUP;
    if (events & POLLER_WRITE)
        event.events |= EPOLLOUT;
    event.data.u64 = id;
    // The modification re-enables a descriptor that its one-shot report disabled, and replaces the
    // events asked for earlier rather than adding to them.
    return epoll_ctl(poller.epollFd, EPOLL_CTL_MOD, found->second.fd, &event) == 0;
}

void PollerRemove(uint64_t id) {
    Poller& poller = ThePoller();
    std::lock_guard<std::mutex> guard(poller.lock);
    auto found = poller.registrations.find(id);
    if (found == poller.registrations.end())
        return;
    epoll_ctl(poller.epollFd, EPOLL_CTL_DEL, found->second.fd, nullptr);
    poller.registrations.erase(found);
}

void PollerStop() {
    Poller& poller = ThePoller();
    std::lock_guard<std::mutex> life(poller.lifecycle);
    pthread_t thread;
    {
        std::lock_guard<std::mutex> guard(poller.lock);
        if (!poller.threadRunning)
            return;
        poller.stopping = true;
        poller.threadRunning = false;
        thread = poller.thread;
        uint64_t one = 1;
        ssize_t ignored = write(poller.wakeFd, &one, sizeof(one));
        (void)ignored;
    }
    // Joined without the table lock, which the thread needs in order to see stopping; holding it
    // here would deadlock.
    pthread_join(thread, nullptr);
}

}  // namespace Platform
