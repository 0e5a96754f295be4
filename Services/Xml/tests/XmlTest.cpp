#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/QuitAtLook.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/File/tests/ArchiveIdStandIn.h"
#include "Services/Xml/Xml.h"

namespace {

std::vector<std::u16string> s_errors;

void CaptureLog(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}

struct NodeDeleter {
    void operator()(IXmlNode* node) const { XmlNodeDelete(node); }
};
using NodePtr = std::unique_ptr<IXmlNode, NodeDeleter>;

class XmlTest : public testing::Test {
protected:
    void SetUp() override {
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    void TearDown() override { LogRemoveCallback(CaptureLog); }

    static NodePtr Load(const std::string& text) {
        return NodePtr(XmlLoadFromMemory(static_cast<unsigned>(text.size()), text.data()));
    }
    static NodePtr Load(const std::vector<u8>& bytes) {
        return NodePtr(XmlLoadFromMemory(static_cast<unsigned>(bytes.size()), bytes.data()));
    }
};

std::u16string Wide(const char* text) { return std::u16string(text, text + strlen(text)); }

std::u16string ParseErrorLine(unsigned line) {
    return Wide(("Xml: (line " + std::to_string(line) + ") : parse error").c_str());
}

std::string SaveText(const IXmlNode* node, unsigned indentStep = 4) {
    TFArray<char> buffer;
    node->SaveText(&buffer, indentStep);
    return std::string(buffer.Ptr(), buffer.Count() - 1);
}

std::vector<u8> SaveBinary(const IXmlNode* node) {
    TFArray<u8> buffer;
    node->SaveBinary(&buffer);
    return std::vector<u8>(buffer.Ptr(), buffer.Ptr() + buffer.Count());
}

std::u16string Str(const wchar* text) { return text ? std::u16string(text) : u"(null)"; }

// A save of root refuses: the buffer keeps what it held and no file is written at path
// (file in the system's form); each refusal logs its line into s_errors, cleared first.
void ExpectRefusedAtSave(const IXmlNode* root, const wchar* path, const std::string& file) {
    s_errors.clear();
    TFArray<char> buffer;
    buffer.Append("kept", 5);
    EXPECT_FALSE(root->SaveText(&buffer, 4));
    EXPECT_EQ(std::string(buffer.Ptr()), "kept");
    EXPECT_FALSE(root->SaveTextFile(path, 4));
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// ---- Node model ---------------------------------------------------------------------

TEST_F(XmlTest, AttributesKeepOrderAndTheFirstOfAName) {
    NodePtr node(XmlNodeCreate());
    EXPECT_EQ(node->GetName(), nullptr);
    EXPECT_EQ(node->GetText(), nullptr);
    EXPECT_EQ(node->GetLine(), 0u);
    node->SetAttribute(u"a", u"%d-%s", 7, u"x");
    node->SetAttribute(u"b", u"2");
    node->SetAttribute(u"a", u"3");  // replaces the first "a"
    ASSERT_EQ(node->GetAttributeCount(), 2u);
    const wchar *name, *value;
    node->GetAttributeAt(0, &name, &value);
    EXPECT_EQ(Str(name), u"a");
    EXPECT_EQ(Str(value), u"3");
    EXPECT_EQ(Str(node->GetAttribute(u"b", u"none")), u"2");
    EXPECT_EQ(Str(node->GetAttribute(u"B", u"none")), u"none");
    node->RemoveAttribute(u"a");
    node->RemoveAttribute(u"missing");
    ASSERT_EQ(node->GetAttributeCount(), 1u);
    node->GetAttributeAt(0, &name, &value);
    EXPECT_EQ(Str(name), u"b");

    std::u16string longValue(2000, u'z');
    node->SetAttribute(u"long", u"%s", longValue.c_str());
    EXPECT_EQ(Str(node->GetAttribute(u"long", nullptr)).size(), 1023u);
}

TEST_F(XmlTest, ChildrenAreCreatedFoundMovedAndRemoved) {
    NodePtr root(XmlNodeCreate());
    root->SetName(u"root");
    root->CreateChild(u"b", XML_APPEND);
    root->CreateChild(u"a", 0);
    root->CreateChild(u"b", root->GetChildCount());
    root->CreateChild(u"c", 1);
    auto names = [](IXmlNode* node) {
        std::u16string all;
        for (unsigned i = 0; i < node->GetChildCount(); ++i)
            all += node->GetChild(i)->GetName();
        return all;
    };
    EXPECT_EQ(names(root.get()), u"acbb");
    EXPECT_EQ(root->CountChildren(u"b"), 2u);
    EXPECT_EQ(root->FindChild(u"b"), root->GetChild(2));
    unsigned index = 3;
    EXPECT_EQ(root->FindNextChild(u"b", &index), root->GetChild(3));
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(root->FindNextChild(u"b", &index), nullptr);
    EXPECT_EQ(index, 4u);

    NodePtr other(XmlNodeCreate());
    XmlMoveChild(root.get(), 0, other.get(), 0);
    XmlMoveChild(root.get(), 2, root.get(), 0);
    EXPECT_EQ(names(root.get()), u"bcb");
    EXPECT_EQ(names(other.get()), u"a");
    root->RemoveChild(u"c");
    root->RemoveChild(u"missing");
    root->RemoveChildAt(1);
    EXPECT_EQ(names(root.get()), u"b");
    XmlNodeDelete(nullptr);
}

void RemoveChildPastTheEnd() {
    ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    IXmlNode* node = XmlNodeCreate();
    node->RemoveChildAt(0);
}

TEST(XmlDeathTest, RemoveChildAtAssertsTheIndex) {
    EXPECT_EXIT(RemoveChildPastTheEnd(), testing::ExitedWithCode(1), "report 0: index < m_child.Count\\(\\)");
}

// ---- Text form ------------------------------------------------------------------------

TEST_F(XmlTest, RecognisesTheDocumentOrReturnsNullSilently) {
    const struct {
        const char* text;
        bool loads;
    } cases[] = {
        {"", false},
        {" \r\n\t ", false},
        {"no element here", false},
        {"\xEF\xBB\xBF<a/>", true},
        {"\xEF\xBB<a/>", false},
        {"prologue text <a/>", true},
        {"<?xml version=\"1.0\"?>\n<?anything else?>\n<a/>", true},
        {"<?XmL-StyleSheet href='x'?><a/>", true},
        {"<?other?><a/>", false},
        {"<?xml version=\"1.0\"", false},
        {"\xFF<a/>", false},
    };
    for (const auto& c : cases) {
        s_errors.clear();
        NodePtr root = Load(std::string(c.text));
        EXPECT_EQ(root != nullptr, c.loads) << c.text;
        EXPECT_TRUE(s_errors.empty()) << c.text;
    }
}

TEST_F(XmlTest, ParsesElementsAttributesTextAndComments) {
    NodePtr root = Load(std::string(
        "<root a=\"1\"b='x\"<y\r\nz' >\r\n"
        "  <!-- skipped -- still ---> still -->\r\n"
        "  <  child   empty = \"\" />\r\n"
        "  <!-- four ----><text> keep <i/> &amp; that </text>\r\n"
        "  <blank>  \r\n </blank>\r\n"
        "</ root >trailing junk"));
    ASSERT_TRUE(root);
    EXPECT_EQ(Str(root->GetName()), u"root");
    EXPECT_EQ(Str(root->GetAttribute(u"b", nullptr)), u"x\"<y\r\nz");
    EXPECT_EQ(root->GetText(), nullptr);
    ASSERT_EQ(root->GetChildCount(), 3u);
    IXmlNode* child = root->GetChild(0);
    EXPECT_EQ(Str(child->GetName()), u"child");
    EXPECT_EQ(Str(child->GetAttribute(u"empty", nullptr)), u"");
    EXPECT_EQ(child->GetLine(), 4u);
    EXPECT_EQ(Str(root->GetChild(1)->GetText()), u" keep <i/> & that ");
    EXPECT_EQ(root->GetChild(2)->GetText(), nullptr);
    EXPECT_EQ(root->GetChild(2)->GetLine(), 6u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(XmlTest, EntitiesInValuesAndText) {
    const struct {
        const char* value;
        const char16_t* expected;  // null: parse error
    } cases[] = {
        {"&amp;&apos;&quot;&lt;&gt;", u"&'\"<>"},
        // Character references, as ElementTree and lxml write them.
        {"a&#xA;b&#10;&#9;&#13;", u"a\nb\n\t\r"},
        {"&#252;&#xFC;&#xfc;&#x0041;&#60;&#x26;", u"\u00fc\u00fc\u00fcA<&"},
        {"&#x1F600;&#128512;", u"\U0001F600\U0001F600"},
        {"&#x10FFFF;", u"\U0010FFFF"},
        {"&#0;", nullptr},
        {"&#7;", nullptr},
        {"&#xD800;", nullptr},
        {"&#xFFFE;", nullptr},
        {"&#x110000;", nullptr},
        {"&#99999999999;", nullptr},
        {"&#;", nullptr},
        {"&#x;", nullptr},
        {"&#12a;", nullptr},
        {"&#x41", nullptr},
        {"&nbsp;", nullptr},
        {"&amp", nullptr},
        {"&ampersand;", nullptr},
    };
    for (const auto& c : cases) {
        for (bool inText : {false, true}) {
            s_errors.clear();
            std::string doc = inText ? std::string("<a>") + c.value + "</a>"
                                     : std::string("<a v=\"") + c.value + "\"/>";
            NodePtr root = Load(doc);
            if (!c.expected) {
                EXPECT_FALSE(root) << doc;
                EXPECT_EQ(s_errors, std::vector<std::u16string>{ParseErrorLine(1)}) << doc;
                continue;
            }
            ASSERT_TRUE(root) << doc;
            EXPECT_EQ(Str(inText ? root->GetText() : root->GetAttribute(u"v", nullptr)), c.expected);
        }
    }
}

TEST_F(XmlTest, ParseErrorsReportTheLineForEveryLineEnding) {
    const struct {
        const char* doc;  // "\n" is replaced by each line ending in turn
        unsigned line;
    } cases[] = {
        {"<a>\n<b/>\n<c x=1/>\n</a>", 3},
        {"<a>\n<b/>\ntext after a child\n</a>", 3},
        {"<a>\n  <b>\n  </c>\n</a>", 3},
        {"<a>\n<b\n", 3},
        {"<!-- a comment -->\n<!DOCTYPE a>\n<a>&undeclared;</a>", 3},
        {"<a>\n<!- not a comment -->\n</a>", 2},
        {"<a>\n<!-- never closed --\n>\n", 4},
        {"<a/\nx>", 2},
        {"<a b\n=\n'x\n", 4},
    };
    for (const char* ending : {"\n", "\r\n", "\r"}) {
        for (const auto& c : cases) {
            std::string doc;
            for (const char* p = c.doc; *p; ++p)
                doc += *p == '\n' ? std::string(ending) : std::string(1, *p);
            s_errors.clear();
            EXPECT_FALSE(Load(doc)) << doc;
            EXPECT_EQ(s_errors, std::vector<std::u16string>{ParseErrorLine(c.line)}) << doc;
        }
    }
}

TEST_F(XmlTest, TextBesideChildElements) {
    NodePtr mixed = Load(std::string("<a>one <b/> two</a>"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(Str(mixed->GetText()), u"one <b/> two");
    EXPECT_EQ(mixed->GetChildCount(), 0u);
    EXPECT_FALSE(Load(std::string("<a><b/> two</a>")));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{ParseErrorLine(1)});
}

// What other writers put before the root element: comments, processing instructions and
// a document type declaration, whose subset is stepped over and never acted on.
TEST_F(XmlTest, CommentsAndDocumentTypeBeforeTheRootAreSkipped) {
    const char* const docs[] = {
        "<!-- made by a tool --><a>t</a>",
        "<?xml version='1.0' encoding='UTF-8'?>\n<!--c-->\n<?pi x?>\n<!DOCTYPE a>\n<!-- - -- -->\n<a>t</a>",
        "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a>t</a>",
        "<!DOCTYPE a PUBLIC \"-//X//a>b//EN\" 'y]>z' [\n"
        "  <!ENTITY e \"x>]y\"> <!-- ]> ' --> <!ELEMENT a (#PCDATA)>\n]>\n<a>t</a>",
    };
    for (const char* doc : docs) {
        NodePtr root = Load(std::string(doc));
        ASSERT_TRUE(root) << doc;
        EXPECT_EQ(Str(root->GetName()), u"a");
        EXPECT_EQ(Str(root->GetText()), u"t");
    }
    EXPECT_TRUE(s_errors.empty());
    // Entities the declaration defines are not known, internal or external alike.
    for (const char* doc : {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
                            "<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><a>&ext;</a>"}) {
        s_errors.clear();
        EXPECT_FALSE(Load(std::string(doc))) << doc;
        EXPECT_EQ(s_errors, std::vector<std::u16string>{ParseErrorLine(1)});
    }
    // Unclosed, they leave no root element: not a document.
    s_errors.clear();
    for (const char* doc : {"<!-- open <a/>", "<!DOCTYPE a [ <a/>", "<!DOCTYPE a 'x> <a/>"})
        EXPECT_FALSE(Load(std::string(doc))) << doc;
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(XmlTest, CdataSectionsInTextAreTakenAsTheyStand) {
    const struct {
        const char* content;
        const char16_t* text;  // null: parse error
    } cases[] = {
        {"<![CDATA[x & <y> </z> ]] &amp;]]>", u"x & <y> </z> ]] &amp;"},
        {"one <![CDATA[&]]> two &amp;<![CDATA[]]><![CDATA[<]]>", u"one & two &<"},
        {"\r\n  <![CDATA[\r\nx]]>\r\n", u"\r\n  \r\nx\r\n"},
        {"<![CDATA[x</a>", nullptr},
        {"<![CDATA[x]]", nullptr},
    };
    for (const auto& c : cases) {
        s_errors.clear();
        const std::string doc = std::string("<a>") + c.content + "</a>";
        NodePtr root = Load(doc);
        if (!c.text) {
            EXPECT_FALSE(root) << doc;
            EXPECT_EQ(s_errors.size(), 1u) << doc;
            continue;
        }
        ASSERT_TRUE(root) << doc;
        EXPECT_EQ(Str(root->GetText()), c.text);
        EXPECT_EQ(root->GetChildCount(), 0u);
    }
}

std::string Utf16Bytes(const std::u16string& text, bool bigEndian) {
    std::string bytes;
    for (char16_t unit : u"\uFEFF" + text) {
        const char high = char(unit >> 8), low = char(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

TEST_F(XmlTest, Utf16DocumentsWithAByteOrderMarkLoad) {
    const std::u16string doc =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<r v=\"\u00fc\U0001F600\">\r\n  <c>\u65e5 &#252;</c>\r\n</r>";
    for (bool big : {false, true}) {
        NodePtr root = Load(Utf16Bytes(doc, big));
        ASSERT_TRUE(root) << big;
        EXPECT_EQ(Str(root->GetAttribute(u"v", nullptr)), u"\u00fc\U0001F600");
        ASSERT_EQ(root->GetChildCount(), 1u);
        EXPECT_EQ(Str(root->GetChild(0)->GetText()), u"\u65e5 \u00fc");
        EXPECT_EQ(root->GetChild(0)->GetLine(), 3u);
    }
    // A parse error counts the lines of the text, not its bytes.
    EXPECT_FALSE(Load(Utf16Bytes(u"<r>\n<c>\n</r>", false)));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{ParseErrorLine(3)});
}

TEST_F(XmlTest, SavesTheTextFormWithIndentation) {
    NodePtr root(XmlNodeCreate());
    root->SetName(u"root");
    root->SetAttribute(u"v", u"a&b<c>\"d'\n\u00e9");
    root->SetText(u"not written: the node has children");
    IXmlNode* item = root->CreateChild(u"item", XML_APPEND);
    item->SetText(u" spaced ");
    IXmlNode* group = root->CreateChild(u"group", XML_APPEND);
    group->CreateChild(u"leaf", XML_APPEND);
    root->CreateChild(u"empty", XML_APPEND)->SetText(u"");
    const std::string expected =
        "<root v=\"a&amp;b&lt;c&gt;&quot;d&apos;&#10;\xC3\xA9\">\n"
        "  <item> spaced </item>\n"
        "  <group>\n"
        "    <leaf/>\n"
        "  </group>\n"
        "  <empty></empty>\n"
        "</root>\n";
    EXPECT_EQ(SaveText(root.get(), 2), expected);

    // Parsed back, it gives the same tree except the text of the node with children
    // and the empty text, which reads as no text.
    NodePtr again = Load(expected);
    ASSERT_TRUE(again);
    EXPECT_EQ(Str(again->GetAttribute(u"v", nullptr)), u"a&b<c>\"d'\n\u00e9");
    EXPECT_EQ(again->GetChild(2)->GetText(), nullptr);
    EXPECT_EQ(SaveText(again.get(), 2), "<root v=\"a&amp;b&lt;c&gt;&quot;d&apos;&#10;\xC3\xA9\">\n"
                                        "  <item> spaced </item>\n"
                                        "  <group>\n"
                                        "    <leaf/>\n"
                                        "  </group>\n"
                                        "  <empty/>\n"
                                        "</root>\n");
}

// Readers turn raw line breaks and tabs in attribute values into spaces, so they are
// written as references; in text they stay as they are.
TEST_F(XmlTest, LineBreaksAndTabsInValuesAreWrittenAsReferences) {
    NodePtr root(XmlNodeCreate());
    root->SetName(u"r");
    root->SetAttribute(u"v", u"a\tb\r\nc\n");
    root->CreateChild(u"t", XML_APPEND)->SetText(u"a\tb\n");
    const std::string saved = SaveText(root.get());
    EXPECT_EQ(saved, "<r v=\"a&#9;b&#13;&#10;c&#10;\">\n    <t>a\tb\n</t>\n</r>\n");
    NodePtr again = Load(saved);
    ASSERT_TRUE(again);
    EXPECT_EQ(Str(again->GetAttribute(u"v", nullptr)), u"a\tb\r\nc\n");
    EXPECT_EQ(Str(again->GetChild(0)->GetText()), u"a\tb\n");
}

// A character XML 1.0 forbids would make every other reader refuse the file: saving
// refuses it instead, naming the element, and writes nothing.
TEST_F(XmlTest, CharactersXmlForbidsAreRefusedAtSave) {
    const struct {
        const char16_t* value;
        bool attribute;
        const char16_t* character;
    } cases[] = {
        {u"bell \a", true, u"U+0007"},
        {u"\x1F", false, u"U+001F"},
        {u"lone \xD800 lead", false, u"U+D800"},  // a value set through a format would lose it
        {u"lone trail \xDC00", false, u"U+DC00"},
        {u"\xFFFE", false, u"U+FFFE"},
    };
    char dir[] = "/tmp/xmltestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/doc.xml";
    wchar path[MAX_PATH_CHARS];
    PlatformPathFromSystem(file.c_str(), path, MAX_PATH_CHARS);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.character, c.character + 6));
        NodePtr root(XmlNodeCreate());
        root->SetName(u"root");
        root->CreateChild(u"fine", XML_APPEND)->SetText(u"ok \U0001F600");
        IXmlNode* bad = root->CreateChild(u"group", XML_APPEND)->CreateChild(u"bad", XML_APPEND);
        if (c.attribute)
            bad->SetAttribute(u"v", u"%s", c.value);
        else
            bad->SetText(c.value);
        u32 character = 0;
        EXPECT_EQ(XmlFindUnwritable(root.get(), &character), bad);
        ExpectRefusedAtSave(root.get(), path, file);
        ASSERT_EQ(s_errors.size(), 2u);
        EXPECT_NE(s_errors[0].find(u"element 'bad'"), std::u16string::npos);
        EXPECT_NE(s_errors[0].find(c.character), std::u16string::npos);
    }
    rmdir(dir);
}

// Names scripts may give: any the text form holds, XML names or not.
TEST(XmlNameTest, NamesTheTextFormHoldsAreTold) {
    for (const char16_t* name : {u"a", u"_x", u"a:b", u"\u00E9t\u00E9", u"a-1.b", u"x\u00B7y", u"\U00010000z", u"\u03A9",
                                 u"2019", u"3d-model", u"-a", u".a", u"a\u00D7b", u"\u00B7a", u"a!b", u"[x]", u"\u00A0"})
        for (bool element : {true, false})
            EXPECT_TRUE(XmlIsName(name, element)) << std::string(name, name + 1);
    for (const char16_t* name : {u"", u"my item", u"a<b", u"x&y", u"a>b", u"a/b", u"a=b", u"a\"b", u"a'b", u"a\tb",
                                 u"a\nb", u"a\rb", u"a\x01", u"a\x7F", u"a\x9F", u"\xD800", u"a\xDC00", u"\xFFFE"})
        for (bool element : {true, false})
            EXPECT_FALSE(XmlIsName(name, element)) << std::string(name, name + 1);
    for (const char16_t* name : {u"!x", u"?x", u"!", u"?"}) {
        EXPECT_FALSE(XmlIsName(name, true)) << std::string(name, name + 1);
        EXPECT_TRUE(XmlIsName(name, false)) << std::string(name, name + 1);
    }
    EXPECT_FALSE(XmlIsName(nullptr, true));
}

// A name the text reader would not read back as written (one a compact file may hold) is
// refused at save, naming it, and nothing is written; names the reader takes back, XML
// names or not, are written.
TEST_F(XmlTest, NamesTheTextFormWouldNotReadBackAreRefusedAtSave) {
    char dir[] = "/tmp/xmltestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/doc.xml";
    wchar path[MAX_PATH_CHARS];
    PlatformPathFromSystem(file.c_str(), path, MAX_PATH_CHARS);
    const struct {
        const char16_t* name;
        bool attribute;
    } refused[] = {
        {u"my item", false}, {u"a>b", false}, {u"a/b", false}, {u"a=b", false}, {u"!x", false},
        {u"?x", false},      {u"a b", true},  {u"a\nb", true}, {u"k=", true},
    };
    for (const auto& c : refused) {
        const std::u16string name = c.name;
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        NodePtr built(XmlNodeCreate());
        built->SetName(u"root");
        IXmlNode* child = built->CreateChild(c.attribute ? u"plain" : c.name, XML_APPEND);
        if (c.attribute)
            child->SetAttribute(c.name, u"%s", u"v");
        // As a compact file holds it.
        NodePtr root = Load(SaveBinary(built.get()));
        ASSERT_TRUE(root);
        u32 character = 7;
        const wchar* found = nullptr;
        EXPECT_EQ(XmlFindUnwritable(root.get(), &character, &found), root->GetChild(0));
        EXPECT_EQ(character, 0u);
        EXPECT_EQ(Str(found), name);
        ExpectRefusedAtSave(root.get(), path, file);
        // The line shows a line end of the name escaped: it stays one line.
        std::u16string shown;
        for (char16_t unit : name)
            shown += unit == u'\n' ? u"\\n" : std::u16string(1, unit);
        const std::u16string element = c.attribute ? u"plain" : shown;
        const std::u16string line =
            u"Xml: the name '" + shown + u"' (element '" + element + u"') would not read back from XML text; nothing is saved";
        EXPECT_EQ(s_errors, (std::vector<std::u16string>{line, line}));
    }
    for (const char16_t* name : {u"a<b", u"x&y", u"\u00E9"}) {
        const std::u16string wide = name;
        NodePtr root(XmlNodeCreate());
        root->SetName(u"root");
        root->CreateChild(name, XML_APPEND)->SetAttribute(name, u"%s", u"v");
        ASSERT_TRUE(root->SaveTextFile(path, 4)) << std::string(wide.begin(), wide.end());
        NodePtr loaded(XmlLoad(path));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(Str(loaded->GetChild(0)->GetName()), wide);
        EXPECT_EQ(Str(loaded->GetChild(0)->GetAttribute(name, nullptr)), u"v");
    }
    unlink(file.c_str());
    rmdir(dir);
}

// A long document hears a quit: the parse looks for the signal between elements once per
// block of the document and stops at the look that found it, with null and no parse error
// (nothing is wrong with the document), in the text and the compact form alike.
TEST_F(XmlTest, ALongParseStopsAtTheLookAfterAQuit) {
    std::string text = "<r>";
    while (text.size() < 8 * QUIT_LOOK_BYTES)
        text += "<item a=\"1\">text</item>";
    text += "</r>";
    NodePtr built = Load(text);
    ASSERT_TRUE(built);
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "compact" : "text");
        const std::vector<u8> bytes = binary ? SaveBinary(built.get()) : std::vector<u8>(text.begin(), text.end());
        {
            CQuitAtLook counted(0);
            EXPECT_TRUE(Load(bytes));
            EXPECT_GE(counted.Looks(), 3u);
        }
        CQuitAtLook quit(2);
        EXPECT_FALSE(Load(bytes));
        EXPECT_EQ(quit.Looks(), 2u);
        EXPECT_TRUE(QuitStopped());
        EXPECT_TRUE(s_errors.empty());
    }
}

// The text of a deep document, which indentation makes far larger than its tree, goes to
// the file as it is made: the save's memory stays near the tree's own size.
TEST_F(XmlTest, ADeepDocumentIsWrittenToItsFileAsItIsMade) {
    constexpr unsigned DEPTH = 4000;  // a text of 64 MB
    // The death test's child runs the test anew, with a peak of its own.
    auto save = [&] {
        char dir[] = "/tmp/xmltestXXXXXX";
        if (!mkdtemp(dir))
            _exit(3);
        const std::string file = std::string(dir) + "/deep.xml";
        wchar path[MAX_PATH_CHARS];
        PlatformPathFromSystem(file.c_str(), path, MAX_PATH_CHARS);
        NodePtr root(XmlNodeCreate());
        root->SetName(u"e");
        IXmlNode* node = root.get();
        for (unsigned i = 1; i < DEPTH; ++i)
            node = node->CreateChild(u"e", XML_APPEND);
        rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        const bool saved = root->SaveTextFile(path, 4);
        getrusage(RUSAGE_SELF, &after);
        // Each level but the last: its indent and "<e>\n", then its indent and "</e>\n".
        size_t expected = 4 * size_t(DEPTH - 1) + 5;
        for (size_t level = 0; level + 1 < DEPTH; ++level)
            expected += 2 * 4 * level + 9;
        struct stat status;
        const bool whole = stat(file.c_str(), &status) == 0 && size_t(status.st_size) == expected;
        const long grownKb = after.ru_maxrss - before.ru_maxrss;
        unlink(file.c_str());
        rmdir(dir);
        fprintf(stderr, "saved %d, %zu bytes expected, whole %d, peak grew by %ld KB\n", saved, expected, whole, grownKb);
        // Far less than the text (sanitizer builds take more for the nesting's frames).
        _exit(saved && whole && size_t(grownKb) * 1024 < expected / 2 ? 0 : 2);
    };
    EXPECT_EXIT(save(), testing::ExitedWithCode(0), "");
}

TEST_F(XmlTest, NonAsciiTextRoundTripsThroughTheTextForm) {
    NodePtr root(XmlNodeCreate());
    root->SetName(u"\u00e9l\u00e8ve");
    root->SetAttribute(u"\u00fcber", u"\u20ac \U0001D11E");
    root->SetText(u"\u65e5\u672c \U0001F600");
    // A character above U+FFFF is one four-byte UTF-8 sequence, as other readers need.
    const std::string saved = SaveText(root.get());
    EXPECT_NE(saved.find("\xF0\x9F\x98\x80"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\xF0\x9D\x84\x9E"), std::string::npos) << saved;
    NodePtr again = Load(saved);
    ASSERT_TRUE(again);
    EXPECT_EQ(Str(again->GetName()), u"\u00e9l\u00e8ve");
    EXPECT_EQ(Str(again->GetAttribute(u"\u00fcber", nullptr)), u"\u20ac \U0001D11E");
    EXPECT_EQ(Str(again->GetText()), u"\u65e5\u672c \U0001F600");
    // Bytes that are not UTF-8 are taken one character each.
    NodePtr latin = Load(std::string("<a>caf\xE9</a>"));
    ASSERT_TRUE(latin);
    EXPECT_EQ(Str(latin->GetText()), u"caf\u00e9");
}

std::string Nested(unsigned depth) {
    std::string doc;
    for (unsigned i = 0; i < depth; ++i)
        doc += "<e>";
    for (unsigned i = 0; i < depth; ++i)
        doc += "</e>";
    return doc;
}

TEST_F(XmlTest, NestingIsCappedInTheTextForm) {
    NodePtr deep = Load(Nested(XML_MAX_DEPTH));
    ASSERT_TRUE(deep);
    EXPECT_FALSE(Load(Nested(XML_MAX_DEPTH + 1)));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{ParseErrorLine(1)});
    // The deepest tree that loads saves in both forms and loads again from each.
    EXPECT_TRUE(Load(SaveText(deep.get(), 0)));
    EXPECT_TRUE(Load(SaveBinary(deep.get())));
}

// Trees built by hand have no depth cap; deleting one is not recursive, so a tree far
// deeper than the stack could hold frames for goes whole, also with loaded nodes mixed in.
TEST_F(XmlTest, DeepTreesAreDeletedWithoutRecursion) {
    constexpr unsigned DEPTH = 1000000;
    IXmlNode* root = XmlNodeCreate();
    root->SetName(u"r");
    IXmlNode* node = root;
    for (unsigned i = 0; i < DEPTH; ++i)
        node = node->CreateChild(u"b", XML_APPEND);
    // A loaded document's nodes, touched so that they are freed one by one.
    NodePtr loaded = Load(Nested(XML_MAX_DEPTH));
    loaded->SetAttribute(u"edited", u"%d", 1);
    node->CreateChild(u"tail", XML_APPEND);
    XmlMoveChild(node, 0, loaded.get(), 0);
    node = loaded->CreateChild(u"other", XML_APPEND);
    XmlMoveChild(loaded.get(), 1, root->GetChild(0), 1);
    XmlNodeDelete(root);
    EXPECT_EQ(SaveText(loaded.get(), 0).substr(0, 22), "<e edited=\"1\">\n<tail/>");
}

// ---- Files ------------------------------------------------------------------------------

TEST_F(XmlTest, FilesSaveAndLoadInBothForms) {
    char dir[] = "/tmp/xmltestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    wchar enginePath[MAX_PATH_CHARS];
    PlatformPathFromSystem((std::string(dir) + "/doc.xml").c_str(), enginePath, MAX_PATH_CHARS);

    NodePtr root(XmlNodeCreate());
    root->SetName(u"doc");
    root->CreateChild(u"item", XML_APPEND)->SetAttribute(u"n", u"%u", 5u);
    for (bool binary : {false, true}) {
        ASSERT_TRUE(binary ? root->SaveBinaryFile(enginePath) : root->SaveTextFile(enginePath, 4));
        NodePtr loaded(XmlLoad(enginePath));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(SaveText(loaded.get()), SaveText(root.get()));
        EXPECT_EQ(loaded->GetChild(0)->GetLine(), binary ? 0u : 2u);
    }

    const std::string bad = "<doc>\r\n<item>\r\n</doc>\r\n";
    FILE* file = fopen((std::string(dir) + "/doc.xml").c_str(), "wb");
    fwrite(bad.data(), 1, bad.size(), file);
    fclose(file);
    EXPECT_FALSE(XmlLoad(enginePath));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{std::u16string(u"Xml: ") + enginePath + u"(3) : parse error"});
    s_errors.clear();
    file = fopen((std::string(dir) + "/doc.xml").c_str(), "wb");
    fputs("plain words, no element", file);
    fclose(file);
    EXPECT_FALSE(XmlLoad(enginePath));
    EXPECT_TRUE(s_errors.empty()) << "no document: null alone";

    s_errors.clear();
    unlink((std::string(dir) + "/doc.xml").c_str());
    EXPECT_FALSE(XmlLoad(enginePath));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{std::u16string(u"Xml: ") + enginePath + u" : the file could not be read"});
    s_errors.clear();
    wchar missingDir[MAX_PATH_CHARS];
    PlatformPathFromSystem((std::string(dir) + "/none/doc.xml").c_str(), missingDir, MAX_PATH_CHARS);
    EXPECT_FALSE(root->SaveTextFile(missingDir, 4));
    EXPECT_FALSE(root->SaveBinaryFile(missingDir));
    const std::u16string missingLine = Wide(("Xml - couldn't open '" + std::string(dir) +
                                             "/none/doc.xml' for writing (No such file or directory); the previous "
                                             "file is unchanged").c_str());
    EXPECT_EQ(s_errors, std::vector<std::u16string>(2, missingLine));
    rmdir(dir);
}

// XmlLoad reads through the file service: an archive file-id path reaches the archive side
// (here a stand-in that opens a disk file for the id).

TEST_F(XmlTest, AnArchiveFileIdPathLoadsTheEmbeddedDocument) {
    char dir[] = "/tmp/xmltestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/doc.xml";
    FILE* out = fopen(file.c_str(), "wb");
    ASSERT_TRUE(out);
    fputs("<doc a=\"1\"/>", out);
    fclose(out);
    wchar enginePath[MAX_PATH_CHARS];
    PlatformPathFromSystem(file.c_str(), enginePath, MAX_PATH_CHARS);
    wchar idPath[3];
    ArchiveMakeFileIdPath(9, idPath);
    NodePtr loaded;
    {
        ArchiveIdStandIn standIn(enginePath);
        loaded.reset(XmlLoad(idPath));
    }
    EXPECT_EQ(ArchiveIdStandIn::Opened(), 9u);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Str(loaded->GetAttribute(u"a", nullptr)), u"1");
    unlink(file.c_str());
    rmdir(dir);
}

// A save writes beside the file and renames: on a full disk (here a file-size limit) the
// old document stays whole, the answer is false and one line says why. A save to a link
// replaces the document the link names; the link stays.
TEST_F(XmlTest, ASaveKeepsTheOldFileWhenItCannotBeWritten) {
    char dir[] = "/tmp/xmltestXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/doc.xml", link = std::string(dir) + "/link.xml";
    wchar enginePath[MAX_PATH_CHARS], linkPath[MAX_PATH_CHARS];
    PlatformPathFromSystem(file.c_str(), enginePath, MAX_PATH_CHARS);
    PlatformPathFromSystem(link.c_str(), linkPath, MAX_PATH_CHARS);
    NodePtr small(XmlNodeCreate());
    small->SetName(u"old");
    ASSERT_TRUE(small->SaveTextFile(enginePath, 4));
    NodePtr large(XmlNodeCreate());
    large->SetName(u"doc");
    for (unsigned i = 0; i < 200; ++i)
        large->CreateChild(u"item", XML_APPEND)->SetAttribute(u"n", u"%u", i);
    auto save = [&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        s_errors.clear();
        const bool saved = large->SaveTextFile(enginePath, 4);
        NodePtr kept(XmlLoad(enginePath));
        const std::u16string line = Wide(("Xml - couldn't write '" + file +
                                          "' (File too large); the previous file is unchanged").c_str());
        _exit(!saved && kept && Str(kept->GetName()) == u"old" && s_errors == std::vector<std::u16string>{line} ? 0
                                                                                                               : 2);
    };
    EXPECT_EXIT(save(), testing::ExitedWithCode(0), "");

    ASSERT_EQ(symlink("doc.xml", link.c_str()), 0);
    ASSERT_TRUE(large->SaveTextFile(linkPath, 4));
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    NodePtr loaded(XmlLoad(enginePath));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Str(loaded->GetName()), u"doc");
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

// Content after the root element is not read; a second element there says so in one line
// (the first document still loads), a comment does not.
TEST_F(XmlTest, ASecondRootElementIsNamedInALine) {
    struct Case {
        const char* doc;
        unsigned line;  // 0: no line
    } cases[] = {
        {"<a/><b/>", 1},
        {"<a>\n  <c/>\n</a>\n\n<b>unclosed", 5},
        {"<a/>\n<!-- the end -->\n", 0},
        {"<a/>\n   \n", 0},
    };
    for (const Case& c : cases) {
        s_errors.clear();
        NodePtr root = Load(std::string(c.doc));
        ASSERT_TRUE(root) << c.doc;
        EXPECT_EQ(Str(root->GetName()), u"a");
        std::vector<std::u16string> expected;
        if (c.line)
            expected.push_back(Wide(("Xml: (line " + std::to_string(c.line) +
                                     ") : a second root element; it and the rest were not read").c_str()));
        EXPECT_EQ(s_errors, expected) << c.doc;
    }
}

// Loaded nodes share their document's memory: a node moved into another tree must keep
// its strings after the document it came from is deleted, and edits of loaded nodes
// replace shared text without touching the other nodes that use it.
TEST_F(XmlTest, LoadedNodesOutliveTheirDocumentAndEditSafely) {
    for (bool binary : {false, true}) {
        NodePtr source = Load(std::string("<doc><item k='v'>one</item><item k='v'><sub/></item></doc>"));
        ASSERT_TRUE(source);
        if (binary) {
            source = Load(SaveBinary(source.get()));
            ASSERT_TRUE(source);
        }
        NodePtr dest(XmlNodeCreate());
        dest->SetName(u"dest");
        XmlMoveChild(source.get(), 1, dest.get(), 0);
        XmlMoveChild(source.get(), 0, dest.get(), 1);
        source.reset();

        IXmlNode* second = dest->GetChild(0);
        IXmlNode* first = dest->GetChild(1);
        second->SetName(u"renamed");
        second->SetAttribute(u"k", u"w");
        second->SetAttribute(u"new", u"%d", 5);
        second->CreateChild(u"added", 0);
        first->SetText(first->GetText());  // set from its own text
        EXPECT_EQ(SaveText(dest.get()),
                  "<dest>\n    <renamed k=\"w\" new=\"5\">\n        <added/>\n        <sub/>\n    </renamed>\n"
                  "    <item k=\"v\">one</item>\n</dest>\n");
        dest->RemoveChildAt(0);
        EXPECT_EQ(SaveText(dest.get()), "<dest>\n    <item k=\"v\">one</item>\n</dest>\n");
    }
}

// ---- Compact form -------------------------------------------------------------------

TEST_F(XmlTest, CompactFormOfARootWithAnAttributeAndATextChild) {
    NodePtr root(XmlNodeCreate());
    root->SetName(u"a");
    root->SetAttribute(u"k", u"v");
    root->CreateChild(u"b", XML_APPEND)->SetText(u"t");
    const std::vector<u8> expected = {
        'b', 'x', 'm', 'l', 32, 0, 0, 0,  // magic, string table at 32
        0x01, 0x01, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0,  // a: 1 attribute, 1 child
        0x40, 0x00, 6, 0, 0, 0, 8, 0, 0, 0,              // b: text
        'a', 0, 'k', 0, 'v', 0, 'b', 0, 't', 0,
    };
    EXPECT_EQ(SaveBinary(root.get()), expected);
    NodePtr loaded = Load(expected);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(SaveText(loaded.get()), "<a k=\"v\">\n    <b>t</b>\n</a>\n");
    EXPECT_EQ(SaveText(loaded.get()), SaveText(root.get()));
    EXPECT_EQ(loaded->GetLine(), 0u);
}

TEST_F(XmlTest, CompactFormStoresEachStringOnceAndKeepsEmptyText) {
    NodePtr root(XmlNodeCreate());
    root->SetName(u"x");
    root->SetAttribute(u"x", u"x");
    IXmlNode* child = root->CreateChild(u"y", XML_APPEND);
    child->SetText(u"");
    root->CreateChild(u"z", XML_APPEND);
    std::vector<u8> bytes = SaveBinary(root.get());
    const std::vector<u8> expected = {
        'b', 'x', 'm', 'l', 38, 0, 0, 0,
        0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // x x="x", 2 children
        0x40, 0x00, 2, 0, 0, 0, 4, 0, 0, 0,              // y with empty text
        0x00, 0x00, 5, 0, 0, 0,                          // z
        'x', 0, 'y', 0, 0, 'z', 0,
    };
    EXPECT_EQ(bytes, expected);
    NodePtr loaded = Load(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Str(loaded->GetChild(0)->GetText()), u"");
    EXPECT_EQ(loaded->GetChild(1)->GetText(), nullptr);
}

TEST_F(XmlTest, CompactTableNarrowsAndStoresStringsInFirstUseOrder) {
    // Characters above 255 keep their low byte; a low byte of 0 ends the stored string.
    NodePtr small(XmlNodeCreate());
    small->SetName(u"Ab");
    small->SetAttribute(u"\u0141b", u"c\u0100d");  // "Ab" again, then "c"
    small->CreateChild(u"c", XML_APPEND);
    const std::vector<u8> expected = {
        'b', 'x', 'm', 'l', 28, 0, 0, 0,
        0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,  // Ab Ab="c", 1 child
        0x00, 0x00, 3, 0, 0, 0,                          // c
        'A', 'b', 0, 'c', 0,
    };
    EXPECT_EQ(SaveBinary(small.get()), expected);

    // Many strings, prefixes of each other and repeated: the table holds each distinct
    // string once, in the order of first use, and the document reads back the same.
    NodePtr root(XmlNodeCreate());
    root->SetName(u"root");
    std::string table = "root";
    table += '\0';
    std::set<std::string> seen = {"root"};
    auto use = [&](const std::string& text) {
        if (seen.insert(text).second) {
            table += text;
            table += '\0';
        }
    };
    for (unsigned i = 0; i < 3000; ++i) {
        std::string value = std::to_string(i % 1700);
        std::string name = "n" + value.substr(0, value.size() - (i % 2));
        IXmlNode* child = root->CreateChild(std::u16string(name.begin(), name.end()).c_str(), XML_APPEND);
        use(name);
        child->SetAttribute(u"v", u"%S", value.c_str());
        use("v");
        use(value);
    }
    std::vector<u8> bytes = SaveBinary(root.get());
    const u32 tableAt = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | u32(bytes[7]) << 24;
    ASSERT_LE(tableAt, bytes.size());
    EXPECT_EQ(std::string(bytes.begin() + tableAt, bytes.end()), table);
    NodePtr loaded = Load(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(SaveText(loaded.get()), SaveText(root.get()));
}

TEST_F(XmlTest, CompactHeadFormSwitchesAtTheCountLimits) {
    const struct {
        unsigned attributes, children;
        bool longHead;
    } cases[] = {{63, 255, false}, {64, 0, true}, {0, 256, true}, {64, 256, true}};
    for (const auto& c : cases) {
        NodePtr root(XmlNodeCreate());
        root->SetName(u"r");
        for (unsigned i = 0; i < c.attributes; ++i)
            root->SetAttribute((u"a" + std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(1, char16_t(u'0' + i / 10))).c_str(), u"%u", i);
        for (unsigned i = 0; i < c.children; ++i)
            root->CreateChild(u"c", XML_APPEND);
        std::vector<u8> bytes = SaveBinary(root.get());
        if (c.longHead) {
            ASSERT_GE(bytes.size(), 17u);
            EXPECT_EQ(bytes[8], 0x80);
            EXPECT_EQ(bytes[9] | bytes[10] << 8 | bytes[11] << 16 | bytes[12] << 24, int(c.attributes));
            EXPECT_EQ(bytes[13] | bytes[14] << 8 | bytes[15] << 16 | bytes[16] << 24, int(c.children));
        } else {
            EXPECT_EQ(bytes[8], c.attributes);
            EXPECT_EQ(bytes[9], c.children);
        }
        NodePtr loaded = Load(bytes);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->GetAttributeCount(), c.attributes);
        EXPECT_EQ(loaded->GetChildCount(), c.children);
        EXPECT_EQ(SaveBinary(loaded.get()), bytes);
    }
}

TEST_F(XmlTest, TruncatedOrCorruptCompactDocumentsGiveNull) {
    NodePtr root = Load(std::string("<a k=\"v\"><b>t</b><c x='1' y='2'/></a>"));
    ASSERT_TRUE(root);
    const std::vector<u8> full = SaveBinary(root.get());
    const unsigned table = full[4];
    for (size_t size = 0; size < full.size(); ++size) {
        s_errors.clear();
        std::vector<u8> cut(full.begin(), full.begin() + size);
        EXPECT_FALSE(Load(cut)) << size;
        // Cut inside the records: the table offset lies past the end, so the document
        // is not recognised (no line). Inside the table: not recognised either, unless
        // the cut falls just after a NUL, which leaves a string offset outside: a parse
        // error.
        bool parses = size >= 8 && table <= size && full[size - 1] == 0;
        EXPECT_EQ(s_errors, parses ? std::vector<std::u16string>{ParseErrorLine(1)} : std::vector<std::u16string>{})
            << size;
    }

    const struct {
        size_t at;
        u8 value;
    } corruptions[] = {
        {9, 0xFF},   // child count past the records
        {8, 0x3F},   // attribute count past the records
        {8, 0x80},   // long head read over the short record
        {10, 0xF0},  // name offset past the document
        {4, 9},      // records end inside the first one
        {4, 3},      // table offset inside the header
    };
    for (const auto& c : corruptions) {
        std::vector<u8> bad = full;
        bad[c.at] = c.value;
        EXPECT_FALSE(Load(bad)) << c.at;
    }
    // Not recognised, so null without a line: the table offset beyond the size, the last
    // byte not 0.
    std::vector<u8> big = full, unterminated = full;
    big[4] = 0xFF;
    big[5] = 0xFF;
    unterminated.back() = 'x';
    for (const std::vector<u8>& bad : {big, unterminated}) {
        s_errors.clear();
        EXPECT_FALSE(Load(bad));
        EXPECT_TRUE(s_errors.empty());
    }
}

TEST_F(XmlTest, NestingIsCappedInTheCompactForm) {
    // Each level: a short head with one child and the name at offset 0.
    auto nested = [](unsigned depth) {
        std::vector<u8> bytes = {'b', 'x', 'm', 'l', 0, 0, 0, 0};
        for (unsigned i = 0; i < depth; ++i) {
            const u8 record[] = {0x00, u8(i + 1 < depth ? 1 : 0), 0, 0, 0, 0};
            bytes.insert(bytes.end(), record, record + sizeof(record));
        }
        u32 table = static_cast<u32>(bytes.size());
        memcpy(&bytes[4], &table, 4);
        bytes.push_back('e');
        bytes.push_back(0);
        return bytes;
    };
    EXPECT_TRUE(Load(nested(XML_MAX_DEPTH)));
    EXPECT_FALSE(Load(nested(XML_MAX_DEPTH + 1)));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{ParseErrorLine(1)});
}

}  // namespace
