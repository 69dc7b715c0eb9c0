/*
 * Builds logarithmic frequency grids and shares them per sample rate through a map of
 * reference-counted grids. AddHandler finds or creates the grid for a rate and counts one more
 * user. RemoveHandler counts one down and takes the entry out at zero. The point count comes from
 * an optional function that is read only when a grid is created, so existing grids keep their
 * size. One process-wide generator is made lazily and freed through FreeFrequencyGen.
 */
#include "dsp/equ_frecuencygen.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
std::function<int()>& pointCountSource()
{
    static std::function<int()> source;
    return source;
}

Ref<TFrequencyGen>& theGenerator()
{
    static Ref<TFrequencyGen> gen;
    return gen;
}

bool validRate(float fs)
{
    // The rate must be above 40 so that fs/2 exceeds the 20 Hz start and the grid ascends. NaN
    // fails both tests.
    return std::isfinite(fs) && fs > 40.0f;
}
} // namespace

// ---------------------------------------------------------------------------------------------

int TFrequencyHandler::ClampPointCount(int points)
{
    // 5 becomes 20 and 5000 becomes 1000.
    return std::clamp(points, MinPoints, MaxPoints);
}

TFrequencyHandler::TFrequencyHandler(float sampleFreq, int pointCount)
    : FPointCount(ClampPointCount(pointCount)), FSampleFreq(sampleFreq)
{
    const int n = FPointCount;
    const double fs = sampleFreq;
    const double lo = std::log10(20.0);
    // n points from 20 Hz to fs/2, both included. The clamp keeps n at 20 or more, so n - 1 is
    // never 0. For fs = 48000, the last point is 24000 Hz.
    const double step = (std::log10(fs / 2.0) - lo) / double(n - 1);
    FFrec.resize(size_t(n));
    FHw.resize(size_t(n));
    FTrig.resize(size_t(n));
    for (int k = 0; k < n; ++k) {
        const float f = float(std::pow(10.0, lo + double(k) * step));
        // w = 2πf/fs in radians per sample, so the last point lies near π.
        const float w = float(double(f) * 2.0 * std::numbers::pi / fs);
        FFrec[size_t(k)] = f;
        FHw[size_t(k)] = w;
        const double wd = w;
        // Taken from the float w, so the table matches FHw exactly.
        FTrig[size_t(k)] = {std::cos(wd), std::sin(wd), std::cos(2.0 * wd), std::sin(2.0 * wd)};
    }
}

float TFrequencyHandler::getResponseHw(int index) const
{
    return index >= 0 && index < FPointCount ? FHw[size_t(index)] : 0.0f;
}

float TFrequencyHandler::getResponseFrec(int index) const
{
    return index >= 0 && index < FPointCount ? FFrec[size_t(index)] : 0.0f;
}

// ---------------------------------------------------------------------------------------------

Ref<IFrequencyHandler> TFrequencyGen::AddHandler(float sampleFreq)
{
    if (!validRate(sampleFreq))
        throw EFrequencyGen(QStringLiteral("Invalid sample frequency: %1").arg(double(sampleFreq)));
    // Rates are compared exactly as float keys: 44100 and 44100.5 get separate grids.
    auto it = FFreqs.find(sampleFreq);
    if (it != FFreqs.end()) {
        // A new grid starts at one user. Each further request for the same rate adds one.
        ++it->second->FHandlers;
        return it->second;
    }
    Ref<TFrequencyHandler> h = Make<TFrequencyHandler>(sampleFreq, FrequencyPointCount());
    FFreqs.emplace(sampleFreq, h);
    return h;
}

void TFrequencyGen::RemoveHandler(float sampleFreq)
{
    auto it = FFreqs.find(sampleFreq);
    if (it == FFreqs.end())
        return;
    // Erasing drops only the map's reference.
    if (--it->second->FHandlers <= 0)
        FFreqs.erase(it);
}

void TFrequencyGen::Shutdown()
{
    if (!FFreqs.empty())
        throw EFrequencyGen(QStringLiteral("All the frequency handlers have not been removed yet!"));
}

TFrequencyGen::~TFrequencyGen()
{
    // A throw from here would terminate the program: report only.
    if (!FFreqs.empty())
        qWarning("TFrequencyGen: All the frequency handlers have not been removed yet! (%d grids)",
                 int(FFreqs.size()));
}

// ---------------------------------------------------------------------------------------------

Ref<IFrequencyHandler> NewFrequencyHandler(float sampleFreq, int pointCount)
{
    if (!validRate(sampleFreq))
        throw EFrequencyGen(QStringLiteral("Invalid sample frequency: %1").arg(double(sampleFreq)));
    // Same points as a registered grid, but kept outside the map and its user count.
    return Make<TFrequencyHandler>(sampleFreq, pointCount);
}

void SetFrequencyPointCountSource(std::function<int()> source)
{
    pointCountSource() = std::move(source);
}

int FrequencyPointCount()
{
    const auto& source = pointCountSource();
    // DefaultPoints applies when no source is set. A source's answer is clamped too.
    return TFrequencyHandler::ClampPointCount(source ? source() : TFrequencyHandler::DefaultPoints);
}

Ref<IFrequencyGenerator> _GetFrequencyGen()
{
    auto& gen = theGenerator();
    if (!gen)
        gen = Make<TFrequencyGen>();
    return gen;
}

void FreeFrequencyGen()
{
    auto& gen = theGenerator();
    if (!gen)
        return;
    // Moved out first, so the slot is empty even if Shutdown raises. A later _GetFrequencyGen then
    // makes a fresh generator, and the local reference is let go on return or throw.
    Ref<TFrequencyGen> g = std::move(gen);
    g->Shutdown();
}
