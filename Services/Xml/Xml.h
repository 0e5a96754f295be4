// XML documents as trees of nodes. A node has a name, attributes (name/value pairs in
// insertion order, duplicates kept), and either child elements or text; it owns its
// children and there is no parent link. Documents load from a file or from memory in
// either of two forms, recognised from the content:
//
//  - the text form: a small dialect of its own (elements, attributes, text, the five
//    named entities and character references, CDATA sections in text, comments
//    between child elements, a prologue of processing instructions, comments and a
//    document type declaration, which is skipped: nothing it names is fetched and its
//    entities are not known). Anything else is a parse error. The text is UTF-8, or
//    UTF-16 when it starts with that byte-order mark. Elements nest at most
//    XML_MAX_DEPTH deep. The prologue's comments and document type, CDATA sections,
//    character references and UTF-16 are read because documents also come from common
//    XML tools (Python's ElementTree, minidom, lxml), which write them; for the same
//    reason "&#xA;" is a line feed as every XML reader takes it, not a space, and a
//    comment before the root is skipped rather than failing the parse.
//  - the compact form tagged "bxml": a pre-order list of node records followed by a
//    table of distinct 8-bit strings (characters above 255 keep only their low byte).
//
// A parse error is logged with severity Error ("Xml: %s(%u) : parse error" with the
// path and line, or "Xml: (line %u) : parse error" from memory) and gives null; a file
// that cannot be read gives null and an Error line saying so; content that is no
// document of either form (no element, or a compact header whose table offset runs
// past the end or whose last byte is not 0) gives null without a line.
//
// Names are compared exactly (case-sensitive, whole string). Nodes are made by
// XmlNodeCreate, CreateChild and the loaders, and freed only by XmlNodeDelete.
#pragma once

#include <atomic>
#include <new>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Services/TempHeap/TempHeap.h"

// Elements nested deeper than this fail to load (either form).
constexpr unsigned XML_MAX_DEPTH = 10000;
// CreateChild's insertBefore for "append".
constexpr unsigned XML_APPEND = 0xFFFFFFFF;

class IXmlNode {
public:
    // The index-th attribute's name and value (index < GetAttributeCount()).
    virtual void GetAttributeAt(unsigned index, const wchar** name, const wchar** value) const = 0;
    // Removes the first attribute with that name; later ones move down.
    virtual void RemoveAttribute(const wchar* name) = 0;
    virtual unsigned GetAttributeCount() const = 0;
    // Value of the first attribute with that name, else defaultValue.
    virtual const wchar* GetAttribute(const wchar* name, const wchar* defaultValue) const = 0;
    // Formats the value (at most 1023 characters) and replaces the first attribute with
    // that name, else appends one.
    virtual void SetAttribute(const wchar* name, const wchar* format, ...) = 0;

    virtual IXmlNode* FindChild(const wchar* name) const = 0;
    // index < GetChildCount().
    virtual IXmlNode* GetChild(unsigned index) const = 0;
    // Children with that name.
    virtual unsigned CountChildren(const wchar* name) const = 0;
    virtual unsigned GetChildCount() const = 0;
    // A new empty node with that name, inserted before child insertBefore; appended when
    // insertBefore is the child count or XML_APPEND.
    virtual IXmlNode* CreateChild(const wchar* name, unsigned insertBefore) = 0;
    // Removes and deletes the first child with that name.
    virtual void RemoveChild(const wchar* name) = 0;
    virtual void RemoveChildAt(unsigned index) = 0;
    // The first child with that name at or after *index; sets *index past it. Null (and
    // *index unchanged) when there is none.
    virtual IXmlNode* FindNextChild(const wchar* name, unsigned* index) const = 0;

    // Source line of the element's start in a text document; 0 otherwise.
    virtual unsigned GetLine() const = 0;
    // Null until set.
    virtual const wchar* GetName() const = 0;
    virtual void SetName(const wchar* name) = 0;

    // Appends the subtree in the text form to a NUL-terminated byte buffer, children
    // indented by indentStep more spaces than their parent. Text of a node with
    // children is not written; line breaks and tabs in attribute values are written as
    // character references. False, with nothing appended, when the buffer would reach
    // MAX_ALLOC bytes, or when a character XML does not allow or a name the reader would
    // not read back would be written (with an Error line, see XmlFindUnwritable).
    virtual bool SaveText(TFArray<char>* buffer, unsigned indentStep) const = 0;
    // Writes the text form, replacing the file, as it is made (the whole text is never
    // held); false when it cannot be written (or SaveText would refuse it).
    virtual bool SaveTextFile(const wchar* path, unsigned indentStep) const = 0;
    // Writes the compact form into an empty buffer. Every node must have a name.
    virtual void SaveBinary(TFArray<u8>* buffer) const = 0;
    // Writes the compact form, replacing the file; false when it cannot be written.
    virtual bool SaveBinaryFile(const wchar* path) const = 0;

    // Null until set or parsed; an empty string counts as text.
    virtual const wchar* GetText() const = 0;
    virtual void SetText(const wchar* text) = 0;

protected:
    // Nodes are freed through XmlNodeDelete only.
    ~IXmlNode() = default;
};

// A new empty node (no name, text, attributes or children; line 0).
IXmlNode* XmlNodeCreate();
// Deletes node and its subtree; null is ignored.
void XmlNodeDelete(IXmlNode* node);
// The root of the document in the file at path (engine form), or null.
IXmlNode* XmlLoad(const wchar* path);
// The root of the document in bytes bytes at data, or null. The bytes are only read during
// the call: the tree refers to none of them afterwards.
IXmlNode* XmlLoadFromMemory(unsigned bytes, const void* data);
// The first node of the subtree under root, in document order, whose name, attribute
// or written text holds a character XML 1.0 does not allow (a control character other than
// tab and line breaks, a lone surrogate, U+FFFE or U+FFFF), with that character in
// *character, or whose name or attribute name the text reader would not read back
// (whitespace, '>', '/' or '=' in it, an element name starting "!" or "?"), with
// *character 0 and that name in *name; null when there is none. SaveText refuses such
// a subtree.
const IXmlNode* XmlFindUnwritable(const IXmlNode* root, u32* character, const wchar** name = nullptr);
// Whether name is one scripts may give an element (element) or an attribute: one the text
// reader reads back as written and text may carry. Refused are the empty name and names
// holding whitespace, '<', '>', '/', '=', '&', a quote, a control character (below U+0020,
// U+007F to U+009F) or a character XML does not allow (a lone surrogate, U+FFFE, U+FFFF),
// and element names starting "!" or "?", which the reader takes for a comment or an
// instruction. Anything else is taken, names that are not XML names among them ("2019",
// "3d-model"): the reader reads them.
bool XmlIsName(const wchar* name, bool element);
// Moves source's index-th child into dest before position insertBefore (at most dest's
// child count).
void XmlMoveChild(IXmlNode* source, unsigned index, IXmlNode* dest, unsigned insertBefore);

class CFileReplace;

namespace IXml {

struct XmlReader;
class CXmlNode;
class CStringTable;

// The memory of one loaded document: its nodes and their strings, allocated one after
// another from large blocks and freed together when the last of its nodes is deleted
// (nodes moved into another tree keep it alive).
class CXmlArena {
public:
    explicit CXmlArena(u32 blockBytes) : m_heap(blockBytes), m_blockBytes(blockBytes) {}
    CXmlArena(const CXmlArena&) = delete;
    CXmlArena& operator=(const CXmlArena&) = delete;

    // bytes, aligned to 8: inline from the current block, which comes whole from the heap.
    void* Alloc(size_t bytes) {
        bytes = (bytes + 7) & ~size_t(7);
        if (size_t(m_end - m_next) < bytes) {
            u32 block = bytes > m_blockBytes ? static_cast<u32>(bytes) : m_blockBytes;
            m_next = static_cast<u8*>(m_heap.Alloc(block));
            m_end = m_next + block;
        }
        void* result = m_next;
        m_next += bytes;
        return result;
    }
    wchar* AllocChars(size_t count) { return static_cast<wchar*>(Alloc(count * sizeof(wchar))); }
    // A node allocated here: one more reference. Only while loading, on the loading thread.
    void AddNode() { m_nodes.store(m_nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    // count nodes allocated here are gone; the last one frees the arena.
    void ReleaseNodes(u32 count) {
        if (m_nodes.fetch_sub(count, std::memory_order_acq_rel) == count)
            delete this;
    }
    // The document's root (its first node), and whether any node of the document has
    // changed since loading.
    void SetRoot(const CXmlNode* root) { m_root = root; }
    void Touch() { m_edited = true; }
    // Deleting this node is deleting the untouched document: every node of the arena and
    // nothing else, with nothing to free but the arena.
    bool IsWholeDocument(const CXmlNode* node) const { return node == m_root && !m_edited; }
    void Free() { delete this; }

private:
    ~CXmlArena() = default;

    std::atomic<u32> m_nodes{0};
    const CXmlNode* m_root = nullptr;
    bool m_edited = false;
    CTempHeap m_heap;
    u32 m_blockBytes;
    u8* m_next = nullptr;
    u8* m_end = nullptr;
};

// A node's string: none, text in the document's arena, or a block of its own.
class CXmlString {
public:
    CXmlString() = default;
    ~CXmlString() { Free(); }
    CXmlString(const CXmlString&) = delete;
    CXmlString& operator=(const CXmlString&) = delete;

    bool IsSet() const { return m_bits != 0; }
    // Null when none.
    const wchar* Ptr() const { return reinterpret_cast<const wchar*>(m_bits & ~unsigned_ptr(1)); }
    // Keeps a copy of count characters of source (which may lie in this string) and a NUL.
    void Set(const wchar* source, unsigned count);
    // Refers to NUL-terminated text that the document's arena owns.
    void Borrow(const wchar* str) {
        Free();
        m_bits = reinterpret_cast<unsigned_ptr>(str);
    }

private:
    void Free();

    unsigned_ptr m_bits = 0;  // the text's address; bit 0 set when this string owns it
};

bool XmlParseText(XmlReader& reader, CXmlNode* node, unsigned depth);
bool XmlParseBinary(XmlReader& reader, CXmlNode* node, unsigned depth);

// A node's array of attributes or children: elements of a loaded document sit in its
// arena until the first change that needs more room moves them to a block of their own.
// Elements are moved bytewise; the owner destroys them.
template <class T>
class TXmlArray {
public:
    TXmlArray() = default;
    ~TXmlArray() { Free(); }
    TXmlArray(const TXmlArray&) = delete;
    TXmlArray& operator=(const TXmlArray&) = delete;

    unsigned Count() const { return m_count; }
    T* Ptr() { return m_data; }
    T& operator[](unsigned index) { return m_data[index]; }
    const T& operator[](unsigned index) const { return m_data[index]; }

    // Uses count elements at data, which the arena owns.
    void Borrow(T* data, unsigned count) {
        Free();
        m_data = data;
        m_count = m_alloc = count;
        m_borrowed = true;
    }
    // Room for one more at the end; returns it (undefined).
    T* Extend() {
        Reserve(m_count + 1);
        return m_data + m_count++;
    }
    T* InsertAt(const T& element, unsigned index) {
        Reserve(m_count + 1);
        MemMove(m_data + index + 1, m_data + index, (m_count - index) * sizeof(T));
        ++m_count;
        return new (m_data + index) T(element);
    }
    void Move(unsigned destIndex, unsigned sourceIndex, unsigned count) {
        MemMove(m_data + destIndex, m_data + sourceIndex, count * sizeof(T));
    }
    void Trim(unsigned count) { m_count = count; }
    // Destroys every element, last to first, and frees the block.
    void Clear() {
        for (unsigned i = m_count; i-- > 0;)
            m_data[i].~T();
        Free();
    }

private:
    void Reserve(unsigned count) {
        if (count <= m_alloc)
            return;
        unsigned alloc = m_alloc * 2 > count ? m_alloc * 2 : count < 4 ? 4 : count;
        T* block = static_cast<T*>(MemAlloc(size_t(alloc) * sizeof(T), false, __FILE__, __LINE__));
        const unsigned kept = m_count;
        if (kept)
            MemCopy(block, m_data, size_t(kept) * sizeof(T));
        Free();
        m_data = block;
        m_count = kept;
        m_alloc = alloc;
    }
    void Free() {
        if (!m_borrowed)
            MemFree(m_data);
        m_data = nullptr;
        m_count = m_alloc = 0;
        m_borrowed = false;
    }

    T* m_data = nullptr;
    unsigned m_count = 0;
    unsigned m_alloc = 0;
    bool m_borrowed = false;
};

class CXmlNode final : public IXmlNode {
public:
    struct Attribute {
        CXmlString m_name;
        CXmlString m_value;
    };

    CXmlNode();
    ~CXmlNode();
    // Nodes of a loaded document live in its arena.
    void operator delete(CXmlNode* node, std::destroying_delete_t);
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    void GetAttributeAt(unsigned index, const wchar** name, const wchar** value) const override;
    void RemoveAttribute(const wchar* name) override;
    unsigned GetAttributeCount() const override { return m_attributes.Count(); }
    const wchar* GetAttribute(const wchar* name, const wchar* defaultValue) const override;
    void SetAttribute(const wchar* name, const wchar* format, ...) override;
    IXmlNode* FindChild(const wchar* name) const override;
    IXmlNode* GetChild(unsigned index) const override;
    unsigned CountChildren(const wchar* name) const override;
    unsigned GetChildCount() const override { return m_child.Count(); }
    IXmlNode* CreateChild(const wchar* name, unsigned insertBefore) override;
    void RemoveChild(const wchar* name) override;
    void RemoveChildAt(unsigned index) override;
    IXmlNode* FindNextChild(const wchar* name, unsigned* index) const override;
    unsigned GetLine() const override { return m_line; }
    const wchar* GetName() const override;
    void SetName(const wchar* name) override;
    bool SaveText(TFArray<char>* buffer, unsigned indentStep) const override;
    bool SaveTextFile(const wchar* path, unsigned indentStep) const override;
    void SaveBinary(TFArray<u8>* buffer) const override;
    bool SaveBinaryFile(const wchar* path) const override;
    const wchar* GetText() const override;
    void SetText(const wchar* text) override;

private:
    friend struct XmlReader;
    friend bool XmlParseText(XmlReader& reader, CXmlNode* node, unsigned depth);
    friend bool XmlParseBinary(XmlReader& reader, CXmlNode* node, unsigned depth);
    friend void ::XmlMoveChild(IXmlNode* source, unsigned index, IXmlNode* dest, unsigned insertBefore);

    static void DeleteTree(CXmlNode* node);
    Attribute* AddAttribute();
    // A change to a loaded node: its document can no longer be freed wholesale.
    void Touch() {
        if (m_arena)
            m_arena->Touch();
    }
    // The node and character, or name, that made a save refuse, when one did; and the
    // file a save writes its text to as it is made.
    struct Refusal {
        const CXmlNode* node = nullptr;
        u32 character = 0;
        const wchar* name = nullptr;  // a name the text reader would not read back
        CFileReplace* file = nullptr;
        void Log() const;  // the Error line for a refusal
    };
    bool SaveTextAt(TFArray<char>* buffer, unsigned indent, unsigned indentStep, Refusal* refusal) const;
    void SaveBinaryRecord(TFArray<u8>* buffer, CStringTable* table) const;

    TXmlArray<Attribute> m_attributes;
    TXmlArray<CXmlNode*> m_child;
    CXmlString m_name;
    CXmlString m_text;
    CXmlArena* m_arena = nullptr;  // the arena holding this node, if any
    u32 m_line = 0;
};

// The compact form's string table, built while writing: each distinct string (compared
// byte for byte after narrowing) is stored once, NUL-terminated, in order of first use.
// An index of (hash, offset) cells into the table itself finds strings already stored,
// rather than a hash of entries each holding its own copy of the string: the table
// already holds every byte, and a copy per string would double a save's allocations.
class CStringTable {
public:
    CStringTable();
    CStringTable(const CStringTable&) = delete;
    CStringTable& operator=(const CStringTable&) = delete;

    // The offset of str's 8-bit form in the table, adding it when new.
    u32 Add(const wchar* str);
    const TFArray<u8>& Bytes() const { return m_table; }

private:
    struct Cell {
        u32 hash;
        u32 offsetPlusOne;  // 0: free
    };

    void Grow();

    TFArray<u8> m_table;                     // growth step 256
    TFArray<Cell, CArrayGrowExact> m_cells;  // a power of two, at most half used
    unsigned m_strings = 0;
};

}  // namespace IXml
