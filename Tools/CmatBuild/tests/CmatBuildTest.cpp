// The build's material compiler as the build runs it: a good source becomes a C++ file of
// constant data; a faulty one prints the compiler's lines, exits with 1 and leaves the
// output alone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct SRun {
    int status = -1;
    std::string output;  // stdout and stderr
};

// Runs the program through the shell with stderr folded into stdout, so the compiler's lines and
// the program's own messages land in one string. The paths go in unquoted and must hold no spaces
// or shell characters. If the pipe cannot be opened, status stays -1.
SRun RunBuild(const std::string& source, const std::string& output) {
    std::string command = std::string(CMAT_BUILD_PROGRAM) + " " + source + " " + output + " TEST_IMAGE 2>&1";
    SRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe))
        run.output += buffer;
    int status = pclose(pipe);
    // An exit code exists only after a normal exit. Anything else gives -1, which matches neither
    // the 0 nor the 1 the tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Write(const std::string& name, const std::string& text) {
    std::string path = testing::TempDir() + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed on.
    std::ofstream(path) << text;
    return path;
}

std::string Read(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The faulty cases below are cut from this text by searching for "ROLE_SCALE", "c0 };" and "mov
// oC0", so those spellings must stay. ROLE_SCALE is defined by the include file the program serves
// itself.
const char* const GOOD = R"(#include "PostProcRoles.fxh"
float4 Scale < string token = ROLE_SCALE; >;
technique medium_base
{
    pass P0 < string psC0 = "Scale"; bool AutoGenVS = true; >
    {
        PixelShader = asm { ps_2_0
            mov oC0, c0 };
    }
}
)";

}  // namespace

TEST(CmatBuild, ASourceBecomesConstantData) {
    std::string output = testing::TempDir() + "good_image.cpp";
    SRun run = RunBuild(Write("good.fx", GOOD), output);
    EXPECT_EQ(run.status, 0) << run.output;
    std::string text = Read(output);
    EXPECT_NE(text.find("const SGrMaterialImage TEST_IMAGE = {DATA, sizeof(DATA)};"), std::string::npos) << text;
    // The image starts with the chunked file's tag and holds no TOOL chunk.
    EXPECT_NE(text.find("DATA[] = {\n    80,70,"), std::string::npos);
}

TEST(CmatBuild, AFaultySourceFailsWithTheCompilersLinesAndWritesNothing) {
    struct Case {
        const char* what;
        std::string text;
        const char* line;  // expected in the printed lines
    };
    // Each replace length matches the text it removes: 10 for ROLE_SCALE, 2 for c0, 3 for mov.
    const Case cases[] = {
        {"an unknown role", std::string(GOOD).replace(std::string(GOOD).find("ROLE_SCALE"), 10, "ROLE_NONE"), "ROLE_NONE"},
        {"a register without its annotation", std::string(GOOD).replace(std::string(GOOD).find("c0 };"), 2, "c1"),
         "Assembly pixel shader uses const register 1 but no psC1 annotation exists."},
        {"bad assembly", std::string(GOOD).replace(std::string(GOOD).find("mov oC0"), 3, "mvo"), "mvo"},
    };
    for (const Case& c : cases) {
        // The output exists before each run, so the last check also catches a file that was merely
        // truncated.
        std::string output = Write("kept.cpp", "kept");
        SRun run = RunBuild(Write("bad.fx", c.text), output);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.what << ":\n" << run.output;
        EXPECT_NE(run.output.find("bad.fx: the material does not compile"), std::string::npos) << c.what;
        EXPECT_EQ(Read(output), "kept") << c.what;
    }
}
