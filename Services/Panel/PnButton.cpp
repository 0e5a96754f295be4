#include "Services/Panel/PnButton.h"

#include <cstdio>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Panel/Panel.h"

namespace NPanel {

namespace {

constexpr u32 PN_WHITE = 0xFFFFFFFF;
constexpr unsigned FACE_MIN_SIDE = 6;  // faces exist from 6 x 6 pixels

u32 Scale(u32 color, unsigned num, unsigned den) {
    u32 out;
    PanelColorScale(&out, color, num, den);
    return out;
}

// One face row: three left pixels, the middle run, three right pixels.
void FaceRow(u32* row, unsigned width, const u32 left[3], u32 middle, const u32 right[3]) {
    for (unsigned i = 0; i < 3; ++i) {
        row[i] = left[i];
        row[width - 3 + i] = right[i];
    }
    for (unsigned i = 3; i < width - 3; ++i)
        row[i] = middle;
}

unsigned s_childNameCounter = 0;

}  // namespace

u32 PnSchemeColor(unsigned index, unsigned num, unsigned den) {
    u32 color;
    PanelGetColor(&color, index);
    return num == den ? color : Scale(color, num, den);
}

void PnMakeChildName(char* name, unsigned chars) { StrPrintf(name, chars, "__%u__", ++s_childNameCounter); }

bool PnButtonFacePixels(u32* p, unsigned w, unsigned h, bool pressed, u32 face) {
    if (w < FACE_MIN_SIDE || h < FACE_MIN_SIDE)
        return false;
    u32 b;
    PanelGetColor(&b, PANEL_COLOR_BACKGROUND);
    auto S = [](u32 c, unsigned n, unsigned d) { return Scale(c, n, d); };
    {
        u32 l[3] = {b, S(b, 83, 100), S(b, 73, 100)}, r[3] = {S(b, 73, 100), S(b, 83, 100), b};
        FaceRow(p, w, l, S(b, 69, 100), r);
    }
    {
        u32 l[3] = {S(b, 83, 100), S(b, 45, 100), S(b, 16, 100)}, r[3] = {S(b, 16, 100), S(b, 93, 100), S(b, 124, 100)};
        FaceRow(p + w, w, l, 0, r);
    }
    {
        u32 l[3] = {S(b, 73, 100), S(b, 16, 100), S(face, 75, 100)}, r[3] = {S(face, 42, 100), S(b, 16, 100), S(b, 140, 100)};
        FaceRow(p + 2 * w, w, l, pressed ? S(face, 62, 100) : S(face, 217, 100), r);
    }
    for (unsigned m = 0; m + 6 < h; ++m) {
        unsigned g = (h - m - 6) * 40 / (h - 6) + 60;
        u32 l[3] = {S(b, 69, 100), 0, pressed ? S(face, 62, 100) : S(face, 168, 100)}, r[3] = {S(face, 68, 225), 0, S(b, 148, 100)};
        FaceRow(p + (3 + m) * w, w, l, S(face, g, 100), r);
    }
    {
        u32 l[3] = {S(b, 73, 100), S(b, 16, 100), S(face, 39, 100)}, r[3] = {S(face, 24, 225), S(b, 16, 100), S(b, 140, 100)};
        FaceRow(p + (h - 3) * w, w, l, S(face, 58, 100), r);
    }
    {
        u32 l[3] = {S(b, 81, 97), S(b, 90, 97), S(b, 16, 97)}, r[3] = {S(b, 16, 97), S(b, 135, 100), S(b, 120, 100)};
        FaceRow(p + (h - 2) * w, w, l, 0, r);
    }
    {
        u32 l[3] = {b, S(b, 120, 97), S(b, 136, 97)}, r[3] = {S(b, 136, 97), S(b, 120, 100), b};
        FaceRow(p + (h - 1) * w, w, l, S(b, 144, 97), r);
    }
    return true;
}

Platform::HBITMAP PnButtonFaceCreate(const Coord2u* size, bool pressed, u32 face) {
    if (size->x < FACE_MIN_SIDE || size->y < FACE_MIN_SIDE || size->x > PAINTER_MAX_SIDE || size->y > PAINTER_MAX_SIDE)
        return nullptr;
    TFArray<u32, CArrayGrowLocal> pixels;
    pixels.SetCount(size->x * size->y);
    PnButtonFacePixels(pixels.Ptr(), size->x, size->y, pressed, face);
    return PainterCreateBitmap(pixels.Ptr(), size);
}

// ---- Press cycle ------------------------------------------------------------------------------

CPressControl::~CPressControl() { PainterDeleteBitmap(m_faceBitmap); }

void CPressControl::DropFace() {
    PainterDeleteBitmap(m_faceBitmap);
    m_faceBitmap = nullptr;
}

void CPressControl::PaintFace(IPainter* painter, u32 faceColor) {
    if (!m_faceBitmap)
        m_faceBitmap = PnButtonFaceCreate(&m_size, m_pressed, faceColor);
    if (!m_faceBitmap)
        return;
    Rect2i r = {0, 0, i32(m_size.x), i32(m_size.y)};
    painter->BlitBitmap(&r, m_faceBitmap);
}

int CPressControl::OnKeyDown(int key, int, int) {
    if (key != KEY_SPACE)
        return 0;
    m_pressed = true;
    DropFace();
    Invalidate();
    return 1;
}

int CPressControl::OnKeyUp(int key, int) {
    if (key != KEY_SPACE)
        return 0;
    m_pressed = false;
    DropFace();
    OnActivate(true);
    return 1;
}

void CPressControl::OnMouseDoubleClick(int button, int mods, const Coord2i* point) { OnMouseDown(button, mods, point); }

void CPressControl::OnMouseDown(int button, int, const Coord2i*) {
    if (button != MOUSE_LEFT)
        return;
    SetCapture(true);
    SetFocus(this);
    m_pressed = true;
    DropFace();
    Invalidate();
}

void CPressControl::OnMouseUp(int button, int, const Coord2i* point) {
    if (button != MOUSE_LEFT || !m_pressed)
        return;
    SetCapture(false);
    if (point->x >= 0 && point->y >= 0 && unsigned(point->x) < m_size.x && unsigned(point->y) < m_size.y)
        OnActivate(false);
    m_pressed = false;
    DropFace();
    Invalidate();
}

void CPressControl::OnColorSchemeChange() {
    DropFace();
    CControl::OnColorSchemeChange();
}

void CPressControl::OnResize(const Coord2u*) { DropFace(); }

// ---- Button -------------------------------------------------------------------------------------

CButton::CButton(const Platform::wchar* text) : CPressControl(KIND_PLAIN), m_caption(StrDup(text ? text : u"")) {}

CButton::~CButton() { MemFree(m_caption); }

void CButton::OnActivate(bool byKey) {
    if (byKey)
        Invalidate();
    PostChange(1);
}

void CButton::Paint(IPainter* painter) {
    PaintFace(painter, PnSchemeColor(PANEL_COLOR_FIELD));
    int tw = painter->GetTextWidth(m_caption), th = painter->GetTextHeight(m_caption);
    int w = int(m_size.x), h = int(m_size.y);
    Rect2i clip = {3, 0, w - 3, h};
    painter->PushClip();
    painter->ClipRect(&clip);
    Coord2i at = {(w - tw) / 2, (h - th) / 2};
    painter->Text(m_caption, &at, PN_WHITE);
    painter->PopClip();
}

// ---- Check box ---------------------------------------------------------------------------------

CCheckBox::CCheckBox(int flags, int* bound)
    : CPressControl(KIND_CHECK_BOX), m_flags(flags), m_checked(bound ? *bound : 0), m_boundValue(bound) {}

void CCheckBox::OnActivate(bool byKey) {
    Toggle();
    if (byKey)
        Invalidate();
}

void CCheckBox::Paint(IPainter* painter) {
    PaintFace(painter, PnSchemeColor(m_checked ? PANEL_COLOR_HIGHLIGHT : PANEL_COLOR_FIELD));
}

void CCheckBox::Refresh() {
    if (m_boundValue)
        m_checked = *m_boundValue;
    DropFace();
    Invalidate();
}

void CCheckBox::SetChecked(int checked) {
    if (m_checked == checked)
        return;
    m_checked = checked;
    if (m_boundValue)
        *m_boundValue = checked;
    DropFace();
    Invalidate();
}

void CCheckBox::SetRadio(int* groupValue, int value) {
    m_radioGroupValue = groupValue;
    m_radioValue = value;
    if (groupValue)
        SetChecked(*groupValue == value);
}

void CCheckBox::Toggle() {
    bool radio = m_flags & CHECK_RADIO;
    if (radio && m_checked)
        return;
    m_checked = 1 - m_checked;
    if (m_boundValue)
        *m_boundValue = m_checked;
    DropFace();
    if (radio && m_parent) {
        if (m_radioGroupValue)
            *m_radioGroupValue = m_radioValue;
        // The group runs from the radio box with CHECK_GROUP before this one (or the first
        // radio box after a plain check box) to the next box with CHECK_GROUP.
        // A box that starts a group is its own start: walking back from it would reach
        // the group before and clear that one instead.
        CControl* start = this;
        for (CControl* c = m_flags & CHECK_GROUP ? nullptr : m_parent->GetRelative(RELATION_PREV, this); c;
             c = m_parent->GetRelative(RELATION_PREV, c)) {
            if (c->GetKind() != KIND_CHECK_BOX)
                continue;
            auto* box = static_cast<CCheckBox*>(c);
            if (!(box->m_flags & CHECK_RADIO))
                break;
            start = c;
            if (box->m_flags & CHECK_GROUP)
                break;
        }
        for (CControl* c = start; c; c = m_parent->GetRelative(RELATION_NEXT, c)) {
            if (c->GetKind() != KIND_CHECK_BOX)
                continue;
            auto* box = static_cast<CCheckBox*>(c);
            if (c != start && (box->m_flags & CHECK_GROUP))
                break;
            if (box != this)
                box->SetChecked(0);
        }
    }
    PostChange(1);
}

// ---- Label, divider, image -------------------------------------------------------------------------

CLabel::CLabel(const Platform::wchar* text) : CControl(KIND_PLAIN), m_text(StrDup(text ? text : u"")) {}

CLabel::~CLabel() { MemFree(m_text); }

void CLabel::Paint(IPainter* painter) {
    int w = int(m_size.x), h = int(m_size.y);
    u32 back = PnSchemeColor(PANEL_COLOR_LABEL_BACK);
    Rect2i rects[3] = {{1, 0, w - 1, h}, {0, 1, 1, h - 1}, {w - 1, 1, w, h - 1}};
    for (const Rect2i& r : rects)
        painter->FillRect(&r, back);
    int tw = painter->GetTextWidth(m_text), th = painter->GetTextHeight(m_text);
    bool clip = w < tw;
    if (clip) {
        Rect2i own = {0, 0, w, h};
        painter->PushClip();
        painter->ClipRect(&own);
    }
    Coord2i at = {clip ? 0 : (w - tw) / 2, (h - th) / 2};
    painter->Text(m_text, &at, PnSchemeColor(PANEL_COLOR_LABEL_TEXT));
    if (clip)
        painter->PopClip();
}

void CDivider::Paint(IPainter* painter) {
    int w = int(m_size.x), half = int(m_size.y / 2);
    Rect2i groove = {5, half - 2, w - 5, half + 2};
    painter->BevelRect(&groove, PnSchemeColor(PANEL_COLOR_LABEL_BACK), false, true);
    Coord2i a = {10, half}, b = {w - 10, half};
    painter->Line(&a, &b, PnSchemeColor(PANEL_COLOR_HIGHLIGHT, 90, 100));
}

CImage::CImage(const Coord2u* size, const u32* pixels)
    : CControl(KIND_PLAIN), m_pixels(pixels), m_imageSize(*size), m_bitmap(PainterCreateBitmap(pixels, size)) {}

CImage::~CImage() { PainterDeleteBitmap(m_bitmap); }

void CImage::Paint(IPainter* painter) {
    Rect2i own = {0, 0, i32(m_size.x), i32(m_size.y)};
    Rect2i image = {0, 0, i32(m_imageSize.x), i32(m_imageSize.y)};
    painter->PushClip();
    painter->ClipRect(&own);
    if (m_bitmap)
        painter->BlitBitmap(&image, m_bitmap);
    painter->PopClip();
}

void CImage::Refresh() {
    PainterDeleteBitmap(m_bitmap);
    m_bitmap = PainterCreateBitmap(m_pixels, &m_imageSize);
    Invalidate();
}

// ---- Factories --------------------------------------------------------------------------------------

CControl* PnButtonCreate(const Platform::wchar* text) { return new CButton(text); }
CControl* PnCheckBoxCreate(int flags, int* boundInt) { return new CCheckBox(flags, boundInt); }
CControl* PnLabelCreate(const Platform::wchar* text) { return new CLabel(text); }
CControl* PnDividerCreate() { return new CDivider(); }
CControl* PnImageCreate(const Coord2u* size, const u32* pixels) { return new CImage(size, pixels); }

void PnCheckBoxSetRadio(CControl* control, int* groupValue, int value) {
    auto* box = dynamic_cast<CCheckBox*>(control);
    if (!box) {
        ASSERT_TEXT("check");
        return;
    }
    box->SetRadio(groupValue, value);
}

}  // namespace NPanel
