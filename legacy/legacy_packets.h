#pragma once
// The packets of the older units' request/acknowledge protocol: one record type per packet
// (layouts from the serializer), command names, descriptions and the parser of received
// datagrams. Parsing is a pure function of the bytes and never reads past them.

#include "legacy/endianness.h"
#include "legacy/crc.h" // PLANDEK_EXPORT

#include <QStringList>

#include <memory>

constexpr uint16_t LegacyProtocolMagic = 0x4542;
constexpr uint16_t LegacyPort = 1000;

// Command codes.
enum TLegacyCommand : uint16_t {
    lcSetIP = 1,
    lcDiscover = 2,
    lcReplyDiscover = 3,
    lcChangeDevInfo = 4,
    lcPing = 6,
    lcGetInfo = 8,
    lcGetInfoReply = 9,
    lcSetConfig = 10,
    lcReset = 11,
    lcCheckPass = 12,
    lcReplyPass = 13,
    lcUpdate = 14,
    lcRead = 16,
    lcReplyRead = 17,
    lcWrite = 18,
    lcTellPages = 21,
    lcReplyPages = 22,
    lcConnect = 23,
    lcDisconnect = 24,
    lcAck = 25,
};

// Local flag in `options`: send even when the unit's firmware is not current.
constexpr uint32_t LegacyOptionForce = 2;

#define LEGACY_RECORD() \
public: \
    static const TEndianLayout& StaticLayout(); \
    const TEndianLayout& Layout() const override { return StaticLayout(); }

class pkt_cabecera : public TEndianNess {
    LEGACY_RECORD()
public:
    uint16_t prot = 0;
    uint16_t vProt = 0;
    uint16_t orden = 0;
    uint16_t cabeceraSize = 0;
    // Bytes of a received datagram beyond the type's fixed size; never serialized.
    QByteArray AdditionalData;

    QString GetCommandName() const;
    virtual void GetDescription(QStringList& AStrings) const;
};

class pkt_postCabecera : public pkt_cabecera {
    LEGACY_RECORD()
public:
    uint32_t numPacket = 0;
    uint32_t options = 0;
    void GetDescription(QStringList& AStrings) const override;
};

class pkt_ack : public pkt_postCabecera {
    LEGACY_RECORD()
};

class pkt_connect : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t opts = 0;
};

class pkt_cambiarInfoRed : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t IP = 0;
    uint32_t SubnetMask = 0;
};

class pkt_peticionDiscover : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t hostIP = 0;
};

class pkt_respuestaDiscover : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    pkt_respuestaDiscover() { InitDefaults(); }
    uint32_t dispIP = 0;
    uint32_t SubnetMask = 0;
    uint8_t primeraVez = 0;
    uint8_t yaConectado = 0;
    QByteArray dispMAC; // 6
    uint16_t vBootloader = 0;
    uint8_t vHardware = 0;
    uint8_t vDisp = 0;
    uint16_t dispType = 0;
    uint8_t numConfig = 0;
    uint8_t memInv = 0;
    uint32_t flagsPassword = 0;
    QByteArray grupo; // 20
    QByteArray info; // 48
    uint32_t timeStampLW = 0;
    uint32_t timeStampHW = 0;

    // The group and name as text (up to the first zero byte).
    QString GroupText() const;
    QString InfoText() const;
    // "00-1A-2B-3C-4D-5E".
    QString MACText() const;
};

class pkt_cambiaInfo : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t tipoInfo = 0;
    QString info; // 48
    QString group; // 20
};

class pkt_peticionInfo : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    int32_t numConfig = 0;
};

class pkt_respuestaInfo : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    int32_t preset = 0;
    uint32_t tamanyoTotal = 0;
    uint32_t tamanyo = 0;
};

class pkt_cambiaConfig : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    int32_t numConfig = 0;
    uint16_t whatToDo = 0;
    uint16_t ceros = 0;
    uint32_t newTimeStampLW = 0;
    uint32_t newTimeStampHW = 0;
    QString nombre; // 20
};

class pkt_reset : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint8_t tipo = 0;
};

class pkt_cambiarPassword : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t pass = 0;
    uint32_t flagsPass = 0;
};

class pkt_replyPassword : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t flagsPass = 0;
    uint8_t validPass = 0;
    uint8_t rellenoCeros = 0;
    uint16_t rellenoCeros2 = 0;
};

class pkt_update : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t numBytes = 0;
    uint32_t dir = 0;
    uint32_t status = 0;
    uint32_t newVersion = 0;
};

class pkt_peticionLectura : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    int32_t memoria = 0;
    uint16_t tipoLectura = 0;
    uint16_t numDatos = 0;
    uint32_t dir = 0;
};

class pkt_respuestaLectura : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    int32_t memoria = 0;
    uint16_t tipoLectura = 0;
    uint16_t numDatos = 0;
    uint32_t dir = 0;
};

class pkt_escrituraDatos : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    int32_t memoria = 0;
    uint16_t tipo = 0;
    uint16_t numDatos = 0;
    uint32_t dir = 0;
};

class pkt_enviaPagina : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t dirInicial = 0;
};

class pkt_respuestaPaginas : public pkt_postCabecera {
    LEGACY_RECORD()
public:
    uint32_t dirInicial = 0;
};

// The display name of a command code; "Unknown 001A" for codes without one.
QString LegacyCommandName(uint16_t orden);

// The record a received packet of that code is read as (6, 23, 24: the post-header); null
// for codes without a type.
const TEndianLayout* LegacyParseLayout(uint16_t orden);
// The record a packet of that code is sent as (23: pkt_connect); null without a type.
const TEndianLayout* LegacySendLayout(uint16_t orden);
// Every packet type: code, display name and the record it is sent as.
struct TLegacyPacketType {
    uint16_t Code;
    const char* Name;
    const TEndianLayout* Layout;
};
const std::vector<TLegacyPacketType>& LegacyPacketTypes();

// The packet of one datagram in either byte order, AdditionalData holding the bytes past the
// type's size; null when the datagram is not a whole packet of a known type.
std::unique_ptr<pkt_cabecera> ParsePacket(const QByteArray& datagram);
std::unique_ptr<pkt_cabecera> ParsePacket(const char* data, size_t size);
// The image of a packet: its fields in that order, then its AdditionalData.
QByteArray EncodePacket(pkt_cabecera& packet, TEndianNessType order);

// The configuration timestamp: the 64-bit image of a double split in two words.
inline uint64_t TimeStampImage(uint32_t hw, uint32_t lw)
{
    return (uint64_t(hw) << 32) | lw;
}
// The date it holds, meaningful only for vProt above 6; 0 when not a finite number.
double TimeStampValue(uint64_t image, uint16_t vProt);

// IPv4 of a 32-bit field (first octet most significant) and back.
QString LegacyIPText(uint32_t ip);
bool LegacyParseIP(const QString& text, uint32_t* ip);

extern "C" {
// Writes lo's bytes (least significant first) to d[0..3] and hi's to d[4..7].
PLANDEK_EXPORT void LongWordToDoubleWord(uint8_t* d, uint32_t hi, uint32_t lo);
PLANDEK_EXPORT void DoubleWordToLongWord(const uint8_t* s, uint32_t* hi, uint32_t* lo);
// Two upper-case hex digits per byte and a terminating zero; false (nothing written) when out
// cannot hold 2*n+1 characters.
PLANDEK_EXPORT bool BinToStr(const uint8_t* data, size_t n, char* out, size_t outCapacity);
// Reads n bytes as pairs of hex digits; false (dst untouched) when the text is shorter than
// 2*n characters or holds anything but hex digits there.
PLANDEK_EXPORT bool StrToBin(uint8_t* dst, const char* text, size_t n);
}
