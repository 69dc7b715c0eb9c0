/*
 * Drives TLegacySessionCore from two main-thread timers. The send timer runs SendStep while
 * packets wait and stops when the queue empties. The message timer runs Tick and delivers one
 * queued note per tick, skipping notes of an earlier generation. Received datagrams are buffered
 * and handed to ReceiveStep from a zero-delay single shot. Connect, Disconnect, ResetDevice and
 * Shutdown manage fConnected together with FClosing and FResetting, and AfterStep completes a
 * requested close or reset once its packet has gone.
 */
#include "legacy/vexo_client.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace {

// Received datagrams waiting for their step: a flood is cut here, not in memory.
constexpr size_t kMaxRxQueue = 4096;

int64_t monotonicMs()
{
    // A single clock is started on first use and shared by all clients, so times are milliseconds
    // since that first call.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// No exception leaves a timer handler.
template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (...) {
    }
}

} // namespace

// FContext owns both timers. The message timer runs for the client's whole life, while the send
// timer runs only while packets wait.
TVexoClient::TVexoClient(const TLegacyTiming& timing) : FCore(timing), FContext(std::make_unique<QObject>())
{
    FCore.Now = monotonicMs;
    FCore.Transmit = [this](const QByteArray& b) { return SendDatagram(b); };
    FCore.Post = [this](TLegacyNote&& n) { fMsgList.push_back(std::move(n)); };
    FCore.OnQueued = [this] { WakeSender(); };
    FSendTimer = new QTimer(FContext.get());
    FSendTimer->setTimerType(Qt::PreciseTimer);
    FSendTimer->setInterval(timing.SendStepMs);
    QObject::connect(FSendTimer, &QTimer::timeout, FContext.get(), [this] { guarded([this] { OnSendTimer(); }); });
    FMsgTimer = new QTimer(FContext.get());
    FMsgTimer->setTimerType(Qt::PreciseTimer);
    FMsgTimer->setInterval(timing.MessageTickMs);
    QObject::connect(FMsgTimer, &QTimer::timeout, FContext.get(), [this] { guarded([this] { OnMessageTimer(); }); });
    FMsgTimer->start();
    // After this Restart the generation is 1 before any Connect.
    FCore.Restart();
}

TVexoClient::~TVexoClient()
{
    // The concrete client has shut down already; nothing can be sent from here.
    FCore.Transmit = nullptr;
    FCore.Post = nullptr;
    FCore.OnQueued = nullptr;
    // Deleting the timers here keeps any timer callback from reaching the client once destruction
    // has begun.
    FContext.reset();
}

bool TVexoClient::Connect()
{
    if (fConnected)
        return true;
    FCore.Restart();
    // Whatever the earlier session left behind belongs to it.
    fRxQueue.clear();
    fMsgList.clear();
    // Flags from an interrupted close or reset must not carry into the new session.
    FClosing = FResetting = false;
    if (!CanReachDevice())
        return false;
    fConnected = true;
    FCore.Open();
    pkt_connect c;
    c.opts = 0;
    FCore.Send(c, lcConnect, fVProt);
    // fOnConnected fires as soon as Connect is queued, before the unit has answered; its sent note
    // later raises fOnAfterConnect.
    if (fOnConnected)
        fOnConnected(this);
    return true;
}

void TVexoClient::Disconnect()
{
    if (!fConnected || FClosing)
        return;
    bool can = true;
    // The handler may clear can to keep the session open.
    if (fOnBeforeDisconnect)
        fOnBeforeDisconnect(this, can);
    if (can)
        CloseSession(false);
}

void TVexoClient::CloseSession(bool lost)
{
    if (!fConnected)
        return;
    if (lost) {
        FinishClose(true);
        return;
    }
    pkt_postCabecera d;
    // FClosing blocks enviaPkt and SendPing. The Disconnect goes behind what is queued, SendStep
    // then empties the queue, and AfterStep closes.
    FClosing = true;
    FCore.Send(d, lcDisconnect, fVProt);
}

void TVexoClient::FinishClose(bool lost)
{
    if (!fConnected)
        return;
    fConnected = false;
    FClosing = false;
    FCore.Close();
    // Only the send timer stops; the message timer keeps delivering remaining notes.
    FSendTimer->stop();
    if (fOnDisconnected)
        fOnDisconnected(this, lost);
}

bool TVexoClient::ResetDevice()
{
    if (!fConnected)
        return false;
    pkt_reset r;
    r.tipo = 0;
    // Reset always goes as version 9. Once it is sent the queue is empty, and AfterStep reports
    // the session lost and the device removed.
    if (!FCore.Send(r, lcReset, 9))
        return false;
    FResetting = true;
    return true;
}

void TVexoClient::Shutdown()
{
    if (FShutDown)
        return;
    FShutDown = true;
    FMsgTimer->stop();
    if (fConnected) {
        // Whatever waits is abandoned: only the Disconnect goes, once.
        FCore.ClearQueue();
        pkt_postCabecera d;
        FCore.Send(d, lcDisconnect, fVProt);
        // One step runs here directly because the message timer is already stopped and the send
        // timer stops below; with the queue cleared, the Disconnect is the head.
        FCore.SendStep();
        FinishClose(false);
    }
    if (fOnDeviceNotify)
        fOnDeviceNotify(this, deRemovedDevice);
    fRxQueue.clear();
    fMsgList.clear();
    FSendTimer->stop();
}

bool TVexoClient::enviaPkt(pkt_postCabecera& st, uint16_t orden, const QByteArray& data)
{
    if (!fConnected || FClosing)
        return false;
    // A packet that is not forced is refused while the firmware check fails; for example, fVProt 8
    // gives NotUpdated 3.
    if (NotUpdated() != 0 && !(st.options & LegacyOptionForce))
        return false;
    return FCore.Send(st, orden, 9, data);
}

bool TVexoClient::enviaPeticionLectura(uint8_t memoria, uint16_t tipoLectura, uint16_t numDatos, uint32_t dir,
                                       uint32_t options)
{
    pkt_peticionLectura p;
    p.memoria = memoria;
    p.tipoLectura = tipoLectura;
    p.numDatos = numDatos;
    p.dir = dir;
    p.options = options;
    return enviaPkt(p, lcRead);
}

bool TVexoClient::enviaLecturaPaginas(uint32_t dirInicial, uint32_t options)
{
    pkt_enviaPagina p;
    p.dirInicial = dirInicial;
    p.options = options;
    return enviaPkt(p, lcTellPages);
}

bool TVexoClient::SendPing()
{
    if (!fConnected || FClosing)
        return false;
    pkt_postCabecera p;
    // FCore.Send is called directly so NotUpdated cannot hold the ping back.
    return FCore.Send(p, lcPing, 9);
}

bool TVexoClient::SetTimeStamp(uint64_t image, uint32_t options)
{
    fTimeStamp = image;
    pkt_cambiaConfig p;
    p.numConfig = 0;
    p.whatToDo = 4;
    // The 64-bit image is split into high and low words: 0x0000000100000002 becomes 1 and 2.
    p.newTimeStampHW = uint32_t(image >> 32);
    p.newTimeStampLW = uint32_t(image);
    p.options = options;
    return enviaPkt(p, lcSetConfig);
}

void TVexoClient::RecibeDatos(const QByteArray& datagram)
{
    // After shutdown, or once kMaxRxQueue datagrams are pending, new ones are dropped.
    if (FShutDown || fRxQueue.size() >= kMaxRxQueue)
        return;
    fRxQueue.push_back(datagram);
    // Only one drain is scheduled at a time; datagrams that arrive before it runs join the same
    // drain.
    if (!FRxScheduled) {
        FRxScheduled = true;
        QTimer::singleShot(0, FContext.get(), [this] { guarded([this] { DrainReceived(); }); });
    }
}

void TVexoClient::DrainReceived()
{
    FRxScheduled = false;
    while (!fRxQueue.empty()) {
        const QByteArray d = std::move(fRxQueue.front());
        fRxQueue.pop_front();
        FCore.ReceiveStep(d);
    }
}

void TVexoClient::WakeSender()
{
    // A running timer already steps, so a burst of queued packets does not restart it.
    if (FShutDown || FSendTimer->isActive())
        return;
    // A sender that was asleep runs a step at once, then every SendStepMs while packets wait.
    FSendTimer->setInterval(FCore.Timing().SendStepMs);
    FSendTimer->start();
    // The zero-delay shot runs the first step without waiting a whole interval.
    QTimer::singleShot(0, FContext.get(), [this] { guarded([this] { OnSendTimer(); }); });
}

void TVexoClient::OnSendTimer()
{
    if (FCore.QueueCount() > 0)
        FCore.SendStep();
    // AfterStep runs even when nothing was sent, so a close or reset whose queue is already empty
    // still completes.
    AfterStep();
}

void TVexoClient::AfterStep()
{
    if (FCore.QueueCount() > 0)
        return;
    FSendTimer->stop();
    // A requested close ends as not lost; a reset ends as lost and also reports the device
    // removed.
    if (FClosing && fConnected)
        FinishClose(false);
    else if (FResetting && fConnected) {
        FResetting = false;
        FinishClose(true);
        if (fOnDeviceNotify)
            fOnDeviceNotify(this, deRemovedDevice);
    }
}

void TVexoClient::OnMessageTimer()
{
    FCore.Tick();
    if (fMsgList.empty())
        return;
    TLegacyNote n = std::move(fMsgList.front());
    fMsgList.pop_front();
    if (n.Generation != FCore.Generation())
        return; // an earlier session's
    switch (n.Kind) {
    case lnLost:
        // A lost note for a session that is already closed is ignored.
        if (fConnected)
            FinishClose(true);
        break;
    case lnSent: {
        auto p = ParsePacket(n.Bytes);
        if (!p)
            break;
        auto* post = static_cast<pkt_postCabecera*>(p.get());
        // The Connect packet's own sent note, released by the unit's ACK, raises fOnAfterConnect.
        if (post->orden == lcConnect && fOnAfterConnect)
            fOnAfterConnect(this);
        if (fOnPacketSent)
            fOnPacketSent(this, *post, post->AdditionalData);
        break;
    }
    case lnReceived: {
        auto p = ParsePacket(n.Bytes);
        if (p && fOnPacketReceived)
            fOnPacketReceived(this, *static_cast<pkt_postCabecera*>(p.get()), p->AdditionalData);
        break;
    }
    }
}

void TVexoClient::UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover, const QString&)
{
    fVProt = ADiscover.vProt;
    // Timestamps are read only from protocol 7 on; a timestamp that evaluates to 0.0 is stored as
    // 0.
    fTimeStamp = fVProt > 6 ? TimeStampImage(ADiscover.timeStampHW, ADiscover.timeStampLW) : 0;
    if (TimeStampValue(fTimeStamp, fVProt) == 0.0)
        fTimeStamp = 0;
    fVBoot = ADiscover.vBootloader;
    fVDisp = ADiscover.vDisp;
    // 255 in the hardware field is stored as 0.
    fVHardware = ADiscover.vHardware == 255 ? 0 : ADiscover.vHardware;
}

int TVexoClient::NotUpdated() const
{
    // With fVProt 9 and fVBoot 14, fVDisp equal to getLatestVersion gives 0, lower gives 1 and
    // higher gives 2; any fVBoot above 14 gives 2 and any below gives 1.
    if (fVProt < 9)
        return 3;
    if (fVProt > 9)
        return 4;
    if (fVBoot > 14 || getLatestVersion() < fVDisp)
        return 2;
    if (fVBoot < 14)
        return 1;
    if (getLatestVersion() > fVDisp)
        return 1;
    return 0;
}

QString TVexoClient::NotUpdatedText(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("current");
    case 1:
        return QStringLiteral("update needed");
    case 2:
        return QStringLiteral("unit newer than this program knows");
    case 3:
        return QStringLiteral("protocol too old");
    case 4:
        return QStringLiteral("protocol too new");
    }
    return QStringLiteral("unknown");
}
