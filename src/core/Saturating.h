#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

// Sums that stop at the limits of their type instead of wrapping or becoming
// infinite: token counts near the 64-bit limit and absurd costs lie outside
// the data model, but must still give numbers.
namespace Saturating {

inline qint64 add(qint64 a, qint64 b)
{
    qint64 r;
    if (!__builtin_add_overflow(a, b, &r))
        return r;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// a + b kept within the finite doubles; a NaN addend leaves a unchanged.
inline double add(double a, double b)
{
    const double r = a + b;
    if (std::isfinite(r))
        return r;
    if (std::isnan(r))
        return std::isnan(a) ? 0.0 : a;
    return std::copysign(std::numeric_limits<double>::max(), r);
}

// a / b kept within the finite doubles (b != 0).
inline double divide(double a, double b)
{
    const double r = a / b;
    if (std::isfinite(r))
        return r;
    if (std::isnan(r))
        return 0.0;
    return std::copysign(std::numeric_limits<double>::max(), r);
}

} // namespace Saturating
