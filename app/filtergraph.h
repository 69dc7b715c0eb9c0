#pragma once
// The plot widget of response and transfer curves, drawn with QPainter. A drag repaints only the
// curve that moves: the background, the grid and every other curve stay in a cached pixmap.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <map>
#include <tuple>
#include <vector>

class TFilterGraph : public QWidget {
    Q_OBJECT
public:
    // A frequency plot: log axis 20..20000 Hz, -40..+24 dB.
    explicit TFilterGraph(QWidget* parent = nullptr);

    struct TAxis {
        double Min = 0;
        double Max = 1;
        bool Log = false;
    };
    void SetXAxis(double min, double max, bool log);
    void SetYAxis(double min, double max);
    // A second value axis on the right (phase, -180..180 degrees by default).
    void SetPhaseAxisVisible(bool visible, double min = -180, double max = 180);
    TAxis XAxis() const { return FX; }
    TAxis YAxis() const { return FY; }

    // Curves. Points are in plot units; non-finite or off-scale values are clamped so a silent
    // band (-inf dB) lies along the bottom instead of breaking the line.
    int AddSeries(QColor color, int width = 1, bool onPhaseAxis = false);
    int SeriesCount() const { return int(FSeries.size()); }
    void SetSeries(int index, std::vector<QPointF> points);
    void SetSeriesVisible(int index, bool visible);
    void SetSeriesWidth(int index, int width);
    void SetSeriesColor(int index, QColor color);
    bool SeriesVisible(int index) const;
    int SeriesWidth(int index) const;
    // The points as drawn (after clamping), for checks.
    const std::vector<QPointF>& SeriesPoints(int index) const;
    void ClearSeries();

    // Handles: small discs at plot positions the user can drag.
    int AddHandle(QPointF plotPos, QColor color, int radius = 5);
    int HandleCount() const { return int(FHandles.size()); }
    void SetHandle(int index, QPointF plotPos);
    void SetHandleVisible(int index, bool visible);
    QPointF Handle(int index) const;
    void ClearHandles();
    // The topmost visible handle within its radius (plus a margin) of a widget point, or -1.
    int HandleAt(QPointF widgetPos) const;
    int DraggedHandle() const { return FDragged; }
    // Ends a drag early: later moves and the release of that press are ignored.
    void CancelDrag();

    // Mapping between plot units and widget pixels, for the current size.
    QRectF PlotRect() const;
    QPointF ToWidget(QPointF plotPos) const;
    QPointF ToPlot(QPointF widgetPos) const;

    // Paint counters, for checks that repaints are coalesced and the cache is reused.
    int PaintCount() const { return FPaints; }
    int CacheBuilds() const { return FCacheBuilds; }
    // The part the last paint drew.
    QRect LastPaintRect() const { return FLastPaint; }

Q_SIGNALS:
    void handlePressed(int handle);
    // A drag step, in plot units, within the axes.
    void handleDragged(int handle, QPointF plotPos);
    void handleReleased(int handle);
    // A press away from every handle.
    void plotClicked(QPointF plotPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct TSeries {
        std::vector<QPointF> Points;
        QColor Color;
        int Width = 1;
        bool Visible = true;
        bool Phase = false;
        // Of the curve drawn live: where each point was when its part of the widget was last
        // painted (widget pixels), so small moves that never got painted add up.
        std::vector<QPointF> Shown;
        // Widget x of each point for the plot rectangle WXPlot (the grid rarely changes).
        mutable std::vector<double> WX;
        mutable QRectF WXPlot;
    };
    struct THandle {
        QPointF Pos;
        QColor Color;
        int Radius = 5;
        bool Visible = true;
    };
    void invalidateCache();
    void touchSeries(int index);
    // The part of the widget a changed hot curve needs drawn again: where its old and new points
    // differ, with their neighbours; empty when it looks the same.
    QRect changedRect(const TSeries& s) const;
    void markShown(TSeries& s, const QRect& painted) const;
    QRect handleRect(const THandle& h) const;
    const std::vector<double>& widgetX(const TSeries& s) const;
    // A handle drawn once into a small pixmap per look, then blitted.
    const QPixmap& handleSprite(const THandle& h, bool dragged) const;
    // Asks for a part to be painted again. The parts asked for before the paint are kept as one
    // rectangle: a clip of several rectangles makes the painter take its slow path.
    void updatePart(const QRect& r);
    QPointF toWidget(QPointF plotPos, bool phase) const { return {mapX(plotPos.x()), mapY(plotPos.y(), phase)}; }
    void buildCache();
    void drawGrid(class QPainter& p) const;
    // Only the points between xFrom and xTo (widget pixels) and one beyond each end.
    void drawSeries(class QPainter& p, const TSeries& s, double xFrom = -1e9, double xTo = 1e9) const;
    double mapX(double v) const;
    double mapY(double v, bool phase) const;
    QPointF clampPoint(QPointF p, bool phase) const;

    TAxis FX{20, 20000, true};
    TAxis FY{-40, 24, false};
    TAxis FPhase{-180, 180, false};
    bool FPhaseVisible = false;
    std::vector<TSeries> FSeries;
    std::vector<THandle> FHandles;
    QPixmap FCache;
    bool FCacheValid = false;
    int FHot = -1; // the series drawn live over the cache
    int FDragged = -1;
    int FPaints = 0;
    int FCacheBuilds = 0;
    QRect FLastPaint;
    QRect FPending;
    mutable std::map<std::tuple<QRgb, int, bool>, QPixmap> FSprites;
};
