/*
 * Keeps the program's one device list, fed by the media and the legacy server through AddDevice
 * and RemoveDevice, with a use count per root object so that a device is listed and announced
 * once, on its first add, and dropped on its last remove. Registered notifiers hear every addition
 * and removal, and a newly registered one first hears of every listed device. Making the server
 * active creates the legacy server and sends discovery on it and on every registered medium.
 * Deactivating clears both lists and announces each device as removed. StartDeviceLayer and
 * StopDeviceLayer build and tear down the whole layer in order.
 */
#include "devices/vexo_server.h"

#include "devices/lazy_singleton.h"

#include "devices/vexo_media_ethernet.h"
#include "devices/vexo_media.h"
#include "devices/vexo_media_usb.h"

#include <algorithm>

// Empty unless set elsewhere; SetActive then simply runs without a legacy server.
std::function<std::unique_ptr<IDeprecatedServer>(IVexo_Server*)> NewDeprecatedServer;

namespace {
// A function-local static is built on its first call, so media can register before the server
// exists.
std::vector<IVexo_Media*>& mediaList()
{
    static std::vector<IVexo_Media*> l;
    return l;
}
TLazySingleton<TVexo_Server>& theServer()
{
    static TLazySingleton<TVexo_Server> s;
    return s;
}
// Different Refs onto one root object share a count; a null Ref maps to nullptr.
const TKanduObject* key(const Ref<IDevice>& d)
{
    return d ? d.object()->RootObject() : nullptr;
}
} // namespace

Ref<TVexo_Server> VexoServer()
{
    return theServer().Get();
}

void ReleaseVexoServer()
{
    theServer().Release();
}

void TVexo_Server::RegisterMedia(IVexo_Media* AMedia)
{
    auto& l = mediaList();
    // Null and already registered media are ignored.
    if (AMedia && std::find(l.begin(), l.end(), AMedia) == l.end())
        l.push_back(AMedia);
}

void TVexo_Server::UnregisterMedia(IVexo_Media* AMedia)
{
    std::erase(mediaList(), AMedia);
}

void TVexo_Server::BeforeDestruction()
{
    // Deactivating first sends the removal notices while the notifier list is still filled.
    SetActive(false);
    FDevicesList.clear();
    FCounterList.clear();
    FDevNotifierList.clear();
    TKanduObject::BeforeDestruction();
}

Ref<IDevice> TVexo_Server::getDevices(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(FDevicesList.size()))
        return nullptr;
    return FDevicesList[size_t(AIndex)];
}

Ref<IDevice> TVexo_Server::getDevicesSN(const QString& ASerialNumber) const
{
    // Entries are never null, since AddDevice is the only place that appends and it rejects null.
    for (const Ref<IDevice>& d : FDevicesList)
        if (d->SerialNumber() == ASerialNumber)
            return d;
    return nullptr;
}

int TVexo_Server::UseCount(const Ref<IDevice>& ADevice) const
{
    auto it = FCounterList.find(key(ADevice));
    return it == FCounterList.end() ? 0 : it->second;
}

void TVexo_Server::notify(const Ref<IDevice>& ADevice, bool ARemoved)
{
    // A copy: a notifier may unregister itself while being called.
    const auto notifiers = FDevNotifierList;
    // Skips a notifier that an earlier notifier in this round unregistered.
    for (IVexo_DeviceNotifier* n : notifiers)
        if (std::find(FDevNotifierList.begin(), FDevNotifierList.end(), n) != FDevNotifierList.end())
            guarded("device notice", [&] { n->DeviceNotification(this, ADevice, ARemoved); });
}

void TVexo_Server::AddDevice(const Ref<IDevice>& ADevice)
{
    if (!ADevice)
        return;
    // E.g. first add: the count becomes 1, and the device is listed and announced; second add: the
    // count becomes 2 and the call returns here.
    if (++FCounterList[key(ADevice)] != 1)
        return;
    // Another object with the same identity keeps its own count but is not listed twice.
    for (const Ref<IDevice>& d : FDevicesList)
        if (SameIdentity(d, ADevice))
            return;
    FDevicesList.push_back(ADevice);
    notify(ADevice, false);
}

void TVexo_Server::RemoveDevice(const Ref<IDevice>& ADevice)
{
    if (!ADevice)
        return;
    auto it = FCounterList.find(key(ADevice));
    if (it == FCounterList.end())
        return;
    // E.g. a count of 2 becomes 1, and the device stays listed.
    if (--it->second > 0)
        return;
    FCounterList.erase(it);
    // A rebooting unit stays listed until discovery sees it again.
    if (ADevice->IsRebooting())
        return;
    // ADevice may be the list's own entry, which erase would destroy; keep holds it for Disconnect
    // and the notice.
    Ref<IDevice> keep = ADevice;
    auto pos = std::find_if(FDevicesList.begin(), FDevicesList.end(), [&](const Ref<IDevice>& d) { return SameIdentity(d, ADevice); });
    if (pos == FDevicesList.end())
        return;
    FDevicesList.erase(pos);
    guarded("device removal", [&] { keep->Disconnect(); });
    notify(keep, true);
}

void TVexo_Server::SetActive(bool AActive)
{
    // A repeated call changes nothing.
    if (AActive == FActive)
        return;
    FActive = AActive;
    if (AActive) {
        if (NewDeprecatedServer)
            FDeprecatedServer = NewDeprecatedServer(this);
        SendDiscover();
    } else {
        // The lists are emptied before the notices, so a notifier that queries the server sees no
        // devices.
        const auto devices = FDevicesList;
        FDevicesList.clear();
        FCounterList.clear();
        for (const Ref<IDevice>& d : devices)
            notify(d, true);
        FDeprecatedServer.reset();
    }
}

void TVexo_Server::SendDiscover()
{
    if (FDeprecatedServer)
        guarded("legacy discovery", [&] { FDeprecatedServer->SendDiscover(); });
    // Iterates a copy, so a medium may register or unregister during discovery.
    for (IVexo_Media* m : std::vector<IVexo_Media*>(mediaList()))
        guarded("discovery", [&] { m->SendDiscover(); });
}

void TVexo_Server::RegisterDeviceNotification(IVexo_DeviceNotifier* ANotification)
{
    if (!ANotification ||
        std::find(FDevNotifierList.begin(), FDevNotifierList.end(), ANotification) != FDevNotifierList.end())
        return;
    FDevNotifierList.push_back(ANotification);
    // The new notifier first hears of every listed device as an addition.
    for (const Ref<IDevice>& d : std::vector<Ref<IDevice>>(FDevicesList))
        guarded("device notice", [&] { ANotification->DeviceNotification(this, d, false); });
}

void TVexo_Server::UnregisterDeviceNotification(IVexo_DeviceNotifier* ANotification)
{
    std::erase(FDevNotifierList, ANotification);
}

void StartDeviceLayer(int ADiscoveryParams)
{
    // Only empty slots are filled, so slots set beforehand are kept.
    if (!GetVexoServer)
        GetVexoServer = [] { return Ref<IVexo_Server>(VexoServer()); };
    if (!CreateEthernetIntf)
        CreateEthernetIntf = [](const Ref<IDevice>& d) { return NewEthernetIntf(d); };
    if (!CreateUSBIntf)
        CreateUSBIntf = [](const Ref<IDevice>& d) { return NewUSBIntf(d); };
    if (!CreateMedia)
        CreateMedia = [] {
            VexoMediaEthernet()->Start();
            VexoMediaUSB()->Start();
        };
    // With PLANDEK_NO_NETWORK=1 no discovery list is created.
    const bool network = qEnvironmentVariable("PLANDEK_NO_NETWORK") != QLatin1String("1");
    if (network)
        TDNSServices::CreateClass(ADiscoveryParams);
    CreateMedia();
    VexoServer()->SetActive(true);
}

void StopDeviceLayer()
{
    // Deactivating before the media are released sends the removal notices while the media still
    // exist.
    if (Ref<TVexo_Server> s = theServer().Peek())
        s->SetActive(false);
    ReleaseVexoMediaEthernet();
    ReleaseVexoMediaUSB();
    ReleaseVexoServer();
    TDNSServices::DestroyClass();
}
