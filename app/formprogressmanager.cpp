/*
 * A dialog that mirrors the program's progress manager. Attach installs a bridge object as the
 * manager's presenter, and the manager calls Shown, Changed and Hidden on the bridge, which
 * forwards them to the form while it exists. Shown only starts a single-shot timer, and the dialog
 * appears only if work is still in progress when it fires. Closing during progress defers to the
 * manager's RequestClose.
 */
#include "app/formprogressmanager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

class TProgressPresenterBridge final : public IProgressPresenter {
public:
    explicit TProgressPresenterBridge(TFormProgressManager* form) : FForm(form) {}
    void Shown(const QString& caption) override
    {
        if (FForm)
            FForm->presentShown(caption);
    }
    void Changed(int percent, const QString& caption) override
    {
        if (FForm)
            FForm->presentChanged(percent, caption);
    }
    void Hidden() override
    {
        if (FForm)
            FForm->presentHidden();
    }
    // A QPointer, so calls that arrive after the form is destroyed do nothing while the manager
    // still holds the bridge.
    QPointer<TFormProgressManager> FForm;
};

TFormProgressManager::TFormProgressManager(QWidget* centreOn) : QDialog(nullptr), FCentreOn(centreOn)
{
    setObjectName(QStringLiteral("FormProgressManager"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    FBar = new QProgressBar(this);
    FBar->setRange(0, TProgressManager::BarMaximum);
    FBar->setValue(0);
    FBar->setTextVisible(false);
    FLabel = new QLabel(QStringLiteral("0 %"), this);
    FLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(FBar);
    layout->addWidget(FLabel);
    resize(360, 90);
    FShowTimer = new QTimer(this);
    FShowTimer->setSingleShot(true);
    connect(FShowTimer, &QTimer::timeout, this, [this] {
        if (!ProgressManager().InProgress())
            return;
        // Centred on FCentreOn's frame while that widget exists. Otherwise the dialog keeps its
        // last position.
        if (FCentreOn) {
            QRect r = FCentreOn->frameGeometry();
            move(r.center() - rect().center());
        }
        show();
        raise();
    });
}

TFormProgressManager::~TFormProgressManager()
{
    // The presenter is cleared only if it is still this form's bridge, so one installed elsewhere
    // is left alone.
    if (ProgressManager().Presenter() == FPresenter.get())
        ProgressManager().SetPresenter(nullptr);
}

void TFormProgressManager::Attach()
{
    FPresenter = std::make_shared<TProgressPresenterBridge>(this);
    ProgressManager().SetPresenter(FPresenter);
}

QString TFormProgressManager::PercentText() const { return FLabel->text(); }
int TFormProgressManager::BarValue() const { return FBar->value(); }

void TFormProgressManager::presentShown(const QString& caption)
{
    setWindowTitle(caption);
    FBar->setValue(0);
    FLabel->setText(QStringLiteral("0 %"));
    // A negative delay is treated as 0, which still waits for the next turn of the event loop.
    FShowTimer->start(std::max(0, ShowDelayMs));
}

void TFormProgressManager::presentChanged(int percent, const QString& caption)
{
    setWindowTitle(caption);
    FBar->setValue(percent);
    FLabel->setText(QStringLiteral("%1 %").arg(percent));
}

void TFormProgressManager::presentHidden()
{
    // While this hide runs, FHiding makes closeEvent accept without asking the operations.
    FHiding = true;
    FShowTimer->stop();
    FBar->setValue(0);
    FLabel->setText(QStringLiteral("0 %"));
    hide();
    FHiding = false;
}

void TFormProgressManager::closeEvent(QCloseEvent* event)
{
    if (FHiding || !ProgressManager().InProgress()) {
        event->accept();
        return;
    }
    // The operations decide: a refusal keeps the window up; otherwise every ticket goes and the
    // manager hides the window through the presenter.
    event->ignore();
    if (!ProgressManager().RequestClose())
        raise();
}

// Escape goes through close(), so closeEvent decides instead of QDialog's default reject.
void TFormProgressManager::reject()
{
    close();
}
