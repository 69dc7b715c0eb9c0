#include "dsp/equ_sos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// A design in the usual normalised form before the stored sign of a1 and a2.
struct Normalised {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Normalised divide(double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The inverse of a normalised section: numerator and denominator swap places.
Normalised inverse(const Normalised& n)
{
    return {1.0 / n.b0, n.a1 / n.b0, n.a2 / n.b0, n.b1 / n.b0, n.b2 / n.b0};
}

bool finite(const TSOSCoefficients& c)
{
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1)
        && std::isfinite(c.a2);
}

// Rounded to single once, then negated into the stored convention (0 − x keeps zeros positive).
TSOSCoefficients store(const Normalised& n)
{
    TSOSCoefficients c;
    c.b0 = float(n.b0);
    c.b1 = float(n.b1);
    c.b2 = float(n.b2);
    c.a1 = 0.0f - float(n.a1);
    c.a2 = 0.0f - float(n.a2);
    return c;
}

// The peak design shared by FPeak and FPeakAddapt: numerator gain beta, denominator alpha/A.
Normalised peak(double beta, double alphaOverA, double cosW)
{
    return divide(1 + beta, -2 * cosW, 1 - beta, 1 + alphaOverA, -2 * cosW, 1 - alphaOverA);
}

} // namespace

TSOSDesign DesignSOS(TFilterType type, float frec, float gdB, float q, float fsample)
{
    TSOSDesign d;
    Normalised n;
    const bool boost = gdB > 0;
    const bool flat = gdB == 0;

    // Intermediates in single precision, as the units compute them.
    const float omega = float(2.0 * Pi * double(frec) / double(fsample));
    const float sinW = float(std::sin(double(omega)));
    const float cosW = float(std::cos(double(omega)));
    const float alpha = float(double(sinW) / (2.0 * double(q)));
    const float A = float(std::pow(10.0, double(gdB) / 40.0));
    const double c = cosW;
    const double al = alpha;
    const double Ad = A;

    switch (type) {
    case FPeak:
        if (!flat)
            n = peak(al * Ad, al / Ad, c);
        break;
    case FLowPass:
    case FPasoBajoQ:
        n = divide((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
        break;
    case FHighPass:
    case FPasoAltoQ:
        n = divide((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
        break;
    case FLowShelving:
        if (!flat) {
            const double s = float(std::sqrt(Ad) / double(q) * double(sinW));
            n = divide(Ad * ((Ad + 1) - (Ad - 1) * c + s), 2 * Ad * ((Ad - 1) - (Ad + 1) * c),
                       Ad * ((Ad + 1) - (Ad - 1) * c - s), (Ad + 1) + (Ad - 1) * c + s,
                       -2 * ((Ad - 1) + (Ad + 1) * c), (Ad + 1) + (Ad - 1) * c - s);
        }
        break;
    case FHighShelving:
        if (!flat) {
            const double s = float(std::sqrt(Ad) / double(q) * double(sinW));
            n = divide(Ad * ((Ad + 1) + (Ad - 1) * c + s), -2 * Ad * ((Ad - 1) + (Ad + 1) * c),
                       Ad * ((Ad + 1) + (Ad - 1) * c - s), (Ad + 1) - (Ad - 1) * c + s,
                       2 * ((Ad - 1) - (Ad + 1) * c), (Ad + 1) - (Ad - 1) * c - s);
        }
        break;
    case FBandPass:
        n = divide(al, 0, -al, 1 + al, -2 * c, 1 - al);
        break;
    case FNotch:
        n = divide(1, -2 * c, 1, 1 + al, -2 * c, 1 - al);
        break;
    case FAllPass:
        n = divide(1 - al, -2 * c, 1 + al, 1 + al, -2 * c, 1 - al);
        break;
    case FLowPass1stOrder:
    case FHighPass1stOrder:
    case FLowShelving1stOrder:
    case FHighShelving1stOrder:
    case FAllPass1stOrder: {
        const float K = float(std::tan(double(omega) / 2.0));
        const double p = float((1.0 - double(K)) / (1.0 + double(K)));
        const double V = std::pow(10.0, std::fabs(double(gdB)) / 20.0);
        if (type == FLowPass1stOrder) {
            n = {(1 - p) / 2, (1 - p) / 2, 0, -p, 0};
        } else if (type == FHighPass1stOrder) {
            n = {(1 + p) / 2, -(1 + p) / 2, 0, -p, 0};
        } else if (type == FAllPass1stOrder) {
            const double cot = 1.0 / std::tan(double(omega) / 2.0);
            const double cc = (1 - cot) / (1 + cot);
            n = {cc, 1, 0, cc, 0};
        } else if (!flat) {
            if (type == FLowShelving1stOrder) {
                const double h = (V - 1) * (1 - p) / 2;
                n = {1 + h, h - p, 0, -p, 0};
            } else {
                const double e = (V - 1) * (1 + p) / 2;
                n = {e + 1, -e - p, 0, -p, 0};
            }
            if (!boost)
                n = inverse(n);
        }
        break;
    }
    case FPeakAddapt:
        if (!flat) {
            const double Gd = float(std::pow(10.0, double(gdB) / 20.0));
            const double Qa = float(double(sinW) * double(q) / double(omega));
            double Aa;
            if (Gd > 2)
                Aa = Gd / std::sqrt(Gd * Gd - 2);
            else if (Gd >= 0.5)
                Aa = std::sqrt(Gd);
            else
                Aa = Gd / std::sqrt(1 - 2 * Gd * Gd);
            Aa = float(Aa);
            const double aa = float(double(sinW) / (2 * Qa));
            // Numerator alpha·G/A: the peak reaches G at the centre frequency for every gain.
            n = peak(aa * Gd / Aa, aa / Aa, c);
        }
        break;
    case FZolderPeak:
        if (!flat) {
            const double K = float(std::tan(double(omega) / 2.0));
            const double V = std::pow(10.0, std::fabs(double(gdB)) / 20.0);
            const double Q = q;
            n = divide(1 + V / Q * K + K * K, 2 * (K * K - 1), 1 - V / Q * K + K * K, 1 + K / Q + K * K,
                       2 * (K * K - 1), 1 - K / Q + K * K);
            if (!boost)
                n = inverse(n);
        }
        break;
    case FPasoBajo6dB:
    case FPasoAlto6dB: {
        const double w = 2.0 * Pi * double(frec) / double(fsample);
        const double K = std::tan(w / 2.0);
        const double p = (1 - K) / (1 + K);
        if (type == FPasoBajo6dB)
            n = {(1 - p) / 2, (1 - p) / 2, 0, -p, 0};
        else
            n = {(1 + p) / 2, -(1 + p) / 2, 0, -p, 0};
        d.coef = store(n);
        d.valid = finite(d.coef);
        // The Q a cookbook section with these coefficients would have; singular at fs/4, where
        // the stored Q is kept.
        const double x = p;
        const double y = d.coef.b0;
        double derived;
        if (type == FPasoBajo6dB) {
            const double s = std::sqrt(x / (2 * y) + 1);
            derived = 1.0 / (2.0 * (1.0 / (2.0 * s)) * (1.0 / y - 1.0 - s * s));
        } else {
            const double s = std::sqrt(2 * y / (2 * y - x));
            const double u = s / (2 * y) - (s * s + 1) / (2 * s);
            derived = 1.0 / (2.0 * u);
        }
        d.derivedQ = float(derived);
        d.setsQ = d.valid && std::isfinite(d.derivedQ) && d.derivedQ != 0;
        return d;
    }
    default: // FBypass and unknown types pass through
        break;
    }
    d.coef = store(n);
    d.valid = finite(d.coef);
    return d;
}

// ---------------------------------------------------------------------------------------------

Ref<ISOS> NewSOS()
{
    return Make<TSOS>();
}

void TSOS::BeforeChange()
{
    if (FUpdating == 0 && FOnBeforeChange)
        FOnBeforeChange(*this);
}

void TSOS::Changed()
{
    if (FUpdating != 0)
        return;
    Recompute();
    if (FOnChange)
        FOnChange(*this);
}

void TSOS::Recompute()
{
    if (FTipoFiltro != FBypass) {
        omega = float(2.0 * std::numbers::pi * double(FFrec) / double(FFSample));
        sinW = float(std::sin(double(omega)));
        cosW = float(std::cos(double(omega)));
        alpha = float(double(sinW) / (2.0 * double(FQ)));
        G = float(std::pow(10.0, double(FGdB) / 20.0));
        A = float(std::pow(10.0, double(FGdB) / 40.0));
    }
    const TSOSDesign d = DesignSOS(FTipoFiltro, FFrec, FGdB, FQ, FFSample);
    // A design that fails keeps every coefficient as it was.
    if (!d.valid)
        return;
    FCoef = d.coef;
    if (FTipoFiltro == FPasoBajo6dB || FTipoFiltro == FPasoAlto6dB) {
        FGdB = 0;
        if (d.setsQ)
            FQ = d.derivedQ;
    }
}

#define SOS_SETTER(Field, value, extraIgnore)                               \
    if (value == Field || !std::isfinite(double(value)) || (extraIgnore)) \
        return;                                                           \
    BeforeChange();                                                       \
    Field = value;                                                        \
    Changed()

void TSOS::SetFSample(float value)
{
    SOS_SETTER(FFSample, value, false);
}

void TSOS::SetTipoFiltro(TFilterType value)
{
    if (value == FTipoFiltro)
        return;
    BeforeChange();
    FTipoFiltro = value;
    Changed();
}

void TSOS::SetGdB(float value)
{
    SOS_SETTER(FGdB, value, false);
}

void TSOS::SetQ(float value)
{
    SOS_SETTER(FQ, value, value == 0);
}

void TSOS::SetFrec(float value)
{
    SOS_SETTER(FFrec, value, value == 0);
}

#undef SOS_SETTER

void TSOS::BeginUpdate()
{
    if (FUpdating == 0)
        BeforeChange();
    ++FUpdating;
}

void TSOS::EndUpdate()
{
    // An unmatched EndUpdate must not leave the section unable to recompute.
    if (FUpdating <= 0)
        return;
    if (--FUpdating == 0)
        Changed();
}

void TSOS::Assign(ISOS& other)
{
    const TFilterType type = other.GetTipoFiltro();
    const float gdB = other.GetGdB(), q = other.GetQ(), frec = other.GetFrec();
    BeginUpdate();
    FTipoFiltro = type;
    FGdB = gdB;
    FQ = q;
    FFrec = frec;
    EndUpdate();
}

void TSOS::LoadValues(TFilterType type, float frec, float gdB, float q)
{
    BeforeChange();
    FTipoFiltro = type;
    FFrec = frec;
    FGdB = gdB;
    FQ = q;
    Changed();
}

void TSOS::AggregateResponse(std::span<const float> Hw, bool DeleteResponse, std::span<float> phase,
                             std::span<float> dB)
{
    const size_t n = std::min({Hw.size(), phase.size(), dB.size()});
    const TResponseJob job{FCoef, DeleteResponse, phase.data(), dB.data()};
    ResponseWorkers().Run(Hw.data(), int(n), {&job, 1});
}

void TSOS::AggregateResponse(const IFrequencyHandler& grid, bool DeleteResponse, std::span<float> phase,
                             std::span<float> dB)
{
    const auto& trig = grid.getResponseTrigArray();
    const size_t n = std::min({trig.size(), phase.size(), dB.size()});
    const TResponseJob job{FCoef, DeleteResponse, phase.data(), dB.data()};
    ResponseWorkers().Run(trig.data(), int(n), {&job, 1});
}

// ---------------------------------------------------------------------------------------------
// Response evaluation.

TPointResponse EvaluateSection(const TSOSCoefficients& k, const TTrigPoint& t)
{
    const double b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2;
    // H(e^{jw}) = N/D with N = b0 + b1·e^{-jw} + b2·e^{-2jw}, D = 1 − a1·e^{-jw} − a2·e^{-2jw}.
    const double nr = b0 + b1 * t.c1 + b2 * t.c2;
    const double ni = -(b1 * t.s1 + b2 * t.s2);
    const double dr = 1.0 - a1 * t.c1 - a2 * t.c2;
    const double di = a1 * t.s1 + a2 * t.s2;
    const double nn = nr * nr + ni * ni;
    const double dd = dr * dr + di * di;
    if (dd == 0) // a pole on the point: H is not finite
        return {nn == 0 ? -1000.0 : 1000.0, 0.0};
    const double m = nn / dd;
    double level = m > 0 ? 10.0 * std::log10(m) : -1000.0;
    if (!std::isfinite(level))
        level = level > 0 ? 1000.0 : -1000.0;
    // arg(N/D) = arg(N·conj(D)), which needs no division.
    const double phase = std::atan2(ni * dr - nr * di, nr * dr + ni * di);
    return {level, phase};
}

std::array<TRun, ResponseRunCount> ResponseRuns(int n)
{
    std::array<TRun, ResponseRunCount> runs{};
    n = std::max(n, 0);
    const int base = n / ResponseRunCount;
    const int extra = n % ResponseRunCount;
    int start = 0;
    for (int k = 0; k < ResponseRunCount; ++k) {
        const int count = base + (k < extra ? 1 : 0);
        runs[size_t(k)] = {start, count};
        start += count;
    }
    return runs;
}

namespace {

inline void applyJob(const TResponseJob& job, const TTrigPoint* trig, int start, int count)
{
    float* dB = job.dB + start;
    float* phase = job.phase + start;
    const TTrigPoint* t = trig;
    if (job.DeleteResponse) {
        for (int i = 0; i < count; ++i) {
            const TPointResponse r = EvaluateSection(job.coef, t[i]);
            dB[i] = float(double(dB[i]) - r.level);
            phase[i] = float(double(phase[i]) - r.phase);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const TPointResponse r = EvaluateSection(job.coef, t[i]);
            dB[i] = float(double(dB[i]) + r.level);
            phase[i] = float(double(phase[i]) + r.phase);
        }
    }
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

TResponseWorkers::TResponseWorkers(int workers) : FRunCounts(size_t(std::max(workers, 0)) + 1)
{
    workers = std::max(workers, 0);
    // Waking more workers than there are other cores only adds context switches: any idle worker
    // (or the caller) takes whichever run is left.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    FWake = std::clamp(cores - 1, workers > 0 ? 1 : 0, workers);
    FThreads.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        FThreads.emplace_back([this, i] { WorkerLoop(i); });
}

TResponseWorkers::~TResponseWorkers()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
        ++FGeneration;
    }
    FStartCv.notify_all();
    for (auto& t : FThreads)
        t.join();
}

std::vector<int> TResponseWorkers::RunsPerThread() const
{
    std::vector<int> r;
    for (const auto& c : FRunCounts)
        r.push_back(c.load());
    return r;
}

void TResponseWorkers::Run(const TTrigPoint* trig, int n, std::span<const TResponseJob> jobs)
{
    if (n <= 0 || jobs.empty() || !trig)
        return;
    Task task;
    task.trig = trig;
    task.jobs = jobs;
    task.runs = ResponseRuns(n);
    Dispatch(task);
}

void TResponseWorkers::Run(const float* Hw, int n, std::span<const TResponseJob> jobs)
{
    if (n <= 0 || jobs.empty() || !Hw)
        return;
    Task task;
    task.hw = Hw;
    task.jobs = jobs;
    task.runs = ResponseRuns(n);
    Dispatch(task);
}

void TResponseWorkers::Dispatch(const Task& task)
{
    // Calls come from one thread; one made while another runs (or without workers) is computed
    // on its own thread rather than sharing the workers' state.
    if (FThreads.empty() || FBusy.exchange(true, std::memory_order_acquire)) {
        for (int k = 0; k < ResponseRunCount; ++k)
            if (ComputeRun(task, k))
                FRunCounts[FThreads.size()].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    FTask = task;
    FRemaining.store(ResponseRunCount, std::memory_order_relaxed);
    FNextRun.store(0, std::memory_order_release);
    {
        std::lock_guard lock(FMutex);
        ++FGeneration;
    }
    for (int i = 0; i < FWake; ++i)
        FStartCv.notify_one();
    ClaimRuns(WorkerCount());
    // The last runs are usually a few microseconds from done: spin briefly before sleeping.
    for (int spins = 0; spins < 4000; ++spins) {
        if (FRemaining.load(std::memory_order_acquire) == 0)
            break;
        cpuRelax();
    }
    if (FRemaining.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(FMutex);
        FDoneCv.wait(lock, [this] { return FRemaining.load(std::memory_order_acquire) == 0; });
    }
    FBusy.store(false, std::memory_order_release);
}

void TResponseWorkers::ClaimRuns(int who)
{
    for (;;) {
        const int k = FNextRun.fetch_add(1, std::memory_order_acq_rel);
        if (k >= ResponseRunCount)
            return;
        if (ComputeRun(FTask, k))
            FRunCounts[size_t(who)].fetch_add(1, std::memory_order_relaxed);
        if (FRemaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            { std::lock_guard lock(FMutex); }
            FDoneCv.notify_all();
        }
    }
}

bool TResponseWorkers::ComputeRun(const Task& task, int run) noexcept
{
    const TRun r = task.runs[size_t(run)];
    if (r.count <= 0)
        return false;
    try {
        const TTrigPoint* trig = task.trig ? task.trig + r.start : nullptr;
        std::vector<TTrigPoint> local;
        if (!trig) {
            local.resize(size_t(r.count));
            for (int i = 0; i < r.count; ++i) {
                const double w = task.hw[r.start + i];
                local[size_t(i)] = {std::cos(w), std::sin(w), std::cos(2.0 * w), std::sin(2.0 * w)};
            }
            trig = local.data();
        }
        for (const TResponseJob& job : task.jobs)
            if (job.dB && job.phase)
                applyJob(job, trig, r.start, r.count);
    } catch (...) {
        // A run that cannot be computed leaves its points as they were.
    }
    return true;
}

void TResponseWorkers::WorkerLoop(int index)
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            FStartCv.wait(lock, [&] { return FStop || FGeneration != seen; });
            if (FStop)
                return;
            seen = FGeneration;
        }
        ClaimRuns(index);
    }
}

namespace {
std::unique_ptr<TResponseWorkers>& workersSlot()
{
    static std::unique_ptr<TResponseWorkers> w;
    return w;
}
} // namespace

TResponseWorkers& ResponseWorkers()
{
    auto& w = workersSlot();
    if (!w)
        w = std::make_unique<TResponseWorkers>(ResponseRunCount);
    return *w;
}

void StartResponseWorkers()
{
    ResponseWorkers();
}

void StopResponseWorkers()
{
    workersSlot().reset();
}

void AggregateResponses(const IFrequencyHandler& grid, std::span<const TResponseJob> jobs)
{
    const auto& trig = grid.getResponseTrigArray();
    ResponseWorkers().Run(trig.data(), int(trig.size()), jobs);
}
