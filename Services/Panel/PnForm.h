// IPanelForm: labelled controls laid out in rows without naming or placing them. Each add
// call makes one row (a label at 0..70 and its control from x 73, or a full-width
// control) or opens a container; the form invents the names ("<label>_<kind>_<n>", the
// number rising with every name of the form), the anchors and the sizes, and a form with
// a window of its own grows it to fit its content plus 4 pixels. Rows stack only inside a
// column layout, which callers open first (BeginColumn).
//
// Curves: a form's curve control edits the caller's point array ({id, x, y} within 0..1,
// sorted by x); adds, removals and moves by the user are mirrored into it, clamped to
// 0..1 and refused beyond the array's maximum count.
//
// The add operations answer the generated name (for AddEditButton the edit's) in one
// process-wide buffer valid until the next add of any form, or null when the panel
// refused the control (an Error line says why). Opening a tenth container and End with
// none open are refused with an Error line too, not asserted: scripts' Form calls reach
// them. Names are UTF-8, the label cut between characters so that "_<kind>_<n>" fits.
//
// Thread: the one that runs the scripts and pumps the panels. Nothing is locked.
#pragma once

#include "Core/Collections/Array.h"
#include "Services/Handle/RefObject.h"
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/PnPanelAdd.h"

namespace NPanel {

constexpr int MAX_LAYOUT_STACK_DEPTH = 10;  // entry 0 is the panel itself
constexpr unsigned FORM_NAME_CHARS = 64;
constexpr int FORM_EMPTY_WIDTH = 384;  // the width of a form without content
constexpr int FORM_SPARE = 4;          // pixels the window leaves around the content
// The least width of a field that stretches to the form's far edge (an edit, a drop list,
// a slider): a form is at least wide enough for it beside its label.
constexpr int FORM_MIN_FIELD_WIDTH = 100;

enum FormFlags : unsigned {
    FORM_FLAG_CLOSED = 1,  // the user closed the form's window
    FORM_FLAG_WINDOW = 2,  // the form has a window of its own and fits it
};

class IPanelForm : public IRefCount {
public:
    // ---- Rows; each answers the control's generated name ----
    virtual const char* AddButton(const Platform::wchar* text, ChangeCallback callback, void* user) = 0;
    virtual const char* AddCheckBox(const Platform::wchar* text, int flags, int* bound, ChangeCallback callback,
                                    void* user) = 0;
    virtual const char* AddColor(const Platform::wchar* text, u32* bound, int alpha, ChangeCallback callback,
                                 void* user) = 0;
    // points: the caller's array, kept; evaluate draws the curve (null: linear).
    virtual const char* AddCurve(const Platform::wchar* text, unsigned maxPoints, TFArray<CurvePoint>* points,
                                 CurveEvaluate evaluate, ChangeCallback callback, void* user) = 0;
    virtual const char* AddDirTree(const Platform::wchar* text, IDirTreeNode* root, unsigned bufferSize,
                                   Platform::wchar* selection, int height, int flags, ChangeCallback callback,
                                   void* user) = 0;
    virtual const char* AddDivider() = 0;
    virtual const char* AddDropList(const Platform::wchar* text, unsigned count, const Platform::wchar* const* texts,
                                    int* bound, int flags, ChangeCallback callback, void* user) = 0;
    virtual const char* AddEdit(const Platform::wchar* text, unsigned capacity, Platform::wchar* buffer, int flags,
                                ChangeCallback callback, void* user) = 0;
    // A label, an edit and a "..." button; the callback goes to both.
    virtual const char* AddEditButton(const Platform::wchar* text, unsigned capacity, Platform::wchar* buffer,
                                      int flags, ChangeCallback callback, void* user) = 0;
    virtual const char* AddSlider(const Platform::wchar* text, float minimum, float maximum, float* bound,
                                  ChangeCallback callback, void* user) = 0;
    virtual const char* AddSliderRange(const Platform::wchar* text, float minimum, float maximum, float* boundPair,
                                       ChangeCallback callback, void* user) = 0;
    // A nested form (no window of its own) with one reference for the caller; null when refused.
    virtual IPanelForm* AddForm(PanelCallback callback, void* user) = 0;
    virtual const char* AddGap(int height) = 0;
    virtual const char* AddImage(const Platform::wchar* text, const Coord2u* size, const u32* pixels) = 0;
    // rows 0: 4 rows high.
    virtual const char* AddImageList(const Platform::wchar* text, const Coord2u* itemSize, int* bound,
                                     unsigned count, IImageListHandler* handler, unsigned rows,
                                     ChangeCallback callback, void* user) = 0;
    virtual const char* AddLabel(const Platform::wchar* text) = 0;  // does not fit the window
    virtual const char* AddList(unsigned count, const Platform::wchar* const* texts, int* bound, int height,
                                bool sorted, ChangeCallback callback, ListDoubleClickCallback doubleClick,
                                void* user) = 0;
    // ---- Containers: new controls go into the innermost open one ----
    virtual bool BeginColumn() = 0;
    virtual bool BeginRollOut(const Platform::wchar* title) = 0;
    virtual bool BeginRow() = 0;
    virtual bool BeginScroll() = 0;
    virtual bool End() = 0;
    // ---- State ----
    // Reloads every curve from its array (raising the id counter above the array's ids).
    virtual void UpdateCurves() = 0;
    virtual void UpdateValues() = 0;  // every control re-reads its bound variable
    virtual HPanel GetPanel() = 0;    // the form keeps its reference
    virtual const char* GetParentName() = 0;
    // Bit i: the i-th roll-out opened by BeginRollOut is expanded (bits past 31 are lost).
    virtual unsigned GetRollOutStates() = 0;
    virtual bool IsClosed() = 0;
    // Deletes every control and forgets the open containers and the roll-outs; the name
    // numbers keep rising.
    virtual void Clear() = 0;
    virtual void SetRollOutStates(unsigned states) = 0;
    virtual void Refresh() = 0;
};

// A form with a tool window of its own (width 256 until content arrives), one reference.
IPanelForm* PanelFormCreate(const Platform::wchar* title, Platform::HWND owner, PanelCallback callback, void* user);
// A form on a panel nested in panel under parent; null when the panel refuses the name.
IPanelForm* PanelAddForm(HPanel panel, const char* name, const char* parent, PanelCallback callback, void* user);

// The last id handed to a point made in a form's curve (shared by every form).
u32 PanelFormLastPointId();

}  // namespace NPanel
