#include "success_sound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <QWaveDecoder>

#include <chrono>
#include <mutex>
#include <utility>

namespace jx {

namespace {

std::mutex g_playerMutex;
SoundPlayer g_player;  // empty: the real player

// Far longer than the audio server's buffer for the stream (about 0.15 s with PulseAudio).
constexpr std::chrono::milliseconds kReleaseAfterIdle{2000};

// The chime straight to the default audio output. QSoundEffect is not used: its shared sample
// cache can deadlock at exit, when a sample it let go of is still waiting for deletion.
class ChimePlayer : public QObject {
 public:
  ChimePlayer(const QAudioDevice& device, const QAudioFormat& format, QByteArray samples,
              QObject* parent)
      : QObject(parent), m_device(device), m_sink(device, format) {
    m_samples.setData(std::move(samples));
    // The sink turns idle once it has handed the last samples to the audio server, which
    // still has a short buffer of them to play; the stream is let go a while later, so that the
    // chime keeps its tail and an idle updater holds no audio stream.
    m_release.setSingleShot(true);
    m_release.setInterval(kReleaseAfterIdle);
    connect(&m_release, &QTimer::timeout, &m_sink, &QAudioSink::stop);
    connect(&m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
      if (state == QAudio::IdleState)
        m_release.start();
    });
  }

  const QAudioDevice& Device() const { return m_device; }

  // From the start; a chime still playing starts over.
  void Play() {
    m_release.stop();
    m_sink.stop();
    m_samples.close();
    m_samples.open(QIODevice::ReadOnly);
    m_sink.start(&m_samples);
  }

 private:
  // The sink comes last, so that it goes first: before the buffer it reads and the timer that
  // its state starts.
  QAudioDevice m_device;
  QBuffer m_samples;
  QTimer m_release;
  QAudioSink m_sink;
};

// The built-in chime's samples and format; false when the resource is missing or unreadable.
bool ReadChime(QAudioFormat& format, QByteArray& samples) {
  QFile file(QStringLiteral(":/sounds/SuccessWave.wav"));
  if (!file.open(QIODevice::ReadOnly))
    return false;
  QWaveDecoder decoder(&file);
  if (!decoder.open(QIODevice::ReadOnly) || !decoder.audioFormat().isValid())
    return false;
  format = decoder.audioFormat();
  samples = decoder.readAll();
  return !samples.isEmpty();
}

// One player at a time, made on the first play that finds an audio output (a machine without
// one never makes it) and made again when the default output has changed since. It is a child
// of the application and goes with it; the pointer clears itself then, and a later
// application would make its own.
// Qt 6.4 takes down its connection to the audio server at exit without stopping that
// connection's thread first, and aborts now and then when the server still has something to
// say, as it does just after a stream closes. Going with the application, and letting the
// stream go soon after each chime, keeps that to an updater closed within moments of one.
void PlayBuiltInSound() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr)
    return;
  static QPointer<ChimePlayer> player;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (!player.isNull() && player->Device() != device)
    delete player.data();
  if (player.isNull()) {
    if (device.isNull())
      return;
    QAudioFormat format;
    QByteArray samples;
    if (!ReadChime(format, samples) || !device.isFormatSupported(format))
      return;
    player = new ChimePlayer(device, format, std::move(samples), app);
  }
  player->Play();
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
