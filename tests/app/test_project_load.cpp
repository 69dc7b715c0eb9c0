// Opening a file in steps on the event loop gives what the one-call load gives, for files that
// exercise its element handling, and fails the same way.
#include "app/model/project_list.h"
#include "tools/testtypes/test_device_types.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A container element with its "Childs" (count as written, which a case may get wrong).
QString element(const QString& tag, const QString& cls, const QString& name, int number, int counter, const QString& childs,
                int count)
{
    // QString::arg fills the lowest-numbered marker still left, so these chained calls put counter
    // into %4 (InstCounter) and number into %5 (InstanceNumber), the reverse of the parameter
    // order. For example, element(tag, cls, "A", 3, 1, ...) writes InstCounter="1"
    // InstanceNumber="3". The children text goes in last, so no later arg call scans the nested
    // markup.
    return QStringLiteral("<%1 Class=\"%2\" Name=\"%3\" InstCounter=\"%4\" InstanceNumber=\"%5\"><Childs Count=\"%6\">%7</Childs></%1>")
        .arg(tag, cls, name)
        .arg(counter)
        .arg(number)
        .arg(count)
        .arg(childs);
}

// A leaf element with a fixed name, counter 0, position 0,0 and an empty Childs with Count 0. Only
// the tag, the class and the instance number vary.
QString device(const QString& tag, const QString& cls, int number)
{
    return QStringLiteral("<%1 Class=\"%2\" SerialNumber=\"\" Name=\"Test Device\" InstCounter=\"0\" InstanceNumber=\"%3\" X=\"0\" Y=\"0\"><Childs Count=\"0\"/></%1>")
        .arg(tag, cls)
        .arg(number);
}

// Wraps the project elements in the file root with a File_Info version. ProjectsCount is written
// as given and defaults to 1, so a case can claim more projects than it holds. The result is UTF-8
// bytes ready to write to disk.
QByteArray document(const QString& version, const QString& projects, int count = 1)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Plandek_File><File_Info Version=\"%1\"/>"
                           "<Projects ProjectsCount=\"%2\">%3</Projects></Plandek_File>")
                .arg(version)
                .arg(count)
                .arg(projects))
        .toUtf8();
}

// What a load gave: one line per inspector item (depth, name, number, counter), then the skips.
QStringList describe(const TProjectList& list)
{
    // Each item is indented two spaces per depth level, so a difference in nesting shows up in the
    // comparison. For example, an item at depth 1 with number 3 and count 1 becomes "  <name> n3
    // c1".
    QStringList out;
    for (const TInspectorItem& i : list.InspectorItems())
        out << QStringLiteral("%1%2 n%3 c%4")
                   .arg(QString(i.Depth * 2, QLatin1Char(' ')), i.Instance->GetNameHalf())
                   .arg(i.Instance->GetInstanceNumber())
                   .arg(i.Instance->GetInstanceCount());
    // The last line holds the skip count and the skipped class names joined by commas. A
    // difference in what was skipped therefore also fails the list comparison.
    out << QStringLiteral("skipped %1 %2").arg(list.LastSkipped()).arg(list.LastSkippedClasses().join(QLatin1Char(',')));
    return out;
}

// Records what loadFinished reported. Finished stays false when the signal never comes: either
// OpenFileInSteps refused to start or the time guard ended the loop.
struct TStepped {
    QString Error;
    bool Cancelled = false;
    bool Finished = false;
};

TStepped openInSteps(TProjectList& list, const QString& file)
{
    TStepped r;
    QEventLoop loop;
    // The handler is connected before the load starts, and it ends the local loop as soon as the
    // load reports back, whether it succeeded, failed or was cancelled.
    QObject::connect(&list, &TProjectList::loadFinished, &loop, [&](const QString&, bool cancelled, const QString& error) {
        r.Finished = true;
        r.Cancelled = cancelled;
        r.Error = error;
        loop.quit();
    });
    // If the stepped load does not start, the result returns with Finished false, and the caller's
    // ASSERT then fails.
    if (!list.OpenFileInSteps(file, TProjectLoadTiming{0}))
        return r;
    // A 30-second guard: if loadFinished never arrives, the loop still ends and Finished stays
    // false, so the test fails instead of hanging.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return r;
}

} // namespace

TEST(ProjectLoadInSteps, GivesWhatTheOneCallLoadGives)
{
    RegisterTestDeviceTypes();
    QTemporaryDir dir;
    const QString group = QStringLiteral("TGroup");
    struct Case {
        const char* name;
        QByteArray xml;
    };
    // Each case is run through both loads. Whichever cases fail must fail with the same message in
    // both, and the others must give the same item list. The cases cover wrong child counts,
    // children written out of order, unknown classes, old version numbering, missing elements and
    // truncated XML.
    const std::vector<Case> cases = {
        {"nested groups, numbers with gaps, a low counter",
         document(QStringLiteral("2.1.0.1"),
                  element(QStringLiteral("Project0"), QStringLiteral("TProject"), QStringLiteral("P"), 0, 1,
                          element(QStringLiteral("Child0"), group, QStringLiteral("A"), 3, 1,
                                  device(QStringLiteral("Child0"), QStringLiteral("TTestDevice"), 7)
                                      + element(QStringLiteral("Child1"), group, QStringLiteral("B"), 2, 0,
                                                device(QStringLiteral("Child0"), QStringLiteral("TTestDevice"), 0), 1),
                                  2),
                          1))},
        {"children written out of order",
         document(QStringLiteral("2.1.0.1"),
                  element(QStringLiteral("Project0"), QStringLiteral("TProject"), QStringLiteral("P"), 0, 2,
                          element(QStringLiteral("Child1"), group, QStringLiteral("Second"), 1, 0, QString(), 0)
                              + element(QStringLiteral("child0"), group, QStringLiteral("First"), 0, 0, QString(), 0),
                          2))},
        {"an unknown class is skipped and counted",
         document(QStringLiteral("2.1.0.1"),
                  element(QStringLiteral("Project0"), QStringLiteral("TProject"), QStringLiteral("P"), 0, 1,
                          element(QStringLiteral("Child0"), group, QStringLiteral("A"), 0, 2,
                                  device(QStringLiteral("Child0"), QStringLiteral("TNoSuchThing"), 0)
                                      + device(QStringLiteral("Child1"), QStringLiteral("TTestDevice"), 1),
                                  2),
                          1))},
        {"an old file numbers from one",
         document(QStringLiteral("1.5.0.0"),
                  element(QStringLiteral("Project0"), QStringLiteral("TProject"), QStringLiteral("P"), 1, 1,
                          element(QStringLiteral("Child0"), group, QStringLiteral("A"), 1, 1,
                                  device(QStringLiteral("Child0"), QStringLiteral("TTestDevice"), 4), 1),
                          1))},
        {"two projects", document(QStringLiteral("2.1.0.1"),
                                  element(QStringLiteral("Project0"), QStringLiteral("TProject"), QStringLiteral("P"), 0, 0, QString(), 0)
                                      + element(QStringLiteral("Project1"), QStringLiteral("TProject"), QStringLiteral("Q"), 1, 0, QString(), 0),
                                  2)},
        {"a count above the children", document(QStringLiteral("2.1.0.1"),
                                                element(QStringLiteral("Project0"), QStringLiteral("TProject"), QStringLiteral("P"), 0, 0,
                                                        element(QStringLiteral("Child0"), group, QStringLiteral("A"), 0, 0, QString(), 0), 3))},
        {"a count that is no number",
         document(QStringLiteral("2.1.0.1"), QStringLiteral("<Project0 Class=\"TProject\" Name=\"P\"><Childs Count=\"x\"/></Project0>"))},
        {"more projects named than held", document(QStringLiteral("2.1.0.1"), QString(), 2)},
        {"no projects element", QByteArrayLiteral("<?xml version=\"1.0\"?><Plandek_File><File_Info Version=\"2.1.0.1\"/></Plandek_File>")},
        {"broken XML", QByteArrayLiteral("<?xml version=\"1.0\"?><Plandek_File><Projects")},
    };
    // Numbers the files so each case gets its own file: case0.pkj, case1.pkj, and so on.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("case%1.pkj").arg(n++));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.xml);
        f.close();

        // The reference result. A failure is caught as std::exception, and its what() text, read
        // as UTF-8, is the error the stepped load must report; it stays empty on success.
        TProjectList once;
        QString onceError;
        try {
            once.LoadProjectsFromFile(file);
        } catch (const std::exception& e) {
            onceError = QString::fromUtf8(e.what());
        }
        // A separate list for the stepped load, so the two results never share state.
        TProjectList stepped;
        stepped.CreateProject(); // kept when the load fails
        const TStepped r = openInSteps(stepped, file);
        ASSERT_TRUE(r.Finished);
        EXPECT_FALSE(r.Cancelled);
        // Compared as std::string so a mismatch prints readable text. On success both errors must
        // be empty.
        EXPECT_EQ(r.Error.toStdString(), onceError.toStdString());
        // On failure, the stepped list must keep what it had before: the one project created above
        // and no current file. There is no tree to compare, so the loop moves on.
        if (!onceError.isEmpty()) {
            EXPECT_EQ(stepped.ProjectsCount(), 1) << "the open projects stay";
            EXPECT_TRUE(stepped.CurrentFile().isEmpty());
            continue;
        }
        // On success, the stepped list must match the one-call list line for line, take the file
        // as its current file, and report nothing modified.
        EXPECT_EQ(describe(stepped), describe(once));
        EXPECT_EQ(stepped.CurrentFile(), file);
        EXPECT_FALSE(stepped.AnyModified());
    }
}

// A QCoreApplication must exist before the stepped load's QEventLoop and QTimer are used, so it is
// created before the tests run.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
