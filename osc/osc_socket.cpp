/*
 * Converts IPv4 addresses to a canonical dotted text and provides the UDP socket behind the port
 * solvers. Each TUdpSocket, once bound, runs a reader thread that blocks in poll on the socket and
 * an eventfd, drains datagrams into a byte-bounded queue shared under a mutex, and posts a Deliver
 * call to the thread that created the socket; Deliver then feeds them to OnDatagram in arrival
 * order. Datagrams over the bound are dropped and counted per socket and for the process. Sending
 * and option calls act directly on the descriptor.
 */
#include "osc/osc_socket.h"

#include "core/system_intfclasses.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The dotted text of an IPv4 address, in the form NormalizeIPv4 produces; empty for any address
// that isn't IPv4.
QString IPv4Text(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v).toString() : QString();
}

namespace {

std::atomic<uint64_t> queueDrops{0};

sockaddr_in toSockaddr(const QHostAddress& address, quint16 port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    bool ok = false;
    const quint32 v = address.toIPv4Address(&ok);
    sa.sin_addr.s_addr = htonl(ok ? v : 0);
    return sa;
}

// A UDP socket whose datagrams are read by a thread of its own, so the kernel's buffer is
// emptied even while the main thread is busy; the datagrams are handed to the main thread in
// order, where OnDatagram runs. Sending happens on the caller's thread.
class TUdpSocket : public IOSCDatagramSocket {
public:
    // A failed socket call records errno for ErrorString and makes later calls fail; the notifier
    // lives in the constructing thread, which is where Deliver will run.
    TUdpSocket()
    {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (FFd < 0)
            FError = errno;
        FNotifier = new QObject();
        FShared = std::make_shared<TShared>();
    }
    // The reader is woken through the eventfd and joined before the descriptors close, so it never
    // polls a closed descriptor.
    ~TUdpSocket() override
    {
        if (FThread.joinable()) {
            FStop = true;
            const uint64_t one = 1;
            (void)!::write(FWake, &one, sizeof one);
            FThread.join();
        }
        if (FFd >= 0)
            ::close(FFd);
        if (FWake >= 0)
            ::close(FWake);
        delete FNotifier; // drops a hand-over still posted to it
    }

    // Binds once: after a successful bind the reader thread runs and a second call fails. shared
    // sets SO_REUSEADDR so several sockets can bind the same port, as multicast needs.
    bool Bind(const QHostAddress& address, quint16 port, bool shared) override
    {
        if (FFd < 0 || FThread.joinable())
            return false;
        const int on = 1;
        if (shared)
            ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Bursts from many units must not overflow while nobody reads. The forced form passes the
        // system's cap where the process may.
        const int size = 4 << 20;
        if (::setsockopt(FFd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in sa = toSockaddr(address, port);
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            FError = errno;
            return false;
        }
        // The thread starts only after a successful bind, so a socket that never bound has no
        // thread to join.
        FThread = std::thread([this] { ReadLoop(); });
        return true;
    }
    quint16 LocalPort() const override
    {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        if (FFd < 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return 0;
        return ntohs(sa.sin_port);
    }
    // A partial send counts as failure with EMSGSIZE.
    bool Send(const QByteArray& bytes, const QHostAddress& to, quint16 port) override
    {
        if (FFd < 0)
            return false;
        sockaddr_in sa = toSockaddr(to, port);
        const ssize_t n = ::sendto(FFd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (n != bytes.size()) {
            FError = n < 0 ? errno : EMSGSIZE;
            return false;
        }
        return true;
    }
    // An interface index of 0 leaves the choice of interface to the system.
    bool JoinGroup(const QHostAddress& group) override
    {
        ip_mreqn m{};
        m.imr_multiaddr = toSockaddr(group, 0).sin_addr;
        if (::setsockopt(FFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
            FError = errno;
            return false;
        }
        return true;
    }
    // Failures of these options are not reported.
    void SetMulticastOptions(int ttl, bool loopback, const QHostAddress& interfaceAddress) override
    {
        const int t = ttl;
        const unsigned char l = loopback ? 1 : 0;
        ::setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t);
        ::setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_LOOP, &l, sizeof l);
        if (!interfaceAddress.isNull() && interfaceAddress != QHostAddress::AnyIPv4) {
            in_addr a = toSockaddr(interfaceAddress, 0).sin_addr;
            ::setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
        }
    }
    QString ErrorString() const override { return QString::fromLocal8Bit(std::strerror(FError)); }
    bool SetBroadcast(bool on) override
    {
        const int v = on ? 1 : 0;
        if (FFd < 0 || ::setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
            FError = FFd < 0 ? EBADF : errno;
            return false;
        }
        return true;
    }

private:
    struct TDatagram {
        QByteArray data;
        QHostAddress from;
        quint16 port;
        std::chrono::steady_clock::time_point arrived;
    };
    // Shared between the reader thread and the main thread; every field is guarded by lock.
    struct TShared {
        std::mutex lock;
        std::deque<TDatagram> queue;
        qint64 bytes = 0; // charged for what queue holds
    };
    // What a datagram costs in the queue besides its data (buffer header, address, node).
    static constexpr qint64 DatagramOverhead = 128;
    static qint64 charge(const TDatagram& d) { return d.data.size() + DatagramOverhead; }

    // Runs on the reader thread until FStop is set or poll fails other than by interruption. Each
    // wake reads up to 256 datagrams, all stamped with the time poll returned, then takes the lock
    // once for the whole batch.
    void ReadLoop()
    {
        // 65536 bytes holds any UDP payload, so no datagram is truncated.
        std::vector<char> buf(65536);
        pollfd fds[2] = {{FFd, POLLIN, 0}, {FWake, POLLIN, 0}};
        while (!FStop) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if (FStop)
                break;
            std::vector<TDatagram> got;
            const auto arrived = std::chrono::steady_clock::now();
            for (int i = 0; i < 256; ++i) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(FFd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) {
                    // A pending socket error is consumed by this call; never spin on one.
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && got.empty())
                        ::poll(nullptr, 0, 1);
                    break;
                }
                got.push_back({QByteArray(buf.data(), qsizetype(n)), QHostAddress(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port), arrived});
            }
            if (got.empty())
                continue;
            bool wake = false;
            {
                std::lock_guard<std::mutex> g(FShared->lock);
                // A hand-over is posted only when the queue was empty; a non-empty queue already
                // has one pending or being worked through.
                wake = FShared->queue.empty();
                for (TDatagram& d : got) {
                    const qint64 c = charge(d);
                    // For a 1000-byte datagram the charge is 1128; if that would push bytes past
                    // OSCSocketQueueLimit it is dropped, while a smaller one later in the same
                    // batch may still fit.
                    if (FShared->bytes + c <= OSCSocketQueueLimit) {
                        FShared->bytes += c;
                        FShared->queue.push_back(std::move(d));
                    } else {
                        FDrops.fetch_add(1, std::memory_order_relaxed);
                        queueDrops.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            }
            if (wake)
                QMetaObject::invokeMethod(FNotifier, [this] { guarded("UDP receive", [this] { Deliver(); }); }, Qt::QueuedConnection);
        }
    }

    // Main thread: hands over what the reader had queued when this pass began, one datagram
    // at a time, so that the queue's bound also holds while a slow receiver works through it.
    void Deliver()
    {
        size_t n;
        {
            std::lock_guard<std::mutex> g(FShared->lock);
            n = FShared->queue.size();
        }
        for (; n > 0; --n) {
            TDatagram d;
            {
                std::lock_guard<std::mutex> g(FShared->lock);
                if (FShared->queue.empty())
                    return;
                d = std::move(FShared->queue.front());
                FShared->queue.pop_front();
                FShared->bytes -= charge(d);
            }
            // DeliveredLateNs reports this age only while OnDatagram runs, which is when the
            // solvers' callbacks read it.
            FLateNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - d.arrived).count();
            if (OnDatagram)
                OnDatagram(d.data, d.from, d.port);
            FLateNs = 0;
        }
        // Whatever arrived meanwhile was queued behind a non-empty queue, which posted no
        // hand-over of its own.
        std::lock_guard<std::mutex> g(FShared->lock);
        if (!FShared->queue.empty())
            QMetaObject::invokeMethod(FNotifier, [this] { guarded("UDP receive", [this] { Deliver(); }); }, Qt::QueuedConnection);
    }

public:
    // Datagrams this socket dropped at the queue bound; OSCSocketQueueDrops gives the total over
    // all sockets.
    uint64_t QueueDrops() const override { return FDrops.load(); }
    qint64 DeliveredLateNs() const override { return FLateNs; }

private:
    qint64 FLateNs = 0; // main thread only
    int FFd = -1;
    int FWake = -1;
    int FError = 0;
    std::atomic<bool> FStop{false};
    std::atomic<uint64_t> FDrops{0};
    std::thread FThread;
    QObject* FNotifier = nullptr;
    std::shared_ptr<TShared> FShared;
};
} // namespace

uint64_t OSCSocketQueueDrops()
{
    return queueDrops.load();
}

// The default socket, used whenever a solver has no factory set.
std::unique_ptr<IOSCDatagramSocket> NewUdpSocket()
{
    return std::make_unique<TUdpSocket>();
}
