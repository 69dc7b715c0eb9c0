#pragma once
// Projects: the top-level instances of the project list, holding groups.

#include "app/model/zone_intf.h"
#include "core/xml_intf.h"

class TProject : public TKanduObject, public IZoneHandler, public IProject, public IXMLPersist {
    KANDU_OBJECT("TProject")

    // The whole content of a project is its instance's.
    void SaveToXML(const Ref<IXMLNode>&) override {}
    void LoadFromXML(const Ref<IXMLNode>&, const TVersion&) override {}

    void ListDeviceTypes(const TAddItem& addItem) override;
    Ref<IInstance> CreateDeviceInstance(int devType) override;

protected:
    explicit TProject(const TCreateRec& creators);

private:
    Ref<IMsgServer> FMsgServer;
    IInstance* FInstance = nullptr;
};

Ref<IInstance> NewProject(const TCreateRec& creators = DefaultCreateRec());

// The XML constructors of projects and groups ("TProject", "TGroup", "TZone", "TNewPager",
// "TZoneForm"). Idempotent; the project list calls it, so no registration depends on static
// initialisation order or on the linker keeping a unit.
void RegisterProjectClasses();
