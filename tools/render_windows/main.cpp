// Renders each window of the game offscreen to OUTDIR/<name>.png.
//   render_windows OUTDIR [--scale FACTOR] [NAME...]
// With names, only those windows are rendered. --scale 2 renders for a high-density screen.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "screens/artwork.h"
#include "screens/form3.h"
#include "screens/form5.h"
#include "screens/form6.h"

namespace {

struct WindowMaker {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

std::unique_ptr<QWidget> sampleHotTen() {
    auto viewer = std::make_unique<dravik::Form3>();
    viewer->Fill(2,
                 {"Олена", "Тарас", "Ґабріела", "Anonymous", "Їжачок", "Євген", "Ірина", "Остап",
                  "Marta", ""},
                 {48.3f, 52.0f, 61.7f, 75.4f, 80.0f, 99.9f, 120.0f, 133.3f, 250.5f, 0.0f},
                 QStringLiteral("."));
    return viewer;
}

// One line per window.
const std::vector<WindowMaker>& windowMakers() {
    static const std::vector<WindowMaker> makers = {
        {"form3", sampleHotTen},
        {"form5", [] { return std::make_unique<dravik::Form5>(); }},
        {"form6", [] { return std::make_unique<dravik::Form6>(); }},
    };
    return makers;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [--scale FACTOR] [NAME...]\n", argv[0]);
        return 2;
    }
    QStringList wanted;
    for (int i = 2; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--scale" && i + 1 < argc) {
            qputenv("QT_SCALE_FACTOR", argv[++i]);
        } else {
            wanted << QString::fromLocal8Bit(argv[i]);
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    dravik::installApplicationIcon();

    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    if (!outDir.exists() && !QDir().mkpath(outDir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    for (const WindowMaker& maker : windowMakers()) {
        const QString name = QString::fromLatin1(maker.name);
        if (!wanted.isEmpty() && !wanted.contains(name)) {
            continue;
        }
        std::unique_ptr<QWidget> window = maker.make();
        window->show();
        QApplication::processEvents();
        const QString path = outDir.filePath(name + QStringLiteral(".png"));
        if (window->grab().save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
        window->hide();
    }
    return failures == 0 ? 0 : 1;
}
