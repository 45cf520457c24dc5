#include "sound/qt_wav_player.h"

#include <QString>
#include <QUrl>

namespace dravik {

QtWavPlayer::QtWavPlayer(QObject* parent) : QObject(parent) {}

QtWavPlayer::~QtWavPlayer() {
    if (current_) {
        current_->stop();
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
