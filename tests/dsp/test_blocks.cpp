// Gain, gain stage, matrix mixer and delay blocks: value rules, sizes, XML layouts old and new,
// the messages they build and what received messages do to them.
#include "devices/vexo_oscdevice.h"
#include "dsp/delays.h"
#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/gains_osc.h"
#include "dsp/mixer.h"
#include "dsp/xover.h"
#include "core/xml_impl.h"
#include "osc/osc_method.h"

#include <QCoreApplication>

#include "tests/dsp/block_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Readable texts in failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using namespace blocktest;

// Version handed to the loader. The cases that pass kOld read the old attribute names (GainLin,
// Muted, Inverted, Mode, NWays, Output/Input children); the kNew cases read the newer Value
// attribute and the Gains children.
const TVersion kNew = {2, 1, 0, 1};
const TVersion kOld = {1, 9, 0, 0};
// Infinity used as a rejected or silencing input. +inf dB is refused, -inf dB silences, and -inf
// received over OSC is ignored.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Keeps the messages of one block's server.
class TSpy : public TKanduObject {
    KANDU_OBJECT("TSpy")
public:
    // Every message in order of arrival, as its type and parameters. Tests read back() for the
    // latest one and use Count to filter by type.
    std::vector<std::pair<QUuid, TMsgParams>> Got;
    // Called after each message is recorded, while the block is still dispatching it. Tests use it
    // to sample the server's transmit permission at that moment, or to throw from inside the
    // dispatch.
    std::function<void()> OnMessage;
    void Listen(IMsgServer& s, std::initializer_list<QUuid> types)
    {
        // One handler per type, each registered with this spy as owner, so the destructor can
        // remove all of them with one call per server.
        for (const QUuid& t : types)
            s.RegisterMsgHandler(
                t,
                [this](IMsgServer&, const QUuid& type, void*, const TMsgParams& p) {
                    Got.emplace_back(type, p);
                    if (OnMessage)
                        OnMessage();
                },
                this);
        // Remembered only so the destructor can reach each server again.
        FServers.push_back(Ref<IMsgServer>(&s, nullptr));
    }
    // Unregistering by owner matters because every handler captures this. Without it, a server
    // that outlives the spy would call into a destroyed object.
    ~TSpy() override
    {
        for (auto& s : FServers)
            s->UnregisterMsgOwner(this);
    }
    // Counts recorded messages of one type in any order. The tests rely on it for "no message on a
    // refused or repeated change".
    int Count(const QUuid& t) const
    {
        return int(std::count_if(Got.begin(), Got.end(), [&](auto& g) { return g.first == t; }));
    }

protected:
    // Instances are made with Make<TSpy>(), as every test does, rather than on the stack.
    TSpy() = default;

private:
    // Not counted: each server outlives the spy in these tests.
    std::vector<Ref<IMsgServer>> FServers;
};

// Reaches the shared block base behind an interface ref, for Instance, Block and MsgServer. The
// dynamic_cast yields null if the object is not such a block.
template <class T>
TBlockBase* Block(const Ref<T>& r)
{
    return dynamic_cast<TBlockBase*>(r.object());
}


} // namespace

// ---------------------------------------------------------------------------------------------
// Gain

TEST(Gain, DecibelRules)
{
    // Each case runs an action on a fresh gain and gives the expected stored dB, the effective dB,
    // the linear factor and how many times OnChanged fired.
    struct Case {
        const char* what;
        std::function<void(IGain&)> act;
        float db, calcDb, linear;
        int calls;
    };
    // Mute and invert keep the stored dB at 0 while CalcValueDB reports -inf. Refused inputs
    // (negative or NaN linear, NaN or +inf dB) leave 0 dB and fire nothing. Setting 3 dB twice
    // fires once. -6 dB reads back as -6.0000005 dB and 0.5011872 linear.
    const Case cases[] = {
        {"new gain", [](IGain&) {}, 0.0f, 0.0f, 1.0f, 0},
        {"-6 dB", [](IGain& g) { g.SetValueDB(-6); }, -6.0000005f, -6.0000005f, 0.5011872f, 1},
        {"linear 0", [](IGain& g) { g.SetValue(0); }, -kInf, -kInf, 0.0f, 1},
        {"negative linear ignored", [](IGain& g) { g.SetValue(-0.5f); }, 0.0f, 0.0f, 1.0f, 0},
        {"NaN linear ignored", [](IGain& g) { g.SetValue(std::nanf("")); }, 0.0f, 0.0f, 1.0f, 0},
        {"NaN dB ignored", [](IGain& g) { g.SetValueDB(std::nanf("")); }, 0.0f, 0.0f, 1.0f, 0},
        {"+inf dB ignored", [](IGain& g) { g.SetValueDB(kInf); }, 0.0f, 0.0f, 1.0f, 0},
        {"-inf dB silences", [](IGain& g) { g.SetValueDB(-kInf); }, -kInf, -kInf, 0.0f, 1},
        {"muted", [](IGain& g) { g.SetMute(true); }, 0.0f, -kInf, 1.0f, 1},
        {"inverted", [](IGain& g) { g.SetInvert(true); }, 0.0f, -kInf, 1.0f, 1},
        {"same value twice", [](IGain& g) { g.SetValueDB(3); g.SetValueDB(3); }, 3.0f, 3.0f, 1.4125376f, 1},
    };
    // A new gain per case, so the call counter starts at zero and no earlier case leaks in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<IGain> g = CreateGain();
        int calls = 0;
        // The callback counts notifications only; the act runs after it is set, so every change
        // made by the act is counted.
        g->SetOnChanged([&](IGain*) { ++calls; });
        c.act(*g);
        EXPECT_FLOAT_EQ(g->GetValueDB(), c.db);
        EXPECT_FLOAT_EQ(g->CalcValueDB(), c.calcDb);
        EXPECT_FLOAT_EQ(g->GetValue(), c.linear);
        // Here the channel argument makes no difference. The result equals the stored dB, not
        // CalcValueDB, so mute and invert do not show in it.
        EXPECT_FLOAT_EQ(g->GetGainDB(5), c.db);
        EXPECT_EQ(calls, c.calls);
    }
}

// Turning inversion off as allowed does not block SetInvert. Disallowing it again then clears an
// invert that is already set.
TEST(Gain, InvertWithoutCanInvertAndAssign)
{
    Ref<IGain> g = CreateGain();
    int calls = 0;
    g->SetOnChanged([&](IGain*) { ++calls; });
    g->SetCanInvert(false);
    g->SetInvert(true);
    EXPECT_TRUE(g->GetInvert());
    EXPECT_EQ(calls, 1);
    // A second SetCanInvert(false) is not a no-op here: it drops the invert and notifies a second
    // time.
    g->SetCanInvert(false);
    EXPECT_FALSE(g->GetInvert());
    EXPECT_EQ(calls, 2);

    Ref<IGain> other = CreateGain();
    other->SetValueDB(-12);
    other->SetMute(true);
    calls = 0;
    // g differs from other in value and mute, yet Assign must report the whole copy as one change.
    g->Assign(*other);
    EXPECT_EQ(calls, 1) << "an assignment calls once";
    // GainsEqual is the test for "the same gain" after an Assign.
    EXPECT_TRUE(GainsEqual(*g, *other));
    g->Assign(*other);
    EXPECT_EQ(calls, 1) << "assigning an equal gain calls nothing";
}

TEST(Gain, XmlForms)
{
    Ref<IGain> g = CreateGain();
    g->SetValueDB(-6);
    g->SetMute(true);
    Ref<IXMLNode> n = Save(g.object());
    // The stored value is written as this exact hex text. A true mute is written "-1" and a false
    // invert "0".
    EXPECT_EQ(n->Attribute(QStringLiteral("Value"))->AsStr(), QStringLiteral("00000020000018C0"));
    EXPECT_EQ(n->Attribute(QStringLiteral("Mute"))->AsStr(), QStringLiteral("-1"));
    EXPECT_EQ(n->Attribute(QStringLiteral("Invert"))->AsStr(), QStringLiteral("0"));

    // The same values again still tell the observer once; the value reaches a fixed point.
    int calls = 0;
    g->SetOnChanged([&](IGain*) { ++calls; });
    // Reloads the node into the object it was saved from, so every attribute matches what is
    // already held.
    LoadObjectFromXML(n, g, kNew);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Save(g.object())->Attribute(QStringLiteral("Value"))->AsStr(), QStringLiteral("00000020000018C0"));

    // One XML fixture per case. Each gives the version it is read with and the expected dB, mute
    // and invert.
    struct Case {
        const char* what;
        const char* xml;
        TVersion version;
        float db;
        bool mute, invert;
    };
    // Linear values convert to dB: 0.5 gives 20·log10(0.5), about -6.02 dB. "-1" and "True" both
    // read as true, and a comma decimal point is accepted. A non-finite or negative stored value
    // and absent attributes leave the starting -3 dB.
    const Case cases[] = {
        {"old layout", "<G GainLin=\"0.5\" Muted=\"-1\" Inverted=\"True\"/>", kOld, float(20 * std::log10(0.5)), true, true},
        {"old layout, comma", "<G GainLin=\"0,25\"/>", kOld, float(20 * std::log10(0.25)), false, false},
        {"silent gain in a file", "<G Value=\"000000000000F0FF\"/>", kNew, -kInf, false, false},
        {"NaN in a file keeps the value", "<G Value=\"000000000000F87F\"/>", kNew, -3.0f, false, false},
        {"+inf in a file keeps the value", "<G Value=\"000000000000F07F\"/>", kNew, -3.0f, false, false},
        {"negative linear keeps the value", "<G GainLin=\"-2\"/>", kOld, -3.0f, false, false},
        {"missing attributes change nothing", "<G/>", kNew, -3.0f, false, false},
    };
    // Every case starts from -3 dB, so a refused value shows as -3 rather than the default 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<IGain> h = CreateGain();
        h->SetValueDB(-3);
        int s = 0;
        h->SetOnChanged([&](IGain*) { ++s; });
        LoadObjectFromXML(Parse(QString::fromLatin1(c.xml)), h, c.version);
        EXPECT_FLOAT_EQ(h->GetValueDB(), c.db);
        EXPECT_EQ(h->GetMute(), c.mute);
        EXPECT_EQ(h->GetInvert(), c.invert);
        // Exactly one notification per load in every case, even when nothing changed or the input
        // was refused.
        EXPECT_EQ(s, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Gain stage

TEST(Gains, SizesMasterModeAndMessages)
{
    // A gain stage is made from the default create record. It starts with one input and one
    // output, named and described as below.
    Ref<IGains> g = CreateGains(DefaultCreateRec());
    TBlockBase* b = Block(g);
    EXPECT_EQ(b->Instance()->GetInstanceTypeName(), QStringLiteral("Gain"));
    EXPECT_EQ(b->Instance()->GetInstanceDescription(), QStringLiteral("Gain block"));
    EXPECT_EQ(b->Block()->GetNInputs(), 1);
    EXPECT_EQ(b->Block()->GetNOutputs(), 1);
    // The master gain of a gain stage cannot be inverted.
    EXPECT_FALSE(g->GetMaster()->GetCanInvert());

    Ref<TSpy> spy = Make<TSpy>();
    // Listens for every kind of message a gain stage sends, so counts of one type are not
    // disturbed by the others.
    spy->Listen(*b->MsgServer(), {MsgGainChanged, MsgResponseChanged, MsgGainsChannelsChanged, MsgGainsMasterChanged,
                                  MsgGainsStereoModeChanged});
    g->SetNChannels(2);
    g->SetNChannels(4);
    // Counts -1, 257 and 100000 are refused without a message. Only the two real changes, to 2 and
    // then 4, are counted.
    for (int bad : {-1, 257, 100000})
        g->SetNChannels(bad);
    EXPECT_EQ(g->GetNChannels(), 4);
    EXPECT_EQ(spy->Count(MsgGainsChannelsChanged), 2);

    // A channel change is expected to send exactly one MsgGainChanged.
    g->getChannels(3)->SetValueDB(-10);
    ASSERT_EQ(spy->Count(MsgGainChanged), 1);
    // The channel index, 3 counted from zero, is carried as parameter 1 of the last message and
    // parameter 2 of the message just before it.
    EXPECT_EQ(MsgParam<int>(spy->Got.back().second, 1, 99), 3);
    EXPECT_EQ(MsgParam<int>(spy->Got[spy->Got.size() - 2].second, 2, 99), 3);
    g->GetMaster()->SetValueDB(-1);
    // The master is reported with the index -1.
    EXPECT_EQ(MsgParam<int>(spy->Got.back().second, 1, 99), -1);
    EXPECT_FLOAT_EQ(g->GetGainDB(3), -10);
    // GetGainDB takes -1 for the master. An index past the channels, 17 here, yields 0 dB, and
    // getChannels(4) yields null with four channels.
    EXPECT_FLOAT_EQ(g->GetGainDB(-1), -1);
    EXPECT_EQ(g->GetGainDB(17), 0);
    EXPECT_EQ(g->getChannels(4), nullptr);

    // The setter refuses the dual mode and keeps the starting mono.
    g->SetStereoMode(smDual);
    EXPECT_EQ(g->GetStereoMode(), smMono);
    g->SetStereoMode(smStereo);
    // Setting the same stereo mode twice, or the master flag twice, sends one message each.
    g->SetStereoMode(smStereo);
    EXPECT_EQ(spy->Count(MsgGainsStereoModeChanged), 1);
    g->SetHasMaster(true);
    g->SetHasMaster(true);
    EXPECT_EQ(spy->Count(MsgGainsMasterChanged), 1);
    // These changes also mark the instance as modified.
    EXPECT_TRUE(b->Instance()->GetModified());
}

TEST(Gains, XmlRoundTripAndOldLayout)
{
    Ref<IGains> g = CreateGains(DefaultCreateRec());
    g->SetNChannels(3);
    g->SetHasMaster(true);
    g->getChannels(0)->SetValueDB(-6);
    g->getChannels(1)->SetMute(true);
    g->getChannels(2)->SetInvert(true);
    g->GetMaster()->SetValueDB(4);
    g->SetStereoMode(smStereo);
    Ref<IXMLNode> n = Save(g.object());
    // The saved node names its class TGains and writes the channel count on a Gains child.
    EXPECT_EQ(n->Attribute(QStringLiteral("Class"))->AsStr(), QStringLiteral("TGains"));
    EXPECT_EQ(n->Child(QStringLiteral("Gains"))->Attribute(QStringLiteral("Count"))->AsInt(), 3);

    // Builds a new object from the class named in the node.
    Ref<TKanduObject> copy = CreateObjectFromXML(n, kNew);
    Ref<IGains> c = Supports<IGains>(copy);
    ASSERT_TRUE(c);
    // g has a master. The copy is given one too and loaded again, so both key tables can be
    // compared key by key.
    c->SetHasMaster(true);
    LoadObjectFromXML(n, copy.get(), kNew);
    auto* keysA = dynamic_cast<IKeyTable*>(g.object());
    auto* keysB = dynamic_cast<IKeyTable*>(c.object());
    // The same keys in the same order first; then each key must read back the same value.
    ASSERT_EQ(keysA->KeyList(), keysB->KeyList());
    for (const QString& k : keysA->KeyList())
        EXPECT_EQ(keysA->KeyRead(k), keysB->KeyRead(k)) << k.toStdString();
    EXPECT_EQ(c->GetStereoMode(), smStereo);

    // A file may hold the dual mode the setter refuses.
    Ref<IGains> d = CreateGains(DefaultCreateRec());
    // Unlike SetStereoMode, loading accepts StereoMode 2 as dual.
    LoadObjectFromXML(Parse(QStringLiteral("<B StereoMode=\"2\"><Gains Count=\"1\"/></B>")), d, kNew);
    EXPECT_EQ(d->GetStereoMode(), smDual);

    Ref<IGains> old = CreateGains(DefaultCreateRec());
    old->SetHasMaster(true);
    // Old layout: Mode 1 reads as stereo and NWays as the channel count. It uses gain<n> children
    // per channel and gainMaster0 inside gainMasters for the master, all with linear GainLin.
    LoadObjectFromXML(Parse(QStringLiteral("<B Mode=\"1\" NWays=\"2\">\n"
                                           "<gain0 GainLin=\"0.5\" Muted=\"0\" Inverted=\"0\"/>\n"
                                           "<gain1 GainLin=\"2\" Muted=\"-1\" Inverted=\"0\"/>\n"
                                           "<gainMasters><gainMaster0 GainLin=\"0.25\"/></gainMasters>\n"
                                           "</B>")),
                      old, kOld);
    ASSERT_EQ(old->GetNChannels(), 2);
    EXPECT_EQ(old->GetStereoMode(), smStereo);
    // GainLin 0.5 reads back exactly as 0.5 linear.
    EXPECT_FLOAT_EQ(old->getChannels(0)->GetValue(), 0.5f);
    EXPECT_TRUE(old->getChannels(1)->GetMute());
    EXPECT_FLOAT_EQ(old->GetMaster()->GetValue(), 0.25f);
}

// Each file holds a stereo mode out of range, a negative, huge or too large count, a NaN gain, or
// nothing at all.
TEST(Gains, HostileFilesChangeNothing)
{
    const char* files[] = {
        "<B StereoMode=\"7\"><Gains Count=\"-5\"/></B>",
        "<B StereoMode=\"-1\"><Gains Count=\"2147483647\"/></B>",
        "<B><Gains Count=\"257\"><Gain0 Value=\"000000000000F87F\"/></Gains></B>",
        "<B/>",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        // Starts at two channels, mono, with channel 0 at -2 dB. Each file must leave all three as
        // they were.
        Ref<IGains> g = CreateGains(DefaultCreateRec());
        g->SetNChannels(2);
        g->getChannels(0)->SetValueDB(-2);
        LoadObjectFromXML(Parse(QString::fromLatin1(f)), g, kNew);
        EXPECT_EQ(g->GetNChannels(), 2);
        EXPECT_EQ(g->GetStereoMode(), smMono);
        EXPECT_FLOAT_EQ(g->getChannels(0)->GetValueDB(), -2);
    }
}

// ---------------------------------------------------------------------------------------------
// Mixer

TEST(Mixer, Resizing)
{
    // A new mixer is 1 by 1 and already has the crosspoint (0, 0). Crosspoints are addressed as
    // (output, input).
    Ref<IMixer> m = CreateMixer(DefaultCreateRec());
    TBlockBase* b = Block(m);
    EXPECT_EQ(b->Instance()->GetInstanceTypeName(), QStringLiteral("Mixer"));
    EXPECT_EQ(b->Instance()->GetInstanceDescription(), QStringLiteral("N by M Channels Mixer"));
    ASSERT_NE(m->getOutputChannels(0, 0), nullptr);

    struct Step {
        int inputs, outputs;
    };
    // Sizes -1 and 300 are refused per dimension, while 0 is accepted. For {-1, 2} the inputs stay
    // at 4 and the outputs become 2. For {4, 300} the outputs stay at 2. After {0, 0} there is no
    // (0, 0) crosspoint, so kept is null in the last step.
    const Step steps[] = {{2, 2}, {2, 6}, {4, 2}, {-1, 2}, {4, 300}, {0, 0}, {3, 1}};
    // These track the last accepted size of each dimension, starting from the 1 by 1 default.
    int expectIn = 1, expectOut = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.inputs << "x" << s.outputs);
        // A crosspoint marked -1.5 dB before resizing, to check that a resize keeps the existing
        // gain object.
        IGain* kept = m->getOutputChannels(0, 0);
        if (kept)
            kept->SetValueDB(-1.5f);
        m->SetNInputs(s.inputs);
        m->SetNOutputs(s.outputs);
        // Valid range: 0 to MaxBlockChannels inclusive; anything else leaves that dimension as it
        // was.
        if (s.inputs >= 0 && s.inputs <= MaxBlockChannels)
            expectIn = s.inputs;
        if (s.outputs >= 0 && s.outputs <= MaxBlockChannels)
            expectOut = s.outputs;
        EXPECT_EQ(m->GetNInputs(), expectIn);
        EXPECT_EQ(m->GetNOutputs(), expectOut);
        // The block's pin counts must follow the mixer's own sizes.
        EXPECT_EQ(b->Block()->GetNInputs(), expectIn);
        EXPECT_EQ(b->Block()->GetNOutputs(), expectOut);
        for (int o = 0; o < expectOut; ++o) {
            for (int i = 0; i < expectIn; ++i)
                ASSERT_NE(m->getOutputChannels(o, i), nullptr);
            // One past the last input, and below one past the last output, must yield null rather
            // than a stale crosspoint.
            EXPECT_EQ(m->getOutputChannels(o, expectIn), nullptr);
        }
        EXPECT_EQ(m->getOutputChannels(expectOut, 0), nullptr);
        // The same pointer, not a copy, as long as the mixer is not empty.
        if (kept && expectIn > 0 && expectOut > 0)
            EXPECT_EQ(m->getOutputChannels(0, 0), kept) << "existing crosspoints stay";
    }
    // New crosspoints are at 0 dB.
    m->SetNOutputs(3);
    // After 3 inputs by 1 output, growing to 3 outputs creates crosspoint (2, 2) at 0 dB.
    EXPECT_EQ(m->getOutputChannels(2, 2)->GetValueDB(), 0.0f);
}

TEST(Mixer, CrosspointMessagesAndXml)
{
    Ref<IMixer> m = CreateMixer(DefaultCreateRec());
    m->SetNInputs(8);
    m->SetNOutputs(8);
    m->SetHasMaster(true);
    Ref<TSpy> spy = Make<TSpy>();
    // Only crosspoint messages are recorded, so Got[0] and Got[1] are the two changes below.
    spy->Listen(*Block(m)->MsgServer(), {MsgMixerGainChanged});
    m->getOutputChannels(5, 2)->SetValueDB(-3);
    ASSERT_EQ(spy->Got.size(), 1u);
    // Parameters 2 and 3 carry the output and input index: 5 and 2 here.
    EXPECT_EQ(MsgParam<int>(spy->Got[0].second, 2, 99), 5);
    EXPECT_EQ(MsgParam<int>(spy->Got[0].second, 3, 99), 2);
    m->GetMaster()->SetMute(true);
    // The master is reported as output -1, input -1.
    EXPECT_EQ(MsgParam<int>(spy->Got[1].second, 2, 99), -1);
    EXPECT_EQ(MsgParam<int>(spy->Got[1].second, 3, 99), -1);

    // Every crosspoint gets distinct values. The dB is -(8·o + i)/4, so o = 1, i = 2 gives -2.5
    // dB. Mute is set when o + i divides by 3, invert when o·i is odd.
    for (int o = 0; o < 8; ++o)
        for (int i = 0; i < 8; ++i) {
            IGain* g = m->getOutputChannels(o, i);
            g->SetValueDB(float(-o * 8 - i) / 4);
            g->SetMute((o + i) % 3 == 0);
            g->SetInvert((o * i) % 2 == 1);
        }
    Ref<IXMLNode> n = Save(m.object());
    // Crosspoints are saved as Gains/Gains<output>/Gain<input>.
    ASSERT_TRUE(n->Child(QStringLiteral("Gains"))->Child(QStringLiteral("Gains7"))->Child(QStringLiteral("Gain7")));
    Ref<IMixer> c = CreateMixer(DefaultCreateRec());
    c->SetHasMaster(true);
    LoadObjectFromXML(n, c, kNew);
    auto* a = dynamic_cast<IKeyTable*>(m.object());
    auto* b = dynamic_cast<IKeyTable*>(c.object());
    // 194 keys for 8 by 8: three per crosspoint plus two more.
    ASSERT_EQ(a->KeyList().size(), 8 * 8 * 3 + 2);
    ASSERT_EQ(a->KeyList(), b->KeyList());
    for (const QString& k : a->KeyList())
        EXPECT_EQ(a->KeyRead(k), b->KeyRead(k)) << k.toStdString();

    Ref<IMixer> old = CreateMixer(DefaultCreateRec());
    // Old layout: Output<o>/Input<i> children with linear GainLin. Crosspoints not listed stay at
    // 0 dB.
    LoadObjectFromXML(Parse(QStringLiteral("<B Mode=\"0\" NInputs=\"2\" NOutputs=\"2\">\n"
                                           "<Output1><Input0 GainLin=\"0.5\" Muted=\"-1\"/></Output1>\n"
                                           "</B>")),
                      old, kOld);
    ASSERT_EQ(old->GetNOutputs(), 2);
    EXPECT_FLOAT_EQ(old->getOutputChannels(1, 0)->GetValue(), 0.5f);
    EXPECT_TRUE(old->getOutputChannels(1, 0)->GetMute());
    EXPECT_EQ(old->getOutputChannels(0, 0)->GetValueDB(), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Delays

TEST(Delays, UnitConversions)
{
    // Each case converts a value in one unit on a one-channel delay limited to max samples. It
    // expects the whole samples and the milliseconds at the default rate, 48 samples per ms.
    struct Case {
        TDelayUnit unit;
        double value;
        int max;
        int samples;
        float ms;
    };
    // 1 ms gives 48 samples. 200 ms gives 9600, clamped to the 4800 maximum, which is 100 ms. 2.5
    // samples rounds to 2, half to even. Out-of-range values clamp to the limits 0 and 4800.
    const Case cases[] = {
        {duMs, 1, 4800, 48, 1.0f},
        {duMeters, 10, 4800, 1399, 1399 / 48.0f},
        {duFeet, 10, 4800, 426, 426 / 48.0f},
        {duMs, 200, 4800, 4800, 100.0f},
        {duMs, 0.03125, 4800, 2, 2 / 48.0f},          // 1.5 samples: halves to even
        {duMs, 0.0104166, 4800, 0, 0.0f},              // 0.49999 samples
        {duSamples, 2.5, 4800, 2, 2 / 48.0f},
        {duMs, 1e30, 4800, 4800, 100.0f},
        {duMs, -1e30, 4800, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unit << " " << c.value);
        // CreateDelay takes the maximum and then the minimum in samples; the copy test below reads
        // back 1 and 700 for (700, 1).
        Ref<IDelay> d = CreateDelay(DefaultCreateRec(), c.max, 0);
        d->SetChannels(1);
        d->SetDelayIn(c.unit, 0, c.value);
        EXPECT_EQ(d->getDelaysSamples(0), c.samples);
        EXPECT_FLOAT_EQ(d->getDelaysMs(0), c.ms);
    }
}

TEST(Delays, ChangesRatesLimitsAndFiles)
{
    Ref<IDelay> d = CreateDelay(DefaultCreateRec(), 700, 1);
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(*Block(d)->MsgServer(), {MsgDelayChanged, MsgDelayChannelsChanged});
    d->SetChannels(6);
    // New channels start at the minimum, 1 here.
    EXPECT_EQ(d->getDelaysSamples(5), 1) << "new channels start at the minimum";
    // 1 ms is 48 samples. The second call repeats it, and 48.2 samples rounds to the same 48, so
    // neither sends a message.
    d->setDelaysMs(2, 1.0);
    d->setDelaysMs(2, 1.0);
    d->setDelaysSamples(2, 48.2);
    // NaN and both infinities are refused silently.
    for (double bad : {std::nan(""), double(kInf), -double(kInf)})
        d->setDelaysMs(2, bad);
    EXPECT_EQ(spy->Count(MsgDelayChanged), 1);
    EXPECT_EQ(d->getDelaysSamples(2), 48);
    // Delays are held in samples, so doubling the rate halves the milliseconds: 48 samples at
    // 96000 Hz is 0.5 ms.
    d->SetFSample(96000);
    EXPECT_FLOAT_EQ(d->getDelaysMs(2), 0.5f);
    // A zero, negative, NaN or infinite rate is refused, and 96000 stays.
    for (float bad : {0.0f, -48000.0f, std::nanf(""), kInf})
        d->SetFSample(bad);
    EXPECT_EQ(d->GetFSample(), 96000.0f);

    // Files: the old attribute layout, a zero rate, inverted limits, hostile counts.
    struct Case {
        const char* xml;
        TVersion version;
        int count, min, max, first;
        float fs;
    };
    // Cases: per-channel delays as attributes, with 500 clamped to the maximum 100; the same as
    // child elements; a zero rate refused, with a negative count giving no channels; and inverted
    // limits refused, with a huge count giving no channels.
    const Case cases[] = {
        {"<B DelayMin=\"0\" DelayMax=\"100\"><Delays Count=\"2\" Delay0=\"5\" Delay1=\"500\"/></B>", {2, 0, 0, 19}, 2, 0, 100, 5, 48000},
        {"<B DelayMin=\"0\" DelayMax=\"100\"><Delays Count=\"2\"><Delay0 Delay=\"7\"/></Delays></B>", {2, 0, 0, 20}, 2, 0, 100, 7, 48000},
        {"<B FSample=\"0000000000000000\"><Delays Count=\"-3\"/></B>", kNew, 0, 0, 10, 0, 48000},
        {"<B DelayMin=\"50\" DelayMax=\"10\"><Delays Count=\"99999\"/></B>", kNew, 0, 0, 10, 0, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // The constructor limits 0 and 10 and the default rate are what a refused value falls back
        // to.
        Ref<IDelay> e = CreateDelay(DefaultCreateRec(), 10, 0);
        LoadObjectFromXML(Parse(QString::fromLatin1(c.xml)), e, c.version);
        EXPECT_EQ(e->GetChannels(), c.count);
        EXPECT_EQ(e->GetMin(), c.min);
        EXPECT_EQ(e->GetMax(), c.max);
        EXPECT_EQ(e->GetFSample(), c.fs);
        // Channel 1 must also lie within the limits, whether it was given (500 clamped) or
        // missing.
        if (c.count > 0) {
            EXPECT_EQ(e->getDelaysSamples(0), c.first);
            EXPECT_LE(e->getDelaysSamples(1), c.max);
        }
    }

    // Round trip through the XML constructor, which reads the limits first.
    d->setDelaysMeters(4, 3.0);
    // The copy is built from the saved node alone. Limits, rate and delays must all come from it,
    // including channel 4, set from 3 m.
    Ref<TKanduObject> copy = CreateObjectFromXML(Save(d.object()), kNew);
    Ref<IDelay> c = Supports<IDelay>(copy);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetMin(), 1);
    EXPECT_EQ(c->GetMax(), 700);
    EXPECT_EQ(c->GetFSample(), 96000.0f);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c->getDelaysSamples(i), d->getDelaysSamples(i));
}

// ---------------------------------------------------------------------------------------------
// OSC

TEST(BlockOsc, BuiltMessages)
{
    Ref<IGains> g = CreateGains(DefaultCreateRec());
    g->SetNChannels(6);
    g->getChannels(2)->SetValueDB(6);
    // The whole message is compared byte for byte with the stored encoding.
    EXPECT_EQ(Hex(BuildOutputGain(*g, 2)), QStringLiteral("2f6f7574332f6761696e00002c5466464600000040c00000"));
    Ref<IOSCMethod> master = BuildOutputGain(*g, -1);
    // The master index -1 is written into the address as is; channel indexes are written from 1,
    // so input 0 becomes /in1.
    EXPECT_EQ(master->OSCMethodAddress(), QByteArray("/out-1/gain"));
    EXPECT_EQ(BuildInputGain(*g, 0)->OSCMethodAddress(), QByteArray("/in1/gain"));
    // An index past the six channels yields a null message.
    EXPECT_FALSE(BuildOutputGain(*g, 6));

    Ref<IMixer> m = CreateMixer(DefaultCreateRec());
    m->SetNInputs(2);
    m->SetNOutputs(6);
    // Crosspoint output 1, input 0, with invert set, so the message carries value, mute and
    // invert.
    m->getOutputChannels(1, 0)->SetValueDB(-3);
    m->getOutputChannels(1, 0)->SetInvert(true);
    // -3 dB held as a linear single reads back as -3.0000002.
    EXPECT_EQ(Hex(BuildMixerGain(*m, 1, 0)),
              QStringLiteral("2f6f7574322f6d61747269782f696e31000000002c54664654000000c0400001"));

    Ref<IDelay> d = CreateDelay(DefaultCreateRec(), 700, 1);
    d->SetChannels(6);
    d->setDelaysMs(1, 1.0);
    // A delay of 1 ms, built for output index 1.
    EXPECT_EQ(Hex(BuildOutputDelay(*d, 1)), QStringLiteral("2f6f7574322f64656c6179002c5466003f800000"));
    // The input form has no visibility entries: its live flag is mandatory and stays.
    Ref<IOSCMethod> in = BuildInputDelay(*d, 0);
    in->DeleteHiddenParameters();
    EXPECT_EQ(in->OSCParameterCount(), 2);
    Ref<IOSCMethod> out = BuildOutputDelay(*d, 0);
    out->DeleteHiddenParameters();
    EXPECT_EQ(out->OSCParameterCount(), 1);
}

TEST(BlockOsc, ReceivedGains)
{
    // One received message per case, with the part of the gain it sets, whether the stage has a
    // master and the expected results.
    struct Case {
        const char* what;
        Ref<IOSCMethod> message;
        TGainMessage kind;
        bool master;
        // Expected dB of outputs 1..6 and the master; mute of output 2.
        std::vector<float> db;
        bool mute2;
    };
    const float z = 0.0f;
    // Outputs are numbered from 1, so /out0 and /out9 miss all six. Ranges and lists select only
    // existing outputs. NaN and -inf are refused here, although SetValueDB(-inf) silences. /out-1
    // reaches the master only if there is one.
    const Case cases[] = {
        {"/out2/gain", Rx("/out2/gain", "fFF", {-6.0f, true, false}), gmFull, false, {z, -6, z, z, z, z, z}, true},
        {"/out9 ignored", Rx("/out9/gain", "fFF", {-6.0f, true, false}), gmFull, false, {z, z, z, z, z, z, z}, false},
        {"/out0 ignored", Rx("/out0/gain", "fFF", {-6.0f, true, false}), gmFull, true, {z, z, z, z, z, z, z}, false},
        {"huge range bounded", Rx("/out[1-2000000000]/gain/value", "f", {-2.0f}), gmValue, false, {-2, -2, -2, -2, -2, -2, z}, false},
        {"list", Rx("/out[2,4-5]/gain/value", "f", {-1.0f}), gmValue, false, {z, -1, z, -1, -1, z, z}, false},
        {"NaN ignored", Rx("/out2/gain/value", "f", {std::nanf("")}), gmValue, false, {z, z, z, z, z, z, z}, false},
        {"-inf ignored", Rx("/out2/gain/value", "f", {-kInf}), gmValue, false, {z, z, z, z, z, z, z}, false},
        {"master with a master", Rx("/out-1/gain/value", "f", {-4.0f}), gmValue, true, {z, z, z, z, z, z, -4}, false},
        {"master without a master", Rx("/out-1/gain/value", "f", {-4.0f}), gmValue, false, {z, z, z, z, z, z, z}, false},
        {"mute", Rx("/out2/gain/mute", "T", {true}), gmMute, false, {z, z, z, z, z, z, z}, true},
        {"garbage wildcard", Rx("/outx/gain/value", "f", {-4.0f}), gmValue, false, {z, z, z, z, z, z, z}, false},
    };
    // One server serves every case, so its transmit permission must be back on after each.
    Ref<IOSCServer> server = CreateOSCServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<IGains> g = CreateGains(DefaultCreateRec());
        g->SetNChannels(6);
        g->SetHasMaster(c.master);
        // Stays true only while every gain notification saw transmission allowed. One notification
        // made with it off turns it false.
        bool txDuring = true;
        Ref<TSpy> spy = Make<TSpy>();
        spy->Listen(*Block(g)->MsgServer(), {MsgGainChanged});
        spy->OnMessage = [&] { txDuring = txDuring && server->AllowTx(); };
        ReceiveOutputGain(*g, server.get(), c.message, c.kind);
        for (int k = 0; k < 6; ++k)
            EXPECT_FLOAT_EQ(g->getChannels(k)->GetValueDB(), c.db[size_t(k)]) << "output " << k + 1;
        EXPECT_FLOAT_EQ(g->GetMaster()->GetValueDB(), c.db[6]);
        EXPECT_EQ(g->getChannels(1)->GetMute(), c.mute2);
        // If anything was applied, it must have been applied with transmission off, so a received
        // value is not sent straight back.
        EXPECT_FALSE(txDuring && !spy->Got.empty()) << "applied with transmission off";
        EXPECT_TRUE(server->AllowTx());
    }
}

TEST(BlockOsc, ReceivedMixerAndDelays)
{
    Ref<IOSCServer> server = CreateOSCServer();
    Ref<IMixer> m = CreateMixer(DefaultCreateRec());
    m->SetNInputs(2);
    m->SetNOutputs(6);
    m->SetHasMaster(true);
    // Arguments are value, mute and invert, so output 2 from input 1 gets -3 dB, unmuted and
    // inverted.
    ReceiveMixerGain(*m, server.get(), Rx("/out2/matrix/in1", "fFF", {-3.0f, false, true}), gmFull);
    EXPECT_FLOAT_EQ(m->getOutputChannels(1, 0)->GetValueDB(), -3);
    EXPECT_TRUE(m->getOutputChannels(1, 0)->GetInvert());
    EXPECT_FALSE(m->getOutputChannels(1, 0)->GetMute());
    // The master pair -1/-1, output 7, input 3 of 2, and 0/0 all miss every crosspoint.
    for (const char* a : {"/out-1/matrix/in-1/value", "/out7/matrix/in1/value", "/out1/matrix/in3/value", "/out0/matrix/in0/value"})
        ReceiveMixerGain(*m, server.get(), Rx(a, "f", {-9.0f}), gmValue);
    EXPECT_EQ(m->GetMaster()->GetValueDB(), 0.0f) << "-1/-1 does not reach the master";
    for (int o = 0; o < 6; ++o)
        for (int i = 0; i < 2; ++i)
            EXPECT_NE(m->getOutputChannels(o, i)->GetValueDB(), -9.0f);
    // The wildcard matches every output for input 2, which is index 1.
    ReceiveMixerGain(*m, server.get(), Rx("/out*/matrix/in2/mute", "T", {true}), gmMute);
    for (int o = 0; o < 6; ++o)
        EXPECT_TRUE(m->getOutputChannels(o, 1)->GetMute());

    Ref<IDelay> d = CreateDelay(DefaultCreateRec(), 700, 1);
    d->SetChannels(6);
    // 2 ms at 48000 Hz is 96 samples. Output 7 does not exist, and NaN and +inf are refused, so 96
    // stays.
    ReceiveOutputDelay(*d, server.get(), Rx("/out3/delay", "f", {2.0f}));
    EXPECT_EQ(d->getDelaysSamples(2), 96);
    ReceiveOutputDelay(*d, server.get(), Rx("/out7/delay", "f", {5.0f}));
    ReceiveOutputDelay(*d, server.get(), Rx("/out3/delay", "f", {std::nanf("")}));
    ReceiveOutputDelay(*d, server.get(), Rx("/out3/delay", "f", {kInf}));
    EXPECT_EQ(d->getDelaysSamples(2), 96);
    // 1e30 ms clamps to the 700-sample maximum.
    ReceiveOutputDelay(*d, server.get(), Rx("/out3/delay", "f", {1e30f}));
    EXPECT_EQ(d->getDelaysSamples(2), 700);

    // A throw while applying leaves the permission as it was.
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(*Block(d)->MsgServer(), {MsgDelayChanged});
    // Throws from inside the message dispatch, that is, while the received value is being applied.
    spy->OnMessage = [] { throw Exception(QStringLiteral("boom")); };
    EXPECT_THROW(ReceiveOutputDelay(*d, server.get(), Rx("/out1/delay", "f", {3.0f})), Exception);
    // The exception reaches the caller, and transmission is allowed again afterwards.
    EXPECT_TRUE(server->AllowTx());
}

// Everything a sent method carries: wire bytes, resolved address, text and XML forms (names,
// descriptions, visibility and wildcard names included) and the options the XML leaves out.
QString Everything(const IOSCMethod& m)
{
    // Joins wire bytes, resolved address, text form, clipboard XML and text, local feedback and
    // blob padding into one string. Two methods compare equal only if all of these match.
    const TOSCClipboardData c = OSCMethodToClipboard(m);
    return QString::fromLatin1(m.AsOSCBytes().toHex()) + QLatin1Char('|') + QString::fromLatin1(m.OSCMethodAddress()) +
           QLatin1Char('|') + m.ToString() + QLatin1Char('|') + QString::fromLatin1(c.xml) + QLatin1Char('|') +
           QString::fromLatin1(c.text) + QLatin1Char('|') + QString::number(m.LocalFeedback()) +
           QString::number(m.PadBlobs());
}

TEST(BlockOsc, PrototypeBuildsWhatTheDescriptorBuilds)
{
    // Descriptors of several block kinds, each built both ways below.
    const TOSCMethodFootprint* footprints[] = {
        &OSCGains::OutSent, &OSCGains::Out,     &OSCGains::OutMute,  &OSCGains::OutValue, &OSCGains::OutFade,
        &OSCGains::OutInc,  &OSCGains::InSent,  &OSCGains::In,       &OSCGains::InMute,   &OSCGains::InValue,
        &OSCGains::InFade,  &OSCGains::InInc,   &OSCMixer::Sent,     &OSCMixer::Full,     &OSCMixer::Mute,
        &OSCMixer::Value,   &OSCMixer::Fade,    &OSCMixer::Inc,      &OSCDelays::InSent,  &OSCDelays::OutSent,
        &OSCDelays::In,     &OSCDelays::Out,    &OSCDynamics::OutSent, &OSCDynamics::Out, &OSCEqualizer::OutSent,
        &OSCEqualizer::Out, &OSCEqualizer::InSent, &OSCEqualizer::In, &OSCEqualizer::OutInit, &OSCXOver::OutSent,
        &OSCXOver::Out,
    };
    // Fewer, as many and more values than the addresses have wildcards.
    const QStringList values[] = {{}, {QStringLiteral("3")}, {QStringLiteral("-1"), QStringLiteral("2")},
                                  {QStringLiteral("6"), QStringLiteral("1"), QStringLiteral("9")}};
    for (const TOSCMethodFootprint* f : footprints)
        for (const QStringList& v : values) {
            SCOPED_TRACE(std::string(f->Address) + " " + f->ArgTypes + " " + v.join(QLatin1Char(',')).toStdString());
            // The reference: a plain method filled from the descriptor directly.
            Ref<IOSCMethod> parsed = Make<TOSCMethod>();
            parsed->FromFootprint(*f, v);
            // Must match the reference in every carried form, for every descriptor and value list.
            Ref<IOSCMethod> first = OSCMethodFromFootprint(*f, v);
            EXPECT_EQ(Everything(*first), Everything(*parsed));
            // Filling one copy leaves the prototype as parsed.
            for (int k = 0; k < first->OSCParameterCount(); ++k)
                if (first->OSCParameters(k)->ParamType() == opFloat)
                    first->OSCParameters(k)->SetAsFloat(-12.5f);
                else
                    first->OSCParameters(k)->SetAsBool(false);
            // Also changes a wildcard value and a parameter name, beyond the argument values set
            // above.
            first->SetOSCNameParametersValueTx(0, QStringLiteral("77"));
            first->OSCParameters(0)->SetName(QStringLiteral("renamed"));
            Ref<IOSCMethod> second = OSCMethodFromFootprint(*f, v);
            // Each call hands out its own object, so changes to the first cannot reach the second.
            EXPECT_NE(second.get(), first.get());
            EXPECT_EQ(Everything(*second), Everything(*parsed));
        }
}

TEST(BlockOsc, CloneCopiesEverything)
{
    Ref<TOSCMethod> m = Make<TOSCMethod>();
    // Five argument types, so five parameters. The address has two wildcards, filled from 4 and 7.
    m->FromFootprint(TOSCMethodFootprint{"/a*/b*/c", "Tfisb", "Name", "Desc", "L;V;I;S;B", "l;v;i;s;b", "oh;m;ov;m;m", "X;Y", "x;y"},
                     {QStringLiteral("4"), QStringLiteral("7")});
    m->OSCParameters(1)->SetAsFloat(-3.25f);
    m->OSCParameters(2)->SetAsInt(-9);
    m->OSCParameters(3)->SetAsString(QStringLiteral("text"));
    m->OSCParameters(4)->SetAsBlob(QByteArray("\x01\x02\x03", 3));
    m->SetPadBlobs(true);
    m->SetLocalFeedback(true);
    int solver = 0;
    // The solver is only compared as an address, so any variable serves.
    m->SetSolver(&solver);
    (void)m->OSCMethodAddress(); // a resolved address is carried too

    Ref<TOSCMethod> c = m->Clone();
    ASSERT_NE(c.get(), m.get());
    EXPECT_EQ(Everything(*c), Everything(*m));
    EXPECT_EQ(c->CanResolveAddr(), m->CanResolveAddr());
    // The solver pointer is shared with the clone and its parameters, not copied.
    EXPECT_EQ(c->Solver(), &solver);
    EXPECT_EQ(c->OSCParameters(4)->Solver(), &solver);
    // The description of the second wildcard carries over.
    EXPECT_EQ(c->OSCNameParametersDescriptionTx(1), QStringLiteral("y"));

    // The copy is independent: parameters and wildcard values are its own.
    const QString before = Everything(*m);
    c->OSCParameters(1)->SetAsFloat(1.0f);
    c->OSCParameters(4)->SetAsBlob(QByteArray("zz"));
    c->SetOSCNameParametersValueTx(0, QStringLiteral("5"));
    c->OSCCreateParameter(opInteger);
    EXPECT_EQ(Everything(*m), before);
    // Only the clone's first wildcard changed, to 5; the original still resolves with 4.
    EXPECT_EQ(c->OSCMethodAddress(), QByteArray("/a5/b7/c"));
    EXPECT_EQ(m->OSCMethodAddress(), QByteArray("/a4/b7/c"));
}

// Messages are made again from ones nobody holds any more: each must still come out as the
// descriptor builds it, whatever was done to the one before, and one still held (or a held
// argument of it) must never change.
TEST(BlockOsc, MessagesMadeAgainAreAsNew)
{
    // The same five-parameter, two-wildcard descriptor as in the clone test.
    static const TOSCMethodFootprint wide{"/a*/b*/c", "Tfisb", "Name", "Desc", "L;V;I;S;B", "l;v;i;s;b", "oh;m;ov;m;m", "X;Y", "x;y"};
    const TOSCMethodFootprint* footprints[] = {&OSCGains::OutSent, &OSCMixer::Sent, &wide};
    // Value lists of the right length, a longer one, an empty one and one with non-ASCII text.
    // They cycle with the round number.
    const QStringList values[] = {{QStringLiteral("3")}, {QStringLiteral("3")}, {QStringLiteral("4"), QStringLiteral("2")},
                                  {}, {QStringLiteral("\u00e4"), QStringLiteral("\u20ac"), QStringLiteral("9")}};
    int solver = 0;
    for (const TOSCMethodFootprint* f : footprints) {
        // Held through all rounds; it must end exactly as it is after the change below.
        Ref<IOSCMethod> kept = OSCMethodFromFootprint(*f, {QStringLiteral("8")});
        kept->OSCParameters(1)->SetAsFloat(-1.5f);
        const QString keptForm = Everything(*kept);
        Ref<IOSCParameter> keptArg;
        float keptArgValue = 0;
        QByteArray keptBytes; // shares the argument's data
        QByteArray keptBytesCopy;
        // Forty rounds: the value list and the change both follow round % 5, so each of the five
        // pairings runs eight times. A resolved address is read in odd rounds only.
        for (int round = 0; round < 40; ++round) {
            const QStringList& v = values[size_t(round) % std::size(values)];
            SCOPED_TRACE(std::string(f->Address) + " round " + std::to_string(round));
            Ref<IOSCMethod> parsed = Make<TOSCMethod>();
            parsed->FromFootprint(*f, v);
            Ref<IOSCMethod> m = OSCMethodFromFootprint(*f, v);
            ASSERT_NE(m.get(), kept.get());
            EXPECT_EQ(Everything(*m), Everything(*parsed));
            // A new message starts with no solver and with address resolution on, whatever an
            // earlier round set.
            EXPECT_EQ(m->Solver(), nullptr);
            EXPECT_EQ(m->OSCParameters(1)->Solver(), nullptr);
            EXPECT_TRUE(dynamic_cast<TOSCMethod&>(*m).CanResolveAddr());
            // Everything a user of the message may change, in turn.
            if (round % 2)
                (void)m->OSCMethodAddress(); // a resolved address kept for the values of this round
            // Each branch changes something different: parameter values and metadata; address and
            // options; the solver and the argument types; an extra parameter with resolution off;
            // or a removed parameter and a changed wildcard.
            switch (round % 5) {
            case 0:
                m->OSCParameters(1)->SetAsFloat(float(round));
                m->OSCParameters(0)->SetName(QStringLiteral("renamed"));
                m->OSCParameters(0)->SetDescription(QStringLiteral("described"));
                m->OSCParameters(0)->SetVisibility(opvOptionalVisible);
                break;
            case 1:
                m->SetOSCMethodAddressUnresolved("/other*/x");
                (void)m->OSCMethodAddress();
                m->SetLocalFeedback(true);
                m->SetPadBlobs(true);
                break;
            case 2:
                m->SetSolver(&solver);
                m->OSCParameters(1)->SetAsString(QStringLiteral("text"));
                m->OSCParameters(m->OSCParameterCount() - 1)->SetAsPointer(7);
                break;
            case 3:
                m->OSCCreateParameter(opInteger)->SetAsInt(5);
                dynamic_cast<TOSCMethod&>(*m).SetCanResolveAddr(false);
                (void)m->OSCMethodAddress();
                break;
            case 4:
                m->OSCDestroyParameter(0);
                m->SetOSCNameParametersValueTx(0, QStringLiteral("77"));
                break;
            }
            // An argument held past its message keeps its value.
            if (round == 10) {
                // Round 10 takes branch 0, so parameter 1 is a float; it is held past its message
                // and given 42.
                keptArg = m->OSCParameters(1);
                keptArg->SetAsFloat(keptArgValue = 42.0f);
            }
            // So do bytes taken from an argument.
            if (round == 5) {
                // Round 5 also takes branch 0. The bytes of parameter 1 are taken, with an
                // independent copy made for comparison.
                keptBytes = m->OSCParameters(1)->AsBlob();
                keptBytesCopy = QByteArray(keptBytes.constData(), keptBytes.size());
            }
        }
        // After 35 more rounds of changes, the held message, argument and bytes must be untouched.
        EXPECT_EQ(Everything(*kept), keptForm);
        ASSERT_TRUE(keptArg);
        EXPECT_EQ(keptArg->AsFloat(), keptArgValue);
        EXPECT_EQ(keptBytes, keptBytesCopy);
    }
}

// The dB conversions keep their last results: every value, in any order, converts exactly as the
// math does it (values that share a kept slot included).
TEST(GainConversions, AreTheMathsOwnInAnyOrder)
{
    // db runs from 12 down to -37.75 in steps of 0.25. lin is (1 + i/256)·2^(i % 9 − 4); for i = 5
    // that is (1 + 5/256)·2, about 2.039.
    std::vector<float> db, lin;
    for (int i = 0; i < 200; ++i) {
        db.push_back(-0.25f * float(i) + 12.0f);
        lin.push_back(std::ldexp(1.0f + float(i) / 256.0f, i % 9 - 4));
    }
    // Adds both zeros and the largest float to db, and the smallest subnormal to lin. That makes
    // 203 and 201 values, so lin is indexed modulo its own size.
    db.push_back(0.0f);
    db.push_back(-0.0f);
    db.push_back(std::numeric_limits<float>::max());
    lin.push_back(std::numeric_limits<float>::denorm_min());
    // Compares bit patterns, so the results must be exact: 0 and -0 differ, and a rounding change
    // of one unit fails.
    auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int pass = 0; pass < 3; ++pass)
        for (size_t k = 0; k < db.size(); ++k) {
            // Forwards, backwards and strided, so values meet again after others took their slots.
            const size_t i = pass == 0 ? k : pass == 1 ? db.size() - 1 - k : (k * 37) % db.size();
            const float d = db[i], l = lin[i % lin.size()];
            // The reference is computed in double and then rounded to float.
            EXPECT_TRUE(same(GainDBToLin(d), float(std::pow(10.0, double(d) / 20.0)))) << d;
            EXPECT_TRUE(same(GainLinToDB(l), float(20.0 * std::log10(double(l))))) << l;
            // A round trip must equal the reference applied twice, with the float rounding in
            // between.
            EXPECT_TRUE(same(GainLinToDB(GainDBToLin(d)), float(20.0 * std::log10(double(float(std::pow(10.0, double(d) / 20.0)))))))
                << d;
        }
    // Zero and negative linear values both give -inf dB.
    EXPECT_EQ(GainLinToDB(0.0f), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(GainLinToDB(-1.0f), -std::numeric_limits<float>::infinity());
}

int main(int argc, char** argv)
{
    // The application object exists before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
