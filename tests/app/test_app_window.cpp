// The main window, the inspector, the library and the network view, driven as a user would,
// with scripted questions and file choices.
#include "app/formmain.h"
#include "app/formnetwork.h"
#include "app/formtarvo.h"
#include "models/model_types.h"
#include "app/formzone.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/device_types.h"
#include "app/model/plandek_options.h"
#include "app/model/project.h"
#include "app/model/zone.h"
#include "app/projectinspector.h"
#include "app_test_support.h"
#include "devices/vexo_server.h"
#include "core/ioc_msgserver.h"
#include "core/progress_manager.h"
#include "instances/nh_undo.h"
#include "osc/intf_osc.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTabBar>
#include <QTreeWidgetItemIterator>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Maps an inspector tree item to the model instance behind it.
IInstance* InspectorInstance(QTreeWidgetItem* item) { return TProjectInspector::InstanceOf(item); }

// Builds the whole main window over its own project list, with a scripted prompt and file chooser
// in place of dialogs and a recent list held in two plain lists.
struct WindowFixture : ::testing::Test {
    // Answers are consumed in order, and each question asked is recorded in Asked.
    TScriptedPrompt prompt;
    // Each file dialog takes the next path queued in Files.
    TScriptedChooser chooser;
    QTemporaryDir dir;
    // The list and the window are held by unique_ptr so that TearDown can free the window before
    // the list it shows.
    std::unique_ptr<TProjectList> list;
    std::unique_ptr<TFormMain> main;
    // A recent list as the settings keep it.
    QStringList recentNames, recentFiles;
    int recentMax = 5;

    void SetUp() override
    {
        // The device types and the zone form are registered before the window is built, so the
        // library lists the test types.
        RegisterAppTestUnit();
        RegisterTestDeviceTypes();
        TFormZone::Register();
        // The prompt and chooser are set globally, and TearDown clears them only after the window
        // is gone.
        SetPrompt(&prompt);
        SetFileChooser(&chooser);
        list = std::make_unique<TProjectList>();
        TRecentProjects recent;
        // The four callbacks read the fixture's lists when called, so RebuildRecent shows whatever
        // the lists hold at that moment.
        recent.Count = [this] { return int(recentNames.size()); };
        recent.Max = [this] { return recentMax; };
        recent.Name = [this](int i) { return recentNames.value(i); };
        recent.File = [this](int i) { return recentFiles.value(i); };
        main = std::make_unique<TFormMain>(list.get(), recent);
        // A drain time of 0 keeps close from waiting.
        main->ShutdownDrainMs = 0;
        // Mirrors a settings list: a file already listed moves to the front with no duplicate, so
        // [a, b] after using b becomes [b, a].
        QObject::connect(list.get(), &TProjectList::recentProjectUsed, [this](const QString& name, const QString& file) {
            int at = recentFiles.indexOf(file);
            if (at >= 0) {
                recentFiles.removeAt(at);
                recentNames.removeAt(at);
            }
            recentFiles.prepend(file);
            recentNames.prepend(name);
        });
        main->resize(1100, 700);
        main->show();
        // Started with no file, the window opens the fresh project that the first test checks.
        main->StartWith(QString());
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // Eight No answers are queued so that any save question during close is refused without
        // blocking.
        prompt.Answers.assign(8, TPromptAnswer::No);
        main->close();
        main.reset();
        list.reset();
        SetPrompt(nullptr);
        SetFileChooser(nullptr);
    }
    TProjectInspector* tree() const { return main->Inspector(); }
    // Opens load in steps on the event loop.
    bool loaded() const { return QTest::qWaitFor([this] { return !main->Loading(); }, 30000); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList dump() const { return tree()->Dump(); }
    QStringList recentTexts() const
    {
        QStringList t;
        for (QAction* a : main->RecentMenu()->actions())
            t << a->text();
        return t;
    }
    // Emits the library's double-click signal directly and returns the instance that the inspector
    // then has selected, since an added device is selected. EXPECT is used because ASSERT cannot
    // return a value.
    IInstance* addFromLibrary(const QString& typeName)
    {
        QTreeWidgetItem* item = main->Library()->TypeItem(typeName);
        EXPECT_TRUE(item) << typeName.toStdString();
        if (!item)
            return nullptr;
        Q_EMIT main->Library()->Tree()->itemDoubleClicked(item, 0);
        return tree()->SelectedInstance();
    }
};

// The notes' click-through: new project, library, rename, group, drag, save, recent, exit.
TEST_F(WindowFixture, ClickThrough)
{
    // 1. A new project with one group; plain caption.
    EXPECT_EQ(dump(), (QStringList{QStringLiteral("Project #1"), QStringLiteral("  New Group #1")}));
    // A project with no file gives the bare caption.
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Plandek 2"));
    EXPECT_TRUE(main->HintVisible());
    // The Recent menu is hidden while the list is empty.
    EXPECT_FALSE(main->RecentMenu()->menuAction()->isVisible());

    // 2. The library filter, then a double-click: the device sits in the group, its form shows.
    main->Library()->Filter()->setText(QStringLiteral("test u"));
    QTreeWidgetItem* typeItem = main->Library()->TypeItem(QStringLiteral("Test Unit"));
    ASSERT_TRUE(typeItem);
    EXPECT_FALSE(typeItem->isHidden());
    EXPECT_TRUE(main->Library()->TypeItem(QStringLiteral("Test Device"))->isHidden());
    IInstance* unit = addFromLibrary(QStringLiteral("Test Unit"));
    ASSERT_TRUE(unit);
    // Dump indents two spaces per level and adds a "#n" number to each name; entry 2 is the device
    // inside the group.
    EXPECT_EQ(dump().value(2), QStringLiteral("    Test Unit #1"));
    ASSERT_TRUE(main->ShowedForm());
    EXPECT_TRUE(dynamic_cast<TFormTestUnit*>(main->ShowedForm()));
    EXPECT_FALSE(main->HintVisible());
    EXPECT_EQ(main->HeaderText(), QStringLiteral("Project #1.New Group #1.Test Unit #1"));
    // Selecting the new device connects it, which the tooltip reports.
    EXPECT_EQ(tree()->currentItem()->toolTip(0), QStringLiteral("Connected")); // selecting connects

    // 3. F2, a name, Enter: the tree and the header follow.
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_F2);
    ASSERT_TRUE(tree()->RenameEditorVisible());
    tree()->RenameEdit()->setText(QStringLiteral("Stage Left"));
    QTest::keyClick(tree()->RenameEdit(), Qt::Key_Return);
    // The number suffix is kept through the rename.
    EXPECT_EQ(dump().value(2), QStringLiteral("    Stage Left #1"));
    EXPECT_EQ(main->HeaderText(), QStringLiteral("Project #1.New Group #1.Stage Left #1"));

    // 4. A second group; the device moves into it; a group never moves into itself.
    tree()->setCurrentItem(tree()->topLevelItem(0));
    ASSERT_TRUE(tree()->MenuEntries().contains(QStringLiteral("Create Group")));
    tree()->RunCommand(QStringLiteral("Create Group"));
    QTreeWidgetItem* group1 = tree()->topLevelItem(0)->child(0);
    QTreeWidgetItem* group2 = tree()->topLevelItem(0)->child(1);
    ASSERT_TRUE(group2);
    // dropItem takes the item that is dropped and then the target; here the device moves into
    // group 2.
    EXPECT_TRUE(tree()->dropItem(tree()->ItemOf(unit), group2));
    EXPECT_EQ(dump(), (QStringList{QStringLiteral("Project #1"), QStringLiteral("  New Group #1"), QStringLiteral("  New Group #2"),
                                   QStringLiteral("    Stage Left #1")}));
    // A group dropped on itself is refused.
    EXPECT_FALSE(tree()->dropItem(group1, group1));

    // 5. Save As: caption and recent list follow.
    QString file = path(QStringLiteral("show"));
    chooser.Files.push_back(file);
    main->FileSaveAs();
    QString saved = file + QStringLiteral(".pkf");
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Plandek 2 - ") + saved);
    // Recent entries read "name - file".
    EXPECT_EQ(recentTexts(), QStringList{QStringLiteral("Project - ") + saved});
    EXPECT_TRUE(main->RecentMenu()->menuAction()->isVisible());

    // 6. New asks nothing; Recent reopens the same tree.
    QStringList before = dump();
    int asked = prompt.Asked.size();
    // Nothing has changed since the save, so FileNew asks no question.
    main->FileNew();
    EXPECT_EQ(prompt.Asked.size(), asked);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Plandek 2"));
    // The first recent entry reopens the saved file; the load finishes on the event loop.
    main->RecentMenu()->actions().front()->trigger();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Plandek 2 - ") + saved);

    // 7. A rename, then Exit: Cancel keeps the window, Yes saves and closes.
    IInstance* project = InspectorInstance(tree()->topLevelItem(0));
    // A rename through the model marks the project modified, so Exit asks about saving.
    RefOf(project)->SetName(QStringLiteral("Festival"));
    prompt.Answers = {TPromptAnswer::Cancel};
    // Cancel keeps the window open and asks the save question.
    EXPECT_FALSE(main->close());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(prompt.Asked.back(), TProjectList::SaveQuestion());
    prompt.Answers = {TPromptAnswer::Yes};
    // Yes saves, closes and destroys every project.
    EXPECT_TRUE(main->close());
    EXPECT_EQ(list->ProjectsCount(), 0);
    // A separate list reads the file back to confirm that the rename was saved.
    TProjectList reread;
    reread.LoadProjectsFromFile(saved);
    ASSERT_EQ(reread.ProjectsCount(), 1);
    EXPECT_EQ(reread.getProject(0)->GetName(), QStringLiteral("Festival"));
}

// Step 10: a file dropped on a modified project asks first.
TEST_F(WindowFixture, DroppedFileAsksBeforeDiscardingChanges)
{
    QString file = path(QStringLiteral("dropped.pkf"));
    // The file holds the project as it was before the device was added.
    list->SaveProjectsToFile(file);
    addFromLibrary(QStringLiteral("Test Device"));
    ASSERT_TRUE(list->AnyModified());
    prompt.Answers = {TPromptAnswer::Cancel};
    // Cancel refuses the drop and leaves the unsaved work in place.
    EXPECT_FALSE(main->DropFiles({file}));
    EXPECT_EQ(prompt.Asked, QStringList{TProjectList::SaveQuestion()});
    EXPECT_EQ(dump().size(), 3); // the unsaved device is still there
    prompt.Answers = {TPromptAnswer::No};
    // No discards the change and loads the file.
    EXPECT_TRUE(main->DropFiles({file}));
    ASSERT_TRUE(loaded());
    // Two items remain, the project and its group, as saved.
    EXPECT_EQ(dump().size(), 2);
    EXPECT_EQ(list->CurrentFile(), file);
    // A file of another kind, or one that does not exist, opens nothing.
    EXPECT_FALSE(main->DropFiles({path(QStringLiteral("notes.txt"))}));
    EXPECT_FALSE(main->OpenFile(path(QStringLiteral("missing.pkf"))));
}

TEST_F(WindowFixture, StartFileThatCannotBeOpenedGivesANewProject)
{
    // One name has the wrong extension and the other is missing; both must end in a fresh project
    // with no current file.
    for (const QString& name : {path(QStringLiteral("a.txt")), path(QStringLiteral("none.pkf"))}) {
        // Projects are cleared first so that each round starts from none.
        list->DestroyAllProjects();
        main->StartWith(name);
        EXPECT_EQ(dump(), (QStringList{QStringLiteral("Project #1"), QStringLiteral("  New Group #1")})) << name.toStdString();
        EXPECT_TRUE(list->CurrentFile().isEmpty());
    }
}

TEST_F(WindowFixture, MenusInOrderAndRecentListShape)
{
    QStringList menus;
    for (QAction* a : main->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Help")}));
    QStringList file;
    // The File menu's entries are listed with separators skipped.
    for (QAction* a : main->menuBar()->actions().front()->menu()->actions())
        if (!a->isSeparator())
            file << a->text();
    EXPECT_EQ(file, (QStringList{QStringLiteral("New"), QStringLiteral("Open"), QStringLiteral("Recent"), QStringLiteral("Open Sample Project"),
                                 QStringLiteral("Save"), QStringLiteral("Save As"), QStringLiteral("Close Project"), QStringLiteral("Exit")}));

    struct Case {
        int count, max;
        int shown;
        bool visible;
    };
    // The menu shows min(count, max) entries, so 7 with max 5 shows 5, and a max of 0 hides the
    // menu even with 3 names.
    for (Case c : {Case{0, 5, 0, false}, Case{3, 5, 3, true}, Case{7, 5, 5, true}, Case{3, 0, 0, false}}) {
        recentNames.clear();
        recentFiles.clear();
        for (int i = 0; i < c.count; ++i) {
            recentNames << QStringLiteral("P%1").arg(i);
            recentFiles << QStringLiteral("/f%1.pkf").arg(i);
        }
        recentMax = c.max;
        // RebuildRecent reads the callbacks again after the lists change.
        main->RebuildRecent();
        EXPECT_EQ(main->RecentMenu()->actions().size(), c.shown) << c.count << "/" << c.max;
        EXPECT_EQ(main->RecentMenu()->menuAction()->isVisible(), c.visible);
        if (c.shown > 0)
            EXPECT_EQ(main->RecentMenu()->actions().front()->text(), QStringLiteral("P0 - /f0.pkf"));
    }
}

TEST_F(WindowFixture, HistoryKeepsTheFiveNewestSentMessages)
{
    // A message without a name (an unnamed command such as the access code) is not listed.
    static const QByteArray names[] = {"Test 1", "Test 2", "Test 3", "Test 4", "Test 5", "Test 6"};
    // Twelve sends in all, six named and six with no name; only named ones are listed, so the five
    // newest run from Test 6 down to Test 2 and Test 1 drops out.
    for (int i = 0; i < 6; ++i) {
        TOSCMethodFootprint fp;
        fp.Address = "/test";
        // MethodName gets a pointer into the static array, which lives as long as the program.
        fp.MethodName = names[i].constData();
        Ref<IOSCMethod> m = NewOSCMethod();
        m->FromFootprint(fp);
        main->MethodSent(m);
        Ref<IOSCMethod> unnamed = NewOSCMethod();
        // This footprint sets only an address and no method name.
        TOSCMethodFootprint secret;
        secret.Address = "/osc/passSet";
        unnamed->FromFootprint(secret);
        main->MethodSent(unnamed);
    }
    QStringList h = main->History();
    ASSERT_EQ(h.size(), 5);
    EXPECT_TRUE(h.front().startsWith(QStringLiteral("Test 6")));
    EXPECT_TRUE(h.back().startsWith(QStringLiteral("Test 2")));
    // Copying the selected entry puts the method on the clipboard.
    main->CopyHistoryEntry();
    EXPECT_TRUE(main->Clipboard()->HasFormat(QStringLiteral("OSC_METHOD")));
}

TEST_F(WindowFixture, UndoFollowsTheJournalAndLeavesTextFieldsTheirOwn)
{
    // A journal of name edits, shaped as the undo journal is.
    IInstance* group = InspectorInstance(tree()->topLevelItem(0)->child(0));
    // A local journal with the same members the window uses from the undo journal, so
    // BindUndoJournal takes it as it takes TUndoJournal.
    struct TNameJournal {
        IInstance* Group;
        std::vector<QString> UndoNames, RedoNames;
        std::function<void()> OnChanged;
        bool CanUndo() const { return !UndoNames.empty(); }
        bool CanRedo() const { return !RedoNames.empty(); }
        QString UndoText() const { return CanUndo() ? QStringLiteral("Rename") : QString(); }
        QString RedoText() const { return CanRedo() ? QStringLiteral("Rename") : QString(); }
        // Undo takes the newest name off UndoNames and pushes the current one onto RedoNames; Redo
        // does the reverse.
        bool Undo() { return move(UndoNames, RedoNames); }
        bool Redo() { return move(RedoNames, UndoNames); }
        // Returns false when the stack is empty; otherwise it saves the current name on the other
        // stack before applying, so each step can be reversed, and then calls OnChanged.
        bool move(std::vector<QString>& from, std::vector<QString>& to)
        {
            if (from.empty())
                return false;
            to.push_back(Group->GetName());
            RefOf(Group)->SetName(from.back());
            from.pop_back();
            OnChanged();
            return true;
        }
        // A new rename saves the old name and clears redo, as any new step does.
        void Rename(const QString& name)
        {
            UndoNames.push_back(Group->GetName());
            RedoNames.clear();
            RefOf(Group)->SetName(name);
            OnChanged();
        }
    } journal{group, {}, {}, {}};
    BindUndoJournal(*main, journal);
    auto rename = [&](const QString& to) { journal.Rename(to); };
    // Nothing can be undone yet, so the action is disabled.
    EXPECT_FALSE(main->UndoAction()->isEnabled());
    rename(QStringLiteral("Foyer"));
    EXPECT_TRUE(main->UndoAction()->isEnabled());
    // The action's text is "Undo " followed by the journal's UndoText.
    EXPECT_EQ(main->UndoAction()->text(), QStringLiteral("Undo Rename"));

    // The window is activated and the tree focused so that the key shortcuts reach the window.
    main->activateWindow();
    tree()->setFocus();
    // Ctrl+Z calls the journal's Undo, which restores the group's first name.
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(group->GetName(), QStringLiteral("New Group"));
    EXPECT_TRUE(main->RedoAction()->isEnabled());
    // Ctrl+Shift+Z redoes the rename.
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(group->GetName(), QStringLiteral("Foyer"));

    // A focused text field undoes its own typing; the model stays.
    IInstance* unit = addFromLibrary(QStringLiteral("Test Unit"));
    ASSERT_TRUE(unit);
    auto* form = dynamic_cast<TFormTestUnit*>(main->ShowedForm());
    ASSERT_TRUE(form);
    // A focused QLineEdit handles Ctrl+Z as its own undo, so the shortcut does not reach the
    // journal and the group keeps its name.
    form->Edit->setFocus();
    QTest::keyClicks(form->Edit, QStringLiteral("abc"));
    QTest::keyClick(form->Edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(form->Edit->text(), QStringLiteral("abc"));
    EXPECT_EQ(group->GetName(), QStringLiteral("Foyer"));
    // The journal is unbound before this local goes out of scope.
    main->BindUndo({}); // the journal goes with this scope
}

TEST_F(WindowFixture, InspectorDotsFollowTheDeviceState)
{
    IInstance* inst = addFromLibrary(QStringLiteral("Test Unit"));
    ASSERT_TRUE(inst);
    Ref<IDevice> device = Supports<IDevice>(RefOf(inst));
    auto* unit = dynamic_cast<TAppTestUnit*>(device.object());
    ASSERT_TRUE(unit);
    QTreeWidgetItem* item = tree()->ItemOf(inst);
    // Each case gives a link state, a connection and a time tag, with the tooltip and dot colour
    // expected for them.
    struct Case {
        bool connected;
        QString serial;
        double timeTag;
        QString text;
        quint32 colour;
    };
    // No serial gives Unlinked; a serial while disconnected gives Disconnected; connected gives
    // Connected; connected with a time tag of 5 gives Lost Synchro.
    const Case cases[] = {
        {false, QString(), 0, QStringLiteral("Unlinked"), 0xFF2D2A26},
        {false, QStringLiteral("00:11:22:33:44:55"), 0, QStringLiteral("Disconnected"), 0xFFB4B4B4},
        {true, QStringLiteral("00:11:22:33:44:55"), 0, QStringLiteral("Connected"), 0xFF43914F},
        {true, QStringLiteral("00:11:22:33:44:55"), 5, QStringLiteral("Lost Synchro"), 0xFF6A6FED},
    };
    for (const Case& c : cases) {
        unit->SetSerial(c.serial);
        unit->Presets()->SetTimeTagVirtual(c.timeTag);
        // Setting the opposite state first makes the next call a real change, so the state notice
        // goes out.
        unit->SetConnected(!c.connected); // a real change, so the notice goes out
        unit->SetConnected(c.connected);
        EXPECT_EQ(item->toolTip(0), c.text);
        // The item keeps the dot index under DotRole; DotColour maps it to a colour, and the
        // icon's centre pixel is painted in that colour.
        int dot = item->data(0, TProjectInspector::DotRole).toInt();
        EXPECT_EQ(TProjectInspector::DotColour(dot), c.colour);
        QImage img = item->icon(0).pixmap(20, 20).toImage();
        EXPECT_EQ(img.pixelColor(10, 10).rgba(), c.colour) << c.text.toStdString();
    }
    // Back in step after synchronisation: green without reselecting.
    unit->SetTimeStamp(5);
    unit->MsgServer()->NotifyMsg(nullptr, MsgDeviceSynchronized);
    EXPECT_EQ(item->toolTip(0), QStringLiteral("Connected"));
    // A storm of state notices with no change leaves the icon as it is.
    qint64 key = item->icon(0).cacheKey();
    for (int i = 0; i < 100; ++i)
        unit->MsgServer()->NotifyMsg(nullptr, MsgDeviceStateChanged);
    EXPECT_EQ(item->icon(0).cacheKey(), key);
}

TEST_F(WindowFixture, ContextMenuEntriesByItemKind)
{
    IInstance* inst = addFromLibrary(QStringLiteral("Test Unit"));
    auto* unit = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(RefOf(inst)).object());
    ASSERT_TRUE(unit);
    struct Case {
        QTreeWidgetItem* item;
        std::function<void()> setup;
        QStringList entries;
    };
    QTreeWidgetItem* project = tree()->topLevelItem(0);
    QTreeWidgetItem* group = project->child(0);
    QTreeWidgetItem* device = tree()->ItemOf(inst);
    // The project offers Create Group and a group does not; a device offers Update Device only
    // when dsIsNotUpdated is passed as SetStates' first argument.
    const Case cases[] = {
        {project, [] {}, {QStringLiteral("Rename"), QStringLiteral("Delete"), QStringLiteral("Create Group")}},
        {group, [] {}, {QStringLiteral("Rename"), QStringLiteral("Delete")}},
        {device, [&] { unit->SetStates(0, dsIsNotUpdated | dsIsSuperUpdated); },
         {QStringLiteral("Rename"), QStringLiteral("Delete"), QStringLiteral("Reboot Device")}},
        {device, [&] { unit->SetStates(dsIsNotUpdated, 0); },
         {QStringLiteral("Rename"), QStringLiteral("Delete"), QStringLiteral("Update Device"), QStringLiteral("Reboot Device")}},
    };
    for (const Case& c : cases) {
        c.setup();
        tree()->setCurrentItem(c.item);
        EXPECT_EQ(tree()->MenuEntries(), c.entries) << c.item->text(0).toStdString();
    }
    // With no current item the menu has no entries.
    tree()->setCurrentItem(nullptr);
    EXPECT_TRUE(tree()->MenuEntries().isEmpty());
}

TEST_F(WindowFixture, DropsThatWouldBreakTheTreeAreRefused)
{
    IInstance* inst = addFromLibrary(QStringLiteral("Test Unit"));
    tree()->setCurrentItem(tree()->topLevelItem(0));
    tree()->RunCommand(QStringLiteral("Create Group"));
    QTreeWidgetItem* project = tree()->topLevelItem(0);
    QTreeWidgetItem* g1 = project->child(0);
    QTreeWidgetItem* g2 = project->child(1);
    QTreeWidgetItem* device = tree()->ItemOf(inst);
    // g1 already holds the device, so g2 becomes its second child.
    ASSERT_TRUE(tree()->dropItem(g2, g1)); // a group into a group nests it
    // The g2 item is looked up again from its instance after the move.
    g2 = tree()->ItemOf(InspectorInstance(g1->child(1)));
    ASSERT_TRUE(g2);
    struct Case {
        QTreeWidgetItem *a, *b;
        const char* what;
    };
    // Each pair must be refused: a device onto a project, a group onto itself, a group onto its
    // own child, and a project onto a group.
    for (Case c : {Case{device, project, "device onto a project"}, Case{g1, g1, "group onto itself"},
                   Case{g1, g2, "group onto its own child"}, Case{project, g1, "project onto a group"}}) {
        EXPECT_FALSE(TProjectInspector::CanDrop(InspectorInstance(c.a), InspectorInstance(c.b))) << c.what;
    }
    QStringList before = dump();
    // The tree refuses the same drop through dropItem and stays unchanged.
    EXPECT_FALSE(tree()->dropItem(g1, g2));
    EXPECT_EQ(dump(), before);
}

TEST_F(WindowFixture, DeletingAskesWhenWorkWouldBeLost)
{
    IInstance* inst = addFromLibrary(QStringLiteral("Test Unit"));
    auto* unit = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(RefOf(inst)).object());
    ASSERT_TRUE(unit);
    // A serial number makes the device linked, so deleting it asks a question.
    unit->SetSerial(QStringLiteral("AA"));
    // A linked device: No keeps it, Yes removes it, clears its form and disconnects it.
    tree()->setCurrentItem(tree()->ItemOf(inst));
    ASSERT_TRUE(main->ShowedForm());
    ASSERT_TRUE(unit->IsConnected());
    // No on the Delete key keeps the device.
    prompt.Answers = {TPromptAnswer::No};
    QTest::keyClick(tree(), Qt::Key_Delete);
    EXPECT_TRUE(tree()->ItemOf(inst));
    // This reference keeps the unit alive after its removal so that its connection can still be
    // checked.
    Ref<IDevice> keep(Supports<IDevice>(RefOf(inst)));
    prompt.Answers = {TPromptAnswer::Yes};
    // Yes removes the device and clears its form.
    QTest::keyClick(tree(), Qt::Key_Delete);
    EXPECT_FALSE(tree()->ItemOf(inst));
    EXPECT_FALSE(main->ShowedForm());
    QCoreApplication::processEvents(); // the disconnection runs after the notice
    EXPECT_FALSE(unit->IsConnected());

    // A modified project: the question names it; No keeps it.
    tree()->setCurrentItem(tree()->topLevelItem(0));
    ASSERT_TRUE(list->AnyModified());
    prompt.Answers = {TPromptAnswer::No};
    tree()->DeleteSelected();
    // The question names the project.
    EXPECT_EQ(prompt.Asked.back(), QStringLiteral("Project \"Project\" has unsaved changes. Delete it anyway?"));
    EXPECT_EQ(list->ProjectsCount(), 1);
    prompt.Answers = {TPromptAnswer::Yes};
    tree()->DeleteSelected();
    EXPECT_EQ(list->ProjectsCount(), 0);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    // An unmodified project goes without a question.
    list->CreateProject();
    int asked = prompt.Asked.size();
    tree()->setCurrentItem(tree()->topLevelItem(0));
    tree()->DeleteSelected();
    EXPECT_EQ(prompt.Asked.size(), asked);
    EXPECT_EQ(list->ProjectsCount(), 0);
}

TEST_F(WindowFixture, RenameWithEmptyTextChangesNothing)
{
    tree()->setCurrentItem(tree()->topLevelItem(0)->child(0));
    tree()->RenameSelected();
    // An empty name changes nothing and leaves the editor open.
    tree()->FinishRename(QString());
    EXPECT_EQ(dump().value(1), QStringLiteral("  New Group #1"));
    EXPECT_TRUE(tree()->RenameEditorVisible());
}

TEST_F(WindowFixture, DiscoveredUnitsJoinDevicesInNestedGroups)
{
    tree()->setCurrentItem(tree()->topLevelItem(0));
    tree()->RunCommand(QStringLiteral("Create Group"));
    QTreeWidgetItem* g1 = tree()->topLevelItem(0)->child(0);
    QTreeWidgetItem* g2 = tree()->topLevelItem(0)->child(1);
    // g2 nests inside g1, becoming g1's first child.
    ASSERT_TRUE(tree()->dropItem(g2, g1));
    // Selecting the nested group puts the added unit there, three levels deep with six spaces of
    // indent.
    tree()->SelectInstance(InspectorInstance(g1->child(0)));
    IInstance* inst = addFromLibrary(QStringLiteral("Test Unit"));
    auto* unit = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(RefOf(inst)).object());
    ASSERT_TRUE(unit);
    EXPECT_EQ(dump().value(3), QStringLiteral("      Test Unit #1")); // project > group > group > device
    unit->SetSerial(QStringLiteral("00:AA:BB:CC:DD:EE"));
    ASSERT_TRUE(DeviceFromDiscovery);
    // The lookup ignores case: the lower-case serial finds the unit that was given an upper-case
    // one.
    EXPECT_EQ(DeviceFromDiscovery(QStringLiteral("00:aa:bb:cc:dd:ee")).object(), unit);
    EXPECT_FALSE(DeviceFromDiscovery(QStringLiteral("00:00:00:00:00:01")));
    EXPECT_FALSE(DeviceFromDiscovery(QString()));
}

// The inspector equals the command line's tree, after a load and after saved edits.
TEST_F(WindowFixture, InspectorMatchesTheCommandLineTree)
{
    // Runs the command line's tree command on the file in a child process, with the test device
    // types enabled through the environment, and splits its output into lines without empty ones.
    auto cliTree = [](const QString& file) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PLANDEK_TEST_DEVICE_TYPES"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("PLANDEK_BINARY_DIR") + QStringLiteral("/plandek-cli"), {QStringLiteral("tree"), file});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // GUI edits: devices, a rename, a second group nested into the first.
    addFromLibrary(QStringLiteral("Test Device"));
    addFromLibrary(QStringLiteral("Test Device"));
    tree()->setCurrentItem(tree()->topLevelItem(0));
    tree()->RunCommand(QStringLiteral("Create Group"));
    QTreeWidgetItem* g1 = tree()->topLevelItem(0)->child(0);
    QTreeWidgetItem* g2 = tree()->topLevelItem(0)->child(1);
    // The second group is renamed through the model before it is nested.
    RefOf(InspectorInstance(g2))->SetName(QStringLiteral("Balcony"));
    ASSERT_TRUE(tree()->dropItem(g2, g1));
    QString file = path(QStringLiteral("edited.pkf"));
    // The project has no file yet, so FileSave takes its path from the chooser.
    chooser.Files.push_back(file);
    main->FileSave();
    ASSERT_TRUE(QFileInfo::exists(file));
    QStringList edited = cliTree(file);
    ASSERT_FALSE(edited.isEmpty());
    // The inspector's listing must equal the command line's listing line for line.
    EXPECT_EQ(dump(), edited);

    // Closing and reopening must give the same listing again.
    main->FileCloseProject();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    ASSERT_TRUE(main->OpenFile(file));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(dump(), edited);
}

// Each item in tree order: level and text, dot and its tip, and whether it can hold others.
QStringList treeShape(QTreeWidget* tree)
{
    QStringList out;
    // The iterator walks the whole tree in pre-order.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        int level = 0;
        // The level is the number of parents above the item.
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            ++level;
        // holds is true unless the item is flagged as never having children.
        out << QStringLiteral("%1%2 dot=%3 tip=%4 holds=%5")
                   .arg(QString(level * 2, QLatin1Char(' ')), (*it)->text(0))
                   .arg((*it)->data(0, TProjectInspector::DotRole).toInt())
                   .arg((*it)->toolTip(0))
                   .arg(!((*it)->flags() & Qt::ItemNeverHasChildren));
    }
    return out;
}

// A loaded project's items are made before they join the tree, all at once: they show what the
// same project built item by item shows, and follow the model as those do.
TEST_F(WindowFixture, LoadedTreeEqualsTheOneBuiltItemByItem)
{
    // Project > group 1 > (linked unit, unlinked unit, plain device, group 2 > unit), empty group 3.
    IInstance* linked = addFromLibrary(QStringLiteral("Test Unit"));
    auto* linkedUnit = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(RefOf(linked)).object());
    ASSERT_TRUE(linkedUnit);
    // Linked and connected, then disconnected, so it ends linked and disconnected.
    linkedUnit->SetSerial(QStringLiteral("AA"));
    linkedUnit->SetConnected(true);
    linkedUnit->SetConnected(false);
    addFromLibrary(QStringLiteral("Test Unit"));
    addFromLibrary(QStringLiteral("Test Device"));
    QTreeWidgetItem* project = tree()->topLevelItem(0);
    tree()->setCurrentItem(project);
    // Two more groups join the first, giving the project three children.
    tree()->RunCommand(QStringLiteral("Create Group"));
    tree()->setCurrentItem(project);
    tree()->RunCommand(QStringLiteral("Create Group"));
    ASSERT_EQ(project->childCount(), 3);
    // Group 2 goes into group 1, after its three devices at index 3.
    ASSERT_TRUE(tree()->dropItem(project->child(1), project->child(0)));
    // Selecting the nested group makes the next unit go into it.
    tree()->SelectInstance(InspectorInstance(project->child(0)->child(3)));
    addFromLibrary(QStringLiteral("Test Unit"));
    // Adding selects and so connects; a loaded device starts disconnected.
    for (QTreeWidgetItemIterator it(tree()); *it; ++it)
        if (Ref<IDevice> d = Supports<IDevice>(RefOf(InspectorInstance(*it))))
            d->Disconnect();
    const QStringList built = treeShape(tree());
    // 8 items: the project, group 1, its three devices, group 2 and its unit, and the empty group
    // 3.
    ASSERT_EQ(built.size(), 8) << built.join(QLatin1Char('\n')).toStdString();

    QString file = path(QStringLiteral("shape.pkf"));
    chooser.Files.push_back(file);
    main->FileSave();
    main->FileCloseProject();
    ASSERT_TRUE(main->OpenFile(file));
    ASSERT_TRUE(loaded());
    // The loaded tree must show the same levels, texts, dots, tips and holder flags.
    EXPECT_EQ(treeShape(tree()), built);

    project = tree()->topLevelItem(0);
    QTreeWidgetItem* group1 = project->child(0);
    QTreeWidgetItem* group2 = group1->child(3);
    QTreeWidgetItem* group3 = project->child(1);
    ASSERT_TRUE(group2 && group3 && group2->childCount() == 1);
    // Every holder is expanded after the load.
    for (QTreeWidgetItem* holder : {project, group1, group2, group3})
        EXPECT_TRUE(holder->isExpanded()) << holder->text(0).toStdString();

    // The items hear their instances: a rename, a state change, a child added and one deleted.
    Ref<IInstance> nested = RefOf(InspectorInstance(group2->child(0)));
    nested->SetName(QStringLiteral("Balcony"));
    // The item's text follows the rename as GetNameHalf.
    EXPECT_EQ(group2->child(0)->text(0), nested->GetNameHalf());
    auto* nestedUnit = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(nested).object());
    ASSERT_TRUE(nestedUnit);
    nestedUnit->SetSerial(QStringLiteral("BB"));
    nestedUnit->SetConnected(true);
    EXPECT_EQ(group2->child(0)->toolTip(0), QStringLiteral("Connected"));
    // A child added through the model gets an item at once and its group expands.
    RefOf(InspectorInstance(group3))->AddChild(Supports<IInstance>(CreateModelDevice(TestDeviceType)));
    ASSERT_EQ(group3->childCount(), 1);
    EXPECT_TRUE(group3->isExpanded());
    Ref<IInstance> plain = RefOf(InspectorInstance(group1->child(2)));
    // Deleting through the model removes the item, leaving group 1 with 3 children.
    ASSERT_TRUE(RefOf(InspectorInstance(group1))->DeleteChild(plain));
    EXPECT_FALSE(tree()->ItemOf(plain.get()));
    EXPECT_EQ(group1->childCount(), 3);

    // Selecting from the model finds the loaded item and back.
    tree()->SelectInstance(nested.get());
    EXPECT_EQ(tree()->currentItem(), tree()->ItemOf(nested.get()));
    EXPECT_EQ(list->Selected().get(), nested.get());
}

// A subtree goes in one removal: nothing of it stays selected, shown, connected or listening,
// whether its group is deleted or its project closed.
TEST_F(WindowFixture, RemovedSubtreesLeaveNothingBehind)
{
    QStringList leftovers;
    // Restores the previous report hook when the test leaves, even through a failed ASSERT.
    struct Restore {
        std::function<void(const QString&)> saved;
        ~Restore() { TMsgServer::LeftoverReport() = saved; }
    } restore{TMsgServer::LeftoverReport()};
    // Collects leftover reports so the test can require that there are none.
    TMsgServer::LeftoverReport() = [&](const QString& text) { leftovers << text; };
    QTreeWidgetItem* project = tree()->topLevelItem(0);
    tree()->setCurrentItem(project);
    tree()->RunCommand(QStringLiteral("Create Group"));
    ASSERT_TRUE(tree()->dropItem(project->child(1), project->child(0)));
    Ref<IInstance> group1 = RefOf(InspectorInstance(project->child(0)));
    // Selecting the nested group puts both units into it.
    tree()->SelectInstance(InspectorInstance(project->child(0)->child(0)));
    Ref<IInstance> unit = RefOf(addFromLibrary(QStringLiteral("Test Unit")));
    Ref<IInstance> other = RefOf(addFromLibrary(QStringLiteral("Test Unit")));
    ASSERT_TRUE(unit && other);
    auto* device = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(unit).object());
    tree()->SelectInstance(unit.get());
    ASSERT_TRUE(main->ShowedForm());
    ASSERT_TRUE(device->IsConnected());

    // Deleting group 1 through the model removes it, its nested group and both units at once.
    ASSERT_TRUE(RefOf(InspectorInstance(project))->DeleteChild(group1));
    for (IInstance* gone : {group1.get(), unit.get(), other.get()})
        EXPECT_FALSE(tree()->ItemOf(gone));
    EXPECT_EQ(dump().size(), 1);
    EXPECT_FALSE(tree()->currentItem());
    EXPECT_FALSE(list->Selected());
    EXPECT_FALSE(main->ShowedForm());
    QCoreApplication::processEvents(); // the disconnection runs after the notice
    EXPECT_FALSE(device->IsConnected());
    // A removed instance's rename must not reach the tree.
    unit->SetName(QStringLiteral("Gone"));
    EXPECT_EQ(dump().size(), 1);
    // No handler of the tree is left on their servers: they hear what a unit never listed does.
    auto types = [](const Ref<IInstance>& i) { return dynamic_cast<TMsgServer*>(i->GetMsgServer().get())->TypeCount(); };
    Ref<TAppTestUnit> fresh = Make<TAppTestUnit>(AppTestUnitInfo());
    const int unlisted = types(RefOf(fresh->Instance()));
    EXPECT_EQ(types(unit), unlisted);
    EXPECT_EQ(types(other), unlisted);
    // All references are released before leftovers are checked.
    device = nullptr;
    unit = other = group1 = nullptr;
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(QLatin1Char('\n')).toStdString();

    // Closing the project with a selected device in a group.
    tree()->setCurrentItem(tree()->topLevelItem(0));
    tree()->RunCommand(QStringLiteral("Create Group"));
    tree()->SelectInstance(InspectorInstance(tree()->topLevelItem(0)->child(0)));
    unit = RefOf(addFromLibrary(QStringLiteral("Test Unit")));
    ASSERT_TRUE(unit);
    device = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(unit).object());
    ASSERT_TRUE(device->IsConnected());
    // No answers any save question asked by Close Project.
    prompt.Answers = {TPromptAnswer::No};
    main->FileCloseProject();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(tree()->ItemOf(unit.get()));
    EXPECT_FALSE(tree()->currentItem());
    EXPECT_FALSE(list->Selected());
    EXPECT_FALSE(main->ShowedForm());
    QCoreApplication::processEvents();
    EXPECT_FALSE(device->IsConnected());
    // The closed project's unit also carries no tree handlers.
    EXPECT_EQ(types(unit), unlisted);
    device = nullptr;
    unit = nullptr;
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(QLatin1Char('\n')).toStdString();
}

// A large file: the percentage rises; closing the progress window cancels the load and leaves
// nothing open; Exit meanwhile does nothing.
TEST_F(WindowFixture, LargeLoadShowsProgressAndCanBeCancelled)
{
    // A separate list builds a project with 600 devices and saves it.
    TProjectList big;
    big.CreateProject();
    Ref<IInstance> zone = big.GetCurrentZone();
    for (int i = 0; i < 600; ++i)
        zone->AddChild(Supports<IInstance>(CreateModelDevice(TestDeviceType)));
    QString file = path(QStringLiteral("big.pkf"));
    big.SaveProjectsToFile(file);

    // One element per turn of the event loop, which a timer watches.
    main->LoadTiming.SliceMs = 0;
    QProgressBar* bar = main->ProgressForm()->findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    std::vector<int> seen;
    bool exitRefused = false, closed = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Nothing is recorded once the load is over or after the cancel.
        if (!main->Loading() || closed)
            return;
        // Only values that differ from the last one are kept.
        if (seen.empty() || seen.back() != bar->value())
            seen.push_back(bar->value());
        // At 30 % an Exit is tried while loading, and then the progress window is closed to cancel
        // the load.
        if (bar->value() >= 30) {
            // Exit counts as refused only when close returns false and the window is still shown.
            exitRefused = !main->close() && main->isVisible();
            main->ProgressForm()->close();
            closed = true;
        }
    });
    watch.start();
    ASSERT_TRUE(main->OpenFile(file));
    EXPECT_TRUE(main->Loading());
    // A second open during the load is refused.
    EXPECT_FALSE(main->OpenFile(file)) << "one load at a time";
    ASSERT_TRUE(loaded());
    ASSERT_GE(seen.size(), 3u) << "the percentage was seen rising while the loop turned";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(exitRefused);
    // A cancelled load leaves no project, no file and the bare caption.
    EXPECT_EQ(list->ProjectsCount(), 0);
    EXPECT_TRUE(list->CurrentFile().isEmpty());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Plandek 2"));
    EXPECT_FALSE(main->ProgressForm()->isVisible());

    // Not interrupted, the same file gives the whole tree.
    closed = true;
    ASSERT_TRUE(main->OpenFile(file));
    ASSERT_TRUE(loaded());
    // 2 + 600: the project, its group and the 600 devices.
    EXPECT_EQ(dump().size(), 2 + 600);
    EXPECT_EQ(list->CurrentFile(), file);
    // A freshly loaded project is not modified.
    EXPECT_FALSE(list->AnyModified());
    EXPECT_FALSE(main->ProgressForm()->isVisible());
}

// The zone canvas: blocks follow the group; a drop of an unknown type leaves nothing.
TEST_F(WindowFixture, ZoneCanvasFollowsItsGroup)
{
    Ref<IInstance> project = list->getProject(0);
    // A new group instance is attached to the project; selecting it shows the zone form with one
    // block per child.
    Ref<IInstance> zone = NewZoneForm();
    zone->SetParent(project);
    zone->AddChild(Supports<IInstance>(CreateModelDevice(TestDeviceType)));
    tree()->SelectInstance(zone.get());
    auto* form = dynamic_cast<TFormZone*>(main->ShowedForm());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->BlockCount(), 1);
    TCustomGraphDrawer* canvas = form->Canvas();
    TGDTreeView* types = form->TypeTree();
    ASSERT_GE(types->topLevelItemCount(), 1);
    QTreeWidgetItem* devices = types->topLevelItem(0);
    EXPECT_EQ(devices->text(0), QStringLiteral("Devices"));

    // An unknown type: no empty block.
    QTreeWidgetItem* bogus = types->AddItem(devices, QStringLiteral("Bogus"), 199);
    types->setCurrentItem(bogus);
    EXPECT_EQ(canvas->dropItem(types, QPoint(50, 50)), nullptr);
    EXPECT_EQ(canvas->GetObjectsCount(), 1);
    EXPECT_EQ(zone->GetChildsCount(), 1);

    // A known type: one block, one child.
    for (int i = 0; i < devices->childCount(); ++i)
        if (devices->child(i)->text(0) == QLatin1String("Test Device"))
            types->setCurrentItem(devices->child(i));
    ASSERT_TRUE(canvas->dropItem(types, QPoint(120, 80)));
    EXPECT_EQ(canvas->GetObjectsCount(), 2);
    EXPECT_EQ(zone->GetChildsCount(), 2);
    EXPECT_EQ(form->BlockCount(), 2);

    // Delete on the canvas removes the device and its block exactly once.
    canvas->SelectNone();
    form->BlockOf(zone->getChilds(1).get())->Select(true);
    canvas->DeleteSelected();
    EXPECT_EQ(zone->GetChildsCount(), 1);
    EXPECT_EQ(canvas->GetObjectsCount(), 1);
    EXPECT_EQ(form->BlockCount(), 1);
}

} // namespace

namespace {

// Pictures of the windows along the click-through. Under Xvfb (test_app_screens.py) they land in
// PLANDEK_SCREENS_DIR with an xwd dump of the whole screen; elsewhere in a temporary folder.
TEST_F(WindowFixture, ScreensOfTheWindows)
{
    // Pictures go to PLANDEK_SCREENS_DIR when it is set, otherwise to a temporary folder.
    QString out = qEnvironmentVariable("PLANDEK_SCREENS_DIR");
    QTemporaryDir tmp;
    if (out.isEmpty())
        out = tmp.path();
    QDir().mkpath(out);
    int shot = 0;
    // Grabs the widget after an event pass, saves a numbered PNG, and checks that a 64x64 copy has
    // more than three colours.
    auto save = [&](QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        QImage img = w->grab().toImage();
        // Numbers are padded to two digits, so the first picture is "01-start.png".
        QString file = QDir(out).filePath(QStringLiteral("%1-%2.png").arg(++shot, 2, 10, QLatin1Char('0')).arg(name));
        EXPECT_TRUE(img.save(file)) << file.toStdString();
        // Something is drawn: more than one colour.
        QImage small = img.scaled(64, 64);
        QSet<QRgb> colours;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                colours.insert(small.pixel(x, y));
        EXPECT_GT(colours.size(), 3) << name.toStdString();
        // A whole-screen xwd dump is taken only on xcb with a DISPLAY set.
        if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariable("DISPLAY").isEmpty())
            QProcess::execute(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent"), QStringLiteral("-out"),
                                                      QDir(out).filePath(QStringLiteral("%1-%2-screen.xwd").arg(shot, 2, 10, QLatin1Char('0')).arg(name))});
    };
    main->resize(1100, 700);
    save(main.get(), QStringLiteral("start"));
    main->Library()->Filter()->setText(QStringLiteral("t"));
    IInstance* unit = addFromLibrary(QStringLiteral("Test Unit"));
    ASSERT_TRUE(unit);
    auto* u = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(RefOf(unit)).object());
    addFromLibrary(QStringLiteral("Test Unit"));
    IInstance* third = addFromLibrary(QStringLiteral("Test Unit"));
    // The first and third units end in different link and connection states, so the dots differ in
    // the picture.
    u->SetSerial(QStringLiteral("00-11-22-33-44-55"));
    u->SetConnected(false);
    if (auto* t = dynamic_cast<TAppTestUnit*>(Supports<IDevice>(RefOf(third)).object()); t) {
        t->SetSerial(QStringLiteral("00-11-22-33-44-66"));
        t->Presets()->SetTimeTagVirtual(3);
        t->SetConnected(false);
        t->SetConnected(true);
    }
    for (int i = 1; i <= 6; ++i) {
        static const QByteArray names[] = {"", "Preset Recall", "Gain", "Mute", "Delay", "Name", "Options"};
        TOSCMethodFootprint fp;
        fp.Address = "/test";
        fp.MethodName = names[i].constData();
        Ref<IOSCMethod> m = NewOSCMethod();
        m->FromFootprint(fp);
        main->MethodSent(m);
    }
    save(main.get(), QStringLiteral("library-and-devices"));
    tree()->SelectInstance(unit);
    tree()->RenameSelected();
    save(main.get(), QStringLiteral("rename"));
    tree()->FinishRename(QStringLiteral("Stage Left"));
    // Tab index 1 is the one captured as the network tab.
    main->Tabs()->setCurrentIndex(1);
    save(main.get(), QStringLiteral("network-tab"));

    // A zone canvas with blocks.
    Ref<IInstance> zone = NewZoneForm();
    zone->SetParent(list->getProject(0));
    for (int i = 0; i < 3; ++i) {
        Ref<IInstance> d = Supports<IInstance>(CreateModelDevice(TestDeviceType));
        zone->AddChild(d);
        if (Ref<IInstBlock> b = Supports<IInstBlock>(d))
            b->SetPosition(TPointF{float(40 + 90 * i), float(40 + 30 * i)});
    }
    tree()->SelectInstance(zone.get());
    save(main.get(), QStringLiteral("zone-canvas"));

    // The progress window over the main window.
    TTicketId t = ProgressManager().getTicket(4, [] {}, QStringLiteral("Loading project"));
    ProgressManager().incTicket(t, 1);
    save(main->ProgressForm(), QStringLiteral("progress"));
    ProgressManager().releaseTicket(t);

    // Saved, opened again, a device deleted and brought back by Ctrl+Z.
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    list->SetJournal(journal.get());
    BindUndoJournal(*main, *journal);
    const QString file = QDir(out).filePath(QStringLiteral("shown.pkf"));
    chooser.Files.push_back(file);
    main->FileSave();
    main->Tabs()->setCurrentIndex(0);
    main->FileCloseProject();
    ASSERT_TRUE(main->OpenFile(file));
    ASSERT_TRUE(loaded());
    const QStringList opened = dump();
    save(main.get(), QStringLiteral("after-load"));
    tree()->setCurrentItem(tree()->topLevelItem(0)->child(0)->child(1));
    prompt.Answers = {TPromptAnswer::Yes};
    tree()->DeleteSelected();
    save(main.get(), QStringLiteral("after-delete"));
    main->activateWindow();
    // The window must be active so that Ctrl+Z reaches it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get(), 5000));
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dump(), opened);
    save(main.get(), QStringLiteral("after-undo"));
    QFile::remove(file);
    // The journal is unbound before its reference is released.
    main->BindUndo({});
    journal->OnChanged = nullptr;
    list->SetJournal(nullptr);
}

} // namespace

namespace {

// Serves fixed size limits to the window; a value of 0 means no limit, as the first case shows.
class TLimitedForm : public QWidget, public ISizeConstraint {
public:
    int MinW = 0, MinH = 0, MaxW = 0, MaxH = 0;
    int MinWidth() const override { return MinW; }
    int MinHeight() const override { return MinH; }
    int MaxWidth() const override { return MaxW; }
    int MaxHeight() const override { return MaxH; }
};

TEST_F(WindowFixture, EmbeddedFormsKeepTheirSizeLimits)
{
    // The largest viewport of the client area is the size an unlimited form fills.
    QSize area = main->ClientArea()->maximumViewportSize();
    struct Case {
        int minW, minH, maxW, maxH;
        QSize expected;
    };
    // A minimum beyond the area widens or heightens the form past it; a maximum of 200x150 gives
    // exactly that size.
    const Case cases[] = {
        {0, 0, 0, 0, area},
        {area.width() + 500, 0, 0, 0, QSize(area.width() + 500, area.height())},
        {0, 0, 200, 150, QSize(200, 150)},
        {0, area.height() + 300, 0, 0, QSize(area.width(), area.height() + 300)},
    };
    for (const Case& c : cases) {
        auto* form = new TLimitedForm;
        form->MinW = c.minW;
        form->MinH = c.minH;
        form->MaxW = c.maxW;
        form->MaxH = c.maxH;
        main->ShowForm(form);
        EXPECT_EQ(form->size(), c.expected) << c.minW << " " << c.minH << " " << c.maxW << " " << c.maxH;
        // A form with no instance gives this header.
        EXPECT_EQ(main->HeaderText(), QStringLiteral("INSTANCE VIEWER"));
        // Passing nullptr gives the form back and shows the hint; the form is deleted here.
        main->ShowForm(nullptr);
        EXPECT_TRUE(main->HintVisible());
        EXPECT_FALSE(form->isVisible()); // given back, not destroyed
        delete form;
    }
}

} // namespace

namespace {

// The Recent menu fed by the settings' own list, as the program wires it.
TEST_F(WindowFixture, RecentMenuFollowsTheSettings)
{
    // The settings live in an ini file in the temporary folder.
    TPlandekOptions options(path(QStringLiteral("options.ini")));
    // Links the list's recent notices to the options' own list.
    ConnectRecentProjects(*list, options);
    TRecentProjects recent;
    recent.Count = [&] { return options.ReopenProjectsCount(); };
    recent.Max = [&] { return options.ReopenProjectsMax(); };
    recent.Name = [&](int i) { return options.ReopenProjectName(i); };
    recent.File = [&](int i) { return options.ReopenProjectFile(i); };
    // The menu now reads the options in place of the fixture's lists.
    main->SetRecent(recent);
    EXPECT_FALSE(main->RecentMenu()->menuAction()->isVisible());
    QStringList files;
    // Six Save As calls under six names and files, newest last.
    for (int i = 1; i <= 6; ++i) {
        RefOf(InspectorInstance(tree()->topLevelItem(0)))->SetName(QStringLiteral("Show %1").arg(i));
        files << path(QStringLiteral("show%1.pkf").arg(i));
        chooser.Files.push_back(files.back());
        main->FileSaveAs();
    }
    // The sixth pushes the first out; newest first.
    QStringList texts = recentTexts();
    // The options keep five entries here, so Show 1 has dropped out.
    ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts.front(), QStringLiteral("Show 6 - ") + files[5]);
    EXPECT_EQ(texts.back(), QStringLiteral("Show 2 - ") + files[1]);
    // Reopening an older one moves it to the top without a duplicate.
    main->RecentMenu()->actions().at(3)->trigger();
    ASSERT_TRUE(loaded());
    texts = recentTexts();
    ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts.front(), QStringLiteral("Show 3 - ") + files[2]);
    EXPECT_EQ(texts.filter(files[2]).size(), 1);
    EXPECT_EQ(list->CurrentFile(), files[2]);
    // A file that went missing is skipped when chosen; the list stays.
    QFile::remove(files[4]);
    main->RecentMenu()->actions().at(2)->trigger();
    // Nothing loads, the current file stays, and the list keeps all five entries.
    EXPECT_FALSE(main->Loading());
    EXPECT_EQ(list->CurrentFile(), files[2]);
    EXPECT_EQ(recentTexts().size(), 5);
}

} // namespace

namespace {

// The network view over a server holding test units (no network).
TEST_F(WindowFixture, NetworkViewListsFiltersAddsAndInforms)
{
    Ref<TVexo_Server> server = Make<TVexo_Server>();
    // Builds a named unit with a serial number outside any project.
    auto unit = [&](const char* name, const char* serial) {
        Ref<TAppTestUnit> u = Make<TAppTestUnit>(AppTestUnitInfo());
        u->SetName(QString::fromLatin1(name));
        u->SetSerial(QString::fromLatin1(serial));
        return u;
    };
    Ref<TAppTestUnit> a = unit("Stage Proc", "AA"), b = unit("<b>Foyer</b>", "BB"), c = unit("Bar", "CC");
    server->AddDevice(Ref<IDevice>(a));
    server->AddDevice(Ref<IDevice>(b));
    TFormNetwork* net = main->Network();
    // a and b are already on the server when Attach runs; c arrives through the server's notice.
    net->Attach(server.get()); // already listed units are reported at once
    server->AddDevice(Ref<IDevice>(c));
    EXPECT_EQ(net->VisibleNames(), (QStringList{QStringLiteral("Stage Proc"), QStringLiteral("<b>Foyer</b>"), QStringLiteral("Bar")}));

    struct Case {
        const char* filter;
        QStringList visible;
    };
    // The filter ignores case and also matches the type name, so "test unit" shows all three.
    for (const Case& f : {Case{"PROC", {QStringLiteral("Stage Proc")}}, Case{"proc", {QStringLiteral("Stage Proc")}},
                          Case{"test unit", {QStringLiteral("Stage Proc"), QStringLiteral("<b>Foyer</b>"), QStringLiteral("Bar")}},
                          Case{"zzz", {}}}) {
        net->Filter()->setText(QString::fromLatin1(f.filter));
        EXPECT_EQ(net->VisibleNames(), f.visible) << f.filter;
    }
    // The clear button comes with the first text, shows over it and empties the filter.
    auto* clear = net->Filter()->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    ASSERT_TRUE(clear);
    auto* clearButton = clear->associatedObjects().isEmpty() ? nullptr : qobject_cast<QAbstractButton*>(clear->associatedObjects().front());
    ASSERT_TRUE(clearButton);
    EXPECT_TRUE(clearButton->isVisibleTo(net->Filter()));
    clearButton->click();
    EXPECT_TRUE(net->Filter()->text().isEmpty());
    EXPECT_EQ(net->VisibleNames().size(), 3);
    net->Filter()->setText(QStringLiteral("bar"));
    // Escape also empties the filter.
    QTest::keyClick(net->Filter(), Qt::Key_Escape);
    EXPECT_TRUE(net->Filter()->text().isEmpty());
    EXPECT_EQ(net->VisibleNames().size(), 3);

    // A rename follows; a removal drops the item.
    c->SetName(QStringLiteral("Bar 2"));
    EXPECT_EQ(net->VisibleNames().back(), QStringLiteral("Bar 2"));
    server->RemoveDevice(Ref<IDevice>(c));
    EXPECT_EQ(net->VisibleNames().size(), 2);

    // "+" puts a free unit into the current group and connects it; a second "+" does nothing.
    ASSERT_TRUE(net->AddDevice(a.get()));
    Ref<IInstance> ai = Supports<IInstance>(Ref<IDevice>(a));
    ASSERT_TRUE(ai->GetParent());
    EXPECT_TRUE(a->IsConnected());
    EXPECT_EQ(tree()->ItemOf(ai.get())->toolTip(0), QStringLiteral("Connected"));
    EXPECT_FALSE(net->AddDevice(a.get()));
    // A unit flagged as not connectable cannot be added.
    b->SetStates(dsIsNotConnectable, 0);
    EXPECT_FALSE(net->AddDevice(b.get())) << "a unit that cannot be connected stays out";

    // The information panel's lines: no address lines without an Ethernet connection; the
    // firmware state text as the resource has it.
    b->SetStates(dsIsNotUpdated, 0);
    // The test unit has no Ethernet connection, so no address lines appear.
    EXPECT_EQ(TFormNetwork::InfoLines(b.get()),
              (QStringList{QStringLiteral("Name: <b>Foyer</b>"), QStringLiteral("Type: Test Unit"), QStringLiteral("MAC Addr: BB"),
                           QStringLiteral("Version: 0.0."), QStringLiteral("Latest: 9.51.1.0.0 (Not Udpated)")}));
    net->Detach();
}

// Tree edits are journal steps: each action, then undo gives the listing before it, redo the one
// after it; a deleted or linked device comes back with its serial number and its unit.
TEST_F(WindowFixture, TreeEditsUndoAndRedoAsJournalSteps)
{
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    list->SetJournal(journal.get());
    BindUndoJournal(*main, *journal);
    Ref<TVexo_Server> server = Make<TVexo_Server>();
    // Discovery finds units through this global hook, which is cleared at the end.
    GetVexoServer = [server] { return Ref<IVexo_Server>(server); };
    auto freeUnit = [&](const char* name, const char* serial) {
        Ref<TAppTestUnit> u = Make<TAppTestUnit>(AppTestUnitInfo());
        // The unit is filled from name and serial pairs, as from the network, and is listed on the
        // server but in no project.
        u->RefreshFromNetwork({TStringPair{QStringLiteral("hard_addr"), QString::fromLatin1(serial)},
                               TStringPair{QStringLiteral("name"), QString::fromLatin1(name)}});
        server->AddDevice(Ref<IDevice>(u));
        return u;
    };
    // Walks child indexes from the project, so {0, 1} is the second child of the first group; a
    // missing step gives nullptr.
    auto item = [&](std::initializer_list<int> path) {
        QTreeWidgetItem* it = tree()->topLevelItem(0);
        for (int i : path)
            it = it ? it->child(i) : nullptr;
        return it;
    };
    auto at = [&](std::initializer_list<int> path) { return InspectorInstance(item(path)); };
    auto serialAt = [&](std::initializer_list<int> path) {
        Ref<IDevice> d = Supports<IDevice>(RefOf(at(path)));
        return d ? d->SerialNumber() : QStringLiteral("<none>");
    };

    // Project > group 1 (two units) and an empty group 2; the journal starts empty.
    auto base = [&] {
        prompt.Answers = {TPromptAnswer::No};
        main->FileNew();
        addFromLibrary(QStringLiteral("Test Unit"));
        addFromLibrary(QStringLiteral("Test Unit"));
        tree()->setCurrentItem(tree()->topLevelItem(0));
        tree()->RunCommand(QStringLiteral("Create Group"));
        journal->Clear();
    };
    const QStringList start = {QStringLiteral("Project #1"), QStringLiteral("  New Group #1"), QStringLiteral("    Test Unit #1"),
                               QStringLiteral("    Test Unit #2"), QStringLiteral("  New Group #2")};
    struct Case {
        const char* name;
        std::function<void()> act;
        QStringList after;
        QString label;
    };
    // Each case gives the action, the listing after it, and the step's undo label.
    const std::vector<Case> cases = {
        {"add from the library",
         [&] {
             // Selecting group 2 puts the unit there; numbers count per group, so it is #1 again.
             tree()->setCurrentItem(item({1}));
             addFromLibrary(QStringLiteral("Test Unit"));
         },
         {start[0], start[1], start[2], start[3], start[4], QStringLiteral("    Test Unit #1")},
         QStringLiteral("Add \"Test Unit #1\"")},
        {"create a group",
         [&] {
             tree()->setCurrentItem(tree()->topLevelItem(0));
             tree()->RunCommand(QStringLiteral("Create Group"));
         },
         {start[0], start[1], start[2], start[3], start[4], QStringLiteral("  New Group #3")},
         QStringLiteral("Add \"New Group #3\"")},
        {"delete the first device",
         [&] {
             tree()->setCurrentItem(item({0, 0}));
             prompt.Answers = {TPromptAnswer::Yes};
             tree()->DeleteSelected();
         },
         {start[0], start[1], start[3], start[4]},
         QStringLiteral("Delete \"Test Unit #1\"")},
        {"delete a group with its devices",
         [&] {
             tree()->setCurrentItem(item({0}));
             tree()->DeleteSelected();
         },
         {start[0], start[4]},
         QStringLiteral("Delete \"New Group #1\"")},
        {"rename a device",
         [&] {
             tree()->setCurrentItem(item({0, 1}));
             tree()->RenameSelected();
             tree()->FinishRename(QStringLiteral("Stage Left"));
         },
         {start[0], start[1], start[2], QStringLiteral("    Stage Left #2"), start[4]},
         QStringLiteral("Rename \"Test Unit\"")},
        {"move a device to the other group",
         [&] { ASSERT_TRUE(tree()->dropItem(item({0, 0}), item({1}))); },
         {start[0], start[1], start[3], start[4], QStringLiteral("    Test Unit #1")},
         QStringLiteral("Move \"Test Unit #1\"")},
        {"regroup a group into the other",
         [&] { ASSERT_TRUE(tree()->dropItem(item({1}), item({0}))); },
         {start[0], start[1], start[2], start[3], QStringLiteral("    New Group #3")}, // numbered in its new group
         QStringLiteral("Move \"New Group #2\"")},
        {"link a device to a unit",
         [&] {
             freeUnit("Bar", "CC");
             prompt.Answers = {TPromptAnswer::No};
             // The linked device takes the unit's name, Bar.
             ASSERT_TRUE(tree()->LinkToUnit(at({0, 0}), server->getDevicesSN(QStringLiteral("CC")).get()));
         },
         {start[0], start[1], QStringLiteral("    Bar #1"), start[3], start[4]},
         QStringLiteral("Link \"Test Unit #1\"")},
    };
    // Each case checks that undo gives the start, leaving nothing to undo, that redo gives the
    // same listing as after the action, and that a second undo gives the start again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base();
        ASSERT_EQ(dump(), start);
        c.act();
        ASSERT_EQ(dump(), c.after);
        EXPECT_EQ(main->UndoAction()->text(), QStringLiteral("Undo ") + c.label);
        const QStringList after = dump();
        main->UndoAction()->trigger();
        EXPECT_EQ(dump(), start) << "after undo";
        EXPECT_FALSE(journal->CanUndo());
        main->RedoAction()->trigger();
        EXPECT_EQ(dump(), after) << "after redo";
        main->UndoAction()->trigger();
        EXPECT_EQ(dump(), start) << "after a second undo";
    }

    // The link: undo leaves the device unlinked and the unit listed on its own; redo takes it
    // over again.
    EXPECT_TRUE(serialAt({0, 0}).isEmpty());
    Ref<IDevice> cc = server->getDevicesSN(QStringLiteral("CC"));
    ASSERT_TRUE(cc);
    EXPECT_FALSE(Supports<IInstance>(cc)->GetParent());
    EXPECT_EQ(TProjectInspector::LinkCandidates(at({0, 0})).size(), 1u);
    // Redo links the device again, and it is the same object that the server lists.
    main->RedoAction()->trigger();
    EXPECT_EQ(serialAt({0, 0}), QStringLiteral("CC"));
    EXPECT_TRUE(SameIdentity(server->getDevicesSN(QStringLiteral("CC")), Supports<IDevice>(RefOf(at({0, 0})))));

    // A linked, connected device deleted and brought back: its serial number, and the unit's
    // place in the device server, connected again.
    base();
    freeUnit("Bar", "DD");
    prompt.Answers = {TPromptAnswer::Yes};
    // This time Yes answers the link question.
    ASSERT_TRUE(tree()->LinkToUnit(at({0, 1}), server->getDevicesSN(QStringLiteral("DD")).get()));
    tree()->setCurrentItem(item({0, 1}));
    ASSERT_TRUE(Supports<IDevice>(RefOf(at({0, 1})))->IsConnected());
    prompt.Answers = {TPromptAnswer::Yes};
    tree()->DeleteSelected();
    ASSERT_EQ(dump().size(), 4);
    // Undo brings the device back as Bar #2, with serial DD, in the unit's place on the server,
    // and connected.
    main->UndoAction()->trigger();
    ASSERT_EQ(dump().value(3), QStringLiteral("    Bar #2"));
    Ref<IDevice> back = Supports<IDevice>(RefOf(at({0, 1})));
    EXPECT_EQ(back->SerialNumber(), QStringLiteral("DD"));
    EXPECT_TRUE(SameIdentity(server->getDevicesSN(QStringLiteral("DD")), back)) << "listed in the unit's place";
    EXPECT_TRUE(back->IsConnected());
    EXPECT_EQ(tree()->ItemOf(at({0, 1}))->toolTip(0), QStringLiteral("Connected"));

    // A new step clears redo; a load clears all.
    main->UndoAction()->trigger(); // the link
    ASSERT_TRUE(journal->CanRedo());
    tree()->setCurrentItem(item({1}));
    tree()->RenameSelected();
    tree()->FinishRename(QStringLiteral("Foyer"));
    EXPECT_FALSE(journal->CanRedo());

    main->BindUndo({});
    journal->OnChanged = nullptr;
    list->SetJournal(nullptr);
    GetVexoServer = nullptr;
}

// Ctrl+Z in the window undoes an F2 rename and a Delete key press.
TEST_F(WindowFixture, CtrlZUndoesRenameAndDeleteInTheWindow)
{
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    list->SetJournal(journal.get());
    BindUndoJournal(*main, *journal);
    addFromLibrary(QStringLiteral("Test Unit"));
    const QStringList before = dump();
    main->activateWindow();
    tree()->setFocus();
    // The first device sits under the group.
    tree()->setCurrentItem(tree()->topLevelItem(0)->child(0)->child(0));
    QTest::keyClick(tree(), Qt::Key_F2);
    ASSERT_TRUE(tree()->RenameEditorVisible());
    tree()->RenameEdit()->setText(QStringLiteral("Desk"));
    QTest::keyClick(tree()->RenameEdit(), Qt::Key_Return);
    EXPECT_EQ(dump().value(2), QStringLiteral("    Desk #1"));
    tree()->setFocus();
    // Ctrl+Z on the tree undoes the rename made with F2.
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dump(), before);

    tree()->setCurrentItem(tree()->topLevelItem(0)->child(0)->child(0));
    prompt.Answers = {TPromptAnswer::Yes};
    QTest::keyClick(tree(), Qt::Key_Delete);
    EXPECT_EQ(dump().size(), 2);
    // Undo brings the deleted device back, and Ctrl+Shift+Z deletes it again.
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dump(), before);
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dump().size(), 2);

    main->BindUndo({});
    journal->OnChanged = nullptr;
    list->SetJournal(nullptr);
}

// The group canvas records its edits too: a drop, a block moved, a block deleted, each undone.
TEST_F(WindowFixture, CanvasEditsUndo)
{
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    list->SetJournal(journal.get());
    BindUndoJournal(*main, *journal);
    Ref<IInstance> zone = NewZoneForm();
    zone->SetParent(list->getProject(0));
    tree()->SelectInstance(zone.get());
    auto* form = dynamic_cast<TFormZone*>(main->ShowedForm());
    ASSERT_TRUE(form);
    TGDTreeView* types = form->TypeTree();
    QTreeWidgetItem* devices = types->topLevelItem(0);
    for (int i = 0; i < devices->childCount(); ++i)
        if (devices->child(i)->text(0) == QLatin1String("Test Device"))
            types->setCurrentItem(devices->child(i));
    ASSERT_TRUE(form->Canvas()->dropItem(types, QPoint(120, 80)));
    ASSERT_EQ(zone->GetChildsCount(), 1);
    auto position = [&] { return Supports<IInstBlock>(zone->getChilds(0))->GetPosition(); };
    const TPointF dropped = position();

    TCustomBlock* block = form->BlockOf(zone->getChilds(0).get());
    // The block is moved by hand and the signal is emitted directly, so the form writes the
    // position to the model and records a step.
    block->setPos(300, 200);
    Q_EMIT form->Canvas()->objectMoved(block);
    EXPECT_EQ(position(), (TPointF{300, 200}));
    form->Canvas()->SelectNone();
    form->BlockOf(zone->getChilds(0).get())->Select(true);
    form->Canvas()->DeleteSelected();
    ASSERT_EQ(zone->GetChildsCount(), 0);
    EXPECT_EQ(form->BlockCount(), 0);

    // Steps come undone newest first: the delete, then the move, then the drop.
    main->UndoAction()->trigger(); // the delete
    ASSERT_EQ(zone->GetChildsCount(), 1);
    EXPECT_EQ(form->BlockCount(), 1);
    EXPECT_EQ(position(), (TPointF{300, 200}));
    main->UndoAction()->trigger(); // the move
    EXPECT_EQ(position(), dropped);
    // The block's position follows its model position back to where it was dropped.
    EXPECT_EQ(form->BlockOf(zone->getChilds(0).get())->pos(), QPointF(dropped.X, dropped.Y));
    main->UndoAction()->trigger(); // the drop
    EXPECT_EQ(zone->GetChildsCount(), 0);
    EXPECT_FALSE(journal->CanUndo());

    main->BindUndo({});
    journal->OnChanged = nullptr;
    list->SetJournal(nullptr);
}

} // namespace

namespace {

// The sample project sits beside the program; the menu opens it, and a Tarvo in it shows its editor.
TEST_F(WindowFixture, OpenSampleProjectOpensTheDemoBesideTheProgram)
{
    // Real device models and the Tarvo form are registered so the demo's devices load and show.
    RegisterDeviceModels();
    TFormTarvo::Register();
    // FileOpenSample reads samples/Demo.pkf beside the program, so the demo is copied there from
    // the source tree.
    QDir beside(QCoreApplication::applicationDirPath());
    ASSERT_TRUE(beside.mkpath(QStringLiteral("samples")));
    const QString demo = beside.filePath(QStringLiteral("samples/Demo.pkf"));
    QFile::remove(demo);
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("PLANDEK_SOURCE_DIR") + QStringLiteral("/samples/Demo.pkf"), demo));
    main->FileOpenSample();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(list->CurrentFile(), demo);
    const QStringList items = dump();
    EXPECT_TRUE(items.contains(QStringLiteral("  Main Hall #1"))) << items.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("  Terrace #2"))) << items.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(items.filter(QStringLiteral("Tarvo")).size(), 2);

    QTreeWidgetItem* tarvo = nullptr;
    // Takes the first item, in tree order, whose name starts with Tarvo.
    for (QTreeWidgetItemIterator it(tree()); *it; ++it)
        if ((*it)->text(0).startsWith(QStringLiteral("Tarvo")) && !tarvo)
            tarvo = *it;
    ASSERT_TRUE(tarvo);
    tree()->setCurrentItem(tarvo);
    QCoreApplication::processEvents();
    auto* form = qobject_cast<TFormTarvo*>(main->ShowedForm());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->ChannelTabs()->tabText(2), QStringLiteral("Top L"));
    // The copy beside the program is removed at the end.
    QFile::remove(demo);
}

} // namespace
