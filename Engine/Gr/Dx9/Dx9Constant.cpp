// Shader constants by name token: the built-in ids and the values of items and materials.
#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Services/Token/Token.h"

namespace {

// Every built-in name begins with the letter of this digit: the first letter is the
// least significant digit of a token.
constexpr u32 CONST_FIRST_DIGIT = 6;
constexpr u32 TOKEN_RADIX = 23;
constexpr u32 TOKEN_NAME_CHARS = 8;  // seven letters and the terminator

const float s_zero[4] = {};

const GrDdiConstant* Search(u32 token, u32 count, const GrDdiConstant* entries) {
    if (!count || !entries)
        return nullptr;
    const GrDdiConstant* end = entries + count;
    const GrDdiConstant* found =
        std::lower_bound(entries, end, token, [](const GrDdiConstant& c, u32 t) { return c.token < t; });
    return found != end && found->token == token ? found : nullptr;
}

}  // namespace

u32 Dx9ConstantFromToken(u32 token) {
    if (token < TOKEN_BASE || (token - TOKEN_BASE) % TOKEN_RADIX != CONST_FIRST_DIGIT)
        return token;
    const auto* end = std::end(DX_CONST_TOKENS);
    const auto* found = std::lower_bound(std::begin(DX_CONST_TOKENS), end, token,
                                         [](const DxConstantToken& c, u32 t) { return c.token < t; });
    return found != end && found->token == token ? found->id : token;
}

const float* Dx9ConstantFind(u32 token, u32 countA, const GrDdiConstant* a, u32 countB, const GrDdiConstant* b,
                             const float* initial) {
    if (!ASSERT(token >= DX_CONST_COUNT))
        return s_zero;
    if (const GrDdiConstant* found = Search(token, countA, a))
        return found->value;
    if (const GrDdiConstant* found = Search(token, countB, b))
        return found->value;
    if (initial)
        return initial;
    char name[TOKEN_NAME_CHARS];
    TokenToString(token, name, sizeof(name));
    LogWriteOnce(LOG_TYPE_ERROR, __FILE__, __LINE__, "Shader constant 0x%08x (\"%s\") has not been set.", token,
                 name);
    return s_zero;
}
