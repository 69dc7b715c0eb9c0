// Art-Net: the frame layout, the bounded reader, when the server sends, and the delegate.
#include "dmx_test_util.h"

#include "core/wait_helper.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Builds a datagram of exactly size bytes, with the identifier copied into the first 8. From 18
// bytes on, it adds the opcode low byte first, protocol version 14, the Port-Address low byte
// first at 14 and the Length high byte first at 16. Length is written as given regardless of size,
// so a frame can announce more data than it holds; below 18 bytes only the identifier is written.
QByteArray Frame(uint16_t portAddress, int length, int size, uint16_t opcode = ArtNetOpDmx, const char* id = "Art-Net")
{
    QByteArray b(size, '\0');
    std::memcpy(b.data(), id, std::min<size_t>(8, size_t(size)));
    if (size >= 18) {
        b[8] = char(opcode & 0xFF);
        b[9] = char(opcode >> 8);
        b[11] = 14;
        b[14] = char(portAddress & 0xFF);
        b[15] = char(portAddress >> 8);
        b[16] = char(length >> 8);
        b[17] = char(length & 0xFF);
        for (int i = 18; i < size; ++i)
            b[i] = char(i - 17);
    }
    return b;
}

TEST(ArtNetPacket, GoldenFrame)
{
    uint8_t data[512] = {};
    data[0] = 255;
    data[1] = 100;
    data[511] = 254;
    // Universe 3 and sub-net 0x12 combine to 0x123: the sub-net's low nibble joins the universe in
    // SubUni and its upper bits form Net.
    const uint16_t p = ArtNetPortAddress(3, 0x12);
    EXPECT_EQ(p, 0x123);
    // Master 128 without black-out; each value is scaled by master/255 and truncated.
    const QByteArray f = ArtDmxPacket(data, 128, false, p);
    ASSERT_EQ(f.size(), 530);
    // "Art-Net\0", OpDmx 00 50, ProtVer 00 0e, Sequence 0, Physical 0, SubUni 0x23, Net 0x01, Length 02 00.
    EXPECT_EQ(f.left(18).toHex(), QByteArray("4172742d4e6574000050000e000023010200"));
    EXPECT_EQ(uint8_t(f[18]), 128);       // 255 at master 128
    EXPECT_EQ(uint8_t(f[19]), 50);        // 100 * 128 / 255
    EXPECT_EQ(uint8_t(f[529]), 127);      // 254 * 128 / 255
    // Black-out zeroes the whole payload whatever the master.
    EXPECT_EQ(ArtDmxPacket(data, 128, true, p).mid(18), QByteArray(512, '\0'));
    // Master 255 passes the data unchanged.
    EXPECT_EQ(ArtDmxPacket(data, 255, false, p).mid(18), QByteArray(reinterpret_cast<char*>(data), 512));
    // Net is the sub-net's upper bits, 8 of them.
    EXPECT_EQ(ArtNetPortAddress(15, 2047), 0x7FFF);
    // Universe 0x13 keeps only its low 4 bits, 3, and sub-net 0x100 gives Net 0x10, hence 0x1003.
    EXPECT_EQ(ArtNetPortAddress(0x13, 0x100), 0x1003);
}

TEST(ArtNetPacket, ScalingIsExactForEveryValueAndMaster)
{
    uint8_t data[512];
    uint8_t out[530];
    // Every master from 0 to 255 against every byte value: 512 channels cover each value twice,
    // and the second base shifts which channel holds which value.
    for (int m = 0; m < 256; ++m) {
        for (int base = 0; base < 256; base += 128) {
            for (int i = 0; i < 512; ++i)
                data[i] = uint8_t((base + i) & 0xFF);
            EncodeArtDmx(out, data, uint8_t(m), false, 0);
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(out[18 + i], data[i] * m / 255) << "value " << int(data[i]) << " master " << m;
        }
    }
}

TEST(ArtNetPacket, ReaderTakesOnlyWhatIsThere)
{
    struct TCase {
        const char* name;
        QByteArray bytes;
        TArtNetParse result;
        int length;
    };
    // Length must stay 0 whenever the result is not apDmx. At 14 bytes Frame writes no opcode, so
    // the reader sees opcode 0 and answers apOtherOpCode, while a DMX opcode at 17 bytes is still
    // too short. A Length of 0, or one beyond the bytes present, is refused; one beyond 512 with
    // enough bytes is cut to 512; bytes after the announced Length are ignored.
    const std::vector<TCase> cases = {
        {"empty", QByteArray(), apTooShort, 0},
        {"identifier only", QByteArray("Art-Net", 8), apTooShort, 0},
        {"header cut", Frame(0x123, 512, 530).left(17), apTooShort, 0},
        {"wrong identifier", Frame(0x123, 512, 530, ArtNetOpDmx, "Art-Nex"), apNotArtNet, 0},
        {"ArtPoll", Frame(0, 0, 22, 0x2000), apOtherOpCode, 0},
        {"ArtPoll, short", Frame(0, 0, 14, 0x2000).left(14), apOtherOpCode, 0},
        {"full frame", Frame(0x123, 512, 530), apDmx, 512},
        {"Length past the data", Frame(0x123, 512, 529), apBadLength, 0},
        {"Length 0", Frame(0x123, 0, 530), apBadLength, 0},
        {"short frame", Frame(0x123, 4, 22), apDmx, 4},
        {"odd Length", Frame(0x123, 3, 21), apDmx, 3},
        {"Length past 512 is cut", Frame(0x123, 600, 618), apDmx, 512},
        {"trailing bytes", Frame(0x123, 2, 40), apDmx, 2},
    };
    for (const TCase& c : cases) {
        TArtDmxFrame f;
        EXPECT_EQ(ParseArtDmx(c.bytes, f), c.result) << c.name;
        EXPECT_EQ(f.Length, c.length) << c.name;
        if (c.result == apDmx) {
            EXPECT_EQ(f.PortAddress, 0x123) << c.name;
            EXPECT_EQ(f.ProtocolVersion, 14) << c.name;
            // The frame points into the caller's bytes instead of copying them, so the byte array
            // must outlive the frame.
            EXPECT_EQ(f.Data, reinterpret_cast<const uint8_t*>(c.bytes.constData()) + 18) << c.name;
        }
    }
}

struct TServerFixture {
    TScaledDMXTiming timing{0.02}; // refresh every 30 ms
    std::shared_ptr<TMockSocketLog> Log = std::make_shared<TMockSocketLog>();
    // The server makes its sockets through the mock factory, so Log sees every bind and send.
    TArtnetServer S{MockSocketFactory(Log)};
    TServerFixture()
    {
        S.SetUniverse(3);
        S.SetSubnetArtNet(0x12);
    }
    size_t Sent() const { return Log->Sends.size(); }
};

TEST(ArtnetServer, SendsOnChangesOnly)
{
    struct TCase {
        const char* name;
        std::function<void(TArtnetServer&)> action;
        size_t packets;
    };
    const std::vector<TCase> cases = {
        {"channel change", [](TArtnetServer& s) { s.SetChannel(0, 9); }, 1},
        {"same value", [](TArtnetServer& s) { s.SetChannel(0, 0); }, 0},
        {"outside the universe", [](TArtnetServer& s) { s.SetChannel(512, 9); s.SetChannel(-1, 9); }, 0},
        {"master change", [](TArtnetServer& s) { s.SetArtNetDataMaster(10); }, 1},
        {"same master", [](TArtnetServer& s) { s.SetArtNetDataMaster(255); }, 0},
        {"black-out twice", [](TArtnetServer& s) { s.SetArtNetDataBlackOut(true); s.SetArtNetDataBlackOut(true); }, 1},
        {"whole array", [](TArtnetServer& s) { s.SetArnetData(QByteArray(512, '\7')); s.SetArnetData(QByteArray(512, '\7')); }, 1},
        {"receive mode ignores channel writes", [](TArtnetServer& s) { s.SetServerMode(smRx); s.SetChannel(0, 9); }, 0},
        {"back to sending", [](TArtnetServer& s) { s.SetServerMode(smRx); s.SetServerMode(smTx); }, 1},
        {"no destination", [](TArtnetServer& s) { s.SetDestIP(QStringLiteral("0.0.0.0")); s.SetChannel(0, 9); }, 0},
        {"invalid destination", [](TArtnetServer& s) { s.SetDestIP(QStringLiteral("300.1.1.1")); s.SetChannel(0, 9); }, 0},
        {"disabled", [](TArtnetServer& s) { s.SetArtNetEnabled(false); s.SetChannel(0, 9); }, 0},
    };
    for (const TCase& c : cases) {
        TScaledDMXTiming slow{100}; // no refresh during the case
        std::shared_ptr<TMockSocketLog> log = std::make_shared<TMockSocketLog>();
        TArtnetServer s{MockSocketFactory(log)};
        s.SetDestIP(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(s.SetArtNetEnabled(true));
        s.SetServerMode(smTx);
        ASSERT_EQ(log->Sends.size(), 1u) << c.name; // the switch to sending
        log->Sends.clear();
        c.action(s);
        EXPECT_EQ(log->Sends.size(), c.packets) << c.name;
        for (const auto& p : log->Sends) {
            EXPECT_EQ(p.Port, ArtNetPort) << c.name;
            EXPECT_EQ(p.To, QHostAddress(QStringLiteral("127.0.0.1"))) << c.name;
            // Every frame is the full 530 bytes: an 18-byte header and 512 channels.
            EXPECT_EQ(p.Bytes.size(), 530) << c.name;
        }
    }
}

TEST(ArtnetServer, RefreshesOnlyWithADestination)
{
    TServerFixture f;
    ASSERT_TRUE(f.S.SetArtNetEnabled(true));
    // Enabling binds to any IPv4 address on ArtNetPort, shared and with broadcast on, before any
    // destination is set.
    EXPECT_EQ(f.Log->BoundAddress, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(f.Log->BoundPort, ArtNetPort);
    EXPECT_TRUE(f.Log->Shared);
    EXPECT_TRUE(f.Log->Broadcast);
    f.S.SetServerMode(smTx);
    PauseProcessingEvents(200); // several refresh periods
    // Without a destination nothing goes out, even in send mode.
    EXPECT_EQ(f.Sent(), 0u);

    // A broadcast destination; the socket is a mock, nothing leaves the test.
    f.S.SetDestIP(QStringLiteral("10.1.2.255"));
    // No channel is written here, so setting a destination alone starts the refresh; at 30 ms per
    // period three frames fit well inside the 5 s limit.
    EXPECT_EQ(WaitUntil([&] { return f.Sent() >= 3; }, 5000), wrDone);
    EXPECT_EQ(f.Log->Sends[0].To, QHostAddress(QStringLiteral("10.1.2.255")));
    // Bytes 14 and 15 carry the Port-Address 0x123, low byte first.
    EXPECT_EQ(f.Log->Sends[0].Bytes.mid(14, 2).toHex(), QByteArray("2301"));
    f.S.SetDestIP(QStringLiteral("0.0.0.0"));
    const size_t n = f.Sent();
    PauseProcessingEvents(150);
    EXPECT_EQ(f.Sent(), n);
}

TEST(ArtnetServer, BindFailureAndSendFailureAreReported)
{
    TServerFixture f;
    f.Log->FailBind = true;
    // A failed bind leaves the server disabled and keeps the socket's error text in LastError.
    EXPECT_FALSE(f.S.SetArtNetEnabled(true));
    EXPECT_FALSE(f.S.ArtNetEnabled());
    EXPECT_EQ(f.S.LastError(), QStringLiteral("Address already in use"));
    f.Log->FailBind = false;
    // The address and port set here take effect at the next enable.
    f.S.SetBindAddress(QHostAddress(QStringLiteral("127.0.0.2")), 7000);
    ASSERT_TRUE(f.S.SetArtNetEnabled(true));
    EXPECT_EQ(f.Log->BoundAddress, QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_EQ(f.Log->BoundPort, 7000);
    f.S.SetDestIP(QStringLiteral("127.0.0.1"));
    f.Log->FailSend = true;
    std::vector<bool> results;
    f.S.OnSent = [&](bool ok) { results.push_back(ok); };
    f.S.SetServerMode(smTx);
    // Switching to send mode makes exactly one attempt; OnSent gets false, FailedSends counts it
    // and LastError takes the socket's text.
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(f.S.FailedSends(), 1u);
    EXPECT_EQ(f.S.LastError(), QStringLiteral("Network is unreachable"));
}

TEST(ArtnetServer, ReceivesItsOwnPortAddressAndResendsIt)
{
    // Slow timing keeps refresh frames out of Sends, so the size check later sees only the frame
    // from the mode switch.
    TScaledDMXTiming slow{100};
    std::shared_ptr<TMockSocketLog> log = std::make_shared<TMockSocketLog>();
    TArtnetServer s{MockSocketFactory(log)};
    s.SetUniverse(3);
    s.SetSubnetArtNet(0x12);
    std::vector<std::pair<int, int>> heard;
    s.OnArtnetReceive = [&](int ch, uint8_t v) { heard.push_back({ch, v}); };
    s.DatagramReceived(Frame(0x123, 4, 22)); // disabled: ignored
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(s.SetArtNetEnabled(true));
    ASSERT_NE(log->Live, nullptr);
    // Datagrams enter through the socket the server bound, via its OnDatagram.
    auto deliver = [&](const QByteArray& b) { log->Live->OnDatagram(b, QHostAddress(QStringLiteral("127.0.0.9")), 6454); };
    deliver(Frame(0x123, 4, 22));      // channels 1..4 = 1, 2, 3, 4
    deliver(Frame(0x124, 512, 530));   // another universe
    deliver(Frame(0, 0, 22, 0x2000));  // ArtPoll
    deliver(Frame(0x123, 600, 540));   // announces more than it holds
    deliver(Frame(0x123, 2, 20));      // the same two values again: no change
    EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    // The repeat of values 1 and 2 still counts as an accepted frame though it reports nothing;
    // the other universe, the ArtPoll and the oversized Length are the three ignored datagrams.
    EXPECT_EQ(s.AcceptedFrames(), 2u);
    EXPECT_EQ(s.IgnoredDatagrams(), 3u);
    // Received values go out with the next frame of our own.
    s.SetDestIP(QStringLiteral("127.0.0.1"));
    s.SetServerMode(smTx);
    ASSERT_EQ(log->Sends.size(), 1u);
    // Channels 1 to 4 carry the received 1 to 4, and channel 5 is still 0.
    EXPECT_EQ(log->Sends[0].Bytes.mid(18, 5).toHex(), QByteArray("0102030400"));
    // A monitor takes every Port-Address.
    s.SetAcceptAnyPortAddress(true);
    deliver(Frame(0x124, 2, 20));
    // Port-Address 0x124 is now accepted, raising the count to 3.
    EXPECT_EQ(s.AcceptedFrames(), 3u);
}

// One Art-Net delegate on a mock socket, set to universe 3, sub-net 0x12 and destination
// localhost, with a listener recording what its interface reports.
struct TArtNetUniverse {
    TScaledDMXTiming slow{100};
    std::shared_ptr<TMockSocketLog> Log = std::make_shared<TMockSocketLog>();
    std::shared_ptr<TDMXOutput> Registry = NewDMXOutput();
    Ref<TDMXArtNetDelegate> D = Make<TDMXArtNetDelegate>(static_cast<TKanduObject*>(nullptr), MockSocketFactory(Log), Registry);
    IDMXInterface* I = D->DMXInterface();
    std::vector<TRecordingDelegate::TCall> Heard;
    TArtNetUniverse()
    {
        D->setUniverse(3);
        D->setSubnet(0x12);
        D->setDestIP(QStringLiteral("127.0.0.1"));
        I->SetOnDMXChanged([this](int i, uint8_t v) { Heard.push_back({i, v}); });
    }
    // The channel bytes of the latest frame after the 18-byte header, or empty when nothing has
    // been sent.
    QByteArray LastData() const { return Log->Sends.empty() ? QByteArray() : Log->Sends.back().Bytes.mid(18); }
};

TEST(DMXArtNetDelegate, ActivationBindsAndTakesTheServersState)
{
    TArtNetUniverse u;
    // Before activation the server is in send mode but disabled, and the delegate's settings are
    // forwarded to it without any send.
    EXPECT_EQ(u.D->ArtNetServer().ServerMode(), smTx);
    EXPECT_FALSE(u.D->ArtNetServer().ArtNetEnabled());
    EXPECT_EQ(u.D->getDestIP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(u.D->getUniverse(), 3);
    EXPECT_EQ(u.D->getSubnet(), 0x12);
    EXPECT_TRUE(u.Log->Sends.empty()); // settings send nothing
    u.D->ArtNetServer().SetArnetData(QByteArray(512, '\x21'));
    u.I->SetActive(true);
    EXPECT_TRUE(u.D->ArtNetServer().ArtNetEnabled());
    // Data already held by the server is taken over by the interface when it becomes active.
    EXPECT_EQ(u.I->DMX(), QByteArray(512, '\x21'));
    EXPECT_FALSE(u.I->DelegateUpdating());
    u.I->SetActive(false);
    EXPECT_FALSE(u.D->ArtNetServer().ArtNetEnabled());
    // Deactivating disables the server and destroys its socket, which clears Live.
    EXPECT_EQ(u.Log->Live, nullptr);
}

TEST(DMXArtNetDelegate, ChangesReachTheWireOnceAndTheListener)
{
    using TCall = TRecordingDelegate::TCall;
    struct TCase {
        const char* name;
        std::function<void(IDMXInterface*)> action;
        size_t packets;
        QByteArray data; // first 4 bytes of the last frame
        std::vector<TCall> heard;
    };
    // Listener index -1 is the master, -2 a whole-array write and -3 all channels. In the master
    // case channel 0 at 255 with master 128 goes out as 255 * 128 / 255 = 128, 0x80. Black-out
    // sends zeros but is not reported as a channel change.
    const std::vector<TCase> cases = {
        {"channel", [](IDMXInterface* i) { i->SetDMXCh(1, 200); }, 1, QByteArray::fromHex("00c80000"), {{1, 200}}},
        {"master", [](IDMXInterface* i) { i->SetDMXCh(0, 255); i->SetDMXMaster(128); }, 2, QByteArray::fromHex("80000000"),
         {{0, 255}, {-1, 128}}},
        {"all to 7: one write, one frame", [](IDMXInterface* i) { i->SetDMXCh(DMXIndexAll, 7); }, 1, QByteArray::fromHex("07070707"),
         {{-3, 7}}},
        {"all zero", [](IDMXInterface* i) { i->SetAllFull(); i->SetAllZero(); }, 2, QByteArray::fromHex("00000000"),
         {{-3, 255}, {-3, 0}}},
        {"whole array: one frame", [](IDMXInterface* i) { i->SetDMX(QByteArray::fromHex("0a0b0c0d")); }, 1,
         QByteArray::fromHex("0a0b0c0d"), {{-2, 0}}},
        {"black-out", [](IDMXInterface* i) { i->SetDMXCh(0, 9); i->SetBlackOut(true); }, 2, QByteArray::fromHex("00000000"),
         {{0, 9}}},
    };
    for (const TCase& c : cases) {
        TArtNetUniverse u;
        u.I->SetActive(true);
        // Activation may itself send and report, so both records are cleared before the action.
        u.Log->Sends.clear();
        u.Heard.clear();
        c.action(u.I);
        EXPECT_EQ(u.Log->Sends.size(), c.packets) << c.name;
        EXPECT_EQ(u.LastData().left(4).toHex(), c.data.toHex()) << c.name;
        EXPECT_EQ(u.Heard, c.heard) << c.name;
        EXPECT_FALSE(u.I->DelegateUpdating()) << c.name;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The tests process Qt events, so a QCoreApplication exists before they run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
