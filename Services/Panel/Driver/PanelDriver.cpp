#include "Services/Panel/Driver/PanelDriver.h"

#include <png.h>

#include <cstring>

#include "Platform/User/UserPaint.h"

using namespace Platform;

namespace {

constexpr u32 DRIVER_DIFF_MARK = 0xFFFF0000;

}  // namespace

bool PanelDriverStart() {
    return UserGetBackEnd() == USER_BACK_END_HEADLESS || UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr);
}

unsigned PanelDriverPump(unsigned limit) {
    MSG msg;
    unsigned count = 0;
    while (count < limit && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            break;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        ++count;
    }
    return count;
}

bool PanelDriverCapture(HWND window, bool client, PanelCapture* out) {
    UserSurface surface;
    *out = {};
    if (!UserWindowSurface(window, &surface))
        return false;
    RECT area = client ? surface.client : RECT{0, 0, surface.width, surface.height};
    out->width = unsigned(area.right - area.left);
    out->height = unsigned(area.bottom - area.top);
    out->pixels.resize(size_t(out->width) * out->height);
    for (unsigned y = 0; y < out->height; ++y)
        for (unsigned x = 0; x < out->width; ++x)
            out->pixels[size_t(y) * out->width + x] =
                0xFF000000 | surface.pixels[size_t(area.top + int(y)) * size_t(surface.width) + size_t(area.left) + x];
    return true;
}

bool PanelDriverWritePng(const char* path, const PanelCapture& capture) {
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = capture.width;
    image.height = capture.height;
    image.format = PNG_FORMAT_BGRA;  // ARGB words in memory are B, G, R, A bytes
    return png_image_write_to_file(&image, path, 0, capture.pixels.data(), 0, nullptr) != 0;
}

bool PanelDriverReadPng(const char* path, PanelCapture* out) {
    *out = {};
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return false;
    image.format = PNG_FORMAT_BGRA;
    std::vector<u32> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out->width = image.width;
    out->height = image.height;
    out->pixels = std::move(pixels);
    return true;
}

bool PanelDriverCompare(const PanelCapture& capture, const char* expectedPath, const char* diffPath,
                        std::string* message) {
    PanelCapture expected;
    if (!PanelDriverReadPng(expectedPath, &expected)) {
        *message = std::string("cannot read ") + expectedPath;
        return false;
    }
    if (expected.width != capture.width || expected.height != capture.height) {
        *message = "size " + std::to_string(capture.width) + "x" + std::to_string(capture.height) + ", expected " +
                   std::to_string(expected.width) + "x" + std::to_string(expected.height);
        return false;
    }
    PanelCapture diff = capture;
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < capture.pixels.size(); ++i) {
        if (capture.pixels[i] == expected.pixels[i]) {
            diff.pixels[i] = 0xFF000000 | (capture.pixels[i] >> 2 & 0x3F3F3F);
            continue;
        }
        if (!differing++)
            first = i;
        diff.pixels[i] = DRIVER_DIFF_MARK;
    }
    if (!differing)
        return true;
    *message = std::to_string(differing) + " pixels differ, the first at (" + std::to_string(first % capture.width) +
               ", " + std::to_string(first / capture.width) + ")";
    if (diffPath && !PanelDriverWritePng(diffPath, diff))
        *message += std::string("; cannot write ") + diffPath;
    return false;
}
