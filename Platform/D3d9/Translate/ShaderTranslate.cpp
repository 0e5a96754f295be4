// Shader tokens to GLSL 3.30. Every register of the program is a global of the GLSL text
// (subroutines are GLSL functions and share them); each instruction reads its sources into
// block-local temporaries and writes its destination through the write mask, predicate and
// saturation. Results follow the Direct3D 9 rules the interpreter documents: rcp(0) and
// rsq(0) are +inf, log, rsq and pow use the magnitude, log(0) is -inf, pow(0, y) is 1 for
// y = 0 and +inf for y < 0 (GLSL leaves both undefined), mova rounds halves away
// from zero, vs_1_1's mov to a0 floors, loop counts are clamped to [0, 255].

#include "Platform/D3d9/Translate/ShaderTranslate.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

namespace {

// These sizes serve both the uniform declarations and the bounds of the reads: a float constant at
// or past its bound reads as zero unless a def names it. Integer and boolean constant indices are
// masked with 15, so the third size must stay 16 to match that mask.
constexpr int SHADER_GLSL_VS_CONSTS = 256;
constexpr int SHADER_GLSL_PS_CONSTS = 224;
constexpr int SHADER_GLSL_INT_CONSTS = 16;

// Indexed by usage code, so the order must follow the usage enumeration. ShaderGlslVaryingName
// appends the usage index: entry 5 with index 2 becomes d3d_texcoord2. Both stages build their
// names from this table, which is how an output meets its input at link time.
const char* const s_usageNames[SHADER_USAGE_COUNT] = {
    "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
    "binormal", "tessfactor", "positiont", "color", "fog", "depth", "sample",
};

// Helpers every program may call; unused ones cost nothing after compilation.
// No helper initialises a const from a function call: stricter compilers refuse that.
const char* const s_helpers = R"(float d3d_inf() { return uintBitsToFloat(0x7F800000u); }
float d3d_rcp(float x) { return x == 0.0 ? d3d_inf() : 1.0 / x; }
float d3d_rsq(float x) { x = abs(x); return x == 0.0 ? d3d_inf() : inversesqrt(x); }
float d3d_log(float x) { x = abs(x); return x == 0.0 ? -d3d_inf() : log2(x); }
float d3d_pow(float x, float y) {
    x = abs(x);
    if (y == 0.0)
        return 1.0;
    if (x == 0.0)
        return y < 0.0 ? d3d_inf() : 0.0;
    return pow(x, y);
}
vec4 d3d_lit(vec4 s) {
    vec4 d = vec4(1.0, 0.0, 0.0, 1.0);
    if (s.x > 0.0) {
        d.y = s.x;
        if (s.y > 0.0)
            d.z = pow(s.y, clamp(s.w, -127.9961, 127.9961));
    }
    return d;
}
vec4 d3d_expp(float x) {
    float whole = floor(x);
    return vec4(exp2(whole), x - whole, uintBitsToFloat(floatBitsToUint(exp2(x)) & 0xFFFFFF00u), 1.0);
}
vec4 d3d_logp(float x) {
    x = abs(x);
    if (x == 0.0)
        return vec4(-d3d_inf(), -d3d_inf(), -d3d_inf(), 1.0);
    uint bits = floatBitsToUint(x);
    int exponent = int(bits >> 23) - 127;
    float mantissa = uintBitsToFloat((bits & 0x007FFFFFu) | 0x3F800000u);
    if ((bits >> 23) == 0u) {
        exponent = -126;
        float m = x * 8388608.0;
        exponent = int(floor(log2(m))) - 23;
        mantissa = x / exp2(float(exponent));
    }
    return vec4(float(exponent), mantissa, log2(x), 1.0);
}
)";

// Indexed by the comparison code an instruction carries in its control field. Codes start at 1, so
// entry 0 is a blank that callers must catch before they use it.
const char* const s_compare[] = {"", ">", "==", ">=", "<", "!=", "<="};
// The same order as s_compare, for setp: GLSL operators such as > take scalars, so a comparison by
// component needs the named functions.
const char* const s_compareVector[] = {"", "greaterThan", "equal", "greaterThanEqual", "lessThan", "notEqual",
                                       "lessThanEqual"};
// Comparison and setp accept any code up to SHADER_COMPARE_LE as an index, so the table must hold
// exactly that many entries and the blank.
static_assert(sizeof(s_compare) / sizeof(s_compare[0]) == SHADER_COMPARE_LE + 1);

// The attribute makes the compiler check the arguments against the format string; it has to sit on
// a declaration of its own before the definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures the text, the second writes it into a string of
// exactly that length.
std::string Format(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The measuring call uses up its argument list, so the writing call needs a copy taken before
    // it.
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // vsnprintf returns a negative number on an encoding error; that becomes an empty string
    // instead of a huge size.
    std::string text(size_t(length > 0 ? length : 0), '\0');
    // The extra byte is the terminating zero, which lands on the terminator std::string already
    // keeps after its last character.
    vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// An exponent field of all ones marks an infinity or a NaN. 0x3F800000 (1.0) passes, 0x7F800000
// (+inf) does not.
bool FiniteBits(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

// A GLSL float literal of the exact value (nine digits bring every float back); infinities
// and NaNs by their bits, which is no constant expression.
std::string FloatLiteral(uint32_t bits) {
    if (!FiniteBits(bits))
        return Format("uintBitsToFloat(0x%08Xu)", bits);
    float f;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules.
    memcpy(&f, &bits, sizeof(f));
    std::string text = Format("%.9g", double(f));
    // A whole number prints without a point, and GLSL would read it as an int. 1.0 prints as "1"
    // and becomes "1.0"; 1e10 prints as "1e+10" and is a float already.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Turns write mask bits into component letters, bit 0 being x: 0xA gives "yw" and 0xF gives
// "xyzw". A mask of zero gives an empty string, which callers must treat as no write at all, since
// a bare "." is not valid GLSL.
std::string Mask(uint8_t mask) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        if (mask >> i & 1)
            s += "xyzw"[i];
    }
    return s;
}

// Gives the dot and four letters whatever the swizzle, so the result is a vec4 again: a replicated
// w comes out as ".wwww".
std::string Swizzle(uint8_t swizzle) {
    std::string s = ".";
    for (int i = 0; i < 4; ++i)
        s += "xyzw"[ShaderSwizzleComponent(swizzle, i)];
    return s;
}

// GLSL wants the version line before any declaration. ShaderGlslPixelText also rebuilds the head
// of a pixel text from this string, so Globals must go on starting with it.
const char* const s_version = "#version 330 core\n";

// The "in" declarations of a pixel program's inputs.
std::string InputDeclarations(const std::vector<ShaderGlslVarying>& inputs, bool flatColors) {
    // Globals and ShaderGlslPixelText both build the input block here. The same list and flag
    // therefore give the same characters, and the prefix comparison in ShaderGlslPixelText depends
    // on that.
    std::string text;
    for (const ShaderGlslVarying& v : inputs)
        text += ShaderGlslVaryingDeclaration(v, "in", flatColors);
    return text;
}

// Translates one program. Gather first collects what the declarations depend on, Instruction and
// CoIssue then append statements, and Run joins declarations and bodies into `out`. It keeps
// references to the program and the result, so both must outlive it. ShaderTranslate fills the
// first seven members by position; a member added among them shifts the rest.
struct Translator {
    const ShaderProgram& program;
    ShaderGlsl& out;
    std::string* error;
    bool pixel;
    uint16_t version;
    const char* kind;           // "vs" or "ps"
    int floatConsts;

    // Program facts gathered before emitting.
    std::map<int, uint32_t[4]> defs;        // c# overridden by def
    // Integer and boolean constants set inside the program. As with defs, a register found here
    // hides the uniform of the same number.
    std::map<int, int32_t[4]> defis;
    std::map<int, bool> defbs;
    // One bit per register, set by Note. Globals declares just the registers whose bit is set, so
    // a register the emitted text names must have been noted before.
    uint32_t temps = 0;                     // r# used
    uint16_t inputs = 0;                    // v# used
    uint8_t textures = 0;                   // t# used (ps before 3.0)
    // A single indexed read turns all v# into one array, which changes how even the plain reads
    // are spelled. It must therefore be settled before the first statement is emitted.
    bool relativeInputs = false;
    bool usesPosition = false, usesFace = false;
    // Ordered, so the prototypes come out in ascending label number. Gather also uses it to detect
    // a duplicate label and a call without one.
    std::set<int> labels;

    // Emission.
    std::string body;                       // the function being written
    std::string functions;                  // finished subroutines
    // Where Line appends: the main body first, then `functions` once a label is met. It points
    // into this object, so a Translator must not be copied or moved.
    std::string* target = &body;
    int indent = 1;
    struct Block {
        uint16_t opcode;
        int id;
    };
    // The open if, loop and rep blocks, innermost last. Close needs the opcode to know how many
    // braces to end and the id to name the loop's variables.
    std::vector<Block> blocks;
    // Counts on over the whole program, so nested loops get different variable names and an inner
    // loop does not hide the outer one's counter.
    int nextId = 0;
    bool inFunction = false;
    // The finished main body, copied when the first label or the end of the program closes it.
    std::string mainBody;

    // Returns false so that a caller can report and leave in one statement. The error pointer may
    // be null; the text is then dropped.
    bool Fail(const std::string& text) {
        if (error)
            *error = text;
        return false;
    }

    // Indents by four spaces a level. Some callers put further spaces in the text itself when a
    // line belongs in a block they opened without raising `indent`.
    void Line(const std::string& text) {
        target->append(size_t(indent) * 4, ' ');
        *target += text;
        *target += '\n';
    }

    // ---- Registers ---------------------------------------------------------------------------
    std::string Prefix() const { return std::string("d3d_") + kind; }

    // The index expression of a relative register, with the row of a matrix folded into the
    // constant part: c[a0.x + 5] at row 2 gives "(a0.x + 7)". The sum is not checked here; the
    // emitted readers and Write test the range at run time.
    std::string RelativeIndex(const ShaderParam& p, int row) const {
        std::string base = p.relType == SHADER_REG_LOOP ? "aL" : std::string("a0.") + "xyzw"[p.relComponent & 3];
        return Format("(%s + %d)", base.c_str(), int(p.index) + row);
    }

    // The vec4 a source register holds, before swizzle and modifier.
    std::string Register(const ShaderParam& p, int row = 0) const {
        // The row moves a matrix instruction's second source on to the registers after the one it
        // names; other callers leave it at 0.
        int index = p.index + row;
        switch (p.type) {
        case SHADER_REG_TEMP:
        // The same limit of 32 as in Note: a register beyond it has no global, so its read becomes
        // a zero vector and the text still compiles.
        case SHADER_REG_TEMPFLOAT16: return index < 32 ? Format("r%d", index) : "vec4(0.0)";
        case SHADER_REG_INPUT:
            // Goes through the range-testing function Globals writes. Note has set relativeInputs
            // for such a read, so that function and the array exist.
            if (p.relative)
                return Format("d3d_vRel(%s)", RelativeIndex(p, row).c_str());
            if (index >= 16)
                return "vec4(0.0)";
            return relativeInputs ? Format("v[%d]", index) : Format("v%d", index);
        case SHADER_REG_CONST:
            // The index is known only when the shader runs, so the emitted function has to look
            // for defined constants as well as the uniform array.
            if (p.relative)
                return Format("%sCRel(%s)", Prefix().c_str(), RelativeIndex(p, row).c_str());
            // Tested before the range: a constant the program defines wins over the uniform and
            // stays valid even with a number past the uniform array.
            if (defs.count(index))
                return Format("%sD%d", Prefix().c_str(), index);
            if (index >= floatConsts)
                return "vec4(0.0)";
            return Format("%sC[%d]", Prefix().c_str(), index);
        // The address and texture registers share one register type, and the stage decides which
        // is meant. a0 is an ivec4, hence the conversion where a float vector is expected.
        case SHADER_REG_ADDR: return pixel ? Format("t%d", index) : "vec4(a0)";
        case SHADER_REG_CONSTINT: return Format("vec4(%s)", IntConst(index).c_str());
        case SHADER_REG_CONSTBOOL: return Format("vec4(float(%s))", BoolConst(index).c_str());
        case SHADER_REG_LOOP: return "vec4(float(aL))";
        case SHADER_REG_MISCTYPE: return index == SHADER_MISC_POSITION ? "d3d_vPos" : "vec4(d3d_vFace)";
        case SHADER_REG_PREDICATE: return "vec4(p0)";
        default: return "vec4(0.0)";
        }
    }

    // A value from defi comes first. Otherwise the index is masked to the 16 elements of the
    // uniform, so it stays inside the array whatever the token holds.
    std::string IntConst(int index) const {
        if (defis.count(index))
            return Format("%sDI%d", Prefix().c_str(), index);
        return Format("%sI[%d]", Prefix().c_str(), index & 15);
    }
    std::string BoolConst(int index) const {
        // A defb value is known now, so it goes into the text as a literal and the GLSL compiler
        // can drop the branch it rules out.
        if (defbs.count(index))
            return defbs.at(index) ? "true" : "false";
        return Format("%sB[%d]", Prefix().c_str(), index & 15);
    }

    // The swizzle is applied to the register first and the modifier to its result. A negated c5.x
    // of a vertex program gives "-(d3d_vsC[5]).xxxx"; the parentheses keep the swizzle on the
    // whole register expression.
    std::string Source(const ShaderParam& p, int row = 0) const {
        std::string x = Register(p, row);
        if (p.swizzle != SHADER_SWIZZLE_XYZW)
            x = "(" + x + ")" + Swizzle(p.swizzle);
        switch (p.modifier) {
        case SHADER_SRCMOD_NEG: return "-" + x;
        case SHADER_SRCMOD_BIAS: return "(" + x + " - 0.5)";
        case SHADER_SRCMOD_BIASNEG: return "-(" + x + " - 0.5)";
        case SHADER_SRCMOD_SIGN: return "(2.0 * " + x + " - 1.0)";
        case SHADER_SRCMOD_SIGNNEG: return "-(2.0 * " + x + " - 1.0)";
        case SHADER_SRCMOD_COMP: return "(1.0 - " + x + ")";
        case SHADER_SRCMOD_X2: return "(2.0 * " + x + ")";
        case SHADER_SRCMOD_X2NEG: return "-(2.0 * " + x + ")";
        case SHADER_SRCMOD_ABS: return "abs(" + x + ")";
        case SHADER_SRCMOD_ABSNEG: return "-abs(" + x + ")";
        // Modifiers that are not plain arithmetic also end here and leave the value alone: Flag
        // handles the logical not, and Projected handles the divides by z and w.
        default: return x;
        }
    }

    // A flag source of if, callnz, breakp: b# or a component of p0, with its "!".
    std::string Flag(const ShaderParam& p) const {
        // Just the first component of the predicate swizzle counts, because a branch needs one
        // bool.
        std::string x = p.type == SHADER_REG_PREDICATE ? std::string("p0.") + "xyzw"[ShaderSwizzleComponent(p.swizzle, 0)]
                                                       : BoolConst(p.index);
        return p.modifier == SHADER_SRCMOD_NOT ? "!" + x : x;
    }

    // The condition of ifc and breakc, for example "(r0).x > (d3d_vsC[4]).x". Each source has its
    // swizzle applied before x is taken, so a replicated .w compares w.
    std::string Comparison(const ShaderInstruction& ins) const {
        // A code above the table becomes 0, which makes the condition "false" instead of reading
        // past the end.
        uint8_t op = ins.control <= SHADER_COMPARE_LE ? ins.control : 0;
        if (!op)
            return "false";
        return Format("(%s).x %s (%s).x", Source(ins.src[0]).c_str(), s_compare[op], Source(ins.src[1]).c_str());
    }

    // The vec4 lvalue a destination names; relative outputs are handled by Write.
    std::string Destination(const ShaderParam& d) const {
        switch (d.type) {
        case SHADER_REG_TEMP:
        case SHADER_REG_TEMPFLOAT16: return Format("r%d", d.index);
        case SHADER_REG_ADDR: return pixel ? Format("t%d", d.index) : "a0";
        case SHADER_REG_RASTOUT: return Format("oRast%d", d.index);
        case SHADER_REG_ATTROUT: return Format("oD%d", d.index);
        // Shader model 3 outputs live in one array because they can be indexed and carry any
        // usage; earlier models have the fixed oT registers. Globals declares whichever of the two
        // applies.
        case SHADER_REG_OUTPUT: return version >= SHADER_V30 ? Format("o[%d]", d.index) : Format("oT%d", d.index);
        case SHADER_REG_COLOROUT: return Format("oC%d", d.index);
        case SHADER_REG_DEPTHOUT: return "oDepth";
        case SHADER_REG_PREDICATE: return "p0";
        // An empty name tells Write that the destination cannot be written, and Write then emits
        // nothing.
        default: return "";
        }
    }

    // Writes `value` (a vec4 expression, or bvec4 for p0) through mask, predicate and saturate.
    void Write(const ShaderInstruction& ins, std::string value) {
        const ShaderParam& d = ins.dst;
        std::string mask = Mask(d.writeMask);
        // No component is selected, so there is nothing to assign.
        if (mask.empty())
            return;
        // The result shift is a power of two: 1 multiplies by 2.0, -1 divides by 2.0 and -3
        // divides by 8.0. p0 is left out because arithmetic on a bvec4 does not compile.
        if (d.shift && d.type != SHADER_REG_PREDICATE)
            value = d.shift > 0 ? Format("((%s) * %.1f)", value.c_str(), double(1 << d.shift))
                                : Format("((%s) / %.1f)", value.c_str(), double(1 << -d.shift));
        // Saturation must follow the shift. 0.75 doubled and then clamped gives 1.0, while
        // clamping first would let 1.5 through.
        if ((d.result & SHADER_RESULT_SATURATE) && d.type != SHADER_REG_PREDICATE)
            value = "clamp(" + value + ", 0.0, 1.0)";
        std::string name = Destination(d);
        if (name.empty())
            return;
        // a0 holds integers, so the float expression passed in is dropped and the source is
        // converted here. A source of 2.5 gives 3 with mova and 2 with mov. Instruction counts on
        // this and declares no s0 for such a write.
        if (!pixel && d.type == SHADER_REG_ADDR) {
            value = ins.opcode == SHADER_OP_MOVA ? "ivec4(sign(d3d_t) * floor(abs(d3d_t) + 0.5))" : "ivec4(floor(d3d_t))";
            Line("{");
            // The source goes into a local because both formulas may name it more than once; the
            // braces let the next address write use the same name.
            Line("    vec4 d3d_t = " + Source(ins.src[0]) + ";");
            WriteMasked(ins, "a0", "(" + value + ")", mask);
            Line("}");
            return;
        }
        // The index is evaluated once into d3d_i. The cast to uint turns a negative index into a
        // large number, so one test covers both ends, and a write outside the array is dropped.
        // The 12 must match the length of o[] in Globals.
        if (d.relative) {
            Line(Format("{ int d3d_i = %s; if (uint(d3d_i) < 12u) {", RelativeIndex(d, 0).c_str()));
            WriteMasked(ins, "o[d3d_i]", "(" + value + ")", mask);
            Line("} }");
            return;
        }
        WriteMasked(ins, name, "(" + value + ")", mask);
    }

    // Emits the assignment itself. `value` must be a parenthesised four-component expression,
    // because the mask is applied to both sides: mask "xz" on r0 gives "r0.xz = (value).xz".
    void WriteMasked(const ShaderInstruction& ins, const std::string& name, const std::string& value, const std::string& mask) {
        bool full = mask == "xyzw";
        std::string lhs = full ? name : name + "." + mask;
        std::string rhs = full ? value : value + "." + mask;
        if (!ins.predicated) {
            Line(lhs + " = " + rhs + ";");
            return;
        }
        // The predicate gets its own swizzle first and its negation next; the write mask picks
        // components afterwards. Swapping these would pair components with the wrong predicate
        // bits.
        std::string p = "p0" + Swizzle(ins.pred.swizzle);
        if (ins.pred.modifier == SHADER_SRCMOD_NOT)
            p = "not(" + p + ")";
        // With a predicate p0 as both condition and destination, each component is a statement of
        // its own, so a later one can see what an earlier one wrote.
        if (name == "a0" || name == "p0") {
            // mix() selects floats only in GLSL 3.30: integer and boolean registers go by component.
            for (char c : mask)
                Line(Format("if ((%s).%c) %s.%c = %s.%c;", p.c_str(), c, name.c_str(), c, value.c_str(), c));
            return;
        }
        // mix needs a selector as wide as its operands, so the predicate is cut down by the same
        // mask.
        if (!full)
            p = "(" + p + ")." + mask;
        // Where the predicate is false, mix returns its first operand, the old value, so the
        // register keeps it.
        Line(lhs + " = mix(" + lhs + ", " + rhs + ", " + p + ");");
    }

    // ---- Gathering ---------------------------------------------------------------------------
    void Note(const ShaderParam& p) {
        // Collects the registers that need a global. An index past the limit is skipped here
        // because Register gives zero for it.
        if ((p.type == SHADER_REG_TEMP || p.type == SHADER_REG_TEMPFLOAT16) && p.index < 32)
            temps |= 1u << p.index;
        if (p.type == SHADER_REG_INPUT && p.index < 16)
            inputs |= uint16_t(1u << p.index);
        if (p.type == SHADER_REG_INPUT && p.relative)
            relativeInputs = true;
        if (pixel && p.type == SHADER_REG_TEXTURE && p.index < 8)
            textures |= uint8_t(1u << p.index);
        // One register type covers both pixel position and face; the index tells which of the two
        // globals Run must declare and fill.
        if (p.type == SHADER_REG_MISCTYPE)
            (p.index == SHADER_MISC_POSITION ? usesPosition : usesFace) = true;
    }

    bool Gather() {
        for (const ShaderInstruction& ins : program.code) {
            if (ins.hasDst)
                Note(ins.dst);
            for (int i = 0; i < ins.srcCount; ++i)
                Note(ins.src[i]);
            // Relies on the five matrix opcodes being consecutive. Three more rows are noted even
            // for the smaller matrices; a row too many costs one unused global.
            if (ins.opcode >= SHADER_OP_M4X4 && ins.opcode <= SHADER_OP_M3X2) {
                // The rows after the named register.
                for (int row = 1; row < 4; ++row) {
                    ShaderParam next = ins.src[1];
                    next.index = uint16_t(next.index + row);
                    Note(next);
                }
            }
            const ShaderParam& d = ins.dst;
            // ps 1.1-1.3 decide cnd on r0.a alone; ps_1_4 compares each component.
            if (Model1() && version < SHADER_V14 && ins.opcode == SHADER_OP_CND &&
                (ins.src[0].type != SHADER_REG_TEMP || ins.src[0].index != 0 || ins.src[0].swizzle != SHADER_SWIZZLE_WWWW ||
                 ins.src[0].modifier != SHADER_SRCMOD_NONE))
                return Fail(Format("token %u: cnd of ps 1.1-1.3 decides on r0.a", ins.offset));
            switch (ins.opcode) {
            // A constant defined twice keeps its last values for the whole program, since the
            // table is complete before any instruction is translated.
            case SHADER_OP_DEF: memcpy(defs[d.index], ins.values, sizeof(ins.values)); break;
            case SHADER_OP_DEFI: memcpy(defis[d.index], ins.values, sizeof(ins.values)); break;
            case SHADER_OP_DEFB: defbs[d.index] = ins.values[0] != 0; break;
            case SHADER_OP_LABEL:
                // insert reports false for a number already present. Two subroutines with one
                // number would give two GLSL functions of the same name.
                if (!labels.insert(ins.src[0].index).second)
                    return Fail(Format("token %u: label l%d defined twice", ins.offset, ins.src[0].index));
                break;
            case SHADER_OP_DCL: Declare(ins); break;
            default: break;
            }
            // Stage samplers are found while instructions are still being walked, because this
            // step may also mark more texture coordinates, and the list of inputs below needs
            // them.
            if (Model1())
                NoteStage(ins);
        }
        if (Model1()) {
            // No declarations: every t# and v# read is an input, r0 the colour output.
            temps |= 1u;
            // A t# that is just the destination of a texture instruction has its bit set too. That
            // is needed: Model1Texture reads the coordinate set of the destination's number.
            for (int i = 0; i < 8; ++i) {
                if (textures >> i & 1)
                    pixelInputs.push_back({SHADER_USAGE_TEXCOORD, uint8_t(i), 0xF, false, Format("t%d", i)});
            }
            for (int i = 0; i < 2; ++i) {
                if (inputs >> i & 1)
                    pixelInputs.push_back({SHADER_USAGE_COLOR, uint8_t(i), 0xF, false, Format("v%d", i)});
            }
        }
        // A second pass, since calls usually come before the label they name and the set of labels
        // is complete only now.
        for (const ShaderInstruction& ins : program.code) {
            if ((ins.opcode == SHADER_OP_CALL || ins.opcode == SHADER_OP_CALLNZ) && !labels.count(ins.src[0].index))
                return Fail(Format("token %u: call of the missing label l%d", ins.offset, ins.src[0].index));
        }
        return CheckRecursion();
    }

    // GLSL has no recursion; neither does a Direct3D 9 driver accept it.
    bool CheckRecursion() {
        // Who calls whom among the subroutines. Calls from the main body are left out: nothing can
        // call main, so they cannot be part of a cycle.
        std::map<int, std::set<int>> calls;
        // Stays -1 until the first label, which marks the instructions of the main body.
        int current = -1;
        for (const ShaderInstruction& ins : program.code) {
            if (ins.opcode == SHADER_OP_LABEL)
                current = ins.src[0].index;
            else if (current >= 0 && (ins.opcode == SHADER_OP_CALL || ins.opcode == SHADER_OP_CALLNZ))
                calls[current].insert(ins.src[0].index);
        }
        // A depth-first walk with its own stack. If l1 calls l2 and l2 calls l1, l1 is marked 1,
        // l2 is pushed, and its call finds l1 still at 1: an error. A routine that two others
        // share is at 2 when met again and passes.
        std::map<int, int> state;   // 1 visiting, 2 done
        // Holds iterators into the sets of `calls`. They stay valid when calls[...] adds an entry,
        // because map nodes do not move.
        std::vector<std::pair<int, std::set<int>::const_iterator>> stack;
        // Every label serves as a root, so a cycle is refused even if the main body does not reach
        // it.
        for (int root : labels) {
            if (state[root])
                continue;
            state[root] = 1;
            stack.push_back({root, calls[root].cbegin()});
            while (!stack.empty()) {
                // These are references into the top of the stack. The push below may move the
                // elements, so neither name may be used after it.
                auto& [label, it] = stack.back();
                if (it == calls[label].cend()) {
                    state[label] = 2;
                    stack.pop_back();
                    continue;
                }
                // The iterator advances before the callee is pushed, so the walk goes on with the
                // next call when it comes back to this level.
                int next = *it++;
                if (state[next] == 1)
                    return Fail(Format("subroutine l%d calls itself", next));
                if (!state[next]) {
                    state[next] = 1;
                    stack.push_back({next, calls[next].cbegin()});
                }
            }
        }
        return true;
    }

    // Pixel programs before 2.0 have no declarations, write their colour to r0 and name sampler
    // stages by the destination register; those differences are switched on this test.
    bool Model1() const { return pixel && version < SHADER_V20; }

    // ps 1.x: the sampler of the stage an instruction samples (the destination's number).
    void NoteStage(const ShaderInstruction& ins) {
        // Two-dimensional unless the opcode calls for another kind. The type has to agree with the
        // coordinate size Model1Texture emits: n.xyz for texreg2rgb, for instance, needs a volume
        // sampler.
        uint8_t type = SHADER_TEXTYPE_2D;
        switch (ins.opcode) {
        case SHADER_OP_TEX:
        case SHADER_OP_TEXBEM:
        case SHADER_OP_TEXBEML:
        case SHADER_OP_TEXREG2AR:
        case SHADER_OP_TEXREG2GB:
        case SHADER_OP_TEXM3X2TEX:
        case SHADER_OP_TEXDP3TEX: break;
        case SHADER_OP_TEXREG2RGB: type = SHADER_TEXTYPE_VOLUME; break;
        case SHADER_OP_TEXM3X3TEX:
        case SHADER_OP_TEXM3X3SPEC:
        case SHADER_OP_TEXM3X3VSPEC: type = SHADER_TEXTYPE_CUBE; break;
        default: return;
        }
        // The first instruction to use a stage settles its sampler type, so each sampler is
        // declared once.
        if (ins.dst.index < 8 && !SamplerOf(ins.dst.index))
            out.samplers.push_back({uint8_t(ins.dst.index), type});
        // The eye vector is the w of the two sets before, pads or not.
        if (ins.opcode == SHADER_OP_TEXM3X3VSPEC)
            textures |= uint8_t(1u << ((ins.dst.index + 6) & 7) | 1u << ((ins.dst.index + 7) & 7));
    }

    // Files a declaration under what it feeds: samplers, vertex attributes, vertex outputs or
    // pixel inputs. The usage word packs usage and usage index, or the texture type for a sampler,
    // so it is split by masks.
    void Declare(const ShaderInstruction& ins) {
        const ShaderParam& d = ins.dst;
        uint8_t usage = ins.usage & SHADER_DCL_USAGE_MASK;
        uint8_t usageIndex = uint8_t((ins.usage & SHADER_DCL_INDEX_MASK) >> SHADER_DCL_INDEX_SHIFT);
        // A register declared again keeps its first declaration.
        if (d.type == SHADER_REG_SAMPLER) {
            if (!SamplerOf(d.index))
                out.samplers.push_back({uint8_t(d.index), uint8_t((ins.usage & SHADER_DCL_TEXTYPE_MASK) >> SHADER_DCL_TEXTYPE_SHIFT)});
            return;
        }
        // The register number later becomes the attribute location, so a second entry for one
        // register would declare that location twice.
        if (!pixel && d.type == SHADER_REG_INPUT) {
            for (const ShaderGlslAttribute& a : out.attributes) {
                if (a.reg == d.index)
                    return;
            }
            out.attributes.push_back({usage, usageIndex, uint8_t(d.index)});
            return;
        }
        // Position 0 and point size 0 go to GLSL built-ins and so do not enter the varyings.
        // Another index of either usage is an ordinary varying.
        if (!pixel && d.type == SHADER_REG_OUTPUT && version >= SHADER_V30) {
            if (usage == SHADER_USAGE_POSITION && usageIndex == 0)
                vertexPosition = Format("o[%d]", d.index);
            else if (usage == SHADER_USAGE_PSIZE && usageIndex == 0)
                vertexPointSize = Format("o[%d].x", d.index);
            else
                AddVarying(usage, usageIndex, d.writeMask, false, Format("o[%d]", d.index));
            return;
        }
        if (!pixel)
            return;
        bool centroid = d.result & SHADER_RESULT_CENTROID;
        if (d.type == SHADER_REG_INPUT) {
            // From 3.0 on the declared usage links an input to the vertex output. Before that the
            // register type decides: v# is colour number # and t# is texture coordinate number #.
            if (version >= SHADER_V30)
                pixelInputs.push_back({usage, usageIndex, d.writeMask, centroid, Format("v%d", d.index)});
            else
                pixelInputs.push_back({SHADER_USAGE_COLOR, uint8_t(d.index), d.writeMask, centroid, Format("v%d", d.index)});
        } else if (d.type == SHADER_REG_TEXTURE && version < SHADER_V30) {
            pixelInputs.push_back({SHADER_USAGE_TEXCOORD, uint8_t(d.index), d.writeMask, centroid, Format("t%d", d.index)});
        }
    }

    // Keeps one entry per usage and index. A repeat adds its components to the mask, while the
    // value and the centroid flag of the first entry stay.
    void AddVarying(uint8_t usage, uint8_t index, uint8_t mask, bool centroid, const std::string& value) {
        for (ShaderGlslVarying& v : out.varyings) {
            if (v.usage == usage && v.index == index) {
                v.mask |= mask;
                return;
            }
        }
        out.varyings.push_back({usage, index, mask, centroid, value});
    }

    // The expression copied to gl_Position. Programs before 3.0 write oRast0; a 3.0 position
    // declaration replaces it with an element of o[].
    std::string vertexPosition = "oRast0";
    // Empty means that the program sets no point size, and Run derives out.pointSize from that.
    std::string vertexPointSize;
    std::vector<ShaderGlslVarying> pixelInputs;    // value: the register it fills

    // ---- Instructions ------------------------------------------------------------------------
    const ShaderGlslSampler* SamplerOf(int reg) const {
        for (const ShaderGlslSampler& s : out.samplers) {
            if (s.reg == reg)
                return &s;
        }
        return nullptr;
    }
    const char* SamplerType(int reg) const {
        const ShaderGlslSampler* s = SamplerOf(reg);
        uint8_t type = s ? s->type : uint8_t(SHADER_TEXTYPE_2D);
        return type == SHADER_TEXTYPE_CUBE ? "samplerCube" : type == SHADER_TEXTYPE_VOLUME ? "sampler3D" : "sampler2D";
    }
    bool Sampler2D(int reg) const { return !strcmp(SamplerType(reg), "sampler2D"); }

    // Builds the sampling expression from the locals Sources wrote. Source 1 is the sampler and
    // has no local, so the gradients are s2 and s3.
    std::string TextureLoad(const ShaderInstruction& ins) {
        int reg = ins.src[1].index;
        std::string s = Format("%sS%d", Prefix().c_str(), reg);
        // The coordinate size must match the sampler: two components for a 2D texture, three for a
        // cube or volume texture.
        const char* c = Sampler2D(reg) ? "s0.xy" : "s0.xyz";
        if (ins.opcode == SHADER_OP_TEXLDL)
            return Format("textureLod(%s, %s, s0.w)", s.c_str(), c);
        if (ins.opcode == SHADER_OP_TEXLDD)
            return Format("textureGrad(%s, %s, %s, %s)", s.c_str(), c, Sampler2D(reg) ? "s2.xy" : "s2.xyz",
                          Sampler2D(reg) ? "s3.xy" : "s3.xyz");
        // textureProj with a vec4 divides by w, so (2, 4, 0, 2) samples at (1, 2). GLSL has no
        // such function for cube maps, so the other types divide by hand.
        if (ins.control == SHADER_TEXLD_PROJECT)
            return Sampler2D(reg) ? Format("textureProj(%s, s0)", s.c_str())
                                  : Format("texture(%s, s0.xyz / s0.w)", s.c_str());
        // The bias travels in w, beside the coordinate, as the level does for texldl.
        if (ins.control == SHADER_TEXLD_BIAS)
            return Format("texture(%s, %s, s0.w)", s.c_str(), c);
        return Format("texture(%s, %s)", s.c_str(), c);
    }

    // The vec4 result of an arithmetic instruction over the block-local sources s0..s3.
    bool Arithmetic(const ShaderInstruction& ins, std::string* v) {
        switch (ins.opcode) {
        case SHADER_OP_MOV: *v = "s0"; return true;
        case SHADER_OP_ADD: *v = "s0 + s1"; return true;
        case SHADER_OP_SUB: *v = "s0 - s1"; return true;
        case SHADER_OP_MUL: *v = "s0 * s1"; return true;
        case SHADER_OP_MAD: *v = "s0 * s1 + s2"; return true;
        // Scalar operations read w. A source with a replicated swizzle holds the same number in
        // all four components, so with .x the w of s0 is already x.
        case SHADER_OP_RCP: *v = "vec4(d3d_rcp(s0.w))"; return true;
        case SHADER_OP_RSQ: *v = "vec4(d3d_rsq(s0.w))"; return true;
        case SHADER_OP_DP3: *v = "vec4(dot(s0.xyz, s1.xyz))"; return true;
        case SHADER_OP_DP4: *v = "vec4(dot(s0, s1))"; return true;
        // Spelled as a selection to fix the result for a NaN: each comparison with one is false,
        // so min and max both give s1. With s0 a NaN and s1 = 2 both return 2; GLSL's own min and
        // max leave that case undefined.
        case SHADER_OP_MIN: *v = "mix(s1, s0, lessThan(s0, s1))"; return true;
        case SHADER_OP_MAX: *v = "mix(s1, s0, greaterThanEqual(s0, s1))"; return true;
        case SHADER_OP_SLT: *v = "vec4(lessThan(s0, s1))"; return true;
        case SHADER_OP_SGE: *v = "vec4(greaterThanEqual(s0, s1))"; return true;
        case SHADER_OP_EXP: *v = "vec4(exp2(s0.w))"; return true;
        case SHADER_OP_LOG: *v = "vec4(d3d_log(s0.w))"; return true;
        // Before 2.0 this instruction returns a vector of partial results, from 2.0 on the full
        // result in every component; logp follows the same split.
        case SHADER_OP_EXPP: *v = version >= SHADER_V20 ? "vec4(exp2(s0.w))" : "d3d_expp(s0.w)"; return true;
        case SHADER_OP_LOGP: *v = version >= SHADER_V20 ? "vec4(d3d_log(s0.w))" : "d3d_logp(s0.w)"; return true;
        case SHADER_OP_LIT: *v = "d3d_lit(s0)"; return true;
        case SHADER_OP_DST: *v = "vec4(1.0, s0.y * s1.y, s0.z, s1.w)"; return true;
        // The weight is s0: with 0.25, 8 and 4 it is 0.25 * 4 + 4 = 5.
        case SHADER_OP_LRP: *v = "s0 * (s1 - s2) + s2"; return true;
        case SHADER_OP_FRC: *v = "s0 - floor(s0)"; return true;
        case SHADER_OP_POW: *v = "vec4(d3d_pow(s0.w, s1.w))"; return true;
        case SHADER_OP_CRS: *v = "vec4(cross(s0.xyz, s1.xyz), 0.0)"; return true;
        case SHADER_OP_SGN: *v = "sign(s0)"; return true;
        case SHADER_OP_ABS: *v = "abs(s0)"; return true;
        // The length comes from x, y and z, but all four components are scaled by it.
        case SHADER_OP_NRM: *v = "s0 * d3d_rsq(dot(s0.xyz, s0.xyz))"; return true;
        case SHADER_OP_SINCOS: *v = "vec4(cos(s0.w), sin(s0.w), 0.0, 0.0)"; return true;
        // Strictly greater, so exactly 0.5 selects s2. In cmp below the test includes its limit,
        // so 0 selects s1.
        case SHADER_OP_CND: *v = "mix(s2, s1, greaterThan(s0, vec4(0.5)))"; return true;
        case SHADER_OP_CMP: *v = "mix(s2, s1, greaterThanEqual(s0, vec4(0.0)))"; return true;
        case SHADER_OP_DP2ADD: *v = "vec4(s0.x * s1.x + s0.y * s1.y + s2.x)"; return true;
        case SHADER_OP_DSX: *v = "dFdx(s0)"; return true;
        case SHADER_OP_DSY: *v = "dFdy(s0)"; return true;
        case SHADER_OP_MOVA: *v = "s0"; return true;
        // GLSL fills a mat2 by columns, so x of the result is s0.x + env.x * s1.x + env.z * s1.y,
        // the same layout that texbem spells out in Model1Texture.
        case SHADER_OP_BEM:
            *v = Format("vec4(s0.xy + mat2(d3d_psBumpEnv[%d]) * s1.xy, 0.0, 0.0)", ins.dst.index & 7);
            // The opcode counts as translated in ps 1.x alone; elsewhere the caller reports it as
            // having no form.
            return Model1();
        case SHADER_OP_TEXCOORD:
            // ps_1_4 texcrd copies a coordinate; ps 1.1-1.3 texcoord clamps set n to [0, 1].
            if (version == SHADER_V14)
                *v = Projected(ins.src[0]);
            else
                *v = Format("vec4(clamp(%s.xyz, 0.0, 1.0), 1.0)",
                            ShaderGlslVaryingName(SHADER_USAGE_TEXCOORD, uint8_t(ins.dst.index & 7)).c_str());
            // Model1Texture leaves this opcode alone on purpose so that it arrives here and can
            // also be part of a co-issued pair.
            return Model1();
        default: return false;
        }
    }

    // mNxM: dot products of src0 with the rows src1, src1 + 1, ...
    void Matrix(const ShaderInstruction& ins) {
        // Row counts in opcode order from m4x4 to m3x2. The table is indexed by the distance from
        // the first opcode, so its order must follow theirs.
        static const int rows[] = {4, 3, 4, 3, 2};
        int k = ins.opcode - SHADER_OP_M4X4;
        // The first two opcodes use all four components of the vector, the others just x, y and z.
        bool four = ins.opcode <= SHADER_OP_M4X3;
        std::string value = "vec4(";
        for (int row = 0; row < 4; ++row) {
            if (row)
                value += ", ";
            if (row < rows[k])
                value += Format(four ? "dot(s0, m%d)" : "dot(s0.xyz, m%d.xyz)", row);
            else
                value += "0.0";
        }
        value += ")";
        Line("{");
        Line("    vec4 s0 = " + Source(ins.src[0]) + ";");
        // The vector and all rows are copied before the write, so a destination that is also the
        // vector or one of the rows does not disturb later dot products.
        for (int row = 0; row < rows[k]; ++row)
            Line(Format("    vec4 m%d = %s;", row, Source(ins.src[1], row).c_str()));
        ++indent;
        Write(ins, value);
        --indent;
        Line("}");
    }

    // Copies the sources into locals, so the destination may be one of them. The caller opens the
    // braces that keep these names local.
    void Sources(const ShaderInstruction& ins, int count) {
        for (int i = 0; i < count; ++i) {
            // A sampler is no value to copy. The loop index still moves on, so the sources after
            // it keep their own numbers.
            if (ins.src[i].type == SHADER_REG_SAMPLER)
                continue;
            Line(Format("    vec4 s%d = %s;", i, Source(ins.src[i]).c_str()));
        }
    }

    // Takes the next id for the block. LOOP and REP read nextId just before they call this, to use
    // the same number in their text; no other block may be opened in between.
    void Open(uint16_t opcode, const std::string& head) {
        Line(head);
        ++indent;
        blocks.push_back({opcode, nextId++});
    }

    void Close() {
        Block b = blocks.back();
        blocks.pop_back();
        if (b.opcode == SHADER_OP_LOOP) {
            // The step is the last statement of the loop body. A break skips it, which does no
            // harm because the saved aL is put back right after the loop.
            Line(Format("aL += d3d_loop%d.z;", b.id));
            --indent;
            Line("}");
            // Gives an enclosing loop its own counter back.
            Line(Format("aL = d3d_saved%d;", b.id));
            --indent;
            Line("}");
            return;
        }
        // Two closing braces, as for a loop: one for the for statement and one for the outer block
        // LOOP and REP put around it.
        if (b.opcode == SHADER_OP_REP) {
            --indent;
            Line("}");
            --indent;
            Line("}");
            return;
        }
        --indent;
        Line("}");
    }

    // ps 1.x texture instructions; false when the instruction is not one of them.
    bool Model1Texture(const ShaderInstruction& ins) {
        // The destination's number chooses everything at once: the stage, its sampler and the
        // coordinate set. The mask keeps it within the eight there are.
        int m = ins.dst.index & 7;
        std::string coord = ShaderGlslVaryingName(SHADER_USAGE_TEXCOORD, uint8_t(m));
        std::string sampler = Format("d3d_psS%d", m);
        if (ins.opcode == SHADER_OP_TEX) {
            Line("{");
            // In 1.4 the coordinate is an explicit source, which may ask for a divide. Earlier
            // versions sample with the coordinate set of the destination's own number.
            if (version == SHADER_V14) {
                // Declares s0, which the expression from Projected refers to.
                Sources(ins, 1);
                Line(Format("    vec4 d3d_c = %s;", Projected(ins.src[0]).c_str()));
            } else {
                Line("    vec4 d3d_c = " + coord + ";");
            }
            ++indent;
            Write(ins, Format("texture(%s, d3d_c.xy)", sampler.c_str()));
            --indent;
            Line("}");
            return true;
        }
        if (ins.opcode == SHADER_OP_TEXKILL) {
            // Only x, y and z are tested; ps 1.1-1.3 test the coordinate set itself.
            std::string mask = Mask(ins.dst.writeMask & 7);
            if (!mask.empty())
                Line(Format("if (any(lessThan(vec4(%s).%s, vec%zu(0.0)))) discard;",
                            version == SHADER_V14 ? Register(ins.dst).c_str() : coord.c_str(), mask.c_str(),
                            std::max<size_t>(mask.size(), 2)));
            return true;
        }
        // Depth is the ratio of the first two components; a zero divisor gives 1.0, the far end.
        if (ins.opcode == SHADER_OP_TEXDEPTH) {
            Line(Format("{ vec4 d3d_d = %s; oDepth.x = d3d_d.y == 0.0 ? 1.0 : d3d_d.x / d3d_d.y; }",
                        Register(ins.dst).c_str()));
            return true;
        }
        const ShaderOpInfo* info = ShaderOpFind(ins.opcode);
        // Returning false hands the instruction on to the general path in Instruction. What is
        // left past this line is the texture addressing group of ps 1.1 to 1.3.
        if (version == SHADER_V14 || ins.opcode == SHADER_OP_TEXCOORD || !info || !(info->flags & SHADER_OPF_TEX))
            return false;
        // Texture addressing: n is the source register, tc the coordinates of set m.
        Line("{");
        Line("    vec4 n = " + (ins.srcCount ? Source(ins.src[0]) : std::string("vec4(0.0)")) + ";");
        Line("    vec4 tc = " + coord + ";");
        std::string value;
        // Samples the destination's stage; the caller passes a coordinate of the size that
        // NoteStage's sampler type expects.
        auto sample = [&](const char* c) { return Format("texture(%s, %s)", sampler.c_str(), c); };
        switch (ins.opcode) {
        case SHADER_OP_TEXBEM:
        case SHADER_OP_TEXBEML:
            Line(Format("    vec4 m = d3d_psBumpEnv[%d];", m));
            // The matrix is stored as (m00, m01, m10, m11), so u takes m.x and m.z and v takes m.y
            // and m.w. With m = (1, 0, 0, 1) the offset is simply n.xy.
            Line("    vec4 d3d_v = " + sample("vec2(tc.x + m.x * n.x + m.z * n.y, tc.y + m.y * n.x + m.w * n.y)") + ";");
            // The third component of n is scaled and offset into a brightness that multiplies the
            // colour; alpha stays as sampled.
            if (ins.opcode == SHADER_OP_TEXBEML)
                Line(Format("    d3d_v.xyz *= n.z * d3d_psBumpLum[%d].x + d3d_psBumpLum[%d].y;", m, m));
            value = "d3d_v";
            break;
        case SHADER_OP_TEXREG2AR: value = sample("n.wx"); break;
        case SHADER_OP_TEXREG2GB: value = sample("n.yz"); break;
        case SHADER_OP_TEXREG2RGB: value = sample("n.xyz"); break;
        // The dot product is a one-dimensional lookup, so v is fixed at 0.
        case SHADER_OP_TEXDP3TEX: value = sample("vec2(dot(tc.xyz, n.xyz), 0.0)"); break;
        case SHADER_OP_TEXDP3: value = "vec4(dot(tc.xyz, n.xyz))"; break;
        // The partial result goes to the global d3d_texm, because the instruction that completes
        // the matrix is a separate one with its own block. `value` stays empty, so no register is
        // written.
        case SHADER_OP_TEXM3X2PAD: Line("    d3d_texm.x = dot(tc.xyz, n.xyz);"); break;
        case SHADER_OP_TEXM3X3PAD:
            // The first pad of a pair gives u, the second v.
            Line(Format("    d3d_texm.%c = dot(tc.xyz, n.xyz);", PadSlot(ins) ? 'y' : 'x'));
            break;
        case SHADER_OP_TEXM3X2TEX: value = sample("vec2(d3d_texm.x, dot(tc.xyz, n.xyz))"); break;
        case SHADER_OP_TEXM3X2DEPTH:
            // The pad before gave the numerator. Run sets depthOutput for this opcode, which is
            // what carries oDepth.x to gl_FragDepth.
            Line("    float w = dot(tc.xyz, n.xyz);");
            Line("    oDepth.x = w == 0.0 ? 1.0 : d3d_texm.x / w;");
            break;
        default: {
            // texm3x3, texm3x3tex, texm3x3spec, texm3x3vspec: the third row gives the normal.
            Line("    vec3 d3d_n = vec3(d3d_texm.xy, dot(tc.xyz, n.xyz));");
            if (ins.opcode == SHADER_OP_TEXM3X3) {
                value = "vec4(d3d_n, 1.0)";
                break;
            }
            if (ins.opcode == SHADER_OP_TEXM3X3TEX) {
                value = sample("d3d_n");
                break;
            }
            // The eye vector is either a constant or assembled from three w components: for
            // destination t3 it is the w of sets 1, 2 and 3, since (3 + 6) & 7 = 1 and (3 + 7) & 7
            // = 2.
            if (ins.opcode == SHADER_OP_TEXM3X3SPEC)
                Line("    vec3 d3d_e = " + Source(ins.src[1]) + ".xyz;");
            else
                Line(Format("    vec3 d3d_e = vec3(%s.w, %s.w, tc.w);",
                            ShaderGlslVaryingName(SHADER_USAGE_TEXCOORD, uint8_t((m + 6) & 7)).c_str(),
                            ShaderGlslVaryingName(SHADER_USAGE_TEXCOORD, uint8_t((m + 7) & 7)).c_str()));
            // Reflects the eye vector about the normal. Dividing by dot(n, n) makes normalising
            // unnecessary: n = (0, 0, 2) and e = (1, 0, 1) give (0, 0, 2) - (1, 0, 1) = (-1, 0,
            // 1).
            Line("    vec3 d3d_r = 2.0 * d3d_n * dot(d3d_n, d3d_e) / dot(d3d_n, d3d_n) - d3d_e;");
            value = sample("d3d_r");
            break;
        }
        }
        // Pads and the depth form leave `value` empty: their result is already in a global.
        if (!value.empty()) {
            ++indent;
            Write(ins, value);
            --indent;
        }
        Line("}");
        return true;
    }

    // 0 for the first texm3x3pad of a pair, 1 for the second.
    int PadSlot(const ShaderInstruction& ins) const {
        // Finds the position from the address, so `ins` must be the element of program.code itself
        // and not a copy.
        size_t at = size_t(&ins - program.code.data());
        return at > 0 && program.code[at - 1].opcode == SHADER_OP_TEXM3X3PAD ? 1 : 0;
    }

    // A ps_1_4 texld/texcrd coordinate s0 with its _dz/_dw divide.
    static std::string Projected(const ShaderParam& p) {
        // x and y are divided while z and w pass through: s0 = (2, 4, 2, 1) with the z divide
        // gives (1, 2, 2, 1). The text names s0, so Sources must have declared it in the same
        // block.
        if (p.modifier == SHADER_SRCMOD_DZ)
            return "vec4(s0.xy / s0.z, s0.zw)";
        if (p.modifier == SHADER_SRCMOD_DW)
            return "vec4(s0.xy / s0.w, s0.zw)";
        return "s0";
    }

    // A ps 1.x pair of arithmetic instructions: both read their sources before either writes.
    bool CoIssue(const ShaderInstruction& first, const ShaderInstruction& second) {
        // Both expressions are built before any text is written, so a pair that cannot be
        // translated leaves no half-written block.
        std::string a, b;
        if (!Arithmetic(first, &a) || !Arithmetic(second, &b))
            return Fail(Format("token %u: instruction %u cannot be co-issued", second.offset, second.opcode));
        Line("{");
        ++indent;
        // Holds the first result until the second instruction has read its sources. If the first
        // writes r0.xyz and the second reads r0, the second still sees the old value.
        Line("vec4 d3d_first;");
        // Each half has its own braces, because both name their sources s0, s1 and so on.
        Line("{");
        Sources(first, first.srcCount);
        Line("    d3d_first = " + a + ";");
        Line("}");
        Line("{");
        Sources(second, second.srcCount);
        ++indent;
        Write(second, b);
        --indent;
        Line("}");
        // The first result is stored last, outside both inner blocks; its sources are not read
        // again for this.
        Write(first, "d3d_first");
        --indent;
        Line("}");
        return true;
    }

    bool Instruction(const ShaderInstruction& ins) {
        // Comes first because tex and texkill share opcodes with later shader models but take
        // their coordinates differently here.
        if (Model1() && Model1Texture(ins))
            return true;
        switch (ins.opcode) {
        case SHADER_OP_NOP:
        case SHADER_OP_DCL:
        case SHADER_OP_DEF:
        case SHADER_OP_DEFI:
        case SHADER_OP_DEFB:
        case SHADER_OP_COMMENT:
        case SHADER_OP_PHASE:
            // Nothing to execute: Gather has already taken the declarations and definitions, and
            // Globals writes them.
            return true;
        case SHADER_OP_IF: Open(SHADER_OP_IF, "if (" + Flag(ins.src[0]) + ") {"); return true;
        case SHADER_OP_IFC: Open(SHADER_OP_IF, "if (" + Comparison(ins) + ") {"); return true;
        case SHADER_OP_ELSE:
            // Closes one branch and opens the next at the same depth. The entry in `blocks` stays,
            // so the one endif closes both.
            --indent;
            Line("} else {");
            ++indent;
            return true;
        case SHADER_OP_ENDIF:
        case SHADER_OP_ENDLOOP:
        case SHADER_OP_ENDREP:
            // An end without an open block is ignored, which keeps back() from being called on an
            // empty vector.
            if (!blocks.empty())
                Close();
            return true;
        // The constant holds count, start and step: (3, 2, 4, 0) runs the body with aL = 2, 6 and
        // 10. The outer block keeps the copied constant and the saved aL local to this loop.
        case SHADER_OP_LOOP: {
            int id = nextId;
            Line("{");
            Line(Format("    ivec4 d3d_loop%d = %s;", id, IntConst(ins.src[1].index).c_str()));
            Line(Format("    int d3d_saved%d = aL;", id));
            Line(Format("    aL = d3d_loop%d.y;", id));
            ++indent;
            Open(SHADER_OP_LOOP, Format("for (int d3d_n%d = clamp(d3d_loop%d.x, 0, 255); d3d_n%d > 0; --d3d_n%d) {", id,
                                        id, id, id));
            return true;
        }
        case SHADER_OP_REP: {
            int id = nextId;
            Line("{");
            ++indent;
            // Counts down from the clamped constant. aL is not touched, so a rep inside a loop
            // still sees the loop's value.
            Open(SHADER_OP_REP, Format("for (int d3d_n%d = clamp(%s.x, 0, 255); d3d_n%d > 0; --d3d_n%d) {", id,
                                       IntConst(ins.src[0].index).c_str(), id, id));
            return true;
        }
        case SHADER_OP_BREAK: Line("break;"); return true;
        case SHADER_OP_BREAKC: Line("if (" + Comparison(ins) + ") break;"); return true;
        case SHADER_OP_BREAKP: Line("if (" + Flag(ins.src[0]) + ") break;"); return true;
        // The subroutine may be defined further down; Run writes prototypes for all labels ahead
        // of the bodies.
        case SHADER_OP_CALL: Line(Format("d3d_l%d();", ins.src[0].index)); return true;
        case SHADER_OP_CALLNZ:
            Line(Format("if (%s) d3d_l%d();", Flag(ins.src[1]).c_str(), ins.src[0].index));
            return true;
        case SHADER_OP_RET: Line("return;"); return true;
        case SHADER_OP_LABEL: StartFunction(ins.src[0].index); return true;
        case SHADER_OP_TEXKILL: {
            std::string mask = Mask(ins.dst.writeMask);
            if (mask.empty())
                return true;
            std::string reg = Register(ins.dst);
            // lessThan and any take vectors, so a mask of one component is compared as a plain
            // float.
            if (mask.size() == 1)
                Line(Format("if ((%s).%s < 0.0) discard;", reg.c_str(), mask.c_str()));
            else
                Line(Format("if (any(lessThan((%s).%s, vec%zu(0.0)))) discard;", reg.c_str(), mask.c_str(), mask.size()));
            return true;
        }
        case SHADER_OP_SETP: {
            Line("{");
            Sources(ins, 2);
            // As in Comparison, an unknown code becomes 0, and the predicate is then set to false.
            uint8_t op = ins.control <= SHADER_COMPARE_LE ? ins.control : 0;
            // The extra level lines the write up with the sources, whose indentation is part of
            // their text.
            ++indent;
            Write(ins, op ? Format("%s(s0, s1)", s_compareVector[op]) : "bvec4(false)");
            --indent;
            Line("}");
            return true;
        }
        case SHADER_OP_TEX:
        case SHADER_OP_TEXLDL:
        case SHADER_OP_TEXLDD:
            Line("{");
            Sources(ins, ins.srcCount);
            ++indent;
            Write(ins, TextureLoad(ins));
            --indent;
            Line("}");
            return true;
        case SHADER_OP_M4X4:
        case SHADER_OP_M4X3:
        case SHADER_OP_M3X4:
        case SHADER_OP_M3X3:
        case SHADER_OP_M3X2:
            Matrix(ins);
            return true;
        default: {
            std::string value;
            if (!Arithmetic(ins, &value))
                return Fail(Format("token %u: instruction %u has no GLSL form", ins.offset, ins.opcode));
            // Write reads the source itself when the target is a0, so declaring s0 here would
            // leave an unused local.
            if (!pixel && ins.dst.type == SHADER_REG_ADDR) {
                Write(ins, value);
                return true;
            }
            Line("{");
            // sincos may carry further constant sources for its series; sin and cos are computed
            // directly, so the first source is enough.
            Sources(ins, ins.opcode == SHADER_OP_SINCOS ? 1 : ins.srcCount);
            ++indent;
            Write(ins, value);
            --indent;
            Line("}");
            return true;
        }
        }
    }

    // Ends the function being written, closing blocks a stream left open there.
    void EndFunction() {
        // Open blocks are closed first so that the braces balance before the function's own
        // closing brace.
        while (!blocks.empty())
            Close();
        // Run supplies the braces of d3d_main around the main body; a subroutine's opening brace
        // is already in `functions`. This call must come before inFunction and target change.
        if (inFunction)
            functions += "}\n";
        else
            mainBody = body;
    }

    // A label ends the function being written and starts the subroutine's.
    void StartFunction(int label) {
        // From here on the target is `functions` for good: subroutines follow the main code, and
        // nothing returns to the main body.
        EndFunction();
        inFunction = true;
        target = &functions;
        indent = 1;
        functions += Format("void d3d_l%d() {\n", label);
    }

    // ---- Assembly of the text ----------------------------------------------------------------
    std::string Globals() {
        // The order matters, since GLSL needs a name declared before its use: version, inputs and
        // helpers, then constants, then the functions that read them. Run must have filled the
        // varyings and the output flags before this call.
        std::string g = s_version;
        if (pixel) {
            // The inputs first, so that ShaderGlslPixelText can declare them otherwise.
            g += InputDeclarations(out.varyings, false);
            // The offset just past the input block, where ShaderGlslPixelText cuts the text.
            out.inputsEnd = g.size();
        }
        g += s_helpers;
        std::string prefix = Prefix();
        const char* p = prefix.c_str();
        g += Format("uniform vec4 %sC[%d];\nuniform ivec4 %sI[%d];\nuniform bool %sB[%d];\n", p, floatConsts, p,
                    SHADER_GLSL_INT_CONSTS, p, SHADER_GLSL_INT_CONSTS);
        // Defined constants are const vec4 literals; one with an infinity or a NaN is a plain
        // global that d3d_main sets first (DefinitionsSet).
        for (const auto& [index, bits] : defs) {
            if (Finite(bits))
                g += Format("const vec4 %sD%d = %s;\n", p, index, DefValue(bits).c_str());
            else
                g += Format("vec4 %sD%d;\n", p, index);
        }
        for (const auto& [index, v] : defis)
            g += Format("const ivec4 %sDI%d = ivec4(%d, %d, %d, %d);\n", p, index, v[0], v[1], v[2], v[3]);
        // Relative constant reads: defined registers first, zero outside the array.
        // Selections rather than returns: no branch for the compiler to keep.
        g += Format("vec4 %sCRel(int i) {\n    vec4 c = uint(i) < %du ? %sC[i] : vec4(0.0);\n", p, floatConsts, p);
        for (const auto& [index, bits] : defs)
            g += Format("    c = i == %d ? %sD%d : c;\n", index, p, index);
        g += "    return c;\n}\n";
        for (const ShaderGlslSampler& s : out.samplers)
            g += Format("uniform %s %sS%d;\n", SamplerType(s.reg), p, s.reg);

        for (int i = 0; i < 32; ++i) {
            if (temps >> i & 1)
                g += Format("vec4 r%d = vec4(0.0);\n", i);
        }
        // Present in every program, used or not, so the instruction code needs no record of who
        // reads them.
        g += "ivec4 a0 = ivec4(0);\nint aL = 0;\nbvec4 p0 = bvec4(false);\n";
        if (!pixel) {
            // The location is the register number, so whoever binds vertex data can go by the
            // register.
            for (const ShaderGlslAttribute& a : out.attributes)
                g += Format("layout(location = %d) in vec4 d3d_v%d;\n", a.reg, a.reg);
            g += "vec4 oRast0 = vec4(0.0), oRast1 = vec4(0.0), oRast2 = vec4(0.0);\n";
            // Twelve elements, the same bound Write tests for an indexed output.
            if (version >= SHADER_V30)
                g += "vec4 o[12] = vec4[12](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), "
                     "vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0));\n";
            else
                g += "vec4 oD0 = vec4(0.0), oD1 = vec4(0.0);\nvec4 oT0 = vec4(0.0), oT1 = vec4(0.0), oT2 = vec4(0.0), "
                     "oT3 = vec4(0.0), oT4 = vec4(0.0), oT5 = vec4(0.0), oT6 = vec4(0.0), oT7 = vec4(0.0);\n";
        } else {
            g += "vec4 oC0 = vec4(0.0), oC1 = vec4(0.0), oC2 = vec4(0.0), oC3 = vec4(0.0), oDepth = vec4(0.0);\n";
            for (int i = 0; i < 4; ++i) {
                // All four oC globals exist, but just the written ones become real outputs. Run
                // copies them over under the same test.
                if (out.colorOutputs >> i & 1)
                    g += Format("layout(location = %d) out vec4 d3d_oC%d;\n", i, i);
            }
            for (int i = 0; i < 8; ++i) {
                if (textures >> i & 1)
                    g += Format("vec4 t%d = vec4(0.0);\n", i);
            }
            // d3d_texm is a global because the matrix instructions build it up over several
            // blocks.
            if (Model1())
                g += "uniform vec4 d3d_psBumpEnv[8];\nuniform vec2 d3d_psBumpLum[8];\nvec3 d3d_texm = vec3(0.0);\n";
            if (usesPosition)
                g += "vec4 d3d_vPos;\n";
            if (usesFace)
                g += "float d3d_vFace;\n";
        }
        // v# as globals, or an array when the program indexes them.
        if (relativeInputs) {
            // The function returns zero outside the array; Prologue clears the array and then
            // fills in the inputs.
            g += "vec4 v[16];\nvec4 d3d_vRel(int i) { return uint(i) < 16u ? v[i] : vec4(0.0); }\n";
        } else {
            for (int i = 0; i < 16; ++i) {
                if (inputs >> i & 1)
                    g += Format("vec4 v%d = vec4(0.0);\n", i);
            }
        }
        return g;
    }

    static std::string DefValue(const uint32_t bits[4]) {
        return Format("vec4(%s, %s, %s, %s)", FloatLiteral(bits[0]).c_str(), FloatLiteral(bits[1]).c_str(),
                      FloatLiteral(bits[2]).c_str(), FloatLiteral(bits[3]).c_str());
    }

    static bool Finite(const uint32_t bits[4]) {
        // One component that is not finite is enough to rule out a const for the whole vector.
        return FiniteBits(bits[0]) && FiniteBits(bits[1]) && FiniteBits(bits[2]) && FiniteBits(bits[3]);
    }

    // The statements that set the defined constants that are no const.
    std::string DefinitionsSet() const {
        // Run puts these statements at the head of d3d_main, ahead of the program's own code. The
        // test mirrors the one in Globals: each constant is either const there or assigned here.
        std::string set;
        for (const auto& [index, bits] : defs) {
            if (!Finite(bits))
                set += Format("    %sD%d = %s;\n", Prefix().c_str(), index, DefValue(bits).c_str());
        }
        return set;
    }

    // Whether the first declaration of a varying is this one (packed registers declare several).
    bool InputDeclared(const ShaderGlslVarying& v, const ShaderGlslVarying* self) const {
        // Compares addresses, so `self` must point into pixelInputs. If v0 and v1 both carry
        // texcoord 0, v0 counts as the declaration and v1 just adds its mask.
        for (const ShaderGlslVarying& other : pixelInputs) {
            if (other.usage == v.usage && other.index == v.index)
                return &other == self;
        }
        return false;
    }

    std::string InputRegister(int index) const { return relativeInputs ? Format("v[%d]", index) : Format("v%d", index); }

    // Statements at the start of main: inputs into their registers.
    std::string Prologue() const {
        std::string p;
        // The array has no initialiser in Globals, so registers without an input are set to zero
        // here. This has to precede the copies below.
        if (relativeInputs)
            p += "    for (int i = 0; i < 16; ++i) v[i] = vec4(0.0);\n";
        if (!pixel) {
            for (const ShaderGlslAttribute& a : out.attributes)
                p += Format("    %s = d3d_v%d;\n", InputRegister(a.reg).c_str(), a.reg);
            return p;
        }
        for (const ShaderGlslVarying& v : pixelInputs) {
            std::string reg = v.value;
            // The stored name is the plain form, "v3"; the number is read back from it because the
            // register may be an array element by now.
            if (reg[0] == 'v')
                reg = InputRegister(atoi(reg.c_str() + 1));
            // Globals declares a t# only when its bit is set, so assigning a declared but unused
            // one would not compile.
            if (reg[0] == 't' && !(textures >> (reg[1] - '0') & 1))
                continue;
            // A partial mask copies just those components; the others keep their initial zero.
            // Several registers may each take their share of one varying this way.
            std::string mask = Mask(v.mask);
            std::string name = ShaderGlslVaryingName(v.usage, v.index);
            if (mask == "xyzw")
                p += Format("    %s = %s;\n", reg.c_str(), name.c_str());
            else if (!mask.empty())
                p += Format("    %s.%s = %s.%s;\n", reg.c_str(), mask.c_str(), name.c_str(), mask.c_str());
        }
        // GLSL puts pixel centres at halves and Direct3D 9 at whole numbers: (10.5, 20.5) becomes
        // (10, 20).
        if (usesPosition)
            p += "    d3d_vPos = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n";
        if (usesFace)
            p += "    d3d_vFace = gl_FrontFacing ? 1.0 : -1.0;\n";
        // Starts from the depth the pixel would have had. Once a shader writes gl_FragDepth it
        // must do so on every path, so a path that skips the program's depth write still gives a
        // sensible value.
        if (out.depthOutput)
            p += "    oDepth = vec4(gl_FragCoord.z);\n";
        return p;
    }

    // Runs the stages in their needed order: Gather, the output flags, the instructions, then the
    // text. Each later step reads what the earlier ones stored, and the first failure ends the run
    // with false.
    bool Run() {
        if (!Gather())
            return false;
        for (const ShaderInstruction& ins : program.code) {
            if (pixel && ins.hasDst && ins.dst.type == SHADER_REG_COLOROUT && ins.dst.index < 4)
                out.colorOutputs |= uint8_t(1u << ins.dst.index);
            if (pixel && ins.hasDst && ins.dst.type == SHADER_REG_DEPTHOUT)
                out.depthOutput = true;
            if (Model1() && (ins.opcode == SHADER_OP_TEXDEPTH || ins.opcode == SHADER_OP_TEXM3X2DEPTH))
                out.depthOutput = true;
            // Before 3.0 the point size is a register of its own; 3.0 programs set vertexPointSize
            // through their declaration.
            if (!pixel && ins.hasDst && ins.dst.type == SHADER_REG_RASTOUT && ins.dst.index == SHADER_RASTOUT_POINT_SIZE)
                vertexPointSize = "oRast2.x";
        }
        // ps 1.x names no output register: colour 0 is the one result, copied from r0 below.
        if (Model1())
            out.colorOutputs = 1;
        for (size_t i = 0; i < program.code.size(); ++i) {
            const ShaderInstruction& ins = program.code[i];
            // The flag sits on the second instruction of a pair, so the check looks one ahead. The
            // increment in the call below steps past that second instruction.
            bool paired = Model1() && i + 1 < program.code.size() && program.code[i + 1].coissue;
            if (paired ? !CoIssue(ins, program.code[++i]) : !Instruction(ins))
                return false;
        }
        // Has to come before EndFunction, which closes the function that the line is appended to.
        if (Model1())
            Line("oC0 = r0;");
        EndFunction();

        if (pixel) {
            // Rebuilt from the registers so that each usage and index is declared once, with the
            // masks of all registers that share it. The value stays empty because inputs need no
            // expression.
            out.varyings.clear();
            for (const ShaderGlslVarying& v : pixelInputs) {
                if (InputDeclared(v, &v))
                    out.varyings.push_back({v.usage, v.index, v.mask, v.centroid, ""});
                else
                    AddVaryingMask(v);
            }
        }
        std::string text = Globals();
        // Prototypes for all subroutines, so they can call one another in any order.
        for (int label : labels)
            text += Format("void d3d_l%d();\n", label);
        text += functions;
        // The program is a function of its own, not main: its ret then ends d3d_main alone, and
        // the copies to the real outputs still run.
        text += "void d3d_main() {\n" + DefinitionsSet() + mainBody + "}\n";
        out.pixel = pixel;
        if (pixel) {
            text += "void main() {\n" + Prologue() + "    d3d_main();\n";
            for (int i = 0; i < 4; ++i) {
                if (out.colorOutputs >> i & 1)
                    text += Format("    d3d_oC%d = oC%d;\n", i, i);
            }
            if (out.depthOutput)
                text += "    gl_FragDepth = oDepth.x;\n";
            text += "}\n";
            out.text = std::move(text);
            return true;
        }
        if (version < SHADER_V30) {
            // Before 3.0 there are no output declarations, so every fixed register is offered
            // under the usage a pixel program asks for. Colours are clamped to [0, 1] here, before
            // interpolation.
            AddVarying(SHADER_USAGE_COLOR, 0, 0xF, false, "clamp(oD0, 0.0, 1.0)");
            AddVarying(SHADER_USAGE_COLOR, 1, 0xF, false, "clamp(oD1, 0.0, 1.0)");
            for (int i = 0; i < 8; ++i)
                AddVarying(SHADER_USAGE_TEXCOORD, uint8_t(i), 0xF, false, Format("oT%d", i));
            // The fog register is a single number, repeated to fill the vec4 each varying is
            // declared as.
            AddVarying(SHADER_USAGE_FOG, 0, 0x1, false, "vec4(oRast1.x)");
        }
        text += "uniform vec2 d3d_posFixup;\nuniform bool d3d_mirrorY;\n"
                "uniform vec4 d3d_vsClipPlanes[8];\nout float gl_ClipDistance[8];\n";
        out.text = std::move(text);
        out.pointSize = !vertexPointSize.empty();
        // The vertex main is kept apart from the text because the outputs depend on the pixel
        // program; ShaderGlslVertexText joins them later.
        out.vertexMain = Prologue() + "    d3d_main();\n";
        out.vertexMain += "    gl_Position = " + vertexPosition + ";\n";
        // User clip planes are in the program's own clip space, before any fix-up.
        out.vertexMain += "    for (int i = 0; i < 8; ++i)\n"
                          "        gl_ClipDistance[i] = dot(d3d_vsClipPlanes[i], gl_Position);\n";
        // Scaled by w so that the shift survives the perspective divide: a fix-up of 0.01 at w = 4
        // adds 0.04, which is 0.01 again after dividing.
        out.vertexMain += "    gl_Position.xy += d3d_posFixup * gl_Position.w;\n";
        // After the fix-up, so the mirror turns the shifted position as a whole.
        out.vertexMain += "    if (d3d_mirrorY)\n        gl_Position.y = -gl_Position.y;\n";
        if (out.pointSize)
            out.vertexMain += "    gl_PointSize = " + vertexPointSize + ";\n";
        return true;
    }

    // Adds to an existing entry and creates none. Run calls it for a repeated input, whose first
    // declaration it has already stored.
    void AddVaryingMask(const ShaderGlslVarying& v) {
        for (ShaderGlslVarying& have : out.varyings) {
            if (have.usage == v.usage && have.index == v.index)
                have.mask |= v.mask;
        }
    }
};

} // namespace

// The name is the link between stages: equal usage and index give equal names. A usage outside the
// table still gets a valid one, such as d3d_usage20_1.
std::string ShaderGlslVaryingName(uint8_t usage, uint8_t index) {
    if (usage >= SHADER_USAGE_COUNT)
        return Format("d3d_usage%u_%u", usage, index);
    return Format("d3d_%s%u", s_usageNames[usage], index);
}

// Starts from an empty result because the translator appends to its lists. On failure the result
// is emptied again, so a caller gets either a complete translation or none, with the reason in
// *error if that is not null.
bool ShaderTranslate(const ShaderProgram& program, ShaderGlsl* out, std::string* error) {
    *out = ShaderGlsl();
    Translator t{program, *out, error, program.pixel, program.Version(), program.pixel ? "ps" : "vs",
                 program.pixel ? SHADER_GLSL_PS_CONSTS : SHADER_GLSL_VS_CONSTS};
    if (!t.Run()) {
        *out = ShaderGlsl();
        return false;
    }
    return true;
}

// Declares a full vec4 whatever the mask, so the two stages agree on the type even when they use
// different components. Flat shading touches colours alone.
std::string ShaderGlslVaryingDeclaration(const ShaderGlslVarying& v, const char* storage, bool flatColors) {
    return Format("%s%s%s vec4 %s;\n", flatColors && v.usage == SHADER_USAGE_COLOR ? "flat " : "",
                  v.centroid ? "centroid " : "", storage, ShaderGlslVaryingName(v.usage, v.index).c_str());
}

// Tells whether flat shading makes any difference to a program with these varyings.
bool ShaderGlslReadsColor(const std::vector<ShaderGlslVarying>& varyings) {
    for (const ShaderGlslVarying& v : varyings) {
        if (v.usage == SHADER_USAGE_COLOR)
            return true;
    }
    return false;
}

std::string ShaderGlslPixelText(const ShaderGlsl& pixel, bool flatColors) {
    // Without a colour input both variants are the same text, so nothing needs replacing.
    if (!flatColors || !ShaderGlslReadsColor(pixel.varyings))
        return pixel.text;
    // The text starts with the smooth declarations: they give way to the flat ones.
    std::string smooth = s_version + InputDeclarations(pixel.varyings, false);
    // The cut is made only if the text really begins with the block rebuilt here, character for
    // character; otherwise the text is returned as it is.
    if (pixel.inputsEnd != smooth.size() || pixel.text.compare(0, smooth.size(), smooth) != 0)
        return pixel.text;
    return s_version + InputDeclarations(pixel.varyings, true) + pixel.text.substr(pixel.inputsEnd);
}

// Completes a vertex shader for one pixel program: `wanted` lists that program's inputs, and
// exactly those are declared and written as outputs. flatColors must be the same as for the pixel
// text, or the qualifiers of the two stages differ.
std::string ShaderGlslVertexText(const ShaderGlsl& vertex, const std::vector<ShaderGlslVarying>& wanted,
                                 bool flatColors) {
    std::string text = vertex.text;
    std::string tail;
    for (const ShaderGlslVarying& w : wanted) {
        std::string name = ShaderGlslVaryingName(w.usage, w.index);
        text += ShaderGlslVaryingDeclaration(w, "out", flatColors);
        // An input the vertex program does not produce is still written, as zero, so the pixel
        // program reads a defined value.
        std::string value = "vec4(0.0)";
        for (const ShaderGlslVarying& v : vertex.varyings) {
            if (v.usage == w.usage && v.index == w.index)
                value = v.value;
        }
        // These assignments run after vertexMain, when the registers that the expressions name
        // have their final contents.
        tail += Format("    %s = %s;\n", name.c_str(), value.c_str());
    }
    return text + "void main() {\n" + vertex.vertexMain + tail + "}\n";
}
