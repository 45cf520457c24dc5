#include "screens/time_text.h"

#include <QLocale>
#include <cmath>

namespace dravik {

QString timeText(double seconds, const QString& decimalSeparator) {
    if (!std::isfinite(seconds)) {
        seconds = 0.0;
    }
    // Whole tenths as an integer, so that no binary fraction leaks into the digits.
    const double tenths = std::round(seconds * 10.0);
    const bool negative = tenths < 0;
    const double magnitude = std::fabs(tenths);
    const double whole = std::floor(magnitude / 10.0);
    const int lastDigit = static_cast<int>(magnitude - whole * 10.0);
    return QString(negative ? "-" : "") + QString::number(whole, 'f', 0) + decimalSeparator +
           QString::number(lastDigit);
}

QString systemDecimalSeparator() { return QLocale::system().decimalPoint(); }

}  // namespace dravik
