/*
 * Turns a command line, or the process's own arguments, into typed values, one record per
 * definition. Parse wraps the input in a token source, and ParseText hands each token to a waiting
 * option, the option reader, a response file, the rest-of-line callback or the next positional.
 * Values are stored by SetValue and parse errors go out through Report. CmdParseState carries
 * callbacks and counters through nested files, while the records stay in the parser and are read
 * afterwards by name or id. CCmdParser wraps such a parser and turns the callbacks into methods;
 * its Create must come before Parse.
 */
#include "Services/Cmd/Cmd.h"

#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"

namespace {

// A response file that names itself, directly or through others, stops here.
constexpr unsigned MAX_RESPONSE_DEPTH = 16;

using CWideString = TFArray<wchar>;

// One value record per definition, in definition order.
struct CmdArg {
    u32 flags;
    // Borrowed from the definition, not copied: the string must live as long as the parser.
    const wchar* name;
    u32 id;
    union {
        u32 bits;  // switch (0 or 1), signed and unsigned integers
        float real;
        const wchar* text;
    } value;
    // Heap copy behind value.text, null while the default empty string stands. It is freed when
    // the next value comes and by the parser's destructor.
    wchar* ownedText;
    u32 nameLength;
    u32 set;

    u32 Kind() const { return flags & CMD_ARG_KIND_MASK; }
    u32 Type() const { return flags & CMD_TYPE_MASK; }
};

// Made anew for each Parse and shared by reference with nested response files. So positionals are
// counted across files, and an option at the end of a file can take its value from the token after
// that file.
struct CmdParseState {
    CmdRestOfLineCallback restOfLine;
    CmdExtraArgumentCallback extraArgument;
    CmdErrorCallback error;
    void* param;
    int pending;            // record waiting for its value in the next token, or -1
    unsigned positionals;   // positionals consumed
    unsigned depth;         // response files being read
};

bool IsBlank(wchar ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == 0x1A; }

// The characters at which an option token is cut.
bool IsOptionCut(wchar ch) {
    // With switches a and b, "-a/b" is cut into both. A name that holds one of these characters
    // can therefore not be matched in an option token.
    return IsBlank(ch) || ch == '"' || ch == '-' || ch == '/' || ch == '=' || ch == ':' || ch == '+';
}

// Folds A to Z only, so other letters, such as an accented capital and its small form, differ even
// in names that ignore case.
wchar FoldCase(wchar ch) { return ch >= 'A' && ch <= 'Z' ? wchar(ch - 'A' + 'a') : ch; }

bool CharsEqual(const wchar* a, const wchar* b, unsigned count, bool caseSensitive) {
    for (unsigned i = 0; i < count; ++i)
        if (caseSensitive ? a[i] != b[i] : FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// The tokens of a text, or the process's arguments (which the system already cut).
class CTokenSource {
public:
    // Borrows the text and moves through it, so the string must outlive the source.
    explicit CTokenSource(const wchar* text) : m_text(text) {}
    CTokenSource(int argc, const char* const* argv) : m_argc(argc), m_argv(argv) {}

    // The next token into token (terminated); false at the end.
    bool Next(CWideString* token) {
        token->SetCount(0);
        if (m_text)
            return StrToken(&m_text, token, BLANKS);
        if (m_arg >= m_argc)
            return false;
        // An argument is one token as it stands, with the blanks and quotes inside it.
        AppendArg(token, m_argv[m_arg++]);
        return true;
    }

    // Everything after the last token, leading blanks skipped, into rest (terminated).
    void RestOfLine(CWideString* rest) {
        rest->SetCount(0);
        if (m_text) {
            CmdSkipWhitespace(&m_text);
            rest->Append(m_text, StrLen(m_text) + 1);
            // Now at the terminator, so nothing is left for a later call.
            m_text += StrLen(m_text);
            return;
        }
        for (; m_arg < m_argc; ++m_arg) {
            // Each piece ends with its own terminator, which has to go before the next is joined
            // with a blank: "a" and "b c" give "a b c".
            if (rest->Count()) {
                rest->Pop();
                rest->Add(' ');
            }
            AppendArg(rest, m_argv[m_arg]);
        }
        // No argument was left; the caller still gets a terminated string.
        if (!rest->Count())
            rest->Add(0);
    }

private:
    static constexpr wchar BLANKS[] = u" \t\r\n\x1A\"";

    static void AppendArg(CWideString* dest, const char* arg) {
        unsigned chars = StrLen(arg) + 1;
        unsigned first = dest->Count();
        // Reserves one unit per byte and one for the terminator, then cuts the count to what was
        // written. An accented e that takes two bytes in UTF-8 reserves 3 places and keeps 2.
        dest->Extend(chars);
        unsigned written = StrSystemToUtf16(dest->Ptr() + first, arg, chars);
        dest->SetCount(first + written + 1);
    }

    const wchar* m_text = nullptr;
    int m_argc = 0;
    int m_arg = 1;  // the program's own name is skipped
    const char* const* m_argv = nullptr;
};

class CICmdParser final : public ICmdParser {
public:
    CICmdParser(unsigned count, const CmdArgDef* def);
    ~CICmdParser() override;

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    // The count starts at 0 and CmdParserCreate takes the first reference. It is a plain integer,
    // so references must not be taken or dropped by two threads at once.
    void Release() override {
        if (!ASSERT(m_refCount.count))
            return;
        if (!--m_refCount.count)
            delete this;
    }
    void AddRef() override { ++m_refCount.count; }
    i32 GetRefCount() const override { return static_cast<i32>(m_refCount.count); }

    int Parse(CmdRestOfLineCallback restOfLine, CmdExtraArgumentCallback extraArgument, CmdErrorCallback error,
              const wchar* text, void* param) override;

    // The getters read their member of the union without looking at the type, so the caller must
    // use the one that fits the definition.
    u32 GetBool(const wchar* name) override { return ByName(name).value.bits; }
    u32 GetBool(unsigned id) override { return ById(id).value.bits; }
    float GetFloat(const wchar* name) override { return ByName(name).value.real; }
    float GetFloat(unsigned id) override { return ById(id).value.real; }
    i32 GetInt(const wchar* name) override { return static_cast<i32>(ByName(name).value.bits); }
    i32 GetInt(unsigned id) override { return static_cast<i32>(ById(id).value.bits); }
    // The pointer holds until the option gets another value or the parser is deleted.
    const wchar* GetString(const wchar* name) override { return ByName(name).value.text; }
    const wchar* GetString(unsigned id) override { return ById(id).value.text; }
    u32 GetUnsigned(const wchar* name) override { return ByName(name).value.bits; }
    u32 GetUnsigned(unsigned id) override { return ById(id).value.bits; }
    u32 IsSet(const wchar* name) override { return ByName(name).set; }
    u32 IsSet(unsigned id) override { return ById(id).set; }

private:
    int ParseText(CmdParseState& state, CTokenSource& source);
    int ParseOptions(CmdParseState& state, const wchar* token);
    int ParseResponseFile(CmdParseState& state, const wchar* name);
    bool IsSystemPath(const wchar* token) const;
    int Match(const wchar* text, unsigned chars, int previous, unsigned* matched) const;
    int MatchSuffix(const wchar* text, unsigned chars, const wchar* prefix, unsigned k, unsigned* matched) const;
    void SetValue(CmdParseState& state, CmdArg& arg, const wchar* text);
    void Report(CmdParseState& state, unsigned errorCode, const wchar* arg1, const wchar* arg2);
    CmdArg& ByName(const wchar* name);
    CmdArg& ById(unsigned id);

    struct {
        u32 count;
    } m_refCount = {0};
    // m_idMap, m_positionalOrder and CmdParseState::pending hold indices into this array, so its
    // order must not change after the constructor.
    TFArray<CmdArg> m_args;
    TFArray<unsigned> m_idMap;
    unsigned m_requiredCount = 0;
    TFArray<unsigned> m_positionalOrder;
};

CICmdParser::CICmdParser(unsigned count, const CmdArgDef* def) {
    m_args.SetCount(count);
    u32 largestId = 0;
    for (unsigned loop = 0; loop < count; ++loop) {
        bool flagged = (def[loop].flags & CMD_ARG_KIND_MASK) == CMD_ARG_NAMED;
        ASSERT(flagged || !def[loop].name);
        CmdArg& arg = m_args[loop];
        arg.flags = def[loop].flags;
        // A positional never keeps a name, so matching can tell options by a non-null name alone.
        arg.name = flagged ? def[loop].name : nullptr;
        arg.id = def[loop].id;
        arg.ownedText = nullptr;
        arg.nameLength = arg.name ? StrLen(arg.name) : 0;
        arg.set = 0;
        u32 argType = arg.Type();
        switch (argType) {
            case CMD_TYPE_SWITCH: arg.value.bits = (arg.flags & CMD_FLAG_DEFAULT_ON) ? 1 : 0; break;
            case CMD_TYPE_FLOAT: arg.value.real = 0.0f; break;
            case CMD_TYPE_INT:
            case CMD_TYPE_UNSIGNED: arg.value.bits = 0; break;
            case CMD_TYPE_STRING: arg.value.text = u""; break;
            default:
                ASSERT_SWITCH(argType);
                arg.value.bits = 0;
        }
        if (arg.id > largestId)
            largestId = arg.id;
        if (arg.Kind() == CMD_ARG_REQUIRED)
            ++m_requiredCount;
    }
    // A direct table for small ids, capped at twice the number of records so that one large id
    // does not swell it. Three records with ids 1, 2 and 1000 get 6 places, the lesser of 1001 and
    // 6, and ById finds 1000 by its linear search.
    unsigned mapSize = largestId + 1 < 2 * count ? largestId + 1 : 2 * count;
    m_idMap.GrowCount(mapSize, true);
    // Among equal ids in the table the last record wins, whereas the linear search in ById takes
    // the first.
    for (unsigned i = 0; i < count; ++i)
        if (m_args[i].id < mapSize)
            m_idMap[m_args[i].id] = i;
    // Two passes put the required positionals before the others, whatever their order in the
    // definitions. Parse can then find a missing one by a count alone.
    for (unsigned i = 0; i < count; ++i)
        if (m_args[i].Kind() == CMD_ARG_REQUIRED)
            m_positionalOrder.Add(i);
    for (unsigned i = 0; i < count; ++i)
        if (m_args[i].Kind() != CMD_ARG_REQUIRED && m_args[i].Kind() != CMD_ARG_NAMED)
            m_positionalOrder.Add(i);
}

CICmdParser::~CICmdParser() {
    for (unsigned i = 0; i < m_args.Count(); ++i)
        MemFree(m_args[i].ownedText);
}

int CICmdParser::Parse(CmdRestOfLineCallback restOfLine, CmdExtraArgumentCallback extraArgument,
                       CmdErrorCallback error, const wchar* text, void* param) {
    // No option is waiting and the counters are at 0, but the records are not reset: a second call
    // adds to what the first one stored.
    CmdParseState state = {restOfLine, extraArgument, error, param, -1, 0, 0};
    CTokenSource source = text ? CTokenSource(text) : CTokenSource(PlatformGetArgCount(), PlatformGetArgs());
    if (!ParseText(state, source))
        return 0;
    // With 2 required and 1 optional positional, one token leaves 1 < 2 and fails, while two are
    // enough.
    if (state.positionals < m_requiredCount) {
        Report(state, CMD_ERROR_TOO_FEW, nullptr, nullptr);
        return 0;
    }
    return 1;
}

int CICmdParser::ParseText(CmdParseState& state, CTokenSource& source) {
    int result = 1;
    CWideString token;
    while (result && source.Next(&token)) {
        const wchar* text = token.Ptr();
        // This test comes first, so a waiting option takes the token whatever it looks like: "-n
        // -5" gives a signed n the value -5.
        if (state.pending >= 0) {
            CmdArg& arg = m_args[static_cast<unsigned>(state.pending)];
            state.pending = -1;
            SetValue(state, arg, text);
            continue;
        }
        // A 0 from ParseOptions does not end the parse. The token has been reported and goes on to
        // the checks below with its leading character.
        if ((text[0] == '-' || (text[0] == '/' && !IsSystemPath(text))) && ParseOptions(state, text + 1))
            continue;
        if (text[0] == '@') {
            result = ParseResponseFile(state, text + 1);
            continue;
        }
        // Only a lone "#" counts; "#1" is an ordinary token. The break ends this source alone, so
        // after a response file the outer text goes on.
        if (text[0] == '#' && !text[1]) {
            CWideString rest;
            source.RestOfLine(&rest);
            if (state.restOfLine)
                state.restOfLine(rest.Ptr(), state.param);
            break;
        }
        // Tokens beyond the known positionals go to the callback, where a non-zero result accepts
        // them. Without a callback, or with 0 from it, the parse ends.
        if (state.positionals < m_positionalOrder.Count()) {
            SetValue(state, m_args[m_positionalOrder[state.positionals++]], text);
        } else if (!state.extraArgument || !state.extraArgument(text, state.param)) {
            Report(state, CMD_ERROR_TOO_MANY, text, nullptr);
            result = 0;
        }
    }
    return result;
}

// On Linux an absolute path begins with the option character "/". A "/" token that
// holds a further "/" is taken as a path unless its first name is an option's whole
// name (so "/n/5" stays two options).
bool CICmdParser::IsSystemPath(const wchar* token) const {
    const wchar* name = token + 1;
    const wchar* slash = name;
    while (*slash && *slash != '/')
        ++slash;
    // "/tmp" has no further slash and is left to ParseOptions.
    if (!*slash)
        return false;
    // The first name ends at any cut, not just at a slash. "/out=/tmp/a" gives "out" and stays an
    // option if out is defined, while "/home/a" is a path when no option is called home.
    unsigned chars = 0;
    while (name[chars] && !IsOptionCut(name[chars]))
        ++chars;
    for (unsigned i = 0; i < m_args.Count(); ++i) {
        const CmdArg& arg = m_args[i];
        if (arg.name && arg.nameLength == chars &&
            CharsEqual(arg.name, name, chars, (arg.flags & CMD_FLAG_CASE_SENSITIVE) != 0))
            return false;
    }
    return true;
}

// Reads the options of one token, whose leading character is already off. Gives 1 when the token
// is used up or its last option waits for a value, and 0 after reporting a name that nothing
// matches; options before that name have been set by then.
int CICmdParser::ParseOptions(CmdParseState& state, const wchar* token) {
    unsigned pos = 0;
    for (;;) {
        while (token[pos] && IsOptionCut(token[pos]))
            ++pos;
        // Also reached by a lone "-", which is used up without setting anything.
        if (!token[pos])
            return 1;
        unsigned end = pos;
        while (token[end] && !IsOptionCut(token[end]))
            ++end;

        // Switches written together are matched one after another.
        int previous = -1;
        int index;
        unsigned cur = pos;
        for (;;) {
            unsigned matched;
            index = Match(token + cur, end - cur, previous, &matched);
            if (index < 0) {
                CWideString rest;
                rest.Append(token + cur, end - cur);
                rest.Add(0);
                Report(state, CMD_ERROR_INVALID_ARGUMENT, rest.Ptr(), nullptr);
                return 0;
            }
            cur += matched;
            // Only a switch lets another name follow directly: with switches a and b, "ab" sets a
            // here and leaves b for the code below, where a sign or value may still follow. For
            // other types the remaining characters are the value.
            if (cur < end && m_args[static_cast<unsigned>(index)].Type() == CMD_TYPE_SWITCH) {
                SetValue(state, m_args[static_cast<unsigned>(index)], u"");
                previous = index;
                continue;
            }
            break;
        }

        CmdArg& arg = m_args[static_cast<unsigned>(index)];
        wchar after = token[end];
        // The value runs to the end of the token, cut characters included: "out=a-b" gives "a-b".
        if (after == '=' || after == ':') {
            SetValue(state, arg, token + end + 1);
            return 1;
        }
        if (arg.Type() != CMD_TYPE_SWITCH) {
            // "n5" hands over 5 at once; "n" alone makes the option wait for the next token.
            if (cur < end) {
                CWideString value;
                value.Append(token + cur, end - cur);
                value.Add(0);
                SetValue(state, arg, value.Ptr());
            } else {
                state.pending = index;
            }
            return 1;
        }
        // The sign belongs to the switch and is stepped over: "a-b" turns a off and then reads b,
        // while "a/b" sets a bare and then reads b.
        if (after == '+' || after == '-') {
            const wchar value[2] = {after, 0};
            SetValue(state, arg, value);
            pos = end + 1;
        } else {
            SetValue(state, arg, u"");
            pos = end;
        }
    }
}

// The record whose name matches the start of text (chars long), or -1; *matched gets
// the characters it covers. After a previous match in the same token, a name may share
// a prefix with the previous name and continue with text (nocache + sound = nosound).
int CICmdParser::Match(const wchar* text, unsigned chars, int previous, unsigned* matched) const {
    if (previous >= 0) {
        const CmdArg& prev = m_args[static_cast<unsigned>(previous)];
        // Tries the longest shared prefix first. After nocache, the text sound is tried with k
        // from 7 down to 2, where "no" + "sound" meets nosound.
        for (unsigned k = prev.nameLength; k > 0; --k) {
            int index = MatchSuffix(text, chars, prev.name, k, matched);
            if (index >= 0)
                return index;
        }
    }
    // No shared prefix helped, so the names are matched from their first character.
    return MatchSuffix(text, chars, nullptr, 0, matched);
}

// Names whose first k characters equal prefix and whose remaining characters start
// text. The longest wins, the last among equals, but the first that covers the whole
// text is taken at once.
int CICmdParser::MatchSuffix(const wchar* text, unsigned chars, const wchar* prefix, unsigned k,
                             unsigned* matched) const {
    int best = -1;
    unsigned bestLength = 0;
    for (unsigned i = 0; i < m_args.Count(); ++i) {
        const CmdArg& arg = m_args[i];
        // A name must go beyond the prefix. Otherwise it would match without using up any text,
        // and the loop in ParseOptions would not move on.
        if (!arg.name || (k && arg.nameLength <= k))
            continue;
        bool caseSensitive = (arg.flags & CMD_FLAG_CASE_SENSITIVE) != 0;
        unsigned length = arg.nameLength - k;
        if (length > chars || !length)
            continue;
        if (k && !CharsEqual(arg.name, prefix, k, caseSensitive))
            continue;
        if (!CharsEqual(arg.name + k, text, length, caseSensitive))
            continue;
        if (length == chars) {
            *matched = length;
            return static_cast<int>(i);
        }
        // For "nocachesound" both no (2) and nocache (7) fit the start, and 7 wins whichever is
        // defined first.
        if (length >= bestLength) {
            best = static_cast<int>(i);
            bestLength = length;
        }
    }
    *matched = bestLength;
    return best;
}

void CICmdParser::SetValue(CmdParseState& state, CmdArg& arg, const wchar* text) {
    // Set before the value is read, so IsSet gives 1 even when the text is then reported as
    // invalid.
    arg.set = 1;
    // Where reading the value stopped: anything left there is reported.
    const wchar* end = text;
    u32 argType = arg.Type();
    switch (argType) {
        case CMD_TYPE_SWITCH:
            // A bare switch takes the opposite of its default: 0 with CMD_FLAG_DEFAULT_ON,
            // otherwise 1. A lone "+" or "-" states the value outright. Other text leaves both
            // value and end untouched, so it is reported below.
            if (!text[0])
                arg.value.bits = (arg.flags & CMD_FLAG_DEFAULT_ON) ? 0 : 1;
            else if ((text[0] == '+' || text[0] == '-') && !text[1])
                arg.value.bits = text[0] == '+' ? 1 : 0;
            else
                break;
            end = text + StrLen(text);
            break;
        case CMD_TYPE_FLOAT: arg.value.real = StrToFloat(text, &end); break;
        case CMD_TYPE_INT: arg.value.bits = static_cast<u32>(StrToInt(text, &end, 0)); break;
        case CMD_TYPE_UNSIGNED: arg.value.bits = StrToUnsigned(text, &end, 0); break;
        case CMD_TYPE_STRING:
            MemFree(arg.ownedText);
            // A copy is needed because text points into a token that lasts only for this round of
            // parsing.
            arg.ownedText = StrDup(text);
            arg.value.text = arg.ownedText;
            return;
        default:
            ASSERT_SWITCH(argType);
            return;
    }
    // For a number such as "12x" the error comes after the value was stored, and the parse goes
    // on.
    if (*end)
        Report(state, CMD_ERROR_INVALID_VALUE, arg.name ? arg.name : u"", text);
}

// Read by the platform's whole-file reader rather than a shared file object: a response
// file is read once, by one caller, and the reader bounds what an outside file may cost.
int CICmdParser::ParseResponseFile(CmdParseState& state, const wchar* name) {
    TFArray<u8> data;
    // The depth is tested first, so a file beyond the limit is not even opened. It counts the
    // files nested at this moment, not all files read: the first enters at 0, the 16th at 15, and
    // a 17th inside it is refused.
    if (state.depth >= MAX_RESPONSE_DEPTH || !PlatformFileReadWhole(name, &data, MAX_ALLOC - 2)) {
        Report(state, CMD_ERROR_INVALID_FILE, name, nullptr);
        return 0;
    }
    // Ends the bytes for the string conversion below; bytes leaves this zero out.
    data.Add(0);
    unsigned bytes = data.Count() - 1;
    CWideString text;
    // FF FE is the byte order mark of little-endian UTF-16. It is skipped and an odd last byte is
    // dropped: 7 bytes give (7 - 2) / 2 = 2 characters. Other files are converted from the
    // system's encoding.
    if (bytes >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        unsigned chars = (bytes - 2) / 2;
        text.SetCount(chars + 1);
        MemCopy(text.Ptr(), data.Ptr() + 2, size_t(chars) * sizeof(wchar));
        text[chars] = 0;
    } else {
        text.SetCount(bytes + 1);
        StrSystemToUtf16(text.Ptr(), reinterpret_cast<const char*>(data.Ptr()), bytes + 1);
    }
    ++state.depth;
    // Stops at the terminator, so places left over after the conversion do no harm.
    CTokenSource source(text.Ptr());
    int result = ParseText(state, source);
    --state.depth;
    return result;
}

// Only informs the callback; the caller decides how to go on. A bad value is reported and parsing
// continues, while an unreadable file or a surplus token ends it.
void CICmdParser::Report(CmdParseState& state, unsigned errorCode, const wchar* arg1, const wchar* arg2) {
    if (!state.error)
        return;
    const wchar* format;
    switch (errorCode) {
        case CMD_ERROR_INVALID_ARGUMENT: format = u"Invalid argument: %s"; break;
        case CMD_ERROR_INVALID_FILE: format = u"Invalid file: %s"; break;
        case CMD_ERROR_INVALID_VALUE: format = u"Argument %s invalid value: %s"; break;
        case CMD_ERROR_TOO_FEW: format = u"Too few arguments"; break;
        case CMD_ERROR_TOO_MANY: format = u"Too many arguments: %s"; break;
        default: ASSERT_SWITCH(errorCode); return;
    }
    CWideString message;
    // The arguments are counted by length, and 256 covers the fixed words of the formats above and
    // the terminator: a file name of 300 characters gets 556 places.
    message.SetCount((arg1 ? StrLen(arg1) : 0) + (arg2 ? StrLen(arg2) : 0) + 256);
    StrPrintf(message.Ptr(), message.Count(), format, arg1, arg2);
    state.error(message.Ptr(), errorCode, arg1, arg2, state.param);
}

// Matches as on the command line, so a longer name can find an option that it starts with. An
// unknown name asserts and then falls back to record 0 to have something to refer to, which needs
// at least one definition.
CmdArg& CICmdParser::ByName(const wchar* name) {
    unsigned matched;
    int index = Match(name, StrLen(name), -1, &matched);
    if (!ASSERT(index >= 0))
        index = 0;
    return m_args[static_cast<unsigned>(index)];
}

CmdArg& CICmdParser::ById(unsigned id) {
    // A place in the map may belong to no record, so the id found there is compared before the
    // index is used.
    if (id < m_idMap.Count() && m_args[m_idMap[id]].id == id)
        return m_args[m_idMap[id]];
    unsigned i = 0;
    while (i < m_args.Count() && m_args[i].id != id)
        ++i;
    ASSERT(i < m_args.Count());
    return m_args[i < m_args.Count() ? i : 0];
}

}  // namespace

// The caller gets the one reference and must give it up with Release. The definitions may go after
// this call, but not the name strings they point to.
void CmdParserCreate(unsigned count, const CmdArgDef* definitions, ICmdParser** parser) {
    CICmdParser* created = new CICmdParser(count, definitions);
    created->AddRef();
    *parser = created;
}

CCmdParser::~CCmdParser() {
    if (m_parser)
        m_parser->Release();
}

// For one call per object: m_parser takes the new reference without giving up a former one.
void CCmdParser::Create(const CmdArgDef* definitions, unsigned count) {
    CmdParserCreate(count, definitions, &m_parser);
    ASSERT(m_parser);
}

int CCmdParser::Parse(const wchar* text) {
    // The parser takes plain function pointers, so param carries this, and each function calls the
    // matching method on it.
    struct Forward {
        static void RestOfLine(const wchar* rest, void* param) { static_cast<CCmdParser*>(param)->OnRestOfLine(rest); }
        static int ExtraArgument(const wchar* token, void* param) {
            return static_cast<CCmdParser*>(param)->OnExtraArgument(token);
        }
        static void Error(const wchar* message, unsigned errorCode, const wchar* arg1, const wchar* arg2,
                          void* param) {
            static_cast<CCmdParser*>(param)->OnError(message, errorCode, arg1, arg2);
        }
    };
    return m_parser->Parse(Forward::RestOfLine, Forward::ExtraArgument, Forward::Error, text, this);
}

// Numbers the positionals from 1, required ones first: 2 required and 1 optional get the ids 1, 2
// and 3. The switches all share id 0, so they have to be read by name.
CCmdParserSimple::CCmdParserSimple(unsigned requiredCount, unsigned optionalCount, const wchar* switchNames) {
    TFArray<CmdArgDef> defs;
    u32 id = 1;
    for (unsigned i = 0; i < requiredCount; ++i)
        defs.Add({CMD_ARG_REQUIRED | CMD_TYPE_STRING, nullptr, id++});
    for (unsigned i = 0; i < optionalCount; ++i)
        defs.Add({CMD_ARG_OPTIONAL | CMD_TYPE_STRING, nullptr, id++});
    // switchNames is a run of terminated strings closed by an empty one; null means no switches.
    // The names are not copied and must outlive the parser.
    for (const wchar* name = switchNames; name && *name; name += StrLen(name) + 1)
        defs.Add({CMD_ARG_NAMED | CMD_TYPE_SWITCH, name, 0});
    Create(defs.Ptr(), defs.Count());
}
