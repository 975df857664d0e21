#include "platform/memory_probe.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

// Readability is decided a page at a time; 4 KiB is the smallest page size,
// so a piece that ends at a 4 KiB boundary never spans a readable and an
// unreadable page.
constexpr uintptr_t kPieceBoundary = 4096;

// Raw system calls: a memory checker's wrappers of write and read would
// check the source range themselves and report the very bytes we probe.
long WriteRaw(int descriptor, const void* bytes, size_t count) { return syscall(SYS_write, descriptor, bytes, count); }

long ReadRaw(int descriptor, void* bytes, size_t count) { return syscall(SYS_read, descriptor, bytes, count); }

// Copies one piece through the pipe: the kernel reads the source for the
// write and refuses an unreadable one with EFAULT.
bool CopyPiece(const int pipe_ends[2], const uint8_t* source, uint8_t* destination, size_t count) {
  long written;
  do {
    written = WriteRaw(pipe_ends[1], source, count);
  } while (written < 0 && errno == EINTR);
  if (written < 0) return false;
  size_t drained = 0;
  while (drained < static_cast<size_t>(written)) {
    const long got = ReadRaw(pipe_ends[0], destination + drained, static_cast<size_t>(written) - drained);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    drained += static_cast<size_t>(got);
  }
  return static_cast<size_t>(written) == count;
}

}  // namespace

size_t ReadMemory(const void* address, void* buffer, size_t size) {
  if (size == 0) return 0;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return 0;
  const int saved_errno = errno;
  const auto* source = static_cast<const uint8_t*>(address);
  auto* destination = static_cast<uint8_t*>(buffer);
  size_t copied = 0;
  while (copied < size) {
    const auto here = reinterpret_cast<uintptr_t>(source + copied);
    // A piece ends at the next boundary, so it is one page or part of one;
    // a pipe holds at least one page, so the write never blocks.
    size_t piece = static_cast<size_t>(kPieceBoundary - here % kPieceBoundary);
    if (piece > size - copied) piece = size - copied;
    if (!CopyPiece(pipe_ends, source + copied, destination + copied, piece)) break;
    copied += piece;
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  errno = saved_errno;
  return copied;
}

}  // namespace platform
