/*
 * Two panels over the project model: a list of the units the device server knows, and a grouped
 * library of registered device types. TFormNetwork registers as the server's notifier in Attach
 * and gets one DeviceNotification per unit added or removed. It keeps FItems, the device-to-item
 * pairing that every lookup walks, and shows a hover strip of buttons and a floating info panel
 * that follow the item under the mouse. TFormDevicesLibrary builds a sorted tree of types from
 * their group paths and adds one to the current zone. Both forms use filterEdit: its text hides
 * non-matching items, and Escape clears it through each form's event filter.
 */
#include "app/formnetwork.h"

#include "app/model/structure_edits.h"

#include "app/app_services.h"
#include "app/model/device_types.h"
#include "app/projectinspector.h"
#include "core/resstrings.h"
#include "devices/vexo_preseteable.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace {
// Holds no data. One instance is FKey, the owner token under which the form registers name
// handlers on each device's message server, so they can all be removed with a single
// UnregisterMsgOwner call per server.
class TNetworkKey : public TKanduObject {
    KANDU_OBJECT("TNetworkKey")
protected:
    TNetworkKey() = default;
};

// The unit list: a drag carries the unit's serial number.
class TNetworkTree final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // Set by TFormNetwork to map an item to its unit's serial number. While it is unset, a drag
    // carries an empty mime object.
    std::function<QString(const QTreeWidgetItem*)> SerialOf;

protected:
    // The one format the drag offers. A drop target that accepts it reads the serial from the
    // payload.
    QStringList mimeTypes() const override { return {QStringLiteral("application/x-plandek-unit")}; }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        // Qt's drag takes this object. Only the first item's serial is written, as UTF-8 bytes.
        auto* data = new QMimeData;
        if (!items.isEmpty() && SerialOf)
            data->setData(QStringLiteral("application/x-plandek-unit"), SerialOf(items.front()).toUtf8());
        return data;
    }
};

// Builds the filter box both forms use. Each caller connects textChanged to its own filter and
// handles Escape in its event filter.
QLineEdit* filterEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setPlaceholderText(rs("Filter"));
    // The clear button only shows over text: it is made with the first text, which keeps the
    // loading of its icon out of the program's start.
    QObject::connect(e, &QLineEdit::textChanged, e, [e](const QString& text) {
        // Once enabled, the button stays on. The check avoids setting it again on every keystroke.
        if (!text.isEmpty() && !e->isClearButtonEnabled())
            e->setClearButtonEnabled(true);
    });
    return e;
}
} // namespace

// ---------------------------------------------------------------------------------------------

TFormNetwork::TFormNetwork(TProjectList* list, TProjectInspector* inspector, QWidget* parent)
    : QWidget(parent), FList(list), FInspector(inspector), FKey(Make<TNetworkKey>()), FTree(new TNetworkTree(this)),
      FFilter(filterEdit(this))
{
    // FStrip, FAdd, FUpdate, FInfo, FInfoPanel and FInfoText are created further down. Detach and
    // placeStrip use them, so nothing may call those before this constructor ends.
    setObjectName(QStringLiteral("FormNetwork"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(2, 2, 2, 2);
    auto* top = new QHBoxLayout;
    auto* search = new QPushButton(rs("Search"), this);
    top->addWidget(FFilter);
    top->addWidget(search);
    l->addLayout(top);
    l->addWidget(FTree);
    FTree->setHeaderHidden(true);
    FTree->setRootIsDecorated(false);
    // A unit can be dragged onto an unlinked project device to link it.
    FTree->setDragEnabled(true);
    // DragOnly: the list never accepts drops, so units cannot be dropped onto it or reordered.
    FTree->setDragDropMode(QAbstractItemView::DragOnly);
    // FTree is declared as QTreeWidget but is constructed as a TNetworkTree in the initializer
    // list, which is what this cast relies on. The lambda resolves the item through FItems at drag
    // time, so an item with no device gives an empty serial.
    static_cast<TNetworkTree*>(FTree)->SerialOf = [this](const QTreeWidgetItem* item) {
        IDevice* d = DeviceOf(item);
        return d ? d->SerialNumber() : QString();
    };
    // Mouse tracking delivers MouseMove with no button held. eventFilter uses these moves on the
    // viewport to place the strip.
    FTree->setMouseTracking(true);
    FTree->viewport()->installEventFilter(this);
    FFilter->installEventFilter(this);
    connect(FFilter, &QLineEdit::textChanged, this, &TFormNetwork::applyFilter);
    // Search only asks the attached server to discover units. Whatever it finds arrives later
    // through DeviceNotification.
    connect(search, &QPushButton::clicked, this, [this] {
        if (FServer)
            FServer->SendDiscover();
    });
    // A double click adds a unit only while some project is open. AddDevice still refuses units
    // that are unconnectable or already in a project.
    connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (FList->ProjectsCount() > 0)
            AddDevice(DeviceOf(item));
    });

    // The strip is a child of the viewport, so placeStrip positions it in viewport coordinates.
    FStrip = new QWidget(FTree->viewport());
    auto* sl = new QHBoxLayout(FStrip);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(1);
    FAdd = new QToolButton(FStrip);
    FAdd->setText(QStringLiteral("+"));
    FAdd->setToolTip(rs("Add Device"));
    FUpdate = new QToolButton(FStrip);
    FUpdate->setText(QStringLiteral("^"));
    FUpdate->setToolTip(rs("Update Device"));
    FInfo = new QToolButton(FStrip);
    FInfo->setText(QStringLiteral("i"));
    // Only FInfo among the buttons is filtered. Entering it shows the info panel and leaving it
    // hides the panel.
    FInfo->installEventFilter(this);
    for (QToolButton* b : {FAdd, FUpdate, FInfo}) {
        b->setFixedSize(18, 18);
        sl->addWidget(b);
    }
    FStrip->hide();
    // FStripItem is the item the strip was last placed on. DeviceOf gives null for it once it is
    // gone, and both handlers return at once on null.
    connect(FAdd, &QToolButton::clicked, this, [this] { AddDevice(DeviceOf(FStripItem)); });
    connect(FUpdate, &QToolButton::clicked, this, [this] { UpdateDevice(DeviceOf(FStripItem)); });

    // With no parent, this is a top-level Qt::ToolTip window that can float outside the form.
    // Since nothing owns it, the destructor deletes it.
    FInfoPanel = new QFrame(nullptr, Qt::ToolTip);
    FInfoPanel->setFrameShape(QFrame::StyledPanel);
    auto* il = new QVBoxLayout(FInfoPanel);
    FInfoText = new QLabel(FInfoPanel);
    FInfoText->setTextFormat(Qt::PlainText); // everything in it comes from the network
    il->addWidget(FInfoText);
    FInfoPanel->hide();
}

TFormNetwork::~TFormNetwork()
{
    // Detach runs while FStrip and FTree still exist. It unregisters from the server and from
    // every device's message server, so no callback reaches a form that is being destroyed.
    Detach();
    delete FInfoPanel;
}

// Attaching again first detaches the previous server, which also empties the list. The new
// server's notifications then refill it.
void TFormNetwork::Attach(IVexo_Server* server)
{
    Detach();
    FServer = server;
    if (FServer)
        FServer->RegisterDeviceNotification(this);
}

// Unregisters from the server, then removes this form's handlers from each device's message server
// by FKey, then drops every pair. FStripItem is cleared before FTree->clear() deletes the item it
// points at.
void TFormNetwork::Detach()
{
    if (FServer)
        FServer->UnregisterDeviceNotification(this);
    FServer = nullptr;
    for (auto& [device, item] : FItems)
        if (Ref<IMsgServer> s = device->MsgServer())
            s->UnregisterMsgOwner(FKey.get());
    FItems.clear();
    FStrip->hide();
    FStripItem = nullptr;
    FTree->clear();
}

// False when no server is attached.
bool TFormNetwork::ServerActive() const { return FServer && FServer->Active(); }

void TFormNetwork::SetServerActive(bool on)
{
    if (FServer)
        FServer->SetActive(on);
}

// Linear search over FItems. Returns null for a null item or for an item that has no unit.
IDevice* TFormNetwork::DeviceOf(const QTreeWidgetItem* item) const
{
    for (const auto& [device, it] : FItems)
        if (it == item)
            return device.get();
    return nullptr;
}

QTreeWidgetItem* TFormNetwork::ItemOf(IDevice* device) const
{
    for (const auto& [d, it] : FItems)
        if (d.get() == device)
            return it;
    return nullptr;
}

void TFormNetwork::DeviceNotification(IVexo_Server*, const Ref<IDevice>& device, bool removed)
{
    if (!device)
        return;
    // On removal, the pair is found by raw pointer, and an unknown device is ignored. If the strip
    // sits on this item, the strip and info panel are hidden first, so nothing keeps pointing at
    // the item deleted next.
    if (removed) {
        auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.first.get() == device.get(); });
        if (it == FItems.end())
            return;
        if (FStripItem == it->second) {
            FStrip->hide();
            FStripItem = nullptr;
            FInfoPanel->hide();
        }
        // Deleting the item takes it out of the tree. The handler registered under FKey is removed
        // from the device's message server before the pair is erased.
        delete it->second;
        if (Ref<IMsgServer> s = device->MsgServer())
            s->UnregisterMsgOwner(FKey.get());
        FItems.erase(it);
        return;
    }
    // A device reported twice keeps its single item.
    if (ItemOf(device.get()))
        return;
    auto* item = new QTreeWidgetItem(FTree);
    item->setText(0, device->Name()); // item texts are plain text
    FItems.emplace_back(device, item);
    // A unit that belongs to an open project is connected and takes the project's state.
    if (Ref<IInstance> inst = Supports<IInstance>(device); inst && inst->GetParent()) {
        device->Connect();
        // Hands the preseteable its own LiveMode and EditPreset, so they are applied again now
        // that the unit is connected.
        if (Ref<IPreseteable> p = Supports<IPreseteable>(device))
            p->SetLiveAndEditPreset(p->LiveMode(), p->EditPreset());
    }
    // The handler captures the raw pointer and looks the item up again on each message. If the
    // device has no item any more, the message does nothing.
    IDevice* key = device.get();
    if (Ref<IMsgServer> s = device->MsgServer())
        s->RegisterMsgHandler(MsgInstanceName, [this, key](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            if (QTreeWidgetItem* it = ItemOf(key))
                it->setText(0, key->Name());
        }, FKey.get());
    // Run again so that a new unit that does not match the current filter text starts hidden.
    applyFilter();
}

// Returns false for a null device, an unconnectable one, one that is not an instance, or one that
// already has a parent. Otherwise the instance joins the current zone and the addition is recorded
// in the project journal. The device then connects and, if it holds presets, reads them all back
// from the unit.
bool TFormNetwork::AddDevice(IDevice* device)
{
    if (!device || !device->IsConnectable())
        return false;
    Ref<IDevice> keep = RefOf<IDevice>(device);
    Ref<IInstance> inst = Supports<IInstance>(keep);
    if (!inst || inst->GetParent())
        return false;
    Ref<IInstance> zone = FList->GetCurrentZone();
    zone->AddChild(inst);
    tree_edits::RecordAdded(*FList, FList->Journal(), inst);
    keep->Connect();
    if (Ref<IPreseteable> p = Supports<IPreseteable>(keep))
        p->PresetRetrieveAllFromDevice();
    return true;
}

void TFormNetwork::UpdateDevice(IDevice* device)
{
    if (!device)
        return;
    Ref<IDevice> keep = RefOf<IDevice>(device);
    // Nothing happens unless the user answers Yes to the question that names the device.
    if (Prompt().AskYesNo(FormatText(rs("Are you sure to update device \"%s\"?"), {keep->Name()})) == TPromptAnswer::Yes)
        keep->Update();
}

// Static: the lines come from the device alone. Address lines appear only when hardware interface
// 0 is Ethernet. IP pair 0 is shown as the automatic address and pair 1 as the static one, and a
// missing pair shows a default TIPPair.
QStringList TFormNetwork::InfoLines(IDevice* d)
{
    QStringList lines;
    lines << FormatText(rs("Name: %s"), {d->Name()}) << FormatText(rs("Type: %s"), {d->NameType()})
          << FormatText(rs("MAC Addr: %s"), {d->SerialNumber()});
    if (d->HW_IntfCount() > 0)
        if (Ref<IVexo_Media_Intf_Ethernet> eth = Supports<IVexo_Media_Intf_Ethernet>(d->getHwIntf(0))) {
            TIPPair a = eth->IPPairCount() > 0 ? eth->getIPPair(0) : TIPPair{};
            TIPPair s = eth->IPPairCount() > 1 ? eth->getIPPair(1) : TIPPair{};
            lines << FormatText(rs("Auto IP: %s"), {a.IP}) << FormatText(rs("Auto Subnet Mask: %s"), {a.SubnetMask})
                  << FormatText(rs("Static IP: %s"), {s.IP}) << FormatText(rs("Static Subnet Mask: %s"), {s.SubnetMask});
        }
    // Reads as VProt.VBoot.VApp: for example, 1, 4 and 20 give "1.4.20".
    lines << FormatText(rs("Version: %s"), {QStringLiteral("%1.%2.%3").arg(d->VProt()).arg(d->VBoot()).arg(d->VApp())});
    // dsIsNotUpdated is tested first, so a state that carries both flags shows the first text.
    QString state = (d->State() & dsIsNotUpdated) ? rs("Not Udpated")
        : (d->State() & dsIsSuperUpdated)         ? rs("Super Updated")
                                                  : rs("Updated");
    lines << FormatText(rs("Latest: %s (%s)"), {QStringLiteral("9.51.") + d->VAppCurrent(), state});
    return lines;
}

void TFormNetwork::applyFilter()
{
    // Repaints are held off while the hidden flags change, so the tree redraws once. An item shows
    // when the filter is empty or when its name or type contains the text, ignoring case: "amp"
    // matches a type "Amplifier".
    FTree->setUpdatesEnabled(false);
    QString text = FFilter->text();
    for (auto& [device, item] : FItems) {
        bool visible = text.isEmpty() || device->Name().contains(text, Qt::CaseInsensitive)
            || device->NameType().contains(text, Qt::CaseInsensitive);
        item->setHidden(!visible);
    }
    FTree->setUpdatesEnabled(true);
}

// Walks the top-level items in tree order and skips hidden ones.
QStringList TFormNetwork::VisibleNames() const
{
    QStringList names;
    for (int i = 0; i < FTree->topLevelItemCount(); ++i)
        if (!FTree->topLevelItem(i)->isHidden())
            names << FTree->topLevelItem(i)->text(0);
    return names;
}

void TFormNetwork::placeStrip(QTreeWidgetItem* item)
{
    IDevice* d = DeviceOf(item);
    // A null item, or one with no unit, hides the strip. Otherwise Update shows only for units
    // flagged not updated, and Add is disabled for unconnectable ones.
    if (!d) {
        FStrip->hide();
        FStripItem = nullptr;
        return;
    }
    FStripItem = item;
    FUpdate->setVisible(d->State() & dsIsNotUpdated);
    FAdd->setEnabled(d->IsConnectable());
    QRect r = FTree->visualItemRect(item);
    FStrip->adjustSize();
    // Right-aligned 2 px from the viewport edge and centred on the row. For a row with top 40 and
    // height 20, and a strip 18 high, y = 40 + (20 - 18) / 2 = 41.
    FStrip->move(FTree->viewport()->width() - FStrip->width() - 2, r.top() + (r.height() - FStrip->height()) / 2);
    FStrip->show();
}

bool TFormNetwork::eventFilter(QObject* watched, QEvent* event)
{
    // Escape in the filter clears it and is consumed. The clear emits textChanged, which runs the
    // filter again.
    if (watched == FFilter && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        FFilter->clear();
        return true;
    }
    if (watched == FTree->viewport() && event->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Every pointer move over the viewport places the strip again. Over empty space itemAt
        // gives null, which hides it.
        placeStrip(FTree->itemAt(me->position().toPoint()));
    }
    // The text is built on hover, so it shows the device's current values. The panel goes right of
    // the button, centred on it vertically, in global coordinates because it is a top-level
    // window.
    if (watched == FInfo && event->type() == QEvent::Enter && FStripItem) {
        if (IDevice* d = DeviceOf(FStripItem)) {
            FInfoText->setText(InfoLines(d).join(QLatin1Char('\n')));
            FInfoPanel->adjustSize();
            QPoint at = FInfo->mapToGlobal(QPoint(FInfo->width() + 4, FInfo->height() / 2 - FInfoPanel->height() / 2));
            FInfoPanel->move(at);
            FInfoPanel->show();
            FInfoPanel->raise();
        }
    }
    if (watched == FInfo && event->type() == QEvent::Leave)
        FInfoPanel->hide();
    // Every event except the handled Escape is passed on.
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

TFormDevicesLibrary::TFormDevicesLibrary(TProjectList* list, TProjectInspector* inspector, QWidget* parent)
    : QWidget(parent), FList(list), FInspector(inspector), FTree(new QTreeWidget(this)), FFilter(filterEdit(this))
{
    setObjectName(QStringLiteral("FormDevicesLibrary"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(2, 2, 2, 2);
    l->addWidget(FFilter);
    l->addWidget(FTree);
    FTree->setHeaderHidden(true);
    FTree->setMouseTracking(true);
    FTree->viewport()->installEventFilter(this);
    FFilter->installEventFilter(this);
    connect(FFilter, &QLineEdit::textChanged, this, &TFormDevicesLibrary::applyFilter);
    connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Group items carry -1 in TypeRole, so a double click on a group adds nothing.
        int type = item->data(0, TypeRole).toInt();
        if (type >= 0)
            AddType(type);
    });
    FAdd = new QToolButton(FTree->viewport());
    FAdd->setText(QStringLiteral("+"));
    FAdd->setToolTip(rs("Add Device"));
    FAdd->hide();
    connect(FAdd, &QToolButton::clicked, this, [this] {
        if (FAddItem)
            AddType(FAddItem->data(0, TypeRole).toInt());
    });
    // Fills the tree now. Each later call to Rebuild starts from an empty tree.
    Rebuild();
}

// DevGroup is a ';'-separated path: "A;B" puts the type under group A, subgroup B. Each level is
// created only if no group item of that name exists there. Empty segments are skipped, so a type
// with an empty path sits at the top level.
void TFormDevicesLibrary::Rebuild()
{
    FAdd->hide();
    FAddItem = nullptr;
    FTree->clear();
    for (const TModelDeviceType& t : ModelDeviceTypes()) {
        QTreeWidgetItem* parent = nullptr;
        for (const QString& name : t.DevGroup.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            QTreeWidgetItem* found = nullptr;
            int n = parent ? parent->childCount() : FTree->topLevelItemCount();
            for (int i = 0; i < n && !found; ++i) {
                QTreeWidgetItem* c = parent ? parent->child(i) : FTree->topLevelItem(i);
                // Only group items (TypeRole < 0) match. A type item whose name equals a group's
                // name never becomes a parent.
                if (c->data(0, TypeRole).toInt() < 0 && c->text(0) == name)
                    found = c;
            }
            if (!found) {
                found = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
                found->setText(0, name);
                found->setData(0, TypeRole, -1);
            }
            parent = found;
        }
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
        item->setText(0, t.Name);
        item->setData(0, TypeRole, t.DevType);
    }
    // Case-sensitive order at every level.
    std::function<void(QTreeWidgetItem*)> sortKids = [&](QTreeWidgetItem* item) {
        // takeChildren detaches the children, which are sorted by text (ties keep their order) and
        // put back, and then each child's own children are sorted the same way. Groups and types
        // are sorted together.
        QList<QTreeWidgetItem*> kids = item->takeChildren();
        std::stable_sort(kids.begin(), kids.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) { return a->text(0) < b->text(0); });
        item->addChildren(kids);
        for (QTreeWidgetItem* k : kids)
            sortKids(k);
    };
    sortKids(FTree->invisibleRootItem());
    // Run again so the rebuilt tree respects any text already in the filter.
    applyFilter();
}

// Depth-first over every item. Returns the first type item whose text matches exactly, and skips
// groups with that name.
QTreeWidgetItem* TFormDevicesLibrary::TypeItem(const QString& name) const
{
    for (QTreeWidgetItemIterator it(FTree); *it; ++it)
        if ((*it)->data(0, TypeRole).toInt() >= 0 && (*it)->text(0) == name)
            return *it;
    return nullptr;
}

Ref<IInstance> TFormDevicesLibrary::AddType(int devType)
{
    if (FList->ProjectsCount() == 0)
        return {};
    Ref<IInstance> device = FList->AddDeviceToCurrentZone(devType);
    // FInspector is a QPointer: once the inspector is destroyed it reads as null, and the new
    // device is simply not selected.
    if (device && FInspector)
        FInspector->SelectInstance(device.get());
    return device;
}

void TFormDevicesLibrary::applyFilter()
{
    FTree->setUpdatesEnabled(false);
    FTree->clearSelection();
    QString text = FFilter->text();
    // A type item shows if its name matches. A group, whose own flag starts false, shows only if
    // some descendant shows. visit is called before the OR, so every child gets its hidden flag
    // set, even after a match.
    std::function<bool(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
        bool visible = item->data(0, TypeRole).toInt() >= 0 && (text.isEmpty() || item->text(0).contains(text, Qt::CaseInsensitive));
        for (int i = 0; i < item->childCount(); ++i)
            visible = visit(item->child(i)) || visible;
        item->setHidden(!visible);
        return visible;
    };
    for (int i = 0; i < FTree->topLevelItemCount(); ++i)
        visit(FTree->topLevelItem(i));
    // With text, every group is expanded so that deep matches are seen. An empty filter folds the
    // tree back.
    if (text.isEmpty())
        FTree->collapseAll();
    else
        FTree->expandAll();
    FTree->setUpdatesEnabled(true);
}

bool TFormDevicesLibrary::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FFilter && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        FFilter->clear();
        return true;
    }
    // Over a type row, "+" becomes a square the height of the row at its right edge. Over a group
    // or empty space it hides, and FAddItem is cleared so a click adds nothing.
    if (watched == FTree->viewport() && event->type() == QEvent::MouseMove) {
        QTreeWidgetItem* item = FTree->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (item && item->data(0, TypeRole).toInt() >= 0) {
            QRect r = FTree->visualItemRect(item);
            FAddItem = item;
            FAdd->setFixedSize(r.height(), r.height());
            FAdd->move(FTree->viewport()->width() - r.height() - 2, r.top());
            FAdd->show();
        } else {
            FAdd->hide();
            FAddItem = nullptr;
        }
    }
    return QWidget::eventFilter(watched, event);
}
