#pragma once
// DMX over Art-Net: a universe sent as ArtDmx frames over UDP (port 6454), on every change and
// every refresh period, and the frames of other senders for the same Port-Address taken in.
//
// Anyone on the network may send frames for our Port-Address; what they send is stored and goes
// out with our next frame. That is how Art-Net works: bind to a specific address to limit who
// can reach the socket.

#include "dmx/artnet_packet.h"
#include "dmx/dmxoutput.h"
#include "osc/osc_socket.h"

#include <QHostAddress>

#include <array>
#include <memory>

class QTimer;

enum TArtnetServerMode { smTx, smRx };
using TArtnetDataChanged = std::function<void(int Channel, uint8_t Value)>;

class TArtnetServer {
public:
    // The socket comes from the factory (a real UDP socket when none is given).
    explicit TArtnetServer(TOSCSocketFactory ASocketFactory = {});
    ~TArtnetServer();
    TArtnetServer(const TArtnetServer&) = delete;
    TArtnetServer& operator=(const TArtnetServer&) = delete;

    QString DestIP() const { return FDestIP; }
    // Any IPv4 text; a broadcast address (x.y.z.255) works as well. Invalid text stands for
    // "0.0.0.0" (nothing is sent).
    void SetDestIP(const QString& AIP);
    TArtnetServerMode ServerMode() const { return FServerMode; }
    void SetServerMode(TArtnetServerMode AMode);
    QByteArray ArnetData() const;
    // The whole array at once (stored in either mode): one frame when it changed.
    void SetArnetData(QByteArrayView AData);
    uint8_t ArtNetDataMaster() const { return FArtNetDataMaster; }
    void SetArtNetDataMaster(uint8_t AValue);
    bool ArtNetDataBlackOut() const { return FArtnetDataBlackOut; }
    void SetArtNetDataBlackOut(bool AValue);
    bool ArtNetEnabled() const { return FArtNetEnabled; }
    // Binds the socket (true) or releases it (false). False when the socket cannot be bound;
    // LastError tells why.
    bool SetArtNetEnabled(bool AValue);
    int Universe() const { return FUniverse; }
    void SetUniverse(int AValue) { FUniverse = AValue; }
    int SubnetArtNet() const { return FSubnetArtNet; }
    void SetSubnetArtNet(int AValue) { FSubnetArtNet = AValue; }
    uint16_t PortAddress() const { return ArtNetPortAddress(FUniverse, FSubnetArtNet); }
    uint8_t Channel(int AIndex) const;
    // Ignored in smRx and outside 0..511; the same value sends nothing.
    void SetChannel(int AIndex, uint8_t AValue);

    // Where the socket is bound when enabled (default 0.0.0.0:6454); takes effect at the next enable.
    void SetBindAddress(const QHostAddress& AAddress, quint16 APort = ArtNetPort);
    QHostAddress BindAddress() const { return FBindAddress; }
    quint16 BindPort() const { return FBindPort; }
    // Takes frames of every Port-Address (a monitor), not only our own.
    void SetAcceptAnyPortAddress(bool AValue) { FAcceptAny = AValue; }

    // Sends the frame now when sending is possible; false when it was due but failed.
    bool SendNow();
    // A received datagram, as the socket hands it over.
    void DatagramReceived(const QByteArray& AData);

    TArtnetDataChanged OnArtnetReceive;
    // Each frame taken in, with the sender's Port-Address and Length.
    std::function<void(const TArtDmxFrame& AFrame)> OnArtnetFrame;
    // After each attempt to send.
    std::function<void(bool AOk)> OnSent;

    uint64_t SentFrames() const { return FSent; }
    uint64_t FailedSends() const { return FFailed; }
    uint64_t AcceptedFrames() const { return FAccepted; }
    uint64_t IgnoredDatagrams() const { return FIgnored; }
    QString LastError() const { return FLastError; }

private:
    bool CanSend() const;
    void TimerTick();

    TOSCSocketFactory FSocketFactory;
    std::unique_ptr<IOSCDatagramSocket> FSocket;
    std::unique_ptr<QTimer> FSendTimer;
    std::array<uint8_t, ArtDmxChannels> FArtnetData{};
    QString FDestIP = QStringLiteral("0.0.0.0");
    QHostAddress FDest;
    TArtnetServerMode FServerMode = smRx;
    int FUniverse = 0;
    int FSubnetArtNet = 0;
    uint8_t FArtNetDataMaster = 255;
    bool FArtnetDataBlackOut = false;
    bool FArtNetEnabled = false;
    QHostAddress FBindAddress = QHostAddress(QHostAddress::AnyIPv4);
    quint16 FBindPort = ArtNetPort;
    bool FAcceptAny = false;
    uint64_t FSent = 0, FFailed = 0, FAccepted = 0, FIgnored = 0;
    QString FLastError;
    QByteArray FPacket;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TDMXArtNetDelegate : public TKanduObject, public IDMXArtNetInterfaceDelegate, public IDMXNamedInterfaceDelegate {
    KANDU_OBJECT("TDMXArtNetDelegate")
public:
    void ChangedDMX(int Index, uint8_t Value) override;
    void ChangedActive() override;
    void ChangedBlackOut() override;

    int getSubnet() const override { return FArtNetServer->SubnetArtNet(); }
    int getUniverse() const override { return FArtNetServer->Universe(); }
    void setSubnet(int ASubnet) override { FArtNetServer->SetSubnetArtNet(ASubnet); }
    void setUniverse(int AUniverse) override { FArtNetServer->SetUniverse(AUniverse); }
    QString getDestIP() const override { return FArtNetServer->DestIP(); }
    void setDestIP(const QString& AIP) override { FArtNetServer->SetDestIP(AIP); }

    QString GetName() const override;
    void SetName(const QString& AName) override;
    QString GetHardwareID() const override;
    void SetHardwareID(const QString& AID) { FHardwareID = AID; }

    IDMXInterface* DMXInterface() const { return FDMXInterface; }
    TArtnetServer& ArtNetServer() const { return *FArtNetServer; }

protected:
    TDMXArtNetDelegate(TKanduObject* AController, TOSCSocketFactory ASocketFactory = {}, std::shared_ptr<TDMXOutput> ARegistry = {});
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

private:
    IDMXInterface* FDMXInterface = nullptr;
    std::unique_ptr<TArtnetServer> FArtNetServer;
    std::shared_ptr<TDMXOutput> FRegistry;
    IDMXNamedInterfaceDelegate* FNamed = nullptr;
    QString FName;
    QString FHardwareID;
};
