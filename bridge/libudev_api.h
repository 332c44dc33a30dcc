// The hot-plug seam over libudev.
#pragma once

#include "udev_api.h"

// Forward declarations keep libudev.h out of the header.
struct udev;
struct udev_monitor;

namespace jxbridge {

// Owns one udev context and one monitor. Start creates both, and the destructor unreferences
// whichever exist.
class LibudevApi : public UdevApi {
 public:
  LibudevApi() = default;
  ~LibudevApi() override;
  LibudevApi(const LibudevApi&) = delete;
  LibudevApi& operator=(const LibudevApi&) = delete;

  bool Start() override;
  int Descriptor() const override;
  std::optional<Event> Receive() override;

 private:
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
};

}  // namespace jxbridge
