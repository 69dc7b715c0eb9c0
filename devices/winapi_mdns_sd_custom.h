#pragma once
// The program's own multicast DNS client; the DNS messages it decodes are in dns_message.h.

#include "devices/dns_message.h"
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
