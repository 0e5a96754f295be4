// The one printf engine of the engine, shared by narrow and wide formats.
// Integers, characters, strings and pointers are laid out here; floating-point digits
// come from the C library and are then padded here like everything else.

#include <cstdio>
#include <cstring>
#include <span>
#include <type_traits>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"

namespace {

template <class C>
class COutput {
public:
    COutput(C* dest, unsigned chars) : m_dest(dest), m_chars(chars) {}

    void Put(C c) {
        if (m_count < m_chars)
            m_dest[m_count] = c;
        ++m_count;
    }
    void Repeat(C c, int n) {
        for (; n > 0; --n)
            Put(c);
    }
    // Finishes as the classic bounded formatter did: -1 when the text did not fit.
    int Finish() {
        if (m_count > m_chars)
            return -1;
        if (m_count < m_chars)
            m_dest[m_count] = 0;
        return static_cast<int>(m_count);
    }

private:
    C* m_dest;
    unsigned m_chars;
    unsigned m_count = 0;
};

struct Conversion {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
};

// Appends one code point as characters of width C; returns the count.
unsigned EncodePoint(u32 cp, char* out) { return Utf8Encode(cp, out); }

unsigned EncodePoint(u32 cp, wchar* out) {
    if (cp < 0x10000) {
        out[0] = static_cast<wchar>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<wchar>(0xD800 + (cp >> 10));
    out[1] = static_cast<wchar>(0xDC00 + (cp & 0x3FF));
    return 2;
}

u32 NextPoint(const char*& p) { return Utf8Next(p); }
u32 NextPoint(const wchar*& p) { return Utf16Next(p); }

// A character that must not stand raw in a line of text: a control character (C0, DEL or
// C1), which could end the line or start another, or drive the terminal showing it; a line
// or paragraph separator (U+2028, U+2029), where str.splitlines and many viewers break the
// line; or a bidirectional embedding, override or isolate (U+202A to U+202E, U+2066 to
// U+2069), which reorders the text shown after it so that a name may read as another.
bool IsEscaped(u32 cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The most characters an escape or an encoded code point takes.
constexpr unsigned ARGUMENT_POINT_CHARS = 6;

// Appends one code point of a string argument; with escape, a character IsEscaped names as
// its escape: \n, \r, \t, else \x and two hex digits, or past U+00FF \u and four.
template <class C>
unsigned EncodeArgumentPoint(u32 cp, C* out, bool escape) {
    if (!escape || !IsEscaped(cp))
        return EncodePoint(cp, out);
    out[0] = '\\';
    const char named = cp == '\n' ? 'n' : cp == '\r' ? 'r' : cp == '\t' ? 't' : 0;
    if (named) {
        out[1] = named;
        return 2;
    }
    const unsigned digits = cp > 0xFF ? 4 : 2;
    out[1] = digits == 4 ? 'u' : 'x';
    for (unsigned i = 0; i < digits; ++i)
        out[2 + i] = "0123456789ABCDEF"[(cp >> (4 * (digits - 1 - i))) & 15];
    return 2 + digits;
}

// Writes a string argument of width S into output of width C, honouring width and
// precision (precision counts output characters); escape as EncodeArgumentPoint.
template <class C, class S>
void PutString(COutput<C>& out, const Conversion& conv, const S* str, bool escape) {
    static const S nullText[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (!str)
        str = nullText;
    // Measure first so that right alignment knows its padding.
    int length = 0;
    for (const S* p = str; *p;) {
        C buf[ARGUMENT_POINT_CHARS];
        int n = static_cast<int>(EncodeArgumentPoint(NextPoint(p), buf, escape));
        if (conv.precision >= 0 && length + n > conv.precision)
            break;
        length += n;
    }
    if (!conv.left)
        out.Repeat(' ', conv.width - length);
    int written = 0;
    for (const S* p = str; *p;) {
        C buf[ARGUMENT_POINT_CHARS];
        int n = static_cast<int>(EncodeArgumentPoint(NextPoint(p), buf, escape));
        if (written + n > length)
            break;
        for (int i = 0; i < n; ++i)
            out.Put(buf[i]);
        written += n;
    }
    if (conv.left)
        out.Repeat(' ', conv.width - length);
}

template <class C>
void PutChar(COutput<C>& out, const Conversion& conv, u32 cp) {
    C buf[4];
    int n = static_cast<int>(EncodePoint(cp, buf));
    if (!conv.left)
        out.Repeat(' ', conv.width - n);
    for (int i = 0; i < n; ++i)
        out.Put(buf[i]);
    if (conv.left)
        out.Repeat(' ', conv.width - n);
}

template <class C>
void PutInteger(COutput<C>& out, Conversion conv, u64 magnitude, bool negative, unsigned base, bool upper,
                const char* prefix) {
    char digits[32];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (magnitude) {
        digits[n++] = set[magnitude % base];
        magnitude /= base;
    }
    int precision = conv.precision < 0 ? 1 : conv.precision;
    int zeros = precision > n ? precision - n : 0;
    // The alternate octal form guarantees a leading zero.
    if (base == 8 && conv.alt && zeros == 0 && (n == 0 || digits[n - 1] != '0'))
        zeros = 1;
    char sign = negative ? '-' : conv.plus ? '+' : conv.space ? ' ' : 0;
    int prefixLength = prefix ? static_cast<int>(strlen(prefix)) : 0;
    int body = n + zeros + (sign ? 1 : 0) + prefixLength;
    int pad = conv.width > body ? conv.width - body : 0;
    bool zeroPad = conv.zero && !conv.left && conv.precision < 0;
    if (!conv.left && !zeroPad)
        out.Repeat(' ', pad);
    if (sign)
        out.Put(sign);
    for (int i = 0; i < prefixLength; ++i)
        out.Put(prefix[i]);
    if (zeroPad)
        out.Repeat('0', pad);
    out.Repeat('0', zeros);
    while (n)
        out.Put(digits[--n]);
    if (conv.left)
        out.Repeat(' ', pad);
}

template <class C>
void PutFloat(COutput<C>& out, const Conversion& conv, C type, bool longDouble, va_list& args) {
    char format[32];
    int f = 0;
    format[f++] = '%';
    if (conv.left)
        format[f++] = '-';
    if (conv.plus)
        format[f++] = '+';
    if (conv.space)
        format[f++] = ' ';
    if (conv.alt)
        format[f++] = '#';
    if (conv.zero)
        format[f++] = '0';
    // Width and precision are bounded so the digits always fit the local buffer.
    int width = conv.width > 300 ? 300 : conv.width;
    int precision = conv.precision > 300 ? 300 : conv.precision;
    f += snprintf(format + f, sizeof(format) - f, "%d", width);
    if (precision >= 0)
        f += snprintf(format + f, sizeof(format) - f, ".%d", precision);
    if (longDouble)
        format[f++] = 'L';
    format[f++] = static_cast<char>(type);
    format[f] = 0;
    char digits[700];
    int n = longDouble ? snprintf(digits, sizeof(digits), format, va_arg(args, long double))
                       : snprintf(digits, sizeof(digits), format, va_arg(args, double));
    for (int i = 0; i < n && i < static_cast<int>(sizeof(digits)) - 1; ++i)
        out.Put(static_cast<C>(digits[i]));
}

enum Size { SIZE_INT, SIZE_SHORT, SIZE_CHAR, SIZE_LONG, SIZE_LONGLONG, SIZE_PTR, SIZE_LONGDOUBLE, SIZE_WIDE };

// The number of written that an unsigned conversion of width bits reads as value, or null.
const i64* WrittenAs(u64 value, unsigned bits, std::span<const i64> written) {
    const u64 mask = bits < 64 ? (u64(1) << bits) - 1 : ~u64(0);
    for (const i64& number : written)
        if (number < 0 && (static_cast<u64>(number) & mask) == value)
            return &number;
    return nullptr;
}

// escape: string arguments' control characters as escapes (StrPrintfLineV); written: the
// negative numbers a %u names as written (StrPrintfAppendLineV).
template <class C>
int FormatV(C* dest, unsigned chars, const C* format, va_list args, bool escape = false,
            std::span<const i64> written = {}) {
    // The other width for %S and %C.
    using Other = std::conditional_t<std::is_same_v<C, char>, wchar, char>;
    COutput<C> out(dest, chars);
    va_list ap;
    va_copy(ap, args);
    for (const C* p = format; *p; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        const C* start = p++;
        Conversion conv;
        for (;; ++p) {
            if (*p == '-')
                conv.left = true;
            else if (*p == '+')
                conv.plus = true;
            else if (*p == ' ')
                conv.space = true;
            else if (*p == '#')
                conv.alt = true;
            else if (*p == '0')
                conv.zero = true;
            else
                break;
        }
        if (*p == '*') {
            conv.width = va_arg(ap, int);
            if (conv.width < 0) {
                conv.left = true;
                conv.width = -conv.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                conv.width = conv.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            conv.precision = 0;
            if (*p == '*') {
                conv.precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    conv.precision = conv.precision * 10 + (*p++ - '0');
            }
        }
        Size size = SIZE_INT;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = SIZE_LONGLONG;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (*p == 'I' || *p == 'z' || *p == 't' || *p == 'j') {
            size = SIZE_PTR;
            ++p;
        } else if (*p == 'h') {
            size = p[1] == 'h' ? SIZE_CHAR : SIZE_SHORT;
            p += p[1] == 'h' ? 2 : 1;
        } else if (*p == 'l') {
            size = p[1] == 'l' ? SIZE_LONGLONG : SIZE_LONG;
            p += p[1] == 'l' ? 2 : 1;
        } else if (*p == 'L') {
            size = SIZE_LONGDOUBLE;
            ++p;
        } else if (*p == 'w') {
            size = SIZE_WIDE;
            ++p;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            i64 value;
            if (size == SIZE_LONGLONG || size == SIZE_PTR || size == SIZE_LONG)
                value = va_arg(ap, i64);
            else
                value = va_arg(ap, int);
            if (size == SIZE_SHORT)
                value = static_cast<short>(value);
            else if (size == SIZE_CHAR)
                value = static_cast<signed char>(value);
            u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
            PutInteger(out, conv, magnitude, value < 0, 10, false, nullptr);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            u64 value;
            if (size == SIZE_LONGLONG || size == SIZE_PTR || size == SIZE_LONG)
                value = va_arg(ap, u64);
            else
                value = va_arg(ap, unsigned);
            if (size == SIZE_SHORT)
                value = static_cast<unsigned short>(value);
            else if (size == SIZE_CHAR)
                value = static_cast<unsigned char>(value);
            unsigned base = *p == 'u' ? 10 : *p == 'o' ? 8 : 16;
            const unsigned bits = size == SIZE_SHORT ? 16 : size == SIZE_CHAR ? 8 : size == SIZE_INT ? 32 : 64;
            if (const i64* number = base == 10 && !written.empty() ? WrittenAs(value, bits, written) : nullptr) {
                PutInteger(out, conv, 0 - static_cast<u64>(*number), true, 10, false, nullptr);
                break;
            }
            const char* prefix = nullptr;
            if (conv.alt && value && base == 16)
                prefix = *p == 'X' ? "0X" : "0x";
            PutInteger(out, conv, value, false, base, *p == 'X', prefix);
            break;
        }
        case 'p': {
            Conversion pointer;
            pointer.precision = 16;
            pointer.width = conv.width;
            pointer.left = conv.left;
            PutInteger(out, pointer, reinterpret_cast<unsigned_ptr>(va_arg(ap, void*)), false, 16, true, nullptr);
            break;
        }
        case 'c':
        case 'C': {
            bool other = (*p == 'C') != (size == SIZE_WIDE || (size == SIZE_LONG && std::is_same_v<C, char>));
            u32 value = static_cast<u32>(va_arg(ap, int));
            if (std::is_same_v<C, char> != other)
                value &= 0xFF;  // a narrow character
            else
                value &= 0xFFFF;  // a UTF-16 unit
            PutChar(out, conv, value);
            break;
        }
        case 's':
        case 'S': {
            bool other = (*p == 'S');
            if (size == SIZE_SHORT)
                other = !std::is_same_v<C, char>;
            else if (size == SIZE_LONG || size == SIZE_WIDE)
                other = std::is_same_v<C, char>;
            if (other)
                PutString(out, conv, va_arg(ap, const Other*), escape);
            else
                PutString(out, conv, va_arg(ap, const C*), escape);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            PutFloat(out, conv, *p, size == SIZE_LONGDOUBLE, ap);
            break;
        case '%':
            out.Put('%');
            break;
        case 0:
            // A lone '%' at the end prints as itself.
            for (const C* q = start; q < p; ++q)
                out.Put(*q);
            --p;
            break;
        default:
            // Unknown conversions are copied as they stand.
            for (const C* q = start; q <= p; ++q)
                out.Put(*q);
            break;
        }
    }
    va_end(ap);
    return out.Finish();
}

template <class C>
int PrintfV(C* dest, unsigned count, const C* format, va_list args, bool escape = false) {
    if (!count)
        return 0;
    int result = FormatV(dest, count, format, args, escape);
    ASSERT(result <= (int)count);
    if (result < 0 || result >= static_cast<int>(count)) {
        dest[count - 1] = 0;
        return static_cast<int>(count) - 1;
    }
    return result;
}

// Formats at the end of a growable string, doubling the room until the text fits; escape
// as FormatV.
template <class C>
void PrintfAppendV(TFArray<C>* dest, const C* format, va_list args, bool escape = false,
                   std::span<const i64> written = {}) {
    if (dest->Count() && !*dest->Top())
        dest->SetCount(dest->Count() - 1);
    unsigned start = dest->Count();
    for (unsigned room = 128;; room *= 2) {
        dest->SetCount(start + room);
        va_list ap;
        va_copy(ap, args);
        int result = FormatV(dest->Ptr() + start, room, format, ap, escape, written);
        va_end(ap);
        if (result >= 0 && result < static_cast<int>(room)) {
            dest->SetCount(start + result + 1);
            ASSERT(!*dest->Top());
            return;
        }
    }
}

}  // namespace

int StrFormatRawV(char* dest, unsigned chars, const char* format, va_list args) {
    return FormatV(dest, chars, format, args);
}
int StrFormatRawV(wchar* dest, unsigned chars, const wchar* format, va_list args) {
    return FormatV(dest, chars, format, args);
}

int StrPrintfV(char* dest, unsigned chars, const char* format, va_list args) {
    return PrintfV(dest, chars, format, args);
}
int StrPrintfV(wchar* dest, unsigned chars, const wchar* format, va_list args) {
    return PrintfV(dest, chars, format, args);
}

int StrPrintfLineV(char* dest, unsigned chars, const char* format, va_list args) {
    return PrintfV(dest, chars, format, args, true);
}
int StrPrintfLineV(wchar* dest, unsigned chars, const wchar* format, va_list args) {
    return PrintfV(dest, chars, format, args, true);
}

int StrPrintf(char* dest, unsigned chars, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = PrintfV(dest, chars, format, args);
    va_end(args);
    return result;
}

int StrPrintf(wchar* dest, unsigned chars, const wchar* format, ...) {
    va_list args;
    va_start(args, format);
    int result = PrintfV(dest, chars, format, args);
    va_end(args);
    return result;
}

void StrPrintfAppendV(TFArray<char>* dest, const char* format, va_list args) { PrintfAppendV(dest, format, args); }
void StrPrintfAppendV(TFArray<wchar>* dest, const wchar* format, va_list args) { PrintfAppendV(dest, format, args); }

void StrPrintfAppend(TFArray<char>* dest, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintfAppendV(dest, format, args);
    va_end(args);
}

void StrPrintfAppend(TFArray<wchar>* dest, const wchar* format, ...) {
    va_list args;
    va_start(args, format);
    PrintfAppendV(dest, format, args);
    va_end(args);
}

void StrPrintfAppendLineV(TFArray<char>* dest, const char* format, va_list args) {
    PrintfAppendV(dest, format, args, true);
}

void StrPrintfAppendLineV(TFArray<char>* dest, const char* format, va_list args, const i64* written,
                          unsigned count) {
    PrintfAppendV(dest, format, args, true, std::span<const i64>(written, count));
}

void StrPrintfAppendLine(TFArray<wchar>* dest, const wchar* format, ...) {
    va_list args;
    va_start(args, format);
    PrintfAppendV(dest, format, args, true);
    va_end(args);
}
