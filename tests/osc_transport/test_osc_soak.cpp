// A unit in another process floods a UDP server with 100,000 datagrams of mixed unit messages:
// every datagram is either delivered or counted as dropped by the kernel, and memory does not
// keep growing once the streams end.
#include "osc/osc_server.h"
#include "osc/osc_serverlist.h"
#include "transport_test_util.h"

#include <QFile>
#include <QProcess>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr TOSCMethodFootprint UnitFPs[] = {
    {"/out*/gain", "TfFF", "Output Gain"},   {"/out*/delay", "Tf", "Output Delay"},
    {"/out*/eq*", "Tifff", "EQ Band"},       {"/in*/gain", "TfFF", "Input Gain"},
    {"/osc/ack", "i", "Ack"},                {"/presets/current", "is", "Current Preset"},
};

// Drops the kernel counted on the UDP socket bound to port (from /proc/net/udp).
long long kernelDrops(quint16 port)
{
    QFile f("/proc/net/udp");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() < 13)
            continue;
        const QList<QByteArray> local = cols[1].split(':');
        if (local.size() == 2 && local[1].toUInt(nullptr, 16) == port)
            return cols.last().toLongLong();
    }
    return -1;
}

long long rssKiB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> cols = f.readAll().simplified().split(' ');
    return cols.size() > 1 ? cols[1].toLongLong() * 4 : -1;
}

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    return s.localPort();
}

struct Round {
    long long sent = 0, delivered = 0, drops = 0;
    double seconds = 0;
};

} // namespace

TEST(OSCSoak, EveryDatagramIsDeliveredOrCountedAsDropped)
{
    testApp();
    const QString sender = QString::fromLocal8Bit(qgetenv("PLANDEK_SOURCE_DIR")) + "/tests/osc_transport/soak_sender.py";
    ASSERT_TRUE(QFile::exists(sender)) << qPrintable(sender);

    Ref<IOSCServerList> list = NewOSCServerList();
    Ref<IOSCServer> server = CreateOSCServer_UDP(listGetter(list));
    const quint16 lport = freeUdpPort();
    Supports<IOSCServer_UDP>(server)->SetConnection(lport, 9, "127.0.0.2");
    ASSERT_TRUE(Supports<IOSCServer_UDP>(server)->Listening());
    auto* custom = dynamic_cast<TOSCServerUDPCustom*>(server.get());

    long long delivered = 0;
    auto receiver = NewOSCMethodReceiver();
    for (const TOSCMethodFootprint& fp : UnitFPs)
        receiver->AddOSCMethod(fp, [&](IOSCServer*, const Ref<IOSCMethod>&) { ++delivered; });
    server->AddReceiver(receiver.get());

    auto run = [&](int count, int rate) {
        Round r;
        const long long delivered0 = delivered, drops0 = kernelDrops(lport);
        const long long queueDrops0 = (long long)(custom->DroppedPackets() + OSCSocketQueueDrops());
        QProcess p;
        p.start("/usr/bin/python3", {sender, QString::number(lport), QString::number(count), QString::number(rate)});
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(p.waitForStarted(5000));
        waitUntil([&] { return p.state() == QProcess::NotRunning; }, 25000);
        // Drain: until nothing more arrives for a while.
        long long last = -1;
        waitUntil([&] {
            if (delivered == last && custom->QueuedPackets() == 0)
                return true;
            last = delivered;
            pump(100);
            return false;
        }, 5000);
        r.seconds = t.elapsed() / 1000.0;
        r.sent = p.readAllStandardOutput().trimmed().toLongLong();
        r.delivered = delivered - delivered0;
        r.drops = kernelDrops(lport) - drops0 + ((long long)(custom->DroppedPackets() + OSCSocketQueueDrops()) - queueDrops0);
        std::printf("soak: %d/s requested: sent %lld, delivered %lld (%.0f/s), dropped %lld, %.2f s\n", rate, r.sent,
                    r.delivered, r.delivered / r.seconds, r.drops, r.seconds);
        return r;
    };

    const long long rss0 = rssKiB();
    Round paced = run(100000, 40000);
    const long long rss1 = rssKiB();
    Round flood = run(100000, 0);
    Round again = run(100000, 0);
    const long long rss2 = rssKiB();
    std::printf("soak: resident memory %lld KiB before, %lld KiB after the first stream, %lld KiB after three\n", rss0,
                rss1, rss2);

    for (const Round& r : {paced, flood, again}) {
        EXPECT_EQ(r.sent, 100000);
        EXPECT_EQ(r.delivered + r.drops, r.sent);
    }
    // At a steady pace (far above what units send) a reader that keeps up loses little even on
    // a loaded machine; one that stalls loses most.
    EXPECT_GE(paced.delivered, paced.sent / 2);
    // Queues are freed once drained: two more floods do not keep what they brought. The
    // address sanitizer holds freed blocks in quarantine, so resident memory says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(rss2 - rss1, 16 * 1024);
#endif
    EXPECT_EQ(custom->QueuedPackets(), 0u);
    server->RemoveReceiver(receiver.get());
}
