// Names and meanings of the result codes of the Direct3D 9 and D3DX stand-ins.
#include "Platform/D3d9/Tokens/D3d9StateTypes.h"

#include <cstdio>

namespace Platform {

namespace {

// Turns a Direct3D result code into text for messages. Both public functions look the code up
// through one linear search over a constant table, so a new row serves the name and the meaning
// together. A code without a row still gets an answer: its hexadecimal value as the name and a
// fixed phrase as the meaning.
struct ResultName {
    HRESULT result;
    const char* name;
    const char* meaning;
};
const ResultName s_resultNames[] = {
    {D3D_OK, "D3D_OK", "no error"},
    {S_FALSE, "S_FALSE", "done, with nothing to do"},
    {D3DOK_NOAUTOGEN, "D3DOK_NOAUTOGEN", "done, but mip-maps are not generated automatically"},
    {E_FAIL, "E_FAIL", "the operation failed"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_ABORT, "E_ABORT", "the operation was stopped"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY", "out of video memory"},
    {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING", "the resource is still in use by drawing"},
    {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT", "the texture format is not supported here"},
    {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR", "internal error of the graphics driver"},
    {D3DERR_NOTFOUND, "D3DERR_NOTFOUND", "not found"},
    {D3DERR_MOREDATA, "D3DERR_MOREDATA", "the buffer is too small for the data"},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST", "the device is lost"},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET", "the device is lost and can be reset"},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE", "not available on this device"},
    {D3DERR_INVALIDDEVICE, "D3DERR_INVALIDDEVICE", "the device type is not valid"},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL", "the call or one of its arguments is not valid"},
    {D3DERR_DRIVERINVALIDCALL, "D3DERR_DRIVERINVALIDCALL", "the driver refused the call"},
    {D3DXERR_INVALIDMESH, "D3DXERR_INVALIDMESH", "the mesh data is not valid"},
    {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA", "the data is not valid"},
};

// Returns the first row that matches, or null, which both callers turn into their own fallback
// text.
const ResultName* Find(HRESULT result) {
    for (const ResultName& entry : s_resultNames) {
        if (entry.result == result)
            return &entry;
    }
    return nullptr;
}

}  // namespace

const char* D3d9ResultName(HRESULT result) {
    if (const ResultName* entry = Find(result))
        return entry->name;
    // One buffer per thread: the returned pointer holds its text until the next unlisted code is
    // named on the same thread, so copy it to keep it. The text needs 11 bytes: "0x", eight digits
    // and the terminator.
    thread_local char s_text[16];
    // HRESULT is signed and %x takes an unsigned value, hence the cast: -1 prints as 0xffffffff.
    snprintf(s_text, sizeof(s_text), "0x%08x", uint32_t(result));
    return s_text;
}

const char* D3dResultMeaning(HRESULT result) {
    const ResultName* entry = Find(result);
    return entry ? entry->meaning : "unknown result";
}

}  // namespace Platform
