// The data object handed out for a formatted-text request: UTF-16 text in the one format
// and medium the text store offers.
#pragma once

#include "Core/Basics/Types.h"

#include <string>

class CoDataObject {
public:
    static constexpr u32 CF_UNICODETEXT = 13;
    static constexpr u32 DVASPECT_CONTENT = 1;
    static constexpr u32 TYMED_HGLOBAL = 1;

    CoDataObject(const wchar* text, u32 length) : m_text(text, length) {}
    // True (and the NUL-terminated text) only for the offered format, aspect and medium.
    bool GetData(u32 format, u32 aspect, u32 medium, std::u16string* out) const {
        if (format != CF_UNICODETEXT || aspect != DVASPECT_CONTENT || !(medium & TYMED_HGLOBAL))
            return false;
        *out = m_text;
        return true;
    }

private:
    std::u16string m_text;
};
