#pragma once
// A collapsible panel of faders: a header button with the panel's title that folds the body
// away, and one fader per entry in a row.

#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QToolButton;
class TGainComponent;

class TMultiGainsComponent : public QWidget {
    Q_OBJECT
public:
    explicit TMultiGainsComponent(QWidget* parent = nullptr);

    QString Title() const;
    void SetTitle(const QString& title);
    bool Collapsed() const;
    void SetCollapsed(bool collapsed);
    QToolButton* Header() const { return FHeader; }
    QWidget* Body() const { return FBody; }

    // Faders from the end go, new ones are appended (named by the caller).
    void SetCount(int count);
    int Count() const { return int(FFaders.size()); }
    TGainComponent* Fader(int index) const;

    // A fader reported a change / its name was edited (index of the fader).
    std::function<void(int index, TGainComponent*)> OnChange;
    std::function<void(int index, const QString& name)> OnNameChange;
    // A drag on a fader's track began / ended.
    std::function<void(int index)> OnDragBegin;
    std::function<void(int index)> OnDragEnd;

private:
    QToolButton* FHeader;
    QWidget* FBody;
    QHBoxLayout* FRow;
    std::vector<TGainComponent*> FFaders;
};
