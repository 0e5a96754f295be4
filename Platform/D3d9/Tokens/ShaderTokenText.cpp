// Assembly text of shader token streams: the disassembler and the assembler.
//
// One line per instruction:
//   [+][(!p0.x) ]mnemonic[_modifiers] dst, src, ...
// with source modifiers as "-r0", "1-r0", "r0_bias", "r0_bx2", "r0_x2", "r0_dz", "r0_dw",
// "r0_abs", "!b0", relative addresses as "c[a0.x + 65]" and "v[aL + 2]", masks and
// swizzles as ".xyz" or ".rgba" (a short swizzle repeats its last component).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

namespace {

// Converts shader programs to assembly text and back. Disassembly walks the decoded instructions
// and builds each line from the mnemonic, the registers and the literals. Assembly runs one cursor
// over the text, collects instructions together with their source positions, encodes them, then
// decodes and validates the resulting words so that a failure can be reported by line and column.
// Both directions share the name tables below, so a spelling changed there changes for the writer
// and the reader at once. The version has to be known before anything else is parsed, because
// mnemonics, register names and source counts depend on it.
const char* const s_usageNames[SHADER_USAGE_COUNT] = {
    "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
    "binormal", "tessfactor", "positiont", "color", "fog", "depth", "sample",
};

// Indexed by SHADER_COMPARE_*. Those values start at 1, so slot 0 is only a filler.
const char* const s_compareNames[7] = {"", "gt", "eq", "ge", "lt", "ne", "le"};

// Indexed by the texture type of a sampler declaration. Slots 0 and 1 are null, so code that
// indexes with an arbitrary type must test the entry as well as the range.
const char* const s_textureTypeNames[5] = {nullptr, nullptr, "2d", "cube", "volume"};

// The pieces that SourceText puts around a register. Negation is kept apart from the prefix
// because it can occur together with a suffix, as in "-r0_bias".
struct SourceModifierText {
    bool negate;
    const char* prefix;         // "1-" or "!"
    const char* suffix;         // "_bias" ...
};

// Indexed by SHADER_SRCMOD_*.
const SourceModifierText s_srcMods[SHADER_SRCMOD_COUNT] = {
    {false, "", ""},       {true, "", ""},      {false, "", "_bias"}, {true, "", "_bias"},
    {false, "", "_bx2"},   {true, "", "_bx2"},  {false, "1-", ""},    {false, "", "_x2"},
    {true, "", "_x2"},     {false, "", "_dz"},  {false, "", "_dw"},   {false, "", "_abs"},
    {true, "", "_abs"},    {false, "!", ""},
};

// Registers written by name alone, without a number.
struct NamedRegister {
    const char* name;
    uint8_t type;
    uint8_t index;
};

// Searched by type and index when writing and by name, ignoring case, when reading. An index that
// is not listed falls through to the numbered form.
const NamedRegister s_namedRegisters[] = {
    {"oPos", SHADER_REG_RASTOUT, SHADER_RASTOUT_POSITION},
    {"oFog", SHADER_REG_RASTOUT, SHADER_RASTOUT_FOG},
    {"oPts", SHADER_REG_RASTOUT, SHADER_RASTOUT_POINT_SIZE},
    {"oDepth", SHADER_REG_DEPTHOUT, 0},
    {"vPos", SHADER_REG_MISCTYPE, SHADER_MISC_POSITION},
    {"vFace", SHADER_REG_MISCTYPE, SHADER_MISC_FACE},
    {"aL", SHADER_REG_LOOP, 0},
};

// Prefix of a numbered register, nullptr for the named ones and unknown types.
const char* RegisterPrefix(uint8_t type, bool pixel, uint16_t version) {
    // Types 3 and 6 each stand for two kinds of register. Type 3 is t# in a pixel shader and a# in
    // a vertex shader; type 6 is o# in vs_3_0 and oT# otherwise. The shader kind and version must
    // therefore be those of the program being handled.
    switch (type) {
    case SHADER_REG_TEMP: return "r";
    case SHADER_REG_INPUT: return "v";
    case SHADER_REG_CONST: return "c";
    case SHADER_REG_ADDR: return pixel ? "t" : "a";
    case SHADER_REG_ATTROUT: return "oD";
    case SHADER_REG_OUTPUT: return !pixel && version >= SHADER_V30 ? "o" : "oT";
    case SHADER_REG_CONSTINT: return "i";
    case SHADER_REG_COLOROUT: return "oC";
    case SHADER_REG_SAMPLER: return "s";
    case SHADER_REG_CONSTBOOL: return "b";
    case SHADER_REG_TEMPFLOAT16: return "half";
    case SHADER_REG_LABEL: return "l";
    case SHADER_REG_PREDICATE: return "p";
    default: return nullptr;
    }
}

const char s_xyzw[] = "xyzw";

std::string MaskText(uint8_t mask) {
    // A full mask is the default of ParseDestination, so it can be left out of the text.
    if (mask == 0xF)
        return "";
    std::string text = ".";
    for (int i = 0; i < 4; ++i) {
        if (mask & (1 << i))
            text += s_xyzw[i];
    }
    return text;
}

std::string SwizzleText(uint8_t swizzle) {
    if (swizzle == SHADER_SWIZZLE_XYZW)
        return "";
    std::string text = ".";
    int first = ShaderSwizzleComponent(swizzle, 0);
    // Multiplying by 0x55 copies a two-bit component into all four places: component 2 gives 0xAA,
    // which is written ".z".
    if (swizzle == first * 0x55)
        return text + s_xyzw[first];
    // A short swizzle repeats its last component: ".xyzz" is written ".xyz".
    int count = 4;
    // For 0xA4 the components are x, y, z, z. The last two match, so count drops to 3; z and y
    // differ, so it stops there and ".xyz" is written.
    while (count > 1 && ShaderSwizzleComponent(swizzle, count - 1) == ShaderSwizzleComponent(swizzle, count - 2))
        --count;
    for (int i = 0; i < count; ++i)
        text += s_xyzw[ShaderSwizzleComponent(swizzle, i)];
    return text;
}

// The register with its relative address: "c12", "c[a0.x + 65]", "o[aL]".
std::string RegisterText(const ShaderParam& p, bool pixel, uint16_t version) {
    if (!p.relative)
        return ShaderRegisterName(p.type, p.index, pixel, version);
    const char* prefix = RegisterPrefix(p.type, pixel, version);
    // With a relative address the index moves inside the brackets, so only the prefix is written
    // in front. A type without a prefix falls back to its whole name.
    std::string text = prefix ? prefix : ShaderRegisterName(p.type, p.index, pixel, version);
    text += '[';
    // The address register is named as in a vertex shader whatever the program is, because type 3
    // would come out as "t" with pixel set. aL is written without a component.
    if (p.relType == SHADER_REG_LOOP)
        text += "aL";
    else
        text += ShaderRegisterName(p.relType, p.relIndex, false, version) + "." + s_xyzw[p.relComponent & 3];
    // An offset of 0 is left out, giving "o[aL]"; ParseRelative starts from 0 and reads that back
    // the same way.
    if (p.index)
        text += " + " + std::to_string(p.index);
    return text + ']';
}

std::string SourceText(const ShaderParam& p, bool pixel, uint16_t version) {
    // A modifier outside the table is written as if there were none, which keeps the index in
    // bounds. For SHADER_SRCMOD_SIGNNEG on r0 with swizzle 0xAA the pieces join to "-r0_bx2.z".
    const SourceModifierText& mod = s_srcMods[p.modifier < SHADER_SRCMOD_COUNT ? p.modifier : 0];
    std::string text = mod.negate ? "-" : "";
    text += mod.prefix;
    text += RegisterText(p, pixel, version);
    text += mod.suffix;
    return text + SwizzleText(p.swizzle);
}

// A float that reads back to the same bits; non-finite values as their bits in hex.
std::string FloatText(uint32_t bits) {
    float value;
    memcpy(&value, &bits, 4);
    char text[32];
    // Infinities and NaNs are written as raw bits, because ParseLiteral takes a hexadecimal def
    // value as bits and so keeps a NaN payload.
    if (!std::isfinite(value)) {
        snprintf(text, sizeof(text), "0x%08x", bits);
        return text;
    }
    // Six digits keep common values short: 0.1f is written "0.1" and reads back equal. Nine digits
    // are enough to identify any finite float, so the second try is the last one needed. The
    // comparison is made on bytes so that the sign of a negative zero counts.
    for (int precision : {6, 9}) {
        snprintf(text, sizeof(text), "%.*g", precision, double(value));
        float back = strtof(text, nullptr);
        if (!memcmp(&back, &value, 4))
            break;
    }
    return text;
}

// True when a declaration carries a usage in text: vertex shaders, ps_3_0 inputs, or any
// declaration whose usage word is not plain.
bool DeclarationHasUsage(const ShaderInstruction& ins, bool pixel, uint16_t version) {
    // Samplers carry a texture type in the same word, and vPos and vFace are identified by their
    // register alone.
    if (ins.dst.type == SHADER_REG_SAMPLER || ins.dst.type == SHADER_REG_MISCTYPE)
        return false;
    // Usage 0 with index 0 means position, so the word itself cannot show whether a usage was
    // meant. Where the model expects one it is written even when zero; for ps_2_0 and ps_2_x a
    // plain word yields just "dcl t0".
    return !pixel || version >= SHADER_V30 || (ins.usage & ~SHADER_PARAM_BIT);
}

std::string MnemonicText(const ShaderInstruction& ins, bool pixel, uint16_t version) {
    const ShaderOpInfo* info = ShaderOpFind(ins.opcode);
    // The phase marker has no entry in the opcode table, so a failed lookup is written as "phase".
    // Comments must be filtered out before this point, as ShaderTokenDisassemble does.
    std::string text = info ? info->name : "phase";
    // One opcode has two spellings: "tex" in ps_1_1 to ps_1_3, and "texld" with an optional p or b
    // elsewhere. ParseMnemonic makes the same split.
    if (ins.opcode == SHADER_OP_TEX && (version >= SHADER_V14 || !pixel)) {
        text = "texld";
        if (ins.control == SHADER_TEXLD_PROJECT)
            text += 'p';
        else if (ins.control == SHADER_TEXLD_BIAS)
            text += 'b';
    } else if (ins.opcode == SHADER_OP_TEXCOORD && version == SHADER_V14) {
        text = "texcrd";
    } else if (info && (info->flags & SHADER_OPF_COMPARE) && ins.control < 7) {
        text += '_';
        text += s_compareNames[ins.control];
    } else if (ins.opcode == SHADER_OP_DCL) {
        uint32_t usage = ins.usage & SHADER_DCL_USAGE_MASK;
        uint32_t usageIndex = (ins.usage & SHADER_DCL_INDEX_MASK) >> SHADER_DCL_INDEX_SHIFT;
        if (ins.dst.type == SHADER_REG_SAMPLER) {
            uint32_t textureType = (ins.usage & SHADER_DCL_TEXTYPE_MASK) >> SHADER_DCL_TEXTYPE_SHIFT;
            if (textureType < 5 && s_textureTypeNames[textureType])
                text += std::string("_") + s_textureTypeNames[textureType];
        } else if (DeclarationHasUsage(ins, pixel, version) && usage < SHADER_USAGE_COUNT) {
            text += std::string("_") + s_usageNames[usage];
            if (usageIndex)
                text += std::to_string(usageIndex);
        }
    }
    if (!ins.hasDst)
        return text;
    // The shift is a signed four-bit number, so masking maps negative values to the upper slots:
    // -1 becomes 15, "_d2", and -3 becomes 13, "_d8". The empty slots are amounts without a
    // spelling.
    static const char* const shifts[] = {"", "_x2", "_x4", "_x8", "", "", "", "", "", "", "", "", "", "_d8", "_d4", "_d2"};
    text += shifts[ins.dst.shift & 0xF];
    if (ins.dst.result & SHADER_RESULT_SATURATE)
        text += "_sat";
    if (ins.dst.result & SHADER_RESULT_PARTIAL)
        text += "_pp";
    if (ins.dst.result & SHADER_RESULT_CENTROID)
        text += "_centroid";
    return text;
}

std::string InstructionText(const ShaderProgram& program, const ShaderInstruction& ins) {
    bool pixel = program.pixel;
    uint16_t version = program.Version();
    std::string text;
    if (ins.coissue)
        text += '+';
    if (ins.predicated)
        text += "(" + SourceText(ins.pred, pixel, version) + ") ";
    text += MnemonicText(ins, pixel, version);
    // The first parameter follows a space and later ones a comma, whether or not there is a
    // destination. Literals always start with a comma, since def, defi and defb all have a
    // destination.
    const char* separator = " ";
    if (ins.hasDst) {
        text += separator + RegisterText(ins.dst, pixel, version) + MaskText(ins.dst.writeMask);
        separator = ", ";
    }
    for (int i = 0; i < ins.srcCount; ++i) {
        text += separator + SourceText(ins.src[i], pixel, version);
        separator = ", ";
    }
    switch (ins.opcode) {
    case SHADER_OP_DEF:
        for (int i = 0; i < 4; ++i)
            text += ", " + FloatText(ins.values[i]);
        break;
    case SHADER_OP_DEFI:
        for (int i = 0; i < 4; ++i)
            text += ", " + std::to_string(int32_t(ins.values[i]));
        break;
    case SHADER_OP_DEFB:
        // Values other than 0 and 1 are written as numbers, so an unusual word stays visible and
        // ParseLiteral can read it back.
        text += ins.values[0] == 0 ? ", false" : ins.values[0] == 1 ? ", true" : ", " + std::to_string(ins.values[0]);
        break;
    default:
        break;
    }
    return text;
}

} // namespace

std::string ShaderRegisterName(uint8_t type, uint16_t index, bool pixel, uint16_t version) {
    // The special names go first. Their types have no prefix, so an index missing from the table
    // ends in the generic form, for example "reg4_7" for type 4 and index 7.
    for (const NamedRegister& named : s_namedRegisters) {
        if (named.type == type && named.index == index)
            return named.name;
    }
    const char* prefix = RegisterPrefix(type, pixel, version);
    return (prefix ? prefix : "reg" + std::to_string(type) + "_") + std::to_string(index);
}

std::string ShaderTokenDisassemble(const ShaderProgram& program) {
    std::string text = ShaderModelName(program.pixel, program.major, program.minor) + "\n";
    for (const ShaderInstruction& ins : program.code) {
        // Comment words have no assembly form, so assembling this text again yields a stream
        // without them.
        if (ins.opcode == SHADER_OP_COMMENT)
            continue;
        text += InstructionText(program, ins);
        text += '\n';
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// Assembler

namespace {

// Cursor and state of one assembly run. pos moves between lineStart and lineEnd of the current
// line, and nextStart tells NextLine where to go on. The parse methods return false after
// recording an error, and callers pass that straight up, so nothing is retried after a failure.
// Used for one text only, since nothing resets the positions.
struct Assembler {
    std::string_view text;
    std::string* error;
    size_t lineStart = 0;
    size_t pos = 0;
    int line = 0;
    size_t lineEnd = 0;
    size_t nextStart = 0;

    bool pixel = false;
    uint16_t version = 0;

    // Where each assembled instruction and its parameters came from, for validator errors.
    struct Origin {
        int line;
        int column;
        // Columns count from 1, so 0 marks a parameter that the instruction does not have.
        int params[6];  // columns of dst, pred, src 0-3
    };
    // Grows in step with program.code, so entry i belongs to instruction i; FailAt depends on this
    // pairing.
    std::vector<Origin> origins;

    int Column() const { return int(pos - lineStart) + 1; }
    // Always returns false, so callers can report and leave in one statement. The line number
    // comes from the member, which is why FailAt sets it before calling.
    bool Fail(int column, const std::string& message) const {
        if (error)
            *error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
        return false;
    }
    bool FailHere(const std::string& message) const { return Fail(Column(), message); }

    // Yields a null character at the end of the line, so character tests simply fail there. Code
    // that searches a string for the result must rule the null out itself.
    char Peek() const { return pos < lineEnd ? text[pos] : '\0'; }
    void SkipSpace() {
        while (pos < lineEnd && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
            ++pos;
    }
    // Blanks are skipped even when the character does not match, so a refused Accept can still
    // move pos. ParseSource and ParseDestination thereby allow a space before a swizzle or mask.
    bool Accept(char c) {
        SkipSpace();
        if (Peek() != c)
            return false;
        ++pos;
        return true;
    }
    std::string Word() {
        size_t start = pos;
        // Underscores and dots count as part of a word, so a mnemonic arrives with all its
        // modifiers and a source suffix may arrive with the swizzle glued to it.
        while (pos < lineEnd && (isalnum(uint8_t(text[pos])) || text[pos] == '_' || text[pos] == '.'))
            ++pos;
        return std::string(text.substr(start, pos - start));
    }
    static std::string Lower(std::string s) {
        for (char& c : s)
            c = char(tolower(uint8_t(c)));
        return s;
    }

    // Advances to the next line holding something; false at the end of the text.
    bool NextLine() {
        // Using <= lets an empty text count as one empty line. The last line sets nextStart to
        // size + 1, which ends the search on the next call. Blank lines still advance the line
        // number, so errors name the real line.
        while (nextStart <= text.size()) {
            lineStart = nextStart;
            size_t end = text.find('\n', lineStart);
            lineEnd = end == std::string_view::npos ? text.size() : end;
            nextStart = lineEnd + 1;
            ++line;
            for (size_t i = lineStart; i < lineEnd; ++i) {
                // Shortening lineEnd hides the comment from every later parse step, so none of
                // them needs to know about comments.
                if (text[i] == ';' || (text[i] == '/' && i + 1 < lineEnd && text[i + 1] == '/')) {
                    lineEnd = i;
                    break;
                }
            }
            pos = lineStart;
            SkipSpace();
            if (pos < lineEnd)
                return true;
        }
        return false;
    }

    bool ParseVersion(ShaderProgram* program) {
        int column = Column();
        std::string word = Lower(Word());
        for (bool isPixel : {false, true}) {
            for (uint16_t v : {SHADER_V11, SHADER_V12, SHADER_V13, SHADER_V14, SHADER_V20, SHADER_V2X, SHADER_V30}) {
                if (ShaderModelName(isPixel, uint8_t(v >> 8), uint8_t(v)) == word) {
                    // The members are set before ExpectLineEnd runs, because its look at a
                    // following mnemonic already depends on the shader kind and version.
                    program->pixel = pixel = isPixel;
                    program->major = uint8_t(v >> 8);
                    program->minor = uint8_t(v);
                    version = v;
                    return ExpectLineEnd();
                }
            }
        }
        return Fail(column, "expected a shader version such as vs_2_0, found '" + word + "'");
    }

    // The end of an instruction: the end of its line, or the mnemonic of the next one on the
    // same line ("vs_2_0 dcl_position v0 mov oPos, v0"), since each instruction has a fixed
    // number of parameters.
    bool ExpectLineEnd() {
        SkipSpace();
        if (pos >= lineEnd)
            return true;
        size_t at = pos;
        // Only a scratch instruction for the trial parse. If that parse fails, it has already
        // written its own error, which the FailHere below replaces; pos is put back in either case
        // so that ParseInstruction reads the mnemonic itself.
        ShaderInstruction next;
        bool another = Peek() == '+' || (isalpha(uint8_t(Peek())) && ParseMnemonic(&next));
        pos = at;
        return another || FailHere("unexpected text after the instruction");
    }

    // A register name: "r3", "oPos", "c" (with `bare` set when the number is left out).
    bool ParseRegister(ShaderParam* p, bool* bare) {
        SkipSpace();
        int column = Column();
        size_t start = pos;
        // Letters and digits are split here, so "oT2" becomes "oT" and 2. Names without a number,
        // such as "oPos", are tried before the numbered prefixes.
        while (pos < lineEnd && isalpha(uint8_t(text[pos])))
            ++pos;
        std::string letters(text.substr(start, pos - start));
        std::string lower = Lower(letters);
        for (const NamedRegister& named : s_namedRegisters) {
            if (Lower(named.name) == lower) {
                p->type = named.type;
                p->index = named.index;
                *bare = false;
                return true;
            }
        }
        size_t digits = pos;
        while (pos < lineEnd && isdigit(uint8_t(text[pos])))
            ++pos;
        *bare = digits == pos;
        for (uint8_t type = 0; type < SHADER_REG_COUNT; ++type) {
            const char* prefix = RegisterPrefix(type, pixel, version);
            // Half-precision temporaries have a spelling for the disassembler but are not accepted
            // as input.
            if (!prefix || Lower(prefix) != lower || type == SHADER_REG_TEMPFLOAT16)
                continue;
            unsigned long index = *bare ? 0 : strtoul(std::string(text.substr(digits, pos - digits)).c_str(), nullptr, 10);
            // A register number field has 11 bits, hence the limit of 2048. Float constants go on
            // through three more register types, which makes 4 * 2048 = 8192. strtoul returns its
            // maximum on overflow, so an overlong number is refused here too.
            if (index >= (type == SHADER_REG_CONST ? 8192u : 2048u))
                return Fail(column, "register number too large");
            p->type = type;
            p->index = uint16_t(index);
            return true;
        }
        return Fail(column, "unknown register '" + std::string(text.substr(start, pos - start)) + "'");
    }

    // "[a0.x + 65]", "[65 + a0.x]", "[aL]" after a register.
    bool ParseRelative(ShaderParam* p) {
        p->relative = true;
        int offset = 0;
        bool haveAddr = false;
        for (;;) {
            SkipSpace();
            int column = Column();
            if (isdigit(uint8_t(Peek()))) {
                int number = 0;
                while (isdigit(uint8_t(Peek()))) {
                    // Capping at 8192 keeps a long run of digits from overflowing while still
                    // leaving a value that the check below refuses.
                    number = std::min(number * 10 + (text[pos++] - '0'), 8192);
                }
                offset += number;
                if (offset > 8191)
                    return Fail(column, "register number too large");
            } else {
                ShaderParam addr;
                bool bare;
                // Numbers may appear several times and are added up, but just one address register
                // is allowed, before or after them.
                if (haveAddr || !ParseRegister(&addr, &bare))
                    return haveAddr ? Fail(column, "two address registers") : false;
                if (addr.type == SHADER_REG_LOOP) {
                    p->relType = SHADER_REG_LOOP;
                } else if (addr.type == SHADER_REG_ADDR && !pixel && !bare) {
                    p->relType = SHADER_REG_ADDR;
                    p->relIndex = uint8_t(addr.index);
                    if (!Accept('.'))
                        return FailHere("expected the component of the address register");
                    // strchr also finds the terminating null, so the end of the line would look
                    // like a match; the Peek test after this line excludes it.
                    const char* at = strchr(s_xyzw, tolower(uint8_t(Peek())));
                    if (!Peek() || !at)
                        return FailHere("expected x, y, z or w");
                    p->relComponent = uint8_t(at - s_xyzw);
                    ++pos;
                } else {
                    return Fail(column, "expected a0 or aL as the address");
                }
                haveAddr = true;
            }
            if (Accept(']'))
                break;
            if (!Accept('+'))
                return FailHere("expected '+' or ']' in the relative address");
        }
        if (!haveAddr)
            return FailHere("relative address without an address register");
        // The number in front of the bracket and the one inside are added: "c4[a0.x + 2]" gives
        // index 6. Both parts are at most 8191, so the sum fits in 16 bits before the range check.
        p->index = uint16_t(p->index + offset);
        return p->index < 8192 || FailHere("register number too large");
    }

    // ".xyz" or ".rgba": returns the component list.
    bool ParseComponents(std::string* components) {
        size_t start = ++pos;
        while (pos < lineEnd && isalpha(uint8_t(text[pos])))
            ++pos;
        components->clear();
        for (size_t i = start; i < pos; ++i) {
            static const char rgba[] = "rgba";
            char c = char(tolower(uint8_t(text[i])));
            const char* at = strchr(s_xyzw, c);
            const char* atColor = strchr(rgba, c);
            // Each letter is looked up in both alphabets, so ".rgba" and ".xyzw" give the same
            // digits 0 to 3. A fifth letter is refused.
            if (!c || (!at && !atColor) || components->size() == 4)
                return Fail(int(i - lineStart) + 1, "bad component list");
            *components += char('0' + (at ? at - s_xyzw : atColor - rgba));
        }
        return !components->empty() || FailHere("empty component list");
    }

    // Reads the sign or prefix, the register, then suffix and swizzle in either order. Sign and
    // suffix are folded into one modifier value, since the token has a single field for them.
    bool ParseSource(ShaderParam* p) {
        SkipSpace();
        uint8_t modifier = SHADER_SRCMOD_NONE;
        bool negate = false;
        if (Peek() == '-') {
            negate = true;
            ++pos;
        } else if (Peek() == '!') {
            modifier = SHADER_SRCMOD_NOT;
            ++pos;
        } else if (Peek() == '1' && pos + 1 < lineEnd && text[pos + 1] == '-') {
            modifier = SHADER_SRCMOD_COMP;
            pos += 2;
        }
        bool bare;
        if (!ParseRegister(p, &bare))
            return false;
        if (Accept('[')) {
            if (!ParseRelative(p))
                return false;
        } else if (bare && p->type != SHADER_REG_LOOP) {
            // aL is the one register here that is complete without a number or brackets. The other
            // special names never count as bare.
            return FailHere("register number missing");
        }
        std::string components;
        for (;;) {
            if (Peek() == '.') {
                if (!components.empty())
                    return FailHere("two swizzles");
                if (!ParseComponents(&components))
                    return false;
            } else if (Peek() == '_') {
                int column = Column();
                ++pos;
                std::string suffix = Lower(Word());
                static const struct { const char* name; uint8_t plain, negated; } suffixes[] = {
                    {"bias", SHADER_SRCMOD_BIAS, SHADER_SRCMOD_BIASNEG}, {"bx2", SHADER_SRCMOD_SIGN, SHADER_SRCMOD_SIGNNEG},
                    {"x2", SHADER_SRCMOD_X2, SHADER_SRCMOD_X2NEG},       {"dz", SHADER_SRCMOD_DZ, 0},
                    {"db", SHADER_SRCMOD_DZ, 0},                         {"dw", SHADER_SRCMOD_DW, 0},
                    {"da", SHADER_SRCMOD_DW, 0},                         {"abs", SHADER_SRCMOD_ABS, SHADER_SRCMOD_ABSNEG},
                };
                // A swizzle glued to the suffix ("_bx2.xyz") is read on the next turn.
                size_t dot = suffix.find('.');
                if (dot != std::string::npos) {
                    // The word "bx2.xyz" has 7 characters and its dot at 3, so pos goes back 4 and
                    // stands on the dot again.
                    pos -= suffix.size() - dot;
                    suffix.resize(dot);
                }
                bool found = false;
                for (const auto& s : suffixes) {
                    // A second suffix, or one after "!" or "1-", is refused because the modifier
                    // is already taken. A negated value of 0 means that no such combination
                    // exists, so "-r0_dz" fails while "-r0_bx2" becomes SHADER_SRCMOD_SIGNNEG.
                    if (suffix == s.name && modifier == SHADER_SRCMOD_NONE && (!negate || s.negated)) {
                        modifier = negate ? s.negated : s.plain;
                        negate = false;
                        found = true;
                    }
                }
                if (!found)
                    return Fail(column, "unknown source modifier '_" + suffix + "'");
            } else {
                break;
            }
        }
        if (negate) {
            if (modifier != SHADER_SRCMOD_NONE)
                return FailHere("negation cannot be combined with this modifier");
            modifier = SHADER_SRCMOD_NEG;
        }
        p->modifier = modifier;
        p->swizzle = SHADER_SWIZZLE_XYZW;
        if (!components.empty()) {
            // Missing components repeat the last one given. ".xyz" yields 0, 1, 2, 2, which packs
            // to 0 | 4 | 0x20 | 0x80 = 0xA4, the value that SwizzleText shortens again.
            p->swizzle = 0;
            for (int i = 0; i < 4; ++i)
                p->swizzle |= uint8_t((components[std::min<size_t>(i, components.size() - 1)] - '0') << (2 * i));
        }
        return true;
    }

    // Fills in register and mask only. The shift and result modifiers of the same parameter were
    // stored earlier by ParseMnemonic, so p must not be reset here.
    bool ParseDestination(ShaderParam* p) {
        bool bare;
        SkipSpace();
        if (!ParseRegister(p, &bare))
            return false;
        if (Accept('[')) {
            if (!ParseRelative(p))
                return false;
        } else if (bare) {
            return FailHere("register number missing");
        }
        p->writeMask = 0xF;
        if (Peek() == '.') {
            int column = Column() + 1;
            std::string components;
            if (!ParseComponents(&components))
                return false;
            p->writeMask = 0;
            int last = -1;
            for (char c : components) {
                // Components must rise strictly, which refuses both ".yx" and ".xx". ".xz" gives 1
                // | 4 = 5.
                if (c - '0' <= last)
                    return Fail(column, "write mask components out of order");
                last = c - '0';
                p->writeMask |= uint8_t(1 << last);
            }
        }
        return true;
    }

    bool ParseLiteral(uint16_t opcode, uint32_t* value) {
        SkipSpace();
        int column = Column();
        size_t start = pos;
        while (pos < lineEnd && text[pos] != ',' && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\r')
            ++pos;
        std::string word(text.substr(start, pos - start));
        const char* s = word.c_str();
        char* end = nullptr;
        if (word.empty())
            return Fail(column, "expected a number");
        if (opcode == SHADER_OP_DEFB) {
            std::string lower = Lower(word);
            if (lower == "true" || lower == "false") {
                *value = lower == "true";
                return true;
            }
        }
        // A def value in hexadecimal is taken as the bits of the float, not as its numeric value:
        // 0x3f800000 means 1.0. That is the form FloatText writes for non-finite values.
        if (opcode == SHADER_OP_DEF && !(word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))) {
            float f = strtof(s, &end);
            memcpy(value, &f, 4);
        } else {
            long long n = strtoll(s, &end, 0);
            // The range covers signed and unsigned 32-bit notation, so -1 and 0xffffffff both
            // store the same word.
            if (n < INT32_MIN || n > UINT32_MAX)
                return Fail(column, "number out of range");
            *value = uint32_t(n);
        }
        // The whole word has to be consumed, otherwise "1.5abc" would pass as 1.5.
        return *end == '\0' || Fail(column, "bad number '" + word + "'");
    }

    // Mnemonic with its modifiers; fills the opcode, control, usage and result fields.
    bool ParseMnemonic(ShaderInstruction* ins) {
        int column = Column();
        std::string word = Lower(Word());
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t under = word.find('_', start);
            // "dcl_texcoord3" splits into "dcl" and "texcoord3". Without a further underscore the
            // count is far larger than the word, and substr stops at its end.
            parts.push_back(word.substr(start, under - start));
            if (under == std::string::npos)
                break;
            start = under + 1;
        }
        const std::string& base = parts[0];
        int opcode = -1;
        // Plain "tex" is valid only in ps_1_1 to ps_1_3. Elsewhere the branches below skip the
        // table search for it, which would otherwise find the entry by name, and it ends as an
        // unknown instruction.
        if (base == "texld" || base == "texldp" || base == "texldb" || (base == "tex" && pixel && version < SHADER_V14)) {
            opcode = SHADER_OP_TEX;
            ins->control = base == "texldp" ? SHADER_TEXLD_PROJECT : base == "texldb" ? SHADER_TEXLD_BIAS : 0;
        } else if (base == "texcrd" || base == "texcoord") {
            opcode = SHADER_OP_TEXCOORD;
        } else if (base == "phase") {
            opcode = SHADER_OP_PHASE;
        } else if (base != "tex") {
            // The search stops at the first match. That matters for "if" and "break", which the
            // table lists twice: the plain opcode comes first, and ParseMnemonicPart switches to
            // the comparing one when a comparison follows.
            for (int op = 0; op <= SHADER_OP_LAST && opcode < 0; ++op) {
                const ShaderOpInfo* info = ShaderOpFind(uint16_t(op));
                if (info && base == info->name)
                    opcode = op;
            }
        }
        if (opcode < 0)
            return Fail(column, "unknown instruction '" + base + "'");
        ins->opcode = uint16_t(opcode);
        // A usage token has bit 31 set even when nothing else is given, so a bare "dcl" leaves
        // exactly 0x80000000, which DeclarationHasUsage treats as plain.
        if (opcode == SHADER_OP_DCL)
            ins->usage = SHADER_PARAM_BIT;
        for (size_t i = 1; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            if (!ParseMnemonicPart(ins, part, i == 1))
                return Fail(column, "unknown modifier '_" + part + "' of " + base);
        }
        return true;
    }

    bool ParseMnemonicPart(ShaderInstruction* ins, const std::string& part, bool first) {
        static const struct { const char* name; int8_t shift; uint8_t result; } mods[] = {
            {"x2", 1, 0},  {"x4", 2, 0},  {"x8", 3, 0}, {"d2", -1, 0}, {"d4", -2, 0}, {"d8", -3, 0},
            {"sat", 0, SHADER_RESULT_SATURATE}, {"pp", 0, SHADER_RESULT_PARTIAL}, {"centroid", 0, SHADER_RESULT_CENTROID},
        };
        for (const auto& mod : mods) {
            if (part == mod.name) {
                // Shifts are exponents of two and add up, so "_x2_x4" equals "_x8".
                ins->dst.shift = int8_t(ins->dst.shift + mod.shift);
                ins->dst.result |= mod.result;
                return true;
            }
        }
        // Comparisons, texture types and usages must directly follow the base name; result
        // modifiers may stand anywhere after it.
        if (!first)
            return false;
        if (ins->opcode == SHADER_OP_IF || ins->opcode == SHADER_OP_BREAK || ins->opcode == SHADER_OP_SETP) {
            for (uint8_t c = SHADER_COMPARE_GT; c <= SHADER_COMPARE_LE; ++c) {
                if (part == s_compareNames[c]) {
                    ins->control = c;
                    // setp has a single opcode and always compares. The other two change opcode
                    // here, which also raises their source count from none or one to two, so
                    // ParseInstruction asks for the count afterwards.
                    if (ins->opcode != SHADER_OP_SETP)
                        ins->opcode = ins->opcode == SHADER_OP_IF ? SHADER_OP_IFC : SHADER_OP_BREAKC;
                    return true;
                }
            }
            return false;
        }
        if (ins->opcode != SHADER_OP_DCL)
            return false;
        for (uint32_t t = SHADER_TEXTYPE_2D; t <= SHADER_TEXTYPE_VOLUME; ++t) {
            if (part == s_textureTypeNames[t]) {
                ins->usage |= t << SHADER_DCL_TEXTYPE_SHIFT;
                return true;
            }
        }
        for (uint32_t u = 0; u < SHADER_USAGE_COUNT; ++u) {
            size_t length = strlen(s_usageNames[u]);
            // Only digits may follow the usage name. This keeps "positiont" from matching
            // "position": the t is no digit, so the search goes on to the later entry.
            if (part.compare(0, length, s_usageNames[u]) || part.find_first_not_of("0123456789", length) != std::string::npos)
                continue;
            // Two digits are enough for the four-bit index, and the limit keeps atoi well within
            // range.
            if (part.size() - length > 2)
                return false;
            uint32_t index = part.size() > length ? uint32_t(atoi(part.c_str() + length)) : 0;
            if (index > 15)
                return false;
            // "texcoord3" adds 5 | 3 << 16 to the preset bit, giving 0x80030005.
            ins->usage |= u | index << SHADER_DCL_INDEX_SHIFT;
            return true;
        }
        return false;
    }

    bool ParseInstruction(ShaderProgram* program) {
        ShaderInstruction ins;
        Origin origin = {line, Column(), {}};
        if (Accept('+')) {
            ins.coissue = true;
            SkipSpace();
        }
        if (Accept('(')) {
            origin.params[1] = Column();
            ins.predicated = true;
            if (!ParseSource(&ins.pred))
                return false;
            if (!Accept(')'))
                return FailHere("expected ')' after the predicate");
            SkipSpace();
        }
        // Errors about the instruction as a whole should point at the mnemonic, so the column is
        // taken again after a "+" or a predicate.
        origin.column = Column();
        if (!ParseMnemonic(&ins))
            return false;
        // The phase test has to come first, because ShaderOpFind returns nullptr for that opcode.
        // Other opcodes set by ParseMnemonic have a table entry.
        ins.hasDst = ins.opcode != SHADER_OP_PHASE && ShaderOpFind(ins.opcode)->dst;
        ins.srcCount = uint8_t(ShaderOpSources(ins.opcode, pixel, version));
        bool needComma = false;
        if (ins.hasDst) {
            SkipSpace();
            origin.params[0] = Column();
            if (!ParseDestination(&ins.dst))
                return false;
            needComma = true;
        }
        // Flow control such as "call l0" has no destination, so its first source follows without a
        // comma.
        for (int i = 0; i < ins.srcCount; ++i) {
            if (needComma && !Accept(','))
                return FailHere("expected ','");
            SkipSpace();
            origin.params[2 + i] = Column();
            if (!ParseSource(&ins.src[i]))
                return false;
            needComma = true;
        }
        for (int i = 0; i < ShaderOpLiterals(ins.opcode); ++i) {
            if (!Accept(','))
                return FailHere("expected ','");
            if (!ParseLiteral(ins.opcode, &ins.values[i]))
                return false;
        }
        if (!ExpectLineEnd())
            return false;
        program->code.push_back(ins);
        origins.push_back(origin);
        return true;
    }

    // Places a validator failure at the line and column of the word it names.
    bool FailAt(const ShaderProgram& decoded, uint32_t offset, const std::string& reason) {
        // Goes backwards to the last instruction that starts at or before the failing word, which
        // is the one containing it.
        for (size_t i = decoded.code.size(); i-- > 0;) {
            const ShaderInstruction& ins = decoded.code[i];
            if (ins.offset > offset || i >= origins.size())
                continue;
            const Origin& origin = origins[i];
            line = origin.line;
            int column = origin.column;
            const ShaderParam* params[6] = {&ins.dst, &ins.pred, &ins.src[0], &ins.src[1], &ins.src[2], &ins.src[3]};
            for (int k = 0; k < 6; ++k) {
                // An offset equal to the instruction's own word keeps the mnemonic column.
                // Otherwise the parameter that was present in the text and whose token sits at
                // that offset supplies the column.
                if (origin.params[k] && params[k]->offset == offset && offset != ins.offset)
                    column = origin.params[k];
            }
            return Fail(column, reason);
        }
        // Nothing starts early enough when the failure concerns the words before the first
        // instruction, so the error goes to the start of the text.
        line = 1;
        return Fail(1, reason);
    }

    bool Run(std::vector<uint32_t>* words) {
        ShaderProgram program;
        if (!NextLine())
            return Fail(1, "no shader version");
        if (!ParseVersion(&program))
            return false;
        // Text left on the line means that ExpectLineEnd stopped in front of another instruction,
        // so NextLine is called only once the line is used up.
        while (pos < lineEnd || NextLine()) {
            if (!ParseInstruction(&program))
                return false;
        }
        // The encoded words are decoded again so that validation covers what the caller receives.
        // The validator reports word offsets, and FailAt matches them against the offsets of the
        // decoded instructions.
        ShaderTokenEncode(program, words);
        ShaderProgram decoded;
        std::string reason;
        uint32_t offset = 0;
        if (!ShaderTokenDecode(words->data(), words->size(), &decoded, &reason))
            return FailAt(program, 0, reason);
        if (!ShaderTokenValidateAt(decoded, &reason, &offset))
            return FailAt(decoded, offset, reason);
        return true;
    }
};

} // namespace

// On failure words is left empty, never half filled, and *error holds the position and reason. On
// success *error is not touched. A caller that does not want the message may pass a null error.
bool ShaderTokenAssemble(std::string_view text, std::vector<uint32_t>* words, std::string* error) {
    std::string ignored;
    Assembler assembler{text, error ? error : &ignored};
    words->clear();
    if (assembler.Run(words))
        return true;
    words->clear();
    return false;
}
