// The controls that edit numbers by dragging: the slider (one float between a minimum and
// a maximum), the range slider (a pair low <= high), the slider group and the range-slider
// group (a label, one or two edit fields and a slider in one row, kept in step), the knob
// (0 to 1) and the spinner (a float with a fixed number of decimals).
//
// Changes are announced with NotifyChange: 0 during a drag, 1 at its release or for a key
// step. Ranges come from scripts: the factories refuse a bad one with an Error line.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Services/Panel/PnButton.h"

namespace NPanel {

class CEdit;
class CLabel;

constexpr int SLIDER_THUMB = 18;  // thumb width in pixels
// The least a slider is given: its thumb and a track to move it along, and the thumb's height.
constexpr unsigned SLIDER_MIN_WIDTH = SLIDER_THUMB + 46, SLIDER_MIN_HEIGHT = 11;
// Decimals a float can show; a spinner holds more to this.
constexpr unsigned SPINNER_MAX_DECIMALS = 7;

// Thumb position of v on a track of width w: 0 (the minimum's) when w <= 18, minimum =
// maximum, or v or the position is not finite.
int SliderPosition(float v, float minimum, float maximum, unsigned w);
// Value at pointer x: the midpoint when w <= 18.
float SliderValueAt(int x, float minimum, float maximum, unsigned w);

class CSlider : public CControl {
public:
    CSlider(float minimum, float maximum, float* bound);
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;
    void GetMinimumSize(Coord2u* out) override;
    // Stores, writes the bound float, NotifyChange(final).
    void SetValue(float value, int final);
    float GetValue() const { return m_value; }

private:
    bool m_dragging = false;
    float m_maximum, m_minimum, m_value;
    float* m_boundValue;
};

class CSliderRange : public CControl {
public:
    enum : int { DRAG_NONE = 0, DRAG_LOW = 1, DRAG_HIGH = 2, DRAG_BOTH = 3 };
    CSliderRange(float minimum, float maximum, float* boundPair);
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;
    void GetMinimumSize(Coord2u* out) override;
    float GetLow() const { return m_low; }
    float GetHigh() const { return m_high; }
    int GetMode() const { return m_mode; }

private:
    void DragStep(float x, int final);
    int Pos(float v) const { return SliderPosition(v, m_minimum, m_maximum, m_size.x); }

    int m_mode = DRAG_NONE;
    float m_maximum, m_minimum;
    float m_lowOffset = 0, m_highOffset = 0;
    float m_low, m_high;
    float* m_boundValue;
};

class CSliderGroup : public CControl {
public:
    CSliderGroup(float minimum, float maximum, const Platform::wchar* label, float* bound, int labelWidth,
                 int editWidth);
    bool GetValueText(Platform::wchar* buffer, unsigned capacity) override;
    bool SetValueText(const Platform::wchar* text) override;
    void Refresh() override;
    void GetMinimumSize(Coord2u* out) override;
    void SetValue(float value, int final);
    float GetValue() const { return m_value; }
    CEdit* GetEdit() const { return m_edit; }
    CSlider* GetSlider() const { return m_slider; }

private:
    static void OnEditChange(void* context, const char* name, int final);
    static void OnSliderChange(void* context, const char* name, int final);
    void WriteText();

    [[maybe_unused]] float m_maximum, m_minimum;  // kept as given; only the slider reads its range
    float m_value;
    float* m_boundValue;
    Platform::wchar m_text[64];
    CEdit* m_edit;
    CSlider* m_slider;
};

class CSliderRangeGroup : public CControl {
public:
    CSliderRangeGroup(float minimum, float maximum, const Platform::wchar* label, float* boundPair, int labelWidth,
                      int editWidth);
    void Refresh() override;
    void GetMinimumSize(Coord2u* out) override;
    virtual bool GetLowText(Platform::wchar* buffer, unsigned size);
    virtual bool GetHighText(Platform::wchar* buffer, unsigned size);
    virtual bool SetLowText(const Platform::wchar* text);
    virtual bool SetHighText(const Platform::wchar* text);
    // Stores the pair (also as the committed one), writes it, NotifyChange(final).
    void SetPair(float low, float high, int final);
    float GetLow() const { return m_pair[0]; }
    float GetHigh() const { return m_pair[1]; }
    CEdit* GetLowEdit() const { return m_lowEdit; }
    CEdit* GetHighEdit() const { return m_highEdit; }

private:
    static void OnEditChange(void* context, const char* name, int final);
    static void OnSliderChange(void* context, const char* name, int final);
    void WriteBound();
    bool SetText(int which, const Platform::wchar* text);

    float m_committedLow, m_committedHigh;
    [[maybe_unused]] float m_maximum, m_minimum;  // kept as given; only the range slider reads its range
    float m_pair[2];  // low, high: the range slider's bound pair
    float* m_boundValue;
    Platform::wchar m_lowText[64], m_highText[64];
    CEdit* m_lowEdit;
    CEdit* m_highEdit;
    CSliderRange* m_range;
};

// Knobs and spinners: a left button down remembers the pointer and the value, takes the
// focus and the capture; the drag reads the vertical distance from there.
class CVerticalDrag : public CControl {
public:
    CVerticalDrag(float value, float* bound) : CControl(KIND_PLAIN), m_value(value), m_boundValue(bound) {}
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    float GetValue() const { return m_value; }

protected:
    bool m_dragging = false;
    Coord2i m_dragStart = {0, 0};
    float m_dragValue = 0;
    float m_value;
    float* m_boundValue;
};

class CKnob : public CVerticalDrag {
public:
    explicit CKnob(float* bound);
    ~CKnob() override;
    void OnFocus(bool gained) override { (void)gained, Invalidate(); }
    int OnKeyDown(int, int, int) override { return 0; }
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void OnColorSchemeChange() override;
    void OnResize(const Coord2u* size) override;
    void Refresh() override;

private:
    void DropFace();
    void Store(float value, int final);

    Platform::HBITMAP m_faceBitmap = nullptr;
};

// The knob face pixels (w x h ARGB, top row first) for a value: the lit dome, the value
// arc and the background; nothing (false) unless both sides exceed 5.
bool PnKnobFacePixels(u32* out, unsigned w, unsigned h, float value);

class CSpinner : public CVerticalDrag {
public:
    CSpinner(float* bound, float minimum, float maximum, unsigned decimals);
    void OnFocus(bool gained) override { (void)gained, Invalidate(); }
    int OnKeyDown(int key, int mods, int repeat) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;
    // The text shown: the value with the spinner's decimals.
    void FormatValue(Platform::wchar* out, unsigned chars) const;

private:
    void Store(float x, int final);

    unsigned m_decimals;
    float m_maximum, m_minimum;
};

}  // namespace NPanel
