/*
 * Builds the application's main window. On the left, a splitter holds the library and network tabs
 * above the project inspector. In the centre, a header and a scroll area host whichever instance
 * form ShowForm is given, with a strip of sent OSC messages below. The constructor installs the
 * window, cloner and graph painter as process-wide services, and the destructor removes each one
 * only if it is still this window's. File actions that would discard projects ask runChecked
 * first, and every open goes through OpenFile. The Undo and Redo entries are driven by callbacks
 * handed in through BindUndo.
 */
#include "app/formmain.h"

#include "app/formnetwork.h"
#include "app/formprogressmanager.h"
#include "app/model/project_file.h"
#include "app/projectinspector.h"
#include "core/progress_manager.h"
#include "core/resstrings.h"
#include "core/wait_helper.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"
#include "plandek_version.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The selected tab's caption in bold (without a style sheet, which would cost the start-up a
// style-sheet engine for one rule).
class TBoldSelectedTabStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        // Only the label of the selected tab changes; every other element is drawn by the base
        // style.
        if (element == CE_TabBarTabLabel && (option->state & State_Selected)) {
            QFont f = painter->font();
            f.setBold(true);
            // The painter is saved and restored, so the bold font does not carry over to the next
            // tab drawn.
            painter->save();
            painter->setFont(f);
            QProxyStyle::drawControl(element, option, painter, widget);
            painter->restore();
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget) const override
    {
        QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_TabBarTab)
            s.rwidth() += 8; // room for the bold caption
        return s;
    }
};

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setContentsMargins(3, 3, 3, 3);
    return l;
}

// Its pointer is the key under which the header's message handlers are registered, so followHeader
// can unregister all of them at once.
class TMainKey : public TKanduObject {
    KANDU_OBJECT("TMainKey")
protected:
    TMainKey() = default;
};

// Open accepts both suffixes, while Save As offers only .pkf.
const QString OpenFilter = QStringLiteral("Plandek Project (*.pkf *.pkj)");
const QString SaveFilter = QStringLiteral("Plandek Project (*.pkf)");
} // namespace

TFormMain::TFormMain(TProjectList* list, TRecentProjects recent, QWidget* parent)
    : QMainWindow(parent), FList(list), FRecent(std::move(recent)), FHeaderKey(Make<TMainKey>())
{
    setObjectName(QStringLiteral("FormMain"));
    FCurrentVersion = {PLANDEK_VERSION_MAJOR, PLANDEK_VERSION_MINOR, PLANDEK_VERSION_PATCH, PLANDEK_VERSION_TWEAK};
    FCloner = std::make_unique<TCloner>();
    FPainter = std::make_unique<TGraphPainter>();
    FClipboard = new TClipboardService(QGuiApplication::clipboard(), this);
    FIdle = new TIdleDispatcher(this);
    FIdle->SetFirst([](bool&) {}); // the copy-and-paste notices come from the clipboard's own signal
    SetCloner(FCloner.get());
    SetGraphPainter(FPainter.get());
    // The destructor clears each of these three only if it still points at this window's object.
    SetPlandekMain(this);

    buildLayout();
    buildMenus();
    RebuildRecent();
    setAcceptDrops(true);

    FProgress = new TFormProgressManager(this);
    FProgress->Attach();

    connect(FList, &TProjectList::currentFileChanged, this, &TFormMain::updateCaption);
    connect(FList, &TProjectList::elementsSkipped, this, [](int count, const QStringList&) {
        Prompt().ShowMessage(TProjectList::SkippedWarning(count));
    });
    updateCaption();
    // Ethernet is the starting copy format, matching the action checked in buildLayout.
    SetCopyFormatSerial(false);
    resize(1280, 800);
}

TFormMain::~TFormMain()
{
    // Listening stops first, so no sent-message callback reaches a window being destroyed.
    // ShowForm(nullptr) then hands the shown form back to its previous parent and unregisters the
    // header's handlers.
    ListenToSentMessages(false);
    ShowForm(nullptr);
    if (PlandekMain() == this)
        SetPlandekMain(nullptr);
    if (Cloner() == FCloner.get())
        SetCloner(nullptr);
    if (GraphPainter() == FPainter.get())
        SetGraphPainter(nullptr);
    delete FProgress.data();
}

void TFormMain::buildLayout()
{
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QSplitter(Qt::Vertical, split);
    FTabs = new QTabWidget(left);
    // The inspector is created without a parent and moved into its box below, after the box and
    // its title exist.
    FInspector = new TProjectInspector(FList, nullptr);
    FLibrary = new TFormDevicesLibrary(FList, FInspector, FTabs);
    FNetwork = new TFormNetwork(FList, FInspector, FTabs);
    FTabs->addTab(FLibrary, rs("Library"));
    FTabs->addTab(FNetwork, rs("Network"));
    // The tab bar does not take ownership of a style, so the style is parented to the tab widget
    // and is freed with it.
    auto* tabStyle = new TBoldSelectedTabStyle;
    tabStyle->setParent(FTabs);
    FTabs->tabBar()->setStyle(tabStyle);
    auto* inspectorBox = new QWidget(left);
    auto* il = new QVBoxLayout(inspectorBox);
    il->setContentsMargins(0, 0, 0, 0);
    auto* inspectorTitle = titleLabel(rs("PROJECT INSPECTOR"), inspectorBox);
    il->addWidget(inspectorTitle);
    il->addWidget(FInspector);
    FInspector->setParent(inspectorBox);
    il->addWidget(FInspector);
    left->addWidget(FTabs);
    left->addWidget(inspectorBox);
    left->setStretchFactor(0, 1);
    left->setStretchFactor(1, 1);

    auto* centre = new QWidget(split);
    auto* cl = new QVBoxLayout(centre);
    cl->setContentsMargins(0, 0, 0, 0);
    FHeader = titleLabel(rs("INSTANCE VIEWER"), centre);
    FHeader->setTextFormat(Qt::PlainText);
    cl->addWidget(FHeader);
    FScroll = new QScrollArea(centre);
    // The scroll area does not size the form; layoutClient does, which is how scroll bars appear
    // when a form's minimum size is larger than the view.
    FScroll->setWidgetResizable(false);
    FScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cl->addWidget(FScroll, 1);
    // The hint is a child of the viewport, not the area's widget, so it stays there while forms
    // come and go, and ShowForm only toggles it.
    FHint = new QLabel(rs("Select an instance in the project inspector to edit it"), FScroll->viewport());
    FHint->setAlignment(Qt::AlignCenter);
    FHint->setWordWrap(true);
    // The hint fills the viewport whatever resizes it (splitter, window, scroll bars).
    FScroll->viewport()->installEventFilter(this);

    // The history of sent messages.
    auto* strip = new QWidget(centre);
    auto* sl = new QHBoxLayout(strip);
    sl->setContentsMargins(2, 2, 2, 2);
    sl->addWidget(new QLabel(rs("OSC"), strip));
    FHistoryBox = new QComboBox(strip);
    FHistoryBox->setObjectName(QStringLiteral("OSCHistory"));
    FHistoryBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FHistoryBox->setMinimumContentsLength(40);
    sl->addWidget(FHistoryBox, 1);
    auto* copy = new QToolButton(strip);
    copy->setText(rs("Copy"));
    connect(copy, &QToolButton::clicked, this, &TFormMain::CopyHistoryEntry);
    sl->addWidget(copy);
    auto* formats = new QToolButton(strip);
    formats->setText(QStringLiteral("..."));
    formats->setPopupMode(QToolButton::InstantPopup);
    auto* fm = new QMenu(formats);
    // The group makes the two formats exclusive, so exactly one stays checked.
    auto* group = new QActionGroup(fm);
    QAction* eth = fm->addAction(rs("Ethernet Format"));
    QAction* ser = fm->addAction(rs("Serial Format"));
    for (QAction* a : {eth, ser}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    eth->setChecked(true);
    connect(eth, &QAction::triggered, this, [this] { SetCopyFormatSerial(false); });
    connect(ser, &QAction::triggered, this, [this] { SetCopyFormatSerial(true); });
    formats->setMenu(fm);
    sl->addWidget(formats);
    cl->addWidget(strip);

    split->addWidget(left);
    split->addWidget(centre);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({320, 960});
    setCentralWidget(split);
    layoutClient();
}

QAction* TFormMain::Action(const QString& text) const
{
    // Callers name entries by their English text; the menus show them translated.
    const QList<QAction*> actions = findChildren<QAction*>();
    // Example: for "Save", the translated text is tried first, then the English text, so lookups
    // still work for entries that have no translation.
    for (const QString& t : {rsText(text), text})
        for (QAction* a : actions)
            if (a->text() == t)
                return a;
    return nullptr;
}

void TFormMain::buildMenus()
{
    QMenu* file = menuBar()->addMenu(rs("File"));
    connect(file->addAction(rs("New")), &QAction::triggered, this, &TFormMain::FileNew);
    QAction* open = file->addAction(rs("Open"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &TFormMain::FileOpen);
    FRecentMenu = file->addMenu(rs("Recent"));
    FRecentMenuAction = FRecentMenu->menuAction();
    connect(file->addAction(rs("Open Sample Project")), &QAction::triggered, this, &TFormMain::FileOpenSample);
    QAction* save = file->addAction(rs("Save"));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, &TFormMain::FileSave);
    connect(file->addAction(rs("Save As")), &QAction::triggered, this, &TFormMain::FileSaveAs);
    connect(file->addAction(rs("Close Project")), &QAction::triggered, this, &TFormMain::FileCloseProject);
    file->addSeparator();
    connect(file->addAction(rs("Exit")), &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(rs("Edit"));
    FUndo = edit->addAction(rs("Undo"));
    FUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    FRedo = edit->addAction(rs("Redo"));
    FRedo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(FUndo, &QAction::triggered, this, [this] {
        // Each callback is checked before it is called. UndoChanged runs afterwards, so enabled
        // states and captions follow the new history.
        if (FUndoBinding.Undo && FUndoBinding.CanUndo && FUndoBinding.CanUndo())
            FUndoBinding.Undo();
        UndoChanged();
    });
    connect(FRedo, &QAction::triggered, this, [this] {
        if (FUndoBinding.Redo && FUndoBinding.CanRedo && FUndoBinding.CanRedo())
            FUndoBinding.Redo();
        UndoChanged();
    });
    edit->addSeparator();
    edit->addAction(rs("OSC To ASCII Utility"));
    edit->addAction(rs("Options"));

    QMenu* help = menuBar()->addMenu(rs("Help"));
    help->addAction(rs("Table of Contents"));
    help->addAction(rs("Search for updates"));
    help->addAction(rs("Features && Bugs report"));
    help->addAction(rs("About"));
    UndoChanged();
}

// ---------------------------------------------------------------------------------------------
// Undo

void TFormMain::BindUndo(TUndoBinding binding)
{
    FUndoBinding = std::move(binding);
    UndoChanged();
}

void TFormMain::UndoChanged()
{
    // A missing callback counts as nothing to undo or redo.
    bool canUndo = FUndoBinding.CanUndo && FUndoBinding.CanUndo();
    bool canRedo = FUndoBinding.CanRedo && FUndoBinding.CanRedo();
    FUndo->setEnabled(canUndo);
    FRedo->setEnabled(canRedo);
    QString u = canUndo && FUndoBinding.UndoText ? FUndoBinding.UndoText() : QString();
    QString r = canRedo && FUndoBinding.RedoText ? FUndoBinding.RedoText() : QString();
    // Example: an UndoText of "Gain" makes the entry read "Undo Gain"; without a text it stays
    // plain "Undo".
    FUndo->setText(u.isEmpty() ? rs("Undo") : rs("Undo %1").arg(u));
    FRedo->setText(r.isEmpty() ? rs("Redo") : rs("Redo %1").arg(r));
}

// ---------------------------------------------------------------------------------------------
// Files

void TFormMain::updateCaption()
{
    QString file = FList->CurrentFile();
    setWindowTitle(file.isEmpty() ? QStringLiteral("Plandek 2") : QStringLiteral("Plandek 2 - ") + file);
}

void TFormMain::SetRecent(TRecentProjects recent)
{
    FRecent = std::move(recent);
    RebuildRecent();
}

void TFormMain::RebuildRecent()
{
    FRecentMenu->clear();
    // A missing Count means no entries. A missing Max sets no limit beyond the count. Example:
    // count 8 and max 5 list 5 entries.
    int count = FRecent.Count ? FRecent.Count() : 0;
    int max = FRecent.Max ? FRecent.Max() : count;
    int shown = std::max(0, std::min(count, max));
    for (int i = 0; i < shown; ++i) {
        // Names and file names are shown as they are: "&" is not a mnemonic here.
        QString text = FRecent.Name(i) + QStringLiteral(" - ") + FRecent.File(i);
        QAction* a = FRecentMenu->addAction(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The index is captured; OpenRecent checks the range again when the entry is chosen.
        connect(a, &QAction::triggered, this, [this, i] { OpenRecent(i); });
    }
    // The whole Recent submenu is hidden while it has no entries.
    FRecentMenuAction->setVisible(shown > 0);
}

// True unless the user cancels the save-changes question.
bool TFormMain::runChecked() { return FList->SaveChangesCheck() != TPromptAnswer::Cancel; }

void TFormMain::showError(const std::exception& e) { Prompt().ShowMessage(QString::fromUtf8(e.what())); }

bool TFormMain::OpenFile(const QString& fileName)
{
    // Files that are not project files are refused without any question or error message.
    if (!IsOpenableProjectFile(fileName))
        return false;
    // The shown form is closed before loading, so it does not stay on instances the load replaces.
    ShowForm(nullptr);
    bool opened = false;
    try {
        // A load that throws shows the exception's message and counts as not opened.
        opened = FList->OpenFile(fileName);
    } catch (const std::exception& e) {
        showError(e);
        opened = false;
    }
    // Recent and the inspector are refreshed whether or not the open succeeded.
    RebuildRecent();
    FInspector->expandAll();
    if (opened)
        Q_EMIT fileOpened(fileName);
    return opened;
}

void TFormMain::FileNew()
{
    if (!runChecked())
        return;
    ShowForm(nullptr);
    // The file name is cleared, so the next Save goes to Save As.
    FList->SetCurrentFile(QString());
    FList->DestroyAllProjects();
    FList->CreateProject();
    FInspector->expandAll();
}

void TFormMain::FileOpen()
{
    if (!runChecked())
        return;
    IFileChooser* chooser = FileChooser();
    QString file = chooser ? chooser->OpenFileName(rs("Open"), OpenFilter) : QString();
    if (!file.isEmpty())
        OpenFile(file);
}

QString TFormMain::SamplesFolder() const
{
    QString shared = qEnvironmentVariable("PLANDEK_SHARED_APPDATA");
    if (shared.isEmpty())
        shared = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The environment variable, when set, overrides the generic data location as the base folder.
    return QDir(shared).filePath(QStringLiteral("Ondrel/Plandek 2/Demos"));
}

QString TFormMain::SampleProject() const
{
    // Installed (and in the build tree) beside the program.
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("samples/Demo.pkf"));
    return QFileInfo::exists(file) ? file : QString();
}

void TFormMain::FileOpenSample()
{
    if (!runChecked())
        return;
    // The demo shipped beside the program is opened directly; only without it does the user choose
    // from the samples folder.
    if (const QString demo = SampleProject(); !demo.isEmpty()) {
        OpenFile(demo);
        return;
    }
    IFileChooser* chooser = FileChooser();
    // Only the dialog-based chooser can be given a starting directory; other choosers open
    // wherever they would.
    if (auto* dialogs = dynamic_cast<TDialogFileChooser*>(chooser))
        dialogs->SetNextDirectory(SamplesFolder());
    QString file = chooser ? chooser->OpenFileName(rs("Open Sample Project"), OpenFilter) : QString();
    if (!file.isEmpty())
        OpenFile(file);
}

void TFormMain::FileSave()
{
    // A project never saved has no file name, so Save turns into Save As.
    if (FList->CurrentFile().isEmpty()) {
        FileSaveAs();
        return;
    }
    FList->Save();
    RebuildRecent();
}

void TFormMain::FileSaveAs()
{
    IFileChooser* chooser = FileChooser();
    QString file = chooser ? chooser->SaveFileName(rs("Save As"), SaveFilter) : QString();
    if (file.isEmpty())
        return;
    QString previous = FList->CurrentFile();
    // The project suffix is added to the chosen name. If saving fails, the previous name comes
    // back, so the caption does not name a file that was not written.
    FList->SetCurrentFile(WithProjectSuffix(file));
    if (!FList->Save())
        FList->SetCurrentFile(previous);
    RebuildRecent();
}

void TFormMain::FileCloseProject()
{
    if (!runChecked())
        return;
    ShowForm(nullptr);
    FList->SetCurrentFile(QString());
    FList->DestroyAllProjects();
}

void TFormMain::OpenRecent(int index)
{
    // The index is checked and the file name read before asking about unsaved changes.
    if (!FRecent.File || index < 0 || index >= (FRecent.Count ? FRecent.Count() : 0))
        return;
    QString file = FRecent.File(index);
    if (!runChecked())
        return;
    OpenFile(file);
}

bool TFormMain::DropFiles(const QStringList& files)
{
    if (files.isEmpty())
        return false;
    // A drop discards the open projects like Open does: ask first.
    if (!runChecked())
        return false;
    return OpenFile(files.front());
}

void TFormMain::StartWith(const QString& fileName)
{
    // However the file fares, the session ends up with at least one project.
    bool opened = !fileName.isEmpty() && OpenFile(fileName);
    if (!opened || FList->ProjectsCount() == 0) {
        if (FList->ProjectsCount() == 0)
            FList->CreateProject();
    }
    FInspector->expandAll();
}

void TFormMain::dragEnterEvent(QDragEnterEvent* e)
{
    // Any drag that carries URLs is accepted here; dropEvent keeps only local files.
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* e)
{
    QStringList files;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile())
            files << u.toLocalFile();
    // The drop is accepted even without local files; DropFiles then returns false on the empty
    // list.
    e->acceptProposedAction();
    // Not inside the drag's own event handling: the question box runs its own loop.
    QMetaObject::invokeMethod(this, [this, files] { DropFiles(files); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Forms

void TFormMain::ShowForm(QObject* form)
{
    // Showing the form that is already shown does nothing; nullptr always passes and clears the
    // view.
    if (form == FShowedForm && form)
        return;
    if (QWidget* old = qobject_cast<QWidget*>(FShowedForm.data())) {
        // takeWidget keeps the scroll area from deleting the old form, which is hidden and
        // returned to the parent it had before.
        if (FScroll->widget() == old)
            FScroll->takeWidget();
        old->hide();
        old->setParent(FShowedFormParent);
    }
    followHeader(nullptr);
    FShowedForm = form;
    auto* w = qobject_cast<QWidget*>(form);
    if (w) {
        // The form's current parent is stored, so it can be handed back when another form replaces
        // it.
        FShowedFormParent = w->parentWidget();
        FScroll->setWidget(w);
        w->show();
        if (IInstOwned* owned = InstOwnedOf(form))
            followHeader(owned->GetInstOwner());
    } else {
        // Objects that are not widgets are treated as no form, so the hint shows.
        FShowedForm = nullptr;
    }
    FHint->setVisible(!FShowedForm);
    layoutClient();
    // The inspector's selection follows the instance whose form is shown.
    if (FShowedOwner)
        FInspector->SelectInstance(FShowedOwner);
}

void TFormMain::followHeader(IInstance* owner)
{
    // The previous instance's header handlers are removed by key before new ones are registered.
    if (FShowedOwner)
        if (Ref<IMsgServer> s = FShowedOwner->GetMsgServer())
            s->UnregisterMsgOwner(FHeaderKey.get());
    FShowedOwner = owner;
    if (!owner) {
        FHeader->setText(rs("INSTANCE VIEWER"));
        return;
    }
    FHeader->setText(owner->GetNameLong());
    Ref<IMsgServer> s = owner->GetMsgServer();
    // Renaming the shown instance updates the header text.
    s->RegisterMsgHandler(MsgInstanceName, [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
        if (FShowedOwner)
            FHeader->setText(FShowedOwner->GetNameLong());
    }, FHeaderKey.get());
    s->RegisterMsgHandler(MsgInstanceDestroying, [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
        // When the shown instance is being destroyed, the header drops it, unregisters its
        // handlers and shows the default title.
        if (Supports<IInstance>(MsgParam<Ref<TKanduObject>>(p, 0)).get() == FShowedOwner)
            followHeader(nullptr);
    }, FHeaderKey.get());
}

QString TFormMain::HeaderText() const { return FHeader->text(); }
bool TFormMain::HintVisible() const { return !FHint->isHidden(); }

void TFormMain::layoutClient()
{
    FHint->resize(FScroll->viewport()->size());
    auto* w = qobject_cast<QWidget*>(FShowedForm.data());
    if (!w)
        return;
    // Only limits above zero apply, and the maximum wins over the minimum. Example: a viewport 800
    // wide with MinWidth 1000 sizes the form 1000 wide and the area scrolls; a MaxWidth of 600
    // sizes it 600 wide.
    QSize area = FScroll->maximumViewportSize();
    int width = area.width(), height = area.height();
    if (auto* c = dynamic_cast<ISizeConstraint*>(FShowedForm.data())) {
        if (c->MinWidth() > 0)
            width = std::max(width, c->MinWidth());
        if (c->MinHeight() > 0)
            height = std::max(height, c->MinHeight());
        if (c->MaxWidth() > 0)
            width = std::min(width, c->MaxWidth());
        if (c->MaxHeight() > 0)
            height = std::min(height, c->MaxHeight());
    }
    w->resize(width, height);
}

void TFormMain::Relayout() { layoutClient(); }

bool TFormMain::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == FScroll->viewport() && e->type() == QEvent::Resize)
        FHint->resize(FScroll->viewport()->size());
    return QMainWindow::eventFilter(watched, e);
}

void TFormMain::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    layoutClient();
}

void TFormMain::ShowInstance(IInstance* instance) { FInspector->SelectInstance(instance); }

void TFormMain::ChangeChildsParent(QObject* fromParent, QObject* toParent, bool rescalable)
{
    ChangeChildsParentWidgets(qobject_cast<QWidget*>(fromParent), qobject_cast<QWidget*>(toParent), rescalable);
}

void TFormMain::RegisterApplicationIdleHandler(const void* handler, TApplicationIdleHandler proc)
{
    FIdle->Register(handler, std::move(proc));
}

void TFormMain::UnregisterApplicationIdleHandler(const void* handler) { FIdle->Unregister(handler); }

// ---------------------------------------------------------------------------------------------
// OSC history

void TFormMain::ListenToSentMessages(bool on)
{
    Ref<IOSCServerList> list = OSCServerList();
    // Nothing happens without a server list or when the requested state is already set.
    if (!list || on == FListening)
        return;
    FListening = on;
    if (on)
        list->SetOSCOnMethodSent([this](IOSCServer*, const Ref<IOSCMethod>& m) { MethodSent(m); });
    else
        list->SetOSCOnMethodSent(nullptr);
}

void TFormMain::MethodSent(const Ref<IOSCMethod>& method)
{
    // Methods that are null or have no name are not recorded.
    if (!method || method->OSCMethodName().isEmpty())
        return;
    // At most five, newest first. Transfers send hundreds of messages a second: the list is kept
    // here in O(1) and the drop-down shows it once the burst lets the event loop run.
    if (FOSCMethodsToCopy.size() > size_t(HistoryMax - 1))
        FOSCMethodsToCopy.pop_back();
    FOSCMethodsToCopy.push_front(method);
    // Only the first method of a burst queues a refresh; the flag stops more calls until that
    // refresh has run.
    if (!FHistoryPending) {
        FHistoryPending = true;
        QMetaObject::invokeMethod(this, &TFormMain::refreshHistory, Qt::QueuedConnection);
    }
}

void TFormMain::refreshHistory()
{
    // History and CopyHistoryEntry call this directly, and the flag turns the queued call that
    // follows into a no-op.
    if (!FHistoryPending)
        return;
    FHistoryPending = false;
    FHistoryBox->clear();
    for (const Ref<IOSCMethod>& m : FOSCMethodsToCopy)
        FHistoryBox->addItem(m->ToString());
    // The newest entry is selected; with no entries nothing is selected.
    FHistoryBox->setCurrentIndex(FOSCMethodsToCopy.empty() ? -1 : 0);
}

QStringList TFormMain::History()
{
    // The pending refresh runs first, so the list reflects every method recorded so far.
    refreshHistory();
    QStringList items;
    for (int i = 0; i < FHistoryBox->count(); ++i)
        items << FHistoryBox->itemText(i);
    return items;
}

void TFormMain::SetCopyFormatSerial(bool serial)
{
    FSerialFormat = serial;
    SetOSCHexMarker("0x");
    SetOSCSerialFormat(serial);
}

void TFormMain::CopyHistoryEntry()
{
    refreshHistory();
    int i = FHistoryBox->currentIndex();
    // The refresh above rebuilt the box from the same deque in the same order, so the box index is
    // also the deque index.
    if (i < 0 || i >= int(FOSCMethodsToCopy.size()))
        return;
    TOSCClipboardData data = OSCMethodToClipboard(*FOSCMethodsToCopy[size_t(i)]);
    FClipboard->SetData({{OSCMethodClipboardFormat(), data.xml}}, QString::fromLatin1(data.text));
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void TFormMain::closeEvent(QCloseEvent* e)
{
    // A close that arrives once shutdown has started is accepted without asking again.
    if (FClosing) {
        e->accept();
        return;
    }
    // Never while an operation runs (a load, a transfer); never when the user cancels.
    if (ProgressInProgress() || !runChecked()) {
        e->ignore();
        return;
    }
    // Set before the teardown, so a close that arrives while it runs is accepted straight away.
    FClosing = true;
    ShowForm(nullptr);
    FList->DestroyAllProjects();
    // Devices finish their disconnection traffic.
    if (ShutdownDrainMs > 0)
        PauseProcessingEvents(ShutdownDrainMs);
    // The network is detached only after the drain, so devices can still send their disconnection
    // traffic.
    FNetwork->Detach();
    if (OnStopNetwork)
        OnStopNetwork();
    ListenToSentMessages(false);
    if (FProgress)
        FProgress->deleteLater();
    e->accept();
}
