/*
 * Serves byte reads, writes and direct mappings out of a table of fixed-size pages. Read, Write,
 * MapToRead, MapToWrite and Unmap reach page memory through GetPage, which allocates it, fills it
 * from the backing file and calls EvictPage to make room. A fetch may therefore evict any page
 * that is not pinned, so a page's memory pointer holds only until the next fetch. The length is
 * shared state too: it decides what is loaded, what WriteBack stores and where reads stop, so it
 * must cover new bytes before another fetch can evict them.
 */
#include "base/file_mapped_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr uint64_t kPage = EFileMappedBuffer::kPageSize;
// 2^40 / 2^18 gives 4,194,304 pages, numbered from 0, so the bound itself is already out of range.
constexpr uint64_t kPageCountBound = EFileMappedBuffer::kMaximumPosition / kPage;

uint64_t PageOf(uint64_t position) { return position / kPage; }
uint64_t OffsetInPage(uint64_t position) { return position % kPage; }

}  // namespace

EFileMappedBuffer::~EFileMappedBuffer() { DiscardAll(); }

uint8_t* EFileMappedBuffer::AllocatePageMemory() { return static_cast<uint8_t*>(std::calloc(1, kPage)); }

void EFileMappedBuffer::FreePageMemory(uint8_t* memory) { std::free(memory); }

// The page must be resident, or the count would drop once too often. The record stays in the table
// with null memory, and a later GetPage fills it again.
void EFileMappedBuffer::ReleasePage(PageRecord& page) {
  FreePageMemory(page.memory);
  page.memory = nullptr;
  page.dirty = false;
  --m_resident_count;
}

// Drops the pin and the scratch pointer but stores nothing, so Unmap has to copy a scratch region
// into its pages before it calls this.
void EFileMappedBuffer::EndMapping() {
  m_map_state = kUnmapped;
  m_map_scratch = nullptr;
  m_pinned_page = -1;
}

void EFileMappedBuffer::DiscardAll() {
  for (auto& page : m_pages) {
    if (page != nullptr && page->memory != nullptr) FreePageMemory(page->memory);
  }
  m_pages.clear();
  m_resident_count = 0;
  EndMapping();
  m_scratch.Delete();
  m_scratch_capacity = 0;
}

int32_t EFileMappedBuffer::AttachFile(TNLFileObject* backing, uint64_t limit_bytes) {
  DiscardAll();
  m_position = 0;
  m_use_counter = 0;
  m_backing = backing;
  // Rounds up without adding first, so a limit near the 64-bit maximum cannot wrap. A limit of
  // 300,000 bytes is 1 whole page and a remainder of 37,856, which makes 2 pages.
  m_page_limit = limit_bytes / kPage + (limit_bytes % kPage != 0 ? 1 : 0);
  m_length = backing != nullptr ? backing->GetLargeLength() : 0;
  return 0;
}

void EFileMappedBuffer::Close() {
  DiscardAll();
  m_backing = nullptr;
  m_length = 0;
}

EFileMappedBuffer::PageRecord* EFileMappedBuffer::GetPage(uint64_t page_number) {
  if (page_number >= kPageCountBound) return nullptr;
  if (page_number >= m_pages.size()) {
    try {
      // Growing the table moves only the owning pointers. The records stay where they are, so a
      // PageRecord pointer survives it.
      m_pages.resize(static_cast<size_t>(page_number) + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  auto& slot = m_pages[static_cast<size_t>(page_number)];
  if (slot == nullptr) {
    slot.reset(new (std::nothrow) PageRecord);
    if (slot == nullptr) return nullptr;
  }
  PageRecord& page = *slot;
  // Hits and misses both take a new stamp, which makes the stamps an order of last use for
  // EvictPage. The page being fetched cannot become the victim below, because its memory is still
  // null.
  page.stamp = m_use_counter++;
  if (page.memory != nullptr) return &page;

  if (m_backing != nullptr) {
    // At the limit a page makes way. While every resident page is pinned the
    // limit is passed for the moment rather than failing the caller, and the
    // next fetch comes back under it; a page whose write-back failed is
    // never dropped.
    while (m_page_limit != 0 && m_resident_count >= m_page_limit) {
      int32_t evicted = EvictPage();
      if (evicted == kWriteBackFailed) return nullptr;
      if (evicted == kNothingToEvict) break;
    }
    uint8_t* memory;
    while ((memory = AllocatePageMemory()) == nullptr) {
      // When memory runs short, each failed allocation gives up one page and tries again after a
      // short wait. The loop ends with null once nothing can be evicted or a write-back fails.
      if (EvictPage() != kEvicted) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    page.memory = memory;
    // Only pages that begin below the length hold bytes of the file.
    uint64_t start = page_number * kPage;
    if (start < m_length) {
      // The lock spans the seek and the read, so another user of the same backing file that takes
      // its lock cannot move the position between them.
      TNLFileLock lock(*m_backing);
      if (m_backing->SeekLarge(static_cast<int64_t>(start), TNL_SEEK_BEGIN) == start) {
        m_backing->Read(memory, static_cast<uint32_t>(kPage));
      }
    }
  } else {
    page.memory = AllocatePageMemory();
    if (page.memory == nullptr) return nullptr;
  }
  ++m_resident_count;
  return &page;
}

bool EFileMappedBuffer::WriteBack(uint64_t page_number, PageRecord& page) {
  uint64_t start = page_number * kPage;
  if (start < m_length) {
    // The last page is written only up to the length, so the backing file is not padded to a whole
    // page. With a length of 300,000, page 1 starts at 262,144 and 37,856 bytes go out.
    auto count = static_cast<uint32_t>(std::min(m_length - start, kPage));
    TNLFileLock lock(*m_backing);
    if (m_backing->SeekLarge(static_cast<int64_t>(start), TNL_SEEK_BEGIN) != start) return false;
    if (m_backing->Write(page.memory, count) != count) return false;
  }
  page.dirty = false;
  return true;
}

int32_t EFileMappedBuffer::EvictPage() {
  // Without a backing file the pages are the only copy of the data, so none may go.
  if (m_backing == nullptr) return kNothingToEvict;
  int64_t victim = -1;
  bool victim_dirty = false;
  uint32_t victim_age = 0;
  for (size_t i = 0; i < m_pages.size(); ++i) {
    const PageRecord* page = m_pages[i].get();
    if (page == nullptr || page->memory == nullptr || static_cast<int64_t>(i) == m_pinned_page) continue;
    // Unsigned subtraction keeps the age right after the counter wraps: a counter of 2 and a stamp
    // of 0xFFFFFFFE give an age of 4.
    uint32_t age = m_use_counter - page->stamp;
    // Cleanness outranks age, since a clean page goes without a write. Given a dirty page of age 9
    // and clean ones of ages 2 and 5, the clean page of age 5 is chosen.
    bool better = victim < 0 || (victim_dirty && !page->dirty) || (victim_dirty == page->dirty && age >= victim_age);
    if (better) {
      victim = static_cast<int64_t>(i);
      victim_dirty = page->dirty;
      victim_age = age;
    }
  }
  if (victim < 0) return kNothingToEvict;
  PageRecord& page = *m_pages[static_cast<size_t>(victim)];
  if (page.dirty && !WriteBack(static_cast<uint64_t>(victim), page)) return kWriteBackFailed;
  ReleasePage(page);
  return kEvicted;
}

uint32_t EFileMappedBuffer::Read(void* buffer, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count && m_position < m_length) {
    uint64_t in_page = OffsetInPage(m_position);
    // A step ends at the page boundary, the file's end or the end of the request, whichever is
    // nearest. Reading 0x20 bytes at 0x3FFF0 takes 0x10 from page 0 and 0x10 from page 1.
    auto chunk = static_cast<uint32_t>(std::min({kPage - in_page, m_length - m_position, uint64_t{count - done}}));
    PageRecord* page = GetPage(PageOf(m_position));
    if (page == nullptr) break;
    std::memcpy(out + done, page->memory + in_page, chunk);
    done += chunk;
    m_position += chunk;
  }
  return done;
}

uint32_t EFileMappedBuffer::Write(const void* buffer, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    uint64_t in_page = OffsetInPage(m_position);
    auto chunk = static_cast<uint32_t>(std::min(kPage - in_page, uint64_t{count - done}));
    PageRecord* page = GetPage(PageOf(m_position));
    if (page == nullptr) break;
    std::memcpy(page->memory + in_page, in + done, chunk);
    page->dirty = true;
    done += chunk;
    m_position += chunk;
    // The length grows inside the loop because the next GetPage may evict this page, and WriteBack
    // drops whatever lies past the length.
    m_length = std::max(m_length, m_position);
  }
  return done;
}

uint32_t EFileMappedBuffer::Seek(int32_t distance, int32_t origin) {
  return static_cast<uint32_t>(SeekLarge(distance, origin));
}

uint64_t EFileMappedBuffer::SeekLarge(int64_t distance, int32_t origin) {
  uint64_t base;
  switch (origin) {
    case TNL_SEEK_BEGIN: base = 0; break;
    case TNL_SEEK_CURRENT: base = m_position; break;
    case TNL_SEEK_END: base = m_length; break;
    // An unknown origin leaves the position where it was.
    default: return m_position;
  }
  if (distance >= 0) {
    auto forward = static_cast<uint64_t>(distance);
    // The position saturates instead of wrapping, at the 64-bit maximum here and at 0 below. It
    // may lie past the length: Read then returns 0, and a Write there extends the file over the
    // gap.
    m_position = base > UINT64_MAX - forward ? UINT64_MAX : base + forward;
  } else {
    // Negating after the cast to unsigned also works for the most negative distance, whose
    // positive value does not fit in int64_t.
    uint64_t back = uint64_t{0} - static_cast<uint64_t>(distance);
    m_position = back > base ? 0 : base - back;
  }
  return m_position;
}

int32_t EFileMappedBuffer::SetEndOfFile() {
  uint64_t cut_page = PageOf(m_position);
  bool direct_mapping = m_map_state == kReadInPage || m_map_state == kWriteInPage;
  // The test goes by whole pages, so a mapping that ends before the cut still blocks it when both
  // share a page. A cut at 0x50000 is in page 1 and is refused while a mapping at 0x40000 is open.
  // Scratch mappings hold no page pointer and do not block.
  if (direct_mapping && static_cast<uint64_t>(m_pinned_page) >= cut_page) return 1;
  m_length = m_position;
  if (cut_page < m_pages.size()) {
    for (size_t i = static_cast<size_t>(cut_page) + 1; i < m_pages.size(); ++i) {
      if (m_pages[i] != nullptr && m_pages[i]->memory != nullptr) ReleasePage(*m_pages[i]);
    }
    m_pages.resize(static_cast<size_t>(cut_page) + 1);
    // Bytes past the cut read as zeros when the file grows again, as they
    // would in a file on disk.
    PageRecord* page = m_pages.back().get();
    if (page != nullptr && page->memory != nullptr) {
      uint64_t in_page = OffsetInPage(m_position);
      std::memset(page->memory + in_page, 0, static_cast<size_t>(kPage - in_page));
    }
  }
  if (m_backing == nullptr) return 0;
  TNLFileLock lock(*m_backing);
  if (m_backing->SeekLarge(static_cast<int64_t>(m_position), TNL_SEEK_BEGIN) != m_position) return 1;
  return m_backing->SetEndOfFile();
}

TNLFileObject* EFileMappedBuffer::Duplicate() {
  auto* copy = new EFileMappedBuffer;
  if (copy != nullptr) copy->AttachFile(m_backing, 0);
  return copy;
}

uint8_t* EFileMappedBuffer::ScratchFor(uint32_t size) {
  // The queue stays empty: its tail room is reused while it is large enough
  // and replaced when a larger region comes.
  if (size > m_scratch_capacity) {
    m_scratch.Delete();
    m_scratch_capacity = 0;
  }
  uint8_t* scratch = m_scratch.PutBuffer(size);
  if (scratch != nullptr) m_scratch_capacity = std::max(m_scratch_capacity, size);
  return scratch;
}

const uint8_t* EFileMappedBuffer::MapToRead(uint64_t start, uint32_t& size) {
  EndMapping();
  size = start < m_length ? static_cast<uint32_t>(std::min<uint64_t>(size, m_length - start)) : 0;
  if (size == 0) return nullptr;
  uint64_t first_page = PageOf(start);
  // Testing the last byte rather than the end keeps a region that stops exactly on a boundary in
  // one page. From 0x3FFF0, 0x10 bytes end at 0x3FFFF in page 0, while 0x11 bytes reach page 1 and
  // need scratch. The size must not be 0 here.
  if (first_page == PageOf(start + size - 1)) {
    PageRecord* page = GetPage(first_page);
    if (page == nullptr) {
      size = 0;
      return nullptr;
    }
    m_map_state = kReadInPage;
    m_pinned_page = static_cast<int64_t>(first_page);
    m_map_start = start;
    m_map_size = size;
    return page->memory + OffsetInPage(start);
  }
  uint8_t* scratch = ScratchFor(size);
  uint32_t copied = 0;
  while (scratch != nullptr && copied < size) {
    uint64_t position = start + copied;
    PageRecord* page = GetPage(PageOf(position));
    if (page == nullptr) break;
    uint64_t in_page = OffsetInPage(position);
    auto chunk = static_cast<uint32_t>(std::min(kPage - in_page, uint64_t{size - copied}));
    std::memcpy(scratch + copied, page->memory + in_page, chunk);
    copied += chunk;
  }
  // If a later page cannot be fetched, the caller still gets the part copied so far, with size cut
  // to match.
  size = copied;
  if (copied == 0) return nullptr;
  m_map_state = kReadScratch;
  m_map_start = start;
  m_map_size = copied;
  m_map_scratch = scratch;
  return scratch;
}

uint8_t* EFileMappedBuffer::MapToWrite(uint64_t start, uint32_t size) {
  EndMapping();
  // The start is checked before the subtraction, which would otherwise wrap for a start past the
  // maximum.
  if (size == 0 || start >= kMaximumPosition || kMaximumPosition - start < size) return nullptr;
  uint64_t first_page = PageOf(start);
  uint8_t* pointer;
  if (first_page == PageOf(start + size - 1)) {
    PageRecord* page = GetPage(first_page);
    if (page == nullptr) return nullptr;
    // Marked now because the caller writes straight through the pointer, unseen by this class. The
    // page stays dirty even if the mapping is cancelled.
    page->dirty = true;
    m_map_state = kWriteInPage;
    m_pinned_page = static_cast<int64_t>(first_page);
    pointer = page->memory + OffsetInPage(start);
  } else {
    pointer = ScratchFor(size);
    if (pointer == nullptr) return nullptr;
    m_map_state = kWriteScratch;
    m_map_scratch = pointer;
  }
  m_map_start = start;
  m_map_size = size;
  return pointer;
}

int32_t EFileMappedBuffer::Unmap(uint32_t bytes_written) {
  int32_t result = 0;
  uint32_t written = std::min(bytes_written, m_map_size);
  if (m_map_state == kWriteInPage) {
    // The bytes are already in the page, so only the length has to follow. Until here the pin kept
    // the page from being evicted under the old length.
    m_length = std::max(m_length, m_map_start + written);
  } else if (m_map_state == kWriteScratch) {
    uint32_t copied = 0;
    while (copied < written) {
      uint64_t position = m_map_start + copied;
      PageRecord* page = GetPage(PageOf(position));
      // A failure keeps the chunks already stored, and the length covers just those. The rest of
      // the region is lost when the mapping ends below.
      if (page == nullptr) {
        result = 1;
        break;
      }
      uint64_t in_page = OffsetInPage(position);
      auto chunk = static_cast<uint32_t>(std::min(kPage - in_page, uint64_t{written - copied}));
      std::memcpy(page->memory + in_page, m_map_scratch + copied, chunk);
      page->dirty = true;
      copied += chunk;
      m_length = std::max(m_length, position + chunk);
    }
  }
  EndMapping();
  return result;
}

void EFileMappedBuffer::CancelMap() { EndMapping(); }
