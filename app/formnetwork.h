#pragma once
// The network view (every unit the device server knows, with commands to add one to the
// current group or update it) and the device library (every registered type by its group).

#include "app/model/project_list.h"
#include "devices/intf_vexo.h"

#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

class QLineEdit;
class QToolButton;
class QFrame;
class QLabel;
class TProjectInspector;

class TFormNetwork final : public QWidget, public IVexo_DeviceNotifier {
    Q_OBJECT
public:
    static constexpr int DeviceRole = Qt::UserRole + 1;
    TFormNetwork(TProjectList* list, TProjectInspector* inspector, QWidget* parent = nullptr);
    ~TFormNetwork() override;

    // Registers with the device server (which reports every listed device at once).
    void Attach(IVexo_Server* server);
    void Detach();
    bool ServerActive() const;
    void SetServerActive(bool on);

    void DeviceNotification(IVexo_Server* server, const Ref<IDevice>& device, bool removed) override;

    QTreeWidget* Tree() const { return FTree; }
    QLineEdit* Filter() const { return FFilter; }
    IDevice* DeviceOf(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* ItemOf(IDevice* device) const;
    // "+": puts a listed unit of no project into the current group and connects it.
    bool AddDevice(IDevice* device);
    // "^".
    void UpdateDevice(IDevice* device);
    // The information panel's lines for a device (the hidden address lines left out).
    static QStringList InfoLines(IDevice* device);
    // Visible items' texts, in order.
    QStringList VisibleNames() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFilter();
    void placeStrip(QTreeWidgetItem* item);

    TProjectList* FList;
    QPointer<TProjectInspector> FInspector;
    IVexo_Server* FServer = nullptr;
    Ref<TKanduObject> FKey;
    QTreeWidget* FTree;
    QLineEdit* FFilter;
    QWidget* FStrip;
    QToolButton* FAdd;
    QToolButton* FUpdate;
    QToolButton* FInfo;
    QFrame* FInfoPanel;
    QLabel* FInfoText;
    QTreeWidgetItem* FStripItem = nullptr;
    std::vector<std::pair<Ref<IDevice>, QTreeWidgetItem*>> FItems;
};

class TFormDevicesLibrary final : public QWidget {
    Q_OBJECT
public:
    static constexpr int TypeRole = Qt::UserRole + 1; // -1 on group items
    TFormDevicesLibrary(TProjectList* list, TProjectInspector* inspector, QWidget* parent = nullptr);
    // Rebuilds the tree from the registered types.
    void Rebuild();
    QTreeWidget* Tree() const { return FTree; }
    QLineEdit* Filter() const { return FFilter; }
    QTreeWidgetItem* TypeItem(const QString& name) const;
    // "+" or a double click on a type item: a new unlinked device of the type in the current
    // group, selected. None without a project.
    Ref<IInstance> AddType(int devType);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFilter();
    TProjectList* FList;
    QPointer<TProjectInspector> FInspector;
    QTreeWidget* FTree;
    QLineEdit* FFilter;
    QToolButton* FAdd;
    QTreeWidgetItem* FAddItem = nullptr;
};
