#pragma once
// The connection status panel that device editors embed: the device's state on a header in the
// state's colour, the address in use, and resynchronisation when the presets differ.

#include "app/app_services.h"
#include "app/model/connection_panels.h"

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

class TFormConnectionInfo : public TFormInstOwned {
    Q_OBJECT
public:
    explicit TFormConnectionInfo(QWidget* parent = nullptr);
    ~TFormConnectionInfo() override;
    TConnectionInfoPanel& Panel() { return FPanel; }

    QFrame* Header() const { return FHeader; }
    QLabel* Status() const { return FStatus; }
    QLabel* IP() const { return FIP; }
    QFrame* Warning() const { return FWarning; }
    QToolButton* ReSynch() const { return FReSynch; }
    QFrame* ReSynchPanel() const { return FReSynchPanel; }
    QPushButton* DeviceButton() const { return FDevice; }
    QPushButton* LocalButton() const { return FLocal; }

protected:
    void OwnerChanged(IInstance* previous) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void render();
    void paintHeader();

    TConnectionInfoPanel FPanel;
    QFrame* FHeader;
    QLabel* FStatus;
    QLabel* FIP;
    QFrame* FWarning;
    QToolButton* FReSynch;
    QFrame* FReSynchPanel;
    QPushButton* FDevice;
    QPushButton* FLocal;
    bool FRendering = false;
};
