/*
 * Decodes DNS messages from raw datagram bytes into a TDNS_Packet, encodes single-question query
 * messages, and turns a decoded answer into service descriptions. Reading goes through a cursor
 * whose reads clear a shared ok flag instead of stopping, so callers read a fixed group of fields
 * and test once. The question and record readers pass the cursor's own position to DecodeDNSName,
 * which moves it past each name. TDNS_Packet::Decode reads the header, then the counted questions
 * and records in wire order, and gives up at the first failure. ServicesFromAnswer then matches
 * the SRV, A and TXT records of one decoded answer by name.
 */
#include "devices/dns_message.h"

#include "core/system_intfclasses.h"


namespace {

constexpr int kMaxName = 255; // RFC 1035: a name's wire form is at most 255 bytes

// Big-endian cursor over a message. Once a read runs short, ok stays false for good and that read
// yields 0, so later reads are harmless and the caller checks ok once after a group.
struct Reader {
    const QByteArray& d;
    int pos = 0;
    bool ok = true;

    int left() const { return int(d.size()) - pos; }
    uint8_t u8()
    {
        if (left() < 1) {
            ok = false;
            return 0;
        }
        return uint8_t(d[pos++]);
    }
    uint16_t u16()
    {
        if (left() < 2) {
            ok = false;
            return 0;
        }
        // The first byte is the high half: bytes 0x01 0xBB give 443.
        uint16_t v = uint16_t(uint8_t(d[pos]) << 8 | uint8_t(d[pos + 1]));
        pos += 2;
        return v;
    }
    uint32_t u32()
    {
        // Both halves are always read; if either runs short, ok turns false and the result must
        // not be used.
        uint32_t hi = u16();
        uint32_t lo = u16();
        return hi << 16 | lo;
    }
};

// Only outer dots go, so "a.local." and ".a.local" both become "a.local" while inner dots stay.
QString trimDots(QString s)
{
    while (s.startsWith(QLatin1Char('.')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

bool endsWithNoCase(const QString& s, const QString& tail)
{
    return s.endsWith(tail, Qt::CaseInsensitive);
}

} // namespace

// Example: at offset 12 the bytes 3 'f' 'o' 'o' 0xC0 0x05 give "foo", then the pointer at 16 jumps
// to 5, which is below 12 and so allowed; offset ends at 18, just after that pointer.
bool DecodeDNSName(const QByteArray& data, int& offset, QString& name)
{
    const int size = int(data.size());
    int pos = offset;
    int after = -1;       // where the caller continues: after the first pointer
    int pieceStart = pos; // start of the name piece being read; pointers must go before it
    int wireLength = 0;
    QByteArray text;
    for (;;) {
        if (pos < 0 || pos >= size)
            return false;
        // The top two bits of the length byte pick the kind: 00 is a label of that many bytes, 11
        // a pointer, and a zero byte ends the name.
        const uint8_t len = uint8_t(data[pos]);
        if (len == 0) {
            ++pos;
            break;
        }
        const uint8_t top = len & 0xC0;
        if (top == 0xC0) {
            if (pos + 1 >= size)
                return false;
            // A 14-bit offset from the message start, built from the low 6 bits of the first byte
            // and all of the second: 0xC0 0x0C points to offset 12.
            const int target = ((len & 0x3F) << 8) | uint8_t(data[pos + 1]);
            if (target >= pieceStart)
                return false; // forward or self pointer: could loop
            if (after < 0)
                after = pos + 2;
            // Each accepted jump lands strictly below the previous piece start, so the targets
            // keep falling and the chain of pointers always ends.
            pos = pieceStart = target;
            continue;
        }
        if (top != 0)
            return false; // 0x40 and 0x80 label types are not defined
        // Each label costs its bytes plus a length byte, and the +1 counts the closing zero. Three
        // 63-byte labels and one 61-byte label give 254 + 1 = 255, which passes; four 63-byte
        // labels give 257, which fails.
        wireLength += len + 1;
        if (wireLength + 1 > kMaxName)
            return false;
        if (pos + 1 + len > size)
            return false;
        if (!text.isEmpty())
            text.append('.');
        text.append(data.constData() + pos + 1, len);
        pos += 1 + len;
    }
    // Without a pointer, the name ends at its zero byte, so the offset moves just past that byte.
    offset = after >= 0 ? after : pos;
    name = QString::fromUtf8(text);
    return true;
}

// An empty string gives two empty parts, and "=x" gives an empty field with the value "x".
TStringPair SplitTXTString(const QString& text)
{
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {text, QString()};
    return {text.left(eq), text.mid(eq + 1)};
}

namespace {

// Error paths can end in one return statement. error may be null when the caller wants no text.
bool fail(QString* error, const char* why)
{
    if (error)
        *error = QString::fromLatin1(why);
    return false;
}

bool readQuestion(Reader& r, TDNS_Question& q, QString* error)
{
    if (!DecodeDNSName(r.d, r.pos, q.FName))
        return fail(error, "bad name");
    q.FTipo = r.u16();
    q.FClase = r.u16();
    // The || returns true on a good read without touching error.
    return r.ok || fail(error, "truncated question");
}

// Reads the fixed header, then parses the data by type inside [start, end). It always leaves the
// cursor at end, however much the type parser used, so types it does not know are skipped by their
// length.
bool readRecord(Reader& r, std::unique_ptr<TDNS_Record>& out, QString* error)
{
    TDNS_Question head;
    if (!DecodeDNSName(r.d, r.pos, head.FName))
        return fail(error, "bad record name");
    head.FTipo = r.u16();
    head.FClase = r.u16();
    const uint32_t ttl = r.u32();
    const uint16_t len = r.u16();
    if (!r.ok)
        return fail(error, "truncated record");
    // Every type-specific read below starts inside the message because of this bound.
    if (len > r.left())
        return fail(error, "record data runs past the message");
    const int start = r.pos, end = r.pos + len;

    std::unique_ptr<TDNS_Record> rec;
    switch (head.FTipo) {
    case dnsTypeA: {
        if (len != 4)
            return fail(error, "A record of wrong length");
        auto a = std::make_unique<TDNS_RecordA>();
        const auto* p = reinterpret_cast<const uint8_t*>(r.d.constData() + start);
        a->FAddr = QStringLiteral("%1.%2.%3.%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]);
        rec = std::move(a);
        break;
    }
    case dnsTypePTR: {
        auto p = std::make_unique<TDNS_RecordPTR>();
        int at = start;
        // The name may point anywhere earlier in the message. Only the point where decoding stops
        // (after the first pointer) must stay within the record.
        if (!DecodeDNSName(r.d, at, p->FDomainName) || at > end)
            return fail(error, "bad PTR name");
        rec = std::move(p);
        break;
    }
    case dnsTypeTXT: {
        auto t = std::make_unique<TDNS_RecordTXT>();
        int at = start;
        // The data is a run of length-prefixed strings. Empty ones are dropped, and each other one
        // adds one entry to both lists, so names and values keep the same index.
        while (at < end) {
            const int n = uint8_t(r.d[at]);
            if (at + 1 + n > end)
                return fail(error, "TXT string runs past its record");
            if (n > 0) {
                TStringPair p = SplitTXTString(QString::fromUtf8(r.d.constData() + at + 1, n));
                t->FPropNames << p.Field;
                t->FPropValues << p.Value;
            }
            at += 1 + n;
        }
        rec = std::move(t);
        break;
    }
    case dnsTypeSRV: {
        // 7 is the three 16-bit fields plus the single zero byte of the shortest target name.
        if (len < 7)
            return fail(error, "SRV record too short");
        auto s = std::make_unique<TDNS_RecordSRV>();
        // A second cursor reads the fields, so r stays free for the final jump to end. With len at
        // least 7, these three reads cannot run short.
        Reader sr{r.d, start};
        s->FPriority = sr.u16();
        s->FWeight = sr.u16();
        s->FPort = sr.u16();
        int at = sr.pos;
        if (!DecodeDNSName(r.d, at, s->FTarget) || at > end)
            return fail(error, "bad SRV target");
        rec = std::move(s);
        break;
    }
    default:
        // Other types keep only the common header fields and the data length.
        rec = std::make_unique<TDNS_Record>();
        break;
    }
    rec->FName = head.FName;
    rec->FTipo = head.FTipo;
    rec->FClase = head.FClase;
    rec->FTTL = ttl;
    rec->FLen = len;
    r.pos = end;
    out = std::move(rec);
    return true;
}

} // namespace

// Records of all three sections go into one list in wire order. The raw bytes are kept in FData
// only on success.
std::optional<TDNS_Packet> TDNS_Packet::Decode(const QByteArray& data, QString* error)
{
    Reader r{data};
    TDNS_Packet p;
    p.FID = r.u16();
    p.FFlags = r.u16();
    p.FQDCount = r.u16();
    p.FANCount = r.u16();
    p.FNSCount = r.u16();
    p.FARCount = r.u16();
    if (!r.ok) {
        fail(error, "shorter than a header");
        return std::nullopt;
    }
    // Every entry takes at least 5 bytes, so the counts cannot make this loop long: it stops
    // at the first entry that does not fit.
    for (int i = 0; i < p.FQDCount; ++i) {
        TDNS_Question q;
        if (!readQuestion(r, q, error))
            return std::nullopt;
        p.FQuestionsList.push_back(std::move(q));
    }
    const int records = p.FANCount + p.FNSCount + p.FARCount;
    for (int i = 0; i < records; ++i) {
        std::unique_ptr<TDNS_Record> rec;
        if (!readRecord(r, rec, error))
            return std::nullopt;
        p.FRecordsList.push_back(std::move(rec));
    }
    p.FData = data;
    return p;
}

// Writes a header with flags 0, one question and no other entries, then plain labels.
// "_http._tcp.local." becomes 5 _http 4 _tcp 5 local 0, followed by type and class. Doubled dots
// are dropped, and any label longer than 63 bytes is cut to 63.
QByteArray TDNS_Packet::EncodeQuestion(uint16_t id, const QString& name, uint16_t type, uint16_t klass)
{
    QByteArray b;
    auto u16 = [&b](uint16_t v) { b.append(char(v >> 8)).append(char(v & 0xFF)); };
    u16(id);
    u16(0);
    u16(1);
    u16(0);
    u16(0);
    u16(0);
    for (const QString& label : trimDots(name).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        QByteArray l = label.toUtf8().left(63);
        b.append(char(l.size())).append(l);
    }
    b.append('\0');
    u16(type);
    u16(klass);
    return b;
}

std::vector<TDNSService> ServicesFromAnswer(const TDNS_Packet& packet)
{
    std::vector<TDNSService> out;
    // A message that holds or counts any question yields no services.
    if (!packet.FQuestionsList.empty() || packet.FQDCount != 0)
        return out;
    for (const auto& rec : packet.FRecordsList) {
        auto* srv = dynamic_cast<const TDNS_RecordSRV*>(rec.get());
        // SRV records with a TTL of 0 produce no service.
        if (!srv || srv->FTTL == 0)
            continue;
        TDNSService s;
        s.FPort = srv->FPort;
        s.FHostName = srv->FTarget;
        // Example: SRV name "Kit._vexo._udp.local" with target "Kit.local" gives domain "local"
        // (only the last label), instance "Kit" and type "_vexo._udp" (from = 4, to = 20 - 6 =
        // 14).
        const QString ownName = trimDots(srv->FName);
        const qsizetype lastDot = ownName.lastIndexOf(QLatin1Char('.'));
        s.FDomain = lastDot >= 0 ? ownName.mid(lastDot + 1) : ownName;
        const QString target = trimDots(srv->FTarget);
        const QString dotDomain = QLatin1Char('.') + s.FDomain;
        if (!s.FDomain.isEmpty() && endsWithNoCase(target, dotDomain))
            s.FInstance = target.left(target.size() - dotDomain.size());
        if (!s.FInstance.isEmpty() && ownName.startsWith(s.FInstance + QLatin1Char('.'), Qt::CaseInsensitive) &&
            endsWithNoCase(ownName, dotDomain)) {
            const qsizetype from = s.FInstance.size() + 1;
            const qsizetype to = ownName.size() - dotDomain.size();
            // The type stays empty when instance and domain leave nothing between them, for
            // example a name with no type part.
            if (to > from)
                s.FServiceType = ownName.mid(from, to - from);
        }
        // Only the first A record named like the target gives the address; the others are ignored.
        for (const auto& r2 : packet.FRecordsList)
            if (auto* a = dynamic_cast<const TDNS_RecordA*>(r2.get()); a && SameDNSName(trimDots(a->FName), target)) {
                s.FIP = a->FAddr;
                break;
            }
        // Only the first matching TXT record's strings are copied, in their stored order.
        for (const auto& r2 : packet.FRecordsList)
            if (auto* t = dynamic_cast<const TDNS_RecordTXT*>(r2.get()); t && SameDNSName(trimDots(t->FName), ownName)) {
                for (qsizetype i = 0; i < t->FPropNames.size(); ++i)
                    s.FStrings.push_back({t->FPropNames[i], t->FPropValues[i]});
                break;
            }
        out.push_back(std::move(s));
    }
    return out;
}
