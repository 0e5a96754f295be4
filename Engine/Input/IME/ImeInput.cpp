/*
 * Connects the engine's edit field to the system's input method, over the input-method manager or
 * over text services, with s_ime.tsfActive choosing the path. On the manager path ImeFilterMessage
 * handles a window message first, updating the edit model or attaching a block to the message, and
 * ImeTranslate later turns that message into an engine event. ImeTranslatePrivate does the same
 * for records queued by the text-services path. ImeInit creates the edit model that this work
 * depends on, ImeSetWindow then takes over the window's input context, and ImeShutdown gives it
 * back.
 */
#include "Engine/Input/IME/ImeInput.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Input/IME/Ctf.h"
#include "Engine/Input/InputApi.h"
#include "Platform/Ime/Imm.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <strings.h>

using namespace Platform;

namespace {

// The engine's model of the application's edit field.
struct ImeEditState {
    ImeEditState() {
        text.SetGrowStep(256);
        // The lone NUL keeps Length, the count minus one, from wrapping on an empty field.
        text.Add(0);
    }
    TFArray<char16_t> text;  // ends with a NUL
    u32 start = 0, end = 0, caret = 0;
    u32 composing = 0;
    u32 korean = 0;
    u32 runCount = 0;
    ImeRun runs[IME_MAX_RUNS] = {};

    u32 Length() const { return text.Count() - 1; }
    // The application and the input method both set positions; keep them in the text.
    void Clamp() {
        // start comes first because end is clamped against it.
        start = std::min(start, Length());
        end = std::clamp(end, start, Length());
        caret = std::min(caret, Length());
    }
    // Replaces [start, end) (clamped to the text) and keeps the terminating NUL.
    void Replace(u32 from, u32 to, const char16_t* chars, u32 count) {
        // The positions start, end and caret are not adjusted here; callers do that. Putting two
        // units over 1 to 2 of "abc" has a tail of 2 and a new count of 1 + 2 + 2 = 5.
        u32 length = Length();
        from = std::min(from, length);
        to = std::clamp(to, from, length);
        u32 tail = text.Count() - to;  // includes the NUL
        u32 newCount = from + count + tail;
        // Grown before the move and shrunk after it, so the tail is never cut off before it is
        // copied.
        if (newCount > text.Count())
            text.SetCount(newCount);
        memmove(text.Ptr() + from + count, text.Ptr() + to, tail * sizeof(char16_t));
        memcpy(text.Ptr() + from, chars, count * sizeof(char16_t));
        text.SetCount(newCount);
    }
};

// The module's whole state; ImeReset puts it back as it starts.
struct ImeState {
    const ImmFunctions* imm = nullptr;
    // tsfAvailable says that the framework started; tsfActive says that it serves the current
    // layout, which can change with each WM_INPUTLANGCHANGE.
    bool tsfAvailable = false;
    bool tsfActive = false;
    bool enabled = false;
    HWND window = nullptr;
    // Kept apart from defaultContext because the saved context may itself be 0.
    bool defaultSaved = false;
    HIMC defaultContext = 0;
    HIMC engineContext = 0;
    bool toolbarHidden = false;
    u32 toolbarState = 0;
    ImmReadingModule reading = {};
    // While a list is open, IMN_PRIVATE messages read no reading string.
    bool candidateShown = false;

    u32 curLang = IME_LANG_NONE;  // IME_LANG_*, of langLayout
    HKL langLayout = 0;
    // Tells a layout of 0 that was already processed from no layout at all.
    bool langKnown = false;
    u32 listStyle = 0;
    u32 listFlag2 = 1;

    // ImeGetImeId's cache: the last layout it succeeded for.
    HKL idLayout = 0;
    bool idValid = false;
    u32 id = 0, idVersionLs = 0;
    // ImeGetImeId refreshes this even when it fails to identify the method, and callers rely on
    // that after a failed Identified.
    u32 imeNumber = 0;

    ImeEditState* edit = nullptr;  // owned; freed by ImeShutdown and ImeReset
};

ImeState s_ime;

constexpr u32 LAYOUT_IME_BITS = 0xE0000000u;

HKL CurrentLayout() { return s_ime.imm && s_ime.imm->GetKeyboardLayout ? s_ime.imm->GetKeyboardLayout() : 0; }
// Thirteen bits from bit 16 up, leaving out the three top bits: 0xE0060404 gives 6.
u32 NumberOf(HKL layout) { return static_cast<u32>((layout >> 16) & 0x1FFF); }

// A nonzero context must be given back through ContextRelease, which accepts 0 and so can be
// called without a test.
HIMC ContextGet() { return s_ime.imm && s_ime.imm->ImmGetContext ? s_ime.imm->ImmGetContext(s_ime.window) : 0; }
void ContextRelease(HIMC context) {
    if (context && s_ime.imm->ImmReleaseContext)
        s_ime.imm->ImmReleaseContext(s_ime.window, context);
}
// Whether the window's input context is open; its conversion mode goes to *conversion
// (0 without a context).
bool ContextOpenStatus(u32* conversion) {
    HIMC context = ContextGet();
    bool open = context && s_ime.imm->ImmGetOpenStatus && s_ime.imm->ImmGetOpenStatus(context);
    u32 sentence = 0;
    if (context && s_ime.imm->ImmGetConversionStatus)
        s_ime.imm->ImmGetConversionStatus(context, conversion, &sentence);
    ContextRelease(context);
    return open;
}
void Associate(HWND window, HIMC context) {
    if (s_ime.imm && s_ime.imm->ImmAssociateContext && window)
        s_ime.imm->ImmAssociateContext(window, context);
}
// Acts on the engine's own context, so requests are dropped until that context has been created.
void Notify(u32 action, u32 index, u32 value) {
    if (s_ime.imm && s_ime.imm->ImmNotifyIME && s_ime.engineContext)
        s_ime.imm->ImmNotifyIME(s_ime.engineContext, action, index, value);
}

// Identifies a Chinese input method by language and file version. A success is cached per layout;
// failures are not, so they repeat the lookup. Without a reading function from the method itself,
// both its file name and the resulting value must be in the fixed lists.
bool ImeGetImeId(u32* id) {
    HKL layout = CurrentLayout();
    if (s_ime.idValid && s_ime.idLayout == layout) {
        *id = s_ime.id;
        return true;
    }
    s_ime.idValid = false;
    s_ime.imeNumber = NumberOf(layout);
    u32 language = layout & 0xFFFF;
    // Past this test imm is loaded, because CurrentLayout returns 0 without it.
    if (language != 0x0404 && language != 0x0804)
        return false;
    char name[260] = {};
    if (!s_ime.imm->ImmGetIMEFileNameA || !s_ime.imm->ImmGetIMEFileNameA(layout, name, sizeof(name)))
        return false;
    name[259] = 0;
    // Numbers above 5 are replaced by one chosen from the file name. Only the first five
    // characters count, ignoring case, so both unispim names give 34; an unlisted name keeps its
    // layout number.
    if (s_ime.imeNumber > 5) {
        static const struct {
            const char* file;
            u32 number;
        } IME_FILE_NUMBERS[] = {{"winabc.ime", 16}, {"chenhu4.ime", 32}, {"pyjj4.ime", 33}, {"unispim.ime", 34},
                        {"unispim5.ime", 34}};
        for (const auto& k : IME_FILE_NUMBERS)
            if (!strncasecmp(name, k.file, 5))
                s_ime.imeNumber = k.number;
    }
    if (!s_ime.reading.GetReadingString) {
        static const char* const KNOWN_IMES[] = {"TINTLGNT.IME", "CINTLGNT.IME", "MSTCIPHA.IME",
                                             "PINTLGNT.IME", "MSSCIPYA.IME", "IMSC40W.IME"};
        if (std::none_of(std::begin(KNOWN_IMES), std::end(KNOWN_IMES), [&](const char* k) { return !strcasecmp(name, k); }))
            return false;
    }
    u32 ms = 0, ls = 0;
    if (!s_ime.imm->GetFileVersion || !s_ime.imm->GetFileVersion(name, &ms, &ls))
        return false;
    // The major version goes to the top byte and the minor one below it: language 0x0404 with ms
    // 0x00050001 gives 0x05010404.
    u32 value = language | ((ms >> 16) & 0xFF) << 24 | (ms & 0xFF) << 16;
    if (!s_ime.reading.GetReadingString) {
        static const u32 ACCEPTED_LAYOUTS[] = {0x04020404, 0x04030404, 0x04040404, 0x05000404, 0x05010404, 0x05020404,
                                        0x06000404, 0x04010804, 0x04020804, 0x05030804, 0x06000804};
        if (std::find(std::begin(ACCEPTED_LAYOUTS), std::end(ACCEPTED_LAYOUTS), value) == std::end(ACCEPTED_LAYOUTS))
            return false;
    }
    // The cache is filled after the last check, so a rejected method never leaves a valid entry.
    s_ime.idLayout = layout;
    s_ime.idValid = true;
    s_ime.id = value;
    s_ime.idVersionLs = ls;
    *id = value;
    return true;
}

// Also refreshes imeNumber and, on success, id, so the call matters beyond its result.
bool Identified() {
    u32 id;
    return s_ime.imm && ImeGetImeId(&id);
}

// No code page or lead-byte table is kept: every string is read through the wide
// functions, so no multi-byte text ever needs converting.
void ImeUpdateLanguage(HKL layout) {
    if (s_ime.langKnown && layout == s_ime.langLayout)
        return;
    s_ime.langKnown = true;
    s_ime.langLayout = layout;
    s_ime.listFlag2 = 1;
    u32 language = layout & 0xFFFF;
    s_ime.curLang = ImeLangFromLayout(language);
    switch (s_ime.curLang) {
    case IME_LANG_CHT:
        s_ime.listStyle = 1;
        // For example layout 0xE0060404 has number 6 and clears the flag set above.
        if (NumberOf(layout) == 6)
            s_ime.listFlag2 = 0;
        break;
    case IME_LANG_CHS:
        // The answer depends on whether a reading function is loaded, so ImeLoadReadingDll has to
        // run before this for a new layout. The early return above would otherwise keep a style
        // chosen with the old module.
        s_ime.listStyle = Identified() ? 0 : 1;
        break;
    case IME_LANG_JPN:
        s_ime.listStyle = 1;
        break;
    default:
        s_ime.listStyle = 0;
        break;
    }
}

void ImeLoadReadingDll(HKL layout) {
    // Cleared first because its function pointers belong to the module freed below.
    s_ime.reading = {};
    if (!s_ime.imm)
        return;
    if (s_ime.imm->FreeReadingModule)
        s_ime.imm->FreeReadingModule();
    char name[260] = {};
    if (!s_ime.imm->ImmGetIMEFileNameA || !s_ime.imm->ImmGetIMEFileNameA(layout, name, sizeof(name)))
        return;
    name[259] = 0;
    // Filled through a local copy, so a failed load leaves s_ime.reading empty.
    ImmReadingModule module = {};
    if (s_ime.imm->LoadReadingModule && s_ime.imm->LoadReadingModule(name, &module))
        s_ime.reading = module;
}

void ImeLoadImm32() {
    if (s_ime.imm)
        return;
    s_ime.imm = ImmLoad();
    // With text services available the function stops here, since the steps below would turn them
    // off and hide their toolbar.
    if (!s_ime.imm || s_ime.tsfAvailable)
        return;
    if (s_ime.imm->ImmDisableTextFrameService)
        s_ime.imm->ImmDisableTextFrameService(0xFFFFFFFFu);
    if (s_ime.imm->CtfImmHideToolbarWnd) {
        u32 state = s_ime.imm->CtfImmHideToolbarWnd();
        // Bit 0 decides whether the hiding is kept. The state is stored because the restore call
        // needs it; otherwise the hide is undone at once.
        if (state & 1) {
            s_ime.toolbarHidden = true;
            s_ime.toolbarState = state;
        } else if (s_ime.imm->CtfImmRestoreToolbarWnd) {
            s_ime.imm->CtfImmRestoreToolbarWnd(state);
        }
    }
}

// The toolbar and the reading module are handled through the function table, so both steps come
// before ImmUnload.
void ImeUnloadImm32() {
    if (!s_ime.imm)
        return;
    if (s_ime.toolbarHidden && s_ime.imm->CtfImmRestoreToolbarWnd)
        s_ime.imm->CtfImmRestoreToolbarWnd(s_ime.toolbarState);
    s_ime.toolbarHidden = false;
    if (s_ime.imm->FreeReadingModule)
        s_ime.imm->FreeReadingModule();
    s_ime.reading = {};
    ImmUnload();
    s_ime.imm = nullptr;
}

u32 IndicatorVariant() {
    u32 n = NumberOf(CurrentLayout());
    if (s_ime.curLang == IME_LANG_CHT) {
        if (n >= 1 && n <= 9)
            return n;
        // Numbers 31 and 32 become variants 10 and 11, following on from 1 to 9.
        return n == 31 || n == 32 ? n - 21 : 0;
    }
    u32 id;
    // This call also brings imeNumber up to date for the choice below; a method in pyjj4.ime has
    // number 33 and gets variant 7.
    if (!ImeGetImeId(&id))
        return 0;
    n = s_ime.imeNumber;
    if (n >= 1 && n <= 5)
        return n;
    switch (n) {
    case 14: return 6;
    case 16: return 4;
    case 33: return 7;
    case 34: return 8;
    default: return 0;
    }
}

void ImeIndicatorRead(HKL newLayout, InputOsMsg* osMsg) {
    // A layout of 0 means that the language is unchanged and just the state is read again.
    if (newLayout)
        ImeUpdateLanguage(newLayout);
    u32 conversion = 0;
    bool open = ContextOpenStatus(&conversion);
    // For Korean and Chinese an open method counts as open only in native mode; in alphanumeric
    // mode it is reported as closed.
    if (s_ime.curLang == IME_LANG_KOR || s_ime.curLang == IME_LANG_CHT || s_ime.curLang == IME_LANG_CHS)
        open = open && (conversion & IME_CMODE_NATIVE);
    osMsg->type = INPUT_OS_IME_STATE;
    osMsg->x = 0;
    // Bit 0 is the open state and the upper half the Chinese variant, so variant 7 gives
    // 0x00070001.
    if (!open)
        osMsg->code = 0;
    else if (s_ime.curLang == IME_LANG_CHT || s_ime.curLang == IME_LANG_CHS)
        osMsg->code = 1 | IndicatorVariant() << 16;
    else
        osMsg->code = 1;
    osMsg->param = s_ime.curLang;
}

// A composition string of at most 255 units; its length, or -1.
i32 ReadString(HIMC context, u32 index, char16_t out[256]) {
    if (!s_ime.imm->ImmGetCompositionStringW)
        return -1;
    // The size is in bytes and is halved for the result, so 4 bytes are 2 units. No NUL is added;
    // callers must use the length.
    i32 bytes = s_ime.imm->ImmGetCompositionStringW(context, index, out, 510);
    if (bytes < 0)
        return -1;
    return std::min<i32>(bytes, 510) / 2;
}

// Turns the clause offsets into runs placed in the whole text. For a length of 5 the offsets 0, 2,
// 5 give 0 to 2 and 2 to 5, and the offset equal to the length ends the loop.
// ImmGetCompositionStringW must exist, which the caller's successful ReadString has shown.
void ImeClauseRuns(HIMC context, u32 length) {
    ImeEditState& e = *s_ime.edit;
    e.runCount = 0;
    u8 attributes[256] = {};
    u32 clauses[256] = {};
    i32 attrBytes = s_ime.imm->ImmGetCompositionStringW(context, GCS_COMPATTR, attributes, sizeof(attributes));
    i32 clauseBytes = s_ime.imm->ImmGetCompositionStringW(context, GCS_COMPCLAUSE, clauses, sizeof(clauses));
    // Errors come back as negative sizes and are treated as no data.
    attrBytes = std::clamp<i32>(attrBytes, 0, sizeof(attributes));
    u32 n = static_cast<u32>(std::clamp<i32>(clauseBytes, 0, sizeof(clauses))) / 4;
    for (u32 i = 0; i < n && e.runCount < IME_MAX_RUNS; ++i) {
        if (clauses[i] == length)
            break;
        ImeRun run;
        if (i + 1 < n) {
            // The clause takes the attribute of its first character; an offset without an
            // attribute, or a value above 5, gives 6.
            u32 a = clauses[i] < u32(attrBytes) ? attributes[clauses[i]] : 6;
            run = {clauses[i], clauses[i + 1], a <= 5 ? a : 6};
        } else {
            // A last offset with no end after it runs to the end of the string with attribute 0.
            run = {clauses[i], length, 0};
        }
        e.runs[e.runCount++] = {run.start + e.start, run.end + e.start, run.attribute};
    }
}

void QueuePrivate(u32 message, void* block) {
    InputRawMsg raw = {s_ime.window, message, 0, 0, block};
    InputMsgPushRaw(&raw);
}

// Applies a composition message to the edit model. One message may carry both a result and a new
// composition, so the result is handled first and moves start behind itself. With 2 to 4 selected,
// a result of 3 units leaves start and end at 5, and a composition of 1 unit then covers 5 to 6.
void ImeCompositionRead(u32 flags) {
    HIMC context = ContextGet();
    if (!context)
        return;
    ImeEditState& e = *s_ime.edit;
    e.Clamp();
    char16_t chars[256];
    if (flags & GCS_RESULTSTR) {
        i32 n = ReadString(context, GCS_RESULTSTR, chars);
        if (n >= 0) {
            e.Replace(e.start, e.end, chars, u32(n));
            e.start = e.end = e.start + u32(n);
            e.composing = 0;
        }
    }
    if (flags & GCS_COMPSTR) {
        i32 n = ReadString(context, GCS_COMPSTR, chars);
        if (n >= 0) {
            // For an unidentified Traditional Chinese method the composition string is taken as a
            // reading: it is queued as a reading block and the edit field stays unchanged.
            if (s_ime.curLang == IME_LANG_CHT && !Identified()) {
                QueuePrivate(INPUT_MSG_IME_FIRST, ImeReadingBlock(1, chars, u32(n), -1));
            } else {
                e.Replace(e.start, e.end, chars, u32(n));
                // start stays in place, so the next composition string replaces this one instead
                // of being appended.
                e.end = e.start + u32(n);
                i32 cursor = s_ime.imm->ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
                // A negative cursor result means failure and puts the caret at the start of the
                // composition.
                e.caret = e.start + u32(std::clamp<i32>(cursor, 0, n));
                e.korean = s_ime.curLang == IME_LANG_KOR;
                e.composing = 1;
                if (s_ime.curLang == IME_LANG_JPN)
                    ImeClauseRuns(context, u32(n));
            }
        }
    }
    ContextRelease(context);
}

// Builds the block for the page that holds the selection, or returns null when the method offers
// no list. The page comes either from the method's own paging or from a count of characters.
void* ImeCandidateRead() {
    HIMC context = ContextGet();
    ImmCandidateList list = {};
    bool ok = context && s_ime.imm->ImmGetCandidateListW && s_ime.imm->ImmGetCandidateListW(context, 0, &list);
    ContextRelease(context);
    if (!ok)
        return nullptr;
    // Must come before the test below, because it refreshes imeNumber.
    bool identified = Identified();
    u32 pageStart, pageSize;
    if (!identified && !(s_ime.curLang == IME_LANG_CHS && s_ime.imeNumber == 4)) {
        pageSize = std::min<u32>(list.pageSize, 10);
        pageStart = list.pageStart;
        // Takes the page from the selection: selection 13 with pages of 9 starts at 9. The test of
        // pageSize also prevents a division by zero.
        if (s_ime.curLang == IME_LANG_JPN && list.selection != list.pageStart && pageSize)
            pageStart = pageSize * (list.selection / pageSize);
    } else {
        // Pages as wide as 9 characters, the selection's page shown.
        pageStart = 0;
        // Lengths 4, 4, 3, 5 make the pages 0 to 1 and 2 to 3, as 4 + 4 + 3 passes 9. With
        // selection 1 the loop stops at i = 2 on the first page; with selection 2 it goes on from
        // pageStart 2 to the end.
        u32 running = 0, i = 0;
        for (; i < list.count; ++i) {
            u32 length = 0;
            while (list.strings[i][length])
                ++length;
            running += length;
            if (running > 9) {
                if (list.selection < i)
                    break;
                pageStart = i;
                running = length;
            }
        }
        pageSize = i - pageStart;
    }
    u32 selection = list.selection;
    // In these cases -1 is reported, meaning that no candidate is marked.
    if (s_ime.curLang == IME_LANG_KOR ||
        ((s_ime.curLang == IME_LANG_CHT || s_ime.curLang == IME_LANG_CHS) && !identified))
        selection = u32(-1);
    u32 header[6] = {s_ime.listStyle, list.count, s_ime.listFlag2, selection, pageStart, pageSize};
    // pageStart may come straight from the method, so a page outside the list yields no strings
    // and the pointer below stays within the array.
    u32 shown = pageStart < list.count ? std::min(pageSize, list.count - pageStart) : 0;
    return ImeCandidateBlock(header, list.strings + std::min(pageStart, list.count), shown);
}

// Only through the input method's GetReadingString: the reading that older Chinese input
// methods keep in private context data sits at offsets particular to those Windows files,
// which no input method of this platform has.
void* ImeReadingRead() {
    if (!s_ime.reading.GetReadingString)
        return nullptr;
    HIMC context = ContextGet();
    if (!context)
        return nullptr;
    i32 error = -1;
    bool vertical = false;
    u32 maxLength = 0;
    char16_t chars[256] = {};
    // One unit less than the buffer is asked for, and the returned length is capped below because
    // it also sizes the copy.
    u32 n = s_ime.reading.GetReadingString(context, 255, chars, &error, &vertical, &maxLength);
    ContextRelease(context);
    n = std::min<u32>(n, 255);
    // An error position outside the string is dropped: with 4 units, position 3 is kept and 4
    // becomes -1.
    return ImeReadingBlock(vertical ? 0 : 1, chars, n, error >= 0 && u32(error) < n ? error : -1);
}

// Depends on the major version in the top byte of s_ime.id, so ImeGetImeId must have succeeded
// just before; id 0x04020404 gives 4.
int ReadingFilterResult(u32 lParam) {
    u32 major = s_ime.id >> 24;
    if (major == 4)
        return lParam == 1 || lParam == 2;
    return lParam == 16 || lParam == 17 || lParam == 26 || lParam == 27 || lParam == 28;
}

// Shift, Caps Lock and keypad rules of the unidentified Simplified Chinese IMEs, whose
// result characters would otherwise be lost.
bool ImeCharIsImeResult(u32 character) {
    if (s_ime.curLang != IME_LANG_CHS)
        ASSERT_TEXT("s_ime.curLang == IME_LANG_CHS");
    HKL layout = CurrentLayout();
    // A layout below 0x20000000 has none of the three top bits set and belongs to no input method.
    // Identified also refreshes imeNumber, which the rules below use.
    if (layout < 0x20000000u || Identified())
        return false;
    u32 n = s_ime.imeNumber;
    // GetKeyState is negative while the key is held down.
    if (n == 33 || n == 34 || GetKeyState(VK_SHIFT) < 0)
        return false;
    // Adding 64 turns the character into its keypad key: '*' is 42 and gives 106, VK_MULTIPLY. A
    // character typed on the keypad is therefore no result.
    if ((n == 4 || n == 5) && character >= '*' && character <= '/' && GetKeyState(int(character + 64)) < 0)
        return false;
    // Bit 0 is the toggle state, so this tests whether Caps Lock is on, not whether it is pressed.
    if (n == 4 && (GetKeyState(VK_CAPITAL) & 1))
        return true;
    // Adding 48 gives the keypad digit: '0' is 48 and becomes 96, VK_NUMPAD0.
    if (n == 5 && character >= '0' && character <= '9' && GetKeyState(int(character + 48)) < 0)
        return false;
    u32 conversion = 0;
    bool open = ContextOpenStatus(&conversion);
    return open && conversion != 0x500;
}

void SelectImm32Mode() {
    s_ime.tsfActive = false;
    ImeLoadImm32();
    if (!s_ime.imm)
        return;
    // Saved once until LeaveImm32Mode clears the flag; a second call would otherwise store the
    // engine's own association as the window's default.
    if (!s_ime.defaultSaved && s_ime.window && s_ime.imm->ImmAssociateContext) {
        s_ime.defaultContext = s_ime.imm->ImmAssociateContext(s_ime.window, 0);
        s_ime.defaultSaved = true;
    }
    if (!s_ime.engineContext && s_ime.imm->ImmCreateContext)
        s_ime.engineContext = s_ime.imm->ImmCreateContext();
    Associate(s_ime.window, s_ime.enabled ? s_ime.engineContext : 0);
}

// Undoes SelectImm32Mode. The window gets its default context back before the engine's is
// destroyed, so it doesn't keep a destroyed one. imm stays loaded, as CurrentLayout still needs
// it.
void LeaveImm32Mode() {
    if (s_ime.defaultSaved) {
        Associate(s_ime.window, s_ime.defaultContext);
        s_ime.defaultSaved = false;
        s_ime.defaultContext = 0;
    }
    if (s_ime.engineContext && s_ime.imm && s_ime.imm->ImmDestroyContext)
        s_ime.imm->ImmDestroyContext(s_ime.engineContext);
    s_ime.engineContext = 0;
    if (s_ime.imm && s_ime.imm->FreeReadingModule)
        s_ime.imm->FreeReadingModule();
    s_ime.reading = {};
}

// Modifiers are compared for equality, so an entry with control alone does not match control and
// shift together.
struct HotKey {
    bool control, shift;
    u32 vk;
};
constexpr HotKey IME_HOT_KEYS[19] = {
    {true, false, VK_BACK},   {true, false, '8'},       {true, false, 'Y'},      {true, false, VK_SPACE},
    {true, false, VK_DELETE}, {false, false, VK_APPS},  {false, false, 0x71},    {false, false, 0x72},
    {false, false, 0x73},     {false, false, 0x74},     {false, true, 0x75},     {true, false, 0x76},
    {false, true, 0x76},      {false, true, 0x77},      {true, false, 0x78},     {true, false, VK_F10},
    {true, true, VK_F10},     {true, false, VK_F11},    {true, false, VK_F12},
};

}  // namespace

// ---- Blocks ------------------------------------------------------------------------------------

void* ImeCandidateBlock(const u32 header[6], const char16_t* const* strings, u32 count) {
    // The block has a fixed size: eight words, then the strings packed one after another, each
    // with its NUL. The caller supplies six words; the last two are filled in below.
    u32* block = static_cast<u32*>(MEM_ALLOC_ZERO(IME_CANDIDATE_BLOCK_BYTES));
    memcpy(block, header, 6 * sizeof(u32));
    u8* out = reinterpret_cast<u8*>(block + 8);
    const u8* limit = reinterpret_cast<u8*>(block) + IME_CANDIDATE_BLOCK_BYTES;
    u32 written = 0;
    for (; written < count; ++written) {
        char16_t unit[IME_CANDIDATE_MAX_UNITS + 1];
        u32 n = 0;
        // Units up to 32, spaces and control characters, are left out, so "a b" is stored as "ab".
        // The loop stops at the maximum, leaving room for the NUL.
        for (const char16_t* s = strings[written]; *s && n < IME_CANDIDATE_MAX_UNITS; ++s)
            if (*s > 32)
                unit[n++] = *s;
        unit[n++] = 0;
        // Many short strings on one page could otherwise run past the block.
        if (out + n * sizeof(char16_t) > limit)
            break;
        memcpy(out, unit, n * sizeof(char16_t));
        out += n * sizeof(char16_t);
    }
    // Written after the loop because fewer strings than requested may have fitted; the next word
    // is the number of bytes they use.
    block[6] = written;
    block[7] = u32(out - reinterpret_cast<u8*>(block + 8));
    return block;
}

void* ImeReadingBlock(u32 horizontal, const char16_t* text, u32 length, i32 errorIndex) {
    // Four words followed by four bytes for each unit: a reading of 3 units takes 16 + 12 = 28
    // bytes.
    u32* block = static_cast<u32*>(MEM_ALLOC_ZERO(16 + 4 * size_t(length)));
    block[0] = horizontal;
    block[1] = length;
    block[2] = u32(errorIndex);
    block[3] = 4 * length;
    for (u32 i = 0; i < length; ++i)
        block[4 + i] = text[i];  // {u16 character, u16 0}, little-endian
    return block;
}

void* ImeEditBlock(const u32 words[5], const char16_t* text, u32 length, const ImeRun* runs, u32 runCount) {
    // After a head of 32 bytes come the text with its NUL and then the runs. A length of 5 with 2
    // runs needs 32 + 12 + 24 = 68 bytes.
    u32 textBytes = (length + 1) * 2, runBytes = runCount * 12;
    u8* block = static_cast<u8*>(MEM_ALLOC(32 + size_t(textBytes) + runBytes));
    u32 head[8] = {words[0], words[1], words[2], words[3], words[4], runCount, textBytes, runBytes};
    memcpy(block, head, 32);
    memcpy(block + 32, text, length * 2);
    // The NUL is written here, so the caller's text need not be terminated.
    memset(block + 32 + length * 2, 0, 2);
    // The runs may begin at an offset that is no multiple of four, such as 42 for a text of length
    // 4, so they are copied as bytes.
    memcpy(block + 32 + textBytes, runs, runBytes);
    return block;
}

// Bits above the low sixteen are masked out, so a full layout works as well as a language. 0x0404
// is Traditional and 0x0804 Simplified Chinese; other Chinese sublanguages give IME_LANG_NONE.
u32 ImeLangFromLayout(u32 languageId) {
    switch (languageId & 0x3FF) {
    case 0x04:
        switch (languageId >> 10 & 0x3F) {
        case 1: return IME_LANG_CHT;
        case 2: return IME_LANG_CHS;
        default: return IME_LANG_NONE;
        }
    case 0x11: return IME_LANG_JPN;
    case 0x12: return IME_LANG_KOR;
    default: return IME_LANG_NONE;
    }
}

// ---- Life cycle --------------------------------------------------------------------------------

void ImeInit() {
    s_ime.tsfAvailable = TsfStart();
    s_ime.tsfActive = false;
    if (s_ime.tsfAvailable) {
        s_ime.imm = ImmLoad();  // only to learn the layout; text services stay on
        // A layout with any of the IME bits starts on the manager path even though text services
        // are available.
        s_ime.tsfActive = !(CurrentLayout() & LAYOUT_IME_BITS);
    }
    if (!s_ime.tsfActive) {
        ImeLoadImm32();
        // Loaded before ImeUpdateLanguage, whose list style for Simplified Chinese depends on the
        // reading function.
        ImeLoadReadingDll(CurrentLayout());
        // The language is known before the first input-method message needs it.
        if (s_ime.imm)
            ImeUpdateLanguage(CurrentLayout());
    }
    if (!s_ime.edit)
        s_ime.edit = new ImeEditState;
}

void ImeSetWindow(HWND window) {
    s_ime.window = window;
    if (s_ime.tsfAvailable)
        TsfAttachWindow(window);
    if (!s_ime.tsfActive && s_ime.imm) {
        if (s_ime.imm->ImmAssociateContext) {
            // Associating 0 detaches the window until ImeEnable, and the call returns the previous
            // context, kept for ImeShutdown.
            s_ime.defaultContext = s_ime.imm->ImmAssociateContext(window, 0);
            s_ime.defaultSaved = true;
        }
        if (!s_ime.engineContext && s_ime.imm->ImmCreateContext)
            s_ime.engineContext = s_ime.imm->ImmCreateContext();
    }
}

void ImeShutdown(HWND window) {
    // Contexts are restored and destroyed while the function table is still loaded; ImeUnloadImm32
    // below drops it.
    if (s_ime.defaultSaved && s_ime.imm && s_ime.imm->ImmAssociateContext)
        s_ime.imm->ImmAssociateContext(window, s_ime.defaultContext);
    s_ime.defaultSaved = false;
    s_ime.defaultContext = 0;
    if (s_ime.tsfAvailable)
        TsfStop();
    s_ime.tsfActive = false;
    if (s_ime.engineContext && s_ime.imm && s_ime.imm->ImmDestroyContext)
        s_ime.imm->ImmDestroyContext(s_ime.engineContext);
    s_ime.engineContext = 0;
    delete s_ime.edit;
    s_ime.edit = nullptr;
    ImeUnloadImm32();
    ImeReset();
}

// Frees just the edit model and forgets the rest, so contexts and libraries must already have been
// released, as ImeShutdown does.
void ImeReset() {
    delete s_ime.edit;
    s_ime = {};
}

bool ImeTsfActive() { return s_ime.tsfActive; }

void ImeDisable(HWND window) {
    s_ime.enabled = false;
    if (s_ime.tsfActive)
        TsfDisable();
    else
        Associate(window, 0);
}

void ImeEnable(HWND window) {
    // Remembered on both paths, so that a layout change can carry the setting over to the other
    // one.
    s_ime.enabled = true;
    if (s_ime.tsfActive)
        TsfEnable();
    else
        Associate(window, s_ime.engineContext);
}

void ImeCandidateClose(HWND, u32 a) {
    if (s_ime.tsfActive)
        TsfCandidateClose();
    else
        Notify(NI_CLOSECANDIDATE, a, 0);
}

// Text services have one open list and take the index b alone; the manager also needs a, the
// number of the list.
void ImeCandidateSelect(HWND, u32 a, u32 b) {
    if (s_ime.tsfActive)
        TsfCandidateSelect(b);
    else
        Notify(NI_SELECTCANDIDATESTR, a, b);
}

void ImeCandidateSelectPage(HWND, u32 a, u32 b) {
    if (s_ime.tsfActive)
        return;
    Notify(NI_SELECTCANDIDATESTR, a, b);
    Notify(NI_SETCANDIDATE_PAGESTART, a, b);
}

void ImeCompositionCancel(HWND) {
    if (s_ime.tsfActive)
        TsfCompositionEnd();
    else
        Notify(NI_COMPOSITIONSTR, CPS_CANCEL, 0);
}

void ImeCompositionComplete(HWND) {
    // Text services have a single way to end a composition, so completing and cancelling act alike
    // on that path.
    if (s_ime.tsfActive)
        TsfCompositionEnd();
    else
        Notify(NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
}

void ImeCommand(u32 command, u32 argument1, u32 argument2) {
    HWND window = s_ime.window;
    switch (command) {
    case IME_CMD_DISABLE:
        ImeDisable(window);
        break;
    case IME_CMD_ENABLE:
        ImeEnable(window);
        break;
    case IME_CMD_CANDIDATE_CLOSE:
        ImeCandidateClose(window, argument1);
        break;
    case IME_CMD_CANDIDATE_SELECT:
        ImeCandidateSelect(window, argument1, argument2);
        break;
    case IME_CMD_CANDIDATE_SELECT_PAGE:
        ImeCandidateSelectPage(window, argument1, argument2);
        break;
    case IME_CMD_COMPOSITION_CANCEL:
        ImeCompositionCancel(window);
        break;
    case IME_CMD_COMPOSITION_COMPLETE:
        ImeCompositionComplete(window);
        break;
    default:
        ASSERT_SWITCH(command);
        break;
    }
}

void ImeDisplayModeSet(bool fullScreen) {
    if (s_ime.tsfActive)
        TsfDisplayModeSet(fullScreen);
}

// ---- Filter and translation --------------------------------------------------------------------

int ImeFilterMessage(InputRawMsg* raw) {
    if (s_ime.tsfActive || !s_ime.imm || !s_ime.edit)
        return 0;
    // A full-screen render window is a pop-up: the input method's own status and context
    // windows are kept off it; a framed window leaves them to the default procedure.
    auto popup = [raw] { return (u32(GetWindowLongPtr(raw->window, GWL_STYLE)) & WS_POPUP) ? 1 : 0; };
    switch (raw->message) {
    case WM_INPUTLANGCHANGE:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
        return 1;
    case WM_CHAR:
        // The result character is queued as an extra record, while the original WM_CHAR goes on
        // unhandled.
        if (s_ime.curLang == IME_LANG_CHS && ImeCharIsImeResult(raw->wParam)) {
            InputRawMsg record = {raw->window, INPUT_MSG_IME_CHAR, raw->wParam, raw->lParam, nullptr};
            InputMsgPushRaw(&record);
        }
        return 0;
    case WM_IME_COMPOSITION:
        // The model is updated when the message is filtered; ImeTranslate later just reports it.
        ImeCompositionRead(raw->lParam);
        return 1;
    case WM_IME_SETCONTEXT:
        return popup();
    case WM_IME_NOTIFY:
        switch (raw->wParam) {
        case IMN_CLOSESTATUSWINDOW:
        case IMN_OPENSTATUSWINDOW:
        case IMN_SETCONVERSIONMODE:
        case IMN_SETOPENSTATUS:
            return popup();
        case IMN_CHANGECANDIDATE:
        case IMN_OPENCANDIDATE:
            // lParam is a bit set of lists, and 1 is the first one alone, the list that
            // ImeCandidateRead asks for by index 0.
            if (raw->lParam != 1)
                return 0;
            s_ime.candidateShown = true;
            raw->extra = ImeCandidateRead();
            return raw->extra ? 1 : 0;
        case IMN_CLOSECANDIDATE:
            if (raw->lParam != 1)
                return 0;
            s_ime.candidateShown = false;
            return s_ime.curLang == IME_LANG_CHS && s_ime.imeNumber == 16 ? 0 : 1;
        case IMN_PRIVATE: {
            u32 id;
            // Besides rejecting unidentified methods, this sets s_ime.id, which
            // ReadingFilterResult reads.
            if (!ImeGetImeId(&id))
                return 0;
            if (!s_ime.candidateShown)
                raw->extra = ImeReadingRead();
            return ReadingFilterResult(raw->lParam);
        }
        default:
            return 1;
        }
    default:
        return 0;
    }
}

namespace {

// A record whose block was attached when the message was queued becomes the event of
// the given type; without a block it produces nothing.
int PostBlock(const InputRawMsg* raw, InputOsMsg* osMsg, u32 type) {
    if (!raw->extra)
        return 0;
    osMsg->type = type;
    // The block now belongs to the event and must not be freed with the raw message.
    osMsg->data = raw->extra;
    return 1;
}

}  // namespace

int ImeTranslate(const InputRawMsg* raw, InputOsMsg* osMsg) {
    if (!ASSERT(osMsg))
        return 0;
    // Handled ahead of the path test below because it may change tsfActive. A layout with all
    // three IME bits switches to the manager and goes on to the report further down; any other one
    // hands over to text services and ends here.
    if (s_ime.tsfAvailable && raw->message == WM_INPUTLANGCHANGE) {
        HKL layout = static_cast<u32>(raw->lParam);
        if ((layout & LAYOUT_IME_BITS) == LAYOUT_IME_BITS) {
            SelectImm32Mode();
        } else {
            LeaveImm32Mode();
            s_ime.tsfActive = true;
            // Repeats the remembered setting on the newly chosen path.
            if (s_ime.enabled)
                TsfEnable();
            else
                TsfDisable();
            return 0;
        }
    }
    if (s_ime.tsfActive || !s_ime.imm || !s_ime.edit)
        return 0;
    ImeEditState& e = *s_ime.edit;
    auto edit = [&] {
        u32 words[5] = {e.start, e.end, e.caret, e.composing, e.korean};
        osMsg->type = INPUT_OS_IME_EDIT;
        // A copy of the whole field, so later changes to the model do not alter an event already
        // delivered.
        osMsg->data = ImeEditBlock(words, e.text.Ptr(), e.Length(), e.runs, e.runCount);
        return 1;
    };
    switch (raw->message) {
    case WM_INPUTLANGCHANGE: {
        HKL layout = static_cast<u32>(raw->lParam);
        ImeLoadReadingDll(layout);
        if (s_ime.reading.ShowReadingWindow) {
            HIMC context = ContextGet();
            // The method's own reading window is switched off, since readings reach the engine as
            // events.
            s_ime.reading.ShowReadingWindow(context, false);
            ContextRelease(context);
        }
        ImeIndicatorRead(layout, osMsg);
        return 1;
    }
    case WM_IME_ENDCOMPOSITION:
        // The selection collapses behind the composed text, which itself stays in the field.
        e.start = e.end;
        e.caret = e.composing = e.korean = e.runCount = 0;
        return edit();
    case WM_IME_COMPOSITION:
        return edit();
    case WM_IME_SETCONTEXT:
        // wParam is 0 when the window is being deactivated, and then no state is reported.
        if (!raw->wParam)
            return 0;
        ImeIndicatorRead(CurrentLayout(), osMsg);
        return 1;
    case WM_IME_NOTIFY:
        switch (raw->wParam) {
        case IMN_CHANGECANDIDATE: return PostBlock(raw, osMsg, INPUT_OS_IME_CANDIDATE_CHANGE);
        case IMN_OPENCANDIDATE: return PostBlock(raw, osMsg, INPUT_OS_IME_CANDIDATE_OPEN);
        case IMN_CLOSECANDIDATE: osMsg->type = INPUT_OS_IME_CANDIDATE_CLOSE; return 1;
        case IMN_SETCONVERSIONMODE:
        case IMN_SETOPENSTATUS: ImeIndicatorRead(0, osMsg); return 1;
        case IMN_PRIVATE: return PostBlock(raw, osMsg, INPUT_OS_IME_READING);
        default: return 0;
        }
    case INPUT_MSG_IME_FIRST:
        return PostBlock(raw, osMsg, INPUT_OS_IME_READING);
    default:
        return 0;
    }
}

int ImeTranslatePrivate(const InputRawMsg* raw, InputOsMsg* osMsg) {
    if (!ASSERT(osMsg))
        return 0;
    switch (raw->message) {
    case 0x8004:
        if (!raw->extra)
            return 0;
        // This block is a complete InputOsMsg: its contents overwrite the event and it is freed
        // here. The other blocks are handed on by pointer, and the two close events have none.
        memcpy(osMsg, raw->extra, sizeof(*osMsg));
        MemFree(raw->extra);
        return 1;
    case 0x8005: return PostBlock(raw, osMsg, INPUT_OS_IME_EDIT);
    case 0x8006: return PostBlock(raw, osMsg, INPUT_OS_IME_CANDIDATE_OPEN);
    case 0x8007: return PostBlock(raw, osMsg, INPUT_OS_IME_CANDIDATE_CHANGE);
    case 0x8009: return PostBlock(raw, osMsg, INPUT_OS_IME_READING);
    case 0x8008: osMsg->type = INPUT_OS_IME_CANDIDATE_CLOSE; return 1;
    case 0x800A: osMsg->type = INPUT_OS_IME_READING_CLOSE; return 1;
    default: return 0;
    }
}

void ImeFocusGained(HWND window) {
    (void)window;
    if (s_ime.tsfActive)
        TsfRefocus();
    else if (s_ime.toolbarHidden && s_ime.imm->CtfImmHideToolbarWnd)
        s_ime.imm->CtfImmHideToolbarWnd();
}

void ImeFocusLost(HWND window) {
    (void)window;
    if (!s_ime.tsfActive && s_ime.toolbarHidden && s_ime.imm->CtfImmRestoreToolbarWnd)
        s_ime.imm->CtfImmRestoreToolbarWnd(s_ime.toolbarState);
}

bool ImePeekMessage(MSG* msg) {
    if (s_ime.tsfActive)
        return TsfPeekMessage(msg);
    return PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE);
}

int ImeGetMessage(MSG* msg, bool* eaten) {
    *eaten = false;
    if (s_ime.tsfActive)
        return TsfGetMessage(msg, eaten);
    int result = GetMessage(msg, nullptr, 0, 0);
    // VK_PROCESSKEY stands in for a key that the input method has handled, so the real key must be
    // asked for before it can be compared with the table.
    if (result && s_ime.imm && s_ime.imm->ImmGetVirtualKey &&
        (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && msg->wParam == VK_PROCESSKEY) {
        u32 vk = s_ime.imm->ImmGetVirtualKey(s_ime.window);
        bool control = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
        for (const HotKey& k : IME_HOT_KEYS)
            if (k.vk == vk && k.control == control && k.shift == shift)
                *eaten = true;
    }
    return result;
}

// ---- Edit field --------------------------------------------------------------------------------

void ImeSetText(const wchar* text, u32 length) {
    if (s_ime.tsfActive)
        TsfSetText(text, length);
    // Updated on both paths, so the manager path has the current text when a layout change
    // switches to it.
    if (s_ime.edit)
        s_ime.edit->Replace(0, s_ime.edit->Length(), text, length);
}

void ImeSetSelection(u32 caret, u32 start, u32 end) {
    if (s_ime.tsfActive)
        TsfSetSelection(caret, start, end);
    if (s_ime.edit) {
        s_ime.edit->caret = caret;
        s_ime.edit->start = start;
        s_ime.edit->end = end;
        // Reversed ends are not swapped here, unlike in CoTextStoreACP::SetSelectionRange: start 7
        // and end 3 in a text of 10 become the empty range at 7.
        s_ime.edit->Clamp();
    }
}

void ImeSetTextRect(i32 left, i32 top, i32 right, i32 bottom) {
    if (s_ime.tsfActive)
        TsfSetTextRect(left, top, right, bottom);
}
