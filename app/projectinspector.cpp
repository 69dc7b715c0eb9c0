/*
 * Shows the open projects as a tree: projects at the top, with their groups and devices below.
 * Each item is built from the model and kept in step by message handlers that it registers under
 * its own key on its instance's server, and on its device's and preset store's servers when those
 * differ. Selection runs both ways with the project list, and FSelectionChanging keeps either side
 * from echoing the other. Selecting connects a device and shows a reused or new editor form. A
 * context menu, keys and drags offer rename, delete, group creation, IP change, reboot, update,
 * moving and linking a project device to a unit found on the network; model changes go through
 * tree_edits with the list's journal.
 */
#include "app/projectinspector.h"

#include "app/app_services.h"
#include "app/model/structure_edits.h"
#include "core/resstrings.h"
#include "core/wait_helper.h"
#include "devices/intf_vexo.h"
#include "devices/ipinfo.h"
#include "devices/vexo_media.h"
#include "devices/vexo_preseteable.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHostAddress>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

#include <functional>

namespace {

// Carries no state; its objects serve only as owner identities when handlers are registered and
// unregistered.
class TInspectorKey : public TKanduObject {
    KANDU_OBJECT("TInspectorKey")
protected:
    TInspectorKey() = default;
};

// The instance a notice is about (its first object parameter, or another position).
IInstance* NoticeInstance(const TMsgParams& p, size_t index)
{
    return Supports<IInstance>(MsgParam<Ref<TKanduObject>>(p, index)).get();
}

// The order in which entries appear in the menu, whatever order MenuEntries collected them in;
// contextMenuEvent also runs only actions whose data is in this list.
const QStringList CommandOrder = {QStringLiteral("Rename"), QStringLiteral("Delete"), QStringLiteral("Create Group"),
                                  QStringLiteral("Change static IP / Subnet Mask"), QStringLiteral("Update Device"),
                                  QStringLiteral("Reboot Device"), QStringLiteral("Link to Unit")};

// A command's caption in the user's language; commands are named by their English text.
QString commandCaption(const QString& entry)
{
    // One branch per command; an entry not listed here comes back unchanged.
    if (entry == QLatin1String("Rename"))
        return rs("Rename");
    if (entry == QLatin1String("Delete"))
        return rs("Delete");
    if (entry == QLatin1String("Create Group"))
        return rs("Create Group");
    if (entry == QLatin1String("Change static IP / Subnet Mask"))
        return rs("Change static IP / Subnet Mask");
    if (entry == QLatin1String("Update Device"))
        return rs("Update Device");
    if (entry == QLatin1String("Reboot Device"))
        return rs("Reboot Device");
    if (entry == QLatin1String("Link to Unit"))
        return rs("Link to Unit");
    return entry;
}

// What the network view puts into a drag of a unit (the unit's serial number).
const QString UnitMime = QStringLiteral("application/x-plandek-unit");

} // namespace

namespace {
// An inspector item keeps its instance, its dot and its handler record itself: no role list to
// scan and no outside table to keep in step.
class TInspectorTreeItem final : public QTreeWidgetItem {
public:
    // A distinct item type lets inspectorItem tell these items from plain QTreeWidgetItems by
    // type() alone, so its static_cast is taken only for items made here.
    static constexpr int ItemType = QTreeWidgetItem::UserType + 1;
    explicit TInspectorTreeItem(IInstance* instance) : QTreeWidgetItem(ItemType), Instance(instance) {}
    // Column 0 answers InstanceRole and DotRole from the fields, so the pointer and dot never pass
    // through setData; every other role and column falls back to the base storage.
    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == TProjectInspector::InstanceRole)
            return QVariant::fromValue(reinterpret_cast<quintptr>(Instance));
        if (column == 0 && role == TProjectInspector::DotRole)
            return Dot;
        return QTreeWidgetItem::data(column, role);
    }
    // Not owning: the item is removed when its instance announces its destruction.
    IInstance* Instance;
    // Starts at dotNone, so setDot's equality test sets no icon on items whose dot is also none.
    int Dot = TProjectInspector::dotNone;
    // The handler owner: a device's blocks may share its server, so each item registers under
    // its own key and unregisters only its own handlers (on its instance's, its device's and
    // its preset store's servers).
    Ref<TKanduObject> Key;
    // Slot 0 is the instance's server, slot 1 the device's when it differs, slot 2 the preset
    // store's when it differs from both; forgetItem unregisters Key on each non-null slot.
    Ref<IMsgServer> Servers[3];
};

TInspectorTreeItem* inspectorItem(const QTreeWidgetItem* item)
{
    // A null or foreign item gives nullptr; the const_cast lets const callers such as InstanceOf
    // reach the record.
    return item && item->type() == TInspectorTreeItem::ItemType ? static_cast<TInspectorTreeItem*>(const_cast<QTreeWidgetItem*>(item)) : nullptr;
}
} // namespace

QString TProjectInspector::DotText(int dot)
{
    // dotNone and unknown values give an empty text, which setDot then uses as an empty tooltip.
    switch (dot) {
    case dotConnected: return rs("Connected");
    case dotDisconnected: return rs("Disconnected");
    case dotUnlinked: return rs("Unlinked");
    case dotLostSync: return rs("Lost Synchro");
    default: return {};
    }
}

quint32 TProjectInspector::DotColour(int dot)
{
    switch (dot) {
    // ARGB values, read with QColor::fromRgba in dotIcon; any other dot gives 0, which is fully
    // transparent.
    case dotConnected: return 0xFF43914F;
    case dotDisconnected: return 0xFFB4B4B4;
    case dotUnlinked: return 0xFF2D2A26;
    case dotLostSync: return 0xFF6A6FED;
    default: return 0;
    }
}

// A null or non-device instance yields no IDevice and so dotNone.
int TProjectInspector::DotFor(IInstance* instance) { return dotOf(Supports<IDevice>(RefOf<IInstance>(instance))); }

// Connected but out of sync wins over connected; a disconnected device with a serial number is
// Disconnected, one without is Unlinked, which is also the only kind LinkCandidates offers units
// to.
int TProjectInspector::dotOf(const Ref<IDevice>& device)
{
    if (!device)
        return dotNone;
    if (device->State() & dsIsConnected) {
        // Lost sync when the preset store's virtual time tag differs from the device's time stamp;
        // a device without a preset store is simply connected.
        if (Ref<IPreseteable> p = Supports<IPreseteable>(device))
            if (p->TimeTagVirtual() != device->TimeStamp())
                return dotLostSync;
        return dotConnected;
    }
    return device->SerialNumber().isEmpty() ? dotUnlinked : dotDisconnected;
}

const QIcon& TProjectInspector::dotIcon(int dot)
{
    // One icon per dot value, painted on first request and cached in FDots for the inspector's
    // life.
    QIcon& icon = FDots[dot];
    if (icon.isNull()) {
        QPixmap pm(20, 20);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = QColor::fromRgba(DotColour(dot));
        p.setPen(QPen(c.darker(160), 1.2));
        p.setBrush(c);
        // A 14-pixel circle with a 3-pixel margin on each side fills the 20x20 pixmap, the size
        // set by setIconSize in the constructor.
        p.drawEllipse(QRectF(3, 3, 14, 14));
        icon = QIcon(pm);
    }
    return icon;
}

TProjectInspector::TProjectInspector(TProjectList* list, QWidget* parent)
    : QTreeWidget(parent), FList(list), FKey(Make<TInspectorKey>())
{
    setObjectName(QStringLiteral("ProjectInspector"));
    setHeaderHidden(true);
    setIconSize(QSize(20, 20));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // InternalMove lets the view start drags of its own items; dropEvent always reports
    // IgnoreAction, so the view never moves items itself.
    setDragDropMode(QAbstractItemView::InternalMove);
    setSelectionMode(QAbstractItemView::SingleSelection);

    // The tree follows the project list: added and removed projects gain or lose top-level items,
    // and a new zone only re-expands the tree.
    connect(FList, &TProjectList::projectAdded, this, [this](IInstance* p) { addItemOf(RefOf<IInstance>(p)); });
    connect(FList, &TProjectList::projectRemoved, this, [this](IInstance* p) { removeItemOf(p); });
    connect(FList, &TProjectList::zoneCreated, this, [this](IInstance*, IInstance*) { expandAll(); });
    // The list's selection is mirrored unless the inspector itself is changing it, which would
    // otherwise loop back through currentItemChanged.
    connect(FList, &TProjectList::selectionChanged, this, [this](IInstance* i) {
        if (!FSelectionChanging)
            SelectInstance(i);
    });
    // A user-driven change: the list is told under the guard so its selectionChanged echo is
    // ignored, and handleSelection runs only after the guard is released, since it returns at once
    // while the flag is set.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
        if (FSelectionChanging)
            return;
        IInstance* inst = InstanceOf(current);
        {
            QScopedValueRollback guard(FSelectionChanging, true);
            FList->SelectInstance(RefOf<IInstance>(inst));
        }
        handleSelection(inst, true);
    });

    // Projects already open when the inspector is made get items now; later ones arrive through
    // projectAdded.
    for (const Ref<IInstance>& p : FList->Projects())
        addItemOf(p);

    // Units found on the network join the project devices that expect them.
    ::DeviceFromDiscovery = [this](const QString& hw) { return DeviceFromDiscovery(hw); };

    // The rename editor.
    FRenameFrame = new QFrame(viewport());
    // Parenting both frames to viewport() puts them in visualItemRect's coordinates, which
    // RenameSelected and RunCommand use to place them.
    FRenameFrame->setFrameShape(QFrame::StyledPanel);
    FRenameFrame->setAutoFillBackground(true);
    auto* rl = new QHBoxLayout(FRenameFrame);
    rl->setContentsMargins(4, 2, 4, 2);
    rl->addWidget(new QLabel(rs("New Name"), FRenameFrame));
    FRenameEdit = new QLineEdit(FRenameFrame);
    rl->addWidget(FRenameEdit);
    auto* rx = new QPushButton(QStringLiteral("x"), FRenameFrame);
    rx->setFixedWidth(22);
    rl->addWidget(rx);
    FRenameFrame->hide();
    // Return commits; FinishRename ignores an empty text and leaves the editor open.
    connect(FRenameEdit, &QLineEdit::returnPressed, this, [this] { FinishRename(FRenameEdit->text()); });
    // editingFinished also fires when focus leaves the edit: the frame hides then and the edit is
    // dropped, while on Return the focus is still in the edit and FinishRename decides.
    connect(FRenameEdit, &QLineEdit::editingFinished, this, [this] {
        if (!FRenameEdit->hasFocus())
            FRenameFrame->hide();
    });
    connect(rx, &QPushButton::clicked, FRenameFrame, &QWidget::hide);

    // The IP editor.
    FIPFrame = new QFrame(viewport());
    FIPFrame->setFrameShape(QFrame::StyledPanel);
    FIPFrame->setAutoFillBackground(true);
    auto* fl = new QFormLayout(FIPFrame);
    // The three edits are the fixed pair's IP, mask and gateway in that order; ChangeIP and
    // RunCommand read and fill them by index.
    const char* labels[3] = {"New IP:", "New Subnet Mask:", "New Default Gateway:"};
    for (int i = 0; i < 3; ++i) {
        FIPEdits[i] = new QLineEdit(FIPFrame);
        fl->addRow(QString::fromLatin1(labels[i]), FIPEdits[i]);
    }
    FIPAuto = new QCheckBox(rs("Automatic IP Enabled"), FIPFrame);
    // Only a starting value: RunCommand sets it from the automatic pair's IsEnabled each time
    // before the frame is shown.
    FIPAuto->setChecked(true);
    fl->addRow(FIPAuto);
    auto* buttons = new QHBoxLayout;
    auto* change = new QPushButton(rs("Change"), FIPFrame);
    auto* ix = new QPushButton(QStringLiteral("x"), FIPFrame);
    buttons->addWidget(change);
    buttons->addWidget(ix);
    fl->addRow(buttons);
    FIPFrame->hide();
    connect(change, &QPushButton::clicked, this, [this] {
        ChangeIP(FIPEdits[0]->text(), FIPEdits[1]->text(), FIPEdits[2]->text(), FIPAuto->isChecked());
    });
    connect(ix, &QPushButton::clicked, FIPFrame, &QWidget::hide);
}

TProjectInspector::~TProjectInspector()
{
    ::DeviceFromDiscovery = [](const QString&) { return Ref<IDevice>(); };
    // Forms made by the inspector are deleted here; an entry whose form was already destroyed
    // gives null, and deleting null does nothing.
    for (auto& f : FInstancesForms)
        delete f.data();
    FInstancesForms.clear();
    // Unhook from every instance before the tree goes.
    std::vector<IInstance*> tops;
    // Top-level instances are collected first because removeItemOf deletes items, which would
    // shift topLevelItem's indexes inside the loop.
    for (int i = 0; i < topLevelItemCount(); ++i)
        tops.push_back(InstanceOf(topLevelItem(i)));
    // Keeps currentItemChanged from reaching the project list and handleSelection while the items
    // go.
    QScopedValueRollback guard(FSelectionChanging, true);
    for (IInstance* t : tops)
        removeItemOf(t);
}

// Items of this class answer from their field; any other item is read through InstanceRole, and a
// role that holds nothing gives 0 and so nullptr.
IInstance* TProjectInspector::InstanceOf(const QTreeWidgetItem* item)
{
    if (TInspectorTreeItem* i = inspectorItem(item))
        return i->Instance;
    return item ? reinterpret_cast<IInstance*>(item->data(0, InstanceRole).value<quintptr>()) : nullptr;
}

// FItems is the one index from instance to item: buildItem fills it and removeItemOf erases it for
// a whole subtree.
QTreeWidgetItem* TProjectInspector::ItemOf(IInstance* instance) const
{
    auto it = FItems.find(instance);
    return it == FItems.end() ? nullptr : it->second;
}

IInstance* TProjectInspector::SelectedInstance() const { return InstanceOf(currentItem()); }

// Only parentless instances (projects) and children of projects or groups get items; a device's
// blocks, whose parent is the device, do not.
bool TProjectInspector::qualifies(const Ref<IInstance>& instance)
{
    if (!instance)
        return false;
    Ref<IInstance> parent = instance->GetParent();
    return !parent || Supports<IProject>(parent) || Supports<IGroup>(parent);
}

void TProjectInspector::addItemOf(const Ref<IInstance>& instance)
{
    // An instance that already has an item is not added again, so a repeated child-added notice
    // changes nothing.
    if (!qualifies(instance) || ItemOf(instance.get()))
        return;
    Ref<IInstance> parent = instance->GetParent();
    QTreeWidgetItem* parentItem = parent ? ItemOf(parent.get()) : nullptr;
    // A parent without an item leaves the instance out of the tree.
    if (parent && !parentItem)
        return;
    // At the model's position: undo puts children back where they were.
    int at = -1;
    // The row is worked out only when the instance is not the model's last child; an appended
    // child keeps at = -1 and goes to the end. Example: model children A, C, B with C new and A
    // and B shown: the loop counts A (shown = 1) and then meets C, so at = 1 and C goes between A
    // and B.
    const int n = parent ? parent->GetChildsCount() : 0;
    if (parent && n > 0 && parent->getChilds(n - 1).get() != instance.get()) {
        for (int i = 0, shown = 0; i < parent->GetChildsCount(); ++i) {
            Ref<IInstance> c = parent->getChilds(i);
            if (c.get() == instance.get()) {
                at = shown;
                break;
            }
            // Only children that have items are counted, so model children without items do not
            // shift the row.
            if (ItemOf(c.get()))
                ++shown;
        }
    }
    // The subtree is made whole before it joins the tree: the view then hears of one row,
    // not of every item and every change of it.
    QTreeWidgetItem* item = buildItem(instance);
    if (!parentItem)
        addTopLevelItem(item);
    else if (at >= 0 && at < parentItem->childCount())
        parentItem->insertChild(at, item);
    else
        parentItem->addChild(item);
    // Only new top-level (project) items are expanded here; a new zone is covered by the expandAll
    // on zoneCreated.
    if (!parent)
        expandItem(item);
    Q_EMIT itemsChanged();
}

namespace {
// Whether a notice is about the item's instance (or names no instance at that place).
bool concerns(const TMsgParams& p, size_t index, IInstance* key)
{
    // A notice that names no instance at that position is taken as being about every listener;
    // otherwise only the item of the named instance acts on it.
    IInstance* it = NoticeInstance(p, index);
    return !it || it == key;
}
} // namespace

QTreeWidgetItem* TProjectInspector::buildItem(const Ref<IInstance>& instance)
{
    // Projects and groups list their children; other instances' children (a device's blocks)
    // are not items. Interface queries walk the aggregate, so each is asked once here.
    Ref<IDevice> device = Supports<IDevice>(instance);
    // A device never lists children, even if it also answers IGroup or IProject.
    const bool lists = !device && (Supports<IProject>(instance) || Supports<IGroup>(instance));
    auto* item = new TInspectorTreeItem(instance.get());
    item->setText(0, instance->GetNameHalf());
    // An item that never holds others is not kept expanded (expandAll() would keep an index of
    // every device, which each later change of the tree then updates).
    item->setFlags(item->flags() | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | (lists ? Qt::NoItemFlags : Qt::ItemNeverHasChildren));
    // Entered before recursing, so the loop below skips any child that already has an item and no
    // instance gets two.
    FItems[instance.get()] = item;
    hookItem(item, instance, device, lists);
    // Non-devices get dotNone, equal to the item's starting Dot, so no icon is set for them.
    setDot(item, dotOf(device));
    if (lists) {
        QList<QTreeWidgetItem*> children;
        const int n = instance->GetChildsCount();
        children.reserve(n);
        for (int i = 0; i < n; ++i) {
            Ref<IInstance> c = instance->getChilds(i);
            // Null children and children that already have items are skipped.
            if (c && !ItemOf(c.get()))
                children.push_back(buildItem(c));
        }
        // The whole batch is added at once while the parent item is still detached; the view sees
        // it only when addItemOf inserts the root.
        item->addChildren(children);
    }
    return item;
}

void TProjectInspector::hookItem(QTreeWidgetItem* item, const Ref<IInstance>& instance, const Ref<IDevice>& device, bool lists)
{
    // The handlers hold no more than two pointers, which their function wrappers keep without
    // allocating.
    IInstance* key = instance.get();
    // Always a TInspectorTreeItem here, made by buildItem just before this call.
    TInspectorTreeItem& rec = *inspectorItem(item);
    // A fresh key per item: unregistering by owner then removes only this item's handlers, even
    // where several items share one server.
    rec.Key = Make<TInspectorKey>();
    const TKanduObject* owner = rec.Key.get();
    Ref<IMsgServer> server = instance->GetMsgServer();
    rec.Servers[0] = server;
    // A rename refreshes the text and the dot; the item is looked up by instance each time instead
    // of being captured, so the handler does nothing once the item is gone.
    server->RegisterMsgHandler(MsgInstanceName, [this, key](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
        if (!concerns(p, 0, key))
            return;
        if (QTreeWidgetItem* it = ItemOf(key)) {
            it->setText(0, key->GetNameHalf());
            updateDot(it);
        }
    }, owner);
    if (lists) {
        // Only listing items follow child additions and deletions; addItemOf ignores children that
        // are already shown or that do not qualify.
        server->RegisterMsgHandler(MsgChildAdded, [this, key](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            if (!concerns(p, 0, key))
                return;
            addItemOf(Supports<IInstance>(MsgParam<Ref<TKanduObject>>(p, 1)));
        }, owner);
        server->RegisterMsgHandler(MsgChildDeleted, [this, key](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            if (!concerns(p, 0, key))
                return;
            removeItemOf(NoticeInstance(p, 1));
        }, owner);
    }
    // With FDestroying set, removeItemOf disconnects a removed device at once instead of queuing a
    // timer whose lambda would hold a reference to it.
    server->RegisterMsgHandler(MsgInstanceDestroying, [this, key](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
        if (!concerns(p, 0, key))
            return;
        // A going instance is not held past its notice.
        QScopedValueRollback destroying(FDestroying, true);
        removeItemOf(key);
    }, owner);
    // Parameter 1 is the moving instance and parameter 2 its new parent; the item is removed here
    // only when the new parent is missing or has no item.
    server->RegisterMsgHandler(MsgParentChanging, [this, key](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
        if (!concerns(p, 1, key))
            return;
        IInstance* newParent = NoticeInstance(p, 2);
        if (!newParent || !ItemOf(newParent))
            removeItemOf(key);
    }, owner);
    if (device) {
        // One handler for all device notices: it only recomputes the dot, and setDot skips the
        // work when the dot is unchanged.
        auto redraw = [this, key](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            if (QTreeWidgetItem* it = ItemOf(key))
                updateDot(it);
        };
        Ref<IMsgServer> ds = device->MsgServer();
        // A device server that is the instance's own server is not stored a second time, so the
        // loop below registers each handler once per server.
        if (ds && ds.get() != server.get())
            rec.Servers[1] = ds;
        // Slot 2 is still empty at this point, so the three device notices go to the instance's
        // server and, when it differs, the device's.
        for (const Ref<IMsgServer>& s : rec.Servers)
            if (s)
                for (const QUuid& t : {MsgDeviceStateChanged, MsgDeviceConnectionChanged, MsgDeviceSynchronized})
                    s->RegisterMsgHandler(t, redraw, owner);
        if (Ref<IPreseteable> pre = Supports<IPreseteable>(device))
            if (Ref<IMsgServer> ps = pre->MsgServer(); ps && ps.get() != server.get() && ps.get() != ds.get()) {
                rec.Servers[2] = ps;
                ps->RegisterMsgHandler(MsgDeviceSynchronized, redraw, owner);
            }
    }
}

void TProjectInspector::updateDot(QTreeWidgetItem* item) { setDot(item, DotFor(InstanceOf(item))); }

void TProjectInspector::setDot(QTreeWidgetItem* item, int dot)
{
    // Discovery re-asks bring storms of state notices: the icon changes only with the state.
    TInspectorTreeItem* i = inspectorItem(item);
    if (!i || i->Dot == dot)
        return;
    i->Dot = dot;
    // dotNone clears the icon; its tooltip is empty because DotText has no text for it.
    item->setIcon(0, dot == dotNone ? QIcon() : dotIcon(dot));
    item->setToolTip(0, DotText(dot));
}

void TProjectInspector::forgetItem(QTreeWidgetItem* item)
{
    TInspectorTreeItem* i = inspectorItem(item);
    // An item without a Key was already forgotten, so a second call does nothing.
    if (!i || !i->Key)
        return;
    // The key is moved out first, so a call reached while unregistering finds no Key and returns;
    // the local keeps the key alive until every server is done.
    const Ref<TKanduObject> key = std::move(i->Key);
    for (Ref<IMsgServer>& s : i->Servers)
        if (s) {
            s->UnregisterMsgOwner(key.get());
            // Releases the item's reference to the server.
            s = nullptr;
        }
}

void TProjectInspector::removeItemOf(IInstance* instance)
{
    QTreeWidgetItem* item = ItemOf(instance);
    if (!item)
        return;
    // The subtree's instances, sub-items before their holders; held until their clean-up is
    // done (a disconnection below may run events).
    std::vector<std::pair<Ref<IInstance>, QTreeWidgetItem*>> gone;
    // Post-order: children are appended before their parent, so the removed item's own instance is
    // the last entry.
    std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* i) {
        for (int c = 0; c < i->childCount(); ++c)
            collect(i->child(c));
        gone.emplace_back(RefOf<IInstance>(InstanceOf(i)), i);
    };
    collect(item);
    // Handlers and index entries go before any item is deleted, so notices raised later find no
    // item through ItemOf and do nothing.
    for (const auto& [inst, i] : gone) {
        forgetItem(i);
        FItems.erase(inst.get());
    }
    // When the current item is the removed item or inside its subtree, the current item is cleared
    // first under the guard, so currentItemChanged shows no form; the list's selection is cleared
    // only if it still points at that instance.
    for (QTreeWidgetItem* s = currentItem(); s; s = s->parent())
        if (s == item) {
            QScopedValueRollback guard(FSelectionChanging, true);
            IInstance* current = InstanceOf(currentItem());
            setCurrentItem(nullptr);
            if (FList->Selected().get() == current)
                FList->SelectInstance(nullptr);
            break;
        }
    // One removal for the view: the item takes its sub-items with it.
    delete item;

    // Each removed instance loses a form shown for it, and any cached form loses it as owner, so
    // no form keeps a pointer to it.
    for (const auto& [held, i] : gone) {
        IInstance* inst = held.get();
        if (IPlandekMain* main = PlandekMain())
            if (IInstOwned* shown = InstOwnedOf(main->ShowedForm()); shown && shown->GetInstOwner() == inst)
                main->ShowForm(nullptr);
        for (auto& f : FInstancesForms)
            if (IInstOwned* o = InstOwnedOf(f); o && o->GetInstOwner() == inst)
                o->SetInstOwner(nullptr);
        if (Ref<IDevice> device = Supports<IDevice>(held)) {
            // Inside a notice the disconnection could not wait for the unit's traffic to finish:
            // it runs on the next turn, unless the device is back in the tree by then.
            if (InNoWaitScope() && !FDestroying) {
                // The timer's lambda holds the device; ItemOf(inst) only compares pointers, so a
                // device put back under the same pointer before the next turn (for example by
                // undo) stays connected.
                QTimer::singleShot(0, this, [this, device, inst] {
                    if (!ItemOf(inst))
                        device->Disconnect();
                });
            } else {
                device->Disconnect();
            }
        }
    }
    // Emitted once per removal, after the deletion and the clean-up.
    Q_EMIT itemsChanged();
}

void TProjectInspector::hideEditors()
{
    FRenameFrame->hide();
    FIPFrame->hide();
}

// Walks up from the instance to the nearest ancestor that has an item, so selecting a device's
// block selects its device; found stays null when no ancestor is shown.
void TProjectInspector::SelectInstance(IInstance* instance)
{
    QTreeWidgetItem* item = nullptr;
    IInstance* found = nullptr;
    for (Ref<IInstance> i = RefOf<IInstance>(instance); i && !item; i = i->GetParent()) {
        item = ItemOf(i.get());
        if (item)
            found = i.get();
    }
    {
        // Under the guard neither the tree's nor the list's signal re-enters; the list is told
        // only when its selection differs, which avoids a needless selectionChanged.
        QScopedValueRollback guard(FSelectionChanging, true);
        setCurrentItem(item);
        if (FList->Selected().get() != found)
            FList->SelectInstance(RefOf<IInstance>(found));
    }
    // Runs after the guard ends, since handleSelection returns while the flag is set; fromClick is
    // false, so open editors stay visible.
    handleSelection(found, false);
}

void TProjectInspector::handleSelection(IInstance* instance, bool fromClick)
{
    // A selection made while this method is running is ignored.
    if (FSelectionChanging)
        return;
    QScopedValueRollback guard(FSelectionChanging, true);
    if (fromClick)
        hideEditors();
    IPlandekMain* main = PlandekMain();
    // No instance clears the main window's form.
    if (!instance) {
        if (main)
            main->ShowForm(nullptr);
        return;
    }
    // Held so the instance outlives Connect, even if it is removed meanwhile.
    Ref<IInstance> keep = RefOf<IInstance>(instance);
    if (Ref<IDevice> device = Supports<IDevice>(keep))
        device->Connect();
    // The connect may have run events: the instance may have gone meanwhile.
    if (!ItemOf(instance))
        return;
    // Only instances that hold forms, and only with a current item, show a form; the form shown so
    // far is cleared first.
    if (Ref<IInstForm> holder = Supports<IInstForm>(keep); holder && currentItem()) {
        if (main)
            main->ShowForm(nullptr);
        QObject* form = nullptr;
        // A cached form that the holder can reuse is given this instance as owner instead of a new
        // form being built; the first fitting form wins.
        for (auto& f : FInstancesForms)
            if (f && holder->CanReuseForm(f)) {
                form = f;
                if (IInstOwned* o = InstOwnedOf(form))
                    o->SetInstOwner(instance);
                break;
            }
        // A new form is cached, and its destroyed signal prunes the entries that have gone null,
        // so the cache does not fill with dead forms.
        if (!form) {
            form = holder->CreateNewForm(false);
            if (form) {
                FInstancesForms.emplace_back(form);
                connect(form, &QObject::destroyed, this, [this](QObject*) {
                    std::erase_if(FInstancesForms, [](const QPointer<QObject>& p) { return p.isNull(); });
                });
            }
        }
        if (main && form)
            main->ShowForm(form);
    }
    // Last, a parent that is a zone selects the instance's block on its canvas.
    if (Ref<IZone> zone = Supports<IZone>(keep->GetParent()))
        zone->SelectInstance(instance);
}

int TProjectInspector::OpenFormCount() const
{
    // Counts cached forms that are still alive; entries destroyed but not yet pruned are skipped.
    return int(std::count_if(FInstancesForms.begin(), FInstancesForms.end(), [](const QPointer<QObject>& p) { return !p.isNull(); }));
}

QStringList TProjectInspector::MenuEntries() const
{
    // Eligible commands are gathered in a set and then emitted in CommandOrder, so the menu order
    // is fixed; RunCommand checks against this same list.
    QStringList entries;
    IInstance* inst = SelectedInstance();
    if (!inst)
        return entries;
    Ref<IInstance> keep = RefOf<IInstance>(inst);
    QSet<QString> shown;
    shown << QStringLiteral("Rename");
    if (inst->GetCanDelete())
        shown << QStringLiteral("Delete");
    if (Ref<IDevice> device = Supports<IDevice>(keep)) {
        shown << QStringLiteral("Reboot Device");
        if (device->State() & (dsIsNotUpdated | dsIsSuperUpdated))
            shown << QStringLiteral("Update Device");
        if (!LinkCandidates(inst).empty())
            shown << QStringLiteral("Link to Unit");
        // The IP change needs an Ethernet interface with at least two IP pairs: pair 0 the
        // automatic one and pair 1 the fixed one, as ChangeIP writes them.
        if (Ref<IVexo_Media_Intf> intf = device->getHwIntfByMedia(QStringLiteral("Ethernet")))
            if (Ref<IVexo_Media_Intf_Ethernet> eth = Supports<IVexo_Media_Intf_Ethernet>(intf); eth && eth->IPPairCount() > 1)
                shown << QStringLiteral("Change static IP / Subnet Mask");
    }
    if (Supports<IProject>(keep))
        shown << QStringLiteral("Create Group");
    for (const QString& c : CommandOrder)
        if (shown.contains(c))
            entries << c;
    return entries;
}

void TProjectInspector::contextMenuEvent(QContextMenuEvent* e)
{
    // Right-clicking an item makes it current first, so the menu is for the clicked item; a click
    // on empty space keeps the current one.
    if (QTreeWidgetItem* at = itemAt(e->pos()))
        setCurrentItem(at);
    QStringList entries = MenuEntries();
    if (entries.isEmpty())
        return;
    QMenu menu(this);
    IInstance* inst = SelectedInstance();
    for (const QString& entry : entries) {
        if (entry == QLatin1String("Link to Unit")) {
            // One entry per unit that may be taken; names come from the network: no mnemonics.
            QMenu* units = menu.addMenu(commandCaption(entry));
            // Each action captures a reference to its unit so the unit lives as long as the
            // action; LinkToUnit checks again that it is still a candidate.
            for (const Ref<IDevice>& u : LinkCandidates(inst)) {
                QString text = u->Name() + QStringLiteral(" (") + u->SerialNumber() + QLatin1Char(')');
                // A single & would be read as a mnemonic marker; doubled, it shows as written.
                QAction* a = units->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
                Ref<IDevice> keep = u;
                connect(a, &QAction::triggered, this, [this, inst, keep] { LinkToUnit(inst, keep.get()); });
            }
            continue;
        }
        // The English entry is stored as the action's data because the caption may be translated.
        menu.addAction(commandCaption(entry))->setData(entry);
    }
    // A unit action has empty data, which CommandOrder does not contain, so it runs only through
    // its own connection; a dismissed menu returns null.
    if (QAction* chosen = menu.exec(e->globalPos()); chosen && !chosen->menu() && CommandOrder.contains(chosen->data().toString()))
        RunCommand(chosen->data().toString());
}

void TProjectInspector::RunCommand(const QString& entry)
{
    // Public entry point: the command is checked again against MenuEntries for the current
    // selection, and one that is not offered is ignored.
    IInstance* inst = SelectedInstance();
    if (!inst || !MenuEntries().contains(entry))
        return;
    Ref<IInstance> keep = RefOf<IInstance>(inst);
    if (entry == QLatin1String("Rename")) {
        RenameSelected();
    } else if (entry == QLatin1String("Delete")) {
        DeleteSelected();
    } else if (entry == QLatin1String("Create Group")) {
        // The new zone goes into the list's journal through tree_edits.
        tree_edits::RecordAdded(*FList, FList->Journal(), FList->CreateZoneInProject(keep));
    } else if (entry == QLatin1String("Reboot Device")) {
        if (Prompt().AskYesNo(rs("Are you sure you want to reboot the device?")) == TPromptAnswer::Yes)
            if (Ref<IDevice> d = Supports<IDevice>(keep))
                d->Restart();
    } else if (entry == QLatin1String("Update Device")) {
        Ref<IDevice> d = Supports<IDevice>(keep);
        // IsUpToDate is checked again before asking, since the menu entry comes from the state
        // bits.
        if (d && !d->IsUpToDate() && Prompt().AskYesNo(rs("Are you sure you want to update the device?")) == TPromptAnswer::Yes)
            d->Update();
    } else if (entry == QLatin1String("Change static IP / Subnet Mask")) {
        Ref<IDevice> d = Supports<IDevice>(keep);
        Ref<IVexo_Media_Intf_Ethernet> eth = d ? Supports<IVexo_Media_Intf_Ethernet>(d->getHwIntfByMedia(QStringLiteral("Ethernet"))) : nullptr;
        if (!eth || eth->IPPairCount() < 2)
            return;
        // Pair 1 is the fixed address shown for editing; the check box shows whether pair 0, the
        // automatic one, is enabled.
        TIPPair fixed = eth->getIPPair(1);
        FIPEdits[0]->setText(fixed.IP);
        FIPEdits[1]->setText(fixed.SubnetMask);
        FIPEdits[2]->setText(fixed.DefaultGateway);
        FIPAuto->setChecked(eth->getIPPair(0).IsEnabled);
        QRect r = visualItemRect(currentItem());
        FIPFrame->adjustSize();
        // Centred on the item vertically, never above the top and never lower than half the
        // viewport height; to the right of the item horizontally, pulled left to fit. Example:
        // viewport 400 wide, frame 250 wide, item right edge 300 gives x = min(308, 150) = 150.
        int y = std::max(0, std::min(r.center().y() - FIPFrame->height() / 2, viewport()->height() / 2));
        FIPFrame->move(std::min(r.right() + 8, std::max(0, viewport()->width() - FIPFrame->width())), y);
        FIPFrame->show();
        FIPFrame->raise();
    }
}

bool TProjectInspector::ChangeIP(const QString& ip, const QString& mask, const QString& gateway, bool automatic)
{
    // Works on the current selection, not on the device the frame was opened for.
    Ref<IDevice> d = Supports<IDevice>(RefOf<IInstance>(SelectedInstance()));
    Ref<IVexo_Media_Intf_Ethernet> eth = d ? Supports<IVexo_Media_Intf_Ethernet>(d->getHwIntfByMedia(QStringLiteral("Ethernet"))) : nullptr;
    if (!eth || eth->IPPairCount() < 2)
        return false;
    QHostAddress a, g;
    // The IP and the gateway must parse as IPv4 (an empty gateway fails as well) and the mask must
    // pass TIPInfo; any failure leaves the device untouched.
    bool valid = a.setAddress(ip) && a.protocol() == QAbstractSocket::IPv4Protocol && g.setAddress(gateway)
        && g.protocol() == QAbstractSocket::IPv4Protocol && TIPInfo::IsValidSubnetMask(mask);
    if (!valid) {
        Prompt().ShowMessage(rs("Invalid IP or subnet mask."));
        return false;
    }
    // Pair 0 keeps its other fields but loses its addresses and takes only the check box's state;
    // pair 1 takes the typed values and is enabled.
    TIPPair automaticPair = eth->getIPPair(0);
    automaticPair.IsEnabled = automatic;
    automaticPair.IP.clear();
    automaticPair.SubnetMask.clear();
    automaticPair.DefaultGateway.clear();
    eth->setIPPair(0, automaticPair);
    TIPPair fixed = eth->getIPPair(1);
    fixed.IP = ip;
    fixed.SubnetMask = mask;
    fixed.DefaultGateway = gateway;
    fixed.IsEnabled = true;
    eth->setIPPair(1, fixed);
    Prompt().ShowMessage(rs("IP / Subnet mask changed! Please, restart your device in order to take effect the changes."));
    FIPFrame->hide();
    return true;
}

// Opens the editor over the current item, at least 220 pixels wide, with the whole name selected
// so that typing replaces it.
void TProjectInspector::RenameSelected()
{
    IInstance* inst = SelectedInstance();
    if (!inst)
        return;
    QRect r = visualItemRect(currentItem());
    FRenameEdit->setText(inst->GetName());
    FRenameFrame->adjustSize();
    FRenameFrame->resize(std::max(FRenameFrame->width(), 220), FRenameFrame->height());
    FRenameFrame->move(std::max(0, r.left()), r.top());
    FRenameFrame->show();
    FRenameFrame->raise();
    FRenameEdit->selectAll();
    FRenameEdit->setFocus();
}

bool TProjectInspector::RenameEditorVisible() const { return FRenameFrame->isVisible(); }

void TProjectInspector::FinishRename(const QString& text)
{
    IInstance* inst = SelectedInstance();
    // Empty text is ignored and the editor stays open; otherwise the rename goes through
    // tree_edits and the list's journal.
    if (!inst || text.isEmpty())
        return;
    FRenameFrame->hide();
    tree_edits::Rename(*FList, FList->Journal(), RefOf<IInstance>(inst), text);
}

void TProjectInspector::DeleteSelected()
{
    IInstance* inst = SelectedInstance();
    if (!inst || !inst->GetCanDelete())
        return;
    Ref<IInstance> keep = RefOf<IInstance>(inst);
    Ref<IInstance> parent = keep->GetParent();
    // A parentless instance is a project: it is destroyed through the list, whose projectRemoved
    // signal removes its item.
    if (!parent) {
        // A project with unsaved work is never lost to one key press.
        if (keep->GetModified()
            && Prompt().AskYesNo(rs("Project \"%1\" has unsaved changes. Delete it anyway?").arg(keep->GetName()))
                != TPromptAnswer::Yes)
            return;
        FList->DestroyProject(keep);
        return;
    }
    if (!tree_edits::AskBeforeDelete(keep))
        return;
    // On success the item is removed directly; if a child-deleted notice already did so,
    // removeItemOf finds no item and returns.
    if (tree_edits::Delete(*FList, FList->Journal(), keep))
        removeItemOf(keep.get());
}

void TProjectInspector::keyPressEvent(QKeyEvent* e)
{
    // Delete and F2 are handled before the base class sees them; other keys keep the tree's usual
    // handling.
    if (e->key() == Qt::Key_Delete) {
        DeleteSelected();
        return;
    }
    if (e->key() == Qt::Key_F2) {
        RenameSelected();
        return;
    }
    QTreeWidget::keyPressEvent(e);
}

bool TProjectInspector::CanDrop(IInstance* dragged, IInstance* target)
{
    if (!dragged || !target)
        return false;
    Ref<IInstance> a = RefOf(dragged), b = RefOf(target);
    bool group = bool(Supports<IGroup>(a));
    // Groups and devices may go into groups, and groups may also go into projects; a device never
    // goes straight into a project.
    bool allowed = ((group || Supports<IDevice>(a)) && Supports<IGroup>(b)) || (group && Supports<IProject>(b));
    if (!allowed)
        return false;
    // Never into itself or below itself: that would make a cycle.
    for (Ref<IInstance> p = b; p; p = p->GetParent())
        if (p.get() == dragged)
            return false;
    return true;
}

bool TProjectInspector::dropItem(QTreeWidgetItem* dragged, QTreeWidgetItem* target)
{
    IInstance* a = InstanceOf(dragged);
    IInstance* b = InstanceOf(target);
    if (!CanDrop(a, b))
        return false;
    // Dropping onto the current parent moves nothing and is refused, so nothing reaches the
    // journal.
    if (a->GetParent().get() == b)
        return false;
    return tree_edits::Move(*FList, FList->Journal(), RefOf<IInstance>(a), RefOf<IInstance>(b));
}

void TProjectInspector::dragEnterEvent(QDragEnterEvent* e)
{
    // Accepts the tree's own drags and unit drags from elsewhere; each target is checked in
    // dragMoveEvent.
    if (e->source() == this || e->mimeData()->hasFormat(UnitMime))
        e->accept();
    else
        e->ignore();
}

namespace {
Ref<IDevice> unitOfDrag(const QMimeData* data)
{
    // Without the unit format or the server getter there is no unit.
    if (!data->hasFormat(UnitMime) || !GetVexoServer)
        return {};
    Ref<IVexo_Server> server = GetVexoServer();
    // The payload is read as UTF-8 and looked up on the server as a serial number.
    return server ? server->getDevicesSN(QString::fromUtf8(data->data(UnitMime))) : Ref<IDevice>();
}
} // namespace

void TProjectInspector::dragMoveEvent(QDragMoveEvent* e)
{
    QTreeWidgetItem* target = itemAt(e->position().toPoint());
    if (e->mimeData()->hasFormat(UnitMime)) {
        Ref<IDevice> unit = unitOfDrag(e->mimeData());
        bool ok = false;
        // A unit drag is accepted only over a device for which that unit is a link candidate; a
        // null target has no candidates.
        for (const Ref<IDevice>& c : LinkCandidates(InstanceOf(target)))
            ok = ok || c.get() == unit.get();
        if (ok)
            e->acceptProposedAction();
        else
            e->ignore();
        return;
    }
    // The dragged instance is taken from the current item.
    if (e->source() == this && CanDrop(InstanceOf(currentItem()), InstanceOf(target))) {
        e->setDropAction(Qt::MoveAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void TProjectInspector::dropEvent(QDropEvent* e)
{
    QTreeWidgetItem* target = itemAt(e->position().toPoint());
    if (e->mimeData()->hasFormat(UnitMime)) {
        Ref<IDevice> unit = unitOfDrag(e->mimeData());
        // The unit reference is captured so it lives until the queued call; the target is looked
        // up again then by instance, so a target removed in between is skipped.
        e->acceptProposedAction();
        // The question box must not run inside the drag's own handling.
        QMetaObject::invokeMethod(this, [this, unit, inst = InstanceOf(target)] {
            if (QTreeWidgetItem* item = ItemOf(inst))
                dropUnit(unit.get(), item);
        }, Qt::QueuedConnection);
        return;
    }
    if (e->source() == this)
        dropItem(currentItem(), target);
    // The items follow the model's notices; the view moves nothing itself.
    e->setDropAction(Qt::IgnoreAction);
    e->accept();
}

std::vector<Ref<IDevice>> TProjectInspector::LinkCandidates(IInstance* device)
{
    std::vector<Ref<IDevice>> out;
    Ref<IDevice> d = Supports<IDevice>(RefOf(device));
    // Only a device without a serial number can be linked; without the server getter or a server
    // there are no candidates.
    if (!d || !d->SerialNumber().isEmpty() || !GetVexoServer)
        return out;
    Ref<IVexo_Server> server = GetVexoServer();
    if (!server)
        return out;
    for (int i = 0; i < server->DevicesCount(); ++i) {
        Ref<IDevice> u = server->getDevices(i);
        // Candidates are other server devices of the same DevType that have a serial number.
        if (!u || u.get() == d.get() || u->DevType() != d->DevType() || u->SerialNumber().isEmpty())
            continue;
        // A unit that already belongs to a project is not free.
        if (Ref<IInstance> ui = Supports<IInstance>(u); ui && ui->GetParent())
            continue;
        out.push_back(u);
    }
    return out;
}

QString TProjectInspector::LinkQuestion(const QString& device, const QString& unit)
{
    // %1 is the project device's name and %2 the unit's; LinkToUnit maps Yes to soDevice and No to
    // soLocal.
    return rs("Link \"%1\" to the unit \"%2\".\n\nYes: keep the presets stored in the unit (Device).\n"
              "No: send this project's presets to the unit (Local).")
        .arg(device, unit);
}

bool TProjectInspector::LinkToUnit(IInstance* device, IDevice* unit)
{
    Ref<IDevice> u = RefOf(unit);
    bool candidate = false;
    // The unit is checked against a fresh candidate list, since it may come from a menu or a
    // queued drop made earlier.
    for (const Ref<IDevice>& c : LinkCandidates(device))
        candidate = candidate || c.get() == u.get();
    if (!candidate)
        return false;
    Ref<IInstance> inst = RefOf(device);
    // Whose presets count is decided before anything is sent.
    TPromptAnswer answer = Prompt().AskYesNoCancel(LinkQuestion(inst->GetName(), u->Name()));
    // Cancel, or any other answer, links nothing.
    if (answer != TPromptAnswer::Yes && answer != TPromptAnswer::No)
        return false;
    if (!tree_edits::Link(*FList, FList->Journal(), inst, u, answer == TPromptAnswer::Yes ? soDevice : soLocal))
        return false;
    // The dot is refreshed here at once, without waiting for a device notice.
    if (QTreeWidgetItem* item = ItemOf(device))
        updateDot(item);
    return true;
}

bool TProjectInspector::dropUnit(IDevice* unit, QTreeWidgetItem* target)
{
    // A null target links nothing.
    return target && LinkToUnit(InstanceOf(target), unit);
}

QStringList TProjectInspector::Dump() const
{
    QStringList lines;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        // Two spaces per level, in tree order: a project P holding group G with device D gives
        // "P", "  G", "    D".
        lines << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < topLevelItemCount(); ++i)
        walk(topLevelItem(i), 0);
    return lines;
}

Ref<IDevice> TProjectInspector::DeviceFromDiscovery(const QString& hardwareAddress) const
{
    // The constructor installs this as the global discovery hook, and the destructor replaces it
    // with one that returns no device.
    return FList->DeviceFromDiscovery(hardwareAddress);
}
