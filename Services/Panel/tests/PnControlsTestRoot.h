// A root for control tests, answering as a panel window does: a public handle, queued
// changes (Flush runs them), capture, caret and cursor calls recorded, and a painter that
// measures text with a real Gdi font ("Verdana" 10) but draws nothing.
#pragma once

#include <string>
#include <vector>

#include "Services/Panel/PnControl.h"
#include "Services/Panel/tests/PnTestPainter.h"

namespace NPanel {

// Measures with the font selected into its own memory DC; records bevels, fills, lines
// and XOR rectangles through LogPainter.
struct MeasuringPainter : LogPainter {
    MeasuringPainter() {
        dc = Platform::CreateCompatibleDC(nullptr);
        font = Platform::CreateFontW(-10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
        Platform::SelectObject(dc, font);
    }
    ~MeasuringPainter() override {
        Platform::DeleteDC(dc);
        Platform::DeleteObject(font);
    }
    int GetTextWidth(const Platform::wchar* text) override { return Measure(text).cx; }
    int GetTextHeight(const Platform::wchar* text) override { return Measure(text).cy; }
    void XorRect(const Rect2i* r) override { Add("xor", r->x0, r->y0, r->x1, r->y1, 0); }
    void WindowXorRect(const Rect2i* r) override { Add("windowxor", r->x0, r->y0, r->x1, r->y1, 0); }
    void Text(const Platform::wchar*, const Coord2i* at, u32 color) override { Add("text", at->x, at->y, 0, 0, color); }
    Platform::HDC GetDC() override { return dc; }
    Platform::SIZE Measure(const Platform::wchar* text) {
        Platform::SIZE size = {0, 0};
        unsigned n = 0;
        while (text[n])
            ++n;
        Platform::GetTextExtentPoint32W(dc, text, int(n), &size);
        return size;
    }
    Platform::HDC dc;
    Platform::HFONT font;
};

struct TestRoot : CControl {
    TestRoot() : CControl(KIND_WINDOW) { m_size = {400, 300}; }
    ~TestRoot() override {
        SetFocus(nullptr);
        if (GetCaptureControl())
            GetCaptureControl()->CControl::SetCapture(false);
    }
    bool HasPublicHandle() override { return true; }
    void SetCapture(bool on) override { log.push_back(on ? "capture" : "release"); }
    void PostChangeFromControl(ChangeCallback fn, void* context, const char* name, int arg) override {
        queued.push_back({fn, context, name, arg});
    }
    void CreateCaret(const Coord2i* size) override {
        log.push_back("caret " + std::to_string(size->x) + "x" + std::to_string(size->y));
    }
    void DestroyCaret() override { log.push_back("no caret"); }
    void SetCaretPos(const Coord2i* p) override { caret = *p; }
    void SetCursor(int cursor) override { log.push_back("cursor " + std::to_string(cursor)); }
    IPainter* GetPainter() override { return &painter; }
    void ReleasePainter(IPainter*) override {}
    void InvalidateRect(const Rect2i*) override {}
    // Adds child placed at pos with size (no anchors: the root lays out nothing).
    template <class T>
    T* Add(T* child, int x, int y, int w, int h, const char* name = "c") {
        child->SetString(name);
        AddChild(child);
        child->SetPlacement(PLACE_REL(PLACE_MIN, x), PLACE_REL(PLACE_MIN, y), PLACE_REL(PLACE_MIN, x + w),
                            PLACE_REL(PLACE_MIN, y + h));
        RelayoutAll();
        RelayoutAll();  // the second pass arranges children inside the sizes the first gave
        m_layoutDirty = 0;
        return child;
    }
    void Flush() {
        std::vector<Posted> now;
        now.swap(queued);
        for (const Posted& p : now)
            p.fn(p.context, p.name.c_str(), p.arg);
    }
    struct Posted {
        ChangeCallback fn;
        void* context;
        std::string name;
        int arg;
    };
    std::vector<Posted> queued;
    std::vector<std::string> log;
    Coord2i caret = {-1, -1};
    MeasuringPainter painter;
};

// Records every change callback as "name:arg".
struct ChangeLog {
    static void Record(void* context, const char* name, int arg) {
        static_cast<ChangeLog*>(context)->entries.push_back(std::string(name) + ":" + std::to_string(arg));
    }
    void Watch(CControl* control) { control->SetChangeCallback(Record, this); }
    std::vector<std::string> entries;
};

}  // namespace NPanel
