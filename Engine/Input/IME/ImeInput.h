// The input method. The engine draws its own text entry, so an input method's state
// (composition text, candidate lists, reading strings, open state) reaches it as input
// records of types 4-12, which the event layer posts as events 10-18, instead of the
// input method's own windows. Two paths share that vocabulary: the input-method manager
// path (here) and the text-services path (Ctf.h); which one is active is decided at
// start-up and at every input-language change. Neither library exists on this platform:
// both report absent and nothing is produced. Everything runs on the render window's
// thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/User/User.h"

struct InputRawMsg;
struct InputOsMsg;

enum ImeLang : u32 {
    IME_LANG_NONE = 0,
    IME_LANG_KOR = 1,
    IME_LANG_CHT = 2,
    IME_LANG_CHS = 3,
    IME_LANG_JPN = 4,
};

// The render device's commands (ImeCommand).
enum ImeCommandId : u32 {
    IME_CMD_DISABLE = 0,
    IME_CMD_ENABLE = 1,
    IME_CMD_CANDIDATE_CLOSE = 2,
    IME_CMD_CANDIDATE_SELECT = 3,
    IME_CMD_CANDIDATE_SELECT_PAGE = 4,
    IME_CMD_COMPOSITION_CANCEL = 5,
    IME_CMD_COMPOSITION_COMPLETE = 6,
};

// Block sizes handed to events.
constexpr u32 IME_CANDIDATE_BLOCK_BYTES = 5152;
constexpr u32 IME_CANDIDATE_MAX_UNITS = 255;
constexpr u32 IME_MAX_RUNS = 256;

// ---- Life cycle (render window and device) ----------------------------------------------------
void ImeInit();
void ImeSetWindow(Platform::HWND window);
void ImeShutdown(Platform::HWND window);
// The render device's commands on the input method's window: ImeCommandId picks one of
// the operations below, given the two argument words as they came.
void ImeCommand(u32 command, u32 argument1, u32 argument2);
void ImeDisable(Platform::HWND window);
void ImeEnable(Platform::HWND window);
// a: the candidate list's index; b: the candidate (or the page's first candidate).
void ImeCandidateClose(Platform::HWND window, u32 a);
void ImeCandidateSelect(Platform::HWND window, u32 a, u32 b);
void ImeCandidateSelectPage(Platform::HWND window, u32 a, u32 b);
void ImeCompositionCancel(Platform::HWND window);
void ImeCompositionComplete(Platform::HWND window);
// Text-services path only: a windowed device leaves candidates to the service's windows.
void ImeDisplayModeSet(bool fullScreen);
bool ImeTsfActive();

// ---- The input API's hooks ----------------------------------------------------------------------
// Nonzero when the default window procedure must not see the message; may attach a block
// to raw->extra.
int ImeFilterMessage(InputRawMsg* raw);
// 1 and a record of types 4-12, or 0. The attached block passes to osMsg->data.
int ImeTranslate(const InputRawMsg* raw, InputOsMsg* osMsg);
// Private records 0x8004-0x800A queued by the text-services path.
int ImeTranslatePrivate(const InputRawMsg* raw, InputOsMsg* osMsg);
void ImeFocusGained(Platform::HWND window);
void ImeFocusLost(Platform::HWND window);
bool ImePeekMessage(Platform::MSG* msg);
// As GetMessage; *eaten is set when the input method took the key (not to be dispatched).
int ImeGetMessage(Platform::MSG* msg, bool* eaten);

// ---- The application's edit field --------------------------------------------------------------
void ImeSetText(const wchar* text, u32 length);
void ImeSetSelection(u32 caret, u32 start, u32 end);
void ImeSetTextRect(i32 left, i32 top, i32 right, i32 bottom);

// ---- Blocks shared by both paths (heap blocks; the event layer frees them) ----------------------
// A candidate block: the eight header words, then the candidates' strings with every code
// unit up to 32 removed, at most 255 units each; strings that no longer fit are left out.
void* ImeCandidateBlock(const u32 header[6], const char16_t* const* strings, u32 count);
// A reading block {horizontal, n, error index, 4n, n x {u16 character, u16 0}}.
void* ImeReadingBlock(u32 horizontal, const char16_t* text, u32 length, i32 errorIndex);
struct ImeRun {
    u32 start;
    u32 end;
    u32 attribute;
};
void* ImeEditBlock(const u32 words[5], const char16_t* text, u32 length, const ImeRun* runs, u32 runCount);
// The language of a layout's language id.
u32 ImeLangFromLayout(u32 languageId);

// For tests: forgets every state (as after ImeShutdown) without touching the libraries.
void ImeReset();
