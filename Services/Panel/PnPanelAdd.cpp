// The add family: each member makes its control with the class's factory and enters it in
// the panel under its parent (PanelAddControl). Values scripts can get wrong are refused
// here with an Error line, before anything is made.
#include "Services/Panel/PnPanelAdd.h"

#include "Core/Basics/Coord.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnEdit.h"

namespace NPanel {

using namespace Platform;

namespace {

// A null control is a factory's refusal, already reported.
bool Add(HPanel panel, const char* name, const char* parent, CControl* control) {
    // The order of the test matters: the && stops a null control from reaching PanelAddControl.
    // From that call on the panel owns the control, and CPanel::AddControl deletes it when the
    // name is missing or taken or the parent unknown, so a caller must not use the pointer after a
    // false answer.
    return control && PanelAddControl(panel, name, parent, control);
}

// Answers false in every case, so that a caller can log and leave in one return statement. A null
// name is printed as an empty string, because %s must not be given null.
bool Refuse(const char* call, const char* name, const char* why) {
    LogWrite(LOG_TYPE_ERROR, "Error: %s: control \"%s\" is refused: %s", call, name ? name : "", why);
    return false;
}

}  // namespace

// Until it is placed, a control with a least height of, say, 20 gets the full width of its parent
// and y from 0 to 20 in CPanel::AddControl, so siblings left unplaced can overlap.
bool PanelAddButton(HPanel panel, const char* name, const char* parent, const wchar* caption) {
    return Add(panel, name, parent, PnButtonCreate(caption));
}

bool PanelAddCheckBox(HPanel panel, const char* name, const char* parent, int flags, int* boundInt) {
    return Add(panel, name, parent, PnCheckBoxCreate(flags, boundInt));
}

// The layout has to be added before the controls meant to go in it: they name it as their parent,
// and an unknown parent gets them refused and deleted.
bool PanelAddColumnLayout(HPanel panel, const char* name, const char* parent) {
    return Add(panel, name, parent, PnColumnLayoutCreate());
}

bool PanelAddDivider(HPanel panel, const char* name, const char* parent) {
    return Add(panel, name, parent, PnDividerCreate());
}

bool PanelAddEdit(HPanel panel, const char* name, const char* parent, unsigned capacity, wchar* buffer, int flags) {
    // Either flag alone passes; only both together are refused.
    if ((flags & EDIT_TOKEN) && (flags & EDIT_MULTILINE))
        return Refuse("PanelAddEdit", name, "token entry and multiple lines exclude each other");
    // A capacity of 0 is refused even with a valid buffer; 1 is the least that passes.
    if (!buffer || !capacity)
        return Refuse("PanelAddEdit", name, "an edit needs a buffer of at least one character");
    // EDIT_MULTILINE alone picks the factory, and both receive the flags whole.
    CControl* edit = (flags & EDIT_MULTILINE) ? PnEditBoxCreate(capacity, buffer, flags)
                                              : PnEditCreate(capacity, buffer, flags);
    return Add(panel, name, parent, edit);
}

bool PanelAddGap(HPanel panel, const char* name, const char* parent) {
    // The base class itself serves as the gap, so no factory is involved and the null test in Add
    // has nothing to catch here.
    return Add(panel, name, parent, new CControl(KIND_PLAIN));
}

bool PanelAddKnob(HPanel panel, const char* name, const char* parent, float* boundFloat) {
    return Add(panel, name, parent, PnKnobCreate(boundFloat));
}

bool PanelAddImage(HPanel panel, const char* name, const char* parent, const Coord2u* size, const u32* pixels) {
    // The null test on size comes first because the rest reads through it. Missing pixels are
    // accepted when a side is 0: 0 x 16 passes with null pixels, 16 x 16 does not.
    if (!size || (!pixels && size->x && size->y))
        return Refuse("PanelAddImage", name, "an image needs its size and pixels");
    return Add(panel, name, parent, PnImageCreate(size, pixels));
}

bool PanelAddLabel(HPanel panel, const char* name, const char* parent, const wchar* text) {
    return Add(panel, name, parent, PnLabelCreate(text));
}

bool PanelAddMenuBar(HPanel panel, const char* name, const char* parent, unsigned count, const wchar* const* titles,
                     MenuBarCallback callback, void* context) {
    // No titles at all is valid when count is 0. Only the array pointer is tested here, not its
    // entries.
    if (count && !titles)
        return Refuse("PanelAddMenuBar", name, "the titles are missing");
    return Add(panel, name, parent, PnMenuBarCreate(count, titles, callback, context));
}

bool PanelAddRollOut(HPanel panel, const char* name, const char* parent, const wchar* title) {
    return Add(panel, name, parent, PnRollOutCreate(title));
}

bool PanelAddRowLayout(HPanel panel, const char* name, const char* parent) {
    return Add(panel, name, parent, PnRowLayoutCreate());
}

// Being the first child of a nested panel has an effect beyond scrolling: CPanel::PlaceIn then
// keeps a height the panel already has instead of fitting it to the content.
bool PanelAddScrollView(HPanel panel, const char* name, const char* parent) {
    return Add(panel, name, parent, PnScrollViewCreate());
}

bool PanelAddSlider(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                    float* boundFloat) {
    return Add(panel, name, parent, PnSliderCreate(minimum, maximum, boundFloat));
}

// The whole group is entered under one name, so placing or refreshing by that name addresses the
// group as a unit.
bool PanelAddSliderGroup(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                         const wchar* labelText, float* boundFloat, int labelWidth, int editWidth) {
    return Add(panel, name, parent,
               PnSliderGroupCreate(minimum, maximum, labelText, boundFloat, labelWidth, editWidth));
}

bool PanelAddSliderRange(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                         float* boundPair) {
    return Add(panel, name, parent, PnSliderRangeCreate(minimum, maximum, boundPair));
}

bool PanelAddSliderRangeGroup(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                              const wchar* labelText, float* boundPair, int labelWidth, int editWidth) {
    return Add(panel, name, parent,
               PnSliderRangeGroupCreate(minimum, maximum, labelText, boundPair, labelWidth, editWidth));
}

// The bound pointer comes before the range here, while the slider calls take it after.
bool PanelAddSpinner(HPanel panel, const char* name, const char* parent, float* boundFloat, float minimum,
                     float maximum, unsigned decimals) {
    return Add(panel, name, parent, PnSpinnerCreate(boundFloat, minimum, maximum, decimals));
}

// Both position and flags are int, so swapped arguments compile without a complaint.
bool PanelAddSplitter(HPanel panel, const char* name, const char* parent, int position, int flags) {
    return Add(panel, name, parent, PnSplitterCreate(position, flags));
}

bool PanelAddTabs(HPanel panel, const char* name, const char* parent, const wchar* title, unsigned count,
                  const wchar* const* texts, int* boundInt) {
    // As with the menu bar, a null array is refused only when count promises entries.
    if (count && !texts)
        return Refuse("PanelAddTabs", name, "the tab texts are missing");
    return Add(panel, name, parent, PnTabsCreate(title, count, texts, boundInt));
}

bool PanelAddGrWindow(HPanel panel, HWND window, const char* name, const char* parent) {
    // IsWindow is false for a null handle too. It answers for this moment only: the window can
    // still be destroyed after the container is made.
    if (!IsWindow(window))
        return Refuse("PanelAddGrWindow", name, "the window does not exist");
    return Add(panel, name, parent, PnWindowContainerCreate(window));
}

}  // namespace NPanel
