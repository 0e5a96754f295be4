// Identifies and decodes arbitrary bytes as a PSD file, as the image loader does.
#include "Engine/Gr/Img/ImgPsd.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, ImgPsdIdentify, ImgPsdDecode);
    return 0;
}
