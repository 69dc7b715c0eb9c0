/*
 * Builds a fader widget and keeps FValue in dB, clamped to FMin..FMax. The slider works in
 * hundredths of a dB (Steps). FShowing marks slider changes made by code, so that trackMoved
 * ignores them. User drags restart a 10 ms single-shot timer, while typed values and button
 * toggles report at once; every report runs OnChange.
 */
#include "app/gaincomponent.h"

#include "app/model/globals_intf.h"
#include "app/model/typed_number.h"
#include "core/resstrings.h"

#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TGainComponent::TGainComponent(QWidget* parent, bool withInvert) : QWidget(parent)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(2, 2, 2, 2);
    setMinimumWidth(84);
    l->setSpacing(2);
    FName = new QLineEdit(this);
    FName->setObjectName(QStringLiteral("ChName"));
    FName->setFrame(false);
    FName->setAlignment(Qt::AlignCenter);
    l->addWidget(FName);
    FTrack = new QSlider(Qt::Vertical, this);
    FTrack->setObjectName(QStringLiteral("Track"));
    l->addWidget(FTrack, 1, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    FMute = new QToolButton(this);
    FMute->setObjectName(QStringLiteral("Mute"));
    FMute->setText(QStringLiteral("M"));
    FMute->setCheckable(true);
    buttons->addWidget(FMute);
    // Without invert, FInvert stays null, and Invert and SetInvert check for that.
    if (withInvert) {
        FInvert = new QToolButton(this);
        FInvert->setObjectName(QStringLiteral("Invert"));
        FInvert->setText(QString(QChar(0x00D8)));
        FInvert->setCheckable(true);
        buttons->addWidget(FInvert);
    }
    l->addLayout(buttons);
    FBox = new QLineEdit(this);
    FBox->setObjectName(QStringLiteral("Value"));
    FBox->setAlignment(Qt::AlignCenter);
    FBox->setMaximumWidth(80);
    l->addWidget(FBox, 0, Qt::AlignHCenter);

    FReport.setSingleShot(true);
    FReport.setInterval(10);
    connect(&FReport, &QTimer::timeout, this, &TGainComponent::report);
    connect(FTrack, &QSlider::valueChanged, this, &TGainComponent::trackMoved);
    connect(FBox, &QLineEdit::returnPressed, this, &TGainComponent::boxEntered);
    connect(FMute, &QToolButton::toggled, this, [this] { report(); });
    if (FInvert)
        connect(FInvert, &QToolButton::toggled, this, [this] { report(); });
    connect(FName, &QLineEdit::editingFinished, this, [this] {
        if (OnChNameChange)
            OnChNameChange(this);
    });
    // With the defaults, this sets the slider range to -10000..1000 and shows 0 dB.
    SetLimits(FMin, FMax);
}

void TGainComponent::SetLimits(double min, double max)
{
    // Equal, reversed, infinite or NaN limits (NaN fails max > min) are ignored, and the old
    // limits stay.
    if (!(max > min) || !std::isfinite(min) || !std::isfinite(max))
        return;
    FMin = min;
    FMax = max;
    // setRange can move the slider's value and emit valueChanged; the flag keeps that from being
    // taken as a user move.
    FShowing = true;
    // lround avoids truncation: -0.29 * 100 is just above -29, and a cast alone would give -28.
    FTrack->setRange(int(std::lround(min * Steps)), int(std::lround(max * Steps)));
    FShowing = false;
    SetValue(FValue);
}

void TGainComponent::SetValue(double dB)
{
    // NaN is ignored, since clamping cannot bring it into range. Infinities clamp to a limit.
    if (std::isnan(dB))
        return;
    FValue = std::clamp(dB, FMin, FMax);
    showValue();
}

void TGainComponent::showValue()
{
    FShowing = true;
    FTrack->setValue(int(std::lround(FValue * Steps)));
    FShowing = false;
    FBox->setText(FormatTypedNumber(FValue, 2, FUnits));
}

bool TGainComponent::Mute() const { return FMute->isChecked(); }
bool TGainComponent::Invert() const { return FInvert && FInvert->isChecked(); }

void TGainComponent::SetMute(bool value)
{
    // With signals blocked, toggled is not emitted, so a value set from the model never reports.
    const QSignalBlocker b(FMute);
    FMute->setChecked(value);
}

void TGainComponent::SetInvert(bool value)
{
    if (!FInvert)
        return;
    const QSignalBlocker b(FInvert);
    FInvert->setChecked(value);
}

QString TGainComponent::ChName() const { return FName->text(); }
void TGainComponent::SetChName(const QString& name) { FName->setText(name); }

void TGainComponent::SetUnits(const QString& units)
{
    FUnits = units;
    showValue();
}

void TGainComponent::trackMoved(int position)
{
    if (FShowing)
        return;
    // For example, position -1250 gives -12.5 dB.
    FValue = std::clamp(double(position) / Steps, FMin, FMax);
    FBox->setText(FormatTypedNumber(FValue, 2, FUnits));
    FReport.start(); // restarted by every step: one report per burst
}

void TGainComponent::boxEntered()
{
    const QString text = FBox->text();
    const auto v = ParseTypedNumber(text, FUnits);
    // Invalid text shows a message and puts the last good value back in the box.
    if (!v) {
        Prompt().ShowMessage(rs("Invalid value ") + text);
        showValue();
        return;
    }
    SetValue(*v);
    FBox->selectAll();
    // A drag report still waiting is dropped, so the single report below covers it.
    FReport.stop();
    report();
}

void TGainComponent::Flush()
{
    // Nothing happens when no report is pending.
    if (FReport.isActive())
        report();
}

void TGainComponent::report()
{
    // Stopping the timer here keeps a report made by Flush or by a button from being repeated when
    // the timer fires.
    FReport.stop();
    if (OnChange)
        OnChange(this);
}
