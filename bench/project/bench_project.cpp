// Project-file throughput: a project of 20 zones holding N test devices, saved as ".pkf",
// loaded, and saved again; then the scaling of load and save from N to 2N devices and the
// peak memory of the process.
#include "app/model/device_types.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project_file.h"
#include "app/model/project_list.h"
#include "app/model/zone.h"
#include "instances/nh_instance_block.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

int kZones = qEnvironmentVariableIntValue("BENCH_ZONES") > 0 ? qEnvironmentVariableIntValue("BENCH_ZONES") : 20;

void buildProject(TProjectList& list, int devices)
{
    Ref<IInstance> project = list.CreateProject();
    std::vector<Ref<IInstance>> zones{project->getChilds(0)};
    while (int(zones.size()) < kZones)
        zones.push_back(list.CreateZoneInProject(project));
    for (int i = 0; i < devices; ++i) {
        Ref<IInstance> d = Supports<IInstance>(CreateModelDevice(TestDeviceType));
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

// One save and one load of a prepared project, each kept when it is the fastest so far.
struct Subject {
    explicit Subject(int devices, const char* file) : FFile(benchFile(file)) { buildProject(FList, devices); }
    void measure(Times& t)
    {
        t.save = std::min(t.save, bestMs([&] { FList.SaveProjectsToFile(FFile); }, 1));
        t.load = std::min(t.load, bestMs([&] {
                              TProjectFileContent c = ReadProjectFile(FFile);
                              benchmark::DoNotOptimize(c.Projects.size());
                          }, 1));
    }
    TProjectList FList;
    QString FFile;
};

} // namespace

int main(int argc, char** argv)
{
    RegisterTestDeviceTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Interleaved rounds, so a busy spell of the machine hits both sizes alike.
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
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
    return loadRatio < 2.3 && saveRatio < 2.3 ? 0 : 1;
}
