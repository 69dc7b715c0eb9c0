/*
 * Keeps one canvas block for each child instance of the zone group and keeps blocks and group in
 * step both ways. FBlocks maps each instance pointer to a counted reference to it and a guarded
 * pointer to its block. OwnerChanged drops the old group's blocks and subscriptions, fills the
 * hidden type tree from the parent's zone handler, listens for the group's child-added and
 * child-deleted notices, and builds blocks for the children already there. Canvas deletes, moves
 * and drops become edits on the group, passed with the project journal to tree_edits when a
 * project list exists, and the group's notices then add or remove the blocks.
 */
#include "app/formzone.h"

#include "app/formmain.h"
#include "app/model/structure_edits.h"
#include "app/model/zone.h"

#include <QVBoxLayout>

TFormZone::TFormZone(QWidget* parent) : TFormInstOwned(parent), FCanvas(new TCustomGraphDrawer(this)), FTree(new TGDTreeView(this))
{
    setObjectName(QStringLiteral("FormZone"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(FCanvas);
    FTree->hide();

    // Only blocks that belong to an instance are handled here. When the user cancels or the delete
    // fails, canDelete is cleared and the block stays. Without a project list the instance is
    // simply detached from the group.
    FCanvas->OnObjectDelete = [this](TCustomGraphDrawer*, TCustomObject*& object, bool& canDelete) {
        auto* block = qobject_cast<TCustomBlock*>(object);
        if (!block)
            return; // lines: the canvas deletes them
        if (IInstance* inst = InstanceOf(block)) {
            // Holds a counted reference for the rest of the handler, so the instance stays valid
            // while it is removed from the group.
            Ref<IInstance> keep = RefOf<IInstance>(inst);
            // The group's child-deleted notice removes the block.
            TProjectList* list = projects();
            if (list) {
                if (!tree_edits::AskBeforeDelete(keep) || !tree_edits::Delete(*list, list->Journal(), keep)) {
                    canDelete = false;
                    return;
                }
            } else {
                keep->SetParent(nullptr);
            }
            // The inspector goes back to the zone's own form, since it may have been showing the
            // deleted device.
            showOwnForm();
            // Cleared so the canvas does not free the block itself; the block is deleted through
            // removeBlock instead.
            object = nullptr;
            return;
        }
        // A block without an instance is the canvas's own to free.
    };
    connect(FCanvas, &TCustomGraphDrawer::objectDoubleClick, this, [this](TCustomObject* o) {
        // The inspector shows the device's own form when it has one.
        if (IInstance* inst = InstanceOf(o); inst && Supports<IInstForm>(RefOf(inst)))
            if (IPlandekMain* m = PlandekMain())
                m->ShowInstance(inst);
    });
    // Writes the block's new place back to the model, through the journal when a project list
    // exists and directly otherwise. The instance's block-moved notice then sets the block to the
    // model's position.
    connect(FCanvas, &TCustomGraphDrawer::objectMoved, this, [this](TCustomObject* o) {
        if (IInstance* inst = InstanceOf(o))
            if (TProjectList* list = projects())
                tree_edits::Place(*list, list->Journal(), RefOf<IInstance>(inst), TPointF{float(o->pos().x()), float(o->pos().y())});
            else if (Ref<IInstBlock> b = Supports<IInstBlock>(RefOf<IInstance>(inst)))
                b->SetPosition(TPointF{float(o->pos().x()), float(o->pos().y())});
    });
    connect(FCanvas, &TCustomGraphDrawer::objectSelection, this, [this] {
        // Only a single selected block that belongs to an instance changes the inspector; multiple
        // selections and lines change nothing.
        if (FCanvas->GetObjectsSelectedCount() == 1)
            if (IInstance* inst = InstanceOf(FCanvas->getObjectsSelected(0))) {
                if (IPlandekMain* m = PlandekMain())
                    m->ShowInstance(inst);
                return;
            }
    });
    FTree->OnCreatedNewObject = [this](TGDTreeView*, TCustomObject* object, intptr_t data) {
        auto* block = qobject_cast<TCustomBlock*>(object);
        Ref<IInstance> group = RefOf<IInstance>(FOwner);
        Ref<IInstance> inst;
        // With no owner group, inst stays empty and the dropped block is deleted below.
        if (group)
            if (Ref<IZoneHandler> h = Supports<IZoneHandler>(group->GetParent()))
                inst = h->CreateDeviceInstance(int(data));
        // A type the registry does not hold leaves nothing behind.
        if (!inst) {
            delete block;
            return;
        }
        // The block is registered before AddChild, so the child-added notice's ensureBlock finds
        // this entry and reuses the block instead of creating a second one.
        FBlocks[inst.get()] = TBlockRef{inst, block};
        // Set before AddChild, so that ensureBlock, which reads the position back from the model,
        // keeps the block at the point where it was dropped.
        if (Ref<IInstBlock> b = Supports<IInstBlock>(inst))
            b->SetPosition(TPointF{float(block->pos().x()), float(block->pos().y())});
        group->AddChild(inst);
        if (TProjectList* list = projects())
            tree_edits::RecordAdded(*list, list->Journal(), inst);
    };
}

TFormZone::~TFormZone()
{
    // Drops the subscriptions and blocks still held, so no handler that captures this form
    // outlives it.
    releaseAll(FOwner);
}

TProjectList* TFormZone::projects()
{
    // Null when the main window is not a TFormMain; the canvas then edits the model directly and
    // nothing is journaled.
    auto* main = dynamic_cast<TFormMain*>(PlandekMain());
    return main ? main->Projects() : nullptr;
}

void TFormZone::Register()
{
    ZoneFormClass().Create = [] { return static_cast<QObject*>(new TFormZone); };
}

TCustomBlock* TFormZone::BlockOf(IInstance* child) const
{
    // Null for an unknown instance, and also when the block was already destroyed, since the
    // QPointer then reads null.
    auto it = FBlocks.find(child);
    return it == FBlocks.end() ? nullptr : it->second.Block.data();
}

IInstance* TFormZone::InstanceOf(TCustomObject* object) const
{
    // A linear scan over every entry; lines and foreign blocks give null.
    for (const auto& [inst, ref] : FBlocks)
        if (ref.Block == object)
            return inst;
    return nullptr;
}

void TFormZone::releaseAll(IInstance* owner)
{
    Leave(owner);
    // The map is emptied before any block is deleted, so any lookup made while blocks are being
    // freed finds no entries.
    auto blocks = std::move(FBlocks);
    // A moved-from map is only valid but unspecified; clear makes it surely empty.
    FBlocks.clear();
    for (auto& [inst, ref] : blocks) {
        Leave(ref.Instance.get());
        // A block the canvas already freed reads null here, and deleting null does nothing.
        delete ref.Block.data();
    }
}

void TFormZone::OwnerChanged(IInstance* previous)
{
    releaseAll(previous);
    FTree->clear();
    if (!FOwner)
        return;
    Ref<IInstance> owner = RefOf<IInstance>(FOwner);
    if (Ref<IZoneHandler> h = Supports<IZoneHandler>(owner->GetParent()))
        h->ListDeviceTypes([this](void* parent, const QString& text, intptr_t data) -> void* {
            return FTree->AddItem(static_cast<QTreeWidgetItem*>(parent), text, data);
        });
    ListenToOwner({MsgChildAdded}, [this](const TMsgParams& p) {
        if (Ref<IInstance> c = Supports<IInstance>(MsgParam<Ref<TKanduObject>>(p, 1)))
            ensureBlock(c);
    });
    ListenToOwner({MsgChildDeleted}, [this](const TMsgParams& p) {
        if (Ref<IInstance> c = Supports<IInstance>(MsgParam<Ref<TKanduObject>>(p, 1)))
            removeBlock(c.get());
    });
    for (int i = 0; i < owner->GetChildsCount(); ++i)
        ensureBlock(owner->getChilds(i));
}

void TFormZone::ensureBlock(const Ref<IInstance>& child)
{
    if (!child)
        return;
    // operator[] inserts an empty entry for a new child. An entry made by a drop already holds its
    // block, so no block is created for it. A new block starts at (0,0) until the model's position
    // is applied below.
    TBlockRef& ref = FBlocks[child.get()];
    if (!ref.Block) {
        ref.Instance = child;
        ref.Block = FCanvas->CreateNewBlock(QPointF(0, 0));
    }
    TCustomBlock* block = ref.Block;
    IInstance* key = child.get();
    // Earlier subscriptions for this child are dropped first, so calling ensureBlock twice for the
    // same child (drop, then child-added) does not stack duplicate handlers.
    Leave(key);
    IMsgServer* s = child->GetMsgServer().get();
    // The handlers capture the raw key and look the block up each time, so once removeBlock has
    // run they find nothing and do nothing.
    Listen(s, {MsgInstanceName}, [this, key](const TMsgParams&) {
        if (TCustomBlock* b = BlockOf(key))
            b->SetObjectName(key->GetNameHalf());
    });
    Listen(s, {MsgInstanceDestroying}, [this, key](const TMsgParams&) { removeBlock(key); });
    Listen(s, {MsgBlockMoved}, [this, key](const TMsgParams&) {
        TCustomBlock* b = BlockOf(key);
        if (!b)
            return;
        if (Ref<IInstBlock> ib = Supports<IInstBlock>(RefOf<IInstance>(key))) {
            TPointF p = ib->GetPosition();
            b->setPos(p.X, p.Y);
        }
    });
    // A child without IInstBlock keeps the block's default pins and place.
    if (Ref<IInstBlock> ib = Supports<IInstBlock>(child)) {
        block->SetInputNumber(ib->GetNInputs());
        block->SetOutputNumber(ib->GetNOutputs());
        TPointF p = ib->GetPosition();
        block->setPos(p.X, p.Y);
    }
    block->SetObjectClassNameVisible(true);
    block->SetObjectClassName(child->GetInstanceTypeName());
    block->SetObjectName(child->GetNameHalf());
}

void TFormZone::removeBlock(IInstance* child)
{
    auto it = FBlocks.find(child);
    if (it == FBlocks.end())
        return;
    // The entry is taken out of the map before the block is deleted, so lookups made during the
    // delete no longer find it.
    TBlockRef ref = std::move(it->second);
    FBlocks.erase(it);
    Leave(ref.Instance.get());
    delete ref.Block.data();
}

// An instance without a block leaves the current selection untouched. Otherwise every other block
// is deselected first.
void TFormZone::SelectInstance(IInstance* instance)
{
    TCustomBlock* b = BlockOf(instance);
    if (!b)
        return;
    FCanvas->SelectNone();
    b->Select(true);
}

void TFormZone::showOwnForm()
{
    if (IPlandekMain* m = PlandekMain())
        if (FOwner)
            m->ShowInstance(FOwner);
}
