/*
 * Measures a text once, glyph by glyph, and answers caret questions from the stored edges.
 * ScriptStringAnalyse has to come first: it builds the record that ScriptStringCPtoX and
 * ScriptStringXtoCP read without changing, so neither needs the DC again, and ScriptStringFree
 * ends its life. Both arrays hold one entry per UTF-16 unit plus one for the end, so the text
 * length is their size minus one.
 */
#include "Platform/Uniscribe/Uniscribe.h"

#include <new>
#include <vector>

namespace Platform {

// starts[i]: leading edge of character i; a low surrogate repeats its pair's edge and
// its pair's advance sits on the high surrogate. starts[count] is the total width.
struct ScriptStringAnalysisData {
    std::vector<int> starts;
    std::vector<int> advances;
};

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// The index of the glyph holding character cp (a low surrogate's pair start).
int GlyphStart(const ScriptStringAnalysisData& a, int cp) {
    // An advance of -1 marks a low surrogate, so the step goes back one unit; a zero advance, as
    // for the terminator, stays where it is.
    return cp > 0 && a.advances[cp] < 0 ? cp - 1 : cp;
}

}  // namespace

HRESULT ScriptApplyDigitSubstitution(const SCRIPT_DIGITSUBSTITUTE*, SCRIPT_CONTROL* control, SCRIPT_STATE* state) {
    if (!control || !state)
        return E_INVALIDARG;
    control->bits = 0;
    state->bits = 0;
    return S_OK;
}

HRESULT ScriptStringAnalyse(HDC dc, const char16_t* text, int count, int glyphs, int, uint32_t, int, SCRIPT_CONTROL*,
                            SCRIPT_STATE*, const int*, const void*, const uint8_t*, SCRIPT_STRING_ANALYSIS* analysis) {
    if (!analysis)
        return E_INVALIDARG;
    *analysis = nullptr;
    if (!dc || !text || count <= 0 || glyphs < count)
        return E_INVALIDARG;
    auto* a = new (std::nothrow) ScriptStringAnalysisData;
    if (!a)
        return E_OUTOFMEMORY;
    a->starts.resize(size_t(count) + 1);
    a->advances.resize(size_t(count) + 1);
    int x = 0;
    for (int i = 0; i < count; ++i) {
        a->starts[i] = x;
        // An unpaired surrogate, or a high one in last place, is measured alone as one unit.
        int length = IsHigh(text[i]) && i + 1 < count && IsLow(text[i + 1]) ? 2 : 1;
        SIZE size = {0, 0};
        if (text[i] && !GetTextExtentPoint32W(dc, text + i, length, &size)) {
            delete a;
            return E_INVALIDARG;
        }
        a->advances[i] = text[i] ? int(size.cx) : 0;
        if (length == 2) {
            a->starts[i + 1] = x;
            a->advances[i + 1] = -1;  // the pair's second half
            ++i;
        }
        // For a pair, i has already moved to the low half, so i - length + 1 is back at the
        // glyph's first unit: with a pair at 3 and 4, i is 4 and the index 3.
        x += text[i - length + 1] ? int(size.cx) : 0;
    }
    a->starts[count] = x;
    a->advances[count] = 0;
    *analysis = a;
    return S_OK;
}

HRESULT ScriptStringCPtoX(SCRIPT_STRING_ANALYSIS a, int cp, int trailing, int* x) {
    if (!a || !x)
        return E_INVALIDARG;
    int count = int(a->starts.size()) - 1;
    if (cp < 0) {
        *x = 0;
        return S_OK;
    }
    if (cp >= count) {
        *x = a->starts[count];
        return S_OK;
    }
    int g = GlyphStart(*a, cp);
    *x = a->starts[g] + (trailing ? a->advances[g] : 0);
    return S_OK;
}

HRESULT ScriptStringXtoCP(SCRIPT_STRING_ANALYSIS a, int x, int* cp, int* trailing) {
    if (!a || !cp || !trailing)
        return E_INVALIDARG;
    int count = int(a->starts.size()) - 1;
    if (x < 0) {
        *cp = -1;
        *trailing = 1;
        return S_OK;
    }
    // Low surrogates and zero-width characters cannot be hit. With an advance of 7 from edge 0, x
    // 3 gives 6 < 7, leading, and x 4 gives 8, trailing.
    for (int i = 0; i < count; ++i) {
        int advance = a->advances[i];
        if (advance <= 0 || x >= a->starts[i] + advance)
            continue;
        *cp = i;
        *trailing = 2 * (x - a->starts[i]) >= advance;  // at or past the middle
        return S_OK;
    }
    *cp = count;
    *trailing = 0;
    return S_OK;
}

HRESULT ScriptStringFree(SCRIPT_STRING_ANALYSIS* analysis) {
    if (!analysis)
        return E_INVALIDARG;
    delete *analysis;
    *analysis = nullptr;
    return S_OK;
}

}  // namespace Platform
