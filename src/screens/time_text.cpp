// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/time_text.h"

#include <cmath>

#include "game/game_rules.h"

namespace dravik {

// NaN and both infinities become 0.0 before formatting, so FormatTenths only receives a finite
// number from here.
QString timeText(double seconds, const QString& decimalSeparator) {
    return QString::fromStdString(
        FormatTenths(std::isfinite(seconds) ? seconds : 0.0, decimalSeparator.toStdString()));
}

}  // namespace dravik
