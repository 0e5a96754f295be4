// Reads outside OBJ text in both forms. Every mesh that comes back holds the
// record invariants; the parts hold at most 65535 vertices each.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000)
        return 0;
    MeshData* mesh = MeshReadObj(data, u32(size), u"fuzz.obj", nullptr);
    if (mesh && (!MeshInvariantsHold(*mesh) || mesh->fvf != 0x109 || mesh->index.Count() % 3))
        abort();
    delete mesh;
    TFArray<MeshData*> parts;
    if (MeshReadObj(data, u32(size), u"fuzz.obj", &parts))
        abort();
    for (unsigned i = 0; i < parts.Count(); ++i) {
        if (!MeshInvariantsHold(*parts[i]) || parts[i]->VertexCount() > 0xFFFF || parts[i]->index.Count() % 3)
            abort();
        delete parts[i];
    }
    return 0;
}
