#pragma once
// Shared helpers of the transport tests: the application object, waiting with a deadline,
// messages from descriptors and a recording receiver.

#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

inline QCoreApplication& testApp()
{
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Processes events until pred holds or ms pass; returns pred().
inline bool waitUntil(const std::function<bool()>& pred, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return pred();
}

// Processes events for ms.
inline void pump(int ms)
{
    waitUntil([] { return false; }, ms);
}

inline Ref<IOSCMethod> message(const TOSCMethodFootprint& fp, const QStringList& nameValues = {})
{
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(fp, nameValues);
    return m;
}

inline Ref<IOSCMethod> intMessage(const char* address, int value)
{
    Ref<IOSCMethod> m = NewOSCMethod();
    m->SetOSCMethodAddressUnresolved(address);
    m->OSCCreateParameter()->SetAsInt(value);
    return m;
}

inline TGetServerList listGetter(const Ref<IOSCServerList>& list)
{
    return [list] { return list; };
}
