/*
 * Evaluates keyframed curves and converts them to and from XML. Evaluate finds the keys around a
 * time, interpolates between them and hands the result to ApplyModifier, which held end values and
 * curves without keys pass through too; EvaluateSegment does the same with keys supplied by the
 * caller. All curves share one noise table, filled without a lock by the first call that reaches
 * ApplyModifier. Read and Write go through the same name tables, so the order of those tables ties
 * the file format to the enumerations.
 */
#include "Gfx/Curve/Curve.h"

#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Services/Xml/Xml.h"

namespace {

constexpr unsigned CURVE_GROW_STEP = 64;
// Must stay a power of two, since RandomAt wraps neighbouring cells with size - 1 as a bit mask.
constexpr unsigned CURVE_NOISE_SIZE = 2048;
constexpr float CURVE_PI = 3.1415927f;
constexpr float CURVE_HALF_PI = 1.5707964f;

// The position in each table is the enumeration value: Read casts the index it finds and Write
// indexes by value. Entry 0 is also what an unknown name becomes, so reordering changes how files
// load.
const wchar* const s_typeNames[CURVE_TYPE_COUNT] = {u"Step", u"Linear", u"Spline"};
const wchar* const s_opNames[CURVE_OP_COUNT] = {u"None", u"Add", u"Multiply", u"Subtract"};
const wchar* const s_functionNames[CURVE_FUNCTION_COUNT] = {u"FFT", u"Random", u"Saw", u"Sine", u"Square"};

// One table for every curve, filled on the first modifier evaluation from its own
// generator (the C runtime's step from state 0), so it never depends on script seeds.
float s_noiseTable[CURVE_NOISE_SIZE];
bool s_noiseFilled;

// Entries run from 0 to 1. The state relies on 32-bit wraparound; the first step gives 2531011,
// whose upper half is 38, so entry 0 is 38 / 32767, about 0.00116.
void NoiseTableFill() {
    u32 state = 0;
    for (float& entry : s_noiseTable) {
        state = state * 214013u + 2531011u;
        entry = static_cast<float>(static_cast<double>((state >> 16) & 0x7FFF) / 32767.0);
    }
    s_noiseFilled = true;
}

// The Random function: the noise table read as a periodic Catmull-Rom spline.
float RandomAt(float x) {
    if (!(x > 0.0f))  // negative and NaN
        x = 0.0f;
    const float cell = std::floor(x);
    // fmod of a float is exact: the cell number modulo the table size for any x (the
    // large floats are whole multiples of it); infinity counts as cell 0.
    const unsigned i = std::isfinite(cell) ? static_cast<unsigned>(std::fmod(cell, float(CURVE_NOISE_SIZE))) : 0;
    const float* table = s_noiseTable;
    // The mask closes the table into a ring: for cell 0, i - 1 wraps to the largest unsigned value
    // and masks to 2047, and for cell 2047, i + 1 masks to 0.
    const unsigned mask = CURVE_NOISE_SIZE - 1;
    return CatmullRom(table[(i - 1) & mask], table[i], table[(i + 1) & mask], table[(i + 2) & mask], x - cell);
}

// Index of the matching name, or 0 for any other text.
u32 NameIndex(const wchar* const* names, unsigned count, const wchar* text) {
    for (unsigned i = 0; i < count; ++i) {
        if (!StrCmpI(names[i], text, 0xFFFFFFFF))
            return i;
    }
    return 0;
}

// The default is text and takes the same parse as a value from the file.
float ReadFloat(const IXmlNode* node, const wchar* name, const wchar* defaultValue) {
    return StrToFloat(node->GetAttribute(name, defaultValue), nullptr);
}

u32 ReadUnsigned(const IXmlNode* node, const wchar* name, const wchar* defaultValue) {
    return StrToUnsigned(node->GetAttribute(name, defaultValue), nullptr, 10);
}

// Step, linear or spline between v0 and v1 (fraction f) with the outer values p0, p3;
// any type beyond Linear is the spline.
float Interpolate(CurveType type, float f, float p0, float v0, float v1, float p3) {
    if (type == CURVE_TYPE_STEP)
        return v0;
    if (type == CURVE_TYPE_LINEAR)
        return v0 + (v1 - v0) * f;
    return CatmullRom(p0, v0, v1, p3, f);
}

// Keys with equal times would divide by zero; fraction 0 picks the earlier one instead. With times
// 1, 1, 2 and t = 1 the segment is keys 0 and 1, and key 0's value results.
float Fraction(float t, float t0, float t1) { return t0 == t1 ? 0.0f : (t - t0) / (t1 - t0); }

// The count includes the terminator, so "fade" stores 5 characters. The name must not be dest's
// own text, because dest is resized before the copy.
void CopyName(TFArray<wchar, CArrayGrowExact>* dest, const wchar* name) {
    unsigned chars = 0;
    while (name[chars])
        ++chars;
    dest->SetCount(0);
    dest->SetCount(chars + 1);
    ArrayCopy(dest->Ptr(), name, chars + 1);
}

}  // namespace

const wchar* const* CurveTypeNames() { return s_typeNames; }
const wchar* const* CurveOpNames() { return s_opNames; }
const wchar* const* CurveFunctionNames() { return s_functionNames; }

CCurve::CCurve() {
    m_times.SetGrowStep(CURVE_GROW_STEP);
    m_values.SetGrowStep(CURVE_GROW_STEP);
    // Stores a lone terminator, so GetName gives a valid empty string before any SetName.
    CopyName(&m_name, u"");
}

// The times are neither sorted nor checked, yet the binary search in CurveFindSegment depends on
// their order. The inputs must not be the curve's own arrays, which are resized before the copy.
void CCurve::SetKeys(unsigned count, const float* times, const float* values) {
    m_times.SetCount(0);
    m_values.SetCount(0);
    m_times.SetCount(count);
    m_values.SetCount(count);
    ArrayCopy(m_times.Ptr(), times, count);
    ArrayCopy(m_values.Ptr(), values, count);
}

void CCurve::SetName(const wchar* name) { CopyName(&m_name, name); }

float CCurve::Evaluate(float t) const {
    const unsigned n = m_times.Count();
    if (!n)
        return ApplyModifier(t, 0.0f);
    const float* times = m_times.Ptr();
    const float* values = m_values.Ptr();
    // For times 0, 1, 2, 3 and t = 1.5 this gives keys 0, 1, 2, 3 and fraction 0.5. A t exactly on
    // a later key belongs to the segment ending there: t = 2 gives keys 1 and 2 with fraction 1,
    // so Step still returns key 1's value while Linear has reached key 2's.
    const CurveSegment s = CurveFindSegment(t, n, [times](unsigned i) { return times[i]; });
    if (s.hold)
        return ApplyModifier(t, values[s.k0]);
    const float f = Fraction(t, times[s.k0], times[s.k1]);
    return ApplyModifier(t, Interpolate(m_type, f, values[s.prev], values[s.k0], values[s.k1], values[s.next]));
}

float CCurve::EvaluateSegment(float t, const Key& prev, const Key& k0, const Key& k1, const Key& next) const {
    if (m_type >= CURVE_TYPE_COUNT)
        ASSERT_SWITCH(m_type);
    const float f = Fraction(t, k0.time, k1.time);
    return ApplyModifier(t, Interpolate(m_type, f, prev.value, k0.value, k1.value, next.value));
}

float CCurve::ApplyModifier(float t, float v) const {
    if (!s_noiseFilled)
        NoiseTableFill();
    // Leaves before the function is looked at, so fftSource is not called and v comes back
    // unchanged.
    if (m_mod.op == CURVE_OP_NONE)
        return v;
    float g = 0.0f;
    switch (m_mod.function) {
    case CURVE_FUNCTION_FFT:
        g = m_mod.fftSource ? m_mod.fftSource(m_mod.fftPos) : 0.0f;
        break;
    case CURVE_FUNCTION_RANDOM: {
        const float ft = m_mod.frequency * t;
        // Four table cells to a cycle, so the noise repeats after 2048 / 4 = 512 cycles.
        g = RandomAt(ft * 4.0f);
        break;
    }
    case CURVE_FUNCTION_SAW:
        // fmod keeps the sign of its first operand: -1.25 gives -0.25, so at negative times the
        // result falls below min.
        g = std::fmod(m_mod.frequency * t, 1.0f);
        break;
    case CURVE_FUNCTION_SINE: {
        const float angle = 2.0f * CURVE_PI * m_mod.frequency;
        // The quarter-cycle shift starts the wave at its lowest point: at frequency 1, t = 0 gives
        // 0 and t = 0.5 gives 1.
        const float phase = angle * t - CURVE_HALF_PI;
        g = std::sin(phase) * 0.5f + 0.5f;
        break;
    }
    case CURVE_FUNCTION_SQUARE:
        // The comparison is strict, so exactly half a cycle still gives 0, as does any negative
        // product.
        g = std::fmod(m_mod.frequency * t, 1.0f) > 0.5f ? 1.0f : 0.0f;
        break;
    default:
        ASSERT_SWITCH(m_mod.function);
        break;
    }
    const float range = m_mod.max - m_mod.min;
    // With min 2, max 6 and g = 0.25 this is 3.
    const float m = m_mod.min + range * g;
    switch (m_mod.op) {
    case CURVE_OP_ADD:
        return v + m;
    case CURVE_OP_MULTIPLY:
        return v * m;
    case CURVE_OP_SUBTRACT:
        return v - m;
    default:
        ASSERT_SWITCH(m_mod.op);
        return v;
    }
}

bool CCurve::Read(const IXmlNode* node) {
    // The default -1 passes through the unsigned parse and the cast back to i32, ending as the "no
    // id" value.
    m_id = static_cast<i32>(ReadUnsigned(node, u"id", u"-1"));
    SetName(node->GetAttribute(u"name", u""));
    // A missing type reads as Step, although a newly constructed curve is a spline.
    m_type = static_cast<CurveType>(NameIndex(s_typeNames, CURVE_TYPE_COUNT, node->GetAttribute(u"type", u"Step")));
    m_min = ReadFloat(node, u"min", u"0");
    m_max = ReadFloat(node, u"max", u"1");
    // Without this child the previous modifier stays. fftSource is not touched either way, so a
    // source set earlier survives a Read.
    if (const IXmlNode* mod = node->FindChild(u"modifier")) {
        m_mod.op = static_cast<CurveModifierOp>(NameIndex(s_opNames, CURVE_OP_COUNT, mod->GetAttribute(u"op", u"None")));
        m_mod.function = static_cast<CurveModifierFunction>(
            NameIndex(s_functionNames, CURVE_FUNCTION_COUNT, mod->GetAttribute(u"function", u"FFT")));
        m_mod.min = ReadFloat(mod, u"min", u"0");
        m_mod.max = ReadFloat(mod, u"max", u"1");
        m_mod.frequency = ReadFloat(mod, u"frequency", u"1");
        m_mod.fftPos = ReadUnsigned(mod, u"fftPos", u"0");
    }
    // Cleared before looking for the child, so an element without keys leaves the curve empty.
    m_times.SetCount(0);
    m_values.SetCount(0);
    if (const IXmlNode* keys = node->FindChild(u"keys")) {
        // Every child is a key, whatever its element name, in document order.
        const unsigned count = keys->GetChildCount();
        for (unsigned i = 0; i < count; ++i) {
            const IXmlNode* key = keys->GetChild(i);
            // Time and value are added in pairs to keep both arrays equally long.
            m_times.Add(ReadFloat(key, u"time", u"0"));
            m_values.Add(ReadFloat(key, u"value", u"0"));
        }
    }
    return true;
}

void CCurve::Write(IXmlNode* node) const {
    if (m_id != -1)
        node->SetAttribute(u"id", u"%u", static_cast<u32>(m_id));
    node->SetAttribute(u"name", u"%s", m_name.Ptr());
    // An out-of-range type is written as Spline, which is how Interpolate treats it.
    node->SetAttribute(u"type", u"%s", s_typeNames[m_type < CURVE_TYPE_COUNT ? m_type : CURVE_TYPE_SPLINE]);
    node->SetAttribute(u"min", u"%g", static_cast<double>(m_min));
    node->SetAttribute(u"max", u"%g", static_cast<double>(m_max));
    // The result of ASSERT is part of the condition, so an out-of-range op or function is left out
    // instead of indexing past the name tables. With op None the function, range and frequency are
    // not saved either.
    if (m_mod.op != CURVE_OP_NONE && ASSERT(m_mod.op < CURVE_OP_COUNT && m_mod.function < CURVE_FUNCTION_COUNT)) {
        IXmlNode* mod = node->CreateChild(u"modifier", XML_APPEND);
        mod->SetAttribute(u"op", u"%s", s_opNames[m_mod.op]);
        mod->SetAttribute(u"function", u"%s", s_functionNames[m_mod.function]);
        mod->SetAttribute(u"min", u"%g", static_cast<double>(m_mod.min));
        mod->SetAttribute(u"max", u"%g", static_cast<double>(m_mod.max));
        mod->SetAttribute(u"frequency", u"%g", static_cast<double>(m_mod.frequency));
        mod->SetAttribute(u"fftPos", u"%u", m_mod.fftPos);
    }
    IXmlNode* keys = node->CreateChild(u"keys", XML_APPEND);
    for (unsigned i = 0; i < m_times.Count(); ++i) {
        IXmlNode* key = keys->CreateChild(u"key", XML_APPEND);
        key->SetAttribute(u"time", u"%g", static_cast<double>(m_times[i]));
        key->SetAttribute(u"value", u"%g", static_cast<double>(m_values[i]));
    }
}

CCurve* CCurve::Clone(float offset) const {
    CCurve* clone = new CCurve;
    clone->m_id = m_id;
    clone->m_mod = m_mod;
    clone->m_name = m_name;
    clone->m_min = m_min;
    clone->m_max = m_max;
    clone->m_times = m_times;
    clone->m_type = m_type;
    clone->m_values = m_values;
    // One offset for all keys keeps them ascending. Only the keys move: the modifier is still
    // computed from the unshifted t.
    if (offset != 0.0f) {
        for (unsigned i = 0; i < clone->m_times.Count(); ++i)
            clone->m_times[i] += offset;
    }
    return clone;
}
