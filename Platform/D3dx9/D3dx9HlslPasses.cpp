// The passes over the instruction list, in the order Finish runs them.
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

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

}  // namespace Platform::Hlsl
