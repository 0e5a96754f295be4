// Decodes arbitrary words as a shader token stream; a stream that validates must read back
// from its own disassembly to the same words, and run in the interpreter.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        memcpy(words.data(), data, words.size() * 4);
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenDecode(words.data(), words.size(), &program, &error))
        return 0;
    std::string text = ShaderTokenDisassemble(program);
    if (!ShaderTokenValidate(program, &error))
        return 0;

    // Comments are not part of the text.
    ShaderProgram bare = program;
    bare.code.clear();
    for (const ShaderInstruction& ins : program.code) {
        if (ins.opcode != SHADER_OP_COMMENT)
            bare.code.push_back(ins);
    }
    std::vector<uint32_t> expected, assembled;
    ShaderTokenEncode(bare, &expected);
    if (!ShaderTokenAssemble(text, &assembled, &error) || assembled != expected)
        abort();

    ShaderInterpreter interpreter;
    if (!interpreter.Load(words.data(), words.size(), &error))
        abort();
    ShaderLane lanes[4];
    if (program.pixel)
        interpreter.RunQuad(lanes);
    else
        interpreter.RunVertex(lanes);
    return 0;
}
