// The `gr` script module: the scripts' hand on the graphics core. This file holds the
// module's registration, its ten script types (their objects and the type
// descriptions; the methods of each live with its part of the module), gr.Device with
// the frame calls, and the transform functions over the three stacks.
//
// A value the graphics core refuses raises ValueError with the core's own refusal
// text ("<function>: <check>"); a stack, slot, counter or period out of range, or a
// push past the limit and a pop below the last push, raise IndexError. A refused call
// leaves the device and the stacks as they were. Scripting thread only.
#pragma once

#include <Python.h>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrCamera.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrModelBase.h"
#include "Engine/Gr/GrScene.h"
#include "Engine/Gr/GrTex.h"
#include "Tools/Services/PythonBindings/PyKit.h"

HANDLE_DECLARE(HGrMaterial);
class IRefCount;

// The module's init function (script module table).
PyObject* PyGrInit();

// ---- The script objects -----------------------------------------------------------
struct PyGrArea {
    PyObject_HEAD
    HGrScene scene;
};
struct PyGrCamera {
    PyObject_HEAD
    HGrCamera camera;
    Coord3f eye, target, up;
    float fieldOfView;  // radians
    float depth;
};
struct PyGrDebugModel {
    PyObject_HEAD
    IRefCount* model;  // tracked with the interface tracker
};
struct PyGrDevice {
    PyObject_HEAD
    HGrDevice device;
    // The objects of drawQuad, null until the first quad.
    HGrScene quadScene;
    HGrCamera quadCamera;
    HGrDynaset quadDynaset;
    HGrModel quadModel;
};
struct PyGrDynaset {
    PyObject_HEAD
    HGrDynaset dynaset;
    u32 fvf;
};
struct PyGrLight {
    PyObject_HEAD
    HGrLight light;
};
struct PyGrMaterial {
    PyObject_HEAD
    HGrMaterial material;
};
struct PyGrModel {
    PyObject_HEAD
    HGrModel model;
};
struct PyGrRender2d {
    PyObject_HEAD
    IRefCount* render;
    bool begun;  // between begin and end: only then do the draw calls take primitives
};
struct PyGrTexture {
    PyObject_HEAD
    i32 width, height;  // 0 for textures loaded from files
    HGrTexture texture;
    u32 renderTarget;  // nonzero for render targets
};

// The type descriptions. The module adds them in this order; each part of the module
// fills in the methods and constructor of its types before registration.
extern PyScriptType g_pyGrArea;
extern PyScriptType g_pyGrCamera;
extern PyScriptType g_pyGrDebugModel;
extern PyScriptType g_pyGrDevice;
extern PyScriptType g_pyGrDynaset;
extern PyScriptType g_pyGrLight;
extern PyScriptType g_pyGrMaterial;
extern PyScriptType g_pyGrModel;
extern PyScriptType g_pyGrRender2d;
extern PyScriptType g_pyGrTexture;

// The colour (ARGB) of the texture or material that stands in for one that did not load.
constexpr u32 PY_GR_MAGENTA = 0xFFFF00FF;

// ---- gr.Area, gr.Camera, gr.Light, shadow projections (PyGrScene.cpp) -------------------
PyObject* PyGrAreaNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* PyGrCameraNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* PyGrLightNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
extern PyMethodDef g_pyGrCameraMethods[];
extern PyMethodDef g_pyGrLightMethods[];
PyObject* PyGrSetShadowProjection(PyObject* module, PyObject* args);
// An optional model argument (null obj: none given): its handle, null for none; false with
// TypeError "<function> expected a gr.Model." when one is given that is not a gr.Model
// (None included).
bool PyGrOptionalModelArg(PyObject* obj, const char* function, HGrModel* model);
PyObject* PyGrSetShadowProjectionCascade(PyObject* module, PyObject* args);

// ---- Builders and height fields (PyGrBuild.cpp) ---------------------------------------
PyObject* PyGrBuildBox(PyObject* module, PyObject* args);
PyObject* PyGrBuildCylinder(PyObject* module, PyObject* args);
PyObject* PyGrBuildRectangle(PyObject* module, PyObject* args);
PyObject* PyGrBuildHeightField(PyObject* module, PyObject* args);
PyObject* PyGrBuildSphere(PyObject* module, PyObject* args);

// ---- gr.DebugModel, gr.Render2d (PyGrDebug.cpp) -----------------------------------------
PyObject* PyGrDebugModelNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* PyGrRender2dNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
extern PyMethodDef g_pyGrDebugModelMethods[];
extern PyMethodDef g_pyGrRender2dMethods[];

// ---- gr.Texture (PyGrTexture.cpp) ------------------------------------------------------
// The constructor and methods of gr.Texture, and the module functions createDepthTexture,
// createRenderTarget and loadTextureCube.
PyObject* PyGrTextureNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
// The wrap helper: a new gr.Texture owning handle (closed when the object cannot be
// made; null with the error set then). A null handle gives a texture that every use
// refuses (PyGrTextureHandle).
PyObject* PyGrTextureWrap(HGrTexture handle, const Coord2u& dims, u32 renderTarget);
// The read helper, for an object already known to be a gr.Texture: its handle; null
// with RuntimeError "<function>: the texture has no handle" for one made without
// (post.getSurface of a surface that has no texture).
HGrTexture PyGrTextureHandle(PyObject* texture, const char* function);
extern PyMethodDef g_pyGrTextureMethods[];
PyObject* PyGrCreateDepthTexture(PyObject* module, PyObject* args);
PyObject* PyGrCreateRenderTarget(PyObject* module, PyObject* args);
PyObject* PyGrLoadTextureCube(PyObject* module, PyObject* args);

// The loaders of the package module: a new gr.Texture of an image file's bytes (codec
// chosen by content; a cube texture of a DDS cube map), the texture taking over the
// decoded block. Null without an error when the bytes do not decode or the core refuses
// the image (it logs why); null with the error set only when the object cannot be made.
// The bytes stay the caller's.
PyObject* PyGrTextureFromMemory(unsigned bytes, const void* data);
PyObject* PyGrTextureCubeFromMemory(unsigned bytes, const void* data);

// ---- gr.Material (PyGrMaterial.cpp) ----------------------------------------------------
// gr.Material(fileName, textures, sortOrder): a ".cmat2" file loaded by the graphics
// layer, or a material source compiled once a run through the process-wide cache (the
// compiled image also written beside the source as its ".cmat2"). Sources and compiled
// files are outside data: what cannot be had gives the opaque magenta material and one
// Error line.
PyObject* PyGrMaterialNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
// The loader of the package module: a new gr.Material of a compiled material image, with
// the textures (a tuple of gr.Texture, one gr.Texture or None) and the sort order. Null
// with the interpreter's error set for bad arguments. The bytes stay the caller's; name
// names the material in the lines its load logs.
PyObject* PyGrMaterialFromMemory(unsigned bytes, const void* data, PyObject* textures, unsigned sortOrder,
                                 const wchar* name);
// The tools material folder, the application's setting searched last for include files;
// empty (the default) searches no folder of its own.
void PyGrSetToolsMaterialFolder(const wchar* folder);

// ---- gr.Model and gr.Dynaset (PyGrModel.cpp) -------------------------------------------
extern PyMethodDef g_pyGrModelMethods[];
PyObject* PyGrDynasetNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);
extern PyMethodDef g_pyGrDynasetMethods[];
// createModel of a geometry (a dynaset): a new gr.Model of one submodel, the geometry with
// material (exactly a gr.Material, else TypeError "Expected a gr.Material."), its transform
// slot 0 the identity. Null with the error set.
PyObject* PyGrCreateGeometryModel(Handle geometry, PyObject* material);

// drawQuad: a textured rectangle in normalised screen space, centre (x, y), half extents
// (w, h), turned by angle radians, drawn with the material through the device's own quad
// camera. False with the interpreter's error set, every stack as it was.
bool PyGrQuadDraw(PyGrDevice* device, float x, float y, float w, float h, float angle, HGrMaterial material);

// The 64 DXT1 blocks (8 a row, 8 bytes each) of the arrow cursor of showCursor.
void PyGrCursorBlocks(u8 (&blocks)[64 * 8]);

// Raises for a call the graphics core refused: exception with the core's last refusal
// text, or "<function>: refused" when the core left none. Returns null.
std::nullptr_t PyGrRaiseRefusal(PyObject* exception, const char* function);
