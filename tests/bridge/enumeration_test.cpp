// Listing the bus: order, product strings, which files make a device, and the trust rules.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "bus_fixture.h"

namespace jxtest {
namespace {

using Listing = std::vector<std::string>;  // link names in enumeration order

// Adds a helper that lists link names through the public calls, so each check sees the same
// listing a program would.
class EnumerationTest : public BusTest {
 protected:
  // Asks SI_GetNumDevices for a fresh count, then takes SI_RETURN_LINK_NAME for each index from 0
  // to count-1. The vector keeps enumeration order, so comparing it with a Listing checks both
  // which devices appear and how they are sorted. If counting fails, count stays 0 and the listing
  // is empty.
  Listing Links() {
    uint32_t count = 0;
    EXPECT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
    Listing links;
    for (uint32_t i = 0; i < count; ++i) {
      links.push_back(ProductString(i, SI_RETURN_LINK_NAME));
    }
    return links;
  }
};

// Five devices are attached out of order. Only "b" carries its own texts, and it is listed and
// sorted under its link name "usb-port-7", not under the name it was attached with.
TEST_F(EnumerationTest, ListsDevicesSortedByNameWithTheirTexts) {
  jxsim::DeviceStrings strings;
  strings.serial = "$CUF:0:37";
  strings.description = "JX740 USB bridge";
  strings.link = "usb-port-7";
  strings.vendorId = "10c4";
  strings.productId = "88AB";
  AttachScripted("b", {}, strings);
  AttachEcho("a");
  AttachEcho("a.1");
  AttachEcho("B-2");
  AttachEcho("_x");

  // Byte order: upper case before lower case, '.' before letters, '_' between.
  EXPECT_EQ(Links(), (Listing{"B-2", "_x", "a", "a.1", "usb-port-7"}));
  // "usb-port-7" sorts last of the five links ("B-2", "_x", "a", "a.1", "usb-port-7"), so it sits
  // at index 4.
  const uint32_t b = 4;
  EXPECT_EQ(ProductString(b, SI_RETURN_SERIAL_NUMBER), "$CUF:0:37");
  EXPECT_EQ(ProductString(b, SI_RETURN_DESCRIPTION), "JX740 USB bridge");
  EXPECT_EQ(ProductString(b, SI_RETURN_VID), "10c4");
  EXPECT_EQ(ProductString(b, SI_RETURN_PID), "88AB");
  // Index 2 is "a", attached with no texts, so it reports the defaults in upper case. Device b
  // reports the lower-case "10c4" exactly as it was given.
  EXPECT_EQ(ProductString(2, SI_RETURN_VID), "10C4");  // the server's defaults
  EXPECT_EQ(ProductString(2, SI_RETURN_PID), "EA61");

  // The buffer is pre-filled with 'x' so truncation can be seen: the nine-character serial is cut
  // to three characters plus a terminator, and no 'x' is left where the terminator belongs.
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(SI_GetProductString(b, text, sizeof text, SI_RETURN_SERIAL_NUMBER), SI_SUCCESS);
  EXPECT_STREQ(text, "$CU");  // cut to the buffer, always terminated
  // Selector 5 and a null buffer count as invalid parameters. Index 5 is one past the five listed
  // devices, so both SI_GetProductString and SI_Open report it as not found.
  EXPECT_EQ(SI_GetProductString(b, text, sizeof text, 5), SI_INVALID_PARAMETER);
  EXPECT_EQ(SI_GetProductString(b, nullptr, 10, 0), SI_INVALID_PARAMETER);
  EXPECT_EQ(SI_GetProductString(5, text, sizeof text, 0), SI_DEVICE_NOT_FOUND);
  SI_HANDLE handle = nullptr;
  EXPECT_EQ(SI_Open(5, &handle), SI_DEVICE_NOT_FOUND);
  EXPECT_EQ(SI_GetNumDevices(nullptr), SI_INVALID_PARAMETER);
}

// The serial mixes a quote, a backslash, control bytes and multi-byte UTF-8, and the description
// is 300 bytes long. Both must come back byte for byte once they have been through the description
// file.
TEST_F(EnumerationTest, TextsWithQuotesControlsAndUtf8SurviveTheDescriptionFile) {
  jxsim::DeviceStrings strings;
  strings.serial = "a\"b\\c\x01\td/\xC3\xA9\xE2\x82\xAC";
  strings.description = std::string(300, 'd');
  AttachScripted("odd", {}, strings);
  ASSERT_EQ(Links(), Listing{"odd"});
  EXPECT_EQ(ProductString(0, SI_RETURN_SERIAL_NUMBER), strings.serial);
  EXPECT_EQ(ProductString(0, SI_RETURN_DESCRIPTION), strings.description);
}

// Description files written by hand next to a listening socket: which make a device.
TEST_F(EnumerationTest, OnlyWellFormedDescriptionsMakeDevices) {
  // name is both the file stem and the expected link name. listed says whether the pair must
  // appear. serial, when not null, is the text a listed entry must report.
  struct Case {
    const char* name;
    std::string json;
    bool listed;
    const char* serial;
  };
  // Unknown members of any type are skipped, and an empty object still makes a device with an
  // empty serial. Any of these refuses the whole file: a number for vendor_id, a null serial, a
  // top-level array, trailing text, an unterminated string, a raw control byte, bad UTF-8, a lone
  // surrogate, an empty file, more than 4096 bytes, or nesting 100 deep.
  const std::vector<Case> cases = {
      {"plain", R"({"serial":"S1"})", true, "S1"},
      {"escapes", R"({"serial":"\u0041\u00e9\ud83d\ude00\n"})", true,
       "A\xC3\xA9\xF0\x9F\x98\x80\n"},
      {"unknown-members", R"( { "x": [1, {"y": null}, true, -2.5e3], "serial" : "S2" } )", true,
       "S2"},
      {"empty-object", "{}", true, ""},
      {"number-member", R"({"serial":"S","vendor_id":4292})", false, nullptr},
      {"null-member", R"({"serial":null})", false, nullptr},
      {"array", R"(["serial"])", false, nullptr},
      {"trailing", R"({"serial":"S"} x)", false, nullptr},
      {"unterminated", R"({"serial":"S)", false, nullptr},
      {"raw-control", "{\"serial\":\"a\x01\"}", false, nullptr},
      {"bad-utf8", "{\"serial\":\"\xC3\x28\"}", false, nullptr},
      {"lone-surrogate", R"({"serial":"\ud800"})", false, nullptr},
      {"empty-file", "", false, nullptr},
      {"too-large", R"({"serial":"S","pad":")" + std::string(4096, 'p') + "\"}", false, nullptr},
      {"deep", std::string(100, '[') + std::string(100, ']'), false, nullptr},
  };
  // Every case gets a real listening socket beside its description, so only the JSON text decides
  // whether it is listed. The vector keeps each listener alive until the checks are done.
  std::vector<std::unique_ptr<RawListener>> sockets;
  for (const Case& c : cases) {
    WriteFile(m_bus / (std::string(c.name) + ".json"), c.json);
    sockets.push_back(std::make_unique<RawListener>(m_bus / (std::string(c.name) + ".sock")));
  }
  uint32_t count = 0;
  ASSERT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
  // Names are collected by index, so the position of a found name is the index to use when asking
  // for its serial.
  Listing links;
  for (uint32_t i = 0; i < count; ++i) {
    links.push_back(ProductString(i, SI_RETURN_LINK_NAME));
  }
  for (const Case& c : cases) {
    const auto it = std::find(links.begin(), links.end(), c.name);
    EXPECT_EQ(it != links.end(), c.listed) << c.name;
    // A null serial marks a refused case. A refused case that is wrongly listed therefore fails
    // only the listed check and is not asked for its serial.
    if (it != links.end() && c.serial != nullptr) {
      EXPECT_EQ(ProductString(static_cast<uint32_t>(it - links.begin()), SI_RETURN_SERIAL_NUMBER),
                c.serial)
          << c.name;
    }
  }
}

// Each stray pair lacks exactly one requirement: a socket, a description, a name without spaces, a
// name of at most 64 characters, or a real socket in place of a regular file.
TEST_F(EnumerationTest, IgnoresFilesThatAreNotDevices) {
  AttachEcho("real");
  WriteFile(m_bus / "alone.json", R"({"serial":"S"})");  // no socket
  RawListener bareSocket(m_bus / "bare.sock");           // no description
  WriteFile(m_bus / "bad name.json", R"({"serial":"S"})");
  RawListener badName(m_bus / "bad name.sock");
  WriteFile(m_bus / (std::string(65, 'n') + ".json"), R"({"serial":"S"})");
  RawListener tooLong(m_bus / (std::string(65, 'n') + ".sock"));
  WriteFile(m_bus / "file.json", R"({"serial":"S"})");
  WriteFile(m_bus / "file.sock", "not a socket");
  EXPECT_EQ(Links(), Listing{"real"});
}

// The listener's scope closes at once, leaving "dead" listed at index 0. Opening it fails with
// SI_DEVICE_IO_FAILED and leaves the handle null, and a null out-pointer is refused as a
// parameter.
TEST_F(EnumerationTest, OpeningADeviceWhoseServerIsGoneFails) {
  // A server that died leaves both files; its socket refuses connections.
  WriteFile(m_bus / "dead.json", R"({"serial":"S"})");
  { RawListener gone(m_bus / "dead.sock"); }
  ASSERT_EQ(IndexOf("dead"), 0);
  SI_HANDLE handle = nullptr;
  EXPECT_EQ(SI_Open(0, &handle), SI_DEVICE_IO_FAILED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(SI_Open(0, nullptr), SI_INVALID_PARAMETER);
}

// Both links lead to the real device's files in the bus. A linked socket and a linked description
// are skipped alike, and target's zero accepted connections shows that listing never connected to
// it.
TEST_F(EnumerationTest, NeverFollowsSymbolicLinks) {
  // The targets live outside the bus, as an attacker's would.
  AttachEcho("target");
  std::filesystem::create_symlink(m_bus / "target.sock", m_bus / "linked-sock.sock");
  WriteFile(m_bus / "linked-sock.json", R"({"serial":"S"})");
  std::filesystem::create_symlink(m_bus / "target.json", m_bus / "linked-json.json");
  RawListener socket(m_bus / "linked-json.sock");

  EXPECT_EQ(Links(), Listing{"target"});
  EXPECT_EQ(m_server->ConnectionsAccepted("target"), 0);
}

// JX740_BUS_DIR names a directory link owned by the test's user and leading to the bus, and the
// listing goes through it.
TEST_F(EnumerationTest, BusNamedThroughASymbolicLinkIsUsedWhenTheLinkIsTheUsersOwn) {
  AttachEcho("amp");
  const auto link = m_root / "link";
  std::filesystem::create_directory_symlink(m_bus, link);
  ::setenv("JX740_BUS_DIR", link.c_str(), 1);
  EXPECT_EQ(Links(), Listing{"amp"});

  // The directory behind the link must be trusted all the same.
  ASSERT_EQ(::chmod(m_bus.c_str(), 0777), 0);
  // Making the target world-writable empties the listing even though the link itself is unchanged.
  EXPECT_EQ(Links(), Listing{});
  ASSERT_EQ(::chmod(m_bus.c_str(), 0700), 0);

  // Only root can give the link to another user id. Once it is owned by someone else, the link is
  // not followed.
  if (::geteuid() == 0) {
    // A link of another user's could have been planted to lead anywhere (only root can hand a
    // link over).
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Links(), Listing{});
  }
  // None of these listings connected to the device.
  EXPECT_EQ(m_server->ConnectionsAccepted("amp"), 0);
}

// The current folder is set to m_root, so the two buses sit where an empty value and "run" or
// "./run" would lead. None of the three values may make "stray" appear.
TEST_F(EnumerationTest, EmptyOrRelativeRuntimeDirectoryCountsAsUnset) {
  // Buses where a relative location would lead from the current folder.
  jxsim::BusServer here(m_root / "jx740-bus");
  jxsim::BusServer relative(m_root / "run" / "jx740-bus");
  ASSERT_TRUE(here.Attach("stray", {}, std::make_shared<ScriptedDevice>()));
  ASSERT_TRUE(relative.Attach("stray", {}, std::make_shared<ScriptedDevice>()));

  // XDG_RUNTIME_DIR and the current folder belong to the whole process, so both are saved here and
  // restored after the loop, and JX740_BUS_DIR is set back to the fixture's bus.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime != nullptr ? runtime : "";
  const auto savedFolder = std::filesystem::current_path();
  std::filesystem::current_path(m_root);
  ::unsetenv("JX740_BUS_DIR");
  for (const char* value : {"", "run", "./run"}) {
    ::setenv("XDG_RUNTIME_DIR", value, 1);
    const Listing links = Links();
    EXPECT_EQ(std::count(links.begin(), links.end(), "stray"), 0) << "'" << value << "'";
  }
  std::filesystem::current_path(savedFolder);
  if (runtime != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ::setenv("JX740_BUS_DIR", m_bus.c_str(), 1);
  // A zero total shows that no listing reached either bus, not even to look.
  EXPECT_EQ(here.ConnectionsAccepted("stray") + relative.ConnectionsAccepted("stray"), 0);
}

// Each mode gives write access to group or others, so the bus is dropped. count starts at 1 so
// that a call which succeeds without writing the count is caught.
TEST_F(EnumerationTest, UntrustedBusDirectoryContributesNothing) {
  AttachEcho("amp");
  ASSERT_EQ(Links(), Listing{"amp"});

  for (const mode_t mode : {0770, 0702, 0777}) {
    ASSERT_EQ(::chmod(m_bus.c_str(), mode), 0);
    uint32_t count = 1;
    EXPECT_EQ(SI_GetNumDevices(&count), SI_SUCCESS) << std::oct << mode;
    EXPECT_EQ(count, 0u) << std::oct << mode;
  }
  // 0750 lets group members read the bus but not write to it, and that still counts as trusted.
  ASSERT_EQ(::chmod(m_bus.c_str(), 0750), 0);  // readable by others is fine
  EXPECT_EQ(Links(), Listing{"amp"});

  // Handing the bus to another user needs root. Afterwards it is handed back to root, the owner it
  // had, so later listings and tear-down can use it.
  if (::geteuid() == 0) {
    // Owned by someone else (only root can hand a directory over).
    ASSERT_EQ(::chown(m_bus.c_str(), 65534, 65534), 0);
    uint32_t count = 1;
    EXPECT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(::chown(m_bus.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(m_server->ConnectionsAccepted("amp"), 0);
}

// JX740_BUS_DIR is read again at every listing. A missing directory lists nothing but still
// succeeds, and pointing the variable back brings "amp" back with no other step.
TEST_F(EnumerationTest, MissingBusIsEmptyAndTheLocationIsReadAtEachListing) {
  AttachEcho("amp");
  ::setenv("JX740_BUS_DIR", (m_root / "nowhere").c_str(), 1);
  uint32_t count = 1;
  EXPECT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
  EXPECT_EQ(count, 0u);
  ::setenv("JX740_BUS_DIR", m_bus.c_str(), 1);
  EXPECT_EQ(Links(), Listing{"amp"});
}

// The same link name returns with a new serial after a detach.
TEST_F(EnumerationTest, ReenumerationKeepsTheLinkNameWithTheNewSerial) {
  AttachEcho("amp", "$CUF:0:37");
  ASSERT_EQ(IndexOf("amp"), 0);
  EXPECT_EQ(ProductString(0, SI_RETURN_SERIAL_NUMBER), "$CUF:0:37");
  SI_HANDLE before = OpenDevice("amp");

  m_server->Detach("amp");
  AttachEcho("amp", "$BLF:0:37");
  // The old listing's entry is a device that has gone, not the new one under its name.
  char text[64];
  // The old listing's index 0 still means the attachment that left. Both calls report not found
  // until IndexOf lists again.
  EXPECT_EQ(SI_GetProductString(0, text, sizeof text, SI_RETURN_SERIAL_NUMBER),
            SI_DEVICE_NOT_FOUND);
  SI_HANDLE stale = nullptr;
  EXPECT_EQ(SI_Open(0, &stale), SI_DEVICE_NOT_FOUND);

  ASSERT_EQ(IndexOf("amp"), 0);
  EXPECT_EQ(ProductString(0, SI_RETURN_SERIAL_NUMBER), "$BLF:0:37");
  uint32_t written = 0;
  // A handle opened on the departed attachment cannot write, even though a device of the same name
  // is back. A fresh handle echoes normally.
  EXPECT_EQ(SI_Write(before, "x", 1, &written, nullptr), SI_WRITE_ERROR);
  SI_HANDLE after = OpenDevice("amp");
  EXPECT_EQ(SI_Write(after, "x", 1, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(ReadBytes(after, 1), "x");
}

// A program holding a device open learns from the listing whether its handle still reaches
// that device: not once the device has left and come back under its name, texts unchanged.
TEST_F(EnumerationTest, AHandleReachesOnlyTheAttachmentItWasOpenedOn) {
  AttachEcho("amp", "$CUF:0:37");
  SI_HANDLE handle = OpenDevice("amp");
  // Starts result at -1 so a call that leaves it unwritten shows up. 1 means the handle reaches
  // the device at that index, and 0 means it does not.
  auto reaches = [&](uint32_t index) {
    int32_t result = -1;
    EXPECT_EQ(SI_HandleReachesDevice(handle, index, &result), SI_SUCCESS);
    return result;
  };
  EXPECT_EQ(reaches(0), 1);

  // Same serial, different attachment: only the attachment tells the two devices apart. "am" is a
  // prefix of "amp", so it sorts first.
  AttachEcho("am", "$CUF:0:37");  // sorts first: the handle's device moves to index 1
  ASSERT_EQ(IndexOf("amp"), 1);
  EXPECT_EQ(reaches(0), 0);
  EXPECT_EQ(reaches(1), 1);

  // The serial and texts are identical after the return, yet neither the stale index nor the fresh
  // listing's index 1 counts as reached, because the handle belongs to the attachment that left.
  m_server->Detach("amp");
  AttachEcho("amp", "$CUF:0:37");
  EXPECT_EQ(reaches(1), 0);  // the listing is older than the return: the device there left
  ASSERT_EQ(IndexOf("amp"), 1);
  EXPECT_EQ(reaches(1), 0);
  uint32_t written = 0;
  EXPECT_EQ(SI_Write(handle, "x", 1, &written, nullptr), SI_WRITE_ERROR);

  int32_t result = -1;
  // Index 2 is past the two listed devices. A null result pointer is an invalid parameter, and a
  // null handle is an invalid handle.
  EXPECT_EQ(SI_HandleReachesDevice(handle, 2, &result), SI_DEVICE_NOT_FOUND);
  EXPECT_EQ(SI_HandleReachesDevice(handle, 0, nullptr), SI_INVALID_PARAMETER);
  EXPECT_EQ(SI_HandleReachesDevice(nullptr, 0, &result), SI_INVALID_HANDLE);
}

}  // namespace
}  // namespace jxtest
