// The files of the device bus, on the server's side: the private directory, a device's
// NAME.json (written atomically) and its listening NAME.sock (published under a temporary name
// first), and the removal of both.
#pragma once

#include <filesystem>
#include <string>

#include "bus_server.h"

namespace jxsim {

class BusFiles {
 public:
  // Creates `directory` and its missing parents with mode 0700. Throws std::runtime_error when
  // it cannot, or when something else is there.
  static void MakeDirectory(const std::filesystem::path& directory);

  // The JSON text of a device's description: every member a string, escaped, in UTF-8.
  static std::string DescriptionJson(const DeviceStrings& strings);

  // Writes NAME.json, then makes NAME.sock a listening socket, so that the socket takes
  // connections from the instant its name appears. A socket left by a server that is gone is
  // replaced; a live one, or another file under that name, is not. Returns the listening,
  // non-blocking socket, or -1 with the reason in *error (and nothing left behind).
  static int Publish(const std::filesystem::path& directory, const std::string& name,
                     const DeviceStrings& strings, std::string* error);

  // Unlinks NAME.sock, then NAME.json.
  static void Withdraw(const std::filesystem::path& directory, const std::string& name);
};

}  // namespace jxsim
