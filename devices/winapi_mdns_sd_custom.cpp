#include "devices/winapi_mdns_sd_custom.h"

#include "core/system_intfclasses.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QVariant>

TDNSSDClientIndy::TDNSSDClientIndy(TDNSSDClient& client, bool useMCastResponses)
    : FClient(client), FUseMCastResponses(useMCastResponses)
{
    // Taken once, at construction; SetLocalAddresses replaces them.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            FLocalAddresses << a;
    FTimeOutTimer.setInterval(client.List().Timing().QuestionTickMs);
    // Connected here but started only by Start.
    QObject::connect(&FTimeOutTimer, &QTimer::timeout, &FTimeOutTimer, [this] { guarded("mDNS tick", [this] { CheckTimeouts(); }); });
}

TDNSSDClientIndy::~TDNSSDClientIndy()
{
    // Makes late datagrams and ticks return at once.
    FDestroying = true;
    FTimeOutTimer.stop();
    if (FSocket)
        FSocket->close();
}

QList<QNetworkInterface> TDNSSDClientIndy::Interfaces() const
{
    if (FInterfacesSet)
        return FInterfaces;
    QList<QNetworkInterface> out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto f = i.flags();
        // Down, not running, non-multicast and loopback interfaces are skipped.
        if (!(f & QNetworkInterface::IsUp) || !(f & QNetworkInterface::IsRunning) ||
            !(f & QNetworkInterface::CanMulticast) || (f & QNetworkInterface::IsLoopBack))
            continue;
        bool v4 = false;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            v4 = v4 || e.ip().protocol() == QAbstractSocket::IPv4Protocol;
        if (v4)
            out << i;
    }
    return out;
}

bool TDNSSDClientIndy::Start(QString* error)
{
    FSocket = std::make_unique<QUdpSocket>();
    // The shared binding lets another mDNS stack on the host use the port as well.
    if (!FSocket->bind(QHostAddress::AnyIPv4, kPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("cannot bind port 5353: %1").arg(FSocket->errorString());
        FSocket.reset();
        // The timer still runs without a socket, so silent services are still removed; FindService
        // then sends nothing.
        FTimeOutTimer.start();
        return false;
    }
    // A TTL of 1 keeps questions on the local link; loopback off keeps our own questions from
    // coming back.
    FSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(1));
    FSocket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(0));
    // A failure on one interface is only warned about; the others still join.
    for (const QNetworkInterface& i : Interfaces())
        if (!FSocket->joinMulticastGroup(Group(), i))
            qWarning("mDNS client: cannot join the group on %s: %s", qPrintable(i.name()),
                     qPrintable(FSocket->errorString()));
    QObject::connect(FSocket.get(), &QUdpSocket::readyRead, FSocket.get(), [this] { guarded("mDNS receive", [this] { readPending(); }); });
    FTimeOutTimer.start();
    return true;
}

QByteArray TDNSSDClientIndy::BuildQuestion(const QString& serviceType, const QString& domain) const
{
    // The top bit of 0x8001 asks for unicast answers; with multicast responses the class is plain
    // 1.
    const uint16_t klass = FUseMCastResponses ? 0x0001 : 0x8001;
    // A random 16-bit message ID, 0 to 65535.
    return TDNS_Packet::EncodeQuestion(uint16_t(QRandomGenerator::global()->bounded(0x10000)),
                                       serviceType + QLatin1Char('.') + domain, dnsTypePTR, klass);
}

void TDNSSDClientIndy::FindService(const QString& serviceType, const QString& domain)
{
    if (!FSocket || FDestroying)
        return;
    const QByteArray q = BuildQuestion(serviceType, domain);
    for (const QNetworkInterface& i : Interfaces()) {
        FSocket->setMulticastInterface(i);
        // Only questions written in full are counted.
        if (FSocket->writeDatagram(q, Group(), kPort) == q.size())
            ++FQuestionsSent;
    }
}

void TDNSSDClientIndy::readPending()
{
    while (FSocket && FSocket->hasPendingDatagrams()) {
        // At most 9000 bytes of each datagram are read.
        QNetworkDatagram d = FSocket->receiveDatagram(9000);
        if (d.isValid())
            HandleDatagram(d.data(), d.senderAddress());
    }
}

void TDNSSDClientIndy::HandleDatagram(const QByteArray& data, const QHostAddress& sender)
{
    if (FDestroying)
        return;
    QHostAddress from = sender;
    bool mapped = false;
    const quint32 v4 = from.toIPv4Address(&mapped);
    if (mapped)
        from = QHostAddress(v4);
    for (const QHostAddress& own : FLocalAddresses)
        if (own.isEqual(from, QHostAddress::TolerantConversion))
            return;
    // Datagrams that do not decode are dropped.
    std::optional<TDNS_Packet> p = TDNS_Packet::Decode(data);
    if (!p)
        return;
    for (TDNSService& s : ServicesFromAnswer(*p))
        FClient.DoServiceFound(std::make_shared<TDNSService>(std::move(s)));
}

void TDNSSDClientIndy::CheckTimeouts()
{
    if (FDestroying)
        return;
    TDNSServices& list = FClient.List();
    const int64_t now = list.Now();
    // Collect first: the removals change the list.
    std::vector<TDNSServicePtr> silent;
    // E.g. with ExpiryMs 10000, now 25000 and a last reply at 14000, 11000 > 10000, so the service
    // is removed.
    for (int i = 0, n = list.getServicesCount(); i < n; ++i)
        if (TDNSServicePtr s = list.getServices(i); s && now - s->FLastReply > list.Timing().ExpiryMs)
            silent.push_back(s);
    for (const TDNSServicePtr& s : silent)
        FClient.DoServiceDeleted(s);
    // Asks again in the "local" domain for each searched type.
    for (int i = 0; i < list.getSearchingServicesCount(); ++i)
        FindService(list.getSearchingServices(i), QStringLiteral("local"));
}
