/*
 * Covers the tools' start-up: it writes a translation template and runs the session that owns the
 * tool windows. To build the template it creates every registered window plus the options dialog,
 * collects their texts and every message text into a translation manager, then saves the result.
 * TToolsSession registers the OSC tool forms and its update service when it is constructed. Start
 * then hooks the main window's menu actions, found by their texts, and the options, report and
 * OSC-to-ASCII windows are created on first use and reused after that. DetachServer has to run
 * before the device layer stops.
 */
#include "app/tools/tools_start.h"

#include "app/model/options_localizer.h"
#include "app/model/plandek_options.h"
#include "app/model/report_mail.h"
#include "app/tools/formoptions.h"
#include "app/tools/formosctoascii.h"
#include "app/tools/formreport.h"
#include "app/tools/formupdate.h"
#include "app/tools/oscmethodeditor.h"
#include "core/resstrings.h"
#include "osc/d2xxunit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <iostream>
#include <vector>

namespace {

// A function-local static, so RegisterTemplateWindow can append factories before the first
// template is written, whatever the order of static initialisation.
std::vector<std::function<QWidget*()>>& templateWindows()
{
    static std::vector<std::function<QWidget*()>> list{
        [] { return static_cast<QWidget*>(new TFormAbout); },
        [] { return static_cast<QWidget*>(new TFormUpdate); },
        [] { return static_cast<QWidget*>(new TFormChangesLog); },
        [] { return static_cast<QWidget*>(new TFormReport(QString())); },
        [] { return static_cast<QWidget*>(new TFormOSCToASCII(nullptr, false)); },
        [] { return static_cast<QWidget*>(new TOSCFormLister); },
    };
    return list;
}

// Every rs() text of the program and model, collected from the sources at build time.
const char* const AllResStrings[] = {
#include "resstrings_catalogue.inc"
    nullptr};

// Every message text, so that a template lists them before they were ever shown.
void touchMessages()
{
    // Stops at the nullptr that ends AllResStrings.
    for (const char* const* t = AllResStrings; *t; ++t)
        rs(*t);
    rs(FTDIOpenFailedMessage);
    TReportSender::SuccessText();
    TReportSender::FailureText();
    // Requests help texts 0 to 4.
    for (int i = 0; i < 5; ++i)
        TFormOSCToASCII::HelpText(i);
}

// Builds a single QMimeData that carries both the XML under the OSC method format and the text as
// Latin-1 plain text; the clipboard takes ownership of it.
void writeClipboard(const TOSCClipboardData& data)
{
    auto* mime = new QMimeData;
    mime->setData(OSCMethodClipboardFormat(), data.xml);
    mime->setText(QString::fromLatin1(data.text));
    QApplication::clipboard()->setMimeData(mime);
}

} // namespace

// CreateOptionsLocalizer writes any load message into error, and that message is returned once the
// localizer is handed to the options.
QString LoadTranslations(TPlandekOptions& options)
{
    QString error;
    std::unique_ptr<TOptionsLocalizer> localizer = CreateOptionsLocalizer(DefaultTranslationFile(), &error);
    // Changes only the font family, which keeps size and style; components that are not widgets
    // are ignored.
    localizer->Manager().OnApplyFont = [](QObject* component, const QString& family) {
        if (auto* w = qobject_cast<QWidget*>(component)) {
            QFont f = w->font();
            f.setFamily(family);
            w->setFont(f);
        }
    };
    options.SetLocalizer(std::move(localizer));
    return error;
}

void RegisterTemplateWindow(std::function<QWidget*()> make) { templateWindows().push_back(std::move(make)); }

// Example: with args plandek --lan-template out.lan, at is 1 and 2 < 3, so the file is written to
// out.lan and 0 is returned. If the flag is last, 2 is returned, although *handled is still true.
int HandleLanTemplate(const QStringList& args, bool* handled)
{
    const qsizetype at = args.indexOf(QStringLiteral("--lan-template"));
    *handled = at >= 0;
    if (at < 0)
        return 0;
    if (at + 1 >= args.size()) {
        std::cerr << "plandek: --lan-template needs a file name\n";
        return 2;
    }
    RegisterOSCToolForms();
    TTranslationManager manager;
    {
        // Options in a scratch folder: the dialog needs some to show, the user's stay untouched.
        QTemporaryDir scratch;
        TPlandekOptions options(scratch.filePath(QStringLiteral("options.ini")));
        TFormOptions form(options);
        // Texts are read while the form is still alive.
        manager.AddFormTexts(&form);
    }
    for (const auto& make : templateWindows()) {
        // Each window is deleted as soon as its texts have been read.
        std::unique_ptr<QWidget> w(make());
        manager.AddFormTexts(w.get());
    }
    // This has to run before UsedResStrings is read, so that the texts it requests are counted as
    // used.
    touchMessages();
    try {
        for (const QString& text : UsedResStrings())
            manager.ResourceStrings().Add(text);
        // An ETranslationError thrown by Add or SaveToFile produces the message and exit code 1.
        manager.SaveToFile(args.at(at + 1));
    } catch (const ETranslationError& e) {
        std::cerr << "plandek: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

TToolsSession::TToolsSession(TToolsContext context, QObject* parent)
    : QObject(parent), FContext(std::move(context)), FNam(new QNetworkAccessManager(this))
{
    // With no options the update server is an empty string; the session is the parent of both the
    // network manager and the update service.
    FUpdates = new TUpdateService(FNam, FContext.Options ? FContext.Options->UpdateServer() : QString(), FContext.MainWindow, this);
    RegisterOSCToolForms();
}

// These windows are parented to the main window rather than the session, so they are deleted here
// explicitly; QPointer yields null for any window already gone, and deleting null does nothing.
TToolsSession::~TToolsSession()
{
    if (FFilter)
        qApp->removeEventFilter(FFilter);
    delete FOptionsForm.data();
    delete FReport.data();
    delete FOSCToASCII.data();
}

TFormOptions* TToolsSession::Options() const { return FOptionsForm; }
TFormOSCToASCII* TToolsSession::OSCToASCII() const { return FOSCToASCII; }

void TToolsSession::Start()
{
    if (FContext.Options) {
        FFilter = new TTranslationEventFilter(*FContext.Options, this);
        FFilter->Install();
    }
    // With no Action callback, or a text that matches no action, that command simply stays
    // unhooked; using this as the connection context ends the link when the session dies.
    auto hook = [this](const char* text, auto slot) {
        QAction* a = FContext.Action ? FContext.Action(QString::fromLatin1(text)) : nullptr;
        if (a)
            connect(a, &QAction::triggered, this, slot);
    };
    hook("Options", [this] { ShowOptions(); });
    hook("Search for updates", [this] { SearchForUpdates(true); });
    // The doubled ampersand is how Qt writes a literal & in a menu text, and the lookup has to
    // match it exactly.
    hook("Features && Bugs report", [this] { ShowReport(); });
    hook("OSC To ASCII Utility", [this] { ShowOSCToASCII(); });
    hook("About", [this] { ShowAbout(); });
    // The silent check runs only when network, options and the update option are all present, and
    // it passes false so no "no update" message appears.
    if (FContext.Network && FContext.Options && FContext.Options->GetSearchForUpdates())
        SearchForUpdates(false);
}

void TToolsSession::ShowOptions()
{
    if (!FContext.Options)
        return;
    if (!FOptionsForm) {
        FOptionsForm = new TFormOptions(*FContext.Options, FContext.MainWindow);
        FOptionsForm->OnStartUpdateCheck = [this] {
            if (FContext.Network)
                SearchForUpdates(false);
        };
    }
    // Refresh runs on every open, so a form that is reused shows the current options.
    FOptionsForm->Refresh();
    FOptionsForm->open();
}

void TToolsSession::SearchForUpdates(bool showNoUpdateMessage)
{
    if (!FContext.Network)
        return; // no network: no check
    FUpdates->Check(showNoUpdateMessage);
}

void TToolsSession::ShowReport()
{
    if (!FReport)
        FReport = new TFormReport(FContext.Options ? FContext.Options->MailRelay() : QString(), FContext.MainWindow);
    FReport->show();
    FReport->raise();
}

void TToolsSession::ShowOSCToASCII()
{
    if (!FOSCToASCII) {
        FOSCToASCII = new TFormOSCToASCII(FContext.Server, FContext.Network, FContext.MainWindow);
        // Makes it a top-level window even though the main window is its parent.
        FOSCToASCII->setWindowFlag(Qt::Window);
        FOSCToASCII->WriteClipboard = writeClipboard;
    }
    FOSCToASCII->show();
    FOSCToASCII->raise();
}

void TToolsSession::DetachServer()
{
    // Clearing the server here means an OSC-to-ASCII window created later gets a null server.
    FContext.Server = nullptr;
    if (FOSCToASCII)
        FOSCToASCII->DetachServer();
}

void TToolsSession::ShowAbout()
{
    // Built on the stack every time and shown modally.
    TFormAbout about(FContext.MainWindow);
    about.exec();
}
