/*
 * Builds the parametric equalizer editor: a response graph above a row with a band selector, a
 * type combo, frequency, gain and Q boxes, and copy and paste buttons. The owner's IEqualizer
 * feeds the graph through a TSource of callbacks and feeds the boxes through band(), using only
 * channel 0's sections. Band edits, whether typed, chosen or dragged, run inside FEdits.Edit, and
 * the form re-reads the band afterwards. Owner messages reload one band, the curve or the whole
 * band list, and apply the lock. Until OwnerChanged has bound an equalizer, eq() is null and every
 * control stays empty and disabled.
 */
#include "app/formeqparametric.h"

#include "app/eqgraphparam.h"
#include "app/model/typed_number.h"
#include "dsp/eq_graph_rules.h"
#include "dsp/equ_parametric.h"
#include "core/resstrings.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The same labels are passed to both formatting and parsing, so a shown value reads back
// unchanged.
const QString HzUnit = QStringLiteral("Hz");
const QString DbUnit = QStringLiteral("dB");

QLineEdit* newBox(QWidget* parent, const QString& name)
{
    auto* b = new QLineEdit(parent);
    b->setObjectName(name);
    b->setAlignment(Qt::AlignRight);
    // Wide enough for the longest value it shows; squeezed boxes cut the leading digits.
    const int fit = b->fontMetrics().horizontalAdvance(QStringLiteral("20000.00 Hz")) + 16;
    b->setMinimumWidth(fit);
    b->setMaximumWidth(std::max(110, fit));
    return b;
}
} // namespace

// The index equals the TFilterType value. showBand sets the index from GetTipoFiltro, and
// applyType casts the index back.
const QStringList& TFormEQParametric::TypeNames()
{
    static const QStringList names{QStringLiteral("Bypass"),        QStringLiteral("Peak"),
                                   QStringLiteral("Low Pass"),      QStringLiteral("High Pass"),
                                   QStringLiteral("Low Shelving"),  QStringLiteral("High Shelving"),
                                   QStringLiteral("Band Pass"),     QStringLiteral("Notch"),
                                   QStringLiteral("All Pass")};
    return names;
}

TFormEQParametric::TFormEQParametric(const TEditorServices* services, QWidget* parent)
    : TFormInstOwned(parent), FEdits(services)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    FGraph = new TEQGraphParam(this);
    FGraph->setObjectName(QStringLiteral("Graph"));
    FGraph->setMinimumSize(420, 220);
    l->addWidget(FGraph, 1);

    FControls = new QWidget(this);
    auto* row = new QHBoxLayout(FControls);
    row->setContentsMargins(0, 0, 0, 0);
    auto label = [&](const QString& text, QWidget* buddy) {
        auto* lb = new QLabel(text, FControls);
        lb->setBuddy(buddy);
        row->addWidget(lb);
        row->addWidget(buddy);
    };
    FBand = new QComboBox(FControls);
    FBand->setObjectName(QStringLiteral("Band"));
    label(QStringLiteral("Band"), FBand);
    FType = new QComboBox(FControls);
    FType->setObjectName(QStringLiteral("Type"));
    FType->addItems(TypeNames());
    label(QStringLiteral("Type"), FType);
    FFreq = newBox(FControls, QStringLiteral("Frequency"));
    label(QStringLiteral("Frequency"), FFreq);
    FGain = newBox(FControls, QStringLiteral("Gain"));
    label(QStringLiteral("Gain"), FGain);
    FQ = newBox(FControls, QStringLiteral("QFactor"));
    label(QStringLiteral("Q Factor"), FQ);
    row->addStretch(1);
    FCopy = new QToolButton(FControls);
    FCopy->setObjectName(QStringLiteral("Copy"));
    FCopy->setText(QStringLiteral("Copy"));
    row->addWidget(FCopy);
    FPaste = new QToolButton(FControls);
    FPaste->setObjectName(QStringLiteral("Paste"));
    FPaste->setText(QStringLiteral("Paste"));
    row->addWidget(FPaste);
    l->addWidget(FControls);

    // Return in any box applies all three boxes together. The event filter restores the stored
    // values when a box loses focus.
    for (QLineEdit* b : {FFreq, FGain, FQ}) {
        connect(b, &QLineEdit::returnPressed, this, &TFormEQParametric::applyBoxes);
        b->installEventFilter(this);
    }
    connect(FBand, &QComboBox::currentIndexChanged, this, [this] { showBand(); });
    // activated fires only on a user's choice, not when showBand sets the index.
    connect(FType, &QComboBox::activated, this, [this](int t) { applyType(t); });
    connect(FCopy, &QToolButton::clicked, this, [this] { FEdits.Copy(); });
    connect(FPaste, &QToolButton::clicked, this, [this] { FEdits.Paste(); });

    // Shown once the mouse event that ran into the full pool is over.
    FMaxFilters.setSingleShot(true);
    FMaxFilters.setInterval(0);
    connect(&FMaxFilters, &QTimer::timeout, this,
            [] { Prompt().ShowMessage(rs("Maximum filters reached!")); });

    // The graph's gesture start and end bracket the steps of one drag into a single edit named
    // "Drag".
    FGraph->SetGestureHooks([this] { FEdits.Begin(QStringLiteral("Drag")); }, [this] { FEdits.End(); });
    connect(FGraph, &TEQGraphParam::bandSelected, this, &TFormEQParametric::SelectBand);
    SetServices(services);
    applyLock();
}

void TFormEQParametric::Register(const TEditorServices* services)
{
    EQParametricFormClass().Create = [services] { return static_cast<QObject*>(new TFormEQParametric(services)); };
}

void TFormEQParametric::SetServices(const TEditorServices* services)
{
    FEdits.SetServices(services);
    // The previous watch is dropped first, so calling SetServices again never leaves two
    // connections.
    disconnect(FClipboardWatch);
    if (TClipboardService* c = clipboard())
        FClipboardWatch = connect(c, &TClipboardService::changed, this, &TFormEQParametric::updatePaste);
    updatePaste();
}

TClipboardService* TFormEQParametric::clipboard() const
{
    return FEdits.Services() ? FEdits.Services()->Clipboard : nullptr;
}

IEqualizer* TFormEQParametric::eq() const
{
    return FOwner ? Supports<IEqualizer>(RefOf<IInstance>(FOwner)).get() : nullptr;
}

ISOS* TFormEQParametric::band(int k) const
{
    IEqualizer* e = eq();
    // Only channel 0's sections are edited here.
    return e ? e->getSOS(0, k) : nullptr;
}

int TFormEQParametric::SelectedBand() const { return FBand->currentIndex(); }

void TFormEQParametric::SelectBand(int band)
{
    // Out-of-range bands are ignored, leaving the selection as it was.
    if (band >= 0 && band < FBand->count())
        FBand->setCurrentIndex(band);
}

void TFormEQParametric::OwnerChanged(IInstance*)
{
    FEdits.SetBlock(FOwner);
    IEqualizer* e = eq();
    // Listeners are only set up when the owner is an equalizer. Parameters 2 and 3 are read as
    // channel and band.
    if (e) {
        ListenToOwner({MsgEQBandChanged}, [this](const TMsgParams& p) {
            bandChanged(MsgParam<int>(p, 2, -1), MsgParam<int>(p, 3, -1));
        });
        ListenToOwner({MsgResponseChanged, MsgEQGainChanged}, [this](const TMsgParams&) { FGraph->ReloadCurve(); });
        ListenToOwner({MsgEQBandsChanged, MsgFullUpdated, MsgEQStereoModeChanged},
                      [this](const TMsgParams&) { rebuildBands(); });
        ListenToOwner({MsgEQMaxFiltersReached}, [this](const TMsgParams&) {
            // The drag is released at once, but the message waits for the timer so it appears
            // after the mouse event.
            FGraph->ReleaseDrag();
            FMaxFilters.start();
        });
        ListenToOwner({MsgLockChanged}, [this](const TMsgParams&) { applyLock(); });
        // When the block is being destroyed, the form lets go of it.
        ListenToOwner({MsgInstanceDestroying}, [this](const TMsgParams&) { SetInstOwner(nullptr); });
    }
    TEQGraphParam::TSource src;
    if (e) {
        // Not counted: the block outlives its forms, and a form lets go when it goes.
        IEqualizer* keep = e;
        src.BandCount = [keep] { return keep->GetNBands(); };
        src.Band = [keep](int k) { return keep->getSOS(0, k); };
        src.Response = [keep] {
            std::vector<QPointF> pts;
            Ref<IFrequencyHandler> grid = keep->GetFrequencyHandler();
            if (!grid)
                return pts;
            const int n = grid->getResponsePointCount();
            pts.reserve(size_t(n));
            for (int i = 0; i < n; ++i)
                pts.push_back({grid->getResponseFrec(i), keep->getResponseDB(0, i)});
            return pts;
        };
        // Graph edits go through the same edit service; the channel argument is ignored.
        src.Edit = [this](int, const std::function<void()>& step) { FEdits.Edit(QStringLiteral("Drag"), step); };
    }
    // Without an equalizer the graph gets an empty source.
    FGraph->SetSource(std::move(src));
    rebuildBands();
    applyLock();
    updatePaste();
}

void TFormEQParametric::rebuildBands()
{
    IEqualizer* e = eq();
    const int n = e ? e->GetNBands() : 0;
    // The selection is kept when it still exists. For example, band 5 with three bands left
    // becomes index 2, and no bands gives -1.
    const int keep = FBand->currentIndex();
    {
        // Signals are blocked so that clearing and refilling does not call showBand for each step;
        // it is called once below.
        const QSignalBlocker b(FBand);
        FBand->clear();
        for (int k = 0; k < n; ++k)
            FBand->addItem(QString::number(k + 1));
        FBand->setCurrentIndex(n == 0 ? -1 : std::clamp(keep, 0, n - 1));
    }
    FGraph->ReloadNow();
    showBand();
}

void TFormEQParametric::showBand()
{
    ISOS* s = band(SelectedBand());
    const QSignalBlocker b(FType);
    if (!s) {
        FType->setCurrentIndex(-1);
        for (QLineEdit* box : {FFreq, FGain, FQ})
            box->clear();
        return;
    }
    const int t = int(s->GetTipoFiltro());
    // A type outside the combo's list shows as blank.
    FType->setCurrentIndex(t < FType->count() ? t : -1);
    FFreq->setText(FormatTypedNumber(s->GetFrec(), 2, HzUnit));
    FGain->setText(FormatTypedNumber(s->GetGdB(), 2, DbUnit));
    FQ->setText(FormatTypedNumber(s->GetQ(), 2));
}

void TFormEQParametric::bandChanged(int channel, int index)
{
    // Only channel 0 is shown, so changes on other channels are ignored.
    if (channel != 0)
        return;
    FGraph->ReloadBand(index);
    if (index == SelectedBand())
        showBand();
}

void TFormEQParametric::applyBoxes()
{
    const int k = SelectedBand();
    ISOS* s = band(k);
    if (!s)
        return;
    const auto f = ParseTypedNumber(FFreq->text(), HzUnit);
    const auto g = ParseTypedNumber(FGain->text(), DbUnit);
    const auto q = ParseTypedNumber(FQ->text());
    // The boxes take what a drag could reach: a section outside those ranges may be unstable.
    if (!f || !g || !q || !EqFrecAccepted(*f) || !EqGdBAccepted(*g) || !EqQAccepted(*q)) {
        Prompt().ShowMessage(rs("The parameters introduced are not valid"));
        showBand();
        return;
    }
    const int t = FType->currentIndex();
    // With no type chosen, the band keeps its own type.
    const TFilterType type = t >= 0 ? TFilterType(t) : s->GetTipoFiltro();
    // All four setters run inside one edit named after the band; k = 0 gives "Band 1".
    FEdits.Edit(QStringLiteral("Band %1").arg(k + 1), [&] {
        s->BeginUpdate();
        s->SetTipoFiltro(type);
        s->SetFrec(float(*f));
        s->SetQ(float(*q));
        s->SetGdB(float(*g));
        s->EndUpdate();
    });
    // Shows what the band kept (a full pool leaves it bypassed).
    showBand();
    // The focused box's text is selected so the next value can be typed over it.
    if (auto* box = qobject_cast<QLineEdit*>(focusWidget()))
        box->selectAll();
}

void TFormEQParametric::applyType(int type)
{
    const int k = SelectedBand();
    ISOS* s = band(k);
    if (!s || type < 0)
        return;
    FEdits.Edit(QStringLiteral("Band %1").arg(k + 1), [&] { s->SetTipoFiltro(TFilterType(type)); });
    showBand();
}

bool TFormEQParametric::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving a box shows the band as stored again.
    if (event->type() == QEvent::FocusOut && (watched == FFreq || watched == FGain || watched == FQ))
        showBand();
    return TFormInstOwned::eventFilter(watched, event);
}

void TFormEQParametric::applyLock()
{
    // Disabled when there is no equalizer as well as when the owner is locked.
    const bool enabled = eq() && !(FOwner && FOwner->GetIsLocked());
    FGraph->setEnabled(enabled);
    FControls->setEnabled(enabled);
    if (!enabled)
        FGraph->ReleaseDrag();
}

void TFormEQParametric::updatePaste()
{
    TClipboardService* c = clipboard();
    const QString format = FEdits.Format();
    // Copy needs a clipboard and a non-empty format; Paste also needs the clipboard to hold that
    // format.
    FCopy->setEnabled(c && !format.isEmpty());
    FPaste->setEnabled(c && !format.isEmpty() && c->HasFormat(format));
}
