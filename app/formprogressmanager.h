#pragma once
// The progress window: shows the program's progress manager as one percentage. It is
// application-modal while a ticket is open; closing it asks the operations to stop.

#include "core/progress_manager.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;
class QTimer;
class QProgressBar;

class TFormProgressManager final : public QDialog {
    Q_OBJECT
public:
    explicit TFormProgressManager(QWidget* centreOn = nullptr);
    ~TFormProgressManager() override;

    // Presents ProgressManager() from now on (until destroyed).
    void Attach();
    QString PercentText() const;
    int BarValue() const;
    void SetCentreOn(QWidget* w) { FCentreOn = w; }
    // Work that ends sooner never flashes the window up.
    int ShowDelayMs = 250;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape is a close too

private:
    friend class TProgressPresenterBridge;
    void presentShown(const QString& caption);
    void presentChanged(int percent, const QString& caption);
    void presentHidden();

    QProgressBar* FBar = nullptr;
    QLabel* FLabel = nullptr;
    QPointer<QWidget> FCentreOn;
    bool FHiding = false;
    QTimer* FShowTimer = nullptr;
    std::shared_ptr<IProgressPresenter> FPresenter;
};
