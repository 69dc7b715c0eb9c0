// The test processor on a byte-sink unit: its structure, what each key change sends, what
// received messages do, loads, channels and the undo journal.
#include "devices/unit_link.h"
#include "devices/vexo_preseteable.h"
#include "dsp/channel_response.h"
#include "dsp/delays.h"
#include "dsp/gains.h"
#include "dsp/mixer.h"
#include "instances/nh_undo.h"
#include "models/processor/processor.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_method.h"
#include "osc/osc_server.h"
#include "core/wait_helper.h"

#include <QCoreApplication>

#include "tests/dsp/block_test_util.h"
#include "tests/dsp/processor_sink.h"
#include "tests/units/device_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Lets gtest print a QString in failure messages as quoted text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Version handed to the XML loads below.
const TVersion kNew = {2, 1, 0, 1};

// The test processor on a byte-sink unit, with the device's keys.
struct TProcessorHarness : TProcessorSink {
    // Reads a key's text through the harness's root device.
    QString Get(const QString& key) const { return DeviceKeyText(Root.get(), key); }
    // Writes, then lets paced sends still queued go out.
    QString Set(const TKeyPairs& pairs, TUndoJournal* journal = nullptr)
    {
        // Writes under the label "set"; WaitUntil then waits with a limit of 5000 for
        // PendingPacedSends to reach zero, so Sent holds every message the write made before the
        // caller looks at it.
        const QString error = WriteDeviceKeys(Root.get(), pairs, journal, QStringLiteral("set"));
        WaitUntil([] { return PendingPacedSends() == 0; }, 5000);
        return error;
    }
    // Feeds bytes to the server as if the unit had sent them; anything the device sends in reply
    // would land in Sent.
    void Receive(const QByteArray& bytes) { Server->OSCReceiveBytes(bytes); }
    // A message as the unit sends it, with any address.
    static QByteArray Packet(const char* address, const char* types, const std::vector<TOSCArg>& args)
    {
        return blocktest::UnitPacket(address, types, args);
    }
};

} // namespace

TEST(TestProcessor, StructureAndKeys)
{
    TProcessorHarness h;
    IInstance* inst = h.Processor->Instance();
    EXPECT_EQ(inst->GetInstanceTypeName(), QStringLiteral("Test Processor"));
    // 2 + 2 + 6 * 3 + 3 = 25 child blocks, the same 25 block tables that DeviceKeyTables reports
    // alongside the channels table.
    ASSERT_EQ(inst->GetChildsCount(), 2 + 2 + 6 * 3 + 3);
    QStringList names;
    for (int i = 0; i < inst->GetChildsCount(); ++i)
        names << inst->getChilds(i)->GetName();
    // Per-channel blocks carry their channel number in the name, e.g. "Input EQ 2" and "XOver 1",
    // while Mixer, Outputs and Delays Out are single blocks.
    for (const char* n : {"Input EQ 2", "Input Gains", "Delays In", "Output EQ 6", "XOver 1", "Comp / Lim 3", "Mixer",
                          "Outputs", "Delays Out"})
        EXPECT_TRUE(names.contains(QLatin1String(n))) << n;

    IHasChannels* ch = h.Processor->Channels();
    ASSERT_EQ(ch->GetNInputs(), 2);
    ASSERT_EQ(ch->GetNOutputs(), 6);
    auto blockNames = [](const Ref<IChannel>& c) {
        QStringList l;
        for (int i = 0; i < c->GetChannelBlocksCount(); ++i)
            l << c->getChannelBlocks(i)->GetName();
        return l;
    };
    // Channel indices start at 0: getInputs(1) is input 2, whose chain is its own two numbered
    // blocks plus "Delays In".
    EXPECT_EQ(blockNames(ch->getInputs(1)), (QStringList{"Input EQ 2", "Input Gains", "Delays In"}));
    // Output index 5 is output 6: its own three numbered blocks, then the shared Mixer, Outputs
    // and Delays Out.
    EXPECT_EQ(blockNames(ch->getOutputs(5)),
              (QStringList{"Output EQ 6", "XOver 6", "Comp / Lim 6", "Mixer", "Outputs", "Delays Out"}));
    // An output channel's gain is the very object held by the Outputs block for that index.
    EXPECT_EQ(ch->getOutputs(2)->GetChGain(), h.Processor->BlockByName(QStringLiteral("Outputs"))->Query<IGains>()->getChannels(2));
    EXPECT_EQ(ch->getOutputs(0)->GetChName(), QStringLiteral("Output 1"));

    // Every key of the device; the expected total below comes to 562, and the list is ordered so
    // that "Channels.Input1.Name" comes first and "Delays Out" keys precede "Input Gains" keys.
    const QStringList keys = DeviceKeyList(h.Root.get());
    // + equalizer bands (4 keys), crossover cuts (6 keys per way), dynamics (12 keys)
    EXPECT_EQ(keys.size(), 8 + 2 * 3 + 2 * 6 * 3 + 6 * 3 + 2 + 2 + 6 + (2 * 8 + 6 * 13) * 4 + 6 * 6 + 6 * 12);
    EXPECT_EQ(keys.first(), QStringLiteral("Channels.Input1.Name"));
    EXPECT_LT(keys.indexOf(QStringLiteral("Delays Out.Delay6.Samples")), keys.indexOf(QStringLiteral("Input Gains.Gain1.Invert")));
    // Defaults: an output delay of 1 sample and a master level of 0.
    EXPECT_EQ(h.Get(QStringLiteral("Delays Out.Delay1.Samples")), QStringLiteral("1"));
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Master.Value")), QStringLiteral("0"));
}

TEST(TestProcessor, EachKeyChangeSendsItsMessage)
{
    struct Case {
        TKeyPairs pairs;
        QString hexOrAddress; // the whole message in hex, or its address when the bytes are long
        int messages;
    };
    const Case cases[] = {
        {{{"Outputs.Gain3.Value", 6.0}}, "2f6f7574332f6761696e00002c5466464600000040c00000", 1},
        {{{"Outputs.Master.Value", -3.0}}, "/out-1/gain", 1},
        {{{"Input Gains.Gain2.Mute", true}}, "/in2/gain", 1},
        {{{"Mixer.Out2.In1.Value", -3.0}, {"Mixer.Out2.In1.Invert", true}}, "/out2/matrix/in1", 1},
        {{{"Delays Out.Delay2.Ms", 1.0}}, "2f6f7574322f64656c6179002c5466003f800000", 1},
        {{{"Delays In.Delay1.Samples", 48.0}}, "/in1/delay", 1},
        {{{"Channels.Output3.Name", QStringLiteral("Sub")}}, "/out3/setName", 1},
        {{{"Outputs.Gain3.Value", 0.0}}, "", 0}, // no change, nothing sent
        {{{"Outputs.Gain1.Value", -6.0}, {"Outputs.Gain1.Mute", true}, {"Outputs.Gain1.Invert", true}}, "/out1/gain", 1},
    };
    // Each case starts from a fresh harness, so Sent holds only that case's messages.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs.front().first.toStdString());
        TProcessorHarness h;
        ASSERT_EQ(h.Set(c.pairs), QString());
        ASSERT_EQ(int(h.Sent.size()), c.messages);
        if (c.messages == 0)
            continue;
        const Ref<IOSCMethod>& m = h.Sent[0];
        // A leading '/' marks an expected address; otherwise the whole message's bytes are
        // compared as hex.
        if (c.hexOrAddress.startsWith(QLatin1Char('/')))
            EXPECT_EQ(QString::fromLatin1(m->OSCMethodAddress()), c.hexOrAddress);
        else
            EXPECT_EQ(QString::fromLatin1(m->AsOSCBytes().toHex()), c.hexOrAddress);
        // The live flag comes first and is true without a preset store.
        if (m->OSCParameterCount() > 1)
            EXPECT_TRUE(m->OSCParameters(0)->AsBool());
    }
    // A whole item given together is one message with all of it.
    TProcessorHarness h;
    // Value, mute and invert of one item given together go out as one message: parameter 0 is the
    // live flag and parameters 1 to 3 carry the three keys.
    h.Set({{"Outputs.Gain1.Value", -6.0}, {"Outputs.Gain1.Mute", true}, {"Outputs.Gain1.Invert", true}});
    ASSERT_EQ(h.Sent.size(), 1u);
    // EXPECT_FLOAT_EQ accepts a difference of up to 4 ULPs, so -6.0f passes here as well.
    EXPECT_FLOAT_EQ(h.Sent[0]->OSCParameters(1)->AsFloat(), -6.0000005f);
    EXPECT_TRUE(h.Sent[0]->OSCParameters(2)->AsBool());
    EXPECT_TRUE(h.Sent[0]->OSCParameters(3)->AsBool());
}

TEST(TestProcessor, LiveFlagFollowsAPresetStore)
{
    TProcessorHarness h;
    // A send before the store exists: the store given afterwards still decides.
    ASSERT_EQ(h.Set({{"Input Gains.Gain2.Value", -3.0}}), QString());
    ASSERT_EQ(h.Sent.size(), 1u);
    // With no preset store the live flag is true.
    EXPECT_TRUE(h.Sent[0]->OSCParameters(0)->AsBool());
    // The store exists only from here on, yet it decides the flag of every later send: parameter 0
    // follows SetLiveMode.
    Ref<IPreseteable> store = CreatePreseteable(h.Root.get(), h.Processor->Instance()->GetMsgServer(), 2);
    for (bool live : {false, true}) {
        store->SetLiveMode(live);
        h.Sent.clear();
        // -2 and then -1 differ from the value before each of them, so every Set is a change and
        // sends exactly one message.
        ASSERT_EQ(h.Set({{"Input Gains.Gain2.Value", live ? -1.0 : -2.0}}), QString());
        ASSERT_EQ(h.Sent.size(), 1u);
        EXPECT_EQ(h.Sent[0]->OSCParameters(0)->AsBool(), live);
    }
}

TEST(TestProcessor, BadPairsChangeNothing)
{
    // Each list is refused: an output past the six, a level out of range, NaN, a number for a bool
    // key, an invert the master lacks, an infinite delay, a seventh output name, and an unknown
    // block after a valid pair.
    const TKeyPairs bad[] = {
        {{"Outputs.Gain7.Value", -6.0}},
        {{"Outputs.Gain1.Value", 11.0}},
        {{"Outputs.Gain1.Value", std::nan("")}},
        {{"Outputs.Gain1.Mute", 1.0}},
        {{"Outputs.Master.Invert", true}},
        {{"Delays Out.Delay1.Samples", std::numeric_limits<double>::infinity()}},
        {{"Channels.Output7.Name", QStringLiteral("x")}},
        {{"Outputs.Gain1.Value", -6.0}, {"Nowhere.Gain1.Value", -6.0}},
    };
    for (const TKeyPairs& pairs : bad) {
        SCOPED_TRACE(pairs.back().first.toStdString());
        TProcessorHarness h;
        const QString error = h.Set(pairs);
        // The error starts with the offending key and a colon; even the list whose first pair is
        // valid changes nothing and sends nothing, so a write applies nothing unless every pair is
        // good.
        EXPECT_TRUE(error.startsWith(pairs.back().first + QLatin1Char(':'))) << error.toStdString();
        EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain1.Value")), QStringLiteral("0"));
        EXPECT_TRUE(h.Sent.empty());
    }
    TProcessorHarness h;
    // Negative infinity is an accepted level and reads back as "-inf".
    EXPECT_EQ(h.Set({{"Outputs.Gain1.Value", -std::numeric_limits<double>::infinity()}}), QString());
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain1.Value")), QStringLiteral("-inf"));
}

TEST(TestProcessor, ReceivedMessages)
{
    using P = TProcessorHarness;
    struct Case {
        const char* what;
        QByteArray packet;
        QString key, value;
    };
    // Expected outcomes: outputs 9 and 0 are ignored, master is out -1, a bracket range up to
    // 2000000000 still reaches output 6, NaN is dropped, mixer -1/-1 has no key, 1.0 delay gives
    // 48 samples, 100 on an output is clamped to 700 samples, and renames of output 0 or input 99
    // are ignored.
    const Case cases[] = {
        {"output 2", P::Packet("/out2/gain", "fFF", {-6.0f, true, false}), "Outputs.Gain2.Value", "-6"},
        {"output 2 muted", P::Packet("/out2/gain", "fFF", {-6.0f, true, false}), "Outputs.Gain2.Mute", "true"},
        {"output 9", P::Packet("/out9/gain", "fFF", {-6.0f, true, false}), "Outputs.Gain6.Value", "0"},
        {"output 0", P::Packet("/out0/gain", "fFF", {-6.0f, true, false}), "Outputs.Master.Value", "0"},
        {"master", P::Packet("/out-1/gain/value", "f", {-2.0f}), "Outputs.Master.Value", "-2"},
        {"huge range", P::Packet("/out[1-2000000000]/gain/value", "f", {-1.0f}), "Outputs.Gain6.Value", "-1"},
        {"NaN", P::Packet("/out2/gain/value", "f", {std::nanf("")}), "Outputs.Gain2.Value", "0"},
        {"mixer -1/-1", P::Packet("/out-1/matrix/in-1/value", "f", {-5.0f}), "Mixer.Master.Value", "<none>"},
        {"mixer", P::Packet("/out6/matrix/in2/value", "f", {-5.0f}), "Mixer.Out6.In2.Value", "-5"},
        {"input delay", P::Packet("/in2/delay", "f", {1.0f}), "Delays In.Delay2.Samples", "48"},
        {"output delay clamped", P::Packet("/out1/delay", "f", {100.0f}), "Delays Out.Delay1.Samples", "700"},
        {"rename", P::Packet("/out3/setName", "s", {QStringLiteral("Sub")}), "Channels.Output3.Name", "Sub"},
        {"rename output 0", P::Packet("/out0/setName", "s", {QStringLiteral("X")}), "Channels.Output1.Name", "Output 1"},
        {"rename input 99", P::Packet("/in99/setName", "s", {QStringLiteral("X")}), "Channels.Input2.Name", "Input 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh harness per case, so each packet is judged from the defaults.
        TProcessorHarness h;
        h.Receive(c.packet);
        EXPECT_EQ(h.Get(c.key), c.value);
        // Applying a received message sends nothing back, and AllowTx is true again afterward.
        EXPECT_TRUE(h.Sent.empty()) << "nothing is sent back";
        EXPECT_TRUE(h.Server->AllowTx());
    }
}

TEST(TestProcessor, LoadsSendNothingAndRoundTrip)
{
    TProcessorHarness a;
    // Changes spread over several blocks, including a delay given in Meters and a name with
    // quotes, so the XML must keep each of them.
    a.Set({{"Outputs.Gain3.Value", -6.0}, {"Outputs.Gain3.Mute", true}});
    a.Set({{"Mixer.Out4.In2.Value", -12.5}});
    a.Set({{"Delays Out.Delay6.Ms", 3.0}, {"Delays In.Delay1.Meters", 2.0}});
    a.Set({{"Channels.Input2.Name", QStringLiteral("Vocal \"mic\"")}});
    Ref<IXMLNode> n = NewXMLNode();
    n->SetNodeName(QStringLiteral("Device"));
    SaveObjectToXML(n, a.Root.get());

    TProcessorHarness b;
    LoadObjectFromXML(n, b.Root.get(), kNew);
    // Loading into b applies every value without sending a single message.
    EXPECT_TRUE(b.Sent.empty());
    // Every key of a, read from b, must give the same text.
    for (const QString& k : DeviceKeyList(a.Root.get()))
        EXPECT_EQ(b.Get(k), a.Get(k)) << k.toStdString();
    // The XML constructor builds the same device.
    RegisterTestProcessorType();
    Ref<TKanduObject> c = CreateObjectFromXML(n, kNew);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->className(), QStringLiteral("TTestProcessor"));
    EXPECT_EQ(DeviceKeyList(c.get()), DeviceKeyList(a.Root.get()));
}

TEST(TestProcessor, ChannelPasteAndMismatch)
{
    TProcessorHarness h;
    h.Set({{"Outputs.Gain3.Value", -4.0}, {"Mixer.Out3.In2.Mute", true}, {"Delays Out.Delay3.Samples", 99.0}});
    IHasChannels* ch = h.Processor->Channels();
    // Output index 2 is output 3; its bytes are pasted onto output 5 inside RecordDeviceEdit, so
    // the whole paste becomes one journal step.
    const QByteArray bytes = CopyChannelToBytes(*ch->getOutputs(2));
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    RecordDeviceEdit(h.Root.get(), journal.get(), QStringLiteral("Paste"),
                     [&] { PasteChannelFromBytes(*ch->getOutputs(4), bytes); });
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain5.Value")), h.Get(QStringLiteral("Outputs.Gain3.Value")));
    EXPECT_EQ(h.Get(QStringLiteral("Mixer.Out5.In2.Mute")), QStringLiteral("true"));
    EXPECT_EQ(h.Get(QStringLiteral("Delays Out.Delay5.Samples")), QStringLiteral("99"));
    // Output 4 sits between the source and the target and must stay at its default.
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain4.Value")), QStringLiteral("0"));
    EXPECT_EQ(journal->StepCount(), 1u);
    // One undo puts output 5 back to its defaults: level 0 and 1 sample of delay.
    ASSERT_TRUE(journal->Undo());
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain5.Value")), QStringLiteral("0"));
    EXPECT_EQ(h.Get(QStringLiteral("Delays Out.Delay5.Samples")), QStringLiteral("1"));

    // An input channel's bytes hold 3 blocks: an output with 6 takes nothing from them.
    const QByteArray input = CopyChannelToBytes(*ch->getInputs(0));
    // Snapshot of every key's text, so the refused paste can be shown to change nothing at all.
    const QStringList before = DeviceKeyList(h.Root.get());
    QStringList values;
    for (const QString& k : before)
        values << h.Get(k);
    PasteChannelFromBytes(*ch->getOutputs(0), input);
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(h.Get(before[i]), values[i]) << before[i].toStdString();
    // Bytes that are not XML make the paste throw.
    EXPECT_THROW(PasteChannelFromBytes(*ch->getOutputs(0), QByteArray("<not xml")), Exception);
}

TEST(TestProcessor, ChannelNameEdges)
{
    struct Case {
        const char* what;
        TKeyPairs pairs;
        QString name1;       // Channels.Input1.Name afterwards
        QStringList sent;    // addresses and names sent
    };
    // An empty name means the default: writing it over the default sends nothing, while writing it
    // after a rename restores "Input 1" and sends that name.
    const Case cases[] = {
        {"a rename is sent", {{"Channels.Input1.Name", QStringLiteral("Kick")}}, "Kick", {"/in1/setName Kick"}},
        {"the default name again sends nothing", {{"Channels.Input1.Name", QString()}}, "Input 1", {}},
        {"empty after a rename: the default, sent",
         {{"Channels.Input1.Name", QStringLiteral("Kick")}, {"Channels.Input1.Name", QString()}},
         "Input 1", {"/in1/setName Kick", "/in1/setName Input 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TProcessorHarness h;
        ASSERT_EQ(h.Set(c.pairs), QString());
        EXPECT_EQ(h.Get(QStringLiteral("Channels.Input1.Name")), c.name1);
        QStringList sent;
        // Each sent message is shown as its address, a space, and its first parameter read as a
        // string.
        for (const Ref<IOSCMethod>& m : h.Sent)
            sent << QString::fromLatin1(m->OSCMethodAddress()) + QLatin1Char(' ') + m->OSCParameters(0)->AsString();
        EXPECT_EQ(sent, c.sent);
    }

    // Stored names beyond the device's channels are ignored; missing ones keep theirs.
    TProcessorHarness h;
    Ref<IXMLNode> n = NewXMLNode();
    Ref<IXMLNode> e = n->AddChild(QStringLiteral("Channels"));
    // The node claims 8 inputs on a device with 2 and a negative output count: only the first two
    // input names are taken, and Output1 keeps "Output 1" despite OutputName0.
    e->AddAttribute(QStringLiteral("InputCount"))->SetAsInt(8);
    e->AddAttribute(QStringLiteral("OutputCount"))->SetAsInt(-3);
    Ref<IXMLNode> ins = e->AddChild(QStringLiteral("Inputs"));
    for (int i = 0; i < 8; ++i)
        ins->AddAttribute(QStringLiteral("InputName%1").arg(i))->SetAsStr(QStringLiteral("In %1").arg(i));
    e->AddChild(QStringLiteral("Outputs"))->AddAttribute(QStringLiteral("OutputName0"))->SetAsStr(QStringLiteral("X"));
    LoadChannelNames(*h.Processor->Channels(), n);
    EXPECT_EQ(h.Get(QStringLiteral("Channels.Input1.Name")), QStringLiteral("In 0"));
    EXPECT_EQ(h.Get(QStringLiteral("Channels.Input2.Name")), QStringLiteral("In 1"));
    EXPECT_EQ(h.Get(QStringLiteral("Channels.Output1.Name")), QStringLiteral("Output 1"));
}

// Key lookups are kept between edits: renames, blocks added or removed and devices replaced at
// the same address must still reach the right block.
TEST(TestProcessor, KeysFollowRenamesAddedBlocksAndNewDevices)
{
    TProcessorHarness h;
    // Checks below read this block directly, so they show which block a key write really reached.
    IGains* outputs = h.Processor->BlockByName(QStringLiteral("Outputs"))->Query<IGains>().get();
    auto gainDB = [](IGains* g, int k) { return g->getChannels(k)->GetValueDB(); };
    ASSERT_EQ(h.Set({{"Outputs.Gain3.Value", -3.0}}), QString());
    EXPECT_FLOAT_EQ(gainDB(outputs, 2), -3.0f);

    IInstance* outputsInst = h.Processor->BlockByName(QStringLiteral("Outputs"))->Query<IInstance>().get();
    outputsInst->SetName(QStringLiteral("Outs"));
    // After the rename the old path is unknown, with an error text starting "<key>: unknown key".
    EXPECT_TRUE(h.Set({{"Outputs.Gain3.Value", -4.0}}).startsWith(QStringLiteral("Outputs.Gain3.Value: unknown key")));
    ASSERT_EQ(h.Set({{"Outs.Gain3.Value", -6.0}}), QString());
    EXPECT_FLOAT_EQ(gainDB(outputs, 2), -6.0f);
    // Without a name of its own a block is known by its type name, which may change too.
    outputsInst->SetName(QString());
    // With an empty name the block is found as "Gain", then as "Level" once its type name changes.
    ASSERT_EQ(h.Set({{"Gain.Gain3.Value", -7.0}}), QString());
    outputsInst->SetInstanceTypeName(QStringLiteral("Level"));
    EXPECT_FALSE(h.Set({{"Gain.Gain3.Value", -8.0}}).isEmpty());
    ASSERT_EQ(h.Set({{"Level.Gain3.Value", -9.0}}), QString());
    EXPECT_FLOAT_EQ(gainDB(outputs, 2), -9.0f);
    // A block added later is found, also when another block's path is the start of its own.
    Ref<IGains> extra = CreateGains(DefaultCreateRec());
    extra->SetNChannels(3);
    Ref<IInstance> extraInst = extra.object()->Query<IInstance>();
    extraInst->SetName(QStringLiteral("Level.Gain3"));
    // Before the extra block is added, "Level.Gain3.Value" still reaches Outputs gain 3 (-10), and
    // the extra block's key is refused.
    ASSERT_EQ(h.Set({{"Level.Gain3.Value", -10.0}}), QString());
    // Its key is nobody's before it is added, and then its own.
    EXPECT_FALSE(h.Set({{"Level.Gain3.Gain1.Value", -2.0}}).isEmpty());
    h.Processor->Instance()->AddChild(extraInst);
    // Once added, the longer path "Level.Gain3" wins for "Level.Gain3.Gain1.Value": the extra
    // block's Gain1 gets -2 and Outputs gain 3 stays at -10.
    ASSERT_EQ(h.Set({{"Level.Gain3.Gain1.Value", -2.0}}), QString());
    EXPECT_FLOAT_EQ(gainDB(extra.get(), 0), -2.0f);
    EXPECT_FLOAT_EQ(gainDB(outputs, 2), -10.0f);
    // Removed again, then gone: its keys are unknown and nothing reaches freed memory.
    ASSERT_TRUE(h.Processor->Instance()->DeleteChild(extraInst));
    EXPECT_FALSE(h.Set({{"Level.Gain3.Gain1.Value", -1.0}}).isEmpty());
    h.Processor->Instance()->AddChild(extraInst);
    ASSERT_EQ(h.Set({{"Level.Gain3.Gain1.Value", -1.0}}), QString());
    // With both references dropped and the children cleared, the key must be refused rather than
    // reach the destroyed block.
    extraInst = nullptr;
    extra = nullptr;
    h.Processor->Instance()->Clear();
    EXPECT_FALSE(h.Set({{"Level.Gain3.Gain1.Value", -5.0}}).isEmpty());

    // Devices made and destroyed in turn often reuse one address: each write reaches the
    // device that lives now.
    for (int i = 0; i < 20; ++i) {
        Ref<TKanduObject> device = CreateTestProcessor();
        // Each device gets a different value (-1, -2, ...), so a lookup left over from an earlier
        // device would show up as a wrong gain.
        const double value = -1.0 - i;
        ASSERT_EQ(WriteDeviceKeys(device.get(), {{QStringLiteral("Outputs.Gain2.Value"), value}}, nullptr, QString()), QString());
        auto* p = dynamic_cast<TProcessor*>(device.get());
        EXPECT_FLOAT_EQ(p->BlockByName(QStringLiteral("Outputs"))->Query<IGains>()->getChannels(1)->GetValueDB(), float(value));
        // 26 tables: one for each of the 25 blocks and one for the channels.
        EXPECT_EQ(DeviceKeyTables(device.get()).size(), 25u + 1u); // the blocks and the channels
    }
}

TEST(TestProcessor, DestroyedBlockLeavesItsChannels)
{
    TProcessorHarness h;
    Ref<IChannel> c = h.Processor->Channels()->getOutputs(0);
    const int n = c->GetChannelBlocksCount();
    Ref<IGains> g = CreateGains(DefaultCreateRec());
    c->AddBlock(dynamic_cast<TBlockBase*>(g.object())->Instance());
    // Adding the same block twice counts once: n + 1, not n + 2.
    c->AddBlock(dynamic_cast<TBlockBase*>(g.object())->Instance());
    EXPECT_EQ(c->GetChannelBlocksCount(), n + 1);
    // Dropping the last reference destroys the block, and the channel no longer lists it.
    g = nullptr;
    EXPECT_EQ(c->GetChannelBlocksCount(), n);
}

TEST(Keys, NaturalOrderAndItems)
{
    // Digit runs compare by number (2 before 10, 9 before 10), "A1" comes before "A01b", and a key
    // comes before a longer key that starts with it.
    const std::pair<const char*, const char*> ordered[] = {
        {"Gain2.Value", "Gain10.Value"}, {"Out2.In9.Mute", "Out2.In10.Mute"}, {"A1", "A01b"},
        {"Delays In.Delay1", "Delays Out.Delay1"}, {"x9", "x10"}, {"Gain1", "Gain1.Value"},
    };
    for (auto [a, b] : ordered) {
        EXPECT_TRUE(keys::NaturalLess(QLatin1String(a), QLatin1String(b))) << a << " < " << b;
        EXPECT_FALSE(keys::NaturalLess(QLatin1String(b), QLatin1String(a))) << b << " < " << a;
    }
    QString prefix, rest;
    int n = 0;
    // Splits the first item into its letters, its number and what follows the dot.
    EXPECT_TRUE(keys::SplitItem(QStringLiteral("Out12.In3.Value"), prefix, n, rest));
    EXPECT_EQ(prefix, QStringLiteral("Out"));
    EXPECT_EQ(n, 12);
    EXPECT_EQ(rest, QStringLiteral("In3.Value"));
    // Refused: index zero, a leading zero, no number, no letters, a number too large, and nothing
    // after the item.
    for (const char* bad : {"Gain0.Value", "Gain01.Value", "Gain.Value", "7.Value", "Gain99999999999.Value", "Gain3"})
        EXPECT_FALSE(keys::SplitItem(QLatin1String(bad), prefix, n, rest)) << bad;
}

// Repeated keys are cut once; texts of the same shape, a text changed in place after use and a
// text that does not own its characters must still give their own parts.
TEST(Keys, PartsFollowTheirTexts)
{
    TProcessorHarness h;
    // Tables are fetched once and used for every lookup below, so lookups must follow each text's
    // current characters rather than an earlier result.
    const auto tables = DeviceKeyTables(h.Root.get());
    QString edited = QStringLiteral("Outputs.Gain3.Value");
    const QChar rawChars[] = {u'O', u'u', u't', u'p', u'u', u't', u's', u'.', u'G', u'a', u'i', u'n', u'5', u'.', u'M', u'u', u't', u'e'};
    // fromRawData does not copy: raw reads rawChars directly.
    QString raw = QString::fromRawData(rawChars, qsizetype(std::size(rawChars)));
    struct Case {
        QString full;
        const char* item;
        const char* inner;
    };
    const Case cases[] = {
        {QStringLiteral("Outputs.Gain3.Value"), "Gain3", "Gain3.Value"},
        {QString::fromLatin1("Outputs.Gain4.Value"), "Gain4", "Gain4.Value"},
        {QString::fromLatin1("Outputs.Gain3.Value"), "Gain3", "Gain3.Value"},
        {edited, "Gain3", "Gain3.Value"},
        {raw, "Gain5", "Gain5.Mute"},
        {QString::fromLatin1("Outputs.Gain5.Value"), "Gain5", "Gain5.Value"},
        {QString::fromLatin1("Delays Out.Delay2.Ms"), "Delay2", "Delay2.Ms"},
        {QString::fromLatin1("Delays Out.Delay3.Ms"), "Delay3", "Delay3.Ms"},
        {QString::fromLatin1("Outputs.Gain1.Value"), "Gain1", "Gain1.Value"},
    };
    // Two passes, so the second resolves texts it has already seen and must give the same parts.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.full.toStdString());
            int t = -1;
            QString inner;
            ASSERT_TRUE(ResolveDeviceKey(tables, c.full, t, inner));
            EXPECT_EQ(inner, QLatin1String(c.inner));
            EXPECT_EQ(keys::ItemOf(inner), QLatin1String(c.item));
            // The table's path, a dot and the inner key rebuild the full key.
            EXPECT_EQ(tables[size_t(t)].Path + QLatin1Char('.') + inner, c.full);
        }
    // The same string object, changed in place after it was resolved.
    int t = -1;
    QString inner;
    // Index 12 is the digit of "Outputs.Gain3.Value"; the same QString now reads Gain6 and must
    // resolve to it.
    edited[12] = u'6';
    ASSERT_TRUE(ResolveDeviceKey(tables, edited, t, inner));
    EXPECT_EQ(inner, QStringLiteral("Gain6.Value"));
    EXPECT_EQ(keys::ItemOf(inner), QStringLiteral("Gain6"));
    // The characters behind a raw text changed: its parts follow.
    QChar chars[] = {u'O', u'u', u't', u'p', u'u', u't', u's', u'.', u'G', u'a', u'i', u'n', u'2', u'.', u'M', u'u', u't', u'e'};
    const QString view = QString::fromRawData(chars, qsizetype(std::size(chars)));
    ASSERT_TRUE(ResolveDeviceKey(tables, view, t, inner));
    EXPECT_EQ(inner, QStringLiteral("Gain2.Mute"));
    // The buffer under the view changes without the QString knowing it, and the next lookup must
    // still give Gain4.
    chars[12] = u'4';
    ASSERT_TRUE(ResolveDeviceKey(tables, view, t, inner));
    EXPECT_EQ(inner, QStringLiteral("Gain4.Mute"));
    // ItemOf on a full key keeps everything up to the item, here "Outputs.Gain4".
    EXPECT_EQ(keys::ItemOf(view), QStringLiteral("Outputs.Gain4"));
    chars[12] = u'1';
    EXPECT_EQ(keys::ItemOf(view), QStringLiteral("Outputs.Gain1"));
}

// A change made from inside another change's notices (a linked gain, a key write from a
// handler) gets lists of its own: the outer change's later handlers, its message and its
// journal step are still its own.
TEST(TestProcessor, ChangesFromInsideNoticesStayApart)
{
    TProcessorHarness h;
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    TKanduObject* outputs = h.Processor->BlockByName(QStringLiteral("Outputs"));
    auto* base = dynamic_cast<TBlockBase*>(outputs);
    ASSERT_TRUE(base);
    // Entries are (0 for a gain notice or 1 for a response notice, the index the notice carries).
    std::vector<std::pair<int, int64_t>> seen; // (0 gain, 1 response), index
    int64_t afterLinked = -9;
    size_t afterLinkedCount = 0;
    struct TOwner : TKanduObject {};
    Ref<TKanduObject> owner = Make<TOwner>();
    // When the gain notice for output 1 (index 0) arrives, this handler writes Gain2 through the
    // keys into the same journal, under its own label.
    base->MsgServer()->RegisterMsgHandler(
        MsgGainChanged,
        [&](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            // Gain 1 drags gain 2 along, through the keys and the same journal.
            if (MsgParam<int64_t>(p, 2, -9) == 0) {
                EXPECT_EQ(WriteDeviceKeys(h.Root.get(), {{QStringLiteral("Outputs.Gain2.Value"), -9.0}}, journal.get(),
                                          QStringLiteral("linked")),
                          QString());
                // The notice being handled is still the outer one.
                afterLinked = MsgParam<int64_t>(p, 2, -9);
                afterLinkedCount = p.size();
            }
        },
        owner.get());
    // Registered under owner so that all these handlers go away in one call before the undo.
    for (const QUuid& type : {MsgGainChanged, MsgResponseChanged})
        base->MsgServer()->RegisterMsgHandler(
            type,
            [&seen, type](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
                // The index comes from parameter 2 of a gain notice and parameter 1 of a response
                // notice.
                seen.emplace_back(type == MsgGainChanged ? 0 : 1, MsgParam<int64_t>(p, type == MsgGainChanged ? 2 : 1, -9));
            },
            owner.get());
    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain1.Value"), -3.0}, {QStringLiteral("Outputs.Gain1.Mute"), true}}, journal.get()),
              QString());
    EXPECT_EQ(afterLinked, 0);
    EXPECT_EQ(afterLinkedCount, 3u);
    // Handlers run in the server's order; each change's notices carry its own index, and the
    // outer response notice comes last.
    std::sort(seen.begin(), seen.end() - 1);
    const std::vector<std::pair<int, int64_t>> expected = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain1.Value")), QStringLiteral("-3"));
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain1.Mute")), QStringLiteral("true"));
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain2.Value")), QStringLiteral("-9"));
    // The nested change goes out first, as its own message for Gain2; the outer message for Gain1
    // follows with its value and mute.
    ASSERT_EQ(h.Sent.size(), 2u);
    EXPECT_EQ(h.Sent[0]->OSCMethodAddress(), QByteArray("/out2/gain"));
    EXPECT_EQ(h.Sent[1]->OSCMethodAddress(), QByteArray("/out1/gain"));
    EXPECT_FLOAT_EQ(h.Sent[1]->OSCParameters(1)->AsFloat(), -3.0f);
    EXPECT_TRUE(h.Sent[1]->OSCParameters(2)->AsBool());
    // Two steps, the outer one last; each undoes its own keys.
    EXPECT_EQ(journal->StepCount(), 2u);
    // Three values: Gain2 in "linked", plus Gain1's value and mute in "set", which is on top.
    EXPECT_EQ(journal->ValueCount(), 3u);
    EXPECT_EQ(journal->UndoText(), QStringLiteral("set"));
    // Unregistering first keeps the undo of "set" from setting off another linked write.
    base->MsgServer()->UnregisterMsgOwner(owner.get());
    ASSERT_TRUE(journal->Undo());
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain1.Value")), QStringLiteral("0"));
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain1.Mute")), QStringLiteral("false"));
    // Undoing "set" touches only Gain1; Gain2 goes back to 0 only with the next undo, of "linked".
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain2.Value")), QStringLiteral("-9"));
    EXPECT_EQ(journal->UndoText(), QStringLiteral("linked"));
    ASSERT_TRUE(journal->Undo());
    EXPECT_EQ(h.Get(QStringLiteral("Outputs.Gain2.Value")), QStringLiteral("0"));
}

int main(int argc, char** argv)
{
    // The application object lives for the whole test run, before gtest is set up.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
