/*
 * Parses, edits and writes an INI document that keeps its lines in order. FromText splits the
 * decoded text into a head of leading comments and a list of sections, each an ordered list of
 * entry lines and comment lines; ToText writes the same structure back out. Every reader and
 * writer goes through findSection and findLine, which compare without regard to case and return
 * the first match. LoadFromFile and SaveToFile wrap the text forms with size-bounded reading and
 * atomic writing.
 */
#include "app/model/ini_file.h"

#include "core/resstrings.h"
#include "core/safe_file.h"

#include <QLocale>
#include <QStringDecoder>

#include <iterator>

namespace {

QString decode(const QByteArray& bytes)
{
    QByteArray b = bytes;
    // Removes a leading UTF-8 BOM so it does not become part of the first header or key.
    if (b.startsWith("\xEF\xBB\xBF"))
        b.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(b);
    // A single invalid UTF-8 sequence makes the whole text fall back to Latin-1, which decodes
    // every byte, so no input is rejected.
    if (utf8.hasError())
        return QString::fromLatin1(b);
    return text;
}

QString oneLine(const QString& value)
{
    QString v = value;
    for (QChar& c : v)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return v;
}

bool isComment(const QString& trimmed)
{
    // Blank lines count as comments, so they are kept in the head or in their section rather than
    // dropped.
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

} // namespace

TIniFile TIniFile::FromText(const QByteArray& bytes)
{
    TIniFile ini;
    QString text = decode(bytes);
    if (text.isEmpty())
        return ini;
    // The newline ending the last line does not start another one.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    Section* current = nullptr;
    for (QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        const QStringView t = raw.trimmed();
        // Comment lines before any header go to FHead; after a header they stay in that section,
        // in their original order.
        if (isComment(t.toString())) {
            Line l;
            l.Value = t.toString();
            if (current)
                current->Lines.push_back(l);
            else
                ini.FHead.push_back(l);
            continue;
        }
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            // Example: "[ Main ]" yields the name "Main", because the brackets are removed first
            // and the inside is trimmed afterwards.
            const QString name = t.mid(1, t.size() - 2).trimmed().toString();
            // A repeated section adds its new keys to the first one.
            current = ini.findSection(name);
            if (!current) {
                ini.FSections.push_back(Section{name, {}});
                current = &ini.FSections.back();
            }
            continue;
        }
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        // eq <= 0 covers both a missing '=' (-1) and a line that starts with '=' (an empty key).
        if (!current || eq <= 0)
            continue; // entries outside a section and lines without a key are dropped
        Line l;
        l.IsEntry = true;
        l.Key = t.left(eq).trimmed().toString();
        l.Value = t.mid(eq + 1).trimmed().toString();
        // The lookup also sees entries added by an earlier block of a repeated section, since both
        // blocks share one Section.
        if (l.Key.isEmpty() || findLine(*current, l.Key))
            continue;
        current->Lines.push_back(l);
    }
    return ini;
}

QByteArray TIniFile::ToText() const
{
    QString text;
    // Head lines and comment lines are stored trimmed, so their indentation and trailing blanks
    // are not written back.
    for (const Line& l : FHead)
        text += l.Value + QLatin1Char('\n');
    for (const Section& s : FSections) {
        text += QLatin1Char('[') + s.Name + QLatin1String("]\n");
        for (const Line& l : s.Lines) {
            if (l.IsEntry)
                text += l.Key + QLatin1Char('=') + l.Value + QLatin1Char('\n');
            else
                text += l.Value + QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}

bool TIniFile::LoadFromFile(const QString& fileName, QString* error)
{
    *this = TIniFile();
    const TReadFileResult r = ReadRegularFile(fileName, MaxDocumentBytes);
    if (!r.Ok) {
        if (error)
            *error = r.Cause;
        return false;
    }
    *this = FromText(r.Bytes);
    return true;
}

bool TIniFile::SaveToFile(const QString& fileName, QString* error) const
{
    const TSafeWriteResult r = WriteFileAtomically(fileName, ToText());
    // error is written only on failure, so on success the caller's earlier text is kept.
    if (!r && error)
        *error = rs("Cannot write \"%1\": %2").arg(fileName, r.Cause);
    return bool(r);
}

TIniFile::Section* TIniFile::findSection(const QString& name)
{
    for (Section& s : FSections)
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const TIniFile::Section* TIniFile::findSection(const QString& name) const
{
    // The const overloads reuse the mutable search through const_cast and hand back const
    // pointers, so nothing is changed through them.
    return const_cast<TIniFile*>(this)->findSection(name);
}

TIniFile::Line* TIniFile::findLine(Section& s, const QString& key)
{
    for (Line& l : s.Lines)
        if (l.IsEntry && l.Key.compare(key, Qt::CaseInsensitive) == 0)
            return &l;
    return nullptr;
}

const TIniFile::Line* TIniFile::findLine(const Section& s, const QString& key)
{
    return findLine(const_cast<Section&>(s), key);
}

bool TIniFile::HasSection(const QString& section) const
{
    return findSection(section) != nullptr;
}

bool TIniFile::HasKey(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    return s && findLine(*s, key);
}

std::optional<QString> TIniFile::Value(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s)
        return std::nullopt;
    const Line* l = findLine(*s, key);
    if (!l)
        return std::nullopt;
    // A key that exists with an empty value gives an engaged optional holding an empty string; a
    // missing key gives nullopt.
    return l->Value;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    return Value(section, key).value_or(def);
}

int TIniFile::ParseInteger(const QString& text, bool* ok)
{
    const QString t = text.trimmed();
    bool good = false;
    int v = 0;
    // Example: "0x1F" and "$1F" both parse in base 16 as 31. Decimal text is read with the C
    // locale, so the result does not depend on the system language.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toInt(&good, 16);
    else if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toInt(&good, 16);
    else
        v = QLocale::c().toInt(t, &good);
    if (ok)
        *ok = good;
    // On failure the result is 0, whatever toInt left in v.
    return good ? v : 0;
}

bool TIniFile::ParseBool(const QString& text, bool* ok)
{
    const QString t = text.trimmed();
    // good starts true because the two words need no parsing; only the integer branch can set it
    // to false.
    bool good = true;
    bool v = false;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        v = true;
    else if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        v = false;
    else
        v = ParseInteger(t, &good) != 0;
    if (ok)
        *ok = good;
    // Text that cannot be read gives false with ok false, and ReadBool then uses its default.
    // Example: "2" is true, while "yes" fails.
    return good && v;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    auto v = Value(section, key);
    if (!v)
        return def;
    bool ok = false;
    int n = ParseInteger(*v, &ok);
    return ok ? n : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    auto v = Value(section, key);
    if (!v)
        return def;
    bool ok = false;
    bool b = ParseBool(*v, &ok);
    return ok ? b : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Section* s = findSection(section);
    if (!s) {
        FSections.push_back(Section{oneLine(section).trimmed(), {}});
        s = &FSections.back();
    }
    const QString v = oneLine(value).trimmed();
    if (Line* l = findLine(*s, key)) {
        l->Key = key;
        l->Value = v;
        return;
    }
    Line l;
    l.IsEntry = true;
    l.Key = key;
    l.Value = v;
    // New keys go after the section's last entry, before trailing comments or blank lines.
    auto pos = s->Lines.end();
    // Steps back over trailing comment lines. Example: with lines [a=1, ;note, blank] the new key
    // goes in at index 1, between a=1 and ;note; in a section holding only comments it goes first.
    while (pos != s->Lines.begin() && !std::prev(pos)->IsEntry)
        --pos;
    s->Lines.insert(pos, l);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    // Booleans are written as 1 and 0, which ReadBool reads back through ParseInteger.
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::DeleteKey(const QString& section, const QString& key)
{
    // The comparison ignores case like findLine, so every stored spelling of the key is removed.
    return DeleteKeysIf(section, [&](const QString& k) { return k.compare(key, Qt::CaseInsensitive) == 0; }) > 0;
}

std::vector<TIniFile::Entry> TIniFile::Entries() const
{
    std::vector<Entry> all;
    // Entries come in section order, then line order, and carry the section name as stored;
    // comment lines are left out.
    for (const Section& s : FSections)
        for (const Line& l : s.Lines)
            if (l.IsEntry)
                all.push_back(Entry{s.Name, l.Key, l.Value});
    return all;
}

QStringList TIniFile::Sections() const
{
    QStringList names;
    for (const Section& s : FSections)
        names << s.Name;
    return names;
}
