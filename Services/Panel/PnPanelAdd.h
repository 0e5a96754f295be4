// The panel interface's add family: each member creates one control with its class's
// factory, names it and adds it under a named parent of the panel (CPanel::AddControl).
// A second small family reaches a named control's own operations.
//
// Names, flags and texts come from scripts: a taken name, an unknown parent or control,
// a control of another class and refused values give an Error line and false/null, and
// nothing changes (a created control that could not be added is deleted).
//
// Thread: the one that runs the scripts and pumps the panels. Nothing is locked.
#pragma once

#include "Services/Panel/PnPanel.h"

struct Coord2u;

namespace NPanel {

class IDirTreeNode;
class IImageListHandler;

// Called with (context, control name, 1) on a double click of a list row.
using ListDoubleClickCallback = void (*)(void* context, const char* name, int arg);
// Called with (context, item index, item left x, item bottom y), menu bar coordinates,
// while the item is shown open.
using MenuBarCallback = void (*)(void* context, int item, int x, int y);

bool PanelAddButton(HPanel panel, const char* name, const char* parent, const Platform::wchar* caption);
bool PanelAddCheckBox(HPanel panel, const char* name, const char* parent, int flags, int* boundInt);
// boundColor: a packed colour (blue in bits 0-7 ... alpha in 24-31).
bool PanelAddColor(HPanel panel, const char* name, const char* parent, u32* boundColor, int alpha);
bool PanelAddColorPick(HPanel panel, const char* name, const char* parent, u32* boundColor, int alpha);
bool PanelAddColumnLayout(HPanel panel, const char* name, const char* parent);
bool PanelAddDivider(HPanel panel, const char* name, const char* parent);
bool PanelAddDropList(HPanel panel, const char* name, const char* parent, unsigned count,
                      const Platform::wchar* const* texts, int* boundInt, int flags);
// capacity in characters, the terminator included; EDIT_MULTILINE makes the native box.
// EDIT_TOKEN with EDIT_MULTILINE is refused.
bool PanelAddEdit(HPanel panel, const char* name, const char* parent, unsigned capacity, Platform::wchar* buffer,
                  int flags);
bool PanelAddGap(HPanel panel, const char* name, const char* parent);
bool PanelAddDirTree(HPanel panel, const char* name, const char* parent, IDirTreeNode* root, unsigned bufferSize,
                     Platform::wchar* selectionBuffer, int flags);
bool PanelAddKnob(HPanel panel, const char* name, const char* parent, float* boundFloat);
bool PanelAddImage(HPanel panel, const char* name, const char* parent, const Coord2u* size, const u32* pixels);
bool PanelAddImageList(HPanel panel, const char* name, const char* parent, const Coord2u* itemSize, int* boundInt,
                       void* context);
bool PanelAddLabel(HPanel panel, const char* name, const char* parent, const Platform::wchar* text);
bool PanelAddList(HPanel panel, const char* name, const char* parent, unsigned count,
                  const Platform::wchar* const* texts, int* boundInt, int flags);
bool PanelAddMenuBar(HPanel panel, const char* name, const char* parent, unsigned count,
                     const Platform::wchar* const* titles, MenuBarCallback callback, void* context);
bool PanelAddRollOut(HPanel panel, const char* name, const char* parent, const Platform::wchar* title);
bool PanelAddRowLayout(HPanel panel, const char* name, const char* parent);
bool PanelAddScrollView(HPanel panel, const char* name, const char* parent);
bool PanelAddSlider(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                    float* boundFloat);
bool PanelAddSliderGroup(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                         const Platform::wchar* labelText, float* boundFloat, int labelWidth, int editWidth);
bool PanelAddSliderRange(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                         float* boundPair);
bool PanelAddSliderRangeGroup(HPanel panel, const char* name, const char* parent, float minimum, float maximum,
                              const Platform::wchar* labelText, float* boundPair, int labelWidth, int editWidth);
bool PanelAddSpinner(HPanel panel, const char* name, const char* parent, float* boundFloat, float minimum,
                     float maximum, unsigned decimals);
bool PanelAddSplitter(HPanel panel, const char* name, const char* parent, int position, int flags);
bool PanelAddTabs(HPanel panel, const char* name, const char* parent, const Platform::wchar* title, unsigned count,
                  const Platform::wchar* const* texts, int* boundInt);
// Wraps an existing child window (a render window) kept over the control's rectangle.
bool PanelAddGrWindow(HPanel panel, Platform::HWND window, const char* name, const char* parent);

// ---- Per-kind operations by control name ----
bool PanelCheckBoxSetRadio(HPanel panel, const char* name, int* groupValue, int value);
bool PanelDirTreeShowPath(HPanel panel, const char* name, const Platform::wchar* nodeName);
bool PanelImageListSetCount(HPanel panel, const char* name, unsigned count, int relayout);
bool PanelImageListSetHandler(HPanel panel, const char* name, IImageListHandler* handler);
bool PanelListSetDoubleClick(HPanel panel, const char* name, ListDoubleClickCallback callback, void* context);
// Whether the named roll-out is expanded (false for an unknown name or another class).
bool PanelRollOutIsExpanded(HPanel panel, const char* name);
bool PanelRollOutSetExpanded(HPanel panel, const char* name, int expanded);
// The splitter's position, or -1 for an unknown name or another class.
int PanelSplitterGetPosition(HPanel panel, const char* name);
bool PanelSplitterSetPosition(HPanel panel, const char* name, int position);

}  // namespace NPanel
