#pragma once
// The Ethernet medium: units found through DNS-SD ("_osc._udp" in "local") become devices of
// the device server, and their connections learn where to reach them.
//
// Discovery is not authenticated: any host on the network can announce a unit's hardware
// address and so redirect that device's traffic. That is inherent to the protocol.

#include "devices/intf_vexo.h"

class TDNSServices;

class TVexoMediaEthernet : public TKanduObject, public IVexo_Media {
    KANDU_OBJECT("TVexoMediaEthernet")
public:
    QString Name() const override { return QStringLiteral("Ethernet"); }
    void SendDiscover() override;
    QUuid MediaIntf() const override { return IVexo_Media_Intf_Ethernet::IID; }
    QString HardwareAddressTypeName() const override;

    // Listens to that service list (the program's by default) and registers with the server.
    void Start(TDNSServices* AList = nullptr);
    void Stop();
    // One service notice (public for tests).
    void ServiceChanged(TServiceAction AAction, const TDNSServicePtr& AService);

protected:
    TVexoMediaEthernet() = default;
    void BeforeDestruction() override;

private:
    TDNSServices* FList = nullptr;
};

// The medium singleton (created on first use, started by CreateMedia).
Ref<TVexoMediaEthernet> VexoMediaEthernet();
void ReleaseVexoMediaEthernet();

// The discovery data of a service: its TXT pairs, then "service_port" and "service_ip".
TStringsData DiscoveryDataOf(const TDNSService& AService);
