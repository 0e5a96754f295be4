// The transfer buffers and the tracing engine: direct visibility, interreflection and
// dipole subsurface scattering, vertex by vertex over an AABB tree of the mesh.

#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9Prt.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Platform/D3dx9/Mesh/D3dx9MeshObject.h"
#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9PrtInternal.h"
#include "Services/AabbTree/AabbTree.h"
#include "Platform/D3dx9/D3dx9ShBasis.h"

namespace Platform {

namespace {

// Computes, for each mesh vertex, how distant spherical-harmonic light reaches it, and stores the
// result as floats in transfer buffers. An engine copies the geometry once and builds a tree over
// it. It then needs a ray count and a material before direct light can be traced into a buffer,
// which later bounce and scattering passes read as their input. Passes split the vertices over
// pool threads; a vertex writes only its own slice of the output, so no lock is needed. The count
// here is shared by all engines, and 0 picks a default from the pool size.
std::atomic<UINT> s_workers{0};

// ---- Buffers -----------------------------------------------------------------------------------

class CPrtBuffer final : public TD3dxObject<ID3DXPRTBuffer> {
public:
    CPrtBuffer(UINT samples, UINT coeffs, UINT channels)
        : m_samples(samples), m_coeffs(coeffs), m_channels(channels),
          m_data(size_t(samples) * coeffs * channels, 0.0f) {}

    UINT GetNumSamples() override { return m_samples; }
    UINT GetNumCoeffs() override { return m_coeffs; }
    UINT GetNumChannels() override { return m_channels; }
    // Hands out a pointer into the buffer's own storage, so there is nothing to write back on
    // unlock. The range test subtracts instead of adding, so a huge count cannot wrap around: with
    // 10 samples and start 8, a count of 2 passes and 3 is refused.
    HRESULT LockBuffer(UINT start, UINT count, float** data) override {
        if (!data || start > m_samples || count > m_samples - start)
            return D3DERR_INVALIDCALL;
        *data = m_data.data() + size_t(start) * m_coeffs * m_channels;
        return D3D_OK;
    }
    HRESULT UnlockBuffer() override { return D3D_OK; }
    HRESULT AddBuffer(ID3DXPRTBuffer* buffer) override {
        if (!buffer || !SameShape(buffer))
            return D3DERR_INVALIDCALL;
        const std::vector<float>& other = static_cast<CPrtBuffer*>(buffer)->m_data;
        for (size_t i = 0; i < m_data.size(); ++i)
            m_data[i] += other[i];
        return D3D_OK;
    }

    // Compares the three counts one by one, not the total size: 2 samples of 9 coefficients and 9
    // samples of 2 hold equally many floats but lay them out differently.
    bool SameShape(ID3DXPRTBuffer* other) const {
        return other->GetNumSamples() == m_samples && other->GetNumCoeffs() == m_coeffs &&
               other->GetNumChannels() == m_channels;
    }
    std::vector<float>& Data() { return m_data; }

private:
    ~CPrtBuffer() override = default;

    UINT m_samples, m_coeffs, m_channels;
    std::vector<float> m_data;
};

// An unchecked downcast: the buffer must be a CPrtBuffer, as D3DXCreatePRTBuffer makes them.
CPrtBuffer* PrtBuffer(ID3DXPRTBuffer* buffer) { return static_cast<CPrtBuffer*>(buffer); }

// ---- Subsurface profile ------------------------------------------------------------------------

// Jensen's dipole for one channel; distances in the material's units.
struct PrtDipole {
    double alphaPrime = 0, sigmaTr = 0, zr = 0, zv = 0;
    double cut = -1;  // radius where the profile falls below 1/1000 of its peak; < 0: none

    // The diffuse reflectance at distance r, summed from a source at depth zr and its mirror image
    // at height zv. Both depths are above 0 in a dipole that scatters, so neither distance is 0 at
    // r = 0 and the divisions hold.
    double Rd(double r) const {
        const double r2 = r * r;
        const double dr = std::sqrt(r2 + zr * zr), dv = std::sqrt(r2 + zv * zv);
        return alphaPrime / (4.0 * M_PI) *
               (zr * (sigmaTr * dr + 1.0) * std::exp(-sigmaTr * dr) / (dr * dr * dr) +
                zv * (sigmaTr * dv + 1.0) * std::exp(-sigmaTr * dv) / (dv * dv * dv));
    }
};

// Derives one channel's profile from its coefficients. A channel without scattering, or with
// negative or non-finite input, keeps cut at -1, which makes ScatterVertex pass over it.
PrtDipole MakeDipole(double sigmaS, double sigmaA, double eta) {
    PrtDipole d;
    const double sigmaT = sigmaS + sigmaA;
    if (!(sigmaS > 0.0) || !(sigmaA >= 0.0) || !std::isfinite(sigmaT))
        return d;  // nothing scatters
    // The polynomial fit of the internal diffuse reflection at the surface. For eta 1.3 it gives
    // about 0.445, so a is about 2.60 and zv about 4.47 times zr.
    const double fdr = -1.440 / (eta * eta) + 0.710 / eta + 0.668 + 0.0636 * eta;
    const double a = (1.0 + fdr) / (1.0 - fdr);
    d.alphaPrime = sigmaS / sigmaT;
    d.sigmaTr = std::sqrt(3.0 * sigmaA * sigmaT);
    d.zr = 1.0 / sigmaT;
    d.zv = d.zr * (1.0 + 4.0 * a / 3.0);
    const double floor = d.Rd(0.0) / 1000.0;
    double lo = 0.0, hi = d.zr;
    // Doubles the radius until the profile has dropped below the floor, leaving lo on the last
    // radius still above it. The limit on the rounds ends the search for a profile that never gets
    // there.
    for (int i = 0; i < 200 && d.Rd(hi) >= floor; ++i) {
        lo = hi;
        hi *= 2.0;
    }
    // Halves the bracket, keeping lo at or above the floor and hi below it. The upper end becomes
    // the cut, so the radius errs on the side of including too much.
    for (int i = 0; i < 64; ++i) {
        const double mid = 0.5 * (lo + hi);
        (d.Rd(mid) >= floor ? lo : hi) = mid;
    }
    d.cut = hi;
    return d;
}

// ---- Engine ------------------------------------------------------------------------------------

constexpr UINT PRT_CHANNELS = 3;

class CPrtEngine final : public TD3dxObject<ID3DXPRTEngine> {
public:
    HRESULT Init(CD3dxMesh* mesh);

    HRESULT SetCallBack(LPD3DXSHPRTSIMULATIONCB callback, float frequency, void* context) override {
        m_callback = callback;
        // A step of zero, a negative one or NaN would make Run report after every vertex or not at
        // all, so these fall back to one percent.
        m_frequency = std::isfinite(frequency) && frequency > 0.0f ? frequency : 0.01f;
        m_context = context;
        return D3D_OK;
    }
    HRESULT SetSamplingInfo(UINT numRays, BOOL useSphere, BOOL useCosine, BOOL adaptive, float) override {
        if (!numRays)
            return D3DERR_INVALIDCALL;
        if (useSphere || !useCosine || adaptive)
            return E_NOTIMPL;
        // Stays 0 until this call succeeds, and ComputeDirectLightingSH and ComputeBounce refuse
        // to run while it is 0. ComputeSS casts no rays and does not ask for it.
        m_rays = numRays;
        return D3D_OK;
    }
    HRESULT SetMeshMaterials(const D3DXSHMATERIAL** materials, UINT numMeshes, UINT channels, BOOL setAlbedo,
                             float lengthScale) override;
    HRESULT ComputeDirectLightingSH(UINT order, ID3DXPRTBuffer* result) override;
    HRESULT ComputeBounce(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total) override;
    HRESULT ComputeSS(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total) override;

private:
    ~CPrtEngine() override = default;

    // The upper bound on coefficients matters for memory too: the vertex passes sum into stack
    // arrays sized by SH_COEFFS_MAX. The count need not be a square here; only direct lighting
    // asks for that.
    bool Fits(ID3DXPRTBuffer* buffer) const {
        return buffer && buffer->GetNumSamples() == Vertices() && buffer->GetNumChannels() == PRT_CHANNELS &&
               buffer->GetNumCoeffs() >= 1 && buffer->GetNumCoeffs() <= SH_COEFFS_MAX;
    }
    UINT Vertices() const { return UINT(m_positions.size()); }
    CPrtRays Rays(UINT v) const { return CPrtRays(m_positions[v], m_normals[v], m_offset, v); }
    // Runs pass(v) for every vertex, split into contiguous ranges over the workers.
    template <class Pass>
    void Run(Pass pass);
    void DirectVertex(UINT v, UINT coeffs, float* out) const;
    void BounceVertex(UINT v, UINT coeffs, const float* in, float* out) const;
    void ScatterVertex(UINT v, UINT coeffs, const float* in, float* out) const;
    void BuildScatterGrid();
    // Clears out, fills it vertex by vertex from in when active, and adds it to total.
    template <class Vertex>
    HRESULT RunPass(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total, bool active, Vertex vertex);

    // Face normals are left unnormalised, so their length is twice the face's area. BounceVertex
    // uses only their direction, BuildScatterGrid only their length.
    std::vector<Coord3f> m_positions, m_normals, m_faceNormals;
    std::vector<uint32_t> m_indices;
    CAabbTree m_tree;
    float m_offset = 0.0f;  // ray start off the surface
    UINT m_rays = 0;
    LPD3DXSHPRTSIMULATIONCB m_callback = nullptr;
    float m_frequency = 0.01f;
    void* m_context = nullptr;
    bool m_materialSet = false;
    double m_albedo[PRT_CHANNELS] = {};
    bool m_subsurface = false;
    double m_lengthScale = 1.0;
    PrtDipole m_dipole[PRT_CHANNELS];
    std::vector<double> m_areas;  // scaled to the material's units
    // The scattering neighbour grid: vertices sorted by cell, cells of the largest cut.
    struct GridEntry {
        uint64_t cell;
        uint32_t vertex;
    };
    std::vector<GridEntry> m_grid;
    double m_gridMin[3] = {}, m_gridCell = 1.0;
    uint64_t m_gridCells[3] = {1, 1, 1};
};

// Gives the tree builder the corners of triangle t. Despite the local's name, user points to a
// pair of the position and index lists; that pair lives on Init's stack, so the pointer is valid
// only while Init runs.
bool TriangleOf(void* user, u32 t, Coord3f out[3]) {
    const auto* engine = static_cast<const std::pair<const std::vector<Coord3f>*, const std::vector<uint32_t>*>*>(user);
    for (int k = 0; k < 3; ++k)
        out[k] = (*engine->first)[(*engine->second)[3 * size_t(t) + k]];
    return true;
}

Coord3f Sub(const Coord3f& a, const Coord3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Coord3f Cross(const Coord3f& a, const Coord3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Copies positions, normals and indices out of the mesh, then derives the ray offset, the face
// normals and the tree from the copies. The tree comes last because its callback reads the filled
// lists.
HRESULT CPrtEngine::Init(CD3dxMesh* mesh) {
    const D3dxVertexLayout& layout = mesh->Layout();
    const int position = layout.Float3Offset(D3DDECLUSAGE_POSITION, 0);
    const int normal = layout.Float3Offset(D3DDECLUSAGE_NORMAL, 0);
    if (position < 0 || normal < 0 || (mesh->GetOptions() & D3DXMESH_32BIT))
        return D3DERR_INVALIDCALL;
    if (HRESULT result = mesh->ReadIndices(&m_indices); FAILED(result))
        return result;
    const uint32_t n = mesh->Vertices();
    m_positions.resize(n);
    m_normals.resize(n);
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t v = 0; v < n; ++v) {
        float p[3], q[3];
        mesh->ReadFloat3(v, position, p);
        mesh->ReadFloat3(v, normal, q);
        m_positions[v] = {p[0], p[1], p[2]};
        m_normals[v] = {q[0], q[1], q[2]};
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(p[k])) {
                lo[k] = std::min(lo[k], double(p[k]));
                hi[k] = std::max(hi[k], double(p[k]));
            }
    }
    double diagonal = 0.0;
    // An axis on which no vertex had a finite coordinate still has lo above hi and adds nothing.
    // Without the test, its infinities would make the diagonal, and with it the ray offset,
    // infinite.
    for (int k = 0; k < 3; ++k)
        if (hi[k] >= lo[k])
            diagonal += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    diagonal = std::sqrt(diagonal);
    m_offset = PrtRayOffset(diagonal);
    const UINT faces = UINT(m_indices.size() / 3);
    m_faceNormals.resize(faces);
    for (UINT f = 0; f < faces; ++f) {
        const Coord3f& a = m_positions[m_indices[3 * f]];
        m_faceNormals[f] = Cross(Sub(m_positions[m_indices[3 * f + 1]], a), Sub(m_positions[m_indices[3 * f + 2]], a));
    }
    std::pair<const std::vector<Coord3f>*, const std::vector<uint32_t>*> source{&m_positions, &m_indices};
    if (!m_tree.Build(faces, TriangleOf, &source))
        return E_OUTOFMEMORY;
    return D3D_OK;
}

HRESULT CPrtEngine::SetMeshMaterials(const D3DXSHMATERIAL** materials, UINT numMeshes, UINT channels, BOOL setAlbedo,
                                     float lengthScale) {
    if (!materials || !materials[0] || numMeshes != 1 || channels != PRT_CHANNELS)
        return D3DERR_INVALIDCALL;
    if (!setAlbedo)
        return E_NOTIMPL;
    const D3DXSHMATERIAL& m = *materials[0];
    const float diffuse[PRT_CHANNELS] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b};
    for (float d : diffuse)
        if (!std::isfinite(d))
            return D3DERR_INVALIDCALL;
    if (m.bSubSurf && !(std::isfinite(lengthScale) && lengthScale > 0.0f))
        return D3DERR_INVALIDCALL;
    // The refusals all lie above this point, so a refused call leaves the previous material in
    // force.
    for (UINT c = 0; c < PRT_CHANNELS; ++c)
        m_albedo[c] = diffuse[c];
    m_subsurface = m.bSubSurf;
    m_lengthScale = m.bSubSurf ? lengthScale : 1.0;
    m_materialSet = true;
    // The old grid was built for the previous cuts and length scale. Emptying it also switches
    // scattering off, since ComputeSS treats an empty grid as nothing to do.
    m_grid.clear();
    if (!m_subsurface)
        return D3D_OK;
    const float sigmaS[PRT_CHANNELS] = {m.ReducedScattering.r, m.ReducedScattering.g, m.ReducedScattering.b};
    const float sigmaA[PRT_CHANNELS] = {m.Absorption.r, m.Absorption.g, m.Absorption.b};
    const double eta = std::isfinite(m.RelativeIndexOfRefraction) && m.RelativeIndexOfRefraction > 0.0f
                           ? m.RelativeIndexOfRefraction
                           : 1.3;
    for (UINT c = 0; c < PRT_CHANNELS; ++c)
        m_dipole[c] = MakeDipole(sigmaS[c], sigmaA[c], eta);
    return D3dxMeshRun([&] {
        BuildScatterGrid();
        return D3D_OK;
    });
}

// Prepares what ScatterVertex reads: the area each vertex stands for, and the vertices sorted by
// grid cell. The dipoles must be set first, because the cell size comes from their cuts.
void CPrtEngine::BuildScatterGrid() {
    const UINT n = Vertices();
    m_areas.assign(n, 0.0);
    const double scale2 = m_lengthScale * m_lengthScale;
    for (size_t f = 0; f < m_faceNormals.size(); ++f) {
        const Coord3f& c = m_faceNormals[f];
        const double area = 0.5 * std::sqrt(double(c.x) * c.x + double(c.y) * c.y + double(c.z) * c.z);
        // A triangle with a broken corner is left out, so that it does not turn the areas of its
        // other corners into NaN or infinity.
        if (!std::isfinite(area))
            continue;
        // Areas grow with the square of the length scale: a triangle of area 6 at scale 2 counts
        // as 24 and gives 8 to each corner.
        for (int k = 0; k < 3; ++k)
            m_areas[m_indices[3 * f + k]] += area * scale2 / 3.0;
    }
    double cut = 0.0;
    for (const PrtDipole& d : m_dipole)
        cut = std::max(cut, d.cut);
    // The grid's cells: the largest cut, in mesh units, but no more than 2^20 cells an axis
    // (a coarser grid only tests more candidates).
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Coord3f& p : m_positions) {
        const double q[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(q[k])) {
                lo[k] = std::min(lo[k], q[k]);
                hi[k] = std::max(hi[k], q[k]);
            }
    }
    double extent = 0.0;
    for (int k = 0; k < 3; ++k) {
        m_gridMin[k] = hi[k] >= lo[k] ? lo[k] : 0.0;
        extent = std::max(extent, hi[k] >= lo[k] ? hi[k] - lo[k] : 0.0);
    }
    // The cut is in the material's units and positions are in mesh units, so a cut of 6 at length
    // scale 2 makes cells 3 wide. A cell at least as wide as the cut is what lets ScatterVertex
    // look no further than the adjoining cells.
    m_gridCell = cut / m_lengthScale;
    if (!(m_gridCell > 0.0) || !std::isfinite(m_gridCell))
        m_gridCell = 1.0;
    // Caps each axis at about 2^20 cells, so the product of the three counts is near 2^60 and the
    // combined cell number fits 64 bits.
    m_gridCell = std::max(m_gridCell, extent / double(1u << 20));
    for (int k = 0; k < 3; ++k)
        m_gridCells[k] = uint64_t((hi[k] >= lo[k] ? hi[k] - lo[k] : 0.0) / m_gridCell) + 1;
    m_grid.clear();
    // No channel scatters, so the grid stays empty and ComputeSS only clears its output.
    if (cut <= 0.0)
        return;
    for (UINT v = 0; v < n; ++v) {
        const Coord3f& p = m_positions[v];
        const double q[3] = {p.x, p.y, p.z};
        uint64_t cell = 0;
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            finite = finite && std::isfinite(q[k]);
            // The finite test comes before the conversion because turning NaN or infinity into an
            // integer is undefined. The clamp keeps a vertex on the upper border in the last cell
            // should the division round up.
            const uint64_t i = finite ? std::min(uint64_t((q[k] - m_gridMin[k]) / m_gridCell), m_gridCells[k] - 1) : 0;
            // Folds the three indices into one number, x first: with 4, 5 and 6 cells, (1, 2, 3)
            // becomes (1 * 5 + 2) * 6 + 3 = 45. ScatterVertex must build its key the same way.
            cell = cell * m_gridCells[k] + i;
        }
        if (finite)
            m_grid.push_back({cell, v});
    }
    // Sorting by cell lets ScatterVertex find a cell by binary search. The vertex number breaks
    // ties, so contributions are added in a fixed order and the rounding repeats from run to run.
    std::sort(m_grid.begin(), m_grid.end(),
              [](const GridEntry& a, const GridEntry& b) { return a.cell != b.cell ? a.cell < b.cell : a.vertex < b.vertex; });
}

template <class Pass>
void CPrtEngine::Run(Pass pass) {
    const UINT n = Vertices();
    UINT workers = s_workers.load();
    if (!workers) {
        PlatformStart();  // the pool's size is known once it exists
        workers = std::max(1u, ThreadGetWorkerCount() / 2);
    }
    // No more workers than vertices, yet at least one, so an empty mesh runs a single empty range.
    workers = std::max(1u, std::min(workers, n));
    // Shared and the ranges live on this call's stack while pool threads hold pointers to them, so
    // Run must not return before pending reaches 0.
    struct Shared {
        Pass* pass;
        std::atomic<UINT> done{0};
        std::atomic<UINT> pending{0};
    } shared{&pass};
    struct Range {
        Shared* shared;
        UINT begin, end;
        static void Work(void* param) {
            Range* range = static_cast<Range*>(param);
            // A quit signal stops the pass between vertices (the caller reports it).
            for (UINT v = range->begin; v < range->end && !QuitSignalReceived(); ++v) {
                (*range->shared->pass)(v);
                range->shared->done.fetch_add(1, std::memory_order_relaxed);
            }
            // Pairs with the acquire load in the waiting loop: once the caller sees 0, it also
            // sees every float the workers wrote. The done counter only feeds the progress
            // fraction, so relaxed order is enough there.
            range->shared->pending.fetch_sub(1, std::memory_order_release);
        }
    };
    std::vector<Range> ranges(workers);
    // Each range ends where the next begins: 10 vertices over 3 workers give 0 to 3, 3 to 6 and 6
    // to 10. The product is taken in 64 bits so that it cannot overflow.
    for (UINT w = 0; w < workers; ++w)
        ranges[w] = {&shared, UINT(uint64_t(n) * w / workers), UINT(uint64_t(n) * (w + 1) / workers)};
    // Set before the first post, since a worker may finish and count down before the loop has
    // posted the next.
    shared.pending = workers - 1;
    for (UINT w = 1; w < workers; ++w)
        ThreadPoolPost(Range::Work, &ranges[w]);
    // The calling thread takes the first range and reports the progress of all of them.
    float reported = 0.0f;
    // Runs on the calling thread only, so the callback is not entered from pool threads. With 8
    // vertices, one worker and a frequency of 0.25, it is called after 2, 4, 6 and 8 vertices.
    auto report = [&] {
        if (!m_callback)
            return;
        const float fraction = float(shared.done.load(std::memory_order_relaxed)) / float(n);
        if (fraction >= reported + m_frequency) {
            reported = fraction;
            m_callback(fraction, m_context);
        }
    };
    for (UINT v = ranges[0].begin; v < ranges[0].end && !QuitSignalReceived(); ++v) {
        pass(v);
        shared.done.fetch_add(1, std::memory_order_relaxed);
        report();
    }
    while (shared.pending.load(std::memory_order_acquire) != 0) {
        report();
        std::this_thread::yield();
    }
    if (m_callback && reported < 1.0f)
        m_callback(1.0f, m_context);
}

void CPrtEngine::DirectVertex(UINT v, UINT coeffs, float* out) const {
    // Recovers the order from the coefficient count, 9 giving 3; rounding keeps a root just below
    // a whole number from being cut down.
    const UINT order = UINT(std::lround(std::sqrt(double(coeffs))));
    CPrtRays rays = Rays(v);
    if (!rays.Valid())
        return;  // the vertex has no hemisphere to see: its transfer stays 0
    double sum[SH_COEFFS_MAX] = {}, y[SH_COEFFS_MAX];
    UINT visible = 0;
    // The rays are already distributed by the cosine about the normal, so a plain average is
    // enough and no cosine factor appears. Blocked rays add nothing but still count in the
    // divisor.
    for (UINT r = 0; r < m_rays; ++r) {
        double d[3];
        rays.Next(d);
        if (m_tree.RayAny(rays.Origin(), {float(d[0]), float(d[1]), float(d[2])}, INFINITY))
            continue;
        ++visible;
        ShEval(order, d[0], d[1], d[2], y);
        for (UINT i = 1; i < coeffs; ++i)
            sum[i] += y[i];
    }
    // Coefficient 0 is constant over the sphere: the visible fraction times Y(0, 0), so an
    // unoccluded vertex gets exactly albedo * Y(0, 0).
    ShEval(1, 0.0, 0.0, 1.0, y);
    for (UINT c = 0; c < PRT_CHANNELS; ++c)
        for (UINT i = 0; i < coeffs; ++i)
            out[c * coeffs + i] = float(m_albedo[c] * (i ? sum[i] / m_rays : y[0] * (double(visible) / m_rays)));
}

// Gathers the light that other surfaces pass on: each ray reads the input transfer at its closest
// hit, and the average is scaled by this vertex's albedo.
void CPrtEngine::BounceVertex(UINT v, UINT coeffs, const float* in, float* out) const {
    CPrtRays rays = Rays(v);
    if (!rays.Valid())
        return;
    const size_t stride = size_t(PRT_CHANNELS) * coeffs;
    double sum[PRT_CHANNELS * SH_COEFFS_MAX] = {};
    for (UINT r = 0; r < m_rays; ++r) {
        double d[3];
        rays.Next(d);
        const Coord3f dir{float(d[0]), float(d[1]), float(d[2])};
        AabbTreeHit hit;
        if (!m_tree.RayClosest(rays.Origin(), dir, INFINITY, &hit))
            continue;
        const Coord3f& fn = m_faceNormals[hit.face];
        // Only the sign matters, so the unnormalised face normal serves. A face seen from behind
        // still stops the ray, because nothing beyond the closest hit is looked up.
        if (double(fn.x) * d[0] + double(fn.y) * d[1] + double(fn.z) * d[2] >= 0.0)
            continue;  // the back of a face gives nothing
        // Barycentric weights of the face's three corners, in index order: a hit at uv (0.25, 0.5)
        // weighs them 0.25, 0.25 and 0.5.
        const double w[3] = {1.0 - hit.uv.x - hit.uv.y, hit.uv.x, hit.uv.y};
        for (int k = 0; k < 3; ++k) {
            const float* source = in + m_indices[3 * size_t(hit.face) + k] * stride;
            for (size_t j = 0; j < stride; ++j)
                sum[j] += w[k] * source[j];
        }
    }
    for (UINT c = 0; c < PRT_CHANNELS; ++c)
        for (UINT i = 0; i < coeffs; ++i)
            out[c * coeffs + i] = float(m_albedo[c] * sum[c * coeffs + i] / m_rays);
}

// Sums the input of the vertices within reach, weighted by profile and area. The vertex itself
// takes part at distance 0, and albedo is not applied here.
void CPrtEngine::ScatterVertex(UINT v, UINT coeffs, const float* in, float* out) const {
    const Coord3f& p = m_positions[v];
    const double q[3] = {p.x, p.y, p.z};
    // Adding the coordinates tests all three at once: an infinity or NaN in any of them survives
    // the sum, while finite floats cannot overflow a double.
    if (!std::isfinite(q[0] + q[1] + q[2]))
        return;
    const size_t stride = size_t(PRT_CHANNELS) * coeffs;
    double sum[PRT_CHANNELS * SH_COEFFS_MAX] = {};
    int64_t at[3];
    for (int k = 0; k < 3; ++k)
        at[k] = int64_t(std::min(uint64_t((q[k] - m_gridMin[k]) / m_gridCell), m_gridCells[k] - 1));
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
                const int64_t c[3] = {at[0] + dx, at[1] + dy, at[2] + dz};
                // A neighbour past the border must be dropped, not just looked up, as its key
                // would name another cell. With 4, 5 and 6 cells, (1, 2, 6) gives 48, the same as
                // (1, 3, 0), which would then be summed twice.
                if (c[0] < 0 || c[1] < 0 || c[2] < 0 || uint64_t(c[0]) >= m_gridCells[0] ||
                    uint64_t(c[1]) >= m_gridCells[1] || uint64_t(c[2]) >= m_gridCells[2])
                    continue;
                const uint64_t cell = (uint64_t(c[0]) * m_gridCells[1] + uint64_t(c[1])) * m_gridCells[2] + uint64_t(c[2]);
                auto first = std::lower_bound(m_grid.begin(), m_grid.end(), cell,
                                              [](const GridEntry& e, uint64_t key) { return e.cell < key; });
                for (auto e = first; e != m_grid.end() && e->cell == cell; ++e) {
                    const Coord3f& o = m_positions[e->vertex];
                    const double dxv = o.x - q[0], dyv = o.y - q[1], dzv = o.z - q[2];
                    const double r = std::sqrt(dxv * dxv + dyv * dyv + dzv * dzv) * m_lengthScale;
                    const float* source = in + e->vertex * stride;
                    for (UINT ch = 0; ch < PRT_CHANNELS; ++ch) {
                        const PrtDipole& d = m_dipole[ch];
                        // Tested per channel, because the cells follow the largest cut and a
                        // channel with a shorter reach ends sooner.
                        if (d.cut < 0.0 || r > d.cut)
                            continue;
                        const double weight = d.Rd(r) * m_areas[e->vertex];
                        for (UINT i = 0; i < coeffs; ++i)
                            sum[ch * coeffs + i] += weight * source[ch * coeffs + i];
                    }
                }
            }
    for (size_t j = 0; j < stride; ++j)
        out[j] = float(sum[j]);
}

HRESULT CPrtEngine::ComputeDirectLightingSH(UINT order, ID3DXPRTBuffer* result) {
    // Fits comes before the coefficient test so that a null result is turned away before it is
    // used.
    if (!m_rays || !m_materialSet || order < 1 || order > SH_ORDER_MAX || !Fits(result) ||
        result->GetNumCoeffs() != order * order)
        return D3DERR_INVALIDCALL;
    std::vector<float>& out = PrtBuffer(result)->Data();
    std::fill(out.begin(), out.end(), 0.0f);
    const UINT coeffs = order * order;
    Run([&](UINT v) { DirectVertex(v, coeffs, out.data() + size_t(v) * PRT_CHANNELS * coeffs); });
    return D3D_OK;
}

template <class Vertex>
HRESULT CPrtEngine::RunPass(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total, bool active, Vertex vertex) {
    // Input and output must differ because a vertex reads the input of others while the workers
    // write. A total that is also the output would be doubled by the final addition.
    if (!m_materialSet || !Fits(in) || !out || in == out || !PrtBuffer(in)->SameShape(out) ||
        (total && (!PrtBuffer(in)->SameShape(total) || total == in || total == out)))
        return D3DERR_INVALIDCALL;
    const UINT coeffs = in->GetNumCoeffs();
    const float* source = PrtBuffer(in)->Data().data();
    std::vector<float>& target = PrtBuffer(out)->Data();
    // Cleared before the check for an inactive pass, so the output then reads as zero and total
    // stays as it was. The vertex methods also rely on it, since they return without writing for a
    // vertex they cannot handle.
    std::fill(target.begin(), target.end(), 0.0f);
    if (!active)
        return D3D_OK;
    return D3dxMeshRun([&] {
        Run([&](UINT v) { (this->*vertex)(v, coeffs, source, target.data() + size_t(v) * PRT_CHANNELS * coeffs); });
        return total ? total->AddBuffer(out) : D3D_OK;
    });
}

HRESULT CPrtEngine::ComputeBounce(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total) {
    if (!m_rays)
        return D3DERR_INVALIDCALL;
    return RunPass(in, out, total, true, &CPrtEngine::BounceVertex);
}

HRESULT CPrtEngine::ComputeSS(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total) {
    // Without subsurface scattering the arguments are still checked and the output still cleared,
    // so a caller can run this pass for any material.
    return RunPass(in, out, total, m_subsurface && !m_grid.empty(), &CPrtEngine::ScatterVertex);
}

}  // namespace

// Points at the first float of sample 0; the pointer lasts only as long as the buffer does.
float* PrtBufferData(ID3DXPRTBuffer* buffer) { return PrtBuffer(buffer)->Data().data(); }

HRESULT D3DXCreatePRTBuffer(UINT samples, UINT coeffs, UINT channels, ID3DXPRTBuffer** buffer) {
    if (!buffer || !samples || !channels || !coeffs || coeffs > SH_COEFFS_MAX || samples > UINT(1) << 24)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    return D3dxMeshRun([&] {
        *buffer = new CPrtBuffer(samples, coeffs, channels);
        return D3D_OK;
    });
}

HRESULT D3DXCreatePRTEngine(ID3DXMesh* mesh, const DWORD*, BOOL extractUVs, ID3DXMesh* blockerMesh,
                            ID3DXPRTEngine** engine) {
    if (!engine || !mesh)
        return D3DERR_INVALIDCALL;
    *engine = nullptr;
    if (extractUVs || blockerMesh)
        return E_NOTIMPL;
    return D3dxMeshRun([&] {
        CPrtEngine* made = new CPrtEngine;
        HRESULT result = made->Init(D3dxMesh(mesh));
        if (FAILED(result)) {
            // The destructor is private, so a half-made engine goes back through Release. The
            // caller's pointer is assigned only after Init succeeds and stays null otherwise.
            made->Release();
            return result;
        }
        *engine = made;
        return D3D_OK;
    });
}

// Takes effect from the next pass, as Run reads the count once at its start. Results do not depend
// on it, because each vertex is computed on its own.
void D3DXPRTSetWorkerCount(UINT workers) { s_workers = workers; }

}  // namespace Platform
