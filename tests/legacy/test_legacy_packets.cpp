// Record serializer and packet records of the older units' protocol.
#include "legacy/legacy_packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// A record of our own with a byte before a 4-byte number and an unbounded text.
class TPadRecord : public TEndianNess {
public:
    // The layout is built once, on the first call, and lists the fields in wire order. A text with
    // limit 0 is unbounded and is written with a terminating zero.
    static const TEndianLayout& StaticLayout()
    {
        static const TEndianLayout l = MakeLayout(
            "TPadRecord", nullptr,
            {EN_NUMBER(TPadRecord, b), EN_NUMBER(TPadRecord, c), EN_NUMBER(TPadRecord, w), EN_NUMBER(TPadRecord, b2),
             EN_TEXT(TPadRecord, text, 0)},
            &endian_detail::create<TPadRecord>);
        return l;
    }
    // The serializer reaches the field table through this override.
    const TEndianLayout& Layout() const override { return StaticLayout(); }
    // b, c, w and b2 have widths 1, 4, 2 and 1. Three padding bytes after b put c at offset 4, w
    // at 8 needs none, and b2 lands at 10, so the empty text's terminator sits at 11.
    uint8_t b = 0;
    uint32_t c = 0;
    uint16_t w = 0;
    uint8_t b2 = 0;
    QString text;
};

// A byte, then a nested TPadRecord: alignment inside it counts from the start of the image.
class TOuterRecord : public TEndianNess {
public:
    // InitDefaults is what fills inner; the tests dereference it right after construction.
    TOuterRecord() { InitDefaults(); }
    static const TEndianLayout& StaticLayout()
    {
        static const TEndianLayout l = MakeLayout(
            "TOuterRecord", nullptr, {EN_NUMBER(TOuterRecord, lead), EN_NESTED(TOuterRecord, inner, TPadRecord::StaticLayout())},
            &endian_detail::create<TOuterRecord>);
        return l;
    }
    const TEndianLayout& Layout() const override { return StaticLayout(); }
    uint8_t lead = 0;
    // A null inner makes SaveToStream fail with the error checked in the first test.
    std::unique_ptr<TEndianNess> inner;
};

TEST(LegacySerializer, PadsAlignsFromImageStartAndReadsBack)
{
    TPadRecord r;
    r.b = 0x01;
    r.c = 0x11223344;
    r.w = 0x5566;
    r.b2 = 0x77;
    r.text = QStringLiteral("hi");
    // The two orders differ only inside the multi-byte numbers; padding and text bytes stay where
    // they are.
    EXPECT_EQ(r.SaveToBytes(enBigEndian), hex("01000000" "11223344" "5566" "77" "686900"));
    EXPECT_EQ(r.SaveToBytes(enLittleEndian), hex("01000000" "44332211" "6655" "77" "686900"));
    EXPECT_EQ(RecordSize<TPadRecord>(), 12); // the empty text is its terminator

    TPadRecord back;
    ASSERT_TRUE(back.LoadFromStream(r.SaveToBytes(enBigEndian), enBigEndian));
    EXPECT_EQ(back.c, r.c);
    EXPECT_EQ(back.w, r.w);
    EXPECT_EQ(back.b2, r.b2);
    EXPECT_EQ(back.text, r.text);
    // The loaded record remembers the byte order it was read in.
    EXPECT_EQ(back.Endian(), enBigEndian);

    // Unterminated text and every truncation fail instead of reading on.
    const QByteArray image = r.SaveToBytes(enBigEndian);
    for (int n = 0; n < image.size(); ++n) {
        TPadRecord t;
        // Every shorter prefix must be refused, including the one that stops just before the text
        // terminator.
        EXPECT_FALSE(t.LoadFromStream(image.left(n), enBigEndian)) << n;
    }

    TOuterRecord o;
    o.lead = 9;
    static_cast<TPadRecord&>(*o.inner).c = 0xA1B2C3D4;
    // The nested byte sits at 1, so its 4-byte number moves to 4, not to 1 + 4.
    EXPECT_EQ(o.SaveToBytes(enBigEndian), hex("09" "00" "0000" "a1b2c3d4" "0000" "00" "00"));
    // This is twelve bytes, the same as a lone TPadRecord, because the lead byte fills what would
    // otherwise be the inner record's padding.
    EXPECT_EQ(RecordSize<TOuterRecord>(), 12);
    TOuterRecord o2;
    ASSERT_TRUE(o2.LoadFromStream(o.SaveToBytes(enLittleEndian), enLittleEndian));
    EXPECT_EQ(static_cast<TPadRecord&>(*o2.inner).c, 0xA1B2C3D4u);

    o.inner.reset();
    QByteArray s;
    QString error;
    EXPECT_FALSE(o.SaveToStream(s, enBigEndian, &error));
    EXPECT_EQ(error, QStringLiteral("Nested objects MUST be TNewEndianNess"));
}

TEST(LegacySerializer, EndianChangeInPlaceAndCopy)
{
    uint8_t a[5] = {1, 2, 3, 4, 5};
    uint8_t b[5];
    // The copy into b is made before a is reversed in place, so both end up as the original bytes
    // reversed.
    TEndianNess::endianChange(a, b, 5);
    TEndianNess::endianChange(a, a, 5);
    const uint8_t want[5] = {5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(a, want, 5), 0);
    EXPECT_EQ(std::memcmp(b, want, 5), 0);
}

struct TSizeCase {
    uint16_t Code;
    const char* Record;
    int Size;
};

TEST(LegacyPackets, EveryTypeHasItsSizeAndDefaultImage)
{
    const TSizeCase cases[] = {
        {1, "pkt_cambiarInfoRed", 24}, {2, "pkt_peticionDiscover", 20}, {3, "pkt_respuestaDiscover", 120},
        {4, "pkt_cambiaInfo", 88},     {6, "pkt_postCabecera", 16},     {8, "pkt_peticionInfo", 20},
        {9, "pkt_respuestaInfo", 28},  {10, "pkt_cambiaConfig", 52},    {11, "pkt_reset", 17},
        {12, "pkt_cambiarPassword", 24}, {13, "pkt_replyPassword", 24}, {14, "pkt_update", 32},
        {16, "pkt_peticionLectura", 28}, {17, "pkt_respuestaLectura", 28}, {18, "pkt_escrituraDatos", 28},
        {21, "pkt_enviaPagina", 20},   {22, "pkt_respuestaPaginas", 20}, {23, "pkt_connect", 20},
        {24, "pkt_postCabecera", 16},  {25, "pkt_ack", 16},
    };
    // The table must hold exactly these twenty entries, and codes 6 and 24 share pkt_postCabecera.
    ASSERT_EQ(LegacyPacketTypes().size(), std::size(cases));
    for (const TSizeCase& c : cases) {
        const TEndianLayout* l = LegacySendLayout(c.Code);
        ASSERT_NE(l, nullptr) << c.Code;
        EXPECT_STREQ(l->TypeName, c.Record) << c.Code;
        // The expected sizes are not all multiples of 4: pkt_reset is 17. The default image must
        // have that length in either byte order.
        EXPECT_EQ(l->Size, c.Size) << c.Record;
        std::unique_ptr<TEndianNess> r(l->Create());
        EXPECT_EQ(r->SaveToBytes(enBigEndian).size(), c.Size) << c.Record;
        EXPECT_EQ(r->SaveToBytes(enLittleEndian).size(), c.Size) << c.Record;
    }
    pkt_respuestaDiscover d;
    // Default-constructed records already hold their fixed-length fields at full length.
    EXPECT_EQ(d.dispMAC.size(), 6);
    EXPECT_EQ(d.grupo.size(), 20);
    EXPECT_EQ(d.info.size(), 48);
}

// Fills every field of a record with seeded random values (text as Latin-1 letters).
void randomFill(TEndianNess& r, std::mt19937& rng)
{
    for (const TEndianField& f : r.Layout().Fields) {
        if (f.Flags & ENNotIncludeProp)
            continue;
        void* a = f.Address(&r);
        switch (f.Kind) {
        case TEndianFieldKind::Number: {
            // Two 32-bit draws fill 64 bits, and memcpy keeps the first Width bytes in memory
            // order.
            const uint64_t v = (uint64_t(rng()) << 32) | rng();
            std::memcpy(a, &v, f.Width);
            break;
        }
        case TEndianFieldKind::Text: {
            QString t;
            // The length runs from 0 to MaxLen inclusive, so both empty and full fixed texts
            // occur.
            const int n = int(rng() % (f.MaxLen + 1));
            for (int i = 0; i < n; ++i)
                t += QChar(QLatin1Char(char('A' + rng() % 26)));
            *static_cast<QString*>(a) = t;
            break;
        }
        // Arrays keep their existing length and only their bytes change.
        case TEndianFieldKind::Bytes: {
            QByteArray& b = *static_cast<QByteArray*>(a);
            for (auto& c : b)
                c = char(rng());
            break;
        }
        // Nested records are left at their defaults.
        case TEndianFieldKind::Nested:
            break;
        }
    }
}

TEST(LegacyPackets, BothOrdersMirrorEveryNumberAndRoundTrip)
{
    std::mt19937 rng(7);
    for (const TLegacyPacketType& t : LegacyPacketTypes()) {
        std::unique_ptr<TEndianNess> r(t.Layout->Create());
        randomFill(*r, rng);
        const QByteArray be = r->SaveToBytes(enBigEndian);
        const QByteArray le = r->SaveToBytes(enLittleEndian);
        ASSERT_EQ(be.size(), le.size()) << t.Name;
        // The big-endian image read as little-endian gives every number byte-reversed and
        // every text and array unchanged.
        std::unique_ptr<TEndianNess> crossed(t.Layout->Create());
        ASSERT_TRUE(crossed->LoadFromStream(be, enLittleEndian)) << t.Name;
        std::unique_ptr<TEndianNess> same(t.Layout->Create());
        // Reading the little-endian image as little-endian must give back the original values.
        ASSERT_TRUE(same->LoadFromStream(le, enLittleEndian)) << t.Name;
        for (const TEndianField& f : r->Layout().Fields) {
            if (f.Flags & ENNotIncludeProp)
                continue;
            const void* orig = f.Address(r.get());
            if (f.Kind == TEndianFieldKind::Number) {
                uint8_t want[8], got[8], again[8];
                TEndianNess::endianChange(orig, want, f.Width);
                std::memcpy(got, f.Address(crossed.get()), f.Width);
                std::memcpy(again, f.Address(same.get()), f.Width);
                EXPECT_EQ(std::memcmp(want, got, f.Width), 0) << t.Name << "." << f.Name;
                EXPECT_EQ(std::memcmp(orig, again, f.Width), 0) << t.Name << "." << f.Name;
            } else if (f.Kind == TEndianFieldKind::Text) {
                // Texts and arrays are kept in stream order, so reading with the other byte order
                // leaves them unchanged.
                EXPECT_EQ(*static_cast<const QString*>(f.Address(crossed.get())), *static_cast<const QString*>(orig));
            } else if (f.Kind == TEndianFieldKind::Bytes) {
                EXPECT_EQ(*static_cast<const QByteArray*>(f.Address(crossed.get())), *static_cast<const QByteArray*>(orig));
            }
        }
    }
}

TEST(LegacyPackets, FixedTextIsCutPaddedAndUnterminated)
{
    pkt_cambiaConfig c;
    c.nombre = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"); // 25 characters in 20 bytes
    const QByteArray image = c.SaveToBytes(enBigEndian);
    ASSERT_EQ(image.size(), 52);
    // nombre takes the 20 bytes at offset 32. The 25 characters are cut to 20 with no terminator.
    EXPECT_EQ(image.mid(32, 20), QByteArray("ABCDEFGHIJKLMNOPQRST"));
    pkt_cambiaConfig back;
    ASSERT_TRUE(back.LoadFromStream(image, enBigEndian));
    // Reading back gives the cut text, not the original 25 characters.
    EXPECT_EQ(back.nombre, QStringLiteral("ABCDEFGHIJKLMNOPQRST"));

    c.nombre.clear();
    // An empty text fills its whole field with zeros.
    EXPECT_EQ(c.SaveToBytes(enBigEndian).mid(32), QByteArray(20, '\0'));
    // 8-bit text is Latin-1: one byte per character, never a multi-byte sequence.
    c.nombre = QStringLiteral("caf\u00e9");
    // The character é becomes the single byte 0xE9, followed by zero padding.
    EXPECT_EQ(c.SaveToBytes(enBigEndian).mid(32, 5), QByteArray("caf\xe9\0", 5));
}

TEST(LegacyPackets, AdditionalDataIsNeverWrittenNorRead)
{
    pkt_ack a;
    a.AdditionalData = QByteArray("extra");
    // AdditionalData is not part of the 16-byte image.
    EXPECT_EQ(a.SaveToBytes(enBigEndian).size(), 16);
    ASSERT_TRUE(a.LoadFromStream(QByteArray(40, '\x45'), enBigEndian));
    // Loading from 40 bytes reads only the fixed part and leaves AdditionalData as it was.
    EXPECT_EQ(a.AdditionalData, QByteArray("extra"));
}

TEST(LegacyPackets, ParseTakesEitherOrderAndKeepsTheTail)
{
    // A big-endian ACK with number 5, and the same little-endian.
    for (const char* h : {"45420009001900100000000500000000", "42450900190010000500000000000000"}) {
        auto p = ParsePacket(hex(h));
        ASSERT_NE(p, nullptr) << h;
        EXPECT_EQ(p->orden, 25);
        // Code 25 parses into pkt_postCabecera, the type the size table lists for it.
        EXPECT_EQ(static_cast<pkt_postCabecera&>(*p).numPacket, 5u);
        EXPECT_TRUE(p->AdditionalData.isEmpty());
        QStringList lines;
        p->GetDescription(lines);
        EXPECT_EQ(lines, (QStringList{"Command: ACK", "Prot Version: 9", "Waited Packet: 5"}));
    }
    pkt_connect c;
    c.orden = lcConnect;
    c.prot = LegacyProtocolMagic;
    c.numPacket = 3;
    c.opts = 0x01020304;
    // The 20-byte pkt_connect image parses as the 16-byte pkt_postCabecera, so the four bytes of
    // opts end up in AdditionalData.
    auto parsed = ParsePacket(EncodePacket(c, enBigEndian));
    ASSERT_NE(parsed, nullptr);
    EXPECT_STREQ(parsed->Layout().TypeName, "pkt_postCabecera");
    EXPECT_EQ(parsed->AdditionalData, hex("01020304"));
    QStringList lines;
    parsed->GetDescription(lines);
    // The same record type labels its number Num Packet here but Waited Packet for the ACK, so the
    // description depends on the command code.
    EXPECT_EQ(lines.value(2), QStringLiteral("Num Packet: 3"));

    pkt_escrituraDatos w;
    w.prot = LegacyProtocolMagic;
    w.orden = lcWrite;
    w.numDatos = 256;
    w.AdditionalData = QByteArray(256, '\x5a');
    const QByteArray image = EncodePacket(w, enBigEndian);
    // This is the 28-byte fixed record plus 256 bytes: EncodePacket appends AdditionalData after
    // the fixed image.
    ASSERT_EQ(image.size(), 284);
    auto pw = ParsePacket(image);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->AdditionalData, QByteArray(256, '\x5a'));
    EXPECT_EQ(static_cast<pkt_escrituraDatos&>(*pw).numDatos, 256);
}

TEST(LegacyPackets, MalformedDatagramsGiveNoPacket)
{
    EXPECT_EQ(ParsePacket(QByteArray()), nullptr);
    EXPECT_EQ(ParsePacket(hex("0000")), nullptr);
    // These two 16-byte datagrams differ from the valid ACK above only in their first two bytes.
    EXPECT_EQ(ParsePacket(hex("00000009001900100000000500000000")), nullptr);
    EXPECT_EQ(ParsePacket(hex("42420009001900100000000500000000")), nullptr);
    // A code 3 datagram of 20 bytes: a discovery reply needs 120.
    EXPECT_EQ(ParsePacket(hex("4542000900030010000000000000000000000000")), nullptr);
    // Every type one byte short, in both orders.
    for (const TLegacyPacketType& t : LegacyPacketTypes()) {
        const TEndianLayout* pl = LegacyParseLayout(t.Code);
        // A default record with only prot and orden set must parse at exactly the layout's size
        // and fail one byte shorter, in both byte orders.
        std::unique_ptr<pkt_cabecera> p(static_cast<pkt_cabecera*>(pl->Create()));
        p->prot = LegacyProtocolMagic;
        p->orden = t.Code;
        for (TEndianNessType o : {enBigEndian, enLittleEndian}) {
            const QByteArray image = EncodePacket(*p, o);
            ASSERT_EQ(image.size(), pl->Size);
            EXPECT_NE(ParsePacket(image), nullptr) << t.Name;
            EXPECT_EQ(ParsePacket(image.left(image.size() - 1)), nullptr) << t.Name;
        }
    }
    // Codes without a type.
    for (uint16_t code : {0, 5, 7, 15, 19, 20, 26, 0x1A, 0xFFFF}) {
        // Bytes 4 and 5 carry the code in big-endian order. The 200 extra zero bytes keep length
        // from being the reason for refusal.
        QByteArray image = hex("45420009000000100000000000000000") + QByteArray(200, '\0');
        image[4] = char(code >> 8);
        image[5] = char(code);
        EXPECT_EQ(ParsePacket(image), nullptr) << code;
    }
}

TEST(LegacyPackets, CommandNames)
{
    // Unknown codes are named with four uppercase hex digits.
    EXPECT_EQ(LegacyCommandName(0x1A), QStringLiteral("Unknown 001A"));
    EXPECT_EQ(LegacyCommandName(5), QStringLiteral("Unknown 0005"));
    EXPECT_EQ(LegacyCommandName(0xBEEF), QStringLiteral("Unknown BEEF"));
    EXPECT_EQ(LegacyCommandName(1), QStringLiteral("Set IP & SubnetMask"));
    EXPECT_EQ(LegacyCommandName(22), QStringLiteral("Reply pages"));
    pkt_postCabecera p;
    p.orden = 0x1A;
    // A record's GetCommandName gives the same text as LegacyCommandName for its code.
    EXPECT_EQ(p.GetCommandName(), QStringLiteral("Unknown 001A"));
}

TEST(LegacyPackets, TimeStampRules)
{
    const double day = 45123.75;
    uint64_t image;
    std::memcpy(&image, &day, 8);
    uint8_t bytes[8];
    // The high and low 32-bit halves are written back into the host's double layout, then split
    // again. TimeStampImage rejoins them into the same 64-bit image.
    LongWordToDoubleWord(bytes, uint32_t(image >> 32), uint32_t(image));
    double back;
    std::memcpy(&back, bytes, 8); // the host's own double image
    EXPECT_EQ(back, day);
    uint32_t hi = 0, lo = 0;
    DoubleWordToLongWord(bytes, &hi, &lo);
    EXPECT_EQ(TimeStampImage(hi, lo), image);

    // The image is read as a double when the second argument is 9 or 7, and as 0 when it is 6. NaN
    // and both infinities also give 0.
    EXPECT_EQ(TimeStampValue(image, 9), day);
    EXPECT_EQ(TimeStampValue(image, 7), day);
    EXPECT_EQ(TimeStampValue(image, 6), 0.0);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double d : bad) {
        uint64_t i;
        std::memcpy(&i, &d, 8);
        EXPECT_EQ(TimeStampValue(i, 9), 0.0);
    }

    // The reply's two words carry the image in the packet's order; both orders agree.
    pkt_respuestaDiscover r;
    r.prot = LegacyProtocolMagic;
    r.orden = lcReplyDiscover;
    r.timeStampHW = hi;
    r.timeStampLW = lo;
    for (TEndianNessType o : {enBigEndian, enLittleEndian}) {
        auto p = ParsePacket(EncodePacket(r, o));
        ASSERT_NE(p, nullptr);
        auto& d = static_cast<pkt_respuestaDiscover&>(*p);
        EXPECT_EQ(TimeStampImage(d.timeStampHW, d.timeStampLW), image);
    }
}

TEST(LegacyHelpers, HexTextBothWays)
{
    const uint8_t data[] = {0x00, 0x1A, 0xff, 0x7b};
    char out[9];
    // Two uppercase hex digits are written per byte, plus a terminator, so 4 bytes need 9 chars. A
    // buffer of 8 is refused and left untouched.
    ASSERT_TRUE(BinToStr(data, 4, out, sizeof out));
    EXPECT_STREQ(out, "001AFF7B");
    char small[8] = "keep";
    EXPECT_FALSE(BinToStr(data, 4, small, sizeof small));
    EXPECT_STREQ(small, "keep");

    uint8_t dst[4] = {9, 9, 9, 9};
    // Either letter case is accepted, and exactly two digits are read per byte.
    EXPECT_TRUE(StrToBin(dst, "001aFF7b", 4));
    EXPECT_EQ(std::memcmp(dst, data, 4), 0);

    struct {
        const char* Text;
        size_t N;
    } rejects[] = {
        {"001AFF7", 4}, // short by one digit
        {"", 1},
        {"001AFG7B", 4}, // not hex
        {"0x1AFF7B", 4},
        {" 01AFF7B", 4},
        {nullptr, 1},
    };
    // A short string, empty text, a non-hex digit, a 0x prefix, a leading space and a null text
    // are all refused. The first and last destination bytes stay as they were.
    for (const auto& r : rejects) {
        uint8_t d[4] = {9, 9, 9, 9};
        EXPECT_FALSE(StrToBin(d, r.Text, r.N)) << (r.Text ? r.Text : "null");
        EXPECT_EQ(d[0], 9) << "a refused text leaves the destination alone";
        EXPECT_EQ(d[3], 9);
    }
    // A null destination is refused as well.
    EXPECT_FALSE(StrToBin(nullptr, "00", 1));
}

} // namespace
