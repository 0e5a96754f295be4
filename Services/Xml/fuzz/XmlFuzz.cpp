// Feeds arbitrary bytes to both loaders: as they are (text, or compact when they carry
// the "bxml" tag) and behind a "bxml" tag (so that the compact reader sees the bytes
// as its table offset and records). A tree that loads must save in the compact form
// and load back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Xml/Xml.h"

namespace {

void CheckCompactRoundTrip(const IXmlNode* root) {
    TFArray<u8> first;
    root->SaveBinary(&first);
    IXmlNode* again = XmlLoadFromMemory(first.Count(), first.Ptr());
    if (!again)
        abort();
    TFArray<u8> second;
    again->SaveBinary(&second);
    XmlNodeDelete(again);
    if (second.Count() != first.Count() || MemCompare(first.Ptr(), second.Ptr(), first.Count()))
        abort();
}

void Load(const uint8_t* data, size_t size) {
    IXmlNode* root = XmlLoadFromMemory(static_cast<unsigned>(size), data);
    if (root) {
        CheckCompactRoundTrip(root);
        XmlNodeDelete(root);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24))
        return 0;
    Load(data, size);
    std::vector<uint8_t> tagged = {'b', 'x', 'm', 'l'};
    tagged.insert(tagged.end(), data, data + size);
    Load(tagged.data(), tagged.size());
    return 0;
}
