#pragma once
// The servers that carry OSC bytes to and from units (plain byte sink, UDP, multicast, USB), the
// global server list, and their factories.

#include "osc/intf_osc.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct IOSCServerList;

using TGetServerList = std::function<Ref<IOSCServerList>()>;
// The plain server's byte sink: true when the bytes went out.
using TOSCSendBytes = std::function<bool(IOSCServer* sender, const QByteArray& bytes)>;
using TOSCBeforeSend = std::function<void(IOSCServer* server, const Ref<IOSCMethod>& method)>;
using TOSCMethodEvent = std::function<void(IOSCServer* server, const Ref<IOSCMethod>& method)>;
// The real result of a send that may have waited in the paced queue.
using TOSCSendDone = std::function<void(bool sent)>;

struct IOSCServer {
    static constexpr QUuid IID = guid("{140A2F30-3803-4828-8FC2-18978BAB0598}");

    virtual TOSCSendBytes OSCOnSendBytes() const = 0;
    virtual void SetOSCOnSendBytes(TOSCSendBytes sink) = 0;
    // True while no transmit block is held; false adds a block, true releases one.
    virtual bool AllowTx() const = 0;
    virtual void SetAllowTx(bool allow) = 0;
    // Milliseconds between a successful send and the next one; sends meanwhile wait in order in
    // the server's queue (the caller never blocks).
    virtual int OSCTxDelay() const = 0;
    virtual void SetOSCTxDelay(int ms) = 0;
    virtual TOSCBeforeSend OnOSCBeforeSend() const = 0;
    virtual void SetOnOSCBeforeSend(TOSCBeforeSend event) = 0;
    virtual QString OSCServerName() const = 0;

    // True only when the bytes really went out; a message not sent is not recorded as sent and
    // gives no local feedback.
    virtual bool OSCSendMethod(const Ref<IOSCMethod>& method) = 0;
    virtual bool OSCSendBundle(const std::vector<Ref<IOSCMethod>>& methods, quint64 timeTag = 1) = 0;
    // Paced sending that never blocks: the messages (one alone, several as a bundle with time tag
    // 1) leave in call order, not sooner than APaceMs after the previous paced send that went
    // out, and not sooner than OSCTxDelay after any send. False when refused at once; true when
    // sent or queued. ADone hears the real result; a queued send that fails is not recorded as
    // sent either. Servers without a queue send at once.
    virtual bool OSCSendPaced(const std::vector<Ref<IOSCMethod>>& methods, int APaceMs, TOSCSendDone ADone = {})
    {
        const bool ok = methods.size() == 1 ? OSCSendMethod(methods.front()) : OSCSendBundle(methods, 1);
        if (ADone)
            ADone(ok);
        return ok;
    }
    // A received packet: bundles are taken apart, each message decoded and delivered.
    virtual void OSCReceiveBytes(QByteArrayView bytes) = 0;
    // Hands a decoded message to this server's receivers, then to the global ones. Received
    // messages arrive through a main-thread tick; a callback that starts an exchange waiting for
    // a unit's answer must start it from a zero-delay timer, since the answer comes through the
    // very tick the callback runs in.
    virtual void OSCDeliverMethod(const Ref<IOSCMethod>& method) = 0;
    // Receivers are not counted: each removes itself before it dies.
    virtual void AddReceiver(IOSCMethodReceiver* receiver) = 0;
    virtual void RemoveReceiver(IOSCMethodReceiver* receiver) = 0;

protected:
    ~IOSCServer() = default;
};

struct IOSCServer_UDP {
    static constexpr QUuid IID = guid("{85C8AA72-79F3-4F63-B931-35D5727B7F72}");
    virtual quint16 FPort() const = 0;
    virtual void SetFPort(quint16 port) = 0;
    virtual quint16 LPort() const = 0;
    virtual void SetLPort(quint16 port) = 0;
    virtual QString IPAddr() const = 0;
    virtual void SetIPAddr(const QString& ip) = 0;
    // Sends "/osc/fport" with the local port the socket really has.
    virtual bool AnnounceLocalPort() = 0;
    virtual void SetConnection(quint16 lport, quint16 fport, const QString& ip) = 0;
    // The port the local socket is bound to (differs from LPort when that is 0); 0 when none.
    virtual quint16 BoundLPort() const = 0;
    // False when the local port could not be bound.
    virtual bool Listening() const = 0;

protected:
    ~IOSCServer_UDP() = default;
};

struct IOSCServer_MCast {
    static constexpr QUuid IID = guid("{3A4DE219-5487-4481-96F0-5837BEFB8FBF}");
    virtual QString MCastGroup() const = 0;
    virtual void SetMCastGroup(const QString& group) = 0;
    virtual quint16 Port() const = 0;
    virtual void SetPort(quint16 port) = 0;
    virtual QString BoundIP() const = 0;
    virtual void SetBoundIP(const QString& ip) = 0;
    virtual void SetMCast(quint16 port, const QString& group, const QString& boundIP) = 0;

protected:
    ~IOSCServer_MCast() = default;
};

struct IOSCServer_USB {
    static constexpr QUuid IID = guid("{0EC50AE7-CF6A-48F1-AC83-13597474891C}");
    // Of the attached device; 0 without one.
    virtual quint16 VendorID() const = 0;
    virtual quint16 ProductID() const = 0;
    virtual QString SerialNumber() const = 0;
    virtual void SetSerialNumber(const QString& serial) = 0;
    // Only for an FTDI bridge; otherwise 0 and ignored.
    virtual quint32 UARTBaudRate() const = 0;
    virtual void SetUARTBaudRate(quint32 baud) = 0;
    virtual bool DeviceAttached() const = 0;

protected:
    ~IOSCServer_USB() = default;
};

// A receiving socket hands each datagram to the listener of its sender.
struct IUDPListener {
    static constexpr QUuid IID = guid("{21D5A9E1-006B-472C-A823-C4AC7FAB0BC8}");
    // lateNs: how long the datagram already waited before the main thread took it.
    virtual void UDPReceived(quint16 localPort, const QHostAddress& peer, quint16 peerPort, const QByteArray& data,
                             qint64 lateNs = 0) = 0;

protected:
    ~IUDPListener() = default;
};

struct IOSCServerList {
    static constexpr QUuid IID = guid("{1842339D-0244-4234-83D1-1F271FA9D2F3}");
    virtual int OSCServerCount() const = 0;
    virtual IOSCServer* OSCServer(int index) const = 0;
    // Newest first, at most OSCSentHistorySize.
    virtual int OSCLastMethodsSentCount() const = 0;
    virtual Ref<IOSCMethod> OSCLastMethodsSent(int index) const = 0;
    // The global transmit switch.
    virtual bool OSCAllowTx() const = 0;
    virtual void SetOSCAllowTx(bool allow) = 0;
    virtual TOSCMethodEvent OSCOnMethodSent() const = 0;
    virtual void SetOSCOnMethodSent(TOSCMethodEvent event) = 0;
    // A message went out through server: recorded (unless unnamed) and reported.
    virtual void OSCSentMethod(const Ref<IOSCMethod>& method, IOSCServer* server) = 0;
    virtual int ReceiverCount() const = 0;
    virtual IOSCMethodReceiver* Receiver(int index) const = 0;
    virtual void AddServer(IOSCServer* server) = 0;
    virtual void RemoveServer(IOSCServer* server) = 0;
    virtual void RemoveServer(int index) = 0;
    virtual void AddReceiver(IOSCMethodReceiver* receiver) = 0;
    virtual void RemoveReceiver(IOSCMethodReceiver* receiver) = 0;

protected:
    ~IOSCServerList() = default;
};

constexpr int OSCSentHistorySize = 6;
constexpr quint16 OSCDefaultLocalPort = 8000;

// "/osc/fport": tells a unit which local port to answer to.
inline constexpr TOSCMethodFootprint OSCFPortFootprint{"/osc/fport", "i", "UDP Port", "Set UDP Foreign Port", "Port",
                                                       "Foreign Port"};

// The program's server list, created on first use.
Ref<IOSCServerList> OSCServerList();
// A new, separate list (tests, tools).
Ref<IOSCServerList> NewOSCServerList();

// Each takes the list to register in; none means the program's list.
Ref<IOSCServer> CreateOSCServer(TGetServerList getList = {});
Ref<IOSCServer> CreateOSCServer_UDP(TGetServerList getList = {});
Ref<IOSCServer> CreateOSCServer_MCast(TGetServerList getList = {});
Ref<IOSCServer> CreateOSCServer_USB(TGetServerList getList = {});
