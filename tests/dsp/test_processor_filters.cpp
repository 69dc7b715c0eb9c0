// The test processor's equalizers, crossovers and dynamics through device keys and the undo
// journal: shared section pools, refusals, restores as loads, and a channel's summed response.
#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "dsp/channel_response.h"
#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/xover.h"
#include "instances/nh_undo.h"
#include "models/processor/processor.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_method.h"

#include <gtest/gtest.h>

#include <cmath>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct TFixture {
    Ref<TKanduObject> device = CreateTestProcessor();
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    TProcessor& processor() { return *dynamic_cast<TProcessor*>(device.get()); }

    QString set(const TKeyPairs& pairs, TKeyPairs* stored = nullptr)
    {
        return WriteDeviceKeys(device.get(), pairs, journal.get(), QStringLiteral("set"), stored);
    }
    std::optional<TKeyValue> get(const QString& full)
    {
        const std::vector<TDeviceKeyTable> tables = DeviceKeyTables(device.get());
        int t;
        QString key;
        if (!ResolveDeviceKey(tables, full, t, key))
            return std::nullopt;
        return tables[size_t(t)].Table->KeyRead(key);
    }
    template <class I>
    I* block(const QString& name)
    {
        return processor().BlockByName(name)->Query<I>().get();
    }
};

TKeyPairs Band(int output, int band, double type, double f, double g, double q)
{
    const QString p = QStringLiteral("Output EQ %1.Band%2.").arg(output).arg(band);
    return {{p + QStringLiteral("Type"), type}, {p + QStringLiteral("F"), f}, {p + QStringLiteral("GdB"), g},
            {p + QStringLiteral("Q"), q}};
}

TEST(TestProcessorFilters, BlocksKeysAndChannelOrder)
{
    TFixture fx;
    const QStringList keys = DeviceKeyList(fx.device.get());
    for (const char* k : {"Output EQ 3.Band13.Q", "Input EQ 2.Band8.Type", "XOver 6.Way1.HPF.Frec",
                          "Comp / Lim 1.LinealThreshold", "Comp / Lim 6.Gain"})
        EXPECT_TRUE(keys.contains(QLatin1String(k))) << k;
    for (const char* k : {"Output EQ 3.Band14.Q", "Input EQ 1.Band9.F", "Comp / Lim 1.LinealAllow", "Output EQ 1.Gain1.Value"})
        EXPECT_FALSE(keys.contains(QLatin1String(k))) << k;

    auto names = [&](TChannelType type, int index) {
        Ref<IChannel> ch = type == ctInput ? fx.processor().Channels()->getInputs(index)
                                           : fx.processor().Channels()->getOutputs(index);
        QStringList out;
        for (int b = 0; b < ch->GetChannelBlocksCount(); ++b)
            out << ch->getChannelBlocks(b)->GetName();
        return out;
    };
    EXPECT_EQ(names(ctInput, 1), (QStringList{"Input EQ 2", "Input Gains", "Delays In"}));
    EXPECT_EQ(names(ctOutput, 2),
              (QStringList{"Output EQ 3", "XOver 3", "Comp / Lim 3", "Mixer", "Outputs", "Delays Out"}));
}

TEST(TestProcessorFilters, SharedPoolRefusesThroughKeys)
{
    TFixture fx;
    TKeyPairs all;
    for (int b = 1; b <= 13; ++b)
        for (auto& p : Band(1, b, 1, 100.0 * b, 3, 1))
            all.push_back(p);
    EXPECT_EQ(fx.set(all), QString());
    EXPECT_EQ(fx.processor().Pool(0)->GetUsedSOS(), 13);

    const TKeyPairs cut = {{QStringLiteral("XOver 1.Way1.LPF.Type"), 0.0}, {QStringLiteral("XOver 1.Way1.LPF.Order"), 2.0}};
    const size_t steps = fx.journal->StepCount();
    EXPECT_EQ(fx.set(cut), QStringLiteral("XOver 1.Way1.LPF.Type: Maximum filters reached!"));
    EXPECT_EQ(fx.get(QStringLiteral("XOver 1.Way1.LPF.Type")), TKeyValue(8.0)) << "left as it was";
    EXPECT_EQ(fx.journal->StepCount(), steps) << "a refused write is no step";

    // Crossover 2 has its own pool.
    const TKeyPairs cut2 = {{QStringLiteral("XOver 2.Way1.LPF.Type"), 0.0}, {QStringLiteral("XOver 2.Way1.LPF.Order"), 2.0}};
    EXPECT_EQ(fx.set(cut2), QString());
    EXPECT_EQ(fx.block<IXOver>(QStringLiteral("XOver 2"))->getViaChain(0).size(), 1u);

    // A refused band is left as it was, not only bypassed.
    TFixture small;
    for (int b = 1; b <= 13; ++b)
        ASSERT_EQ(small.set(Band(4, b, 4, 200, 3, 1)), QString());
    EXPECT_EQ(small.set({{QStringLiteral("XOver 4.Way1.HPF.Type"), 1.0}, {QStringLiteral("XOver 4.Way1.HPF.Order"), 2.0}}),
              QStringLiteral("XOver 4.Way1.HPF.Type: Maximum filters reached!"));
    EXPECT_EQ(small.set({{QStringLiteral("Output EQ 4.Band13.Type"), 0.0}}), QString()) << "bypass gives a place back";
    EXPECT_EQ(small.set({{QStringLiteral("XOver 4.Way1.HPF.Type"), 1.0}, {QStringLiteral("XOver 4.Way1.HPF.Order"), 2.0}}),
              QString());
    EXPECT_EQ(small.set(Band(4, 13, 1, 5000, 6, 2)), QStringLiteral("Output EQ 4.Band13.Type: Maximum filters reached!"));
    EXPECT_EQ(small.get(QStringLiteral("Output EQ 4.Band13.F")), TKeyValue(200.0));
    EXPECT_EQ(small.get(QStringLiteral("Output EQ 4.Band13.Type")), TKeyValue(0.0));
    EXPECT_LE(small.processor().Pool(3)->GetUsedSOS(), 13);
}

TEST(TestProcessorFilters, UndoRestoresDynamicsAsALoadAndRefusedStepsStay)
{
    TFixture fx;
    const QString d = QStringLiteral("Comp / Lim 2.");
    ASSERT_EQ(fx.set({{d + QStringLiteral("LimiterEnable"), true}, {d + QStringLiteral("LimiterThreshold"), -10.0},
                      {d + QStringLiteral("CompressorEnable"), true}, {d + QStringLiteral("CompressorThreshold"), -20.0}}),
              QString());
    ASSERT_EQ(fx.set({{d + QStringLiteral("CompressorThreshold"), -45.0}, {d + QStringLiteral("LimiterThreshold"), -40.0}}),
              QString());
    // Written through the setters one by one, the compressor would be held below the limiter's
    // -40 and land on -40.1.
    ASSERT_TRUE(fx.journal->Undo());
    EXPECT_EQ(fx.get(d + QStringLiteral("CompressorThreshold")), TKeyValue(-20.0));
    EXPECT_EQ(fx.get(d + QStringLiteral("LimiterThreshold")), TKeyValue(-10.0));
    ASSERT_TRUE(fx.journal->Redo());
    EXPECT_EQ(fx.get(d + QStringLiteral("CompressorThreshold")), TKeyValue(-45.0));

    // Order above 8 is stored as 8 and reported.
    TKeyPairs stored;
    ASSERT_EQ(fx.set({{QStringLiteral("XOver 5.Way1.LPF.Type"), 2.0}, {QStringLiteral("XOver 5.Way1.LPF.Order"), 12.0}},
                     &stored),
              QString());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second, TKeyValue(8.0));

    // A band step whose undo needs a place the pool no longer has: refused, and it stays.
    ASSERT_EQ(fx.set(Band(6, 1, 1, 1000, 6, 1)), QString());
    ASSERT_EQ(fx.set({{QStringLiteral("Output EQ 6.Band1.Type"), 0.0}}), QString());
    // The unit fills the pool meanwhile (received changes are not steps).
    IXOver* x = fx.block<IXOver>(QStringLiteral("XOver 6"));
    TVia full;
    full.LowPass = {8, 5000, XButtL};
    full.HighPass = {8, 50, XButtH};
    ASSERT_TRUE(x->setVias(0, 0, full));
    IEqualizer* eq = fx.block<IEqualizer>(QStringLiteral("Output EQ 6"));
    for (int b = 1; b < 6; ++b)
        eq->getSOS(0, b)->SetTipoFiltro(FPeak);
    ASSERT_EQ(fx.processor().Pool(5)->GetUsedSOS(), 13);
    const size_t steps = fx.journal->StepCount();
    EXPECT_FALSE(fx.journal->Undo());
    EXPECT_EQ(fx.journal->StepCount(), steps);
    EXPECT_TRUE(fx.journal->CanUndo());
    EXPECT_FALSE(fx.journal->CanRedo());
    EXPECT_EQ(fx.get(QStringLiteral("Output EQ 6.Band1.Type")), TKeyValue(0.0));
    // Room again: the same step undoes.
    eq->getSOS(0, 5)->SetTipoFiltro(FBypass);
    EXPECT_TRUE(fx.journal->Undo());
    EXPECT_EQ(fx.get(QStringLiteral("Output EQ 6.Band1.Type")), TKeyValue(1.0));
    EXPECT_EQ(fx.processor().Pool(5)->GetUsedSOS(), 13);
}

TEST(TestProcessorFilters, ChannelResponseSumsEqualizerCrossoverAndGain)
{
    TFixture fx;
    TKeyPairs pairs = Band(3, 2, 1, 1000, 6, 1.5);
    for (auto& p : Band(3, 5, 4, 120, -4, 0.707))
        pairs.push_back(p);
    pairs.push_back({QStringLiteral("XOver 3.Way1.HPF.Type"), 3.0});
    pairs.push_back({QStringLiteral("XOver 3.Way1.HPF.Order"), 4.0});
    pairs.push_back({QStringLiteral("XOver 3.Way1.HPF.Frec"), 80.0});
    pairs.push_back({QStringLiteral("Outputs.Gain3.Value"), -6.0});
    ASSERT_EQ(fx.set(pairs), QString());

    const TChannelResponse r = ChannelResponse(*fx.processor().Channels()->getOutputs(2));
    ASSERT_TRUE(r.Grid);
    IEqualizer* eq = fx.block<IEqualizer>(QStringLiteral("Output EQ 3"));
    IXOver* x = fx.block<IXOver>(QStringLiteral("XOver 3"));
    std::vector<TSOSCoefficients> secs;
    for (int b = 0; b < eq->GetNBands(); ++b)
        secs.push_back(eq->getSOS(0, b)->Coefficients());
    for (const Ref<ISOS>& s : x->getViaChain(0))
        secs.push_back(s->Coefficients());
    ASSERT_EQ(x->getViaChain(0).size(), 2u);
    const float gain = fx.block<IGains>(QStringLiteral("Outputs"))->getChannels(2)->GetValueDB();
    double worst = 0;
    for (int k = 0; k < r.Grid->getResponsePointCount(); ++k) {
        double level = gain;
        for (const TSOSCoefficients& c : secs)
            level += EvaluateSection(c, r.Grid->getResponseTrigArray()[size_t(k)]).level;
        if (level > -60)
            worst = std::max(worst, std::fabs(level - r.DB[size_t(k)]));
    }
    EXPECT_LT(worst, 1e-3);

    // The equalizer moved to 96 kHz leaves the 48 kHz grid: the channel sums the blocks on the
    // grid it takes, never a mix of both.
    eq->SetFSample(96000);
    const TChannelResponse moved = ChannelResponse(*fx.processor().Channels()->getOutputs(2));
    ASSERT_TRUE(moved.Grid);
    EXPECT_EQ(moved.Grid->getSampleFrequency(), 96000);
    // The crossover stays on 48 kHz and is left out; the gain is a level, not a grid response.
    for (size_t k = 0; k < moved.DB.size(); ++k)
        ASSERT_NEAR(moved.DB[k], eq->getResponseDB(0, int(k)) + gain, 1e-4) << k;
}

TEST(TestProcessorFilters, ConnectedUnitGetsOneMessagePerChangeAndNoEcho)
{
    TFixture fx;
    const int oldPacing = DeviceTiming().PlainSendPacingMs;
    DeviceTiming().PlainSendPacingMs = 0;
    std::vector<Ref<IOSCMethod>> sent;
    Ref<IOSCServer> server = CreateOSCServer();
    server->SetOSCOnSendBytes([&](IOSCServer*, const QByteArray& bytes) {
        OSCDecodePacket(bytes, sent);
        return true;
    });
    fx.processor().Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Make<TUnitLink>(server)));

    struct Case {
        TKeyPairs pairs;
        const char* hexOrAddress;
    } const cases[] = {
        {Band(1, 2, 1, 1000, 6, 0.707), "2f6f7574312f65712f3200002c5469666666000000000001447a000040c000003f34fdf4"},
        {{{QStringLiteral("Input EQ 2.Band8.GdB"), -3.0}}, "/in2/eq/8"},
        {{{QStringLiteral("XOver 1.Way1.LPF.Type"), 0.0}, {QStringLiteral("XOver 1.Way1.LPF.Order"), 4.0},
          {QStringLiteral("XOver 1.Way1.HPF.Type"), 1.0}, {QStringLiteral("XOver 1.Way1.HPF.Order"), 4.0}},
         "2f6f7574312f786f766572002c54696969696666000000000000000100000000000000040000000442c80000461c4000"},
        {{{QStringLiteral("Comp / Lim 4.Gain"), -2.0}}, "/out4/dynamic"},
    };
    for (const Case& c : cases) {
        sent.clear();
        ASSERT_EQ(fx.set(c.pairs), QString());
        ASSERT_EQ(sent.size(), 1u) << c.hexOrAddress;
        const QString want = QLatin1String(c.hexOrAddress);
        if (want.startsWith(QLatin1Char('/')))
            EXPECT_EQ(QString::fromLatin1(sent[0]->OSCMethodAddress()), want);
        else
            EXPECT_EQ(QString::fromLatin1(sent[0]->AsOSCBytes().toHex()), want);
    }

    // What the unit sends is applied and not sent back.
    sent.clear();
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(OSCEqualizer::Out, {QStringLiteral("5"), QStringLiteral("3")});
    m->OSCParameters(0)->SetAsInt(5);
    m->OSCParameters(1)->SetAsFloat(9000);
    m->OSCParameters(2)->SetAsFloat(-5);
    m->OSCParameters(3)->SetAsFloat(0.9f);
    server->OSCReceiveBytes(m->AsOSCBytes());
    EXPECT_EQ(fx.get(QStringLiteral("Output EQ 5.Band3.F")), TKeyValue(9000.0));
    EXPECT_EQ(fx.get(QStringLiteral("Output EQ 5.Band3.Type")), TKeyValue(5.0));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(server->AllowTx());
    DeviceTiming().PlainSendPacingMs = oldPacing;
}

} // namespace

namespace {

TEST(TestProcessorFilters, DroppedProcessorGivesItsGridsAndBlocksBack)
{
    auto* gen = dynamic_cast<TFrequencyGen*>(_GetFrequencyGen().get());
    ASSERT_NE(gen, nullptr);
    const int grids = gen->GridCount();
    {
        Ref<TKanduObject> device = CreateTestProcessor();
        IEqualizer* eq = dynamic_cast<TProcessor*>(device.get())->BlockByName(QStringLiteral("Output EQ 1"))->Query<IEqualizer>().get();
        eq->SetFSample(96000);
        EXPECT_EQ(gen->GridCount(), grids + (grids == 0 ? 2 : 1));
    }
    EXPECT_EQ(gen->GridCount(), grids) << "every block gave its grid back";
}

} // namespace
