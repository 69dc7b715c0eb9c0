/*
 * Builds the options' localizer, whose constructor installs its manager, and loads a named file
 * that exists into it; a load failure becomes a message with the path in native separators instead
 * of an exception.
 */
#include "app/model/options_localizer.h"

#include <QDir>
#include <QFileInfo>

QString DefaultTranslationFile() { return QDir::current().absoluteFilePath(QStringLiteral("Plandek.lan")); }

std::unique_ptr<TOptionsLocalizer> CreateOptionsLocalizer(const QString& fileName, QString* error)
{
    auto localizer = std::make_unique<TOptionsLocalizer>();
    if (error)
        error->clear();
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return localizer;
    try {
        localizer->Manager().LoadFromFile(fileName);
    } catch (const ETranslationError& e) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), e.Message());
    }
    return localizer;
}
