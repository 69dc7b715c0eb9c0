// The presets panel against the simulated Tarvo (started by test_panel_forms_sim.py, which
// checks the unit's state afterwards): execute a seeded preset through the panel and read it
// back, change the live state, store it into another preset through the panel.
#include "app/formdeviceshelper.h"
#include "app/model/model_setup.h"
#include "core/wait_helper.h"
#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "dsp/gains.h"
#include "instances/nh_instance.h"
#include "instances/nh_undo.h"
#include "models/tarvo/tarvo.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class TAnswerYes final : public IPrompt {
public:
    TPromptAnswer AskYesNoCancel(const QString& t) override { return record(t); }
    TPromptAnswer AskYesNo(const QString& t) override { return record(t); }
    void ShowMessage(const QString& t) override { Messages << t; }
    TPromptAnswer record(const QString& t)
    {
        Questions << t;
        return TPromptAnswer::Yes;
    }
    QStringList Questions, Messages;
};

void clickRow(QListWidget* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

TEST(PanelFormsSim, ExecuteRetrieveAndStoreThroughThePanel)
{
    const QString target = qEnvironmentVariable("PLANDEK_SIM_UNIT");
    ASSERT_FALSE(target.isEmpty()) << "runs under test_panel_forms_sim.py";
    const QString ip = target.section(QLatin1Char(':'), 0, 0);
    const quint16 port = quint16(target.section(QLatin1Char(':'), 1).toUInt());
    DeviceTiming() = TDeviceTiming().Scaled(0.2);
    ConnectPresetCapture();
    TAnswerYes prompt;
    SetPrompt(&prompt);

    Ref<TKanduObject> root = CreateTarvo();
    auto* tarvo = dynamic_cast<TTarvo*>(root.get());
    IPreseteable* store = tarvo->Store();
    Ref<IOSCServer> server = NewUnitUDPServer(ip, port, 0);
    ASSERT_TRUE(server);
    Ref<TUnitLink> link = Make<TUnitLink>(server);
    tarvo->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(link));
    auto idle = [&] { return WaitUntil([&] { return !store->PresetBusy(); }, 20000) == wrDone; };
    auto gain2 = [&] { return tarvo->OutputGains()->GetGainDB(1); };

    TFormDevicesHelper form;
    form.SetInstOwner(tarvo->Instance());
    form.resize(360, 520);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(tarvo->Device()->Connect());
    // Connecting asks the unit for its names.
    ASSERT_EQ(WaitUntil([&] { return form.List()->item(2) && form.List()->item(2)->text() == "Bar"; }, 20000), wrDone);
    EXPECT_TRUE(form.LiveGroup()->isEnabled());

    // Choose preset 3, execute it: the unit runs it and the live state is read back.
    clickRow(form.List(), 2);
    ASSERT_EQ(WaitUntil([&] { return store->EditPreset() == 2; }, 5000), wrDone);
    ASSERT_TRUE(idle());
    form.Button(QStringLiteral("Execute"))->click();
    ASSERT_EQ(WaitUntil([&] { return store->LiveMode(); }, 20000), wrDone);
    ASSERT_TRUE(idle());
    ASSERT_EQ(WaitUntil([&] { return std::abs(gain2() + 4.0) < 1e-3; }, 5000), wrDone) << gain2();
    EXPECT_TRUE(form.LiveButton()->isChecked());
    ASSERT_EQ(WaitUntil([&] { return form.LastExecuted()->text() == "Last Executed Preset: Bar (3)"; }, 5000), wrDone)
        << form.LastExecuted()->text().toStdString();

    // A live change, then "Store Preset" on preset 6 copies the unit's live state there.
    ASSERT_EQ(WriteDeviceKeys(root.get(), {{QStringLiteral("Outputs.Gain2.Value"), -6.0}}, nullptr, QStringLiteral("set")), QString());
    clickRow(form.List(), 5);
    form.Button(QStringLiteral("Store Preset"))->click();
    ASSERT_TRUE(idle());
    PauseProcessingEvents(400); // the reliable sends are acknowledged
    tarvo->Device()->Disconnect();
    PauseProcessingEvents(100);
    EXPECT_TRUE(prompt.Messages.isEmpty()) << prompt.Messages.join(QLatin1Char('|')).toStdString();
    SetPrompt(nullptr);
    PresetCaptureSlot() = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    RegisterTarvoType();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
