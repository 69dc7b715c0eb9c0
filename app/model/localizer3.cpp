/*
 * Keeps translation tables for forms and for resource strings across any number of languages,
 * loads and saves them as an XML tree, and applies them to live QObject forms. TTranslationManager
 * owns the language list, the form tables and the resource-string table. Each TTranslatedElement
 * holds one TTranslation per string ID, with one slot per language, and AddLanguage and
 * RemoveLanguage keep those slots lined up with the language list. Translate follows dotted IDs
 * through object properties and child names to set text properties, and AddFormTexts collects a
 * form's current texts into its table. Install makes one manager the process-wide translator of
 * resource strings.
 */
#include "app/model/localizer3.h"

#include "core/lookup3.h"

#include <QFileInfo>
#include <QMetaProperty>
#include <QSaveFile>
#include <QVariant>

namespace {

// The manager now registered as the resource-string translator; Uninstall resets it, and so does
// the destructor of that manager.
TTranslationManager* gInstalled = nullptr;

// Children named prefix + k with 0 <= k < count, in index order; missing ones are left out.
// One pass over the children (a lookup per index would be quadratic).
std::vector<Ref<IXMLNode>> numberedChildren(const Ref<IXMLNode>& parent, QLatin1StringView prefix, int count)
{
    std::vector<std::pair<int, Ref<IXMLNode>>> found;
    if (!parent || count <= 0)
        return {};
    const int n = parent->ChildCount();
    for (int i = 0; i < n; ++i) {
        Ref<IXMLNode> c = parent->Child(i);
        const QString name = c->NodeName();
        // A name equal to the prefix, or one that does not start with it, cannot carry an index.
        if (name.size() <= prefix.size() || !name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const int k = QStringView(name).mid(prefix.size()).toInt(&ok);
        // The digit check refuses a sign after the prefix, which toInt would accept, so "String+3"
        // does not count as index 3. Example: with count 2, String0 and String1 are kept, while
        // String2 and Stringx are not.
        if (ok && k >= 0 && k < count && name.at(prefix.size()).isDigit())
            found.emplace_back(k, c);
    }
    auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(found.begin(), found.end(), byIndex)) // written files are in order already
        std::stable_sort(found.begin(), found.end(), byIndex);
    std::vector<Ref<IXMLNode>> out;
    out.reserve(found.size());
    // stable_sort keeps file order within one index and puts repeats next to each other, so
    // remembering the last index is enough to keep the first node in the file.
    int last = -1;
    for (auto& [k, c] : found)
        if (k != last) { // the first of a repeated index counts
            out.push_back(c);
            last = k;
        }
    return out;
}

QString attr(const Ref<IXMLNode>& node, const QString& name)
{
    if (!node)
        return {};
    Ref<IXMLAttribute> a = node->Attribute(name);
    return a ? a->AsStr() : QString();
}

int attrInt(const Ref<IXMLNode>& node, const QString& name)
{
    if (!node)
        return 0;
    Ref<IXMLAttribute> a = node->Attribute(name);
    // A missing Count attribute reads as 0, so numberedChildren then returns nothing and no
    // entries load.
    return a ? a->AsInt() : 0;
}

Ref<IXMLNode> addNamedChild(const Ref<IXMLNode>& parent, const QString& name)
{
    // A fresh name in a freshly built document: skip the sibling search of AddChild(name).
    Ref<IXMLNode> c = NewXMLNode();
    c->SetNodeName(name);
    parent->AddChild(c);
    return c;
}

void setAttr(const Ref<IXMLNode>& node, const QString& name, const QString& value)
{
    node->AddAttribute(name)->SetAsStr(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TTranslation::TTranslation(TTranslationManager* AManager, QString AID, QString ADefault, int ALanguages)
    : FTranslationManager(AManager), FDefaultTranslation(std::move(ADefault)), FID(std::move(AID))
{
    // One empty slot per language, so slot i lines up with language i of the manager.
    for (int i = 0; i < ALanguages; ++i)
        FTranslations.append(QString());
}

// value() gives an empty string for any index out of range, including -1.
QString TTranslation::Translation(int ALanguage) const { return FTranslations.value(ALanguage); }

void TTranslation::SetTranslation(int ALanguage, const QString& AText)
{
    // An index out of range is ignored rather than growing the list, which keeps the slots aligned
    // with the languages.
    if (ALanguage >= 0 && ALanguage < FTranslations.size())
        FTranslations[ALanguage] = AText;
}

// ---------------------------------------------------------------------------------------------

TTranslation* TTranslatedElement::Strings(int AIndex) const
{
    return AIndex >= 0 && AIndex < Count() ? FStrings[size_t(AIndex)].get() : nullptr;
}

TTranslation* TTranslatedElement::Find(const QString& AID) const
{
    auto it = FIndex.constFind(AID);
    // FIndex maps an ID to its position in FStrings, recorded when FindOrCreate appends it.
    return it == FIndex.constEnd() ? nullptr : FStrings[size_t(*it)].get();
}

TTranslation* TTranslatedElement::FindOrCreate(const QString& AID, const QString& ADefault)
{
    if (TTranslation* t = Find(AID)) {
        // An ID can be reused only with the same English default; a different default throws, so
        // one ID cannot stand for two texts.
        if (t->FDefaultTranslation != ADefault)
            throw ETranslationError(
                QStringLiteral("Duplicated ID for \"%1\" and \"%2\"").arg(ADefault, t->FDefaultTranslation));
        return t;
    }
    // A new entry gets as many empty slots as the manager has languages at that moment.
    FStrings.push_back(std::make_unique<TTranslation>(FTranslationManager, AID, ADefault,
                                                      FTranslationManager->GetLanguagesCount()));
    FIndex.insert(AID, int(FStrings.size()) - 1);
    return FStrings.back().get();
}

void TTranslatedElement::languageAdded()
{
    for (auto& s : FStrings)
        s->FTranslations.append(QString());
}

void TTranslatedElement::languageRemoved(int AIndex)
{
    for (auto& s : FStrings)
        if (AIndex < s->FTranslations.size())
            s->FTranslations.removeAt(AIndex);
}

void TTranslatedElement::LoadFromXML(const Ref<IXMLNode>& ANode)
{
    // A node without a Strings child leaves the element unchanged.
    Ref<IXMLNode> strings = ANode ? ANode->Child(QStringLiteral("Strings")) : Ref<IXMLNode>();
    if (!strings)
        return;
    // One pass over each element's attributes (names compare without regard to case, as the
    // XML tree's own lookup does): the first of a repeated name counts.
    const QStringList& languages = FTranslationManager->Languages();
    QHash<QString, int> exact;   // name as written -> -2 StrID, -1 Default, else the language
    QHash<QString, int> columns; // the same by folded name
    // The exact map avoids case folding for attributes written in the usual spelling, and the
    // folded map catches any other case. The codes -2 and -1 mark StrID and Default, which is why
    // seen is indexed with an offset of 2.
    exact.insert(QStringLiteral("StrID"), -2);
    exact.insert(QStringLiteral("Default"), -1);
    columns.insert(QStringLiteral("strid"), -2);
    columns.insert(QStringLiteral("default"), -1);
    // IsValidLanguageName refuses StrID and Default in any case, so no language can overwrite
    // those two keys.
    for (int l = 0; l < languages.size(); ++l) {
        exact.insert(languages.at(l), l);
        columns.insert(languages.at(l).toCaseFolded(), l);
    }
    std::vector<QString> values(size_t(languages.size()));
    std::vector<bool> seen(size_t(languages.size()) + 2);
    for (const Ref<IXMLNode>& s : numberedChildren(strings, QLatin1StringView("String"), attrInt(strings, QStringLiteral("Count")))) {
        QString id, english;
        // The buffers are reused for each String node and cleared here, so no value carries over
        // from the previous node.
        std::fill(values.begin(), values.end(), QString());
        std::fill(seen.begin(), seen.end(), false);
        const int n = s->AttributeCount();
        for (int i = 0; i < n; ++i) {
            Ref<IXMLAttribute> a = s->Attribute(i);
            const QString name = a->Name();
            auto it = exact.constFind(name);
            if (it == exact.constEnd()) {
                it = columns.constFind(name.toCaseFolded());
                if (it == columns.constEnd())
                    continue;
            }
            // seen blocks a second attribute that maps to the same column, whatever its spelling.
            if (seen[size_t(*it + 2)])
                continue;
            seen[size_t(*it + 2)] = true;
            if (*it == -2)
                id = a->AsStr();
            else if (*it == -1)
                english = a->AsStr();
            else
                values[size_t(*it)] = a->AsStr();
        }
        // A String without StrID gets an empty ID. Two such strings with different defaults make
        // FindOrCreate throw, which aborts the load.
        TTranslation* t = FindOrCreate(id, english);
        // Every language slot is overwritten, so a language that is missing from the node ends up
        // empty rather than keeping an older text.
        for (int l = 0; l < languages.size(); ++l)
            t->FTranslations[l] = values[size_t(l)];
    }
}

void TTranslatedElement::SaveToXML(const Ref<IXMLNode>& ANode) const
{
    Ref<IXMLNode> strings = addNamedChild(ANode, QStringLiteral("Strings"));
    setAttr(strings, QStringLiteral("Count"), QString::number(Count()));
    const QStringList& languages = FTranslationManager->Languages();
    for (int i = 0; i < Count(); ++i) {
        const TTranslation& t = *FStrings[size_t(i)];
        // Strings are numbered by position from String0, matching the Count written above, so
        // LoadFromXML reads them back in the same order.
        Ref<IXMLNode> s = addNamedChild(strings, QStringLiteral("String") + QString::number(i));
        setAttr(s, QStringLiteral("StrID"), t.FID);
        setAttr(s, QStringLiteral("Default"), t.FDefaultTranslation);
        for (int l = 0; l < languages.size(); ++l)
            setAttr(s, languages.at(l), t.FTranslations.value(l));
    }
}

void TTranslatedForm::LoadFromXML(const Ref<IXMLNode>& ANode)
{
    FName = attr(ANode, QStringLiteral("FormName"));
    TTranslatedElement::LoadFromXML(ANode);
}

void TTranslatedForm::SaveToXML(const Ref<IXMLNode>& ANode) const
{
    setAttr(ANode, QStringLiteral("FormName"), FName);
    TTranslatedElement::SaveToXML(ANode);
}

TTranslation* TTranslatedResourceStrings::Add(const QString& AEnglish)
{
    // A resource string is keyed by the decimal text of its English hash. A collision with a
    // different English text throws through FindOrCreate's default check.
    return FindOrCreate(QString::number(TextHash(AEnglish)), AEnglish);
}

// ---------------------------------------------------------------------------------------------

TTranslationManager::TTranslationManager() : FResourceStrings(std::make_unique<TTranslatedResourceStrings>(this)) {}

// Uninstalling here means the global pointer is cleared when the installed manager is destroyed.
TTranslationManager::~TTranslationManager() { Uninstall(); }

void TTranslationManager::clear()
{
    FLanguages.clear();
    FForms.clear();
    // The resource-string table is replaced rather than emptied, which drops every entry and
    // language slot.
    FResourceStrings = std::make_unique<TTranslatedResourceStrings>(this);
    FFont.clear();
    // -1 selects the untranslated English defaults.
    FActiveTranslation = -1;
}

void TTranslationManager::LoadFromFile(const QString& AFileName)
{
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadOnly)) {
        // A failed open also empties the current tables before throwing.
        clear();
        throw ETranslationError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, f.errorString()));
    }
    LoadFromBytes(f.readAll());
}

void TTranslationManager::LoadFromBytes(const QByteArray& ABytes)
{
    // Clearing first, and again in each catch, leaves the manager empty rather than half-loaded
    // after any failure.
    clear();
    try {
        Ref<IXMLNode> root = NewXMLNode();
        root->LoadFromBytes(ABytes);
        Ref<IXMLNode> langs = root->Child(QStringLiteral("Languages"));
        SetFont(attr(langs, QStringLiteral("Font")));
        const int count = attrInt(langs, QStringLiteral("Count"));
        // Language names are the node's text split at ';', limited by Count. Example: Count 3 with
        // the text "es;fr" adds only two languages.
        const QStringList names = langs ? langs->NodeValue().split(QLatin1Char(';')) : QStringList();
        // AddLanguage checks each name, so an invalid one throws and ends the whole load.
        for (int i = 0; i < count && i < names.size(); ++i)
            AddLanguage(names.at(i));
        Ref<IXMLNode> forms = root->Child(QStringLiteral("Forms"));
        for (const Ref<IXMLNode>& f : numberedChildren(forms, QLatin1StringView("Form"), attrInt(forms, QStringLiteral("Count")))) {
            // The form's name is filled from its FormName attribute inside LoadFromXML.
            auto form = std::make_unique<TTranslatedForm>(this, QString());
            form->LoadFromXML(f);
            FForms.push_back(std::move(form));
        }
        FResourceStrings->LoadFromXML(root->Child(QStringLiteral("Resourcestrings")));
    } catch (const ETranslationError&) {
        clear();
        throw;
    } catch (const Exception& e) {
        clear();
        throw ETranslationError(e.Message());
    }
}

QByteArray TTranslationManager::SaveToBytes() const
{
    Ref<IXMLNode> root = NewXMLNode();
    root->SetNodeName(QStringLiteral("Translations"));
    Ref<IXMLNode> langs = addNamedChild(root, QStringLiteral("Languages"));
    setAttr(langs, QStringLiteral("Count"), QString::number(FLanguages.size()));
    setAttr(langs, QStringLiteral("Font"), FFont);
    // A name cannot contain ';' because IsValidLanguageName refuses it, so the joined text splits
    // back into the same list when loaded.
    langs->SetNodeValue(FLanguages.join(QLatin1Char(';')));
    Ref<IXMLNode> forms = addNamedChild(root, QStringLiteral("Forms"));
    setAttr(forms, QStringLiteral("Count"), QString::number(FForms.size()));
    for (size_t i = 0; i < FForms.size(); ++i)
        FForms[i]->SaveToXML(addNamedChild(forms, QStringLiteral("Form") + QString::number(i)));
    FResourceStrings->SaveToXML(addNamedChild(root, QStringLiteral("Resourcestrings")));
    return root->SaveToBytes();
}

void TTranslationManager::SaveToFile(const QString& AFileName) const
{
    const QByteArray bytes = SaveToBytes();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves the old file as it was.
    QSaveFile f(AFileName);
    // The device's error text is taken before cancelWriting, and cancelling keeps a partial file
    // from ever being committed.
    auto fail = [&](const QString& what) {
        const QString why = f.errorString();
        f.cancelWriting();
        throw ETranslationError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, what.isEmpty() ? why : what));
    };
    if (!f.open(QIODevice::WriteOnly))
        throw ETranslationError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, f.errorString()));
    // A short write counts as a failure even when the device reports no error.
    if (f.write(bytes) != bytes.size())
        fail({});
    if (!f.flush() || f.error() != QFileDevice::NoError)
        fail({});
    if (!f.commit())
        throw ETranslationError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, f.errorString()));
}

bool TTranslationManager::IsValidLanguageName(const QString& AName)
{
    if (AName.isEmpty())
        return false;
    // StrID and Default are refused in any case because they are the fixed attribute names of
    // every String node.
    if (AName.compare(QLatin1String("StrID"), Qt::CaseInsensitive) == 0 ||
        AName.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0)
        return false;
    // Example: "pt-BR" and "_x.1" pass, while "1es" fails on its first character and "es fr" on
    // the blank.
    if (!(AName.at(0).isLetter() || AName.at(0) == QLatin1Char('_')))
        return false;
    for (QChar c : AName)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return false;
    return true;
}

int TTranslationManager::AddLanguage(const QString& AName)
{
    // A name already present, in any case, returns its index without being checked or adding
    // slots.
    for (int i = 0; i < FLanguages.size(); ++i)
        if (FLanguages.at(i).compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    if (!IsValidLanguageName(AName))
        throw ETranslationError(QStringLiteral("Invalid language name \"%1\"").arg(AName));
    FLanguages.append(AName);
    // Every form and the resource table gain one slot per string, so indexes stay lined up with
    // FLanguages.
    for (auto& f : FForms)
        f->languageAdded();
    FResourceStrings->languageAdded();
    return int(FLanguages.size()) - 1;
}

void TTranslationManager::RemoveLanguage(int AIndex)
{
    if (AIndex < 0 || AIndex >= FLanguages.size())
        return;
    FLanguages.removeAt(AIndex);
    for (auto& f : FForms)
        f->languageRemoved(AIndex);
    FResourceStrings->languageRemoved(AIndex);
    // The active index follows its language: when that language is removed the English defaults
    // are used again, and a later one shifts down. Example: with 2 active, removing 0 makes it 1.
    if (FActiveTranslation == AIndex)
        FActiveTranslation = -1;
    else if (FActiveTranslation > AIndex)
        --FActiveTranslation;
}

void TTranslationManager::RemoveLanguage(const QString& AName) { RemoveLanguage(getLanguageIndex(AName)); }

// A negative or too-large index gives an empty name.
QString TTranslationManager::getLanguageName(int AIndex) const { return AIndex < 0 ? QString() : FLanguages.value(AIndex); }

// This lookup is case-sensitive, unlike the duplicate check in AddLanguage; an unknown name gives
// -1.
int TTranslationManager::getLanguageIndex(const QString& ALang) const { return int(FLanguages.indexOf(ALang)); }

void TTranslationManager::SetActiveTranslation(int AIndex)
{
    FActiveTranslation = AIndex >= 0 && AIndex < FLanguages.size() ? AIndex : -1;
}

// An unknown name gives -1, which selects the English defaults.
void TTranslationManager::SetActiveTranslation(const QString& AName) { FActiveTranslation = getLanguageIndex(AName); }

QString TTranslationManager::GetActiveTranslationName() const
{
    return FActiveTranslation < 0 ? QStringLiteral("Default (English)") : FLanguages.at(FActiveTranslation);
}

void TTranslationManager::SetFont(const QString& AFont)
{
    // Only the exact name "Tahoma" is kept; any other font is stored as empty, and Translate then
    // applies no font.
    FFont = AFont == QLatin1String("Tahoma") ? AFont : QString();
}

TTranslatedForm* TTranslationManager::Forms(int AIndex) const
{
    return AIndex >= 0 && AIndex < FormsCount() ? FForms[size_t(AIndex)].get() : nullptr;
}

TTranslatedForm* TTranslationManager::FormByName(const QString& AClassName) const
{
    for (const auto& f : FForms)
        if (f->Name() == AClassName)
            return f.get();
    return nullptr;
}

TTranslatedForm* TTranslationManager::AddForm(const QString& AClassName)
{
    // A form already in the list is returned, so each class name appears only once.
    if (TTranslatedForm* f = FormByName(AClassName))
        return f;
    FForms.push_back(std::make_unique<TTranslatedForm>(this, AClassName));
    return FForms.back().get();
}

const QStringList& TTranslationManager::TextProperties()
{
    static const QStringList list{QStringLiteral("text"),        QStringLiteral("title"),
                                  QStringLiteral("windowTitle"), QStringLiteral("toolTip"),
                                  QStringLiteral("placeholderText"), QStringLiteral("statusTip")};
    return list;
}

namespace {

bool isTextProperty(const QObject* o, const QString& name)
{
    if (!TTranslationManager::TextProperties().contains(name))
        return false;
    const QMetaObject* mo = o->metaObject();
    const int i = mo->indexOfProperty(name.toLatin1().constData());
    // Only writable QString properties named in the fixed list qualify, so Translate's setProperty
    // cannot touch any other property.
    return i >= 0 && mo->property(i).metaType().id() == QMetaType::QString && mo->property(i).isWritable();
}

// The object a path part names below o: an object-valued property, else a descendant by name.
QObject* step(QObject* o, const QString& part)
{
    const QMetaObject* mo = o->metaObject();
    const int i = mo->indexOfProperty(part.toLatin1().constData());
    // An object-valued property is tried first; if its value is null, or the name is not such a
    // property, a recursive search for a child with that name is used.
    if (i >= 0 && (mo->property(i).metaType().flags() & QMetaType::PointerToQObject)) {
        QObject* p = mo->property(i).read(o).value<QObject*>();
        if (p)
            return p;
    }
    return o->findChild<QObject*>(part);
}

} // namespace

void TTranslationManager::Translate(QObject* AForm) const
{
    if (!AForm || FActiveTranslation < 0)
        return;
    // Tables are found by the form's class name, so all forms of one class share one table.
    const TTranslatedForm* table = FormByName(QString::fromLatin1(AForm->metaObject()->className()));
    if (!table)
        return;
    for (int i = 0; i < table->Count(); ++i) {
        const TTranslation* t = table->Strings(i);
        const QString text = t->Translation(FActiveTranslation);
        // An empty translation leaves the designed text in place.
        if (text.isEmpty())
            continue;
        // Example: the ID "okButton.text" steps from the form to okButton and sets its text, while
        // a plain "windowTitle" sets the form's own property.
        const QStringList parts = t->ID().split(QLatin1Char('.'));
        QObject* target = AForm;
        for (int p = 0; target && p + 1 < parts.size(); ++p)
            target = step(target, parts.at(p));
        if (!target || !isTextProperty(target, parts.last()))
            continue;
        target->setProperty(parts.last().toLatin1().constData(), text);
        // The font callback runs only when a font is stored and the callback is set, once for each
        // object whose text changed.
        if (!FFont.isEmpty() && OnApplyFont)
            OnApplyFont(target, FFont);
    }
}

void TTranslationManager::AddFormTexts(QObject* AForm)
{
    if (!AForm)
        return;
    TTranslatedForm* table = AddForm(QString::fromLatin1(AForm->metaObject()->className()));
    auto addTexts = [&](QObject* o, const QString& prefix) {
        for (const QString& p : TextProperties()) {
            if (!isTextProperty(o, p))
                continue;
            const QString value = o->property(p.toLatin1().constData()).toString();
            // IDs already present are not overwritten, so translations in the table survive a
            // second collection.
            if (!value.isEmpty() && !table->Find(prefix + p))
                table->FindOrCreate(prefix + p, value);
        }
    };
    addTexts(AForm, QString());
    QSet<QString> seen;
    for (QObject* c : AForm->findChildren<QObject*>()) {
        const QString name = c->objectName();
        // Only names a path can reach: unique, and without a ".".
        if (name.isEmpty() || name.contains(QLatin1Char('.')) || seen.contains(name) || AForm->findChild<QObject*>(name) != c)
            continue;
        seen.insert(name);
        addTexts(c, name + QLatin1Char('.'));
    }
}

QString TTranslationManager::TranslateResString(int32_t hash, const QString& english) const
{
    if (FActiveTranslation < 0)
        return english;
    const TTranslation* t = FResourceStrings->Find(QString::number(hash));
    // The stored default must equal the English text, so a hash collision returns the English text
    // rather than another string's translation.
    if (!t || t->DefaultTranslation() != english)
        return english;
    const QString text = t->Translation(FActiveTranslation);
    return text.isEmpty() ? english : text;
}

void TTranslationManager::Install()
{
    // Installing uninstalls any other manager first, so only one translator is ever registered.
    if (gInstalled && gInstalled != this)
        gInstalled->Uninstall();
    gInstalled = this;
    InstallResStringTranslator(this);
}

void TTranslationManager::Uninstall()
{
    // Only the installed manager can uninstall, so destroying another manager leaves the current
    // translator in place.
    if (gInstalled != this)
        return;
    gInstalled = nullptr;
    InstallResStringTranslator(nullptr);
}

TTranslationManager* TTranslationManager::Installed() { return gInstalled; }
