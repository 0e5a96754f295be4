/*
 * Backs the `dx` script module: it puts a voxel shader pair and vertex declaration on the Direct3D
 * 9 device, sets shader constants, and draws indexed triangle meshes that C++ code builds with
 * PyDxVoxelMeshCreate. All of it hangs on s_device, which is set while the shared resources exist.
 * Without it, building a mesh raises, while the constant setters, setVoxelShader and draw check
 * their arguments and then do nothing. A draw supplies only geometry, so the shaders, texture and
 * constants must already be set on the device.
 */
#include "Gfx/PyDx.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/Dx9/Dx9.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Gfx/Dx/DxShaders.h"
#include "Platform/D3d9/D3d9.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

using namespace Platform;

// Must match DX_VOXEL_ELEMENTS, two 4-byte elements at offsets 0 and 4. It serves both as the
// stream stride and to work out vertex counts.
constexpr u32 DX_VERTEX_BYTES = 8;
constexpr u32 DX_VERTEX_CONSTANTS = 256;
constexpr u32 DX_PIXEL_CONSTANTS = 32;
constexpr u32 DX_CONTEXT = 1;

// Direct3D expands a D3DCOLOR element to four floats from 0 to 1, so a byte of 255 reaches the
// shader as 1.0. The third byte in memory arrives as x and the first as z.
const D3DVERTEXELEMENT9 DX_VOXEL_ELEMENTS[] = {
    {0, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 4, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    D3DDECL_END(),
};

// The process-wide resources; all null while they do not exist.
IDirect3DDevice9* s_device;
// These three hold references that ReleaseResources gives back; s_device is only nulled, never
// released here.
IDirect3DVertexDeclaration9* s_decl;
IDirect3DVertexShader9* s_vertexShader;
IDirect3DPixelShader9* s_pixelShader;

// Takes the pointer by reference so that the caller's variable is nulled too, which makes a second
// release harmless.
template <class T>
void ReleaseInto(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

// Also the release callback around device resets.
void ReleaseResources() {
    ReleaseInto(s_decl);
    ReleaseInto(s_pixelShader);
    ReleaseInto(s_vertexShader);
    s_device = nullptr;
}

// Also the restore callback; false, with nothing kept, when there is no device or it
// refuses a resource.
bool CreateResources() {
    // The declaration is made last, so a non-null s_decl means the whole set exists. Creating over
    // it would lose the old references.
    if (s_decl) {
        ASSERT_TEXT("!s_decl");
        return false;
    }
    IDirect3DDevice9* device = Dx9GetD3dDevice();
    if (!device)
        return false;
    const auto* pixel = reinterpret_cast<const DWORD*>(DxVoxelPixelShader);
    const auto* vertex = reinterpret_cast<const DWORD*>(DxVoxelVertexShader);
    // The chain stops at the first refusal, which can leave some objects made and others null;
    // ReleaseResources copes with that mix.
    if (device->CreatePixelShader(pixel, &s_pixelShader) != D3D_OK ||
        device->CreateVertexShader(vertex, &s_vertexShader) != D3D_OK ||
        device->CreateVertexDeclaration(DX_VOXEL_ELEMENTS, &s_decl) != D3D_OK) {
        ReleaseResources();
        return false;
    }
    // Set only once all three objects exist, so the other functions can test s_device alone before
    // using any of them.
    s_device = device;
    return true;
}

void RestoreResources() {
    // A callback has no script to raise to. After a failure s_device stays null, so drawing
    // quietly stops and create may be called again.
    if (!CreateResources())
        LogWrite(LOG_TYPE_ERROR, "dx - the voxel shaders could not be made again after the device reset");
}

// ---- Module functions ----------------------------------------------------------------------

PyObject* Create(PyObject*, PyObject*) {
    if (s_device)
        return PyRaise(PyExc_RuntimeError, "create", "the resources exist already (call destroy first)");
    // A gr.Device made but not yet drawn with has only queued its settings: the back end
    // makes its Direct3D device when they are applied.
    if (!Dx9GetD3dDevice() && GrDeviceHasActive())
        GrDeviceValidate(nullptr);
    if (!CreateResources())
        return PyRaise(PyExc_RuntimeError, "create", "there is no device, or it refused the voxel shaders");
    // The back end keeps one registration of a pair.
    Dx9ExtensionAdd(ReleaseResources, RestoreResources);
    Py_RETURN_NONE;
}

PyObject* Destroy(PyObject*, PyObject*) {
    // Meshes own their buffers and survive this; their draw does nothing until the resources exist
    // again.
    ReleaseResources();
    Py_RETURN_NONE;
}

// The rows a constant value holds (1, 3 or 4) into rows; 0 with TypeError otherwise.
u32 ConstantRows(PyObject* value, const char* function, float rows[4][4]) {
    // Matches the exact type, so an instance of a subclass is refused.
    if (Py_IS_TYPE(value, &PyFloat4Type)) {
        const auto* v = reinterpret_cast<PyFloat4*>(value);
        const float row[4] = {v->x, v->y, v->z, v->w};
        memcpy(rows[0], row, sizeof(row));
        return 1;
    }
    if (Py_IS_TYPE(value, &PyFloat4x3Type)) {
        // Fills three registers of four floats. The fourth row stays uninitialised, and the
        // returned 3 keeps it from being sent.
        memcpy(rows, PyFloat4x3GetMatrix(value).m, 12 * sizeof(float));
        return 3;
    }
    if (Py_IS_TYPE(value, &PyFloat4x4Type)) {
        memcpy(rows, PyFloat4x4GetMatrix(value).m, 16 * sizeof(float));
        return 4;
    }
    PyErrExpected(function, "core.float4, float4x3 or core.float4x4");
    return 0;
}

// Shared by both setters. The arguments are checked before the device, so a script's mistake
// raises even while there are no resources.
PyObject* SetConstant(PyObject* args, const char* format, const char* function, u32 registers, bool vertex) {
    unsigned first;
    PyObject* value;
    if (!PyArg_ParseTuple(args, format, &first, &value))
        return nullptr;
    float rows[4][4];
    const u32 count = ConstantRows(value, function, rows);
    if (!count)
        return nullptr;
    // Testing first on its own keeps the subtraction from wrapping. With 32 registers, a float4x4
    // fits at 28 (4 > 4 is false) but not at 30 (4 > 2). The "I" format does not check overflow,
    // so -1 arrives as 4294967295 and is refused here.
    if (first >= registers || count > registers - first)
        return PyRaise(PyExc_ValueError, function, "%u registers from register %u are past the %u of the device", count,
                       first, registers);
    if (!s_device)
        Py_RETURN_NONE;
    if (vertex)
        s_device->SetVertexShaderConstantF(first, rows[0], count);
    else
        s_device->SetPixelShaderConstantF(first, rows[0], count);
    Py_RETURN_NONE;
}

PyObject* SetPixelShaderConstant(PyObject*, PyObject* args) {
    return SetConstant(args, "IO:setPixelShaderConstant", "setPixelShaderConstant", DX_PIXEL_CONSTANTS, false);
}

PyObject* SetVertexShaderConstant(PyObject*, PyObject* args) {
    return SetConstant(args, "IO:setVertexShaderConstant", "setVertexShaderConstant", DX_VERTEX_CONSTANTS, true);
}

PyObject* SetVoxelShader(PyObject*, PyObject* args) {
    PyObject* arg;
    if (!PyArg_ParseTuple(args, "O:setVoxelShader", &arg))
        return nullptr;
    if (!PyDxIsTexture(arg))
        return PyErrExpected("setVoxelShader", "gr.Texture");
    // A texture without a handle (released, or a post surface that has none) is never usable.
    i32 id;
    if (!PyDxTextureId(arg, &id))
        return PyRaise(PyExc_RuntimeError, "setVoxelShader", "the texture has no handle");
    if (!s_device)
        Py_RETURN_NONE;
    IDx9::DxContext* context = Dx9ContextGet(DX_CONTEXT);
    // A texture the device does not hold yet is refused with an Error line.
    if (!Dx9TextureBindSamplersChecked(context, 1, &id))
        Py_RETURN_NONE;
    // Reached only after the texture is bound, so a refused texture leaves the current shaders in
    // place.
    const u32 defaults[] = {0, 0};
    Dx9ShaderSetRenderStates(context, 2, defaults);
    s_device->SetPixelShader(s_pixelShader);
    s_device->SetVertexShader(s_vertexShader);
    Py_RETURN_NONE;
}

// ---- dx.DxVoxelMesh ---------------------------------------------------------------------

struct PyDxVoxelMesh {
    PyObject_HEAD
    u32 primitiveCount;
    u32 vertexCount;
    // MeshDealloc releases both buffers, so each must be null or an owned reference whenever the
    // object can be dropped, even half built.
    IDirect3DIndexBuffer9* indices;
    IDirect3DVertexBuffer9* vertices;
};

extern PyScriptType s_meshType;

void MeshDealloc(PyObject* self) {
    auto* mesh = reinterpret_cast<PyDxVoxelMesh*>(self);
    ReleaseInto(mesh->indices);
    ReleaseInto(mesh->vertices);
    Py_TYPE(self)->tp_free(self);
}

// Instances come only from PyDxVoxelMeshCreate, which is why draw uses the buffers without a null
// check.
PyObject* MeshNew(PyTypeObject*, PyObject*, PyObject*) {
    return PyRaise(PyExc_TypeError, "DxVoxelMesh", "DxVoxelMesh cannot be created from scripts");
}

PyObject* MeshDraw(PyObject* self, PyObject*) {
    const auto* mesh = reinterpret_cast<PyDxVoxelMesh*>(self);
    if (!s_device)
        Py_RETURN_NONE;
    s_device->SetVertexDeclaration(s_decl);
    s_device->SetStreamSource(0, mesh->vertices, 0, DX_VERTEX_BYTES);
    s_device->SetIndices(mesh->indices);
    // Declares the whole vertex range from 0 to vertexCount; the index check at creation keeps
    // every index inside it.
    s_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mesh->vertexCount, 0, mesh->primitiveCount);
    Py_RETURN_NONE;
}

PyMethodDef s_meshMethods[] = {
    {"draw", MeshDraw, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_meshType = {
    "dx.DxVoxelMesh", sizeof(PyDxVoxelMesh), MeshDealloc, MeshNew, s_meshMethods, nullptr, nullptr, {},
};

// Copies bytes into a new buffer of the device.
template <class Buffer>
bool Fill(Buffer* buffer, const void* data, u32 bytes) {
    void* locked = nullptr;
    // Offset and size 0 lock the entire buffer.
    if (buffer->Lock(0, 0, &locked, 0) != D3D_OK || !locked)
        return false;
    memcpy(locked, data, bytes);
    return buffer->Unlock() == D3D_OK;
}

PyMethodDef s_functions[] = {
    {"create", Create, METH_NOARGS, nullptr},
    {"destroy", Destroy, METH_NOARGS, nullptr},
    {"setPixelShaderConstant", SetPixelShaderConstant, METH_VARARGS, nullptr},
    {"setVertexShaderConstant", SetVertexShaderConstant, METH_VARARGS, nullptr},
    {"setVoxelShader", SetVoxelShader, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The state size of -1 tells Python that the module keeps its state in globals, so it does not
// support sub-interpreters.
PyModuleDef s_module = {PyModuleDef_HEAD_INIT, "dx", nullptr, -1, s_functions};

}  // namespace

// Copies both arrays into device buffers, so the caller may free them afterwards. Returns a new
// reference, or null with the error set.
PyObject* PyDxVoxelMeshCreate(const void* vertices, u32 vertexBytes, const u16* indices, u32 indexCount) {
    if (!s_device)
        return PyRaise(PyExc_RuntimeError, "DxVoxelMesh", "there is no device (call dx.create first)");
    // The division rounds down, so the remainder is tested as well: 20 bytes give 2 vertices with
    // 4 left over and are refused.
    const u32 vertexCount = vertexBytes / DX_VERTEX_BYTES;
    if (!vertexCount || vertexBytes % DX_VERTEX_BYTES || !indexCount || indexCount % 3)
        return PyRaise(PyExc_ValueError, "DxVoxelMesh", "%u bytes and %u indices are not whole vertices and triangles",
                       vertexBytes, indexCount);
    // An index past the end would make the device read outside the vertex buffer when drawing.
    for (u32 i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount)
            return PyRaise(PyExc_ValueError, "DxVoxelMesh", "index %u is past the %u vertices", indices[i],
                           vertexCount);
    auto* mesh = PyObjectNew<PyDxVoxelMesh>(s_meshType);
    if (!mesh)
        return nullptr;
    mesh->vertexCount = vertexCount;
    mesh->primitiveCount = indexCount / 3;
    const u32 indexBytes = indexCount * u32(sizeof(u16));
    // Direct3D restores managed buffers itself after a device reset, so meshes need no part in the
    // release and restore callbacks. The order matters: Fill runs only once both buffers exist.
    if (s_device->CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &mesh->vertices, nullptr) !=
            D3D_OK ||
        s_device->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &mesh->indices,
                                    nullptr) != D3D_OK ||
        !Fill(mesh->vertices, vertices, vertexBytes) || !Fill(mesh->indices, indices, indexBytes)) {
        // Deallocation releases whichever buffers were made.
        Py_DECREF(mesh);
        return PyRaise(PyExc_RuntimeError, "DxVoxelMesh", "the device refused buffers of %u and %u bytes", vertexBytes,
                       indexBytes);
    }
    return reinterpret_cast<PyObject*>(mesh);
}

PyObject* PyDxInit() {
    PyObject* module = PyModule_Create2(&s_module, 1013);
    if (!module)
        return nullptr;
    if (!PyModuleAddType(module, "DxVoxelMesh", s_meshType))
        return PyModuleDrop(module);
    return module;
}
