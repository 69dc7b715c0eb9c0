// The device panels as widgets over a Tarvo whose unit is scripted in process: a damaged device
// on the clipboard pasted through the panel, and storing, executing and reading presets back
// through the presets panel's controls.
#include "tests/units/tarvo_panel_harness.h"

#include "app/formconnectionedit.h"
#include "app/formconnectioninfo.h"
#include "app/formdeviceshelper.h"
#include "core/wait_helper.h"
#include "devices/vexo_oscpreseteable.h"
#include "dsp/gains.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The unit's answer to "/presets/get": output 2's gain, as the unit sends it.
QByteArray gainAnswer(float db)
{
    TOSCMethodFootprint f{"/out2/gain", "fFF"};
    return BuildOSCMethod(f, {db, false, false})->AsOSCBytes();
}

// A Tarvo on the byte sink whose unit acknowledges, reports what it executes and answers a
// live read with output 2's gain at LiveGain.
struct TFormHarness : TTarvoPanelHarness {
    float LiveGain = -2.5f;

    TFormHarness()
    {
        T->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Link));
        Unit = [this](const TSentPacket& p) {
            std::vector<QByteArray> out;
            for (size_t i = 0; i < p.Messages.size(); ++i) {
                const Ref<IOSCMethod>& m = p.Messages[i];
                const QString a = Addr(m);
                if (i == 0 && a == QLatin1String("/osc/flow"))
                    out.push_back(AnswerBytes(OSCGeneral::Flow, {int32_t(0), int32_t(m->OSCParameters(0)->AsInt() + 1), false, false}));
                else if (a == QLatin1String("/presets/edit/exec"))
                    out.push_back(AnswerBytes(OSCPresets::Exec, {int32_t(m->OSCParameters(0)->AsInt())}));
                else if (a == QLatin1String("/presets/get"))
                    out.push_back(gainAnswer(LiveGain));
            }
            return out;
        };
    }
    double Gain2() const { return T->OutputGains()->GetGainDB(1); }
    bool Idle() { return WaitUntil([&] { return !Store->PresetBusy(); }, 10000) == wrDone; }
    size_t Count(const char* address) const { return SentTo(address).size(); }
};

void click(QAbstractButton* b)
{
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isEnabled()) << b->text().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

void clickRow(QListWidget* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

TEST(DevicePanelForms, PasteDeviceWithABrokenClipboardKeepsTheDeviceConnectedAndUnchanged)
{
    TFormHarness h;
    h.AnswerEverything();
    ASSERT_TRUE(h.T->Device()->Connect());
    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -9.0}}), QString());
    TClipboardService clipboard(QGuiApplication::clipboard());
    TFormConnectionEdit form;
    form.SetClipboard(&clipboard);
    form.SetInstOwner(h.Owner());
    form.show();
    EXPECT_TRUE(form.CopyButton()->isEnabled());
    EXPECT_FALSE(form.PasteButton()->isEnabled()) << "nothing of the device's format yet";

    // Half a device, as another program might leave it, under the Tarvo's format.
    Ref<IXMLNode> whole = NewXMLNode();
    SaveObjectToXML(whole, h.Root.get());
    const QByteArray bytes = whole->SaveToBytes();
    const QString xml = h.Xml();
    clipboard.SetData({{QStringLiteral("PlandekDevice4"), bytes.left(bytes.size() / 3)}});
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.PasteButton()->isEnabled()) << "enabled by the clipboard service";
    h.P.Answers = {TPromptAnswer::Yes};
    h.Sent.clear();
    click(form.PasteButton());
    QCoreApplication::processEvents();

    EXPECT_EQ(h.P.Questions, QStringList{"This will replace all the device settings with the project device's ones. Are you sure?"});
    EXPECT_TRUE(h.T->Device()->IsConnected());
    EXPECT_EQ(h.Xml(), xml);
    EXPECT_NEAR(h.Gain2(), -9.0, 1e-4);
    ASSERT_EQ(h.P.Messages.size(), 1);
    EXPECT_TRUE(h.P.Messages[0].startsWith("The clipboard does not hold a valid device"));
    EXPECT_EQ(h.Count("/osc/disconnect") + h.Count("/osc/del"), 0u);

    // Copy Device puts the whole device back; the same button now replaces it.
    click(form.CopyButton());
    QCoreApplication::processEvents();
    EXPECT_TRUE(clipboard.HasFormat(QStringLiteral("PlandekDevice4")));
    EXPECT_TRUE(form.PasteButton()->isEnabled());
}

TEST(DevicePanelForms, EmbeddedPanelsUseTheWindowsClipboardService)
{
    TFormHarness h;
    QWidget window;
    auto* service = new TClipboardService(QGuiApplication::clipboard(), &window);
    auto* form = new TFormConnectionEdit(&window);
    form->SetInstOwner(h.Owner());
    window.show();
    service->SetData({{QStringLiteral("text/plain"), QByteArray("x")}});
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->PasteButton()->isEnabled());
    click(form->CopyButton());
    EXPECT_TRUE(service->HasFormat(QStringLiteral("PlandekDevice4")));
    EXPECT_TRUE(form->PasteButton()->isEnabled());
}

TEST(DevicePanelForms, StoreExecuteAndRetrievePresetsThroughThePanel)
{
    TFormHarness h;
    ASSERT_TRUE(h.T->Device()->Connect());
    TFormDevicesHelper form;
    form.SetInstOwner(h.Owner());
    form.resize(360, 520);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.List()->count(), 14);
    EXPECT_TRUE(form.LiveGroup()->isEnabled());
    EXPECT_FALSE(form.LiveButton()->isChecked());

    // Choose preset 4 to edit, change it, store it.
    clickRow(form.List(), 3);
    ASSERT_EQ(WaitUntil([&] { return h.Store->EditPreset() == 3; }, 5000), wrDone);
    ASSERT_TRUE(h.Idle());
    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -6.0}}), QString());
    h.Sent.clear();
    click(form.Button(QStringLiteral("Store Preset")));
    EXPECT_EQ(h.Count("/presets/edit/store"), 1u);
    EXPECT_FALSE(dynamic_cast<IInstance*>(h.Store->PresetCurrent()->PresetInstance())->GetModified());

    // Execute it: the unit runs it, the store goes live and reads the live state back.
    click(form.Button(QStringLiteral("Execute")));
    ASSERT_EQ(h.Count("/presets/edit/exec"), 1u);
    EXPECT_EQ(h.SentTo("/presets/edit/exec")[0]->OSCParameters(0)->AsInt(), 4);
    ASSERT_EQ(WaitUntil([&] { return h.Store->LiveMode(); }, 5000), wrDone);
    ASSERT_TRUE(h.Idle());
    QCoreApplication::processEvents();
    EXPECT_GE(h.Count("/presets/get"), 1u);
    EXPECT_NEAR(h.Gain2(), -2.5, 1e-4);
    EXPECT_TRUE(form.LiveButton()->isChecked());
    EXPECT_FALSE(form.Button(QStringLiteral("Execute"))->isEnabled());
    EXPECT_EQ(form.LastExecuted()->text(), "Last Executed Preset: Preset 4 (4)");
    EXPECT_EQ(form.List()->currentRow(), 3);

    // Refresh Live reads the unit again.
    h.LiveGain = -3.5f;
    const size_t gets = h.Count("/presets/get");
    click(form.Button(QStringLiteral("Refresh Live")));
    ASSERT_TRUE(h.Idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(h.Count("/presets/get"), gets + 1);
    EXPECT_NEAR(h.Gain2(), -3.5, 1e-4);

    // Store in live mode copies the live state into the chosen preset.
    clickRow(form.List(), 6);
    h.Sent.clear();
    click(form.Button(QStringLiteral("Store Preset")));
    ASSERT_EQ(h.Count("/presets/live/store"), 1u);
    EXPECT_EQ(h.SentTo("/presets/live/store")[0]->OSCParameters(0)->AsInt(), 7);
    EXPECT_EQ(h.Store->EditPreset(), 3) << "a choice in live mode loads nothing";

    // Back to edit mode through the toggle.
    click(form.LiveButton());
    EXPECT_FALSE(h.Store->LiveMode());
    EXPECT_FALSE(form.LiveButton()->isChecked());
    EXPECT_TRUE(form.Button(QStringLiteral("Execute"))->isEnabled());
}

TEST(DevicePanelForms, LiveModeButtonShowsTheStoresModeWhenTheQuestionIsClosed)
{
    TFormHarness h;
    ASSERT_TRUE(h.T->Device()->Connect());
    TFormDevicesHelper form;
    form.SetInstOwner(h.Owner());
    form.show();
    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -1.0}}), QString());
    h.P.Answers = {TPromptAnswer::Closed};
    click(form.LiveButton());
    EXPECT_EQ(h.P.Questions.size(), 1);
    EXPECT_FALSE(h.Store->LiveMode());
    EXPECT_FALSE(form.LiveButton()->isChecked());

    // Preferences through the small panel: a refused number keeps it open with the message.
    click(form.Button(QStringLiteral("Preferences")));
    EXPECT_TRUE(form.PreferencesPanel()->isVisible());
    EXPECT_FALSE(form.NamePanel()->isVisible());
    form.FixedChoice()->setChecked(true);
    form.FixedPreset()->setText(QStringLiteral("15"));
    click(form.PreferencesPanel()->findChild<QPushButton*>(QStringLiteral("Change")));
    EXPECT_EQ(h.P.Messages, QStringList{"Preset out of range. Check the preset selected"});
    EXPECT_TRUE(form.PreferencesPanel()->isVisible());
    EXPECT_TRUE(form.FixedChoice()->isChecked());
    form.FixedPreset()->setText(QStringLiteral("14"));
    click(form.PreferencesPanel()->findChild<QPushButton*>(QStringLiteral("Change")));
    EXPECT_EQ(h.Store->OnStartPreset(), 13);
    EXPECT_FALSE(form.PreferencesPanel()->isVisible());
}

TEST(DevicePanelForms, ConnectionStatusShowsTheStateAndNoAddressWithoutEthernet)
{
    TFormHarness h;
    TFormConnectionInfo form;
    form.SetInstOwner(h.Owner());
    form.show();
    EXPECT_EQ(form.IP()->text(), "NOT CONNECTED");
    EXPECT_EQ(form.Status()->text(), DeviceStateText(Ref<IDevice>(h.T->Device())));
    const TStateColor c = DeviceStateColor(Ref<IDevice>(h.T->Device()));
    EXPECT_EQ(form.Header()->palette().color(QPalette::Window), QColor(c.R, c.G, c.B));
    EXPECT_FALSE(form.Warning()->isVisible()) << "a device without a serial is in step";
    // A style applied to the header keeps the state's colour.
    form.Header()->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    EXPECT_EQ(form.Header()->palette().color(QPalette::Window), QColor(c.R, c.G, c.B));
    ASSERT_TRUE(h.T->Device()->Connect());
    EXPECT_EQ(form.Status()->text(), DeviceStateText(Ref<IDevice>(h.T->Device())));
    // The plain link is no Ethernet connection with address pairs.
    EXPECT_EQ(form.IP()->text(), "NOT CONNECTED");
}

// Laid out above the connection editor in a column taller than both need (as the Tarvo's setup
// page does), the status panel keeps to its header: no empty band opens under it, with or
// without the lost-synchro strip.
TEST(DevicePanelForms, ConnectionStatusTakesNoMoreHeightThanItShows)
{
    TFormHarness h;
    QWidget column;
    auto* l = new QVBoxLayout(&column);
    auto* status = new TFormConnectionInfo(&column);
    auto* edit = new TFormConnectionEdit(&column);
    l->addWidget(status);
    l->addWidget(edit);
    status->SetInstOwner(h.Owner());
    edit->SetInstOwner(h.Owner());
    column.resize(500, 900);
    column.show();
    for (bool lost : {false, true}) {
        status->Panel().LostSynchro = lost;
        status->Panel().OnChanged();
        QApplication::processEvents();
        l->activate();
        EXPECT_EQ(status->Warning()->isVisible(), lost);
        const QWidget* last = lost ? static_cast<QWidget*>(status->Warning()) : status->Header();
        const int below = status->height() - last->geometry().bottom();
        EXPECT_LE(below, status->layout()->contentsMargins().bottom() + 1) << "lost synchro " << lost;
        EXPECT_EQ(status->height(), status->sizeHint().height()) << "lost synchro " << lost;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunTarvoPanelTests(argc, argv);
}
