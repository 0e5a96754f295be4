// Reads arbitrary bytes as a curve document and evaluates the curve at outlying times
// and at each key time: no value from the file may reach an assertion or a fault.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Gfx/Curve/Curve.h"
#include "Services/Xml/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000)
        return 0;
    IXmlNode* root = XmlLoadFromMemory(unsigned(size), data);
    if (!root)
        return 0;
    CCurve curve;
    curve.Read(root);
    volatile float sink = 0.0f;
    for (float t : {0.0f, 1e30f, -1e30f, NAN})
        sink = sink + curve.Evaluate(t);
    for (unsigned i = 0; i < curve.GetKeyCount() && i < 64; ++i)
        sink = sink + curve.Evaluate(curve.GetTimes()[i]);
    IXmlNode* out = XmlNodeCreate();
    curve.Write(out);
    XmlNodeDelete(out);
    XmlNodeDelete(root);
    return 0;
}
