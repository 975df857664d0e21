#include "base/exception_report.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/ansi.h"
#include "base/raw_file.h"
#include "base/utf8.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/memory_probe.h"
#include "platform/message_box.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kExceptionGuardPage = 0x80000001;
constexpr uint32_t kExceptionInvalidDisposition = 0xC0000026;
constexpr uint64_t kTrapFlag = 0x100;
constexpr uint8_t kInt3 = 0xCC;
constexpr uint32_t kRetryDelayMilliseconds = 10;
// Values at or below this are taken for numbers, not addresses: the lowest
// 64 KiB are never mapped.
constexpr uint64_t kLowestAddress = 0xFFFF;
constexpr int kPointerWordsSearched = 8;
// A fault seen again this many times in a row is retried once more; the
// next one is reported.
constexpr uint32_t kRepeatsRetried = 8;

std::atomic<TNLExceptionLogCallback> g_log_callback{nullptr};
base::RepeatedFaultCheck g_repeated_faults;

struct KindRow {
  uint32_t code;
  const char8_t* text;
};

// In the order they are looked up.
constexpr KindRow kKinds[] = {
    {platform::kExceptionAccessViolation, u8"ページアクセス例外"},
    {platform::kExceptionDatatypeMisalignment, u8"アライメント例外"},
    {platform::kExceptionArrayBoundsExceeded, u8"配列境界例外"},
    {platform::kExceptionFloatDenormalOperand, u8"FPU デノーマルオペランド例外"},
    {platform::kExceptionFloatDivideByZero, u8"FPU ゼロ除算例外"},
    {platform::kExceptionFloatInexactResult, u8"FPU 精度例外"},
    {platform::kExceptionFloatInvalidOperation, u8"FPU 不正オペランド例外"},
    {platform::kExceptionFloatOverflow, u8"FPU オーバーフロー例外"},
    {platform::kExceptionFloatStackCheck, u8"FPU スタックチェック例外"},
    {platform::kExceptionFloatUnderflow, u8"FPU アンダーフロー例外"},
    {platform::kExceptionIntegerDivideByZero, u8"ゼロ除算例外"},
    {platform::kExceptionIntegerOverflow, u8"オーバーフロー例外"},
    {platform::kExceptionPrivilegedInstruction, u8"特権命令例外"},
    {platform::kExceptionInPageError, u8"ページ例外"},
    {platform::kExceptionIllegalInstruction, u8"無効命令例外"},
    {platform::kExceptionStackOverflow, u8"スタックオーバーフロー例外"},
    {kExceptionInvalidDisposition, u8"不正ディスポジション例外"},
    {kExceptionGuardPage, u8"保護ページ例外"},
};
constexpr size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

// Every text the report uses, in code page 932, converted before any fault
// (when the filter is installed): the conversion takes a lock and allocates,
// which a fault handler had better not.
struct ReportTexts {
  const char* kinds[kKindCount];
  const char* unknown_kind;
  const char* caption;
  const char* breakpoint;
  const char* report;
  const char* saved;
  const char* module;
  const char* header;
  const char* code_dump;
  const char* stack_dump;
  const char* data_dump;
};

const ReportTexts& Texts() {
  static const ReportTexts texts = [] {
    ReportTexts t{};
    for (size_t i = 0; i < kKindCount; ++i) t.kinds[i] = base::AnsiLiteral(kKinds[i].text);
    t.unknown_kind = base::AnsiLiteral(u8"無効例外");
    t.caption = base::AnsiLiteral(u8"◆　例外エラー情報　◆");
    t.breakpoint = base::AnsiLiteral(u8"ブレークポイント例外が %08llXH で発生しました。\n処理を続行しますか？");
    t.report = base::AnsiLiteral(
        u8"▼ プログラム実行中に以下の例外エラーが発生しました。\n"
        u8"    %s\n"
        u8"    CS:RIP = %04X:%08llX\n\n"
        u8"詳細をログファイルに保存しますか？\n\n"
        u8"※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
        u8"≫ログを保存して実行を継続する場合には「はい」を、\n"
        u8"≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
        u8"≫ログを保存せずに終了する場合には「キャンセル」を選択してください。");
    t.saved = base::AnsiLiteral(u8"ログファイルを保存しました。\n処理を続行しますか？");
    t.module = base::AnsiLiteral(u8"モジュール：");
    t.header = base::AnsiLiteral(
        u8"例外エラーがスレッド %08XH で発生しました。\r\n"
        u8"例外エラーコード：%08XH\r\n"
        u8"例外エラーの種類：%s\r\n"
        u8"\r\n\r\n"
        u8"レジスタダンプ；\r\n"
        u8"CS:RIP  = %04X:%08llX\r\n"
        u8"RAX = %08llX, RBX = %08llX, RCX = %08llX, RDX = %08llX\r\n"
        u8"RSI = %08llX, RDI = %08llX, RBP = %08llX, RSP = %08llX\r\n"
        u8"R8  = %08llX, R9  = %08llX, R10 = %08llX, R11 = %08llX\r\n"
        u8"R12 = %08llX, R13 = %08llX, R14 = %08llX, R15 = %08llX\r\n"
        u8"CS = %04X, FS = %04X, GS = %04X\r\n"
        u8"\r\n\r\n");
    t.code_dump = base::AnsiLiteral(u8"コードダンプ；\r\n");
    t.stack_dump = base::AnsiLiteral(u8"スタックダンプ；\r\n");
    t.data_dump = base::AnsiLiteral(u8"データダンプ；\r\n");
    return t;
  }();
  return texts;
}

using ull = unsigned long long;

// Formats into a buffer of the caller's; the text is cut at its size.
template <size_t N>
std::string_view Format(char (&buffer)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));

template <size_t N>
std::string_view Format(char (&buffer)[N], const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, N, format, arguments);
  va_end(arguments);
  if (length < 0) return {};
  return std::string_view(buffer, std::min(static_cast<size_t>(length), N - 1));
}

void WriteText(TNLFileObject& log, std::string_view text) {
  log.Write(text.data(), static_cast<uint32_t>(text.size()));
}

platform::MessageBoxAnswer Ask(std::string_view ansi_text, platform::MessageBoxButtons buttons,
                               platform::MessageBoxAnswer default_answer) {
  return platform::ShowMessageBox(base::AnsiToUtf8(ansi_text), base::AnsiToUtf8(Texts().caption), buttons,
                                  default_answer);
}

int32_t OnBreakpoint(platform::FaultContext& exception) {
  char text[512];
  const auto answer = Ask(Format(text, Texts().breakpoint, static_cast<ull>(exception.instruction_address)),
                          platform::MessageBoxButtons::YesNo, platform::MessageBoxAnswer::No);
  if (answer != platform::MessageBoxAnswer::Yes) return TNL_EXCEPTION_CONTINUE_SEARCH;
  uint8_t instruction = 0;
  if (platform::ReadMemory(reinterpret_cast<const void*>(exception.registers.rip), &instruction, 1) == 1 &&
      instruction == kInt3) {
    ++exception.registers.rip;
  }
  return TNL_EXCEPTION_CONTINUE_EXECUTION;
}

struct NamedRegister {
  const char* label;
  uint64_t value;
};

void WriteHeader(TNLFileObject& log, const platform::FaultContext& exception) {
  const ReportTexts& texts = Texts();
  const platform::FaultRegisters& r = exception.registers;
  // The module path has no bound of its own, so it is written apart from
  // the formatted part.
  WriteText(log, texts.module);
  WriteText(log, base::Utf8ToAnsi(platform::GetExecutablePath()));
  WriteText(log, "\r\n");
  char header[2048];
  WriteText(log,
            Format(header, texts.header, platform::CurrentThreadId(), exception.code,
                   base::GetExceptionKindText(exception.code), r.cs, static_cast<ull>(r.rip), static_cast<ull>(r.rax),
                   static_cast<ull>(r.rbx), static_cast<ull>(r.rcx), static_cast<ull>(r.rdx), static_cast<ull>(r.rsi),
                   static_cast<ull>(r.rdi), static_cast<ull>(r.rbp), static_cast<ull>(r.rsp), static_cast<ull>(r.r8),
                   static_cast<ull>(r.r9), static_cast<ull>(r.r10), static_cast<ull>(r.r11), static_cast<ull>(r.r12),
                   static_cast<ull>(r.r13), static_cast<ull>(r.r14), static_cast<ull>(r.r15), r.cs, r.fs, r.gs));
}

const void* AsAddress(uint64_t value) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(value)); }

void WriteDumps(TNLFileObject& log, const platform::FaultContext& exception) {
  const ReportTexts& texts = Texts();
  const platform::FaultRegisters& r = exception.registers;
  WriteText(log, texts.code_dump);
  tnlWriteMemoryDump(&log, AsAddress(r.rip), "RIP+0000H", -256, 256);
  WriteText(log, texts.stack_dump);
  tnlWriteMemoryDump(&log, AsAddress(r.rsp), "RSP+0000H", 0, 512);
  WriteText(log, texts.data_dump);
  const NamedRegister registers[] = {{"RAX+0000H", r.rax}, {"RBX+0000H", r.rbx}, {"RCX+0000H", r.rcx},
                                     {"RDX+0000H", r.rdx}, {"RSI+0000H", r.rsi}, {"RDI+0000H", r.rdi},
                                     {"RBP+0000H", r.rbp}};
  for (const NamedRegister& reg : registers) {
    if (reg.value > kLowestAddress) tnlWriteMemoryDump(&log, AsAddress(reg.value), reg.label, 0, 256);
  }
  // What the words under each register point at; a word that points at
  // nothing readable is passed over.
  for (const NamedRegister& reg : registers) {
    if (reg.value <= kLowestAddress) continue;
    uint64_t words[kPointerWordsSearched];
    const size_t readable = platform::ReadMemory(AsAddress(reg.value), words, sizeof words) / sizeof words[0];
    for (size_t i = 0; i < readable; ++i) {
      uint8_t first = 0;
      if (words[i] <= kLowestAddress || platform::ReadMemory(AsAddress(words[i]), &first, 1) != 1) continue;
      char label[32];
      tnlWriteMemoryDump(&log, AsAddress(words[i]), Format(label, "%08llXH", static_cast<ull>(words[i])).data(), 0,
                         128);
    }
  }
}

void WriteCallbackPart(TNLFileObject& log) {
  TNLExceptionLogCallback callback = tnlGetExceptionLogCallback();
  if (callback == nullptr) return;
  bool failed;
  try {
    failed = platform::RunGuarded([&] { callback(&log); }) != 0;
  } catch (...) {
    failed = true;
  }
  if (failed) WriteText(log, "\r\n\r\n");
}

int32_t Report(platform::FaultContext& exception) {
  const ReportTexts& texts = Texts();
  char text[4096];
  const auto answer = Ask(Format(text, texts.report, base::GetExceptionKindText(exception.code), exception.registers.cs,
                                 static_cast<ull>(exception.registers.rip)),
                          platform::MessageBoxButtons::YesNoCancel, platform::MessageBoxAnswer::Yes);
  if (answer == platform::MessageBoxAnswer::Cancel) std::_Exit(-1);
  if (answer == platform::MessageBoxAnswer::No) return TNL_EXCEPTION_CONTINUE_EXECUTION;

  const std::optional<std::string> path = platform::GetEnvironmentVariable(base::kErrorLogPathVariable);
  if (!path || path->empty()) return TNL_EXCEPTION_CONTINUE_SEARCH;
  {
    ERawFile log;
    if (log.OpenNativePath(*path, TNL_FILE_CREATE | TNL_FILE_WRITE) != 0) return TNL_EXCEPTION_CONTINUE_SEARCH;
    WriteHeader(log, exception);
    WriteDumps(log, exception);
    WriteCallbackPart(log);
  }
  return Ask(texts.saved, platform::MessageBoxButtons::YesNo, platform::MessageBoxAnswer::No) ==
                 platform::MessageBoxAnswer::Yes
             ? TNL_EXCEPTION_CONTINUE_EXECUTION
             : TNL_EXCEPTION_CONTINUE_SEARCH;
}

platform::FaultDisposition OnTopLevelFault(platform::FaultContext& context, void* /*user*/) {
  return tnlTopLevelExceptionFilter(&context) == TNL_EXCEPTION_CONTINUE_EXECUTION
             ? platform::FaultDisposition::ContinueExecution
             : platform::FaultDisposition::PassOn;
}

}  // namespace

void tnlSetExceptionLogCallback(TNLExceptionLogCallback callback) { g_log_callback.store(callback); }

TNLExceptionLogCallback tnlGetExceptionLogCallback() { return g_log_callback.load(); }

void tnlWriteMemoryDump(TNLFileObject* log, const void* base, const char* label, int32_t first_offset,
                        int32_t end_offset) {
  if (log == nullptr) return;
  if (label == nullptr) label = "";
  const auto origin = reinterpret_cast<uintptr_t>(base);
  for (int64_t offset = first_offset; offset < end_offset; offset += 16) {
    const uintptr_t address = origin + static_cast<uintptr_t>(offset);
    uint8_t bytes[16];
    if (platform::ReadMemory(reinterpret_cast<const void*>(address), bytes, sizeof bytes) != sizeof bytes) continue;
    // Head (an address of up to 16 digits, "H : "), 16 "XX " groups, four
    // blanks, 16 characters and " \r\n".
    char line[20 + 16 * 3 + 4 + 16 + 3 + 1];
    size_t used = 0;
    if (offset == 0) {
      // "%9s : " without a bound on the label.
      const size_t label_length = std::strlen(label);
      for (size_t pad = label_length; pad < 9; ++pad) WriteText(*log, " ");
      WriteText(*log, std::string_view(label, label_length));
      WriteText(*log, " : ");
    } else {
      used += static_cast<size_t>(std::snprintf(line, sizeof line, "%08llXH : ", static_cast<ull>(address)));
    }
    for (uint8_t byte : bytes)
      used += static_cast<size_t>(std::snprintf(line + used, sizeof line - used, "%02X ", byte));
    std::memcpy(line + used, "    ", 4);
    used += 4;
    for (uint8_t byte : bytes) line[used++] = byte < 0x20 ? '.' : static_cast<char>(byte);
    std::memcpy(line + used, " \r\n", 3);
    used += 3;
    WriteText(*log, std::string_view(line, used));
  }
  WriteText(*log, "\r\n\r\n");
}

int32_t tnlTopLevelExceptionFilter(platform::FaultContext* exception) {
  if (exception == nullptr) return TNL_EXCEPTION_CONTINUE_SEARCH;
  switch (exception->code) {
    case platform::kExceptionSingleStep:
      exception->registers.flags &= ~kTrapFlag;
      return TNL_EXCEPTION_CONTINUE_EXECUTION;
    case platform::kExceptionBreakpoint:
      return OnBreakpoint(*exception);
    default:
      break;
  }
  // An in-page error is retried like any other fault: continuing it at once
  // would run into it again for ever when the page stays unreadable.
  if (g_repeated_faults.Check(exception->registers.rip, exception->code, exception->thread_id) ==
      base::RepeatedFaultCheck::Verdict::Retry) {
    platform::Sleep(kRetryDelayMilliseconds);
    return TNL_EXCEPTION_CONTINUE_EXECUTION;
  }
  return Report(*exception);
}

namespace base {

void InstallTopLevelExceptionFilter() {
  Texts();
  platform::SetTopLevelFaultHandler(&OnTopLevelFault, nullptr);
}

const char* GetExceptionKindText(uint32_t code) {
  const ReportTexts& texts = Texts();
  for (size_t i = 0; i < kKindCount; ++i) {
    if (kKinds[i].code == code) return texts.kinds[i];
  }
  return texts.unknown_kind;
}

RepeatedFaultCheck::Verdict RepeatedFaultCheck::Check(uintptr_t instruction_address, uint32_t code,
                                                      uint32_t thread_id) {
  Verdict verdict = Verdict::Report;
  if (m_nesting.fetch_add(1, std::memory_order_acq_rel) == 0) {
    if (m_address.load(std::memory_order_relaxed) == instruction_address &&
        m_code.load(std::memory_order_relaxed) == code && m_thread_id.load(std::memory_order_relaxed) == thread_id) {
      const uint32_t repeats = m_repeats.load(std::memory_order_relaxed);
      if (repeats < kRepeatsRetried) {
        m_repeats.store(repeats + 1, std::memory_order_relaxed);
        verdict = Verdict::Retry;
      } else {
        m_repeats.store(0, std::memory_order_relaxed);
      }
    } else {
      m_address.store(instruction_address, std::memory_order_relaxed);
      m_code.store(code, std::memory_order_relaxed);
      m_thread_id.store(thread_id, std::memory_order_relaxed);
      m_repeats.store(0, std::memory_order_relaxed);
      verdict = Verdict::Retry;
    }
  }
  m_nesting.fetch_sub(1, std::memory_order_acq_rel);
  return verdict;
}

}  // namespace base
