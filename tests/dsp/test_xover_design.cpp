#include "dsp/xover_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

TXOverCorte cut(int32_t tipo, int32_t order, float fc)
{
    TXOverCorte c;
    c.SetTipo(tipo);
    c.FFc = fc;
    c.SetN(order);
    return c;
}

bool finite(const TSOSCoefficients& c)
{
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1)
        && std::isfinite(c.a2);
}

TEST(XOverDesign, ButterworthQsAreTheClosedForm)
{
    for (bool low : {true, false}) {
        for (int n = 2; n <= 8; ++n) {
            for (float fc : {80.0f, 1000.0f, 12000.0f, 18000.0f}) {
                const TXOverCutDesign d = DesignXOverCut(cut(low ? XButtL : XButtH, n, fc), low, 48000);
                const int odd = n % 2;
                ASSERT_EQ(int(d.sections.size()), n / 2 + odd);
                for (int k = 0; k < n / 2; ++k) {
                    const double expected = 1.0 / (2.0 * std::sin((2 * k + 1) * std::numbers::pi / (2.0 * n)));
                    const TXOverSection& s = d.sections[size_t(odd + k)];
                    EXPECT_NEAR(s.q, expected, 1e-5) << (low ? "LP " : "HP ") << n << " @" << fc << " k=" << k;
                    EXPECT_EQ(s.type, low ? FPasoBajoQ : FPasoAltoQ);
                    EXPECT_EQ(s.frec, fc);
                }
            }
        }
    }
}

TEST(XOverDesign, ChainShapes)
{
    struct Case {
        const char* what;
        TXOverCorte c;
        bool low;
        int32_t order;
        std::vector<TFilterType> types;
        std::vector<float> qs; // empty: not checked
        std::vector<float> frecs; // empty: not checked
    };
    const Case cases[] = {
        {"LR 3 is designed as 4", cut(XLRL, 3, 1000), true, 4, {FLowPass, FLowPass}, {0.7071f, 0.7071f}, {}},
        {"LR 1 is designed as 2", cut(XLRH, 1, 1000), false, 2, {FHighPass}, {0.5f}, {}},
        {"LR 6", cut(XLRH, 6, 500), false, 6, {FHighPass, FHighPass, FHighPass}, {1, 1, 0.5f}, {}},
        {"BW HP 3: first order then second", cut(XButtH, 3, 1000), false, 3, {FPasoAlto6dB, FPasoAltoQ}, {}, {}},
        {"Bessel LP 1 above its limit", cut(XBesselL, 1, 19000), true, 1, {FPasoBajo6dB}, {}, {18800}},
        {"Bessel LP 1 below its limit", cut(XBesselL, 1, 1000), true, 1, {FPasoBajo6dB}, {}, {1000}},
        // the first-order section moves to its limit and the cut with it
        {"Bessel LP 3 limit moves the cut", cut(XBesselL, 3, 12000), true, 3, {FPasoBajo6dB, FPasoBajoQ}, {},
         {14900, float(14900 / std::sqrt(0.4772))}},
        {"Bessel HP 2", cut(XBesselH, 2, 1000), false, 2, {FPasoAltoQ}, {float(std::sqrt(0.618) / 1.3617)},
         {float(1000 * std::sqrt(0.618))}},
        // every section stays well below Nyquist
        {"Bessel LP 8 at 20 kHz", cut(XBesselL, 8, 20000), true, 8, {FPasoBajoQ, FPasoBajoQ, FPasoBajoQ, FPasoBajoQ},
         {}, {22339.2f, 22339.2f, 22339.2f, 22339.2f}},
        {"custom designs nothing", cut(XCustomL, 4, 1000), true, 4, {}, {}, {}},
        {"bypass designs nothing", cut(XBypass, 4, 1000), true, 0, {}, {}, {}},
        {"unknown family designs nothing", cut(9, 4, 1000), true, 4, {}, {}, {}},
        {"order 0", cut(XButtL, 0, 1000), true, 0, {}, {}, {}},
        {"negative frequency", cut(XButtL, 2, -5), true, 2, {}, {}, {}},
        // the slot decides the side: a high-pass number in the low slot still designs a low pass
        {"H number in the low slot", cut(XButtH, 2, 1000), true, 2, {FPasoBajoQ}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TXOverCutDesign d = DesignXOverCut(c.c, c.low, 48000);
        EXPECT_EQ(d.order, c.order);
        ASSERT_EQ(d.sections.size(), c.types.size());
        for (size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(d.sections[i].type, c.types[i]) << i;
            if (!c.qs.empty()) {
                EXPECT_FLOAT_EQ(d.sections[i].q, c.qs[i]) << i;
            }
            if (!c.frecs.empty()) {
                EXPECT_NEAR(d.sections[i].frec, c.frecs[i], 0.01) << i;
            }
        }
    }
}

TEST(XOverDesign, CutRecordRules)
{
    TXOverCorte c = cut(XButtL, 4, 1000);
    c.SetTipo(XBypass);
    EXPECT_EQ(c.FN, 0);
    c.SetN(6);
    EXPECT_EQ(c.FN, 0) << "an order set while bypassed is ignored";
    c.SetTipo(XLRL);
    c.SetN(6);
    EXPECT_EQ(c.FN, 6);

    TVia way;
    EXPECT_EQ(way.LowPass.FTipo, XBypass);
    EXPECT_EQ(way.HighPass.FTipo, XBypass);
    EXPECT_EQ(XOverWaySections(way), 0);
    way.LowPass = cut(XLRL, 3, 1000);
    way.HighPass = cut(XCustomH, 5, 100);
    EXPECT_EQ(XOverWaySections(way), 2 + 3) << "custom cuts count their sections";
    TVia other = way;
    EXPECT_EQ(other, way);
    other.HighPass.FFc = 101;
    EXPECT_NE(other, way);
}

TEST(XOverDesign, ChainPlacesLowCutFirstAndStaysFinite)
{
    TVia way;
    way.LowPass = cut(XButtL, 3, 2000);
    way.HighPass = cut(XLRH, 3, 200);
    const TXOverChain chain = BuildXOverChain(way, 48000);
    ASSERT_EQ(chain.sections.size(), 4u);
    EXPECT_EQ(chain.lowOrder, 3);
    EXPECT_EQ(chain.highOrder, 4);
    EXPECT_EQ(chain.sections[0]->GetTipoFiltro(), FPasoBajo6dB);
    EXPECT_EQ(chain.sections[1]->GetTipoFiltro(), FPasoBajoQ);
    EXPECT_EQ(chain.sections[2]->GetTipoFiltro(), FHighPass);
    EXPECT_EQ(chain.sections[3]->GetTipoFiltro(), FHighPass);

    // Odd orders at a quarter of the sample rate: the first-order sections' derived Q is singular
    // there; the chain must still be finite and its sections stable.
    for (int32_t tipo : {XButtL, XBesselH, XButtH}) {
        TVia w;
        (tipo % 2 == 0 ? w.LowPass : w.HighPass) = cut(tipo, 5, 12000);
        const TXOverChain c = BuildXOverChain(w, 48000);
        ASSERT_EQ(c.sections.size(), 3u);
        for (const Ref<ISOS>& s : c.sections) {
            EXPECT_TRUE(finite(s->Coefficients())) << tipo;
            EXPECT_TRUE(std::isfinite(s->GetQ()));
            EXPECT_LT(std::fabs(s->Geta2()), 1.0f);
            EXPECT_LT(std::fabs(s->Geta1()), 2.0f);
        }
    }

    // Sections left undesigned pass through.
    TVia custom;
    custom.LowPass = cut(XCustomL, 4, 1000);
    const TXOverChain cc = BuildXOverChain(custom, 48000);
    ASSERT_EQ(cc.sections.size(), 2u);
    for (const Ref<ISOS>& s : cc.sections)
        EXPECT_EQ(s->Coefficients(), TSOSCoefficients{});
}

} // namespace
