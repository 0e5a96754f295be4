// Decoding and encoding of shader token streams.

#include <cstdarg>
#include <cstdio>

#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

namespace {

// Index bank of the c2048+ register types.
constexpr uint32_t SHADER_CONST_BANK = 2048;

// Cursor shared by the readers below. ShaderTokenDecode creates one for the whole stream, and
// ReadInstruction resets lengthKnown and end for each instruction. pos is the next unread word and
// must not pass end, which itself never exceeds count.
struct Reader {
    const uint32_t* words;
    size_t count;
    size_t pos;
    size_t end;                 // end of the current instruction (models 2 and 3) or of the stream
    bool lengthKnown;
    uint16_t version;
    bool pixel;
    std::string* error;
};

// Call before each operand read: it checks that pos is inside the current instruction but does not
// advance. lengthKnown only picks the message, since a declared length can run out before the
// stream does.
bool NeedWord(Reader& r) {
    if (r.pos < r.end)
        return true;
    if (r.lengthKnown)
        return ShaderTokenFail(r.error, r.pos, "instruction length too short for its operands");
    return ShaderTokenFail(r.error, r.pos, "stream ends inside an instruction");
}

// Reads one parameter and leaves pos behind it: one word, or two when models 2 and up add a
// relative address token. Only the fields of the requested kind are written, so p must arrive with
// its defaults.
bool ReadParam(Reader& r, ShaderParam* p, bool dst) {
    if (!NeedWord(r))
        return false;
    uint32_t token = r.words[r.pos];
    if (!(token & SHADER_PARAM_BIT))
        return ShaderTokenFail(r.error, r.pos, "expected a parameter token, found 0x%08X", token);
    uint32_t type = ShaderParamType(token);
    if (type >= SHADER_REG_COUNT)
        return ShaderTokenFail(r.error, r.pos, "unknown register type %u", type);
    p->offset = uint32_t(r.pos);
    p->index = uint16_t(token & SHADER_REGNUM_MASK);
    // The three extra constant types fold into one flat c# range, so later code sees a single
    // type. Number 5 of SHADER_REG_CONST2 becomes 5 + 1 * 2048 = c2053. PutParam undoes this.
    if (type >= SHADER_REG_CONST2 && type <= SHADER_REG_CONST4) {
        p->index = uint16_t(p->index + (type - SHADER_REG_CONST2 + 1) * SHADER_CONST_BANK);
        type = SHADER_REG_CONST;
    }
    p->type = uint8_t(type);
    if (dst) {
        p->writeMask = uint8_t(token >> SHADER_WRITEMASK_SHIFT & 0xF);
        p->result = uint8_t(token >> SHADER_RESULT_SHIFT & 0xF);
        // Sign-extends the four-bit shift by moving it to the top of an int8_t and back: 0xF
        // becomes 0xF0, which is -16, then -1; 0x1 becomes 16, then 1.
        p->shift = int8_t(int8_t(token >> SHADER_DSTSHIFT_SHIFT << 4) >> 4);
    } else {
        p->swizzle = uint8_t(token >> SHADER_SWIZZLE_SHIFT);
        p->modifier = uint8_t(token >> SHADER_SRCMOD_SHIFT & 0xF);
        if (p->modifier >= SHADER_SRCMOD_COUNT)
            return ShaderTokenFail(r.error, r.pos, "unknown source modifier %u", p->modifier);
    }
    p->relative = token & SHADER_RELATIVE;
    ++r.pos;
    if (!p->relative)
        return true;
    // Before model 2 no address token follows, so reading one would swallow the next operand.
    // relIndex and relComponent keep their zero defaults, which mean a0.x.
    if (r.version < SHADER_V20) {
        // vs_1_1 implies a0.x; the validator refuses relative addressing elsewhere.
        p->relType = SHADER_REG_ADDR;
        return true;
    }
    if (!NeedWord(r))
        return false;
    uint32_t rel = r.words[r.pos];
    uint32_t relType = ShaderParamType(rel);
    // The address token cannot itself be relative. aL is accepted in both shader kinds, the
    // address register only in vertex shaders.
    if (!(rel & SHADER_PARAM_BIT) || (rel & SHADER_RELATIVE) ||
        (relType != SHADER_REG_LOOP && (r.pixel || relType != SHADER_REG_ADDR)))
        return ShaderTokenFail(r.error, r.pos, "bad relative address token 0x%08X", rel);
    p->relType = uint8_t(relType);
    p->relIndex = uint8_t(rel & SHADER_REGNUM_MASK);
    // aL is a scalar: its component carries no meaning.
    p->relComponent = relType == SHADER_REG_LOOP ? 0 : uint8_t(rel >> SHADER_SWIZZLE_SHIFT & 3);
    ++r.pos;
    return true;
}

// Decodes the instruction at pos in stream order: instruction token, dcl usage, destination,
// predicate, sources, literals. ShaderTokenEncode writes the same order, so a change here needs
// its twin there. The caller guarantees pos < count and a freshly constructed ins.
bool ReadInstruction(Reader& r, ShaderInstruction* ins) {
    uint32_t token = r.words[r.pos];
    ins->offset = uint32_t(r.pos);
    ins->opcode = uint16_t(token & SHADER_OPCODE_MASK);
    if (token & SHADER_PARAM_BIT)
        return ShaderTokenFail(r.error, r.pos, "expected an instruction token, found 0x%08X", token);
    const ShaderOpInfo* info = ShaderOpFind(ins->opcode);
    // The phase marker may have no table entry, leaving info null; it has to return before
    // info->dst is read further down.
    if (!info && ins->opcode != SHADER_OP_PHASE)
        return ShaderTokenFail(r.error, r.pos, "unknown opcode %u", ins->opcode);
    ins->control = uint8_t(token >> SHADER_CONTROL_SHIFT);
    ins->predicated = token & SHADER_PREDICATED;
    ins->coissue = token & SHADER_COISSUE;
    uint32_t length = token >> SHADER_LENGTH_SHIFT & 0xF;
    ++r.pos;
    // Before model 2 the length bits are ignored, and operands are bounded by the end of the
    // stream alone.
    r.lengthKnown = r.version >= SHADER_V20;
    r.end = r.count;
    if (r.lengthKnown) {
        // pos is at most count here, so the subtraction cannot wrap. With count 10 and pos 8, a
        // length of 3 exceeds the 2 words left and is refused.
        if (length > r.count - r.pos)
            return ShaderTokenFail(r.error, ins->offset, "instruction length %u runs past the end of the stream", length);
        r.end = r.pos + length;
    }
    if (ins->opcode == SHADER_OP_PHASE)
        return r.pos == r.end || !r.lengthKnown ||
               ShaderTokenFail(r.error, ins->offset, "phase marker with length %u", length);

    if (ins->opcode == SHADER_OP_DCL) {
        if (!NeedWord(r))
            return false;
        ins->usage = r.words[r.pos];
        if (!(ins->usage & SHADER_PARAM_BIT))
            return ShaderTokenFail(r.error, r.pos, "declaration usage token 0x%08X lacks bit 31", ins->usage);
        ++r.pos;
    }
    ins->hasDst = info->dst;
    if (ins->hasDst && !ReadParam(r, &ins->dst, true))
        return false;
    if (ins->predicated && !ReadParam(r, &ins->pred, false))
        return false;
    ins->srcCount = uint8_t(ShaderOpSources(ins->opcode, r.pixel, r.version));
    for (int i = 0; i < ins->srcCount; ++i) {
        if (!ReadParam(r, &ins->src[i], false))
            return false;
    }
    for (int i = 0; i < ShaderOpLiterals(ins->opcode); ++i) {
        if (!NeedWord(r))
            return false;
        ins->values[i] = r.words[r.pos++];
    }
    // NeedWord has already caught a length that is too short; this catches one that is too long.
    // An instruction at offset 10 with three operand words ends at pos 14, so 14 - 10 - 1 = 3 is
    // reported against the declared length.
    if (r.lengthKnown && r.pos != r.end)
        return ShaderTokenFail(r.error, ins->offset, "instruction length %u does not match its %u operand words", length,
                    uint32_t(r.pos - ins->offset - 1));
    return true;
}

// Inverse of ReadParam: appends one word, or two for a relative parameter in models 2 and up.
void PutParam(std::vector<uint32_t>* words, const ShaderParam& p, bool dst, uint16_t version) {
    uint32_t type = p.type;
    uint32_t index = p.index;
    // Splits a flat constant number back into type and index: 2053 / 2048 = 1 selects
    // SHADER_REG_CONST2, and the remainder 5 is the register number.
    if (type == SHADER_REG_CONST && index >= SHADER_CONST_BANK) {
        type = SHADER_REG_CONST2 + index / SHADER_CONST_BANK - 1;
        index %= SHADER_CONST_BANK;
    }
    uint32_t token = SHADER_PARAM_BIT | ShaderParamTypeBits(type) | (index & SHADER_REGNUM_MASK);
    if (dst)
        token |= uint32_t(p.writeMask & 0xF) << SHADER_WRITEMASK_SHIFT | uint32_t(p.result & 0xF) << SHADER_RESULT_SHIFT |
                 uint32_t(p.shift & 0xF) << SHADER_DSTSHIFT_SHIFT;
    else
        token |= uint32_t(p.swizzle) << SHADER_SWIZZLE_SHIFT | uint32_t(p.modifier & 0xF) << SHADER_SRCMOD_SHIFT;
    if (p.relative)
        token |= SHADER_RELATIVE;
    words->push_back(token);
    // Multiplying by 0x55 repeats the component in all four swizzle fields: y (1) gives 0x55, w
    // (3) gives 0xFF. ReadParam looks at the lowest field only.
    if (p.relative && version >= SHADER_V20)
        words->push_back(SHADER_PARAM_BIT | ShaderParamTypeBits(p.relType) | p.relIndex |
                         uint32_t(p.relComponent & 3) * 0x55 << SHADER_SWIZZLE_SHIFT);
}

} // namespace

// Always returns false, so callers can return it directly or chain it after ||. A null error skips
// the formatting, and vsnprintf cuts longer messages to 199 characters.
bool ShaderTokenFail(std::string* error, size_t offset, const char* format, ...) {
    if (!error)
        return false;
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    *error = "token " + std::to_string(offset) + ": " + text;
    return false;
}

// wordCount stays 0 until the end token is reached. After a failure, code and comments may hold
// the instructions decoded before the bad word, so use the program only when this returns true.
bool ShaderTokenDecode(const uint32_t* words, size_t count, ShaderProgram* program, std::string* error) {
    // Keep the arrays' storage: a caller decoding many streams reuses one program.
    program->code.clear();
    program->comments.clear();
    program->wordCount = 0;
    if (!count)
        return ShaderTokenFail(error, 0, "stream is empty");
    uint32_t version = words[0];
    uint32_t kind = version & 0xFFFF0000;
    bool pixel = kind == SHADER_VERSION_PS;
    if ((kind != SHADER_VERSION_PS && kind != SHADER_VERSION_VS) || !ShaderModelFind(pixel, uint16_t(version)))
        return ShaderTokenFail(error, 0, "unsupported version token 0x%08X", version);
    program->pixel = pixel;
    program->major = uint8_t(version >> 8);
    program->minor = uint8_t(version);

    Reader r = {words, count, 1, count, false, program->Version(), pixel, error};
    while (r.pos < count) {
        uint32_t token = words[r.pos];
        uint32_t opcode = token & SHADER_OPCODE_MASK;
        // Matches on the opcode bits first, then compares the whole word, so an end opcode with
        // stray bits is reported as malformed. A word with the parameter bit set falls through to
        // ReadInstruction, which refuses it.
        if (opcode == SHADER_OP_END && !(token & SHADER_PARAM_BIT)) {
            if (token != SHADER_END_TOKEN)
                return ShaderTokenFail(error, r.pos, "malformed end token 0x%08X", token);
            program->wordCount = uint32_t(r.pos + 1);
            return true;
        }
        if (opcode == SHADER_OP_COMMENT && !(token & SHADER_PARAM_BIT)) {
            // Comments carry their length in a field of their own in every model, so they are
            // handled here and not by ReadInstruction.
            uint32_t length = (token & SHADER_COMMENT_MASK) >> SHADER_COMMENT_SHIFT;
            if (length > count - r.pos - 1)
                return ShaderTokenFail(error, r.pos, "comment of %u words is longer than the rest of the stream", length);
            ShaderInstruction comment;
            comment.offset = uint32_t(r.pos);
            comment.opcode = SHADER_OP_COMMENT;
            // Taken before the insert, so it is the index of this comment's first word. An index
            // stays valid when the vector grows.
            comment.commentFirst = uint32_t(program->comments.size());
            comment.commentCount = length;
            program->comments.insert(program->comments.end(), words + r.pos + 1, words + r.pos + 1 + length);
            program->code.push_back(comment);
            r.pos += 1 + length;
            continue;
        }
        // Constructed anew for each instruction because the readers leave fields that do not apply
        // at their defaults.
        ShaderInstruction ins;
        if (!ReadInstruction(r, &ins))
            return false;
        program->code.push_back(ins);
    }
    return ShaderTokenFail(error, count, "stream has no end token");
}

// The validator runs only on a completely decoded program; a decode failure keeps its own message.
bool ShaderTokenCheck(const uint32_t* words, size_t count, ShaderProgram* program, std::string* error) {
    return ShaderTokenDecode(words, count, program, error) && ShaderTokenValidate(*program, error);
}

// Does no checking: each comment's range must lie inside program.comments, and hasDst, srcCount
// and predicated must fit the opcode, or the words will not decode back to the same program.
void ShaderTokenEncode(const ShaderProgram& program, std::vector<uint32_t>* words) {
    uint16_t version = program.Version();
    words->clear();
    words->push_back(ShaderVersionToken(program.pixel, program.major, program.minor));
    for (const ShaderInstruction& ins : program.code) {
        // Kept as an index because the pushes below may reallocate the vector.
        size_t at = words->size();
        if (ins.opcode == SHADER_OP_COMMENT) {
            words->push_back(SHADER_OP_COMMENT | ins.commentCount << SHADER_COMMENT_SHIFT);
            words->insert(words->end(), program.comments.begin() + ins.commentFirst,
                          program.comments.begin() + ins.commentFirst + ins.commentCount);
            continue;
        }
        words->push_back(ins.opcode | uint32_t(ins.control) << SHADER_CONTROL_SHIFT |
                         (ins.predicated ? uint32_t(SHADER_PREDICATED) : 0u) | (ins.coissue ? uint32_t(SHADER_COISSUE) : 0u));
        if (ins.opcode == SHADER_OP_DCL)
            words->push_back(ins.usage);
        if (ins.hasDst)
            PutParam(words, ins.dst, true, version);
        // The flag written above makes the decoder expect this word, directly after the
        // destination.
        if (ins.predicated)
            PutParam(words, ins.pred, false, version);
        for (int i = 0; i < ins.srcCount; ++i)
            PutParam(words, ins.src[i], false, version);
        for (int i = 0; i < ShaderOpLiterals(ins.opcode); ++i)
            words->push_back(ins.values[i]);
        // The length is known only once the operands are written, since relative parameters take
        // two words. With the token at 10 and a size of 14, the field gets 3.
        if (version >= SHADER_V20)
            (*words)[at] |= uint32_t(words->size() - at - 1) << SHADER_LENGTH_SHIFT;
    }
    words->push_back(SHADER_END_TOKEN);
}
