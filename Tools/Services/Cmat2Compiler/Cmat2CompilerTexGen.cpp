// Texture-generation text: "texCoord<n>[-<m>]", "unused", a generated value or a vector
// in a coordinate space, each with option flags, words joined by "_".
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

namespace {

constexpr const char* VECTOR_NAMES[] = {"eyeDir", "halfAngle", "lightDir", "normal",
                                        "position", "tangent", "bitangent", "sky"};
constexpr const char* SPACE_NAMES[] = {"Obj", "Tan", "View", "World", "Projection"};
constexpr const char* GENERATED_NAMES[] = {"lightTint", "vertexColor", "fog", "particleLighting",
                                           "nonPrimaryLighting", "allLighting", "shadowmap", "depth"};
constexpr std::pair<const char*, u32> OPTION_FLAGS[] = {
    {"project", 0x100}, {"3d", 0x200}, {"map2d", 0x400}, {"reflect", 0x2000},
    {"refract", 0x4000}, {"color", 0x20000}, {"dxtn", 0x40000},
};

constexpr u32 TEXGEN_VECTOR = 8;
constexpr u32 TEXGEN_GENERATED = 24;
constexpr u32 TEXGEN_SECOND_SET_SHIFT = 29;
constexpr long TEXGEN_MAX_SET = 7;

template <size_t N>
int FindWord(const char* const (&names)[N], const char* word) {
    for (size_t i = 0; i < N; ++i)
        if (!StrCmp(word, names[i], 0xFFFFFFFF))
            return int(i);
    return -1;
}

u32 OptionFlags(const char** cursor) {
    u32 flags = 0;
    char word[256];
    while (StrToken(cursor, word, sizeof(word), "_"))
        for (const auto& [name, flag] : OPTION_FLAGS)
            if (!StrCmp(word, name, 0xFFFFFFFF))
                flags |= flag;
    return flags;
}

// A set number: decimal digits read as far as they go, 0 to 7. A larger number is refused:
// in the low bits it would read as a vector kind (8-15), and the second set has 3 bits.
bool ReadSet(const char* text, long* set) {
    *set = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        *set = *set * 10 + (*text - '0');
        if (*set > TEXGEN_MAX_SET)
            return false;
    }
    return true;
}

u32 ParseFailed(const char* text) {
    LogWrite(LOG_TYPE_ERROR, "TexGenParse failed to parse \"%s\"", text);
    return 0;
}

}  // namespace

u32 TexGenParse(const char* text) {
    // Every word of the grammar is matched with its case, "unused" and "texCoord" too.
    if (!StrCmp(text, "unused", 0xFFFFFFFF))
        return CMAT_TEXGEN_UNUSED;
    const char* cursor = text;
    char word[256];
    if (!StrToken(&cursor, word, sizeof(word), "_"))
        return ParseFailed(text);

    if (!StrCmp(word, "texCoord", 8)) {
        long set = 0;
        if (!ReadSet(word + 8, &set))
            return ParseFailed(text);
        u32 value = u32(set);
        if (const char* dash = StrFindChar(word, '-', 0xFFFFFFFF)) {
            long second = 0;
            if (!ReadSet(dash + 1, &second))
                return ParseFailed(text);
            value |= u32(second) << TEXGEN_SECOND_SET_SHIFT;
        }
        return value;
    }
    if (int generated = FindWord(GENERATED_NAMES, word); generated >= 0)
        return (TEXGEN_GENERATED + u32(generated)) | OptionFlags(&cursor);
    if (int vector = FindWord(VECTOR_NAMES, word); vector >= 0) {
        char space[256];
        if (!StrToken(&cursor, space, sizeof(space), "_")) {
            LogWrite(LOG_TYPE_ERROR, "TexGenParse invalid TexGen vector specification \"%s\"", word);
            return 0;
        }
        int spaceIndex = FindWord(SPACE_NAMES, space);
        if (spaceIndex < 0) {
            LogWrite(LOG_TYPE_ERROR, "TexGenParse unrecognized coordinate space \"%s\"", space);
            return 0;
        }
        return (u32(spaceIndex) << CMAT_TEXGEN_SPACE_SHIFT) | (TEXGEN_VECTOR + u32(vector)) | OptionFlags(&cursor);
    }
    LogWrite(LOG_TYPE_ERROR, "TexGenParse unrecognized value or vector \"%s\"", word);
    return 0;
}
