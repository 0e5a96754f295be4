/*
 * Serves a small set of GDI+ calls from inside the program and writes JPEG through libjpeg. A
 * caller loads a module, looks functions up by export name, wraps its own pixels in a bitmap and
 * saves that bitmap to a stream. Saving checks the arguments, then Encode feeds rows to libjpeg,
 * whose output collects in a fixed buffer that is passed to the stream whenever it fills and once
 * more at the end. A libjpeg error or a refused write leaves the library by longjmp back into
 * Encode, which cleans up. The state shared between calls is a set of atomic counters and one
 * atomic flag that makes later loads fail.
 */
#include "Platform/GdiPlus/GdiPlus.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

namespace Platform::GdiPlus {

namespace {

constexpr int GDIPLUS_DEFAULT_QUALITY = 75;
constexpr uint32_t GDIPLUS_STREAM_CHUNK = 4096;
constexpr JDIMENSION GDIPLUS_ROWS_PER_CALL = 32;
constexpr uintptr_t GDIPLUS_TOKEN = 0x6D70;

// The JPEG encoder's class id (557cf401-1a04-11d3-9a73-0000f81ef32e) and format id.
constexpr Guid GDIPLUS_JPEG_CLSID = {0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
constexpr Guid GDIPLUS_JPEG_FORMAT = {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

constexpr char16_t GDIPLUS_JPEG_NAME[] = u"Built-in JPEG Codec";
constexpr char16_t GDIPLUS_JPEG_DESCRIPTION[] = u"JPEG";
constexpr char16_t GDIPLUS_JPEG_EXTENSIONS[] = u"*.JPG;*.JPEG;*.JPE;*.JFIF";
constexpr char16_t GDIPLUS_JPEG_MIME[] = u"image/jpeg";
constexpr uint32_t GDIPLUS_CODEC_ENCODER_BUILTIN = 0x1 | 0x10000 | 0x4;  // encoder, built in, supports bitmap

struct Counters {
    std::atomic<int> calls{0}, startups{0}, shutdowns{0}, bitmaps{0};
};
Counters s_counts;
std::atomic<bool> s_exportsEmpty{false};

// Refers to the caller's pixels without copying them, so scan0 must stay valid until the last save
// of the bitmap.
struct Bitmap {
    int width, height, stride, format;
    uint8_t* scan0;
};

// Any version other than 1 is refused before the token is written. Only a successful start counts
// in startups, while calls also counts the refused ones.
GpStatus Startup(uintptr_t* token, const GdiplusStartupInput* input, void*) {
    ++s_counts.calls;
    if (!token || !input)
        return GDIPLUS_INVALID_PARAMETER;
    if (input->gdiplusVersion != 1)
        return GDIPLUS_UNSUPPORTED_VERSION;
    *token = GDIPLUS_TOKEN;
    ++s_counts.startups;
    return GDIPLUS_OK;
}

// A foreign token still counts as a call, but not as a shutdown.
void Shutdown(uintptr_t token) {
    ++s_counts.calls;
    if (token == GDIPLUS_TOKEN)
        ++s_counts.shutdowns;
}

// Size in bytes including the terminator: u"JPEG" has 4 units, so (4 + 1) * 2 = 10.
size_t StringBytes(const char16_t* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return (n + 1) * sizeof(char16_t);
}

// The four strings take 40 + 10 + 52 + 22 = 124 bytes. GetImageEncodersSize reports this total and
// GetImageEncoders demands it back, so both must use this one function.
uint32_t EncoderListBytes() {
    return uint32_t(sizeof(ImageCodecInfo) + StringBytes(GDIPLUS_JPEG_NAME) + StringBytes(GDIPLUS_JPEG_DESCRIPTION) +
                    StringBytes(GDIPLUS_JPEG_EXTENSIONS) + StringBytes(GDIPLUS_JPEG_MIME));
}

GpStatus GetImageEncodersSize(uint32_t* count, uint32_t* bytes) {
    ++s_counts.calls;
    if (!count || !bytes)
        return GDIPLUS_INVALID_PARAMETER;
    *count = 1;
    *bytes = EncoderListBytes();
    return GDIPLUS_OK;
}

// The record, then its strings, in the caller's buffer.
GpStatus GetImageEncoders(uint32_t count, uint32_t bytes, ImageCodecInfo* encoders) {
    ++s_counts.calls;
    // The size must match exactly; a larger buffer is refused too.
    if (!encoders || count != 1 || bytes != EncoderListBytes())
        return GDIPLUS_GENERIC_ERROR;
    // The strings start right behind the single record. Each has an even byte size, so each
    // following one stays aligned for char16_t.
    char* strings = reinterpret_cast<char*>(encoders + 1);
    // Copies one string with its terminator, moves the cursor past it and returns where the copy
    // starts. The pointers in the record therefore live only as long as the caller's buffer.
    auto place = [&strings](const char16_t* text) {
        size_t n = StringBytes(text);
        memcpy(strings, text, n);
        const char16_t* at = reinterpret_cast<const char16_t*>(strings);
        strings += n;
        return at;
    };
    ImageCodecInfo& info = encoders[0];
    // Leaves dllName and the signature fields null or zero, as nothing below sets them.
    memset(&info, 0, sizeof(info));
    info.clsid = GDIPLUS_JPEG_CLSID;
    info.formatId = GDIPLUS_JPEG_FORMAT;
    info.codecName = place(GDIPLUS_JPEG_NAME);
    info.formatDescription = place(GDIPLUS_JPEG_DESCRIPTION);
    info.filenameExtension = place(GDIPLUS_JPEG_EXTENSIONS);
    info.mimeType = place(GDIPLUS_JPEG_MIME);
    info.flags = GDIPLUS_CODEC_ENCODER_BUILTIN;
    info.version = 1;
    return GDIPLUS_OK;
}

GpStatus CreateBitmapFromScan0(int width, int height, int stride, int format, uint8_t* scan0, GpImage** bitmap) {
    ++s_counts.calls;
    if (!bitmap)
        return GDIPLUS_INVALID_PARAMETER;
    *bitmap = nullptr;
    // Zero marks an unsupported format and is refused below. For a 300 pixel wide 32-bit bitmap
    // the stride must be at least 300 * 4 = 1200.
    int pixelBytes = format == PIXEL_FORMAT_32BPP_RGB ? 4 : format == PIXEL_FORMAT_24BPP_RGB ? 3 : 0;
    // Only bitmaps over caller memory with a top-down stride are offered.
    if (width <= 0 || height <= 0 || !pixelBytes || !scan0 || stride < width * pixelBytes)
        return GDIPLUS_INVALID_PARAMETER;
    Bitmap* b = new (std::nothrow) Bitmap{width, height, stride, format, scan0};
    if (!b)
        return GDIPLUS_OUT_OF_MEMORY;
    ++s_counts.bitmaps;
    *bitmap = reinterpret_cast<GpImage*>(b);
    return GDIPLUS_OK;
}

// Frees the record alone; the pixels remain the caller's. Each bitmap may be disposed of once.
GpStatus DisposeImage(GpImage* image) {
    ++s_counts.calls;
    if (!image)
        return GDIPLUS_INVALID_PARAMETER;
    delete reinterpret_cast<Bitmap*>(image);
    --s_counts.bitmaps;
    return GDIPLUS_OK;
}

// ---- Encoding ----------------------------------------------------------------------------
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf escape;
};

// libjpeg requires that error_exit does not return. The cast from err to ErrorManager works
// because base is its first member, and the same holds for StreamDestination and cinfo->dest.
void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->escape, 1); }
// Replaces libjpeg's default, which prints messages to stderr.
void OutputMessage(j_common_ptr) {}

// Hands the encoded bytes to the stream in chunks.
struct StreamDestination {
    jpeg_destination_mgr base;
    IStream* stream;
    bool failed;
    JOCTET buffer[GDIPLUS_STREAM_CHUNK];
};

// A short write counts as a failure just like an error result. Zero bytes succeed without calling
// the stream, so an empty last chunk causes no Write.
bool StreamPut(StreamDestination* dest, uint32_t bytes) {
    if (!bytes)
        return true;
    uint32_t written = 0;
    if (dest->stream->Write(dest->buffer, bytes, &written) != S_OK || written != bytes)
        dest->failed = true;
    return !dest->failed;
}

// libjpeg calls this when compression starts; DestinationEmpty calls it again to reuse the buffer
// after a flush.
void DestinationInit(j_compress_ptr cinfo) {
    StreamDestination* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    dest->base.next_output_byte = dest->buffer;
    dest->base.free_in_buffer = GDIPLUS_STREAM_CHUNK;
}

// By libjpeg's contract the whole buffer is full here and free_in_buffer may be out of date, so
// the fixed chunk size is written instead of a computed one.
boolean DestinationEmpty(j_compress_ptr cinfo) {
    StreamDestination* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    if (!StreamPut(dest, GDIPLUS_STREAM_CHUNK))
        ErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
    DestinationInit(cinfo);
    return TRUE;
}

// Called by jpeg_finish_compress to write the rest. With 1000 bytes still free, 4096 - 1000 = 3096
// go out.
void DestinationTerm(j_compress_ptr cinfo) {
    StreamDestination* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    if (!StreamPut(dest, uint32_t(GDIPLUS_STREAM_CHUNK - dest->base.free_in_buffer)))
        ErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
}

// The quality of the parameters: GDIPLUS_DEFAULT_QUALITY without one, -1 when malformed.
int ParameterQuality(const EncoderParameters* params) {
    if (!params)
        return GDIPLUS_DEFAULT_QUALITY;
    int quality = GDIPLUS_DEFAULT_QUALITY;
    for (uint32_t i = 0; i < params->count; ++i) {
        const EncoderParameter& p = params->parameter[i];
        // Other parameters are skipped. If quality appears more than once, the last one wins, but
        // a malformed one fails the whole list.
        if (!(p.guid == ENCODER_QUALITY))
            continue;
        if (p.type != ENCODER_PARAMETER_VALUE_TYPE_LONG || p.numberOfValues != 1 || !p.value)
            return -1;
        int32_t value;
        // Copied bytewise, so the caller's value needs no particular alignment.
        memcpy(&value, p.value, sizeof(value));
        if (value < 0 || value > 100)
            return -1;
        quality = value;
    }
    return quality;
}

// Kept apart from the caller so that nothing with a destructor lives across setjmp.
GpStatus Encode(const Bitmap& bitmap, IStream* stream, int quality) {
    jpeg_compress_struct cinfo;
    ErrorManager error;
    StreamDestination* dest = new (std::nothrow) StreamDestination;
    if (!dest)
        return GDIPLUS_OUT_OF_MEMORY;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = ErrorExit;
    error.base.output_message = OutputMessage;
    // Errors raised further down land here. dest was assigned before setjmp and does not change
    // afterwards, so its value is still defined after the jump. Chunks the stream already accepted
    // stay in it.
    if (setjmp(error.escape)) {
        jpeg_destroy_compress(&cinfo);
        delete dest;
        return GDIPLUS_WIN32_ERROR;
    }
    jpeg_create_compress(&cinfo);
    dest->base.init_destination = DestinationInit;
    dest->base.empty_output_buffer = DestinationEmpty;
    dest->base.term_destination = DestinationTerm;
    dest->stream = stream;
    dest->failed = false;
    cinfo.dest = &dest->base;
    cinfo.image_width = JDIMENSION(bitmap.width);
    cinfo.image_height = JDIMENSION(bitmap.height);
    // The colour space matches the blue, green, red byte order in memory; the X variant makes
    // libjpeg-turbo skip the fourth byte.
    bool wide = bitmap.format == PIXEL_FORMAT_32BPP_RGB;
    cinfo.input_components = wide ? 4 : 3;
    cinfo.in_color_space = wide ? JCS_EXT_BGRX : JCS_EXT_BGR;
    // Needs in_color_space and input_components set first. It also resets the sampling factors and
    // coding options, so the settings below must come after it.
    jpeg_set_defaults(&cinfo);
    // TRUE limits quantisation values to 255, which baseline JPEG needs at low qualities.
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Baseline Huffman coding, luma full size, chroma halved both ways.
    cinfo.arith_code = FALSE;
    cinfo.optimize_coding = FALSE;
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    // Rows go in as groups, which spares the library a round of its buffer
    // bookkeeping per row.
    JSAMPROW rows[GDIPLUS_ROWS_PER_CALL];
    // next_scanline is advanced by libjpeg. A height of 200 goes in as six groups of 32 rows and
    // one of 8.
    while (cinfo.next_scanline < cinfo.image_height) {
        JDIMENSION count = cinfo.image_height - cinfo.next_scanline;
        count = count < GDIPLUS_ROWS_PER_CALL ? count : GDIPLUS_ROWS_PER_CALL;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = bitmap.scan0 + size_t(cinfo.next_scanline + i) * size_t(bitmap.stride);
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    // Flushes the last chunk through DestinationTerm and may still jump to the error path, so dest
    // must not be freed before it returns.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    delete dest;
    return GDIPLUS_OK;
}

GpStatus SaveImageToStream(GpImage* image, IStream* stream, const Guid* clsid, const EncoderParameters* params) {
    ++s_counts.calls;
    if (!image || !stream || !clsid)
        return GDIPLUS_INVALID_PARAMETER;
    if (!(*clsid == GDIPLUS_JPEG_CLSID))
        return GDIPLUS_FILE_NOT_FOUND;
    // Quality and class id are both checked before Encode, so a rejected call writes nothing to
    // the stream.
    int quality = ParameterQuality(params);
    if (quality < 0)
        return GDIPLUS_INVALID_PARAMETER;
    return Encode(*reinterpret_cast<const Bitmap*>(image), stream, quality);
}

struct Export {
    const char* name;
    void* function;
};
// The casts drop the signatures and callers cast back to the Fn types of the header, so a changed
// function must change its Fn type too.
const Export s_exports[] = {
    {"GdiplusStartup", reinterpret_cast<void*>(&Startup)},
    {"GdiplusShutdown", reinterpret_cast<void*>(&Shutdown)},
    {"GdipGetImageEncodersSize", reinterpret_cast<void*>(&GetImageEncodersSize)},
    {"GdipGetImageEncoders", reinterpret_cast<void*>(&GetImageEncoders)},
    {"GdipCreateBitmapFromScan0", reinterpret_cast<void*>(&CreateBitmapFromScan0)},
    {"GdipSaveImageToStream", reinterpret_cast<void*>(&SaveImageToStream)},
    {"GdipDisposeImage", reinterpret_cast<void*>(&DisposeImage)},
};

bool SameNameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y)
            return false;
    }
    // True only if both strings ended together: "gdiplus" against "gdiplus.dll" stops at the
    // terminator and '.', which differ.
    return *a == *b;
}

}  // namespace

// A loaded module only marks the load; the exports are static.
struct GdiPlusModule {
    int loads;
};

GdiPlusModule* GdiPlusLoadLibrary(const char* name) {
    if (!name || !SameNameIgnoringCase(name, "gdiplus.dll") || s_exportsEmpty)
        return nullptr;
    return new (std::nothrow) GdiPlusModule{1};
}

// Unlike the library name, export names are matched with case. The empty-table flag is not
// consulted, so a module loaded earlier still resolves.
void* GdiPlusGetProcAddress(GdiPlusModule* module, const char* name) {
    if (!module || !name)
        return nullptr;
    for (const Export& e : s_exports)
        if (!strcmp(e.name, name))
            return e.function;
    return nullptr;
}

void GdiPlusFreeLibrary(GdiPlusModule* module) { delete module; }

void GdiPlusEmptyExportTable() { s_exportsEmpty = true; }

// Four separate atomic loads, so during concurrent calls the numbers can come from different
// moments.
GdiPlusCounts GdiPlusGetCounts() {
    return {s_counts.calls.load(), s_counts.startups.load(), s_counts.shutdowns.load(), s_counts.bitmaps.load()};
}

}  // namespace Platform::GdiPlus
