/*
 * Plots series of (x, y) points and draggable handles over a grid, with a linear or logarithmic x
 * axis, a gain y axis and an optional phase axis. Every series except the "hot" one, the series
 * most recently changed, is drawn into a cached pixmap. paintEvent copies the dirty part of that
 * cache and draws the hot series and the handles over it, so a curve that updates during a drag
 * repaints only where it moved. Each series caches its points' widget x positions (WX, valid for
 * one plot rect) and the positions last painted (Shown), which changedRect compares. Handles are
 * stored in plot units, drawn from cached sprites, and mouse gestures on them become signals.
 */
#include "app/filtergraph.h"

#include "app/model/globals_intf.h"

#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// These are pixel margins around the plot rect; the right margin grows to MarginRightPhase while
// the phase labels are shown.
constexpr int MarginLeft = 38;
constexpr int MarginRight = 16;
constexpr int MarginRightPhase = 38;
constexpr int MarginTop = 10;
constexpr int MarginBottom = 20;
// A click this many pixels outside a handle's radius still counts as a hit.
constexpr int HitSlack = 3;

QColor chartBackground(const QWidget* w)
{
    // A dynamic "chartBackground" property, when set, overrides the default background colour.
    const QVariant v = w->property("chartBackground");
    return v.isValid() ? v.value<QColor>() : QColor::fromRgba(GraphChartBackground);
}

QString frequencyLabel(double f)
{
    // For example, 1500 gives "1.5k" and 500 gives "500".
    return f >= 1000 ? QString::number(f / 1000) + "k" : QString::number(f);
}

// The steps of a linear axis: about eight labels.
double niceStep(double range)
{
    // For example, a range of 64 (-40..24) gives raw 8 and mag 1, so the step is 10; a range of
    // 19980 gives raw 2497.5 and mag 1000, so the step is 5000.
    const double raw = range / 8;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag)
            return m * mag;
    return 10 * mag;
}
} // namespace

TFilterGraph::TFilterGraph(QWidget* parent) : QWidget(parent)
{
    // With tracking off, moves arrive only while a button is held, which is all a drag needs.
    setMouseTracking(false);
    setMinimumSize(160, 100);
    // Each paint copies the cache over the whole dirty area, so Qt does not need to clear it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (IGraphPainter* gp = GraphPainter())
        gp->PaintChart(this);
}

void TFilterGraph::SetXAxis(double min, double max, bool log)
{
    // An empty or reversed range, or a logarithmic axis with a non-positive minimum, is rejected
    // and the old axis stays.
    if (!(max > min) || (log && !(min > 0)))
        return;
    FX = {min, max, log};
    // Every series' widget x positions depend on this axis, so their caches are dropped.
    for (TSeries& s : FSeries)
        s.WX.clear();
    invalidateCache();
}

void TFilterGraph::SetYAxis(double min, double max)
{
    if (!(max > min))
        return;
    FY = {min, max, false};
    invalidateCache();
}

void TFilterGraph::SetPhaseAxisVisible(bool visible, double min, double max)
{
    FPhaseVisible = visible;
    // An invalid range keeps the previous phase range, but the visibility change still applies.
    if (max > min)
        FPhase = {min, max, false};
    invalidateCache();
}

int TFilterGraph::AddSeries(QColor color, int width, bool onPhaseAxis)
{
    // The width is at least 1, and the new series' index is returned.
    FSeries.push_back({{}, color, std::max(1, width), true, onPhaseAxis});
    invalidateCache();
    return int(FSeries.size()) - 1;
}

void TFilterGraph::SetSeries(int index, std::vector<QPointF> points)
{
    if (index < 0 || index >= int(FSeries.size()))
        return;
    TSeries& s = FSeries[size_t(index)];
    // Only the hot series, painted live over a valid cache while the series and the widget are
    // visible, can repaint just the part that moved.
    const bool partial = index == FHot && FCacheValid && s.Visible && isVisible();
    const std::vector<QPointF> oldX = std::move(s.Points);
    s.Points.clear();
    s.Points.reserve(points.size());
    for (QPointF pt : points) {
        // A point without a place on the x axis cannot be drawn at all.
        if (!std::isfinite(pt.x()) || (FX.Log && !(pt.x() > 0)))
            continue;
        s.Points.push_back(clampPoint(pt, s.Phase));
    }
    // WX survives only if every x is unchanged, which is the usual case in a drag where only y
    // moves, so the logarithmic mapping is not redone.
    bool sameX = oldX.size() == s.Points.size();
    for (size_t i = 0; sameX && i < oldX.size(); ++i)
        sameX = oldX[i].x() == s.Points[i].x();
    if (!sameX)
        s.WX.clear();
    if (!partial)
        return touchSeries(index);
    // The curve drawn live changed again: only where it moved is painted again.
    updatePart(changedRect(s));
}

void TFilterGraph::updatePart(const QRect& r)
{
    if (r.isEmpty())
        return;
    // FPending collects every area requested since the last paint; paintEvent clears it.
    FPending |= r;
    update(FPending);
}

QRect TFilterGraph::changedRect(const TSeries& s) const
{
    const size_t n = s.Points.size();
    // If Shown does not match the point count (never painted live, or the count changed), the
    // whole widget is repainted.
    if (s.Shown.size() != n)
        return rect();
    // A point that moved less than this since it was painted draws the same pixels.
    constexpr double Same = 1e-3;
    size_t first = n, last = 0;
    std::vector<QPointF> w(n);
    const std::vector<double>& wx = widgetX(s);
    for (size_t i = 0; i < n; ++i) {
        w[i] = {wx[i], mapY(s.Points[i].y(), s.Phase)};
        if (std::abs(w[i].x() - s.Shown[i].x()) > Same || std::abs(w[i].y() - s.Shown[i].y()) > Same) {
            if (first == n)
                first = i;
            last = i;
        }
    }
    if (first == n)
        return QRect();
    // One neighbour on each side is included, because the segments to them moved too; if only
    // point 10 changed, points 9 to 11 are covered.
    const size_t from = first > 0 ? first - 1 : 0, to = std::min(n - 1, last + 1);
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (size_t i = from; i <= to; ++i)
        for (QPointF p : {w[i], s.Shown[i]}) {
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
            y1 = std::max(y1, p.y());
        }
    // The box grows by the pen width plus 2 pixels and is clipped to the same plot-plus-8 area
    // that paintEvent paints.
    const double m = s.Width + 2;
    return QRectF(QPointF(x0 - m, y0 - m), QPointF(x1 + m, y1 + m))
        .toAlignedRect()
        .intersected(PlotRect().toAlignedRect().adjusted(-8, -8, 8, 8));
}

void TFilterGraph::markShown(TSeries& s, const QRect& painted) const
{
    const size_t n = s.Points.size();
    // If the whole plot was painted, or Shown had the wrong size, every point is refreshed;
    // otherwise only points inside the painted columns are, because the rest still show their old
    // pixels.
    const bool all = painted.contains(PlotRect().toAlignedRect()) || s.Shown.size() != n;
    if (s.Shown.size() != n)
        s.Shown.assign(n, QPointF());
    const std::vector<double>& wx = widgetX(s);
    for (size_t i = 0; i < n; ++i) {
        const QPointF w{wx[i], mapY(s.Points[i].y(), s.Phase)};
        if (all || (w.x() >= painted.left() && w.x() <= painted.right()))
            s.Shown[i] = w;
    }
}

const std::vector<double>& TFilterGraph::widgetX(const TSeries& s) const
{
    const QRectF plot = PlotRect();
    // The cache is rebuilt when the point count or the plot rect changes (for example on a resize,
    // or when the phase axis is toggled).
    if (s.WX.size() != s.Points.size() || s.WXPlot != plot) {
        s.WX.resize(s.Points.size());
        for (size_t i = 0; i < s.Points.size(); ++i)
            s.WX[i] = mapX(s.Points[i].x());
        s.WXPlot = plot;
    }
    return s.WX;
}

const QPixmap& TFilterGraph::handleSprite(const THandle& h, bool dragged) const
{
    // Sprites are cached per colour, radius and dragged state, so every handle sharing these draws
    // the same pixmap.
    const auto key = std::make_tuple(h.Color.rgba(), h.Radius, dragged);
    auto it = FSprites.find(key);
    if (it != FSprites.end())
        return it->second;
    const qreal dpr = devicePixelRatioF();
    // The side is 2·(radius + 2); a radius-6 handle gives a 16-pixel sprite, drawn at the device
    // pixel ratio.
    const int side = 2 * (h.Radius + 2);
    QPixmap sprite(QSize(side, side) * dpr);
    sprite.setDevicePixelRatio(dpr);
    sprite.fill(Qt::transparent);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    // A dragged handle has a white outline; the others have a translucent dark one.
    p.setPen(QPen(dragged ? Qt::white : QColor(0, 0, 0, 160), 1.5));
    p.setBrush(h.Color);
    p.drawEllipse(QPointF(side / 2.0, side / 2.0), h.Radius, h.Radius);
    p.end();
    return FSprites.emplace(key, sprite).first->second;
}

QRect TFilterGraph::handleRect(const THandle& h) const
{
    // A handle with a non-finite position has no area, so nothing is repainted for it.
    if (!std::isfinite(h.Pos.x()) || !std::isfinite(h.Pos.y()))
        return QRect();
    const QPointF c = ToWidget(h.Pos);
    const double r = h.Radius + 2;
    return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r).toAlignedRect();
}

QPointF TFilterGraph::clampPoint(QPointF pt, bool phase) const
{
    const TAxis& a = phase ? FPhase : FY;
    // Off-scale values are kept a little beyond the frame so the line leaves it at the right
    // slope, but never so far that the painter's fixed-point coordinates overflow.
    const double span = a.Max - a.Min;
    // For -40..24 the span is 64, so values are clamped to -104..88.
    const double lo = a.Min - span, hi = a.Max + span;
    // A non-finite value (a silent band is -inf dB) sits on the edge of the frame.
    double y = pt.y();
    // NaN and -inf both sit on the bottom of the axis, and +inf on the top.
    if (std::isnan(y) || y == -std::numeric_limits<double>::infinity())
        return {pt.x(), a.Min};
    if (y == std::numeric_limits<double>::infinity())
        return {pt.x(), a.Max};
    y = std::clamp(y, lo, hi);
    return {pt.x(), y};
}

void TFilterGraph::SetSeriesVisible(int index, bool visible)
{
    if (index < 0 || index >= int(FSeries.size()) || FSeries[size_t(index)].Visible == visible)
        return;
    FSeries[size_t(index)].Visible = visible;
    touchSeries(index);
}

void TFilterGraph::SetSeriesWidth(int index, int width)
{
    // The comparison uses the width after the minimum of 1 is applied, so asking for 0 on a
    // width-1 series changes nothing.
    if (index < 0 || index >= int(FSeries.size()) || FSeries[size_t(index)].Width == std::max(1, width))
        return;
    FSeries[size_t(index)].Width = std::max(1, width);
    touchSeries(index);
}

void TFilterGraph::SetSeriesColor(int index, QColor color)
{
    if (index < 0 || index >= int(FSeries.size()))
        return;
    FSeries[size_t(index)].Color = color;
    touchSeries(index);
}

bool TFilterGraph::SeriesVisible(int index) const
{
    return index >= 0 && index < int(FSeries.size()) && FSeries[size_t(index)].Visible;
}

int TFilterGraph::SeriesWidth(int index) const
{
    return index >= 0 && index < int(FSeries.size()) ? FSeries[size_t(index)].Width : 0;
}

const std::vector<QPointF>& TFilterGraph::SeriesPoints(int index) const
{
    // The static empty vector gives a valid reference for an index out of range.
    static const std::vector<QPointF> none;
    return index >= 0 && index < int(FSeries.size()) ? FSeries[size_t(index)].Points : none;
}

void TFilterGraph::ClearSeries()
{
    FSeries.clear();
    // The hot index is reset because no series remains for it to name.
    FHot = -1;
    invalidateCache();
}

int TFilterGraph::AddHandle(QPointF plotPos, QColor color, int radius)
{
    // The radius is at least 2, and the new handle's index is returned.
    FHandles.push_back({plotPos, color, std::max(2, radius), true});
    update();
    return int(FHandles.size()) - 1;
}

void TFilterGraph::SetHandle(int index, QPointF plotPos)
{
    if (index < 0 || index >= int(FHandles.size()))
        return;
    THandle& h = FHandles[size_t(index)];
    // An unchanged position causes no repaint.
    if (h.Pos == plotPos)
        return;
    // Where the handle was and where it is now.
    const QRect before = handleRect(h);
    h.Pos = plotPos;
    // The old and the new areas are both repainted; a hidden handle moves without any repaint.
    if (h.Visible)
        updatePart(before.united(handleRect(h)));
}

void TFilterGraph::SetHandleVisible(int index, bool visible)
{
    if (index < 0 || index >= int(FHandles.size()) || FHandles[size_t(index)].Visible == visible)
        return;
    FHandles[size_t(index)].Visible = visible;
    // Its area is repainted whether the handle now shows or hides.
    updatePart(handleRect(FHandles[size_t(index)]));
}

QPointF TFilterGraph::Handle(int index) const
{
    return index >= 0 && index < int(FHandles.size()) ? FHandles[size_t(index)].Pos : QPointF();
}

void TFilterGraph::ClearHandles()
{
    FHandles.clear();
    // The drag is cleared so it cannot refer to a removed handle.
    FDragged = -1;
    update();
}

int TFilterGraph::HandleAt(QPointF widgetPos) const
{
    // Last drawn is on top: search from the end. Positions are kept in plot units and mapped
    // with the current size, so a resize never leaves a stale hit area.
    for (int i = int(FHandles.size()) - 1; i >= 0; --i) {
        const THandle& h = FHandles[size_t(i)];
        if (!h.Visible || !std::isfinite(h.Pos.x()) || !std::isfinite(h.Pos.y()))
            continue;
        const QPointF c = ToWidget(h.Pos);
        const double r = h.Radius + HitSlack;
        const QPointF d = widgetPos - c;
        if (d.x() * d.x() + d.y() * d.y() <= r * r)
            return i;
    }
    return -1;
}

QRectF TFilterGraph::PlotRect() const
{
    // Width and height are at least 1, so the divisions in mapX and ToPlot never divide by zero; a
    // 300-pixel-wide widget gives a plot 246 pixels wide.
    const int right = FPhaseVisible ? MarginRightPhase : MarginRight;
    return QRectF(MarginLeft, MarginTop, std::max(1, width() - MarginLeft - right),
                  std::max(1, height() - MarginTop - MarginBottom));
}

double TFilterGraph::mapX(double v) const
{
    const QRectF r = PlotRect();
    // On a logarithmic axis from 20 to 20000, 632 Hz maps to about halfway, because
    // ln(31.6)/ln(1000) ≈ 0.5.
    const double t = FX.Log ? std::log(v / FX.Min) / std::log(FX.Max / FX.Min) : (v - FX.Min) / (FX.Max - FX.Min);
    return r.left() + t * r.width();
}

double TFilterGraph::mapY(double v, bool phase) const
{
    const QRectF r = PlotRect();
    const TAxis& a = phase ? FPhase : FY;
    // The y value is inverted, so the axis maximum is at the top edge.
    return r.bottom() - (v - a.Min) / (a.Max - a.Min) * r.height();
}

// Handles always use the gain axis, never the phase axis.
QPointF TFilterGraph::ToWidget(QPointF plotPos) const { return {mapX(plotPos.x()), mapY(plotPos.y(), false)}; }

QPointF TFilterGraph::ToPlot(QPointF widgetPos) const
{
    const QRectF r = PlotRect();
    const double tx = (widgetPos.x() - r.left()) / r.width();
    const double ty = (r.bottom() - widgetPos.y()) / r.height();
    // This inverts mapX and mapY on the gain axis; mouseMoveEvent clamps the result to the axes.
    const double x = FX.Log ? FX.Min * std::pow(FX.Max / FX.Min, tx) : FX.Min + tx * (FX.Max - FX.Min);
    return {x, FY.Min + ty * (FY.Max - FY.Min)};
}

void TFilterGraph::invalidateCache()
{
    FCacheValid = false;
    // The cache is rebuilt on the next paint.
    FSprites.clear(); // the look or the pixel ratio may have changed
    update();
}

void TFilterGraph::touchSeries(int index)
{
    // The series that keeps changing is drawn live; the first change of another one rebuilds
    // the cache without it, then its further changes reuse the cache.
    if (index != FHot) {
        FHot = index;
        FCacheValid = false;
    }
    update();
}

void TFilterGraph::drawGrid(QPainter& p) const
{
    const QRectF r = PlotRect();
    const QColor grid(255, 255, 255, 40);
    const QColor text(220, 220, 220);
    p.setPen(QPen(grid, 1));
    QFont f = font();
    f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.8));
    p.setFont(f);
    // x
    if (FX.Log) {
        // Lines go at 1 to 9 times each decade, starting at the power of ten at or below the
        // minimum, with 0.1% tolerance at the ends; labels go at 1, 2 and 5. For 20..20000, the
        // first line is 20.
        for (double dec = std::pow(10.0, std::floor(std::log10(FX.Min))); dec <= FX.Max; dec *= 10)
            for (int m = 1; m <= 9; ++m) {
                const double v = dec * m;
                if (v < FX.Min * 0.999 || v > FX.Max * 1.001)
                    continue;
                const double x = mapX(v);
                p.setPen(QPen(m == 1 ? QColor(255, 255, 255, 70) : grid, 1));
                p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
                if (m == 1 || m == 2 || m == 5) {
                    p.setPen(text);
                    p.drawText(QRectF(x - 20, r.bottom() + 2, 40, MarginBottom - 2), Qt::AlignHCenter | Qt::AlignTop,
                               frequencyLabel(v));
                }
            }
    } else {
        const double step = niceStep(FX.Max - FX.Min);
        // The tolerance of step·1e-6 keeps the last line at the maximum from being lost to
        // rounding.
        for (double v = std::ceil(FX.Min / step) * step; v <= FX.Max + step * 1e-6; v += step) {
            const double x = mapX(v);
            p.setPen(QPen(grid, 1));
            p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
            p.setPen(text);
            p.drawText(QRectF(x - 20, r.bottom() + 2, 40, MarginBottom - 2), Qt::AlignHCenter | Qt::AlignTop,
                       QString::number(v));
        }
    }
    // y
    const double step = niceStep(FY.Max - FY.Min);
    for (double v = std::ceil(FY.Min / step) * step; v <= FY.Max + step * 1e-6; v += step) {
        const double y = mapY(v, false);
        // A value within rounding of zero gets the brighter line and prints as 0.
        const bool zero = std::abs(v) < step * 1e-6;
        p.setPen(QPen(zero ? QColor(255, 255, 255, 140) : grid, 1));
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        p.setPen(text);
        p.drawText(QRectF(0, y - 8, MarginLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(zero ? 0.0 : v));
    }
    if (FPhaseVisible) {
        const double ps = niceStep(FPhase.Max - FPhase.Min);
        p.setPen(text);
        for (double v = std::ceil(FPhase.Min / ps) * ps; v <= FPhase.Max + ps * 1e-6; v += ps) {
            const double y = mapY(v, true);
            p.drawText(QRectF(r.right() + 4, y - 8, MarginRightPhase - 4, 16), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::number(v) + QChar(0x00B0));
        }
    }
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}

void TFilterGraph::drawSeries(QPainter& p, const TSeries& s, double xFrom, double xTo) const
{
    if (!s.Visible || s.Points.empty())
        return;
    // A polyline in widget pixels; runs of points within one pixel column collapse to their
    // first, lowest, highest and last, which draws the same and keeps dense curves cheap.
    // Points are ascending in x: a partial repaint maps only its stretch.
    std::vector<QPointF> w;
    w.reserve(s.Points.size());
    const std::vector<double>& wx = widgetX(s);
    for (size_t i = 0; i < s.Points.size(); ++i) {
        // A point is skipped only if the next point is also left of xFrom, so the segment entering
        // the range is still drawn; the loop stops after the first point right of xTo.
        if (wx[i] < xFrom && i + 1 < s.Points.size() && wx[i + 1] < xFrom)
            continue;
        const QPointF q{wx[i], mapY(s.Points[i].y(), s.Phase)};
        w.push_back(q);
        if (q.x() > xTo)
            break;
    }
    std::vector<QPointF> line;
    line.reserve(w.size());
    for (size_t i = 0; i < w.size();) {
        size_t j = i + 1;
        const int column = int(std::floor(w[i].x()));
        QPointF lo = w[i], hi = w[i];
        while (j < w.size() && int(std::floor(w[j].x())) == column) {
            if (w[j].y() < lo.y())
                lo = w[j];
            if (w[j].y() > hi.y())
                hi = w[j];
            ++j;
        }
        line.push_back(w[i]);
        // A run of three or more points keeps its first, lowest, highest and last; a run of two
        // keeps both; a single point keeps itself.
        if (j - i > 2) {
            line.push_back(lo);
            line.push_back(hi);
        }
        if (j - i > 1)
            line.push_back(w[j - 1]);
        i = j;
    }
    // A wide curve is drawn as parallel one-pixel lines: the raster engine strokes a wide
    // antialiased polyline of a thousand segments about ten times slower, too slow for a drag.
    p.setBrush(Qt::NoBrush);
    // Cosmetic: the raster engine draws such lines directly instead of stroking an outline.
    QPen pen(s.Color, 1, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    p.setPen(pen);
    for (int k = 0; k < s.Width; ++k) {
        // For width 3 the offsets are -1, 0 and 1; for width 2 they are -0.5 and 0.5.
        const double dy = k - (s.Width - 1) / 2.0;
        p.translate(0, dy);
        p.drawPolyline(line.data(), int(line.size()));
        p.translate(0, -dy);
    }
}

void TFilterGraph::buildCache()
{
    const qreal dpr = devicePixelRatioF();
    // The cache is sized in device pixels, so it matches the widget on HiDPI screens.
    FCache = QPixmap(size() * dpr);
    FCache.setDevicePixelRatio(dpr);
    FCache.fill(palette().color(backgroundRole()));
    QPainter p(&FCache);
    p.setRenderHint(QPainter::Antialiasing);
    // A "chartRoundness" property sets the corner radius of the background; without it the corners
    // are square.
    const int round = property("chartRoundness").isValid() ? property("chartRoundness").toInt() : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(chartBackground(this));
    p.drawRoundedRect(QRectF(rect()), round, round);
    // With "axesInFront", the grid is drawn after the series so it stays on top of them.
    const bool axesInFront = property("axesInFront").toBool();
    if (!axesInFront)
        drawGrid(p);
    p.save();
    p.setClipRect(PlotRect());
    for (size_t i = 0; i < FSeries.size(); ++i)
        if (int(i) != FHot)
            drawSeries(p, FSeries[i]);
    p.restore();
    if (axesInFront)
        drawGrid(p);
    FCacheValid = true;
    ++FCacheBuilds;
}

void TFilterGraph::paintEvent(QPaintEvent* event)
{
    ++FPaints;
    QRect dirty = event->rect();
    // This paint covers everything that was pending.
    FPending = QRect();
    // A rebuild happens when the cache is invalid or the size or pixel ratio changed; the rebuilt
    // cache differs everywhere, so the whole widget is painted.
    if (!FCacheValid || FCache.size() != size() * devicePixelRatioF()) {
        buildCache();
        dirty = rect();
    }
    FLastPaint = dirty;
    QPainter p(this);
    // Only the part asked for: the cached layer under it, then what is drawn live over it.
    const qreal dpr = FCache.devicePixelRatio();
    // The source rect is scaled by the pixel ratio, because the cache is in device pixels.
    p.drawPixmap(QRectF(dirty), FCache, QRectF(dirty.topLeft() * dpr, dirty.size() * dpr));
    p.setRenderHint(QPainter::Antialiasing);
    // The 8-pixel border lets handles near the plot edge overhang it.
    p.setClipRect(PlotRect().adjusted(-8, -8, 8, 8).intersected(QRectF(dirty)));
    if (FHot >= 0 && FHot < int(FSeries.size())) {
        p.save();
        p.setClipRect(PlotRect().intersected(QRectF(dirty)));
        // The hot series is drawn only in the dirty columns plus 2 pixels, then markShown records
        // what those pixels now show.
        drawSeries(p, FSeries[size_t(FHot)], dirty.left() - 2, dirty.right() + 2);
        p.restore();
        markShown(FSeries[size_t(FHot)], dirty);
    }
    for (size_t i = 0; i < FHandles.size(); ++i) {
        const THandle& h = FHandles[i];
        if (!h.Visible || !std::isfinite(h.Pos.x()) || !std::isfinite(h.Pos.y()) || !handleRect(h).intersects(dirty))
            continue;
        const QPointF c = ToWidget(h.Pos);
        const double half = h.Radius + 2;
        // Each sprite is placed at a whole pixel so it stays sharp; the dragged handle uses its
        // outlined sprite.
        p.drawPixmap(QPointF(std::round(c.x() - half), std::round(c.y() - half)), handleSprite(h, int(i) == FDragged));
    }
}

void TFilterGraph::resizeEvent(QResizeEvent* event)
{
    // Invalidating the cache here means the next paint rebuilds it at the new size.
    FCacheValid = false;
    QWidget::resizeEvent(event);
}

bool TFilterGraph::event(QEvent* event)
{
    // The chart look arrives as dynamic properties.
    if (event->type() == QEvent::DynamicPropertyChange || event->type() == QEvent::PaletteChange)
        invalidateCache();
    return QWidget::event(event);
}

void TFilterGraph::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press takes the topmost handle under it; a miss reports plotClicked with the point in plot
    // units.
    FDragged = HandleAt(event->position());
    if (FDragged >= 0) {
        update();
        Q_EMIT handlePressed(FDragged);
    } else {
        Q_EMIT plotClicked(ToPlot(event->position()));
    }
}

void TFilterGraph::mouseMoveEvent(QMouseEvent* event)
{
    // Moves without a dragged handle, or without the left button held, go to QWidget.
    if (FDragged < 0 || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    QPointF pos = ToPlot(event->position());
    // The position is clamped to the axes, so a dragged handle never leaves the plot.
    pos.setX(std::clamp(pos.x(), FX.Min, FX.Max));
    pos.setY(std::clamp(pos.y(), FY.Min, FY.Max));
    Q_EMIT handleDragged(FDragged, pos);
}

void TFilterGraph::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || FDragged < 0)
        return QWidget::mouseReleaseEvent(event);
    const int h = FDragged;
    // FDragged is cleared before the signal, so handlers already see no drag in progress.
    FDragged = -1;
    update();
    Q_EMIT handleReleased(h);
}


void TFilterGraph::CancelDrag()
{
    // After a cancel, later moves emit nothing and the release goes to QWidget without emitting
    // handleReleased.
    if (FDragged < 0)
        return;
    FDragged = -1;
    update();
}
