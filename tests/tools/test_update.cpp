// The update document and the version comparison.
#include "app/model/update_check.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Reads a data file from the source tree under the directory named by PLANDEK_SOURCE_DIR. If the
// file cannot be opened, a failure naming the file is recorded, but the function still returns
// what readAll gives on an unopened file (empty bytes), so the caller's own checks then run on
// nothing.
QByteArray fixture(const char* name)
{
    QFile f(qEnvironmentVariable("PLANDEK_SOURCE_DIR") + QStringLiteral("/tests/tools/data/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

} // namespace

TEST(UpdateCheck, VersionPairs)
{
    // Each case pairs the running version with the offered one and says whether IsNewerVersion
    // should report the offer as newer. Every unreadable offer expects false, so a bad document is
    // never reported as an update.
    struct Case {
        const char* current;
        const char* offered;
        bool offer;
    } cases[] = {
        {"2.5.0.0", "2.4.9.0", false},
        {"2.4.9", "2.4.9.1", true},
        {"2.4.9.0", "2.4.9", false}, // missing parts count as 0
        {"2.1.0.1", "2.1.0.1", false},
        {"2.1.0.1", "2.1.0.10", true}, // numbers, not text
        {"2.10.0.0", "2.9.9.9", false},
        {"1", "1.0.0.1", true},
        {"2.1.0.1", "3", true},
        {"2.1.0.1", "", false},        // not a version
        {"2.1.0.1", "2.x", false},
        {"2.1.0.1", "-3.0", false},
        {"2.1.0.1", "9999999999.0", false}, // a part too long to be a number of ours
        {"2.1.0.1", "2..1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewerVersion(QString::fromLatin1(c.current), QString::fromLatin1(c.offered)), c.offer)
            << c.current << " / " << c.offered;
    // The program's own version must have four dot-separated parts, the same shape as the pairs
    // above.
    EXPECT_EQ(ProgramVersion().count(QLatin1Char('.')), 3);
}

TEST(UpdateCheck, Document)
{
    // One document object is reused for every read below; the bad inputs check only the return
    // value, not what doc holds afterwards.
    TUpdateDocument doc;
    ASSERT_TRUE(ReadUpdateDocument(fixture("version.xml"), doc));
    EXPECT_EQ(doc.NewVersion, QStringLiteral("2.2.0.0"));
    ASSERT_EQ(doc.ChangesLog.size(), 2u);
    EXPECT_EQ(doc.ChangesLog[0].Name, QStringLiteral("2.2.0.0"));
    ASSERT_EQ(doc.ChangesLog[0].Sections.size(), 2u);
    EXPECT_EQ(doc.ChangesLog[0].Sections[0].Name, QStringLiteral("New"));
    // Markup inside a line is kept as literal text rather than being parsed.
    EXPECT_EQ(doc.ChangesLog[0].Sections[0].Lines,
              (QStringList{QStringLiteral("Scenes for the wall panels"), QStringLiteral("<b>bold</b> stays as typed")}));
    EXPECT_TRUE(doc.ChangesLog[0].Sections[1].Lines.isEmpty());
    EXPECT_EQ(doc.ChangesLog[1].Sections[0].Lines, QStringList{QStringLiteral("Presets named with “quotes”")});

    // Each input must make ReadUpdateDocument return false: bytes that are not XML, XML without
    // the expected element or attribute, a version with extra text, a cut-off copy of the good
    // fixture, and a short binary buffer.
    struct Bad {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"empty", QByteArray()},
        {"html", "<html><body>Not found</body></html>"},
        {"no UpdateData", "<Update>\n<Other NewVersion=\"9.0\"/>\n</Update>\n"},
        {"no version", "<Update>\n<UpdateData/>\n</Update>\n"},
        {"bad version", "<Update>\n<UpdateData NewVersion=\"9.0 beta\"/>\n</Update>\n"},
        {"truncated", fixture("version.xml").left(200)},
        {"binary", QByteArray("\xFF\xFE\x00\xD8<\x00", 6)},
    };
    for (const auto& b : bad)
        EXPECT_FALSE(ReadUpdateDocument(b.bytes, doc)) << b.name;

    // A huge count with few children reads what is there.
    ASSERT_TRUE(ReadUpdateDocument("<U>\n<UpdateData NewVersion=\"3\">\n<ChangesLog>\n<Versions Count=\"2000000000\">\n"
                                   "<Version7 Name=\"x\"/>\n</Versions>\n</ChangesLog>\n</UpdateData>\n</U>\n",
                                   doc));
    // Count claims two billion entries, but the result has one entry, so reading follows the
    // children actually present.
    ASSERT_EQ(doc.ChangesLog.size(), 1u);
    EXPECT_EQ(doc.ChangesLog[0].Name, QStringLiteral("x"));
}

TEST(UpdateCheck, Addresses)
{
    // With an empty base, the address falls back to https on a host under the reserved .invalid
    // domain, which cannot resolve.
    EXPECT_EQ(UpdateDocumentUrl(QString()).scheme(), QStringLiteral("https"));
    EXPECT_TRUE(UpdateDocumentUrl(QString()).host().endsWith(QLatin1String(".invalid")));
    // A given base keeps its scheme, host and port and gets the fixed path appended. A base with a
    // trailing slash and one without both give a single slash before "productos".
    EXPECT_EQ(UpdateDocumentUrl(QStringLiteral("https://127.0.0.1:8443/")).toString(),
              QStringLiteral("https://127.0.0.1:8443/productos/Docs/Software/version.xml"));
    EXPECT_EQ(UpdateDownloadUrl(QStringLiteral("https://127.0.0.1:8443")).toString(),
              QStringLiteral("https://127.0.0.1:8443/productos/Docs/Software/PlandekSetup.exe"));
}
