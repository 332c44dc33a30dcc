// Writes the updater's success sound, a short rising two-tone chime, as a WAV file:
// RIFF/WAVE, 16-bit PCM, mono, 16000 Hz, 6080 samples (0.38 s). Each tone strikes
// like a small bell and dies away; the whole fades in and out so that it never clicks.
// The same build always writes the same bytes.
//   success-wave-gen OUTPUT.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kSamples = 6080;
constexpr double kPeak = 0.7;  // of full scale, so that the loudest sample stays well clear of it

struct Tone {
  double StartSeconds;
  double Hertz;
  double Level;
};

// A5 then E6 a fifth above: a bright, friendly "all done".
constexpr Tone kTones[] = {
    {0.000, 880.0, 1.0},
    {0.110, 1318.51, 0.9},
};
constexpr double kAttackSeconds = 0.004;
constexpr double kDecaySeconds = 0.11;    // time for a tone to fall to 1/e
constexpr double kFadeInSeconds = 0.002;
constexpr double kFadeOutSeconds = 0.040;

double ToneAt(const Tone& tone, double t) {
  const double since = t - tone.StartSeconds;
  if (since < 0)
    return 0;
  const double attack = std::min(1.0, since / kAttackSeconds);
  const double envelope = attack * std::exp(-since / kDecaySeconds);
  const double phase = 2 * std::numbers::pi * tone.Hertz * since;
  // A little of the octave above gives the tone its bell-like edge.
  return tone.Level * envelope * (std::sin(phase) + 0.2 * std::sin(2 * phase));
}

// Raised-cosine fades at both ends: 0 at the first and last sample.
double FadeAt(int index) {
  const double fromStart = index / (kFadeInSeconds * kRate);
  const double toEnd = (kSamples - 1 - index) / (kFadeOutSeconds * kRate);
  const double x = std::clamp(std::min(fromStart, toEnd), 0.0, 1.0);
  return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

std::vector<std::int16_t> Chime() {
  std::vector<double> wave(kSamples);
  double loudest = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double sum = 0;
    for (const Tone& tone : kTones)
      sum += ToneAt(tone, t);
    wave[i] = sum * FadeAt(i);
    loudest = std::max(loudest, std::abs(wave[i]));
  }
  std::vector<std::int16_t> samples(kSamples);
  const double scale = kPeak * 32767 / loudest;
  for (int i = 0; i < kSamples; ++i)
    samples[i] = static_cast<std::int16_t>(std::lround(wave[i] * scale));
  return samples;
}

void PutLE(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string Wav(const std::vector<std::int16_t>& samples) {
  constexpr std::uint32_t kChannels = 1;
  constexpr std::uint32_t kBits = 16;
  constexpr std::uint32_t kBlockAlign = kChannels * kBits / 8;
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * kBlockAlign);
  std::string out;
  out += "RIFF";
  PutLE(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  PutLE(out, 16, 4);  // format chunk size
  PutLE(out, 1, 2);   // PCM
  PutLE(out, kChannels, 2);
  PutLE(out, kRate, 4);
  PutLE(out, kRate * kBlockAlign, 4);  // bytes per second
  PutLE(out, kBlockAlign, 2);
  PutLE(out, kBits, 2);
  out += "data";
  PutLE(out, dataBytes, 4);
  for (std::int16_t sample : samples)
    PutLE(out, static_cast<std::uint16_t>(sample), 2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
    return 2;
  }
  const std::string bytes = Wav(Chime());
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
