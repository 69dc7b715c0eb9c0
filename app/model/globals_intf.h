#pragma once
// Application-wide services reached through global accessors: the main window, the size limits
// of editor forms, the control cloner, the graph painter, and the question and file-choice
// services the model asks through (so tests and the command line can answer them).

#include "instances/nh_intf.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>

class QObject;

// Called on application idle with the "done" flag.
using TApplicationIdleHandler = std::function<void(bool& done)>;

struct IPlandekMain {
    static constexpr QUuid IID = guid("{3B24022B-31EF-4A11-AE45-C739E973F135}");
    // Embeds a form in the client area; nullptr shows none.
    virtual void ShowForm(QObject* form) = 0;
    // Selects the instance in the project inspector, which shows its form.
    virtual void ShowInstance(IInstance* instance) = 0;
    virtual QObject* ShowedForm() const = 0;
    // Moves every visual child of one container into another.
    virtual void ChangeChildsParent(QObject* fromParent, QObject* toParent, bool rescalable) = 0;
    // Accepts an information text and shows nothing.
    virtual void SetInfo(const QString& info) = 0;
    virtual TVersion Version() const = 0;
    virtual void RegisterApplicationIdleHandler(const void* handler, TApplicationIdleHandler proc) = 0;
    virtual void UnregisterApplicationIdleHandler(const void* handler) = 0;
    virtual void Relayout() = 0;

protected:
    ~IPlandekMain() = default;
};

// nullptr until the main window exists.
IPlandekMain* PlandekMain();
void SetPlandekMain(IPlandekMain* main);

// Answered by editor forms that want size limits; 0 means no limit.
struct ISizeConstraint {
    static constexpr QUuid IID = guid("{F57C5E5B-28D6-4BC1-83AA-99C2D41A55BE}");
    virtual int MinWidth() const = 0;
    virtual int MinHeight() const = 0;
    virtual int MaxWidth() const = 0;
    virtual int MaxHeight() const = 0;

protected:
    ~ISizeConstraint() = default;
};

// Multiplies a designed group of controls (for example one strip per channel).
struct ICloner {
    static constexpr QUuid IID = guid("{15AAF6BA-18A2-45BA-85F0-4600F50CCE9A}");
    // Records a template of the control and returns its index.
    virtual int BeginClonation(QObject* objectToClone, QObject* cloner) = 0;
    // A new control built from the template, owned by the template's owner.
    virtual QObject* Clone(int index) = 0;
    virtual void EndClonation(int index) = 0;

protected:
    ~ICloner() = default;
};

ICloner* Cloner();
void SetCloner(ICloner* cloner);

struct IGraphPainter {
    static constexpr QUuid IID = guid("{6A2F0B1D-93C4-4E7A-8B5D-0C1E2F3A4B78}");
    // ARGB colour of curve index, its alpha set from the importance.
    virtual quint32 LineColor(int index, int importance, quint32 preferedColor) const = 0;
    // Gives a chart the common look.
    virtual void PaintChart(QObject* chart) = 0;

protected:
    ~IGraphPainter() = default;
};

IGraphPainter* GraphPainter();
void SetGraphPainter(IGraphPainter* painter);

// The curve palette: indexes 0-7 take the fixed colours, others the preferred one; alpha is
// 255 - 25 * importance with importance clamped to 0..9.
quint32 GraphLineColor(int index, int importance, quint32 preferedColor);
// The chart look as numbers, for the painter that applies it to a chart control.
inline constexpr quint32 GraphChartBackground = 0xFF3B3B3B;
inline constexpr int GraphChartRoundness = 10;

// ---------------------------------------------------------------------------------------------
// Questions and file choices. Confirmation boxes: the caller acts only on Yes. Closed is a
// window closed without an answer.

enum class TPromptAnswer { Yes, No, Cancel, Closed };

struct IPrompt {
    virtual TPromptAnswer AskYesNoCancel(const QString& text) = 0;
    virtual TPromptAnswer AskYesNo(const QString& text) = 0;
    virtual void ShowMessage(const QString& text) = 0;
    // OK answers Yes; Cancel and closing answer Cancel or Closed.
    virtual TPromptAnswer AskOkCancel(const QString& text)
    {
        const TPromptAnswer a = AskYesNo(text);
        return a == TPromptAnswer::No ? TPromptAnswer::Cancel : a;
    }

protected:
    ~IPrompt() = default;
};

// The service in use; without one installed, questions answer Cancel and messages go nowhere.
IPrompt& Prompt();
void SetPrompt(IPrompt* prompt);

struct IFileChooser {
    // An empty result is a cancelled dialog.
    virtual QString SaveFileName(const QString& title, const QString& filter) = 0;
    virtual QString OpenFileName(const QString& title, const QString& filter) = 0;

protected:
    ~IFileChooser() = default;
};

// nullptr when none is installed: saving without a file name then does not happen.
IFileChooser* FileChooser();
void SetFileChooser(IFileChooser* chooser);
