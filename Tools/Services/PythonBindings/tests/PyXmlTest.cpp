/*
 * Tests the xml module by running short Python snippets and comparing the text of their result
 * with an expected string. A snippet leaves its answer in r; an exception it does not catch comes
 * back as the error's type and message instead. Cases that need no files form a table run by one
 * parameterised test, while a fixture with a temporary folder covers saving, loading and the log
 * messages. The last test has a separate Python with lxml read a saved file, so the output is not
 * judged by the module's own reader alone.
 */
#include "Tools/Services/PythonBindings/PyXml.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// errors(f, *args): f called with each argument in turn; the messages of the TypeErrors
// raised.
constexpr const char* TYPE_ERRORS =
    "def errors(f, *args):\n"
    "    out = []\n"
    "    for a in args:\n"
    "        try: f(a)\n"
    "        except TypeError as e: out.append(str(e))\n"
    "    return out\n";

// Carries no state; it only ties the parameter type to the test so that the table below can be
// instantiated.
class PyXmlCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyXmlCases, GivesTheExpectedResult) {
    // The helper is put in front of every snippet, used or not, so a case can call errors()
    // without defining it. The snippet is printed on failure because a parameterised test is
    // otherwise known only by its number.
    EXPECT_EQ(PyTestRun(TYPE_ERRORS + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

// The snippets are Python inside C++ literals: a doubled backslash leaves the escape to Python,
// while \xc3\xa9 puts the UTF-8 bytes of one letter straight into the source. In the refused-names
// case, 4 functions times 16 names give 64 entries, and one accepted name would break the
// comparison. In the '!x' case each name adds three errors and one attribute value, so out[0:4]
// belongs to '!x', out[4] starts '?x', and the four names give four '1' entries. Adding an
// upper-case constant to ui changes the 22 in the last case.
const PyScriptCase NODE_CASES[] = {
    // Children by index and by name.
    {"r = xml.XmlNode('leaf').child(0)", "None"},
    {"d = xml.parse('<r><y/><x i=\"1\"/><x i=\"2\"/></r>')\n"
     "r = d.child('x').attributeGet('i'), d.child('z'), d.child('x\\0'), d.childCount()",
     "('1', None, None, 3)"},
    {"d = xml.parse('<r><y/><x i=\"1\"/></r>')\n"
     "r = d.child(-1), d.child(2), d.child(2**70), d.child(1).nameGet(), d.child(True).nameGet()",
     "(None, None, None, 'x', 'x')"},
    {"r = errors(xml.XmlNode('a').child, 1.5, None, [])",
     "['child: expected an index or a name, not float', 'child: expected an index or a name, not NoneType', "
     "'child: expected an index or a name, not list']"},
    // Attributes.
    {"n = xml.XmlNode('a')\nr = n.attributeGet('a', 'd'), n.attributeGet('a')", "('d', None)"},
    {"n = xml.XmlNode('a')\nn.attributeSet('k', 'one'); n.attributeSet('k', 'two')\n"
     "r = n.attributeGet('k'), n.saveToString()",
     "('two', '<a k=\"two\"/>\\n')"},
    {"n = xml.XmlNode('a')\n"
     "values = ('50%', '<&>', '\xc3\xa9', '\\U0001F600', '\"\\'')\n"
     "for i, v in enumerate(values): n.attributeSet('v%d' % i, v)\n"
     "m = xml.parse(n.saveToString())\n"
     "r = [m.attributeGet('v%d' % i) for i in range(len(values))] == list(values)",
     "True"},
    // A value SetAttribute would cut is refused, and the old value stays.
    {"n = xml.XmlNode('a')\nn.attributeSet('a', 'old')\nn.attributeSet('b', 'x' * 1023)\n"
     "try: n.attributeSet('a', 'x' * 1024)\nexcept ValueError as e: r = str(e), n.attributeGet('a')",
     "('attributeSet: a value holds at most 1023 characters, not 1024', 'old')"},
    // Line breaks and tabs in values are written as references; characters XML forbids
    // are refused, naming the element.
    {"n = xml.XmlNode('a')\nn.attributeSet('v', 'x\\ny\\tz\\r')\ns = n.saveToString()\n"
     "r = s, xml.parse(s).attributeGet('v')",
     "('<a v=\"x&#10;y&#9;z&#13;\"/>\\n', 'x\\ny\\tz\\r')"},
    {"n = xml.XmlNode('a')\nn.childCreate('b').childCreate('c').textSet('bell \\x07')\n"
     "try: n.saveToString()\nexcept ValueError as e: r = str(e)",
     "\"saveToString: element 'c' holds the character U+0007, which XML does not allow\""},
    // Texts cross whole.
    {"t = 'x' * 4999 + '\xc3\xa9\\U0001F600'\nn = xml.XmlNode('a')\nn.textSet(t)\n"
     "r = n.textGet() == t, xml.parse(n.saveToString()).textGet() == t",
     "(True, True)"},
    // Building, saving with an indent step of 4, parsing back into the same tree.
    {"n = xml.XmlNode('root')\nc = n.childCreate('item')\nc.textSet('hi'); c.attributeSet('k', '1')\n"
     "n.childCreate('empty').nameSet('other')\n"
     "s = n.saveToString()\nm = xml.parse(s)\n"
     "r = s, m.saveToString() == s, m.child(1).nameGet(), m.child('item').textGet()",
     "('<root>\\n    <item k=\"1\">hi</item>\\n    <other/>\\n</root>\\n', True, 'other', 'hi')"},
    // Names the text form cannot hold are refused where they are made, the tree left as it
    // was; every other name the reader takes is made, saved and read back equal, XML name
    // or not.
    {"n = xml.XmlNode('root')\nn.attributeSet('k', 'v')\nout = []\n"
     "for f in (xml.XmlNode, n.childCreate, n.nameSet, lambda a: n.attributeSet(a, 'v')):\n"
     "    for name in ('my item', '', 'a<b', 'x&y', 'a>b', 'a/b', 'a=b', 'a\"b', \"a'b\", 'a\\tb', 'a\\nb',\n"
     "                 'a\\x01b', 'a\\x7fb', 'a\\x85b', 'a\\uffffb', 'a b'):\n"
     "        try: f(name); out.append(name)\n"
     "        except ValueError as e: out.append(str(e).split(':')[0])\n"
     "r = out == [f for f in ('XmlNode', 'childCreate', 'nameSet', 'attributeSet') for i in range(16)], "
     "n.saveToString()",
     "(True, '<root k=\"v\"/>\\n')"},
    {"out = []\n"
     "for name in ('!x', '?x', '!', '?'):\n"
     "    for f in (xml.XmlNode, xml.XmlNode('r').childCreate, xml.XmlNode('r').nameSet):\n"
     "        try: f(name); out.append(name)\n"
     "        except ValueError as e: out.append(str(e))\n"
     "    a = xml.XmlNode('r'); a.attributeSet(name, '1')\n"
     "    out.append(xml.parse(a.saveToString()).attributeGet(name))\n"
     "r = out[0:4], out[4], len([o for o in out if o == '1'])",
     "([\"XmlNode: '!x' is not an element name XML text can hold\", "
     "\"childCreate: '!x' is not an element name XML text can hold\", "
     "\"nameSet: '!x' is not an element name XML text can hold\", '1'], "
     "\"XmlNode: '?x' is not an element name XML text can hold\", 4)"},
    {"out = []\n"
     "for name in ('2019', '3d-model', '1st', '-a', '.a', '\\u00b7a', 'a\\u00d7b', 'a!b', 'a?b', '[x]', 'a;b', '#',\n"
     "             '%x', 'a,b', '(x)', '{x}', '*', '+1', 'a\\\\b', '`', '~', '|', '^', '$', '@', 'a:b', ':',\n"
     "             '\\u00e9t\\u00e9', '\\U0001F600', '\\u00a0', '\\u2028', '\\ufffd', '0'):\n"
     "    n = xml.XmlNode(name); c = n.childCreate('c'); c.nameSet(name); c.attributeSet(name, name)\n"
     "    m = xml.parse(n.saveToString())\n"
     "    t = xml.parse('<r><%s %s=\"1\"/></r>' % (name, name))\n"
     "    if (m.nameGet(), m.child(0).nameGet(), m.child(0).attributeGet(name), t.child(0).nameGet(),\n"
     "        t.child(0).attributeGet(name)) != (name, name, name, name, '1'): out.append(name)\n"
     "r = out",
     "[]"},
    {"n = xml.XmlNode('\xc3\xa9t\xc3\xa9')\nn.childCreate('_a.b-1').attributeSet('ns:k', 'v')\n"
     "m = xml.parse(n.saveToString())\nr = m.nameGet(), m.child(0).nameGet(), m.child(0).attributeGet('ns:k')",
     "('\xc3\xa9t\xc3\xa9', '_a.b-1', 'v')"},
    // Views keep their tree alive.
    {"import gc\nn = xml.XmlNode('a')\nv = n.childCreate('b').childCreate('c')\nw = n.child(0)\n"
     "del n\ngc.collect()\nv.nameSet('d')\nr = v.nameGet(), w.child(0).nameGet(), w.saveToString()",
     "('d', 'd', '<b>\\n    <d/>\\n</b>\\n')"},
    // The type: not subclassable, no doc string, one name argument.
    {"try:\n    class S(xml.XmlNode): pass\nexcept TypeError as e: r = str(e), xml.XmlNode.__doc__",
     "(\"type 'xml.XmlNode' is not an acceptable base type\", None)"},
    {"r = errors(lambda a: xml.XmlNode(*a), (), (1,), ('a', 'b'))",
     "['XmlNode() takes exactly 1 argument (0 given)', 'XmlNode() argument 1 must be str, not int', "
     "'XmlNode() takes exactly 1 argument (2 given)']"},
    {"r = errors(lambda k: xml.XmlNode(name=k), 'a')", "['XmlNode() takes no keyword arguments']"},
    // ui: the numbers brushes and handlers compare against.
    {"r = ui.KEY_UP, ui.KEY_SHIFT, ui.KEY_BACKSPACE, ui.BUTTON_EXT_2, len([n for n in dir(ui) if n.isupper()])",
     "(31, 2, 18, 4, 22)"},
};
// gtest numbers these tests by their place in the array, so a case inserted in the middle shifts
// the number of each one after it.
INSTANTIATE_TEST_SUITE_P(Nodes, PyXmlCases, testing::ValuesIn(NODE_CASES));

// Builds on the temporary folder of TempDirTest, whose path m_system both the snippets and the C++
// checks use.
class PyXmlFiles : public TempDirTest {
protected:
    // Gives each snippet the folder as the Python string d, ending in a slash, so that d + 'f.xml'
    // is a full path. The path is pasted between single quotes, so it must hold no quote or
    // backslash.
    std::string Run(const std::string& code) {
        // The inner parentheses are needed: without them the first + would join two char pointers,
        // which does not compile.
        return PyTestRun(TYPE_ERRORS + ("d = '" + m_system + "/'\n" + code));
    }
};

TEST_F(PyXmlFiles, SaveAndLoadAndBadText) {
    // Declared before the first snippet so that its messages are caught as well.
    PyTestLogCapture log;
    // Trouble with the file system is reported by the return value, False from save and None from
    // load, and by a log message; neither call raises.
    EXPECT_EQ(Run("n = xml.XmlNode('a')\nn.childCreate('b').attributeSet('x', '\xc3\xa9')\n"
                  "r = (n.save(d + 'f.xml'), xml.load(d + 'f.xml').child('b').attributeGet('x'),\n"
                  "     n.save(d + 'missing/f.xml'), xml.load(d + 'missing.xml'))"),
              "(True, '\xc3\xa9', False, None)");
    // Widens the path byte by byte, which is right only for an ASCII path.
    const std::u16string folder(m_system.begin(), m_system.end());
    // The captured messages are joined without a separator, which is why "unchanged" runs straight
    // into the next "Xml:".
    EXPECT_EQ(log.Take(), u"Xml - couldn't open '" + folder + u"/missing/f.xml' for writing (No such file or directory); "
                          u"the previous file is unchangedXml: " + folder + u"/missing.xml : the file could not be read");
    Make("bad.xml", "<a>\n<b></a>");
    EXPECT_EQ(Run("r = xml.parse('<a><b></a>'), xml.parse(''), xml.load(d + 'bad.xml')"), "(None, None, None)");
    // Three failed reads leave only two messages: one from the two parse calls together and one
    // from the load. The earlier messages are absent, so Take also empties the capture.
    EXPECT_EQ(log.Take(), u"Xml: (line 1) : parse errorXml: " +
                              std::u16string(m_system.begin(), m_system.end()) + u"/bad.xml(2) : parse error");
    // A forbidden character raises ValueError instead of returning False, and it is found before
    // the file is created, so no empty or partial file is left.
    EXPECT_EQ(Run("import os\nn = xml.XmlNode('a')\nn.attributeSet('v', '\\x1b')\n"
                  "try: n.save(d + 'esc.xml')\nexcept ValueError as e: r = str(e), os.path.exists(d + 'esc.xml')"),
              "(\"save: element 'a' holds the character U+001B, which XML does not allow\", False)");
    // 259 characters pass the length check and fail only because no such file exists. The second
    // name takes 518 bytes in UTF-8, so the limit does not count bytes.
    EXPECT_EQ(Run("r = xml.load('a' * 259), xml.load('\xc3\xa9' * 259)"), "(None, None)");
    EXPECT_EQ(Run("r = xml.load('a' * 260)"), "ValueError: load: the file name is longer than 259 characters");
    // Each of these characters takes two UTF-16 units, so 128 of them make 256, and the folder in
    // front brings the name above 259. Counted as code points, the same name would have 128 plus
    // the folder's length.
    EXPECT_EQ(Run("r = xml.XmlNode('a').save(d + '\\U0001F600' * 128)"),
              "ValueError: save: the file name is longer than 259 characters");
}

// What a script builds and saves, lxml reads back into the same tree; a name it would not
// read is refused where it is made, and the file saved before stays.
TEST_F(PyXmlFiles, SavedFilesReadBackInLxml) {
    // A missing lxml fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import lxml' 2> /dev/null"), 0) << "python3-lxml is not installed";
    // The refused child is never added and its textSet never runs, so six children remain. The
    // attribute names count characters, not bytes: 'ns:el' gives k5, and the accented three-letter
    // name gives k3. The xmlns:ns attribute on the root is needed for lxml to resolve the prefix
    // in 'ns:el'.
    EXPECT_EQ(Run("n = xml.XmlNode('root')\n"
                  "n.attributeSet('xmlns:ns', 'urn:x')\n"
                  "for name in ('item', '\xc3\xa9t\xc3\xa9', 'a-1.b', '_x', '\xce\xa9\xc2\xb7z', 'ns:el'):\n"
                  "    c = n.childCreate(name); c.attributeSet('k' + str(len(name)), '<&\"\\'>'); c.textSet('t ' + name)\n"
                  "try: n.childCreate('my item').textSet('precious data')\n"
                  "except ValueError as e: refused = str(e)\n"
                  "r = n.save(d + 'roundtrip.xml'), refused, xml.load(d + 'roundtrip.xml').childCount()"),
              "(True, \"childCreate: 'my item' is not an element name XML text can hold\", 6)");
    const std::string listing = m_system + "/listing.txt";
    // The Python code sits in double quotes for the shell, so it must contain no double quote,
    // dollar sign or backquote; the paths are in single quotes. Errors go into the listing too.
    const std::string command = "/usr/bin/python3 -c \"import sys\nfrom lxml import etree\n"
                                "for e in etree.parse(sys.argv[1]).getroot().iter():\n"
                                "    print(e.tag, sorted(e.attrib.items()), repr(e.text))\" '" +
                                m_system + "/roundtrip.xml' > '" + listing + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(listing);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The elements come in document order. The root's text is only the line break and indent
    // written before its first child, and its attribute list is empty because lxml treats xmlns:ns
    // as a namespace declaration. The same declaration turns 'ns:el' into {urn:x}el. The expected
    // bytes are UTF-8, so the other Python must write its output in that encoding.
    EXPECT_EQ(got,
              "root [] '\\n    '\n"
              "item [('k4', '<&\"\\'>')] 't item'\n"
              "\xc3\xa9t\xc3\xa9 [('k3', '<&\"\\'>')] 't \xc3\xa9t\xc3\xa9'\n"
              "a-1.b [('k5', '<&\"\\'>')] 't a-1.b'\n"
              "_x [('k2', '<&\"\\'>')] 't _x'\n"
              "\xce\xa9\xc2\xb7z [('k3', '<&\"\\'>')] 't \xce\xa9\xc2\xb7z'\n"
              "{urn:x}el [('k5', '<&\"\\'>')] 't ns:el'\n");
}

}  // namespace
