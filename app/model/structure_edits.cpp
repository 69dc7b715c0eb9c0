/*
 * Records edits of the project tree (add, delete, move, place, rename, link) as undo journal steps
 * and replays them. A step names its object by an index path (project index, then child index at
 * each level), resolved afresh through PathOf and InstanceAt or a TPlace, which also checks the
 * instance number and class, so a step meeting a changed tree fails instead of touching another
 * object. Added and deleted objects, and a device as it was before linking, are kept as XML and
 * rebuilt with CreateObjectFromXML; rebuilt devices take back free units of the same serial number
 * through relink and TakeOverUnit. The tree_edits functions make the edit first and record it only
 * when a journal is given and not applying a step, so Undo and Redo record nothing new.
 */
#include "app/model/structure_edits.h"

#include "app/model/globals_intf.h"
#include "app/model/project_list.h"
#include "core/resstrings.h"
#include "core/versioning.h"
#include "core/xml_intf.h"
#include "devices/vexo_media.h"
#include "instances/nh_instance.h"
#include "instances/nh_undo.h"

// Walks up through GetParent, inserting each child index at the front; at the top object (no
// parent) it finds that object among the list's projects by pointer and prepends its index.
// Example: the third child of the first group of project 1 gives {1, 0, 2}. Empty for a null
// instance, for a top object not among the projects, or when a parent does not list its child.
TInstancePath PathOf(const TProjectList& list, IInstance* instance)
{
    TInstancePath path;
    Ref<IInstance> at = instance ? Ref<IInstance>(instance, dynamic_cast<TKanduObject*>(instance)) : Ref<IInstance>();
    while (at) {
        Ref<IInstance> parent = at->GetParent();
        if (!parent) {
            const auto& projects = list.Projects();
            auto it = std::find_if(projects.begin(), projects.end(), [&](const Ref<IInstance>& p) { return p.get() == at.get(); });
            if (it == projects.end())
                return {};
            path.insert(path.begin(), int(it - projects.begin()));
            return path;
        }
        int index = -1;
        for (int i = 0; i < parent->GetChildsCount() && index < 0; ++i)
            if (parent->getChilds(i).get() == at.get())
                index = i;
        if (index < 0)
            return {};
        path.insert(path.begin(), index);
        at = parent;
    }
    // Reached only for a null instance, since every pass either returns or moves on to a non-null
    // parent.
    return {};
}

// Each index after the project's is checked against the child count; an out-of-range one yields an
// empty Ref, which ends the loop and is returned.
Ref<IInstance> InstanceAt(const TProjectList& list, const TInstancePath& path)
{
    if (path.empty())
        return {};
    Ref<IInstance> at = list.getProject(path[0]);
    for (size_t k = 1; at && k < path.size(); ++k)
        at = path[k] >= 0 && path[k] < at->GetChildsCount() ? at->getChilds(path[k]) : Ref<IInstance>();
    return at;
}

// The unit's network strings and Ethernet interface are taken first, before the unit is
// disconnected and removed from the server. The device gets an Ethernet interface only when it has
// none and the unit had one, through the CreateEthernetIntf hook when set, otherwise
// NewEthernetIntf. The device is added to the server last, once RefreshFromNetwork has given it
// the unit's serial number.
void TakeOverUnit(const Ref<IDevice>& device, const Ref<IDevice>& unit)
{
    if (!device || !unit || !GetVexoServer)
        return;
    Ref<IVexo_Server> server = GetVexoServer();
    if (!server)
        return;
    TStringsData data;
    for (int i = 0; i < unit->StringsCount(); ++i)
        data.push_back(unit->getStringsPair(i));
    Ref<IVexo_Media_Intf> unitIntf = unit->getHwIntfByMedia(QStringLiteral("Ethernet"));
    unit->Disconnect();
    // The device server lists the project device in the unit's place.
    server->RemoveDevice(unit);
    if (!device->getHwIntfByMedia(QStringLiteral("Ethernet")) && unitIntf) {
        if (CreateEthernetIntf)
            CreateEthernetIntf(device);
        else
            NewEthernetIntf(device);
    }
    if (Ref<IVexo_Media_Intf> i = device->getHwIntfByMedia(QStringLiteral("Ethernet"))) {
        i->InitFromNetwork(data);
        // SetUserData takes a unique_ptr, so a fresh TEtherUserData receives the unit's Instance
        // and Intf rather than the unit's own object.
        if (auto* from = unitIntf ? dynamic_cast<TEtherUserData*>(unitIntf->UserData()) : nullptr) {
            auto copy = std::make_unique<TEtherUserData>();
            copy->Instance = from->Instance;
            copy->Intf = from->Intf;
            i->SetUserData(std::move(copy));
        }
        i->SetReceivedStrings(true);
    }
    device->RefreshFromNetwork(data); // takes the serial number (and the unit's name)
    server->AddDevice(device);
}

namespace {

// One kilobyte of a kept XML weighs as much as a few recorded key values.
constexpr size_t XmlBytesPerValue = 256;

// Returns a node named "Child" holding the instance's root object. SetModifiedDeep clears the flag
// on the whole subtree; only the top instance gets its flag back, so children stay cleared.
QByteArray xmlOf(const Ref<IInstance>& inst)
{
    // Preset-capable blocks put their live state into their presets when Modified clears;
    // without that the XML would hold the state of the last save.
    const bool modified = inst->GetModified();
    SetModifiedDeep(inst.get(), false);
    if (modified)
        inst->SetModified(true);
    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName(QStringLiteral("Child"));
    SaveObjectToXML(node, inst.object()->RootObject());
    return node->SaveToBytes();
}

// The XML is read with the version from FileVersionText; an object that is not an IInstance gives
// an empty Ref.
Ref<IInstance> rebuild(const QByteArray& xml)
{
    Ref<IXMLNode> node = NewXMLNode();
    node->LoadFromBytes(xml);
    return Supports<IInstance>(CreateObjectFromXML(node, SplitVersion(FileVersionText())));
}

// A unit counts as free when it is not an instance at all or has no parent, that is, it is not
// placed in a project tree.
bool isFreeUnit(const Ref<IDevice>& unit)
{
    Ref<IInstance> ui = Supports<IInstance>(unit);
    return !ui || !ui->GetParent();
}

// Restored devices take back the units they were linked to, when those are listed on their own.
void relink(const Ref<IInstance>& inst)
{
    // A device ends the recursion, so its children are not visited; only groups are descended. The
    // unit is skipped when it is this very device (SameIdentity), already placed in a tree, or of
    // another device type.
    if (!inst || !GetVexoServer)
        return;
    if (Ref<IDevice> d = Supports<IDevice>(inst)) {
        Ref<IVexo_Server> server = GetVexoServer();
        if (!server || d->SerialNumber().isEmpty())
            return;
        Ref<IDevice> unit = server->getDevicesSN(d->SerialNumber());
        if (!unit || SameIdentity(unit, d) || !isFreeUnit(unit) || unit->DevType() != d->DevType())
            return;
        // Its link is its connection too.
        TakeOverUnit(d, unit);
        d->Connect();
        return;
    }
    for (int i = 0; i < inst->GetChildsCount(); ++i)
        relink(inst->getChilds(i));
}

QString classOf(const Ref<IInstance>& inst)
{
    return inst && inst.object() ? inst.object()->RootObject()->className() : QString();
}

// Where an object sits, and how to tell it is still the same one.
struct TPlace {
    // The parent's path and the child index within it locate the object; Number (instance number)
    // and Class (root class name) let In check that the object found there is the recorded one.
    TInstancePath Parent;
    int Index = -1;
    int Number = -1;
    QString Class;

    // A path shorter than two names a project or nothing; a project has no parent place, so Index
    // stays -1 and Valid is false.
    static TPlace Of(const TProjectList& list, const Ref<IInstance>& inst)
    {
        TPlace p;
        TInstancePath path = PathOf(list, inst.get());
        if (path.size() < 2)
            return p;
        p.Index = path.back();
        path.pop_back();
        p.Parent = std::move(path);
        p.Number = inst->GetInstanceNumber();
        p.Class = classOf(inst);
        return p;
    }
    bool Valid() const { return Index >= 0; }
    Ref<IInstance> ParentIn(const TProjectList& list) const { return InstanceAt(list, Parent); }
    Ref<IInstance> In(const TProjectList& list) const
    {
        Ref<IInstance> parent = ParentIn(list);
        if (!parent || Index >= parent->GetChildsCount())
            return {};
        Ref<IInstance> c = parent->getChilds(Index);
        // Only an object matching both the recorded instance number and class is returned;
        // anything else at that index gives an empty Ref.
        return c && c->GetInstanceNumber() == Number && classOf(c) == Class ? c : Ref<IInstance>();
    }
    // Puts an object here; false when the parent is gone or refuses it.
    bool Put(const TProjectList& list, const Ref<IInstance>& inst) const
    {
        Ref<IInstance> parent = ParentIn(list);
        // Index may equal the child count, which puts the object after the last child.
        if (!parent || !inst || Index > parent->GetChildsCount())
            return false;
        TInstance::InsertChildAt(parent.get(), Index, inst, Number);
        // Success is read back from the object's parent, since the parent may refuse the child.
        Ref<IInstance> now = inst->GetParent();
        return now && now.get() == parent.get();
    }
    bool Take(const TProjectList& list, Ref<IInstance>* taken = nullptr) const
    {
        Ref<IInstance> inst = In(list);
        // Fails when the object there is not the recorded one, cannot be deleted, or DeleteChild
        // refuses; on success taken receives the removed object so a move can put it elsewhere.
        if (!inst || !inst->GetCanDelete() || !ParentIn(list)->DeleteChild(inst))
            return false;
        if (taken)
            *taken = inst;
        return true;
    }
};

// An object added or deleted: kept as XML to be rebuilt.
class TAddOrDelete final : public IUndoAction {
public:
    // With added true, undo removes the object and redo rebuilds it; with false (a delete), the
    // reverse.
    TAddOrDelete(TProjectList& list, TPlace place, QByteArray xml, bool added)
        : FList(list), FPlace(std::move(place)), FXml(std::move(xml)), FAdded(added)
    {
    }
    bool Undo() override { return FAdded ? remove() : putBack(); }
    bool Redo() override { return FAdded ? putBack() : remove(); }
    // Example: 10000 bytes of XML weigh 1 + 10000 / 256 = 40.
    size_t Weight() const override { return 1 + size_t(FXml.size()) / XmlBytesPerValue; }

private:
    bool remove() { return FPlace.Take(FList); }
    // Each put-back builds a new object from the stored XML, then relinks it once it is in the
    // tree again.
    bool putBack()
    {
        Ref<IInstance> inst = rebuild(FXml);
        if (!inst || !FPlace.Put(FList, inst))
            return false;
        relink(inst);
        return true;
    }
    TProjectList& FList;
    TPlace FPlace;
    QByteArray FXml;
    bool FAdded;
};

// An object moved to another parent (a group into a group, a device to another group).
class TMoveAction final : public IUndoAction {
public:
    TMoveAction(TProjectList& list, TPlace from, TPlace to) : FList(list), FFrom(std::move(from)), FTo(std::move(to)) {}
    bool Undo() override { return move(FTo, FFrom); }
    bool Redo() override { return move(FFrom, FTo); }
    size_t Weight() const override { return 1; }

private:
    // The destination's parent path holds once the object has left its source.
    bool move(const TPlace& src, const TPlace& dst)
    {
        Ref<IInstance> inst;
        if (!src.Take(FList, &inst))
            return false;
        if (dst.Put(FList, inst))
            return true;
        src.Put(FList, inst);
        return false;
    }
    TProjectList& FList;
    TPlace FFrom, FTo;
};

class TRenameAction final : public IUndoAction {
public:
    TRenameAction(TProjectList& list, TInstancePath path, QString oldName, QString newName)
        : FList(list), FPath(std::move(path)), FOld(std::move(oldName)), FNew(std::move(newName))
    {
    }
    bool Undo() override { return set(FNew, FOld); }
    bool Redo() override { return set(FOld, FNew); }
    size_t Weight() const override { return 1; }

private:
    // Applies only when the current name is the expected one, so a step meeting a name changed by
    // other means fails instead of overwriting it.
    bool set(const QString& from, const QString& to)
    {
        Ref<IInstance> inst = InstanceAt(FList, FPath);
        if (!inst || inst->GetName() != from)
            return false;
        inst->SetName(to);
        return true;
    }
    TProjectList& FList;
    TInstancePath FPath;
    QString FOld, FNew;
};

class TPlaceAction final : public IUndoAction {
public:
    TPlaceAction(TProjectList& list, TInstancePath path, TPointF from, TPointF to)
        : FList(list), FPath(std::move(path)), FFrom(from), FTo(to)
    {
    }
    bool Undo() override { return set(FTo, FFrom); }
    bool Redo() override { return set(FFrom, FTo); }
    size_t Weight() const override { return 1; }

private:
    // As with renaming, the block must still sit at the expected position before it is moved.
    bool set(TPointF from, TPointF to)
    {
        Ref<IInstBlock> b = Supports<IInstBlock>(InstanceAt(FList, FPath));
        if (!b || !(b->GetPosition() == from))
            return false;
        b->SetPosition(to);
        return true;
    }
    TProjectList& FList;
    TInstancePath FPath;
    TPointF FFrom, FTo;
};

// Links only a device without a serial number (unlinked) to a free unit of the same device type.
// Returns true once the unit is taken over, even when Connect fails; synchronisation runs only
// after a successful Connect.
bool linkNow(const Ref<IInstance>& inst, const Ref<IDevice>& unit, TSynchronizationOption choice)
{
    Ref<IDevice> d = Supports<IDevice>(inst);
    if (!d || !unit || !d->SerialNumber().isEmpty() || !isFreeUnit(unit) || unit->DevType() != d->DevType())
        return false;
    TakeOverUnit(d, unit);
    inst->SetModified(true);
    if (d->Connect())
        d->Synchronize(choice);
    return true;
}

// A link: undo puts the unlinked device back (from its XML) and leaves the linked one listed
// by the device server as a unit of its own; redo links again with the same choice.
class TLinkAction final : public IUndoAction {
public:
    TLinkAction(TProjectList& list, TPlace place, QByteArray unlinked, QString serial, TSynchronizationOption choice)
        : FList(list), FPlace(std::move(place)), FUnlinked(std::move(unlinked)), FSerial(std::move(serial)), FChoice(choice)
    {
    }
    bool Undo() override
    {
        // The object at the place must be a device carrying the recorded serial number, compared
        // without case.
        Ref<IInstance> linked = FPlace.In(FList);
        Ref<IDevice> d = Supports<IDevice>(linked);
        if (!d || d->SerialNumber().compare(FSerial, Qt::CaseInsensitive) != 0)
            return false;
        // The unlinked device is rebuilt before the linked one is taken out, so a failed rebuild
        // leaves the tree unchanged; if the rebuilt device is refused, the linked one is put back
        // and false returned.
        Ref<IInstance> before = rebuild(FUnlinked);
        if (!before || !FPlace.Take(FList))
            return false;
        if (FPlace.Put(FList, before))
            return true;
        FPlace.Put(FList, linked);
        return false;
    }
    bool Redo() override
    {
        // The unit is looked up by the recorded serial number; linkNow needs the device at the
        // place to have no serial number, as the rebuilt unlinked one has after undo.
        Ref<IInstance> inst = FPlace.In(FList);
        Ref<IVexo_Server> server = GetVexoServer ? GetVexoServer() : Ref<IVexo_Server>();
        Ref<IDevice> unit = server ? server->getDevicesSN(FSerial) : Ref<IDevice>();
        return inst && linkNow(inst, unit, FChoice);
    }
    size_t Weight() const override { return 1 + size_t(FUnlinked.size()) / XmlBytesPerValue; }

private:
    TProjectList& FList;
    TPlace FPlace;
    QByteArray FUnlinked;
    QString FSerial;
    TSynchronizationOption FChoice;
};

// False while the journal applies a step, so edits made by Undo or Redo are not recorded again.
bool recording(TUndoJournal* journal) { return journal && !journal->Applying(); }

QString quoted(const Ref<IInstance>& inst) { return QLatin1Char('"') + inst->GetNameHalf() + QLatin1Char('"'); }

} // namespace

namespace tree_edits {

// The XML is taken now, after the add; a project or an object not found in the list has no valid
// place and records nothing.
void RecordAdded(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& child)
{
    if (!recording(journal) || !child)
        return;
    TPlace place = TPlace::Of(list, child);
    if (!place.Valid())
        return;
    journal->RecordAction(QStringLiteral("Add ") + quoted(child), std::make_unique<TAddOrDelete>(list, place, xmlOf(child), true));
}

// Objects that are not devices, and devices with no serial number and no changes, pass without a
// question.
bool AskBeforeDelete(const Ref<IInstance>& instance)
{
    Ref<IDevice> d = Supports<IDevice>(instance);
    if (!d || (d->SerialNumber().isEmpty() && !instance->GetModified()))
        return true;
    return Prompt().AskYesNo(rs("Device \"%1\" is linked to a unit or holds changes. Delete it anyway?").arg(instance->GetName()))
        == TPromptAnswer::Yes;
}

// The position is set before the path is looked up; a block not found in the list is still moved
// but no step is recorded.
bool Place(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance, TPointF position)
{
    Ref<IInstBlock> b = Supports<IInstBlock>(instance);
    if (!b)
        return false;
    const TPointF old = b->GetPosition();
    if (old == position)
        return false;
    b->SetPosition(position);
    TInstancePath path = PathOf(list, instance.get());
    if (recording(journal) && !path.empty())
        journal->RecordAction(QStringLiteral("Move ") + quoted(instance), std::make_unique<TPlaceAction>(list, path, old, position));
    return true;
}

// Place, XML and label are all taken before DeleteChild, while the object is still in the tree. A
// top object (no parent) is not deleted here.
bool Delete(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance)
{
    if (!instance || !instance->GetParent())
        return false;
    TPlace place = TPlace::Of(list, instance);
    const bool record = recording(journal) && place.Valid();
    QByteArray xml = record ? xmlOf(instance) : QByteArray();
    const QString label = QStringLiteral("Delete ") + quoted(instance);
    if (!instance->GetParent()->DeleteChild(instance))
        return false;
    if (record)
        journal->RecordAction(label, std::make_unique<TAddOrDelete>(list, place, std::move(xml), false));
    return true;
}

bool Move(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance, const Ref<IInstance>& newParent)
{
    if (!instance || !newParent)
        return false;
    Ref<IInstance> oldParent = instance->GetParent();
    TPlace from = TPlace::Of(list, instance);
    const QString label = QStringLiteral("Move ") + quoted(instance);
    instance->SetParent(newParent);
    Ref<IInstance> now = instance->GetParent();
    // False when SetParent left the object elsewhere, or when the new parent is the one it already
    // had, so no step is recorded for a move that changed nothing.
    if (!now || now.get() != newParent.get() || (oldParent && oldParent.get() == now.get()))
        return false;
    // The destination place is read after the move, so its index is the one the object got in its
    // new parent.
    TPlace to = TPlace::Of(list, instance);
    if (recording(journal) && from.Valid() && to.Valid())
        journal->RecordAction(label, std::make_unique<TMoveAction>(list, from, to));
    return true;
}

bool Rename(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance, const QString& name)
{
    if (!instance || name.isEmpty())
        return false;
    const QString old = instance->GetName();
    instance->SetName(name);
    // The name is read back: a name left unchanged counts as no edit, and the step stores the name
    // the instance actually took.
    if (instance->GetName() == old)
        return false;
    TInstancePath path = PathOf(list, instance.get());
    if (recording(journal) && !path.empty())
        journal->RecordAction(QStringLiteral("Rename ") + QLatin1Char('"') + old + QLatin1Char('"'),
                              std::make_unique<TRenameAction>(list, path, old, instance->GetName()));
    return true;
}

bool Link(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& device, const Ref<IDevice>& unit,
          TSynchronizationOption choice)
{
    if (!device || !unit)
        return false;
    TPlace place = TPlace::Of(list, device);
    const bool record = recording(journal) && place.Valid();
    // The unlinked state is saved before linkNow changes the device; the serial number is read
    // afterwards, once it has come from the unit.
    QByteArray before = record ? xmlOf(device) : QByteArray();
    const QString label = QStringLiteral("Link ") + quoted(device);
    if (!linkNow(device, unit, choice))
        return false;
    if (record)
        journal->RecordAction(label, std::make_unique<TLinkAction>(list, place, std::move(before),
                                                                   Supports<IDevice>(device)->SerialNumber(), choice));
    return true;
}

} // namespace tree_edits
