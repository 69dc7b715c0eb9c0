// plandek-cli osc send / osc listen: one OSC message to a unit over UDP, and printing what
// arrives on a local port.

#include "tools/cli/osc_subcommands.h"

#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_parameter.h"
#include "osc/osc_socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <charconv>
#include <limits>

namespace cli::osc {
namespace {

QByteArray latin1(const QString& s, const char* what)
{
    for (QChar c : s)
        if (c.unicode() > 255)
            throw UsageError{QStringLiteral("%1 \"%2\" has characters outside Latin-1").arg(QLatin1String(what), s)};
    return s.toLatin1();
}

quint16 portArg(const QString& text, const char* what, bool zeroOk)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok);
    if (!ok || v > 65535 || (!zeroOk && v == 0))
        throw UsageError{QStringLiteral("%1 \"%2\" is not a UDP port").arg(QLatin1String(what), text)};
    return quint16(v);
}

// ADDRESS TYPETAGS [ARG...], written as "osc encode" takes them.
Ref<IOSCMethod> buildMessage(const QStringList& a)
{
    if (a.size() < 2)
        throw UsageError{QStringLiteral("an address and the type tags are needed")};
    Ref<IOSCMethod> m = NewOSCMethod();
    m->SetOSCMethodAddressUnresolved(latin1(a.at(0), "address"));
    QString tags = a.at(1);
    if (tags.startsWith(QLatin1Char(',')))
        tags.remove(0, 1);
    qsizetype next = 2;
    auto value = [&](QChar tag) -> QString {
        if (next >= a.size())
            throw UsageError{QStringLiteral("missing argument for type tag '%1'").arg(tag)};
        return a.at(next++);
    };
    for (QChar tag : tags) {
        switch (tag.unicode()) {
        case 'i': {
            const QByteArray v = value(tag).trimmed().toLatin1();
            qint64 n = 0;
            auto [p, ec] = std::from_chars(v.constData(), v.constData() + v.size(), n);
            if (v.isEmpty() || ec != std::errc() || p != v.constData() + v.size() ||
                n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<quint32>::max())
                throw UsageError{QStringLiteral("'%1' is not a 32-bit integer").arg(QString::fromLatin1(v))};
            if (n > std::numeric_limits<qint32>::max())
                m->OSCCreateParameter()->SetAsUInt(quint32(n));
            else
                m->OSCCreateParameter()->SetAsInt(qint32(n));
            break;
        }
        case 'f': {
            const QByteArray v = value(tag).trimmed().toLatin1();
            float f = 0;
            auto [p, ec] = std::from_chars(v.constData(), v.constData() + v.size(), f);
            if (v.isEmpty() || ec != std::errc() || p != v.constData() + v.size())
                throw UsageError{QStringLiteral("'%1' is not a number").arg(QString::fromLatin1(v))};
            m->OSCCreateParameter()->SetAsFloat(f);
            break;
        }
        case 's': {
            const QString v = value(tag);
            QByteArray bytes;
            if (!OSCUnquoteBytes(v, bytes))
                bytes = latin1(v, "string");
            m->OSCCreateParameter()->SetAsAnsiString(bytes);
            break;
        }
        case 'b': {
            QByteArray digits;
            for (QChar c : value(tag))
                if (!c.isSpace())
                    digits += char(c.unicode() < 128 ? c.unicode() : '?');
            for (char c : digits)
                if (!std::isxdigit(uchar(c)))
                    throw UsageError{QStringLiteral("blob '%1' is not hexadecimal").arg(QString::fromLatin1(digits))};
            if (digits.size() % 2)
                throw UsageError{QStringLiteral("blob '%1' has an odd number of digits").arg(QString::fromLatin1(digits))};
            m->OSCCreateParameter()->SetAsBlob(QByteArray::fromHex(digits));
            break;
        }
        case 'T':
            m->OSCCreateParameter()->SetAsBool(true);
            break;
        case 'F':
            m->OSCCreateParameter()->SetAsBool(false);
            break;
        case 'I':
            m->OSCCreateParameter()->AsInfinitum();
            break;
        default:
            throw UsageError{QStringLiteral("type tag '%1' is not one of ifsbTFI").arg(tag)};
        }
    }
    if (next < a.size())
        throw UsageError{QStringLiteral("%1 argument(s) more than the type tags take").arg(a.size() - next)};
    return m;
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
    Ref<IOSCMethod> m = buildMessage(args.rest);

    auto socket = NewUdpSocket();
    if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), local, false))
        return fail(QStringLiteral("cannot bind local port %1: %2").arg(local).arg(socket->ErrorString()));
    // Through a plain server, so the message takes the same send path as the program's.
    Ref<IOSCServerList> list = NewOSCServerList();
    Ref<IOSCServer> server = CreateOSCServer([list] { return list; });
    QString error;
    server->SetOSCOnSendBytes([&](IOSCServer*, const QByteArray& bytes) {
        if (socket->Send(bytes, QHostAddress(ip), port))
            return true;
        error = socket->ErrorString();
        return false;
    });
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
    if (!portText)
        throw UsageError{QStringLiteral("--port P is needed")};
    if (!args.rest.isEmpty())
        throw UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};
    const quint16 port = portArg(*portText, "port", false);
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

    auto socket = NewUdpSocket();
    if (!socket->Bind(QHostAddress(QHostAddress::AnyIPv4), port, false))
        return fail(QStringLiteral("cannot listen on port %1: %2").arg(port).arg(socket->ErrorString()));
    QEventLoop loop;
    long long printed = 0;
    int malformed = 0;
    socket->OnDatagram = [&](const QByteArray& data, const QHostAddress&, quint16) {
        if (count >= 0 && printed >= count)
            return;
        QStringList lines;
        if (!formatPacket(data, lines))
            ++malformed;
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
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (seconds > 0)
        deadline.start(int(seconds * 1000));
    err(QStringLiteral("listening on UDP port %1\n").arg(port));
    loop.exec();
    if (malformed)
        err(QStringLiteral("%1 malformed packet(s) dropped\n").arg(malformed));
    if (count >= 0 && printed < count)
        return fail(QStringLiteral("%1 of %2 message(s) received").arg(printed).arg(count));
    return Ok;
}

} // namespace

PLANDEK_OSC_SUBCOMMAND("send", "send --to IP:PORT [--local-port P] ADDRESS TYPETAGS [ARG...]", send);
PLANDEK_OSC_SUBCOMMAND("listen", "listen --port P [--count N] [--seconds S]", listen);

} // namespace cli::osc
