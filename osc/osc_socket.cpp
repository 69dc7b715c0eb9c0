#include "osc/osc_socket.h"

#include "core/system_intfclasses.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QVariant>

#include <sys/socket.h>

QString NormalizeIPv4(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return {};
    QStringList out;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return {};
        int v = 0;
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
            v = v * 10 + (c.unicode() - '0');
        }
        if (v > 255)
            return {};
        out.append(QString::number(v));
    }
    return out.join(QLatin1Char('.'));
}

QString IPv4Text(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v).toString() : QString();
}

namespace {
class TQtUdpSocket : public IOSCDatagramSocket {
public:
    TQtUdpSocket()
    {
        QObject::connect(&FSocket, &QUdpSocket::readyRead, [this] { guarded("UDP receive", [this] { ReadAll(); }); });
    }

    bool Bind(const QHostAddress& address, quint16 port, bool shared) override
    {
        const auto mode = shared ? (QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)
                                 : QAbstractSocket::DefaultForPlatform;
        if (!FSocket.bind(address, port, mode))
            return false;
        // Bursts from many units must not overflow while the main thread is busy. The forced
        // form passes the system's cap where the process may (it fails harmlessly otherwise).
        const int size = 4 << 20;
        if (::setsockopt(int(FSocket.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            FSocket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, size);
        return true;
    }
    quint16 LocalPort() const override { return FSocket.localPort(); }
    bool Send(const QByteArray& bytes, const QHostAddress& to, quint16 port) override
    {
        return FSocket.writeDatagram(bytes, to, port) == bytes.size();
    }
    bool JoinGroup(const QHostAddress& group) override { return FSocket.joinMulticastGroup(group); }
    void SetMulticastOptions(int ttl, bool loopback, const QHostAddress& interfaceAddress) override
    {
        FSocket.setSocketOption(QAbstractSocket::MulticastTtlOption, ttl);
        FSocket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, loopback ? 1 : 0);
        if (!interfaceAddress.isNull() && interfaceAddress != QHostAddress::AnyIPv4) {
            for (const QNetworkInterface& ni : QNetworkInterface::allInterfaces())
                for (const QNetworkAddressEntry& e : ni.addressEntries())
                    if (e.ip() == interfaceAddress) {
                        FSocket.setMulticastInterface(ni);
                        return;
                    }
        }
    }
    QString ErrorString() const override { return FSocket.errorString(); }

private:
    void ReadAll()
    {
        while (FSocket.hasPendingDatagrams()) {
            QNetworkDatagram d = FSocket.receiveDatagram();
            if (!d.isValid())
                break;
            if (OnDatagram)
                OnDatagram(d.data(), d.senderAddress(), quint16(d.senderPort()));
        }
    }

    QUdpSocket FSocket;
};
} // namespace

std::unique_ptr<IOSCDatagramSocket> NewUdpSocket()
{
    return std::make_unique<TQtUdpSocket>();
}
