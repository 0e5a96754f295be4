// Model limits of shader token streams: what a Direct3D 9 driver accepts in each model.

#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

namespace {

constexpr int SHADER_MAX_NESTING = 4;       // loop and rep blocks inside each other
constexpr int SHADER_MAX_IF_NESTING = 24;    // if blocks inside each other

// Checks one shader program against the limits of its model and stops at the first violation. Run
// goes through the code twice: first to gather declarations and temporary writes, then to test
// each instruction in order, updating the open blocks, written temporaries and used slots as it
// goes. The Check methods return true to continue, or return what Fail returns, so the message and
// offset of the first failure reach the caller. An object serves for one Run, since its masks and
// counters start at zero and are not reset.
struct Validator {
    const ShaderProgram& program;
    const ShaderModelLimits& limits;
    // Both pointers must be valid, because Fail writes through them without a test. They are left
    // untouched when the program passes.
    std::string* reason;
    uint32_t* failOffset;
    bool pixel;
    uint16_t version;
    std::string model;
    // Counts loop but not rep, because only loop provides aL. Run keeps a separate local count of
    // both kinds for the nesting limit and for break.
    int loopBlocks = 0;         // open loop blocks, where aL exists
    // Indexed by register type and filled by the first pass of Run, before any check reads it.
    // Only indexes 0 to 31 fit the mask.
    uint32_t declared[SHADER_REG_COUNT] = {};   // bit i: register i has a dcl
    // Temporaries written so far (bit i: r#i) and written anywhere in a subroutine.
    uint32_t writtenTemps = 0, subroutineTemps = 0, anyTemps = 0;

    // Registers a model reads or writes only after declaring them.
    bool NeedsDeclaration(uint8_t type, bool dst) const {
        // Vertex shaders declare v# in each model, and s# and written o# in 3.0 as well. Pixel
        // shaders declare nothing before 2.0 and never need a declaration for a write.
        if (!pixel) {
            if (dst)
                return version == SHADER_V30 && type == SHADER_REG_OUTPUT;
            return type == SHADER_REG_INPUT || (version == SHADER_V30 && type == SHADER_REG_SAMPLER);
        }
        if (dst || version < SHADER_V20)
            return false;
        // The t# registers drop out at 3.0, where pixel shaders read their interpolated values
        // through v# instead.
        return type == SHADER_REG_INPUT || type == SHADER_REG_SAMPLER ||
               (type == SHADER_REG_TEXTURE && version < SHADER_V30) || type == SHADER_REG_MISCTYPE;
    }

    bool CheckDeclared(const ShaderParam& p, bool dst) const {
        // A relative operand passes, since the register it reaches is known only when the shader
        // runs. The index test comes before the shift, which would be undefined for 32 or more, so
        // a register that needs a declaration fails at such an index.
        if (p.relative || !NeedsDeclaration(p.type, dst) || (p.index < 32 && (declared[p.type] >> p.index & 1)))
            return true;
        return Fail(p.offset, "register " + Name(p) + " used without a declaration");
    }

    // Always returns false, so a check can report and leave in one statement. It can be const
    // because it changes what the pointers refer to, not the Validator itself.
    bool Fail(uint32_t offset, const std::string& text) const {
        *reason = text;
        *failOffset = offset;
        return false;
    }
    std::string Name(const ShaderParam& p) const { return ShaderRegisterName(p.type, p.index, pixel, version); }

    // Number of registers of a type the model has as sources (dst false) or destinations.
    int Count(uint8_t type, bool dst) const {
        // Zero means the model has no such register in that role, which CheckIndex reports as not
        // allowed instead of as a limit exceeded. These are the general counts; CheckDst and
        // CheckSrc narrow them by opcode.
        switch (type) {
        case SHADER_REG_TEMP: return limits.temps;
        case SHADER_REG_INPUT: return dst ? 0 : limits.inputs;
        case SHADER_REG_CONST: return dst ? 0 : limits.consts;
        // Address and texture registers share one type number in Direct3D 9 tokens, so the shader
        // kind decides which is meant. Pixel shaders can write t# only before 2.0. In vertex
        // shaders a0 counts as a destination only, since it is read through relative addressing
        // and not as a plain source.
        case SHADER_REG_ADDR: // t# of pixel shaders
            if (pixel)
                return dst && version >= SHADER_V20 ? 0 : limits.textures;
            return dst ? limits.addr : 0;
        // The three are oPos, oFog and oPts, which vertex shaders 3.0 replace with declared o#
        // outputs.
        case SHADER_REG_RASTOUT: return dst && !pixel && version < SHADER_V30 ? 3 : 0;
        case SHADER_REG_ATTROUT: return dst && !pixel ? limits.attrOut : 0;
        case SHADER_REG_OUTPUT: return dst && !pixel ? limits.texCoordOut : 0;
        case SHADER_REG_CONSTINT: return dst ? 0 : limits.constInts;
        case SHADER_REG_COLOROUT: return dst ? limits.colorOut : 0;
        case SHADER_REG_DEPTHOUT: return dst && limits.depthOut ? 1 : 0;
        case SHADER_REG_SAMPLER: return dst ? 0 : limits.samplers;
        case SHADER_REG_CONSTBOOL: return dst ? 0 : limits.constBools;
        case SHADER_REG_LOOP: return !dst && limits.loop ? 1 : 0;
        // The two are vPos and vFace, both read-only.
        case SHADER_REG_MISCTYPE: return !dst && limits.misc ? 2 : 0;
        case SHADER_REG_LABEL: return dst ? 0 : limits.labels;
        case SHADER_REG_PREDICATE: return limits.predicate ? 1 : 0;
        default: return 0;
        }
    }

    // Valid indexes run from 0 to count - 1: with a count of 12, r11 passes and r12 fails. For a
    // relative operand this tests the base index written in the token, not the register finally
    // reached.
    bool CheckIndex(const ShaderParam& p, int count) const {
        if (!count)
            return Fail(p.offset, "register " + Name(p) + " not allowed here in " + model);
        if (p.index >= count)
            return Fail(p.offset, "register " + Name(p) + " beyond " + model + " limit " + std::to_string(count));
        return true;
    }

    bool CheckRelative(const ShaderParam& p, bool dst) const {
        if (!p.relative)
            return true;
        bool allowed;
        // The only relative destinations are the o# registers of vertex shaders 3.0. For sources,
        // c# can be indexed in any vertex shader, while v# needs 3.0 in both shader kinds.
        if (dst)
            allowed = !pixel && version == SHADER_V30 && p.type == SHADER_REG_OUTPUT;
        else if (pixel)
            allowed = version == SHADER_V30 && p.type == SHADER_REG_INPUT;
        else
            allowed = p.type == SHADER_REG_CONST || (version == SHADER_V30 && p.type == SHADER_REG_INPUT);
        if (!allowed)
            return Fail(p.offset, "relative address of " + Name(p) + " not allowed in " + model);
        // Outputs and pixel inputs are indexed by aL only; a0 exists in vertex shaders.
        bool loopOnly = pixel || p.type != SHADER_REG_CONST;
        // The address register must have index 0. For aL the model must support loops; any other
        // type stands for a0, which is refused when loopOnly is set. So c4[a0.x] passes in a
        // vertex shader, but v1[a0.x] fails even in 3.0.
        if (p.relIndex != 0 || (p.relType == SHADER_REG_LOOP ? !limits.loop : loopOnly))
            return Fail(p.offset, "bad address register for " + Name(p) + " in " + model);
        // Tests loopBlocks and not the general loop count, because a rep block alone gives no aL.
        if (p.relType == SHADER_REG_LOOP && !loopBlocks)
            return Fail(p.offset, "aL used outside a loop");
        return true;
    }

    bool CheckDst(const ShaderInstruction& ins) const {
        const ShaderParam& d = ins.dst;
        // Starts from the general count for a written register, which the switch then replaces or
        // cuts to 0 where the opcode does not take that type. CheckIndex turns the 0 into a
        // failure, so the switch needs no error paths of its own.
        int count = Count(d.type, true);
        switch (ins.opcode) {
        case SHADER_OP_DCL:
            count = DeclCount(d.type);
            break;
        // Constants are read-only for ordinary instructions, so Count gives 0 for them as
        // destinations. The def family is the exception and takes the number of readable constants
        // as its limit.
        case SHADER_OP_DEF: count = d.type == SHADER_REG_CONST ? limits.consts : 0; break;
        case SHADER_OP_DEFI: count = d.type == SHADER_REG_CONSTINT ? limits.constInts : 0; break;
        case SHADER_OP_DEFB: count = d.type == SHADER_REG_CONSTBOOL ? limits.constBools : 0; break;
        case SHADER_OP_SETP: count = d.type == SHADER_REG_PREDICATE ? count : 0; break;
        case SHADER_OP_MOVA: count = d.type == SHADER_REG_ADDR ? count : 0; break;
        case SHADER_OP_TEXKILL:
            // Its operand is read, though written as a destination.
            count = d.type == SHADER_REG_TEMP || (d.type == SHADER_REG_TEXTURE && version < SHADER_V30) ||
                            (d.type == SHADER_REG_INPUT && version == SHADER_V30)
                        ? Count(d.type, false)
                        : 0;
            break;
        case SHADER_OP_MOV:
            if (!pixel && d.type == SHADER_REG_ADDR && version >= SHADER_V20)
                count = 0;      // mova writes a0 from 2.0 on
            break;
        default:
            // Only setp writes the predicate and only mov or mova writes a0. The vertex shader
            // test matters here, because the same type number means t# in pixel shaders, where
            // other opcodes may write it.
            if (d.type == SHADER_REG_PREDICATE || (!pixel && d.type == SHADER_REG_ADDR))
                count = 0;
            break;
        }
        if (!CheckIndex(d, count) || !CheckRelative(d, true))
            return false;
        if (!d.writeMask)
            return Fail(d.offset, "empty write mask");
        // A dcl is itself the declaration, so it is not asked for one. For texkill the flag passed
        // is false, which applies the rules for reads: a t# it tests in ps_2_0 must have been
        // declared.
        if (ins.opcode != SHADER_OP_DCL && !CheckDeclared(d, ins.opcode != SHADER_OP_TEXKILL))
            return false;
        // Mask 1 is the x component alone, as bit 0 is x, bit 1 y, bit 2 z and bit 3 w.
        if (!pixel && version < SHADER_V20 && d.type == SHADER_REG_ADDR && d.writeMask != 1)
            return Fail(d.offset, "a0 takes the x component only in " + model);
        if (ins.opcode == SHADER_OP_SINCOS && version >= SHADER_V20 && (d.writeMask & ~3))
            return Fail(d.offset, "sincos writes x, y or xy");
        if (!CheckWriteMask(ins))
            return false;
        uint8_t allowed = 0;
        // Builds the set of result modifiers the model and opcode accept; any bit outside it fails
        // below. Vertex shaders before 3.0 keep the empty set.
        if (pixel)
            allowed = SHADER_RESULT_SATURATE | (version >= SHADER_V20 ? SHADER_RESULT_PARTIAL : 0) |
                      (ins.opcode == SHADER_OP_DCL && version >= SHADER_V20 ? SHADER_RESULT_CENTROID : 0);
        else if (version == SHADER_V30)
            allowed = SHADER_RESULT_SATURATE;
        // A declaration computes no value to clamp, so saturate is taken out. For a vertex shader
        // 3.0 this leaves nothing allowed.
        if (ins.opcode == SHADER_OP_DCL)
            allowed &= SHADER_RESULT_PARTIAL | SHADER_RESULT_CENTROID;
        if (d.result & ~allowed)
            return Fail(d.offset, "result modifier not allowed in " + model);
        // The shift is a signed power of two that scales the result, so 1 doubles it and -1 halves
        // it. It exists in ps 1.x only, within -3 to 3.
        if (d.shift && (!pixel || version >= SHADER_V20 || d.shift > 3 || d.shift < -3))
            return Fail(d.offset, "result shift not allowed in " + model);
        return true;
    }

    // Write masks an opcode or a ps 1.x model requires.
    bool CheckWriteMask(const ShaderInstruction& ins) const {
        const ShaderParam& d = ins.dst;
        static const uint8_t matrixMasks[] = {0xF, 0x7, 0xF, 0x7, 0x3};    // m4x4 m4x3 m3x4 m3x3 m3x2
        // The table is indexed by distance from m4x4, so the five matrix opcodes must stay
        // consecutive and in the table's order. The mask has one bit per matrix row: m3x2 has two
        // rows, so it must write 0x3, which is .xy.
        if (ins.opcode >= SHADER_OP_M4X4 && ins.opcode <= SHADER_OP_M3X2) {
            uint8_t want = matrixMasks[ins.opcode - SHADER_OP_M4X4];
            if (d.writeMask != want)
                return Fail(d.offset, std::string(ShaderOpFind(ins.opcode)->name) + " writes ." + MaskName(want));
            return true;
        }
        if (ins.opcode == SHADER_OP_CRS && (d.writeMask & 8))
            return Fail(d.offset, "crs writes x, y or z");
        // What follows applies to ps 1.x and ps_2_0 only. Models above 2.0 are free of these mask
        // rules, as are vertex shaders, texkill and the declarations named here.
        if (!pixel || version > SHADER_V20 || ins.opcode == SHADER_OP_TEXKILL || ins.opcode == SHADER_OP_DCL ||
            ins.opcode == SHADER_OP_DEF)
            return true;
        const ShaderOpInfo& info = *ShaderOpFind(ins.opcode);
        bool ok = true;
        // The order of the cases matters. In ps_1_4 texcrd may also write .xyz and bem must write
        // .xy, so both are tested before the general rule that texture instructions write all four
        // components. Other ps_1_4 instructions match no case and may use any mask.
        if (version == SHADER_V20)
            ok = ins.opcode != SHADER_OP_TEX || d.writeMask == 0xF;
        else if (version == SHADER_V14 && ins.opcode == SHADER_OP_TEXCOORD)
            ok = d.writeMask == 0x7 || d.writeMask == 0xF;
        else if (version == SHADER_V14 && ins.opcode == SHADER_OP_BEM)
            ok = d.writeMask == 0x3;
        else if (info.flags & SHADER_OPF_TEX)
            ok = d.writeMask == 0xF;
        else if (version < SHADER_V14)
            ok = d.writeMask == 0xF || d.writeMask == 0x7 || d.writeMask == 0x8;     // colour, alpha or both
        if (ok)
            return true;
        // The opcode is named only when the rule depends on it; otherwise the message blames the
        // mask and the model alone.
        std::string on = info.flags & SHADER_OPF_TEX || ins.opcode == SHADER_OP_BEM ? std::string(" on ") + OpName(ins) : "";
        return Fail(d.offset, "write mask ." + MaskName(d.writeMask) + " not allowed" + on + " in " + model);
    }

    // Bit i selects letter i, so 0xB (binary 1011) gives "xyw".
    static std::string MaskName(uint8_t mask) {
        std::string name;
        for (int i = 0; i < 4; ++i) {
            if (mask >> i & 1)
                name += "xyzw"[i];
        }
        return name;
    }

    // The mnemonic as the model spells it: ps_1_4 and 2.0 on write texld and texcrd.
    std::string OpName(const ShaderInstruction& ins) const {
        if (pixel && version >= SHADER_V14 && ins.opcode == SHADER_OP_TEX)
            return "texld";
        if (pixel && version == SHADER_V14 && ins.opcode == SHADER_OP_TEXCOORD)
            return "texcrd";
        return ShaderOpFind(ins.opcode)->name;
    }

    // ps 1.x: what texture instructions write and read, and the read ports of an instruction.
    bool CheckModel1(const ShaderInstruction& ins, const ShaderOpInfo& info) const {
        bool tex = info.flags & SHADER_OPF_TEX;
        // texkill is left out because its destination operand is really read.
        if (tex && ins.opcode != SHADER_OP_TEXKILL) {
            if (version < SHADER_V14 && ins.dst.type != SHADER_REG_TEXTURE)
                return Fail(ins.dst.offset, OpName(ins) + " writes a texture register in " + model);
            if (version == SHADER_V14 && ins.dst.type != SHADER_REG_TEMP)
                return Fail(ins.dst.offset, OpName(ins) + " writes a temporary register in " + model);
        }
        // A texture instruction may only use results of lower stages. With destination t2, a
        // source of t0 or t1 passes, while t2 or t3 fails.
        if (tex && version < SHADER_V14 && ins.srcCount && ins.src[0].type == SHADER_REG_TEXTURE &&
            ins.src[0].index >= ins.dst.index)
            return Fail(ins.src[0].offset, OpName(ins) + " reads " + Name(ins.src[0]) + ", not below its destination " +
                                               Name(ins.dst));
        int constants = 0, textures = 0;
        for (int i = 0; i < ins.srcCount; ++i) {
            const ShaderParam& s = ins.src[i];
            if (version == SHADER_V14 && s.type == SHADER_REG_TEXTURE && ins.opcode != SHADER_OP_TEX &&
                ins.opcode != SHADER_OP_TEXCOORD)
                return Fail(s.offset, Name(s) + " is read by texld and texcrd only in " + model);
            // A register named twice counts once, whatever its swizzle or modifier. So mad with
            // sources c0, c0 and c1 counts two constants and passes, while c0, c1 and c2 fails at
            // the third source.
            bool again = false;
            for (int j = 0; j < i; ++j)
                again |= ins.src[j].type == s.type && ins.src[j].index == s.index;
            if (again)
                continue;
            constants += s.type == SHADER_REG_CONST;
            textures += s.type == SHADER_REG_TEXTURE;
            // ps_1_1 reads two different textures per instruction, ps_1_4 one, and the models
            // between them three. The constant limit is two in each of them.
            int textureLimit = version == SHADER_V11 ? 2 : version == SHADER_V14 ? 1 : 3;
            if (constants > 2 || textures > textureLimit)
                return Fail(s.offset, "more than " + std::to_string(constants > 2 ? 2 : textureLimit) +
                                          (constants > 2 ? " constant" : " texture") +
                                          " registers read by one instruction in " + model);
        }
        return true;
    }

    // A ps 1.x instruction co-issued with the one before: both arithmetic, one writing the
    // colour components and the other the alpha.
    bool CheckCoIssue(const ShaderInstruction& ins, const ShaderInstruction* before) const {
        auto arithmetic = [](const ShaderInstruction& i) {
            const ShaderOpInfo* info = ShaderOpFind(i.opcode);
            return info && !(info->flags & (SHADER_OPF_TEX | SHADER_OPF_DECL)) && i.hasDst;
        };
        // An instruction that is itself co-issued cannot be the first of a pair, so three in a row
        // fail. Run clears the previous instruction at a phase, so a pair cannot span two phases
        // either.
        if (!before || before->coissue || !arithmetic(*before) || !arithmetic(ins))
            return Fail(ins.offset, "co-issue needs an arithmetic instruction before it");
        uint8_t a = before->dst.writeMask, b = ins.dst.writeMask;
        // The masks must not overlap and one of them must be alpha alone. 0x7 with 0x8 passes; 0xF
        // with 0x8 shares alpha and fails; 0x3 with 0x4 does not overlap but has no alpha half, so
        // it fails too.
        if ((a & b) || (a != 8 && b != 8))
            return Fail(ins.offset, "co-issued pair must write colour (.rgb) and alpha (.a) apart");
        return true;
    }

    // Temporaries read before any instruction wrote them. Reads in subroutines count every
    // write of the program; a call counts the writes of every subroutine.
    bool CheckTempReads(const ShaderInstruction& ins, bool inSubroutine) const {
        // A subroutine may run after any caller, so the order of instructions in the stream says
        // nothing about what is already written there. Main code uses the mask built up so far.
        uint32_t written = inSubroutine ? anyTemps : writtenTemps;
        auto check = [&](const ShaderParam& p) {
            // Tracking is per register, not per component: once r0.x is written, a read of r0.w
            // passes. Indexes of 32 and up do not fit the mask and are let through here; the
            // register limit is tested elsewhere.
            if (p.type != SHADER_REG_TEMP || p.index >= 32 || (written >> p.index & 1))
                return true;
            return Fail(p.offset, "register " + Name(p) + " read before it is written");
        };
        // texkill and texdepth read the register they name.
        if ((ins.opcode == SHADER_OP_TEXKILL || ins.opcode == SHADER_OP_TEXDEPTH) && !check(ins.dst))
            return false;
        // sgn's second and third operands are scratch registers it may overwrite.
        int count = ins.opcode == SHADER_OP_SGN ? 1 : ins.srcCount;
        for (int i = 0; i < count; ++i) {
            if (!check(ins.src[i]))
                return false;
        }
        return true;
    }

    // Returns the mask bit of the temporary an instruction writes, or 0. texkill and texdepth give
    // 0 because they read the register in their destination slot, and counting it would make a
    // later read look initialised. The index test keeps the shift below 32.
    static uint32_t TempWrite(const ShaderInstruction& ins) {
        const ShaderParam& d = ins.dst;
        if (!ins.hasDst || d.type != SHADER_REG_TEMP || d.index >= 32 || ins.opcode == SHADER_OP_TEXKILL ||
            ins.opcode == SHADER_OP_TEXDEPTH)
            return 0;
        return 1u << d.index;
    }

    // Separate from Count because dcl names registers that ordinary instructions can only read,
    // such as v# and s#, for which Count gives 0 as destinations.
    int DeclCount(uint8_t type) const {
        switch (type) {
        case SHADER_REG_INPUT: return limits.inputs;
        case SHADER_REG_SAMPLER: return limits.samplers;
        case SHADER_REG_TEXTURE: return pixel && version < SHADER_V30 ? limits.textures : 0;
        case SHADER_REG_OUTPUT: return !pixel && version == SHADER_V30 ? limits.texCoordOut : 0;
        case SHADER_REG_MISCTYPE: return limits.misc ? 2 : 0;
        default: return 0;
        }
    }

    bool CheckModifier(const ShaderInstruction& ins, const ShaderParam& s) const {
        uint8_t m = s.modifier;
        bool ok;
        // The tests run from general to specific. Plain and negated sources pass in any model,
        // "not" needs a boolean or predicate register, and the absolute value needs 3.0. Past the
        // test for 2.0 only ps 1.x remains, where x2 and the two divide modifiers are tied to
        // ps_1_4 and the remaining ones are accepted.
        if (m == SHADER_SRCMOD_NONE || m == SHADER_SRCMOD_NEG)
            ok = true;
        else if (m == SHADER_SRCMOD_NOT)
            ok = s.type == SHADER_REG_CONSTBOOL || s.type == SHADER_REG_PREDICATE;
        else if (m == SHADER_SRCMOD_ABS || m == SHADER_SRCMOD_ABSNEG)
            ok = version == SHADER_V30;
        else if (!pixel || version >= SHADER_V20)
            ok = false;
        else if (m == SHADER_SRCMOD_X2 || m == SHADER_SRCMOD_X2NEG)
            ok = version == SHADER_V14;
        else if (m == SHADER_SRCMOD_DZ || m == SHADER_SRCMOD_DW)
            ok = version == SHADER_V14 && (ins.opcode == SHADER_OP_TEX || ins.opcode == SHADER_OP_TEXCOORD);
        else
            ok = true;
        if (!ok)
            return Fail(s.offset, "source modifier not allowed on " + Name(s) + " in " + model);
        return true;
    }

    // Which register kinds each source position of an opcode takes beyond the plain ones.
    bool CheckSrc(const ShaderInstruction& ins, int i) const {
        const ShaderParam& s = ins.src[i];
        int count = Count(s.type, false);
        // When a type is required, a source of another type gets count 0 and fails in CheckIndex.
        // When none is, the special registers in the second switch are refused, so a sampler or an
        // integer constant cannot be used as an ordinary value.
        uint8_t want = 0xFF;        // a required type, 0xFF for ordinary value registers
        switch (ins.opcode) {
        case SHADER_OP_TEX:
        case SHADER_OP_TEXLDL:
        case SHADER_OP_TEXLDD:
            if (i == 1)
                want = SHADER_REG_SAMPLER;
            break;
        // The first operand of loop is aL itself, and the second is the i# register that controls
        // the loop.
        case SHADER_OP_LOOP: want = i == 0 ? SHADER_REG_LOOP : SHADER_REG_CONSTINT; break;
        case SHADER_OP_REP: want = SHADER_REG_CONSTINT; break;
        case SHADER_OP_CALL:
        case SHADER_OP_LABEL: want = SHADER_REG_LABEL; break;
        case SHADER_OP_CALLNZ:
            if (i == 0)
                want = SHADER_REG_LABEL;
            else if (s.type != SHADER_REG_PREDICATE)
                want = SHADER_REG_CONSTBOOL;
            else
                want = SHADER_REG_PREDICATE;
            break;
        case SHADER_OP_IF:
            want = s.type == SHADER_REG_PREDICATE ? SHADER_REG_PREDICATE : SHADER_REG_CONSTBOOL;
            break;
        case SHADER_OP_BREAKP: want = SHADER_REG_PREDICATE; break;
        default: break;
        }
        if (want == 0xFF) {
            switch (s.type) {
            case SHADER_REG_SAMPLER:
            case SHADER_REG_LOOP:
            case SHADER_REG_CONSTINT:
            case SHADER_REG_CONSTBOOL:
            case SHADER_REG_LABEL:
            case SHADER_REG_PREDICATE:
                count = 0;
                break;
            default:
                break;
            }
        } else if (s.type != want) {
            count = 0;
        }
        // The index comes first, so a register the model lacks is reported as such and not as a
        // bad relative address or a missing declaration.
        if (!CheckIndex(s, count) || !CheckRelative(s, false) || !CheckDeclared(s, false))
            return false;
        // A swizzle holds two bits per component, so the four replicate forms are 0x00, 0x55, 0xAA
        // and 0xFF, the multiples of 0x55 in a byte. The default .xyzw is 0xE4, or 228, which
        // leaves 58 and is refused.
        if (version >= SHADER_V20 && NeedsReplicate(ins.opcode, i) && s.swizzle % 0x55)
            return Fail(s.offset, "scalar operand " + Name(s) + " needs a replicate swizzle");
        return CheckModifier(ins, s);
    }

    // Sources that hold one value: from 2.0 on they name one component (".x").
    bool NeedsReplicate(uint16_t opcode, int i) const {
        // The position matters for two opcodes: sincos takes a scalar first and its constants
        // after it, while dp2add takes its scalar last.
        switch (opcode) {
        case SHADER_OP_RCP:
        case SHADER_OP_RSQ:
        case SHADER_OP_EXP:
        case SHADER_OP_LOG:
        case SHADER_OP_EXPP:
        case SHADER_OP_LOGP:
        case SHADER_OP_POW:
            return true;
        case SHADER_OP_SINCOS:
            return i == 0;
        case SHADER_OP_DP2ADD:
            return i == 2;
        default:
            return false;
        }
    }

    // Vertex shaders before 3.0 read one constant and one input register per instruction.
    bool CheckReadPorts(const ShaderInstruction& ins) const {
        if (pixel || version >= SHADER_V30)
            return true;
        const ShaderParam* seen[2] = {nullptr, nullptr};
        // sincos of 2.0 names its two fixed constants besides its operand.
        int count = ins.opcode == SHADER_OP_SINCOS ? 1 : ins.srcCount;
        for (int i = 0; i < count; ++i) {
            const ShaderParam& s = ins.src[i];
            // Port 0 stands for constants and port 1 for inputs; other registers are not limited
            // here.
            int port = s.type == SHADER_REG_CONST ? 0 : s.type == SHADER_REG_INPUT ? 1 : -1;
            if (port < 0)
                continue;
            const ShaderParam* first = seen[port];
            // The same register may be read again, with any swizzle: mad with c1, v0 and c1
            // passes, while c1 and c2 together fail. c4 and c4[a0.x] fail too, because they share
            // an index but can reach different registers.
            if (first && (first->index != s.index || first->relative != s.relative))
                return Fail(s.offset, "more than one " + std::string(port ? "input" : "constant") +
                                          " register read by one instruction in " + model);
            seen[port] = &s;
        }
        return true;
    }

    bool CheckControl(const ShaderInstruction& ins, const ShaderOpInfo& info) const {
        bool ok;
        // The control bits hold the comparison for opcodes that compare, and the project or bias
        // variant for texld in pixel shaders from 2.0 on. Elsewhere they must be zero.
        if (info.flags & SHADER_OPF_COMPARE)
            ok = ins.control >= SHADER_COMPARE_GT && ins.control <= SHADER_COMPARE_LE;
        else if (ins.opcode == SHADER_OP_TEX)
            ok = ins.control == 0 || (pixel && version >= SHADER_V20 &&
                                      (ins.control == SHADER_TEXLD_PROJECT || ins.control == SHADER_TEXLD_BIAS));
        else
            ok = ins.control == 0;
        return ok || Fail(ins.offset, "bad control bits 0x" + std::to_string(ins.control) + " of " + info.name);
    }

    bool CheckDecl(const ShaderInstruction& ins) const {
        // Chooses which bits of the declaration token carry meaning: the texture type for
        // samplers, nothing for vPos and vFace, usage and usage index for the rest. The parameter
        // marker bit is allowed in each case.
        uint32_t fields = ins.dst.type == SHADER_REG_SAMPLER    ? uint32_t(SHADER_DCL_TEXTYPE_MASK)
                          : ins.dst.type == SHADER_REG_MISCTYPE ? 0u
                                                                : SHADER_DCL_USAGE_MASK | SHADER_DCL_INDEX_MASK;
        if (ins.usage & ~(fields | SHADER_PARAM_BIT))
            return Fail(ins.offset, "reserved bits set in a declaration");
        if (ins.dst.type == SHADER_REG_SAMPLER) {
            uint32_t textureType = (ins.usage & SHADER_DCL_TEXTYPE_MASK) >> SHADER_DCL_TEXTYPE_SHIFT;
            // The accepted types run from 2D to volume, with cube between them. A field left at
            // zero fails.
            if (textureType < SHADER_TEXTYPE_2D || textureType > SHADER_TEXTYPE_VOLUME)
                return Fail(ins.offset, "sampler declaration without a texture type");
            return true;
        }
        uint32_t usage = ins.usage & SHADER_DCL_USAGE_MASK;
        if (usage >= SHADER_USAGE_COUNT)
            return Fail(ins.offset, "unknown declaration usage " + std::to_string(usage));
        return true;
    }

    bool Run() {
        bool inSubroutine = false;
        // The first pass must finish before any check, since CheckDeclared reads the declarations,
        // and a call or a subroutine read depends on writes that may come later in the stream.
        // Code from the first label to the end counts as subroutine code.
        for (const ShaderInstruction& ins : program.code) {
            if (ins.opcode == SHADER_OP_DCL && ins.dst.type < SHADER_REG_COUNT && ins.dst.index < 32)
                declared[ins.dst.type] |= 1u << ins.dst.index;
            inSubroutine |= ins.opcode == SHADER_OP_LABEL;
            if (inSubroutine)
                subroutineTemps |= TempWrite(ins);
            anyTemps |= TempWrite(ins);
        }
        int blocks[64];
        int depth = 0, loops = 0, phases = 0;
        int slots = 0, texSlots = 0;
        uint32_t lastOffset = 0;
        const ShaderInstruction* before = nullptr;     // the last instruction, comments aside
        bool instructions = false;      // an instruction other than a declaration came
        bool arithmetic = false;        // ps 1.x: an arithmetic instruction came in this phase
        uint32_t pairWrite = 0;         // temporaries the first of a co-issued pair writes
        inSubroutine = false;
        for (const ShaderInstruction& ins : program.code) {
            lastOffset = ins.offset;
            // Comments are skipped before they can become the previous instruction, so one between
            // the halves of a co-issued pair does not separate them.
            if (ins.opcode == SHADER_OP_COMMENT)
                continue;
            if (ins.opcode == SHADER_OP_PHASE) {
                // phases++ is reached only in ps_1_4, and its old value is nonzero at a second
                // phase, which therefore fails.
                if (!pixel || version != SHADER_V14 || phases++ || ins.control || ins.coissue || ins.predicated)
                    return Fail(ins.offset, "phase not allowed here in " + model);
                // Each phase has its own slot budgets and may start again with texture
                // instructions after arithmetic ones.
                slots = texSlots = 0;
                arithmetic = false;
                before = nullptr;
                continue;
            }
            // The result is used without a null test, so the program must hold only opcodes that
            // ShaderOpFind knows, apart from the comment and phase handled above.
            const ShaderOpInfo& info = *ShaderOpFind(ins.opcode);
            uint16_t lo = pixel ? info.psMin : info.vsMin, hi = pixel ? info.psMax : info.vsMax;
            if (lo == SHADER_VNONE || version < lo || version > hi)
                return Fail(ins.offset, std::string("instruction ") + info.name + " not allowed in " + model);
            if (ins.coissue && (!pixel || version >= SHADER_V20))
                return Fail(ins.offset, "co-issue not allowed in " + model);
            // Must run before the next assignment, while before still points to the preceding
            // instruction.
            if (ins.coissue && !CheckCoIssue(ins, before))
                return false;
            before = &ins;
            if (ins.opcode == SHADER_OP_DCL && instructions)
                return Fail(ins.offset, "dcl after the first instruction");
            instructions |= !(info.flags & SHADER_OPF_DECL);
            // nop counts as neither kind, so it may stand before texture instructions without
            // ending their part of the phase.
            if (pixel && version < SHADER_V20 && ins.opcode != SHADER_OP_NOP && !(info.flags & SHADER_OPF_DECL)) {
                if ((info.flags & SHADER_OPF_TEX) && arithmetic)
                    return Fail(ins.offset, "texture instruction after an arithmetic one in " + model);
                arithmetic |= !(info.flags & SHADER_OPF_TEX);
            }
            if (!CheckControl(ins, info))
                return false;
            if (ins.predicated) {
                // The predicate must be p0, plain or inverted, without relative addressing, in a
                // model that has predicates.
                if (!limits.predicate || ins.pred.type != SHADER_REG_PREDICATE || ins.pred.index ||
                    ins.pred.relative || (ins.pred.modifier != SHADER_SRCMOD_NONE && ins.pred.modifier != SHADER_SRCMOD_NOT))
                    return Fail(ins.offset, "predication not allowed here in " + model);
            }
            if (ins.hasDst && !CheckDst(ins))
                return false;
            for (int i = 0; i < ins.srcCount; ++i) {
                if (!CheckSrc(ins, i))
                    return false;
            }
            if (!CheckReadPorts(ins))
                return false;
            if (pixel && version < SHADER_V20 && !(info.flags & SHADER_OPF_DECL) && !CheckModel1(ins, info))
                return false;
            if (ins.opcode == SHADER_OP_DCL && !CheckDecl(ins))
                return false;

            // Temporaries: the second of a co-issued pair reads before the first writes.
            if (!ins.coissue) {
                // A write becomes visible only at the next instruction that is not co-issued.
                // After mov r0.rgb, a co-issued mov r1.a, r0.a still fails if r0 was not written
                // earlier. An instruction cannot rely on its own write either, so a first add r0,
                // r0, c0 fails.
                writtenTemps |= pairWrite;
                pairWrite = 0;
            }
            inSubroutine |= ins.opcode == SHADER_OP_LABEL;
            if (!CheckTempReads(ins, inSubroutine))
                return false;
            pairWrite |= TempWrite(ins);
            // A call adds the writes of all subroutines together, not only those of its target,
            // and they count from the next instruction on.
            if (ins.opcode == SHADER_OP_CALL || ins.opcode == SHADER_OP_CALLNZ)
                writtenTemps |= subroutineTemps;

            // Blocks.
            switch (ins.opcode) {
            case SHADER_OP_IF:
            case SHADER_OP_IFC:
            case SHADER_OP_LOOP:
            case SHADER_OP_REP:
                // Open blocks of every kind share one limit, 24 + 4 = 28, which is reached before
                // the 64 entries of the stack run out.
                if (depth == int(sizeof(blocks) / sizeof(blocks[0])) || depth >= SHADER_MAX_IF_NESTING + SHADER_MAX_NESTING)
                    return Fail(ins.offset, "blocks nested too deep");
                if (ins.opcode == SHADER_OP_LOOP || ins.opcode == SHADER_OP_REP) {
                    if (++loops > SHADER_MAX_NESTING)
                        return Fail(ins.offset, "loops nested deeper than " + std::to_string(SHADER_MAX_NESTING));
                }
                // ifc is stored as if, so that else and endif need to look for one opener only.
                blocks[depth++] = ins.opcode == SHADER_OP_IFC ? int(SHADER_OP_IF) : int(ins.opcode);
                loopBlocks += ins.opcode == SHADER_OP_LOOP;
                break;
            case SHADER_OP_ELSE:
                if (!depth || (blocks[depth - 1] != SHADER_OP_IF))
                    return Fail(ins.offset, "else without if");
                // Replacing the opener makes a second else for the same block fail, while endif
                // accepts either mark.
                blocks[depth - 1] = SHADER_OP_ELSE;
                break;
            case SHADER_OP_ENDIF:
            case SHADER_OP_ENDLOOP:
            case SHADER_OP_ENDREP: {
                // The innermost open block must be of the matching kind, so blocks cannot overlap:
                // endrep inside an unclosed if fails even when a rep is open further out.
                bool match = depth > 0 && (ins.opcode == SHADER_OP_ENDIF
                                               ? blocks[depth - 1] == SHADER_OP_IF || blocks[depth - 1] == SHADER_OP_ELSE
                                               : blocks[depth - 1] == (ins.opcode == SHADER_OP_ENDLOOP ? SHADER_OP_LOOP : SHADER_OP_REP));
                if (!match)
                    return Fail(ins.offset, std::string(info.name) + " without its opening instruction");
                if (ins.opcode != SHADER_OP_ENDIF)
                    --loops;
                loopBlocks -= ins.opcode == SHADER_OP_ENDLOOP;
                --depth;
                break;
            }
            case SHADER_OP_BREAK:
            case SHADER_OP_BREAKC:
            case SHADER_OP_BREAKP:
                if (!loops)
                    return Fail(ins.offset, "break outside a loop");
                break;
            default:
                break;
            }

            // Slots: co-issued pairs share one; texture instructions have their own budget.
            if (info.flags & SHADER_OPF_DECL || ins.coissue)
                continue;
            // A model whose texSlots is 0 has no separate texture budget, so its texture
            // instructions count against the general one.
            bool tex = limits.texSlots && (info.flags & SHADER_OPF_TEX);
            int& used = tex ? texSlots : slots;
            int budget = tex ? limits.texSlots : limits.slots;
            // In ps 1.x an instruction costs one slot whatever it is; later models and vertex
            // shaders take the cost from the opcode table, where macros can cost more. The second
            // half of a co-issued pair has already been skipped.
            used += pixel && version < SHADER_V20 ? 1 : info.slots;
            if (used > budget)
                return Fail(ins.offset, "more than " + std::to_string(budget) + (tex ? " texture" : "") +
                                            " instruction slots in " + model);
        }
        // No instruction is at fault by itself here, so the offset of the last entry in the stream
        // is reported.
        if (depth)
            return Fail(lastOffset, "block not closed at the end of the shader");
        return true;
    }
};

} // namespace

// Returns true if the program fits its model; otherwise reason holds the message and offset the
// place of the first violation. An unsupported model is reported at offset 0. Both pointers must
// be valid, and reason is not cleared on success.
bool ShaderTokenValidateAt(const ShaderProgram& program, std::string* reason, uint32_t* offset) {
    const ShaderModelLimits* limits = ShaderModelFind(program.pixel, program.Version());
    *offset = 0;
    if (!limits) {
        *reason = "unsupported shader model";
        return false;
    }
    // The values fill the members in the order they are declared in Validator, so reordering those
    // fields means changing this list too. The fields after model take their default values.
    Validator v{program, *limits, reason, offset, program.pixel, program.Version(),
                ShaderModelName(program.pixel, program.major, program.minor)};
    return v.Run();
}

// The same check for callers that want a single error text. The reason is passed as an argument to
// "%s" and not as the format, so a percent sign in it would be printed as it is.
bool ShaderTokenValidate(const ShaderProgram& program, std::string* error) {
    std::string reason;
    uint32_t offset;
    if (ShaderTokenValidateAt(program, &reason, &offset))
        return true;
    return ShaderTokenFail(error, offset, "%s", reason.c_str());
}
