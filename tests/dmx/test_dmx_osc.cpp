// DMX over OSC: what each change sends, what received messages do (hostile ones included),
// the memory commands' guards, and cue transfers against a scripted memory peer.
#include "dmx_test_util.h"

#include "core/progress_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <limits>

namespace {

// Builds the bytes of one OSC message through the library's method object: the address and tags
// set up the parameters, then each entry of args fills the parameter at the same position. The
// variant's type picks the setter: int32_t, float, otherwise blob.
QByteArray Msg(const char* address, const char* tags, const std::vector<TDMXOSCArg>& args)
{
    const TOSCMethodFootprint f{address, tags};
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(f);
    for (size_t i = 0; i < args.size(); ++i) {
        Ref<IOSCParameter> p = m->OSCParameters(int(i));
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, int32_t>)
                    p->SetAsInt(v);
                else if constexpr (std::is_same_v<T, float>)
                    p->SetAsFloat(v);
                else
                    p->SetAsBlob(v);
            },
            args[i]);
    }
    return m->AsOSCBytes();
}

// Runs Qt events for at least ms milliseconds in slices of up to 5 ms, so zero-delay replies and
// queued handling get processed.
void Pump(int ms = 10)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TOSCUniverse {
    TOSCHarness H;
    std::shared_ptr<TDMXOutput> Registry = NewDMXOutput();
    // A storage delegate on the harness's OSC server with 100 shows and 100 scenes, as the count
    // checks below confirm.
    Ref<TDMXStorageDelegateOSC> D = Make<TDMXStorageDelegateOSC>(static_cast<TKanduObject*>(nullptr), H.Server, 100, 100, Registry);
    IDMXStorageInterface* S = D->StorageInterface();
    std::vector<TRecordingDelegate::TCall> Heard;
    int ParamsChanged = 0;
    TOSCUniverse()
    {
        S->SetOnDMXChanged([this](int i, uint8_t v) { Heard.push_back({i, v}); });
        // ParamsChanged counts edit-parameter notifications, and Heard records listener reports.
        S->SetOnEditParamsChange([this] { ++ParamsChanged; });
    }
    void Activate()
    {
        S->SetActive(true);
        // Activation sends its own announcement, so clearing Sent leaves only what the test
        // causes.
        H.Sent.clear();
    }
};

TEST(DMXOverOSC, ChangesSendOneMessageBundles)
{
    struct TCase {
        const char* name;
        std::function<void(IDMXInterface*)> action;
        QStringList lines;
    };
    // Channels are numbered from 1 on the wire while the interface counts from 0, so index 511
    // becomes /dmx/ch/512 and the master becomes -1. Setting all channels to 7 goes out as the
    // same message as all full, and a whole-array write sends nothing.
    const std::vector<TCase> cases = {
        {"channel 1", [](IDMXInterface* i) { i->SetDMXCh(0, 255); }, {"/dmx/ch/1 ,f 255"}},
        {"channel 512", [](IDMXInterface* i) { i->SetDMXCh(511, 3); }, {"/dmx/ch/512 ,f 3"}},
        {"master", [](IDMXInterface* i) { i->SetDMXMaster(128); }, {"/dmx/ch/-1 ,f 128"}},
        {"all zero", [](IDMXInterface* i) { i->SetAllZero(); }, {"/dmx/set/clear ,f 1"}},
        {"all full", [](IDMXInterface* i) { i->SetAllFull(); }, {"/dmx/set/set ,f 1"}},
        {"all to 7", [](IDMXInterface* i) { i->SetDMXCh(DMXIndexAll, 7); }, {"/dmx/set/set ,f 1"}},
        {"whole array: not sent", [](IDMXInterface* i) { i->SetDMX(QByteArray(512, '\1')); }, {}},
        {"black-out on", [](IDMXInterface* i) { i->SetBlackOut(true); }, {"/dmx/set/black_out ,f 1"}},
        {"deactivate", [](IDMXInterface* i) { i->SetActive(false); }, {"/osc/del ,i 0"}},
    };
    for (const TCase& c : cases) {
        TOSCUniverse u;
        u.S->SetActive(true);
        // Activation sends /osc/fport with 8000, then /osc/add with 0.
        EXPECT_EQ(u.H.Lines(), (QStringList{"/osc/fport ,i 8000", "/osc/add ,i 0"})) << c.name;
        u.H.Sent.clear();
        c.action(u.S);
        EXPECT_EQ(u.H.Lines(), c.lines) << c.name;
        for (const TSentOSC& s : u.H.Sent) {
            EXPECT_TRUE(s.Bundle) << c.name;
            EXPECT_EQ(s.TimeTag, 1u) << c.name;
            // Each change goes out as its own bundle holding one message, with time tag 1, which
            // OSC defines as immediately.
            EXPECT_EQ(s.Lines.size(), 1) << c.name;
        }
    }
}

TEST(DMXOverOSC, MemoryCommandsFollowTheirGuards)
{
    struct TCase {
        const char* name;
        std::function<void(IDMXStorageInterface*)> action;
        QStringList lines;
    };
    auto edit = [](IDMXStorageInterface* s) { s->SetEditMode(true); };
    // Shows and scenes are numbered from 1 on the wire. Nothing is sent for an index outside
    // 0..99, a repeat of the current state, or a missing precondition: edit mode, a playing show
    // in stop-and-go, an editing scene or show, or no show playing. Starting another show first
    // sends a stop.
    const std::vector<TCase> cases = {
        {"play show 1", [](auto* s) { s->ShowPlay(0, false); }, {"/dmx/play/show ,i 1"}},
        {"play last show stop-and-go", [](auto* s) { s->ShowPlay(99, true); }, {"/dmx/play/show_stpgo ,i 100"}},
        {"play show past the count", [](auto* s) { s->ShowPlay(100, false); }, {}},
        {"play show -1", [](auto* s) { s->ShowPlay(-1, false); }, {}},
        {"play the playing show again", [](auto* s) { s->ShowPlay(2, false); s->ShowPlay(2, false); }, {"/dmx/play/show ,i 3"}},
        {"another show stops the first",
         [](auto* s) { s->ShowPlay(2, false); s->ShowPlay(3, false); },
         {"/dmx/play/show ,i 3", "/dmx/play/show/stop ,f 1", "/dmx/play/show ,i 4"}},
        {"next without stop-and-go", [](auto* s) { s->ShowPlay(0, false); s->ShowNext(); }, {"/dmx/play/show ,i 1"}},
        {"next and prev in stop-and-go",
         [](auto* s) { s->ShowPlay(0, true); s->ShowNext(); s->ShowPrev(); },
         {"/dmx/play/show_stpgo ,i 1", "/dmx/play/show/next ,f 1", "/dmx/play/show/prev ,f 1"}},
        {"stop with nothing playing", [](auto* s) { s->ShowStop(); }, {}},
        {"play scene 6", [](auto* s) { s->ScenePlay(5); }, {"/dmx/play/scene ,i 6"}},
        {"play scene past the count", [](auto* s) { s->ScenePlay(100); }, {}},
        {"edit show outside edit mode", [](auto* s) { s->EditShow(3); }, {}},
        {"edit show", [&](auto* s) { edit(s); s->EditShow(3); s->EditShow(3); }, {"/dmx/edit/show ,i 4"}},
        {"edit show while a show plays", [&](auto* s) { s->ShowPlay(1, false); edit(s); s->EditShow(3); }, {"/dmx/play/show ,i 2"}},
        {"leaving edit mode", [&](auto* s) { edit(s); s->SetEditMode(false); }, {"/Programming ,"}},
        {"rec needs a scene or show", [&](auto* s) { edit(s); s->EditRec(); }, {}},
        {"rec on a scene", [&](auto* s) { edit(s); s->EditScene(0); s->EditRec(); s->EditDelScene(); },
         {"/dmx/edit/scene ,i 1", "/dmx/edit/rec ,", "/dmx/edit/delScene ,f 1"}},
        {"show edits need an editing show", [&](auto* s) { edit(s); s->EditScene(0); s->EditAddScene(); s->EditNextScene(); }, {"/dmx/edit/scene ,i 1"}},
        {"show edits",
         [&](auto* s) { edit(s); s->EditShow(0); s->EditAddScene(); s->EditNextScene(); s->EditPrevScene(); s->EditDelShow(); },
         {"/dmx/edit/show ,i 1", "/dmx/edit/addScene ,f 1", "/dmx/edit/next ,f 1", "/dmx/edit/prev ,f 1", "/dmx/edit/delShow ,f 1"}},
        {"live mode", [](auto* s) { s->SetLiveMode(true); s->SetLiveMode(true); s->SetLiveMode(false); },
         {"/dmx/edit/goLive ,f 1", "/dmx/edit/goLive ,f 0"}},
        {"fade and stand", [](auto* s) { s->SetSceneEditingFade(250); s->SetSceneEditingStand(1500); },
         {"/dmx/set/fade ,f 250", "/dmx/set/stand ,f 1500"}},
        {"speed only on change", [](auto* s) { s->SetShowSpeed(2); s->SetShowSpeed(2); }, {"/dmx/play/show/speed ,f 2"}},
        {"scene current is the unit's to set", [](auto* s) { s->SetSceneCurrent(4); }, {}},
        {"clear memory", [](auto* s) { s->ClearMemory(); }, {"/dmx/edit/clearMem ,f 1"}},
    };
    for (const TCase& c : cases) {
        TOSCUniverse u;
        // Each case starts from a fresh universe that was never activated; memory commands are
        // sent without activation.
        c.action(u.S);
        EXPECT_EQ(u.H.Lines(), c.lines) << c.name;
    }
    TOSCUniverse u;
    EXPECT_EQ(u.S->ShowCount(), 100);
    EXPECT_EQ(u.S->ScenesCount(), 100);
    // Defaults: the counts from the constructor, and -1 for no current scene, no playing show and
    // no editing show.
    EXPECT_EQ(u.S->SceneCurrent(), -1);
    EXPECT_EQ(u.S->ShowPlaying(), -1);
    EXPECT_EQ(u.S->ShowEditing(), -1);
}

TEST(DMXOverOSC, ReceivedChannelsAreBoundedAndNeverEchoed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QByteArray words;
    // 64 integers of four bytes each cover 256 channels, so the array at 1 reaches channel index
    // 255 and index 256 keeps 5.
    std::vector<TDMXOSCArg> array(64, int32_t(16909060)); // bytes 1, 2, 3, 4
    struct TCase {
        const char* name;
        std::vector<QByteArray> messages;
        std::vector<std::pair<int, int>> expect; // index (-1 master), value
        bool blackOut = false;
    };
    // Each case names the written channels and a neighbour that must still hold the preset 5. A
    // NaN value gives 0 and a huge one saturates at 255. Addresses 0, 513, -2, -3 and text change
    // nothing. An array at 500 starts at index 499 and is cut after 511, and an array at 0 is
    // ignored.
    const std::vector<TCase> cases = {
        {"channel 1", {Msg("/dmx/ch/1", "f", {255.0f})}, {{0, 255}, {1, 5}}},
        {"set form, integer argument", {Msg("/dmx/set/ch/512", "i", {int32_t(0x1FF)})}, {{511, 0xFF}, {510, 5}}},
        {"master", {Msg("/dmx/ch/-1", "f", {100.0f})}, {{-1, 100}, {0, 5}}},
        {"channel 0 is not the master", {Msg("/dmx/ch/0", "f", {9.0f})}, {{-1, 255}, {0, 5}}},
        {"channel 513", {Msg("/dmx/ch/513", "f", {9.0f})}, {{511, 5}}},
        {"-2 is not all channels", {Msg("/dmx/ch/-2", "f", {9.0f})}, {{0, 5}, {300, 5}}},
        {"-3 is not all channels", {Msg("/dmx/ch/-3", "f", {9.0f})}, {{0, 5}, {300, 5}}},
        {"text channel", {Msg("/dmx/ch/abc", "f", {9.0f})}, {{0, 5}}},
        {"NaN value", {Msg("/dmx/ch/2", "f", {nan})}, {{1, 0}}},
        {"huge value saturates", {Msg("/dmx/ch/2", "f", {1e30f})}, {{1, 255}}},
        {"array at 1", {Msg("/dmx/set/ch/array/1", "64i", array)}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {255, 4}, {256, 5}}},
        {"array past 512 is cut", {Msg("/dmx/set/ch/array/500", "64i", array)}, {{498, 5}, {499, 1}, {502, 4}, {510, 4}, {511, 1}}},
        {"array at 0", {Msg("/dmx/set/ch/array/0", "64i", array)}, {{0, 5}}},
        {"short blob sets what it has", {Msg("/dmx/set/ch", "b", {QByteArray("\x09\x08\x07", 3)})}, {{0, 9}, {2, 7}, {3, 5}}},
        {"long blob is cut", {Msg("/dmx/set/ch", "b", {QByteArray(600, '\x06')})}, {{0, 6}, {511, 6}}},
        {"blob after an array is ignored",
         {Msg("/dmx/set/ch/array/1", "64i", array), Msg("/dmx/set/ch", "b", {QByteArray(512, '\x07')})},
         {{0, 1}, {300, 5}}},
        {"black-out", {Msg("/dmx/set/black_out", "f", {1.0f})}, {{0, 5}}, true},
        {"black-out NaN is off", {Msg("/dmx/set/black_out", "f", {nan})}, {{0, 5}}, false},
    };
    for (const TCase& c : cases) {
        TOSCUniverse u;
        u.Activate();
        {
            // The preset goes in inside a delegate-updating scope, so it is not sent back to the
            // unit.
            TDelegateUpdatingScope updating(u.S);
            u.S->SetDMX(QByteArray(512, '\x05'));
        }
        u.Heard.clear();
        for (const QByteArray& m : c.messages)
            u.H.Receive(m);
        Pump();
        for (auto [index, value] : c.expect)
            EXPECT_EQ(u.S->DMXCh(index), value) << c.name << " index " << index;
        EXPECT_EQ(u.S->BlackOut(), c.blackOut) << c.name;
        EXPECT_FALSE(u.S->DelegateUpdating()) << c.name;
        // No received message may cause a send; the joined lines show any that did.
        EXPECT_TRUE(u.H.Sent.empty()) << c.name << ": " << u.H.Lines().join(QLatin1Char('|')).toStdString();
    }
    // What the unit sets reaches the listener.
    TOSCUniverse u;
    u.Activate();
    u.H.Receive(Msg("/dmx/ch/3", "f", {42.0f}));
    Pump();
    // /dmx/ch/3 reaches the listener with the zero-based index 2.
    EXPECT_EQ(u.Heard, (std::vector<TRecordingDelegate::TCall>{{2, 42}}));
}

TEST(DMXOverOSC, ReceivedMemoryStateIsStoredWithoutSending)
{
    TOSCUniverse u;
    u.H.Receive(Msg("/dmx/edit/scene", "i", {int32_t(3)}));
    Pump();
    EXPECT_EQ(u.S->SceneCurrent(), -1); // only in edit mode
    u.S->SetEditMode(true);
    u.H.Sent.clear();
    for (const QByteArray& m : {Msg("/dmx/edit/scene", "i", {int32_t(3)}), Msg("/dmx/edit/show", "i", {int32_t(-1)}),
                                Msg("/dmx/set/fade", "f", {300.0f}), Msg("/dmx/set/stand", "f", {900.0f}),
                                Msg("/dmx/edit/goLive", "f", {1.0f}), Msg("/dmx/play/show/speed", "f", {0.5f})})
        u.H.Receive(m);
    Pump();
    EXPECT_EQ(u.S->SceneCurrent(), 2);
    EXPECT_EQ(u.S->ShowEditing(), -1);
    EXPECT_EQ(u.S->SceneEditingFade(), 300.0f);
    EXPECT_EQ(u.S->SceneEditingStand(), 900.0f);
    EXPECT_TRUE(u.S->LiveMode());
    EXPECT_EQ(u.S->ShowSpeed(), 0.5f);
    // One edit-parameter notification per stored message, six in all.
    EXPECT_EQ(u.ParamsChanged, 6);
    u.H.Receive(Msg("/dmx/play/show/scene", "i", {int32_t(-1)}));
    u.H.Receive(Msg("/dmx/play/show/scene", "i", {int32_t(7)}));
    Pump();
    // Scene 7 from /dmx/play/show/scene becomes current scene index 6.
    EXPECT_EQ(u.S->SceneCurrent(), 6);
    // Numbers naming no show or scene of the unit are ignored.
    for (int32_t n : {0, 101, -2, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        u.H.Receive(Msg("/dmx/play/show/scene", "i", {n}));
        u.H.Receive(Msg("/dmx/edit/scene", "i", {n}));
        u.H.Receive(Msg("/dmx/edit/show", "i", {n}));
    }
    Pump();
    EXPECT_EQ(u.S->SceneCurrent(), 6);
    EXPECT_EQ(u.S->ShowEditing(), -1);
    u.H.Receive(Msg("/dmx/edit/show", "i", {int32_t(100)}));
    Pump();
    // 100, the last show, is accepted as index 99, so the upper bound equals the count.
    EXPECT_EQ(u.S->ShowEditing(), 99);
    EXPECT_TRUE(u.H.Sent.empty()) << u.H.Lines().join(QLatin1Char('|')).toStdString();
}

TEST(DMXOverOSC, AnnouncesTheServersRealPort)
{
    TOSCHarness h;
    std::shared_ptr<TDMXOutput> reg = NewDMXOutput();
    // A real UDP server; h serves only to supply the server list.
    Ref<IOSCServer> udp = CreateOSCServer_UDP([l = h.List] { return l; });
    std::vector<QByteArray> sent;
    Ref<TDMXOSCDelegate> d = Make<TDMXOSCDelegate>(static_cast<TKanduObject*>(nullptr), udp, reg);
    Ref<IOSCServer_UDP> u = Supports<IOSCServer_UDP>(udp);
    ASSERT_TRUE(u);
    u->SetLPort(9123);
    // Whatever the transport did with it, the announcement names the port we listen on.
    udp->SetOnOSCBeforeSend([&](IOSCServer*, const Ref<IOSCMethod>& m) { sent.push_back(m->AsOSCBytes()); });
    d->DMXInterface()->SetActive(true);
    ASSERT_FALSE(sent.empty());
    const quint16 bound = u->BoundLPort();
    // The bound port is expected when the server has bound one, otherwise the port given to
    // SetLPort.
    EXPECT_EQ(DecodeLine(sent[0]), QStringLiteral("/osc/fport ,i %1").arg(bound ? bound : 9123));
}

// ---------------------------------------------------------------------------------------------
// Cue transfers

struct TMemoryPeer {
    // One byte per show, set to i * 7 + 1 so neighbouring shows differ.
    QByteArray Shows;
    std::vector<TSceneInfo> Scenes;
    // Fault script: answers to drop (by count of answers made), a reply for the previous scene
    // first, short blobs, silence.
    std::set<int> DropRequests;
    bool LateDuplicate = false;
    std::set<int> ShortBlobAt;
    bool Silent = false;
    std::function<void(int scene)> OnScene;
    // Counts every readable single-message request made while not silent, dropped ones included;
    // DropRequests is keyed by this count.
    int Requests = 0;

    TMemoryPeer(int shows, int scenes)
    {
        Shows.resize(shows);
        for (int i = 0; i < shows; ++i)
            Shows[i] = char(i * 7 + 1);
        for (int s = 0; s < scenes; ++s) {
            TSceneInfo x;
            x.Used = 1;
            // For scene 0 the uint8_t cast wraps Prev to 255.
            x.Prev = uint8_t(s - 1);
            x.Next = uint8_t(s + 1);
            x.Show = uint8_t(s % 5);
            x.Duration = 1000u + uint32_t(s);
            x.Fade_duration = 0x80000000u + uint32_t(s); // past INT_MAX: sent as the same bits
            for (int k = 0; k < 512; ++k)
                x.Data[size_t(k)] = uint8_t(k * 3 + s);
            Scenes.push_back(x);
        }
    }
    QByteArray Image() const
    {
        // With 100 shows and 100 scenes the image is 100 + 100 * 524 = 52500 bytes, matching
        // CueFileSize below.
        TCueImage im{Shows, Scenes};
        return im.Encode();
    }
    QByteArray SceneReply(int i, bool shortBlob) const
    {
        const TSceneInfo& x = Scenes[size_t(i)];
        // A short reply carries only the first 100 data bytes, which the saver refuses and asks
        // for again.
        QByteArray data(reinterpret_cast<const char*>(x.Data.data()), shortBlob ? 100 : 512);
        return Msg("/dmx/edit/sceneInfo", "iiiiiiib",
                   {int32_t(i), int32_t(x.Used), int32_t(x.Prev), int32_t(x.Next), int32_t(x.Show), int32_t(x.Duration),
                    int32_t(x.Fade_duration), data});
    }
    std::vector<QByteArray> Answer(const TSentOSC& s)
    {
        TOSCMessageView m;
        std::vector<QByteArrayView> msgs;
        OSCSplitPacket(s.Bytes, msgs);
        // Bundles of several messages, unreadable messages and a silent peer get no answer and are
        // not counted.
        if (msgs.size() != 1 || !OSCReadMessage(msgs[0], m) || Silent)
            return {};
        const QByteArray address = m.address.toByteArray();
        const int n = Requests++;
        if (DropRequests.count(n))
            return {};
        if (address == "/dmx/edit/showsInfo/get")
            return {Msg("/dmx/edit/showsInfo", "b", {ShortBlobAt.count(-1) && ShortBlobAt.erase(-1) ? Shows.left(10) : Shows})};
        if (address == "/dmx/edit/showsInfo/set") {
            Shows = m.args[0].data.toByteArray();
            // A load writes the shows table, and the peer echoes it back.
            return {Msg("/dmx/edit/showsInfo", "b", {Shows})};
        }
        if (address == "/dmx/edit/sceneInfo/get") {
            const int i = m.args[0].asInt();
            if (i < 0 || i >= int(Scenes.size()))
                return {};
            // OnScene runs before the reply so a test can cancel or silence the peer at scene i;
            // Silent is then checked again.
            if (OnScene)
                OnScene(i);
            if (Silent)
                return {};
            std::vector<QByteArray> out;
            // The previous scene's reply comes first, a stale answer the saver must skip.
            if (LateDuplicate && i > 0)
                out.push_back(SceneReply(i - 1, false));
            const bool shortBlob = ShortBlobAt.count(i) > 0;
            // Each listed scene is short only once; the retry gets the full data.
            ShortBlobAt.erase(i);
            out.push_back(SceneReply(i, shortBlob));
            return out;
        }
        if (address == "/dmx/edit/sceneInfo/set") {
            const int i = m.args[0].asInt();
            // A set with an index out of range or a blob other than 512 bytes stays unanswered.
            if (i < 0 || i >= int(Scenes.size()) || m.args[7].data.size() != 512)
                return {};
            TSceneInfo x;
            x.Used = uint8_t(m.args[1].asInt());
            x.Prev = uint8_t(m.args[2].asInt());
            x.Next = uint8_t(m.args[3].asInt());
            x.Show = uint8_t(m.args[4].asInt());
            x.Duration = uint32_t(m.args[5].asInt());
            x.Fade_duration = uint32_t(m.args[6].asInt());
            std::copy_n(reinterpret_cast<const uint8_t*>(m.args[7].data.data()), 512, x.Data.begin());
            Scenes[size_t(i)] = x;
            return {SceneReply(i, false)};
        }
        return {};
    }
};

struct TCueFixture {
    TScaledDMXTiming timing{0.2}; // re-ask after 200 ms: far above a reply's delay here
    TOSCUniverse U;
    TMemoryPeer Peer{100, 100};
    QTemporaryDir Dir;
    TCueFixture()
    {
        // Every packet the delegate sends is answered by the scripted peer, and the replies arrive
        // on the event loop.
        U.H.Peer = [this](const TSentOSC& s) { return Peer.Answer(s); };
    }
    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        // A missing file reads as a marker text, so comparisons fail instead of matching empty
        // bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        // ASSERT inside this void helper returns only from Write, not from the calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST(DMXCues, SaveWritesTheWholeMemoryDespiteLostStaleAndShortReplies)
{
    struct TCase {
        const char* name;
        std::function<void(TMemoryPeer&)> fault;
        int extraRequests;
    };
    // A clean save takes 101 requests, the shows table plus one per scene. Four dropped answers
    // add four; three short blobs add three; the stale duplicate adds none because the right reply
    // follows it.
    const std::vector<TCase> cases = {
        {"clean", [](TMemoryPeer&) {}, 0},
        {"lost requests or replies", [](TMemoryPeer& p) { p.DropRequests = {0, 5, 6, 50}; }, 4},
        {"a late reply for the scene before", [](TMemoryPeer& p) { p.LateDuplicate = true; }, 0},
        {"short blobs", [](TMemoryPeer& p) { p.ShortBlobAt = {-1, 0, 42}; }, 3},
    };
    for (const TCase& c : cases) {
        TCueFixture f;
        c.fault(f.Peer);
        const QString path = f.Path("cues.bin");
        EXPECT_EQ(f.U.S->SaveCuesToFile(path), crDone) << c.name << ": " << f.U.S->CueError().toStdString();
        const QByteArray saved = TCueFixture::Read(path);
        EXPECT_EQ(saved.size(), 52500) << c.name;
        EXPECT_TRUE(saved == f.Peer.Image()) << c.name;
        // Each lost or refused answer costs one more request (a badly delayed answer may cost one more).
        EXPECT_GE(f.U.D->RequestsSent(), 101 + c.extraRequests) << c.name;
        EXPECT_LE(f.U.D->RequestsSent(), 101 + c.extraRequests + 2) << c.name;
        // The progress the save opened is closed again whatever the fault.
        EXPECT_FALSE(ProgressManager().InProgress()) << c.name;
    }
}

TEST(DMXCues, CancelledSaveKeepsTheOldFile)
{
    TCueFixture f;
    const QString path = f.Path("cues.bin");
    const QByteArray old = QByteArray("previous cue file");
    TCueFixture::Write(path, old);
    // Requesting close while scene 10 is asked cancels the save midway.
    f.Peer.OnScene = [](int i) {
        if (i == 10)
            ProgressManager().RequestClose();
    };
    EXPECT_EQ(f.U.S->SaveCuesToFile(path), crCancelled);
    EXPECT_EQ(TCueFixture::Read(path), old);
    EXPECT_TRUE(f.U.S->CueError().contains(QLatin1String("cancelled"))) << f.U.S->CueError().toStdString();
    EXPECT_TRUE(f.U.S->CueError().contains(QLatin1String("not changed"))) << f.U.S->CueError().toStdString();
    // No temporary or partial file is left beside the target.
    EXPECT_EQ(QDir(f.Dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cues.bin")});
}

TEST(DMXCues, SilentPeerFailsNamingTheStepWhenCapped)
{
    TCueFixture f;
    // Three unanswered asks of one step end the save.
    f.U.D->SetMaxAsksPerStep(3);
    f.Peer.Silent = true;
    EXPECT_EQ(f.U.S->SaveCuesToFile(f.Path("cues.bin")), crFailed);
    EXPECT_EQ(f.U.S->CueError().toStdString(), "No answer from the unit for the shows table after 3 request(s).");
    // A failed save leaves no file.
    EXPECT_FALSE(QFile::exists(f.Path("cues.bin")));
    // Silent from scene 8 on.
    TCueFixture g;
    g.U.D->SetMaxAsksPerStep(2);
    // The peer goes silent while scene index 7 is asked, so the message counts it from 1 as scene
    // 8.
    g.Peer.OnScene = [&g](int i) {
        if (i == 7)
            g.Peer.Silent = true;
    };
    EXPECT_EQ(g.U.S->SaveCuesToFile(g.Path("cues.bin")), crFailed);
    EXPECT_EQ(g.U.S->CueError().toStdString(), "No answer from the unit for scene 8 of 100 after 2 request(s).");
}

TEST(DMXCues, LoadSendsAValidFileAndNothingElse)
{
    TCueFixture f;
    TMemoryPeer source(100, 100);
    // The source differs from the peer's own memory, so the comparison proves the load wrote
    // everything.
    for (TSceneInfo& s : source.Scenes)
        s.Data.fill(0x5A);
    source.Shows.fill('\x11');
    const QString good = f.Path("good.bin");
    TCueFixture::Write(good, source.Image());
    f.Peer.DropRequests = {3}; // one lost on the way
    EXPECT_EQ(f.U.S->LoadCuesFromFile(good), crDone) << f.U.S->CueError().toStdString();
    EXPECT_TRUE(f.Peer.Image() == source.Image());
    // A load first stops any playing show.
    EXPECT_EQ(f.U.H.Lines().first(), QStringLiteral("/dmx/play/show/stop ,f 1"));

    struct TCase {
        const char* name;
        QByteArray bytes;
    };
    // Any size other than 52500 is refused before anything is sent, and the error names the
    // expected size.
    const std::vector<TCase> bad = {
        {"empty", QByteArray()},
        {"short by one", source.Image().chopped(1)},
        {"one byte more", source.Image() + 'x'},
        {"another unit's size", QByteArray(100 + 50 * 524, '\0')},
    };
    for (const TCase& c : bad) {
        TCueFixture g;
        const QString path = g.Path("bad.bin");
        TCueFixture::Write(path, c.bytes);
        EXPECT_EQ(g.U.S->LoadCuesFromFile(path), crFailed) << c.name;
        EXPECT_TRUE(g.U.H.Sent.empty()) << c.name;
        EXPECT_TRUE(g.U.S->CueError().contains(QLatin1String("52500 expected"))) << c.name << g.U.S->CueError().toStdString();
    }
    TCueFixture g;
    // A missing file also fails without sending anything.
    EXPECT_EQ(g.U.S->LoadCuesFromFile(g.Path("missing.bin")), crFailed);
    EXPECT_TRUE(g.U.H.Sent.empty());
}

TEST(DMXCues, CancelledLoadStopsSending)
{
    TCueFixture f;
    const QString path = f.Path("good.bin");
    TCueFixture::Write(path, f.Peer.Image());
    f.Peer.Silent = false;
    int setsSeen = 0;
    // The fifth scene set seen cancels the load; setsSeen staying at 5 shows no further set was
    // sent.
    f.U.H.Peer = [&](const TSentOSC& s) {
        if (s.Lines.value(0).startsWith(QLatin1String("/dmx/edit/sceneInfo/set")) && ++setsSeen == 5)
            ProgressManager().RequestClose();
        return f.Peer.Answer(s);
    };
    EXPECT_EQ(f.U.S->LoadCuesFromFile(path), crCancelled);
    EXPECT_EQ(setsSeen, 5);
    EXPECT_TRUE(f.U.S->CueError().contains(QLatin1String("cancelled")));
}

TEST(DMXCueFile, SceneRecordLayout)
{
    TSceneInfo s;
    s.Used = 1;
    s.Prev = 2;
    s.Next = 3;
    s.Show = 4;
    s.Duration = 0x01020304;
    s.Fade_duration = 0xA0B0C0D0;
    s.Data[0] = 0xEE;
    s.Data[511] = 0xFF;
    uint8_t rec[TSceneInfo::Size];
    s.Encode(rec);
    // The 12 header bytes are Used, Prev, Next and Show, then Duration and Fade_duration low byte
    // first; the data follows from byte 12 to 523, so a record is 524 bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(rec), 12).toHex(), QByteArray("0102030404030201d0c0b0a0"));
    EXPECT_EQ(rec[12], 0xEE);
    EXPECT_EQ(rec[523], 0xFF);
    // Decoding the encoded record gives back an equal scene.
    EXPECT_EQ(TSceneInfo::Decode(rec), s);
    EXPECT_EQ(CueFileSize(100, 100), 52500);
}

} // namespace

int main(int argc, char** argv)
{
    // The tests process Qt events, so a QCoreApplication exists before they run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
