// The main thread's responsiveness while the unit layer pushes presets (paced sends), transfers
// a firmware image and dispatches a flood of received datagrams, against the simulated unit.
// A 5 ms main-thread timer stands for the window: its ticks and the longest gap between two.
// Run inside scripts/isolated: the unit and the flood stay on loopback.
#include "core/wait_helper.h"
#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "devices/vexo_oscdevice.h"
#include "devices/vexo_oscpreseteable.h"
#include "osc/osc_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

class TBenchUnit : public TOSCDevice {
    KANDU_OBJECT("TBenchUnit")
protected:
    TBenchUnit(const TDevInfo& AInfo) : TOSCDevice(nullptr, AInfo, nullptr, nullptr, nullptr) {}
};

// The window's stand-in: a 5 ms timer that counts its ticks and keeps the longest gap.
struct TTicker {
    QTimer Timer;
    QElapsedTimer Since;
    qint64 Last = 0;
    qint64 Ticks = 0;
    qint64 LongestGapNs = 0;
    bool ShowGaps = qEnvironmentVariableIntValue("PLANDEK_BENCH_GAPS") == 1;
    TTicker()
    {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            const qint64 now = Since.nsecsElapsed();
            LongestGapNs = std::max(LongestGapNs, now - Last);
            // PLANDEK_BENCH_GAPS=1 lists the long gaps, to find the call that holds the loop.
            if (ShowGaps && now - Last > 20000000)
                std::fprintf(stderr, "gap of %.1f ms ending at %.1f ms\n", (now - Last) / 1e6, now / 1e6);
            Last = now;
            ++Ticks;
        });
    }
    void Start()
    {
        Ticks = 0;
        LongestGapNs = 0;
        Since.start();
        Last = 0;
        Timer.start();
    }
    void Stop() { Timer.stop(); }
    double LongestGapMs() const { return LongestGapNs / 1e6; }
};

QString loadText()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// A firmware update file of records of at most 255 bytes: the count, the records, the trailer.
QByteArray firmwareImage(int bytes)
{
    QByteArray body;
    uint32_t addr = 0x08000000, total = 0;
    while (int(total) < bytes) {
        const int n = std::min(255, bytes - int(total));
        char h[5] = {char(addr >> 24), char(addr >> 16), char(addr >> 8), char(addr), char(n)};
        QByteArray data(n, char(0x30 + (total / 255) % 64));
        body += QByteArray(h, 5) + data + QByteArray((16 - n % 16) % 16, '\0');
        addr += uint32_t(n);
        total += uint32_t(n);
    }
    QByteArray f(4, '\0');
    for (int i = 0; i < 4; ++i)
        f[i] = char(total >> (8 * i));
    return f + body + QByteArray(8, '\0');
}

bool waitFor(const std::function<bool()>& pred, int ms)
{
    return WaitUntil(pred, ms) == wrDone;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString python = QStringLiteral("/usr/bin/python3");
    const QString source = QStringLiteral(PLANDEK_SOURCE_DIR);
    const quint16 localPort = 47610;

    // The simulated unit.
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(python, {source + QStringLiteral("/tools/unitsim/unitsim.py"), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--presets"), QStringLiteral("14"), QStringLiteral("--reboot-seconds"), QStringLiteral("0.2")});
    if (!sim.waitForStarted(5000) || !waitFor([&] { return sim.canReadLine(); }, 10000)) {
        std::fprintf(stderr, "unitsim did not start\n");
        return 1;
    }
    const QString line = QString::fromLatin1(sim.readLine()).trimmed(); // "listening on IP:PORT"
    const QString where = line.section(QLatin1Char(' '), -1);
    const QString ip = where.section(QLatin1Char(':'), 0, 0);
    const quint16 port = quint16(where.section(QLatin1Char(':'), 1).toUInt());

    Ref<IOSCServer> server = NewUnitUDPServer(ip, port, localPort);
    if (!server) {
        std::fprintf(stderr, "cannot bind local port %u\n", localPort);
        return 1;
    }
    Ref<TUnitLink> link = Make<TUnitLink>(server);
    TDevInfo info;
    info.Name = QStringLiteral("Unit");
    info.DevType = 1;
    Ref<TBenchUnit> device = Make<TBenchUnit>(info);
    device->AddHwIntf(Ref<IVexo_Media_Intf>(link));
    link->InitFromNetwork({});
    if (!device->Connect()) {
        std::fprintf(stderr, "the simulated unit does not answer\n");
        return 1;
    }
    Ref<IPreseteable> store = CreateOSCPreseteable(device.get(), device->MsgServer(), 14);

    // A device model's whole-preset push, 141 paced parameter messages, when a preset is downloaded.
    const int perPreset = 141;
    Ref<TKanduObject> owner = Make<TBenchUnit>(info);
    device->MsgServer()->RegisterMsgHandler(
        MsgPresetDownloadRequest,
        [&](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            for (int i = 0; i < perPreset; ++i)
                device->SendMethods({BuildOSCMethod(TOSCMethodFootprint{"/bench/param", "Ff"}, {false, float(i)})});
        },
        owner.get());

    TTicker ticker;
    struct Row {
        QString what, measure, value, goal;
        bool met;
    };
    std::vector<Row> rows;

    // 1. Fourteen presets pushed with paced sends, then the same time idle.
    ticker.Start();
    QElapsedTimer pushTime;
    pushTime.start();
    store->PresetDownloadAllToDevice();
    const bool pushed = waitFor([&] { return !store->PresetBusy() && PendingPacedSends() == 0; }, 120000);
    const qint64 pushMs = pushTime.elapsed();
    const qint64 pushTicks = ticker.Ticks;
    const double pushGap = ticker.LongestGapMs();
    ticker.Start();
    WaitUntil(nullptr, int(pushMs));
    const qint64 idleTicks = ticker.Ticks;
    const double idleGap = ticker.LongestGapMs(); // what the machine's load alone costs
    const double ratio = idleTicks > 0 ? double(pushTicks) / double(idleTicks) : 0;
    rows.push_back({QStringLiteral("pushes 14 presets (%1 paced sends, %2 ms%3)").arg(14 * perPreset).arg(pushMs).arg(pushed ? "" : ", unfinished"),
                    QStringLiteral("ticks vs idle (%1 / %2); longest gap %3 ms (idle: %4 ms)").arg(pushTicks).arg(idleTicks).arg(pushGap, 0, 'f', 1).arg(idleGap, 0, 'f', 1),
                    QStringLiteral("%1×").arg(ratio, 0, 'f', 3), QStringLiteral("≥ 0.9×"), pushed && ratio >= 0.9});

    // 2. A 256 KiB firmware image.
    const QByteArray image = firmwareImage(256 * 1024);
    ticker.Start();
    QElapsedTimer fwTime;
    fwTime.start();
    const bool fwError = device->SendFirmwareFile(image, 0, device->VProt());
    const qint64 fwMs = fwTime.elapsed();
    const double fwGap = ticker.LongestGapMs();
    rows.push_back({QStringLiteral("transfers a 256 KiB firmware image (%1 ms%2)").arg(fwMs).arg(fwError ? QStringLiteral(", error: ") + device->LastError() : QString()),
                    QStringLiteral("longest gap between two ticks"), QStringLiteral("%1 ms").arg(fwGap, 0, 'f', 1),
                    QStringLiteral("≤ 20 ms"), !fwError && fwGap <= 20});
    ticker.Stop();
    waitFor([&] { return !device->IsRebooting(); }, 5000);

    // 3. 50,000 datagrams from another process, from the unit's address.
    const int flood = 50000;
    int delivered = 0;
    device->AddUnitMethod(TOSCMethodFootprint{"/bench/flood", "i"}, [&](IOSCServer*, const Ref<IOSCMethod>&) { ++delivered; });
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString script = QStringLiteral(
        "import socket,struct,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_SNDBUF,1<<22)\n"
        "s.bind((sys.argv[1],0))\n"
        "head=b'/bench/flood\\0\\0\\0\\0,i\\0\\0'\n"
        "for k in range(int(sys.argv[3])):\n"
        "    s.sendto(head+struct.pack('>i',k),(sys.argv[1],int(sys.argv[2])))\n");
    ticker.Start();
    QElapsedTimer floodTime;
    floodTime.start();
    // At the lowest priority: on a machine of few cores the sender would otherwise take the CPU
    // from the program it floods, which a real network does not.
    sender.start(QStringLiteral("nice"), {QStringLiteral("-n"), QStringLiteral("19"), python, QStringLiteral("-c"), script, ip,
                                          QString::number(localPort), QString::number(flood)});
    sender.waitForStarted(5000);
    int seen = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (delivered < flood) {
        WaitUntil(nullptr, 50);
        if (delivered != seen) {
            seen = delivered;
            quiet.start();
        } else if (sender.state() == QProcess::NotRunning && quiet.elapsed() > 2000) {
            break; // the rest was lost on the way
        }
        if (floodTime.elapsed() > 120000)
            break;
    }
    const qint64 floodMs = floodTime.elapsed();
    const double floodGap = ticker.LongestGapMs();
    ticker.Stop();
    sender.waitForFinished(5000);
    rows.push_back({QStringLiteral("dispatches 50,000 received datagrams (%1 delivered, %2 ms)").arg(delivered).arg(floodMs),
                    QStringLiteral("longest gap between two ticks"), QStringLiteral("%1 ms").arg(floodGap, 0, 'f', 1),
                    QStringLiteral("≤ 20 ms"), delivered == flood && floodGap <= 20});

    device->MsgServer()->UnregisterMsgOwner(owner.get());
    device->Disconnect();
    sim.terminate();
    sim.waitForFinished(5000);

    std::printf("load average before/after: %s\n\n", qPrintable(loadText()));
    std::printf("| While the program… | Measure | Result | Goal | Met |\n|---|---|---|---|---|\n");
    bool all = true;
    for (const Row& r : rows) {
        std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(r.what), qPrintable(r.measure), qPrintable(r.value),
                    qPrintable(r.goal), r.met ? "yes" : "no");
        all = all && r.met;
    }
    return all ? 0 : 1;
}
