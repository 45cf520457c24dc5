// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/links.h"

#include <QDesktopServices>

#include "screens/ui_text.h"

namespace dravik {

// The three values are build-time macros, in the order of LinkTargets' fields: music site, makers'
// site, contact address.
LinkTargets builtInLinkTargets() {
    return {QStringLiteral(DRAVIK_MUSIC_URL), QStringLiteral(DRAVIK_MAKERS_URL),
            QStringLiteral(DRAVIK_CONTACT_ADDRESS)};
}

QUrl mailLink(const QString& contactAddress) {
    // RFC 6068: the address and the subject are percent-encoded UTF-8; a space is "%20".
    const QByteArray address = QUrl::toPercentEncoding(contactAddress, "@!$'()*+,;:");
    const QByteArray subject = QUrl::toPercentEncoding(QString::fromUtf8(ui::kMailSubject));
    return QUrl::fromEncoded("mailto:" + address + "?subject=" + subject, QUrl::StrictMode);
}

QString displayAddress(const QString& url) {
    QString text = url;
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme >= 0) {
        text.remove(0, scheme + 3);
    }
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

void DesktopLinkOpener::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

}  // namespace dravik
