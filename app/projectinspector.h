#pragma once
// The project inspector: the tree of projects, their groups and the devices in them, kept in
// step with the model through the instances' notifications, with a connection dot per device.

#include "app/model/project_list.h"

#include <QIcon>
#include <QPointer>
#include <QTreeWidget>

#include <map>
#include <vector>

class QFrame;
class QLineEdit;
class QCheckBox;
struct IDevice;

class TProjectInspector final : public QTreeWidget {
    Q_OBJECT
public:
    // The dot templates, by number.
    enum TDot { dotConnected = 0, dotDisconnected = 1, dotUnlinked = 2, dotLostSync = 3, dotNone = -1 };
    static QString DotText(int dot);
    static quint32 DotColour(int dot);
    static int DotFor(IInstance* instance);
    static constexpr int InstanceRole = Qt::UserRole + 1;
    static constexpr int DotRole = Qt::UserRole + 2;

    explicit TProjectInspector(TProjectList* list, QWidget* parent = nullptr);
    ~TProjectInspector() override;

    TProjectList* Projects() const { return FList; }
    // Selects the item of the instance or of its nearest ancestor with an item, and runs the
    // selection handling for the instance found.
    void SelectInstance(IInstance* instance);
    QTreeWidgetItem* ItemOf(IInstance* instance) const;
    static IInstance* InstanceOf(const QTreeWidgetItem* item);
    IInstance* SelectedInstance() const;

    // The context menu's visible entries for the selected item, in menu order.
    QStringList MenuEntries() const;
    // Runs a context-menu entry on the selected item.
    void RunCommand(const QString& entry);
    // The Delete key and F2.
    void DeleteSelected();
    void RenameSelected();
    // The rename editor: finishing with a text (empty changes nothing).
    void FinishRename(const QString& text);
    QLineEdit* RenameEdit() const { return FRenameEdit; }
    bool RenameEditorVisible() const;
    // The IP editor's "Change".
    bool ChangeIP(const QString& ip, const QString& mask, const QString& gateway, bool automatic);

    // Drag and drop inside the tree: whether the drop is allowed, and the drop itself.
    static bool CanDrop(IInstance* dragged, IInstance* target);
    bool dropItem(QTreeWidgetItem* dragged, QTreeWidgetItem* target);
    // A unit dragged from the network view onto a device item links it.
    bool dropUnit(IDevice* unit, QTreeWidgetItem* target);

    // The tree as text, one line per item ("  " per level, then the item text).
    QStringList Dump() const;
    // Editor forms opened for instances and still alive.
    int OpenFormCount() const;

    // Linking an unlinked project device to a listed unit of its type that belongs to no
    // project: the units it may take, and the link itself (after the user chose whose presets
    // count; false when refused or cancelled).
    static std::vector<Ref<IDevice>> LinkCandidates(IInstance* device);
    bool LinkToUnit(IInstance* device, IDevice* unit);
    static QString LinkQuestion(const QString& device, const QString& unit);

    // Finds the project device whose serial number is the hardware address (nested groups too).
    Ref<IDevice> DeviceFromDiscovery(const QString& hardwareAddress) const;

Q_SIGNALS:
    void itemsChanged();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // Adds the item of the instance with its subtree at the instance's place among its siblings.
    void addItemOf(const Ref<IInstance>& instance);
    // The item with its subtree, not yet in the tree.
    QTreeWidgetItem* buildItem(const Ref<IInstance>& instance);
    // The item's handlers; lists: a project or group, whose children are items too.
    void hookItem(QTreeWidgetItem* item, const Ref<IInstance>& instance, const Ref<IDevice>& device, bool lists);
    void removeItemOf(IInstance* instance);
    void forgetItem(QTreeWidgetItem* item);
    void updateDot(QTreeWidgetItem* item);
    void setDot(QTreeWidgetItem* item, int dot);
    static int dotOf(const Ref<IDevice>& device);
    void handleSelection(IInstance* instance, bool fromClick);
    void hideEditors();
    static bool qualifies(const Ref<IInstance>& instance);
    const QIcon& dotIcon(int dot);

    TProjectList* FList;
    Ref<TKanduObject> FKey; // handler owner on the instances' servers
    std::map<IInstance*, QTreeWidgetItem*> FItems;
    std::vector<QPointer<QObject>> FInstancesForms;
    QIcon FDots[4];
    bool FSelectionChanging = false;
    bool FDestroying = false;
    QFrame* FRenameFrame = nullptr;
    QLineEdit* FRenameEdit = nullptr;
    QFrame* FIPFrame = nullptr;
    QLineEdit* FIPEdits[3] = {};
    QCheckBox* FIPAuto = nullptr;
};
