// Generates the vertex shader of an arbitrary key (as the words of a draw's key, then the
// bone count): the generator must never assert, never write past its token buffer, and
// every stream it accepts must validate as vs_2_0.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    u32 words[3 + IDx9::DX_TEXGEN_MAX + 1] = {};
    memcpy(words, data, size < sizeof(words) ? size : sizeof(words));
    IDx9::DxVertexShaderKey key{};
    key.genKey = words[0];
    key.vertexFlags = words[1];
    key.vertexShaderId = -1;
    key.texGenCount = words[2] % (IDx9::DX_TEXGEN_MAX + 1);
    memcpy(key.texGen, words + 3, sizeof(key.texGen));
    u32 bones = words[3 + IDx9::DX_TEXGEN_MAX] % 64;
    TFArray<u32> output;
    DxConstantList constants;
    if (!Dx9ShaderGenGenerate(&output, &constants, key, bones, 0))
        return 0;
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenCheck(output.Ptr(), output.Count(), &program, &error) || program.wordCount != output.Count())
        abort();
    return 0;
}
