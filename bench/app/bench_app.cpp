// In-process measures of the window (one run, JSON on stdout): opening a 1,000-device project
// until the inspector is painted against the model-only load that plandek-cli load runs, and
// 10,000 OSC messages sent over loopback UDP with and without the history strip listening.
#include "app/formmain.h"
#include "app/formzone.h"
#include "app/model/device_types.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project_list.h"
#include "app/projectinspector.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double sendMessages(int count)
{
    Ref<IOSCServer> server = CreateOSCServer_UDP();
    Ref<IOSCServer_UDP> udp = Supports<IOSCServer_UDP>(server);
    udp->SetConnection(0, 9, QStringLiteral("127.0.0.1")); // the discard port: nobody answers
    TOSCMethodFootprint fp;
    fp.Address = "/bench/value";
    fp.ArgTypes = "i";
    fp.MethodName = "Bench Value";
    fp.ArgNames = "Value";
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(fp);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i)
        server->OSCSendMethod(m);
    QCoreApplication::processEvents(); // what the strip left for the event loop counts too
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PLANDEK_NO_NETWORK", "1");
    QApplication app(argc, argv);
    RegisterTestDeviceTypes();
    TFormZone::Register();
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("big.pkf"));
    {
        TProjectList build;
        build.CreateProject();
        Ref<IInstance> zone = build.GetCurrentZone();
        for (int i = 0; i < 1000; ++i)
            zone->AddChild(Supports<IInstance>(CreateModelDevice(TestDeviceType)));
        build.SaveProjectsToFile(file);
    }

    std::vector<double> model, gui;
    TProjectList list;
    TFormMain main(&list);
    main.resize(1280, 800);
    main.show();
    QCoreApplication::processEvents();
    for (int round = 0; round < 7; ++round) {
        {
            TProjectList plain;
            QElapsedTimer t;
            t.start();
            plain.LoadProjectsFromFile(file);
            model.push_back(t.nsecsElapsed() / 1e6);
        }
        main.FileCloseProject();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        // The open runs in steps on the event loop, as in the program.
        QEventLoop done;
        QObject::connect(&main, &TFormMain::openFinished, &done, &QEventLoop::quit);
        if (main.OpenFile(file))
            done.exec();
        main.Inspector()->viewport()->repaint();
        gui.push_back(t.nsecsElapsed() / 1e6);
    }

    std::vector<double> plain, strip;
    main.ListenToSentMessages(false);
    sendMessages(1000); // warm up
    for (int round = 0; round < 9; ++round) {
        main.ListenToSentMessages(false);
        plain.push_back(sendMessages(10000));
        main.ListenToSentMessages(true);
        strip.push_back(sendMessages(10000));
        QCoreApplication::processEvents();
    }
    main.ListenToSentMessages(false);
    std::printf("{\"load_model_ms\": %.3f, \"open_gui_ms\": %.3f, \"send_plain_ms\": %.3f, \"send_strip_ms\": %.3f, "
                "\"items\": %d, \"history\": %lld}\n",
                median(model), median(gui), median(plain), median(strip), int(main.Inspector()->Dump().size()),
                static_cast<long long>(main.History().size()));
    main.ShutdownDrainMs = 0;
    main.close();
    return 0;
}
