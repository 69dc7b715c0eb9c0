// plandek-cli osc send / osc listen: one OSC message to a unit over UDP, and printing what
// arrives on a local port.

#include "tools/cli/osc_subcommands.h"

#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_parameter.h"
#include "osc/osc_server.h"
#include "osc/osc_socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>


namespace cli::osc {
namespace {

// Reads a trimmed decimal from 0 to 65535; zero is allowed only where zeroOk is set, as for the
// local port, which is 0 when --local-port is absent.
quint16 portArg(const QString& text, const char* what, bool zeroOk)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok);
    if (!ok || v > 65535 || (!zeroOk && v == 0))
        throw UsageError{QStringLiteral("%1 \"%2\" is not a UDP port").arg(QLatin1String(what), text)};
    return quint16(v);
}

int send(const QStringList& argList)
{
    Args args(argList);
    const std::optional<QString> to = args.option(QStringLiteral("--to"));
    const std::optional<QString> lport = args.option(QStringLiteral("--local-port"));
    if (!to)
        throw UsageError{QStringLiteral("--to IP:PORT is needed")};
    const qsizetype colon = to->lastIndexOf(QLatin1Char(':'));
    const QString ip = NormalizeIPv4(colon > 0 ? to->left(colon) : QString());
    if (ip.isEmpty())
        throw UsageError{QStringLiteral("\"%1\" is not IPv4-ADDRESS:PORT").arg(*to)};
    const quint16 port = portArg(to->mid(colon + 1), "port", false);
    const quint16 local = lport ? portArg(*lport, "local port", true) : 0;
    // The arguments left after the options are built into the message exactly as encode builds
    // them.
    Ref<IOSCMethod> m = buildMessage(args.rest);

    auto socket = NewUdpSocket();
    if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), local, false))
        return fail(QStringLiteral("cannot bind local port %1: %2").arg(local).arg(socket->ErrorString()));
    // Through a plain server, so the message takes the same send path as the program's.
    Ref<IOSCServerList> list = NewOSCServerList();
    Ref<IOSCServer> server = CreateOSCServer([list] { return list; });
    QString error;
    // The send callback records the socket's error text through the captured reference and returns
    // false, so the failure below can report it.
    server->SetOSCOnSendBytes([&](IOSCServer*, const QByteArray& bytes) {
        if (socket->Send(bytes, QHostAddress(ip), port))
            return true;
        error = socket->ErrorString();
        return false;
    });
    // If sending fails without the callback setting an error, the message says "not sent".
    if (!server->OSCSendMethod(m))
        return fail(QStringLiteral("sending to %1:%2 failed: %3").arg(ip).arg(port).arg(error.isEmpty() ? QStringLiteral("not sent") : error));
    return Ok;
}

int listen(const QStringList& argList)
{
    Args args(argList);
    const std::optional<QString> portText = args.option(QStringLiteral("--port"));
    const std::optional<QString> countText = args.option(QStringLiteral("--count"));
    const std::optional<QString> secondsText = args.option(QStringLiteral("--seconds"));
    const std::optional<QString> fromText = args.option(QStringLiteral("--from"));
    const bool stats = args.flag(QStringLiteral("--stats"));
    if (!portText)
        throw UsageError{QStringLiteral("--port P is needed")};
    if (!args.rest.isEmpty())
        throw UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};
    const quint16 port = portArg(*portText, "port", false);
    // -1 for count or seconds means no limit, since both options must be positive when given.
    long long count = -1;
    if (countText) {
        bool ok = false;
        count = countText->toLongLong(&ok);
        if (!ok || count <= 0)
            throw UsageError{QStringLiteral("--count needs a positive number")};
    }
    double seconds = -1;
    if (secondsText) {
        bool ok = false;
        seconds = secondsText->toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 1e6)
            throw UsageError{QStringLiteral("--seconds needs a positive number")};
    }

    // --from IP[:PORT]: datagrams from anyone else are dropped as a unit's server drops them.
    QString fromIP;
    quint16 fromPort = 0;
    if (fromText) {
        // Without a colon the whole text is the address and fromPort stays 0, which accepts every
        // sender port from that address.
        const qsizetype colon = fromText->indexOf(QLatin1Char(':'));
        fromIP = NormalizeIPv4(colon > 0 ? fromText->left(colon) : *fromText);
        if (fromIP.isEmpty())
            throw UsageError{QStringLiteral("\"%1\" is not IPv4-ADDRESS[:PORT]").arg(*fromText)};
        if (colon > 0)
            fromPort = portArg(fromText->mid(colon + 1), "port", false);
    }

    auto socket = NewUdpSocket();
    if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), port, false))
        return fail(QStringLiteral("cannot listen on port %1: %2").arg(port).arg(socket->ErrorString()));
    // Every datagram also goes through a plain server, which counts what it drops and why.
    Ref<IOSCServerList> list = NewOSCServerList();
    Ref<IOSCServer> server = CreateOSCServer([list] { return list; });
    // The cast gives null if the server is not a TOSCServer; then drops are not counted and
    // --stats prints nothing.
    auto* counting = dynamic_cast<TOSCServer*>(server.get());
    QEventLoop loop;
    long long printed = 0;
    int malformed = 0;
    // Runs for each datagram while the event loop is running; once count messages are printed,
    // later datagrams are ignored.
    socket->OnDatagram = [&](const QByteArray& data, const QHostAddress& from, quint16 senderPort) {
        if (count >= 0 && printed >= count)
            return;
        // Both sides go through NormalizeIPv4 before comparing, and the port is checked only when
        // --from named one.
        if (!fromIP.isEmpty() && (NormalizeIPv4(from.toString()) != fromIP || (fromPort && senderPort != fromPort))) {
            if (counting)
                counting->CountDrop(drUnknownSender);
            return;
        }
        // The server sees every accepted datagram and counts its own drops, while printing is done
        // separately and does not depend on what the server did with it.
        server->OSCReceiveBytes(data);
        QStringList lines;
        if (!formatPacket(data, lines))
            ++malformed;
        // The count can stop printing in the middle of a packet that holds several messages.
        for (const QString& l : lines) {
            if (count >= 0 && printed >= count)
                break;
            out(l + QLatin1Char('\n'));
            ++printed;
        }
        if (count >= 0 && printed >= count)
            loop.quit();
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    // The loop ends when count messages are printed or the deadline fires; with neither option it
    // runs until the process is stopped.
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (seconds > 0)
        deadline.start(int(seconds * 1000));
    err(QStringLiteral("listening on UDP port %1\n").arg(port));
    loop.exec();
    if (malformed)
        err(QStringLiteral("%1 malformed packet(s) dropped\n").arg(malformed));
    if (stats && counting) {
        QString text = QStringLiteral("dropped datagrams:\n");
        for (int r = 0; r < drReasonCount; ++r)
            text += QStringLiteral("  %1: %2\n").arg(OSCDropReasonText(TOSCDropReason(r))).arg(counting->DropCounts()[size_t(r)]);
        err(text);
    }
    // Getting fewer than count messages before the deadline is a failure, reported as e.g. "2 of 5
    // message(s) received".
    if (count >= 0 && printed < count)
        return fail(QStringLiteral("%1 of %2 message(s) received").arg(printed).arg(count));
    return Ok;
}

} // namespace

PLANDEK_OSC_SUBCOMMAND("send", "send --to IP:PORT [--local-port P] ADDRESS TYPETAGS [ARG...]", send);
PLANDEK_OSC_SUBCOMMAND("listen", "listen --port P [--count N] [--seconds S] [--from IP[:PORT]] [--stats]", listen);

} // namespace cli::osc
