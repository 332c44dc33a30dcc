// The console's connection to one amplifier at a time, and the port list it connects
// from. The application object owns one Link, and gives it the bridge table it reaches the
// bridge through. OpenPort, ClosePort, SendCommand and
// ScanPorts run on the console's (user-interface) thread; one reader thread per open link
// cuts the amplifier's output into lines and queues them for the console. The reader looks
// at its stop signal before every read, so it ends within one read of being told to, also
// while the amplifier's output never lets up.
//
// The received lines wait for the console in a queue of at most kMaxQueuedLines lines and
// kMaxQueuedBytes bytes. A line that would take the queue past either bound pushes out the
// oldest lines, which are counted (DroppedLines): a console that cannot keep up with a
// flooding amplifier loses the oldest output, and the queue does not grow without bound.
// The bounds only matter for a console that cannot keep up.
//
// Locks: the line lock (re-entrant) guards the pending and last command, the received
// lines and their count of dropped lines, and the raising and clearing of the reply
// signal. The USB lock is held around single bridge calls only, never while waiting for a
// transfer and never together with the line lock, so the two cannot deadlock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_api.h"
#include "command_set.h"
#include "event.h"
#include "link_listener.h"
#include "port_info.h"

namespace jx::amplifier {

class Link {
 public:
  static constexpr std::chrono::milliseconds kWriteTimeout{500};   // a write must complete
  static constexpr std::chrono::milliseconds kAnswerTimeout{100};  // the answer must arrive
  static constexpr std::chrono::milliseconds kAnswerPause{50};     // paces command bursts
  static constexpr std::chrono::milliseconds kScanPause{100};      // before a scan lists
  static constexpr std::chrono::milliseconds kReadRetryPause{10};  // after a failed read
  static constexpr uint32_t kReadSize = 256;                       // bytes per USB read
  // A line that grows past this without its LF is dropped (see FeedBytes).
  static constexpr std::size_t kMaxLineLength = 64 * 1024;
  // Bounds of the received lines. 4096 lines are far more than a console that keeps up
  // ever has waiting; 1 MiB holds 16 lines of the longest length, while 4096 lines of the
  // usual length, a few dozen bytes, take well under a quarter of it.
  static constexpr std::size_t kMaxQueuedLines = 4096;
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
  static_assert(kMaxLineLength <= kMaxQueuedBytes, "the newest line must always fit");

  // Every bridge call goes through `bridge` (copied), which must hold the device calls, the
  // transfer records and HandleReachesDevice. `listener` (may be null: nothing is told) must
  // outlive the link or be replaced first.
  explicit Link(const BridgeApi& bridge, LinkListener* listener = nullptr);
  // Stops the reader and releases the device without asking for a refresh.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void SetListener(LinkListener* listener) { m_listener.store(listener); }

  // Rebuilds the port list from the bridge's enumeration: pauses 100 ms, probes every
  // device with the amplifier's ids except one in its bootloader (PortProbe: about 2 s for
  // one that never answers, two short exchanges for one that does; one that another program
  // holds open is not listed), then points the connected port at the entry
  // with the same link name, or closes the link (with a refresh request) when that
  // amplifier is gone or nothing was connected. An open link keeps running meanwhile.
  // The re-selected entry keeps the identity the console had read when it is the same
  // amplifier (same banner as well): the scan itself reads only the banner and the model,
  // and the amplifier is not asked for the rest again while it stays connected.
  // The connected amplifier is re-selected only while the open handle still reaches the very
  // device listed (the table's HandleReachesDevice): one that left and came back under its link
  // name within the scan is closed, and ReturnedPort names its new entry.
  void ScanPorts();
  // The entry of the amplifier that was connected before the latest scan and came back as a
  // new attachment during it (the scan closed its dead link); -1 otherwise. The console
  // connects to it afresh.
  int ReturnedPort() const { return m_returnedPort; }
  // Takes the port list of a scan another link made, without scanning again, so that a
  // program can hold several amplifiers, each on a link of its own. Closes an open port.
  // The entries' device indexes stay valid as long as nothing is plugged in or out.
  void UsePorts(std::vector<PortInfo> ports);
  // How many scans have begun over the link's life: an index into the port list is
  // valid only as long as this stays the same.
  std::uint64_t ScanCount() const { return m_scanCount; }

  // Where a scan learns how many amplifiers are attached that this user may not open (the
  // table's GetNumDeniedDevices by default, read right after the listing; a failing or
  // missing call counts as none). Tests set another source. Console's thread only.
  using DeniedCounter = std::function<uint32_t()>;
  void SetDeniedCounter(DeniedCounter counter) { m_deniedCounter = std::move(counter); }
  // The count of the latest scan; the listener's AccessDenied hears of every non-zero one.
  uint32_t DeniedDevices() const { return m_deniedDevices; }

  // Opens entry `index` of the port list, starts the reader and asks for the identity
  // ("$QDI" items 1 and 2, and 3 to 7 only when 2 was answered; up to 650 ms each).
  // False for an index out of range (an open link stays open) and when the device cannot
  // be opened or the reader cannot start (the link is then closed). True once the reader
  // runs, whether or not the identity was answered.
  bool OpenPort(int index);

  // Stops the reader (waits for it without limit; it ends within one read of the stop
  // signal, whether its reads wait or output keeps coming), closes the device and asks the
  // listener for a refresh. Harmless when nothing is open.
  // Leaves the received lines and the pending and last command as they are.
  void ClosePort();

  // Builds the line for `code` and writes it; waits up to 500 ms for the write and then up
  // to 100 ms for an answer (a line with the same code, or an error reply). Answered: the
  // line becomes the last command, the listener's CommandAcked runs, SendCommand pauses
  // 50 ms holding the line lock, and returns true (also for an error reply; see
  // LastReplyKind). False without sending when no port is open or the code is one that
  // is only ever received; false when the write or the answer does not come in time.
  bool SendCommand(jx::CommandCode code, char channel,
                   std::optional<std::string_view> argument = std::nullopt);

  // The port list. Console's thread only.
  int PortCount() const { return m_portCount; }
  int ConnectedPort() const { return m_connectedPort; }
  bool IsOpen() const { return m_linkHandle != nullptr; }
  const std::vector<PortInfo>& Ports() const { return m_ports; }
  // The entry at `index`, or null; the console fills the connected entry's identity.
  PortInfo* Port(int index);

  // The line lock, for the console to hold while it takes lines or reads the last command.
  std::recursive_mutex& LineLock() { return m_lineLock; }
  // The oldest received line ("$" to LF), which the caller then owns; nothing when empty.
  // The listener hears of every line, also of one that was dropped before it was taken,
  // so a notice may find the queue empty.
  std::optional<std::string> TakeLine();
  std::size_t QueuedLines();
  // How many received lines were dropped, oldest first, because the queue had reached a
  // bound before the console took them; over the link's whole life.
  std::uint64_t DroppedLines();
  // The last command line that was answered (CR LF included); empty before the first.
  std::string LastCommand();
  // The command line awaiting its answer; empty when none.
  std::string PendingCommand();
  // Which line answered the last answered command: Echo, ER1, ER2 or ER3; None before
  // the first answer.
  jx::CommandCode LastReplyKind();

 private:
  // The line being assembled by the reader.
  struct LineBuffer {
    std::string bytes;
    bool inLine = false;
  };
  // Shared by OpenPort and a new reader, which reports whether it could start (1) or
  // not (2). Shared ownership lets either side be the last to let go of it.
  struct StartHandshake {
    Event startSignal;
    std::atomic<int> state{0};
  };

  // Carries the identity the console read over to the re-selected entry of the same
  // amplifier; the scan's own banner and model stay.
  static void KeepIdentity(PortInfo& entry, const PortInfo& remembered);
  uint32_t CountDenied();
  // Whether the open handle still reaches device `deviceIndex` of the latest listing.
  bool HandleReaches(uint32_t deviceIndex);
  void StopReader();
  void CloseDevice();
  bool WriteLine(const std::string& line);
  void UsbReaderThread(SI_HANDLE handle, std::shared_ptr<StartHandshake> start);
  void FeedBytes(LineBuffer& line, std::string_view bytes);
  void DeliverLine(LineBuffer& line);

  const BridgeApi m_bridge;
  std::atomic<LinkListener*> m_listener{nullptr};

  // Port list.
  std::vector<PortInfo> m_ports;
  int m_portCount = 0;
  int m_connectedPort = -1;
  int m_returnedPort = -1;
  std::uint64_t m_scanCount = 0;
  DeniedCounter m_deniedCounter;
  uint32_t m_deniedDevices = 0;

  // Link.
  SI_HANDLE m_linkHandle = nullptr;
  std::thread m_readerThread;
  Event m_stopEvent;
  std::recursive_mutex m_lineLock;
  Event m_replySignal;
  jx::CommandCode m_answerKind = jx::CommandCode::None;     // answer to the pending command
  jx::CommandCode m_lastReplyKind = jx::CommandCode::None;  // answer to the last command
  std::string m_pendingCommand;
  std::string m_lastCommand;
  std::deque<std::string> m_receivedLines;
  std::size_t m_queuedBytes = 0;  // of m_receivedLines
  std::uint64_t m_droppedLines = 0;
  std::mutex m_usbLock;
};

}  // namespace jx::amplifier
