// The equalizer and mixer editors driven through their widgets: typed boxes, the graph's drag
// as one journal step, the deferred full-pool message, locks, following the block, copy and
// paste through the clipboard service.
#include "app/app_services.h"
#include "app/blockedits.h"
#include "app/eqgraphparam.h"
#include "app/formeqparametric.h"
#include "app/formmixer.h"
#include "app/gaincomponent.h"
#include "app/multigainscomponent.h"
#include "dsp/eq_graph_rules.h"
#include "dsp/equ_parametric.h"
#include "dsp/mixer.h"
#include "instances/nh_undo.h"
#include "models/tarvo/tarvo.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "editor_test_util.h"

#include <cmath>

namespace {

// Counts one message type on a block's server.
struct TCounter {
    TCounter(IInstance* inst, const QUuid& type) : Server(inst->GetMsgServer())
    {
        Server->RegisterMsgHandler(type, [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) { ++Count; }, Key.get());
    }
    ~TCounter() { Server->UnregisterMsgOwner(Key.get()); }
    struct TKey : TKanduObject {
        KANDU_OBJECT("TCounterKey")
    };
    Ref<TKanduObject> Key = Make<TKey>();
    Ref<IMsgServer> Server;
    int Count = 0;
};

template <class I>
IInstance* instanceOf(I* block)
{
    return dynamic_cast<TBlockBase*>(dynamic_cast<TKanduObject*>(block))->Instance();
}

// A Tarvo whose editors work with a journal and the clipboard.
struct TTarvoFixture {
    TTarvoFixture()
    {
        Tarvo = CreateTarvo();
        T = dynamic_cast<TTarvo*>(Tarvo.get());
        Clipboard = new TClipboardService(QGuiApplication::clipboard(), qApp);
        Services.Clipboard = Clipboard;
        Services.Journal = Journal.get();
    }
    ~TTarvoFixture() { delete Clipboard.data(); }
    Ref<TKanduObject> Tarvo;
    TTarvo* T = nullptr;
    Ref<TUndoJournal> Journal = Make<TUndoJournal>();
    QPointer<TClipboardService> Clipboard;
    TEditorServices Services;
};

// ---------------------------------------------------------------------------------------------
// Equalizer form

struct TEqForm {
    explicit TEqForm(TTarvoFixture& fx, int output = 0) : Eq(fx.T->OutputEQ(output))
    {
        Form.SetServices(&fx.Services);
        Form.SetInstOwner(instanceOf(Eq));
        Form.resize(900, 520);
        Form.show();
    }
    ISOS& Band(int k) const { return *Eq->getSOS(0, k); }
    TEQGraphParam& G() const { return *Form.Graph(); }
    IEqualizer* Eq;
    TFormEQParametric Form;
};

TEST(FormEQParametric, BoxesTakeTypedNumbersOrShowTheMessageAndTheStoredValues)
{
    TPromptScope prompt;
    TTarvoFixture fx;
    TEqForm f(fx);
    ASSERT_EQ(f.Form.BandBox()->count(), 13);
    EXPECT_EQ(f.Form.TypeBox()->count(), 9);
    EXPECT_EQ(f.Form.TypeBox()->itemText(4), "Low Shelving");
    f.Form.SelectBand(2);
    f.Band(2).LoadValues(FPeak, 1000, -3, 2);
    TCounter changes(instanceOf(f.Eq), MsgEQBandChanged);

    struct TCase {
        QLineEdit* Box;
        const char* Text;
        float F, G, Q; // the band after the entry
        const char* Shown;
    } const accepted[] = {
        {f.Form.FrequencyBox(), "2,5k", 2500, -3, 2, "2500.00 Hz"},
        {f.Form.FrequencyBox(), "1.2 kHz", 1200, -3, 2, "1200.00 Hz"},
        {f.Form.FrequencyBox(), "700", 700, -3, 2, "700.00 Hz"},
        {f.Form.GainBox(), "12 dB", 700, 12, 2, "12.00 dB"},
        {f.Form.GainBox(), "-3,5", 700, -3.5f, 2, "-3.50 dB"},
        {f.Form.QBox(), "700m", 700, -3.5f, 0.7f, "0.70"},
        {f.Form.QBox(), "10", 700, -3.5f, 10, "10.00"},
    };
    for (const TCase& c : accepted) {
        const int before = changes.Count;
        enter(c.Box, c.Text);
        EXPECT_FLOAT_EQ(f.Band(2).GetFrec(), c.F) << c.Text;
        EXPECT_FLOAT_EQ(f.Band(2).GetGdB(), c.G) << c.Text;
        EXPECT_FLOAT_EQ(f.Band(2).GetQ(), c.Q) << c.Text;
        EXPECT_EQ(f.Band(2).GetTipoFiltro(), FPeak) << c.Text;
        EXPECT_EQ(changes.Count, before + 1) << "one band change per Enter: " << c.Text;
        EXPECT_EQ(c.Box->text(), c.Shown) << c.Text;
    }
    EXPECT_TRUE(prompt.P.Messages.isEmpty());
    EXPECT_EQ(fx.Journal->StepCount(), size_t(std::size(accepted)));

    // Refused: unreadable, another unit, outside what a drag reaches. The band keeps its values
    // and every box shows them again.
    const struct {
        QLineEdit* Box;
        const char* Text;
    } refused[] = {{f.Form.FrequencyBox(), "abc"}, {f.Form.FrequencyBox(), ""},   {f.Form.FrequencyBox(), "3.50 m"},
                   {f.Form.FrequencyBox(), "1M"},  {f.Form.FrequencyBox(), "25k"}, {f.Form.FrequencyBox(), "10"},
                   {f.Form.GainBox(), "30 dB"},     {f.Form.GainBox(), "-41"},     {f.Form.QBox(), "0"},
                   {f.Form.QBox(), "11"},           {f.Form.QBox(), "nan"}};
    for (const auto& c : refused) {
        prompt.P.Messages.clear();
        const int before = changes.Count;
        enter(c.Box, c.Text);
        EXPECT_EQ(prompt.P.Messages, QStringList{"The parameters introduced are not valid"}) << c.Text;
        EXPECT_EQ(changes.Count, before) << c.Text;
        EXPECT_FLOAT_EQ(f.Band(2).GetFrec(), 700) << c.Text;
        EXPECT_EQ(f.Form.FrequencyBox()->text(), "700.00 Hz") << c.Text;
        EXPECT_EQ(f.Form.GainBox()->text(), "-3.50 dB") << c.Text;
        EXPECT_EQ(f.Form.QBox()->text(), "10.00") << c.Text;
    }

    // Leaving a box with an unentered text shows the stored value again.
    f.Form.GainBox()->setText("5");
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(f.Form.GainBox(), &out);
    EXPECT_EQ(f.Form.GainBox()->text(), "-3.50 dB");
    EXPECT_FLOAT_EQ(f.Band(2).GetGdB(), -3.5f);

    // The type list applies at once, one change; the boxes' values go with an Enter.
    const int before = changes.Count;
    f.Form.TypeBox()->activated(int(FLowPass));
    f.Form.TypeBox()->setCurrentIndex(int(FLowPass));
    EXPECT_EQ(f.Band(2).GetTipoFiltro(), FLowPass);
    EXPECT_EQ(changes.Count, before + 1);
}

TEST(FormEQParametric, FollowsTheBlockAndSelectsBandsFromTheGraph)
{
    TTarvoFixture fx;
    TEqForm f(fx);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Form));
    // A band changed elsewhere (a unit, a key write) shows in the boxes and on its handle.
    f.Form.SelectBand(4);
    f.Band(4).LoadValues(FHighShelving, 4321, 6, 0.9f);
    EXPECT_EQ(f.Form.FrequencyBox()->text(), "4321.00 Hz");
    EXPECT_EQ(f.Form.TypeBox()->currentText(), "High Shelving");
    EXPECT_EQ(f.G().Handle(f.G().FrequencyHandleOf(4)), QPointF(4321, 6));
    // The curve follows after its short delay.
    ASSERT_TRUE(waitUntil([&] { return !f.G().SeriesPoints(0).empty() && f.G().SeriesPoints(0).back().y() > 5; }, 2000));

    // A type beyond the list leaves the list blank.
    f.Band(4).LoadValues(FPeakAddapt, 4321, 6, 0.9f);
    EXPECT_EQ(f.Form.TypeBox()->currentIndex(), -1);

    // Pressing a handle selects its band in the selector.
    QTest::mouseClick(&f.G(), Qt::LeftButton, {}, f.G().ToWidget(f.G().Handle(f.G().FrequencyHandleOf(7))).toPoint());
    EXPECT_EQ(f.Form.SelectedBand(), 7);

    // Fewer bands rebuild the selector and the handles.
    f.Eq->SetNBands(5);
    EXPECT_EQ(f.Form.BandBox()->count(), 5);
    EXPECT_EQ(f.G().HandleCount(), 10);
    EXPECT_EQ(f.Form.SelectedBand(), 4);

    // Locked: nothing to press, type or paste; unlocked again: all back.
    instanceOf(f.Eq)->SetIsLocked(true);
    EXPECT_FALSE(f.G().isEnabled());
    EXPECT_FALSE(f.Form.FrequencyBox()->isEnabled());
    EXPECT_FALSE(f.Form.TypeBox()->isEnabled());
    EXPECT_FALSE(f.Form.PasteButton()->isEnabled());
    instanceOf(f.Eq)->SetIsLocked(false);
    EXPECT_TRUE(f.G().isEnabled());
    EXPECT_TRUE(f.Form.FrequencyBox()->isEnabled());
}

TEST(FormEQParametric, ADragIsOneJournalStepAndUndoRestoresTheBandInOneChange)
{
    TTarvoFixture fx;
    TEqForm f(fx);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Form));
    TEQGraphParam& g = f.G();
    const float f0 = f.Band(2).GetFrec();
    TCounter changes(instanceOf(f.Eq), MsgEQBandChanged);

    QPoint at = g.ToWidget(g.Handle(g.FrequencyHandleOf(2))).toPoint();
    QTest::mousePress(&g, Qt::LeftButton, {}, at);
    for (int step = 1; step <= 10; ++step) {
        at = g.ToWidget({f0 * std::pow(1.15, step), 2.5 * step}).toPoint();
        QTest::mouseMove(&g, at);
    }
    QTest::mouseRelease(&g, Qt::LeftButton, {}, at);
    EXPECT_EQ(changes.Count, 10);
    // A bypassed middle band dragged off 0 dB became a peak of Q 2.
    EXPECT_EQ(f.Band(2).GetTipoFiltro(), FPeak);
    EXPECT_FLOAT_EQ(f.Band(2).GetQ(), 2);
    EXPECT_NEAR(f.Band(2).GetGdB(), 20, 0.3);
    ASSERT_EQ(fx.Journal->StepCount(), 1u);

    ASSERT_TRUE(fx.Journal->Undo());
    EXPECT_EQ(changes.Count, 11) << "the band comes back in one change";
    EXPECT_EQ(f.Band(2).GetTipoFiltro(), FBypass);
    EXPECT_FLOAT_EQ(f.Band(2).GetFrec(), f0);
    EXPECT_FLOAT_EQ(f.Band(2).GetGdB(), 0);
    EXPECT_EQ(g.Handle(g.FrequencyHandleOf(2)), QPointF(f0, 0));
    EXPECT_EQ(f.Form.SelectedBand(), 2);
    EXPECT_EQ(f.Form.GainBox()->text(), "0.00 dB");

    // A Q handle dragged below its band's frequency gives Q 10; a bypassed first band dragged up
    // becomes a low shelf: each drag one step. (The band is moved first where no other handle
    // covers its Q handle.)
    f.Band(2).LoadValues(FPeak, 2000, 0, 2);
    const QPointF q = g.Handle(g.QHandleOf(2));
    ASSERT_EQ(g.HandleAt(g.ToWidget(q)), g.QHandleOf(2));
    QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget(q).toPoint());
    QTest::mouseMove(&g, g.ToWidget({1000, q.y()}).toPoint());
    QTest::mouseRelease(&g, Qt::LeftButton, {}, g.ToWidget({1000, q.y()}).toPoint());
    EXPECT_FLOAT_EQ(f.Band(2).GetQ(), 10);
    const QPointF h0 = g.Handle(g.FrequencyHandleOf(0));
    QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget(h0).toPoint());
    QTest::mouseMove(&g, g.ToWidget({h0.x(), 6}).toPoint());
    QTest::mouseRelease(&g, Qt::LeftButton, {}, g.ToWidget({h0.x(), 6}).toPoint());
    EXPECT_EQ(f.Band(0).GetTipoFiltro(), FLowShelving);
    EXPECT_FLOAT_EQ(f.Band(0).GetQ(), 0.707f);
    EXPECT_EQ(fx.Journal->StepCount(), 2u) << "the undone step went, two new ones";
}

TEST(FormEQParametric, AFullPoolEndsTheDragAndTellsAfterTheMouseEvent)
{
    TPromptScope prompt;
    // A block of its own with a pool of one place: the second audible band does not fit.
    Ref<IEqualizer> eq = _CreateEQParametric(DefaultCreateRec(), CreateGain, _GetFrequencyGen());
    eq->SetNBands(5);
    Supports<ISOSContainer>(eq)->SetSOSPool(NewSOSPool(1));
    eq->getSOS(0, 1)->SetTipoFiltro(FPeak);
    TFormEQParametric form;
    int begins = 0, ends = 0;
    form.SetInstOwner(instanceOf(eq.get()));
    form.Graph()->SetGestureHooks([&] { ++begins; }, [&] { ++ends; });
    form.resize(900, 520);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TEQGraphParam& g = *form.Graph();

    const QPointF h = g.Handle(g.FrequencyHandleOf(3));
    QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget(h).toPoint());
    // Sent synchronously, as the mouse event arrives: the message waits for the event to end.
    QMouseEvent move(QEvent::MouseMove, g.ToWidget({h.x(), 8}), g.mapToGlobal(g.ToWidget({h.x(), 8})), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&g, &move);
    EXPECT_TRUE(prompt.P.Messages.isEmpty());
    EXPECT_EQ(g.DraggedHandle(), -1);
    EXPECT_EQ(ends, 1) << "the drag's gesture closed";
    waitUntil([&] { return !prompt.P.Messages.isEmpty(); }, 2000);
    EXPECT_EQ(prompt.P.Messages, QStringList{"Maximum filters reached!"});
    EXPECT_EQ(eq->getSOS(0, 3)->GetTipoFiltro(), FBypass);
    // The rest of that mouse gesture changes nothing.
    const float gain = eq->getSOS(0, 3)->GetGdB();
    QTest::mouseMove(&g, g.ToWidget({h.x() * 2, 14}).toPoint());
    QTest::mouseRelease(&g, Qt::LeftButton, {}, g.ToWidget({h.x() * 2, 14}).toPoint());
    EXPECT_FLOAT_EQ(eq->getSOS(0, 3)->GetGdB(), gain);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);

    // The form holds no count on its block: the block goes, the form lets go of it.
    eq = nullptr;
    EXPECT_EQ(form.GetInstOwner(), nullptr);
    EXPECT_EQ(form.BandBox()->count(), 0);
    EXPECT_EQ(g.HandleCount(), 0);
}

TEST(FormEQParametric, CopiesAndPastesTheWholeEqualizerThroughTheClipboard)
{
    TTarvoFixture fx;
    TEqForm a(fx, 0), b(fx, 1);
    fx.Clipboard->SetData({{QStringLiteral("text/plain"), "nothing"}});
    EXPECT_FALSE(b.Form.PasteButton()->isEnabled()) << "nothing of the format on the clipboard";
    a.Band(3).LoadValues(FPeak, 640, -4.5f, 0.9f);
    a.Band(12).LoadValues(FHighShelving, 9000, 3, 0.707f);
    a.Form.CopyButton()->click();
    EXPECT_TRUE(fx.Clipboard->HasFormat(QStringLiteral("CF_Equalizer")));
    EXPECT_TRUE(b.Form.PasteButton()->isEnabled());
    TCounter changes(instanceOf(b.Eq), MsgEQBandChanged);
    b.Form.PasteButton()->click();
    for (int k : {3, 12}) {
        EXPECT_EQ(b.Band(k).GetTipoFiltro(), a.Band(k).GetTipoFiltro()) << k;
        EXPECT_FLOAT_EQ(b.Band(k).GetFrec(), a.Band(k).GetFrec()) << k;
        EXPECT_FLOAT_EQ(b.Band(k).GetGdB(), a.Band(k).GetGdB()) << k;
        EXPECT_FLOAT_EQ(b.Band(k).GetQ(), a.Band(k).GetQ()) << k;
    }
    EXPECT_GT(changes.Count, 0);
    // The paste is one step; undo puts output 2's bands back.
    ASSERT_EQ(fx.Journal->StepCount(), 1u);
    ASSERT_TRUE(fx.Journal->Undo());
    EXPECT_EQ(b.Band(3).GetTipoFiltro(), FBypass);
    EXPECT_EQ(b.Band(12).GetTipoFiltro(), FBypass);

    // Data of the format that is not an equalizer's changes nothing.
    fx.Clipboard->SetData({{QStringLiteral("CF_Equalizer"), QByteArray("\xff\xfe<broken", 9)}});
    ASSERT_TRUE(b.Form.PasteButton()->isEnabled());
    b.Form.PasteButton()->click();
    EXPECT_EQ(b.Band(3).GetTipoFiltro(), FBypass);
    EXPECT_EQ(b.Eq->GetNBands(), 13);
    EXPECT_EQ(fx.Journal->StepCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Mixer form

TEST(FormMixer, PanelsPerOutputFadersPerInputFollowingTheMixer)
{
    Ref<IMixer> m = CreateMixer(DefaultCreateRec());
    m->SetNInputs(2);
    m->SetNOutputs(2);
    IInstance* inst = instanceOf(m.get());
    TFormMixer form;
    form.SetInstOwner(inst);
    ASSERT_EQ(form.PanelCount(), 2);
    EXPECT_EQ(form.Panel(1)->Title(), "Output 2");
    EXPECT_EQ(form.Fader(0, 1)->ChName(), "Input 2");
    EXPECT_FALSE(form.MasterFader()->isVisibleTo(&form));

    // Growing keeps the faders there and adds panels and faders at 0 dB.
    m->getOutputChannels(1, 0)->SetValueDB(-7.5f);
    m->SetNOutputs(6);
    m->SetNInputs(4);
    ASSERT_EQ(form.PanelCount(), 6);
    for (int o = 0; o < 6; ++o)
        ASSERT_EQ(form.Panel(o)->Count(), 4) << o;
    EXPECT_EQ(form.Panel(5)->Title(), "Output 6");
    EXPECT_DOUBLE_EQ(form.Fader(1, 0)->Value(), -7.5);
    EXPECT_DOUBLE_EQ(form.Fader(5, 3)->Value(), 0);
    EXPECT_EQ(form.GetChannelControl(ctOutput, 5), form.Panel(5));
    EXPECT_EQ(form.GetChannelControl(ctOutput, 6), nullptr);

    // Model to fader, typed value to the crosspoint as one change.
    m->getOutputChannels(3, 2)->SetMute(true);
    EXPECT_TRUE(form.Fader(3, 2)->Mute());
    TCounter changes(inst, MsgMixerGainChanged);
    enter(form.Fader(2, 1)->ValueBox(), "-3,25");
    EXPECT_FLOAT_EQ(m->getOutputChannels(2, 1)->GetValueDB(), -3.25f);
    EXPECT_EQ(changes.Count, 1);
    form.Fader(2, 1)->InvertButton()->click();
    EXPECT_TRUE(m->getOutputChannels(2, 1)->GetInvert());
    EXPECT_FLOAT_EQ(m->getOutputChannels(2, 1)->GetValueDB(), -3.25f);

    // Renaming an input fader renames the block's pin, and every panel shows it.
    form.Fader(0, 1)->NameBox()->setText("Right");
    Q_EMIT form.Fader(0, 1)->NameBox()->editingFinished();
    EXPECT_EQ(Supports<IInstBlock>(RefOf(inst))->getInputs(1)->GetPinName(), "Right");
    EXPECT_EQ(form.Fader(4, 1)->ChName(), "Right");

    // Master while in use; lock disables every fader.
    m->SetHasMaster(true);
    EXPECT_TRUE(form.MasterFader()->isVisibleTo(&form));
    enter(form.MasterFader()->ValueBox(), "-6");
    EXPECT_FLOAT_EQ(m->GetMaster()->GetValueDB(), -6);
    inst->SetIsLocked(true);
    EXPECT_FALSE(form.Fader(0, 0)->isEnabled());
    EXPECT_FALSE(form.MasterFader()->isEnabled());
    inst->SetIsLocked(false);
    EXPECT_TRUE(form.Fader(5, 3)->isEnabled());

    // Shrinking drops panels from the end; a folded panel hides its faders.
    m->SetNOutputs(2);
    EXPECT_EQ(form.PanelCount(), 2);
    form.Panel(0)->Header()->click();
    EXPECT_TRUE(form.Panel(0)->Collapsed());
    EXPECT_FALSE(form.Panel(0)->Body()->isVisibleTo(&form));

    // The mixer goes while its form is open: the form lets go of it.
    m = nullptr;
    EXPECT_EQ(form.GetInstOwner(), nullptr);
    EXPECT_EQ(form.PanelCount(), 0);
}

TEST(FormMixer, ATrackDragIsOneJournalStep)
{
    TTarvoFixture fx;
    TFormMixer form;
    form.SetServices(&fx.Services);
    IInstance* inst = instanceOf(fx.T->Mixer());
    form.SetInstOwner(inst);
    form.resize(700, 500);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TGainComponent* fader = form.Fader(2, 0);
    ASSERT_TRUE(fader);
    QSlider* track = fader->Track();
    // A drag in bursts with pauses: reports in between, one gesture from press to release.
    track->setSliderDown(true);
    for (int burst = 1; burst <= 3; ++burst) {
        for (int i = 1; i <= 5; ++i)
            track->setValue(-(burst * 5 + i) * TGainComponent::Steps / 2);
        QTest::qWait(30);
    }
    track->setValue(-12 * TGainComponent::Steps);
    track->setSliderDown(false);
    EXPECT_FLOAT_EQ(fx.T->Mixer()->getOutputChannels(2, 0)->GetValueDB(), -12);
    ASSERT_EQ(fx.Journal->StepCount(), 1u);
    ASSERT_TRUE(fx.Journal->Undo());
    EXPECT_FLOAT_EQ(fx.T->Mixer()->getOutputChannels(2, 0)->GetValueDB(), 0);
    EXPECT_DOUBLE_EQ(fader->Value(), 0);
}

} // namespace
