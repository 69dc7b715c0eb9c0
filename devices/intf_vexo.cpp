/*
 * Keeps the process-wide catalogue of device types and the factory slots that other units fill at
 * start-up, and derives display text and colour from a device's state. Registration stores a
 * constructor and its info under a type code, in one list kept in registration order. Creation
 * looks up the code and calls the stored constructor. A registration that names a class also hooks
 * project loading, so elements of that class are created through the same catalogue.
 */
#include "devices/intf_vexo.h"

#include "core/xml_intf.h"

#include <QCoreApplication>

std::function<Ref<IVexo_Server>()> GetVexoServer;
std::function<Ref<IVexo_Media_Intf>(const Ref<IDevice>&)> CreateEthernetIntf;
std::function<Ref<IVexo_Media_Intf>(const Ref<IDevice>&)> CreateUSBIntf;
// This slot starts as a function that returns an empty reference, so it can be called before any
// unit replaces it; the other slots start empty.
std::function<Ref<IDevice>(const QString&)> DeviceFromDiscovery = [](const QString&) { return Ref<IDevice>(); };
std::function<void()> CreateMedia;

namespace {
struct TDevCreateData {
    TDevObjectConstructor ConstructorMethod;
    TDevInfo Info;
};
// A function-local static is built on first use, so registrations from other units' static
// initialisers find it ready.
std::vector<TDevCreateData>& registry()
{
    static std::vector<TDevCreateData> r;
    return r;
}
// Registration replaces an existing entry in place, so each code has at most one entry and the
// first match is the only one.
TDevCreateData* find(TVexoDeviceType ACode)
{
    for (TDevCreateData& d : registry())
        if (d.Info.DevType == ACode)
            return &d;
    return nullptr;
}
} // namespace

void RegisterDeviceObjectType(const TDevInfo& AInfo, TDevObjectConstructor AConstructor, const QString& AClassName)
{
    if (TDevCreateData* d = find(AInfo.DevType))
        *d = TDevCreateData{std::move(AConstructor), AInfo};
    else
        registry().push_back(TDevCreateData{std::move(AConstructor), AInfo});
    if (!AClassName.isEmpty()) {
        const TVexoDeviceType code = AInfo.DevType;
        // The lambda captures the code, not the entry. Each creation therefore uses whatever is
        // registered at that moment, and gives nothing after the code is unregistered.
        RegisterXMLConstructor(AClassName, [code](const Ref<IXMLNode>&) { return CreateDeviceObject(code); });
    }
}

void RegisterDeviceType(const TDevInfo& AInfo, TDevConstructor AConstructor, const QString& AClassName)
{
    TDevObjectConstructor make;
    // An empty AConstructor leaves make empty, and CreateDeviceObject then returns nothing for the
    // code.
    if (AConstructor)
        make = [c = std::move(AConstructor)](const TDevInfo& AInfo) -> Ref<TKanduObject> {
            Ref<IDevice> device = c(AInfo);
            if (!device || !device.object())
                return {};
            // The device is handed back as its aggregate root, so device types and object types
            // share one constructor signature.
            return Ref<TKanduObject>(device.object()->RootObject());
        };
    RegisterDeviceObjectType(AInfo, std::move(make), AClassName);
}

void UnregisterDeviceType(TVexoDeviceType ACode)
{
    std::erase_if(registry(), [ACode](const TDevCreateData& d) { return d.Info.DevType == ACode; });
}

void GetDeviceTypes(std::vector<TVexoDeviceType>& ACodes, std::vector<TDevInfo>& AInfos)
{
    ACodes.clear();
    AInfos.clear();
    for (const TDevCreateData& d : registry()) {
        ACodes.push_back(d.Info.DevType);
        AInfos.push_back(d.Info);
    }
}

Ref<TKanduObject> CreateDeviceObject(TVexoDeviceType ACode)
{
    TDevCreateData* d = find(ACode);
    if (!d || !d->ConstructorMethod)
        return nullptr;
    // Copies: a constructor may register types itself.
    TDevObjectConstructor make = d->ConstructorMethod;
    TDevInfo info = d->Info;
    return make(info);
}

Ref<IDevice> CreateDevice(TVexoDeviceType ACode)
{
    // Null for an unknown code, and also when the created object does not support IDevice.
    return Supports<IDevice>(CreateDeviceObject(ACode));
}

bool GetDeviceTypeInfo(TVexoDeviceType ACode, TDevInfo& AInfo)
{
    TDevCreateData* d = find(ACode);
    if (!d)
        return false;
    AInfo = d->Info;
    return true;
}

bool TestDeviceTypesRequested()
{
    // Unset or non-numeric values read as 0, so only a value of 1 turns the test types on.
    return qEnvironmentVariableIntValue("PLANDEK_TEST_DEVICE_TYPES") == 1;
}

// Checks run in priority order: not responding first, then a version mismatch, then connection.
// DeviceStateColor uses the same order, so text and colour agree.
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
    // Colours are RGB; a device connected to another controller shows orange (255, 165, 0). An
    // empty reference gives black, the same as a disconnected device.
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
