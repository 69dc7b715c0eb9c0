// Loading and saving a project-sized document with our reader and writer, beside pugixml on the
// same bytes; then a scaling check of loading (2N nodes must take under 2.3 times N).
#include "core/xml_intf.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <ctime>
#include <map>
#include <cstdio>
#include <random>
#include <string>

namespace {

// A tree of `nodes` nodes in groups of 100, five hex-float attributes on each.
Ref<IXMLNode> makeTree(int nodes)
{
    // A fixed seed gives the same values, and so the same bytes, on every run and for every
    // benchmark.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    Ref<IXMLNode> root = NewXMLNode();
    root->SetNodeName("Plandek_File");
    // made counts the root; each group adds itself and up to 99 blocks, so the total ends exactly
    // at nodes. With 100000: the root, then 1000 groups, the last with only 98 blocks.
    int made = 1;
    Ref<IXMLNode> group;
    for (int g = 0; made < nodes; ++g) {
        group = root->AddChild(QStringLiteral("Group%1").arg(g));
        ++made;
        for (int i = 0; i < 99 && made < nodes; ++i, ++made)
            group->AddChild(QStringLiteral("Block%1").arg(i));
    }
    // Five attributes on every node, the root and groups included.
    std::vector<Ref<IXMLNode>> stack{root};
    // The explicit stack visits every node once; children are popped in reverse order, so the
    // order of random draws follows that traversal.
    while (!stack.empty()) {
        Ref<IXMLNode> n = stack.back();
        stack.pop_back();
        for (const char* name : {"Gain", "Freq", "Q", "Delay", "Level"})
            n->AddAttribute(name)->SetAsFloat(value(rng));
        for (int i = 0; i < n->ChildCount(); ++i)
            stack.push_back(n->Child(i));
    }
    return root;
}

// Builds each size once and keeps its bytes for the life of the process. The returned reference
// stays valid, since std::map never moves an element when another is inserted.
const QByteArray& document(int nodes)
{
    static std::map<int, QByteArray> cache;
    auto it = cache.find(nodes);
    if (it == cache.end())
        it = cache.emplace(nodes, makeTree(nodes)->SaveToBytes()).first;
    return it->second;
}

constexpr int kNodes = 100000;
// Dropping attribute whitespace conversion and line-end normalisation lets pugixml skip that work
// on the bytes.
constexpr unsigned kPugiFlags = pugi::parse_default & ~pugi::parse_wconv_attribute & ~pugi::parse_eol;

void BM_OurLoad(benchmark::State& state)
{
    const QByteArray& bytes = document(int(state.range(0)));
    // A fresh node each time, so each iteration parses into an empty tree; DoNotOptimize keeps the
    // result in use.
    for (auto _ : state) {
        Ref<IXMLNode> n = NewXMLNode();
        n->LoadFromBytes(bytes);
        benchmark::DoNotOptimize(n->ChildCount());
    }
    // Reports throughput in bytes read per second alongside the time.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_OurLoad)->Arg(kNodes)->Unit(benchmark::kMillisecond);

void BM_PugiLoad(benchmark::State& state)
{
    const QByteArray& bytes = document(int(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        auto r = doc.load_buffer(bytes.constData(), size_t(bytes.size()), kPugiFlags, pugi::encoding_auto);
        // A parse error marks the benchmark as failed instead of timing a partial parse.
        if (!r)
            state.SkipWithError(r.description());
        benchmark::DoNotOptimize(doc.first_child());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_PugiLoad)->Arg(kNodes)->Unit(benchmark::kMillisecond);

void BM_OurSave(benchmark::State& state)
{
    // The document is loaded once outside the loop, so only saving is timed.
    Ref<IXMLNode> n = NewXMLNode();
    n->LoadFromBytes(document(int(state.range(0))));
    for (auto _ : state) {
        QByteArray out = n->SaveToBytes();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_OurSave)->Arg(kNodes)->Unit(benchmark::kMillisecond);

// Collects pugixml's output in memory, so saving is timed without file I/O.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void BM_PugiSave(benchmark::State& state)
{
    const QByteArray& bytes = document(int(state.range(0)));
    pugi::xml_document doc;
    doc.load_buffer(bytes.constData(), size_t(bytes.size()), kPugiFlags, pugi::encoding_auto);
    for (auto _ : state) {
        StringWriter w;
        // Reserving the input size keeps most growth of the buffer out of the timing.
        w.out.reserve(size_t(bytes.size()));
        // Output without indentation, with a byte order mark, in UTF-16LE.
        doc.save(w, PUGIXML_TEXT(""), pugi::format_raw | pugi::format_write_bom, pugi::encoding_utf16_le);
        benchmark::DoNotOptimize(w.out.data());
    }
}
BENCHMARK(BM_PugiSave)->Arg(kNodes)->Unit(benchmark::kMillisecond);

void BM_OurCopyToNode(benchmark::State& state)
{
    Ref<IXMLNode> n = NewXMLNode();
    n->LoadFromBytes(document(int(state.range(0))));
    for (auto _ : state) {
        Ref<IXMLNode> copy = NewXMLNode();
        // The source tree is loaded once outside the loop; each iteration copies it into a fresh
        // empty node.
        n->CopyToNode(copy);
        benchmark::DoNotOptimize(copy->ChildCount());
    }
}
BENCHMARK(BM_OurCopyToNode)->Arg(kNodes)->Unit(benchmark::kMillisecond);

double cpuSeconds()
{
    timespec t{};
    // Measures CPU time used by every thread of the process, not wall time.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Best of several runs in process CPU time, so that other load on the machine does not decide.
double bestLoadSeconds(int nodes)
{
    const QByteArray& bytes = document(nodes);
    double best = 1e30;
    for (int i = 0; i < 7; ++i) {
        const double t0 = cpuSeconds();
        {
            Ref<IXMLNode> n = NewXMLNode();
            n->LoadFromBytes(bytes);
        }
        best = std::min(best, cpuSeconds() - t0);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        // Loading here also fills the cache for kNodes before timing starts. makeTree gives 100000
        // nodes with five attributes each; the walk counts what survives saving and loading.
        Ref<IXMLNode> probe = NewXMLNode();
        probe->LoadFromBytes(document(kNodes));
        int attrs = 0, nodes = 0;
        std::vector<Ref<IXMLNode>> stack{probe};
        while (!stack.empty()) {
            Ref<IXMLNode> n = stack.back();
            stack.pop_back();
            ++nodes;
            attrs += n->AttributeCount();
            for (int i = 0; i < n->ChildCount(); ++i)
                stack.push_back(n->Child(i));
        }
        std::printf("document: %d nodes, %d attributes, %lld bytes\n", nodes, attrs,
                    static_cast<long long>(document(kNodes).size()));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Also builds and caches the 50000-node document. Twice the nodes may take less than 2.3 times
    // as long, and the exit code is 1 when they do not.
    const double t1 = bestLoadSeconds(kNodes / 2), t2 = bestLoadSeconds(kNodes);
    const double ratio = t2 / t1;
    std::printf("scaling (CPU time): load %d nodes %.1f ms, %d nodes %.1f ms, ratio %.2f (limit 2.3): %s\n", kNodes / 2,
                t1 * 1e3, kNodes, t2 * 1e3, ratio, ratio < 2.3 ? "ok" : "FAILED");
    return ratio < 2.3 ? 0 : 1;
}
