// ArtDmx encoding beside a plain copy of the same size, and a load sender for the network part
// of the benchmark (bench/dmx/run_bench.py runs both and prints the table).
//
//   bench_dmx [benchmark options]
//   bench_dmx --load N --dest IP --bind IP --seconds S [--rate HZ | --flat-out]

#include "dmx/artnet_packet.h"
#include "dmx/dmx_delegate_artnet.h"
#include "dmx/dmx_timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

uint8_t gData[512];
uint8_t gOut[ArtDmxPacketSize];
uint8_t gSrc[ArtDmxPacketSize];

void Fill()
{
    for (int i = 0; i < 512; ++i)
        gData[i] = uint8_t(i * 37 + 11);
    std::memcpy(gSrc, gData, 512);
}

void BM_Memcpy530(benchmark::State& state)
{
    Fill();
    for (auto _ : state) {
        benchmark::DoNotOptimize(gSrc);
        std::memcpy(gOut, gSrc, ArtDmxPacketSize);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy530);

void BM_EncodeArtDmx(benchmark::State& state)
{
    Fill();
    const uint8_t master = uint8_t(state.range(0) & 0xFF);
    const bool blackOut = state.range(0) > 255;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gData);
        EncodeArtDmx(gOut, gData, master, blackOut, 0x123);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EncodeArtDmx)->Arg(128)->Arg(255)->Arg(256 + 255); // 256+: black-out

// N servers with their own sockets; each changes a channel every 1/rate s (or as fast as it can)
// so each change sends one frame.
int RunLoad(int n, const QString& dest, const QString& bind, double seconds, double rate, bool flatOut)
{
    DMXTiming() = TDMXTiming().Scaled(1000); // no refresh frames: only the paced changes count
    std::vector<std::unique_ptr<TArtnetServer>> servers;
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<TArtnetServer>();
        s->SetBindAddress(QHostAddress(bind));
        s->SetUniverse(i % 16);
        s->SetSubnetArtNet(i / 16);
        s->SetDestIP(dest);
        if (!s->SetArtNetEnabled(true)) {
            std::fprintf(stderr, "bind failed: %s\n", qPrintable(s->LastError()));
            return 1;
        }
        s->SetServerMode(smTx);
        servers.push_back(std::move(s));
    }
    QElapsedTimer clock;
    clock.start();
    uint64_t changes = 0;
    if (flatOut) {
        uint8_t v = 0;
        while (clock.elapsed() < qint64(seconds * 1000)) {
            ++v;
            for (auto& s : servers) {
                s->SetChannel(0, v);
                ++changes;
            }
        }
    } else {
        // Each server's k-th change is due at k / rate; a fine tick catches up with what is due.
        std::vector<int64_t> next(size_t(n), 1);
        const int64_t periodNs = int64_t(1e9 / rate);
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int64_t now = clock.nsecsElapsed();
            if (now >= int64_t(seconds * 1e9)) {
                QCoreApplication::quit();
                return;
            }
            for (int i = 0; i < n; ++i) {
                if (now >= next[size_t(i)] * periodNs) {
                    servers[size_t(i)]->SetChannel(0, uint8_t(next[size_t(i)]));
                    ++next[size_t(i)];
                    ++changes;
                }
            }
        });
        tick.start(1);
        QCoreApplication::exec();
    }
    uint64_t sent = 0, failed = 0;
    for (auto& s : servers) {
        sent += s->SentFrames();
        failed += s->FailedSends();
    }
    std::printf("{\"servers\": %d, \"seconds\": %.3f, \"changes\": %llu, \"sent\": %llu, \"failed\": %llu}\n", n,
                double(clock.nsecsElapsed()) / 1e9, (unsigned long long)changes, (unsigned long long)sent, (unsigned long long)failed);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const int load = a.indexOf(QStringLiteral("--load"));
    if (load >= 0) {
        auto value = [&](const char* name, const QString& fallback) {
            const int i = a.indexOf(QString::fromLatin1(name));
            return i >= 0 && i + 1 < a.size() ? a.at(i + 1) : fallback;
        };
        return RunLoad(a.value(load + 1).toInt(), value("--dest", QStringLiteral("127.0.0.1")), value("--bind", QStringLiteral("127.0.0.2")),
                       value("--seconds", QStringLiteral("10")).toDouble(), value("--rate", QStringLiteral("44")).toDouble(),
                       a.contains(QStringLiteral("--flat-out")));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
