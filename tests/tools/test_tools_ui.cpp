// The tools' windows, offscreen: options dialog, translation of new windows, update offer, report.
#include "app/model/options_localizer.h"
#include "app/model/plandek_options.h"
#include "app/tools/formoptions.h"
#include "app/tools/formosctoascii.h"
#include "app/tools/oscmethodeditor.h"
#include "app/tools/tools_start.h"
#include "core/lookup3.h"
#include "app/tools/formreport.h"
#include "app/tools/formupdate.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QToolBox>
#include <QTreeWidget>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Processes events until done() or the deadline.
bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    // done is called again after the loop, so it must give the same answer on repeated calls.
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(ToolsUI, OptionsDialog)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("options.ini"));
    // The options are bound to an ini file inside the temporary directory.
    TPlandekOptions options(file);
    // The localizer has one language, so the combo shows English (Default) plus Deutsch, two
    // items.
    auto localizer = std::make_unique<TOptionsLocalizer>();
    localizer->Manager().AddLanguage(QStringLiteral("Deutsch"));
    options.SetLocalizer(std::move(localizer));
    options.SetSearchForUpdates(false);
    // The file must exist with content before the edits, so the refused clicks can be checked
    // against it byte for byte.
    ASSERT_TRUE(options.Save());

    TFormOptions form(options);
    QStringList messages;
    int checks = 0;
    form.ShowMessage = [&](const QString& m) { messages << m; };
    form.OnStartUpdateCheck = [&] { ++checks; };
    form.show();
    ASSERT_EQ(form.LanguageBox()->count(), 2);
    EXPECT_EQ(form.LanguageBox()->itemText(0), QStringLiteral("English (Default)"));
    EXPECT_EQ(form.LanguageBox()->currentIndex(), 0);
    EXPECT_EQ(form.PointsEdit()->text(), QStringLiteral("500"));

    // Bonjour on: the multicast box is disabled and keeps its value.
    form.MCastBox()->setChecked(true);
    // With Bonjour checked, the multicast box is disabled but keeps its checked state. Both end
    // checked, which gives "1 1" in the ini below.
    form.BonjourBox()->setChecked(true);
    EXPECT_FALSE(form.MCastBox()->isEnabled());
    EXPECT_TRUE(form.MCastBox()->isChecked());
    form.BonjourBox()->setChecked(false);
    EXPECT_TRUE(form.MCastBox()->isEnabled());
    form.BonjourBox()->setChecked(true);

    // A refused point number: the message, nothing stored, the dialog still open with its edits.
    const QByteArray before = readFile(file);
    // 5 and 19 are below 20, 1001 is above 1000, and "abc" and the empty text are not numbers.
    // Each gives exactly one message and leaves the dialog open and the file unchanged.
    for (const char* bad : {"5", "19", "1001", "abc", ""}) {
        messages.clear();
        form.PointsEdit()->setText(QString::fromLatin1(bad));
        form.OkButton()->click();
        EXPECT_EQ(messages, QStringList{QStringLiteral("Graph points must be a number between 20 and 1000.")}) << bad;
        EXPECT_TRUE(form.isVisible()) << bad;
        EXPECT_EQ(readFile(file), before) << bad;
    }
    EXPECT_TRUE(form.BonjourBox()->isChecked());

    // Accepted: every value reaches options.ini, the dialog closes, switching the search on checks.
    form.PointsEdit()->setText(QStringLiteral("500"));
    form.LanguageBox()->setCurrentIndex(1);
    form.SearchUpdatesBox()->setChecked(true);
    form.HardwareAccelBox()->setChecked(false);
    // " 20 " is accepted: the blanks are trimmed, and 20 is the lowest value allowed.
    form.PointsEdit()->setText(QStringLiteral(" 20 "));
    messages.clear();
    form.OkButton()->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    // The update search went from off to on, which starts exactly one check.
    EXPECT_EQ(checks, 1);
    // Reads the ini file with interpolation off and key case kept. The expected output is the
    // language name, search on, hardware acceleration off, Bonjour on, multicast on and 20 points.
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import configparser,sys\n"
                             "p=configparser.ConfigParser(interpolation=None)\n"
                             "p.optionxform=str\n"
                             "p.read(sys.argv[1],encoding='utf-8')\n"
                             "d=p['Default']\n"
                             "print(d['Language'],d['SearchUpdates'],d['EnableHardwareAccel'],d['UseBonjour'],"
                             "d['ForceMCastResponse'],d['DefaultFreqPointCount'])"),
              file});
    // If python3 cannot be started, waitForFinished returns false and the assertion stops the
    // test.
    ASSERT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), QByteArray("Deutsch 1 0 1 1 20")) << py.readAllStandardError().constData();

    // Searching already on: Ok starts no second check.
    form.show();
    // The search was already on, so there is no off-to-on change and no second check.
    form.OkButton()->click();
    EXPECT_EQ(checks, 1);
}

TEST(ToolsUI, NewWindowsAreTranslatedOnce)
{
    QTemporaryDir dir;
    {
        // The language chosen in an earlier run.
        TPlandekOptions earlier(dir.filePath(QStringLiteral("options.ini")));
        // Stores Language=de in the Default section. earlier is destroyed before options reads the
        // same file.
        ASSERT_TRUE(earlier.SetSetting(QStringLiteral("Default"), QStringLiteral("Language"), QStringLiteral("de"), nullptr));
        ASSERT_TRUE(earlier.Save());
    }
    TPlandekOptions options(dir.filePath(QStringLiteral("options.ini")));
    auto localizer = std::make_unique<TOptionsLocalizer>();
    TTranslationManager& m = localizer->Manager();
    // The language is added before SetLocalizer, which makes the saved language active.
    m.AddLanguage(QStringLiteral("de"));
    TTranslatedForm* about = m.AddForm(QStringLiteral("TFormAbout"));
    about->FindOrCreate(QStringLiteral("windowTitle"), QStringLiteral("About"))->SetTranslation(0, QStringLiteral("Über"));
    about->FindOrCreate(QStringLiteral("btnClose.text"), QStringLiteral("Close"))->SetTranslation(0, QStringLiteral("Schließen"));
    // This entry would rename the button. findChild below still finds it by its old name, so
    // objectName is not translated.
    about->FindOrCreate(QStringLiteral("btnClose.objectName"), QStringLiteral("btnClose"))->SetTranslation(0, QStringLiteral("x"));
    options.SetLocalizer(std::move(localizer)); // at start: the saved language becomes active

    auto existing = std::make_unique<TFormAbout>();
    TTranslationEventFilter filter(options);
    // Install translates a window that already exists. Later windows are translated when they are
    // shown and events are processed.
    filter.Install(); // a window that exists already
    EXPECT_EQ(existing->windowTitle(), QStringLiteral("Über"));

    TFormAbout fresh;
    fresh.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Über"));
    auto* close = fresh.findChild<QPushButton*>(QStringLiteral("btnClose"));
    ASSERT_TRUE(close); // a property off the list is left alone
    EXPECT_EQ(close->text(), QStringLiteral("Schließen"));
    // Once: a text the window sets later is not overwritten when it is shown again.
    fresh.setWindowTitle(QStringLiteral("Changed"));
    fresh.hide();
    fresh.show();
    QCoreApplication::processEvents();
    // A second show leaves the text the window set itself, so each window is translated only once.
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Changed"));
    // A window class without a table is untouched.
    TFormChangesLog log;
    log.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.windowTitle(), QStringLiteral("Changes Log"));
    // Detaches the filter from the application so it does not act on windows in later tests.
    qApp->removeEventFilter(&filter);
}

TEST(ToolsUI, UpdateResults)
{
    QNetworkAccessManager nam;
    QWidget window;
    // The base address is also the start of the download address checked at the end.
    TUpdateService service(&nam, QStringLiteral("https://127.0.0.1:9"), &window);
    // A short poll interval, so a held offer is retried within milliseconds once InProgress
    // returns false.
    service.Timing.HeldResultPollMs = 10;
    QStringList messages;
    QList<QUrl> opened;
    bool progress = false;
    service.ShowMessage = [&](const QString& m) { messages << m; };
    service.OpenUrl = [&](const QUrl& u) { opened << u; };
    service.InProgress = [&] { return progress; };

    TUpdateResult none;
    none.Result = TUpdateResult::None;
    // A None result gives a message only when the second argument is true.
    service.Present(none, false);
    EXPECT_TRUE(messages.isEmpty());
    service.Present(none, true);
    EXPECT_EQ(messages, QStringList{QStringLiteral("There is no new version available")});
    TUpdateResult failed;
    failed.Error = QStringLiteral("refused");
    // An error result gives no message even with true, and opens no window.
    service.Present(failed, true);
    EXPECT_EQ(messages.size(), 1); // errors are silent
    EXPECT_FALSE(service.OfferWindow());

    TUpdateResult offer;
    offer.Result = TUpdateResult::Offer;
    offer.CurrentVersion = QStringLiteral("2.1.0.1");
    offer.Document.NewVersion = QStringLiteral("2.2.0.0");
    offer.Document.ChangesLog = {{QStringLiteral("2.2.0.0"), {{QStringLiteral("<i>New</i>"), {QStringLiteral("<b>bold</b> & <a href=\"x\">link</a>")}}}}};
    // While InProgress returns true, the offer is held and no window opens, even after events are
    // processed.
    progress = true; // held while a progress run goes on
    service.Present(offer, false);
    EXPECT_TRUE(service.HoldsResult());
    EXPECT_FALSE(service.OfferWindow());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(service.OfferWindow());
    progress = false;
    // After progress goes false, the poll opens the window within 5 s.
    ASSERT_TRUE(waitFor([&] { return service.OfferWindow() != nullptr; }, 5000));
    TFormUpdate* form = service.OfferWindow();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("New Version Available"));
    EXPECT_EQ(form->CurrentLabel()->text(), QStringLiteral("Current Version: 2.1.0.1"));
    EXPECT_EQ(form->NewLabel()->text(), QStringLiteral("New Version: 2.2.0.0"));
    // The version labels are plain text. The changes tree shows markup as literal characters, not
    // rendered.
    EXPECT_EQ(form->CurrentLabel()->textFormat(), Qt::PlainText);
    QTreeWidget* tree = form->ChangesLog()->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* section = tree->topLevelItem(0)->child(0);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->text(0), QStringLiteral("<i>New</i>"));
    EXPECT_EQ(section->child(0)->text(0), QStringLiteral("<b>bold</b> & <a href=\"x\">link</a>"));

    // Download opens the fixed https address, never one from the document, and closes the window.
    form->DownloadButton()->click();
    // The address is the service's base plus a fixed path, never a link taken from the document.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://127.0.0.1:9/productos/Docs/Software/PlandekSetup.exe"))});
    // The window is closed and freed, and OfferWindow returns null afterwards.
    EXPECT_TRUE(waitFor([&] { return service.OfferWindow() == nullptr; }, 5000)); // closed and freed
}

TEST(ToolsUI, ReportFailureKeepsDialogOpen)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    // The port was free a moment ago and nothing listens on it now, so sending there fails.
    closed.close(); // nobody listens there now

    TFormReport form(QStringLiteral("127.0.0.1:%1").arg(port));
    QStringList messages;
    form.ShowMessage = [&](const QString& m) { messages << m; };
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Bugs and features Report"));
    EXPECT_EQ(form.KindBox()->currentText(), QStringLiteral("Bug report"));
    form.TitleEdit()->setText(QStringLiteral("It broke"));
    form.DescriptionEdit()->setPlainText(QStringLiteral("Steps"));
    form.SendButton()->click();
    // The send button is disabled while the report is being sent.
    EXPECT_FALSE(form.SendButton()->isEnabled());
    // Waits up to the 20 s default for the failure message.
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{TReportSender::FailureText()});
    // The dialog stays open with its text and the button enabled again, so the report can be sent
    // once more.
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.SendButton()->isEnabled());
    EXPECT_EQ(form.TitleEdit()->text(), QStringLiteral("It broke"));
}

TEST(ToolsUI, AboutBox)
{
    TFormAbout about;
    // The label is a fixed prefix followed by ProgramVersion().
    EXPECT_EQ(about.TextLabel()->text(), QStringLiteral("Plandek Designer v. ") + ProgramVersion());
    EXPECT_TRUE(about.findChild<QPushButton*>(QStringLiteral("btnClose")));
}

namespace {
// The gain command's leading LiveMode argument is not shown in the editor table, as the row checks
// below confirm.
const TOSCMethodFootprint GainFootprint{"/out*/gain", "TfFF", "Output Gain", "Output channel gain",
                                        "LiveMode;Value;Muted;Inverted", "Live or Edit;Gain in dB;Mute;Polarity",
                                        "oh;m;m;m", "Channel", "Output Channel"};
const TOSCMethodFootprint NameFootprint{"/name", "s", "Set Name", "The unit's name", "Text", "New name"};
// Index 0 is the name command and index 1 the gain command. The device's method list keeps this
// order.
const TOSCMethodFootprint* const Footprints[] = {&NameFootprint, &GainFootprint};
} // namespace

TEST(ToolsUI, OSCToASCII)
{
    RegisterOSCToolForms();
    TDevInfo info;
    // The factory returns an empty Ref because only the device's info is used. The type is
    // unregistered at the end so later tests do not see it.
    info.DevType = 231;
    info.Name = QStringLiteral("Test Amp");
    info.OSCMethods = Footprints;
    info.OSCMethodsCount = 2;
    RegisterDeviceType(info, [](const TDevInfo&) { return Ref<IDevice>(); });

    TFormOSCToASCII form(nullptr, false);
    QList<TOSCClipboardData> copies;
    form.WriteClipboard = [&](const TOSCClipboardData& d) { copies << d; };
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Nubra OSC to ASCII"));
    EXPECT_TRUE(form.EthernetEdit()->text().isEmpty()); // no command yet
    const int typeIndex = form.TypesBox()->findText(QStringLiteral("Test Amp"));
    ASSERT_GE(typeIndex, 0);
    form.TypesBox()->setCurrentIndex(typeIndex);
    auto* editor = qobject_cast<TFormOSCDeviceMethodsLister*>(form.MethodsLister()->Form());
    ASSERT_TRUE(editor);
    // Runs the lister's pending start-up work so that MethodsBox is filled before it is read.
    editor->FlushStartup();
    ASSERT_EQ(editor->MethodsBox()->count(), 2);
    EXPECT_FALSE(editor->MethodsBox()->isHidden());
    editor->MethodsBox()->setCurrentIndex(1);
    // Rows: the channel, then the visible arguments only; the hidden flag is not shown.
    ASSERT_EQ(editor->Table()->rowCount(), 4);
    EXPECT_EQ(editor->Table()->item(1, 0)->text(), QStringLiteral("Value"));
    // Column 2 is read-only and column 3 takes typed values.
    EXPECT_FALSE(editor->Table()->item(1, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(editor->Table()->item(1, 3)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(editor->NoParametersLabel()->isHidden());
    // Typing a value updates both lines at once, and changes the first visible argument.
    editor->SetValue(0, QStringLiteral("2"));
    editor->SetValue(1, QStringLiteral("-3"));
    // The Ethernet line lists the types after the hidden flag ("fFF") and the value with two
    // decimals. The serial line wraps the same text in "#" and "\".
    EXPECT_EQ(form.EthernetEdit()->text(), QStringLiteral("//out2/gain;fFF;-3.00;"));
    EXPECT_EQ(form.SerialEdit()->text(), QStringLiteral("#//out2/gain;fFF;-3.00;\\"));
    EXPECT_TRUE(editor->OSCMethod()->OSCParameters(0)->AsBool()); // the hidden flag keeps its value
    EXPECT_FLOAT_EQ(editor->OSCMethod()->OSCParameters(1)->AsFloat(), -3.0f);

    // Serial is copied first, so copies[0] holds the serial text.
    form.CopySerial();
    form.CopyEthernet();
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[0].text, QByteArray("#//out2/gain;fFF;-3.00;\\"));
    EXPECT_EQ(copies[1].text, QByteArray("//out2/gain;fFF;-3.00;"));
    // The XML part of the copy parses back into a method.
    EXPECT_TRUE(OSCMethodFromClipboard(copies[0].xml));

    // A command without parameters: "No parameters".
    editor->MethodsBox()->setCurrentIndex(0);
    EXPECT_EQ(editor->Table()->rowCount(), 1);
    // With no methods, the selector is hidden and the "No parameters" label is shown.
    editor->SetOSCMethods(nullptr, 0);
    EXPECT_TRUE(editor->MethodsBox()->isHidden());
    EXPECT_FALSE(editor->NoParametersLabel()->isHidden());

    // Help: the panel, five sections, the texts as written.
    form.SetHelpVisible(true);
    EXPECT_TRUE(form.HelpBox()->isVisible());
    // The help panel has five sections, and the fifth is Connection.
    EXPECT_EQ(form.HelpBox()->count(), 5);
    EXPECT_EQ(form.HelpBox()->itemText(4), QStringLiteral("Connection"));
    EXPECT_TRUE(TFormOSCToASCII::HelpText(0).endsWith(QLatin1String("the device requieres to execute it.")));
    EXPECT_TRUE(TFormOSCToASCII::HelpText(2).startsWith(
        QLatin1String("In this section, the command's info is displayed along with the command's parameters.")));
    form.SetHelpVisible(false);
    EXPECT_FALSE(form.HelpBox()->isVisible());
    UnregisterDeviceType(231);
}

TEST(ToolsUI, OSCMethodsListWindow)
{
    RegisterOSCToolForms();
    // Needs the form registration above, or no lister form is returned.
    Ref<IOSCMethodListerForm> lister = OSCSlots().NewMethodListerForm();
    ASSERT_TRUE(lister && lister->Form() && lister->OSCMethodsEditor());
    auto* form = qobject_cast<TOSCFormLister*>(lister->Form());
    ASSERT_TRUE(form);
    auto make = [](const char* ch) {
        Ref<IOSCMethod> m = NewOSCMethod();
        m->FromFootprint(GainFootprint, {QString::fromLatin1(ch)});
        return m;
    };
    lister->SetMethods({make("1"), make("2"), make("3")});
    // Setting the methods does not mark the list as modified.
    EXPECT_FALSE(lister->IsModified());
    EXPECT_EQ(form->List()->count(), 3);
    // Selecting shows a copy in the editor: edits there change the list only through Replace.
    form->Select(1);
    Ref<IOSCMethod> shown = lister->OSCMethodsEditor()->OSCMethod();
    ASSERT_TRUE(shown);
    EXPECT_NE(shown.get(), lister->Methods()[1].get());
    // The edit goes to the shown copy. The list line keeps Channel=2 until Replace copies the edit
    // back.
    shown->SetOSCNameParametersValueTx(0, QStringLiteral("7"));
    EXPECT_TRUE(form->List()->item(1)->text().contains(QLatin1String("Channel=2")));
    form->Replace();
    EXPECT_TRUE(form->List()->item(1)->text().contains(QLatin1String("Channel=7")));
    EXPECT_TRUE(lister->IsModified());
    int saves = 0;
    // The callback already sees the list as unmodified, so the mark is cleared before it runs.
    lister->SetOnMethodsSave([&](void*) { ++saves; EXPECT_FALSE(lister->IsModified()); });
    form->Save();
    EXPECT_EQ(saves, 1);
    // Paste through the clipboard drops the hidden flag; a refused add changes nothing.
    QByteArray clip = OSCMethodToClipboard(*make("4")).xml;
    // The clipboard read is injected, so the system clipboard is not touched.
    form->ReadClipboard = [&] { return clip; };
    form->Paste();
    ASSERT_EQ(lister->Methods().size(), 4u);
    // The pasted method has three parameters (the hidden flag is dropped) and becomes the selected
    // row, 3.
    EXPECT_EQ(lister->Methods()[3]->OSCParameterCount(), 3);
    EXPECT_EQ(form->List()->currentRow(), 3);
    lister->SetOnCanAddMethod([](IOSCMethodListerForm*, bool& can, const Ref<IOSCMethod>&) { can = false; });
    // Saving first means an unchanged IsModified afterwards shows that the refused add set no
    // mark.
    form->Save();
    lister->AddMethod(make("5"));
    EXPECT_EQ(lister->Methods().size(), 4u);
    EXPECT_FALSE(lister->IsModified());
    // Delete the last: the new last is selected.
    form->Select(3);
    form->Delete();
    // Deleting the last row, 3, selects the new last row, 2.
    EXPECT_EQ(form->List()->currentRow(), 2);
    EXPECT_EQ(lister->MethodsCopy().size(), 3u);
}

TEST(ToolsUI, LanTemplate)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("template.lan"));
    bool handled = false;
    // Without --lan-template it returns 0 and leaves handled false.
    EXPECT_EQ(HandleLanTemplate({QStringLiteral("plandek")}, &handled), 0);
    EXPECT_FALSE(handled);
    ASSERT_EQ(HandleLanTemplate({QStringLiteral("plandek"), QStringLiteral("--lan-template"), file}, &handled), 0);
    EXPECT_TRUE(handled);
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
    ASSERT_TRUE(xmllint.waitForFinished(30000));
    EXPECT_EQ(xmllint.exitCode(), 0);

    TTranslationManager m;
    m.LoadFromFile(file);
    // The template has no languages. It lists the tool windows' texts in English and the dialog's
    // message keyed by its TextHash.
    EXPECT_EQ(m.GetLanguagesCount(), 0);
    TTranslatedForm* options = m.FormByName(QStringLiteral("TFormOptions"));
    ASSERT_TRUE(options);
    ASSERT_TRUE(options->Find(QStringLiteral("btnOk.text")));
    EXPECT_EQ(options->Find(QStringLiteral("btnOk.text"))->DefaultTranslation(), QStringLiteral("Ok"));
    EXPECT_EQ(options->Find(QStringLiteral("windowTitle"))->DefaultTranslation(), QStringLiteral("Options"));
    for (const char* cls : {"TFormAbout", "TFormUpdate", "TFormChangesLog", "TFormReport", "TFormOSCToASCII", "TOSCFormLister"})
        EXPECT_TRUE(m.FormByName(QString::fromLatin1(cls))) << cls;
    const QString message = QStringLiteral("Graph points must be a number between 20 and 1000.");
    const TTranslation* t = m.ResourceStrings().Find(QString::number(TextHash(message)));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->DefaultTranslation(), message);
}

TEST(ToolsUI, SessionHooksMenusAndStartsInEnglishOnABrokenFile)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // The temporary directory is current while LoadTranslations runs. The old directory is
    // restored right after.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QFile lan(dir.filePath(QStringLiteral("Plandek.lan")));
    ASSERT_TRUE(lan.open(QIODevice::WriteOnly));
    // Two strings share ID 7 with different texts, so loading is refused.
    lan.write("\xEF\xBB\xBF<T>\n<Languages Count=\"1\" Font=\"\">\nde\n</Languages>\n<Resourcestrings>\n"
              "<Strings Count=\"2\">\n<String0 StrID=\"7\" Default=\"Yes\" de=\"Ja\"/>\n"
              "<String1 StrID=\"7\" Default=\"No\" de=\"Nein\"/>\n</Strings>\n</Resourcestrings>\n</T>\n");
    lan.close();
    TPlandekOptions options(dir.filePath(QStringLiteral("options.ini")));
    const QString error = LoadTranslations(options);
    QDir::setCurrent(old);
    EXPECT_TRUE(error.contains(QLatin1String("Duplicated ID for \"No\" and \"Yes\""))) << error.toStdString();
    // No translations are loaded, so the session starts in English.
    EXPECT_EQ(options.TranslationsCount(), 0);

    QMainWindow window;
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
    QMenu* help = window.menuBar()->addMenu(QStringLiteral("Help"));
    // "&&" in a menu text stands for a literal "&". The lookup below compares these texts exactly.
    QList<QAction*> actions{edit->addAction(QStringLiteral("OSC To ASCII Utility")), edit->addAction(QStringLiteral("Options")),
                            help->addAction(QStringLiteral("Search for updates")),
                            help->addAction(QStringLiteral("Features && Bugs report"))};
    TToolsContext context;
    context.Options = &options;
    context.MainWindow = &window;
    // With no network, no update check starts, either at start or from the menu action.
    context.Network = false;
    context.Action = [&](const QString& text) -> QAction* {
        for (QAction* a : actions)
            if (a->text() == text)
                return a;
        // An unknown text yields null.
        return nullptr;
    };
    TToolsSession session(context);
    session.Start();
    EXPECT_FALSE(session.Updates()->Checker().IsRunning()); // no network: no check at start
    actions[2]->trigger();
    EXPECT_FALSE(session.Updates()->Checker().IsRunning());
    actions[1]->trigger();
    ASSERT_TRUE(session.Options());
    EXPECT_TRUE(session.Options()->isVisible());
    // Closes the options dialog before the next action opens a window.
    session.Options()->reject();
    actions[0]->trigger();
    ASSERT_TRUE(session.OSCToASCII());
    EXPECT_TRUE(session.OSCToASCII()->isVisible());
    actions[3]->trigger();
    // The report dialog is created as a child of the main window, which is how findChild reaches
    // it.
    auto* report = window.findChild<TFormReport*>();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isVisible());
}

int main(int argc, char** argv)
{
    // QApplication is created first, because the widget tests need it. InitGoogleTest then takes
    // its own flags out of argv.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
