#pragma once
// Shared frequency grids: one logarithmic grid per sample rate, handed out with a user count so
// that blocks of one rate evaluate on the same points and their sums line up.

#include "core/system_intfclasses.h"

#include <functional>
#include <map>
#include <vector>

PLANDEK_DECLARE_EXCEPTION(EFrequencyGen, Exception);

// cos and sin of w and of 2w for one grid point, in double: the response evaluation needs
// nothing else from the grid, so they are made once with the grid instead of per section.
struct TTrigPoint {
    double c1, s1, c2, s2;
};

struct IFrequencyHandler {
    static constexpr QUuid IID = guid("{6C1C2A0B-5D0E-4C61-9F0A-3E7F6A1B8D21}");
    virtual int getResponsePointCount() const = 0;
    // Out-of-range indices read 0.
    virtual float getResponseHw(int index) const = 0;
    virtual float getResponseFrec(int index) const = 0;
    virtual const std::vector<float>& getResponseHwArray() const = 0;
    virtual const std::vector<float>& getResponseFrecArray() const = 0;
    virtual float getSampleFrequency() const = 0;
    // The trigonometric table of getResponseHwArray, point by point.
    virtual const std::vector<TTrigPoint>& getResponseTrigArray() const = 0;

protected:
    ~IFrequencyHandler() = default;
};

struct IFrequencyGenerator {
    static constexpr QUuid IID = guid("{0F4E7B52-8A3C-4D9E-B1A6-2C5D8E9F7A30}");
    // The grid for fs, created on first use; every call adds one user. Raises EFrequencyGen for a
    // rate that cannot make an ascending grid from 20 Hz (fs <= 40 Hz or not finite).
    virtual Ref<IFrequencyHandler> AddHandler(float sampleFreq) = 0;
    // Takes one user away; the grid leaves the generator with its last user (it lives on while
    // references to it remain). Unknown rates are ignored.
    virtual void RemoveHandler(float sampleFreq) = 0;

protected:
    ~IFrequencyGenerator() = default;
};

class TFrequencyHandler : public TKanduObject, public IFrequencyHandler {
    KANDU_OBJECT("TFrequencyHandler")
public:
    static constexpr int MinPoints = 20;
    static constexpr int MaxPoints = 1000;
    static constexpr int DefaultPoints = 500;

    int getResponsePointCount() const override { return FPointCount; }
    float getResponseHw(int index) const override;
    float getResponseFrec(int index) const override;
    const std::vector<float>& getResponseHwArray() const override { return FHw; }
    const std::vector<float>& getResponseFrecArray() const override { return FFrec; }
    float getSampleFrequency() const override { return FSampleFreq; }
    const std::vector<TTrigPoint>& getResponseTrigArray() const override { return FTrig; }

    int HandlerCount() const { return FHandlers; }

    // Point counts outside 20..1000 are brought into that range.
    static int ClampPointCount(int points);

protected:
    // A grid of pointCount points (clamped) from 20 Hz to sampleFreq/2; sampleFreq must be > 40.
    TFrequencyHandler(float sampleFreq, int pointCount);

private:
    friend class TFrequencyGen;
    int FPointCount = 0;
    int FHandlers = 1;
    float FSampleFreq = 0;
    std::vector<float> FFrec;
    std::vector<float> FHw;
    std::vector<TTrigPoint> FTrig;
};

class TFrequencyGen : public TKanduObject, public IFrequencyGenerator {
    KANDU_OBJECT("TFrequencyGen")
public:
    Ref<IFrequencyHandler> AddHandler(float sampleFreq) override;
    void RemoveHandler(float sampleFreq) override;

    int GridCount() const { return int(FFreqs.size()); }
    // Raises EFrequencyGen "All the frequency handlers have not been removed yet!" while grids
    // are registered. Called before the generator is dropped; the destructor itself only warns.
    void Shutdown();

protected:
    TFrequencyGen() = default;
    ~TFrequencyGen() override;

private:
    std::map<float, Ref<TFrequencyHandler>> FFreqs;
};

// A grid outside any generator (tools, tests): same points as the generator would make.
Ref<IFrequencyHandler> NewFrequencyHandler(float sampleFreq, int pointCount);

// The graph-points option: a function returning the user's point count, read when a grid is
// created. Without one (no options service) grids have 500 points.
void SetFrequencyPointCountSource(std::function<int()> source);
int FrequencyPointCount();

// The program's single generator, created on first use.
Ref<IFrequencyGenerator> _GetFrequencyGen();
// Shuts the single generator down (raises when grids are still registered) and frees it.
void FreeFrequencyGen();
