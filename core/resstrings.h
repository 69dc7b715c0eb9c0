#pragma once
// User texts of the model and the program. Every text a user reads goes through rs(), which
// gives the active language's translation (looked up by the hash of the English text) or the
// English text itself. The English texts are keys of existing translation files: keep them
// exactly, typos included.

#include <QString>
#include <QStringList>

#include <cstdint>

struct IResStringTranslator {
    // The translation of english, whose TextHash is hash; the English text when there is none.
    virtual QString TranslateResString(int32_t hash, const QString& english) const = 0;

protected:
    ~IResStringTranslator() = default;
};

// One translator serves the whole program; installing one replaces the previous, null removes it.
void InstallResStringTranslator(const IResStringTranslator* translator);
const IResStringTranslator* InstalledResStringTranslator();

// english is a UTF-8 literal (its address is the cache key, so pass literals only). Safe to call
// from any thread; translators are installed before other threads use it.
QString rs(const char* english);
// The same for a text built at run time (no cache).
QString rsText(const QString& english);

// Every literal rs() has been asked for so far, in first-use order.
QStringList UsedResStrings();

// Fills "%s" and "%d" from left to right with args, as message texts with values are written
// (so their English text, the key of translations, keeps its placeholders); "%%" is one "%".
// A placeholder without an argument is left as it stands.
QString FormatText(const QString& format, const QStringList& args);
