// The reliable flow layer on an injected transmitter and clock, and the OSC device on a byte sink.
#include "unit_harness.h"

#include "core/wait_helper.h"
#include "devices/device_flow.h"

#include "legacy/crc.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct FlowFixture : ::testing::Test {
    // Simulated clock in milliseconds; the flow reads it through the second constructor argument
    // and only the test moves it.
    int64_t now = 0;
    // While false, the transmitter refuses each bundle and records nothing, which imitates a link
    // that cannot send.
    bool link = true;
    // One entry per accepted transmission, including resends, so the tests can count attempts and
    // measure the gaps between them.
    std::vector<std::pair<int, int64_t>> sent; // packet, time
    // Completion reports as (tag given to send, final status), in the order the flow delivered
    // them.
    std::vector<std::pair<int, TReliableStatus>> done;
    int giveUps = 0;
    // The transmitter returns false without recording when the link is down, so `sent` holds only
    // bundles that actually left.
    TReliableFlow flow{[this](const TReliableMethods& e, int32_t) {
                           if (!link)
                               return false;
                           sent.emplace_back(e.NPacket, now);
                           return true;
                       },
                       [this] { return now; }};

    void SetUp() override
    {
        // Restores the default timings so values changed by one test do not carry into the next.
        DeviceTiming() = TDeviceTiming();
        flow.OnGiveUp = [this] { ++giveUps; };
        // Numbering starts at 1, so the first bundle goes out as packet 1 and an acknowledgement
        // carrying 2 means the unit now expects packet 2, which releases packet 1.
        flow.ResetNumbering(1);
    }
    void send(int tag)
    {
        // The tag only labels the callback's entry in `done`; every bundle is enqueued with empty
        // methods.
        flow.Enqueue({}, [this, tag](const TOSCMethods&, TReliableStatus s) { done.emplace_back(tag, s); });
    }
    // Advances the clock in ticks of the examination period.
    void runFor(int64_t ms)
    {
        // Steps a whole tick at a time, so the clock can pass `end` by up to one tick less a
        // millisecond. Each step calls QueueStep once, which is where resends and giving up are
        // expected to happen.
        for (int64_t end = now + ms; now < end;) {
            now += DeviceTiming().ReliableTickMs;
            flow.QueueStep();
        }
    }
};

TEST_F(FlowFixture, BundlesGoOneAtATimeAndInOrder)
{
    // Three bundles are enqueued, but only the first may be on the wire until it is acknowledged.
    send(1);
    send(2);
    send(3);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 1);
    // Each acknowledgement names the next packet the unit expects: 2 releases packet 1 and lets
    // packet 2 go out; 3 and 4 finish the queue.
    EXPECT_TRUE(flow.Acknowledge(2));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].first, 2);
    EXPECT_TRUE(flow.Acknowledge(3));
    EXPECT_TRUE(flow.Acknowledge(4));
    EXPECT_FALSE(flow.Busy());
    const std::vector<std::pair<int, TReliableStatus>> want{{1, rsAcknowledged}, {2, rsAcknowledged}, {3, rsAcknowledged}};
    EXPECT_EQ(done, want);
}

TEST_F(FlowFixture, ResendsAreSpacedAndTheUnitIsGivenUpAfterFiveTransmissions)
{
    send(1);
    send(2);
    // 7000 ms is enough for five transmissions about 1000 ms apart; the test expects no sixth
    // attempt.
    runFor(7000);
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].first, 1);
    for (size_t i = 1; i < sent.size(); ++i) {
        const int64_t gap = sent[i].second - sent[i - 1].second;
        // The lower bound is the resend spacing; the upper bound allows one extra 100 ms of slack,
        // the room left for the tick at which QueueStep notices that a resend is due.
        EXPECT_GE(gap, 1000);
        EXPECT_LE(gap, 1100);
    }
    EXPECT_EQ(giveUps, 1);
    EXPECT_FALSE(flow.Busy());
    // Bundle 2 was never sent, yet giving up on the unit also ends it with rsGivenUp, and OnGiveUp
    // fires only once for both.
    const std::vector<std::pair<int, TReliableStatus>> want{{1, rsGivenUp}, {2, rsGivenUp}};
    EXPECT_EQ(done, want);
}

TEST_F(FlowFixture, AcknowledgementsOfBundlesNeverSentAreIgnored)
{
    send(1);
    send(2);
    // Expecting 3 would mean bundle 2 arrived, but it never left the program.
    EXPECT_FALSE(flow.Acknowledge(3));
    // An expectation far beyond anything sent is rejected in the same way as one just one packet
    // ahead.
    EXPECT_FALSE(flow.Acknowledge(99));
    EXPECT_TRUE(done.empty());
    // A stale answer (the unit still expects the bundle in flight) releases nothing.
    EXPECT_TRUE(flow.Acknowledge(1));
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(flow.Acknowledge(2));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::make_pair(1, rsAcknowledged));

    // After a renegotiation, an answer from the earlier session counts for nothing.
    flow.Clear(rsDropped);
    flow.ResetNumbering(1);
    done.clear();
    sent.clear();
    send(7);
    EXPECT_FALSE(flow.Acknowledge(3));
    EXPECT_TRUE(done.empty());
    // In the new session, 2 acknowledges the fresh packet 1, carrying bundle 7.
    EXPECT_TRUE(flow.Acknowledge(2));
    EXPECT_EQ(done.back(), std::make_pair(7, rsAcknowledged));
}

TEST_F(FlowFixture, AFailedTransmissionIsNeverAcknowledged)
{
    // With the link down, the flow's transmission of bundle 1 fails, so no packet 1 is considered
    // sent.
    link = false;
    send(1);
    // A foreign answer claims the bundle arrived: nothing went out, so it cannot have.
    EXPECT_FALSE(flow.Acknowledge(2));
    EXPECT_TRUE(done.empty());
    // Failed transmissions still use up attempts: after 7000 ms the unit is given up exactly as if
    // sends had gone unanswered.
    runFor(7000);
    EXPECT_EQ(giveUps, 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, rsGivenUp);
}

TEST_F(FlowFixture, CallbacksMayQueueMore)
{
    // The completion callback enqueues bundle 2 while Acknowledge is still running; the flow has
    // to accept this and send the new bundle before Acknowledge returns.
    flow.Enqueue({}, [this](const TOSCMethods&, TReliableStatus) { send(2); });
    EXPECT_TRUE(flow.Acknowledge(2));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].first, 2);
}

// ---------------------------------------------------------------------------------------------
// The device on a byte sink

TEST(OSCDevice, HandshakeRenegotiatesThenAsksFlagsAndOptions)
{
    // TUnitHarness connects the device to a byte sink: `Sent` records outgoing packets and `Unit`,
    // when set, produces the unit's replies for each one.
    TUnitHarness h;
    h.AnswerEverything();
    // Keeps the harness's automatic answers and adds a PassSet reply whenever a packet carries
    // /osc/passGet.
    auto base = h.Unit;
    h.Unit = [&](const TSentPacket& p) {
        std::vector<QByteArray> a = base(p);
        for (const auto& m : p.Messages)
            if (Addr(m) == QLatin1String("/osc/passGet"))
                a.push_back(AnswerBytes(OSCGeneral::PassSet, {int32_t(4321), int32_t(64)}));
        return a;
    };
    ASSERT_TRUE(h.Device->Connect());
    ASSERT_GE(h.Sent.size(), 3u);
    const auto& reneg = h.Sent[0].Messages.at(0);
    EXPECT_EQ(Addr(reneg), "/osc/flow");
    // On the first flow message of the handshake, the third parameter is expected to be true.
    EXPECT_EQ(reneg->OSCParameters(2)->ParamType(), opTrue);
    EXPECT_EQ(Addr(h.Sent[1].Messages.at(0)), "/osc/passGet");
    EXPECT_EQ(Addr(h.Sent[2].Messages.at(0)), "/osc/getOptions");
    // Polls for up to 1000 ms until the PassSet answer's flags have been applied.
    WaitUntil([&] { return h.Device->PasswordFlags() == 64; }, 1000);
    EXPECT_EQ(h.Device->PasswordFlags(), 64u);
    // After renegotiation, the next outgoing packet number is 1.
    EXPECT_EQ(h.Device->Flow().TxPacket(), 1);
}

TEST(OSCDevice, RenegotiationWithoutAnswerFailsAfterSixTries)
{
    TUnitHarness h;
    // No `Unit` answers, so the renegotiation is sent six times and then Connect reports failure.
    EXPECT_FALSE(h.Device->Connect());
    EXPECT_EQ(h.SentTo("/osc/flow").size(), 6u);
    // The password query is never reached when the flow handshake fails.
    EXPECT_TRUE(h.SentTo("/osc/passGet").empty());
    EXPECT_EQ(h.Device->Flow().TxPacket(), 1);
    EXPECT_FALSE(h.Device->IsConnected());
}

TEST(OSCDevice, ReliableSendsWaitForEachOther)
{
    TUnitHarness h;
    h.AnswerEverything();
    ASSERT_TRUE(h.Device->Connect());
    // From here the test sends acknowledgements itself by feeding Flow answers into the server.
    h.Unit = nullptr; // acknowledgements by hand from here
    h.Sent.clear();
    std::vector<int> acked;
    for (int i = 1; i <= 3; ++i)
        h.Device->SendReliableMethods({BuildOSCMethod(OSCGeneral::SetOptions, {int32_t(i)})},
                                      [&acked, i](const TOSCMethods&, TReliableStatus s) {
                                          if (s == rsAcknowledged)
                                              acked.push_back(i);
                                      });
    EXPECT_EQ(h.BundleNumbers(), std::vector<int>{1});
    // The second integer of the Flow answer is the packet the unit expects next; 2 releases bundle
    // 1, which lets bundle 2 go out.
    h.Server->OSCReceiveBytes(AnswerBytes(OSCGeneral::Flow, {int32_t(0), int32_t(2), false, false}));
    EXPECT_EQ(h.BundleNumbers(), (std::vector<int>{1, 2}));
    h.Server->OSCReceiveBytes(AnswerBytes(OSCGeneral::Flow, {int32_t(0), int32_t(3), false, false}));
    h.Server->OSCReceiveBytes(AnswerBytes(OSCGeneral::Flow, {int32_t(0), int32_t(4), false, false}));
    EXPECT_EQ(acked, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(h.Device->IsSendingReliableData());
    // Each bundle: the flow header, then the message.
    ASSERT_EQ(h.Sent[0].Messages.size(), 2u);
    EXPECT_EQ(Addr(h.Sent[0].Messages[1]), "/osc/setOptions");
    // The fourth parameter of each bundle's flow header is expected to be true.
    EXPECT_EQ(h.Sent[0].Messages[0]->OSCParameters(3)->ParamType(), opTrue);
}

TEST(OSCDevice, BlockedTransmissionReportsNotSentAndQueuesNothing)
{
    TUnitHarness h;
    h.AnswerEverything();
    ASSERT_TRUE(h.Device->Connect());
    h.Sent.clear();
    // With transmission blocked, the test expects SendReliableMethods to report rsNotSent straight
    // away rather than queue the bundle.
    h.Device->SetTxAllowed(false);
    std::vector<TReliableStatus> got;
    h.Device->SendReliableMethods({BuildOSCMethod(OSCGeneral::Disconnect, {})},
                                  [&](const TOSCMethods&, TReliableStatus s) { got.push_back(s); });
    EXPECT_EQ(got, std::vector<TReliableStatus>{rsNotSent});
    EXPECT_FALSE(h.Device->IsSendingReliableData());
    EXPECT_TRUE(h.Sent.empty());
    // Turns sending back on before the harness is destroyed.
    h.Device->SetTxAllowed(true);
}

TEST(OSCDevice, AnUnansweringUnitIsGivenUpAndDisconnected)
{
    TUnitHarness h;
    h.AnswerEverything();
    ASSERT_TRUE(h.Device->Connect());
    h.Unit = nullptr;
    h.Sent.clear();
    TReliableStatus status = rsAcknowledged;
    h.Device->SendReliableMethods({BuildOSCMethod(OSCGeneral::SetOptions, {int32_t(1)})},
                                  [&](const TOSCMethods&, TReliableStatus s) { status = s; });
    // Waits for up to 5000 ms of real time for the five transmissions and the give-up that follows
    // them.
    WaitUntil([&] { return !h.Device->IsConnected(); }, 5000);
    EXPECT_EQ(status, rsGivenUp);
    EXPECT_TRUE(h.Device->IsNotResponding());
    EXPECT_FALSE(h.Device->IsConnected());
    EXPECT_FALSE(h.Device->IsSendingReliableData());
    const std::vector<int> numbers = h.BundleNumbers();
    // The count of packet 1 in the sent bundles matches the five transmissions seen in the flow
    // fixture.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 1), 5);
}

TEST(OSCDevice, DiscoveryDataIsNeverSentBackToTheUnit)
{
    // One time-stamp string is shared by the cases that carry a time stamp.
    const QString stamp = TimeStampToHex(46000.25);
    // Each case feeds RefreshFromNetwork one set of discovery values, either before connecting or
    // after a successful Connect.
    const struct {
        const char* what;
        bool connected;
        TStringsData data;
    } cases[] = {
        {"name", false, {{QStringLiteral("name"), QStringLiteral("Stage left")}}},
        {"time stamp", false, {{QStringLiteral("timestamp"), stamp}}},
        {"time stamp, connected", true, {{QStringLiteral("timestamp"), stamp}}},
        {"group cleared", false, {{QStringLiteral("app_ver"), QStringLiteral("1.2.3")}}},
        {"versions and memory", true,
         {{QStringLiteral("dev_ver"), QStringLiteral("2.3.4")}, {QStringLiteral("app_ver"), QStringLiteral("1.0.9")},
          {QStringLiteral("mem_state"), QStringLiteral("1")}, {QStringLiteral("flagsPassword"), QStringLiteral("40")}}},
        {"everything, connected", true,
         {{QStringLiteral("name"), QStringLiteral("Desk")}, {QStringLiteral("timestamp"), stamp},
          {QStringLiteral("dev_ver"), QStringLiteral("2.3.4")}, {QStringLiteral("hard_addr"), QStringLiteral("00:11")}}},
    };
    for (const auto& c : cases) {
        // A fresh harness per case keeps each case's sent packets and device state apart.
        TUnitHarness h;
        h.Device->SetGroup(QStringLiteral("Front")); // discovery clears it
        if (c.connected) {
            h.AnswerEverything();
            ASSERT_TRUE(h.Device->Connect()) << c.what;
        }
        h.Sent.clear();
        h.Device->RefreshFromNetwork(c.data);
        // If something was sent, the failure message names the address of the first message that
        // went out.
        EXPECT_TRUE(h.Sent.empty()) << c.what << ": " << (h.Sent.empty() ? QString() : Addr(h.Sent[0].Messages[0])).toStdString();
    }

    // The user's own changes do go out, once each.
    TUnitHarness h;
    h.AnswerEverything();
    ASSERT_TRUE(h.Device->Connect());
    h.Sent.clear();
    // A time stamp set by the user, unlike one from discovery, must produce exactly one
    // /osc/setTimeStamp.
    h.Device->SetTimeStamp(46001.5);
    EXPECT_EQ(h.SentTo("/osc/setTimeStamp").size(), 1u);
    h.Device->SetName(QStringLiteral("Stage right"));
    const auto info = h.SentTo("/osc/setInfo");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]->OSCParameters(0)->AsString(), "Stage right");
    // Two packets in total: one for the time stamp and one for the name.
    EXPECT_EQ(h.Sent.size(), 2u);
}

TEST(OSCDevice, ReceivedOptionsAreAppliedWithoutEcho)
{
    TUnitHarness h;
    // Options arriving from the unit are stored, but they are not sent back and transmission stays
    // allowed.
    h.Server->OSCReceiveBytes(AnswerBytes(OSCGeneral::SetOptions, {int32_t(5)}));
    EXPECT_EQ(h.Device->Options(), 5u);
    EXPECT_TRUE(h.SentTo("/osc/setOptions").empty());
    EXPECT_TRUE(h.Server->AllowTx());
    // A local change of the options is sent exactly once.
    h.Device->SetOptions(6);
    EXPECT_EQ(h.SentTo("/osc/setOptions").size(), 1u);
}

TEST(OSCDevice, PasswordAnswersKeepOnlyTheFlags)
{
    TUnitHarness h;
    // The PassSet answer carries two integers; only the second, 64, is kept as the flags.
    h.Server->OSCReceiveBytes(AnswerBytes(OSCGeneral::PassSet, {int32_t(1234), int32_t(64)}));
    EXPECT_EQ(h.Device->PasswordFlags(), 64u);
    h.Device->SetPassword(77, 1);
    const auto sent = h.SentTo("/osc/passSet");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]->OSCMethodName().isEmpty()); // unnamed: kept out of the sent history
}

// ---------------------------------------------------------------------------------------------
// Firmware

QByteArray updateFile(const std::vector<std::pair<uint32_t, QByteArray>>& records, int countDelta = 0)
{
    // Builds an update file. It starts with a 4-byte little-endian data count, then each record
    // has a 5-byte header (big-endian address, one length byte) and its data zero-padded to a
    // multiple of 16, and the file ends with an 8-byte zero trailer.
    QByteArray body;
    uint32_t total = 0;
    for (const auto& [addr, data] : records) {
        // The length is a single byte, so each record's data must be shorter than 256 bytes.
        char h[5] = {char(addr >> 24), char(addr >> 16), char(addr >> 8), char(addr), char(data.size())};
        // The pad is (16 - size % 16) % 16: 17 bytes get 15 zeros to make 32, and 32 bytes get
        // none.
        body += QByteArray(h, 5) + data + QByteArray((16 - data.size() % 16) % 16, '\0');
        total += uint32_t(data.size());
    }
    // countDelta makes the header disagree with the records so the parser's consistency check can
    // be tested.
    total += uint32_t(countDelta);
    QByteArray f(4, '\0');
    for (int i = 0; i < 4; ++i)
        f[i] = char(total >> (8 * i));
    return f + body + QByteArray(8, '\0');
}

TEST(Firmware, RecordsMustLieInsideTheFileAndAddUp)
{
    uint32_t count = 0;
    std::vector<TFirmwareRecord> recs;
    const QByteArray good = updateFile({{0x1000, QByteArray(17, 'a')}, {0x2000, QByteArray(32, 'b')}});
    ASSERT_TRUE(ParseFirmwareRecords(good, count, recs));
    // The count covers padded data: 32 for the 17-byte record plus 32 for the second, giving 64 -
    // 15 = 49 with the unpadded length of the first. In other words, 17 + 32 = 49.
    EXPECT_EQ(count, 49u);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].Length, 17);
    // Length keeps the declared 17 while Data holds the 32 padded bytes.
    EXPECT_EQ(recs[0].Data.size(), 32);
    EXPECT_EQ(recs[1].Address, 0x2000u);

    struct Case {
        const char* what;
        QByteArray data;
    } bad[] = {
        {"count above the records", updateFile({{0x1000, QByteArray(17, 'a')}}, 5)},
        {"count below the records", updateFile({{0x1000, QByteArray(17, 'a')}}, -1)},
        {"record running into the trailer", good.left(good.size() - 20) + QByteArray(8, '\0')},
        {"empty record", updateFile({{0x1000, QByteArray()}})},
        {"too short for a header", QByteArray(6, '\0')},
    };
    for (const Case& c : bad)
        EXPECT_FALSE(ParseFirmwareRecords(c.data, count, recs)) << c.what;
}

TEST(Firmware, TransferSendsPaddedRecordsThenRestartsAndWaitsForTheUnit)
{
    TUnitHarness h;
    h.AnswerEverything();
    const QByteArray file = updateFile({{0x10203040, QByteArray(17, 'x')}, {0x10203080, QByteArray(5, 'y')}});
    // Here the return value is false on the path the test expects to succeed, and LastError is
    // printed if it is not.
    EXPECT_FALSE(h.Device->SendFirmwareFile(file, 7, 9)) << qPrintable(h.Device->LastError());
    const auto updates = h.SentTo("/osc/update");
    ASSERT_EQ(updates.size(), 3u);
    // The first update message carries 1, then 22 (17 + 5 unpadded data bytes), then the caller's
    // 7.
    EXPECT_EQ(updates[0]->OSCParameters(0)->AsInt(), 1);
    EXPECT_EQ(updates[0]->OSCParameters(1)->AsInt(), 22);
    EXPECT_EQ(updates[0]->OSCParameters(2)->AsInt(), 7);
    EXPECT_EQ(updates[1]->OSCParameters(0)->ParamType(), opInteger); // ",iiib" on the wire
    EXPECT_EQ(updates[1]->OSCParameters(1)->AsInt(), 17);
    EXPECT_EQ(updates[1]->OSCParameters(2)->AsUInt(), 0x10203040u);
    // The blob carries the padded record: 17 data bytes plus 15 zeros.
    EXPECT_EQ(updates[1]->OSCParameters(3)->AsBlob().size(), 32);
    // The pad-blobs form: four zero bytes after the 32-byte blob.
    bool padded = false;
    // Finds the bundle with the 17-byte record and checks its raw bytes, which should end with the
    // padded data and then four more zero bytes.
    for (const TSentPacket& p : h.Sent)
        if (p.Messages.size() == 2 && Addr(p.Messages[1]) == QLatin1String("/osc/update")
            && p.Messages[1]->OSCParameters(1)->AsInt() == 17)
            padded = p.Bytes.endsWith(QByteArray(17, 'x') + QByteArray(15, '\0') + QByteArray(4, '\0'));
    EXPECT_TRUE(padded);
    EXPECT_EQ(h.SentTo("/osc/restart").size(), 1u);
    // Once the unit has answered after the restart, the device is no longer marked as rebooting.
    EXPECT_FALSE(h.Device->IsRebooting());
}

TEST(Firmware, NothingSentIsNeverSuccess)
{
    TUnitHarness h;
    h.AnswerEverything();
    ASSERT_TRUE(h.Device->Connect());
    h.Device->SetTxAllowed(false);
    const QByteArray file = updateFile({{0x1000, QByteArray(17, 'x')}});
    // With transmission blocked, nothing goes out and the call returns true, the same result as
    // the failure case below.
    EXPECT_TRUE(h.Device->SendFirmwareFile(file, 0, 9));
    EXPECT_TRUE(h.SentTo("/osc/restart").empty());
    h.Device->SetTxAllowed(true);
}

TEST(Firmware, AUnitThatDoesNotComeBackFailsTheUpdate)
{
    TUnitHarness h;
    h.AnswerEverything();
    auto base = h.Unit;
    bool restarted = false;
    // Answers normally until a restart is seen and stays silent afterwards, so the unit never
    // comes back.
    h.Unit = [&](const TSentPacket& p) -> std::vector<QByteArray> {
        for (const auto& m : p.Messages)
            if (Addr(m) == QLatin1String("/osc/restart"))
                restarted = true;
        return restarted ? std::vector<QByteArray>{} : base(p);
    };
    const QByteArray file = updateFile({{0x1000, QByteArray(17, 'x')}});
    EXPECT_TRUE(h.Device->SendFirmwareFile(file, 0, 9));
    EXPECT_TRUE(restarted);
    EXPECT_NE(h.Device->LastError().indexOf(QStringLiteral("did not come back")), -1);
}

// A valid update file of that type (trailer with the type and the CRC the check expects).
QByteArray typedUpdateFile(uint16_t type, const QByteArray& data)
{
    QByteArray f = updateFile({{0x1000, data}});
    // The type goes little-endian into the first two trailer bytes.
    f[f.size() - 8] = char(type & 0xFF);
    f[f.size() - 7] = char(type >> 8);
    // The CRC field is zeroed before the CRC is computed over the whole file, then the CRC is
    // written little-endian into those last four bytes.
    std::fill(f.end() - 4, f.end(), '\0');
    const uint32_t crc = FileCRC32Stream(reinterpret_cast<const uint8_t*>(f.constData()), size_t(f.size()));
    for (int i = 0; i < 4; ++i)
        f[f.size() - 4 + i] = char(crc >> (8 * i));
    return f;
}

TEST(Firmware, UpdateSendsTheThreeFilesAndSkipsTheFirstOnAnEmptyUnit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Points firmware lookup at the temporary folder; it is reset to an empty path at the end of
    // the test.
    SetFirmwareFolder(dir.path());
    auto write = [&](const QString& name, uint16_t type) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file carries one 20-byte record filled with its own type value.
        f.write(typedUpdateFile(type, QByteArray(20, char(type))));
    };
    write(QStringLiteral("updater.dest"), 8);
    write(QStringLiteral("updaterB.dest"), 2);
    write(QStringLiteral("updater9_1.dest"), 9);
    ASSERT_TRUE(CheckUpdateFile(dir.filePath(QStringLiteral("updater9_1.dest")), 9).Valid);

    struct Case {
        const char* memState;
        std::vector<int> addressValues;
    } cases[] = {{"1", {0, 51, 0}}, {"3", {51, 0}}};
    for (const Case& c : cases) {
        TUnitHarness h;
        h.AnswerEverything();
        // The type names no expected firmware: the part counts differ, so the unit counts as older.
        h.Device->RefreshFromNetwork({{QStringLiteral("dev_ver"), QStringLiteral("1.9.51")},
                                      {QStringLiteral("app_ver"), QStringLiteral("1.0.0")},
                                      {QStringLiteral("mem_state"), QString::fromLatin1(c.memState)}});
        EXPECT_EQ(h.Device->UpdateFirmware(), urUpdated) << qPrintable(h.Device->LastError());
        std::vector<int> begun;
        // A message whose first parameter is 1 begins a file transfer; its third parameter is
        // collected.
        for (const auto& m : h.SentTo("/osc/update"))
            if (m->OSCParameters(0)->AsInt() == 1)
                begun.push_back(m->OSCParameters(2)->AsInt());
        EXPECT_EQ(begun, c.addressValues) << c.memState;
        // One restart is expected per transferred file.
        EXPECT_EQ(h.SentTo("/osc/restart").size(), c.addressValues.size());
        EXPECT_FALSE(h.Device->IsUpdating());
    }

    // A missing file stops the update before anything is sent.
    QFile::remove(dir.filePath(QStringLiteral("updaterB.dest")));
    TUnitHarness h;
    h.AnswerEverything();
    h.Device->RefreshFromNetwork({{QStringLiteral("dev_ver"), QStringLiteral("1.9.51")},
                                  {QStringLiteral("mem_state"), QStringLiteral("1")}});
    // With updaterB.dest gone, the update fails before any update message is sent.
    EXPECT_EQ(h.Device->UpdateFirmware(), urFailed);
    EXPECT_TRUE(h.SentTo("/osc/update").empty());
    EXPECT_NE(h.Device->LastError().indexOf(QStringLiteral("Update File not found or corrupted.")), -1);
    SetFirmwareFolder(QString());
}

TEST(PacedSends, ABurstLeavesInOrderSpacedWhileTheLoopRuns)
{
    TUnitHarness h;
    // The clock step is set to zero so the harness clock moves only when the test changes ClockNs.
    h.ClockStepNs = 0;
    // Converts the pacing from milliseconds to the harness clock's nanoseconds.
    const qint64 paceNs = qint64(DeviceTiming().PlainSendPacingMs) * 1000000;
    const int n = 6;
    std::vector<QByteArray> expected;
    for (int i = 0; i < n; ++i) {
        TOSCMethods m{BuildOSCMethod(OSCGeneral::SetOptions, {int32_t(i)})};
        expected.push_back(m.front()->AsOSCBytes());
        // SendMethods returns at once for every message of the burst, even those that are only
        // queued.
        EXPECT_TRUE(h.Device->SendMethods(m));
    }
    // The first leaves at once; the others wait, and the caller was not held.
    ASSERT_EQ(h.Sent.size(), 1u);
    EXPECT_EQ(PendingPacedSends(), n - 1);

    // A main-thread ticker moves the clock a quarter of the spacing per turn of the loop and
    // then does what the pacing timer does when it fires.
    auto* server = dynamic_cast<TOSCServer*>(h.Server.get());
    ASSERT_TRUE(server);
    int ticks = 0;
    std::vector<int> ticksAtSend;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        // A quarter of the spacing per tick means a queued send needs at least four ticks before
        // it becomes due.
        h.ClockNs += paceNs / 4;
        const size_t before = h.Sent.size();
        server->DrainPaced();
        if (h.Sent.size() != before)
            ticksAtSend.push_back(ticks);
    });
    // An interval of zero fires on each turn of the event loop that WaitUntil keeps running.
    ticker.start(0);
    WaitUntil([&] { return h.Sent.size() >= size_t(n); }, 10000);
    ticker.stop();
    ASSERT_EQ(h.Sent.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(h.Sent[size_t(i)].Bytes, expected[size_t(i)]) << i;
        if (i > 0) {
            const qint64 gap = h.Sent[size_t(i)].AtNs - h.Sent[size_t(i - 1)].AtNs;
            EXPECT_GE(gap, paceNs) << i;
            // A send leaves on the first tick at or after its due time, so it can be up to one
            // quarter-step late.
            EXPECT_LE(gap, paceNs + paceNs / 4) << i;
        }
    }
    // The loop turned between two sends.
    ASSERT_EQ(ticksAtSend.size(), size_t(n - 1));
    for (size_t i = 1; i < ticksAtSend.size(); ++i)
        EXPECT_GE(ticksAtSend[i] - ticksAtSend[i - 1], 4) << i;
    EXPECT_EQ(PendingPacedSends(), 0);

    // An unpaced send does not wait for the pacing, but never overtakes a queued one.
    h.ClockNs = h.Sent.back().AtNs;
    EXPECT_TRUE(h.Device->SendMethods({BuildOSCMethod(OSCGeneral::SetOptions, {int32_t(10)})}));
    // With 0 as its second argument, message 11 is expected to leave right after message 10 and at
    // the same instant, not before it.
    EXPECT_TRUE(h.Server->OSCSendPaced({BuildOSCMethod(OSCGeneral::SetOptions, {int32_t(11)})}, 0));
    EXPECT_EQ(h.Sent.size(), size_t(n)); // behind the paced one still waiting
    h.ClockNs += paceNs;
    // WaitUntil reports wrDone once both messages have gone out within the 10000 ms limit.
    ASSERT_EQ(WaitUntil([&] { return h.Sent.size() == size_t(n + 2); }, 10000), wrDone);
    EXPECT_EQ(h.Sent[size_t(n)].Messages[0]->OSCParameters(0)->AsInt(), 10);
    EXPECT_EQ(h.Sent[size_t(n + 1)].Messages[0]->OSCParameters(0)->AsInt(), 11);
    EXPECT_EQ(h.Sent[size_t(n + 1)].AtNs, h.Sent[size_t(n)].AtNs);
}

} // namespace

int main(int argc, char** argv)
{
    // The application object provides the event loop that QTimer and WaitUntil rely on.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
