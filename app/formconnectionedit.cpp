/*
 * Builds the connection editor's fields and keeps them in step with a TConnectionEditPanel. render
 * copies the panel's values into the widgets, and user actions first copy the edited text back
 * with takeFields and then call the panel. The panel's OnChanged callback runs render after a
 * change, and the FRendering flag keeps render's own widget changes from being taken as user
 * edits. The clipboard service is looked up when an owner is set or the widget is shown, and its
 * changed signal refreshes the panel's paste state.
 */
#include "app/formconnectionedit.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormConnectionEdit::TFormConnectionEdit(QWidget* parent) : TFormInstOwned(parent)
{
    setWindowTitle(QStringLiteral("Connection Edit"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* form = new QFormLayout;
    // Each field's object name is its label, which is how Field finds it with findChild.
    auto field = [&](const char* label, bool readOnly) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(label));
        e->setReadOnly(readOnly);
        form->addRow(QString::fromLatin1(label), e);
        return e;
    };
    FIPAuto = field("IP Auto", true);
    FSNAuto = field("SN Mask Auto", true);
    FAutoIP = new QCheckBox(QStringLiteral("Enable Auto IP"), this);
    FAutoIP->setChecked(true);
    form->addRow(QString(), FAutoIP);
    FIPManual = field("IP Manual", false);
    FSNManual = field("SN Mask Manual", false);
    FLocalPort = field("Local Port", false);
    FForeignPort = field("Foreign Port", true);
    FMac = field("MAC", true);
    outer->addLayout(form);
    auto* buttons = new QHBoxLayout;
    FCopy = new QPushButton(QStringLiteral("Copy Device"), this);
    FPaste = new QPushButton(QStringLiteral("Paste Device"), this);
    // Stays disabled until render reads PasteEnabled from the panel.
    FPaste->setEnabled(false);
    buttons->addWidget(FCopy);
    buttons->addWidget(FPaste);
    outer->addLayout(buttons);
    outer->addStretch(1);

    // Only the three editable fields apply on Enter and are watched for focus loss; the read-only
    // ones take no typed input.
    for (QLineEdit* e : {FIPManual, FSNManual, FLocalPort}) {
        connect(e, &QLineEdit::returnPressed, this, [this] {
            guarded("connection editor", [this] {
                // The panel gets the text as typed first, so Apply works on what is on screen
                // rather than on its earlier copy.
                takeFields();
                FPanel.Apply();
            });
        });
        e->installEventFilter(this);
    }
    // toggled also fires when render calls setChecked, and the FRendering check keeps that from
    // counting as the user's choice.
    connect(FAutoIP, &QCheckBox::toggled, this, [this](bool on) {
        if (FRendering)
            return;
        guarded("connection editor", [this, on] {
            // The typed manual values reach the panel before the mode switch, so SetEnableAutoIP
            // sees the current text.
            takeFields();
            FPanel.SetEnableAutoIP(on);
        });
        // Rendered again whatever SetEnableAutoIP did, so the checkbox and fields show the panel's
        // state and not just the click.
        render();
    });
    connect(FCopy, &QPushButton::clicked, this, [this] { guarded("connection editor", [this] { FPanel.CopyDevice(); }); });
    connect(FPaste, &QPushButton::clicked, this, [this] { guarded("connection editor", [this] { FPanel.PasteDevice(); }); });
    FPanel.OnChanged = [this] { render(); };
    render();
}

// Cleared so the panel, a member destroyed after this body runs, can no longer call render on a
// widget being torn down.
TFormConnectionEdit::~TFormConnectionEdit() { FPanel.OnChanged = nullptr; }

bool TFormConnectionEdit::eventFilter(QObject* watched, QEvent* e)
{
    // Leaving a field drops text that was not confirmed with Enter.
    if (e->type() == QEvent::FocusOut && !FRendering)
        guarded("connection editor", [this] { FPanel.LeaveField(); });
    // The event is passed on and never consumed, so the field still handles its own focus loss.
    return TFormInstOwned::eventFilter(watched, e);
}

void TFormConnectionEdit::takeFields()
{
    FPanel.IPManual = FIPManual->text();
    FPanel.SNMaskManual = FSNManual->text();
    FPanel.LocalPort = FLocalPort->text();
}

void TFormConnectionEdit::SetClipboard(TClipboardService* clipboard)
{
    // Dropping the old service's connections first stops a replaced clipboard from still updating
    // the panel.
    if (FClipboard)
        disconnect(FClipboard, nullptr, this, nullptr);
    FClipboard = clipboard;
    FPanel.SetClipboard(clipboard);
    if (FClipboard)
        connect(FClipboard, &TClipboardService::changed, this, [this] { FPanel.UpdateClipboardState(); });
    // Runs even when the clipboard is null, so the paste state also reflects having none.
    FPanel.UpdateClipboardState();
}

void TFormConnectionEdit::attachClipboard()
{
    // A service already set is kept; since FClipboard is a QPointer it turns null if that service
    // is destroyed, and then a new one is looked up.
    if (!FClipboard)
        if (TClipboardService* s = TClipboardService::Of(this))
            SetClipboard(s);
}

void TFormConnectionEdit::OwnerChanged(IInstance*)
{
    attachClipboard();
    FPanel.Bind(FOwner);
    render();
}

void TFormConnectionEdit::showEvent(QShowEvent* e)
{
    TFormInstOwned::showEvent(e);
    attachClipboard();
}

void TFormConnectionEdit::render()
{
    // Guards against re-entry, since the setText and setChecked calls below can run slots that
    // reach render again.
    if (FRendering)
        return;
    FRendering = true;
    auto put = [](QLineEdit* e, const QString& text) {
        // Text is set only when it differs, so an unchanged field keeps its cursor and selection.
        if (e->text() != text)
            e->setText(text);
    };
    put(FIPAuto, FPanel.IPAuto);
    put(FSNAuto, FPanel.SNMaskAuto);
    put(FIPManual, FPanel.IPManual);
    put(FSNManual, FPanel.SNMaskManual);
    put(FLocalPort, FPanel.LocalPort);
    put(FForeignPort, FPanel.ForeignPort);
    put(FMac, FPanel.MAC);
    FAutoIP->setChecked(FPanel.EnableAutoIP);
    FCopy->setEnabled(FPanel.CopyEnabled);
    FPaste->setEnabled(FPanel.PasteEnabled);
    FRendering = false;
}

QLineEdit* TFormConnectionEdit::Field(const QString& label) const { return findChild<QLineEdit*>(label); }
QString TFormConnectionEdit::IPAuto() const { return FPanel.IPAuto; }
QString TFormConnectionEdit::SNMaskAuto() const { return FPanel.SNMaskAuto; }
// Read from the widget, so text typed but not yet confirmed is included.
QString TFormConnectionEdit::IPManual() const { return FIPManual->text(); }
void TFormConnectionEdit::SetIPManual(const QString& ip) { FIPManual->setText(ip); }
QString TFormConnectionEdit::SNMaskManual() const { return FSNManual->text(); }
void TFormConnectionEdit::SetSNMaskManual(const QString& mask) { FSNManual->setText(mask); }
// toUShort gives 0 when the text is not a number or is above 65535.
quint16 TFormConnectionEdit::FPort() const { return FPanel.ForeignPort.toUShort(); }
quint16 TFormConnectionEdit::LPort() const { return FLocalPort->text().toUShort(); }
void TFormConnectionEdit::SetLPort(quint16 port) { FLocalPort->setText(QString::number(port)); }
