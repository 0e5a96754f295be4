/*
 * Turns a network name into a list of IPv4 addresses without blocking the caller. AddressLookup
 * makes a record for the owner and a request for a detached thread, which runs getaddrinfo and
 * hands the result to the record under the shared lock. The resolver's answer, a cancellation, the
 * shutdown and a failed thread start all end in CompleteLocked, which takes the record off the
 * list and posts Deliver to the pool. A record leaves the list once, so its owner is told once.
 */
#include "Core/Platform/Linux/Standalone/Address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Platform/Kernel/Exception.h"

namespace {

constexpr unsigned LOOKUP_NAME_CHARS = 128;

struct LookupRequest;

struct LookupRecord {
    TLink<LookupRecord> m_link;
    u32 port;
    u32 error = 0;
    IAddressNotify* notify;
    u32 id = 0;
    LookupRequest* request = nullptr;  // null once the resolver has answered or was let go
    wchar name[LOOKUP_NAME_CHARS];
    addrinfo* result = nullptr;  // owned; freed after delivery
};

// The resolver's side of a lookup, owned by its resolver thread: the record it answers
// may be completed (cancelled, shut down) and freed while the name is still being
// resolved, so the two are joined only under the lookup lock.
struct LookupRequest {
    char name[LOOKUP_NAME_CHARS];
    LookupRecord* record;
};

struct LookupState {
    // Guards the list, the id counter and the pointers that join a record to its request.
    CCriticalSection lock;
    TList<LookupRecord> lookups{static_cast<int>(offsetof(LookupRecord, m_link))};
    u32 nextId = 0;
};

LookupState& State() {
    // Allocated and never destroyed, so a detached resolver that is still running during process
    // exit can take the lock.
    static LookupState* s_state = new LookupState;
    return *s_state;
}

void Deliver(void* param) {
    auto* record = static_cast<LookupRecord*>(param);
    u32 count = 0;
    SocketAddress* addresses = nullptr;
    if (!record->error) {
        // The first pass only counts, so that the array can be allocated at its exact size; both
        // passes must use the same test or the second would write past the end.
        for (addrinfo* entry = record->result; entry; entry = entry->ai_next)
            if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in))
                ++count;
        if (count) {
            addresses = static_cast<SocketAddress*>(MemAlloc(count * sizeof(SocketAddress), true, __FILE__, __LINE__));
            u32 i = 0;
            for (addrinfo* entry = record->result; entry; entry = entry->ai_next) {
                if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
                    continue;
                SocketAddress& address = addresses[i++];
                address.family = SOCKET_FAMILY_INET;
                // Stored in network byte order, like the address below, which sin_addr already
                // holds that way.
                address.port = htons(static_cast<u16>(record->port));
                address.address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            }
        }
    }
    record->notify->OnLookup(record->name, count, addresses);
    // The array lives only as long as the OnLookup call, so an owner copies what it wants to keep.
    MemFree(addresses);
    ASSERT(!record->m_link.IsLinked());
    if (record->result)
        freeaddrinfo(record->result);
    PlatformPerfDecrement(PERF_LOOKUPS);
    record->~LookupRecord();
    MemFree(record);
}

// The lock is held. The record leaves the list and is answered on the pool; a resolver
// still at work is let go and discards its answer.
void CompleteLocked(LookupRecord* record, u32 error) {
    if (record->request) {
        // Both ends are cleared together: the resolver reads its side to learn whether anybody
        // still waits, and it frees the request on its own schedule, so the record must not keep a
        // pointer to it.
        record->request->record = nullptr;
        record->request = nullptr;
    }
    record->error = error;
    record->m_link.Unlink();
    ThreadPoolPost(Deliver, record);
}

void* ResolverThread(void* param) {
    Platform::ExceptionThreadAttach();
    pthread_setname_np(pthread_self(), "AddressLookup");
    auto* request = static_cast<LookupRequest*>(param);
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int status = getaddrinfo(request->name, nullptr, &hints, &result);
    {
        LookupState& state = State();
        CCriticalSectionLock lock(state.lock);
        if (LookupRecord* record = request->record) {
            record->request = nullptr;
            record->result = result;
            result = nullptr;
            // The resolver's codes are negative; any non-zero value ends without addresses.
            CompleteLocked(record, status ? static_cast<u32>(status == EAI_SYSTEM ? errno : -status) : 0);
        }
    }
    // Still set only when the record was completed before the resolver came back; otherwise the
    // record took the list over and Deliver frees it.
    if (result)
        freeaddrinfo(result);
    MemFree(request);
    Platform::ExceptionThreadDetach();
    return nullptr;
}

}  // namespace

void AddressLookup(u32* id, const wchar* name, u32 defaultPort, IAddressNotify* notify) {
    if (!ASSERT(name) || !ASSERT(notify))
        return;
    PlatformStart();
    auto* request = static_cast<LookupRequest*>(MemAlloc(sizeof(LookupRequest), true, __FILE__, __LINE__));
    StrWideToAscii(request->name, name, LOOKUP_NAME_CHARS);
    u32 port = defaultPort;
    // Only the request's copy is cut at the colon; the record keeps the name as given for
    // OnLookup. "host:8080" resolves "host" with port 8080, while "host:" and "host:0" parse to 0
    // and keep the default port.
    if (char* colon = strchr(request->name, ':')) {
        *colon = 0;
        unsigned long number = strtoul(colon + 1, nullptr, 0);
        if (number)
            port = static_cast<u32>(number);
    }
    void* block = MemAlloc(sizeof(LookupRecord), false, __FILE__, __LINE__);
    auto* record = new (block) LookupRecord;
    record->port = port;
    record->notify = notify;
    StrCopy(record->name, name, LOOKUP_NAME_CHARS);
    PlatformPerfIncrement(PERF_LOOKUPS);
    PlatformPerfIncrement(PERF_LOOKUPS_STARTED);

    LookupState& state = State();
    CCriticalSectionLock lock(state.lock);
    // When the counter wraps from 0xFFFFFFFF to 0 it steps on to 1, so 0 is not handed out as an
    // id.
    if (!++state.nextId)
        ++state.nextId;
    record->id = state.nextId;
    state.lookups.Link(record);
    if (id)
        *id = record->id;
    // The lock is held until the function returns, so however fast the resolver is, it finds both
    // pointers joined and the caller's id already stored.
    request->record = record;
    record->request = request;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, ResolverThread, request);
    pthread_attr_destroy(&attributes);
    if (error) {
        // No thread exists to free the request, so it is freed here, and the owner hears of the
        // failure through the usual delivery.
        MemFree(request);
        record->request = nullptr;
        CompleteLocked(record, static_cast<u32>(error));
    }
}

void AddressLookupCancel(u32 id) {
    LookupState& state = State();
    CCriticalSectionLock lock(state.lock);
    for (LookupRecord* record = state.lookups.Head(); record; record = state.lookups.Next(record)) {
        // An id that is unknown or already completed matches nothing, and the call has no effect.
        if (record->id == id) {
            CompleteLocked(record, ADDRESS_LOOKUP_CANCELLED);
            return;
        }
    }
}

void AddressLookupShutdown() {
    LookupState& state = State();
    CCriticalSectionLock lock(state.lock);
    // CompleteLocked unlinks the head, which is what moves this loop on.
    while (LookupRecord* record = state.lookups.Head())
        CompleteLocked(record, ADDRESS_LOOKUP_SHUTDOWN);
}
