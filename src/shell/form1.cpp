// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "screens/artwork.h"
#include "screens/layout.h"
#include "screens/ui_text.h"
#include "shell/application.h"
#include "shell/hot_ten_flow.h"
#include "shell/media/background_music.h"

namespace dravik {

namespace {

// One point size for every checkbox, option, button and, in bold, the name box.
constexpr qreal kMenuFontPoints = 14.25;
// The name travels in a fixed 50-character field of the result line.
constexpr int kMaxNameLength = 50;

// Buttons draw a flat face in the desktop's menu colour rather than the themed button face.
constexpr char kButtonStyle[] =
    "QPushButton { background-color: palette(button); border: 1px solid palette(dark);"
    " border-radius: 3px; padding: 2px; }"
    "QPushButton:hover { background-color: palette(light); }"
    "QPushButton:pressed { background-color: palette(mid); }"
    "QPushButton:focus { border: 2px solid palette(highlight); }";

// All five buttons share the top 6360 and the size 1935 by 735 twips; only the left edge differs.
// The callers step it by 2040 (120, 2160, 4200, ...), which is the width plus a 105-twip gap.
QPushButton* makeButton(QWidget* parent, const char* text, int left) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    placeTwips(button, left, 6360, 1935, 735);
    button->setFont(uiFont(kMenuFontPoints));
    button->setStyleSheet(kButtonStyle);
    button->setAutoDefault(false);
    return button;
}

// Sets the colour of the widget's background role and turns on autofill, so the control paints an
// opaque rectangle over the menu picture drawn in paintEvent.
void fillBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

Form1::Form1(Application& app) : app_(app) {
    setWindowTitle(QString::fromUtf8(ui::kGameCaption));
    setFixedSizeTwips(this, 10350, 7215);
    setFixedWindowFlags(this, /*minimizeButton=*/true);
    setFont(uiFont(kMenuFontPoints));

    Check1 = new QCheckBox(this);
    placeTwips(Check1, 600, 240, 1815, 495);
    Check2 = new QCheckBox(this);
    placeTwips(Check2, 600, 720, 1575, 495);
    for (QCheckBox* box : {Check1, Check2}) {
        box->setFont(uiFont(kMenuFontPoints));
        fillBackground(box, palette().color(QPalette::Base));
    }

    const int optionTops[] = {240, 720, 1320};
    const int optionWidths[] = {2775, 2775, 2895};
    const int optionHeights[] = {495, 615, 495};
    // The three level options share the left edge 7680, and tops, widths and heights are indexed
    // by level minus one. The lambda captures i by value, so each button reports its own index.
    // The event filter lets Form1::eventFilter see their focus changes.
    for (int i = 0; i < 3; ++i) {
        Option1[i] = new QRadioButton(this);
        placeTwips(Option1[i], 7680, optionTops[i], optionWidths[i], optionHeights[i]);
        Option1[i]->setFont(uiFont(kMenuFontPoints));
        fillBackground(Option1[i], Qt::white);
        connect(Option1[i], &QRadioButton::clicked, this, [this, i] { Option1_Click(i); });
        Option1[i]->installEventFilter(this);
    }

    // The name box starts with the initial text, which a click clears through Text1_Click.
    // kMaxNameLength caps what can be typed.
    Text1 = new NameBox(QString::fromUtf8(ui::kNameBoxInitial), this);
    placeTwips(Text1, 3480, 360, 3375, 495);
    Text1->setFont(uiFont(kMenuFontPoints, /*bold=*/true));
    Text1->setAlignment(Qt::AlignCenter);
    Text1->setMaxLength(kMaxNameLength);
    connect(Text1, &NameBox::clicked, this, &Form1::Text1_Click);

    CmdExit = makeButton(this, ui::kExit, 120);
    CmdHelp = makeButton(this, ui::kHelp, 2160);
    CmdAutors = makeButton(this, ui::kDevelopers, 4200);
    CmdRecords = makeButton(this, ui::kRecords, 6240);
    Command1 = makeButton(this, ui::kNewGame, 8280);

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(CmdRecords, &QPushButton::clicked, this, &Form1::CmdRecords_Click);
    connect(CmdHelp, &QPushButton::clicked, this, &Form1::CmdHelp_Click);
    connect(CmdAutors, &QPushButton::clicked, this, &Form1::CmdAutors_Click);
    connect(CmdExit, &QPushButton::clicked, this, &Form1::CmdExit_Click);
    connect(Check2, &QCheckBox::clicked, this, &Form1::Check2_Click);

    // The tab chain follows this array from Command1 to Text1. setTabOrder takes non-const
    // pointers, hence the const_cast.
    const QWidget* tabOrder[] = {Command1, Check1,  Check2,    Option1[0], Option1[1], Option1[2],
                                 CmdExit,  CmdHelp, CmdAutors, CmdRecords, Text1};
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
        setTabOrder(const_cast<QWidget*>(tabOrder[i]), const_cast<QWidget*>(tabOrder[i + 1]));
    }
    Command1->setFocus();
}

// Option1_Click(0) selects level 1 and prefetches its deal. Check2 is checked before Check2_Click,
// so the player is told "play". Start then sets both tracks to 1 again.
void Form1::Form_Load() {
    MainModule& state = app_.state();
    app_.SeedRandom();

    Option1[0]->setChecked(true);
    Option1_Click(0);
    for (int i = 0; i < 3; ++i) {
        Option1[i]->setText(ui::levelName(i + 1));
    }
    state.Level = 1;

    Check1->setText(QString::fromUtf8(ui::kSounds));
    Check2->setText(QString::fromUtf8(ui::kMusic));
    Check1->setChecked(true);
    Check2->setChecked(true);
    Check2_Click();

    state.CurrentTrack = 1;
    state.NextTrack = 1;
    app_.music().Start();
}

// Index 0..2 becomes Level 1..3. The deal is prefetched on every click, including a click on the
// level already chosen.
void Form1::Option1_Click(int Index) {
    Option1[Index]->setChecked(true);
    app_.state().Level = static_cast<std::int16_t>(Index + 1);
    app_.PrefetchDeal(Index + 1);
}

void Form1::Text1_Click() {
    Text1->clear();
}

// The initial text or an empty box becomes the anonymous name, shown in the box as well. The text
// is stored through toStdString, which yields UTF-8.
void Form1::ApplyNameRule() {
    if (Text1->text() == QString::fromUtf8(ui::kNameBoxInitial) || Text1->text().isEmpty()) {
        Text1->setText(QString::fromUtf8(ui::kAnonymous));
    }
    app_.state().PlayerName = Text1->text().toStdString();
}

// Level follows whichever option is checked; if none is checked, Level is left as it was.
void Form1::SetLevelFromOptions() {
    MainModule& state = app_.state();
    if (Option1[0]->isChecked())
        state.Level = 1;
    if (Option1[1]->isChecked())
        state.Level = 2;
    if (Option1[2]->isChecked())
        state.Level = 3;
}

// The name and level are stored before the menu hides, so the game starts with what the menu
// shows.
void Form1::Command1_Click() {
    ApplyNameRule();
    SetLevelFromOptions();
    hide();
    app_.StartGame();
}

void Form1::CmdRecords_Click() {
    ApplyNameRule();
    Records();
}

void Form1::CmdHelp_Click() {
    ApplyNameRule();
    app_.ShowHelp();
}

void Form1::CmdAutors_Click() {
    ApplyNameRule();
    app_.ShowDevelopers();
}

// Exit alone skips the name rule.
void Form1::CmdExit_Click() {
    app_.Shutdown();
}

void Form1::Check2_Click() {
    app_.music().Check2_Click();
}

void Form1::MMMusic_Progress() {
    app_.music().MMMusic_Progress();
}

void Form1::MusicChange() {
    app_.music().MusicChange();
}

// Level is read from the options before the Hot Ten reads state.Level. HotTenFlow also calls this
// after a qualifying win.
void Form1::Records() {
    SetLevelFromOptions();
    app_.hotTen().Records();
}

// Raising and activating brings the menu in front of the game window and gives it the keyboard.
void Form1::ShowWithFocus() {
    show();
    raise();
    activateWindow();
}

// The white fill covers whatever the picture leaves bare. The picture is built on the first paint
// and kept in background_ for later paints.
void Form1::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!background_) {
        background_ = std::make_unique<MenuPicture>();
    }
    // The picture is wider than the window: drawn at its own size, its right edge is cut off.
    background_->draw(painter);
}

// Closing the window ends the game through the same Shutdown as the Exit button; main turns off
// quitting when the last window closes.
void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    app_.Shutdown();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    // The keyboard enters the level group at the chosen level; the arrow keys move within it.
    if (event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        auto* option = qobject_cast<QRadioButton*>(watched);
        // For example, with level 3 chosen, a Tab from Check2 lands on Option1[0]; the focus is
        // moved to Option1[2] and the event swallowed. Mouse focus has another reason and is not
        // redirected.
        if (option && !option->isChecked() &&
            (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
            for (QRadioButton* chosen : Option1) {
                if (chosen->isChecked()) {
                    chosen->setFocus(reason);
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// clicked is emitted before the base handling, so Text1_Click clears the text before the caret is
// placed.
void NameBox::mousePressEvent(QMouseEvent* event) {
    emit clicked();
    QLineEdit::mousePressEvent(event);
}

// The base handler selects all of the text on keyboard focus; deselecting afterwards leaves the
// caret in place.
void NameBox::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    deselect();
}

}  // namespace dravik
