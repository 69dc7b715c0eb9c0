/*
 * Keeps the program's settings and its recent-project list in a TIniFile held in memory, so
 * entries that WriteTo does not touch are written back as they were loaded. The constructor runs
 * Load, which writes the defaults to the file first when the file is missing. ReadFrom then copies
 * the values into fields, passing each through the same checks as the setters. Save runs WriteTo
 * on that TIniFile, writes the file and tells every registered listener. The recent list is two
 * parallel lists, file names and project names, kept at equal length and never longer than
 * FReopenProjectsMax. SetSetting applies command-line text to one setting after strict checks, and
 * ConnectRecentProjects feeds ReopenProjectAdd from a project-list signal.
 */
#include "app/model/plandek_options.h"

#include "app/model/appdata_paths.h"
#include "app/model/project_list.h"
#include "core/resstrings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace {

// Key names in the ini file. kReopenFile and kReopenName get the entry index appended, so entry 0
// uses ReopenProject0 and ReopenProjectName0.
const QString kLanguage = QStringLiteral("Language");
const QString kSearchUpdates = QStringLiteral("SearchUpdates");
const QString kHardwareAccel = QStringLiteral("EnableHardwareAccel");
const QString kUseBonjour = QStringLiteral("UseBonjour");
const QString kForceMCast = QStringLiteral("ForceMCastResponse");
const QString kPointCount = QStringLiteral("DefaultFreqPointCount");
const QString kUpdateServer = QStringLiteral("UpdateServer");
const QString kMailRelay = QStringLiteral("MailRelay");
const QString kReopenMax = QStringLiteral("ReopenProjectsMax");
const QString kReopenFile = QStringLiteral("ReopenProject");
const QString kReopenName = QStringLiteral("ReopenProjectName");

// Matches only the numbered entry keys of either kind, in any case. "reopenprojectname12" matches,
// but "ReopenProjectsMax" has no digits after "ReopenProject" and does not, so WriteTo's delete
// keeps the maximum key.
bool isReopenEntryKey(const QString& key)
{
    static const QRegularExpression re(QStringLiteral("^ReopenProject(Name)?[0-9]+$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(key).hasMatch();
}

// "https://host[:port][/path]" without user, password, query or fragment.
bool validUpdateServer(const QString& text)
{
    // Empty means no override, and WriteTo then deletes the key.
    if (text.isEmpty())
        return true;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

// "host[:port]" (a numeric IPv6 host in brackets) without user or password.
bool parseRelay(const QString& text, QString* host, quint16* port)
{
    // These characters are refused before parsing so that the built URL cannot read part of the
    // text as a user, path, query or fragment.
    if (text.isEmpty() || text.contains(QLatin1Char('@')) || text.contains(QLatin1Char('/')) ||
        text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('#')))
        return false;
    // The scheme prefix lets QUrl split host and port: "relay:587" gives host "relay" and port
    // 587, and "[::1]:2525" gives host "::1".
    const QUrl url(QStringLiteral("smtp://") + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty())
        return false;
    // QUrl takes a bare ":" (no digits) as no port: refuse it rather than guess.
    if (text.endsWith(QLatin1Char(':')))
        return false;
    // 25 is used when no port is given, so "relay" yields port 25; a port of 0 is refused below.
    const int p = url.port(25);
    if (p < 1 || p > 65535)
        return false;
    // Both outputs are optional; SetMailRelay passes null for both to validate only.
    if (host)
        *host = url.host();
    if (port)
        *port = quint16(p);
    return true;
}

} // namespace

QString TPlandekOptions::DefaultFileName()
{
    // The file name is appended directly to the folder path that SharedAppDataPath returns.
    return appdata::SharedAppDataPath(QStringLiteral("Ondrel"), QStringLiteral("Plandek 2")) +
           QStringLiteral("options.ini");
}

TPlandekOptions::TPlandekOptions(const QString& fileName, QObject* parent) : QObject(parent), FFileName(fileName)
{
    // Values are read during construction, before any localizer is set, so the stored language
    // name is resolved to an index only in SetLocalizer.
    Load();
}

TPlandekOptions::~TPlandekOptions() = default;

void TPlandekOptions::Load()
{
    // Cleared so that an error from an earlier Load does not linger.
    FLastError.clear();
    const QFileInfo info(FFileName);
    // With no file, the fields still hold their initial defaults; WriteTo puts them into FIni, and
    // the save creates the file.
    if (!info.exists()) {
        // A fresh machine: the folders above may be missing too.
        QDir().mkpath(info.absolutePath());
        WriteTo(FIni);
        QString error;
        if (!FIni.SaveToFile(FFileName, &error))
            FLastError = error;
    } else {
        QString error;
        if (!FIni.LoadFromFile(FFileName, &error))
            FLastError = rs("Cannot read \"%1\": %2").arg(FFileName, error);
    }
    // Runs in every case, so values from a new file and from an existing file go through the same
    // checks.
    ReadFrom(FIni);
    // The error is only logged here; callers read it through LastError.
    if (!FLastError.isEmpty())
        qWarning("options: %s", qPrintable(FLastError));
}

void TPlandekOptions::ReadFrom(const TIniFile& ini)
{
    FTranslation = ini.ReadString(SectionDefault, kLanguage, QString());
    FSearchForUpdates = ini.ReadBool(SectionDefault, kSearchUpdates, true);
    FEnableHardwareAcceleration = ini.ReadBool(SectionDefault, kHardwareAccel, true);
    FUseBonjour = ini.ReadBool(SectionDefault, kUseBonjour, false);
    FForceMCastResponse = ini.ReadBool(SectionDefault, kForceMCast, false);
    // Goes through the clamping setter, so a stored 5000 becomes 1000 and a stored 3 becomes 20.
    SetDefaultFrequencyPointCount(ini.ReadInteger(SectionDefault, kPointCount, DefaultFrequencyPointCount));
    // A refusing setter leaves its field unchanged, so clearing it makes a bad value in the file
    // read as unset.
    if (!SetUpdateServer(ini.ReadString(SectionDefault, kUpdateServer, QString())))
        FUpdateServer.clear();
    if (!SetMailRelay(ini.ReadString(SectionDefault, kMailRelay, QString())))
        FMailRelay.clear();

    // A stored 0 or a negative value becomes 1.
    FReopenProjectsMax = std::max(1, ini.ReadInteger(SectionReopen, kReopenMax, DefaultReopenProjectsMax));
    FReopenProjects.clear();
    FReopenProjectFiles.clear();
    // The list ends at the first missing entry, whatever follows it.
    for (int i = 0;; ++i) {
        const QString file = ini.ReadString(SectionReopen, kReopenFile + QString::number(i), QString());
        if (file.isEmpty())
            break;
        // The comparison is exact and case-sensitive. A repeated file skips the whole entry, name
        // included, so both lists stay aligned: files A, B, A give [A, B].
        if (FReopenProjectFiles.contains(file))
            continue;
        FReopenProjectFiles << file;
        // A missing name reads as empty, which keeps the two lists the same length.
        FReopenProjects << ini.ReadString(SectionReopen, kReopenName + QString::number(i), QString());
    }
    // With 8 stored entries and a maximum of 5, the first 5 are kept.
    TrimReopenList();
}

void TPlandekOptions::WriteTo(TIniFile& ini) const
{
    ini.WriteString(SectionDefault, kLanguage, FTranslation);
    ini.WriteBool(SectionDefault, kSearchUpdates, FSearchForUpdates);
    ini.WriteBool(SectionDefault, kHardwareAccel, FEnableHardwareAcceleration);
    ini.WriteBool(SectionDefault, kUseBonjour, FUseBonjour);
    ini.WriteBool(SectionDefault, kForceMCast, FForceMCastResponse);
    // Each entry is always written, so the file shows the values in effect.
    ini.WriteInteger(SectionDefault, kPointCount, FDefaultFrequencyPointCount);
    // Deployment overrides appear only once set.
    if (FUpdateServer.isEmpty())
        ini.DeleteKey(SectionDefault, kUpdateServer);
    else
        ini.WriteString(SectionDefault, kUpdateServer, FUpdateServer);
    if (FMailRelay.isEmpty())
        ini.DeleteKey(SectionDefault, kMailRelay);
    else
        ini.WriteString(SectionDefault, kMailRelay, FMailRelay);

    ini.WriteInteger(SectionReopen, kReopenMax, FReopenProjectsMax);
    // Entries of a longer earlier list would come back on the next load: the list is written whole.
    ini.DeleteKeysIf(SectionReopen, isReopenEntryKey);
    // Entries are renumbered from 0 in list order, so gaps or duplicates skipped in ReadFrom do
    // not come back. Both lists are indexed together and must have the same length.
    for (int i = 0; i < FReopenProjectFiles.size(); ++i) {
        ini.WriteString(SectionReopen, kReopenFile + QString::number(i), FReopenProjectFiles.at(i));
        ini.WriteString(SectionReopen, kReopenName + QString::number(i), FReopenProjects.at(i));
    }
}

bool TPlandekOptions::Save()
{
    // FIni is updated even when the write below fails, so FileEntries then shows the values that
    // were meant to be written.
    WriteTo(FIni);
    QString error;
    const bool ok = FIni.SaveToFile(FFileName, &error);
    // A successful save clears any earlier error.
    FLastError = ok ? QString() : error;
    if (!ok)
        qWarning("options: %s", qPrintable(error));
    // Listeners may unregister themselves (or others) while being told.
    const std::vector<IPlandekOptionsListener*> listeners = FList;
    // Each copied listener is called only if it is still registered at that moment, so one removed
    // by an earlier listener is skipped.
    for (IPlandekOptionsListener* l : listeners)
        if (std::find(FList.begin(), FList.end(), l) != FList.end())
            guarded("options listener", [l] { l->OptionsChanged(); });
    // Listeners are told even when the write failed; the result reports only the write.
    return ok;
}

void TPlandekOptions::TrimReopenList()
{
    // Removes from the end, where the oldest entries are.
    while (FReopenProjectFiles.size() > FReopenProjectsMax) {
        FReopenProjectFiles.removeLast();
        FReopenProjects.removeLast();
    }
}

void TPlandekOptions::SetDefaultFrequencyPointCount(int value)
{
    // Keeps the value in 20..1000.
    FDefaultFrequencyPointCount = std::clamp(value, MinFrequencyPointCount, MaxFrequencyPointCount);
}

void TPlandekOptions::SetReopenProjectsMax(int value)
{
    FReopenProjectsMax = std::max(1, value);
    TrimReopenList();
}

QString TPlandekOptions::ReopenProjectName(int index) const
{
    return index >= 0 && index < FReopenProjects.size() ? FReopenProjects.at(index) : QString();
}

QString TPlandekOptions::ReopenProjectFile(int index) const
{
    return index >= 0 && index < FReopenProjectFiles.size() ? FReopenProjectFiles.at(index) : QString();
}

void TPlandekOptions::ReopenProjectAdd(const QString& AName, const QString& AFile)
{
    // An empty file name would end the list when it is read back.
    if (AFile.isEmpty())
        return;
    // The same file reached by another relative path is the same entry.
    const QString file = QDir::cleanPath(QFileInfo(AFile).absoluteFilePath());
    // Removes every entry whose cleaned absolute path equals the new one, so the file moves to the
    // top instead of being listed twice.
    for (qsizetype i = FReopenProjectFiles.indexOf(file); i >= 0; i = FReopenProjectFiles.indexOf(file)) {
        FReopenProjectFiles.removeAt(i);
        FReopenProjects.removeAt(i);
    }
    // Leaves room for one entry: with a maximum of 5 and 5 entries, one is dropped and the prepend
    // brings the count back to 5.
    while (FReopenProjectFiles.size() >= FReopenProjectsMax) {
        FReopenProjectFiles.removeLast();
        FReopenProjects.removeLast();
    }
    FReopenProjectFiles.prepend(file);
    FReopenProjects.prepend(AName);
    // Saves at once, which also notifies the listeners.
    Save();
}

void TPlandekOptions::RegisterOptionsListener(IPlandekOptionsListener* listener)
{
    // Null and repeated pointers are ignored, so each listener is called once per Save. The list
    // holds raw pointers, so a listener has to be unregistered before it is destroyed.
    if (listener && std::find(FList.begin(), FList.end(), listener) == FList.end())
        FList.push_back(listener);
}

void TPlandekOptions::UnRegisterOptionsListener(IPlandekOptionsListener* listener)
{
    // Removes every occurrence; a pointer that is not registered changes nothing.
    FList.erase(std::remove(FList.begin(), FList.end(), listener), FList.end());
}

int TPlandekOptions::TranslationsCount() const
{
    return FLocalizer ? int(FLocalizer->Languages().size()) : 0;
}

QString TPlandekOptions::TranslationName(int index) const
{
    if (!FLocalizer)
        return QString();
    const QStringList languages = FLocalizer->Languages();
    return index >= 0 && index < languages.size() ? languages.at(index) : QString();
}

void TPlandekOptions::SetTranslation(int index)
{
    // Only the stored name changes. An index outside the languages gives an empty name, which
    // means English.
    FTranslation = TranslationName(index);
}

int TPlandekOptions::GetTranslation() const
{
    // Also returns -1 when the stored name is not among the languages, because indexOf finds
    // nothing.
    if (!FLocalizer || FTranslation.isEmpty())
        return -1;
    return int(FLocalizer->Languages().indexOf(FTranslation));
}

void TPlandekOptions::SetTranslationName(const QString& name)
{
    // The name is trimmed but not checked against the localizer's languages.
    FTranslation = name.trimmed();
}

void TPlandekOptions::TranslateForm(QObject* form)
{
    // Translating may create windows, which would ask again.
    if (!FLocalizer || !form || FInTranslateForm)
        return;
    // The flag makes any nested call during the translation return early.
    FInTranslateForm = true;
    guarded("translate window", [&] { FLocalizer->TranslateForm(form); });
    FInTranslateForm = false;
}

void TPlandekOptions::SetLocalizer(std::unique_ptr<IOptionsLocalizer> localizer)
{
    // Replaces the previous localizer, which the unique_ptr destroys.
    FLocalizer = std::move(localizer);
    if (FLocalizer)
        FLocalizer->SetActiveLanguage(GetTranslation());
}

bool TPlandekOptions::SetUpdateServer(const QString& url)
{
    // The text is checked and stored trimmed; refused text leaves the previous value in place.
    const QString t = url.trimmed();
    if (!validUpdateServer(t))
        return false;
    FUpdateServer = t;
    return true;
}

bool TPlandekOptions::SetMailRelay(const QString& hostPort)
{
    const QString t = hostPort.trimmed();
    // Empty text skips parseRelay, which refuses empty text, so an empty value clears the relay.
    if (!t.isEmpty() && !parseRelay(t, nullptr, nullptr))
        return false;
    FMailRelay = t;
    return true;
}

bool TPlandekOptions::MailRelayHostPort(QString* host, quint16* port) const
{
    // With no relay set this returns false and leaves both outputs untouched.
    return parseRelay(FMailRelay, host, port);
}

QStringList TPlandekOptions::SettingKeys()
{
    QStringList keys;
    for (const QString& k : {kLanguage, kSearchUpdates, kHardwareAccel, kUseBonjour, kForceMCast, kPointCount,
                             kUpdateServer, kMailRelay})
        keys << SectionDefault + QLatin1Char('/') + k;
    // The recent-list entries are left out, so the command line cannot change them.
    keys << SectionReopen + QLatin1Char('/') + kReopenMax;
    return keys;
}

bool TPlandekOptions::IsSettingKey(const QString& section, const QString& key) const
{
    const QString full = section + QLatin1Char('/') + key;
    const QStringList keys = SettingKeys();
    // Comparison ignores case, so ("default", "language") matches "Default/Language".
    return std::any_of(keys.begin(), keys.end(),
                       [&](const QString& k) { return k.compare(full, Qt::CaseInsensitive) == 0; });
}

bool TPlandekOptions::SetSetting(const QString& section, const QString& key, const QString& text, QString* error)
{
    // Only fields change here; nothing is written until Save is called.
    const QString full = section + QLatin1Char('/') + key;
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    auto is = [&](const QString& s, const QString& k) {
        return section.compare(s, Qt::CaseInsensitive) == 0 && key.compare(k, Qt::CaseInsensitive) == 0;
    };
    // Accepts only 0, 1, true or false after trimming, in any case, even where ParseBool takes
    // more; "yes" is refused.
    auto boolean = [&](bool& field) {
        bool ok = false;
        const bool v = TIniFile::ParseBool(text, &ok);
        const QString t = text.trimmed();
        // Only the spellings the file itself uses are taken from the command line.
        if (!ok || !(t == QLatin1String("0") || t == QLatin1String("1") ||
                     t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                     t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0))
            return refuse(QStringLiteral("\"%1\" takes 0, 1, true or false, not \"%2\"").arg(full, text));
        field = v;
        return true;
    };
    // Both limits are inclusive. A high limit of INT_MAX means no upper bound, and the message
    // then states only the lower one.
    auto integer = [&](int low, int high, int* out) {
        bool ok = false;
        const int v = TIniFile::ParseInteger(text, &ok);
        if (!ok || v < low || v > high)
            return refuse(high == INT_MAX
                              ? QStringLiteral("\"%1\" takes a whole number from %2 up, not \"%3\"").arg(full).arg(low).arg(text)
                              : QStringLiteral("\"%1\" takes a whole number from %2 to %3, not \"%4\"")
                                    .arg(full)
                                    .arg(low)
                                    .arg(high)
                                    .arg(text));
        *out = v;
        return true;
    };

    if (is(SectionDefault, kLanguage)) {
        // Any text is taken for the language; it is not checked.
        SetTranslationName(text);
        return true;
    }
    if (is(SectionDefault, kSearchUpdates))
        return boolean(FSearchForUpdates);
    if (is(SectionDefault, kHardwareAccel))
        return boolean(FEnableHardwareAcceleration);
    if (is(SectionDefault, kUseBonjour))
        return boolean(FUseBonjour);
    if (is(SectionDefault, kForceMCast))
        return boolean(FForceMCastResponse);
    if (is(SectionDefault, kPointCount)) {
        int v = 0;
        // Checked before the setter, so an out-of-range value is refused rather than clamped: 5000
        // fails here, while 5000 read from the file becomes 1000.
        if (!integer(MinFrequencyPointCount, MaxFrequencyPointCount, &v))
            return false;
        SetDefaultFrequencyPointCount(v);
        return true;
    }
    if (is(SectionDefault, kUpdateServer)) {
        if (!SetUpdateServer(text))
            return refuse(QStringLiteral("\"%1\" takes an https address without user or password").arg(full));
        return true;
    }
    if (is(SectionDefault, kMailRelay)) {
        if (!SetMailRelay(text))
            return refuse(QStringLiteral("\"%1\" takes HOST or HOST:PORT without user or password").arg(full));
        return true;
    }
    if (is(SectionReopen, kReopenMax)) {
        int v = 0;
        if (!integer(1, INT_MAX, &v))
            return false;
        // The setter trims the recent list at once when the new maximum is smaller.
        SetReopenProjectsMax(v);
        return true;
    }
    return refuse(QStringLiteral("unknown key \"%1\"").arg(full));
}

QMetaObject::Connection ConnectRecentProjects(TProjectList& projects, TPlandekOptions& options)
{
    TPlandekOptions* target = &options;
    return QObject::connect(&projects, &TProjectList::recentProjectUsed, &options,
                            [target](const QString& name, const QString& file) {
                                // Each recentProjectUsed signal adds the pair, and the file is
                                // saved each time.
                                guarded("recent projects", [&] { target->ReopenProjectAdd(name, file); });
                            });
}
