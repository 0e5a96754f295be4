// Stand-in for an I/O completion port: a locked queue of completion packets with a
// condition variable. Any thread posts; waiting threads each take one packet, and one
// posted packet wakes one waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Platform {

class CCompletionPort {
public:
    static constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFF;

    CCompletionPort() = default;
    CCompletionPort(const CCompletionPort&) = delete;
    CCompletionPort& operator=(const CCompletionPort&) = delete;

    // Queues one packet. A packet without an operation (overlapped null) only wakes a waiter.
    void Post(uintptr_t key, void* overlapped, uint32_t bytes);
    // Takes the oldest packet, waiting up to timeoutMs (WAIT_INFINITE: no limit). False on
    // a time-out, with the outputs cleared.
    bool Get(uint32_t timeoutMs, uintptr_t* key, void** overlapped, uint32_t* bytes);

private:
    struct Packet {
        uintptr_t key;
        void* overlapped;
        uint32_t bytes;
    };

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Packet> m_packets;
};

}  // namespace Platform
