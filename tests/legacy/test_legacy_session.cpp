// The acknowledged session with an older unit: the core's steps on a fake clock, then the
// client's timers, events and firmware check on a fake transport.
#include "core/wait_helper.h"
#include "legacy/vexo_client.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// A datagram the unit would send, big-endian unless told otherwise.
QByteArray unitPacket(uint16_t code, uint32_t num, TEndianNessType order = enBigEndian, const QByteArray& extra = {})
{
    // Builds an object of the layout LegacyParseLayout gives for code, held by unique_ptr so it is
    // freed once encoded; the static_cast relies on that layout deriving from pkt_postCabecera.
    std::unique_ptr<pkt_postCabecera> p(static_cast<pkt_postCabecera*>(LegacyParseLayout(code)->Create()));
    p->prot = LegacyProtocolMagic;
    p->vProt = 9;
    p->orden = code;
    p->cabeceraSize = 16;
    p->numPacket = num;
    p->AdditionalData = extra;
    // EncodePacket writes the fields in the chosen byte order; IgnoresWhatIsNotItsBusiness passes
    // a little-endian ACK to show the core drops it.
    return EncodePacket(*p, order);
}

// An ACK's number names the next packet the sender awaits, so ack(1) releases packet 0 and ack(n)
// releases packet n-1.
QByteArray ack(uint32_t num, TEndianNessType order = enBigEndian)
{
    return unitPacket(lcAck, num, order);
}

// Drives TLegacySessionCore with a clock the test sets by hand, keeps every transmitted datagram
// in Wire and every posted note in Notes, and lets a test make transmission fail through
// TransmitOk.
struct TCoreHarness {
    int64_t Clock = 0;
    TLegacySessionCore Core;
    std::vector<QByteArray> Wire;
    std::vector<TLegacyNote> Notes;
    bool TransmitOk = true;

    TCoreHarness()
    {
        // The core reads the time through Now, so each test decides every instant by moving Clock
        // itself.
        Core.Now = [this] { return Clock; };
        // The datagram is recorded even when TransmitOk is false, so a test still sees what the
        // core tried to send before the loss.
        Core.Transmit = [this](const QByteArray& b) {
            Wire.push_back(b);
            return TransmitOk;
        };
        Core.Post = [this](TLegacyNote&& n) { Notes.push_back(std::move(n)); };
        // Restart then Open leaves an open session with fresh counters;
        // StaleAcknowledgementOfAnEarlierSessionIsRefused calls the same pair to reconnect.
        Core.Restart();
        Core.Open();
    }
    // Queues an empty header under code and returns what the core's Send returns, false after
    // Close.
    bool Send(uint16_t code = lcPing)
    {
        pkt_postCabecera p;
        return Core.Send(p, code, 9);
    }
    // Runs the 5 ms send step until the clock reaches ms.
    void RunUntil(int64_t ms)
    {
        // Steps before advancing, so a step runs at the starting clock: from 0, RunUntil(500) runs
        // 100 steps at 0, 5, ... 495 and leaves Clock at 500; a target at or below Clock runs
        // none.
        while (Clock < ms) {
            Core.SendStep();
            Clock += 5;
        }
    }
    // Reads the code from bytes 4 and 5 of an encoded datagram, big-endian; Num reads the packet
    // number from bytes 8 to 11, so both need at least 12 bytes.
    static uint16_t Code(const QByteArray& b) { return uint16_t((uint8_t(b[4]) << 8) | uint8_t(b[5])); }
    static uint32_t Num(const QByteArray& b)
    {
        return (uint32_t(uint8_t(b[8])) << 24) | (uint32_t(uint8_t(b[9])) << 16) | (uint32_t(uint8_t(b[10])) << 8)
            | uint8_t(b[11]);
    }
    // Packet numbers of the lnSent notes, in the order the core posted them.
    std::vector<uint32_t> SentNotes() const
    {
        std::vector<uint32_t> r;
        for (const auto& n : Notes)
            if (n.Kind == lnSent)
                r.push_back(Num(n.Bytes));
        return r;
    }
    int Count(TLegacyNoteKind k) const
    {
        return int(std::count_if(Notes.begin(), Notes.end(), [k](const TLegacyNote& n) { return n.Kind == k; }));
    }
};

TEST(LegacySessionCore, NumbersStopsAndWaitsAndReleasesInOrder)
{
    TCoreHarness h;
    // Three packets queued before any step; only number 0 may go out, and 500 ms is short of the
    // 1000 ms resend gap, so nothing is repeated.
    ASSERT_TRUE(h.Send());
    ASSERT_TRUE(h.Send());
    ASSERT_TRUE(h.Send());
    h.RunUntil(500);
    ASSERT_EQ(h.Wire.size(), 1u) << "one packet in flight";
    EXPECT_EQ(TCoreHarness::Num(h.Wire[0]), 0u);
    // Compares the bytes before the packet number with a fixed image of the header.
    EXPECT_EQ(h.Wire[0].left(8), QByteArray::fromHex("4542000900060010"));

    // Each ACK n releases packet n-1 and the next steps transmit packet n; ACK 3 releases packet 2
    // with nothing left behind, so three datagrams in all and an empty queue.
    for (uint32_t n = 1; n <= 3; ++n) {
        h.Core.ReceiveStep(ack(n));
        h.RunUntil(h.Clock + 10);
    }
    ASSERT_EQ(h.Wire.size(), 3u);
    EXPECT_EQ(TCoreHarness::Num(h.Wire[1]), 1u);
    EXPECT_EQ(TCoreHarness::Num(h.Wire[2]), 2u);
    EXPECT_EQ(h.SentNotes(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(h.Core.QueueCount(), 0);
}

TEST(LegacySessionCore, ResendsEverySecondTenTimesThenLost)
{
    TCoreHarness h;
    h.Send();
    std::vector<int64_t> times;
    // Steps every 5 ms up to 15 s, noting the clock each time Wire grows.
    while (h.Clock < 15000) {
        const size_t before = h.Wire.size();
        h.Core.SendStep();
        if (h.Wire.size() > before)
            times.push_back(h.Clock);
        h.Clock += 5;
    }
    // Ten transmissions of the one packet, the first and nine resends, each 1000 ms after the one
    // before; nothing more goes out before 15000 ms.
    ASSERT_EQ(times.size(), 10u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 1000);
    for (const QByteArray& b : h.Wire)
        EXPECT_EQ(b, h.Wire.front()) << "a resend keeps its number";
    EXPECT_EQ(h.Count(lnLost), 1) << "lost once, not once per step";
    // The loss note carries the generation of the session it belongs to.
    EXPECT_EQ(h.Notes.front().Generation, h.Core.Generation());
}

TEST(LegacySessionCore, AcknowledgesEveryPacketDeliversEachOnce)
{
    TCoreHarness h;
    // Trace: 0 is taken and the core awaits 1, so ACK 1; the resend of 0 and the early 5 are not
    // taken and each draws ACK 1 again; 1 is taken, so ACK 2. That gives two lnReceived notes, and
    // both refused packets count under Duplicates.
    h.Core.ReceiveStep(unitPacket(lcReplyRead, 0, enBigEndian, "abc"));
    h.Core.ReceiveStep(unitPacket(lcReplyRead, 0)); // the unit's resend
    h.Core.ReceiveStep(unitPacket(lcReplyRead, 5)); // out of order
    h.Core.ReceiveStep(unitPacket(lcReplyRead, 1));
    h.Send(); // an application packet waits behind the ACKs
    h.RunUntil(100);
    std::vector<uint32_t> acks;
    for (const QByteArray& b : h.Wire)
        if (TCoreHarness::Code(b) == lcAck)
            acks.push_back(TCoreHarness::Num(b));
    EXPECT_EQ(acks, (std::vector<uint32_t>{1, 1, 1, 2})) << "each ACK names the next packet awaited";
    EXPECT_EQ(TCoreHarness::Code(h.Wire.front()), lcAck) << "ACKs go before the waiting packet";
    EXPECT_EQ(h.Count(lnReceived), 2);
    EXPECT_EQ(h.Core.Duplicates(), 2u);
    EXPECT_EQ(h.Core.Counter(TLegacySessionCore::cExpected), 2u);
}

TEST(LegacySessionCore, IgnoresWhatIsNotItsBusiness)
{
    TCoreHarness h;
    h.Send();
    h.RunUntil(10);
    const QByteArray ignored[] = {
        ack(1, enLittleEndian), // the session speaks big-endian only
        unitPacket(lcReplyDiscover, 0), // discovery replies are handled elsewhere
        ack(1).left(15),
        QByteArray::fromHex("0000000900190010000000010000000000"),
    };
    for (const QByteArray& d : ignored)
        h.Core.ReceiveStep(d);
    // Had any of them been taken as ACK 1, packet 0 would be released and cAcked raised; Wire
    // still holding one datagram shows no ACK went back either.
    h.RunUntil(500);
    EXPECT_EQ(h.Core.Counter(TLegacySessionCore::cAcked), 0u);
    EXPECT_EQ(h.Core.Counter(TLegacySessionCore::cExpected), 0u);
    EXPECT_TRUE(h.Notes.empty());
    EXPECT_EQ(h.Wire.size(), 1u);
    h.Core.ReceiveStep(ack(1));
    h.RunUntil(520);
    EXPECT_EQ(h.SentNotes(), (std::vector<uint32_t>{0}));

    // After Close a received packet raises no lnReceived note and Send returns false.
    h.Core.Close();
    h.Core.ReceiveStep(unitPacket(lcReplyRead, 0));
    EXPECT_EQ(h.Count(lnReceived), 0);
    EXPECT_FALSE(h.Send()) << "a closed session queues nothing";
}

TEST(LegacySessionCore, AcknowledgementsOutsideTheWindowReleaseNothing)
{
    struct Case {
        const char* Name;
        uint32_t Ack;
        bool Counts;
    };
    // Packets 0 and 1 were acknowledged, 2 is in flight, 3 waits: c2 = 2, c3 = 2.
    const Case cases[] = {
        {"behind the last", 1, false},
        {"the same again", 2, true},
        {"the packet in flight", 3, true},
        {"past the packet in flight", 4, false},
        {"forged far ahead", 50, false},
        {"wrapped", 0xFFFFFFFFu, false},
    };
    // A fresh harness per case: ACK 1 and ACK 2 release packets 0 and 1 in turn, leaving 2 in
    // flight and 3 queued.
    for (const Case& c : cases) {
        TCoreHarness h;
        for (int i = 0; i < 4; ++i)
            h.Send();
        h.RunUntil(10);
        h.Core.ReceiveStep(ack(1));
        h.RunUntil(20);
        h.Core.ReceiveStep(ack(2));
        h.RunUntil(30);
        ASSERT_EQ(h.Core.Counter(TLegacySessionCore::cInFlight), 2u);
        h.Core.ReceiveStep(ack(c.Ack));
        h.RunUntil(40);
        const uint32_t acked = h.Core.Counter(TLegacySessionCore::cAcked);
        // An ACK counts when it lies between the acknowledged count and one past the packet in
        // flight, 2 to 3 here: ACK 2 leaves cAcked at 2, ACK 3 raises it to 3 with a third lnSent
        // note, and 1, 4, 50 and the wrapped value leave it at 2.
        EXPECT_EQ(acked, c.Counts ? c.Ack : 2u) << c.Name;
        EXPECT_EQ(h.SentNotes().size(), c.Counts ? c.Ack : 2u) << c.Name;
    }

    // Nothing sent yet: no acknowledgement counts.
    TCoreHarness idle;
    // No send step has run, so nothing is in flight and ACK 1 releases nothing.
    idle.Send();
    idle.Core.ReceiveStep(ack(1));
    EXPECT_EQ(idle.Core.Counter(TLegacySessionCore::cAcked), 0u);
}

TEST(LegacySessionCore, StaleAcknowledgementOfAnEarlierSessionIsRefused)
{
    TCoreHarness h;
    // Five packets sent and acknowledged one by one before the reconnect.
    for (uint32_t n = 0; n < 5; ++n) {
        h.Send();
        h.RunUntil(h.Clock + 10);
        h.Core.ReceiveStep(ack(n + 1));
    }
    h.RunUntil(h.Clock + 10);
    const uint32_t first = h.Core.Generation();
    // Reconnect: counters start again; the unit's late ACK 5 of the old session arrives.
    h.Core.Restart();
    h.Core.Open();
    EXPECT_NE(h.Core.Generation(), first);
    pkt_connect c;
    h.Core.Send(c, lcConnect, 9);
    h.Send();
    h.RunUntil(h.Clock + 10);
    h.Notes.clear();
    // In the new generation only the Connect, numbered 0, is in flight, so ACK 5 lies past one
    // beyond it and releases nothing, though it fits the old session's count.
    h.Core.ReceiveStep(ack(5));
    h.RunUntil(h.Clock + 50);
    EXPECT_TRUE(h.SentNotes().empty()) << "the Connect was never acknowledged";
    EXPECT_EQ(h.Core.Counter(TLegacySessionCore::cAcked), 0u);
    h.Core.ReceiveStep(ack(1));
    h.RunUntil(h.Clock + 10);
    EXPECT_EQ(h.SentNotes(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(h.Notes.front().Generation, h.Core.Generation());
}

TEST(LegacySessionCore, DisconnectAtTheHeadGoesOnceAndDropsTheRest)
{
    TCoreHarness h;
    h.Send();
    pkt_postCabecera d;
    h.Core.Send(d, lcDisconnect, 9);
    h.Send();
    // Ping 0 heads the queue unacknowledged, so by 2500 ms it went at 0, 1000 and 2000 while the
    // Disconnect and the second ping waited.
    h.RunUntil(2500);
    EXPECT_EQ(h.Wire.size(), 3u) << "the head resent while unacknowledged";
    h.Core.ReceiveStep(ack(1));
    // ACK 1 releases the ping; the Disconnect then goes once, the ping queued after it is dropped,
    // and nothing is resent up to 6000 ms.
    h.RunUntil(2600);
    ASSERT_EQ(h.Wire.size(), 4u);
    EXPECT_EQ(TCoreHarness::Code(h.Wire.back()), lcDisconnect);
    EXPECT_EQ(h.Core.QueueCount(), 0);
    h.RunUntil(6000);
    EXPECT_EQ(h.Wire.size(), 4u);
}

TEST(LegacySessionCore, IdlePingAndSilence)
{
    TCoreHarness h;
    const TLegacyTiming& t = h.Core.Timing();
    // One millisecond before IdlePingMs of silence Tick queues nothing; at exactly IdlePingMs it
    // queues a ping.
    h.Clock = t.IdlePingMs - 1;
    h.Core.Tick();
    EXPECT_EQ(h.Core.QueueCount(), 0);
    h.Clock = t.IdlePingMs;
    h.Core.Tick();
    ASSERT_EQ(h.Core.QueueCount(), 1);
    EXPECT_EQ(h.Core.Queue().front().Code, lcPing);
    h.Core.SendStep();
    // The unit acknowledges: heard at IdlePingMs, so silence counts from there.
    h.Core.ReceiveStep(ack(1));
    h.Core.SendStep();
    // Silence counts from the ACK heard at IdlePingMs, so loss comes at IdlePingMs + SilenceLostMs
    // exactly and not a millisecond earlier.
    h.Clock = t.IdlePingMs + t.SilenceLostMs - 1;
    h.Core.Tick();
    EXPECT_EQ(h.Count(lnLost), 0);
    h.Clock = t.IdlePingMs + t.SilenceLostMs;
    h.Core.Tick();
    EXPECT_EQ(h.Count(lnLost), 1);
}

TEST(LegacySessionCore, FailedTransmissionLosesTheSession)
{
    TCoreHarness h;
    h.TransmitOk = false;
    h.Send();
    // The first send step whose Transmit fails posts a loss at once, without waiting for resends.
    h.Core.SendStep();
    EXPECT_EQ(h.Count(lnLost), 1);
}

// ---- the client ----

class TFakeClient : public TVexoClient {
public:
    using TVexoClient::TVexoClient;
    // Shutdown runs here, while Wire and the SendDatagram override still exist; called from the
    // base destructor it would not reach this class's override.
    ~TFakeClient() override { Shutdown(); }
    // Reports the unit reachable so Connect does not stop on the reachability check.
    bool CanReachDevice() const override { return true; }
    std::vector<QByteArray> Wire;
    bool TransmitOk = true;
    std::vector<uint16_t> Codes() const
    {
        std::vector<uint16_t> r;
        for (const QByteArray& b : Wire)
            r.push_back(TCoreHarness::Code(b));
        return r;
    }
    // Feeds the client a discovery reply with these three versions, which NotUpdated and the
    // firmware gate then read.
    void Identify(uint16_t vProt, uint16_t vBoot, uint8_t vDisp)
    {
        pkt_respuestaDiscover d;
        d.vProt = vProt;
        d.vBootloader = vBoot;
        d.vDisp = vDisp;
        UpdateFromDiscover(d, QStringLiteral("127.0.0.2"));
    }

protected:
    // Every datagram the client transmits lands here in order; returning TransmitOk lets a test
    // fail the link.
    bool SendDatagram(const QByteArray& bytes) override
    {
        Wire.push_back(bytes);
        return TransmitOk;
    }
};

// A 1 ms send step and message tick keep the waits in these tests short.
TLegacyTiming fastTiming()
{
    TLegacyTiming t;
    t.SendStepMs = 1;
    t.MessageTickMs = 1;
    t.ResendAfterMs = 1000; // no resend in these tests: the fake unit answers at once
    return t;
}

// True only when WaitUntil reports wrDone, the predicate having held before ms elapsed.
bool waitFor(const std::function<bool()>& pred, int ms = 5000)
{
    return WaitUntil(pred, ms) == wrDone;
}

TEST(LegacyClient, NotUpdatedClassifiesTheFirmware)
{
    struct Case {
        uint16_t VProt, VBoot;
        uint8_t VDisp;
        int Want;
    };
    const Case cases[] = {
        {9, 14, 1, 0}, {9, 13, 1, 1}, {9, 15, 1, 2}, {8, 14, 1, 3}, {10, 14, 1, 4},
        {9, 14, 2, 2}, // newer than the newest this program knows (1)
        {9, 14, 0, 1},
    };
    // Results the table expects: 9/14/1 gives 0; a bootloader of 13 or a vDisp of 0 gives 1; a
    // bootloader of 15 or a vDisp of 2 gives 2; vProt 8 gives 3 and vProt 10 gives 4.
    for (const Case& c : cases) {
        TFakeClient client(fastTiming());
        client.Identify(c.VProt, c.VBoot, c.VDisp);
        EXPECT_EQ(client.NotUpdated(), c.Want) << c.VProt << "/" << c.VBoot << "/" << int(c.VDisp);
    }
    pkt_respuestaDiscover d;
    d.vProt = 6;
    d.vHardware = 255;
    d.timeStampHW = 0x40E6F5A0; // a finite date, ignored below version 7
    TFakeClient old(fastTiming());
    // With vProt 6 the reply's hardware version 255 and timestamp are both cleared to 0.
    old.UpdateFromDiscover(d, QString());
    EXPECT_EQ(old.VHardware(), 0);
    EXPECT_EQ(old.TimeStampRaw(), 0u);
    d.vProt = 9;
    d.timeStampHW = 0x7FF80000; // NaN
    // At vProt 9 a NaN high word still yields raw 0; a finite one keeps both words, high first, so
    // 0x40E6F5A0 and 0x12345678 give 0x40E6F5A012345678.
    old.UpdateFromDiscover(d, QString());
    EXPECT_EQ(old.TimeStampRaw(), 0u);
    d.timeStampHW = 0x40E6F5A0;
    d.timeStampLW = 0x12345678;
    old.UpdateFromDiscover(d, QString());
    EXPECT_EQ(old.TimeStampRaw(), 0x40E6F5A012345678ull) << "kept as its exact image";
}

TEST(LegacyClient, OnlyApplicationPacketsWaitForCurrentFirmware)
{
    TFakeClient c(fastTiming());
    pkt_peticionLectura r;
    EXPECT_FALSE(c.enviaPkt(r, lcRead)) << "closed session";
    // Bootloader 13 is the case NotUpdated reports as 1; then reads, page reads and SetTimeStamp
    // are refused while Ping and a forced read are queued.
    c.Identify(9, 13, 1); // needs an update
    ASSERT_TRUE(c.Connect());
    EXPECT_FALSE(c.enviaPeticionLectura(1, 0, 8, 0));
    EXPECT_FALSE(c.enviaLecturaPaginas(0));
    EXPECT_FALSE(c.SetTimeStamp(1));
    EXPECT_TRUE(c.SendPing());
    EXPECT_TRUE(c.enviaPeticionLectura(1, 0, 8, 0, LegacyOptionForce));
    // Every packet acknowledged as it comes; the Reset then goes too.
    c.fOnPacketSent = [&](TVexoClient*, const pkt_postCabecera& p, const QByteArray&) {
        if (p.orden == lcRead)
            c.ResetDevice();
    };
    uint32_t acked = 0;
    // Plays the unit: when the newest datagram is not an ACK and carries the number next in line,
    // acknowledge it with one more; the loop ends once the session closes after the Reset.
    ASSERT_TRUE(waitFor([&] {
        if (!c.Wire.empty() && TCoreHarness::Code(c.Wire.back()) != lcAck && TCoreHarness::Num(c.Wire.back()) == acked) {
            ++acked;
            c.RecibeDatos(ack(acked));
        }
        return !c.IsConnected();
    }));
    // The list holds no ACK from the client, since the unit here only ever sent ACKs.
    EXPECT_EQ(c.Codes(), (std::vector<uint16_t>{lcConnect, lcPing, lcRead, lcReset}));
    pkt_peticionLectura sent;
    ASSERT_TRUE(sent.LoadFromStream(c.Wire[2], enBigEndian));
    EXPECT_EQ(sent.options, 0u) << "the local flag never reaches the wire";
    EXPECT_EQ(sent.vProt, 9);
}

TEST(LegacyClient, EventsInOrderAndAReconnectForgetsTheOldSession)
{
    TLegacyTiming t = fastTiming();
    std::vector<QString> events; // outlives the client, whose shutdown still reports
    TFakeClient c(t);
    c.Identify(9, 14, 1);
    c.fOnConnected = [&](TVexoClient*) { events.push_back("connected"); };
    c.fOnAfterConnect = [&](TVexoClient*) { events.push_back("after-connect"); };
    c.fOnPacketReceived = [&](TVexoClient*, const pkt_postCabecera& p, const QByteArray& d) {
        events.push_back(QStringLiteral("received %1 %2").arg(p.numPacket).arg(QString::fromLatin1(d.toHex())));
    };
    c.fOnDisconnected = [&](TVexoClient*, bool forced) { events.push_back(forced ? "lost" : "closed"); };
    c.fOnDeviceNotify = [&](TVexoClient*, TVexoDeviceEvent e) { events.push_back(QStringLiteral("notify %1").arg(e)); };

    ASSERT_TRUE(c.Connect());
    // ACK 1 releases the Connect, which raises connected and then after-connect.
    c.RecibeDatos(ack(1));
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    // The same reply twice: delivered once, as number 0 with its two data bytes shown in hex.
    c.RecibeDatos(unitPacket(lcReplyRead, 0, enBigEndian, "\x01\x02"));
    c.RecibeDatos(unitPacket(lcReplyRead, 0, enBigEndian, "\x01\x02"));
    ASSERT_TRUE(waitFor([&] { return events.size() >= 3; }));
    EXPECT_EQ(events, (std::vector<QString>{"connected", "after-connect", "received 0 0102"}));

    // The unit is gone; the transmission fails, the session is lost.
    c.TransmitOk = false;
    // This ping's failed transmission loses the session, reported as forced.
    c.SendPing();
    ASSERT_TRUE(waitFor([&] { return !c.IsConnected(); }));
    EXPECT_EQ(events.back(), QStringLiteral("lost"));

    // A datagram of the old session still waiting when the new one opens is dropped with it.
    c.TransmitOk = true;
    // Had it been taken into the new session as number 0, it would raise a received event and move
    // cExpected to 1; the checks below show neither.
    c.RecibeDatos(unitPacket(lcReplyRead, 0, enBigEndian, "\xee"));
    events.clear();
    ASSERT_TRUE(c.Connect());
    // processEvents and a 100 ms wait let any queued work run before the checks; after-connect is
    // absent because nothing acknowledges this Connect.
    QCoreApplication::processEvents();
    WaitUntil(nullptr, 100);
    EXPECT_EQ(events, (std::vector<QString>{"connected"}));
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.Core().Counter(TLegacySessionCore::cExpected), 0u);
}

TEST(LegacyClient, DisconnectWaitsForItsTurnShutdownDoesNotAsk)
{
    // Stays -1 until fOnDisconnected runs, then 0 for a requested close and 1 for a forced one.
    int closed = -1;
    int notified = 0;
    TFakeClient c(fastTiming());
    c.Identify(9, 14, 1);
    c.fOnDisconnected = [&](TVexoClient*, bool forced) { closed = forced; };
    bool asked = false;
    c.fOnBeforeDisconnect = [&](TVexoClient*, bool& can) {
        asked = true;
        can = false;
    };
    ASSERT_TRUE(c.Connect());
    c.Disconnect();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(c.IsConnected()) << "the handler refused";

    c.fOnBeforeDisconnect = nullptr;
    c.Disconnect();
    // The Connect is still unacknowledged: the Disconnect waits behind it.
    WaitUntil(nullptr, 120);
    EXPECT_TRUE(c.IsConnected());
    // ACK 1 releases the Connect, the Disconnect goes out, and the close is reported as not
    // forced.
    c.RecibeDatos(ack(1));
    ASSERT_TRUE(waitFor([&] { return !c.IsConnected(); }));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(c.Codes().back(), lcDisconnect);

    // Shutdown closes at once even when a handler would refuse forever.
    TFakeClient d(fastTiming());
    d.Identify(9, 14, 1);
    d.fOnBeforeDisconnect = [](TVexoClient*, bool& can) { can = false; };
    d.fOnDeviceNotify = [&](TVexoClient*, TVexoDeviceEvent e) { notified += e == deRemovedDevice; };
    ASSERT_TRUE(d.Connect());
    d.SendPing();
    // Shutdown skips fOnBeforeDisconnect, reports deRemovedDevice once and still transmits a
    // Disconnect, though the Connect and ping were never acknowledged.
    d.Shutdown();
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(d.Codes().back(), lcDisconnect);
}

} // namespace

// A QCoreApplication exists before any test so the client's timers and
// QCoreApplication::processEvents have an application to run under.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
