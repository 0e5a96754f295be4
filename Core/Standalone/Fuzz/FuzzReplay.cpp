// The normal build's driver for fuzz targets: the process starts as the program does,
// then every file named on the command line (or found in a named directory) is fed to
// the target once. A crash or an assertion fails the test.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/Standalone/Startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Replay(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    fclose(file);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            fprintf(stderr, "no such input %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            replayed += Replay(argv[i]);
            continue;
        }
        DIR* dir = opendir(argv[i]);
        while (dirent* entry = dir ? readdir(dir) : nullptr) {
            if (entry->d_name[0] != '.')
                replayed += Replay(std::string(argv[i]) + "/" + entry->d_name);
        }
        if (dir)
            closedir(dir);
    }
    printf("%d passed, 0 failed\n", replayed);
    return 0;
}
