// Encoding: the final instruction list as shader tokens, with its constant table.
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

// Turns the final instruction list into Direct3D 9 shader tokens. Encode builds a ShaderProgram
// with declarations first, then the literals' definitions, then the code, and tokenises it.
// DeclareRegisters derives the declarations from what the instructions read, and EncodeOperand
// maps a compiler operand to a hardware register through the Allocation, which must be complete by
// then. WriteConstantTable runs on the encoded words: it puts the table describing uniforms,
// samplers and loop counts behind the version token and checks the finished stream.
ShaderParam CCompiler::EncodeOperand(const Operand& o, bool dst, const Allocation& alloc) const {
    ShaderParam p;
    // Indexed by OperandKind, so the entries must stay in the order of that enum. Two kinds share
    // SHADER_REG_CONST because uniforms and literals live in the same constant file.
    static const uint8_t s_types[] = {0, SHADER_REG_TEMP, SHADER_REG_INPUT, SHADER_REG_CONST, SHADER_REG_CONST,
                                      SHADER_REG_OUTPUT, SHADER_REG_SAMPLER, SHADER_REG_MISCTYPE, SHADER_REG_TEXTURE,
                                      SHADER_REG_COLOROUT, SHADER_REG_DEPTHOUT, SHADER_REG_RASTOUT, SHADER_REG_ATTROUT,
                                      SHADER_REG_ADDR, SHADER_REG_LOOP, SHADER_REG_CONSTINT};
    p.type = s_types[o.kind];
    // For temporaries, samplers, loop counts and constants, o.reg is the compiler's own number and
    // needs the allocation to become a register. The remaining kinds already carry their hardware
    // index.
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
        // addr is a one-based id of a computed address, so 0 means the operand is read without
        // relative addressing. When the loop counter itself serves as the index, the read goes
        // through the loop register instead of the address register.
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
    program.minor = m_minor;
    DeclareRegisters(code, alloc, &program);
    // Only literals in literalOrder get a def. All four floats are copied, which relies on Source
    // having filled the components that hold no value of their own.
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
    // Appends one dcl. SHADER_PARAM_BIT is set on the usage word because Direct3D 9 marks
    // parameter tokens by their top bit; the caller supplies just the usage, index or texture type
    // bits.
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
    // Sized to at least 16 because pixel shaders below 3.0 read colour inputs by fixed number
    // without entering them in m_inputs, which may then be empty.
    std::vector<bool> readInput(std::max<size_t>(m_inputs.size(), 16), false), readTexture(8, false), readMisc(2, false);
    // Scanning the final code rather than the entry's parameters keeps an input that nothing reads
    // from being declared.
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
    // Before ps_3_0 the register itself says what it carries, so the usage stays 0 and m_inputs is
    // not consulted. Otherwise the register number is the position in m_inputs: TEXCOORD3 gives
    // usage 5 with 3 shifted into the index field.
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
        // The position register is declared with x and y (mask 0x3), the face register with x
        // alone (0x1).
        if (readMisc[r])
            declare(SHADER_REG_MISCTYPE, r, 0, r == SHADER_MISC_POSITION ? 0x3 : 0x1);
    }
    // Outputs are declared from m_outputs whether or not the code writes them, and the position in
    // that list is the register number.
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
        // Cube and volume samplers are told apart here; whatever else the sampler type says is
        // declared as 2D.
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
    table.version = ShaderVersionToken(m_pixel, m_major, m_minor);
    // Follows the order of allocation, so samplers and float constants can alternate in the table;
    // info.set tells a reader which register file the index belongs to.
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
            // A matrix is described by the way it occupies registers, one per row or one per
            // column. Without a matrix, float3 becomes a vector and float a scalar. The order of
            // the tests matters, since a matrix can also have more than one column.
            info.cls = t.matrix ? (t.rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS) : t.cols > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
            info.type = t.base == B_BOOL ? D3DXPT_BOOL : t.base == B_INT ? D3DXPT_INT : D3DXPT_FLOAT;
            info.rows = t.rows;
            info.columns = t.cols;
            info.elements = t.elements;
        }
        table.constants.push_back(std::move(info));
    }
    // Loop counts live in the integer register file, with numbering of their own, so they come
    // from intOrder and intRegister and take one register each.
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
    // The version token must stay first in the stream, so the comment goes between encoded[0] and
    // the rest of the code.
    words->push_back(encoded[0]);
    words->insert(words->end(), comment.begin(), comment.end());
    words->insert(words->end(), encoded.begin() + 1, encoded.end());
    // The check runs on the assembled words, comment included, so a mistake in the encoding or in
    // the table's placement becomes a compile error and not a bad shader handed to the caller.
    ShaderProgram check;
    std::string error;
    if (!ShaderTokenCheck(reinterpret_cast<const uint32_t*>(words->data()), words->size(), &check, &error))
        return Fail(m_at, "the generated " + m_profile + " code does not validate: " + error);
    return true;
}

}  // namespace Platform::Hlsl
