#include "app/filtergraph.h"

#include "app/model/globals_intf.h"

#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int MarginLeft = 38;
constexpr int MarginRight = 16;
constexpr int MarginRightPhase = 38;
constexpr int MarginTop = 10;
constexpr int MarginBottom = 20;
constexpr int HitSlack = 3;

QColor chartBackground(const QWidget* w)
{
    const QVariant v = w->property("chartBackground");
    return v.isValid() ? v.value<QColor>() : QColor::fromRgba(GraphChartBackground);
}

QString frequencyLabel(double f)
{
    return f >= 1000 ? QString::number(f / 1000) + "k" : QString::number(f);
}

// The steps of a linear axis: about eight labels.
double niceStep(double range)
{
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
    setMouseTracking(false);
    setMinimumSize(160, 100);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (IGraphPainter* gp = GraphPainter())
        gp->PaintChart(this);
}

void TFilterGraph::SetXAxis(double min, double max, bool log)
{
    if (!(max > min) || (log && !(min > 0)))
        return;
    FX = {min, max, log};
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
    if (max > min)
        FPhase = {min, max, false};
    invalidateCache();
}

int TFilterGraph::AddSeries(QColor color, int width, bool onPhaseAxis)
{
    FSeries.push_back({{}, color, std::max(1, width), true, onPhaseAxis});
    invalidateCache();
    return int(FSeries.size()) - 1;
}

void TFilterGraph::SetSeries(int index, std::vector<QPointF> points)
{
    if (index < 0 || index >= int(FSeries.size()))
        return;
    TSeries& s = FSeries[size_t(index)];
    s.Points.clear();
    s.Points.reserve(points.size());
    for (QPointF pt : points) {
        // A point without a place on the x axis cannot be drawn at all.
        if (!std::isfinite(pt.x()) || (FX.Log && !(pt.x() > 0)))
            continue;
        s.Points.push_back(clampPoint(pt, s.Phase));
    }
    touchSeries(index);
}

QPointF TFilterGraph::clampPoint(QPointF pt, bool phase) const
{
    const TAxis& a = phase ? FPhase : FY;
    // Off-scale values are kept a little beyond the frame so the line leaves it at the right
    // slope, but never so far that the painter's fixed-point coordinates overflow.
    const double span = a.Max - a.Min;
    const double lo = a.Min - span, hi = a.Max + span;
    // A non-finite value (a silent band is -inf dB) sits on the edge of the frame.
    double y = pt.y();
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
    static const std::vector<QPointF> none;
    return index >= 0 && index < int(FSeries.size()) ? FSeries[size_t(index)].Points : none;
}

void TFilterGraph::ClearSeries()
{
    FSeries.clear();
    FHot = -1;
    invalidateCache();
}

int TFilterGraph::AddHandle(QPointF plotPos, QColor color, int radius)
{
    FHandles.push_back({plotPos, color, std::max(2, radius), true});
    update();
    return int(FHandles.size()) - 1;
}

void TFilterGraph::SetHandle(int index, QPointF plotPos)
{
    if (index < 0 || index >= int(FHandles.size()))
        return;
    FHandles[size_t(index)].Pos = plotPos;
    update();
}

void TFilterGraph::SetHandleVisible(int index, bool visible)
{
    if (index < 0 || index >= int(FHandles.size()))
        return;
    FHandles[size_t(index)].Visible = visible;
    update();
}

QPointF TFilterGraph::Handle(int index) const
{
    return index >= 0 && index < int(FHandles.size()) ? FHandles[size_t(index)].Pos : QPointF();
}

void TFilterGraph::ClearHandles()
{
    FHandles.clear();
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
    const int right = FPhaseVisible ? MarginRightPhase : MarginRight;
    return QRectF(MarginLeft, MarginTop, std::max(1, width() - MarginLeft - right),
                  std::max(1, height() - MarginTop - MarginBottom));
}

double TFilterGraph::mapX(double v) const
{
    const QRectF r = PlotRect();
    const double t = FX.Log ? std::log(v / FX.Min) / std::log(FX.Max / FX.Min) : (v - FX.Min) / (FX.Max - FX.Min);
    return r.left() + t * r.width();
}

double TFilterGraph::mapY(double v, bool phase) const
{
    const QRectF r = PlotRect();
    const TAxis& a = phase ? FPhase : FY;
    return r.bottom() - (v - a.Min) / (a.Max - a.Min) * r.height();
}

QPointF TFilterGraph::ToWidget(QPointF plotPos) const { return {mapX(plotPos.x()), mapY(plotPos.y(), false)}; }

QPointF TFilterGraph::ToPlot(QPointF widgetPos) const
{
    const QRectF r = PlotRect();
    const double tx = (widgetPos.x() - r.left()) / r.width();
    const double ty = (r.bottom() - widgetPos.y()) / r.height();
    const double x = FX.Log ? FX.Min * std::pow(FX.Max / FX.Min, tx) : FX.Min + tx * (FX.Max - FX.Min);
    return {x, FY.Min + ty * (FY.Max - FY.Min)};
}

void TFilterGraph::invalidateCache()
{
    FCacheValid = false;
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

void TFilterGraph::drawSeries(QPainter& p, const TSeries& s) const
{
    if (!s.Visible || s.Points.empty())
        return;
    // A polyline in widget pixels; runs of points within one pixel column collapse to their
    // first, lowest, highest and last, which draws the same and keeps dense curves cheap.
    std::vector<QPointF> w;
    w.reserve(s.Points.size());
    for (QPointF pt : s.Points)
        w.push_back({mapX(pt.x()), mapY(pt.y(), s.Phase)});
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
    p.setPen(QPen(s.Color, 1, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
    for (int k = 0; k < s.Width; ++k) {
        const double dy = k - (s.Width - 1) / 2.0;
        p.translate(0, dy);
        p.drawPolyline(line.data(), int(line.size()));
        p.translate(0, -dy);
    }
}

void TFilterGraph::buildCache()
{
    const qreal dpr = devicePixelRatioF();
    FCache = QPixmap(size() * dpr);
    FCache.setDevicePixelRatio(dpr);
    FCache.fill(palette().color(backgroundRole()));
    QPainter p(&FCache);
    p.setRenderHint(QPainter::Antialiasing);
    const int round = property("chartRoundness").isValid() ? property("chartRoundness").toInt() : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(chartBackground(this));
    p.drawRoundedRect(QRectF(rect()), round, round);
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

void TFilterGraph::paintEvent(QPaintEvent*)
{
    ++FPaints;
    if (!FCacheValid || FCache.size() != size() * devicePixelRatioF())
        buildCache();
    QPainter p(this);
    p.drawPixmap(0, 0, FCache);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(PlotRect().adjusted(-8, -8, 8, 8));
    if (FHot >= 0 && FHot < int(FSeries.size())) {
        p.save();
        p.setClipRect(PlotRect());
        drawSeries(p, FSeries[size_t(FHot)]);
        p.restore();
    }
    for (size_t i = 0; i < FHandles.size(); ++i) {
        const THandle& h = FHandles[i];
        if (!h.Visible || !std::isfinite(h.Pos.x()) || !std::isfinite(h.Pos.y()))
            continue;
        const QPointF c = ToWidget(h.Pos);
        p.setPen(QPen(int(i) == FDragged ? Qt::white : QColor(0, 0, 0, 160), 1.5));
        p.setBrush(h.Color);
        p.drawEllipse(c, h.Radius, h.Radius);
    }
}

void TFilterGraph::resizeEvent(QResizeEvent* event)
{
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
    if (FDragged < 0 || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    QPointF pos = ToPlot(event->position());
    pos.setX(std::clamp(pos.x(), FX.Min, FX.Max));
    pos.setY(std::clamp(pos.y(), FY.Min, FY.Max));
    Q_EMIT handleDragged(FDragged, pos);
}

void TFilterGraph::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || FDragged < 0)
        return QWidget::mouseReleaseEvent(event);
    const int h = FDragged;
    FDragged = -1;
    update();
    Q_EMIT handleReleased(h);
}


void TFilterGraph::CancelDrag()
{
    if (FDragged < 0)
        return;
    FDragged = -1;
    update();
}
