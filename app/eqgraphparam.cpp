/*
 * Links a TFilterGraph to an equalizer model that is given as a set of callbacks. Each band has
 * two handles: the frequency handle at index 2k and the Q handle at 2k+1. placeHandles rebuilds
 * the handle list when the band count changes and then places each band. Curve redraws go through
 * a single-shot timer, so changes that arrive within its interval draw once; ReloadNow and
 * FlushCurve skip the wait. The base graph's handle press, drag and release become one gesture,
 * bracketed by the begin and end hooks, and each drag step runs through the source's Edit
 * callback.
 */
#include "app/eqgraphparam.h"

#include "app/model/globals_intf.h"
#include "dsp/eq_graph_rules.h"

#include <algorithm>
#include <cmath>

namespace {
// Time for the model to settle before the curve is drawn again.
constexpr int CurveDelayMs = 10;
} // namespace

TEQGraphParam::TEQGraphParam(QWidget* parent) : TFilterGraph(parent)
{
    // The frequency axis is logarithmic from 20 to 20000, and the gain axis runs from -40 to 24.
    SetXAxis(20, 20000, true);
    SetYAxis(-40, 24);
    FCurve = AddSeries(QColor::fromRgba(GraphLineColor(0, 0, 0xFFFFFFFF)), 2);
    // Because the timer is single-shot, restarting it during a burst of changes pushes the redraw
    // to the end of the burst.
    FCurveTimer.setSingleShot(true);
    FCurveTimer.setInterval(CurveDelayMs);
    connect(&FCurveTimer, &QTimer::timeout, this, &TEQGraphParam::updateCurve);
    connect(this, &TFilterGraph::handlePressed, this, &TEQGraphParam::onPressed);
    connect(this, &TFilterGraph::handleDragged, this, &TEQGraphParam::onDragged);
    connect(this, &TFilterGraph::handleReleased, this, &TEQGraphParam::onReleased);
}

void TEQGraphParam::SetSource(TSource source)
{
    // Any open drag and gesture are closed before the source is replaced, so they never reach the
    // new model.
    ReleaseDrag();
    FSource = std::move(source);
    ReloadNow();
}

void TEQGraphParam::SetGestureHooks(std::function<void()> begin, std::function<void()> end)
{
    FBegin = std::move(begin);
    FEnd = std::move(end);
}

double TEQGraphParam::QHandleFrequency(double f0, double q)
{
    // A Q that is not positive (or is NaN), or a non-finite f0, leaves the handle on f0.
    if (!(q > 0) || !std::isfinite(f0))
        return f0;
    // For example, f0 = 1000 with q = 1 gives 1500, and with q = 2 gives 1250; a higher Q puts the
    // handle closer to f0.
    return f0 * (1 + 1 / (2 * q));
}

void TEQGraphParam::Reload()
{
    placeHandles();
    FCurveTimer.start();
}

void TEQGraphParam::ReloadNow()
{
    placeHandles();
    FCurveTimer.stop();
    updateCurve();
}

void TEQGraphParam::placeHandles()
{
    // A missing BandCount, or a negative count, means no bands.
    const int n = FSource.BandCount ? std::max(0, FSource.BandCount()) : 0;
    // The handle list is rebuilt only when the count changes: per band, a radius-6 frequency
    // handle and then a lighter radius-4 Q handle, both placed by placeBand below.
    if (HandleCount() != 2 * n) {
        ClearHandles();
        for (int k = 0; k < n; ++k) {
            const QColor c = QColor::fromRgba(GraphLineColor(k + 1, 0, 0xFFC0C0C0));
            AddHandle({1000, 0}, c, 6);
            AddHandle({1000, 0}, c.lighter(140), 4);
        }
    }
    for (int k = 0; k < n; ++k)
        placeBand(k);
}

void TEQGraphParam::placeBand(int k)
{
    if (k < 0 || QHandleOf(k) >= HandleCount())
        return;
    ISOS* s = FSource.Band ? FSource.Band(k) : nullptr;
    // A band with no filter hides both of its handles.
    SetHandleVisible(FrequencyHandleOf(k), s != nullptr);
    SetHandleVisible(QHandleOf(k), s != nullptr);
    if (!s)
        return;
    const double f0 = s->GetFrec(), g = s->GetGdB();
    SetHandle(FrequencyHandleOf(k), {f0, g});
    // The Q handle is clamped to the x axis; with f0 = 18000 and q = 1, 27000 becomes 20000.
    const double fq = std::clamp(QHandleFrequency(f0, s->GetQ()), XAxis().Min, XAxis().Max);
    SetHandle(QHandleOf(k), {fq, g});
}

void TEQGraphParam::ReloadBand(int band)
{
    const int n = FSource.BandCount ? std::max(0, FSource.BandCount()) : 0;
    // If the band count changed, every handle is laid out again, not just this band's.
    if (HandleCount() != 2 * n)
        placeHandles();
    else
        placeBand(band);
    FCurveTimer.start();
}

void TEQGraphParam::ReloadCurve()
{
    FCurveTimer.start();
}

void TEQGraphParam::FlushCurve()
{
    if (!FCurveTimer.isActive())
        return;
    FCurveTimer.stop();
    updateCurve();
}

void TEQGraphParam::updateCurve()
{
    ++FCurveUpdates;
    // A Response callback takes precedence over summing the bands.
    if (FSource.Response) {
        SetSeries(FCurve, FSource.Response());
        return;
    }
    std::vector<QPointF> pts;
    if (FSource.Grid) {
        const int n = FSource.Grid->getResponsePointCount();
        // The bands add their responses into dB, starting from 0; without a Grid the series is set
        // empty.
        std::vector<float> dB(size_t(n), 0.0f), phase(size_t(n), 0.0f);
        const int bands = FSource.BandCount ? FSource.BandCount() : 0;
        for (int k = 0; k < bands; ++k)
            if (ISOS* s = FSource.Band(k))
                s->AggregateResponse(*FSource.Grid, false, phase, dB);
        pts.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            pts.push_back({FSource.Grid->getResponseFrec(i), dB[size_t(i)]});
    }
    SetSeries(FCurve, std::move(pts));
}

void TEQGraphParam::onPressed(int handle)
{
    // The band is the handle index halved; for example, handle 5 is band 2's Q handle.
    FSelected = handle / 2;
    Q_EMIT bandSelected(FSelected);
    // FInGesture makes sure the begin hook runs only once per drag.
    if (!FInGesture) {
        FInGesture = true;
        if (FBegin)
            FBegin();
    }
}

void TEQGraphParam::onDragged(int handle, QPointF pos)
{
    const int band = handle / 2;
    const int n = FSource.BandCount ? FSource.BandCount() : 0;
    ISOS* s = FSource.Band ? FSource.Band(band) : nullptr;
    // Handles of bands outside the current count, or bands with no filter, are ignored.
    if (!s || band >= n)
        return;
    auto step = [&] {
        // An even handle moves the frequency and the gain; an odd handle moves only the Q, from x.
        if (handle % 2 == 0)
            EqDragFrequencyHandle(*s, band, n, float(pos.x()), float(pos.y()));
        else
            EqDragQHandle(*s, band, n, float(pos.x()));
    };
    if (FSource.Edit)
        FSource.Edit(band, step);
    else
        step();
    // The step may have ended the drag (no room for another filter on the unit).
    if (DraggedHandle() < 0 && !FInGesture)
        return;
    ReloadBand(band);
    Q_EMIT bandDragged(band);
}

void TEQGraphParam::onReleased(int)
{
    // Only the first release of a gesture runs the end hook.
    if (!FInGesture)
        return;
    FInGesture = false;
    if (FEnd)
        FEnd();
}

void TEQGraphParam::ReleaseDrag()
{
    // Clearing the base's drag means later mouse moves emit nothing; the gesture is then closed
    // and the handles are snapped back onto the model.
    CancelDrag();
    onReleased(-1);
    placeHandles();
}
