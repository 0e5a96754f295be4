// The text-services path of the input method: the engine acts as a text-services
// application in UI-less mode. It offers its edit text through its own text store,
// receives candidate lists and reading strings as UI elements and watches the keyboard's
// open state; what it learns is queued as private input records 0x8004-0x800A carrying
// the same blocks as the input-method manager path. The framework itself is reached
// through Platform/Ime/Tsf.h and is absent here: TsfStart fails and nothing is queued.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Platform/Ime/Tsf.h"

// ---- From the input method (ImeInput) ------------------------------------------------------------
bool TsfStart();  // false when the framework is absent
void TsfAttachWindow(Platform::HWND window);
void TsfStop();
void TsfEnable();
void TsfDisable();
void TsfRefocus();
void TsfCandidateSelect(u32 index);
void TsfCandidateClose();
void TsfCompositionEnd();
void TsfDisplayModeSet(bool fullScreen);
void TsfSetText(const wchar* text, u32 length);
void TsfSetSelection(u32 caret, u32 start, u32 end);
void TsfSetTextRect(i32 left, i32 top, i32 right, i32 bottom);
bool TsfPeekMessage(Platform::MSG* msg);
int TsfGetMessage(Platform::MSG* msg, bool* eaten);
// A key message offered to the keystroke manager: true when the service ate it.
bool TsfKeyDown(Platform::WPARAM wParam, Platform::LPARAM lParam);
bool TsfKeyUp(Platform::WPARAM wParam, Platform::LPARAM lParam);
// The state record {type 8, x 1, open, language} queued as 0x8004 while enabled.
void TsfPostState(u32 open, u32 languageId);
u32 TsfOpenState(u32 languageId);

// ---- From the framework (the sinks' notifications) ---------------------------------------------
// Returns whether the service shows the element itself.
bool CtfUIElementBegin(u32 element, Platform::TsfElementKind kind, const Platform::TsfGuid& guid);
void CtfUIElementUpdate(u32 element, Platform::TsfElementKind kind, u32 flags);
void CtfUIElementEnd(u32 element, Platform::TsfElementKind kind);
// A keyboard input processor's profile became active or inactive.
void CtfProfileActivated(u16 languageId, const Platform::TsfGuid& profile, bool active);

// The engine's text store: the edit text, one selection and the composition.
class CoTextStoreACP {
public:
    CoTextStoreACP();
    void SetText(const wchar* text, u32 length);        // whole text (from the application)
    void SetSelectionRange(u32 caret, u32 start, u32 end);  // from the application
    // The framework's side. Positions outside the text are clamped or refused as noted.
    bool GetText(u32 start, u32 count, wchar* out, u32* copied) const;  // false: start outside
    void SetTextRange(u32 start, u32 end, const wchar* text, u32 length);
    // Replaces the selection and moves its end behind the text; the change range out.
    void InsertTextAtSelection(const wchar* text, u32 length, u32* changeStart, u32* changeEnd);
    // Queues the selection record (0x8004, event 17) unless a composition is active.
    void SetSelection(u32 start, u32 end, u32 activeEnd, bool interim);
    void GetSelection(u32* start, u32* end, bool* interim) const;
    u32 GetEndACP() const { return m_end; }
    // Composition sink.
    void OnStartComposition();
    void OnUpdateComposition(u32 start, u32 end);
    void OnEndComposition();
    // After every edit: the edit-state block (0x8005, event 18).
    void OnEndEdit();
    void SetTextRect(i32 left, i32 top, i32 right, i32 bottom);

    u32 m_compositionPending = 0;

private:
    TFArray<wchar> m_text;  // ends with a NUL
    u32 m_start = 0, m_end = 0, m_activeEnd = 0;
    bool m_interim = false;
    i32 m_rect[4] = {};
    bool m_compositionActive = false;
    wchar m_composition[256] = {};
    u32 m_compositionLength = 0, m_compositionStart = 0, m_compositionEnd = 0;
    u8 m_attributes[256] = {};
    bool m_attributesValid = false;
    u32 Length() const { return m_text.Count() - 1; }
    // The edit-state block of the text, the selection and the composition's runs.
    void* TsfEditStateBlock() const;
};
