// The `dx` script module: voxel meshes drawn with a shader pair of its own straight on
// the Direct3D 9 device of the back end (context 1), outside the graphics core's command
// queues, on the script's thread (the device's thread).
//
// dx.create makes a vertex declaration (two D3DCOLOR elements, POSITION at 0 and NORMAL
// at 4: 8-byte vertices) and the voxel shaders (Gfx/Dx), and registers them with the
// back end's device resets once. dx.destroy releases them. While they do not exist every
// call returns None and touches no device. The constant setters take a core.float4 (one
// register), a float4x3 (three rows) or a core.float4x4 (four rows); setVoxelShader
// binds a gr.Texture's cube to sampler 0, returns the engine's render states to their
// defaults and sets the shaders. dx.DxVoxelMesh draws an indexed triangle list.
//
// Refused: a second create (RuntimeError; also when there is no device), registers past
// the device's 256 vertex or 32 pixel constants (ValueError), values or textures of
// another type (TypeError).
#pragma once

#include <Python.h>

#include "Core/Basics/Types.h"

// The module's init function (script module table): create, destroy, the constant
// setters, setVoxelShader and the type DxVoxelMesh.
PyObject* PyDxInit();

// A new dx.DxVoxelMesh over device buffers filled from vertexBytes of 8-byte vertices
// and indexCount 16-bit indices (a triangle list). Null with RuntimeError while the
// module has no device or the device refuses the buffers, ValueError when the counts
// are not whole vertices and triangles or an index is past the vertices.
PyObject* PyDxVoxelMeshCreate(const void* vertices, u32 vertexBytes, const u16* indices, u32 indexCount);

// For the module itself: whether obj is exactly a gr.Texture, and the device id of one
// (false when its handle has been released).
bool PyDxIsTexture(PyObject* obj);
bool PyDxTextureId(PyObject* texture, i32* id);
