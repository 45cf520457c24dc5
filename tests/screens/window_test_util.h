// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QString>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* out) {
    *out << url.toEncoded().toStdString();
}
inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace dravik::test {

// Clicks the left button at a point of a window's client area, on whatever child lies on top
// there (as a user's click would land), and returns that child (or the client area itself).
inline QWidget* clickAt(QWidget* client, QPoint point) {
    QWidget* target = client->childAt(point);
    if (target == nullptr) {
        target = client;
    }
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(client, point));
    return target;
}

// Centre of a rectangle given in twips.
inline QPoint twipsCentre(int left, int top, int width, int height) {
    return QPoint((left + width / 2) / 15, (top + height / 2) / 15);
}

}  // namespace dravik::test
