#pragma once
// The canvas form of a zone: one block per device of the group, kept in step with the group
// through its notifications; blocks dropped from the device-type tree become devices.

#include "app/app_services.h"
#include "app/customblock.h"
#include "app/model/zone_intf.h"

#include <map>

class TProjectList;

class TFormZone final : public TFormInstOwned, public IZoneCanvas {
    Q_OBJECT
public:
    explicit TFormZone(QWidget* parent = nullptr);
    ~TFormZone() override;

    void SelectInstance(IInstance* instance) override;
    TCustomGraphDrawer* Canvas() const { return FCanvas; }
    TGDTreeView* TypeTree() const { return FTree; }
    TCustomBlock* BlockOf(IInstance* child) const;
    IInstance* InstanceOf(TCustomObject* object) const;
    int BlockCount() const { return int(FBlocks.size()); }

    // Fills ZoneFormClass() with this form.
    static void Register();

protected:
    void OwnerChanged(IInstance* previous) override;

private:
    void ensureBlock(const Ref<IInstance>& child);
    void removeBlock(IInstance* child);
    void releaseAll(IInstance* owner);
    void showOwnForm();
    // The program's project list, whose journal records the canvas's edits.
    static TProjectList* projects();

    TCustomGraphDrawer* FCanvas;
    TGDTreeView* FTree; // hidden drag source
    struct TBlockRef {
        Ref<IInstance> Instance;
        QPointer<TCustomBlock> Block;
    };
    std::map<IInstance*, TBlockRef> FBlocks;
};
