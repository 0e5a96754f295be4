// Identifies and decodes arbitrary bytes as a GIF file, as the image loader does.
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, ImgGifIdentify, ImgGifDecode);
    return 0;
}
