// The UDP servers (unicast and multicast) and the port solvers that share one socket among the
// servers of a local port or multicast group.
#include "osc/osc_server.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTimer>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// TOSCServerUDPCustom

TOSCServerUDPCustom::TOSCServerUDPCustom(TGetServerList getList) : TOSCServer(std::move(getList))
{
    // The timer has no parent and is freed by the destructor; being single-shot, it fires once per
    // start, and each firing runs DispatchTick inside guarded under the label "OSC dispatch".
    FDispatchTimer = new QTimer();
    FDispatchTimer->setSingleShot(true);
    QObject::connect(FDispatchTimer, &QTimer::timeout, [this] { guarded("OSC dispatch", [this] { DispatchTick(); }); });
}

TOSCServerUDPCustom::~TOSCServerUDPCustom()
{
    if (FDispatchTimer) {
        FDispatchTimer->stop();
        // A callback of this tick destroyed the server: the timer is still emitting.
        if (FInTick)
            FDispatchTimer->deleteLater();
        else
            delete FDispatchTimer;
        FDispatchTimer = nullptr;
    }
}

// Stops any pending tick and empties the queue under the lock before the base teardown, so packets
// already accepted are discarded rather than delivered to a server that is going away.
void TOSCServerUDPCustom::BeforeDestruction()
{
    if (FDispatchTimer)
        FDispatchTimer->stop();
    {
        QMutexLocker lock(&FLock);
        FDispatchMsgList.clear();
    }
    TOSCServer::BeforeDestruction();
}

// Only the bytes and their lateness are used; the local port and sender are ignored. While a tick
// runs no timer is started here: DispatchTick rearms itself at its end when packets remain.
void TOSCServerUDPCustom::UDPReceived(quint16, const QHostAddress&, quint16, const QByteArray& data, qint64 lateNs)
{
    if (FDestroying)
        return;
    {
        QMutexLocker lock(&FLock);
        // The queue is bounded by MaxQueuedPackets: a datagram arriving when it is full is counted
        // in FDropped and discarded, so packets already queued keep their place.
        if (FDispatchMsgList.size() >= OSCServerTimings().MaxQueuedPackets) {
            ++FDropped;
            return;
        }
        FDispatchMsgList.push_back(data);
    }
    // The tick is due DispatchMs after the datagram arrived, not after the main thread (busy
    // meanwhile) took it from the socket.
    if (FDispatchTimer && !FDispatchTimer->isActive() && !FInTick)
        FDispatchTimer->start(DispatchDelayMs(lateNs));
}

// With a DispatchMs of 10: lateNs 3,500,000 gives dueNs 6,500,000 and a 6 ms delay; lateNs
// 25,000,000 gives a negative dueNs that clamps to 0, so the tick runs on the next event loop
// pass; a negative lateNs counts as 0 and gives the full 10 ms.
int TOSCServerUDPCustom::DispatchDelayMs(qint64 lateNs)
{
    const qint64 dueNs = qint64(OSCServerTimings().DispatchMs) * 1000000 - std::max<qint64>(lateNs, 0);
    // Integer division rounds the delay down, so the tick is never later than due; the clamp keeps
    // it within 0..DispatchMs.
    return int(std::clamp<qint64>(dueNs / 1000000, 0, OSCServerTimings().DispatchMs));
}

size_t TOSCServerUDPCustom::QueuedPackets() const
{
    QMutexLocker lock(&FLock);
    return FDispatchMsgList.size();
}

// Delivers the packets that were queued when the tick began, taking each one out under the lock
// and handing it to OSCReceiveBytes outside it, so UDPReceived can keep appending meanwhile.
void TOSCServerUDPCustom::DispatchTick()
{
    // FInTick makes a nested call return at once; once destruction has begun nothing more is
    // delivered.
    if (FDestroying || FInTick)
        return;
    // The loop below treats an expired token as the server having been destroyed by one of its
    // callbacks.
    std::weak_ptr<bool> alive = AliveToken();
    FInTick = true;
    if (FDispatchTimer)
        FDispatchTimer->stop();
    size_t count;
    {
        QMutexLocker lock(&FLock);
        count = FDispatchMsgList.size();
    }
    // Packets that arrive meanwhile wait for the next tick; a long backlog is delivered in turns
    // of a few milliseconds, with the event loop running between them.
    QElapsedTimer budget;
    budget.start();
    bool yielded = false;
    for (size_t i = 0; i < count; ++i) {
        // The check is skipped for the first packet, so each tick delivers at least one even when
        // a single packet takes longer than DispatchBudgetMs.
        if (i > 0 && budget.elapsed() >= OSCServerTimings().DispatchBudgetMs) {
            yielded = true;
            break;
        }
        QByteArray packet;
        {
            QMutexLocker lock(&FLock);
            // The queue can be shorter than the snapshot if BeforeDestruction cleared it from
            // within a callback.
            if (FDispatchMsgList.empty())
                break;
            packet = std::move(FDispatchMsgList.front());
            FDispatchMsgList.pop_front();
        }
        OSCReceiveBytes(packet);
        // Checked before touching any member: if the server is gone, FInTick and the timer pointer
        // lie in freed memory.
        if (!alive.lock())
            return; // destroyed by a callback; its timer is freed later
        if (FDestroying)
            break;
    }
    // Cleared before rearming so UDPReceived may start the timer again once this tick is over.
    FInTick = false;
    // Example: a backlog of 500 packets cut off by the budget after 120 restarts at once with
    // delay 0 for the remaining 380; a tick that emptied its snapshot but saw new arrivals waits
    // the full DispatchMs.
    if (!FDestroying && FDispatchTimer && QueuedPackets() > 0)
        FDispatchTimer->start(yielded ? 0 : OSCServerTimings().DispatchMs);
}

// ---------------------------------------------------------------------------------------------
// TOSCServerUDP

TOSCServerUDP::TOSCServerUDP(TGetServerList getList) : TOSCServerUDPCustom(std::move(getList))
{
    FName = QStringLiteral("UDP");
}

// Passes this so that, if another server took the same port and peer meanwhile, that server's
// entry is left in place.
TOSCServerUDP::~TOSCServerUDP()
{
    if (FRegistered)
        TPortSolver::Instance().UnregisterPort(FLPort, FIPAddr, this);
}

void TOSCServerUDP::BeforeDestruction()
{
    SetConnection(0, 0, QStringLiteral("0.0.0.0"));
    TOSCServerUDPCustom::BeforeDestruction();
}

void TOSCServerUDP::SetFPort(quint16 port)
{
    if (port != FFPort)
        SetConnection(FLPort, port, FIPAddr);
}

void TOSCServerUDP::SetLPort(quint16 port)
{
    if (port != FLPort)
        SetConnection(port, FFPort, FIPAddr);
}

void TOSCServerUDP::SetIPAddr(const QString& ip)
{
    if (ip != FIPAddr)
        SetConnection(FLPort, FFPort, ip);
}

// Registers this server with the port solver as the listener for its (local port, peer IP) pair;
// the foreign port only matters when sending, so it is stored without touching the registration.
void TOSCServerUDP::SetConnection(quint16 lport, quint16 fport, const QString& ip)
{
    const QString norm = NormalizeIPv4(ip);
    const QString key = norm.isEmpty() ? ip : norm;
    FFPort = fport;
    const bool routable = !norm.isEmpty() && norm != QLatin1String("0.0.0.0") && !FDestroying;
    if (lport == FLPort && key == FIPAddr) {
        // Unchanged, but the port could not be bound before: try again.
        if (!FRegistered && routable && (FRegistered = TPortSolver::Instance().RegisterPort(FLPort, FIPAddr, this)))
            AnnounceLocalPort();
        return;
    }
    // The old pair is released first; if registering the new pair fails, the server stays
    // unregistered until the same values are set again, which retries in the branch above.
    if (FRegistered) {
        TPortSolver::Instance().UnregisterPort(FLPort, FIPAddr, this);
        FRegistered = false;
    }
    FLPort = lport;
    FIPAddr = key;
    if (routable) {
        FRegistered = TPortSolver::Instance().RegisterPort(FLPort, FIPAddr, this);
        if (FRegistered)
            AnnounceLocalPort();
    }
}

// The port the shared socket actually holds; when FLPort is 0 the system picked it at bind time.
// Returns 0 while unregistered.
quint16 TOSCServerUDP::BoundLPort() const
{
    return FRegistered ? TPortSolver::Instance().BoundPort(FLPort) : 0;
}

// Sends the OSCFPortFootprint message with the local port as its first parameter, preferring the
// bound port and falling back to FLPort; false when the method or its parameter can't be created,
// otherwise the result of OSCSendMethod.
bool TOSCServerUDP::AnnounceLocalPort()
{
    Ref<IOSCMethod> m = NewOSCMethod();
    if (!m)
        return false;
    m->FromFootprint(OSCFPortFootprint);
    Ref<IOSCParameter> p = m->OSCParameters(0);
    if (!p)
        return false;
    const quint16 real = BoundLPort();
    p->SetAsInt(qint32(real ? real : FLPort));
    return OSCSendMethod(m);
}

// Sends from the shared socket of FLPort to FIPAddr:FFPort; UDPSend refuses a foreign port of 0 or
// an invalid address.
bool TOSCServerUDP::Transmit(const QByteArray& bytes)
{
    if (!FRegistered)
        return false;
    return TPortSolver::Instance().UDPSend(FIPAddr, FLPort, bytes, FFPort);
}

// ---------------------------------------------------------------------------------------------
// TOSCServerMCast

TOSCServerMCast::TOSCServerMCast(TGetServerList getList) : TOSCServerUDPCustom(std::move(getList))
{
    FName = QStringLiteral("Multicast");
}

TOSCServerMCast::~TOSCServerMCast()
{
    if (FRegistered)
        TPortSolverMulticast::Instance().UnregisterPort(FMCastGroup, FPort, this);
}

void TOSCServerMCast::BeforeDestruction()
{
    SetMCast(0, QStringLiteral("0.0.0.0"), FBoundIP);
    StopSender();
    TOSCServerUDPCustom::BeforeDestruction();
}

void TOSCServerMCast::StopSender()
{
    FMCastServer.reset();
}

void TOSCServerMCast::SetMCastGroup(const QString& group)
{
    SetMCast(FPort, group, FBoundIP);
}

void TOSCServerMCast::SetPort(quint16 port)
{
    SetMCast(port, FMCastGroup, FBoundIP);
}

void TOSCServerMCast::SetBoundIP(const QString& ip)
{
    SetMCast(FPort, FMCastGroup, ip);
}

namespace {
// The first IPv4 address of an interface that is up and not the loopback.
QHostAddress firstLocalIPv4()
{
    for (const QNetworkInterface& ni : QNetworkInterface::allInterfaces()) {
        if (!(ni.flags() & QNetworkInterface::IsUp) || (ni.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : ni.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip();
    }
    // Empty when no interface qualifies; SetMCast then falls back to AnyIPv4.
    return {};
}
} // namespace

// Rebuilds both halves of a multicast server whenever port, group or bound interface changes: a
// sender socket of its own, and a registration with the multicast solver, whose shared socket
// receives the group.
void TOSCServerMCast::SetMCast(quint16 port, const QString& group, const QString& boundIP)
{
    const QString g = NormalizeIPv4(group).isEmpty() ? group : NormalizeIPv4(group);
    // A blank bound IP is stored empty and means: use the first IPv4 address of an up,
    // non-loopback interface.
    const QString b = boundIP.trimmed().isEmpty() ? QString() : (NormalizeIPv4(boundIP).isEmpty() ? boundIP : NormalizeIPv4(boundIP));
    if (port == FPort && g == FMCastGroup && b == FBoundIP)
        return;
    StopSender();
    if (FRegistered) {
        TPortSolverMulticast::Instance().UnregisterPort(FMCastGroup, FPort, this);
        FRegistered = false;
    }
    FPort = port;
    FMCastGroup = g;
    FBoundIP = b;
    if (FDestroying || FMCastGroup == QLatin1String("0.0.0.0") || NormalizeIPv4(FMCastGroup).isEmpty())
        return;
    guarded("multicast setup", [&] {
        // The sender comes from the multicast solver's factory when one is set, so it is made the
        // same way as the receiving socket.
        TOSCSocketFactory factory = TPortSolverMulticast::Instance().SocketFactory();
        auto sender = factory ? factory() : NewUdpSocket();
        QHostAddress local = FBoundIP.isEmpty() ? firstLocalIPv4() : QHostAddress(FBoundIP);
        if (local.isNull())
            local = QHostAddress(QHostAddress::AnyIPv4);
        // Shared binding lets the sender use the same port as the solver's receiving socket; a
        // failed bind is only logged and the sender is still kept.
        if (!sender->Bind(local, FPort, true))
            qWarning("multicast sender: cannot bind %s:%u: %s", qUtf8Printable(local.toString()), unsigned(FPort),
                     qUtf8Printable(sender->ErrorString()));
        // TTL 1 keeps packets on the local network segment, loopback off keeps this host from
        // receiving its own sends, and local picks the outgoing interface unless it is AnyIPv4.
        sender->SetMulticastOptions(1, false, local);
        FMCastServer = std::move(sender);
        // With port 0 a sender exists but Transmit refuses it, and no receive registration is
        // made.
        if (FPort != 0)
            FRegistered = TPortSolverMulticast::Instance().RegisterPort(FMCastGroup, FPort, this);
    });
}

bool TOSCServerMCast::Transmit(const QByteArray& bytes)
{
    if (!FMCastServer || FPort == 0)
        return false;
    return FMCastServer->Send(bytes, QHostAddress(FMCastGroup), FPort);
}

// ---------------------------------------------------------------------------------------------
// TPortSolver

TPortSolver& TPortSolver::Instance()
{
    // Created on first use and shared by every UDP server in the process.
    static TPortSolver s;
    return s;
}

void TPortSolver::SetSocketFactory(TOSCSocketFactory factory)
{
    FFactory = std::move(factory);
}

// Opens one socket per local port on first registration and maps normalised peer IPs to listeners;
// a second listener for the same port and IP replaces the first.
bool TPortSolver::RegisterPort(quint16 ALPort, const QString& AIP, IUDPListener* AListener)
{
    const QString ip = NormalizeIPv4(AIP);
    if (ip.isEmpty() || !AListener)
        return false;
    auto it = FPorts.find(ALPort);
    if (it == FPorts.end()) {
        // The bind is not shared: if the port is already held the bind fails, nothing is stored
        // and the caller stays unregistered.
        auto socket = FFactory ? FFactory() : NewUdpSocket();
        // IPv4 only: a dual-stack socket would report peers as ::ffff:a.b.c.d.
        if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), ALPort, false)) {
            qWarning("OSC: cannot bind UDP port %u: %s", unsigned(ALPort), qUtf8Printable(socket->ErrorString()));
            return false;
        }
        IOSCDatagramSocket* s = socket.get();
        // s points to the socket owned by the map entry, which also owns this callback, so the
        // pointer is valid whenever the callback runs.
        socket->OnDatagram = [this, ALPort, s](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
            Received(ALPort, data, from, fromPort, s->DeliveredLateNs());
        };
        it = FPorts.emplace(ALPort, TPortServer{std::move(socket), {}}).first;
    }
    it->second.Listeners[ip] = AListener;
    return true;
}

void TPortSolver::UnregisterPort(quint16 ALPort, const QString& AIP, IUDPListener* AListener)
{
    auto it = FPorts.find(ALPort);
    if (it == FPorts.end())
        return;
    const QString ip = NormalizeIPv4(AIP);
    auto l = it->second.Listeners.find(ip);
    // A server that was displaced from this peer must not remove its successor.
    if (l != it->second.Listeners.end() && (!AListener || l->second == AListener))
        it->second.Listeners.erase(l);
    // The socket is closed once its last listener leaves, releasing the port.
    if (it->second.Listeners.empty())
        FPorts.erase(it);
}

bool TPortSolver::UDPSend(const QString& IP, quint16 ALPort, const QByteArray& bytes, quint16 AFPort)
{
    auto it = FPorts.find(ALPort);
    const QString ip = NormalizeIPv4(IP);
    if (it == FPorts.end() || ip.isEmpty() || AFPort == 0)
        return false;
    return it->second.UDPServer->Send(bytes, QHostAddress(ip), AFPort);
}

quint16 TPortSolver::BoundPort(quint16 ALPort) const
{
    auto it = FPorts.find(ALPort);
    return it == FPorts.end() ? 0 : it->second.UDPServer->LocalPort();
}

IUDPListener* TPortSolver::ListenerOf(quint16 ALPort, const QString& AIP) const
{
    auto it = FPorts.find(ALPort);
    if (it == FPorts.end())
        return nullptr;
    auto l = it->second.Listeners.find(NormalizeIPv4(AIP));
    return l == it->second.Listeners.end() ? nullptr : l->second;
}

void TPortSolver::Received(quint16 lport, const QByteArray& data, const QHostAddress& from, quint16 fromPort, qint64 lateNs)
{
    auto it = FPorts.find(lport);
    if (it == FPorts.end())
        return;
    auto l = it->second.Listeners.find(IPv4Text(from));
    if (l == it->second.Listeners.end())
        return CountOSCDrop(FDropCounts, drUnknownSender, QStringLiteral("UDP port %1").arg(lport)); // not from a unit served here
    // The listener gets the socket's real local port, which differs from lport when lport is 0.
    l->second->UDPReceived(it->second.UDPServer->LocalPort(), from, fromPort, data, lateNs);
}

// ---------------------------------------------------------------------------------------------
// TPortSolverMulticast

TPortSolverMulticast& TPortSolverMulticast::Instance()
{
    static TPortSolverMulticast s;
    return s;
}

void TPortSolverMulticast::SetSocketFactory(TOSCSocketFactory factory)
{
    FFactory = std::move(factory);
}

TOSCSocketFactory TPortSolverMulticast::SocketFactory() const
{
    return FFactory;
}

// One socket per (group, port), bound shared and joined to the group; unlike TPortSolver,
// listeners form a list that gets every datagram whatever its sender, and adding one twice is
// ignored.
bool TPortSolverMulticast::RegisterPort(const QString& AGroup, quint16 APort, IUDPListener* AListener)
{
    const QString g = NormalizeIPv4(AGroup);
    if (g.isEmpty() || APort == 0 || !AListener)
        return false;
    const TKey key{g, APort};
    auto it = FSockets.find(key);
    if (it == FSockets.end()) {
        auto socket = FFactory ? FFactory() : NewUdpSocket();
        // On failure the socket is dropped without being stored, so a later registration tries
        // again.
        if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), APort, true) || !socket->JoinGroup(QHostAddress(g))) {
            qWarning("OSC: cannot receive multicast %s:%u: %s", qUtf8Printable(g), unsigned(APort),
                     qUtf8Printable(socket->ErrorString()));
            return false;
        }
        IOSCDatagramSocket* s = socket.get();
        socket->OnDatagram = [this, key, s](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
            Received(key, data, from, fromPort, s->DeliveredLateNs());
        };
        it = FSockets.emplace(key, TGroupServer{std::move(socket), {}}).first;
    }
    auto& ls = it->second.Listeners;
    if (std::find(ls.begin(), ls.end(), AListener) == ls.end())
        ls.push_back(AListener);
    return true;
}

void TPortSolverMulticast::UnregisterPort(const QString& AGroup, quint16 APort, IUDPListener* AListener)
{
    auto it = FSockets.find(TKey{NormalizeIPv4(AGroup), APort});
    if (it == FSockets.end())
        return;
    // Removes this listener; the group's socket is closed with the last one.
    std::erase(it->second.Listeners, AListener);
    if (it->second.Listeners.empty())
        FSockets.erase(it);
}

void TPortSolverMulticast::Received(const TKey& key, const QByteArray& data, const QHostAddress& from, quint16 fromPort,
                                    qint64 lateNs)
{
    auto it = FSockets.find(key);
    if (it == FSockets.end())
        return;
    // Last added first; listeners only queue, so the list cannot change underneath.
    const std::vector<IUDPListener*> ls = it->second.Listeners;
    for (auto l = ls.rbegin(); l != ls.rend(); ++l)
        (*l)->UDPReceived(key.second, from, fromPort, data, lateNs);
}

// ---------------------------------------------------------------------------------------------

Ref<IOSCServer> CreateOSCServer_UDP(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServerUDP>(std::move(getList)));
}

Ref<IOSCServer> CreateOSCServer_MCast(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServerMCast>(std::move(getList)));
}
