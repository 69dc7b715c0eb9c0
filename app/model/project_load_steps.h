#pragma once
// Loading a project file in steps on the event loop: the first turn reads and parses the file,
// each later turn builds the next elements of the tree for about one time slice, so the window
// repaints, the progress rises and closing the progress window cancels. The result is what
// ReadProjectFile gives for the same file; plandek-cli keeps the one-call load.

#include "app/model/project_file.h"
#include "core/progress_manager.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>

struct TProjectLoadTiming {
    // Work per event-loop turn before the loader yields (at least one element).
    int SliceMs = 15;
};

class TSteppedProjectLoad final : public QObject {
    Q_OBJECT
public:
    explicit TSteppedProjectLoad(QString fileName, TProjectLoadTiming timing = {}, QObject* parent = nullptr);
    ~TSteppedProjectLoad() override;

    // Takes the progress ticket and schedules the first step.
    void Start();
    bool Running() const { return FRunning; }
    QString FileName() const { return FFileName; }

    // After finished(): the projects built (none when cancelled), or the error's text.
    TProjectFileContent& Content() { return FContent; }
    bool Failed() const { return !FError.isEmpty(); }
    QString Error() const { return FError; }

Q_SIGNALS:
    void finished();

private:
    struct TPending {
        Ref<IInstance> Parent; // none: a project of the file
        Ref<IXMLNode> Element;
    };
    void step();
    void parse();
    void build(const TPending& p);
    void queueChildren(const Ref<IInstance>& parent, const Ref<IXMLNode>& element);
    void finish(const QString& error);

    QString FFileName;
    TProjectLoadTiming FTiming;
    QTimer FTimer;
    bool FRunning = false;
    bool FParsed = false;
    bool FInterrupted = false;
    std::unique_ptr<TTicketHolder> FTicket;
    Ref<IXMLNode> FRoot;
    std::deque<TPending> FPending;
    TProjectFileContent FContent;
    qint64 FTotal = 1;
    qint64 FBuilt = 0;
    int FPosition = 0;
    QString FError;
};
