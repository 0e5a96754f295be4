// XML files exchanged with Python's xml packages and lxml (Debian's python3-lxml, a test
// tool). XmlInterchangeCorpus.py writes files with ElementTree, minidom and lxml (in
// UTF-8, ASCII with character references and UTF-16, with comments, processing
// instructions, document types and CDATA sections) together with the tree both of
// those readers see; ours must read the same tree. The other way round, our files must
// give ElementTree and lxml the tree we saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "Core/Basics/Str.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Services/Xml/Xml.h"

namespace {

std::string Utf8(const wchar* text) {
    std::string out;
    for (const wchar* p = text; *p;) {
        char bytes[4];
        out.append(bytes, Utf8Encode(Utf16Next(p), bytes));
    }
    return out;
}

std::string Escaped(const wchar* text) {
    std::string out;
    for (char c : Utf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The tree in the corpus script's form.
std::string Dump(const IXmlNode* node, unsigned depth = 0) {
    const std::string pad(2 * depth, ' ');
    std::string out = pad + Utf8(node->GetName()) + "\n";
    for (unsigned i = 0; i < node->GetAttributeCount(); ++i) {
        const wchar *name, *value;
        node->GetAttributeAt(i, &name, &value);
        out += pad + "@" + Utf8(name) + "=" + Escaped(value) + "\n";
    }
    for (unsigned i = 0; i < node->GetChildCount(); ++i)
        out += Dump(node->GetChild(i), depth + 1);
    if (!node->GetChildCount() && node->GetText())
        out += pad + "\"" + Escaped(node->GetText()) + "\n";
    return out;
}

struct NodeDeleter {
    void operator()(IXmlNode* node) const { XmlNodeDelete(node); }
};
using NodePtr = std::unique_ptr<IXmlNode, NodeDeleter>;

class XmlInterchangeTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import lxml' 2> /dev/null"), 0) << "python3-lxml is not installed";
    }
    // Runs the corpus script; its output goes to out.txt, its errors to err.txt.
    bool Script(const std::string& args) const {
        const std::string command = "/usr/bin/python3 '" XML_INTERCHANGE_SCRIPT "' " + args + " > '" + m_system +
                                    "/out.txt' 2> '" + m_system + "/err.txt'";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(XmlInterchangeTest, FilesOtherToolsWriteReadAsTheyReadThem) {
    ASSERT_TRUE(Script("make '" + m_system + "'")) << Read(m_system + "/err.txt");
    for (const char* name : {"etree_default", "etree_utf8", "etree_utf16", "minidom", "lxml_utf8", "lxml_ascii",
                             "lxml_utf16", "doctype_subset"}) {
        SCOPED_TRACE(name);
        const std::string file = m_system + "/" + name + ".xml";
        NodePtr root(XmlLoad(At((std::u16string(name, name + strlen(name)) + u".xml").c_str()).c_str()));
        ASSERT_TRUE(root) << Read(file);
        EXPECT_EQ(Dump(root.get()), Read(m_system + "/" + name + ".tree")) << Read(file);
    }
}

TEST_F(XmlInterchangeTest, OurFilesGiveOtherReadersTheTreeSaved) {
    NodePtr root(XmlNodeCreate());
    root->SetName(u"doc");
    const char16_t* const values[] = {u"& < > \" '", u"\u00fcber caf\u00e9", u"\U0001F600 \U0001D11E",
                                      u"one\ntwo\tthree\rfour\r\n", u"\n", u"  padded  "};
    for (unsigned i = 0; i < std::size(values); ++i)
        root->SetAttribute((u"v" + std::u16string(1, char16_t(u'0' + i))).c_str(), u"%s", values[i]);
    root->CreateChild(u"text", XML_APPEND)->SetText(u"\u65e5\u672c & <tags> ]]> \U0001F600\n\tnext line");
    root->CreateChild(u"group", XML_APPEND)->CreateChild(u"leaf", XML_APPEND)->SetAttribute(u"n", u"1");
    root->CreateChild(u"\u00e9l\u00e8ve", XML_APPEND)->SetText(u"  spaced  ");
    ASSERT_TRUE(root->SaveTextFile(At(u"ours.xml").c_str(), 4));
    ASSERT_TRUE(Script("read '" + m_system + "/ours.xml'")) << Read(m_system + "/err.txt") << Read(m_system + "/ours.xml");
    EXPECT_EQ(Read(m_system + "/out.txt"), Dump(root.get())) << Read(m_system + "/ours.xml");
}

}  // namespace
