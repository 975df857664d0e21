#pragma once
// A test buffer fenced by inaccessible pages on both sides, so that a kernel
// reading or writing past either end faults at once instead of passing.

#include <cstddef>

#include "platform/virtual_memory.h"

namespace test {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : m_size(size) {
    m_page = platform::VirtualMemoryPageSize();
    m_data_bytes = (size + m_page - 1) / m_page * m_page;
    m_reservation = static_cast<unsigned char*>(
        platform::ReserveVirtualMemory(m_data_bytes + 2 * m_page, platform::PageAccess::None));
    if (m_reservation != nullptr &&
        !platform::SetVirtualMemoryAccess(m_reservation + m_page, m_data_bytes, platform::PageAccess::ReadWrite)) {
      platform::ReleaseVirtualMemory(m_reservation, m_data_bytes + 2 * m_page);
      m_reservation = nullptr;
    }
  }
  ~GuardedBuffer() { platform::ReleaseVirtualMemory(m_reservation, m_data_bytes + 2 * m_page); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool Valid() const { return m_reservation != nullptr; }
  size_t Size() const { return m_size; }
  // The size bytes placed right after the lower guard page.
  unsigned char* AtStart() const { return m_reservation + m_page; }
  // The size bytes placed right before the upper guard page.
  unsigned char* AtEnd() const { return m_reservation + m_page + m_data_bytes - m_size; }

 private:
  size_t m_size;
  size_t m_page = 0;
  size_t m_data_bytes = 0;
  unsigned char* m_reservation = nullptr;
};

}  // namespace test
