// What the panel fuzz targets share: the reader of their steps (past the input's end
// every byte is 0) and the leak suppression for fontconfig, which keeps its configuration
// caches for the life of the process (one fuzz target per executable includes this).
#pragma once

#include <cstddef>
#include <cstdint>

struct PanelFuzzReader {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    int Signed() { return int(int8_t(Byte())); }
};

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
