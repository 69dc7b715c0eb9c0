/*
 * Constructs the model's groups: each group makes its own message server and an instance on it
 * with the zone type name, description and a default name, and the canvas kind also gets a form
 * holder of the zone form class. NewGroup and NewZoneForm hand the new object out as IInstance.
 */
#include "app/model/zone.h"

#include <QObject>

TCustomGroup::TCustomGroup(const TCreateRec& creators)
{
    FMsgServer = creators.CreateMsgServer();
    FInstance = creators.CreateInstance(this, FMsgServer).get();
    FInstance->SetInstanceTypeName(QStringLiteral("Zone"));
    FInstance->SetInstanceDescription(QStringLiteral("Zone instance"));
    FInstance->SetName(QStringLiteral("New Group"));
}

TZoneForm::TZoneForm(const TCreateRec& creators) : TCustomGroup(creators)
{
    FForm = creators.CreateForm(this, ZoneFormClass()).get();
}

void TZoneForm::SelectInstance(IInstance* instance)
{
    if (!FForm)
        return;
    // Only an existing form is told; selecting never builds one.
    if (FForm->FormCount() == 0)
        return;
    // Only a form that answers IZoneCanvas takes the selection; any other form leaves it as it is.
    if (auto* canvas = dynamic_cast<IZoneCanvas*>(FForm->GetForm()))
        canvas->SelectInstance(instance);
}

TFormClass& ZoneFormClass()
{
    static TFormClass formClass{QStringLiteral("TFormZone"), {}};
    return formClass;
}

Ref<IInstance> NewGroup(const TCreateRec& creators)
{
    return Supports<IInstance>(Ref<TKanduObject>(New<TGroup>(creators)));
}

Ref<IInstance> NewZoneForm(const TCreateRec& creators)
{
    return Supports<IInstance>(Ref<TKanduObject>(New<TZoneForm>(creators)));
}
