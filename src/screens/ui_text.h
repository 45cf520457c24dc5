// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <vector>

// Every text the game shows, in one place: the windows take their strings from here and the glyph
// test checks each of them against the face it is drawn in.
namespace dravik::ui {

// Main menu.
inline constexpr char kGameCaption[] = "Dravik";
inline constexpr char kNewGame[] = "Нова гра";
inline constexpr char kExit[] = "Вийти";
inline constexpr char kHelp[] = "Допомога";
inline constexpr char kDevelopers[] = "Розробники";
inline constexpr char kRecords[] = "Рекорди";
inline constexpr char kSounds[] = "Звуки";
inline constexpr char kMusic[] = "Музика";
inline constexpr char kNameBoxInitial[] = "Gamer's Name";
inline constexpr char kAnonymous[] = "Anonymous";

// Level names, by level 1..3.
inline constexpr char kLevelNovice[] = "Новачок";
inline constexpr char kLevelAmateur[] = "Аматор";
inline constexpr char kLevelProfessional[] = "Професіонал";
// "Новачок", "Аматор", "Професіонал" for 1, 2, 3; empty for any other level.
QString levelName(int level);

// Minefield window.
inline constexpr char kBackToMenu[] = "В головне меню";

// Messages of the game (a "\r" is a line break).
inline constexpr char kAttentionTitle[] = "Увага!";
inline constexpr char kNoFlagsLeft[] = "Ви використали усі прапорці!";
inline constexpr char kFlagsEqualMines[] =
    "Кількість прапорців дорівнює загальній кількості мін на полі!";
inline constexpr char kLossTitle[] = "Поразка";
inline constexpr char kLost[] = "Ви програли!";
inline constexpr char kWinTitle[] = "Перемога!";
inline constexpr char kWonInHotTen[] = "Ви перемогли і потрапили в Гарячу десятку!";
inline constexpr char kWonNotInHotTen[] = "Ви перемогли але не потрапили в Гарячу десятку!";
inline constexpr char kWonNetworkProblem[] =
    "Ви перемогли але не потрапили в Гарячу десятку через проблеми з мережею Інтернет.";
inline constexpr char kDownloadFailedHeadline[] = "Неможливо завантажити результати!";
inline constexpr char kDownloadFailed[] =
    "Перевірте з'єднання з Інтернет або спробуйте повторити дану операцію дещо пізніше...";

// Hot Ten viewer.
inline constexpr char kHotTenTitle[] = "ГАРЯЧА ДЕСЯТКА САПЕРІВ";
inline constexpr char kLevelLinePrefix[] = "Рівень ";
inline constexpr char kBackToMainMenu[] = "Повернутися в головне меню";

// Help and developers windows share their menu item (with its trailing space).
inline constexpr char kReturnToMainMenu[] = "Повернутися до головного меню ";

// Help texts: the run of spaces inside them and the trailing spaces shape the wrapped lines,
// so they are kept exactly as written.
inline constexpr char kHelpOpening[] =
    "Гра починається з кліка лівою кнопкою миші по будь-якій комірці  на полі.  Ця дія призводить "
    "до відкривання комірки. Якщо в комірці знаходиться міна, то на полі відкриваються усі "
    "приховані мі- ни і гра закінчується програшем. Якщо в самій комірці міни немає, але є міни в "
    "сусідніх комірках, то відображається число, що відповідає кількості мін в сусідніх комірках. "
    "Якщо ні в самій комірці, ні в сусідніх комірках мін немає, то  осередок  залишається  "
    "порожнім  і відкриваються сусідні ко- мірки.";
inline constexpr char kHelpFlags[] =
    "Клік правою кнопкою миші по закритій комірці призводить до відмічання комірки червоним пра- "
    "порцем. Повторний клік правою кнопкою миші по відміченій комірці призводить до прибирання "
    "прапорця.  Таким  чином,  задача гравця полягає у тому, щоб відмітити прапорцями усі міни, що "
    "зноходяться на ігровому полі.  Як  тільки гравець правильно відмитить усі міни, гра "
    "закінчується перемогою. ";
inline constexpr char kHelpHotTen[] =
    "Для  кожного  рівня складності існує своя глобальна таблиця результатів, яка називається "
    "\"Гаряча десятка саперів\".  Для  потрапляння  в  глобальну  таблицю  необхідно  мати "
    "з'єднання з мережею Інтернет, в головному меню ввести своє ім'я, ну і саме головне - знайти "
    "усі міни поточного рівня у найкоротший час:) ";
inline constexpr char kHelpLevelsHeading[] = "Гра має три рівня складності:";
inline constexpr int kHelpLevelsHeadingPad = 106;
inline constexpr char kHelpLevelNovice[] = "- \"Новачок\" (поле 10х20 комірок, 25 мін);";
inline constexpr int kHelpLevelNovicePad = 86;
inline constexpr char kHelpLevelAmateur[] = "- \"Аматор\" (поле 20х40 комірок, 100 мін);";
inline constexpr int kHelpLevelAmateurPad = 87;
inline constexpr char kHelpLevelProfessional[] =
    "- \"Професіонал\" (поле 30х60 комірок, 250 мін). ";

// The levels text: its pieces joined by runs of spaces that push each level onto a line of its own.
QString helpLevels();

// Developers window.
inline constexpr char kBandName[] = "Мідний Ґніт";
inline constexpr char kMailSubject[] = "Вопрос по поводу игры Dravik";
// Credit of the team, ending with the makers' web address in parentheses and the year.
QString creditsTeam(const QString& makersAddress);
// Credit of the project leader; the contact address in parentheses stands on a line of its own.
QString creditsLeader(const QString& contactAddress);
inline constexpr char kCreditsTools[] = "Гру написано мовою C++20 з бібліотекою Qt 6 для Linux.";
inline constexpr char kCreditsBand[] =
    "Дякуємо рок-гурту \"Мідний Ґніт\" за люб'язно надану музику!";

// The face a text is drawn in: the informal face, the Arial-like face, or the desktop's face
// (window captions, menu bars and message boxes).
enum class Face { Informal, InformalBold, InformalBoldItalic, SansBoldItalic, Desktop };

struct UiString {
    QString text;
    Face face;
};

// Every text of the interface with its face; the developers texts with the default link targets.
std::vector<UiString> allUiStrings();

}  // namespace dravik::ui
