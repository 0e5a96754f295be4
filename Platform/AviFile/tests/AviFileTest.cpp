// The AVI writer, reader and frame decoder: files we write are read back and damaged in
// the ways outside files are; ffprobe (Debian's ffmpeg) reads what we write, and we read
// what ffmpeg writes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/AviFile/AviFile.h"
#include "Platform/AviFile/tests/ShellOutput.h"

using namespace Platform;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the whole file is written before
// a reader opens it. An existing file is replaced.
void Save(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies v in the machine's byte order, which matches the file's only on a little-endian host. The
// four bytes from at must lie within b.
void Put32(Bytes* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); }

// The position of the first chunk id in the file.
size_t Find(const Bytes& b, const char* id) {
    // Adding to i rather than subtracting from the size keeps buffers shorter than four bytes from
    // wrapping around. The match may start at any byte, not only where a chunk begins.
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (!memcmp(b.data() + i, id, 4))
            return i;
    return std::string::npos;
}

// Gives each test a temporary directory of its own, removed with everything in it, so files of the
// same name never meet.
class AviFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/avifile-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override {
        // Lifted here as well, so that a limit set by one test cannot fail the writes of the next.
        AviFileTestSetDiskLimit(UINT64_MAX);
        std::filesystem::remove_all(m_dir);
    }

    // frames 24-bit frames of width x height, frame i's bytes all i + 1 (odd sizes padded).
    std::string Write(const char* name, int width, int height, int frames, bool audio = false) {
        std::string path = m_dir + "/" + name;
        CAviFileWriter writer;
        // EXPECT rather than ASSERT throughout, because a fatal assertion needs a function that
        // returns void.
        EXPECT_TRUE(writer.Open(path.c_str()));
        AviStreamHeader header = {AVI_STREAM_VIDEO, 0, 1, 25, 0, uint32_t(width * height * 3), 0,
                                  0, 0, int16_t(width), int16_t(height)};
        AviBitmapInfo format = {AVI_BITMAP_INFO_BYTES, width, height, 1, 24, AVI_BI_RGB,
                                uint32_t(width * height * 3), 0, 0, 0, 0};
        EXPECT_TRUE(writer.CreateVideoStream(header, "Video"));
        EXPECT_TRUE(writer.SetVideoFormat(header, format));
        // Rows are padded to 4 bytes: 5 pixels take 15 bytes, stored as 16, so a 5 x 3 frame is 48
        // bytes although the header above says 45.
        const uint32_t frameBytes = uint32_t(AviDibStride(uint32_t(width), 24) * uint32_t(height));
        for (int i = 0; i < frames; ++i) {
            Bytes frame(frameBytes, uint8_t(i + 1));
            // The writer returns the bytes the chunk takes in the file: 8 of chunk header, the
            // data, and a pad byte after an odd size. A frame of 48 gives 56.
            EXPECT_EQ(writer.WriteVideo(frame.data(), frameBytes), 8 + frameBytes + (frameBytes & 1));
            // The audio stream is created only after the first video frame, so the writer must
            // accept a new stream once frames are in the file.
            if (audio && i == 0) {
                AviStreamHeader a = {AVI_STREAM_AUDIO, 0, 1, 8000, 0, 16000, 2};
                EXPECT_TRUE(writer.CreateAudioStream(a, {1, 1, 8000, 16000, 2, 16, 0}, "Audio"));
            }
            if (audio) {
                // 200 bytes are 100 samples of 16-bit mono, the count passed last.
                Bytes samples(200, 0);
                EXPECT_TRUE(writer.WriteAudio(samples.data(), 200, 100));
            }
        }
        EXPECT_TRUE(writer.Close());
        return path;
    }

    std::string m_dir;
};

TEST_F(AviFileTest, FfprobeReadsWhatWeWrite) {
    std::string path = Write("a.avi", 5, 3, 4, true);
    // Counting frames makes ffprobe read the streams through instead of relying on the headers. It
    // should find four of each, as one audio chunk follows every video frame; audio has no frame
    // rate, hence 0/0.
    EXPECT_EQ(ShellOutput("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,width,height,"
                  "nb_read_frames,r_frame_rate -of csv=p=0 '" + path + "'"),
              "rawvideo,video,5,3,25/1,4\npcm_s16le,audio,0/0,4\n");
}

TEST_F(AviFileTest, ReadsBackFramesOfTheFirstVideoStream) {
    std::string path = Write("b.avi", 5, 3, 3, true);
    CAviFileReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), nullptr);
    EXPECT_EQ(reader.FrameCount(), 3u);
    EXPECT_EQ(reader.Header().rate, 25u);
    EXPECT_EQ(reader.Format().width, 5);
    Bytes frame;
    ASSERT_TRUE(reader.ReadFrame(2, &frame));
    // Frame 2 was filled with 2 + 1 = 3, over three rows of 16 bytes.
    EXPECT_EQ(frame, Bytes(48, 3));
    EXPECT_FALSE(reader.ReadFrame(3, &frame));

    // Without its index (a part whose index could not be written) the chunks are scanned.
    Bytes bytes = Load(path);
    size_t index = Find(bytes, "idx1");
    ASSERT_NE(index, std::string::npos);
    // Only the id changes. The chunk keeps its size, so a walk over the chunks still passes it,
    // but no index is found.
    memcpy(bytes.data() + index, "JUNK", 4);
    Save(path, bytes);
    ASSERT_EQ(reader.Open(path.c_str()), nullptr);
    EXPECT_EQ(reader.FrameCount(), 3u);
    ASSERT_TRUE(reader.ReadFrame(1, &frame));
    EXPECT_EQ(frame, Bytes(48, 2));
}

// Damaged files are refused with a reason; nothing outside the file is read.
TEST_F(AviFileTest, RefusesDamagedFiles) {
    const Bytes good = Load(Write("c.avi", 4, 2, 2));
    struct Case {
        const char* what;
        void (*damage)(Bytes*);
        const char* error;
    };
    // The index cases damage the second entry: 8 bytes skip the chunk header and 16 the first
    // entry, then 8 reaches the entry's offset and 12 its size. The lambdas capture nothing, so
    // they convert to plain function pointers.
    const Case cases[] = {
        {"truncated", [](Bytes* b) { b->resize(b->size() - 10); }, "the file is truncated"},
        {"not RIFF", [](Bytes* b) { (*b)[0] = 'X'; }, "not an AVI file"},
        {"chunk past the end", [](Bytes* b) { Put32(b, Find(*b, "JUNK") + 4, 0x7FFFFFF0); },
         "a chunk runs past the end of the file"},
        {"strh past its list", [](Bytes* b) { Put32(b, Find(*b, "strh") + 4, 0x10000); },
         "a stream header runs past its list"},
        {"index outside", [](Bytes* b) { Put32(b, Find(*b, "idx1") + 8 + 16 + 8, 0x7FFFFF00); },
         "the index points outside the frame list"},
        {"index size outside", [](Bytes* b) { Put32(b, Find(*b, "idx1") + 8 + 16 + 12, 0x10000); },
         "the index points outside the frame list"},
        {"no video", [](Bytes* b) { memcpy(b->data() + Find(*b, "vids"), "txts", 4); }, "no video stream"},
    };
    for (const Case& c : cases) {
        // Starts from the good bytes each time, so that a case meets its own damage only.
        Bytes bytes = good;
        c.damage(&bytes);
        std::string path = m_dir + "/damaged.avi";
        Save(path, bytes);
        CAviFileReader reader;
        const char* error = reader.Open(path.c_str());
        EXPECT_STREQ(error ? error : "accepted", c.error) << c.what;
    }
}

// ffmpeg stores rawvideo top-down; the decoder gives bottom-up rows padded to 4 bytes.
TEST_F(AviFileTest, DecodesWhatFfmpegWrites) {
    const int width = 3, height = 2;
    Bytes picture;  // top row first, blue-green-red
    // The 18 bytes run 1, 11, 21 up to 171, all different, so a swapped row or colour channel
    // cannot go unnoticed.
    for (int i = 0; i < width * height * 3; ++i)
        picture.push_back(uint8_t(10 * i + 1));
    Save(m_dir + "/in.raw", picture);
    std::string path = m_dir + "/ff.avi";
    ShellOutput("ffmpeg -v error -f rawvideo -pix_fmt bgr24 -s 3x2 -r 5 -i '" + m_dir + "/in.raw' -c:v rawvideo -pix_fmt bgr24 '" +
        path + "'");
    CAviFileReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), nullptr);
    ASSERT_EQ(reader.FrameCount(), 1u);
    EXPECT_EQ(reader.Format().width, width);
    Bytes frame;
    ASSERT_TRUE(reader.ReadFrame(0, &frame));
    CAviFrameDecoder decoder;
    ASSERT_TRUE(decoder.Open(reader.Format()));
    const uint8_t* dib = decoder.Decode(frame.data(), frame.size());
    ASSERT_NE(dib, nullptr);
    AviBitmapInfo info = AviBitmapInfoRead(dib);
    EXPECT_EQ(info.bitCount, 24);
    // A positive height marks the rows as bottom-up.
    EXPECT_EQ(info.height, height);
    // Three pixels take 9 bytes, padded to 12. The loop below compares just those 9, after the
    // 40-byte header.
    ASSERT_EQ(decoder.Stride(), 12u);
    for (int y = 0; y < height; ++y)  // decoded row y is the picture's row height - 1 - y
        EXPECT_EQ(Bytes(dib + 40 + 12 * y, dib + 40 + 12 * y + 9), Bytes(picture.begin() + 9 * (height - 1 - y),
                                                                         picture.begin() + 9 * (height - y)));
    // A frame even one byte short must be refused, not decoded in part.
    EXPECT_EQ(decoder.Decode(frame.data(), frame.size() - 1), nullptr);
}

TEST_F(AviFileTest, DecoderTakes32BitFramesAndRefusesOthers) {
    CAviFrameDecoder decoder;
    AviBitmapInfo format = {AVI_BITMAP_INFO_BYTES, 2, 1, 1, 32, AVI_BI_RGB, 8, 0, 0, 0, 0};
    ASSERT_TRUE(decoder.Open(format));
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t* dib = decoder.Decode(pixels, 8);
    ASSERT_NE(dib, nullptr);
    // The fourth byte of each pixel, here 4 and 8, is dropped on the way to 24 bits.
    EXPECT_EQ(Bytes(dib + 40, dib + 46), (Bytes{1, 2, 3, 5, 6, 7}));
    // Refused in turn: 16 bits a pixel, a compressed format, no width, and 65536 x 65536, whose
    // pixel count of 2^32 would wrap to 0 in 32 bits.
    for (AviBitmapInfo bad : {AviBitmapInfo{40, 2, 1, 1, 16, AVI_BI_RGB}, AviBitmapInfo{40, 2, 1, 1, 24, AviFourcc("MJPG")},
                              AviBitmapInfo{40, 0, 1, 1, 24, AVI_BI_RGB}, AviBitmapInfo{40, 1 << 16, 1 << 16, 1, 24, AVI_BI_RGB}})
        EXPECT_FALSE(decoder.Open(bad));
}

// A full disk fails the write and leaves nothing indexed for it; the file closes readable.
TEST_F(AviFileTest, FailedWriteLeavesAReadableFile) {
    std::string path = m_dir + "/full.avi";
    CAviFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str()));
    AviStreamHeader header = {AVI_STREAM_VIDEO, 0, 1, 25, 0, 12, 0, 0, 0, 2, 2};
    ASSERT_TRUE(writer.CreateVideoStream(header, "Video"));
    // Two pixels take 6 bytes, padded to 8, so two rows make 16.
    Bytes frame(16, 7);
    EXPECT_EQ(writer.WriteVideo(frame.data(), 16), 0u);  // no format yet
    ASSERT_TRUE(writer.SetVideoFormat(header, {40, 2, 2, 1, 24, AVI_BI_RGB, 16}));
    ASSERT_TRUE(writer.WriteVideo(frame.data(), 16));
    EXPECT_FALSE(writer.SetVideoFormat(header, {40, 4, 4, 1, 24, AVI_BI_RGB, 48}));  // it has frames
    // 24 is one frame's chunk, 8 of header and 16 of data. The 10 bytes beyond it are too few for
    // a second.
    AviFileTestSetDiskLimit(2048 + 24 + 10);
    EXPECT_EQ(writer.WriteVideo(frame.data(), 16), 0u);
    // Lifted before Close, so that finishing the file does not fail for lack of room too.
    AviFileTestSetDiskLimit(UINT64_MAX);
    ASSERT_TRUE(writer.Close());
    CAviFileReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), nullptr);
    // Only the frame written in full counts; the failed one must leave no trace in the index.
    EXPECT_EQ(reader.FrameCount(), 1u);
}

}  // namespace
