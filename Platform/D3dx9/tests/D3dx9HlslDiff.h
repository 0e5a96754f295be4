#pragma once
// One round of the differential check of the HLSL compiler, shared by its test and its fuzz
// target: the random function of a seed, compiled for the four profiles, run on inputs drawn
// from the same seed and compared with its own evaluation.

#include "Platform/D3dx9/tests/D3dx9HlslRandom.h"
#include "Platform/D3dx9/tests/D3dx9HlslRun.h"

#include <random>
#include <string>

namespace Platform {

struct HlslDiffCounts {
    unsigned compiled = 0, overLimit = 0, runs = 0, compared = 0;
    unsigned counted = 0;  // compiled with a loop of count N
};

// An empty string when every run matches; else the source, profile, inputs and results.
inline std::string HlslDiffOne(uint32_t seed, HlslDiffCounts* counts, bool extended = false) {
    static const char* const profiles[] = {"vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"};
    std::mt19937 rng(seed * 7919u);
    auto draw = [&](double range) { return double(float((double(rng() % 20001) / 10000 - 1) * range)); };
    HlslRandomInputs inputs[3];
    for (HlslRandomInputs& in : inputs) {
        for (int i = 0; i < 4; ++i) {
            in.in[i] = draw(2);
            in.a[i] = draw(2);
            in.b[i] = draw(2);
            for (auto& u : in.u)
                u[i] = draw(2);
            for (auto& row : in.m)
                row[i] = draw(1);
        }
        in.count = int(rng() % 7);  // U has 6 elements: U[i] stays inside
    }
    for (const char* profile : profiles) {
        bool pixel = profile[0] == 'p';
        CHlslRandomFunction function(seed, !pixel, std::string(profile) != "ps_2_0", extended);
        std::string source = function.Source(pixel ? "COLOR" : "POSITION");
        HlslCompiled compiled = HlslCompile(source, profile);
        if (compiled.hr != S_OK) {
            // Only the profile's limits may refuse a function of the subset.
            if (compiled.errors.find(" allows ") != std::string::npos) {
                ++counts->overLimit;
                continue;
            }
            return std::string(profile) + " refused:\n" + source + compiled.errors;
        }
        ++counts->compiled;
        counts->counted += source.find("i < N") != std::string::npos;
        for (const HlslRandomInputs& in : inputs) {
            ++counts->runs;
            double expect[4], scale = 1;
            if (!function.Evaluate(in, expect, &scale))
                continue;
            ++counts->compared;
            HlslUniforms uniforms;
            auto put = [&](const char* name, const double* values, int count) {
                for (int i = 0; i < count; ++i)
                    uniforms[name].push_back(float(values[i]));
            };
            put("A", in.a, 4);
            put("B", in.b, 4);
            uniforms["N"] = {float(in.count)};
            for (const auto& u : in.u)
                put("U", u, 4);
            for (int col = 0; col < 4; ++col) {
                for (int row = 0; row < 4; ++row)
                    uniforms["M"].push_back(float(in.m[row][col]));
            }
            ShaderLane lane;
            for (int i = 0; i < 4; ++i)
                lane.input[0][i] = lane.texCoord[0][i] = float(in.in[i]);
            std::string error;
            if (!HlslRun(compiled.words, uniforms, &lane, &error))
                return std::string(profile) + " does not run: " + error + "\n" + source;
            const float* out = HlslFirstOutput(lane, pixel, profile[3] == '3');
            for (int i = 0; i < 4; ++i) {
                if (std::fabs(double(out[i]) - expect[i]) > 2e-4 * scale) {
                    char line[256];
                    snprintf(line, sizeof(line), "%s seed %u component %d: %.7g, expected %.7g (In %g %g %g %g)\n",
                             profile, seed, i, double(out[i]), expect[i], in.in[0], in.in[1], in.in[2], in.in[3]);
                    return line + source;
                }
            }
        }
    }
    return {};
}

}  // namespace Platform
