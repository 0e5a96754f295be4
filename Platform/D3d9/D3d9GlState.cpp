// The GL state shadow: each setter reaches GL only when the value changes.
#include "Platform/D3d9/D3d9Internal.h"

namespace Platform {

namespace {

// Indexed by D3D9_CAP_*, so the order must match that enum: eight single switches, then the eight
// clip distances. Polygon offset lists only its fill switch here; EnableNow turns the line and
// point switches along with it.
const GLenum s_caps[D3D9_CAP_COUNT] = {
    GL_BLEND,           GL_DEPTH_TEST,      GL_STENCIL_TEST,    GL_CULL_FACE,       GL_POLYGON_OFFSET_FILL,
    GL_SAMPLE_ALPHA_TO_COVERAGE, GL_MULTISAMPLE, GL_PROGRAM_POINT_SIZE, GL_CLIP_DISTANCE0, GL_CLIP_DISTANCE1, GL_CLIP_DISTANCE2,
    GL_CLIP_DISTANCE3, GL_CLIP_DISTANCE4, GL_CLIP_DISTANCE5, GL_CLIP_DISTANCE6, GL_CLIP_DISTANCE7,
};

}  // namespace

// Brings shadow and GL back into agreement in one of two ways. Where some value can never be asked
// for, such as framebuffer ~0u or a viewport width of -1, the shadow takes it. Where any value is
// legal, as with masks, clear values and the blend colour, a known value is sent to GL and
// recorded. The context must be current. A new field needs one of the two treatments, or a setter
// may skip a call that GL needs.
void D3d9GlState::Invalidate() {
    ++calls;  // whoever skips work while no call was made must look again
    drawFramebuffer = readFramebuffer = program = vertexArray = ~0u;
    // Viewport has to run before ViewportHalf(true) after this, because the latter resends
    // whatever rectangle is stored here.
    viewport[0] = viewport[1] = viewport[2] = viewport[3] = -1;
    viewportHalf = false;
    depthRange[0] = depthRange[1] = -1.0f;
    scissorOn = false;
    glDisable(GL_SCISSOR_TEST);
    scissor[0] = scissor[1] = scissor[2] = scissor[3] = -1;
    // Impossible values force the next call of each setter through.
    colorMask[0] = colorMask[1] = colorMask[2] = colorMask[3] = false;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    depthMask = false;
    glDepthMask(GL_FALSE);
    stencilMask = 0;
    glStencilMask(0);
    clearColor = 0;
    glClearColor(0, 0, 0, 0);
    clearDepth = 1.0f;
    glClearDepth(1.0);
    clearStencil = 0;
    glClearStencil(0);
    // With no known bits, Enable goes through for either value, whatever capsOn says.
    capsKnown = capsOn = 0;
    depthFunc = cullFace = polygonMode = GL_NONE;
    for (GLenum& value : blend)
        value = GL_NONE;
    blendColor = 0;
    glBlendColor(0, 0, 0, 0);
    for (unsigned face = 0; face < 2; ++face) {
        stencilFunc[face][0] = -1;
        stencilOp[face][0] = GL_NONE;
    }
    polygonOffset[0] = polygonOffset[1] = -1e30f;
    pointSize = -1.0f;
    activeUnit = ~0u;
    for (unsigned unit = 0; unit < D3D9_MAX_SAMPLERS_GL; ++unit) {
        textures[unit][0] = textures[unit][1] = samplers[unit] = ~0u;
    }
    // Foreign code may have left a texture on any unit, so all 20 bits are set (0xFFFFF).
    unitsHeld = (1u << D3D9_MAX_SAMPLERS_GL) - 1;
    clipOrigin = GL_NONE;
    provokingVertex = GL_NONE;
}

// The assignment inside the argument updates the shadow, and the comma keeps the count and the GL
// call under the same condition. The other short setters use this form too.
void D3d9GlState::BindReadFramebuffer(GLuint framebuffer) {
    if (readFramebuffer != framebuffer)
        ++calls, glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer = framebuffer);
}

void D3d9GlState::ActiveUnit(GLuint unit) {
    if (activeUnit != unit)
        ++calls, glActiveTexture(GL_TEXTURE0 + (activeUnit = unit));
}

// glBindTexture acts on the active unit, so the unit is switched first and stays active
// afterwards.
void D3d9GlState::BindTextureNow(GLuint unit, GLenum target, GLuint texture) {
    ActiveUnit(unit);
    // GL keeps separate 2D and cube bindings on a unit; binding one leaves the other in place,
    // hence two shadow columns.
    ++calls, glBindTexture(target, textures[unit][target == GL_TEXTURE_CUBE_MAP ? 1 : 0] = texture);
    // The bit clears only when both columns are 0. An unknown binding (~0u) counts as held, so
    // after Invalidate a unit stays marked until 0 has been bound to both targets.
    if (textures[unit][0] || textures[unit][1])
        unitsHeld |= 1u << unit;
    else
        unitsHeld &= ~(1u << unit);
}

// GL may hand a deleted name out again. Without this, a new texture with the old name would match
// the shadow and its bind would be skipped. Only the shadow changes, so calls is not raised.
void D3d9GlState::ForgetTexture(GLuint texture) {
    for (unsigned unit = 0; unit < D3D9_MAX_SAMPLERS_GL; ++unit) {
        for (GLuint& bound : textures[unit]) {
            if (bound == texture) {
                bound = ~0u;
                unitsHeld |= 1u << unit;
            }
        }
    }
}

// glViewport takes only integers, so the half-pixel shift goes through the indexed float call on
// viewport 0: an origin of (0, 0) is sent as (0.5, 0.5) with the size unchanged.
void D3d9GlState::SendViewport() {
    ++calls;
    if (viewportHalf)
        glViewportIndexedf(0, float(viewport[0]) + 0.5f, float(viewport[1]) + 0.5f, float(viewport[2]),
                           float(viewport[3]));
    else
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// The switch and the rectangle are shadowed separately. While off, the rectangle arguments are
// ignored and the stored one is kept, so turning the test back on with the same rectangle costs
// just the glEnable.
void D3d9GlState::Scissor(bool on, GLint x, GLint y, GLint width, GLint height) {
    if (on != scissorOn) {
        scissorOn = on;
        ++calls;
        if (on)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
    }
    if (!on || (scissor[0] == x && scissor[1] == y && scissor[2] == width && scissor[3] == height))
        return;
    scissor[0] = x, scissor[1] = y, scissor[2] = width, scissor[3] = height;
    ++calls, glScissor(x, y, width, height);
}

void D3d9GlState::ColorMask(bool r, bool g, bool b, bool a) {
    if (colorMask[0] == r && colorMask[1] == g && colorMask[2] == b && colorMask[3] == a)
        return;
    colorMask[0] = r, colorMask[1] = g, colorMask[2] = b, colorMask[3] = a;
    ++calls, glColorMask(r, g, b, a);
}

// glClear obeys this mask as well, so a depth clear needs it on beforehand; the colour and stencil
// masks act likewise.
void D3d9GlState::DepthMask(bool on) {
    if (depthMask != on)
        ++calls, glDepthMask(depthMask = on);
}

void D3d9GlState::StencilMask(GLuint mask) {
    if (stencilMask != mask)
        ++calls, glStencilMask(stencilMask = mask);
}

// Compares the packed colour and unpacks it only on a change. Alpha is the top byte: 0x80FF4000
// becomes red 1.0, green 64/255, blue 0 and alpha 128/255.
void D3d9GlState::ClearColor(D3DCOLOR color) {
    if (clearColor == color)
        return;
    clearColor = color;
    ++calls, glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                          float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
}

void D3d9GlState::ClearDepth(float z) {
    if (clearDepth != z)
        ++calls, glClearDepth(clearDepth = z);
}

void D3d9GlState::ClearStencil(GLint value) {
    if (clearStencil != value)
        ++calls, glClearStencil(clearStencil = value);
}

// Reached from Enable when the capability is unknown or differs; it records both the known bit and
// the value before calling GL.
void D3d9GlState::EnableNow(unsigned cap, bool on) {
    uint32_t bit = 1u << cap;
    capsKnown |= bit;
    capsOn = on ? capsOn | bit : capsOn & ~bit;
    ++calls;
    if (on)
        glEnable(s_caps[cap]);
    else
        glDisable(s_caps[cap]);
    // GL has one offset switch per polygon mode. Turning all three together keeps the offset
    // working when PolygonMode changes to lines or points.
    if (cap == D3D9_CAP_POLYGON_OFFSET) {
        calls += 2;
        if (on) {
            glEnable(GL_POLYGON_OFFSET_LINE);
            glEnable(GL_POLYGON_OFFSET_POINT);
        } else {
            glDisable(GL_POLYGON_OFFSET_LINE);
            glDisable(GL_POLYGON_OFFSET_POINT);
        }
    }
}

void D3d9GlState::DepthFunc(GLenum func) {
    if (depthFunc != func)
        ++calls, glDepthFunc(depthFunc = func);
}

// Picks the face to cull; whether culling happens at all is D3D9_CAP_CULL_FACE.
void D3d9GlState::CullFace(GLenum face) {
    if (cullFace != face)
        ++calls, glCullFace(cullFace = face);
}

void D3d9GlState::ProvokingVertex(GLenum convention) {
    if (provokingVertex != convention)
        ++calls, glProvokingVertex(provokingVertex = convention);
}

void D3d9GlState::PolygonMode(GLenum mode) {
    if (polygonMode != mode)
        ++calls, glPolygonMode(GL_FRONT_AND_BACK, polygonMode = mode);
}

// Origin and front face are set together because the winding depends on the origin; changing one
// alone would make culling and the two-sided stencil settings take the wrong faces.
void D3d9GlState::ClipOriginNow(GLenum origin) {
    calls += 2;
    glClipControl(clipOrigin = origin, GL_ZERO_TO_ONE);
    // The upper-left origin keeps GL's winding as Direct3D sees it on screen; with the lower
    // left the vertex stages mirror y, which turns it round.
    glFrontFace(origin == GL_UPPER_LEFT ? GL_CW : GL_CCW);
}

// Factors (0 to 3) and equations (4 and 5) go to GL through separate calls, so a change of
// equation alone sends one call. The shadow is copied last because both comparisons need the old
// values.
void D3d9GlState::Blend(const GLenum (&values)[6]) {
    if (memcmp(blend, values, sizeof(blend)) == 0)
        return;
    if (memcmp(blend, values, sizeof(GLenum) * 4) != 0)
        ++calls, glBlendFuncSeparate(values[0], values[1], values[2], values[3]);
    if (blend[4] != values[4] || blend[5] != values[5])
        ++calls, glBlendEquationSeparate(values[4], values[5]);
    memcpy(blend, values, sizeof(blend));
}

void D3d9GlState::BlendColor(D3DCOLOR color) {
    if (blendColor == color)
        return;
    blendColor = color;
    ++calls, glBlendColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                          float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
}

// The shadow holds signed values, so function and mask are cast the same way for comparing and
// storing; a mask of 0xFFFFFFFF is kept as -1 and still matches. The face indexes the shadow and
// must be 0 or 1.
void D3d9GlState::StencilFunc(unsigned face, GLenum func, GLint reference, GLuint mask) {
    GLint* shadow = stencilFunc[face];
    if (shadow[0] == GLint(func) && shadow[1] == reference && shadow[2] == GLint(mask))
        return;
    shadow[0] = GLint(func), shadow[1] = reference, shadow[2] = GLint(mask);
    ++calls, glStencilFuncSeparate(face ? GL_BACK : GL_FRONT, func, reference, mask);
}

void D3d9GlState::StencilOp(unsigned face, GLenum fail, GLenum depthFail, GLenum pass) {
    GLenum* shadow = stencilOp[face];
    if (shadow[0] == fail && shadow[1] == depthFail && shadow[2] == pass)
        return;
    shadow[0] = fail, shadow[1] = depthFail, shadow[2] = pass;
    ++calls, glStencilOpSeparate(face ? GL_BACK : GL_FRONT, fail, depthFail, pass);
}

void D3d9GlState::PolygonOffset(float factor, float units) {
    if (polygonOffset[0] == factor && polygonOffset[1] == units)
        return;
    polygonOffset[0] = factor, polygonOffset[1] = units;
    ++calls, glPolygonOffset(factor, units);
}

// GL ignores this size while D3D9_CAP_PROGRAM_POINT_SIZE is on and takes the one the vertex
// program writes.
void D3d9GlState::PointSize(float size) {
    if (pointSize != size)
        ++calls, glPointSize(pointSize = size);
}

}  // namespace Platform
