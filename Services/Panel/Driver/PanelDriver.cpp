/*
 * Drives panels without a visible desktop: it switches the user layer to its headless back end,
 * injects mouse and key input, and compares window pixels with PNG files. PanelDriverStart comes
 * first, since the rest relies on that back end. The click, drag, wheel and key calls inject their
 * events and then pump messages, so handlers have run before they return. Modal prompts are
 * answered from a queue filled beforehand, and the clock can be replaced by a counter that
 * PanelDriverAdvance moves. Queue, last path and counter are file-wide state shared by all
 * callers.
 */
#include "Services/Panel/Driver/PanelDriver.h"

#include <png.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "Platform/Kernel/Clock.h"
#include "Platform/User/UserPaint.h"
#include "Platform/User/UserScreen.h"
#include "Services/Panel/PnPanel.h"

using namespace Platform;

namespace {

constexpr u32 DRIVER_DIFF_MARK = 0xFFFF0000;
constexpr unsigned SCAN_CONTROL = 0x1D, SCAN_SHIFT = 0x2A;

// The centre of the named control (or the panel's client area) on the screen.
bool CentreOf(NPanel::CPanel* panel, const char* name, POINT* out) {
    if (!panel || !panel->GetHwnd())
        return false;
    NPanel::CControl* control = name && *name ? panel->FindControl(name) : panel;
    if (!control)
        return false;
    // The panel itself counts as the client origin, because ClientToScreen below expects client
    // coordinates.
    Coord2i at = control == panel ? Coord2i{0, 0} : control->GetAbsolutePos();
    *out = {at.x + int(control->GetSize().x / 2), at.y + int(control->GetSize().y / 2)};
    return ClientToScreen(panel->GetHwnd(), out);
}

uint32_t s_virtualMs = 0;
uint32_t VirtualTick() { return s_virtualMs; }

struct ModalAnswer {
    UserModalKind kind;
    intptr_t answer;
    // Shared ownership keeps the characters at a fixed address while the entry moves through the
    // queue, so the pointer stored in answer stays valid.
    std::shared_ptr<std::u16string> path;  // a file answer's text, kept while it may be read
};
std::deque<ModalAnswer> s_answers;
// Holds the text of the answer served last; it lives until the next answer is served or the queue
// is cleared.
std::shared_ptr<std::u16string> s_lastPath;

// Serves the oldest answer of the requested kind and skips other kinds, which stay queued in
// order. With no match it returns false and leaves the answer untouched.
bool AnswerFromQueue(const UserModalRequest* request, intptr_t* answer, void*) {
    for (auto it = s_answers.begin(); it != s_answers.end(); ++it) {
        if (it->kind != request->kind)
            continue;
        *answer = it->answer;
        // Must precede the erase, which would otherwise drop the last reference to text the
        // requester is about to read.
        s_lastPath = it->path;
        s_answers.erase(it);
        return true;
    }
    return false;
}

void QueueAnswer(ModalAnswer answer) {
    s_answers.push_back(std::move(answer));
    UserSetModalHandler(AnswerFromQueue, nullptr);
}

}  // namespace

bool PanelDriverStart() {
    return UserGetBackEnd() == USER_BACK_END_HEADLESS || UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr);
}

unsigned PanelDriverPump(unsigned limit) {
    MSG msg;
    unsigned count = 0;
    // The limit is tested first, so a message beyond it stays in the queue.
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
    // The surface covers the whole window, so the client area is a rectangle inside it and rows
    // are still surface.width apart.
    RECT area = client ? surface.client : RECT{0, 0, surface.width, surface.height};
    out->width = unsigned(area.right - area.left);
    out->height = unsigned(area.bottom - area.top);
    out->pixels.resize(size_t(out->width) * out->height);
    // Alpha is forced to opaque, so captures differ only in colour.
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
    // Set after the header is read, which fills in the file's own format; the finishing call then
    // converts to this one.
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
            // Matching pixels are dimmed to a quarter so the marks stand out. The mask removes
            // bits shifted in from the neighbouring channel: 0xFF80C040 becomes 0xFF203010.
            diff.pixels[i] = 0xFF000000 | (capture.pixels[i] >> 2 & 0x3F3F3F);
            continue;
        }
        if (!differing++)
            first = i;
        diff.pixels[i] = DRIVER_DIFF_MARK;
    }
    // The index turns into a position by row width: at width 100, index 250 is (50, 2).
    if (!differing)
        return true;
    *message = std::to_string(differing) + " pixels differ, the first at (" + std::to_string(first % capture.width) +
               ", " + std::to_string(first / capture.width) + ")";
    if (diffPath && !PanelDriverWritePng(diffPath, diff))
        *message += std::string("; cannot write ") + diffPath;
    return false;
}

bool PanelDriverClick(NPanel::CPanel* panel, const char* name, unsigned button) {
    POINT p;
    if (!CentreOf(panel, name, &p))
        return false;
    UserInjectMouseMove(p.x, p.y);
    UserInjectMouseButton(button, true);
    UserInjectMouseButton(button, false);
    PanelDriverPump();
    return true;
}

bool PanelDriverDrag(NPanel::CPanel* panel, const char* name, int dx, int dy) {
    POINT p;
    if (!CentreOf(panel, name, &p))
        return false;
    UserInjectMouseMove(p.x, p.y);
    UserInjectMouseButton(0, true);
    // The halfway stop gives the target two moves while the button is down; dx = 5 moves by 2,
    // then to 5.
    UserInjectMouseMove(p.x + dx / 2, p.y + dy / 2);
    UserInjectMouseMove(p.x + dx, p.y + dy);
    UserInjectMouseButton(0, false);
    PanelDriverPump();
    return true;
}

bool PanelDriverWheel(NPanel::CPanel* panel, const char* name, int delta) {
    POINT p;
    if (!CentreOf(panel, name, &p))
        return false;
    UserInjectMouseMove(p.x, p.y);
    // The delta travels in the high word and the position in screen coordinates. Going through 16
    // bits keeps a negative delta from spilling further up: -120 becomes 0xFF880000.
    UserInjectMessage(panel->GetHwnd(), WM_MOUSEWHEEL, WPARAM(uint16_t(int16_t(delta))) << 16,
                      MakePointLParam(p.x, p.y));
    PanelDriverPump();
    return true;
}

// In mods, bit 2 holds Control and bit 4 holds Shift around the key; they are released in reverse
// order.
void PanelDriverKey(unsigned scan, bool extended, int mods) {
    if (mods & 2)
        UserInjectKey(SCAN_CONTROL, false, false);
    if (mods & 4)
        UserInjectKey(SCAN_SHIFT, false, false);
    UserInjectKey(scan, extended, false);
    UserInjectKey(scan, extended, true);
    if (mods & 4)
        UserInjectKey(SCAN_SHIFT, false, true);
    if (mods & 2)
        UserInjectKey(SCAN_CONTROL, false, true);
    PanelDriverPump();
}

// Maps the whole text to keys before sending any, so a character without a key returns false with
// nothing typed. Null or empty text succeeds.
bool PanelDriverText(const char* text) {
    struct Key {
        unsigned scan;
        bool shift;
    };
    std::vector<Key> keys;
    for (const char* c = text; c && *c; ++c) {
        Key key = {0, false};
        // The lowest virtual key wins, tried without Shift first.
        for (unsigned vk = 1; vk < 256 && !key.scan; ++vk)
            for (bool shift : {false, true})
                if (!key.scan && UserVirtualKeyToChar(vk, shift, false) == unsigned(uint8_t(*c)) &&
                    MapVirtualKeyA(vk, MAPVK_VK_TO_VSC))
                    key = {MapVirtualKeyA(vk, MAPVK_VK_TO_VSC), shift};
        if (!key.scan)
            return false;
        keys.push_back(key);
    }
    for (const Key& key : keys)
        PanelDriverKey(key.scan, false, key.shift ? 4 : 0);
    return true;
}

void PanelDriverVirtualTime(bool on) {
    static const ClockSource source = {VirtualTick, nullptr, nullptr};
    // Starting from the current tick, read before the source is swapped, keeps time from jumping
    // when the counter takes over.
    if (on)
        s_virtualMs = ClockTickMs();
    ClockSetTestSource(on ? &source : nullptr);
}

unsigned PanelDriverAdvance(unsigned ms) {
    unsigned count = PanelDriverPump();
    // Stepping one millisecond at a time lets work that falls due be handled at its own tick
    // rather than all at the end. For ms = 3 the queue is pumped four times, counting the one
    // before the loop.
    for (unsigned i = 0; i < ms; ++i) {
        ++s_virtualMs;
        count += PanelDriverPump();
    }
    return count;
}

void PanelDriverAnswerModal(UserModalKind kind, intptr_t answer) { QueueAnswer({kind, answer, nullptr}); }

void PanelDriverAnswerFile(UserModalKind kind, const wchar* path) {
    // Copies the path, so the caller's buffer need not outlive this call; a null path queues the
    // answer 0.
    auto text = path ? std::make_shared<std::u16string>(path) : nullptr;
    QueueAnswer({kind, text ? intptr_t(text->c_str()) : 0, text});
}

void PanelDriverClearModalAnswers() {
    s_answers.clear();
    s_lastPath.reset();
    UserSetModalHandler(nullptr, nullptr);
}

void PanelDriverSetScreen(unsigned width, unsigned height, const u32* pixels) {
    UserScreenSetImage(width, height, pixels);  // the screen reads mask the alpha byte
}
