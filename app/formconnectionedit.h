#pragma once
// The connection editor that device editors embed: the unit's automatic and manual addresses,
// the ports and hardware address, and copy and paste of the whole device. The rules live in
// TConnectionEditPanel; this widget shows its fields and forwards the user's actions.

#include "app/app_services.h"
#include "app/model/connection_panels.h"

#include <QPointer>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TFormConnectionEdit : public TFormInstOwned {
    Q_OBJECT
    Q_PROPERTY(QString IPAuto READ IPAuto)
    Q_PROPERTY(QString SNMaskAuto READ SNMaskAuto)
    Q_PROPERTY(QString IPManual READ IPManual WRITE SetIPManual)
    Q_PROPERTY(QString SNMaskManual READ SNMaskManual WRITE SetSNMaskManual)
    Q_PROPERTY(quint16 FPort READ FPort)
    Q_PROPERTY(quint16 LPort READ LPort WRITE SetLPort)
public:
    explicit TFormConnectionEdit(QWidget* parent = nullptr);
    ~TFormConnectionEdit() override;

    void SetClipboard(TClipboardService* clipboard);
    TConnectionEditPanel& Panel() { return FPanel; }

    QString IPAuto() const;
    QString SNMaskAuto() const;
    QString IPManual() const;
    void SetIPManual(const QString& ip);
    QString SNMaskManual() const;
    void SetSNMaskManual(const QString& mask);
    quint16 FPort() const;
    quint16 LPort() const;
    void SetLPort(quint16 port);

    // Controls by their label, for tests and screenshots.
    QLineEdit* Field(const QString& label) const;
    QCheckBox* AutoIP() const { return FAutoIP; }
    QPushButton* CopyButton() const { return FCopy; }
    QPushButton* PasteButton() const { return FPaste; }

protected:
    void OwnerChanged(IInstance* previous) override;
    // An embedded panel finds the window's clipboard once it is in the window.
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void render();
    void takeFields();
    void attachClipboard();

    TConnectionEditPanel FPanel;
    QPointer<TClipboardService> FClipboard;
    QLineEdit *FIPAuto, *FSNAuto, *FIPManual, *FSNManual, *FLocalPort, *FForeignPort, *FMac;
    QCheckBox* FAutoIP;
    QPushButton *FCopy, *FPaste;
    bool FRendering = false;
};
