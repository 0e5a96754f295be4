// For tests: random valid shader programs of every model as assembly text, arithmetic over a
// few preloaded temporaries with static and dynamic flow control where the model has it,
// for a differential run of the translation against the interpreter.
//
// Vertex programs read v0..v3 (position, normal, texture coordinates 0 and 1) and c0..c15
// and write every temporary they used to oT0.. (o0.. declared as texture coordinates in
// vs_3_0). Pixel programs of 2.0 and 3.0 read t0, t1, v0, v1 (texture coordinates 0 and 1,
// colours 0 and 1) and c0..c15 and write their last result to oC0; ps 1.x programs load
// t0 and t1 with texcoord (texcrd in a first phase of ps_1_4) and leave their result in r0.
// Every program respects the limits the validator checks, so the assembler must take it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace shader_random {

// What a program holds that widens the tolerance of its comparison.
enum : uint32_t {
    RANDOM_APPROXIMATE = 1,     // rcp, rsq, exp, log, pow, nrm, lit, logp, expp
    RANDOM_SINCOS = 2,
};

struct Program {
    std::string text;
    uint32_t flags = 0;
    int outputs = 0;            // vertex: oT0..oT<outputs - 1> hold r0..
};

struct Model {
    const char* name;
    bool pixel;
    int major, minor;           // minor 1 of major 2 is 2_x
};

const Model MODELS[] = {
    {"vs_1_1", false, 1, 1}, {"vs_2_0", false, 2, 0}, {"vs_2_x", false, 2, 1}, {"vs_3_0", false, 3, 0},
    {"ps_1_1", true, 1, 1},  {"ps_1_2", true, 1, 2},  {"ps_1_3", true, 1, 3},  {"ps_1_4", true, 1, 4},
    {"ps_2_0", true, 2, 0},  {"ps_2_x", true, 2, 1},  {"ps_3_0", true, 3, 0},
};

class Generator {
public:
    Generator(const Model& model, uint32_t seed) : m(model), rng(seed) {}

    Program Make() {
        Program p;
        text = std::string(m.name) + "\n";
        if (m.pixel && m.major == 1)
            Model1Program();
        else if (m.pixel)
            Pixel();
        else
            Vertex(&p);
        p.text = text;
        p.flags = flags;
        return p;
    }

private:
    int Pick(int n) { return int(rng() % uint32_t(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    bool Model1() const { return m.pixel && m.major == 1; }
    bool V3() const { return m.major == 3; }
    bool V2x() const { return m.major == 3 || (m.major == 2 && m.minor == 1); }

    void Line(const std::string& line) { text += line + "\n"; }

    static std::string Mask(int mask) {
        if (mask == 0xF)
            return "";
        std::string s = ".";
        for (int i = 0; i < 4; ++i) {
            if (mask >> i & 1)
                s += "xyzw"[i];
        }
        return s;
    }

    std::string Swizzle(bool replicate) {
        if (replicate)
            return std::string(".") + "xyzw"[Pick(4)];
        if (Model1()) {
            // ps 1.x selects the whole register or a replicated alpha (blue from 1.4 on).
            return Chance(20) ? (m.minor == 4 && Chance(50) ? ".b" : ".a") : "";
        }
        if (Chance(50))
            return "";
        std::string s = ".";
        for (int i = 0; i < 4; ++i)
            s += "xyzw"[Pick(4)];
        return s;
    }

    // A source: a written temporary, or a constant or input within the read ports.
    struct Ports {
        int constant = -1, input = -1, texture = -1;
        int constants = 0, textures = 0;
    };
    std::string Register(Ports* ports, bool temporaryOnly = false) {
        int kind = temporaryOnly ? 0 : Pick(10);
        if (kind >= 6 && kind < 8) {
            // A constant: vertex shaders before 3.0 read one, ps 1.x two.
            int c = Pick(Model1() ? 8 : 16);
            bool limited = !m.pixel && m.major < 3;
            if (limited && ports->constant >= 0)
                c = ports->constant;
            if (Model1() && ports->constants >= 2)
                c = ports->constant;
            if (c != ports->constant)
                ++ports->constants;
            ports->constant = c;
            return "c" + std::to_string(c);
        }
        if (kind >= 8) {
            if (Model1()) {
                // v0, v1, and in ps 1.1-1.3 the coordinates loaded into t0 and t1.
                if (m.minor < 4 && Chance(50)) {
                    int t = Pick(2);
                    if (ports->textures >= 2 && t != ports->texture)
                        t = ports->texture;
                    if (t != ports->texture)
                        ++ports->textures;
                    ports->texture = t;
                    return "t" + std::to_string(t);
                }
                return "v" + std::to_string(Pick(2));
            }
            int v = Pick(m.pixel && !V3() ? 2 : 4);
            if (!m.pixel && m.major < 3 && ports->input >= 0)
                v = ports->input;
            ports->input = v;
            if (m.pixel && !V3())
                return (Chance(50) ? "t" : "v") + std::to_string(v);
            return "v" + std::to_string(v);
        }
        return "r" + std::to_string(written[Pick(int(written.size()))]);
    }

    std::string Source(Ports* ports, bool replicate = false, bool temporaryOnly = false) {
        std::string reg = Register(ports, temporaryOnly);
        std::string swizzle = Swizzle(replicate);
        if (Model1()) {
            static const char* const prefixes[] = {"", "", "-", "1-"};
            static const char* const suffixes[] = {"", "", "_bias", "_bx2", "_x2"};
            std::string prefix = prefixes[Pick(4)];
            std::string suffix = prefix == "1-" ? "" : suffixes[Pick(m.minor == 4 ? 5 : 4)];
            return prefix + reg + suffix + swizzle;
        }
        if (V3() && Chance(15))
            return (Chance(50) ? "-" : "") + reg + "_abs" + swizzle;
        return (Chance(20) ? "-" : "") + reg + swizzle;
    }

    int Temporary() {
        int count = Model1() ? (m.minor == 4 ? 6 : 2) : 6;
        return Pick(count);
    }

    void Wrote(int reg) {
        for (int w : written) {
            if (w == reg)
                return;
        }
        written.push_back(reg);
    }

    std::string Modifiers() {
        std::string s;
        if (Model1()) {
            static const char* const shifts[] = {"", "", "", "_x2", "_x4", "_d2", "_x8", "_d4", "_d8"};
            s += shifts[Pick(m.minor == 4 ? 9 : 6)];
        }
        if ((m.pixel || V3()) && Chance(20))
            s += "_sat";
        return s;
    }

    // One arithmetic instruction of the vertex and 2.0+ pixel models.
    void Arithmetic() {
        struct Op {
            const char* name;
            int sources;
            int kind;           // 0 vector, 1 scalar, 2 fixed form
        };
        std::vector<Op> ops = {{"mov", 1, 0}, {"add", 2, 0}, {"mul", 2, 0}, {"mad", 3, 0}, {"dp3", 2, 0},
                               {"dp4", 2, 0}, {"min", 2, 0}, {"max", 2, 0}, {"frc", 1, 0}, {"rcp", 1, 1},
                               {"rsq", 1, 1}, {"exp", 1, 1}, {"log", 1, 1}, {"matrix", 2, 2}};
        if (!m.pixel)
            ops.insert(ops.end(), {{"sub", 2, 0}, {"slt", 2, 0}, {"sge", 2, 0}, {"lit", 1, 2}, {"dst", 2, 0}});
        if (m.major == 1)
            ops.insert(ops.end(), {{"expp", 1, 1}, {"logp", 1, 1}, {"a0", 1, 2}});
        if (m.major >= 2)
            ops.insert(ops.end(), {{"abs", 1, 0}, {"lrp", 3, 0}, {"pow", 2, 1}, {"nrm", 1, 2}, {"crs", 2, 2},
                                   {"sincos", 1, 2}});
        if (m.major >= 2 && !m.pixel)
            ops.insert(ops.end(), {{"sgn", 1, 2}, {"mova", 1, 2}});
        if (m.pixel)
            ops.insert(ops.end(), {{"cmp", 3, 0}, {"dp2add", 3, 2}});
        if (V2x())
            ops.push_back({"setp", 2, 2});
        const Op& op = ops[Pick(int(ops.size()))];
        std::string name = op.name;
        Ports ports;
        int dst = Temporary();
        int mask = 1 + Pick(15);
        std::string predicate;
        if (predicated && Chance(40))
            predicate = Chance(50) ? "(p0) " : "(!p0.x) ";
        if (op.kind == 1) {
            flags |= RANDOM_APPROXIMATE;
            std::string line = predicate + name + Modifiers() + " r" + std::to_string(dst) + Mask(mask) + ", " +
                               Source(&ports, true);
            if (op.sources == 2)
                line += ", " + Source(&ports, true);
            Line(line);
            Wrote(dst);
            return;
        }
        if (name == "matrix") {
            static const char* const names[] = {"m4x4", "m4x3", "m3x4", "m3x3", "m3x2"};
            static const int masks[] = {0xF, 0x7, 0xF, 0x7, 0x3};
            int k = Pick(5);
            // The rows are constants: the first operand is no other constant.
            std::string first = Chance(50) ? "r" + std::to_string(written[Pick(int(written.size()))])
                                           : Register(&ports, false);
            if (first[0] == 'c')
                first = "r" + std::to_string(written[0]);
            Line(predicate + names[k] + Modifiers() + " r" + std::to_string(dst) + Mask(masks[k]) + ", " + first +
                 ", c" + std::to_string(Pick(12)));
            Wrote(dst);
            return;
        }
        if (name == "lit") {
            flags |= RANDOM_APPROXIMATE;
            Line(predicate + "lit r" + std::to_string(dst) + Mask(mask) + ", " + Source(&ports));
        } else if (name == "nrm") {
            flags |= RANDOM_APPROXIMATE;
            Line(predicate + "nrm" + Modifiers() + " r" + std::to_string(dst) + Mask(mask) + ", " + Source(&ports));
        } else if (name == "crs") {
            // Operands that are no destination of the instruction.
            std::string a = Source(&ports, false, true), b = Source(&ports, false, true);
            if (a.find("r" + std::to_string(dst)) != std::string::npos || b.find("r" + std::to_string(dst)) != std::string::npos)
                return;
            Line(predicate + "crs" + Modifiers() + " r" + std::to_string(dst) + Mask(1 + Pick(7)) + ", " + a + ", " + b);
        } else if (name == "sincos") {
            flags |= RANDOM_SINCOS;
            // The operand is kept within [-pi, pi], where the instruction is defined: c15 holds
            // 2 pi and pi.
            Line("frc r" + std::to_string(dst) + ", " + Source(&ports, false, true));
            Line("mad r" + std::to_string(dst) + ", r" + std::to_string(dst) + ", c15.x, -c15.y");
            std::string operand = "r" + std::to_string(dst) + "." + "xyzw"[Pick(4)];
            std::string line = predicate + "sincos" + Modifiers() + " r" + std::to_string(dst) + Mask(1 + Pick(3)) + ", " +
                               operand;
            if (!V3())
                line += ", c14, c15";
            Line(line);
        } else if (name == "dp2add") {
            Line(predicate + "dp2add" + Modifiers() + " r" + std::to_string(dst) + Mask(mask) + ", " + Source(&ports) +
                 ", " + Source(&ports) + ", " + Source(&ports, true));
        } else if (name == "sgn") {
            Line(predicate + "sgn r" + std::to_string(dst) + Mask(mask) + ", " + Source(&ports) + ", r10, r11");
        } else if (name == "mova" || name == "a0") {
            // An address, then a relative read through it.
            std::string src = "r" + std::to_string(written[Pick(int(written.size()))]) + "." + "xyzw"[Pick(4)];
            Line(name == "mova" ? "mova a0.x, " + src : "mov a0.x, " + src);
            Line("mov r" + std::to_string(dst) + Mask(mask) + ", c[a0.x + " + std::to_string(4 + Pick(8)) + "]");
        } else if (name == "setp") {
            static const char* const compares[] = {"gt", "lt", "ge", "le", "eq", "ne"};
            Line(std::string("setp_") + compares[Pick(6)] + " p0" + Mask(mask) + ", " + Source(&ports) + ", " +
                 Source(&ports));
            predicated = true;
            return;
        } else {
            std::string line = predicate + name + Modifiers() + " r" + std::to_string(dst) + Mask(mask);
            for (int i = 0; i < op.sources; ++i)
                line += ", " + Source(&ports);
            Line(line);
        }
        Wrote(dst);
    }

    // An arithmetic instruction, or now and then a block of one or two: an if on a boolean
    // constant or (2_x and 3.0) a comparison, with or without else; a rep; a loop whose aL
    // indexes constants (vertex shaders) or inputs (ps_3_0).
    void Statement() {
        std::vector<int> kinds;
        bool vertex2 = !m.pixel && m.major >= 2;
        if (vertex2 || V2x())
            kinds.insert(kinds.end(), {0, 1});
        if (vertex2 || V3())
            kinds.push_back(2);
        if (V2x())
            kinds.push_back(3);
        if (kinds.empty() || !Chance(25)) {
            Arithmetic();
            return;
        }
        int kind = kinds[Pick(int(kinds.size()))];
        auto body = [&] {
            Arithmetic();
            if (Chance(40))
                Arithmetic();
        };
        if (kind == 1) {
            Line("rep i" + std::to_string(Pick(4)));
            body();
            Line("endrep");
            return;
        }
        if (kind == 2) {
            Line("loop aL, i" + std::to_string(Pick(4)));
            int dst = Temporary();
            std::string reg = "r" + std::to_string(written[Pick(int(written.size()))]);
            Line("add r" + std::to_string(dst) + ", " + reg + ", " +
                 (m.pixel ? "v[aL]" : "c[aL + " + std::to_string(4 + Pick(8)) + "]"));
            Wrote(dst);
            if (Chance(50))
                Arithmetic();
            Line("endloop");
            return;
        }
        if (kind == 0) {
            Line("if b" + std::to_string(Pick(4)));
        } else {
            static const char* const compares[] = {"gt", "lt", "ge", "le", "eq", "ne"};
            Ports ports;
            std::string a = Source(&ports, true), b = Source(&ports, true);
            Line(std::string("if_") + compares[Pick(6)] + " " + a + ", " + b);
        }
        body();
        if (Chance(50)) {
            Line("else");
            body();
        }
        Line("endif");
    }

    void Vertex(Program* p) {
        Line("dcl_position v0\ndcl_normal v1\ndcl_texcoord0 v2\ndcl_texcoord1 v3");
        if (V3()) {
            for (int i = 0; i < 8; ++i)
                Line("dcl_texcoord" + std::to_string(i) + " o" + std::to_string(i));
            Line("dcl_position o8");
        }
        // Defined constants where relative reads land.
        for (int k = Pick(3); k > 0; --k) {
            std::string def = "def c" + std::to_string(4 + Pick(10));
            for (int i = 0; i < 4; ++i)
                def += ", " + std::to_string(Pick(6001) - 3000) + "e-3";
            Line(def);
        }
        Line(V3() ? "mov o8, v0" : "mov oPos, v0");
        Preload();
        int count = 3 + Pick(8);
        for (int i = 0; i < count; ++i)
            Statement();
        for (int r = 0; r < 6; ++r)
            Line((V3() ? "mov o" : "mov oT") + std::to_string(r) + ", r" + std::to_string(r));
        p->outputs = 6;
    }

    // r0..r5 from inputs and constants, one of each per instruction.
    void Preload() {
        static const char* const loads[] = {"mov r0, v0", "mov r1, c1", "mov r2, v1.yzwx",
                                            "mov r3, c3", "mov r4, v2",   "mov r5, v3.wzyx"};
        for (int r = 0; r < 6; ++r) {
            Line(loads[r]);
            Wrote(r);
        }
        if (m.pixel) {
            // Pixel inputs are t#/v# of 2.0 and v0..v3 of 3.0.
            text = ReplaceInputs(text);
        }
    }

    std::string ReplaceInputs(const std::string& s) const {
        if (V3())
            return s;
        std::string out = s;
        // v2 and v3 of the vertex forms are t0 and t1 here.
        for (auto [from, to] : {std::pair<const char*, const char*>{"v2", "t0"}, {"v3", "t1"}}) {
            for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 2))
                out.replace(at, 2, to);
        }
        return out;
    }

    void Pixel() {
        Line(V3() ? "dcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_color0 v2\ndcl_color1 v3" : "dcl t0\ndcl t1\ndcl v0\ndcl v1");
        Preload();
        int count = 3 + Pick(8);
        for (int i = 0; i < count; ++i)
            Statement();
        Line("mov oC0, r" + std::to_string(LastWritten()));
    }

    // The temporary the last instruction wrote (the one before a relative read's mova too).
    int LastWritten() const {
        size_t end = text.size() - 1;
        while (true) {
            size_t start = text.rfind('\n', end - 1);
            std::string line = text.substr(start + 1, end - start - 1);
            size_t space = line.find(' ');
            if (line[0] == '(')
                space = line.find(' ', space + 1);
            if (space != std::string::npos && line.compare(space + 1, 1, "r") == 0)
                return line[space + 2] - '0';
            if (start == 0 || start == std::string::npos)
                return 0;
            end = start;
        }
    }

    // ps 1.x: coordinates first, then at most seven arithmetic slots, the result in r0.
    void Model1Program() {
        bool v14 = m.minor == 4;
        if (v14) {
            Line("texcrd r2.rgb, t0\ntexcrd r3.rgb, t1\nphase");
            Wrote(2);
            Wrote(3);
        } else {
            Line("texcoord t0\ntexcoord t1");
        }
        Line("mov r0, v0");
        Line("mov r1, v1");
        Wrote(0);
        Wrote(1);
        int slots = 2 + Pick(4);   // with the two loads and the last move: at most 8
        for (int i = 0; i < slots; ++i) {
            if (Chance(30)) {
                // A co-issued pair: colour, then alpha.
                // The second reads before the first writes.
                int first = Model1Instruction(0x7, false, false);
                Model1Instruction(0x8, true);
                Wrote(first);
            } else {
                Model1Instruction(Chance(70) ? 0xF : Chance(50) ? 0x7 : 0x8, false);
            }
        }
        if (lastModel1 != 0)
            Line("mov r0, r" + std::to_string(lastModel1));
    }

    // Returns the temporary written, noted as written unless `note` is false.
    int Model1Instruction(int mask, bool coissue, bool note = true) {
        std::vector<std::pair<const char*, int>> ops = {{"mov", 1}, {"add", 2}, {"sub", 2}, {"mul", 2},
                                                        {"mad", 3}, {"lrp", 3}, {"dp3", 2}, {"cnd", 3}};
        if (m.minor >= 2)
            ops.insert(ops.end(), {{"dp4", 2}, {"cmp", 3}});
        auto [name, sources] = ops[Pick(int(ops.size()))];
        std::string op = name;
        // dp3 and dp4 write colour and alpha alike; a co-issued alpha takes another.
        if ((op == "dp3" || op == "dp4") && (coissue || mask == 0x8))
            op = "mul", sources = 2;
        if (op == "dp4" && mask != 0xF)
            op = "add";
        Ports ports;
        int dst = m.minor == 4 ? Temporary() : Pick(2);
        std::string line = std::string(coissue ? "+" : "") + op + Modifiers() + " r" + std::to_string(dst) + Mask(mask);
        for (int i = 0; i < sources; ++i) {
            if (op == "cnd" && i == 0 && m.minor < 4) {
                line += ", r0.a";
                continue;
            }
            line += ", " + Source(&ports);
        }
        Line(line);
        if (note)
            Wrote(dst);
        lastModel1 = dst;
        return dst;
    }

    const Model& m;
    std::mt19937 rng;
    std::string text;
    std::vector<int> written;
    uint32_t flags = 0;
    bool predicated = false;
    int lastModel1 = 0;
};

}  // namespace shader_random
