#pragma once
// A connection to one unit at a known address, without discovery: the Ethernet connection that
// tools and tests give an OSC device when they are told where the unit is.

#include "devices/intf_vexo.h"
#include "osc/intf_osc_server.h"

class TUnitLink : public TKanduObject, public IVexo_Media_Intf, public IVexo_Media {
    KANDU_OBJECT("TUnitLink")
public:
    // IVexo_Media_Intf
    Ref<IDevice> DeviceOwner() const override { return nullptr; }
    QString HardwareAddress() const override { return FHardwareAddress; }
    void SetHardwareAddress(const QString& AAddress) override { FHardwareAddress = AAddress; }
    bool ReceivedStrings() const override { return FReceivedStrings; }
    void SetReceivedStrings(bool AValue) override { FReceivedStrings = AValue; }
    TMediaUserData* UserData() const override { return FUserData.get(); }
    void SetUserData(std::unique_ptr<TMediaUserData> AData) override { FUserData = std::move(AData); }
    Ref<IVexo_Media> Media() const override { return Ref<IVexo_Media>(const_cast<TUnitLink*>(this)); }
    bool CanReachDevice() override { return FServer != nullptr; }
    bool IsActive() override { return FServer != nullptr; }
    Ref<IOSCServer> OSCServer() const override { return FServer; }
    void InitFromNetwork(const TStringsData&) override { FReceivedStrings = true; }
    void ActiveSearchForDevice(bool) override {}

    // IVexo_Media
    QString Name() const override { return QStringLiteral("Ethernet"); }
    void SendDiscover() override {}
    QUuid MediaIntf() const override { return IVexo_Media_Intf_Ethernet::IID; }
    QString HardwareAddressTypeName() const override { return QStringLiteral("MAC Address"); }

    // The server that carries the traffic (a UDP server in use, a byte sink in tests).
    void SetServer(Ref<IOSCServer> AServer) { FServer = std::move(AServer); }

protected:
    explicit TUnitLink(Ref<IOSCServer> AServer = nullptr) : TKanduObject(nullptr), FServer(std::move(AServer)) {}

private:
    Ref<IOSCServer> FServer;
    QString FHardwareAddress;
    bool FReceivedStrings = false;
    std::unique_ptr<TMediaUserData> FUserData;
};

// A UDP server aimed at ip:port, answering on local port lport (0: any free port). None when the
// local port cannot be bound.
Ref<IOSCServer> NewUnitUDPServer(const QString& AIP, quint16 APort, quint16 ALocalPort);
