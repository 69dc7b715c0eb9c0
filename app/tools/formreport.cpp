/*
 * A dialog that gathers a title, a description and a report kind, and hands them with the relay to
 * TReportSender. Send disables its button while a transfer runs; the sender's OnFinished enables
 * it again and shows the success or failure text. Cancel aborts a running transfer instead of
 * closing.
 */
#include "app/tools/formreport.h"

#include "core/resstrings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormReport::TFormReport(QString relay, QWidget* parent) : QDialog(parent), FRelay(std::move(relay))
{
    setObjectName(QStringLiteral("FormReport"));
    setWindowTitle(QStringLiteral("Bugs and features Report"));
    FTitle = new QLineEdit(this);
    FTitle->setObjectName(QStringLiteral("edTitle"));
    FDescription = new QPlainTextEdit(this);
    FDescription->setObjectName(QStringLiteral("mmDescription"));
    FKind = new QComboBox(this);
    FKind->setObjectName(QStringLiteral("cbKind"));
    // Index 1, the feature request, becomes the mail's bool in Send.
    FKind->addItems({rs("Bug report"), rs("Feature Request")});
    FSend = new QPushButton(QStringLiteral("Send"), this);
    FSend->setObjectName(QStringLiteral("btnSend"));
    FCancel = new QPushButton(QStringLiteral("Cancel"), this);
    FCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* titleLabel = new QLabel(QStringLiteral("Title"), this);
    titleLabel->setObjectName(QStringLiteral("lblTitle"));
    auto* descriptionLabel = new QLabel(QStringLiteral("Description"), this);
    descriptionLabel->setObjectName(QStringLiteral("lblDescription"));

    auto* form = new QFormLayout;
    form->addRow(titleLabel, FTitle);
    form->addRow(descriptionLabel, FDescription);
    form->addRow(FKind);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FSend);
    buttons->addWidget(FCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // Plain text, so result text shown here is never read as markup.
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // Runs when the transfer ends either way, so the button is always re-enabled before the
    // message appears.
    FSender.OnFinished = [this](const TMailResult& r) {
        FSend->setEnabled(true);
        if (ShowMessage)
            ShowMessage(r.Ok ? TReportSender::SuccessText() : TReportSender::FailureText());
    };
    connect(FSend, &QPushButton::clicked, this, &TFormReport::Send);
    connect(FCancel, &QPushButton::clicked, this, &TFormReport::reject);
}

void TFormReport::Send()
{
    // A second click while a transfer runs is ignored.
    if (FSender.IsSending())
        return;
    TReportMail mail{FTitle->text(), FDescription->toPlainText(), FKind->currentIndex() == 1};
    // The button is disabled only when the sender reports a started transfer; otherwise it stays
    // enabled for another try.
    if (FSender.Send(mail, FRelay))
        FSend->setEnabled(false);
}

// Also reached through the Escape key and the window's close button, since QDialog routes both to
// reject.
void TFormReport::reject()
{
    // Cancel stops a transfer under way; otherwise it closes the dialog.
    if (FSender.IsSending()) {
        FSender.Cancel();
        return;
    }
    QDialog::reject();
}
