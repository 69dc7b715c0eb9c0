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
    for (;;) {
        if (pred())
            return true; // pred may consume what it checks: never ask twice
        if (t.elapsed() >= ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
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

// A receiver that records the address and first integer of what it gets.
struct Counting {
    Ref<IOSCMethodReceiverDefault> receiver = NewOSCMethodReceiver();
    QList<QByteArray> addresses;
    QList<int> values;
    void add(const TOSCMethodFootprint& fp)
    {
        receiver->AddOSCMethod(fp, [this](IOSCServer*, const Ref<IOSCMethod>& m) {
            addresses.append(m->OSCMethodAddress());
            values.append(m->OSCParameterCount() ? m->OSCParameters(0)->AsInt() : 0);
        });
    }
};
