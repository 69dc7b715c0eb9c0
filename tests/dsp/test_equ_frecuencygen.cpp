/*
 * Tests the logarithmic response grid and the generator that shares one grid per sample rate.
 * NewFrequencyHandler builds a standalone grid from a rate and a point count.
 * TFrequencyGen::AddHandler builds or reuses the grid for a rate, reading its point count through
 * FrequencyPointCount, which PointSource overrides for one scope. Each RemoveHandler undoes one
 * AddHandler, and a grid leaves the registry only when its count reaches zero, while Ref holders
 * keep the object alive. Shutdown and FreeFrequencyGen throw EFrequencyGen while any grid is still
 * registered.
 */
#include "dsp/equ_frecuencygen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Installs a lambda returning n as the point-count option for this object's lifetime; the
// destructor installs an empty source, after which FrequencyPointCount reads 500, as the last
// check of PointCountOptionIsClampedOnRead shows.
struct PointSource {
    explicit PointSource(int n) { SetFrequencyPointCountSource([n] { return n; }); }
    ~PointSource() { SetFrequencyPointCountSource({}); }
};

TEST(FrequencyGrid, SpansTwentyHertzToNyquistLogarithmically)
{
    struct Case {
        float fs;
        int points;
    } cases[] = {{48000, 500}, {96000, 1000}, {44100, 20}, {48000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.points << " points");
        Ref<IFrequencyHandler> g = NewFrequencyHandler(c.fs, c.points);
        ASSERT_EQ(g->getResponsePointCount(), c.points);
        const auto& f = g->getResponseFrecArray();
        const auto& hw = g->getResponseHwArray();
        ASSERT_EQ(int(f.size()), c.points);
        ASSERT_EQ(int(hw.size()), c.points);
        // The ends are exact, not merely near: 20 Hz first and fs/2 last, so the last angular
        // frequency is exactly pi.
        EXPECT_EQ(f.front(), 20.0f);
        EXPECT_EQ(f.back(), c.fs / 2);
        EXPECT_EQ(hw.back(), float(std::numbers::pi));
        EXPECT_EQ(g->getSampleFrequency(), c.fs);
        // constant ratio between neighbours: (fs/40)^(1/(N-1))
        const double ratio = std::pow(double(c.fs) / 40.0, 1.0 / (c.points - 1));
        // For 48000 Hz and 500 points the ratio is 1200^(1/499), about 1.0143, so each point sits
        // about 1.4% above the previous one; hw[k] is f[k] scaled by 2*pi/fs.
        for (int k = 1; k < c.points; ++k) {
            ASSERT_NEAR(double(f[size_t(k)]) / double(f[size_t(k - 1)]), ratio, 1e-6);
            ASSERT_FLOAT_EQ(hw[size_t(k)], float(double(f[size_t(k)]) * 2 * std::numbers::pi / c.fs));
        }
        const auto& trig = g->getResponseTrigArray();
        ASSERT_EQ(int(trig.size()), c.points);
        // Every seventh point is sampled; the cached trig terms must equal std::cos and std::sin
        // of hw bit for bit, double-angle terms included.
        for (int k = 0; k < c.points; k += 7) {
            const double w = hw[size_t(k)];
            EXPECT_EQ(trig[size_t(k)].c1, std::cos(w));
            EXPECT_EQ(trig[size_t(k)].s2, std::sin(2 * w));
        }
        // Indices outside 0..points-1 on either side read 0 rather than failing.
        EXPECT_EQ(g->getResponseHw(-1), 0.0f);
        EXPECT_EQ(g->getResponseFrec(c.points), 0.0f);
        EXPECT_EQ(g->getResponseFrec(0), 20.0f);
    }
}

TEST(FrequencyGrid, PointCountOptionIsClampedOnRead)
{
    struct Case {
        int option, points;
    } cases[] = {{500, 500}, {20, 20}, {1000, 1000}, {1, 20}, {0, 20}, {-7, 20}, {19, 20}, {1001, 1000}, {5000000, 1000}};
    for (const auto& c : cases) {
        PointSource source(c.option);
        EXPECT_EQ(FrequencyPointCount(), c.points) << c.option;
        Ref<TFrequencyGen> gen = Make<TFrequencyGen>();
        Ref<IFrequencyHandler> g = gen->AddHandler(48000);
        EXPECT_EQ(g->getResponsePointCount(), c.points) << c.option;
        for (float f : g->getResponseFrecArray())
            ASSERT_TRUE(std::isfinite(f));
        gen->RemoveHandler(48000);
    }
    EXPECT_EQ(FrequencyPointCount(), 500); // no options service
}

TEST(FrequencyGen, SharesOneGridPerRateAndCountsUsers)
{
    Ref<TFrequencyGen> gen = Make<TFrequencyGen>();
    Ref<IFrequencyHandler> a = gen->AddHandler(48000);
    Ref<IFrequencyHandler> b = gen->AddHandler(48000);
    // The same rate returns the same object, and its HandlerCount records both adds.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(gen->GridCount(), 1);
    auto* handler = dynamic_cast<TFrequencyHandler*>(a.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->HandlerCount(), 2);

    Ref<IFrequencyHandler> c = gen->AddHandler(96000);
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(c->getResponseFrecArray().back(), 48000.0f);
    EXPECT_EQ(gen->GridCount(), 2);

    gen->RemoveHandler(48000);
    EXPECT_EQ(gen->GridCount(), 2);
    EXPECT_EQ(gen->AddHandler(48000).get(), a.get()); // still registered
    gen->RemoveHandler(48000);
    gen->RemoveHandler(48000);
    EXPECT_EQ(gen->GridCount(), 1);
    // the grid outlives its registration while references remain
    EXPECT_EQ(a->getResponsePointCount(), 500);
    EXPECT_EQ(a->getResponseFrecArray().back(), 24000.0f);
    // a new user after the last one left gets a new grid
    Ref<IFrequencyHandler> d = gen->AddHandler(48000);
    EXPECT_NE(d.get(), a.get());

    // Removing a rate that was never added changes nothing and does not throw.
    gen->RemoveHandler(44100); // unknown: ignored
    gen->RemoveHandler(48000);
    gen->RemoveHandler(96000);
    EXPECT_EQ(gen->GridCount(), 0);
    EXPECT_NO_THROW(gen->Shutdown());
}

TEST(FrequencyGen, ExistingGridKeepsItsPointCountAfterTheOptionChanges)
{
    Ref<TFrequencyGen> gen = Make<TFrequencyGen>();
    Ref<IFrequencyHandler> old = gen->AddHandler(48000);
    ASSERT_EQ(old->getResponsePointCount(), 500);
    {
        PointSource source(20);
        // This second 48000 registration is why two removes follow below; the existing grid keeps
        // 500 points while the new 96000 grid reads 20.
        EXPECT_EQ(gen->AddHandler(48000)->getResponsePointCount(), 500);
        EXPECT_EQ(gen->AddHandler(96000)->getResponsePointCount(), 20);
    }
    gen->RemoveHandler(48000);
    gen->RemoveHandler(48000);
    gen->RemoveHandler(96000);
}

TEST(FrequencyGen, RejectsRatesThatCannotMakeAnAscendingGrid)
{
    Ref<TFrequencyGen> gen = Make<TFrequencyGen>();
    // A rate of 40 puts fs/2 at the 20 Hz start, 39 puts it below, and NaN or infinity give no
    // usable end, so none can ascend; 41, just above, is accepted.
    for (float fs : {0.0f, -48000.0f, 40.0f, 39.0f, NAN, INFINITY}) {
        EXPECT_THROW(gen->AddHandler(fs), EFrequencyGen) << fs;
        EXPECT_THROW(NewFrequencyHandler(fs, 500), EFrequencyGen) << fs;
    }
    EXPECT_EQ(gen->GridCount(), 0);
    Ref<IFrequencyHandler> low = gen->AddHandler(41);
    EXPECT_LT(low->getResponseFrec(0), low->getResponseFrec(499));
    gen->RemoveHandler(41);
}

TEST(FrequencyGen, ShutdownWithLiveGridsRaisesButDestructionDoesNot)
{
    Ref<TFrequencyGen> gen = Make<TFrequencyGen>();
    gen->AddHandler(48000);
    try {
        gen->Shutdown();
        FAIL() << "no exception";
    } catch (const EFrequencyGen& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("All the frequency handlers have not been removed yet!"));
    }
    // Dropping the generator with a registered grid only warns (a throw here would terminate).
    EXPECT_NO_FATAL_FAILURE(gen = nullptr);
}

TEST(FrequencyGen, ProgramGeneratorIsSingleAndFreedOnce)
{
    // Every call returns the same instance; FreeFrequencyGen throws while a grid is registered and
    // succeeds once it has been removed, even with b still holding a reference.
    Ref<IFrequencyGenerator> a = _GetFrequencyGen();
    EXPECT_EQ(a.get(), _GetFrequencyGen().get());
    a->AddHandler(48000);
    EXPECT_THROW(FreeFrequencyGen(), EFrequencyGen);
    a->RemoveHandler(48000);
    a = nullptr;
    Ref<IFrequencyGenerator> b = _GetFrequencyGen();
    EXPECT_NO_THROW(FreeFrequencyGen());
}

} // namespace
