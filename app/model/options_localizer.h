#pragma once
// The options' view of the translation manager: the options own one, made at start from
// "Plandek.lan" in the current folder when that file exists.

#include "app/model/localizer3.h"
#include "app/model/plandek_options.h"

class TOptionsLocalizer : public IOptionsLocalizer {
public:
    TOptionsLocalizer() { FManager.Install(); }
    TTranslationManager& Manager() { return FManager; }
    QStringList Languages() const override { return FManager.Languages(); }
    void SetActiveLanguage(int index) override { FManager.SetActiveTranslation(index); }
    void TranslateForm(QObject* form) override { FManager.Translate(form); }

private:
    TTranslationManager FManager;
};

// "Plandek.lan" in the current folder.
QString DefaultTranslationFile();

// A localizer, installed, with the file's tables when the file exists. A file that does not load
// leaves the tables empty (the program runs in English) and its message in *error.
std::unique_ptr<TOptionsLocalizer> CreateOptionsLocalizer(const QString& fileName, QString* error);
