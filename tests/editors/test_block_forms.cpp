// The crossover, dynamics and delay editors driven through their widgets: typed values, the
// block's own messages, lock, copy and paste, undo steps, and what a connected unit receives.
#include "app/blockedits.h"
#include "app/formdelay.h"
#include "app/formgain.h"
#include "app/gaincomponent.h"
#include "app/formlimitercompressor.h"
#include "app/formxover.h"
#include "app/model/globals_intf.h"
#include "app/model/typed_number.h"
#include "core/wait_helper.h"
#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "dsp/delays.h"
#include "dsp/gains.h"
#include "dsp/dynamics.h"
#include "dsp/xover.h"
#include "instances/nh_keys.h"
#include "instances/nh_undo.h"
#include "models/processor/processor.h"
#include "osc/osc_method.h"
#include "osc/osc_server.h"
#include "tests/dsp/block_test_util.h"
#include "tests/dsp/processor_sink.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include "editor_test_util.h"

// gtest uses this overload to print QString values, quoted, in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A test processor on a byte-sink unit, with the program's services: a journal and the
// clipboard. What the unit receives is kept, decoded.
struct TBench : TProcessorSink {
    // Members initialise in declaration order. Clipboard and Journal must exist before Services,
    // which takes their addresses.
    TRecordingPrompt Prompt;
    Ref<TUndoJournal> Journal = Make<TUndoJournal>();
    TClipboardService Clipboard{QGuiApplication::clipboard()};
    TEditorServices Services{&Clipboard, Journal.get()};

    // The bench's prompt is installed globally for the bench's lifetime. The destructor clears it,
    // so no later code calls a destroyed prompt.
    TBench() { SetPrompt(&Prompt); }
    ~TBench() { SetPrompt(nullptr); }
    IInstance* Block(const char* name) const
    {
        // The block is looked up by name and the requested interface is queried from it. As<I>
        // does the same for any interface I.
        return Processor->BlockByName(QLatin1String(name))->Query<IInstance>().get();
    }
    template <class I>
    I* As(const char* name) const
    {
        return Processor->BlockByName(QLatin1String(name))->Query<I>().get();
    }
    // The messages sent to an address since the last call.
    std::vector<Ref<IOSCMethod>> Take(const char* address)
    {
        // Waits up to 5 s for paced sends to drain, so queued messages are counted; the wait
        // result is ignored. Only messages to the given address are returned, but all of Sent is
        // cleared, so messages to other addresses are dropped too.
        WaitUntil([] { return PendingPacedSends() == 0; }, 5000);
        std::vector<Ref<IOSCMethod>> out;
        for (const Ref<IOSCMethod>& m : Sent)
            if (QLatin1String(m->OSCMethodAddress()) == QLatin1String(address))
                out.push_back(m);
        Sent.clear();
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Faders

TEST(FormGain, AFaderDragIsOneUndoStepAndEachChangeReachesTheUnit)
{
    TBench B;
    TFormGain form(&B.Services);
    form.SetInstOwner(B.Block("Outputs"));
    IGains* gains = B.As<IGains>("Outputs");
    ASSERT_TRUE(gains);
    ASSERT_GE(form.FaderCount(), 3);
    const float before = gains->getChannels(2)->GetValueDB();
    // Called once first to discard whatever the setup sent, so the later Take counts only the
    // drag.
    B.Take("/out3/gain");

    QSlider* track = form.Fader(2)->Track();
    const size_t steps = B.Journal->StepCount();
    // setSliderDown together with the emitted pressed and released signals stands in for a mouse
    // drag. The five moves step down by 3, 6, 9, 12 and 15, which is 45 in all, and the journal
    // must record them as one step.
    track->setSliderDown(true);
    emit track->sliderPressed();
    for (int k = 1; k <= 5; ++k)
        track->setValue(track->value() - 3 * k);
    track->setSliderDown(false);
    emit track->sliderReleased();
    const float after = gains->getChannels(2)->GetValueDB();
    EXPECT_LT(after, before);
    EXPECT_EQ(B.Journal->StepCount(), steps + 1) << "press to release is one step";
    EXPECT_FALSE(B.Take("/out3/gain").empty()) << "the unit follows the drag";

    ASSERT_TRUE(B.Journal->Undo());
    EXPECT_FLOAT_EQ(gains->getChannels(2)->GetValueDB(), before);
    ASSERT_TRUE(B.Journal->Redo());
    EXPECT_FLOAT_EQ(gains->getChannels(2)->GetValueDB(), after);

    // The master fader too.
    if (gains->GetHasMaster()) {
        QSlider* master = form.MasterFader()->Track();
        const float m0 = gains->GetMaster()->GetValueDB();
        const size_t s0 = B.Journal->StepCount();
        master->setSliderDown(true);
        emit master->sliderPressed();
        master->setValue(master->value() - 10);
        master->setValue(master->value() - 10);
        master->setSliderDown(false);
        emit master->sliderReleased();
        EXPECT_EQ(B.Journal->StepCount(), s0 + 1);
        ASSERT_TRUE(B.Journal->Undo());
        EXPECT_FLOAT_EQ(gains->GetMaster()->GetValueDB(), m0);
    }
}

// ---------------------------------------------------------------------------------------------
// Crossover

struct TXOverFixture {
    TBench B;
    // In-class initialisers run in declaration order: B is built first, so X and Form see a
    // complete bench.
    IXOver* X = B.As<IXOver>("XOver 1");
    TFormXOver Form{&B.Services};
    TXOverFixture() { Form.SetInstOwner(B.Block("XOver 1")); }
    IInstance* Block() const { return B.Block("XOver 1"); }
};

TEST(FormXOver, DefaultsFamiliesAndTypedValues)
{
    TXOverFixture f;
    // FcBox(true) and OrderBox(true) belong to the low pass; the cases below read LowPass when Low
    // is true. By default the low pass shows 10000 and the high pass shows 100, both at order 0.
    EXPECT_EQ(f.Form.FcBox(false)->text(), "100");
    EXPECT_EQ(f.Form.FcBox(true)->text(), "10000");
    EXPECT_EQ(f.Form.OrderBox(false)->text(), "0");
    EXPECT_EQ(f.Form.OrderBox(true)->text(), "0");
    QStringList entries;
    for (int i = 0; i < f.Form.FamilyBox(true)->count(); ++i)
        entries << f.Form.FamilyBox(true)->itemText(i);
    EXPECT_EQ(entries, (QStringList{"Bypass", "Butterworth", "Linkwith-Riley", "Bessel"}));

    // Each entry maps to its family number on either side.
    const int32_t low[] = {XBypass, XButtL, XLRL, XBesselL};
    const int32_t high[] = {XBypass, XButtH, XLRH, XBesselH};
    // Entries run from 3 down to 0, setting both boxes and checking both cuts for each entry.
    // Bypass is therefore applied last to each side.
    for (int e = 3; e >= 0; --e) {
        f.Form.FamilyBox(true)->setCurrentIndex(e);
        emit f.Form.FamilyBox(true)->activated(e);
        f.Form.FamilyBox(false)->setCurrentIndex(e);
        emit f.Form.FamilyBox(false)->activated(e);
        EXPECT_EQ(f.X->getVias(0, 0).LowPass.FTipo, low[e]) << e;
        EXPECT_EQ(f.X->getVias(0, 0).HighPass.FTipo, high[e]) << e;
    }
    // Only the low pass returns to Butterworth (entry 1). The high pass stays bypassed, which is
    // why the last two cases expect order 0 on that side.
    f.Form.FamilyBox(true)->setCurrentIndex(1);
    emit f.Form.FamilyBox(true)->activated(1);

    struct TCase {
        bool Low;
        bool Order; // the "N" box, else "fc"
        const char* Text;
        double Stored; // NaN: refused with the message
        const char* Shown;
    };
    // NaN marks a refused entry, since no stored value applies to it.
    const double no = std::nan("");
    // Cases run in order, and Shown depends on the last accepted value. "12" is stored as 8, so
    // later refusals keep "8". "1234.6" rounds to 1235, and the refusals after it keep "1235".
    const TCase cases[] = {
        {true, true, "4", 4, "4"},       {true, true, "12", 8, "8"},       {true, true, "2.5", no, "8"},
        {true, true, "-1", no, "8"},     {true, false, "2,5k", 2500, "2500"}, {true, false, "1k", 1000, "1000"},
        {true, false, "12 kHz", 12000, "12000"}, {true, false, "1234.6", 1235, "1235"},
        {true, false, "700m", no, "1235"}, {true, false, "25000", no, "1235"}, {true, false, "abc", no, "1235"},
        {true, false, "", no, "1235"},   {true, false, "1M", no, "1235"},
        // A bypassed cut keeps order 0 whatever is typed.
        {false, true, "4", 0, "0"},      {false, false, "80", 80, "80"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        f.B.Prompt.Messages.clear();
        QLineEdit* box = c.Order ? f.Form.OrderBox(c.Low) : f.Form.FcBox(c.Low);
        enter(box, QLatin1String(c.Text));
        const TXOverCorte cut = c.Low ? f.X->getVias(0, 0).LowPass : f.X->getVias(0, 0).HighPass;
        // A refused entry yields exactly one message, "Invalid value " followed by the typed text,
        // and the box goes back to its previous text.
        if (std::isnan(c.Stored)) {
            EXPECT_EQ(f.B.Prompt.Messages, QStringList{QStringLiteral("Invalid value ") + QLatin1String(c.Text)});
        } else {
            EXPECT_TRUE(f.B.Prompt.Messages.isEmpty());
            EXPECT_DOUBLE_EQ(c.Order ? double(cut.FN) : double(cut.FFc), c.Stored);
        }
        EXPECT_EQ(box->text(), QLatin1String(c.Shown));
    }
    // The graph is the way's response on its grid.
    Ref<IFrequencyHandler> grid = f.X->GetFrequencyHandler();
    const auto& points = f.Form.Graph()->SeriesPoints(0);
    ASSERT_EQ(int(points.size()), grid->getResponsePointCount());
    for (int k = 0; k < grid->getResponsePointCount(); k += 37)
        EXPECT_NEAR(points[size_t(k)].y(), std::clamp(double(f.X->getResponseDB(0, k)), -40.0 - 64, 24.0 + 64), 1e-6);
}

TEST(FormXOver, NoRoomInThePoolShowsTheMessageLaterAndTheStoredWay)
{
    // A local prompt is used instead of a bench, because this crossover is built directly with its
    // own small section pool.
    TRecordingPrompt prompt;
    SetPrompt(&prompt);
    Ref<IXOver> x = _CreateXOver(DefaultCreateRec(), _GetFrequencyGen());
    x->SetNVias(1);
    // A pool of four sections. With both cuts at order 4 the way uses 4 sections, which fills the
    // pool, so the later order 8 on the low pass cannot be allocated.
    Supports<ISOSContainer>(x)->SetSOSPool(NewSOSPool(4));
    TFormXOver form;
    form.SetInstOwner(Supports<IInstance>(x).get());
    form.FamilyBox(true)->setCurrentIndex(1);
    form.FamilyBox(false)->setCurrentIndex(1);
    enter(form.OrderBox(true), "4");
    enter(form.OrderBox(false), "4");
    ASSERT_EQ(XOverWaySections(x->getVias(0, 0)), 4);
    enter(form.OrderBox(true), "8");
    EXPECT_TRUE(prompt.Messages.isEmpty()) << "shown after the edit, not inside it";
    // The message is delivered only when events are processed. The low pass stays at order 4, and
    // its box returns to "4".
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.Messages, QStringList{"Maximum filters reached!"});
    EXPECT_EQ(x->getVias(0, 0).LowPass.FN, 4);
    EXPECT_EQ(form.OrderBox(true)->text(), "4");
    // The form is unbound and the prompt cleared before x, form and prompt are destroyed at the
    // end of the scope.
    form.SetInstOwner(nullptr);
    SetPrompt(nullptr);
}

TEST(FormXOver, FollowsLocksCopiesAndUndoesThroughTheJournal)
{
    TXOverFixture f;
    TVia a;
    a.LowPass = {4, 2000, XLRL};
    a.HighPass = {2, 80, XButtH};
    // A change made on the block itself, not through the form, updates the fc, order and family
    // widgets on both sides.
    ASSERT_TRUE(f.X->setVias(0, 0, a));
    EXPECT_EQ(f.Form.FcBox(true)->text(), "2000");
    EXPECT_EQ(f.Form.OrderBox(false)->text(), "2");
    EXPECT_EQ(f.Form.FamilyBox(true)->currentText(), "Linkwith-Riley");
    EXPECT_EQ(f.Form.FamilyBox(false)->currentText(), "Butterworth");

    f.B.Take("/out1/xover");
    enter(f.Form.FcBox(true), "3k");
    const auto sent = f.B.Take("/out1/xover");
    ASSERT_EQ(sent.size(), 1u);
    // One typed frequency sends exactly one message, whose parameter 6 carries the low-pass
    // frequency. It also makes one journal step, and undoing that step sends one more message.
    EXPECT_FLOAT_EQ(sent[0]->OSCParameters(6)->AsFloat(), 3000.f) << "LFrec";
    ASSERT_EQ(f.B.Journal->StepCount(), 1u);
    ASSERT_TRUE(f.B.Journal->Undo());
    EXPECT_EQ(f.X->getVias(0, 0), a);
    EXPECT_EQ(f.Form.FcBox(true)->text(), "2000");
    EXPECT_EQ(f.B.Take("/out1/xover").size(), 1u) << "the unit follows the undo";

    // Copy, change, paste: one step back to the copy.
    f.Form.CopyButton()->click();
    ASSERT_TRUE(f.B.Clipboard.HasFormat("CF_XOver"));
    enter(f.Form.OrderBox(true), "8");
    const TVia b = f.X->getVias(0, 0);
    ASSERT_NE(b, a);
    const size_t steps = f.B.Journal->StepCount();
    f.Form.PasteButton()->click();
    EXPECT_EQ(f.X->getVias(0, 0), a);
    EXPECT_EQ(f.Form.OrderBox(true)->text(), "4");
    EXPECT_EQ(f.B.Journal->StepCount(), steps + 1);
    ASSERT_TRUE(f.B.Journal->Undo());
    EXPECT_EQ(f.X->getVias(0, 0), b);

    // Broken or foreign clipboards leave the way as it is.
    const QByteArray good = f.Form.Edits().CopyBytes();
    // Well formed but cut short: no ways at all, which a load would apply.
    const QByteArray truncated("<CF_XOver Class=\"TXOver\" NVias=\"0\" NFiltrosVia=\"13\"/>");
    // Four bad payloads: cut off inside an attribute, binary bytes, a valid but empty way list,
    // and another class. Each paste must leave way b unchanged and add no journal step.
    for (const QByteArray& bytes : {QByteArray("<CF_XOver Class=\"TXOver\" NVias"), QByteArray("\x01\x02garbage"),
                                    truncated, QByteArray(good).replace("TXOver\"", "TDelay\"")}) {
        SCOPED_TRACE(bytes.left(40).toStdString());
        f.B.Clipboard.SetData({{"CF_XOver", bytes}});
        const size_t before = f.B.Journal->StepCount();
        f.Form.PasteButton()->click();
        EXPECT_EQ(f.X->getVias(0, 0), b);
        EXPECT_EQ(f.B.Journal->StepCount(), before);
    }

    // Locking disables the editing widgets and Paste, but Copy stays enabled because copying
    // leaves the block unchanged. Unlocking enables them again.
    f.Block()->SetIsLocked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{f.Form.FcBox(true), f.Form.OrderBox(false), f.Form.FamilyBox(true),
                                                      f.Form.PasteButton()})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(f.Form.CopyButton()->isEnabled());
    f.Block()->SetIsLocked(false);
    EXPECT_TRUE(f.Form.FcBox(true)->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Dynamics

struct TDynamicsFixture {
    TBench B;
    ILimiterCompressor* D = B.As<ILimiterCompressor>("Comp / Lim 1");
    TFormLimiterCompressor Form{&B.Services};
    TDynamicsFixture()
    {
        Form.resize(900, 420);
        Form.SetInstOwner(Block());
    }
    IInstance* Block() const { return B.Block("Comp / Lim 1"); }
};

TEST(FormLimiterCompressor, TypedThresholdsFollowTheBlockRules)
{
    TDynamicsFixture f;
    using F = TFormLimiterCompressor;
    // The limiter is enabled and set to -10 dB before the compressor is switched on, so the first
    // cases are bounded by a limiter at -10 dB.
    f.Form.Switch(F::sLimiter)->click();
    ASSERT_TRUE(f.D->GetLimiter_Enabled());
    enter(f.Form.ThresholdBox(F::bLimiter), "-10");
    f.Form.Switch(F::sCompressor)->click();

    // Traced: compressor -5 is held at limiter -10 minus 0.1, giving -10.10. Limiter -60 is raised
    // to -40, then to compressor -30 plus 0.1, giving -29.90. Limiter 7 is capped at 5.00. Lineal
    // -10 is held at compressor -30 minus 0.1, giving -30.10.
    struct TCase {
        int Box;
        const char* Text;
        const char* Shown; // after the block's rules; the old text when refused
        bool Refused;
    } const cases[] = {
        {F::bCompressor, "-20", "-20.00 dB", false},
        {F::bCompressor, "-5", "-10.10 dB", false}, // at most the limiter - 0.1
        {F::bCompressor, "-2,5 dB", "-10.10 dB", false},
        {F::bCompressor, "-30dB", "-30.00 dB", false},
        {F::bCompressor, "abc", "-30.00 dB", true},
        {F::bCompressor, "", "-30.00 dB", true},
        {F::bLimiter, "-60", "-29.90 dB", false}, // -40 at least, then above the compressor
        {F::bLimiter, "7", "5.00 dB", false},
        {F::bLimiter, "1e3", "5.00 dB", true},
        {F::bLineal, "-35", "-35.00 dB", false},
        {F::bLineal, "-10", "-30.10 dB", false}, // below the compressor
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        f.B.Prompt.Messages.clear();
        enter(f.Form.ThresholdBox(c.Box), QLatin1String(c.Text));
        EXPECT_EQ(f.Form.ThresholdBox(c.Box)->text(), QLatin1String(c.Shown));
        EXPECT_EQ(f.B.Prompt.Messages,
                  c.Refused ? QStringList{QStringLiteral("Invalid value ") + QLatin1String(c.Text)} : QStringList());
    }
    // The block keeps the last accepted entry of each box: limiter 5, compressor -30 and lineal
    // -30.1.
    EXPECT_FLOAT_EQ(f.D->GetLim_Threshold(), 5);
    EXPECT_FLOAT_EQ(f.D->GetComp_Threshold(), -30);
    EXPECT_FLOAT_EQ(f.D->GetLineal_Threshold(), -30.1f);
}

TEST(FormLimiterCompressor, LinealControlsOnlyWhereAllowedAndHandlesOnlyWhileEnabled)
{
    // Built with false, this block hides the lineal switch and threshold box, while the fixture's
    // block shows them.
    Ref<ILimiterCompressor> plain = _CreateLimiterCompressor(false, DefaultCreateRec());
    TFormLimiterCompressor a;
    a.SetInstOwner(Supports<IInstance>(plain).get());
    TDynamicsFixture f;
    using F = TFormLimiterCompressor;
    EXPECT_TRUE(a.Switch(F::sLineal)->isHidden());
    EXPECT_TRUE(a.ThresholdBox(F::bLineal)->isHidden());
    EXPECT_FALSE(f.Form.Switch(F::sLineal)->isHidden());
    EXPECT_FALSE(f.Form.ThresholdBox(F::bLineal)->isHidden());
    // A new block without linear region: the 1:1 line.
    const auto& curve = a.Chart()->SeriesPoints(1);
    EXPECT_EQ(curve.front(), QPointF(-90, -90));
    EXPECT_EQ(curve.back(), QPointF(24, 24));

    // Switches 0 to 3 in turn. Each click shows its handle and adds one journal step, and a single
    // undo turns off only the last one, the limiter.
    for (int s = 0; s < 4; ++s) {
        EXPECT_FALSE(f.Form.Chart()->HandleShown(s));
        f.Form.Switch(s)->click();
        EXPECT_TRUE(f.Form.Chart()->HandleShown(s)) << s;
    }
    EXPECT_EQ(f.B.Journal->StepCount(), 4u) << "each toggle one step";
    ASSERT_TRUE(f.B.Journal->Undo());
    EXPECT_FALSE(f.D->GetLimiter_Enabled());
    EXPECT_FALSE(f.Form.Switch(F::sLimiter)->isChecked());
    EXPECT_FALSE(f.Form.Chart()->HandleShown(TDynamicsChart::hLimiter));
}

// A drag of a chart handle with the mouse, in plot units, in steps.
void dragHandle(TFilterGraph* chart, int handle, const std::vector<QPointF>& to)
{
    // The press is at the handle's current widget position. Raw move events carry the held left
    // button to each point in plot units, and the release is at the last point.
    const QPoint start = chart->ToWidget(chart->Handle(handle)).toPoint();
    QTest::mousePress(chart, Qt::LeftButton, {}, start);
    for (const QPointF& p : to) {
        QMouseEvent move(QEvent::MouseMove, chart->ToWidget(p), chart->mapToGlobal(chart->ToWidget(p)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &move);
    }
    QTest::mouseRelease(chart, Qt::LeftButton, {}, chart->ToWidget(to.back()).toPoint());
}

TEST(FormLimiterCompressor, HandleDragsFollowThePointerAsOneStep)
{
    TDynamicsFixture f;
    using F = TFormLimiterCompressor;
    f.Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Form));
    for (int s : {F::sGate, F::sCompressor, F::sLimiter})
        f.Form.Switch(s)->click();
    // The limiter is set to 0 dB so the compressor can be dragged up to -17.5 dB below it.
    enter(f.Form.ThresholdBox(F::bLimiter), "0");
    const size_t steps = f.B.Journal->StepCount();
    const TDynamicsValues before = f.D->GetValues();
    f.B.Take("/out1/dynamic");

    // The compressor down in ten steps: each step's threshold is the pointer's output level.
    std::vector<QPointF> path;
    // Ten points at x -37.5, with y rising in 2 dB steps from -35.5 to -17.5. The threshold
    // follows y, so it should end near -17.5.
    for (int i = 1; i <= 10; ++i)
        path.emplace_back(-37.5, -37.5 + 2.0 * i);
    dragHandle(f.Form.Chart(), TDynamicsChart::hCompressor, path);
    // The plot spans 114 dB vertically, from -90 to 24, so pxPerDb turns a one-pixel error into a
    // tolerance in dB.
    const double pxPerDb = f.Form.Chart()->PlotRect().height() / 114.0;
    EXPECT_NEAR(f.D->GetComp_Threshold(), -17.5, 1.0 / pxPerDb + 0.01);
    EXPECT_EQ(f.Form.ThresholdBox(F::bCompressor)->text(), FormatTypedNumber(f.D->GetComp_Threshold(), 2, "dB"));
    EXPECT_EQ(f.B.Journal->StepCount(), steps + 1) << "press to release is one step";
    // Each of the ten moves sends its own message, yet the whole drag is one journal step.
    EXPECT_EQ(f.B.Take("/out1/dynamic").size(), 10u) << "the unit follows each step";

    // The gate handle sits where the gate line crosses -80 dB: it stays under the pointer.
    const QPointF gateTo(-95 + 40, -80);
    dragHandle(f.Form.Chart(), TDynamicsChart::hGate, {{-70, -80}, gateTo});
    EXPECT_GT(f.D->GetGateNoise_Ratio(), 1.0f);
    EXPECT_NEAR(TDynamicsChart::HandlePos(*f.D, TDynamicsChart::hGate).x(), gateTo.x(), 1.5 / pxPerDb);
    EXPECT_EQ(f.B.Journal->StepCount(), steps + 2);

    ASSERT_TRUE(f.B.Journal->Undo());
    ASSERT_TRUE(f.B.Journal->Undo());
    EXPECT_EQ(f.D->GetValues(), before);
    // After both undos the values equal those from before the drags, and the box shows the earlier
    // compressor threshold again.
    EXPECT_EQ(f.Form.ThresholdBox(F::bCompressor)->text(), "-23.33 dB");
}

TEST(FormLimiterCompressor, TrackDragsLockAndCopyPaste)
{
    TDynamicsFixture f;
    using F = TFormLimiterCompressor;
    QSlider* attack = f.Form.Track(F::tAttack);
    const size_t steps = f.B.Journal->StepCount();
    attack->setSliderDown(true);
    // Ten moves from 110 to 200 with the slider held down make one step. The track counts ten per
    // millisecond, so 200 is 20.0 ms; release 2500 is likewise 250.0 ms.
    for (int v = 110; v <= 200; v += 10)
        attack->setValue(v);
    attack->setSliderDown(false);
    EXPECT_FLOAT_EQ(f.D->GetTAttack(), 20);
    EXPECT_EQ(f.Form.TrackValue(F::tAttack)->text(), "20.0 ms");
    EXPECT_EQ(f.B.Journal->StepCount(), steps + 1);
    // Keys on the bar: a step each.
    f.Form.Track(F::tCompRatio)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_FLOAT_EQ(f.D->GetComp_Ratio(), 1.1f);
    EXPECT_EQ(f.B.Journal->StepCount(), steps + 2);

    // A change from outside moves the widgets.
    f.D->SetTRelease(250);
    EXPECT_EQ(f.Form.Track(F::tRelease)->value(), 2500);
    EXPECT_EQ(f.Form.TrackValue(F::tRelease)->text(), "250.0 ms");

    // Copy, then turn the compressor on and change the gain. Pasting restores every copied value,
    // including the compressor switch being off.
    f.Form.CopyButton()->click();
    const TDynamicsValues copied = f.D->GetValues();
    f.Form.Switch(F::sCompressor)->click();
    f.D->SetGain(-6);
    f.Form.PasteButton()->click();
    EXPECT_EQ(f.D->GetValues(), copied);
    EXPECT_FALSE(f.Form.Switch(F::sCompressor)->isChecked());
    // A payload cut off inside an attribute is rejected, and the values set just before it are
    // kept.
    f.B.Clipboard.SetData({{"CF_DYNAMICS", QByteArray("<CF_DYNAMICS Class=\"TDynamic\" TAttack=")}});
    f.D->SetGain(-3);
    const TDynamicsValues kept = f.D->GetValues();
    f.Form.PasteButton()->click();
    EXPECT_EQ(f.D->GetValues(), kept);

    // Locking disables the chart, tracks, switches, boxes and Paste. Unlocking enables them again.
    f.Block()->SetIsLocked(true);
    EXPECT_FALSE(f.Form.Chart()->isEnabled());
    EXPECT_FALSE(attack->isEnabled());
    EXPECT_FALSE(f.Form.Switch(F::sGate)->isEnabled());
    EXPECT_FALSE(f.Form.ThresholdBox(F::bLimiter)->isEnabled());
    EXPECT_FALSE(f.Form.PasteButton()->isEnabled());
    f.Block()->SetIsLocked(false);
    EXPECT_TRUE(attack->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Delays

struct TDelayFixture {
    TBench B;
    IDelay* D = B.As<IDelay>("Delays In"); // 2 channels, 0..4800 samples
    TFormDelay Form{&B.Services};
    TDelayFixture() { Form.SetInstOwner(Block()); }
    IInstance* Block() const { return B.Block("Delays In"); }
};

TEST(FormDelay, UnitsShownAndTypedValuesPerUnit)
{
    TDelayFixture f;
    // The fixture's block has two channels, so there are two controls.
    ASSERT_EQ(f.Form.ControlCount(), 2);
    QStringList units;
    for (QAction* a : f.Form.UnitsMenu()->actions())
        units << a->text();
    EXPECT_EQ(units, (QStringList{"Milliseconds", "Samples", "Meters", "Feet"}));

    // 48 samples is shown as 1.00 ms, so the block runs at 48 kHz. The meter figures follow 34.32
    // m per 100 ms: 48 samples is 0.34 m, and in feet 0.3432 × 3.2808399 = 1.13 ft. The
    // 4800-sample maximum is 100 ms or 34.32 m.
    f.D->setDelaysSamples(1, 48);
    struct TShown {
        int Action;
        const char* Text;
        const char* Button;
        double Max;
    } const shown[] = {{1, "48 spl", "spl", 4800}, {2, "0.34 m", "m", 34.32}, {3, "1.13 ft", "ft", 34.32 * 3.2808399},
                       {0, "1.00 ms", "ms", 100}};
    for (const TShown& s : shown) {
        f.Form.UnitsMenu()->actions()[s.Action]->trigger();
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(f.Form.Control(c)->UnitsButton()->text(), QLatin1String(s.Button)) << "every control";
        EXPECT_EQ(f.Form.Control(1)->ValueBox()->text(), QLatin1String(s.Text));
        EXPECT_NEAR(f.Form.Control(1)->RangeMax(), s.Max, 1e-9);
    }

    // Traced at 48 samples per ms: "2,5" is read as 2.5 ms, giving 120. "700m" is 0.7 ms, which
    // rounds to 34 and is shown as 0.71 ms. 200 ms is capped at 4800 and -3 is raised to 0. 3.5 m
    // gives 489.5, rounded to 490. 10 ft is 3.048 m, giving 426, which reads back as 9.99 ft.
    struct TCase {
        TDelayUnit Unit;
        const char* Text;
        int Samples; // -1: refused
        const char* Shown;
    } const cases[] = {
        {duMs, "1", 48, "1.00 ms"},           {duMs, "2,5", 120, "2.50 ms"},     {duMs, "700m", 34, "0.71 ms"},
        {duMs, "200", 4800, "100.00 ms"},     {duMs, "-3", 0, "0.00 ms"},        {duMs, "abc", -1, "0.00 ms"},
        {duMs, "", -1, "0.00 ms"},            {duMeters, "3.50 m", 490, "3.50 m"}, {duMeters, "10", 1399, "10.00 m"},
        {duMeters, "1M", -1, "10.00 m"},      {duFeet, "10", 426, "9.99 ft"},  {duSamples, "1k", 1000, "1000 spl"},
        {duSamples, "99.5 spl", 100, "100 spl"},
    };
    // Each case sets the unit and clears the messages first. A refused entry keeps the previous
    // sample count and box text, and the track always shows samples.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        f.Form.SetUnit(c.Unit);
        f.B.Prompt.Messages.clear();
        const int before = f.D->getDelaysSamples(0);
        enter(f.Form.Control(0)->ValueBox(), QLatin1String(c.Text));
        EXPECT_EQ(f.D->getDelaysSamples(0), c.Samples < 0 ? before : c.Samples);
        EXPECT_EQ(f.B.Prompt.Messages,
                  c.Samples < 0 ? QStringList{QStringLiteral("Invalid value ") + QLatin1String(c.Text)} : QStringList());
        EXPECT_EQ(f.Form.Control(0)->ValueBox()->text(), QLatin1String(c.Shown));
        EXPECT_EQ(f.Form.Control(0)->Track()->value(), f.D->getDelaysSamples(0));
    }
}

TEST(FormDelay, FollowsTheBlockAndAnswersPerChannel)
{
    TBench b;
    // New channels start at 1 spl, the lower bound given here. The value 700 caps the range.
    Ref<IDelay> d = CreateDelay(DefaultCreateRec(), 700, 1);
    d->SetChannels(2);
    TFormDelay form(&b.Services);
    form.SetInstOwner(Supports<IInstance>(d).get());
    form.SetUnit(duSamples);
    // 2 ms is 96 samples at 48 kHz, and the form follows the block's change at once.
    d->setDelaysMs(1, 2);
    EXPECT_EQ(form.Control(1)->ValueBox()->text(), "96 spl");
    EXPECT_EQ(form.Control(1)->Track()->value(), 96);
    d->SetChannels(4);
    ASSERT_EQ(form.ControlCount(), 4);
    EXPECT_EQ(form.Control(3)->ValueBox()->text(), "1 spl") << "new channels start at the minimum";
    EXPECT_EQ(form.Control(3)->UnitsButton()->text(), "spl");
    EXPECT_EQ(form.GetChannelControl(ctOutput, 2), form.Control(2));
    d->SetChannels(1);
    EXPECT_EQ(form.ControlCount(), 1);
    // After the block shrinks to one channel, asking for channel 1 returns nullptr instead of a
    // stale control.
    EXPECT_EQ(form.GetChannelControl(ctOutput, 1), nullptr);
    // No device around the block: edits still apply, without a journal step.
    enter(form.Control(0)->ValueBox(), "5");
    EXPECT_EQ(d->getDelaysSamples(0), 5);
    EXPECT_EQ(b.Journal->StepCount(), 0u);

    Supports<IInstance>(d)->SetIsLocked(true);
    EXPECT_FALSE(form.Control(0)->isEnabled());
    Supports<IInstance>(d)->SetIsLocked(false);
    EXPECT_TRUE(form.Control(0)->isEnabled());
}

TEST(FormDelay, ATrackDragIsOneStepAndTheUnitHearsEachValue)
{
    TBench b;
    IDelay* d = b.As<IDelay>("Delays Out"); // 1..700 samples
    TFormDelay form(&b.Services);
    form.SetInstOwner(b.Block("Delays Out"));
    b.Take("/out2/delay");
    QSlider* track = form.Control(1)->Track();
    track->setSliderDown(true);
    // Ten track values from 48 to 480 while the slider is held. 480 samples is 10 ms, which is the
    // value the last message carries.
    for (int v = 48; v <= 480; v += 48)
        track->setValue(v);
    track->setSliderDown(false);
    EXPECT_EQ(d->getDelaysSamples(1), 480);
    EXPECT_EQ(form.Control(1)->ValueBox()->text(), "10.00 ms");
    const auto sent = b.Take("/out2/delay");
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_FLOAT_EQ(sent.back()->OSCParameters(1)->AsFloat(), 10.0f) << "in ms";
    EXPECT_EQ(b.Journal->StepCount(), 1u);

    // 3.5 ms is 168 samples and makes the second step. Two undos return to 1 sample, the block's
    // minimum.
    enter(form.Control(1)->ValueBox(), "3.50 ms");
    EXPECT_EQ(d->getDelaysSamples(1), 168);
    EXPECT_EQ(b.Journal->StepCount(), 2u);
    ASSERT_TRUE(b.Journal->Undo());
    ASSERT_TRUE(b.Journal->Undo());
    EXPECT_EQ(d->getDelaysSamples(1), 1);
    EXPECT_EQ(form.Control(1)->Track()->value(), 1);
    b.Take("/out2/delay");
    // Redoing the whole drag sends only its final value, as a single message.
    ASSERT_TRUE(b.Journal->Redo());
    EXPECT_EQ(form.Control(1)->ValueBox()->text(), "10.00 ms");
    EXPECT_EQ(b.Take("/out2/delay").size(), 1u) << "the redo of the whole drag is one message";

    // The unit changes it: the control moves, nothing goes back, no step.
    const size_t steps = b.Journal->StepCount();
    // A packet from the unit sets 2.0 ms, which is 96 samples. The form follows, but nothing is
    // echoed back and no journal step is added.
    b.Server->OSCReceiveBytes(blocktest::UnitPacket("/out2/delay", "f", {2.0f}));
    EXPECT_EQ(d->getDelaysSamples(1), 96);
    EXPECT_EQ(form.Control(1)->ValueBox()->text(), "2.00 ms");
    EXPECT_EQ(form.Control(1)->Track()->value(), 96);
    EXPECT_TRUE(b.Take("/out2/delay").empty());
    EXPECT_EQ(b.Journal->StepCount(), steps);
}

// ---------------------------------------------------------------------------------------------
// Registration: the blocks' own form holders make the forms, bound to the program's services.

TEST(BlockForms, RegisteredFormsComeFromTheBlocksWithTheServices)
{
    // Blocks take their form class when they are made: registered before the device exists.
    TEditorServices services;
    // Register is given the address of services, which is filled with the bench's services only
    // after the blocks exist. The final edit reaching b.Journal shows that the forms read the
    // services when they are created.
    TFormXOver::Register(&services);
    TFormLimiterCompressor::Register(&services);
    TFormDelay::Register(&services);
    TBench b;
    services = b.Services;
    struct TCase {
        const char* Block;
        const char* Class;
    } const cases[] = {{"XOver 2", "TFormXOver"}, {"Comp / Lim 2", "TFormLimiterCompressor"}, {"Delays Out", "TFormDelay"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Block);
        Ref<IInstForm> holder = Supports<IInstForm>(RefOf(b.Block(c.Block)));
        ASSERT_TRUE(holder);
        std::unique_ptr<QObject> form(holder->CreateNewForm(false));
        ASSERT_TRUE(form);
        EXPECT_STREQ(form->metaObject()->className(), c.Class);
        ASSERT_EQ(InstOwnedOf(form.get())->GetInstOwner(), b.Block(c.Block));
    }
    // A form so made writes its steps into the program's journal.
    std::unique_ptr<QObject> form(Supports<IInstForm>(RefOf(b.Block("Delays Out")))->CreateNewForm(false));
    // Control 5 exists on this block. "4" ms becomes 192 samples and makes one step in the bench's
    // journal.
    enter(static_cast<TFormDelay*>(form.get())->Control(5)->ValueBox(), "4");
    EXPECT_EQ(b.As<IDelay>("Delays Out")->getDelaysSamples(5), 192);
    EXPECT_EQ(b.Journal->StepCount(), 1u);
    // Registration is cleared before services goes out of scope at the end of the test.
    TFormXOver::Register(nullptr);
    TFormLimiterCompressor::Register(nullptr);
    TFormDelay::Register(nullptr);
}

} // namespace
