// The `xml` script module: scripts read, build, query and write XML documents with the
// engine's XML reader and writer (Services/Xml), in its text and compact forms.
//
// xml.XmlNode objects are owners or views. An owner (made by xml.XmlNode(name), load,
// parse, PyXmlNodeFromMemory or PyXmlNodeWrap) owns the whole tree under its node and
// deletes it when deallocated. A view (made by child and childCreate) points at a node
// inside an owner's tree, deletes nothing and holds a reference to the owner, so the
// tree lives as long as any of its views. Texts cross whole, in UTF-8 both ways.
// childCreate nests elements at most XML_MAX_DEPTH deep, as the reader reads them
// (ValueError past it), so every tree a script builds can be written and read back.
#pragma once

#include <Python.h>

class IXmlNode;

// The module's init function (script module table).
PyObject* PyXmlInit();

// The document in bytes bytes as a new owner object; None when it does not parse (the
// reader logs why). The bytes are copied; the caller keeps them.
PyObject* PyXmlNodeFromMemory(unsigned bytes, const void* data);

// The wrap helper: a new owner object that takes over root (deleted with the object;
// also when the object cannot be made). None for a null root.
PyObject* PyXmlNodeWrap(IXmlNode* root);

// The read helper: the node of an xml.XmlNode (exact type); otherwise null with
// TypeError "<function> expected a xml.XmlNode.". The node lives as long as obj.
IXmlNode* PyXmlNodeGet(PyObject* obj, const char* function);
