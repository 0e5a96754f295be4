// Reads a constant table from arbitrary words: a version token, then the input as a
// comment block and whatever follows. Every offset and count must stay inside the block:
// each name read lies within the input (names may share their bytes, so their sum may not).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/D3dx9/D3dx9Hlsl.h"

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<DWORD> words(1 + (size + 3) / 4, 0);
    words[0] = 0xFFFF0300;
    if (size)
        memcpy(words.data() + 1, data, size);
    D3dxConstantTableData table;
    if (D3dxReadConstantTable(words.data(), words.size(), &table)) {
        for (const D3dxConstantInfo& c : table.constants)
            if (c.name.size() > size)
                abort();
    }
    return 0;
}
