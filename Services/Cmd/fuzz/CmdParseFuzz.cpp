// Feeds arbitrary bytes, read as UTF-8, to a parser with options of every type.
// Response files are left out ("@" becomes "x") so that a run never reads files.

#include <cstdint>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Services/Cmd/Cmd.h"

namespace {

const CmdArgDef CMD_FUZZ_DEFS[] = {
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"a", 10},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"nocache", 11},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH, u"nosound", 12},
    {CMD_ARG_NAMED | CMD_TYPE_SWITCH | CMD_FLAG_DEFAULT_ON, u"on", 13},
    {CMD_ARG_NAMED | CMD_TYPE_INT, u"n", 14},
    {CMD_ARG_NAMED | CMD_TYPE_FLOAT, u"f", 15},
    {CMD_ARG_NAMED | CMD_TYPE_UNSIGNED, u"u", 16},
    {CMD_ARG_NAMED | CMD_TYPE_STRING | CMD_FLAG_CASE_SENSITIVE, u"Name", 17},
    {CMD_ARG_OPTIONAL | CMD_TYPE_STRING, nullptr, 2},
    {CMD_ARG_REQUIRED | CMD_TYPE_STRING, nullptr, 1},
};

// StrLen reads every unit up to the terminator, so a message without one, or one already freed,
// shows up as a bad read when memory checks are on.
void OnError(const wchar* message, unsigned, const wchar*, const wchar*, void*) { (void)StrLen(message); }
void OnRest(const wchar* text, void*) { (void)StrLen(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    char narrow[4097];
    memcpy(narrow, data, size);
    // StrSystemToUtf16 gets no byte count for its input, so this NUL marks the end; a zero byte
    // inside the data ends the text sooner.
    narrow[size] = 0;
    for (size_t i = 0; i < size; ++i)
        if (narrow[i] == '@')
            narrow[i] = 'x';
    wchar text[4097];
    StrSystemToUtf16(text, narrow, 4097);
    ICmdParser* parser;
    CmdParserCreate(sizeof(CMD_FUZZ_DEFS) / sizeof(CMD_FUZZ_DEFS[0]), CMD_FUZZ_DEFS, &parser);
    // The text is never null, which would parse the fuzzer's own arguments. Without an
    // extra-argument callback, a third positional ends the parse with a report.
    parser->Parse(OnRest, nullptr, OnError, text, nullptr);
    (void)StrLen(parser->GetString(1u));
    (void)StrLen(parser->GetString(u"Name"));
    // Drops the reference from CmdParserCreate; the strings above must be read before it.
    parser->Release();
    return 0;
}
