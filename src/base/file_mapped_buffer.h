#pragma once
// EFileMappedBuffer: a growable file held in pages of 256 KiB, optionally a
// cache over a backing file with a limit on the pages held in memory, with
// mappings that give direct pointer access to a region.
//
// Pages are made on first touch and read as zeros (or as the backing file's
// bytes); they stay until evicted, cut off by SetEndOfFile, or discarded by
// AttachFile, Close or destruction. Dirty pages reach the backing file only
// when evicted; one whose write-back fails stays in memory, dirty.
//
// A mapping inside one page points into that page, which is pinned (never
// evicted) until Unmap or CancelMap. A mapping that crosses a page boundary
// goes through a scratch buffer that is kept between mappings.
//
// No lock: one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/file_object.h"
#include "base/stream_buffer.h"

class EFileMappedBuffer : public TNLFileObject {
  TNL_DECLARE_CLASS("EFileMappedBuffer", TNLFileObject)

 public:
  static constexpr uint32_t kPageSize = 0x40000;
  // Positions are bounded so that the page table stays a few megabytes at
  // most; reads and writes stop short at this offset (1 TiB).
  static constexpr uint64_t kMaximumPosition = uint64_t{1} << 40;

  struct PageRecord {
    uint8_t* memory = nullptr;  // kPageSize bytes, null when not resident
    uint32_t stamp = 0;         // the use counter at the last fetch
    bool dirty = false;
  };

  enum : int32_t {
    kEvicted = 0,
    kNothingToEvict = 1,   // no resident page that may go
    kWriteBackFailed = 2,  // the victim stays resident and dirty
  };

  EFileMappedBuffer() = default;
  ~EFileMappedBuffer() override;

  // Discards every page and mapping, then caches the backing file (null for
  // none) with a limit of limit_bytes rounded up to whole pages (0 = no
  // limit). The length is the backing file's. Returns 0.
  int32_t AttachFile(TNLFileObject* backing, uint64_t limit_bytes);
  // Discards every page, the mapping and the scratch buffer; forgets the
  // backing file and the length.
  void Close();

  // The page's record, with its memory fetched; null when the page lies
  // beyond kMaximumPosition or cannot be made resident (memory short with
  // nothing left to evict, or a needed write-back failed).
  PageRecord* GetPage(uint64_t page_number);
  // Releases one resident page: clean pages before dirty ones, then the
  // oldest. Only a buffer with a backing file evicts.
  int32_t EvictPage();

  TNLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override { return static_cast<uint32_t>(m_length); }
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override { return static_cast<uint32_t>(m_position); }
  // Cuts the file at the position. 1 while a direct mapping pins a page the
  // cut would release or clear, or when the backing file refuses the cut.
  int32_t SetEndOfFile() override;
  uint64_t GetLargeLength() override { return m_length; }
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override { return m_position; }

  // A pointer to up to `size` bytes at start that lie below the length; size
  // becomes the bytes mapped (0 and null at or past the end or when a page
  // cannot be fetched).
  const uint8_t* MapToRead(uint64_t start, uint32_t& size);
  // A pointer to size writable bytes at start; a region that crosses a page
  // boundary is scratch memory with undefined contents, so the caller fills
  // all of it. Null when the region cannot be had.
  uint8_t* MapToWrite(uint64_t start, uint32_t size);
  // Ends the mapping; for a write mapping, the first bytes_written bytes of
  // the region count as written and the length grows over them. 0, or 1
  // when a page could not take its bytes.
  int32_t Unmap(uint32_t bytes_written);
  // Ends the mapping without storing a scratch region.
  void CancelMap();

  uint32_t GetResidentCount() const { return m_resident_count; }

 protected:
  // Page memory, zeroed; overridable so that tests can run short of memory.
  virtual uint8_t* AllocatePageMemory();
  virtual void FreePageMemory(uint8_t* memory);

 private:
  enum MapState : int32_t {
    kUnmapped = -1,
    kReadInPage = 0,
    kWriteInPage = 1,
    kReadScratch = 2,
    kWriteScratch = 3,
  };

  void DiscardAll();
  void ReleasePage(PageRecord& page);
  // Writes a dirty page back; true when the backing file took all of it.
  bool WriteBack(uint64_t page_number, PageRecord& page);
  uint8_t* ScratchFor(uint32_t size);
  void EndMapping();

  // Owned records indexed by page number; null where no page was touched.
  std::vector<std::unique_ptr<PageRecord>> m_pages;
  uint32_t m_resident_count = 0;
  uint64_t m_page_limit = 0;  // 0 = no limit
  uint32_t m_use_counter = 0;
  TNLFileObject* m_backing = nullptr;  // not owned
  uint64_t m_position = 0;
  uint64_t m_length = 0;

  MapState m_map_state = kUnmapped;
  uint64_t m_map_start = 0;
  uint32_t m_map_size = 0;
  uint8_t* m_map_scratch = nullptr;
  int64_t m_pinned_page = -1;  // the page a direct mapping points into

  EStreamBuffer m_scratch;  // its tail room is the scratch buffer
  uint32_t m_scratch_capacity = 0;
};
