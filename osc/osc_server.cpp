#include "osc/osc_server.h"

#include "osc/d2xxunit.h"
#include "osc/osc_packet.h"
#include "osc/serial_frame.h"

#include <QNetworkInterface>
#include <QTimer>

#include <algorithm>
#include <chrono>

TOSCServerTimings& OSCServerTimings()
{
    static TOSCServerTimings t;
    return t;
}

namespace {
int gPendingPaced = 0;

qint64 nowNs()
{
    if (const auto& now = OSCServerTimings().NowNs)
        return now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

int PendingPacedSends()
{
    return gPendingPaced;
}

namespace {
// A counted hold on a receiver while it is called, when it is a Kandu object.
Ref<IOSCMethodReceiver> holdReceiver(IOSCMethodReceiver* r)
{
    return Ref<IOSCMethodReceiver>(r, dynamic_cast<TKanduObject*>(r));
}

void deliverTo(IOSCMethodReceiver* r, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    Ref<IOSCMethodReceiver> hold = holdReceiver(r);
    guarded("OSC delivery", [&] { r->DispatchOSCMethod(server, method); });
}
} // namespace

// ---------------------------------------------------------------------------------------------
// TOSCServer

TOSCServer::TOSCServer(TGetServerList getList) : FGetterServerList(std::move(getList))
{
    FPaceTimer = new QTimer();
    FPaceTimer->setSingleShot(true);
    FPaceTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(FPaceTimer, &QTimer::timeout, [this] { guarded("OSC paced send", [this] { DrainPaced(); }); });
}

TOSCServer::~TOSCServer()
{
    *FAlive = false;
    DropPaced();
    if (FPaceTimer) {
        FPaceTimer->stop();
        // Destroyed by a callback of a drain: the timer is still emitting.
        if (FDraining)
            FPaceTimer->deleteLater();
        else
            delete FPaceTimer;
        FPaceTimer = nullptr;
    }
}

void TOSCServer::AfterConstructionSafe()
{
    TKanduObject::AfterConstructionSafe();
    if (Ref<IOSCServerList> list = List()) {
        list->AddServer(this);
        FRegisteredIn = list.get();
        FListHold = list;
    }
}

void TOSCServer::BeforeDestruction()
{
    FDestroying = true;
    DropPaced();
    if (FListHold) {
        FListHold->RemoveServer(this);
        FListHold = nullptr;
        FRegisteredIn = nullptr;
    }
    TKanduObject::BeforeDestruction();
}

Ref<IOSCServerList> TOSCServer::List() const
{
    if (FListHold)
        return FListHold;
    return FGetterServerList ? FGetterServerList() : OSCServerList();
}

void TOSCServer::SetAllowTx(bool allow)
{
    if (allow) {
        if (FAllowTx > 0)
            --FAllowTx;
    } else {
        ++FAllowTx;
    }
}

bool TOSCServer::TxGateOpen() const
{
    if (FAllowTx != 0)
        return false;
    Ref<IOSCServerList> list = List();
    return !list || list->OSCAllowTx();
}

bool TOSCServer::Transmit(const QByteArray& bytes)
{
    return FOSCSendBytes ? FOSCSendBytes(this, bytes) : false;
}

bool TOSCServer::SendNow(const std::vector<Ref<IOSCMethod>>& methods, bool bundle, quint64 timeTag)
{
    if (FDestroying)
        return false;
    std::weak_ptr<bool> alive = FAlive;
    QByteArray bytes;
    if (bundle)
        OSCBeginBundle(bytes, timeTag);
    for (const Ref<IOSCMethod>& m : methods) {
        if (!m)
            continue;
        if (FOnOSCBeforeSend) {
            FOnOSCBeforeSend(this, m);
            if (!alive.lock())
                return false;
        }
        if (bundle)
            OSCAppendBundleElement(bytes, m->AsOSCBytes());
        else
            bytes = m->AsOSCBytes();
    }
    if (!TxGateOpen() || !Transmit(bytes))
        return false;
    for (const Ref<IOSCMethod>& m : methods) {
        if (!m)
            continue;
        if (m->LocalFeedback()) {
            OSCDeliverMethod(m);
            if (!alive.lock())
                return true;
        }
        if (Ref<IOSCServerList> list = List())
            list->OSCSentMethod(m, this);
        if (!alive.lock())
            return true;
    }
    return true;
}

qint64 TOSCServer::DueNs(const TPacedEntry& entry) const
{
    return entry.PaceMs > 0 ? std::max(FTxDelayUntilNs, FPaceUntilNs) : FTxDelayUntilNs;
}

bool TOSCServer::SendEntry(TPacedEntry& entry, bool queued)
{
    std::weak_ptr<bool> alive = FAlive;
    const bool ok = SendNow(entry.Methods, entry.Bundle, entry.TimeTag);
    if (!alive.lock())
        return ok;
    if (ok) {
        const qint64 now = nowNs();
        if (FOSCTxDelay > 0)
            FTxDelayUntilNs = now + qint64(FOSCTxDelay) * 1000000;
        if (entry.PaceMs > 0)
            FPaceUntilNs = now + qint64(entry.PaceMs) * 1000000;
    } else if (queued) {
        ++FFailedQueued;
    }
    if (entry.Done)
        entry.Done(ok);
    return ok;
}

bool TOSCServer::Submit(TPacedEntry entry)
{
    if (FDestroying)
        return false;
    if (FPaced.empty() && nowNs() >= DueNs(entry))
        return SendEntry(entry, false);
    // Refusals known now are reported now; the rest when the entry's turn comes.
    if (!TxGateOpen()) {
        if (entry.Done)
            entry.Done(false);
        return false;
    }
    FPaced.push_back(std::move(entry));
    ++gPendingPaced;
    SchedulePaced();
    return true;
}

void TOSCServer::SchedulePaced()
{
    if (!FPaceTimer || FDraining || FPaced.empty() || FDestroying)
        return;
    const qint64 wait = DueNs(FPaced.front()) - nowNs();
    FPaceTimer->start(wait <= 0 ? 0 : int((wait + 999999) / 1000000));
}

void TOSCServer::DrainPaced()
{
    if (FDraining || FDestroying)
        return;
    std::weak_ptr<bool> alive = FAlive;
    FDraining = true;
    // Entries that become due while this runs (a callback queued more) wait for the next tick,
    // so the loop keeps its turn short.
    size_t budget = FPaced.size();
    while (budget-- > 0 && !FPaced.empty() && !FDestroying && nowNs() >= DueNs(FPaced.front())) {
        TPacedEntry entry = std::move(FPaced.front());
        FPaced.pop_front();
        --gPendingPaced;
        SendEntry(entry, true);
        if (!alive.lock())
            return;
    }
    FDraining = false;
    SchedulePaced();
}

void TOSCServer::DropPaced()
{
    gPendingPaced -= int(FPaced.size());
    FFailedQueued += FPaced.size();
    FPaced.clear();
    if (FPaceTimer)
        FPaceTimer->stop();
}

bool TOSCServer::OSCSendMethod(const Ref<IOSCMethod>& method)
{
    if (!method)
        return false;
    return Submit(TPacedEntry{{method}, false, 1, 0, {}});
}

bool TOSCServer::OSCSendBundle(const std::vector<Ref<IOSCMethod>>& methods, quint64 timeTag)
{
    return Submit(TPacedEntry{methods, true, timeTag, 0, {}});
}

bool TOSCServer::OSCSendPaced(const std::vector<Ref<IOSCMethod>>& methods, int APaceMs, TOSCSendDone ADone)
{
    if (methods.empty()) {
        if (ADone)
            ADone(false);
        return false;
    }
    const bool bundle = methods.size() != 1;
    return Submit(TPacedEntry{methods, bundle, 1, std::max(0, APaceMs), std::move(ADone)});
}

void TOSCServer::OSCReceiveBytes(QByteArrayView bytes)
{
    if (FDestroying || bytes.size() < 4)
        return; // nothing shorter than an address of one character holds a message
    // The views point into bytes, which the caller keeps for the whole call.
    std::vector<QByteArrayView> messages;
    if (!OSCSplitPacket(bytes, messages))
        return;
    std::weak_ptr<bool> alive = FAlive;
    for (QByteArrayView m : messages) {
        Ref<IOSCMethod> method = NewOSCMethod();
        if (!method || !method->FromOSCBytes(m, false))
            continue; // malformed: dropped
        OSCDeliverMethod(method);
        if (!alive.lock() || FDestroying)
            return;
    }
}

void TOSCServer::OSCDeliverMethod(const Ref<IOSCMethod>& method)
{
    if (!method)
        return;
    Q_ASSERT(isMainThread());
    std::weak_ptr<bool> alive = FAlive;
    Ref<IOSCMethod> msg = method;
    // Callbacks may add or remove receivers, or destroy this server: walk a copy, skip the
    // ones removed meanwhile, and stop when this object is gone.
    const std::vector<IOSCMethodReceiver*> own = FReceivers;
    for (IOSCMethodReceiver* r : own) {
        if (std::find(FReceivers.begin(), FReceivers.end(), r) == FReceivers.end())
            continue;
        deliverTo(r, this, msg);
        if (!alive.lock())
            return;
    }
    Ref<IOSCServerList> list = List();
    if (!list)
        return;
    std::vector<IOSCMethodReceiver*> global;
    for (int i = 0; i < list->ReceiverCount(); ++i)
        global.push_back(list->Receiver(i));
    for (IOSCMethodReceiver* r : global) {
        bool still = false;
        for (int i = 0; i < list->ReceiverCount() && !still; ++i)
            still = list->Receiver(i) == r;
        if (!still)
            continue;
        deliverTo(r, alive.lock() ? this : nullptr, msg);
    }
}

void TOSCServer::AddReceiver(IOSCMethodReceiver* receiver)
{
    if (receiver && std::find(FReceivers.begin(), FReceivers.end(), receiver) == FReceivers.end())
        FReceivers.push_back(receiver);
}

void TOSCServer::RemoveReceiver(IOSCMethodReceiver* receiver)
{
    std::erase(FReceivers, receiver);
}

// ---------------------------------------------------------------------------------------------
// TOSCServerUDPCustom

TOSCServerUDPCustom::TOSCServerUDPCustom(TGetServerList getList) : TOSCServer(std::move(getList))
{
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

void TOSCServerUDPCustom::UDPReceived(quint16, const QHostAddress&, quint16, const QByteArray& data)
{
    if (FDestroying)
        return;
    {
        QMutexLocker lock(&FLock);
        if (FDispatchMsgList.size() >= OSCServerTimings().MaxQueuedPackets) {
            ++FDropped;
            return;
        }
        FDispatchMsgList.push_back(data);
    }
    if (FDispatchTimer && !FDispatchTimer->isActive() && !FInTick)
        FDispatchTimer->start(OSCServerTimings().DispatchMs);
}

size_t TOSCServerUDPCustom::QueuedPackets() const
{
    QMutexLocker lock(&FLock);
    return FDispatchMsgList.size();
}

void TOSCServerUDPCustom::DispatchTick()
{
    if (FDestroying || FInTick)
        return;
    std::weak_ptr<bool> alive = AliveToken();
    FInTick = true;
    if (FDispatchTimer)
        FDispatchTimer->stop();
    size_t count;
    {
        QMutexLocker lock(&FLock);
        count = FDispatchMsgList.size();
    }
    // Packets that arrive meanwhile wait for the next tick.
    for (size_t i = 0; i < count; ++i) {
        QByteArray packet;
        {
            QMutexLocker lock(&FLock);
            if (FDispatchMsgList.empty())
                break;
            packet = std::move(FDispatchMsgList.front());
            FDispatchMsgList.pop_front();
        }
        OSCReceiveBytes(packet);
        if (!alive.lock())
            return; // destroyed by a callback; its timer is freed later
        if (FDestroying)
            break;
    }
    FInTick = false;
    if (!FDestroying && FDispatchTimer && QueuedPackets() > 0)
        FDispatchTimer->start(OSCServerTimings().DispatchMs);
}

// ---------------------------------------------------------------------------------------------
// TOSCServerUDP

TOSCServerUDP::TOSCServerUDP(TGetServerList getList) : TOSCServerUDPCustom(std::move(getList))
{
    FName = QStringLiteral("UDP");
}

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

quint16 TOSCServerUDP::BoundLPort() const
{
    return FRegistered ? TPortSolver::Instance().BoundPort(FLPort) : 0;
}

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
    return {};
}
} // namespace

void TOSCServerMCast::SetMCast(quint16 port, const QString& group, const QString& boundIP)
{
    const QString g = NormalizeIPv4(group).isEmpty() ? group : NormalizeIPv4(group);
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
        TOSCSocketFactory factory = TPortSolverMulticast::Instance().SocketFactory();
        auto sender = factory ? factory() : NewUdpSocket();
        QHostAddress local = FBoundIP.isEmpty() ? firstLocalIPv4() : QHostAddress(FBoundIP);
        if (local.isNull())
            local = QHostAddress(QHostAddress::AnyIPv4);
        if (!sender->Bind(local, FPort, true))
            qWarning("multicast sender: cannot bind %s:%u: %s", qUtf8Printable(local.toString()), unsigned(FPort),
                     qUtf8Printable(sender->ErrorString()));
        sender->SetMulticastOptions(1, false, local);
        FMCastServer = std::move(sender);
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
// TOSCServerUSB

TOSCServerUSB::TOSCServerUSB(TGetServerList getList) : TOSCServer(std::move(getList))
{
    FName = QStringLiteral("USB");
}

TOSCServerUSB::~TOSCServerUSB()
{
    Detach();
}

void TOSCServerUSB::BeforeDestruction()
{
    FDestroying = true;
    Detach();
    TOSCServer::BeforeDestruction();
}

void TOSCServerUSB::Detach()
{
    if (FDevice)
        FDevice->SetOnReadData(nullptr);
    FDevice = nullptr;
    if (FListening) {
        USBHandler().UnregisterUSBListener(this);
        FListening = false;
    }
}

void TOSCServerUSB::Attach(TUSBDevice* device)
{
    if (FDevice && FDevice != device)
        FDevice->SetOnReadData(nullptr);
    FDevice = device;
    if (!device)
        return;
    std::weak_ptr<bool> alive = AliveToken();
    device->SetOnReadData([this, alive](TUSBDevice* s, const char* d, qsizetype n, qsizetype& consumed) {
        if (alive.lock())
            ReadData(s, d, n, consumed);
    });
}

void TOSCServerUSB::SetSerialNumber(const QString& serial)
{
    if (serial == FSerialNumber)
        return;
    Detach();
    FSerialNumber = serial;
    if (serial.isEmpty() || FDestroying)
        return;
    TUSBHandler& h = USBHandler();
    TUSBDevice* d = h.getUSBDevicesSN(serial);
    if (d)
        Attach(d);
    // Listen even when the unit is not there yet, so its arrival attaches it.
    FListening = true;
    h.RegisterUSBListener(d ? d->VID() : TFTD2XXDev::HandledVID, d ? d->PID() : TFTD2XXDev::HandledPID, this);
}

void TOSCServerUSB::USBDeviceChange(int Action, const TUSBDeviceInfo& Info)
{
    if (Info.SerialNumber != FSerialNumber || FDestroying)
        return;
    if (Action == usbArrived) {
        if (Info.Device && Info.Device != FDevice)
            Attach(Info.Device);
    } else if (Action == usbRemoved) {
        if (FDevice == Info.Device || !Info.Device)
            FDevice = nullptr;
    }
}

void TOSCServerUSB::ReadData(TUSBDevice*, const char* data, qsizetype size, qsizetype& consumed)
{
    QByteArray content;
    consumed = DecodeSerialFrame(data, size, content);
    if (consumed > 0)
        OSCReceiveBytes(content);
}

bool TOSCServerUSB::Transmit(const QByteArray& bytes)
{
    if (!FDevice || !FDevice->IsOpened())
        return false;
    return FDevice->WriteBytes(EncodeSerialFrame(bytes));
}

quint16 TOSCServerUSB::VendorID() const
{
    return FDevice ? FDevice->VID() : 0;
}

quint16 TOSCServerUSB::ProductID() const
{
    return FDevice ? FDevice->PID() : 0;
}

quint32 TOSCServerUSB::UARTBaudRate() const
{
    auto* ft = dynamic_cast<TFTD2XXDev*>(FDevice.data());
    return ft ? ft->FT_BaudRate() : 0;
}

void TOSCServerUSB::SetUARTBaudRate(quint32 baud)
{
    if (auto* ft = dynamic_cast<TFTD2XXDev*>(FDevice.data()))
        ft->SetFT_BaudRate(baud);
}

// ---------------------------------------------------------------------------------------------
// TPortSolver

TPortSolver& TPortSolver::Instance()
{
    static TPortSolver s;
    return s;
}

void TPortSolver::SetSocketFactory(TOSCSocketFactory factory)
{
    FFactory = std::move(factory);
}

bool TPortSolver::RegisterPort(quint16 ALPort, const QString& AIP, IUDPListener* AListener)
{
    const QString ip = NormalizeIPv4(AIP);
    if (ip.isEmpty() || !AListener)
        return false;
    auto it = FPorts.find(ALPort);
    if (it == FPorts.end()) {
        auto socket = FFactory ? FFactory() : NewUdpSocket();
        // IPv4 only: a dual-stack socket would report peers as ::ffff:a.b.c.d.
        if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), ALPort, false)) {
            qWarning("OSC: cannot bind UDP port %u: %s", unsigned(ALPort), qUtf8Printable(socket->ErrorString()));
            return false;
        }
        socket->OnDatagram = [this, ALPort](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
            Received(ALPort, data, from, fromPort);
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

void TPortSolver::Received(quint16 lport, const QByteArray& data, const QHostAddress& from, quint16 fromPort)
{
    auto it = FPorts.find(lport);
    if (it == FPorts.end())
        return;
    auto l = it->second.Listeners.find(IPv4Text(from));
    if (l == it->second.Listeners.end())
        return; // not from a unit served on this port
    l->second->UDPReceived(it->second.UDPServer->LocalPort(), from, fromPort, data);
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

bool TPortSolverMulticast::RegisterPort(const QString& AGroup, quint16 APort, IUDPListener* AListener)
{
    const QString g = NormalizeIPv4(AGroup);
    if (g.isEmpty() || APort == 0 || !AListener)
        return false;
    const TKey key{g, APort};
    auto it = FSockets.find(key);
    if (it == FSockets.end()) {
        auto socket = FFactory ? FFactory() : NewUdpSocket();
        if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), APort, true) || !socket->JoinGroup(QHostAddress(g))) {
            qWarning("OSC: cannot receive multicast %s:%u: %s", qUtf8Printable(g), unsigned(APort),
                     qUtf8Printable(socket->ErrorString()));
            return false;
        }
        socket->OnDatagram = [this, key](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
            Received(key, data, from, fromPort);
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
    std::erase(it->second.Listeners, AListener);
    if (it->second.Listeners.empty())
        FSockets.erase(it);
}

void TPortSolverMulticast::Received(const TKey& key, const QByteArray& data, const QHostAddress& from, quint16 fromPort)
{
    auto it = FSockets.find(key);
    if (it == FSockets.end())
        return;
    // Last added first; listeners only queue, so the list cannot change underneath.
    const std::vector<IUDPListener*> ls = it->second.Listeners;
    for (auto l = ls.rbegin(); l != ls.rend(); ++l)
        (*l)->UDPReceived(key.second, from, fromPort, data);
}

// ---------------------------------------------------------------------------------------------
// Factories

Ref<IOSCServer> CreateOSCServer(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServer>(std::move(getList)));
}

Ref<IOSCServer> CreateOSCServer_UDP(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServerUDP>(std::move(getList)));
}

Ref<IOSCServer> CreateOSCServer_MCast(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServerMCast>(std::move(getList)));
}

Ref<IOSCServer> CreateOSCServer_USB(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServerUSB>(std::move(getList)));
}
