// The entry of every seed writer: the platform starts as in the program, then the test
// source's WriteSeeds writes into the folder given.
//   <writer> <corpus folder>

#include <cstdio>
#include <string>

#include "Core/Standalone/Startup.h"
#include "Core/Standalone/TestMain/SeedWriter.h"

namespace {

const char* s_folder = nullptr;
bool s_failed = false;

}  // namespace

void SeedWrite(const char* name, const void* data, size_t bytes) {
    const std::string path = std::string(s_folder) + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    bool written = file && fwrite(data, 1, bytes, file) == bytes;
    if (file && fclose(file) != 0)
        written = false;
    if (!written) {
        fprintf(stderr, "%s: cannot be written\n", path.c_str());
        s_failed = true;
    }
}

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    s_folder = argv[1];
    WriteSeeds();
    return s_failed ? 1 : 0;
}
