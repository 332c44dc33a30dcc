/*
 * Tests ReadFirmwareImage, which turns a firmware text file into an image with per-page data
 * flags, tags, and an optional FirmwareFault giving line and reason. Parameterized tables write
 * each file into a temporary folder and check the return value, the flagged pages, chosen bytes,
 * the four tags and the fault text. Paths that are not regular files, or that are too large, are
 * read in a forked child under a CPU limit and a deadline, so a blocking or endless read fails the
 * test instead of hanging it. Finally, objcopy's flat binary is compared against the reader's
 * image over the application area.
 */
#include "firmware_image.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "built_in_firmware.h"
#include "intel_hex_writer.h"
#include "test_files.h"
#include "wait_until.h"

namespace jx {
namespace {

using firmware_gen::DataRecords;
using firmware_gen::HexRecord;
using firmware_gen::kEndOfFileRecord;

// Takes the data by value only to pass it on to HexRecord, which builds the record text.
std::string Record(uint16_t address, uint8_t type, std::vector<uint8_t> data) {
  return HexRecord(address, type, data);
}

// Lowercases the whole record text, hex digits included, while ':' and line ends are unchanged;
// tags appended afterwards keep their case.
std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Each pair is an inclusive range, so {10, 54} adds the 45 pages 10 through 54.
std::set<std::size_t> PagesOf(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
  std::set<std::size_t> pages;
  for (auto [first, last] : ranges)
    for (std::size_t page = first; page <= last; ++page)
      pages.insert(page);
  return pages;
}

// One table row: `valid` is the expected return value, and `pages` must equal the flagged set
// exactly. `bytes` checks only the listed addresses, and the four strings are the expected tag
// values, empty when no tag is taken.
struct ReadCase {
  std::string name;
  std::string file;
  bool valid;
  std::set<std::size_t> pages;           // flagged pages
  std::map<std::size_t, uint8_t> bytes;  // image bytes to check
  std::string version;
  std::string target;
  std::string model;
  std::string revision;
};

// Test listings name the case, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

std::string PrintCase(const testing::TestParamInfo<ReadCase>& info) {
  return info.param.name;
}

class ReadFirmwareImageTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadFirmwareImageTest, ReadsImageFlagsAndTags) {
  const ReadCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir.Path() / "image.hex";
  test::WriteFile(path, c.file);

  FirmwareImage image;
  // Preset so that the last check can show the reader never touches the loaded path.
  image.loadedPath = "/kept/by/the/caller.hex";
  EXPECT_EQ(ReadFirmwareImage(path, image), c.valid);

  std::set<std::size_t> flagged;
  // Collects every flagged page, so the set comparison also catches pages flagged that should not
  // be.
  for (std::size_t page = 0; page < kPageCount; ++page)
    if (image.pageHasData[page])
      flagged.insert(page);
  EXPECT_EQ(flagged, c.pages);
  for (auto [address, value] : c.bytes)
    EXPECT_EQ(image.image[address], value) << std::hex << address;
  EXPECT_EQ(image.fwVersion, c.version);
  EXPECT_EQ(image.fwTarget, c.target);
  EXPECT_EQ(image.hwModel, c.model);
  EXPECT_EQ(image.hwRevision, c.revision);
  EXPECT_EQ(image.loadedPath, "/kept/by/the/caller.hex");
}

// A single tag line with no separator lines around it. Cases that still expect "1.2" after a fault
// show where the reader goes on to read tags.
const std::string kTags = "FW_VERSION = 1.2\r\n";
// Matches the 43-character separator used in the built-in file.
const std::string kSeparator(43, '=');

// With 512-byte pages, 0x1400 falls in page 10, 0x2000 in page 16 and 0xFBF8 in page 125. Invalid
// files keep the bytes stored before the fault, and a cut-off record keeps its bytes up to the cut
// (0x2100 holds 1). After a bad checksum or an extended address record, the remaining lines are
// searched for tags and no further data is stored. After a bad digit or a bare line feed, no tags
// are taken. In LongTagLines the "HW_MODEL" value of 33 characters keeps its first 31. "FW_TARGET"
// plus 40 spaces is already 49 characters, so the cut at 47 loses the '=' and no target is set.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadFirmwareImageTest,
    testing::Values(
        ReadCase{"BuiltIn",
                 firmware_gen::BuiltInFirmwareHex(),
                 true,
                 PagesOf({{10, 54}, {62, 63}}),
                 {{0x0000, 0xFF},
                  {0x13FF, 0xFF},
                  {0x1400, 'J'},
                  {0x1403, 'W'},
                  {0x7FA9, 0xFF},
                  {0x6E00, 0xFF}},
                 "2025.02.20.1138",
                 "KT260",
                 "JX740",
                 "C"},
        // The checksum covers all 16 bytes; only the 8 inside the flash are kept.
        ReadCase{"RecordAtTopOfFlash",
                 Record(0xFBF8, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) +
                     std::string(kEndOfFileRecord),
                 true,
                 {125},
                 {{0xFBF8, 1}, {0xFBFF, 8}},
                 "",
                 "",
                 "",
                 ""},
        // Bytes below the application area are dropped but counted in the checksum.
        ReadCase{"BootloaderBytesDropped",
                 Record(0x13FE, 0, {0x11, 0x22, 0x33, 0x44}) + std::string(kEndOfFileRecord),
                 true,
                 {10},
                 {{0x13FE, 0xFF}, {0x13FF, 0xFF}, {0x1400, 0x33}, {0x1401, 0x44}},
                 "",
                 "",
                 "",
                 ""},
        ReadCase{
            "LowerCaseDigits",
            Lower(Record(0x2000, 0, {0xAB, 0xCD, 0xEF, 0x9F}) + std::string(kEndOfFileRecord)) +
                kTags,
            true,
            {16},
            {{0x2000, 0xAB}, {0x2001, 0xCD}, {0x2002, 0xEF}, {0x2003, 0x9F}},
            "1.2",
            "",
            "",
            ""},
        ReadCase{"NotAHexDigit",
                 ":04200000ABCDEG9F7D\r\n" + std::string(kEndOfFileRecord) + kTags,
                 false,
                 {16},
                 {{0x2000, 0xAB}, {0x2001, 0xCD}},
                 "",
                 "",
                 "",
                 ""},
        // The bad record's bytes stay; the rest of the file is read as the tag block.
        ReadCase{
            "BadChecksumThenTags",
            ":0220000012340F\r\n" + Record(0x3000, 0, {1}) + std::string(kEndOfFileRecord) + kTags,
            false,
            {16},
            {{0x2000, 0x12}, {0x2001, 0x34}, {0x3000, 0xFF}},
            "1.2",
            "",
            "",
            ""},
        ReadCase{"ExtendedAddressRecord",
                 Record(0x2000, 0, {7}) + Record(0, 0x02, {0x10, 0x00}) + Record(0x2001, 0, {8}) +
                     std::string(kEndOfFileRecord) + kTags,
                 false,
                 {16},
                 {{0x2000, 7}, {0x2001, 0xFF}},
                 "1.2",
                 "",
                 "",
                 ""},
        ReadCase{"EndsInsideRecord",
                 Record(0x2000, 0, {7}) + ":0421000001",
                 false,
                 {16},
                 {{0x2000, 7}, {0x2100, 1}},
                 "",
                 "",
                 "",
                 ""},
        ReadCase{"EndsBeforeEndOfFileRecord",
                 Record(0x2000, 0, {7}),
                 false,
                 {16},
                 {{0x2000, 7}},
                 "",
                 "",
                 "",
                 ""},
        ReadCase{"LineFeedOnly",
                 ":012000000BD4\n:012001000CD2\n:00000001FF\nFW_VERSION = 1.2\n",
                 false,
                 {16},
                 {{0x2000, 0x0B}, {0x2001, 0xFF}},
                 "",
                 "",
                 "",
                 ""},
        ReadCase{"NoColon",
                 "012000000BD4\r\n" + std::string(kEndOfFileRecord),
                 false,
                 {},
                 {},
                 "",
                 "",
                 "",
                 ""},
        ReadCase{"OnlyEndOfFile", std::string(kEndOfFileRecord), true, {}, {}, "", "", "", ""},
        ReadCase{"EmptyFile", "", false, {}, {}, "", "", "", ""},
        ReadCase{"TagLines",
                 std::string(kEndOfFileRecord) + kSeparator + "\r\n" +
                     "  fw_version  = 2024.01.02.0304\r\n"  // lower-case key
                     "FW_TARGET\r\n"                        // no "="
                     "HW_MODEL =\r\n"                       // no value
                     "\tHW_REVISION = T\r\n"                // a tab is not skipped
                     "Hw_Revision=B extra words\r\n"
                     "FW_PURPOSE = PRODUCTION\r\n"
                     "FW_TARGET = KT210\r\n"
                     "\r\n"
                     "  fw_target   = KT235\r\n"  // a later line replaces the earlier value
                     + kSeparator + "\r\n",
                 true,
                 {},
                 {},
                 "2024.01.02.0304",
                 "KT235",
                 "",
                 "B"},
        // A zero byte ends a line like a line end; the last line needs no line end.
        ReadCase{"TagLineEnds",
                 std::string(kEndOfFileRecord) + "HW_MODEL = A" + std::string(1, '\0') +
                     "HW_REVISION = 7",
                 true,
                 {},
                 {},
                 "",
                 "",
                 "A",
                 "7"},
        // Values are cut to 31 characters and lines to 47.
        ReadCase{"LongTagLines",
                 std::string(kEndOfFileRecord) + "FW_VERSION = " + std::string(40, 'v') + "\r\n" +
                     "HW_MODEL = " + std::string(30, 'm') + "XYZ\r\n" + "FW_TARGET" +
                     std::string(40, ' ') + "= far\r\n",
                 true,
                 {},
                 {},
                 std::string(31, 'v'),
                 "",
                 std::string(30, 'm') + "X",
                 ""}),
    PrintCase);

// A file that cannot be opened still resets the image: every byte goes back to 0xFF, page flags
// are cleared and tags are emptied.
TEST(ReadFirmwareImage, MissingFileIsInvalidAndResetsTheImage) {
  test::TempDir dir;
  FirmwareImage image;
  // Stale content is planted first so that the reset is visible afterwards.
  image.image[0x2000] = 0x12;
  image.pageHasData[16] = true;
  image.fwVersion = "old";
  EXPECT_FALSE(ReadFirmwareImage(dir.Path() / "missing.hex", image));
  EXPECT_EQ(image.image[0x2000], 0xFF);
  EXPECT_FALSE(image.pageHasData[16]);
  EXPECT_EQ(image.fwVersion, "");
}

// Reads `path` in a child process, so that a reader that waits forever, reads without end
// or throws fails the test instead of hanging it or ending it. Gives "invalid" when the
// reader returned false with the image reset, as for a missing file.
std::string ReadInChild(const std::filesystem::path& path) {
  // The child reads and reports through its exit code; the parent only waits and translates that
  // code into text.
  const pid_t child = ::fork();
  if (child == 0) {
    // When the two seconds of CPU time run out, the child is ended by a signal, which the parent
    // reports as "ended by signal".
    const rlimit cpu{2, 2};  // a reader without end is stopped by its processor time
    ::setrlimit(RLIMIT_CPU, &cpu);
    // Stays 3 only if ReadFirmwareImage throws, because the assignment below is then never
    // reached.
    int code = 3;  // an exception
    try {
      auto image = std::make_unique<FirmwareImage>();
      image->image[0x2000] = 0x12;
      image->fwVersion = "old";
      const bool valid = ReadFirmwareImage(path, *image);
      // Uses the same reset test as the missing-file case: the planted byte is back to 0xFF and
      // the version is empty.
      const bool reset = image->image[0x2000] == 0xFF && image->fwVersion.empty();
      // Exit code 1 means valid, 0 means invalid with a reset, and 2 means invalid but stale
      // content survived.
      code = valid ? 1 : reset ? 0 : 2;
    } catch (...) {
    }
    ::_exit(code);  // never back into the test runner
  }
  // fork failed, so nothing was read.
  if (child < 0)
    return "no child process";
  int status = 0;
  // Polls waitpid without blocking until the child has ended or WaitUntil gives up. A child
  // blocked on opening a pipe uses no CPU time, so only this deadline ends it.
  const bool ended = jxtest::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  // The child is killed and then reaped with a blocking waitpid, so no zombie process is left
  // behind.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return "still reading after the deadline";
  }
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case 0:
      return "invalid";
    case 1:
      return "valid";
    case 2:
      return "invalid but the image was not reset";
    default:
      return "threw an exception";
  }
}

// The end-of-file record followed by zero bytes (empty tag lines) up to `size`: a valid
// image of any size.
std::filesystem::path ValidFileOfSize(const std::filesystem::path& path, std::size_t size) {
  // The end-of-file record comes first, so the file stays valid whatever its size.
  test::WriteFile(path, kEndOfFileRecord);
  // Growing the file with resize_file fills it with zero bytes, which the reader takes as empty
  // tag lines.
  std::filesystem::resize_file(path, size);
  return path;
}

// What the reader says about a file it cannot read whole, and on which line: the record at
// fault stands on line 3, after two good ones, unless the fault is the file's own.
struct FaultCase {
  // `line` is 1-based, and 0 means a fault of the whole file; `reason` must match the reader's
  // text exactly.
  std::string name;
  std::string file;
  std::size_t line;
  std::string reason;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kTwoGoodRecords = Record(0x2000, 0, {1, 2}) + Record(0x2002, 0, {3, 4});

// `record` with its last checksum digit changed.
std::string WithBadChecksum(std::string record) {
  // A record ends in two checksum digits followed by CR LF, so index size-3 is the last checksum
  // digit. Switching between '0' and '1' changes it whatever its value.
  char& digit = record[record.size() - 3];
  digit = digit == '0' ? '1' : '0';
  return record;
}

// `record` with its data shortened by one hex digit.
std::string WithoutOneDigit(std::string record) {
  // Index size-5 is the last data digit, just before the two checksum digits and CR LF, so
  // removing it leaves an odd digit count.
  record.erase(record.size() - 5, 1);
  return record;
}

class FirmwareFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FirmwareFaultTest, SaysWhatIsWrongAndWhere) {
  const FaultCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir.Path() / "image.hex";
  test::WriteFile(path, c.file);
  FirmwareImage image;
  // Preset with a stale line and reason so the test shows the reader overwrites both.
  FirmwareFault fault{99, "left from before"};
  EXPECT_FALSE(ReadFirmwareImage(path, image, &fault));
  EXPECT_EQ(fault.line, c.line);
  EXPECT_EQ(fault.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareFaultTest,
    testing::Values(
        FaultCase{"BadChecksum",
                  kTwoGoodRecords + WithBadChecksum(Record(0x2004, 0, {5, 6})) +
                      std::string(kEndOfFileRecord),
                  3, "record checksum does not match"},
        FaultCase{"CutOff", kTwoGoodRecords + ":1020040001", 3,
                  "record is cut short: the file ends inside it"},
        FaultCase{"CutAtItsChecksum", kTwoGoodRecords + Record(0x2004, 0, {5}).substr(0, 12), 3,
                  "record is cut short: the file ends inside it"},
        FaultCase{"ExtendedLinearAddress",
                  kTwoGoodRecords + Record(0, 0x04, {0, 1}) + std::string(kEndOfFileRecord), 3,
                  "record type 04 (extended linear address) is not supported"},
        FaultCase{"UnknownType",
                  kTwoGoodRecords + Record(0, 0x7A, {}) + std::string(kEndOfFileRecord), 3,
                  "record type 7A is not a record type"},
        FaultCase{"OddLength",
                  kTwoGoodRecords + WithoutOneDigit(Record(0x2004, 0, {5, 6, 7})) +
                      std::string(kEndOfFileRecord),
                  3, "record has an odd number of hex digits"},
        // A byte count of 4 over three bytes of data.
        FaultCase{"ShorterThanItsCount",
                  kTwoGoodRecords + ":04200400050607C9\r\n" + std::string(kEndOfFileRecord), 3,
                  "record is shorter than its byte count says"},
        FaultCase{"LongerThanItsCount",
                  kTwoGoodRecords + ":022004000506070809\r\n" + std::string(kEndOfFileRecord), 3,
                  "record is longer than its byte count says"},
        FaultCase{"NotAHexDigit",
                  kTwoGoodRecords + ":0220040005G6CF\r\n" + std::string(kEndOfFileRecord), 3,
                  "\"G\" is not a hex digit"},
        FaultCase{"ControlCharacter",
                  kTwoGoodRecords +
                      ":022004000\x1b"
                      "06CF\r\n" +
                      std::string(kEndOfFileRecord),
                  3, "byte 0x1B is not a hex digit"},
        FaultCase{"LineFeedOnly", ":012000000BD4\n:012001000CD2\n:00000001FF\n", 1,
                  "record line does not end in CR LF"},
        FaultCase{"NoColon", kTwoGoodRecords + "022004000506CD\r\n", 3,
                  "record does not begin with \":\""},
        FaultCase{"EmptyLine", kTwoGoodRecords + "\r\n" + std::string(kEndOfFileRecord), 3,
                  "empty line before the end-of-file record"},
        FaultCase{"MissingEndOfFileRecord", kTwoGoodRecords + kSeparator + "\r\n" + kTags, 3,
                  "the end-of-file record is missing before this line"},
        FaultCase{"EndsAfterTheRecords", kTwoGoodRecords, 3,
                  "the file ends without an end-of-file record"},
        FaultCase{"EmptyFile", "", 1, "the file ends without an end-of-file record"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Faults of the file as a whole name no line.
TEST(FirmwareFault, FileFaultsHaveNoLine) {
  // A regular file named "file" is created so that a path under it can be tried; that path is
  // still reported as "no such file".
  test::TempDir dir;
  test::WriteFile(dir.Path() / "file", kEndOfFileRecord);
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir.Path() / "missing.hex", "no such file"},
      {dir.Path() / "file" / "image.hex", "no such file"},
      {dir.Path(), "not a regular file"},
      {ValidFileOfSize(dir.Path() / "large.hex", kMaxFirmwareFileSize + 1),
       "larger than " + std::to_string(kMaxFirmwareFileSize) + " bytes"},
  };
  for (const auto& [path, reason] : cases) {
    FirmwareImage image;
    FirmwareFault fault;
    EXPECT_FALSE(ReadFirmwareImage(path, image, &fault)) << path;
    EXPECT_EQ(fault.line, 0u) << path;
    EXPECT_EQ(fault.reason, reason) << path;
  }
  // Describe puts " line N" after the file name only when the line is not 0.
  const FirmwareFault checksum{12, "record checksum does not match"};
  EXPECT_EQ(checksum.Describe("JX740.hex"), "JX740.hex line 12: record checksum does not match");
  EXPECT_EQ((FirmwareFault{0, "no such file"}).Describe("JX740.hex"), "JX740.hex: no such file");
}

// A file read whole may still be of no use for an update.
TEST(FirmwareFault, AnUpdateNeedsAVersionTagAndPages) {
  test::TempDir dir;
  const struct {
    std::string file;
    std::string problem;
  } cases[] = {
      {firmware_gen::BuiltInFirmwareHex(), ""},
      {kTwoGoodRecords + std::string(kEndOfFileRecord),
       "no FW_VERSION tag, so an update could not be confirmed"},
      {std::string(kEndOfFileRecord) + kTags, "no application pages, so there is nothing to write"},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir.Path() / "image.hex", c.file);
    FirmwareImage image;
    FirmwareFault fault{1, "left from before"};
    EXPECT_TRUE(ReadFirmwareImage(dir.Path() / "image.hex", image, &fault));
    EXPECT_TRUE(fault.Empty());
    EXPECT_EQ(UpdateProblem(image).reason, c.problem);
    EXPECT_EQ(UpdateProblem(image).line, 0u);
  }
}

struct PathCase {
  std::string name;
  // Builds the path to test inside the given temporary folder.
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class NotAFirmwareFileTest : public testing::TestWithParam<PathCase> {};

// A FirmwareFile setting may name anything: what is not a regular file of a firmware
// image's size is refused at once, as a missing file is.
TEST_P(NotAFirmwareFileTest, IsInvalidAtOnce) {
  test::TempDir dir;
  // Every one of these paths must come back as plainly invalid with the image reset, not as a
  // timeout, a signal or an exception.
  EXPECT_EQ(ReadInChild(GetParam().make(dir.Path())), "invalid");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NotAFirmwareFileTest,
    testing::Values(PathCase{"Folder",
                             [](const std::filesystem::path& dir) {
                               std::filesystem::create_directory(dir / "image.hex");
                               return dir / "image.hex";
                             }},
                    PathCase{"NamedPipe",
                             [](const std::filesystem::path& dir) {
                               // A FIFO with no writer blocks an open for reading, so a reader
                               // that opened it before checking the file type would wait forever.
                               EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
                               return dir / "pipe";
                             }},
                    PathCase{"EndlessDevice",
                             [](const std::filesystem::path&) {
                               // A character device that yields zero bytes without end; read
                               // whole, it would never finish.
                               return std::filesystem::path("/dev/zero");
                             }},
                    PathCase{"LargerThanAnyImage",
                             [](const std::filesystem::path& dir) {
                               return ValidFileOfSize(dir / "large.hex", kMaxFirmwareFileSize + 1);
                             }},
                    PathCase{"ParentIsAFile",
                             [](const std::filesystem::path& dir) {
                               // "file" is a regular file, so "file/image.hex" cannot exist.
                               test::WriteFile(dir / "file", kEndOfFileRecord);
                               return dir / "file" / "image.hex";
                             }}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// The size limit is inclusive: a file of exactly kMaxFirmwareFileSize bytes is accepted.
TEST(ReadFirmwareImage, FileOfTheLargestSizeIsRead) {
  test::TempDir dir;
  FirmwareImage image;
  EXPECT_TRUE(
      ReadFirmwareImage(ValidFileOfSize(dir.Path() / "large.hex", kMaxFirmwareFileSize), image));
}

// objcopy reads the same files as an independent peer; over the application area its flat
// binary must equal our image byte for byte.
class ObjcopyCrossCheck : public testing::Test {
 protected:
  // The test is skipped rather than failed where objcopy is not installed.
  void SetUp() override {
    if (std::system("objcopy --version > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "no objcopy";
  }

  // objcopy's binary starts at the file's lowest address; gaps are filled with 0xFF.
  std::string Objcopy(const std::filesystem::path& hex) {
    const auto bin = hex.string() + ".bin";
    // The paths are wrapped in single quotes, so spaces in the temporary folder do not split the
    // shell command.
    const std::string command =
        "objcopy -I ihex -O binary --gap-fill 0xff '" + hex.string() + "' '" + bin + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test::ReadFile(bin);
  }

  // `lowest` must be the file's lowest data address, because byte 0 of objcopy's output
  // corresponds to it.
  void Compare(const std::string& hex, uint32_t lowest) {
    const auto path = m_dir.Path() / "peer.hex";
    test::WriteFile(path, hex);
    FirmwareImage image;
    ASSERT_TRUE(ReadFirmwareImage(path, image));
    const std::string flat = Objcopy(path);
    // The flat file must reach at least the start of the application area, or no offset would be
    // meaningful.
    ASSERT_GE(lowest + flat.size(), kFirstApplicationAddress);
    // Only the application area is compared, because the reader drops bytes below it while objcopy
    // keeps them.
    for (std::size_t address = kFirstApplicationAddress; address < kImageSize; ++address) {
      const std::size_t offset = address - lowest;
      // objcopy stops at the highest data address, so addresses beyond its output are expected to
      // be 0xFF, the same as unwritten image bytes.
      const uint8_t expected = offset < flat.size() ? static_cast<uint8_t>(flat[offset]) : 0xFF;
      ASSERT_EQ(image.image[address], expected) << "address 0x" << std::hex << address;
    }
  }

  test::TempDir m_dir;
};

TEST_F(ObjcopyCrossCheck, BuiltInImage) {
  // The built-in file's lowest address is taken to be 0.
  Compare(firmware_gen::BuiltInFirmwareHex(), 0);
}

TEST_F(ObjcopyCrossCheck, LargeFileWithGapsAndOddRecordLengths) {
  // Records of 1 to 255 bytes over the whole application area, with holes between them.
  std::string hex;
  // A fixed seed produces the same file, and the same holes, on every run.
  uint32_t state = 12345;
  // A 32-bit linear congruential step; the multiplication wraps modulo 2^32.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  uint32_t address = kFirstApplicationAddress;
  while (address < kImageSize) {
    // The top 8 bits modulo 255, plus 1, give lengths from 1 to 255, clipped so that no record
    // passes kImageSize.
    const uint32_t length = std::min<uint32_t>(1 + (next() >> 24) % 255, kImageSize - address);
    std::vector<uint8_t> data(length);
    for (auto& byte : data)
      byte = static_cast<uint8_t>(next() >> 16);
    hex += DataRecords(address, data, length);
    // When the top 4 bits are zero, which happens about once in 16 steps, a 300-byte hole is left;
    // otherwise the next record follows directly.
    address += length + ((next() >> 28) == 0 ? 300 : 0);
  }
  hex += kEndOfFileRecord;
  // The first record starts at kFirstApplicationAddress, so that is the file's lowest address.
  Compare(hex, kFirstApplicationAddress);
}

}  // namespace
}  // namespace jx
