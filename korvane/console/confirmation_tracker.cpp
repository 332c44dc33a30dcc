/*
 * Tracks, for each of thirty controls, whether the amplifier has confirmed the last command sent
 * for it. Send records the line whose echo will confirm a control and marks it waiting. An echo
 * through LineApplied, or a value report through a DeskControls setter, returns it to confirmed
 * through InStep. A single-shot timer runs CheckDeadlines, which marks waiting controls late once
 * kAnswerDeadline has passed and rearms for the nearest remaining deadline. Show restyles a
 * control's text, accessible description and fader note from its state; ShowCount updates the
 * status line. A separate watch list lets a caller count its own unanswered commands.
 */
#include "confirmation_tracker.h"

#include <algorithm>

#include "console_ids.h"
#include "desk_tables.h"
#include "text_colour.h"

namespace korvane {

using namespace jx::amplifier;

using namespace jx::desk;

namespace {

using Clock = std::chrono::steady_clock;
using jx::CommandCode;

// Slot layout is base plus strip or band: output mute of strip 2 is 18 + 2 = 20, and the five
// bands take 25 to 29, filling all 30 slots.
constexpr int kInputLevels = 0;
constexpr int kInputMutes = 6;
constexpr int kOutputLevels = 12;
constexpr int kOutputMutes = 18;
constexpr int kBypassSlot = 24;
constexpr int kBandSlots = 25;

// The channel's strip or band, or -1 outside 0..count-1.
int Index(char channel, int count) {
  // Channels are the digits '1' upwards: '3' gives 2, while '0' or '7' (with count 6) give -1.
  const int index = channel - '1';
  return index >= 0 && index < count ? index : -1;
}

// Passes -1 through, so an out-of-range channel yields no slot rather than a neighbouring one.
int At(int base, int index) {
  return index < 0 ? -1 : base + index;
}

// A line as the amplifier echoes it: CR and LF do not count.
std::string_view Bare(std::string_view line) {
  // Both the built command and the received line go through this before they are compared, so
  // line-ending differences never block a match.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

// Readable on the window's own background, light or dark.
QColor WarningColour(const QPalette& palette) {
  return jxui::TextColour(palette, QColor(176, 64, 0), QColor(255, 150, 70));
}

}  // namespace

ConfirmationTracker::ConfirmationTracker(Link& link, ConsoleView& view, QObject* parent)
    : QObject(parent), m_link(link), m_view(view) {
  // Only one timer serves all slots: CheckDeadlines restarts it for the earliest pending deadline.
  m_deadline.setSingleShot(true);
  connect(&m_deadline, &QTimer::timeout, this, &ConfirmationTracker::CheckDeadlines);
  // The template descriptions must be captured before any Show, because Show rewrites each
  // description from this base; reading it later would pile up notes.
  for (int strip = 0; strip < kStrips; ++strip) {
    m_textDescriptions[static_cast<std::size_t>(kInputLevels + strip)] =
        view.InputLevelText(strip)->accessibleDescription();
    m_textDescriptions[static_cast<std::size_t>(kOutputLevels + strip)] =
        view.OutputLevelText(strip)->accessibleDescription();
    m_textDescriptions[static_cast<std::size_t>(kInputMutes + strip)] =
        view.InputMute(strip)->accessibleDescription();
    m_textDescriptions[static_cast<std::size_t>(kOutputMutes + strip)] =
        view.OutputMute(strip)->accessibleDescription();
  }
  m_textDescriptions[kBypassSlot] = view.Bypass()->accessibleDescription();
  for (int band = 0; band < kBands; ++band) {
    m_textDescriptions[static_cast<std::size_t>(kBandSlots + band)] =
        view.Control(ids::kBandLabel + band)->accessibleDescription();
  }
  // With no slot late yet, this hides the status line from the start.
  ShowCount();
}

// Set and current-value codes share a slot, so a value report settles a control's pending set
// command. For example, SVO on '3' gives 12 + 2 = 14. Bypass ignores the channel, and any other
// code gives -1.
int ConfirmationTracker::SlotOf(CommandCode code, char channel) {
  switch (code) {
    case CommandCode::SVI:
    case CommandCode::CVI:
      return At(kInputLevels, Index(channel, kStrips));
    case CommandCode::SEI:
    case CommandCode::CEI:
      return At(kInputMutes, Index(channel, kStrips));
    case CommandCode::SVO:
    case CommandCode::CVO:
      return At(kOutputLevels, Index(channel, kStrips));
    case CommandCode::SEO:
    case CommandCode::CEO:
      return At(kOutputMutes, Index(channel, kStrips));
    case CommandCode::SEE:
    case CommandCode::CEE:
      return kBypassSlot;
    case CommandCode::SEQ:
    case CommandCode::CEQ:
      return At(kBandSlots, Index(channel, kBands));
    default:
      return -1;
  }
}

// Maps template identifiers to slots, e.g. kOutputMute + 4 = 1094 gives 18 + 4 = 22. Level texts
// and band labels give -1, which StateOf reports as confirmed.
int ConfirmationTracker::SlotOfControl(int id) {
  const auto in = [id](int base, int count) { return id >= base && id < base + count; };
  if (in(ids::kInputFader, kStrips))
    return kInputLevels + id - ids::kInputFader;
  if (in(ids::kInputMute, kStrips))
    return kInputMutes + id - ids::kInputMute;
  if (in(ids::kOutputFader, kStrips))
    return kOutputLevels + id - ids::kOutputFader;
  if (in(ids::kOutputMute, kStrips))
    return kOutputMutes + id - ids::kOutputMute;
  if (id == ids::kBypass)
    return kBypassSlot;
  if (in(ids::kBandFader, kBands))
    return kBandSlots + id - ids::kBandFader;
  return -1;
}

bool ConfirmationTracker::Send(CommandCode code, char channel,
                               std::optional<std::string_view> argument) {
  // Tracking is decided before sending: the command needs a slot, a buildable line and an open
  // link.
  const int index = SlotOf(code, channel);
  const std::optional<std::string> line = jx::BuildCommand(code, channel, argument);
  const bool tracked = index >= 0 && line && m_link.IsOpen();
  // Taken before SendCommand, which may wait for a reply, so the deadline counts from when the
  // command left.
  const Clock::time_point sent = Clock::now();
  const bool answered = m_link.SendCommand(code, channel, argument);
  if (!tracked) {
    return answered;
  }
  Slot& slot = m_slots[static_cast<std::size_t>(index)];
  // Replaced even while already waiting, so only the latest command's echo confirms the control.
  slot.expected = std::string(Bare(*line));
  // A control already waiting, or already late, keeps the time of its first unanswered
  // command: a drag against a silent amplifier is marked a second after it began.
  if (slot.state == State::kConfirmed) {
    slot.state = State::kWaiting;
    slot.since = sent;
    // An echo that came within the link's wait is drained right after this handler and
    // confirms the control then; muting it meanwhile would only flicker.
    if (!answered || m_link.LastReplyKind() != CommandCode::Echo) {
      Show(index);
    }
    // A running timer is already due sooner, for an earlier waiting slot, and CheckDeadlines
    // reschedules for this one.
    if (!m_deadline.isActive()) {
      m_deadline.start(kAnswerDeadline);
    }
  }
  return answered;
}

void ConfirmationTracker::Watch(CommandCode code, char channel,
                                std::optional<std::string_view> argument) {
  WatchedCommand watched;
  // With the link closed, the command is counted by its own echo instead of by a control's state.
  watched.slot = m_link.IsOpen() ? SlotOf(code, channel) : -1;
  if (const std::optional<std::string> line = jx::BuildCommand(code, channel, argument)) {
    watched.expected = std::string(Bare(*line));
  }
  m_watched.push_back(std::move(watched));
}

// A slot-bound command counts as answered once its control is confirmed, which an echo of a later
// command for that control or a value report also achieves.
int ConfirmationTracker::Watched() const {
  int unanswered = 0;
  for (const WatchedCommand& watched : m_watched) {
    const bool answered =
        watched.slot >= 0
            ? m_slots[static_cast<std::size_t>(watched.slot)].state == State::kConfirmed
            : watched.answered;
    unanswered += answered ? 0 : 1;
  }
  return unanswered;
}

void ConfirmationTracker::EndWatch() {
  m_watched.clear();
}

void ConfirmationTracker::LineApplied(std::string_view line, const jx::ClassifiedReply& reply) {
  for (WatchedCommand& watched : m_watched) {
    // Only the first unanswered match is marked, so two identical commands need two echoes.
    if (watched.slot < 0 && !watched.answered && Bare(line) == watched.expected) {
      watched.answered = true;
      break;
    }
  }
  // The reply's code and channel choose the slot; the full line must still equal the last command
  // sent.
  const int index = SlotOf(reply.code, reply.channel);
  if (index < 0) {
    return;
  }
  const Slot& slot = m_slots[static_cast<std::size_t>(index)];
  // An echo of an earlier command (a late answer during a drag) is not the last one's.
  if (slot.state != State::kConfirmed && Bare(line) == slot.expected) {
    InStep(index);
  }
}

// A value report confirms the control whatever value it carries, even one that differs from the
// last command sent.
void ConfirmationTracker::SetInputLevel(int strip, int position) {
  m_view.SetInputLevel(strip, position);
  InStep(kInputLevels + strip);
}

void ConfirmationTracker::SetOutputLevel(int strip, int position) {
  m_view.SetOutputLevel(strip, position);
  InStep(kOutputLevels + strip);
}

void ConfirmationTracker::SetInputMute(int strip, bool muted) {
  m_view.SetInputMute(strip, muted);
  InStep(kInputMutes + strip);
}

void ConfirmationTracker::SetOutputMute(int strip, bool muted) {
  m_view.SetOutputMute(strip, muted);
  InStep(kOutputMutes + strip);
}

void ConfirmationTracker::SetBypass(bool bypassed) {
  m_view.SetBypass(bypassed);
  InStep(kBypassSlot);
}

void ConfirmationTracker::SetBand(int band, int position) {
  m_view.SetBand(band, position);
  InStep(kBandSlots + band);
}

ConfirmationTracker::State ConfirmationTracker::StateOf(int controlId) const {
  const int index = SlotOfControl(controlId);
  return index < 0 ? State::kConfirmed : m_slots[static_cast<std::size_t>(index)].state;
}

// Only late slots are counted; waiting ones are not.
int ConfirmationTracker::Unconfirmed() const {
  return static_cast<int>(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& slot) {
    return slot.state == State::kUnconfirmed;
  }));
}

// Confirmed slots are left alone, so nothing is restyled needlessly. Resetting the slot also
// clears its expected line and start time, and the count changes only when a late slot leaves it.
void ConfirmationTracker::InStep(int index) {
  Slot& slot = m_slots[static_cast<std::size_t>(index)];
  if (slot.state == State::kConfirmed) {
    return;
  }
  const bool wasLate = slot.state == State::kUnconfirmed;
  slot = Slot{};
  Show(index);
  if (wasLate) {
    ShowCount();
  }
}

// Example: a slot sent at 0 ms and another at 400 ms; at 1000 ms the first turns late, the second
// is due at 1400 ms, and the timer restarts for 400 ms. With no waiting slot left, the timer stays
// stopped.
void ConfirmationTracker::CheckDeadlines() {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> next;
  bool late = false;
  for (int index = 0; index < kSlots; ++index) {
    Slot& slot = m_slots[static_cast<std::size_t>(index)];
    if (slot.state != State::kWaiting) {
      continue;
    }
    const Clock::time_point due = slot.since + kAnswerDeadline;
    if (due <= now) {
      slot.state = State::kUnconfirmed;
      Show(index);
      late = true;
    } else if (!next || due < *next) {
      next = due;
    }
  }
  if (late) {
    ShowCount();
  }
  if (next) {
    // Rounding up, with at least 1 ms, keeps the timer from firing a fraction early, finding
    // nothing due and restarting at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    m_deadline.start(std::max(left, std::chrono::milliseconds(1)));
  }
}

// Slot ranges pick the control's text widget; mutes and Bypass have no fader to note.
void ConfirmationTracker::Show(int index) {
  QWidget* text = nullptr;
  jxui::Fader* fader = nullptr;
  if (index < kInputMutes) {
    text = m_view.InputLevelText(index - kInputLevels);
    fader = m_view.InputFader(index - kInputLevels);
  } else if (index < kOutputLevels) {
    text = m_view.InputMute(index - kInputMutes);
  } else if (index < kOutputMutes) {
    text = m_view.OutputLevelText(index - kOutputLevels);
    fader = m_view.OutputFader(index - kOutputLevels);
  } else if (index < kBypassSlot) {
    text = m_view.OutputMute(index - kOutputMutes);
  } else if (index == kBypassSlot) {
    text = m_view.Bypass();
  } else {
    text = m_view.Control(ids::kBandLabel + index - kBandSlots);
    fader = m_view.BandFader(index - kBandSlots);
  }

  const State state = m_slots[static_cast<std::size_t>(index)].state;
  QString note;
  QPalette palette;  // no roles set: the text takes its window's colours again
  // Likewise a default font drops the bold.
  QFont font;
  if (state == State::kWaiting) {
    note = QStringLiteral("waiting for the amplifier");
    // The disabled text colour is used in the active and inactive groups; ButtonText is set too,
    // for the check boxes.
    palette = text->parentWidget()->palette();
    const QColor muted = palette.color(QPalette::Disabled, QPalette::WindowText);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::WindowText, muted);
      palette.setColor(group, QPalette::ButtonText, muted);
    }
  } else if (state == State::kUnconfirmed) {
    note = QStringLiteral("not confirmed by the amplifier");
    palette = text->parentWidget()->palette();
    const QColor warning = WarningColour(palette);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::WindowText, warning);
      palette.setColor(group, QPalette::ButtonText, warning);
    }
    font = text->parentWidget()->font();
    font.setBold(true);
  }
  text->setPalette(palette);
  text->setFont(font);
  text->setToolTip(state == State::kUnconfirmed ? QStringLiteral("Not confirmed by the amplifier")
                                                : QString());
  // Built from the template's base each time: "base, note" when both are non-empty, otherwise
  // whichever one is present.
  const QString& base = m_textDescriptions[static_cast<std::size_t>(index)];
  text->setAccessibleDescription(
      note.isEmpty() || base.isEmpty() ? base + note : base + QStringLiteral(", ") + note);
  if (fader != nullptr) {
    // An empty note clears the fader's earlier note.
    fader->SetNote(note);
  }
}

void ConfirmationTracker::ShowCount() {
  QLabel* line = m_view.Text(ids::kUnconfirmedChanges);
  const int count = Unconfirmed();
  // Singular wording only at exactly 1.
  line->setText(count == 1
                    ? QStringLiteral("1 change not confirmed by the amplifier")
                    : QStringLiteral("%1 changes not confirmed by the amplifier").arg(count));
  QPalette palette = line->parentWidget()->palette();
  // Without a colour group, the warning colour applies to every group.
  palette.setColor(QPalette::WindowText, WarningColour(palette));
  line->setPalette(palette);
  // Shown only while at least one control is late.
  line->setVisible(count > 0);
}

}  // namespace korvane
