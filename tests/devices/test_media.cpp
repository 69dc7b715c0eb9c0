/*
 * Tests the device layer: the adapter-based reachability and address helpers, the parsing of
 * Ethernet address pairs, how an Ethernet connection picks its target, the device server's use
 * counts and notices, how the Ethernet and USB media turn discovery notices and identity answers
 * into listed devices, and starting and stopping the whole layer. TFakeUDP and TFakeBridge stand
 * in for the socket and the USB bridge and keep what they are asked to do, so each test can
 * inspect calls in order. The fixtures set global hooks (GetVexoServer, CreateEthernetIntf, the
 * type 9 factory) in SetUp and clear them in TearDown, so no test leaves them set for the next.
 */
#include "devices/ipinfo.h"
#include "devices/vexo_device.h"
#include "devices/vexo_media.h"
#include "devices/vexo_media_ethernet.h"
#include "devices/vexo_media_usb.h"
#include "devices/vexo_server.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"
#include "osc/serial_frame.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// A UDP server that only records what the connection asks of it: nothing is sent anywhere.
class TFakeUDP : public TKanduObject, public IOSCServer, public IOSCServer_UDP {
    KANDU_OBJECT("TFakeUDP")
public:
    // Every method handed to OSCSendMethod, in order; SetIPPairSendsNetInfo reads its parameters
    // from here.
    std::vector<Ref<IOSCMethod>> Sent;
    // Only SetFPort and SetIPAddr add entries, as "port N" and "ip A", so a test can check both
    // which target was set and in what order.
    std::vector<QString> Calls;
    quint16 fport = 0, lport = 8000;
    QString ip = QStringLiteral("0.0.0.0");

    TOSCSendBytes OSCOnSendBytes() const override { return {}; }
    void SetOSCOnSendBytes(TOSCSendBytes) override {}
    bool AllowTx() const override { return true; }
    void SetAllowTx(bool) override {}
    int OSCTxDelay() const override { return 0; }
    void SetOSCTxDelay(int) override {}
    TOSCBeforeSend OnOSCBeforeSend() const override { return {}; }
    void SetOnOSCBeforeSend(TOSCBeforeSend) override {}
    QString OSCServerName() const override { return QStringLiteral("fake"); }
    // Always reports success, so the sender never sees a failed send.
    bool OSCSendMethod(const Ref<IOSCMethod>& m) override
    {
        Sent.push_back(m);
        return true;
    }
    bool OSCSendBundle(const std::vector<Ref<IOSCMethod>>&, quint64) override { return false; }
    void OSCReceiveBytes(QByteArrayView) override {}
    void OSCDeliverMethod(const Ref<IOSCMethod>&) override {}
    void AddReceiver(IOSCMethodReceiver*) override {}
    void RemoveReceiver(IOSCMethodReceiver*) override {}

    quint16 FPort() const override { return fport; }
    void SetFPort(quint16 p) override
    {
        fport = p;
        Calls.push_back(QStringLiteral("port %1").arg(p));
    }
    quint16 LPort() const override { return lport; }
    void SetLPort(quint16 p) override { lport = p; }
    QString IPAddr() const override { return ip; }
    void SetIPAddr(const QString& a) override
    {
        ip = a;
        Calls.push_back(QStringLiteral("ip %1").arg(a));
    }
    bool AnnounceLocalPort() override { return true; }
    // Changes the same three fields as the setters but records nothing in Calls, so only the
    // separate setters show up there.
    void SetConnection(quint16 l, quint16 f, const QString& a) override { lport = l, fport = f, ip = a; }
    quint16 BoundLPort() const override { return lport; }
    bool Listening() const override { return true; }

protected:
    // Protected, so instances come from Make<TFakeUDP>() and live behind a Ref.
    TFakeUDP() = default;
};

// A device with no parent whose connect always succeeds; Disconnects counts each DoDisconnect
// call.
class TPlainDevice : public TDevice {
    KANDU_OBJECT("TPlainDevice")
public:
    int Disconnects = 0;

protected:
    TPlainDevice(const TDevInfo& i) : TDevice(nullptr, i) {}
    bool DoConnect() override { return true; }
    void DoDisconnect() override { ++Disconnects; }
};

// One adapter named after its address, holding a single address and mask pair.
TAdapter adapter(const char* ip, const char* mask)
{
    TAdapter a;
    a.Name = QString::fromLatin1(ip);
    a.Addresses.push_back({QString::fromLatin1(ip), QString::fromLatin1(mask)});
    return a;
}

// Adapters: 192.168.1.0/24 and 10.0.0.0/8.
void standardAdapters()
{
    TIPInfo::SetAdapters({adapter("192.168.1.5", "255.255.255.0"), adapter("10.1.2.3", "255.0.0.0"), adapter("0.0.0.0", "0.0.0.0")});
}

// For code 9 the name becomes "Unit type 9"; every unit made here reports app version 1.2.0.
TDevInfo info(TVexoDeviceType code)
{
    TDevInfo i;
    i.DevType = code;
    i.Name = QStringLiteral("Unit type %1").arg(code);
    i.VAppCurrent = QStringLiteral("1.2.0");
    return i;
}

TEST(IPInfo, ReachabilityAndHelpers)
{
    standardAdapters();
    // This local name hides the helper info() inside this test only.
    const TIPInfo& info = TIPInfo::Instance();
    struct {
        const char* ip;
        bool reach;
    } cases[] = {{"192.168.1.20", true}, {"192.168.2.20", false}, {"10.200.0.2", true}, {"169.254.3.4", true},
                 {"172.16.0.1", false},  {"not an ip", false},     {"0.0.0.0", false},   {"192.168.1.256", false}};
    for (auto& c : cases)
        EXPECT_EQ(info.CanReachIP(QString::fromLatin1(c.ip)), c.reach) << c.ip;
    EXPECT_EQ(info.AdapterBelongingIP(QStringLiteral("10.9.9.9")), 1);
    // An echo is an address that one of our own adapters carries.
    EXPECT_TRUE(info.IsOurEcho(QStringLiteral("192.168.1.5")));
    EXPECT_FALSE(info.IsOurEcho(QStringLiteral("192.168.1.6")));
    EXPECT_FALSE(info.CheckBoundingProblems());
    // An adapter that configured itself link-local takes every address.
    TIPInfo::SetAdapters({adapter("169.254.7.7", "255.255.0.0")});
    EXPECT_TRUE(TIPInfo::Instance().CanReachIP(QStringLiteral("172.16.0.1")));
    TIPInfo::SetAdapters({adapter("10.1.2.3", "255.0.0.0"), adapter("10.200.0.1", "255.255.255.0")});
    EXPECT_TRUE(TIPInfo::Instance().CheckBoundingProblems());

    for (const char* good : {"255.255.255.0", "255.0.0.0", "0.0.0.0", "255.255.255.255", "255.255.254.0"})
        EXPECT_TRUE(TIPInfo::IsValidSubnetMask(QString::fromLatin1(good))) << good;
    for (const char* bad : {"255.0.255.0", "0.255.255.255", "255.255.255.1", "mask"})
        EXPECT_FALSE(TIPInfo::IsValidSubnetMask(QString::fromLatin1(bad))) << bad;
    // 192, 168, 1, 20 are 0xC0, 0xA8, 0x01, 0x14, with the first octet in the top byte.
    EXPECT_EQ(TIPInfo::IPToNum(QStringLiteral("192.168.1.20")), 0xC0A80114u);
    // Six bytes become uppercase hex pairs joined by '-'.
    EXPECT_EQ(TIPInfo::MACToStr(QByteArray::fromHex("001a2b3c4d5e")), QStringLiteral("00-1A-2B-3C-4D-5E"));
}

// Pairs are written "ip|mask|gateway|flag"; with three fields the third is read as the flag, and a
// missing gateway becomes 0.0.0.0.
TEST(EthernetIntf, IPPairForms)
{
    struct {
        const char* text;
        bool ok;
        const char* ip;
        const char* gw;
        bool enabled;
    } cases[] = {
        {"192.168.1.20|255.255.255.0|192.168.1.1|0", true, "192.168.1.20", "192.168.1.1", false},
        {"192.168.1.20|255.255.255.0|192.168.1.1|1", true, "192.168.1.20", "192.168.1.1", true},
        {"192.168.1.20|255.255.255.0|0", true, "192.168.1.20", "0.0.0.0", false},
        {"192.168.1.20|255.255.255.0", true, "192.168.1.20", "0.0.0.0", true},
        {"192.168.1.20", false, "", "", false},
        {"192.168.1.300|255.255.255.0", false, "", "", false},
        {"192.168.1.20|255.255.255.0|x", false, "", "", false},
    };
    for (auto& c : cases) {
        auto p = TVexoIntf_Ethernet::ParseIPPair(QString::fromLatin1(c.text));
        // ASSERT stops the test as soon as a case parses when it should not, or the reverse, so
        // the fields below are read only from a real result.
        ASSERT_EQ(bool(p), c.ok) << c.text;
        if (!p)
            continue;
        EXPECT_EQ(p->IP, QString::fromLatin1(c.ip)) << c.text;
        EXPECT_EQ(p->DefaultGateway, QString::fromLatin1(c.gw)) << c.text;
        EXPECT_EQ(p->IsEnabled, c.enabled) << c.text;
    }
}

// The connection is made for a type 9 device; owner is a second object used only as the owner of
// the media-changed handler, so TearDown can drop that handler in one call.
struct ConnFixture : ::testing::Test {
    Ref<TPlainDevice> dev = Make<TPlainDevice>(info(9));
    Ref<TFakeUDP> udp = Make<TFakeUDP>();
    Ref<IVexo_Media_Intf> conn;
    Ref<IVexo_Media_Intf_Ethernet> eth;
    int mediaChanged = 0;
    Ref<TKanduObject> owner = Make<TPlainDevice>(info(9));

    void SetUp() override
    {
        standardAdapters();
        // The factory hands out the fixture's one fake each time it is asked, so the test sees
        // every call the connection makes.
        conn = NewEthernetIntf(Ref<IDevice>(dev), [this] { return Ref<IOSCServer>(udp); });
        // Null when the connection does not offer the Ethernet-specific interface.
        eth = Supports<IVexo_Media_Intf_Ethernet>(conn);
        dev->MsgServer()->RegisterMsgHandler(MsgDeviceMediaChanged,
                                             [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) { ++mediaChanged; },
                                             owner.get());
    }
    void TearDown() override { dev->MsgServer()->UnregisterMsgOwner(owner.get()); }
    // Builds the strings a discovery notice would carry: hard_addr always, ip0 and ip1 only when
    // given, then service_port (9000 unless given) and service_ip.
    void init(const QString& ip0, const QString& ip1, const QString& serviceIp, const QString& port = QStringLiteral("9000"))
    {
        TStringsData d{{QStringLiteral("hard_addr"), QStringLiteral("00-11-22-33-44-55")}};
        if (!ip0.isEmpty())
            d.push_back({QStringLiteral("ip0"), ip0});
        if (!ip1.isEmpty())
            d.push_back({QStringLiteral("ip1"), ip1});
        d.push_back({QStringLiteral("service_port"), port});
        d.push_back({QStringLiteral("service_ip"), serviceIp});
        conn->InitFromNetwork(d);
    }
};

TEST_F(ConnFixture, TargetTable)
{
    const QString reach0 = QStringLiteral("192.168.1.20|255.255.255.0"), reach1 = QStringLiteral("10.0.0.7|255.0.0.0");
    const QString ll0 = QStringLiteral("169.254.1.2|255.255.0.0"), far = QStringLiteral("172.16.0.9|255.255.0.0");
    struct {
        const char* what;
        QString ip0, ip1, serviceIp;
        bool hadTarget;
        // An empty string means the connection must not touch its target.
        const char* expect; // "" = nothing set
    } cases[] = {
        {"differs, p1 reachable, p0 reachable, not link-local: keep", reach0, reach1, QStringLiteral("10.0.0.7"), true, ""},
        {"differs, p1 reachable, p0 link-local: set", ll0, reach1, QStringLiteral("10.0.0.7"), false, "10.0.0.7"},
        {"differs, p1 reachable, p0 unreachable: set", far, reach1, QStringLiteral("10.0.0.7"), false, "10.0.0.7"},
        {"differs, p1 unreachable: nothing", reach0, far, QStringLiteral("10.0.0.7"), false, ""},
        {"equals, p0 unreachable: nothing", far, reach1, QStringLiteral("172.16.0.9"), false, ""},
        {"equals, p0 reachable, p1 unreachable: set", reach0, far, QStringLiteral("192.168.1.20"), true, "192.168.1.20"},
        {"equals, both reachable, p0 not link-local: set", reach0, reach1, QStringLiteral("192.168.1.20"), true, "192.168.1.20"},
        {"equals, both reachable, p0 link-local, has target: keep", ll0, reach1, QStringLiteral("169.254.1.2"), true, ""},
        {"equals, both reachable, p0 link-local, no target: set", ll0, reach1, QStringLiteral("169.254.1.2"), false, "169.254.1.2"},
    };
    for (auto& c : cases) {
        udp->fport = c.hadTarget ? 9100 : 0;
        udp->ip = c.hadTarget ? QStringLiteral("10.0.0.99") : QStringLiteral("0.0.0.0");
        // Cleared so only this case's init is counted.
        udp->Calls.clear();
        init(c.ip0, c.ip1, c.serviceIp);
        if (*c.expect) {
            ASSERT_EQ(udp->Calls.size(), 2u) << c.what;
            // The port must be set before the address.
            EXPECT_EQ(udp->Calls[0], QStringLiteral("port 9000")) << c.what; // port first, then address
            EXPECT_EQ(udp->Calls[1], QStringLiteral("ip %1").arg(QString::fromLatin1(c.expect))) << c.what;
        } else {
            // The streamed message runs only when the check fails, that is when Calls holds
            // something, so front() is reached only then.
            EXPECT_TRUE(udp->Calls.empty()) << c.what << ": " << udp->Calls.front().toStdString();
        }
    }
}

// A fresh fixture starts with no target, so the first row of TargetTable, which keeps an existing
// target, here targets pair 0's address instead.
TEST_F(ConnFixture, NoTargetYetTargetsPairZero)
{
    udp->Calls.clear();
    init(QStringLiteral("192.168.1.20|255.255.255.0"), QStringLiteral("10.0.0.7|255.0.0.0"), QStringLiteral("10.0.0.7"));
    ASSERT_EQ(udp->Calls.size(), 2u);
    EXPECT_EQ(udp->Calls[1], QStringLiteral("ip 192.168.1.20"));
}

TEST_F(ConnFixture, PairsReachabilityAndBadValues)
{
    // Only pair 0 is given and its flag is 0, so the connection has no enabled pair.
    init(QStringLiteral("192.168.1.20|255.255.255.0|192.168.1.1|0"), QString(), QStringLiteral("192.168.1.20"));
    TIPPair p0 = eth->getIPPair(0);
    EXPECT_EQ(p0.DefaultGateway, QStringLiteral("192.168.1.1"));
    EXPECT_FALSE(p0.IsEnabled);
    EXPECT_EQ(conn->HardwareAddress(), QStringLiteral("00-11-22-33-44-55"));
    // The first init counts as one media change.
    EXPECT_EQ(mediaChanged, 1);
    EXPECT_FALSE(conn->IsActive()); // the only pair is disabled
    EXPECT_FALSE(conn->CanReachDevice());
    // "ip1" is always enabled, whatever its flag says.
    init(QStringLiteral("192.168.1.20|255.255.255.0|192.168.1.1|0"), QStringLiteral("10.0.0.7|255.0.0.0|0"), QStringLiteral("10.0.0.7"));
    EXPECT_TRUE(eth->getIPPair(1).IsEnabled);
    EXPECT_TRUE(conn->IsActive());
    EXPECT_TRUE(conn->CanReachDevice());
    // The pair in use is the one whose address matches the service address.
    EXPECT_EQ(eth->IPPairUsed().IP, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(mediaChanged, 2);
    init(QStringLiteral("192.168.1.20|255.255.255.0|192.168.1.1|0"), QStringLiteral("10.0.0.7|255.0.0.0|0"), QStringLiteral("10.0.0.7"));
    // Parsing the same strings again raises no second notice.
    EXPECT_EQ(mediaChanged, 2); // same pairs: no notice

    // Values that do not parse are ignored one by one, never thrown.
    udp->Calls.clear();
    // Each port is out of 1..65535 or not a number, and with no pairs given nothing else changes,
    // so no setter runs.
    for (const char* port : {"0", "65536", "-1", "x", ""})
        init(QString(), QString(), QStringLiteral("10.0.0.7"), QString::fromLatin1(port));
    // A pair without a mask, a malformed pair and an octet of 999 are each dropped; pair 0 keeps
    // the address from the earlier init.
    init(QStringLiteral("garbage"), QStringLiteral("1.2.3|4"), QStringLiteral("10.0.0.999"));
    EXPECT_TRUE(udp->Calls.empty());
    EXPECT_EQ(eth->getIPPair(0).IP, QStringLiteral("192.168.1.20"));
}

TEST_F(ConnFixture, SetIPPairSendsNetInfo)
{
    init(QStringLiteral("192.168.1.20|255.255.255.0|0.0.0.0|0"), QString(), QStringLiteral("192.168.1.20"));
    const int before = mediaChanged;
    udp->Sent.clear();
    TIPPair other;
    other.IP = QStringLiteral("10.9.9.9");
    other.SubnetMask = QStringLiteral("255.0.0.0");
    other.IsEnabled = true;
    // For pair 0 only the flag is taken from other; its address stays as discovered.
    eth->setIPPair(0, other); // pair 0 keeps its address, takes the flag
    EXPECT_EQ(eth->getIPPair(0).IP, QStringLiteral("192.168.1.20"));
    EXPECT_TRUE(eth->getIPPair(0).IsEnabled);
    EXPECT_EQ(mediaChanged, before + 1);
    ASSERT_EQ(udp->Sent.size(), 1u);
    Ref<IOSCMethod> m = udp->Sent[0];
    EXPECT_EQ(m->OSCMethodAddress(), QByteArray("/osc/setNetInfo"));
    ASSERT_EQ(m->OSCParameterCount(), 5);
    EXPECT_EQ(m->OSCParameters(0)->AsInt(), 0);
    // 0xC0A80114 read as a signed 32-bit int is -1062731500.
    EXPECT_EQ(m->OSCParameters(1)->AsInt(), -1062731500); // 192.168.1.20, first octet most significant
    // 0xFFFFFF00 read as a signed 32-bit int is -256.
    EXPECT_EQ(m->OSCParameters(2)->AsInt(), -256);        // 255.255.255.0
    EXPECT_EQ(m->OSCParameters(3)->AsInt(), 0);
    EXPECT_TRUE(m->OSCParameters(4)->AsBool());
    // The connection's own descriptor: unnamed, so the history of sent messages skips it.
    EXPECT_TRUE(m->OSCMethodName().isEmpty());
    EXPECT_TRUE(m->OSCMethodDescription().isEmpty());
    QStringList argNames;
    for (int i = 0; i < 5; ++i)
        argNames << m->OSCParameters(i)->Name();
    EXPECT_EQ(argNames.join(QLatin1Char(';')), QStringLiteral("Index;IP;SubnetMask;DefaultGateway;IsEnabled"));
    // A new list starts at zero sent methods, so any recorded entry would show in the count.
    Ref<IOSCServerList> history = NewOSCServerList();
    history->OSCSentMethod(m, nullptr);
    EXPECT_EQ(history->OSCLastMethodsSentCount(), 0);
    // Pair 1 takes the whole new pair, address included, and its message carries index 1.
    eth->setIPPair(1, other);
    EXPECT_EQ(eth->getIPPair(1).IP, QStringLiteral("10.9.9.9"));
    ASSERT_EQ(udp->Sent.size(), 2u);
    EXPECT_EQ(udp->Sent[1]->OSCParameters(0)->AsInt(), 1);
    EXPECT_EQ(udp->Sent[1]->OSCParameters(1)->AsInt(), 0x0A090909);
}

// ---------------------------------------------------------------------------------------------

struct Notices : IVexo_DeviceNotifier {
    // One entry per notice: the device's serial number and whether it was removed.
    std::vector<std::pair<QString, bool>> seen;
    void DeviceNotification(IVexo_Server*, const Ref<IDevice>& d, bool removed) override { seen.push_back({d->SerialNumber(), removed}); }
};

// hard_addr becomes the device's serial number, as the checks on "A" show.
Ref<IDevice> unit(const char* serial)
{
    Ref<TPlainDevice> d = Make<TPlainDevice>(info(9));
    d->RefreshFromNetwork({{QStringLiteral("hard_addr"), QString::fromLatin1(serial)}});
    return Ref<IDevice>(d);
}

// Four adds give three listed devices and three notices: adding a listed device only raises its
// use count.
TEST(DeviceServer, UseCountsNoticesAndReplay)
{
    Ref<TVexo_Server> server = Make<TVexo_Server>();
    Notices n;
    server->RegisterDeviceNotification(&n);
    Ref<IDevice> a = unit("A"), b = unit("B"), c = unit("C");
    server->AddDevice(a);
    server->AddDevice(a);
    server->AddDevice(b);
    server->AddDevice(c);
    EXPECT_EQ(server->DevicesCount(), 3);
    EXPECT_EQ(n.seen.size(), 3u);
    server->RemoveDevice(a);
    EXPECT_EQ(server->DevicesCount(), 3); // added twice, removed once
    server->RemoveDevice(a);
    EXPECT_EQ(server->DevicesCount(), 2);
    EXPECT_EQ(n.seen.back(), std::make_pair(QStringLiteral("A"), true));
    // Removing an unlisted device neither changes the list nor raises a notice.
    server->RemoveDevice(a); // not listed: nothing
    EXPECT_EQ(n.seen.size(), 4u);
    EXPECT_EQ(server->getDevicesSN(QStringLiteral("B")), b);
    EXPECT_FALSE(server->getDevicesSN(QStringLiteral("A")));

    // A late notifier hears of every listed device at once, and only once.
    server->AddDevice(a);
    Notices late;
    server->RegisterDeviceNotification(&late);
    // The second registration of the same notifier replays nothing more.
    server->RegisterDeviceNotification(&late);
    EXPECT_EQ(late.seen.size(), 3u);

    // A rebooting device stays listed at use count 0.
    TDevice::RestartWaitMs = 1;
    // The Ref holds the object as TDevice, so the cast goes through TDevice to reach TPlainDevice.
    static_cast<TPlainDevice*>(static_cast<TDevice*>(c.object()))->Restart();
    // Removing c while it restarts drops its use count from 1 to 0 but keeps it listed.
    server->RemoveDevice(c);
    EXPECT_EQ(server->DevicesCount(), 3);
    EXPECT_EQ(server->UseCount(c), 0);
    // Both notifiers live on the stack and are registered by pointer, so they are unregistered
    // before the test returns.
    server->UnregisterDeviceNotification(&n);
    server->UnregisterDeviceNotification(&late);
}

// ---------------------------------------------------------------------------------------------

struct MediumFixture : ::testing::Test {
    Ref<TVexo_Server> server = Make<TVexo_Server>();
    int created = 0;
    void SetUp() override
    {
        standardAdapters();
        TDevice::RestartWaitMs = 1;
        GetVexoServer = [this] { return Ref<IVexo_Server>(server); };
        RegisterDeviceType(info(9), [this](const TDevInfo& i) {
            ++created;
            return Ref<IDevice>(Make<TPlainDevice>(i));
        });
        // Connections of these tests record instead of opening sockets.
        CreateEthernetIntf = [](const Ref<IDevice>& d) { return NewEthernetIntf(d, [] { return Ref<IOSCServer>(Make<TFakeUDP>()); }); };
    }
    void TearDown() override
    {
        GetVexoServer = nullptr;
        CreateEthernetIntf = nullptr;
        UnregisterDeviceType(9);
    }
    // A discovery record with fixed port 9000, interface 3 and host name "<instance>.local".
    static TDNSServicePtr service(const char* instance, const char* ip, std::vector<TStringPair> txt)
    {
        auto s = std::make_shared<TDNSService>();
        s->FInstance = QString::fromLatin1(instance);
        s->FServiceType = QStringLiteral("_osc._udp");
        s->FDomain = QStringLiteral("local");
        s->FHostName = s->FInstance + QStringLiteral(".local");
        s->FPort = 9000;
        s->FIP = QString::fromLatin1(ip);
        s->FStrings = std::move(txt);
        s->FIntf = 3;
        return s;
    }
};

TEST_F(MediumFixture, EthernetNoticesBecomeDevices)
{
    Ref<TVexoMediaEthernet> medium = VexoMediaEthernet();
    const std::vector<TStringPair> txt{{QStringLiteral("hard_addr"), QStringLiteral("00-11-22-33-44-55")},
                                       {QStringLiteral("devtype"), QStringLiteral("9")},
                                       {QStringLiteral("ip0"), QStringLiteral("192.168.1.20|255.255.255.0")},
                                       {QStringLiteral("name"), QStringLiteral("Stage left")}};
    // A notice without hard_addr, and below one whose devtype is not a number, are both expected
    // to create no device.
    medium->ServiceChanged(saAdded, service("nohw", "192.168.1.30", {{QStringLiteral("devtype"), QStringLiteral("9")}}));
    medium->ServiceChanged(saAdded, service("badtype", "192.168.1.31",
                                            {{QStringLiteral("hard_addr"), QStringLiteral("X")}, {QStringLiteral("devtype"), QStringLiteral("nine")}}));
    EXPECT_EQ(server->DevicesCount(), 0);

    medium->ServiceChanged(saAdded, service("unit7", "192.168.1.20", txt));
    ASSERT_EQ(server->DevicesCount(), 1);
    Ref<IDevice> d = server->getDevices(0);
    EXPECT_EQ(d->Name(), QStringLiteral("Stage left"));
    // service_port and service_ip come from the service record's port and address, not from its
    // text strings.
    EXPECT_EQ(d->getStringsValue(QStringLiteral("service_port")), QStringLiteral("9000"));
    EXPECT_EQ(d->getStringsValue(QStringLiteral("service_ip")), QStringLiteral("192.168.1.20"));
    Ref<IVexo_Media_Intf> conn = d->getHwIntfByMedia(QStringLiteral("Ethernet"));
    ASSERT_TRUE(conn);
    EXPECT_TRUE(conn->ReceivedStrings());
    // The connection keeps the notice's instance name and interface number as its user data.
    auto* ud = dynamic_cast<TEtherUserData*>(conn->UserData());
    ASSERT_TRUE(ud);
    EXPECT_EQ(ud->Instance, QStringLiteral("unit7"));
    EXPECT_EQ(ud->Intf, 3);
    auto fake = Supports<IOSCServer_UDP>(conn->OSCServer());
    ASSERT_TRUE(fake);
    // The fake's target is the service address and port.
    EXPECT_EQ(fake->IPAddr(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(fake->FPort(), 9000);

    // The same unit from another address stays one device.
    medium->ServiceChanged(saAdded, service("unit7b", "10.0.0.7", txt));
    EXPECT_EQ(server->DevicesCount(), 1);
    EXPECT_EQ(created, 1);
    // A change renames it; a redetection of a device that is not rebooting changes nothing.
    auto renamed = txt;
    // Entry 3 of txt is the name.
    renamed[3].Value = QStringLiteral("Stage right");
    medium->ServiceChanged(saRedetected, service("unit7", "192.168.1.20", renamed));
    EXPECT_EQ(d->Name(), QStringLiteral("Stage left"));
    medium->ServiceChanged(saChanged, service("unit7", "192.168.1.20", renamed));
    EXPECT_EQ(d->Name(), QStringLiteral("Stage right"));
    // Added twice (two notices counted as uses), removed twice.
    medium->ServiceChanged(saRemoved, service("unit7", "192.168.1.20", txt));
    EXPECT_EQ(server->DevicesCount(), 1);
    medium->ServiceChanged(saRemoved, service("unit7", "192.168.1.20", txt));
    EXPECT_EQ(server->DevicesCount(), 0);
    // A change for a unit that is not listed counts as added.
    medium->ServiceChanged(saChanged, service("unit7", "192.168.1.20", txt));
    EXPECT_EQ(server->DevicesCount(), 1);
    // Releases the medium so the next test gets a fresh one.
    ReleaseVexoMediaEthernet();
}

TEST_F(MediumFixture, DeviceFromDiscoveryJoinsAProjectDevice)
{
    Ref<TPlainDevice> mine = Make<TPlainDevice>(info(9));
    mine->RefreshFromNetwork({{QStringLiteral("hard_addr"), QStringLiteral("AA")}});
    // The hook maps hard_addr "AA" to the test's own device, so discovery reuses it instead of
    // calling the factory.
    DeviceFromDiscovery = [&](const QString& hw) { return hw == QLatin1String("AA") ? Ref<IDevice>(mine) : Ref<IDevice>(); };
    VexoMediaEthernet()->ServiceChanged(
        saAdded, service("u", "192.168.1.40", {{QStringLiteral("hard_addr"), QStringLiteral("AA")}, {QStringLiteral("devtype"), QStringLiteral("9")}}));
    // Reset to a hook that finds no device for any address, so later discovery goes back to the
    // factory.
    DeviceFromDiscovery = [](const QString&) { return Ref<IDevice>(); };
    ASSERT_EQ(server->DevicesCount(), 1);
    EXPECT_TRUE(SameIdentity(server->getDevices(0), Ref<IDevice>(mine)));
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(mine->getHwIntfByMedia(QStringLiteral("Ethernet")));
    ReleaseVexoMediaEthernet();
}

// A bridge that keeps what the medium writes.
class TFakeBridge : public TUSBDevice {
public:
    using TUSBDevice::TUSBDevice;
    QByteArray Written;
    bool WriteData(const char* b, qsizetype n) override
    {
        Written.append(b, n);
        return true;
    }
};

TEST_F(MediumFixture, UsbUnitsAnswerInfo)
{
    // Entries split on ';' and each on its first '=': empty entries, "junk" with no '=' and "=x"
    // with an empty key are dropped, and name keeps "a=b".
    TStringsData parsed = TVexoMediaUSB::ParseInfo(QStringLiteral("hard_addr=00-AA;devtype=9;name=a=b;;junk;=x;"));
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[2].Value, QStringLiteral("a=b"));

    Ref<TVexoMediaUSB> usb = VexoMediaUSB();
    TFakeBridge bridge(0x0403, 0x6001, QStringLiteral("FT123"));
    TUSBDeviceInfo arrived{0x0403, 0x6001, QStringLiteral("FT123"), &bridge};
    // Counts "/osc/info" entries in the global history of sent messages.
    auto infoInHistory = [] {
        int n = 0;
        for (int i = 0; i < OSCServerList()->OSCLastMethodsSentCount(); ++i)
            n += OSCServerList()->OSCLastMethodsSent(i)->OSCMethodAddress() == "/osc/info";
        return n;
    };
    const int recorded = infoInHistory();
    // On arrival the medium writes a framed identity request to the bridge; DecodeSerialFrame
    // returns a positive count once a whole frame is decoded into ask.
    usb->USBDeviceChange(usbArrived, arrived);
    QByteArray ask;
    ASSERT_GT(DecodeSerialFrame(bridge.Written, ask), 0);
    EXPECT_TRUE(ask.startsWith("/osc/info"));
    // The identity request is unnamed: not in the history of sent messages.
    EXPECT_EQ(infoInHistory(), recorded);

    // The unit answers with a framed "/osc/info" s.
    Ref<IOSCMethod> reply = NewOSCMethod();
    // Address "/osc/info" with one string parameter, type tag "s".
    reply->FromFootprint(TOSCMethodFootprint{"/osc/info", "s"});
    reply->OSCParameters(0)->SetAsString(QStringLiteral("hard_addr=00-AA-BB-CC-DD-EE;devtype=9;dev_ver=1.9.51;app_ver=1.2.0;name=Desk;"));
    const QByteArray frame = EncodeSerialFrame(reply->AsOSCBytes());
    // Fed in as if the unit had sent it over the bridge.
    bridge.DataReceived(frame.constData(), frame.size());
    ASSERT_EQ(server->DevicesCount(), 1);
    Ref<IDevice> d = server->getDevices(0);
    EXPECT_EQ(d->SerialNumber(), QStringLiteral("00-AA-BB-CC-DD-EE"));
    EXPECT_EQ(d->Name(), QStringLiteral("Desk"));
    Ref<IVexo_Media_Intf> conn = d->getHwIntfByMedia(QStringLiteral("USB"));
    ASSERT_TRUE(conn);
    // The USB connection's hardware address is the bridge's serial, not the unit's hard_addr.
    EXPECT_EQ(conn->HardwareAddress(), QStringLiteral("FT123"));
    EXPECT_TRUE(conn->CanReachDevice());
    // The same answer again leaves the listed device alone.
    bridge.DataReceived(frame.constData(), frame.size());
    EXPECT_EQ(server->DevicesCount(), 1);
    EXPECT_EQ(created, 1);
    // Leaving removes the device of that bridge.
    usb->USBDeviceChange(usbRemoved, TUSBDeviceInfo{0x0403, 0x6001, QStringLiteral("FT999"), nullptr});
    EXPECT_EQ(server->DevicesCount(), 1);
    usb->USBDeviceChange(usbRemoved, TUSBDeviceInfo{0x0403, 0x6001, QStringLiteral("FT123"), nullptr});
    EXPECT_EQ(server->DevicesCount(), 0);
    // Clears the read callback before the stack bridge goes away.
    bridge.SetOnReadData({});
    ReleaseVexoMediaUSB();
}

// StartDeviceLayer sets GetVexoServer and CreateEthernetIntf; with the network off no discovery
// list is created.
TEST(DeviceLayer, StartAndStop)
{
    // Tests run with PLANDEK_NO_NETWORK=1: no discovery list, no socket.
    ASSERT_EQ(qEnvironmentVariable("PLANDEK_NO_NETWORK"), QStringLiteral("1"));
    StartDeviceLayer(0);
    ASSERT_TRUE(GetVexoServer);
    Ref<IVexo_Server> server = GetVexoServer();
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->Active());
    EXPECT_EQ(TDNSServices::Instance(), nullptr);
    server->SendDiscover(); // reaches both media without a list to ask
    Ref<TPlainDevice> d = Make<TPlainDevice>(info(9));
    ASSERT_TRUE(CreateEthernetIntf);
    CreateEthernetIntf(Ref<IDevice>(d));
    EXPECT_TRUE(d->getHwIntfByMedia(QStringLiteral("Ethernet")));
    server->AddDevice(Ref<IDevice>(d));
    EXPECT_EQ(server->DevicesCount(), 1);
    // The local reference is dropped before StopDeviceLayer.
    server = nullptr;
    StopDeviceLayer();
    // After the stop GetVexoServer still answers, with a server holding no devices.
    EXPECT_EQ(GetVexoServer()->DevicesCount(), 0); // a fresh, inactive server
    EXPECT_FALSE(GetVexoServer()->Active());
    ReleaseVexoServer();
}

} // namespace

// QCoreApplication is built before any test runs, so Qt objects created in tests have an
// application instance; InitGoogleTest removes gtest's own flags from argv.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
