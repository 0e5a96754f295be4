// The compiler's output pinned word for word: every effect source of the tree,
// the HLSL fuzz seeds and the random functions of the differential test give
// the token words (and, where refused, the messages) whose hashes are stored
// here. A change to how the compiler is built must keep them; a change of what
// it emits updates them on purpose, with the reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Platform/D3dx9/tests/D3dx9HlslRandom.h"
#include "Platform/D3dx9/tests/D3dx9HlslRun.h"
#include "Platform/D3dx9/tests/D3dx9TestSupport.h"

namespace Platform {
namespace {

// The order the pinned hashes were taken in.
const char* const HASHED_PROFILES[] = {"vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"};

// Running 64-bit FNV-1a hash. Value starts at the standard offset basis and is the whole state, so
// the result depends on the order of the calls as well as on their data. A default-constructed
// object is ready to use, and one object can take as many calls as a test needs.
struct Fnv64 {
    uint64_t value = 14695981039346656037ull;
    // Xors each byte in before the multiplication, which wraps modulo 2^64. No boundary is
    // recorded: two calls with "ab" and "c" hash like one call with "abc", so the callers below
    // put a length first.
    void Bytes(const void* data, size_t count) {
        for (size_t i = 0; i < count; ++i)
            value = (value ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    }
    // The length goes in ahead of the characters, so "ab" then "c" differs from "a" then "bc".
    // Empty text still changes the hash, through the four bytes of its zero length.
    void Text(const std::string& text) {
        Word(uint32_t(text.size()));
        Bytes(text.data(), text.size());
    }
    // Hashes the word as it lies in memory, so the result depends on the byte order of the host.
    void Word(uint32_t word) { Bytes(&word, sizeof(word)); }
    // Count is in DWORDs, not bytes. With a count of zero only the count is hashed and the pointer
    // is not read.
    void Words(const DWORD* words, size_t count) {
        Word(uint32_t(count));
        Bytes(words, count * sizeof(DWORD));
    }
};

// Sixteen lowercase digits with leading zeros kept, because the tests compare strings: a hash such
// as 0a65f117f1e62c45 would not match without its first zero.
std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Binary mode keeps line endings as they are on disk. A file that can't be opened gives an empty
// string, the same as an empty file, so callers treat empty as failure.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Includes beside the including file. The built-in materials' role include,
// made by the material build from the engine's role table, is stood in for by
// one string macro per ROLE_ name the source reads: the names reach annotations
// only, never the shaders.
class CFolderInclude final : public ID3DXInclude {
public:
    // Only the text passed in is searched for role names, not the files it includes. The set drops
    // repeats, so a name used five times is defined once, and a source reading ROLE_X gets the
    // line #define ROLE_X "ROLE_X".
    CFolderInclude(std::string folder, const std::string& source) : m_folder(std::move(folder)) {
        std::set<std::string> roles;
        std::regex role("ROLE_[A-Z0-9_]+");
        for (auto it = std::sregex_iterator(source.begin(), source.end(), role); it != std::sregex_iterator(); ++it)
            roles.insert(it->str());
        for (const std::string& name : roles)
            m_roles += "#define " + name + " \"" + name + "\"\n";
    }
    // The include type and the parent data are ignored, so a nested include is also looked up in
    // the folder of the effect itself.
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        std::string text = std::string(name) == "PostProcRoles.fxh" ? m_roles : ReadFile(m_folder + "/" + name);
        // Covers a missing file, an empty one, and the role include when the source named no role.
        if (text.empty())
            return E_FAIL;
        // The pointer handed out must refer to the stored copy, as the local text dies on return.
        // A list never moves its elements, so later includes leave earlier pointers valid.
        m_open.push_back(text);
        *data = m_open.back().data();
        *bytes = UINT(m_open.back().size());
        return S_OK;
    }
    // Frees nothing: the opened texts live as long as this object.
    HRESULT Close(const void*) override { return S_OK; }

private:
    std::string m_folder, m_roles;
    std::list<std::string> m_open;  // texts stay put until the effect is made
};

// Hashes the result code, then the messages if there are some, then the shaders of each pass in
// technique and pass order. Technique, pass and file names are left out, which lets two files such
// as Texture.fx and Texture2.fx share one hash.
uint64_t HashEffectFile(ID3DXStateDevice* device, const std::string& path) {
    std::string source = ReadFile(std::string(CORVANE_SOURCE_ROOT) + "/" + path);
    // A non-fatal check, since the fatal ASSERT form can't be used in a function that returns a
    // value.
    EXPECT_FALSE(source.empty()) << path;
    std::string folder = std::string(CORVANE_SOURCE_ROOT) + "/" + path.substr(0, path.find_last_of('/'));
    CFolderInclude include(folder, source);
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCreateEffectNamed(device, source.data(), UINT(source.size()), path.c_str(), nullptr, &include,
                                       D3DXSHADER_NO_PRESHADER, nullptr, &effect, &errors);
    Fnv64 hash;
    hash.Word(uint32_t(hr));
    // Tested apart from the result code, so messages count whether or not an effect was made.
    if (errors) {
        hash.Text(static_cast<const char*>(errors->GetBufferPointer()));
        errors->Release();
    }
    // A refused effect is pinned by its result code and messages alone.
    if (!effect)
        return hash.value;
    D3DXEFFECT_DESC desc;
    effect->GetDesc(&desc);
    for (UINT t = 0; t < desc.Techniques; ++t) {
        D3DXHANDLE technique = effect->GetTechnique(t);
        D3DXTECHNIQUE_DESC techniqueDesc;
        effect->GetTechniqueDesc(technique, &techniqueDesc);
        for (UINT p = 0; p < techniqueDesc.Passes; ++p) {
            D3DXPASS_DESC pass;
            effect->GetPassDesc(effect->GetPass(technique, p), &pass);
            // Vertex shader first, then pixel shader. An absent shader adds a zero word to hold
            // its place, so the same words hash differently as a vertex shader and as a pixel
            // shader.
            for (const DWORD* words : {pass.pVertexShaderFunction, pass.pPixelShaderFunction}) {
                if (words)
                    hash.Words(words, HlslStreamLength(words));
                else
                    hash.Word(0);
            }
        }
    }
    // Released only after the loops, because the shader pointers in the pass descriptions belong
    // to the effect.
    effect->Release();
    return hash.value;
}

// Adds to the caller's hash instead of starting one, so several compilations chain into one value.
// Code, messages and words go in even on failure, which pins refusals too.
void HashCompile(const std::string& source, const char* profile, Fnv64* hash) {
    HlslCompiled compiled = HlslCompile(source, profile);
    hash->Word(uint32_t(compiled.hr));
    hash->Text(compiled.errors);
    hash->Words(compiled.words.data(), compiled.words.size());
}

// Every effect source of the tree, built-in materials, examples and fuzz seeds
// alike.
const std::map<std::string, std::string> EFFECT_FILES = {
    {"Engine/Gr/Materials/Solid.fx", "f086e93a288708f2"},
    {"Engine/Gr/Materials/Texture.fx", "a9c01a6a4f7b68e0"},
    {"Engine/Gr/Materials/Texture2.fx", "a9c01a6a4f7b68e0"},
    {"Engine/Gr/Materials/VertexColor.fx", "db2efb40a60ba4b5"},
    {"Engine/PostProc/Materials/Add.fx", "fd893383bb20c73f"},
    {"Engine/PostProc/Materials/AddSmooth.fx", "fd893383bb20c73f"},
    {"Engine/PostProc/Materials/ApplyFunction.fx", "1fbb04e280f9286c"},
    {"Engine/PostProc/Materials/BlendScaled.fx", "e77efd4f716517ec"},
    {"Engine/PostProc/Materials/BlurHorizontal.fx", "0a65f117f1e62c45"},
    {"Engine/PostProc/Materials/BlurRadial.fx", "3c45e309694aa350"},
    {"Engine/PostProc/Materials/BlurSwirl.fx", "ac95a700ff341ca0"},
    {"Engine/PostProc/Materials/BlurVertical.fx", "168de92276931f84"},
    {"Engine/PostProc/Materials/CombineAddMod2.fx", "35dfb58c83f7a2fc"},
    {"Engine/PostProc/Materials/CombineAddMod2Alt.fx", "73ad3536b1f86dd0"},
    {"Engine/PostProc/Materials/CombineHdr.fx", "9d9c22ba53babe83"},
    {"Engine/PostProc/Materials/CombineSaturation.fx", "d8df0be8f8493402"},
    {"Engine/PostProc/Materials/CombineTint.fx", "e4c5cf561fefc444"},
    {"Engine/PostProc/Materials/CombineWave.fx", "7c1d8b01a2f7a883"},
    {"Engine/PostProc/Materials/Contrast.fx", "9d1ae5bbff5eb643"},
    {"Engine/PostProc/Materials/CopyBilinear.fx", "b90ce35f7057d3a4"},
    {"Engine/PostProc/Materials/CopyPoint.fx", "b90ce35f7057d3a4"},
    {"Engine/PostProc/Materials/Debug.fx", "a81f681bec91c183"},
    {"Engine/PostProc/Materials/DepthOfField.fx", "f8e0acca67e0bbc6"},
    {"Engine/PostProc/Materials/DepthOfFieldPacked.fx", "c6d7d1fa395cb746"},
    {"Engine/PostProc/Materials/DepthTint.fx", "482aed3840de22ef"},
    {"Engine/PostProc/Materials/DepthUnproject.fx", "8959c38c79def46e"},
    {"Engine/PostProc/Materials/DepthUnprojectPacked.fx", "9253916551ed5554"},
    {"Engine/PostProc/Materials/DownSample.fx", "2f4f3fd2436e4f21"},
    {"Engine/PostProc/Materials/DownSampleHdr.fx", "11bce3f0272383d3"},
    {"Engine/PostProc/Materials/DownSampleIntensity.fx", "aff9f25a443bc50f"},
    {"Engine/PostProc/Materials/Invert.fx", "19d1c7c4287bd0c8"},
    {"Engine/PostProc/Materials/Mod.fx", "c6e414d61b485035"},
    {"Engine/PostProc/Materials/Mod2x.fx", "fd893383bb20c73f"},
    {"Engine/PostProc/Materials/Posterize.fx", "3d5f2623ce6d3a47"},
    {"Engine/PostProc/Materials/VsmProject.fx", "a6140563622f93b2"},
    {"Platform/D3dx9/fuzz/corpus/compile.fx", "c232a739b8947552"},
    {"Platform/D3dx9/fuzz/corpus/material.fx", "e1266b68fb0d9e77"},
    {"Platform/D3dx9/fuzz/corpus/preprocess.fx", "5467b0da1d106495"},
    {"Platform/D3dx9/fuzz/corpus/shaders.fx", "80e0dc628bcd5c18"},
    {"Tools/Services/Cmat2Compiler/fuzz/corpus/assembly.fx", "b881162d30d84eba"},
    {"Tools/Services/Cmat2Compiler/fuzz/corpus/hlsl.fx", "e4b9f7cb0ce05e99"},
    {"examples/scene/lit.fx", "98d01b6139b0c03c"},
    {"examples/sh/particles.fx", "a667cd69746aa1f3"},
    {"examples/sh/sh_lit.fx", "5ea1af246bcdda98"},
};

// One device serves all the files. The hash check is non-fatal, so a single run reports every file
// whose output changed.
TEST(D3dx9HlslIdentity, EffectFilesGiveTheirPinnedWords) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    for (const auto& [path, expected] : EFFECT_FILES)
        EXPECT_EQ(Hex(HashEffectFile(device, path)), expected) << path;
    device->Release();
}

// The HLSL fuzz seeds (the first byte picks the fuzz target's profile), for
// every profile.
const std::map<std::string, std::string> HLSL_FILES = {
    {"loop-of-uniform-count.hlsl", "bcb85ce2246c0f78"},
    {"mad-fusion-uniforms.hlsl", "1e423ba5258d72df"},
    {"pixel.hlsl", "5cf2eb6cc9793c49"},
    {"pixel3.hlsl", "893ee026565d14e2"},
    {"relative-bones.hlsl", "367f7377bedb447c"},
    {"vertex.hlsl", "2283d97c8297925e"},
    {"void-arithmetic.hlsl", "de1ade02e678e20d"},
};

// One hash covers all four profiles of a seed file, so a mismatch names the file but not the
// profile.
TEST(D3dx9HlslIdentity, HlslSeedsGiveTheirPinnedWords) {
    for (const auto& [name, expected] : HLSL_FILES) {
        std::string data = ReadFile(std::string(CORVANE_SOURCE_ROOT) + "/Platform/D3dx9/fuzz/corpus_hlsl/" + name);
        // Fatal because substr(1) below throws on an empty string.
        ASSERT_FALSE(data.empty()) << name;
        Fnv64 hash;
        for (const char* profile : HASHED_PROFILES)
            HashCompile(data.substr(1), profile, &hash);
        EXPECT_EQ(Hex(hash.value), expected) << name;
    }
}

// The differential test's random functions, built as it builds them, in blocks
// of seeds.
const std::map<uint32_t, std::string> RANDOM_BLOCKS = {
    {1, "a547610f9c1dbc91"},   {201, "89beab47d6d552ef"}, {401, "b288acd4ebc8b634"},
    {601, "417ec1f498e73c1c"}, {801, "8bad5075742d187e"},
};
// The keys of RANDOM_BLOCKS are first seeds spaced by this number: 1 to 200, 201 to 400, and so on
// up to 1000. Changing it changes every block's hash.
constexpr uint32_t RANDOM_BLOCK_SEEDS = 200;

// Each block chains 200 seeds times 4 profiles, 800 compilations, into one hash. The seed loop is
// outside the profile loop, and swapping them would change the hashes.
TEST(D3dx9HlslIdentity, RandomFunctionsGiveTheirPinnedWords) {
    for (const auto& [first, expected] : RANDOM_BLOCKS) {
        Fnv64 hash;
        for (uint32_t seed = first; seed < first + RANDOM_BLOCK_SEEDS; ++seed) {
            for (const char* profile : HASHED_PROFILES) {
                bool pixel = profile[0] == 'p';
                // The first three arguments must stay the same as in HlslDiffOne. The third is
                // false for ps_2_0 alone.
                CHlslRandomFunction function(seed, !pixel, std::string(profile) != "ps_2_0");
                HashCompile(function.Source(pixel ? "COLOR" : "POSITION"), profile, &hash);
            }
        }
        // The last seed is inclusive, hence the minus one: the block starting at 201 is reported
        // as seeds 201 to 400.
        EXPECT_EQ(Hex(hash.value), expected) << "seeds " << first << " to " << first + RANDOM_BLOCK_SEEDS - 1;
    }
}

}  // namespace
}  // namespace Platform
