#pragma once
// The datagram socket the OSC servers use, behind an interface so tests can replace it, and
// IPv4 address text in one normal form.

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// The dotted form "a.b.c.d" of an IPv4 address text (leading zeros and blanks allowed, as
// users type them); empty when the text is not an IPv4 address.
QString NormalizeIPv4(const QString& text);
// The IPv4 text of an address, also for an IPv4-mapped IPv6 one; empty otherwise.
QString IPv4Text(const QHostAddress& address);

struct IOSCDatagramSocket {
    virtual ~IOSCDatagramSocket() = default;
    // shared: other sockets may bind the same port (multicast).
    virtual bool Bind(const QHostAddress& address, quint16 port, bool shared) = 0;
    virtual quint16 LocalPort() const = 0;
    // True when the whole datagram was handed to the network stack.
    virtual bool Send(const QByteArray& bytes, const QHostAddress& to, quint16 port) = 0;
    virtual bool JoinGroup(const QHostAddress& group) = 0;
    virtual void SetMulticastOptions(int ttl, bool loopback, const QHostAddress& interfaceAddress) = 0;
    virtual QString ErrorString() const = 0;
    // Datagrams read but dropped because the receive queue was full.
    virtual uint64_t QueueDrops() const { return 0; }
    // Permission to send to broadcast addresses; false when the socket refused it.
    virtual bool SetBroadcast(bool on) { return false; }
    // Called on the socket's thread (the main thread) for each datagram received.
    std::function<void(const QByteArray& data, const QHostAddress& from, quint16 fromPort)> OnDatagram;
    // While OnDatagram runs: how long the datagram waited since it arrived (0 when unknown).
    virtual qint64 DeliveredLateNs() const { return 0; }
};

using TOSCSocketFactory = std::function<std::unique_ptr<IOSCDatagramSocket>()>;

// A UDP socket with a large receive buffer and a reading thread of its own; OnDatagram runs on
// the thread that created it (the main thread).
std::unique_ptr<IOSCDatagramSocket> NewUdpSocket();
// Datagrams read but dropped, over all sockets, because the main thread had not taken the
// earlier ones yet: each socket's queue holds at most OSCSocketQueueLimit bytes.
uint64_t OSCSocketQueueDrops();
inline constexpr qint64 OSCSocketQueueLimit = qint64(8) << 20;
