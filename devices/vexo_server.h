#pragma once
// The single device server: the devices known on every medium, with use counts and notices.

#include "devices/intf_vexo.h"

#include <map>
#include <memory>
#include <vector>

// The legacy protocol's device server, present while the device server is active. Its
// found/lost events call AddDevice and RemoveDevice on the server it was created for.
struct IDeprecatedServer {
    virtual ~IDeprecatedServer() = default;
    virtual void SendDiscover() = 0;
};
extern std::function<std::unique_ptr<IDeprecatedServer>(IVexo_Server* AServer)> NewDeprecatedServer;

class TVexo_Server : public TKanduObject, public IVexo_Server {
    KANDU_OBJECT("TVexo_Server")
public:
    Ref<IDevice> getDevices(int AIndex) const override;
    Ref<IDevice> getDevicesSN(const QString& ASerialNumber) const override;
    int DevicesCount() const override { return int(FDevicesList.size()); }
    bool Active() const override { return FActive; }
    void SetActive(bool AActive) override;
    void AddDevice(const Ref<IDevice>& ADevice) override;
    void RemoveDevice(const Ref<IDevice>& ADevice) override;
    void SendDiscover() override;
    void RegisterDeviceNotification(IVexo_DeviceNotifier* ANotification) override;
    void UnregisterDeviceNotification(IVexo_DeviceNotifier* ANotification) override;

    int UseCount(const Ref<IDevice>& ADevice) const;

    // The registered media (a global list in the program).
    static void RegisterMedia(IVexo_Media* AMedia);
    static void UnregisterMedia(IVexo_Media* AMedia);

protected:
    TVexo_Server() = default;
    void BeforeDestruction() override;

private:
    void notify(const Ref<IDevice>& ADevice, bool ARemoved);
    std::vector<Ref<IDevice>> FDevicesList;
    std::map<const TKanduObject*, int> FCounterList;
    std::vector<IVexo_DeviceNotifier*> FDevNotifierList;
    bool FActive = false;
    std::unique_ptr<IDeprecatedServer> FDeprecatedServer;
};

// The program's server (fills the GetVexoServer slot); ReleaseVexoServer frees it at exit.
Ref<TVexo_Server> VexoServer();
void ReleaseVexoServer();

// Start-up of the device layer: fills the Intf.Vexo slots still empty, creates the discovery
// list with the options' bits (none with PLANDEK_NO_NETWORK=1), starts both media and makes the
// server active. StopDeviceLayer undoes it at exit.
void StartDeviceLayer(int ADiscoveryParams);
void StopDeviceLayer();
