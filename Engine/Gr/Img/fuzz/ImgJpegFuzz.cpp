// Identifies and decodes arbitrary bytes as a JPEG file, as the image loader does.
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, ImgJpegIdentify, ImgJpegDecode);
    return 0;
}
