// The service's names on the session bus, for the service and its clients alike.
#pragma once

namespace jx::daemon {

inline constexpr const char* kServiceName = "org.jx740.Daemon";
inline constexpr const char* kManagerPath = "/org/jx740/Daemon";
inline constexpr const char* kManagerInterface = "org.jx740.Daemon.Manager";
inline constexpr const char* kAmplifierPathPrefix = "/org/jx740/Daemon/Amplifiers/";
inline constexpr const char* kAmplifierInterface = "org.jx740.Daemon.Amplifier";

}  // namespace jx::daemon
