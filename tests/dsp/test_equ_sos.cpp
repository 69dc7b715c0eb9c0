/*
 * Tests the second-order section ISOS: its design from type, frequency, gain, Q and sample rate,
 * its change events, its response evaluation and its XML storage, plus TComplex arithmetic. The
 * design helper sets every parameter inside one BeginUpdate/EndUpdate pair so the section is
 * designed once. The at helper evaluates a section at one angular frequency through
 * EvaluateSection, and Events logs B for before-change and C for change so tests can check the
 * count and order of notifications. Many checks compare coefficients with a freshly designed
 * section, so they rely on the design being deterministic.
 */
#include "dsp/equ_sos.h"
#include "dsp/math_complex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double Pi = std::numbers::pi;

// The sample rate is set before the update block; type, frequency, gain and Q go inside it, so
// only the closing EndUpdate computes coefficients.
Ref<ISOS> design(TFilterType type, float frec, float gdB, float q, float fs = 48000)
{
    Ref<ISOS> s = NewSOS();
    s->SetFSample(fs);
    s->BeginUpdate();
    s->SetTipoFiltro(type);
    s->SetFrec(frec);
    s->SetGdB(gdB);
    s->SetQ(q);
    s->EndUpdate();
    return s;
}

// Level and phase of a section at one normalised angular frequency.
TPointResponse at(const ISOS& s, double w)
{
    // The fields run cos w, sin w, cos 2w, sin 2w, the same terms the grid caches for each of its
    // points.
    const TTrigPoint t{std::cos(w), std::sin(w), std::cos(2 * w), std::sin(2 * w)};
    return EvaluateSection(s.Coefficients(), t);
}

bool allFinite(const TSOSCoefficients& c)
{
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1)
        && std::isfinite(c.a2);
}

// Records the events a section fires, in order.
struct Events {
    std::string log;
    void attach(ISOS& s)
    {
        s.SetOnBeforeChange([this](ISOS&) { log += 'B'; });
        s.SetOnChange([this](ISOS&) { log += 'C'; });
    }
};

TEST(Complex, Operations)
{
    const TComplex a(3, 4), b(1, -2);
    EXPECT_EQ(a.SqrMod(), 25);
    EXPECT_EQ(a.Modulus(), 5);
    EXPECT_DOUBLE_EQ(a.Argument(), std::atan2(4.0, 3.0));
    const TComplex q = a / b; // (3+4i)/(1-2i) = -1+2i
    EXPECT_DOUBLE_EQ(q.re, -1);
    EXPECT_DOUBLE_EQ(q.im, 2);
    const TComplex back = q * b;
    EXPECT_DOUBLE_EQ(back.re, 3);
    EXPECT_DOUBLE_EQ(back.im, 4);
}

TEST(SOS, NewSectionPassesThrough)
{
    Ref<ISOS> s = NewSOS();
    EXPECT_EQ(s->Coefficients(), TSOSCoefficients{});
    EXPECT_EQ(s->GetTipoFiltro(), FBypass);
    EXPECT_EQ(s->GetFSample(), 48000.0f);
    EXPECT_EQ(s->GetFrec(), 1000.0f);
    EXPECT_EQ(s->GetQ(), 0.707f);
    EXPECT_EQ(s->GetGdB(), 0.0f);
    Ref<IFrequencyHandler> g = NewFrequencyHandler(48000, 500);
    std::vector<float> dB(500, 0.0f), ph(500, 0.0f);
    // AggregateResponse adds the section's level and phase into the arrays, so a bypass section
    // leaves the zeros untouched.
    s->AggregateResponse(*g, false, ph, dB);
    for (int k = 0; k < 500; ++k) {
        ASSERT_EQ(dB[size_t(k)], 0.0f);
        ASSERT_EQ(ph[size_t(k)], 0.0f);
    }
}

TEST(SOS, ChangeProtocol)
{
    Ref<ISOS> s = NewSOS();
    Events ev;
    ev.attach(*s);

    s->SetTipoFiltro(FPeak); // still flat (0 dB): recomputed, events fired
    EXPECT_EQ(ev.log, "BC");
    s->SetGdB(6);
    EXPECT_EQ(ev.log, "BCBC");
    const TSOSCoefficients peak = s->Coefficients();
    EXPECT_NE(peak, TSOSCoefficients{});

    // equal values, zero Q or frequency and non-finite values change nothing and fire nothing
    ev.log.clear();
    s->SetGdB(6);
    s->SetQ(0);
    s->SetFrec(0);
    s->SetFrec(1000);
    s->SetQ(0.707f);
    s->SetFSample(48000);
    s->SetTipoFiltro(FPeak);
    s->SetGdB(NAN);
    s->SetFrec(INFINITY);
    s->SetQ(NAN);
    EXPECT_EQ(ev.log, "");
    EXPECT_EQ(s->Coefficients(), peak);
    // The rejected Q of 0 left the earlier 0.707 stored, and setting 0.707 again was an equal
    // value.
    EXPECT_EQ(s->GetQ(), 0.707f);

    // one pair of events around nested updates; the design waits for the outermost end
    s->BeginUpdate();
    s->BeginUpdate();
    s->SetFrec(2000);
    s->SetGdB(-3);
    EXPECT_EQ(s->Coefficients(), peak);
    s->EndUpdate();
    // After the inner EndUpdate the before-change event has fired once, but the coefficients and
    // the change event wait for the outer one.
    EXPECT_EQ(ev.log, "B");
    EXPECT_EQ(s->Coefficients(), peak);
    s->EndUpdate();
    EXPECT_EQ(ev.log, "BC");
    EXPECT_EQ(s->Coefficients(), design(FPeak, 2000, -3, 0.707f)->Coefficients());

    // an unmatched EndUpdate leaves the section working
    ev.log.clear();
    s->EndUpdate();
    s->EndUpdate();
    EXPECT_EQ(ev.log, "");
    // Extra EndUpdate calls do not stop later setters from designing at once, as the BC pair and
    // the match with a fresh 3000 Hz design show.
    s->SetFrec(3000);
    EXPECT_EQ(ev.log, "BC");
    EXPECT_EQ(s->Coefficients(), design(FPeak, 3000, -3, 0.707f)->Coefficients());
}

TEST(SOS, ObserverSeesOldCoefficientsBeforeAndNewAfter)
{
    Ref<ISOS> s = design(FLowPass, 500, 0, 0.707f);
    const TSOSCoefficients before = s->Coefficients();
    TSOSCoefficients seenBefore, seenAfter;
    // Each callback receives the section itself, so reading Coefficients in the before-change
    // handler gives the old design and in the change handler the new one.
    s->SetOnBeforeChange([&](ISOS& x) { seenBefore = x.Coefficients(); });
    s->SetOnChange([&](ISOS& x) { seenAfter = x.Coefficients(); });
    s->SetFrec(800);
    EXPECT_EQ(seenBefore, before);
    EXPECT_EQ(seenAfter, design(FLowPass, 800, 0, 0.707f)->Coefficients());
}

TEST(SOS, AssignCopiesDesignButNotSampleRate)
{
    Ref<ISOS> src = design(FHighShelving, 4000, 5, 1.2f, 96000);
    Ref<ISOS> dst = NewSOS();
    Events ev;
    ev.attach(*dst);
    // Assign copies type, frequency, gain and Q with one event pair but keeps the destination's
    // 48000 Hz rate, so the result equals a 48000 Hz design, not the 96000 Hz source.
    dst->Assign(*src);
    EXPECT_EQ(ev.log, "BC");
    EXPECT_EQ(dst->GetTipoFiltro(), FHighShelving);
    EXPECT_EQ(dst->GetFrec(), 4000.0f);
    EXPECT_EQ(dst->GetGdB(), 5.0f);
    EXPECT_EQ(dst->GetQ(), 1.2f);
    EXPECT_EQ(dst->GetFSample(), 48000.0f);
    EXPECT_EQ(dst->Coefficients(), design(FHighShelving, 4000, 5, 1.2f, 48000)->Coefficients());
}

TEST(SOS, FailedDesignKeepsEveryCoefficient)
{
    // Loaded values are not checked: a design that cannot give finite values keeps the old ones.
    struct Case {
        const char* what;
        TFilterType type;
        float frec, gdB, q, fs;
    } cases[] = {
        {"Q 0", FPeak, 1000, 6, 0, 48000},
        {"Q 0 low-pass", FLowPass, 1000, 0, 0, 48000},
        {"all-pass at 0 Hz", FAllPass1stOrder, 0, 0, 0.707f, 48000},
        {"adapted peak at 0 Hz", FPeakAddapt, 0, 6, 0.707f, 48000},
        {"sample rate 0", FLowPass, 1000, 0, 0.707f, 0},
        {"sample rate 0, double precision", FPasoBajo6dB, 1000, 0, 0.707f, 0},
        {"NaN frequency", FHighShelving, NAN, 6, 0.707f, 48000},
        {"overflowing gain", FPeak, 1000, 1e6f, 0.707f, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A valid high-pass supplies known good coefficients that every failing load must leave in
        // place.
        Ref<ISOS> s = design(FHighPass, 250, 0, 0.9f);
        const TSOSCoefficients good = s->Coefficients();
        if (c.fs != 48000)
            s->SetFSample(c.fs);
        s->LoadValues(c.type, c.frec, c.gdB, c.q);
        EXPECT_EQ(s->Coefficients(), good);
        // The loaded type is stored even though its design was discarded.
        EXPECT_EQ(s->GetTipoFiltro(), c.type); // values are stored as loaded
        EXPECT_TRUE(allFinite(s->Coefficients()));
    }
}

TEST(SOS, LoadValuesFiresOnePairAndStoresUnchecked)
{
    Ref<ISOS> s = NewSOS();
    Events ev;
    ev.attach(*s);
    s->LoadValues(FNotch, 0, 0, 0); // zero frequency and Q are taken as loaded
    EXPECT_EQ(ev.log, "BC");
    EXPECT_EQ(s->GetFrec(), 0.0f);
    EXPECT_EQ(s->GetQ(), 0.0f);
    // The coefficients stay finite here whether the design succeeded or the earlier pass-through
    // values were kept.
    EXPECT_TRUE(allFinite(s->Coefficients()));
}

TEST(SOS, DoublePrecisionFirstOrderPasses)
{
    // 1 kHz at 48 kHz: the replacement Q is sqrt(1-p)/p for the low-pass, -sqrt(1+p)/p for the high-pass.
    const double K = std::tan(Pi * 1000 / 48000), p = (1 - K) / (1 + K);
    Ref<ISOS> lp = design(FPasoBajo6dB, 1000, 6, 0.707f);
    // The low-pass stores 0 dB although 6 was requested, and its Q is overwritten with the value
    // derived from p.
    EXPECT_EQ(lp->GetGdB(), 0.0f);
    EXPECT_NEAR(lp->GetQ(), std::sqrt(1 - p) / p, 1e-4);
    EXPECT_NEAR(lp->GetQ(), 0.39995, 1e-4);
    Ref<ISOS> hp = design(FPasoAlto6dB, 1000, 0, 0.707f);
    EXPECT_NEAR(hp->GetQ(), -1.5622, 1e-4);
    EXPECT_EQ(hp->GetTipoFiltro(), FPasoAlto6dB);
    // same section as the single-precision first-order forms, to rounding
    const TSOSCoefficients a = lp->Coefficients(), b = design(FLowPass1stOrder, 1000, 0, 0.707f)->Coefficients();
    EXPECT_NEAR(a.b0, b.b0, 1e-7);
    EXPECT_NEAR(a.a1, b.a1, 1e-7);
    EXPECT_NEAR(a.a1, p, 1e-7); // stored negated: y gets +p·y[n-1]

    // fs/4: the replacement Q is singular; the coefficients are still committed and negated
    for (TFilterType t : {FPasoBajo6dB, FPasoAlto6dB}) {
        Ref<ISOS> s = design(t, 12000, 0, 0.8f);
        const TSOSCoefficients c = s->Coefficients();
        EXPECT_TRUE(allFinite(c));
        // At 12000 Hz, K = tan(pi/4) = 1 and p = 0, so the Q formula divides by zero and the given
        // 0.8 stays. With a1 = 0 and b0 = |b1| = 0.5, |H| at w = pi/2 is 0.5*sqrt(2), which is
        // -3.0103 dB.
        EXPECT_EQ(s->GetQ(), 0.8f);
        EXPECT_NEAR(c.a1, 0.0, 1e-7);
        EXPECT_NEAR(c.b0, 0.5, 1e-7);
        EXPECT_NEAR(std::fabs(c.b1), 0.5, 1e-7);
        EXPECT_NEAR(at(*s, Pi / 2).level, -3.0103, 1e-3);
    }
}

TEST(SOS, ZeroGainTypesPassThrough)
{
    // At 0 dB every gain-based type gives pass-through, and so does the out-of-range value 25,
    // which stays flat even at 6 dB.
    for (TFilterType t : {FPeak, FLowShelving, FHighShelving, FLowShelving1stOrder, FHighShelving1stOrder, FPeakAddapt,
                          FZolderPeak, FBypass, TFilterType(25)}) {
        EXPECT_EQ(design(t, 1000, 0, 0.707f)->Coefficients(), TSOSCoefficients{}) << int(t);
    }
    EXPECT_EQ(design(TFilterType(25), 1000, 6, 0.707f)->Coefficients(), TSOSCoefficients{});
}

TEST(SOS, PeakReadsItsGainAtTheNearestGridPoint)
{
    Ref<IFrequencyHandler> g = NewFrequencyHandler(48000, 500);
    // No grid point falls exactly on 1000 Hz (the nearest is around index 275), hence the looser
    // 0.01 dB tolerance there than at the exact angle below.
    int nearest = 0;
    for (int k = 0; k < 500; ++k)
        if (std::fabs(g->getResponseFrec(k) - 1000) < std::fabs(g->getResponseFrec(nearest) - 1000))
            nearest = k;
    for (float gain : {6.0f, -6.0f}) {
        Ref<ISOS> s = design(FPeak, 1000, gain, 0.707f);
        std::vector<float> dB(500, 0.0f), ph(500, 0.0f);
        s->AggregateResponse(*g, false, ph, dB);
        EXPECT_NEAR(dB[size_t(nearest)], gain, 0.01);
        EXPECT_NEAR(at(*s, 2 * Pi * 1000 / 48000).level, gain, 1e-3);
    }
}

TEST(SOS, AdaptedPeakReachesItsGainAtItsFrequency)
{
    // Across gains from -24 to 24 dB, three decades of frequency and Q 1.5, the adapted peak lands
    // within 2e-3 dB of its gain at its own frequency.
    for (float gain : {-24.0f, -12.0f, -6.0f, -1.0f, 2.0f, 6.0f, 12.0f, 24.0f}) {
        for (float f : {100.0f, 1000.0f, 10000.0f}) {
            Ref<ISOS> s = design(FPeakAddapt, f, gain, 1.5f);
            EXPECT_NEAR(at(*s, 2 * Pi * f / 48000).level, gain, 2e-3) << gain << " dB at " << f;
        }
    }
}

TEST(SOS, PhaseHasTheSignOfHOnTheUnitCircle)
{
    // a first-order low-pass lags by 45 degrees at its corner; an all-pass by 90 degrees
    EXPECT_NEAR(at(*design(FLowPass1stOrder, 1000, 0, 0.707f), 2 * Pi * 1000 / 48000).phase, -Pi / 4, 1e-6);
    EXPECT_NEAR(at(*design(FHighPass1stOrder, 1000, 0, 0.707f), 2 * Pi * 1000 / 48000).phase, Pi / 4, 1e-6);
    EXPECT_NEAR(at(*design(FAllPass1stOrder, 1000, 0, 0.707f), 2 * Pi * 1000 / 48000).phase, -Pi / 2, 1e-6);
    // A second-order low-pass lags by 90 degrees at its corner; negative phase means lag.
    EXPECT_NEAR(at(*design(FLowPass, 1000, 0, 0.707f), 2 * Pi * 1000 / 48000).phase, -Pi / 2, 1e-5);
}

TEST(SOS, FirstOrderShelfCutIsTheInverseOfTheBoost)
{
    Ref<IFrequencyHandler> g = NewFrequencyHandler(48000, 500);
    // Boost and cut of equal size, added into the same arrays, cancel to within 1e-4 dB and 1e-5
    // rad at every grid point.
    for (TFilterType t : {FLowShelving1stOrder, FHighShelving1stOrder, FZolderPeak}) {
        std::vector<float> dB(500, 0.0f), ph(500, 0.0f);
        design(t, 700, 6, 0.9f)->AggregateResponse(*g, false, ph, dB);
        design(t, 700, -6, 0.9f)->AggregateResponse(*g, false, ph, dB);
        for (int k = 0; k < 500; ++k) {
            ASSERT_NEAR(dB[size_t(k)], 0, 1e-4) << int(t) << " point " << k;
            ASSERT_NEAR(ph[size_t(k)], 0, 1e-5) << int(t) << " point " << k;
        }
    }
}

TEST(SOS, ZeroOfTheResponseReadsMinus1000)
{
    // a high-pass has an exact zero at DC, a low-pass at w = pi
    struct Case {
        TFilterType type;
        float w;
    } cases[] = {{FHighPass, 0.0f}, {FHighPass1stOrder, 0.0f}, {FLowPass, float(Pi)}};
    for (const auto& c : cases) {
        Ref<ISOS> s = design(c.type, 1000, 0, 0.707f);
        const TTrigPoint t{c.w == 0 ? 1.0 : -1.0, 0.0, 1.0, 0.0};
        const TPointResponse r = EvaluateSection(s->Coefficients(), t);
        // An exact zero of H reads as a floor of -1000 dB instead of minus infinity, with a finite
        // phase.
        EXPECT_EQ(r.level, -1000.0) << int(c.type);
        EXPECT_TRUE(std::isfinite(r.phase));
    }
    Ref<ISOS> s = design(FHighPass, 1000, 0, 0.707f);
    const float hw[] = {0.0f, 0.1f};
    float dB[] = {3, 3}, ph[] = {1, 1};
    // This overload takes raw angular frequencies. At DC the -1000 floor is added to the 3 already
    // there, giving -997; at 0.1 rad the level added is below -3 dB.
    s->AggregateResponse(hw, false, ph, dB);
    EXPECT_EQ(dB[0], -997.0f);
    EXPECT_LT(dB[1], 0.0f);
}

TEST(SOS, PoleOnThePointIsClampedDeterministically)
{
    // stored a1 = 1: denominator 1 - z^-1 vanishes at DC
    struct Case {
        TSOSCoefficients c;
        double level;
    } cases[] = {{{1, 0, 0, 1, 0}, 1000}, {{0, 0, 0, 1, 0}, -1000}, {{1, -1, 0, 1, 0}, -1000}, {{1, 0, 0, 2, -1}, 1000}};
    const TTrigPoint dc{1, 0, 1, 0};
    for (const auto& c : cases) {
        const TPointResponse r = EvaluateSection(c.c, dc);
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.phase, 0.0);
    }
    // huge but finite coefficients stay finite
    const TPointResponse big = EvaluateSection({3e38f, 3e38f, 3e38f, 0, 0}, {0.5, 0.8, -0.5, 0.8});
    EXPECT_TRUE(std::isfinite(big.level));
    EXPECT_TRUE(std::isfinite(big.phase));
}

} // namespace

namespace {

TEST(SOSXml, SavesAndLoadsTheDesignParameters)
{
    Ref<ISOS> s = design(FHighShelving, 1234.5f, -6, 0.707f, 96000);
    Ref<IXMLNode> node = NewXMLNode();
    s->SaveToXML(node);
    // Type is saved as decimal text, while Q and GdB are saved as fixed-width hexadecimal text.
    // There are only four attributes, so a loaded section designs at its own rate.
    EXPECT_EQ(node->Attribute(QStringLiteral("Type"))->AsStr(), QStringLiteral("5"));
    EXPECT_EQ(node->Attribute(QStringLiteral("Q"))->AsStr(), QStringLiteral("00000080BE9FE63F"));
    EXPECT_EQ(node->Attribute(QStringLiteral("GdB"))->AsStr(), QStringLiteral("00000000000018C0"));
    EXPECT_EQ(node->AttributeCount(), 4); // no sample rate, no coefficients

    Ref<ISOS> back = NewSOS();
    std::string log;
    back->SetOnBeforeChange([&](ISOS&) { log += 'B'; });
    back->SetOnChange([&](ISOS&) { log += 'C'; });
    back->LoadFromXML(node, {2, 1, 0, 1});
    EXPECT_EQ(log, "BC");
    EXPECT_EQ(back->GetTipoFiltro(), FHighShelving);
    EXPECT_EQ(back->GetFrec(), 1234.5f);
    EXPECT_EQ(back->GetGdB(), -6.0f);
    EXPECT_EQ(back->GetQ(), 0.707f);
    // The loaded section keeps its default 48000 Hz rate, so it matches a 48000 Hz design rather
    // than the saved 96000 Hz one.
    EXPECT_EQ(back->Coefficients(), design(FHighShelving, 1234.5f, -6, 0.707f)->Coefficients());
}

TEST(SOSXml, OlderFilesHoldDecimalTextAndBadValuesKeepTheDesign)
{
    Ref<IXMLNode> node = NewXMLNode();
    node->AddAttribute(QStringLiteral("Type"))->SetAsInt(258); // a byte on the units: 2
    // The frequency is written with a comma decimal separator and the other values with a dot;
    // both are parsed.
    node->AddAttribute(QStringLiteral("F"))->SetAsStr(QStringLiteral("2500,5"));
    node->AddAttribute(QStringLiteral("GdB"))->SetAsStr(QStringLiteral("3.25"));
    node->AddAttribute(QStringLiteral("Q"))->SetAsStr(QStringLiteral("0.9"));
    Ref<ISOS> s = NewSOS();
    s->LoadFromXML(node, {2, 0, 0, 0});
    EXPECT_EQ(s->GetTipoFiltro(), FLowPass);
    EXPECT_EQ(s->GetFrec(), 2500.5f);
    EXPECT_EQ(s->GetGdB(), 3.25f);
    EXPECT_EQ(s->GetQ(), 0.9f);

    // a newer file with Q 0 and a NaN frequency: stored Q 0 cannot be designed, NaN is not taken
    const TSOSCoefficients good = s->Coefficients();
    Ref<IXMLNode> bad = NewXMLNode();
    bad->AddAttribute(QStringLiteral("Type"))->SetAsInt(2);
    bad->AddAttribute(QStringLiteral("F"))->SetAsFloat(std::nan(""));
    bad->AddAttribute(QStringLiteral("Q"))->SetAsFloat(0);
    // The NaN frequency is not taken, so 2500.5 stays; Q 0 is stored, but its design fails and the
    // previous coefficients remain.
    s->LoadFromXML(bad, {2, 1, 0, 0});
    EXPECT_EQ(s->GetFrec(), 2500.5f);
    EXPECT_EQ(s->GetQ(), 0.0f);
    EXPECT_EQ(s->Coefficients(), good);
}

} // namespace
