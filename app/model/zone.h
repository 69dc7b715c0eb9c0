#pragma once
// Groups (zones): the children of a project that hold the device instances.

#include "app/model/zone_intf.h"
#include "core/xml_intf.h"

class TCustomGroup : public TKanduObject, public IXMLPersist {
    KANDU_OBJECT("TCustomGroup")

    // The whole content of a group is its instance's.
    void SaveToXML(const Ref<IXMLNode>&) override {}
    void LoadFromXML(const Ref<IXMLNode>&, const TVersion&) override {}
    IInstance* Instance() const { return FInstance; }

protected:
    explicit TCustomGroup(const TCreateRec& creators);

    Ref<IMsgServer> FMsgServer;
    IInstance* FInstance = nullptr;
};

class TGroup : public TCustomGroup, public IGroup {
    KANDU_OBJECT("TGroup")
protected:
    explicit TGroup(const TCreateRec& creators) : TCustomGroup(creators) {}
};

// A group of the canvas kind: it also holds the editor-form holder of its canvas form.
class TZoneForm : public TCustomGroup, public IZone, public IGroup {
    KANDU_OBJECT("TZoneForm")

    void SelectInstance(IInstance* instance) override;

protected:
    explicit TZoneForm(const TCreateRec& creators);

private:
    IInstForm* FForm = nullptr;
};

// The canvas form class of a zone; the application fills it (no widgets in the model).
TFormClass& ZoneFormClass();

Ref<IInstance> NewGroup(const TCreateRec& creators = DefaultCreateRec());
Ref<IInstance> NewZoneForm(const TCreateRec& creators = DefaultCreateRec());
