#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Services/Random/Random.h"

namespace NPointCloud {
namespace {

// Chunks per packet the items are cut into: enough that packets finishing early take over
// the rest, few enough that the cursor is rarely touched.
constexpr u32 PACKET_CHUNKS = 16;

struct PacketRun {
    PointPacketWork work;
    void* context;
    u32 count;
    u32 chunk;
    volatile u32 cursor;    // the first item no packet has taken
    volatile u32* pending;  // packets not yet finished
};

struct Packet {
    PacketRun* run;
    u32 index;
};

void RunPacket(void* param) {
    const Packet& packet = *static_cast<const Packet*>(param);
    PacketRun& run = *packet.run;
    for (;;) {
        const u32 begin = AtomicAdd(&run.cursor, run.chunk);
        if (begin >= run.count)
            break;
        const u32 end = run.count - begin < run.chunk ? run.count : begin + run.chunk;
        run.work(run.context, packet.index, begin, end);
    }
    // The last touch of the run: the caller may leave once pending reaches 0.
    AtomicAdd(run.pending, u32(-1));
}

}  // namespace

u32 PointPacketCount() {
    const u32 half = ThreadGetWorkerCount() / 2;
    return half < 1 ? 1 : half > POINT_PACKETS_MAX ? POINT_PACKETS_MAX : half;
}

u32 PointChunkSize(u32 count, u32 packets) {
    if (packets < 1 || packets > POINT_PACKETS_MAX)
        packets = 1;  // as PointRunPackets runs them
    const u32 chunks = packets * PACKET_CHUNKS;
    // The cursor may pass count by up to packets chunks; the sum stays within 32 bits.
    const u32 chunk = count / chunks + (count % chunks ? 1 : 0);
    return chunk ? chunk : 1;
}

void PointRunPackets(u32 count, u32 packets, volatile u32* pending, PointPacketWork work, void* context) {
    if (!ASSERT(packets >= 1 && packets <= POINT_PACKETS_MAX))
        packets = 1;
    PacketRun run = {work, context, count, PointChunkSize(count, packets), 0, pending};
    Packet list[POINT_PACKETS_MAX];
    *pending = packets;
    for (u32 j = 0; j < packets; ++j)
        list[j] = {&run, j};
    for (u32 j = 1; j < packets; ++j)
        ThreadPoolPost(RunPacket, &list[j]);
    RunPacket(&list[0]);
    while (__atomic_load_n(pending, __ATOMIC_ACQUIRE))
        ThreadSleep(0);
}

bool PointHasAvx2() {
    static const bool s_avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && !EnvSwitchIsOn("CORVANE_POINT_NO_AVX2");
    }();
    return s_avx2;
}

bool PointHasAvx512() {
    static const bool s_avx512 = [] {
        __builtin_cpu_init();
        return PointHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               !EnvSwitchIsOn("CORVANE_POINT_NO_AVX512");
    }();
    return s_avx512;
}

int CrtCaller::operator()() const { return RandomCrt(); }

CrtGenerator CrtGeneratorFor(u32 value, u32 index) {
    // A 32-bit finaliser over both words: neighbouring indices get unrelated seeds.
    u32 h = value * 0x9E3779B1u ^ (index + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return {h};
}

}  // namespace NPointCloud
