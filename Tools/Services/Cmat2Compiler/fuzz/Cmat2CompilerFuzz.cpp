// Compiles arbitrary effect text with a fixed include loader, and reads every image a
// compile produces back as the material loaders do: each chunk must upgrade and pass the
// format's check.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

namespace {

constexpr const char INCLUDED[] =
    "float4 Included < string token = \"inc\"; string UiName = \"Included\"; > = {1, 1, 1, 1};\n"
    "texture2D IncludedMap < string Name = \"1 map\"; >;\n"
    "sampler2D sampler1 < string Texture = \"IncludedMap\"; > = sampler_state { Texture = <IncludedMap>; };\n";

// Serves INCLUDED as "common.fxh"; any other name is missing.
void FixedLoader(const wchar* path, TFArray<u8>* data) {
    if (std::u16string(path) == u"common.fxh")
        data->Append(reinterpret_cast<const u8*>(INCLUDED), sizeof(INCLUDED) - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000)
        return 0;
    TFArray<u8> image;
    if (!CmatCompile(data, u32(size), u"fuzz.fx", &image, FixedLoader)) {
        if (image.Count())
            abort();  // a failed compile leaves the output untouched
        return 0;
    }
    if (!PackFileGetType(image.Count(), &image[0]))
        abort();
    IPackFile* pack = PackFileCreateFromMemory(0, image.Count(), &image[0]);
    CmatFileUpgrade(pack, u"fuzz.cmat");
    for (u32 id : {CMAT_CHUNK_GRMT, CMAT_CHUNK_DX9S, CMAT_CHUNK_TOOL}) {
        if (!CmatLockChunk(pack, u"fuzz.cmat", id))
            abort();
        pack->UnlockChunk(id);
    }
    pack->Release();
    return 0;
}
