// Identifies and decodes arbitrary bytes as a BMP file, as the image loader does.
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, ImgBmpIdentify, ImgBmpDecode);
    return 0;
}
