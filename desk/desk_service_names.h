// Where the console offers its desk on the session bus, for programs that work through it
// while it holds an amplifier.
#pragma once

namespace jx::desk {

inline constexpr const char* kDeskServiceName = "org.jx740.Korvane";
inline constexpr const char* kDeskServicePath = "/org/jx740/Korvane/Desk";
inline constexpr const char* kDeskServiceInterface = "org.jx740.Korvane.Desk";

}  // namespace jx::desk
