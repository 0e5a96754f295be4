/*
 * Gives scripts XML trees as xml.XmlNode objects. One object owns each tree and deletes it; the
 * objects handed out for its children are views that hold a reference to that owner, so a tree
 * lives as long as any object into it. Loading, parsing and the constructor all end in
 * PyXmlNodeWrap, which makes the owner. Names, value lengths and depth are checked as a script
 * builds, and a failed save looks for the element at fault afterwards.
 */
#include "Tools/Services/PythonBindings/PyXml.h"

#include <cstring>

#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Xml/Xml.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

// Children are indented by this many spaces in saved text.
constexpr unsigned XML_SAVE_INDENT = 4;
// The longest attribute value SetAttribute keeps (it formats into 1024 characters).
constexpr unsigned XML_ATTRIBUTE_CHARS = 1023;

// One script object over one node. Asking for the same child twice gives two objects over the same
// node, so a change through one shows in the other.
struct PyXmlNodeObject {
    PyObject_HEAD
    IXmlNode* node;
    PyObject* owner;  // null: this object owns the tree; else the owner, one reference held
    unsigned depth;   // of the node in its tree: 1 for the root
};

// Declared ahead because NewNode needs the type, while its definition needs the method table,
// whose functions call NewNode.
extern PyScriptType s_xmlNodeType;

IXmlNode* NodeOf(PyObject* self) { return reinterpret_cast<PyXmlNodeObject*>(self)->node; }

PyObject* NewNode(IXmlNode* node, PyObject* owner, unsigned depth) {
    auto* obj = PyObjectNew<PyXmlNodeObject>(s_xmlNodeType);
    // On failure the node is untouched and stays the caller's to delete.
    if (!obj)
        return nullptr;
    obj->node = node;
    obj->owner = Py_XNewRef(owner);
    obj->depth = depth;
    return reinterpret_cast<PyObject*>(obj);
}

// A view of node, a child of self's node, holding the tree's owner.
PyObject* NewView(PyObject* self, IXmlNode* node) {
    auto* parent = reinterpret_cast<PyXmlNodeObject*>(self);
    // A view of a view holds the tree's owner directly, not the view between. From a root of depth
    // 1, root.child(0).child(0) has depth 3 and the root object as its owner, and the middle view
    // can go at once.
    return NewNode(node, parent->owner ? parent->owner : self, parent->depth + 1);
}

PyObject* BoolResult(bool value) { return PyBool_FromLong(value); }

// Refuses, with a ValueError naming the call, a subtree the text form cannot hold.
bool Writable(PyObject* self, const char* call) {
    u32 character = 0;
    const wchar* refusedName = nullptr;
    // Run only after a save has failed, to find out why. True means that the tree is not the
    // reason, and then no error is set.
    const IXmlNode* node = XmlFindUnwritable(NodeOf(self), &character, &refusedName);
    if (!node)
        return true;
    const wchar* name = node->GetName();
    // A non-zero character means that the content is at fault; zero means that a name is, and
    // refusedName holds it.
    if (character)
        PyRaise(PyExc_ValueError, call, "element '%S' holds the character U+%04X, which XML does not allow",
                name ? name : u"", character);
    else
        PyRaise(PyExc_ValueError, call, "the name '%S' (element '%S') would not read back from XML text", refusedName,
                name ? name : u"");
    return false;
}

// Refuses, with a ValueError naming the call and the name, an element (element) or
// attribute name the text form cannot hold (XmlIsName): what a script builds can be saved
// and read back.
bool IsXmlName(const CPyText& text, const char* name, const char* call, bool element) {
    if (XmlIsName(text.Ptr(), element))
        return true;
    PyRaise(PyExc_ValueError, call, "'%s' is not a%s name XML text can hold", name, element ? "n element" : "n attribute");
    return false;
}

// ---- xml.XmlNode ------------------------------------------------------------------------

PyObject* XmlNodeNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    const char* name;
    if (!PyArgNoKeywords(kwargs, "XmlNode") || !PyArg_ParseTuple(args, "s:XmlNode", &name))
        return nullptr;
    CPyText text(name);
    // The name is checked before the node is created, so a refusal has nothing to delete.
    if (!text.Ok() || !IsXmlName(text, name, "XmlNode", true))
        return nullptr;
    IXmlNode* node = XmlNodeCreate();
    node->SetName(text.Ptr());
    return PyXmlNodeWrap(node);
}

// A view gives up its reference, which may be the last one and destroy the owner and with it the
// tree. No view can be left when an owner deletes its nodes, since each holds a reference to it.
void XmlNodeDealloc(PyObject* self) {
    auto* obj = reinterpret_cast<PyXmlNodeObject*>(self);
    if (obj->owner)
        Py_DECREF(obj->owner);
    else
        XmlNodeDelete(obj->node);
    Py_TYPE(self)->tp_free(self);
}

PyObject* AttributeGet(PyObject* self, PyObject* args) {
    const char* name;
    const char* fallback = nullptr;
    if (!PyArg_ParseTuple(args, "s|s:attributeGet", &name, &fallback))
        return nullptr;
    CPyText text(name);
    if (!text.Ok())
        return nullptr;
    // Asked with a null default, so null can only mean that there is no value; then the script's
    // fallback is returned, or None without one.
    if (const wchar* value = NodeOf(self)->GetAttribute(text.Ptr(), nullptr))
        return PyStrFromWide(value);
    if (fallback)
        return PyUnicode_FromString(fallback);
    Py_RETURN_NONE;
}

PyObject* AttributeSet(PyObject* self, PyObject* args) {
    const char *name, *value;
    if (!PyArg_ParseTuple(args, "ss:attributeSet", &name, &value))
        return nullptr;
    CPyText text(value);
    if (!text.Ok())
        return nullptr;
    // 1023 characters and the terminator fill the 1024: a value of 1023 is kept and one of 1024
    // raises, where formatting would cut it.
    if (text.Length() > XML_ATTRIBUTE_CHARS)
        return PyRaise(PyExc_ValueError, "attributeSet", "a value holds at most %u characters, not %u",
                       XML_ATTRIBUTE_CHARS, text.Length());
    CPyText wideName(name);
    if (!wideName.Ok() || !IsXmlName(wideName, name, "attributeSet", false))
        return nullptr;
    // The value goes through %s and is never the format itself, so a percent sign in it stays as
    // it is.
    NodeOf(self)->SetAttribute(wideName.Ptr(), u"%s", text.Ptr());
    Py_RETURN_NONE;
}

PyObject* ChildCount(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(NodeOf(self)->GetChildCount()); }

// An int selects by index (None outside the children), a str the first child of that
// name.
PyObject* Child(PyObject* self, PyObject* args) {
    PyObject* key;
    if (!PyArg_ParseTuple(args, "O:child", &key))
        return nullptr;
    IXmlNode* node = NodeOf(self);
    IXmlNode* child = nullptr;
    // Null has two meanings here: with an error set the conversion failed, without one the key is
    // no integer and may be a name.
    if (PyObject* number = PyArgIndex(key)) {
        int overflow;
        long long index = PyLong_AsLongLongAndOverflow(number, &overflow);
        Py_DECREF(number);
        // -1 is both a valid number and the error mark, so the error indicator decides.
        if (index == -1 && PyErr_Occurred())
            return nullptr;
        // Numbers too large for long long set overflow and give None, like any index past the end.
        // child(-1) gives None too: there is no counting from the end.
        if (!overflow && index >= 0 && index < node->GetChildCount())
            child = node->GetChild(static_cast<unsigned>(index));
    } else if (PyErr_Occurred()) {
        return nullptr;
    } else if (PyUnicode_Check(key)) {
        Py_ssize_t bytes;
        const char* name = PyUnicode_AsUTF8AndSize(key, &bytes);
        if (!name)
            return nullptr;
        // No element name holds a NUL.
        if (strlen(name) == size_t(bytes)) {
            CPyText text(name, size_t(bytes));
            if (!text.Ok())
                return nullptr;
            child = node->FindChild(text.Ptr());
        }
    } else {
        return PyRaise(PyExc_TypeError, "child", "expected an index or a name, not %s", Py_TYPE(key)->tp_name);
    }
    if (!child)
        Py_RETURN_NONE;
    return NewView(self, child);
}

PyObject* ChildCreate(PyObject* self, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:childCreate", &name))
        return nullptr;
    // Trees stay as shallow as the reader accepts, so that whatever is built can be
    // written and read back.
    if (reinterpret_cast<PyXmlNodeObject*>(self)->depth >= XML_MAX_DEPTH)
        return PyRaise(PyExc_ValueError, "childCreate", "elements nest at most %u deep", XML_MAX_DEPTH);
    CPyText text(name);
    if (!text.Ok() || !IsXmlName(text, name, "childCreate", true))
        return nullptr;
    IXmlNode* child = NodeOf(self)->CreateChild(text.Ptr(), XML_APPEND);
    // Without this check NewView would wrap a null node.
    if (!child)
        return PyRaise(PyExc_RuntimeError, "childCreate", "no child was created");
    return NewView(self, child);
}

PyObject* NameGet(PyObject* self, PyObject*) { return PyStrFromWide(NodeOf(self)->GetName()); }

PyObject* NameSet(PyObject* self, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:nameSet", &name))
        return nullptr;
    CPyText text(name);
    if (!text.Ok() || !IsXmlName(text, name, "nameSet", true))
        return nullptr;
    NodeOf(self)->SetName(text.Ptr());
    Py_RETURN_NONE;
}

// Texts cross whole both ways, however long: a cut at a fixed length (4095 characters)
// would lose the end of a long text without a word, and a tree saved after reading it
// would no longer hold what the file held.
PyObject* TextGet(PyObject* self, PyObject*) { return PyStrFromWide(NodeOf(self)->GetText()); }

PyObject* TextSet(PyObject* self, PyObject* args) {
    const char* text;
    if (!PyArg_ParseTuple(args, "s:textSet", &text))
        return nullptr;
    CPyText wide(text);
    if (!wide.Ok())
        return nullptr;
    NodeOf(self)->SetText(wide.Ptr());
    Py_RETURN_NONE;
}

PyObject* Save(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:save", PyArgPath, path))
        return nullptr;
    // Forgets any earlier stop, so that QuitStopped below speaks of this save alone.
    QuitStopForget();
    if (NodeOf(self)->SaveTextFile(path, XML_SAVE_INDENT))
        Py_RETURN_TRUE;
    // The order sorts the causes: a stop raises first, then a tree that cannot be written raises
    // ValueError, and whatever remains, such as a file that cannot be written, returns False.
    if (QuitStopped())
        return PyRaiseQuitStopped("save");
    return Writable(self, "save") ? BoolResult(false) : nullptr;
}

PyObject* SaveToString(PyObject* self, PyObject*) {
    TFArray<char> buffer;
    buffer.SetGrowStep(256);
    if (!NodeOf(self)->SaveText(&buffer, XML_SAVE_INDENT)) {
        // With a writable tree the size is the cause left to report, as no file is involved.
        if (!Writable(self, "saveToString"))
            return nullptr;
        return PyRaise(PyExc_MemoryError, "saveToString", "the text form would be %u bytes or more", MAX_ALLOC);
    }
    // The count includes the terminator, which must not become part of the string: 11 bytes in the
    // buffer make a text of 10.
    return PyUnicode_DecodeUTF8(buffer.Ptr(), Py_ssize_t(buffer.Count() - 1), nullptr);
}

PyMethodDef s_xmlNodeMethods[] = {
    {"attributeGet", AttributeGet, METH_VARARGS, nullptr},
    {"attributeSet", AttributeSet, METH_VARARGS, nullptr},
    {"childCount", ChildCount, METH_NOARGS, nullptr},
    {"child", Child, METH_VARARGS, nullptr},
    {"childCreate", ChildCreate, METH_VARARGS, nullptr},
    {"nameGet", NameGet, METH_NOARGS, nullptr},
    {"nameSet", NameSet, METH_VARARGS, nullptr},
    {"textGet", TextGet, METH_NOARGS, nullptr},
    {"textSet", TextSet, METH_VARARGS, nullptr},
    {"save", Save, METH_VARARGS, nullptr},
    {"saveToString", SaveToString, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_xmlNodeType = {
    "xml.XmlNode", sizeof(PyXmlNodeObject), XmlNodeDealloc, XmlNodeNew, s_xmlNodeMethods, nullptr, nullptr, {},
};

// ---- Module functions -------------------------------------------------------------------

PyObject* Load(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:load", PyArgPath, path))
        return nullptr;
    QuitStopForget();
    IXmlNode* root = XmlLoad(path);
    // Only a stop raises. Any other failure leaves root null, which PyXmlNodeWrap turns into None,
    // so scripts must test the result of load.
    if (!root && QuitStopped())
        return PyRaiseQuitStopped("load");
    return PyXmlNodeWrap(root);
}

// The text with its terminator, as documents in memory are handed over.
PyObject* Parse(PyObject*, PyObject* args) {
    const char* text;
    if (!PyArg_ParseTuple(args, "s:parse", &text))
        return nullptr;
    size_t length = strlen(text);
    // The "s" format refuses text with a NUL inside, so strlen sees all of it. The limit keeps
    // length + 1 within MAX_ALLOC, so the narrowing to unsigned below loses nothing.
    if (length >= MAX_ALLOC)
        return PyRaise(PyExc_ValueError, "parse", "the text is too long");
    return PyXmlNodeFromMemory(static_cast<unsigned>(length + 1), text);
}

PyMethodDef s_xmlMethods[] = {
    {"load", Load, METH_VARARGS, nullptr},
    {"parse", Parse, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_xmlModule = {PyModuleDef_HEAD_INIT, "xml", nullptr, -1, s_xmlMethods};

}  // namespace

PyObject* PyXmlInit() {
    PyObject* module = PyModule_Create(&s_xmlModule);
    if (!module || !PyModuleAddType(module, "XmlNode", s_xmlNodeType))
        return PyModuleDrop(module);
    return module;
}

PyObject* PyXmlNodeFromMemory(unsigned bytes, const void* data) {
    return PyXmlNodeWrap(XmlLoadFromMemory(bytes, data));
}

// Takes over the root in every case: it becomes the property of the new object, or is deleted if
// that object cannot be made. Null is not an error here but gives None.
PyObject* PyXmlNodeWrap(IXmlNode* root) {
    if (!root)
        Py_RETURN_NONE;
    PyObject* obj = NewNode(root, nullptr, 1);
    if (!obj)
        XmlNodeDelete(root);
    return obj;
}

// The node returned is borrowed: it stays valid only while obj, or another object into the same
// tree, is alive. Null means that obj is not an xml.XmlNode.
IXmlNode* PyXmlNodeGet(PyObject* obj, const char* function) {
    auto* node = PyArgExact<PyXmlNodeObject>(obj, s_xmlNodeType, function);
    return node ? node->node : nullptr;
}
