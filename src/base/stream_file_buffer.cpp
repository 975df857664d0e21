/*
 * Joins the file interface to the byte queue by forwarding reads, writes and length to the queue
 * base; seeking is a read whose bytes are thrown away.
 */
#include "base/stream_file_buffer.h"

#include <algorithm>

int EStreamFileBuffer::IsKindOf(const char* name) const {
  if (tnlIsClassName(name, "EStreamFileBuffer")) return 1;
  return TNLFileObject::IsKindOf(name) != 0 || EStreamBuffer::IsKindOf(name) != 0 ? 1 : 0;
}

void* EStreamFileBuffer::DynamicCast(const char* name) {
  if (tnlIsClassName(name, "EStreamFileBuffer")) return this;
  // The queue is the second base, so its address differs from this; the cast adjusts it before the
  // type is lost in void*.
  if (tnlIsClassName(name, "EStreamBuffer")) return static_cast<EStreamBuffer*>(this);
  return TNLFileObject::DynamicCast(name);
}

TNLFileObject* EStreamFileBuffer::Duplicate() { return new EStreamFileBuffer; }

// The qualified name is needed: a plain Read would call this override again.
uint32_t EStreamFileBuffer::Read(void* buffer, uint32_t count) { return EStreamBuffer::Read(buffer, count); }

uint32_t EStreamFileBuffer::Write(const void* buffer, uint32_t count) { return EStreamBuffer::Write(buffer, count); }

uint32_t EStreamFileBuffer::GetLength() { return EStreamBuffer::GetLength(); }

uint32_t EStreamFileBuffer::Seek(int32_t distance, int32_t origin) {
  int64_t discard;
  switch (origin) {
    case TNL_SEEK_BEGIN:
    case TNL_SEEK_CURRENT: discard = distance; break;
    // With 100 bytes queued, a distance of -30 discards 70 and leaves the last 30.
    case TNL_SEEK_END: discard = int64_t{EStreamBuffer::GetLength()} + distance; break;
    default: return 0;
  }
  // Dropped through a small piece at a time rather than one merged view, so
  // that discarding much of a long queue allocates nothing.
  uint8_t piece[4096];
  uint64_t left = static_cast<uint64_t>(std::clamp<int64_t>(discard, 0, EStreamBuffer::GetLength()));
  while (left != 0) {
    uint32_t got = EStreamBuffer::Read(piece, static_cast<uint32_t>(std::min<uint64_t>(left, sizeof piece)));
    if (got == 0) break;
    left -= got;
  }
  return 0;
}
