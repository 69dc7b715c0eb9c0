/*
 * Table-driven tests for the equalizer band rules, the line helper and the dynamics model. The
 * equalizer tests cover default band placement, Q from a handle's distance, handle drags that
 * clamp and promote a bypassed band, and the accepted ranges. The dynamics tests set values
 * through the model's setters, which clamp and keep the thresholds ordered. They then read the
 * transfer curve back as knee points, check the gate drag ratio, and rebuild values from three old
 * curve points. Malformed input to the loader and setters must still give finite values within
 * range.
 */
#include "dsp/dynamics_rules.h"
#include "dsp/eq_graph_rules.h"
#include "dsp/lines_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(EqRules, DefaultBandFrequencies)
{
    // Each row rises by a nearly constant factor, about 3.76 per step for five bands (283/75,
    // 1062/283), and ends at 15000; values are whole hertz.
    const std::vector<std::vector<float>> expected = {
        {75, 283, 1062, 3991, 15000},
        {46, 105, 239, 548, 1253, 2866, 6557, 15000},
        {33, 55, 92, 153, 255, 425, 707, 1176, 1956, 3255, 5417, 9014, 15000},
    };
    for (const auto& row : expected) {
        const int n = int(row.size());
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(EqDefaultBandFrequency(k, n), row[size_t(k)]) << n << " bands, band " << k;
    }
    // 20·750^(1/2) = 547.72…; 20·750^(1/4) = 104.66…: whole numbers, never a fraction of a hertz
    EXPECT_EQ(EqDefaultBandFrequency(0, 2), 548);
    // With one band, that band sits at the top frequency.
    EXPECT_EQ(EqDefaultBandFrequency(0, 1), 15000);
}

TEST(EqRules, QHandle)
{
    struct Case {
        float f, f0;
        std::optional<float> q;
    } const cases[] = {
        {1100, 1000, 5.0f},     // f0/(2·100)
        {2000, 1000, 0.5f},
        {1010, 1000, 10.0f},    // 50 clamps to 10
        {900, 1000, 10.0f},     // negative reads 10
        {1e6f, 1000, 0.01f},    // tiny Q clamps up
        {1000, 1000, std::nullopt},
        {NaN, 1000, std::nullopt},
    };
    // A Q exists only when the handle is off the centre frequency and is a number; the result is
    // then clamped into 0.01..10.
    for (const Case& c : cases) {
        const auto q = EqHandleQ(c.f, c.f0);
        // The assert stops the case before an empty optional could be dereferenced.
        ASSERT_EQ(q.has_value(), c.q.has_value()) << c.f;
        if (q) {
            EXPECT_FLOAT_EQ(*q, *c.q) << c.f;
        }
    }
}

TEST(EqRules, DragsClampAndPromoteBypassedBands)
{
    struct Case {
        int band, n;
        float f, g;
        float wantF, wantG;
        TFilterType wantType;
        float wantQ;
    } const cases[] = {
        {0, 5, 10, 30, 20, 20, FLowShelving, 0.707f},
        {4, 5, 30000, -50, 20000, -40, FHighShelving, 0.707f},
        {2, 5, 1000, 3, 1000, 3, FPeak, 2.0f},
        {0, 1, 1000, 3, 1000, 3, FLowShelving, 0.707f},  // a single band is the first one
        {2, 5, 1000, 0, 1000, 0, FBypass, 0.707f},       // no gain: stays bypassed
    };
    for (const Case& c : cases) {
        // A fresh section per case; the zero-gain row shows it starts as FBypass with Q 0.707.
        Ref<ISOS> s = NewSOS();
        int before = 0, after = 0;
        s->SetOnBeforeChange([&](ISOS&) { ++before; });
        s->SetOnChange([&](ISOS&) { ++after; });
        EqDragFrequencyHandle(*s, c.band, c.n, c.f, c.g);
        SCOPED_TRACE(testing::Message() << "band " << c.band << " of " << c.n);
        EXPECT_EQ(s->GetFrec(), c.wantF);
        EXPECT_EQ(s->GetGdB(), c.wantG);
        EXPECT_EQ(s->GetTipoFiltro(), c.wantType);
        EXPECT_FLOAT_EQ(s->GetQ(), c.wantQ);
        // Clamping and promotion must arrive as a single change, so each callback fires exactly
        // once.
        EXPECT_EQ(before, 1) << "one change per drag step";
        EXPECT_EQ(after, 1);
    }

    // A typed band is not promoted again, and a Q drag keeps its type.
    Ref<ISOS> s = NewSOS();
    // Peak at 1000 Hz, 6 dB, Q 1: already typed, so a drag on band 0 must not turn it into a low
    // shelf or reset Q.
    s->LoadValues(FPeak, 1000, 6, 1);
    EqDragFrequencyHandle(*s, 0, 5, 500, -3);
    EXPECT_EQ(s->GetTipoFiltro(), FPeak);
    EXPECT_FLOAT_EQ(s->GetQ(), 1);
    // The handle at 1000 Hz around the new 500 Hz centre gives 500/(2·500) = 0.5.
    EqDragQHandle(*s, 0, 5, 1000);
    EXPECT_FLOAT_EQ(s->GetQ(), 0.5f);
    EXPECT_EQ(s->GetTipoFiltro(), FPeak);
}

TEST(EqRules, AcceptedValues)
{
    // Bounds are inclusive: 20..20000 Hz, -40..20 dB, Q 0.01..10, and whole filter types 0..19;
    // NaN and infinity fail.
    EXPECT_TRUE(EqFrecAccepted(20) && EqFrecAccepted(20000));
    EXPECT_FALSE(EqFrecAccepted(19.99) || EqFrecAccepted(20001) || EqFrecAccepted(NaN));
    EXPECT_TRUE(EqGdBAccepted(-40) && EqGdBAccepted(20));
    EXPECT_FALSE(EqGdBAccepted(20.5) || EqGdBAccepted(-41) || EqGdBAccepted(Inf));
    EXPECT_TRUE(EqQAccepted(0.01) && EqQAccepted(10));
    EXPECT_FALSE(EqQAccepted(0) || EqQAccepted(10.1) || EqQAccepted(-1));
    EXPECT_TRUE(EqTypeAccepted(0) && EqTypeAccepted(19));
    EXPECT_FALSE(EqTypeAccepted(20) || EqTypeAccepted(1.5) || EqTypeAccepted(-1));
}

TEST(Lines, PointSlopeTwoPointsAndVertical)
{
    // YAt(24) = -40 + 0.25·64 = -24; XAt(-30) = -40 + 10/0.25 = 0.
    const TLine l = TLine::FromPointSlope(-40, -40, 0.25f);
    EXPECT_FLOAT_EQ(l.YAt(24), -24);
    EXPECT_FLOAT_EQ(l.XAt(-30), 0);
    // Slope 60/40 = 1.5, so YAt(-90) = -100 + 1.5·(-10) = -115.
    const TLine t = TLine::FromPoints(-80, -100, -40, -40);
    EXPECT_FLOAT_EQ(t.slope, 1.5f);
    EXPECT_FLOAT_EQ(t.YAt(-90), -115);
    // A vertical line reads y as 0 and x as its own x for any argument.
    const TLine v = TLine::FromPoints(3, 1, 3, 7);
    EXPECT_TRUE(v.IsVertical());
    EXPECT_EQ(v.YAt(10), 0);
    EXPECT_EQ(v.XAt(10), 3);
}

TEST(DynamicsRules, SetterClampsAndCrossRules)
{
    // Each row starts from a fresh block, applies the steps and reads one field.
    struct Step {
        // Each enumerator maps to one setter in the switch below; the On steps treat any nonzero
        // value as true.
        enum What { Attack, Release, CompRatio, GateRatio, Comp, Lim, Lin, CompOn, LimOn, LinOn } what;
        float v;
    };
    struct Case {
        const char* what;
        bool allowLineal;
        std::vector<Step> steps;
        // Pointer to the single field read after the steps, compared exactly, so expected values
        // are given to the bit.
        float TDynamicsValues::*field;
        float expected;
    } const cases[] = {
        {"attack minimum", false, {{Step::Attack, 0.5f}}, &TDynamicsValues::TAttack, 2},
        {"release minimum", false, {{Step::Release, 0}}, &TDynamicsValues::TRelease, 1},
        {"attack has no top", false, {{Step::Attack, 5000}}, &TDynamicsValues::TAttack, 5000},
        {"comp ratio low", false, {{Step::CompRatio, 0.5f}}, &TDynamicsValues::CompRatio, 1},
        {"comp ratio high", false, {{Step::CompRatio, 20}}, &TDynamicsValues::CompRatio, 10},
        {"gate ratio high", false, {{Step::GateRatio, 11}}, &TDynamicsValues::GateNoiseRatio, 10},
        {"comp below limiter", false, {{Step::LimOn, 1}, {Step::Lim, -10}, {Step::Comp, -5}},
         &TDynamicsValues::CompThreshold, -10.1f},
        {"comp top without limiter", false, {{Step::Comp, 9}}, &TDynamicsValues::CompThreshold, 5},
        {"comp floor", false, {{Step::Comp, -100}}, &TDynamicsValues::CompThreshold, -80},
        {"comp above linear", true, {{Step::LinOn, 1}, {Step::Comp, -60}}, &TDynamicsValues::CompThreshold,
         float(double(-51.666668f) + 0.1)},
        {"lim floor", false, {{Step::Lim, -60}}, &TDynamicsValues::LimThreshold, -40},
        {"lim top", false, {{Step::Lim, 8}}, &TDynamicsValues::LimThreshold, 5},
        {"lim above comp", false, {{Step::CompOn, 1}, {Step::Comp, -20}, {Step::Lim, -60}},
         &TDynamicsValues::LimThreshold, -19.9f},
        {"lin below comp", true, {{Step::CompOn, 1}, {Step::Lin, 0}}, &TDynamicsValues::LinealThreshold,
         float(double(-23.333334f) - 0.1)},
        {"lin below limiter", true, {{Step::LimOn, 1}, {Step::Lim, -30}, {Step::Lin, -10}},
         &TDynamicsValues::LinealThreshold, -30.1f},
        {"lin top", true, {{Step::Lin, 7}}, &TDynamicsValues::LinealThreshold, 5},
        {"lin floor", true, {{Step::Lin, -81}}, &TDynamicsValues::LinealThreshold, -80},
        // switching a section on re-applies its own rule to its stored threshold
        {"limiter on moves its threshold", false, {{Step::CompOn, 1}, {Step::Comp, 0}, {Step::LimOn, 1}},
         &TDynamicsValues::LimThreshold, 5},
        {"comp on below limiter", false, {{Step::LimOn, 1}, {Step::Lim, -40}, {Step::Comp, -30}, {Step::CompOn, 1}},
         &TDynamicsValues::CompThreshold, -40.1f},
        {"linear not allowed", false, {{Step::LinOn, 1}, {Step::Lin, -10}}, &TDynamicsValues::LinealThreshold, -10},
    };
    for (const Case& c : cases) {
        // A fresh model per row keeps earlier rows' thresholds from feeding the cross rules.
        TDynamicsModel m(c.allowLineal);
        for (const Step& s : c.steps) {
            switch (s.what) {
            case Step::Attack: m.SetTAttack(s.v); break;
            case Step::Release: m.SetTRelease(s.v); break;
            case Step::CompRatio: m.SetComp_Ratio(s.v); break;
            case Step::GateRatio: m.SetGateNoise_Ratio(s.v); break;
            case Step::Comp: m.SetComp_Threshold(s.v); break;
            case Step::Lim: m.SetLim_Threshold(s.v); break;
            case Step::Lin: m.SetLineal_Threshold(s.v); break;
            case Step::CompOn: m.SetComp_Enabled(s.v != 0); break;
            case Step::LimOn: m.SetLimiter_Enabled(s.v != 0); break;
            case Step::LinOn: m.SetLineal_Enabled(s.v != 0); break;
            }
        }
        EXPECT_EQ(m.Values().*c.field, c.expected) << c.what;
    }

    TDynamicsModel m(false);
    // Setters report whether the stored value changed: refused, clamped to the same value, NaN, or
    // repeated settings all give false.
    EXPECT_FALSE(m.SetLineal_Enabled(true)) << "no linear region on this block";
    EXPECT_FALSE(m.Values().LinealEnabled);
    EXPECT_FALSE(m.SetComp_Ratio(0.5f)) << "clamped to the stored 1: no change";
    EXPECT_FALSE(m.SetGain(NaN));
    EXPECT_TRUE(m.SetGain(-3));
    EXPECT_FALSE(m.SetGain(-3));
}

TEST(DynamicsRules, TransferCurves)
{
    struct Case {
        const char* what;
        TDynamicsValues v;
        std::vector<TKneePoint> knees; // at k = 0, 1, 2, 4, 8
        float maxLevel;
    };
    // Initial(false) is the unprocessed block; the other sets switch sections on over it.
    TDynamicsValues plain = TDynamicsValues::Initial(false);
    TDynamicsValues compLim = plain;
    compLim.CompressorEnabled = compLim.LimiterEnabled = true;
    compLim.CompThreshold = -20;
    compLim.CompRatio = 4;
    compLim.LimThreshold = 0;
    TDynamicsValues all = plain;
    all.GateNoiseEnabled = all.CompressorEnabled = all.LimiterEnabled = true;
    all.GateNoiseRatio = 1.5f;
    all.CompThreshold = -40;
    all.CompRatio = 4;
    all.LimThreshold = -30;
    all.Gain = 3;
    TDynamicsValues lineal = TDynamicsValues::Initial(true);
    lineal.LinealEnabled = lineal.CompressorEnabled = true;
    lineal.CompRatio = 2;
    // Worked knees: compLim at input 24 gives -20 + 44/4 = -9, under the 0 limiter; all at -90
    // gives -40 - 50·1.5 = -115 and meets the -30 limiter where -40 + (x+40)/4 = -30, so x = 0;
    // lineal gives -23.333334 + 47.333334/2 ≈ 0.333333 at 24.
    const Case cases[] = {
        {"new block: 1:1", plain, {{-90, -90}, {24, 24}, {24, 24}, {24, 24}, {24, 24}}, 0},
        {"compression never reaches the limiter", compLim,
         {{-90, -90}, {-20, -20}, {-20, -20}, {24, -9}, {24, -9}}, 0},
        {"gate, compressor and limiter", all, {{-90, -115}, {-40, -40}, {-40, -40}, {0, -30}, {24, -30}}, -27},
        {"linear region then compressor", lineal,
         {{-90, -90}, {-51.666668f, -51.666668f}, {-23.333334f, -23.333334f}, {24, 0.3333330f}, {24, 0.3333330f}},
         0},
    };
    for (const Case& c : cases) {
        // The model is built with the same linear permission as the values it loads.
        TDynamicsModel m(c.v.LinealAllow);
        m.Load(c.v);
        const int ks[] = {0, 1, 2, 4, 8};
        for (size_t i = 0; i < 5; ++i) {
            const TKneePoint p = m.getNextThreshold(ks[i]);
            EXPECT_NEAR(p.x, c.knees[i].x, 1e-4) << c.what << " k=" << ks[i];
            EXPECT_NEAR(p.y, c.knees[i].y, 1e-4) << c.what << " k=" << ks[i];
        }
        // In the gate case, -27 matches the -30 limiter plus the gain of 3.
        EXPECT_FLOAT_EQ(m.MaxLevel(), c.maxLevel) << c.what;
    }
}

TEST(DynamicsRules, GateDragRatio)
{
    // Expected values follow (Gain + a + 80) / max(a - x, 0.01), where a is the lowest enabled
    // threshold above the gate.
    TDynamicsModel m(true);
    // nothing above the gate: a = 5
    EXPECT_FLOAT_EQ(m.GateDragRatio(-80), 85.0f / 85.0f);
    EXPECT_FLOAT_EQ(m.GateDragRatio(5), 85.0f / 0.01f) << "divisor at least 0.01";
    m.SetLimiter_Enabled(true);
    m.SetLim_Threshold(-10);
    // a is the limiter's -10: 70/50.
    EXPECT_FLOAT_EQ(m.GateDragRatio(-60), 70.0f / 50.0f);
    m.SetComp_Enabled(true);
    m.SetComp_Threshold(-30);
    m.SetGain(2);
    // a becomes the compressor's -30, and the gain of 2 adds to the numerator: 52/40.
    EXPECT_FLOAT_EQ(m.GateDragRatio(-70), 52.0f / 40.0f);
    m.SetLineal_Enabled(true);
    // The linear threshold, lower still, becomes a.
    EXPECT_FLOAT_EQ(m.GateDragRatio(-70), float((2 + double(-51.666668f) + 80) / (double(-51.666668f) + 70)));
}

TEST(DynamicsRules, OldFilePointsAndHostileValues)
{
    const TDynamicsValues cur = TDynamicsValues::Initial(false);
    // Gate slope from (-80,-100) to (-40,-40) is 1.5; compressor slope to (0,-30) is 10/40, read
    // as ratio 4; the third point's output gives the limiter threshold.
    const TDynamicsValues v = DynamicsFromOldPoints(cur, {-80, -100}, {-40, -40}, {0, -30}, 15, 30);
    EXPECT_FLOAT_EQ(v.GateNoiseRatio, 1.5f);
    EXPECT_TRUE(v.GateNoiseEnabled);
    EXPECT_EQ(v.CompThreshold, -40);
    EXPECT_FLOAT_EQ(v.CompRatio, 4);
    EXPECT_TRUE(v.CompressorEnabled);
    EXPECT_EQ(v.LimThreshold, -30);
    EXPECT_TRUE(v.LimiterEnabled);
    EXPECT_EQ(v.Gain, 0);
    EXPECT_EQ(v.TAttack, 15);
    EXPECT_EQ(v.TRelease, 30);

    // Points on one vertical, flat segments and NaN give finite ratios within 1..10.
    const TKneePoint hostile[][3] = {
        {{-40, -100}, {-40, -40}, {0, -30}},
        {{-80, -40}, {-40, -40}, {0, -40}},
        {{NaN, NaN}, {NaN, NaN}, {NaN, NaN}},
        {{-80, -100}, {-40, -40}, {Inf, -30}},
        {{-80, -80}, {-40, -40}, {-40, -30}},
    };
    for (const auto& p : hostile) {
        TDynamicsModel m;
        // A NaN attack and a release of -3 go in with the bad points; the release is raised to its
        // minimum 1.
        m.Load(DynamicsFromOldPoints(m.Values(), p[0], p[1], p[2], NaN, -3));
        const TDynamicsValues& r = m.Values();
        for (float x : {r.GateNoiseRatio, r.CompRatio, r.TAttack, r.TRelease, r.Gain})
            EXPECT_TRUE(std::isfinite(x));
        EXPECT_GE(r.GateNoiseRatio, 1);
        EXPECT_LE(r.CompRatio, 10);
        EXPECT_GE(r.CompRatio, 1);
        // Only the release is pinned exactly; other fields need only be finite and within ratio
        // range.
        EXPECT_EQ(r.TRelease, 1);
        for (int k : {0, 1, 2, 4, 8}) {
            const TKneePoint q = m.getNextThreshold(k);
            EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << k;
        }
    }

    // A load of a file's attributes: ratio 0 and tiny times are brought into range, values a
    // valid file holds are kept as they are (no cross rules).
    TDynamicsModel m;
    TDynamicsValues f = m.Values();
    f.CompRatio = 0;
    f.GateNoiseRatio = 50;
    f.TAttack = 0;
    f.TRelease = NaN;
    f.CompressorEnabled = f.LimiterEnabled = true;
    f.CompThreshold = -10;
    f.LimThreshold = -20; // below the compressor: kept as read
    f.LinealEnabled = true; // not allowed on this block
    // Load clamps each field alone, with no cross rules, and returns true because values changed.
    EXPECT_TRUE(m.Load(f));
    EXPECT_EQ(m.Values().CompRatio, 1);
    EXPECT_EQ(m.Values().GateNoiseRatio, 10);
    EXPECT_EQ(m.Values().TAttack, 2);
    // A NaN release read from a file becomes 10, unlike the setter path's floor of 1.
    EXPECT_EQ(m.Values().TRelease, 10);
    EXPECT_EQ(m.Values().LimThreshold, -20);
    // The default model does not allow the linear region, so the flag is dropped.
    EXPECT_FALSE(m.Values().LinealEnabled);
    for (int k : {0, 1, 2, 4, 8}) {
        const TKneePoint q = m.getNextThreshold(k);
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << k;
    }
    EXPECT_FALSE(m.Load(m.Values())) << "the same values change nothing";
}

} // namespace
