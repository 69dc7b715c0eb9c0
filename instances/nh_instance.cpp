/*
 * Implements the instance tree. A TInstance keeps an owned list of child instances with back links
 * to its parent, a number for each child taken from a counter that only grows, a modified flag,
 * and a nested full-update bracket forwarded to its message server and its children. SetParent and
 * AddChild/DeleteChild call one another to keep both ends of a link in step, and a flag on the
 * child stops the loop. A thread-wide generation counter moves on each name or shape change, so a
 * walker can tell that its view is stale. TInstancePreset hooks the owner's message server to
 * clear its modified flag when a preset is stored. The free functions cover factories, counting of
 * skipped children during a load, and clipboard bytes.
 */
#include "instances/nh_instance.h"

#include "core/resstrings.h"
#include "instances/nh_instance_block.h"
#include "instances/nh_instance_form.h"
#include "core/progress_manager.h"
#include "core/versioning.h"
#include "plandek_version.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>

namespace {

// Files older than this version carry no usable NameHalf on child elements, so LoadFromXML builds
// the match key itself and shifts the stored number by one.
const TVersion kNameHalfKeys = {2, 0, 0, 1};

// Innermost TLoadSkipCounter of this thread. Each counter keeps the one it replaced, so nested
// loads count into the innermost only.
thread_local TLoadSkipCounter* g_skipCounter = nullptr;

// Only compared for change and never used to publish other data, hence relaxed ordering.
std::atomic<uint64_t> g_treeGeneration{1};

void treeChanged()
{
    g_treeGeneration.fetch_add(1, std::memory_order_relaxed);
}

QString numberText(qint64 n)
{
    return QString::number(n);
}

// A missing attribute reads as 0. present tells it apart from a stored 0.
int attrInt(const Ref<IXMLNode>& node, const QString& name, bool* present = nullptr)
{
    Ref<IXMLAttribute> a = node->Attribute(name);
    if (present)
        *present = bool(a);
    return a ? a->AsInt() : 0;
}

} // namespace

// Two reads that differ mean a name or a parent/child link changed in between.
uint64_t InstanceTreeGeneration()
{
    return g_treeGeneration.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------

TInstance::TInstance(TKanduObject* controller, Ref<IMsgServer> msgServer)
    : TKanduObject(controller), FMsgServer(std::move(msgServer))
{
    // An instance made without a server gets one of its own.
    if (!FMsgServer)
        FMsgServer = NewMsgServer();
    // A rename message sent through the server sets the name. Index 1 holds the new text, as
    // SetName itself sends {self, value}.
    FMsgServer->RegisterMsgHandler(
        MsgInstanceName,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) { SetName(MsgParam<QString>(p, 1)); }, this);
    // Notifications made while the aggregate is being built are dropped.
    FMsgServer->BeginFullUpdate();
    FInstanceDescription = QStringLiteral("Base Instance");
    // GetName compares against this exact text to tell that no type name was set.
    FInstanceTypeName = QStringLiteral("Unknown type");
}

TInstance::~TInstance()
{
    treeChanged();
}

void TInstance::AfterConstructionSafe()
{
    // A free-standing instance, or a member added to an aggregate that is already whole, gets
    // no ControllerConstructed call.
    if (!Controller() || !(RootStatus() & ioCreating))
        Constructed();
}

void TInstance::ControllerConstructed()
{
    Constructed();
}

// Both AfterConstructionSafe and ControllerConstructed can reach this. The flag makes it run once,
// so EndFullUpdate matches the single BeginFullUpdate of the constructor.
void TInstance::Constructed()
{
    if (FConstructedDone)
        return;
    FConstructedDone = true;
    TKanduObject* root = RootObject();
    // If the aggregate's root exposes IInstance, that interface stands for this instance in links
    // and messages. Otherwise the object itself does.
    auto [inst, obj] = root->QueryRaw<IInstance>();
    FSelfAsInstance = inst ? inst : this;
    // Runs inside the construction bracket, so the modified notification it may raise is dropped.
    SetModified(false);
    FMsgServer->EndFullUpdate();
}

// The controller's teardown and the object's own destruction both lead to TearDown, which guards
// itself.
void TInstance::ControllerDestroying()
{
    TearDown();
}

void TInstance::BeforeDestruction()
{
    // The base first: it marks the object as going and holds a count, so the notifications
    // below cannot start a second destruction.
    TKanduObject::BeforeDestruction();
    TearDown();
}

void TInstance::TearDown()
{
    if (FTornDown)
        return;
    FTornDown = true;
    treeChanged();
    // Children are only unlinked here, not deleted, so none keeps a link to an instance that is
    // going.
    DetachChilds();
    if (FParent) {
        // A listed child cannot be destroyed, so this only drops a stale link.
        if (TInstance* p = Impl(FParent)) {
            int i = p->IndexOfChild(this);
            if (i >= 0)
                p->FChilds.erase(p->FChilds.begin() + i);
        }
        FParent = nullptr;
        FParentObj = nullptr;
    }
    // Handlers get the message after the links are cut but while the object still exists.
    Notify(MsgInstanceDestroying, {SelfParam()});
    // From here on, no handler registered with this instance as owner runs.
    FMsgServer->UnregisterMsgOwner(this);
    FSelfAsInstance = nullptr;
    // Walks made by the handlers above still saw this instance.
    treeChanged();
}

// Pops from the back. A child released from the list lives on only while other references hold it.
void TInstance::DetachChilds()
{
    while (!FChilds.empty()) {
        Ref<IInstance> child = FChilds.back();
        FChilds.pop_back();
        if (TInstance* c = Impl(child.get())) {
            c->FParent = nullptr;
            c->FParentObj = nullptr;
        }
    }
}

// Null for an IInstance that is not a TInstance. Callers then skip the direct field access.
TInstance* TInstance::Impl(const IInstance* inst)
{
    return dynamic_cast<TInstance*>(const_cast<IInstance*>(inst));
}

// Before Constructed and after TearDown this is the object's own interface.
IInstance* TInstance::SelfAsInstance()
{
    return FSelfAsInstance ? FSelfAsInstance : this;
}

Ref<TKanduObject> TInstance::SelfParam()
{
    return Ref<TKanduObject>(this);
}

void TInstance::Notify(const QUuid& type, const TMsgParams& params)
{
    if (FMsgServer)
        FMsgServer->NotifyMsg(this, type, params);
}

// ---------------------------------------------------------------------------------------------

QString TInstance::GetName() const
{
    // Own name first, then the type name, else empty. With no name and type name "Gain" the result
    // is "Gain".
    if (!FName.isEmpty())
        return FName;
    if (FInstanceTypeName != QLatin1String("Unknown type"))
        return FInstanceTypeName;
    return QString();
}

void TInstance::SetName(const QString& value)
{
    if (value == FName)
        return;
    FName = value;
    treeChanged();
    NameChanged();
    Notify(MsgInstanceName, {SelfParam(), value});
    SetModified(true);
}

void TInstance::SetInstanceTypeName(const QString& value)
{
    if (value == FInstanceTypeName)
        return;
    // The type name is the name while no name of its own is set.
    FInstanceTypeName = value;
    treeChanged();
}

// Shown 1-based: instance number 0 of "Gain" gives "Gain #1". qint64 keeps the +1 from overflowing
// at INT_MAX.
QString TInstance::GetNameHalf() const
{
    return GetName() + QStringLiteral(" #") + numberText(qint64(FInstanceNumber) + 1);
}

// Joined with dots from the root down, e.g. "Rack #1.Gain #3".
QString TInstance::GetNameLong() const
{
    if (FParent)
        return FParent->GetNameLong() + QLatin1Char('.') + GetNameHalf();
    return GetNameHalf();
}

Ref<IInstance> TInstance::getChilds(int index) const
{
    if (index < 0 || index >= int(FChilds.size()))
        return {};
    return FChilds[size_t(index)];
}

Ref<IInstance> TInstance::GetParent() const
{
    return Ref<IInstance>(FParent, FParentObj);
}

int TInstance::IndexOfChild(const IInstance* child) const
{
    if (!child)
        return -1;
    // One IInstance subobject per instance (virtual base), so the pointer is the identity.
    for (size_t i = FChilds.size(); i-- > 0;)
        if (FChilds[i].get() == child)
            return int(i);
    return -1;
}

// Climbs from candidate through its parents. The walk stops with false at the first ancestor that
// is not a TInstance, since its parent is out of reach. Both the interface pointer and the
// implementation are compared, because links may use the root's interface rather than this one.
bool TInstance::IsSelfOrDescendant(const IInstance* candidate) const
{
    const TInstance* self = this;
    for (const IInstance* p = candidate; p;) {
        const TInstance* pi = Impl(p);
        if (p == static_cast<const IInstance*>(self) || pi == self)
            return true;
        if (!pi)
            return false;
        p = pi->FParent;
    }
    return false;
}

void TInstance::SetParent(const Ref<IInstance>& value)
{
    // AddChild and DeleteChild below call SetParent back on this child. The flag turns that
    // re-entry into a no-op.
    if (FSettingParent)
        return;
    IInstance* newParent = value.get();
    if (newParent == FParent || (newParent && FParent && SameIdentity(value.object(), FParentObj)))
        return;
    // A parent below this instance (or the instance itself) would make the tree a cycle.
    if (newParent && IsSelfOrDescendant(newParent))
        return;
    // The old parent would refuse to let the child go: then nothing changes at all, instead of
    // leaving the child listed under a parent it no longer names.
    if (FParent && !FCanDelete)
        return;

    // The old parent drops its reference in DeleteChild. This count keeps the object alive for the
    // rest of the call.
    Ref<TKanduObject> keepSelf(this);
    Ref<IInstance> oldParent = GetParent();
    FSettingParent = true;
    // Clears the flag on every exit, including exceptions.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FSettingParent};

    // Sent before any link changes, with old parent, child and new parent as parameters.
    if (oldParent)
        Notify(MsgParentChanging, {Ref<TKanduObject>(oldParent.object()), SelfParam(), Ref<TKanduObject>(value.object())});
    // The fields are set first, so the re-entrant SetParent calls return at once, and AddChild's
    // check of GetParent already sees the new parent.
    FParent = newParent;
    FParentObj = value.object();
    if (oldParent)
        oldParent->DeleteChild(Ref<IInstance>(SelfAsInstance(), this));
    if (newParent)
        newParent->AddChild(Ref<IInstance>(SelfAsInstance(), this));
}

void TInstance::AddChild(const Ref<IInstance>& child)
{
    // Null children and children already listed are ignored.
    if (!child || IndexOfChild(child.get()) >= 0)
        return;
    // Refuse this instance or one of its ancestors as a child.
    if (TInstance* c = Impl(child.get()); c && c->IsSelfOrDescendant(this))
        return;
    // Listed before SetParent, so the child's own SetParent, which calls AddChild on this parent
    // again, finds it listed and returns.
    FChilds.push_back(child);
    treeChanged();
    child->SetParent(Ref<IInstance>(SelfAsInstance(), this));
    // The child may have refused to leave its old parent.
    Ref<IInstance> now = child->GetParent();
    if (!now || !SameIdentity(now.object(), this)) {
        int i = IndexOfChild(child.get());
        if (i >= 0)
            FChilds.erase(FChilds.begin() + i);
        treeChanged();
        return;
    }
    // Each child takes the current counter, which then grows. With a counter of 3 the child gets 3
    // and the counter becomes 4, and numbers of deleted children are not handed out again. At
    // INT_MAX the counter stops, and later children share that number.
    child->SetInstanceNumber(FInstanceCount);
    if (FInstanceCount < INT_MAX)
        ++FInstanceCount;
    // Keep the full-update bracket balanced over the whole subtree.
    if (FUpdate > 0)
        child->BeginFullUpdate();
    Notify(MsgChildAdded, {SelfParam(), Ref<TKanduObject>(child.object())});
    SetModified(true);
}

bool TInstance::DeleteChild(const Ref<IInstance>& child)
{
    // Returns false if the child forbids deletion or is not listed.
    if (!child || !child->GetCanDelete())
        return false;
    int i = IndexOfChild(child.get());
    if (i < 0)
        return false;
    // keep holds the child through SetParent and the message after it leaves the list.
    Ref<IInstance> keep = FChilds[size_t(i)];
    FChilds.erase(FChilds.begin() + i);
    treeChanged();
    keep->SetParent(nullptr);
    // Closes the update opened for it in AddChild.
    if (FUpdate > 0)
        keep->EndFullUpdate();
    Notify(MsgChildDeleted, {SelfParam(), Ref<TKanduObject>(keep.object())});
    SetModified(true);
    return true;
}

void TInstance::Clear()
{
    // Goes from the back and checks the size again each step, because handlers of a deletion may
    // remove other children. Children that refuse deletion stay.
    for (int i = int(FChilds.size()) - 1; i >= 0; --i) {
        if (i >= int(FChilds.size()))
            continue;
        Ref<IInstance> child = FChilds[size_t(i)];
        DeleteChild(child);
    }
}

// Makes numbers dense in list order, all the way down, and resets the counter. Children numbered
// 0, 4, 7 become 0, 1, 2 with a counter of 3.
void TInstance::RenumberChilds()
{
    for (size_t i = 0; i < FChilds.size(); ++i) {
        FChilds[i]->SetInstanceNumber(int(i));
        FChilds[i]->RenumberChilds();
    }
    FInstanceCount = int(FChilds.size());
}

// Clearing goes down to the children, setting climbs to the parent. An unchanged value returns
// before either.
void TInstance::SetModified(bool value)
{
    if (value == FModified)
        return;
    FModified = value;
    if (!value) {
        for (size_t i = 0; i < FChilds.size(); ++i)
            FChilds[i]->SetModified(false);
    } else if (FParent) {
        FParent->SetModified(true);
    }
    ModifiedChanged();
}

void TInstance::ModifiedChanged()
{
    Notify(MsgModifiedChanged, {SelfParam()});
}

void TInstance::SetIsLocked(bool value)
{
    if (value == FIsLocked)
        return;
    FIsLocked = value;
    Notify(MsgLockChanged, {SelfParam()});
}

void TInstance::BeginFullUpdate()
{
    // Only the outermost Begin reaches the children, so each child sees one bracket per outer
    // bracket. The server bracket nests at every level.
    if (FUpdate == 0) {
        for (size_t i = 0; i < FChilds.size(); ++i)
            FChilds[i]->BeginFullUpdate();
    }
    ++FUpdate;
    FMsgServer->BeginFullUpdate();
}

void TInstance::EndFullUpdate()
{
    // An End without a matching Begin is ignored.
    if (FUpdate <= 0)
        return;
    --FUpdate;
    FMsgServer->EndFullUpdate();
    // At the outermost End the children's brackets close and MsgFullUpdated goes out once.
    if (FUpdate == 0) {
        for (size_t i = 0; i < FChilds.size(); ++i)
            FChilds[i]->EndFullUpdate();
        Notify(MsgFullUpdated, {SelfParam()});
    }
}

// ---------------------------------------------------------------------------------------------
// XML form

void TInstance::SaveToXML(const Ref<IXMLNode>& node)
{
    // NameHalf is written so a later load can match children that already exist. Children that are
    // not stored are left out, and elements are numbered densely from Child0. Count is filled in
    // after the loop.
    node->AddAttribute(QStringLiteral("Name"))->SetAsStr(GetName());
    node->AddAttribute(QStringLiteral("NameHalf"))->SetAsStr(GetNameHalf());
    node->AddAttribute(QStringLiteral("InstCounter"))->SetAsInt(FInstanceCount);
    node->AddAttribute(QStringLiteral("InstanceNumber"))->SetAsInt(FInstanceNumber);
    Ref<IXMLNode> childs = node->AddChild(QStringLiteral("Childs"));
    Ref<IXMLAttribute> count = childs->AddAttribute(QStringLiteral("Count"));
    int written = 0;
    for (size_t i = 0; i < FChilds.size(); ++i) {
        const Ref<IInstance>& child = FChilds[i];
        if (!child->GetIsStored())
            continue;
        TKanduObject* obj = child.object();
        if (!obj)
            continue;
        // The running index makes each name unique, so no search over the siblings is needed.
        Ref<IXMLNode> e = AppendUniqueChild(childs, QStringLiteral("Child") + QString::number(written));
        SaveObjectToXML(e, obj->RootObject());
        ++written;
    }
    count->SetAsInt(written);
}

void TInstance::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& fileVersion)
{
    if (!node)
        throw EInstanceLoad(rs("Missing instance element"));
    // Only instances that allow it take their name from the file.
    if (FAllowLoadName) {
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Name")))
            SetName(a->AsStr());
    }
    const bool oldFile = VersionIsLower(fileVersion, kNameHalfKeys);
    Ref<IXMLNode> childs = node->Child(QStringLiteral("Childs"));
    int count = 0;
    if (childs) {
        count = CountAttribute(childs, QStringLiteral("Count"));
        if (count < 0)
            throw EInstanceLoad(rs("Invalid child count %1").arg(count));
        // The count is checked against what the element holds before anything is built from it.
        if (count > childs->ChildCount())
            throw EInstanceLoad(rs("Missing child element %1 of %2").arg(childs->ChildCount()).arg(count));
    }

    // Existing children by NameHalf, built once: fixed children of a device are matched this way.
    QHash<QString, int> byNameHalf;
    // If two children share a NameHalf, the later index replaces the earlier.
    for (size_t i = 0; i < FChilds.size(); ++i)
        byNameHalf.insert(FChilds[i]->GetNameHalf(), int(i));

    // The load can be cancelled from the progress display: the child being loaded completes.
    bool interrupted = false;
    // Untitled: the caption stays the one of the load that runs this.
    TTicketHolder ticket(count > 0 ? ProgressManager().getTicket(count, [&interrupted] { interrupted = true; }, QString())
                                   : NoTicket);

    // Starts at -1, so with no children the counter ends as the file's counter, at least 0.
    qint64 highest = -1;
    std::optional<QHash<QString, int>> elementsByName;
    for (int k = 0; k < count && !interrupted; ++k) {
        const QString elementName = QStringLiteral("Child") + QString::number(k);
        // Written in order, so element k is normally at position k: no search over the siblings.
        // Otherwise all siblings are indexed by name once (the first of a name counts, as a
        // search would find it).
        Ref<IXMLNode> e = childs->Child(k);
        // Names match without case. The index is filled from the back, so for a repeated name the
        // lowest position ends up stored.
        if (!e || e->NodeName().compare(elementName, Qt::CaseInsensitive) != 0) {
            if (!elementsByName) {
                elementsByName.emplace();
                for (int i = childs->ChildCount() - 1; i >= 0; --i)
                    elementsByName->insert(childs->Child(i)->NodeName().toCaseFolded(), i);
            }
            auto found = elementsByName->constFind(elementName.toCaseFolded());
            e = found == elementsByName->constEnd() ? Ref<IXMLNode>() : childs->Child(*found);
        }
        if (!e)
            throw EInstanceLoad(rs("Missing child element Child%1").arg(k));
        bool hasNumber = false;
        int number = attrInt(e, QStringLiteral("InstanceNumber"), &hasNumber);
        QString key;
        if (oldFile) {
            if (hasNumber)
                key = GetName() + QStringLiteral(" #") + numberText(qint64(number) + 1);
        } else if (Ref<IXMLAttribute> a = e->Attribute(QStringLiteral("NameHalf"))) {
            key = a->AsStr();
        }

        Ref<IInstance> target;
        int targetIndex = -1;
        QString oldKey = key;
        if (!key.isEmpty()) {
            auto it = byNameHalf.constFind(key);
            // An index may be stale after children were added, so it is checked against the list
            // size.
            if (it != byNameHalf.constEnd() && *it < int(FChilds.size())) {
                Ref<IInstance> existing = FChilds[size_t(*it)];
                if (existing.object()) {
                    targetIndex = *it;
                    // A matched child is loaded in place rather than made again.
                    LoadObjectFromXML(e, existing.object()->RootObject(), fileVersion);
                    target = existing;
                }
            }
        }
        if (!target) {
            Ref<TKanduObject> created = CreateObjectFromXML(e, fileVersion);
            Ref<IInstance> inst = Supports<IInstance>(created);
            // An element whose object is not an instance is counted as skipped, and progress still
            // advances.
            if (!inst) {
                Ref<IXMLAttribute> cls = e->Attribute(QStringLiteral("Class"));
                TLoadSkipCounter::Skipped(cls ? cls->AsStr() : QString());
                ticket.Inc();
                continue;
            }
            // AddChild may refuse the new child. It is then counted as skipped and not used.
            AddChild(inst);
            Ref<IInstance> parent = inst->GetParent();
            if (!parent || !SameIdentity(parent.object(), this)) {
                TLoadSkipCounter::Skipped(created->className());
                ticket.Inc();
                continue;
            }
            target = inst;
            // Just appended, so it is the last entry.
            targetIndex = int(FChilds.size()) - 1;
            oldKey = inst->GetNameHalf();
        }
        if (hasNumber) {
            qint64 n = oldFile ? qint64(number) - 1 : qint64(number);
            // Keeps the number in range. An old file's 0 becomes -1 and is raised to 0, and the
            // cap leaves room for the +1 in GetNameHalf.
            n = std::clamp<qint64>(n, 0, INT_MAX - 1);
            target->SetInstanceNumber(int(n));
        }
        highest = std::max<qint64>(highest, target->GetInstanceNumber());
        // Keep the index in step with the target's (possibly renumbered or renamed) NameHalf.
        auto stale = byNameHalf.find(oldKey);
        // The entry is erased only if it still points at this target, so another child's entry
        // under the same key survives.
        if (stale != byNameHalf.end() && *stale == targetIndex)
            byNameHalf.erase(stale);
        byNameHalf.insert(target->GetNameHalf(), targetIndex);
        ticket.Inc();
    }

    // Numbers are never reused: the counter stays above every number now in use, even when
    // the file's "InstCounter" is missing or too low.
    for (size_t i = 0; i < FChilds.size(); ++i)
        highest = std::max<qint64>(highest, FChilds[i]->GetInstanceNumber());
    // A missing InstCounter reads as 0.
    qint64 counter = std::clamp<qint64>(attrInt(node, QStringLiteral("InstCounter")), 0, INT_MAX);
    // With a file counter of 2 and children numbered 0 and 5 the counter becomes 6.
    FInstanceCount = int(std::clamp<qint64>(std::max(counter, highest + 1), 0, INT_MAX));
    // Set directly, so no notification goes out and no other instance's flag changes.
    FModified = false;
}

// ---------------------------------------------------------------------------------------------

TInstancePreset::TInstancePreset(TKanduObject* controller, Ref<IMsgServer> ownerMsgServer, Ref<IMsgServer> msgServer)
    : TInstance(controller, std::move(msgServer)), FOwnerMsgServer(std::move(ownerMsgServer))
{
}

void TInstancePreset::ControllerConstructed()
{
    TInstance::ControllerConstructed();
    // Registered once, on the owner's server. A preset store clears the flag with FPresetStoring
    // set, so ModifiedChanged skips the capture.
    if (FOwnerMsgServer && !FHooked) {
        FHooked = true;
        FOwnerMsgServer->RegisterMsgHandler(
            MsgPresetStoredForInstance,
            [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
                FPresetStoring = true;
                struct Reset {
                    bool& f;
                    ~Reset() { f = false; }
                } reset{FPresetStoring};
                SetModified(false);
            },
            this);
    }
}

// The server is dropped after unregistering, so a second call does nothing.
void TInstancePreset::Unhook()
{
    if (FOwnerMsgServer) {
        FOwnerMsgServer->UnregisterMsgOwner(this);
        FOwnerMsgServer = nullptr;
    }
}

void TInstancePreset::ControllerDestroying()
{
    TInstance::ControllerDestroying();
    Unhook();
}

void TInstancePreset::BeforeDestruction()
{
    TInstance::BeforeDestruction();
    Unhook();
}

void TInstancePreset::ModifiedChanged()
{
    // A clear that does not come from a preset store passes the root and this instance to the
    // capture slot, if one is set.
    if (!GetModified() && !FPresetStoring) {
        if (auto& capture = PresetCaptureSlot())
            capture(RootObject(), SelfAsInstance());
    }
    TInstance::ModifiedChanged();
}

TPresetCapture& PresetCaptureSlot()
{
    // One slot for the whole program, made on first use.
    static TPresetCapture slot;
    return slot;
}

// ---------------------------------------------------------------------------------------------

Ref<IInstance> CreateInstance(TKanduObject* owner, const Ref<IMsgServer>& msgServer)
{
    TInstance* i = New<TInstance>(owner, msgServer);
    return Ref<IInstance>(i);
}

Ref<IPresetInstance> CreatePresetInstance(TKanduObject* owner, const Ref<IMsgServer>& ownerMsgServer,
                                          const Ref<IMsgServer>& msgServer)
{
    TInstancePreset* i = New<TInstancePreset>(owner, ownerMsgServer, msgServer);
    return Ref<IPresetInstance>(i);
}

const TCreateRec& DefaultCreateRec()
{
    // The default factories, built once.
    static const TCreateRec rec{
        [] { return NewMsgServer(); },
        CreateInstance,
        CreatePresetInstance,
        CreateInstForm,
        CreateInstBlock,
    };
    return rec;
}

void SetModifiedDeep(IInstance* root, bool value)
{
    if (!root)
        return;
    // Depth first, children before their parent. Unlike SetModified alone, every descendant is
    // visited even when its flag already matches.
    for (int i = 0; i < root->GetChildsCount(); ++i)
        if (Ref<IInstance> c = root->getChilds(i))
            SetModifiedDeep(c.get(), value);
    root->SetModified(value);
}

// ---------------------------------------------------------------------------------------------

TLoadSkipCounter::TLoadSkipCounter() : FOuter(g_skipCounter)
{
    // Constructor pushes and destructor restores the outer counter, so counters must end in
    // reverse order on the same thread.
    g_skipCounter = this;
}

TLoadSkipCounter::~TLoadSkipCounter()
{
    g_skipCounter = FOuter;
}

void TLoadSkipCounter::Skipped(const QString& className)
{
    // Without a counter on this thread, skips go uncounted. Each class name is kept once.
    if (TLoadSkipCounter* c = g_skipCounter) {
        ++c->FCount;
        if (!c->FClasses.contains(className))
            c->FClasses << className;
    }
}

// ---------------------------------------------------------------------------------------------

Ref<IXMLNode> AppendUniqueChild(const Ref<IXMLNode>& parent, const QString& name)
{
    // Named while it has no parent, then appended: no search over the siblings for a name
    // the caller already knows to be unique.
    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName(name);
    parent->AddChild(node);
    return node;
}

QByteArray CopyInstanceToBytes(TKanduObject* object)
{
    if (!object)
        return {};
    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName(QStringLiteral("Instance"));
    // The whole aggregate is written, through its root object.
    SaveObjectToXML(node, object->RootObject());
    return node->SaveToBytes();
}

void PasteInstanceFromBytes(TKanduObject* object, const QByteArray& bytes)
{
    if (!object)
        return;
    // Parsed completely before the object is touched, so bad data changes nothing.
    Ref<IXMLNode> node = NewXMLNode();
    node->LoadFromBytes(bytes);
    // Pasted bytes are read as if written by the running version.
    const TVersion running = {PLANDEK_VERSION_MAJOR, PLANDEK_VERSION_MINOR, PLANDEK_VERSION_PATCH, PLANDEK_VERSION_TWEAK};
    LoadObjectFromXML(node, object->RootObject(), running);
}
