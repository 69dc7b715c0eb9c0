// The equalizer editor on a connected simulated Tarvo (tools/unitsim, loopback only): a drag of
// band 3 on "Output EQ 1" reaches the unit once per step with the store's live flag, the last
// message equal to the model, and undo puts the band back with one message.
#include "app/app_services.h"
#include "app/blockedits.h"
#include "app/eqgraphparam.h"
#include "app/formeqparametric.h"
#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "devices/vexo_preseteable.h"
#include "dsp/eq_graph_rules.h"
#include "dsp/equ_parametric.h"
#include "instances/nh_undo.h"
#include "models/tarvo/tarvo.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "editor_test_util.h"

#include <cmath>

namespace {

// The simulator on 127.0.0.1, its log and its console.
struct TUnitSim {
    // The log lives in this temporary directory. Members are destroyed after the destructor body
    // has stopped the process, and Dir is destroyed after P, so the directory goes only once the
    // simulator has ended.
    QTemporaryDir Dir;
    QProcess P;
    QString Ip;
    // Stays 0 until Start reads a nonzero port from the simulator's first line.
    quint16 Port = 0;

    bool Start()
    {
        // The environment variable, when set, overrides the source path compiled into the test.
        const QString src = qEnvironmentVariable("PLANDEK_SOURCE_DIR", QStringLiteral(PLANDEK_SOURCE));
        // Separate channels keep stderr out of the lines parsed here, and the test prints stderr
        // if Start fails.
        P.setProcessChannelMode(QProcess::SeparateChannels);
        P.start(QStringLiteral("/usr/bin/python3"),
                {src + QStringLiteral("/tools/unitsim/unitsim.py"), QStringLiteral("--model"), QStringLiteral("tarvo"),
                 QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0"),
                 QStringLiteral("--log"), LogPath()});
        if (!P.waitForStarted(10000))
            return false;
        const QByteArray line = ReadLine(20000);
        const QByteArray prefix = "listening on ";
        if (!line.startsWith(prefix))
            return false;
        const QList<QByteArray> parts = line.mid(prefix.size()).trimmed().split(':');
        if (parts.size() != 2)
            return false;
        Ip = QString::fromLatin1(parts[0]);
        // toUInt gives 0 for text that is not a number, and the check below turns that into a
        // failed start.
        Port = quint16(parts[1].toUInt());
        return Port != 0;
    }
    // Asks the process to end, kills it if it is still running after 5 s, then waits up to 2 s
    // more so it is reaped.
    ~TUnitSim()
    {
        if (P.state() != QProcess::NotRunning) {
            P.terminate();
            if (!P.waitForFinished(5000))
                P.kill();
            P.waitForFinished(2000);
        }
    }
    QString LogPath() const { return Dir.filePath(QStringLiteral("unit.jsonl")); }
    // Polls in 100 ms waits until a whole line is buffered or ms has passed. On timeout, readLine
    // returns whatever partial or empty data there is.
    QByteArray ReadLine(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!P.canReadLine() && t.elapsed() < ms)
            P.waitForReadyRead(100);
        return P.readLine();
    }
    // The console's state dump.
    QJsonObject State()
    {
        // Expects the console to answer with exactly one JSON line. Text that is not JSON yields
        // an empty object.
        P.write("state\n");
        return QJsonDocument::fromJson(ReadLine(10000)).object();
    }
    // Every received message to that address, in order.
    std::vector<QJsonArray> Received(const QString& address) const
    {
        // Rereads the whole log on every call, which lets callers poll it. A missing log gives an
        // empty list, and only "rx" entries for the given address count.
        std::vector<QJsonArray> out;
        QFile f(LogPath());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        while (!f.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
            if (o.value(QStringLiteral("dir")) == QLatin1String("rx") && o.value(QStringLiteral("addr")) == address)
                out.push_back(o.value(QStringLiteral("args")).toArray());
        }
        return out;
    }
};

// Type is kept as an int so it compares directly with the integers in the unit's JSON.
struct TBandValues {
    int Type;
    float F, G, Q;
};

TBandValues valuesOf(const ISOS& s)
{
    return {int(s.GetTipoFiltro()), s.GetFrec(), s.GetGdB(), s.GetQ()};
}

// The unit's copy of a band ([type, Hz, dB, Q], after the live flag when sent) against the model.
void expectBand(const QJsonArray& args, int first, const TBandValues& v, const char* what)
{
    // A failed ASSERT here returns only from expectBand; the test itself goes on.
    ASSERT_GE(args.size(), first + 4) << what;
    EXPECT_EQ(args[first].toInt(), v.Type) << what;
    EXPECT_FLOAT_EQ(float(args[first + 1].toDouble()), v.F) << what;
    EXPECT_FLOAT_EQ(float(args[first + 2].toDouble()), v.G) << what;
    EXPECT_FLOAT_EQ(float(args[first + 3].toDouble()), v.Q) << what;
}

TEST(EQFormOnAUnit, DragOfBandThreeReachesTheUnitOncePerStepAndUndoesWithOneMessage)
{
    TUnitSim sim;
    ASSERT_TRUE(sim.Start()) << "unitsim did not start: " << sim.P.readAllStandardError().toStdString();
    // Assigns a copy scaled by 0.2 to the shared timing, which DeviceTiming returns by reference,
    // so the unit exchanges below run on shortened delays.
    DeviceTiming() = TDeviceTiming().Scaled(0.2);

    Ref<TKanduObject> root = CreateTarvo();
    auto* tarvo = dynamic_cast<TTarvo*>(root.get());
    Ref<IOSCServer> server = NewUnitUDPServer(sim.Ip, sim.Port, 0);
    ASSERT_TRUE(server);
    Ref<TUnitLink> link = Make<TUnitLink>(server);
    tarvo->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(link));
    ASSERT_TRUE(tarvo->Device()->Connect());
    // The connection is used only after at least one password report has come back from the
    // simulator.
    ASSERT_TRUE(waitUntil([&] { return tarvo->Device()->PasswordReports() > 0; }, 10000));

    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    TEditorServices services;
    services.Journal = journal.get();
    TFormEQParametric form(&services);
    IEqualizer* eq = tarvo->OutputEQ(0);
    form.SetInstOwner(dynamic_cast<TBlockBase*>(dynamic_cast<TKanduObject*>(eq))->Instance());
    form.resize(900, 520);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TEQGraphParam& g = *form.Graph();
    ISOS& band = *eq->getSOS(0, 2);
    // Model band index 2 is band 3 in the unit's address.
    const QString address = QStringLiteral("/out1/eq/3");

    // Live (flag T), then in the edit buffer of preset 2 (flag F).
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live" : "edit");
        tarvo->Store()->SetLiveAndEditPreset(live, 1);
        ASSERT_TRUE(waitUntil([&] { return tarvo->Store()->LiveMode() == live && !tarvo->Store()->PresetBusy(); }, 10000));
        // The pause lets traffic from the mode switch arrive before the baseline count is taken.
        QTest::qWait(200);
        const size_t before = sim.Received(address).size();
        const TBandValues start = valuesOf(band);
        // In the second pass the undone first drag still waits as a redo step. The new drag must
        // replace it, which the CanRedo check after the release confirms.
        ASSERT_FALSE(journal->CanUndo());
        std::vector<TBandValues> sent;

        QPoint at = g.ToWidget(g.Handle(g.FrequencyHandleOf(2))).toPoint();
        QTest::mousePress(&g, Qt::LeftButton, {}, at);
        for (int step = 1; step <= 10; ++step) {
            // Up and to the right; the last steps ask for more gain than a band takes.
            const double f = start.F * std::pow(1.35, step), gain = 2.4 * step;
            at = g.ToWidget({f, gain}).toPoint();
            QTest::mouseMove(&g, at);
            EXPECT_NEAR(band.GetFrec(), f, f * 0.02) << step;
            EXPECT_NEAR(band.GetGdB(), std::min(gain, double(TEqBandLimits::MaxGdB)), 0.35) << step;
            EXPECT_LE(band.GetGdB(), TEqBandLimits::MaxGdB) << step;
            EXPECT_GE(band.GetFrec(), TEqBandLimits::MinFrec) << step;
            // Records the model after each step so each logged message can be matched with the
            // state it should carry.
            sent.push_back(valuesOf(band));
            // The unit gets each step as it happens, not after the drag.
            waitUntil([&] { return sim.Received(address).size() >= before + size_t(step); }, 5000);
            ASSERT_EQ(sim.Received(address).size(), before + size_t(step));
        }
        QTest::mouseRelease(&g, Qt::LeftButton, {}, at);
        EXPECT_EQ(band.GetTipoFiltro(), FPeak) << "a bypassed middle band that left 0 dB is a peak";
        // One drag, one step (it replaced what could be redone).
        ASSERT_EQ(journal->StepCount(), 1u);
        ASSERT_FALSE(journal->CanRedo());

        // The extra wait gives any late or duplicate message time to land before the exact count
        // of ten.
        QTest::qWait(300);
        const std::vector<QJsonArray> got = sim.Received(address);
        ASSERT_EQ(got.size(), before + 10);
        for (size_t k = 0; k < 10; ++k) {
            const QJsonArray& a = got[before + k];
            // Element 0 is the live flag, and the band's four values start at index 1.
            EXPECT_EQ(a[0].toBool(), live) << "step " << k + 1;
            expectBand(a, 1, sent[k], "step");
        }
        expectBand(got.back(), 1, valuesOf(band), "the last message equals the model");
        const QJsonObject state = sim.State();
        // A live write shows in the state's "live" map; an edit-buffer write shows under "edit"
        // then "params".
        const QJsonObject where = live ? state.value(QStringLiteral("live")).toObject()
                                       : state.value(QStringLiteral("edit")).toObject().value(QStringLiteral("params")).toObject();
        expectBand(where.value(address).toArray(), 0, valuesOf(band), "the unit's copy");

        // Undo: the band as before the drag, in one message.
        ASSERT_TRUE(journal->Undo());
        const TBandValues now = valuesOf(band);
        EXPECT_EQ(now.Type, start.Type);
        EXPECT_FLOAT_EQ(now.F, start.F);
        EXPECT_FLOAT_EQ(now.G, start.G);
        EXPECT_FLOAT_EQ(now.Q, start.Q);
        // Undo must add exactly one message, the whole band at its starting values.
        waitUntil([&] { return sim.Received(address).size() >= before + 11; }, 5000);
        ASSERT_EQ(sim.Received(address).size(), before + 11);
        // Waits again so a second undo message would show up in the count.
        QTest::qWait(300);
        const std::vector<QJsonArray> after = sim.Received(address);
        ASSERT_EQ(after.size(), before + 11);
        EXPECT_EQ(after.back()[0].toBool(), live);
        expectBand(after.back(), 1, start, "undone");
    }
    tarvo->Device()->Disconnect();
}

} // namespace
