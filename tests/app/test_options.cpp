// The settings file, the settings and their recent-projects list, and the application-data
// folders.
#include "app/model/appdata_paths.h"
#include "app/model/ini_file.h"
#include "app/model/plandek_options.h"
#include "app/model/project_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <sys/resource.h>

// gtest uses this overload when it prints a QString in a failure message, so the text shows in
// quotes instead of as raw object bytes.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
// Same for QByteArray; the bytes go out unchanged through toStdString.
void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing file and an
// empty file compare alike.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes every missing parent folder first. A failing ASSERT_TRUE here returns only from this
// helper, so the calling test keeps running while the failure is still recorded.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Collects the recent-project files in index order, 0 to ReopenProjectsCount()-1, so a test can
// compare the whole list in one expectation.
QStringList recentFiles(const TPlandekOptions& o)
{
    QStringList l;
    for (int i = 0; i < o.ReopenProjectsCount(); ++i)
        l << o.ReopenProjectFile(i);
    return l;
}

// The same walk over the names; compared beside recentFiles, it shows that each name stays at its
// file's index.
QStringList recentNames(const TPlandekOptions& o)
{
    QStringList l;
    for (int i = 0; i < o.ReopenProjectsCount(); ++i)
        l << o.ReopenProjectName(i);
    return l;
}

// Sets an environment variable for one scope.
struct TEnv {
    // Records whether the variable existed, and its value, before overwriting it. std::optional
    // tells "unset" apart from "set to empty", so the destructor can restore either state.
    TEnv(const char* name, const QByteArray& value) : FName(name)
    {
        if (qEnvironmentVariableIsSet(name))
            FOld = qgetenv(name);
        qputenv(name, value);
    }
    // Puts back the old value, or removes a variable that did not exist before, so later tests see
    // the environment they started with.
    ~TEnv()
    {
        if (FOld)
            qputenv(FName, *FOld);
        else
            qunsetenv(FName);
    }
    // Only the pointer is kept, not a copy; every caller here passes a string literal, which
    // outlives the object.
    const char* FName;
    // Empty when the variable was unset at construction.
    std::optional<QByteArray> FOld;
};

// ---------------------------------------------------------------------------------------------
// The INI document

TEST(IniFile, LookupsAcrossSpellingsAndOddLines)
{
    // The text mixes CRLF endings, a line before any section, a comment, padding around key and
    // value, one key repeated in another case, lines with no '=' or no key, a value that contains
    // '=', and a second section header that differs only in case.
    const QByteArray text = "\xEF\xBB\xBF"
                            "orphan=1\r\n"
                            "; a comment\r\n"
                            "[Default]\r\n"
                            "  Language = Deutsch  \r\n"
                            "UseBonjour=1\r\n"
                            "usebonjour=0\r\n"
                            "no equals sign here\r\n"
                            "=no key\r\n"
                            "Empty=\r\n"
                            "[other]\r\n"
                            "Path=C:\\x=y\r\n"
                            "[DEFAULT]\r\n"
                            "Later=yes\r\n"
                            "Language=Español\r\n";
    // FromText parses bytes in memory without touching the disk.
    const TIniFile ini = TIniFile::FromText(text);
    struct Case {
        const char* section;
        const char* key;
        // std::nullopt means the lookup must fail, which is distinct from an empty QString for a
        // key that is present with no value.
        std::optional<QString> value;
    };
    const Case cases[] = {
        {"Default", "Language", QStringLiteral("Deutsch")}, // trimmed
        {"default", "LANGUAGE", QStringLiteral("Deutsch")}, // section and key in any case
        {"Default", "UseBonjour", QStringLiteral("1")},     // a repeated key counts once: the first
        {"Default", "Empty", QString()},
        {"Other", "path", QStringLiteral("C:\\x=y")},        // split at the first '='
        {"Default", "Later", QStringLiteral("yes")},         // a repeated section joins the first
        {"Default", "orphan", std::nullopt},                 // entries before any section are dropped
        {"Default", "no equals sign here", std::nullopt},
        {"Missing", "Language", std::nullopt},
    };
    // Presence is compared first, and the text only when both sides have one, so a missing key is
    // reported without dereferencing an empty optional.
    for (const Case& c : cases) {
        auto v = ini.Value(QString::fromUtf8(c.section), QString::fromUtf8(c.key));
        EXPECT_EQ(v.has_value(), c.value.has_value()) << c.section << "/" << c.key;
        if (v && c.value) {
            EXPECT_EQ(*v, *c.value) << c.section << "/" << c.key;
        }
    }
    // Each section is listed once, in order of first appearance and with its first spelling, so
    // "DEFAULT" adds nothing and "other" keeps its lower case.
    EXPECT_EQ(ini.Sections(), (QStringList{QStringLiteral("Default"), QStringLiteral("other")}));
    // What was dropped is not written back, and the rest keeps its order with its comment.
    EXPECT_EQ(ini.ToText(), QByteArray("; a comment\n[Default]\nLanguage=Deutsch\nUseBonjour=1\nEmpty=\n"
                                       "Later=yes\n[other]\nPath=C:\\x=y\n"));
}

TEST(IniFile, TextThatIsNotUtf8IsReadAsLatin1)
{
    // The byte 0xF1 on its own is not valid UTF-8, so the whole text falls back to Latin-1 and
    // that byte becomes U+00F1.
    const TIniFile ini = TIniFile::FromText("[Default]\nLanguage=Espa\xF1ol\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("Default"), QStringLiteral("Language"), QString()),
              QStringLiteral("Espa\u00F1ol"));
}

TEST(IniFile, BooleansAndIntegers)
{
    // Each row gives the stored text and three expected readings; the bool columns are ints so the
    // table stays compact.
    struct Case {
        const char* text;
        int asBoolWithDefaultFalse; // 0, 1
        int asBoolWithDefaultTrue;
        int asInt; // with default -7
    };
    // The rows show the rules. Decimal, 0x and $ integers parse, and any nonzero number is true.
    // "true"/"false" in any case, even with spaces, read as booleans but not as integers. Anything
    // else, including an empty value, a fraction or a number too big for int, falls back to the
    // default. For example, 99999999999 is past 2147483647, so ReadInteger gives -7 and ReadBool
    // gives whichever default was passed.
    const Case cases[] = {
        {"1", 1, 1, 1},         {"0", 0, 0, 0},         {"true", 1, 1, -7},   {"FALSE", 0, 0, -7},
        {" True ", 1, 1, -7},   {"2", 1, 1, 2},         {"-1", 1, 1, -1},     {"0x10", 1, 1, 16},
        {"$ff", 1, 1, 255},     {"yes", 0, 1, -7},      {"", 0, 1, -7},       {"1.5", 0, 1, -7},
        {"99999999999", 0, 1, -7},
    };
    for (const Case& c : cases) {
        // A fresh document for each row, so no row sees another row's key.
        TIniFile ini;
        ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QString::fromUtf8(c.text));
        EXPECT_EQ(ini.ReadBool(QStringLiteral("S"), QStringLiteral("K"), false), bool(c.asBoolWithDefaultFalse)) << c.text;
        EXPECT_EQ(ini.ReadBool(QStringLiteral("S"), QStringLiteral("K"), true), bool(c.asBoolWithDefaultTrue)) << c.text;
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), -7), c.asInt) << c.text;
    }
    TIniFile ini;
    // WriteBool stores 1 and 0 rather than words, and the first write to S creates the section.
    ini.WriteBool(QStringLiteral("S"), QStringLiteral("On"), true);
    ini.WriteBool(QStringLiteral("S"), QStringLiteral("Off"), false);
    EXPECT_EQ(ini.ToText(), QByteArray("[S]\nOn=1\nOff=0\n"));
}

TEST(IniFile, WritesKeepTheRestOfTheFileAndCannotAddLines)
{
    TIniFile ini = TIniFile::FromText("# head\n[A]\nx=1\nkeep=me\n; tail comment\n\n[B]\ny=2\n");
    // An existing key matched in another case is rewritten on its own line, and the line takes the
    // spelling of the write, so x becomes X.
    ini.WriteString(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("3")); // existing key: in place, new spelling
    // A new key in an existing section goes after that section's last entry, ahead of the trailing
    // comment and blank line.
    ini.WriteString(QStringLiteral("A"), QStringLiteral("new"), QStringLiteral("4")); // after the last entry
    // A new section is appended at the end. Each CR and LF in the value becomes a space ("\r\n"
    // gives two), so the embedded header stays inside the value and does not become a section.
    ini.WriteString(QStringLiteral("C"), QStringLiteral("z"), QStringLiteral("a\r\n[B]\ny=injected"));
    EXPECT_EQ(ini.ToText(), QByteArray("# head\n[A]\nX=3\nkeep=me\nnew=4\n; tail comment\n\n[B]\ny=2\n"
                                       "[C]\nz=a  [B] y=injected\n"));
    // Parsing the written text again shows that section B still holds its own y.
    const TIniFile back = TIniFile::FromText(ini.ToText());
    EXPECT_EQ(back.ReadString(QStringLiteral("B"), QStringLiteral("y"), QString()), QStringLiteral("2"));
    // DeleteKey matches the key in any case and reports whether it removed something.
    EXPECT_TRUE(ini.DeleteKey(QStringLiteral("A"), QStringLiteral("KEEP")));
    EXPECT_FALSE(ini.HasKey(QStringLiteral("A"), QStringLiteral("keep")));
}

// A write that fails leaves the old file as it was. The file-size limit makes the write fail
// even for root; the bytes sit in the buffer until the flush, so the flush must be checked.
TEST(IniFile, FailedWriteLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("options.ini"));
    const QByteArray old = "[Default]\nLanguage=old\n";
    writeFile(path, old);
    TIniFile ini;
    // 200 keys make the text far longer than the 64-byte limit set below, so the save has to fail
    // partway through.
    for (int i = 0; i < 200; ++i)
        ini.WriteString(QStringLiteral("Default"), QStringLiteral("Key%1").arg(i), QStringLiteral("value"));

    // Keeps the current limit so it can be restored; leaving the small limit in place would break
    // every later file write in the process.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // makes the write return an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised back to the saved value without extra
    // privilege.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = ini.SaveToFile(path, &error);
    // Restored before any EXPECT runs, and no ASSERT sits between the lowering and this line, so
    // the limit cannot stay in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    // Byte-for-byte equality with the old content shows that the failed save did not touch the
    // target file.
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("options.ini")}) << "no temporary left";

    // Where no file can be made at all (the folder is a file).
    writeFile(dir.filePath(QStringLiteral("plain")), "x");
    // A path under a regular file cannot be created at all; the save must still fail with a
    // message rather than crash.
    EXPECT_FALSE(ini.SaveToFile(dir.filePath(QStringLiteral("plain/options.ini")), &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The settings

class Options : public ::testing::Test {
protected:
    // Every test gets its own temporary folder, which is removed when the fixture is destroyed.
    QString path(const QString& name = QStringLiteral("options.ini")) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(Options, MissingFileIsWrittenWithDefaultsAndMissingFoldersAreMade)
{
    // Neither of the two folder levels exists yet, so the constructor must create them before it
    // writes.
    const QString file = dir.filePath(QStringLiteral("Ondrel/Plandek 2/options.ini"));
    TPlandekOptions o(file);
    EXPECT_TRUE(o.LastError().isEmpty()) << o.LastError().toStdString();
    // Comparing exact bytes pins both the default values and the key order of a freshly written
    // file.
    EXPECT_EQ(readFile(file), QByteArray("[Default]\nLanguage=\nSearchUpdates=1\nEnableHardwareAccel=1\nUseBonjour=0\n"
                                         "ForceMCastResponse=0\nDefaultFreqPointCount=500\n"
                                         "[ReopenProjects]\nReopenProjectsMax=5\n"));
    EXPECT_EQ(o.Translation(), QString());
    EXPECT_TRUE(o.GetSearchForUpdates());
    EXPECT_TRUE(o.GetEnableHardwareAcceleration());
    EXPECT_FALSE(o.GetUseBonjour());
    EXPECT_FALSE(o.GetForceMCastResponse());
    EXPECT_EQ(o.GetDefaultFrequencyPointCount(), 500);
    EXPECT_EQ(o.ReopenProjectsMax(), 5);
    EXPECT_EQ(o.ReopenProjectsCount(), 0);
}

TEST_F(Options, UnreadableOrUnwritableFileLeavesDefaults)
{
    // A regular file where a folder should be makes both reading and creating the settings file
    // fail.
    writeFile(path(QStringLiteral("blocker")), "a file where a folder should be");
    TPlandekOptions o(path(QStringLiteral("blocker/options.ini")));
    EXPECT_FALSE(o.LastError().isEmpty());
    EXPECT_EQ(o.GetDefaultFrequencyPointCount(), 500);
    // Save reports the failure by returning false and does not throw.
    EXPECT_FALSE(o.Save());
    o.ReopenProjectAdd(QStringLiteral("P"), path(QStringLiteral("p.pkf"))); // kept in memory, no exception
    EXPECT_EQ(o.ReopenProjectsCount(), 1);
}

TEST_F(Options, ValuesReadFromTheFile)
{
    // Each row is one whole file plus the settings expected after loading it.
    struct Case {
        const char* content;
        bool bonjour, mcast, updates, accel;
        int points, max;
        const char* language;
    };
    // The rows show that section and key names match in any case. They also show clamping: a point
    // count of 5 becomes 20 and 100000 becomes 1000, and a maximum of 0 or -4 becomes 1.
    const Case cases[] = {
        {"[default]\nusebonjour=true\nFORCEMCASTRESPONSE=1\nSearchUpdates=false\nEnableHardwareAccel=0\n"
         "DefaultFreqPointCount=250\nLanguage=Deutsch\n[reopenprojects]\nreopenprojectsmax=9\n",
         true, true, false, false, 250, 9, "Deutsch"},
        // Unreadable values take their defaults.
        {"[Default]\nUseBonjour=maybe\nSearchUpdates=\nDefaultFreqPointCount=many\n", false, false, true, true, 500, 5, ""},
        // Numbers outside what the program can work with are brought inside.
        {"[Default]\nDefaultFreqPointCount=5\n[ReopenProjects]\nReopenProjectsMax=0\n", false, false, true, true, 20, 1, ""},
        {"[Default]\nDefaultFreqPointCount=100000\n[ReopenProjects]\nReopenProjectsMax=-4\n", false, false, true, true, 1000, 1, ""},
        {"", false, false, true, true, 500, 5, ""},
    };
    for (const Case& c : cases) {
        // The file is rewritten for every row and read by a new TPlandekOptions, so no row
        // inherits state.
        writeFile(path(), c.content);
        TPlandekOptions o(path());
        SCOPED_TRACE(c.content);
        EXPECT_EQ(o.GetUseBonjour(), c.bonjour);
        EXPECT_EQ(o.GetForceMCastResponse(), c.mcast);
        EXPECT_EQ(o.GetSearchForUpdates(), c.updates);
        EXPECT_EQ(o.GetEnableHardwareAcceleration(), c.accel);
        EXPECT_EQ(o.GetDefaultFrequencyPointCount(), c.points);
        EXPECT_EQ(o.ReopenProjectsMax(), c.max);
        EXPECT_EQ(o.Translation(), QString::fromUtf8(c.language));
        // DiscoveryMode combines the two flags as bits, Bonjour as 1 and forced multicast response
        // as 2; with both on it is 3.
        EXPECT_EQ(o.DiscoveryMode(), (c.bonjour ? 1 : 0) | (c.mcast ? 2 : 0));
    }
}

TEST_F(Options, SaveKeepsUnknownKeysAndRewritesKnownOnesOnce)
{
    // A hand-written file with a comment, a lowercase known key, an unknown key, an unknown
    // section and one recent entry.
    writeFile(path(), "; written by hand\n[Default]\nusebonjour=true\nCustomKey=kept\n[Extra]\nA=b\n"
                      "[ReopenProjects]\nReopenProjectsMax=3\nReopenProject0=/p/a.pkf\nReopenProjectName0=A\n");
    TPlandekOptions o(path());
    o.SetDefaultFrequencyPointCount(300);
    ASSERT_TRUE(o.Save());
    // The comment, the unknown key, the unknown section and the recent entry survive. The
    // lowercase key is rewritten once, in place, as UseBonjour=1. Known keys that were missing are
    // appended after the existing entries of their section.
    EXPECT_EQ(readFile(path()), QByteArray("; written by hand\n[Default]\nUseBonjour=1\nCustomKey=kept\nLanguage=\n"
                                           "SearchUpdates=1\nEnableHardwareAccel=1\nForceMCastResponse=0\n"
                                           "DefaultFreqPointCount=300\n[Extra]\nA=b\n"
                                           "[ReopenProjects]\nReopenProjectsMax=3\nReopenProject0=/p/a.pkf\n"
                                           "ReopenProjectName0=A\n"));
}

// The recent list as the file gives it, then one addition.
TEST_F(Options, RecentList)
{
    // Builds a ReopenProjects section with the given maximum and, for each index i, the file
    // /p/fi.pkf and the name Ni.
    auto fileWith = [](int max, const std::vector<int>& indexes) {
        QByteArray t = "[ReopenProjects]\nReopenProjectsMax=" + QByteArray::number(max) + "\n";
        for (int i : indexes)
            t += "ReopenProject" + QByteArray::number(i) + "=/p/f" + QByteArray::number(i) +
                 ".pkf\nReopenProjectName" + QByteArray::number(i) + "=N" + QByteArray::number(i) + "\n";
        return t;
    };
    struct Case {
        const char* what;
        int max;
        std::vector<int> inFile;
        QStringList loaded;              // files after reading
        const char* addFile;             // then this one is added (nullptr: nothing)
        QStringList after;               // files after the addition
        int maxAfter;
    };
    const QString f0 = QStringLiteral("/p/f0.pkf"), f1 = QStringLiteral("/p/f1.pkf"), f2 = QStringLiteral("/p/f2.pkf"),
                  f3 = QStringLiteral("/p/f3.pkf"), f4 = QStringLiteral("/p/f4.pkf"), nw = QStringLiteral("/p/new.pkf");
    // First row traced: five entries at maximum 5, and adding new.pkf puts it at index 0 and
    // pushes f4 off the end, giving new, f0, f1, f2, f3. In the gap row, entries 3 and 4 are never
    // read because 2 is missing.
    const Case cases[] = {
        {"a sixth drops the oldest", 5, {0, 1, 2, 3, 4}, {f0, f1, f2, f3, f4}, "/p/new.pkf", {nw, f0, f1, f2, f3}, 5},
        {"re-adding moves to the top", 5, {0, 1, 2}, {f0, f1, f2}, "/p/f2.pkf", {f2, f0, f1}, 5},
        {"re-adding the top changes nothing", 5, {0, 1}, {f0, f1}, "/p/f0.pkf", {f0, f1}, 5},
        {"the list stops at a gap", 5, {0, 1, 3, 4}, {f0, f1}, nullptr, {f0, f1}, 5},
        {"no entry 0: empty", 5, {1, 2}, {}, "/p/new.pkf", {nw}, 5},
        {"maximum 0 keeps one", 0, {0, 1, 2}, {f0}, "/p/new.pkf", {nw}, 1},
        {"a longer list is cut to the maximum", 2, {0, 1, 2, 3}, {f0, f1}, "/p/f3.pkf", {f3, f0}, 2},
        {"an empty file name is not listed", 5, {0}, {f0}, "", {f0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path(), fileWith(c.max, c.inFile));
        TPlandekOptions o(path());
        EXPECT_EQ(recentFiles(o), c.loaded);
        // With an addition there is no explicit Save, because the file read back below must
        // already hold it. Without one, Save writes the loaded list so the read-back still works.
        if (c.addFile)
            o.ReopenProjectAdd(QStringLiteral("Added"), QString::fromUtf8(c.addFile));
        else
            ASSERT_TRUE(o.Save());
        EXPECT_EQ(recentFiles(o), c.after);
        EXPECT_EQ(o.ReopenProjectsMax(), c.maxAfter);
        // The names follow their files.
        for (int i = 0; i < o.ReopenProjectsCount(); ++i) {
            const QString f = o.ReopenProjectFile(i);
            // Files other than the added one came from fileWith, so their name is N plus the digit
            // at position 4 of /p/fK.pkf; /p/f3.pkf gives N3.
            const QString expected = f == QString::fromUtf8(c.addFile) ? QStringLiteral("Added")
                                                                        : QStringLiteral("N") + f.mid(4, 1);
            EXPECT_EQ(o.ReopenProjectName(i), expected) << f.toStdString();
        }
        // What was saved reads back the same, and no entry of the longer list is left behind.
        const QByteArray saved = readFile(path());
        // No index from the current count up to 5 may appear, so a list that was cut leaves no
        // stale entries; the longest generated list uses indexes 0 to 4.
        for (int i = o.ReopenProjectsCount(); i < 6; ++i)
            EXPECT_FALSE(saved.contains("ReopenProject" + QByteArray::number(i) + "=")) << saved.toStdString();
        // A second options object re-reads the file, showing that the saved list and names
        // round-trip.
        TPlandekOptions back(path());
        EXPECT_EQ(recentFiles(back), c.after);
        EXPECT_EQ(recentNames(back), recentNames(o));
    }
}

TEST_F(Options, RecentListFollowsTheProjectList)
{
    TPlandekOptions o(path());
    TProjectList projects;
    // After this call, saving or loading through the project list adds the file to the recent
    // list.
    ConnectRecentProjects(projects, o);
    projects.CreateProject();
    const QString first = dir.filePath(QStringLiteral("first.pkf"));
    const QString second = dir.filePath(QStringLiteral("second.pkj"));
    projects.SaveProjectsToFile(first);
    projects.SaveProjectsToFile(second);
    // Loading first moves it back to the top, so the order is first, second even though second was
    // saved last.
    projects.LoadProjectsFromFile(first);
    EXPECT_EQ(recentFiles(o), (QStringList{first, second}));
    EXPECT_EQ(recentNames(o), (QStringList{QStringLiteral("Project"), QStringLiteral("Project")}));
    // Each addition is on disk at once.
    EXPECT_EQ(recentFiles(TPlandekOptions(path())), (QStringList{first, second}));

    // A relative name of a listed file is the same entry.
    const QString cwd = QDir::currentPath();
    // The relative name resolves against the current folder, so the test switches to the temporary
    // folder and back. The entry matches second and moves it to the top instead of adding a
    // duplicate.
    QDir::setCurrent(dir.path());
    o.ReopenProjectAdd(QStringLiteral("Again"), QStringLiteral("./second.pkj"));
    QDir::setCurrent(cwd);
    EXPECT_EQ(recentFiles(o), (QStringList{second, first}));
}

TEST_F(Options, ListenersHearEverySaveAndMayLeaveMeanwhile)
{
    TPlandekOptions o(path());
    // Records how often it was told and what the file held at that moment.
    struct TListener : IPlandekOptionsListener {
        TPlandekOptions* options = nullptr;
        IPlandekOptionsListener* alsoRemove = nullptr;
        int calls = 0;
        QByteArray fileSeen;
        // With alsoRemove set, the listener unregisters itself and another listener while it is
        // being told, so the options must cope with its listener list changing during the walk.
        void OptionsChanged() override
        {
            ++calls;
            fileSeen = readFile(options->FileName());
            if (alsoRemove) {
                options->UnRegisterOptionsListener(this);
                options->UnRegisterOptionsListener(alsoRemove);
            }
        }
    } a, b;
    a.options = b.options = &o;
    o.RegisterOptionsListener(&a);
    // The second registration is ignored, which the counts of 1 below confirm.
    o.RegisterOptionsListener(&a); // once only
    o.RegisterOptionsListener(&b);
    o.SetUseBonjour(true);
    ASSERT_TRUE(o.Save());
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(a.fileSeen.contains("UseBonjour=1")) << "told after the file is written";

    a.alsoRemove = &b; // a removes itself and b while being told
    // ReopenProjectAdd saves and so notifies. b, registered after a, is not told once a has
    // removed it, so b stays at 1.
    o.ReopenProjectAdd(QStringLiteral("P"), path(QStringLiteral("p.pkf")));
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 1);
    // With both listeners gone, a further save reaches no one.
    o.Save();
    EXPECT_EQ(a.calls, 2);
}

TEST_F(Options, SettingsByKey)
{
    struct Case {
        const char* key;
        const char* text;
        bool accepted;
        const char* fileLine; // the line in the file afterwards (accepted ones)
    };
    // The rows show the rules. Booleans accept true, FALSE, 0 and 1 but refuse 2, unlike ReadBool.
    // The point count accepts 20 and 1000 but refuses 19, 1001 and text instead of clamping them.
    // The relay refuses a user part, a port above 65535 or an empty port. The update server must
    // be https with no user part. Unknown keys and sections are refused, and so are recent-list
    // entries.
    const Case cases[] = {
        {"Default/UseBonjour", "true", true, "UseBonjour=1"},
        {"default/usebonjour", "0", true, "UseBonjour=0"},
        {"Default/UseBonjour", "2", false, nullptr},
        {"Default/SearchUpdates", "FALSE", true, "SearchUpdates=0"},
        {"Default/DefaultFreqPointCount", "20", true, "DefaultFreqPointCount=20"},
        {"Default/DefaultFreqPointCount", "1000", true, "DefaultFreqPointCount=1000"},
        {"Default/DefaultFreqPointCount", "19", false, nullptr},
        {"Default/DefaultFreqPointCount", "1001", false, nullptr},
        {"Default/DefaultFreqPointCount", "abc", false, nullptr},
        {"Default/Language", "Deutsch", true, "Language=Deutsch"},
        {"ReopenProjects/ReopenProjectsMax", "1", true, "ReopenProjectsMax=1"},
        {"ReopenProjects/ReopenProjectsMax", "0", false, nullptr},
        {"Default/MailRelay", "127.0.0.1:2525", true, "MailRelay=127.0.0.1:2525"},
        {"Default/MailRelay", "[::1]:25", true, "MailRelay=[::1]:25"},
        {"Default/MailRelay", "relay.invalid", true, "MailRelay=relay.invalid"},
        {"Default/MailRelay", "user:secret@relay.invalid:25", false, nullptr},
        {"Default/MailRelay", "relay.invalid:99999", false, nullptr},
        {"Default/MailRelay", "relay.invalid:", false, nullptr},
        {"Default/UpdateServer", "https://127.0.0.1:8443", true, "UpdateServer=https://127.0.0.1:8443"},
        {"Default/UpdateServer", "http://127.0.0.1:8080", false, nullptr},
        {"Default/UpdateServer", "https://user:pw@127.0.0.1", false, nullptr},
        {"Default/Nope", "1", false, nullptr},
        {"ReopenProjects/ReopenProject0", "/p/x.pkf", false, nullptr}, // the list is not a setting
        {"Nope/UseBonjour", "1", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.text);
        // Removing the file makes each row start from a freshly written defaults file.
        QFile::remove(path());
        TPlandekOptions o(path());
        const QByteArray before = readFile(path());
        const QString key = QString::fromUtf8(c.key);
        // section() splits at the first '/' and gives everything after it as the key.
        const QString section = key.section(QLatin1Char('/'), 0, 0), name = key.section(QLatin1Char('/'), 1);
        QString error;
        EXPECT_EQ(o.SetSetting(section, name, QString::fromUtf8(c.text), &error), c.accepted) << error.toStdString();
        if (!c.accepted) {
            EXPECT_FALSE(error.isEmpty());
            // Saving after a refusal must write exactly the bytes of the defaults file.
            ASSERT_TRUE(o.Save());
            EXPECT_EQ(readFile(path()), before) << "a refused value changes nothing";
            continue;
        }
        ASSERT_TRUE(o.Save());
        // Whole lines are compared, so a longer line that merely contains the expected text does
        // not count.
        EXPECT_TRUE(readFile(path()).split('\n').contains(QByteArray(c.fileLine))) << readFile(path()).toStdString();
    }
    TPlandekOptions o(path());
    QString host;
    quint16 port = 0;
    ASSERT_TRUE(o.SetMailRelay(QStringLiteral("relay.invalid")));
    // A relay given without a port reports port 25.
    ASSERT_TRUE(o.MailRelayHostPort(&host, &port));
    EXPECT_EQ(host, QStringLiteral("relay.invalid"));
    EXPECT_EQ(port, 25);
    // An empty relay is accepted and means no relay, so MailRelayHostPort then returns false.
    ASSERT_TRUE(o.SetMailRelay(QString()));
    EXPECT_FALSE(o.MailRelayHostPort(&host, &port));
}

TEST_F(Options, LanguagesComeFromTheLocalizer)
{
    // A fake localizer with two languages that records the active index and counts translated
    // forms; it calls back into the options from TranslateForm.
    struct TLocalizer : IOptionsLocalizer {
        int* active = nullptr;
        int* translated = nullptr;
        TPlandekOptions* options = nullptr;
        QStringList Languages() const override { return {QStringLiteral("Deutsch"), QStringLiteral("Español")}; }
        void SetActiveLanguage(int index) override { *active = index; }
        void TranslateForm(QObject* form) override
        {
            ++*translated;
            options->TranslateForm(form); // a window made while translating asks again
        }
    };
    writeFile(path(), "[Default]\nLanguage=Español\n");
    TPlandekOptions o(path());
    // Before a localizer is set there are no languages, and GetTranslation is -1 even though the
    // file names a language.
    EXPECT_EQ(o.TranslationsCount(), 0);
    EXPECT_EQ(o.GetTranslation(), -1);
    int active = -5, translated = 0;
    auto loc = std::make_unique<TLocalizer>();
    loc->active = &active;
    loc->translated = &translated;
    loc->options = &o;
    // Setting the localizer looks up the file's language in its list (index 1 here) and passes
    // that index to SetActiveLanguage.
    o.SetLocalizer(std::move(loc));
    EXPECT_EQ(active, 1) << "the file's language becomes the active one";
    EXPECT_EQ(o.TranslationsCount(), 2);
    EXPECT_EQ(o.TranslationName(0), QStringLiteral("Deutsch"));
    // An index past the end gives an empty name rather than failing.
    EXPECT_EQ(o.TranslationName(2), QString());
    EXPECT_EQ(o.GetTranslation(), 1);
    o.SetTranslation(0);
    EXPECT_EQ(o.Translation(), QStringLiteral("Deutsch"));
    // -1 selects no translation, which is kept as an empty language.
    o.SetTranslation(-1);
    EXPECT_EQ(o.Translation(), QString());
    EXPECT_EQ(o.GetTranslation(), -1);
    QObject window;
    // The localizer calls options->TranslateForm again from inside, yet translated ends at 1, so
    // the nested request does not reach the localizer a second time.
    o.TranslateForm(&window);
    EXPECT_EQ(translated, 1);
}

// ---------------------------------------------------------------------------------------------
// Application-data folders

TEST(AppDataPaths, FoldersFromTheEnvironment)
{
    QTemporaryDir dir;
    // The user folder has no trailing '/' and the shared one has one, so both forms are checked.
    const QString user = dir.filePath(QStringLiteral("user")), shared = dir.filePath(QStringLiteral("shared/"));
    TEnv u("PLANDEK_APPDATA", user.toUtf8());
    TEnv s("PLANDEK_SHARED_APPDATA", shared.toUtf8());
    char buf[512];
    // The return value is the byte length written: the folder plus one added '/'.
    ASSERT_EQ(GetGenericAppDataPath(buf, sizeof buf), size_t((user + QLatin1Char('/')).toUtf8().size()));
    EXPECT_EQ(QString::fromUtf8(buf), user + QLatin1Char('/'));
    GetGenericSharedAppDataPath(buf, sizeof buf);
    EXPECT_EQ(QString::fromUtf8(buf), shared) << "one delimiter at the end";

    // Every missing level is made, even under a shared folder that does not exist yet.
    const size_t n = GetSharedAppDataPath("Ondrel", "Plandek 2", buf, sizeof buf);
    EXPECT_EQ(QString::fromUtf8(buf), shared + QStringLiteral("Ondrel/Plandek 2/"));
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_TRUE(QFileInfo(QString::fromUtf8(buf)).isDir());
    GetAppDataPath("Ondrel", "Plandek 2", buf, sizeof buf);
    EXPECT_EQ(QString::fromUtf8(buf), user + QStringLiteral("/Ondrel/Plandek 2/"));
    EXPECT_TRUE(QFileInfo(QString::fromUtf8(buf)).isDir());
    // A null first name leaves out that level, giving only one folder under the user path.
    GetAppDataPath(nullptr, "Only", buf, sizeof buf);
    EXPECT_EQ(QString::fromUtf8(buf), user + QStringLiteral("/Only/"));

    // Names that would lead elsewhere give nothing.
    for (const char* bad : {"..", ".", "a/b"}) {
        EXPECT_EQ(GetAppDataPath(bad, "x", buf, sizeof buf), 0u) << bad;
        EXPECT_STREQ(buf, "");
    }

    // Too small a buffer: the needed length, an empty text, nothing past the buffer.
    const size_t need = GetSharedAppDataPath("Ondrel", "Plandek 2", nullptr, 0);
    EXPECT_EQ(need, n);
    char small[8];
    std::memset(small, 'x', sizeof small);
    // Even with a 4-byte buffer the full length comes back; byte 0 becomes NUL and byte 4 stays
    // 'x', so nothing is written past the given size.
    EXPECT_EQ(GetSharedAppDataPath("Ondrel", "Plandek 2", small, 4), n);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[4], 'x');
    char exact[512];
    // A size of exactly n leaves no room for the terminating NUL, so only an empty text is
    // written; n + 1 is the smallest size that fits.
    EXPECT_EQ(GetSharedAppDataPath("Ondrel", "Plandek 2", exact, n), n) << "no room for the NUL";
    EXPECT_STREQ(exact, "");
    EXPECT_EQ(GetSharedAppDataPath("Ondrel", "Plandek 2", exact, n + 1), n);
    EXPECT_EQ(QString::fromUtf8(exact), shared + QStringLiteral("Ondrel/Plandek 2/"));

    // The settings file lives there.
    EXPECT_EQ(TPlandekOptions::DefaultFileName(), shared + QStringLiteral("Ondrel/Plandek 2/options.ini"));
}

TEST(AppDataPaths, AddDirToPath)
{
    struct Case {
        const char* path;
        const char* folder;
        int result;
        const char* after;
    };
    // A folder is appended after ':'. A trailing empty element is dropped rather than kept, and an
    // empty PATH becomes just the folder. A folder already listed leaves PATH alone and still
    // returns 1. An empty folder, or one containing ':', is refused with 0 and PATH unchanged.
    const Case cases[] = {
        {"/usr/bin:/bin", "/opt/p", 1, "/usr/bin:/bin:/opt/p"},
        {"/usr/bin:", "/opt/p", 1, "/usr/bin:/opt/p"}, // no empty element (the current folder)
        {"", "/opt/p", 1, "/opt/p"},
        {"/opt/p:/bin", "/opt/p", 1, "/opt/p:/bin"},   // listed already
        {"/bin", "", 0, "/bin"},
        {"/bin", "/a:/b", 0, "/bin"},
    };
    for (const Case& c : cases) {
        // TEnv puts the real PATH back at the end of each iteration, so the rows do not build on
        // one another.
        TEnv p("PATH", c.path);
        EXPECT_EQ(AddDirToPath(c.folder), c.result) << c.path << " + " << c.folder;
        EXPECT_EQ(qgetenv("PATH"), QByteArray(c.after)) << c.path << " + " << c.folder;
    }
}

} // namespace
