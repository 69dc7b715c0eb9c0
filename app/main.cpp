#include "app/app_start.h"
#include "app/formmain.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plandek 2"));
    TAppArgs args = TAppArgs::Parse(QCoreApplication::arguments());
    int result = 0;
    {
        TAppSession session(args);
        session.Start();
        // PLANDEK_QUIT_AFTER_MS lets scripts open the window, look at it and close it cleanly.
        bool ok = false;
        int quitAfter = qEnvironmentVariableIntValue("PLANDEK_QUIT_AFTER_MS", &ok);
        if (ok && quitAfter > 0)
            QTimer::singleShot(quitAfter, session.Main(), &QWidget::close);
        result = app.exec();
    }
    return result;
}
