// The ".mesh" file: what is written, what reads back, and what is refused.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Compress/CmpApi.h"
#include "Tools/Services/PythonBindings/Mesh/MeshFile.h"
#include "Tools/Services/PythonBindings/Mesh/MeshIo.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshLogTest.h"

namespace {

using Bytes = std::vector<u8>;

using MeshFileTest = MeshLogTest;

// A mesh of v vertices with every per-vertex array, sets sets and a basis.
void Fill(MeshData* mesh, unsigned v, unsigned sets) {
    // Values depend on the vertex number, so a swapped or shifted element shows up in a
    // comparison. The texture pair holds the set in x and the vertex in y, which lets a test read
    // the storage order off the data.
    for (unsigned i = 0; i < v; ++i) {
        mesh->position.Add({float(i), float(i * 2), 3});
        mesh->color.Add(0xFF000000u | i);
        mesh->normal.Add({0, 1, float(i)});
        mesh->tangent.Add({1, 0, float(i)});
        mesh->bitangent.Add({0, 0, float(i)});
        for (unsigned k = 0; k < sets; ++k)
            mesh->texCoord[k].Add({float(k), float(i)});
        // The remainder keeps every index below v while the order differs from the vertex order:
        // for v = 10 the indices run 0, 7, 4, 1 and so on.
        mesh->index.Add(u16((i * 7) % v));
    }
    // The basis has the same length whatever the vertex count.
    for (unsigned i = 0; i < 972; ++i)
        mesh->pcaBasis.Add(float(i));
    // One bit per set from bit 8 upward: 2 sets give 0x300, 3 give 0x700.
    mesh->fvf = GR_FVF_POSITION | GR_FVF_DIFFUSE | GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT |
                (((1u << sets) - 1) << 8);
}

Bytes Image(const MeshData& mesh) {
    TFArray<u8> image;
    MeshFileImage(mesh, &image);
    return Bytes(image.Ptr(), image.Ptr() + image.Count());
}

// A pack image of root 'MESH' with one chunk written under def.
Bytes PackImage(u32 id, u32 version, const PackTypeDef* def, const void* record) {
    // The record is written through def, so the same record can be stored as version 0 or version
    // 1. That lets tests build files that MeshFileImage would not write.
    IPackFile* pack = PackFileCreate(MESH_FILE_ID);
    pack->SetChunk(id, version, def, record);
    TFArray<u8> image;
    pack->Save(&image);
    pack->Release();
    return Bytes(image.Ptr(), image.Ptr() + image.Count());
}

// The plain form of a written image.
Bytes Plain(const Bytes& file) {
    // An image that already begins as a pack was stored uncompressed and has no size in front.
    if (PackFileGetType(u32(file.size()), file.data()) == MESH_FILE_ID)
        return file;
    // Otherwise the first four bytes are the unpacked size, lowest byte first, and the stream
    // follows: 0x90 0x01 0 0 states 400 bytes.
    u32 size = file[0] | file[1] << 8 | file[2] << 16 | u32(file[3]) << 24;
    Bytes plain(size);
    EXPECT_TRUE(CmpDecompress(plain.data(), size, file.data() + 4, unsigned(file.size() - 4), nullptr, 0));
    return plain;
}

// The caller deletes the mesh; null means the image was refused.
MeshData* Read(const Bytes& image) { return MeshFileRead(u32(image.size()), image.data()); }

// Checks the round trip through the reader first, then opens the stored record itself, since a
// reader and writer that agreed on a wrong order would pass the first part alone.
TEST_F(MeshFileTest, EveryArrayRoundTripsAndSetsAreStoredSetMajor) {
    MeshData mesh;
    Fill(&mesh, 40, 2);
    Bytes file = Image(mesh);
    MeshData* back = Read(file);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(MeshEqual(*back, mesh));
    EXPECT_EQ(back->fvf & GR_FVF_TEXCOORD_MASK, 0x300u);
    delete back;

    // In the file: set 0's 40 pairs, then set 1's; weights and bones empty.
    Bytes plain = Plain(file);
    IPackFile* pack = PackFileCreateFromMemory(0, u32(plain.size()), plain.data());
    pack->ApplyFilters(1, MESH_FILE_CHUNKS, nullptr);
    auto* record = static_cast<const MeshFileData*>(pack->LockChunk(MESH_FILE_ID, 1, nullptr));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->texCoords.count, 80u);
    // Entry 39 is the last vertex of set 0 and entry 40 is vertex 0 of set 1. Interleaved storage
    // would give x = 1 already at entry 39.
    EXPECT_EQ(record->texCoords.data[39].x, 0.0f);
    EXPECT_EQ(record->texCoords.data[40].x, 1.0f);
    EXPECT_EQ(record->texCoords.data[40].y, 0.0f);
    EXPECT_EQ(record->weights.count + record->bones.count, 0u);
    pack->UnlockChunk(MESH_FILE_ID);
    pack->Release();
    // The locked chunk is cast straight to MeshFileData, so the described host layout must have
    // its size. The stored sizes are pinned because files depend on them; version 0 is 8 bytes
    // shorter for want of the basis.
    EXPECT_EQ(PackTypeHostSize(MeshFileDataType), sizeof(MeshFileData));
    EXPECT_EQ(PackTypeSize(MeshFileDataType), 80u);
    EXPECT_EQ(PackTypeSize(MeshFileDataV0Type), 72u);
}

TEST_F(MeshFileTest, CompressedWhenSmallerElsePlain) {
    MeshData regular;
    Fill(&regular, 500, 1);
    Bytes file = Image(regular);
    // 0x4650 is 'P', 'F' read with the low byte first, the start of a plain pack.
    EXPECT_NE(file[0] | file[1] << 8, 0x4650);
    EXPECT_LT(file.size(), Plain(file).size());

    // Enough noise does not compress: the pack image is written as it is.
    MeshData noise;
    // A xorshift generator with a fixed start fills all 32 bits of each float. Some patterns are
    // NaN, which does no harm because MeshEqual compares bytes and not values.
    u32 x = 0x9E3779B9;
    for (unsigned i = 0; i < 20000; ++i) {
        Coord3f p;
        for (float* c : {&p.x, &p.y, &p.z}) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            memcpy(c, &x, 4);
        }
        noise.position.Add(p);
    }
    noise.fvf = GR_FVF_POSITION;
    file = Image(noise);
    ASSERT_GT(file.size(), 2u);
    EXPECT_EQ(file[0], 'P');
    EXPECT_EQ(file[1], 'F');
    MeshData* back = Read(file);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(MeshEqual(*back, noise));
    delete back;
}

TEST_F(MeshFileTest, OlderVersionAndForeignMembersRead) {
    MeshData mesh;
    Fill(&mesh, 5, 1);
    // The record only points into the mesh's arrays, so the mesh has to stay alive and those
    // arrays unchanged while images are made from it.
    MeshFileData record = {};
    record.positions = {mesh.position.Count(), mesh.position.Ptr()};
    record.colors = {mesh.color.Count(), mesh.color.Ptr()};
    record.normals = {mesh.normal.Count(), mesh.normal.Ptr()};
    record.tangents = {mesh.tangent.Count(), mesh.tangent.Ptr()};
    record.bitangents = {mesh.bitangent.Count(), mesh.bitangent.Ptr()};
    record.texCoords = {mesh.texCoord[0].Count(), mesh.texCoord[0].Ptr()};
    record.indices = {mesh.index.Count(), mesh.index.Ptr()};

    // Version 0: every array but the basis.
    MeshData* back = Read(PackImage(MESH_FILE_ID, 0, MeshFileDataV0Type, &record));
    ASSERT_NE(back, nullptr);
    // The record never had a basis, so the expected mesh drops its own; the version 1 read below
    // compares against the same reduced mesh.
    mesh.pcaBasis.SetCount(0);
    EXPECT_TRUE(MeshEqual(*back, mesh));
    delete back;

    // Weights and bones written by another tool are ignored.
    const u32 weights[5] = {1, 2, 3, 4, 5};
    // Three bones for five vertices match no per-vertex count, yet the mesh must still be
    // accepted.
    record.weights = {5, weights};
    record.bones = {3, weights};
    back = Read(PackImage(MESH_FILE_ID, 1, MeshFileDataType, &record));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(MeshEqual(*back, mesh));
    delete back;

    // Texture pairs without positions give no sets.
    MeshFileData pairs = {};
    // The number of sets comes from pairs per vertex, which means nothing with no vertices.
    pairs.texCoords = record.texCoords;
    back = Read(PackImage(MESH_FILE_ID, 1, MeshFileDataType, &pairs));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->fvf, 0u);
    EXPECT_EQ(back->texCoord[0].Count(), 0u);
    delete back;
    // Covers all three reads: none of these oddities may log an error.
    EXPECT_EQ(s_errorCount, 0) << std::string(s_errors.begin(), s_errors.end());
}

// The logged text is a fragment that the error must contain, or null where the wording is left
// open.
struct BadCase {
    const char* name;
    Bytes image;
    const char16_t* logged;
};

// Puts any stated size, true or not, in front of the given bytes. Sized(11, ...) starts with 11,
// 0, 0, 0.
Bytes Sized(u32 stated, const Bytes& rest) {
    Bytes b(4 + rest.size());
    for (int i = 0; i < 4; ++i)
        b[i] = u8(stated >> (8 * i));
    std::copy(rest.begin(), rest.end(), b.begin() + 4);
    return b;
}

TEST_F(MeshFileTest, BadImagesGiveNullWithOneErrorLine) {
    MeshData mesh;
    Fill(&mesh, 4, 1);
    MeshFileData record = {};
    record.positions = {4, mesh.position.Ptr()};
    // With 4 vertices, 3 is the last valid index and 4 the first invalid one, so the error must
    // name corner 2.
    const u16 outside[3] = {0, 3, 4};
    MeshFileData badIndex = record;
    badIndex.indices = {3, outside};
    MeshFileData shortColors = record;
    shortColors.colors = {3, mesh.color.Ptr()};
    // Reuses the first index, 0, which is still not below a vertex count of 0.
    MeshFileData noPositions = {};
    noPositions.indices = {1, outside};
    const Bytes plain = Plain(Image(mesh));

    // The cases run roughly in the order a reader meets them: size, stream, pack type, chunk,
    // version, then contents. The stored count in the messages leaves out the four size bytes, so
    // {1, 2, 3, 4} states 0x04030201 = 67305985 bytes for 0 stored.
    const BadCase cases[] = {
        {"empty", {}, u"an image of 0 bytes is not a mesh file"},
        {"four bytes", {1, 2, 3, 4}, u"not a mesh file (67305985 bytes stated for 0 stored)"},
        {"stated below a header", Sized(11, Bytes(8, 0)), u"(11 bytes stated for 8 stored)"},
        {"stated beyond MAX_ALLOC", Sized(0xFFFFFFF0u, Bytes(64, 7)), u"(4294967280 bytes stated for 64 stored)"},
        {"stated beyond the stream", Sized(600u << 20, Bytes(16, 7)), u"(629145600 bytes stated for 16 stored)"},
        {"a stream that is not one", Sized(100, Bytes(60, 0xAB)), u"CmpDecompress(): corrupt data"},
        {"a stored pack of another type", Sized(12, {'P', 'F', 0, 0, 0, 0, 12, 0, 'C', 'M', 'A', 'T'}),
         u"holds no 'MESH' pack"},
        {"no mesh chunk", PackImage(PACK_FOURCC('O', 'T', 'H', 'R'), 1, MeshFileDataType, &record),
         u"has no 'MESH' chunk"},
        {"version 2", PackImage(MESH_FILE_ID, 2, MeshFileDataType, &record), u"has unknown version 2"},
        {"an index outside", PackImage(MESH_FILE_ID, 1, MeshFileDataType, &badIndex),
         u"index 4 of triangle corner 2 is not below 4 vertices"},
        {"indices without positions", PackImage(MESH_FILE_ID, 1, MeshFileDataType, &noPositions),
         u"index 0 of triangle corner 0 is not below 0 vertices"},
        {"three colours for four vertices", PackImage(MESH_FILE_ID, 1, MeshFileDataType, &shortColors),
         u"3 colours for 4 vertices"},
        {"a cut pack", Bytes(plain.begin(), plain.begin() + 40), nullptr},
    };
    for (const BadCase& c : cases) {
        // Cleared for each case, because exactly one error per image is expected and the counter
        // would otherwise add up.
        s_errors.clear();
        s_errorCount = 0;
        EXPECT_EQ(Read(c.image), nullptr) << c.name;
        EXPECT_EQ(s_errorCount, 1) << c.name << ": " << std::string(s_errors.begin(), s_errors.end());
        if (c.logged) {
            EXPECT_NE(s_errors.find(c.logged), std::u16string::npos)
                << c.name << ": " << std::string(s_errors.begin(), s_errors.end());
        }
    }
}

// A stated size the stream cannot restore is refused before its buffer is made:
// the reading child may not map that much memory.
TEST_F(MeshFileTest, ClaimedSizesAreRefusedWithoutTheirBuffer) {
    // Runs in the child process of EXPECT_EXIT, so the memory limit and the exit do not touch the
    // other tests.
    auto readAll = [] {
#if !defined(__SANITIZE_ADDRESS__)
        // Caps the address space at 256 MiB, well under both claimed sizes, so making either
        // buffer would fail. Address sanitizer reserves far more address space than that for
        // itself, hence the condition; there only the refusals are checked.
        rlimit limit = {rlim_t(256) << 20, rlim_t(256) << 20};
        setrlimit(RLIMIT_AS, &limit);
#endif
        // One claim is just under 4 GiB; the other, 1500 MiB, still fits a signed 32-bit size.
        bool refused = !Read(Sized(0xFFFFFFF0u, Bytes(9000, 7))) && !Read(Sized(1500u << 20, Bytes(9000, 7)));
        // Ends the child at once, without running destructors or exit handlers inherited from the
        // parent.
        _exit(refused ? 0 : 2);
    };
    EXPECT_EXIT(readAll(), ::testing::ExitedWithCode(0), "");
}

// Gives each test a new folder of its own and removes it afterwards, so a test can count the
// folder's entries to find leftovers.
class MeshFileDiskTest : public MeshFileTest {
protected:
    void SetUp() override {
        MeshFileTest::SetUp();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/meshfiletestXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        MeshFileTest::TearDown();
    }
    // Widens byte by byte, which is right for the ASCII names used here.
    std::u16string Path(const std::string& name) {
        std::string p = m_dir + "/" + name;
        return std::u16string(p.begin(), p.end());
    }
    std::string m_dir;
};

TEST_F(MeshFileDiskTest, SaveReplacesWholeAndLoadChoosesByExtension) {
    MeshData mesh;
    Fill(&mesh, 10, 3);
    std::ofstream(m_dir + "/a.mesh") << "an older file";
    ASSERT_TRUE(MeshSave(mesh, Path("a.mesh").c_str()));
    // Only the target is left in the folder.
    unsigned files = 0;
    // The target counts 1 and anything else 100, so a sum of 1 means the target is there and
    // nothing else is.
    for (auto& entry : std::filesystem::directory_iterator(m_dir))
        files += entry.path().filename() == "a.mesh" ? 1 : 100;
    EXPECT_EQ(files, 1u);
    // An upper-case extension must choose the same reader.
    std::filesystem::rename(m_dir + "/a.mesh", m_dir + "/B.MESH");
    MeshData* back = MeshLoad(Path("B.MESH").c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(MeshEqual(*back, mesh));
    delete back;

    // An extension that cannot be saved is refused without an error line and without creating the
    // file.
    EXPECT_FALSE(MeshSave(mesh, Path("a.txt").c_str()));
    EXPECT_EQ(s_errorCount, 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/a.txt"));
    // Every load that fails says why, naming the file.
    ASSERT_TRUE(MeshSave(mesh, Path("c.3ds").c_str()));
    // Each error is the text that directly follows the path in the log, so the check below covers
    // the file's name as well.
    const struct {
        const char* name;
        const char16_t* error;
    } refused[] = {
        {"B.txt", u"': only .obj and .mesh files are read"},
        {"missing.mesh", u"' could not be opened"},
        {"missing.obj", u"' could not be opened"},
        {"c.3ds", u"': 3DS files are written, not read"},
        {"folder.mesh", u"' could not be opened"},  // a directory in the file's place
        {"folder.obj", u"' could not be opened"},
    };
    // The folders have accepted extensions, so the load gets as far as opening them and fails
    // there.
    std::filesystem::create_directory(m_dir + "/folder.mesh");
    std::filesystem::create_directory(m_dir + "/folder.obj");
    for (const auto& r : refused) {
        s_errors.clear();
        s_errorCount = 0;
        EXPECT_EQ(MeshLoad(Path(r.name).c_str()), nullptr);
        EXPECT_EQ(s_errorCount, 1) << r.name;
        EXPECT_NE(s_errors.find(Path(r.name) + r.error), std::u16string::npos) << r.name;
    }
    // Read as OBJ text whatever its name, a 3DS file is still told apart.
    std::filesystem::copy_file(m_dir + "/c.3ds", m_dir + "/c.obj");
    s_errors.clear();
    EXPECT_EQ(MeshLoad(Path("c.obj").c_str()), nullptr);
    EXPECT_NE(s_errors.find(u"3DS files are written, not read"), std::u16string::npos);
    s_errors.clear();

    // Here the whole log is compared, not a fragment, so an extra line would fail the test too.
    std::u16string inMissing = Path("no/such/folder/c.mesh");
    EXPECT_FALSE(MeshSave(mesh, inMissing.c_str()));
    EXPECT_EQ(s_errors, u"MeshFileWrite - couldn't open '" + inMissing +
                            u"' for writing (No such file or directory); the previous file is unchanged");
}

// A replacement that cannot take the target's name leaves the old target as it
// was and nothing beside it.
TEST_F(MeshFileDiskTest, FailedReplacementKeepsTheOldFile) {
    MeshData mesh;
    Fill(&mesh, 10, 1);
    // A folder that is not empty cannot be replaced by renaming a file over it, so the write fails
    // at its last step, after the new contents are ready.
    std::filesystem::create_directories(m_dir + "/d.mesh/inside");
    EXPECT_FALSE(MeshFileWrite(mesh, Path("d.mesh").c_str()));
    EXPECT_NE(s_errors.find(u"couldn't replace"), std::u16string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir + "/d.mesh/inside"));
    unsigned entries = 0;
    for (auto& entry : std::filesystem::directory_iterator(m_dir))
        entries += entry.path().filename() == "d.mesh" ? 1 : 100;
    EXPECT_EQ(entries, 1u);
}

// A write cut short (here by a file-size limit, as by a full disk) leaves the old file
// as it was and nothing beside it.
TEST_F(MeshFileDiskTest, FailedWriteKeepsTheOldFile) {
    std::ofstream(m_dir + "/e.mesh") << "old";
    // Runs in a child process, because the file-size limit and the ignored signal would otherwise
    // stay in force for later tests.
    auto write = [&] {
        MeshData mesh;
        Fill(&mesh, 500, 1);
        // Passing the limit raises SIGXFSZ, which ends the process by default. Ignoring it makes
        // the write call fail with an error instead, as it does on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // 100 bytes hold the old 3-byte file but not the image of 500 vertices.
        rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool written = MeshFileWrite(mesh, Path("e.mesh").c_str());
        std::string old;
        std::ifstream(m_dir + "/e.mesh") >> old;
        unsigned entries = 0;
        for (auto& entry : std::filesystem::directory_iterator(m_dir))
            entries += entry.path().filename() == "e.mesh" ? 1 : 100;
        bool logged = s_errors.find(u"couldn't write") != std::u16string::npos;
        // The parent sees only the exit code, so all four conditions are folded into it: the write
        // reported failure, the old text is intact, nothing lies beside it, and the error was
        // logged.
        _exit(!written && old == "old" && entries == 1 && logged ? 0 : 2);
    };
    EXPECT_EXIT(write(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
