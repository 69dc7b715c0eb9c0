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
#include <ctime>

namespace {
// Process CPU time: the machine is shared, and wall time there counts other programs' turns.
class TCpuTimer {
public:
    void start() { FStart = now(); }
    void restart() { FStart = now(); }
    qint64 nsecsElapsed() const { return now() - FStart; }

private:
    static qint64 now()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    qint64 FStart = 0;
};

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
    TCpuTimer t;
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

// Paints what update() asked for, as the event loop does next.
void paintPending()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

struct TPaintRow {
    double Incremental = 0; // as the program does it: the changed parts only
    double Full = 0;        // both graphs repainted whole every step
};

TPaintRow mouseToPaint()
{
    TEq eq;
    TEQGraphParam graph;
    graph.SetSource({[] { return 5; }, [&](int k) { return eq.Bands[size_t(k)].get(); }, [&] { return eq.Curve(); }, {}, {}});
    graph.resize(900, 450);
    TFilterGraph response;
    response.resize(900, 450);
    for (int c = 0; c < 8; ++c)
        response.SetSeries(response.AddSeries(QColor::fromHsv(c * 40, 255, 255), 1), channelCurve(c));
    graph.show();
    response.show();
    QTest::qWaitForWindowExposed(&graph);
    QTest::qWaitForWindowExposed(&response);
    auto changedChannel = [&] {
        std::vector<QPointF> out = eq.Curve();
        for (QPointF& p : out)
            p.ry() -= 6; // the changed channel: its EQ sum under its other blocks
        return out;
    };
    QTest::mousePress(&graph, Qt::LeftButton, {}, graph.ToWidget(graph.Handle(graph.FrequencyHandleOf(2))).toPoint());
    // One step first: the changed curves become the live ones over the cached layers.
    QTest::mouseMove(&graph, graph.ToWidget({freqAt(0), gainAt(0)}).toPoint());
    graph.FlushCurve();
    response.SetSeries(5, changedChannel());
    paintPending();

    TPaintRow row;
    const int paintsBefore = graph.PaintCount() + response.PaintCount();
    double area = 0;
    TCpuTimer t;
    t.start();
    for (int i = 1; i <= Steps; ++i) {
        QTest::mouseMove(&graph, graph.ToWidget({freqAt(i), gainAt(i)}).toPoint()); // model step, band's handles
        graph.FlushCurve();                                                          // what the curve timer does
        response.SetSeries(5, changedChannel());                                     // "Complete Response"
        paintPending();
        area += double(graph.LastPaintRect().width() * graph.LastPaintRect().height()) / (900.0 * 450.0);
    }
    row.Incremental = double(t.nsecsElapsed()) / Steps / 1e3;
    std::printf("paints during %d steps: %d (both graphs), mean repainted part of the EQ graph %.0f %%\n", Steps,
                graph.PaintCount() + response.PaintCount() - paintsBefore, 100 * area / Steps);
    std::printf("cache builds: EQ graph %d, response chart %d\n", graph.CacheBuilds(), response.CacheBuilds());

    // Where the time goes, each part alone.
    TCpuTimer split;
    split.restart();
    for (int i = 1; i <= Steps; ++i)
        QTest::mouseMove(&graph, graph.ToWidget({freqAt(i), gainAt(i)}).toPoint());
    const double moveOnly = double(split.nsecsElapsed()) / Steps / 1e3;
    paintPending();
    split.restart();
    qint64 inMove = 0, inCurve = 0, inPaint = 0;
    for (int i = 1; i <= Steps; ++i) {
        TCpuTimer part;
        part.start();
        QTest::mouseMove(&graph, graph.ToWidget({freqAt(i), gainAt(i)}).toPoint());
        inMove += part.nsecsElapsed();
        part.restart();
        graph.FlushCurve();
        inCurve += part.nsecsElapsed();
        part.restart();
        paintPending();
        inPaint += part.nsecsElapsed();
    }
    const double eqStep = double(split.nsecsElapsed()) / Steps / 1e3;
    std::printf("EQ step parts (us): move %.1f, curve %.1f, paint %.1f\n", inMove / Steps / 1e3,
                inCurve / Steps / 1e3, inPaint / Steps / 1e3);
    split.restart();
    for (int i = 1; i <= Steps; ++i) {
        response.SetSeries(5, changedChannel());
        paintPending();
    }
    const double respStep = double(split.nsecsElapsed()) / Steps / 1e3;
    std::printf("split (us): mouse move, model and handles %.1f; that plus the EQ curve and its paint %.1f; "
                "response curve set and painted %.1f\n", moveOnly, eqStep, respStep);

    // The same steps painting both graphs whole.
    t.restart();
    for (int i = 1; i <= Steps; ++i) {
        QTest::mouseMove(&graph, graph.ToWidget({freqAt(i), gainAt(i)}).toPoint());
        graph.FlushCurve();
        response.SetSeries(5, changedChannel());
        graph.repaint();
        response.repaint();
    }
    row.Full = double(t.nsecsElapsed()) / Steps / 1e3;
    QTest::mouseRelease(&graph, Qt::LeftButton);
    return row;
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
    TCpuTimer t;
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
    const double a = modelOnly();
    const TPaintRow row = mouseToPaint();
    const double c = chartView();
    const double b = row.Incremental;
    std::printf("| step | microseconds |\n|---|---:|\n");
    std::printf("| (1) model only | %.1f |\n", a);
    std::printf("| (2) mouse to painted EQ graph and response chart | %.1f |\n", b);
    std::printf("| (2') the same, both graphs repainted whole | %.1f |\n", row.Full);
    std::printf("| (3) same curves in a QChartView | %.1f |\n", c);
    std::printf("(2)/(1) = %.1f (goal <= 10), (2)/(3) = %.2f (goal <= 0.5)\n", b / a, b / c);
    return 0;
}
