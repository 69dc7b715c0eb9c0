// A band drag step on an equalizer of five bands over the 48 kHz grid of 1000 points:
//  (1) model only: the drag rule on the section and the summed curve brought up to date;
//  (2) the same step from the mouse event to the painted EQ graph and a response chart of
//      eight channel curves of 1000 points, one of which changes;
//  (3) the same curves in a QChartView (replace() of the changed series, then a repaint).
// Run with QT_QPA_PLATFORM=offscreen.
#include "app/eqgraphparam.h"
#include "app/model/globals_intf.h"
#include "dsp/eq_graph_rules.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QTest>
#include <QValueAxis>

#include <cmath>
#include <cstdio>

namespace {
constexpr int Points = 1000;
constexpr int Steps = 400;

struct TEq {
    std::vector<Ref<ISOS>> Bands;
    Ref<IFrequencyHandler> Grid = NewFrequencyHandler(48000, Points);
    std::vector<float> DB = std::vector<float>(Points, 0.0f), Phase = std::vector<float>(Points, 0.0f);
    TEq()
    {
        for (int k = 0; k < 5; ++k) {
            Bands.push_back(NewSOS());
            Bands.back()->SetFSample(48000);
            Bands.back()->LoadValues(FPeak, EqDefaultBandFrequency(k, 5), 0, 2);
            Bands.back()->AggregateResponse(*Grid, false, Phase, DB);
        }
        // The sum follows each change: the old response out before, the new one in after.
        for (auto& b : Bands) {
            b->SetOnBeforeChange([this](ISOS& s) { s.AggregateResponse(*Grid, true, Phase, DB); });
            b->SetOnChange([this](ISOS& s) { s.AggregateResponse(*Grid, false, Phase, DB); });
        }
    }
    std::vector<QPointF> Curve() const
    {
        std::vector<QPointF> pts(Points);
        for (int i = 0; i < Points; ++i)
            pts[size_t(i)] = {Grid->getResponseFrec(i), DB[size_t(i)]};
        return pts;
    }
};

double gainAt(int step) { return 6 * std::sin(step * 0.05); }
double freqAt(int step) { return 1000 * std::pow(2.0, std::sin(step * 0.03)); }

double modelOnly()
{
    TEq eq;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < Steps; ++i)
        EqDragFrequencyHandle(*eq.Bands[2], 2, 5, float(freqAt(i)), float(gainAt(i)));
    return double(t.nsecsElapsed()) / Steps / 1e3;
}

std::vector<QPointF> channelCurve(int c)
{
    std::vector<QPointF> pts(Points);
    for (int i = 0; i < Points; ++i) {
        const double f = 20 * std::pow(1000.0, double(i) / (Points - 1));
        pts[size_t(i)] = {f, -30 + 6 * c + 3 * std::sin(std::log(f) * (c + 1))};
    }
    return pts;
}

double mouseToPaint()
{
    TEq eq;
    TEQGraphParam graph;
    graph.SetSource({[] { return 5; }, [&](int k) { return eq.Bands[size_t(k)].get(); }, [&] { return eq.Curve(); }, {}});
    graph.resize(900, 450);
    TFilterGraph response;
    response.resize(900, 450);
    for (int c = 0; c < 8; ++c)
        response.SetSeries(response.AddSeries(QColor::fromHsv(c * 40, 255, 255), 1), channelCurve(c));
    graph.show();
    response.show();
    QTest::qWaitForWindowExposed(&graph);
    QTest::qWaitForWindowExposed(&response);
    QTest::mousePress(&graph, Qt::LeftButton, {}, graph.ToWidget(graph.Handle(graph.FrequencyHandleOf(2))).toPoint());
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < Steps; ++i) {
        QTest::mouseMove(&graph, graph.ToWidget({freqAt(i), gainAt(i)}).toPoint());
        graph.ReloadNow(); // the curve at once, as the delayed redraw does
        std::vector<QPointF> out = eq.Curve();
        for (QPointF& p : out)
            p.ry() -= 6; // the changed channel: its EQ sum under its other blocks
        response.SetSeries(5, std::move(out));
        graph.repaint();
        response.repaint();
    }
    const double us = double(t.nsecsElapsed()) / Steps / 1e3;
    std::printf("cache builds during %d steps: EQ graph %d, response chart %d\n", Steps, graph.CacheBuilds(),
                response.CacheBuilds());
    QElapsedTimer split;
    split.start();
    for (int i = 0; i < Steps; ++i)
        QTest::mouseMove(&graph, graph.ToWidget({freqAt(i), gainAt(i)}).toPoint());
    const double moveOnly = double(split.nsecsElapsed()) / Steps / 1e3;
    split.restart();
    for (int i = 0; i < Steps; ++i)
        graph.repaint();
    const double eqPaint = double(split.nsecsElapsed()) / Steps / 1e3;
    split.restart();
    for (int i = 0; i < Steps; ++i) {
        response.SetSeries(5, channelCurve(i % 8));
        response.repaint();
    }
    const double respPaint = double(split.nsecsElapsed()) / Steps / 1e3;
    graph.SetSeriesWidth(0, 1);
    graph.repaint();
    split.restart();
    for (int i = 0; i < Steps; ++i)
        graph.repaint();
    std::printf("EQ graph repaint with a curve 1 pixel wide: %.1f us\n", double(split.nsecsElapsed()) / Steps / 1e3);
    std::printf("split (us): mouse move and model %.1f, EQ graph repaint %.1f, response set and repaint %.1f\n",
                moveOnly, eqPaint, respPaint);
    QTest::mouseRelease(&graph, Qt::LeftButton);
    return us;
}

double chartView()
{
    TEq eq;
    auto* chart = new QChart;
    std::vector<QLineSeries*> series;
    auto* x = new QLogValueAxis;
    x->setRange(20, 20000);
    auto* y = new QValueAxis;
    y->setRange(-40, 24);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (int c = 0; c < 9; ++c) {
        auto* s = new QLineSeries;
        const std::vector<QPointF> pts = c < 8 ? channelCurve(c) : eq.Curve();
        s->replace(QList<QPointF>(pts.begin(), pts.end()));
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        series.push_back(s);
    }
    chart->legend()->hide();
    QChartView view(chart);
    view.resize(900, 900);
    view.show();
    QTest::qWaitForWindowExposed(&view);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < Steps; ++i) {
        EqDragFrequencyHandle(*eq.Bands[2], 2, 5, float(freqAt(i)), float(gainAt(i)));
        std::vector<QPointF> pts = eq.Curve();
        series[8]->replace(QList<QPointF>(pts.begin(), pts.end()));
        for (QPointF& p : pts)
            p.ry() -= 6;
        series[5]->replace(QList<QPointF>(pts.begin(), pts.end()));
        view.repaint();
    }
    return double(t.nsecsElapsed()) / Steps / 1e3;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const double a = modelOnly(), b = mouseToPaint(), c = chartView();
    std::printf("| step | microseconds |\n|---|---:|\n");
    std::printf("| (1) model only | %.1f |\n", a);
    std::printf("| (2) mouse to painted EQ graph and response chart | %.1f |\n", b);
    std::printf("| (3) same curves in a QChartView | %.1f |\n", c);
    std::printf("(2)/(1) = %.1f (goal <= 10), (2)/(3) = %.2f (goal <= 0.5)\n", b / a, b / c);
    return 0;
}
