// The OBJ and 3DS writers (each file is written by FileReplaceOrLog).
//
// OBJ text is written in the reader's coordinates: positions and normals as
// (x, -z, -y), texture v as 1 - v, each triangle's corners in the order 0, 2, 1,
// so a written file reads back as the mesh it came from. The text ends with one
// zero byte.
//
// The 3DS file is one object "Mesh01" in the chunk stack 0x4D4D > 0x3D3D >
// 0x4000 (name) > 0x4100 > 0x4110 (positions), 0x4120 (triangles, flags 0),
// 0x4140 (texture set 0, when present), 0x4150 (smoothing group 1 per
// triangle); vectors and orders as stored. Every chunk is a u16 id and a u32
// length that counts its 6-byte head.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

// The OBJ text with its zero byte.
void MeshObjText(const MeshData& mesh, TFArray<char>* out);
// True when the mesh's OBJ text was written.
bool MeshSaveObj(const MeshData& mesh, const wchar* path);

// The 3DS image; false with an Error line, out empty, when the mesh has more
// than 65535 vertices or triangles, or an index not below its vertex count.
bool Mesh3dsImage(const MeshData& mesh, TFArray<u8>* out);
// True when the 3DS file was written; false with an Error line when the mesh
// does not fit the format (nothing written) or writing failed.
bool MeshSave3ds(const MeshData& mesh, const wchar* path);
