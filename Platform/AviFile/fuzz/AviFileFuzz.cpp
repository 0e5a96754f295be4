// Opens arbitrary bytes as an AVI file, reads and decodes its first frames (uncompressed
// or through libavcodec).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "Platform/AviFile/AviCodec.h"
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
    CAviVideoDecoder decoder;
    if (!decoder.Open(reader))
        return 0;
    // Forward, then back to the start: the codec's seeking too.
    for (uint32_t i : {0u, 1u, 2u, 3u, 0u})
        if (i < reader.FrameCount())
            decoder.Frame(reader, i);
    return 0;
}
