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
    // Shows the window and opens the start file shortly after.
    void Start();

private:
    void stopNetwork();
    TAppArgs FArgs;
    std::unique_ptr<TMessageBoxPrompt> FPrompt;
    std::unique_ptr<TDialogFileChooser> FChooser;
    std::unique_ptr<TProjectList> FList;
    std::unique_ptr<TFormMain> FMain;
    Ref<TUndoJournal> FJournal;
    TEditorServices FEditors;
    TPlandekOptions* FOptions = nullptr;
    bool FNetwork = false;
};

// Discovery is off with PLANDEK_NO_NETWORK=1.
bool NetworkDisabledByEnvironment();
