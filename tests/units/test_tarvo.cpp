// The Tarvo on a byte-sink unit: composition, what changes send, what received messages do,
// lock flags, meters and hardware mutes, the whole-preset push and a file round trip.
#include "device_keys.h"
#include "unit_harness.h"

#include "core/wait_helper.h"
#include "core/xml_persist.h"
#include "devices/vexo_preseteable.h"
#include "devices/vexo_server.h"
#include "dsp/delays.h"
#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/gains.h"
#include "dsp/xover.h"
#include "dsp/channel_response.h"
#include "dsp/equ_sospool.h"
#include "dsp/mixer.h"
#include "instances/nh_undo.h"
#include "models/tarvo/tarvo.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Lets gtest print QString values in failure messages as quoted text instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Each test builds its own harness. Root, T and Store are initialised in declaration order, and
// Store's initialiser dereferences T, so these three members must stay in this order.
struct TTarvoHarness : TUnitHarness {
    Ref<TKanduObject> Root = CreateTarvo();
    TTarvo* T = dynamic_cast<TTarvo*>(Root.get());
    IPreseteable* Store = T->Store();

    // Attaching the harness's Link as the device's hardware interface is what makes the unit's
    // outgoing messages show up in Sent and AllSent, which the tests clear and inspect.
    TTarvoHarness() { T->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Link)); }

    // Reads one device key as text through its full key path; for example, "Outputs.Gain1.Value"
    // reads back as "-12" after a preset holding -12 is applied.
    QString Get(const QString& key) const { return DeviceKeyText(Root.get(), key); }
    // Writes a batch of keys and returns an empty string on success. Otherwise it returns error
    // text such as "XOver 1.Way1.LPF.Type: Maximum filters reached!", which tests compare against
    // QString().
    QString Set(const TKeyPairs& pairs) { return WriteDeviceKeys(Root.get(), pairs, nullptr, QStringLiteral("set")); }
    void Receive(const QByteArray& bytes)
    {
        // The bytes enter the server as if they had come from the unit; processEvents then runs
        // the queued handlers so the next Get sees their effect.
        Server->OSCReceiveBytes(bytes);
        QCoreApplication::processEvents();
    }
    // A message as the unit sends it, with any address.
    static QByteArray Packet(const char* address, const char* types, const std::vector<TOSCArg>& args)
    {
        // Any '*' in the address becomes a placeholder byte before the build and is turned back
        // after it, so the packet carries the address with its '*' literally, whatever the builder
        // would do with that character.
        QByteArray a(address);
        a.replace('*', '\x01');
        TOSCMethodFootprint f{a.constData(), types};
        QByteArray bytes = BuildOSCMethod(f, args)->AsOSCBytes();
        bytes.replace('\x01', '*');
        return bytes;
    }
};

// Owns message handlers of a test.
class TOwner : public TKanduObject {
    KANDU_OBJECT("TOwner")
protected:
    // The constructor is protected, so instances are made through Make<TOwner>(), with no parent.
    // The lock-flag test registers a handler under one and removes it by owner at the end.
    TOwner() : TKanduObject(nullptr) {}
};

// Output and band are 1-based, as in the key names. For example, Band(2, 1, 1, 1000, 6, 1) yields
// Output EQ 2.Band1.Type=1, .F=1000, .GdB=6 and .Q=1.
TKeyPairs Band(int output, int band, double type, double f, double g, double q)
{
    const QString p = QStringLiteral("Output EQ %1.Band%2.").arg(output).arg(band);
    return {{p + QStringLiteral("Type"), type}, {p + QStringLiteral("F"), f}, {p + QStringLiteral("GdB"), g},
            {p + QStringLiteral("Q"), q}};
}

} // namespace

TEST(Tarvo, Composition)
{
    TTarvoHarness h;
    EXPECT_EQ(h.T->Instance()->GetInstanceTypeName(), QStringLiteral("Tarvo"));
    EXPECT_EQ(h.T->Instance()->GetInstanceDescription(), QStringLiteral("Processor 2 inputs - 6 outputs"));
    ASSERT_NE(h.Store, nullptr);
    // Fourteen presets, which the file round trip later checks by counting one snapshot element
    // per preset.
    EXPECT_EQ(h.Store->PresetsCount(), 14);
    // The blocks hang under the preset's instance, which the device's own file leaves out;
    // keys still name them right under the device.
    ASSERT_EQ(h.T->Instance()->GetChildsCount(), 1);
    // The only child is the preset's instance; it is not stored itself, yet its blocks still
    // appear as direct device keys.
    IInstance* preset = h.T->Instance()->getChilds(0).get();
    EXPECT_FALSE(preset->GetIsStored());
    // 25 blocks, matching the names used below: Output EQ, XOver and Comp / Lim for each of six
    // outputs (18), Input EQ 1 and 2, Input Gains, Delays In, Mixer, Outputs and Delays Out.
    EXPECT_EQ(preset->GetChildsCount(), 3 + 2 + 6 * 3 + 2);
    const QStringList keys = DeviceKeyList(h.Root.get());
    // Output EQs reach Band13 and input EQs reach Band8; these are the upper bounds that the
    // absent keys and the received band 14 and band 9 cases test from the other side.
    for (const char* k : {"Output EQ 3.Band13.Q", "Input EQ 2.Band8.Type", "XOver 6.Way1.HPF.Frec",
                          "Comp / Lim 3.LinealThreshold", "Delays In.Delay2.Samples", "Outputs.Master.Value"})
        EXPECT_TRUE(keys.contains(QLatin1String(k))) << k;
    // A path through the preset instance is not a key, and one band past each EQ's last does not
    // exist.
    for (const char* k : {"Preset.Mixer.Out1.In1.Mute", "Output EQ 3.Band14.Q", "Input EQ 1.Band9.F"})
        EXPECT_FALSE(keys.contains(QLatin1String(k))) << k;

    // Odd outputs take input 1, even ones input 2: in every preset and the live state.
    for (auto [live, preset] : {std::pair{false, 0}, std::pair{false, 9}, std::pair{true, 0}}) {
        // Get then reads whichever state was just selected: edit presets 0 and 9, then the live
        // state.
        h.Store->SetLiveAndEditPreset(live, preset);
        for (int o = 1; o <= 6; ++o)
            for (int i = 1; i <= 2; ++i)
                EXPECT_EQ(h.Get(QStringLiteral("Mixer.Out%1.In%2.Mute").arg(o).arg(i)),
                          (o % 2 == i % 2) ? QStringLiteral("false") : QStringLiteral("true"))
                    << o << "," << i << " preset " << preset << (live ? " live" : "");
    }
    // Returns to editing preset 0 so the remaining checks read a known state.
    h.Store->SetLiveAndEditPreset(false, 0);

    // index is 0-based, so ctOutput 3 below is Output 4.
    auto names = [&](TChannelType type, int index) {
        Ref<IChannel> ch = type == ctInput ? h.T->Channels()->getInputs(index) : h.T->Channels()->getOutputs(index);
        QStringList out;
        for (int b = 0; b < ch->GetChannelBlocksCount(); ++b)
            out << ch->getChannelBlocks(b)->GetName();
        return out;
    };
    EXPECT_EQ(names(ctInput, 0), (QStringList{"Input EQ 1", "Input Gains", "Delays In"}));
    // The order is the channel's block chain, from EQ through crossover, limiter, mixer and gains
    // to delay.
    EXPECT_EQ(names(ctOutput, 3), (QStringList{"Output EQ 4", "XOver 4", "Comp / Lim 4", "Mixer", "Outputs", "Delays Out"}));
    // Only the channels (here output 6) report a hardware mute; the others channel does not.
    EXPECT_TRUE(h.T->Channels()->getOutputs(5)->GetChHasHWMute());
    EXPECT_FALSE(h.T->Channels()->GetOthersChannel()->GetChHasHWMute());
    // Output delays start at 1 sample, the minimum passed to the output delay creator in the
    // creators-record test.
    EXPECT_EQ(h.Get(QStringLiteral("Delays Out.Delay1.Samples")), QStringLiteral("1"));
}

TEST(Tarvo, ChannelAndMixerPinNamesFollowEachOther)
{
    TTarvoHarness h;
    // The mixer's pins are addressed as (side, index), where side 1 holds the outputs and side 0
    // the inputs, with 0-based indices.
    IInstBlock* pins = h.T->BlockByName(QStringLiteral("Mixer"))->Query<IInstBlock>().get();
    h.T->Channels()->getOutputs(2)->SetChName(QStringLiteral("Sub L"));
    // Renaming output 3 (index 2) renames its mixer pin, while its neighbour keeps the default
    // "Output 4". The link also works the other way, from pin to channel, as shown next.
    EXPECT_EQ(pins->getPins(1, 2)->GetPinName(), QStringLiteral("Sub L"));
    EXPECT_EQ(pins->getPins(1, 3)->GetPinName(), QStringLiteral("Output 4"));
    pins->getPins(0, 1)->SetPinName(QStringLiteral("Right"));
    EXPECT_EQ(h.T->Channels()->getInputs(1)->GetChName(), QStringLiteral("Right"));
    EXPECT_EQ(h.T->Channels()->getInputs(0)->GetChName(), QStringLiteral("Input 1"));
}

TEST(Tarvo, OutputOnesThirteenBandsStarveOnlyCrossoverOne)
{
    TTarvoHarness h;
    TKeyPairs all;
    // Thirteen peaking bands at 100, 200, … 1300 Hz with +3 dB and Q 1 fill 13 sections of output
    // 1's pool.
    for (int b = 1; b <= 13; ++b)
        for (auto& p : Band(1, b, 1, 100.0 * b, 3, 1))
            all.push_back(p);
    ASSERT_EQ(h.Set(all), QString());
    EXPECT_EQ(h.T->Pool(0)->GetUsedSOS(), 13);
    // With those 13 in use, a second-order low-pass on XOver 1 no longer fits and the whole write
    // is refused with that message. XOver 2 accepts the same filter, so the shortage stays within
    // output 1.
    EXPECT_EQ(h.Set({{QStringLiteral("XOver 1.Way1.LPF.Type"), 0.0}, {QStringLiteral("XOver 1.Way1.LPF.Order"), 2.0}}),
              QStringLiteral("XOver 1.Way1.LPF.Type: Maximum filters reached!"));
    EXPECT_EQ(h.Set({{QStringLiteral("XOver 2.Way1.LPF.Type"), 0.0}, {QStringLiteral("XOver 2.Way1.LPF.Order"), 2.0}}),
              QString());
}

TEST(Tarvo, OutputTwosEqualizerMovesOnlyOutputTwosResponse)
{
    TTarvoHarness h;
    std::vector<TChannelResponse> before;
    for (int k = 0; k < 6; ++k)
        before.push_back(ChannelResponse(*h.T->Channels()->getOutputs(k)));
    // A +6 dB band at 1 kHz on output 2.
    ASSERT_EQ(h.Set(Band(2, 1, 1, 1000, 6, 1)), QString());
    for (int k = 0; k < 6; ++k) {
        const TChannelResponse after = ChannelResponse(*h.T->Channels()->getOutputs(k));
        ASSERT_EQ(after.DB.size(), before[size_t(k)].DB.size());
        float moved = 0;
        for (size_t i = 0; i < after.DB.size(); ++i)
            moved = std::max(moved, std::fabs(after.DB[i] - before[size_t(k)].DB[i]));
        // Output 2 (index 1) must move by more than 5 dB somewhere. Every other output must match
        // its earlier response exactly, so an untouched channel's response is recomputed bit for
        // bit.
        if (k == 1)
            EXPECT_GT(moved, 5.0f);
        else
            EXPECT_EQ(moved, 0.0f) << "output " << k + 1;
    }
}

TEST(Tarvo, ChangesSendTheirMessageWithTheStoresLiveFlag)
{
    struct Case {
        TKeyPairs pairs;
        const char* address;
    };
    // Master gain goes to "/out-1/gain", output index -1. Band's four keys for output 4, band 2
    // produce one "/out4/eq/2".
    const Case cases[] = {
        {{{"Outputs.Gain3.Value", 6.0}}, "/out3/gain"},
        {{{"Outputs.Master.Value", -3.0}}, "/out-1/gain"},
        {{{"Input Gains.Gain2.Mute", true}}, "/in2/gain"},
        {{{"Mixer.Out2.In1.Value", -3.0}}, "/out2/matrix/in1"},
        {Band(4, 2, 1, 500, 3, 1), "/out4/eq/2"},
        {{{"Input EQ 2.Band8.GdB", 2.0}}, "/in2/eq/8"},
        {{{"XOver 5.Way1.HPF.Type", 1.0}}, "/out5/xover"},
        {{{"Comp / Lim 6.Gain", 2.0}}, "/out6/dynamic"},
        {{{"Delays In.Delay1.Samples", 48.0}}, "/in1/delay"},
        {{{"Delays Out.Delay6.Samples", 48.0}}, "/out6/delay"},
    };
    for (bool live : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.address) + (live ? " live" : " edit"));
            // A fresh harness per case keeps one case's sends out of the next.
            TTarvoHarness h;
            h.Store->SetLiveAndEditPreset(live, 2);
            // Drops whatever the preset switch sent, so only messages caused by the write are
            // checked.
            h.Sent.clear();
            ASSERT_EQ(h.Set(c.pairs), QString());
            // Sends may be queued, so events are processed before reading the sink.
            QCoreApplication::processEvents();
            const auto sent = h.AllSent();
            ASSERT_GE(sent.size(), 1u);
            // Only the last message is checked, since a change may send others first. Its first
            // argument carries the store's live flag: false while editing preset 2, true when
            // live.
            EXPECT_EQ(Addr(sent.back()), QLatin1String(c.address));
            EXPECT_EQ(sent.back()->OSCParameters(0)->AsBool(), live);
        }

    // Nothing goes out while a preset is applied to the blocks.
    TTarvoHarness h;
    h.Store->SetLiveAndEditPreset(false, 0);
    ASSERT_EQ(h.Set({{"Outputs.Gain1.Value", -12.0}}), QString());
    // Preset 0 captures -12 before the value is moved to 0, so applying it has a real change to
    // make.
    h.Store->getPresets(0)->CaptureInstance();
    ASSERT_EQ(h.Set({{"Outputs.Gain1.Value", 0.0}}), QString());
    QCoreApplication::processEvents();
    h.Sent.clear();
    h.Store->getPresets(0)->ApplyToInstance();
    QCoreApplication::processEvents();
    // The apply restores -12 in the block, yet no "/out1/gain" goes out for it.
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain1.Value")), QStringLiteral("-12"));
    EXPECT_TRUE(h.SentTo("/out1/gain").empty());
}

TEST(Tarvo, ReceivedFormsAreGatedAndBounded)
{
    using P = TTarvoHarness;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        bool live;
        QByteArray packet;
        const char* key;
        const char* expected;
    };
    // In edit mode the single-field forms (/value, /mute) are ignored and only the full "fFF" gain
    // form is taken. Live, the single-field forms apply. Indices out of range (out0, out7, in3,
    // output band 14, input band 9), NaN arguments and wrong argument counts change nothing. A
    // huge input delay is clamped to 8191, the input delay maximum.
    const Case cases[] = {
        {"value in edit", false, P::Packet("/out3/gain/value", "f", {-6.0f}), "Outputs.Gain3.Value", "0"},
        {"mute in edit", false, P::Packet("/in1/gain/mute", "T", {true}), "Input Gains.Gain1.Mute", "false"},
        {"mixer value in edit", false, P::Packet("/out1/matrix/in1/value", "f", {-6.0f}), "Mixer.Out1.In1.Value", "0"},
        {"full in edit", false, P::Packet("/out3/gain", "fFF", {-6.0f, false, false}), "Outputs.Gain3.Value", "-6"},
        {"value live", true, P::Packet("/out3/gain/value", "f", {-6.0f}), "Outputs.Gain3.Value", "-6"},
        {"mixer mute live", true, P::Packet("/out1/matrix/in1/mute", "T", {true}), "Mixer.Out1.In1.Mute", "true"},
        {"out0", true, P::Packet("/out0/gain", "fFF", {-6.0f, true, false}), "Outputs.Master.Value", "0"},
        {"out7", true, P::Packet("/out7/gain", "fFF", {-6.0f, true, false}), "Outputs.Gain6.Value", "0"},
        {"in3", true, P::Packet("/in3/gain", "fFF", {-6.0f, true, false}), "Input Gains.Gain2.Value", "0"},
        {"band 14", true, P::Packet("/out1/eq/14", "ifff", {int32_t(1), 1000.0f, 6.0f, 1.0f}), "Output EQ 1.Band13.Type", "0"},
        {"band 9 of an input", true, P::Packet("/in1/eq/9", "ifff", {int32_t(1), 1000.0f, 6.0f, 1.0f}), "Input EQ 1.Band8.Type", "0"},
        {"NaN gain", true, P::Packet("/out2/gain/value", "f", {nan}), "Outputs.Gain2.Value", "0"},
        {"NaN band", true, P::Packet("/out1/eq/1", "ifff", {int32_t(1), nan, 6.0f, 1.0f}), "Output EQ 1.Band1.Type", "0"},
        {"NaN delay", true, P::Packet("/out1/delay", "f", {nan}), "Delays Out.Delay1.Samples", "1"},
        {"huge delay", true, P::Packet("/in1/delay", "f", {1e30f}), "Delays In.Delay1.Samples", "8191"},
        {"wrong arity", true, P::Packet("/out3/gain", "f", {-6.0f}), "Outputs.Gain3.Value", "0"},
        {"eq wrong arity", true, P::Packet("/out1/eq/1", "if", {int32_t(1), 1000.0f}), "Output EQ 1.Band1.Type", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTarvoHarness h;
        // The mode switch may send messages; processing and clearing here means only the received
        // packet's effects are measured.
        h.Store->SetLiveAndEditPreset(c.live, 0);
        QCoreApplication::processEvents();
        h.Sent.clear();
        h.Receive(c.packet);
        EXPECT_EQ(h.Get(QLatin1String(c.key)), QLatin1String(c.expected));
        // The same emptiness check holds for every case, whether the packet was applied or
        // ignored.
        EXPECT_TRUE(h.Sent.empty()) << "a received change is never sent back";
    }
}

TEST(Tarvo, LockFlagsAreNormalisedOnceThenLockTheirBlocks)
{
    TTarvoHarness h;
    std::vector<uint32_t> reports;
    auto spy = Make<TOwner>();
    // Records the flag word carried in parameter 1 of each flags-changed message; spy is the owner
    // key used to unregister at the end, since the handler captures locals by reference.
    h.T->Device()->MsgServer()->RegisterMsgHandler(
        MsgDevicePasswordFlagsChanged,
        [&](IMsgServer&, const QUuid&, void*, const TMsgParams& p) { reports.push_back(uint32_t(MsgParam<int64_t>(p, 1))); },
        spy.get());

    // Right after the set, the word as written is not acted on: no block is locked yet.
    h.T->Device()->SetPasswordFlags(0x2010000);
    // The store bits disagree: nothing is locked until the normalised word comes back.
    EXPECT_FALSE(h.T->BlockInstance(0)->GetIsLocked());
    EXPECT_FALSE(h.T->BlockByName(QStringLiteral("Mixer"))->Query<IInstance>()->GetIsLocked());
    // The device itself writes back a different word within 2 s; locks follow that word, not the
    // one set.
    WaitUntil([&] { return h.T->Device()->PasswordFlags() == 0x2010040u; }, 2000);
    QCoreApplication::processEvents();
    // Exactly two reports, the set word and then its normalised form, so the write-back happens
    // once and does not loop.
    EXPECT_EQ(reports, (std::vector<uint32_t>{0x2010000u, 0x2010040u})) << "one write-back";
    EXPECT_EQ(h.T->AppliedLockFlags(), 0x2010040u);
    EXPECT_TRUE(h.T->BlockByName(QStringLiteral("Mixer"))->Query<IInstance>()->GetIsLocked());
    EXPECT_FALSE(h.T->BlockByName(QStringLiteral("Outputs"))->Query<IInstance>()->GetIsLocked());
    EXPECT_TRUE(h.Store->IsStoreLocked());
    // A locked block refuses writes with non-empty error text, while an unlocked block in the same
    // device still accepts them.
    EXPECT_FALSE(h.Set({{"Mixer.Out1.In1.Value", -3.0}}).isEmpty());
    EXPECT_EQ(h.Set({{"Outputs.Gain1.Value", -3.0}}), QString());

    // Each bit locks exactly its own blocks.
    struct Row {
        uint32_t bit;
        const char* locked;
        const char* free;
    };
    // Each row pairs a block that bit must lock with a related block it must leave free, such as
    // XOver 6 versus Output EQ 6, or Delays Out versus Delays In.
    const Row rows[] = {{0x20000, "XOver 6", "Output EQ 6"},  {0x40000, "Output EQ 1", "XOver 1"},
                        {0x80000, "Input EQ 2", "Output EQ 2"}, {0x100000, "Comp / Lim 3", "Outputs"},
                        {0x200000, "Outputs", "Input Gains"},   {0x400000, "Input Gains", "Outputs"},
                        {0x800000, "Delays Out", "Delays In"},  {0x1000000, "Delays In", "Delays Out"}};
    for (const Row& r : rows) {
        // Unlike the first word, each single bit is checked immediately after the set, with no
        // wait.
        h.T->Device()->SetPasswordFlags(r.bit);
        EXPECT_TRUE(h.T->BlockByName(QLatin1String(r.locked))->Query<IInstance>()->GetIsLocked()) << r.locked;
        EXPECT_FALSE(h.T->BlockByName(QLatin1String(r.free))->Query<IInstance>()->GetIsLocked()) << r.free;
    }
    h.T->Device()->SetPasswordFlags(0);
    EXPECT_FALSE(h.Store->IsStoreLocked());
    // Every Comp / Lim block reports its lock under the text "Limiters".
    EXPECT_EQ(h.T->LockOf(QStringLiteral("Comp / Lim 5"))->Text, QStringLiteral("Limiters"));
    h.T->Device()->MsgServer()->UnregisterMsgOwner(spy.get());
}

TEST(Tarvo, LevelsAndHardwareMutes)
{
    TTarvoHarness h;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Eight levels (inputs 1–2, then outputs 1–6) followed by a mute mask. Mask 5 is bits 0 and 2,
    // so input 1 (bit 0) and output 1 (bit 2) are muted, and every other channel is not.
    h.Receive(TTarvoHarness::Packet("/Tarvo/setLevels", "ffffffffi",
                                    {-10.0f, nan, -1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f, int32_t(5)}));
    IHasChannels* ch = h.T->Channels();
    EXPECT_TRUE(ch->getInputs(0)->GetChHWMute());
    EXPECT_FALSE(ch->getInputs(1)->GetChHWMute());
    EXPECT_TRUE(ch->getOutputs(0)->GetChHWMute());
    for (int k = 1; k < 6; ++k)
        EXPECT_FALSE(ch->getOutputs(k)->GetChHWMute()) << k;
    EXPECT_FLOAT_EQ(ch->getInputs(0)->GetChSignalLevel(), -10.0f);
    // The NaN level for input 2 still leaves a finite meter value.
    EXPECT_TRUE(std::isfinite(ch->getInputs(1)->GetChSignalLevel()));
    EXPECT_FLOAT_EQ(ch->getOutputs(5)->GetChSignalLevel(), -6.0f);
    // Applying received meters and mutes sends nothing back.
    EXPECT_TRUE(h.Sent.empty());

    // The mute buttons send the mask with zero levels.
    ASSERT_TRUE(h.T->SendHardwareMutes(0x04));
    QCoreApplication::processEvents();
    const auto sent = h.SentTo("/Tarvo/setLevels");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0]->OSCParameterCount(), 9);
    EXPECT_EQ(sent[0]->OSCParameters(8)->AsInt(), 4);
    EXPECT_EQ(sent[0]->OSCParameters(3)->AsFloat(), 0.0f);
}

TEST(Tarvo, MetersOnlyWhileConnectedAboutOnePerPeriod)
{
    TTarvoHarness h;
    // Lets the unit's requests be answered so that Connect can succeed.
    h.AnswerEverything();
    // Half a second while disconnected must produce no level requests.
    PauseProcessingEvents(500);
    EXPECT_TRUE(h.SentTo("/Tarvo/getLevels").empty()) << "none while disconnected";
    ASSERT_TRUE(h.T->Device()->Connect());
    QCoreApplication::processEvents();
    // Connecting registers with the unit once.
    EXPECT_EQ(h.SentTo("/osc/add").size(), 1u);
    const size_t before = h.SentTo("/Tarvo/getLevels").size();
    QElapsedTimer t;
    t.start();
    PauseProcessingEvents(1500);
    // Periods are computed from the measured elapsed time, not the 1500 ms asked for, since the
    // pause can run long. For example, 1500 ms gives 10 periods, so 5 to 11 requests pass.
    const double periods = double(t.elapsed()) / 150.0;
    const double got = double(h.SentTo("/Tarvo/getLevels").size() - before);
    EXPECT_GE(got, periods * 0.5);
    EXPECT_LE(got, periods + 1.0);
}

TEST(Tarvo, WholePresetGoesInTheUnitsOrder)
{
    TTarvoHarness h;
    // Edit preset 3, not live, so every pushed message must carry false.
    h.Store->SetLiveAndEditPreset(false, 3);
    QCoreApplication::processEvents();
    h.Sent.clear();
    h.Store->PresetDownload();
    QCoreApplication::processEvents();
    std::vector<QString> expected;
    // Expected order: output gains 1–6, then master as out-1; per output an eq/init followed by
    // bands 1–13; then all crossovers, all dynamics and all output delays; the 12 matrix points by
    // output then input; then input gains, input EQ bands 1–8 and input delays.
    for (int k = 1; k <= 6; ++k)
        expected.push_back(QStringLiteral("/out%1/gain").arg(k));
    expected.push_back(QStringLiteral("/out-1/gain"));
    for (int k = 1; k <= 6; ++k) {
        expected.push_back(QStringLiteral("/out%1/eq/init").arg(k));
        for (int b = 1; b <= 13; ++b)
            expected.push_back(QStringLiteral("/out%1/eq/%2").arg(k).arg(b));
    }
    for (const char* f : {"/out%1/xover", "/out%1/dynamic", "/out%1/delay"})
        for (int k = 1; k <= 6; ++k)
            expected.push_back(QString::fromLatin1(f).arg(k));
    for (int o = 1; o <= 6; ++o)
        for (int i = 1; i <= 2; ++i)
            expected.push_back(QStringLiteral("/out%1/matrix/in%2").arg(o).arg(i));
    for (int k = 1; k <= 2; ++k)
        expected.push_back(QStringLiteral("/in%1/gain").arg(k));
    for (int k = 1; k <= 2; ++k)
        for (int b = 1; b <= 8; ++b)
            expected.push_back(QStringLiteral("/in%1/eq/%2").arg(k).arg(b));
    for (int k = 1; k <= 2; ++k)
        expected.push_back(QStringLiteral("/in%1/delay").arg(k));
    // 6 + 1 + 6×14 + 18 + 12 + 2 + 16 + 2 = 141.
    ASSERT_EQ(expected.size(), 141u);

    std::vector<QString> got;
    for (const Ref<IOSCMethod>& m : h.AllSent()) {
        const QString a = Addr(m);
        // Preset-management messages are not part of the per-block order and are left out of the
        // comparison.
        if (a.startsWith(QLatin1String("/presets")))
            continue;
        got.push_back(a);
        EXPECT_FALSE(m->OSCParameters(0)->AsBool()) << a.toStdString() << ": edit mode";
    }
    EXPECT_EQ(got, expected);
}

TEST(Tarvo, FileRoundTripKeepsEveryPresetUnderEitherContentClassName)
{
    QString saved;
    {
        TTarvoHarness h;
        // Each seeded preset gets values derived from its index; for p = 5 they are gain -6, input
        // delay 105 and band frequency 205.
        for (int p : {0, 5, 13}) {
            h.Store->SetLiveAndEditPreset(false, p);
            ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -1.0 - p},
                             {QStringLiteral("Delays In.Delay2.Samples"), 100.0 + p}}),
                      QString());
            ASSERT_EQ(h.Set(Band(3, 4, 1, 200.0 + p, 2, 1)), QString());
            h.Store->PresetCurrent()->CaptureInstance();
        }
        // The channel name is set outside any preset and must still survive the file.
        h.T->Channels()->getOutputs(2)->SetChName(QStringLiteral("Sub L"));
        Ref<IXMLNode> node = NewXMLNode();
        SaveObjectToXML(node, h.Root.get());
        QStringList lines;
        node->SaveToLines(lines);
        // The harness is destroyed when this scope ends, so the load below starts from text alone.
        saved = lines.join(QLatin1Char('\n'));
    }
    // Snapshots name the Tarvo's content class; files written when they named the framework's
    // class load the same.
    EXPECT_EQ(saved.count(QStringLiteral("Class=\"TTarvoPreset\"")), 14);
    EXPECT_EQ(saved.count(QStringLiteral("Class=\"TProcessorPreset\"")), 0);
    for (const char* cls : {"TTarvoPreset", "TProcessorPreset"}) {
        SCOPED_TRACE(cls);
        QString text = saved;
        // The first pass loads the file as saved; the second renames every snapshot's class to the
        // framework's name first.
        text.replace(QStringLiteral("Class=\"TTarvoPreset\""), QStringLiteral("Class=\"%1\"").arg(QLatin1String(cls)));
        Ref<IXMLNode> node = NewXMLNode();
        node->LoadFromLines(text.split(QLatin1Char('\n')));
        // Loading is given the program version, as in every file load in these tests.
        Ref<TKanduObject> copy = CreateObjectFromXML(node, TPreseteable::ProgramVersion());
        ASSERT_TRUE(copy);
        auto* t = dynamic_cast<TTarvo*>(copy.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Channels()->getOutputs(2)->GetChName(), QStringLiteral("Sub L"));
        for (int p : {0, 5, 13, 7}) {
            SCOPED_TRACE(p);
            t->Store()->SetLiveAndEditPreset(false, p);
            // Preset 7 was never seeded: gain and input delay must read 0, the latter being the
            // input delay minimum.
            const bool seeded = p != 7;
            auto get = [&](const char* key) {
                // Reads the raw double through the key tables rather than the text form, so that
                // tolerances can apply.
                const auto tables = DeviceKeyTables(copy.get());
                int ti;
                QString k;
                EXPECT_TRUE(ResolveDeviceKey(tables, QLatin1String(key), ti, k)) << key;
                return std::get<double>(*tables[size_t(ti)].Table->KeyRead(k));
            };
            EXPECT_NEAR(get("Outputs.Gain2.Value"), seeded ? -1.0 - p : 0.0, 1e-4);
            EXPECT_DOUBLE_EQ(get("Delays In.Delay2.Samples"), seeded ? 100.0 + p : 0.0);
            // For preset 7 the expected value is the read itself, so the check only proves the key
            // resolves and holds a double.
            EXPECT_NEAR(get("Output EQ 3.Band4.F"), seeded ? 200.0 + p : get("Output EQ 3.Band4.F"), 1e-3);
        }
        // A snapshot taken now names the Tarvo's class again.
        t->Store()->PresetCurrent()->CaptureInstance();
        Ref<IXMLNode> info = t->Store()->PresetCurrent()->PresetInfo();
        ASSERT_TRUE(info);
        // Even after loading the framework class name, a new capture writes TTarvoPreset.
        EXPECT_EQ(info->Attribute(QStringLiteral("Class"))->AsStr(), QStringLiteral("TTarvoPreset"));
    }
}

TEST(Tarvo, BuiltWithItsCreatorsRecordAndAnsweringByRole)
{
    // The record's constructors are the ones used: count them and keep their arguments.
    TTarvo_ModulesCreator creators = DefaultProcessorCreators();
    int eqs = 0, xovers = 0, dynamics = 0;
    std::vector<std::pair<int, int>> delays;
    // Each original creator is copied out before it is replaced, so the wrapper forwards to it
    // instead of calling itself.
    const auto eq = creators.CreateEQ;
    creators.CreateEQ = [&](const TCreateRec& r, const std::function<Ref<IGain>()>& g, const Ref<IFrequencyGenerator>& f) {
        ++eqs;
        return eq(r, g, f);
    };
    const auto xo = creators.CreateXOver;
    creators.CreateXOver = [&](const TCreateRec& r, const Ref<IFrequencyGenerator>& f) {
        ++xovers;
        return xo(r, f);
    };
    const auto dyn = creators.CreateDynamic;
    creators.CreateDynamic = [&](bool lineal, const TCreateRec& r) {
        // A non-lineal dynamic adds 100, so a total of 6 means six lineal limiters and no other
        // kind.
        dynamics += lineal ? 1 : 100;
        return dyn(lineal, r);
    };
    const auto del = creators.CreateDelays;
    creators.CreateDelays = [&](const TCreateRec& r, int max, int min) {
        delays.emplace_back(max, min);
        return del(r, max, min);
    };
    Ref<TKanduObject> root = CreateTarvo(creators);
    auto* t = dynamic_cast<TTarvo*>(root.get());
    ASSERT_NE(t, nullptr);
    // Eight EQs: six outputs and two inputs.
    EXPECT_EQ(eqs, 8);
    EXPECT_EQ(xovers, 6);
    EXPECT_EQ(dynamics, 6);
    // Call order gives the input delays first (maximum 8191, minimum 0), then the output delays
    // (maximum 700, minimum 1). The role queries below confirm which is which.
    EXPECT_EQ(delays, (std::vector<std::pair<int, int>>{{8191, 0}, {700, 1}}));

    // The content is the Tarvo's own class, answers by role and copies as "Preset_Tarvo".
    auto* content = dynamic_cast<TTarvoPreset*>(t->Content());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getClipBoardFormat(), QStringLiteral("Preset_Tarvo"));
    Ref<ITarvoPreset> byRole = content->Query<ITarvoPreset>();
    ASSERT_TRUE(byRole);
    auto block = [&](const QString& name) { return t->BlockByName(name); };
    for (int k = 0; k < 6; ++k) {
        const QString n = QString::number(k + 1);
        // Indices are 0-based; each role accessor returns the same object as the block found by
        // its name.
        EXPECT_EQ(byRole->OutputEQ(k), block(QStringLiteral("Output EQ ") + n)->Query<IEqualizer>().get());
        EXPECT_EQ(byRole->XOver(k), block(QStringLiteral("XOver ") + n)->Query<IXOver>().get());
        EXPECT_EQ(byRole->Limiter(k), block(QStringLiteral("Comp / Lim ") + n)->Query<ILimiterCompressor>().get());
        EXPECT_EQ(t->OutputEQ(k), byRole->OutputEQ(k));
    }
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(byRole->InputEQ(k), block(QStringLiteral("Input EQ %1").arg(k + 1))->Query<IEqualizer>().get());
    // One past the last index returns nullptr instead of a block.
    EXPECT_EQ(byRole->InputEQ(2), nullptr);
    EXPECT_EQ(byRole->OutputEQ(6), nullptr);
    EXPECT_EQ(byRole->Mixer(), t->Mixer());
    EXPECT_EQ(byRole->InputDelays()->GetMax(), 8191);
    EXPECT_EQ(byRole->OutputDelays()->GetMin(), 1);
    EXPECT_EQ(byRole->OutputGains()->GetHasMaster(), true);
    EXPECT_EQ(byRole->InputGains()->GetNChannels(), 2);
}

TEST(Tarvo, FileElementReusesTheKnownUnitOfItsSerialNumber)
{
    Ref<TVexo_Server> server = Make<TVexo_Server>();
    // Loading looks up known units through this server. The hook is reset to nullptr at the end,
    // because it captures the local server.
    GetVexoServer = [&] { return Ref<IVexo_Server>(server); };
    const QString serial = QStringLiteral("00:1A:2B:3C:4D:5E");
    // A file's Tarvo of that serial, with a renamed channel.
    Ref<IXMLNode> node = NewXMLNode();
    {
        Ref<TKanduObject> t = CreateTarvo();
        // The renamed output marks whether a reused unit took the file's content.
        dynamic_cast<TTarvo*>(t.get())->Channels()->getOutputs(0)->SetChName(QStringLiteral("Top"));
        SaveObjectToXML(node, t.get());
        node->Attribute(QStringLiteral("SerialNumber"))->SetAsStr(serial);
    }
    auto load = [&] { return CreateObjectFromXML(node, TPreseteable::ProgramVersion()); };

    // Nothing known: a new model, with the file's serial.
    Ref<TKanduObject> first = load();
    ASSERT_TRUE(dynamic_cast<TTarvo*>(first.get()));
    // With no known unit, loading builds a new Tarvo that carries the file's serial.
    EXPECT_EQ(first->Query<IDevice>()->SerialNumber(), serial);

    // A device learns its serial as a discovered unit's would.
    auto withSerial = [&](Ref<TKanduObject> o) {
        Ref<IXMLNode> n = NewXMLNode();
        SaveObjectToXML(n, o.get());
        n->Attribute(QStringLiteral("SerialNumber"))->SetAsStr(serial);
        LoadObjectFromXML(n, o.get(), TPreseteable::ProgramVersion());
        return o;
    };

    // A unit of another type with that serial is not taken.
    Ref<TKanduObject> other = withSerial(CreateTestProcessor());
    ASSERT_EQ(other->Query<IDevice>()->SerialNumber(), serial);
    // The serial matches but the type does not, so loading still builds a separate Tarvo.
    server->AddDevice(other->Query<IDevice>());
    Ref<TKanduObject> second = load();
    EXPECT_TRUE(dynamic_cast<TTarvo*>(second.get()));
    EXPECT_NE(second.get(), other.get());
    server->RemoveDevice(other->Query<IDevice>());

    // A known Tarvo of that serial (a unit found on the network) takes the element.
    Ref<TKanduObject> known = withSerial(CreateTarvo());
    server->AddDevice(known->Query<IDevice>());
    Ref<TKanduObject> third = load();
    // A known Tarvo with the same serial is returned itself, and the file's channel name is
    // applied to it.
    EXPECT_EQ(third.get(), known.get());
    EXPECT_EQ(dynamic_cast<TTarvo*>(known.get())->Channels()->getOutputs(0)->GetChName(), QStringLiteral("Top"));

    // An element without a serial never matches a known unit.
    node->Attribute(QStringLiteral("SerialNumber"))->SetAsStr(QString());
    // With the serial attribute emptied, loading builds a new object even though a known unit is
    // registered.
    Ref<TKanduObject> fourth = load();
    EXPECT_NE(fourth.get(), known.get());
    server->RemoveDevice(known->Query<IDevice>());
    GetVexoServer = nullptr;
}

int main(int argc, char** argv)
{
    // The tests rely on processEvents, timers and WaitUntil, so an application object must exist
    // before any of them run.
    QCoreApplication app(argc, argv);
    // Both types are registered before any test runs; the file and serial tests create them from
    // XML and by factory.
    RegisterTarvoType();
    RegisterTestProcessorType();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
