// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/ui_text.h"

#include "screens/links.h"

namespace dravik::ui {

namespace {

// The constants hold Cyrillic text as UTF-8 bytes, so they are decoded as UTF-8; read as Latin-1,
// each letter would become two wrong characters.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// Any level outside 1..3, such as 0 or 4, falls to the default and yields an empty string.
QString levelName(int level) {
    switch (level) {
        case 1:
            return u(kLevelNovice);
        case 2:
            return u(kLevelAmateur);
        case 3:
            return u(kLevelProfessional);
        default:
            return {};
    }
}

QString helpLevels() {
    // Each pad is far longer than TextLabel::kLineFillingSpaces (16), so a wrapping label turns
    // the pad's last space into a line break and the next level starts a line of its own; a pad
    // under 16 spaces would let the pieces run on.
    return u(kHelpLevelsHeading) + QString(kHelpLevelsHeadingPad, QLatin1Char(' ')) +
           u(kHelpLevelNovice) + QString(kHelpLevelNovicePad, QLatin1Char(' ')) +
           u(kHelpLevelAmateur) + QString(kHelpLevelAmateurPad, QLatin1Char(' ')) +
           u(kHelpLevelProfessional);
}

QString creditsTeam(const QString& makersAddress) {
    return u("Гру \"Dravik\" створила команда Dravik: студенти третього курсу групи ПІ-31 "
             "Олена Ковальчук і Тарас Мельник, кафедра програмної інженерії Вільного "
             "інженерного університету (") +
           makersAddress + u(") 2026 р.");
}

QString creditsLeader(const QString& contactAddress) {
    // Forty spaces exceed the 16-space threshold, so in a wrapping label the parenthesised address
    // begins a new line.
    return u("Керівник проєкту: Андрій Петренко, доцент кафедри програмної інженерії "
             "Вільного інженерного університету.") +
           QString(40, QLatin1Char(' ')) + u("(") + contactAddress + u(").");
}

std::vector<UiString> allUiStrings() {
    // Some texts, such as kHelp and kDevelopers, are added twice with different faces, because
    // each face they are drawn in must hold their glyphs.
    std::vector<UiString> strings;
    const auto add = [&strings](const QString& text, Face face) {
        strings.push_back({text, face});
    };
    // Main menu: the buttons, boxes and options in the informal face, the name box in bold.
    for (const char* text : {kNewGame, kExit, kHelp, kDevelopers, kRecords, kSounds, kMusic,
                             kLevelNovice, kLevelAmateur, kLevelProfessional}) {
        add(u(text), Face::Informal);
    }
    add(u(kNameBoxInitial), Face::InformalBold);
    add(u(kAnonymous), Face::InformalBold);
    // Window captions, menu items and messages are drawn by the desktop.
    for (const char* text : {kGameCaption, kHelp, kDevelopers, kBackToMenu, kBackToMainMenu,
                             kReturnToMainMenu, kAttentionTitle, kNoFlagsLeft, kFlagsEqualMines,
                             kLossTitle, kLost, kWinTitle, kWonInHotTen, kWonNotInHotTen,
                             kWonNetworkProblem, kDownloadFailedHeadline, kDownloadFailed}) {
        add(u(text), Face::Desktop);
    }
    // A sample with Latin letters, digits, parentheses and a decimal point, checked in the desktop
    // face.
    add(u("Dravik (Anonymous, 25 mine(s), 0.0 second(s))"), Face::Desktop);
    // Hot Ten viewer: title, level lines, names and times.
    add(u(kHotTenTitle), Face::InformalBold);
    for (int level = 1; level <= 3; ++level) {
        add(u(kLevelLinePrefix) + u("\"") + levelName(level) + u("\""), Face::InformalBold);
    }
    add(u(" 10. Anonymous"), Face::InformalBoldItalic);
    // Digits with both a point and a comma, so times shown with either decimal separator are
    // covered.
    add(u("0123456789.,"), Face::SansBoldItalic);
    // Help and developers windows.
    for (const char* text : {kHelpOpening, kHelpFlags, kHelpHotTen, kCreditsTools, kCreditsBand}) {
        add(u(text), Face::Informal);
    }
    add(helpLevels(), Face::Informal);
    const LinkTargets targets = builtInLinkTargets();
    add(creditsTeam(displayAddress(targets.makersSite)), Face::Informal);
    add(creditsLeader(targets.contactAddress), Face::Informal);
    return strings;
}

}  // namespace dravik::ui
