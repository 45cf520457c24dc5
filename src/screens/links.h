// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

namespace dravik {

// Where the developers window's links lead; fixed when the game is built.
struct LinkTargets {
    QString musicSite;       // web site of the music's authors
    QString makersSite;      // the makers' web site
    QString contactAddress;  // the makers' e-mail address
};

// The targets the game was built with.
LinkTargets builtInLinkTargets();

// "mailto:" link to the address with the game's subject. The subject is percent-encoded as UTF-8
// so that every mail program decodes it back to the same text.
QUrl mailLink(const QString& contactAddress);

// The address as a reader sees it in the credits: without the scheme and the closing slash.
QString displayAddress(const QString& url);

// Hands links to the desktop's default web browser or mail program.
class LinkOpener {
  public:
    virtual ~LinkOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// Opens links with the desktop's default programs. A link that cannot be opened changes nothing.
class DesktopLinkOpener : public LinkOpener {
  public:
    void open(const QUrl& url) override;
};

}  // namespace dravik
