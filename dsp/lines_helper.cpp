/*
 * Builds lines from a point and a slope, or from two points, and evaluates them for y or for x.
 * The arithmetic is done in double and rounded to float. A vertical line answers y as 0 and x as
 * its stored x.
 */
#include "dsp/lines_helper.h"

#include <cmath>
#include <limits>

TLine TLine::FromPointSlope(float x, float y, float slope)
{
    return {slope, float(double(y) - double(slope) * double(x))};
}

TLine TLine::FromPoints(float x1, float y1, float x2, float y2)
{
    if (x1 == x2)
        return {std::numeric_limits<float>::infinity(), x1};
    return FromPointSlope(x1, y1, float((double(y2) - double(y1)) / (double(x2) - double(x1))));
}

bool TLine::IsVertical() const
{
    return std::isinf(slope) && slope > 0;
}

float TLine::YAt(float x) const
{
    if (IsVertical())
        return 0;
    return float(double(slope) * double(x) + double(intercept));
}

float TLine::XAt(float y) const
{
    if (IsVertical())
        return intercept;
    return float((double(y) - double(intercept)) / double(slope));
}
