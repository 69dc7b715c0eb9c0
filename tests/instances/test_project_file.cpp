/*
 * Tests how project lists are saved to and loaded from disk. The .pkf form is a zip archive and
 * the .pkj form is plain UTF-16 XML. The tests cover round trips, failed or oversized writes,
 * malformed input, unknown classes, version-dependent numbering, suffix rules, cancelled loads and
 * load speed. The helpers build UTF-16 documents and zip archives in memory and flatten an
 * inspector tree into indented lines for comparison. The fixture registers the test device types
 * and node before each test and clears the write hook after it, so a failing hook never reaches a
 * later test.
 */
#include "test_support.h"

#include "app/model/device_types.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project.h"
#include "app/model/project_list.h"
#include "app/model/zone.h"
#include "core/progress_manager.h"
#include "core/versioning.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>

namespace {

// An unreadable or missing file yields an empty array, so a comparison against earlier contents
// fails instead of the test aborting.
QByteArray readFile(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// ASSERT_TRUE inside a void helper only returns from the helper, so the calling test goes on after
// a failed open.
void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The document as text with the writing program's version blanked out.
QString documentText(const QByteArray& xml)
{
    // Reloading and re-saving both sides through the same node puts them in one serializer's
    // layout, so only content differences remain when they are compared.
    Ref<IXMLNode> n = NewXMLNode();
    n->LoadFromBytes(xml);
    n->Child(QStringLiteral("File_Info"))->Attribute(QStringLiteral("Version"))->SetAsStr(QString());
    QStringList lines;
    n->SaveToLines(lines);
    return lines.join(QLatin1Char('\n'));
}

// Prepends the two-byte FF FE mark and then copies the raw UTF-16 code units at two bytes each, so
// "ab" becomes 6 bytes.
QByteArray utf16Document(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

QString textOf(const QByteArray& utf16)
{
    // Skips the two-byte mark and halves what is left to get the character count, so a 6-byte
    // input gives 2 characters.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData() + 2), (utf16.size() - 2) / 2);
}

// A zip holding the given entries, stored with deflate.
QByteArray zipWith(const std::vector<std::pair<QByteArray, QByteArray>>& entries)
{
    // The target buffer is kept with zip_source_keep so it outlives zip_close. After the close it
    // holds the finished archive, which is read back in 4096-byte chunks. Entry sources are
    // created with freep 0 and point at the caller's data, so the entries must stay alive until
    // zip_close.
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(target);
    zip_t* z = zip_open_from_source(target, ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries) {
        zip_source_t* s = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        zip_file_add(z, name.constData(), s, 0);
    }
    zip_close(z);
    zip_source_open(target);
    QByteArray out;
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_source_read(target, buf, sizeof buf)) > 0)
        out.append(buf, qsizetype(n));
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&err);
    return out;
}

// Each inspector item gives one line indented two spaces per depth level, so a depth-2 item starts
// with four spaces. Comparing these lists checks both order and nesting.
QStringList treeLines(const TProjectList& list)
{
    QStringList lines;
    for (const TInspectorItem& i : list.InspectorItems())
        lines << QString(i.Depth * 2, QLatin1Char(' ')) + i.Instance->GetNameHalf();
    return lines;
}

// Depth-first search that stops at the first instance whose modified flag is set.
bool anyModifiedBelow(const Ref<IInstance>& i)
{
    if (i->GetModified())
        return true;
    for (int k = 0; k < i->GetChildsCount(); ++k)
        if (anyModifiedBelow(i->getChilds(k)))
            return true;
    return false;
}

// Runs each test with the test device types registered and a fresh temporary directory for its
// files.
class ProjectFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestDeviceTypes();
        RegisterTestNode();
    }
    // Resets the write hook so the throwing hook installed in
    // FailedWriteKeepsTheOldFileAndTheWorkModified cannot affect later saves.
    void TearDown() override { ProjectWriteHook() = nullptr; }

    // Two projects; the first with nested zones, devices at canvas positions and a removed
    // device (so numbers have a gap).
    void build(TProjectList& list)
    {
        Ref<IInstance> p = list.CreateProject();
        p->SetName(QStringLiteral("Main hall"));
        // CreateProject already supplies a first child, which is used here as the front zone.
        Ref<IInstance> front = p->getChilds(0);
        front->SetName(QStringLiteral("Front"));
        Ref<IInstance> back = list.CreateZoneInProject(p);
        // The names hold &, <, > and quotes, so saving has to escape them for the round trips to
        // match.
        back->SetName(QStringLiteral("Back & <side>"));
        Ref<IInstance> inner = NewGroup();
        back->AddChild(inner);
        inner->SetName(QStringLiteral("Inner \"quoted\""));
        // Each position's x is 12.5 plus the group's child count after adding. Front gets 13.5,
        // inner gets 13.5 and front's second device gets 14.5. Deleting front's first device below
        // leaves only the 14.5 one, which RoundTrips checks.
        for (const Ref<IInstance>& g : {front, inner, front}) {
            Ref<IInstance> d = Supports<IInstance>(CreateModelDevice(TestDeviceType));
            g->AddChild(d);
            Supports<IInstBlock>(d)->SetPosition({12.5f + float(g->GetChildsCount()), -4.0f});
        }
        front->DeleteChild(front->getChilds(0));
        Ref<IInstance> second = list.CreateProject();
        second->SetName(QStringLiteral("Lobby"));
    }

    QTemporaryDir dir;
};

TEST_F(ProjectFile, RoundTripsKeepTheTreeAndTheDocument)
{
    // Each extension runs the whole cycle on its own list: .pkf is written zipped and .pkj plain.
    for (const char* ext : {".pkf", ".pkj"}) {
        TProjectList list;
        build(list);
        const QStringList tree = treeLines(list);
        QString first = dir.filePath(QStringLiteral("first") + QLatin1String(ext));
        QString second = dir.filePath(QStringLiteral("second") + QLatin1String(ext));
        list.SaveProjectsToFile(first);
        EXPECT_FALSE(list.AnyModified()) << ext;
        QByteArray firstBytes = readFile(first);
        EXPECT_EQ(LooksLikeZip(firstBytes), QLatin1String(ext) == QLatin1String(".pkf")) << ext;

        TProjectList again;
        // The return value is the count of skipped elements, as
        // UnknownClassesAreCountedNotDroppedSilently shows, so 0 means everything loaded.
        EXPECT_EQ(again.LoadProjectsFromFile(first), 0) << ext;
        EXPECT_EQ(treeLines(again), tree) << ext;
        for (const Ref<IInstance>& p : again.Projects())
            EXPECT_FALSE(anyModifiedBelow(p)) << ext;
        // This is the first project's front zone's remaining device, the one placed at x 14.5.
        Ref<IInstance> dev = again.getProject(0)->getChilds(0)->getChilds(0);
        EXPECT_EQ(Supports<IInstBlock>(dev)->GetPosition(), (TPointF{14.5f, -4.0f})) << ext;
        // Saving the reloaded list lets the two documents be compared, which proves that a
        // load-save cycle reproduces the document.
        again.SaveProjectsToFile(second);
        // Counters survive: "Front" gave numbers 0 and 1, so the next device is number 2.
        Ref<IInstance> added = Supports<IInstance>(CreateModelDevice(TestDeviceType));
        again.getProject(0)->getChilds(0)->AddChild(added);
        // The name half shows the instance number plus one, so number 2 reads "#3".
        EXPECT_EQ(added->GetNameHalf(), QStringLiteral("Test Device #3")) << ext;

        TProjectFileContent a = ReadProjectFile(first), b = ReadProjectFile(second);
        // For .pkj the file bytes are the document itself. For .pkf the document is rebuilt from
        // the projects read back, not taken from the zip bytes.
        QByteArray xa = QLatin1String(ext) == QLatin1String(".pkj") ? readFile(first) : BuildProjectDocument(a.Projects);
        QByteArray xb = QLatin1String(ext) == QLatin1String(".pkj") ? readFile(second) : BuildProjectDocument(b.Projects);
        EXPECT_EQ(documentText(xa), documentText(xb)) << ext;
        EXPECT_EQ(a.VersionText, FileVersionText()) << ext;
    }
}

TEST_F(ProjectFile, PlainAndZippedFormsLoadAlike)
{
    TProjectList list;
    build(list);
    QString pkf = dir.filePath(QStringLiteral("x.pkf")), pkj = dir.filePath(QStringLiteral("x.pkj"));
    list.SaveProjectsToFile(pkf);
    list.SaveProjectsToFile(pkj);
    TProjectList a, b;
    a.LoadProjectsFromFile(pkf);
    b.LoadProjectsFromFile(pkj);
    EXPECT_EQ(treeLines(a), treeLines(b));
    // The plain form starts with the UTF-16 little-endian byte-order mark that utf16Document also
    // writes.
    EXPECT_TRUE(readFile(pkj).startsWith("\xFF\xFE"));
}

TEST_F(ProjectFile, FailedWriteKeepsTheOldFileAndTheWorkModified)
{
    TProjectList list;
    build(list);
    QString file = dir.filePath(QStringLiteral("keep.pkf"));
    list.SaveProjectsToFile(file);
    const QByteArray before = readFile(file);
    ASSERT_FALSE(before.isEmpty());

    // Renaming leaves unsaved changes, so the checks below can see whether a failed save clears
    // them.
    list.getProject(0)->getChilds(0)->SetName(QStringLiteral("Changed"));
    // Half the bytes reach the disk, then the device fails.
    ProjectWriteHook() = [](QIODevice& out, const QByteArray& bytes) {
        out.write(bytes.left(bytes.size() / 2));
        throw EProjectSave(QStringLiteral("No space left on device"));
    };
    EXPECT_THROW(list.SaveProjectsToFile(file), EProjectSave);
    // The half-written bytes must not have reached keep.pkf.
    EXPECT_EQ(readFile(file), before);
    for (const Ref<IInstance>& p : list.Projects())
        EXPECT_TRUE(p->GetModified());
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.pkf")});

    // A folder that does not exist fails the same way.
    ProjectWriteHook() = nullptr;
    // Flags are cleared first, so a modified flag seen after the failed save comes from the save
    // itself and not from the earlier rename.
    SetModifiedDeep(list.getProject(0).get(), false);
    EXPECT_THROW(list.SaveProjectsToFile(dir.filePath(QStringLiteral("no/such/dir/x.pkf"))), EProjectSave);
    EXPECT_TRUE(list.getProject(0)->GetModified());
}

TEST_F(ProjectFile, ADocumentTooLargeToOpenAgainIsNotSaved)
{
    TProjectList list;
    build(list);
    // The third argument of WriteProjectFile is a size limit. With N as the document's byte
    // length, limit N saves and limit N-1 is refused.
    const qint64 size = BuildProjectDocument(list.Projects()).size();
    for (const char* name : {"big.pkf", "big.pkj"}) {
        SCOPED_TRACE(name);
        QString file = dir.filePath(QLatin1String(name));
        WriteProjectFile(file, list.Projects(), size);
        const QByteArray before = readFile(file);
        ASSERT_FALSE(before.isEmpty());
        // One byte over what the reader takes: refused, the old file and the work's state kept.
        try {
            WriteProjectFile(file, list.Projects(), size - 1);
            ADD_FAILURE() << "saved a document that cannot be opened again";
        } catch (const EProjectSave& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("could not be opened again"))) << e.Message().toStdString();
        }
        EXPECT_EQ(readFile(file), before);
        EXPECT_TRUE(list.getProject(0)->GetModified());
        // Clearing the flags lets the next file name's check see the flag set again by its own
        // refused write.
        SetModifiedDeep(list.getProject(0).get(), false);
    }
}

TEST_F(ProjectFile, MalformedFilesRaiseAndLeaveTheOpenProjectsAlone)
{
    TProjectList source;
    build(source);
    // Every case below is derived from this one valid document, either as its UTF-16 text or as
    // its zipped form.
    const QByteArray xml = BuildProjectDocument(source.Projects());
    const QString text = textOf(xml);
    const QByteArray zipped = ZipProjectDocument(xml);
    // Replaces every occurrence in a copy of the text and wraps the result as a UTF-16 document,
    // so each case differs from the valid file by one edit.
    auto edited = [&](const QString& from, const QString& to) {
        QString t = text;
        t.replace(from, to);
        return utf16Document(t);
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* cause; // a part of the cause text
    };
    // Each case gives input bytes and a fragment that the error's cause must contain. An empty
    // fragment only requires that the open throws, since every string contains the empty one.
    const std::vector<Case> cases = {
        {"empty file", QByteArray(), ""},
        {"truncated zip", zipped.left(zipped.size() / 2), "zip"},
        {"zip without the entry", zipWith({{"other.xml", xml}}), "Plandek SavedFile.xml"},
        {"zip with a damaged entry", [&] {
             QByteArray z = zipped;
             // Flips bits in bytes 60 to 89, and the size bound keeps a short archive in range.
             for (int i = 60; i < 90 && i < z.size(); ++i)
                 z[i] = char(z[i] ^ 0x5A);
             return z;
         }(), ""},
        {"truncated XML", utf16Document(text.left(text.size() / 2)), "Invalid tags"},
        {"not XML", QByteArray("hello, world"), ""},
        {"no Projects", edited(QStringLiteral("<Projects "), QStringLiteral("<Project_s ")).replace(
                            QByteArray("<\0/\0P\0r\0o\0j\0e\0c\0t\0s\0>", 22), QByteArray("<\0/\0P\0r\0o\0j\0e\0c\0t\0_\0s\0>", 24)),
         "Projects"},
        {"no File_Info", edited(QStringLiteral("<File_Info "), QStringLiteral("<File_Data ")), "File_Info"},
        {"more projects counted than held", edited(QStringLiteral("ProjectsCount=\"2\""), QStringLiteral("ProjectsCount=\"3\"")), "3"},
        {"negative project count", edited(QStringLiteral("ProjectsCount=\"2\""), QStringLiteral("ProjectsCount=\"-1\"")), ""},
        {"more children counted than held", edited(QStringLiteral("<Childs Count=\"2\">"), QStringLiteral("<Childs Count=\"7\">")), "Missing child"},
        // A count that is not a plain number must not read as 0 and drop what it counts.
        {"project count in hex", edited(QStringLiteral("ProjectsCount=\"2\""), QStringLiteral("ProjectsCount=\"0x2\"")),
         "\"ProjectsCount\" of the element \"Projects\""},
        {"child count with a fraction", edited(QStringLiteral("<Childs Count=\"2\">"), QStringLiteral("<Childs Count=\"1.0\">")),
         "\"Count\" of the element \"Childs\" is not a number: \"1.0\""},
        {"child count with an exponent", edited(QStringLiteral("<Childs Count=\"2\">"), QStringLiteral("<Childs Count=\"1e0\">")), "1e0"},
        {"child count in full-width digits", edited(QStringLiteral("<Childs Count=\"2\">"), QStringLiteral("<Childs Count=\"\uFF12\">")), "Childs"},
        {"child count beyond int", edited(QStringLiteral("<Childs Count=\"2\">"), QStringLiteral("<Childs Count=\"99999999999999999999\">")), "Childs"},
    };
    for (const Case& k : cases) {
        // Every case reuses one path and overwrites the previous case's bytes.
        QString file = dir.filePath(QStringLiteral("bad.pkf"));
        writeFile(file, k.bytes);
        TProjectList list;
        // An open project and a current file are set first, so the checks below can show that a
        // failed open replaces neither the projects nor leaves a file name set.
        Ref<IInstance> open = list.CreateProject();
        list.SetCurrentFile(dir.filePath(QStringLiteral("current.pkf")));
        try {
            list.OpenFile(file);
            ADD_FAILURE() << k.what << ": no error";
        } catch (const EProjectFile& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error while opening the file.\n"))) << k.what;
            EXPECT_TRUE(e.Cause().contains(QString::fromLatin1(k.cause))) << k.what << ": " << e.Cause().toStdString();
        }
        ASSERT_EQ(list.ProjectsCount(), 1) << k.what;
        EXPECT_EQ(list.getProject(0).get(), open.get()) << k.what;
        // A failed open leaves the current file empty, although one was set before the call.
        EXPECT_TRUE(list.CurrentFile().isEmpty()) << k.what;
    }
}

TEST_F(ProjectFile, UnknownClassesAreCountedNotDroppedSilently)
{
    TProjectList source;
    build(source);
    QString text = textOf(BuildProjectDocument(source.Projects()));
    // Renames every device's class, which covers the device in front and the one in inner.
    text.replace(QStringLiteral("Class=\"TTestDevice\""), QStringLiteral("Class=\"TFutureDevice\""));
    // Only the second project element gets the unknown class, so the first project still loads.
    text.replace(QStringLiteral("<Project1 Class=\"TProject\""), QStringLiteral("<Project1 Class=\"TFutureProject\""));
    TProjectFileContent c = LoadProjectsFromBytes(utf16Document(text));
    EXPECT_EQ(c.Projects.size(), 1u);
    EXPECT_EQ(c.Skipped, 3); // two devices and one project
    // Each unknown class is listed once, even though TFutureDevice occurs twice.
    EXPECT_EQ(c.SkippedClasses, (QStringList{QStringLiteral("TFutureDevice"), QStringLiteral("TFutureProject")}));

    QString file = dir.filePath(QStringLiteral("future.pkj"));
    writeFile(file, utf16Document(text));
    TProjectList list;
    int reported = -1;
    // The elementsSkipped signal carries the same count that LoadProjectsFromFile returns.
    QObject::connect(&list, &TProjectList::elementsSkipped, [&](int n, const QStringList&) { reported = n; });
    EXPECT_EQ(list.LoadProjectsFromFile(file), 3);
    EXPECT_EQ(reported, 3);
    EXPECT_EQ(list.LastSkipped(), 3);
}

TEST_F(ProjectFile, VersionsCountsAndNames)
{
    // One project named "Old" holding a node "Old" stored with number 3 (old files count from 1).
    auto doc = [](const QString& version, const QString& count, const QString& extra) {
        // %1 is the file version, %2 the declared project count and %3 the extra project element
        // appended after the first.
        return utf16Document(QStringLiteral(
                                 "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Plandek_File>\r\n<File_Info Version=\"%1\"/>\r\n"
                                 "<Projects ProjectsCount=\"%2\">\r\n"
                                 "<Whatever Class=\"TProject\" Name=\"Old\" InstCounter=\"1\" InstanceNumber=\"0\">\r\n"
                                 "<Childs Count=\"1\">\r\n<Child0 Class=\"TTestNode\" Name=\"Old\" NameHalf=\"Old #9\" InstCounter=\"0\" InstanceNumber=\"3\">\r\n"
                                 "<Childs Count=\"0\"/>\r\n</Child0>\r\n</Childs>\r\n</Whatever>\r\n%3</Projects>\r\n</Plandek_File>\r\n")
                                 .arg(version, count, extra));
    };
    const QString extra = QStringLiteral("<Project1 Class=\"TProject\" Name=\"Extra\" InstCounter=\"0\" InstanceNumber=\"0\">\r\n"
                                         "<Childs Count=\"0\"/>\r\n</Project1>\r\n");
    struct Case {
        const char* version;
        const char* count;
        size_t projects;
        int childNumber;
        const char* childHalf;
    };
    const Case cases[] = {
        {"2.1.0.1", "1", 1, 3, "Old #4"},   // new rules: number as stored
        {"2.0.0.0", "1", 1, 2, "Old #3"},   // old rules: stored from 1
        {"2.a.0.1", "1", 1, 3, "Old #4"},   // a letter reads 0: 2.0.0.1 is not old
        {"2.1.0.1", "2", 2, 3, "Old #4"},   // both elements, whatever their names
        {"2.1.0.1", "0", 0, 0, ""},         // the extra elements are ignored
    };
    // Under old rules the stored number 3 becomes 2, giving half "Old #3" and a project count of
    // 3. Under new rules it stays 3, giving "Old #4" and 4. The stored half "Old #9" is always
    // rebuilt from the number.
    for (const Case& k : cases) {
        TProjectFileContent c =
            LoadProjectsFromBytes(doc(QString::fromLatin1(k.version), QString::fromLatin1(k.count), extra));
        ASSERT_EQ(c.Projects.size(), k.projects) << k.version << "/" << k.count;
        // With a count of 0 no project is read, even though two project elements are present.
        if (k.projects == 0)
            continue;
        ASSERT_EQ(c.Projects[0]->GetChildsCount(), 1);
        EXPECT_EQ(c.Projects[0]->getChilds(0)->GetInstanceNumber(), k.childNumber) << k.version;
        EXPECT_EQ(c.Projects[0]->getChilds(0)->GetNameHalf(), QString::fromLatin1(k.childHalf)) << k.version;
        // The project's counter becomes one past the child's number, replacing the stored
        // InstCounter of 1.
        EXPECT_EQ(c.Projects[0]->GetInstanceCount(), k.childNumber + 1) << k.version;
    }
}

TEST_F(ProjectFile, EmptyListAndRecentEntries)
{
    TProjectList list;
    QStringList recent;
    QObject::connect(&list, &TProjectList::recentProjectUsed,
                     [&](const QString& name, const QString& file) { recent << name + QLatin1Char('|') + file; });
    QString file = dir.filePath(QStringLiteral("empty.pkj"));
    // Saving an empty list writes a self-closed Projects element with count 0 and reports no
    // recent entry.
    list.SaveProjectsToFile(file);
    EXPECT_TRUE(recent.isEmpty());
    EXPECT_TRUE(textOf(readFile(file)).contains(QStringLiteral("<Projects ProjectsCount=\"0\"/>")));
    list.LoadProjectsFromFile(file);
    EXPECT_EQ(list.ProjectsCount(), 0);
    EXPECT_TRUE(recent.isEmpty());

    list.CreateProject();
    list.SaveProjectsToFile(file);
    // The signal carries the project's name, here the default "Project", joined with the saved
    // file's path.
    EXPECT_EQ(recent, QStringList{QStringLiteral("Project|") + file});
}

TEST_F(ProjectFile, OnlyExistingPkjAndPkfFilesOpen)
{
    TProjectList source;
    source.CreateProject();
    QString good = dir.filePath(QStringLiteral("ok.pkf"));
    source.SaveProjectsToFile(good);
    QString upper = dir.filePath(QStringLiteral("UP.PKF"));
    // The copy has the same valid contents, so refusing it shows that the suffix check is
    // case-sensitive.
    QFile::copy(good, upper);
    struct Case {
        QString file;
        bool opens;
    };
    // Only ok.pkf opens. The upper-case suffix, a missing file and a directory are all refused.
    const Case cases[] = {{good, true}, {upper, false}, {dir.filePath(QStringLiteral("missing.pkf")), false},
                          {dir.path(), false}};
    for (const Case& k : cases) {
        TProjectList list;
        // A refused file gives false and no error, and leaves the current file empty.
        EXPECT_EQ(list.OpenFile(k.file), k.opens) << k.file.toStdString();
        EXPECT_EQ(list.CurrentFile(), k.opens ? k.file : QString()) << k.file.toStdString();
        EXPECT_EQ(IsOpenableProjectFile(k.file), k.opens);
    }
    EXPECT_EQ(WithProjectSuffix(QStringLiteral("a")), QStringLiteral("a.pkf"));
    // An upper-case .PKF is not taken as the suffix, so .pkf is still appended. A name ending in
    // .pkj is left as it is.
    EXPECT_EQ(WithProjectSuffix(QStringLiteral("a.PKF")), QStringLiteral("a.PKF.pkf"));
    EXPECT_EQ(WithProjectSuffix(QStringLiteral("a.pkj")), QStringLiteral("a.pkj"));
}

TEST_F(ProjectFile, ACancelledLoadLeavesNoProjectsAndNoCurrentFile)
{
    // Building this element stands for the user closing the progress display mid-load.
    int built = 0;
    QString caption;
    // Registered under a class name that the edited document uses, so it runs during loading,
    // while the load's progress is still open.
    RegisterXMLConstructor(QStringLiteral("TCancelNode"), [&built, &caption](const Ref<IXMLNode>&) {
        ++built;
        EXPECT_TRUE(ProgressManager().InProgress());
        caption = ProgressManager().Caption(); // the zone's own ticket leaves the file's caption

        // The close request has to be honoured after this node is built, so built stays at 1.
        ProgressManager().RequestClose();
        return Ref<TKanduObject>(New<TTestNode>());
    });
    TProjectList source;
    build(source);
    QString text = textOf(BuildProjectDocument(source.Projects()));
    // The first device of the first project cancels; the rest must not be built.
    const QString device = QStringLiteral("Class=\"TTestDevice\""), cancel = QStringLiteral("Class=\"TCancelNode\"");
    // Only the first occurrence is replaced, so exactly one element cancels.
    text.replace(text.indexOf(device), device.size(), cancel);
    QString file = dir.filePath(QStringLiteral("cancel.pkj"));
    writeFile(file, utf16Document(text));

    TProjectList list;
    list.CreateProject();
    // A cancelled load still returns true. LastLoadCancelled is what tells it apart, and even the
    // project created above is gone.
    EXPECT_TRUE(list.OpenFile(file));
    EXPECT_TRUE(list.LastLoadCancelled());
    EXPECT_EQ(list.ProjectsCount(), 0);
    EXPECT_TRUE(list.CurrentFile().isEmpty());
    EXPECT_EQ(built, 1);
    EXPECT_EQ(caption, QStringLiteral("Loading projects file"));
    // Every progress ticket opened by the load must be released after the cancel.
    EXPECT_FALSE(ProgressManager().InProgress());

    // Loading again without the cancel works and releases every ticket.
    text.replace(cancel, device);
    writeFile(file, utf16Document(text));
    EXPECT_TRUE(list.OpenFile(file));
    EXPECT_FALSE(list.LastLoadCancelled());
    EXPECT_EQ(list.ProjectsCount(), 2);
    EXPECT_EQ(list.CurrentFile(), file);
    EXPECT_FALSE(ProgressManager().InProgress());
}

TEST_F(ProjectFile, ChildElementsOutOfOrderLoadAsFastAsInOrder)
{
    // One project with n groups whose elements are written in the given order.
    auto doc = [](int n, bool reversed) {
        QString kids;
        for (int i = 0; i < n; ++i) {
            // In reversed order the file lists Child(n-1) first, and each element keeps its own
            // number k and half "#k+1".
            const int k = reversed ? n - 1 - i : i;
            kids += QStringLiteral("<Child%1 Class=\"TGroup\" Name=\"G%1\" NameHalf=\"G%1 #%2\" InstCounter=\"0\" "
                                   "InstanceNumber=\"%1\">\r\n<Childs Count=\"0\"/>\r\n</Child%1>\r\n")
                        .arg(k)
                        .arg(k + 1);
        }
        // The project's InstCounter and child count both equal n.
        return utf16Document(QStringLiteral("<Plandek_File>\r\n<File_Info Version=\"2.1.0.1\"/>\r\n<Projects ProjectsCount=\"1\">\r\n"
                                            "<Project0 Class=\"TProject\" Name=\"P\" InstCounter=\"%1\" InstanceNumber=\"0\">\r\n"
                                            "<Childs Count=\"%1\">\r\n%2</Childs>\r\n</Project0>\r\n</Projects>\r\n</Plandek_File>\r\n")
                                 .arg(n)
                                 .arg(kids));
    };
    // 20000 children make any per-child search through the elements dominate the load time.
    const int n = 20000;
    qint64 ms[2];
    for (bool reversed : {false, true}) {
        const QByteArray bytes = doc(n, reversed);
        QElapsedTimer t;
        t.start();
        TProjectFileContent c = LoadProjectsFromBytes(bytes);
        // Indexed by the bool: 0 holds the in-order time and 1 the reversed time.
        ms[reversed] = t.elapsed();
        ASSERT_EQ(c.Projects.size(), 1u);
        const Ref<IInstance>& p = c.Projects[0];
        ASSERT_EQ(p->GetChildsCount(), n);
        // Element ChildK becomes child K, whatever its place in the file.
        for (int k : {0, 1, n / 2, n - 1}) {
            EXPECT_EQ(p->getChilds(k)->GetName(), QStringLiteral("G%1").arg(k)) << reversed;
            EXPECT_EQ(p->getChilds(k)->GetInstanceNumber(), k) << reversed;
        }
    }
    // A search per child made the reversed file some 30 times slower; the margin is wide for a
    // busy machine.
    EXPECT_LT(ms[1], 3 * ms[0] + 1000) << "in order " << ms[0] << " ms, reversed " << ms[1] << " ms";
}

} // namespace
