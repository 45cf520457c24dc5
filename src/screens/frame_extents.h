// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace dravik {

// The frame the window manager will draw around `window`, asked of it before the window is
// first shown, so that the window can be placed from the frame it will have. Empty where the
// window system or its manager cannot tell (not X11, a manager without the request, no answer in
// time); the window then has to be placed from a guess.
std::optional<QMargins> frameExtentsToCome(QWidget* window);

}  // namespace dravik
