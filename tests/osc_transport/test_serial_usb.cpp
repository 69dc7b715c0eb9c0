// Serial frame codec, the receive buffer of a serial link, and the USB device registry.
#include "osc/serial_frame.h"
#include "osc/system_usb.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <random>

static QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

TEST(SerialFrame, EncodeEscapesStartAndEnd)
{
    // Each case pairs content with its whole frame. A frame is a 23 start byte, then the content
    // with every 23 and 5c preceded by an escaping 23, then a 5c end byte. For 41 23 5c 42 that
    // gives 23, 41, 23 23, 23 5c, 42, 5c.
    struct Case {
        const char* content;
        const char* frame;
    } cases[] = {
        {"41235c42", "2341232323 5c425c"},
        {"", "235c"},
        {"23", "2323235c"},
        {"5c5c", "23235c235c5c"},
        {"000102", "230001025c"},
    };
    for (const Case& c : cases) {
        // The space in the first frame string is only there for reading and is removed before the
        // hex is converted.
        QByteArray want = hex(QByteArray(c.frame).replace(' ', "").constData());
        EXPECT_EQ(EncodeSerialFrame(hex(c.content)).toHex(), want.toHex()) << c.content;
        QByteArray content;
        // Decoding the exact frame must consume all of it and return the original content, so
        // every case is checked in both directions.
        EXPECT_EQ(DecodeSerialFrame(want, content), want.size()) << c.content;
        EXPECT_EQ(content.toHex(), QByteArray(c.content)) << c.content;
    }
}

TEST(SerialFrame, DecodeConsumesNothingUntilAFrameIsComplete)
{
    // consumed is what DecodeSerialFrame returns. It is the length of the first complete frame at
    // the front of the input. It is 0 when the input does not begin with a start byte or the end
    // byte has not come yet.
    struct Case {
        const char* input;
        qsizetype consumed;
        const char* content;
    } cases[] = {
        {"235c", 2, ""},
        {"41235c", 0, ""},     // does not start with "#"
        {"234123", 0, ""},     // escape as the last byte
        {"2341235c5c", 5, "415c"},
        {"2341", 0, ""},
        {"23", 0, ""},
        {"", 0, ""},
        {"23415c235c", 3, "41"}, // only the first frame
    };
    // For 23 41 23 5c 5c, the first 5c is escaped content, so the frame ends at the second one: 5
    // bytes are consumed and the content is 41 5c.
    for (const Case& c : cases) {
        // content starts non-empty to show that decoding replaces it, and leaves it empty when
        // nothing is consumed.
        QByteArray content("junk");
        EXPECT_EQ(DecodeSerialFrame(hex(c.input), content), c.consumed) << c.input;
        EXPECT_EQ(content.toHex(), QByteArray(c.content)) << c.input;
    }
}

TEST(SerialFrame, RandomContentRoundTrips)
{
    // A fixed seed makes the 500 cases the same on every run.
    std::mt19937 rng(7);
    for (int n = 0; n < 500; ++n) {
        // Lengths run from 0 to 63, so empty content is included.
        QByteArray content(int(rng() % 64), '\0');
        // rng() % 5 picks one of the five characters before the literal's terminator. Both framing
        // bytes are among them, so escapes are dense and often adjacent.
        for (char& c : content)
            c = "#\\A\0\xff"[rng() % 5];
        QByteArray out;
        QByteArray frame = EncodeSerialFrame(content);
        ASSERT_EQ(DecodeSerialFrame(frame, out), frame.size());
        ASSERT_EQ(out, content);
    }
}

// Feeds a stream to the scanner in chunks of the given size and collects the frames' contents.
static QList<QByteArray> scan(const QByteArray& stream, int chunk, qsizetype limit = TSerialFrameScanner::DefaultLimit)
{
    TSerialFrameScanner s(limit);
    QList<QByteArray> frames;
    for (qsizetype i = 0; i < stream.size(); i += chunk) {
        s.Append(stream.mid(i, chunk));
        // FrameLength is nonzero only once a whole frame sits at the front of the buffer. The
        // inner loop drains every complete frame before the next chunk, because one chunk may hold
        // several frames.
        while (qsizetype n = s.FrameLength()) {
            QByteArray content;
            // The pointer overload decodes the scanner's bytes in place, and it must agree with
            // the scanner on where the frame ends.
            EXPECT_EQ(DecodeSerialFrame(s.Begin(), s.Size(), content), n);
            frames.append(content);
            s.Consume(n);
        }
        // The buffer stays bounded even for oversized frames: at most the larger of limit and
        // chunk, plus one chunk. For example, limit 64 fed in 16-byte chunks allows 64 + 16 = 80
        // bytes.
        EXPECT_LE(s.Size(), std::max<qsizetype>(limit, chunk) + chunk);
    }
    return frames;
}

TEST(SerialFrameScanner, FramesArriveWholeSplitOrTogether)
{
    const QByteArray a = EncodeSerialFrame("/a\0\0,i\0\0\0\0\0\x01");
    // This content holds both framing bytes, so it travels escaped.
    const QByteArray b = EncodeSerialFrame("x#y\\z");
    const QByteArray stream = a + b + a;
    // Chunks of 1, 2 and 3 bytes split frames inside escape pairs and between start and end bytes.
    // A chunk of 1000 delivers all three frames in one Append.
    for (int chunk : {1, 2, 3, 7, 1000}) {
        QList<QByteArray> f = scan(stream, chunk);
        ASSERT_EQ(f.size(), 3) << chunk;
        EXPECT_EQ(f[1], QByteArray("x#y\\z"));
        // The first and last frames carry the same content, so equal results show that the scanner
        // starts fresh after each frame.
        EXPECT_EQ(f[0], f[2]);
    }
}

TEST(SerialFrameScanner, StrayBytesBeforeAFrameAreDropped)
{
    // Boot text and line noise (no "#") in front of and between frames.
    const QByteArray stream = "boot v1.2\r\n" + EncodeSerialFrame("one") + "\\\\noise" + EncodeSerialFrame("two");
    // The backslashes in the noise are end bytes with no start byte, and they are dropped like the
    // rest.
    for (int chunk : {1, 4, 1000}) {
        QList<QByteArray> f = scan(stream, chunk);
        EXPECT_EQ(f, (QList<QByteArray>{"one", "two"})) << chunk;
    }
    // Input with no start byte at all is not buffered: all seven bytes of "garbage" are dropped at
    // once and counted.
    TSerialFrameScanner s;
    s.Append(QByteArray("garbage"));
    EXPECT_EQ(s.FrameLength(), 0);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.DroppedBytes(), 7);
}

TEST(SerialFrameScanner, AFrameOverTheLimitIsSkippedAndTheNextOneStillArrives)
{
    // The limit is far below the 500 content bytes, so the first frame cannot be kept.
    const qsizetype limit = 64;
    QByteArray huge(500, 'x');
    huge[100] = '#'; // an escaped byte inside the oversized frame
    const QByteArray stream = EncodeSerialFrame(huge) + EncodeSerialFrame("after");
    for (int chunk : {1, 16, 2000}) {
        // Only "after" comes out at every chunk size. Nothing of the oversized frame is delivered,
        // and its escape pair at offset 100 does not produce a frame of its own.
        QList<QByteArray> f = scan(stream, chunk, limit);
        EXPECT_EQ(f, (QList<QByteArray>{"after"})) << chunk;
    }
}

TEST(SerialFrameScanner, ScanningIsLinearForLongFramesInSmallPieces)
{
    // A 256 KiB frame fed a byte at a time: each byte is examined once, not rescanned.
    QByteArray content(256 * 1024, 'a');
    // The content needs no escaping, so the frame is 262,146 bytes: 262,144 content bytes plus one
    // start byte and one end byte.
    const QByteArray frame = EncodeSerialFrame(content);
    TSerialFrameScanner s;
    QElapsedTimer t;
    t.start();
    for (char c : frame) {
        // The pointer overload of Append gets one byte at a time, and FrameLength is asked after
        // each byte.
        s.Append(&c, 1);
        if (s.FrameLength())
            break;
    }
    EXPECT_EQ(s.FrameLength(), frame.size());
    EXPECT_LT(t.elapsed(), 2000); // a rescan would take minutes
}

// ---------------------------------------------------------------------------------------------
// The read loop of a device

namespace {
// A device that needs no hardware. Whether it counts as opened is fixed at construction, and its
// writes are recorded. Static members, shared by all tests, track how many instances are alive and
// which devices got DeviceGone calls.
class TFakeDevice : public TUSBDevice {
public:
    TFakeDevice(uint16_t vid, uint16_t pid, const QString& sn, bool opens = true)
        : TUSBDevice(vid, pid, sn), FOpens(opens)
    {
        ++Alive;
    }
    ~TFakeDevice() override { --Alive; }
    bool IsOpened() const override { return FOpens; }
    void DeviceGone() override { GoneCalls.append(FSerialNumber); }
    // Writes are kept for inspection, but they report failure on a device that did not open.
    bool WriteData(const char* b, qsizetype n) override
    {
        Written.append(b, n);
        return FOpens;
    }
    QByteArray Written;
    bool FOpens;
    // Constructed minus destroyed instances, so a test can see that the registry deleted its
    // devices.
    static inline int Alive = 0;
    // Holds serial numbers in the order DeviceGone was called. It is static, so the fixture clears
    // it before each test.
    static inline QStringList GoneCalls;
};

// Records each notice with whether it carried a device. OnCall lets a test act during delivery,
// such as noting the order or unregistering a listener.
struct TRecorder : IUSBListener {
    struct Call {
        int action;
        QString serial;
        bool hasDevice;
    };
    void USBDeviceChange(int Action, const TUSBDeviceInfo& Info) override
    {
        Calls.push_back({Action, Info.SerialNumber, Info.Device != nullptr});
        if (OnCall)
            OnCall(Action, Info);
    }
    std::vector<Call> Calls;
    std::function<void(int, const TUSBDeviceInfo&)> OnCall;
};

// Describes a fake class for one vendor/product pair. Its factory makes devices that stay unopened
// when the serial number starts with "BAD".
TUSBDeviceClass fakeClass(uint16_t vid = 0x0403, uint16_t pid = 0x6001, QString name = "fake")
{
    return {name, vid, pid, [](TUSBHandler&, uint16_t v, uint16_t p, const QString& sn) -> TUSBDevice* {
                return new TFakeDevice(v, p, sn, !sn.startsWith("BAD"));
            }};
}

// QCoreApplication requires argc and argv to stay valid for its whole lifetime, so they live at
// namespace scope.
int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};
QCoreApplication& app()
{
    // Created on the first call and kept for the rest of the program; later calls return the same
    // object.
    static QCoreApplication a(argc, argv);
    return a;
}

void flushDeletes()
{
    // Delivers pending deferred-delete events now. Objects released with deleteLater are then
    // destroyed before a test checks counts or the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

TEST(USBDevice, ReadLoopHandsOverEachFrameInOrder)
{
    TFakeDevice d(1, 2, "S");
    QList<QByteArray> got;
    // The reader decodes one frame per call and reports its length through consumed; 0 means it is
    // waiting for more bytes.
    d.SetOnReadData([&](TUSBDevice*, const char* data, qsizetype size, qsizetype& consumed) {
        QByteArray c;
        consumed = DecodeSerialFrame(data, size, c);
        if (consumed)
            got.append(c);
    });
    const QByteArray two = EncodeSerialFrame("a") + EncodeSerialFrame("b");
    // Both frames arrive in one call and both are handed over, so DataReceived keeps calling the
    // reader while it consumes something.
    d.DataReceived(two.constData(), two.size());
    EXPECT_EQ(got, (QList<QByteArray>{"a", "b"}));
    const QByteArray split = EncodeSerialFrame("split");
    // Three bytes are only part of the frame. The reader consumes nothing, and the bytes stay
    // buffered until the rest arrives.
    d.DataReceived(split.constData(), 3);
    EXPECT_EQ(got.size(), 2);
    d.DataReceived(split.constData() + 3, split.size() - 3);
    EXPECT_EQ(got.back(), QByteArray("split"));
}

TEST(USBDevice, ACallbackThatClearsItselfStopsTheLoop)
{
    TFakeDevice d(1, 2, "S");
    int calls = 0;
    d.SetOnReadData([&](TUSBDevice* dev, const char* data, qsizetype size, qsizetype& consumed) {
        QByteArray c;
        consumed = DecodeSerialFrame(data, size, c);
        ++calls;
        // Clearing the reader from inside it ends the loop: there is one call even though three
        // frames are buffered.
        dev->SetOnReadData(nullptr);
    });
    const QByteArray three = EncodeSerialFrame("a") + EncodeSerialFrame("b") + EncodeSerialFrame("c");
    d.DataReceived(three.constData(), three.size());
    EXPECT_EQ(calls, 1);
    // Without a reader, bytes are dropped rather than kept.
    d.DataReceived(three.constData(), three.size());
    EXPECT_EQ(d.ReadBuffer().Size(), 0);
}

TEST(USBDevice, ACallbackThatDeletesTheDeviceIsSafe)
{
    auto* d = new TFakeDevice(1, 2, "S");
    int calls = 0;
    d->SetOnReadData([&](TUSBDevice* dev, const char* data, qsizetype size, qsizetype& consumed) {
        QByteArray c;
        consumed = DecodeSerialFrame(data, size, c);
        ++calls;
        delete dev;
    });
    const QByteArray two = EncodeSerialFrame("a") + EncodeSerialFrame("b");
    d->DataReceived(two.constData(), two.size());
    // There is one call only: once the reader has deleted the device, the loop ends and the second
    // frame is never delivered.
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------------------------
// The registry

class USBRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // GoneCalls is static and would otherwise carry entries over from earlier tests.
        TFakeDevice::GoneCalls.clear();
    }
    // Devices released during a test are destroyed here, before the next test looks at Alive.
    void TearDown() override { flushDeletes(); }
};

TEST_F(USBRegistry, ListenersHearArrivalsAndRemovalsLastRegisteredFirst)
{
    TUSBHandler h;
    h.RegisterUSBDeviceClass(fakeClass());
    TRecorder first, second;
    std::vector<TRecorder*> order;
    first.OnCall = [&](int, const TUSBDeviceInfo&) { order.push_back(&first); };
    second.OnCall = [&](int, const TUSBDeviceInfo&) { order.push_back(&second); };
    h.RegisterUSBListener(0x0403, 0x6001, &first);
    h.RegisterUSBListener(0x0403, 0x6001, &second);
    h.DeviceArrived(0x0403, 0x6001, "FT01");
    // The second listener, registered last, is told first.
    ASSERT_EQ(order, (std::vector<TRecorder*>{&second, &first}));
    ASSERT_EQ(first.Calls.size(), 1u);
    EXPECT_EQ(first.Calls[0].action, usbArrived);
    EXPECT_TRUE(first.Calls[0].hasDevice);
    ASSERT_NE(h.getUSBDevicesSN("FT01"), nullptr);
    // getUSBDevices takes an index. With one device present, index 0 is that device and index 1 is
    // null.
    EXPECT_EQ(h.getUSBDevices(0), h.getUSBDevicesSN("FT01"));
    EXPECT_EQ(h.getUSBDevices(1), nullptr);

    // The device-gone hook runs before the listeners hear of the removal.
    first.OnCall = [&](int action, const TUSBDeviceInfo&) {
        if (action == usbRemoved) {
            EXPECT_EQ(TFakeDevice::GoneCalls, QStringList{"FT01"});
        }
    };
    h.DeviceRemoved(0x0403, 0x6001, "FT01");
    ASSERT_EQ(first.Calls.size(), 2u);
    EXPECT_EQ(first.Calls[1].action, usbRemoved);
    EXPECT_EQ(h.getUSBDevicesSN("FT01"), nullptr);
    // After deferred deletes run, the removed device has been destroyed and no fake device is left
    // alive.
    flushDeletes();
    EXPECT_EQ(TFakeDevice::Alive, 0);
    // The pair stays while it has listeners.
    EXPECT_TRUE(h.HasPair(0x0403, 0x6001));
    h.UnregisterUSBListener(&first);
    h.UnregisterUSBListener(&second);
    // With no listeners and no devices left, the pair entry is removed.
    EXPECT_FALSE(h.HasPair(0x0403, 0x6001));
}

TEST_F(USBRegistry, ALateListenerGetsOneArrivalPerKnownDevice)
{
    TUSBHandler h;
    h.RegisterUSBDeviceClass(fakeClass());
    h.DeviceArrived(0x0403, 0x6001, "A");
    h.DeviceArrived(0x0403, 0x6001, "BAD1"); // cannot open: known, without a device
    h.DeviceArrived(0x1111, 0x2222, "OTHER");
    TRecorder r;
    // Registering replays one arrival for each known device of this pair: A with its device, and
    // BAD1 without one. OTHER belongs to another pair and is not replayed.
    h.RegisterUSBListener(0x0403, 0x6001, &r);
    ASSERT_EQ(r.Calls.size(), 2u);
    int withDevice = 0;
    for (auto& c : r.Calls) {
        EXPECT_EQ(c.action, usbArrived);
        withDevice += c.hasDevice;
    }
    EXPECT_EQ(withDevice, 1);
    EXPECT_EQ(h.getUSBDevicesSN("BAD1"), nullptr);
    // Registering twice does not replay again.
    h.RegisterUSBListener(0x0403, 0x6001, &r);
    EXPECT_EQ(r.Calls.size(), 2u);
    h.UnregisterUSBListener(&r);
}

TEST_F(USBRegistry, PairsWithoutListenersOrDevicesAreRemoved)
{
    TUSBHandler h;
    h.DeviceArrived(0x1111, 0x2222, "X"); // no class: known without a device
    EXPECT_TRUE(h.HasPair(0x1111, 0x2222));
    h.DeviceRemoved(0x1111, 0x2222, "X");
    EXPECT_FALSE(h.HasPair(0x1111, 0x2222));
    // Removing what is unknown does nothing.
    h.DeviceRemoved(0x1111, 0x2222, "X");
    h.DeviceRemoved(0x3333, 0x2222, "Y");
    // Neither removal of an unknown device created a pair.
    EXPECT_EQ(h.PairCount(), 0);
}

TEST_F(USBRegistry, RegisteringAClassOpensDevicesAlreadyPresent)
{
    TUSBHandler h;
    h.DeviceArrived(0x0403, 0x6001, "EARLY");
    // Without a class, the arrival is recorded but no device is created.
    EXPECT_EQ(h.getUSBDevicesSN("EARLY"), nullptr);
    h.RegisterUSBDeviceClass(fakeClass());
    // Registering the class creates the device for the serial number seen earlier.
    EXPECT_NE(h.getUSBDevicesSN("EARLY"), nullptr);
    // A second class for the same pair is ignored.
    bool used = false;
    TUSBDeviceClass other = fakeClass(0x0403, 0x6001, "other");
    other.Create = [&](TUSBHandler&, uint16_t, uint16_t, const QString&) -> TUSBDevice* {
        used = true;
        return nullptr;
    };
    // The pair already has a class, so this one is never used, and LATER is still created by the
    // first class.
    h.RegisterUSBDeviceClass(other);
    h.DeviceArrived(0x0403, 0x6001, "LATER");
    EXPECT_FALSE(used);
    EXPECT_NE(h.getUSBDevicesSN("LATER"), nullptr);
}

TEST_F(USBRegistry, AListenerMayUnregisterItselfWhileBeingTold)
{
    TUSBHandler h;
    TRecorder a, b;
    // a unregisters b from inside its own notice.
    a.OnCall = [&](int, const TUSBDeviceInfo&) { h.UnregisterUSBListener(&b); };
    h.RegisterUSBListener(1, 1, &b);
    h.RegisterUSBListener(1, 1, &a); // told first
    h.DeviceArrived(1, 1, "S");
    EXPECT_EQ(a.Calls.size(), 1u);
    // b was unregistered before its turn came, so it is never told.
    EXPECT_EQ(b.Calls.size(), 0u);
    h.UnregisterUSBListener(&a);
}

TEST_F(USBRegistry, PollingReportsWhatThePlatformAddsAndRemoves)
{
    // The handler owns the platform, and p stays usable to add and remove devices as if they were
    // plugged in or out.
    auto platform = std::make_unique<TStaticUSBPlatform>();
    TStaticUSBPlatform* p = platform.get();
    TUSBHandler h(std::move(platform));
    h.RegisterUSBDeviceClass(fakeClass());
    TRecorder r;
    h.RegisterUSBListener(0x0403, 0x6001, &r);
    p->Add({0x0403, 0x6001, "P1", "/dev/null"});
    // Each EnumerateDevices compares the platform's list with the known devices. The repeat finds
    // no change and sends no notice.
    h.EnumerateDevices();
    h.EnumerateDevices(); // unchanged: nothing new
    ASSERT_EQ(r.Calls.size(), 1u);
    // The port name listed with a device is kept per serial number.
    EXPECT_EQ(h.PortNameFor("P1"), QString("/dev/null"));
    p->Remove("P1");
    h.EnumerateDevices();
    ASSERT_EQ(r.Calls.size(), 2u);
    EXPECT_EQ(r.Calls[1].action, usbRemoved);
    h.UnregisterUSBListener(&r);
}
