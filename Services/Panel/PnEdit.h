// NPanel::IEdit::CEdit: the single-line edit drawn by the toolkit. It edits a caller-owned
// wide buffer in place (never growing it: the text holds at most capacity - 1
// characters), measures caret and selection positions with the Uniscribe stand-in,
// scrolls horizontally so that the caret stays visible, filters typed and pasted
// characters for tokens and digits, and talks to the clipboard.
//
// Commit protocol: typing, BACKSPACE, DELETE and cut post PostChange(0) and set the
// modified bit; a paste posts PostChange(1); RETURN and leaving the field post
// PostChange(1) once when modified.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Platform/Uniscribe/Uniscribe.h"
#include "Services/Panel/PnButton.h"

namespace NPanel {

enum EditFlags : int {
    EDIT_TOKEN = 1,        // letters A-Z and a-z only (with EDIT_DIGITS: letters and digits)
    EDIT_MULTILINE = 2,    // chooses the multi-line edit box at creation; not stored here
    EDIT_DIGITS = 4,       // digits 0-9 only
    EDIT_READ_ONLY = 8,    // no typing, deleting, cutting or pasting
    EDIT_SCROLL_END = 16,  // first paint puts the caret at the end; a refresh too when it is past the text
};

// Makes the clipboard service use the CLIPBOARD selection while the window system runs
// on X11, and the in-process clipboard otherwise. The edit calls it before each copy or paste.
void PnClipboardSync();

class CEdit : public CControl {
public:
    // State bits kept above the caller's flags.
    //   bit 31 first paint pending | bit 30 modified | bit 29 focus by click | bits 4..0 EDIT_*
    enum : u32 {
        EDIT_STATE_FOCUS_BY_CLICK = 1u << 29,
        EDIT_STATE_MODIFIED = 1u << 30,
        EDIT_STATE_FIRST_PAINT = 1u << 31,
    };

    CEdit(unsigned capacity, Platform::wchar* buffer, int flags);
    ~CEdit() override;

    bool AcceptsFocus() override { return true; }
    void PostChange(int arg) override;
    void OnFocus(bool gained) override;
    int OnChar(int code, int mods) override;
    int OnKeyDown(int key, int mods, int repeat) override;
    void OnMouseDoubleClick(int button, int mods, const Coord2i* point) override;
    void OnMouseDown(int button, int mods, const Coord2i* point) override;
    void OnMouseMove(int mods, const Coord2i* point) override;
    void OnMouseUp(int button, int mods, const Coord2i* point) override;
    void Paint(IPainter* painter) override;
    void Refresh() override;

    // Moves the caret (pos at most the text length), scrolling to keep it in view.
    void SetCaret(unsigned pos);

    unsigned GetCaret() const { return m_caret; }
    unsigned GetAnchor() const { return m_anchor; }
    unsigned GetScroll() const { return m_scroll; }
    u32 GetFlags() const { return m_flags; }
    bool HasFocus() const { return m_hasFocus; }
    const Platform::wchar* GetText() const { return m_buffer; }
    // Pixel offset of a character's leading (or trailing) edge from the text's start.
    int CPtoX(unsigned index, bool trailing);

private:
    bool Analyse();
    void FreeAnalysis();
    void MarkDirty();
    // (index, trailing) of a pixel offset, as the edit reads it.
    unsigned XtoCP(int x, bool* trailing);
    // The caret index for a point in own coordinates.
    unsigned PointToCaret(const Coord2i* point);
    bool Accepts(Platform::wchar ch) const;
    unsigned Length() const;
    void DeleteSelection();
    void Remove(unsigned index, unsigned count);
    bool Insert(unsigned index, const Platform::wchar* text, unsigned count);
    void Paste();
    void CopySelection();
    void SelectAll();
    // One caret stop left or right of pos (a surrogate pair is one stop).
    unsigned StepLeft(unsigned pos) const;
    unsigned StepRight(unsigned pos) const;

    bool m_layoutDirtyText = true;
    Platform::SCRIPT_STRING_ANALYSIS m_analysis = nullptr;
    Platform::wchar* m_buffer;
    IPainter* m_layoutPainter = nullptr;
    unsigned m_capacity;
    unsigned m_caret = 0;
    bool m_selecting = false;
    u32 m_flags;
    bool m_hasFocus = false;
    unsigned m_scroll = 0;
    unsigned m_anchor = 0;
};

}  // namespace NPanel
