// The part of Uniscribe the panel edit uses: a string analysis that converts between
// character positions and pixel offsets. Positions come from the advances TextOutW places
// glyphs by (whole pixels, no kerning; Platform/Gdi), measured with the font selected in
// the DC at analysis time. A surrogate pair is one glyph and one caret stop. There is no
// shaping, reordering or digit substitution: text runs left to right as stored.
//
// Thread: an analysis belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "Platform/Gdi/Gdi.h"

namespace Platform {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);

// Flags of ScriptStringAnalyse; accepted, the analysis is the same for all of them.
enum : uint32_t {
    SSA_GLYPHS = 0x80,
    SSA_FALLBACK = 0x20,
    SSA_BREAK = 0x40,
    SSA_LINK = 0x1000,
};

struct ScriptStringAnalysisData;
using SCRIPT_STRING_ANALYSIS = ScriptStringAnalysisData*;

// The digit substitution records (kept for the call's shape; there is no substitution).
struct SCRIPT_CONTROL {
    uint32_t bits;
};
struct SCRIPT_STATE {
    uint16_t bits;
};
struct SCRIPT_DIGITSUBSTITUTE {
    uint32_t bits;
};

// Clears control and state (the user's settings: no substitution). E_INVALIDARG for null.
HRESULT ScriptApplyDigitSubstitution(const SCRIPT_DIGITSUBSTITUTE* digitSubstitute, SCRIPT_CONTROL* control,
                                     SCRIPT_STATE* state);
// Measures count characters of text (the terminator may be included; it measures 0) with
// the DC's font. glyphs must be at least count; charset, flags, reqWidth, control, state,
// dx, tabdef and inClass are accepted and not used. On success *analysis receives a new
// analysis to release with ScriptStringFree; on failure (bad DC, count <= 0, null text)
// it receives null and the result is negative.
HRESULT ScriptStringAnalyse(HDC dc, const char16_t* text, int count, int glyphs, int charset, uint32_t flags,
                            int reqWidth, SCRIPT_CONTROL* control, SCRIPT_STATE* state, const int* dx,
                            const void* tabdef, const uint8_t* inClass, SCRIPT_STRING_ANALYSIS* analysis);
// Offset of the leading (trailing non-zero: trailing) edge of character cp. A low
// surrogate answers for its pair; cp at or past the end answers the total width.
HRESULT ScriptStringCPtoX(SCRIPT_STRING_ANALYSIS analysis, int cp, int trailing, int* x);
// The character at offset x and whether x lies at or past its middle (trailing 1). Left
// of the text: cp -1, trailing 1; at or past its end: cp = count, trailing 0.
HRESULT ScriptStringXtoCP(SCRIPT_STRING_ANALYSIS analysis, int x, int* cp, int* trailing);
// Releases *analysis and clears it; null is ignored.
HRESULT ScriptStringFree(SCRIPT_STRING_ANALYSIS* analysis);

}  // namespace Platform
