/*
 * Returns translated user texts. rs() decodes each literal once and caches the text with its
 * TextHash, keyed by the literal's address. It also records each distinct text in first-use order
 * for UsedResStrings(), then hands hash and text to the installed translator, or returns the
 * English text when none is installed. rsText() does the same for run-time text without the cache.
 * FormatText() fills placeholders.
 */
#include "core/resstrings.h"

#include "core/lookup3.h"

#include <QHash>
#include <QMutex>

#include <atomic>

namespace {

// Atomic, so rs() and rsText() can read it without taking the cache lock.
std::atomic<const IResStringTranslator*> gTranslator{nullptr};

struct Entry {
    QString text;
    int32_t hash;
};

struct Cache {
    QMutex lock;
    // Keyed by pointer, so two equal literals at different addresses get separate entries; the
    // check before appending to order keeps the text listed once.
    QHash<const char*, Entry> byLiteral;
    QStringList order;
};

Cache& cache()
{
    // A function-local static, so it is built on first use from whichever thread calls first.
    static Cache c;
    return c;
}

} // namespace

void InstallResStringTranslator(const IResStringTranslator* translator) { gTranslator.store(translator); }

const IResStringTranslator* InstalledResStringTranslator() { return gTranslator.load(); }

QString rs(const char* english)
{
    if (!english)
        return {};
    Entry e;
    {
        Cache& c = cache();
        QMutexLocker lock(&c.lock);
        auto it = c.byLiteral.constFind(english);
        if (it == c.byLiteral.constEnd()) {
            const QString text = QString::fromUtf8(english);
            it = c.byLiteral.insert(english, Entry{text, TextHash(text)});
            if (!c.order.contains(text))
                c.order.append(text);
        }
        // The entry is copied while the lock is held, so the translator runs outside the lock.
        e = *it;
    }
    const IResStringTranslator* t = gTranslator.load();
    return t ? t->TranslateResString(e.hash, e.text) : e.text;
}

QString rsText(const QString& english)
{
    const IResStringTranslator* t = gTranslator.load();
    return t ? t->TranslateResString(TextHash(english), english) : english;
}

QStringList UsedResStrings()
{
    Cache& c = cache();
    QMutexLocker lock(&c.lock);
    return c.order;
}

QString FormatText(const QString& format, const QStringList& args)
{
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar k = format.at(i + 1);
            if (k == QLatin1Char('%')) {
                out += c;
                ++i;
                continue;
            }
            // A placeholder with no argument left stays as written. For example, "%d of %s" with
            // args {"3"} gives "3 of %s". An unknown "%x", or a lone "%" at the end, is copied as
            // it stands.
            if ((k == QLatin1Char('s') || k == QLatin1Char('d')) && next < args.size()) {
                out += args.at(next++);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
