// The fader and the equalizer graph, driven through their widgets.
#include "app/channelgraph.h"
#include "app/eqgraphparam.h"
#include "app/formgain.h"
#include "app/gaincomponent.h"
#include "dsp/channel_response.h"
#include "dsp/gains.h"
#include "instances/nh_channels.h"
#include "instances/nh_instance.h"

#include <QCheckBox>
#include "app/model/globals_intf.h"
#include "dsp/eq_graph_rules.h"

#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QDeadlineTimer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include "editor_test_util.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Fader

TEST(GainComponent, TypedValuesParseOrShowTheMessageAndRestore)
{
    // Messages the component shows while this scope lives collect in prompt.P.Messages. The end of
    // the test checks that only the rejected entries added any.
    TPromptScope prompt;
    TGainComponent g;
    int reports = 0;
    // Counts how often the component reports a change. Each check below compares the count with a
    // snapshot, so reports from setup never matter.
    g.OnChange = [&](TGainComponent*) { ++reports; };
    g.SetValue(-6);
    EXPECT_EQ(g.ValueBox()->text(), "-6.00 dB");

    // Each text is typed and entered, then paired with the value it must parse to. The cases cover
    // a comma or a point as the decimal mark, an optional dB unit and the m suffix ("700m" gives
    // 0.7). Out-of-range entries clamp: "-200" gives -100 and "40" gives 10.
    struct TCase {
        const char* Text;
        double Want;
    } const accepted[] = {{"1,5", 1.5}, {"1.5", 1.5}, {"-3", -3}, {"-12 dB", -12}, {"5 dB", 5},
                          {"700m", 0.7}, {"-200", -100}, {"40", 10}};
    for (const TCase& c : accepted) {
        const int before = reports;
        // enter comes from the test utilities. One call produces exactly one report per accepted
        // text.
        enter(g.ValueBox(), c.Text);
        EXPECT_DOUBLE_EQ(g.Value(), c.Want) << c.Text;
        EXPECT_EQ(reports, before + 1) << c.Text;
        // The slider holds the value in integer steps, so an entry of -12 must move it to
        // lround(-12 * Steps). A value that reached the box but not the slider would fail here.
        EXPECT_EQ(g.Track()->value(), int(std::lround(c.Want * TGainComponent::Steps))) << c.Text;
        // Re-formatted and selected, ready for the next entry.
        EXPECT_EQ(g.ValueBox()->selectedText(), g.ValueBox()->text()) << c.Text;
    }
    // Accepted texts, clamped ones included, must raise no message.
    EXPECT_TRUE(prompt.P.Messages.isEmpty());

    // This gives a known value that the rejected texts must leave alone.
    g.SetValue(2.25);
    const int before = reports;
    // The list covers letters, an unknown suffix, an empty entry and a unit other than dB. Each
    // must restore "2.25 dB" in the box.
    for (const char* bad : {"abc", "1M", "", "3 Hz"}) {
        enter(g.ValueBox(), bad);
        EXPECT_EQ(g.ValueBox()->text(), "2.25 dB") << bad;
        EXPECT_DOUBLE_EQ(g.Value(), 2.25) << bad;
    }
    // Rejected entries must never report.
    EXPECT_EQ(reports, before);
    // The message repeats the text exactly as typed, so the empty entry yields "Invalid value "
    // with its trailing space.
    EXPECT_EQ(prompt.P.Messages,
              QStringList({"Invalid value abc", "Invalid value 1M", "Invalid value ", "Invalid value 3 Hz"}));
}

TEST(GainComponent, ADragOnTheTrackReportsOncePerBurst)
{
    TGainComponent g;
    int reports = 0;
    double reported = 0;
    g.OnChange = [&](TGainComponent* c) {
        ++reports;
        reported = c->Value();
    };
    // Values from the model never report back.
    g.SetValue(-20);
    g.SetMute(true);
    g.SetInvert(true);
    // This gives any deferred report time to fire, so a count of zero really means the setters
    // stay silent.
    QTest::qWait(30);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(g.Mute() && g.Invert());

    // Ten slider moves walk the value from -19 dB up to -10 dB in quick succession, as a drag
    // would.
    for (int i = 1; i <= 10; ++i)
        g.Track()->setValue((-20 + i) * TGainComponent::Steps);
    EXPECT_DOUBLE_EQ(g.Value(), -10); // the value follows at once
    EXPECT_EQ(g.ValueBox()->text(), "-10.00 dB");
    EXPECT_EQ(reports, 0);
    // The report arrives only after a delay and once for the whole burst. It carries the last
    // value, -10.
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }, 2000));
    // The extra wait shows that no second report trails the first.
    QTest::qWait(30);
    EXPECT_EQ(reports, 1);
    EXPECT_DOUBLE_EQ(reported, -10);

    // Toggles report at once; a fader without an invert button never reads inverted.
    g.MuteButton()->click();
    // Mute was set to true by the model above. One click turns it off and counts as the second
    // report, without waiting for the delay.
    EXPECT_EQ(reports, 2);
    EXPECT_FALSE(g.Mute());
    // With false as its second argument, the fader is built without an invert button. SetInvert
    // then has no visible effect.
    TGainComponent master(nullptr, false);
    EXPECT_EQ(master.InvertButton(), nullptr);
    master.SetInvert(true);
    EXPECT_FALSE(master.Invert());
    // Limits clamp what is already shown.
    g.SetLimits(-30, -15);
    // The -10 dB value lies above the new upper limit of -15, so it is pulled down to -15.
    EXPECT_DOUBLE_EQ(g.Value(), -15);
}

// ---------------------------------------------------------------------------------------------
// Equalizer graph

struct TEqFixture {
    // Builds n bands at a 48 kHz sample rate. Each starts bypassed at EqDefaultBandFrequency for
    // its index among n.
    explicit TEqFixture(int n)
    {
        for (int k = 0; k < n; ++k) {
            Bands.push_back(NewSOS());
            Bands.back()->SetFSample(48000);
            Bands.back()->LoadValues(FBypass, EqDefaultBandFrequency(k, n), 0, 1);
        }
        Graph.resize(900, 450);
        // The graph reads its bands through these lambdas. The lookup returns nullptr for any
        // index outside the vector. The lambdas capture this, so the fixture must outlive the
        // graph.
        Graph.SetSource({[this] { return int(Bands.size()); },
                         [this](int k) { return k >= 0 && k < int(Bands.size()) ? Bands[size_t(k)].get() : nullptr; },
                         {}, NewFrequencyHandler(48000, 200)});
        // Every drag must open and close exactly one gesture. These counters let the tests check
        // that.
        Graph.SetGestureHooks([this] { ++Begins; }, [this] { ++Ends; });
        // The graph is shown so that mouse events reach it. Tests that drag wait for it to be
        // exposed first.
        Graph.show();
    }
    // Bands is declared before Graph, so the graph is destroyed first. Its lambdas therefore never
    // see freed bands.
    std::vector<Ref<ISOS>> Bands;
    TEQGraphParam Graph;
    int Begins = 0, Ends = 0;
};

TEST(EQGraphParam, DraggingAFrequencyHandleIsOneGestureAndTheBandFollows)
{
    TEqFixture fx(5);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.Graph));
    TEQGraphParam& g = fx.Graph;
    ISOS& band = *fx.Bands[2];
    // Band 2 becomes a peak at 1000 Hz. ReloadNow makes the handle reflect it at once, before the
    // mouse press reads the handle's position.
    band.LoadValues(FPeak, 1000, 0, 2);
    g.ReloadNow();
    int changes = 0;
    band.SetOnChange([&](ISOS&) { ++changes; });

    // A handle's position is in (frequency, dB) coordinates. ToWidget turns it into the pixel to
    // press on.
    QPoint at = g.ToWidget(g.Handle(g.FrequencyHandleOf(2))).toPoint();
    QTest::mousePress(&g, Qt::LeftButton, {}, at);
    EXPECT_EQ(g.SelectedBand(), 2);
    for (int step = 1; step <= 10; ++step) {
        // Up and to the right, the last steps beyond the top of the frame.
        at = g.ToWidget({1000 * std::pow(1.2, step), 3.0 * step}).toPoint();
        QTest::mouseMove(&g, at);
        EXPECT_EQ(changes, step) << "one change per step";
        // The tolerance is 1% of the target frequency, so 12 Hz at step 1.
        EXPECT_NEAR(band.GetFrec(), 1000 * std::pow(1.2, step), 1000 * std::pow(1.2, step) * 0.01);
        EXPECT_LE(band.GetGdB(), TEqBandLimits::MaxGdB);
        // The gain follows the pointer until TEqBandLimits::MaxGdB, then stays there while the
        // pointer goes higher.
        EXPECT_NEAR(band.GetGdB(), std::min(3.0 * step, double(TEqBandLimits::MaxGdB)), 0.2);
        // The handle sits on the band as stored.
        EXPECT_EQ(g.Handle(g.FrequencyHandleOf(2)), QPointF(band.GetFrec(), band.GetGdB()));
    }
    QTest::mouseRelease(&g, Qt::LeftButton, {}, at);
    // Ten moves between one press and one release must form a single gesture.
    EXPECT_EQ(fx.Begins, 1);
    EXPECT_EQ(fx.Ends, 1);
    // The band was already a peak, so dragging keeps its type.
    EXPECT_EQ(band.GetTipoFiltro(), FPeak);

    // The curve follows after its short delay: the peak is there.
    ASSERT_TRUE(waitUntil([&] { return !g.SeriesPoints(0).empty(); }, 2000));
    EXPECT_TRUE(waitUntil(
        [&] {
            double peak = -1e9;
            for (QPointF p : g.SeriesPoints(0))
                peak = std::max(peak, p.y());
            return std::abs(peak - band.GetGdB()) < 1.0;
        },
        2000));
}

TEST(EQGraphParam, QHandleBelowItsBandAndBypassPromotionThroughTheWidget)
{
    TEqFixture fx(5);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.Graph));
    TEQGraphParam& g = fx.Graph;

    // A bypassed first band dragged up becomes a low shelf; the last one a high shelf; a middle
    // one a peak.
    struct TCase {
        int Band;
        TFilterType Want;
        float WantQ;
    } const cases[] = {{0, FLowShelving, 0.707f}, {4, FHighShelving, 0.707f}, {1, FPeak, 2.0f}};
    // Each case drags a bypassed band's frequency handle straight up to 9 dB, keeping its
    // frequency. The resulting filter type and Q are then checked.
    for (const TCase& c : cases) {
        const QPointF h = g.Handle(g.FrequencyHandleOf(c.Band));
        QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget(h).toPoint());
        QTest::mouseMove(&g, g.ToWidget({h.x(), 9}).toPoint());
        QTest::mouseRelease(&g, Qt::LeftButton, {}, g.ToWidget({h.x(), 9}).toPoint());
        EXPECT_EQ(fx.Bands[size_t(c.Band)]->GetTipoFiltro(), c.Want) << "band " << c.Band;
        EXPECT_FLOAT_EQ(fx.Bands[size_t(c.Band)]->GetQ(), c.WantQ) << "band " << c.Band;
    }

    // The Q handle sits where a drag gives the band's Q back.
    ISOS& b = *fx.Bands[1];
    const QPointF qh = g.Handle(g.QHandleOf(1));
    // EqHandleQ maps the Q handle's x position, relative to the band's frequency, back to a Q. The
    // handle's own position must give the band's current Q within 1e-3.
    EXPECT_NEAR(*EqHandleQ(float(qh.x()), b.GetFrec()), b.GetQ(), 1e-3);
    // Dragged below its band's frequency: Q 10.
    QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget(qh).toPoint());
    // This moves the Q handle to half the band's frequency, keeping its height.
    QTest::mouseMove(&g, g.ToWidget({b.GetFrec() / 2, qh.y()}).toPoint());
    QTest::mouseRelease(&g, Qt::LeftButton, {}, g.ToWidget({b.GetFrec() / 2, qh.y()}).toPoint());
    EXPECT_FLOAT_EQ(b.GetQ(), 10);
    EXPECT_EQ(b.GetTipoFiltro(), FPeak);
    // The three promotions and the Q drag add up to four gestures, each opened and closed once.
    EXPECT_EQ(fx.Begins, 4);
    EXPECT_EQ(fx.Ends, 4);
}

TEST(EQGraphParam, ARefusedFilterEndsTheDragAndItsGesture)
{
    TEqFixture fx(3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.Graph));
    TEQGraphParam& g = fx.Graph;
    ISOS& band = *fx.Bands[1];
    // The unit has no room for another filter: the form ends the drag at the first step.
    QObject::connect(&g, &TEQGraphParam::bandDragged, &g, [&] { g.ReleaseDrag(); });
    const QPointF h = g.Handle(g.FrequencyHandleOf(1));
    QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget(h).toPoint());
    QTest::mouseMove(&g, g.ToWidget({h.x(), 6}).toPoint());
    // The first move is applied before the release happens, so the band reaches about 6 dB.
    const float afterFirst = band.GetGdB();
    QTest::mouseMove(&g, g.ToWidget({h.x() * 2, 12}).toPoint());
    QTest::mouseRelease(&g, Qt::LeftButton, {}, g.ToWidget({h.x() * 2, 12}).toPoint());
    // The second move, to twice the frequency and 12 dB, must change nothing.
    EXPECT_FLOAT_EQ(band.GetGdB(), afterFirst);
    EXPECT_NEAR(afterFirst, 6, 0.2);
    // The gesture closes exactly once, even though the drag ended early.
    EXPECT_EQ(fx.Begins, 1);
    EXPECT_EQ(fx.Ends, 1);
    // After the release, no handle is being dragged.
    EXPECT_EQ(g.DraggedHandle(), -1);
}

TEST(EQGraphParam, BurstsOfChangesRedrawTheCurveOnce)
{
    TEqFixture fx(5);
    TEQGraphParam& g = fx.Graph;
    // This lets the initial curve update pass before the baseline is taken.
    QTest::qWait(30);
    const int before = g.CurveUpdates();
    // Twenty gain changes, each followed by Reload, must produce a single curve update.
    for (int i = 0; i < 20; ++i) {
        fx.Bands[2]->SetGdB(float(i) / 2);
        g.Reload();
    }
    ASSERT_TRUE(waitUntil([&] { return g.CurveUpdates() == before + 1; }, 2000));
    // The extra wait shows that no second update follows.
    QTest::qWait(40);
    EXPECT_EQ(g.CurveUpdates(), before + 1);
    // Handles follow at once.
    EXPECT_EQ(g.Handle(g.FrequencyHandleOf(2)).y(), 9.5);
}

// ---------------------------------------------------------------------------------------------
// Handlers of instance-owned forms

// A form that counts one message on its owner and, on demand, on another block's server.
class TCountingForm : public TFormInstOwned {
public:
    // This is the message id the form listens for, on its owner or on another instance's server.
    static constexpr QUuid Ping = guid("{6B1E2C7D-3A4F-4E58-9C0B-1D2E3F405162}");
    // The counter belongs to the test. Every handler captures this pointer and increments what it
    // points to.
    int* Count;
    explicit TCountingForm(int* count) : Count(count) {}
    void ListenTo(IInstance* other) { Listen(other->GetMsgServer().get(), {Ping}, [c = Count](const TMsgParams&) { ++*c; }); }
    void LeaveOther(IInstance* other) { Leave(other); }

protected:
    // Runs when the owner changes and registers the Ping handler through ListenToOwner. The test
    // expects at most one such handler, on the current owner only.
    void OwnerChanged(IInstance*) override { ListenToOwner({Ping}, [c = Count](const TMsgParams&) { ++*c; }); }
};

TEST(FormInstOwned, HandlersFollowTheOwnerAndGoWithTheForm)
{
    Ref<IInstance> a = CreateInstance(nullptr, NewMsgServer());
    Ref<IInstance> b = CreateInstance(nullptr, NewMsgServer());
    Ref<IInstance> other = CreateInstance(nullptr, NewMsgServer());
    int count = 0;
    auto ping = [&](const Ref<IInstance>& i) {
        const int before = count;
        // Sends Ping on one instance's server. ping returns how many handlers ran in response.
        i->GetMsgServer()->NotifyMsg(nullptr, TCountingForm::Ping);
        return count - before;
    };
    // The form is created with new so that deleting it can be tested below.
    auto* form = new TCountingForm(&count);
    EXPECT_EQ(ping(a), 0) << "no owner yet";
    form->SetInstOwner(a.get());
    EXPECT_EQ(ping(a), 1);
    form->SetInstOwner(b.get());
    EXPECT_EQ(ping(a), 0) << "the previous owner's handler stays behind";
    EXPECT_EQ(ping(b), 1) << "one handler, not one per owner change";
    // Setting the same owner again still leaves exactly one handler on it.
    form->SetInstOwner(b.get());
    EXPECT_EQ(ping(b), 1) << "the same owner again registers nothing more";

    form->ListenTo(other.get());
    EXPECT_EQ(ping(other), 1);
    form->LeaveOther(other.get());
    EXPECT_EQ(ping(other), 0);
    // Leave takes only the handler on the other instance and keeps the owner's.
    EXPECT_EQ(ping(b), 1) << "leaving another block keeps the owner's handler";

    form->SetInstOwner(nullptr);
    EXPECT_EQ(ping(b), 0);
    form->SetInstOwner(a.get());
    // Deleting the form must remove its handler from its last owner, a.
    delete form;
    EXPECT_EQ(ping(a), 0) << "a form that goes leaves its owner";
}

// ---------------------------------------------------------------------------------------------
// Gain stage form

TEST(FormGain, FollowsTheStageAndAppliesItsFaders)
{
    Ref<IGains> gains = CreateGains(DefaultCreateRec());
    // The gain stage also exposes IInstance. The form takes that as its owner, and locking goes
    // through it.
    Ref<IInstance> inst = Supports<IInstance>(gains);
    ASSERT_TRUE(inst);
    gains->SetNChannels(2);
    TFormGain form;
    form.SetInstOwner(inst.get());
    ASSERT_EQ(form.FaderCount(), 2);
    // The master fader stays hidden until the stage has a master.
    EXPECT_FALSE(form.MasterFader()->isVisibleTo(&form));

    // Growing to four names the new faders in order; shrinking drops them from the end.
    gains->SetNChannels(4);
    ASSERT_EQ(form.FaderCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form.Fader(i)->ChName(), QStringLiteral("Channel %1").arg(i + 1));
    // For outputs, index -1 means the master fader. An index past the last channel gives nullptr.
    EXPECT_EQ(form.GetChannelControl(ctOutput, 3), form.Fader(3));
    EXPECT_EQ(form.GetChannelControl(ctOutput, -1), form.MasterFader());
    EXPECT_EQ(form.GetChannelControl(ctOutput, 4), nullptr);

    // The model shows on the fader...
    gains->getChannels(2)->SetValueDB(-7.5f);
    gains->getChannels(2)->SetMute(true);
    EXPECT_DOUBLE_EQ(form.Fader(2)->Value(), -7.5);
    EXPECT_TRUE(form.Fader(2)->Mute());
    EXPECT_EQ(form.Fader(2)->ValueBox()->text(), "-7.50 dB");
    // ...and a typed value reaches the model.
    enter(form.Fader(1)->ValueBox(), "-3,25");
    EXPECT_FLOAT_EQ(gains->getChannels(1)->GetValueDB(), -3.25f);
    EXPECT_FLOAT_EQ(gains->getChannels(0)->GetValueDB(), 0);

    // The master appears with the stage's master, without an invert button.
    gains->SetHasMaster(true);
    EXPECT_TRUE(form.MasterFader()->isVisibleTo(&form));
    EXPECT_EQ(form.MasterFader()->ChName(), "MASTER");
    EXPECT_EQ(form.MasterFader()->InvertButton(), nullptr);
    enter(form.MasterFader()->ValueBox(), "-6");
    EXPECT_FLOAT_EQ(gains->GetMaster()->GetValueDB(), -6);

    // Locking disables every fader.
    inst->SetIsLocked(true);
    for (int i = 0; i < form.FaderCount(); ++i)
        EXPECT_FALSE(form.Fader(i)->isEnabled());
    EXPECT_FALSE(form.MasterFader()->isEnabled());
    inst->SetIsLocked(false);
    EXPECT_TRUE(form.Fader(0)->isEnabled());

    gains->SetNChannels(1);
    EXPECT_EQ(form.FaderCount(), 1);
    // Once detached from its owner, the form shows no faders, even after the stage grows to three
    // channels.
    form.SetInstOwner(nullptr);
    gains->SetNChannels(3);
    EXPECT_EQ(form.FaderCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Channel graph

TEST(ChannelGraph, OneCurvePerChannelWithChecksSelectionAndRenames)
{
    Ref<IInstance> owner = CreateInstance(nullptr, NewMsgServer());
    Ref<IGains> gains = CreateGains(DefaultCreateRec());
    gains->SetNChannels(3);
    Ref<IHasChannels> holder = CreateHasChannels(nullptr, owner.get(), 0, 3);
    // The gain stage's own instance is added to each channel's block list below.
    IInstance* stage = dynamic_cast<TBlockBase*>(gains.object())->Instance();
    for (int i = 0; i < 3; ++i) {
        // The channels sit at 0, -6 and -12 dB, so each curve's level identifies its channel.
        gains->getChannels(i)->SetValueDB(-6.0f * i);
        Ref<IChannel> ch = holder->CreateChannel(gains->getChannels(i), i, ctOutput, false);
        ch->AddBlock(stage);
        ch->SetChName(QStringLiteral("Out %1").arg(i + 1));
    }
    Ref<IFrequencyHandler> grid = NewFrequencyHandler(48000, 50);
    TChannelGraph g;
    g.resize(600, 360);
    g.SetChannels(holder.get(), ctOutput, grid);
    ASSERT_EQ(g.ChannelCount(), 3);
    ASSERT_EQ(g.Graph()->SeriesCount(), 3);
    // Each curve is the channel's sum, point for point; an index slip would show here as
    // another channel's level.
    for (int i = 0; i < 3; ++i) {
        // ChannelResponse computes the expected curve for the channel on the same grid.
        const TChannelResponse r = ChannelResponse(*holder->getOutputs(i), grid);
        const auto& pts = g.Graph()->SeriesPoints(i);
        ASSERT_EQ(pts.size(), r.DB.size()) << i;
        for (size_t k = 0; k < pts.size(); ++k) {
            EXPECT_FLOAT_EQ(float(pts[k].x()), r.Freq[k]);
            EXPECT_FLOAT_EQ(float(pts[k].y()), r.DB[k]);
        }
        // A plain gain gives a flat curve, so point 10 sits at -6·i dB.
        EXPECT_NEAR(pts[10].y(), -6.0 * i, 1e-4);
        EXPECT_EQ(g.Check(i)->text(), QStringLiteral("Out %1").arg(i + 1));
    }

    // Unchecking a channel's box hides only that channel's curve.
    g.Check(1)->setChecked(false);
    EXPECT_FALSE(g.Graph()->SeriesVisible(1));
    EXPECT_TRUE(g.Graph()->SeriesVisible(0));
    // The selected channel's curve is drawn 3 wide, and the others 1 wide.
    g.SetSelected(2);
    EXPECT_EQ(g.Graph()->SeriesWidth(2), 3);
    EXPECT_EQ(g.Graph()->SeriesWidth(0), 1);

    // Model changes and renames, many at once, redraw once.
    const int before = g.Refreshes();
    holder->getOutputs(0)->SetChName(QStringLiteral("Left"));
    for (int k = 0; k < 10; ++k) {
        gains->getChannels(0)->SetValueDB(-1.0f * k);
        g.Invalidate();
    }
    ASSERT_TRUE(waitUntil([&] { return g.Refreshes() == before + 1; }, 2000));
    QTest::qWait(20);
    EXPECT_EQ(g.Refreshes(), before + 1);
    EXPECT_EQ(g.Check(0)->text(), "Left");
    // The last value set is -1·9 = -9 dB, so the refreshed curve shows that.
    EXPECT_NEAR(g.Graph()->SeriesPoints(0)[10].y(), -9, 1e-4);
    // The refresh keeps series 1 hidden.
    EXPECT_FALSE(g.Graph()->SeriesVisible(1)) << "a refresh keeps what the user unchecked";
}

TEST(ChannelGraph, ContrastRatioOfKnownPairs)
{
    struct TCase {
        QColor A, B;
        double Want;
    } const cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, // the lightest grey that still reads on white
        {QColor(0xFF, 0x00, 0x00), Qt::white, 4.0},
    };
    // Results must match within 0.01. Black on white gives 21 in either order, a colour on itself
    // gives 1, and pure red on white gives 4.0.
    for (const TCase& c : cases)
        EXPECT_NEAR(ContrastRatio(c.A, c.B), c.Want, 0.01) << c.A.name().toStdString() << " on " << c.B.name().toStdString();
}

// The legend's names in their curves' colours read on the window, the palette's pale colours
// (ivory, khaki, light green) included, on a light and on a dark window.
TEST(ChannelGraph, LegendNamesReadOnTheWindow)
{
    Ref<IInstance> owner = CreateInstance(nullptr, NewMsgServer());
    Ref<IGains> gains = CreateGains(DefaultCreateRec());
    const int n = 8; // every colour of the palette
    gains->SetNChannels(n);
    Ref<IHasChannels> holder = CreateHasChannels(nullptr, owner.get(), 0, n);
    IInstance* stage = dynamic_cast<TBlockBase*>(gains.object())->Instance();
    for (int i = 0; i < n; ++i)
        holder->CreateChannel(gains->getChannels(i), i, ctOutput, false)->AddBlock(stage);
    // The same channels are checked on a light grey window and on a dark one.
    for (const QColor window : {QColor(0xEF, 0xEF, 0xEF), QColor(0x30, 0x30, 0x30)}) {
        TChannelGraph g;
        QPalette p = g.palette();
        p.setColor(QPalette::Window, window);
        // The window text is black on the light window and white on the dark one.
        p.setColor(QPalette::WindowText, window.lightness() > 128 ? Qt::black : Qt::white);
        g.setPalette(p);
        g.SetChannels(holder.get(), ctOutput, NewFrequencyHandler(48000, 50));
        ASSERT_EQ(g.ChannelCount(), n);
        for (int i = 0; i < n; ++i) {
            const QColor text = g.Check(i)->palette().color(QPalette::WindowText);
            // Each legend entry's text colour must reach kLegendContrast against the window, and
            // the entry must stay enabled.
            EXPECT_GE(ContrastRatio(text, window), kLegendContrast) << "channel " << i << " on " << window.name().toStdString();
            EXPECT_TRUE(g.Check(i)->isEnabled()) << i;
        }
    }
}

} // namespace
