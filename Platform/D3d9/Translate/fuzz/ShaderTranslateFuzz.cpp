// Decodes arbitrary words as a shader token stream; whatever validates is translated. A
// translation either succeeds with a complete text or refuses with a message.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        memcpy(words.data(), data, words.size() * 4);
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenCheck(words.data(), words.size(), &program, &error))
        return 0;
    ShaderGlsl glsl;
    error.clear();
    if (!ShaderTranslate(program, &glsl, &error)) {
        if (error.empty() || !glsl.text.empty())
            abort();
        return 0;
    }
    if (glsl.text.rfind("#version 330 core\n", 0) != 0)
        abort();
    if (!program.pixel && ShaderGlslVertexText(glsl, glsl.varyings, true).find("void main()") == std::string::npos)
        abort();
    if (program.pixel && ShaderGlslPixelText(glsl, true).rfind("#version 330 core\n", 0) != 0)
        abort();
    return 0;
}
