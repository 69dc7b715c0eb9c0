/*
 * Builds the options dialog's controls in the constructor, fills them from the options with
 * Refresh and writes them back with Apply when Ok is pressed. Refresh also runs whenever the
 * options report a change, because the dialog registers as their listener for its whole lifetime.
 * The event filter watches the whole application and hands each top-level window to the options'
 * TranslateForm once, keeping the handled windows in a set that drops each one when it is
 * destroyed.
 */
#include "app/tools/formoptions.h"

#include "core/resstrings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

TFormOptions::TFormOptions(TPlandekOptions& options, QWidget* parent) : QDialog(parent), FOptions(options)
{
    setObjectName(QStringLiteral("FormOptions"));
    setWindowTitle(QStringLiteral("Options"));
    FLanguage = new QComboBox(this);
    FLanguage->setObjectName(QStringLiteral("cbLanguage"));
    FSearchUpdates = new QCheckBox(QStringLiteral("Search for updates on startup"), this);
    FSearchUpdates->setObjectName(QStringLiteral("chkSearchUpdates"));
    FHardwareAccel = new QCheckBox(QStringLiteral("Enable hardware graphics acceleration"), this);
    FHardwareAccel->setObjectName(QStringLiteral("chkHardwareAccel"));
    FBonjour = new QCheckBox(QStringLiteral("Use Bonjour Discovery Service"), this);
    FBonjour->setObjectName(QStringLiteral("chkBonjour"));
    FMCast = new QCheckBox(QStringLiteral("Force multicast response in mDNS question"), this);
    FMCast->setObjectName(QStringLiteral("chkMCast"));
    FPoints = new QLineEdit(this);
    FPoints->setObjectName(QStringLiteral("edPoints"));
    auto* pointsLabel = new QLabel(QStringLiteral("Frequency graph points number"), this);
    pointsLabel->setObjectName(QStringLiteral("lblPoints"));
    auto* languageLabel = new QLabel(QStringLiteral("Language"), this);
    languageLabel->setObjectName(QStringLiteral("lblLanguage"));
    FOk = new QPushButton(QStringLiteral("Ok"), this);
    FOk->setObjectName(QStringLiteral("btnOk"));
    FOk->setDefault(true);
    FCancel = new QPushButton(QStringLiteral("Cancel"), this);
    FCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* form = new QFormLayout;
    form->addRow(languageLabel, FLanguage);
    form->addRow(pointsLabel, FPoints);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FOk);
    buttons->addWidget(FCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (QWidget* w : {static_cast<QWidget*>(FSearchUpdates), static_cast<QWidget*>(FHardwareAccel),
                       static_cast<QWidget*>(FBonjour), static_cast<QWidget*>(FMCast)})
        layout->addWidget(w);
    layout->addLayout(buttons);

    // The multicast box keeps its value while Bonjour does the asking.
    connect(FBonjour, &QCheckBox::toggled, this, [this](bool on) { FMCast->setEnabled(!on); });
    // Ok closes the dialog only when Apply accepts the input; a refused point number leaves it
    // open with every edit intact.
    connect(FOk, &QPushButton::clicked, this, [this] {
        if (Apply())
            accept();
    });
    connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The default message box shows the text as plain text, so no part of it is read as rich-text
    // markup.
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // Registering makes OptionsChanged refresh the controls when the options change elsewhere; the
    // destructor unregisters, so the options never call into a dead dialog.
    FOptions.RegisterOptionsListener(this);
    Refresh();
}

TFormOptions::~TFormOptions() { FOptions.UnRegisterOptionsListener(this); }

void TFormOptions::Refresh()
{
    // Row 0 is always English, so translation i sits at row i + 1 and a stored translation of -1
    // selects row 0; for example, translation 2 shows as row 3.
    FLanguage->clear();
    FLanguage->addItem(rs("English (Default)"));
    for (int i = 0; i < FOptions.TranslationsCount(); ++i)
        FLanguage->addItem(FOptions.TranslationName(i));
    FLanguage->setCurrentIndex(FOptions.GetTranslation() + 1);
    FSearchUpdates->setChecked(FOptions.GetSearchForUpdates());
    FHardwareAccel->setChecked(FOptions.GetEnableHardwareAcceleration());
    FBonjour->setChecked(FOptions.GetUseBonjour());
    FMCast->setChecked(FOptions.GetForceMCastResponse());
    // setChecked emits toggled only on a change, so the enabled state is set here directly rather
    // than left to the signal.
    FMCast->setEnabled(!FBonjour->isChecked());
    FPoints->setText(QString::number(FOptions.GetDefaultFrequencyPointCount()));
}

bool TFormOptions::Apply()
{
    bool ok = false;
    // Surrounding spaces are ignored; text that is not a number, or a number outside 20 to 1000,
    // is refused, so " 50 " is taken and "15" is not.
    const int points = FPoints->text().trimmed().toInt(&ok);
    if (!ok || points < 20 || points > 1000) {
        // Nothing is stored and the dialog stays open, so the other changes are not lost.
        if (ShowMessage)
            ShowMessage(rs("Graph points must be a number between 20 and 1000."));
        return false;
    }
    // Read before storing, so the update check starts only when the box goes from off to on, not
    // each time Ok is pressed with it on.
    const bool searchWasOn = FOptions.GetSearchForUpdates();
    // The inverse of Refresh's offset: row 0 stores -1.
    FOptions.SetTranslation(FLanguage->currentIndex() - 1);
    FOptions.SetSearchForUpdates(FSearchUpdates->isChecked());
    FOptions.SetEnableHardwareAcceleration(FHardwareAccel->isChecked());
    FOptions.SetUseBonjour(FBonjour->isChecked());
    FOptions.SetForceMCastResponse(FMCast->isChecked());
    FOptions.SetDefaultFrequencyPointCount(points);
    // A failed save shows the options' last error, but Apply still returns true and the dialog
    // closes.
    if (!FOptions.Save() && ShowMessage)
        ShowMessage(FOptions.LastError());
    if (!searchWasOn && FSearchUpdates->isChecked() && OnStartUpdateCheck)
        OnStartUpdateCheck();
    return true;
}

// ---------------------------------------------------------------------------------------------

TTranslationEventFilter::TTranslationEventFilter(IPlandekOptions& options, QObject* parent)
    : QObject(parent), FOptions(options)
{
}

void TTranslationEventFilter::Install()
{
    // Windows that already exist may have been polished or shown already, so they are translated
    // here instead of waiting for an event.
    qApp->installEventFilter(this);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        FDone.insert(w);
        // Dropping the entry on destruction keeps a later window created at the same address from
        // being taken as already done.
        connect(w, &QObject::destroyed, this, [this](QObject* o) { FDone.remove(o); });
        FOptions.TranslateForm(w);
    }
}

bool TTranslationEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Either Polish or Show triggers the translation, whichever comes first; the set keeps the
    // other from translating again.
    if ((event->type() == QEvent::Polish || event->type() == QEvent::Show) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && !FDone.contains(watched)) {
        FDone.insert(watched);
        connect(watched, &QObject::destroyed, this, [this](QObject* o) { FDone.remove(o); });
        FOptions.TranslateForm(watched);
    }
    // The filter never consumes an event; it only observes.
    return QObject::eventFilter(watched, event);
}
