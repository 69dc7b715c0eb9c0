#pragma once
// The device types the model can place into zones: code, name, library group and a
// constructor. Device models register here; the list keeps registration order and a second
// registration of a code replaces the first in place.

#include "core/system_intfclasses.h"

#include <QString>

#include <functional>
#include <vector>

struct TModelDeviceType {
    int DevType = 0;
    QString Name;
    QString Description;
    QString DevGroup;
    QString VAppCurrent;
};

using TModelDeviceConstructor = std::function<Ref<TKanduObject>()>;

void RegisterModelDeviceType(const TModelDeviceType& info, TModelDeviceConstructor constructor);

// The program's device-type registry, when one is connected (see device_registry.h): its
// types come first, in its order, and it creates the devices of its codes. The model itself
// does not depend on the device layer.
struct TDeviceTypeSource {
    std::function<std::vector<TModelDeviceType>()> List;
    std::function<Ref<TKanduObject>(int devType)> Create;
};
TDeviceTypeSource& DeviceTypeSource();
std::vector<TModelDeviceType> ModelDeviceTypes();
bool ModelDeviceTypeInfo(int devType, TModelDeviceType& info);
// None for a code that is not registered.
Ref<TKanduObject> CreateModelDevice(int devType);

// A light device type for tests, benchmarks and command-line checks: a device aggregate with an
// instance, a block and a serial number. Registered only on request (code 240, class
// "TTestDevice"), so it never shows in a normal device list.
inline constexpr int TestDeviceType = 240;
void RegisterTestDeviceType();
