// The command-line parser. A client describes its arguments once (CmdArgDef) and the
// parser fills one value record per definition from a text, the process's arguments or
// response files. Values are read back by name (options) or by id (positionals, 1 for
// the first).
//
// Syntax:
// - Tokens are separated by blanks (space, tab, CR, LF, 0x1A); a double quote opens a
//   quoted token that keeps blanks and runs to the next double quote ("" is an empty
//   token). There is no escape character.
// - A token beginning with "-" or "/" holds options: switches written together (-abc),
//   a switch turned on or off with "+" or "-" after its name (-a- -b+), and values
//   glued to the name (-n5), after "=" or ":" (-n=5), or in the next token (-n 5).
//   Names match ignoring ASCII case unless CMD_FLAG_CASE_SENSITIVE. A token whose
//   options do not match is taken as a positional after an "Invalid argument" report.
// - A token beginning with "/" that holds a further "/" and whose first name is not an
//   option's whole name is a system path (/home/x/demo.py): a positional, unreported.
// - "@file" reads more arguments from a file (UTF-16 after the bytes FF FE, else
//   UTF-8); response files nest at most 16 deep.
// - A lone "#" hands the rest of the text to the rest-of-line callback.
//
// Reports go to the error callback with a code and message; "Invalid file" and "Too
// many arguments" end the parse with failure, "Too few arguments" fails it at the end,
// and invalid arguments or values are reported and the parse goes on.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"

enum : u32 {
    // Kind (bits 0-7).
    CMD_ARG_NAMED = 0,
    CMD_ARG_OPTIONAL = 1,  // optional positional
    CMD_ARG_REQUIRED = 2,  // required positional
    CMD_ARG_KIND_MASK = 0xFF,
    // Type (bits 8-15).
    CMD_TYPE_SWITCH = 0x000,
    CMD_TYPE_FLOAT = 0x100,
    CMD_TYPE_INT = 0x200,
    CMD_TYPE_STRING = 0x300,
    CMD_TYPE_UNSIGNED = 0x400,
    CMD_TYPE_MASK = 0xFF00,
    // A switch that is on unless given.
    CMD_FLAG_DEFAULT_ON = 0x20000,
    CMD_FLAG_CASE_SENSITIVE = 0x1000000,
};

enum CmdError : unsigned {
    CMD_ERROR_INVALID_ARGUMENT = 0,  // "Invalid argument: %s" (the unmatched rest of the option)
    CMD_ERROR_INVALID_FILE = 1,      // "Invalid file: %s" (the response file name)
    CMD_ERROR_INVALID_VALUE = 2,     // "Argument %s invalid value: %s" (name, value text)
    CMD_ERROR_TOO_FEW = 3,           // "Too few arguments"
    CMD_ERROR_TOO_MANY = 4,          // "Too many arguments: %s" (the surplus token)
};

// One argument as the client describes it. The name (without "-" or "/") is null for a
// positional; it must outlive the parser. Positional ids are their positions.
struct CmdArgDef {
    u32 flags;
    const wchar* name;
    u32 id;
};

// Receives the text after a lone "#".
using CmdRestOfLineCallback = void (*)(const wchar* text, void* param);
// Receives a positional token beyond the defined positionals; non-zero accepts it.
using CmdExtraArgumentCallback = int (*)(const wchar* token, void* param);
// Receives every report; the texts are valid only during the call.
using CmdErrorCallback = void (*)(const wchar* message, unsigned errorCode, const wchar* arg1, const wchar* arg2,
                                  void* param);

// A parser built from definitions. Each parse writes into the same records: values of
// an earlier parse stay unless given again; an argument given twice keeps the last.
// Getters do not check the record's type; asking for a name or id that no definition
// has is an assertion failure.
class ICmdParser : public IRefCount {
public:
    // Parses text, or the process's arguments when text is null. Any callback may be
    // null: no reports, no surplus tokens accepted, the rest of a line dropped. Non-zero
    // when everything was accepted and no required positional is missing.
    virtual int Parse(CmdRestOfLineCallback restOfLine, CmdExtraArgumentCallback extraArgument,
                      CmdErrorCallback error, const wchar* text, void* param) = 0;
    // By name: the option whose name is the longest prefix of name. By id.
    virtual u32 GetBool(const wchar* name) = 0;
    virtual u32 GetBool(unsigned id) = 0;
    virtual float GetFloat(const wchar* name) = 0;
    virtual float GetFloat(unsigned id) = 0;
    virtual i32 GetInt(const wchar* name) = 0;
    virtual i32 GetInt(unsigned id) = 0;
    // The empty string when never given; valid until the value is replaced or the
    // parser is destroyed.
    virtual const wchar* GetString(const wchar* name) = 0;
    virtual const wchar* GetString(unsigned id) = 0;
    virtual u32 GetUnsigned(const wchar* name) = 0;
    virtual u32 GetUnsigned(unsigned id) = 0;
    // 1 once the argument appeared, even with an invalid value.
    virtual u32 IsSet(const wchar* name) = 0;
    virtual u32 IsSet(unsigned id) = 0;
};

// Builds a parser (holding one reference) from count definitions, which may be freed
// afterwards.
void CmdParserCreate(unsigned count, const CmdArgDef* definitions, ICmdParser** parser);

// The client-side holder: callbacks become virtual calls on this object.
class CCmdParser {
public:
    CCmdParser() = default;
    virtual ~CCmdParser();
    CCmdParser(const CCmdParser&) = delete;
    CCmdParser& operator=(const CCmdParser&) = delete;

    virtual void OnRestOfLine(const wchar* text) {}
    virtual void OnError(const wchar* message, unsigned errorCode, const wchar* arg1, const wchar* arg2) {}
    virtual int OnExtraArgument(const wchar* token) { return 0; }

    void Create(const CmdArgDef* definitions, unsigned count);
    // Null parses the process's arguments.
    int Parse(const wchar* text);

    u32 GetBool(const wchar* name) { return m_parser->GetBool(name); }
    u32 GetBool(unsigned id) { return m_parser->GetBool(id); }
    float GetFloat(const wchar* name) { return m_parser->GetFloat(name); }
    float GetFloat(unsigned id) { return m_parser->GetFloat(id); }
    i32 GetInt(const wchar* name) { return m_parser->GetInt(name); }
    i32 GetInt(unsigned id) { return m_parser->GetInt(id); }
    const wchar* GetString(const wchar* name) { return m_parser->GetString(name); }
    const wchar* GetString(unsigned id) { return m_parser->GetString(id); }
    u32 GetUnsigned(const wchar* name) { return m_parser->GetUnsigned(name); }
    u32 GetUnsigned(unsigned id) { return m_parser->GetUnsigned(id); }
    u32 IsSet(const wchar* name) { return m_parser->IsSet(name); }
    u32 IsSet(unsigned id) { return m_parser->IsSet(id); }

protected:
    ICmdParser* m_parser = nullptr;
};

// String positionals (required ones first, ids from 1) and switches (id 0, read by
// name). switchNames is a list of NUL-ended names ended by an empty name, or null.
class CCmdParserSimple : public CCmdParser {
public:
    CCmdParserSimple(unsigned requiredCount, unsigned optionalCount, const wchar* switchNames);
};
