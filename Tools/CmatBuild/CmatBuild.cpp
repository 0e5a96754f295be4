// Compiles one built-in material source during the build and writes the compiled image
// as constant data in a C++ source file:
//
//   corvane_cmat_build <source.fx> <output.cpp> <symbol>
//
// The image keeps the run-time chunks (GRMT, GRSN, DX9S). The output defines `extern const SGrMaterialImage <symbol>` (GrMaterialImage.h). The
// include file "PostProcRoles.fxh" is served from the post-processing role table. A
// source that fails to compile prints the compiler's Error lines, then its path,
// and the program exits with 1 without touching the output.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/PostProc/PostProcRoles.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

namespace {

const char* s_sourcePath = "";

// One string macro per role: #define ROLE_TEXEL_SIZE "texsize".
std::string RolesInclude() {
    std::string text;
    for (const SPostRole& role : POST_ROLE_TABLE)
        text += std::string("#define ") + role.macro + " \"" + role.name + "\"\n";
    return text;
}

void IncludeLoader(const wchar* path, TFArray<u8>* data) {
    if (!StrCmp(path, u"PostProcRoles.fxh", 0xFFFFFFFF)) {
        std::string text = RolesInclude();
        data->Append(reinterpret_cast<const u8*>(text.data()), unsigned(text.size()));
        return;
    }
    LogWrite(LOG_TYPE_ERROR, u"Can't find include file %s", path);
}

std::string ImageSource(const std::string& symbol, const TFArray<u8>& image) {
    const char* name = s_sourcePath + std::string(s_sourcePath).find_last_of('/') + 1;
    std::string text = std::string("// Compiled by corvane_cmat_build from ") + name + ".\n" +
                       "#include \"Engine/Gr/Materials/GrMaterialImage.h\"\n\nnamespace {\nalignas(4) const u8 DATA[] = {";
    for (unsigned i = 0; i < image.Count(); ++i) {
        char byte[16];
        snprintf(byte, sizeof(byte), "%s%u,", i % 24 ? "" : "\n    ", unsigned(image[i]));
        text += byte;
    }
    text += "\n};\n}  // namespace\n\nextern const SGrMaterialImage " + symbol + ";\nconst SGrMaterialImage " + symbol +
            " = {DATA, sizeof(DATA)};\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: corvane_cmat_build <source.fx> <output.cpp> <symbol>\n");
        return 2;
    }
    s_sourcePath = argv[1];
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot read the source\n", argv[1]);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();
    std::string bytes = source.str();

    wchar path[CMAT_PATH_CHARS];
    StrSystemToUtf16(path, argv[1], CMAT_PATH_CHARS);
    TFArray<u8> compiled, image;
    if (!CmatCompile(bytes.data(), u32(bytes.size()), path, &compiled, IncludeLoader)) {
        fprintf(stderr, "%s: the material does not compile\n", argv[1]);
        return 1;
    }
    // The program reads the run-time chunks only.
    if (!CmatFileStrip(path, compiled.Ptr(), compiled.Count(), &image, nullptr)) {
        fprintf(stderr, "%s: the compiled material does not strip\n", argv[1]);
        return 1;
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << ImageSource(argv[3], image);
    if (!out.flush()) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
