/*
 * Turns a mesh into OBJ text or a 3DS byte image, in memory first, then hands the finished buffer
 * to the file replacement. The OBJ path appends formatted lines straight to a char array. The 3DS
 * path checks that counts and indices fit 16 bits, then writes through a chunk writer that fills
 * in each chunk's length when the chunk closes.
 */
#include "Tools/Services/PythonBindings/Mesh/MeshWrite.h"

#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/File/FileReplace.h"

void MeshObjText(const MeshData& mesh, TFArray<char>* out) {
    const unsigned v = mesh.VertexCount();
    // Without the test of v, a mesh with no vertices would pass, since 0 >= 0. A list shorter than
    // the positions is left out whole, because faces use one number for every attribute.
    const bool normals = v && mesh.normal.Count() >= v;
    const bool texCoords = mesh.texCoord[0].Count() >= v && mesh.texCoord[0].Count();
    out->SetCount(0);
    StrPrintfAppend(out, "o Mesh01\n");
    StrPrintfAppend(out, "g default\n");
    for (unsigned i = 0; i < v; ++i) {
        const Coord3f& p = mesh.position[i];
        StrPrintfAppend(out, "v %f %f %f\n", p.x, -p.z, -p.y);
    }
    if (normals)
        for (unsigned i = 0; i < v; ++i) {
            const Coord3f& n = mesh.normal[i];
            StrPrintfAppend(out, "vn %f %f %f\n", n.x, -n.z, -n.y);
        }
    if (texCoords)
        for (unsigned i = 0; i < v; ++i) {
            const Coord2f& t = mesh.texCoord[0][i];
            StrPrintfAppend(out, "vt %f %f %f\n", t.x, 1.0f - t.y, 0.0f);
        }
    // A trailing group of fewer than three indices is dropped.
    for (unsigned i = 0; i + 2 < mesh.index.Count(); i += 3) {
        // OBJ counts from 1, so stored 0, 1, 2 becomes "f 1 3 2". The reader reverses that to 1,
        // 2, 0, the same winding starting from another corner.
        int a = mesh.index[i] + 1, b = mesh.index[i + 2] + 1, c = mesh.index[i + 1] + 1;
        if (normals && texCoords)
            StrPrintfAppend(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
        else if (texCoords)
            StrPrintfAppend(out, "f %d/%d %d/%d %d/%d\n", a, a, b, b, c, c);
        else if (normals)
            StrPrintfAppend(out, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c);
        else
            StrPrintfAppend(out, "f %d %d %d\n", a, b, c);
    }
    // The appended text keeps its terminating zero byte, which the file holds.
}

bool MeshSaveObj(const MeshData& mesh, const wchar* path) {
    TFArray<char> text;
    MeshObjText(mesh, &text);
    return FileReplaceOrLog("MeshSaveObj", path, text.Ptr(), text.Count());
}

namespace {

// Little-endian bytes and a stack of open chunks.
class ChunkWriter {
public:
    explicit ChunkWriter(TFArray<u8>* out) : m_out(out) {}
    void Put(const void* data, unsigned bytes) { m_out->Append(static_cast<const u8*>(data), bytes); }
    // Keeps the low 16 bits only, so callers must check the range first.
    void U16(u32 value) {
        u8 b[2] = {u8(value), u8(value >> 8)};
        Put(b, 2);
    }
    void U32(u32 value) {
        u8 b[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
        Put(b, 4);
    }
    void Float(float value) {
        u32 bits;
        memcpy(&bits, &value, 4);
        U32(bits);
    }
    void Open(u32 id) {
        U16(id);
        // Holds the place of the length until Close.
        U32(0);
        // An offset, not a pointer, because later appends may move the buffer.
        m_open.Add(m_out->Count());
    }
    // Needs an open chunk. One opened at byte 0 has start 6; after two bytes of content the count
    // is 8, so the length 8 goes into bytes 2 to 5.
    void Close() {
        unsigned start = m_open.Pop();
        u32 length = m_out->Count() - start + 6;
        u8 b[4] = {u8(length), u8(length >> 8), u8(length >> 16), u8(length >> 24)};
        memcpy(m_out->Ptr() + start - 4, b, 4);
    }
    void CloseAll() {
        while (m_open.Count())
            Close();
    }

private:
    TFArray<u8>* m_out;
    TFArray<unsigned> m_open;
};

}  // namespace

bool Mesh3dsImage(const MeshData& mesh, TFArray<u8>* out) {
    out->SetCount(0);
    const unsigned v = mesh.VertexCount();
    const unsigned triangles = mesh.index.Count() / 3;
    // Both counts are stored as u16, so 65535 passes and 65536 is refused before any byte is
    // written.
    if (v > 0xFFFF || triangles > 0xFFFF) {
        LogWrite(LOG_TYPE_ERROR, "MeshSave3ds - %u vertices and %u triangles do not fit a 3DS file (65535 each)", v,
                 triangles);
        return false;
    }
    // Once every index is below v, U16 can't cut one short.
    for (unsigned i = 0; i < triangles * 3; ++i)
        if (mesh.index[i] >= v) {
            LogWrite(LOG_TYPE_ERROR, "MeshSave3ds - index %u is not below the vertex count %u", mesh.index[i], v);
            return false;
        }
    ChunkWriter w(out);
    w.Open(0x4D4D);
    w.Open(0x3D3D);
    w.Open(0x4000);
    // Seven bytes: six letters and the terminating zero.
    w.Put("Mesh01", 7);
    w.Open(0x4100);
    w.Open(0x4110);
    w.U16(v);
    for (unsigned i = 0; i < v; ++i) {
        w.Float(mesh.position[i].x);
        w.Float(mesh.position[i].y);
        w.Float(mesh.position[i].z);
    }
    w.Close();
    w.Open(0x4120);
    w.U16(triangles);
    for (unsigned i = 0; i < triangles * 3; i += 3) {
        w.U16(mesh.index[i]);
        w.U16(mesh.index[i + 1]);
        w.U16(mesh.index[i + 2]);
        w.U16(0);
    }
    w.Close();
    if (mesh.texCoord[0].Count() && mesh.texCoord[0].Count() >= v) {
        w.Open(0x4140);
        w.U16(v);
        for (unsigned i = 0; i < v; ++i) {
            w.Float(mesh.texCoord[0][i].x);
            w.Float(mesh.texCoord[0][i].y);
        }
        w.Close();
    }
    w.Open(0x4150);
    for (unsigned i = 0; i < triangles; ++i)
        w.U32(1);
    // Enclosing chunks are still open here, so their lengths take in everything nested inside
    // them.
    w.CloseAll();
    return true;
}

bool MeshSave3ds(const MeshData& mesh, const wchar* path) {
    TFArray<u8> image;
    // A refused mesh stops at the first operand, leaving any existing file untouched.
    return Mesh3dsImage(mesh, &image) && FileReplaceOrLog("MeshSave3ds", path, image.Ptr(), image.Count());
}
