#pragma once
// A session with an older unit at a known IPv4 address over an injected datagram socket. Only
// datagrams from the unit's address reach the session; other sockets (the one on port 1000)
// hand theirs in through AcceptDatagram with the same check.

#include "legacy/vexo_client.h"

#include <QHostAddress>

#include <memory>

struct IOSCDatagramSocket;

class TLegacyUdpClient : public TVexoClient {
public:
    TLegacyUdpClient(std::unique_ptr<IOSCDatagramSocket> socket, const QHostAddress& unit, quint16 port,
                     const TLegacyTiming& timing = TLegacyTiming());
    ~TLegacyUdpClient() override;

    bool CanReachDevice() const override { return FSocket != nullptr; }
    // True when the datagram came from the unit and was handed to the session.
    bool AcceptDatagram(const QByteArray& data, const QHostAddress& from);
    IOSCDatagramSocket* Socket() const { return FSocket.get(); }
    const QHostAddress& Unit() const { return FUnit; }
    quint16 Port() const { return FPort; }
    // Called for every datagram from the unit before the session sees it (discovery replies).
    std::function<void(const QByteArray&)> OnUnitDatagram;
    // Sends bytes to the unit outside the session (Discover).
    bool SendRaw(const QByteArray& bytes);

protected:
    bool SendDatagram(const QByteArray& bytes) override;

private:
    std::unique_ptr<IOSCDatagramSocket> FSocket;
    QHostAddress FUnit;
    quint16 FPort;
};
