// Restores arbitrary stored bytes of a package stream: the 4-byte size field, then the
// compressed stream (or the stored form). Any size the field claims must be refused or
// restored without a fault and without making a buffer the stream cannot fill.

#include <cstddef>
#include <cstdint>

#include "Gfx/Package/Package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000)
        return 0;
    TFArray<u8> out;
    PackageDecode(u"fuzz", data, u32(size), &out);
    out.Free();
    return 0;
}
