/*
 * Declares the record layout of every legacy packet type, maps command codes to the types they are
 * sent and parsed as, and converts datagrams to records and back. ParsePacket reads the first two
 * bytes to choose the byte order and reads the command code at offset 4. It finds the parse layout
 * through a cached table lookup, checks that the datagram holds the layout's fixed size, then
 * creates and loads the record, keeping any surplus bytes in AdditionalData. EncodePacket writes
 * the fields and appends those surplus bytes again. The remaining functions format and parse
 * names, IPv4 addresses, MACs and timestamps, plus C-callable byte and hex converters.
 */
#include "legacy/legacy_packets.h"

#include <cmath>
#include <cstring>

using endian_detail::create;

namespace {

// Returns a copy of the descriptor with its display hint set, because the EN_ macros always leave
// Hint at fhPlain.
TEndianField hint(TEndianField f, TEndianFieldHint h)
{
    f.Hint = h;
    return f;
}

} // namespace

// Defines T::StaticLayout as a function-local static, built by MakeLayout on the first call and
// reused afterwards. BASE is evaluated inside that first call, so the base layout is built before
// the derived one. The field list travels through __VA_ARGS__ because the braced list contains
// commas.
#define LEGACY_LAYOUT(T, BASE, ...) \
    const TEndianLayout& T::StaticLayout() \
    { \
        static const TEndianLayout l = MakeLayout(#T, BASE, __VA_ARGS__, &create<T>); \
        return l; \
    }

// AdditionalData is marked ENNotIncludeProp, so the header layout's Size counts only the four
// 16-bit fields (8 bytes). The post-header adds two uint32 at offset 8, which is already
// 4-aligned, giving 16 bytes. Every later type extends that 16-byte post-header.
LEGACY_LAYOUT(pkt_cabecera, nullptr,
              {EN_NUMBER(pkt_cabecera, prot), EN_NUMBER(pkt_cabecera, vProt), EN_NUMBER(pkt_cabecera, orden),
               EN_NUMBER(pkt_cabecera, cabeceraSize), EN_NOT_INCLUDED_BYTES(pkt_cabecera, AdditionalData)})
LEGACY_LAYOUT(pkt_postCabecera, &pkt_cabecera::StaticLayout(),
              {EN_NUMBER(pkt_postCabecera, numPacket), EN_NUMBER(pkt_postCabecera, options)})
LEGACY_LAYOUT(pkt_ack, &pkt_postCabecera::StaticLayout(), {})
LEGACY_LAYOUT(pkt_connect, &pkt_postCabecera::StaticLayout(), {EN_NUMBER(pkt_connect, opts)})
LEGACY_LAYOUT(pkt_cambiarInfoRed, &pkt_postCabecera::StaticLayout(),
              {hint(EN_NUMBER(pkt_cambiarInfoRed, IP), fhIPv4), hint(EN_NUMBER(pkt_cambiarInfoRed, SubnetMask), fhIPv4)})
LEGACY_LAYOUT(pkt_peticionDiscover, &pkt_postCabecera::StaticLayout(),
              {hint(EN_NUMBER(pkt_peticionDiscover, hostIP), fhIPv4)})
LEGACY_LAYOUT(pkt_respuestaDiscover, &pkt_postCabecera::StaticLayout(),
              {hint(EN_NUMBER(pkt_respuestaDiscover, dispIP), fhIPv4),
               hint(EN_NUMBER(pkt_respuestaDiscover, SubnetMask), fhIPv4), EN_NUMBER(pkt_respuestaDiscover, primeraVez),
               EN_NUMBER(pkt_respuestaDiscover, yaConectado), hint(EN_BYTES(pkt_respuestaDiscover, dispMAC, 6), fhMAC),
               EN_NUMBER(pkt_respuestaDiscover, vBootloader), EN_NUMBER(pkt_respuestaDiscover, vHardware),
               EN_NUMBER(pkt_respuestaDiscover, vDisp), EN_NUMBER(pkt_respuestaDiscover, dispType),
               EN_NUMBER(pkt_respuestaDiscover, numConfig), EN_NUMBER(pkt_respuestaDiscover, memInv),
               EN_NUMBER(pkt_respuestaDiscover, flagsPassword), EN_BYTES(pkt_respuestaDiscover, grupo, 20),
               EN_BYTES(pkt_respuestaDiscover, info, 48), EN_NUMBER(pkt_respuestaDiscover, timeStampLW),
               EN_NUMBER(pkt_respuestaDiscover, timeStampHW)})
LEGACY_LAYOUT(pkt_cambiaInfo, &pkt_postCabecera::StaticLayout(),
              {EN_NUMBER(pkt_cambiaInfo, tipoInfo), EN_TEXT(pkt_cambiaInfo, info, 48), EN_TEXT(pkt_cambiaInfo, group, 20)})
LEGACY_LAYOUT(pkt_peticionInfo, &pkt_postCabecera::StaticLayout(), {EN_INTEGER(pkt_peticionInfo, numConfig)})
LEGACY_LAYOUT(pkt_respuestaInfo, &pkt_postCabecera::StaticLayout(),
              {EN_INTEGER(pkt_respuestaInfo, preset), EN_NUMBER(pkt_respuestaInfo, tamanyoTotal),
               EN_NUMBER(pkt_respuestaInfo, tamanyo)})
LEGACY_LAYOUT(pkt_cambiaConfig, &pkt_postCabecera::StaticLayout(),
              {EN_INTEGER(pkt_cambiaConfig, numConfig), EN_NUMBER(pkt_cambiaConfig, whatToDo),
               EN_NUMBER(pkt_cambiaConfig, ceros), EN_NUMBER(pkt_cambiaConfig, newTimeStampLW),
               EN_NUMBER(pkt_cambiaConfig, newTimeStampHW), EN_TEXT(pkt_cambiaConfig, nombre, 20)})
LEGACY_LAYOUT(pkt_reset, &pkt_postCabecera::StaticLayout(), {EN_NUMBER(pkt_reset, tipo)})
LEGACY_LAYOUT(pkt_cambiarPassword, &pkt_postCabecera::StaticLayout(),
              {EN_NUMBER(pkt_cambiarPassword, pass), EN_NUMBER(pkt_cambiarPassword, flagsPass)})
LEGACY_LAYOUT(pkt_replyPassword, &pkt_postCabecera::StaticLayout(),
              {EN_NUMBER(pkt_replyPassword, flagsPass), EN_NUMBER(pkt_replyPassword, validPass),
               EN_NUMBER(pkt_replyPassword, rellenoCeros), EN_NUMBER(pkt_replyPassword, rellenoCeros2)})
LEGACY_LAYOUT(pkt_update, &pkt_postCabecera::StaticLayout(),
              {EN_NUMBER(pkt_update, numBytes), EN_NUMBER(pkt_update, dir), EN_NUMBER(pkt_update, status),
               EN_NUMBER(pkt_update, newVersion)})
LEGACY_LAYOUT(pkt_peticionLectura, &pkt_postCabecera::StaticLayout(),
              {EN_INTEGER(pkt_peticionLectura, memoria), EN_NUMBER(pkt_peticionLectura, tipoLectura),
               EN_NUMBER(pkt_peticionLectura, numDatos), EN_NUMBER(pkt_peticionLectura, dir)})
LEGACY_LAYOUT(pkt_respuestaLectura, &pkt_postCabecera::StaticLayout(),
              {EN_INTEGER(pkt_respuestaLectura, memoria), EN_NUMBER(pkt_respuestaLectura, tipoLectura),
               EN_NUMBER(pkt_respuestaLectura, numDatos), EN_NUMBER(pkt_respuestaLectura, dir)})
LEGACY_LAYOUT(pkt_escrituraDatos, &pkt_postCabecera::StaticLayout(),
              {EN_INTEGER(pkt_escrituraDatos, memoria), EN_NUMBER(pkt_escrituraDatos, tipo),
               EN_NUMBER(pkt_escrituraDatos, numDatos), EN_NUMBER(pkt_escrituraDatos, dir)})
LEGACY_LAYOUT(pkt_enviaPagina, &pkt_postCabecera::StaticLayout(), {EN_NUMBER(pkt_enviaPagina, dirInicial)})
LEGACY_LAYOUT(pkt_respuestaPaginas, &pkt_postCabecera::StaticLayout(),
              {EN_NUMBER(pkt_respuestaPaginas, dirInicial)})

namespace {

// Send and Parse are functions rather than layout pointers, so the constant table never touches a
// layout before its StaticLayout has run. They differ only where a code is sent as one type and
// read as another (code 23).
struct TCodeEntry {
    const char* Name;
    const TEndianLayout* (*Send)();
    const TEndianLayout* (*Parse)();
};

// Adapts a type's StaticLayout to the plain function pointer that TCodeEntry stores.
template <class T>
const TEndianLayout* layoutOf()
{
    return &T::StaticLayout();
}

// Indexed by code; codes past the table and entries without a name have no type.
const TCodeEntry kCodes[] = {
    /* 0 */ {nullptr, nullptr, nullptr},
    /* 1 */ {"Set IP & SubnetMask", &layoutOf<pkt_cambiarInfoRed>, &layoutOf<pkt_cambiarInfoRed>},
    /* 2 */ {"Discover", &layoutOf<pkt_peticionDiscover>, &layoutOf<pkt_peticionDiscover>},
    /* 3 */ {"Reply Discover", &layoutOf<pkt_respuestaDiscover>, &layoutOf<pkt_respuestaDiscover>},
    /* 4 */ {"Change Dev Info", &layoutOf<pkt_cambiaInfo>, &layoutOf<pkt_cambiaInfo>},
    /* 5 */ {nullptr, nullptr, nullptr},
    /* 6 */ {"Ping", &layoutOf<pkt_postCabecera>, &layoutOf<pkt_postCabecera>},
    /* 7 */ {nullptr, nullptr, nullptr},
    /* 8 */ {"Get info", &layoutOf<pkt_peticionInfo>, &layoutOf<pkt_peticionInfo>},
    /* 9 */ {"Get info Reply", &layoutOf<pkt_respuestaInfo>, &layoutOf<pkt_respuestaInfo>},
    /* 10 */ {"Set Config", &layoutOf<pkt_cambiaConfig>, &layoutOf<pkt_cambiaConfig>},
    /* 11 */ {"Reset", &layoutOf<pkt_reset>, &layoutOf<pkt_reset>},
    /* 12 */ {"Check Pass", &layoutOf<pkt_cambiarPassword>, &layoutOf<pkt_cambiarPassword>},
    /* 13 */ {"Reply Pass", &layoutOf<pkt_replyPassword>, &layoutOf<pkt_replyPassword>},
    /* 14 */ {"Update", &layoutOf<pkt_update>, &layoutOf<pkt_update>},
    /* 15 */ {nullptr, nullptr, nullptr},
    /* 16 */ {"Read", &layoutOf<pkt_peticionLectura>, &layoutOf<pkt_peticionLectura>},
    /* 17 */ {"Reply Read", &layoutOf<pkt_respuestaLectura>, &layoutOf<pkt_respuestaLectura>},
    /* 18 */ {"Write", &layoutOf<pkt_escrituraDatos>, &layoutOf<pkt_escrituraDatos>},
    /* 19 */ {nullptr, nullptr, nullptr},
    /* 20 */ {nullptr, nullptr, nullptr},
    /* 21 */ {"Tell pages", &layoutOf<pkt_enviaPagina>, &layoutOf<pkt_enviaPagina>},
    /* 22 */ {"Reply pages", &layoutOf<pkt_respuestaPaginas>, &layoutOf<pkt_respuestaPaginas>},
    /* 23 */ {"Connect", &layoutOf<pkt_connect>, &layoutOf<pkt_postCabecera>},
    /* 24 */ {"Disconnect", &layoutOf<pkt_postCabecera>, &layoutOf<pkt_postCabecera>},
    /* 25 */ {"ACK", &layoutOf<pkt_ack>, &layoutOf<pkt_ack>},
};
// 26 entries (codes 0 to 25), so any code of 26 or more has no type.
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

// The range and null checks come first, so the cache index below is always in bounds. StaticLayout
// returns a reference, so a resolved slot is never null, and a null slot means the code has not
// been resolved yet.
const TEndianLayout* parseLayoutFast(uint16_t orden)
{
    if (orden >= kCodeCount || !kCodes[orden].Parse)
        return nullptr;
    // Layouts are static: resolve each once.
    static const TEndianLayout* cache[kCodeCount] = {};
    // A reference into the cache, so assigning to c fills that code's slot for later calls.
    const TEndianLayout*& c = cache[orden];
    if (!c)
        c = kCodes[orden].Parse();
    return c;
}

// The fixed-width byte fields are zero-padded, so the text stops at the first zero byte, or takes
// the whole array when there is none. For example, "AB" followed by 18 zeros gives "AB".
QString latin1UpToZero(const QByteArray& b)
{
    const qsizetype zero = b.indexOf('\0');
    return QString::fromLatin1(b.constData(), zero < 0 ? b.size() : zero);
}

// Builds the value from single bytes in the requested order, independent of host byte order and
// alignment. For example, bytes 00 19 read as 25 in big-endian and as 0x1900 in little-endian.
inline uint16_t load16(const char* p, bool big)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return big ? uint16_t((u[0] << 8) | u[1]) : uint16_t(u[0] | (u[1] << 8));
}

} // namespace

// A code without a name is shown as four zero-padded upper-case hex digits, so 26 gives "Unknown
// 001A".
QString LegacyCommandName(uint16_t orden)
{
    if (orden < kCodeCount && kCodes[orden].Name)
        return QString::fromLatin1(kCodes[orden].Name);
    return QStringLiteral("Unknown ") + QStringLiteral("%1").arg(orden, 4, 16, QLatin1Char('0')).toUpper();
}

// Shares the lazily filled cache with ParsePacket.
const TEndianLayout* LegacyParseLayout(uint16_t orden)
{
    return parseLayoutFast(orden);
}

// Not cached; each call goes through the entry's function, which returns the already-built static
// layout.
const TEndianLayout* LegacySendLayout(uint16_t orden)
{
    if (orden >= kCodeCount || !kCodes[orden].Send)
        return nullptr;
    return kCodes[orden].Send();
}

// Built once on the first call and listed in code order. Only named codes appear, each with its
// Send layout, so Connect is listed as pkt_connect.
const std::vector<TLegacyPacketType>& LegacyPacketTypes()
{
    static const std::vector<TLegacyPacketType> types = [] {
        std::vector<TLegacyPacketType> t;
        for (size_t c = 0; c < kCodeCount; ++c)
            if (kCodes[c].Name)
                t.push_back({uint16_t(c), kCodes[c].Name, kCodes[c].Send()});
        return t;
    }();
    return types;
}

QString pkt_cabecera::GetCommandName() const
{
    return LegacyCommandName(orden);
}

// Derived records call this first, so the command and protocol lines always head the description.
void pkt_cabecera::GetDescription(QStringList& AStrings) const
{
    AStrings << QStringLiteral("Command: ") + GetCommandName();
    AStrings << QStringLiteral("Prot Version: %1").arg(vProt);
}

void pkt_postCabecera::GetDescription(QStringList& AStrings) const
{
    pkt_cabecera::GetDescription(AStrings);
    // In an ACK, numPacket carries the number of the packet being acknowledged, so it gets a
    // different label.
    if (orden == lcAck)
        AStrings << QStringLiteral("Waited Packet: %1").arg(numPacket);
    else
        AStrings << QStringLiteral("Num Packet: %1").arg(numPacket);
}

QString pkt_respuestaDiscover::GroupText() const
{
    return latin1UpToZero(grupo);
}

QString pkt_respuestaDiscover::InfoText() const
{
    return latin1UpToZero(info);
}

// The uint8_t cast keeps bytes of 0x80 and above from becoming negative before formatting. The
// number of groups follows dispMAC's length, which is 6 when the record is read through its
// layout.
QString pkt_respuestaDiscover::MACText() const
{
    QStringList parts;
    for (char c : dispMAC)
        parts << QStringLiteral("%1").arg(uint8_t(c), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char('-'));
}

// 16 is the post-header size, the smallest type any code parses to. Checking it first also
// guarantees that bytes 0 to 5 read below exist.
std::unique_ptr<pkt_cabecera> ParsePacket(const char* data, size_t size)
{
    if (!data || size < 16)
        return nullptr;
    bool big;
    // The protocol magic 0x4542 is written most significant byte first in big-endian images, so
    // the opposite byte order means little-endian.
    if (uint8_t(data[0]) == 0x45 && uint8_t(data[1]) == 0x42)
        big = true;
    else if (uint8_t(data[0]) == 0x42 && uint8_t(data[1]) == 0x45)
        big = false;
    else
        return nullptr; // "Unknown protocol!"
    // The command code is the third 16-bit header field (prot at 0, vProt at 2, orden at 4).
    const TEndianLayout* layout = parseLayoutFast(load16(data + 4, big));
    // Rejects a datagram shorter than the type's fixed image before any record is created.
    if (!layout || size < size_t(layout->Size))
        return nullptr;
    // Every type in the code table derives from pkt_cabecera, so the cast holds. The unique_ptr
    // frees the record when the load fails.
    std::unique_ptr<pkt_cabecera> p(static_cast<pkt_cabecera*>(layout->Create()));
    size_t pos = 0;
    // pos starts at 0, so alignment is counted from the datagram's start, as it was when the image
    // was encoded.
    if (!p->LoadFromStream(data, size, &pos, big ? enBigEndian : enLittleEndian))
        return nullptr;
    // Bytes past the fixed size are kept verbatim; for example, a 20-byte Ping (a 16-byte
    // post-header) leaves 4 bytes in AdditionalData.
    const size_t fixed = size_t(layout->Size);
    if (size > fixed)
        p->AdditionalData = QByteArray(data + fixed, qsizetype(size - fixed));
    return p;
}

std::unique_ptr<pkt_cabecera> ParsePacket(const QByteArray& datagram)
{
    return ParsePacket(datagram.constData(), size_t(datagram.size()));
}

// A failed save returns an empty array instead of a partial image. AdditionalData is appended
// unaligned after the fields, which mirrors how ParsePacket splits a datagram.
QByteArray EncodePacket(pkt_cabecera& packet, TEndianNessType order)
{
    QByteArray s;
    s.reserve(packet.Layout().Size + packet.AdditionalData.size());
    if (!packet.SaveToStream(s, order))
        return QByteArray();
    s.append(packet.AdditionalData);
    return s;
}

// Protocol versions 6 and below carry no date, so they give 0. Above that, memcpy reinterprets the
// image as a double without breaking aliasing rules, and NaN or infinity also gives 0.
double TimeStampValue(uint64_t image, uint16_t vProt)
{
    if (vProt <= 6)
        return 0.0;
    double d;
    std::memcpy(&d, &image, sizeof d);
    return std::isfinite(d) ? d : 0.0;
}

QString LegacyIPText(uint32_t ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xFF).arg((ip >> 8) & 0xFF).arg(ip & 0xFF);
}

bool LegacyParseIP(const QString& text, uint32_t* ip)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    uint32_t v = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const uint n = p.toUInt(&ok);
        if (!ok || n > 255 || p.isEmpty())
            return false;
        v = (v << 8) | n;
    }
    *ip = v;
    return true;
}

extern "C" {

// d must hold 8 bytes, and the order is little-endian whatever the host. For example, hi=1 and
// lo=0x0A0B0C0D give 0D 0C 0B 0A 01 00 00 00.
void LongWordToDoubleWord(uint8_t* d, uint32_t hi, uint32_t lo)
{
    if (!d)
        return;
    for (int i = 0; i < 4; ++i) {
        d[i] = uint8_t(lo >> (8 * i));
        d[4 + i] = uint8_t(hi >> (8 * i));
    }
}

// The inverse of LongWordToDoubleWord. Either output may be null to skip it, and a null source
// leaves both outputs untouched.
void DoubleWordToLongWord(const uint8_t* s, uint32_t* hi, uint32_t* lo)
{
    if (!s)
        return;
    uint32_t h = 0, l = 0;
    for (int i = 0; i < 4; ++i) {
        l |= uint32_t(s[i]) << (8 * i);
        h |= uint32_t(s[4 + i]) << (8 * i);
    }
    if (hi)
        *hi = h;
    if (lo)
        *lo = l;
}

// The limit on n keeps 2*n+1 from overflowing before it is compared with the capacity. When n is
// 0, data may be null and only the terminator is written. For example, {0x1F, 0xA0} gives "1FA0".
bool BinToStr(const uint8_t* data, size_t n, char* out, size_t outCapacity)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!out || (n && !data) || n > (SIZE_MAX - 1) / 2 || outCapacity < 2 * n + 1)
        return false;
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0xF];
    }
    out[2 * n] = '\0';
    return true;
}

// When n is 0, the call succeeds without touching either pointer, even a null one.
bool StrToBin(uint8_t* dst, const char* text, size_t n)
{
    if (n == 0)
        return true;
    if (!dst || !text || n > SIZE_MAX / 2)
        return false;
    // Accepts upper- and lower-case digits and returns -1 for anything else, including the
    // terminating zero.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Check everything first: a refused text leaves dst as it was. A zero byte before 2n
    // characters is not a hex digit, so a short text is refused without reading past it.
    for (size_t i = 0; i < 2 * n; ++i)
        if (nibble(text[i]) < 0)
            return false;
    // Runs only after every character has been checked; each byte takes its high nibble from the
    // first character, so "a5" gives 0xA5.
    for (size_t i = 0; i < n; ++i)
        dst[i] = uint8_t((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
    return true;
}

} // extern "C"
