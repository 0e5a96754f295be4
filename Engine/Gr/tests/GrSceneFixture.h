// The scene tests' fixture: the frustum fixture (one device, fresh projection and view
// levels) with the geoset, dynaset, model, texture and, unless a test turns them off, light
// layers started, so that models can be built, lit and drawn on the recording back end.
#pragma once

#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/tests/GrFrustumFixture.h"

namespace grtest {

class GrSceneTest : public GrFrustumTest {
protected:
    void SetUp() override {
        GrFrustumTest::SetUp();
        GrGeosetStartup();
        GrDynasetStartup();
        GrModelStartup();
        if (m_withLights)
            GrLightStartup();
        GrTextureStartup();
    }

    bool m_withLights = true;  // the light layer's frame hooks installed
};

}  // namespace grtest
