#include "Platform/Ime/ImeXim.h"
#include "Platform/Ime/Imm.h"
#include "Platform/Ime/Tsf.h"

namespace Platform {

namespace {
const ImmFunctions* s_immTest = nullptr;
const ImmFunctions* s_imm = nullptr;
const TsfFunctions* s_tsfTest = nullptr;
const TsfFunctions* s_tsf = nullptr;
}  // namespace

// Neither library exists here: a test's table, else the X input method's when the window
// system opened one.
const ImmFunctions* ImmLoad() { return s_imm = s_immTest ? s_immTest : ImmXimFunctions(); }
void ImmUnload() { s_imm = nullptr; }
void ImmSetTestFunctions(const ImmFunctions* functions) { s_immTest = functions; }

const TsfFunctions* TsfLoad() { return s_tsf = s_tsfTest; }
void TsfUnload() { s_tsf = nullptr; }
void TsfSetTestFunctions(const TsfFunctions* functions) { s_tsfTest = functions; }

}  // namespace Platform
