// Project-file throughput: a project of 20 zones holding N test devices, saved as ".pkf",
// loaded, and saved again; then a table of 1,000 Tarvos against 1,000 test devices (load and
// save per MB of XML, the scaling from N to 2N devices and the memory each device takes).
#include "app/model/device_types.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project_file.h"
#include "app/model/project_list.h"
#include "app/model/zone.h"
#include "instances/nh_instance_block.h"
#include "models/tarvo/tarvo.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

int kZones = qEnvironmentVariableIntValue("BENCH_ZONES") > 0 ? qEnvironmentVariableIntValue("BENCH_ZONES") : 20;

void buildProject(TProjectList& list, int devices, int type = TestDeviceType)
{
    Ref<IInstance> project = list.CreateProject();
    std::vector<Ref<IInstance>> zones{project->getChilds(0)};
    while (int(zones.size()) < kZones)
        zones.push_back(list.CreateZoneInProject(project));
    for (int i = 0; i < devices; ++i) {
        Ref<IInstance> d = Supports<IInstance>(CreateModelDevice(type));
        zones[size_t(i % kZones)]->AddChild(d);
        Supports<IInstBlock>(d)->SetPosition({float(i % 37) * 50.0f, float(i / 37) * 80.0f});
    }
}

QString benchFile(const char* name)
{
    static QTemporaryDir dir;
    return dir.filePath(QString::fromLatin1(name));
}

void BM_Save(benchmark::State& state)
{
    TProjectList list;
    buildProject(list, int(state.range(0)));
    QString file = benchFile("save.pkf");
    for (auto _ : state)
        list.SaveProjectsToFile(file);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Load(benchmark::State& state)
{
    QString file = benchFile("load.pkf");
    {
        TProjectList list;
        buildProject(list, int(state.range(0)));
        list.SaveProjectsToFile(file);
    }
    for (auto _ : state) {
        TProjectFileContent c = ReadProjectFile(file);
        benchmark::DoNotOptimize(c.Projects.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadAndSaveAgain(benchmark::State& state)
{
    QString file = benchFile("round.pkf"), again = benchFile("again.pkf");
    {
        TProjectList list;
        buildProject(list, int(state.range(0)));
        list.SaveProjectsToFile(file);
    }
    for (auto _ : state) {
        TProjectList list;
        list.LoadProjectsFromFile(file);
        list.SaveProjectsToFile(again);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Save)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndSaveAgain)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Best of several runs of the thread's CPU time, in milliseconds: other processes on a busy
// machine change the wall time far more than the work does.
template <class F>
double bestMs(F&& f, int runs = 9)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        double t0 = threadCpuMs();
        f();
        best = std::min(best, threadCpuMs() - t0);
    }
    return best;
}

struct Times {
    double save = 1e300, load = 1e300;
};

// The heap the process holds now, in kB (freed memory that the allocator keeps is not counted).
double heapKB()
{
    return double(mallinfo2().uordblks) / 1024.0;
}

// A Tarvo's 14 preset snapshots make about 0.5 MB of XML: 1,000 of them are more than a
// project file may hold (the program refuses to save it). The comparison measures the same
// code with the cap lifted.
constexpr qint64 kBenchDocumentCap = qint64(4) << 30;

// One save and one load of a prepared project, each kept when it is the fastest so far.
struct Subject {
    Subject(int devices, const char* file, int type = TestDeviceType) : FDevices(devices), FFile(benchFile(file))
    {
        const double before = heapKB();
        buildProject(FList, devices, type);
        FBuiltKB = (heapKB() - before) / devices;
        FXmlBytes = BuildProjectDocument(FList.Projects()).size();
    }
    void measure(Times& t)
    {
        t.save = std::min(t.save, bestMs([&] { WriteProjectFile(FFile, FList.Projects(), kBenchDocumentCap); }, 1));
        QFile f(FFile);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = f.readAll();
        t.load = std::min(t.load, bestMs([&] {
                              const double before = heapKB();
                              TProjectFileContent c = LoadProjectsFromFileBytes(bytes, kBenchDocumentCap);
                              FLoadedKB = std::max(FLoadedKB, (heapKB() - before) / FDevices);
                              benchmark::DoNotOptimize(c.Projects.size());
                          }, 1));
    }
    double mb() const { return double(FXmlBytes) / (1024.0 * 1024.0); }
    int FDevices;
    TProjectList FList;
    QString FFile;
    qint64 FXmlBytes = 0;
    double FBuiltKB = 0, FLoadedKB = 0;
};

int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

void printRow(const char* kind, const Subject& s, const Times& t)
{
    std::printf("%-12s %7d %8.2f %9.1f %9.1f %10.1f %10.1f %9.1f %9.1f\n", kind, s.FDevices, s.mb(), t.save, t.load,
                t.save / s.mb(), t.load / s.mb(), s.FBuiltKB, s.FLoadedKB);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    RegisterTestDeviceTypes();
    RegisterTarvoType();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Interleaved rounds, so a busy spell of the machine hits both sizes alike.
    bool ok = true;
    {
        Subject small(1000, "scale1.pkf"), large(2000, "scale2.pkf");
        Times n, n2;
        for (int round = 0; round < 15; ++round) {
            small.measure(n);
            large.measure(n2);
        }
        double loadRatio = n2.load / n.load, saveRatio = n2.save / n.save;
        std::printf("scaling 1000 -> 2000 devices: load %.2f ms -> %.2f ms (x%.2f), save %.2f ms -> %.2f ms (x%.2f)\n",
                    n.load, n2.load, loadRatio, n.save, n2.save, saveRatio);
        std::printf("linear (under x2.3): %s\n", loadRatio < 2.3 && saveRatio < 2.3 ? "yes" : "NO");
        ok = loadRatio < 2.3 && saveRatio < 2.3;
    }

    // A real model against the light test device: the same work per MB of XML. One subject at
    // a time, so that only one large project is held.
    const int rounds = envInt("BENCH_TARVO_ROUNDS", 2);
    const int tarvos = envInt("BENCH_TARVOS", 1000);
    struct Row {
        const char* kind;
        int devices, type;
        Times t;
        double mb = 0, builtKB = 0, loadedKB = 0;
    };
    std::vector<Row> rows{{"test device", 1000, TestDeviceType, {}}, {"Tarvo", tarvos, TarvoType, {}},
                          {"Tarvo", 2 * tarvos, TarvoType, {}}};
    std::printf("\n%-12s %7s %8s %9s %9s %10s %10s %9s %9s\n", "kind", "devices", "XML MB", "save ms", "load ms",
                "save ms/MB", "load ms/MB", "KB/built", "KB/loaded");
    // KB/built: heap per device of the project built in memory; KB/loaded: of a project loaded
    // from the file (both with everything the device holds, preset snapshots included).
    for (Row& r : rows) {
        Subject s(r.devices, "subject.pkf", r.type);
        for (int round = 0; round < (r.type == TestDeviceType ? 15 : rounds); ++round)
            s.measure(r.t);
        r.mb = s.mb();
        printRow(r.kind, s, r.t);
    }
    const Row &test = rows[0], &t1 = rows[1], &t2 = rows[2];
    const double savePerMB = (t1.t.save / t1.mb) / (test.t.save / test.mb);
    const double loadPerMB = (t1.t.load / t1.mb) / (test.t.load / test.mb);
    const double saveScale = t2.t.save / t1.t.save, loadScale = t2.t.load / t1.t.load;
    std::printf("Tarvo / test device per MB of XML: save x%.2f, load x%.2f (goal <= x2): %s\n", savePerMB, loadPerMB,
                savePerMB <= 2 && loadPerMB <= 2 ? "yes" : "NO");
    std::printf("Tarvo %d -> %d: save x%.2f, load x%.2f (goal < x2.3): %s\n", t1.devices, t2.devices, saveScale,
                loadScale, saveScale < 2.3 && loadScale < 2.3 ? "yes" : "NO");
    ok = ok && savePerMB <= 2 && loadPerMB <= 2 && saveScale < 2.3 && loadScale < 2.3;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
    return ok ? 0 : 1;
}
