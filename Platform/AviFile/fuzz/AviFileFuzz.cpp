// Opens arbitrary bytes as an AVI file, reads and decodes its first frames.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "Platform/AviFile/AviFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Platform;
    int fd = memfd_create("avi", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    CAviFileReader reader;
    if (reader.OpenDescriptor(fd))
        return 0;
    CAviFrameDecoder decoder;
    if (!decoder.Open(reader.Format()))
        return 0;
    std::vector<uint8_t> frame;
    for (uint32_t i = 0; i < reader.FrameCount() && i < 4; ++i)
        if (reader.ReadFrame(i, &frame))
            decoder.Decode(frame.data(), frame.size());
    return 0;
}
