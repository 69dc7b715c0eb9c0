/*
 * Tests the project list: creating and destroying projects, choosing the current zone, placing
 * devices, asking to save before closing, loading old group class names, the inspector tree, and
 * finding a device from a discovered serial. The fixture installs a scripted prompt and a scripted
 * file chooser as the list's global dialogs and removes them and the write hook in TearDown, so no
 * test depends on another's answers. Files are written into a temporary directory that exists for
 * one test.
 */
#include "test_support.h"

#include "app/model/device_types.h"
#include "core/versioning.h"
#include "models/processor/processor.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project.h"
#include "app/model/project_list.h"
#include "app/model/zone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace {

// Answers are taken from the front of the queue in order, and Cancel is given once it is empty;
// every question asked and every message shown is recorded.
struct TScriptedPrompt : IPrompt {
    std::deque<TPromptAnswer> answers;
    QStringList asked, shown;
    TPromptAnswer AskYesNoCancel(const QString& text) override
    {
        asked << text;
        TPromptAnswer a = answers.empty() ? TPromptAnswer::Cancel : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    // Yes/no questions take answers from the same queue as three-way ones.
    TPromptAnswer AskYesNo(const QString& text) override { return AskYesNoCancel(text); }
    void ShowMessage(const QString& text) override { shown << text; }
};

// Both dialogs return `next`, so an empty `next` acts like a cancelled dialog; only save dialogs
// are counted.
struct TScriptedChooser : IFileChooser {
    QString next;
    int asked = 0;
    QString SaveFileName(const QString&, const QString&) override
    {
        ++asked;
        return next;
    }
    QString OpenFileName(const QString&, const QString&) override { return next; }
};

class ProjectList : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestDeviceTypes();
        SetPrompt(&prompt);
        SetFileChooser(&chooser);
    }
    void TearDown() override
    {
        SetPrompt(nullptr);
        SetFileChooser(nullptr);
        ProjectWriteHook() = nullptr;
    }
    TScriptedPrompt prompt;
    TScriptedChooser chooser;
    QTemporaryDir dir;
};

TEST_F(ProjectList, CreateProjectGivesOneUnmodifiedProjectWithANewGroup)
{
    TProjectList list;
    Ref<IInstance> p = list.CreateProject();
    ASSERT_EQ(list.ProjectsCount(), 1);
    EXPECT_TRUE(Supports<IProject>(p));
    // A new project holds one group that supports IGroup but not IZone and still reports the type
    // name "Zone"; the project starts out unmodified.
    EXPECT_EQ(p->GetNameHalf(), QStringLiteral("Project #1"));
    ASSERT_EQ(p->GetChildsCount(), 1);
    Ref<IInstance> g = p->getChilds(0);
    EXPECT_TRUE(Supports<IGroup>(g));
    EXPECT_FALSE(Supports<IZone>(g));
    EXPECT_EQ(g->GetNameHalf(), QStringLiteral("New Group #1"));
    EXPECT_EQ(g->GetInstanceTypeName(), QStringLiteral("Zone"));
    EXPECT_FALSE(p->GetModified());
    // New then Close asks nothing.
    EXPECT_EQ(list.SaveChangesCheck(), TPromptAnswer::No);
    EXPECT_TRUE(prompt.asked.isEmpty());
    // A second project is numbered after the first.
    EXPECT_EQ(list.CreateProject()->GetNameHalf(), QStringLiteral("Project #2"));
}

TEST_F(ProjectList, CurrentZone)
{
    enum class Sel { Nothing, Device, Project, NestedGroup, ProjectWithNodeFirst, EmptyProject, EmptyList };
    struct Case {
        const char* what;
        Sel sel;
        const char* expect; // NameLong of the zone
        int projectsAfter;
    };
    // With nothing selected, the first group of the first project is current. A selected device or
    // nested group makes its own group current. A project with a non-group first child still gives
    // A, which shows as "#2" because that child took number 0. An empty list or an empty project
    // gets a new group created, and in every case one project remains.
    const Case cases[] = {
        {"empty list", Sel::EmptyList, "Project #1.New Group #1", 1},
        {"nothing selected", Sel::Nothing, "Project #1.A #1", 1},
        {"device selected", Sel::Device, "Project #1.B #2", 1},
        {"project selected", Sel::Project, "Project #1.A #1", 1},
        {"nested group selected", Sel::NestedGroup, "Project #1.B #2.Inner #2", 1},
        {"project starting with a non-group", Sel::ProjectWithNodeFirst, "Project #1.A #2", 1},
        {"project without children", Sel::EmptyProject, "Project #1.New Group #1", 1},
    };
    for (const Case& k : cases) {
        TProjectList list;
        Ref<IInstance> device;
        if (k.sel == Sel::EmptyProject) {
            Ref<IInstance> p = NewProject();
            list.AddProject(p);
            list.SelectInstance(p);
        } else if (k.sel != Sel::EmptyList) {
            Ref<IInstance> p = NewProject();
            list.AddProject(p);
            if (k.sel == Sel::ProjectWithNodeFirst)
                p->AddChild(MakeNode(QStringLiteral("Other")));
            Ref<IInstance> a = list.CreateZoneInProject(p), b = list.CreateZoneInProject(p);
            a->SetName(QStringLiteral("A"));
            b->SetName(QStringLiteral("B"));
            device = Supports<IInstance>(CreateModelDevice(TestDeviceType));
            b->AddChild(device);
            Ref<IInstance> inner = NewGroup();
            b->AddChild(inner);
            // The inner group shows as "Inner #2" because the device already took number 0 in B.
            inner->SetName(QStringLiteral("Inner"));
            if (k.sel == Sel::Device)
                list.SelectInstance(device);
            else if (k.sel == Sel::Project || k.sel == Sel::ProjectWithNodeFirst)
                list.SelectInstance(p);
            else if (k.sel == Sel::NestedGroup)
                list.SelectInstance(inner);
        }
        Ref<IInstance> z = list.GetCurrentZone();
        ASSERT_TRUE(z) << k.what;
        EXPECT_TRUE(Supports<IGroup>(z)) << k.what;
        EXPECT_EQ(z->GetNameLong(), QString::fromLatin1(k.expect)) << k.what;
        EXPECT_EQ(list.ProjectsCount(), k.projectsAfter) << k.what;
    }
}

TEST_F(ProjectList, DevicesArePlacedIntoTheCurrentZoneFromTheRegistry)
{
    TProjectList list;
    // Without a project, placing fails and no project is created for it.
    EXPECT_FALSE(list.AddDeviceToCurrentZone(TestDeviceType)); // no project: nothing
    EXPECT_EQ(list.ProjectsCount(), 0);
    Ref<IInstance> p = list.CreateProject();
    // Placing into the new project's group selects the device and marks the project modified; an
    // unknown code yields nothing.
    Ref<IInstance> d = list.AddDeviceToCurrentZone(TestDeviceType);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetNameLong(), QStringLiteral("Project #1.New Group #1.Test Device #1"));
    EXPECT_EQ(list.Selected().get(), d.get());
    EXPECT_TRUE(p->GetModified());
    EXPECT_FALSE(list.AddDeviceToCurrentZone(12345));

    Ref<IZoneHandler> handler = Supports<IZoneHandler>(p);
    ASSERT_TRUE(handler);
    QStringList items;
    int marker = 0;
    // Each callback's return value is passed as the parent of the items listed under it, so a null
    // parent marks a top-level item. The list begins with a "Devices" root carrying 0, and the
    // test type appears below it.
    handler->ListDeviceTypes([&](void* parent, const QString& text, intptr_t data) -> void* {
        items << QStringLiteral("%1|%2|%3").arg(parent ? QStringLiteral("child") : QStringLiteral("root")).arg(text).arg(data);
        return &marker;
    });
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items.first(), QStringLiteral("root|Devices|0"));
    EXPECT_TRUE(items.contains(QStringLiteral("child|Test Device|240")));
    EXPECT_FALSE(handler->CreateDeviceInstance(12345));
}

TEST_F(ProjectList, DestroyingAProjectDropsItAndASelectionInsideIt)
{
    TProjectList list;
    Ref<IInstance> p = list.CreateProject();
    list.CreateProject();
    list.SelectInstance(p->getChilds(0));
    std::vector<IInstance*> removed;
    QObject::connect(&list, &TProjectList::projectRemoved, [&](IInstance* i) { removed.push_back(i); });
    // Destroying a project sends one removal signal for it and clears a selection made inside it.
    list.DestroyProject(p);
    EXPECT_EQ(list.ProjectsCount(), 1);
    EXPECT_FALSE(list.Selected());
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front(), p.get());
    list.DestroyAllProjects();
    EXPECT_EQ(list.ProjectsCount(), 0);
}

TEST_F(ProjectList, SaveChangesCheckAnswersCancelUnlessTheSaveHappened)
{
    enum class File { Current, Chosen, None, Failing };
    struct Case {
        const char* what;
        TPromptAnswer answer;
        File file;
        TPromptAnswer expect;
        bool savedFile;
    };
    // The check answers Yes only when the file is really written. A cancelled file dialog and a
    // failed write turn Yes into Cancel, and a failed write shows one message. No and Cancel are
    // passed through, a prompt closed without an answer counts as Cancel, and only a saved file
    // clears the modified state.
    const Case cases[] = {
        {"yes, current file", TPromptAnswer::Yes, File::Current, TPromptAnswer::Yes, true},
        {"yes, name chosen", TPromptAnswer::Yes, File::Chosen, TPromptAnswer::Yes, true},
        {"yes, dialog cancelled", TPromptAnswer::Yes, File::None, TPromptAnswer::Cancel, false},
        {"yes, write fails", TPromptAnswer::Yes, File::Failing, TPromptAnswer::Cancel, false},
        {"no", TPromptAnswer::No, File::Current, TPromptAnswer::No, false},
        {"cancel", TPromptAnswer::Cancel, File::Current, TPromptAnswer::Cancel, false},
        {"closed without answer", TPromptAnswer::Closed, File::Current, TPromptAnswer::Cancel, false},
    };
    for (const Case& k : cases) {
        TProjectList list;
        // Renaming the group marks the project modified, so the check has to ask.
        list.CreateProject()->getChilds(0)->SetName(QStringLiteral("Renamed"));
        QString target = dir.filePath(QStringLiteral("check.pkf"));
        QFile::remove(target);
        chooser.next.clear();
        if (k.file == File::Current || k.file == File::Failing)
            list.SetCurrentFile(target);
        if (k.file == File::Chosen)
            chooser.next = dir.filePath(QStringLiteral("check")); // the suffix is added
        if (k.file == File::Failing)
            ProjectWriteHook() = [](QIODevice&, const QByteArray&) { throw EProjectSave(QStringLiteral("disk full")); };
        prompt.answers = {k.answer};
        prompt.asked.clear();
        prompt.shown.clear();

        EXPECT_EQ(list.SaveChangesCheck(), k.expect) << k.what;
        EXPECT_EQ(prompt.asked, QStringList{QStringLiteral("Project is modified. Do you want to save it?")}) << k.what;
        EXPECT_EQ(QFile::exists(target), k.savedFile) << k.what;
        EXPECT_EQ(list.AnyModified(), !k.savedFile) << k.what;
        if (k.file == File::Failing)
            EXPECT_EQ(prompt.shown.size(), 1) << k.what;
        if (k.savedFile)
            EXPECT_EQ(list.CurrentFile(), target) << k.what;
        ProjectWriteHook() = nullptr;
    }
}

TEST_F(ProjectList, SavedGroupClassesLoadAsTheirKinds)
{
    // "TZone" and "TNewPager" are old names of plain groups; "TZoneForm" is the canvas kind.
    struct Case {
        const char* cls;
        bool zone;
    };
    // The old names "TZone" and "TNewPager" must load as plain groups, and only "TZoneForm" as a
    // zone, with no element skipped.
    const Case cases[] = {{"TGroup", false}, {"TZone", false}, {"TNewPager", false}, {"TZoneForm", true}};
    for (const Case& k : cases) {
        TProjectList list;
        Ref<IInstance> p = list.CreateProject();
        QString file = dir.filePath(QStringLiteral("kinds.pkj"));
        list.SaveProjectsToFile(file);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        // The first two bytes of the file are skipped and the rest is read as UTF-16 text. After
        // the class attribute is replaced, the bytes are rebuilt with a two-byte prefix followed
        // by the UTF-16 code units.
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData() + 2), (raw.size() - 2) / 2);
        f.close();
        text.replace(QStringLiteral("Class=\"TGroup\""), QStringLiteral("Class=\"%1\"").arg(QLatin1String(k.cls)));
        QByteArray bytes("\xFF\xFE", 2);
        bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        TProjectFileContent c = LoadProjectsFromBytes(bytes);
        ASSERT_EQ(c.Projects.size(), 1u) << k.cls;
        ASSERT_EQ(c.Projects[0]->GetChildsCount(), 1) << k.cls;
        Ref<IInstance> g = c.Projects[0]->getChilds(0);
        EXPECT_TRUE(Supports<IGroup>(g)) << k.cls;
        EXPECT_EQ(bool(Supports<IZone>(g)), k.zone) << k.cls;
        EXPECT_EQ(g->GetNameHalf(), QStringLiteral("New Group #1")) << k.cls;
        EXPECT_EQ(c.Skipped, 0) << k.cls;
    }
}

TEST_F(ProjectList, InspectorItemsStopBelowDevices)
{
    TProjectList list;
    Ref<IInstance> p = list.CreateProject();
    Ref<IInstance> g = p->getChilds(0);
    Ref<IInstance> dev = Supports<IInstance>(CreateModelDevice(TestDeviceType));
    g->AddChild(dev);
    dev->AddChild(MakeNode(QStringLiteral("Block"))); // a device's own block gets no item
    Ref<IInstance> inner = NewGroup();
    g->AddChild(inner);
    inner->AddChild(Supports<IInstance>(CreateModelDevice(TestDeviceType)));
    QStringList lines;
    for (const TInspectorItem& i : list.InspectorItems())
        lines << QString(i.Depth * 2, QLatin1Char(' ')) + i.Instance->GetNameHalf();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Project #1"), QStringLiteral("  New Group #1"),
                                  QStringLiteral("    Test Device #1"), QStringLiteral("    New Group #2"),
                                  QStringLiteral("      Test Device #1")}));
}

TEST_F(ProjectList, DiscoveredUnitFindsItsDeviceInAnyProjectAndAtAnyGroupDepth)
{
    // A processor that expects the unit of that serial.
    auto unit = [](const char* serial) {
        // A processor is saved, given a serial in its XML and loaded back, so it expects the unit
        // with that serial.
        Ref<TKanduObject> d = CreateModelDevice(TestProcessorType);
        Ref<IXMLNode> n = NewXMLNode();
        SaveObjectToXML(n, d.get());
        n->Attribute(QStringLiteral("SerialNumber"))->SetAsStr(QLatin1String(serial));
        LoadObjectFromXML(n, d.get(), SplitVersion(QStringLiteral("2.0.0.1")));
        return d;
    };
    TProjectList list;
    Ref<IInstance> p1 = list.CreateProject();
    Ref<IInstance> p2 = list.CreateProject();
    Ref<TKanduObject> inGroup = unit("00:00:00:00:00:01");
    p1->getChilds(0)->AddChild(Supports<IInstance>(inGroup));
    Ref<TKanduObject> inProject = unit("00:00:00:00:00:02");
    p1->AddChild(Supports<IInstance>(inProject));
    // Project 2: group > group > group > device.
    Ref<IInstance> g = p2->getChilds(0);
    for (int i = 0; i < 2; ++i) {
        Ref<IInstance> inner = NewGroup();
        g->AddChild(inner);
        g = inner;
    }
    Ref<TKanduObject> deep = unit("00:AA:BB:CC:DD:EE");
    g->AddChild(Supports<IInstance>(deep));
    Ref<TKanduObject> unlinked = unit("");
    g->AddChild(Supports<IInstance>(unlinked));

    struct Case {
        const char* address;
        TKanduObject* expected;
    };
    // Devices are found in any project, directly under a project or three groups deep. A
    // lower-case query finds the serial stored in upper case, while an unknown serial or an empty
    // query finds nothing, even though one device has an empty serial.
    const Case cases[] = {{"00:00:00:00:00:01", inGroup.get()},   {"00:00:00:00:00:02", inProject.get()},
                          {"00:aa:bb:cc:dd:ee", deep.get()},      {"00:AA:BB:CC:DD:EE", deep.get()},
                          {"00:00:00:00:00:03", nullptr},         {"", nullptr}};
    for (const Case& c : cases) {
        Ref<IDevice> found = list.DeviceFromDiscovery(QLatin1String(c.address));
        EXPECT_EQ(found ? found.object()->RootObject() : nullptr, c.expected) << c.address;
    }
    // A destroyed project's devices are no longer found.
    list.DestroyProject(p2);
    // Once project 2 is destroyed, its deep device is no longer returned.
    EXPECT_FALSE(list.DeviceFromDiscovery(QStringLiteral("00:AA:BB:CC:DD:EE")));
}

} // namespace
