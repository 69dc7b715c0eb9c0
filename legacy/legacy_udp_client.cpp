/*
 * Binds the session to one unit's IPv4 address and port. The socket's datagram callback filters by
 * sender address before the session sees anything, and every outgoing datagram goes to that same
 * address and port.
 */
#include "legacy/legacy_udp_client.h"

#include "osc/osc_socket.h"

TLegacyUdpClient::TLegacyUdpClient(std::unique_ptr<IOSCDatagramSocket> socket, const QHostAddress& unit,
                                   quint16 port, const TLegacyTiming& timing)
    : TVexoClient(timing), FSocket(std::move(socket)), FUnit(unit), FPort(port)
{
    if (FSocket)
        FSocket->OnDatagram = [this](const QByteArray& data, const QHostAddress& from, quint16) {
            AcceptDatagram(data, from);
        };
}

TLegacyUdpClient::~TLegacyUdpClient()
{
    Shutdown();
    // Clearing the callback keeps datagrams from reaching AcceptDatagram while the members are
    // destroyed.
    if (FSocket)
        FSocket->OnDatagram = nullptr;
}

bool TLegacyUdpClient::AcceptDatagram(const QByteArray& data, const QHostAddress& from)
{
    bool ok = false;
    const quint32 a = from.toIPv4Address(&ok);
    // A sender address that does not convert to IPv4 is dropped like any other foreign address.
    if (!ok || a != FUnit.toIPv4Address())
        return false;
    if (OnUnitDatagram)
        OnUnitDatagram(data);
    RecibeDatos(data);
    return true;
}

bool TLegacyUdpClient::SendRaw(const QByteArray& bytes)
{
    return FSocket && FSocket->Send(bytes, FUnit, FPort);
}

bool TLegacyUdpClient::SendDatagram(const QByteArray& bytes)
{
    return SendRaw(bytes);
}
