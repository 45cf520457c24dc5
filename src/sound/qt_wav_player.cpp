#include "sound/qt_wav_player.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QUrl>
#include <algorithm>

namespace dravik {

namespace {
constexpr qint64 kMaxDecodeWaitMs = 3000;
}  // namespace

QtWavPlayer::QtWavPlayer(QObject* parent) : QObject(parent) {}

QtWavPlayer::~QtWavPlayer() {
    if (current_) {
        current_->stop();
    }
    // Qt's shared sample cache deadlocks when the program exits while its loader thread is still
    // decoding a file, so the player lets any decode in progress finish before it goes (at most
    // a few milliseconds in practice).
    const auto loading = [this] {
        const auto effects = findChildren<QSoundEffect*>();
        return std::any_of(effects.begin(), effects.end(), [](const QSoundEffect* effect) {
            return effect->status() == QSoundEffect::Loading;
        });
    };
    QElapsedTimer waited;
    waited.start();
    while (loading() && waited.elapsed() < kMaxDecodeWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void QtWavPlayer::playAsync(const std::string& path) {
    if (current_) {
        current_->stop();
        // Deleted from the event loop: the audio back end may still be delivering to it.
        current_->deleteLater();
    }
    auto* effect = new QSoundEffect(this);
    effect->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    // play() before loading has finished is kept and carried out once the file is decoded.
    effect->play();
    current_ = effect;
}

}  // namespace dravik
