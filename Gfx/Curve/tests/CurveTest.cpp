/*
 * Checks curve evaluation, modifiers, XML reading and writing, and cloning against values worked
 * out apart from the code under test. Spline results come from a double-precision formula and the
 * noise table is generated again here, so an error in the curve code is not copied into the
 * expectation. Most tests build a curve, set its keys and modifier, then evaluate it at chosen
 * times. The XML tests hold their documents in a small owner that deletes the tree when the test
 * ends.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Gfx/Curve/Curve.h"
#include "Services/Xml/Xml.h"

namespace {

// Keys at 0, 1, 2, 3 (the third at 2), values 10, 20, 40, 80.
const float KEY_TIMES[] = {0.0f, 1.0f, 2.0f, 3.0f};
// Doubling values keep the interpolations apart: halfway between 20 and 40, Step gives 20, Linear
// 30 and the spline 28.125.
const float KEY_VALUES[] = {10.0f, 20.0f, 40.0f, 80.0f};

// Catmull-Rom worked out independently in double precision.
double CatmullOracle(double p0, double p1, double p2, double p3, double t) {
    // Passes through the inner points: t = 0 leaves p1, and at t = 1 the terms cancel down to p2.
    return 0.5 * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

// The curve comes back with a count of 0, so the caller ends it with delete or FinalRelease and
// not with Release.
CCurve* MakeCurve(CurveType type) {
    CCurve* curve = new CCurve;
    curve->SetType(type);
    curve->SetKeys(4, KEY_TIMES, KEY_VALUES);
    return curve;
}

struct XmlDoc {
    IXmlNode* root = nullptr;
    explicit XmlDoc(const char* text) { root = XmlLoadFromMemory(unsigned(strlen(text)), text); }
    // The expected text in WriteAndReadBack starts with this element name; Write itself sets only
    // attributes and children.
    XmlDoc() : root(XmlNodeCreate()) { root->SetName(u"curve"); }
    ~XmlDoc() { XmlNodeDelete(root); }
    std::string Text() const {
        TFArray<char> buffer;
        root->SaveText(&buffer, 2);
        // The characters are copied into the string before the buffer is freed.
        std::string text(buffer.Ptr());
        buffer.Free();
        return text;
    }
};

TEST(Curve, DefaultsAndNameTables) {
    CCurve curve;
    EXPECT_EQ(curve.m_id, -1);
    EXPECT_EQ(curve.GetType(), CURVE_TYPE_SPLINE);
    EXPECT_EQ(curve.GetModifier().function, CURVE_FUNCTION_SINE);
    EXPECT_EQ(curve.GetModifier().op, CURVE_OP_NONE);
    // Just the terminator.
    EXPECT_EQ(curve.m_name.Count(), 1u);
    EXPECT_EQ(curve.m_max, 1.0f);
    EXPECT_TRUE(std::u16string(CurveTypeNames()[2]) == u"Spline");
    EXPECT_TRUE(std::u16string(CurveOpNames()[3]) == u"Subtract");
    EXPECT_TRUE(std::u16string(CurveFunctionNames()[4]) == u"Square");
}

// At a key's own time the segment ending there is used, with fraction 1. That is why t = 2 expects
// 20 from Step, still on the second key, but 40 from Linear.
TEST(Curve, InterpolationTable) {
    struct Case {
        CurveType type;
        float t;
        double expected;
    } cases[] = {
        {CURVE_TYPE_STEP, -5.0f, 10},   // before the first key
        {CURVE_TYPE_STEP, 0.0f, 10},
        {CURVE_TYPE_STEP, 2.0f, 20},    // at the third key: the second value
        {CURVE_TYPE_STEP, 2.5f, 40},
        {CURVE_TYPE_STEP, 9.0f, 80},    // after the last key
        {CURVE_TYPE_LINEAR, 2.0f, 40},  // at the third key: the third value
        {CURVE_TYPE_LINEAR, 1.25f, 25},
        {CURVE_TYPE_LINEAR, 3.0f, 80},
        {CURVE_TYPE_SPLINE, -1.0f, 10},
        {CURVE_TYPE_SPLINE, 1.5f, CatmullOracle(10, 20, 40, 80, 0.5)},
        // The end segments repeat the end key as the missing neighbour.
        {CURVE_TYPE_SPLINE, 0.25f, CatmullOracle(10, 10, 20, 40, 0.25)},
        {CURVE_TYPE_SPLINE, 2.75f, CatmullOracle(20, 40, 80, 80, 0.75)},
    };
    for (const Case& c : cases) {
        CCurve* curve = MakeCurve(c.type);
        EXPECT_NEAR(curve->Evaluate(c.t), c.expected, 1e-4) << c.type << " at " << c.t;
        delete curve;
    }
}

TEST(Curve, FewKeysAndEqualTimes) {
    CCurve curve;
    EXPECT_EQ(curve.Evaluate(3.0f), 0.0f);
    const float one = 7.0f;
    // The same 7 serves as time and value, so the three times lie before, on and after the only
    // key.
    curve.SetKeys(1, &one, &one);
    for (float t : {-100.0f, 7.0f, 100.0f})
        EXPECT_EQ(curve.Evaluate(t), 7.0f);
    // Two keys at time 1 make a jump: at exactly 1 the first one's 5 counts, while just after it
    // the segment from 9 to 3 takes over.
    const float times[] = {1.0f, 1.0f, 2.0f}, values[] = {5.0f, 9.0f, 3.0f};
    curve.SetKeys(3, times, values);
    curve.SetType(CURVE_TYPE_LINEAR);
    EXPECT_EQ(curve.Evaluate(1.0f), 5.0f);  // fraction 0: the earlier key
}

TEST(Curve, ModifierFunctions) {
    CCurve curve;  // no keys: the modifier applied to 0
    CurveModifier mod;
    // With Add, a base of 0 and the default range 0..1, the result is the generated value itself.
    mod.op = CURVE_OP_ADD;
    struct Case {
        CurveModifierFunction function;
        float t, expected;
    } cases[] = {
        {CURVE_FUNCTION_SINE, 0.0f, 0.0f},    {CURVE_FUNCTION_SINE, 0.5f, 1.0f},
        {CURVE_FUNCTION_SQUARE, 0.25f, 0.0f}, {CURVE_FUNCTION_SQUARE, 0.75f, 1.0f},
        {CURVE_FUNCTION_SQUARE, 0.5f, 0.0f},  {CURVE_FUNCTION_SAW, 1.25f, 0.25f},
        {CURVE_FUNCTION_SAW, -1.25f, -0.25f}, {CURVE_FUNCTION_FFT, 3.0f, 0.0f},
    };
    for (const Case& c : cases) {
        mod.function = c.function;
        // SetModifier copies the struct, so a change to mod takes effect only after another call.
        curve.SetModifier(mod);
        EXPECT_NEAR(curve.Evaluate(c.t), c.expected, 1e-6) << c.function << " at " << c.t;
    }
    // Min, max and the three ops.
    mod.function = CURVE_FUNCTION_FFT;
    mod.min = 2.0f;
    mod.max = 6.0f;
    // A lambda without captures converts to the plain function pointer that CurveFftSource is. It
    // answers 0 for other bins, so passing the wrong one would show as 2 in place of 3.
    mod.fftSource = [](u32 bin) { return bin == 5 ? 0.25f : 0.0f; };
    mod.fftPos = 5;
    const float key = 10.0f;
    curve.SetKeys(1, &key, &key);
    const CurveModifierOp ops[] = {CURVE_OP_ADD, CURVE_OP_MULTIPLY, CURVE_OP_SUBTRACT};
    // The modifier amounts to 2 + (6 - 2) * 0.25 = 3, giving 10 + 3, 10 * 3 and 10 - 3. These
    // numbers are exact in binary, so equality can be demanded.
    const float results[] = {13.0f, 30.0f, 7.0f};
    for (unsigned i = 0; i < 3; ++i) {
        mod.op = ops[i];
        curve.SetModifier(mod);
        EXPECT_EQ(curve.Evaluate(0.0f), results[i]);
    }
}

TEST(Curve, RandomFunction) {
    // The table's generator: the C runtime's step from state 0, 15-bit results.
    double table[2048];
    // Has to be a 32-bit unsigned, because the generator relies on wraparound.
    unsigned state = 0;
    for (double& entry : table) {
        state = state * 214013u + 2531011u;
        entry = ((state >> 16) & 0x7FFF) / 32767.0;
    }
    CCurve curve;
    const float key = 3.0f;
    curve.SetKeys(1, &key, &key);
    CurveModifier mod;
    mod.function = CURVE_FUNCTION_RANDOM;
    curve.SetModifier(mod);
    // Random is already selected here, but without an op it must not show.
    EXPECT_EQ(curve.Evaluate(0.3f), 3.0f);  // op None passes through
    mod.op = CURVE_OP_ADD;
    mod.frequency = 0.5f;
    curve.SetModifier(mod);
    // x = 0.5 * 2.75 * 4 = 5.5; cell 0 wraps its left neighbour to 2047.
    EXPECT_NEAR(curve.Evaluate(2.75f), 3.0 + CatmullOracle(table[4], table[5], table[6], table[7], 0.5), 1e-5);
    // Here x = 0.5 * 0.125 * 4 = 0.25.
    EXPECT_NEAR(curve.Evaluate(0.125f), 3.0 + CatmullOracle(table[2047], table[0], table[1], table[2], 0.25), 1e-5);
    EXPECT_NEAR(curve.Evaluate(-4.0f), 3.0 + table[0], 1e-5);  // negative x counts as 0
    // Beyond the range a 32-bit conversion covers, the cell still wraps the table:
    // x = 2^23 + 2048 * 3 + 6 lands on cell 6.
    mod.frequency = 1.0f;
    curve.SetModifier(mod);
    // Dividing by 4 and multiplying by it again are exact here, so x is a whole number, the
    // fraction is 0 and the spline returns the table entry itself.
    EXPECT_NEAR(curve.Evaluate((8388608.0f + 6144.0f + 6.0f) / 4.0f), 3.0 + table[6], 1e-5);
    // Outside values evaluate without faults.
    for (float t : {1e30f, -1e30f, NAN, INFINITY})
        (void)curve.Evaluate(t);
}

TEST(Curve, EvaluateSegmentUsesTheGivenKeys) {
    // The curve has no keys of its own, so a result taken from stored keys would be 0.
    CCurve curve;
    const CCurve::Key prev = {0, 10}, k0 = {1, 20}, k1 = {2, 40}, next = {3, 80};
    EXPECT_NEAR(curve.EvaluateSegment(1.5f, prev, k0, k1, next), CatmullOracle(10, 20, 40, 80, 0.5), 1e-4);
    curve.SetType(CURVE_TYPE_LINEAR);
    EXPECT_EQ(curve.EvaluateSegment(1.5f, prev, k0, k1, next), 30.0f);
    curve.SetType(CURVE_TYPE_STEP);
    EXPECT_EQ(curve.EvaluateSegment(1.5f, prev, k0, k1, next), 20.0f);
}

TEST(Curve, ReadDefaultsAndBadValues) {
    XmlDoc doc(
        "<curve name=\"wave\" min=\"abc\"><modifier op=\"mULTIPLY\" function=\"bogus\" frequency=\"2.5\"/>"
        "<keys><key time=\"1\" value=\"2\"/><other time=\"0.5\" value=\"x\"/></keys></curve>");
    ASSERT_NE(doc.root, nullptr);
    CCurve curve;
    EXPECT_TRUE(curve.Read(doc.root));
    EXPECT_EQ(curve.m_id, -1);
    EXPECT_EQ(curve.GetType(), CURVE_TYPE_STEP);  // no "type" reads Step
    EXPECT_TRUE(std::u16string(curve.GetName()) == u"wave");
    EXPECT_EQ(curve.m_min, 0.0f);
    EXPECT_EQ(curve.GetModifier().op, CURVE_OP_MULTIPLY);
    // An unknown name falls to the table's first entry, not to the Sine that a new modifier starts
    // with.
    EXPECT_EQ(curve.GetModifier().function, CURVE_FUNCTION_FFT);
    EXPECT_EQ(curve.GetModifier().frequency, 2.5f);
    ASSERT_EQ(curve.GetKeyCount(), 2u);  // any child is a key, kept in document order
    // The second key is earlier than the first, which shows that reading does not sort.
    EXPECT_EQ(curve.GetTimes()[1], 0.5f);
    EXPECT_EQ(curve.GetValues()[1], 0.0f);

    // Without "modifier" the modifier stays; without "keys" the keys go.
    CurveModifier add;
    add.op = CURVE_OP_ADD;
    curve.SetModifier(add);
    // Read into the same curve, to show what a second Read keeps and what it replaces.
    XmlDoc bare("<curve id=\"7\" type=\"linear\"/>");
    curve.Read(bare.root);
    EXPECT_EQ(curve.GetModifier().op, CURVE_OP_ADD);
    EXPECT_EQ(curve.GetKeyCount(), 0u);
    EXPECT_EQ(curve.m_id, 7);
    EXPECT_EQ(curve.GetType(), CURVE_TYPE_LINEAR);
}

TEST(Curve, WriteAndReadBack) {
    CCurve curve;
    curve.m_id = 3;
    curve.SetName(u"fade");
    curve.m_min = -2.5f;
    // Both values need more than six digits, so the text below shows the rounding: 12345.678 is
    // written as 12345.7.
    const float times[] = {0.0f, 1.2345678f}, values[] = {1.0f / 3.0f, 12345.678f};
    curve.SetKeys(2, times, values);
    XmlDoc none;
    curve.Write(none.root);
    EXPECT_EQ(none.Text(),
              "<curve id=\"3\" name=\"fade\" type=\"Spline\" min=\"-2.5\" max=\"1\">\n"
              "  <keys>\n"
              "    <key time=\"0\" value=\"0.333333\"/>\n"
              "    <key time=\"1.23457\" value=\"12345.7\"/>\n"
              "  </keys>\n"
              "</curve>\n");
    CCurve plain;
    plain.Read(none.root);
    EXPECT_EQ(plain.GetModifier().op, CURVE_OP_NONE);

    CurveModifier mod;
    mod.op = CURVE_OP_SUBTRACT;
    mod.function = CURVE_FUNCTION_SQUARE;
    // A power of two with a short decimal form, so it returns from the text exactly and can be
    // compared for equality.
    mod.frequency = 0.125f;
    mod.fftPos = 9;
    curve.SetModifier(mod);
    // A fresh document, because Write appends children: a second write into the first one would
    // leave two "keys" elements.
    XmlDoc full;
    curve.Write(full.root);
    CCurve back;
    back.Read(full.root);
    EXPECT_EQ(back.m_id, 3);
    EXPECT_EQ(back.GetType(), CURVE_TYPE_SPLINE);
    EXPECT_EQ(back.GetModifier().op, CURVE_OP_SUBTRACT);
    EXPECT_EQ(back.GetModifier().function, CURVE_FUNCTION_SQUARE);
    EXPECT_EQ(back.GetModifier().frequency, 0.125f);
    EXPECT_EQ(back.GetModifier().fftPos, 9u);
    ASSERT_EQ(back.GetKeyCount(), 2u);
    // The first time is 0 and so is its tolerance, so it must come back exactly. For 1.2345678 the
    // text 1.23457 is off by about 2.2e-6, within the 6.2e-6 allowed.
    for (unsigned i = 0; i < 2; ++i) {
        // Six significant digits: within half a unit of the sixth.
        EXPECT_NEAR(back.GetTimes()[i], times[i], std::fabs(times[i]) * 5e-6);
        EXPECT_NEAR(back.GetValues()[i], values[i], std::fabs(values[i]) * 5e-6);
    }
}

TEST(Curve, CloneCopiesEveryFieldAndShiftsTimes) {
    CCurve* curve = MakeCurve(CURVE_TYPE_LINEAR);
    // These fields are moved off their defaults, so one that Clone forgot would be noticed.
    curve->m_id = 4;
    curve->SetName(u"n");
    curve->m_max = 5.0f;
    CurveModifier mod;
    mod.op = CURVE_OP_ADD;
    curve->SetModifier(mod);
    CCurve* clone = curve->Clone(10.0f);
    EXPECT_EQ(clone->GetRefCount(), 0);
    EXPECT_EQ(clone->m_id, 4);
    EXPECT_TRUE(std::u16string(clone->GetName()) == u"n");
    EXPECT_EQ(clone->m_max, 5.0f);
    EXPECT_EQ(clone->GetType(), CURVE_TYPE_LINEAR);
    EXPECT_EQ(clone->GetModifier().op, CURVE_OP_ADD);
    EXPECT_EQ(clone->GetTimes()[3], 13.0f);
    // The modifier does not shift with the keys, but at frequency 1 an offset of 10 is ten whole
    // cycles. Both times fall on the crest of the sine, so each side is 30 + 1 = 31.
    EXPECT_EQ(clone->Evaluate(11.5f), curve->Evaluate(1.5f));
    // Both counts are still 0, as FinalRelease requires.
    clone->FinalRelease();
    curve->FinalRelease();
}

}  // namespace
