// Identifies and decodes arbitrary bytes as a Targa file, as the image loader does.
#include "Engine/Gr/Img/ImgTga.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, ImgTgaIdentify, ImgTgaDecode);
    return 0;
}
