// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace dravik {

// A time in seconds as the game shows it: at least one digit before the decimal separator and
// exactly one after it, rounded to the nearest tenth ("0.0", "120.0", "12,3"). A value that is
// not a number shows as zero.
QString timeText(double seconds, const QString& decimalSeparator);

}  // namespace dravik
