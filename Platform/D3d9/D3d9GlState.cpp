// The GL state shadow: each setter reaches GL only when the value changes.
#include "Platform/D3d9/D3d9Internal.h"

namespace Platform {

void D3d9GlState::Invalidate() {
    drawFramebuffer = readFramebuffer = program = texture0 = ~0u;
    viewport[0] = viewport[1] = viewport[2] = viewport[3] = -1;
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
}

void D3d9GlState::BindDrawFramebuffer(GLuint framebuffer) {
    if (drawFramebuffer != framebuffer)
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer = framebuffer);
}

void D3d9GlState::BindReadFramebuffer(GLuint framebuffer) {
    if (readFramebuffer != framebuffer)
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer = framebuffer);
}

void D3d9GlState::UseProgram(GLuint name) {
    if (program != name)
        glUseProgram(program = name);
}

void D3d9GlState::BindTexture0(GLuint texture) {
    if (texture0 != texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture0 = texture);
    }
}

void D3d9GlState::Viewport(GLint x, GLint y, GLint width, GLint height) {
    if (viewport[0] == x && viewport[1] == y && viewport[2] == width && viewport[3] == height)
        return;
    viewport[0] = x, viewport[1] = y, viewport[2] = width, viewport[3] = height;
    glViewport(x, y, width, height);
}

void D3d9GlState::DepthRange(float minZ, float maxZ) {
    if (depthRange[0] == minZ && depthRange[1] == maxZ)
        return;
    depthRange[0] = minZ, depthRange[1] = maxZ;
    glDepthRange(minZ, maxZ);
}

void D3d9GlState::Scissor(bool on, GLint x, GLint y, GLint width, GLint height) {
    if (on != scissorOn) {
        scissorOn = on;
        if (on)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
    }
    if (!on || (scissor[0] == x && scissor[1] == y && scissor[2] == width && scissor[3] == height))
        return;
    scissor[0] = x, scissor[1] = y, scissor[2] = width, scissor[3] = height;
    glScissor(x, y, width, height);
}

void D3d9GlState::ColorMask(bool r, bool g, bool b, bool a) {
    if (colorMask[0] == r && colorMask[1] == g && colorMask[2] == b && colorMask[3] == a)
        return;
    colorMask[0] = r, colorMask[1] = g, colorMask[2] = b, colorMask[3] = a;
    glColorMask(r, g, b, a);
}

void D3d9GlState::DepthMask(bool on) {
    if (depthMask != on)
        glDepthMask(depthMask = on);
}

void D3d9GlState::StencilMask(GLuint mask) {
    if (stencilMask != mask)
        glStencilMask(stencilMask = mask);
}

void D3d9GlState::ClearColor(D3DCOLOR color) {
    if (clearColor == color)
        return;
    clearColor = color;
    glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                 float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
}

void D3d9GlState::ClearDepth(float z) {
    if (clearDepth != z)
        glClearDepth(clearDepth = z);
}

void D3d9GlState::ClearStencil(GLint value) {
    if (clearStencil != value)
        glClearStencil(clearStencil = value);
}

}  // namespace Platform
