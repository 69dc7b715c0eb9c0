#pragma once
// Numbers typed into the editors' boxes: a decimal number with "." or ",", then optionally "k"
// (x1000) or "m" (x0.001), then optionally the box's own unit label. The box's unit wins, so a
// box in metres reads "3.50 m" as 3.5. Whatever a box shows (FormatTypedNumber) reads back.

#include <QString>

#include <optional>

// The value of text for a box whose unit is unit (may be empty); nothing when the text is not a
// finite number in that form.
std::optional<double> ParseTypedNumber(const QString& text, const QString& unit = QString());

// How a box shows a value: fixed decimals, a blank and the unit when there is one.
QString FormatTypedNumber(double value, int decimals, const QString& unit = QString());
