/*
 * Tests for mDNS/DNS-SD discovery: decoding DNS messages into records and services, encoding
 * questions, and the service list that reports added, redetected, changed and removed services.
 * Msg writes raw DNS bytes so that names, compression pointers and lengths can be placed exactly,
 * and unitAnswer builds an SRV, A and TXT answer for one instance. ListFixture connects a
 * TDNSServices list to a TDNSSDClient with the own backend and replaces the list's clock with a
 * counter the test advances. It feeds datagrams through HandleDatagram followed by CheckEvents, so
 * notifications can be checked as soon as receive returns. Other tests cover how the question
 * class is chosen and how timing scales.
 */
#include "devices/system_mdnssd.h"
#include "devices/winapi_mdns_sd.h"
#include "devices/winapi_mdns_sd_bonjour.h"
#include "devices/winapi_mdns_sd_custom.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

namespace {

// Builds DNS messages byte by byte, so tests can place names and pointers exactly.
struct Msg {
    // Raw message bytes; pos() is an offset into them that can serve as a compression pointer
    // target.
    QByteArray b;
    Msg& u8(int v)
    {
        b.append(char(v));
        return *this;
    }
    // Big-endian, as DNS requires: u16(9000) writes 0x23 then 0x28.
    Msg& u16(int v) { return u8((v >> 8) & 0xFF).u8(v & 0xFF); }
    Msg& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    // Twelve-byte header: id 0, flags, then the question, answer, authority and additional counts.
    // The first name after it therefore starts at offset 12.
    Msg& header(int qd, int an, int ns = 0, int ar = 0, int flags = 0x8400)
    {
        return u16(0).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Plain labels, ended by a zero byte unless a pointer follows.
    Msg& labels(const QString& name, bool terminate = true)
    {
        // Empty parts are skipped, so a trailing dot such as in "unit7.LOCAL." adds no empty
        // label.
        for (const QString& l : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
            QByteArray t = l.toUtf8();
            // The length byte counts UTF-8 bytes, not characters.
            u8(int(t.size()));
            b.append(t);
        }
        if (terminate)
            u8(0);
        return *this;
    }
    // Two-byte pointer with the top two bits set followed by the 14-bit offset: ptr(12) writes C0
    // 0C.
    Msg& ptr(int offset) { return u8(0xC0 | (offset >> 8)).u8(offset & 0xFF); }
    int pos() const { return int(b.size()); }
    // A record head: the name must already be written.
    Msg& rr(int type, uint32_t ttl, const QByteArray& rdata, int klass = 0x8001)
    {
        u16(type).u16(klass).u32(ttl).u16(int(rdata.size()));
        b.append(rdata);
        return *this;
    }
};

// SRV rdata: priority 0, weight 0, the port, then the target as uncompressed labels.
QByteArray srvData(int port, const QString& target)
{
    Msg m;
    m.u16(0).u16(0).u16(port).labels(target);
    return m.b;
}

// TXT rdata: each string as a length byte followed by its UTF-8 bytes; an empty string becomes a
// single zero byte.
QByteArray txtData(const QStringList& strings)
{
    Msg m;
    for (const QString& s : strings) {
        QByteArray t = s.toUtf8();
        m.u8(int(t.size()));
        m.b.append(t);
    }
    return m.b;
}

QByteArray aData(int a, int b, int c, int d)
{
    return Msg().u8(a).u8(b).u8(c).u8(d).b;
}

// The example answer: SRV + A + TXT for unit7, optionally with other TXT strings or TTL.
QByteArray unitAnswer(const QString& unit = QStringLiteral("unit7"), QStringList txt = {},
                      uint32_t srvTtl = 120, const QString& target = QString(), int port = 9000)
{
    if (txt.isEmpty())
        txt = {QStringLiteral("hard_addr=00:11:22:33:44:55"), QStringLiteral("devtype=9")};
    // The SRV target and the A record name default to <unit>.local; passing another target lets
    // tests break the match with the instance.
    const QString host = target.isEmpty() ? unit + QStringLiteral(".local") : target;
    Msg m;
    // Zero questions and three answers, matching the three records written below.
    m.header(0, 3);
    m.labels(unit + QStringLiteral("._osc._udp.local")).rr(dnsTypeSRV, srvTtl, srvData(port, host));
    m.labels(host).rr(dnsTypeA, 120, aData(192, 168, 1, 20));
    // The TXT record always has TTL 4500, while srvTtl sets only the SRV TTL. A zero srvTtl
    // therefore tests goodbye handling on the SRV alone.
    m.labels(unit + QStringLiteral("._osc._udp.local")).rr(dnsTypeTXT, 4500, txtData(txt));
    return m.b;
}

// Empty both when decoding fails and when a decoded message yields no service, so rejection tests
// can check either outcome.
std::vector<TDNSService> servicesOf(const QByteArray& data)
{
    auto p = TDNS_Packet::Decode(data);
    if (!p)
        return {};
    return ServicesFromAnswer(*p);
}

TEST(DnsDecode, ExampleAnswerGivesOneService)
{
    auto services = servicesOf(unitAnswer());
    ASSERT_EQ(services.size(), 1u);
    const TDNSService& s = services[0];
    // Instance, type and domain come from splitting the SRV name, and host and port from the SRV
    // rdata. The IP comes from the A record named like the host, and the strings from the TXT
    // record.
    EXPECT_EQ(s.Instance(), QStringLiteral("unit7"));
    EXPECT_EQ(s.ServiceType(), QStringLiteral("_osc._udp"));
    EXPECT_EQ(s.Domain(), QStringLiteral("local"));
    EXPECT_EQ(s.HostName(), QStringLiteral("unit7.local"));
    EXPECT_EQ(s.Port(), 9000);
    EXPECT_EQ(s.IP(), QStringLiteral("192.168.1.20"));
    ASSERT_EQ(s.StringsCount(), 2);
    EXPECT_EQ(s.getStringValue(QStringLiteral("hard_addr")), QStringLiteral("00:11:22:33:44:55"));
    EXPECT_EQ(s.getStringValue(QStringLiteral("devtype")), QStringLiteral("9"));
}

TEST(DnsDecode, CompressedNames)
{
    // SRV name written once; the A record's name and the SRV target point into it, the TXT
    // record's name is a leading pointer to the SRV name.
    Msg m;
    m.header(0, 3);
    const int srvName = m.pos();
    m.labels(QStringLiteral("unit7._osc._udp.local"));
    // The offset of the length byte of "local": 12 + (1+5) + (1+4) + (1+4) = 28.
    const int localAt = srvName + 1 + 5 + 1 + 4 + 1 + 4; // "local" inside the SRV name
    Msg srv;
    // The target is the label unit7 followed by a pointer to local, so it decodes as unit7.local.
    srv.u16(0).u16(0).u16(9000).labels(QStringLiteral("unit7"), false).ptr(localAt);
    m.rr(dnsTypeSRV, 120, srv.b);
    m.labels(QStringLiteral("unit7"), false).ptr(localAt).rr(dnsTypeA, 120, aData(10, 0, 0, 7));
    // The TXT record's name is nothing but a pointer back to offset 12.
    m.ptr(srvName).rr(dnsTypeTXT, 120, txtData({QStringLiteral("devtype=4")}));

    auto p = TDNS_Packet::Decode(m.b);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->FRecordsList.size(), 3u);
    EXPECT_EQ(p->FRecordsList[2]->FName, QStringLiteral("unit7._osc._udp.local")); // no leading dot
    auto services = ServicesFromAnswer(*p);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].HostName(), QStringLiteral("unit7.local"));
    EXPECT_EQ(services[0].IP(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(services[0].getStringValue(QStringLiteral("devtype")), QStringLiteral("4"));
}

TEST(DnsDecode, HostileAndShortMessagesAreRejected)
{
    // Puts a name written by the callback into a one-record message with valid A rdata, so only
    // the name can cause the rejection.
    auto withName = [](const std::function<void(Msg&)>& name) {
        Msg m;
        m.header(0, 1);
        name(m);
        m.rr(dnsTypeA, 120, aData(1, 2, 3, 4));
        return m.b;
    };
    QByteArray good = unitAnswer();
    QByteArray longName;
    {
        Msg m;
        m.header(0, 1);
        // Five 60-byte labels take 5 × 61 = 305 bytes before the terminator, over the 255-byte
        // limit, even though each label on its own is legal.
        for (int i = 0; i < 5; ++i)
            m.labels(QString(60, QLatin1Char('a')), false);
        m.u8(0).rr(dnsTypeA, 120, aData(1, 2, 3, 4));
        longName = m.b;
    }
    struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"shorter than a header", good.left(11)},
        {"header counts with no records", Msg().header(0, 2).b},
        {"cut inside a record", good.left(good.size() - 3)},
        {"cut inside a name", good.left(20)},
        {"pointer to itself", withName([](Msg& m) { m.ptr(m.pos()); })},
        {"forward pointer", withName([](Msg& m) { m.ptr(m.pos() + 2); })},
        {"pointer past the message", withName([](Msg& m) { m.ptr(0x3FFF); })},
        {"pointer loop through two names",
         [] {
             // name A at 12: "a" then pointer to 17 (forward); name B at 17: "b" then pointer to 12.
             Msg m;
             m.header(0, 1);
             m.labels(QStringLiteral("a"), false).ptr(17);
             m.labels(QStringLiteral("b"), false).ptr(12);
             m.rr(dnsTypeA, 120, aData(1, 2, 3, 4));
             return m.b;
         }()},
        {"pointer with one byte", withName([](Msg& m) { m.u8(0xC0); })},
        {"label type 0x40", withName([](Msg& m) { m.u8(0x41).u8('x').u8(0); })},
        {"label type 0x80", withName([](Msg& m) { m.u8(0x81).u8('x').u8(0); })},
        {"label longer than the message", withName([](Msg& m) { m.u8(50).u8('x'); })},
        {"name over 255 bytes", longName},
        {"record length past the message",
         [] {
             Msg m;
             m.header(0, 1);
             // The rdata length claims 400 bytes while only four follow.
             m.labels(QStringLiteral("x.local")).u16(dnsTypeA).u16(1).u32(120).u16(400).u8(1).u8(2).u8(3).u8(4);
             return m.b;
         }()},
        {"A record of 3 bytes",
         [] {
             Msg m;
             m.header(0, 1);
             // Three bytes where an A record needs four.
             m.labels(QStringLiteral("x.local")).rr(dnsTypeA, 120, QByteArray(3, '\1'));
             return m.b;
         }()},
        {"SRV record too short",
         [] {
             Msg m;
             m.header(0, 1);
             // Six bytes cover priority, weight and port but leave no room for the target name.
             m.labels(QStringLiteral("x._osc._udp.local")).rr(dnsTypeSRV, 120, QByteArray(6, '\0'));
             return m.b;
         }()},
        {"SRV target past its record",
         [] {
             Msg m;
             m.header(0, 1);
             QByteArray rd = srvData(9000, QStringLiteral("x.local"));
             // The rdata length leaves out the last two bytes of the target, so reading the name
             // would have to run past the record end.
             m.labels(QStringLiteral("x._osc._udp.local")).rr(dnsTypeSRV, 120, rd.left(rd.size() - 2));
             m.u8(0).u8(0); // the target's tail sits after the record
             return m.b;
         }()},
        {"TXT string past its record",
         [] {
             Msg m;
             m.header(0, 1);
             QByteArray rd = txtData({QStringLiteral("devtype=9")});
             // The first length byte becomes 40, beyond the record's 10 bytes.
             rd[0] = char(40);
             m.labels(QStringLiteral("x._osc._udp.local")).rr(dnsTypeTXT, 120, rd);
             return m.b;
         }()},
    };
    // Decode receives an out-parameter for the reason; only failure and the absence of services
    // are checked.
    for (auto& c : cases) {
        QString why;
        EXPECT_FALSE(TDNS_Packet::Decode(c.data, &why)) << c.what;
        EXPECT_TRUE(servicesOf(c.data).empty()) << c.what;
    }
    // Other record types are skipped by their length.
    Msg other;
    other.header(0, 2);
    // A record type without a dnsType constant here, 16 bytes long. It must be skipped by its
    // rdata length so that the A record after it still parses.
    other.labels(QStringLiteral("x.local")).rr(28, 120, QByteArray(16, '\0'));
    other.labels(QStringLiteral("x.local")).rr(dnsTypeA, 120, aData(1, 2, 3, 4));
    auto p = TDNS_Packet::Decode(other.b);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->FRecordsList.size(), 2u);
}

TEST(DnsDecode, TxtStrings)
{
    struct {
        const char* text;
        const char* field;
        const char* value;
    } cases[] = {
        {"devtype=9", "devtype", "9"},
        {"name=a=b", "name", "a=b"}, // everything after the first "="
        {"flag", "flag", ""},
        {"empty=", "empty", ""},
        {"=x", "", "x"},
    };
    for (auto& c : cases) {
        // Cuts at the first '=': with no '=' the value is empty, and a leading '=' leaves the
        // field empty.
        TStringPair p = SplitTXTString(QString::fromUtf8(c.text));
        EXPECT_EQ(p.Field, QString::fromUtf8(c.field)) << c.text;
        EXPECT_EQ(p.Value, QString::fromUtf8(c.value)) << c.text;
    }
    // Through a record: empty strings add nothing, order is kept.
    auto services = servicesOf(unitAnswer(QStringLiteral("unit7"),
                                          {QStringLiteral("name=Hall=A"), QString(), QStringLiteral("flag"),
                                           QStringLiteral("hard_addr=x")}));
    ASSERT_EQ(services.size(), 1u);
    ASSERT_EQ(services[0].StringsCount(), 3);
    EXPECT_EQ(services[0].getStrings(0).Value, QStringLiteral("Hall=A"));
    EXPECT_EQ(services[0].getStrings(1).Field, QStringLiteral("flag"));
    // The same record parsed from the library's rdata form.
    QByteArray rd = txtData({QStringLiteral("name=Hall=A"), QString(), QStringLiteral("flag")});
    // The raw pointer-and-length form drops the empty string too, giving 2 pairs from 3 strings.
    auto pairs = ParseTXTRData(reinterpret_cast<const unsigned char*>(rd.constData()), size_t(rd.size()));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].Value, QStringLiteral("Hall=A"));
    rd[0] = char(100); // runs past: nothing read past the end
    EXPECT_TRUE(ParseTXTRData(reinterpret_cast<const unsigned char*>(rd.constData()), size_t(rd.size())).empty());
}

TEST(DnsDecode, WhichAnswersMakeServices)
{
    // A question with answers: only pure answers are used.
    Msg q;
    // One question and one answer: the SRV answer is well formed, yet the question keeps the
    // message from producing services.
    q.header(1, 1);
    // A question entry has name, type and class, but no TTL or rdata.
    q.labels(QStringLiteral("_osc._udp.local")).u16(dnsTypePTR).u16(1);
    q.labels(QStringLiteral("unit7._osc._udp.local")).rr(dnsTypeSRV, 120, srvData(9000, QStringLiteral("unit7.local")));
    EXPECT_TRUE(servicesOf(q.b).empty());
    // Goodbye (TTL 0) is not a service.
    EXPECT_TRUE(servicesOf(unitAnswer(QStringLiteral("unit7"), {}, 0)).empty());
    // A target whose first label differs from the instance gives an empty type.
    auto other = servicesOf(unitAnswer(QStringLiteral("unit7"), {}, 120, QStringLiteral("other.local")));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0].ServiceType().isEmpty());
    // DNS names match without regard to case: the A record and the TXT record still belong.
    Msg m;
    m.header(0, 3);
    // The trailing dot and the upper-case LOCAL in the target still match the A record named
    // UNIT7.local.
    m.labels(QStringLiteral("Unit7._osc._udp.local")).rr(dnsTypeSRV, 120, srvData(9000, QStringLiteral("unit7.LOCAL.")));
    m.labels(QStringLiteral("UNIT7.local")).rr(dnsTypeA, 120, aData(10, 1, 1, 1));
    m.labels(QStringLiteral("unit7._OSC._udp.local")).rr(dnsTypeTXT, 120, txtData({QStringLiteral("devtype=2")}));
    auto mixed = servicesOf(m.b);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].Instance(), QStringLiteral("unit7"));
    EXPECT_EQ(mixed[0].ServiceType(), QStringLiteral("_osc._udp"));
    EXPECT_EQ(mixed[0].IP(), QStringLiteral("10.1.1.1"));
    EXPECT_EQ(mixed[0].getStringValue(QStringLiteral("devtype")), QStringLiteral("2"));
}

TEST(DnsEncode, QuestionRoundTripsAndHasTheRightClass)
{
    // The full 16-bit class 0x8001, top bit included, must come back unchanged after encode and
    // decode.
    QByteArray q = TDNS_Packet::EncodeQuestion(0x1234, QStringLiteral("_osc._udp.local"), dnsTypePTR, 0x8001);
    auto p = TDNS_Packet::Decode(q);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->FID, 0x1234);
    EXPECT_EQ(p->FFlags, 0);
    ASSERT_EQ(p->FQuestionsList.size(), 1u);
    EXPECT_EQ(p->FQuestionsList[0].FName, QStringLiteral("_osc._udp.local"));
    EXPECT_EQ(p->FQuestionsList[0].FTipo, dnsTypePTR);
    EXPECT_EQ(p->FQuestionsList[0].FClase, 0x8001);
}

// ---------------------------------------------------------------------------------------------
// The service list fed through the own client, with a clock the test moves.

struct ListFixture : ::testing::Test {
    // Fake clock in milliseconds, returned through list.Now and advanced by hand.
    int64_t now = 1000;
    TDNSServices list{TDiscoveryTiming{}};
    // Non-owning; after SetBackend the client owns the backend.
    TDNSSDClientIndy* own = nullptr;
    // Every notification, in arrival order.
    std::vector<std::pair<TServiceAction, TDNSServicePtr>> seen;

    void SetUp() override
    {
        list.Now = [this] { return now; };
        auto client = std::make_unique<TDNSSDClient>(list, list.Timing());
        auto indy = std::make_unique<TDNSSDClientIndy>(*client, false);
        own = indy.get();
        // Datagrams from this address count as the list's own and are ignored; see
        // IgnoredDatagrams.
        own->SetLocalAddresses({QHostAddress(QStringLiteral("10.200.0.1"))});
        client->SetBackend(std::move(indy));
        list.SetClient(std::move(client));
        // Only the searched type produces services, until StopSearch removes it.
        list.FindService(QStringLiteral("_osc._udp"), QStringLiteral("local"));
        // Keyed by this; a later registration under the same key is not added, as
        // ARaisingListenerWithdrawsTheService checks.
        list.AddNotifyServiceChange(this, [this](TServiceAction a, const TDNSServicePtr& s) { seen.push_back({a, s}); });
    }
    void receive(const QByteArray& d, const char* from = "10.200.0.2")
    {
        // CheckEvents always runs right after HandleDatagram, so results are expected in seen when
        // receive returns.
        own->HandleDatagram(d, QHostAddress(QString::fromLatin1(from)));
        list.Client()->CheckEvents();
    }
    void tick()
    {
        // Ageing is measured here against the fake clock, not when a datagram arrives.
        own->CheckTimeouts();
        list.Client()->CheckEvents();
    }
};

TEST_F(ListFixture, AddedRedetectedChanged)
{
    receive(unitAnswer());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, saAdded);
    TDNSServicePtr first = seen[0].second;
    EXPECT_EQ(list.getServicesCount(), 1);

    // An identical answer reports the same object as redetected, not added again.
    receive(unitAnswer());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, saRedetected);
    EXPECT_EQ(seen[1].second, first);

    receive(unitAnswer(QStringLiteral("unit7"), {QStringLiteral("hard_addr=00:11:22:33:44:55"), QStringLiteral("devtype=10")}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].first, saChanged);
    EXPECT_EQ(seen[2].second, first); // updated in place: listeners may keep it
    EXPECT_EQ(first->getStringValue(QStringLiteral("devtype")), QStringLiteral("10"));
    EXPECT_EQ(list.getServicesCount(), 1);

    // Another port is a change too; a second unit is a new service.
    receive(unitAnswer(QStringLiteral("unit7"), {QStringLiteral("hard_addr=00:11:22:33:44:55"), QStringLiteral("devtype=10")}, 120,
                       QString(), 9001));
    EXPECT_EQ(seen.back().first, saChanged);
    receive(unitAnswer(QStringLiteral("unit8")));
    EXPECT_EQ(seen.back().first, saAdded);
    // Counting and lookup ignore case in type and instance.
    EXPECT_EQ(list.getServicesCount(QStringLiteral("_OSC._udp")), 2);
    EXPECT_EQ(list.getService(QStringLiteral("UNIT8"), QStringLiteral("local"), QStringLiteral("_osc._udp")), seen.back().second);
}

TEST_F(ListFixture, AgeingRemovesSilentServicesOnly)
{
    const int expiry = list.Timing().ExpiryMs;
    // Both are heard at now = 1000. The expiry is 15000 ms, and unit8 is heard again at 14000.
    receive(unitAnswer(QStringLiteral("unit7")));
    receive(unitAnswer(QStringLiteral("unit8")));
    now += expiry - 2000;
    receive(unitAnswer(QStringLiteral("unit8"))); // unit8 answers again
    now += 2000;
    tick(); // exactly 15 s: not yet older than the limit
    EXPECT_EQ(list.getServicesCount(), 2);
    // At 16001 unit7 has been silent 15001 ms, one past the limit, while unit8 has been silent
    // only 2001.
    now += 1;
    tick();
    ASSERT_EQ(list.getServicesCount(), 1);
    EXPECT_EQ(list.getServices(0)->Instance(), QStringLiteral("unit8"));
    EXPECT_EQ(seen.back().first, saRemoved);
    EXPECT_EQ(seen.back().second->Instance(), QStringLiteral("unit7"));
    // At 31001 unit8 has been silent 17001 ms and goes as well.
    now += expiry;
    tick();
    EXPECT_EQ(list.getServicesCount(), 0);
    // Two additions, one redetection, two removals: nothing else was reported.
    EXPECT_EQ(seen.size(), 5u);
}

// Unit i is heard at 1000 + i and unit0 again at 1000 + limit, so unit1 has been silent longest.
// Adding a newcomer at the limit drops one or more of the longest silent, unit1 first, and each
// gets saRemoved before the newcomer's saAdded.
TEST_F(ListFixture, BeyondTheLimitTheLongestSilentAreLetGo)
{
    const int limit = TDNSServices::MaxServices;
    auto name = [](int i) { return QStringLiteral("unit%1").arg(i); };
    for (int i = 0; i < limit; ++i) {
        receive(unitAnswer(name(i)));
        ++now;
    }
    receive(unitAnswer(name(0))); // heard again: now the latest
    ASSERT_EQ(list.getServicesCount(), limit);
    EXPECT_EQ(list.ServicesDroppedAtLimit(), 0);
    seen.clear();

    receive(unitAnswer(QStringLiteral("newcomer")));
    EXPECT_LE(list.getServicesCount(), limit);
    const int64_t dropped = list.ServicesDroppedAtLimit();
    ASSERT_GT(dropped, 0);
    // The limit − dropped survivors plus the newcomer.
    EXPECT_EQ(list.getServicesCount(), limit - dropped + 1);
    // Those let go were the oldest silent, each with a removal notice; unit0 stays.
    ASSERT_EQ(seen.size(), size_t(dropped) + 1);
    for (int64_t k = 0; k < dropped; ++k) {
        EXPECT_EQ(seen[size_t(k)].first, saRemoved);
        EXPECT_EQ(seen[size_t(k)].second->Instance(), name(int(k) + 1));
        EXPECT_FALSE(list.getService(name(int(k) + 1), QStringLiteral("local"), QStringLiteral("_osc._udp")));
    }
    EXPECT_EQ(seen.back().first, saAdded);
    EXPECT_TRUE(list.getService(QStringLiteral("Unit0"), QStringLiteral("local"), QStringLiteral("_osc._udp")));
    EXPECT_TRUE(list.getService(QStringLiteral("newcomer"), QStringLiteral("LOCAL"), QStringLiteral("_osc._udp")));
    // The list and its lookup agree, in the order found.
    const std::vector<TDNSServicePtr> all = list.Services();
    ASSERT_EQ(int(all.size()), list.getServicesCount());
    EXPECT_EQ(all.front()->Instance(), name(0));
    EXPECT_EQ(all.back()->Instance(), QStringLiteral("newcomer"));
    for (const TDNSServicePtr& s : all)
        EXPECT_EQ(list.getService(s->Instance(), s->Domain(), s->ServiceType()), s);

    // One let go and heard again is a new service.
    receive(unitAnswer(name(1)));
    EXPECT_EQ(seen.back().first, saAdded);
}

TEST_F(ListFixture, IgnoredDatagrams)
{
    receive(unitAnswer(), "10.200.0.1");             // our own address
    receive(unitAnswer(), "::ffff:10.200.0.1");      // the same, mapped
    receive(unitAnswer(QStringLiteral("x"), {}, 120, QStringLiteral("other.local"))); // empty type
    // StopSearch ignores case in the type.
    list.StopSearch(QStringLiteral("_OSC._UDP"), QStringLiteral("local"));
    receive(unitAnswer()); // no longer searched for
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(list.getServicesCount(), 0);
}

TEST_F(ListFixture, ARaisingListenerWithdrawsTheService)
{
    std::vector<TServiceAction> later;
    // Keyed by &later; it throws only on saAdded.
    list.AddNotifyServiceChange(&later, [](TServiceAction a, const TDNSServicePtr&) {
        if (a == saAdded)
            throw std::runtime_error("cannot take it");
    });
    int third = 0;
    // Registered after the throwing listener. The addition is withdrawn before this listener is
    // told, so it gets only the removal (+1). Once the thrower is gone it sees the addition
    // (+100), giving 101.
    list.AddNotifyServiceChange(&third, [&third](TServiceAction a, const TDNSServicePtr&) { third += a == saAdded ? 100 : 1; });
    // The key this is already used in SetUp, so this handler must never run, or FAIL fires.
    list.AddNotifyServiceChange(this, [](TServiceAction, const TDNSServicePtr&) { FAIL() << "registered twice"; });
    receive(unitAnswer());
    EXPECT_EQ(list.getServicesCount(), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, saAdded);
    EXPECT_EQ(seen[1].first, saRemoved);
    EXPECT_EQ(third, 1); // never heard of the addition, only of the withdrawal
    list.RemoveNotifyServiceChange(&later);
    receive(unitAnswer());
    EXPECT_EQ(list.getServicesCount(), 1);
    EXPECT_EQ(third, 101);
}

TEST(DnsClient, QuestionClassFollowsOptionsAndLibrary)
{
    qputenv("PLANDEK_NO_NETWORK", "1");
    struct {
        int params;
        bool library;
        uint16_t klass;
    } cases[] = {
        {0, false, 0x8001},
        {TDNSServices::cpForceMCast, false, 0x0001},
        {0, true, 0x0001},
        {TDNSServices::cpBonjour, false, 0x8001}, // no library: the own client, whatever was asked
    };
    // Class 0x8001 appears only when neither cpForceMCast is set nor the library is reported
    // present; with no library, a cpBonjour request still gets the own client and 0x8001.
    for (auto& c : cases) {
        TDNSServices list;
        // The third argument reports whether the system library is available; the dynamic_cast
        // checks that every case still ends with the own backend.
        auto client = TDNSSDClient::Create(list, c.params, [&c] { return c.library; });
        auto* own = dynamic_cast<TDNSSDClientIndy*>(client->Backend());
        ASSERT_TRUE(own) << c.params;
        auto p = TDNS_Packet::Decode(own->BuildQuestion(QStringLiteral("_osc._udp"), QStringLiteral("local")));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->FQuestionsList.size(), 1u);
        EXPECT_EQ(p->FQuestionsList[0].FClase, c.klass) << c.params << " " << c.library;
        EXPECT_EQ(p->FQuestionsList[0].FName, QStringLiteral("_osc._udp.local"));
        EXPECT_EQ(p->FQuestionsList[0].FTipo, dnsTypePTR);
    }
}

TEST(DnsTiming, ScalingKeepsEveryInterval)
{
    TDiscoveryTiming t;
    EXPECT_EQ(t.CheckTickMs, 100);
    EXPECT_EQ(t.QuestionTickMs, 3000);
    EXPECT_EQ(t.ExpiryMs, 15000);
    // Each interval is multiplied: 3000 × 0.1 = 300 and 15000 × 0.1 = 1500.
    TDiscoveryTiming s = t.Scaled(0.1);
    EXPECT_EQ(s.QuestionTickMs, 300);
    EXPECT_EQ(s.ExpiryMs, 1500);
    // 100 × 0.0001 = 0.01 would round to 0, so the scaled tick is held at least at 1 ms.
    EXPECT_GE(t.Scaled(0.0001).CheckTickMs, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // As in the device tests: the Qt application object first, then gtest.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
