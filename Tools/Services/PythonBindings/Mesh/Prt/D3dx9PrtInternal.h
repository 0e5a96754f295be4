#pragma once
// What the engine and the compressor of the radiance transfer share, and the rays of a
// vertex (the benchmarks trace the same ones).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Core/Basics/Coord.h"
#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9Prt.h"

namespace Platform {

// The floats of a buffer made by D3DXCreatePRTBuffer, in its layout.
float* PrtBufferData(ID3DXPRTBuffer* buffer);

// How far rays start off the surface for a mesh of this bounding-box diagonal.
inline float PrtRayOffset(double diagonal) { return float(diagonal > 0.0 ? 1e-4 * diagonal : 1e-6); }

// The cosine-weighted rays of one vertex: an origin `offset` along the unit normal and
// directions from a splitmix64 stream seeded by the vertex index. Not valid (no rays) for
// a zero or non-finite normal or position.
class CPrtRays {
public:
    CPrtRays(const Coord3f& position, const Coord3f& normal, float offset, uint32_t vertex)
        : m_state(uint64_t(vertex) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
        const double n[3] = {normal.x, normal.y, normal.z};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        m_valid = length > 0.0 && std::isfinite(length) && std::isfinite(position.x + position.y + position.z);
        if (!m_valid)
            return;
        for (int k = 0; k < 3; ++k)
            m_n[k] = n[k] / length;
        m_origin = {float(position.x + m_n[0] * offset), float(position.y + m_n[1] * offset),
                    float(position.z + m_n[2] * offset)};
        // A frame about the normal (Frisvad's, with the pole case through the sign).
        const double sign = std::copysign(1.0, m_n[2]);
        const double a = -1.0 / (sign + m_n[2]);
        const double b = m_n[0] * m_n[1] * a;
        m_t[0] = 1.0 + sign * m_n[0] * m_n[0] * a;
        m_t[1] = sign * b;
        m_t[2] = -sign * m_n[0];
        m_b[0] = b;
        m_b[1] = sign + m_n[1] * m_n[1] * a;
        m_b[2] = -m_n[1];
    }

    bool Valid() const { return m_valid; }
    const Coord3f& Origin() const { return m_origin; }

    // The next unit direction.
    void Next(double out[3]) {
        const double u1 = Uniform(), u2 = Uniform();
        const double r = std::sqrt(u1), phi = 2.0 * M_PI * u2;
        const double x = r * std::cos(phi), y = r * std::sin(phi), z = std::sqrt(std::max(0.0, 1.0 - u1));
        double length = 0.0;
        for (int k = 0; k < 3; ++k) {
            out[k] = x * m_t[k] + y * m_b[k] + z * m_n[k];
            length += out[k] * out[k];
        }
        length = std::sqrt(length);
        for (int k = 0; k < 3; ++k)
            out[k] /= length;
    }

private:
    double Uniform() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return double((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }

    uint64_t m_state;
    bool m_valid = false;
    Coord3f m_origin{};
    double m_n[3] = {}, m_t[3] = {}, m_b[3] = {};
};

}  // namespace Platform
