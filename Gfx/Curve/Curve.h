// CCurve: the demo's keyframed animation curve. Keys (time, value) in ascending time
// are interpolated by step, linear or Catmull-Rom spline, then a modifier combines the
// result with a periodic, noise or spectrum function. Every step is computed in single
// precision. Curves are stored as XML elements (Read/Write below, the one curve format
// of the demo) and are used on the script thread only.
//
// Curve XML, on the element passed in (attribute: written as / read default):
//   "id" "%u", only when the id is not -1 / -1      "name" / ""      "type" / "Step"
//   "min" "%g" / 0      "max" "%g" / 1
//   child "modifier", only when op is not None: "op" / "None", "function" / "FFT",
//       "min" / 0, "max" / 1, "frequency" / 1, "fftPos" "%u" / 0
//   child "keys" with one child per key ("key"): "time" / 0, "value" / 0
// Names are read without ASCII case; an unknown name reads as the table's first entry
// and a number that does not parse reads as 0. "%g" keeps six significant digits.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Handle/RefObject.h"
#include "Services/Math/Cubic.h"

class IXmlNode;

enum CurveType : u32 {
    CURVE_TYPE_STEP = 0,
    CURVE_TYPE_LINEAR = 1,
    CURVE_TYPE_SPLINE = 2,
    CURVE_TYPE_COUNT = 3,
};

enum CurveModifierOp : u32 {
    CURVE_OP_NONE = 0,
    CURVE_OP_ADD = 1,
    CURVE_OP_MULTIPLY = 2,
    CURVE_OP_SUBTRACT = 3,
    CURVE_OP_COUNT = 4,
};

enum CurveModifierFunction : u32 {
    CURVE_FUNCTION_FFT = 0,
    CURVE_FUNCTION_RANDOM = 1,
    CURVE_FUNCTION_SAW = 2,
    CURVE_FUNCTION_SINE = 3,
    CURVE_FUNCTION_SQUARE = 4,
    CURVE_FUNCTION_COUNT = 5,
};

// The enumerations' names in value order ("Step", "Linear", "Spline"; "None", "Add",
// "Multiply", "Subtract"; "FFT", "Random", "Saw", "Sine", "Square").
const wchar* const* CurveTypeNames();
const wchar* const* CurveOpNames();
const wchar* const* CurveFunctionNames();

// Spectrum source of the FFT function: the level of one bin.
using CurveFftSource = float (*)(u32 bin);

// Copied as a whole.
struct CurveModifier {
    CurveModifierFunction function = CURVE_FUNCTION_SINE;
    CurveModifierOp op = CURVE_OP_NONE;
    float min = 0.0f;                   // generated 0 maps to this
    float max = 1.0f;                   // generated 1 maps to this
    float frequency = 1.0f;             // cycles per second: Random, Saw, Sine, Square
    CurveFftSource fftSource = nullptr;  // never stored in XML
    u32 fftPos = 0;                     // bin passed to fftSource
};

// The keys around t among n > 0 keys in ascending time: the segment k0..k1 with its outer
// neighbours (an end key stands in for a missing one). With one key, before the first
// key or after the last, hold is set and all four are the key whose value holds there.
// timeAt(i) answers key i's time.
struct CurveSegment {
    unsigned prev, k0, k1, next;
    bool hold;
};
template <class TimeAt>
CurveSegment CurveFindSegment(float t, unsigned n, TimeAt timeAt) {
    // Lower bound: the first key whose time is not below t.
    unsigned lo = 0, hi = n;
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (timeAt(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == n || n == 1)
        return {n - 1, n - 1, n - 1, n - 1, true};
    const unsigned k = lo ? lo - 1 : 0;
    if (timeAt(k) > t)
        return {k, k, k, k, true};
    const unsigned k1 = k + 1;
    return {k ? k - 1 : 0, k, k1, k + 2 < n ? k + 2 : k1, false};
}

class CCurve : public CRefObject {
public:
    struct Key {
        float time, value;
    };

    CCurve();
    ~CCurve() override = default;

    // Deletes the curve (its count must be 0).
    virtual void FinalRelease() { delete this; }
    // Copies count times and values; the caller gives ascending times.
    virtual void SetKeys(unsigned count, const float* times, const float* values);
    virtual void SetName(const wchar* name);

    CurveType GetType() const { return m_type; }
    void SetType(CurveType type) { m_type = type; }
    const CurveModifier& GetModifier() const { return m_mod; }
    void SetModifier(const CurveModifier& mod) { m_mod = mod; }
    unsigned GetKeyCount() const { return m_times.Count(); }
    const float* GetTimes() const { return m_times.Ptr(); }
    const float* GetValues() const { return m_values.Ptr(); }
    const wchar* GetName() const { return m_name.Ptr(); }

    // The value at t seconds, modifier applied. Before the first key the first value,
    // after the last the last; 0 (then the modifier) without keys. Allocates nothing
    // after the first call of any curve.
    float Evaluate(float t) const;
    // The value between k0 and k1 with their outer neighbours, modifier applied; for
    // keys not (yet) stored in the curve.
    float EvaluateSegment(float t, const Key& prev, const Key& k0, const Key& k1, const Key& next) const;
    float ApplyModifier(float t, float v) const;

    // Fills the curve from an element; always true.
    bool Read(const IXmlNode* node);
    // Sets the attributes and appends the children; existing children stay.
    void Write(IXmlNode* node) const;
    // A new curve (count 0) with every field copied and offset added to each key time.
    CCurve* Clone(float offset) const;

    i32 m_id = -1;                  // -1: no id (not written)
    CurveModifier m_mod;
    TFArray<wchar, CArrayGrowExact> m_name;  // terminator included
    float m_min = 0.0f;             // value range: stored and saved, not evaluated
    float m_max = 1.0f;
    TFArray<float> m_times;         // ascending
    CurveType m_type = CURVE_TYPE_SPLINE;
    TFArray<float> m_values;        // as many as m_times
};
