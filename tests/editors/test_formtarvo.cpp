// The Tarvo's editor on a Tarvo model without a unit: views, channel tabs and renames, the
// embedded editors, the summed responses, channel copy and paste, meters and the password lock.
#include "app/channelgraph.h"
#include "app/formdelay.h"
#include "app/formeqparametric.h"
#include "app/formgain.h"
#include "app/formmixer.h"
#include "app/formlimitercompressor.h"
#include "app/formtarvo.h"
#include "app/formxover.h"
#include "app/gaincomponent.h"
#include "app/model/model_setup.h"
#include "app/model/project_list.h"
#include "models/model_types.h"
#include "dsp/delays.h"
#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "devices/vexo_preseteable.h"
#include "dsp/gains.h"
#include "dsp/xover.h"
#include "instances/nh_undo.h"
#include "models/tarvo/tarvo.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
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
    // Registers each editor form the tests open and passes the shared services, so a form sees
    // whatever journal a test puts there. Then it registers the device models. It runs once,
    // before any test.
    void SetUp() override
    {
        TFormGain::Register();
        TFormTarvo::Register(&Services);
        TFormXOver::Register(&Services);
        TFormLimiterCompressor::Register(&Services);
        TFormDelay::Register(&Services);
        TFormEQParametric::Register(&Services);
        TFormMixer::Register(&Services);
        RegisterDeviceModels();
        ConnectPresetCapture();
    }
    // No journal unless a test sets one; the forms make their own clipboard.
    static TEditorServices Services;
};
// Shared by all tests. RenameAndPasteAreUndoSteps sets its Journal and clears it again, so the
// other tests run without undo steps.
TEditorServices TFormsEnv::Services;
// Google Test takes ownership of the environment and runs its SetUp before the first test. The
// returned pointer is never read.
const auto* const env = ::testing::AddGlobalTestEnvironment(new TFormsEnv);

// Has no behaviour of its own. An instance is only the owner key under which the lock test
// registers its message handler and later removes it with UnregisterMsgOwner.
class THandlerKey : public TKanduObject {
    KANDU_OBJECT("THandlerKey")
};

// A Tarvo and its editor, made the way the program makes them: through the model's form holder.
struct TTarvoFixture {
    // Members initialise in declaration order, so Root exists before P and T are cast from it.
    // Each cast gives null if the object is not of that kind, which the first test checks for P.
    Ref<TKanduObject> Root = CreateTarvo();
    TProcessor* P = dynamic_cast<TProcessor*>(Root.get());
    ITarvoPreset* T = dynamic_cast<ITarvoPreset*>(Root.get());
    std::unique_ptr<TFormTarvo> Form;
    TTarvoFixture()
    {
        // The form comes from the instance's form holder, the same path the program takes, rather
        // than from constructing TFormTarvo directly.
        Ref<IInstForm> holder = Supports<IInstForm>(RefOf(P->Instance()));
        Form.reset(qobject_cast<TFormTarvo*>(holder->CreateNewForm(true)));
        // A fixed size and show() give the visibility and layout checks (isVisible, page widths)
        // real widgets to measure.
        Form->resize(1000, 760);
        Form->show();
    }
    // Drops the form before Root, so the form never outlives the model it edits.
    ~TTarvoFixture() { Form.reset(); }
    // k counts outputs only, from 0. On the channel tabs output k sits at tab k + 2, after the two
    // inputs, so output 4 is tab 6.
    Ref<IChannel> Output(int k) const { return P->Channels()->getOutputs(k); }
    Ref<IChannel> Input(int k) const { return P->Channels()->getInputs(k); }
};

// Collects captions in tab order. Qt stores a literal ampersand as "&&", which is why the mixer
// page reads "Mixer && Delay" here.
QStringList blockTabs(const TFormTarvo& f)
{
    QStringList out;
    for (int i = 0; i < f.BlockTabs()->count(); ++i)
        out << f.BlockTabs()->tabText(i);
    return out;
}

TEST(FormTarvo, OpensOnDSPAndTheFirstInputAndShowsEachChannelsEditors)
{
    TTarvoFixture x;
    TFormTarvo& f = *x.Form;
    ASSERT_TRUE(x.P);
    EXPECT_EQ(f.View(), TFormTarvo::vDSP);
    EXPECT_EQ(f.HeaderText(), QStringLiteral("DSP"));
    // Eight tabs, the two inputs first and then the six outputs, so tab 7 is "Output 6".
    ASSERT_EQ(f.ChannelTabs()->count(), 8);
    EXPECT_EQ(f.SelectedChannel(), 0);
    EXPECT_EQ(f.ChannelTabs()->tabText(0), QStringLiteral("Input 1"));
    EXPECT_EQ(f.ChannelTabs()->tabText(7), QStringLiteral("Output 6"));
    // An input has only EQ and Delay pages. Outputs add the mixer, crossover and limiter pages, as
    // the check after SelectChannel(4) shows.
    EXPECT_EQ(blockTabs(f), (QStringList{"EQ", "Delay"}));
    EXPECT_FALSE(f.Response()->isVisible()) << "the summed responses are for outputs";

    // The input's fader is the input gain stage's own control for that channel.
    auto* level = qobject_cast<TGainComponent*>(f.LevelControl());
    ASSERT_TRUE(level);
    // Changing the model must move the fader, which shows the control is bound to input 1's
    // channel of the input gain stage.
    x.T->InputGains()->getChannels(0)->SetValueDB(-7.5f);
    EXPECT_NEAR(level->Value(), -7.5, 1e-4);

    // The input delay's control of this input sits on the "Delay" page.
    ASSERT_TRUE(f.DelayControl());
    EXPECT_TRUE(f.BlockTabs()->widget(1)->isAncestorOf(f.DelayControl()));

    // Tab 4 maps to output index 2, which is why XOver(2), Limiter(2) and OutputEQ(2) are the
    // owners expected below.
    f.SelectChannel(4); // Output 3
    EXPECT_EQ(blockTabs(f), (QStringList{"EQ", "Mixer && Delay", "XOver", "Limiter"}));
    // The block editors of that output: its crossover and limiter, the output delay's control.
    auto* xover = dynamic_cast<TFormXOver*>(f.XOverForm());
    ASSERT_TRUE(xover);
    EXPECT_EQ(xover->GetInstOwner(), Supports<IInstance>(RefOf(x.T->XOver(2))).get());
    auto* limiter = dynamic_cast<TFormLimiterCompressor*>(f.LimiterForm());
    ASSERT_TRUE(limiter);
    EXPECT_EQ(limiter->GetInstOwner(), Supports<IInstance>(RefOf(x.T->Limiter(2))).get());
    ASSERT_TRUE(f.DelayControl());
    EXPECT_TRUE(f.BlockTabs()->widget(1)->isAncestorOf(f.DelayControl()));
    auto* eq = dynamic_cast<TFormEQParametric*>(f.EQForm());
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->GetInstOwner(), Supports<IInstance>(RefOf(x.T->OutputEQ(2))).get());
    // The embedded editor fills its page as the page grows (it is laid out, not left at its first size).
    f.resize(1400, 900);
    QCoreApplication::processEvents();
    QWidget* eqPage = f.BlockTabs()->widget(0);
    EXPECT_GE(eq->width(), eqPage->width() - 8) << eq->width() << " in " << eqPage->width();
    // The mixer shows this output's column, beside the delay.
    auto* mixer = dynamic_cast<TFormMixer*>(f.MixerForm());
    ASSERT_TRUE(mixer);
    QWidget* column = qobject_cast<QWidget*>(mixer->GetChannelControl(ctOutput, 2));
    ASSERT_TRUE(column);
    EXPECT_TRUE(f.BlockTabs()->widget(1)->isAncestorOf(column));
    EXPECT_TRUE(f.Response()->isVisible());
    EXPECT_EQ(f.Response()->Selected(), 2);
    level = qobject_cast<TGainComponent*>(f.LevelControl());
    ASSERT_TRUE(level);
    x.T->OutputGains()->getChannels(2)->SetValueDB(-3.0f);
    // Channel 1 gets a different value, so a fader bound to the neighbouring output would fail the
    // check.
    x.T->OutputGains()->getChannels(1)->SetValueDB(-9.0f);
    EXPECT_NEAR(level->Value(), -3.0, 1e-4) << "the fader of output 3, not another";

    // The master stays whatever channel is chosen.
    auto* master = qobject_cast<TGainComponent*>(f.MasterControl());
    ASSERT_TRUE(master);
    EXPECT_TRUE(f.MasterGroup()->isAncestorOf(master));
    x.T->OutputGains()->GetMaster()->SetValueDB(-2.0f);
    EXPECT_NEAR(master->Value(), -2.0, 1e-4);
    // Switching to an input keeps the very same master widget rather than a rebuilt one.
    f.SelectChannel(1);
    EXPECT_EQ(f.MasterControl(), master);

    // Moving the fader on screen sets the model's gain of that channel.
    f.SelectChannel(3); // Output 2
    level = qobject_cast<TGainComponent*>(f.LevelControl());
    ASSERT_TRUE(level);
    // Typing alone does not commit. Return makes the box write -12 dB into output index 1, which
    // is tab 3.
    level->ValueBox()->setText(QStringLiteral("-12"));
    QTest::keyClick(level->ValueBox(), Qt::Key_Return);
    EXPECT_FLOAT_EQ(x.T->OutputGains()->getChannels(1)->GetValueDB(), -12.0f);

    f.SetView(TFormTarvo::vSetup);
    EXPECT_EQ(f.HeaderText(), QStringLiteral("Setup"));
}

// An editor form for a block class of the program, standing in for whichever one is built.
class TProbeForm : public TFormInstOwned {
public:
    static int Made;
    TProbeForm() { ++Made; }
};
int TProbeForm::Made = 0;

TEST(FormTarvo, EmbedsTheRegisteredEditorOfTheChosenChannelsBlockAndReusesIt)
{
    // Swaps the EQ form class's factory for one that builds counted probes. The saved factory is
    // put back once the fixture's scope has ended and its form is gone.
    const auto saved = EQParametricFormClass().Create;
    EQParametricFormClass().Create = [] { return static_cast<QObject*>(new TProbeForm); };
    TProbeForm::Made = 0;
    {
        TTarvoFixture x;
        TFormTarvo& f = *x.Form;
        f.SelectChannel(2);
        auto* eq = dynamic_cast<TProbeForm*>(f.EQForm());
        ASSERT_TRUE(eq);
        EXPECT_EQ(eq->GetInstOwner(), Supports<IInstance>(RefOf(x.T->OutputEQ(0))).get());
        // Tab 7 is output index 5 and tab 1 is input 2, so the same probe should be handed
        // OutputEQ(5) and then InputEQ(1).
        f.SelectChannel(7);
        EXPECT_EQ(f.EQForm(), eq) << "one form, handed the next block";
        EXPECT_EQ(eq->GetInstOwner(), Supports<IInstance>(RefOf(x.T->OutputEQ(5))).get());
        f.SelectChannel(1);
        EXPECT_EQ(eq->GetInstOwner(), Supports<IInstance>(RefOf(x.T->InputEQ(1))).get());
        // A single construction across three channel changes, on inputs and outputs alike, shows
        // the embedded editor is reused.
        EXPECT_EQ(TProbeForm::Made, 1);
    }
    EQParametricFormClass().Create = saved;
}

TEST(FormTarvo, ChannelTabsRenameTheChannelAndFollowRenames)
{
    TTarvoFixture x;
    TFormTarvo& f = *x.Form;
    struct Case {
        int Tab;
        QString Typed;
        QString Name;
    };
    // Each case types into a tab's caption editor and presses Return. Surrounding spaces are
    // trimmed, and an empty caption restores the default, so tab 2 goes back to "Output 1".
    const Case cases[] = {
        {2, "Top L", "Top L"},
        {2, "  Sub 1  ", "Sub 1"},
        {2, "", "Output 1"}, // an empty caption gives the default name back
        {1, "Right", "Right"},
    };
    for (const Case& c : cases) {
        QLineEdit* e = f.EditTabCaption(c.Tab);
        ASSERT_TRUE(e);
        e->setText(c.Typed);
        QTest::keyClick(e, Qt::Key_Return);
        // Tabs 0 and 1 are inputs. Every later tab maps to output Tab - 2.
        Ref<IChannel> ch = c.Tab < 2 ? x.Input(c.Tab) : x.Output(c.Tab - 2);
        EXPECT_EQ(ch->GetChName(), c.Name) << c.Typed.toStdString();
        EXPECT_EQ(f.ChannelTabs()->tabText(c.Tab), c.Name);
    }
    // Escape keeps the name.
    QLineEdit* e = f.EditTabCaption(3);
    e->setText(QStringLiteral("never"));
    // Escape abandons the edit, so output index 1 keeps its default name "Output 2".
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_EQ(x.Output(1)->GetChName(), QStringLiteral("Output 2"));

    // A rename from elsewhere (the unit, the mixer's pins) shows on the tab and the response's box.
    x.Output(4)->SetChName(QStringLiteral("Fill"));
    EXPECT_EQ(f.ChannelTabs()->tabText(6), QStringLiteral("Fill"));
    f.Response()->Refresh();
    EXPECT_EQ(f.Response()->Check(4)->text(), QStringLiteral("Fill"));
}

TEST(FormTarvo, CompleteResponseRedrawsOncePerBurstAndHidesUncheckedChannels)
{
    TTarvoFixture x;
    TFormTarvo& f = *x.Form;
    f.SelectChannel(2);
    TChannelGraph* g = f.Response();
    // One series and one check box per output, six in all.
    ASSERT_EQ(g->ChannelCount(), 6);
    g->Refresh();
    // Records a baseline redraw count, so the checks below count only the redraws caused by the
    // burst.
    const int before = g->Refreshes();
    // A burst of changes on three kinds of block: one redraw.
    x.T->OutputGains()->getChannels(2)->SetValueDB(-6.0f);
    x.T->OutputEQ(2)->getSOS(0, 0)->LoadValues(FPeak, 1000.0f, 6.0f, 2.0f);
    x.T->OutputGains()->getChannels(2)->SetValueDB(-8.0f);
    // Waits for the first redraw, then waits another 60 ms to confirm that no second redraw
    // follows the three changes.
    ASSERT_TRUE(waitUntil([&] { return g->Refreshes() == before + 1; }));
    QTest::qWait(60);
    EXPECT_EQ(g->Refreshes(), before + 1);
    // Output 3's curve carries the gain and the band's peak; output 1's is flat at 0 dB.
    const auto& out3 = g->Graph()->SeriesPoints(2);
    const auto& out1 = g->Graph()->SeriesPoints(0);
    ASSERT_FALSE(out3.empty());
    double peak = -1e9;
    for (const QPointF& p : out3)
        peak = std::max(peak, p.y());
    // The last gain of -8 dB plus the band's +6 dB peak gives a top of about -2 dB, within 0.1.
    EXPECT_NEAR(peak, -2.0, 0.1);
    // Output 1 has no gain or band change, so its first point stays at 0 dB.
    EXPECT_NEAR(out1.front().y(), 0.0, 1e-3);

    // Unchecking box 1 hides series 1 at once. The later gain change forces a second redraw, which
    // must keep the series hidden.
    g->Check(1)->setChecked(false);
    EXPECT_FALSE(g->Graph()->SeriesVisible(1));
    x.T->OutputGains()->getChannels(1)->SetValueDB(-1.0f);
    ASSERT_TRUE(waitUntil([&] { return g->Refreshes() == before + 2; }));
    EXPECT_FALSE(g->Graph()->SeriesVisible(1)) << "stays hidden across redraws";
    EXPECT_TRUE(g->Graph()->SeriesVisible(2));
}

TEST(FormTarvo, CompleteResponseFollowsAPresetTakingEffect)
{
    TTarvoFixture x;
    TFormTarvo& f = *x.Form;
    f.SelectChannel(2);
    IPreseteable* store = x.P->Store();
    ASSERT_TRUE(store);
    // Output 1 is shaped and captured into preset index 1, then reset to 0 dB and bypass, so the
    // graph first shows a flat curve.
    x.T->OutputGains()->getChannels(0)->SetValueDB(-6.0f);
    x.T->OutputEQ(0)->getSOS(0, 1)->LoadValues(FPeak, 500.0f, -9.0f, 1.0f);
    store->getPresets(1)->CaptureInstance();
    x.T->OutputGains()->getChannels(0)->SetValueDB(0.0f);
    x.T->OutputEQ(0)->getSOS(0, 1)->LoadValues(FBypass, 500.0f, 0.0f, 1.0f);
    TChannelGraph* g = f.Response();
    g->Refresh();
    ASSERT_NEAR(g->Graph()->SeriesPoints(0).front().y(), 0.0, 1e-3);
    // Choosing preset 2 for editing makes it take effect.
    store->SetEditPreset(1);
    ASSERT_NEAR(x.T->OutputGains()->getChannels(0)->GetValueDB(), -6.0f, 1e-3) << "the preset took effect";
    // At 20 Hz the gain and a little of the 500 Hz dip.
    ASSERT_TRUE(waitUntil([&] { return std::abs(g->Graph()->SeriesPoints(0).front().y() + 6.0) < 0.05; }));
    double dip = 0;
    for (const QPointF& p : g->Graph()->SeriesPoints(0))
        dip = std::min(dip, p.y());
    // The deepest point is the gain plus the band's dip: -6 + -9 = -15 dB, within 0.2.
    EXPECT_NEAR(dip, -15.0, 0.2);
    auto* fader = qobject_cast<TGainComponent*>(f.LevelControl());
    ASSERT_TRUE(fader);
    EXPECT_NEAR(fader->Value(), -6.0, 1e-3);
}

TEST(FormTarvo, CopyAndPasteAChannelInItsOwnFormat)
{
    TTarvoFixture x;
    TFormTarvo& f = *x.Form;
    // An empty clipboard makes the Paste button start disabled.
    QGuiApplication::clipboard()->clear();
    f.SelectChannel(2);
    EXPECT_FALSE(f.PasteButton()->isEnabled());
    // Band 3 of output 1's EQ and its 2.5 ms delay are the values the copy must carry.
    x.T->OutputEQ(0)->getSOS(0, 3)->LoadValues(FPeak, 2500.0f, -4.5f, 1.5f);
    x.T->OutputDelays()->setDelaysMs(0, 2.5);
    f.CopyButton()->click();
    EXPECT_TRUE(f.PasteButton()->isEnabled());
    f.SelectChannel(0);
    // The clipboard holds output data in the output format, so Paste stays disabled while an input
    // is shown.
    EXPECT_FALSE(f.PasteButton()->isEnabled()) << "an input takes no output";
    f.SelectChannel(5);
    ASSERT_TRUE(f.PasteButton()->isEnabled());
    // Pasting on tab 5 writes into output index 3, copying both the band and the delay. The source
    // keeps its own delay.
    f.PasteButton()->click();
    ISOS* band = x.T->OutputEQ(3)->getSOS(0, 3);
    EXPECT_FLOAT_EQ(band->GetFrec(), 2500.0f);
    EXPECT_FLOAT_EQ(band->GetGdB(), -4.5f);
    EXPECT_NEAR(x.T->OutputDelays()->getDelaysMs(3), 2.5, 0.05);
    EXPECT_NEAR(x.T->OutputDelays()->getDelaysMs(0), 2.5, 0.05);

    // Broken data under the right format changes nothing.
    auto* mime = new QMimeData;
    mime->setData(TClipboardService::MimeOf(QStringLiteral("Output_Tarvo")), "<Channel BlockCount=");
    QGuiApplication::clipboard()->setMimeData(mime);
    f.SelectChannel(6);
    ASSERT_TRUE(f.PasteButton()->isEnabled());
    f.PasteButton()->click();
    EXPECT_FLOAT_EQ(x.T->OutputEQ(4)->getSOS(0, 3)->GetGdB(), 0.0f);
}

TEST(FormTarvo, MetersLightAtTheirThresholds)
{
    TTarvoFixture x;
    TFormTarvo& f = *x.Form;
    // The output clip threshold is relative to the limiter's maximum. Limiter(1) belongs to output
    // 2, the channel of the K = 3 cases.
    const float outMax = x.T->Limiter(1)->GetMaxLevel();
    struct Case {
        int K; // input 1, input 2, output 1..6
        float Level;
        bool Signal, Clip;
    };
    // Thresholds from the cases: inputs light signal above -46 dB and clip above -0.5 dB. Outputs
    // light signal above -40 dB and clip above their limiter maximum minus 2.5 dB.
    const Case cases[] = {
        {0, -46.0f, false, false}, {0, -45.9f, true, false}, {1, -0.5f, true, false}, {1, -0.4f, true, true},
        {2, -40.0f, false, false}, {2, -39.9f, true, false},
        {3, outMax - 2.5f, true, false}, {3, outMax - 2.4f, true, true},
        {7, -100.0f, false, false},
    };
    const QColor signalOn = QColor::fromRgba(0xFF90F19E), signalOff = QColor::fromRgba(0xFF264E2B);
    const QColor clipOn = QColor::fromRgba(0xFFFB5353), clipOff = QColor::fromRgba(0xFF371616);
    for (const Case& c : cases) {
        Ref<IChannel> ch = c.K < 2 ? x.Input(c.K) : x.Output(c.K - 2);
        ch->SetChSignalLevel(c.Level);
        // Refreshes the meters by hand, so each case is checked right after its level is set.
        f.RefreshMeters();
        EXPECT_EQ(f.SignalColor(c.K), c.Signal ? signalOn : signalOff) << c.K << " " << c.Level;
        EXPECT_EQ(f.ClipColor(c.K), c.Clip ? clipOn : clipOff) << c.K << " " << c.Level;
    }
    // An output's clip light follows its own limiter's maximum.
    x.Output(1)->SetChSignalLevel(-10.0f);
    f.RefreshMeters();
    EXPECT_EQ(f.ClipColor(3), outMax - 2.5f < -10.0f ? clipOn : clipOff);

    // The hardware mute shows on the button; the timer rests while a button is held.
    x.Output(0)->SetChHWMute(true);
    f.RefreshMeters();
    EXPECT_TRUE(f.MuteButton(2)->isChecked());
    EXPECT_FALSE(f.MuteButton(3)->isChecked());
    EXPECT_TRUE(f.MeterTimer().isActive());
    // Holding a mute button down stops the meter timer, and releasing the button starts it again.
    QTest::mousePress(f.MuteButton(4), Qt::LeftButton);
    EXPECT_FALSE(f.MeterTimer().isActive());
    QTest::mouseRelease(f.MuteButton(4), Qt::LeftButton);
    EXPECT_TRUE(f.MeterTimer().isActive());
}

TEST(FormTarvo, PasswordIsExactlyFourDigits)
{
    struct Case {
        QString Password, Retyped, Message;
    };
    const QString format = QStringLiteral("Password must be a four digits number.");
    // Only exactly four ASCII digits pass. Signs, spaces, three or five digits and full-width
    // digits get the format message, and an empty entry gets its own message. Per the last case,
    // differing fields get the mismatch message even when the first field is empty.
    const Case cases[] = {
        {"1234", "1234", ""},
        {"0000", "0000", ""},
        {"abc1", "abc1", format},
        {"12345", "12345", format},
        {"123", "123", format},
        {"+123", "+123", format},
        {" 123", " 123", format},
        {"-123", "-123", format},
        {"１２３４", "１２３４", format}, // full-width digits are not ASCII digits
        {"", "", "Password cannot be empty."},
        {"1234", "1243", "Password fields are different."},
        {"", "1234", "Password fields are different."},
    };
    for (const Case& c : cases) {
        int code = -1;
        EXPECT_EQ(CheckTarvoPassword(c.Password, c.Retyped, &code), c.Message) << c.Password.toStdString();
        // On success the code is the number the digits read as, so "0000" yields 0.
        if (c.Message.isEmpty())
            EXPECT_EQ(code, c.Password.toInt());
    }
}

TEST(FormTarvo, LockSendsTheCodeAndCheckedFlagsAndFollowsTheUnitsFlags)
{
    TTarvoFixture x;
    TFormTarvo& f = *x.Form;
    // Collects the messages the form would show, so the refused entries can be counted.
    TRecordingPrompt prompt;
    SetPrompt(&prompt);
    std::vector<std::pair<int64_t, int64_t>> sent; // flags, code
    Ref<IMsgServer> s = x.P->Instance()->GetMsgServer();
    Ref<THandlerKey> key = Make<THandlerKey>();
    // Records the flags and code parameters of each password message the device's message server
    // dispatches. The handler is filed under key.
    s->RegisterMsgHandler(MsgDevicePasswordSet, [&](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
        sent.emplace_back(MsgParam<int64_t>(p, 1), MsgParam<int64_t>(p, 2)); // after the device
    }, key.get());

    f.SetView(TFormTarvo::vSetup);
    ASSERT_EQ(f.LockBoxCount(), 10);
    EXPECT_EQ(f.LockBox(1)->text(), QStringLiteral("CrossOvers"));
    EXPECT_EQ(f.LockBox(9)->text(), QStringLiteral("Store Presets"));
    EXPECT_EQ(f.LockButton()->text(), QStringLiteral("Lock"));

    // Refused entries send nothing.
    for (const char* bad : {"+123", " 123", "abc1"}) {
        f.PasswordBox()->setText(QString::fromUtf8(bad));
        f.RetypeBox()->setText(QString::fromUtf8(bad));
        f.LockButton()->click();
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(prompt.Messages.size(), 3);
    EXPECT_EQ(prompt.Messages.last(), QStringLiteral("Password must be a four digits number."));

    // Boxes 1 and 9 ("CrossOvers", "Store Presets") with code 0420 must produce the combined flags
    // expected below. The code arrives as the number 420.
    f.LockBox(1)->setChecked(true);
    f.LockBox(9)->setChecked(true);
    f.PasswordBox()->setText(QStringLiteral("0420"));
    f.RetypeBox()->setText(QStringLiteral("0420"));
    f.LockButton()->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 0x20000 | 0x2000040);
    EXPECT_EQ(sent[0].second, 420);
    // After a successful send the password box is emptied.
    EXPECT_TRUE(f.PasswordBox()->text().isEmpty());

    // The unit's flags: boxes show them and rest while any is set.
    x.P->Device()->SetPasswordFlags(0x40000 | 0x800000);
    EXPECT_TRUE(f.LockBox(2)->isChecked());
    EXPECT_TRUE(f.LockBox(7)->isChecked());
    EXPECT_FALSE(f.LockBox(1)->isChecked());
    EXPECT_FALSE(f.LockBox(0)->isEnabled());
    EXPECT_EQ(f.LockButton()->text(), QStringLiteral("Unlock"));
    x.P->Device()->SetPasswordFlags(0);
    EXPECT_TRUE(f.LockBox(0)->isEnabled());
    EXPECT_EQ(f.LockButton()->text(), QStringLiteral("Lock"));
    // Removes the handler before the captured vector goes out of scope, then clears the prompt for
    // later tests.
    s->UnregisterMsgOwner(key.get());
    SetPrompt(nullptr);
}

// The program's own form (not shared) goes with its device, whichever channel it shows.
TEST(FormTarvo, TheDevicesOwnFormGoesWithTheDevice)
{
    // A QPointer goes null when its object is destroyed, so it can watch the form after the device
    // is gone.
    QPointer<QObject> form;
    {
        Ref<TKanduObject> root = CreateTarvo();
        auto* p = dynamic_cast<TProcessor*>(root.get());
        // GetForm gives the device's own form, unlike the fixture's CreateNewForm.
        form = Supports<IInstForm>(RefOf(p->Instance()))->GetForm();
        auto* f = qobject_cast<TFormTarvo*>(form.data());
        ASSERT_TRUE(f);
        f->show();
        // Showing output 4 with block tab 2, its crossover page, builds the embedded output
        // editors before the device goes away.
        f->SelectChannel(5);
        f->BlockTabs()->setCurrentIndex(2);
        QTest::qWait(20);
    }
    EXPECT_TRUE(form.isNull());
    // Gives any timer left by the form time to fire after the form is gone.
    QTest::qWait(200); // no timer of the form runs on
}

// The block pages of the kind of channel never shown (an input's delay page, an output's
// crossover and limiter pages) go with the form too.
TEST(FormTarvo, LeavesNoWidgetBehind)
{
    // -1 leaves the default first input shown, 0 selects it explicitly and 5 selects an output, so
    // both kinds of page set get built.
    for (const int tab : {-1, 0, 5}) {
        // Snapshots every widget first, so only widgets made by this form count as left behind.
        const QWidgetList before = QApplication::allWidgets();
        {
            TTarvoFixture x;
            if (tab >= 0)
                x.Form->SelectChannel(tab);
            QTest::qWait(10);
        }
        // Widgets released with deleteLater disappear only once deferred-delete events are
        // processed, so those events are processed before the comparison.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList left;
        for (QWidget* w : QApplication::allWidgets())
            if (!before.contains(w))
                left << QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), w->objectName());
        EXPECT_TRUE(left.isEmpty()) << "tab " << tab << ": " << left.join(QStringLiteral(", ")).toStdString();
    }
}

TEST(FormTarvo, RenameAndPasteAreUndoSteps)
{
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    // Set before the fixture, so the form is built with the journal. It is cleared at the end, so
    // later tests run without one.
    TFormsEnv::Services.Journal = journal.get();
    {
        TTarvoFixture x;
        TFormTarvo& f = *x.Form;
        QLineEdit* e = f.EditTabCaption(2);
        e->setText(QStringLiteral("Top L"));
        QTest::keyClick(e, Qt::Key_Return);
        EXPECT_EQ(x.Output(0)->GetChName(), QStringLiteral("Top L"));
        f.SelectChannel(2);
        // The band is set directly on the model before the copy, so output index 1 can only get 5
        // dB through the paste.
        x.T->OutputEQ(0)->getSOS(0, 2)->LoadValues(FPeak, 800.0f, 5.0f, 2.0f);
        f.CopyChannel();
        f.SelectChannel(3);
        f.PasteChannel();
        EXPECT_FLOAT_EQ(x.T->OutputEQ(1)->getSOS(0, 2)->GetGdB(), 5.0f);
        ASSERT_TRUE(journal->CanUndo());
        // Undo runs newest first: the paste goes in one step, then the rename, and after that the
        // journal is empty. So the direct band change and the copy add no step of their own.
        ASSERT_TRUE(journal->Undo());
        EXPECT_FLOAT_EQ(x.T->OutputEQ(1)->getSOS(0, 2)->GetGdB(), 0.0f) << "the paste, in one step";
        ASSERT_TRUE(journal->Undo());
        EXPECT_EQ(x.Output(0)->GetChName(), QStringLiteral("Output 1"));
        EXPECT_EQ(f.ChannelTabs()->tabText(2), QStringLiteral("Output 1"));
        EXPECT_FALSE(journal->CanUndo());
    }
    TFormsEnv::Services.Journal = nullptr;
}

// What the editor changes is what the saved file holds, and what it opens with again.
TEST(FormTarvo, EditsOnTheEditorAreInTheSavedFile)
{
    // The file lives in a temporary directory that is removed when dir goes out of scope at the
    // test's end.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("edited.pkf"));
    {
        TProjectList list;
        list.CreateProject();
        Ref<IInstance> device = list.AddDeviceToCurrentZone(TarvoType);
        ASSERT_TRUE(device);
        // The form is declared after the list in this scope, so it is destroyed before the project
        // list it edits.
        std::unique_ptr<TFormTarvo> f(qobject_cast<TFormTarvo*>(Supports<IInstForm>(device)->CreateNewForm(true)));
        ASSERT_TRUE(f);
        // Tab 7 is output 6, index 5 in the model, which is the channel the loaded file is checked
        // for.
        f->SelectChannel(7);
        auto* fader = qobject_cast<TGainComponent*>(f->LevelControl());
        ASSERT_TRUE(fader);
        fader->ValueBox()->setText(QStringLiteral("-4.5"));
        QTest::keyClick(fader->ValueBox(), Qt::Key_Return);
        QLineEdit* e = f->EditTabCaption(7);
        e->setText(QStringLiteral("Sub"));
        QTest::keyClick(e, Qt::Key_Return);
        // Saves twice to the same file. The reloaded file must hold the later -6 dB, not the -4.5
        // dB of the first save.
        list.SaveProjectsToFile(file);
        // A second save after another edit holds that one too.
        fader->ValueBox()->setText(QStringLiteral("-6"));
        QTest::keyClick(fader->ValueBox(), Qt::Key_Return);
        list.SaveProjectsToFile(file);
    }
    TProjectList list;
    list.LoadProjectsFromFile(file);
    // Takes project 0, its first zone and that zone's first device, the only Tarvo added above.
    Ref<IInstance> device = list.getProject(0)->getChilds(0)->getChilds(0);
    ITarvoPreset* t = Supports<ITarvoPreset>(device).get();
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->OutputGains()->getChannels(5)->GetValueDB(), -6.0f, 1e-3);
    EXPECT_EQ(dynamic_cast<TProcessor*>(t)->Channels()->getOutputs(5)->GetChName(), QStringLiteral("Sub"));
}

} // namespace
