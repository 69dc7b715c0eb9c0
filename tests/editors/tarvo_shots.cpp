// Pictures of the Tarvo's editor for review (not a test): tarvo_shots OUTDIR [PROJECT]
// under xvfb-run. Opens the sample project (or PROJECT) and shoots both views of its first Tarvo.
#include "app/formdelay.h"
#include "app/formeqparametric.h"
#include "app/formgain.h"
#include "app/formmixer.h"
#include "app/formlimitercompressor.h"
#include "app/formtarvo.h"
#include "app/formxover.h"
#include "app/model/project_list.h"
#include "models/model_types.h"
#include "models/tarvo/tarvo.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without an output folder the program prints its usage and exits with 2. When no PROJECT is
    // given, the path defaults to a sample relative to the executable's own directory.
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvo_shots OUTDIR [PROJECT]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString project = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                     : QCoreApplication::applicationDirPath() + QStringLiteral("/../../app/samples/Demo.pkf");
    QDir().mkpath(out);
    // Models and form classes are registered before the project is loaded. The forms that take a
    // pointer get nullptr, so they are bound to no editor services.
    RegisterDeviceModels();
    TFormGain::Register();
    TFormTarvo::Register();
    TFormXOver::Register(nullptr);
    TFormLimiterCompressor::Register(nullptr);
    TFormDelay::Register(nullptr);
    TFormEQParametric::Register(nullptr);
    TFormMixer::Register(nullptr);
    TProjectList list;
    list.LoadProjectsFromFile(project);
    // The device is the first child of the first child of project 0. A non-Tarvo device makes the
    // cast below yield null, and the program then exits with 1.
    Ref<IInstance> device = list.getProject(0)->getChilds(0)->getChilds(0);
    auto* t = dynamic_cast<TProcessor*>(Supports<ITarvoPreset>(device).get());
    if (!t) {
        std::fprintf(stderr, "no Tarvo in %s\n", qPrintable(project));
        return 1;
    }
    // CreateNewForm(true) builds the form through the device's own form holder. The unique_ptr
    // deletes it when main returns.
    std::unique_ptr<TFormTarvo> f(qobject_cast<TFormTarvo*>(Supports<IInstForm>(device)->CreateNewForm(true)));
    f->resize(1200, 1080);
    f->show();
    // Some signal on the meters: both inputs, the tops, one sub clipping, one output muted.
    const float levels[8] = {-20, -18, -12, -14, 2, -30, -60, -100};
    IHasChannels* h = t->Channels();
    for (int k = 0; k < 8; ++k) {
        Ref<IChannel> ch = k < 2 ? h->getInputs(k) : h->getOutputs(k - 2);
        ch->SetChSignalLevel(levels[k]);
        ch->SetChHWMute(k == 7);
    }
    f->SelectChannel(4);
    f->RefreshMeters();
    QTest::qWait(300);
    // ok accumulates results. Each later save runs first and is then ANDed with ok, so every shot
    // is still attempted, and a single failure makes the program print "failed" and exit with 1.
    bool ok = f->grab().save(out + QStringLiteral("/tarvo_dsp.png"));
    f->SelectChannel(2);
    QTest::qWait(200);
    ok = f->grab().save(out + QStringLiteral("/tarvo_dsp_top.png")) && ok;
    // Each block page of an output.
    const char* pages[] = {"mixer_delay", "xover", "limiter"};
    // Tabs 1 to 3 at most, each saved under pages[i - 1]. The loop stops early if the tab widget
    // has fewer tabs.
    for (int i = 1; i < f->BlockTabs()->count() && i <= 3; ++i) {
        f->BlockTabs()->setCurrentIndex(i);
        QTest::qWait(150);
        ok = f->grab().save(out + QStringLiteral("/tarvo_dsp_%1.png").arg(QLatin1String(pages[i - 1]))) && ok;
    }
    // The view returns to tab 0 before channel 0 is chosen. Tab 1 is then opened again for the
    // input, and that shot is saved as the input delay picture.
    f->BlockTabs()->setCurrentIndex(0);
    f->SelectChannel(0);
    f->BlockTabs()->setCurrentIndex(1);
    QTest::qWait(150);
    ok = f->grab().save(out + QStringLiteral("/tarvo_dsp_input_delay.png")) && ok;
    f->SetView(TFormTarvo::vSetup);
    // Lock boxes 0 and 9 are checked so the setup picture shows locked entries.
    f->LockBox(0)->setChecked(true);
    f->LockBox(9)->setChecked(true);
    QTest::qWait(200);
    ok = f->grab().save(out + QStringLiteral("/tarvo_setup.png")) && ok;
    std::printf("%s\n", ok ? "saved" : "failed");
    return ok ? 0 : 1;
}
