/*
 * Turns the device layer's type catalogue into model records and creates devices from integer
 * codes, refusing codes outside 0..255 before they are cast to the device type.
 */
#include "app/model/device_types.h"

#include "devices/intf_vexo.h"

namespace {
TModelDeviceType fromInfo(const TDevInfo& i)
{
    return TModelDeviceType{int(i.DevType), i.Name, i.Description, i.DevGroup, i.VAppCurrent};
}
} // namespace

std::vector<TModelDeviceType> ModelDeviceTypes()
{
    std::vector<TVexoDeviceType> codes;
    std::vector<TDevInfo> infos;
    GetDeviceTypes(codes, infos);
    std::vector<TModelDeviceType> list;
    list.reserve(infos.size());
    for (const TDevInfo& i : infos)
        list.push_back(fromInfo(i));
    return list;
}

bool ModelDeviceTypeInfo(int devType, TModelDeviceType& info)
{
    TDevInfo i;
    // False for an out-of-range code or one the catalogue does not know; info is left untouched in
    // that case.
    if (devType < 0 || devType > 255 || !GetDeviceTypeInfo(TVexoDeviceType(devType), i))
        return false;
    info = fromInfo(i);
    return true;
}

Ref<TKanduObject> CreateModelDevice(int devType)
{
    if (devType < 0 || devType > 255)
        return {};
    return CreateDeviceObject(TVexoDeviceType(devType));
}
