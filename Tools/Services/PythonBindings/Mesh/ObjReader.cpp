#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"

#include <cmath>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Services/File/File.h"
#include "Services/Handle/Handle.h"

void ObjReader::SkipBlanks() {
    for (int c = Peek(); c == ' ' || c == '\t'; c = Peek())
        ++m_pos;
}

bool ObjReader::AtStatementEnd() const {
    const int c = Peek();
    return c == -1 || c == '\n' || c == '\r' || c == '#';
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
    const unsigned n = Collect(text, [](int c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    });
    const char* end = text;
    const float value = n ? StrToFloat(text, &end) : 0.0f;
    m_pos -= n - unsigned(end - text);
    return value;
}

int ObjReader::ReadInt(char (*written)[64]) {
    char text[64];
    const unsigned n = Collect(text, [](int c) { return (c >= '0' && c <= '9') || c == '-' || c == '+'; });
    const char* end = text;
    const int value = n ? StrToInt(text, &end, 0) : 0;
    m_pos -= n - unsigned(end - text);
    if (written) {
        memcpy(*written, text, size_t(end - text));
        (*written)[end - text] = 0;
    }
    return value;
}

namespace {

float ReadField(ObjReader* reader) {
    reader->SkipBlanks();
    return reader->ReadFloat();
}

Coord3f ReadVector(ObjReader* reader) {
    float v[3];
    for (float& x : v)
        x = ReadField(reader);
    return {v[0], -v[2], -v[1]};
}

struct ObjCorner {
    int pos, tex, normal;
};

void AddCorner(ObjLists* lists, const ObjCorner& corner) {
    lists->posIndex.Add(corner.pos);
    lists->texIndex.Add(corner.tex);
    lists->normalIndex.Add(corner.normal);
}

// The 0-based list index a face field names: 1 to count count from the first
// entry, -1 to -count back from the last entry read so far. written is 0 when the
// field is empty or 0.
i64 ResolveIndex(int written, u32 count) { return written < 0 ? i64(count) + written : i64(written) - 1; }

// One face of any corner count, appended as a fan from its first corner: (0, 1, 2)
// then (k - 1, k, 0) for each further corner k, so a quad gives (0, 1, 2) and
// (2, 3, 0). False with an Error line when an index is out of range or the face has
// fewer than three corners.
bool ReadFace(ObjReader* reader, const wchar* name, ObjLists* lists) {
    ObjCorner first{}, previous{};
    unsigned corners = 0;
    const u32 start = reader->Pos();
    // The field's number as the file writes it: one past the int range reads as the
    // nearest int, which the message must not show in its place.
    char text[64];
    auto refuse = [&](const char* what, unsigned count) {
        LogWrite(LOG_TYPE_ERROR, "MeshLoadObj - '%S' line %u: %s index %s is outside the %u read so far", name,
                 reader->LineOf(start), what, text[0] ? text : "0", count);
        return false;
    };
    // A texture or normal field: -1 when empty or 0, else the resolved index,
    // which must fall inside the list.
    auto optional = [&](const char* what, u32 count, i64* index) {
        const int written = reader->ReadInt(&text);
        *index = written ? ResolveIndex(written, count) : -1;
        return written == 0 || (*index >= 0 && *index < i64(count)) || refuse(what, count);
    };
    for (reader->SkipBlanks(); corners < 3 || !reader->AtStatementEnd(); reader->SkipBlanks()) {
        const int written = reader->ReadInt(&text);
        const i64 p = ResolveIndex(written, lists->positions.Count());
        i64 t = -1, n = -1;
        if (written == 0 || p < 0 || p >= i64(lists->positions.Count()))
            return refuse("position", lists->positions.Count());
        if (reader->Peek() == '/') {
            reader->GetChar();
            if (!optional("texture", lists->texCoords.Count(), &t))
                return false;
            if (reader->Peek() == '/') {
                reader->GetChar();
                if (!optional("normal", lists->normals.Count(), &n))
                    return false;
            }
        }
        const ObjCorner corner{int(p), int(t), int(n)};
        if (corners == 0) {
            first = corner;
        } else if (corners == 2) {
            AddCorner(lists, first);
            AddCorner(lists, previous);
            AddCorner(lists, corner);
        } else if (corners > 2) {
            AddCorner(lists, previous);
            AddCorner(lists, corner);
            AddCorner(lists, first);
        }
        previous = corner;
        ++corners;
    }
    return true;
}

// The statement's keyword: the bytes up to the next blank, tab, line end or end of
// text, at most 7 of them (a longer keyword reads as none).
void ReadKeyword(ObjReader* reader, char keyword[8]) {
    unsigned n = 0;
    for (int c = reader->Peek(); c != -1 && c != ' ' && c != '\t' && c != '\n' && c != '\r'; c = reader->Peek()) {
        reader->GetChar();
        if (n < 8)
            keyword[n] = char(c);
        ++n;
    }
    keyword[n < 8 ? n : 0] = 0;
}

}  // namespace

bool ObjParse(const u8* data, u32 bytes, const wchar* name, ObjLists* lists) {
    // A UTF-8 byte-order mark, as some editors write, is no part of the first line.
    static const u8 BOM[3] = {0xEF, 0xBB, 0xBF};
    if (bytes >= 3 && !memcmp(data, BOM, 3)) {
        data += 3;
        bytes -= 3;
    }
    ObjReader reader(data, bytes);
    CQuitLook look;
    for (; reader.Peek() != -1; reader.SkipLine()) {
        if (look.Stopped(reader.Pos()))
            return false;
        reader.SkipBlanks();
        char keyword[8];
        ReadKeyword(&reader, keyword);
        if (!strcmp(keyword, "v")) {
            lists->positions.Add(ReadVector(&reader));
        } else if (!strcmp(keyword, "vt")) {
            const float u = ReadField(&reader);
            const float v = ReadField(&reader);
            lists->texCoords.Add({u, 1.0f - v});
        } else if (!strcmp(keyword, "vn")) {
            lists->normals.Add(ReadVector(&reader));
        } else if (!strcmp(keyword, "f")) {
            if (!ReadFace(&reader, name, lists))
                return false;
        }
    }
    return true;
}
