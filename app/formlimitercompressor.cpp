/*
 * Builds the dynamics block's editor: a TDynamicsChart with the transfer curve and four draggable
 * handles, plus section switches, time and ratio track bars and threshold boxes. Every input
 * handler (trackMoved, switchToggled, boxEntered, dragged) writes into the block from block()
 * through FEdits.Edit, then calls showValues. showValues pushes all the block's values back into
 * the widgets and the chart. FShowing is set while it runs, so the valueChanged and toggled
 * signals its own setters raise are not taken as edits. Drags of chart handles and of bars are
 * bracketed by Begin and End, so each drag is one undo step.
 */
#include "app/formlimitercompressor.h"

#include "app/model/typed_number.h"
#include "dsp/dynamics.h"
#include "core/resstrings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The order gate, lineal, compressor, limiter matches both THandle and TSwitch. The same text
// serves as switch caption, chart label and edit label.
const char* const kHandleNames[] = {"Noise Gate", "Lineal", "Compressor", "Limiter"};
const QColor kHandleColors[] = {QColor(90, 200, 250), QColor(150, 220, 120), QColor(250, 200, 60), QColor(240, 90, 80)};

// Track bars: label, unit, steps per unit and range in units. The times have no upper limit in
// the block; the bars cover the useful span and the label shows any stored value.
struct TTrackDef {
    const char* Name;
    const char* Unit;
    int Steps;
    double Min;
    double Max;
};
// The order matches TTrack. For example, Attack at 10 steps per ms gives bar positions 20 to 5000,
// and position 125 reads as 12.5 ms.
const TTrackDef kTracks[] = {{"Attack Time", "ms", 10, 2, 500},
                             {"Release Time", "ms", 10, 1, 5000},
                             {"Gate Noise Ratio", "", 10, 1, 10},
                             {"Compression Ratio", "", 10, 1, 10}};
// The order matches TBox; each name is also the edit label for its box.
const char* const kBoxNames[] = {"Lineal Threshold", "Compression Threshold", "Limiter Threshold"};

// The threshold the gate line starts from: the first enabled one above the gate, else 5.
float gateAnchor(const ILimiterCompressor& b)
{
    // Lineal counts only when the block both allows and enables it, the same rule ShowBlock uses
    // for the lineal handle.
    if (b.GetLineal_Allow() && b.GetLineal_Enabled())
        return b.GetLineal_Threshold();
    if (b.GetComp_Enabled())
        return b.GetComp_Threshold();
    if (b.GetLimiter_Enabled())
        return b.GetLim_Threshold();
    return 5;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Chart

TDynamicsChart::TDynamicsChart(QWidget* parent) : TFilterGraph(parent)
{
    SetXAxis(TDynamicsModel::CurveLow, TDynamicsModel::CurveHigh, false);
    SetYAxis(TDynamicsModel::CurveLow, TDynamicsModel::CurveHigh);
    // The reference series is the unity line from the low corner to the high corner, where output
    // equals input.
    FReference = AddSeries(QColor(128, 128, 128), 1);
    SetSeries(FReference, {{TDynamicsModel::CurveLow, TDynamicsModel::CurveLow},
                           {TDynamicsModel::CurveHigh, TDynamicsModel::CurveHigh}});
    FCurve = AddSeries(QColor::fromRgba(GraphLineColor(2, 0, 0)), 2);
    // Handles are added in THandle order, so a handle's index is its section. All four stay hidden
    // until ShowBlock decides which to show.
    for (int h = 0; h < 4; ++h) {
        AddHandle({0, 0}, kHandleColors[h], 6);
        SetHandleVisible(h, false);
    }
}

QPointF TDynamicsChart::HandlePos(const ILimiterCompressor& b, int handle)
{
    const double gain = b.GetGain();
    switch (handle) {
    case hGate: {
        // Where the gate line meets -80 dB out: the level its drag rule is written for.
        const double a = gateAnchor(b);
        // The ratio is floored at 1e-3, so the division below never divides by zero.
        const double r = std::max(double(b.GetGateNoise_Ratio()), 1e-3);
        // Worked example: anchor 5, gain 0 and ratio 2 give x = 5 - (5 + 0 + 80) / 2 = -37.5, with
        // y fixed at -80.
        return {a - ((gain + a) + 80) / r, -80};
    }
    case hLineal:
        // The y value is the threshold plus the block's gain, as the curve is. dragged subtracts
        // the gain again before storing a threshold.
        return {b.GetLineal_Threshold(), b.GetLineal_Threshold() + gain};
    case hCompressor:
        return {b.GetComp_Threshold(), b.GetComp_Threshold() + gain};
    default: {
        // On the knee where the limiter takes over (or the top end when it is never reached).
        const TPointF knee = b.getNextThreshold(4);
        return {knee.X, b.GetLim_Threshold() + gain};
    }
    }
}

void TDynamicsChart::ShowBlock(const ILimiterCompressor& b)
{
    std::vector<QPointF> curve;
    // The curve joins the points the block returns for these arguments, in this order, each raised
    // by the gain like the handles.
    for (int k : {0, 1, 2, 4, 8}) {
        const TPointF p = b.getNextThreshold(k);
        curve.emplace_back(p.X, double(p.Y) + b.GetGain());
    }
    SetSeries(FCurve, std::move(curve));
    // The visibility rules match gateAnchor's: lineal needs both Allow and Enabled, and each other
    // section needs only its Enabled flag.
    FShown[hGate] = b.GetGateNoise_Enabled();
    FShown[hLineal] = b.GetLineal_Allow() && b.GetLineal_Enabled();
    FShown[hCompressor] = b.GetComp_Enabled();
    FShown[hLimiter] = b.GetLimiter_Enabled();
    // Positions are set for hidden handles too, so a handle is already in place when its section
    // is switched on.
    for (int h = 0; h < 4; ++h) {
        SetHandle(h, HandlePos(b, h));
        SetHandleVisible(h, FShown[h]);
    }
}

void TDynamicsChart::paintEvent(QPaintEvent* event)
{
    // The base chart paints first, so the labels are drawn over the curve and the handles.
    TFilterGraph::paintEvent(event);
    QPainter p(this);
    // Light on the chart's dark ground, as its axis labels.
    p.setPen(QColor(235, 235, 235));
    for (int h = 0; h < 4; ++h) {
        if (!FShown[h])
            continue;
        // Handle positions are in plot units; ToWidget turns them into pixels for the text.
        const QPointF at = ToWidget(Handle(h));
        const QString name = QLatin1String(kHandleNames[h]);
        const int w = p.fontMetrics().horizontalAdvance(name);
        // Left of the handle near the right edge, otherwise right of it.
        const double x = at.x() + 10 + w > PlotRect().right() ? at.x() - 10 - w : at.x() + 10;
        p.drawText(QPointF(x, at.y() - 8), name);
    }
}

// ---------------------------------------------------------------------------------------------
// Form

TFormLimiterCompressor::TFormLimiterCompressor(const TEditorServices* services, QWidget* parent)
    : TFormInstOwned(parent), FEdits(services)
{
    auto* l = new QHBoxLayout(this);
    FChart = new TDynamicsChart(this);
    FChart->setMinimumSize(300, 300);
    // The chart takes all the spare width, and the controls column on the right keeps its natural
    // size.
    l->addWidget(FChart, 1);
    auto* side = new QVBoxLayout;
    l->addLayout(side);

    auto* switches = new QHBoxLayout;
    for (int s = 0; s < 4; ++s) {
        auto* b = new QToolButton(this);
        b->setText(QLatin1String(kHandleNames[s]));
        b->setCheckable(true);
        // A switch that is on must read as on at a glance.
        b->setStyleSheet(QStringLiteral("QToolButton:checked { background-color: palette(highlight); "
                                        "color: palette(highlighted-text); }"));
        b->setObjectName(QStringLiteral("Switch%1").arg(s));
        connect(b, &QToolButton::toggled, this, [this, s](bool on) { switchToggled(s, on); });
        switches->addWidget(b);
        FSwitches[s] = b;
    }
    side->addLayout(switches);

    auto* grid = new QGridLayout;
    int row = 0;
    for (int t = 0; t < 4; ++t, ++row) {
        const TTrackDef& d = kTracks[t];
        auto* track = new QSlider(Qt::Horizontal, this);
        track->setObjectName(QStringLiteral("Track%1").arg(t));
        // The range is in steps. For example, Release from 1 to 5000 ms at 10 steps per ms gives
        // 10 to 50000.
        track->setRange(int(std::lround(d.Min * d.Steps)), int(std::lround(d.Max * d.Steps)));
        auto* value = new QLabel(this);
        value->setMinimumWidth(70);
        grid->addWidget(new QLabel(QLatin1String(d.Name), this), row, 0);
        grid->addWidget(track, row, 1);
        grid->addWidget(value, row, 2);
        // A drag from press to release is one step; keys and clicks on the bar one step each.
        connect(track, &QSlider::sliderPressed, this, [this] { FEdits.Begin(QStringLiteral("Dynamics")); });
        connect(track, &QSlider::sliderReleased, this, [this] { FEdits.End(); });
        // valueChanged also fires for showValues' own setValue calls; trackMoved ignores those
        // through FShowing.
        connect(track, &QSlider::valueChanged, this, [this, t](int position) { trackMoved(t, position); });
        FTracks[t] = track;
        FTrackValues[t] = value;
    }
    for (int b = 0; b < 3; ++b, ++row) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("Threshold%1").arg(b));
        auto* label = new QLabel(QLatin1String(kBoxNames[b]), this);
        grid->addWidget(label, row, 0);
        grid->addWidget(box, row, 1, 1, 2);
        // A box commits only on Return; leaving a box without Return writes nothing.
        connect(box, &QLineEdit::returnPressed, this, [this, b] { boxEntered(b); });
        FBoxes[b] = box;
        // The lineal label is kept so showValues can hide it together with the lineal switch and
        // box.
        if (b == bLineal)
            FLinealLabel = label;
    }
    side->addLayout(grid);

    // After a paste the form shows the block's new values at once.
    side->addLayout(CopyPasteRow(FEdits, FCopy, FPaste, [this] { showValues(); }));
    side->addStretch(1);

    connect(FChart, &TFilterGraph::handlePressed, this, [this] { FEdits.Begin(QStringLiteral("Dynamics")); });
    connect(FChart, &TFilterGraph::handleDragged, this, &TFormLimiterCompressor::dragged);
    connect(FChart, &TFilterGraph::handleReleased, this, [this] { FEdits.End(); });
    // Called before any owner exists: block() is null, so the lineal controls are hidden, and
    // applyLock disables the controls because there is no owner.
    showValues();
    applyLock();
}

void TFormLimiterCompressor::Register(const TEditorServices* services)
{
    LimiterCompressorFormClass().Create = [services] {
        return static_cast<QObject*>(new TFormLimiterCompressor(services));
    };
}

ILimiterCompressor* TFormLimiterCompressor::block() const
{
    return FOwner ? Supports<ILimiterCompressor>(RefOf<IInstance>(FOwner)).get() : nullptr;
}

void TFormLimiterCompressor::OwnerChanged(IInstance*)
{
    // Edits are pointed at the new owner before the listeners subscribe and before the values are
    // shown.
    FEdits.SetBlock(FOwner);
    ListenToOwner({MsgDynamicsChanged, MsgFullUpdated}, [this](const TMsgParams&) { showValues(); });
    ListenToOwner({MsgLockChanged}, [this](const TMsgParams&) { applyLock(); });
    showValues();
    applyLock();
}

void TFormLimiterCompressor::trackMoved(int t, int position)
{
    ILimiterCompressor* b = block();
    if (FShowing || !b)
        return;
    // Example: position 125 on a bar with 10 steps per unit stores 12.5.
    const float v = float(double(position) / kTracks[t].Steps);
    FEdits.Edit(QLatin1String(kTracks[t].Name), [&] {
        switch (t) {
        case tAttack: b->SetTAttack(v); break;
        case tRelease: b->SetTRelease(v); break;
        case tGateRatio: b->SetGateNoise_Ratio(v); break;
        // The default case is tCompRatio, the only remaining track.
        default: b->SetComp_Ratio(v); break;
        }
    });
    showValues();
}

void TFormLimiterCompressor::switchToggled(int s, bool on)
{
    ILimiterCompressor* b = block();
    if (FShowing || !b)
        return;
    FEdits.Edit(QLatin1String(kHandleNames[s]), [&] {
        switch (s) {
        case sGate: b->SetGateNoise_Enabled(on); break;
        case sLineal: b->SetLineal_Enabled(on); break;
        case sCompressor: b->SetComp_Enabled(on); break;
        default: b->SetLimiter_Enabled(on); break;
        }
    });
    showValues();
}

void TFormLimiterCompressor::boxEntered(int i)
{
    ILimiterCompressor* b = block();
    if (!b)
        return;
    QLineEdit* box = FBoxes[i];
    const QString text = box->text();
    // The text is read with dB as its unit; an empty result means it could not be parsed.
    const auto v = ParseTypedNumber(text, QStringLiteral("dB"));
    // Beyond what a float holds is no threshold either.
    if (!v || std::abs(*v) > 1e30) {
        // After the message, showValues puts the stored value back into the rejected box.
        Prompt().ShowMessage(rs("Invalid value ") + text);
        showValues();
        return;
    }
    FEdits.Edit(QLatin1String(kBoxNames[i]), [&] {
        switch (i) {
        case bLineal: b->SetLineal_Threshold(float(*v)); break;
        case bCompressor: b->SetComp_Threshold(float(*v)); break;
        default: b->SetLim_Threshold(float(*v)); break;
        }
    });
    showValues();
    // The whole text is selected, so the next typing replaces the value just committed.
    box->selectAll();
}

void TFormLimiterCompressor::dragged(int handle, QPointF pos)
{
    ILimiterCompressor* b = block();
    if (!b)
        return;
    // The chart shows output level including the gain, so the gain is taken off to get a
    // threshold. Example: gain 6 and a handle dropped at -10 store -16.
    const float y = float(pos.y()) - b->GetGain();
    FEdits.Edit(QStringLiteral("Dynamics"), [&] {
        switch (handle) {
        // The gate handle passes only its x to the block's DragGate; its y is ignored, since
        // HandlePos keeps it on the -80 line.
        case TDynamicsChart::hGate: b->DragGate(float(pos.x())); break;
        case TDynamicsChart::hLineal: b->SetLineal_Threshold(y); break;
        case TDynamicsChart::hCompressor: b->SetComp_Threshold(y); break;
        case TDynamicsChart::hLimiter: b->SetLim_Threshold(y); break;
        default: break;
        }
    });
    showValues();
}

void TFormLimiterCompressor::showValues()
{
    ILimiterCompressor* b = block();
    // Set for the whole refresh, so the setters below raise no edits through trackMoved or
    // switchToggled.
    FShowing = true;
    if (b) {
        const double values[] = {b->GetTAttack(), b->GetTRelease(), b->GetGateNoise_Ratio(), b->GetComp_Ratio()};
        for (int t = 0; t < 4; ++t) {
            // Not while the user holds the bar: it stays under the pointer.
            if (!FTracks[t]->isSliderDown())
                FTracks[t]->setValue(int(std::lround(std::clamp(values[t], kTracks[t].Min, kTracks[t].Max) * kTracks[t].Steps)));
            // Times show one decimal and ratios two.
            FTrackValues[t]->setText(FormatTypedNumber(values[t], t < 2 ? 1 : 2, QLatin1String(kTracks[t].Unit)));
        }
        const bool switches[] = {b->GetGateNoise_Enabled(), b->GetLineal_Enabled(), b->GetComp_Enabled(),
                                 b->GetLimiter_Enabled()};
        for (int s = 0; s < 4; ++s)
            FSwitches[s]->setChecked(switches[s]);
        const double thresholds[] = {b->GetLineal_Threshold(), b->GetComp_Threshold(), b->GetLim_Threshold()};
        for (int i = 0; i < 3; ++i)
            FBoxes[i]->setText(FormatTypedNumber(thresholds[i], 2, QStringLiteral("dB")));
        FChart->ShowBlock(*b);
    }
    // The lineal controls are hidden when there is no block as well as when the block does not
    // allow lineal.
    const bool lineal = b && b->GetLineal_Allow();
    FSwitches[sLineal]->setVisible(lineal);
    FBoxes[bLineal]->setVisible(lineal);
    FLinealLabel->setVisible(lineal);
    FShowing = false;
}

void TFormLimiterCompressor::applyLock()
{
    const bool enabled = FOwner && !FOwner->GetIsLocked();
    // Locking in the middle of a handle drag cancels the drag and closes the step its press
    // opened, so that Begin still gets its matching End.
    if (!enabled && FChart->DraggedHandle() >= 0) {
        FChart->CancelDrag();
        FEdits.End();
    }
    FChart->setEnabled(enabled);
    for (QWidget* w : FTracks)
        w->setEnabled(enabled);
    for (QWidget* w : FSwitches)
        w->setEnabled(enabled);
    for (QWidget* w : FBoxes)
        w->setEnabled(enabled);
    // Only Paste follows the lock; Copy stays enabled because it does not change the block.
    FPaste->setEnabled(enabled);
}
