// Wavefront OBJ text: the reader that turns a file's "v", "vt", "vn" and "f"
// statements into lists, and the build that turns those lists into welded,
// indexed meshes with normals.
//
// Positions and normals are stored as (x, -z, -y) of the file's vector (the
// mapping is its own inverse, so the writer uses it too), texture v as 1 - v.
// A statement is one line: blanks and tabs may lead it and separate its fields,
// numbers read as C's strtod reads them, and a face of any corner count is cut
// into a fan of triangles. Every other statement (comments, groups, objects,
// materials, smoothing) is skipped.
//
// Why not byte by byte, one separator per field: files other tools write align
// their columns with several blanks, write 1E-3 and +1, and store polygons of five
// and more corners. Read byte by byte, a second blank would read as a 0 and shift
// every field of the line, an exponent or sign would end the number early, a fifth
// corner would be dropped, and a face's blank skipping would cross the line end and
// take the next line's first number as a corner: wrong meshes without a word.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Platform/D3d9/Tokens/D3d9StateTypes.h"

namespace Platform {
class ID3DXMesh;
}  // namespace Platform

// The text cursor over a whole file.
class ObjReader {
public:
    ObjReader(const u8* data, u32 bytes) : m_data(data), m_bytes(bytes) {}

    // The next byte as a signed value, or -1 at the end (a byte 0xFF reads as -1
    // too and so ends the text).
    int GetChar() { return m_pos < m_bytes ? int(i8(m_data[m_pos++])) : -1; }
    // Skips spaces and tabs, stopping at a line end.
    void SkipBlanks();
    // Reads through the end of the line and every further line end, and stops on
    // the first byte of the next line (or at the end).
    void SkipLine();
    // True at a line end, a comment or the end of the text.
    bool AtStatementEnd() const;
    // The longest number C's strtod reads from a run of digits, signs, '.', 'e'
    // and 'E' (at most 63 bytes); 0 when it reads none. The bytes after the
    // number stay unread.
    float ReadFloat();
    // The same with digits and signs, converted in base 0 (a leading 0 is octal,
    // 0x hexadecimal), clamped to the int range; 0 when none. written (may be null)
    // receives the number's bytes as the file gives them, for messages.
    int ReadInt(char (*written)[64] = nullptr);
    // The next byte without reading it, or -1 at the end.
    int Peek() const { return m_pos < m_bytes ? int(i8(m_data[m_pos])) : -1; }
    // The index of the next byte.
    u32 Pos() const { return m_pos; }
    // The line of the byte at pos, 1 based: line feeds, carriage returns followed
    // by a line feed and lone carriage returns each end one line.
    u32 LineOf(u32 pos) const;

private:
    template <class Accept>
    unsigned Collect(char* text, Accept accept);

    const u8* m_data;
    u32 m_bytes;
    u32 m_pos = 0;
};

// What an OBJ file holds, in stored coordinates. The corner lists hold one entry
// per triangle corner in file order, 0 based and with relative indices resolved;
// -1 is "not given" (texture and normal only). Every position index is below the
// position count, every other index below its list's count.
struct ObjLists {
    TFArray<Coord3f> positions;
    TFArray<Coord3f> normals;
    TFArray<Coord2f> texCoords;
    TFArray<int> posIndex;
    TFArray<int> texIndex;
    TFArray<int> normalIndex;
};

// Parses OBJ text into lists; a leading UTF-8 byte-order mark is skipped. An index
// -k counts back from the last entry read so far (-1 is the last). False with one
// Error line naming name, the line and the index as written when a face's position
// index is 0 or falls outside the positions read so far, or a texture or normal
// index falls outside the entries read so far; the lists are then incomplete. False
// without a line when a quit signal stopped a long text (QuitStopped).
bool ObjParse(const u8* data, u32 bytes, const wchar* name, ObjLists* lists);

// Builds meshes of fvf position | normal | texture set 0 from parsed lists,
// through a D3DX mesh of those three elements (no device): each triangle's corner
// order is reversed, vertices with equal components (-0 equals +0, NaN never
// equal) are welded keeping the first as the mesh is made (so it holds a vertex
// per distinct corner, never one per corner), bow-tie vertices and the vertices
// a face shares with its back are split, and area-weighted unit normals are
// computed when the file had no normals; the triangles are then ordered for the
// vertex cache and the vertices by first use. A clean or optimisation that fails
// is skipped (with the steps after it up to the optimisation); any other failed
// call gives null, nothing appended and one Error line naming name. With parts
// null (single form) the result is one mesh, or null with an Error line naming
// name when more than 65536 vertices remain. With parts (split form) the mesh is
// cut greedily in face order into parts of at most 65535 vertices, each appended
// to parts, and the result is null. No triangle gives null and appends nothing.
// The lists are freed once the mesh is made, so that the peak stays near the
// mesh's own size. A quit signal ends the build between its steps: null, nothing
// appended, no line (QuitStopped).
MeshData* ObjBuild(ObjLists* lists, const wchar* name, TFArray<MeshData*>* parts);

// Reads and builds the OBJ text (both forms as ObjBuild). Null, nothing appended
// and one Error line when the text is refused, holds no face or is a 3DS file.
MeshData* MeshReadObj(const u8* data, u32 bytes, const wchar* name, TFArray<MeshData*>* parts);
// MeshReadObj of the file at path, its bytes let go before the build; null, nothing
// appended and an Error line when it cannot be opened.
MeshData* MeshLoadObj(const wchar* path, TFArray<MeshData*>* parts = nullptr);

// Replaces the normals of a D3DX mesh with positions and normals by area-weighted unit
// vertex normals (a vertex used by no triangle, or only by triangles of zero area,
// gets (0, 0, 0)); no vertex is split. The D3DX result of the first call that
// fails.
Platform::HRESULT MeshComputeNormals(Platform::ID3DXMesh* mesh);
