// Context files: the stored bytes, a program saved while it runs and
// resumed in another context from the file, and damaged files.

#include <cstring>
#include <vector>

#include "base/memory_file.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands the save's message back through error instead of checking it, so each test decides; it is
// empty on success. The bytes are copied out before the memory file goes away.
Bytes SaveToBytes(EVSContext& context, std::string* error = nullptr) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(64), 0);
  const std::string text = Message(context.SaveContext(file));
  if (error != nullptr) *error = text;
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// Returns the load's message, empty on success, so the damage cases can compare it with the text
// they expect.
std::string LoadFromBytes(EVSContext& context, const Bytes& bytes) {
  EMemoryFile file;
  EXPECT_EQ(file.Open(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  return Message(context.LoadContext(file));
}

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
void AppendText(Bytes& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }
// Low byte first, the order in which the file stores its numbers.
void AppendUint64(Bytes& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Gives the first match. Adding length on the left keeps the bound right when bytes is shorter
// than text, where subtracting would wrap. A miss fails the test but still returns 0, so the
// caller runs on.
size_t Find(const Bytes& bytes, const char* text) {
  const size_t length = std::strlen(text);
  for (size_t i = 0; i + length <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, text, length) == 0) return i;
  }
  ADD_FAILURE() << "no " << text;
  return 0;
}

class ContextFileTest : public VmTest {};

// Compares the whole file byte for byte, then loads it to show that the same bytes restore the
// context.
TEST_F(ContextFileTest, StoredBytesOfASmallContext) {
  const AssembledUnit unit = Assemble(".function main\nreturn 1\n");
  ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
  image.GetGlobalDefinitions().AddGlobal(u"g", new EVSInteger(5));
  ASSERT_EQ(context.AttachImage(&image, true), nullptr);
  // Eight different bytes, so a wrong byte order would show in the comparison.
  context.SetScriptClock(0x0102030405060708);
  std::string error;
  const Bytes saved = SaveToBytes(context, &error);
  ASSERT_EQ(error, "");

  Bytes expected;
  AppendText(expected, "Velka");
  Append(expected, {0x1A, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  AppendText(expected, "Vormula Script Context");
  // The magic, two numbers and the text take 38 bytes; padding to 56 and the 8-byte length make
  // the header 64.
  expected.resize(56, 0);
  // Four record heads of 16 bytes are 64, and the bodies are 16 + 31 + 8 + 4 = 59.
  AppendUint64(expected, 123);  // the length of everything after the header
  AppendText(expected, "context ");
  AppendUint64(expected, 16);
  Append(expected, {0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1});
  AppendText(expected, "global  ");
  // The names take 10 bytes, the count and the integer record 13, and the mask 8.
  AppendUint64(expected, 31);
  Append(expected, {1, 0, 0, 0, 1, 0, 0, 0, 'g', 0});       // the names
  Append(expected, {1, 0, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0});  // one integer record: 5,
  Append(expected, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // all-ones mask
  AppendText(expected, "stack   ");
  AppendUint64(expected, 8);
  Append(expected, {0, 0, 0, 0, 0, 0, 0, 0});  // no values, no namespaces
  AppendText(expected, "argument");
  AppendUint64(expected, 4);
  Append(expected, {0, 0, 0, 0});
  EXPECT_EQ(saved, expected);

  // Read back into a context of the same image: the global is the file's.
  static_cast<EVSInteger*>(image.GetRunTimeGlobals().GetAt(0))->SetValue(99);
  EVSContext other;
  ASSERT_EQ(other.AttachImage(&image, false), nullptr);
  EXPECT_EQ(LoadFromBytes(other, saved), "");
  // The global was set to 99 before the load, so the 5 can only come from the file.
  EXPECT_EQ(Describe(image.GetRunTimeGlobals().GetAt(0)), "Integer 5");
  EXPECT_EQ(other.GetScriptClock(), 0x0102030405060708);
}

// Sums step(i) over i = 1..N, counting the rounds in the global "total"
// through a local reference, so the stack holds a reference to a global,
// a nested call with its return address, and both kinds of storage.
constexpr const char* kSummingProgram =
    ".function main\n"
    "enter \"main\"\n"
    "new stack int \"i\"\n"
    "new stack int \"sum\"\n"
    "new stack ref \"r\"\n"
    "load stack name \"r\"\nload global name \"total\"\nstore :=\npop\n"
    "loop:\n"
    "load stack name \"i\"\nload imm int 1\nstore +\npop\n"
    "load stack name \"sum\"\nload stack name \"i\"\ncall 0 1 \"step\"\nstore +\npop\n"
    "load stack name \"r\"\nload imm int 1\nstore +\npop\n"
    "load stack name \"i\"\nload imm int 60000\ncompare <\njumpif true @loop\n"
    "load stack name \"sum\"\nload global name \"total\"\nbinary +\nreturn 0\n"
    ".function step\n"
    "enter \"step\" int \"n\"\n"
    "load stack name \"n\"\nload imm int 7\nbinary %\nload stack name \"n\"\nbinary *\nreturn 0\n";

// Repeats the program natively: step(n) is (n % 7) * n, and i is raised before it is used, so the
// rounds run from 1 to 60000. The last term is "total", which gains one a round. The sum is past
// 32 bits, hence int64_t.
int64_t ExpectedSum() {
  int64_t sum = 0;
  for (int64_t n = 1; n <= 60000; ++n) sum += (n % 7) * n;
  return sum + 60000;
}

// Suspends the program in mid-loop and saves it, lets the original finish, then loads the file
// elsewhere and finishes there. Both runs must give the same sum.
TEST_F(ContextFileTest, ProgramSavedWhileSuspendedResumesInAFreshContext) {
  const AssembledUnit unit = Assemble(kSummingProgram);
  ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
  image.GetGlobalDefinitions().AddGlobal(u"total", new EVSInteger(0));
  ASSERT_EQ(context.AttachImage(&image, true), nullptr);
  const int32_t main = context.FindFunctionAddress(u"main");
  ASSERT_GE(main, 0);

  // Differs from the empty success message, so a worker that never made its call is noticed.
  std::string worker_error = "not run";
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&] {
    // The call lasts as long as the program, so it runs on the worker while this thread suspends
    // and saves.
    worker_error = Message(context.CallAddress(main, nullptr));
    return 0u;
  }));
  // Suspended once the loop has begun: main's locals exist and the
  // counter has moved.
  int64_t counted = 0;
  int64_t total = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (context.Suspend(5000) != EVSContext::kWaitSignalled) {
      platform::Sleep(0);  // not running yet
      continue;
    }
    // The three values are i, sum and r. With fewer, main has not created its locals yet and slot
    // 0 cannot be relied on to be i.
    if (context.GetStack().GetLength() >= 3) {
      counted = static_cast<EVSInteger*>(context.GetStack().GetAt(0))->GetValue();
      total = static_cast<EVSInteger*>(image.GetRunTimeGlobals().GetAt(0))->GetValue();
      // Leaves the loop still suspended, so counted, total and the saved file all belong to the
      // same moment.
      if (counted > 0) break;
    }
    context.Resume();
    platform::Sleep(0);
  }
  ASSERT_GT(counted, 0);
  // A finished loop would leave nothing to resume, and the test would prove little.
  ASSERT_LT(counted, 60000) << "the loop ended before it could be suspended";
  EXPECT_EQ(context.GetState(), EVSContext::kStateSuspended);
  // Taken before Resume, as the original moves on afterwards.
  const int32_t context_ip = context.GetInstructionPointer();
  std::string error;
  const Bytes saved = SaveToBytes(context, &error);
  ASSERT_EQ(error, "");
  context.Resume();
  // The result is read only once the worker has ended.
  ASSERT_EQ(worker.Join(60000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error, "");
  const std::string uninterrupted = "Integer " + std::to_string(ExpectedSum());
  EXPECT_EQ(Describe(context.GetResultValue()), uninterrupted);

  // The globals are the image's: the file puts them back as they were.
  EVSContext fresh;
  ASSERT_EQ(fresh.AttachImage(&image, false), nullptr);
  ASSERT_EQ(LoadFromBytes(fresh, saved), "");
  EXPECT_EQ(Describe(image.GetRunTimeGlobals().GetAt(0)), "Integer " + std::to_string(total));
  // Compared before Run, which changes the counter again.
  EXPECT_EQ(Describe(fresh.GetStack().GetAt(0)), "Integer " + std::to_string(counted));
  EXPECT_EQ(fresh.GetInstructionPointer(), context_ip);
  // Run goes on from the loaded instruction pointer; calling main by address would start it over.
  EXPECT_EQ(Message(fresh.Run(EVSContext::kStateRunning)), "");
  EXPECT_EQ(Describe(fresh.GetResultValue()), uninterrupted);
  EXPECT_EQ(fresh.GetState(), EVSContext::kStateStopped);
}

// A try frame entered before the save still catches after the load.
TEST_F(ContextFileTest, TryFrameOfALoadedProgramStillCatches) {
  // The program circles at "wait" inside the try frame until "go" is set, so the save is sure to
  // fall after the frame was entered. The call to a missing function then raises the error for the
  // handler.
  const AssembledUnit unit = Assemble(
      ".function main\n"
      "enter \"main\"\n"
      "try @handler\n"
      "wait:\nload global name \"go\"\njumpif false @wait\n"
      "call 0 0 \"missing\"\n"
      "handler:\n"
      "enter \"\" int \"code\" string \"text\"\n"
      "load stack name \"text\"\nload imm string \"\"\nbinary +\nreturn 0\n");
  ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
  image.GetGlobalDefinitions().AddGlobal(u"go", new EVSInteger(0));
  ASSERT_EQ(context.AttachImage(&image, true), nullptr);
  const int32_t main = context.FindFunctionAddress(u"main");
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&] {
    (void)context.CallAddress(main, nullptr);
    return 0u;
  }));
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (context.Suspend(5000) != EVSContext::kWaitSignalled) {
      platform::Sleep(0);
      continue;
    }
    // Two namespaces are main's and the try frame's.
    if (context.GetStack().GetNamespaceCount() >= 2) break;
    context.Resume();
    platform::Sleep(0);
  }
  // Also fails if the attempts ran out before the frame was seen.
  ASSERT_EQ(context.GetStack().GetNamespaceCount(), 2u);
  std::string error;
  const Bytes saved = SaveToBytes(context, &error);
  ASSERT_EQ(error, "");
  // "go" is still 0, so the original would circle for ever. Setting the state before Resume lets
  // the worker end and the Join succeed.
  context.SetState(EVSContext::kStateStopped);
  context.Resume();
  ASSERT_EQ(worker.Join(5000), platform::WaitStatus::Signalled);

  EVSContext fresh;
  ASSERT_EQ(fresh.AttachImage(&image, false), nullptr);
  ASSERT_EQ(LoadFromBytes(fresh, saved), "");
  // Must follow the load, which puts the saved 0 back into the global.
  static_cast<EVSInteger*>(image.GetRunTimeGlobals().GetAt(0))->SetValue(1);
  EXPECT_EQ(Message(fresh.Run(EVSContext::kStateRunning)), "");
  // The handler returns its "text" parameter, so this message as the result, with no error from
  // Run, shows that the loaded frame caught the fault.
  EXPECT_EQ(Describe(fresh.GetResultValue()), "String " + U8(u8"関数 'missing' が見つかりません。"));
}

// Each case damages one thing in a good file and expects the message of the part that reads it.
TEST_F(ContextFileTest, DamagedFilesGiveTheirTexts) {
  const AssembledUnit unit = Assemble(".function main\nreturn 1\n");
  ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
  image.GetGlobalDefinitions().AddGlobal(u"g", new EVSInteger(5));
  ASSERT_EQ(context.AttachImage(&image, true), nullptr);
  const Bytes good = SaveToBytes(context);
  // The patches below use fixed offsets into the bodies, so the layout has to be the expected one.
  ASSERT_EQ(good.size(), 64u + 123u);
  // Skips the 8-byte id and the 8-byte length to reach the body.
  const size_t context_body = Find(good, "context ") + 16;
  const size_t global_body = Find(good, "global  ") + 16;
  const size_t stack_id = Find(good, "stack   ");
  const size_t argument_id = Find(good, "argument");

  const auto cut = [&](size_t length) { return Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)); };
  // Overwrites without changing the size, so the stored lengths still fit and only the patched
  // bytes are wrong.
  const auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes out = good;
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(at));
    return out;
  };
  // Spoils the first letter of a record's id, so that the record is no longer found under its
  // name.
  const auto renamed = [&](size_t at) { return patched(at, {'X'}); };
  // The one global made a record of a class nothing can make (the same
  // 17 bytes as the integer's record).
  const Bytes unknown_class =
      patched(global_body + 14, {0, 6, 0, 0, 0, 'W', 0, 'i', 0, 'n', 0, 'd', 0, 'o', 0, 'w', 0});

  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
  };
  // Offset 14 in the global body is the type byte, after 10 bytes of names and a 4-byte count;
  // cutting at 20 leaves five of the eight value bytes. The bytes 0x10, 0x27 make an instruction
  // pointer of 10000, while the code is only two bytes long.
  const Case cases[] = {
      {"empty file", {}, U8(u8"ファイルヘッダを読み込めませんでした。")},
      {"bad magic", patched(0, {'v'}), U8(u8"ファイルヘッダを読み込めませんでした。")},
      {"header only", cut(64), U8(u8"コンテキストの読み込みに失敗しました。")},
      {"context record cut", cut(context_body + 10), U8(u8"コンテキストの読み込みに失敗しました。")},
      {"no global record", renamed(global_body - 16), U8(u8"大域変数の読み込みに失敗しました。")},
      {"global value cut", cut(global_body + 20), U8(u8"整数値の読み込みに失敗しました。")},
      {"bad type code", patched(global_body + 14, {7}), U8(u8"オブジェクトの型が不正です。")},
      {"no stack record", renamed(stack_id), U8(u8"スタックの読み込みに失敗しました。")},
      {"no argument record", renamed(argument_id), U8(u8"引数の読み込みに失敗しました。")},
      {"instruction pointer past the code", patched(context_body, {0x10, 0x27}),
       U8(u8"コンテキストの読み込みに失敗しました。")},
      {"unknown run state", patched(context_body + 4, {9}), U8(u8"コンテキストの読み込みに失敗しました。")},
      {"unknown class", unknown_class, U8(u8"オブジェクトを生成できませんでした。")},
  };
  for (const Case& c : cases) {
    // A new context for each case, so a load that failed halfway cannot affect the next one.
    EVSContext other;
    ASSERT_EQ(other.AttachImage(&image, false), nullptr);
    EXPECT_EQ(LoadFromBytes(other, c.bytes), c.text) << c.what;
  }
  // Nowhere to write: the header cannot be written.
  EMemoryFile read_only;
  // Opened with length 0, so there is no room even for the header.
  ASSERT_EQ(read_only.Open(good.data(), 0), 0);
  EXPECT_EQ(Message(context.SaveContext(read_only)), U8(u8"ファイルヘッダを書き込めませんでした。"));
}

}  // namespace
}  // namespace vmtest
