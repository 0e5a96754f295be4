// CAviWriter: records frames (and optionally audio) into AVI part files "<base>.01.avi",
// "<base>.02.avi", ..., starting a new part before a file grows past AVI_WRITER_PART_LIMIT
// bytes. Frames are 24-bit, stored bottom row first. Every operation holds the writer's
// recursive lock, so one writer may be used from several threads.
//
// States: closed -> (Begin) open, format not set -> (first frame) recording -> (size
// limit) next part -> (Close, Begin, destruction) closed. Stored frames are DIBs: bottom
// row first, each row padded to a multiple of 4 bytes. A part is written to a file beside
// its name, which it takes when it closes; while it grows the file reads as holding the
// frames written so far, so a killed recording keeps them. A part that fails (cannot be
// created, a write fails) is closed with what it holds and the writer stays closed until
// the next Begin: later frames fail.
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/AviFile/AviCodec.h"
#include "Platform/AviFile/AviFile.h"

struct CAviWriterState;

// Bytes after which the next frame starts a new part file.
constexpr u64 AVI_WRITER_PART_LIMIT = 0x70800000;
// Compressors for Begin: 0 = uncompressed; AVI_WRITER_ASK takes the save options: the codec
// CORVANE_AVI_CODEC names, else the compression-options dialog where one can be shown
// (cancelling it fails Begin), else uncompressed frames of quality 100; any other code names
// a codec of AviCodecList. Frames of a codec are stored as its packets; quality 0 ... 100.
constexpr u32 AVI_WRITER_UNCOMPRESSED = 0;
constexpr u32 AVI_WRITER_ASK = 0xFFFFFFFF;

class CAviWriter {
public:
    CAviWriter();
    ~CAviWriter();
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Closes, then opens part 1 of name (a file name in system bytes, which need not be
    // UTF-8, whose extension is dropped: "a/b.avi" records "a/b.01.avi", ...). True when
    // the part is open; false, with a line logged and nothing written, for a rate outside
    // 0.0001 ... 429496 frames a second, a side outside 1 ... 32767 pixels, or a name
    // (given or of the part) longer than MAX_PATH_CHARS - 1 characters or than the file
    // system takes.
    bool Begin(const char* name, float rate, u32 compressor, i32 quality, i32 width, i32 height);
    // Ignored once the first frame fixed the format, and for a side outside 1 ... 32767.
    void SetSize(i32 width, i32 height);
    bool OpenPart();
    bool SetVideoFormat();
    // One frame of height rows of 3 x width bytes, bottom row first, without padding.
    bool WriteFrame(const void* frame);
    // A top-down image of at least the writer's size (imageWidth x imageHeight pixels of 4
    // or 3 bytes, rows `pitch` bytes apart): its top-left width x height pixels become one
    // frame. False, with nothing written, for a smaller image.
    bool WriteImage32(const void* pixels, u32 pitch, u32 imageWidth, u32 imageHeight);
    bool WriteImage24(const void* pixels, u32 pitch, u32 imageWidth, u32 imageHeight);
    // Audio: the format is kept for the parts to come; the stream is made by the first write.
    void StoreAudioFormat(const Platform::AviWaveFormat& format);
    bool SetAudioFormat(const Platform::AviWaveFormat& format);
    bool WriteAudio(const void* data, u32 count);  // count sample blocks
    void Close();

    i32 Width() const { return m_width; }
    i32 Height() const { return m_height; }

private:
    void ClosePart();    // closes the open part's file and gives it its name
    bool AskCompressor();  // settles "ask": the user's setting, the dialog, or uncompressed
    u32 Handler() const;   // the codec's code; AVI_HANDLER_DIB for uncompressed frames
    bool OpenEncoder();
    Platform::AviPacketSink PacketSink();  // stores packets as frames of the open part
    u32 Stride() const;  // bytes of a stored row
    Platform::AviStreamHeader VideoHeader() const;
    Platform::AviBitmapInfo VideoFormat() const;
    u8* FrameBuffer();   // the conversion buffer, one stored frame
    bool WriteDib(const void* dib);
    bool WriteImage(const void* pixels, u32 pitch, u32 imageWidth, u32 imageHeight, bool packed32);

    i32 m_width = 0;
    i32 m_height = 0;
    i32 m_frameIndex = 0;     // next frame in the current part
    i32 m_audioPosition = 0;  // next audio block in the current part
    i32 m_audioBlockSize = 0;
    float m_frameRate = 0;
    CAviWriterState* m_state;  // owned
};

// Test seam: the size after which parts roll over (AVI_WRITER_PART_LIMIT by default).
void AviWriterTestSetPartLimit(u64 bytes);
