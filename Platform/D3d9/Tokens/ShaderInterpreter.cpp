// The shader interpreter. Hot only in tests; written for exactness, not speed.

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

namespace {

// Runs a decoded vertex or pixel shader on the CPU, for one vertex or for a quad of four pixels.
// Load checks and decodes the tokens and must succeed before a run; each run then builds a fresh
// Machine, which takes in the constants, finds the labels and steps through the instructions. The
// lanes move in lockstep: they share one program counter, and a bit mask says which of them may
// write. Flow control changes that mask and keeps a stack of open blocks, while arithmetic is
// computed apart from its masked write. Results end up in the caller's ShaderLane records.
constexpr int SHADER_QUAD = 4;
constexpr int SHADER_MAX_FRAMES = 64;
// Four calls may be open at once; a fifth fails the run.
constexpr int SHADER_MAX_CALL_DEPTH = 4;
// Sixteen times the instructions a 3.0 model must be able to execute.
constexpr long SHADER_MAX_STEPS = 1 << 20;
// Limit of the lit exponent in both directions.
constexpr float SHADER_LIT_MAX_POWER = 127.9961f;
constexpr float SHADER_INF = std::numeric_limits<float>::infinity();

// State saved when a block opens and needed when it closes. The Push calls fill it by position, so
// the order of the fields must not change on its own.
struct Frame {
    uint16_t opcode;            // IF, LOOP, REP or CALL
    uint8_t savedMask;          // lanes active when the block opened
    uint8_t cond;               // if: lanes whose condition held
    uint8_t broken;             // loop and rep: lanes that left by break
    size_t pc;                  // loop and rep: the opening instruction; call: the return
    int count;                  // iterations left
    int step;                   // aL step
    int savedAL;                // aL of the enclosing loop
};

// With a NaN operand only NE holds, and an unknown comparison code gives false.
bool Compare(uint8_t op, float a, float b) {
    switch (op) {
    case SHADER_COMPARE_GT: return a > b;
    case SHADER_COMPARE_EQ: return a == b;
    case SHADER_COMPARE_GE: return a >= b;
    case SHADER_COMPARE_LT: return a < b;
    case SHADER_COMPARE_NE: return a != b;
    case SHADER_COMPARE_LE: return a <= b;
    default: return false;
    }
}

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Dot4(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

void Replicate(float* out, float value) { out[0] = out[1] = out[2] = out[3] = value; }

// Zero of either sign gives positive infinity, because -0.0f == 0.0f holds; a plain division would
// give negative infinity for -0.0f.
float Rcp(float f) {
    if (f == 0.0f)
        return SHADER_INF;
    return f == 1.0f ? 1.0f : 1.0f / f;
}

// Works on the absolute value, so -4 gives 0.5 and not NaN.
float Rsq(float f) {
    f = std::fabs(f);
    if (f == 0.0f)
        return SHADER_INF;
    return f == 1.0f ? 1.0f : 1.0f / std::sqrt(f);
}

// Takes the absolute value first: -8 gives 3. Zero gives negative infinity.
float Log2(float f) {
    f = std::fabs(f);
    return f == 0.0f ? -SHADER_INF : std::log2(f);
}

// Round to nearest with halves away from zero (mova).
int32_t RoundAddress(float f) { return int32_t(f < 0 ? std::ceil(f - 0.5f) : std::floor(f + 0.5f)); }

// All state of one run. The program, constants, lanes, bump data and error string are borrowed, so
// they must outlive the run; the register files belong to the machine and start anew with it.
struct Machine {
    const ShaderProgram& program;
    const ShaderConstants& constants;
    const ShaderBumpEnv* bumpEnv;
    ShaderTextureFetch fetch;
    void* fetchUser;
    ShaderLane* lanes;
    // 1 for a vertex, 4 for a quad; derivatives exist only with 4.
    int laneCount;
    bool pixel;
    uint16_t version;
    std::string* error;

    // Private copies of the constants, since def, defi and defb overwrite entries for this
    // program.
    float c[256][4];
    int32_t ci[16][4];
    bool cb[16];
    float r[SHADER_QUAD][32][4] = {};
    float t[SHADER_QUAD][8][4] = {};        // t# registers of ps 1.x
    int32_t a0[SHADER_QUAD][4] = {};
    bool p0[SHADER_QUAD][4] = {};
    float texm[SHADER_QUAD][3] = {};        // dot products of a texm3x2/texm3x3 sequence
    // One loop counter for all lanes, as they go through a loop together.
    int aL = 0;
    // Bit n is set while lane n is active.
    uint8_t mask;
    Frame frames[SHADER_MAX_FRAMES];
    int depth = 0;
    // Counts the call frames alone; depth counts if, loop and rep frames too.
    int callDepth = 0;
    // Position of each label instruction in the program, or -1 where the label does not exist.
    int labels[2048];

    // The starting mask has one bit per lane: (1 << 4) - 1 = 15 for a quad, (1 << 1) - 1 = 1 for a
    // vertex.
    Machine(const ShaderProgram& p, const ShaderConstants& k, const ShaderBumpEnv* bump, ShaderTextureFetch f,
            void* user, ShaderLane* l, int count, std::string* e)
        : program(p), constants(k), bumpEnv(bump), fetch(f), fetchUser(user), lanes(l), laneCount(count),
          pixel(p.pixel), version(p.Version()), error(e), mask(uint8_t((1 << count) - 1)) {
        // The caller's constants go in first and the scan below writes over them, so a value
        // defined in the shader wins.
        memcpy(c, constants.f, sizeof(c));
        memcpy(ci, constants.i, sizeof(ci));
        memcpy(cb, constants.b, sizeof(cb));
        // The t registers start as the interpolated coordinates; texture instructions may then
        // replace them, while texCoord keeps the originals.
        for (int lane = 0; lane < laneCount; ++lane)
            memcpy(t[lane], lanes[lane].texCoord, sizeof(t[lane]));
        // Must come before the scan, which fills in the labels that exist.
        for (int& label : labels)
            label = -1;
        // Scans the whole program before anything runs. This lets a call reach a label further
        // down, and makes a constant definition count wherever it stands. Indices beyond the
        // register files are skipped.
        for (size_t pc = 0; pc < program.code.size(); ++pc) {
            const ShaderInstruction& ins = program.code[pc];
            const ShaderParam& d = ins.dst;
            float value[4];
            // Copies the bits without converting them, as the same stored words serve def as
            // floats and defi as integers.
            memcpy(value, ins.values, sizeof(value));
            if (ins.opcode == SHADER_OP_DEF && d.index < 256)
                memcpy(c[d.index], value, sizeof(value));
            else if (ins.opcode == SHADER_OP_DEFI && d.index < 16)
                memcpy(ci[d.index], ins.values, sizeof(ci[0]));
            else if (ins.opcode == SHADER_OP_DEFB && d.index < 16)
                cb[d.index] = ins.values[0] != 0;
            else if (ins.opcode == SHADER_OP_LABEL && ins.src[0].index < 2048)
                labels[ins.src[0].index] = int(pc);
        }
    }

    // Always returns false, so a caller can report and leave in one statement. The message is
    // dropped when no error string was given.
    bool Fail(const std::string& message) {
        if (error)
            *error = message;
        return false;
    }

    // The result may be negative or past the end of a register file; Fetch and Target check the
    // range. For example, base 10 with an address value of -12 gives -2, which reads as zeros.
    int Index(const ShaderParam& p, int lane) const {
        if (!p.relative)
            return p.index;
        // aL is common to the lanes, but a0 is held per lane, so lanes can address different
        // registers in the same instruction.
        int offset = p.relType == SHADER_REG_LOOP ? aL : a0[lane][p.relComponent & 3];
        return p.index + offset;
    }

    // The register a source names, before swizzle and modifier.
    void Fetch(uint8_t type, int index, int lane, float out[4]) const {
        // Reads out of range, and register types without a case below, yield zeros.
        static const float zero[4] = {};
        const ShaderLane& l = lanes[lane];
        const float* from = zero;
        auto inRange = [&](int count) { return index >= 0 && index < count; };
        switch (type) {
        case SHADER_REG_TEMP: from = inRange(32) ? r[lane][index] : zero; break;
        case SHADER_REG_INPUT: from = inRange(16) ? l.input[index] : zero; break;
        case SHADER_REG_CONST: from = inRange(256) ? c[index] : zero; break;
        // One register type with two meanings: a texture coordinate in a pixel shader, the address
        // register in a vertex shader.
        case SHADER_REG_ADDR:
            if (pixel) {
                // Before 2.0 the t registers can be written, so the machine's copy is read; from
                // 2.0 on the value comes straight from the lane's input.
                from = !inRange(8) ? zero : version < SHADER_V20 ? t[lane][index] : l.texCoord[index];
                break;
            }
            // The address register holds integers, so it is converted here and cannot share the
            // copy at the end.
            for (int i = 0; i < 4; ++i)
                out[i] = float(a0[lane][i]);
            return;
        case SHADER_REG_CONSTINT:
            for (int i = 0; i < 4; ++i)
                out[i] = inRange(16) ? float(ci[index][i]) : 0.0f;
            return;
        case SHADER_REG_CONSTBOOL: Replicate(out, inRange(16) && cb[index] ? 1.0f : 0.0f); return;
        case SHADER_REG_LOOP: Replicate(out, float(aL)); return;
        case SHADER_REG_MISCTYPE:
            // Position is a full vector and goes through the common copy; other indices give the
            // face value in all four components and return early.
            if (index == SHADER_MISC_POSITION)
                from = l.position;
            else
                Replicate(out, l.face);
            if (index != SHADER_MISC_POSITION)
                return;
            break;
        case SHADER_REG_PREDICATE:
            for (int i = 0; i < 4; ++i)
                out[i] = p0[lane][i] ? 1.0f : 0.0f;
            return;
        default: break;
        }
        // Reached by the cases that only chose an address; the others have filled out already.
        memcpy(out, from, 4 * sizeof(float));
    }

    // Swizzle comes first, then the modifier, component by component. The row offset lets a matrix
    // instruction read consecutive registers: base c10 with row 2 reads c12.
    void Source(const ShaderParam& s, int lane, float out[4], int row = 0) const {
        float raw[4];
        Fetch(s.type, Index(s, lane) + row, lane, raw);
        for (int i = 0; i < 4; ++i) {
            float x = raw[ShaderSwizzleComponent(s.swizzle, i)];
            switch (s.modifier) {
            case SHADER_SRCMOD_NEG: x = -x; break;
            // Moves the range 0..1 to -0.5..0.5.
            case SHADER_SRCMOD_BIAS: x = x - 0.5f; break;
            case SHADER_SRCMOD_BIASNEG: x = -(x - 0.5f); break;
            // Expands 0..1 to -1..1: 0.75 becomes 0.5.
            case SHADER_SRCMOD_SIGN: x = 2.0f * x - 1.0f; break;
            case SHADER_SRCMOD_SIGNNEG: x = -(2.0f * x - 1.0f); break;
            // The complement: 0.25 becomes 0.75.
            case SHADER_SRCMOD_COMP: x = 1.0f - x; break;
            case SHADER_SRCMOD_X2: x = 2.0f * x; break;
            case SHADER_SRCMOD_X2NEG: x = -(2.0f * x); break;
            case SHADER_SRCMOD_ABS: x = std::fabs(x); break;
            case SHADER_SRCMOD_ABSNEG: x = -std::fabs(x); break;
            default: break;     // _dz and _dw belong to texld/texcrd; ! to flow control
            }
            out[i] = x;
        }
    }

    // A source's scalar: its replicated component (w when it is not replicated).
    float Scalar(const ShaderParam& s, int lane) const {
        float v[4];
        Source(s, lane, v);
        return v[3];
    }

    // A condition is one bit per lane: a predicate uses the first component of its swizzle,
    // anything else is looked up among the boolean constants, where an index past 15 counts as
    // false.
    bool Flag(const ShaderParam& s, int lane) const {
        bool value;
        if (s.type == SHADER_REG_PREDICATE)
            value = p0[lane][ShaderSwizzleComponent(s.swizzle, 0)];
        else
            value = s.index < 16 && cb[s.index];
        // The inequality works as an exclusive or, so the NOT modifier flips the value: true with
        // NOT gives false.
        return value != (s.modifier == SHADER_SRCMOD_NOT);
    }

    // Packs the conditions into mask form: lanes 0 and 2 true give 5. Inactive lanes are included,
    // so the caller must combine the result with the active mask.
    uint8_t FlagMask(const ShaderParam& s) const {
        uint8_t lanesTrue = 0;
        for (int lane = 0; lane < laneCount; ++lane)
            lanesTrue |= uint8_t(Flag(s, lane) << lane);
        return lanesTrue;
    }

    // Writes a result through the destination's mask, predicate, shift and saturation.
    void Write(const ShaderInstruction& ins, int lane, const float value[4]) {
        // Results are computed for inactive lanes too; this test is what keeps them out of the
        // registers.
        if (!(mask >> lane & 1))
            return;
        const ShaderParam& d = ins.dst;
        int index = Index(d, lane);
        for (int i = 0; i < 4; ++i) {
            if (!(d.writeMask >> i & 1))
                continue;
            if (ins.predicated) {
                // The predicate has a swizzle of its own, so component i may be governed by
                // another predicate component.
                bool p = p0[lane][ShaderSwizzleComponent(ins.pred.swizzle, i)];
                // Skips a false predicate, or a true one under NOT.
                if (p == (ins.pred.modifier == SHADER_SRCMOD_NOT))
                    continue;
            }
            float x = value[i];
            // A positive shift multiplies and a negative one divides: 2 gives x * 4, -1 gives x /
            // 2.
            if (d.shift)
                x = d.shift > 0 ? x * float(1 << d.shift) : x / float(1 << -d.shift);
            // Saturation has to follow the shift: 0.8 shifted by 1 is 1.6 and ends as 1. A NaN
            // fails the first test and becomes 0.
            if (d.result & SHADER_RESULT_SATURATE)
                x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
            float* to = Target(d.type, index, lane);
            // Float registers have a target address; the address register of a vertex shader and
            // the depth output do not, and are handled below.
            if (to) {
                to[i] = x;
            } else if (d.type == SHADER_REG_ADDR) {
                // mova rounds to nearest where a plain mov rounds down: 2.6 gives 3 with mova and
                // 2 with mov.
                a0[lane][i] = ins.opcode == SHADER_OP_MOVA ? RoundAddress(x) : int32_t(std::floor(x));
            } else if (d.type == SHADER_REG_DEPTHOUT && i == 0) {
                lanes[lane].depth = x;
                lanes[lane].depthWritten = true;
            }
        }
    }

    // Gives the four floats behind a writable register, or null when the index is out of range or
    // the type has no float storage here. In a vertex shader the address type gives null, which
    // leads Write to a0.
    float* Target(uint8_t type, int index, int lane) {
        ShaderLane& l = lanes[lane];
        auto inRange = [&](int count) { return index >= 0 && index < count; };
        switch (type) {
        case SHADER_REG_TEMP: return inRange(32) ? r[lane][index] : nullptr;
        case SHADER_REG_ADDR: return pixel && inRange(8) ? t[lane][index] : nullptr;
        case SHADER_REG_RASTOUT: return inRange(3) ? l.rastOut[index] : nullptr;
        case SHADER_REG_ATTROUT: return inRange(2) ? l.attrOut[index] : nullptr;
        case SHADER_REG_OUTPUT: return inRange(12) ? l.texOut[index] : nullptr;
        case SHADER_REG_COLOROUT: return inRange(4) ? l.colorOut[index] : nullptr;
        default: return nullptr;
        }
    }

    // Samples for the active lanes; coords of all lanes give the implicit derivatives.
    void Sample(int sampler, uint8_t mode, const float coords[][4], const float* lodValue, float out[][4],
                const float (*ddx)[4] = nullptr, const float (*ddy)[4] = nullptr) {
        for (int lane = 0; lane < laneCount; ++lane) {
            // Cleared for each lane, so derivatives stay zero when a single lane runs and none are
            // passed in.
            ShaderTextureRequest request = {};
            request.sampler = sampler;
            request.mode = mode;
            memcpy(request.coord, coords[lane], sizeof(request.coord));
            for (int i = 0; i < 4; ++i) {
                // ddy is read whenever ddx is given, so pass both or neither.
                if (ddx) {
                    request.ddx[i] = ddx[lane][i];
                    request.ddy[i] = ddy[lane][i];
                } else if (laneCount == SHADER_QUAD) {
                    // Bit 0 of the lane number is the column and bit 1 the row. Lane 3 takes 3
                    // minus 2 for x and 3 minus 1 for y, and both lanes of a row get the same x
                    // derivative.
                    request.ddx[i] = coords[lane | 1][i] - coords[lane & ~1][i];
                    request.ddy[i] = coords[lane | 2][i] - coords[lane & ~2][i];
                }
            }
            // The value reaches the request only in the mode that uses it, so callers may pass
            // their w values in other modes as well.
            if (lodValue) {
                request.lodBias = mode == SHADER_FETCH_BIAS ? lodValue[lane] : 0.0f;
                request.lod = mode == SHADER_FETCH_LOD ? lodValue[lane] : 0.0f;
            }
            // An inactive lane, or a run without a fetch callback, ends with zeros and not with
            // uninitialised data.
            Replicate(out[lane], 0.0f);
            if ((mask >> lane & 1) && fetch)
                fetch(fetchUser, request, out[lane]);
        }
    }

    // Derivative of a source across the quad: x (dsx) or y (dsy) neighbours in its row/column.
    void Derivative(const ShaderParam& s, bool y, float out[][4]) const {
        // Reads the source in all lanes, inactive ones included, because a neighbour's value is
        // needed even when that neighbour is switched off.
        float v[SHADER_QUAD][4] = {};
        for (int lane = 0; lane < laneCount; ++lane)
            Source(s, lane, v[lane]);
        // The bit that tells two neighbours apart: for lane 2 and dsy the result is lane 2 minus
        // lane 0.
        int bit = y ? 2 : 1;
        for (int lane = 0; lane < laneCount; ++lane) {
            for (int i = 0; i < 4; ++i)
                out[lane][i] = laneCount == SHADER_QUAD ? v[lane | bit][i] - v[lane & ~bit][i] : 0.0f;
        }
    }

    // Lanes that left the innermost loop by break stay off when an inner block closes.
    uint8_t LiveMask(uint8_t m) const {
        // Goes outward from the innermost block and applies the first loop it meets. Outer loops
        // need no check, as lanes that had left them were already off when the inner loop saved
        // its mask.
        for (int i = depth - 1; i >= 0; --i) {
            // Loops beyond a call belong to the caller and are not looked at.
            if (frames[i].opcode == SHADER_OP_CALL)
                break;
            if (frames[i].opcode != SHADER_OP_IF)
                return uint8_t(m & ~frames[i].broken);
        }
        return m;
    }

    // The loop a break applies to, or null. The search ends at a call frame, so a break inside a
    // subroutine cannot leave a loop of its caller. The pointer refers to the frame stack and
    // holds only while that frame is open.
    Frame* InnermostLoop() {
        for (int i = depth - 1; i >= 0; --i) {
            if (frames[i].opcode == SHADER_OP_CALL)
                return nullptr;
            if (frames[i].opcode != SHADER_OP_IF)
                return &frames[i];
        }
        return nullptr;
    }

    // The frame stack has a fixed size, so a full one fails the run before anything is written
    // past its end.
    bool Push(const Frame& frame) {
        if (depth == SHADER_MAX_FRAMES)
            return Fail("blocks nested too deep");
        frames[depth++] = frame;
        return true;
    }

    // Flow control; returns false on a run-time failure. `pc` is the next instruction.
    bool Flow(const ShaderInstruction& ins, size_t* pc, bool* stop) {
        switch (ins.opcode) {
        case SHADER_OP_IF:
        case SHADER_OP_IFC: {
            // Tested for all lanes; the saved and active masks filter the result afterwards.
            uint8_t cond = 0;
            for (int lane = 0; lane < laneCount; ++lane) {
                bool holds = ins.opcode == SHADER_OP_IF
                                 ? Flag(ins.src[0], lane)
                                 : Compare(ins.control, Scalar0(ins.src[0], lane), Scalar0(ins.src[1], lane));
                cond |= uint8_t(holds << lane);
            }
            // IFC is pushed as IF, so the other code has to test for one opcode only.
            if (!Push({SHADER_OP_IF, mask, cond, 0, 0, 0, 0, 0}))
                return false;
            // The block is walked even when no lane remains; its writes are then masked out. With
            // mask 15 and condition 5, lanes 0 and 2 run the if part, and else gets 15 & ~5 = 10.
            mask &= cond;
            return true;
        }
        case SHADER_OP_ELSE:
            if (depth && frames[depth - 1].opcode == SHADER_OP_IF) {
                depth--;
                // Starts from the mask before the if, not the current one, and leaves out lanes
                // that have since left the enclosing loop by break.
                mask = LiveMask(uint8_t(frames[depth].savedMask & ~frames[depth].cond));
                // The frame stays on the stack, as endif still needs its saved mask.
                depth++;
            }
            return true;
        case SHADER_OP_ENDIF:
            if (depth && frames[depth - 1].opcode == SHADER_OP_IF) {
                --depth;
                // Both branches join again here, except for lanes that left the loop by break
                // inside either one.
                mask = LiveMask(frames[depth].savedMask);
            }
            return true;
        case SHADER_OP_LOOP:
        case SHADER_OP_REP: {
            // loop names aL first and its integer constant second; rep has just the constant.
            const ShaderParam& counter = ins.src[ins.opcode == SHADER_OP_LOOP ? 1 : 0];
            const int32_t* i = ci[counter.index & 15];
            // The integer constant holds the count, the first aL value and the aL step, in that
            // order. The count is kept within 0..255, so a negative one means no passes.
            int count = std::clamp(i[0], 0, 255);
            // pc has already moved past this instruction, so the saved value is the first
            // instruction of the body. The old aL is saved before it is replaced.
            if (!Push({ins.opcode, mask, 0, 0, *pc, count, i[2], aL}))
                return false;
            if (ins.opcode == SHADER_OP_LOOP)
                aL = i[1];
            // There is no jump to the end of the loop: with a count of zero the body is walked
            // with no active lane, and the end instruction closes the frame.
            if (!count)
                mask = 0;
            return true;
        }
        case SHADER_OP_ENDLOOP:
        case SHADER_OP_ENDREP: {
            // An end without a loop on top of the stack is ignored.
            if (!depth || frames[depth - 1].opcode == SHADER_OP_IF || frames[depth - 1].opcode == SHADER_OP_CALL)
                return true;
            Frame& f = frames[depth - 1];
            // Lanes that may take another pass: those that entered, less those that left by break.
            uint8_t alive = uint8_t(f.savedMask & ~f.broken);
            if (f.opcode == SHADER_OP_LOOP)
                aL += f.step;
            // The count drops after each pass: 3 becomes 2, then 1, then 0, which makes three
            // passes. The loop also ends early once every lane has left it.
            if (--f.count > 0 && alive) {
                mask = alive;
                *pc = f.pc;
                return true;
            }
            // Gives the enclosing loop its counter back.
            if (f.opcode == SHADER_OP_LOOP)
                aL = f.savedAL;
            // Lanes that left by break become active again after the loop.
            mask = f.savedMask;
            --depth;
            return true;
        }
        case SHADER_OP_BREAK:
        case SHADER_OP_BREAKC:
        case SHADER_OP_BREAKP: {
            Frame* loop = InnermostLoop();
            // A break with no loop around it in the same subroutine does nothing.
            if (!loop)
                return true;
            // A plain break takes out every active lane; the conditional forms narrow this below.
            uint8_t leaving = mask;
            if (ins.opcode != SHADER_OP_BREAK) {
                uint8_t cond = 0;
                for (int lane = 0; lane < laneCount; ++lane) {
                    bool holds = ins.opcode == SHADER_OP_BREAKP
                                     ? Flag(ins.src[0], lane)
                                     : Compare(ins.control, Scalar0(ins.src[0], lane), Scalar0(ins.src[1], lane));
                    cond |= uint8_t(holds << lane);
                }
                // Drops the condition bits of lanes that were not active, so they are not marked
                // as broken.
                leaving &= cond;
            }
            // Recorded in the loop's frame as well as in the mask, since an endif or else inside
            // the loop would otherwise switch these lanes on again.
            loop->broken |= leaving;
            mask &= uint8_t(~leaving);
            return true;
        }
        case SHADER_OP_CALL:
        case SHADER_OP_CALLNZ: {
            // The mask keeps the index inside the table of 2048 labels.
            int target = labels[ins.src[0].index & 2047];
            if (target < 0)
                return Fail("call of a missing label");
            uint8_t cond = ins.opcode == SHADER_OP_CALL ? mask : uint8_t(mask & FlagMask(ins.src[1]));
            // Unlike an if block, a subroutine that no lane wants is skipped and not walked.
            if (!cond)
                return true;
            if (++callDepth > SHADER_MAX_CALL_DEPTH)
                return Fail("calls nested too deep");
            // Saves the caller's whole mask, so lanes that callnz leaves out come back on return,
            // and the address of the instruction after the call.
            if (!Push({SHADER_OP_CALL, mask, 0, 0, *pc, 0, 0, 0}))
                return false;
            // Execution goes on just behind the label, since running the label itself would count
            // as a return.
            mask = cond;
            *pc = size_t(target) + 1;
            return true;
        }
        case SHADER_OP_RET:
        case SHADER_OP_LABEL:
            // Unwind blocks a subroutine left open, then return; in the main program, stop.
            while (depth && frames[depth - 1].opcode != SHADER_OP_CALL)
                --depth;
            // Without a call frame this is the main program, which ends at ret or at the first
            // label, so it never falls through into a subroutine.
            if (!depth) {
                *stop = true;
                return true;
            }
            // The popped frame can still be read below, because nothing is pushed in between.
            --depth;
            --callDepth;
            mask = LiveMask(frames[depth].savedMask);
            *pc = frames[depth].pc;
            return true;
        default:
            return true;
        }
    }

    // First component of a comparison operand (those carry replicate swizzles).
    float Scalar0(const ShaderParam& s, int lane) const {
        // Takes x, where the scalar operand in Compute is taken from w.
        float v[4];
        Source(s, lane, v);
        return v[0];
    }

    // Loads a texture in the form the shader model asks for. The three branches differ in where
    // sampler and coordinates come from; after them, coordinates are ready for all lanes and the
    // sampling is common.
    void TexLoad(const ShaderInstruction& ins) {
        float coords[SHADER_QUAD][4] = {};
        float lod[SHADER_QUAD] = {};
        int sampler;
        uint8_t mode = SHADER_FETCH_IMPLICIT;
        if (pixel && version < SHADER_V14) {
            // tex t#: stage and coordinate set are the register number.
            sampler = ins.dst.index;
            for (int lane = 0; lane < laneCount; ++lane)
                memcpy(coords[lane], lanes[lane].texCoord[sampler & 7], sizeof(coords[lane]));
        } else if (pixel && version == SHADER_V14) {
            // In 1.4 the destination register still picks the sampler, but the coordinates come
            // from a source operand.
            sampler = ins.dst.index;
            for (int lane = 0; lane < laneCount; ++lane)
                ProjectedSource(ins.src[0], lane, coords[lane]);
        } else {
            // From 2.0 on, and in vertex shaders, the sampler is an operand of its own.
            sampler = ins.src[1].index;
            for (int lane = 0; lane < laneCount; ++lane) {
                Source(ins.src[0], lane, coords[lane]);
                // w serves as bias or level of detail; Sample uses it only when the mode asks for
                // it.
                lod[lane] = coords[lane][3];
                // Projection divides x, y and z by w: (2, 4, 6, 2) samples at (1, 2, 3).
                if (ins.control == SHADER_TEXLD_PROJECT) {
                    for (int i = 0; i < 3; ++i)
                        coords[lane][i] /= coords[lane][3];
                }
            }
            if (ins.control == SHADER_TEXLD_BIAS)
                mode = SHADER_FETCH_BIAS;
            // Tested last, so texldl keeps its explicit level whatever the control field holds.
            if (ins.opcode == SHADER_OP_TEXLDL)
                mode = SHADER_FETCH_LOD;
        }
        float out[SHADER_QUAD][4];
        if (ins.opcode == SHADER_OP_TEXLDD) {
            // The shader supplies the derivatives itself here, in place of differences between
            // lanes.
            float ddx[SHADER_QUAD][4] = {}, ddy[SHADER_QUAD][4] = {};
            for (int lane = 0; lane < laneCount; ++lane) {
                Source(ins.src[2], lane, ddx[lane]);
                Source(ins.src[3], lane, ddy[lane]);
            }
            Sample(sampler, SHADER_FETCH_GRAD, coords, lod, out, ddx, ddy);
        } else {
            Sample(sampler, mode, coords, lod, out);
        }
        // The write comes after sampling is complete for all lanes, so a destination that is also
        // the coordinate source does no harm to the others.
        for (int lane = 0; lane < laneCount; ++lane)
            Write(ins, lane, out[lane]);
    }

    // A ps_1_4 texld/texcrd source with its _dz/_dw divide.
    void ProjectedSource(const ShaderParam& s, int lane, float out[4]) const {
        Source(s, lane, out);
        // Source leaves these two modifiers alone, so the division happens here. With _dz, (2, 4,
        // 2) gives x = 1 and y = 2; z and w stay as they are.
        if (s.modifier == SHADER_SRCMOD_DZ || s.modifier == SHADER_SRCMOD_DW) {
            float divisor = out[s.modifier == SHADER_SRCMOD_DZ ? 2 : 3];
            out[0] /= divisor;
            out[1] /= divisor;
        }
    }

    // The ps 1.1-1.3 texture-addressing instructions that read t(n) and the coordinates of t(m).
    void TexAddress(const ShaderInstruction& ins) {
        // The destination register number also selects the sampler, the coordinate set and the
        // bump settings.
        int m = ins.dst.index & 7;
        float coords[SHADER_QUAD][4] = {};
        float result[SHADER_QUAD][4] = {};
        // Cleared by the instructions that only compute. It depends on the opcode, so the lanes
        // agree on it.
        bool sample = true;
        for (int lane = 0; lane < laneCount; ++lane) {
            float n[4];
            Source(ins.src[0], lane, n);
            const float* tc = lanes[lane].texCoord[m];
            float* co = coords[lane];
            // Dot products last from one instruction to the next: the pads fill them and the
            // instruction that ends the sequence reads them, so the pads must run first.
            float* dot = texm[lane];
            const ShaderBumpEnv& env = bumpEnv[m];
            switch (ins.opcode) {
            case SHADER_OP_TEXBEM:
            case SHADER_OP_TEXBEML:
                // Shifts the coordinates by a 2x2 matrix times the first two components of n.
                // Elements 0 and 2 act on u, 1 and 3 on v.
                co[0] = tc[0] + env.matrix[0] * n[0] + env.matrix[2] * n[1];
                co[1] = tc[1] + env.matrix[1] * n[0] + env.matrix[3] * n[1];
                break;
            // Alpha becomes u and red becomes v.
            case SHADER_OP_TEXREG2AR: co[0] = n[3]; co[1] = n[0]; break;
            case SHADER_OP_TEXREG2GB: co[0] = n[1]; co[1] = n[2]; break;
            case SHADER_OP_TEXREG2RGB: co[0] = n[0]; co[1] = n[1]; co[2] = n[2]; break;
            // A one-dimensional lookup: the other coordinates stay zero.
            case SHADER_OP_TEXDP3TEX: co[0] = Dot3(tc, n); break;
            case SHADER_OP_TEXDP3: Replicate(result[lane], Dot3(tc, n)); sample = false; break;
            case SHADER_OP_TEXM3X2PAD: dot[0] = Dot3(tc, n); sample = false; break;
            case SHADER_OP_TEXM3X3PAD:
                // The first pad of a sequence writes u, the second v.
                dot[PadSlot(ins)] = Dot3(tc, n);
                sample = false;
                break;
            case SHADER_OP_TEXM3X2TEX: co[0] = dot[0]; co[1] = Dot3(tc, n); break;
            case SHADER_OP_TEXM3X2DEPTH: {
                float w = Dot3(tc, n);
                // Depth is the pad's product divided by this one; a zero divisor gives the far
                // value 1.
                lanes[lane].depth = w == 0.0f ? 1.0f : dot[0] / w;
                lanes[lane].depthWritten = true;
                sample = false;
                continue;
            }
            case SHADER_OP_TEXM3X3:
            case SHADER_OP_TEXM3X3TEX:
            case SHADER_OP_TEXM3X3SPEC:
            case SHADER_OP_TEXM3X3VSPEC: {
                // The two stored rows and this one complete the 3x3 product.
                float normal[3] = {dot[0], dot[1], Dot3(tc, n)};
                // Delivers the transformed vector itself, with w = 1, and samples nothing.
                if (ins.opcode == SHADER_OP_TEXM3X3) {
                    result[lane][0] = normal[0], result[lane][1] = normal[1], result[lane][2] = normal[2];
                    result[lane][3] = 1.0f;
                    sample = false;
                    break;
                }
                if (ins.opcode == SHADER_OP_TEXM3X3TEX) {
                    memcpy(co, normal, sizeof(normal));
                    break;
                }
                float eye[4];
                if (ins.opcode == SHADER_OP_TEXM3X3SPEC) {
                    Source(ins.src[1], lane, eye);
                } else {
                    // Adding 6 or 7 modulo 8 steps back by 2 or 1, so the eye vector comes from
                    // the w components of three successive coordinate sets: for m = 3 these are
                    // sets 1, 2 and 3.
                    eye[0] = lanes[lane].texCoord[(m + 6) & 7][3];
                    eye[1] = lanes[lane].texCoord[(m + 7) & 7][3];
                    eye[2] = tc[3];
                }
                // Reflection of the eye vector about the normal.
                float ne = Dot3(normal, eye), nn = Dot3(normal, normal);
                // Dividing by nn means the normal need not have unit length: normal (0, 0, 2) and
                // eye (0, 0, 1) give ne = 2, nn = 4 and a z of 2 * 2 * 2 / 4 - 1 = 1.
                for (int i = 0; i < 3; ++i)
                    co[i] = 2.0f * normal[i] * ne / nn - eye[i];
                break;
            }
            default:
                break;
            }
        }
        // Has to wait until the loop has filled the coordinates of all lanes, because the
        // derivatives compare neighbours.
        if (sample)
            Sample(m, SHADER_FETCH_IMPLICIT, coords, nullptr, result);
        // Scales the sampled colour by a luminance taken from the third component of n; alpha is
        // left alone.
        if (ins.opcode == SHADER_OP_TEXBEML) {
            for (int lane = 0; lane < laneCount; ++lane) {
                float n[4];
                Source(ins.src[0], lane, n);
                float l = n[2] * bumpEnv[m].lumScale + bumpEnv[m].lumOffset;
                for (int i = 0; i < 3; ++i)
                    result[lane][i] *= l;
            }
        }
        // These leave their result in the stored dot products or in the depth, so no register is
        // written.
        if (ins.opcode == SHADER_OP_TEXM3X2PAD || ins.opcode == SHADER_OP_TEXM3X3PAD || ins.opcode == SHADER_OP_TEXM3X2DEPTH)
            return;
        for (int lane = 0; lane < laneCount; ++lane)
            Write(ins, lane, result[lane]);
    }

    // 0 for the first texm3x3pad of a pair, 1 for the second.
    int PadSlot(const ShaderInstruction& ins) const {
        // Finds the position by pointer difference, so ins must be the element inside program.code
        // and not a copy of it.
        size_t at = size_t(&ins - program.code.data());
        // Looks only at the instruction directly before, so the two pads have to be adjacent.
        return at > 0 && program.code[at - 1].opcode == SHADER_OP_TEXM3X3PAD ? 1 : 0;
    }

    // The result of one arithmetic instruction on one lane; false for other opcodes.
    bool Compute(const ShaderInstruction& ins, int lane, float d[4]) const {
        // Has no side effects: it reads the registers and fills d, and leaves masks, modifiers of
        // the destination and storage to Write. Arithmetic relies on this to evaluate two
        // instructions before storing either.
        float s[4][4] = {};
        for (int i = 0; i < ins.srcCount; ++i)
            Source(ins.src[i], lane, s[i]);
        // Components that a case does not set are therefore zero, such as w of crs or z and w of
        // sincos.
        Replicate(d, 0.0f);
        float f = s[0][3];     // scalar operand
        switch (ins.opcode) {
        case SHADER_OP_MOV:
        case SHADER_OP_MOVA:
            memcpy(d, s[0], 4 * sizeof(float));
            break;
        case SHADER_OP_ADD: for (int i = 0; i < 4; ++i) d[i] = s[0][i] + s[1][i]; break;
        case SHADER_OP_SUB: for (int i = 0; i < 4; ++i) d[i] = s[0][i] - s[1][i]; break;
        case SHADER_OP_MUL: for (int i = 0; i < 4; ++i) d[i] = s[0][i] * s[1][i]; break;
        case SHADER_OP_MAD:
            for (int i = 0; i < 4; ++i) {
                // Product and sum are separate statements; a fused multiply-add would round once
                // instead of twice and could differ in the last bit.
                float product = s[0][i] * s[1][i];
                d[i] = product + s[2][i];
            }
            break;
        case SHADER_OP_RCP: Replicate(d, Rcp(f)); break;
        case SHADER_OP_RSQ: Replicate(d, Rsq(f)); break;
        case SHADER_OP_DP3: Replicate(d, Dot3(s[0], s[1])); break;
        case SHADER_OP_DP4: Replicate(d, Dot4(s[0], s[1])); break;
        // If either operand is NaN the comparison fails and the second operand is returned; max
        // behaves the same way.
        case SHADER_OP_MIN: for (int i = 0; i < 4; ++i) d[i] = s[0][i] < s[1][i] ? s[0][i] : s[1][i]; break;
        case SHADER_OP_MAX: for (int i = 0; i < 4; ++i) d[i] = s[0][i] >= s[1][i] ? s[0][i] : s[1][i]; break;
        case SHADER_OP_SLT: for (int i = 0; i < 4; ++i) d[i] = s[0][i] < s[1][i] ? 1.0f : 0.0f; break;
        case SHADER_OP_SGE: for (int i = 0; i < 4; ++i) d[i] = s[0][i] >= s[1][i] ? 1.0f : 0.0f; break;
        case SHADER_OP_EXP: Replicate(d, std::exp2(f)); break;
        case SHADER_OP_LOG: Replicate(d, Log2(f)); break;
        case SHADER_OP_EXPP:
            if (version >= SHADER_V20) {
                Replicate(d, std::exp2(f));
            } else {
                // vs_1_1: 2^floor(w), the fraction, 2^w with a shortened mantissa, 1.
                float whole = std::floor(f);
                // For w = 2.5 the result is 4, 0.5, about 5.657 and 1.
                d[0] = std::exp2(whole);
                d[1] = f - whole;
                float full = std::exp2(f);
                uint32_t bits;
                memcpy(&bits, &full, 4);
                // Clears the low eight bits of the mantissa.
                bits &= 0xFFFFFF00u;
                memcpy(&d[2], &bits, 4);
                d[3] = 1.0f;
            }
            break;
        case SHADER_OP_LOGP:
            if (version >= SHADER_V20) {
                Replicate(d, Log2(f));
            } else {
                float v = std::fabs(f);
                if (v == 0.0f) {
                    d[0] = d[1] = d[2] = -SHADER_INF;
                } else {
                    int exponent;
                    float mantissa = std::frexp(v, &exponent);   // v = mantissa * 2^exponent, mantissa in [0.5, 1)
                    // frexp yields a mantissa from 0.5 up to 1, while the shader wants 1 up to 2,
                    // so the exponent drops by one and the mantissa doubles. For 10 = 0.625 * 2^4
                    // the results are 3, 1.25 and about 3.32.
                    d[0] = float(exponent - 1);
                    d[1] = mantissa * 2.0f;
                    d[2] = std::log2(v);
                }
                d[3] = 1.0f;
            }
            break;
        case SHADER_OP_LIT: {
            float power = std::clamp(s[0][3], -SHADER_LIT_MAX_POWER, SHADER_LIT_MAX_POWER);
            d[0] = 1.0f;
            d[3] = 1.0f;
            // The specular term needs both x and y above zero. Otherwise the zeros set at the top
            // remain.
            if (s[0][0] > 0.0f) {
                d[1] = s[0][0];
                if (s[0][1] > 0.0f)
                    d[2] = std::pow(s[0][1], power);
            }
            break;
        }
        case SHADER_OP_DST:
            // With sources (-, d*d, d*d, -) and (-, 1/d, -, 1/d) this yields 1, d, d squared and
            // 1/d.
            d[0] = 1.0f;
            d[1] = s[0][1] * s[1][1];
            d[2] = s[0][2];
            d[3] = s[1][3];
            break;
        case SHADER_OP_LRP:
            for (int i = 0; i < 4; ++i) {
                // The first source is the weight of the second: 0.25 with 8 and 4 gives 0.25 * 4 +
                // 4 = 5.
                float difference = s[1][i] - s[2][i];
                float scaled = s[0][i] * difference;
                d[i] = scaled + s[2][i];
            }
            break;
        // Never negative for finite input, because floor rounds down: -0.25 gives 0.75.
        case SHADER_OP_FRC: for (int i = 0; i < 4; ++i) d[i] = s[0][i] - std::floor(s[0][i]); break;
        case SHADER_OP_M4X4:
        case SHADER_OP_M4X3:
        case SHADER_OP_M3X4:
        case SHADER_OP_M3X3:
        case SHADER_OP_M3X2: {
            // Indexed by distance from M4X4, so it depends on the five matrix opcodes being
            // consecutive and in this order.
            static const int rows[] = {4, 3, 4, 3, 2};
            int k = ins.opcode - SHADER_OP_M4X4;
            bool four = ins.opcode <= SHADER_OP_M4X3;
            for (int row = 0; row < rows[k]; ++row) {
                float m[4];
                // The second source is read again for each row, since the rows lie in consecutive
                // registers; s[1] holds just the first.
                Source(ins.src[1], lane, m, row);
                d[row] = four ? Dot4(s[0], m) : Dot3(s[0], m);
            }
            break;
        }
        // The base is made positive first, so a negative base with a fractional exponent does not
        // give NaN.
        case SHADER_OP_POW: Replicate(d, std::pow(std::fabs(f), s[1][3])); break;
        case SHADER_OP_CRS:
            d[0] = s[0][1] * s[1][2] - s[0][2] * s[1][1];
            d[1] = s[0][2] * s[1][0] - s[0][0] * s[1][2];
            d[2] = s[0][0] * s[1][1] - s[0][1] * s[1][0];
            break;
        case SHADER_OP_SGN:
            for (int i = 0; i < 4; ++i) d[i] = s[0][i] < 0.0f ? -1.0f : s[0][i] > 0.0f ? 1.0f : 0.0f;
            break;
        case SHADER_OP_ABS: for (int i = 0; i < 4; ++i) d[i] = std::fabs(s[0][i]); break;
        case SHADER_OP_NRM: {
            // The length is that of x, y and z, but w is scaled too: (3, 0, 4, 10) has a scale of
            // 0.2 and gives (0.6, 0, 0.8, 2).
            float scale = Rsq(Dot3(s[0], s[0]));
            for (int i = 0; i < 4; ++i) d[i] = s[0][i] * scale;
            break;
        }
        case SHADER_OP_SINCOS:
            d[0] = std::cos(f);
            d[1] = std::sin(f);
            break;
        case SHADER_OP_CND:
            // The comparison is strict, so exactly 0.5 selects the third source.
            for (int i = 0; i < 4; ++i) d[i] = s[0][i] > 0.5f ? s[1][i] : s[2][i];
            break;
        case SHADER_OP_CMP:
            // Zero selects the second source, and so does -0.0.
            for (int i = 0; i < 4; ++i) d[i] = s[0][i] >= 0.0f ? s[1][i] : s[2][i];
            break;
        case SHADER_OP_DP2ADD: {
            float sum = s[0][0] * s[1][0] + s[0][1] * s[1][1];
            // The addend is the first component of the third source, not w as for the other scalar
            // operands.
            Replicate(d, sum + s[2][0]);
            break;
        }
        case SHADER_OP_BEM: {
            const ShaderBumpEnv& env = bumpEnv[ins.dst.index & 7];
            // The same matrix layout as texbem, but applied to register values; the destination
            // number selects the stage.
            d[0] = s[0][0] + env.matrix[0] * s[1][0] + env.matrix[2] * s[1][1];
            d[1] = s[0][1] + env.matrix[1] * s[1][0] + env.matrix[3] * s[1][1];
            break;
        }
        case SHADER_OP_TEXCOORD:
            if (version == SHADER_V14) {
                ProjectedSource(ins.src[0], lane, d);
            } else {
                const float* tc = lanes[lane].texCoord[ins.dst.index & 7];
                for (int i = 0; i < 3; ++i)
                    d[i] = std::clamp(tc[i], 0.0f, 1.0f);
                d[3] = 1.0f;
            }
            break;
        default:
            return false;
        }
        return true;
    }

    // An arithmetic instruction, and the one co-issued with it: both read before either writes.
    void Arithmetic(const ShaderInstruction& ins, size_t* pc) {
        // pc already points at the following instruction, which belongs to this one when it
        // carries the co-issue flag.
        const ShaderInstruction* pair = *pc < program.code.size() && program.code[*pc].coissue ? &program.code[*pc] : nullptr;
        float first[SHADER_QUAD][4], second[SHADER_QUAD][4];
        bool firstOk[SHADER_QUAD], secondOk[SHADER_QUAD] = {};
        for (int lane = 0; lane < laneCount; ++lane) {
            firstOk[lane] = Compute(ins, lane, first[lane]);
            if (pair)
                secondOk[lane] = Compute(*pair, lane, second[lane]);
        }
        // Storing in a second loop keeps the pair independent: if the first writes r0 and the
        // second reads r0, the second still sees the old value.
        for (int lane = 0; lane < laneCount; ++lane) {
            if (firstOk[lane])
                Write(ins, lane, first[lane]);
            if (secondOk[lane])
                Write(*pair, lane, second[lane]);
        }
        // Steps over the partner, which would otherwise run a second time on its own.
        if (pair)
            ++*pc;
    }

    void Kill(const ShaderInstruction& ins) {
        for (int lane = 0; lane < laneCount; ++lane) {
            if (!(mask >> lane & 1))
                continue;
            // ps 1.1-1.3 test the texture coordinates of the set; later models the register.
            float v[4];
            if (version < SHADER_V14)
                memcpy(v, lanes[lane].texCoord[ins.dst.index & 7], sizeof(v));
            else
                Fetch(ins.dst.type, Index(ins.dst, lane), lane, v);
            // Models below 2.0 test x, y and z; later ones test w as well.
            int components = version < SHADER_V20 ? 3 : 4;
            for (int i = 0; i < components; ++i) {
                // Only marks the lane. It stays in the mask and goes on running, so its neighbours
                // still get derivatives from it.
                if ((ins.dst.writeMask >> i & 1) && v[i] < 0.0f)
                    lanes[lane].killed = true;
            }
        }
    }

    // The main loop. Returns false only on a run-time failure; a ret in the main program and the
    // end of the code both count as success.
    bool Execute() {
        long steps = 0;
        size_t pc = 0;
        while (pc < program.code.size()) {
            // Ends programs whose nested loops would run too long: four nested loops of 255 passes
            // already exceed the budget.
            if (++steps > SHADER_MAX_STEPS)
                return Fail("step budget exceeded");
            // pc moves on before the instruction runs, so flow control and co-issue see the next
            // instruction and a jump simply overwrites it.
            const ShaderInstruction& ins = program.code[pc++];
            const ShaderOpInfo* info = ShaderOpFind(ins.opcode);
            if (!info)
                continue;   // comments and phase markers
            if (info->flags & SHADER_OPF_FLOW) {
                bool stop = false;
                if (!Flow(ins, &pc, &stop))
                    return false;
                if (stop)
                    break;
                continue;
            }
            switch (ins.opcode) {
            // Definitions were applied when the machine was built, so there is nothing left to do
            // for them here.
            case SHADER_OP_DCL:
            case SHADER_OP_DEF:
            case SHADER_OP_DEFI:
            case SHADER_OP_DEFB:
            case SHADER_OP_NOP:
                break;
            case SHADER_OP_TEX:
            case SHADER_OP_TEXLDL:
            case SHADER_OP_TEXLDD:
                TexLoad(ins);
                break;
            case SHADER_OP_TEXKILL:
                Kill(ins);
                break;
            case SHADER_OP_TEXDEPTH:
                for (int lane = 0; lane < laneCount; ++lane) {
                    if (!(mask >> lane & 1))
                        continue;
                    float v[4];
                    Fetch(ins.dst.type, ins.dst.index, lane, v);
                    // Depth is x divided by y, with 1 for a zero divisor.
                    lanes[lane].depth = v[1] == 0.0f ? 1.0f : v[0] / v[1];
                    lanes[lane].depthWritten = true;
                }
                break;
            case SHADER_OP_DSX:
            case SHADER_OP_DSY: {
                float out[SHADER_QUAD][4];
                // Computed for the whole quad before any lane is written, so the destination may
                // be the same register as the source.
                Derivative(ins.src[0], ins.opcode == SHADER_OP_DSY, out);
                for (int lane = 0; lane < laneCount; ++lane)
                    Write(ins, lane, out[lane]);
                break;
            }
            // Predicates are booleans outside the float registers, so Write cannot store them;
            // lane mask, write mask and predication are applied here by hand.
            case SHADER_OP_SETP:
                for (int lane = 0; lane < laneCount; ++lane) {
                    if (!(mask >> lane & 1))
                        continue;
                    float a[4], b[4];
                    Source(ins.src[0], lane, a);
                    Source(ins.src[1], lane, b);
                    for (int i = 0; i < 4; ++i) {
                        bool enabled = ins.dst.writeMask >> i & 1;
                        if (enabled && ins.predicated)
                            enabled = p0[lane][ShaderSwizzleComponent(ins.pred.swizzle, i)] != (ins.pred.modifier == SHADER_SRCMOD_NOT);
                        if (enabled)
                            p0[lane][i] = Compare(ins.control, a[i], b[i]);
                    }
                }
                break;
            default:
                // Catches the texture instructions of 1.1 to 1.3. texcoord is left out because
                // Compute handles it, and tex and texkill have their own cases above.
                if (pixel && version < SHADER_V14 && (info->flags & SHADER_OPF_TEX) && ins.opcode != SHADER_OP_TEXCOORD) {
                    TexAddress(ins);
                    break;
                }
                Arithmetic(ins, &pc);
                break;
            }
        }
        // Before 2.0 there is no colour output register: whatever r0 holds at the end is the
        // pixel's colour.
        if (pixel && version < SHADER_V20) {
            for (int lane = 0; lane < laneCount; ++lane)
                memcpy(lanes[lane].colorOut[0], r[lane][0], sizeof(r[lane][0]));
        }
        return true;
    }
};

} // namespace

// A failed load also clears the loaded state, so a program loaded earlier can no longer be run by
// mistake.
bool ShaderInterpreter::Load(const uint32_t* words, size_t count, std::string* error) {
    m_loaded = ShaderTokenCheck(words, count, &m_program, error);
    return m_loaded;
}

// The kind is checked only when something is loaded; otherwise Run reports the missing shader,
// which is the more useful message.
bool ShaderInterpreter::RunVertex(ShaderLane* lane, std::string* error) {
    if (m_loaded && m_program.pixel) {
        if (error)
            *error = "not a vertex shader";
        return false;
    }
    return Run(lane, 1, error);
}

// The lanes must be in quad order: 0 and 1 form one row, 2 and 3 the next, as the derivatives
// depend on it.
bool ShaderInterpreter::RunQuad(ShaderLane quad[4], std::string* error) {
    if (m_loaded && !m_program.pixel) {
        if (error)
            *error = "not a pixel shader";
        return false;
    }
    return Run(quad, SHADER_QUAD, error);
}

// Common end of both entry points. Registers do not carry over from one run to the next, since a
// new machine is built each time.
bool ShaderInterpreter::Run(ShaderLane* lanes, int laneCount, std::string* error) {
    if (!m_loaded) {
        if (error)
            *error = "no shader loaded";
        return false;
    }
    // The machine holds the register file (a few kilobytes): keep it off the caller's stack.
    auto machine = std::make_unique<Machine>(m_program, m_constants, m_bumpEnv, m_fetch, m_fetchUser, lanes,
                                             laneCount, error);
    // Outputs are written to the lanes as the program proceeds, so after a failure they may be
    // partly filled.
    return machine->Execute();
}
