/*
 * Checks where traces go: into the file named by tnlTraceFile, or to the debugger output while no
 * file is open. The fixture gives a test its scratch folder and closes the trace file afterwards,
 * because the open file outlasts a single test and the next one would inherit it. CapturedTrace
 * collects the debugger output so that it can be compared.
 */
#include "base/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/captured_trace.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TraceFileTest : public testing::Test {
 protected:
  // This body runs before m_scratch is destroyed, so the trace file is closed while the folder
  // object still exists, even when an assertion left the test early.
  ~TraceFileTest() override { tnlTraceFile(nullptr); }
  std::string Path(const char* name) const { return (m_scratch.path() / name).string(); }

  test::ScratchDirectory m_scratch{"brisel_trace_"};
};

TEST_F(TraceFileTest, EveryLineEndBecomesCrLf) {
  struct Case {
    const char* text;
    const char* written;
  } const cases[] = {
      {"lf\n", "lf\r\n"},
      {"cr\r", "cr\r\n"},
      {"crlf\r\n", "crlf\r\n"},
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
      {"\n\r", "\r\n\r\n"},  // a line feed, then a lone return: two empty lines
      {"\r\r\n\n", "\r\n\r\n\r\n"},
      {"no end", "no end"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    // The path is the same in each round: opening it again has to start the file afresh, or the
    // earlier cases would still be in it.
    const std::string path = Path("trace.log");
    tnlTraceFile(path.c_str());
    tnlTrace("%s", c.text);
    EXPECT_EQ(ReadWhole(path), c.written) << "each line is in the file when tnlTrace returns";
    tnlTraceFile(nullptr);
  }
}

TEST_F(TraceFileTest, FormatsAndAppendsUntilTheNextFile) {
  const std::string first = Path("first.log");
  const std::string second = Path("second.log");
  { std::ofstream(second) << "replaced"; }
  tnlTraceFile(first.c_str());
  tnlTrace("%d %s %04X\n", -12, "ab", 0xBEEFu);
  tnlTrace("second line\n");
  tnlTraceFile(second.c_str());
  tnlTrace("x\n");
  EXPECT_EQ(ReadWhole(first), "-12 ab BEEF\r\nsecond line\r\n");
  EXPECT_EQ(ReadWhole(second), "x\r\n");
}

TEST_F(TraceFileTest, TextIsCutAt4095Characters) {
  const std::string path = Path("long.log");
  tnlTraceFile(path.c_str());
  // The line feed would be character 5001 of the formatted text, so the cut removes it too and the
  // file ends without a line end.
  const std::string long_text(5000, 'q');
  tnlTrace("%s\n", long_text.c_str());
  EXPECT_EQ(ReadWhole(path), std::string(4095, 'q'));
}

TEST_F(TraceFileTest, WithoutAFileTracesGoToTheDebuggerOutput) {
  test::CapturedTrace trace;
  tnlTrace("to the debugger %d\n", 1);
  EXPECT_EQ(trace.Text(), "to the debugger 1\n");
  // A file that cannot be created leaves the debugger output in place.
  tnlTraceFile(Path("missing/folder.log").c_str());
  tnlTrace("still here\r\n");
  EXPECT_EQ(trace.Text(), "to the debugger 1\nstill here\r\n");
  // Closing the file returns traces there too.
  tnlTraceFile(Path("open.log").c_str());
  tnlTrace("in the file\n");
  tnlTraceFile(nullptr);
  tnlTrace("after\n");
  EXPECT_EQ(trace.Text(), "to the debugger 1\nstill here\r\nafter\n");
  EXPECT_EQ(ReadWhole(Path("open.log")), "in the file\r\n");
}

TEST(DebugTrace, DiscardsEverything) {
  // The capture receives what tnlTrace sends to the debugger, so an empty text shows that
  // tnlDebugTrace sends nothing there.
  test::CapturedTrace trace;
  tnlDebugTrace("Extended stack heap.\n");
  tnlDebugTrace("E3DRenderPolygon : polygon entry list size was expanded in %d\n", 5);
  EXPECT_EQ(trace.Text(), "");
}

}  // namespace
