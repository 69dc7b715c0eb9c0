// The Tarvo's editor with a simulated Tarvo on loopback (run inside the isolated namespace):
// changes made on the unit reach the faders and the summed responses without an echo, the meters
// follow the unit's levels, the mute buttons send their mask, renames reach the unit and the
// file, and the summed response on screen equals the command line's for the saved file.
#include "app/channelgraph.h"
#include "app/formgain.h"
#include "app/formtarvo.h"
#include "app/gaincomponent.h"
#include "app/model/model_setup.h"
#include "app/model/project_list.h"
#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "devices/vexo_preseteable.h"
#include "dsp/dynamics.h"
#include "dsp/gains.h"
#include "instances/nh_undo.h"
#include "models/model_types.h"
#include "models/tarvo/tarvo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QTabBar>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include "editor_test_util.h"

namespace {

// After the shared QApplication environment: the models and forms the program registers.
class TFormsEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        // As the program starts: models, forms, and the current preset captured on save.
        RegisterDeviceModels();
        ConnectPresetCapture();
        TFormGain::Register();
        TFormTarvo::Register();
        DeviceTiming() = TDeviceTiming().Scaled(0.2);
    }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new TFormsEnv);

QString sourceDir() { return qEnvironmentVariable("PLANDEK_SOURCE_DIR"); }
QString binaryDir() { return qEnvironmentVariable("PLANDEK_BINARY_DIR"); }

// The simulated unit: its console on stdin, its log as JSON lines.
struct TSim {
    QTemporaryDir Dir;
    QProcess P;
    quint16 Port = 0;
    QString Log() const { return Dir.filePath(QStringLiteral("unit.jsonl")); }
    bool Start()
    {
        P.setProgram(QStringLiteral("/usr/bin/python3"));
        P.setArguments({sourceDir() + QStringLiteral("/tools/unitsim/unitsim.py"), QStringLiteral("--model"),
                        QStringLiteral("tarvo"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--log"), Log()});
        P.start();
        if (!P.waitForStarted(10000))
            return false;
        QByteArray out;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            P.waitForReadyRead(200);
            out += P.readAllStandardOutput();
            const int at = out.indexOf("listening on ");
            const int end = at >= 0 ? out.indexOf('\n', at) : -1;
            if (end > at) {
                const QByteArray where = out.mid(at + 13, end - at - 13).trimmed();
                Port = quint16(where.mid(where.lastIndexOf(':') + 1).toInt());
                return Port != 0;
            }
        }
        return false;
    }
    // A console command; true when the unit answered "ok".
    bool Command(const QByteArray& line)
    {
        P.readAllStandardOutput();
        P.write(line + '\n');
        QByteArray out;
        QDeadlineTimer deadline(10000);
        while (!out.contains('\n') && !deadline.hasExpired()) {
            P.waitForReadyRead(100);
            out += P.readAllStandardOutput();
        }
        return out.startsWith("ok");
    }
    std::vector<QJsonObject> Entries() const
    {
        std::vector<QJsonObject> out;
        QFile f(Log());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out.push_back(QJsonDocument::fromJson(line).object());
        return out;
    }
    // Messages the unit received with that address, after entry number from.
    std::vector<QJsonObject> Received(const QString& address, size_t from = 0) const
    {
        std::vector<QJsonObject> out;
        const std::vector<QJsonObject> all = Entries();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].value(QStringLiteral("dir")).toString() == QLatin1String("rx")
                && all[i].value(QStringLiteral("addr")).toString().startsWith(address))
                out.push_back(all[i]);
        return out;
    }
    ~TSim()
    {
        P.terminate();
        if (!P.waitForFinished(5000))
            P.kill();
    }
};

// One project with one Tarvo linked to the simulated unit, and the Tarvo's editor on screen.
struct TConnected {
    TProjectList List;
    Ref<IInstance> Device;
    TProcessor* P = nullptr;
    ITarvoPreset* T = nullptr;
    Ref<TUnitLink> Link;
    std::unique_ptr<TFormTarvo> Form;

    bool Connect(quint16 port)
    {
        List.CreateProject();
        Device = List.AddDeviceToCurrentZone(TarvoType);
        T = Device ? Supports<ITarvoPreset>(Device).get() : nullptr;
        P = dynamic_cast<TProcessor*>(T);
        if (!P)
            return false;
        Link = Make<TUnitLink>(NewUnitUDPServer(QStringLiteral("127.0.0.1"), port, 0));
        P->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Link));
        Link->InitFromNetwork({});
        if (!P->Device()->Connect())
            return false;
        Form.reset(qobject_cast<TFormTarvo*>(Supports<IInstForm>(Device)->CreateNewForm(true)));
        Form->resize(1000, 760);
        Form->show();
        return true;
    }
    ~TConnected()
    {
        Form.reset();
        if (P && P->Device()->IsConnected())
            P->Device()->Disconnect();
    }
    QString Save(const QString& file)
    {
        List.SaveProjectsToFile(file);
        return file;
    }
    QString Path() const
    {
        // The device as plandek-cli names it: project/zone/device.
        QStringList parts;
        for (IInstance* i = Device.get(); i; i = i->GetParent().get())
            parts.prepend(i->GetNameHalf());
        return parts.join(QLatin1Char('/'));
    }
};

QString cli(const QStringList& args, int* rc = nullptr)
{
    QProcess p;
    p.start(binaryDir() + QStringLiteral("/plandek-cli"), args);
    p.waitForFinished(60000);
    if (rc)
        *rc = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class FormTarvoUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Sim.Start()) << "unitsim did not start";
        ASSERT_TRUE(X.Connect(Sim.Port)) << "no connection to the unit";
        // Connecting ends with the unit's answers about its presets, the last being the on-start
        // preset: until they are in, the executing preset they name may still be applied.
        auto answered = [this] {
            for (const QJsonObject& o : Sim.Entries())
                if (o.value(QStringLiteral("dir")).toString() == QLatin1String("tx")
                    && o.value(QStringLiteral("addr")).toString() == QLatin1String("/presets/onstart/set"))
                    return X.P->Store()->OnStartPreset() == o.value(QStringLiteral("args")).toArray().at(0).toInt();
            return false;
        };
        ASSERT_TRUE(waitUntil([&] { return answered(); }, 10000));
        QTest::qWait(50);
    }
    TSim Sim;
    TConnected X;
};

TEST_F(FormTarvoUnit, AChangeOnTheUnitMovesTheFaderAndTheResponseAndIsNotSentBack)
{
    TFormTarvo& f = *X.Form;
    f.SelectChannel(4); // Output 3
    auto* fader = qobject_cast<TGainComponent*>(f.LevelControl());
    ASSERT_TRUE(fader);
    TChannelGraph* g = f.Response();
    g->Refresh();
    ASSERT_NEAR(g->Graph()->SeriesPoints(2).front().y(), 0.0, 1e-3);
    const size_t mark = Sim.Entries().size();

    ASSERT_TRUE(Sim.Command("panel /out3/gain -6 F F"));
    ASSERT_TRUE(waitUntil([&] { return std::abs(fader->Value() + 6.0) < 1e-3; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return std::abs(g->Graph()->SeriesPoints(2).front().y() + 6.0) < 1e-3; }, 5000));
    EXPECT_NEAR(g->Graph()->SeriesPoints(0).front().y(), 0.0, 1e-3) << "output 1 untouched";
    // Long enough for an echo to have reached the unit's log.
    QTest::qWait(600);
    EXPECT_TRUE(Sim.Received(QStringLiteral("/out3/gain"), mark).empty());
}

TEST_F(FormTarvoUnit, MetersFollowTheUnitsLevelsAndMuteButtonsSendTheirMask)
{
    TFormTarvo& f = *X.Form;
    const QColor signalOn = QColor::fromRgba(0xFF90F19E), clipOn = QColor::fromRgba(0xFFFB5353);
    const QColor signalOff = QColor::fromRgba(0xFF264E2B), clipOff = QColor::fromRgba(0xFF371616);
    // Input 1 signal, output 1 signal, output 2 clipping; hardware mutes on input 1 and output 1.
    const float outMax = X.T->Limiter(1)->GetMaxLevel();
    const QByteArray clip = QByteArray::number(double(outMax) - 1.0);
    ASSERT_TRUE(Sim.Command("levels -10 -100 -30 " + clip + " -100 -100 -100 -100 5"));
    ASSERT_TRUE(waitUntil([&] { return f.SignalColor(0) == signalOn; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return f.ClipColor(3) == clipOn; }, 5000));
    EXPECT_EQ(f.SignalColor(1), signalOff);
    EXPECT_EQ(f.ClipColor(0), clipOff);
    EXPECT_EQ(f.SignalColor(2), signalOn);
    EXPECT_EQ(f.ClipColor(2), clipOff);
    EXPECT_TRUE(f.MuteButton(0)->isChecked());
    EXPECT_TRUE(f.MuteButton(2)->isChecked());
    EXPECT_FALSE(f.MuteButton(1)->isChecked());

    // Pressing output 2's M sends the mask of every button down: input 1, outputs 1 and 2.
    const size_t mark = Sim.Entries().size();
    QTest::mouseClick(f.MuteButton(3), Qt::LeftButton);
    std::vector<QJsonObject> sent;
    ASSERT_TRUE(waitUntil([&] { return !(sent = Sim.Received(QStringLiteral("/Tarvo/setLevels"), mark)).empty(); }, 10000));
    const QJsonArray args = sent.front().value(QStringLiteral("args")).toArray();
    ASSERT_EQ(args.size(), 9);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(args[k].toDouble(), 0.0);
    EXPECT_EQ(args[8].toInt(), 0x01 | 0x04 | 0x08);
    // The button stays down through the next meter answers, which now carry the unit's new mask.
    QTest::qWait(500);
    EXPECT_TRUE(f.MuteButton(3)->isChecked());
    EXPECT_TRUE(X.P->Channels()->getOutputs(1)->GetChHWMute());
}

TEST_F(FormTarvoUnit, RenamingATabRenamesTheChannelOnTheUnitAndInTheFile)
{
    TFormTarvo& f = *X.Form;
    QLineEdit* e = f.EditTabCaption(2);
    ASSERT_TRUE(e);
    e->setText(QStringLiteral("Top L"));
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(X.P->Channels()->getOutputs(0)->GetChName(), QStringLiteral("Top L"));
    QTest::qWait(500);
    EXPECT_EQ(X.P->Channels()->getOutputs(0)->GetChName(), QStringLiteral("Top L")) << "kept";
    std::vector<QJsonObject> sent;
    ASSERT_TRUE(waitUntil([&] { return !(sent = Sim.Received(QStringLiteral("/out1/setName"))).empty(); }, 10000));
    EXPECT_EQ(sent.back().value(QStringLiteral("args")).toArray().at(0).toString(), QStringLiteral("Top L"));

    // A rename on the unit's front panel comes back to the tab, and is not sent back.
    const size_t mark = Sim.Entries().size();
    ASSERT_TRUE(Sim.Command("panel /out6/setName \"Sub left\""));
    ASSERT_TRUE(waitUntil([&] { return f.ChannelTabs()->tabText(7) == QStringLiteral("Sub left"); }, 10000));
    QTest::qWait(400);
    EXPECT_TRUE(Sim.Received(QStringLiteral("/out6/setName"), mark).empty());

    QTemporaryDir dir;
    const QString file = X.Save(dir.filePath(QStringLiteral("renamed.pkf")));
    int rc = -1;
    const QString got = cli({QStringLiteral("get"), file, QStringLiteral("--device"), X.Path(),
                             QStringLiteral("Channels.Output1.Name"), QStringLiteral("Channels.Output6.Name")},
                            &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, QStringLiteral("Channels.Output1.Name=Top L\nChannels.Output6.Name=Sub left\n"));
}

TEST_F(FormTarvoUnit, CompleteResponseOfOutput6EqualsTheCommandLinesForTheSavedFile)
{
    TFormTarvo& f = *X.Form;
    f.SelectChannel(7);
    // Shape output 6 as its editors do: two bands and a crossover through the blocks' keys, the
    // gain on the fader.
    const TKeyPairs pairs{
        {"Output EQ 6.Band1.Type", 1.0}, {"Output EQ 6.Band1.F", 250.0}, {"Output EQ 6.Band1.GdB", -4.0},
        {"Output EQ 6.Band1.Q", 1.4}, {"Output EQ 6.Band2.Type", 5.0}, {"Output EQ 6.Band2.F", 8000.0},
        {"Output EQ 6.Band2.GdB", 3.0}, {"XOver 6.Way1.HPF.Type", 1.0}, {"XOver 6.Way1.HPF.Order", 2.0},
        {"XOver 6.Way1.HPF.Frec", 60.0}, {"XOver 6.Way1.LPF.Type", 2.0}, {"XOver 6.Way1.LPF.Order", 4.0},
        {"XOver 6.Way1.LPF.Frec", 12000.0}};
    ASSERT_EQ(WriteDeviceKeys(X.P, pairs, nullptr, QStringLiteral("shape")), QString());
    auto* fader = qobject_cast<TGainComponent*>(f.LevelControl());
    ASSERT_TRUE(fader);
    fader->ValueBox()->setText(QStringLiteral("-3"));
    QTest::keyClick(fader->ValueBox(), Qt::Key_Return);
    ASSERT_NEAR(X.T->OutputGains()->getChannels(5)->GetValueDB(), -3.0f, 1e-3);
    TChannelGraph* g = f.Response();
    g->Refresh();
    const std::vector<QPointF> shown = g->Graph()->SeriesPoints(5);
    ASSERT_GT(shown.size(), 20u);

    QTemporaryDir dir;
    const QString file = X.Save(dir.filePath(QStringLiteral("out6.pkf")));
    int rc = -1;
    const QString text = cli({QStringLiteral("response"), file, QStringLiteral("--device"), X.Path(),
                              QStringLiteral("--output"), QStringLiteral("6")},
                             &rc);
    ASSERT_EQ(rc, 0);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(size_t(lines.size()), shown.size());
    // The plot keeps off-scale values within one axis span of its frame.
    const double lo = -40 - 64, hi = 24 + 64;
    bool shaped = false;
    for (size_t k = 0; k < shown.size(); ++k) {
        const QStringList v = lines[int(k)].split(QLatin1Char(' '));
        ASSERT_EQ(v.size(), 3);
        EXPECT_NEAR(shown[k].x(), v[0].toDouble(), 1e-6 * v[0].toDouble()) << k;
        EXPECT_NEAR(shown[k].y(), std::clamp(v[1].toDouble(), lo, hi), 1e-4) << k;
        shaped = shaped || std::abs(v[1].toDouble() + 3.0) > 1.0;
    }
    EXPECT_TRUE(shaped) << "the curve carries the bands and the crossover, not just the gain";
}

} // namespace
