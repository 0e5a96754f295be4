#include "Services/Xml/Xml.h"

#include <cstdarg>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Services/File/File.h"
#include "Services/File/FileReplace.h"

namespace IXml {

namespace {

constexpr u32 BXML_MAGIC = 0x6c6d7862;  // "bxml"
constexpr unsigned BXML_HEADER_BYTES = 8;
constexpr u8 HEAD_LONG = 0x80;
constexpr u8 HEAD_TEXT = 0x40;
constexpr u8 HEAD_ATTRIBUTES = 0x3F;
constexpr unsigned SHORT_HEAD_ATTRIBUTES = 64;
constexpr unsigned SHORT_HEAD_CHILDREN = 256;

u32 ReadU32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

void WriteU32(u8* p, u32 value) {
    p[0] = u8(value);
    p[1] = u8(value >> 8);
    p[2] = u8(value >> 16);
    p[3] = u8(value >> 24);
}

void AppendU32(TFArray<u8>* buffer, u32 value) { WriteU32(buffer->Extend(4), value); }

// Decodes text-form bytes into count + 1 characters at out (at most; returns the
// characters written before the NUL): well-formed UTF-8 (including the three-byte form
// of single surrogates that the writer produces for characters above U+FFFF) becomes
// UTF-16; any other byte is taken as one character, so 8-bit documents still load.
unsigned DecodeInto(wchar* out, const u8* s, unsigned count) {
    unsigned n = 0;
    for (unsigned i = 0; i < count;) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= count) {
            u64 word;
            MemCopy(&word, s + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            for (unsigned k = 0; k < 8; ++k)
                out[n + k] = static_cast<wchar>(s[i + k]);
            i += 8;
            n += 8;
        }
        if (i >= count)
            break;
        u32 b = s[i];
        if (b < 0x80) {
            out[n++] = static_cast<wchar>(b);
            ++i;
            continue;
        }
        auto cont = [&](unsigned k) { return i + k < count && (s[i + k] & 0xC0) == 0x80; };
        if (b >= 0xC2 && b <= 0xDF && cont(1)) {
            out[n++] = static_cast<wchar>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2) && (b != 0xE0 || s[i + 1] >= 0xA0)) {
            out[n++] = static_cast<wchar>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3) &&
                   (b != 0xF0 || s[i + 1] >= 0x90) && (b != 0xF4 || s[i + 1] < 0x90)) {
            u32 cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            cp -= 0x10000;
            out[n++] = static_cast<wchar>(0xD800 + (cp >> 10));
            out[n++] = static_cast<wchar>(0xDC00 + (cp & 0x3FF));
            i += 4;
        } else {
            out[n++] = static_cast<wchar>(b);
            ++i;
        }
    }
    out[n] = 0;
    return n;
}

// Whether XML 1.0 allows the code point in a document: tab, line feed, carriage
// return and every character from the space on, except surrogates and U+FFFE, U+FFFF.
bool XmlCharAllowed(u32 cp) {
    if (cp < 0x20)
        return cp == '\t' || cp == '\n' || cp == '\r';
    return (cp < 0xD800 || cp > 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

// Whether p points at a lead surrogate followed by a trail surrogate.
bool IsSurrogatePair(const wchar* p) { return p[0] >= 0xD800 && p[0] < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000; }

bool IsWhitespace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EndsName(int c) { return c == -1 || IsWhitespace(c) || c == '>' || c == '/' || c == '='; }

// Whether the text reader reads name back as written: it ends a name at whitespace,
// '>', '/' and '=', and takes "<!" for a comment and "<?" for a processing instruction.
// Names made by scripts hold less (XmlIsName); loaded documents may hold any of these.
bool TextHoldsName(const wchar* name, bool element) {
    if (!name)
        return true;
    if (element && (name[0] == '!' || name[0] == '?'))
        return false;
    for (const wchar* p = name; *p; ++p)
        if (EndsName(*p))
            return false;
    return true;
}

// Equality of two short byte runs (names), without a library call.
bool SameBytes(const u8* a, const u8* b, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Classes of the bytes that the span scans stop at.
enum : u8 {
    CLASS_LINE = 1,       // '\n', '\r'
    CLASS_END = 2,        // 0xFF, read as the end of the data
    CLASS_QUOTE = 4,      // '"'
    CLASS_APOSTROPHE = 8, // '\''
    CLASS_LESS = 16,      // '<'
    CLASS_AMPERSAND = 32, // '&'
};

constexpr u8 ByteClass(u8 c) {
    return c == '\n' || c == '\r' ? CLASS_LINE
         : c == 0xFF               ? CLASS_END
         : c == '"'                ? CLASS_QUOTE
         : c == '\''               ? CLASS_APOSTROPHE
         : c == '<'                ? CLASS_LESS
         : c == '&'                ? CLASS_AMPERSAND
                                   : 0;
}

constexpr struct ByteClasses {
    u8 table[256];
    constexpr ByteClasses() : table() {
        for (unsigned c = 0; c < 256; ++c)
            table[c] = ByteClass(static_cast<u8>(c));
    }
    constexpr u8 operator[](unsigned c) const { return table[c]; }
} s_byteClass;

}  // namespace

// ---- Reader -----------------------------------------------------------------------

// The document bytes and the read position. Reading yields the byte at m_pos, or -1 at
// the end of the data and at a byte 0xFF (which is never consumed). Lines end at a line
// feed or at a carriage return not followed by one, so CR LF, LF and CR documents all
// count their lines truly (files made on Linux end their lines in a bare line feed, so
// counting carriage returns alone would put every error on line 1). The hot scans
// (whitespace, names, values, text) run over spans of the bytes and keep the line count
// as the byte-wise reading would.
struct XmlReader {
    CQuitLook m_look;  // a long document stops at an element once a quit signal came
    const u8* m_bytes = nullptr;
    unsigned m_size = 0;
    TFArray<u8> m_file;       // the bytes of a document read from a file
    TFArray<u8> m_converted;  // a UTF-16 document's text as UTF-8
    unsigned m_pos = 0;
    unsigned m_line = 1;
    unsigned m_table = 0;   // compact form: start of the string table
    TFArray<u8> m_scratch;  // bytes of a value or text that holds entities
    CXmlArena* m_arena = nullptr;
    TFArray<CXmlNode*> m_children;  // children of the open elements, innermost last
    TFArray<const wchar*> m_pairs;  // attribute names and values of the element being read

    // Names, each decoded once per document: cells of (hash, bytes, text).
    struct NameCell {
        u32 hash;
        u32 length;
        const u8* bytes;
        const wchar* text;
    };
    TFArray<NameCell, CArrayGrowExact> m_names;
    unsigned m_nameCount = 0;
    struct RecentName {
        u32 length;
        u8 bytes[20];  // a copy: the name's first place in the document is long out of cache
        const wchar* text;
    };
    RecentName m_recent[128] = {};

    unsigned Size() const { return m_size; }
    int Peek() const {
        if (m_pos >= m_size || m_bytes[m_pos] == 0xFF)
            return -1;
        return m_bytes[m_pos];
    }
    bool EndsLine(unsigned pos) const {
        u8 c = m_bytes[pos];
        return c == '\n' || (c == '\r' && (pos + 1 >= m_size || m_bytes[pos + 1] != '\n'));
    }
    int Get() {
        int c = Peek();
        if (c >= 0) {
            if (EndsLine(m_pos))
                ++m_line;
            ++m_pos;
        }
        return c;
    }
    void SkipWhitespace() {
        unsigned pos = m_pos;
        while (pos < m_size && IsWhitespace(m_bytes[pos])) {
            if (EndsLine(pos))
                ++m_line;
            ++pos;
        }
        m_pos = pos;
    }
    // Advances over a name; returns its length (it starts at the old m_pos). A name
    // holds no line break: whitespace ends it.
    unsigned SkipName() {
        unsigned start = m_pos;
        unsigned pos = start;
        while (pos < m_size && !EndsName(m_bytes[pos] == 0xFF ? -1 : m_bytes[pos]))
            ++pos;
        m_pos = pos;
        return pos - start;
    }
    // Advances over bytes up to (not including) the first of stop1, stop2, a byte 0xFF
    // or the end, counting lines; returns that position.
    unsigned ScanTo(u8 stop1, u8 stop2) {
        const u8 stops = ByteClass(stop1) | ByteClass(stop2) | CLASS_END | CLASS_LINE;
        const u8* bytes = m_bytes;
        unsigned pos = m_pos;
        unsigned line = m_line;
        for (;;) {
            while (pos < m_size && !(s_byteClass[bytes[pos]] & stops))
                ++pos;
            if (pos >= m_size || !(s_byteClass[bytes[pos]] & CLASS_LINE))
                break;
            if (EndsLine(pos))
                ++line;
            ++pos;
        }
        m_pos = pos;
        m_line = line;
        return pos;
    }
    // After "&": appends the entity's character to m_scratch as UTF-8: one of the five
    // named entities, or a character reference "&#" decimal ";" or "&#x" hexadecimal ";"
    // to a character XML allows. At most 15 bytes are read, stopping after ';'; the end
    // of the data or the terminator fails.
    bool ReadEntity(int terminator) {
        char entity[16];
        unsigned count = 0;
        while (count < 15) {
            int c = Get();
            if (c < 0 || c == terminator)
                return false;
            entity[count++] = static_cast<char>(c);
            if (c == ';')
                break;
        }
        entity[count] = 0;
        if (entity[0] == '#')
            return ReadCharacterReference(entity + 1);
        static const struct {
            const char* name;
            u8 ch;
        } s_entities[] = {
            {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}, {"lt;", '<'}, {"gt;", '>'},
        };
        for (const auto& e : s_entities) {
            if (!StrCmp(entity, e.name, 0xFFFFFFFF)) {
                m_scratch.Add(e.ch);
                return true;
            }
        }
        return false;
    }
    // The digits of a character reference after "&#", through its ';'.
    bool ReadCharacterReference(const char* digits) {
        const bool hex = *digits == 'x';
        digits += hex;
        u32 cp = 0;
        const char* p = digits;
        for (; *p != ';'; ++p) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9'                   ? c - '0'
                            : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                           : -1;
            if (digit < 0)
                return false;  // not a digit, or no ';' within the bytes read
            cp = cp * (hex ? 16 : 10) + u32(digit);
            if (cp > 0x10FFFF)
                return false;
        }
        if (p == digits || !XmlCharAllowed(cp))
            return false;
        char bytes[4];
        m_scratch.Append(reinterpret_cast<u8*>(bytes), Utf8Encode(cp, bytes));
        return true;
    }
    // True when the bytes at m_pos begin with text.
    bool At(const char* text) const {
        const unsigned length = StrLen(text);
        return m_size - m_pos >= length && SameBytes(m_bytes + m_pos, reinterpret_cast<const u8*>(text), length);
    }
    // Consumes bytes through the first occurrence of end (counting lines); false at the
    // end of the data or a byte 0xFF.
    bool SkipPast(const char* end) {
        while (!At(end))
            if (Get() < 0)
                return false;
        for (const char* p = end; *p; ++p)
            Get();
        return true;
    }
    // Restores a position taken earlier (m_pos and m_line together).
    void Rewind(unsigned pos, unsigned line) {
        m_pos = pos;
        m_line = line;
    }

    // The text of count bytes at s, decoded (text form) or widened byte by byte
    // (compact form), in the arena.
    const wchar* Text(const u8* s, unsigned count, bool widen) {
        wchar* out = m_arena->AllocChars(size_t(count) + 1);
        if (!widen) {
            DecodeInto(out, s, count);
        } else {
            for (unsigned i = 0; i < count; ++i)
                out[i] = s[i];
            out[count] = 0;
        }
        return out;
    }
    // A name: the same bytes give the same text, decoded once.
    const wchar* Name(const u8* s, unsigned count, bool widen) {
        // Documents repeat a few names: a small cache keyed by the first byte and the
        // length answers most of them before any hashing.
        if (count > sizeof(RecentName::bytes))
            return LookUpName(s, count, widen);
        const unsigned key = count ? s[0] + 7u * s[count - 1] + 13u * count : 0;
        RecentName& recent = m_recent[key & (arrsize(m_recent) - 1)];
        if (recent.text && recent.length == count && SameBytes(recent.bytes, s, count))
            return recent.text;
        const wchar* text = LookUpName(s, count, widen);
        recent.length = count;
        recent.text = text;
        MemCopy(recent.bytes, s, count);
        return text;
    }
    const wchar* LookUpName(const u8* s, unsigned count, bool widen) {
        u32 hash = 2166136261u;
        for (unsigned i = 0; i < count; ++i)
            hash = (hash ^ s[i]) * 16777619u;
        if (!m_names.Count()) {
            m_names.Realloc(256, 256);
            MemZero(m_names.Ptr(), m_names.Count() * sizeof(NameCell));
        }
        unsigned mask = m_names.Count() - 1;
        unsigned at = hash & mask;
        for (; m_names[at].text; at = (at + 1) & mask) {
            const NameCell& cell = m_names[at];
            if (cell.hash == hash && cell.length == count && SameBytes(cell.bytes, s, count))
                return cell.text;
        }
        const wchar* text = Text(s, count, widen);
        m_names[at] = {hash, count, s, text};
        if (++m_nameCount * 2 > m_names.Count())
            GrowNames();
        return text;
    }
    void GrowNames() {
        unsigned oldCount = m_names.Count();
        NameCell* old = m_names.Detach();
        m_names.Realloc(oldCount * 2, oldCount * 2);
        MemZero(m_names.Ptr(), m_names.Count() * sizeof(NameCell));
        unsigned mask = m_names.Count() - 1;
        for (unsigned i = 0; i < oldCount; ++i) {
            if (!old[i].text)
                continue;
            unsigned at = old[i].hash & mask;
            while (m_names[at].text)
                at = (at + 1) & mask;
            m_names[at] = old[i];
        }
        MemFree(old);
    }

    CXmlNode* NewNode() {
        CXmlNode* node = new (m_arena->Alloc(sizeof(CXmlNode))) CXmlNode;
        node->m_arena = m_arena;
        m_arena->AddNode();
        return node;
    }
    // Gives node the attributes gathered from m_pairs[base] on.
    void TakeAttributes(CXmlNode* node, unsigned base) {
        unsigned count = (m_pairs.Count() - base) / 2;
        if (count) {
            auto* attributes = static_cast<CXmlNode::Attribute*>(m_arena->Alloc(count * sizeof(CXmlNode::Attribute)));
            for (unsigned i = 0; i < count; ++i) {
                CXmlNode::Attribute* attribute = new (attributes + i) CXmlNode::Attribute;
                attribute->m_name.Borrow(m_pairs[base + 2 * i]);
                attribute->m_value.Borrow(m_pairs[base + 2 * i + 1]);
            }
            node->m_attributes.Borrow(attributes, count);
        }
        m_pairs.Trim(base);
    }
    // Gives node the children gathered from m_children[base] on (also after a failure,
    // so that deleting the tree deletes them).
    void TakeChildren(CXmlNode* node, unsigned base) {
        unsigned count = m_children.Count() - base;
        if (count) {
            auto* children = static_cast<CXmlNode**>(m_arena->Alloc(count * sizeof(CXmlNode*)));
            MemCopy(children, m_children.Ptr() + base, count * sizeof(CXmlNode*));
            node->m_child.Borrow(children, count);
        }
        m_children.Trim(base);
    }
};

namespace {

// After "<": skips a document type declaration through its closing '>'. Its internal
// subset (in brackets) is stepped over, quoted strings and comments included; nothing
// in it is read or fetched, so its entities stay unknown.
bool SkipDoctype(XmlReader& reader) {
    unsigned brackets = 0;
    for (;;) {
        if (brackets && reader.At("<!--")) {
            if (!reader.SkipPast("-->"))
                return false;
            continue;
        }
        const int c = reader.Get();
        if (c < 0)
            return false;
        if (c == '"' || c == '\'') {
            const char quote[2] = {static_cast<char>(c), 0};
            if (!reader.SkipPast(quote))
                return false;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets) {
            --brackets;
        } else if (c == '>' && !brackets) {
            return true;
        }
    }
}

}  // namespace

// Recognises the form and positions the reader at the root element.
bool XmlDetect(XmlReader& reader, bool* binary) {
    ASSERT(!reader.m_pos);
    const u8* data = reader.m_bytes;
    unsigned size = reader.Size();
    if (size >= BXML_HEADER_BYTES && ReadU32(data) == BXML_MAGIC) {
        u32 table = ReadU32(data + 4);
        // A document cut inside its records has its table offset past its end, so it is
        // not recognised either: only records that run into a table still present give
        // a parse error.
        if (table > size || data[size - 1] != 0)
            return false;
        reader.m_table = table;
        reader.m_pos = BXML_HEADER_BYTES;
        *binary = true;
        return true;
    }
    *binary = false;
    static const u8 s_bom[] = {0xEF, 0xBB, 0xBF};
    if (size && data[0] == s_bom[0]) {
        if (size < 3 || data[1] != s_bom[1] || data[2] != s_bom[2])
            return false;
        reader.m_pos = 3;
    }
    bool firstInstruction = true;
    for (;;) {
        int c = reader.Get();
        if (c < 0)
            return false;
        if (c != '<')
            continue;
        if (reader.At("!--")) {
            if (!reader.SkipPast("-->"))
                return false;
            continue;
        }
        if (reader.At("!DOCTYPE")) {
            if (!SkipDoctype(reader))
                return false;
            continue;
        }
        if (reader.Peek() != '?') {
            reader.Rewind(reader.m_pos - 1, reader.m_line);
            return true;
        }
        if (firstInstruction) {
            unsigned start = reader.m_pos;
            unsigned length = reader.SkipName();
            const char* name = reinterpret_cast<const char*>(data + start);
            bool xml = (length == 4 && !StrCmpI(name, "?xml", 4)) ||
                       (length == 15 && !StrCmpI(name, "?xml-stylesheet", 15));
            if (!xml)
                return false;
            firstInstruction = false;
        }
        for (;;) {
            c = reader.Get();
            if (c < 0)
                return false;
            if (c == '?' && reader.Peek() == '>') {
                reader.Get();
                break;
            }
        }
    }
}

namespace {

const char* const CDATA_START = "<![CDATA[";

// Reads bytes up to the terminator (consumed) into a string in the arena; '&' starts an
// entity and, in text, a CDATA section is taken as it stands. end tells whether the terminator is quote (a value) or "</" (text, where a
// lone '<' is an ordinary byte).
const wchar* ReadContent(XmlReader& reader, int quote) {
    const bool text = quote == '<';
    bool copied = false;
    for (;;) {
        const unsigned start = reader.m_pos;
        const unsigned stop = reader.ScanTo(static_cast<u8>(quote), '&');
        if (stop >= reader.Size() || reader.m_bytes[stop] == 0xFF)
            return nullptr;
        if (text && reader.At(CDATA_START)) {
            // A CDATA section: its bytes as they stand, '&' and '<' included.
            if (!copied) {
                reader.m_scratch.Trim(0);
                copied = true;
            }
            reader.m_scratch.Append(reader.m_bytes + start, stop - start);
            for (const char* p = CDATA_START; *p; ++p)
                reader.Get();
            const unsigned cdataStart = reader.m_pos;
            if (!reader.SkipPast("]]>"))
                return nullptr;
            reader.m_scratch.Append(reader.m_bytes + cdataStart, reader.m_pos - 3 - cdataStart);
            continue;
        }
        if (text && reader.m_bytes[stop] == '<' && reader.Peek() == '<' &&
            (stop + 1 >= reader.Size() || reader.m_bytes[stop + 1] != '/')) {
            // A '<' inside text that does not start "</": an ordinary byte.
            reader.Get();
            if (!copied) {
                reader.m_scratch.Trim(0);
                copied = true;
            }
            reader.m_scratch.Append(reader.m_bytes + start, stop + 1 - start);
            continue;
        }
        if (reader.m_bytes[stop] == '&') {
            if (!copied) {
                reader.m_scratch.Trim(0);
                copied = true;
            }
            reader.m_scratch.Append(reader.m_bytes + start, stop - start);
            reader.Get();
            if (!reader.ReadEntity(quote))
                return nullptr;
            continue;
        }
        // The terminator.
        reader.Get();
        if (text)
            reader.Get();  // the '/'
        if (!copied)
            return reader.Text(reader.m_bytes + start, stop - start, false);
        reader.m_scratch.Append(reader.m_bytes + start, stop - start);
        return reader.Text(reader.m_scratch.Ptr(), reader.m_scratch.Count(), false);
    }
}

bool ParseChildren(XmlReader& reader, unsigned depth);

}  // namespace

bool XmlParseText(XmlReader& reader, CXmlNode* node, unsigned depth) {
    if (depth > XML_MAX_DEPTH || reader.m_look.Stopped(reader.m_pos))
        return false;
    node->m_line = reader.m_line;
    reader.SkipWhitespace();
    if (reader.Get() != '<')
        return false;
    reader.SkipWhitespace();
    const unsigned nameStart = reader.m_pos;
    const unsigned nameLength = reader.SkipName();
    node->m_name.Borrow(reader.Name(reader.m_bytes + nameStart, nameLength, false));

    const unsigned pairs = reader.m_pairs.Count();
    for (;;) {
        reader.SkipWhitespace();
        int c = reader.Peek();
        if (c == '/' || c == '>' || c < 0)
            break;
        unsigned attrStart = reader.m_pos;
        unsigned attrLength = reader.SkipName();
        reader.SkipWhitespace();
        if (reader.Get() != '=')
            return false;
        reader.SkipWhitespace();
        int quote = reader.Get();
        if (quote != '"' && quote != '\'')
            return false;
        const wchar* value = ReadContent(reader, quote);
        if (!value)
            return false;
        const wchar** pair = reader.m_pairs.Extend(2);
        pair[0] = reader.Name(reader.m_bytes + attrStart, attrLength, false);
        pair[1] = value;
    }
    reader.TakeAttributes(node, pairs);

    if (reader.Peek() == '/') {
        reader.Get();
        reader.SkipWhitespace();
        if (reader.Get() != '>')
            return false;
        reader.SkipWhitespace();
        return true;
    }
    if (reader.Get() != '>')
        return false;
    const unsigned contentPos = reader.m_pos;
    const unsigned contentLine = reader.m_line;
    reader.SkipWhitespace();

    if (reader.Peek() == '<' && !reader.At(CDATA_START)) {
        const unsigned base = reader.m_children.Count();
        bool ok = ParseChildren(reader, depth);
        reader.TakeChildren(node, base);
        if (!ok)
            return false;
    } else {
        // The text keeps its leading and trailing whitespace.
        reader.Rewind(contentPos, contentLine);
        const wchar* text = ReadContent(reader, '<');
        if (!text)
            return false;
        node->m_text.Borrow(text);
    }

    // End tag, after "</".
    reader.SkipWhitespace();
    unsigned endStart = reader.m_pos;
    unsigned endLength = reader.SkipName();
    if (endLength != nameLength || !SameBytes(reader.m_bytes + endStart, reader.m_bytes + nameStart, nameLength))
        return false;
    reader.SkipWhitespace();
    if (reader.Get() != '>')
        return false;
    reader.SkipWhitespace();
    return true;
}

namespace {

// The child elements and comments up to "</" (consumed); each child is pushed on the
// reader's child stack before it is read.
bool ParseChildren(XmlReader& reader, unsigned depth) {
    for (;;) {
        unsigned pos = reader.m_pos;
        unsigned line = reader.m_line;
        if (reader.Get() != '<')
            return false;
        reader.SkipWhitespace();
        int c = reader.Peek();
        if (c == '/') {
            reader.Get();
            return true;
        }
        if (c == '!') {
            reader.Get();
            if (reader.Get() != '-' || reader.Get() != '-')
                return false;
            // Dashes go in pairs: "--" is consumed and the byte after it tested.
            for (;;) {
                c = reader.Get();
                if (c < 0)
                    return false;
                if (c == '-' && reader.Peek() == '-') {
                    reader.Get();
                    if (reader.Peek() == '>') {
                        reader.Get();
                        break;
                    }
                }
            }
            reader.SkipWhitespace();
            continue;
        }
        reader.Rewind(pos, line);
        CXmlNode* child = reader.NewNode();
        reader.m_children.Add(child);
        if (!XmlParseText(reader, child, depth + 1))
            return false;
    }
}

// Reads a string offset of the compact form; names are shared, other strings widened
// each time.
const wchar* ReadBinaryString(XmlReader& reader, bool name) {
    if (reader.m_table - reader.m_pos < 4)
        return nullptr;
    const u8* data = reader.m_bytes;
    u64 at = u64(reader.m_table) + ReadU32(data + reader.m_pos);
    reader.m_pos += 4;
    if (at >= reader.Size())
        return nullptr;
    // The document's last byte is a NUL (checked on detection), so the string ends.
    const u8* str = data + at;
    unsigned length = StrLen(reinterpret_cast<const char*>(str));
    return name ? reader.Name(str, length, true) : reader.Text(str, length, true);
}

}  // namespace

bool XmlParseBinary(XmlReader& reader, CXmlNode* node, unsigned depth) {
    if (depth > XML_MAX_DEPTH || reader.m_pos >= reader.m_table || reader.m_look.Stopped(reader.m_pos))
        return false;
    const u8* data = reader.m_bytes;
    const u8 head = data[reader.m_pos];
    u32 attributes, children;
    if (!(head & HEAD_LONG)) {
        if (reader.m_table - reader.m_pos < 2)
            return false;
        attributes = head & HEAD_ATTRIBUTES;
        children = data[reader.m_pos + 1];
        reader.m_pos += 2;
    } else {
        if (reader.m_table - reader.m_pos < 9)
            return false;
        attributes = ReadU32(data + reader.m_pos + 1);
        children = ReadU32(data + reader.m_pos + 5);
        reader.m_pos += 9;
    }
    node->m_line = 0;
    const wchar* name = ReadBinaryString(reader, true);
    if (!name)
        return false;
    node->m_name.Borrow(name);
    if (head & HEAD_TEXT) {
        const wchar* text = ReadBinaryString(reader, false);
        if (!text)
            return false;
        node->m_text.Borrow(text);
    }
    // Each attribute takes 8 bytes of records, so a count beyond them is refused before
    // anything is reserved for it.
    if (attributes > (reader.m_table - reader.m_pos) / 8)
        return false;
    const unsigned pairs = reader.m_pairs.Count();
    for (u32 i = 0; i < attributes; ++i) {
        const wchar* attributeName = ReadBinaryString(reader, true);
        const wchar* value = attributeName ? ReadBinaryString(reader, false) : nullptr;
        if (!value)
            return false;
        reader.m_pairs.Add(attributeName);
        reader.m_pairs.Add(value);
    }
    reader.TakeAttributes(node, pairs);
    const unsigned base = reader.m_children.Count();
    bool ok = true;
    for (u32 i = 0; i < children && ok; ++i) {
        CXmlNode* child = reader.NewNode();
        reader.m_children.Add(child);
        ok = XmlParseBinary(reader, child, depth + 1);
    }
    reader.TakeChildren(node, base);
    return ok;
}

namespace {

// A document that starts with a UTF-16 byte-order mark is read as the same text in
// UTF-8: the reader then reads it as it reads any other. Pairs of surrogates become
// one character, a lone surrogate the three bytes the text reader takes back as it; a
// last odd byte is dropped. False when the UTF-8 would not fit an allocation.
bool ConvertUtf16(XmlReader& reader) {
    const u8* data = reader.m_bytes;
    const unsigned size = reader.Size();
    if (size < 2 || !((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
        return true;
    const bool big = data[0] == 0xFE;
    auto unit = [&](unsigned at) { return big ? u32(data[at]) << 8 | data[at + 1] : u32(data[at + 1]) << 8 | data[at]; };
    if (size_t(size / 2) * 3 >= MAX_ALLOC)
        return false;
    reader.m_converted.Realloc(size / 2 * 3, 0);
    for (unsigned at = 2; at + 1 < size; at += 2) {
        u32 cp = unit(at);
        if (cp >= 0xD800 && cp < 0xDC00 && at + 3 < size && unit(at + 2) >= 0xDC00 && unit(at + 2) < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        }
        char bytes[4];
        reader.m_converted.Append(reinterpret_cast<u8*>(bytes), Utf8Encode(cp, bytes));
    }
    reader.m_bytes = reader.m_converted.Ptr();
    reader.m_size = reader.m_converted.Count();
    return true;
}

// Logs a parse error at line of the document from path (null: from memory).
void LogParseError(const wchar* path, unsigned line) {
    if (path)
        LogWrite(LOG_TYPE_ERROR, u"Xml: %s(%u) : parse error", path, line);
    else
        LogWrite(LOG_TYPE_ERROR, "Xml: (line %u) : parse error", line);
}

// Content after the root element is not read; a second element there is most likely a
// document that was meant to hold both, so it is named in a line (comments are not).
void NoteSecondRoot(XmlReader& reader, const wchar* path) {
    reader.SkipWhitespace();
    const unsigned pos = reader.m_pos;
    if (reader.Peek() != '<' || pos + 1 >= reader.m_size)
        return;
    const u8 c = reader.m_bytes[pos + 1];
    if (!((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && c != '_' && c != ':' && c < 0x80)
        return;
    if (path)
        LogWrite(LOG_TYPE_ERROR, u"Xml: %s(%u) : a second root element; it and the rest of the file were not read",
                 path, reader.m_line);
    else
        LogWrite(LOG_TYPE_ERROR, "Xml: (line %u) : a second root element; it and the rest were not read",
                 reader.m_line);
}

// Parses a document already in the reader, read from path (null: from memory).
IXmlNode* ParseDocument(XmlReader& reader, const wchar* path) {
    // A UTF-16 document too large to hold as UTF-8 cannot be read from its first line on.
    if (!ConvertUtf16(reader)) {
        LogParseError(path, 1);
        return nullptr;
    }
    // Bytes of neither form are no document: callers try files that may hold anything,
    // and null alone answers them.
    bool binary = false;
    if (!XmlDetect(reader, &binary))
        return nullptr;
    // Blocks of about twice the document (nodes and wide strings), within limits.
    size_t blockBytes = size_t(reader.Size()) * 2;
    blockBytes = blockBytes < 4096 ? 4096 : blockBytes > (8u << 20) ? (8u << 20) : blockBytes;
    reader.m_arena = new CXmlArena(static_cast<u32>(blockBytes));
    CXmlNode* root = reader.NewNode();
    reader.m_arena->SetRoot(root);
    bool ok = binary ? XmlParseBinary(reader, root, 1) : XmlParseText(reader, root, 1);
    if (!ok) {
        XmlNodeDelete(root);
        // A parse a quit signal stopped found nothing wrong.
        if (!reader.m_look.Stopped())
            LogParseError(path, binary ? 1u : reader.m_line);
        return nullptr;
    }
    if (!binary)
        NoteSecondRoot(reader, path);
    return root;
}

}  // namespace

// ---- Strings ----------------------------------------------------------------------------

void CXmlString::Set(const wchar* source, unsigned count) {
    auto* copy = static_cast<wchar*>(MemAlloc((size_t(count) + 1) * sizeof(wchar), false, __FILE__, __LINE__));
    MemCopy(copy, source, size_t(count) * sizeof(wchar));
    copy[count] = 0;
    Free();
    m_bits = reinterpret_cast<unsigned_ptr>(copy) | 1;
}

void CXmlString::Free() {
    if (m_bits & 1)
        MemFree(const_cast<wchar*>(Ptr()));
    m_bits = 0;
}

// ---- Node ---------------------------------------------------------------------------

CXmlNode::CXmlNode() = default;

// A node's children are already gone (DeleteTree takes them first).
CXmlNode::~CXmlNode() { m_attributes.Clear(); }

// Deletes node and its subtree without recursion, so that no depth of tree can exhaust
// the stack: each node's children are taken onto a list of pending nodes before the node
// goes. Nodes of a loaded document give their references back to its arena together.
void CXmlNode::DeleteTree(CXmlNode* node) {
    TFArray<CXmlNode*> pending;
    pending.SetGrowStep(256);
    pending.Add(node);
    CXmlArena* arena = nullptr;
    u32 released = 0;
    while (pending.Count()) {
        node = *pending.Top();
        pending.Trim(pending.Count() - 1);
        if (unsigned children = node->m_child.Count()) {
            pending.Append(node->m_child.Ptr(), children);
            node->m_child.Trim(0);
        }
        CXmlArena* nodeArena = node->m_arena;
        node->~CXmlNode();
        if (!nodeArena) {
            ::operator delete(node);
            continue;
        }
        // The pending nodes hold references too, so the arena outlives this batch.
        if (nodeArena != arena && released) {
            arena->ReleaseNodes(released);
            released = 0;
        }
        arena = nodeArena;
        ++released;
    }
    if (released)
        arena->ReleaseNodes(released);
}

void CXmlNode::operator delete(CXmlNode* node, std::destroying_delete_t) {
    CXmlArena* arena = node->m_arena;
    if (arena && arena->IsWholeDocument(node)) {
        arena->Free();
        return;
    }
    DeleteTree(node);
}

CXmlNode::Attribute* CXmlNode::AddAttribute() { return new (m_attributes.Extend()) Attribute; }

void CXmlNode::GetAttributeAt(unsigned index, const wchar** name, const wchar** value) const {
    if (!ASSERT(index < m_attributes.Count())) {
        *name = *value = nullptr;
        return;
    }
    *name = m_attributes[index].m_name.Ptr();
    *value = m_attributes[index].m_value.Ptr();
}

void CXmlNode::RemoveAttribute(const wchar* name) {
    for (unsigned i = 0; i < m_attributes.Count(); ++i) {
        if (!StrCmp(m_attributes[i].m_name.Ptr(), name, 0xFFFFFFFF)) {
            m_attributes[i].~Attribute();
            m_attributes.Move(i, i + 1, m_attributes.Count() - i - 1);
            m_attributes.Trim(m_attributes.Count() - 1);
            return;
        }
    }
}

const wchar* CXmlNode::GetAttribute(const wchar* name, const wchar* defaultValue) const {
    for (unsigned i = 0; i < m_attributes.Count(); ++i)
        if (!StrCmp(m_attributes[i].m_name.Ptr(), name, 0xFFFFFFFF))
            return m_attributes[i].m_value.Ptr();
    return defaultValue;
}

void CXmlNode::SetAttribute(const wchar* name, const wchar* format, ...) {
    wchar value[1024];
    va_list args;
    va_start(args, format);
    StrPrintfV(value, arrsize(value), format, args);
    va_end(args);
    Touch();
    Attribute* attribute = nullptr;
    for (unsigned i = 0; i < m_attributes.Count() && !attribute; ++i)
        if (!StrCmp(m_attributes[i].m_name.Ptr(), name, 0xFFFFFFFF))
            attribute = &m_attributes[i];
    if (!attribute) {
        attribute = AddAttribute();
        attribute->m_name.Set(name, StrLen(name));
    }
    attribute->m_value.Set(value, StrLen(value));
}

IXmlNode* CXmlNode::FindChild(const wchar* name) const {
    unsigned index = 0;
    return FindNextChild(name, &index);
}

IXmlNode* CXmlNode::GetChild(unsigned index) const {
    if (!ASSERT(index < m_child.Count()))
        return nullptr;
    return m_child[index];
}

unsigned CXmlNode::CountChildren(const wchar* name) const {
    unsigned count = 0;
    for (unsigned i = 0; i < m_child.Count(); ++i)
        if (m_child[i]->m_name.IsSet() && !StrCmp(m_child[i]->m_name.Ptr(), name, 0xFFFFFFFF))
            ++count;
    return count;
}

IXmlNode* CXmlNode::CreateChild(const wchar* name, unsigned insertBefore) {
    if (insertBefore == XML_APPEND)
        insertBefore = m_child.Count();
    if (!ASSERT(insertBefore <= m_child.Count()))
        return nullptr;
    Touch();
    CXmlNode* child = new CXmlNode;
    child->SetName(name);
    m_child.InsertAt(child, insertBefore);
    return child;
}

void CXmlNode::RemoveChild(const wchar* name) {
    unsigned index = 0;
    if (FindNextChild(name, &index))
        RemoveChildAt(index - 1);
}

void CXmlNode::RemoveChildAt(unsigned index) {
    if (!ASSERT(index < m_child.Count()))
        return;
    Touch();
    delete m_child[index];
    m_child.Move(index, index + 1, m_child.Count() - index - 1);
    m_child.Trim(m_child.Count() - 1);
}

IXmlNode* CXmlNode::FindNextChild(const wchar* name, unsigned* index) const {
    for (unsigned i = *index; i < m_child.Count(); ++i) {
        if (m_child[i]->m_name.IsSet() && !StrCmp(m_child[i]->m_name.Ptr(), name, 0xFFFFFFFF)) {
            *index = i + 1;
            return m_child[i];
        }
    }
    return nullptr;
}

const wchar* CXmlNode::GetName() const { return m_name.Ptr(); }

void CXmlNode::SetName(const wchar* name) {
    if (ASSERT(name)) {
        Touch();
        m_name.Set(name, StrLen(name));
    }
}

const wchar* CXmlNode::GetText() const { return m_text.Ptr(); }

void CXmlNode::SetText(const wchar* text) {
    if (ASSERT(text)) {
        Touch();
        m_text.Set(text, StrLen(text));
    }
}

// ---- Text form ----------------------------------------------------------------------

namespace {

// The buffer is kept NUL-terminated; each append overwrites the terminator.
void DropTerminator(TFArray<char>* buffer) {
    if (buffer->Count() && !*buffer->Top())
        buffer->Trim(buffer->Count() - 1);
}

// The text form stays below the allocator's limit: a writer checks for room before it
// appends, and stops when there is none.
bool Room(const TFArray<char>* buffer, size_t more) { return size_t(buffer->Count()) + more < MAX_ALLOC; }

bool AppendSpaces(TFArray<char>* buffer, unsigned count) {
    if (!Room(buffer, count + 1))
        return false;
    DropTerminator(buffer);
    if (count)
        MemFill(buffer->Extend(count), ' ', count);
    buffer->Add(0);
    return true;
}

// The entity written for c, or null. In attribute values the line breaks and the tab
// are written as references too, since a reader turns them into spaces.
const char* EntityOf(wchar c, bool attribute) {
    switch (c) {
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\n': return attribute ? "&#10;" : nullptr;
    case '\t': return attribute ? "&#9;" : nullptr;
    case '\r': return attribute ? "&#13;" : nullptr;
    default: return nullptr;
    }
}

// Appends str as UTF-8, with the five entity characters, and in attribute values the
// line breaks and tab, written as entities. False, with nothing appended, when it does
// not fit, or when str holds a character XML does not allow (set in *refused).
bool AppendEscaped(TFArray<char>* buffer, const wchar* str, bool attribute, u32* refused) {
    size_t bytes = 1;
    for (const wchar* p = str; *p; ++p) {
        const wchar c = *p;
        if (c >= 0x20 && c < 0x80) {
            const char* entity = EntityOf(c, attribute);
            bytes += entity ? StrLen(entity) : 1;
        } else if (c >= 0x80 && c < 0xD800) {
            bytes += c < 0x800 ? 2 : 3;
        } else if (IsSurrogatePair(p)) {
            bytes += 4;
            ++p;
        } else if (!XmlCharAllowed(c)) {
            *refused = c;
            return false;
        } else {
            const char* entity = EntityOf(c, attribute);
            bytes += entity ? StrLen(entity) : 3;
        }
    }
    *refused = 0;
    if (!Room(buffer, bytes))
        return false;
    DropTerminator(buffer);
    for (const wchar* p = str; *p;) {
        if (const char* entity = EntityOf(*p, attribute)) {
            buffer->Append(entity, StrLen(entity));
            ++p;
        } else if (*p < 0x80) {
            buffer->Add(static_cast<char>(*p++));
        } else {
            char bytes[4];
            buffer->Append(bytes, Utf8Encode(Utf16Next(p), bytes));
        }
    }
    buffer->Add(0);
    return true;
}

// The first UTF-16 unit of str that XML does not allow (a control character other
// than tab and line breaks, a lone surrogate, U+FFFE or U+FFFF), or 0.
u32 UnwritableIn(const wchar* str) {
    for (const wchar* p = str; p && *p; ++p) {
        if (IsSurrogatePair(p))
            ++p;
        else if (!XmlCharAllowed(*p))
            return *p;
    }
    return 0;
}

// Appends the markup around a name (at most 8 bytes of it) and the name, when they fit.
// The name goes out as UTF-8 like values and text, not one byte per character, so that
// names beyond ASCII read back as they were and other XML tools read them.
bool AppendTag(TFArray<char>* buffer, const char* format, const wchar* name) {
    if (!Room(buffer, 3 * size_t(StrLen(name)) + 9))
        return false;
    StrPrintfAppend(buffer, format, name);
    return true;
}

const wchar* NameOrEmpty(const wchar* name) { return name ? name : u""; }

// The text form goes to a file in pieces of about this many bytes: indentation makes the
// text of a deep document far larger than its tree, and it is never held whole.
constexpr unsigned XML_SAVE_PIECE_BYTES = 1u << 20;

// Hands a full buffer to the file being written (when there is one) and empties it; false
// once writing the file failed.
bool WritePiece(TFArray<char>* buffer, CFileReplace* file) {
    if (!file || buffer->Count() < XML_SAVE_PIECE_BYTES)
        return true;
    DropTerminator(buffer);
    const bool written = file->Write(buffer->Ptr(), buffer->Count());
    buffer->SetCount(0);
    buffer->Add(0);
    return written;
}

}  // namespace

bool CXmlNode::SaveTextAt(TFArray<char>* buffer, unsigned indent, unsigned indentStep, Refusal* refusal) const {
    const wchar* name = NameOrEmpty(GetName());
    auto refuse = [&](u32 character, const wchar* refusedName = nullptr) {
        refusal->node = this;
        refusal->character = character;
        refusal->name = refusedName;
        return false;
    };
    if (u32 character = UnwritableIn(name))
        return refuse(character);
    if (!TextHoldsName(name, true))
        return refuse(0, name);
    if (!WritePiece(buffer, refusal->file) || !AppendSpaces(buffer, indent) || !AppendTag(buffer, "<%S", name))
        return false;
    for (unsigned i = 0; i < m_attributes.Count(); ++i) {
        u32 character = UnwritableIn(m_attributes[i].m_name.Ptr());
        if (character)
            return refuse(character);
        if (!TextHoldsName(m_attributes[i].m_name.Ptr(), false))
            return refuse(0, m_attributes[i].m_name.Ptr());
        if (!AppendTag(buffer, " %S=\"", m_attributes[i].m_name.Ptr()) ||
            !AppendEscaped(buffer, m_attributes[i].m_value.Ptr(), true, &character) || !AppendTag(buffer, "\"", u""))
            return character ? refuse(character) : false;
    }
    if (m_child.Count()) {
        if (!AppendTag(buffer, ">\n", u""))
            return false;
        for (unsigned i = 0; i < m_child.Count(); ++i)
            if (!m_child[i]->SaveTextAt(buffer, indent + indentStep, indentStep, refusal))
                return false;
        return WritePiece(buffer, refusal->file) && AppendSpaces(buffer, indent) &&
               AppendTag(buffer, "</%S>\n", name);
    }
    if (m_text.IsSet()) {
        u32 character = 0;
        if (!AppendTag(buffer, ">", u"") || !AppendEscaped(buffer, m_text.Ptr(), false, &character))
            return character ? refuse(character) : false;
        return AppendTag(buffer, "</%S>\n", name);
    }
    return AppendTag(buffer, "/>\n", u"");
}

bool CXmlNode::SaveText(TFArray<char>* buffer, unsigned indentStep) const {
    // What was there before, and whether it ended with the terminator the first append
    // overwrites.
    unsigned kept = buffer->Count();
    if (kept && !*buffer->Top())
        --kept;
    Refusal refusal;
    if (!SaveTextAt(buffer, 0, indentStep, &refusal)) {
        buffer->Trim(kept);
        buffer->Add(0);
        refusal.Log();
        return false;
    }
    ASSERT(!*buffer->Top());
    return true;
}

void CXmlNode::Refusal::Log() const {
    if (node && character)
        LogWrite(LOG_TYPE_ERROR, "Xml: element '%S' holds the character U+%04X, which XML does not allow; nothing is saved",
                 NameOrEmpty(node->GetName()), character);
    else if (node)
        LogWrite(LOG_TYPE_ERROR, "Xml: the name '%S' (element '%S') would not read back from XML text; nothing is saved",
                 name, NameOrEmpty(node->GetName()));
}

bool CXmlNode::SaveTextFile(const wchar* path, unsigned indentStep) const {
    // Nothing is written for a tree the text form cannot hold.
    Refusal refusal;
    if (const IXmlNode* node = XmlFindUnwritable(this, &refusal.character, &refusal.name)) {
        refusal.node = static_cast<const CXmlNode*>(node);
        refusal.Log();
        return false;
    }
    // The text goes to the file as it is made.
    CFileReplace file(path);
    refusal.file = &file;
    TFArray<char> buffer;
    if (!SaveTextAt(&buffer, 0, indentStep, &refusal) && file.Ok())
        return false;  // the replacement is abandoned
    DropTerminator(&buffer);
    file.Write(buffer.Ptr(), buffer.Count());
    return FileReplaceLog("Xml", path, file.Finish());
}

// ---- Compact form ---------------------------------------------------------------------

namespace {

// Room for more bytes, doubling the allocation: the writers append millions of small
// pieces, which the arrays' stepwise growth would copy many times over.
void ReserveDoubling(TFArray<u8>* bytes, size_t more) {
    size_t need = bytes->Count() + more;
    if (need <= bytes->Alloc())
        return;
    size_t alloc = size_t(bytes->Alloc()) * 2;
    if (alloc < need)
        alloc = need;
    if (alloc >= MAX_ALLOC)
        alloc = need;
    bytes->Realloc(static_cast<unsigned>(alloc), bytes->Count());
}

// Hash of an 8-bit string, eight bytes at a time.
u32 TableHash(const char* str, unsigned bytes) {
    u64 h = 0x9E3779B97F4A7C15ull ^ bytes;
    unsigned i = 0;
    for (; i + 8 <= bytes; i += 8) {
        u64 word;
        memcpy(&word, str + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    u64 tail = 0;
    for (unsigned shift = 0; i < bytes; ++i, shift += 8)
        tail |= u64(u8(str[i])) << shift;
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<u32>(h ^ (h >> 29));
}

}  // namespace

CStringTable::CStringTable() {
    m_table.SetGrowStep(256);
    m_cells.Realloc(256, 256);
    MemZero(m_cells.Ptr(), m_cells.Count() * sizeof(Cell));
}

void CStringTable::Grow() {
    unsigned oldCount = m_cells.Count();
    Cell* old = m_cells.Detach();
    unsigned count = oldCount * 2;
    m_cells.Realloc(count, count);
    MemZero(m_cells.Ptr(), count * sizeof(Cell));
    for (unsigned i = 0; i < oldCount; ++i) {
        if (!old[i].offsetPlusOne)
            continue;
        unsigned at = old[i].hash & (count - 1);
        while (m_cells[at].offsetPlusOne)
            at = (at + 1) & (count - 1);
        m_cells[at] = old[i];
    }
    MemFree(old);
}

u32 CStringTable::Add(const wchar* str) {
    // A character whose low byte is 0 ends the stored string there.
    unsigned bytes = 0;
    while (static_cast<char>(str[bytes]))
        ++bytes;
    // The 8-bit form goes at the end of the table and stays there only when it is new.
    const u32 offset = m_table.Count();
    ReserveDoubling(&m_table, bytes + 1);
    char* narrow = reinterpret_cast<char*>(m_table.Extend(bytes + 1));
    for (unsigned i = 0; i < bytes; ++i)
        narrow[i] = static_cast<char>(str[i]);
    narrow[bytes] = 0;
    u32 hash = TableHash(narrow, bytes);
    const unsigned mask = m_cells.Count() - 1;
    unsigned at = hash & mask;
    for (; m_cells[at].offsetPlusOne; at = (at + 1) & mask) {
        const Cell& cell = m_cells[at];
        u32 stored = cell.offsetPlusOne - 1;
        if (cell.hash == hash && offset - stored > bytes && !memcmp(m_table.Ptr() + stored, narrow, bytes + 1)) {
            m_table.Trim(offset);
            return stored;
        }
    }
    m_cells[at] = {hash, offset + 1};
    if (++m_strings * 2 > m_cells.Count())
        Grow();
    return offset;
}

void CXmlNode::SaveBinaryRecord(TFArray<u8>* buffer, CStringTable* table) const {
    ASSERT(m_name.IsSet());
    const unsigned attributes = m_attributes.Count();
    const unsigned children = m_child.Count();
    ReserveDoubling(buffer, 9 + 4 * (2 + 2 * attributes));
    const u8 text = m_text.IsSet() ? HEAD_TEXT : 0;
    if (attributes < SHORT_HEAD_ATTRIBUTES && children < SHORT_HEAD_CHILDREN) {
        buffer->Add(static_cast<u8>(text | attributes));
        buffer->Add(static_cast<u8>(children));
    } else {
        buffer->Add(static_cast<u8>(HEAD_LONG | text));
        AppendU32(buffer, attributes);
        AppendU32(buffer, children);
    }
    AppendU32(buffer, table->Add(NameOrEmpty(GetName())));
    if (text)
        AppendU32(buffer, table->Add(m_text.Ptr()));
    for (unsigned i = 0; i < attributes; ++i) {
        AppendU32(buffer, table->Add(m_attributes[i].m_name.Ptr()));
        AppendU32(buffer, table->Add(m_attributes[i].m_value.Ptr()));
    }
    for (unsigned i = 0; i < children; ++i)
        m_child[i]->SaveBinaryRecord(buffer, table);
}

void CXmlNode::SaveBinary(TFArray<u8>* buffer) const {
    if (!ASSERT(!buffer->Count()))
        return;
    buffer->SetCount(BXML_HEADER_BYTES);
    CStringTable table;
    SaveBinaryRecord(buffer, &table);
    WriteU32(buffer->Ptr(), BXML_MAGIC);
    WriteU32(buffer->Ptr() + 4, buffer->Count());
    buffer->Append(table.Bytes().Ptr(), table.Bytes().Count());
}

bool CXmlNode::SaveBinaryFile(const wchar* path) const {
    TFArray<u8> buffer;
    SaveBinary(&buffer);
    return FileReplaceOrLog("Xml", path, buffer.Ptr(), buffer.Count());
}

}  // namespace IXml

// ---- Entry points -------------------------------------------------------------------

using IXml::CXmlNode;

IXmlNode* XmlNodeCreate() { return new CXmlNode; }

void XmlNodeDelete(IXmlNode* node) { delete static_cast<CXmlNode*>(node); }

IXmlNode* XmlLoad(const wchar* path) {
    IXml::XmlReader reader;
    // Through the file service, as every asset read goes: an archive file-id path names an
    // embedded file. The bytes are copied and the file closed before the parse.
    if (!FileUseData(path, FILE_OPEN_READ, [&](const void* data, u32 bytes) {
            reader.m_file.Copy(static_cast<const u8*>(data), bytes);
            return true;
        })) {
        // Said, though a document that is not recognised answers null silently: a missing
        // or unreadable file is the author's mistake to see, not a format probe.
        LogWrite(LOG_TYPE_ERROR, u"Xml: %s : the file could not be read", path);
        return nullptr;
    }
    reader.m_bytes = reader.m_file.Ptr();
    reader.m_size = reader.m_file.Count();
    return IXml::ParseDocument(reader, path);
}

IXmlNode* XmlLoadFromMemory(unsigned bytes, const void* data) {
    IXml::XmlReader reader;
    // Read in place: nothing refers to the bytes once the call returns.
    reader.m_bytes = static_cast<const u8*>(data);
    reader.m_size = bytes;
    return IXml::ParseDocument(reader, nullptr);
}

bool XmlIsName(const wchar* name, bool element) {
    if (!name || !*name || IXml::UnwritableIn(name) || !IXml::TextHoldsName(name, element))
        return false;
    for (const wchar* p = name; *p; ++p)
        if (*p < 0x20 || (*p >= 0x7F && *p <= 0x9F) || *p == '<' || *p == '&' || *p == '"' || *p == '\'')
            return false;
    return true;
}

const IXmlNode* XmlFindUnwritable(const IXmlNode* root, u32* character, const wchar** name) {
    TFArray<const IXmlNode*> pending;
    pending.Add(root);
    while (pending.Count()) {
        const IXmlNode* node = *pending.Top();
        pending.Trim(pending.Count() - 1);
        const wchar* refusedName = IXml::TextHoldsName(node->GetName(), true) ? nullptr : node->GetName();
        u32 found = IXml::UnwritableIn(node->GetName());
        if (!found && !node->GetChildCount())  // the text of a node with children is not written
            found = IXml::UnwritableIn(node->GetText());
        for (unsigned i = 0; i < node->GetAttributeCount() && !found && !refusedName; ++i) {
            const wchar *attribute, *value;
            node->GetAttributeAt(i, &attribute, &value);
            found = IXml::UnwritableIn(attribute);
            if (!found)
                found = IXml::UnwritableIn(value);
            if (!IXml::TextHoldsName(attribute, false))
                refusedName = attribute;
        }
        if (found || refusedName) {
            *character = found;
            if (name)
                *name = found ? nullptr : refusedName;
            return node;
        }
        // Children in reverse, so that they come off in document order.
        for (unsigned i = node->GetChildCount(); i--;)
            pending.Add(node->GetChild(i));
    }
    return nullptr;
}

void XmlMoveChild(IXmlNode* sourceNode, unsigned index, IXmlNode* destNode, unsigned insertBefore) {
    CXmlNode* source = static_cast<CXmlNode*>(sourceNode);
    CXmlNode* dest = static_cast<CXmlNode*>(destNode);
    if (!ASSERT(index < source->m_child.Count()) || !ASSERT(insertBefore <= dest->m_child.Count()))
        return;
    CXmlNode* child = source->m_child[index];
    source->Touch();
    dest->Touch();
    child->Touch();
    source->m_child.Move(index, index + 1, source->m_child.Count() - index - 1);
    source->m_child.Trim(source->m_child.Count() - 1);
    // Within one node the list has just become one shorter.
    if (insertBefore > dest->m_child.Count())
        insertBefore = dest->m_child.Count();
    dest->m_child.InsertAt(child, insertBefore);
}
