// The preset store (modes, snapshots, lock, XML form), its OSC commands, and the progress manager.
#include "unit_harness.h"

#include "core/progress_manager.h"
#include "core/wait_helper.h"
#include "devices/vexo_oscpreseteable.h"
#include "devices/vexo_preseteable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

// The content a preset captures: one value, as a device model's blocks would hold.
class TContent : public TKanduObject, public IXMLPersist, public IKanduFullUpdate {
    KANDU_OBJECT("TContent")
public:
    int Value = 0;
    int FullUpdates = 0;
    void SaveToXML(const Ref<IXMLNode>& n) override { n->AddAttribute(QStringLiteral("Value"))->SetAsInt(Value); }
    void LoadFromXML(const Ref<IXMLNode>& n, const TVersion&) override
    {
        if (auto a = n->Attribute(QStringLiteral("Value")))
            Value = a->AsInt();
    }
    bool IsFullUpdating() const override { return FullUpdates > 0; }
    void BeginFullUpdate() override { ++FullUpdates; }
    void EndFullUpdate() override { --FullUpdates; }

protected:
    explicit TContent(TKanduObject* c) : TKanduObject(c) {}
};

// Counts the store's messages and keeps their parameters.
class TSpy : public TKanduObject {
    KANDU_OBJECT("TSpy")
public:
    std::vector<std::pair<QUuid, TMsgParams>> Got;
    int Count(const QUuid& t) const
    {
        return int(std::count_if(Got.begin(), Got.end(), [&](auto& g) { return g.first == t; }));
    }
    void Listen(IMsgServer& s)
    {
        for (const QUuid& t : {MsgPresetModeChanged, MsgPresetStored, MsgPresetExecute, MsgPresetNameChanged,
                               MsgPresetOnStartChanged, MsgPresetLiveStored, MsgPresetRetrieveRequest,
                               MsgDevicePresetsChanged})
            s.RegisterMsgHandler(t, [this](IMsgServer&, const QUuid& type, void*, const TMsgParams& p) { Got.emplace_back(type, p); }, this);
    }

protected:
    TSpy() : TKanduObject(nullptr) {}
};

// Store operations run as steps on timers; a test waits for the last one as the command line does.
bool idle(const Ref<IPreseteable>& store)
{
    return WaitUntil([&] { return !store->PresetBusy(); }, 20000) == wrDone;
}

struct StoreFixture : ::testing::Test {
    Ref<IMsgServer> server = NewMsgServer();
    Ref<TKanduObject> root;
    Ref<IPreseteable> store;
    // The content object is its own aggregate: a snapshot holds it alone, not the store.
    Ref<TContent> contentRef = Make<TContent>(nullptr);
    TContent* content = contentRef.get();
    Ref<TSpy> spy = Make<TSpy>();

    void SetUp() override
    {
        DeviceTiming() = TDeviceTiming().Scaled(0.01);
        store = CreatePreseteable(nullptr, server, 14);
        root = Ref<TKanduObject>(store.object());
        for (int i = 0; i <= 14; ++i)
            store->getPresets(i)->SetPresetInstance(content);
        spy->Listen(*server);
    }
    void TearDown() override
    {
        server->UnregisterMsgOwner(spy.get());
        DeviceTiming() = TDeviceTiming();
    }
};

TEST_F(StoreFixture, NewStoreHoldsNamedPresetsAndLive)
{
    Ref<IPreseteable> fresh = CreatePreseteable(nullptr, server, 14);
    EXPECT_EQ(fresh->PresetsCount(), 14);
    EXPECT_EQ(fresh->getPresets(0)->Name(), "Preset 1");
    EXPECT_EQ(fresh->getPresets(13)->Name(), "Preset 14");
    EXPECT_EQ(fresh->getPresets(14)->Name(), "Live");
    EXPECT_EQ(fresh->getPresets(14)->PresetIndex(), 14);
    EXPECT_THROW(fresh->getPresets(15), EPresetRange);
    EXPECT_THROW(fresh->getPresets(-1), EPresetRange);
    EXPECT_EQ(spy->Count(MsgPresetNameChanged), 0);
    EXPECT_EQ(fresh->OnStartPreset(), -1);
}

TEST_F(StoreFixture, BindingAllPresetsAtOnceLeavesEachItsOwnContent)
{
    Ref<IPreseteable> s = CreatePreseteable(nullptr, server, 4);
    Ref<TContent> c = Make<TContent>(nullptr);
    c->Value = 7;
    Supports<TPreseteable>(s)->BindPresetInstance(c.get());
    auto value = [&](int i) { return s->getPresets(i)->PresetInfo()->Attribute(QStringLiteral("Value"))->AsInt(); };
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(s->getPresets(i)->PresetInstance(), c.get());
        EXPECT_EQ(value(i), 7);
    }
    // One capture changes its preset only.
    c->Value = 9;
    s->getPresets(2)->CaptureInstance();
    c->Value = 11;
    s->PresetLive()->CaptureInstance();
    EXPECT_EQ(value(2), 9);
    EXPECT_EQ(value(4), 11);
    for (int i : {0, 1, 3})
        EXPECT_EQ(value(i), 7);
}

TEST_F(StoreFixture, ModeChangesReloadTheContentAndRejectBadIndexes)
{
    content->Value = 7;
    store->getPresets(3)->CaptureInstance();
    content->Value = 0;
    store->SetLiveAndEditPreset(false, 3);
    EXPECT_EQ(content->Value, 7);
    EXPECT_EQ(content->FullUpdates, 0);
    EXPECT_EQ(spy->Count(MsgPresetModeChanged), 1);
    store->SetLiveAndEditPreset(false, 3); // unchanged: nothing
    EXPECT_EQ(spy->Count(MsgPresetModeChanged), 1);
    for (int bad : {-1, 14, 99}) {
        EXPECT_THROW(store->SetLiveAndEditPreset(true, bad), EPresetRange) << bad;
        EXPECT_EQ(store->EditPreset(), 3);
        EXPECT_FALSE(store->LiveMode());
    }
    EXPECT_NO_THROW(store->PresetCurrent());
}

TEST_F(StoreFixture, ExecuteIgnoresIndexesOutsideTheStore)
{
    store->ExecutePreset(14);
    store->ExecutePreset(-1);
    EXPECT_EQ(spy->Count(MsgPresetExecute), 0);
    store->ExecutePreset(13);
    ASSERT_TRUE(idle(store));
    ASSERT_GE(spy->Got.size(), 2u);
    EXPECT_EQ(spy->Got[0].first, MsgPresetExecute);
    EXPECT_EQ(MsgParam<int>(spy->Got[0].second, 0), 13);
    EXPECT_EQ(spy->Got[1].first, MsgPresetModeChanged);
    EXPECT_TRUE(store->LiveMode());
    EXPECT_EQ(spy->Count(MsgPresetRetrieveRequest), 1);
}

// The store with its step controls reachable.
class TStepStore : public TPreseteable {
    KANDU_OBJECT("TStepStore")
public:
    using TPreseteable::HoldSteps;
    using TPreseteable::ReleaseSteps;

protected:
    TStepStore(Ref<IMsgServer> s) : TPreseteable(nullptr, std::move(s), 3) {}
};

TEST_F(StoreFixture, OperationsReturnAtOnceAndTheirStepsWaitForHoldsWithinABound)
{
    Ref<TStepStore> steps = Make<TStepStore>(server);
    Ref<IPreseteable> s = Supports<IPreseteable>(steps);
    // The loop runs between the steps: a zero-delay timer posted now fires before the switch
    // to live mode that follows the execute.
    bool liveWhenTimerRan = true;
    QTimer::singleShot(0, [&] { liveWhenTimerRan = s->LiveMode(); });
    s->ExecutePreset(1);
    EXPECT_EQ(spy->Count(MsgPresetExecute), 1);
    EXPECT_TRUE(s->PresetBusy());
    EXPECT_FALSE(s->LiveMode());
    ASSERT_TRUE(idle(s));
    EXPECT_FALSE(liveWhenTimerRan);
    EXPECT_TRUE(s->LiveMode());
    EXPECT_EQ(spy->Count(MsgPresetRetrieveRequest), 1);

    // A hold stops the steps until released ...
    steps->HoldSteps(60000);
    s->ExecutePreset(2);
    EXPECT_EQ(WaitUntil([&] { return !s->PresetBusy(); }, 200), wrTimeout);
    EXPECT_EQ(spy->Count(MsgPresetRetrieveRequest), 1);
    steps->ReleaseSteps();
    ASSERT_TRUE(idle(s));
    EXPECT_EQ(spy->Count(MsgPresetRetrieveRequest), 2);

    // ... or until its bound has passed.
    steps->HoldSteps(1);
    s->ExecutePreset(0);
    ASSERT_TRUE(idle(s));
    EXPECT_EQ(spy->Count(MsgPresetRetrieveRequest), 3);

    // Cancel drops what has not run yet.
    s->SetLiveMode(false);
    ASSERT_TRUE(idle(s));
    const int modes = spy->Count(MsgPresetModeChanged);
    s->ExecutePreset(2);
    s->CancelPresetSteps();
    EXPECT_FALSE(s->PresetBusy());
    WaitUntil(nullptr, 50);
    EXPECT_EQ(spy->Count(MsgPresetModeChanged), modes);
    EXPECT_FALSE(s->LiveMode());
    server->UnregisterMsgOwner(steps.get());
}

TEST_F(StoreFixture, OnStartRange)
{
    struct Case {
        int value;
        int expect;
    } cases[] = {{-2, -2}, {-1, -1}, {-3, -1}, {14, -1}, {0, 0}, {13, 13}};
    int published = 0;
    for (const Case& c : cases) {
        const int before = store->OnStartPreset();
        store->SetOnStartPreset(c.value);
        if (c.value >= -2 && c.value < 14 && c.value != before)
            ++published;
        EXPECT_EQ(store->OnStartPreset(), c.value >= -2 && c.value < 14 ? c.value : before) << c.value;
    }
    EXPECT_EQ(spy->Count(MsgPresetOnStartChanged), published);
}

TEST_F(StoreFixture, ALockedStoreTakesNoSnapshots)
{
    content->Value = 5;
    store->getPresets(2)->CaptureInstance();
    server->NotifyMsg(spy.get(), MsgDevicePasswordFlagsChanged, {Ref<TKanduObject>(), int64_t(64)});
    ASSERT_TRUE(store->IsStoreLocked());
    spy->Got.clear();
    content->Value = 9;
    store->getPresets(2)->CaptureInstance();
    store->SetLiveMode(true);
    store->LiveStorePreset(2);
    EXPECT_EQ(spy->Count(MsgPresetStored), 0);
    EXPECT_EQ(spy->Count(MsgPresetLiveStored), 0);
    store->SetLiveAndEditPreset(false, 2);
    EXPECT_EQ(content->Value, 5);
    server->NotifyMsg(spy.get(), MsgDevicePasswordFlagsChanged, {Ref<TKanduObject>(), int64_t(0)});
    store->getPresets(2)->CaptureInstance();
    EXPECT_EQ(spy->Count(MsgPresetStored), 1);
}

TEST_F(StoreFixture, DownloadAllEndsInTheModeItStartedIn)
{
    store->PresetDownloadAllToDevice();
    ASSERT_TRUE(idle(store));
    EXPECT_EQ(spy->Count(MsgPresetStored), 14);
    // From edit mode at preset 0, the switch to live first makes preset 0 a change too.
    std::vector<std::pair<bool, int>> modes;
    for (auto& g : spy->Got)
        if (g.first == MsgPresetModeChanged)
            modes.emplace_back(MsgParam<bool>(g.second, 0), MsgParam<int>(g.second, 1));
    ASSERT_GE(modes.size(), 16u);
    EXPECT_EQ(modes.front(), std::make_pair(true, 0));
    EXPECT_EQ(modes[1], std::make_pair(false, 0));
    EXPECT_EQ(modes.back(), std::make_pair(false, 0));
    EXPECT_FALSE(store->LiveMode());
    EXPECT_FALSE(ProgressInProgress());
}

TEST_F(StoreFixture, XmlKeepsNamesAndContentOfEveryPreset)
{
    content->Value = 42;
    store->getPresets(4)->CaptureInstance();
    store->getPresets(4)->SetName(QStringLiteral("Hall"));
    // A preset with no content still saves (its name) instead of breaking the save.
    Ref<IPreseteable> bare = CreatePreseteable(nullptr, server, 14);
    Ref<IXMLNode> bareNode = NewXMLNode();
    ASSERT_NO_THROW(Supports<IXMLPersist>(bare)->SaveToXML(bareNode));
    EXPECT_EQ(bareNode->Child(QStringLiteral("Presets"))->ChildCount(), 14);

    Ref<IXMLNode> node = NewXMLNode();
    store->SetTimeTagVirtual(12345.5);
    Supports<IXMLPersist>(store)->SaveToXML(node);
    Ref<IXMLNode> presets = node->Child(QStringLiteral("Presets"));
    ASSERT_TRUE(presets);
    EXPECT_EQ(presets->ChildCount(), 14);
    EXPECT_TRUE(presets->Child(QStringLiteral("Preset13")));
    EXPECT_FALSE(presets->Child(QStringLiteral("Preset14")));
    EXPECT_EQ(presets->Child(QStringLiteral("Preset4"))->Attribute(QStringLiteral("PresetName"))->AsStr(), "Hall");

    // Loading into another store; a missing child leaves that preset as it was.
    Ref<IPreseteable> other = CreatePreseteable(nullptr, NewMsgServer(), 14);
    Ref<TContent> otherRef = Make<TContent>(nullptr);
    TContent* otherContent = otherRef.get();
    otherContent->Value = 3;
    for (int i = 0; i <= 14; ++i)
        other->getPresets(i)->SetPresetInstance(otherContent);
    presets->DeleteChild(QStringLiteral("Preset6"));
    Supports<IXMLPersist>(other)->LoadFromXML(node, {2, 0, 0, 5});
    EXPECT_EQ(other->TimeTagVirtual(), 12345.5);
    EXPECT_EQ(other->getPresets(4)->Name(), "Hall");
    other->SetEditPreset(4);
    EXPECT_EQ(otherContent->Value, 42);
    other->SetEditPreset(6);
    EXPECT_EQ(otherContent->Value, 3);

    Ref<IPreseteable> old = CreatePreseteable(nullptr, NewMsgServer(), 14);
    Supports<IXMLPersist>(old)->LoadFromXML(node, {1, 9, 9, 9});
    EXPECT_EQ(old->TimeTagVirtual(), 12345.5);
    EXPECT_EQ(old->getPresets(4)->Name(), "Preset 5");
}

TEST(Snapshot, CompressionRoundTripsAndRejectsDamage)
{
    const QByteArray plain = QByteArray("<Preset Value=\"1\"/>").repeated(100);
    const QByteArray z = CompressSnapshot(plain);
    EXPECT_LT(z.size(), plain.size());
    QByteArray back;
    ASSERT_TRUE(UncompressSnapshot(z, back));
    EXPECT_EQ(back, plain);
    QByteArray huge = z;
    huge[0] = char(0x7F); // claims a size far beyond the bound
    EXPECT_FALSE(UncompressSnapshot(huge, back));
    EXPECT_FALSE(UncompressSnapshot(z.left(z.size() / 2), back));
    EXPECT_FALSE(UncompressSnapshot(QByteArray(), back));
}

// ---------------------------------------------------------------------------------------------
// The store's commands to the unit

struct OSCStoreFixture : ::testing::Test {
    TUnitHarness h;
    Ref<IPreseteable> store;
    TOSCPreseteable* osc = nullptr;
    void SetUp() override
    {
        DeviceTiming() = TDeviceTiming().Scaled(0.01);
        store = CreateOSCPreseteable(h.Device.get(), h.Device->MsgServer(), 14);
        osc = dynamic_cast<TOSCPreseteable*>(store.get());
        h.Sent.clear();
    }
    std::vector<int> intsSentTo(const char* addr)
    {
        std::vector<int> v;
        for (auto& m : h.SentTo(addr))
            v.push_back(m->OSCParameters(0)->AsInt());
        return v;
    }
};

TEST_F(OSCStoreFixture, OnStartNumbersOnTheWire)
{
    struct Case {
        int program, wire;
    } out[] = {{-2, -2}, {-1, -1}, {0, 1}, {13, 14}};
    for (const Case& c : out)
        EXPECT_EQ(OnStartToWire(c.program), c.wire);
    struct In {
        int wire, program;
    } in[] = {{0, -1}, {-1, -1}, {-2, -2}, {3, 2}};
    for (const In& c : in)
        EXPECT_EQ(OnStartFromWire(c.wire), c.program);
    store->SetOnStartPreset(-2);
    store->SetOnStartPreset(0);
    EXPECT_EQ(intsSentTo("/presets/onstart/set"), (std::vector<int>{-2, 1}));
}

TEST_F(OSCStoreFixture, StoreMessagesBecomeCommands)
{
    store->getPresets(4)->SetName(QStringLiteral("Hall"));
    auto names = h.SentTo("/presets/edit/setName");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0]->OSCParameters(0)->AsInt(), 5);
    EXPECT_EQ(names[0]->OSCParameters(1)->AsString(), "Hall");

    store->ExecutePreset(13);
    ASSERT_TRUE(idle(store));
    EXPECT_EQ(intsSentTo("/presets/edit/exec"), std::vector<int>{14});
    EXPECT_EQ(intsSentTo("/presets/setStatus"), std::vector<int>{1}); // the switch to live
    auto get = h.SentTo("/presets/get");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0]->OSCParameters(0)->AsInt(), -1);
    EXPECT_EQ(get[0]->OSCParameters(1)->ParamType(), opTrue);

    // Live: a store sends nothing, a live store does.
    Supports<TPreseteable>(store)->StorePreset();
    EXPECT_TRUE(h.SentTo("/presets/edit/store").empty());
    store->LiveStorePreset(2);
    EXPECT_EQ(intsSentTo("/presets/live/store"), std::vector<int>{3});
}

TEST_F(OSCStoreFixture, AnswersAreCheckedAndNotEchoed)
{
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::SetName, {int32_t(15), QStringLiteral("Now")}));
    EXPECT_EQ(store->PresetLive()->Name(), "Now");
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::SetName, {int32_t(16), QStringLiteral("Bad")}));
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::SetName, {int32_t(0), QStringLiteral("Bad")}));
    EXPECT_TRUE(h.SentTo("/presets/edit/setName").empty());

    for (int bad : {0, 15, -3})
        h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::SetStatus, {int32_t(bad)}));
    EXPECT_EQ(store->EditPreset(), 0);
    for (int bad : {0, 15})
        h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::Exec, {int32_t(bad)}));
    EXPECT_EQ(store->PresetExecuting(), 0);
    EXPECT_NO_THROW(store->getPresets(store->PresetExecuting()));

    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::SetStatus, {int32_t(3)}));
    EXPECT_EQ(store->EditPreset(), 2);
    EXPECT_TRUE(h.SentTo("/presets/setStatus").empty()); // applied, not echoed
    EXPECT_EQ(h.SentTo("/presets/get").size(), 1u);      // then the preset is asked for
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::Exec, {int32_t(3)}));
    EXPECT_EQ(store->PresetExecuting(), 2);
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::OnStartSet, {int32_t(0)}));
    EXPECT_EQ(store->OnStartPreset(), -1);
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::OnStartSet, {int32_t(3)}));
    EXPECT_EQ(store->OnStartPreset(), 2);
    EXPECT_TRUE(h.SentTo("/presets/onstart/set").empty());
    EXPECT_TRUE(h.Server->AllowTx());
}

TEST_F(OSCStoreFixture, ConnectingAsksNamesExecutingAndOnStart)
{
    h.AnswerEverything();
    ASSERT_TRUE(h.Device->Connect());
    std::vector<QString> asked;
    for (auto& p : h.Sent)
        for (auto& m : p.Messages)
            if (Addr(m).startsWith(QLatin1String("/presets/")))
                asked.push_back(Addr(m));
    EXPECT_EQ(asked, (std::vector<QString>{"/presets/edit/getNames", "/presets/edit/exec/get", "/presets/onstart/get"}));
}

TEST_F(OSCStoreFixture, WritingToALockedUnitIsNotReportedAsSynchronised)
{
    h.AnswerEverything();
    h.Server->OSCReceiveBytes(AnswerBytes(OSCGeneral::PassSet, {int32_t(0), int32_t(64)}));
    ASSERT_TRUE(store->IsStoreLocked());
    int synced = 0;
    Ref<TSpy> spy = Make<TSpy>();
    h.Device->MsgServer()->RegisterMsgHandler(MsgDeviceSynchronized, [&](IMsgServer&, const QUuid&, void*, const TMsgParams&) { ++synced; }, spy.get());
    h.Device->Synchronize(soLocal);
    EXPECT_EQ(synced, 0);
    EXPECT_TRUE(h.SentTo("/presets/edit/store").empty());
    EXPECT_FALSE(h.Device->State() & (dsIsSynchronizing | dsSyncLocal));
    h.Device->MsgServer()->UnregisterMsgOwner(spy.get());
}

// ---------------------------------------------------------------------------------------------
// Reading a preset back from a unit: a retrieve ends with the complete answer, else the window

// A unit that acknowledges every bundle and answers "/presets/get" with "/c/value" (ten times
// the number of the preset it edits) and "/c/other", each a datagram of its own.
struct RetrieveFixture : OSCStoreFixture {
    Ref<TContent> contentRef = Make<TContent>(nullptr);
    TContent* content = contentRef.get();
    int unitPreset = 1;
    bool shortAnswers = false;  // "/c/other" left out
    bool answerGets = true;
    // Sent right before the acknowledgement of the next selection: an answer about the preset
    // the unit edited until then, late.
    bool lateAnswer = false;
    // Numbered bundles whose first transmission goes unacknowledged (the resend is).
    int acksToSkip = 0;

    std::vector<QByteArray> answer(int preset) const
    {
        std::vector<QByteArray> out{AnswerBytes({"/c/value", "i"}, {int32_t(preset * 10)})};
        if (!shortAnswers)
            out.push_back(AnswerBytes({"/c/other", "i"}, {int32_t(1)}));
        return out;
    }
    void SetUp() override
    {
        OSCStoreFixture::SetUp();
        // Long enough that a test never sees a window end by chance.
        TDeviceTiming t = TDeviceTiming().Scaled(0.01);
        t.ModeChangeSleepMs = t.RetrieveMinMs = t.RetrieveQuietMs = 5000;
        t.RetrieveMaxMs = 10000;
        DeviceTiming() = t;
        h.Device->AddUnitMethod({"/c/value", "i"}, [this](IOSCServer*, const Ref<IOSCMethod>& m) {
            content->Value = m->OSCParameters(0)->AsInt();
        });
        osc->SetAnswerAddresses([] { return std::vector<QByteArray>{"/c/value", "/c/other"}; });
        osc->BindPresetInstance(content);
        h.Unit = [this](const TSentPacket& p) {
            std::vector<QByteArray> out;
            for (const Ref<IOSCMethod>& m : p.Messages) {
                if (Addr(m) == QLatin1String("/presets/setStatus")) {
                    if (lateAnswer)
                        out = answer(unitPreset);
                    lateAnswer = false;
                    unitPreset = m->OSCParameters(0)->AsInt();
                } else if (Addr(m) == QLatin1String("/presets/get") && answerGets) {
                    for (QByteArray& a : answer(unitPreset))
                        out.push_back(a);
                }
            }
            if (!p.Messages.empty() && Addr(p.Messages[0]) == QLatin1String("/osc/flow")) {
                const int n = p.Messages[0]->OSCParameters(0)->AsInt();
                if (acksToSkip > 0)
                    --acksToSkip;
                else
                    out.push_back(AnswerBytes(OSCGeneral::Flow, {int32_t(0), int32_t(n + 1), false, false}));
            }
            return out;
        };
        ASSERT_TRUE(h.Device->Connect());
        ASSERT_TRUE(idle(store));
        h.Sent.clear();
    }
    // Selects the edited preset (asking ahead or not), retrieves it; the time it took.
    qint64 selectAndRetrieve(int preset, bool ahead)
    {
        QElapsedTimer clock;
        clock.start();
        if (ahead)
            osc->SelectAndAskAhead(false, preset);
        else
            store->SetLiveAndEditPreset(false, preset);
        store->PresetRetrieve();
        EXPECT_TRUE(idle(store));
        return clock.elapsed();
    }
    int captured(int preset) const
    {
        Ref<IXMLNode> n = store->getPresets(preset)->PresetInfo();
        return n ? n->Attribute(QStringLiteral("Value"))->AsInt() : -1;
    }
};

TEST_F(RetrieveFixture, ACompleteAnswerEndsTheRetrieveAtOnce)
{
    // Asked behind the selection or after it: no fixed pause after the switch (the unit
    // acknowledged it) and no window (every value came). Either would take 5 s.
    for (bool ahead : {true, false}) {
        const int preset = ahead ? 3 : 7;
        EXPECT_LT(selectAndRetrieve(preset, ahead), 2500) << ahead;
        EXPECT_TRUE(osc->RetrieveAnswered());
        EXPECT_EQ(captured(preset), (preset + 1) * 10);
        EXPECT_FALSE(store->PresetRetrieving());
    }
    // Each preset asked for once, and what was read is not stored back on the unit.
    EXPECT_EQ(h.SentTo("/presets/get").size(), 2u);
    EXPECT_TRUE(h.SentTo("/presets/edit/store").empty());
}

TEST_F(RetrieveFixture, ACompleteAnswerMovesOnToTheNextSelectionAtOnce)
{
    // Told before the capture, made right after it: the content holds preset 5 when it is
    // captured, then preset 4's own answer (asked once) completes the next retrieve early.
    osc->SelectNextOnAnswer(false, 3);
    EXPECT_LT(selectAndRetrieve(4, true), 2500);
    EXPECT_EQ(captured(4), 50);
    EXPECT_EQ(store->EditPreset(), 3);
    QElapsedTimer clock;
    clock.start();
    store->PresetRetrieve();
    ASSERT_TRUE(idle(store));
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_TRUE(osc->RetrieveAnswered());
    EXPECT_EQ(captured(3), 40);
    EXPECT_EQ(captured(4), 50);
    EXPECT_EQ(h.SentTo("/presets/get").size(), 2u);
    EXPECT_EQ(intsSentTo("/presets/setStatus"), (std::vector<int>{5, 4}));

    // An incomplete answer stays where it is (the window decides, the caller asks again).
    TDeviceTiming t = DeviceTiming();
    t.RetrieveMinMs = t.RetrieveQuietMs = 30;
    t.RetrieveMaxMs = 200;
    DeviceTiming() = t;
    shortAnswers = true;
    osc->SelectNextOnAnswer(false, 1);
    selectAndRetrieve(2, true);
    EXPECT_FALSE(osc->RetrieveAnswered());
    EXPECT_EQ(store->EditPreset(), 2);
}

TEST_F(RetrieveFixture, AQuestionNeverOvertakesASelectionWaitingBehindAnotherBundle)
{
    // The selection of preset 5 goes unacknowledged at first, so the selection of preset 3
    // waits behind it in the numbered flow. A question asked ahead right now would reach the
    // unit while it still edits preset 5 and be answered about that one.
    acksToSkip = 1;
    store->SetLiveAndEditPreset(false, 4);
    osc->SelectAndAskAhead(false, 2);
    EXPECT_TRUE(h.SentTo("/presets/get").empty());
    store->PresetRetrieve();
    ASSERT_TRUE(idle(store));
    EXPECT_EQ(intsSentTo("/presets/setStatus"), (std::vector<int>{5, 5, 3}));
    // On the wire the question comes after the selection it is about.
    int selected = -1, asked = -1;
    for (int i = 0; i < int(h.Sent.size()); ++i)
        for (const Ref<IOSCMethod>& m : h.Sent[size_t(i)].Messages) {
            if (Addr(m) == QLatin1String("/presets/setStatus") && m->OSCParameters(0)->AsInt() == 3)
                selected = i;
            else if (Addr(m) == QLatin1String("/presets/get") && asked < 0)
                asked = i;
        }
    ASSERT_GE(selected, 0);
    EXPECT_GT(asked, selected);
    EXPECT_TRUE(osc->RetrieveAnswered());
    EXPECT_EQ(captured(2), 30);
    EXPECT_EQ(h.SentTo("/presets/get").size(), 1u);
}

TEST_F(RetrieveFixture, APartialOrMisplacedAnswerLeavesTheWindowToDecide)
{
    TDeviceTiming t = DeviceTiming();
    t.RetrieveMinMs = 150;
    t.RetrieveQuietMs = 30;
    t.RetrieveMaxMs = 600;
    DeviceTiming() = t;
    struct Case {
        const char* what;
        bool shortAnswers, answerGets, lateAnswer;
    } cases[] = {
        {"an answer without its last value", true, true, false},
        // The answer about the preset edited before comes ahead of the acknowledgement of the
        // new selection; the new preset's own answer is lost.
        {"a late answer for the previous preset", false, false, true},
    };
    int preset = 2;
    for (const Case& c : cases) {
        for (bool ahead : {true, false}) {
            shortAnswers = c.shortAnswers;
            answerGets = c.answerGets;
            lateAnswer = c.lateAnswer;
            EXPECT_GE(selectAndRetrieve(preset, ahead), t.RetrieveMinMs) << c.what << ahead;
            EXPECT_FALSE(osc->RetrieveAnswered()) << c.what << ahead;
            preset = (preset + 1) % 14;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Progress manager

struct TRecorder : IProgressPresenter {
    std::vector<int> Percents;
    int Shows = 0, Hides = 0;
    void Shown(const QString&) override { ++Shows; }
    void Changed(int p, const QString&) override { Percents.push_back(p); }
    void Hidden() override { ++Hides; }
};

TEST(Progress, NestedTicketsCombineIntoOnePercentage)
{
    TProgressManager pm;
    auto rec = std::make_shared<TRecorder>();
    pm.SetPresenter(rec);
    TTicketId a = pm.getTicket(4, QStringLiteral("A"));
    pm.incTicket(a);
    TTicketId b = pm.getTicket(10, QStringLiteral("B"));
    pm.setTicket(b, 5);
    EXPECT_DOUBLE_EQ(pm.ExactPercent(), 37.5);
    EXPECT_EQ(pm.Percent(), 38);
    EXPECT_EQ(pm.Caption(), "B");
    pm.incTicket(b, 5); // completes B only
    EXPECT_FALSE(pm.HasTicket(b));
    EXPECT_TRUE(pm.HasTicket(a));
    EXPECT_EQ(pm.Percent(), 38); // never backwards while the same outer work runs
    EXPECT_EQ(pm.Caption(), "A");
    const size_t beforeC = rec->Percents.size();
    TTicketId c = pm.getTicket(2, QString());
    EXPECT_NE(c, b); // ids are never reused
    pm.releaseTicket(b); // a late release of a finished ticket touches nothing
    EXPECT_TRUE(pm.HasTicket(c));
    pm.incTicket(a, 3); // completing A takes C with it
    EXPECT_FALSE(pm.InProgress());
    EXPECT_EQ(rec->Shows, 1);
    EXPECT_EQ(rec->Hides, 1);
    // Between two getTicket calls the shown value only grows.
    EXPECT_TRUE(std::is_sorted(rec->Percents.begin(), rec->Percents.begin() + long(beforeC)));
}

TEST(Progress, EmptyTicketsAndNoTicketAreIgnored)
{
    TProgressManager pm;
    EXPECT_EQ(pm.getTicket(0, QStringLiteral("x")), NoTicket);
    EXPECT_FALSE(pm.InProgress());
    pm.incTicket(NoTicket);
    pm.setTicket(NoTicket, 3);
    pm.releaseTicket(NoTicket);
    TTicketId t = pm.getTicket(3, QString());
    pm.setTicket(t, 99);
    EXPECT_EQ(pm.Percent(), 67); // clamped to Steps - 1
    pm.setTicket(t, -5);
    EXPECT_EQ(pm.Percent(), 67);
}

TEST(Progress, ClosingAsksEveryTicketFirst)
{
    TProgressManager pm;
    std::vector<char> interrupted;
    TTicketId outer = pm.getTicket(5, [&] { interrupted.push_back('o'); }, QStringLiteral("outer"));
    TTicketId fixed = pm.getTicket(5, QStringLiteral("cannot cancel"));
    EXPECT_FALSE(pm.RequestClose());
    EXPECT_TRUE(pm.HasTicket(fixed));
    pm.releaseTicket(fixed);
    bool asked = false;
    pm.getTicket(5, [&](bool& can) { asked = true; can = true; }, QStringLiteral("inner"), [&] { interrupted.push_back('i'); });
    EXPECT_TRUE(pm.RequestClose());
    EXPECT_TRUE(asked);
    EXPECT_EQ(interrupted, (std::vector<char>{'i', 'o'}));
    EXPECT_FALSE(pm.HasTicket(outer));
    EXPECT_FALSE(pm.InProgress());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
