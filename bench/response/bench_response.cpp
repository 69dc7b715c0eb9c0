// Response evaluation cost: 8 channels of 16 sections on the 48 kHz grid of 1000 points, through
// the program's response workers. `--dump FILE` also writes the grid, the coefficients and the
// summed responses for bench/response/compare.py.

#include "dsp/equ_frecuencygen.h"
#include "dsp/equ_sos.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each full pass evaluates 8 × 16 × 1000 = 128,000 section-points; the ns_per_eval counters divide
// by this count.
constexpr int Channels = 8;
constexpr int Sections = 16;
constexpr int Points = 1000;

// Section i feeds channel i / Sections, so sections 0–15 sum into channel 0, 16–31 into channel 1,
// and so on; dB and phase hold one summed curve per channel.
struct Bank {
    Ref<IFrequencyHandler> grid = NewFrequencyHandler(48000, Points);
    std::vector<Ref<ISOS>> sos;
    std::vector<std::vector<float>> dB, phase;

    Bank()
    {
        // A fixed seed gives the same filters on every run, so timings and dump files can be
        // compared between runs.
        std::mt19937 rng(20261214);
        std::uniform_real_distribution<float> logf(std::log(30.0f), std::log(18000.0f)), gain(-12, 12), u(0, 1);
        // per channel: a high-pass low down, a low-pass high up, then peaks and shelves
        const TFilterType kinds[] = {FPeak, FPeak, FPeak, FLowShelving, FHighShelving};
        for (int i = 0; i < Channels * Sections; ++i) {
            const int k = i % Sections;
            // k is the section's place in its channel: 0 is the high-pass, 1 the low-pass, and the
            // rest are drawn from kinds, where peaks are three of the five entries.
            const TFilterType t = k == 0 ? FHighPass : k == 1 ? FLowPass : kinds[rng() % std::size(kinds)];
            float f = std::exp(logf(rng));
            // The log-uniform 30 Hz–18 kHz draw is replaced for the two pass filters: high-pass at
            // 20–200 Hz, low-pass at 3–18 kHz.
            if (t == FHighPass)
                f = 20.0f + 180.0f * u(rng);
            else if (t == FLowPass)
                f = 3000.0f + 15000.0f * u(rng);
            Ref<ISOS> s = NewSOS();
            s->BeginUpdate();
            s->SetTipoFiltro(t);
            s->SetFrec(f);
            s->SetGdB(gain(rng));
            // Peaks get Q in 0.5–4.0, shelves and pass filters Q in 0.5–1.2.
            s->SetQ(t == FPeak ? 0.5f + 3.5f * u(rng) : 0.5f + 0.7f * u(rng));
            s->EndUpdate();
            sos.push_back(s);
        }
        dB.assign(Channels, std::vector<float>(Points, 0.0f));
        phase = dB;
    }
    // Every job points into its channel's phase and dB buffers, so the jobs stay usable only while
    // those vectors are not reallocated.
    std::vector<TResponseJob> jobs()
    {
        std::vector<TResponseJob> j;
        for (int i = 0; i < Channels * Sections; ++i)
            j.push_back({sos[size_t(i)]->Coefficients(), false, phase[size_t(i / Sections)].data(),
                         dB[size_t(i / Sections)].data()});
        return j;
    }
    // The sums are zeroed in place rather than reassigned, so pointers already handed out by
    // jobs() keep addressing the live buffers.
    void clear()
    {
        for (auto& v : dB)
            std::fill(v.begin(), v.end(), 0.0f);
        for (auto& v : phase)
            std::fill(v.begin(), v.end(), 0.0f);
    }
};

// A function-local static is built once, on first use, and shared by every benchmark and by dump,
// so all of them work on identical filters.
Bank& bank()
{
    static Bank b;
    return b;
}

// Everything in one hand-off to the program's workers.
void FullRecompute(benchmark::State& state)
{
    Bank& b = bank();
    // The jobs are built outside the timed loop, so only the evaluation is measured.
    const auto jobs = b.jobs();
    for (auto _ : state) {
        // The responses are summed into the buffers, so without this clear each iteration would
        // add onto the previous one.
        b.clear();
        AggregateResponses(*b.grid, jobs);
        benchmark::DoNotOptimize(b.dB[0][0]);
    }
    // An iteration-invariant rate, inverted, reports time per evaluation: 1280 µs per iteration /
    // 128,000 gives 10 ns.
    state.counters["ns_per_eval"] = benchmark::Counter(double(Channels * Sections * Points),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

// The same work on the calling thread alone.
void SingleThread(benchmark::State& state)
{
    Bank& b = bank();
    const auto jobs = b.jobs();
    TResponseWorkers none(0);
    for (auto _ : state) {
        b.clear();
        none.Run(b.grid->getResponseTrigArray().data(), Points, jobs);
        benchmark::DoNotOptimize(b.dB[0][0]);
    }
    state.counters["ns_per_eval"] = benchmark::Counter(double(Channels * Sections * Points),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

// One call per section, each through the workers; arg 1 uses the grid's table, arg 0 the bare
// angular frequencies (sin and cos per point, as each section used to compute them).
void PerSectionCalls(benchmark::State& state)
{
    Bank& b = bank();
    // Arg 1 selects the grid overload, arg 0 the bare angular-frequency array.
    const bool table = state.range(0) != 0;
    for (auto _ : state) {
        b.clear();
        for (int i = 0; i < Channels * Sections; ++i) {
            auto& s = b.sos[size_t(i)];
            if (table)
                s->AggregateResponse(*b.grid, false, b.phase[size_t(i / Sections)], b.dB[size_t(i / Sections)]);
            else
                s->AggregateResponse(b.grid->getResponseHwArray(), false, b.phase[size_t(i / Sections)],
                                     b.dB[size_t(i / Sections)]);
        }
        benchmark::DoNotOptimize(b.dB[0][0]);
    }
}

// One step of a drag: the section's old response leaves the sum, the new one enters it.
void DragStep(benchmark::State& state)
{
    Bank& b = bank();
    b.clear();
    AggregateResponses(*b.grid, b.jobs());
    Ref<ISOS> s = b.sos[3];
    auto& dB = b.dB[0];
    auto& ph = b.phase[0];
    // Before a change the old response is taken out of the sum (true); after it the new one is
    // added, so channel 0 stays the full sum while only one section is evaluated.
    s->SetOnBeforeChange([&](ISOS& x) { x.AggregateResponse(*b.grid, true, ph, dB); });
    s->SetOnChange([&](ISOS& x) { x.AggregateResponse(*b.grid, false, ph, dB); });
    const float f0 = s->GetFrec();
    int step = 0;
    for (auto _ : state) {
        // Starting from step 1, the frequency moves through f0 × 1.001 … f0 × 1.099 and then back
        // to f0 × 1.000, so nearly every iteration is a real change.
        s->SetFrec(f0 * (1.0f + 0.001f * float(++step % 100)));
        benchmark::DoNotOptimize(dB[0]);
    }
    // The hooks capture this function's references dB and ph, so they are cleared before returning
    // to stop later changes from calling them.
    s->SetOnBeforeChange({});
    s->SetOnChange({});
}

BENCHMARK(FullRecompute)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SingleThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PerSectionCalls)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

bool dump(const char* path)
{
    Bank& b = bank();
    b.clear();
    AggregateResponses(*b.grid, b.jobs());
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    // Layout in native byte order: the tag, three int32 counts, Points angular and Points Hz
    // frequencies, five coefficients per section, then every channel's dB curve and then every
    // channel's phase curve.
    const int32_t head[3] = {Points, Channels, Sections};
    std::fwrite("PLDR", 1, 4, f);
    std::fwrite(head, sizeof head, 1, f);
    std::fwrite(b.grid->getResponseHwArray().data(), sizeof(float), Points, f);
    std::fwrite(b.grid->getResponseFrecArray().data(), sizeof(float), Points, f);
    for (auto& s : b.sos) {
        const TSOSCoefficients c = s->Coefficients();
        const float v[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
        std::fwrite(v, sizeof v, 1, f);
    }
    for (auto& v : b.dB)
        std::fwrite(v.data(), sizeof(float), Points, f);
    for (auto& v : b.phase)
        std::fwrite(v.data(), sizeof(float), Points, f);
    // The result rests on fclose, so a failure to flush buffered writes is still reported.
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    const char* dumpPath = nullptr;
    // --dump and its path are kept out of args, so the benchmark library never sees them; a
    // trailing --dump with no path is passed through.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc)
            dumpPath = argv[++i];
        else
            args.push_back(argv[i]);
    }
    // The workers are started before dump or any benchmark calls AggregateResponses.
    StartResponseWorkers();
    if (dumpPath && !dump(dumpPath)) {
        std::fprintf(stderr, "cannot write %s\n", dumpPath);
        return 1;
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
