#pragma once
// The tools' part of the program's start: the translation file, the translation of new windows,
// the silent update check, and the menu commands of the tools' windows. The main window hands
// its menu actions over by their texts.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QAction;
class QNetworkAccessManager;
class QWidget;
class TFormOSCToASCII;
class TFormOptions;
class TFormReport;
class TPlandekOptions;
class TTranslationEventFilter;
class TUpdateService;
struct IVexo_Server;

// Loads "Plandek.lan" from the current folder into the options (English when it is missing or
// broken). Returns the load message of a broken file, to be shown once the window is up.
QString LoadTranslations(TPlandekOptions& options);

// "--lan-template OUT": writes a translation file with every window and message text of the
// tools and no languages. Returns the exit code; false in *handled when the argument is absent.
int HandleLanTemplate(const QStringList& args, bool* handled);
// The windows a template covers; the program adds its own before the template is written.
void RegisterTemplateWindow(std::function<QWidget*()> make);

struct TToolsContext {
    TPlandekOptions* Options = nullptr;
    QWidget* MainWindow = nullptr;
    IVexo_Server* Server = nullptr; // may be null
    std::function<QAction*(const QString& text)> Action; // the main window's menu action by text
    bool Network = true;            // false with PLANDEK_NO_NETWORK=1
};

class TToolsSession final : public QObject {
    Q_OBJECT
public:
    explicit TToolsSession(TToolsContext context, QObject* parent = nullptr);
    ~TToolsSession() override;
    // Hooks the menus, installs the translation filter, runs the start-up check when on.
    void Start();

    void ShowOptions();
    void SearchForUpdates(bool showNoUpdateMessage);
    void ShowReport();
    void ShowOSCToASCII();
    void ShowAbout();
    // The device layer is about to stop: nothing may keep its server.
    void DetachServer();

    TUpdateService* Updates() const { return FUpdates; }
    TFormOptions* Options() const;
    TFormOSCToASCII* OSCToASCII() const;

private:
    TToolsContext FContext;
    QNetworkAccessManager* FNam;
    TUpdateService* FUpdates;
    TTranslationEventFilter* FFilter = nullptr;
    QPointer<TFormOptions> FOptionsForm;
    QPointer<TFormReport> FReport;
    QPointer<TFormOSCToASCII> FOSCToASCII;
};
