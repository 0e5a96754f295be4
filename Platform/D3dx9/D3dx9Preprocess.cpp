// The effect preprocessor: comments, line continuations, directives and macro expansion,
// producing text whose every line is mapped back to its file and line.
#include "Platform/D3dx9/D3dx9Internal.h"
#include "Platform/D3dx9/D3dx9Lex.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace Platform {

// Sets failed before the cap is tested, so an error past the 256th message still fails the run
// although its text is dropped. A position with an unknown file index is reported under files[0],
// so the list needs at least the main source's name in it.
void D3dxMessages::Add(bool error, const D3dxPos& pos, int code, std::string_view message) {
    if (error)
        failed = true;
    if (++count > 256)
        return;  // enough to read; a fuzzed source could otherwise grow the buffer without end
    const std::string& file = pos.file < files.size() ? files[pos.file] : files[0];
    char head[64];
    snprintf(head, sizeof(head), "(%u,%u): %s X%04d: ", pos.line, pos.column, error ? "error" : "warning", code);
    if (!text.empty())
        text += "\r\n";
    text += file;
    text += head;
    text += message;
}

D3dxPos D3dxSource::Position(uint32_t line, uint32_t column) const {
    if (lines.empty())
        return {};
    D3dxPos pos = lines[line >= 1 && line <= lines.size() ? line - 1 : lines.size() - 1];
    pos.column = column;
    return pos;
}

namespace {

// One line after continuations are joined and comments removed; line is the physical, 1-based line
// on which it starts.
struct LogicalLine {
    uint32_t line;
    std::string text;
};

// function is kept apart from params because F() with no parameters is still a call, which an
// empty params list alone would not tell from an object-like macro.
struct Macro {
    bool function = false;
    std::vector<std::string> params;
    std::string body;
};

// One entry per open #if, the innermost last. parentActive is saved when the group opens, so that
// #elif and #else can't turn on a group inside skipped text.
struct Condition {
    bool active;     // lines of the current group are read
    bool taken;      // some group of this #if was active
    bool sawElse;
    bool parentActive;
};

// The cast to uint8_t matters: isspace is undefined for negative values, which a plain char can
// hold for bytes above 127.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && isspace(uint8_t(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isspace(uint8_t(s.back())))
        s.remove_suffix(1);
    return s;
}

// Length of the string literal starting at text[i] (a quote), up to the line's end.
size_t QuotedLength(std::string_view text, size_t i) {
    char quote = text[i];
    size_t j = i + 1;
    // A backslash takes the next character with it, so an escaped quote does not end the literal:
    // "a\"b" has length 6. An unclosed literal runs to the end of the text, where the min below
    // stops the length from going one too far.
    while (j < text.size() && text[j] != quote) {
        if (text[j] == '\\' && j + 1 < text.size())
            ++j;
        ++j;
    }
    return std::min(j + 1, text.size()) - i;
}

// File drives the work: Split cuts a text into logical lines, then each is handled as a directive,
// blanked out in a skipped group, or run through Expand. Include calls File again, so nested files
// share the macros, the condition stack, the include count and the stop flag, and their lines land
// in the same output right after the #include line.
class CPreprocessor {
public:
    CPreprocessor(ID3DXInclude* include, D3dxMessages* messages, D3dxSource* out)
        : m_include(include), m_messages(messages), m_out(out) {}

    // Stores an object-like macro for the host's defines. The body is taken as it is, and a
    // repeated name replaces the earlier one without the warning that #define gives.
    void Define(std::string_view name, std::string_view body) {
        Macro macro;
        macro.body = std::string(body);
        m_macros[std::string(name)] = std::move(macro);
    }

    void File(std::string_view text, uint32_t file, unsigned depth);

private:
    std::vector<LogicalLine> Split(std::string_view text, uint32_t file);
    void Directive(std::string_view text, const D3dxPos& pos, std::string_view parent, unsigned depth);
    void Include(std::string_view rest, const D3dxPos& pos, std::string_view parent, unsigned depth);
    void DefineDirective(std::string_view rest, const D3dxPos& pos);
    // Appends the expansion of text to *result. hidden holds the names now being replaced, which
    // are copied as they stand. On false an error has been reported and *result may hold a partial
    // expansion.
    bool Expand(std::string_view text, std::set<std::string>& hidden, unsigned depth, const D3dxPos& pos,
                std::string* result);
    bool Evaluate(std::string_view text, const D3dxPos& pos);
    bool Active() const { return m_conditions.empty() || m_conditions.back().active; }
    // Text and map must grow together: one newline and one lines entry per call, or
    // D3dxSource::Position would point to the wrong source line from there on.
    void Emit(std::string_view text, const D3dxPos& pos) {
        m_out->text += text;
        m_out->text += '\n';
        m_out->lines.push_back(pos);
    }
    // Errors with D3DX_ERR_PREPROCESS stop all further reading. An include that can't be opened
    // has another code, so the lines after it are still processed and can report errors of their
    // own.
    void Error(const D3dxPos& pos, int code, std::string_view message) {
        m_messages->Error(pos, code, message);
        m_stop = m_stop || code == D3DX_ERR_PREPROCESS;
    }

    ID3DXInclude* m_include;
    D3dxMessages* m_messages;
    D3dxSource* m_out;
    // std::less<> lets find and count take a string_view without building a string first.
    std::map<std::string, Macro, std::less<>> m_macros;
    std::vector<Condition> m_conditions;
    // Counts #include attempts over the whole run, in contrast to depth, which bounds nesting;
    // many small includes side by side are stopped by this one.
    unsigned m_includes = 0;
    bool m_stop = false;  // a structural error: later lines would only add noise
};

// Removes comments and joins continued lines. Block comments become one space.
std::vector<LogicalLine> CPreprocessor::Split(std::string_view text, uint32_t file) {
    std::vector<LogicalLine> lines;
    LogicalLine current{1, {}};
    uint32_t physical = 1;
    size_t i = 0;
    // Length of the line break at this index: 2 for CR LF, 1 for a lone CR or LF, 0 for none. The
    // index must lie inside the text.
    auto newline = [&](size_t at) { return text[at] == '\n' ? 1 : text[at] == '\r' ? (at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1) : 0; };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size() && newline(i + 1)) {
            i += 1 + newline(i + 1);
            ++physical;
            continue;
        }
        if (int n = newline(i)) {
            lines.push_back(std::move(current));
            current = {++physical, {}};
            i += n;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && !newline(i))
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) {
                m_messages->Error({file, physical, uint32_t(current.text.size() + 1)}, D3DX_ERR_PREPROCESS,
                                  "unterminated comment");
                m_stop = true;
                // Puts the end of the comment at the end of the text, so that the shared code
                // below consumes the rest and the loop ends.
                end = text.size() - 2;
            }
            // Counts the lines inside the comment without starting a new logical line, so a
            // #define that goes on after a block comment stays one directive. CR LF counts once,
            // at its LF.
            for (size_t j = i; j < end + 2; ++j) {
                if (text[j] == '\n' || (text[j] == '\r' && (j + 1 >= text.size() || text[j + 1] != '\n')))
                    ++physical;
            }
            current.text += ' ';
            i = end + 2;
            continue;
        }
        if (c == '"') {
            size_t n = i + 1;
            while (n < text.size() && text[n] != '"' && !newline(n))
                n += text[n] == '\\' && n + 1 < text.size() && !newline(n + 1) ? 2 : 1;
            n = std::min(n + (n < text.size() && text[n] == '"'), text.size());
            current.text.append(text.substr(i, n - i));
            i = n;
            continue;
        }
        current.text += c;
        ++i;
    }
    // Pushed even when empty, so the result has at least one line and lines.back() in File is
    // valid for an empty text. "a" with a newline after it gives two lines, the second empty.
    lines.push_back(std::move(current));
    return lines;
}

// Each logical line that is read gives exactly one output line of its own, blank for directives,
// skipped lines and failed expansions. The size limit is tested before each line and again after
// the loop, where the error is raised.
void CPreprocessor::File(std::string_view text, uint32_t file, unsigned depth) {
    size_t conditions = m_conditions.size();
    std::vector<LogicalLine> lines = Split(text, file);
    for (const LogicalLine& line : lines) {
        if (m_stop || m_out->text.size() > D3DX_MAX_OUTPUT)
            break;
        D3dxPos pos{file, line.line, 1};
        std::string_view trimmed = Trim(line.text);
        if (!trimmed.empty() && trimmed[0] == '#') {
            // Must come before Directive: an #include emits its file's lines there, and they
            // belong after the line of the directive.
            Emit("", pos);
            pos.column = uint32_t(line.text.find('#') + 1);
            Directive(Trim(trimmed.substr(1)), pos, text, depth);
            continue;
        }
        if (!Active()) {
            Emit("", pos);
            continue;
        }
        // A fresh set per line: outside a replacement no macro is hidden.
        std::set<std::string> hidden;
        std::string expanded;
        if (!Expand(line.text, hidden, 0, pos, &expanded)) {
            Emit("", pos);
            continue;
        }
        Emit(expanded, pos);
    }
    // The stop flag set here also ends the loops of the including files, and its test keeps them
    // from reporting the same overflow again.
    if (m_out->text.size() > D3DX_MAX_OUTPUT && !m_stop) {
        Error({file, lines.back().line, 1}, D3DX_ERR_PREPROCESS, "preprocessed source too large");
        m_stop = true;
    }
    // Compared with the count at entry, so an #if has to be closed in the file that opened it.
    if (m_conditions.size() > conditions && !m_stop)
        Error({file, lines.back().line, 1}, D3DX_ERR_PREPROCESS, "unterminated #if");
    m_conditions.resize(std::min(m_conditions.size(), conditions));
}

// Conditionals are handled before the Active() test, since nested #if and #endif must be paired
// even in skipped text. Other directives do nothing there, not even raise an error when unknown.
void CPreprocessor::Directive(std::string_view text, const D3dxPos& pos, std::string_view parent, unsigned depth) {
    size_t nameEnd = 0;
    while (nameEnd < text.size() && D3dxIsIdentChar(text[nameEnd]))
        ++nameEnd;
    std::string_view name = text.substr(0, nameEnd);
    std::string_view rest = Trim(text.substr(nameEnd));

    if (name == "if" || name == "ifdef" || name == "ifndef") {
        bool parentActive = Active();
        bool value = false;
        // In skipped text the condition is not evaluated, so a malformed one there is no error;
        // the entry is still pushed for its #endif to pop.
        if (parentActive) {
            if (name == "if") {
                value = Evaluate(rest, pos);
            } else {
                std::string_view macro = rest.substr(0, rest.find_first_of(" \t"));
                if (macro.empty() || !D3dxIsIdentStart(macro[0]))
                    Error(pos, D3DX_ERR_PREPROCESS, "#" + std::string(name) + " needs a macro name");
                value = m_macros.count(macro) != 0;
                if (name == "ifndef")
                    value = !value;
            }
        }
        m_conditions.push_back({parentActive && value, value, false, parentActive});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (m_conditions.empty()) {
            Error(pos, D3DX_ERR_PREPROCESS, "#" + std::string(name) + " without #if");
            return;
        }
        Condition& c = m_conditions.back();
        if (name == "endif") {
            m_conditions.pop_back();
            return;
        }
        if (c.sawElse) {
            Error(pos, D3DX_ERR_PREPROCESS, "#" + std::string(name) + " after #else");
            return;
        }
        // Evaluates an #elif only if no earlier group was taken. For #if 0, #elif 1, #else: the
        // #elif sets active and taken, then #else finds taken set and turns active off.
        bool value = name == "else" || (c.parentActive && !c.taken && Evaluate(rest, pos));
        c.sawElse = name == "else";
        c.active = c.parentActive && !c.taken && value;
        c.taken = c.taken || c.active;
        return;
    }
    if (!Active())
        return;
    if (name == "include")
        return Include(rest, pos, parent, depth);
    if (name == "define")
        return DefineDirective(rest, pos);
    if (name == "undef") {
        m_macros.erase(std::string(rest.substr(0, rest.find_first_of(" \t"))));
        return;
    }
    if (name == "error") {
        Error(pos, D3DX_ERR_PREPROCESS, "#error " + std::string(rest));
        return;
    }
    // Accepted and dropped; the blank line emitted by File is all that remains of them.
    if (name.empty() || name == "pragma" || name == "line")
        return;
    Error(pos, D3DX_ERR_PREPROCESS, "unknown preprocessor directive '#" + std::string(name) + "'");
}

// The name is read from the directive as written, without macro expansion, and text after the
// closing delimiter is ignored. On success the file runs through File before control returns to
// the including text.
void CPreprocessor::Include(std::string_view rest, const D3dxPos& pos, std::string_view parent, unsigned depth) {
    if (rest.size() < 2 || (rest[0] != '"' && rest[0] != '<')) {
        Error(pos, D3DX_ERR_PREPROCESS, "#include expects \"file\" or <file>");
        return;
    }
    char close = rest[0] == '"' ? '"' : '>';
    size_t end = rest.find(close, 1);
    if (end == std::string_view::npos) {
        Error(pos, D3DX_ERR_PREPROCESS, "#include: missing closing " + std::string(1, close));
        return;
    }
    std::string file(rest.substr(1, end - 1));
    // The main source has depth 0, and the test uses the depth the new file would get, so a file
    // that includes itself ends in this error.
    if (depth + 1 >= D3DX_MAX_INCLUDE_DEPTH) {
        Error(pos, D3DX_ERR_PREPROCESS, "#include nested more than 32 deep: '" + file + "'");
        return;
    }
    if (++m_includes > D3DX_MAX_INCLUDES) {
        Error(pos, D3DX_ERR_PREPROCESS, "more than 4096 #include files");
        return;
    }
    const void* data = nullptr;
    UINT bytes = 0;
    D3DXINCLUDE_TYPE type = close == '"' ? D3DXINC_LOCAL : D3DXINC_SYSTEM;
    // Without an include handler each #include fails here. Null data with 0 bytes passes as an
    // empty file; null data with a size does not.
    if (!m_include || FAILED(m_include->Open(type, file.c_str(), parent.data(), &data, &bytes)) ||
        (!data && bytes)) {
        Error(pos, D3DX_ERR_INCLUDE, "failed to open source file: '" + file + "'");
        return;
    }
    // Names stay in the list after the file is closed, because positions refer to them by index. A
    // file included twice gets two entries.
    m_messages->files.push_back(file);
    std::string_view text(static_cast<const char*>(data), data ? bytes : 0);
    File(text, uint32_t(m_messages->files.size() - 1), depth + 1);
    // Close has to wait for File to return: text views the handler's buffer, and nested Open calls
    // receive its address as the parent.
    m_include->Close(data);
}

void CPreprocessor::DefineDirective(std::string_view rest, const D3dxPos& pos) {
    size_t i = 0;
    while (i < rest.size() && D3dxIsIdentChar(rest[i]))
        ++i;
    std::string name(rest.substr(0, i));
    if (name.empty() || !D3dxIsIdentStart(name[0])) {
        Error(pos, D3DX_ERR_PREPROCESS, "#define needs a macro name");
        return;
    }
    Macro macro;
    // The parenthesis must touch the name: "F(x) x" defines a function-like macro, while "F (x)"
    // defines an object-like one with body "(x)".
    if (i < rest.size() && rest[i] == '(') {
        macro.function = true;
        size_t close = rest.find(')', i);
        if (close == std::string_view::npos) {
            Error(pos, D3DX_ERR_PREPROCESS, "missing ')' in macro parameter list");
            return;
        }
        std::string_view list = rest.substr(i + 1, close - i - 1);
        // An empty list is valid and gives no parameters. The test after the comma below catches
        // "a," with nothing behind it, which would otherwise end this loop quietly.
        while (!Trim(list).empty()) {
            size_t comma = list.find(',');
            std::string_view param = Trim(list.substr(0, comma));
            bool valid = !param.empty() && D3dxIsIdentStart(param[0]);
            for (char c : param)
                valid = valid && D3dxIsIdentChar(c);
            if (!valid) {
                Error(pos, D3DX_ERR_PREPROCESS, "bad macro parameter '" + std::string(param) + "'");
                return;
            }
            macro.params.emplace_back(param);
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
            if (Trim(list).empty()) {
                Error(pos, D3DX_ERR_PREPROCESS, "missing macro parameter");
                return;
            }
        }
        i = close + 1;
    }
    macro.body = std::string(Trim(rest.substr(i)));
    auto found = m_macros.find(name);
    // Repeating the same definition is silent. A different one gives a warning, not an error, and
    // the new definition wins.
    if (found != m_macros.end() && (found->second.body != macro.body || found->second.params != macro.params ||
                                    found->second.function != macro.function))
        m_messages->Add(false, pos, D3DX_WARN_REDEFINITION, "'" + name + "': macro redefinition");
    m_macros[name] = std::move(macro);
}

// Splits the arguments of a call whose '(' is at text[open]; `end` receives the index after ')'.
bool SplitArguments(std::string_view text, size_t open, std::vector<std::string_view>* args, size_t* end) {
    // Commas split only at nesting 0: the call "(a, (b, c))" gives "a" and "(b, c)". The results
    // are views, so text must outlive them. An empty call yields one empty argument, which Expand
    // drops for a macro without parameters.
    int nesting = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            // Skips the literal so that commas and parentheses in it don't count; less one because
            // the loop adds it back.
            i += QuotedLength(text, i) - 1;
        } else if (c == '(') {
            ++nesting;
        } else if (c == ')' && nesting > 0) {
            --nesting;
        } else if (c == ')' || (c == ',' && nesting == 0)) {
            args->push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
            if (c == ')') {
                *end = i + 1;
                return true;
            }
        }
    }
    return false;
}

// The name after the spaces from `from` on: it runs from *start to *end (empty when none).
std::string_view WordAfter(std::string_view text, size_t from, size_t* start, size_t* end) {
    while (from < text.size() && isspace(uint8_t(text[from])))
        ++from;
    size_t to = from;
    while (to < text.size() && D3dxIsIdentChar(text[to]))
        ++to;
    *start = from;
    *end = to;
    return text.substr(from, to - from);
}

// Replaces the parameters of a function-like macro's body: #p gives the text as a string,
// a##b joins, every other use is the fully expanded argument.
std::string Substitute(const Macro& macro, const std::vector<std::string_view>& raw,
                       const std::vector<std::string>& expanded) {
    std::string out;
    const std::string& body = macro.body;
    auto param = [&](std::string_view word) -> int {
        for (size_t p = 0; p < macro.params.size(); ++p) {
            if (macro.params[p] == word)
                return int(p);
        }
        return -1;
    };
    for (size_t i = 0; i < body.size();) {
        char c = body[i];
        // Spaces on both sides of ## go: "a ## b" with arguments x and 1 gives "x1". WordAfter
        // moves i to the right operand; if that is no parameter, the next round copies it from
        // there. A chain such as a##b##c works since the loop then meets the second ##.
        if (c == '#' && i + 1 < body.size() && body[i + 1] == '#') {
            while (!out.empty() && isspace(uint8_t(out.back())))
                out.pop_back();
            size_t j = 0;
            int p = param(WordAfter(body, i + 2, &i, &j));
            if (p >= 0) {
                out += raw[p];
                i = j;
            }
            continue;
        }
        if (c == '#') {
            size_t j = 0, k = 0;
            int p = param(WordAfter(body, i + 1, &j, &k));
            if (p >= 0) {
                out += '"';
                // Quotes and backslashes are escaped so that the result is one valid literal: the
                // argument "x" with its quotes becomes "\"x\"".
                for (char a : raw[p]) {
                    if (a == '"' || a == '\\')
                        out += '\\';
                    out += a;
                }
                out += '"';
                i = k;
                continue;
            }
        }
        // Parameter names inside literals of the body are left alone.
        if (c == '"' || c == '\'') {
            size_t n = QuotedLength(body, i);
            out.append(body, i, n);
            i += n;
            continue;
        }
        if (D3dxIsIdentStart(c)) {
            size_t j = i;
            while (j < body.size() && D3dxIsIdentChar(body[j]))
                ++j;
            std::string_view word = std::string_view(body).substr(i, j - i);
            // An operand of ## is pasted unexpanded.
            size_t after = j;
            while (after < body.size() && isspace(uint8_t(body[after])))
                ++after;
            // Looks ahead for ## behind the word, so a left operand is pasted raw while the same
            // parameter elsewhere in the body gets its expanded form.
            bool pasted = after + 1 < body.size() && body[after] == '#' && body[after + 1] == '#';
            int p = param(word);
            if (p >= 0)
                out += pasted ? std::string(raw[p]) : expanded[p];
            else
                out += word;
            i = j;
            continue;
        }
        if (D3dxIsNumberStart(body, i)) {  // no macro inside a number's suffix
            size_t n = D3dxScanPpNumber(body, i);
            out.append(body, i, n);
            i += n;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

bool CPreprocessor::Expand(std::string_view text, std::set<std::string>& hidden, unsigned depth, const D3dxPos& pos,
                           std::string* result) {
    // Hidden names end direct recursion, but long chains of macros and nested calls in arguments
    // still deepen the C++ stack; this bounds it.
    if (depth > D3DX_MAX_EXPANSION_DEPTH) {
        Error(pos, D3DX_ERR_PREPROCESS, "macro expansion nested more than 64 deep");
        return false;
    }
    for (size_t i = 0; i < text.size();) {
        // Depth alone doesn't bound size: if each macro names the next one twice, n levels give
        // 2^n copies.
        if (result->size() > D3DX_MAX_OUTPUT) {
            Error(pos, D3DX_ERR_PREPROCESS, "macro expansion too large");
            return false;
        }
        char c = text[i];
        if (c == '"') {
            size_t n = QuotedLength(text, i);
            result->append(text.substr(i, n));
            i += n;
            continue;
        }
        // A number is taken with its suffix, so a macro named f does not alter 1.0f.
        if (D3dxIsNumberStart(text, i)) {
            size_t n = D3dxScanPpNumber(text, i);
            result->append(text.substr(i, n));
            i += n;
            continue;
        }
        if (!D3dxIsIdentStart(c)) {
            *result += c;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && D3dxIsIdentChar(text[j]))
            ++j;
        std::string word(text.substr(i, j - i));
        i = j;
        auto found = m_macros.find(word);
        if (found == m_macros.end() || hidden.count(word)) {
            *result += word;
            continue;
        }
        const Macro& macro = found->second;
        std::string replaced;
        if (macro.function) {
            size_t open = i;
            while (open < text.size() && isspace(uint8_t(text[open])))
                ++open;
            if (open >= text.size() || text[open] != '(') {
                *result += word;  // the name alone is no call
                continue;
            }
            std::vector<std::string_view> raw;
            size_t end = 0;
            if (!SplitArguments(text, open, &raw, &end)) {
                Error(pos, D3DX_ERR_PREPROCESS, "unterminated call of macro '" + word + "'");
                return false;
            }
            if (raw.size() == 1 && raw[0].empty() && macro.params.empty())
                raw.clear();
            // Substitute indexes raw and expanded by parameter number, so it relies on the counts
            // being equal here.
            if (raw.size() != macro.params.size()) {
                Error(pos, D3DX_ERR_PREPROCESS, "macro '" + word + "' takes " + std::to_string(macro.params.size()) +
                                                    " arguments, not " + std::to_string(raw.size()));
                return false;
            }
            // Arguments are expanded before the macro's own name is hidden, so nested calls work:
            // with F(x) as x+1, F(F(1)) first turns its argument into 1+1 and then gives 1+1+1.
            std::vector<std::string> expanded(raw.size());
            for (size_t a = 0; a < raw.size(); ++a) {
                if (!Expand(raw[a], hidden, depth + 1, pos, &expanded[a]))
                    return false;
            }
            replaced = Substitute(macro, raw, expanded);
            i = end;
        } else {
            replaced = macro.body;
        }
        // Hides the name while its replacement is scanned again: with A defined as "A + 1", A
        // gives "A + 1" and stops. The erase is right because a name already hidden was copied
        // above and doesn't get here.
        hidden.insert(word);
        bool ok = Expand(replaced, hidden, depth + 1, pos, result);
        hidden.erase(word);
        if (!ok)
            return false;
    }
    return true;
}

// ---- #if expressions ---------------------------------------------------------------------------

class CExpression {
public:
    // Keeps a view, so the text must outlive the object. The read position is not reset, so one
    // object evaluates one expression.
    CExpression(std::string_view text) : m_text(text) {}

    // Text left over after a complete expression is an error: in "1 2" the parser takes 1 and then
    // reports the '2'.
    bool Evaluate(int64_t* value, std::string* error) {
        *value = Conditional(0);
        Skip();
        if (m_error.empty() && m_pos < m_text.size())
            m_error = "unexpected '" + std::string(m_text.substr(m_pos, 1)) + "' in #if expression";
        *error = m_error;
        return m_error.empty();
    }

private:
    void Skip() {
        while (m_pos < m_text.size() && isspace(uint8_t(m_text[m_pos])))
            ++m_pos;
    }
    bool Take(std::string_view op) {
        Skip();
        if (m_text.substr(m_pos, op.size()) != op)
            return false;
        // "<" must not take the first half of "<<" or "<=", and so on.
        char next = m_pos + op.size() < m_text.size() ? m_text[m_pos + op.size()] : 0;
        // "&" is tried on a deeper level than "&&", so in "a && b" it would otherwise match first
        // and leave a stray '&'.
        if (op.size() == 1 && strchr("<>&|=", op[0]) && next == op[0])
            return false;
        if (op.size() == 1 && strchr("<>!", op[0]) && next == '=')
            return false;
        m_pos += op.size();
        return true;
    }
    bool Fail(const std::string& message) {
        // The first error is kept. Once it is set, the parse functions return 0 early, so
        // follow-on failures can't hide the cause.
        if (m_error.empty())
            m_error = message;
        return false;
    }
    bool Deep(unsigned depth) {
        // Fail returns false, so this is true exactly when the limit is exceeded, with the message
        // recorded on the way.
        return depth > D3DX_MAX_EXPRESSION_DEPTH && !Fail("#if expression nested more than 64 deep");
    }

    // Depth rises with parentheses, unary operators and nested ?:, not with precedence levels.
    // Both branches are parsed whatever c is, to move past their text.
    int64_t Conditional(unsigned depth) {
        if (Deep(depth) || !m_error.empty())
            return 0;
        int64_t c = Binary(0, depth);
        if (!Take("?"))
            return c;
        int64_t a = Conditional(depth + 1);
        if (!Take(":"))
            return Fail("expected ':' in #if expression"), 0;
        int64_t b = Conditional(depth + 1);
        return c ? a : b;
    }

    // Binary operators by precedence level, loosest first.
    int64_t Binary(int level, unsigned depth) {
        static const char* const s_levels[][6] = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"<<", ">>"}, {"+", "-"},
            {"*", "/", "%"},
        };
        // Must equal the number of rows in s_levels; a new precedence level needs both changed.
        if (level == 10)
            return Unary(depth);
        int64_t left = Binary(level + 1, depth);
        // Looping on one level makes operators left-associative: 10 - 4 - 3 becomes 6 - 3 = 3.
        for (;;) {
            const char* op = nullptr;
            for (const char* candidate : s_levels[level]) {
                if (candidate && Take(candidate)) {
                    op = candidate;
                    break;
                }
            }
            if (!op || !m_error.empty())
                return left;
            int64_t right = Binary(level + 1, depth);
            std::string_view o(op);
            // Sums, products and left shifts go through unsigned values, where overflow wraps
            // instead of being undefined. Shift counts are masked to 0 to 63, so 1 << 64 gives 1.
            // INT64_MIN / -1, which has no 64-bit result, stays INT64_MIN with remainder 0.
            uint64_t l = uint64_t(left), r = uint64_t(right);
            if (o == "||") left = left || right;
            else if (o == "&&") left = left && right;
            else if (o == "|") left = int64_t(l | r);
            else if (o == "^") left = int64_t(l ^ r);
            else if (o == "&") left = int64_t(l & r);
            else if (o == "==") left = left == right;
            else if (o == "!=") left = left != right;
            else if (o == "<=") left = left <= right;
            else if (o == ">=") left = left >= right;
            else if (o == "<") left = left < right;
            else if (o == ">") left = left > right;
            else if (o == "<<") left = int64_t(l << (r & 63));
            else if (o == ">>") left = left >> (r & 63);
            else if (o == "+") left = int64_t(l + r);
            else if (o == "-") left = int64_t(l - r);
            else if (o == "*") left = int64_t(l * r);
            else if (right == 0) return Fail("division by zero in #if expression"), 0;
            else if (left == INT64_MIN && right == -1) left = o == "/" ? left : 0;
            else left = o == "/" ? left / right : left % right;
        }
    }

    int64_t Unary(unsigned depth) {
        if (Deep(depth) || !m_error.empty())
            return 0;
        if (Take("!"))
            return !Unary(depth + 1);
        if (Take("~"))
            return ~Unary(depth + 1);
        if (Take("-"))
            return int64_t(0 - uint64_t(Unary(depth + 1)));
        if (Take("+"))
            return Unary(depth + 1);
        if (Take("(")) {
            int64_t value = Conditional(depth + 1);
            if (!Take(")"))
                Fail("expected ')' in #if expression");
            return value;
        }
        Skip();
        if (m_pos >= m_text.size())
            return Fail("missing value in #if expression"), 0;
        char c = m_text[m_pos];
        if (D3dxIsNumberStart(m_text, m_pos)) {
            const char* start = m_text.data() + m_pos;
            D3dxNumber number = D3dxScanNumber(m_text, m_pos);
            m_pos += number.length;
            if (number.isFloat || (m_pos < m_text.size() && D3dxIsIdentChar(m_text[m_pos])))
                return Fail("bad number '" + std::string(start, 1) + "...' in #if expression"), 0;
            return int64_t(number.integer);
        }
        if (D3dxIsIdentStart(c)) {
            while (m_pos < m_text.size() && D3dxIsIdentChar(m_text[m_pos]))
                ++m_pos;
            return 0;  // a name that is no macro
        }
        return Fail("unexpected '" + std::string(1, c) + "' in #if expression"), 0;
    }

    std::string_view m_text;
    size_t m_pos = 0;
    std::string m_error;
};

bool CPreprocessor::Evaluate(std::string_view text, const D3dxPos& pos) {
    // "defined X" and "defined(X)" first, before their names could expand.
    std::string replaced;
    // Without this pass, a macro A defined as 3 would turn "defined(A)" into "defined(3)".
    // "defined(A) && A > 2" becomes " 1  && A > 2" here, then " 1  && 3 > 2" after Expand, and the
    // result is true. The spaces keep the digit a separate token.
    for (size_t i = 0; i < text.size();) {
        if (!D3dxIsIdentStart(text[i])) {
            replaced += text[i++];
            continue;
        }
        size_t j = i;
        while (j < text.size() && D3dxIsIdentChar(text[j]))
            ++j;
        std::string_view word = text.substr(i, j - i);
        i = j;
        if (word != "defined") {
            replaced += word;
            continue;
        }
        while (i < text.size() && isspace(uint8_t(text[i])))
            ++i;
        bool paren = i < text.size() && text[i] == '(';
        if (paren)
            ++i;
        while (i < text.size() && isspace(uint8_t(text[i])))
            ++i;
        size_t k = i;
        while (k < text.size() && D3dxIsIdentChar(text[k]))
            ++k;
        std::string_view name = text.substr(i, k - i);
        i = k;
        while (paren && i < text.size() && isspace(uint8_t(text[i])))
            ++i;
        if (name.empty() || (paren && (i >= text.size() || text[i] != ')'))) {
            Error(pos, D3DX_ERR_PREPROCESS, "bad 'defined' in #if expression");
            return false;
        }
        i += paren;
        replaced += m_macros.count(name) ? " 1 " : " 0 ";
    }
    std::set<std::string> hidden;
    std::string expanded;
    if (!Expand(replaced, hidden, 0, pos, &expanded))
        return false;
    int64_t value = 0;
    std::string error;
    if (!CExpression(expanded).Evaluate(&value, &error)) {
        Error(pos, D3DX_ERR_PREPROCESS, error);
        return false;
    }
    return value != 0;
}

}  // namespace

// messages->files must already hold the main source's name at index 0, as its lines are mapped to
// that index and includes are appended behind it. The define list ends at a null Name, and a null
// Definition means an empty body. The result reflects messages->failed, so an error recorded there
// before the call also gives false.
bool D3dxPreprocess(std::string_view source, const D3DXMACRO* defines, ID3DXInclude* include, D3dxMessages* messages,
                    D3dxSource* out) {
    CPreprocessor preprocessor(include, messages, out);
    for (const D3DXMACRO* d = defines; d && d->Name; ++d)
        preprocessor.Define(d->Name, d->Definition ? d->Definition : "");
    preprocessor.File(source, 0, 0);
    return !messages->failed;
}

}  // namespace Platform
