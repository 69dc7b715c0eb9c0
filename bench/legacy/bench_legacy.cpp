// Encode and parse of typical older-unit packets beside memcpy and a fresh QByteArray copy of
// the same bytes (the floor any codec that hands out its own buffer pays).

#include "legacy/legacy_packets.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

// Builds one sample packet per benchmark argument: 0 gives an ACK, 1 a discover reply, 2 an update
// carrying 20 bytes, and any other value a write carrying 256 bytes. Each case makes its own
// derived type and hands it to the base pointer, so the shared header fields below are set once
// for all four.
std::unique_ptr<pkt_postCabecera> sample(int which)
{
    std::unique_ptr<pkt_postCabecera> p;
    switch (which) {
    case 0: {
        p = std::make_unique<pkt_ack>();
        p->orden = lcAck;
        break;
    }
    case 1: {
        auto d = std::make_unique<pkt_respuestaDiscover>();
        d->orden = lcReplyDiscover;
        d->dispIP = 0x7F000002;
        d->dispMAC = QByteArray::fromHex("001a2b3c4d5e");
        d->grupo.replace(0, 3, "FOH");
        d->info.replace(0, 10, "Stage left");
        d->vBootloader = 14;
        d->timeStampHW = 0x40E6F5A0;
        p = std::move(d);
        break;
    }
    case 2: {
        auto u = std::make_unique<pkt_update>();
        u->orden = lcUpdate;
        u->numBytes = 20;
        u->status = 2;
        u->AdditionalData = QByteArray(20, '\x11');
        p = std::move(u);
        break;
    }
    default: {
        auto w = std::make_unique<pkt_escrituraDatos>();
        w->orden = lcWrite;
        w->tipo = 2;
        w->numDatos = 256;
        w->AdditionalData = QByteArray(256, '\x22');
        p = std::move(w);
        break;
    }
    }
    // Set after the switch, so every kind carries the same header values whatever case built it.
    p->prot = LegacyProtocolMagic;
    p->vProt = 9;
    p->cabeceraSize = 16;
    p->numPacket = 7;
    return p;
}

// Indexed by the benchmark argument, in the same order as the cases of sample(); DenseRange(0, 3)
// keeps the index within these four names.
const char* kNames[] = {"ACK", "ReplyDiscover", "Update20", "Write256"};

void Encode(benchmark::State& s)
{
    auto p = sample(int(s.range(0)));
    s.SetLabel(kNames[s.range(0)]);
    for (auto _ : s) {
        QByteArray b = EncodePacket(*p, enBigEndian);
        benchmark::DoNotOptimize(b.constData());
    }
}

void Parse(benchmark::State& s)
{
    auto p = sample(int(s.range(0)));
    // Encoded once before the loop, so only ParsePacket is timed.
    const QByteArray image = EncodePacket(*p, enBigEndian);
    s.SetLabel(kNames[s.range(0)]);
    for (auto _ : s) {
        auto q = ParsePacket(image);
        benchmark::DoNotOptimize(q.get());
    }
}

void Memcpy(benchmark::State& s)
{
    auto p = sample(int(s.range(0)));
    const QByteArray image = EncodePacket(*p, enBigEndian);
    // The encoded image must fit in these 512 bytes; the largest sample carries 256 data bytes
    // plus its header.
    char buf[512];
    s.SetLabel(kNames[s.range(0)]);
    for (auto _ : s) {
        std::memcpy(buf, image.constData(), size_t(image.size()));
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}

void FreshCopy(benchmark::State& s)
{
    auto p = sample(int(s.range(0)));
    const QByteArray image = EncodePacket(*p, enBigEndian);
    s.SetLabel(kNames[s.range(0)]);
    for (auto _ : s) {
        // A new QByteArray from pointer and size, built each pass, is the floor that a codec
        // returning its own buffer pays.
        QByteArray b(image.constData(), image.size());
        benchmark::DoNotOptimize(b.constData());
    }
}

} // namespace

// Each benchmark runs once per argument 0 to 3, one run per sample kind.
BENCHMARK(Encode)->DenseRange(0, 3);
BENCHMARK(Parse)->DenseRange(0, 3);
BENCHMARK(Memcpy)->DenseRange(0, 3);
BENCHMARK(FreshCopy)->DenseRange(0, 3);
BENCHMARK_MAIN();
