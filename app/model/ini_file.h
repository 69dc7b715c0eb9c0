#pragma once
// A small INI document: sections of "key=value" entries, looked up without regard to case,
// kept in file order with whatever else the file holds (unknown keys, comments), and written
// back atomically.
//
// Reading is forgiving: blank lines and lines starting with ';' or '#' are kept (trimmed);
// a line that is neither a section header nor an entry, and entries before the first header,
// are dropped. A repeated key or section counts once (the first), so the written file never
// holds duplicates. Keys and values are trimmed. Written text is UTF-8 with "\n" line ends;
// read text is UTF-8 (a BOM is skipped), or Latin-1 when it is not valid UTF-8.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TIniFile {
public:
    struct Entry {
        QString Section;
        QString Key;
        QString Value;
    };

    // Parses text; never fails.
    static TIniFile FromText(const QByteArray& bytes);
    QByteArray ToText() const;

    // Reads a file; false (and an empty document) when it cannot be read.
    bool LoadFromFile(const QString& fileName, QString* error = nullptr);
    // Writes through a temporary file renamed over the old one: on failure the old file stays
    // as it was and error holds the cause.
    bool SaveToFile(const QString& fileName, QString* error = nullptr) const;

    bool HasSection(const QString& section) const;
    bool HasKey(const QString& section, const QString& key) const;
    std::optional<QString> Value(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal with "0x" or "$"; the default for anything else.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // "1"/"0", "true"/"false" in any case, or any other integer (non-zero is true); the
    // default for anything else.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Sets the value, creating the section (at the end) or the key (at the end of its section)
    // when missing; an existing key takes the given spelling. Line breaks in the value become
    // blanks, so a value can never add lines of its own.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    bool DeleteKey(const QString& section, const QString& key);
    // Removes every key of the section that the predicate accepts; returns how many.
    template <typename Pred>
    int DeleteKeysIf(const QString& section, Pred pred);

    // Every entry in file order.
    std::vector<Entry> Entries() const;
    QStringList Sections() const;

    static bool ParseBool(const QString& text, bool* ok);
    static int ParseInteger(const QString& text, bool* ok);

private:
    struct Line {
        bool IsEntry = false;
        QString Key;
        QString Value; // or the raw text of a comment or blank line
    };
    struct Section {
        QString Name;
        std::vector<Line> Lines;
    };

    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;
    static Line* findLine(Section& s, const QString& key);
    static const Line* findLine(const Section& s, const QString& key);

    std::vector<Line> FHead; // comments before the first section
    std::vector<Section> FSections;
};

template <typename Pred>
int TIniFile::DeleteKeysIf(const QString& section, Pred pred)
{
    Section* s = findSection(section);
    if (!s)
        return 0;
    int removed = 0;
    for (auto it = s->Lines.begin(); it != s->Lines.end();) {
        if (it->IsEntry && pred(it->Key)) {
            it = s->Lines.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}
