// The built-in functions scripts call by name.

#include <algorithm>
#include <chrono>

#include "base/ansi.h"
#include "base/processor.h"
#include "base/system_time.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "script/context.h"
#include "script/environment.h"
#include "script/factory.h"
#include "script/integer.h"
#include "script/structure.h"

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01, both UTC.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;

// Rescales the system clock to 100 ns ticks and moves its origin from 1970 to 1601. One second
// after the Unix epoch gives 10000000 + 116444736000000000.
uint64_t FileTimeNow() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since_epoch);
  return static_cast<uint64_t>(ticks.count() + kUnixEpochInFileTime);
}

// Memory sizes as a 32-bit program reads them: larger ones report the
// largest 32-bit size.
int64_t Clamp32(uint64_t bytes) { return static_cast<int64_t>(std::min<uint64_t>(bytes, 0xFFFFFFFF)); }

// A structure of the named class with integer members in the given order.
struct IntegerMember {
  const char16_t* name;
  int64_t value;
};
// N is deduced from the braced list, and members are added in list order. The caller owns the
// returned record. A null return means that nothing was kept: a failure partway deletes the record
// along with the members already added.
template <size_t N>
EVSStructure* MakeRecord(const char16_t* class_name, const IntegerMember (&members)[N]) {
  auto* record = new EVSStructure(class_name);
  if (record == nullptr) return nullptr;
  for (const IntegerMember& member : members) {
    auto* value = new EVSInteger(member.value);
    // A non-null return from AddMember is an error. The value is then still owned here, so it is
    // deleted separately from the record. A null value skips AddMember, and deleting null does
    // nothing.
    if (value == nullptr || record->AddMember(member.name, value) != nullptr) {
      delete value;
      delete record;
      return nullptr;
    }
  }
  return record;
}

const char* OutOfMemoryText() { return base::AnsiLiteral(u8"変数の作成に失敗しました。"); }

}  // namespace

// The answer goes to the script through the stack; the return value is only the error text, null
// on success. An unknown kind pushes 0.
const char* EVSContext::GetSystemPerformance(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 0, 1)) return error;
  int32_t kind = 0;
  if (const char* error = GetIntegerArgument(kind, arguments, 0, 0)) return error;
  int64_t value = 0;
  switch (kind) {
    case 0:
      value = krwGetProcessorType();
      break;
    case 1:
      // On reads as -1 here but as 1 for kind 2, so a script comparing with 1 sees a difference
      // between the two.
      value = script::IsSmoothGlyphEnabled() ? -1 : 0;
      break;
    case 2:
      value = m_environment != nullptr && m_environment->AcceptsOtherDirectories() ? 1 : 0;
      break;
    default:
      break;
  }
  PushStack(NewInteger(value));
  return nullptr;
}

// Kinds 1, 2 and unknown ones push the passed value back unchanged; kind 0 pushes the bits that
// were really applied.
const char* EVSContext::SetSystemPerformance(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 2, 0)) return error;
  int32_t kind = 0;
  int32_t value = 0;
  if (const char* error = GetIntegerArgument(kind, arguments, 0, 0)) return error;
  if (const char* error = GetIntegerArgument(value, arguments, 1, 0)) return error;
  int64_t result = value;
  switch (kind) {
    case 0: {
      // The call with 0 serves as a query, and the AND drops requested bits it did not report.
      // With 0x7 reported, a request of 0xC leaves 0x4; a request of -1 keeps all reported bits.
      const uint32_t enabled = krwSetupProcessorType(0) & static_cast<uint32_t>(value);
      if (enabled != 0) {
        krwSetupProcessorType(enabled);
      } else {
        // An empty mask needs its own call, because passing 0 to krwSetupProcessorType is the
        // query used above.
        krwClearProcessorTypeBits(0xFFFFFFFF);
      }
      result = enabled;
      break;
    }
    case 1:
      script::SetSmoothGlyphEnabled(value != 0);
      break;
    case 2:
      if (m_environment != nullptr) m_environment->SetAcceptOtherDirectories(value != 0);
      break;
    default:
      break;
  }
  PushStack(NewInteger(result));
  return nullptr;
}

const char* EVSContext::GetCurrentTime(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 0, 0)) return error;
  // The unsigned difference keeps the clock right across the wrap of the
  // 32-bit reading.
  const uint32_t now = platform::TimeGetTime();
  // A reading that goes from 0xFFFFFFF0 to 0x10 adds 0x20, that is 32. The stored reading must be
  // replaced right after, or the same span would be added again on the next call.
  m_script_clock += static_cast<uint32_t>(now - m_clock_reading);
  m_clock_reading = now;
  PushStack(NewInteger(m_script_clock));
  return nullptr;
}

const char* EVSContext::GetLocalTime(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 0, 0)) return error;
  SYSTEMTIME now{};
  // The clock value is UTC; this call turns it into the local calendar fields that the record
  // carries.
  base::FileTimeToLocalSystemTime(FileTimeNow(), now);
  EVSStructure* record = MakeRecord(u"Time", {{u"nYear", now.wYear},
                                              {u"nMonth", now.wMonth},
                                              {u"nDay", now.wDay},
                                              {u"nWeek", now.wDayOfWeek},
                                              {u"nHour", now.wHour},
                                              {u"nMinute", now.wMinute},
                                              {u"nSecond", now.wSecond}});
  if (record == nullptr) return OutOfMemoryText();
  PushStack(record);
  return nullptr;
}

const char* EVSContext::GetMemoryStatus(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 0, 0)) return error;
  const platform::MemoryStatus status = platform::GetMemoryStatus();
  // With 8 GiB of physical memory nTotalPhys is 4294967295, still positive because the members
  // hold 64-bit values.
  EVSStructure* record = MakeRecord(u"MemoryStatus", {{u"nTotalPhys", Clamp32(status.total_physical)},
                                                      {u"nAvailPhys", Clamp32(status.available_physical)},
                                                      {u"nTotalVirtual", Clamp32(status.total_virtual)},
                                                      {u"nAvailVirtual", Clamp32(status.available_virtual)}});
  if (record == nullptr) return OutOfMemoryText();
  PushStack(record);
  return nullptr;
}

const char* EVSContext::AddModule(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 1, 0)) return error;
  EWideString file;
  if (const char* error = GetStringArgument(file, arguments, 0, nullptr)) return error;
  // The module is loaded with this context passed along. Without an environment the script gets 0,
  // whereas OpenToAddArchiveFile reports 1 in that case.
  const int32_t result = m_environment != nullptr ? m_environment->LoadModule(file.GetText(), this) : 0;
  PushStack(NewInteger(result));
  return nullptr;
}

const char* EVSContext::OpenToAddArchiveFile(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 1, 2)) return error;
  EWideString file;
  EWideString key;
  if (const char* error = GetStringArgument(file, arguments, 0, nullptr)) return error;
  if (const char* error = GetStringArgument(key, arguments, 1, u"")) return error;
  int32_t result = 1;
  if (m_environment != nullptr) {
    // The named local keeps the converted key text alive until AddArchive returns.
    const EString pass_phrase(key.GetText());
    result = m_environment->AddArchive(file.GetText(), pass_phrase.GetText());
  }
  PushStack(NewInteger(result));
  return nullptr;
}

// From 1000 ms up, a break event does not shorten the sleep; only the stopped state does. Shorter
// sleeps are one wait that a break may end early. Zero and negative times return at once.
const char* EVSContext::Sleep(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 1, 0)) return error;
  int32_t milliseconds = 0;
  if (const char* error = GetIntegerArgument(milliseconds, arguments, 0, 0)) return error;
  if (milliseconds >= 1000) {
    // In pieces of at most 100 ms, so that a stopped context ends the wait.
    const uint32_t start = platform::TimeGetTime();
    const auto total = static_cast<uint32_t>(milliseconds);
    for (;;) {
      const uint32_t passed = platform::TimeGetTime() - start;
      // Tested before each piece, so the subtraction below cannot wrap: passed is less than total
      // there. With total 1250 and passed 1200 the last piece is 50.
      if (GetState() == kStateStopped || passed >= total) break;
      const uint32_t piece = std::min<uint32_t>(total - passed, 100);
      // A set break event ends each piece at once; the rest of the piece
      // waits for a change of state instead, so the loop does not spin.
      if (Wait(nullptr, piece, kWaitWithBreak) == kWaitBreak) {
        // Time spent in this piece alone. If passed was 300 and the break came 10 ms later, used
        // is 10 and 90 of the 100 ms remain. The comparison below keeps piece - used from wrapping
        // when the wait overran.
        const uint32_t used = platform::TimeGetTime() - start - passed;
        if (used < piece) WaitStateChange(piece - used);
      }
    }
  } else if (milliseconds > 0) {
    Wait(nullptr, static_cast<uint32_t>(milliseconds), kWaitWithBreak);
  }
  PushStack(NewInteger(0));
  return nullptr;
}

const char* EVSContext::Exit(EVSArgumentArray& arguments) {
  if (const char* error = VerifyArgumentCount(arguments, 0, 0)) return error;
  // Only the state changes here; the function still returns normally and pushes a result. The loop
  // in Sleep ends when it sees this state.
  SetState(kStateStopped);
  PushStack(NewInteger(0));
  return nullptr;
}
