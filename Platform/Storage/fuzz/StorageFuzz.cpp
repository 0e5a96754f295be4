// Opens arbitrary bytes as a compound file and reads every stream it lists.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Platform/Storage/Storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a path: give it an in-memory file.
    static int s_fd = memfd_create("storage-fuzz", 0);
    static char s_path[64];
    if (s_fd < 0)
        return 0;
    snprintf(s_path, sizeof(s_path), "/proc/self/fd/%d", s_fd);
    if (ftruncate(s_fd, 0) || pwrite(s_fd, data, size, 0) != ssize_t(size))
        return 0;

    Platform::IStorage* storage = nullptr;
    if (Platform::StorageOpen(s_path, &storage))
        return 0;
    std::vector<Platform::StorageElement> elements;
    storage->Enumerate(&elements);
    std::vector<uint8_t> buffer;
    for (const auto& element : elements) {
        Platform::IStorageStream* stream = nullptr;
        if (storage->OpenStream(element.name.c_str(), &stream))
            continue;
        // An opened stream's size has been checked against the file.
        buffer.resize(size_t(stream->GetSize()));
        uint32_t got = 0;
        stream->Read(buffer.data(), uint32_t(buffer.size()), &got);
        stream->Release();
    }
    storage->Release();
    return 0;
}
