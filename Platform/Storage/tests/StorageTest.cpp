// The compound-file reader and writer, checked against itself and against python3-olefile
// as an independent reader of what we write.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Platform/Storage/Storage.h"

using namespace Platform;

namespace {

using Bytes = std::vector<uint8_t>;

// The low byte of i * 31 repeats after 256 values, which Oracle relies on. Oracle tries seeds 0 to
// 3 only, so a stream it checks must use one of these.
Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + seed);
    return b;
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/storagetestXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
        m_path = m_dir + "/test.cfb";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A failed ASSERT leaves this function only, and the calling test goes on. With 4097 bytes the
    // writes are 2048 and 2049, so the second crosses 4096; with 1 byte the first write is empty.
    static void Put(IStorage* storage, const char16_t* name, const Bytes& data) {
        IStorageStream* s = nullptr;
        ASSERT_EQ(storage->CreateStream(name, &s), STORAGE_OK);
        // Several writes, so the pending tail and the cutoff crossing are exercised.
        size_t half = data.size() / 2;
        ASSERT_EQ(s->Write(data.data(), uint32_t(half)), STORAGE_OK);
        ASSERT_EQ(s->Write(data.data() + half, uint32_t(data.size() - half)), STORAGE_OK);
        s->Release();
    }

    // Passes on the result of OpenStream or Read, so damage found at either step reaches the
    // caller. A read that succeeds but is shorter than GetSize becomes -1, a value no
    // StorageResult has.
    static int Get(IStorage* storage, const char16_t* name, Bytes* data) {
        IStorageStream* s = nullptr;
        if (int r = storage->OpenStream(name, &s))
            return r;
        data->assign(size_t(s->GetSize()), 0);
        uint32_t got = 0;
        int r = s->Read(data->data(), uint32_t(data->size()), &got);
        s->Release();
        if (!r && got != data->size())
            r = -1;
        return r;
    }

    // The map compares names exactly, case included, unlike the storage, so a lookup also checks
    // the spelling that was stored. EXPECT is used because ASSERT cannot return from a function
    // with a result.
    static std::map<std::u16string, uint64_t> List(IStorage* storage) {
        std::vector<StorageElement> elements;
        EXPECT_EQ(storage->Enumerate(&elements), STORAGE_OK);
        std::map<std::u16string, uint64_t> m;
        for (auto& e : elements)
            m[e.name] = e.size;
        return m;
    }

    // olefile's view: one line "name size seed-matches" per stream, names as UTF-8.
    std::string Oracle() {
        // Error output joins the listing, so a Python exception shows up as a mismatch with its
        // text. The lines are sorted by name in code point order, and tests must build their
        // expected text in that order.
        std::string cmd =
            "/usr/bin/python3 -c \""
            "import olefile,sys\n"
            "o=olefile.OleFileIO(sys.argv[1])\n"
            "for e in sorted(o.listdir(streams=True, storages=True)):\n"
            "  d=o.openstream(e).read()\n"
            "  ok=any(d==(bytes((i*31+s)&255 for i in range(256))*(len(d)//256+1))[:len(d)] for s in range(4))\n"
            "  print('/'.join(e), o.get_size(e), ok)\n"
            "\" " + m_path + " 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return "popen failed";
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof(buf), p))
            out.append(buf, n);
        pclose(p);
        return out;
    }

    Bytes ReadFile() {
        std::ifstream f(m_path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    void WriteFile(const Bytes& b) {
        std::ofstream f(m_path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

    std::string m_dir, m_path;
};

// Sizes on both sides of the mini-stream cutoff and of a sector.
const size_t SIZES[] = {0, 1, 63, 64, 4095, 4096, 4097, 100000};

TEST_F(StorageTest, StreamsReadBackBeforeAndAfterCloseAndOlefileAgrees) {
    IStorage* storage = nullptr;
    ASSERT_EQ(StorageCreate(m_path.c_str(), &storage), STORAGE_OK);
    std::map<std::u16string, Bytes> want;
    unsigned seed = 0;
    for (size_t n : SIZES) {
        std::u16string name = u"s" + std::u16string(1, char16_t(u'A' + seed));
        // Names run from sA to sH, one per size. The seed wraps at 4 because the olefile script
        // tries no others: 100000, the eighth size, gets sH and 7 % 4 = 3.
        want[name] = Pattern(n, seed % 4);
        Put(storage, name.c_str(), want[name]);
        ++seed;
    }
    // Still open: listed and readable.
    for (auto& [name, data] : want) {
        Bytes got;
        EXPECT_EQ(Get(storage, name.c_str(), &got), STORAGE_OK);
        EXPECT_EQ(got, data);
        EXPECT_EQ(List(storage)[name], data.size());
    }
    ASSERT_EQ(storage->Release(), STORAGE_OK);

    ASSERT_EQ(StorageOpen(m_path.c_str(), &storage), STORAGE_OK);
    EXPECT_EQ(List(storage).size(), want.size());
    std::string expected;
    for (auto& [name, data] : want) {
        Bytes got;
        EXPECT_EQ(Get(storage, name.c_str(), &got), STORAGE_OK);
        EXPECT_EQ(got, data);
        expected += std::string(name.begin(), name.end()) + " " + std::to_string(data.size()) + " True\n";
    }
    storage->Release();
    EXPECT_EQ(Oracle(), expected);
}

TEST_F(StorageTest, ReplacingByNameIgnoresCaseAndReusesSpace) {
    IStorage* storage = nullptr;
    ASSERT_EQ(StorageCreate(m_path.c_str(), &storage), STORAGE_OK);
    Put(storage, u"Wall.TGA", Pattern(50000, 1));
    Put(storage, u"\u00c4pfel", Pattern(100, 2));
    Put(storage, u"wall.tga", Pattern(20000, 3));   // large replaced by large
    Put(storage, u"\u00e4PFEL", Pattern(9000, 0));  // small replaced by large
    Bytes got;
    EXPECT_EQ(Get(storage, u"WALL.tga", &got), STORAGE_OK);
    EXPECT_EQ(got, Pattern(20000, 3));
    auto list = List(storage);
    EXPECT_EQ(list.size(), 2u);
    // Indexing with the second spelling shows that the replacement's name is the one kept; had
    // Wall.TGA stayed, this would insert a 0.
    EXPECT_EQ(list[u"wall.tga"], 20000u);
    // The file has its final size only after this. Without reuse the two versions of the wall
    // stream would take 98 and 40 sectors, 70656 bytes, which is already over the bound below.
    ASSERT_EQ(storage->Release(), STORAGE_OK);
    // The freed sectors of the first 50000 bytes were reused.
    EXPECT_LT(ReadFile().size(), 50000u + 20000u);
    EXPECT_EQ(Oracle(), "wall.tga 20000 True\n\xc3\xa4PFEL 9000 True\n");
    EXPECT_EQ(StorageCompareNames(u"b", u"aa"), -1);
    EXPECT_EQ(StorageCompareNames(u"\u00e9t\u00e9", u"\u00c9T\u00c9"), 0);
}

// Hundreds of entries (a deep directory tree over many sectors) and a stream large
// enough to need more FAT sectors than the header lists.
TEST_F(StorageTest, ManyStreamsAndDifatSectors) {
    IStorage* storage = nullptr;
    ASSERT_EQ(StorageCreate(m_path.c_str(), &storage), STORAGE_OK);
    std::string expected;
    // Keyed by name so that the lines come out in the order the script sorts in: n10 stands before
    // n2.
    std::map<std::string, std::string> lines;
    for (int i = 0; i < 300; ++i) {
        std::string name = "n" + std::to_string(i);
        // The largest of these is 299 * 7 = 2093 bytes, so all 300 stay below 4096 and go to the
        // mini stream.
        Put(storage, std::u16string(name.begin(), name.end()).c_str(), Pattern(i * 7, 0));
        lines[name] = name + " " + std::to_string(i * 7) + " True\n";
    }
    // A FAT sector has 128 four-byte entries, so this stream alone fills 16384 / 128 = 128 of
    // them, while the header has room for 109 ids. The rest must be listed in DIFAT sectors.
    const size_t big = 8u << 20;  // 16384 sectors: 129 FAT sectors
    Put(storage, u"big", Pattern(big, 1));
    lines["big"] = "big " + std::to_string(big) + " True\n";
    ASSERT_EQ(storage->Release(), STORAGE_OK);
    for (auto& [k, v] : lines)
        expected += v;
    EXPECT_EQ(Oracle(), expected);
    ASSERT_EQ(StorageOpen(m_path.c_str(), &storage), STORAGE_OK);
    Bytes got;
    EXPECT_EQ(Get(storage, u"BIG", &got), STORAGE_OK);
    EXPECT_TRUE(got == Pattern(big, 1));
    EXPECT_EQ(Get(storage, u"n299", &got), STORAGE_OK);
    EXPECT_EQ(got, Pattern(299 * 7, 0));
    EXPECT_EQ(List(storage).size(), 301u);
    storage->Release();
}

TEST_F(StorageTest, NamesModesAndLocks) {
    IStorage* storage = nullptr;
    ASSERT_EQ(StorageCreate(m_path.c_str(), &storage), STORAGE_OK);
    IStorageStream* s = nullptr;
    const char16_t* bad[] = {u"", u"a/b", u"a\\b", u"c:d", u"a!b", u"0123456789012345678901234567890x"};
    for (const char16_t* name : bad)
        EXPECT_EQ(storage->CreateStream(name, &s), STORAGE_INVALID_NAME);
    Put(storage, u"0123456789012345678901234567890", Pattern(10, 0));  // 31 units
    // A stream being written can be neither opened nor replaced.
    ASSERT_EQ(storage->CreateStream(u"busy", &s), STORAGE_OK);
    IStorageStream* other = nullptr;
    EXPECT_EQ(storage->OpenStream(u"BUSY", &other), STORAGE_ACCESS_DENIED);
    EXPECT_EQ(storage->CreateStream(u"busy", &other), STORAGE_ACCESS_DENIED);
    // The file is held against every other opener.
    IStorage* second = nullptr;
    // Both openers are in this process, so the lock has to belong to the open file and not to the
    // process.
    EXPECT_EQ(StorageOpen(m_path.c_str(), &second), STORAGE_LOCKED);
    EXPECT_EQ(StorageCreate(m_path.c_str(), &second), STORAGE_LOCKED);
    // The stream keeps the storage alive past its own release.
    EXPECT_EQ(storage->Release(), STORAGE_OK);
    // From here until it is opened again, storage must not be used. The Release below completes
    // the file but returns nothing, so reopening it and reading xyz is what proves the write.
    s->Write("xyz", 3);
    s->Release();

    ASSERT_EQ(StorageOpen(m_path.c_str(), &storage), STORAGE_OK);
    EXPECT_EQ(storage->CreateStream(u"new", &s), STORAGE_ACCESS_DENIED);
    EXPECT_EQ(storage->OpenStream(u"missing", &s), STORAGE_NOT_FOUND);
    Bytes got;
    EXPECT_EQ(Get(storage, u"busy", &got), STORAGE_OK);
    EXPECT_EQ(std::string(got.begin(), got.end()), "xyz");
    // Readers share the file; writers are kept out.
    ASSERT_EQ(StorageOpen(m_path.c_str(), &second), STORAGE_OK);
    second->Release();
    EXPECT_EQ(StorageCreate(m_path.c_str(), &second), STORAGE_LOCKED);
    storage->Release();

    EXPECT_EQ(StorageOpen((m_dir + "/none").c_str(), &storage), STORAGE_NOT_FOUND);
    WriteFile(Bytes(1000, 'x'));
    EXPECT_EQ(StorageOpen(m_path.c_str(), &storage), STORAGE_NOT_COMPOUND);
    EXPECT_EQ(StorageOpen(m_dir.c_str(), &storage), STORAGE_NOT_COMPOUND);
}

// Damage applied to a small known file: header, then the FAT, the directory and the
// entry of a regular stream "big" (sectors 0-15) and of a mini stream "small".
uint32_t Get32(const Bytes& b, size_t at) {
    uint32_t v;
    // The bytes are taken in host order, which fits the little-endian file on a little-endian
    // machine. The caller keeps at + 4 within the vector.
    memcpy(&v, b.data() + at, 4);
    return v;
}
void Set32(Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

TEST_F(StorageTest, DamagedFilesAreRefusedWithoutFault) {
    IStorage* storage = nullptr;
    ASSERT_EQ(StorageCreate(m_path.c_str(), &storage), STORAGE_OK);
    Put(storage, u"big", Pattern(8192, 0));
    Put(storage, u"small", Pattern(100, 0));
    ASSERT_EQ(storage->Release(), STORAGE_OK);
    // Taken after the release, since the directory, tables and header are in the file only then.
    const Bytes good = ReadFile();
    // The header fills the first 512 bytes, so sector 0 starts at 512 and sector 3 at 2048.
    auto sector = [](uint32_t s) { return size_t(s + 1) * 512; };
    const size_t fat = sector(Get32(good, 76));
    const uint32_t dirSector = Get32(good, 48);
    const size_t dir = sector(dirSector);
    // Entries sorted by name: 1 = "big", 2 = "small".
    const size_t big = dir + 128, small = dir + 256;

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool opens;  // the storage opens; the stream named "big" or "small" does not
        const char16_t* stream;
    };
    // A FAT entry, at fat + 4 * id, holds the id of the next sector. Pointing entry 9 of big at 3
    // loops over sectors 3 to 9; an end mark there leaves 10 sectors, 5120 of 8192 bytes. The
    // directory and sibling cycles are links to the item itself. With 110 FAT sectors one id no
    // longer fits the header, so the DIFAT fields are set too and lead into the data of big. Mini
    // start 5000 means byte 320000 of the mini stream.
    const Case cases[] = {
        {"cut inside the header", [](Bytes& b) { b.resize(300); }, false, nullptr},
        {"cut before the directory", [&](Bytes& b) { b.resize(dir - 100); }, false, nullptr},
        {"last sector cut", [&](Bytes& b) { b.resize(b.size() - 100); }, false, nullptr},
        {"FAT sector count past the file", [](Bytes& b) { Set32(b, 44, 0x7FFFFFFF); }, false, nullptr},
        {"FAT sector id past the file", [](Bytes& b) { Set32(b, 76, 0x10000); }, false, nullptr},
        {"more FAT sectors than the file holds",
         [](Bytes& b) { Set32(b, 44, 110); Set32(b, 72, 5); Set32(b, 68, 2); }, false, nullptr},
        {"directory chain cycle", [&](Bytes& b) { Set32(b, fat + 4 * dirSector, dirSector); }, false, nullptr},
        {"sibling cycle", [&](Bytes& b) { Set32(b, small + 68, 2); }, false, nullptr},
        {"sibling id past the directory", [&](Bytes& b) { Set32(b, small + 72, 1000000); }, false, nullptr},
        {"sector shift", [](Bytes& b) { b[30] = 20; }, false, nullptr},
        {"stream chain cycle", [&](Bytes& b) { Set32(b, fat + 4 * 9, 3); }, true, u"big"},
        {"stream chain too short", [&](Bytes& b) { Set32(b, fat + 4 * 9, 0xFFFFFFFE); }, true, u"big"},
        {"stream size past the file", [&](Bytes& b) { Set32(b, big + 120, 0xFFFFFF00); }, true, u"big"},
        {"stream start past the file", [&](Bytes& b) { Set32(b, big + 116, 0x00FFFFFF); }, true, u"big"},
        {"mini chain cycle", [&](Bytes& b) {
             uint32_t miniFat = Get32(b, 60);
             // The 100 bytes of small take two mini sectors of 64; entry 0 pointing at itself
             // keeps the chain from reaching the second.
             Set32(b, sector(miniFat), 0);
         }, true, u"small"},
        {"mini start past the mini stream", [&](Bytes& b) { Set32(b, small + 116, 5000); }, true, u"small"},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.damage(b);
        WriteFile(b);
        int r = StorageOpen(m_path.c_str(), &storage);
        if (!c.opens) {
            EXPECT_EQ(r, STORAGE_CORRUPT) << c.what;
            // A failed open must clear the pointer: before the first case it still holds the
            // storage released above.
            EXPECT_EQ(storage, nullptr);
            continue;
        }
        ASSERT_EQ(r, STORAGE_OK) << c.what;
        Bytes got;
        EXPECT_EQ(Get(storage, c.stream, &got), STORAGE_CORRUPT) << c.what;
        storage->Release();
    }
}

}  // namespace
