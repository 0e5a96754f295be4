// The package layer: storing, listing and reading files, stream names, the disk road
// with no package open, misuse, and damaged packages.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Gfx/Package/Package.h"
#include "Platform/Storage/Storage.h"
#include "Services/Compress/CmpApi.h"

namespace {

using Bytes = std::vector<u8>;

std::u16string Wide(const std::string& utf8) {
    std::u16string w(utf8.size() + 1, 0);
    w.resize(StrSystemToUtf16(w.data(), utf8.c_str(), unsigned(w.size())));
    return w;
}

Bytes Text(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "the quick brown fox jumps over the lazy dog " + std::to_string(s.size() % 97) + "\r\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

Bytes Noise(size_t n) {
    Bytes b(n);
    u32 x = 0x12345678;
    for (auto& c : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = u8(x);
    }
    return b;
}

// A package stream: the claimed size, then the stored bytes.
Bytes Sized(u32 claimed, const Bytes& rest) {
    Bytes b(4 + rest.size());
    for (int i = 0; i < 4; ++i)
        b[i] = u8(claimed >> (8 * i));
    std::copy(rest.begin(), rest.end(), b.begin() + 4);
    return b;
}

unsigned CompressedBytes(const Bytes& b) {
    Bytes out(b.size());
    unsigned n = 0;
    CmpCompress(out.data(), &n, b.data(), unsigned(b.size()), nullptr, 0, 0);
    return n;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/packagetestXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
        s_errors.clear();
        LogAddCallback(Capture);
    }
    void TearDown() override {
        PackageClose();
        LogRemoveCallback(Capture);
        std::filesystem::remove_all(m_dir);
    }
    static void Capture(int severity, const wchar* text) {
        if (severity == LOG_TYPE_ERROR)
            s_errors.push_back(text);
    }

    // A file under the test folder; returns its path in the engine's wide form.
    std::u16string Put(const std::string& relative, const Bytes& data) {
        std::string full = m_dir + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                     std::streamsize(data.size()));
        return Wide(full);
    }
    std::u16string Path(const std::string& relative) { return Wide(m_dir + "/" + relative); }

    static bool Read(const std::u16string& path, Bytes* out) {
        TFArray<u8> data;
        bool ok = PackageReadFile(path.c_str(), &data);
        out->assign(data.Ptr(), data.Ptr() + data.Count());
        data.Free();
        return ok;
    }

    static std::vector<std::pair<std::u16string, u32>> Stats() {
        TFArray<PackageName> names;
        TFArray<u32> sizes;
        PackageStats(&names, &sizes);
        std::vector<std::pair<std::u16string, u32>> v;
        for (unsigned i = 0; i < names.Count(); ++i)
            v.emplace_back(names[i].text, sizes[i]);
        names.Free();
        sizes.Free();
        return v;
    }

    bool ErrorLogged(const std::u16string& text) {
        for (auto& e : s_errors)
            if (e.find(text) != std::u16string::npos)
                return true;
        return false;
    }

    std::string m_dir;
    static inline std::vector<std::u16string> s_errors;
};

TEST_F(PackageTest, StoredFilesListAndReadBackAndOlefileAgrees) {
    const Bytes text = Text(20000), noise = Noise(3000);
    auto textPath = Put("src/readme.txt", text), noisePath = Put("src/noise.bin", noise);
    auto pkg = Path("demo.pkg");
    ASSERT_TRUE(PackageCreate(pkg.c_str()));
    EXPECT_TRUE(PackageAddFile(textPath.c_str()));
    EXPECT_TRUE(PackageAddFile(noisePath.c_str()));
    Bytes got;
    EXPECT_TRUE(Read(u"readme.txt", &got));  // readable before the package is closed
    EXPECT_EQ(got, text);
    PackageClose();
    EXPECT_FALSE(PackageOpened());

    ASSERT_TRUE(PackageOpen(pkg.c_str()));
    EXPECT_TRUE(PackageOpened());
    auto stats = Stats();
    ASSERT_EQ(stats.size(), 2u);
    const u32 textStored = 4 + CompressedBytes(text);
    EXPECT_LT(textStored, text.size());
    EXPECT_EQ(stats[0], std::make_pair(std::u16string(u"noise.bin"), u32(noise.size() + 4)));
    EXPECT_EQ(stats[1], std::make_pair(std::u16string(u"readme.txt"), textStored));
    // Any folder: only the file name counts.
    EXPECT_TRUE(Read(u"elsewhere\\deep\\noise.bin", &got));
    EXPECT_EQ(got, noise);
    EXPECT_TRUE(Read(u"readme.txt", &got));
    EXPECT_EQ(got, text);
    PackageClose();

    std::string cmd = "/usr/bin/python3 -c \"import olefile,sys\n"
                      "o=olefile.OleFileIO(sys.argv[1])\n"
                      "print(sorted((e[0], o.get_size(e)) for e in o.listdir()))\" " +
                      m_dir + "/demo.pkg 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char line[512] = {};
    fgets(line, sizeof(line), p);
    pclose(p);
    EXPECT_EQ(std::string(line), "[('noise.bin', " + std::to_string(noise.size() + 4) + "), ('readme.txt', " +
                                     std::to_string(textStored) + ")]\n");
}

// With no package open a file is read from the disk: a missing one is None without a
// line, one that another program holds for writing (an exclusive lock) says so.
TEST_F(PackageTest, AFileThatCannotBeReadSaysWhy) {
    const std::u16string path = Put("held.txt", Bytes{'a', 'b', 'c'});
    Bytes got;
    EXPECT_FALSE(Read(Path("missing.txt"), &got));
    EXPECT_TRUE(s_errors.empty());
    const int writer = open((m_dir + "/held.txt").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(Read(path, &got));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"PackageReadFile - couldn't read '" + path +
                                                    u"' (another program is writing it)"});
    close(writer);
    EXPECT_TRUE(Read(path, &got));
    EXPECT_EQ(got, (Bytes{'a', 'b', 'c'}));
}

TEST_F(PackageTest, StreamNames) {
    const std::u16string thirtyOne = u"abcdefghijklmnopqrstuvwxyz01234";
    struct Case {
        std::u16string path, name;
    } cases[] = {
        {u"c:\\data\\a!b!.txt", u"a_b_.txt"},
        {u"dir/sub/Wall.TGA", u"Wall.TGA"},
        {u"x:name", u"name"},
        {thirtyOne + u"56789.tga", thirtyOne},
        // A pair that would be cut in half is left out whole.
        {u"abcdefghijklmnopqrstuvwxyz0123\U0001F600.png", u"abcdefghijklmnopqrstuvwxyz0123"},
        {u"abcdefghijklmnopqrstuvwxyz012\U0001F600.png", u"abcdefghijklmnopqrstuvwxyz012\U0001F600"},
    };
    for (const Case& c : cases) {
        wchar name[PACKAGE_NAME_CHARS];
        PackageStreamName(name, c.path.c_str());
        EXPECT_EQ(std::u16string(name), c.name) << std::string(c.path.begin(), c.path.end());
    }
}

TEST_F(PackageTest, NamesThatMeetInOneStream) {
    ASSERT_TRUE(PackageCreate(Path("n.pkg").c_str()));
    const std::string longA = std::string(31, 'x') + "A.dat", longB = std::string(31, 'x') + "B.dat";
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.txt";
    EXPECT_TRUE(PackageAddFile(Put("a!b.txt", Text(10)).c_str()));
    EXPECT_TRUE(PackageAddFile(Put("a_b.txt", Text(20)).c_str()));
    EXPECT_TRUE(PackageAddFile(Put("one/wall.tga", Text(30)).c_str()));
    EXPECT_TRUE(PackageAddFile(Put(longA, Text(40)).c_str()));
    EXPECT_TRUE(PackageAddFile(Put(longB, Text(50)).c_str()));
    EXPECT_TRUE(PackageAddFile(Put(utf8, Text(60)).c_str()));
    PackageClose();
    ASSERT_TRUE(PackageOpen(Path("n.pkg").c_str()));
    EXPECT_EQ(Stats().size(), 4u);
    Bytes got;
    EXPECT_TRUE(Read(u"a!b.txt", &got));
    EXPECT_EQ(got, Text(20));
    EXPECT_TRUE(Read(u"two\\Wall.TGA", &got));
    EXPECT_EQ(got, Text(30));
    EXPECT_TRUE(Read(Wide(longA), &got));
    EXPECT_EQ(got, Text(50));
    EXPECT_TRUE(Read(Wide(utf8), &got));
    EXPECT_EQ(got, Text(60));
    EXPECT_FALSE(Read(u"missing.txt", &got));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(PackageTest, DiskWhenNoPackageIsOpen) {
    Put("level.xml", Text(100));
    wchar old[MAX_PATH_CHARS];
    EnvGetCurrentDir(MAX_PATH_CHARS, old);
    ASSERT_TRUE(EnvSetCurrentDir(Wide(m_dir).c_str()));
    Bytes got;
    bool fromDisk = Read(u"level.xml", &got);
    bool otherMissing = !Read(u"other.xml", &got);
    bool created = PackageCreate(Path("empty.pkg").c_str());
    bool inPackage = Read(u"level.xml", &got);
    EnvSetCurrentDir(old);
    EXPECT_TRUE(fromDisk);
    EXPECT_TRUE(otherMissing);
    EXPECT_TRUE(created);
    EXPECT_FALSE(inPackage);  // an open package hides the disk
    EXPECT_TRUE(s_errors.empty());
}

// A package written over an older one has its mode from the start, beside the name, and
// keeps it when it takes the name.
TEST_F(PackageTest, APackageKeepsTheModeOfTheFileItReplaces) {
    auto file = Put("f.txt", Text(10));
    ASSERT_TRUE(PackageCreate(Path("private.pkg").c_str()));
    PackageClose();
    ASSERT_EQ(chmod((m_dir + "/private.pkg").c_str(), 0600), 0);
    ASSERT_TRUE(PackageCreate(Path("private.pkg").c_str()));
    EXPECT_TRUE(PackageAddFile(file.c_str()));
    struct stat status;
    ASSERT_EQ(stat((m_dir + "/private.pkg.corvane-1.tmp").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(PackageClose());
    ASSERT_EQ(stat((m_dir + "/private.pkg").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_TRUE(PackageOpen(Path("private.pkg").c_str()));
    EXPECT_EQ(Stats().size(), 1u);
    PackageClose();
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(PackageTest, MisuseIsRefusedAndLogged) {
    auto file = Put("f.txt", Text(10));
    TFArray<PackageName> names;
    TFArray<u32> sizes;
    EXPECT_FALSE(PackageAddFile(file.c_str()));
    EXPECT_FALSE(PackageStats(&names, &sizes));
    EXPECT_EQ(names.Count(), 0u);
    EXPECT_EQ(s_errors.size(), 2u);

    ASSERT_TRUE(PackageCreate(Path("p.pkg").c_str()));
    EXPECT_FALSE(PackageCreate(Path("q.pkg").c_str()));
    EXPECT_FALSE(PackageOpen(Path("p.pkg").c_str()));
    EXPECT_TRUE(ErrorLogged(u"PackageCreate - a package is already open; not creating '" + Path("q.pkg") + u"'"));
    EXPECT_TRUE(ErrorLogged(u"PackageOpen - a package is already open; not opening '" + Path("p.pkg") + u"'"));
    EXPECT_TRUE(PackageOpened());
    EXPECT_FALSE(PackageAddFile(Path("missing.txt").c_str()));
    EXPECT_TRUE(ErrorLogged(u"PackageAddFile - couldn't open '" + Path("missing.txt") + u"'"));
    EXPECT_TRUE(PackageAddFile(file.c_str()));  // the open package is still the first
    PackageClose();

    ASSERT_TRUE(PackageOpen(Path("p.pkg").c_str()));
    s_errors.clear();
    EXPECT_FALSE(PackageAddFile(file.c_str()));  // read-only
    EXPECT_TRUE(ErrorLogged(u"access denied"));
    PackageClose();
    PackageClose();  // nothing open: nothing happens

    EXPECT_FALSE(PackageOpen(Path("none.pkg").c_str()));
    EXPECT_FALSE(PackageOpened());
    // No file name: refused at once, not at the close.
    s_errors.clear();
    EXPECT_FALSE(PackageCreate(u""));
    EXPECT_FALSE(PackageOpened());
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"PackageCreate - couldn't create '' (No such file or directory)"});
    // A file the file service never held: f.txt's shared reader may still be letting go
    // of its lock on a pool thread.
    auto plain = Put("plain.txt", Text(10));
    EXPECT_FALSE(PackageOpen(plain.c_str()));
    EXPECT_TRUE(ErrorLogged(u"not a compound file"));
    names.Free();
    sizes.Free();
}

// Packages made with the storage layer directly, holding what our writer never makes.
TEST_F(PackageTest, DamagedPackagesGiveFalseAndAnError) {
    const std::string path = m_dir + "/bad.pkg";
    Platform::IStorage* storage = nullptr;
    ASSERT_EQ(Platform::StorageCreate(path.c_str(), &storage), Platform::STORAGE_OK);
    auto put = [&](const char16_t* name, Bytes data) {
        Platform::IStorageStream* s = nullptr;
        ASSERT_EQ(storage->CreateStream(name, &s), Platform::STORAGE_OK);
        s->Write(data.data(), u32(data.size()));
        s->Release();
    };
    put(u"short", {1, 2});
    put(u"absurd", Sized(0xFFFFFFF0, Bytes(16, 0)));
    put(u"grown", Sized(8, Bytes(12, 0)));
    put(u"garbage", Sized(5000, Bytes(400, 0xA5)));
    put(u"big", Sized(9000, Noise(9000)));
    put(u"empty", Sized(0, {}));
    ASSERT_EQ(storage->Release(), Platform::STORAGE_OK);

    ASSERT_TRUE(PackageOpen(Wide(path).c_str()));
    struct Case {
        const char16_t* name;
        std::u16string error;
    } cases[] = {
        {u"short", u"'short' is damaged (a stream of 2 bytes)"},
        {u"absurd", u"'absurd' in '" + Wide(path) + u"' is damaged (16 bytes stored for 4294967280)"},
        {u"grown", u"'grown' in '" + Wide(path) + u"' is damaged (12 bytes stored for 8)"},
        {u"garbage", u"'garbage' in '" + Wide(path) + u"' is damaged"},
    };
    Bytes got;
    for (const Case& c : cases) {
        s_errors.clear();
        EXPECT_FALSE(Read(c.name, &got)) << std::string(c.name, c.name + 5);
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(ErrorLogged(c.error)) << std::string(c.name, c.name + 5);
    }
    EXPECT_TRUE(Read(u"empty", &got));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(Read(u"big", &got));
    EXPECT_EQ(got, Noise(9000));
    PackageClose();

    // A cycle in the regular stream's sector chain (sectors 0-17) and a truncated file.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    u32 fatSector = 0;
    f.seekg(76);
    f.read(reinterpret_cast<char*>(&fatSector), 4);
    u32 loop = 2;
    f.seekp((fatSector + 1) * 512 + 4 * 10);
    f.write(reinterpret_cast<const char*>(&loop), 4);
    f.close();
    ASSERT_TRUE(PackageOpen(Wide(path).c_str()));
    s_errors.clear();
    EXPECT_FALSE(Read(u"big", &got));
    EXPECT_TRUE(ErrorLogged(u"couldn't read 'big' (damaged compound file)"));
    PackageClose();
    std::filesystem::resize_file(path, 1000);
    s_errors.clear();
    EXPECT_FALSE(PackageOpen(Wide(path).c_str()));
    EXPECT_FALSE(PackageOpened());
    EXPECT_TRUE(ErrorLogged(u"damaged compound file"));
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes past limit bytes of any file fail while it lives, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = {limit, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved;
    sighandler_t m_handler;
};

// A package rewritten over an older one replaces it only when closed whole: a failed
// write leaves the old one, a successful close the new one.
TEST_F(PackageTest, RewritingKeepsTheOldPackageUntilTheNewOneIsWhole) {
    const std::string pkg = m_dir + "/p.pkg";
    auto old = Put("old.txt", Text(20000)), big = Put("big.bin", Noise(300000)), small = Put("new.txt", Text(300));
    ASSERT_TRUE(PackageCreate(Wide(pkg).c_str()));
    ASSERT_TRUE(PackageAddFile(old.c_str()));
    ASSERT_TRUE(PackageClose());
    const std::string before = FileBytes(pkg);
    auto leftovers = [&] {
        unsigned n = 0;
        for (auto& entry : std::filesystem::directory_iterator(m_dir))
            n += entry.path().extension() == ".tmp";
        return n;
    };

    // The disk fills while the new package is written.
    ASSERT_TRUE(PackageCreate(Wide(pkg).c_str()));
    EXPECT_EQ(FileBytes(pkg), before);
    {
        FileSizeLimit full(65536);
        EXPECT_FALSE(PackageAddFile(big.c_str()));
        EXPECT_FALSE(PackageClose());
    }
    EXPECT_TRUE(ErrorLogged(u"PackageAddFile - couldn't store '" + big));
    EXPECT_TRUE(ErrorLogged(u"PackageClose - '" + Wide(pkg) + u"' was not written whole"));
    EXPECT_EQ(FileBytes(pkg), before);
    EXPECT_EQ(leftovers(), 0u);

    ASSERT_TRUE(PackageCreate(Wide(pkg).c_str()));
    EXPECT_TRUE(PackageAddFile(small.c_str()));
    EXPECT_TRUE(PackageClose());
    ASSERT_TRUE(PackageOpen(Wide(pkg).c_str()));
    Bytes got;
    EXPECT_TRUE(Read(small, &got));
    EXPECT_EQ(got, Text(300));
    EXPECT_FALSE(Read(old, &got));
    PackageClose();
}

// A size field that claims more than the stream restores is refused before a buffer of
// that size is made: the reading child may not map that much memory.
TEST_F(PackageTest, ClaimedSizesBeyondTheStreamAreRefusedWithoutTheirBuffer) {
    const std::string path = m_dir + "/claims.pkg";
    Platform::IStorage* storage = nullptr;
    ASSERT_EQ(Platform::StorageCreate(path.c_str(), &storage), Platform::STORAGE_OK);
    const Bytes text = Text(200000);
    Bytes compressed(text.size());
    unsigned compressedBytes = 0;
    CmpCompress(compressed.data(), &compressedBytes, text.data(), unsigned(text.size()), nullptr, 0, 0);
    ASSERT_LT(compressedBytes, text.size());
    compressed.resize(compressedBytes);
    auto put = [&](const char16_t* name, u32 claimed, const Bytes& stream) {
        Bytes b = Sized(claimed, stream);
        Platform::IStorageStream* s = nullptr;
        ASSERT_EQ(storage->CreateStream(name, &s), Platform::STORAGE_OK);
        s->Write(b.data(), u32(b.size()));
        s->Release();
    };
    put(u"flipped", 4278226890u, Noise(9000));           // a stored file whose size lost a byte
    put(u"large", 600u << 20, compressed);               // a text stream claiming 600 MB
    put(u"text", u32(text.size()), compressed);
    ASSERT_EQ(storage->Release(), Platform::STORAGE_OK);

    const std::u16string package = Wide(path);
    // The sanitizer's shadow memory does not fit any such limit; there the refusal and
    // its message are checked alone.
    auto limitMemory = [] {
#if !defined(__SANITIZE_ADDRESS__)
        rlimit limit = {rlim_t(256) << 20, rlim_t(256) << 20};
        setrlimit(RLIMIT_AS, &limit);
#endif
    };
    auto readAll = [&] {
        limitMemory();
        LogAddCallback(Capture);
        PackageOpen(package.c_str());
        Bytes got;
        bool flipped = Read(u"flipped", &got);
        bool large = Read(u"large", &got);
        bool text = Read(u"text", &got) && got.size() == 200000;
        bool logged =
            ErrorLogged(u"'flipped' in '" + package + u"' is damaged (9000 bytes stored for 4278226890)") &&
            ErrorLogged(u"'large' in '" + package + u"' is damaged (its stream does not restore 629145600 bytes)");
        // The folder is this child's own when death tests re-run the test.
        std::filesystem::remove_all(m_dir);
        _exit(!flipped && !large && text && logged ? 0 : 2);
    };
    EXPECT_EXIT(readAll(), ::testing::ExitedWithCode(0), "");
}

// A created package the program never closes is unfinished: at exit it is dropped with
// its file beside, and the package it would have replaced stays; a kill leaves that
// package too, and its file beside until a package of that folder is written. The death-test children run this body again: they find the parent's
// folder in the environment instead of making their own.
TEST(PackageExitTest, ExitOrKillDuringARewriteKeepsTheOldPackage) {
    const char* inherited = getenv("CORVANE_PACKAGE_EXIT_DIR");
    std::string dir;
    if (inherited) {
        dir = inherited;
    } else {
        char tmpl[] = "/tmp/packageexitXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        setenv("CORVANE_PACKAGE_EXIT_DIR", tmpl, 1);
        std::ofstream(dir + "/kept.txt", std::ios::binary) << std::string(5000, 'k');
        std::ofstream(dir + "/more.txt", std::ios::binary) << std::string(300, 'm');
    }
    auto file = Wide(dir + "/kept.txt"), more = Wide(dir + "/more.txt"), pkg = Wide(dir + "/old.pkg");
    auto temporaries = [&] {
        unsigned n = 0;
        for (auto& entry : std::filesystem::directory_iterator(dir))
            n += entry.path().extension() == ".tmp";
        return n;
    };
    if (!inherited) {
        ASSERT_TRUE(PackageCreate(pkg.c_str()));
        ASSERT_TRUE(PackageAddFile(file.c_str()));
        ASSERT_TRUE(PackageAddFile(more.c_str()));
        ASSERT_TRUE(PackageClose());
    }
    const std::string written = FileBytes(dir + "/old.pkg");
    EXPECT_EXIT(
        {
            PackageCreate(pkg.c_str());
            PackageAddFile(file.c_str());
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(FileBytes(dir + "/old.pkg"), written);
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_EXIT(
        {
            PackageCreate(pkg.c_str());
            PackageAddFile(file.c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("CORVANE_PACKAGE_EXIT_DIR");
    EXPECT_EQ(FileBytes(dir + "/old.pkg"), written);
    EXPECT_EQ(temporaries(), 1u);
    // Writing another package of the folder leaves the killed rewrite's file beside its
    // package; the next rewrite of that package removes it.
    ASSERT_TRUE(PackageCreate(Wide(dir + "/other.pkg").c_str()));
    EXPECT_TRUE(PackageClose());
    EXPECT_EQ(temporaries(), 1u);
    ASSERT_TRUE(PackageCreate(pkg.c_str()));
    EXPECT_EQ(temporaries(), 1u);  // its own, being written
    ASSERT_TRUE(PackageAddFile(file.c_str()));
    ASSERT_TRUE(PackageAddFile(more.c_str()));
    EXPECT_TRUE(PackageClose());
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_TRUE(PackageOpen(pkg.c_str()));
    TFArray<u8> got;
    EXPECT_TRUE(PackageReadFile(more.c_str(), &got));
    EXPECT_EQ(std::string(got.Ptr(), got.Ptr() + got.Count()), std::string(300, 'm'));
    got.Free();
    PackageClose();
    std::filesystem::remove_all(dir);
}

}  // namespace
