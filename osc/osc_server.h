#pragma once
// OSC servers: one endpoint per unit over a byte sink, unicast UDP, multicast UDP or USB, with
// the port solvers that share one socket among the servers of a local port.

#include "core/system_intfclasses.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_socket.h"
#include "osc/system_usb.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QString>

#include <array>
#include <span>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTimer;

// Timing of the servers; tests replace the clock.
struct TOSCServerTimings {
    int DispatchMs = 5;                       // main-thread delivery of received packets
    size_t MaxQueuedPackets = 65536;          // beyond this, received packets are dropped
    int DispatchBudgetMs = 4;                 // one tick delivers for at most this long, then lets the loop run
    std::function<qint64()> NowNs;            // monotonic clock of paced sends (steady clock when empty)
};
TOSCServerTimings& OSCServerTimings();
// Why a received datagram (or the part of it) was dropped. Each server counts its own; the
// logging category "plandek.osc.drops" (debug level) reports every drop.
enum TOSCDropReason { drShort, drBadFraming, drBadTags, drNesting, drUnknownSender, drReasonCount };
using TOSCDropCounts = std::array<uint64_t, drReasonCount>;
QString OSCDropReasonText(TOSCDropReason AReason);
// Counts and logs one drop (servers call it; a caller without a server passes its own counts).
void CountOSCDrop(TOSCDropCounts& ACounts, TOSCDropReason AReason, const QString& AWhere);

// Paced sends waiting in any server's queue (the command line drains them before it exits).
int PendingPacedSends();

class TOSCServer : public TKanduObject, public IOSCServer {
    KANDU_OBJECT("TOSCServer")
public:
    // IOSCServer
    TOSCSendBytes OSCOnSendBytes() const override { return FOSCSendBytes; }
    void SetOSCOnSendBytes(TOSCSendBytes sink) override { FOSCSendBytes = std::move(sink); }
    bool AllowTx() const override { return FAllowTx == 0; }
    void SetAllowTx(bool allow) override;
    int OSCTxDelay() const override { return FOSCTxDelay; }
    void SetOSCTxDelay(int ms) override { FOSCTxDelay = ms; }
    TOSCBeforeSend OnOSCBeforeSend() const override { return FOnOSCBeforeSend; }
    void SetOnOSCBeforeSend(TOSCBeforeSend event) override { FOnOSCBeforeSend = std::move(event); }
    QString OSCServerName() const override { return FName; }
    bool OSCSendMethod(const Ref<IOSCMethod>& method) override;
    bool OSCSendBundle(const std::vector<Ref<IOSCMethod>>& methods, quint64 timeTag = 1) override;
    bool OSCSendPaced(const std::vector<Ref<IOSCMethod>>& methods, int APaceMs, TOSCSendDone ADone = {}) override;
    void OSCReceiveBytes(QByteArrayView bytes) override;
    void OSCDeliverMethod(const Ref<IOSCMethod>& method) override;
    void AddReceiver(IOSCMethodReceiver* receiver) override;
    void RemoveReceiver(IOSCMethodReceiver* receiver) override;

    void SetOSCServerName(const QString& name) { FName = name; }
    int ReceiverCount() const { return int(FReceivers.size()); }
    bool Destroying() const { return FDestroying; }
    size_t PacedQueueLength() const { return FPaced.size(); }
    // Queued sends that failed when their turn came (the caller had been told "queued").
    uint64_t FailedQueuedSends() const { return FFailedQueued; }
    // Sends what is due now (what the pacing timer does).
    void DrainPaced();
    // Received datagrams dropped as malformed, by reason.
    const TOSCDropCounts& DropCounts() const { return FDropCounts; }
    void CountDrop(TOSCDropReason AReason) { CountOSCDrop(FDropCounts, AReason, FName.isEmpty() ? QStringLiteral("OSC server") : FName); }

protected:
    explicit TOSCServer(TGetServerList getList = {});
    ~TOSCServer() override;
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

    // The kind-specific transmission; true when the bytes went out.
    virtual bool Transmit(const QByteArray& bytes);
    Ref<IOSCServerList> List() const;
    bool TxGateOpen() const;
    // Cleared when the object is deleted; lets loops notice that a callback destroyed it.
    std::weak_ptr<bool> AliveToken() const { return FAlive; }

    int FOSCTxDelay = 0;
    TGetServerList FGetterServerList;
    int FAllowTx = 0;
    QString FName;
    TOSCSendBytes FOSCSendBytes;
    std::vector<IOSCMethodReceiver*> FReceivers;
    bool FDestroying = false;
    TOSCBeforeSend FOnOSCBeforeSend;

private:
    struct TPacedEntry {
        // A single method is held inline (the usual send costs no list), more in Many.
        Ref<IOSCMethod> One;
        std::vector<Ref<IOSCMethod>> Many;
        bool Bundle = false;
        quint64 TimeTag = 1;
        int PaceMs = 0;
        TOSCSendDone Done;
        std::span<const Ref<IOSCMethod>> Methods() const
        {
            return Many.empty() ? std::span<const Ref<IOSCMethod>>(&One, 1) : std::span<const Ref<IOSCMethod>>(Many);
        }
    };
    static TPacedEntry MakeEntry(const std::vector<Ref<IOSCMethod>>& methods, bool bundle, quint64 timeTag, int paceMs,
                                 TOSCSendDone done);
    // The one send path: hooks, encoding, gate, transmission, feedback and history. alive is
    // the caller's watch on this server (FAlive), which the hooks may end.
    bool SendNow(std::span<const Ref<IOSCMethod>> methods, bool bundle, quint64 timeTag, const std::weak_ptr<bool>& alive);
    bool Submit(TPacedEntry entry);
    bool SendEntry(TPacedEntry& entry, bool queued);
    qint64 DueNs(const TPacedEntry& entry) const;
    void SchedulePaced();
    void DropPaced();

    std::deque<TPacedEntry> FPaced;
    QTimer* FPaceTimer = nullptr;
    bool FDraining = false;
    qint64 FTxDelayUntilNs = 0; // no send before this (OSCTxDelay after the last one)
    qint64 FPaceUntilNs = 0;    // no paced send before this
    uint64_t FFailedQueued = 0;
    TOSCDropCounts FDropCounts{};
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    QByteArray FSendBuffer;
    bool FSendBufferBusy = false;
    IOSCServerList* FRegisteredIn = nullptr;
    Ref<IOSCServerList> FListHold; // keeps the list alive until this server has left it
};

// Received datagrams wait in a queue that a main-thread timer drains every few milliseconds.
class TOSCServerUDPCustom : public TOSCServer, public IUDPListener {
    KANDU_OBJECT("TOSCServerUDPCustom")
public:
    void UDPReceived(quint16 localPort, const QHostAddress& peer, quint16 peerPort, const QByteArray& data,
                     qint64 lateNs = 0) override;
    // Milliseconds until the dispatch tick of a datagram that waited lateNs before it got here.
    static int DispatchDelayMs(qint64 lateNs);
    size_t QueuedPackets() const;
    uint64_t DroppedPackets() const { return FDropped; }
    // Runs one delivery tick at once (what the timer does).
    void DispatchTick();

protected:
    explicit TOSCServerUDPCustom(TGetServerList getList = {});
    ~TOSCServerUDPCustom() override;
    void BeforeDestruction() override;

private:
    mutable QMutex FLock;
    std::deque<QByteArray> FDispatchMsgList;
    QTimer* FDispatchTimer = nullptr;
    bool FInTick = false;
    uint64_t FDropped = 0;
};

class TOSCServerUDP : public TOSCServerUDPCustom, public IOSCServer_UDP {
    KANDU_OBJECT("TOSCServerUDP")
public:
    quint16 FPort() const override { return FFPort; }
    void SetFPort(quint16 port) override;
    quint16 LPort() const override { return FLPort; }
    void SetLPort(quint16 port) override;
    QString IPAddr() const override { return FIPAddr; }
    void SetIPAddr(const QString& ip) override;
    bool AnnounceLocalPort() override;
    void SetConnection(quint16 lport, quint16 fport, const QString& ip) override;
    quint16 BoundLPort() const override;
    bool Listening() const override { return FRegistered; }

protected:
    explicit TOSCServerUDP(TGetServerList getList = {});
    ~TOSCServerUDP() override;
    void BeforeDestruction() override;
    bool Transmit(const QByteArray& bytes) override;

private:
    quint16 FFPort = 0;
    quint16 FLPort = OSCDefaultLocalPort;
    QString FIPAddr = QStringLiteral("0.0.0.0");
    bool FRegistered = false;
};

class TOSCServerMCast : public TOSCServerUDPCustom, public IOSCServer_MCast {
    KANDU_OBJECT("TOSCServerMCast")
public:
    QString MCastGroup() const override { return FMCastGroup; }
    void SetMCastGroup(const QString& group) override;
    quint16 Port() const override { return FPort; }
    void SetPort(quint16 port) override;
    QString BoundIP() const override { return FBoundIP; }
    void SetBoundIP(const QString& ip) override;
    void SetMCast(quint16 port, const QString& group, const QString& boundIP) override;

protected:
    explicit TOSCServerMCast(TGetServerList getList = {});
    ~TOSCServerMCast() override;
    void BeforeDestruction() override;
    bool Transmit(const QByteArray& bytes) override;

private:
    void StopSender();
    QString FMCastGroup = QStringLiteral("0.0.0.0");
    quint16 FPort = 0;
    QString FBoundIP;
    std::unique_ptr<IOSCDatagramSocket> FMCastServer;
    bool FRegistered = false;
};

class TOSCServerUSB : public TOSCServer, public IUSBListener, public IOSCServer_USB {
    KANDU_OBJECT("TOSCServerUSB")
public:
    void USBDeviceChange(int Action, const TUSBDeviceInfo& Info) override;
    quint16 VendorID() const override;
    quint16 ProductID() const override;
    QString SerialNumber() const override { return FSerialNumber; }
    void SetSerialNumber(const QString& serial) override;
    quint32 UARTBaudRate() const override;
    void SetUARTBaudRate(quint32 baud) override;
    bool DeviceAttached() const override { return FDevice && FDevice->IsOpened(); }

protected:
    explicit TOSCServerUSB(TGetServerList getList = {});
    ~TOSCServerUSB() override;
    void BeforeDestruction() override;
    bool Transmit(const QByteArray& bytes) override;

private:
    void Attach(TUSBDevice* device);
    void Detach();
    void ReadData(TUSBDevice* sender, const char* data, qsizetype size, qsizetype& consumed);
    QPointer<TUSBDevice> FDevice;
    QString FSerialNumber;
    bool FListening = false;
};

// One socket per local port, shared by the unicast servers that use that port; each datagram
// goes to the listener registered for its sender's address. Main thread only.
class TPortSolver {
public:
    static TPortSolver& Instance();
    // Where new sockets come from (tests); the default makes QUdpSocket ones.
    void SetSocketFactory(TOSCSocketFactory factory);

    // Stores the listener for (local port, peer), replacing the one stored before. False when
    // the port cannot be bound or the peer text is not an IPv4 address.
    bool RegisterPort(quint16 ALPort, const QString& AIP, IUDPListener* AListener);
    // Removes the peer's listener only when it is the one given; frees the socket when the
    // port is left without listeners.
    void UnregisterPort(quint16 ALPort, const QString& AIP, IUDPListener* AListener);
    bool UDPSend(const QString& IP, quint16 ALPort, const QByteArray& bytes, quint16 AFPort);

    quint16 BoundPort(quint16 ALPort) const;
    int PortCount() const { return int(FPorts.size()); }
    // Datagrams from peers no server of the port serves (counted as drUnknownSender).
    const TOSCDropCounts& DropCounts() const { return FDropCounts; }
    IUDPListener* ListenerOf(quint16 ALPort, const QString& AIP) const;

private:
    struct TPortServer {
        std::unique_ptr<IOSCDatagramSocket> UDPServer;
        std::map<QString, IUDPListener*> Listeners;
    };
    void Received(quint16 lport, const QByteArray& data, const QHostAddress& from, quint16 fromPort, qint64 lateNs);
    std::map<quint16, TPortServer> FPorts;
    TOSCSocketFactory FFactory;
    TOSCDropCounts FDropCounts{};
};

// One receiving socket per (group, port), shared by the multicast servers on it.
class TPortSolverMulticast {
public:
    static TPortSolverMulticast& Instance();
    void SetSocketFactory(TOSCSocketFactory factory);
    TOSCSocketFactory SocketFactory() const;

    bool RegisterPort(const QString& AGroup, quint16 APort, IUDPListener* AListener);
    void UnregisterPort(const QString& AGroup, quint16 APort, IUDPListener* AListener);
    int SocketCount() const { return int(FSockets.size()); }

private:
    struct TGroupServer {
        std::unique_ptr<IOSCDatagramSocket> Socket;
        std::vector<IUDPListener*> Listeners;
    };
    using TKey = std::pair<QString, quint16>;
    void Received(const TKey& key, const QByteArray& data, const QHostAddress& from, quint16 fromPort, qint64 lateNs);
    std::map<TKey, TGroupServer> FSockets;
    TOSCSocketFactory FFactory;
};
