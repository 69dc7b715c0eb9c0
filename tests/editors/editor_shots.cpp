// Saves pictures of the editors to the folder given (run under a real display server, xcb).
#include "app/channelgraph.h"
#include "app/eqgraphparam.h"
#include "app/formeqparametric.h"
#include "app/formdelay.h"
#include "app/formlimitercompressor.h"
#include "app/formxover.h"
#include "app/formgain.h"
#include "app/formmixer.h"
#include "dsp/equ_parametric.h"
#include "dsp/mixer.h"
#include "models/tarvo/tarvo.h"
#include "app/gaincomponent.h"
#include "app/multigainscomponent.h"
#include "dsp/eq_graph_rules.h"
#include "dsp/delays.h"
#include "dsp/dynamics.h"
#include "dsp/gains.h"
#include "dsp/xover.h"
#include "instances/nh_channels.h"
#include "instances/nh_instance.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cmath>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The first argument names the output folder, and "screens" is used when none is given. mkpath
    // creates any missing parents and succeeds if the folder already exists.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(dir);
    // The painter lives on main's stack and is installed before any graph widget is built, so
    // every graph drawn below paints through it until main returns.
    TGraphPainter painter;
    SetGraphPainter(&painter);
    // Shows the widget and waits until the window system exposes it. A further 80 ms lets pending
    // paints finish before the widget is rendered to a PNG named after the second argument. The
    // result of the save is not checked.
    auto save = [&](QWidget& w, const QString& name) {
        w.show();
        QTest::qWaitForWindowExposed(&w);
        QTest::qWait(80);
        w.grab().save(dir + "/" + name + ".png");
    };

    // Four channels plus a master. Channel 1 is lowered, 2 is muted and 3 sits at -3.5 dB, so the
    // gain form shows distinct fader positions and a mute state, while channel 0 keeps its
    // default.
    Ref<IGains> gains = CreateGains(DefaultCreateRec());
    gains->SetNChannels(4);
    gains->SetHasMaster(true);
    gains->getChannels(1)->SetValueDB(-12);
    gains->getChannels(2)->SetMute(true);
    gains->getChannels(3)->SetValueDB(-3.5f);
    TFormGain form;
    form.SetInstOwner(Supports<IInstance>(gains).get());
    form.resize(520, 360);
    save(form, "form_gain");

    // Five second-order sections at 48 kHz. Index k takes the k-th entry of each of the four
    // arrays: for example, k = 1 is a 250 Hz peak at -6 dB with Q 2, and the outer two are
    // shelves.
    std::vector<Ref<ISOS>> bands;
    const float f[] = {60, 250, 1000, 4000, 12000};
    const TFilterType t[] = {FLowShelving, FPeak, FPeak, FPeak, FHighShelving};
    const float g[] = {4, -6, 3, -2, 5};
    const float q[] = {0.707f, 2, 1.2f, 4, 0.707f};
    for (int k = 0; k < 5; ++k) {
        bands.push_back(NewSOS());
        bands.back()->SetFSample(48000);
        bands.back()->LoadValues(t[k], f[k], g[k], q[k]);
    }
    TEQGraphParam eq;
    // The count function always answers 5. The accessor returns nullptr outside 0..4, so the graph
    // cannot read past the vector. Both lambdas capture by reference, and bands lives as long as
    // eq because both stay in main's scope.
    eq.SetSource({[&] { return 5; }, [&](int k) { return k >= 0 && k < 5 ? bands[size_t(k)].get() : nullptr; }, {},
                  NewFrequencyHandler(48000, 400)});
    eq.resize(900, 450);
    save(eq, "eq_graph");

    TFilterGraph dyn;
    dyn.SetXAxis(-60, 0, false);
    dyn.SetYAxis(-60, 0);
    // The index returned by AddSeries is the one SetSeries fills below.
    const int s = dyn.AddSeries(QColor::fromRgba(GraphLineColor(2, 0, 0)), 2);
    std::vector<QPointF> curve;
    // A compressor-like transfer curve from -60 to 0 dB in 1 dB steps. It is unity below -20 dB
    // and has a 4:1 slope above. For example, i = 0 gives -20 + 20/4 = -15 dB. The handle marks
    // the knee at (-20, -20).
    for (int i = -60; i <= 0; ++i)
        curve.push_back({double(i), i < -20 ? double(i) : -20 + (i + 20) / 4.0});
    dyn.SetSeries(s, curve);
    dyn.AddHandle({-20, -20}, Qt::yellow);
    dyn.resize(400, 400);
    save(dyn, "transfer_chart");

    // Four outputs: gains, and the equalizer above on output 2 (its sections as a shaping block
    // are not wired here: the curves are the gain offsets on the grid).
    Ref<IInstance> owner = CreateInstance(nullptr, NewMsgServer());
    Ref<IGains> outGains = CreateGains(DefaultCreateRec());
    outGains->SetNChannels(4);
    Ref<IHasChannels> holder = CreateHasChannels(nullptr, owner.get(), 0, 4);
    // The gains block's own instance, reached through the TBlockBase cast, is the one stage added
    // to each of the four output channels.
    IInstance* stage = dynamic_cast<TBlockBase*>(outGains.object())->Instance();
    for (int i = 0; i < 4; ++i) {
        // Each output is lowered by 4 dB per index: 0, -4, -8 and -12 dB, so the four curves sit
        // apart on the grid.
        outGains->getChannels(i)->SetValueDB(-4.0f * i);
        Ref<IChannel> ch = holder->CreateChannel(outGains->getChannels(i), i, ctOutput, false);
        ch->AddBlock(stage);
        ch->SetChName(QStringLiteral("Output %1").arg(i + 1));
    }
    TChannelGraph channels;
    channels.SetChannels(holder.get(), ctOutput, NewFrequencyHandler(48000, 200));
    // Index 1 is the channel named "Output 2", because names are built from i + 1.
    channels.SetSelected(1);
    channels.resize(700, 340);
    save(channels, "channel_graph");

    // The equalizer and mixer editors on a Tarvo: output 1's equalizer tuned, band 3 chosen.
    Ref<TKanduObject> tarvo = CreateTarvo();
    // Cast to the concrete TTarvo to reach its OutputEQ and Mixer accessors.
    auto* unit = dynamic_cast<TTarvo*>(tarvo.get());
    IEqualizer* oeq = unit->OutputEQ(0);
    // Sections 0, 2, 6, 9 and 12 at first index 0 get a low shelf, two peaks, a notch and a high
    // shelf. The sections between them keep whatever they already held.
    oeq->getSOS(0, 0)->LoadValues(FLowShelving, 80, 4, 0.707f);
    oeq->getSOS(0, 2)->LoadValues(FPeak, 180, -5, 2);
    oeq->getSOS(0, 6)->LoadValues(FPeak, 1200, 3, 1.4f);
    oeq->getSOS(0, 9)->LoadValues(FNotch, 3800, 0, 6);
    oeq->getSOS(0, 12)->LoadValues(FHighShelving, 12000, -3, 0.707f);
    TFormEQParametric eqForm;
    // The form binds to the equalizer's block instance, reached through TKanduObject and then
    // TBlockBase.
    eqForm.SetInstOwner(dynamic_cast<TBlockBase*>(dynamic_cast<TKanduObject*>(oeq))->Instance());
    eqForm.SelectBand(2);
    eqForm.resize(960, 520);
    save(eqForm, "form_eq_parametric");

    IMixer* mixer = unit->Mixer();
    // Two mixer cells get levels off their defaults and a third is inverted, so the picture shows
    // each kind of state.
    mixer->getOutputChannels(0, 0)->SetValueDB(-3);
    mixer->getOutputChannels(1, 1)->SetValueDB(-6.5f);
    mixer->getOutputChannels(2, 0)->SetInvert(true);
    TFormMixer mixerForm;
    mixerForm.SetInstOwner(dynamic_cast<TBlockBase*>(dynamic_cast<TKanduObject*>(mixer))->Instance());
    // Panel 3 is collapsed, so the same shot shows both expanded and collapsed panels.
    mixerForm.Panel(3)->SetCollapsed(true);
    mixerForm.resize(520, 620);
    save(mixerForm, "form_mixer");
    // A stand-alone crossover with one way. The braces give order, frequency and family: a
    // 4th-order XLRL low pass at 2 kHz and a 3rd-order XButtH high pass at 80 Hz.
    Ref<IXOver> xover = _CreateXOver(DefaultCreateRec(), _GetFrequencyGen());
    xover->SetNVias(1);
    TVia way;
    way.LowPass = {4, 2000, XLRL};
    way.HighPass = {3, 80, XButtH};
    xover->setVias(0, 0, way);
    TFormXOver formXOver;
    formXOver.SetInstOwner(Supports<IInstance>(xover).get());
    formXOver.resize(700, 480);
    save(formXOver, "form_xover");

    // The gate, the linear region, the compressor and the limiter are all switched on with
    // distinct thresholds and times, so the chart shows each section at once.
    Ref<ILimiterCompressor> dynamics = _CreateLimiterCompressor(true, DefaultCreateRec());
    dynamics->SetGateNoise_Enabled(true);
    dynamics->SetGateNoise_Ratio(2);
    dynamics->SetLineal_Enabled(true);
    dynamics->SetLineal_Threshold(-50);
    dynamics->SetComp_Enabled(true);
    dynamics->SetComp_Threshold(-20);
    dynamics->SetComp_Ratio(4);
    dynamics->SetLimiter_Enabled(true);
    dynamics->SetLim_Threshold(-5);
    dynamics->SetTAttack(15);
    dynamics->SetTRelease(120);
    TFormLimiterCompressor formDynamics;
    formDynamics.SetInstOwner(Supports<IInstance>(dynamics).get());
    formDynamics.resize(980, 460);
    save(formDynamics, "form_dynamics");

    Ref<IDelay> delays = CreateDelay(DefaultCreateRec(), 4800, 0);
    delays->SetChannels(4);
    // Channels 1, 2 and 3 are set in milliseconds, meters and samples, each through its own
    // setter. Channel 0 keeps its default.
    delays->setDelaysMs(1, 2.5);
    delays->setDelaysMeters(2, 3.5);
    delays->setDelaysSamples(3, 4800);
    TFormDelay formDelay;
    formDelay.SetInstOwner(Supports<IInstance>(delays).get());
    // The form is switched to meters, so all four values are shown converted to that unit.
    formDelay.SetUnit(duMeters);
    formDelay.resize(560, 220);
    save(formDelay, "form_delay");
    return 0;
}
