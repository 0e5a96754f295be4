// Opens an arbitrary container image through in-memory I/O functions, read-only and
// then writable (which repairs and commits into the image), reads every listed stream
// and makes one more change. The first byte picks the format version.

#include <cstdint>
#include <cstring>
#include <vector>

#include "Services/Archive/Archive.h"

namespace {

struct Image {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> completions;
};

void Read(void* user, u64 offset, void* buffer, u32 bytes) {
    auto* image = static_cast<Image*>(user);
    memset(buffer, 0, bytes);
    if (offset < image->bytes.size())
        memcpy(buffer, image->bytes.data() + offset, size_t(std::min<u64>(bytes, image->bytes.size() - offset)));
}
bool ReadIntoFile(void* user, u64 offset, void* buffer, u32 bytes) {
    Read(user, offset, buffer, bytes);
    return true;
}
void Write(void* user, u64 offset, const void* data, u32 bytes) {
    auto* image = static_cast<Image*>(user);
    // Writes far past the image would only test the allocator of this harness.
    if (offset + bytes > (64u << 20))
        return;
    if (image->bytes.size() < offset + bytes)
        image->bytes.resize(size_t(offset + bytes));
    memcpy(image->bytes.data() + offset, data, bytes);
}
void Flush(void* user) { static_cast<Image*>(user)->completions.push_back(ARCHIVE_IO_FLUSH); }
void Barrier(void* user) { static_cast<Image*>(user)->completions.push_back(ARCHIVE_IO_BARRIER); }

void Pump(Image& image, ArchiveContext* context) {
    for (size_t i = 0; i < image.completions.size(); ++i)
        ArchiveContextIoComplete(context, image.completions[i]);
    image.completions.clear();
}

void ReadAll(ArchiveContext* context) {
    TFArray<ArchiveStreamInfo> files;
    ArchiveContextGetFiles(context, &files);
    for (unsigned i = 0; i < files.Count(); ++i) {
        u32 mftIndex, size, extraBytes, crc;
        if (!ArchiveContextGetStreamInfo(context, files[i].minFileId, files[i].stream, &mftIndex, &size, &extraBytes))
            continue;
        std::vector<uint8_t> data(size);
        if (size)
            ArchiveContextReadStream(context, mftIndex, data.data(), &crc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (4u << 20))
        return 0;
    Image image;
    image.bytes.assign(data + 1, data + size);
    u32 version = data[0];
    ArchiveIo io;
    io.user = &image;
    io.read = Read;
    io.readIntoFile = ReadIntoFile;
    if (ArchiveContext* context = ArchiveContextOpen(version, image.bytes.size(), false, io, nullptr)) {
        ReadAll(context);
        ArchiveContextClose(context, nullptr);
    }
    io.flush = Flush;
    io.barrier = Barrier;
    io.write = Write;
    io.writeHeader = Write;
    // A writable open refuses a file that is neither empty nor repairable.
    ArchiveContext* context = ArchiveContextOpen(version, image.bytes.size(), true, io, nullptr);
    if (!context)
        return 0;
    Pump(image, context);
    ReadAll(context);
    u32 mftIndex;
    ArchiveContextWriteStream(context, 0x1234, 3, &mftIndex, "fuzz", 4, 0);
    ArchiveContextDeleteFile(context, 1);
    Pump(image, context);
    ArchiveContextClose(context, nullptr);
    return 0;
}
