#pragma once
// The report of faults that nothing else caught. The filter sits on the
// platform's top-level fault handler and runs on the faulting thread:
//
//   - a single-step trap clears the trap flag and goes on; a breakpoint asks
//     whether to go on (after the int3) or pass it on;
//   - any other fault is first retried: a fault at the same instruction,
//     with the same code, on the same thread is run again nine times, 10 ms
//     apart, before the tenth occurrence is reported;
//   - the report box offers to save an error log and go on (Yes), to go on
//     without one (No) or to end the program at once (Cancel);
//   - the log holds the module, thread and fault, the registers, dumps of
//     the code, the stack and the memory the registers point at, and what
//     the program's error-log callback adds.
//
// This system has no file dialog yet, so the log goes to a file chosen ahead
// of time: the path (UTF-8) in the environment variable BRISEL_ERROR_LOG.
// Without it, saving is as good as cancelled and the fault is passed on.
//
// Without a display the boxes answer by themselves: the report Yes (so a log
// is saved when a path is set), the breakpoint question and the question
// after saving No, so an unattended run ends instead of repeating the fault
// for ever.
//
// The registers are the x86-64 ones: the layout of the log keeps the 32-bit
// one with R in place of E (RIP, RAX, ... RSP), two more lines for R8 to
// R15, and only CS, FS and GS of the segment registers, which are all a
// 64-bit context has. Addresses and registers print with at least eight
// hexadecimal digits, more where the value needs them. The memory under a
// register is searched for pointers a machine word (8 bytes) at a time.
//
// Every dump reads memory through platform::ReadMemory, so an unmapped or
// protected page is left out of the log rather than faulting in the report.

#include <atomic>
#include <cstdint>

#include "base/file_object.h"
#include "platform/fault_guard.h"

// The program's own part of the error log: called with the open log while
// it is being written.
using TNLExceptionLogCallback = void (*)(TNLFileObject* log);

void tnlSetExceptionLogCallback(TNLExceptionLogCallback callback);
TNLExceptionLogCallback tnlGetExceptionLogCallback();

enum : int32_t {
  TNL_EXCEPTION_CONTINUE_EXECUTION = -1,  // resume at the (possibly changed) context
  TNL_EXCEPTION_CONTINUE_SEARCH = 0,      // pass the fault on to the system
};

// The filter: TNL_EXCEPTION_CONTINUE_EXECUTION or TNL_EXCEPTION_CONTINUE_SEARCH.
// It may change the context's registers.
int32_t tnlTopLevelExceptionFilter(platform::FaultContext* exception);

// Writes a hexadecimal dump of the bytes from base + first_offset up to
// base + end_offset, 16 a line: the label (right-aligned in nine
// characters) heads the line at offset 0, the line's address ("%08XH") any
// other; then the bytes in hexadecimal and as characters (those below 0x20
// as "."). Lines are ended by " \r\n", the dump by "\r\n\r\n". A line whose
// bytes cannot all be read is left out.
void tnlWriteMemoryDump(TNLFileObject* log, const void* base, const char* label, int32_t first_offset,
                        int32_t end_offset);

namespace base {

inline constexpr char kErrorLogPathVariable[] = "BRISEL_ERROR_LOG";

// Puts the filter on the platform's top-level fault handler. Each thread's
// engine set-up calls it; calling it again does no harm.
void InstallTopLevelExceptionFilter();

// The text naming the kind of fault with this code; "無効例外" for codes not
// in the table (code page 932).
const char* GetExceptionKindText(uint32_t code);

// The repeated-fault check. A fault is retried unless it is the tenth in a
// row at the same instruction with the same code on the same thread, which
// is reported and starts the count again. A fault at another place is
// remembered and retried. A fault that arrives while another thread is
// inside the check is reported at once.
class RepeatedFaultCheck {
 public:
  enum class Verdict { Retry, Report };

  Verdict Check(uintptr_t instruction_address, uint32_t code, uint32_t thread_id);

 private:
  // The nesting counter admits one thread at a time to the remembered
  // fault; its acquire and release order the fields between threads.
  std::atomic<int32_t> m_nesting{0};
  std::atomic<uintptr_t> m_address{0};
  std::atomic<uint32_t> m_code{0};
  std::atomic<uint32_t> m_thread_id{0};
  std::atomic<uint32_t> m_repeats{0};
};

}  // namespace base
