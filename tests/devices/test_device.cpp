/*
 * Unit tests for the device base class, driving a TTestDevice through RefreshFromNetwork key/value
 * data, Connect and Disconnect calls and a fake media connection, and counting what it publishes
 * on its message server with a Spy. DeviceTest builds a fresh device, connection and spy for each
 * test. SetUp attaches the connection and subscribes the spy, and TearDown unsubscribes it before
 * the fixture members are released. Standalone tests cover version text and comparison, the device
 * type registry, the serial number in XML, and restart and teardown while connected.
 */
#include "devices/intf_vexo.h"
#include "devices/vexo_device.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>

namespace {

// A connection whose reachability the test sets.
class TFakeIntf : public TKanduObject, public IVexo_Media_Intf {
    KANDU_OBJECT("TFakeIntf")
public:
    // Returned by IsActive and CanReachDevice. Both start true, so an attached connection does not
    // by itself stop the device from connecting; tests flip Reach to make it unreachable.
    bool Active = true, Reach = true;
    // The remaining overrides return null, empty or fixed values and ignore their arguments, so
    // tests steer the device only through Active and Reach.
    Ref<IDevice> DeviceOwner() const override { return nullptr; }
    QString HardwareAddress() const override { return {}; }
    void SetHardwareAddress(const QString&) override {}
    bool ReceivedStrings() const override { return true; }
    void SetReceivedStrings(bool) override {}
    TMediaUserData* UserData() const override { return nullptr; }
    void SetUserData(std::unique_ptr<TMediaUserData>) override {}
    Ref<IVexo_Media> Media() const override { return nullptr; }
    bool CanReachDevice() override { return Reach; }
    bool IsActive() override { return Active; }
    Ref<IOSCServer> OSCServer() const override { return nullptr; }
    void InitFromNetwork(const TStringsData&) override {}
    void ActiveSearchForDevice(bool) override {}

protected:
    // Protected, so instances come from Make<TFakeIntf>() as in the fixture.
    TFakeIntf() = default;
};

// A device whose connect outcome, preset support and disconnect count are controlled by the test;
// it passes nullptr as the first TDevice argument.
class TTestDevice : public TDevice {
    KANDU_OBJECT("TTestDevice")
public:
    // Value returned by DoConnect. Setting it false makes Connect fail without a
    // connection-changed notice, as at the end of ReachabilityConnectAndDisconnect.
    bool ConnectResult = true;
    // When true, PresetStore returns the device itself, and a new timestamp then publishes
    // MsgDevicePresetsChanged; when false it returns null and no preset notice is sent.
    bool WithPresets = false;
    // Incremented by DoDisconnect, so tests can check that a disconnect reached the hardware layer
    // exactly once or not at all.
    int Disconnects = 0;

protected:
    TTestDevice(const TDevInfo& info) : TDevice(nullptr, info) {}
    bool DoConnect() override { return ConnectResult; }
    void DoDisconnect() override { ++Disconnects; }
    Ref<TKanduObject> PresetStore() override { return WithPresets ? Self() : nullptr; }
};

// Default type code 9 and expected app version "1.2.0"; discovered app_ver values are judged
// against this VAppCurrent.
TDevInfo info(TVexoDeviceType code = 9, const char* app = "1.2.0")
{
    TDevInfo i;
    i.DevType = code;
    i.Name = QStringLiteral("Test unit");
    i.VAppCurrent = QString::fromLatin1(app);
    return i;
}

// Counts the messages a device publishes, as another component would see them.
struct Spy : TKanduObject {
    KANDU_OBJECT("Spy")
    std::map<QUuid, int> count;
    // Parameters of the latest message for each id, read back with MsgParam to check what was
    // published.
    std::map<QUuid, TMsgParams> last;
    // Registers one handler per listed id with this spy as owner, so a single UnregisterMsgOwner
    // removes them all. Ids outside the list are never counted.
    void listen(IMsgServer& s)
    {
        for (const QUuid& id : {MsgDeviceNameChanged, MsgDeviceConnectionChanged, MsgDeviceStateChanged,
                                MsgDevicePresetsChanged, MsgDevicePasswordSet, MsgDevicePasswordFlagsChanged,
                                MsgDeviceOptionsChanged, MsgDeviceRefreshStarting, MsgDeviceRefreshFinished})
            s.RegisterMsgHandler(id, [this](IMsgServer&, const QUuid& t, void*, const TMsgParams& p) {
                // Reading count[id] in a test for an id that was never published inserts a zero
                // entry, so such checks yield 0.
                ++count[t];
                last[t] = p;
            }, this);
    }
    Spy() = default;
};

// Members are initialised before SetUp runs, so each test starts with a new device built from
// info(), one connection and one spy.
struct DeviceTest : ::testing::Test {
    Ref<TTestDevice> dev = Make<TTestDevice>(info());
    Ref<TFakeIntf> intf = Make<TFakeIntf>();
    Ref<Spy> spy = Make<Spy>();
    void SetUp() override
    {
        dev->AddHwIntf(Ref<IVexo_Media_Intf>(intf));
        spy->listen(*dev->MsgServer());
    }
    // The handlers capture this spy's pointer, so they are removed while the spy is still alive.
    void TearDown() override { dev->MsgServer()->UnregisterMsgOwner(spy.get()); }
    // Applies key/value strings as if the device had been found on the network. Each call is
    // bracketed by refresh-starting and refresh-finished notices.
    void discover(TStringsData d) { dev->RefreshFromNetwork(d); }
};

// AsText leaves out the first value and prints the second and third, then the app version padded
// with zero parts to at least three. So "1.2" becomes 9.51.1.2.0, a four-part version is kept
// whole, and an empty one becomes 0.0.0.
TEST(DeviceVersions, TextAndComparison)
{
    TDevice::TDevVersions v{0, 9, 51, QStringLiteral("1.2")};
    EXPECT_EQ(v.AsText(), QStringLiteral("9.51.1.2.0"));
    v.VApp = QStringLiteral("1.2.0.1");
    EXPECT_EQ(v.AsText(), QStringLiteral("9.51.1.2.0.1"));
    v.VApp.clear();
    EXPECT_EQ(v.AsText(), QStringLiteral("9.51.0.0.0"));

    // Parts are compared as integers, so 1.10.0 is newer than 1.9.0 because 10 > 9. A version with
    // a different number of parts is always older.
    struct {
        const char* dev;
        const char* exp;
        TDevice::TVersionOrder order;
    } cases[] = {
        {"1.2.0", "1.2.0", TDevice::voEqual},   {"1.2", "1.2.0", TDevice::voOlder},
        {"1.2.0.1", "1.2.0", TDevice::voOlder}, // part counts differ: older, whatever the numbers
        {"1.3.0", "1.2.0", TDevice::voNewer},   {"1.1.9", "1.2.0", TDevice::voOlder},
        {"1.x.0", "1.2.0", TDevice::voOlder},   // not numeric counts as 0
        {"1.10.0", "1.9.0", TDevice::voNewer},  // numbers, not text
    };
    for (auto& c : cases)
        EXPECT_EQ(TDevice::CompareAppVersion(QString::fromLatin1(c.dev), QString::fromLatin1(c.exp)), c.order)
            << c.dev << " vs " << c.exp;
}

// Dev_ver must match x.9.51 and app_ver must match 1.2.0. A lower part sets Not updated and a
// higher part sets Too much updated. Only the first row, which matches everywhere, is connectable.
// When both flags are set, as in the last row, the text reads Not updated, and any version problem
// is shown in colour {0,0,255}.
TEST_F(DeviceTest, VersionRulesStatesTextAndColour)
{
    struct {
        const char* devVer;
        const char* appVer;
        bool notUpdated, superUpdated, connectable;
        const char* text;
        TStateColor colour;
    } cases[] = {
        {"1.9.51", "1.2.0", false, false, true, "Disconnected", {0, 0, 0}},
        {"1.9.52", "1.2.0", false, true, false, "Too much updated", {0, 0, 255}},
        {"1.8.51", "1.2.0", true, false, false, "Not updated", {0, 0, 255}},
        {"1.9.50", "1.2.0", true, false, false, "Not updated", {0, 0, 255}},
        {"1.10.51", "1.2.0", false, true, false, "Too much updated", {0, 0, 255}},
        {"1.9.51", "1.2", true, false, false, "Not updated", {0, 0, 255}},
        {"1.9.51", "1.3.0", false, true, false, "Too much updated", {0, 0, 255}},
        {"1.8.52", "1.2.0", true, true, false, "Not updated", {0, 0, 255}},
    };
    // All rows share one device, so each discover must fully replace the previous flags; a flag
    // left over from an earlier row would fail a later one.
    for (auto& c : cases) {
        discover({{QStringLiteral("dev_ver"), QString::fromLatin1(c.devVer)},
                  {QStringLiteral("app_ver"), QString::fromLatin1(c.appVer)}});
        const TDeviceState s = dev->State();
        EXPECT_EQ(bool(s & dsIsNotUpdated), c.notUpdated) << c.devVer << " " << c.appVer;
        EXPECT_EQ(bool(s & dsIsSuperUpdated), c.superUpdated) << c.devVer << " " << c.appVer;
        EXPECT_EQ(dev->IsConnectable(), c.connectable) << c.devVer << " " << c.appVer;
        EXPECT_EQ(DeviceStateText(Ref<IDevice>(dev)), QString::fromLatin1(c.text)) << c.devVer << " " << c.appVer;
        EXPECT_EQ(DeviceStateColor(Ref<IDevice>(dev)), c.colour) << c.devVer << " " << c.appVer;
        // The refresh bit must be clear again once RefreshFromNetwork returns.
        EXPECT_FALSE(s & dsIsRefreshingFromNetwork);
    }
}

TEST_F(DeviceTest, ReachabilityConnectAndDisconnect)
{
    // The versions match, so from here connectability depends only on the connection.
    discover({{QStringLiteral("dev_ver"), QStringLiteral("0.9.51")}, {QStringLiteral("app_ver"), QStringLiteral("1.2.0")}});
    EXPECT_TRUE(dev->IsConnectable());
    // An unreachable connection makes it not connectable; a media change re-runs the check.
    intf->Reach = false;
    dev->MsgServer()->NotifyMsg(spy.get(), MsgDeviceMediaChanged, {});
    EXPECT_FALSE(dev->IsConnectable());
    // Connect refuses without calling DoConnect when the device is not connectable.
    EXPECT_FALSE(dev->Connect());
    intf->Reach = true;
    dev->MsgServer()->NotifyMsg(spy.get(), MsgDeviceMediaChanged, {});
    EXPECT_TRUE(dev->IsConnectable());

    dev->Disconnect(); // not connected: nothing happens, nothing is published
    EXPECT_EQ(dev->Disconnects, 0);
    EXPECT_EQ(spy->count[MsgDeviceConnectionChanged], 0);

    EXPECT_TRUE(dev->Connect());
    EXPECT_EQ(spy->count[MsgDeviceConnectionChanged], 1);
    EXPECT_EQ(DeviceStateText(Ref<IDevice>(dev)), QStringLiteral("Connected"));
    EXPECT_EQ(DeviceStateColor(Ref<IDevice>(dev)), (TStateColor{0, 128, 0}));
    EXPECT_TRUE(dev->Connect()); // already connected: no second notice
    EXPECT_EQ(spy->count[MsgDeviceConnectionChanged], 1);
    dev->Disconnect();
    EXPECT_EQ(dev->Disconnects, 1);
    EXPECT_EQ(spy->count[MsgDeviceConnectionChanged], 2);
    EXPECT_FALSE(dev->State() & (dsIsConnected | dsIsDisconnecting));

    // A failed DoConnect leaves the state unchanged, so the count stays at 2, from the earlier
    // connect and disconnect.
    dev->ConnectResult = false;
    EXPECT_FALSE(dev->Connect());
    EXPECT_EQ(spy->count[MsgDeviceConnectionChanged], 2);
}

TEST_F(DeviceTest, StateNoticeOnlyOnRealChange)
{
    discover({{QStringLiteral("dev_ver"), QStringLiteral("0.9.51")}, {QStringLiteral("app_ver"), QStringLiteral("1.2.0")}});
    // Baseline taken after the first refresh, whose own notices depend on the starting state.
    const int before = spy->count[MsgDeviceStateChanged];
    // Same data again: the refresh bracket changes the state twice, nothing else does.
    discover({{QStringLiteral("dev_ver"), QStringLiteral("0.9.51")}, {QStringLiteral("app_ver"), QStringLiteral("1.2.0")}});
    EXPECT_EQ(spy->count[MsgDeviceStateChanged], before + 2);
}

TEST_F(DeviceTest, DiscoveryKeysEachOnTheirOwn)
{
    // A group set before discovery is cleared by a refresh; this is checked here and again below
    // with no name key.
    dev->SetGroup(QStringLiteral("Hall"));
    discover({{QStringLiteral("flagsPassword"), QStringLiteral("zz-not-hex")}, // bad, first
              {QStringLiteral("dev_ver"), QStringLiteral("255.9.x")},
              {QStringLiteral("app_ver"), QStringLiteral("1.2.0")},
              {QStringLiteral("hard_addr"), QStringLiteral("00-11-22-33-44-55")},
              {QStringLiteral("mem_state"), QStringLiteral("full")},
              {QStringLiteral("timestamp"), TimeStampToHex(45000.5)},
              {QStringLiteral("name"), QStringLiteral("Stage left")},
              {QStringLiteral("ip0"), QStringLiteral("10.0.0.2|255.0.0.0")}});
    EXPECT_EQ(dev->VHardware(), 0);   // 255 counts as 0
    EXPECT_EQ(dev->VProt(), 9);
    EXPECT_EQ(dev->VBoot(), 0);       // "x" does not parse
    EXPECT_EQ(dev->VApp(), QStringLiteral("1.2.0"));
    EXPECT_EQ(dev->SerialNumber(), QStringLiteral("00-11-22-33-44-55"));
    EXPECT_EQ(dev->MemoryState(), 2); // not a number
    EXPECT_EQ(dev->TimeStamp(), 45000.5);
    EXPECT_EQ(dev->Name(), QStringLiteral("Stage left"));
    // The malformed flagsPassword, listed first, leaves the flags at 0 without stopping the keys
    // after it.
    EXPECT_EQ(dev->FlagsPassword(), 0u);
    EXPECT_TRUE(dev->Group().isEmpty());
    EXPECT_EQ(dev->getStringsValue(QStringLiteral("ip0")), QStringLiteral("10.0.0.2|255.0.0.0"));
    // All eight pairs are kept as raw strings, including those also parsed into fields.
    EXPECT_EQ(dev->StringsCount(), 8);
    EXPECT_EQ(spy->count[MsgDeviceNameChanged], 1);
    EXPECT_EQ(spy->count[MsgDeviceRefreshStarting], 1);
    EXPECT_EQ(spy->count[MsgDeviceRefreshFinished], 1);

    // Without "name": the group is cleared, the name kept. Bad stamps are ignored.
    dev->SetGroup(QStringLiteral("Hall"));
    // Each stamp is rejected: empty, 3 characters, 17 characters, and 16 characters with a non-hex
    // digit. The stamp therefore stays 45000.5, while flagsPassword "4A" is read as hex 0x4A.
    for (const char* bad : {"", "123", "00000000000000000", "0000000000000g00"})
        discover({{QStringLiteral("timestamp"), QString::fromLatin1(bad)}, {QStringLiteral("flagsPassword"), QStringLiteral("4A")},
                  {QStringLiteral("mem_state"), QStringLiteral("3")}});
    EXPECT_EQ(dev->Name(), QStringLiteral("Stage left"));
    EXPECT_TRUE(dev->Group().isEmpty());
    EXPECT_EQ(dev->TimeStamp(), 45000.5);
    EXPECT_EQ(dev->FlagsPassword(), 0x4Au);
    EXPECT_EQ(dev->MemoryState(), 3);
}

// Presets-changed is published only when PresetStore is non-null and the parsed stamp differs from
// the stored one. Case does not matter, because the lower-case copy parses to the same value. With
// presets off the stamp is still stored (1.0) but nothing is published.
TEST_F(DeviceTest, TimeStampPublishesPresetsChangedOnlyWhenItDiffers)
{
    dev->WithPresets = true;
    const QString stamp = TimeStampToHex(46000.25);
    // Sixteen hex digits, two per byte of the double.
    EXPECT_EQ(stamp.size(), 16);
    discover({{QStringLiteral("timestamp"), stamp}});
    EXPECT_EQ(spy->count[MsgDevicePresetsChanged], 1);
    discover({{QStringLiteral("timestamp"), stamp.toLower()}});
    EXPECT_EQ(spy->count[MsgDevicePresetsChanged], 1);
    discover({{QStringLiteral("timestamp"), TimeStampToHex(46000.5)}});
    EXPECT_EQ(spy->count[MsgDevicePresetsChanged], 2);
    dev->WithPresets = false;
    discover({{QStringLiteral("timestamp"), TimeStampToHex(1)}});
    EXPECT_EQ(spy->count[MsgDevicePresetsChanged], 2);
    EXPECT_EQ(dev->TimeStamp(), 1.0);
    // The hex text is the double's bytes, least significant first.
    double v = 0;
    ASSERT_TRUE(TimeStampFromHex(QStringLiteral("000000000000F03F"), v));
    EXPECT_EQ(v, 1.0);
}

TEST_F(DeviceTest, NameEchoAndSetters)
{
    // Another component renames the device: taken over, not sent back.
    dev->MsgServer()->NotifyMsg(spy.get(), MsgDeviceNameChanged, {Ref<TKanduObject>(spy.get()), QStringLiteral("From project")});
    EXPECT_EQ(dev->Name(), QStringLiteral("From project"));
    EXPECT_EQ(spy->count[MsgDeviceNameChanged], 0);
    // The device's own rename reaches others once and not its own handler.
    dev->SetName(QStringLiteral("Mine"));
    EXPECT_EQ(spy->count[MsgDeviceNameChanged], 1);
    // Parameter 1 of the published message carries the new name, and repeating the same name
    // publishes nothing.
    EXPECT_EQ(MsgParam<QString>(spy->last[MsgDeviceNameChanged], 1), QStringLiteral("Mine"));
    dev->SetName(QStringLiteral("Mine"));
    EXPECT_EQ(spy->count[MsgDeviceNameChanged], 1);

    // Options and password flags publish only on change: two equal calls give one notice each.
    dev->SetOptions(5);
    dev->SetOptions(5);
    EXPECT_EQ(spy->count[MsgDeviceOptionsChanged], 1);
    dev->SetPasswordFlags(64);
    dev->SetPasswordFlags(64);
    EXPECT_EQ(spy->count[MsgDevicePasswordFlagsChanged], 1);
    // SetPassword publishes the flags as parameter 1 and the password as parameter 2, the reverse
    // of its argument order.
    dev->SetPassword(1234, 64);
    EXPECT_EQ(MsgParam<int>(spy->last[MsgDevicePasswordSet], 1), 64);
    EXPECT_EQ(MsgParam<int>(spy->last[MsgDevicePasswordSet], 2), 1234);
    // The stamp setter acts only while connected.
    dev->SetTimeStamp(7);
    // This device was never connected, so the stamp keeps its initial 0.
    EXPECT_EQ(dev->TimeStamp(), 0.0);
}

// A second RegisterDeviceType for code 200 replaces the first factory. CreateDevice calls only the
// second, the new device takes name, app version and code from that info, and it starts not
// connectable. Code 200 is listed once, and after UnregisterDeviceType it can no longer be
// created.
TEST(DeviceRegistry, RegisterCreateAndReplace)
{
    int firstCalls = 0, secondCalls = 0;
    RegisterDeviceType(info(200, "1.0.0"), [&](const TDevInfo& i) { ++firstCalls; return Ref<IDevice>(Make<TTestDevice>(i)); });
    TDevInfo second = info(200, "2.0.0");
    second.Name = QStringLiteral("Second");
    RegisterDeviceType(second, [&](const TDevInfo& i) { ++secondCalls; return Ref<IDevice>(Make<TTestDevice>(i)); });
    Ref<IDevice> d = CreateDevice(200);
    ASSERT_TRUE(d);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(d->NameType(), QStringLiteral("Second"));
    EXPECT_EQ(d->Name(), QStringLiteral("Second"));
    EXPECT_EQ(d->VAppCurrent(), QStringLiteral("2.0.0"));
    EXPECT_EQ(d->DevType(), 200);
    EXPECT_TRUE(d->State() & dsIsNotConnectable);
    TDevInfo got;
    EXPECT_TRUE(GetDeviceTypeInfo(200, got));
    EXPECT_EQ(got.Name, QStringLiteral("Second"));
    std::vector<TVexoDeviceType> codes;
    std::vector<TDevInfo> infos;
    GetDeviceTypes(codes, infos);
    ASSERT_EQ(codes.size(), infos.size());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 200), 1);
    // Unknown code 201 gives null from CreateDevice and false from GetDeviceTypeInfo.
    EXPECT_FALSE(CreateDevice(201));
    EXPECT_FALSE(GetDeviceTypeInfo(201, got));
    UnregisterDeviceType(200);
    EXPECT_FALSE(CreateDevice(200));
}

// SaveToXML writes the serial number as the only attribute here. LoadFromXML takes it only into a
// device whose serial is still empty, and an empty node leaves an empty serial unchanged.
TEST(DeviceXml, SerialNumberOnlyWhileEmpty)
{
    Ref<TTestDevice> a = Make<TTestDevice>(info());
    a->RefreshFromNetwork({{QStringLiteral("hard_addr"), QStringLiteral("AA-BB-CC-DD-EE-FF")}});
    Ref<IXMLNode> node = NewXMLNode();
    a->SaveToXML(node);
    ASSERT_TRUE(node->Attribute(QStringLiteral("SerialNumber")));
    EXPECT_EQ(node->Attribute(QStringLiteral("SerialNumber"))->AsStr(), QStringLiteral("AA-BB-CC-DD-EE-FF"));
    EXPECT_EQ(node->AttributeCount(), 1);

    Ref<TTestDevice> b = Make<TTestDevice>(info());
    b->LoadFromXML(node, {2, 0, 0, 1});
    EXPECT_EQ(b->SerialNumber(), QStringLiteral("AA-BB-CC-DD-EE-FF"));
    Ref<TTestDevice> c = Make<TTestDevice>(info());
    c->RefreshFromNetwork({{QStringLiteral("hard_addr"), QStringLiteral("11-11-11-11-11-11")}});
    c->LoadFromXML(node, {2, 0, 0, 1});
    EXPECT_EQ(c->SerialNumber(), QStringLiteral("11-11-11-11-11-11")); // a known unit keeps its own
    Ref<TTestDevice> e = Make<TTestDevice>(info());
    e->LoadFromXML(NewXMLNode(), {2, 0, 0, 1});
    EXPECT_TRUE(e->SerialNumber().isEmpty());
}

TEST(DeviceLifetime, RestartAndTeardownWhileConnected)
{
    // A static member, so it applies to every device in the process from here on.
    TDevice::RestartWaitMs = 20;
    Ref<TTestDevice> d = Make<TTestDevice>(info());
    Ref<TFakeIntf> i = Make<TFakeIntf>();
    d->AddHwIntf(Ref<IVexo_Media_Intf>(i));
    d->RefreshFromNetwork({{QStringLiteral("dev_ver"), QStringLiteral("0.9.51")}, {QStringLiteral("app_ver"), QStringLiteral("1.2.0")}});
    ASSERT_TRUE(d->Connect());
    // Restart on a connected device disconnects it once and marks it rebooting until it is seen on
    // the network again.
    d->Restart();
    EXPECT_TRUE(d->IsRebooting());
    EXPECT_FALSE(d->IsConnected());
    EXPECT_EQ(d->Disconnects, 1);
    // Seen again: rebooting ends.
    d->RefreshFromNetwork({{QStringLiteral("dev_ver"), QStringLiteral("0.9.51")}});
    EXPECT_FALSE(d->IsRebooting());
    // Dropped while connected: it disconnects once, and publishing during teardown is safe.
    ASSERT_TRUE(d->Connect());
    Ref<Spy> spy = Make<Spy>();
    spy->listen(*d->MsgServer());
    // Keeps the server alive past the device, so the spy can still be unregistered afterwards.
    Ref<IMsgServer> server = d->MsgServer();
    // The spy subscribed after the second Connect, so the single notice it counts comes from the
    // disconnect done while the device is destroyed.
    d = nullptr;
    EXPECT_EQ(spy->count[MsgDeviceConnectionChanged], 1);
    // A dying device is never handed out as a reference: a listener keeping one would dangle.
    EXPECT_FALSE(MsgParam<Ref<TKanduObject>>(spy->last[MsgDeviceConnectionChanged], 0));
    // Parameter 0 still identifies the sender, but only as a raw pointer that owns nothing.
    EXPECT_TRUE(MsgParam<const void*>(spy->last[MsgDeviceConnectionChanged], 0));
    server->UnregisterMsgOwner(spy.get());
}

} // namespace

int main(int argc, char** argv)
{
    // A Qt application object exists for the whole run; InitGoogleTest then removes gtest's own
    // flags from argv.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
