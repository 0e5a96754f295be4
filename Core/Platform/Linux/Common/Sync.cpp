/*
 * Provides a lock and a waitable event on top of pthreads. The lock is recursive, so its holder
 * may enter again and must leave as many times. The event is a flag guarded by a mutex, with a
 * condition variable to wake waiters; a set flag persists until a reset or an auto-reset wait
 * takes it.
 */
#include "Core/Platform/Linux/Common/Sync.h"

#include <cerrno>
#include <ctime>

CCriticalSection::CCriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CCriticalSection::~CCriticalSection() { pthread_mutex_destroy(&m_mutex); }
void CCriticalSection::Enter() { pthread_mutex_lock(&m_mutex); }
void CCriticalSection::Leave() { pthread_mutex_unlock(&m_mutex); }
bool CCriticalSection::TryEnter() { return pthread_mutex_trylock(&m_mutex) == 0; }

CEvent::CEvent(int initiallySet, int autoReset, const wchar*) : m_set(initiallySet != 0), m_autoReset(autoReset != 0) {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock Wait builds its deadline from; changes to the wall clock then do not
    // affect timeouts.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
}

CEvent::~CEvent() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

int CEvent::Set() {
    pthread_mutex_lock(&m_mutex);
    m_set = true;
    // With auto-reset one waiter consumes the flag, so waking one is enough.
    if (m_autoReset)
        pthread_cond_signal(&m_cond);
    else
        pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
    return 1;
}

int CEvent::Reset() {
    pthread_mutex_lock(&m_mutex);
    m_set = false;
    pthread_mutex_unlock(&m_mutex);
    return 1;
}

int CEvent::Wait(unsigned milliseconds) {
    timespec deadline;
    if (milliseconds != WAIT_INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
        // From 10.7 s, 2500 ms gives 12 s and 1200000000 ns, carried to 13.2 s.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
    }
    pthread_mutex_lock(&m_mutex);
    // Rechecks after spurious wakeups; the absolute deadline keeps them from lengthening the wait.
    while (!m_set) {
        int rc = milliseconds == WAIT_INFINITE ? pthread_cond_wait(&m_cond, &m_mutex)
                                               : pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
        if (rc == ETIMEDOUT)
            break;
    }
    int signalled = m_set ? 1 : 0;
    if (signalled && m_autoReset)
        m_set = false;
    pthread_mutex_unlock(&m_mutex);
    return signalled;
}
