// Material annotations, tool constants, textures and samplers.
#include <cmath>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/GrImage.h"
#include "Services/File/File.h"
#include "Services/Token/Token.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

using namespace Platform;

namespace {

// The search compares without case, so the rows must be in order under that comparison, with a
// prefix before its longer forms (VIEW before VIEWPROJECTION). Nothing checks the order at compile
// time; a misplaced row may simply not be found.
struct SEngineSemantic {
    const char* name;
    u32 id;
};

// Sorted by name for the binary search.
constexpr SEngineSemantic ENGINE_SEMANTICS[] = {
    {"AMBIENT", 6},     {"BONES", 65},       {"CAMERAPOSITION", 55}, {"DIFFUSE", 7},
    {"DIRECTION", 15},  {"FOGCOLOR0", 61},   {"FOGCOLOR1", 62},      {"FOGDEPTHCUE", 63},
    {"FOGPARAM", 64},   {"MODELCOLOR", 56},  {"PROJECTION", 0},      {"TIME", 57},
    {"VIEW", 1},        {"VIEWPROJECTION", 2}, {"WORLD", 3},         {"WORLDVIEW", 4},
    {"WORLDVIEWPROJECTION", 5},
};
static_assert(std::size(ENGINE_SEMANTICS) == 17);

// The position of a name is the value stored in the material: "Opaque occluder" is 0, "Decal" is
// 3, "Default" is 12. Reordering the list changes what a source means.
constexpr const char16_t* SORT_ORDER_NAMES[] = {
    u"Opaque occluder", u"Opaque",   u"Opaque background", u"Decal",      u"Clouds",   u"Water",   u"Shore",
    u"Ground cover",    u"Translucent", u"Self illuminating", u"Distortion", u"Impostor", u"Default",
};
static_assert(std::size(SORT_ORDER_NAMES) == CMAT_SORT_ORDER_DEFAULT + 1);

// Stored by position too, from 0 for "Off" to 3 for "Far Z".
constexpr const char16_t* SORT_TRI_NAMES[] = {u"Off", u"Near Z", u"Average Z", u"Far Z"};

// Index of text among names (case kept), or -1.
template <size_t N>
int FindName(const char16_t* const (&names)[N], const char* text) {
    // The names are UTF-16 and the annotation is system text, so it is converted once before the
    // loop.
    wchar wide[256];
    StrSystemToUtf16(wide, text, 256);
    for (size_t i = 0; i < N; ++i)
        if (!StrCmp(wide, names[i], 0xFFFFFFFF))
            return int(i);
    return -1;
}

// Backslash escapes of a description: \" \\ \n \r; any other escaped character is kept
// without its backslash; a final backslash goes.
std::string DecodeEscapes(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c != '\\') {
            out += *c;
            continue;
        }
        // Looking ahead is within bounds because the current character is a backslash, so the next
        // is at worst the terminator. Leaving the loop there matters: the two increments would
        // otherwise step past the end of the text.
        char next = c[1];
        if (!next)
            break;
        ++c;
        // The last choice covers the quote and the backslash as well as unknown escapes, so \t
        // gives a plain t.
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// UTF-8 to at most `units` UTF-16 units, never ending between the halves of a pair.
std::u16string DisplayName(const char* text, unsigned units) {
    // A byte of UTF-8 never yields more than one UTF-16 unit, so the byte count plus a terminator
    // is always enough room.
    std::vector<wchar> wide(StrLen(text) + 1);
    StrSystemToUtf16(wide.data(), text, unsigned(wide.size()));
    std::u16string name(wide.data());
    // With a limit of 63, a pair that straddles units 63 and 64 loses its second half to the cut;
    // the first half is then dropped too and 62 units remain. The limit must be at least 1, as
    // back() needs a unit to look at.
    if (name.size() > units) {
        name.resize(units);
        if (char16_t last = name.back(); last >= 0xD800 && last <= 0xDBFF)
            name.pop_back();
    }
    return name;
}

// Volume and 1D textures do not count: AddParameter passes over them, and AddTextureParameter
// reports them as not a texture.
bool IsTextureType(D3DXPARAMETER_TYPE type) {
    return type == D3DXPT_TEXTURE || type == D3DXPT_TEXTURE2D || type == D3DXPT_TEXTURECUBE;
}

}  // namespace

// Binary search over the half-open range from low to high. "world" starts with 0 to 17 and tries
// row 8 (FOGPARAM), row 13 (VIEWPROJECTION) and row 15 (WORLDVIEW), then finds WORLD at row 14 and
// returns 3. The id comes from the row, not from its position.
u32 CmatEngineSemantic(const char* semantic) {
    size_t low = 0, high = std::size(ENGINE_SEMANTICS);
    while (low < high) {
        size_t mid = (low + high) / 2;
        int order = StrCmpI(semantic, ENGINE_SEMANTICS[mid].name, 0xFFFFFFFF);
        if (!order)
            return ENGINE_SEMANTICS[mid].id;
        if (order < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return CMAT_NO_ENGINE_SEMANTIC;
}

namespace ICmat2Compiler {

// An annotation that is absent, or that cannot be read as a bool, counts as false.
bool CCompiler::AnnotationBool(D3DXHANDLE object, const char* name) {
    D3DXHANDLE annotation = m_effect->GetAnnotationByName(object, name);
    BOOL value = 0;
    return annotation && m_effect->GetBool(annotation, &value) >= 0 && value == 1;
}

// The text belongs to the effect, which this object holds until its destructor, so callers use the
// pointer without freeing it.
const char* CCompiler::AnnotationString(D3DXHANDLE object, const char* name) {
    D3DXHANDLE annotation = m_effect->GetAnnotationByName(object, name);
    const char* value = nullptr;
    if (!annotation || m_effect->GetString(annotation, &value) < 0)
        return nullptr;
    return value;
}

// The settings hang as annotations on a parameter named CorvaneMaterial. Without it the defaults
// stand: sort order 12 and sortTri 0.
bool CCompiler::ReadMaterialAnnotations() {
    D3DXHANDLE material = m_effect->GetParameterByName(nullptr, "CorvaneMaterial");
    if (!material)
        return true;
    if (const char* sortOrder = AnnotationString(material, "SortOrder")) {
        int index = FindName(SORT_ORDER_NAMES, sortOrder);
        // An unknown sort order stops the build, whereas an unknown SortTri below quietly becomes
        // 0, "Off".
        if (index < 0) {
            LogWrite(LOG_TYPE_ERROR, "Unrecognized SortOrder %s", sortOrder);
            return false;
        }
        m_material.sortOrder = u32(index);
    }
    if (const char* sortTri = AnnotationString(material, "SortTri")) {
        int index = FindName(SORT_TRI_NAMES, sortTri);
        m_material.sortTri = index < 0 ? 0 : u32(index);
    }
    if (const char* description = AnnotationString(material, "Description")) {
        // Each byte becomes one unit. Going through u8 keeps a byte such as 0xE9 at 0x00E9; a
        // signed char would extend to 0xFFE9.
        for (char c : DecodeEscapes(description))
            m_material.description += char16_t(u8(c));
    }
    return true;
}

// Sorts one effect parameter into a texture, a tool constant or neither. True also covers
// parameters that are passed over; only a texture that cannot be added gives false.
bool CCompiler::AddParameter(D3DXHANDLE parameter) {
    D3DXPARAMETER_DESC desc{};
    if (m_effect->GetParameterDesc(parameter, &desc) < 0)
        return true;
    // Textures enter here only when ForceReference asks for it. The others are added by
    // FindSampler once a sampler names them.
    if (IsTextureType(desc.Type))
        return !AnnotationBool(parameter, "ForceReference") || AddTextureParameter(parameter);

    if (desc.Type != D3DXPT_FLOAT || (desc.Class != D3DXPC_SCALAR && desc.Class != D3DXPC_VECTOR))
        return true;
    // A parameter with an engine semantic is an engine constant, so it is not offered as a tool
    // constant.
    if (desc.Semantic && CmatEngineSemantic(desc.Semantic) != CMAT_NO_ENGINE_SEMANTIC)
        return true;
    if (!StrCmp(desc.Name, "CorvaneMaterial", 0xFFFFFFFF) || AnnotationBool(parameter, "Global"))
        return true;

    float value[4] = {};
    if (desc.Class == D3DXPC_SCALAR) {
        m_effect->GetFloat(parameter, &value[0]);
        // A scalar fills all four components: 0.5 is kept as 0.5, 0.5, 0.5, 0.5.
        value[1] = value[2] = value[3] = value[0];
    } else {
        m_effect->GetVector(parameter, value);
    }
    const char* uiName = AnnotationString(parameter, "UiName");
    if (!uiName)
        uiName = AnnotationString(parameter, "UIName");
    const char* tokenText = AnnotationString(parameter, "token");
    // The token text falls back to the UI name, and a parameter with neither is no tool constant.
    // One with only a token is still added and shows its parameter name.
    if (!tokenText)
        tokenText = uiName;
    if (!tokenText)
        return true;

    u32 flags = desc.Class == D3DXPC_SCALAR ? u32(CMAT_CONSTANT_SCALAR) : 0u;
    if (AnnotationBool(parameter, "PackAsBytes"))
        flags |= CMAT_CONSTANT_PACK_AS_BYTES;
    if (AnnotationBool(parameter, "ColorPower"))
        flags |= CMAT_CONSTANT_COLOR_POWER;

    float range[4][2];
    float limits[2] = {0.0f, 1.0f};
    const char* limitNames[2] = {"UiMin", "UiMax"};
    for (int side = 0; side < 2; ++side) {
        // Infinity marks a limit that was not read, so a missing or unreadable annotation leaves
        // the default. UiMax = 4 without UiMin gives the range 0 to 4.
        float read = INFINITY;
        if (D3DXHANDLE annotation = m_effect->GetAnnotationByName(parameter, limitNames[side]))
            m_effect->GetFloat(annotation, &read);
        if (read != INFINITY)
            limits[side] = read;
    }
    // The annotations give one pair of limits, which applies to each of the four components.
    for (auto& pair : range) {
        pair[0] = limits[0];
        pair[1] = limits[1];
    }
    AddToolConstant(TokenFromString(tokenText), desc.Name, uiName ? uiName : desc.Name, value, range, flags);
    return true;
}

// Constants are identified by name, with case. A repeat adds nothing and the first entry stays as
// it was; differing flags or ranges are logged but do not fail the build.
void CCompiler::AddToolConstant(u32 token, const char* name, const char* displayName, const float defaultValue[4],
                                const float range[4][2], u32 flags) {
    for (const CToolConstant& constant : m_material.constants) {
        if (constant.name != name)
            continue;
        if (constant.flags != flags)
            LogWrite(LOG_TYPE_ERROR, "Not all instances of %s have the same flags!", name);
        for (int i = 0; i < 4; ++i) {
            if (constant.range[i][0] != range[i][0] || constant.range[i][1] != range[i][1]) {
                LogWrite(LOG_TYPE_ERROR, "Not all instances of %s have the same range!", name);
                // One line per repeat is enough, however many components differ.
                break;
            }
        }
        return;
    }
    CToolConstant constant;
    constant.token = token;
    constant.name = name;
    constant.displayName = DisplayName(displayName, CMAT_DISPLAY_NAME_CHARS);
    std::memcpy(constant.defaultValue, defaultValue, sizeof(constant.defaultValue));
    std::memcpy(constant.range, range, sizeof(constant.range));
    constant.flags = flags;
    m_material.constants.push_back(std::move(constant));
}

bool CCompiler::AddTextureParameter(D3DXHANDLE parameter) {
    D3DXPARAMETER_DESC desc{};
    m_effect->GetParameterDesc(parameter, &desc);
    // Matters for calls from FindSampler, where a sampler's annotation may name a parameter of any
    // type. AddParameter has already tested the type.
    if (!IsTextureType(desc.Type)) {
        LogWrite(LOG_TYPE_ERROR, "%s is not a texture", desc.Name);
        return false;
    }
    const char* name = AnnotationString(parameter, "Name");
    if (!name)
        name = AnnotationString(parameter, "UIName");
    if (!name)
        name = desc.Name;
    const char* resourceName = AnnotationString(parameter, "ResourceName");
    if (!resourceName)
        resourceName = "";

    u32 flags = desc.Type == D3DXPT_TEXTURECUBE ? u32(CMAT_TEXTURE_CUBE) : 0u;
    if (AnnotationBool(parameter, "UsesAlpha"))
        flags |= CMAT_TEXTURE_USES_ALPHA;
    // The text must match exactly, case included. Any other text sets no compression flag and is
    // not reported.
    if (const char* compression = AnnotationString(parameter, "Compression")) {
        static constexpr std::pair<const char*, u32> COMPRESSIONS[] = {
            {"none", CMAT_TEXTURE_NONE}, {"vu88", CMAT_TEXTURE_VU88}, {"dxtn", CMAT_TEXTURE_DXTN},
            {"3dc", CMAT_TEXTURE_3DC},   {"dxtl", CMAT_TEXTURE_DXTL},
        };
        for (const auto& [text, flag] : COMPRESSIONS) {
            if (!StrCmp(compression, text, 0xFFFFFFFF)) {
                flags |= flag;
                break;
            }
        }
    }

    // The position may be that of an entry added earlier, in which case the TexGen values read
    // below replace the ones it had.
    int position = AddTexture(name, desc.Name, resourceName, flags);
    if (position < 0)
        return false;

    D3DXHANDLE texGen = m_effect->GetAnnotationByName(parameter, "TexGen");
    D3DXPARAMETER_DESC texGenDesc{};
    if (texGen && m_effect->GetParameterDesc(texGen, &texGenDesc) >= 0 && texGenDesc.Type == D3DXPT_STRING)
        return ReadTexGen(texGen, desc.Name, &m_material.textures[size_t(position)].texGen);
    return true;
}

// The values are gathered in a local list and moved out at the end, so a failure leaves the
// caller's list as it was.
bool CCompiler::ReadTexGen(D3DXHANDLE annotation, const char* owner, std::vector<u32>* values) {
    D3DXPARAMETER_DESC desc{};
    m_effect->GetParameterDesc(annotation, &desc);
    std::vector<u32> read;
    // A plain string reports zero elements and is read as a list of one, using the annotation
    // itself as the element.
    UINT count = desc.Elements ? desc.Elements : 1;
    for (UINT i = 0; i < count; ++i) {
        D3DXHANDLE element = desc.Elements ? m_effect->GetParameterElement(annotation, i) : annotation;
        const char* text = nullptr;
        if (!element || m_effect->GetString(element, &text) < 0 || !text) {
            LogWrite(LOG_TYPE_ERROR, "TexGen of %s is not a readable string", owner);
            return false;
        }
        // Text that TexGenParse cannot read is logged there and kept as 0, so later entries hold
        // their positions and the build goes on.
        read.push_back(TexGenParse(text));
    }
    *values = std::move(read);
    return true;
}

bool CCompiler::CheckCubeResource(const char* name, const char* resourceName, u32 flags) {
    if (!*resourceName)
        return true;
    wchar resource[CMAT_PATH_CHARS - 1];
    StrAsciiToWide(resource, resourceName, CMAT_PATH_CHARS - 1);
    wchar folder[CMAT_PATH_CHARS];
    PathGetDir(folder, m_path, CMAT_PATH_CHARS);
    wchar fullPath[CMAT_PATH_CHARS];
    // When no full path can be made from the source's folder, the name is tried as written.
    if (!EnvGetFullPathFrom(resource, CMAT_PATH_CHARS, fullPath, folder))
        StrCopy(fullPath, resource, CMAT_PATH_CHARS);

    bool isCube = GrImageLoadCubeFile(fullPath, nullptr, nullptr, nullptr, nullptr);
    if (isCube == ((flags & CMAT_TEXTURE_CUBE) != 0))
        return true;
    // The answer is false from here on; opening the file only decides which message fits, an
    // unreadable file or a wrong cube setting.
    HFile file = FileOpen(fullPath, FILE_OPEN_READ | FILE_OPEN_SHARED);
    if (!file) {
        LogWrite(LOG_TYPE_ERROR, u"Can't open \"%s\" to verify texture type for cubemap validation.", fullPath);
        return false;
    }
    HandleClose(file);
    LogWrite(LOG_TYPE_ERROR, u"Cube map settings for \"%S\" are incorrect.", name);
    return false;
}

// Returns the texture's position, or -1 when the resource check fails. The check comes before the
// search, so a repeated texture is tested as well. Names match without case, and an existing entry
// keeps its first name, resource and flags.
int CCompiler::AddTexture(const char* name, const char* parameterName, const char* resourceName, u32 flags) {
    if (!CheckCubeResource(name, resourceName, flags))
        return -1;

    std::vector<CTexture>& textures = m_material.textures;
    for (size_t i = 0; i < textures.size(); ++i)
        if (!StrCmpI(textures[i].parameterName.c_str(), parameterName, 0xFFFFFFFF))
            return int(i);
    CTexture texture;
    texture.name = name;
    texture.parameterName = parameterName;
    texture.resourceName = resourceName;
    texture.flags = flags;
    textures.push_back(std::move(texture));
    return int(textures.size() - 1);
}

// Uses the same comparison as AddTexture, so it finds the entry that call returned. The final 0 is
// only a fallback for a sampler that did not come from FindSampler.
size_t SamplerTextureIndex(const CMaterial& material, const CSampler& sampler) {
    for (size_t i = 0; i < material.textures.size(); ++i)
        if (!StrCmpI(material.textures[i].parameterName.c_str(), sampler.textureName.c_str(), 0xFFFFFFFF))
            return i;
    return 0;
}

bool CCompiler::SampledAsCube(CSampler* sampler) {
    CTexture& texture = m_material.textures[SamplerTextureIndex(m_material, *sampler)];
    if (sampler->sampledAsCube || (texture.flags & CMAT_TEXTURE_CUBE))
        return true;
    // Set before the checks, so further shaders reading the same sampler return early and the
    // message below appears once per sampler.
    sampler->sampledAsCube = true;
    D3DXPARAMETER_DESC desc{};
    m_effect->GetParameterDesc(m_effect->GetParameterByName(nullptr, texture.parameterName.c_str()), &desc);
    // Only a plain texture leaves its kind open. One declared otherwise keeps its flags, and the
    // true result lets the build continue after the Error line.
    if (desc.Type != D3DXPT_TEXTURE) {
        LogWrite(LOG_TYPE_ERROR, "Sampler \"%s\" is read as a cube map, but its texture \"%s\" is not declared one.",
                 sampler->name.c_str(), texture.parameterName.c_str());
        return true;
    }
    // Checked as if the cube flag were already set; the flag itself is added only once the
    // resource agrees.
    if (!CheckCubeResource(texture.name.c_str(), texture.resourceName.c_str(), CMAT_TEXTURE_CUBE))
        return false;
    texture.flags |= CMAT_TEXTURE_CUBE;
    return true;
}

// Returns the sampler's position, adding it on first use, or -1. A position stays valid when the
// list grows, which a pointer would not. An unknown sampler name gives -1 without a line; the
// later failures are logged.
int CCompiler::FindSampler(const char* samplerName) {
    std::vector<CSampler>& samplers = m_material.samplers;
    for (size_t i = 0; i < samplers.size(); ++i)
        if (samplers[i].name == samplerName)
            return int(i);
    D3DXHANDLE parameter = m_effect->GetParameterByName(nullptr, samplerName);
    if (!parameter)
        return -1;
    const char* textureName = AnnotationString(parameter, "Texture");
    if (!textureName) {
        LogWrite(LOG_TYPE_ERROR,
                 "Sampler \"%s\" does not have a \"Texture\" annotation. Samplers must be specified as:\n\n"
                 "sampler samplerName < string Texture = \"texName\"; > = sampler_state {\n    ...\n};",
                 samplerName);
        return -1;
    }
    // With case, as the effect names its parameters: a name in another case is unknown
    // whether or not another sampler brought the texture in first.
    bool known = false;
    for (const CTexture& texture : m_material.textures)
        known = known || texture.parameterName == textureName;
    if (!known) {
        D3DXHANDLE texture = m_effect->GetParameterByName(nullptr, textureName);
        if (!texture) {
            LogWrite(LOG_TYPE_ERROR, "Sampler \"%s\" specifies unknown texture \"%s\".", samplerName, textureName);
            return -1;
        }
        // Brings in a texture that AddParameter passed over for lack of ForceReference.
        if (!AddTextureParameter(texture))
            return -1;
    }
    CSampler sampler;
    sampler.name = samplerName;
    sampler.textureName = textureName;
    // Added only after its texture is in the list, which is what SamplerTextureIndex relies on.
    samplers.push_back(std::move(sampler));
    return int(samplers.size() - 1);
}

}  // namespace ICmat2Compiler
