/*
 * Turns DNS-SD notices for "_osc._udp" services into devices of the device server. Start
 * subscribes ServiceChanged to a service list and registers the medium with the server. Stop
 * undoes both and runs at teardown and when the lazily created singleton is released. Each notice
 * is matched to a device by its "hard_addr" TXT value. The device's Ethernet connection reads the
 * discovery data before the device does, and then keeps the service's instance and interface as
 * user data for later lookups.
 */
#include "devices/vexo_media_ethernet.h"

#include "devices/lazy_singleton.h"
#include "devices/vexo_media.h"
#include "devices/vexo_server.h"

#include <QCoreApplication>

namespace {
TLazySingleton<TVexoMediaEthernet>& theMedium()
{
    static TLazySingleton<TVexoMediaEthernet> m;
    return m;
}
const QString kOscType = QStringLiteral("_osc._udp");
} // namespace

Ref<TVexoMediaEthernet> VexoMediaEthernet()
{
    return theMedium().Get();
}

void ReleaseVexoMediaEthernet()
{
    theMedium().Release([](TVexoMediaEthernet& m) { m.Stop(); });
}

TStringsData DiscoveryDataOf(const TDNSService& AService)
{
    TStringsData d = AService.StringsList();
    d.push_back({QStringLiteral("service_port"), QString::number(AService.Port())});
    d.push_back({QStringLiteral("service_ip"), AService.IP()});
    return d;
}

QString TVexoMediaEthernet::HardwareAddressTypeName() const
{
    return QCoreApplication::translate("Vexo", "MAC Address");
}

void TVexoMediaEthernet::Start(TDNSServices* AList)
{
    // Stopping first means a second Start never leaves two subscriptions or registrations.
    Stop();
    FList = AList ? AList : TDNSServices::Instance();
    if (FList)
        FList->AddNotifyServiceChange(this, [this](TServiceAction a, const TDNSServicePtr& s) { ServiceChanged(a, s); });
    TVexo_Server::RegisterMedia(this);
}

void TVexoMediaEthernet::Stop()
{
    if (FList)
        FList->RemoveNotifyServiceChange(this);
    FList = nullptr;
    TVexo_Server::UnregisterMedia(this);
}

void TVexoMediaEthernet::BeforeDestruction()
{
    Stop();
    TKanduObject::BeforeDestruction();
}

void TVexoMediaEthernet::SendDiscover()
{
    if (FList)
        FList->FindService(kOscType, QStringLiteral("local"));
}

namespace {
// The connection learns port and addresses first, under guarded, and the device then reads the
// same data.
void refresh(const Ref<IDevice>& d, const TStringsData& data)
{
    if (Ref<IVexo_Media_Intf> i = d->getHwIntfByMedia(QStringLiteral("Ethernet")))
        guarded("connection data", [&] { i->InitFromNetwork(data); });
    d->RefreshFromNetwork(data);
}
} // namespace

void TVexoMediaEthernet::ServiceChanged(TServiceAction AAction, const TDNSServicePtr& AService)
{
    // Only OSC services with a non-empty hardware address are handled; anything else is dropped
    // without notice.
    if (!AService || !SameDNSName(AService->ServiceType(), kOscType))
        return;
    const QString hw = AService->getStringValue(QStringLiteral("hard_addr"));
    if (hw.isEmpty())
        return;
    // A GetVexoServer hook, when set, replaces the default server lookup.
    Ref<IVexo_Server> server = GetVexoServer ? GetVexoServer() : Ref<IVexo_Server>(VexoServer());
    if (!server)
        return;
    const TStringsData data = DiscoveryDataOf(*AService);
    Ref<IDevice> device = server->getDevicesSN(hw);
    TServiceAction action = AAction;
    // A change or re-detection of an unknown unit is handled as an addition, so the branches for
    // those actions below always have a device.
    if (!device && (action == saChanged || action == saRedetected))
        action = saAdded;

    switch (action) {
    case saAdded:
        if (!device) {
            // Order of creation: the DeviceFromDiscovery hook first, then the TXT "devtype" code,
            // which is accepted only as a whole number from 0 to 255.
            device = DeviceFromDiscovery ? DeviceFromDiscovery(hw) : nullptr;
            if (!device) {
                bool ok = false;
                const uint code = AService->getStringValue(QStringLiteral("devtype")).trimmed().toUInt(&ok);
                if (ok && code <= 255)
                    device = CreateDevice(TVexoDeviceType(code));
            }
            if (device && !device->getHwIntfByMedia(QStringLiteral("Ethernet"))) {
                if (CreateEthernetIntf)
                    CreateEthernetIntf(device);
                else
                    NewEthernetIntf(device);
            }
        }
        if (device) {
            // The data is applied before AddDevice, so the device joins the server already holding
            // it.
            refresh(device, data);
            server->AddDevice(device);
        }
        break;
    case saRemoved:
        if (device)
            server->RemoveDevice(device);
        break;
    case saChanged:
        refresh(device, data);
        break;
    case saRedetected:
        // A re-detection refreshes only a device that is rebooting.
        if (device->IsRebooting())
            refresh(device, data);
        break;
    }
    // User data is replaced on every notice for the matched device, a removal included.
    if (device) {
        if (Ref<IVexo_Media_Intf> i = device->getHwIntfByMedia(QStringLiteral("Ethernet"))) {
            auto u = std::make_unique<TEtherUserData>();
            u->Instance = AService->Instance();
            u->Intf = AService->Intf();
            i->SetUserData(std::move(u));
            i->SetReceivedStrings(true);
        }
    }
}
