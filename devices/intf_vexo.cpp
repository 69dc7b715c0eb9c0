#include "devices/intf_vexo.h"

#include <QCoreApplication>

#include <map>

std::function<Ref<IVexo_Server>()> GetVexoServer;
std::function<Ref<IVexo_Media_Intf>(const Ref<IDevice>&)> CreateEthernetIntf;
std::function<Ref<IVexo_Media_Intf>(const Ref<IDevice>&)> CreateUSBIntf;
std::function<Ref<IDevice>(const QString&)> DeviceFromDiscovery = [](const QString&) { return Ref<IDevice>(); };
std::function<void()> CreateMedia;

namespace {
struct TDevCreateData {
    TDevConstructor ConstructorMethod;
    TDevInfo Info;
};
std::map<TVexoDeviceType, TDevCreateData>& registry()
{
    static std::map<TVexoDeviceType, TDevCreateData> r;
    return r;
}
} // namespace

void RegisterDeviceType(const TDevInfo& AInfo, TDevConstructor AConstructor)
{
    registry()[AInfo.DevType] = TDevCreateData{std::move(AConstructor), AInfo};
}

void UnregisterDeviceType(TVexoDeviceType ACode)
{
    registry().erase(ACode);
}

void GetDeviceTypes(std::vector<TVexoDeviceType>& ACodes, std::vector<TDevInfo>& AInfos)
{
    ACodes.clear();
    AInfos.clear();
    for (const auto& [code, data] : registry()) {
        ACodes.push_back(code);
        AInfos.push_back(data.Info);
    }
}

Ref<IDevice> CreateDevice(TVexoDeviceType ACode)
{
    auto it = registry().find(ACode);
    if (it == registry().end() || !it->second.ConstructorMethod)
        return nullptr;
    return it->second.ConstructorMethod(it->second.Info);
}

bool GetDeviceTypeInfo(TVexoDeviceType ACode, TDevInfo& AInfo)
{
    auto it = registry().find(ACode);
    if (it == registry().end())
        return false;
    AInfo = it->second.Info;
    return true;
}

QString DeviceStateText(const Ref<IDevice>& d)
{
    if (!d)
        return QString();
    if (d->IsNotResponding())
        return QCoreApplication::translate("Vexo", "Not Responding");
    if (!d->IsUpToDate())
        return (d->State() & dsIsNotUpdated) ? QCoreApplication::translate("Vexo", "Not updated")
                                             : QCoreApplication::translate("Vexo", "Too much updated");
    if (d->IsConnected())
        return QCoreApplication::translate("Vexo", "Connected");
    if (d->IsConnectedElsewhere())
        return QCoreApplication::translate("Vexo", "Connected to another controller");
    return QCoreApplication::translate("Vexo", "Disconnected");
}

TStateColor DeviceStateColor(const Ref<IDevice>& d)
{
    if (!d)
        return {};
    if (d->IsNotResponding())
        return {255, 0, 0};
    if (!d->IsUpToDate())
        return {0, 0, 255};
    if (d->IsConnected())
        return {0, 128, 0};
    if (d->IsConnectedElsewhere())
        return {255, 165, 0};
    return {0, 0, 0};
}
