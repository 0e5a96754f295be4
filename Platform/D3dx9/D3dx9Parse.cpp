// The effect grammar: parameters with semantics, annotations and initialisers, sampler
// states, techniques and passes with their state assignments, asm shaders through the
// token toolkit's assembler, and HLSL functions and structs kept as text.
#include "Platform/D3dx9/D3dx9Hlsl.h"
#include "Platform/D3dx9/D3dx9Internal.h"
#include "Platform/D3dx9/D3dx9Lex.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Platform {

namespace {

// Parses a preprocessed effect by recursive descent and fills D3dxEffectData with parameters,
// techniques, passes and the text of functions and structs. Effect sends top-level items to
// Technique or Declaration, and both pull tokens through the one-token look-ahead of the base
// class. Annotations, array elements and top-level parameters share one params vector and refer to
// each other by index, because the vector moves as it grows. Names must be declared before use,
// since references, array sizes and shader functions are looked up in what has been parsed so far.
// A failing step records a message and returns false, and its callers pass that up, which ends the
// parse.
constexpr unsigned D3DX_MAX_NESTING = 64;      // braces of an initialiser
constexpr UINT D3DX_MAX_ELEMENTS = 4096;       // array length
constexpr unsigned D3DX_MAX_SAMPLER_INDEX = 16;
constexpr unsigned D3DX_MAX_STAGE_INDEX = 8;

using Token = D3dxToken;

bool Is(const Token& t, std::string_view text) { return t.kind != D3DX_TOKEN_STRING && t.text == text; }
// Token text is a view without a terminating NUL, so the lengths are compared first and
// strncasecmp is bounded by that length.
bool IsNoCase(const Token& t, const char* text) {
    return t.kind == D3DX_TOKEN_IDENT && t.text.size() == strlen(text) && strncasecmp(t.text.data(), text, t.text.size()) == 0;
}

// A vector has 1 row and its length in columns, so rows * columns is the component count for
// scalars, vectors and matrices alike.
struct TypeInfo {
    D3DXPARAMETER_TYPE type = D3DXPT_VOID;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    UINT rows = 1, columns = 1;
};

// "float", "float3", "float4x4", "int2", "bool", "string", "texture2D", "samplerCUBE" ...
bool ParseType(std::string_view name, TypeInfo* info) {
    static const struct {
        const char* name;
        D3DXPARAMETER_TYPE type;
    } s_objects[] = {
        {"string", D3DXPT_STRING},          {"texture", D3DXPT_TEXTURE},         {"texture1D", D3DXPT_TEXTURE1D},
        {"texture2D", D3DXPT_TEXTURE2D},    {"texture3D", D3DXPT_TEXTURE3D},     {"textureCUBE", D3DXPT_TEXTURECUBE},
        {"sampler", D3DXPT_SAMPLER},        {"sampler1D", D3DXPT_SAMPLER1D},     {"sampler2D", D3DXPT_SAMPLER2D},
        {"sampler3D", D3DXPT_SAMPLER3D},    {"samplerCUBE", D3DXPT_SAMPLERCUBE},
    };
    // Object names must match as a whole, ignoring case, so "texture2D" is not taken for "texture"
    // with something after it.
    for (const auto& object : s_objects) {
        if (name.size() == strlen(object.name) && strncasecmp(name.data(), object.name, name.size()) == 0) {
            *info = {object.type, D3DXPC_OBJECT, 1, 1};
            return true;
        }
    }
    static const struct {
        const char* name;
        D3DXPARAMETER_TYPE type;
    } s_numbers[] = {{"bool", D3DXPT_BOOL}, {"int", D3DXPT_INT}, {"dword", D3DXPT_INT}, {"float", D3DXPT_FLOAT},
                     {"half", D3DXPT_FLOAT}, {"double", D3DXPT_FLOAT}};
    // Number types match as a case-sensitive prefix and the rest gives the shape: "float4x3"
    // leaves "4x3", so 4 rows and 3 columns, and "int2" leaves "2", a vector of 2. Since *info is
    // written before the rest is checked, "floaty" returns false with *info changed; callers must
    // go by the return value.
    for (const auto& number : s_numbers) {
        size_t n = strlen(number.name);
        if (name.substr(0, n) != number.name)
            continue;
        std::string_view dims = name.substr(n);
        *info = {number.type, D3DXPC_SCALAR, 1, 1};
        if (dims.empty())
            return true;
        auto digit = [](char c) { return c >= '1' && c <= '4'; };
        if (dims.size() == 1 && digit(dims[0])) {
            *info = {number.type, D3DXPC_VECTOR, 1, UINT(dims[0] - '0')};
            return true;
        }
        if (dims.size() == 3 && digit(dims[0]) && dims[1] == 'x' && digit(dims[2])) {
            *info = {number.type, D3DXPC_MATRIX_COLUMNS, UINT(dims[0] - '0'), UINT(dims[2] - '0')};
            return true;
        }
        return false;
    }
    return false;
}

bool IsNumeric(D3DXPARAMETER_TYPE type) { return type == D3DXPT_BOOL || type == D3DXPT_INT || type == D3DXPT_FLOAT; }
// This and IsTexture are range tests that rely on D3DXPARAMETER_TYPE numbering the sampler types,
// and likewise the texture types, consecutively.
bool IsSampler(D3DXPARAMETER_TYPE type) { return type >= D3DXPT_SAMPLER && type <= D3DXPT_SAMPLERCUBE; }
bool IsTexture(D3DXPARAMETER_TYPE type) { return type >= D3DXPT_TEXTURE && type <= D3DXPT_TEXTURECUBE; }

// Packs a number into the DWORD form kept in D3dxParam::values: float bits for a float, 0 or 1 for
// a bool, otherwise an integer. Fractions are cut off, so 2.7 is stored as 2, and -1 becomes
// 0xFFFFFFFF.
DWORD StoreNumber(D3DXPARAMETER_TYPE type, double value) {
    if (type == D3DXPT_FLOAT)
        return std::bit_cast<DWORD>(D3dxToFloat(value));
    if (type == D3DXPT_BOOL)
        return value != 0;
    // Without this case D3dxToInt would clamp 0x80000000 to 0x7FFFFFFF. Values from 4294967296 up
    // still fall through and are clamped.
    if (value >= 2147483648.0 && value < 4294967296.0)
        return DWORD(value);  // 0x80000000 and up, written as a number
    return DWORD(D3dxToInt(value));
}

// One parser serves one source. It holds references to the source, the messages and the effect,
// which must outlive it. Pointers into m_effect->params are good only until the next push_back
// there.
class CParser : public TD3dxTokenReader<CParser, Token> {
public:
    CParser(const D3dxSource& source, D3dxMessages* messages, D3dxEffectData* effect)
        : TD3dxTokenReader(source), m_messages(messages), m_effect(effect) {}

    bool Effect();
    Token Lex(size_t* pos) const;

private:
    // ---- Lexer ----
    bool Accept(std::string_view text) {
        if (!Is(Peek(), text))
            return false;
        Next();
        return true;
    }

    // ---- Errors ----
    bool Fail(size_t offset, int code, std::string_view message) {
        // Returning false lets callers write "return Fail(...)" and so record the message and stop
        // in one step.
        m_messages->Error(Pos(offset), code, message);
        return false;
    }
    bool Unexpected(const Token& t) {
        if (t.kind == D3DX_TOKEN_END)
            return Fail(t.offset, D3DX_ERR_SYNTAX, "syntax error: unexpected end of file");
        return Fail(t.offset, D3DX_ERR_SYNTAX, "syntax error: unexpected token '" + std::string(t.text) + "'");
    }
    bool Expect(std::string_view text) {
        if (Accept(text))
            return true;
        Token t = Peek();
        if (t.kind == D3DX_TOKEN_END)
            return Unexpected(t);
        return Fail(t.offset, D3DX_ERR_SYNTAX,
                    "syntax error: unexpected token '" + std::string(t.text) + "', expected '" + std::string(text) + "'");
    }
    bool Identifier(Token* t) {
        *t = Next();
        // The token is stored even when it is not an identifier, so a caller can still inspect it
        // after a failure.
        return t->kind == D3DX_TOKEN_IDENT || Unexpected(*t);
    }

    // ---- Grammar ----
    bool Declaration();
    bool SkipBlock(size_t start, const std::string& name, bool isStruct);
    bool Parameter(const TypeInfo& type, const Token& name, bool row, bool keep, bool constant);
    bool Annotations(std::vector<uint32_t>* list);
    bool Elements(UINT* elements);
    bool Initializer(D3dxParam* param, const Token& at);
    bool Numbers(D3DXPARAMETER_TYPE type, std::vector<DWORD>* out, unsigned depth);
    bool Constant(double* value, unsigned depth, int level = 0);
    bool Factor(double* value, unsigned depth);
    bool Strings(std::vector<std::string>* out);
    bool SamplerState(D3dxParam* param);
    void MakeElements(uint32_t index);
    bool BlockHeader(std::string* name, bool* named, std::vector<uint32_t>* annotations);
    bool Technique();
    bool Pass(D3dxTechnique* technique);
    bool StateAssignment(D3dxPass* pass);
    void ShaderSamplerStates(D3dxPass* pass) const;
    bool Shader(D3dxPass* pass, bool pixel);
    bool StateValue(const D3dxStateName& state, DWORD* value);
    bool DeviceTakes(const D3dxStateName& state, DWORD value, size_t offset);
    const D3dxParam* Reference(Token* name);
    const D3dxParam* FindParam(std::string_view name) const {
        // Searching topLevel rather than params keeps annotations and array elements, which carry
        // names in the same vector, from being found as parameters.
        for (uint32_t index : m_effect->topLevel) {
            if (m_effect->params[index].name == name)
                return &m_effect->params[index];
        }
        return nullptr;
    }

    D3dxMessages* m_messages;
    D3dxEffectData* m_effect;
    std::map<std::string, UINT, std::less<>> m_arraySizes;  // static const scalars that may size an array
};

Token CParser::Lex(size_t* pos) const {
    size_t start = *pos;
    Token t = D3dxLex(m_text, pos);
    if (t.kind == D3DX_TOKEN_END)
        t.offset = start;  // the end of the file is reported where the last token ended
    return t;
}

// The text of a string literal with its escapes resolved.
std::string Unquote(std::string_view literal) {
    std::string out;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        char c = literal[i];
        if (c == '\\' && i + 2 < literal.size()) {
            char e = literal[++i];
            c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
        }
        out += c;
    }
    return out;
}

bool CParser::Effect() {
    while (Peek().kind != D3DX_TOKEN_END) {
        if (Accept(";"))
            continue;
        // The technique keywords ignore case; whatever else comes is tried as a declaration. A
        // function needs no semicolon after its body, and one that is there is consumed by the
        // Accept above.
        bool ok = IsNoCase(Peek(), "technique") || IsNoCase(Peek(), "technique9") ? Technique() : Declaration();
        if (!ok)
            return false;
    }
    return true;
}

bool CParser::Declaration() {
    // The offset is taken before the modifiers are read, so the stored text of a function begins
    // with them.
    size_t start = Peek().offset;
    if (Is(Peek(), "struct")) {
        Next();
        Token name;
        if (!Identifier(&name))
            return false;
        if (!Is(Peek(), "{"))
            return Unexpected(Peek());
        return SkipBlock(start, std::string(name.text), true) && Expect(";");
    }
    bool keep = true, row = false, constant = false;
    static const char* const s_modifiers[] = {"static", "uniform", "extern", "shared", "const", "volatile",
                                              "row_major", "column_major", "inline"};
    for (;;) {
        const Token& t = Peek();
        auto found = std::find_if(std::begin(s_modifiers), std::end(s_modifiers), [&](const char* m) { return Is(t, m); });
        if (found == std::end(s_modifiers))
            break;
        // A static variable is parsed in full but not kept as an effect parameter, while const is
        // remembered because such a value may size a later array.
        keep = keep && !Is(t, "static");
        constant = constant || Is(t, "const");
        row = row || Is(t, "row_major");
        Next();
    }
    Token typeName, name;
    if (!Identifier(&typeName) || !Identifier(&name))
        return false;
    TypeInfo type;
    bool known = ParseType(typeName.text, &type);
    // The test for "(" comes before the one for an unknown type, because a function may return
    // something ParseType does not know, such as void or a struct.
    if (Is(Peek(), "("))
        return SkipBlock(start, std::string(name.text), false);
    if (!known) {
        // A struct parsed earlier gets a message of its own, so the author is not told that a name
        // they declared is undeclared.
        bool isStruct = std::any_of(m_effect->functions.begin(), m_effect->functions.end(),
                                    [&](const D3dxFunction& f) { return f.isStruct && f.name == typeName.text; });
        if (isStruct)
            return Fail(typeName.offset, D3DX_ERR_SYNTAX, "parameters of struct type are not supported");
        return Fail(typeName.offset, D3DX_ERR_UNDECLARED, "undeclared identifier '" + std::string(typeName.text) + "'");
    }
    return Parameter(type, name, row, keep, constant);
}

// A function (from its parameter list) or a struct (from its brace): kept as text.
bool CParser::SkipBlock(size_t start, const std::string& name, bool isStruct) {
    // Brackets are counted on tokens, so those inside strings and comments do not matter. For
    // "f(float2 a) { if (x) { } }" braces goes 1, 2, 1, 0 and the loop ends at the last brace. A
    // closing bracket too many is refused as soon as a count drops below 0.
    int parens = 0, braces = 0;
    bool body = isStruct;
    for (;;) {
        Token t = Next();
        if (t.kind == D3DX_TOKEN_END)
            return Unexpected(t);
        parens += Is(t, "(") - Is(t, ")");
        braces += Is(t, "{") - Is(t, "}");
        if (parens < 0 || braces < 0)
            return Unexpected(t);
        // With no body seen yet, a semicolon outside the brackets ends a prototype, which is
        // stored like a function.
        if (!isStruct && parens == 0 && braces == 0 && Is(t, ";") && !body)
            break;  // a prototype
        if (Is(t, "{"))
            body = true;
        if (body && braces == 0 && Is(t, "}"))
            break;
    }
    // Nothing has been peeked since the last Next, so m_pos is the end of the closing token and
    // the text stops right there.
    m_effect->functions.push_back({name, std::string(m_text.substr(start, m_pos - start)), isStruct});
    return true;
}

// Leaves 0 for a parameter that is not an array, which keeps "float a" distinct from "float a[1]".
bool CParser::Elements(UINT* elements) {
    *elements = 0;
    if (!Accept("["))
        return true;
    Token n = Next();
    // An identifier that is not a known constant falls through to the number test below and is
    // refused there with the same message as a bad number.
    auto known = n.kind == D3DX_TOKEN_IDENT ? m_arraySizes.find(n.text) : m_arraySizes.end();
    if (known != m_arraySizes.end()) {
        *elements = known->second;
        return Expect("]");
    }
    if (n.kind != D3DX_TOKEN_NUMBER || n.isFloat || n.number < 1 || n.number > D3DX_MAX_ELEMENTS)
        return Fail(n.offset, D3DX_ERR_VALUE, "array size must be a whole number from 1 to 4096");
    *elements = UINT(n.number);
    return Expect("]");
}

bool CParser::Parameter(const TypeInfo& type, const Token& name, bool row, bool keep, bool constant) {
    D3dxParam param;
    param.name = std::string(name.text);
    param.type = type.type;
    // row_major has an effect on matrices alone; on other types it is accepted and leaves the
    // class as it is.
    param.cls = row && type.cls == D3DXPC_MATRIX_COLUMNS ? D3DXPC_MATRIX_ROWS : type.cls;
    param.rows = type.rows;
    param.columns = type.columns;
    if (!Elements(&param.elements))
        return false;
    // Several ":" parts may follow each other, so a semantic and a register can both be given.
    // With two semantics the last one wins.
    while (Accept(":")) {
        Token semantic;
        if (!Identifier(&semantic))
            return false;
        if (semantic.text == "register") {  // ": register(c4)": the HLSL compiler's business
            if (!Expect("(") || !Identifier(&semantic) || !Expect(")"))
                return false;
            continue;
        }
        param.semantic = std::string(semantic.text);
        param.hasSemantic = true;
    }
    if (Is(Peek(), "<") && !Annotations(&param.annotations))
        return false;
    if (Accept("=")) {
        if (!Initializer(&param, name))
            return false;
        param.initialized = true;
    } else if (IsNumeric(param.type)) {
        // Numbers without an initialiser get zeros, so values has its full size either way: float3
        // with 2 elements gives 1 * 3 * 2 = 6 entries.
        param.values.assign(size_t(param.rows) * param.columns * std::max<UINT>(param.elements, 1), 0);
    }
    if (!Expect(";"))
        return false;
    // Records "const int N = 4;" so that "float w[N]" can use it. This runs before the return for
    // static variables, which would otherwise not be remembered. An uninitialised constant holds 0
    // and fails the lower bound.
    if (constant && param.type == D3DXPT_INT && param.values.size() == 1 && int32_t(param.values[0]) >= 1 &&
        param.values[0] <= D3DX_MAX_ELEMENTS)
        m_arraySizes[param.name] = param.values[0];
    if (!keep)
        return true;
    // The duplicate check comes after the return above, so static variables do not take part in
    // it.
    if (FindParam(param.name))
        return Fail(name.offset, D3DX_ERR_REDEFINITION, "redefinition of '" + param.name + "'");
    m_effect->params.push_back(std::move(param));
    // The index is taken after the push, because annotations parsed earlier may already have added
    // entries to params.
    uint32_t index = uint32_t(m_effect->params.size() - 1);
    m_effect->topLevel.push_back(index);
    MakeElements(index);
    return true;
}

// Each element of an array as a parameter of its own, for GetParameterElement.
void CParser::MakeElements(uint32_t index) {
    D3dxParam& array = m_effect->params[index];
    if (array.elements == 0)
        return;
    // The elements are built in a separate vector first, because adding to params may reallocate
    // it and leave the reference array dangling.
    std::vector<D3dxParam> elements(array.elements);
    // Values per element: a float4 array of 3 has 12 values, so per is 4 and element 1 copies
    // entries 4 to 7. Types without numbers have no values, so per is 0 and the copies are empty.
    size_t per = array.values.size() / array.elements;
    for (UINT e = 0; e < array.elements; ++e) {
        D3dxParam& element = elements[e];
        element.name = array.name;
        element.cls = array.cls;
        element.type = array.type;
        element.rows = array.rows;
        element.columns = array.columns;
        element.values.assign(array.values.begin() + ptrdiff_t(e * per), array.values.begin() + ptrdiff_t((e + 1) * per));
        element.initialized = array.initialized;
        element.sampler = array.sampler;
    }
    // String arrays keep their texts NUL-separated in the array's text.
    if (array.type == D3DXPT_STRING) {
        size_t start = 0;
        for (UINT e = 0; e < array.elements; ++e) {
            // When no NUL is left, end is npos, the long count makes substr take the rest, and
            // start moves to the end. Elements after that get empty texts, as they do for an array
            // without an initialiser.
            size_t end = array.text.find('\0', start);
            elements[e].text = array.text.substr(start, end - start);
            start = end == std::string::npos ? array.text.size() : end + 1;
        }
    }
    for (D3dxParam& element : elements) {
        m_effect->params.push_back(std::move(element));
        // Indexes params afresh on each round, since the push just before may have moved the
        // array's entry.
        m_effect->params[index].members.push_back(uint32_t(m_effect->params.size() - 1));
    }
}

// An annotation must have an initialiser, and of the object types string alone is allowed. The
// list must not live inside params, which grows here; the callers pass lists of objects they have
// not stored yet.
bool CParser::Annotations(std::vector<uint32_t>* list) {
    Expect("<");
    while (!Accept(">")) {
        Token typeName, name;
        if (!Identifier(&typeName))
            return false;
        TypeInfo type;
        if (!ParseType(typeName.text, &type) || (type.cls == D3DXPC_OBJECT && type.type != D3DXPT_STRING))
            return Fail(typeName.offset, D3DX_ERR_VALUE,
                        "annotation type must be bool, int, float, a vector, a matrix or string, not '" +
                            std::string(typeName.text) + "'");
        if (!Identifier(&name))
            return false;
        D3dxParam annotation;
        annotation.name = std::string(name.text);
        annotation.type = type.type;
        annotation.cls = type.cls;
        annotation.rows = type.rows;
        annotation.columns = type.columns;
        if (!Elements(&annotation.elements) || !Expect("=") || !Initializer(&annotation, name) || !Expect(";"))
            return false;
        m_effect->params.push_back(std::move(annotation));
        uint32_t index = uint32_t(m_effect->params.size() - 1);
        list->push_back(index);
        MakeElements(index);
    }
    return true;
}

bool CParser::Initializer(D3dxParam* param, const Token& at) {
    UINT count = std::max<UINT>(param->elements, 1);
    if (IsNumeric(param->type)) {
        size_t offset = Peek().offset;
        if (!Numbers(param->type, &param->values, 0))
            return false;
        // Two float4x4 elements need 4 * 4 * 2 = 32 values. Apart from a single value, which is
        // spread over them all, the count must match exactly.
        size_t expected = size_t(param->rows) * param->columns * count;
        if (param->values.size() == 1 && expected > 1)
            param->values.assign(expected, param->values[0]);  // a scalar fills every component
        if (param->values.size() != expected)
            return Fail(offset, D3DX_ERR_VALUE,
                        "initializer of '" + param->name + "' has " + std::to_string(param->values.size()) +
                            " values, its type needs " + std::to_string(expected));
        return true;
    }
    if (param->type == D3DXPT_STRING) {
        std::vector<std::string> texts;
        size_t offset = Peek().offset;
        if (!Strings(&texts))
            return false;
        if (texts.size() != count)
            return Fail(offset, D3DX_ERR_VALUE,
                        "initializer of '" + param->name + "' has " + std::to_string(texts.size()) + " strings, not " +
                            std::to_string(count));
        // The strings are joined with a NUL between them, the form MakeElements splits again.
        for (size_t i = 0; i < texts.size(); ++i)
            param->text += (i ? std::string(1, '\0') : std::string()) + texts[i];
        return true;
    }
    if (IsSampler(param->type) && param->elements == 0)
        return SamplerState(param);
    return Fail(at.offset, D3DX_ERR_VALUE, "'" + param->name + "' cannot have an initializer");
}

// Flattens nested braces and constructors into one list, so {{1, 2}, {3, 4}} and {1, 2, 3, 4} give
// the same values. Grouping is not compared with the type; Initializer checks just the total.
// Values are stored in the parameter's type, so int2(1, 2) in a float initialiser yields float
// bits.
bool CParser::Numbers(D3DXPARAMETER_TYPE type, std::vector<DWORD>* out, unsigned depth) {
    if (depth > D3DX_MAX_NESTING)
        return Fail(Peek().offset, D3DX_ERR_SYNTAX, "initializer nested more than 64 deep");
    // 4096 * 16 = 65536 is the size of the largest array of 4 by 4 matrices. Testing it on each
    // entry bounds the memory a long list can use before the count is checked.
    if (out->size() > D3DX_MAX_ELEMENTS * 16)
        return Fail(Peek().offset, D3DX_ERR_VALUE, "initializer too long");
    TypeInfo constructor;
    // ParseType must succeed before constructor.cls means anything, so the order of these tests
    // matters. Object types are excluded, as they construct no numbers.
    bool call = Peek().kind == D3DX_TOKEN_IDENT && ParseType(Peek().text, &constructor) && constructor.cls != D3DXPC_OBJECT;
    if (Is(Peek(), "{") || call) {
        std::string_view close = call ? ")" : "}";
        Next();
        if (call && !Expect("("))
            return false;
        while (!Accept(close)) {
            if (!Numbers(type, out, depth + 1))
                return false;
            // A comma is required unless the closing bracket follows, and the loop then tests for
            // that bracket again, so a trailing comma as in {1, 2,} is accepted. Empty braces add
            // no values and fail the count in Initializer.
            if (!Is(Peek(), close) && !Expect(","))
                return false;
        }
        return true;
    }
    double value = 0;
    if (!Constant(&value, depth))
        return false;
    out->push_back(StoreNumber(type, value));
    return true;
}

// A constant expression of numbers: + - * / and parentheses. Level 0 adds, level 1
// multiplies, level 2 is a factor.
bool CParser::Constant(double* value, unsigned depth, int level) {
    // Each level reads its operands from the next one, which gives * and / their precedence: for 2
    // + 3 * 4, level 0 gets 2, then level 1 returns 12 as the right side, and the sum is 14. The
    // loop below folds from the left, so 10 - 4 - 3 is 3.
    if (level == 2)
        return Factor(value, depth);
    if (!Constant(value, depth, level + 1))
        return false;
    const char* ops = level == 0 ? "+-" : "*/";
    // The length test keeps two-character tokens such as "+=" out, since their first character
    // alone would match.
    while (Peek().kind == D3DX_TOKEN_PUNCT && Peek().text.size() == 1 && strchr(ops, Peek().text[0])) {
        char op = Next().text[0];
        double right = 0;
        if (!Constant(&right, depth, level + 1))
            return false;
        *value = op == '+' ? *value + right : op == '-' ? *value - right : op == '*' ? *value * right : *value / right;
    }
    return true;
}

bool CParser::Factor(double* value, unsigned depth) {
    // Signs and parentheses pass depth + 1, so a long run of either is refused before it can
    // exhaust the stack.
    if (depth > D3DX_MAX_NESTING)
        return Fail(Peek().offset, D3DX_ERR_SYNTAX, "initializer nested more than 64 deep");
    Token t = Next();
    if (Is(t, "-") || Is(t, "+")) {
        if (!Factor(value, depth + 1))
            return false;
        *value = Is(t, "-") ? -*value : *value;
        return true;
    }
    if (Is(t, "(")) {
        return Constant(value, depth + 1) && Expect(")");
    }
    if (Is(t, "true") || Is(t, "false")) {
        *value = Is(t, "true");
        return true;
    }
    if (t.kind != D3DX_TOKEN_NUMBER)
        return Unexpected(t);
    *value = t.number;
    return true;
}

bool CParser::Strings(std::vector<std::string>* out) {
    // The braces are optional: without them exactly one text is read. With them, a comma before
    // the closing brace is tolerated and an empty list yields no texts, which the caller checks
    // against the array size.
    bool list = Accept("{");
    do {
        if (list && Is(Peek(), "}"))
            break;
        if (Peek().kind != D3DX_TOKEN_STRING)
            return Unexpected(Next());
        std::string text;
        while (Peek().kind == D3DX_TOKEN_STRING)  // "a" "b" joins
            text += Unquote(Next().text);
        out->push_back(std::move(text));
    } while (list && Accept(","));
    return !list || Expect("}");
}

bool CParser::SamplerState(D3dxParam* param) {
    Token head = Next();
    if (!IsNoCase(head, "sampler_state"))
        return Fail(head.offset, D3DX_ERR_SYNTAX, "a sampler is initialized with sampler_state { ... }");
    if (!Expect("{"))
        return false;
    while (!Accept("}")) {
        Token name;
        if (!Identifier(&name) || !Expect("="))
            return false;
        if (IsNoCase(name, "Texture")) {
            Token ref;
            // The texture name is checked for existence but not recorded. Reference returns null
            // for NULL as well, so the stored token is examined to tell that case from an
            // undeclared name.
            if (!Reference(&ref) && !IsNoCase(ref, "NULL"))
                return false;
        } else {
            const D3dxStateName* state = D3dxFindState(D3DX_GROUP_SAMPLER, name.text);
            if (!state)
                return Fail(name.offset, D3DX_ERR_STATE, "unknown sampler state '" + std::string(name.text) + "'");
            // The index 0 is a placeholder. The states get a real sampler index when a pass binds
            // the sampler or when its shader is found to use it.
            D3dxStateAssign assign{D3DX_STATE_SAMPLER, 0, state->state, 0};
            if (!StateValue(*state, &assign.value))
                return false;
            param->sampler.push_back(assign);
        }
        if (!Expect(";"))
            return false;
    }
    return true;
}

// A parameter named as "<name>", "(name)" or "name"; `name` receives the name token. Null
// (with an error line, unless the name is NULL) when there is no such parameter.
const D3dxParam* CParser::Reference(Token* name) {
    // Remembers which bracket was opened so that the same kind must close it; an empty close means
    // the name stood alone. The result points into params and must be used before more parameters
    // are added.
    std::string_view close = Accept("<") ? ">" : Accept("(") ? ")" : "";
    if (!Identifier(name))
        return nullptr;
    if (!close.empty() && !Expect(close))
        return nullptr;
    const D3dxParam* param = FindParam(name->text);
    if (!param && !IsNoCase(*name, "NULL"))
        Fail(name->offset, D3DX_ERR_UNDECLARED, "undeclared identifier '" + std::string(name->text) + "'");
    return param;
}

// Reads one or more parts joined by "|" and ORs them together, so color-write values 1 and 2 give
// 3. A part is a number, a value name of the state's kind, TRUE or FALSE, or a numeric parameter.
bool CParser::StateValue(const D3dxStateName& state, DWORD* value) {
    *value = 0;
    do {
        DWORD part = 0;
        Token t = Peek();
        bool negative = false;
        if (Is(t, "-")) {
            Next();
            negative = true;
            t = Peek();
        }
        if (t.kind == D3DX_TOKEN_NUMBER) {
            Next();
            double number = negative ? -t.number : t.number;
            // For a float state the number 1 becomes the bits 0x3F800000; for the others it is
            // stored as the integer 1.
            part = state.kind == D3DX_VALUE_FLOAT ? std::bit_cast<DWORD>(D3dxToFloat(number)) : StoreNumber(D3DXPT_INT, number);
        } else if (negative) {
            return Unexpected(t);
        } else if (t.kind == D3DX_TOKEN_IDENT && (D3dxFindValue(state.kind, t.text, &part) || IsNoCase(t, "TRUE") ||
                                             IsNoCase(t, "FALSE"))) {
            Next();
            if (IsNoCase(t, "TRUE") || IsNoCase(t, "FALSE"))
                part = IsNoCase(t, "TRUE");
            // The part is an integer at this point, so a float state needs it converted: TRUE
            // becomes 1.0 and then 0x3F800000.
            if (state.kind == D3DX_VALUE_FLOAT)
                part = std::bit_cast<DWORD>(float(part));
        } else if (t.kind == D3DX_TOKEN_IDENT && !Is(t, "<") && !Is(t, "(") && !FindParam(t.text)) {
            Next();
            return Fail(t.offset, D3DX_ERR_STATE,
                        "unknown value '" + std::string(t.text) + "' for state '" + state.name + "'");
        } else {
            Token name;
            const D3dxParam* param = Reference(&name);
            if (!param)
                return false;
            if (!IsNumeric(param->type) || param->values.empty())
                return Fail(name.offset, D3DX_ERR_VALUE, "'" + param->name + "' is not a number");
            // The first component is copied as it stands now, and the assignment keeps no link to
            // the parameter.
            DWORD bits = param->values[0];
            float f = param->type == D3DXPT_FLOAT ? std::bit_cast<float>(bits) : float(int32_t(bits));
            // Converts between the two storage forms: an int 3 in a float state becomes the bits
            // of 3.0, and a float 2.0 in an integer state becomes 2. Where both are integers the
            // bits pass through unchanged.
            part = state.kind == D3DX_VALUE_FLOAT ? std::bit_cast<DWORD>(f)
                   : param->type == D3DXPT_FLOAT  ? StoreNumber(D3DXPT_INT, f)
                                                  : bits;
        }
        *value |= part;
    } while (Accept("|"));
    return true;
}

// A render-state value the device refuses would be dropped or refused when the pass is
// drawn, far from its cause: it is an error here, where the file says where it stands.
bool CParser::DeviceTakes(const D3dxStateName& state, DWORD value, size_t offset) {
    // A state without a rule is accepted with whatever value it has.
    const D3d9StateRule* rule = D3d9RenderStateRule(state.state);
    if (!rule || D3d9StateValueFits(*rule, value))
        return true;
    if (rule->check == D3D9_CHECK_RANGE)
        return Fail(offset, D3DX_ERR_VALUE,
                    "value " + std::to_string(value) + " is out of range for state '" + state.name + "' (" +
                        std::to_string(rule->low) + " to " + std::to_string(rule->high) + ")");
    char number[32];
    // Rules other than a range concern float states, so the bits are turned back into a number for
    // the message.
    snprintf(number, sizeof(number), "%g", double(std::bit_cast<float>(value)));
    return Fail(offset, D3DX_ERR_VALUE,
                "value " + std::string(number) + " is out of range for state '" + state.name + "' (a finite number" +
                    (rule->check == D3D9_CHECK_POINTSIZE ? " of 0 or more)" : ")"));
}

// "technique" or "pass": the keyword, an optional name, optional annotations, then "{".
bool CParser::BlockHeader(std::string* name, bool* named, std::vector<uint32_t>* annotations) {
    // The caller has already checked the keyword, so it is dropped here without another test.
    Next();
    if (Peek().kind == D3DX_TOKEN_IDENT) {
        *name = std::string(Next().text);
        *named = true;
    }
    if (Is(Peek(), "<") && !Annotations(annotations))
        return false;
    return Expect("{");
}

bool CParser::Technique() {
    D3dxTechnique technique;
    if (!BlockHeader(&technique.name, &technique.named, &technique.annotations))
        return false;
    while (!Accept("}")) {
        // A technique holds passes and nothing else. The technique is built locally and stored
        // after its closing brace, while its passes go into the effect as they finish and are
        // referred to by index.
        if (!IsNoCase(Peek(), "pass"))
            return Unexpected(Next());
        if (!Pass(&technique))
            return false;
    }
    m_effect->techniques.push_back(std::move(technique));
    return true;
}

bool CParser::Pass(D3dxTechnique* technique) {
    D3dxPass pass;
    if (!BlockHeader(&pass.name, &pass.named, &pass.annotations))
        return false;
    while (!Accept("}")) {
        if (!StateAssignment(&pass))
            return false;
    }
    // This must wait for the end of the block, since either shader may be assigned anywhere in it
    // and a later assignment replaces an earlier one.
    ShaderSamplerStates(&pass);
    m_effect->passes.push_back(std::move(pass));
    technique->passes.push_back(uint32_t(m_effect->passes.size() - 1));
    return true;
}

// Every sampler the pass's shaders read gets its sampler_state on the register the shader
// gave it, as the device sees it when the pass begins: a pixel shader's sN is sampler N, a
// vertex shader's the vertex sampler N (D3D9_VERTEX_SAMPLER0 + N). They go before the
// pass's own assignments, so that a pass can still override a state of one register.
void CParser::ShaderSamplerStates(D3dxPass* pass) const {
    std::vector<D3dxStateAssign> states;
    for (const bool pixel : {false, true}) {
        const std::vector<DWORD>& shader = pixel ? pass->pixelShader : pass->vertexShader;
        D3dxConstantTableData table;
        // An empty shader has a count of 0, which the reader rejects before it looks at the words.
        if (!D3dxReadConstantTable(shader.data(), shader.size(), &table))
            continue;  // assembly, or no shader
        const unsigned limit = pixel ? D3DX_MAX_SAMPLER_INDEX : D3D9_VERTEX_SAMPLERS;
        const DWORD first = pixel ? 0 : D3D9_VERTEX_SAMPLER0;
        for (const D3dxConstantInfo& constant : table.constants) {
            // Shader constants are matched to effect parameters by name. A sampler the effect does
            // not declare, or an index beyond the limit, is passed over without an error.
            const D3dxParam* param = constant.set == D3DXRS_SAMPLER ? FindParam(constant.name) : nullptr;
            if (!param || !IsSampler(param->type) || constant.index >= limit)
                continue;
            // For a pixel shader's sampler on s3 the index is 0 + 3; for a vertex shader's on s1
            // it is D3D9_VERTEX_SAMPLER0 + 1.
            for (const D3dxStateAssign& assign : param->sampler)
                states.push_back({D3DX_STATE_SAMPLER, first + constant.index, assign.state, assign.value});
        }
    }
    pass->states.insert(pass->states.begin(), states.begin(), states.end());
}

bool CParser::StateAssignment(D3dxPass* pass) {
    Token name;
    if (!Identifier(&name))
        return false;
    bool indexed = false;
    DWORD index = 0;
    if (Accept("[")) {
        Token n = Next();
        // Bounds the number before it is cast to DWORD; the limit that depends on the kind of
        // state follows further down.
        if (n.kind != D3DX_TOKEN_NUMBER || n.isFloat || n.number < 0 || n.number >= 256)
            return Fail(n.offset, D3DX_ERR_STATE, "bad state index");
        index = DWORD(n.number);
        indexed = true;
        if (!Expect("]"))
            return false;
    }
    if (!Expect("="))
        return false;
    if (IsNoCase(name, "VertexShader") || IsNoCase(name, "PixelShader"))
        return Shader(pass, IsNoCase(name, "PixelShader")) && Expect(";");

    bool sampler = IsNoCase(name, "Sampler"), texture = IsNoCase(name, "Texture");
    const D3dxStateName* state = nullptr;
    if (!sampler && !texture) {
        // Render states are looked up first, and just when no index was written, so an indexed
        // name can match nothing but a sampler or stage state.
        state = indexed ? nullptr : D3dxFindState(D3DX_GROUP_RENDER, name.text);
        state = state ? state : D3dxFindState(D3DX_GROUP_SAMPLER, name.text);
        state = state ? state : D3dxFindState(D3DX_GROUP_STAGE, name.text);
        if (!state)
            return Fail(name.offset, D3DX_ERR_STATE, "unknown state '" + std::string(name.text) + "'");
    }
    bool perSampler = sampler || texture || (state && state->group == D3DX_GROUP_SAMPLER);
    // Sampler and texture indices run from 0 to 15 and stage indices from 0 to 7. Without brackets
    // the index is 0, which passes both limits.
    if (index >= (perSampler ? D3DX_MAX_SAMPLER_INDEX : D3DX_MAX_STAGE_INDEX) ||
        (state && state->group == D3DX_GROUP_RENDER && indexed))
        return Fail(name.offset, D3DX_ERR_STATE, "state index " + std::to_string(index) + " out of range for '" +
                                                     std::string(name.text) + "'");
    if (sampler || texture) {
        Token ref;
        const D3dxParam* param = Reference(&ref);
        // NULL is a valid binding and adds no states. For other names a null result means that
        // Reference has already recorded the error.
        if (!param && !IsNoCase(ref, "NULL"))
            return false;
        if (param && sampler && !IsSampler(param->type))
            return Fail(ref.offset, D3DX_ERR_VALUE, "'" + param->name + "' is not a sampler");
        // A texture assignment is checked for its type but adds nothing to the pass; the loop
        // below does its work for samplers.
        if (param && texture && !IsTexture(param->type))
            return Fail(ref.offset, D3DX_ERR_VALUE, "'" + param->name + "' is not a texture");
        // Binding a sampler sets its sampler_state on that sampler.
        for (const D3dxStateAssign& assign : param && sampler ? param->sampler : std::vector<D3dxStateAssign>())
            pass->states.push_back({D3DX_STATE_SAMPLER, index, assign.state, assign.value});
        return Expect(";");
    }
    D3dxStateAssign assign;
    // Stage states are looked up and their values parsed like the rest, then stored as
    // D3DX_STATE_NONE, so mistakes in them are still reported.
    assign.kind = state->group == D3DX_GROUP_RENDER    ? D3DX_STATE_RENDER
                  : state->group == D3DX_GROUP_SAMPLER ? D3DX_STATE_SAMPLER
                                                       : D3DX_STATE_NONE;
    assign.index = index;
    assign.state = state->state;
    // The offset is saved before StateValue consumes the tokens, so a range error points at the
    // value and not at what follows it.
    const size_t valueAt = Peek().offset;
    if (!StateValue(*state, &assign.value) ||
        (assign.kind == D3DX_STATE_RENDER && !DeviceTakes(*state, assign.value, valueAt)))
        return false;
    pass->states.push_back(assign);
    return Expect(";");
}

bool CParser::Shader(D3dxPass* pass, bool pixel) {
    std::vector<DWORD>& words = pixel ? pass->pixelShader : pass->vertexShader;
    Token t = Next();
    if (IsNoCase(t, "NULL")) {
        words.clear();
        return true;
    }
    if (Is(t, "compile")) {
        Token profile, function;
        if (!Identifier(&profile) || !Identifier(&function))
            return false;
        // The function must appear before the pass. Checking here puts the error on its name in
        // the compile statement.
        bool found = std::any_of(m_effect->functions.begin(), m_effect->functions.end(),
                                 [&](const D3dxFunction& f) { return !f.isStruct && f.name == function.text; });
        if (!found)
            return Fail(function.offset, D3DX_ERR_UNDECLARED,
                        "undeclared identifier '" + std::string(function.text) + "'");
        // The argument list binds the function's uniform parameters; the compiler reads it.
        if (!Is(Peek(), "("))
            return Unexpected(Next());
        // The compiler is given the offset of the opening parenthesis in the same preprocessed
        // text. The loop below just moves past the matching one, so f(g(1), 2) takes the depth
        // through 1, 2, 1 and 0.
        size_t call = Peek().offset;
        int depth = 0;
        for (;;) {
            Token a = Next();
            if (a.kind == D3DX_TOKEN_END)
                return Unexpected(a);
            depth += Is(a, "(") - Is(a, ")");
            if (depth == 0)
                break;
        }
        std::vector<DWORD> compiled;
        if (!D3dxHlslCompile(m_source, function.text, profile.text, call, m_messages, &compiled))
            return false;
        // The high half of the version token tells the kinds apart: ps_2_0 is 0xFFFF0200 and
        // vs_2_0 is 0xFFFE0200. The check catches a profile that does not suit the state it is
        // assigned to.
        if (((compiled[0] >> 16) == 0xFFFF) != pixel)
            return Fail(profile.offset, D3DX_ERR_VALUE,
                        std::string(pixel ? "PixelShader" : "VertexShader") + " given a " +
                            std::string(profile.text) + " shader");
        words = std::move(compiled);
        return true;
    }
    if (!Is(t, "asm"))
        return Fail(t.offset, D3DX_ERR_SYNTAX, "a shader is asm { ... }, compile <profile> <function>(...) or NULL");
    if (!Is(Peek(), "{"))
        return Unexpected(Next());
    size_t open = Peek().offset;
    size_t close = m_text.find('}', open + 1);
    if (close == std::string_view::npos)
        return Fail(open, D3DX_ERR_SYNTAX, "syntax error: asm block without '}'");
    // The assembly text is taken raw, so the position is moved past the brace by hand. Seek also
    // drops the peeked "{", which Next would otherwise return.
    Seek(close + 1);
    std::string_view code = m_text.substr(open + 1, close - open - 1);
    std::vector<uint32_t> assembled;
    std::string error;
    if (!ShaderTokenAssemble(code, &assembled, &error)) {
        // "line L, column C: text": L counts from the line of the opening brace.
        unsigned line = 0, column = 0;
        int used = 0;
        size_t at = open + 1;
        // %n is not counted in sscanf's result, so a full match returns 2. Testing used as well
        // shows that the colon was reached, and its value is where the message text begins.
        if (sscanf(error.c_str(), "line %u, column %u: %n", &line, &column, &used) == 2 && used > 0 && line >= 1) {
            size_t lineStart = open + 1;
            for (unsigned l = 1; l < line; ++l) {
                size_t next = m_text.find('\n', lineStart);
                if (next == std::string_view::npos || next >= close)
                    break;
                lineStart = next + 1;
            }
            at = std::min(lineStart + (column ? column - 1 : 0), close);
            error = error.substr(size_t(used));
        }
        return Fail(at, D3DX_ERR_ASSEMBLE, error);
    }
    bool isPixel = (assembled[0] >> 16) == 0xFFFF;
    if (isPixel != pixel)
        return Fail(t.offset, D3DX_ERR_VALUE,
                    std::string(pixel ? "PixelShader" : "VertexShader") + " given a " + (isPixel ? "pixel" : "vertex") +
                        " shader");
    words.assign(assembled.begin(), assembled.end());
    return true;
}

}  // namespace

bool D3dxParseEffect(const D3dxSource& source, D3dxMessages* messages, D3dxEffectData* effect) {
    // The flag is tested as well because the messages object belongs to the caller: errors
    // recorded in it before this call also make the result false.
    return CParser(source, messages, effect).Effect() && !messages->failed;
}

}  // namespace Platform
