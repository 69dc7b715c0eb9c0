// Feeds arbitrary packets to a Tarvo as if its unit sent them, in live mode so that every form
// applies. Afterwards the blocks must be sound, the meters finite, and no block message may
// have gone back to the unit.
#include "../block_invariants.h"
#include "devices/unit_link.h"
#include "devices/vexo_preseteable.h"
#include "models/tarvo/tarvo.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_method.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_tarvo_receive";
    static char* argv[] = {name, nullptr};
    // Allocated and never deleted, so the application lives for the whole fuzz run.
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    // Set by the send hook and never cleared, so the first echoed block message aborts the run at
    // the check after that input.
    static bool echoed = false;
    static Ref<IOSCServer> server = [] {
        Ref<IOSCServer> s = CreateOSCServer();
        // Each byte block the server would send is decoded and inspected instead of transmitted;
        // any message whose address starts with /out or /in counts as an echo, and returning true
        // reports the send as done.
        s->SetOSCOnSendBytes([](IOSCServer*, const QByteArray& bytes) {
            std::vector<Ref<IOSCMethod>> sent;
            OSCDecodePacket(bytes, sent);
            for (const Ref<IOSCMethod>& m : sent) {
                const QByteArray a(m->OSCMethodAddress());
                if (a.startsWith("/out") || a.startsWith("/in"))
                    echoed = true;
            }
            return true;
        });
        return s;
    }();
    static Ref<TKanduObject> root = [] {
        Ref<TKanduObject> r = CreateTarvo();
        dynamic_cast<TProcessor*>(r.get())->Store()->SetLiveMode(true);
        return r;
    }();
    auto* p = dynamic_cast<TProcessor*>(root.get());
    // Built once: the unit link over the shared server is added as the device's hardware
    // interface, which connects server traffic to this processor.
    static Ref<TUnitLink> link = [p] {
        Ref<TUnitLink> l = Make<TUnitLink>(server);
        p->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(l));
        return l;
    }();
    server->OSCReceiveBytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Queued events run before any check, so work posted while handling the packet is finished
    // when the invariants and meters are inspected.
    QCoreApplication::processEvents();
    if (echoed)
        std::abort();
    CheckProcessorInvariants(*p);
    IHasChannels* ch = p->Channels();
    // Each input and each output must report a finite signal level.
    for (int k = 0; k < ch->GetNInputs(); ++k)
        if (!std::isfinite(ch->getInputs(k)->GetChSignalLevel()))
            std::abort();
    for (int k = 0; k < ch->GetNOutputs(); ++k)
        if (!std::isfinite(ch->getOutputs(k)->GetChSignalLevel()))
            std::abort();
    return 0;
}
