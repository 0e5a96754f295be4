// Loading a 10 MB XML document from memory: the text form and its compact "bxml" twin,
// beside pugixml parsing the same text (the library a user would otherwise pick). Each
// iteration builds the whole tree and frees it; bytes per second are of the input.

#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <malloc.h>

#include <string>

#include "Core/Standalone/Startup.h"
#include "Services/Xml/Xml.h"
#include "bench/BenchRatio.h"

namespace {

// Items with attributes, a text child with entities, an empty child and comments.
const std::string& TextDocument() {
    // Built once, on the first call, and kept until exit, so the references handed out stay valid
    // and later calls cost no building.
    static const std::string s_text = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<catalog version=\"3\">\r\n";
        // The size is tested before each item, so the last one is always whole and the text ends
        // slightly above 10 485 760 bytes. Item 7, for instance, gets id 7, x 7.5 and y -7, which
        // makes the values differ from item to item.
        for (unsigned i = 0; text.size() < 10u * 1024 * 1024; ++i) {
            std::string n = std::to_string(i);
            text += "  <item id=\"" + n + "\" name=\"item number " + n + "\" scale=\"0.5 1.25 " + n +
                    "\" flags='visible|shadow'>\r\n"
                    "    <label lang=\"en\">Item " + n + " &amp; its &quot;label&quot; text</label>\r\n"
                    "    <!-- position in the scene -->\r\n"
                    "    <pos x=\"" + n + ".5\" y=\"-" + n + "\" z=\"12.75\"/>\r\n"
                    "  </item>\r\n";
        }
        text += "</catalog>\r\n";
        return text;
    }();
    return s_text;
}

// Derives the compact form by loading the text and saving the tree, so both loads work on the same
// content. The tree is freed before the bytes are returned, and if the text fails to load the
// array stays empty.
const TFArray<u8>& CompactDocument() {
    static const TFArray<u8> s_compact = [] {
        TFArray<u8> compact;
        const std::string& text = TextDocument();
        IXmlNode* root = XmlLoadFromMemory(static_cast<unsigned>(text.size()), text.data());
        if (root)
            root->SaveBinary(&compact);
        XmlNodeDelete(root);
        return compact;
    }();
    return s_compact;
}

// Heap bytes in use (the allocator's own count), for the memory a loaded tree holds.
double HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped separately by glibc and are missing from uordblks; adding hblkhd
    // counts them too.
    return double(info.uordblks + info.hblkhd);
}

void BM_XmlLoadText(benchmark::State& state) {
    const std::string& text = TextDocument();
    {
        // One untimed load measures memory apart from the speed loop. The text already exists at
        // this point, so its own bytes cancel out of the difference.
        double before = HeapInUse();
        IXmlNode* root = XmlLoadFromMemory(static_cast<unsigned>(text.size()), text.data());
        // Must be read while the tree is still alive; after the delete the difference would no
        // longer show what it holds.
        state.counters["heap_MB"] = (HeapInUse() - before) / 1e6;
        XmlNodeDelete(root);
    }
    for (auto _ : state) {
        IXmlNode* root = XmlLoadFromMemory(static_cast<unsigned>(text.size()), text.data());
        if (!root)
            state.SkipWithError("parse failed");
        XmlNodeDelete(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_XmlLoadText)->Unit(benchmark::kMillisecond);

void BM_XmlLoadCompact(benchmark::State& state) {
    // Fetched before the first heap reading, so neither the cached bytes nor the temporary tree
    // used to make them enters heap_MB.
    const TFArray<u8>& compact = CompactDocument();
    {
        double before = HeapInUse();
        IXmlNode* root = XmlLoadFromMemory(compact.Count(), compact.Ptr());
        state.counters["heap_MB"] = (HeapInUse() - before) / 1e6;
        XmlNodeDelete(root);
    }
    for (auto _ : state) {
        IXmlNode* root = XmlLoadFromMemory(compact.Count(), compact.Ptr());
        if (!root)
            state.SkipWithError("parse failed");
        XmlNodeDelete(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * compact.Count());
    // The processed bytes above are those of the smaller compact input. This rate counts the text
    // it stands for, so it can be set beside the text loaders: 10 loads in one second give about
    // 105 MB per second.
    state.counters["text_MB_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * TextDocument().size() / 1e6,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XmlLoadCompact)->Unit(benchmark::kMillisecond);

void BM_PugixmlLoad(benchmark::State& state) {
    const std::string& text = TextDocument();
    {
        double before = HeapInUse();
        // Allocated with new so that the document object itself is counted in the heap difference,
        // along with the tree and the copy of the text that load_buffer makes.
        auto* document = new pugi::xml_document;
        document->load_buffer(text.data(), text.size());
        state.counters["heap_MB"] = (HeapInUse() - before) / 1e6;
        delete document;
    }
    for (auto _ : state) {
        // Declared inside the loop so that its destructor frees the tree in each timed iteration,
        // matching the delete in the engine's loops.
        pugi::xml_document document;
        if (!document.load_buffer(text.data(), text.size()))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.first_child());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_PugixmlLoad)->Unit(benchmark::kMillisecond);

// Writing the loaded 10 MB document in both forms; bytes per second are of the text input,
// so the two figures compare directly (bxml / text).
IXmlNode* LoadedDocument() {
    // Loaded on first use, before the timed loop of whichever save benchmark runs first, then
    // shared by both and kept until the process ends. Callers must not delete it.
    static IXmlNode* s_root = [] {
        const std::string& text = TextDocument();
        return XmlLoadFromMemory(static_cast<unsigned>(text.size()), text.data());
    }();
    return s_root;
}

void BM_XmlSaveText(benchmark::State& state) {
    IXmlNode* root = LoadedDocument();
    for (auto _ : state) {
        // A new buffer for each iteration puts its growth and release into the measured time,
        // instead of reusing capacity from the pass before.
        TFArray<char> buffer;
        root->SaveText(&buffer, 2);
        benchmark::DoNotOptimize(buffer.Ptr());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TextDocument().size());
}
BENCHMARK(BM_XmlSaveText)->Unit(benchmark::kMillisecond);

void BM_XmlSaveBinary(benchmark::State& state) {
    IXmlNode* root = LoadedDocument();
    for (auto _ : state) {
        TFArray<u8> buffer;
        root->SaveBinary(&buffer);
        benchmark::DoNotOptimize(buffer.Ptr());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TextDocument().size());
}
BENCHMARK(BM_XmlSaveBinary)->Unit(benchmark::kMillisecond);

}  // namespace

// ProcessStart comes before any XML call: the documents are function-local statics, so nothing is
// parsed until a benchmark asks for them. Each entry names a benchmark and the one it is measured
// against, and a third string picks the heap_MB counter for the comparison. The last entry sets
// the engine's two writers against each other, not against pugixml.
int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    return BenchRatioMain(argc, argv,
                          {{"BM_XmlLoadText", "BM_PugixmlLoad"},
                           {"BM_XmlLoadCompact", "BM_PugixmlLoad"},
                           {"BM_XmlLoadText", "BM_PugixmlLoad", "heap_MB"},
                           {"BM_XmlLoadCompact", "BM_PugixmlLoad", "heap_MB"},
                           {"BM_XmlSaveBinary", "BM_XmlSaveText"}});
}
