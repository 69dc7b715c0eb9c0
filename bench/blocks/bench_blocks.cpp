// A user's gain edit on a connected test processor until its bytes reach a byte-sink server
// (pacing off, journal on), beside the bare encode of the same message into a fresh buffer.
// The report prints the ratio of the two (goal: at most 25).
#include "devices/unit_link.h"
#include "dsp/gains_osc.h"
#include "instances/nh_undo.h"
#include "models/processor/processor.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_method.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

struct TConnected {
    Ref<IOSCServer> Server = CreateOSCServer();
    Ref<TKanduObject> Root = CreateTestProcessor();
    Ref<TUnitLink> Link = Make<TUnitLink>(Server);
    Ref<TUndoJournal> Journal = Make<TUndoJournal>();
    size_t Bytes = 0;
    TConnected()
    {
        DeviceTiming().PlainSendPacingMs = 0;
        Server->SetOSCOnSendBytes([this](IOSCServer*, const QByteArray& b) {
            Bytes += size_t(b.size());
            return true;
        });
        dynamic_cast<TProcessor*>(Root.get())->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Link));
    }
};

void BM_SetOutputGain(benchmark::State& state)
{
    TConnected c;
    const QString key = QStringLiteral("Outputs.Gain3.Value");
    int i = 0;
    for (auto _ : state) {
        // Alternating values: every write is a change that goes out.
        const QString error = WriteDeviceKeys(c.Root.get(), {{key, (i++ & 1) ? -6.0 : -3.0}}, c.Journal.get(), key);
        benchmark::DoNotOptimize(error);
    }
    if (c.Bytes != size_t(state.iterations()) * 24)
        state.SkipWithError("not every edit reached the sink");
}

void BM_EncodeGainMessage(benchmark::State& state)
{
    Ref<IGains> gains = CreateGains(DefaultCreateRec());
    gains->SetNChannels(6);
    gains->getChannels(2)->SetValueDB(-6);
    Ref<IOSCMethod> m = BuildOutputGain(*gains, 2);
    for (auto _ : state) {
        QByteArray out;
        m->AppendOSCBytes(out);
        benchmark::DoNotOptimize(out);
    }
}

// The parts of an edit, to see where its time goes.
void BM_BuildGainMessage(benchmark::State& state)
{
    Ref<IGains> gains = CreateGains(DefaultCreateRec());
    gains->SetNChannels(6);
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildOutputGain(*gains, 2));
}

void BM_SetOutputGainUnconnected(benchmark::State& state)
{
    Ref<TKanduObject> root = CreateTestProcessor();
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    const QString key = QStringLiteral("Outputs.Gain3.Value");
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteDeviceKeys(root.get(), {{key, (i++ & 1) ? -6.0 : -3.0}}, journal.get(), key));
}

BENCHMARK(BM_SetOutputGain);
BENCHMARK(BM_BuildGainMessage);
BENCHMARK(BM_SetOutputGainUnconnected);
BENCHMARK(BM_EncodeGainMessage);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
