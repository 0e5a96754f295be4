/*
 * Passes packets from posting threads to waiting ones in the order they were queued, through a
 * deque guarded by one mutex.
 */
#include "Platform/Kernel/CompletionPort.h"

#include <chrono>

namespace Platform {

void CCompletionPort::Post(uintptr_t key, void* overlapped, uint32_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back({key, overlapped, bytes});
    }
    m_ready.notify_one();
}

bool CCompletionPort::Get(uint32_t timeoutMs, uintptr_t* key, void** overlapped, uint32_t* bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return !m_packets.empty(); };
    bool got;
    if (timeoutMs == 0) {
        // A poll: a timed wait of zero would still sleep for the timer slack.
        got = ready();
    } else if (timeoutMs == WAIT_INFINITE) {
        // The predicate is tested before sleeping, so a packet posted earlier is not missed, and
        // again after a wake, as another thread may have taken the packet.
        m_ready.wait(lock, ready);
        got = true;
    } else {
        got = m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    if (!got) {
        *key = 0;
        *overlapped = nullptr;
        *bytes = 0;
        return false;
    }
    // A reference into the deque: the fields must be copied out before pop_front destroys the
    // packet.
    const Packet& packet = m_packets.front();
    *key = packet.key;
    *overlapped = packet.overlapped;
    *bytes = packet.bytes;
    m_packets.pop_front();
    return true;
}

}  // namespace Platform
