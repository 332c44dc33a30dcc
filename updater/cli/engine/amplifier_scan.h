// The amplifiers on the bridge, as the command-line updater sees them: a quick listing of
// link names and modes, and the identity of each, read as the updater window reads it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bridge_api.h"
#include "firmware_date.h"
#include "identity.h"

namespace jx::update {

enum class AmplifierMode { Application, Bootloader };

struct ListedAmplifier {
  std::string link;
  AmplifierMode mode = AmplifierMode::Application;
};

struct IdentifiedAmplifier {
  std::string link;
  AmplifierMode mode = AmplifierMode::Application;
  amplifier::Identity identity;  // empty in the bootloader, or when it does not answer
  bool held = false;             // another program holds it open: it could not be asked
};

const char* ModeName(AmplifierMode mode);

// The bridge devices with the amplifier's vendor and product ids and a mode mark, by the
// bridge's order. Lists under `listingLock`, which every holder of the process shares. Opens
// nothing and sends nothing.
std::vector<ListedAmplifier> ListAmplifiers(const jx::amplifier::BridgeApi& api,
                                            std::mutex& listingLock);

// Every listed amplifier with its identity: those in their application are opened and asked
// ("$QDI" items, as the window asks them: about 1.1 s for one that never answers); those in
// their bootloader are only listed. One that left meanwhile is dropped; one that another
// program holds open (still so after DeviceAccess::kBusyRetry) is listed as held.
std::vector<IdentifiedAmplifier> IdentifyAmplifiers(const jx::amplifier::BridgeApi& api,
                                                    std::mutex& listingLock);

}  // namespace jx::update
