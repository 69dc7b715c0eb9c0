// Translation tables: the text hash, the ".lan" file, window and message translation.
#include "app/model/localizer3.h"
#include "app/model/options_localizer.h"
#include "core/lookup3.h"
#include "core/resstrings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A window-like object whose class name, TTestForm, is the key of the table that WindowTexts adds.
// Its two string properties give one that translation writes (windowTitle) and one it leaves as it
// is (caption).
class TTestForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString windowTitle MEMBER FWindowTitle)
    Q_PROPERTY(QString caption MEMBER FCaption) // a text property off the list
public:
    // Starts as the English text that the table entry also holds, so a call to Translate with no
    // language active can be checked against it.
    QString FWindowTitle = QStringLiteral("Options");
    QString FCaption = QStringLiteral("Caption");
};

// A named child component. Entry IDs reach it as "objectName.property", so the object name given
// here must match the prefix of the entry.
class TTestLabel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text MEMBER FText)
    Q_PROPERTY(QString toolTip MEMBER FToolTip)
    Q_PROPERTY(int width MEMBER FWidth)
public:
    // The parent makes the label a child that the translator can find by name. The parent object
    // owns it and frees it.
    TTestLabel(QObject* parent, const QString& name, const QString& text) : QObject(parent), FText(text)
    {
        setObjectName(name);
    }
    QString FText, FToolTip;
    // An int property with an entry ("okButton.width") whose value the test expects to stay 3,
    // because only text properties are written.
    int FWidth = 3;
};

// Has the same properties by inheritance but another class name, and no table exists for that
// name. The test expects its title untouched, so tables are matched by the exact class name and
// not by a base class.
class TOtherForm : public TTestForm {
    Q_OBJECT
};

// Reads a property through the meta-object system. An unknown property gives an invalid QVariant,
// which converts to an empty string.
QString text(const QObject* o, const char* p) { return o->property(p).toString(); }

} // namespace

TEST(Localizer, HashVectors)
{
    struct Bytes {
        QByteArray in;
        uint32_t initval;
        uint32_t hash;
    } bytes[] = {
        {"", 0, 0xdeadbeefu},
        {"Four score and seven years ago", 0, 0x17770551u},
        {"Four score and seven years ago", 1, 0xcd628161u},
    };
    // The streamed input names the failing vector in the output.
    for (const auto& b : bytes)
        EXPECT_EQ(hashlittle(b.in.constData(), size_t(b.in.size()), b.initval), b.hash) << b.in.constData();

    // Expected hashes are signed, so TextHash gives the 32-bit hash as int32_t. The empty text
    // gives the same bits as hashlittle over zero bytes with initval 0 in the first table.
    struct Text {
        const char* in;
        int32_t hash;
    } texts[] = {
        {"Invalid IP or subnet mask.", 1420453274},
        {"Project is modified. Do you want to save it?", 1298603795},
        {"", int32_t(0xdeadbeefu)},
    };
    for (const auto& t : texts)
        EXPECT_EQ(TextHash(QString::fromUtf8(t.in)), t.hash) << t.in;
    // Every tail length of the last 12-byte block (UTF-16 text gives even lengths; the byte
    // form covers the odd ones): a hash must depend on each byte it was given.
    const QByteArray base = "abcdefghijklmnopqrstuvwxyz";
    // For n = 13, the 13th byte 'm' (0x6d) is flipped to 'l' (0x6c). The hash of those 13 bytes
    // must differ, so the one-byte tail after the first 12-byte block counts. The range 1..26
    // reaches every tail length of both blocks.
    for (int n = 1; n <= base.size(); ++n) {
        QByteArray changed = base.left(n);
        changed[n - 1] = char(changed[n - 1] ^ 1);
        EXPECT_NE(hashlittle(base.constData(), size_t(n), 0), hashlittle(changed.constData(), size_t(n), 0)) << n;
    }
}

TEST(Localizer, LanguagesAndActiveTranslation)
{
    // AddLanguage returns the index of the language. A name already present returns its old index
    // and adds nothing, so the count stays 2.
    TTranslationManager m;
    EXPECT_EQ(m.AddLanguage(QStringLiteral("Español")), 0);
    EXPECT_EQ(m.AddLanguage(QStringLiteral("Deutsch")), 1);
    EXPECT_EQ(m.AddLanguage(QStringLiteral("Español")), 0);
    EXPECT_EQ(m.GetLanguagesCount(), 2);
    // The file stores each language as an attribute name beside StrID and Default (see the
    // documents below). Each of these names is refused with ETranslationError, and the count is
    // left unchanged.
    for (const char* bad : {"Brazilian Portuguese", "", "a;b", "Default", "strid", "1st", "x<y", "x\"y"})
        EXPECT_THROW(m.AddLanguage(QString::fromUtf8(bad)), ETranslationError) << bad;
    EXPECT_EQ(m.GetLanguagesCount(), 2);
    // With no language active, the name reported is "Default (English)".
    EXPECT_EQ(m.GetActiveTranslationName(), QStringLiteral("Default (English)"));
    // Only indices 0 and 1 exist. Out-of-range index 2 leaves no translation active (-1), as does
    // the unknown name below.
    m.SetActiveTranslation(2);
    EXPECT_EQ(m.GetActiveTranslation(), -1);
    m.SetActiveTranslation(QStringLiteral("Deutsch"));
    EXPECT_EQ(m.GetActiveTranslationName(), QStringLiteral("Deutsch"));
    m.SetActiveTranslation(QStringLiteral("Klingon"));
    EXPECT_EQ(m.GetActiveTranslation(), -1);
    EXPECT_EQ(m.getLanguageName(-1), QString());
    // One font name is refused and Font() stays empty. The next name is kept.
    m.SetFont(QStringLiteral("Arial"));
    EXPECT_EQ(m.Font(), QString());
    m.SetFont(QStringLiteral("Tahoma"));
    EXPECT_EQ(m.Font(), QStringLiteral("Tahoma"));
    // Removing a language before the active one keeps the same language active.
    m.SetActiveTranslation(1);
    // Deutsch was index 1. Removing index 0 shifts Deutsch to 0, and the active index moves with
    // it, so the active name stays Deutsch.
    m.RemoveLanguage(QStringLiteral("Español"));
    EXPECT_EQ(m.GetActiveTranslationName(), QStringLiteral("Deutsch"));
}

TEST(Localizer, MessageTexts)
{
    TTranslationManager m;
    m.AddLanguage(QStringLiteral("fr"));
    // Add keys the entry by the TextHash of its English text, the same ID FileRoundTrip checks
    // after loading.
    m.ResourceStrings().Add(QStringLiteral("Invalid IP or subnet mask."))->SetTranslation(0, QStringLiteral("IP invalide."));
    m.ResourceStrings().Add(QStringLiteral("Close"));                                 // untranslated
    // The ID is the hash of "Cancel", but the English text is different. rs("Cancel") still
    // returns "Cancel" below, so a lookup needs the English text to match as well as the hash.
    m.ResourceStrings().FindOrCreate(QString::number(TextHash(u"Cancel")), QStringLiteral("Annuler?"))
        ->SetTranslation(0, QStringLiteral("Annuler")); // an entry whose English text changed
    // Install makes this manager the one that rs() consults. Until a language is active, rs()
    // returns the English text.
    m.Install();
    EXPECT_EQ(rs("Invalid IP or subnet mask."), QStringLiteral("Invalid IP or subnet mask.")); // none active
    m.SetActiveTranslation(0);
    EXPECT_EQ(rs("Invalid IP or subnet mask."), QStringLiteral("IP invalide."));
    // An entry with no translation gives back the English text.
    EXPECT_EQ(rs("Close"), QStringLiteral("Close"));
    EXPECT_EQ(rs("Cancel"), QStringLiteral("Cancel"));
    // Without the full stop the text hashes differently, finds no entry, and is returned as given.
    EXPECT_EQ(rs("Invalid IP or subnet mask"), QStringLiteral("Invalid IP or subnet mask"));
    {
        // Installing a second manager replaces the first. When that second manager is destroyed at
        // the end of the block, m is not reinstalled and nothing is left installed.
        TTranslationManager other;
        other.Install(); // replaces the first
        EXPECT_EQ(TTranslationManager::Installed(), &other);
        EXPECT_EQ(rs("Invalid IP or subnet mask."), QStringLiteral("Invalid IP or subnet mask."));
    }
    EXPECT_EQ(TTranslationManager::Installed(), nullptr); // destroyed: nothing stays installed
    EXPECT_EQ(InstalledResStringTranslator(), nullptr);
    // UsedResStrings still holds texts looked up earlier, "Close" among them, after the manager is
    // gone.
    EXPECT_TRUE(UsedResStrings().contains(QStringLiteral("Close")));
}

// Texts with values keep their placeholders in the English key; the values go in afterwards,
// into the translated text as well.
TEST(Localizer, FormattedMessageTexts)
{
    struct Case {
        const char* format;
        QStringList args;
        const char* want;
    };
    // Placeholders %s and %d take the values in order. A value's own text is not scanned again
    // ("Amp %d 100%"). "%%" gives "%". A missing value leaves its placeholder, and a trailing "%"
    // or an unknown "%x" stays as written.
    const Case cases[] = {
        {"Are you sure to update device \"%s\"?", {QStringLiteral("Amp %d 100%")}, "Are you sure to update device \"Amp %d 100%\"?"},
        {"Latest: %s (%s)", {QStringLiteral("9.51.1"), QStringLiteral("Updated")}, "Latest: 9.51.1 (Updated)"},
        {"%d of %d", {QStringLiteral("3"), QStringLiteral("7")}, "3 of 7"},
        {"100%% and %s", {QStringLiteral("x")}, "100% and x"},
        {"%s and %s", {QStringLiteral("one")}, "one and %s"}, // too few values
        {"trailing %", {}, "trailing %"},
        {"%x stays", {QStringLiteral("v")}, "%x stays"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.want)) << c.format;

    TTranslationManager m;
    m.AddLanguage(QStringLiteral("de"));
    // The key keeps the placeholder, and the translation carries its own. rs() runs on the
    // unformatted text so the lookup finds the key, and FormatText fills in the value afterwards.
    m.ResourceStrings().Add(QStringLiteral("Name: %s"))->SetTranslation(0, QStringLiteral("Name (de): %s"));
    m.Install();
    m.SetActiveTranslation(0);
    EXPECT_EQ(FormatText(rs("Name: %s"), {QStringLiteral("Unit")}), QStringLiteral("Name (de): Unit"));
}

TEST(Localizer, WindowTexts)
{
    TTranslationManager m;
    m.AddLanguage(QStringLiteral("de"));
    // The table is keyed by class name. IDs are a property name for the window itself and
    // "child.property" for components, with nesting written as "panel.inner.text".
    TTranslatedForm* f = m.AddForm(QStringLiteral("TTestForm"));
    struct Entry {
        const char* id;
        const char* english;
        const char* german;
    } entries[] = {
        {"windowTitle", "Options", "Optionen"},
        {"okButton.text", "Ok", "OK"},
        {"panel.inner.text", "Inner", "Innen"},       // through a nested component
        {"okButton.toolTip", "", ""},                 // empty translation: English stays
        {"caption", "Caption", "Titel"},              // a property off the list
        {"okButton.objectName", "okButton", "x"},     // a property off the list
        {"okButton.width", "3", "4"},                 // not a text
        {"missing.text", "Missing", "Fehlt"},         // no such component
    };
    // The English text comes first. The German text goes to translation index 0, the only
    // language.
    for (const auto& e : entries)
        f->FindOrCreate(QString::fromUtf8(e.id), QString::fromUtf8(e.english))->SetTranslation(0, QString::fromUtf8(e.german));

    TTestForm form;
    auto* ok = new TTestLabel(&form, QStringLiteral("okButton"), QStringLiteral("Ok"));
    ok->FToolTip = QStringLiteral("Apply");
    auto* panel = new TTestLabel(&form, QStringLiteral("panel"), QString());
    auto* inner = new TTestLabel(panel, QStringLiteral("inner"), QStringLiteral("Inner"));
    TOtherForm other;

    // No language is active yet, so the form keeps its English title.
    m.Translate(&form); // no language active
    EXPECT_EQ(text(&form, "windowTitle"), QStringLiteral("Options"));

    m.SetActiveTranslation(0);
    QStringList fonts;
    // The expected list shows the font reaching the form (empty object name), okButton and inner.
    // It does not reach panel, which has no entry of its own, or the other form, which has no
    // table.
    m.OnApplyFont = [&](QObject* o, const QString& family) { fonts << o->objectName() + QLatin1Char('=') + family; };
    m.SetFont(QStringLiteral("Tahoma"));
    m.Translate(&form);
    // This object has the same property names, but no table exists for the class TOtherForm, so
    // nothing changes.
    m.Translate(&other); // a class without a table
    EXPECT_EQ(text(&form, "windowTitle"), QStringLiteral("Optionen"));
    EXPECT_EQ(text(ok, "text"), QStringLiteral("OK"));
    // The toolTip entry has an empty translation, so the text the component already had, "Apply",
    // stays.
    EXPECT_EQ(text(ok, "toolTip"), QStringLiteral("Apply"));
    EXPECT_EQ(text(inner, "text"), QStringLiteral("Innen"));
    // caption and objectName are not among the translated properties, and width is not a text, so
    // all three keep their values.
    EXPECT_EQ(text(&form, "caption"), QStringLiteral("Caption"));
    EXPECT_EQ(ok->objectName(), QStringLiteral("okButton"));
    EXPECT_EQ(ok->FWidth, 3);
    EXPECT_EQ(text(&other, "windowTitle"), QStringLiteral("Options"));
    EXPECT_EQ(fonts, (QStringList{QString() + QStringLiteral("=Tahoma"), QStringLiteral("okButton=Tahoma"),
                                  QStringLiteral("inner=Tahoma")}));

    // Collecting a window's texts for a template takes only listed, non-empty text properties.
    TTranslationManager collected;
    TTestForm fresh;
    new TTestLabel(&fresh, QStringLiteral("okButton"), QStringLiteral("Ok"));
    // Collects the window's listed, non-empty text properties. caption is off the list, toolTip is
    // empty and width is not text, which leaves two entries: the window first, then the child.
    collected.AddFormTexts(&fresh);
    ASSERT_EQ(collected.FormsCount(), 1);
    QStringList ids;
    for (int i = 0; i < collected.Forms(0)->Count(); ++i)
        ids << collected.Forms(0)->Strings(i)->ID() + QLatin1Char('=') + collected.Forms(0)->Strings(i)->DefaultTranslation();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("windowTitle=Options"), QStringLiteral("okButton.text=Ok")}));
}

TEST(Localizer, FileRoundTrip)
{
    QTemporaryDir dir;
    // The file is removed with dir when the test ends.
    const QString file = dir.filePath(QStringLiteral("Plandek.lan"));
    {
        // This manager is destroyed before the read-back, so loading starts from a new, empty
        // manager.
        TTranslationManager m;
        m.AddLanguage(QStringLiteral("Español"));
        m.AddLanguage(QStringLiteral("fr"));
        m.SetFont(QStringLiteral("Tahoma"));
        TTranslatedForm* f = m.AddForm(QStringLiteral("TFormOptions"));
        f->FindOrCreate(QStringLiteral("windowTitle"), QStringLiteral("Options"))->SetTranslation(0, QStringLiteral("Opciones"));
        f->FindOrCreate(QStringLiteral("okButton.text"), QStringLiteral("Ok"));
        // A form with no entries is still written and loaded back, which gives FormsCount 2.
        m.AddForm(QStringLiteral("TFormEmpty"));
        // Texts that need escaping in attributes, and a line break.
        TTranslation* t = m.ResourceStrings().Add(QStringLiteral("Are you sure to update device \"%s\"? <a & b>"));
        t->SetTranslation(0, QStringLiteral("¿Actualizar \"%s\"? <a & b>"));
        t->SetTranslation(1, QStringLiteral("Mettre à jour « %s » ?"));
        m.SaveToFile(file);
    }
    QProcess xmllint;
    // xmllint --noout exits 0 only for a well-formed document. If the tool cannot be started,
    // waitForFinished returns false and the assertion stops the test.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
    ASSERT_TRUE(xmllint.waitForFinished(30000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().constData();

    TTranslationManager m;
    m.LoadFromFile(file);
    EXPECT_EQ(m.Languages(), (QStringList{QStringLiteral("Español"), QStringLiteral("fr")}));
    EXPECT_EQ(m.Font(), QStringLiteral("Tahoma"));
    ASSERT_EQ(m.FormsCount(), 2);
    EXPECT_EQ(m.Forms(0)->Name(), QStringLiteral("TFormOptions"));
    EXPECT_EQ(m.Forms(1)->Name(), QStringLiteral("TFormEmpty"));
    ASSERT_EQ(m.Forms(0)->Count(), 2);
    EXPECT_EQ(m.Forms(0)->Find(QStringLiteral("windowTitle"))->Translation(0), QStringLiteral("Opciones"));
    ASSERT_EQ(m.ResourceStrings().Count(), 1);
    const TTranslation* t = m.ResourceStrings().Strings(0);
    // The loaded ID is the TextHash of the English text, so IDs follow the text they translate.
    EXPECT_EQ(t->ID(), QString::number(TextHash(t->DefaultTranslation())));
    EXPECT_EQ(t->Translation(0), QStringLiteral("¿Actualizar \"%s\"? <a & b>"));
    EXPECT_EQ(t->Translation(1), QStringLiteral("Mettre à jour « %s » ?"));
    // Written again, the loaded tables give the same file.
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The loaded tables saved again give the file byte for byte, so the order and escaping of the
    // output depend only on the tables.
    EXPECT_EQ(m.SaveToBytes(), saved.readAll());
}

TEST(Localizer, BrokenFilesLeaveEnglish)
{
    // Builds a file with one language, de, no forms and the given strings body, encoded as UTF-8
    // with a byte order mark in front.
    auto doc = [](const QString& strings) {
        return QStringLiteral("<Translations>\n<Languages Count=\"1\" Font=\"\">\nde\n</Languages>\n"
                              "<Forms Count=\"0\">\n</Forms>\n<Resourcestrings>\n%1</Resourcestrings>\n"
                              "</Translations>\n")
            .arg(strings)
            .toUtf8()
            .prepend("\xEF\xBB\xBF");
    };
    // An empty message means the case must load without error.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message; // empty: loads
    } cases[] = {
        {"duplicate ID", doc(QStringLiteral("<Strings Count=\"2\">\n<String0 StrID=\"7\" Default=\"Yes\" de=\"Ja\"/>\n"
                                            "<String1 StrID=\"7\" Default=\"No\" de=\"Nein\"/>\n</Strings>\n")),
         "Duplicated ID for \"No\" and \"Yes\""},
        {"same ID and text twice", doc(QStringLiteral("<Strings Count=\"2\">\n<String0 StrID=\"7\" Default=\"Yes\" de=\"Ja\"/>\n"
                                                      "<String1 StrID=\"7\" Default=\"Yes\" de=\"Ja\"/>\n</Strings>\n")),
         ""},
        {"missing String1, huge count", doc(QStringLiteral("<Strings Count=\"2000000000\">\n<String0 StrID=\"7\" Default=\"Yes\" de=\"Ja\"/>\n"
                                                           "<String2 StrID=\"8\" Default=\"No\" de=\"Nein\"/>\n</Strings>\n")),
         ""},
        {"truncated", doc(QStringLiteral("<Strings Count=\"1\">\n<String0 StrID=\"7\"")).left(120), "Invalid tags"},
        {"language with a blank", QByteArray("\xEF\xBB\xBF<T>\n<Languages Count=\"1\" Font=\"\">\nOld Norse\n</Languages>\n</T>\n"),
         "Invalid language name \"Old Norse\""},
        {"empty file", QByteArray(), "Invalid tags"},
    };
    // Each case starts with a stale language active, so a failed load is seen to clear the earlier
    // state.
    for (const auto& c : cases) {
        TTranslationManager m;
        m.AddLanguage(QStringLiteral("stale"));
        m.SetActiveTranslation(0);
        // The first character is checked to tell an empty message, meaning a load that must
        // succeed.
        if (!*c.message) {
            EXPECT_NO_THROW(m.LoadFromBytes(c.bytes)) << c.name;
            EXPECT_EQ(m.Languages(), QStringList{QStringLiteral("de")}) << c.name;
            continue;
        }
        try {
            m.LoadFromBytes(c.bytes);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const ETranslationError& e) {
            // Only the start of the message is compared. The duplicate case names the later text
            // first ("No", then "Yes").
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.message))) << c.name << ": " << e.what();
        }
        // After a refused file, the languages, the active index and the strings are all empty. The
        // manager is cleared, not kept at the stale state or half loaded.
        EXPECT_EQ(m.GetLanguagesCount(), 0) << c.name;
        EXPECT_EQ(m.GetActiveTranslation(), -1) << c.name;
        EXPECT_EQ(m.ResourceStrings().Count(), 0) << c.name;
    }

    // At start: the options' localizer reports the broken file and the program goes on in English.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Plandek.lan"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Writes the duplicate-ID document from the first case.
    f.write(cases[0].bytes);
    f.close();
    QString error;
    // A broken file still yields a localizer. The message goes to error, no languages are loaded,
    // and the localizer's manager is installed, so rs() returns English.
    auto localizer = CreateOptionsLocalizer(file, &error);
    ASSERT_TRUE(localizer);
    EXPECT_TRUE(error.contains(QStringLiteral("Duplicated ID for"))) << error.toStdString();
    EXPECT_TRUE(localizer->Languages().isEmpty());
    EXPECT_EQ(TTranslationManager::Installed(), &localizer->Manager());
    EXPECT_EQ(rs("Yes"), QStringLiteral("Yes"));
    // No file: no message.
    auto none = CreateOptionsLocalizer(dir.filePath(QStringLiteral("none.lan")), &error);
    EXPECT_TRUE(error.isEmpty());
}

#include "test_localizer.moc"
