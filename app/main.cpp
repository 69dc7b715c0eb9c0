#include "app/app_start.h"
#include "app/formmain.h"
#include "app/model/model_setup.h"
#include "app/model/plandek_options.h"
#include "app/tools/tools_start.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    // The settings come first: with acceleration off the toolkit renders in software, which
    // must be chosen before the application object exists.
    TPlandekOptions options;
    if (!options.GetEnableHardwareAcceleration())
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plandek 2"));
    bool templateOnly = false;
    RegisterMainTemplateWindows();
    const int templateResult = HandleLanTemplate(QCoreApplication::arguments(), &templateOnly);
    if (templateOnly)
        return templateResult;
    // Presets of the models are captured when an instance becomes unmodified.
    ConnectPresetCapture();
    TAppArgs args = TAppArgs::Parse(QCoreApplication::arguments());
    int result = 0;
    {
        TAppSession session(args, &options);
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
