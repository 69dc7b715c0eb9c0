// OSC over a serial link: our FTDI bridge class on one end of a pty pair made by socat, the test
// playing the unit on the other end.
#include "osc/d2xxunit.h"
#include "osc/osc_packet.h"
#include "osc/osc_server.h"
#include "osc/osc_serverlist.h"
#include "osc/serial_frame.h"
#include "transport_test_util.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Matches any single-segment address with one int argument. This covers every message the unit
// sends below, including the one inside a bundle.
constexpr TOSCMethodFootprint AnyIntFP{"/*", "i", "Any"};

// A pty pair: "dev" is what our bridge opens, "unit" the far end.
struct PtyPair {
    // socat joins two raw ptys with echo off at the given paths. ok is set only if socat starts,
    // both links appear within five seconds and the unit end opens.
    explicit PtyPair(const QString& dir, const QString& name)
    {
        dev = dir + "/" + name + "_dev";
        unit = dir + "/" + name + "_unit";
        socat.start("socat", {"-d", "-d", "pty,raw,echo=0,link=" + dev, "pty,raw,echo=0,link=" + unit});
        ok = socat.waitForStarted(3000) &&
             waitUntil([&] { return QFileInfo::exists(dev) && QFileInfo::exists(unit); }, 5000);
        if (ok) {
            // Non-blocking, so read() returns at once when nothing is waiting. O_NOCTTY keeps the
            // pty from becoming the process's controlling terminal.
            fd = ::open(unit.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ok = fd >= 0;
        }
    }
    ~PtyPair()
    {

        if (fd >= 0)
            ::close(fd);
        socat.terminate();
        socat.waitForFinished(3000);
    }
    void write(const QByteArray& bytes)
    {
        // A short write fails the test. ASSERT here returns only from this helper, not from the
        // test body.
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // What arrived at the unit so far.
    QByteArray read()
    {
        QByteArray out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            // With O_NONBLOCK an empty pty yields -1 and ends the loop, so read returns only what
            // has already arrived.
            if (n <= 0)
                break;
            out.append(buf, qsizetype(n));
        }
        return out;
    }
    QString dev, unit;
    QProcess socat;
    int fd = -1;
    bool ok = false;
};

Ref<IOSCMethod> intMsg(const char* address, int v)
{
    return intMessage(address, v);
}

} // namespace

class USBOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(dir.isValid());
        // The handler will own the platform, and the raw pointer lets tests plug and unplug
        // devices.
        auto p = std::make_unique<TStaticUSBPlatform>();
        platform = p.get();
        TUSBTimings t;
        // Short opening timings keep the opening and give-up cases below quick.
        t.OpenRetryMs = 20;
        t.OpenPeriodMs = 600;
        auto h = std::make_unique<TUSBHandler>(std::move(p), t);
        // With the FTDI bridge class registered, 0403/6001 devices open as TFTD2XXDev, which the
        // tests cast to.
        h->RegisterUSBDeviceClass(FTD2XXDeviceClass());
        handler = h.get();
        // The test handler is installed globally, and the one it replaces is kept so TearDown can
        // put it back.
        previous = SetUSBHandler(std::move(h));
        // Messages meant for the user are collected so a test can check exactly what was reported.
        SetUSBMessageSink([this](const QString& m) { messages << m; });
    }
    void TearDown() override
    {
        // The sink is cleared first, because its lambda captures this fixture.
        SetUSBMessageSink({});
        SetUSBHandler(std::move(previous));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QTemporaryDir dir;
    TStaticUSBPlatform* platform = nullptr;
    TUSBHandler* handler = nullptr;
    std::unique_ptr<TUSBHandler> previous;
    QStringList messages;
    Ref<IOSCServerList> list = NewOSCServerList();
};

TEST_F(USBOverPty, FramesTravelBothWaysIntact)
{
    PtyPair pty(dir.path(), "a");
    ASSERT_TRUE(pty.ok);
    platform->Add({0x0403, 0x6001, "FT000001", pty.dev});
    handler->EnumerateDevices();
    auto* dev = dynamic_cast<TFTD2XXDev*>(handler->getUSBDevicesSN("FT000001"));
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->IsOpened());
    // The bridge sets the port to 8 data bits and two stop bits.
    EXPECT_EQ(dev->Port()->dataBits(), QSerialPort::Data8);
    EXPECT_EQ(dev->Port()->stopBits(), QSerialPort::TwoStop);

    Ref<IOSCServer> s = CreateOSCServer_USB(listGetter(list));
    auto usb = Supports<IOSCServer_USB>(s);
    usb->SetSerialNumber("FT000001");
    ASSERT_TRUE(usb->DeviceAttached());
    EXPECT_EQ(usb->VendorID(), 0x0403);
    EXPECT_EQ(usb->UARTBaudRate(), 500000u);

    // Ours to the unit: a message whose bytes need escaping, and a bundle.
    Ref<IOSCMethod> m = NewOSCMethod();
    m->SetOSCMethodAddressUnresolved("/esc");
    // The blob contains each framing byte twice, so its frame carries escapes.
    m->OSCCreateParameter()->SetAsBlob(QByteArray("#\\#\\x", 5));
    ASSERT_TRUE(s->OSCSendMethod(m));
    ASSERT_TRUE(s->OSCSendBundle({intMsg("/a", 1), intMsg("/b", 2)}));
    // The unit must receive exactly the message's frame followed by the frame of the encoded
    // bundle.
    const QByteArray want = EncodeSerialFrame(m->AsOSCBytes()) +
                            EncodeSerialFrame(OSCEncodeBundle({intMsg("/a", 1)->AsOSCBytes(), intMsg("/b", 2)->AsOSCBytes()}));
    QByteArray got;
    // Bytes arrive in pieces, so they are gathered until at least the expected length is there.
    ASSERT_TRUE(waitUntil([&] {
        got += pty.read();
        return got.size() >= want.size();
    }));
    EXPECT_EQ(got.toHex(), want.toHex());

    // The unit to us: whole, byte by byte, several in one write, after garbage.
    Counting c;
    c.add(AnyIntFP);
    s->AddReceiver(c.receiver.get());
    pty.write(EncodeSerialFrame(intMsg("/one", 1)->AsOSCBytes()));
    ASSERT_TRUE(waitUntil([&] { return c.values.size() == 1; }));
    const QByteArray two = EncodeSerialFrame(intMsg("/two", 2)->AsOSCBytes());
    // Processing events between bytes makes the bridge read partial frames, so this frame is
    // assembled across many reads.
    for (char ch : two) {
        pty.write(QByteArray(1, ch));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return c.values.size() == 2; }));
    // Three frames arrive in one write; the last is a bundle, and its inner message is delivered
    // like a plain one.
    pty.write(EncodeSerialFrame(intMsg("/three", 3)->AsOSCBytes()) + EncodeSerialFrame(intMsg("/four", 4)->AsOSCBytes()) +
              EncodeSerialFrame(OSCEncodeBundle({intMsg("/five", 5)->AsOSCBytes()})));
    pty.write(QByteArray("\r\nboot text\\\\\r\n") + EncodeSerialFrame(intMsg("/six", 6)->AsOSCBytes()));
    ASSERT_TRUE(waitUntil([&] { return c.values.size() == 6; }));
    // Values arrive in the order they were sent, whatever the write pattern.
    EXPECT_EQ(c.values, (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(c.addresses.last(), QByteArray("/six"));

    // Unplugged: the server forgets the device and sends fail.
    platform->Remove("FT000001");
    // Once the platform no longer lists the device, enumeration removes it and the server
    // detaches.
    handler->EnumerateDevices();
    EXPECT_FALSE(usb->DeviceAttached());
    EXPECT_FALSE(s->OSCSendMethod(intMsg("/gone", 1)));
    s->RemoveReceiver(c.receiver.get());
}

TEST_F(USBOverPty, AServerWaitingForItsUnitAttachesWhenItArrives)
{
    Ref<IOSCServer> s = CreateOSCServer_USB(listGetter(list));
    auto usb = Supports<IOSCServer_USB>(s);
    usb->SetSerialNumber("FT000009");
    // Until its serial number appears, the server fails its sends, and the list does not count
    // them as sent.
    EXPECT_FALSE(usb->DeviceAttached());
    EXPECT_FALSE(s->OSCSendMethod(intMsg("/nobody", 1)));
    EXPECT_EQ(list->OSCLastMethodsSentCount(), 0);

    PtyPair pty(dir.path(), "b");
    ASSERT_TRUE(pty.ok);
    platform->Add({0x0403, 0x6001, "FT000009", pty.dev});
    handler->EnumerateDevices();
    // Enumeration alone attaches the waiting server, with no further call on it.
    ASSERT_TRUE(usb->DeviceAttached());
    EXPECT_TRUE(s->OSCSendMethod(intMsg("/hello", 1)));
    ASSERT_TRUE(waitUntil([&] { return !pty.read().isEmpty(); }));
}

TEST_F(USBOverPty, OpeningRetriesWithoutBlockingAndGivesUpWithItsMessage)
{
    struct Rec : IUSBListener {
        void USBDeviceChange(int a, const TUSBDeviceInfo& i) override { calls.push_back({a, i.Device != nullptr}); }
        std::vector<std::pair<int, bool>> calls;
    } rec;
    handler->RegisterUSBListener(0x0403, 0x6001, &rec);

    // The tty appears only after the arrival notice: opening succeeds on a retry.
    const QString late = dir.path() + "/late_dev";
    platform->Add({0x0403, 0x6001, "LATE", late});
    handler->EnumerateDevices(); // returns at once, still opening
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(handler->getUSBDevicesSN("LATE"), nullptr);
    // This pty's dev link is the late_dev path listed above, so a later opening attempt finds it.
    PtyPair pty(dir.path(), "late");
    ASSERT_TRUE(pty.ok);
    ASSERT_TRUE(waitUntil([&] { return !rec.calls.empty(); }));
    // The arrival notice comes only after opening succeeds, and it carries the device.
    EXPECT_EQ(rec.calls[0], std::make_pair(0, true));
    EXPECT_NE(handler->getUSBDevicesSN("LATE"), nullptr);

    // A tty that never appears: after the opening period, the message and no device.
    platform->Add({0x0403, 0x6001, "NEVER", dir.path() + "/never"});
    handler->EnumerateDevices();
    ASSERT_TRUE(waitUntil([&] { return rec.calls.size() == 2; }));
    // Giving up still sends an arrival, without a device, and posts the open-failure message
    // exactly once; the earlier success posted nothing.
    EXPECT_EQ(rec.calls[1], std::make_pair(0, false));
    EXPECT_EQ(messages, QStringList{QString::fromLatin1(FTDIOpenFailedMessage)});
    EXPECT_EQ(handler->getUSBDevicesSN("NEVER"), nullptr);

    // Removed while still opening: no device is left behind, and no late notice comes.
    platform->Add({0x0403, 0x6001, "BRIEF", dir.path() + "/brief"});
    handler->EnumerateDevices();
    platform->Remove("BRIEF");
    handler->EnumerateDevices();
    // pump gives any pending opening attempt time to fire before the counts are checked.
    pump(100);
    ASSERT_EQ(rec.calls.size(), 3u);
    // The only new notice is the removal, action 1.
    EXPECT_EQ(rec.calls[2].first, 1);
    EXPECT_EQ(handler->getUSBDevicesSN("BRIEF"), nullptr);
    handler->UnregisterUSBListener(&rec);
}

TEST_F(USBOverPty, ABridgeCanBePointedAtAGivenTty)
{
    PtyPair pty(dir.path(), "direct");
    ASSERT_TRUE(pty.ok);
    // Built directly with a tty path, without the registry or platform.
    TFTD2XXDev dev(0x0403, 0x6001, "ANY", {}, {}, pty.dev);
    ASSERT_TRUE(dev.IsOpened());
    // A pty has no modem lines: setting them fails quietly and the link still works.
    dev.SetFT_FlowControl(ftFlowDtrDsr);
    dev.SetFT_FlowDTR(true);
    // The requested mode is kept even though the lines could not be set.
    EXPECT_EQ(dev.FT_FlowControl(), ftFlowDtrDsr);
    EXPECT_TRUE(dev.WriteBytes("abc"));
    ASSERT_TRUE(waitUntil([&] { return pty.read() == "abc"; }));
    // DeviceGone closes the port, and writes fail from then on.
    dev.DeviceGone();
    EXPECT_FALSE(dev.IsOpened());
    EXPECT_FALSE(dev.WriteBytes("x"));
}
