/*
 * Carries commands from the engine to the text-services framework and turns the framework's
 * notifications into queued input records. Commands go through the function table held in s_ctf,
 * whose entries are tested before each call because they may be null. Notifications update s_ctf
 * or the text store and then reach Queue, which hands a heap block over to the input queue.
 * TsfStart must succeed before TsfAttachWindow creates the store, TsfEnable must run before state
 * records get through, and TsfStop shuts the queue until the next start.
 */
#include "Engine/Input/IME/Ctf.h"

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"

#include <algorithm>
#include <cstring>

using namespace Platform;

namespace {

// The module's whole state.
struct CtfState {
    const TsfFunctions* tsf = nullptr;
    CoTextStoreACP* store = nullptr;  // owned
    HWND window = nullptr;
    bool enabled = false;
    bool stopping = false;
    // The inverse of full screen. While it is true the service draws its own elements and the UI
    // element callbacks queue nothing.
    bool windowed = false;
    u32 listFlag2 = 1;
    u32 listStyle = 0;
    // Candidate elements begun and not yet ended; the close record is queued when this falls to 0.
    u32 openElements = 0;
    bool updated = false;  // the candidate list was reported since it opened
    // The candidate element begun last, the target of select and abort; it is meaningful only
    // while candidateShown is true.
    u32 candidateElement = 0;
    bool candidateShown = false;
};

CtfState s_ctf;

constexpr TsfGuid CTF_MS_PINYIN_CANDIDATES = {0x414AC301, 0x8D95, 0x43C8, {0x99, 0xD0, 0x3F, 0x25, 0xE4, 0x07, 0x69, 0x45}};
constexpr TsfGuid CTF_NO_SECOND_LIST_PROFILE = {0x037B2C25, 0x480C, 0x4D7F, {0xB0, 0x27, 0xD6, 0xCA, 0x6B, 0x69, 0x78, 0x8A}};

// Takes ownership of the block: it either travels with the raw message or, once stopping is set,
// is freed here. Callers must not touch it afterwards.
void Queue(u32 message, void* block) {
    if (s_ctf.stopping) {
        if (block)
            MemFree(block);
        return;
    }
    InputRawMsg raw = {s_ctf.window, message, 0, 0, block};
    InputMsgPushRaw(&raw);
}

}  // namespace

// ---- Life cycle and commands -------------------------------------------------------------------

bool TsfStart() {
    // TsfStop leaves this flag set, so without the reset a restarted module would drop every
    // record in Queue.
    s_ctf.stopping = false;
    s_ctf.listFlag2 = 1;
    s_ctf.tsf = TsfLoad();
    if (s_ctf.tsf && s_ctf.tsf->Start && s_ctf.tsf->Start())
        return true;
    // A null table turns the later commands into no-ops, so callers need not remember that the
    // start failed.
    s_ctf.tsf = nullptr;
    return false;
}

// Each call replaces the store, so the text, selection and composition held by the previous one
// are gone and must be set again.
void TsfAttachWindow(HWND window) {
    if (!s_ctf.tsf)
        return;
    s_ctf.window = window;
    delete s_ctf.store;
    s_ctf.store = new CoTextStoreACP;
    if (s_ctf.tsf->AttachWindow)
        s_ctf.tsf->AttachWindow(window);
}

void TsfStop() {
    // Set before anything is torn down, so that a notification raised while the framework stops
    // has its block freed instead of queued.
    s_ctf.stopping = true;
    delete s_ctf.store;
    s_ctf.store = nullptr;
    if (s_ctf.tsf && s_ctf.tsf->Stop)
        s_ctf.tsf->Stop();
    // Stop is called through the table, so the unload has to come after it and the pointer is
    // dropped last.
    TsfUnload();
    s_ctf.tsf = nullptr;
    s_ctf.window = nullptr;
    s_ctf.enabled = s_ctf.windowed = s_ctf.candidateShown = s_ctf.updated = false;
    s_ctf.openElements = 0;
}

void TsfEnable() {
    if (!s_ctf.tsf)
        return;
    if (s_ctf.tsf->SetFocus)
        s_ctf.tsf->SetFocus(true);
    // Must be set before TsfPostState, which discards records while disabled. The first state is
    // posted at once, without waiting for a compartment to change.
    s_ctf.enabled = true;
    u32 language = s_ctf.tsf->GetCurrentLanguage ? s_ctf.tsf->GetCurrentLanguage() : 0;
    TsfPostState(TsfOpenState(language), language);
}

void TsfDisable() {
    if (s_ctf.tsf && s_ctf.tsf->SetFocus)
        s_ctf.tsf->SetFocus(false);
    s_ctf.enabled = false;
}

// Repeats the remembered enabled state, so regaining the window focus does not switch on input
// that TsfDisable had turned off.
void TsfRefocus() {
    if (s_ctf.tsf && s_ctf.tsf->SetFocus)
        s_ctf.tsf->SetFocus(s_ctf.enabled);
}

void TsfCandidateSelect(u32 index) {
    if (s_ctf.tsf && s_ctf.candidateShown && s_ctf.tsf->CandidateSetSelection)
        s_ctf.tsf->CandidateSetSelection(s_ctf.candidateElement, index);
}

void TsfCandidateClose() {
    if (s_ctf.tsf && s_ctf.candidateShown && s_ctf.tsf->CandidateAbort)
        s_ctf.tsf->CandidateAbort(s_ctf.candidateElement);
}

void TsfCompositionEnd() {
    // Cleared ahead of TerminateComposition, so an edit-state block built during that call reports
    // 0 unless another composition update sets it again.
    if (s_ctf.store)
        s_ctf.store->m_compositionPending = 0;
    if (s_ctf.tsf && s_ctf.tsf->TerminateComposition)
        s_ctf.tsf->TerminateComposition();
}

void TsfDisplayModeSet(bool fullScreen) {
    if (s_ctf.windowed == !fullScreen)
        return;
    // The composition ends under the old mode. If windowed were changed first on leaving full
    // screen, an element ending during this call would be ignored by CtfUIElementEnd and
    // openElements would stay above 0.
    TsfCompositionEnd();
    s_ctf.windowed = !fullScreen;
}

void TsfSetText(const wchar* text, u32 length) {
    if (s_ctf.store)
        s_ctf.store->SetText(text, length);
}

void TsfSetSelection(u32 caret, u32 start, u32 end) {
    if (s_ctf.store)
        s_ctf.store->SetSelectionRange(caret, start, end);
}

void TsfSetTextRect(i32 left, i32 top, i32 right, i32 bottom) {
    if (s_ctf.store)
        s_ctf.store->SetTextRect(left, top, right, bottom);
}

bool TsfPeekMessage(MSG* msg) {
    if (s_ctf.tsf && s_ctf.tsf->PeekMessage)
        return s_ctf.tsf->PeekMessage(msg);
    return PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE);
}

int TsfGetMessage(MSG* msg, bool* eaten) {
    *eaten = false;
    int result = s_ctf.tsf && s_ctf.tsf->GetMessage ? s_ctf.tsf->GetMessage(msg) : GetMessage(msg, nullptr, 0, 0);
    // GetMessage gives 0 for WM_QUIT, which has no key to offer.
    if (!result)
        return result;
    // Just the plain key messages are offered to the service; WM_SYSKEYDOWN and WM_SYSKEYUP go on
    // with eaten still false.
    if (msg->message == WM_KEYDOWN)
        *eaten = TsfKeyDown(msg->wParam, msg->lParam);
    else if (msg->message == WM_KEYUP)
        *eaten = TsfKeyUp(msg->wParam, msg->lParam);
    return result;
}

bool TsfKeyDown(WPARAM wParam, LPARAM lParam) {
    return s_ctf.tsf && s_ctf.tsf->OfferKey && s_ctf.tsf->OfferKey(false, wParam, lParam);
}

bool TsfKeyUp(WPARAM wParam, LPARAM lParam) {
    return s_ctf.tsf && s_ctf.tsf->OfferKey && s_ctf.tsf->OfferKey(true, wParam, lParam);
}

void TsfPostState(u32 open, u32 languageId) {
    if (!s_ctf.enabled || s_ctf.stopping)
        return;
    auto* record = static_cast<InputOsMsg*>(MEM_ALLOC_ZERO(sizeof(InputOsMsg)));
    record->type = INPUT_OS_IME_STATE;
    // x is 1 for states from text services and 0 for those that ImeIndicatorRead fills in on the
    // input-method manager path.
    record->x = 1;
    record->code = open;
    record->param = ImeLangFromLayout(languageId);
    // ImeTranslatePrivate copies this record into the engine's message and frees it.
    Queue(0x8004, record);
}

u32 TsfOpenState(u32 languageId) {
    u32 value = 0;
    if (!s_ctf.tsf || !s_ctf.tsf->GetCompartmentValue)
        return 0;
    // The low ten bits are the primary language: 0x0412 gives 0x12, Korean. Korean yields 0 or 1
    // from its own compartment, while other languages yield the raw open/close value, or 0 when it
    // can't be read.
    if ((languageId & 0x3FF) == 0x12)
        return s_ctf.tsf->GetCompartmentValue(TSF_COMPARTMENT_KOREAN, &value) && value == 1;
    return s_ctf.tsf->GetCompartmentValue(TSF_COMPARTMENT_OPENCLOSE, &value) ? value : 0;
}

// ---- UI elements -------------------------------------------------------------------------------

bool CtfUIElementBegin(u32 element, TsfElementKind kind, const TsfGuid& guid) {
    // True leaves the drawing to the service. Nothing is counted in that case, which matches the
    // windowed tests in CtfUIElementUpdate and CtfUIElementEnd.
    if (s_ctf.windowed || kind == TSF_ELEMENT_OTHER)
        return true;
    if (kind == TSF_ELEMENT_CANDIDATES) {
        s_ctf.candidateElement = element;
        s_ctf.candidateShown = true;
        ++s_ctf.openElements;
        u32 language = s_ctf.tsf && s_ctf.tsf->GetCurrentLanguage ? s_ctf.tsf->GetCurrentLanguage() : 0;
        // Simplified Chinese is that of China and of Singapore (sublanguages 2 and 4); every
        // other Chinese language (Taiwan's, Hong Kong's, Macau's) lists like Traditional
        // Chinese.
        const bool chinese = (language & 0x3FF) == 0x04;
        // For example 0x0804 splits into primary language 4 and sublanguage 2, and 0x0404 into 4
        // and 1.
        const u32 sublanguage = language >> 10 & 0x3F;
        // The primary language is tested here because ImeLangFromLayout knows just sublanguages 1
        // and 2 and would report the other Chinese ones as no language. Korean and the remaining
        // languages end with style 0.
        if (chinese && (sublanguage == 2 || sublanguage == 4))
            s_ctf.listStyle = guid == CTF_MS_PINYIN_CANDIDATES ? 0 : 1;
        else if (ImeLangFromLayout(language) == IME_LANG_JPN || chinese)
            s_ctf.listStyle = 1;
        else
            s_ctf.listStyle = 0;
    }
    return false;
}

// Reads the element's current content and queues it as a block. A reading goes out as 0x8009; a
// candidate list is first divided into uniform pages if the service changed its paging, and then
// the current page goes out as 0x8006 or 0x8007. A failed read queues nothing.
void CtfUIElementUpdate(u32 element, TsfElementKind kind, u32 flags) {
    if (s_ctf.windowed || !s_ctf.tsf)
        return;
    if (kind == TSF_ELEMENT_READING) {
        TsfReadingInfo info = {};
        if (!s_ctf.tsf->GetReading || !s_ctf.tsf->GetReading(element, &info))
            return;
        u32 n = std::min<u32>(info.length, 255);
        // The service reports vertical, whereas the block's first word means horizontal, hence the
        // inversion. The text is copied into the block.
        Queue(0x8009, ImeReadingBlock(info.vertical ? 0 : 1, info.text, n, info.errorIndex));
        return;
    }
    if (kind != TSF_ELEMENT_CANDIDATES || !s_ctf.tsf->GetCandidateList)
        return;
    TsfCandidateInfo info = {};
    if (!s_ctf.tsf->GetCandidateList(element, &info))
        return;
    if ((flags & TF_CLUIE_PAGEINDEX) && s_ctf.tsf->SetPageIndex && info.count) {
        // Uniform pages: of 10 when any page holds 10 or more, else of 9.
        u32 size = 9;
        // A page's size is the distance to the next page's start, or to the count for the last
        // page. Starts 0, 9, 18 with 25 candidates give 9, 9 and 7, so size stays 9; the
        // comparison before the subtraction keeps descending starts from wrapping.
        for (u32 p = 0; p < info.pages; ++p) {
            u32 next = p + 1 < info.pages ? info.pageIndex[p + 1] : info.count;
            if (next >= info.pageIndex[p] && next - info.pageIndex[p] >= 10)
                size = 10;
        }
        TFArray<u32> index;
        // With 25 candidates and a size of 9 this lists the starts 0, 9 and 18.
        for (u32 start = 0; start < info.count; start += size)
            index.Add(start);
        s_ctf.tsf->SetPageIndex(element, index.Ptr(), index.Count());
        // The list is read again because info still describes the old pages.
        if (!s_ctf.tsf->GetCandidateList(element, &info))
            return;
    }
    u32 start = info.currentPage < info.pages ? info.pageIndex[info.currentPage] : 0;
    u32 end = info.currentPage + 1 < info.pages ? info.pageIndex[info.currentPage + 1] : info.count;
    // Both bounds are forced into the list with start not above end, so end - start can't wrap and
    // the strings passed on exist.
    start = std::min(start, info.count);
    end = std::clamp(end, start, info.count);
    u32 shown = std::min<u32>(end - start, 10);
    // The last word is the page size, at least 9 even when fewer strings are shown: a final page
    // of 4 gives shown 4 and size 9. The strings really present are counted separately by
    // ImeCandidateBlock.
    u32 header[6] = {s_ctf.listStyle, info.count, s_ctf.listFlag2, u32(info.selection), start, std::max<u32>(shown, 9)};
    void* block = ImeCandidateBlock(header, info.strings + start, shown);
    // The first report after opening is the open record, later ones are changes; CtfUIElementEnd
    // clears updated for the next list.
    Queue(s_ctf.updated ? 0x8007 : 0x8006, block);
    s_ctf.updated = true;
}

void CtfUIElementEnd(u32 element, TsfElementKind kind) {
    (void)element;
    if (s_ctf.windowed)
        return;
    if (kind == TSF_ELEMENT_CANDIDATES) {
        // The first test keeps the counter from wrapping on an end without a counted begin. With
        // two elements open, the first end leaves 1 and queues nothing.
        if (s_ctf.openElements && --s_ctf.openElements == 0) {
            s_ctf.updated = false;
            s_ctf.candidateShown = false;
            Queue(0x8008, nullptr);
        }
    } else if (kind == TSF_ELEMENT_READING) {
        Queue(0x800A, nullptr);
    }
}

void CtfProfileActivated(u16 languageId, const TsfGuid& profile, bool active) {
    if (active) {
        TsfPostState(TsfOpenState(languageId), languageId);
        s_ctf.listFlag2 = profile == CTF_NO_SECOND_LIST_PROFILE ? 0 : 1;
    } else {
        u32 value = 0;
        if (s_ctf.tsf && s_ctf.tsf->GetCompartmentValue)
            s_ctf.tsf->GetCompartmentValue(TSF_COMPARTMENT_OPENCLOSE, &value);
        // Language 0 maps to IME_LANG_NONE, so the record says that no input-method language is
        // active; value stays 0 if the compartment can't be read.
        TsfPostState(value, 0);
    }
}

// ---- Text store --------------------------------------------------------------------------------

CoTextStoreACP::CoTextStoreACP() {
    m_text.SetGrowStep(256);
    // The NUL must be present from the start, since Length is the count minus one and would wrap
    // on an empty array.
    m_text.Add(0);
}

void CoTextStoreACP::SetText(const wchar* text, u32 length) {
    SetTextRange(0, Length(), text, length);
}

void CoTextStoreACP::SetSelectionRange(u32 caret, u32 start, u32 end) {
    // The two ends may come in either order: 7 and 3 in a text of length 5 become the range 3 to
    // 5.
    m_start = std::min({start, end, Length()});
    m_end = std::min(std::max(start, end), Length());
    m_activeEnd = caret;
}

// A start equal to the length is accepted and copies 0 units. No NUL is added to out, and copied
// is left untouched on failure.
bool CoTextStoreACP::GetText(u32 start, u32 count, wchar* out, u32* copied) const {
    if (start > Length())
        return false;
    *copied = std::min(count, Length() - start);
    memcpy(out, m_text.Ptr() + start, *copied * sizeof(wchar));
    return true;
}

// Shifts the tail, NUL included, and copies the new text into the gap. Replacing 1 to 3 of "abcd"
// with "xyz" has a tail of 2 and a new count of 1 + 3 + 2 = 6, giving "axyzd". The text passed in
// must not point into this store, whose buffer may move.
void CoTextStoreACP::SetTextRange(u32 start, u32 end, const wchar* text, u32 length) {
    start = std::min(start, Length());
    end = std::clamp(end, start, Length());
    m_interim = false;
    u32 tail = m_text.Count() - end;
    u32 count = start + length + tail;
    // Growth has to come before the move, while shrinking waits until after it, or the tail would
    // be cut off before being copied.
    if (count > m_text.Count())
        m_text.SetCount(count);
    memmove(m_text.Ptr() + start + length, m_text.Ptr() + end, tail * sizeof(wchar));
    memcpy(m_text.Ptr() + start, text, length * sizeof(wchar));
    m_text.SetCount(count);
    m_start = std::min(m_start, Length());
    m_end = std::clamp(m_end, m_start, Length());
}

void CoTextStoreACP::InsertTextAtSelection(const wchar* text, u32 length, u32* changeStart, u32* changeEnd) {
    u32 start = m_start;
    SetTextRange(m_start, m_end, text, length);
    // SetTextRange only clamps the selection, so it is set here to cover the insertion: 3 units
    // put over the selection 2 to 4 leave 2 to 5 selected.
    m_start = start;
    m_end = start + length;
    *changeStart = start;
    *changeEnd = m_end;
}

void CoTextStoreACP::SetSelection(u32 start, u32 end, u32 activeEnd, bool interim) {
    m_start = std::min(start, Length());
    m_end = std::clamp(end, m_start, Length());
    m_interim = interim;
    m_activeEnd = interim || activeEnd == 2 ? m_end : m_start;  // 2: the active end is the end
    // During a composition no selection record is sent; the block from OnEndEdit carries the
    // selection instead.
    if (m_compositionActive)
        return;
    auto* record = static_cast<InputOsMsg*>(MEM_ALLOC_ZERO(sizeof(InputOsMsg)));
    record->type = INPUT_OS_IME_SELECTION;
    record->x = static_cast<i32>(m_activeEnd);
    record->code = m_start;
    record->param = m_end;
    Queue(0x8004, record);
}

void CoTextStoreACP::GetSelection(u32* start, u32* end, bool* interim) const {
    *start = m_start;
    *end = m_end;
    *interim = m_interim;
}

void CoTextStoreACP::OnStartComposition() {
    m_compositionActive = true;
    m_attributesValid = false;
    memset(m_attributes, 0, sizeof(m_attributes));
}

void CoTextStoreACP::OnUpdateComposition(u32 start, u32 end) {
    start = std::min(start, Length());
    end = std::clamp(end, start, Length());
    // The copied string is capped at 255 units, while the start and end below keep the full range.
    m_compositionLength = std::min<u32>(end - start, 255);
    memcpy(m_composition, m_text.Ptr() + start, m_compositionLength * sizeof(wchar));
    m_compositionStart = start;
    m_compositionEnd = end;
    m_compositionPending = 1;
}

void CoTextStoreACP::OnEndComposition() {
    m_compositionActive = false;
    // An empty range makes OnEndEdit skip the attributes and the block carry no runs.
    m_compositionLength = m_compositionStart = m_compositionEnd = 0;
    m_attributesValid = false;
}

void CoTextStoreACP::OnEndEdit() {
    u32 count = std::min<u32>(m_compositionEnd - m_compositionStart, 256);
    if (m_compositionActive && count && s_ctf.tsf && s_ctf.tsf->ReadAttributes &&
        s_ctf.tsf->ReadAttributes(m_compositionStart, count, m_attributes)) {
        // Values above 5 are folded into 6, as ImeClauseRuns does, so both paths deliver the same
        // range.
        for (u32 i = 0; i < count; ++i)
            m_attributes[i] = m_attributes[i] <= 5 ? m_attributes[i] : 6;
        m_attributesValid = true;
    }
    // Queued with or without attributes, because the text and selection must reach the engine
    // after any edit.
    Queue(0x8005, TsfEditStateBlock());
}

void* CoTextStoreACP::TsfEditStateBlock() const {
    u32 count = std::min<u32>(m_compositionEnd - m_compositionStart, 256);
    // Runs: consecutive composition characters with equal attributes.
    ImeRun runs[IME_MAX_RUNS];
    u32 runCount = 0;
    // Positions are those of the whole text. A composition starting at 4 with attributes 2, 2, 1
    // gives the runs 4 to 6 with 2 and 6 to 7 with 1.
    if (m_compositionActive && m_attributesValid) {
        for (u32 i = 0; i < count; ++i) {
            u32 at = m_compositionStart + i;
            if (runCount && runs[runCount - 1].end == at && runs[runCount - 1].attribute == m_attributes[i])
                runs[runCount - 1].end = at + 1;
            else
                runs[runCount++] = {at, at + 1, m_attributes[i]};
        }
    }
    // The same order as the words in ImeTranslate's edit block, with the interim flag in the place
    // of the Korean one.
    u32 words[5] = {m_start, m_end, m_activeEnd, m_compositionPending, m_interim ? 1u : 0u};
    return ImeEditBlock(words, m_text.Ptr(), Length(), runs, runCount);
}

void CoTextStoreACP::SetTextRect(i32 left, i32 top, i32 right, i32 bottom) {
    m_rect[0] = left;
    m_rect[1] = top;
    m_rect[2] = right;
    m_rect[3] = bottom;
}
