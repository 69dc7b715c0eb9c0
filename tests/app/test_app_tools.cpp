// The program's start with the tools: menu entries open their windows, a translation file in the
// current folder translates the menus, a broken one is reported and leaves English. Run by
// test_app_tools.py, which serves the update document over https on loopback.
#include "app/app_start.h"
#include "app/formmain.h"
#include "app/model/localizer3.h"
#include "app/model/plandek_options.h"
#include "app/model/update_check.h"
#include "app/tools/formoptions.h"
#include "app/tools/formosctoascii.h"
#include "app/tools/formreport.h"
#include "app/tools/formupdate.h"
#include "app/tools/oscmethodeditor.h"
#include "app/tools/tools_start.h"
#include "app/projectinspector.h"
#include "app_test_support.h"
#include "core/lookup3.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTableWidget>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// This runs the event loop in slices of up to 20 ms until done holds or ms have passed. The last
// call to done decides the result, so a condition that is met right at the deadline still counts.
bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// This flattens the menu bar one level deep: each top entry's text, followed by its items without
// separators. Every top action must have a menu, because top->menu() is used unchecked.
QStringList menuTexts(TFormMain* main)
{
    QStringList texts;
    for (QAction* top : main->menuBar()->actions()) {
        texts << top->text();
        for (QAction* a : top->menu()->actions())
            if (!a->isSeparator())
                texts << a->text();
    }
    return texts;
}

// A folder that is the current one for the test's life, holding the options and maybe a ".lan".
struct StartFolder {
    QTemporaryDir dir;
    // Members are initialized before the constructor body runs, so old still holds the folder that
    // was current before the switch.
    QString old = QDir::currentPath();
    StartFolder() { QDir::setCurrent(dir.path()); }
    // The destructor body runs before dir is destroyed, so the old folder is current again before
    // the temporary folder is removed.
    ~StartFolder() { QDir::setCurrent(old); }
    QString path(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        // ASSERT inside a void helper ends only this helper, not the test; a failed open still
        // marks the test as failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

struct ToolsStart : ::testing::Test {
    StartFolder folder;
    TScriptedPrompt prompt;
    std::unique_ptr<TPlandekOptions> options;
    std::unique_ptr<TAppSession> session;

    // options.ini is written only when ini is non-empty, but the options are always read from that
    // path; with no file they load from a missing file.
    void start(bool network, const QByteArray& ini = {})
    {
        if (!ini.isEmpty())
            folder.write(QStringLiteral("options.ini"), ini);
        options = std::make_unique<TPlandekOptions>(folder.path(QStringLiteral("options.ini")));
        TAppArgs args;
        args.NoNetwork = !network;
        session = std::make_unique<TAppSession>(args, options.get());
        session->Main()->ShutdownDrainMs = 0;
        // The test's prompt replaces the one the session sets, so it must be installed after the
        // session is constructed.
        SetPrompt(&prompt); // after the session's own, so its messages are recorded
        session->Start();
        // This lets work queued by Start run before the test inspects the window.
        QCoreApplication::processEvents();
    }
    // The main window is closed before the session goes. The options are freed last because the
    // session holds a raw pointer to them.
    void TearDown() override
    {
        if (session)
            session->Main()->close();
        session.reset();
        options.reset();
    }
    TFormMain* main() const { return session->Main(); }
    QAction* action(const char* english) const
    {
        // The action is looked up by its English name, even when its shown text is translated.
        QAction* a = main()->Action(QString::fromLatin1(english));
        // EXPECT rather than ASSERT reports the missing name and returns null; callers that
        // trigger the result at once need it to exist.
        EXPECT_TRUE(a) << english;
        return a;
    }
};

TEST_F(ToolsStart, MenuEntriesOpenTheirWindows)
{
    // The test script sets this variable to the loopback update server's address.
    const QByteArray server = qgetenv("PLANDEK_TEST_UPDATE_SERVER");
    ASSERT_FALSE(server.isEmpty()) << "run by test_app_tools.py";
    // The silent check is off so that only the menu's check reaches the server.
    start(true, "[Default]\r\nSearchUpdates=0\r\nUpdateServer=" + server + "\r\n");
    ASSERT_TRUE(session->Tools());

    action("Options")->trigger();
    ASSERT_TRUE(session->Tools()->Options());
    EXPECT_TRUE(session->Tools()->Options()->isVisible());
    EXPECT_TRUE(session->Tools()->Options()->isModal());
    // Reject closes the modal options dialog so that the next action can run.
    session->Tools()->Options()->reject();

    action("OSC To ASCII Utility")->trigger();
    ASSERT_TRUE(session->Tools()->OSCToASCII());
    EXPECT_TRUE(session->Tools()->OSCToASCII()->isVisible());
    EXPECT_TRUE(session->Tools()->OSCToASCII()->Server()); // the network is on
    EXPECT_EQ(session->Tools()->OSCToASCII()->windowTitle(), QStringLiteral("Nubra OSC to ASCII"));

    action("Features && Bugs report")->trigger();
    // The report window is found as a child of the main window, not through Tools.
    auto* report = main()->findChild<TFormReport*>();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isVisible());
    report->close();

    // The about box runs modally: look at it from inside its loop, then close it.
    QString aboutText;
    // The zero timer fires inside the modal loop that trigger() starts. Accepting ends that loop,
    // so trigger() returns with aboutText filled.
    QTimer::singleShot(0, [&] {
        if (auto* about = qobject_cast<TFormAbout*>(QApplication::activeModalWidget())) {
            aboutText = about->TextLabel()->text();
            about->accept();
        }
    });
    action("About")->trigger();
    // The expected text is built from ProgramVersion, so the check keeps working across versions.
    EXPECT_EQ(aboutText, QStringLiteral("Plandek Designer v. ") + ProgramVersion());

    // The server offers a newer version than this program's.
    action("Search for updates")->trigger();
    // The update check runs asynchronously; the test waits up to the default 20 s for the offer
    // window.
    ASSERT_TRUE(waitFor([&] { return session->Tools()->Updates()->OfferWindow() != nullptr; }));
    EXPECT_TRUE(session->Tools()->Updates()->OfferWindow()->isVisible());
    session->Tools()->Updates()->OfferWindow()->close();

    // Closing the window stops the device layer, which frees its server: the tool lets go first.
    main()->close();
    EXPECT_FALSE(session->NetworkStarted());
    EXPECT_FALSE(session->Tools()->OSCToASCII()->Server());
}

TEST_F(ToolsStart, TranslationFileInTheCurrentFolderTranslatesTheMenus)
{
    TTranslationManager m;
    // AddLanguage gives "de" index 0, which SetTranslation uses below.
    m.AddLanguage(QStringLiteral("de"));
    for (auto [en, de] : {std::pair{"File", "Datei"}, std::pair{"Options", "Optionen"}, std::pair{"Help", "Hilfe"},
                          std::pair{"Search for updates", "Nach Updates suchen"}, std::pair{"Create Group", "Gruppe anlegen"}})
        m.ResourceStrings().Add(QString::fromLatin1(en))->SetTranslation(0, QString::fromLatin1(de));
    // The file is saved in the start folder, which is the current folder, before start(), so the
    // session finds it when it starts.
    m.SaveToFile(folder.path(QStringLiteral("Plandek.lan")));

    // Language=de in the options selects the language from the .lan file.
    start(false, "[Default]\r\nLanguage=de\r\n");
    EXPECT_TRUE(session->TranslationError().isEmpty()) << session->TranslationError().toStdString();
    const QStringList texts = menuTexts(main());
    for (const char* t : {"Datei", "Optionen", "Hilfe", "Nach Updates suchen"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t << " in " << texts.join(QLatin1Char('|')).toStdString();
    // The English text is replaced, not shown beside the German one.
    EXPECT_FALSE(texts.contains(QStringLiteral("Options")));
    // Untranslated entries stay English.
    EXPECT_TRUE(texts.contains(QStringLiteral("Save As")));
    // The tools still find their translated entries.
    QAction* options = action("Options");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->text(), QStringLiteral("Optionen"));
    options->trigger();
    ASSERT_TRUE(session->Tools()->Options());
    EXPECT_TRUE(session->Tools()->Options()->isVisible());
    session->Tools()->Options()->reject();
    // An empty message list means no translation error was reported.
    EXPECT_TRUE(prompt.Messages.isEmpty());

    // The inspector's context menu shows its commands translated and still runs them.
    TProjectInspector* tree = main()->Inspector();
    // This waits up to 5 s for the project list to hold one project before selecting it.
    ASSERT_TRUE(waitFor([&] { return main()->Projects()->ProjectsCount() == 1; }, 5000));
    tree->SelectInstance(main()->Projects()->getProject(0).get());
    // Creating the group must add exactly one line to this dump.
    const int before = tree->Dump().size();
    QStringList captions;
    // This fires inside the popup's loop, which the context-menu event below starts. It records
    // every caption, makes "Gruppe anlegen" active, and presses Return to run it; that closes the
    // menu, so sendEvent returns.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                captions << a->text();
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("Gruppe anlegen"))
                    menu->setActiveAction(a);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(menu, &enter);
        }
    });
    // The point is the centre of the current item in viewport coordinates; the global position is
    // mapped from it for the event.
    const QPoint at = tree->visualItemRect(tree->currentItem()).center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree->viewport(), &e);
    EXPECT_TRUE(captions.contains(QStringLiteral("Gruppe anlegen"))) << captions.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("Rename"))); // not translated
    // One more line means the translated command really created the group.
    EXPECT_EQ(tree->Dump().size(), before + 1);
}

TEST_F(ToolsStart, BrokenTranslationFileIsReportedAndTheProgramStartsInEnglish)
{
    // The file has one language, "de", and two strings that share the StrID hash of "Options".
    // Loading must therefore fail with a duplicate-ID error.
    folder.write(QStringLiteral("Plandek.lan"),
                 "\xEF\xBB\xBF<T>\n<Languages Count=\"1\" Font=\"\">\nde\n</Languages>\n<Resourcestrings>\n"
                 "<Strings Count=\"2\">\n<String0 StrID=\"" + QByteArray::number(TextHash(QStringLiteral("Options"))) +
                     "\" Default=\"Options\" de=\"Optionen\"/>\n<String1 StrID=\"" +
                     QByteArray::number(TextHash(QStringLiteral("Options"))) +
                     "\" Default=\"Help\" de=\"Hilfe\"/>\n</Strings>\n</Resourcestrings>\n</T>\n");
    start(false, "[Default]\r\nLanguage=de\r\n");
    // The message can come after start() returns, so the test waits up to 5 s for it.
    ASSERT_TRUE(waitFor([&] { return !prompt.Messages.isEmpty(); }, 5000));
    ASSERT_EQ(prompt.Messages.size(), 1);
    EXPECT_TRUE(prompt.Messages.front().contains(QLatin1String("Duplicated ID for \"Help\" and \"Options\"")))
        << prompt.Messages.front().toStdString();
    // The shown message and the session's stored error must be the same text.
    EXPECT_EQ(prompt.Messages.front(), session->TranslationError());
    const QStringList texts = menuTexts(main());
    EXPECT_TRUE(texts.contains(QStringLiteral("Options")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Help")));
    // Here options is the fixture's options object; it must keep no translations after the failed
    // load.
    EXPECT_EQ(options->TranslationsCount(), 0);
}

// Pictures of the Edit and Help menus open over the main window and of the OSC to ASCII tool
// with a Tarvo command. Under Xvfb with the X11 platform the whole screen is taken (menus are
// windows of their own); they land in PLANDEK_SCREENS_DIR, elsewhere in a temporary folder.
TEST_F(ToolsStart, ScreensOfTheMenusAndTheOSCTool)
{
    // Without PLANDEK_SCREENS_DIR, the pictures go to tmp and are removed when the test ends.
    QString out = qEnvironmentVariable("PLANDEK_SCREENS_DIR");
    QTemporaryDir tmp;
    if (out.isEmpty())
        out = tmp.path();
    QDir().mkpath(out);
    start(false);
    // A fixed position and size give pictures of the same size on every run.
    main()->showNormal();
    main()->setGeometry(20, 20, 1100, 700);
    QCoreApplication::processEvents();
    // This scales the picture to 64x64 and counts distinct colours. More than 3 counts as drawn,
    // so a blank window in one background colour fails.
    auto drawn = [](const QImage& img) {
        QImage small = img.scaled(64, 64);
        QSet<QRgb> colours;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                colours.insert(small.pixel(x, y));
        return colours.size() > 3;
    };
    // This first lets painting finish for up to 200 ms. On xcb it grabs the whole screen (window
    // 0), because menus are separate windows; elsewhere it grabs only the widget.
    auto screen = [&](QWidget* w) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return w->grab().toImage();
    };
    for (const char* name : {"Edit", "Help"}) {
        QAction* top = action(name);
        ASSERT_TRUE(top && top->menu());
        const QRect at = main()->menuBar()->actionGeometry(top);
        // The menu pops up at the bottom-left of its entry in the menu bar, mapped to screen
        // coordinates.
        top->menu()->popup(main()->menuBar()->mapToGlobal(at.bottomLeft()));
        ASSERT_TRUE(waitFor([&] { return top->menu()->isVisible(); }, 5000));
        const QImage img = screen(top->menu());
        EXPECT_TRUE(drawn(img)) << name;
        // For example, "Edit" gives "tools-edit-menu.png".
        const QString file = QDir(out).filePath(QStringLiteral("tools-%1-menu.png").arg(QString::fromLatin1(name).toLower()));
        EXPECT_TRUE(img.save(file)) << file.toStdString();
        // The menu is hidden so it does not cover the next menu's picture.
        top->menu()->hide();
    }

    action("OSC To ASCII Utility")->trigger();
    TFormOSCToASCII* tool = session->Tools()->OSCToASCII();
    ASSERT_TRUE(tool);
    tool->setGeometry(200, 40, 900, 740);
    const int tarvo = tool->TypesBox()->findText(QStringLiteral("Tarvo"));
    ASSERT_GE(tarvo, 0);
    tool->TypesBox()->setCurrentIndex(tarvo);
    auto* editor = qobject_cast<TFormOSCDeviceMethodsLister*>(tool->MethodsLister()->Form());
    ASSERT_TRUE(editor);
    editor->FlushStartup();
    const int eq = editor->MethodsBox()->findText(QStringLiteral("Equalizer Output"));
    ASSERT_GE(eq, 0);
    editor->MethodsBox()->setCurrentIndex(eq);
    const char* values[] = {"3", "5", "2", "1000", "-6", "1.41"};
    // The Equalizer Output method has one table row per value, six in all.
    ASSERT_EQ(editor->Table()->rowCount(), int(std::size(values)));
    for (int row = 0; row < int(std::size(values)); ++row)
        editor->SetValue(row, QString::fromLatin1(values[row]));
    // From the values: 3 and 5 fill the path as out3 and eq/5, and 1000 and -6 are written with
    // two decimals. The serial form wraps the same text in '#' and a backslash.
    EXPECT_EQ(tool->EthernetEdit()->text(), QStringLiteral("//out3/eq/5;ifff;2;1000.00;-6.00;1.41;"));
    EXPECT_EQ(tool->SerialEdit()->text(), QStringLiteral("#//out3/eq/5;ifff;2;1000.00;-6.00;1.41;\\"));
    // With the cursor at 0, the start of each text is visible in the picture.
    tool->EthernetEdit()->setCursorPosition(0);
    tool->SerialEdit()->setCursorPosition(0);
    // Raising and activating the tool puts it on top for the whole-screen grab on xcb.
    tool->raise();
    tool->activateWindow();
    const QImage img = screen(tool);
    EXPECT_TRUE(drawn(img));
    EXPECT_TRUE(img.save(QDir(out).filePath(QStringLiteral("tools-osc-to-ascii.png"))));
    // This second picture is always a grab of the widget alone, whatever the platform.
    EXPECT_TRUE(tool->grab().toImage().save(QDir(out).filePath(QStringLiteral("tools-osc-to-ascii-window.png"))));
}

} // namespace

int main(int argc, char** argv)
{
    // The QApplication is created here before the tests run, so the global environment finds it
    // and makes no second one.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
