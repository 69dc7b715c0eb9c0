// OSC servers: the transmit gate, sent history, local feedback, delivery, and unicast and
// multicast UDP on the loopback of the test namespace.
#include "osc/osc_server.h"
#include "osc/osc_serverlist.h"
#include "osc/osc_packet.h"
#include "transport_test_util.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr TOSCMethodFootprint GainFP{"/out*/gain", "TfFF", "Output Gain", "", "LiveMode;Value;Muted;Inverted", "", "oh;m;m;m",
                                     "Channel", "Output Channel"};
constexpr TOSCMethodFootprint AnyIntFP{"/*", "i", "Any"};
constexpr TOSCMethodFootprint LevelFP{"/level", "i", "Level"};

// A plain server whose byte sink records what went out and answers with `ok`.
struct SinkServer {
    // The list defaults to a fresh one per instance, so history and switches start empty. The sink
    // lambda captures this, so a SinkServer must stay where it was built: a copy or move would
    // leave the lambda writing into the old object.
    explicit SinkServer(Ref<IOSCServerList> l = NewOSCServerList()) : list(l)
    {
        server = CreateOSCServer(listGetter(list));
        // Every outgoing byte packet is kept in order. The return value reports whether the write
        // worked, so a test sets ok to false to get a refused write.
        server->SetOSCOnSendBytes([this](IOSCServer*, const QByteArray& b) {
            sent.append(b);
            return ok;
        });
    }
    Ref<IOSCServerList> list;
    Ref<IOSCServer> server;
    QList<QByteArray> sent;
    bool ok = true;
};

// Binding port 0 makes the system pick a free port. The socket closes when s leaves scope, so the
// caller gets a number that was free a moment ago, with nothing still holding it.
quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    return s.localPort();
}

// A fake unit: a socket on its own loopback address.
struct FakeUnit {
    // Port 0 lets the system choose the unit's port. Servers tell peers apart by source address,
    // so each unit binds its own 127.0.0.x address.
    explicit FakeUnit(const char* ip)
    {
        EXPECT_TRUE(socket.bind(QHostAddress(QString::fromLatin1(ip)), 0)) << ip;
    }
    void send(const QByteArray& bytes, quint16 port) { socket.writeDatagram(bytes, QHostAddress::LocalHost, port); }
    // Drains whatever has already arrived without waiting and returns an empty list if nothing is
    // pending. Callers therefore poll it inside waitUntil.
    QList<QByteArray> take()
    {
        QList<QByteArray> out;
        while (socket.hasPendingDatagrams())
            out.append(socket.receiveDatagram().data());
        return out;
    }
    quint16 port() const { return socket.localPort(); }
    QUdpSocket socket;
};

// Returns an empty string when the packet cannot be split, holds no message, or its first message
// cannot be read. For a bundle this gives the first contained message's address. The view points
// into packet, so the address is copied out before returning.
QString firstAddress(const QByteArray& packet)
{
    TOSCMessageView v;
    std::vector<QByteArrayView> msgs;
    if (!OSCSplitPacket(packet, msgs) || msgs.empty() || !OSCReadMessage(msgs[0], v))
        return {};
    return QString::fromLatin1(v.address);
}

} // namespace

class OSCServer : public ::testing::Test {
protected:
    void SetUp() override { testApp(); }
};

// The list-wide switch blocks plain and bundle sends alike and records nothing. Per-server
// SetAllowTx(false) calls nest like a counter that a release never drives below zero.
TEST_F(OSCServer, GlobalSwitchAndNestedBlocksGateSending)
{
    SinkServer s;
    Ref<IOSCMethod> m = message(LevelFP);
    s.list->SetOSCAllowTx(false);
    EXPECT_FALSE(s.server->OSCSendMethod(m));
    EXPECT_FALSE(s.server->OSCSendBundle({m}));
    EXPECT_TRUE(s.sent.isEmpty());
    EXPECT_EQ(s.list->OSCLastMethodsSentCount(), 0);
    s.list->SetOSCAllowTx(true);

    // Trace of the counter: two blocks give depth 2. One release leaves 1, still blocked. The
    // second release gives 0, and the send at 98 goes out. The extra release at 100 stays at 0, so
    // the single block at 101 stops sending again. Only one packet ever reaches the sink.
    s.server->SetAllowTx(false);
    s.server->SetAllowTx(false);
    EXPECT_FALSE(s.server->AllowTx());
    s.server->SetAllowTx(true);
    EXPECT_FALSE(s.server->OSCSendMethod(m));
    s.server->SetAllowTx(true);
    EXPECT_TRUE(s.server->OSCSendMethod(m));
    // An extra release does not bank a block.
    s.server->SetAllowTx(true);
    s.server->SetAllowTx(false);
    EXPECT_FALSE(s.server->OSCSendMethod(m));
    EXPECT_EQ(s.sent.size(), 1);
}

// Seven named gain messages and one unnamed message all go on the wire. Only the named ones reach
// the sent callback and the history, which keeps six with the newest at index 0. So index 0 is
// /out7/gain, index 5 is /out2/gain, and /out1/gain has dropped out.
TEST_F(OSCServer, HistoryKeepsTheSixNewestNamedMessages)
{
    SinkServer s;
    int reported = 0;
    // The callback is handed the server that sent, not the list.
    s.list->SetOSCOnMethodSent([&](IOSCServer* srv, const Ref<IOSCMethod>&) {
        EXPECT_EQ(srv, s.server.get());
        ++reported;
    });
    for (int i = 1; i <= 7; ++i)
        ASSERT_TRUE(s.server->OSCSendMethod(message(GainFP, {QString::number(i)})));
    // intMessage gives a message without a method name. It goes out but is neither reported nor
    // recorded, which is why reported is 7 for 8 packets.
    ASSERT_TRUE(s.server->OSCSendMethod(intMessage("/unnamed", 1)));
    EXPECT_EQ(s.sent.size(), 8);
    EXPECT_EQ(reported, 7);
    ASSERT_EQ(s.list->OSCLastMethodsSentCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s.list->OSCLastMethodsSent(i)->OSCMethodAddress(), QByteArray("/out") + QByteArray::number(7 - i) + "/gain");
}

TEST_F(OSCServer, AFailedSendIsNotRecordedAndGivesNoLocalFeedback)
{
    SinkServer s;
    Counting local;
    local.add(LevelFP);
    // Registering the counter on the sending server is what lets local feedback of m be seen here.
    s.server->AddReceiver(local.receiver.get());
    Ref<IOSCMethod> m = message(LevelFP);
    m->SetLocalFeedback(true);

    // With the sink refusing, both the single send and the bundle return false. No local feedback
    // or history entry may appear for a message that did not go out.
    s.ok = false;
    EXPECT_FALSE(s.server->OSCSendMethod(m));
    EXPECT_FALSE(s.server->OSCSendBundle({m, m}));
    EXPECT_TRUE(local.addresses.isEmpty());
    EXPECT_EQ(s.list->OSCLastMethodsSentCount(), 0);

    s.ok = true;
    // Each message that actually went out gives one local delivery and one history entry. One
    // single send plus a bundle of two makes 1 + 2 = 3 of each.
    EXPECT_TRUE(s.server->OSCSendMethod(m));
    EXPECT_EQ(local.addresses.size(), 1);
    EXPECT_TRUE(s.server->OSCSendBundle({m, m}));
    EXPECT_EQ(local.addresses.size(), 3);
    EXPECT_EQ(s.list->OSCLastMethodsSentCount(), 3);
    // A plain server without a sink sends nothing.
    s.server->SetOSCOnSendBytes({});
    // Without a byte sink there is nowhere to write, so the send reports false.
    EXPECT_FALSE(s.server->OSCSendMethod(m));
    // The counter is registered by raw pointer and is destroyed before s, so it is unregistered
    // here.
    s.server->RemoveReceiver(local.receiver.get());
}

TEST_F(OSCServer, BundleBytesAndBeforeSendOrder)
{
    SinkServer s;
    QList<QByteArray> before;
    // Records each method as the server hands it to the before-send hook. For a bundle this
    // happens once per element, in bundle order.
    s.server->SetOnOSCBeforeSend([&](IOSCServer*, const Ref<IOSCMethod>& m) { before.append(m->OSCMethodAddress()); });
    Ref<IOSCMethod> a = intMessage("/a", 1), b = intMessage("/bb", 2);
    ASSERT_TRUE(s.server->OSCSendBundle({a, b}));
    EXPECT_EQ(before, (QList<QByteArray>{"/a", "/bb"}));
    ASSERT_EQ(s.sent.size(), 1);
    const QByteArray ea = a->AsOSCBytes(), eb = b->AsOSCBytes();
    // Expected bundle layout: the 8-byte "#bundle" string with its null, then the time tag 1 that
    // OSC reads as "immediately". Each element follows as a 4-byte big-endian size and then its
    // bytes.
    QByteArray want("#bundle\0", 8);
    want += QByteArray::fromHex("0000000000000001");
    // The size is written as hex, padded to 8 digits and turned back into 4 bytes. A 12-byte
    // element gives "0000000c", so 00 00 00 0c.
    want += QByteArray::fromHex(QByteArray::number(ea.size(), 16).rightJustified(8, '0')) + ea;
    want += QByteArray::fromHex(QByteArray::number(eb.size(), 16).rightJustified(8, '0')) + eb;
    EXPECT_EQ(s.sent[0].toHex(), want.toHex());
}

// Every way into the send path puts the same bytes on the wire: one method alone, lists of
// none, one (a null one too) and several, as plain sends and bundles; wildcard addresses with
// values of any text and both live flags.
TEST_F(OSCServer, EveryWayOfSendingPutsTheMessagesOwnBytesOut)
{
    // Builds a gain message for a channel, with parameter 0 set from the live flag as a bool and
    // parameter 1 set as a float value.
    auto gain = [](const QString& channel, bool live, float value) {
        Ref<IOSCMethod> m = message(GainFP, {channel});
        m->OSCParameters(0)->SetAsBool(live);
        m->OSCParameters(1)->SetAsFloat(value);
        return m;
    };
    // The channels cover a plain number, a negative one and non-Latin-1 text, followed by one
    // unnamed int message.
    const Ref<IOSCMethod> messages[] = {gain(QStringLiteral("3"), true, -6.0f), gain(QStringLiteral("-1"), false, 0.5f),
                                        gain(QStringLiteral("\u00e4\u20ac"), true, -100.0f), intMessage("/level", 7)};
    // Same layout as in the previous test. An empty list yields only the 16 bytes of header and
    // time tag.
    auto bundle = [](std::initializer_list<Ref<IOSCMethod>> ms) {
        QByteArray want("#bundle\0", 8);
        want += QByteArray::fromHex("0000000000000001");
        for (const Ref<IOSCMethod>& m : ms) {
            const QByteArray e = m->AsOSCBytes();
            want += QByteArray::fromHex(QByteArray::number(e.size(), 16).rightJustified(8, '0')) + e;
        }
        return want;
    };
    // The wildcard is filled as Latin-1. The umlaut keeps its Latin-1 byte e4, and the euro sign,
    // which Latin-1 lacks, becomes '?'.
    EXPECT_EQ(messages[2]->OSCMethodAddress(), QByteArray("/out\xe4?/gain"));
    for (const Ref<IOSCMethod>& m : messages) {
        SCOPED_TRACE(m->OSCMethodAddress().toStdString());
        // other is a named gain message, so it adds 1 to the history count wherever it is sent
        // along with m.
        const Ref<IOSCMethod>& other = messages[0];
        struct Case {
            const char* what;
            std::function<bool(IOSCServer&)> send;
            QByteArray want;
            int recorded; // named messages the history gains
        };
        // 1 for the gain messages, which carry the name "Output Gain", and 0 for the intMessage
        // one.
        const int named = m->OSCMethodName().isEmpty() ? 0 : 1;
        // The paced path sends a single method bare, whatever its pacing argument, and bundles two
        // or more. OSCSendBundle bundles even one or none. A list holding only a null method still
        // writes one empty packet, reports success and records nothing. For example, a bundle of
        // three with a named m records 1 + 2 = 3; with the unnamed m it records only 1, for other.
        const Case cases[] = {
            {"method", [&](IOSCServer& s) { return s.OSCSendMethod(m); }, m->AsOSCBytes(), named},
            {"list of one", [&](IOSCServer& s) { return s.OSCSendPaced({m}, 0); }, m->AsOSCBytes(), named},
            {"list of one, paced", [&](IOSCServer& s) { return s.OSCSendPaced({m}, 1); }, m->AsOSCBytes(), named},
            {"list of two", [&](IOSCServer& s) { return s.OSCSendPaced({m, other}, 0); }, bundle({m, other}), named + 1},
            {"bundle of one", [&](IOSCServer& s) { return s.OSCSendBundle({m}, 1); }, bundle({m}), named},
            {"bundle of three", [&](IOSCServer& s) { return s.OSCSendBundle({other, m, m}, 1); }, bundle({other, m, m}),
             1 + 2 * named},
            {"empty bundle", [&](IOSCServer& s) { return s.OSCSendBundle({}, 1); }, bundle({}), 0},
            {"a null method", [&](IOSCServer& s) { return s.OSCSendPaced({Ref<IOSCMethod>()}, 0); }, QByteArray(), 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh server per case, so sent, the history and the hook count all start at zero.
            SinkServer s;
            int before = 0;
            s.server->SetOnOSCBeforeSend([&](IOSCServer*, const Ref<IOSCMethod>&) { ++before; });
            ASSERT_TRUE(c.send(*s.server));
            ASSERT_EQ(s.sent.size(), 1);
            EXPECT_EQ(s.sent[0].toHex(), c.want.toHex());
            EXPECT_EQ(s.list->OSCLastMethodsSentCount(), c.recorded);
            // Only a lower bound, because the history skips unnamed messages while the hook count
            // is not pinned here.
            EXPECT_GE(before, c.recorded);
        }
    }
}

// Delivery runs the server's own receivers in the order they were added, then the list's global
// ones. Adding the same receiver twice keeps one entry. A throw of any type, not only an exception
// class, is contained, so later receivers still run.
TEST_F(OSCServer, DeliveryReachesEveryReceiverAndSurvivesThrowingCallbacks)
{
    SinkServer s;
    auto own1 = NewOSCMethodReceiver();
    auto own2 = NewOSCMethodReceiver();
    auto global = NewOSCMethodReceiver();
    QStringList calls;
    own1->AddOSCMethod(GainFP, [&](IOSCServer*, const Ref<IOSCMethod>&) {
        calls << "own1";
        throw Exception("callback failed");
    });
    own2->AddOSCMethod(GainFP, [&](IOSCServer*, const Ref<IOSCMethod>&) {
        calls << "own2";
        throw 42; // not even an exception class
    });
    global->AddOSCMethod(GainFP, [&](IOSCServer* srv, const Ref<IOSCMethod>&) {
        EXPECT_EQ(srv, s.server.get());
        calls << "global";
    });
    s.server->AddReceiver(own1.get());
    s.server->AddReceiver(own2.get());
    s.server->AddReceiver(own1.get()); // already there
    s.list->AddReceiver(global.get());
    s.server->OSCReceiveBytes(message(GainFP, {"1"})->AsOSCBytes());
    EXPECT_EQ(calls, (QStringList{"own1", "own2", "global"}));
    // A bundle delivers its messages in order; malformed packets are dropped quietly.
    calls.clear();
    const QByteArray one = message(GainFP, {"2"})->AsOSCBytes();
    // One message plus a nested bundle of one gives two messages. Each reaches three receivers, so
    // 6 calls.
    s.server->OSCReceiveBytes(OSCEncodeBundle({one, OSCEncodeBundle({one})}));
    EXPECT_EQ(calls.size(), 6);
    calls.clear();
    // 16 bytes: "/out1/gain" plus two nulls fill 12, then ",fFF" with no terminator and no float
    // payload. The packet cannot be parsed and nothing is delivered.
    s.server->OSCReceiveBytes(QByteArray("/out1/gain\0\0,fFF", 16));
    s.server->OSCReceiveBytes(QByteArray());
    EXPECT_TRUE(calls.isEmpty());
    // The receivers were registered by raw pointer and are destroyed before s, which was declared
    // first. They are removed from server and list first.
    s.server->RemoveReceiver(own1.get());
    s.server->RemoveReceiver(own2.get());
    s.list->RemoveReceiver(global.get());
}

TEST_F(OSCServer, ACallbackMayDestroyItsServerOrItsReceiver)
{
    // Server destroyed from its own callback while a bundle still has messages to deliver.
    {
        // Held through a unique_ptr so the callback can destroy the list and server while
        // OSCReceiveBytes is still running.
        auto s = std::make_unique<SinkServer>();
        auto r = NewOSCMethodReceiver();
        int calls = 0;
        r->AddOSCMethod(LevelFP, [&](IOSCServer*, const Ref<IOSCMethod>&) {
            ++calls;
            // The callback unregisters the receiver first, then drops the last holder of the
            // server. The two remaining bundle messages must then go undelivered, so calls stays
            // 1.
            s->server->RemoveReceiver(r.get());
            s->list->RemoveReceiver(r.get());
            s.reset();
        });
        s->server->AddReceiver(r.get());
        s->list->AddReceiver(r.get());
        const QByteArray one = intMessage("/level", 1)->AsOSCBytes();
        s->server->OSCReceiveBytes(OSCEncodeBundle({one, one, one}));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(s, nullptr);
    }
    // Receiver dropping the last reference to itself from its own callback.
    {
        SinkServer s;
        auto r = NewOSCMethodReceiver();
        // The raw pointer stays usable for removal after the callback clears r.
        IOSCMethodReceiver* raw = r.get();
        int calls = 0;
        r->AddOSCMethod(LevelFP, [&](IOSCServer* srv, const Ref<IOSCMethod>&) {
            ++calls;
            srv->RemoveReceiver(raw);
            // Clearing r drops the receiver while its own callback runs. It was already removed,
            // so the second packet at 298 reaches nobody and calls stays 1.
            r = nullptr;
        });
        s.server->AddReceiver(raw);
        s.server->OSCReceiveBytes(intMessage("/level", 1)->AsOSCBytes());
        s.server->OSCReceiveBytes(intMessage("/level", 1)->AsOSCBytes());
        EXPECT_EQ(calls, 1);
    }
}

// Creating a server with the list's getter joins it to that list, indexed by creation order.
// Adding a member again does not duplicate it. Dropping the Refs removes both.
TEST_F(OSCServer, ServersJoinAndLeaveTheirList)
{
    Ref<IOSCServerList> list = NewOSCServerList();
    {
        Ref<IOSCServer> a = CreateOSCServer_UDP(listGetter(list));
        Ref<IOSCServer> b = CreateOSCServer(listGetter(list));
        EXPECT_EQ(list->OSCServerCount(), 2);
        EXPECT_EQ(list->OSCServer(0), a.get());
        list->AddServer(a.get());
        EXPECT_EQ(list->OSCServerCount(), 2);
    }
    EXPECT_EQ(list->OSCServerCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Unicast UDP

class UDPServers : public OSCServer {
protected:
    void SetUp() override
    {
        OSCServer::SetUp();
        // Each UDP test gets its own local port number, shared by every server it creates through
        // udp().
        lport = freeUdpPort();
    }
    // Every server built here listens on the fixture's lport and sends to the given unit address
    // and port.
    Ref<IOSCServer> udp(const char* ip, quint16 unitPort)
    {
        Ref<IOSCServer> s = CreateOSCServer_UDP(listGetter(list));
        Supports<IOSCServer_UDP>(s)->SetConnection(lport, unitPort, QString::fromLatin1(ip));
        return s;
    }
    Ref<IOSCServerList> list = NewOSCServerList();
    quint16 lport = 0;
};

TEST_F(UDPServers, TwoUnitsShareALocalPortAndEachServerHearsOnlyItsOwn)
{
    FakeUnit u2("127.0.0.2"), u3("127.0.0.3"), stranger("127.0.0.4");
    Ref<IOSCServer> s2 = udp("127.0.0.2", u2.port());
    // Leading zeros are normalised, so this server still matches packets from 127.0.0.3.
    Ref<IOSCServer> s3 = udp("127.000.000.003", u3.port()); // typed with leading zeros
    // The shared port reports itself as bound once both servers are set up.
    EXPECT_EQ(TPortSolver::Instance().BoundPort(lport), lport);
    Counting c2, c3;
    c2.add(AnyIntFP);
    c3.add(AnyIntFP);
    s2->AddReceiver(c2.receiver.get());
    s3->AddReceiver(c3.receiver.get());

    u2.send(intMessage("/from2", 2)->AsOSCBytes(), lport);
    u3.send(intMessage("/from3", 3)->AsOSCBytes(), lport);
    stranger.send(intMessage("/stranger", 4)->AsOSCBytes(), lport);
    ASSERT_TRUE(waitUntil([&] { return c2.values.size() >= 1 && c3.values.size() >= 1; }));
    // After the first arrivals, the extra pause lets stray misrouted datagrams show up before the
    // exact checks.
    pump(50);
    EXPECT_EQ(c2.addresses, QList<QByteArray>{"/from2"});
    EXPECT_EQ(c3.addresses, QList<QByteArray>{"/from3"});

    // Each unit was told our port once, and sends reach the right unit.
    ASSERT_TRUE(waitUntil([&] { return u2.socket.hasPendingDatagrams(); }));
    QList<QByteArray> got2 = u2.take();
    ASSERT_EQ(got2.size(), 1);
    // The expected announcement is a message built from OSCFPortFootprint whose one int argument
    // is the local port. u2 gets exactly one, although a second server shares the port.
    EXPECT_EQ(got2[0].toHex(), [&] {
        Ref<IOSCMethod> f = message(OSCFPortFootprint);
        f->OSCParameters(0)->SetAsInt(lport);
        return f->AsOSCBytes().toHex();
    }());
    // u3 sees its own announcement first and then /to3, while u2 receives nothing more.
    EXPECT_TRUE(s3->OSCSendMethod(intMessage("/to3", 33)));
    QList<QByteArray> got3;
    ASSERT_TRUE(waitUntil([&] {
        got3 += u3.take();
        return got3.size() >= 2;
    }));
    EXPECT_EQ(firstAddress(got3[0]), QString("/osc/fport"));
    EXPECT_EQ(firstAddress(got3[1]), QString("/to3"));
    pump(20);
    EXPECT_TRUE(u2.take().isEmpty());
    s2->RemoveReceiver(c2.receiver.get());
    s3->RemoveReceiver(c3.receiver.get());
}

// Changing only the device port sends no announcement. Changing the local port announces the new
// one to the current device port and releases the old port once no listener uses it.
TEST_F(UDPServers, FPortIsAnnouncedWhenAddressOrLocalPortChangesOnly)
{
    FakeUnit u("127.0.0.2");
    Ref<IOSCServer> s = udp("127.0.0.2", u.port());
    auto cfg = Supports<IOSCServer_UDP>(s);
    ASSERT_TRUE(waitUntil([&] { return u.socket.hasPendingDatagrams(); }));
    EXPECT_EQ(firstAddress(u.take().value(0)), QString("/osc/fport"));

    // A second unit on the same address but another port catches what is sent to the new device
    // port.
    FakeUnit other("127.0.0.2");
    cfg->SetFPort(other.port()); // device port only: no announcement
    pump(50);
    EXPECT_TRUE(other.take().isEmpty());

    const quint16 newPort = freeUdpPort();
    // The announcement goes to other because SetFPort already pointed the server there.
    cfg->SetLPort(newPort);
    ASSERT_TRUE(waitUntil([&] { return other.socket.hasPendingDatagrams(); }));
    QList<QByteArray> got = other.take();
    ASSERT_EQ(got.size(), 1);
    TOSCMessageView v;
    ASSERT_TRUE(OSCReadMessage(got[0], v));
    EXPECT_EQ(QString::fromLatin1(v.address), QString("/osc/fport"));
    ASSERT_EQ(v.args.size(), 1u);
    EXPECT_EQ(v.args[0].asInt(), newPort);
    // The old port's socket is gone with its last listener.
    EXPECT_EQ(TPortSolver::Instance().BoundPort(lport), 0);

    // Local port 0 binds any free port and announces the one it got.
    cfg->SetLPort(0);
    ASSERT_TRUE(waitUntil([&] { return other.socket.hasPendingDatagrams(); }));
    const QByteArray announced = other.take().value(0); // the views below point into it
    ASSERT_TRUE(OSCReadMessage(announced, v));
    // With port 0 the system picks the port, and the announcement carries that bound number rather
    // than 0.
    EXPECT_NE(cfg->BoundLPort(), 0);
    EXPECT_EQ(v.args[0].asInt(), cfg->BoundLPort());
}

// A second server for the same peer and port takes over reception. The loop runs both release
// orders, and each must end with the port unbound.
TEST_F(UDPServers, TakeoverAndReleaseInEitherOrderKeepTheLiveServerListening)
{
    // Only compared by identity against what TPortSolver reports; both are reassigned on each
    // pass.
    IUDPListener* first = nullptr;
    IUDPListener* second = nullptr;
    for (bool releaseOldFirst : {true, false}) {
        SCOPED_TRACE(releaseOldFirst ? "displaced server released first" : "new server released first");
        FakeUnit u("127.0.0.2");
        Ref<IOSCServer> a = udp("127.0.0.2", u.port());
        Ref<IOSCServer> b = udp("127.0.0.2", u.port()); // takes over reception
        first = dynamic_cast<IUDPListener*>(a.get());
        second = dynamic_cast<IUDPListener*>(b.get());
        // The newest server owns the peer.
        EXPECT_EQ(TPortSolver::Instance().ListenerOf(lport, "127.0.0.2"), second);
        Counting ca, cb;
        ca.add(AnyIntFP);
        cb.add(AnyIntFP);
        a->AddReceiver(ca.receiver.get());
        b->AddReceiver(cb.receiver.get());
        if (releaseOldFirst) {
            a->RemoveReceiver(ca.receiver.get());
            a = nullptr; // the displaced server must not unregister its successor
            EXPECT_EQ(TPortSolver::Instance().ListenerOf(lport, "127.0.0.2"), second);
            u.send(intMessage("/x", 1)->AsOSCBytes(), lport);
            ASSERT_TRUE(waitUntil([&] { return cb.values.size() == 1; }));
            b->RemoveReceiver(cb.receiver.get());
            b = nullptr;
        } else {
            b->RemoveReceiver(cb.receiver.get());
            b = nullptr;
            // The peer has no listener now; the displaced one does not get it back by itself.
            EXPECT_EQ(TPortSolver::Instance().ListenerOf(lport, "127.0.0.2"), nullptr);
            u.send(intMessage("/x", 1)->AsOSCBytes(), lport);
            pump(50);
            EXPECT_TRUE(ca.values.isEmpty());
            // Reconnecting takes the peer again.
            auto cfg = Supports<IOSCServer_UDP>(a);
            // The address is moved away and back. After the second call the displaced server is
            // the peer's listener again and receives /y.
            cfg->SetIPAddr("0.0.0.0");
            cfg->SetIPAddr("127.0.0.2");
            EXPECT_EQ(TPortSolver::Instance().ListenerOf(lport, "127.0.0.2"), first);
            u.send(intMessage("/y", 2)->AsOSCBytes(), lport);
            ASSERT_TRUE(waitUntil([&] { return ca.values.size() == 1; }));
            a->RemoveReceiver(ca.receiver.get());
            a = nullptr;
        }
        EXPECT_EQ(TPortSolver::Instance().BoundPort(lport), 0);
    }
}

// Sends return what really happened: false when unconnected, when the stack refuses the datagram,
// or when the device port is 0.
TEST_F(UDPServers, SendsReportTheirRealResult)
{
    Ref<IOSCServer> s = CreateOSCServer_UDP(listGetter(list));
    // Not connected: nothing to send to.
    EXPECT_FALSE(s->OSCSendMethod(intMessage("/x", 1)));
    // A datagram larger than UDP allows is refused by the stack.
    FakeUnit u("127.0.0.2");
    Supports<IOSCServer_UDP>(s)->SetConnection(lport, u.port(), "127.0.0.2");
    // The predicate drains the port announcement, so it does not linger in the unit's queue.
    ASSERT_TRUE(waitUntil([&] { return !u.take().isEmpty(); })); // the port announcement
    Ref<IOSCMethod> big = NewOSCMethod();
    big->SetOSCMethodAddressUnresolved("/big");
    // A 70000-byte blob is more than an IPv4 UDP datagram can carry, so the write is refused.
    big->OSCCreateParameter()->SetAsBlob(QByteArray(70000, 'x'));
    big->SetLocalFeedback(true);
    Counting c;
    // A receiver for /big, so any wrong local feedback of the refused message would show up in c.
    c.add({"/big", "b", "Big"});
    s->AddReceiver(c.receiver.get());
    const int before = list->OSCLastMethodsSentCount();
    EXPECT_FALSE(s->OSCSendMethod(big));
    // A bundle holding the big message fails as a whole: neither its small element nor big is
    // recorded or fed back.
    EXPECT_FALSE(s->OSCSendBundle({intMessage("/small", 1), big}));
    EXPECT_EQ(list->OSCLastMethodsSentCount(), before);
    EXPECT_TRUE(c.values.isEmpty());
    EXPECT_TRUE(s->OSCSendMethod(intMessage("/ok", 1)));
    // A device port of 0 cannot be sent to.
    Supports<IOSCServer_UDP>(s)->SetFPort(0);
    EXPECT_FALSE(s->OSCSendMethod(intMessage("/ok", 1)));
    s->RemoveReceiver(c.receiver.get());
}

TEST_F(UDPServers, ABindFailureIsReported)
{
    QUdpSocket holder;
    // This socket holds the port without sharing, so the server's bind on it fails.
    ASSERT_TRUE(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    Ref<IOSCServer> s = CreateOSCServer_UDP(listGetter(list));
    auto cfg = Supports<IOSCServer_UDP>(s);
    const quint16 port = holder.localPort();
    cfg->SetConnection(port, 9000, "127.0.0.2");
    EXPECT_FALSE(cfg->Listening());
    EXPECT_FALSE(s->OSCSendMethod(intMessage("/x", 1)));
    // Once the port is free, connecting again with the same values binds it.
    holder.close();
    // The identical values are tried again rather than skipped as unchanged, and the bind now
    // succeeds.
    cfg->SetConnection(port, 9000, "127.0.0.2");
    EXPECT_TRUE(cfg->Listening());
    EXPECT_EQ(cfg->BoundLPort(), port);
}

// Five datagrams are waiting when the tick runs. The first callback drops the only Ref to the
// server, and the rest of that tick must not run, so calls is 1 and the port is released.
TEST_F(UDPServers, ACallbackThatDestroysItsServerMidTickStopsTheTick)
{
    FakeUnit u("127.0.0.2");
    Ref<IOSCServer> s = udp("127.0.0.2", u.port());
    // A raw pointer is used only while s is non-null, since clearing s may destroy the server.
    auto* custom = dynamic_cast<TOSCServerUDPCustom*>(s.get());
    auto r = NewOSCMethodReceiver();
    int calls = 0;
    r->AddOSCMethod(AnyIntFP, [&](IOSCServer* srv, const Ref<IOSCMethod>&) {
        ++calls;
        srv->RemoveReceiver(r.get());
        s = nullptr;
    });
    s->AddReceiver(r.get());
    for (int i = 0; i < 5; ++i)
        u.send(intMessage("/n", i)->AsOSCBytes(), lport);
    // Seeing all five queued at once proves the tick had not yet delivered any of them.
    ASSERT_TRUE(waitUntil([&] { return custom && s && custom->QueuedPackets() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return s == nullptr; }));
    pump(30);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(TPortSolver::Instance().BoundPort(lport), 0);
}

TEST_F(UDPServers, QueuedPacketsWaitForTheTickAndAreFreedWithTheServer)
{
    FakeUnit u("127.0.0.2");
    Ref<IOSCServer> s = udp("127.0.0.2", u.port());
    auto* custom = dynamic_cast<TOSCServerUDPCustom*>(s.get());
    Counting c;
    c.add(AnyIntFP);
    s->AddReceiver(c.receiver.get());
    // Datagrams are read and queued from the socket; delivery waits for the tick.
    custom->UDPReceived(lport, QHostAddress("127.0.0.2"), 1, intMessage("/q", 1)->AsOSCBytes());
    EXPECT_EQ(custom->QueuedPackets(), 1u);
    EXPECT_TRUE(c.values.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return c.values.size() == 1; }));
    custom->UDPReceived(lport, QHostAddress("127.0.0.2"), 1, intMessage("/q", 2)->AsOSCBytes());
    s->RemoveReceiver(c.receiver.get());
    // The second packet is still queued. It is freed with the server and never delivered, so the
    // values stay {1}.
    s = nullptr; // with a packet still queued
    pump(30);
    EXPECT_EQ(c.values, QList<int>{1});
}

// The tick is due a dispatch period after a datagram arrived: time it spent waiting for the
// busy main thread counts, and it never waits longer than the period nor less than nothing.
TEST(UDPDispatch, TickIsDueAPeriodAfterArrival)
{
    // The delay is the period minus the time already waited, cut to whole milliseconds and held
    // between 0 and the period. 999999 ns leaves 4.000001 ms, giving 4. 1600000 ns leaves 3.4,
    // giving 3. 4999999 ns gives 0. A negative lateness is capped at 5, not 8.
    const int period = OSCServerTimings().DispatchMs;
    ASSERT_EQ(period, 5);
    const struct {
        qint64 lateNs;
        int due;
    } cases[] = {{0, 5}, {-3000000, 5}, {999999, 4}, {1600000, 3}, {4999999, 0}, {5000000, 0}, {90000000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TOSCServerUDPCustom::DispatchDelayMs(c.lateNs), c.due) << c.lateNs;
}

// ---------------------------------------------------------------------------------------------
// Multicast on the namespace's loopback

TEST_F(OSCServer, MulticastSendAndReceive)
{
    const quint16 port = freeUdpPort();
    const QHostAddress group("239.255.42.7");
    Ref<IOSCServerList> list = NewOSCServerList();
    // The server joins the group on the loopback address at the test port. Its sends go to the
    // group, and group traffic reaches its receivers.
    Ref<IOSCServer> s = CreateOSCServer_MCast(listGetter(list));
    Supports<IOSCServer_MCast>(s)->SetMCast(port, "239.255.42.7", "127.0.0.1");
    Counting c;
    c.add(AnyIntFP);
    s->AddReceiver(c.receiver.get());

    QUdpSocket member;
    // Sharing and reuse let this member bind the same port the multicast server already holds.
    ASSERT_TRUE(member.bind(QHostAddress(QHostAddress::AnyIPv4), port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    ASSERT_TRUE(member.joinMulticastGroup(group));
    ASSERT_TRUE(s->OSCSendMethod(intMessage("/from/server", 5)));
    ASSERT_TRUE(waitUntil([&] { return member.hasPendingDatagrams(); }));
    EXPECT_EQ(firstAddress(member.receiveDatagram().data()), QString("/from/server"));

    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    // The sender picks the loopback interface by name, so group traffic stays on lo.
    sender.setMulticastInterface(QNetworkInterface::interfaceFromName("lo"));
    sender.writeDatagram(intMessage("/fromgroup", 6)->AsOSCBytes(), group, port);
    ASSERT_TRUE(waitUntil([&] { return c.addresses.contains("/fromgroup"); }));

    // Leaving the group: nothing more arrives and the shared socket goes.
    Supports<IOSCServer_MCast>(s)->SetMCastGroup("0.0.0.0");
    // Leaving the group frees the shared multicast socket, and sends now fail because there is no
    // group to send to.
    EXPECT_EQ(TPortSolverMulticast::Instance().SocketCount(), 0);
    EXPECT_FALSE(s->OSCSendMethod(intMessage("/x", 1)));
    s->RemoveReceiver(c.receiver.get());
}

// ---------------------------------------------------------------------------------------------
// With the socket and clock given from outside

namespace {
// A socket whose binds always succeed and whose sends are recorded. Port 0 binds 40000; any other
// port is kept as asked. Send records the bytes, the destination's IPv4 text and the port, then
// returns accept.
struct FakeSocket : IOSCDatagramSocket {
    bool Bind(const QHostAddress&, quint16 port, bool) override
    {
        bound = port ? port : 40000;
        return true;
    }
    quint16 LocalPort() const override { return bound; }
    bool Send(const QByteArray& bytes, const QHostAddress& to, quint16 port) override
    {
        sent.append({bytes, IPv4Text(to), port});
        return accept;
    }
    bool JoinGroup(const QHostAddress&) override { return true; }
    void SetMulticastOptions(int, bool, const QHostAddress&) override {}
    QString ErrorString() const override { return "refused"; }
    struct Sent {
        QByteArray bytes;
        QString to;
        quint16 port;
    };
    quint16 bound = 0;
    bool accept = true;
    QList<Sent> sent;
};
} // namespace

TEST_F(OSCServer, InjectedSocketsAndClock)
{
    std::vector<FakeSocket*> sockets;
    // Every socket TPortSolver opens is a FakeSocket, kept here so the test can inspect it.
    TPortSolver::Instance().SetSocketFactory([&] {
        auto s = std::make_unique<FakeSocket>();
        sockets.push_back(s.get());
        return s;
    });
    qint64 clockNs = 1000000000;
    // The injected clock only moves when the test advances clockNs.
    OSCServerTimings().NowNs = [&] { return clockNs; };
    {
        Ref<IOSCServerList> list = NewOSCServerList();
        Ref<IOSCServer> s = CreateOSCServer_UDP(listGetter(list));
        s->SetOSCTxDelay(7);
        Supports<IOSCServer_UDP>(s)->SetConnection(41000, 9000, " 192.168.001.010 ");
        ASSERT_EQ(sockets.size(), 1u);
        FakeSocket* sock = sockets[0];
        ASSERT_EQ(sock->sent.size(), 1); // the port announcement
        EXPECT_EQ(sock->sent[0].to, QString("192.168.1.10"));
        EXPECT_EQ(sock->sent[0].port, 9000);
        EXPECT_EQ(Supports<IOSCServer_UDP>(s)->IPAddr(), QString("192.168.1.10"));
        // The delay after the announcement holds the next send in the queue until it is due.
        auto* server = dynamic_cast<TOSCServer*>(s.get());
        ASSERT_TRUE(server);
        // This send falls within 7 ms of the announcement. It reports true but waits in the paced
        // queue. Moving the clock 7 ms ahead and draining sends it.
        EXPECT_TRUE(s->OSCSendMethod(message(LevelFP)));
        EXPECT_EQ(sock->sent.size(), 1);
        EXPECT_EQ(server->PacedQueueLength(), 1u);
        clockNs += 7 * 1000000;
        server->DrainPaced();
        EXPECT_EQ(sock->sent.size(), 2);
        EXPECT_EQ(server->PacedQueueLength(), 0u);
        // Moving the clock again means the next sends find no delay pending.
        clockNs += 7 * 1000000;

        // Peers are matched by their IPv4 text, also when reported in IPv6-mapped form.
        Counting c;
        c.add(AnyIntFP);
        s->AddReceiver(c.receiver.get());
        // Peers are matched by IPv4 text, so the IPv6-mapped form matches and .11 is dropped.
        // Delivery waits for the dispatch tick, hence the wait.
        sock->OnDatagram(intMessage("/mapped", 1)->AsOSCBytes(), QHostAddress("::ffff:192.168.1.10"), 9000);
        sock->OnDatagram(intMessage("/other", 2)->AsOSCBytes(), QHostAddress("192.168.1.11"), 9000);
        ASSERT_TRUE(waitUntil([&] { return !c.values.isEmpty(); }));
        pump(20);
        EXPECT_EQ(c.addresses, QList<QByteArray>{"/mapped"});

        // A refused datagram: false, no delay started, nothing recorded; a refused queued one
        // is counted and kept out of the history too.
        clockNs += 7 * 1000000;
        sock->accept = false;
        const int recorded = list->OSCLastMethodsSentCount();
        EXPECT_FALSE(s->OSCSendMethod(message(LevelFP)));
        EXPECT_EQ(server->PacedQueueLength(), 0u);
        EXPECT_EQ(list->OSCLastMethodsSentCount(), recorded);
        sock->accept = true;
        EXPECT_TRUE(s->OSCSendMethod(message(LevelFP)));
        EXPECT_TRUE(s->OSCSendMethod(message(LevelFP)));
        EXPECT_EQ(server->PacedQueueLength(), 1u);
        sock->accept = false;
        clockNs += 7 * 1000000;
        // The queued send is refused. It is counted as failed and not recorded, so the history
        // gains only the direct send: recorded + 1.
        server->DrainPaced();
        EXPECT_EQ(server->FailedQueuedSends(), 1u);
        EXPECT_EQ(list->OSCLastMethodsSentCount(), recorded + 1);
        s->RemoveReceiver(c.receiver.get());
    }
    // Every fake port is released with its server. The socket factory and clock are process-wide,
    // so they are reset for the tests that follow.
    EXPECT_EQ(TPortSolver::Instance().PortCount(), 0);
    TPortSolver::Instance().SetSocketFactory({});
    OSCServerTimings().NowNs = {};
}
