#pragma once
// The user's settings and the recently used project files, kept in "options.ini".
//
// One TPlandekOptions exists per program run; whoever starts the program owns it and passes it
// to what needs it (main window, dialogs, command line). It reads the file when created (writing
// it first with the defaults when it is missing) and writes it, atomically, on every Save. The
// file keeps whatever else it holds (unknown keys, comments). Nothing here is a secret: the file
// lives in a folder every local user can read.

#include "core/system_intfclasses.h"

#include "app/model/ini_file.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

class TProjectList;

struct IPlandekOptionsListener {
    static constexpr QUuid IID = guid("{DF8035ED-4CE3-4B2D-B2B2-F0A963EC7DA2}");
    // After every save.
    virtual void OptionsChanged() = 0;

protected:
    ~IPlandekOptionsListener() = default;
};

// What the options need of the translation manager that reads the translation file: its
// languages and the translation of a window. The options own it.
struct IOptionsLocalizer {
    virtual ~IOptionsLocalizer() = default;
    virtual QStringList Languages() const = 0;
    // -1 is English (no translation).
    virtual void SetActiveLanguage(int index) = 0;
    virtual void TranslateForm(QObject* form) = 0;
};

struct IPlandekOptions {
    static constexpr QUuid IID = guid("{BCC426A5-0E97-47BE-9FAB-3F42FE82AA13}");
    virtual void SetSearchForUpdates(bool value) = 0;
    virtual bool GetSearchForUpdates() const = 0;
    virtual void SetEnableHardwareAcceleration(bool value) = 0;
    virtual bool GetEnableHardwareAcceleration() const = 0;
    // Index into the translation file's languages; -1 (or any index outside them) is English.
    virtual void SetTranslation(int index) = 0;
    virtual int GetTranslation() const = 0;
    virtual int GetDefaultFrequencyPointCount() const = 0;
    virtual void SetDefaultFrequencyPointCount(int value) = 0;
    virtual void SetUseBonjour(bool value) = 0;
    virtual bool GetUseBonjour() const = 0;
    virtual void SetForceMCastResponse(bool value) = 0;
    virtual bool GetForceMCastResponse() const = 0;
    virtual int TranslationsCount() const = 0;
    virtual QString TranslationName(int index) const = 0;
    virtual void TranslateForm(QObject* form) = 0;
    virtual int ReopenProjectsCount() const = 0;
    virtual int ReopenProjectsMax() const = 0;
    // Empty outside 0 .. count-1.
    virtual QString ReopenProjectName(int index) const = 0;
    virtual QString ReopenProjectFile(int index) const = 0;
    // Puts the pair on top (a listed file moves there), drops the oldest past the maximum, saves.
    virtual void ReopenProjectAdd(const QString& AName, const QString& AFile) = 0;
    virtual void RegisterOptionsListener(IPlandekOptionsListener* listener) = 0;
    virtual void UnRegisterOptionsListener(IPlandekOptionsListener* listener) = 0;
    // Writes the file and notifies the listeners; false when the file could not be written (the
    // settings stay as set, LastError says why).
    virtual bool Save() = 0;

protected:
    ~IPlandekOptions() = default;
};

class TPlandekOptions : public QObject, public IPlandekOptions {
public:
    // Sections and keys of the file.
    static inline const QString SectionDefault = QStringLiteral("Default");
    static inline const QString SectionReopen = QStringLiteral("ReopenProjects");

    // Limits applied by the setters (the point count is what the options dialog accepts).
    static constexpr int MinFrequencyPointCount = 20;
    static constexpr int MaxFrequencyPointCount = 1000;
    static constexpr int DefaultFrequencyPointCount = 500;
    static constexpr int DefaultReopenProjectsMax = 5;

    // The file under the shared application-data folder: "Ondrel/Plandek 2/options.ini".
    static QString DefaultFileName();

    // Reads the file (see the top of this header). A file that cannot be read or written leaves
    // the defaults in place; LastError says why.
    explicit TPlandekOptions(const QString& fileName = DefaultFileName(), QObject* parent = nullptr);
    ~TPlandekOptions() override;

    QString FileName() const { return FFileName; }
    QString LastError() const { return FLastError; }

    // IPlandekOptions
    void SetSearchForUpdates(bool value) override { FSearchForUpdates = value; }
    bool GetSearchForUpdates() const override { return FSearchForUpdates; }
    void SetEnableHardwareAcceleration(bool value) override { FEnableHardwareAcceleration = value; }
    bool GetEnableHardwareAcceleration() const override { return FEnableHardwareAcceleration; }
    void SetTranslation(int index) override;
    int GetTranslation() const override;
    int GetDefaultFrequencyPointCount() const override { return FDefaultFrequencyPointCount; }
    void SetDefaultFrequencyPointCount(int value) override;
    void SetUseBonjour(bool value) override { FUseBonjour = value; }
    bool GetUseBonjour() const override { return FUseBonjour; }
    void SetForceMCastResponse(bool value) override { FForceMCastResponse = value; }
    bool GetForceMCastResponse() const override { return FForceMCastResponse; }
    int TranslationsCount() const override;
    QString TranslationName(int index) const override;
    void TranslateForm(QObject* form) override;
    int ReopenProjectsCount() const override { return int(FReopenProjects.size()); }
    int ReopenProjectsMax() const override { return FReopenProjectsMax; }
    QString ReopenProjectName(int index) const override;
    QString ReopenProjectFile(int index) const override;
    void ReopenProjectAdd(const QString& AName, const QString& AFile) override;
    void RegisterOptionsListener(IPlandekOptionsListener* listener) override;
    void UnRegisterOptionsListener(IPlandekOptionsListener* listener) override;
    bool Save() override;

    // The language by name ("Language" in the file); empty is English.
    QString Translation() const { return FTranslation; }
    void SetTranslationName(const QString& name);
    // At least 1; a smaller list is not changed, a longer one loses its oldest entries.
    void SetReopenProjectsMax(int value);

    // Where the update check asks ("https://host[:port]"; empty: the built-in server) and the mail
    // relay for problem reports ("host:port"; empty: the recipient's mail server). Neither may
    // carry a user name or password: such values are refused.
    QString UpdateServer() const { return FUpdateServer; }
    bool SetUpdateServer(const QString& url);
    QString MailRelay() const { return FMailRelay; }
    bool SetMailRelay(const QString& hostPort);
    // The relay split into host and port (25 when none is given); false when none is set.
    bool MailRelayHostPort(QString* host, quint16* port) const;

    // Mode of the discovery service: bit 0 Bonjour, bit 1 forced multicast answers.
    int DiscoveryMode() const { return (FUseBonjour ? 1 : 0) | (FForceMCastResponse ? 2 : 0); }

    // The translation manager; the options own it. Its languages are offered by index and the
    // language named in the file becomes its active one.
    void SetLocalizer(std::unique_ptr<IOptionsLocalizer> localizer);
    IOptionsLocalizer* Localizer() const { return FLocalizer.get(); }

    // Settings by section and key, as the command line sets them: the text is checked as the
    // setting's type and range require. Recent entries are not settings. False with a message in
    // error for an unknown key or a refused value (nothing changes then).
    static QStringList SettingKeys(); // "Section/Key" of every setting, in file order
    bool IsSettingKey(const QString& section, const QString& key) const;
    bool SetSetting(const QString& section, const QString& key, const QString& text, QString* error);
    // Every entry of the file as last read or written, in file order.
    std::vector<TIniFile::Entry> FileEntries() const { return FIni.Entries(); }

private:
    void Load();
    void ReadFrom(const TIniFile& ini);
    void WriteTo(TIniFile& ini) const;
    void TrimReopenList();

    QString FFileName;
    QString FLastError;
    TIniFile FIni;

    QString FTranslation;
    bool FSearchForUpdates = true;
    bool FEnableHardwareAcceleration = true;
    bool FUseBonjour = false;
    bool FForceMCastResponse = false;
    int FDefaultFrequencyPointCount = DefaultFrequencyPointCount;
    int FReopenProjectsMax = DefaultReopenProjectsMax;
    QStringList FReopenProjects; // names, newest first
    QStringList FReopenProjectFiles; // files, same order
    QString FUpdateServer;
    QString FMailRelay;

    std::unique_ptr<IOptionsLocalizer> FLocalizer;
    std::vector<IPlandekOptionsListener*> FList;
    bool FInTranslateForm = false;
};

// Feeds the options' recent list from the project list's loads and saves, for as long as both
// exist.
QMetaObject::Connection ConnectRecentProjects(TProjectList& projects, TPlandekOptions& options);
