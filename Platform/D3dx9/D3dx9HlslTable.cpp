// Constant tables in the published 'CTAB' comment layout, D3DXCompileShader and
// D3DXGetShaderConstantTable.
//
// The comment's data: the tag 'CTAB', then the table, all offsets counted in bytes from the
// table's first byte:
//   header    Size (28), Creator, Version, Constants, ConstantInfo, Flags, Target   7 DWORDs
//   info[n]   Name (DWORD), RegisterSet, RegisterIndex, RegisterCount, Reserved (WORDs),
//             TypeInfo, DefaultValue (DWORDs)                                      20 bytes
//   type[n]   Class, Type, Rows, Columns, Elements, StructMembers (WORDs),
//             StructMemberInfo (DWORD)                                             16 bytes
//   strings   NUL-terminated, the block padded to whole DWORDs
#include "Platform/D3dx9/D3dx9Hlsl.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"

#include <cstring>

namespace Platform {

namespace {

// Builds and reads the table of named constants that a compiled shader carries in a comment, and
// wraps compiler results as reference-counted objects. D3dxWriteConstantTable lays out header,
// records and strings as bytes and packs them into a comment block; D3dxReadConstantTable finds
// such a block through FindTable and checks the offsets it follows while decoding.
// D3DXCompileShader preprocesses and compiles a source, then sends the resulting words through
// D3DXGetShaderConstantTable when the caller wants a table. The table object keeps both the
// decoded constants and a copy of the raw bytes, and its handles are addresses of its own decoded
// entries.
constexpr DWORD CTAB_TAG = 0x42415443;  // "CTAB"
constexpr size_t CTAB_HEADER = 28, CTAB_INFO = 20, CTAB_TYPE = 16;

// Stores the low 16 bits of v, least significant byte first, and drops the rest. The string must
// already reach past at + 1, since nothing here grows it.
void Put16(std::string* bytes, size_t at, uint32_t v) {
    (*bytes)[at] = char(v & 0xFF);
    (*bytes)[at + 1] = char((v >> 8) & 0xFF);
}
void Put32(std::string* bytes, size_t at, uint32_t v) {
    Put16(bytes, at, v & 0xFFFF);
    Put16(bytes, at + 2, v >> 16);
}
// The casts to uint8_t stop a byte of 0x80 or more from being sign-extended where char is signed.
// Both bytes must lie inside the view, which callers check first.
uint32_t Get16(std::string_view bytes, size_t at) { return uint8_t(bytes[at]) | uint32_t(uint8_t(bytes[at + 1])) << 8; }
uint32_t Get32(std::string_view bytes, size_t at) { return Get16(bytes, at) | Get16(bytes, at + 2) << 16; }

// A NUL-terminated string at `offset` inside the table, or false.
bool GetString(std::string_view bytes, uint32_t offset, std::string* out) {
    if (offset >= bytes.size())
        return false;
    size_t end = bytes.find('\0', offset);
    if (end == std::string_view::npos)
        return false;
    *out = std::string(bytes.substr(offset, end - offset));
    return true;
}

// The table bytes of a stream (after the tag), or false.
bool FindTable(const DWORD* words, size_t count, std::string_view* table) {
    // Word 0 is the version token, so the walk starts at 1.
    size_t at = 1;
    while (at < count && words[at] != SHADER_END_TOKEN) {
        DWORD token = words[at];
        if ((token & SHADER_OPCODE_MASK) != SHADER_OP_COMMENT) {
            ++at;  // instructions do not hold the table; skip word by word to the next comment
            continue;
        }
        size_t length = (token & SHADER_COMMENT_MASK) >> SHADER_COMMENT_SHIFT;
        // Here at is below count, so count - at - 1 cannot wrap. A comment that claims more words
        // than remain ends the search.
        if (length > count - at - 1)
            return false;
        // A comment of length 0 has no tag word to read. The length counts the tag, so the view
        // gets length - 1 words: 20 gives 19 * 4 = 76 bytes.
        if (length >= 1 && words[at + 1] == CTAB_TAG) {
            *table = std::string_view(reinterpret_cast<const char*>(words + at + 2), (length - 1) * sizeof(DWORD));
            return true;
        }
        // Steps over the comment token and its data together, so the data is not taken for tokens:
        // a length of 3 at index 1 leads to index 5.
        at += 1 + length;
    }
    return false;
}

// Owns the compiled words, so the pointer it gives out lasts as long as the object. The private
// destructor leaves Release as the way to destroy it.
class CD3dxWords final : public TD3dxObject<ID3DXBuffer> {
public:
    explicit CD3dxWords(std::vector<DWORD> words) : m_words(std::move(words)) {}
    void* GetBufferPointer() override { return m_words.data(); }
    DWORD GetBufferSize() override { return DWORD(m_words.size() * sizeof(DWORD)); }

private:
    ~CD3dxWords() override = default;
    std::vector<DWORD> m_words;
};

class CD3dxText final : public TD3dxObject<ID3DXBuffer> {
public:
    explicit CD3dxText(std::string text) : m_text(std::move(text)) {}
    void* GetBufferPointer() override { return m_text.data(); }
    // The size includes the terminating NUL, so the text "abc" reports 4 bytes.
    DWORD GetBufferSize() override { return DWORD(m_text.size() + 1); }

private:
    ~CD3dxText() override = default;
    std::string m_text;
};

// m_data does not change after construction, which keeps the handles and the name pointers placed
// in descriptions valid until the last Release.
class CD3dxConstantTable final : public TD3dxObject<ID3DXConstantTable> {
public:
    CD3dxConstantTable(D3dxConstantTableData data, std::string_view bytes) : m_data(std::move(data)), m_bytes(bytes) {}

    void* GetBufferPointer() override { return m_bytes.data(); }
    DWORD GetBufferSize() override { return DWORD(m_bytes.size()); }
    HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
        if (!desc)
            return D3DERR_INVALIDCALL;
        *desc = {m_data.creator.c_str(), m_data.version, UINT(m_data.constants.size())};
        return S_OK;
    }
    HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* descs, UINT* count) override {
        const D3dxConstantInfo* info = Find(constant);
        if (!info || !count)
            return D3DERR_INVALIDCALL;
        // Passing null descs or a count of 0 skips the description; *count comes back as 1 either
        // way.
        if (descs && *count >= 1) {
            // The byte size is 4 per component times the array length, with 0 elements counted as
            // one: 4 rows by 4 columns give 4 * 16 = 64, and a 1 by 4 vector with 3 elements gives
            // 4 * 4 * 3 = 48.
            UINT components = info->set == D3DXRS_SAMPLER ? 1 : info->rows * info->columns;
            descs[0] = {info->name.c_str(), info->set, info->index, info->count, info->cls, info->type, info->rows,
                        info->columns, info->elements, 0, 4 * components * (info->elements ? info->elements : 1),
                        nullptr};
        }
        *count = 1;
        return S_OK;
    }
    D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) override {
        // Constants form a flat list without children, so a non-null parent finds nothing.
        if (parent || index >= m_data.constants.size())
            return nullptr;
        return Handle(index);
    }
    D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) override {
        if (parent || !name)
            return nullptr;
        for (size_t i = 0; i < m_data.constants.size(); ++i) {
            if (m_data.constants[i].name == name)
                return Handle(i);
        }
        return nullptr;
    }

private:
    ~CD3dxConstantTable() override = default;
    D3DXHANDLE Handle(size_t index) const { return reinterpret_cast<D3DXHANDLE>(&m_data.constants[index]); }
    // A handle of this table, recognised by comparison only.
    const D3dxConstantInfo* Find(D3DXHANDLE handle) const {
        for (const D3dxConstantInfo& info : m_data.constants) {
            if (reinterpret_cast<D3DXHANDLE>(&info) == handle)
                return &info;
        }
        return nullptr;
    }

    D3dxConstantTableData m_data;
    std::string m_bytes;
};

}  // namespace

// Replaces *comment with a whole block: comment token, tag, table. With one constant "c", creator
// "x" and target "ps_2_0", the records end at 28 + 20 + 16 = 64, the strings start at 64, 66 and
// 68 and end at 75, and padding gives 76 bytes. So words is 1 + 19 = 20 and the block has 21
// DWORDs.
void D3dxWriteConstantTable(const D3dxConstantTableData& table, std::vector<DWORD>* comment) {
    size_t n = table.constants.size();
    // The fixed records are allocated zero-filled up front, so fields not written below, such as
    // Reserved and DefaultValue, stay 0.
    std::string bytes(CTAB_HEADER + n * (CTAB_INFO + CTAB_TYPE), '\0');
    // Appending can reallocate the buffer, which is why Put32 takes the string object and an
    // offset rather than a pointer to its bytes.
    auto addString = [&](const std::string& s) {
        uint32_t at = uint32_t(bytes.size());
        bytes += s;
        bytes += '\0';
        return at;
    };
    size_t infoAt = CTAB_HEADER, typeAt = CTAB_HEADER + n * CTAB_INFO;
    Put32(&bytes, 0, CTAB_HEADER);
    Put32(&bytes, 8, table.version);
    Put32(&bytes, 12, uint32_t(n));
    Put32(&bytes, 16, uint32_t(infoAt));
    Put32(&bytes, 20, 0);
    for (size_t i = 0; i < n; ++i) {
        const D3dxConstantInfo& c = table.constants[i];
        size_t info = infoAt + i * CTAB_INFO, type = typeAt + i * CTAB_TYPE;
        Put16(&bytes, info + 4, c.set);
        Put16(&bytes, info + 6, c.index);
        Put16(&bytes, info + 8, c.count);
        Put32(&bytes, info + 12, uint32_t(type));
        Put16(&bytes, type, c.cls);
        Put16(&bytes, type + 2, c.type);
        Put16(&bytes, type + 4, c.rows);
        Put16(&bytes, type + 6, c.columns);
        Put16(&bytes, type + 8, c.elements);
    }
    for (size_t i = 0; i < n; ++i)
        Put32(&bytes, infoAt + i * CTAB_INFO, addString(table.constants[i].name));
    Put32(&bytes, 4, addString(table.creator));
    Put32(&bytes, 24, addString(table.target));
    bytes.resize((bytes.size() + 3) & ~size_t(3), '\0');
    size_t words = 1 + bytes.size() / 4;
    comment->assign(1 + words, 0);
    (*comment)[0] = SHADER_OP_COMMENT | DWORD(words << SHADER_COMMENT_SHIFT);
    (*comment)[1] = CTAB_TAG;
    memcpy(comment->data() + 2, bytes.data(), bytes.size());
}

// The result counts only when this returns true: a bad record found late leaves the earlier ones
// in *table.
bool D3dxReadConstantTable(const DWORD* words, size_t count, D3dxConstantTableData* table) {
    std::string_view bytes;
    if (!words || count < 2 || !FindTable(words, count, &bytes) || bytes.size() < CTAB_HEADER)
        return false;
    *table = D3dxConstantTableData();
    // The version is taken from the stream's first token, not from the field at offset 8.
    table->version = words[0];
    uint32_t size = Get32(bytes, 0), n = Get32(bytes, 12), infoAt = Get32(bytes, 16);
    // infoAt is tested before it is subtracted, so the difference cannot wrap, and dividing by the
    // record size avoids an overflow in n * CTAB_INFO.
    if (size < CTAB_HEADER || size > bytes.size() || infoAt > bytes.size() || n > (bytes.size() - infoAt) / CTAB_INFO ||
        !GetString(bytes, Get32(bytes, 4), &table->creator) || !GetString(bytes, Get32(bytes, 24), &table->target))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        size_t info = infoAt + size_t(i) * CTAB_INFO;
        D3dxConstantInfo c;
        uint32_t typeAt = Get32(bytes, info + 12);
        if (!GetString(bytes, Get32(bytes, info), &c.name) || typeAt > bytes.size() || bytes.size() - typeAt < CTAB_TYPE)
            return false;
        uint32_t set = Get16(bytes, info + 4), cls = Get16(bytes, typeAt), type = Get16(bytes, typeAt + 2);
        // The raw numbers are range-checked before they are cast to their enums.
        if (set > D3DXRS_SAMPLER || cls > D3DXPC_STRUCT || type > D3DXPT_VERTEXSHADER)
            return false;
        c.set = D3DXREGISTER_SET(set);
        c.index = Get16(bytes, info + 6);
        c.count = Get16(bytes, info + 8);
        c.cls = D3DXPARAMETER_CLASS(cls);
        c.type = D3DXPARAMETER_TYPE(type);
        c.rows = Get16(bytes, typeAt + 4);
        c.columns = Get16(bytes, typeAt + 6);
        c.elements = Get16(bytes, typeAt + 8);
        table->constants.push_back(std::move(c));
    }
    return true;
}

HRESULT D3DXGetShaderConstantTable(const DWORD* function, ID3DXConstantTable** table) {
    if (!function || !table)
        return D3DERR_INVALIDCALL;
    *table = nullptr;
    // The stream's length: up to the end token, comments skipped with their data.
    size_t length = 1;
    // The stream must contain an end token, as no length is passed in to bound this walk.
    while (function[length] != SHADER_END_TOKEN) {
        DWORD token = function[length];
        length += (token & SHADER_OPCODE_MASK) == SHADER_OP_COMMENT ? 1 + ((token & SHADER_COMMENT_MASK) >> SHADER_COMMENT_SHIFT) : 1;
    }
    D3dxConstantTableData data;
    std::string_view bytes;
    // length + 1 takes in the end token. The second search fetches the raw bytes, which the object
    // copies, so it does not depend on function afterwards.
    if (!D3dxReadConstantTable(function, length + 1, &data) || !FindTable(function, length + 1, &bytes))
        return D3DXERR_INVALIDDATA;
    *table = new CD3dxConstantTable(std::move(data), bytes);
    return S_OK;
}

HRESULT D3DXCompileShader(const char* srcData, UINT srcDataLen, const D3DXMACRO* defines, ID3DXInclude* include,
                          const char* functionName, const char* profile, DWORD, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, ID3DXConstantTable** table) {
    // Outputs are cleared before the arguments are checked, so a rejected call leaves null in
    // those that were supplied.
    if (errors)
        *errors = nullptr;
    if (shader)
        *shader = nullptr;
    if (table)
        *table = nullptr;
    if (!shader || !functionName || !profile || (!srcData && srcDataLen))
        return D3DERR_INVALIDCALL;
    D3dxMessages messages;
    D3dxSource text;
    std::vector<DWORD> words;
    bool ok = D3dxPreprocess(std::string_view(srcData ? srcData : "", srcData ? srcDataLen : 0), defines, include,
                             &messages, &text) &&
              D3dxHlslCompile(text, functionName, profile, std::string_view::npos, &messages, &words);
    // Messages are handed over before ok is tested, so the caller gets the text of a failed
    // compile as well as that of a successful one.
    if (errors && !messages.text.empty())
        *errors = new CD3dxText(std::move(messages.text));
    if (!ok)
        return D3DXERR_INVALIDDATA;
    // The table is read while words still holds the stream. Moving words into the buffer comes
    // last, so a table failure leaves *shader null.
    if (table && D3DXGetShaderConstantTable(words.data(), table) != S_OK)
        return D3DXERR_INVALIDDATA;
    *shader = new CD3dxWords(std::move(words));
    return S_OK;
}

}  // namespace Platform
