// The plot widget: axes, clamping, handles, the cached layer and coalesced repaints.
#include "app/filtergraph.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "editor_test_util.h"

namespace {

std::vector<QPointF> flat(double dB, int n = 200)
{
    std::vector<QPointF> pts;
    for (int i = 0; i < n; ++i)
        pts.push_back({20 * std::pow(1000.0, double(i) / (n - 1)), dB});
    return pts;
}

QImage shot(TFilterGraph& g)
{
    QImage img(g.size(), QImage::Format_ARGB32_Premultiplied);
    g.render(&img);
    return img;
}

// Whether a pixel of about this colour lies in column x between rows y0 and y1.
bool colourInColumn(const QImage& img, int x, int y0, int y1, QColor c, int tolerance = 40)
{
    for (int y = std::max(0, y0); y <= std::min(img.height() - 1, y1); ++y) {
        const QColor p = img.pixelColor(x, y);
        if (std::abs(p.red() - c.red()) < tolerance && std::abs(p.green() - c.green()) < tolerance &&
            std::abs(p.blue() - c.blue()) < tolerance)
            return true;
    }
    return false;
}

TEST(FilterGraph, FrequencyAxisIsLogarithmicAndMapsBothWays)
{
    TFilterGraph g;
    g.resize(700, 300);
    const QRectF r = g.PlotRect();
    EXPECT_NEAR(g.ToWidget({20, -40}).x(), r.left(), 1e-9);
    EXPECT_NEAR(g.ToWidget({20, -40}).y(), r.bottom(), 1e-9);
    EXPECT_NEAR(g.ToWidget({20000, 24}).x(), r.right(), 1e-9);
    EXPECT_NEAR(g.ToWidget({20000, 24}).y(), r.top(), 1e-9);
    // One decade of three is a third of the width.
    EXPECT_NEAR(g.ToWidget({200, 0}).x(), r.left() + r.width() / 3, 1e-6);
    for (QPointF p : {QPointF(31.5, -12), QPointF(1000, 0), QPointF(15000, 20)}) {
        const QPointF back = g.ToPlot(g.ToWidget(p));
        EXPECT_NEAR(back.x() / p.x(), 1, 1e-9);
        EXPECT_NEAR(back.y(), p.y(), 1e-9);
    }
    // A linear x axis for transfer charts; nonsense axes are refused.
    g.SetXAxis(-60, 0, false);
    EXPECT_NEAR(g.ToWidget({-30, 0}).x(), r.left() + r.width() / 2, 1e-6);
    g.SetXAxis(0, 100, true);
    g.SetYAxis(5, 5);
    EXPECT_FALSE(g.XAxis().Log);
    EXPECT_EQ(g.YAxis().Min, -40);
}

TEST(FilterGraph, NonFinitePointsAreClampedOrDropped)
{
    TFilterGraph g;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const int s = g.AddSeries(Qt::yellow);
    g.SetSeries(s, {{20, -inf}, {50, inf}, {100, nan}, {200, 1e300}, {nan, 0}, {0, 0}, {-5, 0}, {inf, 0}, {1000, 3}});
    const auto& pts = g.SeriesPoints(s);
    ASSERT_EQ(pts.size(), 5u); // the points without a place on the log axis are gone
    for (QPointF p : pts) {
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        EXPECT_GE(p.y(), -40 - 64);
        EXPECT_LE(p.y(), 24 + 64);
    }
    EXPECT_EQ(pts[0].y(), -40);     // -inf dB lies on the bottom edge
    EXPECT_EQ(pts[1].y(), 24);      // +inf on the top one
    EXPECT_EQ(pts[2].y(), -40);     // NaN as silence
    EXPECT_EQ(pts[3].y(), 24 + 64); // far off-scale values stay just beyond the frame
    EXPECT_EQ(pts[4], QPointF(1000, 3));

    // A silent curve is drawn along the bottom edge, not lost.
    TFilterGraph h;
    h.resize(400, 240);
    const int q = h.AddSeries(QColor(255, 0, 255), 3);
    h.SetSeries(q, {{20, -inf}, {20000, -inf}});
    const QImage img = shot(h);
    const QRectF r = h.PlotRect();
    EXPECT_TRUE(colourInColumn(img, int(r.center().x()), int(r.bottom()) - 3, int(r.bottom()) + 1, QColor(255, 0, 255)));
}

TEST(FilterGraph, HandlesAreHitInPlotCoordinatesAfterAResize)
{
    TFilterGraph g;
    g.resize(600, 300);
    const int a = g.AddHandle({1000, 6}, Qt::red);
    const int b = g.AddHandle({1000, 6}, Qt::green); // on top of a
    const int c = g.AddHandle({100, -10}, Qt::blue);
    EXPECT_EQ(g.HandleAt(g.ToWidget({1000, 6})), b);
    g.SetHandleVisible(b, false);
    EXPECT_EQ(g.HandleAt(g.ToWidget({1000, 6})), a);
    EXPECT_EQ(g.HandleAt(g.ToWidget({100, -10}) + QPointF(5, 0)), c);
    EXPECT_EQ(g.HandleAt(g.ToWidget({100, -10}) + QPointF(12, 0)), -1);

    const QPointF before = g.ToWidget({100, -10});
    g.resize(900, 450);
    EXPECT_EQ(g.HandleAt(g.ToWidget({100, -10})), c);
    EXPECT_EQ(g.HandleAt(before), -1);
    // A handle at a non-finite place is never hit.
    g.SetHandle(a, {std::nan(""), 0});
    EXPECT_EQ(g.HandleAt(g.ToWidget({1000, 6})), -1);
}

TEST(FilterGraph, DragReportsPlotPositionsWithinTheAxes)
{
    TFilterGraph g;
    g.resize(600, 300);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    const int h = g.AddHandle({1000, 0}, Qt::red);
    QSignalSpy pressed(&g, &TFilterGraph::handlePressed), dragged(&g, &TFilterGraph::handleDragged),
        released(&g, &TFilterGraph::handleReleased), clicked(&g, &TFilterGraph::plotClicked);

    QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget({1000, 0}).toPoint());
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed[0][0].toInt(), h);
    EXPECT_EQ(g.DraggedHandle(), h);
    const QPointF target = g.ToWidget({2000, 6});
    QTest::mouseMove(&g, target.toPoint());
    ASSERT_EQ(dragged.count(), 1);
    const QPointF p = dragged[0][1].toPointF();
    EXPECT_NEAR(p.x(), 2000, 2000 * 0.02); // within a pixel
    EXPECT_NEAR(p.y(), 6, 0.5);
    // Beyond the frame the position stops at the axes.
    QTest::mouseMove(&g, QPoint(g.width() + 50, -50));
    ASSERT_EQ(dragged.count(), 2);
    EXPECT_DOUBLE_EQ(dragged[1][1].toPointF().x(), 20000);
    EXPECT_DOUBLE_EQ(dragged[1][1].toPointF().y(), 24);
    QTest::mouseRelease(&g, Qt::LeftButton, {}, QPoint(g.width() - 1, 1));
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(g.DraggedHandle(), -1);

    // A cancelled drag ignores the rest of the gesture.
    QTest::mousePress(&g, Qt::LeftButton, {}, g.ToWidget({1000, 0}).toPoint());
    g.CancelDrag();
    QTest::mouseMove(&g, target.toPoint());
    QTest::mouseRelease(&g, Qt::LeftButton, {}, target.toPoint());
    EXPECT_EQ(dragged.count(), 2);
    EXPECT_EQ(released.count(), 1);
    // A press away from the handles is a click on the plot.
    QTest::mouseClick(&g, Qt::LeftButton, {}, g.ToWidget({50, -30}).toPoint());
    EXPECT_EQ(clicked.count(), 1);
}

TEST(FilterGraph, ChangingOneCurveReusesTheCachedLayerAndLooksTheSame)
{
    // Eight curves at different levels; curve 3 moves as in a drag.
    auto fill = [](TFilterGraph& g) {
        g.resize(900, 450);
        for (int i = 0; i < 8; ++i)
            g.SetSeries(g.AddSeries(QColor::fromHsv(i * 40, 255, 255), 2), flat(-35 + 7 * i));
    };
    TFilterGraph g;
    fill(g);
    shot(g);
    const int builds = g.CacheBuilds();
    for (int step = 0; step < 10; ++step) {
        g.SetSeries(3, flat(-14 + step * 0.5));
        shot(g);
    }
    // The first change of curve 3 takes it out of the cache; the nine others reuse it.
    EXPECT_EQ(g.CacheBuilds(), builds + 1);
    const QImage cached = shot(g);

    TFilterGraph fresh;
    fill(fresh);
    fresh.SetSeries(3, flat(-14 + 9 * 0.5));
    EXPECT_EQ(cached, shot(fresh));

    // Another curve changing, a hidden curve and a resize rebuild the layer.
    g.SetSeries(5, flat(0));
    shot(g);
    EXPECT_EQ(g.CacheBuilds(), builds + 2);
    g.SetSeriesVisible(3, false);
    const QImage hidden = shot(g);
    const QRectF r = g.PlotRect();
    const int x = int(r.center().x());
    EXPECT_FALSE(colourInColumn(hidden, x, int(g.ToWidget({1000, -14 + 4.5}).y()) - 1,
                                int(g.ToWidget({1000, -14 + 4.5}).y()) + 1, QColor::fromHsv(120, 255, 255)));
    g.SetSeriesVisible(3, true);
    g.SetSeriesWidth(3, 3);
    EXPECT_EQ(g.SeriesWidth(3), 3);
    EXPECT_TRUE(colourInColumn(shot(g), x, int(g.ToWidget({1000, -14 + 4.5}).y()) - 2,
                               int(g.ToWidget({1000, -14 + 4.5}).y()) + 2, QColor::fromHsv(120, 255, 255), 70));
}

TEST(FilterGraph, ADragPaintsOnlyWhereTheCurveMovedAndTheWindowMatchesAFullDraw)
{
    // A bump at 1 kHz that grows, as a band dragged up; two other curves stay.
    auto bump = [](double gain, int n = 400) {
        std::vector<QPointF> pts;
        for (int i = 0; i < n; ++i) {
            const double f = 20 * std::pow(1000.0, double(i) / (n - 1));
            const double x = std::log2(f / 1000);
            pts.push_back({f, gain * std::exp(-x * x * 4)});
        }
        return pts;
    };
    auto fill = [&](TFilterGraph& g) {
        g.resize(800, 400);
        g.SetSeries(g.AddSeries(Qt::yellow, 1), flat(-20));
        g.SetSeries(g.AddSeries(Qt::cyan, 2), bump(0));
        g.SetSeries(g.AddSeries(Qt::magenta, 1), flat(10));
        g.AddHandle({1000, 0}, Qt::red, 6);
    };
    TFilterGraph g;
    fill(g);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    g.SetSeries(1, bump(0.5)); // curve 1 becomes the live one
    QTest::qWait(20);
    for (int step = 1; step <= 10; ++step) {
        g.SetSeries(1, bump(1.5 * step));
        g.SetHandle(0, {1000, 1.5 * step});
        const int paints = g.PaintCount();
        ASSERT_TRUE(waitUntil([&] { return g.PaintCount() > paints; }, 2000));
        const QRect r = g.LastPaintRect();
        // Two octaves around 1 kHz, not the whole plot.
        EXPECT_LT(r.width(), g.width() / 2) << step;
        EXPECT_TRUE(r.contains(g.ToWidget({1000, 1.5 * step}).toPoint())) << step;
    }
    // What the window shows after ten partial paints is what one full draw gives.
    const QImage window = g.screen()->grabWindow(g.winId()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    TFilterGraph fresh;
    fill(fresh);
    fresh.SetSeries(1, bump(15));
    fresh.SetHandle(0, {1000, 15});
    ASSERT_EQ(window.size(), g.size());
    const QImage full = shot(fresh);
    // Alike but for antialiasing noise (the rasterizer's coverage depends a little on the whole
    // path): a stale stretch of curve or handle would differ by far more.
    int worst = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x) {
            const QRgb a = full.pixel(x, y), b = window.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            worst = std::max(worst, d);
        }
    EXPECT_LE(worst, 8);
}

TEST(FilterGraph, RepaintsAreCoalesced)
{
    TFilterGraph g;
    g.resize(600, 300);
    const int s = g.AddSeries(Qt::cyan);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    QTest::qWait(20);
    const int before = g.PaintCount();
    for (int i = 0; i < 50; ++i) {
        g.SetSeries(s, flat(i * 0.1));
        g.SetHandle(g.AddHandle({1000, 0}, Qt::red), {1000, i * 0.1});
    }
    ASSERT_TRUE(waitUntil([&] { return g.PaintCount() > before; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(g.PaintCount(), before + 1);
}

} // namespace
