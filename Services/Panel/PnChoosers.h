// The choosing controls: the text list, the drop-down list (a field opening a pop-up panel
// holding a list), the thumbnail grid fed by a handler, the directory tree over caller
// nodes, the colour swatch and the colour picker, with the HSB/RGB conversions.
//
// Lists, image lists and the tree scroll vertically with a 14-pixel bar (their first
// child) bound to their scroll offset. Rows of lists and trees are 12 pixels high. A
// selection change is announced with PostChange(1); the picker and the swatch announce
// with NotifyChange(final) (0 while dragging).
//
// Keys on a list or drop list with nothing selected: Down and Home select the first row,
// Up and End the last; an empty one ignores them.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Services/Panel/PnButton.h"
#include "Services/Panel/PnEdit.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Services/Panel/PnScrollBar.h"

namespace NPanel {

constexpr int CHOOSER_BAR = 14;  // width of the vertical scroll bar
constexpr int CHOOSER_ROW = 12;  // height of a list or tree row

enum ListFlags : int {
    LIST_ITEM_HOVER = 1,  // the highlighted row follows the mouse instead of the selection
    LIST_SORT = 2,        // rows sorted by their text (StrCmpI)
    // The bar shows only when the rows do not all fit (a drop list's): its popup is as high
    // as its rows up to 400 pixels, so an idle bar would only narrow every item's text.
    LIST_BAR_AS_NEEDED = 4,
};

// Base of the controls with a vertical bar: the bar (first child), the scroll offset it is
// bound to, and keeping a row in view.
class CScrolledControl : public CControl {
public:
    CScrolledControl();
    int OnMouseWheel(int delta, int mods, const Coord2i* point) override;
    int GetScroll() const { return m_scroll; }
    CScrollBar* GetBar() const { return m_bar; }

protected:
    // Scrolls so that rows y .. y + rowHeight are inside the page (height - 4, at least 0),
    // held within the content (an offset left from a wider layout would show blank rows),
    // refreshes the bar and invalidates.
    void ScrollIntoView(int y, int rowHeight);
    // Holds the offset within the content, refreshes the bar and invalidates.
    void ClampScroll();
    // The content's height and the bar's step; a bar shown only as needed comes or goes.
    void SetBarRange(int total, int step);
    // The width of the bar's column: none while a bar shown only as needed is not.
    int BarWidth() const { return m_barShown ? CHOOSER_BAR : 0; }
    // True over the bar's column.
    bool OnBar(const Coord2i* point) const { return point->x >= int(m_size.x) - BarWidth(); }

    CScrollBar* m_bar;
    int m_scroll = 0;
    int m_total = 0;  // content height, as last given to the bar
    bool m_barAsNeeded = false;
    bool m_barShown = true;
};

// Base of the list and the tree: rows of CHOOSER_ROW pixels beside the bar, painted in a
// sunken field. A left click on a row focuses the control, selects the row, lets the
// control store its choice (RowPicked) and announces it; with LIST_ITEM_HOVER the
// highlighted row follows the mouse.
class CScrolledRows : public CScrolledControl {
public:
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;

    // The row under a point, or -1.
    int RowAt(const Coord2i* point) const;
    int GetSelected() const { return m_selected; }
    int GetHover() const { return m_hover; }

protected:
    explicit CScrolledRows(int flags) : m_flags(flags) { m_barAsNeeded = flags & LIST_BAR_AS_NEEDED; }
    virtual int RowCount() const = 0;
    virtual void RowPicked(int row) = 0;
    // Paints the rows, the origin at the top of the content (the scroll offset applied).
    virtual void PaintRows(IPainter* painter) = 0;

    int m_flags;
    int m_hover = -1;
    int m_selected = -1;
};

class CList : public CScrolledRows {
public:
    CList(unsigned count, const Platform::wchar* const* texts, int* boundInt, int flags);
    ~CList() override;
    int OnKeyDown(int key, int mods, int repeat) override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnResize(const Coord2u* size) override;
    void Refresh() override;
    virtual void SetDoubleClickCallback(ListDoubleClickCallback callback, void* context);

    const Platform::wchar* GetRowText(unsigned row) const { return m_texts[row]; }
    int GetRowValue(unsigned row) const { return m_values[row]; }

private:
    int RowCount() const override { return int(m_texts.Count()); }
    void RowPicked(int row) override;
    void PaintRows(IPainter* painter) override;
    void SelectByKey(int row);

    TFArray<Platform::wchar*> m_texts;  // owned (MemAlloc), display order
    TFArray<int> m_values;  // each row's position in the caller's array
    int* m_boundValue;  // the selected row's value, not its index
    ListDoubleClickCallback m_doubleClick = nullptr;
    void* m_doubleClickContext = nullptr;
};

class CDropList : public CControl {
public:
    CDropList(unsigned count, const Platform::wchar* const* texts, int* boundInt, int flags);
    ~CDropList() override;
    void OnFocus(bool gained) override;
    int OnKeyDown(int key, int mods, int repeat) override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;

    HPanel GetPopup() const { return m_popup; }
    bool IsOpen() const { return m_open; }
    int GetSelected() const { return m_selected; }

private:
    static void OnListChange(void* context, const char* name, int arg);
    void ClosePopup();

    TFArray<Platform::wchar*> m_texts;  // owned (MemAlloc), caller's order
    HPanel m_popup = nullptr;
    bool m_open = false;
    bool m_focused = false;
    int m_flags;
    int m_selected;
    int* m_boundValue;
};

// Supplies the pictures and hears about the items of an image list (the caller's object).
class IImageListHandler {
public:
    // Fills item width x item height ARGB values, top row first (the array starts zeroed).
    virtual void GetImage(void* context, const char* controlName, int index, u32* pixels) = 0;
    virtual const Platform::wchar* GetToolTip(const char* controlName, int index) = 0;
    virtual void OnActivate(const char* controlName, int index) = 0;
    virtual void OnHoverEnter(void* context, const char* controlName, int index) = 0;
    virtual void OnHoverLeave(void* context, const char* controlName, int index) = 0;

protected:
    ~IImageListHandler() = default;
};

class CImageList : public CScrolledControl {
public:
    CImageList(const Coord2u* itemSize, int* boundInt, void* context);
    ~CImageList() override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void OnResize(const Coord2u* size) override;
    void Refresh() override;

    void SetHandler(IImageListHandler* handler) { m_handler = handler; }
    void SetCount(unsigned count, bool relayout);
    // The item under a point, or -1.
    int ItemAt(const Coord2i* point) const;
    int GetSelected() const { return m_selected; }
    int GetHover() const { return m_hover; }
    unsigned GetColumns() const { return m_columns; }
    Handle GetToolTip() const { return m_toolTip; }

private:
    // Stores, writes the bound int, PostChange(1).
    void Store(int item);
    // Nothing when unchanged; else stores and scrolls it into view.
    void Select(int item);
    void ScrollSelectedIntoView();
    void LeaveHover();

    TFArray<Platform::HBITMAP> m_bitmaps;  // null: not made yet
    IImageListHandler* m_handler = nullptr;
    void* m_context;
    unsigned m_columns = 1;
    Coord2u m_itemSize;
    bool m_pressed = false;
    int m_hover = -1;
    int m_selected;
    int* m_boundValue;
    bool m_tracking = false;
    Handle m_toolTip = nullptr;
};

// A node of a directory tree (the caller's object). The tree passes 1 as every flag.
class IDirTreeNode {
public:
    virtual ~IDirTreeNode() = default;
    virtual void Collapse(int flag) = 0;
    virtual const Platform::wchar* GetName() = 0;
    virtual bool HasChildren() = 0;
    virtual void GetChildren(TFArray<IDirTreeNode*>* out) = 0;  // appends
    virtual IDirTreeNode* GetParent() = 0;
    virtual void Expand(int flag) = 0;
    virtual bool IsExpanded(int flag) = 0;
};

class CPanelDirTree : public CScrolledRows {
public:
    CPanelDirTree(IDirTreeNode* root, unsigned bufferSize, Platform::wchar* selectionBuffer, int flags);
    ~CPanelDirTree() override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnResize(const Coord2u* size) override;
    void Refresh() override {}

    // Expands the named node and its ancestors and scrolls the selected row into view;
    // false when no node has that name. Names match case and all: on Linux "Data" and
    // "data" are two directories, and the tree lists what the file system has.
    bool ShowPath(const Platform::wchar* name);
    unsigned GetRowCount() const { return m_rows.Count(); }
    IDirTreeNode* GetRow(unsigned row) const { return m_rows[row]; }

private:
    struct HashNode : THashKeyStrPtr<THashKeyStrCmp<Platform::wchar>> {
        THashLink<HashNode> link;
        IDirTreeNode* node;
    };
    int RowCount() const override { return int(m_rows.Count()); }
    void RowPicked(int row) override;
    void PaintRows(IPainter* painter) override;
    void Collect(IDirTreeNode* node);
    void BuildRows();
    void AddRows(IDirTreeNode* node);
    void PaintNode(IPainter* painter, IDirTreeNode* node);

    int m_rowCounter = 0;
    Platform::wchar* m_selection;
    unsigned m_selectionSize;
    IDirTreeNode* m_root;
    TFArray<IDirTreeNode*> m_rows;
    THash<HashNode, THashKeyStrCmp<Platform::wchar>> m_names;
};

// ---- Colours -------------------------------------------------------------------------------
// Packed colour: blue bits 0-7, green 8-15, red 16-23, alpha 24-31. Components are 0 .. 1.
void PnHsvToRgb(float h, float s, float v, float* r, float* g, float* b);
void PnRgbToHsv(float r, float g, float b, float* h, float* s, float* v);
// Components to a packed colour (each byte floor(c * 255)).
u32 PnColorPack(float r, float g, float b, float a);

constexpr int COLOR_PICK_WIDTH = 382, COLOR_PICK_HEIGHT = 268;
constexpr unsigned COLOR_STORED_COUNT = 12;

// The top-left of a popup of size placed at corner (screen coordinates) inside the work
// area: moved left or up where it would cross the right or bottom edge, and to the work
// area's top-left when the area is smaller than the popup.
Coord2i PnColorPopupPlace(Coord2i corner, Coord2i size, const Platform::RECT& workArea);

// The top of a drop list's list of height pixels, for a field from fieldTop to fieldBottom
// (screen coordinates): under the field, or above it when the list would cross the work
// area's bottom there and has more room above.
int PnDropListPopupTop(int fieldTop, int fieldBottom, int height, const Platform::RECT& workArea);

// The process-wide stored colours of the pickers (not saved); 0 past the table.
u32 PnColorStored(unsigned index);
void PnColorSetStored(unsigned index, u32 color);
// The colour composited at its alpha over white or black, alpha 255 (checkerboards).
u32 PnColorOverChecker(u32 color, bool white);

class CColorPick : public CControl {
public:
    enum : int { MODE_HUE, MODE_SATURATION, MODE_BRIGHTNESS, MODE_RED, MODE_GREEN, MODE_BLUE, MODE_ALPHA, MODE_COUNT };
    enum : u32 { DIRTY_FIELD = 1, DIRTY_BAR = 2, DIRTY_ALL = 0xFFFFFFFF };
    enum : int { DRAG_FIELD, DRAG_BAR, DRAG_NONE };
    static constexpr unsigned TEXT_CHARS = 32, FIELD_SIDE = 256, BAR_WIDTH = 19;

    CColorPick(u32* boundColor, int alpha);
    ~CColorPick() override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;

    void SetFromHsb(float h, float s, float b, int final);
    void SetFromRgba(float r, float g, float b, float a, int final);
    u32 GetColor() const { return PnColorPack(m_red, m_green, m_blue, m_alpha); }
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    float GetHue() const { return m_hue; }
    float GetSaturation() const { return m_saturation; }
    float GetBrightness() const { return m_brightness; }
    const u32* GetFieldImage() const { return m_fieldImage.Ptr(); }
    const u32* GetBarImage() const { return m_barImage.Ptr(); }
    CEdit* GetField(unsigned index) const { return m_edits[index]; }  // H S B R G B A
    CEdit* GetHexField() const { return m_hexEdit; }
    // One eyedropper step: reads the screen under the cursor while ALT is held.
    void EyedropperStep();

private:
    static void OnTimer(void* context, unsigned id);
    static void OnHsbText(void* context, const char* name, int final);
    static void OnRgbText(void* context, const char* name, int final);
    static void OnHexText(void* context, const char* name, int final);
    static void OnModeChange(void* context, const char* name, int final);
    void UpdateTexts();
    void WriteAndNotify(int final);
    void BuildField();
    void BuildBar();
    void DragTo(const Coord2i* point, int final);
    float ModeComponent() const;
    void MarkAndRefresh(u32 dirty);

    int m_alphaFlag;
    TFArray<u32> m_fieldImage;
    TFArray<u32> m_barImage;
    u32 m_dirty = DIRTY_ALL;
    int m_drag = DRAG_NONE;
    Platform::wchar m_texts[7][TEXT_CHARS] = {};
    CEdit* m_edits[7] = {};
    Platform::wchar m_hexText[TEXT_CHARS] = {};
    CEdit* m_hexEdit = nullptr;
    Platform::HBITMAP m_fieldBitmap = nullptr;
    Platform::HBITMAP m_barBitmap = nullptr;
    int m_mode = MODE_HUE;
    float m_hue = 0, m_saturation = 0, m_brightness = 0;
    float m_red = 0, m_green = 0, m_blue = 0, m_alpha = 0;
    u32* m_boundValue;
    unsigned m_timer = 0;
    CCheckBox* m_radios[MODE_COUNT] = {};
};

class CColor : public CControl {
public:
    CColor(u32* boundColor, int alpha);
    ~CColor() override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;

    u32 GetColor() const { return m_color; }
    HPanel GetPopup() const { return m_popup; }
    bool IsOpen() const { return m_open; }

private:
    static void OnPickChange(void* context, const char* name, int final);
    static int OnPopupEvent(void* user, unsigned event, int* args);
    void DropChecker();

    int m_alphaFlag;
    u32 m_color;
    u32* m_boundValue;
    Platform::HBITMAP m_checker = nullptr;
    HPanel m_popup = nullptr;
    bool m_open = false;
};

// ---- Factories (deleted with their parent's tree) ------------------------------------------
CControl* PnListCreate(unsigned count, const Platform::wchar* const* texts, int* boundInt, int flags);
// Asserts "list" when the control is not a list.
void PnListSetDoubleClick(CControl* control, ListDoubleClickCallback callback, void* context);
CControl* PnDropListCreate(unsigned count, const Platform::wchar* const* texts, int* boundInt, int flags);
CControl* PnImageListCreate(const Coord2u* itemSize, int* boundInt, void* context);
void PnImageListSetHandler(CControl* control, IImageListHandler* handler);
void PnImageListSetCount(CControl* control, unsigned count, int relayout);
CControl* PnDirTreeCreate(IDirTreeNode* root, unsigned bufferSize, Platform::wchar* selectionBuffer, int flags);
void PnDirTreeShowPath(CControl* control, const Platform::wchar* name);
CControl* PnColorCreate(u32* boundColor, int alpha);
CControl* PnColorPickCreate(u32* boundColor, int alpha);

}  // namespace NPanel
