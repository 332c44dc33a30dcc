#include "amplifier_update.h"

#include <optional>
#include <thread>

#include "amplifier_scan.h"
#include "attempt_end.h"
#include "bootloader_constants.h"
#include "device_access.h"
#include "firmware_file.h"
#include "message_sink.h"
#include "progress_indicator.h"
#include "update_steps.h"

namespace jx::update {

using amplifier::DeviceAccess;
using amplifier::DeviceState;

namespace {

using Clock = std::chrono::steady_clock;

// Lets the updater look at the bus at the moment the bootloader protocol tells a failure,
// before the restart request makes the amplifier leave anyway (the steps keep the text).
class MessageMoment : public MessageSink {
 public:
  void ShowMessage(std::string_view, std::string_view) override {
    if (onMessage)
      onMessage();
  }
  std::function<void()> onMessage;
};

// The window's progress bar, turned into Programming events (and Sealing once every page is
// written).
class PageEvents : public ProgressIndicator {
 public:
  explicit PageEvents(std::function<void(Phase, int, int)> emit) : m_emit(std::move(emit)) {}
  void SetRange(int, int maximum) override { m_pages = maximum; }
  void SetPosition(int position) override { m_page = position; }
  void Step() override {
    ++m_page;
    m_emit(Phase::Programming, m_page, m_pages);
  }
  void SetVisible(bool visible) override {
    if (visible) {
      m_shown = true;
      m_started = true;
      m_emit(Phase::Programming, m_page, m_pages);
    } else if (m_shown && m_page == m_pages) {
      m_shown = false;
      m_emit(Phase::Sealing, m_page, m_pages);
    } else {
      m_shown = false;
    }
  }
  // Pages written and checked so far, and whether writing pages had begun.
  int PagesDone() const { return m_page; }
  bool Started() const { return m_started; }

 private:
  std::function<void(Phase, int, int)> m_emit;
  int m_pages = 0;
  int m_page = 0;
  bool m_shown = false;
  bool m_started = false;
};

class Updater {
 public:
  Updater(const UpdateContext& context, const std::string& link)
      : m_context(context), m_link(link), m_device(context.api), m_steps(m_device, m_messages) {
    m_device.RestrictToLink(link);
    m_device.ShareListingLock(context.listingLock ? context.listingLock : &m_ownListingLock);
    m_device.SetOwnWaits(true);
    m_messages.onMessage = [this] { m_goneAtMessage = !Listed().has_value(); };
  }

  Outcome Run();

 private:
  // Busy: found, but another program holds it open.
  enum class Seen { App, Boot, Busy, TimedOut };
  void Emit(Phase phase, std::string message = {}) {
    UpdateEvent event;
    event.link = m_link;
    event.phase = phase;
    event.model = m_model;
    event.message = std::move(message);
    if (phase == Phase::Updated || phase == Phase::Failed || phase == Phase::UpToDate)
      event.version = m_versionNow;
    if (m_context.event)
      m_context.event(event);
  }
  void Record(const AttemptEnd& end) {
    if (!end.step.empty())
      m_failureRecorded = true;
    AttemptRecord record{m_link,     m_model,  m_versionBefore, m_context.image->fwVersion,
                         end.result, end.step, end.message};
    if (m_context.attempt)
      m_context.attempt(record);
  }
  Outcome Fail(const AttemptEnd& end) {
    Record(end);
    Emit(Phase::Failed, end.message);
    return Outcome::Failed;
  }
  // Looks at the bus until the amplifier is open in its application or its bootloader;
  // `acceptBoot` decides whether a bootloader sighting counts (given whether it was away).
  // `toldAway`: that it is away has been said already.
  Seen AwaitAmplifier(const std::function<bool(bool wasAway, Clock::duration since)>& acceptBoot,
                      bool toldAway = false);
  // Whether the amplifier is on the bus, and in which mode (listing only).
  std::optional<AmplifierMode> Listed();
  // After the switch: true once the amplifier has left its application (gone from the bus,
  // or back in its bootloader already), false when it is still there after the leave wait.
  bool AwaitLeaving();
  // The flash page the attempt failed at, from the pages it had written; -1 when unknown.
  int FailedPage(const PageEvents& progress) const;
  // Which pages the programming that starts writes, and which of the image's it leaves out,
  // so that the count can be told apart from the image's own.
  void DescribePages(UpdateEvent& event) const;
  Outcome Program();
  Outcome Confirm();

  const UpdateContext& m_context;
  std::string m_link;
  std::mutex m_ownListingLock;  // when the context shares none
  DeviceAccess m_device;
  MessageMoment m_messages;
  UpdateSteps m_steps;
  std::string m_model;
  std::string m_versionBefore;
  std::string m_versionNow;
  bool m_failureRecorded = false;
  bool m_goneAtMessage = false;  // the amplifier was off the bus when the last message came
};

std::optional<AmplifierMode> Updater::Listed() {
  std::mutex& lock = m_context.listingLock ? *m_context.listingLock : m_ownListingLock;
  for (const ListedAmplifier& amplifier : ListAmplifiers(m_context.api, lock)) {
    if (amplifier.link == m_link)
      return amplifier.mode;
  }
  return std::nullopt;
}

bool Updater::AwaitLeaving() {
  const auto switched = Clock::now();
  while (true) {
    switch (m_steps.LookForLeaving(m_link, switched, m_context.leaveWait)) {
      case UpdateSteps::Leaving::Left:
        return true;
      case UpdateSteps::Leaving::Ignored:
        return false;
      case UpdateSteps::Leaving::NotYet:
        break;
    }
    std::this_thread::sleep_for(m_context.poll);
  }
}

int Updater::FailedPage(const PageEvents& progress) const {
  const unsigned signaturePage = m_steps.Bootloader().signaturePage;
  if (!progress.Started() || signaturePage <= kFirstApplicationPage || signaturePage >= kPageCount)
    return -1;
  int done = 0;
  for (unsigned page = kFirstApplicationPage; page < signaturePage; ++page) {
    if (!m_context.image->pageHasData[page])
      continue;
    if (done == progress.PagesDone())
      return static_cast<int>(page);
    ++done;
  }
  return static_cast<int>(signaturePage);  // every page was written: it failed at the seal
}

void Updater::DescribePages(UpdateEvent& event) const {
  // Known here: pages are written only once the controller has been identified.
  const int signaturePage = m_steps.Bootloader().signaturePage;
  const std::vector<int> pages = ImagePages(*m_context.image);
  const std::vector<int> written = WrittenPages(pages, signaturePage);
  event.pageRanges = PageRanges(written);
  if (written.size() < pages.size())
    event.signaturePage = signaturePage;
}

Updater::Seen Updater::AwaitAmplifier(
    const std::function<bool(bool wasAway, Clock::duration since)>& acceptBoot, bool toldAway) {
  const auto start = Clock::now();
  const auto deadline = start + m_context.returnWait;
  bool wasAway = false;
  bool reportedAway = toldAway;
  while (true) {
    m_device.DiscoverDevice();
    if (!m_device.IsOpen() && !m_device.BusyLink().empty())
      return Seen::Busy;
    if (!m_device.LinkListed()) {
      wasAway = true;
    }
    if (m_device.IsOpen()) {
      const DeviceState state = m_device.State();
      if (state == DeviceState::AppMode || state == DeviceState::AppAfterBoot)
        return Seen::App;
      if (state == DeviceState::BootMode && acceptBoot(wasAway, Clock::now() - start))
        return Seen::Boot;
      m_device.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
    } else if (wasAway && !reportedAway && Clock::now() - start > std::chrono::seconds{1}) {
      // Gone for longer than any re-enumeration: tell that it is being waited for.
      reportedAway = true;
      Emit(Phase::Left);
    }
    if (Clock::now() >= deadline)
      return Seen::TimedOut;
    std::this_thread::sleep_for(m_context.poll);
  }
}

Outcome Updater::Run() {
  m_device.DiscoverDevice();
  if (!m_device.IsOpen() && !m_device.BusyLink().empty()) {
    // Nothing was done to it: no attempt for the history.
    Emit(Phase::Failed, std::string(AttemptEnd::kHeldOpen) + "; it was not updated.");
    return Outcome::Failed;
  }
  if (!m_device.IsOpen()) {
    Emit(Phase::Failed, "The amplifier is not attached.");
    return Outcome::Missing;
  }
  {
    UpdateEvent found;
    found.link = m_link;
    found.phase = Phase::Found;
    const bool boot = m_device.State() == DeviceState::BootMode;
    found.mode = boot ? "bootloader" : "application";
    if (!boot) {
      m_model = m_device.Identity().modelName;
      m_versionBefore = m_device.Identity().firmwareVersion;
    }
    found.model = m_model;
    found.version = m_versionBefore;
    if (m_context.event)
      m_context.event(found);
  }
  if (m_device.State() == DeviceState::BootMode)
    return Program();

  switch (PlanUpdate(m_versionBefore, m_context.image->fwVersion, m_context.force,
                     m_context.allowOlder)) {
    case Plan::UpToDate:
      m_versionNow = m_versionBefore;
      Emit(Phase::UpToDate);
      return Outcome::UpToDate;
    case Plan::Newer:
      m_versionNow = m_versionBefore;
      Emit(Phase::Refused, "It runs " + m_versionBefore + ", newer than the image's " +
                               m_context.image->fwVersion +
                               "; nothing was done (--allow-older installs an older image).");
      return Outcome::Refused;
    case Plan::Update:
      break;
  }

  Emit(Phase::Switching);
  if (!m_steps.SwitchToBootloader())
    return Fail(AttemptEnd::SwitchNotSent());
  m_device.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));

  Emit(Phase::AwaitingBootloader);
  // One still in its application after the leave wait ignored the switch: the discovery
  // below finds it there, never having left, and says so.
  if (AwaitLeaving())
    m_device.NoteRemoval(m_link);
  const Seen seen = AwaitAmplifier([](bool, Clock::duration) { return true; });
  if (m_device.TakeSwitchIgnored())
    return Fail(AttemptEnd::SwitchIgnored());
  switch (seen) {
    case Seen::Boot:
      return Program();
    case Seen::App:
      // Back in its application without being programmed here: see what it runs.
      return Confirm();
    case Seen::Busy:
      return Fail(AttemptEnd::HeldInBootloader());
    case Seen::TimedOut:
      break;
  }
  return Fail(AttemptEnd::NoBootloaderReturn());
}

Outcome Updater::Program() {
  for (int attempt = 0; attempt < kProgramAttempts; ++attempt) {
    m_failureRecorded = false;
    Emit(Phase::Identifying);
    PageEvents progress([this](Phase phase, int page, int pages) {
      UpdateEvent event;
      event.link = m_link;
      event.phase = phase;
      event.model = m_model;
      event.page = page;
      event.pages = pages;
      if (phase == Phase::Programming && page == 0)
        DescribePages(event);
      if (m_context.event)
        m_context.event(event);
    });
    m_goneAtMessage = false;
    const UpdateSteps::Programming programming = m_steps.Program(m_context.image, &progress, {});
    const BootloaderStepResult result = programming.result;
    bool left = false;
    switch (result) {
      case BootloaderStepResult::NotIdentified:
      case BootloaderStepResult::Refused:
      case BootloaderStepResult::NoImage:
        return Fail(*programming.end);
      case BootloaderStepResult::Failed:
        // Restarted all the same; it comes back in its bootloader (or after it left, when it
        // is plugged in again) and is programmed again.
        Record(*programming.end);
        // Gone from the bus when the failure was told: it left, nothing restarted it.
        left = m_goneAtMessage;
        break;
      case BootloaderStepResult::Programmed:
        break;
    }
    m_device.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
    UpdateEvent waiting;
    waiting.link = m_link;
    waiting.model = m_model;
    waiting.phase = left ? Phase::Left : Phase::AwaitingReturn;
    if (result == BootloaderStepResult::Failed) {
      waiting.message = programming.end->message;
      waiting.attempt = attempt + 1;
      if (left)
        waiting.atPage = FailedPage(progress);
    }
    if (m_context.event)
      m_context.event(waiting);
    const Seen seen = AwaitAmplifier(&UpdateSteps::BackInBootloader, left);
    m_device.TakeSwitchIgnored();  // a quick return can look like a switch never taken
    if (seen == Seen::App)
      return Confirm();
    if (seen == Seen::Busy)
      return Fail(AttemptEnd::HeldOnReturn());
    if (seen == Seen::TimedOut)
      return Fail(AttemptEnd::NoReturn());
  }
  return Fail(AttemptEnd::BootloaderAfterAttempts(kProgramAttempts));
}

Outcome Updater::Confirm() {
  Emit(Phase::Confirming);
  const UpdateSteps::Confirmation confirmation = m_steps.Confirm(m_context.image->fwVersion, {});
  m_versionNow = confirmation.version;
  m_device.ReturnHandled();
  if (confirmation.upToDate) {
    Record(AttemptEnd::Updated());
    Emit(Phase::Updated);
    return Outcome::Updated;
  }
  const AttemptEnd end = AttemptEnd::OtherVersion(m_versionNow, m_context.image->fwVersion);
  if (!m_failureRecorded)
    Record(end);
  Emit(Phase::Failed, end.message);
  return Outcome::Failed;
}

}  // namespace

Plan PlanUpdate(const std::string& version, const std::string& imageVersion, bool force,
                bool allowOlder) {
  if (version.empty())
    return Plan::Update;
  if (!force && version == imageVersion)
    return Plan::UpToDate;
  // Versions have one form (year.month.day.hourminute, fixed widths) and compare as texts.
  if (!allowOlder && imageVersion < version)
    return Plan::Newer;
  return Plan::Update;
}

Outcome UpdateAmplifier(const UpdateContext& context, const std::string& link) {
  Updater updater(context, link);
  return updater.Run();
}

}  // namespace jx::update
