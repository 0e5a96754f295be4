#include "Gfx/PyNoise.h"

#include <gtest/gtest.h>

#include "Gfx/Noise/Noise.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

class PyNoiseCases : public testing::TestWithParam<PyScriptCase> {
protected:
    // The program's start-up steps for the module's state.
    static void SetUpTestSuite() {
        NoiseCurlStartup();
        NoiseStartup();
    }
};

TEST_P(PyNoiseCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(GetParam().code), GetParam().expected) << GetParam().code;
}

const PyScriptCase NOISE_CASES[] = {
    // Noise3: the default seed, other seeds, zero at integer points.
    {"p = (0.3, 1.7, -2.2)\nr = noise.Noise3().get(p) == noise.Noise3(12345).get(p), "
     "noise.Noise3(1).get(p) != noise.Noise3(2).get(p), noise.Noise3(5).get((1, 2, 3))",
     "(True, True, 0.0)"},
    {"r = noise.perlin(float3(1, 2, 3)), noise.perlin(0.5) != 0", "(0.0, True)"},
    // Curl: names without case, the radial ripple has none.
    {"c = noise.curl((0.3, 0.6, 0.2), 'NOISE')\nr = type(c).__name__, c == noise.curl((0.3, 0.6, 0.2), 'noise')",
     "('float3', True)"},
    {"c = noise.curl((0.3, 0.6, 0.2), 'Ripple')\nr = max(abs(c.x), abs(c.y), abs(c.z)) < 1e-2", "True"},
    {"r = noise.curl((0, 0, 0), 'swirl')", "RuntimeError: Invalid potential function 'swirl'."},
    // Multiband: band 0 and above are not summed; two bands over their variance.
    {"r = noise.multibandWavelet((1, 2, 3), None, 0, (1.0,))", "0.0"},
    {"p = float3(1.3, 2.6, -0.4)\n"
     "e = (noise.wavelet(p * 0.25) + 0.5 * noise.wavelet(p * 0.5)) / math.sqrt(1.25 * 0.21)\n"
     "r = abs(noise.multibandWavelet(p, None, -3, (1, 0.5)) - e) < 1e-5",
     "True"},
    {"r = abs(noise.wavelet((1.3, 2.6, -0.4)) - noise.wavelet((65.3, 2.6, 63.6))) < 1e-5", "True"},
    // Gaussian pairs after a reset come from one draw.
    {"core.randSeed(5)\nnoise.gaussianReset()\na, b = noise.gaussian(), noise.gaussian()\n"
     "core.randSeed(5)\nnoise.gaussianReset()\nr = (a, b) == (noise.gaussian(), noise.gaussian())",
     "True"},
    // Argument errors name the function of the format.
    {"r = noise.perlin('x')", "TypeError: noise: the point must be a float3, a tuple or a number, not str"},
    {"r = noise.perlin()", "TypeError: noise() takes exactly 1 argument (0 given)"},
    {"r = noise.wavelet()", "TypeError: waveletNoise() takes exactly 1 argument (0 given)"},
    {"r = noise.wavelet((math.nan, 0, 0))", "ValueError: wavelet: the point (nan, 0, 0) is not finite"},
    {"r = noise.wavelet(math.inf)", "ValueError: wavelet: the point (inf, inf, inf) is not finite"},
    {"r = noise.multibandWavelet((1, 2, 3), None, -1, [1])",
     "TypeError: waveletNoiseMultiband: weights must be a tuple of numbers"},
    {"r = noise.multibandWavelet((1, 2, 3), None, -1, (1, 'a'))", "TypeError: waveletNoiseMultiband: weight 1 is not a number"},
    {"r = noise.multibandWavelet((1, 2, 3), None)",
     "TypeError: waveletNoiseMultiband() takes exactly 4 arguments (2 given)"},
};
INSTANTIATE_TEST_SUITE_P(Noise, PyNoiseCases, testing::ValuesIn(NOISE_CASES));

}  // namespace
