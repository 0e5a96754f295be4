#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"

#include <cmath>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/File/File.h"
#include "Services/Handle/Handle.h"

void ObjReader::UngetChar(int c) {
    if (m_pos > 0 && int(i8(m_data[m_pos - 1])) == c)
        --m_pos;
}

void ObjReader::SkipSpace() {
    for (int c = Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = Peek())
        ++m_pos;
}

void ObjReader::SkipLine() {
    int c;
    do {
        c = GetChar();
    } while (c != -1 && c != '\n' && c != '\r');
    for (c = Peek(); c == '\n' || c == '\r'; c = Peek())
        ++m_pos;
}

u32 ObjReader::LineOf(u32 pos) const {
    u32 line = 1;
    for (u32 i = 0; i < pos && i < m_bytes; ++i)
        if (m_data[i] == '\n' || (m_data[i] == '\r' && (i + 1 >= m_bytes || m_data[i + 1] != '\n')))
            ++line;
    return line;
}

template <class Accept>
unsigned ObjReader::Collect(char* text, Accept accept) {
    unsigned n = 0;
    while (n < 63) {
        int c = Peek();
        if (c == -1 || !accept(c))
            break;
        text[n++] = char(c);
        ++m_pos;
    }
    text[n] = 0;
    return n;
}

float ObjReader::ReadFloat() {
    char text[64];
    Collect(text, [](int c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e'; });
    return text[0] ? StrToFloat(text, nullptr) : 0.0f;
}

int ObjReader::ReadInt() {
    char text[64];
    Collect(text, [](int c) { return (c >= '0' && c <= '9') || c == '-'; });
    return text[0] ? StrToInt(text, nullptr, 0) : 0;
}

namespace {

Coord3f ReadVector(ObjReader* reader) {
    float v[3];
    for (float& x : v) {
        x = reader->ReadFloat();
        reader->SkipSpace();
    }
    return {v[0], -v[2], -v[1]};
}

// One face of at most four corners appended as one or two triangles; false with
// an Error line when an index is out of range.
bool ReadFace(ObjReader* reader, const wchar* name, ObjLists* lists) {
    int pos[4], tex[4], normal[4];
    int corners = 0;
    const u32 start = reader->Pos();
    auto refuse = [&](const char* what, i64 index, unsigned count) {
        LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S' line %u: %s index %lld is outside the %u read so far", name,
                 reader->LineOf(start), what, (long long)(index + 1), count);
        return false;
    };
    while (corners < 4) {
        if (corners == 3) {
            int c = reader->Peek();
            if (c < '0' || c > '9')
                break;
        }
        i64 p = i64(reader->ReadInt()) - 1, t = -1, n = -1;
        if (p < 0 || p >= i64(lists->positions.Count()))
            return refuse("position", p, lists->positions.Count());
        if (reader->Peek() == '/') {
            reader->GetChar();
            t = i64(reader->ReadInt()) - 1;
            if (t < -1 || t >= i64(lists->texCoords.Count()))
                return refuse("texture", t, lists->texCoords.Count());
            if (reader->Peek() == '/') {
                reader->GetChar();
                n = i64(reader->ReadInt()) - 1;
                if (n < -1 || n >= i64(lists->normals.Count()))
                    return refuse("normal", n, lists->normals.Count());
            }
        }
        pos[corners] = int(p);
        tex[corners] = int(t);
        normal[corners] = int(n);
        ++corners;
        reader->SkipSpace();
    }
    static constexpr int ORDER[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < (corners == 4 ? 6 : 3); ++i) {
        lists->posIndex.Add(pos[ORDER[i]]);
        lists->texIndex.Add(tex[ORDER[i]]);
        lists->normalIndex.Add(normal[ORDER[i]]);
    }
    return true;
}

}  // namespace

bool ObjParse(const u8* data, u32 bytes, const wchar* name, ObjLists* lists) {
    ObjReader reader(data, bytes);
    for (;;) {
        int c = reader.GetChar();
        if (c == -1)
            return true;
        int next = reader.Peek();
        if (c == '\n' || c == '\r') {
            // A line end here ends an empty line: the statement after it is read.
            reader.SkipSpace();
        } else if (c == 'v' && next == ' ') {
            reader.GetChar();
            lists->positions.Add(ReadVector(&reader));
        } else if (c == 'v' && next == 't') {
            reader.GetChar();
            reader.GetChar();
            float u = reader.ReadFloat();
            reader.SkipSpace();
            float v = reader.ReadFloat();
            reader.SkipSpace();
            lists->texCoords.Add({u, 1.0f - v});
        } else if (c == 'v' && next == 'n') {
            reader.GetChar();
            reader.GetChar();
            lists->normals.Add(ReadVector(&reader));
        } else if (c == 'f' && next == ' ') {
            reader.GetChar();
            if (!ReadFace(&reader, name, lists))
                return false;
        } else {
            reader.SkipLine();
        }
    }
}
