#pragma once
// The device types the model can place into zones, as the project sees them: a view of the
// device-type catalogue (devices/intf_vexo.h), which is where types register.

#include "core/system_intfclasses.h"

#include <QString>

#include <vector>

struct TModelDeviceType {
    int DevType = 0;
    QString Name;
    QString Description;
    QString DevGroup; // library path, levels separated by ";"
    QString VAppCurrent;
};

// The catalogue's types in registration order.
std::vector<TModelDeviceType> ModelDeviceTypes();
bool ModelDeviceTypeInfo(int devType, TModelDeviceType& info);
// None for a code that is not registered.
Ref<TKanduObject> CreateModelDevice(int devType);
