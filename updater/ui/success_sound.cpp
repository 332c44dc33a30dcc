#include "success_sound.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include <mutex>
#include <utility>

namespace jx {

namespace {

std::mutex g_playerMutex;
SoundPlayer g_player;  // empty: the real player

// One effect for the life of the application, made on the first play that finds an audio
// output (so that a machine without one never makes it, and one plugged in later still gets
// it). It is a child of the application, so it goes before the application does; the pointer
// clears itself then, and a later application would make its own.
void PlayBuiltInSound() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr)
    return;
  static QPointer<QSoundEffect> effect;
  if (effect.isNull()) {
    if (QMediaDevices::audioOutputs().isEmpty())
      return;
    effect = new QSoundEffect(app);
    // Loads in the background; play() before the load ends starts the sound when it is ready.
    effect->setSource(QUrl(QStringLiteral("qrc:/sounds/SuccessWave.wav")));
  }
  effect->play();
}

}  // namespace

void PlaySuccessSound() {
  SoundPlayer player;
  {
    std::lock_guard lock(g_playerMutex);
    player = g_player;
  }
  if (player)
    player();
  else
    PlayBuiltInSound();
}

SoundPlayer SetSoundPlayer(SoundPlayer player) {
  std::lock_guard lock(g_playerMutex);
  return std::exchange(g_player, std::move(player));
}

}  // namespace jx
