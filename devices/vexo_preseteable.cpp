/*
 * Keeps a device's presets: a number of stored presets plus one live preset, each holding its
 * content as a compressed XML snapshot of one shared content object. A snapshot is four big-endian
 * bytes with the plain size, followed by zlib data. Switching mode or edited preset applies the
 * new current preset's snapshot to the content object and publishes a message on the store's
 * message server. Execute, retrieve and the whole-store transfers are queued as steps. A
 * single-shot main-thread timer runs the steps one at a time, with pauses, end conditions and
 * holds, and steps queued by a running step go right after it. Message handlers are registered in
 * AfterConstructionSafe and removed in BeforeDestruction, which also drops pending steps.
 */
#include "devices/vexo_preseteable.h"

#include "core/progress_manager.h"
#include "core/resstrings.h"
#include "core/versioning.h"
#include "core/wait_helper.h"
#include "devices/device_timing.h"
#include "osc/osc_server.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTimer>
#include <QTimeZone>
#include <QtEndian>

#include <zlib.h>

namespace {

// A snapshot never grows beyond this when unpacked (the content of one device).
constexpr uint32_t kMaxSnapshot = 64u << 20;

// Whole days count as integers and the time of day as the fraction: 1899-12-31 at 12:00 gives 36
// hours / 24 = 1.5.
double NowAsDayCount()
{
    // Days since 1899-12-30 with the fraction of the day, local time as the units keep it.
    const QDateTime now = QDateTime::currentDateTime();
    // The epoch is built in the same time zone as now, so both ends of the difference use one
    // zone.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), now.timeZone());
    return double(epoch.msecsTo(now)) / 86400000.0;
}

// Begin/End full update of the content object, exception-safe.
struct TFullUpdateGuard {
    IKanduFullUpdate* F;
    // A null pointer makes the guard do nothing; otherwise EndFullUpdate runs when the scope ends,
    // also when the guarded code throws.
    explicit TFullUpdateGuard(IKanduFullUpdate* f) : F(f)
    {
        if (F)
            F->BeginFullUpdate();
    }
    ~TFullUpdateGuard()
    {
        if (F)
            F->EndFullUpdate();
    }
};

} // namespace

// Snapshots are taken on every preset switch and load: the fastest level; the text compresses
// well at any level.
QByteArray CompressSnapshot(const QByteArray& APlain)
{
    // A preset without content therefore has an empty stream, which is what HasContent tests.
    if (APlain.isEmpty())
        return {};
    // compressBound gives the worst-case output size; compress2 overwrites size with the bytes it
    // actually wrote.
    uLongf size = compressBound(uLong(APlain.size()));
    QByteArray out(4 + qsizetype(size), Qt::Uninitialized);
    // Example: 1000 plain bytes give the header 00 00 03 E8, so UncompressSnapshot can allocate
    // the exact output size up front.
    qToBigEndian<quint32>(quint32(APlain.size()), out.data());
    // On failure the result is empty, and the preset is then treated as having no content.
    if (compress2(reinterpret_cast<Bytef*>(out.data() + 4), &size, reinterpret_cast<const Bytef*>(APlain.constData()),
                  uLong(APlain.size()), Z_BEST_SPEED)
        != Z_OK)
        return {};
    // Trims the buffer to the 4 header bytes plus the real compressed length.
    out.resize(4 + qsizetype(size));
    // Every preset of every device keeps one: give back the room reserved for the worst case.
    out.squeeze();
    return out;
}

bool UncompressSnapshot(const QByteArray& AZipped, QByteArray& APlain)
{
    // Cleared first, so every false return leaves APlain empty.
    APlain.clear();
    // Needs the 4 size bytes plus at least one compressed byte.
    if (AZipped.size() < 5)
        return false;
    const quint32 size = qFromBigEndian<quint32>(AZipped.constData());
    // A zero size is rejected because CompressSnapshot never writes one, and the upper bound is
    // checked before anything is allocated.
    if (size == 0 || size > kMaxSnapshot)
        return false;
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    uLongf got = size;
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(AZipped.constData() + 4),
                   uLong(AZipped.size() - 4))
            != Z_OK
        || got != size)
        return false;
    APlain = std::move(out);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TPreset

TPreset::TPreset(TPreseteable* AStore, int AIndex, const QString& AName)
    : TKanduObject(nullptr), FPreseteable(AStore), FPresetIndex(AIndex), FName(AName)
{
}

void TPreset::SetName(const QString& AName)
{
    // Only a real change reaches the callback.
    if (AName == FName)
        return;
    FName = AName;
    // The store installs this callback to publish MsgPresetNameChanged; BeforeDestruction resets
    // it to null.
    if (FOnChangeName)
        FOnChangeName(this);
}

TKanduObject* TPreset::InstanceObject() const
{
    // Cross-casts the interface to its object; if the instance is not a TKanduObject, the result
    // is null and a capture clears the content.
    return FPresetInstance ? dynamic_cast<TKanduObject*>(FPresetInstance) : nullptr;
}

void TPreset::SetPresetInstance(IKanduFullUpdate* AInstance)
{
    FPresetInstance = AInstance;
    // Binding captures at once, so the preset holds the object's present state and, unless locked,
    // the store publishes MsgPresetStored.
    CaptureInstance();
}

Ref<IXMLNode> TPreset::PresetInfo() const
{
    QByteArray plain;
    // Each call decompresses and parses again, so callers get independent nodes.
    if (!UncompressSnapshot(FZippedStream, plain))
        return nullptr;
    Ref<IXMLNode> node = NewXMLNode();
    // Only EXMLError is turned into a null result; any other exception goes to the caller.
    try {
        node->LoadFromBytes(plain);
    } catch (const EXMLError&) {
        return nullptr;
    }
    return node;
}

void TPreset::SetPresetInfo(const Ref<IXMLNode>& ANode)
{
    // Cleared first, so a null node or a failed compression both leave the preset without content.
    FZippedStream.clear();
    if (ANode)
        FZippedStream = CompressSnapshot(ANode->SaveToBytes());
}

void TPreset::CaptureInstance()
{
    // While the store is locked, the existing snapshot is kept, even when the content object has
    // changed.
    if (FPreseteable && FPreseteable->IsStoreLocked())
        return;
    if (TKanduObject* o = InstanceObject()) {
        Ref<IXMLNode> node = NewXMLNode();
        SaveObjectToXML(node, o);
        SetPresetInfo(node);
        // Every successful capture ends in StorePreset, which copies the device's time stamp and
        // publishes MsgPresetStored.
        if (FPreseteable)
            FPreseteable->StorePreset();
    } else {
        // Without a content object, the preset loses its content.
        SetPresetInfo(nullptr);
    }
}

void TPreset::ApplyToInstance(const TVersion& AVersion)
{
    TKanduObject* o = InstanceObject();
    if (!o)
        return;
    // A preset without content leaves the content object as it is.
    Ref<IXMLNode> node = PresetInfo();
    if (!node)
        return;
    // An empty version means the snapshot is in this program's own format.
    LoadObjectFromXML(node, o, AVersion.empty() ? TPreseteable::ProgramVersion() : AVersion);
}

void TPreset::UpgradeFormat(const TVersion& AVersion)
{
    // Only older snapshots are touched. Applying the old snapshot and capturing again rewrites it
    // in the current format, but it also leaves that preset's content in the content object.
    // Callers reapply the current preset afterwards, as LoadFromXML does.
    if (VersionIsLower(AVersion, TPreseteable::ProgramVersion())) {
        ApplyToInstance(AVersion);
        CaptureInstance();
    }
}

// ---------------------------------------------------------------------------------------------
// TPreseteable

const TVersion& TPreseteable::ProgramVersion()
{
    // Computed on the first call only.
    static const TVersion v = SplitVersion(FileVersionText());
    return v;
}

// A negative count is clamped to zero, which leaves only the live preset.
TPreseteable::TPreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets)
    : TKanduObject(AController), FNPresets(std::max(0, ANPresets)), FMsgServer(std::move(AMsgServer))
{
    // Without a given server, the store creates its own.
    if (!FMsgServer)
        FMsgServer = NewMsgServer();
    auto onName = [this](TPreset* p) {
        Publish(MsgPresetNameChanged, {Ref<TKanduObject>(p), int64_t(p->PresetIndex())});
    };
    for (int i = 0; i < FNPresets; ++i) {
        // Indexes 0..N-1 are named "Preset 1".."Preset N".
        Ref<TPreset> p = Make<TPreset>(this, i, QStringLiteral("Preset %1").arg(i + 1));
        p->SetOnChangeName(onName);
        FPresets.push_back(p);
    }
    // The live preset takes index N, the same index getPresets maps to it.
    FPresetLive = Make<TPreset>(this, FNPresets, QStringLiteral("Live"));
    FPresetLive->SetOnChangeName(onName);
}

void TPreseteable::AfterConstructionSafe()
{
    TKanduObject::AfterConstructionSafe();
    // The handlers are registered with this object as owner, which is how UnregisterMsgOwner in
    // BeforeDestruction removes them.
    FMsgServer->RegisterMsgHandler(
        MsgDeviceConnectionChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            Ref<IDevice> d = Device();
            // Only a connected device that is not in the dsSyncLocal state is asked. The three
            // requests are virtual, and the base store does nothing for them.
            if (d && d->IsConnected() && !(d->State() & dsSyncLocal)) {
                RequestPresetNames();
                RequestExecutingPreset();
                RequestOnStartPreset();
            }
        },
        this);
    FMsgServer->RegisterMsgHandler(
        MsgDevicePasswordFlagsChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            // Parameter 1 is read as flags, and this bit alone sets the lock that StorePreset,
            // LiveStorePreset and CaptureInstance obey.
            FIsStoreLocked = (MsgParam<int64_t>(p, 1) & 64) != 0;
        },
        this);
}

TPreseteable::~TPreseteable()
{
    if (FStepTimer) {
        FStepTimer->stop();
        // Destroyed by one of its own steps: the timer is still emitting.
        if (FInStep)
            FStepTimer->deleteLater();
        else
            delete FStepTimer;
    }
}

void TPreseteable::BeforeDestruction()
{
    // Steps are dropped first so none runs on an object being torn down; the presets' callbacks
    // are then cleared so a preset that lives on no longer calls into the store.
    CancelPresetSteps();
    FMsgServer->UnregisterMsgOwner(this);
    for (auto& p : FPresets)
        p->SetOnChangeName(nullptr);
    FPresetLive->SetOnChangeName(nullptr);
    TKanduObject::BeforeDestruction();
}

namespace {
qint64 monotonicMs()
{
    // Milliseconds on the monotonic clock, which wall-clock changes cannot shift; used for the
    // hold deadline.
    return QDeadlineTimer::current().deadline();
}
} // namespace

void TPreseteable::Then(int ADelayMs, TStep AStep, TUntil AUntil)
{
    TStepEntry e{std::max(0, ADelayMs), std::move(AStep), std::move(AUntil)};
    // During a step, new entries wait in FNested, and RunSteps moves them to the front once the
    // step returns.
    if (FInStep) {
        FNested.push_back(std::move(e));
        return;
    }
    FSteps.push_back(std::move(e));
    // Only the first entry of an empty queue starts the timer; later ones wait behind it. Example:
    // outside a step, ExecutePreset's first Then schedules the timer and its second Then only
    // appends.
    if (FSteps.size() == 1)
        ScheduleSteps(0);
}

void TPreseteable::ScheduleSteps(int AMs)
{
    // Nothing is scheduled once destruction has begun.
    if (ObjectStatus() & ioDestroying)
        return;
    if (!FStepTimer) {
        // Created on first use without a Qt parent, so the destructor deletes it.
        FStepTimer = new QTimer();
        FStepTimer->setSingleShot(true);
        QObject::connect(FStepTimer, &QTimer::timeout, [this] { guarded("preset step", [this] { RunSteps(); }); });
    }
    // start restarts a pending timer, so the latest scheduled delay replaces an earlier one.
    FStepTimer->start(std::max(0, AMs));
}

void TPreseteable::HoldSteps(int AMaxMs)
{
    // Holds nest by count, and only the first one sets the deadline. Example: Hold(500) at t=1000
    // ends at 1500, and a Hold(2000) at t=1200 keeps 1500.
    if (FHolds++ == 0)
        FHoldUntil = monotonicMs() + std::max(0, AMaxMs);
}

void TPreseteable::ReleaseSteps()
{
    // A release without a matching hold is ignored.
    if (FHolds == 0)
        return;
    // The last release resumes at once, except inside a step, where RunSteps reschedules after the
    // step.
    if (--FHolds == 0 && !FInStep && !FSteps.empty())
        ScheduleSteps(0);
}

void TPreseteable::WakeSteps()
{
    if (FInStep || FSteps.empty() || (ObjectStatus() & ioDestroying))
        return;
    const TStepEntry& front = FSteps.front();
    // When the condition does not hold yet, the pending delay timer keeps running untouched.
    if (front.Until && front.Until())
        ScheduleSteps(0);
}

void TPreseteable::CancelPresetSteps()
{
    // FInStep is left alone, so a step that cancels still finishes, and steps it adds after
    // cancelling still run after it.
    FSteps.clear();
    FNested.clear();
    FHolds = 0;
    if (FStepTimer)
        FStepTimer->stop();
}

void TPreseteable::RunSteps()
{
    // Guards against reentry and against running on an empty queue or during destruction.
    if (FInStep || FSteps.empty() || (ObjectStatus() & ioDestroying))
        return;
    if (FHolds > 0) {
        const qint64 left = FHoldUntil - monotonicMs();
        // While held, the queue waits in slices of at most one second until the deadline. Example:
        // 2500 ms left waits 1000 ms and then checks again.
        if (left > 0)
            return ScheduleSteps(int(std::min<qint64>(left, 1000)));
        qWarning("preset steps: no acknowledgement from the unit in time, going on");
        // When the deadline passes, every hold is dropped at once.
        FHolds = 0;
    }
    TStepEntry& front = FSteps.front();
    // The delay is served only once, since it is zeroed here. An end condition that already holds
    // skips the delay, but an end condition that is still false at the end of the delay does not
    // stop the step.
    if (front.DelayMs > 0 && !(front.Until && front.Until())) {
        const int delay = front.DelayMs;
        front.DelayMs = 0;
        return ScheduleSteps(delay);
    }
    // Keeps the store alive in case the step drops the last other reference to it.
    Ref<TKanduObject> keep(this);
    TStep step = std::move(front.Step);
    // The step is moved out and popped before it runs, so Then or CancelPresetSteps called from
    // inside the step sees a queue without it.
    FSteps.pop_front();
    FInStep = true;
    // A null step is a pure pause.
    if (step)
        guarded("preset step", step);
    FInStep = false;
    // What the step added runs next, in order.
    for (auto it = FNested.rbegin(); it != FNested.rend(); ++it)
        FSteps.push_front(std::move(*it));
    FNested.clear();
    if (!FSteps.empty() && !(ObjectStatus() & ioDestroying))
        ScheduleSteps(0);
    // Whoever waits for the steps (PresetBusy) looks again now, not at its next poll.
    WakeWaiters();
}

Ref<IDevice> TPreseteable::Device()
{
    return Query<IDevice>();
}

void TPreseteable::Publish(const QUuid& AType, const TMsgParams& AParams)
{
    FMsgServer->NotifyMsg(this, AType, AParams);
}

Ref<IPreset> TPreseteable::getPresets(int AIndex) const
{
    // Index N is the live preset; the next test rejects negatives and anything beyond N.
    if (AIndex == FNPresets)
        return Ref<IPreset>(FPresetLive);
    if (AIndex < 0 || AIndex > FNPresets)
        throw EPresetRange(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
    return Ref<IPreset>(FPresets[size_t(AIndex)]);
}

void TPreseteable::SetTimeTagVirtual(double AValue)
{
    // Exact comparison; MsgDevicePresetsChanged is published only when the value changes.
    if (AValue == FTimeTagVirtual)
        return;
    FTimeTagVirtual = AValue;
    Publish(MsgDevicePresetsChanged, {Ref<TKanduObject>(this)});
}

// Without a device this is false. It is true when the device's stamp equals the store's tag, and
// otherwise only when the device has an empty serial number.
bool TPreseteable::Synchronized()
{
    Ref<IDevice> d = Device();
    if (!d)
        return false;
    if (d->TimeStamp() == FTimeTagVirtual)
        return true;
    return d->SerialNumber().isEmpty();
}

void TPreseteable::SetOnStartPreset(int AValue)
{
    // Accepts -2..N-1; out-of-range and unchanged values are ignored without a message.
    if (AValue < -2 || AValue >= FNPresets || AValue == FOnStartPreset)
        return;
    FOnStartPreset = AValue;
    Publish(MsgPresetOnStartChanged, {int64_t(AValue)});
}

void TPreseteable::SetLiveAndEditPreset(bool ALiveMode, int APreset)
{
    // An unchanged request returns early and does not reach the range check.
    if (ALiveMode == FLiveMode && APreset == FEditingPreset)
        return;
    // Checked before anything changes: an invalid index would break every later call.
    if (APreset < 0 || APreset >= FNPresets)
        throw EPresetRange(QStringLiteral("List index out of bounds (%1)").arg(APreset));
    // The old current preset is taken before the fields change, so the message below can report
    // both presets.
    Ref<IPreset> oldCurrent = PresetCurrent();
    const bool oldLive = FLiveMode;
    const int oldEdit = FEditingPreset;
    FLiveMode = ALiveMode;
    FEditingPreset = APreset;
    Ref<IPreset> newCurrent = PresetCurrent();
    {
        // The full update is opened on the previous current preset's content object. If
        // ApplyToInstance throws, the update still ends, but no message is published and no pause
        // is queued.
        TFullUpdateGuard guard(oldCurrent ? oldCurrent->PresetInstance() : nullptr);
        newCurrent->ApplyToInstance();
    }
    Publish(MsgPresetModeChanged, {FLiveMode, int64_t(FEditingPreset), oldLive, int64_t(oldEdit),
                                   Ref<TKanduObject>(static_cast<TPreset*>(newCurrent.get())),
                                   Ref<TKanduObject>(static_cast<TPreset*>(oldCurrent.get()))});
    // The unit settles before the next step of an operation: until it confirms the change, at
    // most the fixed pause.
    Then(DeviceTiming().ModeChangeSleepMs, nullptr, [this] { return ModeSettled(); });
}

void TPreseteable::UpdateTimeTag()
{
    // Stores the day count and gives the device the same value.
    FTimeTagVirtual = NowAsDayCount();
    if (Ref<IDevice> d = Device())
        d->SetTimeStamp(FTimeTagVirtual);
}

void TPreseteable::ExecutePreset(int ADestPreset)
{
    // A negative index is "nothing selected": never sent to the unit.
    if (ADestPreset < 0 || ADestPreset >= FNPresets)
        return;
    // Called from outside a step while other steps are pending, the whole execute queues behind
    // them; called from inside a step, it runs now and its steps follow right after that step.
    if (PresetBusy() && !FInStep)
        return Then(0, [this, ADestPreset] { ExecutePreset(ADestPreset); });
    Publish(MsgPresetExecute, {int64_t(ADestPreset)});
    // The execute message goes out at once; live mode and then a retrieve follow as timed steps.
    Then(DeviceTiming().ExecuteSleepMs, [this] { SetLiveMode(true); });
    Then(DeviceTiming().ExecuteLiveSleepMs, [this] { PresetRetrieve(); });
}

void TPreseteable::StorePreset()
{
    if (FIsStoreLocked)
        return;
    // The store's tag follows the device's stamp before MsgPresetStored goes out.
    if (Ref<IDevice> d = Device())
        SetTimeTagVirtual(d->TimeStamp());
    Publish(MsgPresetStored);
}

void TPreseteable::BindPresetInstance(IKanduFullUpdate* AInstance)
{
    // Preset 0 is captured, or the live preset when there are no stored presets. The others copy
    // its bytes, which QByteArray shares implicitly, with no further capture or message.
    TPreset* first = FPresets.empty() ? FPresetLive.get() : FPresets.front().get();
    first->SetPresetInstance(AInstance);
    for (auto& p : FPresets)
        if (p.get() != first)
            p->ShareContent(AInstance, *first);
    if (FPresetLive.get() != first)
        FPresetLive->ShareContent(AInstance, *first);
}

void TPreseteable::SetPresetExecuting(int AIndex)
{
    if (AIndex == FPresetExecuting)
        return;
    FPresetExecuting = AIndex;
    Publish(MsgPresetExecutingChanged, {int64_t(AIndex)});
}

void TPreseteable::LiveStorePreset(int APreset)
{
    // Does nothing outside live mode, while locked, or for an index outside 0..N-1.
    if (!FLiveMode || FIsStoreLocked || APreset < 0 || APreset >= FNPresets)
        return;
    // The live snapshot is refreshed before it is copied. Each of the two captures calls
    // StorePreset, so MsgPresetStored is published twice before MsgPresetLiveStored.
    FPresetLive->CaptureInstance();
    FPresets[size_t(APreset)]->SetPresetInfo(FPresetLive->PresetInfo());
    FPresets[size_t(APreset)]->CaptureInstance();
    Publish(MsgPresetLiveStored, {int64_t(APreset)});
}

void TPreseteable::LivePush()
{
    if (FLiveMode)
        Publish(MsgPresetLivePush);
}

void TPreseteable::LivePop()
{
    if (FLiveMode)
        Publish(MsgPresetLivePop);
}

void TPreseteable::ListenForAnswers(int AMinMs)
{
    // The base store only queues a pause of AMinMs.
    Then(AMinMs, nullptr);
}

void TPreseteable::PresetRetrieve()
{
    if (PresetBusy() && !FInStep)
        return Then(0, [this] { PresetRetrieve(); });
    // The flag is set before the request goes out, so handlers of the message already see a
    // retrieve in progress.
    FPresetRetrieving = true;
    Publish(MsgPresetRetrieveRequest, {Ref<TKanduObject>(this)});
    ListenForAnswers(DeviceTiming().RetrieveMinMs);
    Then(0, [this] {
        {
            // Captured while still retrieving: what was read is no change to store on the unit.
            struct TDone {
                bool& F;
                ~TDone() { F = false; }
            } done{FPresetRetrieving};
            BeforeRetrieveCapture();
            PresetCurrent()->CaptureInstance();
        }
        if (Ref<IDevice> d = Device())
            SetTimeTagVirtual(d->TimeStamp());
        AfterRetrieveCapture();
    });
}

void TPreseteable::PresetRetrieveAllFromDevice()
{
    if (PresetBusy() && !FInStep)
        return Then(0, [this] { PresetRetrieveAllFromDevice(); });
    // Leaving live mode happens now; everything below is queued.
    SetLiveMode(false);
    // One tick per stored preset plus one for the live preset.
    auto ticket = std::make_shared<TTicketHolder>(ProgressManager().getTicket(FNPresets + 1, rs("Retrieving all the presets")));
    // Stored presets are read from N-1 down to 0. Example with N=3: presets 2, 1, 0, then the live
    // preset with edit index 0, because that was the last selected.
    for (int i = FNPresets - 1; i >= 0; --i) {
        Then(0, [this, i] { SelectAndAskAhead(FLiveMode, i); });
        // Inside a step, the retrieve's listening and capture steps go right behind it, so each
        // preset is read completely before the next one is selected.
        Then(0, [this] { PresetRetrieve(); });
        Then(0, [ticket] { ticket->Inc(); });
    }
    Then(0, [this] { SelectAndAskAhead(true, FEditingPreset); });
    Then(0, [this] { PresetRetrieve(); });
    // Late parts of an incomplete answer still have a moment to arrive.
    Then(0, [this] {
        if (!RetrieveAnswered())
            ListenForAnswers(DeviceTiming().RetrieveAllLiveMs);
    });
    Then(0, [this, ticket] {
        // The closing capture is of the live preset, since the step before it selected live mode.
        PresetCurrent()->CaptureInstance();
        ticket->Inc();
    });
}

void TPreseteable::PresetDownload()
{
    // Publishes at once, without waiting behind queued steps.
    Publish(MsgPresetDownloadRequest, {Ref<TKanduObject>(this)});
}

void TPreseteable::PresetDownloadAllToDevice()
{
    if (PresetBusy() && !FInStep)
        return Then(0, [this] { PresetDownloadAllToDevice(); });
    // The user's mode and edited preset are saved here and restored by the last step.
    const bool live = FLiveMode;
    const int edit = FEditingPreset;
    auto ticket = std::make_shared<TTicketHolder>(ProgressManager().getTicket(FNPresets, rs("Downloading all the presets")));
    // Applied at once, before any step of the transfer runs.
    SetLiveAndEditPreset(true, 0);
    for (int p = 0; p < FNPresets; ++p) {
        Then(0, [this, p] { SetLiveAndEditPreset(false, p); });
        Then(0, [this, ticket] {
            PresetDownload();
            StorePreset();
            ticket->Inc();
        });
        // The next selection goes straight out: what the preset sent waits in the paced queue
        // first, so the unit gets it before moving on (the pause is only the bound).
        Then(DeviceTiming().ModeChangeSleepMs, nullptr, [] { return PendingPacedSends() == 0; });
    }
    // The mode the user had comes back, also after a step failed.
    Then(0, [this, live, edit] { SetLiveAndEditPreset(live, edit); });
}

void TPreseteable::SaveToXML(const Ref<IXMLNode>& ANode)
{
    // Only the N stored presets are written, as Preset0..Preset(N-1); the live preset is not
    // saved.
    ANode->AddAttribute(QStringLiteral("TimeStamp"))->SetAsFloat(FTimeTagVirtual);
    Ref<IXMLNode> presets = ANode->AddChild(QStringLiteral("Presets"));
    for (int i = 0; i < FNPresets; ++i) {
        // A preset never captured still keeps its name in the file.
        Ref<IXMLNode> node = FPresets[size_t(i)]->PresetInfo();
        if (!node)
            node = NewXMLNode();
        // The stored name replaces any name attribute that is already in the snapshot.
        Ref<IXMLAttribute> name = node->Attribute(QStringLiteral("PresetName"));
        if (!name)
            name = node->AddAttribute(QStringLiteral("PresetName"));
        name->SetAsStr(FPresets[size_t(i)]->Name());
        node->SetNodeName(QStringLiteral("Preset%1").arg(i));
        presets->AddChild(node);
    }
}

void TPreseteable::LoadFromXML(const Ref<IXMLNode>& ANode, const TVersion& AVersion)
{
    // The time stamp is read even from files too old to hold presets.
    if (Ref<IXMLAttribute> a = ANode->Attribute(QStringLiteral("TimeStamp")))
        FTimeTagVirtual = a->AsFloat();
    if (VersionIsLowerThan(AVersion, QStringLiteral("2.0.0.1")))
        return;
    Ref<IXMLNode> presets = ANode->Child(QStringLiteral("Presets"));
    if (!presets)
        return;
    for (int i = 0; i < FNPresets; ++i) {
        Ref<IXMLNode> node = presets->Child(QStringLiteral("Preset%1").arg(i));
        if (!node)
            continue; // keeps what the preset holds
        TPreset* p = FPresets[size_t(i)].get();
        // The whole node, name attribute included, becomes the snapshot.
        p->SetPresetInfo(node);
        // Goes through SetName, so a changed name publishes MsgPresetNameChanged.
        if (Ref<IXMLAttribute> name = node->Attribute(QStringLiteral("PresetName")))
            p->SetName(name->AsStr());
        p->UpgradeFormat(AVersion);
    }
    // Upgrades leave older content in the content object, so the current preset is applied last.
    PresetCurrent()->ApplyToInstance();
}

Ref<IPreseteable> CreatePreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets)
{
    return Ref<IPreseteable>(New<TPreseteable>(AController, std::move(AMsgServer), ANPresets));
}
