#pragma once
// The main window: library and network view over the project inspector, the instance viewer,
// the history of sent OSC messages and the menus; it offers the application services and runs
// start-up and shutdown.

#include "app/app_services.h"
#include "app/model/project_list.h"

#include <QMainWindow>
#include <QPointer>

#include <deque>
#include <memory>

class QComboBox;
class QLabel;
class QMenu;
class QScrollArea;
class QTabWidget;
class QToolButton;
class TProjectInspector;
class TFormNetwork;
class TFormDevicesLibrary;
class TFormProgressManager;
#include "app/formprogressmanager.h"
struct IOSCMethod;
struct IOSCServer;

// The recent projects as the settings keep them (names and files, newest first).
struct TRecentProjects {
    std::function<int()> Count;
    std::function<int()> Max;
    std::function<QString(int)> Name;
    std::function<QString(int)> File;
};

// Undo and redo as the undo journal offers them; Changed is set by the window to hear of changes.
struct TUndoBinding {
    std::function<bool()> CanUndo;
    std::function<bool()> CanRedo;
    std::function<QString()> UndoText;
    std::function<QString()> RedoText;
    std::function<bool()> Undo;
    std::function<bool()> Redo;
};

class TFormMain;

// Binds the Edit menu to an undo journal (CanUndo, CanRedo, UndoText, RedoText, Undo, Redo and
// an OnChanged notice): the actions follow the journal's changes. The journal must outlive the
// binding (until another is bound).
template <class TJournal>
void BindUndoJournal(TFormMain& main, TJournal& journal);

class TFormMain final : public QMainWindow, public IPlandekMain {
    Q_OBJECT
public:
    static constexpr int HistoryMax = 5;

    // The window uses the project list, the clipboard service and the recent list it is given.
    TFormMain(TProjectList* list, TRecentProjects recent = {}, QWidget* parent = nullptr);
    ~TFormMain() override;

    // IPlandekMain
    void ShowForm(QObject* form) override;
    void ShowInstance(IInstance* instance) override;
    QObject* ShowedForm() const override { return FShowedForm; }
    void ChangeChildsParent(QObject* fromParent, QObject* toParent, bool rescalable) override;
    void SetInfo(const QString&) override {}
    TVersion Version() const override { return FCurrentVersion; }
    void RegisterApplicationIdleHandler(const void* handler, TApplicationIdleHandler proc) override;
    void UnregisterApplicationIdleHandler(const void* handler) override;
    void Relayout() override;

    // The commands of the menus.
    void FileNew();
    void FileOpen();
    void FileOpenSample();
    void FileSave();
    void FileSaveAs();
    void FileCloseProject();
    void OpenRecent(int index);
    // Opens a ".pkj"/".pkf" file that exists (no save-changes check); false when refused.
    bool OpenFile(const QString& fileName);
    // Dropped files: the first one opens after the save-changes check.
    bool DropFiles(const QStringList& files);
    // The one-shot start: argv[1] or a new project.
    void StartWith(const QString& fileName);

    void BindUndo(TUndoBinding binding);
    // The journal's change notice.
    void UndoChanged();
    void SetRecent(TRecentProjects recent);
    void RebuildRecent();

    // The OSC history.
    void MethodSent(const Ref<IOSCMethod>& method);
    // The drop-down's entries (brought up to date first).
    QStringList History();
    void SetCopyFormatSerial(bool serial);
    void CopyHistoryEntry();
    // Registers with the OSC server list's sent-message event (and leaves it again).
    void ListenToSentMessages(bool on);

    // Parts, for tests and scripts.
    TProjectInspector* Inspector() const { return FInspector; }
    TFormNetwork* Network() const { return FNetwork; }
    TFormDevicesLibrary* Library() const { return FLibrary; }
    TFormProgressManager* ProgressForm() const { return FProgress; }
    TIdleDispatcher* Idle() const { return FIdle; }
    TClipboardService* Clipboard() const { return FClipboard; }
    QMenu* RecentMenu() const { return FRecentMenu; }
    QAction* UndoAction() const { return FUndo; }
    QAction* RedoAction() const { return FRedo; }
    QAction* Action(const QString& text) const;
    QString HeaderText() const;
    bool HintVisible() const;
    QTabWidget* Tabs() const { return FTabs; }
    QScrollArea* ClientArea() const { return FScroll; }
    QString SamplesFolder() const;
    // The sample project beside the program, empty when it is not there.
    QString SampleProject() const;
    TProjectList* Projects() const { return FList; }
    // How long the shutdown lets devices finish their disconnection traffic (ms).
    int ShutdownDrainMs = 100;
    // Called at shutdown after the projects are gone (stops the device layer).
    std::function<void()> OnStopNetwork;

Q_SIGNALS:
    void fileOpened(const QString& fileName);

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildMenus();
    void buildLayout();
    void updateCaption();
    void afterLoad();
    void showError(const std::exception& e);
    void layoutClient();
    void refreshHistory();
    void followHeader(IInstance* owner);
    bool runChecked(); // the save-changes check: false on Cancel

    TProjectList* FList;
    TRecentProjects FRecent;
    TVersion FCurrentVersion;
    TProjectInspector* FInspector = nullptr;
    TFormNetwork* FNetwork = nullptr;
    TFormDevicesLibrary* FLibrary = nullptr;
    QPointer<TFormProgressManager> FProgress;
    TIdleDispatcher* FIdle = nullptr;
    TClipboardService* FClipboard = nullptr;
    std::unique_ptr<TCloner> FCloner;
    std::unique_ptr<TGraphPainter> FPainter;
    QTabWidget* FTabs = nullptr;
    QLabel* FHeader = nullptr;
    QLabel* FHint = nullptr;
    QScrollArea* FScroll = nullptr;
    QPointer<QObject> FShowedForm;
    QPointer<QWidget> FShowedFormParent;
    IInstance* FShowedOwner = nullptr;
    Ref<TKanduObject> FHeaderKey;
    QComboBox* FHistoryBox = nullptr;
    std::deque<Ref<IOSCMethod>> FOSCMethodsToCopy;
    bool FSerialFormat = false;
    bool FHistoryPending = false;
    QMenu* FRecentMenu = nullptr;
    QAction* FRecentMenuAction = nullptr;
    QAction* FUndo = nullptr;
    QAction* FRedo = nullptr;
    TUndoBinding FUndoBinding;
    bool FClosing = false;
    bool FListening = false;
};

template <class TJournal>
void BindUndoJournal(TFormMain& main, TJournal& journal)
{
    TUndoBinding b;
    b.CanUndo = [&journal] { return journal.CanUndo(); };
    b.CanRedo = [&journal] { return journal.CanRedo(); };
    b.UndoText = [&journal] { return journal.UndoText(); };
    b.RedoText = [&journal] { return journal.RedoText(); };
    b.Undo = [&journal] { return journal.Undo(); };
    b.Redo = [&journal] { return journal.Redo(); };
    journal.OnChanged = [&main] { main.UndoChanged(); };
    main.BindUndo(std::move(b));
}
