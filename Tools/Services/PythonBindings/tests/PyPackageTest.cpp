#include "Tools/Services/PythonBindings/PyPackage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Core/Standalone/TestMain/QuitAtLook.h"
#include "Gfx/Package/Package.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

class PyPackageTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pypackagetestXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
        PyTestStart();
    }
    void TearDown() override {
        PackageClose();
        std::filesystem::remove_all(m_dir);
    }
    void Put(const std::string& name, const std::string& text) {
        std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
    }
    // Runs code with `package` imported and the folder's path in `d` (with a slash).
    std::string Run(const std::string& code) {
        return PyTestRun("import package\nd = '" + m_dir + "/'\n" + code);
    }
    std::string m_dir;
};

// Long file work stops at the look that found a quit signal, and the call raises rather
// than answer as for a file it could not read or write: the parse of a long XML document
// or OBJ text, from the disk or through the package's loaders, a large image's decoding, a
// large save's writing and a package's compression of a large file.
TEST_F(PyPackageTest, LongFileWorkRaisesWhenAQuitStopsIt) {
    std::string xml = "<r>", obj, text;
    while (xml.size() < 4 * QUIT_LOOK_BYTES)
        xml += "<item a=\"1\">text</item>";
    Put("big.xml", xml + "</r>");
    for (unsigned i = 0; obj.size() < 4 * QUIT_LOOK_BYTES; ++i)
        obj += "v " + std::to_string(i) + " 0 0\nv 0 " + std::to_string(i) + " 0\nv 0 0 1\nf -3 -2 -1\n";
    Put("big.obj", obj);
    while (text.size() < 4 * QUIT_LOOK_BYTES)
        text += "a package holds every asset of a demo\n";
    Put("big.txt", text);
    const char tga[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 32, 8};  // 1024 x 1024 ARGB
    Put("big.tga", std::string(tga, sizeof(tga)) + std::string(4 << 20, '\x5a'));
    struct Case {
        const char* call;
        const char* stopped;
    } cases[] = {
        {"xml.load(d + 'big.xml')", "load"},
        {"package.loadXml(d + 'big.xml')", "loadXml"},
        {"mesh.load(d + 'big.obj')", "load"},
        {"mesh.Mesh().load(d + 'big.obj')", "load"},
        {"image.load(d + 'big.tga')", "load"},
        {"image.create(2, 2048, 1024).save(d + 'big.dds')", "save"},
        {"package.create(d + 'p.pkg') and package.addFile(d + 'big.txt')", "addFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        CQuitAtLook quit(2);
        EXPECT_EQ(Run(std::string("import image, mesh, xml\ntry:\n    r = ") + c.call +
                      "\nexcept RuntimeError as e:\n    r = str(e)"),
                  std::string("'") + c.stopped + ": stopped by a quit signal'");
        EXPECT_EQ(quit.Looks(), 2u);
    }
    // The save left nothing, and the package nothing but the file it writes beside its name.
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/big.dds"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 5);
}

// A file smaller than a block is never stopped, so the DESTROY handlers' small loads after a
// quit still load: an OBJ's build looks for the signal only for a large mesh.
TEST_F(PyPackageTest, SmallFileWorkAfterAQuitStillLoads) {
    Put("small.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    CQuitAtLook counted(0);
    QuitSignalSet(SIGTERM);
    EXPECT_EQ(Run("import mesh\nr = (len(mesh.load(d + 'small.obj')), "
                  "mesh.Mesh().load(d + 'small.obj'))"),
              "(1, True)");
    EXPECT_EQ(counted.Looks(), 0u);
}

// A file too large to read whole is refused by every loader with a line that says so and
// names it as the system does (a sparse file: nothing is read).
TEST_F(PyPackageTest, LoadsOfAFileTooLargeToReadWholeSayWhy) {
    FILE* huge = fopen((m_dir + "/huge.xml").c_str(), "wb");
    ASSERT_NE(huge, nullptr);
    ASSERT_EQ(ftruncate(fileno(huge), off_t(5) << 30), 0);
    fclose(huge);
    const std::u16string shown = u"File '" + std::u16string(m_dir.begin(), m_dir.end()) +
                                 u"/huge.xml' is too large to read whole";
    for (const char* call : {"xml.load(d + 'huge.xml')", "package.loadXml(d + 'huge.xml')",
                             "image.load(d + 'huge.xml')", "mesh.load(d + 'huge.xml')",
                             "package.create(d + 'p.pkg') and package.addFile(d + 'huge.xml')"}) {
        SCOPED_TRACE(call);
        PyTestLogCapture log;
        EXPECT_EQ(Run(std::string("import image, mesh, xml\nr = ") + call + " in (None, False, [])"), "True");
        const std::u16string logged = log.Take();
        EXPECT_EQ(logged.find(shown), 0u) << std::string(logged.begin(), logged.end());
        EXPECT_EQ(logged.find(u"is too large", shown.size()), std::u16string::npos)
            << std::string(logged.begin(), logged.end());
    }
}

TEST_F(PyPackageTest, CreateAddReopenAndList) {
    Put("one.txt", std::string(3000, 'a'));
    Put("two.py", "x = 1\r\n");
    EXPECT_EQ(Run("r = package.opened(), package.create(d + 'p.pkg'), package.opened()"), "(False, True, True)");
    // A file that does not open answers False, and its line keeps the name's letters.
    PyTestLogCapture log;
    EXPECT_EQ(Run("r = package.addFile(d + 'one.txt'), package.addFile(d + 'two.py'), "
                  "package.addFile(d + 'm\xc3\xa9ssing_\xc3\x9f.txt'), package.close()"),
              "(True, True, False, True)");
    const std::u16string folder(m_dir.begin(), m_dir.end());
    EXPECT_EQ(log.Take(), u"PackageAddFile - couldn't open '" + folder + u"/m\u00e9ssing_\u00df.txt' (no such file)");
    // A missing folder on the way is told from a missing file.
    EXPECT_EQ(Run("r = package.create(d + 'q.pkg'), package.addFile(d + 'nowhere/one.txt'), package.close()"),
              "(True, False, True)");
    EXPECT_EQ(log.Take(), u"PackageAddFile - couldn't open '" + folder + u"/nowhere/one.txt' (the path cannot be used)");
    ASSERT_TRUE(PackageOpen((std::u16string(m_dir.begin(), m_dir.end()) + u"/p.pkg").c_str()));
    TFArray<PackageName> names;
    TFArray<u32> sizes;
    PackageStats(&names, &sizes);
    ASSERT_EQ(sizes.Count(), 2u);
    // The directory's order: shorter names first.
    EXPECT_EQ(std::u16string(names[0].text), u"two.py");
    EXPECT_LT(sizes[1], 3000u);
    std::string expected = "[('two.py', 11), ('one.txt', " + std::to_string(sizes[1]) + ")]";
    names.Free();
    sizes.Free();
    PackageClose();
    EXPECT_EQ(Run("r = package.open(d + 'p.pkg'), package.stats(), package.opened()"),
              "(True, " + expected + ", True)");
    // Misuse answers False or nothing; the open package stays.
    EXPECT_EQ(Run("r = package.create(d + 'q.pkg'), package.open(d + 'p.pkg'), package.opened()"),
              "(False, False, True)");
    EXPECT_EQ(Run("package.close(); r = package.stats(), package.addFile(d + 'one.txt'), package.opened()"),
              "([], False, False)");
    EXPECT_EQ(Run("r = package.create(1)"), "TypeError: create() argument 1 must be str, not int");
    EXPECT_EQ(Run("r = package.open(d + 'one.txt')"), "False");
}

// A file that does not open is named with what stands at its path: a folder, a FIFO, a
// device are no files, not missing ones.
TEST_F(PyPackageTest, AddFileNamesWhatStandsAtThePath) {
    ASSERT_EQ(mkdir((m_dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((m_dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", (m_dir + "/device").c_str()), 0);
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"folder", "a folder, not a file"},
        {"fifo", "a FIFO, not a file"},
        {"device", "a device, not a file"},
        {"missing", "no such file"},
    };
    ASSERT_EQ(Run("r = package.create(d + 'p.pkg')"), "True");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PyTestLogCapture log;
        EXPECT_EQ(Run(std::string("r = package.addFile(d + '") + c.name + "')"), "False");
        const std::string line = "PackageAddFile - couldn't open '" + m_dir + "/" + c.name + "' (" + c.why + ")";
        EXPECT_EQ(log.Take(), std::u16string(line.begin(), line.end()));
    }
}

// A name's control characters are escaped in a traceback's file line as in the log, so
// that the name cannot start a line of its own.
TEST_F(PyPackageTest, RunScriptNamesCannotStartATracebackLine) {
    Put("x\nError: FORGED\rbad.py", "raise ValueError('inside')\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("r = package.runScript(d + 'x\\nError: FORGED\\rbad.py')"), "None");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("File \"" + m_dir + "/x\\nError: FORGED\\rbad.py\", line 1, in <module>"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("\nError: FORGED"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("\rbad"), std::string::npos) << printed;
}

TEST_F(PyPackageTest, RunScriptFromDiskAndFromThePackage) {
    Put("set.py", "import __main__\r\nfirst = 1\r\nsecond = first + 1\r\n");
    Put("bad.py", "raise ValueError('inside')\r\n");
    Put("quit.py", "raise SystemExit(3)\n");
    Put("Gr\xc3\xbc\xc3\x9f" "e.py", "umlaut = 'found'\n");
    // No package: from the disk, in __main__.
    EXPECT_EQ(Run("package.runScript(d + 'set.py')\nimport __main__\nr = __main__.second"), "2");
    testing::internal::CaptureStderr();
    std::string carried = Run("r = package.runScript(d + 'bad.py'), 'carried on'");
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(carried, "(None, 'carried on')");
    EXPECT_NE(printed.find("ValueError: inside"), std::string::npos) << printed;
    EXPECT_NE(printed.find("bad.py\", line 1, in <module>"), std::string::npos) << printed;
    // A short name that the engine reaches as "./name" is still named as the script gave it.
    Put("\xe6\x96\x87\xe4\xbb\xb6", "raise ValueError('short')\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("import os\nhere = os.getcwd()\nos.chdir(d)\n"
                  "try: r = package.runScript('\u6587\u4ef6')\nfinally: os.chdir(here)"),
              "None");
    printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("File \"\xe6\x96\x87\xe4\xbb\xb6\", line 1, in <module>"), std::string::npos) << printed;
    EXPECT_EQ(Run("r = package.runScript(d + 'missing.py')"), "None");
    EXPECT_EQ(Run("package.runScript(d + 'quit.py')"), "SystemExit: 3");

    // From the package, whatever the folder; the disk is no longer consulted.
    EXPECT_EQ(Run("package.create(d + 's.pkg')\n"
                  "for f in ('set.py', 'Gr\xc3\xbc\xc3\x9f" "e.py'): package.addFile(d + f)\n"
                  "package.close(); package.open(d + 's.pkg')\n"
                  "import __main__; __main__.second = 0\n"
                  "package.runScript('elsewhere/set.py'); package.runScript('Gr\xc3\xbc\xc3\x9f" "e.py')\n"
                  "package.runScript(d + 'bad.py')\n"
                  "r = __main__.second, __main__.umlaut"),
              "(2, 'found')");
}

TEST_F(PyPackageTest, LoadXmlFromDiskThenOnlyFromThePackage) {
    PyTestLogCapture log;
    Put("doc.xml", "<doc a=\"1\"><item/></doc>");
    Put("bad.xml", "<doc><item></doc>");
    Put("other.txt", "x");
    EXPECT_EQ(Run("n = package.loadXml(d + 'doc.xml')\n"
                  "r = (n.nameGet(), n.attributeGet('a'), n.child(0).nameGet(), package.loadXml(d + 'bad.xml'),\n"
                  "     package.loadXml(d + 'missing.xml'))"),
              "('doc', '1', 'item', None, None)");
    EXPECT_EQ(log.Take(), u"Xml: (line 1) : parse error");
    EXPECT_EQ(Run("package.create(d + 'p.pkg'); package.addFile(d + 'other.txt'); package.addFile(d + 'bad.xml')\n"
                  "package.close(); package.open(d + 'p.pkg')\n"
                  "r = package.loadXml(d + 'doc.xml'), package.loadXml('bad.xml')"),
              "(None, None)");
    EXPECT_EQ(log.Take(), u"Xml: (line 1) : parse error");
    EXPECT_EQ(Run("r = package.loadXml(1)"), "TypeError: loadXml() argument 1 must be str, not int");
    EXPECT_EQ(Run("r = package.open('x' * 300)"),
              "ValueError: open: the file name is longer than 259 characters");
}

}  // namespace
