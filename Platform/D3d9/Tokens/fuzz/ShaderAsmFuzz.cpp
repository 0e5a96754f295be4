// Assembles arbitrary text; whatever assembles must validate and read back from its own
// disassembly to the same words.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint32_t> words;
    std::string error;
    if (!ShaderTokenAssemble(text, &words, &error))
        return 0;
    ShaderProgram program;
    if (!ShaderTokenCheck(words.data(), words.size(), &program, &error))
        abort();
    std::vector<uint32_t> again;
    if (!ShaderTokenAssemble(ShaderTokenDisassemble(program), &again, &error) || again != words)
        abort();
    return 0;
}
