// A fixture for the shape and combining tests: real materials with chosen draw fields,
// the geometry callbacks started, Error lines captured and every handle closed at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/tests/GrTestBytes.h"

class GrBuildFixture : public testing::Test {
protected:
    void SetUp() override {
        GrGeosetStartup();
        GrModelStartup();
        GrTextureStartup();
        m_texture = Keep(GrBuildColorTextureNoFlags(0xFFFFFFFF));
        m_material = Material(0, 1);
    }
    void TearDown() override {
        for (auto h = m_handles.rbegin(); h != m_handles.rend(); ++h)
            HandleClose(*h);
    }
    // A material handle closed at the end of the test: texCount layers of the fixture's
    // texture (one without sets for 0), reading sets 0 .. texCount - 1; shader 0 or 1
    // picks the bottom layer's load op, so the two differ in shader only.
    HGrMaterial Material(u32 shader, u32 texCount, u32 flags = 0x20, u32 sortOrder = 3) {
        const u32 layers = texCount ? texCount : 1;
        std::vector<HGrTexture> textures(layers, m_texture);
        std::vector<u32> ops(layers, GR_TEXOP_ADD);
        ops[0] = shader ? GR_TEXOP_LOAD_ALPHA : GR_TEXOP_LOAD;
        std::vector<i32> sets(layers, -1);
        for (u32 set = 0; set < texCount; ++set)
            sets[set] = i32(set);
        return Keep(GrMaterialCreate(layers, textures.data(), ops.data(), nullptr, sets.data(), flags, sortOrder));
    }
    static u32 ShaderIdOf(HGrMaterial material) {
        return IGrMaterialGetDrawInfo(static_cast<CIGrMaterial*>(HandleGetObject(material, GR_MATERIAL_KEY))).shaderId;
    }
    // Closes a non-null handle at the end of the test.
    template <typename H>
    H Keep(H handle) {
        if (handle)
            m_handles.push_back(handle);
        return handle;
    }
    // The one geoset of a built or combined model.
    static const CIGrGeoset* GeosetOf(HGrModel model) {
        const CIGrModel* m = IGrModelFromHandle(model);
        return m && m->m_submodel.Count() == 1 ? m->m_submodel[0].geoset : nullptr;
    }
    template <typename Vertex>
    static const Vertex* VerticesOf(const CIGrGeoset* geoset) {
        return reinterpret_cast<const Vertex*>(geoset->m_vertex->data.Ptr());
    }
    static std::vector<u16> IndicesOf(const CIGrGeoset* geoset) {
        return std::vector<u16>(geoset->m_index.Ptr(), geoset->m_index.Ptr() + geoset->m_index.Count());
    }

    LogErrors m_log;
    std::vector<std::string>& m_errors = LogErrors::Lines();
    HGrTexture m_texture = nullptr;
    HGrMaterial m_material = nullptr;
    std::vector<Handle> m_handles;
};
