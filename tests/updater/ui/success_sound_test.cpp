// The updater's success chime: the WAV carried as a resource, and the player that the window
// calls, with its test seam.
#include "success_sound.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QWaveDecoder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace jx {
namespace {

const char* const kResource = ":/sounds/SuccessWave.wav";

std::uint32_t LE(const QByteArray& bytes, qsizetype at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

struct Wave {
  std::uint32_t RiffSize = 0;
  std::uint32_t Format = 0, Channels = 0, Rate = 0, ByteRate = 0, BlockAlign = 0, Bits = 0;
  qsizetype DataAt = -1;
  std::uint32_t DataSize = 0;
};

// Walks the chunks after "RIFF....WAVE"; fails the test on a chunk that runs past the file.
Wave ReadWave(const QByteArray& bytes) {
  Wave wave;
  EXPECT_GE(bytes.size(), 44);
  if (bytes.size() < 12)
    return wave;
  EXPECT_EQ(bytes.left(4), "RIFF");
  EXPECT_EQ(bytes.mid(8, 4), "WAVE");
  wave.RiffSize = LE(bytes, 4, 4);
  for (qsizetype at = 12; at + 8 <= bytes.size();) {
    const QByteArray id = bytes.mid(at, 4);
    const std::uint32_t size = LE(bytes, at + 4, 4);
    const qsizetype body = at + 8;
    if (body + size > bytes.size()) {
      ADD_FAILURE() << "chunk " << id.toStdString() << " runs past the end of the file";
      break;
    }
    if (id == "fmt " && size >= 16) {
      wave.Format = LE(bytes, body, 2);
      wave.Channels = LE(bytes, body + 2, 2);
      wave.Rate = LE(bytes, body + 4, 4);
      wave.ByteRate = LE(bytes, body + 8, 4);
      wave.BlockAlign = LE(bytes, body + 12, 2);
      wave.Bits = LE(bytes, body + 14, 2);
    } else if (id == "data") {
      wave.DataAt = body;
      wave.DataSize = size;
    }
    at = body + size + (size & 1);
  }
  return wave;
}

TEST(SuccessSoundTest, ResourceIsAShortMonoChimeThatNeitherClicksNorClips) {
  QFile file(kResource);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the resource is not linked into updater_ui";
  const QByteArray bytes = file.readAll();
  const Wave wave = ReadWave(bytes);

  EXPECT_EQ(wave.RiffSize, bytes.size() - 8);
  EXPECT_EQ(wave.Format, 1u);  // PCM
  EXPECT_EQ(wave.Channels, 1u);
  EXPECT_EQ(wave.Rate, 16000u);
  EXPECT_EQ(wave.Bits, 16u);
  EXPECT_EQ(wave.BlockAlign, 2u);
  EXPECT_EQ(wave.ByteRate, 32000u);
  ASSERT_GE(wave.DataAt, 0) << "no data chunk";
  ASSERT_EQ(wave.DataSize % 2, 0u);
  const double seconds = wave.DataSize / 2 / 16000.0;
  EXPECT_GE(seconds, 0.35);
  EXPECT_LE(seconds, 0.41);

  const std::uint32_t count = wave.DataSize / 2;
  auto sample = [&](std::uint32_t i) {
    return static_cast<std::int16_t>(LE(bytes, wave.DataAt + 2 * i, 2));
  };
  int peak = 0;
  double energy = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(sample(i))));
    energy += static_cast<double>(sample(i)) * sample(i);
  }
  const double rms = std::sqrt(energy / count);
  EXPECT_GE(peak, 32768 / 4) << "too quiet to hear";
  EXPECT_GE(rms, 32768 / 50.0) << "mostly silence";
  EXPECT_LT(peak, 32000) << "clips";
  // Fading in and out: both ends start and finish near zero, so the speaker does not click.
  EXPECT_LT(std::abs(sample(0)), 328);
  EXPECT_LT(std::abs(sample(count - 1)), 328);
}

// The player reads the file with Qt's WAV decoder: it takes the file whole, with that format.
TEST(SuccessSoundTest, QtDecodesTheResource) {
  QFile file(kResource);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QWaveDecoder decoder(&file);
  ASSERT_TRUE(decoder.open(QIODevice::ReadOnly));
  const QAudioFormat format = decoder.audioFormat();
  EXPECT_EQ(format.sampleRate(), 16000);
  EXPECT_EQ(format.channelCount(), 1);
  EXPECT_EQ(format.sampleFormat(), QAudioFormat::Int16);
  EXPECT_EQ(decoder.readAll().size(), file.size() - 44);
}

TEST(SuccessSoundTest, SeamTakesThePlaysAndGivesThemBack) {
  int plays = 0;
  EXPECT_FALSE(SetSoundPlayer([&] { ++plays; })) << "the real player is the first one";
  PlaySuccessSound();
  PlaySuccessSound();
  EXPECT_EQ(plays, 2);

  // Restoring the real player hands back the counting one.
  SoundPlayer previous = SetSoundPlayer({});
  ASSERT_TRUE(previous);
  previous();
  EXPECT_EQ(plays, 3);
  PlaySuccessSound();  // the real one: without an application it plays nothing
  EXPECT_EQ(plays, 3);
}

// Without an audio output (as under the test environment) the real player plays nothing, and
// neither waits nor fails, before or after the application is made, when the events run or
// when the program ends. A machine with an output would really play the chime: skipped there.
TEST(SuccessSoundTest, RealPlayerWithoutAnAudioOutputPlaysNothing) {
  if (!QMediaDevices::audioOutputs().isEmpty())
    GTEST_SKIP() << "this machine has an audio output";
  PlaySuccessSound();
  int argc = 1;
  char name[] = "success_sound_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  for (int i = 0; i < 3; ++i) {
    PlaySuccessSound();
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace jx
