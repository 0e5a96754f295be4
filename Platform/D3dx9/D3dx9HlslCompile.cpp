// The HLSL subset compiler. The entry function is run symbolically: every variable holds,
// per component, either a constant or a component of a register, so constants fold and
// copies propagate as the source is read; functions are inlined, constant loops unrolled and
// dynamic ifs merged as selects. A loop counted by an int uniform stays a loop: the variables
// it changes live in temporaries of their own, written before it and at the end of each pass
// (the only temporaries written more than once). The code that results is pruned of dead
// instructions, given registers (uniforms, samplers and literals in order of first use,
// temporaries by liveness, held to a loop's end when the next pass reads them) and encoded
// with its constant table, then validated. Uniform arrays read at a run-time index in vertex
// shaders carry their address with each component; the movas that load a0 go in last, before
// the instructions that read through it (aL serves an array read at a loop's counter).
#include "Platform/D3dx9/D3dx9Hlsl.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace Platform {

namespace {

constexpr unsigned HLSL_MAX_DEPTH = 64;         // nesting of expressions, statements and calls
constexpr unsigned HLSL_MAX_ITERATIONS = 1024;  // unrolled iterations of one loop
constexpr size_t HLSL_MAX_INSTRUCTIONS = 65536; // before pruning
constexpr size_t HLSL_MAX_COMPONENTS = 4096;    // of one value

// ---- Lexer ------------------------------------------------------------------------------------

enum TokenKind : uint8_t { T_END, T_IDENT, T_NUMBER, T_STRING, T_PUNCT };

struct Token {
    TokenKind kind = T_END;
    std::string_view text;
    size_t offset = 0;
    double number = 0;
};

Token LexAt(std::string_view s, size_t* pos) {
    size_t i = *pos;
    while (i < s.size()) {
        if (isspace(uint8_t(s[i]))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    Token t;
    t.offset = i;
    if (i >= s.size()) {
        *pos = i;
        return t;
    }
    char c = s[i];
    size_t start = i;
    if (isalpha(uint8_t(c)) || c == '_') {
        while (i < s.size() && (isalnum(uint8_t(s[i])) || s[i] == '_'))
            ++i;
        t.kind = T_IDENT;
    } else if (isdigit(uint8_t(c)) || (c == '.' && i + 1 < s.size() && isdigit(uint8_t(s[i + 1])))) {
        std::string digits;
        while (i < s.size() && (isdigit(uint8_t(s[i])) || s[i] == '.' || s[i] == 'x' || s[i] == 'X' ||
                                (isxdigit(uint8_t(s[i])) && digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X')) ||
                                ((s[i] == 'e' || s[i] == 'E')) ||
                                ((s[i] == '+' || s[i] == '-') && !digits.empty() && (digits.back() == 'e' || digits.back() == 'E'))))
            digits += s[i++];
        while (i < s.size() && (s[i] == 'f' || s[i] == 'F' || s[i] == 'h' || s[i] == 'H' || s[i] == 'u' || s[i] == 'U' || s[i] == 'l' || s[i] == 'L'))
            ++i;
        t.kind = T_NUMBER;
        t.number = strtod(digits.c_str(), nullptr);
    } else if (c == '"') {
        ++i;
        while (i < s.size() && s[i] != '"' && s[i] != '\n')
            ++i;
        if (i < s.size() && s[i] == '"')
            ++i;
        t.kind = T_STRING;
    } else {
        static const char* const s_two[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "++", "--"};
        t.kind = T_PUNCT;
        i += 1;
        for (const char* two : s_two) {
            if (s.compare(start, 2, two) == 0) {
                i = start + 2;
                break;
            }
        }
    }
    t.text = s.substr(start, i - start);
    *pos = i;
    return t;
}

bool Is(const Token& t, std::string_view text) { return t.kind != T_STRING && t.kind != T_END && t.text == text; }

// ---- Types ------------------------------------------------------------------------------------

enum BaseType : uint8_t { B_VOID, B_FLOAT, B_BOOL, B_INT, B_SAMPLER, B_STRUCT, B_OTHER };

struct Type {
    BaseType base = B_VOID;
    uint8_t rows = 1, cols = 1;  // scalar 1x1, vector 1xN, matrix RxC
    bool matrix = false;
    int structIndex = -1;
    uint32_t elements = 0;       // arrays
    D3DXPARAMETER_TYPE sampler = D3DXPT_SAMPLER2D;
    bool rowMajor = false;
};

struct Field {
    std::string name;
    Type type;
    std::string semantic;
};

struct StructDef {
    std::string name;
    std::vector<Field> fields;
};

// ---- Syntax tree ------------------------------------------------------------------------------

enum NodeKind : uint8_t {
    N_NUMBER, N_NAME, N_BINARY, N_UNARY, N_CALL, N_MEMBER, N_INDEX, N_TERNARY, N_CAST, N_ASSIGN, N_POSTFIX,
    N_BLOCK, N_DECL, N_EXPR, N_RETURN, N_IF, N_FOR, N_WHILE, N_DISCARD, N_EMPTY, N_INIT_LIST,
};

struct Node {
    NodeKind kind = N_EMPTY;
    size_t offset = 0;
    std::string text;              // operator, name, member
    double number = 0;
    Type type;                     // casts, constructors, declarations
    std::vector<std::unique_ptr<Node>> kids;
};
using NodePtr = std::unique_ptr<Node>;

bool Adopt(Node* parent, NodePtr kid) {
    if (!kid)
        return false;
    parent->kids.push_back(std::move(kid));
    return true;
}

enum ParamMode : uint8_t { P_IN, P_OUT, P_INOUT, P_UNIFORM };

struct Param {
    std::string name;
    Type type;
    ParamMode mode = P_IN;
    std::string semantic;
    size_t offset = 0;
};

struct Function {
    std::string name;
    Type result;
    std::string semantic;
    std::vector<Param> params;
    NodePtr body;
    size_t offset = 0;
};

struct Global {
    std::string name;
    Type type;
    size_t offset = 0;
    int registerIndex = -1;  // from ": register(c4)" or "(s3)"
};

// ---- Values -----------------------------------------------------------------------------------

enum CompKind : uint8_t { C_CONST, C_TEMP, C_INPUT, C_UNIFORM, C_MISC, C_TEXTURE };

// One component of a value.
struct Comp {
    CompKind kind = C_CONST;
    bool neg = false;
    uint8_t comp = 0;
    uint32_t reg = 0;   // temp id, input register, uniform global, misc index
    uint32_t sub = 0;   // register within a uniform
    uint32_t addr = 0;  // a uniform read at a run-time index: 1 + its address (m_addresses), else 0
    float value = 0;

    bool SameRegister(const Comp& o) const {
        return kind == o.kind && reg == o.reg && sub == o.sub && neg == o.neg && addr == o.addr;
    }
    bool operator==(const Comp& o) const {
        if (kind != o.kind || neg != o.neg)
            return false;
        if (kind == C_CONST)
            return memcmp(&value, &o.value, sizeof(float)) == 0;
        return reg == o.reg && sub == o.sub && comp == o.comp && addr == o.addr;
    }
};

struct Value {
    Type type;
    std::vector<Comp> comps;
    int sampler = -1;  // the global of a sampler value
};

Comp Const(float v) {
    Comp c;
    c.value = v;
    return c;
}

// ---- Instructions -----------------------------------------------------------------------------

enum OperandKind : uint8_t {
    O_NONE, O_TEMP, O_INPUT, O_UNIFORM, O_LITERAL, O_OUTPUT, O_SAMPLER, O_MISC, O_TEXTURE, O_COLOROUT, O_DEPTH, O_RASTOUT,
    O_ATTROUT, O_ADDR,
    O_LOOP,      // aL; as an address (m_addresses), c[aL + register]
    O_CONSTINT,  // the integer register of an int uniform counting a loop (reg: the global)
};

struct Operand {
    OperandKind kind = O_NONE;
    uint32_t reg = 0;
    uint32_t sub = 0;
    uint32_t addr = 0;        // as Comp::addr: c[a0.? + register]
    uint8_t addrComponent = 0; // the component of a0 holding it, chosen last
    uint8_t swizzle = SHADER_SWIZZLE_XYZW;
    uint8_t mask = 0xF;
    bool neg = false;
    bool saturate = false;
};

struct Instr {
    uint16_t op = 0;
    uint8_t control = 0;
    Operand dst;
    Operand src[3];
    uint8_t srcCount = 0;
    bool live = false;
};

struct Output {
    uint8_t usage = 0, index = 0;
    Value value;
    size_t offset = 0;
};

class CCompiler : public TD3dxTokenReader<CCompiler, Token> {
public:
    CCompiler(const D3dxSource& source, D3dxMessages* messages) : TD3dxTokenReader(source), m_messages(messages) {}

    Token Lex(size_t* pos) const { return LexAt(m_text, pos); }
    bool Compile(std::string_view entry, std::string_view profile, size_t call, std::vector<DWORD>* words);

private:
    // ---- Errors ----
    bool Fail(size_t offset, std::string_view message) {
        if (!m_failed)
            m_messages->Error(Pos(offset), D3DX_ERR_COMPILE, message);
        m_failed = true;
        return false;
    }

    // ---- Parser ----
    bool Accept(std::string_view text) {
        if (!Is(Peek(), text))
            return false;
        Next();
        return true;
    }
    bool Expect(std::string_view text) {
        Token t = Next();
        if (Is(t, text))
            return true;
        return Unexpected(t);
    }
    bool Unexpected(const Token& t) {
        if (t.kind == T_END)
            return Fail(t.offset, "syntax error: unexpected end of file");
        return Fail(t.offset, "syntax error: unexpected token '" + std::string(t.text) + "'");
    }
    bool SkipBalanced(std::string_view open, std::string_view close);
    bool ParseTypeName(std::string_view name, Type* type);
    bool TopLevel();
    bool Declarator(const Type& base, const Token& name, bool uniformGlobal, Type* type, std::string* semantic,
                    int* registerIndex, NodePtr* init);
    NodePtr Statement(unsigned depth);
    NodePtr Expression(unsigned depth, int precedence = 0);
    NodePtr Unary(unsigned depth);
    NodePtr Postfix(NodePtr node, unsigned depth);
    NodePtr Primary(unsigned depth);
    NodePtr MakeNode(NodeKind kind, size_t offset, std::string text = {}) {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->offset = offset;
        n->text = std::move(text);
        return n;
    }

    // ---- Evaluation ----
    using Scope = std::map<std::string, Value>;
    struct Frame {
        std::vector<Scope> scopes;
        Value result;
        bool returned = false;
        bool dynamic = false;  // inside a dynamic branch
        bool loop = false;     // inside a loop of run-time count
    };
    // A variable of the current function: its scope (SIZE_MAX: a static global) and name.
    using VariableKey = std::pair<size_t, std::string>;
    Value* Variable(const VariableKey& key);
    struct CodeMark;
    CodeMark Mark() const;
    void Rewind(CodeMark mark);
    bool RunTimeLoop(const Node& node, unsigned depth);
    bool LoopPass(const Node& node, unsigned depth, uint32_t bound, const VariableKey& counter,
                  std::vector<VariableKey>* pinned, std::vector<VariableKey>* changed);
    void CopyTo(uint32_t temp, const Value& v, size_t first, size_t count);
    Value* Lookup(const std::string& name);
    bool Exec(const Node& node, unsigned depth);
    bool Eval(const Node& node, unsigned depth, Value* out);
    bool EvalCall(const Node& node, unsigned depth, Value* out);
    bool Construct(const Node& node, unsigned depth, Value* out);

    // ---- Intrinsics ----
    enum IntrinsicArgs : uint8_t {
        IA_NUMBERS,             // scalars, vectors or matrices
        IA_SAMPLER_FIRST,       // a sampler, then numbers
        IA_NUMBER_THEN_OUTPUTS  // a number read, then variables written
    };
    enum IntrinsicResult : uint8_t {
        IR_FLOAT,         // float whatever the arguments
        IR_KEEP_INTEGERS  // int of int arguments
    };
    struct IntrinsicDef;
    struct IntrinsicCall {
        const IntrinsicDef& def;
        const Node& node;
        std::vector<Value>& a;  // the arguments' values (outputs' left empty)
        uint32_t wide;          // components of the widest argument
        uint32_t N(size_t i) const { return uint32_t(a[i].comps.size()); }
    };
    using IntrinsicLowering = bool (CCompiler::*)(const IntrinsicCall& call, Value* out);
    struct IntrinsicDef {
        const char* name;
        size_t count;  // arguments
        IntrinsicArgs args;
        IntrinsicResult result;
        IntrinsicLowering lower;
        uint16_t op = 0;  // for the lowerings shared by several rows
        uint8_t control = 0;
        uint8_t coords = 0;  // texture coordinates read
    };
    static const IntrinsicDef s_intrinsics[];
    static const IntrinsicDef* FindIntrinsic(const std::string& name, size_t count);
    bool CheckIntrinsicArguments(const IntrinsicDef& intrinsic, const Node& node, const std::vector<Value>& a);
    bool LowerComponentwise(const IntrinsicCall& call, Value* out);
    bool LowerScalarwise(const IntrinsicCall& call, Value* out);
    bool LowerMul(const IntrinsicCall& call, Value* out);
    bool LowerDot(const IntrinsicCall& call, Value* out);
    bool LowerCross(const IntrinsicCall& call, Value* out);
    bool LowerNormalize(const IntrinsicCall& call, Value* out);
    bool LowerLength(const IntrinsicCall& call, Value* out);
    bool LowerDistance(const IntrinsicCall& call, Value* out);
    bool LowerSqrt(const IntrinsicCall& call, Value* out);
    bool LowerSaturate(const IntrinsicCall& call, Value* out);
    bool LowerClamp(const IntrinsicCall& call, Value* out);
    bool LowerLerp(const IntrinsicCall& call, Value* out);
    bool LowerSign(const IntrinsicCall& call, Value* out);
    bool LowerStep(const IntrinsicCall& call, Value* out);
    bool LowerSmoothstep(const IntrinsicCall& call, Value* out);
    bool LowerPow(const IntrinsicCall& call, Value* out);
    bool LowerExp(const IntrinsicCall& call, Value* out);
    bool LowerLog(const IntrinsicCall& call, Value* out);
    bool LowerFloor(const IntrinsicCall& call, Value* out);
    bool LowerCeil(const IntrinsicCall& call, Value* out);
    bool LowerFmod(const IntrinsicCall& call, Value* out);
    bool LowerSin(const IntrinsicCall& call, Value* out);
    bool LowerCos(const IntrinsicCall& call, Value* out);
    bool LowerSinCos(const IntrinsicCall& call, Value* out);
    bool LowerTexture(const IntrinsicCall& call, Value* out);
    bool LowerDerivative(const IntrinsicCall& call, Value* out);
    bool LowerClip(const IntrinsicCall& call, Value* out);
    Value LengthSquared(const Value& v);
    Value SquareRoot(const Value& v);
    Value Saturate(const Value& v);
    Value Floor(const Value& x);
    void SinAndCos(const Value& x, Value* sinv, Value* cosv);
    bool Inline(const Function& f, const Node& node, unsigned depth, Value* out);
    bool LValue(const Node& node, unsigned depth, Value** var, std::vector<uint32_t>* indices, Type* type);
    bool Assign(const Node& node, unsigned depth, const Value& value);
    bool Convert(const Value& in, const Type& to, size_t offset, Value* out);
    bool ValueOfGlobal(uint32_t global, Value* out);
    bool ValueOfInput(const Type& type, const std::string& semantic, size_t offset, Value* out);
    bool FieldValue(const Type& type, const std::vector<std::string>& semantics, size_t offset, Value* out);
    bool ConstantOf(const Value& v, size_t offset, float* out);
    bool IndexAtRunTime(const Value& array, const Value& index, size_t offset, Value* out);

    // ---- Code ----
    Operand Source(const Value& v, size_t first, size_t count);
    Value Emit(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, uint8_t control = 0, bool sat = false);
    Value Componentwise(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, bool sat = false);
    Value Scalarwise(uint16_t op, const Value& a, const Value* b = nullptr);
    void PackInto(Value* out, size_t i);
    Value Broadcast(const Value& v, uint32_t n);
    Value Splat(float f, uint32_t n);
    Value Negate(const Value& v);
    Value Binary(const std::string& op, const Value& a, const Value& b);
    Value Dot(const Value& a, const Value& b, size_t aFirst, size_t bFirst, uint32_t n);
    Value Select(const Value& cond, const Value& a, const Value& b);
    Value Compare(const std::string& op, const Value& a, const Value& b);
    Value Mad(const Value& a, const Value& b, const Value& c);
    Value Truncate(const Value& v);
    Value Remainder(const Value& x, const Value& y);
    bool Fold(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, Value* out);
    uint32_t NewTemp() { return m_temps++; }
    void Kill(const Value& v);
    std::string NonConstantBound() const;
    bool WriteOutput(const Output& output);

    // ---- Passes (in the order Finish runs them) ----
    struct TempUses {
        std::vector<int> writer;  // the instruction writing a temporary; -1 none, -2 several
        std::vector<int> reads;
    };
    // Registers given by allocation, by the index of what they hold.
    struct Allocation {
        std::vector<int> base;  // first register of a global (constant or sampler); -1 unread
        std::vector<uint32_t> order;  // globals in order of first use
        std::vector<bool> usedC, usedS;
        std::vector<int> intRegister;  // integer register of a global counting a loop
        std::vector<uint32_t> intOrder;
        std::vector<int> literalRegister;
        std::vector<uint32_t> literalOrder;
        std::vector<int> physical;  // temporary register of each virtual one
        size_t peak = 0;            // temporaries used at once
        int ConstRegister(const Operand& o) const;
    };
    bool Finish(std::vector<DWORD>* words);
    TempUses CountTempUses() const;
    void FuseMultiplyAdd(TempUses* uses);
    void FoldOutputs(const TempUses& uses);
    void RemoveDeadCode();
    bool ThroughLoop(const Operand& o) const;
    void LowerLoops();
    std::vector<Instr> PlaceAddressLoads() const;
    bool AllocateConstants(const std::vector<Instr>& code, const ShaderModelLimits& limits, Allocation* alloc);
    bool PlaceGlobal(uint32_t g, Allocation* alloc);
    bool AllocateLoopCounts(const std::vector<Instr>& code, const ShaderModelLimits& limits, Allocation* alloc);
    bool AllocateLiterals(const std::vector<Instr>& code, Allocation* alloc);
    void SplitConstantReads(const Allocation& alloc, std::vector<Instr>* code);
    void AllocateTemporaries(std::vector<Instr>* code, Allocation* alloc) const;
    std::vector<std::vector<uint32_t>> HoldThroughLoops(const std::vector<Instr>& code,
                                                        const std::vector<size_t>& firstWrite,
                                                        std::vector<size_t>* lastUse) const;
    bool CheckLimits(const std::vector<Instr>& code, const ShaderModelLimits& limits, const Allocation& alloc);
    std::vector<uint32_t> Encode(const std::vector<Instr>& code, const Allocation& alloc) const;
    void DeclareRegisters(const std::vector<Instr>& code, const Allocation& alloc, ShaderProgram* program) const;
    ShaderParam EncodeOperand(const Operand& o, bool dst, const Allocation& alloc) const;
    bool WriteConstantTable(const std::vector<uint32_t>& encoded, const Allocation& alloc, std::vector<DWORD>* words);

    D3dxMessages* m_messages;
    bool m_failed = false;
    size_t m_at = 0;  // where errors found while generating code point: the expression at hand

    std::vector<StructDef> m_structs;
    std::vector<Function> m_functions;
    std::vector<Global> m_globals;
    std::map<std::string, Value> m_staticGlobals;

    bool m_pixel = false;
    uint8_t m_major = 2;
    std::string m_profile;
    std::vector<Frame> m_frames;
    std::vector<const Function*> m_callStack;
    std::vector<Instr> m_code;
    uint32_t m_temps = 0;
    std::vector<std::pair<uint8_t, uint8_t>> m_inputs;  // usage and index of v#, by register
    std::vector<Output> m_outputs;
    struct Literal {
        std::array<float, 4> values{};
        int used = 0;  // components holding values; the rest repeat the last
    };
    std::vector<Literal> m_literals;
    std::vector<Operand> m_addresses;  // run-time indices times their element's registers, for a0
    struct AddressKey {
        Comp index;
        uint32_t stride;
        uint32_t id;  // 1 + the index into m_addresses
    };
    std::vector<AddressKey> m_addressOf;
    std::vector<std::pair<std::vector<Comp>, Operand>> m_gathers;  // temporaries gathered from several registers
    struct LoopCounter {
        uint32_t temp;     // the counter as a float
        uint32_t address;  // aL: 1 + its index into m_addresses
    };
    std::vector<LoopCounter> m_loops;  // loops of run-time count being generated
    std::vector<bool> m_pinned;        // temporaries of loop-carried variables, written at every pass
    // Code generated so far and the caches that name its registers, to go back to.
    struct CodeMark {
        size_t code = 0, addresses = 0;
        std::vector<std::pair<std::vector<Comp>, Operand>> gathers;
        std::vector<AddressKey> addressOf;
    };
};

// ---- Parser -----------------------------------------------------------------------------------

bool CCompiler::SkipBalanced(std::string_view open, std::string_view close) {
    int depth = 0;
    for (;;) {
        Token t = Next();
        if (t.kind == T_END)
            return Unexpected(t);
        if (Is(t, open))
            ++depth;
        else if (Is(t, close) && --depth == 0)
            return true;
    }
}

bool CCompiler::ParseTypeName(std::string_view name, Type* type) {
    *type = Type();
    static const struct {
        const char* name;
        D3DXPARAMETER_TYPE type;
    } s_samplers[] = {{"sampler", D3DXPT_SAMPLER2D},   {"sampler1D", D3DXPT_SAMPLER1D}, {"sampler2D", D3DXPT_SAMPLER2D},
                      {"sampler3D", D3DXPT_SAMPLER3D}, {"samplerCUBE", D3DXPT_SAMPLERCUBE}};
    for (const auto& s : s_samplers) {
        if (name == s.name) {
            type->base = B_SAMPLER;
            type->sampler = s.type;
            return true;
        }
    }
    if (name == "void")
        return true;
    for (size_t i = 0; i < m_structs.size(); ++i) {
        if (m_structs[i].name == name) {
            type->base = B_STRUCT;
            type->structIndex = int(i);
            return true;
        }
    }
    static const char* const s_others[] = {"string", "texture", "texture1D", "texture2D", "texture3D", "textureCUBE",
                                           "pixelshader", "vertexshader", "PixelShader", "VertexShader"};
    for (const char* other : s_others) {
        if (name == other) {
            type->base = B_OTHER;
            return true;
        }
    }
    static const struct {
        const char* name;
        BaseType base;
    } s_numbers[] = {{"float", B_FLOAT}, {"half", B_FLOAT}, {"double", B_FLOAT}, {"bool", B_BOOL}, {"int", B_INT},
                     {"uint", B_INT},   {"dword", B_INT}};
    for (const auto& n : s_numbers) {
        size_t len = strlen(n.name);
        if (name.substr(0, len) != n.name)
            continue;
        std::string_view dims = name.substr(len);
        type->base = n.base;
        auto digit = [](char c) { return c >= '1' && c <= '4'; };
        if (dims.empty())
            return true;
        if (dims.size() == 1 && digit(dims[0])) {
            type->cols = uint8_t(dims[0] - '0');
            return true;
        }
        if (dims.size() == 3 && digit(dims[0]) && dims[1] == 'x' && digit(dims[2])) {
            type->rows = uint8_t(dims[0] - '0');
            type->cols = uint8_t(dims[2] - '0');
            type->matrix = true;
            return true;
        }
    }
    return false;
}

uint32_t Components(const Type& t, const std::vector<StructDef>& structs, unsigned depth = 0) {
    uint32_t one = 0;
    if (t.base == B_STRUCT) {
        if (depth > HLSL_MAX_DEPTH || t.structIndex < 0)
            return 0;
        for (const Field& f : structs[size_t(t.structIndex)].fields)
            one += Components(f.type, structs, depth + 1);
    } else if (t.base == B_SAMPLER || t.base == B_OTHER || t.base == B_VOID) {
        one = 0;
    } else {
        one = uint32_t(t.rows) * t.cols;
    }
    return t.elements ? one * t.elements : one;
}

bool CCompiler::TopLevel() {
    for (;;) {
        if (m_failed)
            return false;
        Token t = Next();
        if (t.kind == T_END)
            return true;
        if (Is(t, ";"))
            continue;
        if (Is(t, "technique") || Is(t, "technique9") || Is(t, "technique10")) {
            while (!Is(Peek(), "{") && Peek().kind != T_END) {
                if (Is(Peek(), "<")) {
                    if (!SkipBalanced("<", ">"))
                        return false;
                } else {
                    Next();
                }
            }
            if (!SkipBalanced("{", "}"))
                return false;
            continue;
        }
        if (Is(t, "struct")) {
            Token name = Next();
            if (name.kind != T_IDENT)
                return Unexpected(name);
            StructDef def;
            def.name = std::string(name.text);
            if (!Expect("{"))
                return false;
            while (!Accept("}")) {
                Token typeName = Next();
                Type type;
                while (Is(typeName, "linear") || Is(typeName, "centroid") || Is(typeName, "nointerpolation") ||
                       Is(typeName, "noperspective") || Is(typeName, "row_major") || Is(typeName, "column_major"))
                    typeName = Next();
                if (typeName.kind != T_IDENT || !ParseTypeName(typeName.text, &type) || type.base == B_VOID)
                    return typeName.kind == T_END ? Unexpected(typeName)
                                                  : Fail(typeName.offset, "unknown type '" + std::string(typeName.text) + "'");
                do {
                    Token fieldName = Next();
                    if (fieldName.kind != T_IDENT)
                        return Unexpected(fieldName);
                    Field field{std::string(fieldName.text), type, {}};
                    int reg = -1;
                    if (!Declarator(type, fieldName, false, &field.type, &field.semantic, &reg, nullptr))
                        return false;
                    def.fields.push_back(std::move(field));
                } while (Accept(","));
                if (!Expect(";"))
                    return false;
            }
            m_structs.push_back(std::move(def));
            if (!Expect(";"))
                return false;
            continue;
        }
        bool isStatic = false, rowMajor = false, isConst = false;
        while (t.kind == T_IDENT && (Is(t, "static") || Is(t, "uniform") || Is(t, "extern") || Is(t, "shared") ||
                                     Is(t, "const") || Is(t, "volatile") || Is(t, "row_major") ||
                                     Is(t, "column_major") || Is(t, "inline"))) {
            isStatic = isStatic || Is(t, "static");
            isConst = isConst || Is(t, "const");
            rowMajor = rowMajor || Is(t, "row_major");
            t = Next();
        }
        Type type;
        if (t.kind != T_IDENT)
            return Unexpected(t);
        if (!ParseTypeName(t.text, &type))
            return Fail(t.offset, "unknown type '" + std::string(t.text) + "'");
        type.rowMajor = rowMajor;
        Token name = Next();
        if (name.kind != T_IDENT)
            return Unexpected(name);
        if (Is(Peek(), "(")) {
            Function f;
            f.name = std::string(name.text);
            f.result = type;
            f.offset = name.offset;
            Next();
            if (!Accept(")")) {
                do {
                    Param p;
                    Token pt = Next();
                    for (;;) {
                        if (Is(pt, "in"))
                            p.mode = P_IN;
                        else if (Is(pt, "out"))
                            p.mode = P_OUT;
                        else if (Is(pt, "inout"))
                            p.mode = P_INOUT;
                        else if (Is(pt, "uniform"))
                            p.mode = P_UNIFORM;
                        else if (!Is(pt, "const") && !Is(pt, "linear") && !Is(pt, "centroid"))
                            break;
                        pt = Next();
                    }
                    if (pt.kind != T_IDENT || !ParseTypeName(pt.text, &p.type) || p.type.base == B_VOID)
                        return pt.kind == T_IDENT ? Fail(pt.offset, "unknown type '" + std::string(pt.text) + "'")
                                                  : Unexpected(pt);
                    Token pn = Next();
                    if (pn.kind != T_IDENT)
                        return Unexpected(pn);
                    p.name = std::string(pn.text);
                    p.offset = pn.offset;
                    int reg = -1;
                    NodePtr init;
                    if (!Declarator(p.type, pn, false, &p.type, &p.semantic, &reg, &init))
                        return false;
                    f.params.push_back(std::move(p));
                } while (Accept(","));
                if (!Expect(")"))
                    return false;
            }
            if (Accept(":")) {
                Token s = Next();
                if (s.kind != T_IDENT)
                    return Unexpected(s);
                f.semantic = std::string(s.text);
            }
            if (Accept(";"))
                continue;  // a prototype
            if (!Is(Peek(), "{"))
                return Unexpected(Next());
            f.body = Statement(0);
            if (!f.body)
                return false;
            m_functions.push_back(std::move(f));
            continue;
        }
        for (;;) {
            Global g;
            g.name = std::string(name.text);
            g.offset = name.offset;
            std::string semantic;
            NodePtr init;
            if (!Declarator(type, name, true, &g.type, &semantic, &g.registerIndex, &init))
                return false;
            if (isStatic || isConst) {
                Value v;
                if (init) {
                    m_frames.push_back({});
                    m_frames.back().scopes.emplace_back();
                    bool ok = Eval(*init, 0, &v) && Convert(v, g.type, init->offset, &v);
                    m_frames.pop_back();
                    if (!ok)
                        return false;
                } else {
                    v.type = g.type;
                    v.comps.assign(Components(g.type, m_structs), Const(0));
                }
                if (isStatic || g.type.base != B_SAMPLER) {
                    m_staticGlobals[g.name] = std::move(v);
                    if (!Accept(","))
                        break;
                    name = Next();
                    if (name.kind != T_IDENT)
                        return Unexpected(name);
                    continue;
                }
            }
            m_globals.push_back(std::move(g));
            if (!Accept(","))
                break;
            name = Next();
            if (name.kind != T_IDENT)
                return Unexpected(name);
        }
        if (!Expect(";"))
            return false;
    }
}

// After a name: array size, semantic or register, annotations, initialiser.
bool CCompiler::Declarator(const Type& base, const Token& name, bool uniformGlobal, Type* type, std::string* semantic,
                           int* registerIndex, NodePtr* init) {
    *type = base;
    if (Accept("[")) {
        Token n = Next();
        if (n.kind != T_NUMBER || n.number < 1 || n.number > 4096 || n.number != std::floor(n.number))
            return Fail(n.offset, "array size must be a literal from 1 to 4096");
        type->elements = uint32_t(n.number);
        if (!Expect("]"))
            return false;
    }
    while (Accept(":")) {
        Token s = Next();
        if (s.kind != T_IDENT)
            return Unexpected(s);
        if (Is(s, "register")) {
            if (!Expect("("))
                return false;
            Token r = Next();
            if (r.kind != T_IDENT || r.text.size() < 2 || r.text.size() > 5 ||
                r.text.find_first_not_of("0123456789", 1) != std::string_view::npos)
                return Fail(r.offset, "bad register '" + std::string(r.text) + "'");
            char set = r.text[0];
            if ((set == 's') != (base.base == B_SAMPLER) || (set != 's' && set != 'c'))
                return Fail(r.offset, "register '" + std::string(r.text) + "' does not fit '" + std::string(name.text) + "'");
            *registerIndex = atoi(std::string(r.text.substr(1)).c_str());
            if (!Expect(")"))
                return false;
        } else {
            *semantic = std::string(s.text);
            for (char& c : *semantic)
                c = char(toupper(uint8_t(c)));
        }
    }
    if (Is(Peek(), "<") && uniformGlobal && !SkipBalanced("<", ">"))
        return false;
    if (Accept("=")) {
        if (!init)
            return Fail(name.offset, "no initial value allowed here");
        if (Is(Peek(), "sampler_state") || Is(Peek(), "compile")) {
            Next();
            if (!Is(Peek(), "{"))
                return Unexpected(Next());
            return SkipBalanced("{", "}");
        }
        if (Is(Peek(), "{")) {
            size_t at = Next().offset;
            NodePtr list = MakeNode(N_INIT_LIST, at);
            if (!Accept("}")) {
                do {
                    if (Is(Peek(), "}"))
                        break;
                    if (Is(Peek(), "{")) {  // nested braces flatten
                        Next();
                        do {
                            if (!Adopt(list.get(), Expression(1)))
                                return false;
                        } while (Accept(","));
                        if (!Expect("}"))
                            return false;
                        continue;
                    }
                    if (!Adopt(list.get(), Expression(1)))
                        return false;
                } while (Accept(","));
                if (!Expect("}"))
                    return false;
            }
            *init = std::move(list);
        } else if (Peek().kind == T_STRING) {
            Next();
        } else {
            *init = Expression(0);
            if (!*init)
                return false;
        }
    }
    return true;
}

NodePtr CCompiler::Statement(unsigned depth) {
    if (depth > HLSL_MAX_DEPTH) {
        Fail(Peek().offset, "statements nested too deeply");
        return nullptr;
    }
    Token t = Peek();
    if (Is(t, "{")) {
        Next();
        NodePtr block = MakeNode(N_BLOCK, t.offset);
        while (!Accept("}")) {
            if (Peek().kind == T_END) {
                Unexpected(Peek());
                return nullptr;
            }
            if (!Adopt(block.get(), Statement(depth + 1)))
                return nullptr;
        }
        return block;
    }
    if (Is(t, ";")) {
        Next();
        return MakeNode(N_EMPTY, t.offset);
    }
    if (Is(t, "return")) {
        Next();
        NodePtr r = MakeNode(N_RETURN, t.offset);
        if (!Accept(";")) {
            NodePtr e = Expression(depth + 1);
            if (!e || !Expect(";"))
                return nullptr;
            r->kids.push_back(std::move(e));
        }
        return r;
    }
    if (Is(t, "discard")) {
        Next();
        return Expect(";") ? MakeNode(N_DISCARD, t.offset) : nullptr;
    }
    if (Is(t, "[")) {  // [unroll], [branch] ... attributes
        Next();
        while (!Accept("]")) {
            if (Next().kind == T_END) {
                Unexpected(Peek());
                return nullptr;
            }
        }
        return Statement(depth + 1);
    }
    if (Is(t, "if") || Is(t, "while")) {
        Next();
        NodePtr n = MakeNode(Is(t, "if") ? N_IF : N_WHILE, t.offset);
        if (!Expect("("))
            return nullptr;
        NodePtr cond = Expression(depth + 1);
        if (!cond || !Expect(")"))
            return nullptr;
        NodePtr body = Statement(depth + 1);
        if (!body)
            return nullptr;
        n->kids.push_back(std::move(cond));
        n->kids.push_back(std::move(body));
        if (n->kind == N_IF && Accept("else")) {
            if (!Adopt(n.get(), Statement(depth + 1)))
                return nullptr;
        }
        return n;
    }
    if (Is(t, "for")) {
        Next();
        NodePtr n = MakeNode(N_FOR, t.offset);
        if (!Expect("("))
            return nullptr;
        NodePtr init = Is(Peek(), ";") ? MakeNode(N_EMPTY, Next().offset) : Statement(depth + 1);
        if (!init)
            return nullptr;
        NodePtr cond = Is(Peek(), ";") ? nullptr : Expression(depth + 1);
        if ((!cond && !Is(Peek(), ";")) || !Expect(";"))
            return nullptr;
        NodePtr step = Is(Peek(), ")") ? MakeNode(N_EMPTY, Peek().offset) : Expression(depth + 1);
        if (!step || !Expect(")"))
            return nullptr;
        NodePtr body = Statement(depth + 1);
        if (!body)
            return nullptr;
        if (!cond) {
            Fail(t.offset, "a loop needs a constant bound");
            return nullptr;
        }
        n->kids.push_back(std::move(init));
        n->kids.push_back(std::move(cond));
        n->kids.push_back(std::move(step));
        n->kids.push_back(std::move(body));
        return n;
    }
    // A declaration starts with a type name followed by a name.
    {
        size_t save = m_pos;
        Token first = Next();
        bool isConst = false;
        while (Is(first, "const") || Is(first, "static")) {
            isConst = true;
            first = Next();
        }
        Type type;
        if (first.kind == T_IDENT && ParseTypeName(first.text, &type) && type.base != B_VOID && Peek().kind == T_IDENT) {
            NodePtr block = MakeNode(N_BLOCK, first.offset, "decl");
            do {
                Token name = Next();
                if (name.kind != T_IDENT) {
                    Unexpected(name);
                    return nullptr;
                }
                NodePtr decl = MakeNode(N_DECL, name.offset, std::string(name.text));
                std::string semantic;
                int reg = -1;
                NodePtr init;
                if (!Declarator(type, name, false, &decl->type, &semantic, &reg, &init))
                    return nullptr;
                if (init)
                    decl->kids.push_back(std::move(init));
                block->kids.push_back(std::move(decl));
            } while (Accept(","));
            (void)isConst;
            return Expect(";") ? std::move(block) : nullptr;
        }
        Seek(save);
    }
    NodePtr e = Expression(depth + 1);
    if (!e || !Expect(";"))
        return nullptr;
    NodePtr s = MakeNode(N_EXPR, e->offset);
    s->kids.push_back(std::move(e));
    return s;
}

int Precedence(const Token& t) {
    static const struct {
        const char* op;
        int precedence;
    } s_ops[] = {{"||", 2}, {"&&", 3}, {"|", 4}, {"^", 5}, {"&", 6}, {"==", 7}, {"!=", 7}, {"<", 8}, {">", 8},
                 {"<=", 8}, {">=", 8}, {"+", 10}, {"-", 10}, {"*", 11}, {"/", 11}, {"%", 11}};
    if (t.kind != T_PUNCT)
        return -1;
    for (const auto& op : s_ops) {
        if (t.text == op.op)
            return op.precedence;
    }
    return -1;
}

NodePtr CCompiler::Expression(unsigned depth, int precedence) {
    if (depth > HLSL_MAX_DEPTH) {
        Fail(Peek().offset, "expression nested too deeply");
        return nullptr;
    }
    NodePtr left = Unary(depth + 1);
    if (!left)
        return nullptr;
    for (;;) {
        const Token& t = Peek();
        if (precedence == 0 && (Is(t, "=") || Is(t, "+=") || Is(t, "-=") || Is(t, "*=") || Is(t, "/="))) {
            Token op = Next();
            NodePtr right = Expression(depth + 1, 0);
            if (!right)
                return nullptr;
            NodePtr n = MakeNode(N_ASSIGN, op.offset, std::string(op.text));
            n->kids.push_back(std::move(left));
            n->kids.push_back(std::move(right));
            return n;
        }
        if (precedence <= 1 && Is(t, "?")) {
            Token op = Next();
            NodePtr a = Expression(depth + 1, 1);
            if (!a || !Expect(":"))
                return nullptr;
            NodePtr b = Expression(depth + 1, 1);
            if (!b)
                return nullptr;
            NodePtr n = MakeNode(N_TERNARY, op.offset);
            n->kids.push_back(std::move(left));
            n->kids.push_back(std::move(a));
            n->kids.push_back(std::move(b));
            left = std::move(n);
            continue;
        }
        int p = Precedence(t);
        if (p < 0 || p <= precedence)
            return left;
        Token op = Next();
        NodePtr right = Expression(depth + 1, p);
        if (!right)
            return nullptr;
        NodePtr n = MakeNode(N_BINARY, op.offset, std::string(op.text));
        n->kids.push_back(std::move(left));
        n->kids.push_back(std::move(right));
        left = std::move(n);
    }
}

NodePtr CCompiler::Unary(unsigned depth) {
    if (depth > HLSL_MAX_DEPTH) {
        Fail(Peek().offset, "expression nested too deeply");
        return nullptr;
    }
    const Token& t = Peek();
    if (Is(t, "-") || Is(t, "+") || Is(t, "!") || Is(t, "++") || Is(t, "--")) {
        Token op = Next();
        NodePtr operand = Unary(depth + 1);
        if (!operand)
            return nullptr;
        if (op.text == "++" || op.text == "--") {
            NodePtr n = MakeNode(N_POSTFIX, op.offset, std::string(op.text));
            n->kids.push_back(std::move(operand));
            return n;
        }
        NodePtr n = MakeNode(N_UNARY, op.offset, std::string(op.text));
        n->kids.push_back(std::move(operand));
        return n;
    }
    if (Is(t, "(")) {
        size_t save = m_pos;
        Token open = Next();
        Token name = Next();
        Type type;
        if (name.kind == T_IDENT && ParseTypeName(name.text, &type) && type.base != B_VOID && Accept(")")) {
            NodePtr operand = Unary(depth + 1);
            if (!operand)
                return nullptr;
            NodePtr n = MakeNode(N_CAST, open.offset);
            n->type = type;
            n->kids.push_back(std::move(operand));
            return n;
        }
        Seek(save);
    }
    NodePtr p = Primary(depth + 1);
    return p ? Postfix(std::move(p), depth + 1) : nullptr;
}

NodePtr CCompiler::Postfix(NodePtr node, unsigned depth) {
    for (;;) {
        const Token& t = Peek();
        if (Is(t, ".")) {
            Next();
            Token member = Next();
            if (member.kind != T_IDENT) {
                Unexpected(member);
                return nullptr;
            }
            NodePtr n = MakeNode(N_MEMBER, member.offset, std::string(member.text));
            n->kids.push_back(std::move(node));
            node = std::move(n);
        } else if (Is(t, "[")) {
            Token open = Next();
            NodePtr index = Expression(depth + 1);
            if (!index || !Expect("]"))
                return nullptr;
            NodePtr n = MakeNode(N_INDEX, open.offset);
            n->kids.push_back(std::move(node));
            n->kids.push_back(std::move(index));
            node = std::move(n);
        } else if (Is(t, "++") || Is(t, "--")) {
            Token op = Next();
            NodePtr n = MakeNode(N_POSTFIX, op.offset, std::string(op.text));
            n->kids.push_back(std::move(node));
            node = std::move(n);
        } else {
            return node;
        }
    }
}

NodePtr CCompiler::Primary(unsigned depth) {
    Token t = Next();
    if (t.kind == T_NUMBER) {
        NodePtr n = MakeNode(N_NUMBER, t.offset);
        n->number = t.number;
        return n;
    }
    if (Is(t, "true") || Is(t, "false")) {
        NodePtr n = MakeNode(N_NUMBER, t.offset);
        n->number = Is(t, "true");
        return n;
    }
    if (Is(t, "(")) {
        NodePtr e = Expression(depth + 1);
        return e && Expect(")") ? std::move(e) : nullptr;
    }
    if (t.kind != T_IDENT) {
        Unexpected(t);
        return nullptr;
    }
    if (Is(Peek(), "(")) {
        Next();
        NodePtr n = MakeNode(N_CALL, t.offset, std::string(t.text));
        ParseTypeName(t.text, &n->type);
        if (!Accept(")")) {
            do {
                if (!Adopt(n.get(), Expression(depth + 1)))
                    return nullptr;
            } while (Accept(","));
            if (!Expect(")"))
                return nullptr;
        }
        return n;
    }
    return MakeNode(N_NAME, t.offset, std::string(t.text));
}

// ---- Values -----------------------------------------------------------------------------------

Type Vector(uint32_t n) {
    Type t;
    t.base = B_FLOAT;
    t.cols = uint8_t(n);
    return t;
}

bool IsNumeric(const Type& t) { return t.base == B_FLOAT || t.base == B_BOOL || t.base == B_INT; }

Value CCompiler::Splat(float f, uint32_t n) {
    Value v;
    v.type = Vector(n);
    v.comps.assign(n, Const(f));
    return v;
}

Value CCompiler::Broadcast(const Value& v, uint32_t n) {
    if (v.comps.size() != 1)
        return v;
    Value out;
    out.type = Vector(n);
    out.comps.assign(n, v.comps[0]);
    return out;
}

Value CCompiler::Negate(const Value& v) {
    Value out = v;
    for (Comp& c : out.comps) {
        if (c.kind == C_CONST)
            c.value = -c.value;
        else
            c.neg = !c.neg;
    }
    return out;
}

bool AllConst(const Value& v) {
    return std::all_of(v.comps.begin(), v.comps.end(), [](const Comp& c) { return c.kind == C_CONST; });
}

// A source operand reading components [first, first + count) of v, with movs into a new
// temporary when they come from more than one register.
Operand CCompiler::Source(const Value& v, size_t first, size_t count) {
    Operand o;
    if (count == 0 || first + count > v.comps.size())
        return o;
    const Comp* c = &v.comps[first];
    bool allConst = true, oneRegister = true;
    for (size_t i = 0; i < count; ++i) {
        allConst = allConst && c[i].kind == C_CONST;
        oneRegister = oneRegister && c[i].kind != C_CONST && c[i].SameRegister(c[0]);
    }
    auto swizzle = [&](auto component) {
        uint8_t s = 0;
        for (int i = 0; i < 4; ++i)
            s |= uint8_t(component(size_t(std::min<size_t>(size_t(i), count - 1))) << (2 * i));
        return s;
    };
    if (allConst) {
        // A literal register holding the distinct values, shared with earlier literals
        // where they fit: a register's unused components take new values.
        std::vector<float> values;
        for (size_t i = 0; i < count; ++i) {
            bool seen = std::any_of(values.begin(), values.end(), [&](float v) { return memcmp(&v, &c[i].value, 4) == 0; });
            if (!seen)
                values.push_back(c[i].value);
        }
        auto slotOf = [](const Literal& l, float v) {
            for (int k = 0; k < l.used; ++k) {
                if (memcmp(&l.values[size_t(k)], &v, 4) == 0)
                    return k;
            }
            return -1;
        };
        size_t index = 0;
        for (; index < m_literals.size(); ++index) {
            int missing = 0;
            for (float v : values)
                missing += slotOf(m_literals[index], v) < 0;
            if (m_literals[index].used + missing <= 4)
                break;
        }
        if (index == m_literals.size())
            m_literals.push_back({});
        Literal& literal = m_literals[index];
        for (float v : values) {
            if (slotOf(literal, v) < 0) {
                for (int k = literal.used; k < 4; ++k)
                    literal.values[size_t(k)] = v;  // the unused components repeat the last value
                ++literal.used;
            }
        }
        o.kind = O_LITERAL;
        o.reg = uint32_t(index);
        o.swizzle = swizzle([&](size_t i) { return uint8_t(slotOf(literal, c[i].value)); });
        return o;
    }
    if (oneRegister) {
        static const OperandKind s_kinds[] = {O_NONE, O_TEMP, O_INPUT, O_UNIFORM, O_MISC, O_TEXTURE};
        o.kind = s_kinds[c[0].kind];
        o.reg = c[0].reg;
        o.sub = c[0].sub;
        o.addr = c[0].addr;
        o.neg = c[0].neg;
        o.swizzle = swizzle([&](size_t i) { return c[i].comp; });
        return o;
    }
    // Gather into a temporary: one mov per source register (and one for the constants). The
    // same components gathered again read the same temporary: what it copied still holds.
    std::vector<Comp> wanted(c, c + count);
    for (const auto& [comps, gathered] : m_gathers) {
        if (comps == wanted)
            return gathered;
    }
    uint32_t temp = NewTemp();
    std::vector<bool> done(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (done[i])
            continue;
        Value part;
        part.type = Vector(4);
        uint8_t mask = 0;
        Comp fill = c[i];
        part.comps.assign(4, fill);
        for (size_t k = i; k < count; ++k) {
            bool same = c[i].kind == C_CONST ? c[k].kind == C_CONST : (c[k].kind != C_CONST && c[k].SameRegister(c[i]));
            if (!done[k] && same) {
                done[k] = true;
                mask |= uint8_t(1 << k);
                part.comps[k] = c[k];
            }
        }
        for (size_t k = 0; k < 4; ++k) {
            if (!(mask & (1 << k)))
                part.comps[k] = fill;
        }
        Instr ins;
        ins.op = SHADER_OP_MOV;
        ins.dst.kind = O_TEMP;
        ins.dst.reg = temp;
        ins.dst.mask = mask;
        ins.src[0] = Source(part, 0, 4);
        ins.srcCount = 1;
        m_code.push_back(ins);
    }
    o.kind = O_TEMP;
    o.reg = temp;
    o.swizzle = swizzle([&](size_t i) { return uint8_t(i); });
    m_gathers.push_back({std::move(wanted), o});
    return o;
}

// Folds an operation on constants, only where the result is what the hardware computes bit
// for bit: the IEEE operations, not the approximations (rcp, rsq, exp, log, pow, sincos).
bool CCompiler::Fold(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, Value* out) {
    for (const Value* s : srcs) {
        if (!AllConst(*s))
            return false;
    }
    std::vector<const Value*> in(srcs);
    auto at = [&](size_t s, size_t i) { return in[s]->comps[std::min(i, in[s]->comps.size() - 1)].value; };
    Value r;
    r.type = Vector(n);
    for (uint32_t i = 0; i < n; ++i) {
        float v;
        switch (op) {
        case SHADER_OP_MOV: v = at(0, i); break;
        case SHADER_OP_ADD: v = at(0, i) + at(1, i); break;
        case SHADER_OP_MUL: v = at(0, i) * at(1, i); break;
        case SHADER_OP_MAD: v = at(0, i) * at(1, i) + at(2, i); break;
        case SHADER_OP_MIN: v = at(0, i) < at(1, i) ? at(0, i) : at(1, i); break;
        case SHADER_OP_MAX: v = at(0, i) >= at(1, i) ? at(0, i) : at(1, i); break;
        case SHADER_OP_SLT: v = at(0, i) < at(1, i) ? 1.0f : 0.0f; break;
        case SHADER_OP_SGE: v = at(0, i) >= at(1, i) ? 1.0f : 0.0f; break;
        case SHADER_OP_CMP: v = at(0, i) >= 0 ? at(1, i) : at(2, i); break;
        case SHADER_OP_ABS: v = std::fabs(at(0, i)); break;
        default: return false;
        }
        r.comps.push_back(Const(v));
    }
    *out = std::move(r);
    return true;
}

Value CCompiler::Emit(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, uint8_t control, bool sat) {
    Value folded;
    if (n == 0 || n > 4) {
        Fail(m_at, "internal: an instruction of " + std::to_string(n) + " components");
        return Splat(0, 1);
    }
    if (!sat && Fold(op, n, srcs, &folded))
        return folded;
    if (m_code.size() > HLSL_MAX_INSTRUCTIONS) {
        Fail(m_at, "the shader needs more than " + std::to_string(HLSL_MAX_INSTRUCTIONS) + " instructions before pruning");
        return Splat(0, n);
    }
    Instr ins;
    ins.op = op;
    ins.control = control;
    size_t k = 0;
    for (const Value* s : srcs) {
        size_t count = s->sampler >= 0 ? 0 : std::min<size_t>(s->comps.size(), op == SHADER_OP_DP4 || op == SHADER_OP_TEX || op == SHADER_OP_TEXLDL ? 4 : op == SHADER_OP_DP3 || op == SHADER_OP_CRS || op == SHADER_OP_NRM ? 3 : n);
        if (s->sampler >= 0) {
            ins.src[k].kind = O_SAMPLER;
            ins.src[k].reg = uint32_t(s->sampler);
        } else {
            ins.src[k] = Source(*s, 0, count);
        }
        ++k;
    }
    ins.srcCount = uint8_t(k);
    uint32_t temp = NewTemp();
    ins.dst.kind = O_TEMP;
    ins.dst.reg = temp;
    ins.dst.mask = uint8_t((1 << n) - 1);
    ins.dst.saturate = sat;
    m_code.push_back(ins);
    Value out;
    out.type = Vector(n);
    for (uint32_t i = 0; i < n; ++i) {
        Comp c;
        c.kind = C_TEMP;
        c.reg = temp;
        c.comp = uint8_t(i);
        out.comps.push_back(c);
    }
    return out;
}

// An operation whose sources are broadcast to n components.
Value CCompiler::Componentwise(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, bool sat) {
    std::vector<Value> wide;
    wide.reserve(srcs.size());
    for (const Value* s : srcs) {
        if (s->comps.empty()) {  // void, a sampler: reported where it is caught, never read
            Fail(m_at, "a number is needed here");
            return Splat(0, std::max(n, 1u));
        }
        wide.push_back(Broadcast(*s, n));
    }
    Value out;
    out.type = Vector(n);
    // Matrices go four components at a time.
    for (uint32_t first = 0; first < n; first += 4) {
        uint32_t count = std::min(4u, n - first);
        std::vector<Value> part(wide.size());
        for (size_t k = 0; k < wide.size(); ++k) {
            part[k].type = Vector(count);
            for (uint32_t i = 0; i < count; ++i)
                part[k].comps.push_back(wide[k].comps[std::min<size_t>(first + i, wide[k].comps.size() - 1)]);
        }
        Value r = part.size() == 1   ? Emit(op, count, {&part[0]}, 0, sat)
                  : part.size() == 2 ? Emit(op, count, {&part[0], &part[1]}, 0, sat)
                                     : Emit(op, count, {&part[0], &part[1], &part[2]}, 0, sat);
        out.comps.insert(out.comps.end(), r.comps.begin(), r.comps.end());
    }
    if (n <= 4)
        out.type = Vector(n);
    return out;
}

// rcp, rsq, exp, log, frc-like scalar instructions, one per component (pow takes b too).
// The last instruction wrote component 0 of a fresh temporary for out->comps[i]: it
// writes component i of the temporary of out->comps[0] instead, so a vector of scalar
// results takes one register.
void CCompiler::PackInto(Value* out, size_t i) {
    Comp& c = out->comps[i];
    if (c.kind != C_TEMP || m_code.empty() || m_code.back().dst.kind != O_TEMP || m_code.back().dst.reg != c.reg ||
        m_code.back().dst.mask != 1 || i >= 4)
        return;
    if (i > 0 && (out->comps[0].kind != C_TEMP || out->comps[0].comp != 0 || out->comps[0].reg == c.reg))
        return;
    uint32_t shared = out->comps[0].reg;
    if (i > 0) {
        for (size_t k = 1; k < i; ++k) {
            if (out->comps[k].kind != C_TEMP || out->comps[k].reg != shared)
                return;
        }
    }
    m_code.back().dst.reg = shared;
    m_code.back().dst.mask = uint8_t(1 << i);
    c.reg = shared;
    c.comp = uint8_t(i);
}

// rcp, rsq, exp, log and pow: one instruction per distinct component.
Value CCompiler::Scalarwise(uint16_t op, const Value& a, const Value* b) {
    Value out;
    size_t n = std::max(a.comps.size(), b ? b->comps.size() : 0);
    if (a.comps.empty() || (b && b->comps.empty())) {
        Fail(m_at, "a number is needed here");
        return Splat(0, 1);
    }
    for (size_t i = 0; i < n; ++i) {
        Value x, y;
        x.type = y.type = Vector(1);
        x.comps = {a.comps[std::min(i, a.comps.size() - 1)]};
        if (b)
            y.comps = {b->comps[std::min(i, b->comps.size() - 1)]};
        size_t same = 0;
        for (; same < i; ++same) {
            if (a.comps[std::min(same, a.comps.size() - 1)] == x.comps[0] &&
                (!b || b->comps[std::min(same, b->comps.size() - 1)] == y.comps[0]))
                break;
        }
        if (same < i) {
            out.comps.push_back(out.comps[same]);
            continue;
        }
        out.comps.push_back((b ? Emit(op, 1, {&x, &y}) : Emit(op, 1, {&x})).comps[0]);
        PackInto(&out, i);
    }
    out.type = Vector(uint32_t(n));
    return out;
}

Value CCompiler::Mad(const Value& a, const Value& b, const Value& c) {
    uint32_t n = uint32_t(std::max({a.comps.size(), b.comps.size(), c.comps.size()}));
    return Componentwise(SHADER_OP_MAD, n, {&a, &b, &c});
}

Value CCompiler::Dot(const Value& a, const Value& b, size_t aFirst, size_t bFirst, uint32_t n) {
    Value x, y;
    x.type = y.type = Vector(n);
    x.comps.assign(a.comps.begin() + long(aFirst), a.comps.begin() + long(aFirst + n));
    y.comps.assign(b.comps.begin() + long(bFirst), b.comps.begin() + long(bFirst + n));
    if (n == 4)
        return Emit(SHADER_OP_DP4, 1, {&x, &y});
    if (n == 3)
        return Emit(SHADER_OP_DP3, 1, {&x, &y});
    Value xs, ys;
    xs.type = ys.type = Vector(1);
    xs.comps = {x.comps[0]};
    ys.comps = {y.comps[0]};
    Value sum = Emit(SHADER_OP_MUL, 1, {&xs, &ys});
    for (uint32_t i = 1; i < n; ++i) {
        xs.comps = {x.comps[i]};
        ys.comps = {y.comps[i]};
        sum = Emit(SHADER_OP_MAD, 1, {&xs, &ys, &sum});
    }
    return sum;
}

// cond ? a : b per component, cond holding 0 or 1.
Value CCompiler::Select(const Value& cond, const Value& a, const Value& b) {
    uint32_t n = uint32_t(std::max({cond.comps.size(), a.comps.size(), b.comps.size()}));
    if (AllConst(cond)) {
        Value out;
        out.type = Vector(n);
        Value wa = Broadcast(a, n), wb = Broadcast(b, n), wc = Broadcast(cond, n);
        for (uint32_t i = 0; i < n; ++i)
            out.comps.push_back(wc.comps[i].value != 0 ? wa.comps[i] : wb.comps[i]);
        return out;
    }
    if (m_pixel) {
        Value negCond = Negate(cond);
        return Componentwise(SHADER_OP_CMP, n, {&negCond, &b, &a});
    }
    // a * c + b * (1 - c): exact for c of 0 or 1.
    Value one = Splat(1, n);
    Value negCond = Negate(cond);
    Value rest = Componentwise(SHADER_OP_ADD, n, {&one, &negCond});
    Value part = Componentwise(SHADER_OP_MUL, n, {&a, &cond});
    return Mad(b, rest, part);
}

Value CCompiler::Compare(const std::string& op, const Value& a, const Value& b) {
    uint32_t n = uint32_t(std::max(a.comps.size(), b.comps.size()));
    const Value* x = &a;
    const Value* y = &b;
    bool less = op == "<" || op == ">";
    if (op == ">" || op == "<=")
        std::swap(x, y);
    // less: x < y; else x >= y.
    Value result;
    if (op == "==" || op == "!=") {
        Value ge = Compare(">=", a, b), le = Compare("<=", a, b);
        Value both = Componentwise(SHADER_OP_MUL, n, {&ge, &le});
        if (op == "==")
            return both;
        Value one = Splat(1, n), neg = Negate(both);
        return Componentwise(SHADER_OP_ADD, n, {&one, &neg});
    }
    if (!m_pixel)
        return Componentwise(less ? SHADER_OP_SLT : SHADER_OP_SGE, n, {x, y});
    Value negY = Negate(*y);
    Value diff = Componentwise(SHADER_OP_ADD, n, {x, &negY});
    Value one = Splat(1, n), zero = Splat(0, n);
    return less ? Componentwise(SHADER_OP_CMP, n, {&diff, &zero, &one}) : Componentwise(SHADER_OP_CMP, n, {&diff, &one, &zero});
}

// x - y * trunc(x / y), the sign of x: fmod and the % operator.
Value CCompiler::Remainder(const Value& x, const Value& y) {
    uint32_t n = uint32_t(std::max(x.comps.size(), y.comps.size()));
    Value q = Binary("/", x, y);
    Value mag = Componentwise(SHADER_OP_ABS, n, {&q});
    Value f = Componentwise(SHADER_OP_FRC, n, {&mag});
    Value negF = Negate(f);
    Value zero = Splat(0, n);
    Value isNeg = Compare("<", q, zero);
    Value signedF = Select(isNeg, negF, f);
    return Binary("*", signedF, y);
}

// Toward zero, as a conversion to int: the magnitude less its fraction, given back the sign.
Value CCompiler::Truncate(const Value& v) {
    uint32_t n = uint32_t(v.comps.size());
    Value mag = Componentwise(SHADER_OP_ABS, n, {&v});
    Value f = Componentwise(SHADER_OP_FRC, n, {&mag});
    Value whole = Binary("-", mag, f);
    if (m_pixel) {
        Value negWhole = Negate(whole);
        return Componentwise(SHADER_OP_CMP, n, {&v, &whole, &negWhole});
    }
    Value zero = Splat(0, n), minusTwo = Splat(-2, n), one = Splat(1, n);
    Value negative = Compare("<", v, zero);
    Value sign = Mad(negative, minusTwo, one);
    return Componentwise(SHADER_OP_MUL, n, {&whole, &sign});
}

Value CCompiler::Binary(const std::string& op, const Value& a, const Value& b) {
    uint32_t n = uint32_t(std::max(a.comps.size(), b.comps.size()));
    auto zero = [](const Value& v) {
        return std::all_of(v.comps.begin(), v.comps.end(), [](const Comp& c) { return c.kind == C_CONST && c.value == 0; });
    };
    if ((op == "+" || op == "-") && zero(b) && !AllConst(a))
        return Broadcast(a, n);  // x + 0: x itself, no instruction
    if (op == "+" && zero(a) && !AllConst(b))
        return Broadcast(b, n);
    if (op == "+")
        return Componentwise(SHADER_OP_ADD, n, {&a, &b});
    if (op == "-") {
        Value nb = Negate(b);
        return Componentwise(SHADER_OP_ADD, n, {&a, &nb});
    }
    if (op == "*")
        return Componentwise(SHADER_OP_MUL, n, {&a, &b});
    if (op == "/") {
        Value wb = Broadcast(b, n);
        Value r = Scalarwise(SHADER_OP_RCP, wb);
        return Componentwise(SHADER_OP_MUL, n, {&a, &r});
    }
    if (op == "&&")
        return Componentwise(SHADER_OP_MUL, n, {&a, &b});
    if (op == "||")
        return Componentwise(SHADER_OP_MAX, n, {&a, &b});
    return Compare(op, a, b);
}

bool CCompiler::ConstantOf(const Value& v, size_t offset, float* out) {
    if (v.comps.size() != 1 || v.comps[0].kind != C_CONST)
        return Fail(offset, "a constant scalar is needed here");
    *out = v.comps[0].value;
    return true;
}

// An element of a uniform array at a run-time index: its components read c[a0.? + register]
// with the address register holding the index times the registers of an element.
bool CCompiler::IndexAtRunTime(const Value& array, const Value& index, size_t offset, Value* out) {
    if (m_pixel)
        return Fail(offset, m_profile + " has no relative addressing of constants: the index must be a constant");
    uint32_t elements = array.type.elements;
    size_t n = array.comps.size() / elements;
    // Only a uniform array as declared lays its elements out a stride of registers apart.
    uint32_t stride = n && array.comps.size() > n ? array.comps[n].sub - array.comps[0].sub : 1;
    bool regular = n > 0 && array.comps.size() == n * elements;
    for (size_t i = 0; i < array.comps.size() && regular; ++i) {
        const Comp& c = array.comps[i];
        const Comp& first = array.comps[i % n];
        regular = c.kind == C_UNIFORM && !c.neg && !c.addr && c.reg == first.reg && c.comp == first.comp &&
                  c.sub == first.sub + uint32_t(i / n) * stride;
    }
    if (!regular)
        return Fail(offset, "only a uniform array can be indexed by a non-constant value");
    // The same index into arrays of the same stride shares its address: registers are written
    // once, so what was computed for it before still holds.
    auto known = std::find_if(m_addressOf.begin(), m_addressOf.end(), [&](const AddressKey& k) {
        return k.index == index.comps[0] && k.stride == stride;
    });
    uint32_t id = known == m_addressOf.end() ? 0 : known->id;
    // The counter of the loop at hand indexes an array of one register an element through aL.
    const Comp& at = index.comps[0];
    if (!m_loops.empty() && stride == 1 && at.kind == C_TEMP && at.reg == m_loops.back().temp && at.comp == 0 && !at.neg)
        id = m_loops.back().address;
    if (!id) {
        Type asInt = Vector(1);
        asInt.base = B_INT;
        Value whole;
        if (!Convert(index, asInt, offset, &whole))
            return false;
        Value address = whole;
        if (stride != 1) {
            Value scale = Splat(float(stride), 1);
            address = Componentwise(SHADER_OP_MUL, 1, {&whole, &scale});
        }
        m_addresses.push_back(Source(address, 0, 1));
        id = uint32_t(m_addresses.size());
        m_addressOf.push_back({index.comps[0], stride, id});
    }
    out->type = array.type;
    out->type.elements = 0;
    out->comps.assign(array.comps.begin(), array.comps.begin() + long(n));
    for (Comp& c : out->comps)
        c.addr = id;
    return true;
}

// ---- Conversions and globals -------------------------------------------------------------------

bool CCompiler::Convert(const Value& in, const Type& to, size_t offset, Value* out) {
    uint32_t want = Components(to, m_structs);
    if (to.base == B_SAMPLER || in.type.base == B_SAMPLER) {
        if (to.base != in.type.base)
            return Fail(offset, "cannot convert a sampler");
        *out = in;
        return true;
    }
    if (!to.elements && !in.type.elements && IsNumeric(to) && IsNumeric(in.type)) {
        Value r;
        r.type = to;
        if (in.comps.size() == 1) {
            r.comps.assign(want, in.comps[0]);
        } else if (to.matrix && in.type.matrix && to.rows <= in.type.rows && to.cols <= in.type.cols) {
            for (uint32_t row = 0; row < to.rows; ++row) {
                for (uint32_t col = 0; col < to.cols; ++col)
                    r.comps.push_back(in.comps[row * in.type.cols + col]);
            }
        } else if (in.comps.size() >= want && !to.matrix && !in.type.matrix) {
            r.comps.assign(in.comps.begin(), in.comps.begin() + long(want));
        } else if (in.comps.size() == want) {
            r.comps = in.comps;
        } else {
            return Fail(offset, "cannot convert " + std::to_string(in.comps.size()) + " components to " +
                                    std::to_string(want));
        }
        if (to.base != B_FLOAT) {
            for (Comp& c : r.comps) {
                if (c.kind == C_CONST)
                    c.value = to.base == B_BOOL ? float(c.value != 0) : std::trunc(c.value);
            }
        }
        if (to.base == B_INT && in.type.base != B_INT && in.type.base != B_BOOL && !AllConst(r)) {
            Type keep = r.type;
            r = Truncate(r);
            r.type = keep;
        }
        *out = std::move(r);
        return true;
    }
    if (in.comps.size() != want || (to.base == B_STRUCT) != (in.type.base == B_STRUCT) ||
        (to.base == B_STRUCT && to.structIndex != in.type.structIndex))
        return Fail(offset, "type mismatch");
    *out = in;
    out->type = to;
    return true;
}

// The components of uniform `global`: matrices column by column, one register a column
// (a row with row_major); arrays one register per element (per column of each element).
bool CCompiler::ValueOfGlobal(uint32_t global, Value* out) {
    const Type& t = m_globals[global].type;
    out->type = t;
    out->sampler = -1;
    out->comps.clear();
    if (t.base == B_SAMPLER) {
        out->sampler = int(global);
        return true;
    }
    if (!IsNumeric(t))
        return Fail(m_globals[global].offset, "'" + m_globals[global].name + "' cannot be used in a shader");
    uint32_t perElement = t.matrix ? (t.rowMajor ? t.rows : t.cols) : 1;
    for (uint32_t e = 0; e < std::max<uint32_t>(t.elements, 1); ++e) {
        for (uint32_t row = 0; row < t.rows; ++row) {
            for (uint32_t col = 0; col < t.cols; ++col) {
                Comp c;
                c.kind = C_UNIFORM;
                c.reg = global;
                if (t.matrix) {
                    c.sub = e * perElement + (t.rowMajor ? row : col);
                    c.comp = uint8_t(t.rowMajor ? col : row);
                } else {
                    c.sub = e;
                    c.comp = uint8_t(col);
                }
                out->comps.push_back(c);
            }
        }
    }
    return true;
}

Value* CCompiler::Lookup(const std::string& name) {
    if (!m_frames.empty()) {
        auto& scopes = m_frames.back().scopes;
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
            auto found = it->find(name);
            if (found != it->end())
                return &found->second;
        }
    }
    auto found = m_staticGlobals.find(name);
    return found == m_staticGlobals.end() ? nullptr : &found->second;
}

// "TEXCOORD3" -> usage 5, index 3.
bool ParseSemantic(const std::string& semantic, uint8_t* usage, uint8_t* index) {
    static const struct {
        const char* name;
        uint8_t usage;
    } s_names[] = {{"POSITIONT", SHADER_USAGE_POSITIONT}, {"POSITION", SHADER_USAGE_POSITION}, {"SV_POSITION", SHADER_USAGE_POSITION},
                   {"BLENDWEIGHT", SHADER_USAGE_BLENDWEIGHT}, {"BLENDINDICES", SHADER_USAGE_BLENDINDICES},
                   {"NORMAL", SHADER_USAGE_NORMAL}, {"PSIZE", SHADER_USAGE_PSIZE}, {"TEXCOORD", SHADER_USAGE_TEXCOORD},
                   {"TANGENT", SHADER_USAGE_TANGENT}, {"BINORMAL", SHADER_USAGE_BINORMAL},
                   {"TESSFACTOR", SHADER_USAGE_TESSFACTOR}, {"COLOR", SHADER_USAGE_COLOR}, {"SV_TARGET", SHADER_USAGE_COLOR},
                   {"FOG", SHADER_USAGE_FOG}, {"DEPTH", SHADER_USAGE_DEPTH}, {"SV_DEPTH", SHADER_USAGE_DEPTH}};
    for (const auto& n : s_names) {
        size_t len = strlen(n.name);
        if (semantic.compare(0, len, n.name) != 0)
            continue;
        std::string digits = semantic.substr(len);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 2)
            continue;
        int i = digits.empty() ? 0 : atoi(digits.c_str());
        if (i > 15)
            return false;
        *usage = n.usage;
        *index = uint8_t(i);
        return true;
    }
    return false;
}

bool CCompiler::ValueOfInput(const Type& type, const std::string& semantic, size_t offset, Value* out) {
    out->type = type;
    out->comps.clear();
    if (type.base == B_STRUCT) {
        for (const Field& f : m_structs[size_t(type.structIndex)].fields) {
            Value part;
            if (!ValueOfInput(f.type, f.semantic, offset, &part))
                return false;
            out->comps.insert(out->comps.end(), part.comps.begin(), part.comps.end());
        }
        return true;
    }
    uint32_t n = Components(type, m_structs);
    if (!IsNumeric(type) || type.elements || n > 4)
        return Fail(offset, "an input must be a scalar or a vector");
    Comp c;
    if (m_pixel && (semantic == "VPOS" || semantic == "VFACE")) {
        if (m_major < 3)
            return Fail(offset, semantic + " needs ps_3_0");
        c.kind = C_MISC;
        c.reg = semantic == "VPOS" ? SHADER_MISC_POSITION : SHADER_MISC_FACE;
    } else {
        uint8_t usage = 0, index = 0;
        if (semantic.empty() || !ParseSemantic(semantic, &usage, &index))
            return Fail(offset, "input semantic '" + semantic + "' is not valid");
        if (m_pixel && m_major < 3) {
            if (usage == SHADER_USAGE_TEXCOORD && index < 8) {
                c.kind = C_TEXTURE;
                c.reg = index;
            } else if (usage == SHADER_USAGE_COLOR && index < 2) {
                c.kind = C_INPUT;
                c.reg = index;
            } else {
                return Fail(offset, "input semantic '" + semantic + "' is not available in " + m_profile);
            }
        } else {
            uint32_t reg = 0;
            for (; reg < m_inputs.size(); ++reg) {
                if (m_inputs[reg] == std::make_pair(usage, index))
                    break;
            }
            if (reg == m_inputs.size())
                m_inputs.push_back({usage, index});
            c.kind = C_INPUT;
            c.reg = reg;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        c.comp = uint8_t(i);
        out->comps.push_back(c);
    }
    return true;
}

Value Pick(const Value& v, const std::vector<size_t>& indices) {
    Value out;
    for (size_t i : indices)
        out.comps.push_back(v.comps[i]);
    out.type = Vector(uint32_t(out.comps.size()));
    return out;
}

// ---- Statements --------------------------------------------------------------------------------

bool CCompiler::Exec(const Node& node, unsigned depth) {
    Frame& frame = m_frames.back();
    if (m_failed || frame.returned)
        return !m_failed;
    if (depth > HLSL_MAX_DEPTH)
        return Fail(node.offset, "statements nested too deeply");
    switch (node.kind) {
    case N_EMPTY:
        return true;
    case N_BLOCK: {
        bool scoped = node.text != "decl";
        if (scoped)
            frame.scopes.emplace_back();
        for (const NodePtr& kid : node.kids) {
            if (!Exec(*kid, depth + 1))
                return false;
            if (m_frames.back().returned)
                break;
        }
        if (scoped)
            m_frames.back().scopes.pop_back();
        return true;
    }
    case N_DECL: {
        Value v;
        if (!node.kids.empty()) {
            if (node.kids[0]->kind == N_INIT_LIST) {
                Value list;
                list.type = node.type;
                for (const NodePtr& e : node.kids[0]->kids) {
                    Value part;
                    if (!Eval(*e, depth + 1, &part))
                        return false;
                    list.comps.insert(list.comps.end(), part.comps.begin(), part.comps.end());
                }
                if (list.comps.size() != Components(node.type, m_structs))
                    return Fail(node.offset, "initialiser has the wrong number of components");
                v = std::move(list);
            } else if (!Eval(*node.kids[0], depth + 1, &v) || !Convert(v, node.type, node.offset, &v)) {
                return false;
            }
        } else {
            v.type = node.type;
            v.comps.assign(Components(node.type, m_structs), Const(0));
        }
        m_frames.back().scopes.back()[node.text] = std::move(v);
        return true;
    }
    case N_EXPR: {
        Value ignored;
        return Eval(*node.kids[0], depth + 1, &ignored);
    }
    case N_RETURN: {
        if (frame.dynamic)
            return Fail(node.offset, "return inside a branch on a non-constant condition is not supported");
        if (frame.loop)
            return Fail(node.offset, "return inside a loop of run-time count is not supported");
        if (!node.kids.empty()) {
            Value v;
            if (!Eval(*node.kids[0], depth + 1, &v))
                return false;
            m_frames.back().result = std::move(v);
        }
        m_frames.back().returned = true;
        return true;
    }
    case N_DISCARD: {
        if (!m_pixel)
            return Fail(node.offset, "discard is for pixel shaders");
        if (frame.dynamic)
            return Fail(node.offset, "discard inside a branch on a non-constant condition is not supported");
        Value minus = Splat(-1, 4);
        Kill(minus);
        return true;
    }
    case N_IF: {
        Value cond;
        if (!Eval(*node.kids[0], depth + 1, &cond))
            return false;
        if (cond.comps.size() != 1)
            return Fail(node.offset, "an if condition must be a scalar");
        if (cond.comps[0].kind == C_CONST) {
            if (cond.comps[0].value != 0)
                return Exec(*node.kids[1], depth + 1);
            return node.kids.size() < 3 || Exec(*node.kids[2], depth + 1);
        }
        // Both branches run; each variable changed takes the select of the two.
        std::vector<Scope> before = m_frames.back().scopes;
        bool wasDynamic = m_frames.back().dynamic;
        m_frames.back().dynamic = true;
        if (!Exec(*node.kids[1], depth + 1))
            return false;
        std::vector<Scope> taken = m_frames.back().scopes;
        m_frames.back().scopes = before;
        if (node.kids.size() > 2 && !Exec(*node.kids[2], depth + 1))
            return false;
        m_frames.back().dynamic = wasDynamic;
        auto& scopes = m_frames.back().scopes;
        for (size_t s = 0; s < scopes.size() && s < taken.size(); ++s) {
            for (auto& [name, value] : scopes[s]) {
                auto other = taken[s].find(name);
                if (other == taken[s].end() || other->second.comps == value.comps || value.sampler >= 0)
                    continue;
                // The differing components, four at a time, in one select each.
                std::vector<size_t> differ;
                for (size_t i = 0; i < value.comps.size(); ++i) {
                    if (!(other->second.comps[i] == value.comps[i]))
                        differ.push_back(i);
                }
                for (size_t first = 0; first < differ.size(); first += 4) {
                    std::vector<size_t> part(differ.begin() + long(first),
                                             differ.begin() + long(std::min(first + 4, differ.size())));
                    Value picked = Select(cond, Pick(other->second, part), Pick(value, part));
                    for (size_t k = 0; k < part.size(); ++k)
                        value.comps[part[k]] = picked.comps[k];
                }
            }
        }
        return true;
    }
    case N_FOR:
    case N_WHILE: {
        bool isFor = node.kind == N_FOR;
        m_frames.back().scopes.emplace_back();
        if (isFor && !Exec(*node.kids[0], depth + 1))
            return false;
        const Node& condition = *node.kids[isFor ? 1 : 0];
        const Node& body = *node.kids[isFor ? 3 : 1];
        for (unsigned iteration = 0;; ++iteration) {
            Value cond;
            CodeMark before = Mark();
            if (!Eval(condition, depth + 1, &cond))
                return false;
            if (cond.comps.size() != 1 || cond.comps[0].kind != C_CONST) {
                if (iteration > 0 || !isFor)
                    return Fail(condition.offset, NonConstantBound());
                Rewind(std::move(before));
                if (!RunTimeLoop(node, depth))
                    return false;
                break;
            }
            if (cond.comps[0].value == 0)
                break;
            if (iteration >= HLSL_MAX_ITERATIONS)
                return Fail(node.offset, "a loop runs more than " + std::to_string(HLSL_MAX_ITERATIONS) + " times");
            if (!Exec(body, depth + 1))
                return false;
            if (m_frames.back().returned)
                break;
            Value ignored;
            if (isFor && !Eval(*node.kids[2], depth + 1, &ignored))
                return false;
        }
        m_frames.back().scopes.pop_back();
        return true;
    }
    default:
        return Fail(node.offset, "not a statement");
    }
}

// Loops of constant bound are unrolled. Models with loop code also take the one form of
// run-time count their integer constant registers give: from 0 to an int uniform by 1.
std::string CCompiler::NonConstantBound() const {
    if (m_pixel && m_major < 3)
        return "a loop needs a constant bound: " + m_profile + " has no loop instructions";
    return "a loop needs a constant bound, or the form 'for (int i = 0; i < N; i++)' with N an int uniform";
}

Value* CCompiler::Variable(const VariableKey& key) {
    if (key.first == SIZE_MAX)
        return &m_staticGlobals.find(key.second)->second;
    return &m_frames.back().scopes[key.first].find(key.second)->second;
}

CCompiler::CodeMark CCompiler::Mark() const { return {m_code.size(), m_addresses.size(), m_gathers, m_addressOf}; }

void CCompiler::Rewind(CodeMark mark) {
    m_code.resize(mark.code);
    m_addresses.resize(mark.addresses);
    m_gathers = std::move(mark.gathers);
    m_addressOf = std::move(mark.addressOf);
}

void CCompiler::CopyTo(uint32_t temp, const Value& v, size_t first, size_t count) {
    Instr mov;
    mov.op = SHADER_OP_MOV;
    mov.dst.kind = O_TEMP;
    mov.dst.reg = temp;
    mov.dst.mask = uint8_t((1 << count) - 1);
    mov.src[0] = Source(v, first, count);
    mov.srcCount = 1;
    m_code.push_back(mov);
}

// for (int i = 0; i < N; i++) with N an int uniform: loop code counted by N's integer
// register, which holds (N, 0, 1, 0): count, aL's start and step. A variable the body changes
// is carried from pass to pass in temporaries of its own, written before the loop and again
// at the end of every pass, so that code before, inside and after the loop finds it in one
// place. Which variables change is found by trial passes over the body, each with the
// variables found so far carried (unknown values), until no more are found; their code is
// dropped. The counter itself is such a variable; an array read at it uses aL.
bool CCompiler::RunTimeLoop(const Node& node, unsigned depth) {
    const Node& condition = *node.kids[1];
    const Node& step = *node.kids[2];
    if (m_pixel && m_major < 3)
        return Fail(condition.offset, NonConstantBound());
    const Node& init = *node.kids[0];
    const Node* decl = init.kind == N_BLOCK && init.text == "decl" && init.kids.size() == 1 ? init.kids[0].get() : nullptr;
    Value* start = decl && decl->kind == N_DECL ? Lookup(decl->text) : nullptr;
    bool counterFits = start && decl->type.base == B_INT && decl->type.cols == 1 && decl->type.rows == 1 &&
                       !decl->type.elements && start->comps.size() == 1 && start->comps[0].kind == C_CONST &&
                       start->comps[0].value == 0;
    auto isCounter = [&](const Node& n) { return counterFits && n.kind == N_NAME && n.text == decl->text; };
    int bound = -1;
    if (condition.kind == N_BINARY && condition.text == "<" && isCounter(*condition.kids[0]) &&
        condition.kids[1]->kind == N_NAME && !Lookup(condition.kids[1]->text)) {
        for (uint32_t g = 0; g < m_globals.size() && bound < 0; ++g) {
            const Type& t = m_globals[g].type;
            if (m_globals[g].name == condition.kids[1]->text && t.base == B_INT && t.cols == 1 && t.rows == 1 && !t.elements)
                bound = int(g);
        }
    }
    bool stepFits = (step.kind == N_POSTFIX && step.text == "++" && isCounter(*step.kids[0])) ||
                    (step.kind == N_ASSIGN && step.text == "+=" && isCounter(*step.kids[0]) &&
                     step.kids[1]->kind == N_NUMBER && step.kids[1]->number == 1);
    if (bound < 0 || !stepFits)
        return Fail(condition.offset, NonConstantBound());
    if (m_globals[size_t(bound)].registerIndex >= 0)
        return Fail(m_globals[size_t(bound)].offset, "'" + m_globals[size_t(bound)].name +
                                                         "' counts a loop: it takes an integer register, not a float one");
    if (!m_loops.empty())
        return Fail(node.offset, "a loop of run-time count inside another is not supported");
    VariableKey counter{m_frames.back().scopes.size() - 1, decl->text};
    std::vector<VariableKey> pinned{counter};
    for (;;) {
        CodeMark before = Mark();
        std::vector<Scope> scopes = m_frames.back().scopes;
        std::map<std::string, Value> statics = m_staticGlobals;
        std::vector<VariableKey> trial = pinned, changed;
        bool passed = LoopPass(node, depth, uint32_t(bound), counter, &trial, &changed);
        Rewind(std::move(before));
        m_frames.back().scopes = std::move(scopes);
        m_staticGlobals = std::move(statics);
        if (!passed)
            return false;
        size_t known = pinned.size();
        for (const VariableKey& key : changed) {
            if (std::find(pinned.begin(), pinned.end(), key) == pinned.end())
                pinned.push_back(key);
        }
        if (pinned.size() == known)
            break;
    }
    std::vector<VariableKey> changed;
    return LoopPass(node, depth, uint32_t(bound), counter, &pinned, &changed);
}

// One pass over a loop's body with the variables of *pinned carried. Lists the variables whose
// value the pass changes; with everything that changes carried, the pass is the loop's code.
bool CCompiler::LoopPass(const Node& node, unsigned depth, uint32_t bound, const VariableKey& counter,
                         std::vector<VariableKey>* pinned, std::vector<VariableKey>* changed) {
    std::vector<VariableKey> all;
    const std::vector<Scope>& scopes = m_frames.back().scopes;
    for (size_t s = 0; s < scopes.size(); ++s) {
        for (const auto& [name, value] : scopes[s]) {
            if (value.sampler < 0)
                all.push_back({s, name});
        }
    }
    for (const auto& [name, value] : m_staticGlobals) {
        if (value.sampler < 0)
            all.push_back({SIZE_MAX, name});
    }
    // Each carried variable gets temporaries, four components each, holding its value now.
    for (const VariableKey& key : *pinned) {
        Value* v = Variable(key);
        for (size_t first = 0; first < v->comps.size(); first += 4) {
            size_t count = std::min<size_t>(4, v->comps.size() - first);
            uint32_t temp = NewTemp();
            CopyTo(temp, *v, first, count);
            m_pinned.resize(m_temps, false);
            m_pinned[temp] = true;
            for (size_t i = 0; i < count; ++i) {
                Comp c;
                c.kind = C_TEMP;
                c.reg = temp;
                c.comp = uint8_t(i);
                v->comps[first + i] = c;
            }
        }
    }
    std::vector<Value> entry;
    for (const VariableKey& key : all)
        entry.push_back(*Variable(key));
    // What was gathered or addressed before names registers the loop writes again.
    m_gathers.clear();
    m_addressOf.clear();
    Operand aL;
    aL.kind = O_LOOP;
    m_addresses.push_back(aL);
    m_loops.push_back({Variable(counter)->comps[0].reg, uint32_t(m_addresses.size())});
    Instr loop;
    loop.op = SHADER_OP_LOOP;
    loop.dst.kind = O_NONE;
    loop.src[0].kind = O_LOOP;
    loop.src[1].kind = O_CONSTINT;
    loop.src[1].reg = bound;
    loop.srcCount = 2;
    m_code.push_back(loop);
    bool wasLoop = m_frames.back().loop;
    m_frames.back().loop = true;
    const Value start = *Variable(counter);
    if (!Exec(*node.kids[3], depth + 1))
        return false;
    if (!(Variable(counter)->comps == start.comps))
        return Fail(node.offset, "the counter '" + counter.second + "' of a loop of run-time count cannot change in its body");
    // The step: a whole number plus one is whole, no truncation needed.
    Value one = Splat(1, 1);
    Variable(counter)->comps = Binary("+", start, one).comps;
    m_frames.back().loop = wasLoop;
    m_loops.pop_back();
    for (size_t k = 0; k < all.size(); ++k) {
        if (!(Variable(all[k])->comps == entry[k].comps))
            changed->push_back(all[k]);
    }
    // The new values go to the carried temporaries; a value read from one of them is copied
    // aside first, so that no copy reads a temporary already written for the next pass.
    std::vector<std::pair<uint32_t, Value>> writes;
    for (size_t k = 0; k < all.size(); ++k) {
        if (std::find(pinned->begin(), pinned->end(), all[k]) == pinned->end())
            continue;
        Value* v = Variable(all[k]);
        for (size_t first = 0; first < v->comps.size(); first += 4) {
            size_t count = std::min<size_t>(4, v->comps.size() - first);
            if (std::equal(v->comps.begin() + long(first), v->comps.begin() + long(first + count),
                           entry[k].comps.begin() + long(first)))
                continue;
            Value part;
            part.type = Vector(uint32_t(count));
            part.comps.assign(v->comps.begin() + long(first), v->comps.begin() + long(first + count));
            bool readsCarried = std::any_of(part.comps.begin(), part.comps.end(), [&](const Comp& c) {
                return c.kind == C_TEMP && c.reg < m_pinned.size() && m_pinned[c.reg];
            });
            if (readsCarried) {
                uint32_t aside = NewTemp();
                CopyTo(aside, part, 0, count);
                for (size_t i = 0; i < count; ++i) {
                    part.comps[i] = Comp();
                    part.comps[i].kind = C_TEMP;
                    part.comps[i].reg = aside;
                    part.comps[i].comp = uint8_t(i);
                }
            }
            writes.push_back({entry[k].comps[first].reg, std::move(part)});
        }
        v->comps = entry[k].comps;
    }
    for (const auto& [temp, part] : writes)
        CopyTo(temp, part, 0, part.comps.size());
    Instr end;
    end.op = SHADER_OP_ENDLOOP;
    end.dst.kind = O_NONE;
    m_code.push_back(end);
    m_gathers.clear();
    m_addressOf.clear();
    return true;
}

void CCompiler::Kill(const Value& v) {
    Value wide = Broadcast(v, 4);
    while (wide.comps.size() < 4)
        wide.comps.push_back(wide.comps.back());
    Value temp = Emit(SHADER_OP_MOV, 4, {&wide});
    Instr ins;
    ins.op = SHADER_OP_TEXKILL;
    ins.dst.kind = O_TEMP;
    ins.dst.reg = temp.comps[0].reg;
    ins.dst.mask = 0xF;
    if (temp.comps[0].kind != C_TEMP) {  // folded: a constant that kills or not
        if (AllConst(wide) && std::all_of(wide.comps.begin(), wide.comps.end(), [](const Comp& c) { return c.value >= 0; }))
            return;
        Instr mov;
        mov.op = SHADER_OP_MOV;
        mov.dst.kind = O_TEMP;
        mov.dst.reg = NewTemp();
        mov.src[0] = Source(wide, 0, 4);
        mov.srcCount = 1;
        m_code.push_back(mov);
        ins.dst.reg = mov.dst.reg;
    }
    m_code.push_back(ins);
}

// ---- Expressions -------------------------------------------------------------------------------

bool CCompiler::LValue(const Node& node, unsigned depth, Value** var, std::vector<uint32_t>* indices, Type* type) {
    if (depth > HLSL_MAX_DEPTH)
        return Fail(node.offset, "expression nested too deeply");
    if (node.kind == N_NAME) {
        *var = Lookup(node.text);
        if (!*var) {
            for (const Global& g : m_globals) {
                if (g.name == node.text)
                    return Fail(node.offset, "uniform '" + node.text + "' cannot be assigned");
            }
            return Fail(node.offset, "undeclared identifier '" + node.text + "'");
        }
        *type = (*var)->type;
        indices->clear();
        for (uint32_t i = 0; i < (*var)->comps.size(); ++i)
            indices->push_back(i);
        return true;
    }
    if (node.kind == N_MEMBER || node.kind == N_INDEX) {
        Type inner;
        std::vector<uint32_t> all;
        if (!LValue(*node.kids[0], depth + 1, var, &all, &inner))
            return false;
        Value place;
        place.type = inner;
        place.comps.resize(all.size());
        for (uint32_t i = 0; i < all.size(); ++i) {
            place.comps[i].kind = C_TEMP;
            place.comps[i].reg = all[i];
        }
        // Select on a stand-in whose components name their positions.
        Value picked;
        std::vector<NodePtr> none;
        Node copy;
        copy.kind = node.kind;
        copy.offset = node.offset;
        copy.text = node.text;
        Node holder;
        holder.kind = N_NAME;
        holder.text = "\x01place";
        holder.offset = node.kids[0]->offset;
        copy.kids.push_back(std::make_unique<Node>(std::move(holder)));
        if (node.kind == N_INDEX) {
            auto clone = std::make_unique<Node>();
            clone->kind = N_NAME;
            clone->text = "\x01index";
            clone->offset = node.kids[1]->offset;
            Value index;
            if (!Eval(*node.kids[1], depth + 1, &index))
                return false;
            m_frames.back().scopes.back()["\x01index"] = index;
            copy.kids.push_back(std::move(clone));
        }
        m_frames.back().scopes.back()["\x01place"] = place;
        bool ok = Eval(copy, depth + 1, &picked);
        m_frames.back().scopes.back().erase("\x01place");
        m_frames.back().scopes.back().erase("\x01index");
        if (!ok)
            return false;
        indices->clear();
        for (const Comp& c : picked.comps) {
            if (std::count_if(picked.comps.begin(), picked.comps.end(), [&](const Comp& o) { return o.reg == c.reg; }) > 1)
                return Fail(node.offset, "a component is written twice");
            indices->push_back(c.reg);
        }
        *type = picked.type;
        return true;
    }
    return Fail(node.offset, "not an assignable value");
}

bool CCompiler::Assign(const Node& target, unsigned depth, const Value& value) {
    Value* var = nullptr;
    std::vector<uint32_t> indices;
    Type type;
    if (!LValue(target, depth, &var, &indices, &type))
        return false;
    Value converted;
    if (!Convert(value, type, target.offset, &converted))
        return false;
    var = nullptr;  // LValue's stand-ins may have moved the scope's storage
    std::vector<uint32_t> again;
    if (!LValue(target, depth, &var, &again, &type))
        return false;
    for (size_t i = 0; i < indices.size(); ++i)
        var->comps[indices[i]] = converted.comps[i];
    return true;
}

bool CCompiler::Eval(const Node& node, unsigned depth, Value* out) {
    if (m_failed)
        return false;
    if (depth > HLSL_MAX_DEPTH)
        return Fail(node.offset, "expression nested too deeply");
    m_at = node.offset;
    out->sampler = -1;
    switch (node.kind) {
    case N_NUMBER:
        out->type = Vector(1);
        out->comps = {Const(D3dxToFloat(node.number))};
        return true;
    case N_NAME: {
        if (Value* v = Lookup(node.text)) {
            *out = *v;
            return true;
        }
        for (uint32_t g = 0; g < m_globals.size(); ++g) {
            if (m_globals[g].name == node.text)
                return ValueOfGlobal(g, out);
        }
        return Fail(node.offset, "undeclared identifier '" + node.text + "'");
    }
    case N_UNARY: {
        Value v;
        if (!Eval(*node.kids[0], depth + 1, &v))
            return false;
        if (v.sampler >= 0 || v.comps.empty() || v.type.elements || v.type.base == B_STRUCT)
            return Fail(node.offset, "operator '" + node.text + "' needs numbers");
        if (node.text == "-") {
            *out = Negate(v);
        } else if (node.text == "!") {
            Value zero = Splat(0, uint32_t(v.comps.size()));
            *out = Compare("==", v, zero);
        } else {
            *out = v;
        }
        return true;
    }
    case N_BINARY: {
        Value a, b;
        if (!Eval(*node.kids[0], depth + 1, &a) || !Eval(*node.kids[1], depth + 1, &b))
            return false;
        if (a.sampler >= 0 || b.sampler >= 0 || a.comps.empty() || b.comps.empty() || a.type.elements ||
            b.type.elements || a.type.base == B_STRUCT || b.type.base == B_STRUCT)
            return Fail(node.offset, "operator '" + node.text + "' needs numbers");
        if (a.comps.size() != b.comps.size() && a.comps.size() != 1 && b.comps.size() != 1) {
            size_t n = std::min(a.comps.size(), b.comps.size());  // truncation to the smaller vector
            if (a.type.matrix || b.type.matrix || n == 0)
                return Fail(node.offset, "operands of '" + node.text + "' do not match");
            a.comps.resize(n);
            b.comps.resize(n);
        }
        if (node.text == "%") {
            *out = Remainder(a, b);
            return true;
        }
        if (node.text == "|" || node.text == "&" || node.text == "^")
            return Fail(node.offset, "bitwise operators are not supported");
        Type t = a.comps.size() >= b.comps.size() ? a.type : b.type;
        if (a.type.base == B_FLOAT || b.type.base == B_FLOAT)
            t.base = B_FLOAT;  // int with float is float
        *out = Binary(node.text, a, b);
        if (out->comps.size() == Components(t, m_structs))
            out->type = t;
        if (node.text != "+" && node.text != "-" && node.text != "*" && node.text != "/")
            out->type.base = B_BOOL;
        return true;
    }
    case N_TERNARY: {
        Value c, a, b;
        if (!Eval(*node.kids[0], depth + 1, &c) || !Eval(*node.kids[1], depth + 1, &a) ||
            !Eval(*node.kids[2], depth + 1, &b))
            return false;
        for (const Value* v : {&c, &a, &b}) {
            if (v->sampler >= 0 || v->comps.empty() || v->type.elements || v->type.base == B_STRUCT)
                return Fail(node.offset, "the operands of '?:' must be numbers");
        }
        if (a.comps.size() != b.comps.size() && a.comps.size() != 1 && b.comps.size() != 1)
            return Fail(node.offset, "the branches of '?:' do not match");
        Type t = a.comps.size() >= b.comps.size() ? a.type : b.type;
        if (a.type.base == B_FLOAT || b.type.base == B_FLOAT)
            t.base = B_FLOAT;
        *out = Select(c, a, b);
        out->type = t;
        return true;
    }
    case N_CAST: {
        Value v;
        return Eval(*node.kids[0], depth + 1, &v) && Convert(v, node.type, node.offset, out);
    }
    case N_ASSIGN: {
        Value v;
        if (!Eval(*node.kids[1], depth + 1, &v))
            return false;
        if (node.text != "=") {
            Value old;
            if (!Eval(*node.kids[0], depth + 1, &old))
                return false;
            if (old.comps.empty() || v.comps.empty() || old.sampler >= 0 || v.sampler >= 0)
                return Fail(node.offset, "operator '" + node.text + "' needs numbers");
            v = Binary(node.text.substr(0, 1), old, v);
        }
        if (!Assign(*node.kids[0], depth + 1, v))
            return false;
        return Eval(*node.kids[0], depth + 1, out);
    }
    case N_POSTFIX: {
        Value old;
        if (!Eval(*node.kids[0], depth + 1, &old))
            return false;
        if (old.comps.empty() || old.sampler >= 0)
            return Fail(node.offset, "operator '" + node.text + "' needs a number");
        Value one = Splat(1, 1);
        Value v = Binary(node.text == "++" ? "+" : "-", old, one);
        *out = old;
        return Assign(*node.kids[0], depth + 1, v);
    }
    case N_MEMBER: {
        Value v;
        if (!Eval(*node.kids[0], depth + 1, &v))
            return false;
        if (v.type.base == B_STRUCT && !v.type.elements) {
            const StructDef& def = m_structs[size_t(v.type.structIndex)];
            uint32_t at = 0;
            for (const Field& f : def.fields) {
                uint32_t n = Components(f.type, m_structs);
                if (f.name == node.text) {
                    out->type = f.type;
                    out->comps.assign(v.comps.begin() + at, v.comps.begin() + at + n);
                    return true;
                }
                at += n;
            }
            return Fail(node.offset, "'" + node.text + "' is not a member of '" + def.name + "'");
        }
        if (!IsNumeric(v.type) || v.type.elements || node.text.size() > 4)
            return Fail(node.offset, "invalid member '" + node.text + "'");
        if (v.type.matrix)
            return Fail(node.offset, "matrix swizzles are not supported");
        out->comps.clear();
        for (char c : node.text) {
            const char* xyzw = strchr("xyzw", c);
            const char* rgba = strchr("rgba", c);
            int k = c && xyzw ? int(xyzw - "xyzw") : c && rgba ? int(rgba - "rgba") : -1;
            if (k < 0 || size_t(k) >= v.comps.size())
                return Fail(node.offset, "invalid swizzle '" + node.text + "'");
            out->comps.push_back(v.comps[size_t(k)]);
        }
        out->type = Vector(uint32_t(out->comps.size()));
        out->type.base = v.type.base;
        return true;
    }
    case N_INDEX: {
        Value v, index;
        float at = 0;
        if (!Eval(*node.kids[0], depth + 1, &v) || !Eval(*node.kids[1], depth + 1, &index))
            return false;
        if (index.comps.size() == 1 && index.comps[0].kind != C_CONST && v.type.elements)
            return IndexAtRunTime(v, index, node.kids[1]->offset, out);
        if (!ConstantOf(index, node.kids[1]->offset, &at))
            return false;
        uint32_t count = v.type.elements ? v.type.elements : v.type.matrix ? v.type.rows : v.type.cols;
        if (!(at >= 0 && at < float(count)) || v.sampler >= 0)
            return Fail(node.offset, "index out of range");
        Type inner = v.type;
        if (inner.elements)
            inner.elements = 0;
        else if (inner.matrix)
            inner = Vector(inner.cols);
        else
            inner = Vector(1);
        if (IsNumeric(v.type))
            inner.base = v.type.base;  // a component of an int4 is an int
        uint32_t n = Components(inner, m_structs);
        out->type = inner;
        out->comps.assign(v.comps.begin() + long(uint32_t(at) * n), v.comps.begin() + long(uint32_t(at) * n + n));
        return true;
    }
    case N_CALL:
        return EvalCall(node, depth + 1, out);
    case N_INIT_LIST:
        return Fail(node.offset, "an initialiser list is only allowed in a declaration");
    default:
        return Fail(node.offset, "not an expression");
    }
}

// ---- Calls -------------------------------------------------------------------------------------

bool CCompiler::EvalCall(const Node& node, unsigned depth, Value* out) {
    // Constructors: the components of the arguments in order.
    if (node.type.base != B_VOID && node.type.base != B_STRUCT)
        return Construct(node, depth, out);
    for (const Function& f : m_functions) {
        if (f.name == node.text && f.params.size() == node.kids.size())
            return Inline(f, node, depth, out);
    }
    const IntrinsicDef* named = FindIntrinsic(node.text, SIZE_MAX);
    std::vector<Value> args(node.kids.size());
    for (size_t i = 0; i < node.kids.size(); ++i) {
        if (named && named->args == IA_NUMBER_THEN_OUTPUTS && i > 0)
            continue;  // written, not read
        if (!Eval(*node.kids[i], depth + 1, &args[i]))
            return false;
    }
    const IntrinsicDef* intrinsic = FindIntrinsic(node.text, node.kids.size());
    if (!intrinsic)
        return Fail(node.offset, "undeclared function '" + node.text + "' with " + std::to_string(node.kids.size()) +
                                     " arguments");
    if (!CheckIntrinsicArguments(*intrinsic, node, args))
        return false;
    uint32_t wide = 0;
    for (const Value& v : args)
        wide = std::max(wide, uint32_t(v.comps.size()));
    if (!(this->*intrinsic->lower)({*intrinsic, node, args, wide}, out))
        return false;
    if (intrinsic->result == IR_FLOAT && IsNumeric(out->type))
        out->type.base = B_FLOAT;
    return true;
}

bool CCompiler::Construct(const Node& node, unsigned depth, Value* out) {
    if (!IsNumeric(node.type))
        return Fail(node.offset, "'" + node.text + "' cannot be constructed");
    Value all;
    bool integral = true;  // of int and bool parts only: int2(x, y) of floats truncates
    for (const NodePtr& arg : node.kids) {
        Value part;
        if (!Eval(*arg, depth + 1, &part))
            return false;
        if (part.sampler >= 0)
            return Fail(arg->offset, "a sampler is not a number");
        integral = integral && (part.type.base == B_INT || part.type.base == B_BOOL);
        all.comps.insert(all.comps.end(), part.comps.begin(), part.comps.end());
    }
    uint32_t want = Components(node.type, m_structs);
    if (all.comps.size() != want && all.comps.size() != 1)
        return Fail(node.offset, "'" + node.text + "' takes " + std::to_string(want) + " components, not " +
                                     std::to_string(all.comps.size()));
    all.type = all.comps.size() == 1 ? Vector(1) : node.type;
    all.type.base = integral ? B_INT : B_FLOAT;
    return Convert(all, node.type, node.offset, out);
}

// ---- The intrinsic table ----
// One row per name and argument count: what the arguments must be, whether integers stay
// integers, the lowering, and the instruction, control bits and coordinate count the
// lowering reads (where it serves several rows).
const CCompiler::IntrinsicDef CCompiler::s_intrinsics[] = {
    {"mul", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerMul},
    {"dot", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDot},
    {"cross", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerCross},
    {"normalize", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerNormalize},
    {"length", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLength},
    {"distance", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDistance},
    {"saturate", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSaturate},
    {"clamp", 3, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerClamp},
    {"lerp", 3, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLerp},
    {"min", 2, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerComponentwise, SHADER_OP_MIN},
    {"max", 2, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerComponentwise, SHADER_OP_MAX},
    {"abs", 1, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerComponentwise, SHADER_OP_ABS},
    {"sign", 1, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerSign},
    {"step", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerStep},
    {"smoothstep", 3, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSmoothstep},
    {"pow", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerPow},
    {"exp", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerExp},
    {"exp2", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScalarwise, SHADER_OP_EXP},
    {"log", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLog},
    {"log2", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScalarwise, SHADER_OP_LOG},
    {"sqrt", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSqrt},
    {"rsqrt", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScalarwise, SHADER_OP_RSQ},
    {"frac", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerComponentwise, SHADER_OP_FRC},
    {"floor", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerFloor},
    {"ceil", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerCeil},
    {"fmod", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerFmod},
    {"sin", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSin},
    {"cos", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerCos},
    {"sincos", 3, IA_NUMBER_THEN_OUTPUTS, IR_FLOAT, &CCompiler::LowerSinCos},
    {"tex2D", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, 0, 2},
    {"tex2Dproj", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, SHADER_TEXLD_PROJECT, 4},
    {"tex2Dbias", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, SHADER_TEXLD_BIAS, 4},
    {"tex2Dlod", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEXLDL, 0, 4},
    {"texCUBE", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, 0, 3},
    {"ddx", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDerivative, SHADER_OP_DSX},
    {"ddy", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDerivative, SHADER_OP_DSY},
    {"clip", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerClip},
};

// The row of `name` taking `count` arguments; SIZE_MAX: the first row of the name.
const CCompiler::IntrinsicDef* CCompiler::FindIntrinsic(const std::string& name, size_t count) {
    for (const IntrinsicDef& intrinsic : s_intrinsics) {
        if (name == intrinsic.name && (count == SIZE_MAX || count == intrinsic.count))
            return &intrinsic;
    }
    return nullptr;
}

bool CCompiler::CheckIntrinsicArguments(const IntrinsicDef& intrinsic, const Node& node, const std::vector<Value>& a) {
    const std::string& name = node.text;
    for (size_t i = 0; i < a.size(); ++i) {
        if (intrinsic.args == IA_NUMBER_THEN_OUTPUTS && i > 0)
            continue;
        bool wantSampler = intrinsic.args == IA_SAMPLER_FIRST && i == 0;
        if ((a[i].sampler >= 0) != wantSampler)
            return Fail(node.kids[i]->offset, wantSampler ? "'" + name + "' needs a sampler first"
                                                          : "a sampler is not a number");
        if (!wantSampler && (a[i].comps.empty() || a[i].type.base == B_STRUCT || a[i].type.elements))
            return Fail(node.kids[i]->offset, "'" + name + "' needs numbers");
    }
    return true;
}

// ---- Lowerings ----

bool CCompiler::LowerComponentwise(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    *out = a.size() == 1 ? Componentwise(call.def.op, call.wide, {&a[0]}) : Componentwise(call.def.op, call.wide, {&a[0], &a[1]});
    return true;
}

bool CCompiler::LowerScalarwise(const IntrinsicCall& call, Value* out) {
    *out = Scalarwise(call.def.op, call.a[0]);
    return true;
}

bool CCompiler::LowerMul(const IntrinsicCall& call, Value* out) {
    const Value& x = call.a[0];
    const Value& y = call.a[1];
    if (call.N(0) == 1 || call.N(1) == 1) {
        *out = Componentwise(SHADER_OP_MUL, call.wide, {&x, &y});
        out->type = call.N(0) == 1 ? y.type : x.type;
        return true;
    }
    uint32_t xRows = x.type.matrix ? x.type.rows : 1, xCols = x.type.matrix ? x.type.cols : call.N(0);
    uint32_t yRows = y.type.matrix ? y.type.rows : call.N(1), yCols = y.type.matrix ? y.type.cols : 1;
    if (!x.type.matrix && !y.type.matrix) {
        xRows = 1;
        yCols = 1;
    }
    if (xCols != yRows)
        return Fail(call.node.offset, "mul: " + std::to_string(xCols) + " columns against " + std::to_string(yRows) + " rows");
    Value result;
    if (!x.type.matrix && y.type.matrix) {
        for (uint32_t j = 0; j < yCols; ++j) {
            std::vector<size_t> col;
            for (uint32_t k = 0; k < yRows; ++k)
                col.push_back(k * yCols + j);
            Value c = Pick(y, col);
            result.comps.push_back(Dot(x, c, 0, 0, xCols).comps[0]);
            PackInto(&result, j);
        }
        result.type = Vector(yCols);
    } else if (x.type.matrix && !y.type.matrix) {
        // Columns of x scaled by the components of y: one register per column when x
        // is a column-major uniform.
        Value sum;
        for (uint32_t k = 0; k < xCols; ++k) {
            std::vector<size_t> col;
            for (uint32_t i = 0; i < xRows; ++i)
                col.push_back(i * xCols + k);
            Value c = Pick(x, col);
            Value s = Pick(y, std::vector<size_t>{size_t(k)});
            sum = k == 0 ? Componentwise(SHADER_OP_MUL, xRows, {&c, &s}) : Mad(c, Broadcast(s, xRows), sum);
        }
        result = sum;
        result.type = Vector(xRows);
    } else {
        for (uint32_t i = 0; i < xRows; ++i) {
            for (uint32_t j = 0; j < yCols; ++j) {
                std::vector<size_t> row, col;
                for (uint32_t k = 0; k < xCols; ++k) {
                    row.push_back(i * xCols + k);
                    col.push_back(k * yCols + j);
                }
                Value r = Pick(x, row), c = Pick(y, col);
                result.comps.push_back(Dot(r, c, 0, 0, xCols).comps[0]);
            }
        }
        result.type = x.type;
        result.type.cols = uint8_t(yCols);
        result.type.rowMajor = false;
    }
    *out = result;
    return true;
}

bool CCompiler::LowerDot(const IntrinsicCall& call, Value* out) {
    if (call.N(0) != call.N(1))
        return Fail(call.node.offset, "dot of vectors of different sizes");
    *out = Dot(call.a[0], call.a[1], 0, 0, call.N(0));
    return true;
}

bool CCompiler::LowerCross(const IntrinsicCall& call, Value* out) {
    if (call.N(0) != 3 || call.N(1) != 3)
        return Fail(call.node.offset, "cross needs two float3");
    *out = Emit(SHADER_OP_CRS, 3, {&call.a[0], &call.a[1]});
    return true;
}

Value CCompiler::LengthSquared(const Value& v) { return Dot(v, v, 0, 0, uint32_t(v.comps.size())); }

// 1 / (1 / sqrt(v)): the hardware has no square root.
Value CCompiler::SquareRoot(const Value& v) {
    Value r = Scalarwise(SHADER_OP_RSQ, v);
    return Scalarwise(SHADER_OP_RCP, r);
}

bool CCompiler::LowerNormalize(const IntrinsicCall& call, Value* out) {
    Value l = LengthSquared(call.a[0]);
    Value r = Scalarwise(SHADER_OP_RSQ, l);
    *out = Componentwise(SHADER_OP_MUL, call.N(0), {&call.a[0], &r});
    return true;
}

bool CCompiler::LowerLength(const IntrinsicCall& call, Value* out) {
    *out = SquareRoot(LengthSquared(call.a[0]));
    return true;
}

bool CCompiler::LowerDistance(const IntrinsicCall& call, Value* out) {
    Value d = Binary("-", call.a[1], call.a[0]);
    *out = SquareRoot(LengthSquared(d));
    return true;
}

bool CCompiler::LowerSqrt(const IntrinsicCall& call, Value* out) {
    *out = SquareRoot(call.a[0]);
    return true;
}

Value CCompiler::Saturate(const Value& v) {
    uint32_t n = uint32_t(v.comps.size());
    if (AllConst(v)) {
        Value out = v;
        for (Comp& c : out.comps)
            c.value = c.value > 0 ? (c.value < 1 ? c.value : 1.0f) : 0.0f;
        return out;
    }
    if (!m_pixel) {  // no result modifiers in vertex shaders
        Value zero = Splat(0, n), one = Splat(1, n);
        Value low = Componentwise(SHADER_OP_MAX, n, {&v, &zero});
        return Componentwise(SHADER_OP_MIN, n, {&low, &one});
    }
    return Emit(SHADER_OP_MOV, n, {&v}, 0, true);
}

bool CCompiler::LowerSaturate(const IntrinsicCall& call, Value* out) {
    *out = Saturate(call.a[0]);
    return true;
}

bool CCompiler::LowerClamp(const IntrinsicCall& call, Value* out) {
    Value low = Componentwise(SHADER_OP_MAX, call.wide, {&call.a[0], &call.a[1]});
    *out = Componentwise(SHADER_OP_MIN, call.wide, {&low, &call.a[2]});
    return true;
}

// a + t * (b - a), the product rounded before the add.
bool CCompiler::LowerLerp(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    Value diff = Binary("-", a[1], a[0]);
    if (m_pixel && !AllConst(a[2])) {
        *out = Componentwise(SHADER_OP_LRP, call.wide, {&a[2], &a[1], &a[0]});
        return true;
    }
    *out = Mad(a[2], Broadcast(diff, call.wide), a[0]);
    return true;
}

bool CCompiler::LowerSign(const IntrinsicCall& call, Value* out) {
    Value zero = Splat(0, call.wide);
    Value pos = Compare("<", zero, call.a[0]), neg = Compare("<", call.a[0], zero);
    *out = Binary("-", pos, neg);
    return true;
}

bool CCompiler::LowerStep(const IntrinsicCall& call, Value* out) {
    *out = Compare(">=", call.a[1], call.a[0]);
    return true;
}

bool CCompiler::LowerSmoothstep(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    Value range = Binary("-", a[1], a[0]), offset = Binary("-", a[2], a[0]);
    Value t = Saturate(Binary("/", offset, range));
    Value two = Splat(-2, 1), three = Splat(3, 1);
    Value inner = Mad(t, Broadcast(two, uint32_t(t.comps.size())), Broadcast(three, uint32_t(t.comps.size())));
    Value square = Binary("*", t, t);
    *out = Binary("*", square, inner);
    return true;
}

bool CCompiler::LowerPow(const IntrinsicCall& call, Value* out) {
    *out = Scalarwise(SHADER_OP_POW, Broadcast(call.a[0], call.wide), &call.a[1]);
    return true;
}

bool CCompiler::LowerExp(const IntrinsicCall& call, Value* out) {
    Value scale = Splat(1.44269504f, 1);  // 1 / ln 2
    *out = Scalarwise(SHADER_OP_EXP, Binary("*", call.a[0], scale));
    return true;
}

bool CCompiler::LowerLog(const IntrinsicCall& call, Value* out) {
    Value scale = Splat(0.693147182f, 1);  // ln 2
    *out = Binary("*", Scalarwise(SHADER_OP_LOG, call.a[0]), scale);
    return true;
}

// x - frc(x).
Value CCompiler::Floor(const Value& x) {
    Value f = Componentwise(SHADER_OP_FRC, uint32_t(x.comps.size()), {&x});
    return Binary("-", x, f);
}

bool CCompiler::LowerFloor(const IntrinsicCall& call, Value* out) {
    *out = Floor(call.a[0]);
    return true;
}

bool CCompiler::LowerCeil(const IntrinsicCall& call, Value* out) {
    *out = Negate(Floor(Negate(call.a[0])));
    return true;
}

bool CCompiler::LowerFmod(const IntrinsicCall& call, Value* out) {
    *out = Remainder(call.a[0], call.a[1]);
    return true;
}

// sincos per component of x, reduced to [-pi, pi) first: x - 2pi * floor(x / 2pi + 0.5).
void CCompiler::SinAndCos(const Value& x, Value* sinv, Value* cosv) {
    uint32_t n = uint32_t(x.comps.size());
    Value inv = Splat(0.159154937f, 1), half = Splat(0.5f, 1), twoPi = Splat(6.28318548f, 1), pi = Splat(-3.14159274f, 1);
    Value t = Mad(x, Broadcast(inv, n), Broadcast(half, n));
    Value f = Componentwise(SHADER_OP_FRC, n, {&t});
    Value reduced = Mad(f, Broadcast(twoPi, n), Broadcast(pi, n));
    sinv->type = cosv->type = x.type;
    for (uint32_t i = 0; i < n; ++i) {
        Value component = Pick(reduced, std::vector<size_t>{size_t(i)});
        Value r;
        if (m_major < 3) {
            Value k1, k2;
            k1.type = k2.type = Vector(4);
            for (float v : {-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f})
                k1.comps.push_back(Const(v));
            for (float v : {-0.020833334f, -0.125f, 1.0f, 0.5f})
                k2.comps.push_back(Const(v));
            r = Emit(SHADER_OP_SINCOS, 2, {&component, &k1, &k2});
        } else {
            r = Emit(SHADER_OP_SINCOS, 2, {&component});
        }
        cosv->comps.push_back(r.comps[0]);
        sinv->comps.push_back(r.comps[1]);
    }
}

bool CCompiler::LowerSin(const IntrinsicCall& call, Value* out) {
    Value sinv, cosv;
    SinAndCos(call.a[0], &sinv, &cosv);
    *out = std::move(sinv);
    return true;
}

bool CCompiler::LowerCos(const IntrinsicCall& call, Value* out) {
    Value sinv, cosv;
    SinAndCos(call.a[0], &sinv, &cosv);
    *out = std::move(cosv);
    return true;
}

bool CCompiler::LowerSinCos(const IntrinsicCall& call, Value* out) {
    Value sinv, cosv;
    SinAndCos(call.a[0], &sinv, &cosv);
    if (!Assign(*call.node.kids[1], 1, sinv) || !Assign(*call.node.kids[2], 1, cosv))
        return false;
    *out = Value();
    return true;
}

// Sampling: the row's instruction and control bits, its coordinates the first `coords`
// components of the second argument.
bool CCompiler::LowerTexture(const IntrinsicCall& call, Value* out) {
    const std::string& name = call.node.text;
    uint32_t need = call.def.coords;
    if (call.def.op == SHADER_OP_TEXLDL ? m_major < 3 : !m_pixel)
        return Fail(call.node.offset, "'" + name + "' is not available in " + m_profile);
    if (call.N(1) < need)
        return Fail(call.node.kids[1]->offset, "'" + name + "' needs " + std::to_string(need) + " coordinates");
    size_t last = call.N(1) - 1;
    Value coord = Pick(call.a[1], std::vector<size_t>{0, 1, std::min<size_t>(2, last), std::min<size_t>(3, last)});
    coord.comps.resize(need);
    *out = Emit(call.def.op, 4, {&coord, &call.a[0]}, call.def.control);
    return true;
}

bool CCompiler::LowerDerivative(const IntrinsicCall& call, Value* out) {
    if (!m_pixel || m_major < 3)
        return Fail(call.node.offset, "'" + call.node.text + "' is not available in " + m_profile);
    return LowerComponentwise(call, out);
}

bool CCompiler::LowerClip(const IntrinsicCall& call, Value* out) {
    if (!m_pixel)
        return Fail(call.node.offset, "clip is for pixel shaders");
    if (m_frames.back().dynamic)
        return Fail(call.node.offset, "clip inside a branch on a non-constant condition is not supported");
    const Value& v = call.a[0];
    uint32_t n = call.N(0);
    if (n > 3) {
        Value w = Pick(v, std::vector<size_t>{3});
        Kill(w);
    }
    Value xyz = Pick(v, std::vector<size_t>{0, std::min<size_t>(1, n - 1), std::min<size_t>(2, n - 1)});
    Kill(xyz);
    *out = Value();
    return true;
}

bool CCompiler::Inline(const Function& f, const Node& node, unsigned depth, Value* out) {
    if (std::find(m_callStack.begin(), m_callStack.end(), &f) != m_callStack.end())
        return Fail(node.offset, "recursive call to '" + f.name + "'");
    if (m_callStack.size() >= HLSL_MAX_DEPTH)
        return Fail(node.offset, "calls nested too deeply");
    Frame frame;
    frame.scopes.emplace_back();
    for (size_t i = 0; i < f.params.size(); ++i) {
        const Param& p = f.params[i];
        Value v;
        if (p.mode == P_OUT) {
            v.type = p.type;
            v.comps.assign(Components(p.type, m_structs), Const(0));
        } else if (!Eval(*node.kids[i], depth + 1, &v) || !Convert(v, p.type, node.kids[i]->offset, &v)) {
            return false;
        }
        frame.scopes.back()[p.name] = std::move(v);
    }
    m_frames.push_back(std::move(frame));
    m_callStack.push_back(&f);
    bool ok = Exec(*f.body, depth + 1);
    m_callStack.pop_back();
    Frame done = std::move(m_frames.back());
    m_frames.pop_back();
    if (!ok)
        return false;
    for (size_t i = 0; i < f.params.size(); ++i) {
        if (f.params[i].mode == P_OUT || f.params[i].mode == P_INOUT) {
            if (!Assign(*node.kids[i], depth + 1, done.scopes.front()[f.params[i].name]))
                return false;
        }
    }
    if (f.result.base != B_VOID) {
        if (!done.returned)
            return Fail(f.offset, "'" + f.name + "' must return a value");
        return Convert(done.result, f.result, node.offset, out);
    }
    *out = Value();
    return true;
}

// ---- Outputs, registers and encoding ----------------------------------------------------------

bool CCompiler::WriteOutput(const Output& output) {
    Operand dst;
    uint8_t usage = output.usage, index = output.index;
    uint32_t n = uint32_t(output.value.comps.size());
    if (n == 0 || n > 4)
        return Fail(output.offset, "an output must be a scalar or a vector");
    if (m_pixel) {
        if (usage == SHADER_USAGE_COLOR && index < 4) {
            dst.kind = O_COLOROUT;
            dst.reg = index;
        } else if (usage == SHADER_USAGE_DEPTH && index == 0) {
            dst.kind = O_DEPTH;
        } else {
            return Fail(output.offset, "not a pixel shader output");
        }
    } else if (m_major >= 3) {
        dst.kind = O_OUTPUT;
        dst.reg = uint32_t(&output - m_outputs.data());
        if (dst.reg >= 12)
            return Fail(output.offset, "more than 12 outputs");
    } else if (usage == SHADER_USAGE_POSITION && index == 0) {
        dst.kind = O_RASTOUT;
        dst.reg = SHADER_RASTOUT_POSITION;
    } else if (usage == SHADER_USAGE_FOG && index == 0) {
        dst.kind = O_RASTOUT;
        dst.reg = SHADER_RASTOUT_FOG;
    } else if (usage == SHADER_USAGE_PSIZE && index == 0) {
        dst.kind = O_RASTOUT;
        dst.reg = SHADER_RASTOUT_POINT_SIZE;
    } else if (usage == SHADER_USAGE_COLOR && index < 2) {
        dst.kind = O_ATTROUT;
        dst.reg = index;
    } else if (usage == SHADER_USAGE_TEXCOORD && index < 8) {
        dst.kind = O_OUTPUT;
        dst.reg = index;
    } else {
        return Fail(output.offset, "not a vertex shader output in " + m_profile);
    }
    if ((dst.kind == O_DEPTH || (dst.kind == O_RASTOUT && dst.reg != SHADER_RASTOUT_POSITION)) && n != 1)
        return Fail(output.offset, "this output is a scalar");
    // One mov per source register, each writing its components.
    const std::vector<Comp>& c = output.value.comps;
    std::vector<bool> done(n, false);
    for (uint32_t i = 0; i < n; ++i) {
        if (done[i])
            continue;
        Value part;
        part.type = Vector(4);
        part.comps.assign(4, c[i]);
        uint8_t mask = 0;
        for (uint32_t k = i; k < n; ++k) {
            bool same = c[i].kind == C_CONST ? c[k].kind == C_CONST : (c[k].kind != C_CONST && c[k].SameRegister(c[i]));
            if (!done[k] && same) {
                done[k] = true;
                mask |= uint8_t(1 << k);
                part.comps[k] = c[k];
            }
        }
        Instr ins;
        ins.op = SHADER_OP_MOV;
        ins.dst = dst;
        ins.dst.mask = mask;
        ins.src[0] = Source(part, 0, 4);
        ins.srcCount = 1;
        m_code.push_back(ins);
    }
    return true;
}

uint32_t RegisterCount(const Type& t) {
    uint32_t per = t.matrix ? (t.rowMajor ? t.rows : t.cols) : 1;
    return per * std::max<uint32_t>(t.elements, 1);
}

// The back end: the instruction list made by running the entry goes through these passes in
// order. Until PlaceAddressLoads they work on m_code in place; from there on, on the final list.
bool CCompiler::Finish(std::vector<DWORD>* words) {
    const ShaderModelLimits* limits = ShaderModelFind(m_pixel, uint16_t(m_major << 8));
    if (!limits)
        return Fail(m_at, "unsupported profile");
    TempUses uses = CountTempUses();
    FuseMultiplyAdd(&uses);
    FoldOutputs(uses);
    RemoveDeadCode();
    LowerLoops();
    std::vector<Instr> code = PlaceAddressLoads();
    Allocation alloc;
    if (!AllocateConstants(code, *limits, &alloc))
        return false;
    if (!m_pixel && m_major < 3)
        SplitConstantReads(alloc, &code);
    AllocateTemporaries(&code, &alloc);
    if (!CheckLimits(code, *limits, alloc))
        return false;
    std::vector<uint32_t> encoded = Encode(code, alloc);
    return WriteConstantTable(encoded, alloc, words);
}

// Counts, per temporary, its writers (the instruction's index; -2 for several) and its readers.
// The movas to come count as two readers of an address, so nothing fuses an address away.
CCompiler::TempUses CCompiler::CountTempUses() const {
    TempUses uses;
    uses.writer.assign(m_temps, -1);
    uses.reads.assign(m_temps, 0);
    for (size_t i = 0; i < m_code.size(); ++i) {
        const Instr& ins = m_code[i];
        if (ins.dst.kind == O_TEMP && ins.op != SHADER_OP_TEXKILL)
            uses.writer[ins.dst.reg] = uses.writer[ins.dst.reg] == -1 ? int(i) : -2;
        if (ins.op == SHADER_OP_TEXKILL)
            ++uses.reads[ins.dst.reg];
        for (int k = 0; k < ins.srcCount; ++k) {
            if (ins.src[k].kind == O_TEMP)
                ++uses.reads[ins.src[k].reg];
        }
    }
    for (const Operand& address : m_addresses) {
        if (address.kind == O_TEMP)
            uses.reads[address.reg] += 2;
    }
    return uses;
}

// Assumes: temporaries are written once (a gather's movs aside), so a mul's sources still hold
// their values at a later add. Guarantees: a mul whose only reader is an add covering the
// mul's components becomes part of one mad; the mul turns into a nop, its reads to 0.
void CCompiler::FuseMultiplyAdd(TempUses* uses) {
    for (Instr& add : m_code) {
        if (add.op != SHADER_OP_ADD)
            continue;
        for (int k = 0; k < 2; ++k) {
            const Operand o = add.src[k];  // a copy: the add is overwritten below
            if (o.kind != O_TEMP || uses->reads[o.reg] != 1 || uses->writer[o.reg] < 0)
                continue;
            Instr& mul = m_code[size_t(uses->writer[o.reg])];
            bool covered = mul.op == SHADER_OP_MUL && !mul.dst.saturate;
            for (int c = 0; c < 4 && covered; ++c)
                covered = !(add.dst.mask & (1 << c)) || (mul.dst.mask & (1 << ShaderSwizzleComponent(o.swizzle, c)));
            if (!covered)
                continue;
            Instr mad = add;
            mad.op = SHADER_OP_MAD;
            mad.srcCount = 3;
            for (int m = 0; m < 2; ++m) {
                mad.src[m] = mul.src[m];
                uint8_t swizzle = 0;
                for (int c = 0; c < 4; ++c)
                    swizzle |= uint8_t(ShaderSwizzleComponent(mul.src[m].swizzle, ShaderSwizzleComponent(o.swizzle, c)) << (2 * c));
                mad.src[m].swizzle = swizzle;
            }
            mad.src[0].neg = mad.src[0].neg != o.neg;
            mad.src[2] = add.src[1 - k];
            add = mad;
            mul.op = SHADER_OP_NOP;  // dead now: its only reader is gone
            uses->reads[o.reg] = 0;
            break;
        }
    }
}

// Assumes: the counts of CountTempUses, kept by FuseMultiplyAdd. Guarantees: an output copied
// from a temporary that instructions wrote for it alone, each its own components, is written
// by those instructions directly, and no nop remains. Pixel shaders before 3.0 write outputs
// by mov only; loop-carried temporaries stay.
void CCompiler::FoldOutputs(const TempUses& uses) {
    for (Instr& mov : m_code) {
        const Operand& o = mov.src[0];
        if (mov.op != SHADER_OP_MOV || mov.dst.kind == O_TEMP || o.kind != O_TEMP || o.neg || uses.reads[o.reg] != 1 ||
            uses.writer[o.reg] == -1 || (m_pixel && m_major < 3) || (o.reg < m_pinned.size() && m_pinned[o.reg]))
            continue;
        std::vector<Instr*> producers;
        uint8_t written = 0;
        bool fits = true;
        for (Instr& ins : m_code) {
            if (&ins == &mov)
                break;
            if (ins.dst.kind != O_TEMP || ins.dst.reg != o.reg || ins.op == SHADER_OP_TEXKILL)
                continue;
            fits = fits && !(written & ins.dst.mask) && ins.op != SHADER_OP_TEX && ins.op != SHADER_OP_TEXLDL &&
                   ins.op != SHADER_OP_SINCOS && ins.op != SHADER_OP_NOP;
            written |= ins.dst.mask;
            producers.push_back(&ins);
        }
        fits = fits && written == mov.dst.mask;
        for (int c = 0; c < 4 && fits; ++c)
            fits = !(mov.dst.mask & (1 << c)) || ShaderSwizzleComponent(o.swizzle, c) == c;
        if (!fits)
            continue;
        for (Instr* producer : producers) {
            Operand dst = mov.dst;
            dst.mask = producer->dst.mask;
            dst.saturate = producer->dst.saturate;
            producer->dst = dst;
        }
        mov.op = SHADER_OP_NOP;
    }
    m_code.erase(std::remove_if(m_code.begin(), m_code.end(), [](const Instr& ins) { return ins.op == SHADER_OP_NOP; }),
                 m_code.end());
}

// Assumes: no nops. Guarantees: Instr::live is set on what an output, a kill or a needed
// temporary reads (through its address too). A loop reads at the top of a pass what the end of
// the last one wrote: the sweep repeats until nothing more is needed (once for straight code).
void CCompiler::RemoveDeadCode() {
    std::vector<bool> needed(m_temps, false);
    for (bool more = true; more;) {
        more = false;
        auto need = [&](uint32_t reg) {
            more = more || !needed[reg];
            needed[reg] = true;
        };
        for (size_t i = m_code.size(); i-- > 0;) {
            Instr& ins = m_code[i];
            ins.live = ins.dst.kind != O_TEMP || ins.op == SHADER_OP_TEXKILL || needed[ins.dst.reg];
            if (!ins.live)
                continue;
            if (ins.op == SHADER_OP_TEXKILL)
                need(ins.dst.reg);
            for (int s = 0; s < ins.srcCount; ++s) {
                if (ins.src[s].kind == O_TEMP)
                    need(ins.src[s].reg);
                const Operand* address = ins.src[s].addr ? &m_addresses[ins.src[s].addr - 1] : nullptr;
                if (address && address->kind == O_TEMP)
                    need(address->reg);
            }
        }
        more = more && std::any_of(m_code.begin(), m_code.end(), [](const Instr& ins) { return ins.op == SHADER_OP_LOOP; });
    }
}

bool CCompiler::ThroughLoop(const Operand& o) const { return o.addr && m_addresses[o.addr - 1].kind == O_LOOP; }

// Assumes: liveness is known. Guarantees: a loop whose live code never reads through aL is a
// rep (counted by its integer register alone); a loop with no live code is dead itself.
void CCompiler::LowerLoops() {
    for (size_t i = 0; i < m_code.size(); ++i) {
        if (m_code[i].op != SHADER_OP_LOOP)
            continue;
        size_t end = i + 1;
        bool aL = false, body = false;
        for (; m_code[end].op != SHADER_OP_ENDLOOP; ++end) {
            const Instr& ins = m_code[end];
            body = body || ins.live;
            aL = aL || (ins.live && std::any_of(ins.src, ins.src + ins.srcCount, [&](const Operand& o) { return ThroughLoop(o); }));
        }
        m_code[i].live = m_code[end].live = body;
        if (!aL) {
            m_code[i].op = SHADER_OP_REP;
            m_code[i].src[0] = m_code[i].src[1];
            m_code[i].srcCount = 1;
            m_code[end].op = SHADER_OP_ENDREP;
        }
    }
}

// Assumes: liveness and loop forms are final. Guarantees: the live code, each operand read
// through a0 given the component that holds its address; a mova loads an address before the
// first instruction that reads through it, into a component no other operand of that
// instruction needs. A loop's body may find a0 as the end of the last pass left it, so loop
// bounds forget what a0 holds.
std::vector<Instr> CCompiler::PlaceAddressLoads() const {
    std::vector<Instr> code;
    std::array<uint32_t, 4> held{};
    int nextComponent = 0;
    for (Instr ins : m_code) {
        if (!ins.live)
            continue;
        if (ins.op == SHADER_OP_LOOP || ins.op == SHADER_OP_REP || ins.op == SHADER_OP_ENDLOOP || ins.op == SHADER_OP_ENDREP)
            held.fill(0);
        uint8_t busyComponents = 0;
        for (int s = 0; s < ins.srcCount; ++s) {
            Operand& o = ins.src[s];
            if (!o.addr || ThroughLoop(o))
                continue;
            auto found = std::find(held.begin(), held.end(), o.addr);
            if (found == held.end()) {
                int k = nextComponent;
                while (busyComponents & (1 << k))
                    k = (k + 1) & 3;
                nextComponent = (k + 1) & 3;
                Instr mova;
                mova.op = SHADER_OP_MOVA;
                mova.dst.kind = O_ADDR;
                mova.dst.mask = uint8_t(1 << k);
                mova.src[0] = m_addresses[o.addr - 1];
                mova.srcCount = 1;
                code.push_back(mova);
                held[size_t(k)] = o.addr;
                found = held.begin() + k;
            }
            o.addrComponent = uint8_t(found - held.begin());
            busyComponents |= uint8_t(1 << o.addrComponent);
        }
        code.push_back(ins);
    }
    return code;
}

int CCompiler::Allocation::ConstRegister(const Operand& o) const {
    return o.kind == O_UNIFORM ? int(base[o.reg] + int(o.sub)) : o.kind == O_LITERAL ? literalRegister[o.reg] : -1;
}

// Assumes: the final code. Guarantees: uniforms and samplers get registers in order of first
// use (an explicit register keeps its place), int uniforms counting loops integer registers in
// order of first use, then literals the free constant registers left; a profile's limit or a
// uniform read both as a count and a number fails.
bool CCompiler::AllocateConstants(const std::vector<Instr>& code, const ShaderModelLimits& limits, Allocation* alloc) {
    alloc->base.assign(m_globals.size(), -1);
    alloc->usedC.assign(limits.consts, false);
    alloc->usedS.assign(limits.samplers, false);
    for (uint32_t g = 0; g < m_globals.size(); ++g) {
        if (m_globals[g].registerIndex < 0)
            continue;
        bool sampler = m_globals[g].type.base == B_SAMPLER;
        std::vector<bool>& used = sampler ? alloc->usedS : alloc->usedC;
        uint32_t count = sampler ? 1 : RegisterCount(m_globals[g].type);
        for (uint32_t r = 0; r < count; ++r) {
            if (size_t(m_globals[g].registerIndex) + r < used.size())
                used[size_t(m_globals[g].registerIndex) + r] = true;
        }
    }
    for (const Instr& ins : code) {
        for (int s = 0; s < ins.srcCount; ++s) {
            if ((ins.src[s].kind == O_UNIFORM || ins.src[s].kind == O_SAMPLER) && !PlaceGlobal(ins.src[s].reg, alloc))
                return false;
        }
    }
    return AllocateLoopCounts(code, limits, alloc) && AllocateLiterals(code, alloc);
}

bool CCompiler::PlaceGlobal(uint32_t g, Allocation* alloc) {
    if (alloc->base[g] >= 0)
        return true;
    bool sampler = m_globals[g].type.base == B_SAMPLER;
    std::vector<bool>& used = sampler ? alloc->usedS : alloc->usedC;
    uint32_t count = sampler ? 1 : RegisterCount(m_globals[g].type);
    alloc->order.push_back(g);
    if (m_globals[g].registerIndex >= 0) {
        alloc->base[g] = m_globals[g].registerIndex;
        if (size_t(alloc->base[g]) + count > used.size())
            return Fail(m_globals[g].offset, "register of '" + m_globals[g].name + "' beyond " + m_profile + "'s limit");
        return true;
    }
    for (size_t r = 0; r + count <= used.size(); ++r) {
        bool free = true;
        for (uint32_t k = 0; k < count && free; ++k)
            free = !used[r + k];
        if (free) {
            for (uint32_t k = 0; k < count; ++k)
                used[r + k] = true;
            alloc->base[g] = int(r);
            return true;
        }
    }
    return Fail(m_globals[g].offset, std::string("too many ") + (sampler ? "samplers" : "constant registers") +
                                         " for " + m_profile + " (limit " + std::to_string(used.size()) + ")");
}

bool CCompiler::AllocateLoopCounts(const std::vector<Instr>& code, const ShaderModelLimits& limits, Allocation* alloc) {
    alloc->intRegister.assign(m_globals.size(), -1);
    for (const Instr& ins : code) {
        for (int s = 0; s < ins.srcCount; ++s) {
            uint32_t g = ins.src[s].reg;
            if (ins.src[s].kind != O_CONSTINT || alloc->intRegister[g] >= 0)
                continue;
            if (alloc->base[g] >= 0)
                return Fail(m_globals[g].offset, "'" + m_globals[g].name +
                                                     "' counts a loop and cannot also be read as a number");
            if (alloc->intOrder.size() >= limits.constInts)
                return Fail(m_globals[g].offset, "too many loop counts for " + m_profile + " (limit " +
                                                     std::to_string(limits.constInts) + " integer registers)");
            alloc->intRegister[g] = int(alloc->intOrder.size());
            alloc->intOrder.push_back(g);
        }
    }
    return true;
}

bool CCompiler::AllocateLiterals(const std::vector<Instr>& code, Allocation* alloc) {
    alloc->literalRegister.assign(m_literals.size(), -1);
    std::vector<bool>& usedC = alloc->usedC;
    for (const Instr& ins : code) {
        for (int s = 0; s < ins.srcCount; ++s) {
            if (ins.src[s].kind != O_LITERAL || alloc->literalRegister[ins.src[s].reg] >= 0)
                continue;
            size_t r = 0;
            while (r < usedC.size() && usedC[r])
                ++r;
            if (r == usedC.size())
                return Fail(m_at, "too many constant registers for " + m_profile + " (limit " +
                                      std::to_string(usedC.size()) + ")");
            usedC[r] = true;
            alloc->literalRegister[ins.src[s].reg] = int(r);
            alloc->literalOrder.push_back(ins.src[s].reg);
        }
    }
    return true;
}

// Assumes: constant registers are known; a vertex shader before 3.0. Guarantees: no
// instruction reads two different constant registers or two different input registers: the
// second is first copied whole into a new temporary.
void CCompiler::SplitConstantReads(const Allocation& alloc, std::vector<Instr>* code) {
    std::vector<Instr> split;
    for (Instr ins : *code) {
        int firstConst = -1, firstInput = -1;
        for (int s = 0; s < ins.srcCount; ++s) {
            Operand& o = ins.src[s];
            int c = alloc.ConstRegister(o);
            if (o.addr)
                c += int(o.addr) << 16;  // c[a0 + n] differs from every cn
            bool clash = false;
            if (c >= 0) {
                clash = firstConst >= 0 && firstConst != c;
                if (!clash)
                    firstConst = c;
            } else if (o.kind == O_INPUT) {
                clash = firstInput >= 0 && firstInput != int(o.reg);
                if (!clash)
                    firstInput = int(o.reg);
            }
            if (clash) {
                Instr mov;
                mov.op = SHADER_OP_MOV;
                mov.dst.kind = O_TEMP;
                mov.dst.reg = NewTemp();
                mov.src[0] = o;  // the whole register; the operand keeps its swizzle and sign
                mov.src[0].neg = false;
                mov.src[0].swizzle = SHADER_SWIZZLE_XYZW;
                mov.srcCount = 1;
                split.push_back(mov);
                o.kind = O_TEMP;
                o.reg = mov.dst.reg;
                o.sub = 0;
                o.addr = 0;
            }
        }
        split.push_back(ins);
    }
    *code = std::move(split);
}

// Assumes: the final code, each temporary written before it is read. Guarantees: physical
// registers by liveness (a temporary written before a loop and used inside it lives to the
// loop's end: the next pass reads it again), their peak count, and no mov of a register onto
// itself (a gather that found its components already in place).
void CCompiler::AllocateTemporaries(std::vector<Instr>* codeIn, Allocation* alloc) const {
    std::vector<Instr>& code = *codeIn;
    std::vector<size_t> lastUse(m_temps, 0), firstWrite(m_temps, SIZE_MAX);
    for (size_t i = 0; i < code.size(); ++i) {
        for (int s = 0; s < code[i].srcCount; ++s) {
            if (code[i].src[s].kind == O_TEMP)
                lastUse[code[i].src[s].reg] = i;
        }
        if (code[i].op == SHADER_OP_TEXKILL || code[i].dst.kind == O_TEMP) {
            lastUse[code[i].dst.reg] = std::max(lastUse[code[i].dst.reg], i);
            firstWrite[code[i].dst.reg] = std::min(firstWrite[code[i].dst.reg], i);
        }
    }
    std::vector<std::vector<uint32_t>> endsAt = HoldThroughLoops(code, firstWrite, &lastUse);
    std::vector<int>& physical = alloc->physical;
    physical.assign(m_temps, -1);
    std::vector<bool> busy;
    for (size_t i = 0; i < code.size(); ++i) {
        Instr& ins = code[i];
        // Sources read for the last time free their register for this very destination,
        // except in the instructions whose destination must differ from their sources.
        bool distinct = ins.op == SHADER_OP_CRS || ins.op == SHADER_OP_SINCOS || ins.op == SHADER_OP_NRM;
        auto release = [&] {
            for (int s = 0; s < ins.srcCount; ++s) {
                if (ins.src[s].kind == O_TEMP && lastUse[ins.src[s].reg] == i)
                    busy[size_t(physical[ins.src[s].reg])] = false;
            }
        };
        if (!distinct)
            release();
        if (ins.dst.kind == O_TEMP && physical[ins.dst.reg] < 0) {
            size_t r = 0;
            while (r < busy.size() && busy[r])
                ++r;
            if (r == busy.size())
                busy.push_back(false);
            busy[r] = true;
            physical[ins.dst.reg] = int(r);
            alloc->peak = std::max(alloc->peak, r + 1);
        }
        if (distinct)
            release();
        if (ins.dst.kind == O_TEMP && lastUse[ins.dst.reg] == i)
            busy[size_t(physical[ins.dst.reg])] = false;
        for (uint32_t reg : endsAt[i])
            busy[size_t(physical[reg])] = false;
    }
    code.erase(std::remove_if(code.begin(), code.end(), [&](const Instr& ins) {
        const Operand& o = ins.src[0];
        bool same = ins.op == SHADER_OP_MOV && ins.dst.kind == O_TEMP && o.kind == O_TEMP && !o.neg && !o.addr &&
                    !ins.dst.saturate && physical[ins.dst.reg] == physical[o.reg];
        for (int c = 0; c < 4 && same; ++c)
            same = !(ins.dst.mask & (1 << c)) || ShaderSwizzleComponent(o.swizzle, c) == c;
        return same;
    }), code.end());
}

// The temporaries written before a loop and read or written inside it: their last use moves to
// the loop's end, where (by instruction index) they are freed.
std::vector<std::vector<uint32_t>> CCompiler::HoldThroughLoops(const std::vector<Instr>& code,
                                                               const std::vector<size_t>& firstWrite,
                                                               std::vector<size_t>* lastUse) const {
    std::vector<std::vector<uint32_t>> endsAt(code.size());
    for (size_t first = 0; first < code.size(); ++first) {
        if (code[first].op != SHADER_OP_LOOP && code[first].op != SHADER_OP_REP)
            continue;
        size_t end = first + 1;
        while (code[end].op != SHADER_OP_ENDLOOP && code[end].op != SHADER_OP_ENDREP)
            ++end;
        std::vector<bool> carried(m_temps, false);
        for (size_t i = first + 1; i < end; ++i) {
            auto carry = [&](uint32_t reg) {
                if (firstWrite[reg] < first && (*lastUse)[reg] < end && !carried[reg]) {
                    carried[reg] = true;
                    (*lastUse)[reg] = end;
                    endsAt[end].push_back(reg);
                }
            };
            for (int s = 0; s < code[i].srcCount; ++s) {
                if (code[i].src[s].kind == O_TEMP)
                    carry(code[i].src[s].reg);
            }
            if (code[i].op == SHADER_OP_TEXKILL || code[i].dst.kind == O_TEMP)
                carry(code[i].dst.reg);
        }
    }
    return endsAt;
}

// Guarantees: the shader fits the profile's temporaries and instruction slots, else fails
// naming the limit and the need.
bool CCompiler::CheckLimits(const std::vector<Instr>& code, const ShaderModelLimits& limits, const Allocation& alloc) {
    if (alloc.peak > limits.temps)
        return Fail(m_at, m_profile + " allows " + std::to_string(limits.temps) + " temporary registers; the shader needs " +
                           std::to_string(alloc.peak));
    int slots = 0, texSlots = 0;
    for (const Instr& ins : code) {
        const ShaderOpInfo* info = ShaderOpFind(ins.op);
        bool tex = limits.texSlots && info && (info->flags & SHADER_OPF_TEX);
        (tex ? texSlots : slots) += info ? info->slots : 1;
    }
    if (slots > limits.slots)
        return Fail(m_at, m_profile + " allows " + std::to_string(limits.slots) + " arithmetic instruction slots; the shader needs " +
                           std::to_string(slots));
    if (limits.texSlots && texSlots > limits.texSlots)
        return Fail(m_at, m_profile + " allows " + std::to_string(limits.texSlots) + " texture instruction slots; the shader needs " +
                           std::to_string(texSlots));
    return true;
}

ShaderParam CCompiler::EncodeOperand(const Operand& o, bool dst, const Allocation& alloc) const {
    ShaderParam p;
    static const uint8_t s_types[] = {0, SHADER_REG_TEMP, SHADER_REG_INPUT, SHADER_REG_CONST, SHADER_REG_CONST,
                                      SHADER_REG_OUTPUT, SHADER_REG_SAMPLER, SHADER_REG_MISCTYPE, SHADER_REG_TEXTURE,
                                      SHADER_REG_COLOROUT, SHADER_REG_DEPTHOUT, SHADER_REG_RASTOUT, SHADER_REG_ATTROUT,
                                      SHADER_REG_ADDR, SHADER_REG_LOOP, SHADER_REG_CONSTINT};
    p.type = s_types[o.kind];
    p.index = uint16_t(o.kind == O_TEMP       ? alloc.physical[o.reg]
                       : o.kind == O_SAMPLER  ? alloc.base[o.reg]
                       : o.kind == O_CONSTINT ? alloc.intRegister[o.reg]
                       : o.kind == O_LOOP     ? 0
                       : o.kind == O_UNIFORM || o.kind == O_LITERAL ? alloc.ConstRegister(o)
                                                                     : int(o.reg));
    if (dst) {
        p.writeMask = o.mask;
        p.result = o.saturate ? SHADER_RESULT_SATURATE : 0;
    } else {
        p.swizzle = o.swizzle;
        p.modifier = o.neg ? SHADER_SRCMOD_NEG : SHADER_SRCMOD_NONE;
        p.relative = o.addr != 0;
        p.relType = ThroughLoop(o) ? SHADER_REG_LOOP : SHADER_REG_ADDR;
        p.relComponent = ThroughLoop(o) ? 0 : o.addrComponent;
    }
    return p;
}

// Assumes: every register is allocated. Guarantees: the token words of the program without
// its constant table: declarations of what the code reads (inputs in register order, vertex
// outputs of 3.0, samplers in order of first use), the literals' defs, then the code.
std::vector<uint32_t> CCompiler::Encode(const std::vector<Instr>& code, const Allocation& alloc) const {
    ShaderProgram program;
    program.pixel = m_pixel;
    program.major = m_major;
    DeclareRegisters(code, alloc, &program);
    for (uint32_t l : alloc.literalOrder) {
        ShaderInstruction d;
        d.opcode = SHADER_OP_DEF;
        d.hasDst = true;
        d.dst.type = SHADER_REG_CONST;
        d.dst.index = uint16_t(alloc.literalRegister[l]);
        memcpy(d.values, m_literals[l].values.data(), sizeof(d.values));
        program.code.push_back(d);
    }
    for (const Instr& ins : code) {
        ShaderInstruction out;
        out.opcode = ins.op;
        out.control = ins.control;
        out.hasDst = ins.dst.kind != O_NONE;
        out.dst = EncodeOperand(ins.dst, true, alloc);
        out.srcCount = ins.srcCount;
        for (int s = 0; s < ins.srcCount; ++s)
            out.src[s] = EncodeOperand(ins.src[s], false, alloc);
        program.code.push_back(out);
    }
    std::vector<uint32_t> encoded;
    ShaderTokenEncode(program, &encoded);
    return encoded;
}

void CCompiler::DeclareRegisters(const std::vector<Instr>& code, const Allocation& alloc, ShaderProgram* program) const {
    auto declare = [&](uint8_t type, uint16_t index, uint32_t usage, uint8_t mask) {
        ShaderInstruction d;
        d.opcode = SHADER_OP_DCL;
        d.hasDst = true;
        d.usage = SHADER_PARAM_BIT | usage;
        d.dst.type = type;
        d.dst.index = index;
        d.dst.writeMask = mask;
        program->code.push_back(d);
    };
    std::vector<bool> readInput(std::max<size_t>(m_inputs.size(), 16), false), readTexture(8, false), readMisc(2, false);
    for (const Instr& ins : code) {
        for (int s = 0; s < ins.srcCount; ++s) {
            const Operand& o = ins.src[s];
            if (o.kind == O_INPUT && o.reg < readInput.size())
                readInput[o.reg] = true;
            if (o.kind == O_TEXTURE && o.reg < 8)
                readTexture[o.reg] = true;
            if (o.kind == O_MISC && o.reg < 2)
                readMisc[o.reg] = true;
        }
    }
    bool plainInputs = m_pixel && m_major < 3;
    for (uint32_t r = 0; r < readInput.size(); ++r) {
        if (!readInput[r])
            continue;
        uint32_t usage = plainInputs ? 0 : uint32_t(m_inputs[r].first) | uint32_t(m_inputs[r].second) << SHADER_DCL_INDEX_SHIFT;
        declare(SHADER_REG_INPUT, uint16_t(r), usage, 0xF);
    }
    for (uint16_t r = 0; r < 8; ++r) {
        if (readTexture[r])
            declare(SHADER_REG_TEXTURE, r, 0, 0xF);
    }
    for (uint16_t r = 0; r < 2; ++r) {
        if (readMisc[r])
            declare(SHADER_REG_MISCTYPE, r, 0, r == SHADER_MISC_POSITION ? 0x3 : 0x1);
    }
    if (!m_pixel && m_major >= 3) {
        for (size_t i = 0; i < m_outputs.size(); ++i) {
            uint32_t usage = uint32_t(m_outputs[i].usage) | uint32_t(m_outputs[i].index) << SHADER_DCL_INDEX_SHIFT;
            declare(SHADER_REG_OUTPUT, uint16_t(i), usage, 0xF);
        }
    }
    for (uint32_t g : alloc.order) {
        if (m_globals[g].type.base != B_SAMPLER)
            continue;
        D3DXPARAMETER_TYPE t = m_globals[g].type.sampler;
        uint32_t textype = t == D3DXPT_SAMPLERCUBE ? SHADER_TEXTYPE_CUBE : t == D3DXPT_SAMPLER3D ? SHADER_TEXTYPE_VOLUME : SHADER_TEXTYPE_2D;
        declare(SHADER_REG_SAMPLER, uint16_t(alloc.base[g]), textype << SHADER_DCL_TEXTYPE_SHIFT, 0xF);
    }
}

// Guarantees: *words holds the version token, the constant table's comment (uniforms and
// samplers in order of first use, then loop counts), then the code; the result validates
// for its profile, else the compile fails.
bool CCompiler::WriteConstantTable(const std::vector<uint32_t>& encoded, const Allocation& alloc,
                                   std::vector<DWORD>* words) {
    D3dxConstantTableData table;
    table.creator = "Corvane HLSL compiler";
    table.target = m_profile;
    table.version = ShaderVersionToken(m_pixel, m_major, 0);
    for (uint32_t g : alloc.order) {
        const Type& t = m_globals[g].type;
        D3dxConstantInfo info;
        info.name = m_globals[g].name;
        info.index = UINT(alloc.base[g]);
        if (t.base == B_SAMPLER) {
            info.set = D3DXRS_SAMPLER;
            info.count = 1;
            info.cls = D3DXPC_OBJECT;
            info.type = t.sampler;
        } else {
            info.set = D3DXRS_FLOAT4;
            info.count = RegisterCount(t);
            info.cls = t.matrix ? (t.rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS) : t.cols > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
            info.type = t.base == B_BOOL ? D3DXPT_BOOL : t.base == B_INT ? D3DXPT_INT : D3DXPT_FLOAT;
            info.rows = t.rows;
            info.columns = t.cols;
            info.elements = t.elements;
        }
        table.constants.push_back(std::move(info));
    }
    for (uint32_t g : alloc.intOrder) {
        D3dxConstantInfo info;
        info.name = m_globals[g].name;
        info.set = D3DXRS_INT4;
        info.index = UINT(alloc.intRegister[g]);
        info.count = 1;
        info.cls = D3DXPC_SCALAR;
        info.type = D3DXPT_INT;
        table.constants.push_back(std::move(info));
    }
    std::vector<DWORD> comment;
    D3dxWriteConstantTable(table, &comment);
    words->clear();
    words->push_back(encoded[0]);
    words->insert(words->end(), comment.begin(), comment.end());
    words->insert(words->end(), encoded.begin() + 1, encoded.end());
    ShaderProgram check;
    std::string error;
    if (!ShaderTokenCheck(reinterpret_cast<const uint32_t*>(words->data()), words->size(), &check, &error))
        return Fail(m_at, "the generated " + m_profile + " code does not validate: " + error);
    return true;
}

bool CCompiler::Compile(std::string_view entry, std::string_view profile, size_t call, std::vector<DWORD>* words) {
    static const struct {
        const char* name;
        bool pixel;
        uint8_t major;
    } s_profiles[] = {{"vs_2_0", false, 2}, {"ps_2_0", true, 2}, {"vs_3_0", false, 3}, {"ps_3_0", true, 3}};
    const auto* chosen = std::find_if(std::begin(s_profiles), std::end(s_profiles), [&](const auto& p) { return profile == p.name; });
    size_t at = call == std::string_view::npos ? 0 : call;
    if (chosen == std::end(s_profiles)) {
        if (profile.size() >= 4 && profile[3] == '1')
            return Fail(at, "profile " + std::string(profile) + " is not compiled from HLSL: write 1.x shaders in asm");
        return Fail(at, "unknown profile '" + std::string(profile) + "'");
    }
    m_pixel = chosen->pixel;
    m_major = chosen->major;
    m_profile = chosen->name;
    if (!TopLevel())
        return false;
    const Function* f = nullptr;
    for (const Function& candidate : m_functions)
        f = !f && candidate.name == entry ? &candidate : f;
    if (!f)
        return Fail(at, "entry point '" + std::string(entry) + "' not found");
    // Uniform parameters: bound by the compile statement's arguments, else uniforms.
    std::vector<NodePtr> arguments;
    if (call != std::string_view::npos) {
        Seek(call);
        if (!Expect("("))
            return false;
        if (!Accept(")")) {
            do {
                NodePtr e = Expression(0);
                if (!e)
                    return false;
                arguments.push_back(std::move(e));
            } while (Accept(","));
            if (!Expect(")"))
                return false;
        }
    }
    Frame frame;
    frame.scopes.emplace_back();
    m_frames.push_back(std::move(frame));
    size_t nextArgument = 0;
    std::vector<std::pair<size_t, Output>> outParams;
    for (const Param& p : f->params) {
        Value v;
        if (p.mode == P_UNIFORM) {
            if (nextArgument < arguments.size()) {
                const Node& arg = *arguments[nextArgument++];
                if (!Eval(arg, 0, &v) || !Convert(v, p.type, arg.offset, &v))
                    return false;
            } else {
                m_globals.push_back({"$" + p.name, p.type, p.offset, -1});
                if (!ValueOfGlobal(uint32_t(m_globals.size() - 1), &v))
                    return false;
            }
        } else if (p.mode == P_OUT) {
            v.type = p.type;
            v.comps.assign(Components(p.type, m_structs), Const(0));
        } else if (!ValueOfInput(p.type, p.semantic, p.offset, &v)) {
            return false;
        }
        m_frames.back().scopes.back()[p.name] = std::move(v);
    }
    if (nextArgument < arguments.size())
        return Fail(arguments[nextArgument]->offset, "more arguments than uniform parameters of '" + f->name + "'");
    m_callStack.push_back(f);
    if (!Exec(*f->body, 0))
        return false;
    m_callStack.pop_back();
    // Outputs: the result, then out parameters, each split into its semantics.
    auto addOutputs = [&](const Type& type, const std::string& semantic, const Value& value, size_t offset) -> bool {
        std::vector<std::pair<std::string, Value>> parts;
        if (type.base == B_STRUCT) {
            uint32_t atComp = 0;
            for (const Field& field : m_structs[size_t(type.structIndex)].fields) {
                uint32_t n = Components(field.type, m_structs);
                Value part;
                part.type = field.type;
                part.comps.assign(value.comps.begin() + atComp, value.comps.begin() + atComp + n);
                parts.push_back({field.semantic, std::move(part)});
                atComp += n;
            }
        } else {
            parts.push_back({semantic, value});
        }
        for (auto& [name, part] : parts) {
            Output o;
            if (!ParseSemantic(name, &o.usage, &o.index))
                return Fail(offset, "output semantic '" + name + "' is not valid");
            o.value = std::move(part);
            o.offset = offset;
            m_outputs.push_back(std::move(o));
        }
        return true;
    };
    Frame& top = m_frames.back();
    if (f->result.base != B_VOID) {
        if (!top.returned)
            return Fail(f->offset, "'" + f->name + "' must return a value");
        Value result;
        if (!Convert(top.result, f->result, f->offset, &result) || !addOutputs(f->result, f->semantic, result, f->offset))
            return false;
    }
    for (const Param& p : f->params) {
        if ((p.mode == P_OUT || p.mode == P_INOUT) && !addOutputs(p.type, p.semantic, top.scopes.front()[p.name], p.offset))
            return false;
    }
    m_at = f->offset;  // limits of the whole shader are the entry's
    if (m_outputs.empty() && !m_pixel)
        return Fail(f->offset, "a vertex shader must write an output");
    for (const Output& o : m_outputs) {
        if (!WriteOutput(o))
            return false;
    }
    return !m_failed && Finish(words);
}

}  // namespace

bool D3dxHlslCompile(const D3dxSource& source, std::string_view entry, std::string_view profile, size_t call,
                     D3dxMessages* messages, std::vector<DWORD>* words) {
    return CCompiler(source, messages).Compile(entry, profile, call, words);
}

}  // namespace Platform
