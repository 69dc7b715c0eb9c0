/*
 * Builds and tears down one application run. The constructor loads translations, installs the
 * prompt and file chooser, and registers the device models and editor forms. It then creates the
 * project list and main window, starts the device layer unless networking is off, and wires the
 * tools session and the undo journal. Start shows the window and opens the start file on a short
 * timer. The destructor undoes these steps in an order that keeps each part's users gone before
 * the part itself. The trace environment variable makes start-up write lines to stderr.
 */
#include "app/app_start.h"

#include "app/app_services.h"
#include "app/formmain.h"
#include "app/formnetwork.h"
#include "app/formdelay.h"
#include "app/formgain.h"
#include "app/formeqparametric.h"
#include "app/formmixer.h"
#include "app/formlimitercompressor.h"
#include "app/formxover.h"
#include "app/formtarvo.h"
#include "app/formzone.h"
#include "app/formprogressmanager.h"
#include "tools/testtypes/test_device_types.h"
#include "models/model_types.h"
#include "app/model/plandek_options.h"
#include "app/model/project_list.h"
#include "app/projectinspector.h"
#include "app/tools/tools_start.h"
#include "devices/vexo_server.h"
#include "instances/nh_undo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <cstdio>

namespace {
// Unset or non-numeric values read as 0, so only an exact 1 enables tracing.
bool tracing() { return qEnvironmentVariableIntValue("PLANDEK_TRACE") == 1; }

void trace(const QByteArray& line)
{
    if (!tracing())
        return;
    // Flushed at once, so the lines can be read while the program keeps running.
    std::fprintf(stderr, "plandek: %s\n", line.constData());
    std::fflush(stderr);
}

// Writes the first-paint line once the window's first paint is done.
class TFirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !FDone) {
            FDone = true;
            // Deferred to the next event-loop turn, so the line is written after the paint event
            // has been handled, not before it.
            QTimer::singleShot(0, this, [this] {
                trace("first-paint");
                deleteLater();
            });
            // Removed after the first paint so later paints pay nothing. Returning false always
            // lets the paint go through.
            watched->removeEventFilter(this);
        }
        return false;
    }
    bool FDone = false;
};

int itemCount(QTreeWidget* tree)
{
    int n = 0;
    // The iterator visits nested items too, so the count covers the whole tree and not only the
    // top level.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ++n;
    return n;
}
} // namespace

bool NetworkDisabledByEnvironment() { return qEnvironmentVariableIntValue("PLANDEK_NO_NETWORK") == 1; }

TAppArgs TAppArgs::Parse(const QStringList& args)
{
    TAppArgs a;
    // Index 0, the program name, is skipped. For prog a --no-network b, File is a, NoNetwork is
    // set, and b is ignored.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--no-network"))
            a.NoNetwork = true;
        else if (a.File.isEmpty())
            a.File = args[i];
    }
    return a;
}

TAppSession::TAppSession(const TAppArgs& args, TPlandekOptions* options) : FArgs(args), FOptions(options)
{
    // The translations come before any window, so every window and menu is built translated.
    if (FOptions)
        FTranslationError = LoadTranslations(*FOptions);
    // The lambdas read FMain each time they are called, so boxes shown before the window exists
    // get no parent and later ones attach to it.
    FPrompt = std::make_unique<TMessageBoxPrompt>([this]() -> QWidget* { return reinterpret_cast<QWidget*>(FMain.get()); });
    FChooser = std::make_unique<TDialogFileChooser>([this]() -> QWidget* { return reinterpret_cast<QWidget*>(FMain.get()); });
    SetPrompt(FPrompt.get());
    SetFileChooser(FChooser.get());
    // The device models, then the light test types, as plandek-cli offers them.
    RegisterDeviceModels();
    RegisterTestDeviceTypesOnRequest();
    TFormZone::Register();
    TFormGain::Register(&FEditors);
    // Blocks take their form class when made: registered before any exists, filled below.
    TFormTarvo::Register(&FEditors);
    TFormXOver::Register(&FEditors);
    TFormLimiterCompressor::Register(&FEditors);
    TFormDelay::Register(&FEditors);
    TFormEQParametric::Register(&FEditors);
    TFormMixer::Register(&FEditors);
    FList = std::make_unique<TProjectList>();
    // Without options the recent-project callbacks stay empty.
    TRecentProjects recent;
    if (FOptions) {
        recent.Count = [o = FOptions] { return o->ReopenProjectsCount(); };
        recent.Max = [o = FOptions] { return o->ReopenProjectsMax(); };
        recent.Name = [o = FOptions](int i) { return o->ReopenProjectName(i); };
        recent.File = [o = FOptions](int i) { return o->ReopenProjectFile(i); };
        ConnectRecentProjects(*FList, *FOptions);
    }
    FMain = std::make_unique<TFormMain>(FList.get(), recent);
    IVexo_Server* server = nullptr;
    // Networking is off if either the command-line flag or the environment variable says so.
    if (!FArgs.NoNetwork && !NetworkDisabledByEnvironment()) {
        StartDeviceLayer(FOptions ? FOptions->DiscoveryMode() : 0);
        FNetwork = true;
        // A server is attached only when a getter is set and it returns one. Otherwise the tools
        // get a null server.
        if (GetVexoServer)
            if (Ref<IVexo_Server> s = GetVexoServer()) {
                server = s.get();
                FMain->Network()->Attach(server);
            }
    }
    // The tools hook their menu entries, translate the windows and, unless switched off or
    // without network, check for a new version silently.
    TToolsContext tools;
    tools.Options = FOptions;
    tools.MainWindow = FMain.get();
    tools.Server = server;
    tools.Action = [m = FMain.get()](const QString& text) { return m->Action(text); };
    tools.Network = FNetwork;
    FTools = std::make_unique<TToolsSession>(std::move(tools));
    FTools->Start();
    // Stopping the network from the window goes through the session, so the tools detach before
    // the device layer stops.
    FMain->OnStopNetwork = [this] { stopNetwork(); };
    // One journal for the run; a load, New and Close start it afresh.
    FJournal = Make<TUndoJournal>();
    FList->SetJournal(FJournal.get());
    BindUndoJournal(*FMain, *FJournal);
    // The block editors reach the clipboard and the journal through these.
    FEditors.Clipboard = FMain->Clipboard();
    FEditors.Journal = FJournal.get();
    // The window is the context, so these connections end when the window is destroyed.
    QObject::connect(FList.get(), &TProjectList::currentFileChanged, FMain.get(), [this] { FJournal->Clear(); });
    QObject::connect(FList.get(), &TProjectList::projectRemoved, FMain.get(), [this] { FJournal->Clear(); });
    FMain->ListenToSentMessages(true);
}

TUndoJournal* TAppSession::Journal() const { return FJournal.get(); }

TAppSession::~TAppSession()
{
    // The tools go first, since they hold the main window and the server.
    FTools.reset();
    if (FMain) {
        FMain->Network()->Detach();
        // Unbinding the undo actions keeps the window from calling the journal while it is
        // cleared.
        FMain->BindUndo({});
    }
    if (FJournal) {
        // Its steps name places in the list, which goes first.
        FJournal->OnChanged = nullptr;
        FJournal->Clear();
        FList->SetJournal(nullptr);
    }
    // stopNetwork does nothing if the network was never started or was already stopped.
    stopNetwork();
    FMain.reset();
    // The editor-form registrations are cleared after the window goes, so no form still refers to
    // these editor services.
    TFormGain::Register(nullptr);
    TFormTarvo::Register(nullptr);
    TFormXOver::Register(nullptr);
    TFormLimiterCompressor::Register(nullptr);
    TFormDelay::Register(nullptr);
    TFormEQParametric::Register(nullptr);
    TFormMixer::Register(nullptr);
    FList.reset();
    // The prompt and chooser are unset before their members are destroyed after this body.
    SetPrompt(nullptr);
    SetFileChooser(nullptr);
}

void TAppSession::stopNetwork()
{
    if (!FNetwork)
        return;
    // The flag is cleared first, so a second call, from the window or from the destructor, returns
    // at once.
    FNetwork = false;
    if (FTools)
        FTools->DetachServer();
    StopDeviceLayer();
}

void TAppSession::Start()
{
    // The filter's parent is the window. It deletes itself after its first paint, or goes with the
    // window otherwise.
    FMain->installEventFilter(new TFirstPaint(FMain.get()));
    FMain->showMaximized();
    if (!FTranslationError.isEmpty())
        QTimer::singleShot(0, FMain.get(), [error = FTranslationError] { Prompt().ShowMessage(error); });
    QTimer::singleShot(10, FMain.get(), [this] {
        // Counted once the tree is on screen (a start file loads in steps).
        auto traceOpened = [this] {
            QTimer::singleShot(0, FMain.get(), [this] {
                FMain->Inspector()->viewport()->repaint();
                trace("opened " + QByteArray::number(itemCount(FMain->Inspector())));
            });
        };
        if (tracing()) {
            // The connection handle is shared with its own lambda, so the slot can disconnect
            // itself after the first openFinished.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(FMain.get(), &TFormMain::openFinished, FMain.get(), [once, traceOpened](bool) {
                QObject::disconnect(*once);
                traceOpened();
            });
        }
        FMain->StartWith(FArgs.File);
        // When StartWith finished without starting a stepwise load, the tree is counted at once
        // instead of waiting for a signal.
        if (tracing() && !FMain->Loading())
            traceOpened();
    });
}

void RegisterMainTemplateWindows()
{
    RegisterTemplateWindow([] {
        // The list goes with the window (a child deleted after the window's own parts).
        auto* list = new TProjectList;
        auto* main = new TFormMain(list);
        list->setParent(main);
        return static_cast<QWidget*>(main);
    });
    RegisterTemplateWindow([] { return static_cast<QWidget*>(new TFormProgressManager); });
}
