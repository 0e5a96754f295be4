// The drawn compression options: a window of the window layer, painted through the GDI
// stand-in, run by the window layer's modal loop until it is answered.
#include "Platform/AviFile/Drawn/SaveOptionsDrawn.h"

#include "Platform/Gdi/GdiFill.h"
#include "Platform/User/UserModal.h"

#include <algorithm>
#include <string>

namespace Platform {

namespace {

constexpr const wchar* CLASS_NAME = u"CorvaneVideoCompression";
// The name ties three places together: AviSaveOptionsDrawn stores the address of its state under
// it, DialogProc looks the state up by it, and the modal loop is given it. They must agree.
constexpr const wchar* STATE_PROP = u"CorvaneVideoCompressionState";
constexpr int MARGIN = 12;
constexpr int LABEL_WIDTH = 96;  // "Quality: 100" before the bar

// Lives on the stack of AviSaveOptionsDrawn while the modal loop runs. DialogProc and Key change
// it, Paint only reads it, and the answer is taken from it after the loop.
struct DialogState {
    const std::vector<AviCodecInfo>* codecs;
    // Indexes codecs without a check in HasQuality, so every change must keep it in range: RowAt
    // refuses rows with no codec and Key stops at both ends. The list must hold at least one
    // codec.
    int selected = 0;
    int quality = 100;
    bool dragging = false;  // the left button went down on the bar
    int pressed = -1;       // the SaveOptionsPart of the button under a held left button
    bool done = false;
    bool confirmed = false;
};

// Widens byte by byte without decoding, so it suits ASCII text only.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

// The right and bottom edges are outside, so rows that touch never both match: row 0 covers y 37
// to 56, and y 57 belongs to row 1.
bool Inside(const RECT& rect, int x, int y) { return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom; }

bool HasQuality(const DialogState& state) { return (*state.codecs)[size_t(state.selected)].hasQuality; }

// SaveOptionsRowRect ends the loop by refusing the first row past the layout. An empty row gives
// -1 like a miss: with four codecs, a click on row 5 selects nothing.
int RowAt(const DialogState& state, int x, int y) {
    RECT row;
    for (int i = 0; SaveOptionsRowRect(i, &row); ++i)
        if (Inside(row, x, y))
            return i < int(state.codecs->size()) ? i : -1;
    return -1;
}

int ButtonAt(int x, int y) {
    for (SaveOptionsPart part : {SAVE_OPTIONS_OK, SAVE_OPTIONS_CANCEL})
        if (Inside(SaveOptionsPartRect(part), x, y))
            return part;
    return -1;
}

void Paint(const DialogState& state, HWND window) {
    CGdiDrawnPaint paint(window);
    HDC dc = paint.dc;
    if (!dc)
        return;
    GdiFillColor(dc, paint.client, RGB(236, 236, 236));
    GdiFrameColor(dc, SaveOptionsPartRect(SAVE_OPTIONS_LIST), RGB(255, 255, 255));
    RECT row;
    // Painted before the labels, which would otherwise be covered by the highlight.
    if (SaveOptionsRowRect(state.selected, &row))
        GdiFillColor(dc, row, RGB(160, 190, 230));
    // The bar: filled up to the quality, grey for a codec it does not change.
    RECT bar = SaveOptionsPartRect(SAVE_OPTIONS_QUALITY);
    const bool quality = HasQuality(state);
    GdiFrameColor(dc, bar, RGB(255, 255, 255));
    // Scales the quality to the width inside the one-pixel frame. The bar runs from 108 to 348, so
    // 238 pixels are inside: quality 50 fills up to 109 + 119 = 228, and 100 up to 347, just short
    // of the frame.
    const int filled = bar.left + 1 + (bar.right - bar.left - 2) * state.quality / 100;
    GdiFillColor(dc, {bar.left + 1, bar.top + 1, filled, bar.bottom - 1},
                 quality ? RGB(90, 140, 210) : RGB(200, 200, 200));
    for (SaveOptionsPart part : {SAVE_OPTIONS_OK, SAVE_OPTIONS_CANCEL})
        GdiFrameColor(dc, SaveOptionsPartRect(part), part == state.pressed ? RGB(200, 200, 200) : RGB(250, 250, 250));
    if (!paint.font)
        return;
    const RECT list = SaveOptionsPartRect(SAVE_OPTIONS_LIST);
    GdiTextInBox(dc, MARGIN, {MARGIN, MARGIN - 4, SAVE_OPTIONS_WIDTH - MARGIN, list.top - 2}, u"Compressor:");
    for (int i = 0; SaveOptionsRowRect(i, &row) && i < int(state.codecs->size()); ++i)
        GdiTextInBox(dc, row.left + 4, row, Wide((*state.codecs)[size_t(i)].label));
    // A codec without a quality hides the number but leaves state.quality alone, so it shows again
    // when a codec that has one is selected.
    const std::u16string label = quality ? u"Quality: " + Wide(std::to_string(state.quality).c_str()) : u"Lossless";
    GdiTextInBox(dc, MARGIN, {MARGIN, bar.top, bar.left - 4, bar.bottom}, label);
    GdiTextInBox(dc, -1, SaveOptionsPartRect(SAVE_OPTIONS_OK), u"OK");
    GdiTextInBox(dc, -1, SaveOptionsPartRect(SAVE_OPTIONS_CANCEL), u"Cancel");
}

// Only records the answer; the window goes on handling messages until the modal loop next tests
// done.
void Answer(DialogState& state, bool confirmed) {
    state.confirmed = confirmed;
    state.done = true;
}

void Key(DialogState& state, WPARAM key) {
    const int last = int(state.codecs->size()) - 1;
    switch (key) {
    case VK_RETURN:
        Answer(state, true);
        break;
    case VK_ESCAPE:
        Answer(state, false);
        break;
    case VK_UP:
        state.selected = std::max(0, state.selected - 1);
        break;
    case VK_DOWN:
        state.selected = std::min(last, state.selected + 1);
        break;
    case VK_LEFT:
    case VK_RIGHT:
        // Steps are cut off at the ends: 98 and Right give 100, not 103, and Left then gives 95.
        if (HasQuality(state))
            state.quality = std::clamp(state.quality + (key == VK_LEFT ? -5 : 5), 0, 100);
        break;
    default:
        break;
    }
}

LRESULT DialogProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    LRESULT answer;
    // SetProp runs only after CreateWindowEx has returned, so a message handled during creation
    // has no stored state yet; the answer UserModalState filled in is returned instead.
    auto* state = static_cast<DialogState*>(UserModalState(window, message, wParam, lParam, STATE_PROP, &answer));
    if (!state)
        return answer;
    // The sign matters while the mouse is captured: 10 pixels left of the window arrives as 0xFFF6
    // and must read as -10. Read as 65526, it would drag the quality to 100 instead of 0.
    int x = int16_t(lParam & 0xFFFF), y = int16_t((lParam >> 16) & 0xFFFF);
    switch (message) {
    case WM_PAINT:
        Paint(*state, window);
        return 0;
    case WM_LBUTTONDOWN: {
        const int row = RowAt(*state, x, y);
        if (row >= 0) {
            state->selected = row;
        } else if (Inside(SaveOptionsPartRect(SAVE_OPTIONS_QUALITY), x, y) && HasQuality(*state)) {
            state->quality = SaveOptionsQualityAt(x);
            state->dragging = true;
            // Capture keeps the moves and the release coming when the pointer leaves the window,
            // so a drag can reach either end and dragging is cleared.
            SetCapture(window);
        } else {
            state->pressed = ButtonAt(x, y);
            SetCapture(window);
        }
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (state->dragging) {
            state->quality = SaveOptionsQualityAt(x);
            InvalidateRect(window, nullptr, false);
        }
        return 0;
    case WM_LBUTTONUP: {
        // A button acts when pressed and released over it.
        const int pressed = state->pressed;
        // Cleared wherever the release happens, so a button the pointer slid off is painted raised
        // again. Pressing OK and releasing over Cancel answers nothing.
        state->pressed = -1;
        state->dragging = false;
        ReleaseCapture();
        if (pressed >= 0 && ButtonAt(x, y) == pressed)
            Answer(*state, pressed == SAVE_OPTIONS_OK);
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    case WM_KEYDOWN:
        Key(*state, wParam);
        InvalidateRect(window, nullptr, false);
        return 0;
    case WM_CLOSE:
        // Handled without DefWindowProc, whose usual reply to WM_CLOSE is to destroy the window;
        // here closing is just another way to answer.
        Answer(*state, false);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

void AviSaveOptionsDrawnInstall() { AviSetSaveOptionsPainter(AviSaveOptionsDrawn); }

RECT SaveOptionsPartRect(SaveOptionsPart part) {
    // From top to bottom: the list takes 36 to 198 (eight rows of 20 plus a frame of 2), the bar
    // 210 to 234 and the buttons 254 to 280. More rows push the bar down towards the buttons,
    // which hang from the bottom edge.
    constexpr int right = SAVE_OPTIONS_WIDTH - MARGIN, buttonTop = SAVE_OPTIONS_HEIGHT - MARGIN - 26;
    constexpr int listTop = 36, listBottom = listTop + SAVE_OPTIONS_ROWS * SAVE_OPTIONS_ROW_HEIGHT + 2;
    switch (part) {
    case SAVE_OPTIONS_LIST:
        return {MARGIN, listTop, right, listBottom};
    case SAVE_OPTIONS_QUALITY:
        return {MARGIN + LABEL_WIDTH, listBottom + 12, right, listBottom + 36};
    case SAVE_OPTIONS_OK:
        return {right - 168, buttonTop, right - 88, buttonTop + 26};
    case SAVE_OPTIONS_CANCEL:
        return {right - 80, buttonTop, right, buttonTop + 26};
    }
    return {};
}

bool SaveOptionsRowRect(int row, RECT* rect) {
    if (row < 0 || row >= SAVE_OPTIONS_ROWS)
        return false;
    RECT list = SaveOptionsPartRect(SAVE_OPTIONS_LIST);
    int top = list.top + 1 + row * SAVE_OPTIONS_ROW_HEIGHT;
    *rect = {list.left + 1, top, list.right - 1, top + SAVE_OPTIONS_ROW_HEIGHT};
    return true;
}

int SaveOptionsQualityAt(int x) {
    const RECT bar = SaveOptionsPartRect(SAVE_OPTIONS_QUALITY);
    const int inner = bar.right - bar.left - 2;
    // The inverse of the fill in Paint, rounded to the nearest step: x 228 gives (119 * 100 + 119)
    // / 238 = 50. Clamping lets a drag run past either end.
    return std::clamp(((x - bar.left - 1) * 100 + inner / 2) / inner, 0, 100);
}

AviSaveOptionsAnswer AviSaveOptionsDrawn(uint32_t* fourcc, int* quality) {
    DialogState state;
    state.codecs = &AviCodecList();
    // Looks only at codecs that have a visible row; without a match the first stays selected.
    for (size_t i = 0; i < state.codecs->size() && int(i) < SAVE_OPTIONS_ROWS; ++i)
        if ((*state.codecs)[i].fourcc == *fourcc)
            state.selected = int(i);
    // Paint's fill would leave the bar for a value outside 0 to 100.
    state.quality = std::clamp(*quality, 0, 100);

    RECT area = {0, 0, 640, 480};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
    int x = (area.left + area.right - SAVE_OPTIONS_WIDTH) / 2, y = (area.top + area.bottom - SAVE_OPTIONS_HEIGHT) / 2;
    RegisterClass(CLASS_NAME, DialogProc, 0);  // false once registered
    HWND window =
        CreateWindowEx(WS_EX_TOPMOST, CLASS_NAME, u"Video Compression", 0, x, y, SAVE_OPTIONS_WIDTH, SAVE_OPTIONS_HEIGHT,
                       nullptr);
    if (!window)
        return AVI_SAVE_OPTIONS_NOT_SHOWN;
    // Must come before the loop, since DialogProc can neither paint nor answer without the state.
    SetProp(window, STATE_PROP, &state);
    UserRunModalWindow(window, STATE_PROP, [&] { return state.done; });
    if (!state.done || !state.confirmed)
        return AVI_SAVE_OPTIONS_CANCELLED;
    *fourcc = (*state.codecs)[size_t(state.selected)].fourcc;
    *quality = state.quality;
    return AVI_SAVE_OPTIONS_CONFIRMED;
}

}  // namespace Platform
