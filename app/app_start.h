#pragma once
// Program start and end around the main window: services, device layer, the start file and the
// start-up trace lines. main() and the widget tests run the same steps.

#include <QString>
#include <QStringList>

#include <memory>

#include "core/system_intfclasses.h"
#include "app/blockedits.h"

class TFormMain;
class TProjectList;
class TMessageBoxPrompt;
class TDialogFileChooser;
class TPlandekOptions;
class TUndoJournal;
class TToolsSession;

struct TAppArgs {
    bool NoNetwork = false;
    QString File;
    // Reads "[--no-network] [FILE]" after Qt took its own arguments.
    static TAppArgs Parse(const QStringList& args);
};

class TAppSession {
public:
    // The options are read before the application object exists (rendering mode); the session
    // uses them for discovery and the recent list.
    TAppSession(const TAppArgs& args, TPlandekOptions* options);
    ~TAppSession();
    TFormMain* Main() const { return FMain.get(); }
    TProjectList* Projects() const { return FList.get(); }
    // The edits of this run, behind Edit "Undo"/"Redo".
    TUndoJournal* Journal() const;
    bool NetworkStarted() const { return FNetwork; }
    // Options, update check, report, OSC to ASCII and About behind the menus.
    TToolsSession* Tools() const { return FTools.get(); }
    // The load message of a translation file that did not load (empty when it loaded or is absent).
    QString TranslationError() const { return FTranslationError; }
    // Shows the window and opens the start file shortly after; a translation file that did not
    // load is reported once the window is up.
    void Start();

private:
    void stopNetwork();
    TAppArgs FArgs;
    std::unique_ptr<TMessageBoxPrompt> FPrompt;
    std::unique_ptr<TDialogFileChooser> FChooser;
    std::unique_ptr<TProjectList> FList;
    std::unique_ptr<TFormMain> FMain;
    Ref<TUndoJournal> FJournal;
    std::unique_ptr<TToolsSession> FTools;
    TEditorServices FEditors;
    TPlandekOptions* FOptions = nullptr;
    QString FTranslationError;
    bool FNetwork = false;
};

// Discovery is off with PLANDEK_NO_NETWORK=1.
bool NetworkDisabledByEnvironment();

// The main window and its own windows for "--lan-template", so the template lists their texts.
void RegisterMainTemplateWindows();
