// Reads an outside ".mesh" image in either form. A mesh that comes back holds
// the record invariants and survives a write and a second read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Tools/Services/PythonBindings/Mesh/MeshFile.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000)
        return 0;
    MeshData* mesh = MeshFileRead(u32(size), data);
    if (!mesh)
        return 0;
    if (!MeshInvariantsHold(*mesh))
        abort();
    TFArray<u8> image;
    MeshFileImage(*mesh, &image);
    MeshData* again = MeshFileRead(image.Count(), image.Ptr());
    if (!again || !MeshEqual(*mesh, *again))
        abort();
    delete again;
    delete mesh;
    return 0;
}
