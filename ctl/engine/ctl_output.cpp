/*
 * Turns amplifier lists, desk states, single changes and desk differences into the tables, lines
 * and JSON objects that jx740-ctl prints. Text reported by an amplifier goes through Printable
 * before it reaches a table, while JSON receives the raw text through Q. StateText and StateJson
 * walk inputs first, then outputs, then the bands, and take strip names from NamesFor for the
 * reported model. ControlText and DifferenceLines both build their lines from WhoText for the
 * control's label and ValueText for its value.
 */
#include "ctl_output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "printable.h"
#include "set_arguments.h"
#include "table.h"

namespace jx::ctl {

using namespace jx::amplifier;

using namespace jx::desk;

namespace {

// The length is passed explicitly, so a string_view that is not null-terminated is still converted
// whole.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// List entries and the state object both start from these five keys, so the two JSON outputs name
// identity fields the same way.
QJsonObject IdentityJson(const PortInfo& port) {
  const Identity& identity = port.identity;
  return QJsonObject{{"link", Q(Text(port.linkName))},
                     {"model", Q(identity.modelName)},
                     {"firmwareVersion", Q(identity.firmwareVersion)},
                     {"firmwareDate", Q(identity.firmwareDate)},
                     {"hardwareRevision", Q(identity.hardwareRevision)}};
}

// A text the amplifier reported, safe to print on a terminal.
std::string Shown(std::string_view text) {
  return jx::cli::Printable(text);
}

std::string OnOff(bool on) {
  return on ? "on" : "off";
}

// Indexes the table directly, with no clamp, so the position must already be a valid step; LevelDb
// clamps it for text instead.
int LevelOf(int position) {
  return kLevelTable[static_cast<std::size_t>(position)];
}

int ToneOf(int position) {
  return kToneTable[static_cast<std::size_t>(position)];
}

// Turns the zero-based strip into the channel number people see: strip 2 with kind "input" gives
// "input 3 (" plus the strip's name plus ")".
std::string StripWho(const char* kind, int strip, const std::array<StripName, kStrips>& names) {
  return std::string(kind) + " " + std::to_string(strip + 1) + " (" +
         names[static_cast<std::size_t>(strip)].name + ")";
}

// The value of one control on `desk`, in words.
std::string ValueText(const DeskState& desk, const DeskChange& change) {
  // Reads the control's current value from `desk` rather than from the change, so DifferenceLines
  // can call it on either desk for the same change.
  const auto index = static_cast<std::size_t>(change.index);
  switch (change.control) {
    case DeskControl::InputLevel:
      return LevelDb(desk.inputs[index].position);
    case DeskControl::OutputLevel:
      return LevelDb(desk.outputs[index].position);
    case DeskControl::InputMute:
      return OnOff(desk.inputs[index].muted);
    case DeskControl::OutputMute:
      return OnOff(desk.outputs[index].muted);
    case DeskControl::Bypass:
      return OnOff(desk.bypass);
    case DeskControl::Band:
      return ToneDb(desk.bands[index]);
    case DeskControl::ToneReset:
      return "flat";
  }
  // Reached only for a control value outside the listed cases; it yields an empty text.
  return {};
}

std::string WhoText(const DeskChange& change, const DeskNames& names) {
  switch (change.control) {
    case DeskControl::InputLevel:
      return StripWho("input", change.index, names.inputs) + " level";
    case DeskControl::InputMute:
      return StripWho("input", change.index, names.inputs) + " mute";
    case DeskControl::OutputLevel:
      return StripWho("output", change.index, names.outputs) + " level";
    case DeskControl::OutputMute:
      return StripWho("output", change.index, names.outputs) + " mute";
    case DeskControl::Bypass:
      return "bypass";
    case DeskControl::Band:
      return std::string("band ") + kBandLabels[static_cast<std::size_t>(change.index)];
    case DeskControl::ToneReset:
      return "tone";
  }
  // As in ValueText, an unlisted control yields an empty label.
  return {};
}

}  // namespace

std::string ListText(const std::vector<ListedAmplifier>& amplifiers) {
  std::vector<std::vector<std::string>> rows{
      {"LINK", "MODEL", "FIRMWARE", "DATE", "REV", "HELD BY"}};
  // The holder text goes through Printable just like the amplifier's own fields, since it can
  // carry a reason text.
  for (const ListedAmplifier& amplifier : amplifiers) {
    const PortInfo& port = amplifier.identity;
    const Identity& id = port.identity;
    rows.push_back({Shown(Text(port.linkName)), Shown(id.modelName), Shown(id.firmwareVersion),
                    Shown(id.firmwareDate), Shown(id.hardwareRevision),
                    jx::cli::Printable(amplifier.holder)});
  }
  // The widths keep the columns where a list of a few amplifiers always had them.
  return jx::cli::TableText(rows, 1, {{20}, {8}, {18}, {12}, {4}});
}

QJsonObject ListJson(const std::vector<ListedAmplifier>& amplifiers) {
  QJsonArray list;
  for (const ListedAmplifier& amplifier : amplifiers) {
    QJsonObject entry = IdentityJson(amplifier.identity);
    entry.insert("heldBy", Q(amplifier.holder));
    list.append(entry);
  }
  return QJsonObject{{"amplifiers", list}};
}

// The strip labels come from the model name, so the same desk values are labelled differently on
// different models.
std::string StateText(const PortInfo& port, const DeskState& desk) {
  const Identity& identity = port.identity;
  const DeskNames names = NamesFor(identity.modelName);
  std::string text = Shown(Text(port.linkName)) + ": " + Shown(identity.modelName) + ", firmware " +
                     Shown(identity.firmwareVersion) + " (" + Shown(identity.firmwareDate) +
                     "), hardware revision " + Shown(identity.hardwareRevision) + "\n\n";
  std::vector<std::vector<std::string>> rows{{"STRIP", "#", "NAME", "LEVEL", "MUTE"}};
  // The outer loop runs inputs (true) before outputs (false), so every input row comes before any
  // output row.
  for (const bool input : {true, false}) {
    for (int strip = 0; strip < kStrips; ++strip) {
      const auto index = static_cast<std::size_t>(strip);
      const StripName& name = input ? names.inputs[index] : names.outputs[index];
      const StripState& settings = input ? desk.inputs[index] : desk.outputs[index];
      // The sixth cell has no header; it is filled only for a strip that the console hides on this
      // model.
      rows.push_back({input ? "input" : "output", std::to_string(strip + 1), name.name,
                      LevelDb(settings.position), OnOff(settings.muted),
                      name.shown ? "" : "(not on this model)"});
    }
  }
  text += jx::cli::TableText(rows, 1, {{7}, {2}, {20}, {8, true}, {5}});
  text += "\nbypass " + OnOff(desk.bypass) + "\nbands ";
  for (int band = 0; band < kBands; ++band) {
    const auto index = static_cast<std::size_t>(band);
    // Only the first band (band 0) gets no leading comma, which gives "a x dB, b y dB, ...".
    text += std::string(band ? ", " : "") + kBandLabels[index] + " " + ToneDb(desk.bands[index]);
  }
  text += "\n";
  return text;
}

QJsonObject StateJson(const PortInfo& port, const DeskState& desk) {
  // Uses the same NamesFor lookup as StateText, so `shown` and `name` agree with the table.
  const DeskNames names = NamesFor(port.identity.modelName);
  QJsonObject state = IdentityJson(port);
  for (const bool input : {true, false}) {
    QJsonArray strips;
    for (int strip = 0; strip < kStrips; ++strip) {
      const auto index = static_cast<std::size_t>(strip);
      const StripName& name = input ? names.inputs[index] : names.outputs[index];
      const StripState& settings = input ? desk.inputs[index] : desk.outputs[index];
      // The channel is numbered from 1, while levelDb is the table's number, not the position.
      strips.append(QJsonObject{{"channel", strip + 1},
                                {"name", Q(name.name)},
                                {"shown", name.shown},
                                {"levelDb", LevelOf(settings.position)},
                                {"muted", settings.muted}});
    }
    state.insert(input ? "inputs" : "outputs", strips);
  }
  state.insert("bypass", desk.bypass);
  QJsonArray bands;
  for (int band = 0; band < kBands; ++band) {
    const auto index = static_cast<std::size_t>(band);
    bands.append(QJsonObject{{"band", kBandLabels[index]}, {"db", ToneOf(desk.bands[index])}});
  }
  state.insert("bands", bands);
  return state;
}

std::string ControlText(const DeskChange& change, const DeskNames& names) {
  if (change.control == DeskControl::ToneReset) {
    return "tone reset: every band 0 dB";
  }
  // A default desk with only this change applied lets ValueText read the new value the same way it
  // reads a stored one; ToneReset is handled first because it has no single value.
  DeskState desk;
  desk = Applied(desk, change);
  return WhoText(change, names) + " " + ValueText(desk, change);
}

QJsonObject ChangeJson(const DeskChange& change) {
  QJsonObject object{{"control", Q(ControlName(change.control))}};
  switch (change.control) {
    case DeskControl::InputLevel:
    case DeskControl::OutputLevel:
      object.insert("channel", change.index + 1);
      object.insert("levelDb", LevelOf(change.value));
      break;
    case DeskControl::InputMute:
    case DeskControl::OutputMute:
      object.insert("channel", change.index + 1);
      // True only for kBoxOn, so both kBoxOff and kBoxToggle come out as false.
      object.insert("muted", change.value == kBoxOn);
      break;
    case DeskControl::Bypass:
      object.insert("bypass", change.value == kBoxOn);
      break;
    case DeskControl::Band:
      object.insert("band", kBandLabels[static_cast<std::size_t>(change.index)]);
      object.insert("db", ToneOf(change.value));
      break;
    case DeskControl::ToneReset:
      break;
  }
  return object;
}

std::vector<std::string> DifferenceLines(const DeskState& amplifier, const DeskState& file,
                                         const DeskNames& names) {
  std::vector<std::string> lines;
  // Differences decides which controls differ; each line then prints that control's value as read
  // from each desk in turn.
  for (const DeskChange& change : Differences(amplifier, file)) {
    lines.push_back(WhoText(change, names) + ": amplifier " + ValueText(amplifier, change) +
                    ", file " + ValueText(file, change));
  }
  return lines;
}

std::string JsonLine(const QJsonObject& object) {
  // The compact format keeps the whole object on one line, as each --json line needs.
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace jx::ctl
