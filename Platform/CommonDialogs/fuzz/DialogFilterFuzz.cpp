// The filter parser and the pattern matcher on arbitrary text: the input's first half
// (as UTF-16, NUL-terminated) is a filter, the rest a name matched by every pattern.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/CommonDialogs/CommonDialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char16_t> units(size / 2 + 2, 0);
    for (size_t i = 0; i + 1 < size; i += 2)
        units[i / 2] = char16_t(data[i] | data[i + 1] << 8);
    size_t half = size / 4;
    std::vector<char16_t> name(units.begin() + half, units.end());
    name.push_back(0);
    std::vector<Platform::DialogFilter> filters;
    Platform::DialogParseFilter(units.data(), &filters);
    for (const Platform::DialogFilter& f : filters)
        for (const std::u16string& p : f.patterns)
            Platform::DialogPatternMatch(p.c_str(), name.data());
    Platform::DialogPatternMatch(name.data(), units.data());
    return 0;
}
