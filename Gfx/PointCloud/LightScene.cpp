/*
 * Bakes lighting for surface points by casting rays at triangle meshes. Lights and placed meshes
 * are gathered first; the queries then combine two ray tests, one for the nearest hit and one for
 * any blocker within a distance. Direct light loops over the lights behind the blocker test, and
 * bounced light traces random rays and evaluates direct light where they land. The batch bounce
 * computation spreads receivers over packets and can thin them out through an irradiance cache.
 * Rays are moved into each instance's mesh space, so one collision mesh serves many placements.
 */
#include "Gfx/PointCloud/LightScene.h"

#include <cmath>
#include <cstdio>

#include "Gfx/Collision/Collision.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"

namespace NPointCloud {
namespace {

constexpr float LIGHT_PI = 3.1415927f;
constexpr float LIGHT_RAND_MAX = 32767.0f;
// Applied along the hit face's normal; the shadow rays cast from that point skip a further
// LIGHT_SCENE_RAY_SKIP.
constexpr float LIGHT_BOUNCE_OFFSET = 0.001f;  // a bounce's receiver, off the hit surface
constexpr float LIGHT_IR_OFFSET = 0.01f;       // an IR light, off the hit surface
constexpr float LIGHT_NORMAL_TOLERANCE = 0.1f;
// In terms of angle, normals up to about 25.8 degrees apart (cosine 0.9) may share a cached value.
constexpr float LIGHT_CACHE_NORMAL_THRESHOLD = 0.1f;
constexpr float LIGHT_BELOW_TANGENT = -0.01f;  // how far below the tangent plane a sample may fall

// The 3x3 block of m applied to v.
Coord3f Rotate(const Matrix4x3f& m, const Coord3f& v) {
    // Entries 3, 7 and 11 are left out, so a direction is turned without being shifted. Positions
    // go through MathTransformCoord instead.
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

// A uniformly distributed unit vector: components rand / 32767 * 2 - 1 in the order x, y,
// z, drawn again while the squared length is below 0.01 or above 1.
template <class Rand>
Coord3f MathRandomUnitVector(Rand& rand) {
    // Rejection keeps the directions uniform: normalising every point of the cube would crowd them
    // toward its corners. (1, 1, 1) has squared length 3 and is redrawn, while (0.6, 0, 0.8) is
    // kept. Very short vectors are refused because few distinct directions exist near the centre.
    // About half the tries succeed, so the number of draws taken from rand varies, in steps of
    // three.
    for (;;) {
        Coord3f v;
        v.x = float(rand()) / LIGHT_RAND_MAX * 2.0f - 1.0f;
        v.y = float(rand()) / LIGHT_RAND_MAX * 2.0f - 1.0f;
        v.z = float(rand()) / LIGHT_RAND_MAX * 2.0f - 1.0f;
        const float lengthSq = MathMagnitudeSq(v);
        if (lengthSq >= 0.01f && lengthSq <= 1.0f)
            return v * (1.0f / sqrtf(lengthSq));
    }
}

// Instances name their mesh by index, so m_meshes may only grow: removing or reordering entries
// would redirect existing instances.
class CLightScene : public TRefCounted<ILightScene> {
public:
    // A light: Evaluate gives what it adds at a receiver, seen in the unit direction l
    // at distance d.
    class Light {
    public:
        explicit Light(const Coord3f& position) : m_position(position) {}
        // Virtual because the scene deletes its lights through Light pointers.
        virtual ~Light() = default;
        // Returns out, so that a caller can use the result within the same expression.
        virtual Coord3f* Evaluate(Coord3f* out, const Coord3f& point, const Coord3f& normal, const Coord3f& l,
                                  float d) const = 0;
        const Coord3f& Position() const { return m_position; }

    private:
        Coord3f m_position;
    };

    class PointLight : public Light {
    public:
        PointLight(const Coord3f& position, const Coord3f& color) : Light(position), m_color(color) {}
        // With n . l = 0.5 and d = 2, a colour component of 1 contributes 0.25.
        Coord3f* Evaluate(Coord3f* out, const Coord3f&, const Coord3f& normal, const Coord3f& l,
                          float d) const override {
            // Colour times n . l, then divided by d, in that order of float operations.
            const float k = Dot(normal, l);
            *out = {m_color.x * k / d, m_color.y * k / d, m_color.z * k / d};
            return out;
        }

    private:
        Coord3f m_color;
    };

    class HemiLight : public Light {
    public:
        HemiLight(const Coord3f& position, const Coord3f& direction, const Coord3f& color)
            : Light(position), m_direction(direction), m_color(color) {}
        Coord3f* Evaluate(Coord3f* out, const Coord3f&, const Coord3f& normal, const Coord3f& l, float) const override {
            // l runs from the receiver to the light, so a receiver in front of the light sees a
            // negative e. A light facing (0, -1, 0) straight above a receiver with normal (0, 1,
            // 0) has l = (0, 1, 0) and e = -1, which yields the full colour.
            const float e = Dot(m_direction, l);
            *out = e >= 0.0f ? Coord3f{0.0f, 0.0f, 0.0f} : (m_color * Dot(normal, l)) * -e;
            return out;
        }

    private:
        Coord3f m_direction;
        Coord3f m_color;
    };

    CLightScene() { m_bounds.Clear(); }

    ~CLightScene() override {
        // The index is tested before it is decremented, which lets an unsigned counter reach 0 and
        // stop, also for an empty list.
        for (u32 i = m_lights.Count(); i--;)
            delete m_lights[i];
        for (u32 i = m_meshes.Count(); i--;)
            m_meshes[i]->Release();
    }

    void AddHemiLight(const Coord3f& position, const Coord3f& direction, const Coord3f& color) override {
        m_lights.Add(new HemiLight(position, direction, color));
    }

    void AddPointLight(const Coord3f& position, const Coord3f& color) override {
        m_lights.Add(new PointLight(position, color));
    }

    void AddPointLightIR(const Coord3f& position, const Coord3f& color, u32 count) override {
        // The share is divided by the rays cast, not by the hits: with 4 rays and 3 hits, three
        // quarters of the colour enters the scene. Only instances already placed can be hit, so
        // geometry has to be added before this call.
        const Coord3f share = color * (1.0f / float(count));
        CrtCaller rand;
        for (u32 i = 0; i < count; ++i) {
            Coord3f hit, normal;
            if (Trace(position, MathRandomUnitVector(rand), &hit, &normal, 0))
                AddHemiLight(hit + normal * LIGHT_IR_OFFSET, normal, share);
        }
    }

    void AddMeshData(u32 vertexCount, const Coord3f* positions, u32 indexCount, const u16* indices) override {
        m_meshes.Add(CollisionMeshCreate(vertexCount, positions, indexCount, indices));
    }

    void AddMeshInstance(u32 meshIndex, const Matrix4x3f& transform) override {
        if (!ASSERT(meshIndex < m_meshes.Count()))
            return;
        MeshInstance instance = {meshIndex, transform, transform};
        // The inversion works in place, which is why inverse starts as a copy of transform. Doing
        // it once here spares each ray an inversion.
        MathInverse4x3(&instance.inverse);
        m_instances.Add(instance);
        Coord3f box[2];
        m_meshes[meshIndex]->GetBounds(&box[0], &box[1]);
        // The instance stays in the list; only the bounds are left alone, since the corners of an
        // inverted box would stretch them.
        if (box[0].x > box[1].x)
            return;  // a mesh without vertices
        // The bits of i pick the minimum or maximum on each axis: i = 5 (binary 101) takes maximum
        // x, minimum y and maximum z. All eight corners are needed because, after a rotation, two
        // opposite ones no longer bound the box.
        for (unsigned i = 0; i < 8; ++i)
            m_bounds.Extend(MathTransformCoord(transform, {box[i & 1].x, box[i >> 1 & 1].y, box[i >> 2 & 1].z}));
    }

    void ComputeIrradiance(u32 count, const Coord3f* positions, const Coord3f* normals, u32 samples, float spacing,
                           TFArray<Coord3f>* results) override {
        ComputeIrradianceIn(count, positions, normals, samples, spacing, results, PointPacketCount());
    }

    void ComputeIrradianceIn(u32 count, const Coord3f* positions, const Coord3f* normals, u32 samples, float spacing,
                             TFArray<Coord3f>* results, u32 packets) {
        results->SetCount(count);
        // The zeros matter beyond a clean start: Interpolate adds the records onto the value it is
        // given, and leaves that value as it is when no record has weight.
        for (u32 i = 0; i < count; ++i)
            (*results)[i] = {0.0f, 0.0f, 0.0f};
        // Exactly one number is drawn from the caller's sequence, whatever the receiver, sample or
        // packet counts, so later draws of the caller do not depend on them.
        BounceWork work = {this, positions, normals, nullptr, samples, u32(CrtCaller()()), results->Ptr()};
        // Handled apart because the cache asserts a positive spacing. Without a receiver list, k
        // is the receiver itself.
        if (spacing == 0.0f) {
            PointRunPackets(count, packets, &m_pending, BounceRange, &work);
            return;
        }
        // Receivers outside these bounds still work: the cache keeps such records at its root,
        // which each search visits.
        IIrradianceCache* cache =
            IrradianceCacheCreate(spacing, LIGHT_CACHE_NORMAL_THRESHOLD, m_bounds.min, m_bounds.max);
        const Coord3f zero = {0.0f, 0.0f, 0.0f};
        TFArray<u32> misses;
        // This selection runs serially and in receiver order, since whether a receiver is covered
        // depends on those accepted before it.
        for (u32 i = 0; i < count; ++i) {
            if (cache->IsCovered(positions[i], normals[i]))
                continue;
            // A placeholder, so that later receivers near this one count as covered.
            cache->Insert(positions[i], normals[i], zero);
            misses.Add(i);
        }
        TFArray<Coord3f> values(misses.Count());
        // From here results are indexed by position in misses, while the generators are still
        // seeded by receiver index. A computed receiver therefore gets the same value as it would
        // with spacing 0.
        work.receivers = misses.Ptr();
        work.results = values.Ptr();
        PointRunPackets(misses.Count(), packets, &m_pending, BounceRange, &work);
        // Same position and normal as the placeholder, so Insert overwrites its value instead of
        // adding a record. A placeholder left at zero would darken its surroundings.
        for (u32 k = 0; k < misses.Count(); ++k)
            cache->Insert(positions[misses[k]], normals[misses[k]], values[k]);
        // Computed receivers are interpolated too, so they are smoothed with their neighbours. A
        // record's weight is 1 at distance 0, 0.5 at two spacings and 0 at four.
        for (u32 i = 0; i < count; ++i)
            cache->Interpolate(positions[i], normals[i], &(*results)[i]);
        printf("%d samples computed, %d samples interpolated\n", int(misses.Count()), int(count - misses.Count()));
        fflush(stdout);
        cache->Release();
    }

    void ComputeRadiance(u32 count, const Coord3f* positions, const Coord3f* normals,
                         TFArray<Coord3f>* results) override {
        results->SetCount(count);
        for (u32 i = 0; i < count; ++i)
            GetRadiance(&(*results)[i], positions[i], normals[i], 0);
    }

    IPointCloud* DebugGetCache() override { return nullptr; }

    void GetBounds(Coord3f* min, Coord3f* max) const override {
        *min = m_bounds.min;
        *max = m_bounds.max;
    }

    u32 GetMeshCount() const override { return m_meshes.Count(); }

    Coord3f* GetRadiance(Coord3f* out, const Coord3f& p, const Coord3f& n, unsigned slot) const override {
        *out = {0.0f, 0.0f, 0.0f};
        for (u32 i = 0; i < m_lights.Count(); ++i) {
            const Light& light = *m_lights[i];
            const Coord3f v = light.Position() - p;
            const float dist = sqrtf(MathMagnitudeSq(v));
            const Coord3f l = {v.x / dist, v.y / dist, v.z / dist};
            // Tested before Evaluate, so a shadow ray is cast even for a light that turns out to
            // add nothing.
            if (Blocked(p, l, dist, slot))
                continue;
            Coord3f add;
            *out = *out + *light.Evaluate(&add, p, n, l, dist);
        }
        return out;
    }

    Coord3f* GetIrradiance(Coord3f* out, const Coord3f& p, const Coord3f& n, u32 samples,
                           unsigned slot) const override {
        CrtCaller rand;
        return Irradiance(out, p, n, samples, slot, rand);
    }

    float GetOcclusion(const Coord3f& p, const Coord3f& n, u32 count, float maxDistance, unsigned slot) const override {
        CrtCaller rand;
        u32 occluded = 0;
        for (u32 i = 0; i < count; ++i) {
            Coord3f d = MathRandomUnitVector(rand);
            // Mirroring the lower half through the origin keeps the distribution uniform over the
            // hemisphere without drawing again.
            if (Dot(d, n) < 0.0f)
                d = -d;
            occluded += Blocked(p, d, maxDistance, slot);
        }
        // With 3 of 8 rays blocked the result is 0.625.
        return 1.0f - float(occluded) / float(count);
    }

    bool Trace(const Coord3f& o, const Coord3f& d, Coord3f* hit, Coord3f* hitNormal, unsigned slot) const override {
        float best = INFINITY;
        const MeshInstance* hitInstance = nullptr;
        unsigned hitFace = 0;
        for (u32 i = 0; i < m_instances.Count(); ++i) {
            const MeshInstance& instance = m_instances[i];
            float t;
            unsigned face;
            Coord2f uv;
            // best is handed over as the distance limit, and t then replaces it without a
            // comparison, so Intersect must report only hits within that limit. The direction is
            // not renormalised after the rotation, so t measures the same length along the world
            // ray.
            if (m_meshes[instance.mesh]->Intersect(MathTransformCoord(instance.inverse, o), Rotate(instance.inverse, d),
                                                   best, &t, &face, &uv, slot)) {
                best = t;
                hitInstance = &instance;
                hitFace = face;
            }
        }
        if (!hitInstance)
            return false;
        *hit = o + d * best;
        // Turning the normal by the transform's own 3x3 block is right only for rigid transforms;
        // a non-uniform scale would tilt it off the surface.
        Coord3f normal;
        *hitNormal = Rotate(hitInstance->transform, *m_meshes[hitInstance->mesh]->GetFaceNormal(&normal, hitFace));
        return true;
    }

private:
    // Hot: the body of every bounce sample. rand is the caller's sequence or a receiver's
    // own generator.
    template <class Rand>
    Coord3f* Irradiance(Coord3f* out, const Coord3f& p, const Coord3f& n, u32 samples, unsigned slot,
                        Rand& rand) const {
        *out = {0.0f, 0.0f, 0.0f};
        // A rejected normal leaves the result black and draws nothing from rand.
        if (!ASSERT(MathIsUnitVector(n, LIGHT_NORMAL_TOLERANCE)))
            return out;
        // The rotation taking the local (0, 0, 1) to n.
        Matrix4x3f basis;
        MathOrthonormalBasis(&basis, n);
        MathInverse4x3(&basis);
        for (u32 s = 0; s < samples; ++s) {
            // Picks a uniform point on the unit disk and lifts it onto the hemisphere, which makes
            // the density proportional to the cosine: u2 = 0.25 gives r = 0.5 and z = 0.866. That
            // is why no cosine factor appears in the sum below. u1 must be drawn before u2, or the
            // same seed would give other rays.
            const float u1 = float(rand()) / LIGHT_RAND_MAX;
            const float u2 = float(rand()) / LIGHT_RAND_MAX;
            const float phi = 2.0f * LIGHT_PI * u1, r = sqrtf(u2);
            const Coord3f local = {r * cosf(phi), r * sinf(phi), sqrtf(1.0f - u2)};
            ASSERT(local.z >= 0.0f);
            const Coord3f w = Rotate(basis, local);
            // The slack absorbs rounding and a normal that is not exactly of unit length.
            ASSERT(Dot(n, w) >= LIGHT_BELOW_TANGENT);
            Coord3f hit, normal, light;
            // A ray that leaves the scene adds nothing but still counts in samples, so open
            // surroundings act as black.
            if (Trace(p + w * LIGHT_SCENE_RAY_SKIP, w, &hit, &normal, slot))
                *out = *out + *GetRadiance(&light, hit + normal * LIGHT_BOUNCE_OFFSET, normal, slot);
        }
        // Dividing by the density cosine / pi leaves the factor pi: if each ray brings back 1, the
        // result is pi. The test avoids a division by zero.
        if (samples)
            *out = *out * (LIGHT_PI / float(samples));
        return out;
    }

    // Rays use inverse; hit normals and the bounds use transform.
    struct MeshInstance {
        u32 mesh;              // index into m_meshes
        Matrix4x3f inverse;    // world to mesh space
        Matrix4x3f transform;  // mesh to world space
    };

    // One run of receivers: receiver k is receivers[k] (k itself without the list); its
    // result goes to results[k], its generator is seeded from (seed, receiver).
    struct BounceWork {
        const CLightScene* scene;
        const Coord3f* positions;
        const Coord3f* normals;
        const u32* receivers;
        u32 samples;
        u32 seed;
        Coord3f* results;
    };

    // The packet number doubles as the collision query slot, so packets running at once do not
    // share one. Each writes only results[begin] up to results[end - 1], which needs no lock.
    static void BounceRange(void* context, u32 packet, u32 begin, u32 end) {
        const BounceWork& work = *static_cast<const BounceWork*>(context);
        // A quit signal stops the work between receivers: the caller reports it instead of
        // the unfinished results.
        for (u32 k = begin; k < end && !QuitSignalReceived(); ++k) {
            const u32 i = work.receivers ? work.receivers[k] : k;
            // Seeded by the receiver i and not by the list position k, so neither the split into
            // packets nor the list changes its rays.
            CrtGenerator rand = CrtGeneratorFor(work.seed, i);
            work.scene->Irradiance(&work.results[k], work.positions[i], work.normals[i], work.samples, packet, rand);
        }
    }

    // True when some instance meets the ray from p along the unit l within dist, past
    // the first LIGHT_SCENE_RAY_SKIP.
    bool Blocked(const Coord3f& p, const Coord3f& l, float dist, unsigned slot) const {
        const Coord3f origin = p + l * LIGHT_SCENE_RAY_SKIP;
        const float reach = dist - LIGHT_SCENE_RAY_SKIP;
        // Covers a target closer than the skipped stretch, which counts as unblocked, and also a
        // NaN distance, which a plain reach <= 0 test would let through.
        if (!(reach > 0.0f))
            return false;
        // Any hit settles the question, so the loop stops at the first one, unlike Trace, which
        // needs the nearest.
        for (u32 i = 0; i < m_instances.Count(); ++i) {
            const MeshInstance& instance = m_instances[i];
            if (m_meshes[instance.mesh]->HitTest(MathTransformCoord(instance.inverse, origin),
                                                 Rotate(instance.inverse, l), reach, slot))
                return true;
        }
        return false;
    }

    volatile u32 m_pending = 0;  // packets of the running ComputeIrradiance not yet finished
    Box3f m_bounds;
    TFArray<Light*> m_lights;           // owned
    TFArray<ICollisionMesh*> m_meshes;  // one reference each
    TFArray<MeshInstance> m_instances;
};

}  // namespace

void LightSceneComputeIrradianceIn(ILightScene* scene, u32 count, const Coord3f* positions, const Coord3f* normals,
                                   u32 samples, float spacing, TFArray<Coord3f>* results, u32 packets) {
    // The cast is unchecked: scene must be an object made by LightSceneCreate.
    static_cast<CLightScene*>(scene)->ComputeIrradianceIn(count, positions, normals, samples, spacing, results,
                                                          packets);
}

}  // namespace NPointCloud

ILightScene* LightSceneCreate() {
    ILightScene* scene = new NPointCloud::CLightScene;
    // The caller receives this reference and gives it back with Release.
    scene->AddRef();
    return scene;
}
