/*
 * Installs two callbacks into the model's device-type source so the model can reach the device
 * layer: one lists the registered types as model records, the other creates a device from its
 * code.
 */
#include "app/model/device_registry.h"

#include "app/model/device_types.h"
#include "devices/intf_vexo.h"

void UseDeviceRegistry()
{
    TDeviceTypeSource& source = DeviceTypeSource();
    source.List = [] {
        std::vector<TVexoDeviceType> codes;
        std::vector<TDevInfo> infos;
        GetDeviceTypes(codes, infos);
        std::vector<TModelDeviceType> list;
        for (const TDevInfo& i : infos)
            list.push_back(TModelDeviceType{int(i.DevType), i.Name, i.Description, i.DevGroup, i.VAppCurrent});
        return list;
    };
    source.Create = [](int devType) -> Ref<TKanduObject> {
        // A code outside 0..255 gives an empty reference before it is ever cast to the device
        // type.
        if (devType < 0 || devType > 255)
            return {};
        Ref<IDevice> device = CreateDevice(TVexoDeviceType(devType));
        if (!device || !device.object())
            return {};
        return Ref<TKanduObject>(device.object()->RootObject());
    };
}
