#include "models/model_types.h"
#include "tools/testtypes/test_device_types.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plandek 2"));
    RegisterDeviceModels();
    RegisterTestDeviceTypesOnRequest();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Plandek 2"));
    auto* label = new QLabel(QStringLiteral("No project open."), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1024, 700);
    window.show();
    // PLANDEK_QUIT_AFTER_MS lets scripts open the window, look at it and close it cleanly.
    bool ok = false;
    int quitAfter = qEnvironmentVariableIntValue("PLANDEK_QUIT_AFTER_MS", &ok);
    if (ok && quitAfter > 0)
        QTimer::singleShot(quitAfter, &window, &QMainWindow::close);
    return app.exec();
}
