// The generator's frame: operands, the token writer, registers, constants, literal pools
// and the finalisation (literal registers, temporary compaction, def instructions).
#include <algorithm>
#include <bit>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

namespace IDx9 {

namespace {

constexpr u32 NONE = 0xFFFFFFFF;
constexpr u32 VERSION_VS_2_0 = 0xFFFE0200;
constexpr u32 DEF_TOKEN = 0x05000051;   // def with its five parameter words
constexpr u32 DEF_WORDS = 6;
// Literals get numbers from here up until their registers are known. Pairs and singles have
// separate ranges, and a pool must stay within CONST_FLOAT_OFFSET floats for the pair numbers not
// to run into the singles.
constexpr u32 PAIR_PLACEHOLDER = CONST_FLOAT_OFFSET;
constexpr u32 SINGLE_PLACEHOLDER = CONST_FLOAT_OFFSET * 2;
constexpr u32 POOL_LIMIT = SHADER_MAX_VS_CONST * 4;  // more floats never fit below c65
// The last word a stream may use for its end token: the stream stays below the buffer.
constexpr u32 STREAM_LIMIT = DX_VS_OUTPUT_WORDS - 1;

// Four copies of a two-bit component: 2 * 0x55 is 0xAA, which reads zzzz. The component must be 0
// to 3.
constexpr u8 Replicate(u32 component) { return u8(component * 0x55); }

// Components of mask in order, the last repeated.
constexpr u8 SwizzleOf(u8 mask) {
    // Two bits per slot, lowest slot first. Mask 0x5, x and z, fills the slots with 0 and 2, then
    // repeats 2 twice, which gives 0xA8 or xzzz.
    u8 swizzle = 0;
    u32 slot = 0, last = 0;
    for (u32 c = 0; c < 4; ++c) {
        if (mask & (1u << c)) {
            swizzle |= u8(c << (2 * slot++));
            last = c;
        }
    }
    for (; slot < 4; ++slot)
        swizzle |= u8(last << (2 * slot));
    return swizzle;
}
static_assert(SwizzleOf(0x7) == 0xA4 && SwizzleOf(0x1) == 0x00 && SwizzleOf(0xC) == 0xFE && SwizzleOf(0xF) == 0xE4);

DxVsOperand Make(u8 type, u32 number) {
    DxVsOperand op;
    op.type = type;
    op.number = u16(number);
    return op;
}

u32 ParamToken(const DxVsOperand& op) {
    return SHADER_PARAM_BIT | ShaderParamTypeBits(op.type) | (op.number & SHADER_REGNUM_MASK);
}

u32 DstToken(const DxVsOperand& op) { return ParamToken(op) | u32(op.mask) << SHADER_WRITEMASK_SHIFT; }

// The source token, and the address token after it for relative addressing; the words written.
u32 SrcTokens(const DxVsOperand& op, u32* out) {
    out[0] = ParamToken(op) | u32(op.swizzle) << SHADER_SWIZZLE_SHIFT | u32(op.modifier) << SHADER_SRCMOD_SHIFT;
    // A negative relative means a plain register and one word. Otherwise the component of the
    // address register follows in a second word, which the callers count into the instruction
    // length.
    if (op.relative < 0)
        return 1;
    out[0] |= SHADER_RELATIVE;
    out[1] = SHADER_PARAM_BIT | ShaderParamTypeBits(SHADER_REG_ADDR) |
             u32(Replicate(u32(op.relative))) << SHADER_SWIZZLE_SHIFT;
    return 2;
}

// Bit 31 is set in parameter tokens and clear in instruction tokens, so the passes over the
// finished stream can pick out operands without decoding instructions.
bool IsParam(u32 token) { return token & SHADER_PARAM_BIT; }
u32 ParamType(u32 token) { return ShaderParamType(token); }
u32 ParamNumber(u32 token) { return token & SHADER_REGNUM_MASK; }

}  // namespace

// ---- Operands ----

DxVsOperand DxVsOperand::Sel(u8 components) const {
    // Mask and swizzle are set together, so the same selection works as a destination and as a
    // source.
    DxVsOperand op = *this;
    op.mask = components;
    op.swizzle = SwizzleOf(components);
    return op;
}

DxVsOperand DxVsOperand::operator-() const {
    DxVsOperand op = *this;
    // Negation toggles, so negating twice gives back the plain operand.
    op.modifier = op.modifier == SHADER_SRCMOD_NEG ? SHADER_SRCMOD_NONE : SHADER_SRCMOD_NEG;
    return op;
}

DxVsOperand DxVsOperand::Swz(const char* components) const {
    DxVsOperand op = *this;
    op.swizzle = 0;
    u32 c = 0, last = 0;
    // The letters must come from xyzw. Missing ones repeat the last: "wx" reads w, x, x, x, which
    // is 0x03. The write mask is left as it was.
    for (; c < 4 && components[c]; ++c) {
        const char* names = "xyzw";
        last = u32(strchr(names, components[c]) - names);
        op.swizzle |= u8(last << (2 * c));
    }
    for (; c < 4; ++c)
        op.swizzle |= u8(last << (2 * c));
    return op;
}

DxVsOperand DxVsTemp(u32 number) { return Make(SHADER_REG_TEMP, number); }
DxVsOperand DxVsInput(u32 number) { return Make(SHADER_REG_INPUT, number); }
DxVsOperand DxVsConst(u32 number) { return Make(SHADER_REG_CONST, number); }
DxVsOperand DxVsConstRelative(u32 number, u32 component) {
    DxVsOperand op = Make(SHADER_REG_CONST, number);
    op.relative = i8(component);
    return op;
}
DxVsOperand DxVsAddress() { return Make(SHADER_REG_ADDR, 0); }
DxVsOperand DxVsOutPosition() { return Make(SHADER_REG_RASTOUT, SHADER_RASTOUT_POSITION); }
DxVsOperand DxVsOutTexture(u32 number) { return Make(SHADER_REG_TEXCRDOUT, number); }
DxVsOperand DxVsOutColour(u32 number) { return Make(SHADER_REG_ATTROUT, number); }

// ---- Generator ----

DxVsGenerator::DxVsGenerator(TFArray<u32>* output, DxConstantList* constants, const DxVertexShaderKey& key,
                             u32 boneCount, u32 fileId)
    : m_output(output), m_constants(constants), m_key(key), m_boneCount(boneCount), m_fileId(fileId) {
    // NONE marks a name without a register, since 0 is a register a name can really get.
    std::fill(std::begin(m_namedConst), std::end(m_namedConst), NONE);
    m_singles.SetGrowStep(64);
    m_pairs.SetGrowStep(64);
}

void DxVsGenerator::Fail(const char* what) {
    // The first failure is kept, because later ones are often its consequence. Only the pointer is
    // stored, so the text has to be a string literal or live as long.
    if (!m_failure)
        m_failure = what;
}

void DxVsGenerator::Emit(u32 words, const u32* tokens) {
    // After a failure nothing more is written, so the code that builds the shader need not check
    // after each instruction.
    if (m_failure)
        return;
    if (m_curr + words >= STREAM_LIMIT) {  // the end token needs the word after them
        Fail("VS generator token buffer overflow");
        return;
    }
    memcpy(m_output->Ptr() + m_curr, tokens, words * sizeof(u32));
    m_curr += words;
}

DxVsOperand DxVsGenerator::TakeTemp() {
    // The lowest free number is taken: with r0, r1 and r3 in use the answer is r2. Numbers up to
    // DX_VS_TEMP_LIMIT may be handed out here, and CompactTemps must later bring them below
    // DX_VS_TEMP_COUNT.
    u32 free = ~m_tempRegisters;
    u32 bit = free ? u32(std::countr_zero(free)) : 32;
    if (bit >= DX_VS_TEMP_LIMIT) {
        Fail("VS generator temp register overflow");
        // The last number is returned without being marked as taken, so callers can carry on with
        // a valid operand. FreeTemp accepts it back for the same reason.
        return DxVsTemp(DX_VS_TEMP_LIMIT - 1);
    }
    m_tempRegisters |= 1u << bit;
    return DxVsTemp(bit);
}

void DxVsGenerator::FreeTemp(DxVsOperand temp) {
    if (m_failure && temp.number == DX_VS_TEMP_LIMIT - 1)
        return;  // the stand-in answered by a failed TakeTemp
    if (!ASSERT(temp.type == SHADER_REG_TEMP && temp.number < 32))
        return;
    u32 bit = 1u << temp.number;
    if (!ASSERT(bit & m_tempRegisters))
        return;
    m_tempRegisters &= ~bit;
}

DxVsOperand DxVsGenerator::NamedConstant(u32 id, u32 size) {
    if (!ASSERT(id < DX_CONST_COUNT))
        return DxVsConst(0);
    // One name keeps one register block for the whole shader. The size given by the first call
    // counts, and that of later calls is ignored.
    if (m_namedConst[id] != NONE)
        return DxVsConst(m_namedConst[id]);
    u32 reg = SHADER_MAX_VS_CONST;
    // The bone palette starts at SHADER_MAX_VS_CONST, above everything else, and does not advance
    // the running index. Other names take the next free registers below that limit.
    if (id != DX_CONST_BONES) {
        reg = m_constRegIndex;
        m_constRegIndex += size;
        if (m_constRegIndex > SHADER_MAX_VS_CONST)
            Fail("VS generator constant register overflow");
    }
    m_namedConst[id] = reg;
    // The register word has the count in its high half: four registers from c10 give 0x0004000A.
    m_constants->Add({id, reg + size * 65536});
    return DxVsConst(reg);
}

DxVsOperand DxVsGenerator::TokenConstant(u32 token) {
    // Earlier calls are not searched, so asking twice for the same token takes two registers and
    // adds two list entries.
    u32 reg = m_constRegIndex++;
    if (m_constRegIndex > SHADER_MAX_VS_CONST)
        Fail("VS generator constant register overflow");
    m_constants->Add({token, reg + 65536});
    return DxVsConst(reg);
}

DxVsOperand DxVsGenerator::Literal(float value) {
    // Values are compared by their bits, so 0.0 and -0.0 get separate entries. The number returned
    // is only a placeholder that PlaceLiterals replaces by a register and a component.
    for (u32 i = 0; i < m_singles.Count(); ++i)
        if (std::bit_cast<u32>(m_singles[i]) == std::bit_cast<u32>(value))
            return DxVsConst(SINGLE_PLACEHOLDER + i);
    if (m_singles.Count() >= POOL_LIMIT) {
        Fail("VS generator constant register overflow");
        return DxVsConst(SINGLE_PLACEHOLDER);
    }
    return DxVsConst(SINGLE_PLACEHOLDER + m_singles.Add(value));
}

void DxVsGenerator::LiteralPair(float a, float b, DxVsOperand* first, DxVsOperand* second) {
    u32 at = 0;
    // The search goes in steps of two, so it never matches the second half of one pair with the
    // first half of the next. A pair starts at an even index and the pairs are placed first, so
    // its halves share one register, within the vs_2_0 limit of one constant register per
    // instruction.
    while (at < m_pairs.Count() && (std::bit_cast<u32>(m_pairs[at]) != std::bit_cast<u32>(a) ||
                                    std::bit_cast<u32>(m_pairs[at + 1]) != std::bit_cast<u32>(b)))
        at += 2;
    if (at == m_pairs.Count()) {
        if (m_pairs.Count() >= POOL_LIMIT) {
            Fail("VS generator constant register overflow");
            at = 0;
        } else {
            m_pairs.Add(a);
            m_pairs.Add(b);
        }
    }
    *first = DxVsConst(PAIR_PLACEHOLDER + at);
    *second = DxVsConst(PAIR_PLACEHOLDER + at + 1);
}

void DxVsGenerator::CheckInput(const DxVsOperand& source) {
    // Each declared input register has one bit. Reading an undeclared one fails the generation
    // here, before the device sees the shader.
    if (source.IsInput() && !(m_declaredInputs & (1u << (source.number & 31))))
        Fail("VS generator input the vertex does not have");
}

void DxVsGenerator::CountSlots(u16 opcode) {
    // Only instructions written through Op are counted. The def instructions added at the end take
    // no slots.
    m_slots += opcode == SHADER_OP_LRP ? 2 : 1;  // lrp is the one two-slot instruction written
    if (m_slots > DX_VS_SLOT_COUNT)
        Fail("VS generator instruction slot overflow");
}

void DxVsGenerator::Op(u16 opcode, DxVsOperand dst, DxVsOperand a) {
    CountSlots(opcode);
    CheckInput(a);
    // The first word is filled in last, because its length field counts the words after it and a
    // relative source adds one. A plain source gives three words and length 2, a relative one four
    // words and length 3.
    u32 words[6];
    words[1] = DstToken(dst);
    u32 n = 2 + SrcTokens(a, words + 2);
    words[0] = opcode | (n - 1) << SHADER_LENGTH_SHIFT;
    Emit(n, words);
}

void DxVsGenerator::Op(u16 opcode, DxVsOperand dst, DxVsOperand a, DxVsOperand b) {
    CountSlots(opcode);
    CheckInput(a);
    CheckInput(b);
    u32 words[8];
    words[1] = DstToken(dst);
    u32 n = 2 + SrcTokens(a, words + 2);
    n += SrcTokens(b, words + n);
    words[0] = opcode | (n - 1) << SHADER_LENGTH_SHIFT;
    Emit(n, words);
}

void DxVsGenerator::Op(u16 opcode, DxVsOperand dst, DxVsOperand a, DxVsOperand b, DxVsOperand c) {
    CountSlots(opcode);
    CheckInput(a);
    CheckInput(b);
    CheckInput(c);
    u32 words[10];
    words[1] = DstToken(dst);
    u32 n = 2 + SrcTokens(a, words + 2);
    n += SrcTokens(b, words + n);
    n += SrcTokens(c, words + n);
    words[0] = opcode | (n - 1) << SHADER_LENGTH_SHIFT;
    Emit(n, words);
}

// W is used as scratch and is left holding the reciprocal length, so x must be a writable
// temporary whose w is not needed. For (3, 0, 4) w becomes 25, then 0.2, and xyz becomes (0.6, 0,
// 0.8).
void DxVsGenerator::Normalise(DxVsOperand x) {
    Op(SHADER_OP_DP3, x.W(), x, x);
    Op(SHADER_OP_RSQ, x.W(), x.W());
    Op(SHADER_OP_MUL, x.Xyz(), x, x.W());
}

DxVsOperand DxVsGenerator::ToObjectSpace(DxVsOperand x) {
    DxVsOperand rows[3];
    ObjectRows(rows);
    DxVsOperand t = TakeTemp();
    // Sums the rows weighted by x, y and z, which multiplies by the transpose of the matrix that
    // ToWorldSpace uses. That undoes it only for a matrix without scaling. The caller has to free
    // the returned temporary.
    Op(SHADER_OP_MUL, t, x.X(), rows[0]);
    Op(SHADER_OP_MAD, t, x.Y(), rows[1], t);
    Op(SHADER_OP_MAD, t, x.Z(), rows[2], t);
    return t;
}

DxVsOperand DxVsGenerator::ToWorldSpace(DxVsOperand x) {
    DxVsOperand rows[3];
    ObjectRows(rows);
    DxVsOperand t = TakeTemp();
    // One dot product per row, the opposite direction to ToObjectSpace. The result is a temporary
    // that the caller frees.
    TransformRows(SHADER_OP_DP3, t, x, rows);
    return t;
}

void DxVsGenerator::TransformRows(u16 opcode, DxVsOperand dst, DxVsOperand x, const DxVsOperand rows[3]) {
    for (u32 r = 0; r < 3; ++r) {
        if (!(rows[r].IsInput() && x.IsInput())) {
            // Each row writes one component of dst while later rows still read x, so dst and x
            // must be different registers.
            Op(opcode, dst.Sel(u8(1u << r)), x, rows[r]);
            continue;
        }
        DxVsOperand copy = TakeTemp();  // an instruction reads one input register at most
        Op(SHADER_OP_MOV, copy, rows[r]);
        Op(opcode, dst.Sel(u8(1u << r)), x, copy);
        FreeTemp(copy);
    }
}

// ---- Order of one generation ----

bool DxVsGenerator::Generate() {
    // A failing step makes the remaining ones be skipped, but Finish runs in any case, since it
    // trims the output and reports the failure.
    Begin();
    if (!m_failure && (m_key.genKey & DX_GEN_LIT_COLOUR))
        LitColour(DxVsOutColour(0), false, false);
    if (!m_failure)
        TexGenOutputs();
    return Finish();
}

void DxVsGenerator::Begin() {
    // Given its full size up front, so Emit can copy straight into it. Finish cuts it to the words
    // really used.
    m_output->SetCount(DX_VS_OUTPUT_WORDS);
    m_curr = 0;
    const u32 version = VERSION_VS_2_0;
    Emit(1, &version);
    Declarations();
    // The later passes start here. Declaration words also have the parameter bit set and must not
    // be taken for operands of instructions.
    m_headerCount = m_curr;
    if (!m_failure)
        PositionSource();
    if (!m_failure)
        TangentFrame();
    if (!m_failure && !m_skinned)
        Animation();
    if (!m_failure)
        ClipPosition();
}

bool DxVsGenerator::Finish() {
    if (!m_failure) {
        // The end token goes in before finalisation, so it moves along with the body when the defs
        // are inserted.
        m_output->Ptr()[m_curr++] = SHADER_END_TOKEN;  // Emit kept its word free
        ASSERT(m_curr < DX_VS_OUTPUT_WORDS);
    }
    m_output->SetCount(m_curr);
    bool ok = !m_failure && Finalise();
    if (!ok)
        LogWriteOnce(LOG_TYPE_PERF, __FILE__, __LINE__, "%s", m_failure);
    return ok;
}

// ---- Finalisation ----

bool DxVsGenerator::Finalise() {
    // The floats are filled up to whole registers with zeros. The padding goes to the singles
    // because they come last, so no existing index changes. One pair and three singles make 5
    // floats, which grow to 8, two registers.
    while ((m_pairs.Count() + m_singles.Count()) % 4)
        m_singles.Add(0.0f);
    u32 singleCount = m_singles.Count();
    u32 registers = (m_pairs.Count() + singleCount) / 4;
    u32 first = m_constRegIndex;
    m_constRegIndex += registers;
    if (m_constRegIndex > SHADER_MAX_VS_CONST) {
        Fail("VS generator constant register overflow");
        return false;
    }
    PlaceLiterals(first, singleCount);
    CompactTemps();
    if (m_failure)
        return false;
    // Must be the last step: a def holds raw floats, and a negative one such as -1.0, 0xBF800000,
    // has the parameter bit set and would look like an operand to the passes above.
    InsertDefs(first, registers);
    return true;
}

void DxVsGenerator::PlaceLiterals(u32 firstRegister, u32 singleCount) {
    u32* words = m_output->Ptr();
    for (u32 i = m_headerCount; i < m_curr; ++i) {
        u32 token = words[i];
        if (!IsParam(token) || ParamType(token) != SHADER_REG_CONST || ParamNumber(token) < PAIR_PLACEHOLDER)
            continue;
        u32 number = ParamNumber(token);
        // Pairs come first and singles after them. With 6 pair floats, single 3 has index 9, and
        // if the literals start at c20 it becomes c22 with swizzle yyyy.
        u32 index = number < SINGLE_PLACEHOLDER ? number - PAIR_PLACEHOLDER
                                                : m_pairs.Count() + (number - SINGLE_PLACEHOLDER);
        if (!ASSERT(index < m_pairs.Count() + singleCount))
            index = 0;
        // A literal is a single float, so the operand's own swizzle is replaced by the one
        // component that holds it.
        u32 keep = token & ~(SHADER_REGNUM_MASK | SHADER_SWIZZLE_MASK);  // type and negation stay
        words[i] = keep | (firstRegister + index / 4) | u32(Replicate(index % 4)) << SHADER_SWIZZLE_SHIFT;
    }
}

void DxVsGenerator::CompactTemps() {
    u32* words = m_output->Ptr();
    u32 firstUse[DX_VS_TEMP_LIMIT] = {}, lastUse[DX_VS_TEMP_LIMIT] = {};
    // Token indices count from the first word after the declarations, an instruction
    // token, so 0 marks a temporary that is not named.
    for (u32 i = m_headerCount; i < m_curr; ++i) {
        u32 token = words[i];
        if (!IsParam(token) || ParamType(token) != SHADER_REG_TEMP || ParamNumber(token) >= DX_VS_TEMP_LIMIT)
            continue;
        // The life of a temporary runs from the first to the last token that names it, whether it
        // is read or written there.
        u32 r = ParamNumber(token), at = i - m_headerCount;
        if (!lastUse[r])
            firstUse[r] = at;
        lastUse[r] = at;
    }
    u32 rename[DX_VS_TEMP_LIMIT];
    for (u32 r = 0; r < DX_VS_TEMP_LIMIT; ++r)
        rename[r] = r;
    for (u32 m = 0; m < DX_VS_TEMP_COUNT; ++m) {
        if (!lastUse[m])
            continue;
        u32 best = NONE;
        for (u32 j = m + 1; j < DX_VS_TEMP_LIMIT; ++j) {
            // Only a temporary that first appears after the last use of m can take its place. The
            // destination token precedes the sources, so one written by the instruction that last
            // reads m does not qualify.
            if (!lastUse[j] || firstUse[j] <= lastUse[m])
                continue;
            // The candidate that ends soonest wins, as firstUse[m] is the same on both sides. If
            // r0 is used from 1 to 10, r5 from 12 to 20 and r6 from 11 to 30, r5 is chosen.
            if (best == NONE || lastUse[j] - firstUse[m] < lastUse[best] - firstUse[m])
                best = j;
        }
        if (best == NONE)
            continue;
        // The low register takes over the life of the other, whose record is cleared so it is
        // neither merged again nor used as a target. A rename is therefore one step and never a
        // chain.
        rename[best] = m;
        lastUse[m] = lastUse[best];
        firstUse[best] = lastUse[best] = 0;
    }
    bool overflow = false;
    for (u32 i = m_headerCount; i < m_curr; ++i) {
        u32 token = words[i];
        if (!IsParam(token) || ParamType(token) != SHADER_REG_TEMP || ParamNumber(token) >= DX_VS_TEMP_LIMIT)
            continue;
        u32 r = rename[ParamNumber(token)];
        // A number still too high after the merging fails the whole shader, so a stream the device
        // has no registers for is not handed out.
        overflow |= r >= DX_VS_TEMP_COUNT;
        words[i] = (token & ~SHADER_REGNUM_MASK) | r;
    }
    if (overflow)
        Fail("VS generator temp register overflow");
}

void DxVsGenerator::InsertDefs(u32 firstRegister, u32 registerCount) {
    if (!registerCount)
        return;
    u32 body = m_curr - 1;  // everything after the version token
    m_output->SetCount(m_curr + registerCount * DEF_WORDS);
    // Fetched after SetCount, which may move the buffer. With two registers the word at index 1
    // moves to 13, and as the old and new places can overlap, memmove is needed.
    u32* words = m_output->Ptr();
    memmove(words + 1 + registerCount * DEF_WORDS, words + 1, body * sizeof(u32));
    u32* curr = words + 1;
    u32 floatIndex = 0;
    // Pairs first, then singles: this order must match the index that PlaceLiterals computes, or
    // operands would read the wrong floats.
    auto floatAt = [&](u32 k) { return k < m_pairs.Count() ? m_pairs[k] : m_singles[k - m_pairs.Count()]; };
    for (u32 r = 0; r < registerCount; ++r) {
        *curr++ = DEF_TOKEN;
        *curr++ = DstToken(DxVsConst(firstRegister + r));
        for (u32 c = 0; c < 4; ++c)
            *curr++ = std::bit_cast<u32>(floatAt(floatIndex++));
    }
    ASSERT(curr == words + 1 + registerCount * DEF_WORDS);
    ASSERT(floatIndex % 4 == 0);
    m_curr += registerCount * DEF_WORDS;
}

}  // namespace IDx9

bool Dx9ShaderGenGenerate(TFArray<u32>* output, DxConstantList* constants, const IDx9::DxVertexShaderKey& key,
                          u32 boneCount, u32 fileId) {
    // The generator lives for one call only. It appends to the constant list without emptying it,
    // so the caller passes an empty one.
    IDx9::DxVsGenerator generator(output, constants, key, boneCount, fileId);
    return generator.Generate();
}
