#include "Core/Platform/Linux/Standalone/Address.h"

#include <arpa/inet.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Standalone/Platform.h"

namespace {

struct Answer {
    std::u16string name;
    std::vector<SocketAddress> addresses;
};

struct Lookups : IAddressNotify {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Answer> answers;

    void OnLookup(const wchar* name, u32 count, const SocketAddress* addresses) override {
        // Signalled under the lock: the waiter may destroy this object as soon as it
        // sees the answer, so the signal must not come after the lock is released.
        std::lock_guard<std::mutex> guard(lock);
        answers.push_back(Answer{name, std::vector<SocketAddress>(addresses, addresses + count)});
        changed.notify_all();
    }
    bool WaitForAnswers(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return answers.size() >= count; });
    }
};

// A lookup counts as in flight until just after its answer has been delivered.
bool LookupsDone() {
    for (int i = 0; i < 500 && PlatformPerfGet(PERF_LOOKUPS); ++i)
        usleep(10000);
    return PlatformPerfGet(PERF_LOOKUPS) == 0;
}

TEST(AddressTest, NameAndPortResolveToLoopback) {
    struct Case {
        const char16_t* name;
        u32 defaultPort;
        u16 port;
    } cases[] = {
        {u"localhost:8080", 80, 8080},
        {u"localhost", 81, 81},
        {u"localhost:0", 82, 82},       // a port of 0 keeps the default
        {u"localhost:http", 83, 83},    // not a number: the default
        {u"localhost:0x1F90", 84, 8080},
        {u"127.0.0.1:010", 85, 8},      // octal after "0"
    };
    for (const Case& c : cases) {
        Lookups lookups;
        u32 id = 0;
        AddressLookup(&id, c.name, c.defaultPort, &lookups);
        EXPECT_NE(id, 0u);
        ASSERT_TRUE(lookups.WaitForAnswers(1));
        const Answer& answer = lookups.answers[0];
        EXPECT_TRUE(answer.name == c.name);
        ASSERT_GE(answer.addresses.size(), 1u);
        for (const SocketAddress& address : answer.addresses) {
            EXPECT_EQ(address.family, SOCKET_FAMILY_INET);
            EXPECT_EQ(address.address, htonl(0x7F000001));
            EXPECT_EQ(ntohs(address.port), c.port) << c.defaultPort;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(address.zero), 16), std::string(16, '\0'));
        }
    }
    EXPECT_TRUE(LookupsDone());
}

TEST(AddressTest, EveryLookupIsAnsweredOnceWhenCancelledOrShutDown) {
    // Whether a lookup is answered by the resolver or ended first, the owner hears of
    // it exactly once, and an ended one carries no addresses.
    Lookups lookups;
    constexpr int LOOKUPS = 16;
    for (int i = 0; i < LOOKUPS; ++i) {
        u32 id = 0;
        AddressLookup(&id, u"localhost:1", 0, &lookups);
        if (i % 2)
            AddressLookupCancel(id);
    }
    AddressLookupShutdown();
    ASSERT_TRUE(lookups.WaitForAnswers(LOOKUPS));
    for (const Answer& answer : lookups.answers)
        EXPECT_TRUE(answer.name == u"localhost:1");
    EXPECT_TRUE(LookupsDone());
    EXPECT_EQ(lookups.answers.size(), size_t(LOOKUPS));
}

TEST(AddressTest, LongNameIsGivenBackAsGiven) {
    std::u16string name = u"localhost:" + std::u16string(200, u'9');
    Lookups lookups;
    AddressLookup(nullptr, name.c_str(), 1, &lookups);
    ASSERT_TRUE(lookups.WaitForAnswers(1));
    EXPECT_TRUE(lookups.answers[0].name == name.substr(0, 127));
}

}  // namespace
