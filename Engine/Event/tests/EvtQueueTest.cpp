/*
 * Exercises an event queue from both ends: messages go in through the post functions or as raw log
 * records, and come out through a reader that ReadAll drives. ReadAll copies each message into a
 * struct of its own, so a test can compare id, payload and source flag after the read has ended.
 * The usual path is to post, check the result (1 accepted, 0 refused), then drain the queue and
 * compare. Each queue is local to its test or table case, so no queue state carries over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtQueue.h"

using namespace Event;

namespace {

struct Read {
    u32 id;
    std::vector<u8> payload;
    int source;
};

// Drains the queue in one begin/next/end cycle. A null from EventQueueNext ends the loop, so a
// message without payload has to come back as a non-null pointer with bytes == 0; otherwise it
// would cut the list short.
std::vector<Read> ReadAll(EventQueue* queue) {
    std::vector<Read> out;
    EventQueueReader reader;
    EventQueueBeginRead(&reader, queue);
    u32 id, bytes;
    int source;
    while (const void* data = EventQueueNext(&reader, &id, &bytes, &source)) {
        const u8* p = static_cast<const u8*>(data);
        // The copy makes the result independent of the queue's buffers. With bytes == 0 the range
        // is empty and so is the vector.
        out.push_back({id, std::vector<u8>(p, p + bytes), source});
    }
    EventQueueEndRead(&reader);
    return out;
}

TEST(EvtQueueTest, SmallPayloadsArePaddedAndKeepTheirOrderAndSourceFlag) {
    EventQueue queue;
    const u8 bytes[3] = {1, 2, 3};
    // n is the payload length and its low bit the source flag, so the flags alternate 0, 1, 0, 1.
    // Message 0 is a bare 4-byte header and the other three take 4 + 4 each, 28 bytes in all.
    for (u32 n = 0; n <= 3; ++n)
        EXPECT_EQ(EventQueuePostSource(&queue, 20 + n, n, bytes, n & 1), 1);
    // Each header is 4 bytes and each payload of 1-3 bytes is padded to 4.
    EXPECT_EQ(EventQueuePendingBytes(&queue), 4u + 3 * 8u);
    std::vector<Read> got = ReadAll(&queue);
    ASSERT_EQ(got.size(), 4u);
    for (u32 n = 0; n <= 3; ++n) {
        EXPECT_EQ(got[n].id, 20 + n);
        // The length read back is the posted one, not the padded one: n = 1 gives {1}, not four
        // bytes.
        EXPECT_EQ(got[n].payload, std::vector<u8>(bytes, bytes + n));
        EXPECT_EQ(got[n].source, static_cast<int>(n & 1));
    }
    EXPECT_TRUE(EventQueueIsEmpty(&queue));
    EXPECT_EQ(EventQueuePendingBytes(&queue), 0u);
}

TEST(EvtQueueTest, DefaultSourceFlagAndTwoPartWrite) {
    EventQueue queue;
    EventQueueSetDefaultSource(&queue, true);
    u32 a = 0x11111111, b = 0x22222222;
    EventQueuePost2(&queue, EVENT_MOVED, 4, &a, 4, &b);
    // Switched off before anything is read. The first message must still come back with source 1,
    // so the flag has to be fixed when the message is posted.
    EventQueueSetDefaultSource(&queue, false);
    EventQueuePost(&queue, ADVANCE, 4, &a);
    std::vector<Read> got = ReadAll(&queue);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].source, 1);
    // The two parts join into one payload without a gap: a fills bytes 0-3 and b bytes 4-7.
    ASSERT_EQ(got[0].payload.size(), 8u);
    EXPECT_EQ(memcmp(got[0].payload.data(), &a, 4), 0);
    EXPECT_EQ(memcmp(got[0].payload.data() + 4, &b, 4), 0);
    EXPECT_EQ(got[1].source, 0);
}

TEST(EvtQueueTest, DestroyClosesTheQueueForEveryKindOfWrite) {
    EventQueue queue;
    // The closing message is itself accepted. Only what follows it is refused, a second DESTROY
    // included.
    EXPECT_EQ(EventQueuePost(&queue, DESTROY, 0, nullptr), 1);
    u32 x = 1;
    EXPECT_EQ(EventQueuePost(&queue, ADVANCE, 4, &x), 0);
    EXPECT_EQ(EventQueuePost(&queue, DESTROY, 0, nullptr), 0);
    const void* parts[] = {&x};
    u32 sizes[] = {4};
    EXPECT_EQ(EventQueuePostParts(&queue, 1, 2, 1, parts, sizes), 0);
    // Closing stops writes, not reads: the DESTROY already queued is still delivered, and nothing
    // from the refused posts is.
    std::vector<Read> got = ReadAll(&queue);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, static_cast<u32>(DESTROY));
}

TEST(EvtQueueTest, PostPartsWritesOneMessageWithItsHeader) {
    EventQueue queue;
    const char first[] = "abc";
    std::vector<u8> second(9000, 7);  // forces a buffer of its own
    const void* parts[] = {first, second.data()};
    // The 3 leaves out the terminating zero of first, so the sevens start at payload offset 12 + 3
    // = 15.
    u32 sizes[] = {3, static_cast<u32>(second.size())};
    EXPECT_EQ(EventQueuePostParts(&queue, 42, 9, 2, parts, sizes), 1);
    std::vector<Read> got = ReadAll(&queue);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, static_cast<u32>(EVENT_POST));
    ASSERT_EQ(got[0].payload.size(), 12u + 9003u);
    EventPostHeader header;
    memcpy(&header, got[0].payload.data(), sizeof(header));
    EXPECT_EQ(header.code, 42u);
    EXPECT_EQ(header.channel, 9u);
    // The header counts the bytes of the parts only, 3 + 9000, while the message payload also
    // includes the 12 header bytes.
    EXPECT_EQ(header.bytes, 9003u);
    EXPECT_EQ(memcmp(got[0].payload.data() + 12, "abc", 3), 0);
    EXPECT_EQ(got[0].payload.back(), 7);
}

// The number of parts is the caller's: twenty parts make one message, in order.
TEST(EvtQueueTest, PostPartsTakesAnyNumberOfParts) {
    EventQueue queue;
    std::vector<std::vector<u8>> pieces;
    std::vector<u8> expected;
    // Piece i holds i % 4 copies of the byte i: {1}, {2, 2}, {3, 3, 3}, then an empty piece for 4,
    // and so on. Five such groups of 6 bytes make 30, so the message payload is 42 bytes. The
    // empty pieces check that a part of size 0 adds nothing and doesn't end the list.
    for (u8 i = 1; i <= 20; ++i) {
        pieces.emplace_back(i % 4, i);
        expected.insert(expected.end(), i % 4, i);
    }
    std::vector<const void*> parts;
    std::vector<u32> sizes;
    for (const std::vector<u8>& piece : pieces) {
        parts.push_back(piece.data());
        sizes.push_back(static_cast<u32>(piece.size()));
    }
    EXPECT_EQ(EventQueuePostParts(&queue, 3, 4, 20, parts.data(), sizes.data()), 1);
    std::vector<Read> got = ReadAll(&queue);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].payload.size(), 12u + expected.size());
    EventPostHeader header;
    memcpy(&header, got[0].payload.data(), sizeof(header));
    EXPECT_EQ(header.bytes, expected.size());
    EXPECT_EQ(std::vector<u8>(got[0].payload.begin() + 12, got[0].payload.end()), expected);
}

TEST(EvtQueueTest, PayloadsOver65535BytesAreRefusedAndLeaveTheQueueIntact) {
    EventQueue queue;
    std::vector<u8> big(70000, 1);
    u32 x = 5;
    EXPECT_EQ(EventQueuePost(&queue, ADVANCE, 4, &x), 1);
    EXPECT_EQ(EventQueuePost(&queue, EVENT_CREATE, 65536, big.data()), 0);
    // Each part would fit alone; the limit applies to their sum, 70000.
    EXPECT_EQ(EventQueuePost2(&queue, EVENT_CREATE, 40000, big.data(), 30000, big.data()), 0);
    const void* parts[] = {big.data()};
    u32 sizes[] = {65535 - 11};  // 12-byte header + this is one byte too many
    EXPECT_EQ(EventQueuePostParts(&queue, 0, 0, 1, parts, sizes), 0);
    // The largest payload still fits in a buffer of its own.
    EXPECT_EQ(EventQueuePost(&queue, EVENT_CREATE, 65535, big.data()), 1);
    EXPECT_EQ(EventQueuePost(&queue, ADVANCE, 4, &x), 1);
    std::vector<Read> got = ReadAll(&queue);
    // The three refused posts leave no trace between the three accepted ones.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].payload.size(), 65535u);
    EXPECT_EQ(got[2].id, static_cast<u32>(ADVANCE));
}

TEST(EvtQueueTest, PutBackMessagesAreReadFirstByTheNextReadBeforeNewWrites) {
    EventQueue queue;
    const u8 three[3] = {9, 8, 7};
    u32 x = 1;
    EventQueuePostSource(&queue, CHAR, 3, three, 1);
    EventQueuePost(&queue, ADVANCE, 4, &x);
    // Two messages of 4 + 4 bytes are pending here, as the 3-byte payload is padded: 16 bytes.
    u32 before = EventQueuePendingBytes(&queue);

    EventQueueReader reader;
    EventQueueBeginRead(&reader, &queue);
    u32 id, bytes;
    int source;
    ASSERT_NE(EventQueueNext(&reader, &id, &bytes, &source), nullptr);
    // Hands back the message just taken, with the id, size and flag that EventQueueNext reported.
    // The first ADVANCE hasn't been read at all, so both must turn up again in the next read.
    EventQueueUnread(&reader, id, bytes, source);
    // Written while the step reads: comes after the put-back rest.
    x = 2;
    EventQueuePost(&queue, ADVANCE, 4, &x);
    EventQueueEndRead(&reader);
    // The put-back message and the unread one count as pending again, plus 8 for the ADVANCE
    // posted during the read: 16 + 8 = 24.
    EXPECT_EQ(EventQueuePendingBytes(&queue), before + 8);

    std::vector<Read> got = ReadAll(&queue);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, static_cast<u32>(CHAR));
    EXPECT_EQ(got[0].payload, std::vector<u8>(three, three + 3));
    EXPECT_EQ(got[0].source, 1);
    EXPECT_EQ(got[1].payload[0], 1);
    EXPECT_EQ(got[2].payload[0], 2);
}

TEST(EvtQueueTest, ManyMessagesSpanBuffersAndReadBuffersAreReused) {
    EventQueue queue;
    // Each round posts 5000 x 8 = 40000 bytes. Rounds two and three start on a queue that has
    // already been read out, so they cover buffers used before.
    for (int round = 0; round < 3; ++round) {
        for (u32 i = 0; i < 5000; ++i)
            ASSERT_EQ(EventQueuePost(&queue, ADVANCE, 4, &i), 1);
        std::vector<Read> got = ReadAll(&queue);
        ASSERT_EQ(got.size(), 5000u);
        for (u32 i = 0; i < 5000; ++i) {
            u32 v;
            memcpy(&v, got[i].payload.data(), 4);
            ASSERT_EQ(v, i);
        }
    }
}

TEST(EvtQueueTest, AppendRecordsTakesWholeLogRecordsUntilACutOrARefusal) {
    // Log records: 0x1E is EVENT_POST and a u16 size, 0x9E the same from the source, 0x86
    // DESTROY from the source, which closes the queue.
    const struct {
        const char* name;
        std::vector<u8> log;
        // A cut record at the end is not a failure and still gives 1; a refused record gives 0.
        int result;
        u32 taken;
        std::vector<Read> messages;
    } CASES[] = {
        {"a record cut by the end stays", {0x1E, 0, 0, 0x9E, 3, 0, 7, 8, 9, 0x9E, 3, 0, 7}, 1, 9,
         {{EVENT_POST, {}, 0}, {EVENT_POST, {7, 8, 9}, 1}}},
        {"nothing offered", {}, 1, 0, {}},
        {"refused after DESTROY", {0x1E, 0, 0, 0x86, 0x1E, 0, 0}, 0, 4, {{EVENT_POST, {}, 0}, {DESTROY, {}, 1}}},
    };
    for (const auto& c : CASES) {
        EventQueue queue;
        const u8 none = 0;
        // Goes in as the bytes offered and comes back as the bytes of whole records taken. The
        // first case offers 13 and takes 3 + 6 = 9, since the last record announces 3 payload
        // bytes but has 1. The DESTROY case takes 3 + 1 = 4 of 7.
        u32 taken = static_cast<u32>(c.log.size());
        // An empty vector's data() may be null, so the empty case passes the address of a real
        // byte with a count of 0.
        EXPECT_EQ(EventQueueAppendRecords(&queue, c.log.empty() ? &none : c.log.data(), &taken), c.result) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
        std::vector<Read> got = ReadAll(&queue);
        ASSERT_EQ(got.size(), c.messages.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, c.messages[i].id) << c.name;
            EXPECT_EQ(got[i].payload, c.messages[i].payload) << c.name;
            EXPECT_EQ(got[i].source, c.messages[i].source) << c.name;
        }
        // A closed queue takes nothing more.
        if (!c.result) {
            taken = static_cast<u32>(c.log.size());
            EXPECT_EQ(EventQueueAppendRecords(&queue, c.log.data(), &taken), 0) << c.name;
            EXPECT_EQ(taken, 0u) << c.name;
        }
    }
}

}  // namespace
