// plandek-cli dmx: sends a universe as Art-Net, listens for Art-Net frames, lists the DMX
// interfaces a project file brings, and backs up or restores a unit's show/scene memory.
#include "tools/cli/cli.h"

#include "app/model/project_list.h"
#include "core/progress_manager.h"
#include "devices/unit_link.h"
#include "dmx/dmx_delegate_artnet.h"
#include "dmx/dmx_delegate_osc.h"
#include "dmx/dmx_timing.h"
#include "osc/osc_socket.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <map>

namespace {

using cli::UsageError;

// Set only by onSignal and read by the 50 ms poll timers in runLoop and cmdCues; it is never
// cleared, so once it is set, any later loop also ends.
std::atomic<bool> gStop{false};

void onSignal(int)
{
    // The handler only stores the flag; the quit or cancel happens later, inside the event loop,
    // when a poll timer sees it.
    gStop = true;
}

// A whole number in decimal or with 0x, within [lo, hi].
int parseNumber(const QString& text, int lo, int hi, const QString& what)
{
    bool ok = false;
    // A "0x" prefix in either case selects hex after the two characters are dropped: "0x1F" gives
    // 31. Plain "1F" fails the decimal parse, and "-5" parses but then fails the range check.
    const int v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
    if (!ok || v < lo || v > hi)
        throw UsageError{QStringLiteral("%1 needs a number from %2 to %3").arg(what).arg(lo).arg(hi)};
    return v;
}

// A missing --seconds returns the fallback: 0 for send (one frame) and -1 for listen (no time
// limit).
double parseSeconds(cli::Args& a, double fallback)
{
    auto v = a.option(QStringLiteral("--seconds"));
    if (!v)
        return fallback;
    bool ok = false;
    const double s = v->toDouble(&ok);
    if (!ok || s < 0 || s > 86400)
        throw UsageError{QStringLiteral("--seconds needs a number from 0 to 86400")};
    return s;
}

QHostAddress parseAddress(const QString& text, const QString& what)
{
    // An empty result from NormalizeIPv4 is taken as "not an IPv4 address" and becomes a usage
    // error.
    const QString ip = NormalizeIPv4(text);
    if (ip.isEmpty())
        throw UsageError{QStringLiteral("%1 needs an IPv4 address").arg(what)};
    return QHostAddress(ip);
}

// Runs the event loop until quit, a signal, or the given seconds (negative: no limit).
void runLoop(double seconds)
{
    // The handlers are installed on every call; they only set gStop.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (gStop)
            QCoreApplication::quit();
    });
    poll.start(50);
    // A negative seconds value sets no deadline, so only a signal or an explicit quit ends the
    // loop.
    if (seconds >= 0)
        QTimer::singleShot(int(seconds * 1000), qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

int cmdSend(cli::Args& a)
{
    auto dest = a.option(QStringLiteral("--dest"));
    if (!dest)
        throw UsageError{QStringLiteral("send needs --dest IP")};
    const QHostAddress destAddr = parseAddress(*dest, QStringLiteral("--dest"));
    QHostAddress bind(QHostAddress::AnyIPv4);
    if (auto b = a.option(QStringLiteral("--bind")))
        bind = parseAddress(*b, QStringLiteral("--bind"));
    // Without options the frame goes to universe 0, subnet 0, with the master at full 255.
    int universe = 0, subnet = 0, master = 255;
    if (auto v = a.option(QStringLiteral("--universe")))
        universe = parseNumber(*v, 0, 15, QStringLiteral("--universe"));
    if (auto v = a.option(QStringLiteral("--subnet")))
        subnet = parseNumber(*v, 0, 2047, QStringLiteral("--subnet"));
    if (auto v = a.option(QStringLiteral("--master")))
        master = parseNumber(*v, 0, 255, QStringLiteral("--master"));
    const bool blackout = a.flag(QStringLiteral("--blackout"));
    const double seconds = parseSeconds(a, 0);

    // The frame starts as all zeros; --all or --data is applied next, then the CH=VALUE items, so
    // a channel item overrides either for its channel.
    QByteArray data(ArtDmxChannels, '\0');
    auto all = a.option(QStringLiteral("--all"));
    auto hex = a.option(QStringLiteral("--data"));
    if (all && hex)
        throw UsageError{QStringLiteral("--all and --data exclude each other")};
    if (all)
        data.fill(char(parseNumber(*all, 0, 255, QStringLiteral("--all"))));
    if (hex) {
        const QByteArray bytes = QByteArray::fromHex(hex->toLatin1());
        // fromHex skips characters that are not hex digits, so a byte count that does not match
        // half the text length means bad input. Short data fills only the leading channels: "FF00"
        // sets channel 1 to 255 and channel 2 to 0 and leaves the rest at zero.
        if (hex->size() % 2 != 0 || bytes.size() * 2 != hex->size() || bytes.size() > ArtDmxChannels)
            throw UsageError{QStringLiteral("--data needs up to 512 bytes in hexadecimal")};
        data.replace(0, bytes.size(), bytes);
    }
    for (const QString& item : a.rest) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // eq of -1 (no "=") and eq of 0 (an item that starts with "=") are both rejected.
        if (eq <= 0)
            throw UsageError{QStringLiteral("unexpected argument \"%1\" (channel values are CH=VALUE)").arg(item)};
        // Channels are numbered from 1 on the command line: "1=255" writes data[0].
        const int ch = parseNumber(item.left(eq), 1, ArtDmxChannels, QStringLiteral("a channel"));
        data[ch - 1] = char(parseNumber(item.mid(eq + 1), 0, 255, QStringLiteral("a channel value")));
    }

    TArtnetServer server;
    server.SetBindAddress(bind);
    server.SetUniverse(universe);
    server.SetSubnetArtNet(subnet);
    server.SetDestIP(destAddr.toString());
    // A bind failure returns before any frame is built or sent.
    if (!server.SetArtNetEnabled(true))
        return cli::fail(QStringLiteral("cannot bind %1:%2: %3").arg(bind.toString()).arg(ArtNetPort).arg(server.LastError()));
    // Everything is in place before the switch to sending, which sends the first frame.
    server.SetArnetData(data);
    server.SetArtNetDataMaster(uint8_t(master));
    server.SetArtNetDataBlackOut(blackout);
    bool failed = false;
    // OnSent can already fire during SetServerMode, which sends the first frame, so failed is
    // checked before the loop starts.
    server.OnSent = [&failed](bool ok) {
        if (!ok) {
            failed = true;
            QCoreApplication::quit();
        }
    };
    server.SetServerMode(smTx);
    // With the default 0 seconds, only the frame sent by the mode switch goes out; after a failed
    // send the loop is skipped.
    if (!failed && seconds > 0)
        runLoop(seconds);
    server.OnSent = nullptr;
    const QString summary = QStringLiteral("sent %1 ArtDmx packet(s) to %2:%3, port-address %4\n")
                                .arg(server.SentFrames())
                                .arg(destAddr.toString())
                                .arg(ArtNetPort)
                                .arg(server.PortAddress());
    // The summary is printed even after a failure and counts the frames that were sent.
    cli::err(summary);
    if (failed)
        return cli::fail(QStringLiteral("sending to %1 failed: %2").arg(destAddr.toString(), server.LastError()));
    return cli::Ok;
}

int cmdListen(cli::Args& a)
{
    QHostAddress bind(QHostAddress::AnyIPv4);
    if (auto b = a.option(QStringLiteral("--bind")))
        bind = parseAddress(*b, QStringLiteral("--bind"));
    int universe = 0, subnet = 0;
    if (auto v = a.option(QStringLiteral("--universe")))
        universe = parseNumber(*v, 0, 15, QStringLiteral("--universe"));
    if (auto v = a.option(QStringLiteral("--subnet")))
        subnet = parseNumber(*v, 0, 2047, QStringLiteral("--subnet"));
    const bool any = a.flag(QStringLiteral("--any"));
    const bool frames = a.flag(QStringLiteral("--frames"));
    // -1 stands for no frame limit; only a positive count adds the stop check further down.
    int count = -1;
    if (auto v = a.option(QStringLiteral("--count")))
        count = parseNumber(*v, 1, 1 << 30, QStringLiteral("--count"));
    const double seconds = parseSeconds(a, -1);
    if (!a.rest.isEmpty())
        throw UsageError{QStringLiteral("unexpected argument \"%1\"").arg(a.rest.first())};

    TArtnetServer server;
    server.SetBindAddress(bind);
    server.SetUniverse(universe);
    server.SetSubnetArtNet(subnet);
    server.SetAcceptAnyPortAddress(any);
    // Per Port-Address what was last seen, for --any; our own goes through the server's store.
    std::map<uint16_t, QByteArray> seen;
    // OnArtnetReceive prints current, so each channel line carries whatever Port-Address the most
    // recent OnArtnetFrame call stored.
    uint16_t current = 0;
    server.OnArtnetFrame = [&](const TArtDmxFrame& f) {
        current = f.PortAddress;
        if (frames)
            cli::out(QStringLiteral("%1 %2 %3\n")
                         .arg(f.PortAddress)
                         .arg(f.Length)
                         .arg(QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char*>(f.Data), f.Length).toHex())));
        if (any) {
            // The first frame from a Port-Address compares against a zero-filled baseline, so only
            // its nonzero channels are printed; after that only channels whose value changed are
            // printed, numbered from 1.
            QByteArray& last = seen.try_emplace(f.PortAddress, QByteArray(ArtDmxChannels, '\0')).first->second;
            QString lines;
            for (int j = 0; j < f.Length; ++j)
                if (uint8_t(last[j]) != f.Data[j]) {
                    last[j] = char(f.Data[j]);
                    lines += QStringLiteral("%1 %2 %3\n").arg(f.PortAddress).arg(j + 1).arg(f.Data[j]);
                }
            if (!lines.isEmpty())
                cli::out(lines);
        }
    };
    // Without --any, per-channel lines come from the server's OnArtnetReceive callback; with --any
    // they come from the diff above.
    if (!any)
        server.OnArtnetReceive = [&current](int channel, uint8_t value) {
            cli::out(QStringLiteral("%1 %2 %3\n").arg(current).arg(channel + 1).arg(value));
        };
    if (!server.SetArtNetEnabled(true))
        return cli::fail(QStringLiteral("cannot bind %1:%2: %3").arg(bind.toString()).arg(ArtNetPort).arg(server.LastError()));
    if (count > 0) {
        // Checked after each datagram: the loop ends once enough frames came in.
        auto previous = server.OnArtnetFrame;
        // The earlier handler is captured by value, so replacing OnArtnetFrame keeps it alive and
        // still calls it first. The quit is queued with a zero timer, so it runs after the current
        // datagram has been handled.
        server.OnArtnetFrame = [&, previous](const TArtDmxFrame& f) {
            previous(f);
            if (int64_t(server.AcceptedFrames()) >= count)
                QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        };
    }
    runLoop(seconds);
    // Receiving is switched off before the counters are read, so the totals printed do not change
    // after that point.
    server.SetArtNetEnabled(false);
    cli::err(QStringLiteral("%1 frame(s) accepted, %2 ignored\n").arg(server.AcceptedFrames()).arg(server.IgnoredDatagrams()));
    // When the time limit or a signal ends the loop before --count frames were accepted, the
    // command fails.
    if (count > 0 && int64_t(server.AcceptedFrames()) < count)
        return cli::fail(QStringLiteral("%1 frame(s) expected, %2 received").arg(count).arg(server.AcceptedFrames()));
    return cli::Ok;
}

int cmdList(cli::Args& a)
{
    const bool json = a.flag(QStringLiteral("--json"));
    if (a.rest.size() != 1)
        throw UsageError{QStringLiteral("list needs one project file")};
    // Only the interfaces in the DMX registry after the project file has loaded are listed.
    std::shared_ptr<TDMXOutput> registry = DMXOutput();
    TProjectList list;
    list.LoadProjectsFromFile(a.rest.first());
    QJsonArray items;
    QString text;
    for (int i = 0; i < registry->DMXInterfaceCount(); ++i) {
        IDMXNamedInterface* n = registry->DMXInterface(i);
        QJsonObject o;
        o.insert(QStringLiteral("name"), n->Name());
        o.insert(QStringLiteral("hardwareId"), n->HardwareID());
        QString line = n->Name() + QLatin1Char('\t') + n->HardwareID() + QLatin1Char('\t');
        // The transport is chosen by the delegate's dynamic type: Art-Net, then OSC; anything
        // else, including an interface with no delegate, is reported as "none".
        auto* intf = dynamic_cast<IDMXInterface*>(n);
        IDMXInterfaceDelegate* d = intf ? intf->DMXInterfaceDelegate() : nullptr;
        if (auto* art = dynamic_cast<TDMXArtNetDelegate*>(d)) {
            const int p = art->ArtNetServer().PortAddress();
            o.insert(QStringLiteral("transport"), QStringLiteral("artnet"));
            o.insert(QStringLiteral("dest"), art->getDestIP());
            o.insert(QStringLiteral("portAddress"), p);
            line += QStringLiteral("artnet dest=%1 port-address=%2").arg(art->getDestIP()).arg(p);
        } else if (dynamic_cast<TDMXOSCDelegate*>(d)) {
            int shows = 0, scenes = 0;
            // shows and scenes stay 0 when the OSC delegate is not also a storage delegate.
            if (auto* s = dynamic_cast<IDMXStorageInterfaceDelegate*>(d))
                s->GetShowsScenesCount(shows, scenes);
            o.insert(QStringLiteral("transport"), QStringLiteral("osc"));
            o.insert(QStringLiteral("shows"), shows);
            o.insert(QStringLiteral("scenes"), scenes);
            line += QStringLiteral("osc shows=%1 scenes=%2").arg(shows).arg(scenes);
        } else {
            o.insert(QStringLiteral("transport"), QStringLiteral("none"));
            line += QStringLiteral("none");
        }
        items.append(o);
        text += line + QLatin1Char('\n');
    }
    if (json)
        cli::out(QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Indented)));
    else
        cli::out(text);
    return cli::Ok;
}

// A unit's show/scene memory to a cue file or back, over UDP. A request the unit leaves
// unanswered is asked again; after --asks requests for one step the transfer fails.
int cmdCues(cli::Args& a)
{
    if (a.rest.isEmpty())
        throw UsageError{QStringLiteral("cues needs save or load")};
    // takeFirst removes the mode word, so after the options are taken out the cue file should be
    // the only item left in rest.
    const QString mode = a.rest.takeFirst();
    if (mode != QLatin1String("save") && mode != QLatin1String("load"))
        throw UsageError{QStringLiteral("cues needs save or load")};
    auto unit = a.option(QStringLiteral("--unit"));
    if (!unit)
        throw UsageError{QStringLiteral("cues needs --unit IP")};
    const QHostAddress ip = parseAddress(*unit, QStringLiteral("--unit"));
    // Defaults: the unit's OSC port, 100 shows, 100 scenes, and 10 asks per step.
    int port = OSCDefaultLocalPort, localPort = 0, shows = 100, scenes = 100, asks = 10;
    if (auto v = a.option(QStringLiteral("--port")))
        port = parseNumber(*v, 1, 65535, QStringLiteral("--port"));
    if (auto v = a.option(QStringLiteral("--local-port")))
        localPort = parseNumber(*v, 0, 65535, QStringLiteral("--local-port"));
    if (auto v = a.option(QStringLiteral("--shows")))
        shows = parseNumber(*v, 1, 255, QStringLiteral("--shows"));
    if (auto v = a.option(QStringLiteral("--scenes")))
        scenes = parseNumber(*v, 1, 255, QStringLiteral("--scenes"));
    if (auto v = a.option(QStringLiteral("--asks")))
        asks = parseNumber(*v, 0, 1000, QStringLiteral("--asks"));
    if (auto v = a.option(QStringLiteral("--time-scale"))) {
        bool ok = false;
        const double f = v->toDouble(&ok);
        if (!ok || f <= 0 || f > 10)
            throw UsageError{QStringLiteral("--time-scale needs a factor above 0")};
        // This replaces the global DMX timing for the rest of the process; the factor is capped at
        // 10.
        DMXTiming() = TDMXTiming().Scaled(f);
    }
    if (a.rest.size() != 1)
        throw UsageError{QStringLiteral("cues %1 needs one cue file").arg(mode)};
    const QString file = a.rest.first();

    Ref<IOSCServer> server = NewUnitUDPServer(ip.toString(), quint16(port), quint16(localPort));
    if (!server)
        return cli::fail(QStringLiteral("cannot listen on local port %1").arg(localPort));
    // The constructor takes scenes before shows.
    Ref<TDMXStorageDelegateOSC> d = Make<TDMXStorageDelegateOSC>(static_cast<TKanduObject*>(nullptr), server, scenes, shows, NewDMXOutput());
    d->SetMaxAsksPerStep(asks);
    IDMXStorageInterface* s = d->StorageInterface();
    // Ctrl-C cancels the transfer as the progress window's button would.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (gStop)
            ProgressManager().RequestClose();
    });
    poll.start(50);
    // The transfer's result arrives in this call; any result other than crDone is reported with
    // the interface's CueError text.
    const TCueResult r = mode == QLatin1String("save") ? s->SaveCuesToFile(file) : s->LoadCuesFromFile(file);
    poll.stop();
    if (r != crDone)
        return cli::fail(s->CueError());
    // The counts printed are the --shows and --scenes values, not numbers read from the unit;
    // RequestsSent includes the requests that were asked again.
    cli::err(QStringLiteral("%1 %2 show(s) and %3 scene(s) %4 %5 in %6 request(s)\n")
                 .arg(mode == QLatin1String("save") ? QStringLiteral("saved") : QStringLiteral("restored"))
                 .arg(shows)
                 .arg(scenes)
                 .arg(mode == QLatin1String("save") ? QStringLiteral("to") : QStringLiteral("from"))
                 .arg(file)
                 .arg(d->RequestsSent()));
    return cli::Ok;
}

int runDmx(const QStringList& argv)
{
    if (argv.isEmpty())
        throw UsageError{QStringLiteral("dmx needs a subcommand: send, listen, list or cues")};
    // The first argument picks the subcommand, and only the arguments after it go to Args.
    cli::Args a(argv.mid(1));
    const QString sub = argv.first();
    if (sub == QLatin1String("send"))
        return cmdSend(a);
    if (sub == QLatin1String("listen"))
        return cmdListen(a);
    if (sub == QLatin1String("list"))
        return cmdList(a);
    if (sub == QLatin1String("cues"))
        return cmdCues(a);
    // An unknown subcommand is reported as a usage error, like a missing one.
    throw UsageError{QStringLiteral("unknown dmx subcommand \"%1\"").arg(sub)};
}

} // namespace

// A single registration covers all four subcommands; the usage text lists each of them on its own
// line.
PLANDEK_CLI_COMMAND("dmx",
                    "dmx send --dest IP [--bind IP] [--universe U] [--subnet S] [--master M] [--blackout] [--seconds S] "
                    "[CH=VALUE... | --all VALUE | --data HEX]\n"
                    "       plandek-cli dmx listen [--bind IP] [--universe U] [--subnet S] [--any] [--frames] [--count N] [--seconds S]\n"
                    "       plandek-cli dmx list FILE [--json]\n"
                    "       plandek-cli dmx cues save|load FILE --unit IP [--port P] [--local-port P] [--shows N] [--scenes N] "
                    "[--asks N] [--time-scale F]",
                    runDmx);
