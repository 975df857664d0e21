/*
 * Checks fault reporting in stages: the kind texts and the count of repeated faults, the memory
 * dump format, and the filter that ties them together. The filter is first called directly with
 * made-up contexts, then reached through real faults and traps. Scripted answers replace the
 * message boxes, while an environment variable and a callback decide what is logged; small scope
 * classes undo these process-wide settings. Where a fault should end the process, it runs in a
 * forked child, and the parent judges it by wait status and log file.
 */
#include "base/exception_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/memory_file.h"
#include "base/raw_file.h"
#include "base/utf8.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "support/guarded_buffer.h"
#include "support/scratch_directory.h"
#include "support/x86_traps.h"

namespace {

namespace fs = std::filesystem;
using platform::MessageBoxAnswer;
using platform::MessageBoxButtons;

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Code page 932 text, as the log holds it.
std::string Ansi(const std::string& utf8) { return base::Utf8ToAnsi(utf8); }

// The digit count is a minimum, so a wider value is printed in full: 0x123456789ABC with 8 digits
// gives 123456789ABC.
std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Binary mode keeps the CR LF pairs as they are. A file that cannot be opened reads as an empty
// string, so a missing log shows up as a failed comparison.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string MemoryFileText(EMemoryFile& file) {
  return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

// ---------------------------------------------------------------------------
// Kinds and the repeated-fault check

TEST(ExceptionKind, TableAndUnknownCodes) {
  // The last three rows share one text, which the filter tests also expect for the code
  // 0xE0000001.
  struct Case {
    uint32_t code;
    const char8_t* kind;
  } const cases[] = {
      {0xC0000005, u8"ページアクセス例外"},
      {0x80000002, u8"アライメント例外"},
      {0xC000008C, u8"配列境界例外"},
      {0xC000008D, u8"FPU デノーマルオペランド例外"},
      {0xC000008E, u8"FPU ゼロ除算例外"},
      {0xC000008F, u8"FPU 精度例外"},
      {0xC0000090, u8"FPU 不正オペランド例外"},
      {0xC0000091, u8"FPU オーバーフロー例外"},
      {0xC0000092, u8"FPU スタックチェック例外"},
      {0xC0000093, u8"FPU アンダーフロー例外"},
      {0xC0000094, u8"ゼロ除算例外"},
      {0xC0000095, u8"オーバーフロー例外"},
      {0xC0000096, u8"特権命令例外"},
      {0xC0000006, u8"ページ例外"},
      {0xC000001D, u8"無効命令例外"},
      {0xC00000FD, u8"スタックオーバーフロー例外"},
      {0xC0000026, u8"不正ディスポジション例外"},
      {0x80000001, u8"保護ページ例外"},
      {0x80000003, u8"無効例外"},
      {0xE06D7363, u8"無効例外"},
      {0, u8"無効例外"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(base::GetExceptionKindText(c.code), Ansi(Utf8(c.kind)).c_str()) << Hex(c.code, 8);
  }
}

using Verdict = base::RepeatedFaultCheck::Verdict;

// Feeds faults to a check and gives the number of the fault (counting from 1)
// at each report.
std::vector<int> ReportedAt(base::RepeatedFaultCheck& check, const std::vector<std::array<uint32_t, 3>>& faults) {
  std::vector<int> reported;
  for (size_t i = 0; i < faults.size(); ++i) {
    // The three values are the fault's address, its code and its thread. Any other verdict is
    // passed over as a retry.
    if (check.Check(faults[i][0], faults[i][1], faults[i][2]) == Verdict::Report) {
      reported.push_back(static_cast<int>(i + 1));
    }
  }
  return reported;
}

TEST(RepeatedFaultCheck, NineRetriesThenAReport) {
  base::RepeatedFaultCheck check;
  const std::vector<std::array<uint32_t, 3>> same(30, {0x401000, 0xC0000005, 7});
  // The tenth is reported. The report sets the count back to 0 but keeps the
  // place, so the next occurrence already counts as a repeat and the next
  // report comes after eight more retries, at the nineteenth, then the
  // twenty-eighth.
  EXPECT_EQ(ReportedAt(check, same), (std::vector<int>{10, 19, 28}));
}

TEST(RepeatedFaultCheck, AFaultElsewhereStartsTheCountAgain) {
  // Each row changes one of the three values and keeps the other two, so each value is shown to
  // matter on its own.
  struct Case {
    const char* what;
    std::array<uint32_t, 3> between;
  } const cases[] = {
      {"another address", {0x401004, 0xC0000005, 7}},
      {"another code", {0x401000, 0xC0000094, 7}},
      {"another thread", {0x401000, 0xC0000005, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::RepeatedFaultCheck check;
    std::vector<std::array<uint32_t, 3>> faults(5, {0x401000, 0xC0000005, 7});
    faults.push_back(c.between);
    faults.insert(faults.end(), 10, {0x401000, 0xC0000005, 7});
    // Five, one elsewhere, then ten more at the first place: the tenth of
    // those, fault 16, is the first report.
    EXPECT_EQ(ReportedAt(check, faults), (std::vector<int>{16}));
  }
}

// ---------------------------------------------------------------------------
// Memory dumps

TEST(MemoryDump, LinesAreByteExact) {
  alignas(16) uint8_t bytes[48];
  for (int i = 0; i < 48; ++i) bytes[i] = static_cast<uint8_t>(i < 16 ? 0x41 + i : i == 16 ? 0x00 : 0x1C + i);
  // These four land in columns 8 to 11 of the third line and mark the edges of the text column:
  // 0x80 and 0xFF go out as raw bytes, 0x1F becomes a dot and 0x20 stays a space.
  bytes[40] = 0x80;
  bytes[41] = 0xFF;
  bytes[42] = 0x1F;
  bytes[43] = 0x20;
  EMemoryFile log;
  ASSERT_EQ(log.Create(0), 0);
  // Offsets count from the base pointer, so -16 to 32 around bytes + 16 covers all 48 bytes in
  // three lines. The label replaces the address on the line at offset 0.
  tnlWriteMemoryDump(&log, bytes + 16, "RIP+0000H", -16, 32);
  const std::string first = Hex(reinterpret_cast<uintptr_t>(bytes), 8);
  const std::string third = Hex(reinterpret_cast<uintptr_t>(bytes + 32), 8);
  const std::string expected =
      first + "H : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50     ABCDEFGHIJKLMNOP \r\n" +
      "RIP+0000H : 00 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B     .-./0123456789:; \r\n" + third +
      "H : 3C 3D 3E 3F 40 41 42 43 80 FF 1F 20 48 49 4A 4B     <=>?@ABC\x80\xFF. HIJK \r\n" + "\r\n\r\n";
  EXPECT_EQ(MemoryFileText(log), expected);
}

TEST(MemoryDump, LabelsPadToNineAndOnlyOffsetZeroHasOne) {
  alignas(16) uint8_t bytes[32] = {};
  struct Case {
    const char* label;
    // The range is half open: 4 to 4 gives no line, while 0 to 1 still gives one. From -8 the
    // lines start at -8 and 8, so offset 0 falls inside a line and the label does not appear.
    int32_t first, end;
    std::string heads;  // the start of each line, up to " : "
  } const cases[] = {
      {"AB", 0, 16, "       AB"},
      {"LONGER+LABEL", 0, 16, "LONGER+LABEL"},
      {"X", -8, 16,
       Hex(reinterpret_cast<uintptr_t>(bytes), 8) + "H|" + Hex(reinterpret_cast<uintptr_t>(bytes + 16), 8) + "H"},
      {"X", 4, 4, ""},
      {nullptr, 0, 1, "         "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heads);
    EMemoryFile log;
    ASSERT_EQ(log.Create(0), 0);
    tnlWriteMemoryDump(&log, bytes + 8, c.label, c.first, c.end);
    std::string text = MemoryFileText(log);
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    std::string heads;
    // Each line ends in a space and CR LF, three characters in all, and the dump ends in four
    // more, which the loop condition leaves out. Zero bytes print as dots, so the line end is not
    // found too early.
    for (size_t start = 0; start + 4 < text.size();) {
      const size_t end = text.find(" \r\n", start);
      ASSERT_NE(end, std::string::npos);
      if (!heads.empty()) heads += "|";
      heads += text.substr(start, text.find(" : ", start) - start);
      start = end + 3;
    }
    EXPECT_EQ(heads, c.heads);
  }
}

TEST(MemoryDump, UnreadableLinesAreLeftOut) {
  test::GuardedBuffer guarded(16);
  ASSERT_TRUE(guarded.Valid());
  std::memset(guarded.AtStart(), 'a', 16);
  std::memset(guarded.AtEnd(), 'z', 16);
  EMemoryFile log;
  ASSERT_EQ(log.Create(0), 0);
  // The line before the first 16 bytes and the line after the last 16 lie in
  // the guard pages.
  tnlWriteMemoryDump(&log, guarded.AtStart(), "FIRST", -16, 16);
  tnlWriteMemoryDump(&log, guarded.AtEnd(), "LAST", 0, 32);
  // A range without a single readable line still writes the closing blank lines.
  tnlWriteMemoryDump(&log, guarded.AtStart() - 2048, "NONE", 0, 256);
  EXPECT_EQ(MemoryFileText(log),
            "    FIRST : 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61     aaaaaaaaaaaaaaaa \r\n\r\n\r\n"
            "     LAST : 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A 7A     zzzzzzzzzzzzzzzz \r\n\r\n\r\n"
            "\r\n\r\n");
  tnlWriteMemoryDump(nullptr, guarded.AtEnd(), "x", 0, 16);
}

// ---------------------------------------------------------------------------
// The filter, called with a made-up context

// Answers the boxes from a script and keeps what they asked.
class ScriptedBoxes {
 public:
  // The responder is given this object's address, so the object must stay in place until the
  // destructor unregisters it. Copying is deleted because a copy's destructor would unregister the
  // responder too early.
  explicit ScriptedBoxes(std::deque<MessageBoxAnswer> answers) : m_answers(std::move(answers)) {
    platform::SetMessageBoxResponder(&Respond, this);
  }
  ~ScriptedBoxes() { platform::SetMessageBoxResponder(nullptr, nullptr); }
  ScriptedBoxes(const ScriptedBoxes&) = delete;
  ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

  struct Box {
    std::string text, caption;
    MessageBoxButtons buttons;
  };
  const std::vector<Box>& Asked() const { return m_asked; }

 private:
  static MessageBoxAnswer Respond(std::string_view text, std::string_view caption, MessageBoxButtons buttons,
                                  void* user) {
    auto& self = *static_cast<ScriptedBoxes*>(user);
    self.m_asked.push_back({std::string(text), std::string(caption), buttons});
    // The question is already recorded at this point, so one box too many gets No and still shows
    // up in the count.
    if (self.m_answers.empty()) return MessageBoxAnswer::No;
    const MessageBoxAnswer answer = self.m_answers.front();
    self.m_answers.pop_front();
    return answer;
  }

  std::deque<MessageBoxAnswer> m_answers;
  std::vector<Box> m_asked;
};

// Sets the error log path (or takes it away) for a test.
class LogPathSetting {
 public:
  // A null path removes the variable, which is how a test runs without a log path. setenv copies
  // the string, so path need not outlive this call.
  explicit LogPathSetting(const std::string* path) {
    if (path != nullptr) {
      setenv(base::kErrorLogPathVariable, path->c_str(), 1);
    } else {
      unsetenv(base::kErrorLogPathVariable);
    }
  }
  ~LogPathSetting() { unsetenv(base::kErrorLogPathVariable); }
  LogPathSetting(const LogPathSetting&) = delete;
  LogPathSetting& operator=(const LogPathSetting&) = delete;
};

// Installs a log callback for one scope. The destructor sets it to null, so a later test does not
// log through this one's function.
class CallbackSetting {
 public:
  explicit CallbackSetting(TNLExceptionLogCallback callback) { tnlSetExceptionLogCallback(callback); }
  ~CallbackSetting() { tnlSetExceptionLogCallback(nullptr); }
  CallbackSetting(const CallbackSetting&) = delete;
  CallbackSetting& operator=(const CallbackSetting&) = delete;
};

const std::string kCaption = Utf8(u8"◆　例外エラー情報　◆");
const std::string kSaved = Utf8(u8"ログファイルを保存しました。\n処理を続行しますか？");

// Memory for a made-up fault: code around the instruction pointer, a stack,
// data under RAX with two pointers in it (one to readable memory, one to a
// guard page), and RBX pointing into a guard page.
struct FaultScene {
  // The dump around RIP spans 256 bytes each way, and RIP can lie up to 199 bytes past the middle,
  // so the dump runs on into stack, which must stay directly behind code. At place 199 it ends 711
  // bytes after the start of code, 199 bytes into stack.
  alignas(16) uint8_t code[512];
  alignas(16) uint8_t stack[512];
  alignas(16) uint64_t data[32];
  alignas(16) uint8_t target[128];
  test::GuardedBuffer guarded{16};

  FaultScene() {
    for (size_t i = 0; i < sizeof code; ++i) code[i] = static_cast<uint8_t>(0x90 + i % 7);
    for (size_t i = 0; i < sizeof stack; ++i) stack[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < sizeof target; ++i) target[i] = static_cast<uint8_t>('a' + i % 26);
    std::memset(data, 0, sizeof data);
    data[0] = 5;
    data[1] = reinterpret_cast<uintptr_t>(target);
    // A stored pointer to unreadable memory leaves nothing in the log, not even blank lines. An
    // unreadable register such as RBX does leave its blank lines.
    data[2] = reinterpret_cast<uintptr_t>(Unreadable());
    data[8] = reinterpret_cast<uintptr_t>(target);  // past the eight words searched
  }
  // The middle of the lower guard page: 256 bytes on either side are
  // unreadable too.
  const uint8_t* Unreadable() const { return guarded.AtStart() - 2048; }

  // A fault of the given code near the middle of the code. Each fault made
  // here is at an address of its own, so the filter's memory of the last
  // fault, which lasts for the process, never links two tests.
  platform::FaultContext Context(uint32_t code_value) const {
    static size_t next_place = 0;
    // The limit of 200 keeps RIP inside code, at most at code + 455. After 200 contexts the places
    // start over.
    const size_t place = next_place++ % 200;
    platform::FaultContext context{};
    context.code = code_value;
    context.thread_id = platform::CurrentThreadId();
    platform::FaultRegisters& r = context.registers;
    r.rip = reinterpret_cast<uintptr_t>(code + 256 + place);
    r.rsp = reinterpret_cast<uintptr_t>(stack);
    r.rax = reinterpret_cast<uintptr_t>(data);
    r.rbx = reinterpret_cast<uintptr_t>(Unreadable());
    r.rcx = 0xFFFF;
    r.rdx = 3, r.rsi = 4, r.rdi = 0x10, r.rbp = 0;
    // R15 is twelve digits wide, which shows that the register dump does not cut values to eight.
    r.r8 = 8, r.r9 = 9, r.r10 = 10, r.r11 = 11, r.r12 = 12, r.r13 = 13, r.r14 = 14, r.r15 = 0x123456789ABC;
    r.flags = 0x246;
    r.cs = 0x33, r.fs = 0, r.gs = 0x2B;
    context.instruction_address = r.rip;
    return context;
  }
};

// Calls the filter as the platform would for a fault that happens again
// each time execution goes on: nine silent retries, then the tenth call
// reports. Gives the tenth call's answer.
int32_t FilterTenTimes(const platform::FaultContext& context) {
  for (int retry = 1; retry < 10; ++retry) {
    // The filter takes a pointer and may change the registers, so each call gets a fresh copy and
    // the fault stays at the same place. The context must be one not used before, or the count
    // would not start from one.
    platform::FaultContext copy = context;
    EXPECT_EQ(tnlTopLevelExceptionFilter(&copy), TNL_EXCEPTION_CONTINUE_EXECUTION) << "retry " << retry;
    EXPECT_EQ(copy.registers.rip, context.registers.rip);
  }
  platform::FaultContext copy = context;
  return tnlTopLevelExceptionFilter(&copy);
}

// The test framework makes a new object for each test, so scratch folder and scene are not shared.
// LogPath only builds a name; it does not create the file, so tests can check that none was made.
class ExceptionFilterTest : public testing::Test {
 protected:
  std::string LogPath() const { return (m_scratch.path() / "error.log").string(); }

  test::ScratchDirectory m_scratch{"brisel_exception_"};
  FaultScene m_scene;
};

TEST_F(ExceptionFilterTest, SingleStepClearsTheTrapFlag) {
  platform::FaultContext context = m_scene.Context(platform::kExceptionSingleStep);
  // 0x346 is 0x246 with bit 0x100, the trap flag, set. Left set, it would trap again after the
  // next instruction. One call is enough here, with no retries before it.
  context.registers.flags = 0x346;
  EXPECT_EQ(tnlTopLevelExceptionFilter(&context), TNL_EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(context.registers.flags, 0x246u);
  EXPECT_EQ(tnlTopLevelExceptionFilter(nullptr), TNL_EXCEPTION_CONTINUE_SEARCH);
}

TEST_F(ExceptionFilterTest, BreakpointAsksAndStepsOverAnInt3) {
  struct Case {
    const char* what;
    // Without a script no responder is installed, and the outcome must match an answer of No.
    bool scripted;
    MessageBoxAnswer answer;
    uint8_t instruction;
    int32_t result;
    // An int3 is the single byte 0xCC, so going on means RIP + 1. With another byte there RIP must
    // stay, or a real instruction would be skipped.
    uint64_t step;
  } const cases[] = {
      {"Yes at an int3", true, MessageBoxAnswer::Yes, 0xCC, TNL_EXCEPTION_CONTINUE_EXECUTION, 1},
      {"Yes elsewhere", true, MessageBoxAnswer::Yes, 0x90, TNL_EXCEPTION_CONTINUE_EXECUTION, 0},
      {"No", true, MessageBoxAnswer::No, 0xCC, TNL_EXCEPTION_CONTINUE_SEARCH, 0},
      {"no one to answer", false, MessageBoxAnswer::No, 0xCC, TNL_EXCEPTION_CONTINUE_SEARCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScriptedBoxes> boxes;
    if (c.scripted) boxes.emplace(std::deque<MessageBoxAnswer>{c.answer});
    platform::FaultContext context = m_scene.Context(platform::kExceptionBreakpoint);
    const uint64_t rip = context.registers.rip;
    *reinterpret_cast<uint8_t*>(rip) = c.instruction;
    // A breakpoint asks on its first call, unlike the faults sent through FilterTenTimes, which
    // are retried nine times first.
    EXPECT_EQ(tnlTopLevelExceptionFilter(&context), c.result);
    EXPECT_EQ(context.registers.rip, rip + c.step);
    if (!boxes) continue;
    ASSERT_EQ(boxes->Asked().size(), 1u);
    EXPECT_EQ(boxes->Asked()[0].text,
              Utf8(u8"ブレークポイント例外が ") + Hex(rip, 8) + Utf8(u8"H で発生しました。\n処理を続行しますか？"));
    EXPECT_EQ(boxes->Asked()[0].caption, kCaption);
    EXPECT_EQ(boxes->Asked()[0].buttons, MessageBoxButtons::YesNo);
  }
}

void WriteState(TNLFileObject* log) {
  // Nothing is written unless the log is an ERawFile, so STATE in the file also proves what kind
  // of object the callback is given.
  if (CastToERawFile(log) == nullptr) return;
  log->Write("STATE\r\n", 7);
}

TEST_F(ExceptionFilterTest, TheTenthFaultIsReportedAndLogged) {
  const std::string path = LogPath();
  LogPathSetting setting(&path);
  CallbackSetting callback(&WriteState);
  ScriptedBoxes boxes({MessageBoxAnswer::Yes, MessageBoxAnswer::Yes});
  const platform::FaultContext context = m_scene.Context(0xE0000001);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FilterTenTimes(context), TNL_EXCEPTION_CONTINUE_EXECUTION) << "Yes after saving goes on";
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Nine waits make 90 ms. There is no upper bound, so a slow machine does not fail this check.
  EXPECT_GE(elapsed, std::chrono::milliseconds(90)) << "each retry waits 10 ms";

  const platform::FaultRegisters& r = context.registers;
  ASSERT_EQ(boxes.Asked().size(), 2u);
  EXPECT_EQ(boxes.Asked()[0].text,
            Utf8(u8"▼ プログラム実行中に以下の例外エラーが発生しました。\n"
                 u8"    無効例外\n"
                 u8"    CS:RIP = 0033:") +
                Hex(r.rip, 8) +
                Utf8(u8"\n\n詳細をログファイルに保存しますか？\n\n"
                     u8"※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
                     u8"≫ログを保存して実行を継続する場合には「はい」を、\n"
                     u8"≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
                     u8"≫ログを保存せずに終了する場合には「キャンセル」を選択してください。"));
  EXPECT_EQ(boxes.Asked()[0].buttons, MessageBoxButtons::YesNoCancel);
  EXPECT_EQ(boxes.Asked()[1].text, kSaved);
  EXPECT_EQ(boxes.Asked()[1].caption, kCaption);

  const std::string header =
      Utf8(u8"モジュール：") + fs::canonical("/proc/self/exe").string() + "\r\n" + Utf8(u8"例外エラーがスレッド ") +
      Hex(platform::CurrentThreadId(), 8) + Utf8(u8"H で発生しました。\r\n例外エラーコード：E0000001H\r\n") +
      Utf8(u8"例外エラーの種類：無効例外\r\n\r\n\r\nレジスタダンプ；\r\n") + "CS:RIP  = 0033:" + Hex(r.rip, 8) +
      "\r\n" + "RAX = " + Hex(r.rax, 8) + ", RBX = " + Hex(r.rbx, 8) +
      ", RCX = 0000FFFF, RDX = 00000003\r\n"
      "RSI = 00000004, RDI = 00000010, RBP = 00000000, RSP = " +
      Hex(r.rsp, 8) +
      "\r\n"
      "R8  = 00000008, R9  = 00000009, R10 = 0000000A, R11 = 0000000B\r\n"
      "R12 = 0000000C, R13 = 0000000D, R14 = 0000000E, R15 = 123456789ABC\r\n"
      "CS = 0033, FS = 0000, GS = 002B\r\n\r\n\r\n";
  // The dumps, each checked line by line in the dump tests: the code around
  // RIP, the stack, the data under RAX (RBX points at nothing readable, the
  // rest are too small to be addresses), and what data[1] points at.
  EMemoryFile dumps;
  ASSERT_EQ(dumps.Create(0), 0);
  const std::string code_title = Ansi(Utf8(u8"コードダンプ；\r\n"));
  dumps.Write(code_title.data(), static_cast<uint32_t>(code_title.size()));
  // The expected dumps come from the function that has its own tests above, so what is checked
  // here is the order, the ranges and the labels, not the line format.
  tnlWriteMemoryDump(&dumps, reinterpret_cast<const void*>(r.rip), "RIP+0000H", -256, 256);
  const std::string stack_title = Ansi(Utf8(u8"スタックダンプ；\r\n"));
  dumps.Write(stack_title.data(), static_cast<uint32_t>(stack_title.size()));
  tnlWriteMemoryDump(&dumps, m_scene.stack, "RSP+0000H", 0, 512);
  const std::string data_title = Ansi(Utf8(u8"データダンプ；\r\n"));
  dumps.Write(data_title.data(), static_cast<uint32_t>(data_title.size()));
  tnlWriteMemoryDump(&dumps, m_scene.data, "RAX+0000H", 0, 256);
  dumps.Write("\r\n\r\n", 4);  // RBX's dump: every line unreadable
  // Memory found through a stored pointer has no register name, so its label is the address
  // itself, in the form the other lines use.
  tnlWriteMemoryDump(&dumps, m_scene.target, (Hex(m_scene.data[1], 8) + "H").c_str(), 0, 128);
  const std::string expected = Ansi(header) + MemoryFileText(dumps) + "STATE\r\n";
  EXPECT_EQ(ReadWhole(path), expected);
}

// The pointer itself is volatile, so it is read at run time and the compiler cannot treat the
// store as a known null write and drop it.
int* volatile g_null = nullptr;

// The sanitizers' own null check is off here, so the processor faults.
__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() { *g_null = 1; }

// Leaves text in the log before faulting, to show that what a failed callback wrote is kept. The
// fault happens while the filter is already running, and it has to be absorbed there for the test
// to go on.
void WriteThenFault(TNLFileObject* log) {
  log->Write("PART", 4);
  WriteThroughNull();
}

void WriteThenThrow(TNLFileObject* log) {
  log->Write("PART", 4);
  throw std::runtime_error("callback failed");
}

TEST_F(ExceptionFilterTest, TheCallbacksPartEndsTheLog) {
  struct Case {
    const char* what;
    TNLExceptionLogCallback callback;
    // A callback that returns adds nothing after its own text; one that faults or throws is
    // followed by two line ends.
    const char* tail;
  } const cases[] = {
      {"no callback", nullptr, "\r\n\r\n"},
      {"a callback", &WriteState, "\r\n\r\nSTATE\r\n"},
      {"a callback that faults", &WriteThenFault, "\r\n\r\nPART\r\n\r\n"},
      {"a callback that throws", &WriteThenThrow, "\r\n\r\nPART\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = LogPath();
    LogPathSetting setting(&path);
    CallbackSetting callback(c.callback);
    // No answers the second question here and passes the fault on. In the first box No would mean
    // going on without a log.
    ScriptedBoxes boxes({MessageBoxAnswer::Yes, MessageBoxAnswer::No});
    EXPECT_EQ(FilterTenTimes(m_scene.Context(platform::kExceptionAccessViolation)), TNL_EXCEPTION_CONTINUE_SEARCH)
        << "No after saving passes the fault on";
    EXPECT_EQ(boxes.Asked().size(), 2u) << "the question after saving is still asked";
    const std::string log = ReadWhole(path);
    EXPECT_EQ(log.substr(0, Ansi(Utf8(u8"モジュール：")).size()), Ansi(Utf8(u8"モジュール：")));
    // The last dump is the one of the target buffer, whose last line ends in
    // its last 16 letters.
    const std::string last_line_end = std::string(reinterpret_cast<const char*>(m_scene.target + 112), 16) + " \r\n";
    const size_t dumps_end = log.rfind(last_line_end);
    ASSERT_NE(dumps_end, std::string::npos);
    EXPECT_EQ(log.substr(dumps_end + last_line_end.size()), c.tail);
  }
}

TEST_F(ExceptionFilterTest, AnswersAndSettingsThatEndTheReportEarly) {
  const std::string path = LogPath();
  const std::string unwritable = (m_scratch.path() / "no folder" / "error.log").string();
  struct Case {
    const char* what;
    const std::string* log_path;
    std::deque<MessageBoxAnswer> answers;
    int32_t result;
    size_t boxes;
  } const cases[] = {
      {"No: go on without a log", &path, {MessageBoxAnswer::No}, TNL_EXCEPTION_CONTINUE_EXECUTION, 1},
      {"Yes without a log path", nullptr, {MessageBoxAnswer::Yes}, TNL_EXCEPTION_CONTINUE_SEARCH, 1},
      {"Yes with a log that cannot be made", &unwritable, {MessageBoxAnswer::Yes}, TNL_EXCEPTION_CONTINUE_SEARCH, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogPathSetting setting(c.log_path);
    ScriptedBoxes boxes(c.answers);
    EXPECT_EQ(FilterTenTimes(m_scene.Context(platform::kExceptionIntegerDivideByZero)), c.result);
    EXPECT_EQ(boxes.Asked().size(), c.boxes);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(unwritable));
  }
}

TEST_F(ExceptionFilterTest, WithoutAnyoneToAnswerALogIsSavedAndTheFaultPassedOn) {
  const std::string path = LogPath();
  LogPathSetting setting(&path);
  // With no responder installed, the filter saves as if the first answer were Yes and passes the
  // fault on as if the second were No.
  EXPECT_EQ(FilterTenTimes(m_scene.Context(platform::kExceptionIllegalInstruction)), TNL_EXCEPTION_CONTINUE_SEARCH);
  EXPECT_NE(ReadWhole(path).find(Ansi(Utf8(u8"例外エラーの種類：無効命令例外\r\n"))), std::string::npos);
}

// ---------------------------------------------------------------------------
// Real faults through the platform's handler

// Runs body in a child process and gives its wait status.
int RunInChild(const std::function<void()>& body) {
  // Pending output is flushed first, so the child does not inherit a copy that it could write a
  // second time.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    body();
    // _exit leaves at once, without exit handlers, and keeps the child from returning into the
    // test runner. Expectations that fail in body are recorded only in the child; the parent sees
    // just the status.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::atomic<int> g_occurrences{0};

// Counts before calling the filter, so a callback run in the tenth call reads 10. Any result other
// than continuing becomes PassOn.
platform::FaultDisposition CountingFilter(platform::FaultContext& context, void*) {
  ++g_occurrences;
  return tnlTopLevelExceptionFilter(&context) == TNL_EXCEPTION_CONTINUE_EXECUTION
             ? platform::FaultDisposition::ContinueExecution
             : platform::FaultDisposition::PassOn;
}

void WriteOccurrences(TNLFileObject* log) {
  const std::string line = "occurrences=" + std::to_string(g_occurrences.load()) + "\r\n";
  log->Write(line.data(), static_cast<uint32_t>(line.size()));
}

// A fault that was passed on may end in a signal or, under a sanitizer, in a nonzero exit code;
// both count.
bool EndedAbnormally(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

TEST_F(ExceptionFilterTest, CancelEndsTheProcessAtOnce) {
  const int status = RunInChild([&] {
    ScriptedBoxes boxes({MessageBoxAnswer::Cancel});
    FilterTenTimes(m_scene.Context(platform::kExceptionAccessViolation));
  });
  ASSERT_TRUE(WIFEXITED(status));
  // Only the low eight bits of an exit code reach the parent, so -1 arrives as 255. Had the filter
  // returned, the child would have ended with 0.
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(ExceptionFilterTest, ARealFaultIsRetriedThenLoggedAndPassedOn) {
  const std::string path = LogPath();
  const int status = RunInChild([&] {
    // Set inside the child, so neither the variable nor the handler reaches the parent, and
    // nothing needs undoing.
    setenv(base::kErrorLogPathVariable, path.c_str(), 1);
    ScriptedBoxes boxes({MessageBoxAnswer::Yes, MessageBoxAnswer::No});
    tnlSetExceptionLogCallback(&WriteOccurrences);
    platform::SetTopLevelFaultHandler(&CountingFilter, nullptr);
    // Going on runs the same store again, which faults again at the same place, until the tenth
    // occurrence is reported.
    WriteThroughNull();
  });
  EXPECT_TRUE(EndedAbnormally(status)) << "the fault was passed on";
  const std::string log = ReadWhole(path);
  const std::string head = Ansi(Utf8(u8"モジュール：")) + Ansi(fs::canonical("/proc/self/exe").string()) + "\r\n" +
                           Ansi(Utf8(u8"例外エラーがスレッド "));
  EXPECT_EQ(log.substr(0, head.size()), head);
  EXPECT_NE(log.find(Ansi(Utf8(u8"H で発生しました。\r\n例外エラーコード：C0000005H\r\n"
                               u8"例外エラーの種類：ページアクセス例外\r\n\r\n\r\nレジスタダンプ；\r\nCS:RIP  = "))),
            std::string::npos);
  EXPECT_NE(log.find(Ansi(Utf8(u8"コードダンプ；\r\n"))), std::string::npos);
  EXPECT_NE(log.find("RIP+0000H : "), std::string::npos) << "the code at the fault is readable";
  EXPECT_NE(log.find("RSP+0000H : "), std::string::npos);
  EXPECT_TRUE(log.ends_with("occurrences=10\r\n"))
      << "the tenth occurrence was reported; the log ends with the callback's part";
}

TEST_F(ExceptionFilterTest, AnInPageErrorIsRetriedNotContinuedForEver) {
  const std::string path = LogPath();
  const std::string mapped = (m_scratch.path() / "short.bin").string();
  { std::ofstream(mapped) << "x"; }
  const int status = RunInChild([&] {
    setenv(base::kErrorLogPathVariable, path.c_str(), 1);
    ScriptedBoxes boxes({MessageBoxAnswer::Yes, MessageBoxAnswer::No});
    tnlSetExceptionLogCallback(&WriteOccurrences);
    platform::SetTopLevelFaultHandler(&CountingFilter, nullptr);
    // Two pages over a one-byte file: the second is past the end.
    const int descriptor = ::open(mapped.c_str(), O_RDONLY);
    // The file backs only the first page; on Linux, reading a page wholly past its end raises
    // SIGBUS. The volatile type keeps the compiler from dropping the read.
    auto* pages = static_cast<volatile uint8_t*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, descriptor, 0));
    if (pages == MAP_FAILED) _exit(4);
    std::printf("%d", pages[4096]);
  });
  EXPECT_TRUE(EndedAbnormally(status));
  // A failed mapping exits with 4, so a code of 3 or more is not taken for a fault that was passed
  // on. Death by a signal passes this check.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 3) << "set-up failed";
  const std::string log = ReadWhole(path);
  EXPECT_NE(log.find(Ansi(Utf8(u8"例外エラーコード：C0000006H\r\n例外エラーの種類：ページ例外\r\n"))),
            std::string::npos);
  EXPECT_NE(log.find("occurrences=10\r\n"), std::string::npos);
}

TEST_F(ExceptionFilterTest, CancelOnARealFaultEndsWithMinusOne) {
  const int status = RunInChild([] {
    ScriptedBoxes boxes({MessageBoxAnswer::Cancel});
    base::InstallTopLevelExceptionFilter();
    WriteThroughNull();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

#if defined(__x86_64__)
TEST(ExceptionFilterTraps, ABreakpointAnsweredYesGoesOnAfterTheInt3) {
  ScriptedBoxes boxes({MessageBoxAnswer::Yes});
  base::InstallTopLevelExceptionFilter();
  const uintptr_t at = test::RunBreakpoint();
  // The handler is removed before the ASSERT below, since a failed ASSERT leaves the test at once
  // and would leave the handler installed.
  platform::SetTopLevelFaultHandler(nullptr, nullptr);
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_NE(boxes.Asked()[0].text.find(Hex(at, 8) + "H"), std::string::npos) << "the box names the int3's address";
}

TEST(ExceptionFilterTraps, ABreakpointAnsweredNoEndsTheProcess) {
  const int status = RunInChild([] {
    ScriptedBoxes boxes({MessageBoxAnswer::No});
    base::InstallTopLevelExceptionFilter();
    test::RunBreakpoint();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTRAP);
}

TEST(ExceptionFilterTraps, ASingleStepGoesOnWithTheTrapFlagCleared) {
  base::InstallTopLevelExceptionFilter();
  // Runs in the test process itself, so getting a value back already shows that execution went on
  // after the trap. Bit 0x100 of it is the trap flag.
  const uint64_t flags = test::RunWithTrapFlag();
  platform::SetTopLevelFaultHandler(nullptr, nullptr);
  EXPECT_EQ(flags & 0x100, 0u);
}
#endif

}  // namespace
