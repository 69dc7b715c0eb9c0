#pragma once
// One fader: a vertical track (top = maximum), an editable channel name, mute and invert
// buttons, and a box with the value in dB. Track moves report once 10 ms after the last step,
// so a drag gives few reports; a typed value reports at once.

#include <QTimer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QSlider;
class QToolButton;

class TGainComponent : public QWidget {
    Q_OBJECT
public:
    explicit TGainComponent(QWidget* parent = nullptr, bool withInvert = true);

    // Limits in dB (default -100..+10); the value is clamped to them.
    void SetLimits(double min, double max);
    double Min() const { return FMin; }
    double Max() const { return FMax; }
    double Value() const { return FValue; }
    // Sets what the fader shows (from the model): no report.
    void SetValue(double dB);
    bool Mute() const;
    bool Invert() const;
    void SetMute(bool value);
    void SetInvert(bool value);
    QString ChName() const;
    void SetChName(const QString& name);
    QString Units() const { return FUnits; }
    void SetUnits(const QString& units);

    // Reports now when a track move is still waiting to report (the end of a drag).
    void Flush();

    std::function<void(TGainComponent*)> OnChange;
    std::function<void(TGainComponent*)> OnChNameChange;

    QSlider* Track() const { return FTrack; }
    QLineEdit* ValueBox() const { return FBox; }
    QLineEdit* NameBox() const { return FName; }
    QToolButton* MuteButton() const { return FMute; }
    QToolButton* InvertButton() const { return FInvert; }
    // Track steps per dB.
    static constexpr int Steps = 100;

private:
    void showValue();
    void trackMoved(int position);
    void boxEntered();
    void report();

    QSlider* FTrack;
    QLineEdit* FBox;
    QLineEdit* FName;
    QToolButton* FMute;
    QToolButton* FInvert = nullptr;
    QTimer FReport;
    QString FUnits = QStringLiteral("dB");
    double FMin = -100, FMax = 10, FValue = 0;
    bool FShowing = false;
};
