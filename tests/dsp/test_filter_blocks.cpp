// Equalizer, crossover and dynamics blocks: running sums against fresh evaluations, pool places,
// sample-rate changes, XML forms old and new, keys, built and received messages.
#include "core/xml_impl.h"
#include "devices/vexo_oscdevice.h"
#include "instances/nh_instance.h"
#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/xover.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_method.h"

#include "tests/dsp/block_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Google Test calls this overload for QString values in failed assertions. It prints the text in
// quotes, converted to a standard string, instead of a raw byte dump.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using namespace blocktest;

// Passed to LoadObjectFromXML for the current element forms: NBands, SOSs, NVias, Vias and
// hex-text numbers.
const TVersion kNew = {2, 1, 0, 1};
// Passed to LoadObjectFromXML for the older forms: NumWays, Channels/channelN/wayN, Points, and
// plain decimal numbers.
const TVersion kOld = {1, 9, 0, 0};
// Fed as a frequency, rate or time value to check that blocks leave their stored values alone when
// given NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keeps the messages of one block's server.
class TSpy : public TKanduObject {
    KANDU_OBJECT("TSpy")
public:
    // Holds each received message in arrival order as a (type, parameters) pair. Tests count
    // entries by type or index back from the end.
    std::vector<std::pair<QUuid, TMsgParams>> Got;
    // Registers one handler per type, all owned by this spy. The destructor can then drop every
    // handler with one UnregisterMsgOwner call.
    void Listen(const Ref<IMsgServer>& s, std::initializer_list<QUuid> types)
    {
        for (const QUuid& t : types)
            s->RegisterMsgHandler(
                t, [this](IMsgServer&, const QUuid& type, void*, const TMsgParams& p) { Got.emplace_back(type, p); },
                this);
        // The server reference is kept so the destructor can unregister. The handlers capture
        // this, so they must not outlive the spy.
        FServer = s;
    }
    ~TSpy() override
    {
        // A spy that never listened has no server and skips unregistering.
        if (FServer)
            FServer->UnregisterMsgOwner(this);
    }
    // Counts entries of one message type, so a test can check how many changes one step produced.
    int Count(const QUuid& t) const
    {
        return int(std::count_if(Got.begin(), Got.end(), [&](auto& g) { return g.first == t; }));
    }

protected:
    // Construction goes through Make<TSpy>(), as in every test here.
    TSpy() = default;

private:
    Ref<IMsgServer> FServer;
};

// Gives access to MsgServer on a block reached through one of its interfaces. The dynamic_cast
// returns null if the object is not a TBlockBase.
TBlockBase* Block(TKanduObject* o)
{
    return dynamic_cast<TBlockBase*>(o);
}

// The band count is set after creation, so every test starts from fresh bypass bands at default
// frequencies for that count.
Ref<IEqualizer> NewEQ(int bands)
{
    Ref<IEqualizer> eq = _CreateEQParametric(DefaultCreateRec(), TCreateGainFn(CreateGain), _GetFrequencyGen());
    eq->SetNBands(bands);
    return eq;
}

// One way unless asked. Tests that share a pool or check way indices ask for two.
Ref<IXOver> NewXOver(int ways = 1)
{
    Ref<IXOver> x = _CreateXOver(DefaultCreateRec(), _GetFrequencyGen());
    x->SetNVias(ways);
    return x;
}

// BeginUpdate/EndUpdate groups the four setters into one change. In
// BandChangesKeepSumsEqualToAFreshEvaluation, four SetBand calls plus one SetTipoFiltro give
// exactly five band messages and five response messages.
void SetBand(ISOS& s, TFilterType type, float f, float g, float q)
{
    s.BeginUpdate();
    s.SetTipoFiltro(type);
    s.SetFrec(f);
    s.SetGdB(g);
    s.SetQ(q);
    s.EndUpdate();
}

// The level of a list of sections at every grid point, evaluated from scratch in double.
std::vector<double> Fresh(const IFrequencyHandler& grid, const std::vector<ISOS*>& sections)
{
    // One zeroed entry per grid point, for the same points the block reports through
    // getResponseDB.
    std::vector<double> out(size_t(grid.getResponsePointCount()), 0.0);
    // Each section's level is added point by point. This sum is the reference the block's kept
    // totals must match.
    for (ISOS* s : sections)
        for (size_t k = 0; k < out.size(); ++k)
            out[k] += EvaluateSection(s->Coefficients(), grid.getResponseTrigArray()[k]).level;
    return out;
}

// Collects one channel's sections in band order. These are the sections whose levels the block
// sums for that channel.
std::vector<ISOS*> Bands(const IEqualizer& eq, int channel = 0)
{
    std::vector<ISOS*> out;
    for (int k = 0; k < eq.GetNBands(); ++k)
        out.push_back(eq.getSOS(channel, k));
    return out;
}

// Gives the largest gap in dB between the block's kept per-point totals and a fresh double
// evaluation of the same sections. Tests compare it with a small bound after each kind of change.
double MaxSumError(const IEqualizer& eq, int channel = 0)
{
    const Ref<IFrequencyHandler> grid = eq.GetFrequencyHandler();
    const std::vector<double> ref = Fresh(*grid, Bands(eq, channel));
    double worst = 0;
    for (size_t k = 0; k < ref.size(); ++k)
        worst = std::max(worst, std::fabs(ref[k] - eq.getResponseDB(channel, int(k))));
    return worst;
}


// ---------------------------------------------------------------------------------------------
// Equalizer

TEST(Equalizer, NewBandsAreFlatBypassAtDefaultFrequencies)
{
    // Five fresh bands with no pool: every band is bypass, so the response starts flat.
    Ref<IEqualizer> eq = NewEQ(5);
    // The default frequencies for five bands, from 75 to 15000. With eight bands the first one
    // moves down to 46, as checked below.
    const float expected[] = {75, 283, 1062, 3991, 15000};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(eq->getSOS(0, k)->GetFrec(), expected[k]);
        EXPECT_EQ(eq->getSOS(0, k)->GetTipoFiltro(), FBypass);
    }
    // Bypass bands add nothing, so every grid point must read exactly 0 dB, not just close to it.
    for (int p = 0; p < eq->GetFrequencyHandler()->getResponsePointCount(); ++p)
        ASSERT_EQ(eq->getResponseDB(0, p), 0.0f);
    EXPECT_EQ(eq->GetGainDB(0), 0);
    // A typed band keeps its frequency when the count changes; bypassed ones move.
    SetBand(*eq->getSOS(0, 1), FPeak, 500, 3, 1);
    // Growing to eight bands re-spreads the bypassed bands. Band 1 holds a peak and keeps its 500.
    eq->SetNBands(8);
    EXPECT_EQ(eq->getSOS(0, 1)->GetFrec(), 500);
    EXPECT_EQ(eq->getSOS(0, 0)->GetFrec(), 46);
    EXPECT_EQ(eq->getSOS(0, 7)->GetFrec(), 15000);
    // Re-spreading must leave the kept totals matching the sections, including the peak that
    // stayed.
    EXPECT_LT(MaxSumError(*eq), 1e-4);
}

TEST(Equalizer, BandChangesKeepSumsEqualToAFreshEvaluation)
{
    Ref<IEqualizer> eq = NewEQ(6);
    // The spy starts listening before any edit, so all five changes below are counted.
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(Block(eq.object())->MsgServer(), {MsgEQBandChanged, MsgResponseChanged});
    SetBand(*eq->getSOS(0, 0), FLowShelving, 80, 6, 0.707f);
    SetBand(*eq->getSOS(0, 2), FPeak, 1000, -9, 4);
    SetBand(*eq->getSOS(0, 5), FNotch, 3000, 0, 2);
    SetBand(*eq->getSOS(0, 2), FPeak, 1200, -4, 2); // changed again: old response out, new in
    eq->getSOS(0, 0)->SetTipoFiltro(FBypass);
    // Band 2 was changed twice and band 0 was bypassed. Only a kept total that removes the old
    // response before adding the new one stays within 1e-3 of the fresh sum.
    EXPECT_LT(MaxSumError(*eq), 1e-3);
    EXPECT_EQ(spy->Count(MsgEQBandChanged), 5);
    EXPECT_EQ(spy->Count(MsgResponseChanged), 5);
    // The band message names the band.
    const TMsgParams& last = spy->Got[spy->Got.size() - 2].second;
    EXPECT_EQ(std::get<int64_t>(last.at(2)), 0);
    EXPECT_EQ(std::get<int64_t>(last.at(3)), 0);
}

TEST(Equalizer, PoolRefusesRevertsAndReleases)
{
    // A pool of one place, shared by two equalizers, so the second typed band anywhere is refused.
    Ref<ISOSPool> pool = NewSOSPool(1);
    Ref<IEqualizer> a = NewEQ(3), b = NewEQ(3);
    Supports<ISOSContainer>(a)->SetSOSPool(pool);
    Supports<ISOSContainer>(b)->SetSOSPool(pool);
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(Block(b.object())->MsgServer(), {MsgEQMaxFiltersReached, MsgEQBandChanged});

    // Equalizer a takes the only place.
    SetBand(*a->getSOS(0, 1), FPeak, 1000, 6, 1);
    EXPECT_EQ(pool->GetUsedSOS(), 1);
    SetBand(*b->getSOS(0, 0), FPeak, 2000, 6, 1);
    // The refused band is switched back to bypass instead of being left typed without a place.
    EXPECT_EQ(b->getSOS(0, 0)->GetTipoFiltro(), FBypass) << "refused band goes back to bypass";
    EXPECT_EQ(spy->Count(MsgEQMaxFiltersReached), 1);
    // A refusal sends only the max-filters message, never a band-changed message.
    EXPECT_EQ(spy->Count(MsgEQBandChanged), 0);
    EXPECT_EQ(pool->GetUsedSOS(), 1);
    // The refused band's response never reached the kept totals, so the fresh sum of bypass bands,
    // all zero, matches almost exactly.
    EXPECT_LT(MaxSumError(*b), 1e-6) << "nothing of the refused band in the sums";

    // Editing a band that holds its place never loses it.
    SetBand(*a->getSOS(0, 1), FPeak, 1500, -3, 2);
    EXPECT_EQ(a->getSOS(0, 1)->GetTipoFiltro(), FPeak);
    // Back to bypass gives the place back.
    a->getSOS(0, 1)->SetTipoFiltro(FBypass);
    EXPECT_EQ(pool->GetUsedSOS(), 0);
    // Once a freed its place, the same edit on b succeeds and takes it.
    SetBand(*b->getSOS(0, 0), FPeak, 2000, 6, 1);
    EXPECT_EQ(b->getSOS(0, 0)->GetTipoFiltro(), FPeak);
    EXPECT_EQ(pool->GetUsedSOS(), 1);
}

TEST(Equalizer, DualModeChannelsShareOnePlacePerIndex)
{
    // Cap of one place, shared with a second equalizer to show the cap still holds after the
    // dual-mode edits.
    Ref<ISOSPool> pool = NewSOSPool(1);
    Ref<IEqualizer> eq = NewEQ(2);
    Ref<IEqualizer> other = NewEQ(2);
    Supports<ISOSContainer>(eq)->SetSOSPool(pool);
    Supports<ISOSContainer>(other)->SetSOSPool(pool);
    // Dual mode gives channel 1 its own sections. The ASSERT_NE stops the test if getSOS(1, 0)
    // stays null.
    eq->SetStereoMode(smDual);
    ASSERT_NE(eq->getSOS(1, 0), nullptr);
    SetBand(*eq->getSOS(0, 0), FPeak, 1000, 6, 1);
    SetBand(*eq->getSOS(1, 0), FPeak, 500, 3, 1);
    // Both channels use index 0, and the pool counts one place for it, not two.
    EXPECT_EQ(pool->GetUsedSOS(), 1);
    // Channel 0 leaves the index; channel 1 still uses it, so the place stays taken.
    eq->getSOS(0, 0)->SetTipoFiltro(FBypass);
    EXPECT_EQ(pool->GetUsedSOS(), 1);
    // The place is still held by channel 1, so the other equalizer's band is refused.
    SetBand(*other->getSOS(0, 1), FPeak, 800, 2, 1);
    EXPECT_EQ(other->getSOS(0, 1)->GetTipoFiltro(), FBypass) << "the cap holds";
    // Channel 1 keeps its peak in its totals. Channel 0 is all bypass again, so its totals are
    // near zero.
    EXPECT_LT(MaxSumError(*eq, 1), 1e-3);
    EXPECT_LT(MaxSumError(*eq, 0), 1e-6);
}

TEST(Equalizer, DroppedBandsLeaveSumsAndPool)
{
    // Thirteen places, enough that no band here is refused.
    Ref<ISOSPool> pool = NewSOSPool(13);
    Ref<IEqualizer> eq = NewEQ(5);
    Supports<ISOSContainer>(eq)->SetSOSPool(pool);
    // Five peaks at 100, 200, 300, 400 and 500 Hz each take a place.
    for (int k = 0; k < 5; ++k)
        SetBand(*eq->getSOS(0, k), FPeak, 100.0f * float(k + 1), 6, 1);
    EXPECT_EQ(pool->GetUsedSOS(), 5);
    // Dropping bands 2 to 4 releases their places, so 5 in use becomes 2, and removes their
    // response from the totals.
    eq->SetNBands(2);
    EXPECT_EQ(pool->GetUsedSOS(), 2);
    EXPECT_LT(MaxSumError(*eq), 1e-3);
    // Zero bands is allowed. It frees every place and leaves a flat response, checked at every
    // 50th grid point.
    eq->SetNBands(0);
    EXPECT_EQ(pool->GetUsedSOS(), 0);
    for (int p = 0; p < eq->GetFrequencyHandler()->getResponsePointCount(); p += 50)
        EXPECT_NEAR(eq->getResponseDB(0, p), 0, 1e-3);
    // Counts a file cannot mean change nothing.
    eq->SetNBands(4);
    eq->SetNBands(-1);
    eq->SetNBands(100000);
    EXPECT_EQ(eq->GetNBands(), 4);
}

TEST(Equalizer, SampleRateChangeKeepsBandsAndRebuildsSums)
{
    // The sums are built at the default rate before the switch, so the switch must rebuild them
    // from scratch.
    Ref<IEqualizer> eq = NewEQ(4);
    SetBand(*eq->getSOS(0, 0), FLowShelving, 100, 4, 0.707f);
    SetBand(*eq->getSOS(0, 1), FPeak, 2000, -6, 3);
    SetBand(*eq->getSOS(0, 3), FHighPass, 30000, 0, 0.707f); // above 24 kHz: meaningful at 96 kHz only
    Ref<TSpy> spy = Make<TSpy>();
    // The spy is attached after the bands are set, so only what the rate change sends is counted.
    spy->Listen(Block(eq.object())->MsgServer(), {MsgEQBandChanged, MsgResponseChanged});
    // The rate change keeps each band's frequency, gain and Q, and only moves the sections to the
    // new rate. It sends no band messages and a single response message.
    eq->SetFSample(96000);
    EXPECT_EQ(eq->GetFrequencyHandler()->getSampleFrequency(), 96000);
    EXPECT_EQ(eq->getSOS(0, 1)->GetFrec(), 2000);
    EXPECT_EQ(eq->getSOS(0, 1)->GetGdB(), -6);
    EXPECT_EQ(eq->getSOS(0, 1)->GetQ(), 3);
    EXPECT_EQ(eq->getSOS(0, 1)->GetFSample(), 96000);
    EXPECT_LT(MaxSumError(*eq), 1e-4);
    EXPECT_EQ(spy->Count(MsgEQBandChanged), 0);
    ASSERT_EQ(spy->Count(MsgResponseChanged), 1);
    // That single response message carries -1 as parameter 1.
    EXPECT_EQ(std::get<int64_t>(spy->Got[0].second.at(1)), -1);
    // Rates that make no grid are ignored.
    eq->SetFSample(0);
    eq->SetFSample(kNaN);
    EXPECT_EQ(eq->GetFSample(), 96000);
}

TEST(Equalizer, XmlRoundTripAndHostileFiles)
{
    Ref<IEqualizer> eq = NewEQ(3);
    SetBand(*eq->getSOS(0, 1), FPeak, 1000, 6, 0.707f);
    SetBand(*eq->getSOS(0, 2), FHighShelving, 8000, -3, 0.5f);
    // Save writes the block as an XML element. Its class name and a band's Q text are pinned
    // below.
    Ref<IXMLNode> node = Save(eq.object());
    EXPECT_EQ(node->Attribute(QStringLiteral("Class"))->AsStr(), QStringLiteral("TEQParametric"));
    // The Q of SOS1 is written as fixed hex text, not decimal. The test pins the exact text
    // written for 0.707.
    EXPECT_EQ(node->Child(QStringLiteral("SOSs"))->Child(QStringLiteral("SOS1"))->Attribute(QStringLiteral("Q"))->AsStr(),
              QStringLiteral("00000080BE9FE63F"));

    // The copy starts with one band. Loading must set three bands and copy every key value.
    Ref<IEqualizer> copy = NewEQ(1);
    LoadObjectFromXML(node, copy.object(), kNew);
    ASSERT_EQ(copy->GetNBands(), 3);
    for (const QString& key : Supports<IKeyTable>(eq)->KeyList())
        EXPECT_EQ(Supports<IKeyTable>(copy)->KeyRead(key), Supports<IKeyTable>(eq)->KeyRead(key)) << key.toStdString();
    // Sections rebuilt from the file must also rebuild the kept totals.
    EXPECT_LT(MaxSumError(*copy), 1e-4);

    // Clipboard copy through bytes: the same form.
    Ref<IEqualizer> pasted = NewEQ(1);
    // Copy and paste through bytes use the same element form as the file, so the pasted band 2
    // keeps its 8000.
    PasteInstanceFromBytes(pasted.object(), CopyInstanceToBytes(eq.object()));
    EXPECT_EQ(pasted->getSOS(0, 2)->GetFrec(), 8000);
    EXPECT_EQ(Supports<IXMLEdit>(eq)->getClipBoardFormat(), QStringLiteral("CF_Equalizer"));

    // A negative count and a section with Q 0 change nothing, and the sums stay finite.
    Ref<IEqualizer> hostile = NewEQ(2);
    // NBands -4 is rejected and the count stays 2. The SOS0 entry carries a Q of zero, and every
    // point of the response must stay finite.
    LoadObjectFromXML(Parse(QStringLiteral("<Block NBands=\"-4\"><SOSs><SOS0 Type=\"1\" F=\"0000000000408F40\" "
                                           "GdB=\"0000000000001840\" Q=\"0000000000000000\"/></SOSs></Block>")),
                      hostile.object(), kNew);
    EXPECT_EQ(hostile->GetNBands(), 2);
    for (int p = 0; p < hostile->GetFrequencyHandler()->getResponsePointCount(); ++p)
        ASSERT_TRUE(std::isfinite(hostile->getResponseDB(0, p)));
}

TEST(Equalizer, KeysChangeABandAtOnce)
{
    Ref<IEqualizer> eq = NewEQ(3);
    Ref<IKeyTable> keys = Supports<IKeyTable>(eq);
    // Three bands give 12 keys, four per band: F, GdB, Q and Type.
    EXPECT_EQ(keys->KeyList().size(), 12);
    // Turning on gains adds Gain1.Value only. Gain1.Invert is still not listed.
    eq->SetHasGains(true);
    EXPECT_TRUE(keys->KeyList().contains(QStringLiteral("Gain1.Value")));
    EXPECT_FALSE(keys->KeyList().contains(QStringLiteral("Gain1.Invert")));

    // Each row is a key, a value and whether KeyCheck should accept it. F runs 20..20000, GdB
    // accepts -40 but not 20.5, Q runs above 0 up to below 11, and Type must be a whole number up
    // to 19. Unknown names such as Band4.F or Band1.G are refused.
    struct Case {
        const char* key;
        TKeyValue value;
        bool ok;
    } const checks[] = {
        {"Band1.F", 20.0, true},       {"Band1.F", 20001.0, false}, {"Band1.F", 19.0, false},
        {"Band2.GdB", -40.0, true},    {"Band2.GdB", 20.5, false},  {"Band3.Q", 0.01, true},
        {"Band3.Q", 0.0, false},       {"Band3.Q", 11.0, false},    {"Band1.Type", 19.0, true},
        {"Band1.Type", 20.0, false},   {"Band1.Type", 1.5, false},  {"Band4.F", 100.0, false},
        {"Band1.G", 1.0, false},       {"Gain1.Value", -6.0, true}, {"Gain1.Invert", true, false},
    };
    // KeyCheck returns an empty text when the value is accepted and a reason otherwise.
    for (const Case& c : checks)
        EXPECT_EQ(keys->KeyCheck(QLatin1String(c.key), c.value).isEmpty(), c.ok) << c.key;

    int before = 0;
    // The new hook wraps the band's existing OnBeforeChange and still calls it, so the block's own
    // bookkeeping keeps running while the calls are counted.
    eq->getSOS(0, 1)->SetOnBeforeChange([&, old = eq->getSOS(0, 1)->GetOnBeforeChange()](ISOS& s) {
        ++before;
        old(s);
    });
    // Four keys of the same band are written in one call. They must reach the band as a single
    // change, not four.
    keys->KeyWrite({{QStringLiteral("Band2.Q"), 2.0}, {QStringLiteral("Band2.F"), 440.0},
                    {QStringLiteral("Band2.GdB"), 5.0}, {QStringLiteral("Band2.Type"), 1.0}});
    EXPECT_EQ(before, 1) << "one change for the band's keys";
    EXPECT_EQ(eq->getSOS(0, 1)->GetTipoFiltro(), FPeak);
    EXPECT_EQ(eq->getSOS(0, 1)->GetFrec(), 440);
    EXPECT_LT(MaxSumError(*eq), 1e-3);
    // Gain keys reach the gain object, read back as -6 dB.
    keys->KeyWrite({{QStringLiteral("Gain1.Value"), -6.0}});
    EXPECT_FLOAT_EQ(eq->getGain(0)->GetValueDB(), -6.0f);
}

TEST(Equalizer, BuiltMessages)
{
    Ref<ISOS> s = NewSOS();
    SetBand(*s, FPeak, 1000, 6, 0.707f);
    // The payload is pinned as hex, so any change to field order or encoding fails here.
    EXPECT_EQ(Hex(BuildOutputEQBand(*s, 1, 0)),
              QStringLiteral("2f6f7574312f65712f3200002c5469666666000000000001447a000040c000003f34fdf4"));
    EXPECT_EQ(Hex(BuildOutputEQInit(0)), QStringLiteral("2f6f7574312f65712f696e69740000002c540000"));
    // For the input message only the address text is checked.
    EXPECT_EQ(QString::fromLatin1(BuildInputEQBand(*s, 0, 1)->OSCMethodAddress()), QStringLiteral("/in2/eq/1"));
}

TEST(Equalizer, ReceivedBandMessages)
{
    // Each case is one received band message and the bands it should change.
    struct Case {
        const char* what;
        const char* address;
        int type;
        float f;
        // expected: (output, band) pairs that changed, from 1
        std::vector<std::pair<int, int>> changed;
        TFilterType storedType;
    };
    // Outputs and bands in addresses start at 1. Out of range, output 0, band above the count and
    // NaN all change nothing. Ranges in brackets are cut to outputs 1..3 and bands 2..4. Type 256
    // is stored as bypass, and type 25 is stored as it came.
    const Case cases[] = {
        {"one band", "/out2/eq/3", 1, 500, {{2, 3}}, FPeak},
        {"output above the count", "/out4/eq/1", 1, 500, {}, FPeak},
        {"output 0", "/out0/eq/1", 1, 500, {}, FPeak},
        {"band above NBands", "/out1/eq/5", 1, 500, {}, FPeak},
        {"NaN frequency", "/out1/eq/1", 1, kNaN, {}, FPeak},
        {"huge ranges", "/out[1-2000000000]/eq/[2-2000000000]", 1, 500, {{1, 2}, {1, 3}, {1, 4}, {2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {3, 4}}, FPeak},
        {"type wraps into a byte", "/out1/eq/1", 256, 500, {{1, 1}}, FBypass},
        {"unknown type passes through", "/out3/eq/4", 25, 500, {{3, 4}}, TFilterType(25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three fresh four-band equalizers per case, so one case cannot affect another.
        std::vector<Ref<IEqualizer>> eqs = {NewEQ(4), NewEQ(4), NewEQ(4)};
        Ref<IOSCServer> server = CreateOSCServer([] { return NewOSCServerList(); });
        // Records the server's AllowTx from inside the last band change, to show that sending is
        // switched off while a received message is applied.
        bool txDuring = true;
        for (auto& eq : eqs)
            for (int k = 0; k < 4; ++k)
                eq->getSOS(0, k)->SetOnChange([&, old = eq->getSOS(0, k)->GetOnChange()](ISOS& s) {
                    txDuring = server->AllowTx();
                    old(s);
                });
        // Maps a 0-based output index to its equalizer, or null outside 0..2, matching the count
        // of 3 passed to ReceiveOutputEQBand.
        const TEqualizerOfChannel of = [&](int i) { return i >= 0 && i < 3 ? eqs[size_t(i)].get() : nullptr; };
        ReceiveOutputEQBand(of, 3, server.get(), Rx(c.address, "ifff", {int32_t(c.type), c.f, 3.0f, 2.0f}));
        EXPECT_TRUE(server->AllowTx()) << "permission back afterwards";
        for (int o = 1; o <= 3; ++o)
            for (int b = 1; b <= 4; ++b) {
                const bool want = std::find(c.changed.begin(), c.changed.end(), std::make_pair(o, b)) != c.changed.end();
                ISOS* s = eqs[size_t(o - 1)]->getSOS(0, b - 1);
                // A band counts as changed when its gain reads 3, the third argument sent.
                // Untouched fresh bands do not read 3.
                EXPECT_EQ(s->GetGdB() == 3.0f, want) << o << "/" << b;
                if (want) {
                    EXPECT_EQ(int(s->GetTipoFiltro()), int(c.storedType));
                    EXPECT_EQ(s->GetFrec(), 500);
                }
            }
        if (!c.changed.empty()) {
            EXPECT_FALSE(txDuring) << "nothing is sent back while applying";
        }
        if (c.storedType == TFilterType(25)) {
            // A type outside the known set is stored, but its section gets all-zero coefficients.
            EXPECT_EQ(eqs[2]->getSOS(0, 3)->Coefficients(), TSOSCoefficients{});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Crossover

TVia Way(int32_t lt, int32_t ln, float lf, int32_t ht, int32_t hn, float hf)
{
    // The braces take order, frequency and type in that order, while Way takes the type first for
    // each cut.
    TVia v;
    v.LowPass = {ln, lf, lt};
    v.HighPass = {hn, hf, ht};
    return v;
}

// Gives the largest gap between a way's kept response and a fresh sum over its chain of sections.
double MaxWayError(const IXOver& x, int way)
{
    std::vector<ISOS*> secs;
    const std::vector<Ref<ISOS>> chain = x.getViaChain(way);
    for (const Ref<ISOS>& s : chain)
        secs.push_back(s.get());
    const std::vector<double> ref = Fresh(*x.GetFrequencyHandler(), secs);
    double worst = 0;
    for (size_t k = 0; k < ref.size(); ++k)
        if (ref[k] > -60)
            worst = std::max(worst, std::fabs(ref[k] - x.getResponseDB(way, int(k))));
    return worst;
}

TEST(XOver, WayRules)
{
    Ref<IXOver> x = NewXOver();
    // A fresh way has a bypassed low-pass at 10000, a high-pass at 100, no sections and a flat 0
    // dB response.
    const TVia fresh = x->getVias(0, 0);
    EXPECT_EQ(fresh.LowPass.FTipo, XBypass);
    EXPECT_EQ(fresh.LowPass.FFc, 10000);
    EXPECT_EQ(fresh.HighPass.FFc, 100);
    EXPECT_EQ(x->getViaChain(0).size(), 0u);
    EXPECT_EQ(x->getResponseDB(0, 10), 0);

    // The cases run in order on the same way. Rows that keep a stored value keep what the row
    // before stored: order 8 from the order-12 row, 3000 Hz from the row before that, and order 3
    // from the bypass row.
    struct Case {
        const char* what;
        TVia in;
        TVia stored;
    } const cases[] = {
        {"LR 3 stored as 4", Way(XLRL, 3, 2000, XBypass, 0, 100), Way(XLRL, 4, 2000, XBypass, 0, 100)},
        {"order 12 stored as 8", Way(XButtL, 12, 2000, XBypass, 0, 100), Way(XButtL, 8, 2000, XBypass, 0, 100)},
        {"order 0 keeps the stored order", Way(XButtL, 0, 3000, XBypass, 0, 100), Way(XButtL, 8, 3000, XBypass, 0, 100)},
        {"frequency 0 keeps the stored one", Way(XButtL, 2, 0, XBypass, 0, 100), Way(XButtL, 2, 3000, XBypass, 0, 100)},
        {"bypass forces order 0", Way(XBypass, 4, 3000, XBesselH, 3, 200), Way(XBypass, 0, 3000, XBesselH, 3, 200)},
        {"negative order keeps the stored one", Way(XBypass, 0, 3000, XBesselH, -2, 200), Way(XBypass, 0, 3000, XBesselH, 3, 200)},
    };
    // setVias returns true even when it changes the input, and the kept response must match the
    // stored way each time.
    for (const Case& c : cases) {
        EXPECT_TRUE(x->setVias(0, 0, c.in)) << c.what;
        EXPECT_EQ(x->getVias(0, 0), c.stored) << c.what;
        EXPECT_LT(MaxWayError(*x, 0), 1e-3) << c.what;
    }
    // With one way, way index 1 and channel 2 are both rejected and return false.
    EXPECT_FALSE(x->setVias(0, 1, Way(XButtL, 2, 1000, XBypass, 0, 100))) << "no way 2";
    EXPECT_FALSE(x->setVias(2, 0, Way(XButtL, 2, 1000, XBypass, 0, 100)));
    // A negative way count is ignored. In PoolPlaces, SetNVias(0) is accepted.
    x->SetNVias(-1);
    EXPECT_EQ(x->GetNVias(), 1);
}

TEST(XOver, PoolPlaces)
{
    // Six places. The equalizer's two peaks take two before the crossover asks.
    Ref<ISOSPool> pool = NewSOSPool(6);
    Ref<IEqualizer> eq = NewEQ(2);
    Supports<ISOSContainer>(eq)->SetSOSPool(pool);
    SetBand(*eq->getSOS(0, 0), FPeak, 1000, 3, 1);
    SetBand(*eq->getSOS(0, 1), FPeak, 2000, 3, 1);
    Ref<IXOver> x = NewXOver(2);
    Supports<ISOSContainer>(x)->SetSOSPool(pool);
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(Block(x.object())->MsgServer(), {MsgXOverMaxFiltersReached, MsgXOverWayChanged});

    // Two order-2 Butterworth cuts take one section each, so places in use go from 2 to 4.
    EXPECT_TRUE(x->setVias(0, 0, Way(XButtL, 2, 2000, XButtH, 2, 100)));
    EXPECT_EQ(pool->GetUsedSOS(), 4);
    const TVia two = x->getVias(0, 0);
    // 4 free: from two sections to six is refused and the way stays.
    EXPECT_FALSE(x->setVias(0, 0, Way(XButtL, 8, 2000, XButtH, 4, 100)));
    EXPECT_EQ(x->getVias(0, 0), two);
    EXPECT_EQ(spy->Count(MsgXOverMaxFiltersReached), 1);
    // Only the first accepted setVias produced a way message. The refused one sent just the
    // max-filters message.
    EXPECT_EQ(spy->Count(MsgXOverWayChanged), 1);
    // Ways share indices: the second way with two sections needs no more places.
    EXPECT_TRUE(x->setVias(0, 1, Way(XLRL, 4, 300, XBypass, 0, 100)));
    EXPECT_EQ(pool->GetUsedSOS(), 4);
    // Emptying the first way keeps the places the second still needs.
    EXPECT_TRUE(x->setVias(0, 0, Way(XBypass, 0, 2000, XBypass, 0, 100)));
    EXPECT_EQ(pool->GetUsedSOS(), 4);
    EXPECT_TRUE(x->setVias(0, 1, Way(XBypass, 0, 300, XBypass, 0, 100)));
    // With both ways bypassed, only the equalizer's two places remain.
    EXPECT_EQ(pool->GetUsedSOS(), 2) << "bypass gives the places back";
    // Custom cuts design nothing but count their sections.
    EXPECT_TRUE(x->setVias(0, 0, Way(XCustomL, 4, 300, XBypass, 0, 100)));
    EXPECT_EQ(pool->GetUsedSOS(), 4);
    EXPECT_EQ(x->getViaChain(0).size(), 2u);
    EXPECT_LT(MaxWayError(*x, 0), 1e-9);
    // Removing all ways gives back the crossover's places and leaves the equalizer's two.
    x->SetNVias(0);
    EXPECT_EQ(pool->GetUsedSOS(), 2);
}

TEST(XOver, XmlNewOldAndHostile)
{
    Ref<IXOver> x = NewXOver(2);
    // A Bessel order-3 low-pass with an LR4 high-pass, and a second way with only a Butterworth
    // high-pass, so both cut kinds and a bypass are saved.
    x->setVias(0, 0, Way(XBesselL, 3, 1500, XLRH, 4, 120));
    x->setVias(0, 1, Way(XBypass, 0, 10000, XButtH, 2, 2000));
    Ref<IXMLNode> node = Save(x.object());
    EXPECT_EQ(node->Attribute(QStringLiteral("Class"))->AsStr(), QStringLiteral("TXOver"));
    // The copy starts with one way and must come back with two, each equal to the saved way.
    Ref<IXOver> copy = NewXOver();
    LoadObjectFromXML(node, copy.object(), kNew);
    ASSERT_EQ(copy->GetNVias(), 2);
    EXPECT_EQ(copy->getVias(0, 0), x->getVias(0, 0));
    EXPECT_EQ(copy->getVias(0, 1), x->getVias(0, 1));
    EXPECT_LT(MaxWayError(*copy, 0), 1e-3);
    EXPECT_EQ(Supports<IXMLEdit>(x)->getClipBoardFormat(), QStringLiteral("CF_XOver"));

    Ref<IXOver> old = NewXOver();
    // The old form nests cuts under Channels/channel0/way0 with decimal frequencies. Type 2 at
    // order 3 loads as LR low-pass order 4, matching the LR rule in WayRules, and type 1 loads as
    // a Butterworth high-pass.
    LoadObjectFromXML(Parse(QStringLiteral("<Block NumWays=\"1\" NumFiltersPerWay=\"4\"><Channels><channel0><way0>"
                                           "<LPF Type=\"2\" Order=\"3\" Frec=\"2500.5\"/><HPF Type=\"1\" Order=\"2\" "
                                           "Frec=\"80\"/></way0></channel0></Channels></Block>")),
                      old.object(), kOld);
    // NumFiltersPerWay from the old form sets the per-way filter count to 4.
    EXPECT_EQ(old->GetNFiltrosVia(), 4);
    EXPECT_EQ(old->getVias(0, 0), Way(XLRL, 4, 2500.5f, XButtH, 2, 80));

    Ref<IXOver> hostile = NewXOver();
    // Negative NVias and NFiltrosVia are ignored, leaving one way. Order 99 is cut to 8, and the
    // frequency stays at the fresh 10000.
    LoadObjectFromXML(Parse(QStringLiteral("<Block NVias=\"-3\" NFiltrosVia=\"-1\"><Vias><Via0><LPF Type=\"4\" "
                                           "Order=\"99\" Frec=\"000000000000F87F\"/></Via0></Vias></Block>")),
                      hostile.object(), kNew);
    EXPECT_EQ(hostile->GetNVias(), 1);
    EXPECT_EQ(hostile->getVias(0, 0).LowPass.FN, 8);
    EXPECT_EQ(hostile->getVias(0, 0).LowPass.FFc, 10000) << "NaN keeps the stored frequency";
    for (int p = 0; p < hostile->GetFrequencyHandler()->getResponsePointCount(); ++p)
        ASSERT_TRUE(std::isfinite(hostile->getResponseDB(0, p)));
}

TEST(XOver, KeysAndMessages)
{
    Ref<IXOver> x = NewXOver();
    Ref<IKeyTable> keys = Supports<IKeyTable>(x);
    // One way has six keys: Type, Order and Frec for each of LPF and HPF.
    EXPECT_EQ(keys->KeyList().size(), 6);
    struct Check {
        const char* key;
        double v;
        bool ok;
    } const checks[] = {
        {"Way1.LPF.Type", 0, true},  {"Way1.LPF.Type", 8, true},   {"Way1.LPF.Type", 1, false},
        {"Way1.HPF.Type", 5, true},  {"Way1.HPF.Type", 4, false},  {"Way1.HPF.Type", 9, false},
        {"Way1.LPF.Order", 12, true}, {"Way1.LPF.Order", -1, false}, {"Way1.LPF.Frec", 20000, true},
        {"Way1.LPF.Frec", 19, false}, {"Way2.LPF.Frec", 100, false},
    };
    for (const Check& c : checks)
        EXPECT_EQ(keys->KeyCheck(QLatin1String(c.key), c.v).isEmpty(), c.ok) << c.key;
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(Block(x.object())->MsgServer(), {MsgXOverWayChanged});
    // Order before family in the list: still applied after it, in one way change.
    keys->KeyWrite({{QStringLiteral("Way1.LPF.Order"), 4.0}, {QStringLiteral("Way1.LPF.Type"), 0.0},
                    {QStringLiteral("Way1.HPF.Type"), 1.0}, {QStringLiteral("Way1.HPF.Order"), 4.0}});
    // Four keys written together produce one way message. The order set before the family still
    // ends up as 4 on both cuts, with frequencies left at 10000 and 100.
    EXPECT_EQ(spy->Count(MsgXOverWayChanged), 1);
    EXPECT_EQ(x->getVias(0, 0), Way(XButtL, 4, 10000, XButtH, 4, 100));
    // The crossover message is pinned as hex for output index 0.
    EXPECT_EQ(Hex(BuildXOver(*x, 0)),
              QStringLiteral("2f6f7574312f786f766572002c54696969696666000000000000000100000000000000040000000442c80000461c4000"));
}

TEST(XOver, ReceivedMessages)
{
    struct Case {
        const char* what;
        const char* address;
        std::vector<TOSCArg> args;
        // Output is counted from 1, with 0 meaning no output may change. sections is the expected
        // chain length.
        int output; // changed output from 1, 0 for none
        TVia stored;
        size_t sections;
    };
    // A default TVia must compare equal to a fresh block's way, so it serves as the expected value
    // for untouched outputs.
    const TVia fresh;
    // In the first case the message carries the high-pass frequency before the low-pass one: 150
    // goes to the high-pass and 5000 to the low-pass. Order 3 plus order 2 gives 2 + 1 = 3
    // sections. Family 9 on the high-pass is stored, and its order 4 counts two sections without
    // designing them.
    const Case cases[] = {
        {"both cuts", "/out2/xover", {int32_t(1), int32_t(0), int32_t(2), int32_t(3), 150.0f, 5000.0f}, 2,
         Way(XButtL, 3, 5000, XButtH, 2, 150), 3},
        {"family 9 designs nothing", "/out1/xover", {int32_t(9), int32_t(8), int32_t(4), int32_t(4), 150.0f, 5000.0f}, 1,
         Way(XBypass, 0, 5000, 9, 4, 150), 2},
        {"output above the count", "/out3/xover", {int32_t(1), int32_t(0), int32_t(2), int32_t(2), 150.0f, 5000.0f}, 0, fresh, 0},
        {"NaN", "/out1/xover", {int32_t(1), int32_t(0), int32_t(2), int32_t(2), kNaN, 5000.0f}, 0, fresh, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Ref<IXOver>> xs = {NewXOver(), NewXOver()};
        const TXOverOfOutput of = [&](int i) { return i >= 0 && i < 2 ? xs[size_t(i)].get() : nullptr; };
        // A null server is accepted here. The crossover receive path runs without one.
        ReceiveXOver(of, 2, nullptr, Rx(c.address, "iiiiff", c.args));
        for (int o = 1; o <= 2; ++o) {
            const IXOver& x = *xs[size_t(o - 1)];
            EXPECT_EQ(x.getVias(0, 0), o == c.output ? c.stored : fresh) << o;
            EXPECT_EQ(x.getViaChain(0).size(), o == c.output ? c.sections : 0u) << o;
            // Untouched outputs must also keep a matching response.
            EXPECT_LT(MaxWayError(x, 0), 1e-3);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Dynamics

TEST(Dynamics, MessagesBuiltAndReceived)
{
    // Created with false, so this block has no linear region.
    Ref<ILimiterCompressor> d = _CreateLimiterCompressor(false, DefaultCreateRec());
    // The default dynamics message is pinned as hex.
    EXPECT_EQ(Hex(BuildDynamics(*d, 0)),
              QStringLiteral("2f6f7574312f64796e616d69630000002c546666666666666666666666664646464600004120000041200000000000003f"
                             "800000000000003f800000c216000040a000004080000042c800004316000041200000"));

    // The unit's set is stored as it came, although the old switches would bend it.
    std::vector<Ref<ILimiterCompressor>> blocks = {_CreateLimiterCompressor(false, DefaultCreateRec()),
                                                   _CreateLimiterCompressor(true, DefaultCreateRec())};
    // Both blocks get the limiter at -30 dB and the compressor at -40 dB before the message, so
    // any bending by those switches would show in the stored values.
    for (auto& b : blocks) {
        b->SetLimiter_Enabled(true);
        b->SetLim_Threshold(-30);
        b->SetComp_Enabled(true);
        b->SetComp_Threshold(-40);
    }
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(Block(blocks[0].object())->MsgServer(), {MsgDynamicsChanged});
    // Maps output index 0 or 1 to its block, null otherwise, matching the count of 2.
    const TDynamicsOfOutput of = [&](int i) { return i >= 0 && i < 2 ? blocks[size_t(i)].get() : nullptr; };
    ReceiveDynamics(of, 2, nullptr,
                    Rx("/out1/dynamic", "ffffffffffffFFFF",
                       {12.0f, 50.0f, -3.0f, 2.0f, -60.0f, 4.0f, -20.0f, -10.0f, 4.0f, 100.0f, 150.0f, 10.0f, true, true,
                        true, true}));
    // One received set gives exactly one change message.
    EXPECT_EQ(spy->Count(MsgDynamicsChanged), 1);
    const TDynamicsValues v = blocks[0]->GetValues();
    // The thresholds are stored as sent, -20 for the compressor and -10 for the limiter, even
    // though the limiter now sits above the compressor.
    EXPECT_EQ(v.CompThreshold, -20);
    EXPECT_EQ(v.LimThreshold, -10);
    EXPECT_EQ(v.TAttack, 12);
    EXPECT_EQ(v.GateNoiseRatio, 2);
    EXPECT_TRUE(v.GateNoiseEnabled && v.CompressorEnabled && v.LimiterEnabled);
    EXPECT_FALSE(v.LinealEnabled) << "no linear region on this block";
    // Output index 2 is addressed as /out3, because addresses count from 1.
    EXPECT_EQ(QString::fromLatin1(BuildDynamics(*blocks[0], 2)->OSCMethodAddress()), QStringLiteral("/out3/dynamic"));

    // Out-of-range ratios are brought within 1..10; NaN and outputs out of range change nothing.
    ReceiveDynamics(of, 2, nullptr,
                    Rx("/out2/dynamic", "ffffffffffffFFFF",
                       {0.0f, 0.0f, 0.0f, 50.0f, -60.0f, 0.0f, -20.0f, -10.0f, 4.0f, 100.0f, 150.0f, 10.0f, false, true,
                        true, true}));
    EXPECT_EQ(blocks[1]->GetComp_Ratio(), 1);
    EXPECT_EQ(blocks[1]->GetGateNoise_Ratio(), 10);
    EXPECT_EQ(blocks[1]->GetTAttack(), 2);
    EXPECT_TRUE(blocks[1]->GetLineal_Enabled());
    EXPECT_EQ(blocks[1]->GetLineal_Threshold(), -60);
    // Snapshot for the next three messages.
    const TDynamicsValues before = blocks[1]->GetValues();
    // A NaN first value at /out2, and valid values at /out3 and /out0, which map outside the two
    // blocks. None may change the second block.
    for (const char* address : {"/out2/dynamic", "/out3/dynamic", "/out0/dynamic"})
        ReceiveDynamics(of, 2, nullptr,
                        Rx(address, "ffffffffffffFFFF",
                           {std::strcmp(address, "/out2/dynamic") == 0 ? kNaN : 30.0f, 1.0f, 0.0f, 5.0f, -60.0f, 3.0f,
                            -20.0f, -10.0f, 4.0f, 100.0f, 150.0f, 10.0f, false, false, false, false}));
    EXPECT_EQ(blocks[1]->GetValues(), before);
}

TEST(Dynamics, XmlNewOldAndHostile)
{
    // Created with true, so the linear region is kept and saved.
    Ref<ILimiterCompressor> d = _CreateLimiterCompressor(true, DefaultCreateRec());
    d->SetLineal_Enabled(true);
    d->SetComp_Enabled(true);
    d->SetComp_Ratio(3);
    d->SetGain(-2);
    Ref<IXMLNode> node = Save(d.object());
    EXPECT_EQ(node->Attribute(QStringLiteral("Class"))->AsStr(), QStringLiteral("TDynamic"));
    // True is written as -1.
    EXPECT_EQ(node->Attribute(QStringLiteral("LinealAllow"))->AsStr(), QStringLiteral("-1"));
    // Re-created from the element alone: the linear region comes back with it.
    Ref<TKanduObject> made = CreateObjectFromXML(node, kNew);
    ASSERT_TRUE(made);
    Ref<ILimiterCompressor> copy = Supports<ILimiterCompressor>(made);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetValues(), d->GetValues());

    Ref<ILimiterCompressor> old = _CreateLimiterCompressor(false, DefaultCreateRec());
    // Old form: three points describe the curve. The asserted values agree with the slopes: from
    // (-80,-100) to (-40,-40) is 60 over 40, a 1.5 gate ratio. From (-40,-40) to (0,-30) is 40 in
    // over 10 out, ratio 4 above a -40 threshold. The last point gives the -30 limiter threshold.
    LoadObjectFromXML(Parse(QStringLiteral("<Block TAttack=\"15.5\" TRelease=\"30\"><Points>"
                                           "<Point0 XdB=\"-80\" YdB=\"-100\"/><Point1 XdB=\"-40\" YdB=\"-40\"/>"
                                           "<Point2 XdB=\"0\" YdB=\"-30\"/></Points></Block>")),
                      old.object(), kOld);
    EXPECT_FLOAT_EQ(old->GetGateNoise_Ratio(), 1.5f);
    EXPECT_TRUE(old->GetGateNoise_Enabled());
    EXPECT_EQ(old->GetComp_Threshold(), -40);
    EXPECT_FLOAT_EQ(old->GetComp_Ratio(), 4);
    EXPECT_EQ(old->GetLim_Threshold(), -30);
    EXPECT_TRUE(old->GetLimiter_Enabled());
    EXPECT_EQ(old->GetTAttack(), 15.5f);

    // Points on a vertical (old) and a zero ratio (new) leave the curve finite.
    Ref<ILimiterCompressor> vertical = _CreateLimiterCompressor(false, DefaultCreateRec());
    // All three points share one input level, so no slope can be taken from them.
    LoadObjectFromXML(Parse(QStringLiteral("<Block><Points><Point0 XdB=\"-40\" YdB=\"-100\"/>"
                                           "<Point1 XdB=\"-40\" YdB=\"-40\"/><Point2 XdB=\"-40\" YdB=\"-30\"/>"
                                           "</Points></Block>")),
                      vertical.object(), kOld);
    Ref<ILimiterCompressor> zero = _CreateLimiterCompressor(false, DefaultCreateRec());
    // Zero ratio and zero attack in the new hex form come back as ratio 1 and attack 2.
    LoadObjectFromXML(Parse(QStringLiteral("<Block CompressorRatio=\"0000000000000000\" CompressorEnable=\"-1\" "
                                           "LimiterEnable=\"-1\" TAttack=\"0000000000000000\"/>")),
                      zero.object(), kNew);
    EXPECT_EQ(zero->GetComp_Ratio(), 1);
    EXPECT_EQ(zero->GetTAttack(), 2);
    // Both loaded curves must give finite points at each of these thresholds.
    for (auto* b : {vertical.get(), zero.get()})
        for (int k : {0, 1, 2, 4, 8}) {
            const TPointF p = b->getNextThreshold(k);
            EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y)) << k;
        }
}

TEST(Dynamics, KeysThroughSettersAndAsALoad)
{
    Ref<ILimiterCompressor> plain = _CreateLimiterCompressor(false, DefaultCreateRec());
    // A block without the linear region does not list LinealThreshold or LinealAllow.
    EXPECT_FALSE(Supports<IKeyTable>(plain)->KeyList().contains(QStringLiteral("LinealThreshold")));
    EXPECT_FALSE(Supports<IKeyTable>(plain)->KeyList().contains(QStringLiteral("LinealAllow")));
    Ref<ILimiterCompressor> d = _CreateLimiterCompressor(true, DefaultCreateRec());
    Ref<IKeyTable> keys = Supports<IKeyTable>(d);
    EXPECT_EQ(keys->KeyList().size(), 12);
    // Enable keys take a boolean. The number 1.0 is refused.
    EXPECT_FALSE(keys->KeyCheck(QStringLiteral("LimiterEnable"), 1.0).isEmpty());
    EXPECT_TRUE(keys->KeyCheck(QStringLiteral("LimiterEnable"), true).isEmpty());
    // Through the setters, in order: the limiter's rule moves the compressor threshold.
    keys->KeyWrite({{QStringLiteral("LimiterEnable"), true}, {QStringLiteral("LimiterThreshold"), -10.0},
                    {QStringLiteral("CompressorEnable"), true}, {QStringLiteral("CompressorThreshold"), -5.0}});
    EXPECT_EQ(keys->KeyRead(QStringLiteral("CompressorThreshold")), TKeyValue(double(-10.1f)));
    // As a load: the values stand as given, one message.
    Ref<TSpy> spy = Make<TSpy>();
    spy->Listen(Block(d.object())->MsgServer(), {MsgDynamicsChanged});
    // KeyLoad belongs to the concrete TDynamic. It stores -5 and -20 as given, even with the
    // compressor above the limiter, and sends a single change message.
    dynamic_cast<TDynamic*>(d.object())->KeyLoad({{QStringLiteral("CompressorThreshold"), -5.0},
                                                  {QStringLiteral("LimiterThreshold"), -20.0}});
    EXPECT_EQ(d->GetComp_Threshold(), -5);
    EXPECT_EQ(d->GetLim_Threshold(), -20);
    EXPECT_EQ(spy->Count(MsgDynamicsChanged), 1);
}

} // namespace
