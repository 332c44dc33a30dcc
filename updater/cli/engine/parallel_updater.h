// Updates many amplifiers at once, each on its own thread: an update is bound by each
// amplifier's own flash time, so N amplifiers take about the time of one. One amplifier's
// failure never stops the others. With a watch time, the bus keeps being looked at and
// amplifiers plugged in meanwhile are updated as they come.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "amplifier_update.h"
#include "bridge_api.h"
#include "firmware_image.h"
#include "update_event.h"

namespace jx::update {

struct FlashRequest {
  const FirmwareImage* image = nullptr;
  std::vector<std::string> links;  // empty: every attached amplifier
  bool force = false;
  bool allowOlder = false;
  // Keep looking for amplifiers plugged in this long after the start (0: only those found
  // at the start), or until `stop` says so (asked between looks; may be empty).
  std::chrono::milliseconds watch{0};
  std::chrono::milliseconds returnWait{std::chrono::seconds{30}};
  std::chrono::milliseconds leaveWait{UpdateContext{}.leaveWait};
  std::function<bool()> stop;
};

struct FlashSummary {
  std::map<std::string, Outcome> outcomes;  // by link name; the last outcome of each
  int Count(Outcome outcome) const;
  // Every chosen amplifier (one not up to date, or any with force) ended up to date: none
  // failed, none was missing and none was refused.
  bool AllUpToDate() const;
};

// Runs the request: `listener` gets every event and attempt record, one call at a time.
// Links asked for by name that never showed up count as Missing.
FlashSummary RunFlash(const jx::amplifier::BridgeApi& api, const FlashRequest& request,
                      UpdateListener& listener);

}  // namespace jx::update
