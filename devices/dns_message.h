#pragma once
// DNS messages as the multicast DNS client reads and writes them: record classes, the decoder
// and the question encoder. Pure functions of bytes.
//
// Every byte of a datagram is outside input: decoding checks each bound, accepts compression
// pointers only when they point backwards (so they cannot loop), and rejects a message as a
// whole when anything is malformed.

#include "devices/system_mdnssd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

enum : uint16_t { dnsTypeA = 1, dnsTypePTR = 12, dnsTypeTXT = 16, dnsTypeSRV = 33 };

class TDNS_Question {
public:
    virtual ~TDNS_Question() = default;
    QString FName;
    uint16_t FTipo = 0;
    uint16_t FClase = 0;
};

class TDNS_Record : public TDNS_Question {
public:
    uint32_t FTTL = 0;
    uint16_t FLen = 0;
};

class TDNS_RecordA : public TDNS_Record {
public:
    QString FAddr;
};

class TDNS_RecordPTR : public TDNS_Record {
public:
    QString FDomainName;
};

class TDNS_RecordTXT : public TDNS_Record {
public:
    QStringList FPropNames;
    QStringList FPropValues;
};

class TDNS_RecordSRV : public TDNS_Record {
public:
    uint16_t FPriority = 0;
    uint16_t FWeight = 0;
    uint16_t FPort = 0;
    QString FTarget;
};

class TDNS_Packet {
public:
    uint16_t FID = 0;
    uint16_t FFlags = 0;
    uint16_t FQDCount = 0;
    uint16_t FANCount = 0;
    uint16_t FNSCount = 0;
    uint16_t FARCount = 0;
    std::vector<TDNS_Question> FQuestionsList;
    std::vector<std::unique_ptr<TDNS_Record>> FRecordsList; // answers, authority, additional
    QByteArray FData;

    // Decodes a whole message; on any fault answers nothing and, when error is given, why.
    static std::optional<TDNS_Packet> Decode(const QByteArray& data, QString* error = nullptr);
    // A question message (names as plain labels, no compression).
    static QByteArray EncodeQuestion(uint16_t id, const QString& name, uint16_t type, uint16_t klass);
};

// Reads a possibly compressed name at offset; on success sets the offset after the name (after
// the first pointer when there is one). Pointers must point before the name piece holding them.
bool DecodeDNSName(const QByteArray& data, int& offset, QString& name);

// The services a decoded answer announces, by the SRV rules: instance from the SRV target's
// first label, type between instance and domain in the SRV name, the A record named after the
// target, the TXT record named after the SRV name. Messages holding questions give nothing.
std::vector<TDNSService> ServicesFromAnswer(const TDNS_Packet& packet);

// Splits one TXT string at its first "=": the rest, further "=" included, is the value.
TStringPair SplitTXTString(const QString& text);
