/*
 * Runs an Art-Net universe on a UDP socket and connects it to the program's DMX interface.
 * TArtnetServer holds the 512 channel values together with master and black-out. It sends a frame
 * on each change and on every refresh tick, as long as it is in smTx with an enabled socket and a
 * destination, and it stores the channels of accepted incoming frames. TDMXArtNetDelegate forwards
 * the interface's changes into the server and, on activation, copies the server's state back into
 * the interface. Timer and socket callbacks capture a weak pointer to FAlive and do nothing once
 * it has expired.
 */
#include "dmx/dmx_delegate_artnet.h"

#include "dmx/dmx_timing.h"

#include <QTimer>

#include <cstring>

// ---------------------------------------------------------------------------------------------
// TArtnetServer

TArtnetServer::TArtnetServer(TOSCSocketFactory ASocketFactory)
    : FSocketFactory(ASocketFactory ? std::move(ASocketFactory) : TOSCSocketFactory(NewUdpSocket)),
      FDest(QHostAddress(QHostAddress::AnyIPv4))
{
    // The timer runs from construction on, whatever the mode or socket. Each tick ends in SendNow,
    // which does nothing until CanSend holds.
    FSendTimer = std::make_unique<QTimer>();
    FSendTimer->setInterval(DMXTiming().RefreshMs);
    std::weak_ptr<bool> alive = FAlive;
    QObject::connect(FSendTimer.get(), &QTimer::timeout, [this, alive] {
        guarded("Art-Net refresh", [&] {
            if (alive.lock())
                TimerTick();
        });
    });
    FSendTimer->start();
}

TArtnetServer::~TArtnetServer()
{
    *FAlive = false;
    FSendTimer->stop();
    FSocket.reset();
}

void TArtnetServer::TimerTick()
{
    // Paused while it runs, so a slow send never queues ticks behind it.
    FSendTimer->stop();
    SendNow();
    if (*FAlive) {
        // The interval is read again on each restart, so a changed refresh period takes effect
        // from the next tick.
        FSendTimer->setInterval(DMXTiming().RefreshMs);
        FSendTimer->start();
    }
}

void TArtnetServer::SetDestIP(const QString& AIP)
{
    const QString ip = NormalizeIPv4(AIP);
    FDestIP = ip.isEmpty() ? QStringLiteral("0.0.0.0") : ip;
    FDest = QHostAddress(FDestIP);
}

void TArtnetServer::SetServerMode(TArtnetServerMode AMode)
{
    if (FServerMode == AMode)
        return;
    FServerMode = AMode;
    // Switching to sending sends the current frame at once instead of waiting for the next tick.
    if (AMode == smTx)
        SendNow();
}

QByteArray TArtnetServer::ArnetData() const
{
    return QByteArray(reinterpret_cast<const char*>(FArtnetData.data()), ArtDmxChannels);
}

void TArtnetServer::SetArnetData(QByteArrayView AData)
{
    // Stored in either mode (a receiver may be preset); sent only when sending.
    const size_t n = size_t(std::min<qsizetype>(AData.size(), ArtDmxChannels));
    if (n == 0 || std::memcmp(FArtnetData.data(), AData.data(), n) == 0)
        return;
    std::memcpy(FArtnetData.data(), AData.data(), n);
    SendNow();
}

void TArtnetServer::SetArtNetDataMaster(uint8_t AValue)
{
    if (FArtNetDataMaster == AValue)
        return;
    FArtNetDataMaster = AValue;
    SendNow();
}

void TArtnetServer::SetArtNetDataBlackOut(bool AValue)
{
    if (FArtnetDataBlackOut == AValue)
        return;
    FArtnetDataBlackOut = AValue;
    SendNow();
}

bool TArtnetServer::SetArtNetEnabled(bool AValue)
{
    if (AValue == FArtNetEnabled)
        return true;
    if (!AValue) {
        FSocket.reset();
        FArtNetEnabled = false;
        return true;
    }
    // On any failure below, the new socket is discarded, the server stays disabled and LastError
    // is set.
    std::unique_ptr<IOSCDatagramSocket> s = FSocketFactory();
    if (!s) {
        FLastError = QStringLiteral("no socket");
        return false;
    }
    // Broadcast destinations (x.y.z.255) are common for Art-Net nodes.
    s->SetBroadcast(true);
    // Shared: another Art-Net program may hold the wildcard address of the port; a more
    // specific bind address then still gets its own datagrams.
    if (!s->Bind(FBindAddress, FBindPort, true)) {
        FLastError = s->ErrorString();
        return false;
    }
    std::weak_ptr<bool> alive = FAlive;
    // The callback checks FAlive, so a datagram delivered after the server is gone is dropped.
    s->OnDatagram = [this, alive](const QByteArray& data, const QHostAddress&, quint16) {
        if (alive.lock())
            DatagramReceived(data);
    };
    FSocket = std::move(s);
    FArtNetEnabled = true;
    return true;
}

void TArtnetServer::SetBindAddress(const QHostAddress& AAddress, quint16 APort)
{
    FBindAddress = AAddress;
    FBindPort = APort;
}

uint8_t TArtnetServer::Channel(int AIndex) const
{
    return AIndex >= 0 && AIndex < ArtDmxChannels ? FArtnetData[size_t(AIndex)] : 0;
}

void TArtnetServer::SetChannel(int AIndex, uint8_t AValue)
{
    if (FServerMode != smTx || AIndex < 0 || AIndex >= ArtDmxChannels || FArtnetData[size_t(AIndex)] == AValue)
        return;
    FArtnetData[size_t(AIndex)] = AValue;
    SendNow();
}

bool TArtnetServer::CanSend() const
{
    return FServerMode == smTx && FArtNetEnabled && FSocket && FDestIP != QLatin1String("0.0.0.0");
}

bool TArtnetServer::SendNow()
{
    // Nothing was due, so the call counts as success, and neither a counter nor OnSent changes.
    if (!CanSend())
        return true;
    // One buffer reused from frame to frame; a socket that keeps a frame keeps its own copy
    // (writing detaches the buffer from it).
    if (FPacket.size() != ArtDmxPacketSize)
        FPacket.resize(ArtDmxPacketSize);
    // Master and black-out are applied only while encoding, so FArtnetData keeps the unscaled
    // values.
    EncodeArtDmx(reinterpret_cast<uint8_t*>(FPacket.data()), FArtnetData.data(), FArtNetDataMaster, FArtnetDataBlackOut, PortAddress());
    const bool ok = FSocket->Send(FPacket, FDest, ArtNetPort);
    if (ok) {
        ++FSent;
    } else {
        ++FFailed;
        FLastError = FSocket->ErrorString();
    }
    if (OnSent)
        OnSent(ok);
    return ok;
}

void TArtnetServer::DatagramReceived(const QByteArray& AData)
{
    if (!FArtNetEnabled)
        return;
    TArtDmxFrame f;
    // Rejected datagrams are only counted as ignored. These are another op code, a bad length, or
    // another Port-Address while FAcceptAny is off.
    if (ParseArtDmx(AData, f) != apDmx || (!FAcceptAny && f.PortAddress != PortAddress())) {
        ++FIgnored;
        return;
    }
    ++FAccepted;
    if (OnArtnetFrame)
        OnArtnetFrame(f);
    std::weak_ptr<bool> alive = FAlive;
    // Only changed channels are stored and reported, with one OnArtnetReceive call each; channels
    // past f.Length keep their values. Nothing is sent from here: in smTx the stored values go out
    // with the next frame.
    for (int j = 0; j < f.Length; ++j) {
        if (FArtnetData[size_t(j)] == f.Data[j])
            continue;
        FArtnetData[size_t(j)] = f.Data[j];
        if (OnArtnetReceive) {
            OnArtnetReceive(j, f.Data[j]);
            // A callback may destroy the server. The expired weak pointer then ends the loop
            // before any member is touched again.
            if (!alive.lock())
                return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TDMXArtNetDelegate

TDMXArtNetDelegate::TDMXArtNetDelegate(TKanduObject* AController, TOSCSocketFactory ASocketFactory,
                                       std::shared_ptr<TDMXOutput> ARegistry)
    : TKanduObject(AController), FArtNetServer(std::make_unique<TArtnetServer>(std::move(ASocketFactory))),
      FRegistry(std::move(ARegistry))
{
    // When the controller itself implements the naming interface, name and hardware ID are read
    // and written through it; otherwise the local fields hold them.
    if (AController)
        FNamed = dynamic_cast<IDMXNamedInterfaceDelegate*>(AController);
}

void TDMXArtNetDelegate::AfterConstructionSafe()
{
    TKanduObject::AfterConstructionSafe();
    // Switching to smTx sends at once only if the socket is already enabled. Otherwise the timer
    // sends once ChangedActive has enabled it.
    FDMXInterface = DMXFactories().NewInterface(this, this, FRegistry);
    FArtNetServer->SetServerMode(smTx);
}

void TDMXArtNetDelegate::BeforeDestruction()
{
    FArtNetServer->SetArtNetEnabled(false);
    TKanduObject::BeforeDestruction();
}

QString TDMXArtNetDelegate::GetName() const
{
    return FNamed ? FNamed->GetName() : FName;
}

void TDMXArtNetDelegate::SetName(const QString& AName)
{
    if (FNamed)
        FNamed->SetName(AName);
    else
        FName = AName;
}

QString TDMXArtNetDelegate::GetHardwareID() const
{
    return FNamed ? FNamed->GetHardwareID() : FHardwareID;
}

void TDMXArtNetDelegate::ChangedDMX(int Index, uint8_t Value)
{
    if (!FDMXInterface)
        return;
    TDelegateUpdatingScope updating(FDMXInterface);
    if (Index == DMXIndexArray) {
        // A whole new universe: one frame with all of it.
        QByteArray all(ArtDmxChannels, '\0');
        for (int i = 0; i < ArtDmxChannels; ++i)
            all[i] = char(FDMXInterface->DMXCh(i));
        FArtNetServer->SetArnetData(all);
        FDMXInterface->SetDMX(all);
    } else if (Index == DMXIndexAll) {
        // Every channel at the given value, in one write and one frame.
        FArtNetServer->SetArnetData(QByteArray(ArtDmxChannels, char(Value)));
        FDMXInterface->SetDMXCh(DMXIndexAll, Value);
    } else if (Index == DMXIndexMaster) {
        FArtNetServer->SetArtNetDataMaster(Value);
        FDMXInterface->SetDMXMaster(Value);
    } else if (Index >= 0 && Index < ArtDmxChannels) {
        // SetChannel is ignored in smRx, while SetArnetData above stores in either mode, so
        // single-channel changes reach the server only when it is sending.
        FArtNetServer->SetChannel(Index, Value);
        FDMXInterface->SetDMXCh(Index, Value);
    }
}

void TDMXArtNetDelegate::ChangedActive()
{
    if (!FDMXInterface)
        return;
    TDelegateUpdatingScope updating(FDMXInterface);
    const bool active = FDMXInterface->Active();
    FArtNetServer->SetArtNetEnabled(active);
    if (active) {
        // After enabling, the interface takes over the server's black-out, master and channels, so
        // values received or set while inactive show up in it.
        FDMXInterface->SetBlackOut(FArtNetServer->ArtNetDataBlackOut());
        FDMXInterface->SetDMXMaster(FArtNetServer->ArtNetDataMaster());
        FDMXInterface->SetDMX(FArtNetServer->ArnetData());
    }
}

void TDMXArtNetDelegate::ChangedBlackOut()
{
    if (!FDMXInterface)
        return;
    TDelegateUpdatingScope updating(FDMXInterface);
    FArtNetServer->SetArtNetDataBlackOut(FDMXInterface->BlackOut());
}
