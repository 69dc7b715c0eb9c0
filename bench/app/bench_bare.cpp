// The anchor of the start-up measure: a bare QMainWindow that reports its first paint the way
// the program does with PLANDEK_TRACE=1.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

class TFirstPaint : public QObject {
public:
    bool eventFilter(QObject* w, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !FDone) {
            FDone = true;
            QTimer::singleShot(0, [] {
                std::fprintf(stderr, "plandek: first-paint\n");
                std::fflush(stderr);
                QCoreApplication::quit();
            });
            w->removeEventFilter(this);
        }
        return false;
    }
    bool FDone = false;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("No project open."), &window));
    TFirstPaint filter;
    window.installEventFilter(&filter);
    window.showMaximized();
    return app.exec();
}
