// Register allocation: constants, samplers, loop counts, literals and temporaries, and the
// profile's limits.
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

uint32_t RegisterCount(const Type& t) {
    uint32_t per = t.matrix ? (t.rowMajor ? t.rows : t.cols) : 1;
    return per * std::max<uint32_t>(t.elements, 1);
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

}  // namespace Platform::Hlsl
