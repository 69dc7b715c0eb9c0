/*
 * Builds projects: each owns a message server and an instance made by the given creators, offers
 * the model's device types under one "Devices" root item and creates device instances by type.
 * RegisterProjectClasses maps the XML class names of projects, zone forms and groups to
 * constructors that return the root object of a fresh instance.
 */
#include "app/model/project.h"

#include "app/model/device_types.h"
#include "app/model/zone.h"

TProject::TProject(const TCreateRec& creators)
{
    FMsgServer = creators.CreateMsgServer();
    // Only the raw pointer is kept in FInstance; the returned reference itself is not stored.
    FInstance = creators.CreateInstance(this, FMsgServer).get();
    FInstance->SetInstanceTypeName(QStringLiteral("Project"));
    FInstance->SetInstanceDescription(QStringLiteral("Project"));
}

void TProject::ListDeviceTypes(const TAddItem& addItem)
{
    if (!addItem)
        return;
    // The root item carries 0 as its data; each device type item carries its DevType as an
    // intptr_t.
    void* root = addItem(nullptr, QStringLiteral("Devices"), 0);
    for (const TModelDeviceType& t : ModelDeviceTypes())
        addItem(root, t.Name, intptr_t(t.DevType));
}

Ref<IInstance> TProject::CreateDeviceInstance(int devType)
{
    return Supports<IInstance>(CreateModelDevice(devType));
}

Ref<IInstance> NewProject(const TCreateRec& creators)
{
    return Supports<IInstance>(Ref<TKanduObject>(New<TProject>(creators)));
}

void RegisterProjectClasses()
{
    // Repeated calls return at once, so each class name is registered only once.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Maps an instance to its root object, or to an empty reference when the instance is null.
    auto object = [](const Ref<IInstance>& i) { return i ? Ref<TKanduObject>(i.object()->RootObject()) : Ref<TKanduObject>(); };
    RegisterXMLConstructor(QStringLiteral("TProject"), [object](const Ref<IXMLNode>&) { return object(NewProject()); });
    RegisterXMLConstructor(QStringLiteral("TZoneForm"), [object](const Ref<IXMLNode>&) { return object(NewZoneForm()); });
    // These three class names all build a group.
    for (const char* name : {"TGroup", "TZone", "TNewPager"})
        RegisterXMLConstructor(QString::fromLatin1(name), [object](const Ref<IXMLNode>&) { return object(NewGroup()); });
}
