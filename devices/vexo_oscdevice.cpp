/*
 * Implements the device for units that speak OSC. Commands go out through the server of the best
 * hardware interface, either as paced plain sends or as numbered bundles handed to the reliable
 * flow. The flow is driven by a repeating timer, and the unit's "/osc/flow" answers acknowledge
 * those bundles. Connecting renegotiates the packet numbering before anything reliable is sent.
 * Firmware updates parse each update file, queue its records through the flow, then restart the
 * unit and wait for it to come back. Timers and callbacks hold a weak reference to the shared
 * FAlive flag, so they do nothing once the device is torn down; gCallbackDepth marks when unit
 * callbacks are running.
 */
#include "devices/vexo_oscdevice.h"

#include "core/progress_manager.h"
#include "core/resstrings.h"
#include "devices/vexo_preseteable.h"
#include "legacy/crc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstring>

// By default user texts only go to the warning log. Assign another function to show them in some
// other way.
std::function<void(const QString&)> DeviceShowMessage = [](const QString& text) { qWarning("%s", qPrintable(text)); };
// By default every question is answered yes, so the update's cancel question always lets the
// cancel through.
std::function<bool(const QString&)> DeviceConfirm = [](const QString&) { return true; };

namespace {

// Nesting depth of unit callbacks, shared by every device. AddUnitMethod's wrapper raises and
// lowers it, and InOSCCallback reads it.
int gCallbackDepth = 0;

// Texts of the update, in the user's language when they are shown.
QString kMustUpdateEthernet() { return rs("The device MUST be updated through an Ethernet conection."); }
QString kUpdateError() { return rs("Error ocurred while updating the device."); }
QString kUpdateOk() { return rs("The device has been updated successfully."); }
QString kNotNeeded() { return rs("This device does not need to be updated."); }
QString kFileCorrupt() { return rs("Update File not found or corrupted."); }
QString kFatal() { return rs("Fatal error while updating the device. Maybe it is corrupted now, or it is not working.\nTry again the update to solve the problem."); }
QString kCancelQuestion() { return rs("Are you sure you want to cancel the update?"); }

} // namespace

bool TOSCDevice::InOSCCallback()
{
    return gCallbackDepth > 0;
}

// Arguments are set by position, and a parameter is created when the footprint has none at that
// index. For example, Flow ("iiTT") with {5, 6, false, true} sets two ints and then two bools.
Ref<IOSCMethod> BuildOSCMethod(const TOSCMethodFootprint& AFootprint, const std::vector<TOSCArg>& AArgs)
{
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(AFootprint);
    for (size_t i = 0; i < AArgs.size(); ++i) {
        Ref<IOSCParameter> p = m->OSCParameters(int(i));
        if (!p)
            p = m->OSCCreateParameter();
        // The variant's last alternative, QByteArray, falls into the final else branch and is set
        // as a blob.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, int32_t>)
                    p->SetAsInt(v);
                else if constexpr (std::is_same_v<T, float>)
                    p->SetAsFloat(v);
                else if constexpr (std::is_same_v<T, bool>)
                    p->SetAsBool(v);
                else if constexpr (std::is_same_v<T, QString>)
                    p->SetAsString(v);
                else
                    p->SetAsBlob(v);
            },
            AArgs[i]);
    }
    return m;
}

// ---------------------------------------------------------------------------------------------

TOSCDevice::TOSCDevice(TKanduObject* AOwner, const TDevInfo& AInfo, Ref<IMsgServer> AMsgServer,
                       IOSCMethodReceiverDefault* AReceiver, TOSCMethodConstructor AMethodConstructor)
    : TDevice(AOwner, AInfo, std::move(AMsgServer)),
      FOSCMethodConstructor(AMethodConstructor ? std::move(AMethodConstructor) : TOSCMethodConstructor(NewOSCMethod)),
      FFlow([this](const TReliableMethods& e, int32_t expected) {
                  // This is the flow's send function. It returns false when no server is
                  // available, and otherwise returns what OSCSendBundle reports.
                  Ref<IOSCServer> server = OSCServer();
                  if (!server)
                      return false;
                  TOSCMethods all;
                  all.reserve(e.Methods.size() + 1);
                  // The Flow header goes first in the bundle, carrying this bundle's number and
                  // the number expected from the unit. Its flags mean "no renegotiation" and "an
                  // answer is required".
                  all.push_back(NewMethod(OSCGeneral::Flow, {e.NPacket, expected, false, true}));
                  all.insert(all.end(), e.Methods.begin(), e.Methods.end());
                  return server->OSCSendBundle(all, 1);
              },
              [this] { return int64_t(FClock.elapsed()); })
{
    FClock.start();
    if (AReceiver) {
        FMethodsReceiver = AReceiver;
        // A receiver that is some other object is held by a counted reference. One that is the
        // device itself is not, so the device holds no reference to itself.
        if (auto* o = dynamic_cast<TKanduObject*>(AReceiver); o && !SameIdentity(o, this))
            FForeignReceiver = Ref<IOSCMethodReceiverDefault>(AReceiver, o);
    } else {
        // Our own member: it lives and dies with the device.
        Ref<IOSCMethodReceiverDefault> r = NewOSCMethodReceiver(this);
        FMethodsReceiver = r.get();
    }
    // A repeating timer that drives the flow's resends and give-ups. OnTickWanted starts and stops
    // it.
    FTimeOutTimer = std::make_unique<QTimer>();
    FTimeOutTimer->setSingleShot(false);
    // The tick only steps the flow while the flag object still exists, that is, while the device
    // has not been destroyed.
    std::weak_ptr<bool> alive = FAlive;
    QObject::connect(FTimeOutTimer.get(), &QTimer::timeout, [this, alive] {
        guarded("reliable send tick", [&] {
            if (alive.lock())
                FFlow.QueueStep();
        });
    });
    // The timer is started only when it is inactive, so repeated requests do not restart its
    // interval.
    FFlow.OnTickWanted = [this](bool on) {
        if (!on)
            FTimeOutTimer->stop();
        else if (!FTimeOutTimer->isActive())
            FTimeOutTimer->start(DeviceTiming().ReliableTickMs);
    };
    // Giving up marks the unit as not responding and wakes the waits. The disconnect is then
    // queued, because Disconnect waits for the unit and cannot run inside a tick.
    FFlow.OnGiveUp = [this] {
        Include(dsIsNotResponding);
        WakeWaiters();
        DeferredDisconnect();
    };

    // The unit's Flow answer ends a renegotiation; Renegotiate and WaitForReboot poll
    // FRenegotiating. The answer's second argument is acknowledged to the flow.
    AddUnitMethod(OSCGeneral::Flow, [this](IOSCServer*, const Ref<IOSCMethod>& m) {
        FRenegotiating = false;
        if (m->OSCParameterCount() >= 2)
            FFlow.Acknowledge(m->OSCParameters(1)->AsInt());
        WakeWaiters();
    });
    AddUnitMethod(OSCGeneral::PassSet, [this](IOSCServer*, const Ref<IOSCMethod>& m) {
        // Only the flags are kept; the code in the first argument is never stored.
        if (m->OSCParameterCount() >= 2)
            SetPasswordFlags(m->OSCParameters(1)->AsUInt());
        // The count lets a waiter tell that a fresh report arrived, even when the flags did not
        // change.
        ++FPasswordReports;
        WakeWaiters();
    });
    AddUnitMethod(OSCGeneral::SetOptions, [this](IOSCServer* server, const Ref<IOSCMethod>& m) {
        if (m->OSCParameterCount() < 1)
            return;
        // Applied with the delivering server blocked, so the change is not sent back.
        if (server)
            server->SetAllowTx(false);
        // Re-enables transmission on every exit from this callback.
        struct Unblock {
            IOSCServer* s;
            ~Unblock()
            {
                if (s)
                    s->SetAllowTx(true);
            }
        } unblock{server};
        SetOptions(m->OSCParameters(0)->AsUInt());
        ++FOptionsReports;
        WakeWaiters();
    });
}

TOSCDevice::~TOSCDevice() = default;

// Without a receiver the method is silently not registered. The wrapper ignores messages once the
// device is destroyed or being destroyed.
void TOSCDevice::AddUnitMethod(const TOSCMethodFootprint& AFootprint, TOSCCallBack ACallback)
{
    if (!FMethodsReceiver)
        return;
    std::weak_ptr<bool> alive = FAlive;
    FMethodsReceiver->AddOSCMethod(AFootprint, [this, alive, cb = std::move(ACallback)](IOSCServer* s, const Ref<IOSCMethod>& m) {
        if (!alive.lock() || (ObjectStatus() & ioDestroying))
            return;
        // Keeps the device counted while the callback runs, since a callback can lead to its
        // release.
        Ref<TKanduObject> keep = Self();
        ++gCallbackDepth;
        // Lowers the depth on every exit, including when the callback throws.
        struct Depth {
            ~Depth() { --gCallbackDepth; }
        } depth;
        if (cb)
            cb(s, m);
    });
}

// The order matters here. Cancelling FTeardown first ends the waits in DoDisconnect and Restart.
// Then the device disconnects and clears FAlive. Finally it stops the tick, drops queued bundles
// and detaches its receiver from each server.
void TOSCDevice::BeforeDestruction()
{
    // The messages of the disconnection carry the device: a count keeps them from starting a
    // second teardown (the base class does the same).
    _AddRef();
    FTeardown.Cancel();
    guarded("device teardown", [this] { Disconnect(); });
    *FAlive = false;
    FTimeOutTimer->stop();
    // Every pending callback of the flow receives rsDropped.
    FFlow.Clear(rsDropped);
    for (const Ref<IVexo_Media_Intf>& i : FIntfList)
        if (i)
            if (Ref<IOSCServer> s = i->OSCServer(); s && FMethodsReceiver)
                s->RemoveReceiver(FMethodsReceiver);
    TDevice::BeforeDestruction();
}

void TOSCDevice::DoBeginLoad()
{
    TDevice::DoBeginLoad();
    // While loading, SendPlain and SendReliableMethods refuse to send.
    FLoading = true;
}

void TOSCDevice::DoEndLoad()
{
    // Cleared before the base's end of load, so sends made there are not refused.
    FLoading = false;
    TDevice::DoEndLoad();
}

// Built through BuildOSCMethod from the footprint and the positional arguments.
Ref<IOSCMethod> TOSCDevice::NewMethod(const TOSCMethodFootprint& AFootprint, const std::vector<TOSCArg>& AArgs) const
{
    Ref<IOSCMethod> m = BuildOSCMethod(AFootprint, AArgs);
    return m;
}

// Prefers the first interface that has received strings, is active and reaches the unit. Otherwise
// it takes the first non-null interface's server, even an inactive one. Returns null when the list
// has no interfaces.
Ref<IOSCServer> TOSCDevice::OSCServer() const
{
    for (const Ref<IVexo_Media_Intf>& i : FIntfList)
        if (i && i->ReceivedStrings() && i->IsActive() && i->CanReachDevice())
            return i->OSCServer();
    for (const Ref<IVexo_Media_Intf>& i : FIntfList)
        if (i)
            return i->OSCServer();
    return nullptr;
}

// The new interface's server delivers the unit's answers to this device's methods.
// BeforeDestruction removes the receiver again.
void TOSCDevice::DoAddHwIntf(const Ref<IVexo_Media_Intf>& AIntf)
{
    TDevice::DoAddHwIntf(AIntf);
    if (AIntf && FMethodsReceiver)
        if (Ref<IOSCServer> s = AIntf->OSCServer())
            s->AddReceiver(FMethodsReceiver);
}

// Returns the object behind the IPreseteable interface, or an empty reference when the device has
// none.
Ref<TKanduObject> TOSCDevice::PresetStore()
{
    Ref<IPreseteable> store = Query<IPreseteable>();
    return store ? Ref<TKanduObject>(store.object()) : Ref<TKanduObject>();
}

// Returns false while loading, for an empty list or without a server. Otherwise it returns the
// server's result.
bool TOSCDevice::SendPlain(const TOSCMethods& AMethods, bool APaced)
{
    if (FLoading || AMethods.empty())
        return false;
    Ref<IOSCServer> server = OSCServer();
    if (!server)
        return false;
    // Paced sends wait in the server's queue, in order, so the caller never blocks.
    return server->OSCSendPaced(AMethods, APaced ? DeviceTiming().PlainSendPacingMs : 0);
}

bool TOSCDevice::SendMethods(const TOSCMethods& AMethods)
{
    // Public sends are always paced.
    return SendPlain(AMethods, true);
}

// In every refusal case the callback runs at once with rsNotSent. Otherwise the flow calls it
// later with the bundle's status.
void TOSCDevice::SendReliableMethods(const TOSCMethods& AMethods, TReliableMethodEvent AOnMethodsSent)
{
    auto notSent = [&] {
        if (AOnMethodsSent)
            AOnMethodsSent(AMethods, rsNotSent);
    };
    if (FLoading || IsRebooting() || (ObjectStatus() & ioDestroying))
        return notSent();
    if (!IsConnected()) {
        // Without a connection there is no numbering: one plain bundle, and nobody waits.
        if (Ref<IOSCServer> s = OSCServer())
            s->OSCSendBundle(AMethods, 1);
        // The callback still gets rsNotSent, although the bundle did go out.
        return notSent();
    }
    Ref<IOSCServer> server = OSCServer();
    // A server whose transmission is blocked also refuses, before anything is numbered.
    if (!server || !server->AllowTx())
        return notSent();
    FFlow.Enqueue(AMethods, std::move(AOnMethodsSent));
}

// Clears the queue and sets the numbering to 0. It then sends a Flow message with the renegotiate
// flag up to RenegotiateTries times, waiting RenegotiateWaitMs after each for the unit's Flow
// answer. With 3 tries of 200 ms, a silent unit costs about 600 ms. The numbering is set to 1
// whether or not the unit answered.
bool TOSCDevice::Renegotiate()
{
    // Waits run the event loop, where the device could otherwise be released.
    Ref<TKanduObject> keep = Self();
    FRenegotiating = true;
    FFlow.Clear(rsDropped);
    FFlow.ResetNumbering(0);
    const TDeviceTiming t = DeviceTiming();
    for (int i = 0; i < t.RenegotiateTries && FRenegotiating; ++i) {
        SendPlain({NewMethod(OSCGeneral::Flow, {FFlow.TxPacket(), FFlow.ExpectedPacket(), true, true})}, false);
        if (InOSCCallback())
            break; // the answer cannot be delivered while we are inside delivery
        WaitUntil([this] { return !FRenegotiating; }, t.RenegotiateWaitMs, &FCancel);
        if (*FAlive == false || FCancel.Cancelled())
            break;
    }
    // True only when a Flow answer cleared the flag during the loop.
    const bool ok = !FRenegotiating;
    FRenegotiating = false;
    FFlow.ResetNumbering(1);
    return ok;
}

bool TOSCDevice::DoConnect()
{
    Ref<IOSCServer> server = OSCServer();
    if (!server)
        return false;
    // UDP servers announce their local port before the handshake.
    if (Ref<IOSCServer_UDP> udp = Supports<IOSCServer_UDP>(server))
        udp->AnnounceLocalPort();
    const bool ok = Renegotiate();
    if (ok) {
        // The answers to these requests arrive through the PassSet and SetOptions unit methods
        // registered in the constructor.
        SendPlain({NewMethod(OSCGeneral::PassGet, {})}, true);
        SendPlain({NewMethod(OSCGeneral::GetOptions, {})}, true);
    }
    return ok;
}

void TOSCDevice::DoDisconnect()
{
    // While rebooting, nothing is sent, because the unit is not listening.
    if (IsRebooting())
        return;
    // Decided before sending, because waiting is impossible inside a delivery or during
    // destruction.
    const bool canWait = !InOSCCallback() && !(ObjectStatus() & ioDestroying) && *FAlive;
    // When not connected, this goes out as one plain bundle (see SendReliableMethods).
    SendReliableMethods({NewMethod(OSCGeneral::Disconnect, {})}, nullptr);
    if (!canWait) {
        // Nobody can wait for the answer now: what is still queued goes without one.
        FFlow.Clear(rsDropped);
        return;
    }
    Ref<TKanduObject> keep = Self();
    // Past the bound (or cancelled) the unit is not waited for any longer: what is still queued
    // goes without an answer.
    if (WaitFlowIdle(nullptr, &FTeardown) != wrDone && *FAlive)
        FFlow.Clear(rsDropped);
}

// Each round records the waiting count and the highest delivered packet, and waits until the flow
// is idle, the stop test holds, or either value changes. The bound therefore counts from the last
// progress. A 60 s transfer that is acknowledged every second never reaches a 5 s give-up bound.
TWaitResult TOSCDevice::WaitFlowIdle(const std::function<bool()>& AStop, const TCancelToken* ACancel)
{
    Ref<TKanduObject> keep = Self();
    std::weak_ptr<bool> alive = FAlive;
    auto done = [&] { return !FFlow.Busy() || (AStop && AStop()); };
    for (;;) {
        const size_t waiting = FFlow.WaitingCount();
        const int32_t delivered = FFlow.HighestDelivered();
        const TWaitResult r = WaitUntil(
            [&] { return done() || FFlow.WaitingCount() != waiting || FFlow.HighestDelivered() != delivered; },
            DeviceTiming().ReliableGiveUpMs(), ACancel);
        // The device may have been torn down during the wait.
        if (!alive.lock() || !*FAlive)
            return wrCancelled;
        // Timeouts and cancels are returned as is. A change that is not the end starts a new
        // round.
        if (r != wrDone || done())
            return r;
    }
}

void TOSCDevice::DeferredDisconnect()
{
    // FDisconnectQueued merges several give-ups into one queued disconnect.
    if (FDisconnectQueued || !*FAlive || (ObjectStatus() & ioDestroying))
        return;
    FDisconnectQueued = true;
    std::weak_ptr<bool> alive = FAlive;
    // Never from inside the tick or a delivery: Disconnect waits for the unit. No count is held
    // here: a device that goes away meanwhile simply has nothing left to disconnect.
    QTimer::singleShot(0, [this, alive] {
        guarded("deferred disconnect", [&] {
            // Checks both that the device still exists and that its flag is still true.
            if (!alive.lock() || !*alive.lock())
                return;
            Ref<TKanduObject> keep = Self();
            FDisconnectQueued = false;
            Disconnect();
            Include(dsIsNotResponding);
        });
    });
}

void TOSCDevice::SendRestart()
{
    // Queued reliable bundles are dropped, so nothing is resent to a restarting unit. The argument
    // 1 asks for a graceful restart.
    FFlow.Clear(rsDropped);
    SendPlain({NewMethod(OSCGeneral::Restart, {int32_t(1)})}, false);
}

void TOSCDevice::Restart()
{
    Ref<TKanduObject> keep = Self();
    // Marked as rebooting before disconnecting, so DoDisconnect sends nothing and reliable sends
    // are refused.
    Include(dsIsRebooting);
    SendRestart();
    Disconnect();
    // A fixed pause of RestartWaitMs that ignores user input. Teardown ends it early.
    TWaitOptions pause;
    pause.TimeoutMs = DeviceTiming().RestartWaitMs;
    pause.Cancel = &FTeardown;
    pause.Flags = QEventLoop::ExcludeUserInputEvents;
    WaitUntil(nullptr, pause);
    if (!*FAlive)
        return;
    Include(dsIsRebooting);
}

// Loops while the unit is marked rebooting. Each round probes with a renegotiating Flow message
// (0, 0) and waits up to RebootProbeMs, or less when close to the bound. For example, with a
// maximum of 30000 ms, probes of 2000 ms and 29500 ms elapsed, the last wait is 500 ms.
bool TOSCDevice::WaitForReboot(const TCancelToken* ACancel)
{
    Ref<TKanduObject> keep = Self();
    const TDeviceTiming t = DeviceTiming();
    QElapsedTimer since;
    since.start();
    while (IsRebooting()) {
        if (since.elapsed() >= t.RebootWaitMaxMs || !*FAlive)
            return false;
        if (ACancel && ACancel->Cancelled())
            return false;
        // Discovery may report the unit at any time; without it, a unit that answers a
        // renegotiation again is back.
        FRenegotiating = true;
        SendPlain({NewMethod(OSCGeneral::Flow, {int32_t(0), int32_t(0), true, true})}, false);
        const int wait = int(std::min<qint64>(t.RebootProbeMs, t.RebootWaitMaxMs - since.elapsed()));
        // std::max keeps the wait at least 1 ms when the remaining time is zero or negative.
        WaitUntil([this] { return !IsRebooting() || !FRenegotiating; }, std::max(1, wait), ACancel);
        if (!*FAlive)
            return false;
        // The unit answered the probe but is still marked rebooting, so its versions are asked for
        // again.
        if (IsRebooting() && !FRenegotiating)
            RecheckVersions();
    }
    FRenegotiating = false;
    return true;
}

void TOSCDevice::DoSetOptions(uint32_t AValue)
{
    TDevice::DoSetOptions(AValue);
    // The unsigned options go out as the same 32 bits in an int argument.
    SendPlain({NewMethod(OSCGeneral::SetOptions, {int32_t(AValue)})}, true);
}

void TOSCDevice::DoSetTxAllowed(bool AAllowed)
{
    if (Ref<IOSCServer> s = OSCServer())
        s->SetAllowTx(AAllowed);
}

bool TOSCDevice::DoGetTxAllowed() const
{
    Ref<IOSCServer> s = OSCServer();
    // Without a server, transmission is reported as allowed.
    return s ? s->AllowTx() : true;
}

void TOSCDevice::NameChanged()
{
    // A name that came with discovery data is the unit's own: not sent back.
    if (State() & dsIsRefreshingFromNetwork)
        return;
    // One message carries both the name and the group, so GroupChanged sends the same one.
    SendPlain({NewMethod(OSCGeneral::SetInfo, {FName, FGroup})}, true);
}

void TOSCDevice::GroupChanged()
{
    NameChanged();
}

void TOSCDevice::TimeStampChanged()
{
    TDevice::TimeStampChanged();
    // A stamp that came with discovery data is the unit's own: not sent back.
    if (State() & dsIsRefreshingFromNetwork)
        return;
    // The stamp's 8 bytes are copied bitwise and sent as low and high halves. Bits
    // 0x0000000100000002 become the arguments 2 and 1.
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof FTimeStamp);
    std::memcpy(&bits, &FTimeStamp, sizeof bits);
    SendPlain({NewMethod(OSCGeneral::SetTimeStamp, {int32_t(uint32_t(bits & 0xFFFFFFFFu)), int32_t(uint32_t(bits >> 32))})},
              false);
}

void TOSCDevice::SetPassword(int32_t ACode, int32_t AFlags)
{
    TDevice::SetPassword(ACode, AFlags);
    // The code and flags are sent to the unit after the base has stored them.
    SendPlain({NewMethod(OSCGeneral::PassSet, {ACode, AFlags})}, true);
}

// ---------------------------------------------------------------------------------------------
// Firmware

bool ParseFirmwareRecords(const QByteArray& AData, uint32_t& ACount, std::vector<TFirmwareRecord>& ARecords)
{
    // The layout is a 4-byte little-endian byte count, then records, then an ignored 8-byte
    // trailer. Each record has a big-endian address, a length n from 1 to 255 and n data bytes
    // padded to a multiple of 16. For n = 20 the data takes 32 bytes, so the record takes 37. On
    // failure ARecords may hold the records read so far.
    ARecords.clear();
    ACount = 0;
    constexpr qsizetype trailer = 8;
    if (AData.size() < 4 + trailer)
        return false;
    const auto* b = reinterpret_cast<const uint8_t*>(AData.constData());
    ACount = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const qsizetype end = AData.size() - trailer;
    qsizetype pos = 4;
    uint64_t sum = 0;
    while (pos < end) {
        // Fewer than 5 bytes left cannot hold a record header.
        if (end - pos < 5)
            return false;
        const uint32_t addr = uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 | uint32_t(b[pos + 2]) << 8 | b[pos + 3];
        const int n = b[pos + 4];
        const qsizetype padded = (n + 15) / 16 * 16;
        if (n == 0 || end - pos - 5 < padded)
            return false;
        sum += uint64_t(n);
        // Stops as soon as the lengths pass the announced count.
        if (sum > ACount)
            return false;
        ARecords.push_back({addr, n, AData.mid(pos + 5, padded)});
        pos += 5 + padded;
    }
    // Passes only when the count is non-zero and the lengths add up to it exactly.
    return ACount > 0 && sum == ACount;
}

// Returns true on error, with the reason in FLastError. Nothing is sent unless the file parses and
// the device connects. The start message (status 1) carries the count and the address value, then
// each record goes out as status 2. It returns false only after the unit has restarted and come
// back.
bool TOSCDevice::SendFirmwareFile(const QByteArray& AData, int32_t AAddressValue, uint16_t)
{
    Ref<TKanduObject> keep = Self();
    FLastError.clear();
    TTicketHolder ticket;
    uint32_t count = 0;
    std::vector<TFirmwareRecord> records;
    // Every record must lie inside the file and add up to the count before anything is sent.
    if (!ParseFirmwareRecords(AData, count, records)) {
        FLastError = kFileCorrupt();
        return true;
    }
    if (!Connect()) {
        FLastError = rs("The device does not answer.");
        return true;
    }
    FCancel.Reset();
    struct TState {
        TReliableStatus Failure = rsAcknowledged;
        uint32_t Acked = 0;
    };
    // Shared, because the flow keeps the callbacks and may call them with rsDropped after this
    // function returns.
    auto state = std::make_shared<TState>();
    auto onSent = [state](int n, TTicketId t) {
        return [state, n, t](const TOSCMethods&, TReliableStatus s) {
            // Only the first status other than acknowledged is kept; later failures do not
            // overwrite it.
            if (s != rsAcknowledged) {
                if (state->Failure == rsAcknowledged)
                    state->Failure = s;
                return;
            }
            // Acknowledged bytes advance both the total and the progress ticket. The start message
            // counts 0 bytes and has no ticket.
            state->Acked += uint32_t(n);
            ProgressManager().incTicket(t, n);
        };
    };
    auto update = [&](int status, int32_t numBytes, int32_t addr, const QByteArray& data) {
        Ref<IOSCMethod> m = NewMethod(OSCGeneral::Update, {int32_t(status), numBytes, addr, data});
        m->SetPadBlobs(true);
        return m;
    };
    SendReliableMethods({update(1, int32_t(count), AAddressValue, QByteArray())}, onSent(0, NoTicket));
    std::weak_ptr<bool> alive = FAlive;
    // The ticket's total is the byte count, clamped to INT32_MAX. Its cancel asks DeviceConfirm
    // first, and sets FCancel only while the device exists.
    ticket.Reset(ProgressManager().getTicket(
        int(std::min<uint32_t>(count, INT32_MAX)),
        [](bool& can) { can = DeviceConfirm(kCancelQuestion()); }, rs("Updating"),
        [this, alive] {
            if (alive.lock())
                FCancel.Cancel();
        }));
    uint32_t queued = 0;
    // Stops queueing on a lost connection, a cancel, or the first failure.
    for (const TFirmwareRecord& r : records) {
        if (!IsConnected() || FCancel.Cancelled() || state->Failure != rsAcknowledged)
            break;
        SendReliableMethods({update(2, r.Length, int32_t(r.Address), r.Data)}, onSent(r.Length, ticket.Id()));
        queued += uint32_t(r.Length);
        // Lets acknowledgements and ticks run between records, without user input.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // The stop test ends the wait at the first failure instead of waiting for the queue to drain.
    if (WaitFlowIdle([&] { return state->Failure != rsAcknowledged; }, &FCancel) == wrTimeout && state->Failure == rsAcknowledged)
        state->Failure = rsGivenUp; // no progress for longer than the flow would have tried
    if (!*FAlive)
        return true;
    // On a cancel, what is queued is dropped and the unit is restarted.
    if (FCancel.Cancelled()) {
        FFlow.Clear(rsDropped);
        Restart();
        FLastError = rs("The update was cancelled.");
        return true;
    }
    // Success needs every byte both queued and acknowledged. With a count of 1000, 600
    // acknowledged bytes and then a timeout, the error reads "600 of 1000".
    if (state->Failure != rsAcknowledged || !IsConnected() || state->Acked != count || queued != count) {
        FLastError = state->Failure == rsGivenUp || IsNotResponding()
            ? QStringLiteral("The device stopped acknowledging the transfer (%1 of %2 bytes confirmed).")
                  .arg(state->Acked)
                  .arg(count)
            : QStringLiteral("The transfer did not reach the device (%1 of %2 bytes confirmed).").arg(state->Acked).arg(count);
        return true;
    }
    // A new ticket for the reboot phase, cancellable in the same way.
    ticket.Reset(ProgressManager().getTicket(1, [this, alive] {
        if (alive.lock())
            FCancel.Cancel();
    }, rs("Rebooting")));
    Restart();
    if (!WaitForReboot(&FCancel)) {
        FLastError = FCancel.Cancelled() ? rs("The update was cancelled.")
                                         : QStringLiteral("The device did not come back after its restart.");
        return true;
    }
    return false;
}

// Always returns three files in this order: updater.dest, updaterB.dest, then the main file named
// by type and hardware. Type 7 with hardware 2 gives "updater7_2.dest", and hardware 0 gives
// "updater7.dest". The main file's address value is the leading number of the version: "3.12"
// gives 3, and an empty version gives 0.
std::vector<TUpdateFileSpec> UpdateFilesFor(TVexoDeviceType AType, uint8_t AVHardware, const QString& AVAppCurrent)
{
    QString main = QStringLiteral("updater%1").arg(int(AType));
    if (AVHardware != 0)
        main += QStringLiteral("_%1").arg(int(AVHardware));
    main += QStringLiteral(".dest");
    const QStringList parts = AVAppCurrent.split(QLatin1Char('.'));
    const int32_t first = parts.isEmpty() ? 0 : parts.front().toInt();
    return {{QStringLiteral("updater.dest"), utUpdater, 0},
            {QStringLiteral("updaterB.dest"), utUpdaterB, 51},
            {main, int(AType), first}};
}

// The pointers address locals of this call, so listeners must fill them while Publish runs. A
// non-zero result means error.
bool TOSCDevice::UpdatePreparation(QString& AText)
{
    int64_t result = 0;
    Publish(MsgDeviceUpdateStarting, {static_cast<const void*>(&result), static_cast<const void*>(&AText)});
    return result != 0;
}

bool TOSCDevice::UpdateCompletion(QString& AText)
{
    int64_t result = 0;
    // The previous version goes first, followed by the result and text pointers, as in
    // UpdatePreparation.
    Publish(MsgDeviceUpdateFinished,
            {FPrevVersion.AsText(), static_cast<const void*>(&result), static_cast<const void*>(&AText)});
    return result != 0;
}

bool TOSCDevice::UpdateTransfer(int32_t AMemoryState)
{
    // Memory state 1 forces the transfer even for an up-to-date unit. "Not needed" is not an
    // error.
    if (IsUpToDate() && AMemoryState != 1) {
        DeviceShowMessage(kNotNeeded());
        FLastUpdate = urNotNeeded;
        return false;
    }
    const std::vector<TUpdateFileSpec> files = UpdateFilesFor(DevType(), VHardware(), VAppCurrent());
    const QDir folder(FirmwareFolder());
    std::vector<QByteArray> contents;
    // Every file is checked and read before anything is sent, so a bad file stops the update with
    // the unit untouched.
    for (const TUpdateFileSpec& f : files) {
        const QString path = folder.filePath(f.FileName);
        const TUpdateFileCheck c = CheckUpdateFile(path, f.Tag);
        QFile file(path);
        if (!c.Valid || !file.open(QIODevice::ReadOnly)) {
            DeviceShowMessage(kFileCorrupt());
            FLastError = kFileCorrupt() + QStringLiteral(" (%1)").arg(f.FileName);
            return true;
        }
        contents.push_back(file.readAll());
    }
    // Memory state 3 skips updater.dest and starts at updaterB.dest.
    const size_t first = AMemoryState == 3 ? 1 : 0;
    TTicketHolder ticket(ProgressManager().getTicket(int(files.size() - first), rs("Updating device")));
    for (size_t i = first; i < files.size(); ++i) {
        if (SendFirmwareFile(contents[i], files[i].AddressValue, VProt())) {
            const QString why = FLastError;
            DeviceShowMessage(kFatal());
            // The message names the failing file and keeps the transfer's reason.
            FLastError = QStringLiteral("%1: %2").arg(files[i].FileName, why);
            return true;
        }
        ticket.Inc();
    }
    return false;
}

TUpdateResult TOSCDevice::UpdateFirmware()
{
    Ref<TKanduObject> keep = Self();
    FLastError.clear();
    // Updates run only over an active Ethernet interface that reaches the unit.
    Ref<IVexo_Media_Intf> ether = getHwIntfByMedia(QStringLiteral("Ethernet"));
    if (!ether || !ether->IsActive() || !ether->CanReachDevice()) {
        DeviceShowMessage(kMustUpdateEthernet());
        FLastError = kMustUpdateEthernet();
        return FLastUpdate = urRefused;
    }
    Include(dsIsUpdating);
    // Clears the updating state on every return.
    struct Finally {
        TOSCDevice* d;
        ~Finally() { d->Exclude(dsIsUpdating); }
    } finally{this};
    // Saved for UpdateCompletion, which publishes the previous version.
    FPrevVersion = FVersions;
    FLastUpdate = urUpdated;
    QString text;
    bool error = UpdatePreparation(text);
    // Each step runs only if the ones before it succeeded. The completion step is skipped when the
    // update was not needed.
    if (!error)
        error = UpdateTransfer(MemoryState());
    if (!error && FLastUpdate != urNotNeeded)
        error = UpdateCompletion(text);
    if (error) {
        // A reason set by an earlier step wins over the listeners' text.
        if (FLastError.isEmpty())
            FLastError = text.isEmpty() ? kUpdateError() : text;
        DeviceShowMessage(kUpdateError());
        return FLastUpdate = urFailed;
    }
    if (FLastUpdate == urNotNeeded)
        return FLastUpdate; // nothing was done: no success text
    DeviceShowMessage(kUpdateOk());
    return FLastUpdate = urUpdated;
}

void TOSCDevice::Update()
{
    UpdateFirmware();
}

void TOSCDevice::Synchronize(TSynchronizationOption ASynchOption)
{
    Ref<TKanduObject> keep = Self();
    // The synchronizing state and its direction are set for the whole call and cleared on every
    // return.
    const TDeviceState states = dsIsSynchronizing | (ASynchOption == soDevice ? dsSyncDevice : dsSyncLocal);
    Include(states);
    struct Finally {
        TOSCDevice* d;
        ~Finally() { d->Exclude(dsIsSynchronizing | dsSyncDevice | dsSyncLocal); }
    } finally{this};
    if (!Connect())
        return;
    Ref<IPreseteable> store = Query<IPreseteable>();
    if (!store)
        return;
    if (ASynchOption == soDevice) {
        // Reading every preset from the unit can change the live mode and edit preset, so they are
        // restored afterwards.
        const bool live = store->LiveMode();
        const int edit = store->EditPreset();
        store->PresetRetrieveAllFromDevice();
        // Restored only if the device survived the long retrieval.
        if (*FAlive)
            store->SetLiveAndEditPreset(live, edit);
        return;
    }
    // A locked unit keeps its presets: the program's cannot be written, so it is not in step.
    if (store->IsStoreLocked()) {
        DeviceShowMessage(rs("The presets of the device are locked; they were not written."));
        return;
    }
    store->PresetDownloadAllToDevice();
    if (!*FAlive)
        return;
    // The timestamp is set only after the download, and only when the device is still alive.
    Publish(MsgDeviceSynchronized);
    SetTimeStamp(store->TimeTagVirtual());
}

Ref<IDevice> CreateOSCDevice(TKanduObject* AOwner, const TDevInfo& AInfo, Ref<IMsgServer> AMsgServer,
                             TOSCMethodConstructor AMethodConstructor, IOSCMethodReceiverDefault* AReceiver)
{
    TOSCDevice* d = New<TOSCDevice>(AOwner, AInfo, std::move(AMsgServer), AReceiver, std::move(AMethodConstructor));
    return Ref<IDevice>(d);
}
