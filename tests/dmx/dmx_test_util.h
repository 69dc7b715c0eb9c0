/*
 * Tests get their collaborators from here, plus a guard that scales the global DMX timing for one
 * test. TRecordingDelegate builds its universe in AfterConstructionSafe, passing itself as both
 * delegates. Until that runs, Intf is null; afterwards every call back from the universe lands in
 * its counters and vectors. TOSCHarness hooks the OSC server's send callback, splits and decodes
 * each packet into Sent, and lets Peer queue replies with zero-delay timers, so replies only
 * arrive while Qt events are processed. TMockSocket keeps nothing of its own and writes everything
 * into a shared TMockSocketLog, so tests can still read binds and sends after the server has
 * destroyed the socket.
 */
#pragma once
// Fixtures of the DMX tests: a recording delegate, an OSC server whose output is decoded into
// the lines `plandek-cli osc decode` prints, and a datagram socket that keeps what is sent.

#include "dmx/dmx_delegate_artnet.h"
#include "dmx/dmx_delegate_osc.h"
#include "dmx/dmx_timing.h"
#include "osc/osc_packet.h"

#include <QTimer>

#include <charconv>
#include <functional>
#include <memory>
#include <vector>

// A transport that only records what the universe tells it.
class TRecordingDelegate : public TKanduObject, public IDMXInterfaceDelegate, public IDMXNamedInterfaceDelegate {
    KANDU_OBJECT("TRecordingDelegate")
public:
    // One ChangedDMX call; the defaulted equality lets tests compare whole vectors of calls with
    // EXPECT_EQ.
    struct TCall {
        int Index;
        int Value;
        bool operator==(const TCall&) const = default;
    };
    std::vector<TCall> Changes;
    int ActiveCalls = 0;
    int BlackOutCalls = 0;
    // Returned by GetName and GetHardwareID; tests overwrite them to drive the registry's lookups
    // by name and by address.
    QString NameText = QStringLiteral("Unit");
    QString Serial = QStringLiteral("00-11");
    // Null until AfterConstructionSafe has run, so it must not be used inside the constructor.
    TDMXInterface* Intf = nullptr;

    void ChangedDMX(int Index, uint8_t Value) override { Changes.push_back({Index, Value}); }
    void ChangedActive() override { ++ActiveCalls; }
    void ChangedBlackOut() override { ++BlackOutCalls; }
    QString GetName() const override { return NameText; }
    void SetName(const QString& n) override { NameText = n; }
    QString GetHardwareID() const override { return Serial; }

protected:
    explicit TRecordingDelegate(std::shared_ptr<TDMXOutput> r) : TKanduObject(nullptr), FRegistry(std::move(r)) {}
    // The delegate is passed twice, as plain and as named delegate, together with the registry the
    // interface belongs to.
    void AfterConstructionSafe() override { Intf = DMXFactories().NewInterface(this, this, FRegistry); }
    std::shared_ptr<TDMXOutput> FRegistry;
};

// One OSC message as `plandek-cli osc decode` prints it: ADDRESS ,TAGS ARG...
inline QString DecodeLine(QByteArrayView message)
{
    TOSCMessageView m;
    // A message the reader refuses becomes a fixed marker line, so a bad packet still shows up in
    // the compared lines.
    if (!OSCReadMessage(message, m))
        return QStringLiteral("<malformed>");
    QString line = QString::fromLatin1(m.address) + QStringLiteral(" ,") + QString::fromLatin1(m.tags);
    for (const TOSCArgView& a : m.args) {
        if (a.tag == 'i') {
            line += QLatin1Char(' ') + QString::number(a.asInt());
        } else if (a.tag == 'f') {
            char buf[64];
            // std::to_chars without a precision writes the shortest text that reads back as the
            // same float, so 255.0f prints as 255 and 0.5f as 0.5; tests compare these texts
            // exactly.
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, a.asFloat());
            line += QLatin1Char(' ') + QString::fromLatin1(buf, p - buf);
        } else if (a.tag == 'b') {
            // Blobs print as lowercase hex; any tag other than i, f and b adds nothing to the
            // line.
            line += QLatin1Char(' ') + QString::fromLatin1(a.data.toByteArray().toHex());
        }
    }
    return line;
}

// One sent packet: its raw bytes, whether it was a bundle, the bundle's time tag, and one decoded
// line per contained message.
struct TSentOSC {
    QByteArray Bytes;
    quint64 TimeTag = 0;
    bool Bundle = false;
    QStringList Lines;
};

// An OSC server whose bytes go to a list; a scripted peer may answer each packet.
struct TOSCHarness {
    Ref<IOSCServerList> List = NewOSCServerList();
    Ref<IOSCServer> Server;
    std::vector<TSentOSC> Sent;
    // Answers to a sent packet (OSC bytes each), delivered from the event loop.
    std::function<std::vector<QByteArray>(const TSentOSC&)> Peer;

    TOSCHarness()
    {
        Server = CreateOSCServer([l = List] { return l; });
        Server->SetOSCOnSendBytes([this](IOSCServer*, const QByteArray& bytes) {
            TSentOSC s;
            s.Bytes = bytes;
            // An OSC bundle starts with "#bundle" padded to 8 bytes, then a 64-bit big-endian time
            // tag in bytes 8 to 15; shifting them in most significant first gives, for example, 1
            // when only byte 15 is 1.
            s.Bundle = bytes.startsWith("#bundle");
            if (s.Bundle && bytes.size() >= 16) {
                for (int i = 8; i < 16; ++i)
                    s.TimeTag = s.TimeTag << 8 | uchar(bytes[i]);
            }
            std::vector<QByteArrayView> msgs;
            OSCSplitPacket(bytes, msgs);
            for (QByteArrayView m : msgs)
                s.Lines << DecodeLine(m);
            Sent.push_back(s);
            if (Peer) {
                // The queued lambdas capture a copy of the server reference, not this.
                Ref<IOSCServer> srv = Server;
                for (const QByteArray& answer : Peer(s))
                    QTimer::singleShot(0, [srv, answer] { srv->OSCReceiveBytes(answer); });
            }
            // Every send is reported as successful.
            return true;
        });
    }
    QStringList Lines() const
    {
        QStringList all;
        for (const TSentOSC& s : Sent)
            all << s.Lines;
        return all;
    }
    // Unlike Peer's replies, these bytes go in at once without a timer; tests still pump events
    // afterwards.
    void Receive(const QByteArray& bytes) { Server->OSCReceiveBytes(bytes); }
};

// A datagram socket that keeps what is sent and lets the test hand in datagrams.
struct TMockSocketLog {
    struct TSend {
        QByteArray Bytes;
        QHostAddress To;
        quint16 Port;
    };
    // Shared by every socket the factory makes, so a test's settings and records persist across
    // socket re-creation and after destruction.
    std::vector<TSend> Sends;
    QHostAddress BoundAddress;
    quint16 BoundPort = 0;
    bool Shared = false;
    bool Broadcast = false;
    // FailBind and FailSend make the next Bind or Send return false; ErrorString picks its text
    // from FailBind alone.
    bool FailBind = false;
    bool FailSend = false;
    // The socket currently alive, so a test can push datagrams into it; it is cleared by that
    // socket's destructor.
    class TMockSocket* Live = nullptr;
};

class TMockSocket : public IOSCDatagramSocket {
public:
    explicit TMockSocket(std::shared_ptr<TMockSocketLog> log) : FLog(std::move(log)) { FLog->Live = this; }
    ~TMockSocket() override
    {
        // Clears Live only if it still points here, because a newer socket on the same log may
        // already have replaced it.
        if (FLog->Live == this)
            FLog->Live = nullptr;
    }
    bool Bind(const QHostAddress& a, quint16 p, bool shared) override
    {
        if (FLog->FailBind)
            return false;
        FLog->BoundAddress = a;
        FLog->BoundPort = p;
        FLog->Shared = shared;
        return true;
    }
    quint16 LocalPort() const override { return FLog->BoundPort; }
    bool Send(const QByteArray& bytes, const QHostAddress& to, quint16 port) override
    {
        if (FLog->FailSend)
            return false;
        FLog->Sends.push_back({bytes, to, port});
        return true;
    }
    // Joining a multicast group always fails in the mock.
    bool JoinGroup(const QHostAddress&) override { return false; }
    void SetMulticastOptions(int, bool, const QHostAddress&) override {}
    QString ErrorString() const override { return FLog->FailBind ? QStringLiteral("Address already in use") : QStringLiteral("Network is unreachable"); }
    bool SetBroadcast(bool on) override
    {
        FLog->Broadcast = on;
        return true;
    }

private:
    std::shared_ptr<TMockSocketLog> FLog;
};

inline TOSCSocketFactory MockSocketFactory(const std::shared_ptr<TMockSocketLog>& log)
{
    // Each call of the returned factory makes a new socket over the same log.
    return [log]() -> std::unique_ptr<IOSCDatagramSocket> { return std::make_unique<TMockSocket>(log); };
}

// Scales the DMX timing for one test and puts it back.
struct TScaledDMXTiming {
    // Replaces the global timing with a scaled copy of the defaults; the destructor restores the
    // defaults, not whatever was set before.
    explicit TScaledDMXTiming(double f) { DMXTiming() = TDMXTiming().Scaled(f); }
    ~TScaledDMXTiming() { DMXTiming() = TDMXTiming(); }
};
