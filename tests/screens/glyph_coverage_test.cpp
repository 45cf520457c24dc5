// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "window_test_util.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMenuBar>
#include <QMessageBox>

#include "screens/layout.h"
#include "screens/ui_text.h"

namespace dravik {
namespace {

// Maps each face to the font the screens draw it with. Only Desktop depends on the font passed in,
// and the return after the switch covers a value outside the listed faces.
QFont faceFont(ui::Face face, const QFont& desktop) {
    switch (face) {
        case ui::Face::Informal:
            return uiFont(14.25);
        case ui::Face::InformalBold:
            return uiFont(14.25, true);
        case ui::Face::InformalBoldItalic:
            return uiFont(15.75, true, true);
        case ui::Face::SansBoldItalic:
            return arialFont(14.25, true, true);
        case ui::Face::Desktop:
            return desktop;
    }
    return desktop;
}

// Every letter of every text exists in the face that draws it: no text shows a missing glyph.
TEST(GlyphCoverage, EveryInterfaceTextInItsFace) {
    // Desktop texts can appear in ordinary widgets, in the menu bar or in message boxes, and each
    // of those may use its own application font.
    const QFont desktopFonts[] = {QApplication::font(), QApplication::font("QMenuBar"),
                                  QApplication::font("QMessageBox")};
    const std::vector<ui::UiString> strings = ui::allUiStrings();
    // Guards against an empty or cut-down list passing with nothing checked.
    ASSERT_GT(strings.size(), 40u);
    for (const ui::UiString& string : strings) {
        for (const QFont& desktop : desktopFonts) {
            const QFont font = faceFont(string.face, desktop);
            const QFontMetrics metrics(font);
            // Walking UCS-4 checks a character beyond the basic plane as one code point instead of
            // two surrogate halves.
            for (char32_t c : string.text.toUcs4()) {
                if (c == U' ') {
                    continue;
                }
                EXPECT_TRUE(metrics.inFontUcs4(c))
                    << "U+" << std::hex << unsigned(c) << " missing in "
                    << font.families().join(',').toStdString() << " for \""
                    << string.text.toStdString() << "\"";
            }
            // Other faces do not use the desktop font, so one pass over them is enough.
            if (string.face != ui::Face::Desktop) {
                break;
            }
        }
    }
}

// The letters that set Ukrainian apart, and both apostrophes, in every face and style.
TEST(GlyphCoverage, UkrainianLettersInEveryStyle) {
    // Both the straight and the curly apostrophe are included, along with the guillemets.
    const QString letters = QStringLiteral("іїєґІЇЄҐ'’«»");
    // These are the regular, bold, italic and bold italic interface fonts, plus the bold italic
    // sans face.
    for (const QFont& font : {uiFont(12), uiFont(12, true), uiFont(12, false, true),
                              uiFont(12, true, true), arialFont(12, true, true)}) {
        const QFontMetrics metrics(font);
        for (char32_t c : letters.toUcs4()) {
            EXPECT_TRUE(metrics.inFontUcs4(c)) << "U+" << std::hex << unsigned(c);
        }
    }
}

}  // namespace
}  // namespace dravik
