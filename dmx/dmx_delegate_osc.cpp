/*
 * Connects a DMX interface to a unit controlled over OSC. Changes in the interface become OSC
 * messages, built from footprints by Send. Messages from the unit reach handlers on a method
 * receiver, and those handlers write into the interface within a TDelegateUpdatingScope. The
 * receiver is the aggregate's own when one is found; otherwise a new one is added to the server
 * and removed again in BeforeDestruction. TDMXStorageDelegateOSC swaps in a storage interface
 * through CreateInterface and adds show and scene handling; AfterConstructionSafe creates the
 * interface before registering handlers.
 */
#include "dmx/dmx_delegate_osc.h"

#include <algorithm>

namespace {

// The channel number standing in place of a received address's wildcard: 1..512, or -1 for the
// master. Anything else (0, 513, -2, text) is not a channel.
bool WireChannel(const Ref<IOSCMethod>& AMethod, const TOSCMethodFootprint& AFootprint, int& AChannel)
{
    bool ok = false;
    // The first wildcard of the received address is read as text, so "07" gives 7, while "x" or
    // "1.5" fails toInt.
    const int n = AMethod->getNameParametersRx(AFootprint, 0).toInt(&ok);
    if (!ok || !(n == -1 || (n >= 1 && n <= DMXChannelCount)))
        return false;
    AChannel = n;
    return true;
}

bool AddressMatches(const Ref<IOSCMethod>& AMethod, const TOSCMethodFootprint& AFootprint)
{
    // A footprint is not compared directly: it is turned into a method, which is then tested for
    // compatibility with the received one.
    Ref<IOSCMethod> probe = NewOSCMethod();
    probe->FromFootprint(AFootprint);
    return probe->IsCompatible(*AMethod);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TDMXOSCDelegate

TDMXOSCDelegate::TDMXOSCDelegate(TKanduObject* AController, Ref<IOSCServer> AOSCServer, std::shared_ptr<TDMXOutput> ARegistry)
    : TKanduObject(AController), FOSCServer(std::move(AOSCServer)), FRegistry(std::move(ARegistry))
{
    if (AController)
        FNamed = dynamic_cast<IDMXNamedInterfaceDelegate*>(AController);
}

TDMXInterface* TDMXOSCDelegate::CreateInterface()
{
    // TDMXStorageDelegateOSC overrides this to supply a storage interface; AfterConstructionSafe
    // calls it once.
    return DMXFactories().NewInterface(this, this, FRegistry);
}

void TDMXOSCDelegate::AfterConstructionSafe()
{
    TKanduObject::AfterConstructionSafe();
    FDMXInterface = CreateInterface();
    // The aggregate's receiver when the device has one; otherwise one of our own on the server.
    Ref<IOSCMethodReceiverDefault> r = Query<IOSCMethodReceiverDefault>();
    if (!r) {
        r = NewOSCMethodReceiver(this);
        // FOwnReceiver records that this delegate added the receiver, so only such a receiver is
        // removed again at destruction.
        FOwnReceiver = true;
        if (FOSCServer)
            FOSCServer->AddReceiver(r.get());
    }
    FOSCMethodReceiver = r.get();
    RegisterHandlers();
}

void TDMXOSCDelegate::BeforeDestruction()
{
    *FAlive = false;
    if (FOwnReceiver && FOSCServer && FOSCMethodReceiver)
        FOSCServer->RemoveReceiver(FOSCMethodReceiver);
    TKanduObject::BeforeDestruction();
}

QString TDMXOSCDelegate::GetName() const
{
    return FNamed ? FNamed->GetName() : FName;
}

void TDMXOSCDelegate::SetName(const QString& AName)
{
    if (FNamed)
        FNamed->SetName(AName);
    else
        FName = AName;
}

QString TDMXOSCDelegate::GetHardwareID() const
{
    return FNamed ? FNamed->GetHardwareID() : FHardwareID;
}

bool TDMXOSCDelegate::Send(const TOSCMethodFootprint& AFootprint, const std::vector<TDMXOSCArg>& AArgs, const QStringList& ANames)
{
    if (!FOSCServer)
        return false;
    Ref<IOSCMethod> m = NewOSCMethod();
    // ANames fill the footprint's wildcards, such as the 1-based channel number passed in
    // ChangedDMX.
    m->FromFootprint(AFootprint, ANames);
    for (size_t i = 0; i < AArgs.size(); ++i) {
        // Arguments take the footprint's parameters in order, and new parameters are created past
        // their end. int32_t maps to int, float to float, and the remaining alternative to blob.
        Ref<IOSCParameter> p = m->OSCParameters(int(i));
        if (!p)
            p = m->OSCCreateParameter();
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, int32_t>)
                    p->SetAsInt(v);
                else if constexpr (std::is_same_v<T, float>)
                    p->SetAsFloat(v);
                else
                    p->SetAsBlob(v);
            },
            AArgs[i]);
    }
    m->SetLocalFeedback(false);
    return FOSCServer->OSCSendBundle({m}, 1);
}

void TDMXOSCDelegate::AddHandler(const TOSCMethodFootprint& AFootprint, std::function<void(const Ref<IOSCMethod>&)> AHandler)
{
    if (!FOSCMethodReceiver)
        return;
    std::weak_ptr<bool> alive = FAlive;
    FOSCMethodReceiver->AddOSCMethod(AFootprint, [this, alive, h = std::move(AHandler)](IOSCServer*, const Ref<IOSCMethod>& m) {
        // Messages are dropped once the delegate's flag has expired, before the interface exists,
        // or when the method is null. keep holds a Ref to this object while the handler runs.
        if (!alive.lock() || !FDMXInterface || !m)
            return;
        Ref<TKanduObject> keep = Query<TKanduObject>();
        // What the unit reports goes to the universe's listener, not back to the unit.
        TDelegateUpdatingScope updating(FDMXInterface);
        h(m);
    });
}

void TDMXOSCDelegate::RegisterHandlers()
{
    // The four channel addresses share one handler, which tells them apart by address.
    auto channel = [this](const Ref<IOSCMethod>& m) { ChannelReceived(nullptr, m); };
    AddHandler(DMXOSC::SetChArray, channel);
    AddHandler(DMXOSC::SetCh, channel);
    AddHandler(DMXOSC::Ch, channel);
    AddHandler(DMXOSC::SetChBlob, channel);
    AddHandler(DMXOSC::BlackOut, [this](const Ref<IOSCMethod>& m) { BlackOutReceived(nullptr, m); });
}

void TDMXOSCDelegate::ChannelReceived(IOSCServer*, const Ref<IOSCMethod>& m)
{
    const int argc = m->OSCParameterCount();
    int n = 0;
    // Ch and SetCh carry the channel in the address and the value in the first argument, masked to
    // its low byte. For example, wire channel 7 with 300 sets index 6 to 44, and wire channel -1
    // sets the master.
    if (AddressMatches(m, DMXOSC::Ch) || AddressMatches(m, DMXOSC::SetCh)) {
        const TOSCMethodFootprint& f = AddressMatches(m, DMXOSC::Ch) ? DMXOSC::Ch : DMXOSC::SetCh;
        if (argc < 1 || !WireChannel(m, f, n))
            return;
        const uint8_t v = uint8_t(m->OSCParameters(0)->AsInt() & 0xFF);
        FDMXInterface->SetDMXCh(n == -1 ? DMXIndexMaster : n - 1, v);
        return;
    }
    if (AddressMatches(m, DMXOSC::SetChArray)) {
        // n < 1 excludes -1, so an array never targets the master.
        if (!WireChannel(m, DMXOSC::SetChArray, n) || n < 1)
            return;
        FHasMultiArrays = true;
        // Each 32-bit word carries four channels, high byte first, starting at wire channel n.
        // With n = 10, byte b = 2 of word k = 1 goes to index 9 + 4 + 2 = 15 and takes bits 8..15.
        for (int k = 0; k < argc; ++k) {
            const quint32 word = m->OSCParameters(k)->AsUInt();
            for (int b = 0; b < 4; ++b) {
                const int index = n - 1 + 4 * k + b;
                if (index >= DMXChannelCount)
                    return; // the rest lies past the universe
                FDMXInterface->SetDMXCh(index, uint8_t(word >> (24 - 8 * b)));
            }
        }
        return;
    }
    if (AddressMatches(m, DMXOSC::SetChBlob)) {
        // Once the unit speaks in arrays, its whole-universe blobs are stale copies.
        if (FHasMultiArrays || argc < 1)
            return;
        FDMXInterface->SetDMX(m->OSCParameters(0)->AsBlob());
    }
}

void TDMXOSCDelegate::BlackOutReceived(IOSCServer*, const Ref<IOSCMethod>& m)
{
    if (m->OSCParameterCount() < 1)
        return;
    // Any non-zero integer means black-out.
    FDMXInterface->SetBlackOut(m->OSCParameters(0)->AsInt() != 0);
}

void TDMXOSCDelegate::ChangedDMX(int Index, uint8_t Value)
{
    if (!FDMXInterface)
        return;
    // A whole-array change sends nothing to the unit.
    if (Index == DMXIndexArray)
        return;
    if (Index == DMXIndexAll) {
        // The unit gets clear for value 0 and set for any other value, always with 1.0 as the
        // argument; the value itself is not sent.
        Send(Value == 0 ? DMXOSC::SetClear : DMXOSC::SetSet, {1.0f});
        return;
    }
    if (Index == DMXIndexMaster) {
        // The master goes out as channel "-1", carrying the interface's current master rather than
        // Value.
        Send(DMXOSC::Ch, {float(FDMXInterface->DMXMaster())}, {QStringLiteral("-1")});
        return;
    }
    if (Index < 0 || Index >= DMXChannelCount)
        return;
    // Channel index 6 goes out as channel "7", with the value as a float.
    Send(DMXOSC::Ch, {float(FDMXInterface->DMXCh(Index))}, {QString::number(Index + 1)});
}

void TDMXOSCDelegate::ChangedActive()
{
    if (!FDMXInterface)
        return;
    if (FDMXInterface->Active()) {
        // The port the unit must answer to is the one our socket really has.
        int port = OSCDefaultLocalPort;
        if (Ref<IOSCServer_UDP> udp = Supports<IOSCServer_UDP>(FOSCServer)) {
            const quint16 bound = udp->BoundLPort();
            // The port chosen is the socket's bound port, else its configured local port, else
            // OSCDefaultLocalPort. The same default is used when the server is not UDP.
            port = bound ? bound : (udp->LPort() ? udp->LPort() : OSCDefaultLocalPort);
        }
        // The port message is sent before OscAdd.
        Send(OSCFPortFootprint, {int32_t(port)});
        Send(DMXOSC::OscAdd, {int32_t(0)});
    } else {
        Send(DMXOSC::OscDel, {int32_t(0)});
    }
}

void TDMXOSCDelegate::ChangedBlackOut()
{
    if (FDMXInterface)
        Send(DMXOSC::BlackOut, {FDMXInterface->BlackOut() ? 1.0f : 0.0f});
}

// ---------------------------------------------------------------------------------------------
// TDMXStorageDelegateOSC

TDMXStorageDelegateOSC::TDMXStorageDelegateOSC(TKanduObject* AController, Ref<IOSCServer> AOSCServer, int ANScenes, int ANShows,
                                               std::shared_ptr<TDMXOutput> ARegistry)
    : TDMXOSCDelegate(AController, std::move(AOSCServer), std::move(ARegistry)), FNScenes(std::max(0, ANScenes)),
      FNShows(std::max(0, ANShows))
{
}

TDMXInterface* TDMXStorageDelegateOSC::CreateInterface()
{
    TDMXStorageInterface* s = DMXFactories().NewStorageInterface(this, this, FRegistry);
    // FStorageInterface keeps the typed pointer, so the storage handlers can make storage calls
    // without a cast.
    FStorageInterface = s;
    return s;
}

void TDMXStorageDelegateOSC::RegisterHandlers()
{
    // Base handlers are registered first, then the storage ones on the same receiver.
    TDMXOSCDelegate::RegisterHandlers();
    AddHandler(DMXOSC::SetFade, [this](const Ref<IOSCMethod>& m) { FadeReceived(m); });
    AddHandler(DMXOSC::SetStand, [this](const Ref<IOSCMethod>& m) { StandReceived(m); });
    AddHandler(DMXOSC::EditScene, [this](const Ref<IOSCMethod>& m) { EditSceneReceived(m); });
    AddHandler(DMXOSC::EditShow, [this](const Ref<IOSCMethod>& m) { EditShowReceived(m); });
    AddHandler(DMXOSC::GoLive, [this](const Ref<IOSCMethod>& m) { GoLiveReceived(m); });
    AddHandler(DMXOSC::PlayShowScene, [this](const Ref<IOSCMethod>& m) { ShowSceneReceived(m); });
    AddHandler(DMXOSC::PlaySpeed, [this](const Ref<IOSCMethod>& m) { SpeedReceived(m); });
}

void TDMXStorageDelegateOSC::FadeReceived(const Ref<IOSCMethod>& m)
{
    if (FStorageInterface && m->OSCParameterCount() >= 1)
        FStorageInterface->SetSceneEditingFade(m->OSCParameters(0)->AsFloat());
}

void TDMXStorageDelegateOSC::StandReceived(const Ref<IOSCMethod>& m)
{
    if (FStorageInterface && m->OSCParameterCount() >= 1)
        FStorageInterface->SetSceneEditingStand(m->OSCParameters(0)->AsFloat());
}

bool TDMXStorageDelegateOSC::IndexFromUnit(const Ref<IOSCMethod>& m, int ACount, int& AIndex)
{
    if (m->OSCParameterCount() < 1)
        return false;
    const int32_t n = m->OSCParameters(0)->AsInt();
    // Accepts -1 or 1..ACount, so with ACount 0 only -1 passes. Converting the accepted number is
    // left to DMXIndexFromWire.
    if (n != -1 && (n < 1 || n > ACount))
        return false;
    AIndex = DMXIndexFromWire(n);
    return true;
}

void TDMXStorageDelegateOSC::EditSceneReceived(const Ref<IOSCMethod>& m)
{
    int i = -1;
    // Scene and show edits from the unit apply only while the interface is in edit mode. Play
    // messages such as those in ShowSceneReceived apply in any mode.
    if (FStorageInterface && FStorageInterface->EditMode() && IndexFromUnit(m, FNScenes, i))
        FStorageInterface->EditScene(i);
}

void TDMXStorageDelegateOSC::EditShowReceived(const Ref<IOSCMethod>& m)
{
    int i = -1;
    if (FStorageInterface && FStorageInterface->EditMode() && IndexFromUnit(m, FNShows, i))
        FStorageInterface->EditShow(i);
}

void TDMXStorageDelegateOSC::GoLiveReceived(const Ref<IOSCMethod>& m)
{
    if (FStorageInterface && m->OSCParameterCount() >= 1)
        FStorageInterface->SetLiveMode(m->OSCParameters(0)->AsInt() != 0);
}

void TDMXStorageDelegateOSC::ShowSceneReceived(const Ref<IOSCMethod>& m)
{
    int i = -1;
    // The number is checked against the scene count, not the show count.
    if (FStorageInterface && IndexFromUnit(m, FNScenes, i))
        FStorageInterface->SetSceneCurrent(i);
}

void TDMXStorageDelegateOSC::SpeedReceived(const Ref<IOSCMethod>& m)
{
    if (FStorageInterface && m->OSCParameterCount() >= 1)
        FStorageInterface->SetShowSpeed(m->OSCParameters(0)->AsFloat());
}

void TDMXStorageDelegateOSC::GetShowsScenesCount(int& AShows, int& AScenes) const
{
    // Both counts were clamped at construction, so neither is negative.
    AShows = FNShows;
    AScenes = FNScenes;
}

void TDMXStorageDelegateOSC::PlayShow(int AShow, bool AStopAndGo)
{
    // AStopAndGo picks the stop-and-go variant of the play command; the show number goes out
    // through DMXWireNumber.
    Send(AStopAndGo ? DMXOSC::PlayShowStpGo : DMXOSC::PlayShow, {DMXWireNumber(AShow)});
}

void TDMXStorageDelegateOSC::PlayScene(int AScene)
{
    Send(DMXOSC::PlayScene, {DMXWireNumber(AScene)});
}

void TDMXStorageDelegateOSC::PlayMakeAction(TPlayAction AAction)
{
    switch (AAction) {
    case paStop:
        // Each action is a trigger sent with 1.0.
        Send(DMXOSC::PlayStop, {1.0f});
        break;
    case paNext:
        Send(DMXOSC::PlayNext, {1.0f});
        break;
    case paPrev:
        Send(DMXOSC::PlayPrev, {1.0f});
        break;
    }
}

void TDMXStorageDelegateOSC::ClearMemory()
{
    Send(DMXOSC::ClearMem, {1.0f});
}

void TDMXStorageDelegateOSC::SetEditMode(bool AEditing)
{
    // Only leaving edit mode sends anything, a Programming message with no arguments; entering
    // edit mode sends nothing from here.
    if (!AEditing)
        Send(DMXOSC::Programming);
}

void TDMXStorageDelegateOSC::SetLiveMode(bool ALive)
{
    Send(DMXOSC::GoLive, {ALive ? 1.0f : 0.0f});
}

void TDMXStorageDelegateOSC::EditShow(int AShow)
{
    Send(DMXOSC::EditShow, {DMXWireNumber(AShow)});
}

void TDMXStorageDelegateOSC::EditScene(int AScene)
{
    Send(DMXOSC::EditScene, {DMXWireNumber(AScene)});
}

void TDMXStorageDelegateOSC::EditMakeAction(TEditAction AAction)
{
    switch (AAction) {
    case eaRec:
        // Rec is the only edit action sent without an argument.
        Send(DMXOSC::EditRec);
        break;
    case eaAddScene:
        Send(DMXOSC::EditAddScene, {1.0f});
        break;
    case eaDelScene:
        Send(DMXOSC::EditDelScene, {1.0f});
        break;
    case eaNext:
        Send(DMXOSC::EditNext, {1.0f});
        break;
    case eaPrev:
        Send(DMXOSC::EditPrev, {1.0f});
        break;
    case eaDelShow:
        Send(DMXOSC::EditDelShow, {1.0f});
        break;
    }
}

void TDMXStorageDelegateOSC::EditSetParameter(TEditParameter AParameter, float AValue)
{
    switch (AParameter) {
    case epSceneFade:
        Send(DMXOSC::SetFade, {AValue});
        break;
    case epSceneStand:
        Send(DMXOSC::SetStand, {AValue});
        break;
    case epShowSpeed:
        // Show speed is set through the same PlaySpeed address that SpeedReceived handles from the
        // unit.
        Send(DMXOSC::PlaySpeed, {AValue});
        break;
    }
}
