#pragma once
// The program's own multicast DNS client and the DNS message classes it decodes.
//
// Every byte of a datagram is outside input: decoding checks each bound, accepts compression
// pointers only when they point backwards (so they cannot loop), and rejects a message as a
// whole when anything is malformed.

#include "devices/winapi_mdns_sd.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QUdpSocket;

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

class TDNSSDClientIndy : public TDNSSDBackend {
public:
    static constexpr quint16 kPort = 5353;
    static QHostAddress Group() { return QHostAddress(QStringLiteral("224.0.0.251")); }

    // useMCastResponses: ask with class 1 instead of the unicast-answer class 0x8001.
    TDNSSDClientIndy(TDNSSDClient& client, bool useMCastResponses);
    ~TDNSSDClientIndy() override;

    // Opens the socket on 0.0.0.0:5353, joins the group on each interface and starts the
    // question/ageing timer. Without it the client only decodes what HandleDatagram gets.
    bool Start(QString* error = nullptr);

    void FindService(const QString& serviceType, const QString& domain) override;
    const char* BackendName() const override { return "mdns"; }

    // The interfaces questions go out on and the group is joined on; by default every up,
    // running, multicast-capable, non-loopback interface with an IPv4 address.
    void SetInterfaces(const QList<QNetworkInterface>& interfaces) { FInterfaces = interfaces; FInterfacesSet = true; }
    QList<QNetworkInterface> Interfaces() const;
    // Datagrams from these addresses are our own and ignored.
    void SetLocalAddresses(const QList<QHostAddress>& addresses) { FLocalAddresses = addresses; }
    const QList<QHostAddress>& LocalAddresses() const { return FLocalAddresses; }

    bool UseMCastResponses() const { return FUseMCastResponses; }
    QByteArray BuildQuestion(const QString& serviceType, const QString& domain) const;

    // One received datagram.
    void HandleDatagram(const QByteArray& data, const QHostAddress& sender);
    // The 3 s tick: forget silent services, then ask again.
    void CheckTimeouts();

    // Questions sent so far (for diagnostics and tests).
    int QuestionsSent() const { return FQuestionsSent; }

private:
    void readPending();

    TDNSSDClient& FClient;
    bool FDestroying = false;
    QTimer FTimeOutTimer;
    QList<QHostAddress> FLocalAddresses;
    bool FUseMCastResponses = false;
    QList<QNetworkInterface> FInterfaces;
    bool FInterfacesSet = false;
    std::unique_ptr<QUdpSocket> FSocket;
    int FQuestionsSent = 0;
};
