// Feeds arbitrary packets to a test processor as if its unit sent them: every block receiver
// and the channel renames see them. Afterwards the processor must still be sound.
#include "../block_invariants.h"
#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "osc/intf_osc_server.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_block_osc";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static Ref<IOSCServer> server = [] {
        Ref<IOSCServer> s = CreateOSCServer();
        s->SetOSCOnSendBytes([](IOSCServer*, const QByteArray&) { return true; });
        return s;
    }();
    // One processor for the run (building one per input would dominate the time); every input
    // starts from whatever the earlier ones left, which the invariants hold for too.
    static Ref<TKanduObject> root = CreateTestProcessor();
    static TProcessor* p = [] {
        // No event loop runs here: paced sends would queue for a timer that never fires.
        DeviceTiming().PlainSendPacingMs = 0;
        auto* proc = dynamic_cast<TProcessor*>(root.get());
        proc->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Make<TUnitLink>(server)));
        return proc;
    }();
    server->OSCReceiveBytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    // What the device queued for the event loop (timers, deferred work) runs here, as it would.
    QCoreApplication::processEvents();
    CheckProcessorInvariants(*p);
    return 0;
}
