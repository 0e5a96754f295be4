// The material half of the `gr` module: gr.Material, the cache of compiled material
// sources, the include files the compiler asks for, and the loader from memory the
// package module calls.
//
// A source is compiled at most once a run: the cache keeps its compiled image under the
// name as the script gave it, and keeps an empty image for a name that gave none, so a
// failed name is not tried again. The compiled image is also stored, stripped to the
// run-time chunks, as the ".cmat2" beside the source (written under a name of its own and
// renamed over, so a cut write never leaves a file that later runs would load); a later
// run without the source loads that file. Scripting thread only.
#include <cstring>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrRender.h"
#include "Services/File/File.h"
#include "Services/File/FileReplace.h"
#include "Services/Handle/Handle.h"
#include "Services/Path/Path.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"
#include "Tools/Services/PythonBindings/PyGr.h"

namespace {

constexpr unsigned CACHE_SLOTS = 8;
constexpr unsigned BYTES_GROW_STEP = 256;

// ---- The compiled-material cache ------------------------------------------------------------

using CCachedKey = THashKeyStrCmp<wchar>;

// The compiled image of one material source, empty when none could be had.
struct CachedMaterial : THashKeyStr<CCachedKey> {
    explicit CachedMaterial(const wchar* name) : THashKeyStr<CCachedKey>(name) { bytes.SetGrowStep(BYTES_GROW_STEP); }
    ~CachedMaterial() override { bytes.Free(); }

    TFArray<u8> bytes;
    THashLink<CachedMaterial> link;
};

// Lives until exit; then every entry goes with its bytes.
struct CMaterialCache {
    CMaterialCache() { table.Initialize(HASH_LINK_OFFSET(CachedMaterial, link), CACHE_SLOTS); }
    ~CMaterialCache() {
        std::vector<CachedMaterial*> entries;
        for (CachedMaterial* e = table.Head(); e; e = table.Next(e))
            entries.push_back(e);
        table.Destroy();
        for (CachedMaterial* e : entries)
            delete e;
    }

    THash<CachedMaterial, CCachedKey> table;
};

CMaterialCache& Cache() {
    static CMaterialCache s_cache;
    return s_cache;
}

std::u16string& ToolsMaterialFolder() {
    static std::u16string s_folder;
    return s_folder;
}

// ---- Files ---------------------------------------------------------------------------------

// The whole file at path into out (resized to the file's size); false, out untouched,
// when it cannot be opened or read.
bool ReadWhole(const wchar* path, TFArray<u8>* out) {
    return FileUseData(path, FILE_OPEN_READ, [out](const void* data, u32 count) {
        out->SetCount(count);
        if (count)
            std::memcpy(out->Ptr(), data, count);
        return true;
    });
}

// The compiler's include files: the name itself, then under ".\materials", then under the
// tools material folder when the application set one.
void LoadInclude(const wchar* name, TFArray<u8>* data) {
    if (ReadWhole(name, data))
        return;
    wchar path[MAX_PATH_CHARS];
    PathCombine(path, u".\\materials", name, MAX_PATH_CHARS);
    if (ReadWhole(path, data))
        return;
    const std::u16string& folder = ToolsMaterialFolder();
    if (!folder.empty()) {
        PathCombine(path, folder.c_str(), name, MAX_PATH_CHARS);
        if (ReadWhole(path, data))
            return;
    }
    LogWrite(LOG_TYPE_ERROR, "Unable to find include file \"%S\"", name);
}

// Stores the run-time chunks of a compiled image as the ".cmat2" at path. The strip is
// the conversion a stored file needs: a fresh image already holds every chunk in its
// current version, and the strip rebuilds it through the same pack conversion without
// the TOOL chunk, which only the compiler's tools read. A strip the image does not
// survive, or a write that fails, is logged and leaves no file (an older one stays
// whole): the material is still made from the bytes in the cache.
void WriteCompiled(const wchar* source, const wchar* path, const TFArray<u8>& image) {
    TFArray<u8> stripped;
    stripped.SetGrowStep(BYTES_GROW_STEP);
    if (!CmatFileStrip(source, image.Ptr(), image.Count(), &stripped, nullptr)) {
        wchar shown[MAX_PATH_CHARS];
        PlatformPathShown(path, shown, MAX_PATH_CHARS);
        LogWrite(LOG_TYPE_ERROR, u"Material - the compiled image of '%s' could not be stripped; '%s' not written", source,
                 shown);
    } else {
        FileReplaceOrLog("Material", path, stripped.Ptr(), stripped.Count());
    }
    stripped.Free();
}

// The compiled image of the source name, from the cache, else compiled (and stored
// beside the source), else read from the ".cmat2" beside it. Empty when none could be
// had ("Failed to compile" logged once).
const TFArray<u8>& CompiledBytes(const wchar* name) {
    THash<CachedMaterial, CCachedKey>& table = Cache().table;
    if (CachedMaterial* hit = table.Find(THashKeyStrPtr<CCachedKey>(name)))
        return hit->bytes;
    auto* entry = new CachedMaterial(name);
    wchar compiled[MAX_PATH_CHARS];
    PathReplaceExtension(compiled, name, u".cmat2", MAX_PATH_CHARS);
    const bool found = PathIsFile(name);
    if (found && CmatCompileFile(name, &entry->bytes, LoadInclude))
        WriteCompiled(name, compiled, entry->bytes);
    else if ((!ReadWhole(compiled, &entry->bytes) || !entry->bytes.Count()) && found)
        LogWrite(LOG_TYPE_ERROR, "Failed to compile '%S'", name);
    else if (!entry->bytes.Count())  // the same line, naming the ".cmat2" also looked for
        LogWrite(LOG_TYPE_ERROR, "Failed to compile '%S': the file was not found, nor '%S'", name, compiled);
    table.Insert(entry, entry->GetHash());
    return entry->bytes;
}

// ---- Arguments -----------------------------------------------------------------------------

// The textures argument: a tuple of gr.Texture, one gr.Texture or None. False with
// TypeError otherwise.
bool TextureArgs(PyObject* obj, std::vector<HGrTexture>* out) {
    if (obj == Py_None)
        return true;
    if (PyIsExact(obj, g_pyGrTexture)) {
        out->push_back(PyGrTextureHandle(obj, "Material"));
        return out->back() != nullptr;
    }
    if (!PyTuple_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "Material expected a tuple of gr.Texture, a gr.Texture or None, not %s.",
                     Py_TYPE(obj)->tp_name);
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) {
        PyObject* item = PyTuple_GET_ITEM(obj, i);
        if (!PyIsExact(item, g_pyGrTexture)) {
            PyErr_Format(PyExc_TypeError, "Material expected gr.Texture not %s.", Py_TYPE(item)->tp_name);
            return false;
        }
        out->push_back(PyGrTextureHandle(item, "Material"));
        if (!out->back())
            return false;
    }
    return true;
}

// A sort order the material layer takes; ValueError otherwise.
bool SortOrderArg(unsigned sortOrder, const char* function) {
    if (sortOrder < GR_SORTS)
        return true;
    PyRaise(PyExc_ValueError, function, "sort order %u is not below %u", sortOrder, GR_SORTS);
    return false;
}

// A new gr.Material owning handle; a null handle (the layer logged why) becomes the
// magenta material.
PyObject* WrapMaterial(HGrMaterial handle) {
    if (!handle)
        handle = GrBuildColorMaterial(PY_GR_MAGENTA);
    if (!handle)
        return PyRaise(PyExc_RuntimeError, "Material", "the magenta material could not be made");
    auto* self = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
    if (!self) {
        HandleClose(handle);
        return nullptr;
    }
    self->material = handle;
    return reinterpret_cast<PyObject*>(self);
}

bool IsCompiledName(const wchar* path) { return StrCmpI(PathGetExtension(path), u".cmat2", 0xFFFFFFFF) == 0; }

}  // namespace

PyObject* PyGrMaterialNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* texturesObj;
    unsigned sortOrder = 0;
    wchar path[MAX_PATH_CHARS];
    std::vector<HGrTexture> textures;
    if (!PyArgNoKeywords(kwargs, "Material") ||
        !PyArg_ParseTuple(args, "O&O|I:Material", PyArgPath, path, &texturesObj, &sortOrder) ||
        !TextureArgs(texturesObj, &textures) || !SortOrderArg(sortOrder, "Material"))
        return nullptr;
    const u32 count = u32(textures.size());
    if (IsCompiledName(path))
        return WrapMaterial(GrMaterialCreateFromFile(path, count, textures.data(), 0, sortOrder));
    const TFArray<u8>& bytes = CompiledBytes(path);
    if (!bytes.Count())
        return WrapMaterial(nullptr);
    return WrapMaterial(GrMaterialCreateFromData(bytes.Count(), bytes.Ptr(), count, textures.data(), 0, sortOrder, path));
}

PyObject* PyGrMaterialFromMemory(unsigned bytes, const void* data, PyObject* texturesObj, unsigned sortOrder,
                                 const wchar* name) {
    std::vector<HGrTexture> textures;
    if (!TextureArgs(texturesObj, &textures) || !SortOrderArg(sortOrder, "loadMaterial"))
        return nullptr;
    return WrapMaterial(GrMaterialCreateFromData(bytes, data, u32(textures.size()), textures.data(), 0, sortOrder, name));
}

void PyGrSetToolsMaterialFolder(const wchar* folder) { ToolsMaterialFolder() = folder ? folder : u""; }
