#include "dsp/equ_sos.h"
#include "dsp/equ_sospool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(ResponseRuns, EightContiguousRunsLongestFirst)
{
    struct Case {
        int n;
        std::vector<int> counts;
    } cases[] = {
        {20, {3, 3, 3, 3, 2, 2, 2, 2}},
        {5, {1, 1, 1, 1, 1, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-3, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {1000, {125, 125, 125, 125, 125, 125, 125, 125}},
        {503, {63, 63, 63, 63, 63, 63, 63, 62}},
    };
    for (const auto& c : cases) {
        const auto runs = ResponseRuns(c.n);
        int next = 0;
        for (int k = 0; k < ResponseRunCount; ++k) {
            EXPECT_EQ(runs[size_t(k)].count, c.counts[size_t(k)]) << "n " << c.n << " run " << k;
            EXPECT_EQ(runs[size_t(k)].start, next) << "n " << c.n << " run " << k;
            next += runs[size_t(k)].count;
        }
        EXPECT_EQ(next, std::max(c.n, 0));
    }
}

// A bank of random sections of every type on a grid, with the sums computed point by point
// on this thread as the reference.
struct Bank {
    Ref<IFrequencyHandler> grid;
    std::vector<Ref<ISOS>> sections;
    int channels;
    std::vector<std::vector<float>> dB, phase;

    Bank(int channelCount, int perChannel, int points, unsigned seed) : channels(channelCount)
    {
        grid = NewFrequencyHandler(48000, points);
        points = grid->getResponsePointCount();
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> type(0, 19);
        std::uniform_real_distribution<float> logf(std::log(30.0f), std::log(20000.0f)), gain(-15, 15), q(0.3f, 8);
        for (int i = 0; i < channelCount * perChannel; ++i) {
            Ref<ISOS> s = NewSOS();
            s->BeginUpdate();
            s->SetTipoFiltro(TFilterType(type(rng)));
            s->SetFrec(std::exp(logf(rng)));
            s->SetGdB(gain(rng));
            s->SetQ(q(rng));
            s->EndUpdate();
            sections.push_back(s);
        }
        dB.assign(size_t(channels), std::vector<float>(size_t(points), 0.0f));
        phase = dB;
    }
    std::vector<TResponseJob> jobs(bool remove)
    {
        std::vector<TResponseJob> j;
        const size_t per = sections.size() / size_t(channels);
        for (size_t i = 0; i < sections.size(); ++i)
            j.push_back({sections[i]->Coefficients(), remove, phase[i / per].data(), dB[i / per].data()});
        return j;
    }
    // The same sums, job by job and point by point, on the first n points (all by default).
    std::pair<std::vector<std::vector<float>>, std::vector<std::vector<float>>> reference(size_t n = SIZE_MAX)
    {
        auto rdB = std::vector<std::vector<float>>(size_t(channels), std::vector<float>(dB[0].size(), 0.0f));
        auto rph = rdB;
        const size_t per = sections.size() / size_t(channels);
        const auto& trig = grid->getResponseTrigArray();
        for (size_t i = 0; i < sections.size(); ++i)
            for (size_t k = 0; k < std::min(n, trig.size()); ++k) {
                const TPointResponse r = EvaluateSection(sections[i]->Coefficients(), trig[k]);
                rdB[i / per][k] = float(double(rdB[i / per][k]) + r.level);
                rph[i / per][k] = float(double(rph[i / per][k]) + r.phase);
            }
        return {rdB, rph};
    }
};

TEST(ResponseWorkers, EveryRunIsAppliedExactlyOnceWhateverTheWorkerCount)
{
    for (int workers : {0, 1, 2, 8}) {
        for (int points : {1000, 20, 5}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << points << " points");
            Bank bank(3, 5, points, 7);
            TResponseWorkers pool(workers);
            const auto jobs = bank.jobs(false);
            // fewer points than the grid holds: the rest must stay untouched
            pool.Run(bank.grid->getResponseTrigArray().data(), points, jobs);
            const auto [rdB, rph] = bank.reference(size_t(points));
            EXPECT_EQ(bank.dB, rdB);
            EXPECT_EQ(bank.phase, rph);
            const auto counts = pool.RunsPerThread();
            int total = 0;
            for (int c : counts)
                total += c;
            EXPECT_EQ(total, std::min(points, ResponseRunCount)); // empty runs are not counted
        }
    }
}

TEST(ResponseWorkers, ManyCallsInARowNeitherHangNorLoseRuns)
{
    TResponseWorkers pool(8);
    Bank bank(1, 1, 20, 3);
    const auto add = bank.jobs(false);
    for (int i = 0; i < 3000; ++i)
        pool.Run(bank.grid->getResponseTrigArray().data(), 20, add);
    const auto [rdB, rph] = bank.reference();
    for (size_t k = 0; k < 20; ++k)
        EXPECT_NEAR(bank.dB[0][k], 3000.0 * rdB[0][k], 1e-3 * std::max(1.0, std::fabs(3000.0 * rdB[0][k])));
}

TEST(ResponseWorkers, ConcurrentCallersBothGetCompleteResults)
{
    // Not how the program calls it, but a second caller must not corrupt the first.
    Bank a(2, 8, 1000, 11), b(2, 8, 1000, 12);
    const auto ja = a.jobs(false), jb = b.jobs(false);
    std::thread other([&] {
        for (int i = 0; i < 50; ++i)
            AggregateResponses(*b.grid, jb);
    });
    for (int i = 0; i < 50; ++i)
        AggregateResponses(*a.grid, ja);
    other.join();
    const auto [ra, pa] = a.reference();
    const auto [rb, pb] = b.reference();
    for (size_t k = 0; k < 1000; k += 37) {
        EXPECT_NEAR(a.dB[1][k], 50 * ra[1][k], 1e-3 * std::max(1.0f, std::fabs(50 * ra[1][k])));
        EXPECT_NEAR(b.dB[0][k], 50 * rb[0][k], 1e-3 * std::max(1.0f, std::fabs(50 * rb[0][k])));
    }
}

TEST(ResponseWorkers, BareFrequenciesGiveTheGridResultBitForBit)
{
    Bank bank(1, 12, 500, 5);
    std::vector<float> dB(500, 0.0f), ph(500, 0.0f);
    for (auto& s : bank.sections) {
        s->AggregateResponse(bank.grid->getResponseHwArray(), false, ph, dB);
        s->AggregateResponse(*bank.grid, false, bank.phase[0], bank.dB[0]);
    }
    EXPECT_EQ(dB, bank.dB[0]);
    EXPECT_EQ(ph, bank.phase[0]);
}

TEST(ResponseWorkers, SubtractingAfterAddingRestoresTheSums)
{
    Bank bank(4, 16, 1000, 99);
    // poles on the unit circle and -1000 dB zeros among them
    bank.sections[3]->LoadValues(FPeak, 0, 6, 1); // a double pole at DC
    bank.sections[5]->LoadValues(FHighPass, 1000, 0, 0.707f);
    const Ref<IFrequencyHandler> dcGrid = bank.grid;
    AggregateResponses(*bank.grid, bank.jobs(false));
    const auto base = bank.dB;
    const auto basePhase = bank.phase;
    for (const auto& row : base)
        for (float v : row)
            ASSERT_TRUE(std::isfinite(v));

    // the way an equalizer follows a drag: old response out before the change, new one in after
    std::vector<float>& dB = bank.dB[1];
    std::vector<float>& ph = bank.phase[1];
    Ref<ISOS> s = bank.sections[16];
    s->SetOnBeforeChange([&](ISOS& x) { x.AggregateResponse(*bank.grid, true, ph, dB); });
    s->SetOnChange([&](ISOS& x) { x.AggregateResponse(*bank.grid, false, ph, dB); });
    for (int step = 0; step < 200; ++step)
        s->SetFrec(100.0f + 50.0f * float(step));
    s->SetFrec(bank.sections[16]->GetFrec() + 1);
    s->SetOnBeforeChange({});
    s->SetOnChange({});

    // taking every section out leaves zero, to float rounding
    AggregateResponses(*bank.grid, bank.jobs(true));
    for (size_t c = 0; c < bank.dB.size(); ++c)
        for (size_t k = 0; k < bank.dB[c].size(); ++k) {
            ASSERT_NEAR(bank.dB[c][k], 0.0f, 2e-3) << c << " " << k;
            ASSERT_NEAR(bank.phase[c][k], 0.0f, 2e-4) << c << " " << k;
        }

    // a section with a pole exactly on a point, added and removed from a sum
    const float hw[] = {0.0f, 0.5f, 1.0f};
    float sum[] = {1.5f, -2.25f, 0.125f}, sph[] = {0.5f, 0.25f, -0.5f};
    const TResponseJob pole[] = {{{1, 0, 0, 1, 0}, false, sph, sum}};
    const TResponseJob unpole[] = {{{1, 0, 0, 1, 0}, true, sph, sum}};
    ResponseWorkers().Run(hw, 3, pole);
    EXPECT_EQ(sum[0], 1001.5f);
    ResponseWorkers().Run(hw, 3, unpole);
    EXPECT_EQ(sum[0], 1.5f);
    EXPECT_NEAR(sum[1], -2.25f, 1e-6);
    EXPECT_NEAR(sph[2], -0.5f, 1e-6);
}

TEST(SOSPool, CapacityCountsIndicesPerContainer)
{
    struct Container : ISOSContainer {
        Ref<ISOSPool> GetSOSPool() const override { return {}; }
        void SetSOSPool(const Ref<ISOSPool>&) override {}
    } eq1, eq2;
    Ref<ISOSPool> pool = NewSOSPool(2);
    EXPECT_EQ(pool->GetNSOS(), 2);
    EXPECT_TRUE(pool->AquireSOS(&eq1, 0));
    EXPECT_TRUE(pool->AquireSOS(&eq1, 0)); // held already: no second place
    EXPECT_EQ(pool->GetUsedSOS(), 1);
    EXPECT_TRUE(pool->AquireSOS(&eq2, 0)); // same index, other container: its own place
    EXPECT_EQ(pool->GetFreeSOS(), 0);
    EXPECT_FALSE(pool->AquireSOS(&eq2, 1));
    EXPECT_FALSE(pool->AquireSOS(&eq1, 3));
    EXPECT_TRUE(pool->AquireSOS(&eq2, 0));
    pool->ReleaseSOS(&eq2, 7); // not held: nothing
    EXPECT_EQ(pool->GetUsedSOS(), 2);
    pool->ReleaseSOS(&eq1, 0);
    EXPECT_FALSE(pool->HoldsSOS(&eq1, 0));
    EXPECT_EQ(pool->GetFreeSOS(), 1);
    EXPECT_TRUE(pool->AquireSOS(&eq2, 1));
    EXPECT_FALSE(pool->AquireSOS(&eq1, 0));
    pool->ReleaseContainer(&eq2);
    EXPECT_EQ(pool->GetUsedSOS(), 0);
    EXPECT_TRUE(pool->AquireSOS(&eq1, 5));

    Ref<ISOSPool> none = NewSOSPool(-4);
    EXPECT_EQ(none->GetNSOS(), 0);
    EXPECT_EQ(none->GetFreeSOS(), 0);
    EXPECT_FALSE(none->AquireSOS(&eq1, 0));
    EXPECT_FALSE(pool->AquireSOS(nullptr, 0));
}

} // namespace
