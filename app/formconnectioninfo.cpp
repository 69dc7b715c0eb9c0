/*
 * Builds the connection status panel and mirrors a TConnectionInfoPanel onto it: a header coloured
 * by the panel's state, a red warning strip shown only while synchronisation is lost, and the
 * Device and Local choices shown only when that strip is up and ReSynch is checked. render copies
 * the panel's values in, and the panel's OnChanged callback calls it after each change. FRendering
 * marks render's own widget changes so the toggle handler and the style handlers do not act on
 * them.
 */
#include "app/formconnectioninfo.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TFormConnectionInfo::TFormConnectionInfo(QWidget* parent) : TFormInstOwned(parent)
{
    setWindowTitle(QStringLiteral("Connection Info"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    FHeader = new QFrame(this);
    FHeader->setAutoFillBackground(true);
    // Watched so a style change on the header itself also repaints its state colour, through
    // eventFilter.
    FHeader->installEventFilter(this);
    auto* header = new QVBoxLayout(FHeader);
    auto* title = new QLabel(QStringLiteral("CONNECTION STATUS"), FHeader);
    title->setAlignment(Qt::AlignCenter);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Status:"), FHeader), 0, 0);
    FStatus = new QLabel(FHeader);
    // Plain text, so the panel's status string is never read as markup.
    FStatus->setTextFormat(Qt::PlainText);
    grid->addWidget(FStatus, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("IP:"), FHeader), 1, 0);
    FIP = new QLabel(FHeader);
    FIP->setTextFormat(Qt::PlainText);
    grid->addWidget(FIP, 1, 1);
    grid->setColumnStretch(1, 1);
    header->addLayout(grid);
    outer->addWidget(FHeader);

    FWarning = new QFrame(this);
    FWarning->setAutoFillBackground(true);
    QPalette warn = FWarning->palette();
    warn.setColor(QPalette::Window, QColor(0xC0, 0x30, 0x20));
    warn.setColor(QPalette::WindowText, Qt::white);
    FWarning->setPalette(warn);
    auto* strip = new QHBoxLayout(FWarning);
    strip->addWidget(new QLabel(QStringLiteral("LOST SYNCHRO WITH DEVICE!"), FWarning), 1);
    FReSynch = new QToolButton(FWarning);
    FReSynch->setText(QStringLiteral("ReSynch"));
    FReSynch->setCheckable(true);
    strip->addWidget(FReSynch);
    outer->addWidget(FWarning);

    FReSynchPanel = new QFrame(this);
    auto* choices = new QHBoxLayout(FReSynchPanel);
    FDevice = new QPushButton(QStringLiteral("Device"), FReSynchPanel);
    FLocal = new QPushButton(QStringLiteral("Local"), FReSynchPanel);
    choices->addWidget(FDevice);
    choices->addWidget(FLocal);
    outer->addWidget(FReSynchPanel);
    // As tall as what it shows: a taller slot's surplus goes to the panels beside it, not
    // into a band under the header.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Also fires from render's setChecked; the FRendering check keeps that from reaching the
    // panel.
    connect(FReSynch, &QToolButton::toggled, this, [this](bool on) {
        if (!FRendering)
            FPanel.ToggleReSynch(on);
    });
    connect(FDevice, &QPushButton::clicked, this, [this] { guarded("connection status", [this] { FPanel.SynchronizeFromDevice(); }); });
    connect(FLocal, &QPushButton::clicked, this, [this] { guarded("connection status", [this] { FPanel.SynchronizeToDevice(); }); });
    FPanel.OnChanged = [this] { render(); };
    render();
}

// Cleared so the panel, destroyed after this body, cannot call render on a widget being torn down.
TFormConnectionInfo::~TFormConnectionInfo() { FPanel.OnChanged = nullptr; }

void TFormConnectionInfo::OwnerChanged(IInstance*)
{
    FPanel.Bind(FOwner);
    render();
}

void TFormConnectionInfo::changeEvent(QEvent* e)
{
    TFormInstOwned::changeEvent(e);
    // A style applied to the header must not take its state colour away.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange)
        if (!FRendering)
            paintHeader();
}

bool TFormConnectionInfo::eventFilter(QObject* watched, QEvent* e)
{
    // A style change on the header arrives as the header's own event, not through this widget's
    // changeEvent.
    if (watched == FHeader && e->type() == QEvent::StyleChange && !FRendering)
        paintHeader();
    return TFormInstOwned::eventFilter(watched, e);
}

void TFormConnectionInfo::paintHeader()
{
    // Starts from the header's current palette so only the window and text colours change.
    QPalette p = FHeader->palette();
    const TStateColor c = FPanel.StatusColor;
    p.setColor(QPalette::Window, QColor(c.R, c.G, c.B));
    // The text colour follows brightness: red 255,0,0 gives qGray 87, so white text; yellow
    // 255,255,0 gives 215, so black text.
    p.setColor(QPalette::WindowText, qGray(c.R, c.G, c.B) < 128 ? Qt::white : Qt::black);
    FHeader->setPalette(p);
}

void TFormConnectionInfo::render()
{
    if (FRendering)
        return;
    FRendering = true;
    FStatus->setText(FPanel.StatusText);
    FIP->setText(FPanel.IPText);
    paintHeader();
    FWarning->setVisible(FPanel.LostSynchro);
    FReSynch->setChecked(FPanel.ReSynchOpen);
    // Both are needed: a checked ReSynch while synchronisation holds shows no choices.
    FReSynchPanel->setVisible(FPanel.ReSynchOpen && FPanel.LostSynchro);
    FRendering = false;
}
