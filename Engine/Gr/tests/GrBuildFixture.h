// A fixture for the shape and combining tests: materials with chosen draw fields, the
// geometry callbacks started, Error lines captured and every handle closed at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/tests/GrTestBytes.h"

class BuildTestMaterial : public CIGrMaterial {
public:
    BuildTestMaterial(u32 shaderId, u32 texCount) : m_shaderId(shaderId), m_texCount(texCount) {}
    GrMaterialDrawInfo GetDrawInfo() override { return {m_shaderId, 0, 0, m_materialFlags, m_sortOrder}; }
    bool IsReady() override { return true; }
    bool IsValid() override { return true; }
    void MarkIds() override {}
    u32 GetShaderFlags2() override { return m_texCount; }

    u32 m_shaderId;
    u32 m_texCount;
    u32 m_materialFlags = 0x20;
    i32 m_sortOrder = 3;
};

class GrBuildFixture : public testing::Test {
protected:
    void SetUp() override {
        GrGeosetStartup();
        GrModelStartup();
        m_material = Material(11, 1);
    }
    void TearDown() override {
        for (auto h = m_handles.rbegin(); h != m_handles.rend(); ++h)
            HandleClose(*h);
    }
    // A material handle closed at the end of the test.
    HGrMaterial Material(u32 shaderId, u32 texCount, BuildTestMaterial** object = nullptr) {
        auto* material = new BuildTestMaterial(shaderId, texCount);
        if (object)
            *object = material;
        return Keep(static_cast<HGrMaterial>(HandleCreate(material, "HGrMaterial", GR_MATERIAL_KEY)));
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
    HGrMaterial m_material = nullptr;
    std::vector<Handle> m_handles;
};
