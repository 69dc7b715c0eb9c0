#include "osc/osc_server.h"

#include "core/wait_helper.h"

#include "osc/osc_packet.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>

TOSCServerTimings& OSCServerTimings()
{
    static TOSCServerTimings t;
    return t;
}

namespace {
int gPendingPaced = 0;

qint64 nowNs()
{
    if (const auto& now = OSCServerTimings().NowNs)
        return now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

int PendingPacedSends()
{
    return gPendingPaced;
}

Q_LOGGING_CATEGORY(lcOSCDrops, "plandek.osc.drops", QtInfoMsg)

QString OSCDropReasonText(TOSCDropReason AReason)
{
    switch (AReason) {
    case drShort:
        return QStringLiteral("short");
    case drBadFraming:
        return QStringLiteral("bad framing");
    case drBadTags:
        return QStringLiteral("bad tags");
    case drNesting:
        return QStringLiteral("nesting");
    case drUnknownSender:
        return QStringLiteral("unknown sender");
    case drReasonCount:
        break;
    }
    return QString();
}

void CountOSCDrop(TOSCDropCounts& ACounts, TOSCDropReason AReason, const QString& AWhere)
{
    if (AReason < 0 || AReason >= drReasonCount)
        return;
    const uint64_t n = ++ACounts[size_t(AReason)];
    qCDebug(lcOSCDrops, "%s: datagram dropped (%s), %llu so far", qUtf8Printable(AWhere),
            qUtf8Printable(OSCDropReasonText(AReason)), static_cast<unsigned long long>(n));
}

namespace {
// A counted hold on a receiver while it is called, when it is a Kandu object.
Ref<IOSCMethodReceiver> holdReceiver(IOSCMethodReceiver* r)
{
    return Ref<IOSCMethodReceiver>(r, dynamic_cast<TKanduObject*>(r));
}

void deliverTo(IOSCMethodReceiver* r, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    Ref<IOSCMethodReceiver> hold = holdReceiver(r);
    TNoWaitScope noWait;
    guarded("OSC delivery", [&] { r->DispatchOSCMethod(server, method); });
}
} // namespace

// ---------------------------------------------------------------------------------------------
// TOSCServer

TOSCServer::TOSCServer(TGetServerList getList) : FGetterServerList(std::move(getList))
{
    FPaceTimer = new QTimer();
    FPaceTimer->setSingleShot(true);
    FPaceTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(FPaceTimer, &QTimer::timeout, [this] { guarded("OSC paced send", [this] { DrainPaced(); }); });
}

TOSCServer::~TOSCServer()
{
    *FAlive = false;
    DropPaced();
    if (FPaceTimer) {
        FPaceTimer->stop();
        // Destroyed by a callback of a drain: the timer is still emitting.
        if (FDraining)
            FPaceTimer->deleteLater();
        else
            delete FPaceTimer;
        FPaceTimer = nullptr;
    }
}

void TOSCServer::AfterConstructionSafe()
{
    TKanduObject::AfterConstructionSafe();
    if (Ref<IOSCServerList> list = List()) {
        list->AddServer(this);
        FRegisteredIn = list.get();
        FListHold = list;
    }
}

void TOSCServer::BeforeDestruction()
{
    FDestroying = true;
    DropPaced();
    if (FListHold) {
        FListHold->RemoveServer(this);
        FListHold = nullptr;
        FRegisteredIn = nullptr;
    }
    TKanduObject::BeforeDestruction();
}

Ref<IOSCServerList> TOSCServer::List() const
{
    if (FListHold)
        return FListHold;
    return FGetterServerList ? FGetterServerList() : OSCServerList();
}

void TOSCServer::SetAllowTx(bool allow)
{
    if (allow) {
        if (FAllowTx > 0)
            --FAllowTx;
    } else {
        ++FAllowTx;
    }
}

bool TOSCServer::TxGateOpen() const
{
    if (FAllowTx != 0)
        return false;
    // The list this server is held in needs no counted reference to be asked.
    if (FListHold)
        return FListHold->OSCAllowTx();
    Ref<IOSCServerList> list = List();
    return !list || list->OSCAllowTx();
}

bool TOSCServer::Transmit(const QByteArray& bytes)
{
    return FOSCSendBytes ? FOSCSendBytes(this, bytes) : false;
}

bool TOSCServer::SendNow(std::span<const Ref<IOSCMethod>> methods, bool bundle, quint64 timeTag,
                         const std::weak_ptr<bool>& alive)
{
    if (FDestroying)
        return false;
    // One buffer serves every send (its room stays); a send made from inside another one's
    // hooks or transmission gets its own.
    QByteArray local;
    struct Hold {
        TOSCServer* self;
        const std::weak_ptr<bool>& alive;
        bool own;
        void release()
        {
            if (own && !alive.expired()) {
                self->FSendBufferBusy = false;
                // A large bundle's room is not kept.
                if (self->FSendBuffer.capacity() > 65536)
                    self->FSendBuffer = QByteArray();
            }
            own = false;
        }
        ~Hold() { release(); }
    } hold{this, alive, !FSendBufferBusy};
    QByteArray& bytes = hold.own ? FSendBuffer : local;
    FSendBufferBusy = true;
    bytes.resize(0);
    if (bundle)
        OSCBeginBundle(bytes, timeTag);
    for (const Ref<IOSCMethod>& m : methods) {
        if (!m)
            continue;
        if (FOnOSCBeforeSend) {
            FOnOSCBeforeSend(this, m);
            if (alive.expired())
                return false;
        }
        if (bundle) {
            OSCAppendBundleElement(bytes, m->AsOSCBytes());
        } else {
            bytes.resize(0);
            m->AppendOSCBytes(bytes);
        }
    }
    // A shared copy: a transmission that ends this server must not leave it reading freed bytes.
    const QByteArray packet = bytes;
    if (!TxGateOpen() || !Transmit(packet))
        return false;
    hold.release();
    if (alive.expired())
        return true;
    for (const Ref<IOSCMethod>& m : methods) {
        if (!m)
            continue;
        if (m->LocalFeedback()) {
            OSCDeliverMethod(m);
            if (alive.expired())
                return true;
        }
        if (Ref<IOSCServerList> list = List())
            list->OSCSentMethod(m, this);
        if (alive.expired())
            return true;
    }
    return true;
}

qint64 TOSCServer::DueNs(const TPacedEntry& entry) const
{
    return entry.PaceMs > 0 ? std::max(FTxDelayUntilNs, FPaceUntilNs) : FTxDelayUntilNs;
}

bool TOSCServer::SendEntry(TPacedEntry& entry, bool queued)
{
    std::weak_ptr<bool> alive = FAlive;
    const bool ok = SendNow(entry.Methods(), entry.Bundle, entry.TimeTag, alive);
    if (alive.expired())
        return ok;
    if (ok) {
        if (FOSCTxDelay > 0 || entry.PaceMs > 0) {
            const qint64 now = nowNs();
            if (FOSCTxDelay > 0)
                FTxDelayUntilNs = now + qint64(FOSCTxDelay) * 1000000;
            if (entry.PaceMs > 0)
                FPaceUntilNs = now + qint64(entry.PaceMs) * 1000000;
        }
    } else if (queued) {
        ++FFailedQueued;
    }
    if (entry.Done)
        entry.Done(ok);
    return ok;
}

bool TOSCServer::Submit(TPacedEntry entry)
{
    if (FDestroying)
        return false;
    // Nothing waits and no delay was ever set: due now, without asking the clock (which
    // counts up from zero).
    const qint64 due = DueNs(entry);
    if (FPaced.empty() && ((due <= 0 && !OSCServerTimings().NowNs) || nowNs() >= due))
        return SendEntry(entry, false);
    // Refusals known now are reported now; the rest when the entry's turn comes.
    if (!TxGateOpen()) {
        if (entry.Done)
            entry.Done(false);
        return false;
    }
    FPaced.push_back(std::move(entry));
    ++gPendingPaced;
    SchedulePaced();
    return true;
}

void TOSCServer::SchedulePaced()
{
    if (!FPaceTimer || FDraining || FPaced.empty() || FDestroying)
        return;
    const qint64 wait = DueNs(FPaced.front()) - nowNs();
    FPaceTimer->start(wait <= 0 ? 0 : int((wait + 999999) / 1000000));
}

void TOSCServer::DrainPaced()
{
    if (FDraining || FDestroying)
        return;
    std::weak_ptr<bool> alive = FAlive;
    FDraining = true;
    // Entries that become due while this runs (a callback queued more) wait for the next tick,
    // so the loop keeps its turn short.
    size_t budget = FPaced.size();
    while (budget-- > 0 && !FPaced.empty() && !FDestroying && nowNs() >= DueNs(FPaced.front())) {
        TPacedEntry entry = std::move(FPaced.front());
        FPaced.pop_front();
        --gPendingPaced;
        SendEntry(entry, true);
        if (!alive.lock())
            return;
    }
    FDraining = false;
    SchedulePaced();
}

void TOSCServer::DropPaced()
{
    gPendingPaced -= int(FPaced.size());
    FFailedQueued += FPaced.size();
    FPaced.clear();
    if (FPaceTimer)
        FPaceTimer->stop();
}

TOSCServer::TPacedEntry TOSCServer::MakeEntry(const std::vector<Ref<IOSCMethod>>& methods, bool bundle, quint64 timeTag,
                                              int paceMs, TOSCSendDone done)
{
    TPacedEntry e;
    // An empty list sends as one null method does: nothing but the bundle's head, if any.
    if (methods.size() <= 1) {
        if (!methods.empty())
            e.One = methods.front();
    } else {
        e.Many = methods;
    }
    e.Bundle = bundle;
    e.TimeTag = timeTag;
    e.PaceMs = paceMs;
    e.Done = std::move(done);
    return e;
}

bool TOSCServer::OSCSendMethod(const Ref<IOSCMethod>& method)
{
    if (!method)
        return false;
    TPacedEntry e;
    e.One = method;
    return Submit(std::move(e));
}

bool TOSCServer::OSCSendBundle(const std::vector<Ref<IOSCMethod>>& methods, quint64 timeTag)
{
    return Submit(MakeEntry(methods, true, timeTag, 0, {}));
}

bool TOSCServer::OSCSendPaced(const std::vector<Ref<IOSCMethod>>& methods, int APaceMs, TOSCSendDone ADone)
{
    if (methods.empty()) {
        if (ADone)
            ADone(false);
        return false;
    }
    const bool bundle = methods.size() != 1;
    return Submit(MakeEntry(methods, bundle, 1, std::max(0, APaceMs), std::move(ADone)));
}

void TOSCServer::OSCReceiveBytes(QByteArrayView bytes)
{
    if (FDestroying)
        return;
    if (bytes.size() < 4)
        return CountDrop(drShort); // nothing shorter than an address of one character holds a message
    // The views point into bytes, which the caller keeps for the whole call.
    std::vector<QByteArrayView> messages;
    switch (OSCSplitPacketWhy(bytes, messages)) {
    case osSplit:
        break;
    case osTooDeep:
        return CountDrop(drNesting);
    case osBadFraming:
        return CountDrop(drBadFraming);
    }
    std::weak_ptr<bool> alive = FAlive;
    bool counted = false;
    for (QByteArrayView m : messages) {
        Ref<IOSCMethod> method = NewOSCMethod();
        if (!method || !method->FromOSCBytes(m, false)) {
            // Malformed: dropped, the datagram counted once; its other messages still go.
            if (!counted)
                CountDrop(drBadTags);
            counted = true;
            continue;
        }
        OSCDeliverMethod(method);
        if (!alive.lock() || FDestroying)
            return;
    }
}

void TOSCServer::OSCDeliverMethod(const Ref<IOSCMethod>& method)
{
    if (!method)
        return;
    Q_ASSERT(isMainThread());
    std::weak_ptr<bool> alive = FAlive;
    Ref<IOSCMethod> msg = method;
    // Callbacks may add or remove receivers, or destroy this server: walk a copy, skip the
    // ones removed meanwhile, and stop when this object is gone.
    const std::vector<IOSCMethodReceiver*> own = FReceivers;
    for (IOSCMethodReceiver* r : own) {
        if (std::find(FReceivers.begin(), FReceivers.end(), r) == FReceivers.end())
            continue;
        deliverTo(r, this, msg);
        if (!alive.lock())
            return;
    }
    Ref<IOSCServerList> list = List();
    if (!list)
        return;
    std::vector<IOSCMethodReceiver*> global;
    for (int i = 0; i < list->ReceiverCount(); ++i)
        global.push_back(list->Receiver(i));
    for (IOSCMethodReceiver* r : global) {
        bool still = false;
        for (int i = 0; i < list->ReceiverCount() && !still; ++i)
            still = list->Receiver(i) == r;
        if (!still)
            continue;
        deliverTo(r, alive.lock() ? this : nullptr, msg);
    }
}

void TOSCServer::AddReceiver(IOSCMethodReceiver* receiver)
{
    if (receiver && std::find(FReceivers.begin(), FReceivers.end(), receiver) == FReceivers.end())
        FReceivers.push_back(receiver);
}

void TOSCServer::RemoveReceiver(IOSCMethodReceiver* receiver)
{
    std::erase(FReceivers, receiver);
}

// ---------------------------------------------------------------------------------------------
// Factories (the UDP, multicast and USB ones beside their servers)

Ref<IOSCServer> CreateOSCServer(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServer>(std::move(getList)));
}
