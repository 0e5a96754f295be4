/*
 * Checks curve.Curve by running short Python scripts through PyTestRun and comparing the text of
 * their r, or of the exception they raise, with an expected string. One parameterised test takes
 * its rows from a table, so a new case needs only a new row.
 */
#include "Gfx/PyCurve.h"

#include <gtest/gtest.h>
#include <string>

#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

class PyCurveCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyCurveCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(GetParam().code), GetParam().expected) << GetParam().code;
}

// Binds d to a linear curve through (0, 1) and (2, 5), so between the keys the value is 1 + 2t: 3
// at time 1 and 2 at 0.5. Outside them the nearest key's value holds.
#define CURVE_XML \
    "d = xml.parse('<c type=\"Linear\"><keys><key time=\"0\" value=\"1\"/><key time=\"2\" value=\"5\"/></keys></c>')\n"

const PyScriptCase CURVE_CASES[] = {
    {"c = curve.Curve(1, x=2)\nr = type(c).__name__, curve.Curve.__doc__, c.evaluate(3.0)", "('Curve', 'Curve object', 0.0)"},
    {"r = curve.Curve().read(None)", "None"},
    {"c = curve.Curve()\nr = c.read(xml.parse('<c/>'))", "True"},
    // Read, evaluate, save and read back.
    {CURVE_XML "c = curve.Curve()\nc.read(d)\nr = c.evaluate(1.0), c.evaluate(-1.0), c.evaluate(9.0)",
     "(3.0, 1.0, 5.0)"},
    {CURVE_XML
         "c = curve.Curve()\nc.read(d)\nn = xml.XmlNode('curve')\nr = c.save(n)\n"
         "c2 = curve.Curve()\nc2.read(n)\nr = r, n.attributeGet('type'), c2.evaluate(0.5)",
     "(None, 'Linear', 2.0)"},
    // Anything but an xml.XmlNode.
    {"r = curve.Curve().read(3)", "TypeError: read expected a xml.XmlNode."},
    {"r = curve.Curve().save(None)", "TypeError: save expected a xml.XmlNode."},
    {"r = curve.Curve().evaluate('x')", "TypeError: evaluate: must be real number, not str"},
};
INSTANTIATE_TEST_SUITE_P(Curve, PyCurveCases, testing::ValuesIn(CURVE_CASES));

// core.catmull shares the curve's cubic.
TEST(PyCurve, CatmullStillAgrees) { EXPECT_EQ(PyTestRun("r = core.catmull([0, 1, 2, 3], 0.5)"), "1.5"); }

}  // namespace
