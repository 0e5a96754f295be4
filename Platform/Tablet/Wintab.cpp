#include "Platform/Tablet/Wintab.h"

namespace Platform {

namespace {
const WintabFunctions* s_test = nullptr;
const WintabFunctions* s_loaded = nullptr;
}  // namespace

const WintabFunctions* WintabLoad(const char16_t* libraryName) {
    // No tablet driver library exists here; only a test's table can be found.
    (void)libraryName;
    s_loaded = s_test;
    return s_loaded;
}

void WintabUnload() { s_loaded = nullptr; }

void WintabSetTestFunctions(const WintabFunctions* functions) { s_test = functions; }

}  // namespace Platform
