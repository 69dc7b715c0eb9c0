// The tools keep the user interface responsive: ticks of a 5 ms timer in 2 s while an update
// check reads a trickled document and while a report goes to a slow mail sink, against the idle
// timer; and the cost of loading a large translation file against a plain parse of it.
// Run through run.py, which starts the loopback servers.
#include "app/model/localizer3.h"
#include "app/model/report_mail.h"
#include "app/model/update_check.h"
#include "core/xml_intf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Counts ticks of a 5 ms timer during a 2 s nested event loop. start runs after the timer starts
// and before the loop, so any work it does synchronously, and any long event it posts, costs
// ticks; an empty function measures the idle count.
int ticksDuring(const std::function<void()>& start)
{
    int ticks = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    QEventLoop loop;
    // The single shot is bound to the loop and ends exec after 2 s, whatever start has begun.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    tick.start();
    if (start)
        start();
    loop.exec();
    return ticks;
}

// Runs f runs times, sorts the times and takes the middle one: with 5 runs, index 2. runs must be
// at least 1.
double medianMs(const std::function<void()>& f, int runs = 5)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer e;
        e.start();
        f();
        t.push_back(double(e.nsecsElapsed()) / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString url = args.value(args.indexOf(QStringLiteral("--url")) + 1);
    const QString relay = args.value(args.indexOf(QStringLiteral("--relay")) + 1);

    // The idle count is taken first, in the same process, as the anchor for both timer ratios.
    const int idle = ticksDuring({});
    QNetworkAccessManager nam;
    TUpdateCheck check(&nam);
    TUpdateResult result;
    check.OnFinished = [&](const TUpdateResult& r) { result = r; };
    const int update = ticksDuring([&] { check.Start(QUrl(url), QStringLiteral("2.1.0.1")); });
    QElapsedTimer waited;
    waited.start();
    // The check may outlive the 2 s window; events are pumped up to 20 s more so the result is
    // final before it is printed.
    while (check.IsRunning() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    TReportSender sender;
    TMailResult mail;
    bool mailDone = false;
    sender.OnFinished = [&](const TMailResult& r) { mail = r; mailDone = true; };
    // mailDone is set only by the callback; the loop below waits up to 30 s for it.
    const int report = ticksDuring([&] { sender.Send({QStringLiteral("bench"), QStringLiteral("text"), false}, relay); });
    waited.restart();
    while (!mailDone && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    TTranslationManager m;
    for (int l = 0; l < 10; ++l)
        m.AddLanguage(QStringLiteral("lang%1").arg(l));
    for (int i = 0; i < 5000; ++i) {
        TTranslation* t = m.ResourceStrings().Add(QStringLiteral("Message number %1 of the program, with some words.").arg(i));
        for (int l = 0; l < 10; ++l)
            t->SetTranslation(l, QStringLiteral("Mensaje %1 en el idioma %2").arg(i).arg(l));
    }
    // The document is built and saved once; both timings below read the same bytes.
    const QByteArray lan = m.SaveToBytes();
    // The plain parse is the anchor: load covers that parse plus building the translation tables,
    // and its goal is at most 1.5 times it.
    const double parse = medianMs([&] { NewXMLNode()->LoadFromBytes(lan); });
    const double load = medianMs([&] {
        TTranslationManager n;
        n.LoadFromBytes(lan);
    });

    std::printf("| Measure | Value | Anchor, same run | Ratio | Goal |\n|---|---|---|---|---|\n");
    std::printf("| 5 ms timer ticks in 2 s during an update check of a trickled 1,000 KiB document (%s) | %d | idle %d | %.2f | >= 0.9 |\n",
                result.Result == TUpdateResult::Failed ? qPrintable(result.Error) : "read", update, idle, double(update) / idle);
    std::printf("| 5 ms timer ticks in 2 s while a report goes to a slow sink (%s) | %d | idle %d | %.2f | >= 0.9 |\n",
                mail.Ok ? "sent" : qPrintable(mail.Cause), report, idle, double(report) / idle);
    std::printf("| loading a .lan of 5,000 strings in 10 languages (%lld KiB) | %.1f ms | plain XML parse %.1f ms | %.2f | <= 1.5 |\n",
                qlonglong(lan.size() / 1024), load, parse, load / parse);
    return 0;
}
