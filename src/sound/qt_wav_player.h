#pragma once

#include <QObject>
#include <QPointer>
#include <QSoundEffect>

#include "sound/wav_player.h"

namespace dravik {

// WavPlayer on Qt Multimedia. Each effect gets a fresh QSoundEffect so that a changed file is read
// again; the previous effect is stopped first. QSoundEffect decodes integer PCM WAV only.
class QtWavPlayer : public QObject, public WavPlayer {
    Q_OBJECT
  public:
    explicit QtWavPlayer(QObject* parent = nullptr);
    ~QtWavPlayer() override;

    void playAsync(const std::string& path) override;

    // The effect started last, or null before the first one.
    QSoundEffect* currentEffect() const { return current_; }

  private:
    QPointer<QSoundEffect> current_;
};

}  // namespace dravik
