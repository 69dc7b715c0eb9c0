// plandek-cli legacy: the older units' binary protocol: packets to and from hex, and a session
// with one unit at a known address.
#include "tools/cli/cli.h"

#include "core/wait_helper.h"
#include "legacy/legacy_udp_client.h"
#include "osc/osc_socket.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUdpSocket>

#include <cstring>
#include <limits>

namespace {

// Lower-case hex with no separators, the form parseHex reads back.
QString hexLower(const QByteArray& b)
{
    return QString::fromLatin1(b.toHex());
}

// Accepts hex pairs with spaces and colons anywhere, so "0A:ff 10" gives three bytes; an odd digit
// count or any non-hex character fails, and empty text succeeds with no bytes.
bool parseHex(QString text, QByteArray* out)
{
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char(':'));
    if (text.size() % 2)
        return false;
    for (QChar c : text)
        if (!isxdigit(c.toLatin1()))
            return false;
    *out = QByteArray::fromHex(text.toLatin1());
    return true;
}

// Reads a decimal number, or hex after "0x", and checks it against a field of width bytes: the
// upper limit is the unsigned maximum even for signed fields, and negatives pass only when signed,
// so for width 1 a signed field takes -128..255 and an unsigned one 0..255.
bool parseNumber(const QString& text, bool isSigned, int width, int64_t* v)
{
    bool ok = false;
    qlonglong n;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = qlonglong(text.mid(2).toULongLong(&ok, 16));
    else
        n = text.toLongLong(&ok, 10);
    if (!ok)
        return false;
    const int bits = width * 8;
    const int64_t umax = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << bits) - 1;
    const int64_t smin = bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (bits - 1));
    if (n > umax || n < (isSigned ? smin : 0))
        return false;
    *v = n;
    return true;
}

// Shows one field of a decoded record as text; a number field's Width bytes are copied into a
// zeroed 64-bit value, and IPv4-hinted ones print as an address.
QString fieldValue(TEndianNess& r, const TEndianField& f)
{
    void* a = f.Address(&r);
    switch (f.Kind) {
    case TEndianFieldKind::Number: {
        uint64_t u = 0;
        std::memcpy(&u, a, f.Width);
        if (f.Hint == fhIPv4)
            return LegacyIPText(uint32_t(u));
        if (f.Flags & ENSigned) {
            // Sign extension: the value is shifted up to bit 63 and arithmetically back, so a
            // 1-byte 0xFF prints -1 and a 2-byte 0x8000 prints -32768.
            const int shift = 64 - 8 * f.Width;
            return QString::number(int64_t(u << shift) >> shift);
        }
        return QString::number(u);
    }
    case TEndianFieldKind::Text:
        return *static_cast<QString*>(a);
    case TEndianFieldKind::Bytes: {
        const QByteArray& b = *static_cast<QByteArray*>(a);
        // MAC-hinted bytes print as upper-case pairs joined by '-', such as "00-1A-2B-3C-4D-5E";
        // other byte fields print as plain lower-case hex.
        if (f.Hint == fhMAC) {
            QStringList parts;
            for (char c : b)
                parts << QStringLiteral("%1").arg(uint8_t(c), 2, 16, QLatin1Char('0')).toUpper();
            return parts.join(QLatin1Char('-'));
        }
        return hexLower(b);
    }
    // Nested records have no single-text form and print empty.
    case TEndianFieldKind::Nested:
        break;
    }
    return QString();
}

// The inverse of fieldValue: writes text into one field in place and, when refusing it, sets why
// to what the field needs so the caller can say "FIELD needs ...".
bool setField(TEndianNess& r, const TEndianField& f, const QString& text, QString* why)
{
    void* a = f.Address(&r);
    switch (f.Kind) {
    case TEndianFieldKind::Number: {
        int64_t v = 0;
        if (f.Hint == fhIPv4) {
            uint32_t ip = 0;
            if (!LegacyParseIP(text, &ip)) {
                *why = QStringLiteral("an IPv4 address");
                return false;
            }
            v = ip;
        } else if (!parseNumber(text, f.Flags & ENSigned, f.Width, &v)) {
            *why = QStringLiteral("a number of %1 bits").arg(f.Width * 8);
            return false;
        }
        const uint64_t u = uint64_t(v);
        // Only the low Width bytes of the 64-bit value are copied into the field, the same bytes
        // fieldValue reads back.
        std::memcpy(a, &u, f.Width);
        return true;
    }
    case TEndianFieldKind::Text:
        *static_cast<QString*>(a) = text;
        return true;
    case TEndianFieldKind::Bytes: {
        QByteArray b;
        QString t = text;
        // A MAC typed with dashes, as fieldValue prints it, is accepted; colons and spaces are
        // already dropped by parseHex.
        if (f.Hint == fhMAC)
            t.remove(QLatin1Char('-'));
        if (!parseHex(t, &b)) {
            *why = f.Hint == fhMAC ? QStringLiteral("a MAC address") : QStringLiteral("hex bytes");
            return false;
        }
        QByteArray& dst = *static_cast<QByteArray*>(a);
        // Fields with a maximum length are always stored at exactly that length: longer input is
        // refused and shorter input padded with zero bytes, so MaxLen 6 and "0102" store 01 02 00
        // 00 00 00.
        if (f.Flags & ENMaxLen) {
            if (b.size() > f.MaxLen) {
                *why = QStringLiteral("at most %1 bytes").arg(f.MaxLen);
                return false;
            }
            b.resize(f.MaxLen, '\0');
        }
        dst = b;
        return true;
    }
    case TEndianFieldKind::Nested:
        break;
    }
    *why = QStringLiteral("a value this tool can set");
    return false;
}

// TYPE as a code, a display name or a record name.
bool resolveType(const QString& type, uint16_t* code)
{
    // A number (base 0, so "0x10" and "16" are alike) counts only when it is a known code; then
    // display names are compared ignoring case, and last the record type names of the send and
    // parse layouts, compared exactly.
    bool ok = false;
    const uint n = type.toUInt(&ok, 0);
    if (ok)
        for (const TLegacyPacketType& t : LegacyPacketTypes())
            if (t.Code == n) {
                *code = t.Code;
                return true;
            }
    for (const TLegacyPacketType& t : LegacyPacketTypes())
        if (type.compare(QLatin1String(t.Name), Qt::CaseInsensitive) == 0) {
            *code = t.Code;
            return true;
        }
    for (const TLegacyPacketType& t : LegacyPacketTypes())
        if (type == QLatin1String(t.Layout->TypeName) || type == QLatin1String(LegacyParseLayout(t.Code)->TypeName)) {
            *code = t.Code;
            return true;
        }
    return false;
}

// Builds one packet of the given type from its send layout, fills the header, applies FIELD=VALUE
// settings and prints the encoding as hex, big-endian unless --le.
int encodeCommand(cli::Args& args)
{
    const bool le = args.flag(QStringLiteral("--le"));
    const auto num = args.option(QStringLiteral("--num"));
    const auto vprot = args.option(QStringLiteral("--vprot"));
    const auto data = args.option(QStringLiteral("--data"));
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing packet type")};
    uint16_t code = 0;
    if (!resolveType(args.rest.front(), &code))
        throw cli::UsageError{QStringLiteral("unknown packet type \"%1\"").arg(args.rest.front())};
    args.rest.removeFirst();
    const TEndianLayout* layout = LegacySendLayout(code);
    std::unique_ptr<pkt_postCabecera> p(static_cast<pkt_postCabecera*>(layout->Create()));
    p->prot = LegacyProtocolMagic;
    p->orden = code;
    // Header defaults are the protocol magic, the type's code and protocol version 9; --vprot and
    // --num replace the last two parts when given.
    p->vProt = 9;
    if (vprot) {
        bool ok = false;
        const uint v = vprot->toUInt(&ok);
        if (!ok || v > 0xFFFF)
            throw cli::UsageError{QStringLiteral("--vprot needs 0..65535")};
        p->vProt = uint16_t(v);
    }
    if (num) {
        bool ok = false;
        const qulonglong v = num->toULongLong(&ok);
        if (!ok || v > 0xFFFFFFFFull)
            throw cli::UsageError{QStringLiteral("--num needs 0..4294967295")};
        p->numPacket = uint32_t(v);
    }
    // --data is read before the header size below because, for version 8 and under, the appended
    // bytes count in it: a 40-byte layout with 4 data bytes gives 40 + 4 - 16 = 28.
    if (data && !parseHex(*data, &p->AdditionalData))
        throw cli::UsageError{QStringLiteral("--data needs hex bytes")};
    // The header size as the session fills it; a Discover leaves it 0.
    p->cabeceraSize = code == lcDiscover ? 0
        : p->vProt > 8                  ? 16
                                        : uint16_t(layout->Size + p->AdditionalData.size() - 16);
    // Settings apply in the order given, after the header, so a later one for the same field wins;
    // fields flagged ENNotIncludeProp are refused as if absent.
    for (const QString& a : args.rest) {
        const int eq = a.indexOf(QLatin1Char('='));
        if (eq <= 0)
            throw cli::UsageError{QStringLiteral("\"%1\" is not FIELD=VALUE").arg(a)};
        const TEndianField* f = layout->Find(a.left(eq));
        if (!f || (f->Flags & ENNotIncludeProp))
            throw cli::UsageError{QStringLiteral("%1 has no field \"%2\"").arg(QLatin1String(layout->TypeName), a.left(eq))};
        QString why;
        if (!setField(*p, *f, a.mid(eq + 1), &why))
            throw cli::UsageError{QStringLiteral("%1 needs %2").arg(QLatin1String(f->Name), why)};
    }
    const QByteArray bytes = EncodePacket(*p, le ? enLittleEndian : enBigEndian);
    cli::out(hexLower(bytes) + QLatin1Char('\n'));
    return cli::Ok;
}

// All remaining arguments are joined before parsing, so the hex may be split across several
// arguments.
int decodeCommand(cli::Args& args)
{
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing hex bytes")};
    QByteArray bytes;
    if (!parseHex(args.rest.join(QString()), &bytes))
        throw cli::UsageError{QStringLiteral("not hex bytes")};
    auto p = ParsePacket(bytes);
    if (!p)
        return cli::fail(QStringLiteral("no packet"));
    QStringList lines;
    // The packet's own description lines come first, then one FIELD=value line per field the
    // layout shows, then any appended bytes.
    p->GetDescription(lines);
    for (const TEndianField& f : p->Layout().Fields)
        if (!(f.Flags & ENNotIncludeProp))
            lines << QLatin1String(f.Name) + QLatin1Char('=') + fieldValue(*p, f);
    if (!p->AdditionalData.isEmpty())
        lines << QStringLiteral("AdditionalData=") + hexLower(p->AdditionalData);
    cli::out(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return cli::Ok;
}

// ---- sessions ----

struct TLegacyCli {
    // The unit's IPv4 address and UDP port from --unit; Where prints them as "IP:PORT".
    QHostAddress Unit;
    quint16 Port = LegacyPort;
    // Default timings, or those scaled by --time-scale; they set resend spacing, transmission
    // count, the Discover wait and how long silence means the session is lost.
    TLegacyTiming Timing;
    bool Force = false;
    std::unique_ptr<TLegacyUdpClient> Client;
    // Extra socket on the legacy port, present only when the main socket was bound elsewhere and
    // that port could be bound; its datagrams go to the same client.
    std::unique_ptr<IOSCDatagramSocket> Port1000;
    // Latest Discover reply, filled by the client's datagram callback and read by identify and
    // identifyCommand.
    std::unique_ptr<pkt_respuestaDiscover> Reply;
    // Lost is set only by a disconnect reported as forced and AfterConnect by the after-connect
    // callback; openSession clears both before connecting.
    bool Lost = false;
    bool AfterConnect = false;
    // Packets received in the session, in arrival order, until awaitReply takes one out.
    QList<std::shared_ptr<pkt_postCabecera>> Received;
    // Counts fOnPacketSent callbacks; ping and write compare it with a base taken before sending
    // to see how many of their packets went through.
    uint64_t SentAcked = 0;

    QString Where() const { return QStringLiteral("%1:%2").arg(Unit.toString()).arg(Port); }
    // Long enough for a packet's every transmission and then some.
    int LostBoundMs() const
    {
        // Every transmission plus two spare resend intervals, the silence limit and 2 s: with
        // ResendAfterMs 500, MaxTransmissions 3 and SilenceLostMs 3000 it is 500 * 5 + 3000 + 2000
        // = 7500 ms.
        return Timing.ResendAfterMs * (Timing.MaxTransmissions + 2) + Timing.SilenceLostMs + 2000;
    }
    int LostFail() const
    {
        // Prints the failure and returns cli::fail's exit code, so callers can return it directly.
        return cli::fail(QStringLiteral("no acknowledgement from %1 after %2 transmissions")
                             .arg(Where())
                             .arg(Timing.MaxTransmissions));
    }
};

// Connecting a UDP socket only fixes its peer, so its local address is the one the system would
// use to reach the unit; if that is not settled within 200 ms, any IPv4 address is used.
QHostAddress sourceAddressFor(const QHostAddress& unit, quint16 port)
{
    QUdpSocket probe;
    probe.connectToHost(unit, port);
    if (!probe.waitForConnected(200))
        return QHostAddress(QHostAddress::AnyIPv4);
    return probe.localAddress();
}

// Binds the session socket (port 0 lets the system choose), builds the client on it and ties the
// client's callbacks to the session state; false after printing why the bind failed.
bool setUp(TLegacyCli& s, quint16 localPort)
{
    auto sock = NewUdpSocket();
    if (!sock->Bind(QHostAddress(QHostAddress::AnyIPv4), localPort, false)) {
        cli::fail(QStringLiteral("cannot bind local port %1: %2").arg(localPort).arg(sock->ErrorString()));
        return false;
    }
    const quint16 bound = sock->LocalPort();
    s.Client = std::make_unique<TLegacyUdpClient>(std::move(sock), s.Unit, s.Port, s.Timing);
    TLegacyUdpClient* c = s.Client.get();
    // Units may answer to port 1000 rather than to the asking port.
    if (bound != LegacyPort) {
        auto p1000 = NewUdpSocket();
        const QHostAddress local = sourceAddressFor(s.Unit, s.Port);
        if (p1000->Bind(local, LegacyPort, true)) {
            p1000->OnDatagram = [c](const QByteArray& d, const QHostAddress& from, quint16) { c->AcceptDatagram(d, from); };
            s.Port1000 = std::move(p1000);
        } else {
            cli::err(QStringLiteral("plandek-cli: notice: port %1 cannot be bound on %2 (%3): replies sent there are not heard\n")
                         .arg(LegacyPort)
                         .arg(local.toString(), p1000->ErrorString()));
        }
    }
    // Raw datagrams shorter than 6 bytes are ignored; of the rest only Discover replies are kept,
    // each replacing any earlier one.
    c->OnUnitDatagram = [&s](const QByteArray& d) {
        if (d.size() < 6)
            return;
        auto p = ParsePacket(d);
        if (p && p->orden == lcReplyDiscover)
            s.Reply.reset(static_cast<pkt_respuestaDiscover*>(p.release()));
    };
    // Only a disconnect reported as forced sets Lost; other disconnects are seen through
    // IsConnected.
    c->fOnDisconnected = [&s](TVexoClient*, bool forced) {
        if (forced)
            s.Lost = true;
    };
    c->fOnAfterConnect = [&s](TVexoClient*) { s.AfterConnect = true; };
    c->fOnPacketSent = [&s](TVexoClient*, const pkt_postCabecera&, const QByteArray&) { ++s.SentAcked; };
    c->fOnPacketReceived = [&s](TVexoClient*, const pkt_postCabecera& p, const QByteArray& data) {
        // The commands look at the code, the appended bytes and a Reply pages' address.
        auto copy = std::make_shared<pkt_respuestaPaginas>();
        copy->orden = p.orden;
        copy->numPacket = p.numPacket;
        copy->vProt = p.vProt;
        copy->AdditionalData = data;
        if (p.orden == lcReplyPages)
            copy->dirInicial = static_cast<const pkt_respuestaPaginas&>(p).dirInicial;
        s.Received.push_back(copy);
    };
    return true;
}

// A header-only Discover request in the given byte order, with the same magic and version 9 that
// encode uses by default.
QByteArray discoverBytes(TEndianNessType order)
{
    pkt_peticionDiscover d;
    d.prot = LegacyProtocolMagic;
    d.vProt = 9;
    d.orden = lcDiscover;
    return EncodePacket(d, order);
}

bool identify(TLegacyCli& s, int tries)
{
    // Clearing Reply first keeps a reply from an earlier call from counting; each try sends the
    // request in both byte orders and waits up to DiscoverWaitMs, so 3 tries send at most 6
    // datagrams.
    s.Reply.reset();
    for (int i = 0; i < tries && !s.Reply; ++i) {
        s.Client->SendRaw(discoverBytes(enBigEndian));
        s.Client->SendRaw(discoverBytes(enLittleEndian));
        WaitUntil([&] { return s.Reply != nullptr; }, s.Timing.DiscoverWaitMs);
    }
    if (!s.Reply)
        return false;
    // The reply is passed to the client with the unit's address before any session is opened.
    s.Client->UpdateFromDiscover(*s.Reply, s.Unit.toString());
    return true;
}

// Needs a successful identify first, since it reads s.Reply; lists the reply's fields except the
// header ones and options, then the client's time stamp and firmware state.
int identifyCommand(TLegacyCli& s, cli::Args& args)
{
    const bool json = args.flag(QStringLiteral("--json"));
    const pkt_respuestaDiscover& r = *s.Reply;
    QList<QPair<QString, QJsonValue>> kv;
    kv << qMakePair(QStringLiteral("vProt"), QJsonValue(r.vProt));
    for (const TEndianField& f : r.Layout().Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        const QString name = QLatin1String(f.Name);
        if (name == QLatin1String("prot") || name == QLatin1String("vProt") || name == QLatin1String("orden")
            || name == QLatin1String("cabeceraSize") || name == QLatin1String("numPacket")
            || name == QLatin1String("options"))
            continue;
        QJsonValue v;
        if (name == QLatin1String("grupo"))
            v = r.GroupText();
        else if (name == QLatin1String("info"))
            v = r.InfoText();
        else if (f.Kind == TEndianFieldKind::Number && f.Hint == fhPlain) {
            uint64_t u = 0;
            std::memcpy(&u, f.Address(const_cast<pkt_respuestaDiscover*>(&r)), f.Width);
            // Plain number fields become JSON numbers through double, which holds whole values
            // exactly up to 2^53; other fields use fieldValue's text.
            v = double(u);
        } else
            v = fieldValue(const_cast<pkt_respuestaDiscover&>(r), f);
        kv << qMakePair(name, v);
    }
    kv << qMakePair(QStringLiteral("timeStamp"), QJsonValue(s.Client->TimeStamp()));
    const int nu = s.Client->NotUpdated();
    kv << qMakePair(QStringLiteral("NotUpdated"), QJsonValue(nu));
    kv << qMakePair(QStringLiteral("firmware"), QJsonValue(TVexoClient::NotUpdatedText(nu)));
    if (json) {
        QJsonObject o;
        for (const auto& p : kv)
            o.insert(p.first, p.second);
        cli::out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        QString text;
        for (const auto& p : kv)
            text += p.first + QStringLiteral(": ")
                + (p.second.isString() ? p.second.toString() : QString::number(p.second.toDouble(), 'g', 17))
                + QLatin1Char('\n');
        cli::out(text);
    }
    return cli::Ok;
}

// Clears the flags, asks the client to connect and waits up to LostBoundMs for either callback;
// success needs the after-connect callback and a client still connected.
bool openSession(TLegacyCli& s)
{
    s.AfterConnect = false;
    s.Lost = false;
    if (!s.Client->Connect())
        return false;
    WaitUntil([&] { return s.AfterConnect || s.Lost; }, s.LostBoundMs());
    return s.AfterConnect && s.Client->IsConnected();
}

// Nothing to do when the session is already down; otherwise waits up to LostBoundMs for the client
// to report itself disconnected.
void closeSession(TLegacyCli& s)
{
    if (!s.Client->IsConnected())
        return;
    s.Client->Disconnect();
    WaitUntil([&] { return !s.Client->IsConnected(); }, s.LostBoundMs());
}

// Waits for a packet of that code from the unit; null when the session ended first.
std::shared_ptr<pkt_postCabecera> awaitReply(TLegacyCli& s, uint16_t code)
{
    // Takes out the first packet with the code and leaves the others queued for later calls.
    auto find = [&]() -> std::shared_ptr<pkt_postCabecera> {
        for (int i = 0; i < s.Received.size(); ++i)
            if (s.Received[i]->orden == code)
                return s.Received.takeAt(i);
        return nullptr;
    };
    std::shared_ptr<pkt_postCabecera> got;
    WaitUntil([&] { return (got = find()) != nullptr || s.Lost || !s.Client->IsConnected(); }, s.LostBoundMs());
    // One more look after the wait covers a packet that arrived just as the session ended or the
    // wait ran out.
    if (!got)
        got = find();
    return got;
}

// True once the counter reaches count, even if the session dropped meanwhile; false when the
// session ended or the bound passed first.
bool awaitAcked(TLegacyCli& s, uint64_t count)
{
    WaitUntil([&] { return s.SentAcked >= count || s.Lost || !s.Client->IsConnected(); }, s.LostBoundMs());
    return s.SentAcked >= count;
}

// Base 0, so "0x100" is 256; values above max are refused with a message giving what and the
// limit.
uint32_t toU32(const QString& text, const char* what, uint64_t max = 0xFFFFFFFFull)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 0);
    if (!ok || v > max)
        throw cli::UsageError{QStringLiteral("%1 needs a number from 0 to %2").arg(QLatin1String(what)).arg(max)};
    return uint32_t(v);
}

// encode and decode need no unit and run before --unit is looked at; any other use needs --unit
// and one session command.
int runLegacy(const QStringList& argv)
{
    cli::Args args(argv);
    if (!args.rest.isEmpty() && args.rest.front() == QLatin1String("encode")) {
        args.rest.removeFirst();
        return encodeCommand(args);
    }
    if (!args.rest.isEmpty() && args.rest.front() == QLatin1String("decode")) {
        args.rest.removeFirst();
        return decodeCommand(args);
    }
    TLegacyCli s;
    const auto unit = args.option(QStringLiteral("--unit"));
    if (!unit)
        throw cli::UsageError{QStringLiteral("encode, decode or --unit IP[:PORT] COMMAND")};
    {
        QString host = *unit;
        // The text after the last ':' is the port, and a colon in first place is not taken as one;
        // without a port the default LegacyPort stays.
        const int colon = host.lastIndexOf(QLatin1Char(':'));
        if (colon > 0) {
            s.Port = quint16(toU32(host.mid(colon + 1), "PORT", 65535));
            host = host.left(colon);
        }
        const QString ip = NormalizeIPv4(host);
        if (ip.isEmpty())
            throw cli::UsageError{QStringLiteral("--unit needs an IPv4 address")};
        s.Unit = QHostAddress(ip);
    }
    quint16 localPort = 0;
    if (auto lp = args.option(QStringLiteral("--local-port")))
        localPort = quint16(toU32(*lp, "--local-port", 65535));
    // Scales every timing value by the factor, which must be above 0 and at most 10.
    if (auto ts = args.option(QStringLiteral("--time-scale"))) {
        bool ok = false;
        const double f = ts->toDouble(&ok);
        if (!ok || f <= 0 || f > 10)
            throw cli::UsageError{QStringLiteral("--time-scale needs a factor above 0")};
        s.Timing = TLegacyTiming().Scaled(f);
    }
    s.Force = args.flag(QStringLiteral("--force"));
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing command")};
    const QString command = args.rest.takeFirst();
    static const QStringList known{QStringLiteral("identify"), QStringLiteral("connect"), QStringLiteral("ping"),
                                   QStringLiteral("read"),     QStringLiteral("write"),   QStringLiteral("pages"),
                                   QStringLiteral("reset")};
    if (!known.contains(command))
        throw cli::UsageError{QStringLiteral("unknown command \"%1\"").arg(command)};

    // Arguments first, so a usage error never touches the network.
    const bool json = command == QLatin1String("identify") && args.flag(QStringLiteral("--json"));
    // Defaults: no stay, one ping, a 30 s wait after reset and read kind 0.
    int stayS = 0, count = 1, waitS = 30, kind = 0;
    uint32_t memory = 0, address = 0, readCount = 0;
    QByteArray writeData;
    if (command == QLatin1String("connect"))
        if (auto v = args.option(QStringLiteral("--stay")))
            stayS = int(toU32(*v, "--stay", 86400));
    if (command == QLatin1String("ping"))
        if (auto v = args.option(QStringLiteral("--count")))
            count = int(toU32(*v, "--count", 1000000));
    if (command == QLatin1String("reset"))
        if (auto v = args.option(QStringLiteral("--wait")))
            waitS = int(toU32(*v, "--wait", 3600));
    if (command == QLatin1String("read")) {
        if (auto v = args.option(QStringLiteral("--kind")))
            kind = int(toU32(*v, "--kind", 65535));
        // read and write take exactly three positional values and pages one; memory is limited to
        // 0..255 and a read count to 0..65535, the widths they are sent with.
        if (args.rest.size() != 3)
            throw cli::UsageError{QStringLiteral("read needs MEMORY ADDRESS COUNT")};
        memory = toU32(args.rest.takeFirst(), "MEMORY", 255);
        address = toU32(args.rest.takeFirst(), "ADDRESS");
        readCount = toU32(args.rest.takeFirst(), "COUNT", 65535);
    } else if (command == QLatin1String("write")) {
        if (args.rest.size() != 3)
            throw cli::UsageError{QStringLiteral("write needs MEMORY ADDRESS HEX")};
        memory = toU32(args.rest.takeFirst(), "MEMORY", 255);
        address = toU32(args.rest.takeFirst(), "ADDRESS");
        if (!parseHex(args.rest.takeFirst(), &writeData) || writeData.isEmpty())
            throw cli::UsageError{QStringLiteral("write needs hex bytes")};
    } else if (command == QLatin1String("pages")) {
        if (args.rest.size() != 1)
            throw cli::UsageError{QStringLiteral("pages needs ADDRESS")};
        address = toU32(args.rest.takeFirst(), "ADDRESS");
    }
    // Any positional argument left over is refused before the network is touched.
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.front())};

    if (!setUp(s, localPort))
        return cli::Failed;
    // Every session command starts with Discover, up to three tries, so an unreachable unit fails
    // before any connection is made.
    if (!identify(s, 3))
        return cli::fail(QStringLiteral("no answer to Discover from %1").arg(s.Where()));
    if (command == QLatin1String("identify")) {
        // A fresh Args carries only --json, since identifyCommand reads that flag itself.
        cli::Args a(json ? QStringList{QStringLiteral("--json")} : QStringList{});
        return identifyCommand(s, a);
    }
    const bool application = command == QLatin1String("read") || command == QLatin1String("write")
        || command == QLatin1String("pages");
    const uint32_t options = s.Force ? LegacyOptionForce : 0;
    const int nu = s.Client->NotUpdated();
    // read, write and pages are refused while the client reports the firmware as not updated,
    // unless --force, which also sets LegacyOptionForce in the options they send.
    if (application && nu != 0 && !s.Force)
        return cli::fail(QStringLiteral("%1 takes no application packets: firmware %2 (--force sends anyway)")
                             .arg(s.Where(), TVexoClient::NotUpdatedText(nu)));
    if (!openSession(s))
        return s.LostFail();

    int rc = cli::Ok;
    if (command == QLatin1String("connect")) {
        cli::out(QStringLiteral("connected to %1\n").arg(s.Where()));
        // --stay keeps the session open for that many seconds or until it is lost; 0 goes on at
        // once.
        if (stayS > 0)
            WaitUntil([&] { return s.Lost; }, stayS * 1000);
        if (s.Lost)
            return s.LostFail();
    } else if (command == QLatin1String("ping")) {
        const uint64_t base = s.SentAcked;
        QElapsedTimer t;
        t.start();
        // All pings are queued at once and counted together, so the rate is acknowledged pings
        // over the whole time: 100 acknowledged in 0.5 s prints 200.0 round trips/s.
        for (int i = 0; i < count; ++i)
            s.Client->SendPing();
        const bool ok = awaitAcked(s, base + uint64_t(count));
        const double secs = t.nsecsElapsed() / 1e9;
        const uint64_t acked = s.SentAcked - base;
        cli::out(QStringLiteral("%1 of %2 pings acknowledged in %3 s: %4 round trips/s\n")
                     .arg(acked)
                     .arg(count)
                     .arg(secs, 0, 'f', 3)
                     .arg(secs > 0 ? acked / secs : 0.0, 0, 'f', 1));
        if (!ok)
            return s.LostFail();
    } else if (command == QLatin1String("read")) {
        // Memory, kind and count are narrowed to the widths the request carries; the reply's
        // appended bytes are printed as hex.
        if (!s.Client->enviaPeticionLectura(uint8_t(memory), uint16_t(kind), uint16_t(readCount), address, options))
            return cli::fail(QStringLiteral("the read request was not queued"));
        auto r = awaitReply(s, lcReplyRead);
        if (!r)
            return s.LostFail();
        cli::out(hexLower(r->AdditionalData) + QLatin1Char('\n'));
    } else if (command == QLatin1String("write")) {
        const uint64_t base = s.SentAcked;
        uint64_t blocks = 0;
        // Data goes in blocks of at most 256 bytes at successive addresses: 600 bytes at 0x100 go
        // as 256 at 0x100, 256 at 0x200 and 88 at 0x300, and all are queued before waiting for
        // every block to be counted.
        for (qsizetype off = 0; off < writeData.size(); off += 256) {
            pkt_escrituraDatos w;
            const QByteArray block = writeData.mid(off, 256);
            w.memoria = int32_t(memory);
            w.tipo = 2;
            w.numDatos = uint16_t(block.size());
            w.dir = address + uint32_t(off);
            w.options = options;
            if (!s.Client->enviaPkt(w, lcWrite, block))
                return cli::fail(QStringLiteral("the write was not queued"));
            ++blocks;
        }
        if (!awaitAcked(s, base + blocks))
            return s.LostFail();
        cli::out(QStringLiteral("wrote %1 bytes in %2 blocks\n").arg(writeData.size()).arg(blocks));
    } else if (command == QLatin1String("pages")) {
        if (!s.Client->enviaLecturaPaginas(address, options))
            return cli::fail(QStringLiteral("the page query was not queued"));
        auto r = awaitReply(s, lcReplyPages);
        if (!r)
            return s.LostFail();
        // The cast holds because fOnPacketReceived stores every copy as a pkt_respuestaPaginas.
        QString text = QStringLiteral("dirInicial: %1\n").arg(static_cast<pkt_respuestaPaginas&>(*r).dirInicial);
        if (!r->AdditionalData.isEmpty())
            text += QStringLiteral("data: ") + hexLower(r->AdditionalData) + QLatin1Char('\n');
        cli::out(text);
    } else if (command == QLatin1String("reset")) {
        if (!s.Client->ResetDevice())
            return cli::fail(QStringLiteral("the reset was not queued"));
        // First waits for the unit to drop the session, then repeats single Discover tries until
        // it answers or --wait seconds pass.
        WaitUntil([&] { return !s.Client->IsConnected(); }, s.LostBoundMs());
        // The unit is back when it answers Discover again.
        QElapsedTimer t;
        t.start();
        bool back = false;
        while (!back && t.elapsed() < qint64(waitS) * 1000) {
            back = identify(s, 1);
        }
        if (!back)
            return cli::fail(QStringLiteral("%1 did not answer Discover within %2 s after the reset").arg(s.Where()).arg(waitS));
        cli::out(QStringLiteral("%1 restarted\n").arg(s.Where()));
        // After a reset the session is already gone, so closeSession is not called.
        return cli::Ok;
    }
    // The other commands end by disconnecting and waiting for the client to report it.
    closeSession(s);
    return rc;
}

} // namespace

// Registers legacy with its usage text, one form per line.
PLANDEK_CLI_COMMAND("legacy",
                    "legacy encode TYPE [--le] [--num N] [--vprot V] [FIELD=VALUE]... [--data HEX] |\n"
                    "  legacy decode HEX |\n"
                    "  legacy --unit IP[:PORT] [--local-port P] [--time-scale F] [--force] COMMAND\n"
                    "  identify [--json] | connect [--stay S] | ping [--count N] | read MEMORY ADDRESS COUNT [--kind K] |\n"
                    "  write MEMORY ADDRESS HEX | pages ADDRESS | reset [--wait S]",
                    runLegacy);
