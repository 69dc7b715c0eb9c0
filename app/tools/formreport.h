#pragma once
// The bug and feature report dialog ("Bugs and features Report").

#include "app/model/report_mail.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFormReport final : public QDialog {
    Q_OBJECT
public:
    // relay: "MailRelay" of the options (empty: the recipient domain's mail exchanger).
    explicit TFormReport(QString relay, QWidget* parent = nullptr);
    std::function<void(const QString&)> ShowMessage; // plain-text message box unless replaced

    // "Send": the dialog stays open; the result is shown when the transfer ends.
    void Send();
    TReportSender& Sender() { return FSender; }

    QLineEdit* TitleEdit() const { return FTitle; }
    QPlainTextEdit* DescriptionEdit() const { return FDescription; }
    QComboBox* KindBox() const { return FKind; }
    QPushButton* SendButton() const { return FSend; }
    QPushButton* CancelButton() const { return FCancel; }

protected:
    void reject() override;

private:
    TReportSender FSender;
    QString FRelay;
    QLineEdit* FTitle;
    QPlainTextEdit* FDescription;
    QComboBox* FKind;
    QPushButton* FSend;
    QPushButton* FCancel;
};
