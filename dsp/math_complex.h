#pragma once
// The small double-precision complex type the response evaluation works with.

#include <cmath>

struct TComplex {
    double re = 0;
    double im = 0;

    constexpr TComplex() = default;
    constexpr TComplex(double r, double i) : re(r), im(i) {}

    constexpr double SqrMod() const { return re * re + im * im; }
    double Modulus() const { return std::sqrt(SqrMod()); }
    double Argument() const { return std::atan2(im, re); }
    constexpr TComplex Conj() const { return {re, -im}; }

    friend constexpr TComplex operator+(TComplex a, TComplex b) { return {a.re + b.re, a.im + b.im}; }
    friend constexpr TComplex operator-(TComplex a, TComplex b) { return {a.re - b.re, a.im - b.im}; }
    friend constexpr TComplex operator*(TComplex a, TComplex b)
    {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    // Plain a·conj(b)/|b|²: a zero divisor gives non-finite parts, which callers check.
    friend constexpr TComplex operator/(TComplex a, TComplex b)
    {
        const double d = b.SqrMod();
        return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
    }
};
