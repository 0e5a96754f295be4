// Identifies and decodes arbitrary bytes as a DCX file, as the image loader does.
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, ImgDcxIdentify, ImgDcxDecode);
    return 0;
}
