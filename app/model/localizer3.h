#pragma once
// The translation tables: window texts by window class and property path, message texts by the
// hash of their English text, for any number of languages; read from and written to ".lan" files.
// QtCore only: windows are reached as QObjects through their properties.

#include "core/resstrings.h"
#include "core/system_intfclasses.h"
#include "core/xml_intf.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// "Duplicated ID for …", a refused language name, or a file that cannot be read or written.
PLANDEK_DECLARE_EXCEPTION(ETranslationError, Exception);

class TTranslationManager;

// One translatable text.
class TTranslation {
public:
    TTranslation(TTranslationManager* AManager, QString AID, QString ADefault, int ALanguages);
    const QString& ID() const { return FID; }
    const QString& DefaultTranslation() const { return FDefaultTranslation; }
    // Empty for an index outside the languages or an untranslated text.
    QString Translation(int ALanguage) const;
    void SetTranslation(int ALanguage, const QString& AText);

private:
    friend class TTranslationManager;
    friend class TTranslatedElement;
    TTranslationManager* FTranslationManager;
    QString FDefaultTranslation;
    QString FID;
    QStringList FTranslations; // one per language, in language order
};

class TTranslatedElement {
public:
    explicit TTranslatedElement(TTranslationManager* AManager) : FTranslationManager(AManager) {}
    virtual ~TTranslatedElement() = default;
    virtual void LoadFromXML(const Ref<IXMLNode>& ANode);
    virtual void SaveToXML(const Ref<IXMLNode>& ANode) const;

    int Count() const { return int(FStrings.size()); }
    TTranslation* Strings(int AIndex) const;
    TTranslation* Find(const QString& AID) const;
    // The entry with this identifier (new: one empty translation per language). An entry of the
    // same identifier with another English text raises "Duplicated ID for …".
    TTranslation* FindOrCreate(const QString& AID, const QString& ADefault);

protected:
    friend class TTranslationManager;
    void languageAdded();
    void languageRemoved(int AIndex);

    TTranslationManager* FTranslationManager;
    std::vector<std::unique_ptr<TTranslation>> FStrings;
    QHash<QString, int> FIndex;
};

// The texts of one window class.
class TTranslatedForm : public TTranslatedElement {
public:
    TTranslatedForm(TTranslationManager* AManager, QString AName) : TTranslatedElement(AManager), FName(std::move(AName)) {}
    const QString& Name() const { return FName; }
    void LoadFromXML(const Ref<IXMLNode>& ANode) override;
    void SaveToXML(const Ref<IXMLNode>& ANode) const override;

private:
    QString FName;
};

// The message texts; identifiers are the signed decimal TextHash of the English text.
class TTranslatedResourceStrings : public TTranslatedElement {
public:
    using TTranslatedElement::TTranslatedElement;
    TTranslation* Add(const QString& AEnglish);
};

class TTranslationManager : public IResStringTranslator {
public:
    TTranslationManager();
    ~TTranslationManager();
    TTranslationManager(const TTranslationManager&) = delete;
    TTranslationManager& operator=(const TTranslationManager&) = delete;

    // Replaces every table. On failure the tables are empty, no language is active and
    // ETranslationError says why.
    void LoadFromFile(const QString& AFileName);
    void LoadFromBytes(const QByteArray& ABytes);
    // Atomic replace; ETranslationError on failure (the old file then stays).
    void SaveToFile(const QString& AFileName) const;
    QByteArray SaveToBytes() const;

    // A name that could not be an attribute of the file (blank, space, ";", punctuation, or the
    // names "StrID" and "Default") raises ETranslationError. An existing name gives its index.
    int AddLanguage(const QString& AName);
    static bool IsValidLanguageName(const QString& AName);
    void RemoveLanguage(int AIndex);
    void RemoveLanguage(const QString& AName);
    int GetLanguagesCount() const { return int(FLanguages.size()); }
    QString getLanguageName(int AIndex) const;
    int getLanguageIndex(const QString& ALang) const;
    const QStringList& Languages() const { return FLanguages; }

    void SetActiveTranslation(int AIndex);
    void SetActiveTranslation(const QString& AName);
    int GetActiveTranslation() const { return FActiveTranslation; }
    QString GetActiveTranslationName() const;

    // Only "Tahoma" is kept; any other value clears the font.
    void SetFont(const QString& AFont);
    const QString& Font() const { return FFont; }
    // Sets a component's font family; the program supplies it (QtGui). Without it the font is left.
    std::function<void(QObject* AComponent, const QString& AFamily)> OnApplyFont;

    int FormsCount() const { return int(FForms.size()); }
    TTranslatedForm* Forms(int AIndex) const;
    TTranslatedForm* FormByName(const QString& AClassName) const;
    TTranslatedForm* AddForm(const QString& AClassName); // the existing one when listed
    TTranslatedResourceStrings& ResourceStrings() { return *FResourceStrings; }
    const TTranslatedResourceStrings& ResourceStrings() const { return *FResourceStrings; }

    // The window's texts in the active language. Only the properties TextProperties() lists are
    // set; a path that does not lead to such a string property is skipped.
    void Translate(QObject* AForm) const;
    static const QStringList& TextProperties();
    // Adds the window's current texts (its own and those of its named components) as entries of
    // its class's table, for building a template.
    void AddFormTexts(QObject* AForm);

    QString TranslateResString(int32_t hash, const QString& english) const override;

    // One manager is installed at a time (installing one uninstalls the previous).
    void Install();
    void Uninstall();
    static TTranslationManager* Installed();

private:
    friend class TTranslatedElement;
    void clear();

    QStringList FLanguages;
    std::vector<std::unique_ptr<TTranslatedForm>> FForms;
    std::unique_ptr<TTranslatedResourceStrings> FResourceStrings;
    QString FFont;
    int FActiveTranslation = -1;
};
