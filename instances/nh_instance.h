#pragma once
// TInstance: the named, numbered tree node that every project, zone, device and block
// aggregates; TInstancePreset: the variant whose state is captured in device presets.

#include "instances/nh_intf.h"

#include <QStringList>

#include <vector>

class TInstance : public TKanduObject, public virtual IInstance, public IKanduFullUpdate {
    KANDU_OBJECT("TInstance")

    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& fileVersion) override;

    // IInstance
    QString GetName() const override;
    void SetName(const QString& value) override;
    Ref<IMsgServer> GetMsgServer() const override { return FMsgServer; }
    QString GetNameHalf() const override;
    QString GetNameLong() const override;
    int GetInstanceNumber() const override { return FInstanceNumber; }
    void SetInstanceNumber(int value) override { FInstanceNumber = value; }
    int GetChildsCount() const override { return int(FChilds.size()); }
    Ref<IInstance> getChilds(int index) const override;
    Ref<IInstance> GetParent() const override;
    void SetParent(const Ref<IInstance>& value) override;
    QString GetInstanceTypeName() const override { return FInstanceTypeName; }
    QString GetInstanceDescription() const override { return FInstanceDescription; }
    void SetInstanceTypeName(const QString& value) override;
    void SetInstanceDescription(const QString& value) override { FInstanceDescription = value; }
    bool GetModified() const override { return FModified; }
    void SetModified(bool value) override;
    bool GetIsLocked() const override { return FIsLocked; }
    void SetIsLocked(bool value) override;
    bool GetCanDelete() const override { return FCanDelete; }
    void SetCanDelete(bool value) override { FCanDelete = value; }
    bool GetIsStored() const override { return FIsStored; }
    void SetIsStored(bool value) override { FIsStored = value; }
    bool GetAllowLoadName() const override { return FAllowLoadName; }
    void SetAllowLoadName(bool value) override { FAllowLoadName = value; }
    void AddChild(const Ref<IInstance>& child) override;
    bool DeleteChild(const Ref<IInstance>& child) override;
    void Clear() override;
    void RenumberChilds() override;
    bool IsFullUpdating() const override { return FUpdate > 0; }
    void BeginFullUpdate() override;
    void EndFullUpdate() override;
    int GetInstanceCount() const override { return FInstanceCount; }

    // Whether candidate is this instance or lies below it.
    bool IsSelfOrDescendant(const IInstance* candidate) const;

protected:
    TInstance(TKanduObject* controller, Ref<IMsgServer> msgServer);
    ~TInstance() override;

    void AfterConstructionSafe() override;
    void ControllerConstructed() override;
    void ControllerDestroying() override;
    void BeforeDestruction() override;

    virtual void NameChanged() {}
    virtual void ModifiedChanged();

    // The reference sent as the instance argument of notifications.
    Ref<TKanduObject> SelfParam();
    void Notify(const QUuid& type, const TMsgParams& params);
    // The aggregate's own IInstance, resolved once the aggregate is whole.
    IInstance* SelfAsInstance();

private:
    void Constructed();
    void TearDown();
    void DetachChilds();
    int IndexOfChild(const IInstance* child) const;
    static TInstance* Impl(const IInstance* inst);

    QString FName;
    Ref<IMsgServer> FMsgServer;
    IInstance* FSelfAsInstance = nullptr;
    std::vector<Ref<IInstance>> FChilds;
    int FInstanceCount = 0;
    int FInstanceNumber = 0;
    QString FInstanceDescription;
    QString FInstanceTypeName;
    // Weak: a parent outlives its listed children and detaches them when it goes.
    IInstance* FParent = nullptr;
    TKanduObject* FParentObj = nullptr;
    bool FModified = false;
    bool FCanDelete = true;
    bool FIsStored = true;
    bool FIsLocked = false;
    int FUpdate = 0;
    bool FSettingParent = false;
    bool FAllowLoadName = true;
    bool FConstructedDone = false;
    bool FTornDown = false;
};

class TInstancePreset : public TInstance, public virtual IPresetInstance {
    KANDU_OBJECT("TInstancePreset")

    Ref<IMsgServer> GetOwnerMsgServer() const override { return FOwnerMsgServer; }
    bool PresetStoring() const { return FPresetStoring; }

protected:
    TInstancePreset(TKanduObject* controller, Ref<IMsgServer> ownerMsgServer, Ref<IMsgServer> msgServer);

    void ControllerConstructed() override;
    void ControllerDestroying() override;
    void BeforeDestruction() override;
    void ModifiedChanged() override;

private:
    void Unhook();
    Ref<IMsgServer> FOwnerMsgServer;
    bool FPresetStoring = false;
    bool FHooked = false;
};

// Filled by the preset store's unit: captures the instance into the store's current preset
// (its XML) when the aggregate root has a preset store. Empty until such a unit exists.
using TPresetCapture = std::function<void(TKanduObject* aggregateRoot, IInstance* instance)>;
TPresetCapture& PresetCaptureSlot();

// Changes whenever any instance tree changes shape or names (a child added or removed, a rename,
// an instance going), so results of a walk over a tree can be kept until then.
uint64_t InstanceTreeGeneration();

// The factories behind DefaultCreateRec().
Ref<IInstance> CreateInstance(TKanduObject* owner, const Ref<IMsgServer>& msgServer);
Ref<IPresetInstance> CreatePresetInstance(TKanduObject* owner, const Ref<IMsgServer>& ownerMsgServer,
                                          const Ref<IMsgServer>& msgServer);

// Sets Modified to value on every node of the subtree, each through its own setter, so that a
// stale flag deep down cannot survive a parent that already reads false.
void SetModifiedDeep(IInstance* root, bool value);

// Counts elements that loading could not turn into instances (unknown "Class"), for the
// loader to report afterwards instead of dropping them silently. One counter per thread;
// a scope installs it.
class TLoadSkipCounter {
public:
    TLoadSkipCounter();
    ~TLoadSkipCounter();
    TLoadSkipCounter(const TLoadSkipCounter&) = delete;
    TLoadSkipCounter& operator=(const TLoadSkipCounter&) = delete;

    int Count() const { return FCount; }
    // The distinct class names skipped, in order of appearance.
    const QStringList& Classes() const { return FClasses; }

    // Records one skipped element when a counter is installed.
    static void Skipped(const QString& className);

private:
    int FCount = 0;
    QStringList FClasses;
    TLoadSkipCounter* FOuter = nullptr;
};

PLANDEK_DECLARE_EXCEPTION(EInstanceLoad, Exception);

// Appends a child element whose name the caller guarantees to be unique among its siblings
// ("Child0", "Child1" ...), in constant time however many siblings there are.
Ref<IXMLNode> AppendUniqueChild(const Ref<IXMLNode>& parent, const QString& name);

// Copy and paste of whole instances: the object saved with its class into XML bytes, and
// such bytes loaded into an existing object with the running program's version. The
// application puts the bytes on the clipboard under the object's own format.
QByteArray CopyInstanceToBytes(TKanduObject* object);
void PasteInstanceFromBytes(TKanduObject* object, const QByteArray& bytes);
