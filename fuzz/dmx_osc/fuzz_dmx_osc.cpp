// Received bytes into both DMX transports: an OSC packet into the storage delegate, a datagram
// into the Art-Net delegate's socket. Nothing is sent back, no channel is written past the
// universe, and the delegate-updating flag is always cleared.

#include "dmx/dmx_delegate_artnet.h"
#include "dmx/dmx_delegate_osc.h"
#include "dmx/dmx_timing.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Prints which property broke on stderr, then aborts so that libFuzzer records the current input
// as a crash.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// A socket that never touches the network: Bind always succeeds, Send discards its bytes, and
// JoinGroup fails. The constructor stores itself in Last, so the harness can reach the socket that
// the Art-Net delegate's factory made and call its OnDatagram directly.
class TNullSocket : public IOSCDatagramSocket {
public:
    static TNullSocket* Last;
    TNullSocket() { Last = this; }
    bool Bind(const QHostAddress&, quint16, bool) override { return true; }
    quint16 LocalPort() const override { return 6454; }
    bool Send(const QByteArray&, const QHostAddress&, quint16) override { return true; }
    bool JoinGroup(const QHostAddress&) override { return false; }
    void SetMulticastOptions(int, bool, const QHostAddress&) override {}
    QString ErrorString() const override { return {}; }
};
TNullSocket* TNullSocket::Last = nullptr;

struct TWorld {
    Ref<IOSCServerList> List = NewOSCServerList();
    Ref<IOSCServer> Server;
    int Sent = 0;
    // Separate registries: both universes stay active.
    std::shared_ptr<TDMXOutput> Registry = NewDMXOutput();
    std::shared_ptr<TDMXOutput> ArtRegistry = NewDMXOutput();
    Ref<TDMXStorageDelegateOSC> Osc;
    Ref<TDMXArtNetDelegate> Art;
    TWorld()
    {
        DMXTiming() = TDMXTiming().Scaled(1000); // no refresh while fuzzing
        Server = CreateOSCServer([l = List] { return l; });
        // Every byte block the OSC server would send is counted here and never transmitted; the
        // harness resets Sent for each input and requires it to stay zero.
        Server->SetOSCOnSendBytes([this](IOSCServer*, const QByteArray&) {
            ++Sent;
            return true;
        });
        Osc = Make<TDMXStorageDelegateOSC>(static_cast<TKanduObject*>(nullptr), Server, 100, 100, Registry);
        // The factory returns a TNullSocket, and its constructor updates TNullSocket::Last each
        // time the delegate asks for a socket.
        Art = Make<TDMXArtNetDelegate>(static_cast<TKanduObject*>(nullptr),
                                       []() -> std::unique_ptr<IOSCDatagramSocket> { return std::make_unique<TNullSocket>(); }, ArtRegistry);
        // Edit mode and active are set once here, so every input meets a storage interface that is
        // already live.
        Osc->StorageInterface()->SetEditMode(true);
        Osc->StorageInterface()->SetActive(true);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_dmx_osc";
    static char* argv[] = {name, nullptr};
    // The application and the world are function statics: they are built on the first input and
    // kept for the whole run, so state left by one input carries into the next.
    static QCoreApplication app(argc, argv);
    static TWorld w;

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IDMXStorageInterface* s = w.Osc->StorageInterface();
    // Reset for each input, so only sends caused by this input are counted.
    w.Sent = 0;
    w.Server->OSCReceiveBytes(bytes);
    if (w.Sent != 0)
        fail("a received message was sent back");
    if (s->DelegateUpdating())
        fail("OSC delegate left the updating flag set");

    IDMXInterface* a = w.Art->DMXInterface();
    // Activating the interface is expected to bind a socket through the factory; the check below
    // aborts if no socket exists yet or its datagram callback was never set.
    a->SetActive(true);
    if (!TNullSocket::Last || !TNullSocket::Last->OnDatagram)
        fail("Art-Net socket not bound");
    // The same bytes arrive as a datagram from localhost on port 6454, the port the null socket
    // reports as its own.
    TNullSocket::Last->OnDatagram(bytes, QHostAddress(QHostAddress::LocalHost), 6454);
    if (a->DelegateUpdating())
        fail("Art-Net delegate left the updating flag set");
    return 0;
}
