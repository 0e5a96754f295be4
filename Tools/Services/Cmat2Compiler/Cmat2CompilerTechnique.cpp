// Techniques and the writer, in their first form: a technique records its name, its pass
// count and which shader effects it provides; the image writer is not built yet, so a
// compile that asks for output fails with an Error line.
#include "Core/Platform/Common/Log.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

using namespace Platform;

namespace ICmat2Compiler {

bool CCompiler::ProcessTechnique(D3DXHANDLE technique, CTechnique* record, u32 effect) {
    D3DXTECHNIQUE_DESC desc{};
    if (m_effect->GetTechniqueDesc(technique, &desc) < 0)
        return false;
    if (effect == 0) {
        record->name = desc.Name ? desc.Name : "";
        record->passes = desc.Passes;
    }
    record->effects[effect] = desc.Passes != 0;
    return true;
}

bool CCompiler::Write(TFArray<u8>*) {
    LogWrite(LOG_TYPE_ERROR, "Cmat2Compiler: the compiled-material writer is not available");
    return false;
}

}  // namespace ICmat2Compiler
