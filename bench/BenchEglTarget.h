// For anchors written in plain GL: an OpenGL 3.3 core context of their own on Mesa's
// surfaceless EGL display (headless, software), current on the calling thread, drawing
// into a width x height RGBA8 texture through a framebuffer. Everything goes with it.
#pragma once

#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"

struct BenchEglTarget {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint texture = 0, framebuffer = 0;

    // ok() tells whether the context could be made.
    BenchEglTarget(unsigned width, unsigned height) {
        Platform::D3d9TestHeadless();
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        if (eglInitialize(display, nullptr, nullptr) && eglBindAPI(EGL_OPENGL_API))
            context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            context = EGL_NO_CONTEXT;
            return;
        }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, GLsizei(width), GLsizei(height));
    }
    BenchEglTarget(const BenchEglTarget&) = delete;
    BenchEglTarget& operator=(const BenchEglTarget&) = delete;
    ~BenchEglTarget() {
        if (context == EGL_NO_CONTEXT)
            return;
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
    bool ok() const { return context != EGL_NO_CONTEXT; }
};
