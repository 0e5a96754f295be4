// The simplest controls: the push button, the check box (also the radio button), the
// label, the divider line and the picture, with the shaded face bitmap that buttons and
// check boxes draw.
//
// Shared conventions of the panel controls: a control copies the caller's bound variable
// into its own state at construction and on Refresh, writes its state back before it
// announces a change, and never frees the variable. Colours are read from the current
// panel colour scheme when drawing. Faces are cached bitmaps, dropped on every change of
// state, on a resize and on a colour scheme change, and rebuilt on the next paint.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnMessage.h"

namespace NPanel {


enum CheckFlags : int {
    CHECK_GROUP = 1,  // first box of a radio group
    CHECK_RADIO = 2,  // radio behaviour
};

// The face of a button or check box (null when a side is 5 pixels or less): B is scheme
// colour 8, F the face colour; the middle rows shade F from 100 % to about 60 %.
Platform::HBITMAP PnButtonFaceCreate(const Coord2u* size, bool pressed, u32 faceColor);
// The same face as w x h ARGB pixels, top row first; false (nothing written) when a side
// is 5 pixels or less.
bool PnButtonFacePixels(u32* out, unsigned w, unsigned h, bool pressed, u32 faceColor);

// The press cycle shared by buttons and check boxes: left button or SPACE presses, the
// release inside (or SPACE up) activates.
class CPressControl : public CControl {
public:
    explicit CPressControl(int kind) : CControl(kind) {}
    ~CPressControl() override;
    int OnKeyDown(int key, int mods, int repeat) override;
    int OnKeyUp(int key, int mods) override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void OnColorSchemeChange() override;
    void OnResize(const Coord2u* size) override;

    void DropFace();
    bool IsPressed() const { return m_pressed; }
    Platform::HBITMAP GetFace() const { return m_faceBitmap; }

protected:
    virtual void OnActivate(bool byKey) = 0;
    // Builds the face when missing and blits it.
    void PaintFace(IPainter* painter, u32 faceColor);

    Platform::HBITMAP m_faceBitmap = nullptr;
    bool m_pressed = false;
};

class CButton : public CPressControl {
public:
    explicit CButton(const Platform::wchar* text);
    ~CButton() override;
    void Paint(IPainter* painter) override;

private:
    void OnActivate(bool byKey) override;
    Platform::wchar* m_caption;  // owned (MemAlloc)
};

class CCheckBox : public CPressControl {
public:
    CCheckBox(int flags, int* bound);
    void Paint(IPainter* painter) override;
    void Refresh() override;

    // A radio box that is checked ignores it; else flips, clears the rest of its radio
    // group and posts one change.
    void Toggle();
    void SetRadio(int* groupValue, int value);
    // Checked state, the bound int written and the face dropped when it changes.
    void SetChecked(int checked);
    int IsChecked() const { return m_checked; }
    int GetFlags() const { return m_flags; }

private:
    void OnActivate(bool byKey) override;

    int m_flags;
    int m_checked;
    int* m_boundValue;
    int m_radioValue = 0;
    int* m_radioGroupValue = nullptr;
};

class CLabel : public CControl {
public:
    explicit CLabel(const Platform::wchar* text);
    ~CLabel() override;
    void Paint(IPainter* painter) override;

private:
    Platform::wchar* m_text;  // owned (MemAlloc)
};

class CDivider : public CControl {
public:
    CDivider() : CControl(KIND_PLAIN) {}
    void Paint(IPainter* painter) override;
};

class CImage : public CControl {
public:
    // pixels: width x height ARGB, top row first, owned by the caller and never copied.
    CImage(const Coord2u* size, const u32* pixels);
    ~CImage() override;
    void Paint(IPainter* painter) override;
    void Refresh() override;

private:
    const u32* m_pixels;
    Coord2u m_imageSize;
    Platform::HBITMAP m_bitmap;
};

// Scheme colour index times num / den (the panel colour scaling).
u32 PnSchemeColor(unsigned index, unsigned num = 1, unsigned den = 1);
// "__%u__" from a process-wide counter incremented before each use (the first is 1):
// names of the sub-controls that groups make. name holds at least 16 characters.
void PnMakeChildName(char* name, unsigned chars);

}  // namespace NPanel
