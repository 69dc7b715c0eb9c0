/*
 * Connects a preset store to a unit that keeps its presets itself, over OSC. Handlers registered
 * on the message server turn store events into "/presets" commands. Unit methods registered on the
 * device apply the unit's answers while the delivering server is blocked from sending. A selection
 * goes out as a reliable bundle and is numbered by FModeChanges, so only the acknowledgement of
 * the latest one counts, and only that acknowledgement opens the gate of a listening. A retrieve
 * holds a TListening that counts server traffic: it waits out a minimum window, then keeps waiting
 * until the unit goes quiet, the overall bound passes, or every expected answer address has
 * arrived.
 */
#include "devices/vexo_oscpreseteable.h"

#include "core/wait_helper.h"
#include "devices/device_timing.h"
#include "devices/vexo_oscdevice.h"
#include "osc/intf_osc_server.h"

#include <QElapsedTimer>
#include <QSet>

namespace {

// A bare object with no parent that owns every message handler of the store, so BeforeDestruction
// can unregister them with one call.
class TMsgOwner : public TKanduObject {
    KANDU_OBJECT("TMsgOwner")
protected:
    TMsgOwner() : TKanduObject(nullptr) {}
};

// Counts every message a server delivers, whatever its address: a retrieve listens until the
// unit has gone quiet, or until every address of a complete answer has come.
class TTrafficCounter : public IOSCMethodReceiver {
public:
    // Raised for every dispatched message, gated or not; ListenUntilQuiet compares it with
    // TListening::Seen to tell whether the unit is still talking.
    uint64_t Count = 0;
    // Addresses still expected. When it is empty from the start, Complete never becomes true.
    QSet<QByteArray> Missing;
    bool Complete = false;
    std::function<void()> OnComplete;
    // While false, messages count only as traffic (not as part of the answer).
    std::function<bool()> Gate;
    // None of these members does anything; the counter only needs DispatchOSCMethod.
    void OSCMethodCallBack(IOSCServer*, const Ref<IOSCMethod>&, int) override {}
    Ref<IOSCMethod> OSCMethod(int) const override { return nullptr; }
    int OSCMethodCount() const override { return 0; }
    TOSCCallBack OnCallBack() const override { return nullptr; }
    void SetOnCallBack(TOSCCallBack) override {}
    void AddOSCMethod(const Ref<IOSCMethod>&, TOSCCallBack) override {}
    void AddOSCMethod(const TOSCMethodFootprint&, TOSCCallBack) override {}
    void DeleteOSCMethod(const Ref<IOSCMethod>&) override {}
    void DeleteOSCMethod(const TOSCMethodFootprint&) override {}
    int DispatchOSCMethod(IOSCServer*, const Ref<IOSCMethod>& m) override
    {
        ++Count;
        if (Gate && !Gate())
            return 0;
        // Example: with Missing {a, b}, message a leaves {b}; message b empties the set, sets
        // Complete and calls OnComplete once. A repeated a, or an address not in the set, changes
        // nothing.
        if (!Complete && !Missing.empty() && Missing.remove(m->OSCMethodAddress()) && Missing.empty()) {
            Complete = true;
            if (OnComplete)
                OnComplete();
        }
        return 0;
    }
};

// The six footprints AfterConstructionSafe registers as unit methods; BeforeDestruction deletes
// each of them from the device's receiver.
const TOSCMethodFootprint* const kAnswers[] = {&OSCPresets::SetStatus, &OSCPresets::Exec,
                                               &OSCPresets::EditStore, &OSCPresets::LiveStore,
                                               &OSCPresets::SetName,  &OSCPresets::OnStartSet};

// Null when the object does not support IOSCDevice, or when its device is not a TOSCDevice.
TOSCDevice* OSCDeviceOf(TKanduObject* o)
{
    Ref<IOSCDevice> d = Supports<IOSCDevice>(o);
    return d ? dynamic_cast<TOSCDevice*>(d.get()) : nullptr;
}

// Applies a value from the unit with the delivering server blocked, so nothing is echoed.
void Blocked(IOSCServer* AServer, const std::function<void()>& AFn)
{
    // With no server, AFn still runs and nothing is blocked.
    if (AServer)
        AServer->SetAllowTx(false);
    // The destructor turns sending back on even if AFn throws.
    struct Unblock {
        IOSCServer* s;
        ~Unblock()
        {
            if (s)
                s->SetAllowTx(true);
        }
    } unblock{AServer};
    AFn();
}

} // namespace

// Example: preset 0 goes out as 1 and preset 4 as 5; -1 and -2 pass unchanged.
int OnStartToWire(int AValue)
{
    return AValue >= 0 ? AValue + 1 : AValue;
}

// Example: 1 becomes 0, 0 becomes -1, and -2 stays -2.
int OnStartFromWire(int AValue)
{
    if (AValue == 0)
        return -1;
    return AValue > 0 ? AValue - 1 : AValue;
}

// FNamesSeen has FNPresets + 1 entries because names are taken for indices 0..FNPresets, one more
// than there are presets.
TOSCPreseteable::TOSCPreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets)
    : TPreseteable(AController, std::move(AMsgServer), ANPresets), FMsgReceiverObject(Make<TMsgOwner>())
{
    FNamesSeen.assign(size_t(FNPresets + 1), false);
}

TOSCPreseteable::~TOSCPreseteable() = default;

// Sends a single unreliable method. Returns false when there is no device, otherwise whatever
// SendMethods returns.
bool TOSCPreseteable::Send(const TOSCMethodFootprint& AFootprint,
                           std::vector<std::variant<int32_t, float, bool, QString, QByteArray>> AArgs)
{
    Ref<IOSCDevice> d = Query<IOSCDevice>();
    if (!d)
        return false;
    return d->SendMethods({BuildOSCMethod(AFootprint, AArgs)});
}

void TOSCPreseteable::RequestOnStartPreset()
{
    Send(OSCPresets::OnStartGet, {});
}

void TOSCPreseteable::RequestPresetNames()
{
    Send(OSCPresets::GetNames, {});
}

void TOSCPreseteable::RequestExecutingPreset()
{
    Send(OSCPresets::ExecGet, {});
}

// Raising FModeChanges makes the callbacks of earlier selections leave the mode state alone, and
// keeps the gates of earlier listenings shut for good. Dropping FAhead removes its counter once no
// one else holds it.
void TOSCPreseteable::BeginSelection()
{
    // Whatever the unit said about an earlier change no longer tells where it is.
    ++FModeChanges;
    FModeAcknowledged = false;
    FModePending = false;
    FAhead.reset();
}

// Sent unheld, so its acknowledgement releases no steps.
void TOSCPreseteable::SendSelection()
{
    BeginSelection();
    if (Query<IOSCDevice>())
        SendSelectionHeld(false, FEditingPreset);
}

void TOSCPreseteable::SelectAndAskAhead(bool ALiveMode, int APreset)
{
    // Falls back to the base class for a selection that does not change, a preset out of range, no
    // device, or no answer addresses.
    if ((ALiveMode == FLiveMode && APreset == FEditingPreset) || APreset < 0 || APreset >= FNPresets
        || !Query<IOSCDevice>() || !Device() || !FAnswerAddresses)
        return TPreseteable::SelectAndAskAhead(ALiveMode, APreset);
    // The unit hears of the change and the question before the content is reloaded (which
    // takes a while): its answer travels meanwhile, and is delivered only after this returns.
    BeginSelection();
    // The steps stay held until the selection's acknowledgement or give-up;
    // SendSelectionHeld(true, ...) releases them then.
    HoldSteps(DeviceTiming().ModeChangeAckMaxMs);
    SendSelectionHeld(true, APreset);
    std::shared_ptr<void> listening;
    // A queued selection leaves after earlier bundles, so a question sent now would overtake it;
    // the retrieve asks later instead.
    if (!FSelectionQueued)
        listening = NewListening(DeviceTiming().RetrieveMinMs, true, false);
    if (listening && Send(OSCPresets::Get, {int32_t(-1), ALiveMode}))
        FAhead = listening;
    {
        // While the base class reloads, FSelectionSent makes the MsgPresetModeChanged handler
        // return, so the selection is not sent twice. TSent clears the flag even on an exception.
        FSelectionSent = true;
        struct TSent {
            bool& F;
            ~TSent() { F = false; }
        } sent{FSelectionSent};
        TPreseteable::SetLiveAndEditPreset(ALiveMode, APreset);
    }
    // What a full answer holds, as the reloaded preset has it. Nothing was delivered meanwhile:
    // delivery needs the event loop.
    if (FAhead == listening && listening)
        ExpectAnswer(listening);
}

// An out-of-range preset just clears any pending next selection.
void TOSCPreseteable::SelectNextOnAnswer(bool ALiveMode, int APreset)
{
    FNext.reset();
    if (APreset >= 0 && APreset < FNPresets)
        FNext = std::make_pair(ALiveMode, APreset);
}

// Clears the moving state before each capture. It moves on only when a next selection is set and
// this retrieve got its complete answer.
void TOSCPreseteable::BeforeRetrieveCapture()
{
    FMovingTo.reset();
    FMovingListening.reset();
    if (!FNext || !FRetrieveAnswered)
        return;
    const auto [live, preset] = *FNext;
    FNext.reset();
    if ((live == FLiveMode && preset == FEditingPreset) || !Query<IOSCDevice>() || !Device() || !FAnswerAddresses)
        return;
    BeginSelection();
    HoldSteps(DeviceTiming().ModeChangeAckMaxMs);
    SendSelectionHeld(true, preset);
    if (!FSelectionQueued)
        FMovingListening = NewListening(DeviceTiming().RetrieveMinMs, true, false);
    // If the question cannot be sent, the listening is dropped, but FMovingTo stays set so the
    // selection is still applied after the capture.
    if (FMovingListening && !Send(OSCPresets::Get, {int32_t(-1), live}))
        FMovingListening.reset();
    FMovingTo = std::make_pair(live, preset);
}

void TOSCPreseteable::AfterRetrieveCapture()
{
    if (!FMovingTo)
        return;
    const auto [live, preset] = *FMovingTo;
    FMovingTo.reset();
    // Takes the listening out of the member so it is used once.
    std::shared_ptr<void> listening = std::move(FMovingListening);
    FMovingListening.reset();
    {
        // FSelectionSent keeps the mode-change handler from sending this selection again, as in
        // SelectAndAskAhead.
        FSelectionSent = true;
        struct TSent {
            bool& F;
            ~TSent() { F = false; }
        } sent{FSelectionSent};
        TPreseteable::SetLiveAndEditPreset(live, preset);
    }
    // Expectations come from the content just reloaded. The listening then waits in FAhead for the
    // next ListenForAnswers.
    if (listening) {
        ExpectAnswer(listening);
        FAhead = std::move(listening);
    }
}

// Dereferences the device without a check; every caller checks Query<IOSCDevice>() first.
void TOSCPreseteable::SendSelectionHeld(bool AHeld, int APreset)
{
    Ref<IOSCDevice> d = Query<IOSCDevice>();
    const uint64_t change = FModeChanges;
    std::weak_ptr<bool> alive = FAlive;
    FModePending = true;
    // Numbered bundles go one at a time: behind another one, this selection leaves only after
    // that one's acknowledgement, and a question asked ahead would overtake it (the unit would
    // answer about the preset it is leaving). The retrieve then asks after the acknowledgement.
    FSelectionQueued = d->IsSendingReliableData();
    // The wire numbers presets from 1: preset 0 goes out as 1.
    d->SendReliableMethods({BuildOSCMethod(OSCPresets::SetStatus, {int32_t(APreset + 1)})},
                           [this, alive, change, AHeld](const TOSCMethods&, TReliableStatus status) {
                               // Skipped once BeforeDestruction has cleared *FAlive or the flag is
                               // freed.
                               if (auto a = alive.lock(); a && *a) {
                                   // Only the latest change says which preset the unit edits.
                                   if (change == FModeChanges) {
                                       // Any status other than rsAcknowledged, such as a give-up,
                                       // leaves the mode unacknowledged but no longer pending.
                                       FModeAcknowledged = status == rsAcknowledged;
                                       FModePending = false;
                                   }
                                   // Releases only the hold that the caller of a held selection
                                   // took.
                                   if (AHeld)
                                       ReleaseSteps();
                               }
                               WakeWaiters();
                           });
}

void TOSCPreseteable::AfterConstructionSafe()
{
    TPreseteable::AfterConstructionSafe();
    TKanduObject* owner = FMsgReceiverObject.object();
    IMsgServer& ms = *FMsgServer;
    std::weak_ptr<bool> alive = FAlive;

    ms.RegisterMsgHandler(
        MsgPresetModeChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            // The change was already told to the unit by whoever set FSelectionSent.
            if (FSelectionSent)
                return;
            BeginSelection();
            if (!Query<IOSCDevice>() || !Device())
                return;
            // The next preset step waits for the unit's acknowledgement; this handler does not.
            HoldSteps(DeviceTiming().ModeChangeAckMaxMs);
            SendSelectionHeld(true, FEditingPreset);
        },
        owner);
    ms.RegisterMsgHandler(
        MsgPresetStored,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            // A store is sent only in edit mode and not during a retrieve.
            if (!FLiveMode && !FPresetRetrieving)
                Send(OSCPresets::EditStore, {});
        },
        owner);
    ms.RegisterMsgHandler(
        MsgPresetExecute,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            // Parameter 0 is the 0-based preset; the wire takes it 1-based.
            Send(OSCPresets::Exec, {int32_t(MsgParam<int>(p, 0) + 1)});
        },
        owner);
    ms.RegisterMsgHandler(
        MsgPresetLiveStored,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            if (FLiveMode)
                Send(OSCPresets::LiveStore, {int32_t(MsgParam<int>(p, 0) + 1)});
        },
        owner);
    // One handler for both messages; the message type picks the command.
    auto pushPop = [this](IMsgServer&, const QUuid& type, void*, const TMsgParams&) {
        Send(type == MsgPresetLivePush ? OSCPresets::LivePush : OSCPresets::LivePop, {});
    };
    ms.RegisterMsgHandler(MsgPresetLivePush, pushPop, owner);
    ms.RegisterMsgHandler(MsgPresetLivePop, pushPop, owner);
    ms.RegisterMsgHandler(
        MsgPresetNameChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            // Index 0..FNPresets is accepted, the same range as FNamesSeen.
            const int index = MsgParam<int>(p, 1);
            if (index < 0 || index > FNPresets)
                return;
            Send(OSCPresets::SetName, {int32_t(index + 1), getPresets(index)->Name()});
        },
        owner);
    ms.RegisterMsgHandler(
        MsgPresetRetrieveRequest,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            // Asked ahead already.
            if (!FAhead)
                Send(OSCPresets::Get, {int32_t(-1), FLiveMode});
        },
        owner);
    ms.RegisterMsgHandler(
        MsgPresetDownloadRequest,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            if (!FLiveMode)
                Send(OSCPresets::SetName, {int32_t(FEditingPreset + 1), PresetCurrent()->Name()});
        },
        owner);
    ms.RegisterMsgHandler(
        MsgPresetOnStartChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            Send(OSCPresets::OnStartSet, {int32_t(OnStartToWire(MsgParam<int>(p, 0)))});
        },
        owner);

    // Unit methods are registered only on a TOSCDevice; FRegistered makes BeforeDestruction delete
    // them only in that case.
    TOSCDevice* dev = OSCDeviceOf(this);
    if (!dev)
        return;
    FRegistered = true;
    // Every wrapped method is skipped once FAlive is gone or when the message has no parameters;
    // after it runs, waiters are woken.
    auto wrap = [this, alive](std::function<void(IOSCServer*, const Ref<IOSCMethod>&)> fn) {
        return [this, alive, fn](IOSCServer* s, const Ref<IOSCMethod>& m) {
            if (!alive.lock() || m->OSCParameterCount() < 1)
                return;
            fn(s, m);
            WakeWaiters();
        };
    };
    dev->AddUnitMethod(OSCPresets::SetStatus, wrap([this](IOSCServer* s, const Ref<IOSCMethod>& m) {
        const int v = m->OSCParameters(0)->AsInt();
        ++FAnswers.Status;
        // The unit's number is outside input: only a preset that exists can be edited.
        if (v < 1 || v > FNPresets)
            return;
        // Sending is blocked so setting the edit preset does not echo a selection back to the
        // unit. The unit is then asked for that preset's content.
        Blocked(s, [&] { SetEditPreset(v - 1); });
        Send(OSCPresets::Get, {int32_t(-1), FLiveMode});
    }));
    dev->AddUnitMethod(OSCPresets::Exec, wrap([this](IOSCServer* s, const Ref<IOSCMethod>& m) {
        const int v = m->OSCParameters(0)->AsInt();
        ++FAnswers.Executing;
        if (v < 1 || v > FNPresets)
            return;
        Blocked(s, [&] { SetPresetExecuting(v - 1); });
    }));
    // Registered without handlers; they are listed in kAnswers, so destruction removes them too.
    dev->AddUnitMethod(OSCPresets::EditStore, nullptr);
    dev->AddUnitMethod(OSCPresets::LiveStore, nullptr);
    // Not wrapped because it needs two parameters. Example: v = FNPresets + 1 names index
    // FNPresets, the last slot of FNamesSeen.
    dev->AddUnitMethod(OSCPresets::SetName, [this, alive](IOSCServer* s, const Ref<IOSCMethod>& m) {
        if (!alive.lock() || m->OSCParameterCount() < 2)
            return;
        const int v = m->OSCParameters(0)->AsInt();
        if (v < 1 || v > FNPresets + 1)
            return;
        const QString name = m->OSCParameters(1)->AsString();
        Blocked(s, [&] { getPresets(v - 1)->SetName(name); });
        FNamesSeen[size_t(v - 1)] = true;
        ++FAnswers.Names;
        WakeWaiters();
    });
    dev->AddUnitMethod(OSCPresets::OnStartSet, wrap([this](IOSCServer* s, const Ref<IOSCMethod>& m) {
        // No range check: OnStartFromWire maps 0 to -1 and passes every other value through.
        const int v = OnStartFromWire(m->OSCParameters(0)->AsInt());
        ++FAnswers.OnStart;
        Blocked(s, [&] { SetOnStartPreset(v); });
    }));
}

void TOSCPreseteable::BeforeDestruction()
{
    *FAlive = false;
    FAhead.reset();
    FMovingListening.reset();
    FNext.reset();
    FMsgServer->UnregisterMsgOwner(FMsgReceiverObject.object());
    // Deletes each of the kAnswers footprints, but only if AfterConstructionSafe registered them.
    if (FRegistered)
        if (TOSCDevice* dev = OSCDeviceOf(this); dev && dev->MethodsReceiver())
            for (const TOSCMethodFootprint* f : kAnswers)
                dev->MethodsReceiver()->DeleteOSCMethod(*f);
    TPreseteable::BeforeDestruction();
}

namespace {
// One listening: a counter on the server, removed when the last step that needs it is gone.
// It also ticks off the addresses of a complete answer as they arrive.
struct TListening {
    // Held through a std::shared_ptr<void>; the deleter made by make_shared still runs
    // ~TListening, which takes the counter off the server.
    Ref<IOSCServer> Server;
    TTrafficCounter Counter;
    // Started when the listening is made, so every window counts from the question.
    QElapsedTimer All;
    // The value of Count at the last check; equal values mean the unit stayed quiet in between.
    uint64_t Seen = 0;
    int MinMs = 0;
    explicit TListening(Ref<IOSCServer> AServer, int AMinMs) : Server(std::move(AServer)), MinMs(AMinMs)
    {
        Server->AddReceiver(&Counter);
        All.start();
    }
    ~TListening() { Server->RemoveReceiver(&Counter); }
};
} // namespace

void TOSCPreseteable::ExpectAnswer(const std::shared_ptr<void>& AListening)
{
    // AListening must come from NewListening.
    auto* l = static_cast<TListening*>(AListening.get());
    // Adds the current answer addresses; a duplicate collapses in the QSet.
    if (FAnswerAddresses)
        for (QByteArray& a : FAnswerAddresses())
            l->Counter.Missing.insert(std::move(a));
}

// Returns null without a server. Without FAnswerAddresses, no addresses, completion callback or
// gate are set, so the listening only counts traffic.
std::shared_ptr<void> TOSCPreseteable::NewListening(int AMinMs, bool AGated, bool AExpect)
{
    Ref<IOSCDevice> d = Query<IOSCDevice>();
    Ref<IOSCServer> server = d ? d->OSCServer() : nullptr;
    if (!server)
        return nullptr;
    auto listening = std::make_shared<TListening>(server, AMinMs);
    if (FAnswerAddresses) {
        if (AExpect)
            ExpectAnswer(listening);
        std::weak_ptr<bool> alive = FAlive;
        // Called while the message is delivered: the steps go on from their timer, after the
        // rest of the datagram has been applied.
        listening->Counter.OnComplete = [this, alive] {
            if (auto a = alive.lock(); a && *a)
                WakeSteps();
        };
        if (AGated) {
            const uint64_t change = FModeChanges;
            // Example: the listening captured change 3. A later BeginSelection makes FModeChanges
            // 4, so the gate stays shut and messages count only as traffic.
            listening->Counter.Gate = [this, alive, change] {
                auto a = alive.lock();
                return a && *a && change == FModeChanges && FModeAcknowledged;
            };
        }
    }
    return listening;
}

void TOSCPreseteable::AskAhead()
{
    FAhead.reset();
    // Only a pending selection that is not queued behind other bundles, and only with answer
    // addresses.
    if (!FModePending || FSelectionQueued || !FAnswerAddresses)
        return;
    std::shared_ptr<void> listening = NewListening(DeviceTiming().RetrieveMinMs, true);
    if (!listening || !Send(OSCPresets::Get, {int32_t(-1), FLiveMode}))
        return;
    FAhead = std::move(listening);
}

void TOSCPreseteable::ListenForAnswers(int AMinMs)
{
    FRetrieveAnswered = false;
    // Takes over a listening asked ahead, so it is used once; otherwise a new, ungated one is
    // made.
    std::shared_ptr<void> taken = std::move(FAhead);
    FAhead.reset();
    std::shared_ptr<void> listening = taken ? taken : NewListening(AMinMs, false);
    if (!listening) {
        TPreseteable::ListenForAnswers(AMinMs);
        return;
    }
    auto* l = static_cast<TListening*>(listening.get());
    // The window counts from the request.
    const int wait = int(std::max<qint64>(0, l->MinMs - l->All.elapsed()));
    // The lambdas share ownership of the listening, which keeps its counter on the server; l
    // points into it.
    Then(wait, [this, listening, l] {
        l->Seen = l->Counter.Count;
        ListenUntilQuiet(listening);
    }, [this, l] { return Answered(l); });
}

bool TOSCPreseteable::Answered(const void* AListening)
{
    const auto* l = static_cast<const TListening*>(AListening);
    // A complete answer is not enough: it must also come for a confirmed selection, and only then
    // is FRetrieveAnswered set.
    if (!l->Counter.Complete || !SelectionConfirmed())
        return false;
    FRetrieveAnswered = true;
    return true;
}

void TOSCPreseteable::ListenUntilQuiet(const std::shared_ptr<void>& AListening)
{
    // Then until the unit has been quiet for a moment, within the overall bound.
    auto* l = static_cast<TListening*>(AListening.get());
    if (Answered(l))
        return;
    const TDeviceTiming t = DeviceTiming();
    // The bound is the larger of MinMs and RetrieveMaxMs, counted from the question.
    if (l->All.elapsed() >= std::max(l->MinMs, t.RetrieveMaxMs))
        return;
    // Example: with a quiet time of 150, a maximum of 2000 and 1950 elapsed, it waits min(150, 50)
    // = 50 ms; the wait is never below 1 ms.
    const int quiet = std::min<int>(t.RetrieveQuietMs, int(std::max<qint64>(1, t.RetrieveMaxMs - l->All.elapsed())));
    Then(quiet, [this, AListening, l] {
        // No new message since the last check means the unit went quiet, and listening ends;
        // otherwise it notes the count and waits again.
        if (l->Counter.Count == l->Seen || Answered(l))
            return;
        l->Seen = l->Counter.Count;
        ListenUntilQuiet(AListening);
    }, [this, l] { return Answered(l); });
}

// Built through New, the path that runs AfterConstructionSafe's registrations rather than the
// constructor alone.
Ref<IPreseteable> CreateOSCPreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets)
{
    return Ref<IPreseteable>(New<TOSCPreseteable>(AController, std::move(AMsgServer), ANPresets));
}
