// Panel colour schemes: every control, the window frame and the panels' native edit
// colours draw with the 11 colours of the current table (ARGB 0xAARRGGBB). Five built-in
// tables; the state is process-wide and starts with scheme 2. Switching repaints every
// panel window (PanelRepaintAll).
//
// Thread: the one that runs the scripts and pumps the panels. Nothing is locked.
#pragma once

#include "Core/Basics/Types.h"

enum PanelColorIndex : unsigned {
    PANEL_COLOR_FIELD = 0,          // backgrounds of fields, faces of buttons
    PANEL_COLOR_TEXT_SECONDARY = 1, // roll-out titles, curve editor labels
    PANEL_COLOR_TEXT_FIELD = 2,     // text in fields
    PANEL_COLOR_CURVE_BACK = 3,     // curve editor background and grid base
    PANEL_COLOR_HIGHLIGHT = 4,      // selection, checked faces, value fills
    PANEL_COLOR_LABEL_TEXT = 5,
    PANEL_COLOR_LABEL_BACK = 6,     // label background, divider groove
    PANEL_COLOR_FRAME = 7,          // window frame and caption band, splitter band
    PANEL_COLOR_BACKGROUND = 8,     // panel background, outer shading of button faces
    PANEL_COLOR_CAPTION_TEXT = 9,
    PANEL_COLOR_CAPTION_BAR = 10,
    PANEL_COLOR_COUNT = 11,
};
constexpr unsigned PANEL_COLOR_SCHEME_COUNT = 5;

// Stores scheme as given (PanelGetColorScheme answers it) and shows table scheme % 5.
void PanelSetColorScheme(unsigned scheme);
// The stored number + 1, modulo 5.
void PanelNextColorScheme();
unsigned PanelGetColorScheme();
const u32* PanelGetColorTable();
// Makes a caller-owned table of PANEL_COLOR_COUNT colours current; the caller keeps it alive.
void PanelSetColorTable(const u32* colors);
// Entry index (below PANEL_COLOR_COUNT) of the current table.
void PanelGetColor(u32* out, unsigned index);

// Each byte (blue, green, red, alpha) of a + b, clamped to 255.
void PanelColorAdd(u32* out, u32 a, u32 b);
// Blue, green and red times num / den (unsigned), clamped to 255; alpha 255.
void PanelColorScale(u32* out, u32 color, unsigned num, unsigned den);

// ---- Controls ------------------------------------------------------------------------------
// Factories of the panel controls (deleted with their parent's tree). Ranges and texts come
// from scripts: a refused one gives an Error line and null.
struct Coord2u;
namespace Platform {
struct UserWindow;
}
namespace NPanel {
class CControl;
CControl* PnButtonCreate(const wchar* text);
CControl* PnCheckBoxCreate(int flags, int* boundInt);  // CHECK_* flags; boundInt may be null
// Turns a check box into a radio choice of *groupValue (asserts "check" on any other control).
void PnCheckBoxSetRadio(CControl* control, int* groupValue, int value);
CControl* PnLabelCreate(const wchar* text);
CControl* PnDividerCreate();
CControl* PnImageCreate(const Coord2u* size, const u32* pixels);  // pixels stay the caller's
// Null when minimum > maximum (or a bound is NaN).
CControl* PnSliderCreate(float minimum, float maximum, float* boundFloat);
CControl* PnSliderRangeCreate(float minimum, float maximum, float* boundPair);
CControl* PnSliderGroupCreate(float minimum, float maximum, const wchar* labelText, float* boundFloat,
                              int labelWidth, int editWidth);
CControl* PnSliderRangeGroupCreate(float minimum, float maximum, const wchar* labelText, float* boundPair,
                                   int labelWidth, int editWidth);
CControl* PnKnobCreate(float* boundFloat);
// Null unless minimum < maximum; decimals above 7 are held to 7.
CControl* PnSpinnerCreate(float* boundFloat, float minimum, float maximum, unsigned decimals);
// buffer holds capacity characters (the terminator included) and outlives the control.
CControl* PnEditCreate(unsigned capacity, wchar* buffer, int flags);
CControl* PnColumnLayoutCreate();
CControl* PnRowLayoutCreate();
CControl* PnScrollViewCreate();
CControl* PnRollOutCreate(const wchar* title);  // null for a null title
bool PnRollOutIsExpanded(CControl* control);
void PnRollOutSetExpanded(CControl* control, bool expanded);
CControl* PnSplitterCreate(int position, int flags);
int PnSplitterGetPosition(CControl* control);
void PnSplitterSetPosition(CControl* control, int position);
CControl* PnTabsCreate(const wchar* title, unsigned count, const wchar* const* texts, int* boundInt);
// The multi-line box over the native "EDIT" window (EDIT_READ_ONLY is the only flag it reads).
CControl* PnEditBoxCreate(unsigned capacity, wchar* buffer, int flags);
// Called with (context, item index, item left x, item bottom y) while the item shows open.
using MenuBarCallback = void (*)(void* context, int item, int x, int y);
CControl* PnMenuBarCreate(unsigned count, const wchar* const* titles, MenuBarCallback callback, void* context);
// Keeps window (a child of the panel's window, never destroyed by the control) over the control.
CControl* PnWindowContainerCreate(Platform::UserWindow* window);
}  // namespace NPanel
