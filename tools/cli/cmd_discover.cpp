// plandek-cli discover: browses for "_osc._udp" units for a while and lists what answered.
#include "tools/cli/cli.h"

#include "devices/intf_vexo.h"

#include "devices/system_mdnssd.h"
#include "devices/winapi_mdns_sd.h"
#include "devices/winapi_mdns_sd_custom.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

namespace {

// "00:11:22:aa:bb:cc", "001122AABBCC" and the like as "00-11-22-AA-BB-CC"; other text as it is.
QString serialFromHardAddr(const QString& hw)
{
    // The separators "-", ":", "." and space are stripped first, so "00:11:22:aa:bb:cc" becomes
    // "001122aabbcc"; a result that is not exactly twelve hex digits (empty, eleven digits, a
    // non-hex letter) returns the original text, separators included.
    QString hex = hw;
    hex.remove(QRegularExpression(QStringLiteral("[-:. ]")));
    static const QRegularExpression twelveHex(QStringLiteral("^[0-9A-Fa-f]{12}$"));
    if (!twelveHex.match(hex).hasMatch())
        return hw;
    QStringList parts;
    // Six pairs, each upper-cased, are taken from the stripped text: "001122aabbcc" gives 00, 11,
    // 22, AA, BB, CC, which are joined as "00-11-22-AA-BB-CC".
    for (int i = 0; i < 12; i += 2)
        parts << hex.mid(i, 2).toUpper();
    return parts.join(QLatin1Char('-'));
}

QJsonObject toJson(const TDNSService& s)
{
    // When a record repeats a TXT field name, only its first value is kept, because the contains
    // check skips every later one.
    QJsonObject txt;
    for (const TStringPair& p : s.StringsList())
        if (!txt.contains(p.Field))
            txt.insert(p.Field, p.Value);
    QJsonObject o;
    o.insert(QStringLiteral("name"), s.Instance());
    o.insert(QStringLiteral("type"), s.ServiceType());
    o.insert(QStringLiteral("domain"), s.Domain());
    o.insert(QStringLiteral("host"), s.HostName());
    o.insert(QStringLiteral("ip"), s.IP());
    o.insert(QStringLiteral("port"), int(s.Port()));
    o.insert(QStringLiteral("txt"), txt);
    o.insert(QStringLiteral("serial"), serialFromHardAddr(s.getStringValue(QStringLiteral("hard_addr"))));
    // devtype is null in the JSON when the TXT value is missing or not a whole number, so a unit
    // that really reports type 0 stays distinguishable from one that reports nothing.
    bool ok = false;
    const int devtype = s.getStringValue(QStringLiteral("devtype")).toInt(&ok);
    o.insert(QStringLiteral("devtype"), ok ? QJsonValue(devtype) : QJsonValue());
    // The device model this program has for that type, by name; null when none is registered.
    TDevInfo info;
    // The range check runs before the cast to TVexoDeviceType, so values such as 300 or -1 never
    // reach GetDeviceTypeInfo; a failed parse stops the chain at ok.
    const bool known = ok && devtype >= 0 && devtype <= 255 && GetDeviceTypeInfo(TVexoDeviceType(devtype), info);
    o.insert(QStringLiteral("model"), known ? QJsonValue(info.Name) : QJsonValue());
    return o;
}

int runDiscover(const QStringList& argv)
{
    cli::Args args(argv);
    // Six seconds of browsing by default; --seconds 0 gives a zero-interval timer, which quits on
    // the first turn of the event loop.
    double seconds = 6;
    if (auto v = args.option(QStringLiteral("--seconds"))) {
        bool ok = false;
        seconds = v->toDouble(&ok);
        // The upper bound of 3600 keeps seconds * 1000 well inside an int for the timer interval.
        if (!ok || seconds < 0 || seconds > 3600)
            throw cli::UsageError{QStringLiteral("--seconds needs a number from 0 to 3600")};
    }
    TDiscoveryTiming timing = TDiscoveryTiming::Default();
    if (auto v = args.option(QStringLiteral("--time-scale"))) {
        bool ok = false;
        const double f = v->toDouble(&ok);
        if (!ok || f <= 0 || f > 100)
            throw cli::UsageError{QStringLiteral("--time-scale needs a positive factor")};
        // With --time-scale the factor scales a default-constructed TDiscoveryTiming, not the
        // value TDiscoveryTiming::Default returns.
        timing = TDiscoveryTiming().Scaled(f);
    }
    // Each option adds its own bit to params; "--backend mdns" adds none, so it behaves like
    // leaving the option out.
    int params = 0;
    if (args.flag(QStringLiteral("--force-mcast")))
        params |= TDNSServices::cpForceMCast;
    if (auto b = args.option(QStringLiteral("--backend"))) {
        if (*b == QLatin1String("dnssd"))
            params |= TDNSServices::cpBonjour;
        else if (*b != QLatin1String("mdns"))
            throw cli::UsageError{QStringLiteral("--backend is mdns or dnssd")};
    }
    const bool json = args.flag(QStringLiteral("--json"));
    const bool events = args.flag(QStringLiteral("--events"));
    // option and flag remove what they match from rest, so anything still there is an argument no
    // option claimed.
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};

    TDNSServices* list = TDNSServices::CreateClass(params, timing);
    QElapsedTimer clock;
    clock.start();
    // With --events, the start and each service change are written as one compact JSON line to
    // stderr, which keeps stdout for the final list; "t" is seconds since the clock started.
    if (events) {
        TDNSSDBackend* backend = list->Client() ? list->Client()->Backend() : nullptr;
        // mcast_answers is only reported when the backend is a TDNSSDClientIndy; other backends,
        // or no client at all, leave the field out.
        auto* own = dynamic_cast<TDNSSDClientIndy*>(backend);
        QJsonObject start;
        start.insert(QStringLiteral("t"), 0);
        start.insert(QStringLiteral("event"), QStringLiteral("start"));
        start.insert(QStringLiteral("backend"), QString::fromLatin1(backend ? backend->BackendName() : "none"));
        if (own)
            start.insert(QStringLiteral("mcast_answers"), own->UseMCastResponses());
        cli::err(QString::fromUtf8(QJsonDocument(start).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        // &clock keys the subscription and is also captured by reference; the subscription is
        // removed near the end, while clock is still alive.
        list->AddNotifyServiceChange(&clock, [&clock](TServiceAction a, const TDNSServicePtr& s) {
            QJsonObject o = toJson(*s);
            o.insert(QStringLiteral("t"), double(clock.elapsed()) / 1000.0);
            o.insert(QStringLiteral("event"), QString::fromLatin1(ServiceActionName(a)));
            cli::err(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        });
    }
    list->FindService(QStringLiteral("_osc._udp"), QStringLiteral("local"));
    QTimer::singleShot(int(seconds * 1000), qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    // Notices still queued belong to the run, as far as they can be handled within a moment:
    // after a flood the queue is long and the deadline has passed.
    if (list->Client())
        list->Client()->CheckEvents(std::max(1, timing.CheckBudgetMs) * 10);
    // The list is read after the final CheckEvents, so notices handled in that last round are
    // included.
    const std::vector<TDNSServicePtr> found = list->Services(QStringLiteral("_osc._udp"));
    // Each drop counter is printed only when it is nonzero, because the value declared in the if
    // also acts as its condition.
    if (const int64_t busy = list->Client() ? list->Client()->DroppedEvents() : 0)
        cli::err(QStringLiteral("%1 announcement(s) dropped while more than %2 waited to be handled\n")
                     .arg(busy)
                     .arg(TDNSSDClient::MaxPendingEvents));
    if (const int64_t dropped = list->ServicesDroppedAtLimit())
        cli::err(QStringLiteral("%1 service(s) let go: more were announced than the limit of %2 kept at once "
                                "(the longest silent first)\n")
                     .arg(dropped)
                     .arg(TDNSServices::MaxServices));
    if (json) {
        QJsonArray arr;
        for (const TDNSServicePtr& s : found)
            arr.append(toJson(*s));
        cli::out(QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Indented)));
    } else {
        // A negative field width in arg pads on the right to left-align: "NAME" is padded to 20
        // characters; longer values are not cut, so they push the later columns along.
        cli::out(QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                     .arg(QStringLiteral("NAME"), -20)
                     .arg(QStringLiteral("IP"), -16)
                     .arg(QStringLiteral("PORT"), -6)
                     .arg(QStringLiteral("SERIAL"), -18)
                     .arg(QStringLiteral("DEVTYPE"), -8)
                     .arg(QStringLiteral("TXT")));
        for (const TDNSServicePtr& s : found) {
            QStringList txt;
            for (const TStringPair& p : s->StringsList())
                txt << cli::printable(p.Field + QLatin1Char('=') + p.Value);
            cli::out(QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                         .arg(cli::printable(s->Instance()), -20)
                         .arg(cli::printable(s->IP()), -16)
                         .arg(QString::number(s->Port()), -6)
                         .arg(cli::printable(serialFromHardAddr(s->getStringValue(QStringLiteral("hard_addr")))), -18)
                         .arg(cli::printable(s->getStringValue(QStringLiteral("devtype"))), -8)
                         .arg(txt.join(QLatin1Char(' '))));
        }
        // The count goes only into the table output; the JSON array carries its own length.
        cli::out(QStringLiteral("%1 unit(s) found\n").arg(found.size()));
    }
    // The notifier keyed by &clock is removed before the service list is destroyed.
    list->RemoveNotifyServiceChange(&clock);
    TDNSServices::DestroyClass();
    return cli::Ok;
}

} // namespace

// The static Registrar object registers "discover" during static initialisation, before main runs.
PLANDEK_CLI_COMMAND("discover",
                    "discover [--seconds N] [--json] [--events] [--force-mcast] [--backend mdns|dnssd] [--time-scale F]",
                    runDiscover);
