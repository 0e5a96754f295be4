// Reading an XML document from a script: xml.parse of a 1 MB document followed by a
// walk that reads every node's name and attributes, against the standard library's
// xml.etree.ElementTree (its C parser) doing the same in the same interpreter, which is
// what a script would otherwise use. Bytes per second are of the document.
//
// Peak memory is measured once at start-up, before any document was parsed: one forked
// child per reader resets its resident high-water mark, runs one parse and walk, and
// reports how far the mark rose; the figures and their ratio are printed first.

#include <Python.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/BenchPyRun.h"
#include "Core/Standalone/Startup.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"

namespace {

// The engine's module is named xml too, so the standard package is imported while it
// stands aside in sys.modules. The walks read the same attributes by name.
constexpr const char* PY_XML_SETUP =
    "import sys, importlib.machinery, importlib.util\n"
    "engine_xml = sys.modules.pop('xml')\n"
    "found = importlib.machinery.PathFinder.find_spec('xml')\n"
    "std_xml = importlib.util.module_from_spec(found)\n"
    "sys.modules['xml'] = std_xml\n"
    "found.loader.exec_module(std_xml)\n"
    "import xml.etree.ElementTree as ET\n"
    "sys.modules['xml'] = engine_xml\n"
    "ATTRS = ('id', 'name', 'x', 'y')\n"
    "parts = ['<scene version=\"1\">\\n']\n"
    "i = 0\n"
    "while sum(map(len, parts)) < 1 << 20:\n"
    "    parts.append('  <item id=\"%d\" name=\"item %d\">\\n'\n"
    "                 '    <pos x=\"%d.5\" y=\"-%d\"/>\\n'\n"
    "                 '    <label name=\"caf\\u00e9 %d\">text %d</label>\\n'\n"
    "                 '  </item>\\n' % (i, i, i, i, i, i))\n"
    "    i += 1\n"
    "parts.append('</scene>\\n')\n"
    "TEXT = ''.join(parts)\n"
    "def walk_engine(n):\n"
    "    count = 1\n"
    "    n.nameGet()\n"
    "    for a in ATTRS: n.attributeGet(a)\n"
    "    for i in range(n.childCount()): count += walk_engine(n.child(i))\n"
    "    return count\n"
    "def walk_std(e):\n"
    "    count = 1\n"
    "    e.tag\n"
    "    for a in ATTRS: e.get(a)\n"
    "    for c in e: count += walk_std(c)\n"
    "    return count\n"
    "def read_engine(): return walk_engine(engine_xml.parse(TEXT))\n"
    "def read_std(): return walk_std(ET.fromstring(TEXT))\n";

PyObject* s_globals;

PyObject* Global(const char* name) { return PyDict_GetItemString(s_globals, name); }

long RunRead(const char* reader) {
    PyObject* result = PyObject_CallNoArgs(Global(reader));
    if (!result) {
        PyErr_Print();
        abort();
    }
    long nodes = PyLong_AsLong(result);
    Py_DECREF(result);
    return nodes;
}

void BM_Read(benchmark::State& state, const char* reader) {
    long nodes = 0;
    for (auto _ : state)
        nodes = RunRead(reader);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(PyUnicode_GET_LENGTH(Global("TEXT"))));
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK_CAPTURE(BM_Read, EngineXml, "read_engine")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, ElementTree, "read_std")->Unit(benchmark::kMillisecond);

long StatusKb(const char* field) {
    FILE* file = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    size_t length = strlen(field);
    while (file && fgets(line, sizeof(line), file)) {
        if (!strncmp(line, field, length))
            kb = strtol(line + length, nullptr, 10);
    }
    if (file)
        fclose(file);
    return kb;
}

// The rise of the resident high-water mark over one read, in KB, from a forked child.
long PeakRiseKb(const char* reader) {
    int fds[2];
    if (pipe(fds))
        return -1;
    PyOS_BeforeFork();
    pid_t pid = fork();
    if (pid == 0) {
        PyOS_AfterFork_Child();
        FILE* reset = fopen("/proc/self/clear_refs", "w");
        if (reset) {
            fputs("5", reset);
            fclose(reset);
        }
        long before = StatusKb("VmRSS:");
        RunRead(reader);
        long rise = StatusKb("VmHWM:") - before;
        ssize_t written = write(fds[1], &rise, sizeof(rise));
        _exit(written == sizeof(rise) ? 0 : 1);
    }
    PyOS_AfterFork_Parent();
    close(fds[1]);
    long rise = -1;
    if (pid < 0 || read(fds[0], &rise, sizeof(rise)) != sizeof(rise))
        rise = -1;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return rise;
}

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    PyStart();
    s_globals = BenchPyNamespace();
    if (!BenchPyRun(s_globals, PY_XML_SETUP))
        return 1;
    long engine = PeakRiseKb("read_engine"), standard = PeakRiseKb("read_std");
    printf("peak memory of one read: xml %ld KB, ElementTree %ld KB, ratio %.2f\n", engine, standard,
           standard > 0 ? double(engine) / double(standard) : 0.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
