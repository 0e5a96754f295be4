#pragma once
// What only Platform/D3dx9's own files share: the message list, the preprocessor's output
// and the parsed effect.

#include "Platform/D3dx9/D3dx9.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// ---- Objects ----------------------------------------------------------------------------------

// The reference count of every object handed out: one reference at creation, deleted by
// the Release that takes it to 0.
template <class Interface>
class TD3dxObject : public Interface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

protected:
    ~TD3dxObject() override = default;

private:
    ULONG m_refs = 1;
};

// Conversions of numbers read from a source: out of range gives infinity or the nearest
// integer instead of undefined behaviour.
inline float D3dxToFloat(double value) {
    if (value > FLT_MAX)
        return INFINITY;
    return value < -FLT_MAX ? -INFINITY : float(value);
}
inline int32_t D3dxToInt(double value) {
    if (std::isnan(value))
        return 0;
    return value >= 2147483647.0 ? INT32_MAX : value <= -2147483648.0 ? INT32_MIN : int32_t(value);
}

// ---- Messages ----------------------------------------------------------------------------------

struct D3dxPos {
    uint32_t file = 0;  // index into D3dxMessages::files
    uint32_t line = 1;
    uint32_t column = 1;
};

enum : int {
    D3DX_ERR_PREPROCESS = 1000,
    D3DX_ERR_INCLUDE = 1507,
    D3DX_WARN_REDEFINITION = 1519,
    D3DX_ERR_SYNTAX = 3000,
    D3DX_ERR_REDEFINITION = 3003,
    D3DX_ERR_UNDECLARED = 3004,
    D3DX_ERR_NO_OVERLOAD = 3013,  // no function of the name fits the arguments, or two fit alike
    D3DX_ERR_VALUE = 3017,
    D3DX_ERR_STATE = 3018,
    D3DX_ERR_TYPE = 3020,         // a value that does not convert to the type wanted
    D3DX_ERR_COMPILE = 3501,
    D3DX_ERR_PROFILE = 4532,      // valid HLSL the profile has no instructions or registers for
    D3DX_ERR_ASSEMBLE = 5000,
};

// Error and warning lines of one creation, "file(line,col): error Xnnnn: text".
struct D3dxMessages {
    std::vector<std::string> files{"memory"};  // 0 is the top-level source
    std::string text;                          // lines joined by CR LF
    bool failed = false;
    unsigned count = 0;

    void Add(bool error, const D3dxPos& pos, int code, std::string_view message);
    void Error(const D3dxPos& pos, int code, std::string_view message) { Add(true, pos, code, message); }
};

// ---- Preprocessor ------------------------------------------------------------------------------

constexpr unsigned D3DX_MAX_INCLUDE_DEPTH = 32;
constexpr unsigned D3DX_MAX_INCLUDES = 4096;  // files opened by one effect: a file including itself twice
constexpr unsigned D3DX_MAX_EXPANSION_DEPTH = 64;
constexpr unsigned D3DX_MAX_EXPRESSION_DEPTH = 64;
constexpr size_t D3DX_MAX_OUTPUT = 4u << 20;  // bytes of preprocessed text

// The preprocessed text: one output line per source line (directives leave empty lines),
// each output line mapped back to where it came from, so positions survive includes.
struct D3dxSource {
    std::string text;
    std::vector<D3dxPos> lines;  // lines[i]: file and line of output line i + 1 (column 1)

    D3dxPos Position(uint32_t line, uint32_t column) const;  // 1-based output line and column
};

// False when an error line was added; `out` then holds what was read so far.
bool D3dxPreprocess(std::string_view source, const D3DXMACRO* defines, ID3DXInclude* include, D3dxMessages* messages,
                    D3dxSource* out);

// ---- Reading tokens -----------------------------------------------------------------------------

// What the effect parser and the HLSL compiler share: positions of offsets in preprocessed
// text, and one token of look-ahead. `Derived` has `Token Lex(size_t* pos) const`, which
// reads the token at *pos and moves *pos past it.
template <class Derived, class Token>
class TD3dxTokenReader {
public:
    explicit TD3dxTokenReader(const D3dxSource& source) : m_source(source), m_text(source.text) {
        m_lineStarts.push_back(0);
        for (size_t i = 0; i < m_text.size(); ++i) {
            if (m_text[i] == '\n')
                m_lineStarts.push_back(i + 1);
        }
    }

protected:
    D3dxPos Pos(size_t offset) const {
        auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset);
        size_t line = size_t(it - m_lineStarts.begin());
        return m_source.Position(uint32_t(line), uint32_t(offset - m_lineStarts[line - 1] + 1));
    }
    const Token& Peek() {
        if (!m_peeked) {
            size_t pos = m_pos;
            m_peek = static_cast<const Derived*>(this)->Lex(&pos);
            m_peekEnd = pos;
            m_peeked = true;
        }
        return m_peek;
    }
    Token Next() {
        Peek();
        m_peeked = false;
        m_pos = m_peekEnd;
        return m_peek;
    }
    void Seek(size_t offset) {
        m_pos = offset;
        m_peeked = false;
    }

    const D3dxSource& m_source;
    std::string_view m_text;
    size_t m_pos = 0;

private:
    std::vector<size_t> m_lineStarts;
    bool m_peeked = false;
    Token m_peek;
    size_t m_peekEnd = 0;
};

// ---- Parsed effect -----------------------------------------------------------------------------

enum D3dxStateKind : uint8_t {
    D3DX_STATE_RENDER,   // index unused
    D3DX_STATE_SAMPLER,  // index: the sampler
    D3DX_STATE_NONE,     // checked and accepted, nothing on a state-only device (stages, textures)
};

struct D3dxStateAssign {
    D3dxStateKind kind = D3DX_STATE_RENDER;
    DWORD index = 0;
    DWORD state = 0;
    DWORD value = 0;
};

struct D3dxParam {
    std::string name;
    std::string semantic;
    bool hasSemantic = false;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
    UINT rows = 1, columns = 1;
    UINT elements = 0;
    std::vector<uint32_t> annotations;    // indices into D3dxEffectData::params
    std::vector<uint32_t> members;        // array elements, indices into params
    std::vector<DWORD> values;            // numbers: float bits for float, else the integer
    bool initialized = false;             // the source gives an initialiser (values may be zeros)
    std::string text;                     // string value
    std::vector<D3dxStateAssign> sampler; // sampler_state assignments (index unused)
};

struct D3dxPass {
    std::string name;
    bool named = false;
    std::vector<uint32_t> annotations;
    std::vector<D3dxStateAssign> states;  // in source order
    std::vector<DWORD> vertexShader, pixelShader;
};

struct D3dxTechnique {
    std::string name;
    bool named = false;
    std::vector<uint32_t> annotations;
    std::vector<uint32_t> passes;  // indices into D3dxEffectData::passes
};

// An HLSL function or struct kept as text for the HLSL compiler.
struct D3dxFunction {
    std::string name;
    std::string text;
    bool isStruct = false;
};

struct D3dxEffectData {
    std::vector<D3dxParam> params;      // parameters, annotations and elements
    std::vector<uint32_t> topLevel;     // the effect's parameters in source order
    std::vector<D3dxTechnique> techniques;
    std::vector<D3dxPass> passes;
    std::vector<D3dxFunction> functions;
};

// Parses preprocessed text; false when an error line was added.
bool D3dxParseEffect(const D3dxSource& source, D3dxMessages* messages, D3dxEffectData* effect);

// ---- State names -------------------------------------------------------------------------------

enum D3dxStateGroup : uint8_t { D3DX_GROUP_RENDER, D3DX_GROUP_SAMPLER, D3DX_GROUP_STAGE };

enum D3dxValueKind : uint8_t {
    D3DX_VALUE_DWORD,  // a number
    D3DX_VALUE_FLOAT,  // a number stored as float bits
    D3DX_VALUE_BOOL,
    D3DX_VALUE_ZB,
    D3DX_VALUE_FILL,
    D3DX_VALUE_SHADE,
    D3DX_VALUE_BLEND,
    D3DX_VALUE_CULL,
    D3DX_VALUE_CMP,
    D3DX_VALUE_FOG,
    D3DX_VALUE_STENCILOP,
    D3DX_VALUE_MCS,
    D3DX_VALUE_BLENDOP,
    D3DX_VALUE_COLORWRITE,
    D3DX_VALUE_ADDRESS,
    D3DX_VALUE_FILTER,
    D3DX_VALUE_TOP,
    D3DX_VALUE_TA,
    D3DX_VALUE_KINDS,
};

struct D3dxStateName {
    const char* name;
    DWORD state;
    D3dxStateGroup group;
    D3dxValueKind kind;
};

// The state of that name (case ignored) in the group, or null.
const D3dxStateName* D3dxFindState(D3dxStateGroup group, std::string_view name);
// A value name of that kind (case ignored, the D3D prefix optional: "One", "D3DBLEND_ONE").
bool D3dxFindValue(D3dxValueKind kind, std::string_view name, DWORD* value);

}  // namespace Platform
