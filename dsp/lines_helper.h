#pragma once
// Straight lines for the dynamics transfer curve, kept as slope and intercept in single
// precision. A vertical line keeps slope +inf and its x in the intercept field.

struct TLine {
    float slope = 0;
    float intercept = 0;

    static TLine FromPointSlope(float x, float y, float slope);
    // Equal x gives a vertical line.
    static TLine FromPoints(float x1, float y1, float x2, float y2);

    bool IsVertical() const;
    // 0 on a vertical line.
    float YAt(float x) const;
    // The stored x on a vertical line.
    float XAt(float y) const;
};
