// A drag of band 2 of "Output EQ 3" of a connected test processor, on the 48 kHz grid of 1000
// points: each step writes frequency and gain through the keys (journal on, one gesture), and
// counts until output 3's channel sums are made and the "/out3/eq/2" bytes reached a byte sink
// (pacing off). Beside it, the response engine's bare drag step: one section's old response out
// of a sum and the new one in.

#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "dsp/channel_response.h"
#include "dsp/equ_parametric.h"
#include "instances/nh_undo.h"
#include "models/processor/processor.h"
#include "osc/intf_osc_server.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int Points = 1000;
constexpr int Steps = 100;

struct TConnected {
    Ref<IOSCServerList> list = NewOSCServerList();
    Ref<IOSCServer> server;
    Ref<TUnitLink> link;
    Ref<TKanduObject> root;
    TProcessor* processor = nullptr;
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    int packets = 0;
    QByteArray last;

    TConnected()
    {
        // Pacing off: every plain send leaves at once.
        DeviceTiming().PlainSendPacingMs = 0;
        root = CreateTestProcessor();
        processor = dynamic_cast<TProcessor*>(root.get());
        server = CreateOSCServer([l = list] { return l; });
        server->SetOSCOnSendBytes([this](IOSCServer*, const QByteArray& bytes) {
            ++packets;
            last = bytes;
            return true;
        });
        link = Make<TUnitLink>(server);
        processor->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(link));
        // Band 2 is a peak already: the drag moves it.
        WriteDeviceKeys(root.get(), {{QStringLiteral("Output EQ 3.Band2.Type"), 1.0}}, nullptr, QString());
    }
};

TConnected& connected()
{
    static TConnected c;
    return c;
}

void EqualizerDragStep(benchmark::State& state)
{
    TConnected& c = connected();
    IChannel& out3 = *c.processor->Channels()->getOutputs(2);
    const QString f = QStringLiteral("Output EQ 3.Band2.F");
    const QString g = QStringLiteral("Output EQ 3.Band2.GdB");
    int step = 0;
    int sentBefore = c.packets;
    c.journal->BeginGesture(QStringLiteral("Drag"));
    for (auto _ : state) {
        ++step;
        const double freq = 500.0 * (1.0 + 0.01 * double(step % Steps));
        const double gain = -10.0 + 0.2 * double(step % Steps);
        const QString error = WriteDeviceKeys(c.root.get(), {{f, freq}, {g, gain}}, c.journal.get(), QStringLiteral("Drag"));
        const TChannelResponse sums = ChannelResponse(out3);
        benchmark::DoNotOptimize(sums.DB.data());
        if (!error.isEmpty() || sums.DB.size() != size_t(Points)) {
            const QString why = QStringLiteral("drag step failed: %1 (%2 points)").arg(error).arg(sums.DB.size());
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
        if (step % Steps == 0) {
            c.journal->EndGesture();
            c.journal->BeginGesture(QStringLiteral("Drag"));
        }
    }
    c.journal->EndGesture();
    // Every step reached the sink as the band's message.
    if (c.packets - sentBefore != step || !c.last.startsWith("/out3/eq/2"))
        state.SkipWithError(QStringLiteral("%1 packets for %2 steps, last %3").arg(c.packets - sentBefore).arg(step).arg(QString::fromLatin1(c.last.left(12))).toStdString().c_str());
    state.counters["sent"] = double(c.packets - sentBefore);
}

// The response engine alone: as bench/response DragStep, one section on the same grid.
void BareDragStep(benchmark::State& state)
{
    Ref<IFrequencyHandler> grid = NewFrequencyHandler(48000, Points);
    std::vector<float> dB(Points, 0.0f), phase(Points, 0.0f);
    Ref<ISOS> s = NewSOS();
    s->LoadValues(FPeak, 500, -6, 2);
    s->AggregateResponse(*grid, false, phase, dB);
    s->SetOnBeforeChange([&](ISOS& x) { x.AggregateResponse(*grid, true, phase, dB); });
    s->SetOnChange([&](ISOS& x) { x.AggregateResponse(*grid, false, phase, dB); });
    int step = 0;
    for (auto _ : state) {
        s->SetFrec(500.0f * (1.0f + 0.001f * float(++step % Steps)));
        benchmark::DoNotOptimize(dB[0]);
    }
    s->SetOnBeforeChange({});
    s->SetOnChange({});
}

BENCHMARK(BareDragStep)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(EqualizerDragStep)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Grids made from here on have the benchmark's point count.
    SetFrequencyPointCountSource([] { return Points; });
    StartResponseWorkers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopResponseWorkers();
    return 0;
}
