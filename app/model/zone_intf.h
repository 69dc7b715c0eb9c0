#pragma once
// Projects and groups (zones) as the rest of the program sees them.

#include "instances/nh_intf.h"

#include <QString>

#include <cstdint>
#include <functional>

struct IProject {
    static constexpr QUuid IID = guid("{5437BA58-24A2-48DD-9837-64613C3CAC40}");

protected:
    ~IProject() = default;
};

struct IGroup {
    static constexpr QUuid IID = guid("{483DE7F0-E255-41E6-BFB7-40CBCD72B2D3}");

protected:
    ~IGroup() = default;
};

struct IZone {
    static constexpr QUuid IID = guid("{B1CB52FC-47AE-4820-A907-D0BAFC137B10}");
    // Selects the block of that instance on the group's canvas.
    virtual void SelectInstance(IInstance* instance) = 0;

protected:
    ~IZone() = default;
};

// Builds one item of a device list: (parent item or nullptr, text, data) -> the new item.
using TAddItem = std::function<void*(void* parent, const QString& text, intptr_t data)>;

struct IZoneHandler {
    static constexpr QUuid IID = guid("{EC31BB7B-BC7E-47E0-89F1-EE0442C0C58F}");
    // "Devices" first, then one item per registered device type under it (Name, DevType).
    virtual void ListDeviceTypes(const TAddItem& addItem) = 0;
    // A new device of that type as an instance, or none.
    virtual Ref<IInstance> CreateDeviceInstance(int devType) = 0;

protected:
    ~IZoneHandler() = default;
};

// The canvas form of a zone answers this, so the zone can forward SelectInstance to it.
struct IZoneCanvas {
    virtual void SelectInstance(IInstance* instance) = 0;

protected:
    ~IZoneCanvas() = default;
};
