/*
 * Builds a configuration file's text from a DeskState: the header and root, one line for each
 * input strip, then each output strip, then the tone group with one line per band. Positions are
 * turned into dB through kLevelTable and kToneTable.
 */
#include "configuration_writer.h"

#include <algorithm>
#include <cstdio>

namespace jx::desk {

namespace {

int LevelDb(int position) {
  // Out-of-range positions read the nearest table end: -3 reads entry 0.
  return kLevelTable[static_cast<size_t>(std::clamp(position, 0, kLevelPositions - 1))];
}

int ToneDb(int position) {
  return kToneTable[static_cast<size_t>(std::clamp(position, 0, kTonePositions - 1))];
}

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

void AppendStrips(std::string& text, const char* kind,
                  const std::array<StripState, kStrips>& strips) {
  char line[128];
  for (int strip = 0; strip < kStrips; ++strip) {
    const StripState& settings = strips[static_cast<size_t>(strip)];
    // Strip indexes are written 1-based, so strip 0 appears as index="1".
    std::snprintf(line, sizeof line, "\t<%s index=\"%u\" level=\"%i\" mute=\"%s\" />\n", kind,
                  static_cast<unsigned>(strip + 1), LevelDb(settings.position),
                  YesNo(settings.muted));
    text += line;
  }
}

}  // namespace

std::string ConfigurationText(const DeskState& desk) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<jxConfig>\n\n";
  AppendStrips(text, "input", desk.inputs);
  text += "\n";
  AppendStrips(text, "output", desk.outputs);
  text += "\n\t<eq bypass=\"";
  text += YesNo(desk.bypass);
  text += "\">\n";
  char line[96];
  for (int band = 0; band < kBands; ++band) {
    std::snprintf(line, sizeof line, "\t\t<eqBand value=\"%s\" level=\"%i\" />\n",
                  kBandLabels[static_cast<size_t>(band)],
                  ToneDb(desk.bands[static_cast<size_t>(band)]));
    text += line;
  }
  text += "\t</eq>\n\n\t</jxConfig>\n";
  return text;
}

}  // namespace jx::desk
