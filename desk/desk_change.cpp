/*
 * Turns one operator change into a new DeskState and into the command lines that make it, and maps
 * each set command to the query that reads it back. A change must pass IsValid before Applied or
 * CommandsFor uses its index. CommandsFor reads mute and bypass from Applied's result, so a toggle
 * is resolved against the desk as shown. Differences and the DeskValues pair convert between whole
 * desks and change lists or flat numbers.
 */
#include "desk_change.h"

#include <array>
#include <cstdio>
#include <utility>

namespace jx::desk {

using jx::CommandCode;

namespace {

constexpr std::array<std::pair<DeskControl, std::string_view>, 7> kNames{{
    {DeskControl::InputLevel, "input-level"},
    {DeskControl::InputMute, "input-mute"},
    {DeskControl::OutputLevel, "output-level"},
    {DeskControl::OutputMute, "output-mute"},
    {DeskControl::Bypass, "bypass"},
    {DeskControl::Band, "band"},
    {DeskControl::ToneReset, "tone-reset"},
}};

// Two digits with a leading zero: 7 → "07".
std::string Position(int position) {
  char text[4];
  std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(position) % 100u);
  return text;
}

// kBoxToggle inverts the current state; any other value is on only when it equals kBoxOn.
bool Box(bool current, int value) {
  return value == kBoxToggle ? !current : value == kBoxOn;
}

// Index 0 gives '1', and index 2 gives '3'.
char Channel(int index) {
  return static_cast<char>('1' + index);
}

}  // namespace

// An unknown control gives an empty name; ControlFromName gives nothing for an unknown name.
std::string_view ControlName(DeskControl control) {
  for (const auto& [known, name] : kNames) {
    if (known == control) {
      return name;
    }
  }
  return {};
}

std::optional<DeskControl> ControlFromName(std::string_view name) {
  for (const auto& [known, knownName] : kNames) {
    if (knownName == name) {
      return known;
    }
  }
  return std::nullopt;
}

// Bypass ignores the index, and ToneReset ignores both fields, so any values there are accepted.
bool IsValid(const DeskChange& change) {
  const bool strip = change.index >= 0 && change.index < kStrips;
  const bool box = change.value >= kBoxOff && change.value <= kBoxToggle;
  switch (change.control) {
    case DeskControl::InputLevel:
    case DeskControl::OutputLevel:
      return strip && change.value >= 0 && change.value < kLevelPositions;
    case DeskControl::InputMute:
    case DeskControl::OutputMute:
      return strip && box;
    case DeskControl::Bypass:
      return box;
    case DeskControl::Band:
      return change.index >= 0 && change.index < kBands && change.value >= 0 &&
             change.value < kTonePositions;
    case DeskControl::ToneReset:
      return true;
  }
  return false;
}

DeskState Applied(const DeskState& desk, const DeskChange& change) {
  DeskState after = desk;
  const auto index = static_cast<std::size_t>(change.index);
  switch (change.control) {
    case DeskControl::InputLevel:
      after.inputs[index].position = change.value;
      break;
    case DeskControl::OutputLevel:
      after.outputs[index].position = change.value;
      break;
    case DeskControl::InputMute:
      after.inputs[index].muted = Box(desk.inputs[index].muted, change.value);
      break;
    case DeskControl::OutputMute:
      after.outputs[index].muted = Box(desk.outputs[index].muted, change.value);
      break;
    case DeskControl::Bypass:
      after.bypass = Box(desk.bypass, change.value);
      break;
    case DeskControl::Band:
      after.bands[index] = change.value;
      break;
    case DeskControl::ToneReset:
      // Position 5 is the middle of 0..10, the same value as the "05" that CommandsFor sends.
      after.bands.fill(5);
      break;
  }
  return after;
}

std::vector<DeskCommand> CommandsFor(const DeskState& desk, const DeskChange& change) {
  // Toggling an unmuted input 3 reads muted from after and sends "$SEI:3:0".
  const DeskState after = Applied(desk, change);
  const auto index = static_cast<std::size_t>(change.index);
  const char channel = Channel(change.index);
  switch (change.control) {
    case DeskControl::InputLevel:
      return {{CommandCode::SVI, channel, Position(change.value)}};
    case DeskControl::OutputLevel:
      return {{CommandCode::SVO, channel, Position(change.value)}};
    case DeskControl::InputMute:
      return {{CommandCode::SEI, channel, after.inputs[index].muted ? "0" : "1"}};
    case DeskControl::OutputMute:
      return {{CommandCode::SEO, channel, after.outputs[index].muted ? "0" : "1"}};
    case DeskControl::Bypass:
      return {{CommandCode::SEE, after.bypass ? '0' : '1', {}}};
    case DeskControl::Band:
      return {{CommandCode::SEQ, channel, Position(change.value)}};
    case DeskControl::ToneReset: {
      std::vector<DeskCommand> commands;
      for (int band = 0; band < kBands; ++band) {
        commands.push_back({CommandCode::SEQ, Channel(band), "05"});
      }
      return commands;
    }
  }
  return {};
}

std::optional<DeskQuery> QueryFor(const DeskCommand& command) {
  switch (command.code) {
    case CommandCode::SEI:
      return DeskQuery{{CommandCode::QEI, command.channel, {}}, CommandCode::CEI};
    case CommandCode::SVI:
      return DeskQuery{{CommandCode::QVI, command.channel, {}}, CommandCode::CVI};
    case CommandCode::SEO:
      return DeskQuery{{CommandCode::QEO, command.channel, {}}, CommandCode::CEO};
    case CommandCode::SVO:
      return DeskQuery{{CommandCode::QVO, command.channel, {}}, CommandCode::CVO};
    case CommandCode::SEE:
      // The bypass query carries channel 0, the null character, rather than a digit.
      return DeskQuery{{CommandCode::QEE, 0, {}}, CommandCode::CEE};
    case CommandCode::SEQ:
      return DeskQuery{{CommandCode::QEQ, command.channel, {}}, CommandCode::CEQ};
    default:
      return std::nullopt;
  }
}

// Mutes and Bypass are given as kBoxOn or kBoxOff, never toggles, so applying the changes to
// `from` gives `to` in any order; equal desks give an empty list.
std::vector<DeskChange> Differences(const DeskState& from, const DeskState& to) {
  std::vector<DeskChange> changes;
  for (int strip = 0; strip < kStrips; ++strip) {
    const auto index = static_cast<std::size_t>(strip);
    if (from.inputs[index].position != to.inputs[index].position) {
      changes.push_back({DeskControl::InputLevel, strip, to.inputs[index].position});
    }
    if (from.inputs[index].muted != to.inputs[index].muted) {
      changes.push_back({DeskControl::InputMute, strip, to.inputs[index].muted ? kBoxOn : kBoxOff});
    }
  }
  for (int strip = 0; strip < kStrips; ++strip) {
    const auto index = static_cast<std::size_t>(strip);
    if (from.outputs[index].position != to.outputs[index].position) {
      changes.push_back({DeskControl::OutputLevel, strip, to.outputs[index].position});
    }
    if (from.outputs[index].muted != to.outputs[index].muted) {
      changes.push_back(
          {DeskControl::OutputMute, strip, to.outputs[index].muted ? kBoxOn : kBoxOff});
    }
  }
  if (from.bypass != to.bypass) {
    changes.push_back({DeskControl::Bypass, 0, to.bypass ? kBoxOn : kBoxOff});
  }
  for (int band = 0; band < kBands; ++band) {
    const auto index = static_cast<std::size_t>(band);
    if (from.bands[index] != to.bands[index]) {
      changes.push_back({DeskControl::Band, band, to.bands[index]});
    }
  }
  return changes;
}

}  // namespace jx::desk

namespace jx::desk {

std::vector<int> DeskValues(const DeskState& desk) {
  std::vector<int> values;
  values.reserve(kDeskValueCount);
  // With six strips and five bands the layout is: 0-5 input positions, 6-11 input mutes, 12-17
  // output positions, 18-23 output mutes, 24 Bypass, 25-29 bands.
  for (const auto* strips : {&desk.inputs, &desk.outputs}) {
    for (const StripState& strip : *strips) {
      values.push_back(strip.position);
    }
    for (const StripState& strip : *strips) {
      values.push_back(strip.muted ? 1 : 0);
    }
  }
  values.push_back(desk.bypass ? 1 : 0);
  values.insert(values.end(), desk.bands.begin(), desk.bands.end());
  return values;
}

std::optional<DeskState> DeskFromValues(const std::vector<int>& values) {
  // Checking the length first keeps every values[at] below in range.
  if (values.size() != kDeskValueCount) {
    return std::nullopt;
  }
  const auto box = [](int value) { return value == 0 || value == 1; };
  DeskState desk;
  std::size_t at = 0;
  for (auto* strips : {&desk.inputs, &desk.outputs}) {
    for (StripState& strip : *strips) {
      // The first out-of-range value rejects the whole list; mutes and Bypass take only 0 or 1.
      if (values[at] < 0 || values[at] >= kLevelPositions) {
        return std::nullopt;
      }
      strip.position = values[at++];
    }
    for (StripState& strip : *strips) {
      if (!box(values[at])) {
        return std::nullopt;
      }
      strip.muted = values[at++] == 1;
    }
  }
  if (!box(values[at])) {
    return std::nullopt;
  }
  desk.bypass = values[at++] == 1;
  for (int& band : desk.bands) {
    if (values[at] < 0 || values[at] >= kTonePositions) {
      return std::nullopt;
    }
    band = values[at++];
  }
  return desk;
}

}  // namespace jx::desk
