// The ".mesh" file: one MeshData in a pack of root type 'MESH' with one 'MESH'
// chunk, stored compressed when that is smaller.
//
//   plain form        the pack image: "PF" header of root type 'MESH', then its
//   chunks compressed form   u32 little-endian size of the plain image, then
//   its CmpCompress
//                     stream (an image that is not a 'MESH' pack is taken to be
//                     this)
//
// The chunk holds one MeshFileData: ten arrays, each a u32 count and a 32-bit
// reference in the file (80 bytes; version 0 lacks pcaBases, 72 bytes). Texture
// sets are stored set-major: set k is elements k*v .. (k+1)*v - 1, v = vertex
// count. weights and bones are written empty and ignored when read.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Services/Packfile/Packfile.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

constexpr u32 MESH_FILE_ID = PACK_FOURCC('M', 'E', 'S', 'H');  // root type and chunk id
constexpr u32 MESH_FILE_VERSION = 1;

// An array member in host layout (as the pack converts it).
template <class T>
struct MeshFileArray {
    u32 count;
    const T* data;
};

// The chunk's record in host layout, in member order.
struct MeshFileData {
    MeshFileArray<Coord3f> positions;
    MeshFileArray<u32> weights;
    MeshFileArray<u32> bones;
    MeshFileArray<u32> colors;
    MeshFileArray<Coord3f> normals;
    MeshFileArray<Coord3f> tangents;
    MeshFileArray<Coord3f> bitangents;
    MeshFileArray<Coord2f> texCoords;
    MeshFileArray<u16> indices;
    MeshFileArray<float> pcaBases;
};
static_assert(sizeof(MeshFileArray<u32>) == 16 && sizeof(MeshFileData) == 160);

// The record's descriptions: as written (80 bytes in the file), and the two
// versions a reader raises to version 1 (72 and 80 bytes).
extern const PackTypeDef* const MeshFileDataType;
extern const PackTypeDef* const MeshFileDataV0Type;
extern const PackTypeDef* const MeshFileDataV1Type;
extern const PackChunkTable MESH_FILE_CHUNKS[1];

// Writes the mesh to path: beside it first, then renamed over it, so a failed
// write leaves an older file whole. False with an Error line when it failed
// ("Couldn't not open '%S' for writing." when the file could not be made).
bool MeshFileWrite(const MeshData& mesh, const wchar* path);
// The file's content as MeshFileWrite writes it: the compressed form when that is
// smaller, else the plain pack image.
void MeshFileImage(const MeshData& mesh, TFArray<u8>* out);
// A new MeshData (the caller owns it, delete) from an image of either form;
// null with one Error line when the image is not a valid mesh file: too short,
// a stated size the stored bytes cannot restore, no 'MESH' chunk or an unknown
// version, a per-vertex array whose count is neither 0 nor the vertex count, or
// an index not below it. Texture pairs without positions are ignored.
MeshData* MeshFileRead(u32 bytes, const void* data);
// MeshFileRead of the file at path; null when it cannot be opened (nothing
// logged).
MeshData* MeshFileLoad(const wchar* path);
