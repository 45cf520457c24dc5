// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QTimer>
#include <vector>

#include "screens/artwork.h"
#include "screens/form6.h"
#include "screens/layout.h"
#include "screens/text_label.h"
#include "window_test_util.h"

namespace dravik {
namespace {

using test::clickAt;

// Turns the UTF-8 literals in these tests into QString.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Collects each URL it is asked to open, in order, so the tests can check clicks without launching
// anything.
class RecordingLinkOpener : public LinkOpener {
  public:
    void open(const QUrl& url) override { opened.push_back(url); }
    std::vector<QUrl> opened;
};

// The three targets, in order: Image1 opens the first, Image3 the second, and Image4 turns the
// third into a mailto link. Label1 and Label2 quote the second and third in brackets.
const LinkTargets kTargets{QStringLiteral("https://music.dravik.example/"),
                           QStringLiteral("http://records.dravik.example:8080/"),
                           QStringLiteral("team@dravik.example")};

// Finds the last place the bracketed text occurs, joins the rectangles of every line it covers,
// and shifts the result by the label's position. That puts it in client coordinates so it can be
// compared with sibling geometry.
QRectF addressRect(const TextLabel* label, const QString& bracketed) {
    const qsizetype at = label->text().lastIndexOf(bracketed);
    QRectF united;
    for (const QRectF& r : label->textRangeRects(int(at), int(bracketed.size()))) {
        united = united.united(r);
    }
    return united.translated(label->pos());
}

TEST(DevelopersWindow, Layout) {
    RecordingLinkOpener opener;
    Form6 developers(opener, kTargets);
    EXPECT_EQ(developers.windowTitle(), u("Розробники"));
    EXPECT_EQ(developers.client()->size(), QSize(787, 298));
    EXPECT_EQ(developers.menuItem()->text(), u("Повернутися до головного меню "));
    EXPECT_EQ(developers.client()->palette().color(QPalette::Window), QColor(0, 0, 0));

    struct Row {
        TextLabel* label;
        QRect box;
    };
    // Boxes are given in twips as left, top, width, height. The fourth label ends at 120 + 7815 =
    // 7935, before the photo's left edge at 8280.
    for (const Row& row : {Row{developers.Label1(), twipsRect(120, 120, 11655, 1575)},
                           Row{developers.Label2(), twipsRect(120, 1800, 11655, 1215)},
                           Row{developers.Label3(), twipsRect(120, 3120, 11655, 375)},
                           Row{developers.Label4(), twipsRect(120, 3600, 7815, 975)}}) {
        EXPECT_EQ(row.label->box(), row.box);
        EXPECT_EQ(row.label->textColor(), QColor(255, 255, 128));
        EXPECT_EQ(row.label->font().pixelSize(), 19);
        // Every wrapped line must fit inside the box; a longer text or a larger font would clip
        // the last lines.
        EXPECT_EQ(row.label->visibleLineCount(), row.label->lineCount())
            << row.label->text().toStdString();
    }
    EXPECT_EQ(developers.Image1()->geometry(), twipsRect(8280, 2280, 3420, 2145));
    EXPECT_EQ(developers.Image1()->picture(), QStringLiteral("band_poster.svg"));
}

TEST(DevelopersWindow, CreditsNameTheAddresses) {
    RecordingLinkOpener opener;
    Form6 developers(opener, kTargets);
    const QString team = developers.Label1()->text();
    // The records address appears in brackets without its scheme or trailing slash.
    EXPECT_TRUE(team.contains(u("(records.dravik.example:8080)"))) << team.toStdString();
    const QString leader = developers.Label2()->text();
    EXPECT_TRUE(leader.endsWith(u("(team@dravik.example)."))) << leader.toStdString();
    EXPECT_TRUE(developers.Label4()->text().contains(u("Мідний Ґніт")));

    // The contact address stands on a line of its own.
    const QString bracketed = u("(team@dravik.example)");
    // One rectangle means the address is not split across lines. A left edge under one pixel means
    // it starts its line, and a top above zero means that line is not the label's first.
    const QList<QRectF> rects = developers.Label2()->textRangeRects(
        int(leader.lastIndexOf(bracketed)), int(bracketed.size()));
    ASSERT_EQ(rects.size(), 1);
    EXPECT_LT(rects.front().left(), 1.0);
    EXPECT_GT(rects.front().top(), 0.0);
}

TEST(DevelopersWindow, LinkAreasLieOverTheAddresses) {
    RecordingLinkOpener opener;
    Form6 developers(opener, kTargets);
    const QRectF web = addressRect(developers.Label1(), u("(records.dravik.example:8080)"));
    const QRectF mail = addressRect(developers.Label2(), u("(team@dravik.example)"));
    // Each link area must cover its address text, shrunk by a pixel on each side to allow for
    // fractional glyph edges.
    EXPECT_TRUE(QRectF(developers.Image3()->geometry()).contains(web.adjusted(1, 1, -1, -1)));
    EXPECT_TRUE(QRectF(developers.Image4()->geometry()).contains(mail.adjusted(1, 1, -1, -1)));
    // The links do not hide behind the photo.
    EXPECT_FALSE(developers.Image1()->geometry().intersects(developers.Image3()->geometry()));
    EXPECT_FALSE(developers.Image1()->geometry().intersects(developers.Image4()->geometry()));
}

TEST(DevelopersWindow, LinkClicksOpenTheTargetsAndKeepTheWindow) {
    RecordingLinkOpener opener;
    Form6 developers(opener, kTargets);
    developers.show();
    QWidget* client = developers.client();

    // clickAt returns the widget that received the click. The photo is clicked twice to show that
    // each click opens its link again.
    EXPECT_EQ(clickAt(client, developers.Image1()->geometry().center()), developers.Image1());
    EXPECT_EQ(clickAt(client, developers.Image1()->geometry().center()), developers.Image1());
    EXPECT_EQ(clickAt(client, developers.Image3()->geometry().center()), developers.Image3());
    EXPECT_EQ(clickAt(client, developers.Image4()->geometry().center()), developers.Image4());
    // Link clicks leave the window open.
    EXPECT_TRUE(developers.isVisible());

    ASSERT_EQ(opener.opened.size(), 4u);
    EXPECT_EQ(opener.opened[0].toString(), QStringLiteral("https://music.dravik.example/"));
    EXPECT_EQ(opener.opened[1], opener.opened[0]);
    EXPECT_EQ(opener.opened[2].toString(), QStringLiteral("http://records.dravik.example:8080/"));
    const QUrl mail = opener.opened[3];
    EXPECT_EQ(mail.toEncoded(),
              QByteArray("mailto:team@dravik.example?subject="
                         "%D0%92%D0%BE%D0%BF%D1%80%D0%BE%D1%81%20%D0%BF%D0%BE%20%D0%BF%D0%BE"
                         "%D0%B2%D0%BE%D0%B4%D1%83%20%D0%B8%D0%B3%D1%80%D1%8B%20Dravik"));
    // A mail program decodes the subject back to the text.
    EXPECT_EQ(QUrl::fromPercentEncoding(mail.query(QUrl::FullyEncoded).mid(8).toLatin1()),
              u("Вопрос по поводу игры Dravik"));
}

TEST(DevelopersWindow, OtherClicksHideIt) {
    RecordingLinkOpener opener;
    const QPoint label1Text(20, 15);
    const QPoint label3Text(30, 215);
    const QPoint background(785, 296);
    // Each point gets a fresh window, since the click hides the one it hits. None of these clicks
    // may reach a link.
    for (const QPoint& point : {label1Text, label3Text, background}) {
        Form6 developers(opener, kTargets);
        developers.show();
        QWidget* target = clickAt(developers.client(), point);
        EXPECT_NE(target, developers.Image1());
        EXPECT_FALSE(developers.isVisible()) << point.x() << "," << point.y();
    }
    EXPECT_TRUE(opener.opened.empty());

    Form6 developers(opener, kTargets);
    developers.show();
    // Triggering the menu item hides the window as well.
    developers.menuItem()->trigger();
    EXPECT_FALSE(developers.isVisible());
}

TEST(DevelopersWindow, HandCursorOnlyOverTheLinks) {
    RecordingLinkOpener opener;
    Form6 developers(opener, kTargets);
    developers.show();
    for (QWidget* link :
         {static_cast<QWidget*>(developers.Image1()), static_cast<QWidget*>(developers.Image3()),
          static_cast<QWidget*>(developers.Image4())}) {
        // Every link shows the fingertip cursor from handCursor with its hot spot at 12,1, while
        // the rest keep the arrow.
        EXPECT_EQ(link->cursor().shape(), Qt::BitmapCursor);
        EXPECT_EQ(link->cursor().hotSpot(), QPoint(12, 1));
    }
    EXPECT_EQ(developers.Label1()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(developers.client()->cursor().shape(), Qt::ArrowCursor);
}

TEST(DevelopersWindow, ShowModalReturnsAfterAClickOutsideTheLinks) {
    RecordingLinkOpener opener;
    Form6 developers(opener, kTargets);
    // The zero-delay timer fires inside ShowModal's event loop, so the click happens while the
    // window is modal. The test only finishes if hiding ends that loop.
    QTimer::singleShot(0, [&] { clickAt(developers.client(), QPoint(20, 15)); });
    developers.ShowModal();
    EXPECT_FALSE(developers.isVisible());
}

TEST(MailLink, EncodesAddressAndSubject) {
    // The space in the address becomes %20, and the subject starts with an escaped UTF-8 byte.
    const QUrl link = mailLink(QStringLiteral("a b@x.example"));
    EXPECT_TRUE(link.isValid());
    EXPECT_TRUE(link.toEncoded().startsWith("mailto:a%20b@x.example?subject=%D0%92"));
    // No byte of the encoded link may be a space or a control character, so the link travels as
    // one token.
    for (char c : link.toEncoded()) {
        EXPECT_GT(c, ' ');
    }
}

}  // namespace
}  // namespace dravik
