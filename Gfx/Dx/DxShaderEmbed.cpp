// Build step: compiles one HLSL shader with the engine's compiler and writes it as a C++
// array of shader words.
//   DxShaderEmbed <source.hlsl> <profile> <array name> <output.cpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/D3dx9/D3dx9.h"

namespace {

// Appends to text rather than replacing it, so the caller passes an empty string. Binary mode
// hands the compiler the file's bytes without line-ending translation.
bool ReadAll(const char* path, std::string* text) {
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file)) > 0;)
        text->append(buffer, n);
    fclose(file);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Platform;
    if (argc != 5) {
        fprintf(stderr, "usage: DxShaderEmbed <source.hlsl> <profile> <array name> <output.cpp>\n");
        return 2;
    }
    std::string source;
    if (!ReadAll(argv[1], &source)) {
        fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT result = D3DXCompileShader(source.data(), UINT(source.size()), nullptr, nullptr, "main", argv[2], 0,
                                             &shader, &errors, nullptr);
    // A compile that succeeds can still return warnings here, so the text is printed whatever the
    // result, and only the check below decides failure.
    if (errors) {
        fprintf(stderr, "%s: %s\n", argv[1], static_cast<const char*>(errors->GetBufferPointer()));
        errors->Release();
    }
    if (result != D3D_OK || !shader) {
        if (shader)
            shader->Release();
        return 1;
    }
    const auto* words = static_cast<const DWORD*>(shader->GetBufferPointer());
    const size_t count = shader->GetBufferSize() / sizeof(DWORD);
    const char* slash = strrchr(argv[1], '/');
    std::string out = "// Written by DxShaderEmbed from " + std::string(slash ? slash + 1 : argv[1]) + " (" +
                      argv[2] + ").\n";
    // The generated file includes the header because a const at namespace scope has internal
    // linkage in C++ unless an extern declaration came first. Without it other files could not
    // link to the array.
    out += "#include \"Gfx/Dx/DxShaders.h\"\n\nconst u32 " + std::string(argv[3]) + "[] = {";
    for (size_t i = 0; i < count; ++i) {
        char word[32];
        // Starts a new line before words 0, 8, 16 and so on. The longest piece is 16 characters
        // plus the terminator, well within the buffer.
        snprintf(word, sizeof(word), "%s0x%08x,", i % 8 ? " " : "\n    ", unsigned(words[i]));
        out += word;
    }
    // The size is emitted beside the array because the header declares the array without a length,
    // so sizeof works only here.
    out += "\n};\nconst u32 " + std::string(argv[3]) + "Bytes = sizeof(" + argv[3] + ");\n";
    shader->Release();
    FILE* file = fopen(argv[4], "wb");
    if (!file || fwrite(out.data(), 1, out.size(), file) != out.size()) {
        fprintf(stderr, "%s: cannot be written\n", argv[4]);
        if (file)
            fclose(file);
        return 1;
    }
    // Buffered data may reach the disk only on closing, so a failed close also fails the build
    // step.
    return fclose(file) == 0 ? 0 : 1;
}
