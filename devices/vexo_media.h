#pragma once
// A device's connection on one medium: the OSC server through which the unit is reached and
// what discovery learnt about it.

#include "devices/intf_vexo.h"

#include <functional>
#include <memory>
#include <optional>

// Creates the OSC server of a connection; replaceable so tests never open sockets.
using TOSCServerFactory = std::function<Ref<IOSCServer>()>;

class TVexoIntf : public TKanduObject, public IVexo_Media_Intf {
    KANDU_OBJECT("TVexoIntf")
public:
    Ref<IDevice> DeviceOwner() const override;
    QString HardwareAddress() const override { return FHardwareAddress; }
    void SetHardwareAddress(const QString& AAddress) override;
    bool ReceivedStrings() const override { return FReceivedStrings; }
    void SetReceivedStrings(bool AValue) override { FReceivedStrings = AValue; }
    TMediaUserData* UserData() const override { return FUserData.get(); }
    void SetUserData(std::unique_ptr<TMediaUserData> AData) override { FUserData = std::move(AData); }
    Ref<IVexo_Media> Media() const override { return nullptr; }
    bool CanReachDevice() override { return false; }
    bool IsActive() override { return FReceivedStrings; }
    Ref<IOSCServer> OSCServer() const override { return FOSCServer; }
    void InitFromNetwork(const TStringsData&) override {}
    void ActiveSearchForDevice(bool) override {}

protected:
    // The device is held weakly: the device owns its connections.
    TVexoIntf(IDevice* ADevOwner, TKanduObject* ADevObject);
    void BeforeDestruction() override;
    virtual void HardwareAddressChanged() {}

    Ref<IOSCServer> FOSCServer;
    std::unique_ptr<TMediaUserData> FUserData;
    IDevice* FDevOwner = nullptr;
    TKanduObject* FDevObject = nullptr;
    QString FHardwareAddress;
    bool FReceivedStrings = false;
};

class TVexoIntf_Ethernet : public TVexoIntf, public IVexo_Media_Intf_Ethernet {
    KANDU_OBJECT("TVexoIntf_Ethernet")
public:
    // IVexo_Media_Intf
    Ref<IVexo_Media> Media() const override;
    bool CanReachDevice() override;
    bool IsActive() override;
    void InitFromNetwork(const TStringsData& AStringsData) override;
    void ActiveSearchForDevice(bool ASearch) override;

    // IVexo_Media_Intf_Ethernet
    int IPPairCount() const override { return 2; }
    TIPPair getIPPair(int AIndex) const override;
    void setIPPair(int AIndex, const TIPPair& APair) override;
    quint16 DevicePort() const override;
    quint16 LocalPort() const override;
    void SetLocalPort(quint16 APort) override;
    TIPPair IPPairUsed() override;

    // Sends "/osc/setNetInfo" for that pair, unreliably. False when it could not be sent.
    bool SendNetInfo(int AIndex);

    // "IP|mask|gateway|enabled", "IP|mask|enabled" or "IP|mask"; nothing for a malformed text.
    static std::optional<TIPPair> ParseIPPair(const QString& AText);

    static TOSCServerFactory& DefaultServerFactory();

protected:
    TVexoIntf_Ethernet(IDevice* ADevOwner, TKanduObject* ADevObject, TOSCServerFactory AFactory = {});

private:
    void publishMediaChanged();
    void setTarget(quint16 APort, const QString& AIP);
    TIPPair FIPPairs[2];
};

class TVexoIntf_USB : public TVexoIntf, public IVexo_Media_Intf_USB {
    KANDU_OBJECT("TVexoIntf_USB")
public:
    Ref<IVexo_Media> Media() const override;
    bool CanReachDevice() override { return true; }
    bool IsActive() override;

protected:
    TVexoIntf_USB(IDevice* ADevOwner, TKanduObject* ADevObject, TOSCServerFactory AFactory = {});
    void HardwareAddressChanged() override;
};

// Creates the connection for a device and adds it to the device (the Intf.Vexo slots).
Ref<IVexo_Media_Intf> NewEthernetIntf(const Ref<IDevice>& ADevice, TOSCServerFactory AFactory = {});
Ref<IVexo_Media_Intf> NewUSBIntf(const Ref<IDevice>& ADevice, TOSCServerFactory AFactory = {});
