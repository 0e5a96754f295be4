// Locks, events and interlocked arithmetic.
#pragma once

#include <pthread.h>

#include <atomic>

#include "Core/Basics/Types.h"

// A recursive lock: the thread that holds it may enter it again.
class CCriticalSection {
public:
    CCriticalSection();
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

private:
    pthread_mutex_t m_mutex;
};

// Holds a critical section for the life of a scope.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~CCriticalSectionLock() { m_cs.Leave(); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CCriticalSection& m_cs;
};

// A manual- or auto-reset event.
class CEvent {
public:
    static constexpr unsigned WAIT_INFINITE = 0xFFFFFFFF;

    // Manual reset unless autoReset is non-zero; the name is accepted and not used.
    explicit CEvent(int initiallySet = 0, int autoReset = 0, const wchar* name = nullptr);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    int Set();
    int Reset();
    // 1 when the event was signalled within the time, 0 on a time-out.
    int Wait(unsigned milliseconds = WAIT_INFINITE);

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    bool m_set;
    bool m_autoReset;
};

// Interlocked arithmetic on 32- and 64-bit counters.
inline long AtomicAdd(volatile long* counter, long n) {
    return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST);
}
inline i32 AtomicAdd(volatile i32* counter, i32 n) { return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST); }
inline u32 AtomicAdd(volatile u32* counter, u32 n) { return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST); }
// These two return the new value.
inline i32 AtomicIncrement(volatile i32* counter) { return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST); }
inline u32 AtomicIncrement(volatile u32* counter) { return __atomic_add_fetch(counter, 1u, __ATOMIC_SEQ_CST); }
inline i32 AtomicDecrement(volatile i32* counter) { return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST); }
inline u32 AtomicDecrement(volatile u32* counter) { return __atomic_sub_fetch(counter, 1u, __ATOMIC_SEQ_CST); }
inline i32 AtomicExchange(volatile i32* target, i32 value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline u32 AtomicExchange(volatile u32* target, u32 value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline u64 AtomicAdd64(volatile u64* counter, u64 n) { return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST); }
inline i64 AtomicAdd64(volatile i64* counter, i64 n) { return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST); }
