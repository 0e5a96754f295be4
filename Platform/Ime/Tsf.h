// The text-services framework as the engine reaches it: the thread manager and its
// document managers, the keystroke manager and message pump, compartments, and the
// candidate-list and reading-string UI elements. The framework is an object system of
// its own; here it is a function table shaped by what the engine asks of it. Absent on
// this platform (TsfLoad returns null); tests install a fake table.
//
// The framework's notifications come back through the engine's Ctf* entry points
// (Engine/Input/IME/Ctf.h), called on the render window's thread during the pump.
#pragma once

#include "Platform/User/User.h"

#include <cstdint>
#include <cstring>

namespace Platform {

struct TsfGuid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
    bool operator==(const TsfGuid& o) const { return memcmp(this, &o, sizeof(o)) == 0; }
};

enum TsfCompartment : uint32_t {
    TSF_COMPARTMENT_OPENCLOSE = 0,  // the keyboard's open state
    TSF_COMPARTMENT_KOREAN = 1,     // Korean conversion state: 1 is open
};

enum TsfElementKind : uint32_t {
    TSF_ELEMENT_OTHER = 0,
    TSF_ELEMENT_CANDIDATES = 1,
    TSF_ELEMENT_READING = 2,
};
constexpr uint32_t TF_CLUIE_PAGEINDEX = 0x20;

struct TsfCandidateInfo {
    uint32_t count;
    int32_t selection;  // -1 when unavailable
    uint32_t currentPage;
    const uint32_t* pageIndex;  // first candidate of each page
    uint32_t pages;
    const char16_t* const* strings;
    TsfGuid guid;  // the element's class
};

struct TsfReadingInfo {
    const char16_t* text;
    uint32_t length;
    bool vertical;
    int32_t errorIndex;  // -1 when unavailable
};

struct TsfFunctions {
    // Thread manager, category, keystroke, display-attribute and profile managers, both
    // document managers and the engine's sinks; false stops the start where it failed.
    bool (*Start)();
    void (*Stop)();
    // Activates for UI-less elements, creates the context on the engine's document with
    // the engine's text store and advises the edit and compartment sinks.
    bool (*AttachWindow)(HWND window);
    // Focuses the engine's document manager, or the empty one.
    void (*SetFocus)(bool engineDocument);
    uint16_t (*GetCurrentLanguage)();
    bool (*GetCompartmentValue)(TsfCompartment compartment, uint32_t* value);
    bool (*GetCandidateList)(uint32_t element, TsfCandidateInfo* info);
    bool (*SetPageIndex)(uint32_t element, const uint32_t* index, uint32_t pages);
    bool (*CandidateSetSelection)(uint32_t element, uint32_t index);
    bool (*CandidateAbort)(uint32_t element);
    bool (*GetReading)(uint32_t element, TsfReadingInfo* info);
    bool (*TerminateComposition)();
    // The display attributes (0-255) of count composition characters from start.
    bool (*ReadAttributes)(uint32_t start, uint32_t count, uint8_t* attributes);
    bool (*PeekMessage)(MSG* msg);
    int (*GetMessage)(MSG* msg);
    // Offers a key message to the keystroke manager; true when it ate the key.
    bool (*OfferKey)(bool up, WPARAM wParam, LPARAM lParam);
};

const TsfFunctions* TsfLoad();
void TsfUnload();
void TsfSetTestFunctions(const TsfFunctions* functions);

}  // namespace Platform
