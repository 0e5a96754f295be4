"""XML files as Python's xml packages and lxml write them, and their trees as those
readers see them.

  make DIR   writes DIR/<name>.xml for each case, and DIR/<name>.tree with the tree
             that ElementTree and lxml read from it (they must agree)
  read FILE  prints the tree ElementTree and lxml read from FILE, or fails when they
             disagree or either refuses it

A tree is written one line per element ("name"), attribute ("@name=value") and text
('"text'), indented two spaces per level; a backslash, line feed, tab and carriage
return in values and text are written as \\\\, \\n, \\t and \\r. Text is the text of an
element without child elements, left out when it is only whitespace, as the engine's
reader keeps it.
"""
import io
import sys
import xml.etree.ElementTree as ET
from xml.dom import minidom

from lxml import etree


def escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")


def dump(element, depth=0):
    pad = "  " * depth
    out = pad + element.tag + "\n"
    for name, value in element.attrib.items():
        out += pad + "@" + name + "=" + escape(value) + "\n"
    children = [c for c in element if isinstance(c.tag, str)]  # lxml lists comments too
    for child in children:
        out += dump(child, depth + 1)
    if not children and element.text and element.text.strip(" \t\r\n"):
        out += pad + '"' + escape(element.text) + "\n"
    return out


def read(data):
    """The tree both readers see in data."""
    ours = dump(ET.parse(io.BytesIO(data)).getroot())
    theirs = dump(etree.fromstring(data, etree.XMLParser(resolve_entities=False, no_network=True)))
    if ours != theirs:
        raise SystemExit("ElementTree and lxml disagree:\n" + ours + "--\n" + theirs)
    return ours


# Values that need references or escapes in one writer or another.
VALUES = {"plain": "text", "entities": "& < > \" '", "latin": "\u00fcber caf\u00e9",
          "astral": "\U0001F600 \U0001D11E", "breaks": "one\ntwo\tthree\rfour"}


def et_tree():
    root = ET.Element("doc", VALUES)
    ET.SubElement(root, "empty")
    ET.SubElement(root, "text").text = "\u65e5\u672c & <tags> \U0001F600"
    ET.SubElement(ET.SubElement(root, "group"), "leaf", {"n": "1"}).text = "  spaced  "
    return ET.ElementTree(root)


def et_bytes(**options):
    out = io.BytesIO()
    tree = et_tree()
    ET.indent(tree)
    tree.write(out, **options)
    return out.getvalue()


def minidom_bytes():
    impl = minidom.getDOMImplementation()
    doctype = impl.createDocumentType("doc", None, "http://example.invalid/doc.dtd")
    doc = impl.createDocument(None, "doc", doctype)
    doc.insertBefore(doc.createComment(" written by minidom "), doc.doctype)
    doc.insertBefore(doc.createProcessingInstruction("app", "setting='1'"), doc.doctype)
    root = doc.documentElement
    # minidom of Python 3.11 writes line breaks in attribute values raw: none here.
    for name, value in VALUES.items():
        if name != "breaks":
            root.setAttribute(name, value)
    code = doc.createElement("code")
    code.appendChild(doc.createCDATASection("if (a < b && c > d) ]] >"))
    root.appendChild(code)
    text = doc.createElement("text")
    text.appendChild(doc.createTextNode("\u00e9t\u00e9 & <hiver>"))
    root.appendChild(text)
    return doc.toprettyxml(indent="  ", encoding="utf-8")


def lxml_tree():
    root = etree.Element("doc", VALUES)
    root.addprevious(etree.Comment(" written by lxml "))
    root.addprevious(etree.ProcessingInstruction("xml-stylesheet", "href='s.xsl'"))
    etree.SubElement(root, "code").text = etree.CDATA("x < y & z ]] >")
    etree.SubElement(root, "text").text = "\u00fc\U0001F600 & <t>"
    root.append(etree.Comment(" between children "))
    etree.SubElement(root, "empty")
    return root.getroottree()


def lxml_bytes(**options):
    return etree.tostring(lxml_tree(), pretty_print=True, **options)


def doctype_subset_bytes():
    text = ("<?xml version='1.0'?>\n<!DOCTYPE doc [\n  <!ELEMENT doc ANY>\n  <!-- a ]> in a comment -->\n"
            "  <!ENTITY remote SYSTEM 'http://example.invalid/never-fetched'>\n"
            "  <!ENTITY note \"a > b ]\">\n]>\n<doc a='1'><leaf>x</leaf></doc>\n")
    return text.encode()


CASES = {
    "etree_default": lambda: et_bytes(),  # ASCII: every other character as a reference
    "etree_utf8": lambda: et_bytes(encoding="utf-8", xml_declaration=True),
    "etree_utf16": lambda: et_bytes(encoding="utf-16"),
    "minidom": minidom_bytes,
    "lxml_utf8": lambda: lxml_bytes(encoding="UTF-8", xml_declaration=True),
    "lxml_ascii": lambda: lxml_bytes(encoding="ASCII", xml_declaration=True),
    "lxml_utf16": lambda: lxml_bytes(encoding="UTF-16"),
    "doctype_subset": doctype_subset_bytes,
}


def main():
    if sys.argv[1] == "make":
        for name, make in CASES.items():
            data = make()
            with open(f"{sys.argv[2]}/{name}.xml", "wb") as f:
                f.write(data)
            with open(f"{sys.argv[2]}/{name}.tree", "w", encoding="utf-8") as f:
                f.write(read(data))
    else:
        with open(sys.argv[2], "rb") as f:
            sys.stdout.buffer.write(read(f.read()).encode())


main()
