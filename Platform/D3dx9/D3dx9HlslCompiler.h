#pragma once
// The HLSL compiler's own declarations, shared by its stages (README.md lists them): the
// tokens, types, syntax tree, symbolic values and instructions, and the compiler, whose
// member functions are defined stage by stage in the D3dx9Hlsl*.cpp files.
// D3dx9HlslCompile.cpp tells how the compiler works as a whole.

#include "Platform/D3dx9/D3dx9Hlsl.h"
#include "Platform/D3dx9/D3dx9Lex.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace Platform::Hlsl {

constexpr unsigned HLSL_MAX_DEPTH = 64;         // nesting of expressions, statements and calls
constexpr unsigned HLSL_MAX_ITERATIONS = 1024;  // unrolled iterations of one loop
constexpr size_t HLSL_MAX_INSTRUCTIONS = 65536; // before pruning
constexpr size_t HLSL_MAX_COMPONENTS = 4096;    // of one value

// ---- Tokens: the shared lexer's (D3dx9Lex.h) ----------------------------------------------------

using Token = D3dxToken;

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
    N_BLOCK, N_DECL, N_EXPR, N_RETURN, N_IF, N_FOR, N_WHILE, N_DISCARD, N_EMPTY, N_INIT_LIST, N_BREAK, N_CONTINUE, N_DO,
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

// C_UNAVAILABLE: an input the profile has no register for (reg: its index in m_unavailable);
// accepted while no instruction or output reads it.
enum CompKind : uint8_t { C_CONST, C_TEMP, C_INPUT, C_UNIFORM, C_MISC, C_TEXTURE, C_UNAVAILABLE };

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
    Operand src[4];  // four: texldd's coordinates, sampler and gradients
    uint8_t srcCount = 0;
    bool live = false;
};

struct Output {
    uint8_t usage = 0, index = 0;
    Value value;
    size_t offset = 0;
};

// ---- Helpers shared by the stages ----------------------------------------------------------------

inline bool Is(const Token& t, std::string_view text) { return t.kind != D3DX_TOKEN_STRING && t.kind != D3DX_TOKEN_END && t.text == text; }
inline bool Adopt(Node* parent, NodePtr kid) {
    if (!kid)
        return false;
    parent->kids.push_back(std::move(kid));
    return true;
}

inline Comp Const(float v) {
    Comp c;
    c.value = v;
    return c;
}

inline Type Vector(uint32_t n) {
    Type t;
    t.base = B_FLOAT;
    t.cols = uint8_t(n);
    return t;
}

inline bool IsNumeric(const Type& t) { return t.base == B_FLOAT || t.base == B_BOOL || t.base == B_INT; }

inline bool AllConst(const Value& v) {
    return std::all_of(v.comps.begin(), v.comps.end(), [](const Comp& c) { return c.kind == C_CONST; });
}

// Components of a value of type t: 0 for samplers, structs summed over their fields.
uint32_t Components(const Type& t, const std::vector<StructDef>& structs, unsigned depth = 0);
// The components of v at `indices`, as a float vector.
Value Pick(const Value& v, const std::vector<size_t>& indices);
// Semantics are read without case ("SV_Target", "Color"): the parser keeps them in upper case.
inline std::string UpperSemantic(std::string_view semantic) {
    std::string upper(semantic);
    for (char& c : upper)
        c = char(toupper(uint8_t(c)));
    return upper;
}
// "TEXCOORD3" -> usage 5, index 3.
bool ParseSemantic(const std::string& semantic, uint8_t* usage, uint8_t* index);
// Constant registers a uniform of type t takes.
uint32_t RegisterCount(const Type& t);

class CCompiler : public TD3dxTokenReader<CCompiler, Token> {
public:
    CCompiler(const D3dxSource& source, D3dxMessages* messages) : TD3dxTokenReader(source), m_messages(messages) {}

    Token Lex(size_t* pos) const { return D3dxLex(m_text, pos); }
    bool Compile(std::string_view entry, std::string_view profile, size_t call, std::vector<DWORD>* words);

private:
    // ---- The driver (D3dx9HlslCompile.cpp) ----
    bool ChooseProfile(std::string_view profile, size_t at);
    bool RunEntry(const Function& f, size_t call);
    bool CollectOutputs(const Function& f);
    bool AddOutputs(const Type& type, const std::string& semantic, const Value& value, size_t offset);
    bool WriteOutput(const Output& output);

    // ---- Errors ----
    bool Fail(size_t offset, std::string_view message, int code = D3DX_ERR_COMPILE) {
        if (!m_failed)
            m_messages->Error(Pos(offset), code, message);
        m_failed = true;
        return false;
    }

    // ---- Parsing (D3dx9HlslParse.cpp) ----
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
        if (t.kind == D3DX_TOKEN_END)
            return Fail(t.offset, "syntax error: unexpected end of file", D3DX_ERR_SYNTAX);
        return Fail(t.offset, "syntax error: unexpected token '" + std::string(t.text) + "'", D3DX_ERR_SYNTAX);
    }
    bool SkipBalanced(std::string_view open, std::string_view close);
    bool ParseTypeName(std::string_view name, Type* type);
    bool TopLevel();
    bool SkipTechnique();
    bool StructDefinition();
    bool FunctionDefinition(const Type& result, const Token& name);
    bool Parameter(Param* p);
    bool GlobalDeclarations(const Type& type, Token name, bool isStatic, bool isConst);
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

    // ---- Running the entry: statements and expressions (D3dx9HlslStatements.cpp,
    // D3dx9HlslExpressions.cpp) ----
    using Scope = std::map<std::string, Value>;
    struct Frame {
        std::vector<Scope> scopes;
        Value result;
        size_t resultOffset = 0;  // of the returned expression: a result of the wrong type is reported there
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
    bool ExecBlock(const Node& node, unsigned depth);
    bool ExecDeclaration(const Node& node, unsigned depth);
    bool Initialise(const Node* init, const Type& type, size_t offset, unsigned depth, Value* out);
    bool ExecReturn(const Node& node, unsigned depth);
    bool ExecDiscard(const Node& node, unsigned depth);
    bool ExecIf(const Node& node, unsigned depth);
    bool ExecBranches(const Value& cond, const Node& then, const Node* otherwise, unsigned depth);
    bool ExecJump(const Node& node);
    bool ExecLoop(const Node& node, unsigned depth);
    std::string NonConstantBound() const;
    void Kill(const Value& v);
    bool Eval(const Node& node, unsigned depth, Value* out);
    bool EvalUnary(const Node& node, unsigned depth, Value* out);
    bool EvalBinary(const Node& node, unsigned depth, Value* out);
    bool EvalTernary(const Node& node, unsigned depth, Value* out);
    bool EvalAssignment(const Node& node, unsigned depth, Value* out);
    bool EvalPostfix(const Node& node, unsigned depth, Value* out);
    bool EvalMember(const Node& node, unsigned depth, Value* out);
    bool EvalIndex(const Node& node, unsigned depth, Value* out);
    bool EvalCall(const Node& node, unsigned depth, Value* out);
    bool Construct(const Node& node, unsigned depth, Value* out);

    // ---- Intrinsics (D3dx9HlslIntrinsics.cpp) ----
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
    bool TypePlainSampler(const IntrinsicCall& call);
    bool LowerDerivative(const IntrinsicCall& call, Value* out);
    bool LowerClip(const IntrinsicCall& call, Value* out);
    bool LowerFwidth(const IntrinsicCall& call, Value* out);
    bool LowerScale(const IntrinsicCall& call, Value* out);
    bool LowerLdexp(const IntrinsicCall& call, Value* out);
    bool LowerRound(const IntrinsicCall& call, Value* out);
    bool LowerTrunc(const IntrinsicCall& call, Value* out);
    bool LowerModf(const IntrinsicCall& call, Value* out);
    bool LowerAnyAll(const IntrinsicCall& call, Value* out);
    bool LowerIsNanInf(const IntrinsicCall& call, Value* out);
    bool LowerTan(const IntrinsicCall& call, Value* out);
    bool LowerHyperbolic(const IntrinsicCall& call, Value* out);
    bool LowerAtan(const IntrinsicCall& call, Value* out);
    bool LowerArcSinCos(const IntrinsicCall& call, Value* out);
    bool LowerReflect(const IntrinsicCall& call, Value* out);
    bool LowerRefract(const IntrinsicCall& call, Value* out);
    bool LowerFaceforward(const IntrinsicCall& call, Value* out);
    bool LowerLit(const IntrinsicCall& call, Value* out);
    bool LowerTranspose(const IntrinsicCall& call, Value* out);
    bool LowerDeterminant(const IntrinsicCall& call, Value* out);
    bool LowerColorToUbyte4(const IntrinsicCall& call, Value* out);
    Value AtanOfRatio(const Value& t);
    Value Determinant(const Value& m, uint32_t size);
    Value LengthSquared(const Value& v);
    Value SquareRoot(const Value& v);
    Value Saturate(const Value& v);
    Value Floor(const Value& x);
    void SinAndCos(const Value& x, Value* sinv, Value* cosv);
    bool CallUserFunction(const Node& node, unsigned depth, Value* out);
    std::string TypeText(const Type& t) const;
    std::string Signature(const Function& f) const;
    // `args`: the arguments' values (an out argument's is not read).
    bool Inline(const Function& f, const Node& node, unsigned depth, const std::vector<Value>& args, Value* out);
    bool LValue(const Node& node, unsigned depth, Value** var, std::vector<uint32_t>* indices, Type* type);
    bool Assign(const Node& node, unsigned depth, const Value& value);
    bool Convert(const Value& in, const Type& to, size_t offset, Value* out);
    bool ValueOfGlobal(uint32_t global, Value* out);
    bool ValueOfInput(const Type& type, const std::string& semantic, size_t offset, Value* out);
    bool ConstantOf(const Value& v, size_t offset, float* out);
    bool IndexAtRunTime(const Value& array, const Value& index, size_t offset, Value* out);

    // ---- Lowering to instructions (D3dx9HlslEmit.cpp) ----
    Operand Source(const Value& v, size_t first, size_t count);
    Value Emit(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, uint8_t control = 0, bool sat = false);
    Value Componentwise(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, bool sat = false);
    Value Scalarwise(uint16_t op, const Value& a, const Value* b = nullptr);
    void PackInto(Value* out, size_t i);
    Value Broadcast(const Value& v, uint32_t n);
    Value Splat(float f, uint32_t n);
    Value Negate(const Value& v);
    Value Binary(const std::string& op, const Value& a, const Value& b);
    Value Arithmetic(const std::string& op, const Value& a, const Value& b);
    Value IntegerDivide(const Value& a, const Value& b, bool remainder);
    Value Dot(const Value& a, const Value& b, size_t aFirst, size_t bFirst, uint32_t n);
    Value Select(const Value& cond, const Value& a, const Value& b);
    Value Compare(const std::string& op, const Value& a, const Value& b);
    Value Mad(const Value& a, const Value& b, const Value& c);
    Value Truncate(const Value& v);
    Value Remainder(const Value& x, const Value& y);
    bool Fold(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, Value* out);
    uint32_t NewTemp() { return m_temps++; }

    // ---- Passes, in the order Finish runs them (D3dx9HlslPasses.cpp, D3dx9HlslRegisters.cpp,
    // D3dx9HlslEncode.cpp) ----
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
    std::set<uint32_t> m_plainSamplers;  // globals declared `sampler`, typed by their first lookup

    bool m_pixel = false;
    uint8_t m_major = 2;
    uint8_t m_minor = 0;         // 1: the extended 2.x model (ps_2_a, ps_2_b)
    uint16_t m_tempLimit = 0;    // temporaries of a profile with fewer than its model, else 0
    bool m_gradients = false;    // ddx, ddy and texldd
    std::string m_profile;
    std::vector<Frame> m_frames;
    std::vector<const Function*> m_callStack;
    std::vector<Instr> m_code;
    uint32_t m_temps = 0;
    std::vector<std::pair<uint8_t, uint8_t>> m_inputs;  // usage and index of v#, by register
    std::vector<std::string> m_unavailable;             // semantics of inputs the profile cannot give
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

}  // namespace Platform::Hlsl
