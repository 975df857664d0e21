/*
 * Exercises TCXFile, a container of nested records, against in-memory files, comparing what it
 * writes with byte layouts built by hand and what it reads with known contents. Writing tests open
 * the container with a header, enter and leave records, close it and then look at the raw bytes,
 * because record lengths are filled in on leaving and the root's on closing. Reading tests open it
 * without a header and check that searches, reads and seeks stay inside the current record. The
 * last group sends one sample tree through writing, reading back, duplication, truncation and
 * damage. The sizes behind most expected numbers are a 64-byte file header and a 16-byte record
 * header, an 8-byte identifier followed by an 8-byte length.
 */
#include "base/tcx_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansi.h"
#include "base/memory_file.h"
#include "platform/trace.h"
#include "base/stored_bytes.h"

namespace {

using test::ByteVector;
using test::Bytes;
using test::FileBytes;
using test::LoadU64;

// Reads from the current position to the end of the current record in pieces of up to 64 bytes,
// stopping at the first read that returns 0. Bytes before the current position are not included.
std::string ReadAll(TCXFile& tcx) {
  std::string text;
  char chunk[64];
  while (uint32_t n = tcx.Read(chunk, sizeof chunk)) text.append(chunk, n);
  return text;
}

// Collects trace output for the lifetime of the object.
class TraceCollector {
 public:
  // The capture is a single registration made with this object's address, and the destructor
  // clears it instead of putting back an earlier one. Keep one collector alive at a time.
  TraceCollector() { platform::SetTraceCapture(&Collect, this); }
  ~TraceCollector() { platform::SetTraceCapture(nullptr, nullptr); }
  const std::string& Text() const { return m_text; }

 private:
  // Static because the capture takes a plain function; the user pointer brings the object back.
  static void Collect(std::string_view text, void* user) { static_cast<TraceCollector*>(user)->m_text.append(text); }
  std::string m_text;
};

// A writable file that takes only so many bytes in all, then refuses, and
// whose duplicate can be made to fail: the disk that fills up under a writer.
class BudgetFile : public TNLFileObject {
 public:
  // The budget counts every byte accepted, so overwriting earlier bytes costs as much as
  // appending. That is what lets a test pay for the header patches separately from the data.
  explicit BudgetFile(uint64_t budget) : m_budget(budget) {
    m_memory.Create(0);
    // Set by hand because Create is called on the inner memory file, not on this object.
    m_open_flags = TNL_FILE_CREATE | TNL_FILE_READ | TNL_FILE_WRITE;
  }
  // Fails on each call, for the test that expects the container to pass the failure on as a null
  // pointer.
  TNLFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void* buffer, uint32_t count) override { return m_memory.Read(buffer, count); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    // A write is taken whole or refused whole, and a refusal leaves the budget as it was. With 15
    // bytes left a 16-byte write returns 0, yet a later write of 15 would still go through.
    if (count > m_budget) return 0;
    m_budget -= count;
    return m_memory.Write(buffer, count);
  }
  uint32_t GetLength() override { return m_memory.GetLength(); }
  uint32_t Seek(int32_t distance, int32_t origin) override { return m_memory.Seek(distance, origin); }
  uint32_t GetPosition() override { return m_memory.GetPosition(); }

 private:
  EMemoryFile m_memory;
  uint64_t m_budget;
};

// Builds the header that Open takes for writing. A null description asks SetFileHeader to choose
// the text from the identifier.
TCX_FILE_HEADER MakeHeader(uint32_t file_id, const char* description) {
  TCX_FILE_HEADER header;
  std::memset(&header, 0xCC, sizeof header);  // SetFileHeader must fill every byte
  TCXFile::SetFileHeader(&header, file_id, description);
  return header;
}

// ---------------------------------------------------------------------------
// File header
// ---------------------------------------------------------------------------

TEST(TCXFileHeader, WrittenHeaderMatchesTheLayout) {
  // The container is declared after the file it writes to, so it is destroyed first. The same
  // order is kept wherever a test pairs the two.
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, "Vormula Image file");
  TCXFile tcx;
  ASSERT_EQ(tcx.Open(&file, &header), 0);
  ASSERT_EQ(tcx.Write("payload", 7), 7u);
  EXPECT_EQ(tcx.Close(), 0);

  // Offsets: magic at 0, identifier at 8, reserved word at 12, description at 16 to 47, root
  // identifier at 48 (eight zeros) and root length at 56. The 18 characters of text are padded
  // with 14 zeros to fill 32 bytes.
  Bytes expected;
  expected.Magic().U32(0xFFFFFFFF).U32(0).Raw("Vormula Image file").Zeros(32 - 18);
  expected.Zeros(8).U64(7);  // the root record's header over the description's end
  expected.Raw("payload");
  EXPECT_EQ(FileBytes(file), expected.data);
}

TEST(TCXFileHeader, DescriptionsAreCutAt41BytesAndKeep32AfterClose) {
  const std::string text45 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs";
  ASSERT_EQ(text45.size(), 45u);
  // The description field is 48 bytes long, but its last 16 become the root's record header when
  // the container is closed. A text of 45 characters is cut to 41 by SetFileHeader, and after
  // Close only the first 32 are left.
  struct Case {
    std::string description;
    size_t in_header;  // bytes SetFileHeader keeps
    size_t after_close;
  } cases[] = {
      {text45, 41, 32},
      {text45.substr(0, 41), 41, 32},
      {text45.substr(0, 33), 33, 32},
      {text45.substr(0, 32), 32, 32},
      {"Vormula Script Context", 22, 22},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, c.description.c_str());
    ByteVector field(header.description, header.description + 48);
    // Starts as zeros, so the comparison also proves that nothing of the 0xCC fill from MakeHeader
    // survives behind the text.
    ByteVector expected_field(48, 0);
    std::memcpy(expected_field.data(), c.description.data(), c.in_header);
    EXPECT_EQ(field, expected_field);

    EMemoryFile file;
    ASSERT_EQ(file.Create(0), 0);
    TCXFile tcx;
    ASSERT_EQ(tcx.Open(&file, &header), 0);
    ASSERT_EQ(tcx.Write("xyz", 3), 3u);
    ASSERT_EQ(tcx.Close(), 0);
    ByteVector bytes = FileBytes(file);
    ByteVector expected_kept(32, 0);
    std::memcpy(expected_kept.data(), c.description.data(), c.after_close);
    // Bytes 16 to 47 keep the text; 48 to 55 are the root's zero identifier and 56 to 63 its
    // length, here 3 for "xyz".
    EXPECT_EQ(ByteVector(bytes.begin() + 16, bytes.begin() + 48), expected_kept);
    EXPECT_EQ(ByteVector(bytes.begin() + 48, bytes.begin() + 56), ByteVector(8, 0));
    EXPECT_EQ(LoadU64(bytes.data() + 56), 3u);
  }
}

// The identifier must match exactly: 0x03000100 has its own text, while 0x03000101, one higher,
// falls back to the undefined one.
TEST(TCXFileHeader, MissingDescriptionComesFromTheIdentifier) {
  struct Case {
    uint32_t file_id;
    std::string description;
  } cases[] = {
      {0x02000400, "KAVRO-Archive file"},
      {0x03000100, "Velka Rasterized Image format"},
      {0x03001100, "QVG-3D surface attribute file"},
      {0x03001200, "QVG-3D model object file"},
      {0xFFFFFFFF, "undefined TCX file"},
      {0x12345678, "undefined TCX file"},
      {0x03000101, "undefined TCX file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_id);
    TCX_FILE_HEADER header = MakeHeader(c.file_id, nullptr);
    EXPECT_EQ(ByteVector(header.magic, header.magic + 8), Bytes().Magic().data);
    EXPECT_EQ(header.file_id, c.file_id);
    EXPECT_EQ(header.reserved, 0u);
    ByteVector expected(48, 0);
    std::memcpy(expected.data(), c.description.data(), c.description.size());
    EXPECT_EQ(ByteVector(header.description, header.description + 48), expected);
  }
}

TEST(TCXFileHeader, ReaderChecksMagicAndReservedButNotTheIdentifier) {
  const std::string read_failed = base::AnsiLiteral(u8"ファイルヘッダの読み込みに失敗しました。\n");
  const std::string invalid = base::AnsiLiteral(u8"不正なファイルヘッダです。\n");
  ByteVector short_header = Bytes().FileHeader().data;
  // Leaves 63 bytes, one too few for the header, which is reported as a failed read and not as an
  // invalid header.
  short_header.pop_back();
  // The cases pass a string_view with an explicit length of 8, since the zeros inside the magic
  // would end a plain C string early.
  auto with_magic = [](std::string_view magic) { return Bytes().Raw(magic).U32(0xFFFFFFFF).U32(0).Zeros(48).data; };
  struct Case {
    const char* name;
    ByteVector bytes;
    int32_t result;
    std::string trace;
  } cases[] = {
      {"reserved 1", Bytes().FileHeader(0xFFFFFFFF, 1).data, 1, invalid},
      {"reserved high bit", Bytes().FileHeader(0xFFFFFFFF, 0x80000000).data, 1, invalid},
      {"magic without 1A", with_magic(std::string_view("Velka\0\0\0", 8)), 1, invalid},
      {"magic in capitals", with_magic(std::string_view("VELKA\x1A\0\0", 8)), 1, invalid},
      {"last magic byte set", with_magic(std::string_view("Velka\x1A\0\x01", 8)), 1, invalid},
      {"63 bytes", short_header, 1, read_failed},
      {"empty", {}, 1, read_failed},
      {"any identifier", Bytes().FileHeader(0x12345678).data, 0, ""},
      {"archive identifier", Bytes().FileHeader(0x02000400).Record("DirEntry", 0).data, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EMemoryFile file;
    file.Open(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    TCXFile tcx;
    // Created after the container and destroyed before it, so it records the messages of Open and
    // Close in this round and no others.
    TraceCollector trace;
    EXPECT_EQ(tcx.Open(&file, nullptr), c.result);
    EXPECT_EQ(trace.Text(), c.trace);
    if (c.result != 0) {
      // Attached with no record open: nothing to read, enter or measure.
      char byte;
      EXPECT_EQ(tcx.Read(&byte, 1), 0u);
      EXPECT_EQ(tcx.DescendRecord(nullptr), 1);
      EXPECT_EQ(tcx.GetLargeLength(), 0u);
      EXPECT_EQ(tcx.GetRecordHeader(), nullptr);
    } else {
      // The eight bytes at offset 8 hold the identifier in the low half and the reserved word in
      // the high half, so the mask keeps the identifier.
      EXPECT_EQ(tcx.GetFileHeader().file_id, LoadU64(c.bytes.data() + 8) & 0xFFFFFFFF);
      // When reading, the root spans everything after the 64-byte header. The header alone gives
      // 0, and one empty record behind it gives 16.
      EXPECT_EQ(tcx.GetLargeLength(), c.bytes.size() - 64);
    }
    EXPECT_EQ(tcx.Close(), 0);
  }
}

// The magic belongs to the class, not to one container, so changing it affects every TCXFile in
// the process until it is put back.
TEST(TCXFileHeader, TheClassMagicIsWhatWritersWriteAndReadersCheck) {
  uint8_t original[8];
  TCXFile::GetFileMagic(original);
  EXPECT_EQ(ByteVector(original, original + 8), Bytes().Magic().data);
  const uint8_t other[8] = {'T', 'e', 's', 't', 0x1A, 0, 0, 1};
  TCXFile::SetFileMagic(other);
  // Has to come after SetFileMagic, because the header takes the magic that is current when it is
  // made.
  TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, nullptr);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  TCXFile writer;
  ASSERT_EQ(writer.Open(&file, &header), 0);
  writer.Close();
  ByteVector bytes = FileBytes(file);
  EXPECT_EQ(ByteVector(bytes.begin(), bytes.begin() + 8), ByteVector(other, other + 8));

  EMemoryFile input;
  input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TCXFile reader;
  EXPECT_EQ(reader.Open(&input, nullptr), 0);
  // Restores the shared magic for the tests that run later, and also sets up the last check: the
  // file written with the other magic must now be refused.
  TCXFile::SetFileMagic(original);
  // The first Open has read past the header, so the input is rewound to offer the same 64 bytes
  // again.
  input.Seek(0, TNL_SEEK_BEGIN);
  EXPECT_EQ(reader.Open(&input, nullptr), 1);
}

// ---------------------------------------------------------------------------
// Writing records
// ---------------------------------------------------------------------------

// A container being written over a fresh memory file.
class TCXFileWrite : public ::testing::Test {
 protected:
  void Begin(uint32_t file_id, const char* description = nullptr) {
    ASSERT_EQ(m_file.Create(0), 0);
    TCX_FILE_HEADER header = MakeHeader(file_id, description);
    ASSERT_EQ(m_tcx.Open(&m_file, &header), 0);
  }
  // Closes before looking at the bytes, because the root's length is not in the file until then.
  // EXPECT is used since ASSERT needs a function that returns void.
  ByteVector Finish() {
    EXPECT_EQ(m_tcx.Close(), 0);
    return FileBytes(m_file);
  }

  EMemoryFile m_file;  // declared first: the container over it goes first
  TCXFile m_tcx;
};

TEST_F(TCXFileWrite, TwoNestedRecordsMatchAHandBuiltFile) {
  Begin(0x03000100);
  ASSERT_EQ(m_tcx.DescendRecord("Header  "), 0);
  ASSERT_EQ(m_tcx.DescendRecord("FileHdr "), 0);
  const uint8_t body[] = {0x00, 0x01, 0x02, 0x00, 0x09};
  ASSERT_EQ(m_tcx.Write(body, sizeof body), 5u);
  EXPECT_EQ(m_tcx.AscendRecord(), 0);
  EXPECT_EQ(m_tcx.AscendRecord(), 0);

  Bytes expected;
  // Lengths count the headers of nested records but not a record's own. "FileHdr " holds 5,
  // "Header  " 16 + 5 = 21, and the root 16 + 21 = 37.
  expected.ClosedHeader(0x03000100, "Velka Rasterized Image format", 16 + 16 + 5);
  expected.Record("Header  ", 16 + 5).Record("FileHdr ", 5).Raw(ByteVector(body, body + 5));
  EXPECT_EQ(Finish(), expected.data);
}

TEST_F(TCXFileWrite, NestedLengthsArePatchedOnAscend) {
  // A { B { 5 bytes } 3 bytes }
  Begin(0xFFFFFFFF);
  ASSERT_EQ(m_tcx.DescendRecord("A       "), 0);
  ASSERT_EQ(m_tcx.DescendRecord("B       "), 0);
  ASSERT_EQ(m_tcx.Write("bbbbb", 5), 5u);
  EXPECT_EQ(m_tcx.GetLength(), 5u);  // the length follows the writes before any ascend
  m_tcx.AscendRecord();
  // Positions are relative to the current record's body. Back in A the position is just behind B:
  // 16 for B's header plus its 5 bytes.
  EXPECT_EQ(m_tcx.GetPosition(), 21u);
  ASSERT_EQ(m_tcx.Write("aaa", 3), 3u);
  m_tcx.AscendRecord();
  ByteVector bytes = Finish();
  ASSERT_EQ(bytes.size(), 64u + 16 + 24);
  // A's header starts at 64 and B's at 80, and the length is the second half of each, hence
  // offsets 72 and 88. The root's 40 is A's header plus its 24 bytes.
  EXPECT_EQ(LoadU64(bytes.data() + 56), 40u);  // root
  EXPECT_EQ(LoadU64(bytes.data() + 72), 24u);  // A = 16 + 5 + 3
  EXPECT_EQ(LoadU64(bytes.data() + 88), 5u);   // B

  EMemoryFile input;
  input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TCXFile reader;
  ASSERT_EQ(reader.Open(&input, nullptr), 0);
  ASSERT_EQ(reader.DescendRecord("A       "), 0);
  EXPECT_EQ(reader.GetLength(), 24u);
  ASSERT_EQ(reader.DescendRecord("B       "), 0);
  EXPECT_EQ(reader.GetLength(), 5u);
  EXPECT_EQ(ReadAll(reader), "bbbbb");
  // Leaving B moves to its end, so the following read returns the 3 bytes of A that come after it.
  reader.AscendRecord();
  EXPECT_EQ(ReadAll(reader), "aaa");
}

TEST_F(TCXFileWrite, RewritingEarlierBytesKeepsTheFurthestLength) {
  // The shape of a directory written first with placeholders and rewritten
  // in place before the record is left.
  Begin(0x02000400);
  ASSERT_EQ(m_tcx.DescendRecord("DirEntry"), 0);
  ASSERT_EQ(m_tcx.Write("0000000000", 10), 10u);
  // Going back while writing does not shorten the record: it keeps its 10 bytes although the last
  // write ended at 4.
  EXPECT_EQ(m_tcx.Seek(2, TNL_SEEK_BEGIN), 2u);
  ASSERT_EQ(m_tcx.Write("XY", 2), 2u);
  m_tcx.AscendRecord();
  // A coder writing straight to the underlying file inside a record.
  ASSERT_EQ(m_tcx.DescendRecord("filedata"), 0);
  ASSERT_EQ(m_tcx.GetFile()->Write("coded", 5), 5u);
  // The container's own Write did not run here, so the 5 bytes can be known only from the
  // underlying file.
  EXPECT_EQ(m_tcx.GetLength(), 5u);
  m_tcx.AscendRecord();

  Bytes expected;
  // The root holds 16 + 10 for the first record and 16 + 5 for the second, 47 in all.
  expected.ClosedHeader(0x02000400, "KAVRO-Archive file", 26 + 21);
  expected.Record("DirEntry", 10).Raw("00XY000000").Record("filedata", 5).Raw("coded");
  EXPECT_EQ(Finish(), expected.data);
}

TEST_F(TCXFileWrite, EndOfFileCutsTheRecordAndTheFile) {
  Begin(0xFFFFFFFF);
  ASSERT_EQ(m_tcx.DescendRecord("data    "), 0);
  ASSERT_EQ(m_tcx.Write("0123456789", 10), 10u);
  m_tcx.Seek(4, TNL_SEEK_BEGIN);
  // Cuts at the current position, 4, so the six bytes behind it go from the record's length and
  // from the file as well. The root then holds 16 + 4 = 20.
  EXPECT_EQ(m_tcx.SetEndOfFile(), 0);
  EXPECT_EQ(m_tcx.GetLength(), 4u);
  m_tcx.AscendRecord();
  Bytes expected;
  expected.ClosedHeader(0xFFFFFFFF, "undefined TCX file", 20).Record("data    ", 4).Raw("0123");
  EXPECT_EQ(Finish(), expected.data);
}

TEST_F(TCXFileWrite, ReopeningFinishesTheFirstFile) {
  Begin(0xFFFFFFFF);
  ASSERT_EQ(m_tcx.DescendRecord("open    "), 0);
  ASSERT_EQ(m_tcx.Write("abc", 3), 3u);
  EMemoryFile second;
  ASSERT_EQ(second.Create(0), 0);
  TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, nullptr);
  // Open must first finish what is still open: the record "open    " gets its length 3 and the
  // root 16 + 3 = 19, although neither AscendRecord nor Close was called.
  ASSERT_EQ(m_tcx.Open(&second, &header), 0);
  ByteVector bytes = FileBytes(m_file);
  ASSERT_EQ(bytes.size(), 64u + 16 + 3);
  EXPECT_EQ(LoadU64(bytes.data() + 56), 19u);
  EXPECT_EQ(LoadU64(bytes.data() + 72), 3u);
  // The new file already has its whole header, written by Open itself before any record exists.
  EXPECT_EQ(second.GetLength(), 64u);
  // The second file is local to this test and is destroyed before the fixture's container, so the
  // container has to let go of it here.
  m_tcx.Close();
}

TEST_F(TCXFileWrite, WritingRequiresAnIdentifierAndARoot) {
  Begin(0xFFFFFFFF);
  // Without an identifier a reader takes the next record, but a writer would have no name for the
  // new one, so the call is refused.
  EXPECT_EQ(m_tcx.DescendRecord(nullptr), 1);
  m_tcx.AscendRecord();  // the root: the container is finished
  EXPECT_EQ(m_tcx.DescendRecord("late    "), 1);
  EXPECT_EQ(m_tcx.Write("x", 1), 0u);
  // The refused calls leave no trace: the file is still just the header.
  EXPECT_EQ(m_file.GetLength(), 64u);
}

TEST(TCXFileWriteFailure, HeaderThatDoesNotFit) {
  // One byte less than the header needs, and BudgetFile refuses the write whole.
  BudgetFile file(63);
  TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, nullptr);
  TCXFile tcx;
  TraceCollector trace;
  EXPECT_EQ(tcx.Open(&file, &header), 1);
  EXPECT_EQ(trace.Text(), base::AnsiLiteral(u8"ファイルヘッダの書き出しに失敗しました。\n"));
  // After a failed Open no record is current, so there is nothing to create a record in or write
  // to.
  EXPECT_EQ(tcx.DescendRecord("anything"), 1);
  EXPECT_EQ(tcx.Write("x", 1), 0u);
}

TEST(TCXFileWriteFailure, HeaderPatchIsReportedByCloseAndStatus) {
  // Header 64 + record header 16 + body 5 = 85 bytes before any patch.
  struct Case {
    uint64_t budget;
    int32_t error_after_record;  // the record's own patch
    int32_t close_result;        // after the root's patch
  } cases[] = {
      {85, 1, 1},
      {85 + 15, 1, 1},
      {85 + 16, 0, 1},
      {85 + 32, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    BudgetFile file(c.budget);
    EMemoryFile fresh;  // outlives the container that ends up over it
    TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, nullptr);
    TCXFile tcx;
    ASSERT_EQ(tcx.Open(&file, &header), 0);
    ASSERT_EQ(tcx.DescendRecord("record  "), 0);
    ASSERT_EQ(tcx.Write("12345", 5), 5u);
    EXPECT_EQ(tcx.GetWriteError(), 0);
    // AscendRecord returns 0 even when its patch was refused. The failure shows in GetWriteError
    // and again in the result of Close.
    EXPECT_EQ(tcx.AscendRecord(), 0);
    EXPECT_EQ(tcx.GetWriteError(), c.error_after_record);
    EXPECT_EQ(tcx.Close(), c.close_result);
    EXPECT_EQ(tcx.GetWriteError(), c.close_result);  // sticky until the next open
    ASSERT_EQ(fresh.Create(0), 0);
    // Reuses the same container on a file without a limit, to show that a new Open clears the
    // stored error.
    ASSERT_EQ(tcx.Open(&fresh, &header), 0);
    EXPECT_EQ(tcx.GetWriteError(), 0);
  }
}

// ---------------------------------------------------------------------------
// Reading records
// ---------------------------------------------------------------------------

class TCXFileRead : public ::testing::Test {
 protected:
  void Load(const ByteVector& bytes) {
    // Lets go of the earlier input before its bytes are replaced, which matters for tests that
    // call Load in a loop. The bytes are kept in a member so that they last as long as the input
    // opened over them.
    m_tcx.Close();
    m_bytes = bytes;
    m_input.Open(m_bytes.data(), static_cast<uint32_t>(m_bytes.size()));
    ASSERT_EQ(m_tcx.Open(&m_input, nullptr), 0);
  }
  std::string CurrentId() const {
    const TCX_RECORD_HEADER* header = m_tcx.GetRecordHeader();
    // The identifier fills all 8 bytes with no terminator, so the length is given explicitly.
    return header != nullptr ? std::string(reinterpret_cast<const char*>(header->id), 8) : std::string("(none)");
  }

  ByteVector m_bytes;
  EMemoryFile m_input;
  TCXFile m_tcx;
};

TEST_F(TCXFileRead, NextRecordNeedsAWholeHeaderInsideTheCurrentOne) {
  // "short   " holds 10 bytes; the root ends 15 bytes after "tail    ".
  Load(Bytes()
           .FileHeader()
           .Record("short   ", 10)
           .Raw("0123456789")
           .Record("tail    ", 0)
           .Raw("fifteen bytes..")
           .data);
  ASSERT_EQ(m_tcx.DescendRecord(nullptr), 0);
  EXPECT_EQ(CurrentId(), "short   ");
  // A record header takes 16 bytes and this body holds 10, so no record fits and the current one
  // stays the same.
  EXPECT_EQ(m_tcx.DescendRecord(nullptr), 1);
  EXPECT_EQ(CurrentId(), "short   ");
  EXPECT_EQ(m_tcx.GetPosition(), 10u);  // the failed header read used what was there
  // Moves to the end of "short   " wherever the position was, which is exactly where the header of
  // "tail    " begins.
  m_tcx.AscendRecord();
  ASSERT_EQ(m_tcx.DescendRecord(nullptr), 0);
  EXPECT_EQ(CurrentId(), "tail    ");
  m_tcx.AscendRecord();
  // The 15 bytes left in the root are one too few for a header.
  EXPECT_EQ(m_tcx.DescendRecord(nullptr), 1);
  EXPECT_EQ(m_tcx.GetPosition(), m_tcx.GetLength());
}

TEST_F(TCXFileRead, SearchSkipsSiblingsAndStaysInsideTheParent) {
  Load(Bytes()
           .FileHeader()
           .Record("parent  ", 3 * 16 + 3 + 4 + 5)
           .Record("first   ", 3)
           .Raw("111")
           .Record("second  ", 4)
           .Raw("2222")
           .Record("third   ", 5)
           .Raw("33333")
           .Record("missing ", 4)  // a sibling of the parent, not a child
           .Raw("root")
           .data);
  ASSERT_EQ(m_tcx.DescendRecord("parent  "), 0);
  // A failed search still uses up the parent: the position ends at its end. That is why a Seek to
  // 0 comes before the next search.
  EXPECT_EQ(m_tcx.DescendRecord("missing "), 1);
  EXPECT_EQ(CurrentId(), "parent  ");
  EXPECT_EQ(m_tcx.GetPosition(), m_tcx.GetLength());

  m_tcx.Seek(0, TNL_SEEK_BEGIN);
  ASSERT_EQ(m_tcx.DescendRecord("third   "), 0);
  EXPECT_EQ(ReadAll(m_tcx), "33333");
  m_tcx.AscendRecord();
  m_tcx.Seek(0, TNL_SEEK_BEGIN);
  ASSERT_EQ(m_tcx.DescendRecord("second  "), 0);
  EXPECT_EQ(ReadAll(m_tcx), "2222");
  m_tcx.AscendRecord();
  // The search goes forward only: "first   " lies behind.
  EXPECT_EQ(m_tcx.DescendRecord("first   "), 1);
  // The parent's end is where the header of "missing " starts, so the same search that failed
  // inside the parent now succeeds.
  m_tcx.AscendRecord();
  ASSERT_EQ(m_tcx.DescendRecord("missing "), 0);
  EXPECT_EQ(ReadAll(m_tcx), "root");
}

TEST_F(TCXFileRead, AllOnesLengthReachesTheEndOfTheEnclosingBody) {
  Load(Bytes()
           .FileHeader()
           .Record("outer   ", 16 + 6)
           .Record("inner   ", TCX_LENGTH_TO_END)
           .Raw("inside")
           .Record("last    ", TCX_LENGTH_TO_END)
           .Raw("to the end of the file")
           .data);
  ASSERT_EQ(m_tcx.DescendRecord("outer   "), 0);
  ASSERT_EQ(m_tcx.DescendRecord(nullptr), 0);
  // The outer body is 22 bytes and the inner header takes 16, which leaves 6. The header handed
  // back by GetRecordHeader shows this resolved length, not the marker from the file.
  EXPECT_EQ(m_tcx.GetLargeLength(), 6u);
  EXPECT_EQ(m_tcx.GetRecordHeader()->length, 6u);
  EXPECT_EQ(ReadAll(m_tcx), "inside");
  m_tcx.AscendRecord();
  m_tcx.AscendRecord();
  ASSERT_EQ(m_tcx.DescendRecord("last    "), 0);
  EXPECT_EQ(m_tcx.GetLargeLength(), 22u);
  EXPECT_EQ(ReadAll(m_tcx), "to the end of the file");
}

TEST_F(TCXFileRead, ChildLengthIsBoundedByItsParent) {
  // "child   " claims 100 bytes inside a parent that holds 14 after its header.
  Load(Bytes()
           .FileHeader()
           .Record("parent  ", 30)
           .Record("child   ", 100)
           .Raw("child's bytes.")
           .Record("next    ", 4)
           .Raw("NEXT")
           .data);
  ASSERT_EQ(m_tcx.DescendRecord("parent  "), 0);
  ASSERT_EQ(m_tcx.DescendRecord("child   "), 0);
  // The parent's 30 bytes less the child's 16-byte header leave 14, so the claimed 100 is reduced
  // to that on entry.
  EXPECT_EQ(m_tcx.GetLargeLength(), 14u);
  char buffer[100];
  EXPECT_EQ(m_tcx.Read(buffer, 100), 14u);
  EXPECT_EQ(std::string(buffer, 14), "child's bytes.");
  EXPECT_EQ(m_tcx.Seek(50, TNL_SEEK_BEGIN), 14u);
  EXPECT_EQ(m_tcx.Write("!!", 2), 0u);
  EXPECT_EQ(m_tcx.DescendRecord(nullptr), 1);
  m_tcx.AscendRecord();
  // The child is left by its reduced length, 16 + 14 = 30. The claimed one would give 116, far
  // outside the parent.
  EXPECT_EQ(m_tcx.GetPosition(), 30u);
  m_tcx.AscendRecord();
  ASSERT_EQ(m_tcx.DescendRecord("next    "), 0);
  EXPECT_EQ(ReadAll(m_tcx), "NEXT");
}

TEST_F(TCXFileRead, SkippedSiblingsThatReachPastTheParentEndTheSearch) {
  // A sibling length that overflows, moves backwards or just overshoots must
  // end the search at the parent's end, never loop or leave the parent.
  const uint64_t lengths[] = {
      TCX_LENGTH_TO_END,           TCX_LENGTH_TO_END - 15,      uint64_t{1} << 63,
      (uint64_t{1} << 63) + 1,     uint64_t{0xFFFFFFFF},        5,
  };
  for (uint64_t length : lengths) {
    SCOPED_TRACE(length);
    Load(Bytes()
             .FileHeader()
             .Record("parent  ", 16 + 4)
             .Record("odd     ", length)
             .Raw("oddd")
             .Record("wanted  ", 6)  // after the parent: must not be found from inside it
             .Raw("wanted")
             .data);
    ASSERT_EQ(m_tcx.DescendRecord("parent  "), 0);
    EXPECT_EQ(m_tcx.DescendRecord("wanted  "), 1);
    EXPECT_EQ(CurrentId(), "parent  ");
    EXPECT_EQ(m_tcx.GetPosition(), 20u);
    // The parent can still be left normally, and the search then goes on from its real end.
    m_tcx.AscendRecord();
    ASSERT_EQ(m_tcx.DescendRecord("wanted  "), 0);
    EXPECT_EQ(ReadAll(m_tcx), "wanted");
  }
}

TEST_F(TCXFileRead, ReadsAndWritesStopAtTheRecordEnd) {
  ByteVector body(50);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  Load(Bytes().FileHeader().Record("body    ", 50).Raw(body).Record("after   ", 1).Raw("A").data);
  ASSERT_EQ(m_tcx.DescendRecord(nullptr), 0);
  EXPECT_EQ(m_tcx.Seek(40, TNL_SEEK_BEGIN), 40u);
  uint8_t buffer[100];
  // From 40 only 10 of the 50 bytes remain. The record "after   " lies directly behind, so a read
  // that ran on would have found more bytes to return.
  EXPECT_EQ(m_tcx.Read(buffer, 100), 10u);
  EXPECT_EQ(ByteVector(buffer, buffer + 10), ByteVector(body.begin() + 40, body.end()));
  EXPECT_EQ(m_tcx.Read(buffer, 100), 0u);
  EXPECT_EQ(m_tcx.GetPosition(), 50u);
}

TEST(TCXFileReadWrite, WritesIntoARecordOpenedForReadingOverwriteOnly) {
  // A writable underlying file opened without a header is read; writes then
  // overwrite inside the current record and never grow it.
  ByteVector bytes = Bytes().FileHeader().Record("first   ", 4).Raw("1234").Record("second  ", 2).Raw("56").data;
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  ASSERT_EQ(file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  // Writing left the position at the end, and the header is about to be read from the start.
  file.Seek(0, TNL_SEEK_BEGIN);
  TCXFile tcx;
  ASSERT_EQ(tcx.Open(&file, nullptr), 0);
  EXPECT_EQ(tcx.GetOpenFlags() & TNL_FILE_CREATE, 0u);
  ASSERT_EQ(tcx.DescendRecord(nullptr), 0);
  tcx.Seek(2, TNL_SEEK_BEGIN);
  // From position 2 of a 4-byte record there is room for 2 bytes, so "ab" is written and the rest
  // is dropped.
  EXPECT_EQ(tcx.Write("abcdefghij", 10), 2u);
  EXPECT_EQ(tcx.GetLength(), 4u);
  tcx.AscendRecord();
  ASSERT_EQ(tcx.DescendRecord(nullptr), 0);
  EXPECT_EQ(ReadAll(tcx), "56");
  EXPECT_EQ(tcx.Close(), 0);
  // Only these two bytes may differ from the input. Leaving records and closing must not rewrite
  // any header in a container opened for reading.
  bytes[64 + 16 + 2] = 'a';
  bytes[64 + 16 + 3] = 'b';
  EXPECT_EQ(FileBytes(file), bytes);
}

// ---------------------------------------------------------------------------
// Seeking
// ---------------------------------------------------------------------------

TEST(TCXFileSeek, ReadRecordsClampAndWrittenRecordsGrow) {
  struct Step {
    int64_t distance;
    int32_t origin;
    uint64_t position;
    uint64_t length;
  };
  // Steps run in order on one container, each from where the last one ended. Reading clamps to 0
  // and 10, even for INT64_MAX from position 7, where a plain sum would overflow. Writing stops at
  // 0 but grows at the end: seeking to 20 in an empty record makes it 20 long, and 5 past the end
  // makes it 25.
  struct Case {
    const char* name;
    bool writing;
    std::vector<Step> steps;
  } cases[] = {
      {"read",
       false,
       {{-4, TNL_SEEK_END, 6, 10},
        {20, TNL_SEEK_BEGIN, 10, 10},
        {3, TNL_SEEK_BEGIN, 3, 10},
        {2, TNL_SEEK_CURRENT, 5, 10},
        {-30, TNL_SEEK_CURRENT, 0, 10},
        {-11, TNL_SEEK_END, 0, 10},
        {7, 9, 7, 10},
        {INT64_MAX, TNL_SEEK_CURRENT, 10, 10},
        {INT64_MIN, TNL_SEEK_END, 0, 10}}},
      {"write",
       true,
       {{20, TNL_SEEK_BEGIN, 20, 20},
        {-4, TNL_SEEK_END, 16, 20},
        {2, TNL_SEEK_BEGIN, 2, 20},
        {-4, TNL_SEEK_CURRENT, 0, 20},
        {-100, TNL_SEEK_END, 0, 20},
        {INT64_MIN, TNL_SEEK_CURRENT, 0, 20},
        {5, TNL_SEEK_END, 25, 25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EMemoryFile file;
    TCXFile tcx;
    ByteVector bytes = Bytes().FileHeader().Record("ten     ", 10).Raw("0123456789").Record("next    ", 0).data;
    if (c.writing) {
      ASSERT_EQ(file.Create(0), 0);
      TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, nullptr);
      ASSERT_EQ(tcx.Open(&file, &header), 0);
    } else {
      file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
      ASSERT_EQ(tcx.Open(&file, nullptr), 0);
    }
    // The same call finds the existing record when reading and creates it when writing.
    ASSERT_EQ(tcx.DescendRecord("ten     "), 0);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.distance);
      EXPECT_EQ(tcx.SeekLarge(step.distance, step.origin), step.position);
      EXPECT_EQ(tcx.GetLargePosition(), step.position);
      EXPECT_EQ(tcx.GetLargeLength(), step.length);
    }
    // The 32-bit form widens the distance with its sign.
    EXPECT_EQ(tcx.Seek(-1, TNL_SEEK_END), static_cast<uint32_t>(c.steps.back().length - 1));
    tcx.AscendRecord();
    // The position was one before the end, but leaving the record moves to its full length: 16 +
    // 10 = 26 when reading, 16 + 25 = 41 when writing.
    EXPECT_EQ(tcx.GetLargePosition(), 16 + c.steps.back().length);
  }
}

// ---------------------------------------------------------------------------
// Whole files: write, read back, cut and damage
// ---------------------------------------------------------------------------

// A record tree for round trips: a node holds either data or children.
struct Node {
  std::string id;
  ByteVector data;
  std::vector<Node> children;
};

// Values go up by 7 modulo 256 and repeat only after 256 bytes, so a shifted or misplaced read
// shows up. Pattern(3, 1) gives 1, 8, 15.
ByteVector Pattern(size_t count, uint8_t seed) {
  ByteVector bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Ten records on three levels, including an empty one and one of a single byte. The bodies come to
// 92 for "Header  " and 4095 for "Stream  ", so the root holds 108 + 4111 + 17 = 4236 bytes and
// the file 4300.
std::vector<Node> SampleTree() {
  return {
      {"Header  ",
       {},
       {{"FileHdr ", Pattern(20, 1), {}}, {"descript", {}, {}}, {"Sequence", Pattern(24, 2), {}}}},
      {"Stream  ",
       {},
       {{"Palette ", Pattern(1024, 3), {}},
        {"ImageFrm", Pattern(3000, 4), {}},
        {"Group   ", {}, {{"DiffeFrm", Pattern(7, 5), {}}}}}},
      {"trailer ", Pattern(1, 6), {}},
  };
}

void WriteTree(TCXFile& tcx, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    ASSERT_EQ(tcx.DescendRecord(node.id.c_str()), 0);
    // Data goes in uneven pieces.
    size_t done = 0;
    // Piece sizes go 1, 4, 13, 40, 121 and so on, with the last cut to what is left: 20 bytes are
    // written as 1, 4, 13 and 2.
    for (size_t piece = 1; done < node.data.size(); piece = piece * 3 + 1) {
      uint32_t count = static_cast<uint32_t>(std::min(piece, node.data.size() - done));
      ASSERT_EQ(tcx.Write(node.data.data() + done, count), count);
      done += count;
    }
    WriteTree(tcx, node.children);
    tcx.AscendRecord();
  }
}

// Computes the length the container should store: the record's own data plus, for each child, a
// 16-byte header and the child's body. "Group   " has one child of 7 bytes and gives 23.
uint64_t BodySize(const Node& node) {
  uint64_t size = node.data.size();
  for (const Node& child : node.children) size += 16 + BodySize(child);
  return size;
}

// Reads what the tree says must be there, checking every count: false at the
// first record or byte that is missing, short, different or extra.
bool ReadTree(TCXFile& tcx, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    if (tcx.DescendRecord(node.id.c_str()) != 0) return false;
    if (tcx.GetLargeLength() != BodySize(node)) return false;
    if (node.children.empty()) {
      // One byte more than expected is requested, so a body that is too long gives a larger count
      // and fails the check.
      ByteVector data(node.data.size() + 1);
      if (tcx.Read(data.data(), static_cast<uint32_t>(data.size())) != node.data.size()) return false;
      data.pop_back();
      if (data != node.data) return false;
    } else if (!ReadTree(tcx, node.children)) {
      return false;
    }
    tcx.AscendRecord();
  }
  return tcx.DescendRecord(nullptr) != 0;  // nothing extra
}

ByteVector WrittenSample() {
  EMemoryFile file;
  file.Create(0);
  TCX_FILE_HEADER header = MakeHeader(0x03000100, "round trip");
  TCXFile tcx;
  tcx.Open(&file, &header);
  WriteTree(tcx, SampleTree());
  // Fills in the root's length, so it has to come before the bytes are taken.
  tcx.Close();
  return FileBytes(file);
}

// Data is searched for records too, and chance headers can nest, one every 16 bytes. The limit
// keeps a large body from being walked and read again at hundreds of levels; the root call is
// depth 0 and the deepest is 6.
constexpr int kWalkDepth = 6;

// Enters every record under the current one, reads every body whole and
// looks for records inside it too, checking that no record reaches outside
// its parent and that each body reads back exactly as long as reported.
size_t WalkChecked(TCXFile& tcx, int depth) {
  size_t records = 0;
  const uint64_t parent_length = tcx.GetLargeLength();
  for (;;) {
    // Where the next record's header starts, in the parent's terms. The bounds check and the
    // landing check below both count from it.
    const uint64_t before = tcx.GetLargePosition();
    if (tcx.DescendRecord(nullptr) != 0) {
      EXPECT_LE(tcx.GetLargePosition(), parent_length);
      return records;
    }
    ++records;
    const uint64_t length = tcx.GetLargeLength();
    EXPECT_EQ(tcx.GetLargePosition(), 0u);
    EXPECT_LE(before + 16 + length, parent_length);
    uint8_t chunk[512];
    uint64_t total = 0;
    while (uint32_t n = tcx.Read(chunk, sizeof chunk)) total += n;
    EXPECT_EQ(total, length);
    if (depth < kWalkDepth) {
      // The read loop has used up the body, so the search inside it has to start over.
      tcx.Seek(0, TNL_SEEK_BEGIN);
      records += WalkChecked(tcx, depth + 1);
    }
    tcx.AscendRecord();
    // The inner walk may stop anywhere in the body, yet leaving must land just behind the record.
    // Each round therefore moves at least 16 bytes forward, which ends the loop.
    EXPECT_EQ(tcx.GetLargePosition(), before + 16 + length);
  }
}

// A reader over the sample tree as written.
class TCXFileSample : public TCXFileRead {
 protected:
  void SetUp() override { Load(WrittenSample()); }
};

TEST_F(TCXFileSample, NestedFileReadsBackAsWritten) {
  EXPECT_EQ(m_tcx.GetFileHeader().file_id, 0x03000100u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_tcx.GetFileHeader().description)), "round trip");
  EXPECT_TRUE(ReadTree(m_tcx, SampleTree()));
  // ReadTree leaves every record it entered when it succeeds, so the root is current again and
  // this rewinds the whole container.
  m_tcx.Seek(0, TNL_SEEK_BEGIN);
  // The ten records, and whatever the walk takes for headers inside data.
  EXPECT_GE(WalkChecked(m_tcx, 0), 10u);
}

TEST_F(TCXFileSample, DirectSearchSkipsWholeSubtrees) {
  ASSERT_EQ(m_tcx.DescendRecord("Stream  "), 0);
  // Passes over "Palette " and "ImageFrm" by their lengths, without entering them.
  ASSERT_EQ(m_tcx.DescendRecord("Group   "), 0);
  ASSERT_EQ(m_tcx.DescendRecord("DiffeFrm"), 0);
  uint8_t data[8];
  ASSERT_EQ(m_tcx.Read(data, 8), 7u);
  EXPECT_EQ(ByteVector(data, data + 7), Pattern(7, 5));
}

TEST_F(TCXFileSample, DuplicateCarriesTheRecordStackOverItsOwnCopy) {
  ASSERT_EQ(m_tcx.DescendRecord("Stream  "), 0);
  ASSERT_EQ(m_tcx.DescendRecord("ImageFrm"), 0);
  ASSERT_EQ(m_tcx.Seek(100, TNL_SEEK_BEGIN), 100u);

  // The caller owns the returned object, so it is held in a unique_ptr.
  std::unique_ptr<TNLFileObject> copy(m_tcx.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "TCXFile");
  auto* duplicate = tnlTypedCast<TCXFile>(copy.get(), "TCXFile");
  ASSERT_NE(duplicate, nullptr);
  // The copy has an underlying file of its own. With a shared one, the reads below would move both
  // containers.
  EXPECT_NE(duplicate->GetFile(), &m_input);
  EXPECT_EQ(duplicate->GetLargeLength(), 3000u);
  EXPECT_EQ(duplicate->GetLargePosition(), 100u);

  // The source moves on; the copy reads from where the source stood.
  uint8_t from_source[10];
  uint8_t from_copy[10];
  ASSERT_EQ(m_tcx.Read(from_source, 10), 10u);
  ASSERT_EQ(m_tcx.Read(from_source, 10), 10u);
  ASSERT_EQ(duplicate->Read(from_copy, 10), 10u);
  const ByteVector image = Pattern(3000, 4);
  EXPECT_EQ(ByteVector(from_copy, from_copy + 10), ByteVector(image.begin() + 100, image.begin() + 110));
  EXPECT_EQ(m_tcx.GetLargePosition(), 120u);

  // The copied stack ascends and searches like the original.
  duplicate->AscendRecord();
  ASSERT_EQ(duplicate->DescendRecord("Group   "), 0);
  duplicate->AscendRecord();
  duplicate->AscendRecord();
  ASSERT_EQ(duplicate->DescendRecord("trailer "), 0);
  EXPECT_EQ(duplicate->GetLargeLength(), 1u);
  EXPECT_EQ(m_tcx.GetLargePosition(), 120u);
  EXPECT_EQ(duplicate->Close(), 0);

  TCXFile closed;
  EXPECT_EQ(closed.Duplicate(), nullptr);
  // The budget covers the 64-byte header easily, so Open succeeds and the null result comes from
  // the refused duplicate alone.
  BudgetFile no_duplicates(1000);
  TCX_FILE_HEADER header = MakeHeader(0xFFFFFFFF, nullptr);
  TCXFile writer;
  ASSERT_EQ(writer.Open(&no_duplicates, &header), 0);
  EXPECT_EQ(writer.Duplicate(), nullptr);
}

TEST(TCXFileWhole, TruncatedFilesFailWithoutReadingPastTheEnd) {
  const ByteVector bytes = WrittenSample();
  const std::vector<Node> tree = SampleTree();
  // Stops one byte short of the full size, so every cut loses something. Even the longest, 4299
  // bytes, leaves "trailer " with 0 bytes instead of 1, and ReadTree must fail.
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    ByteVector cut(bytes.begin(), bytes.begin() + size);
    EMemoryFile input;
    input.Open(cut.data(), static_cast<uint32_t>(cut.size()));
    TCXFile tcx;
    if (size < 64) {
      EXPECT_EQ(tcx.Open(&input, nullptr), 1);
      continue;
    }
    ASSERT_EQ(tcx.Open(&input, nullptr), 0);
    EXPECT_EQ(tcx.GetLargeLength(), size - 64);
    EXPECT_FALSE(ReadTree(tcx, tree));
    // A failed ReadTree returns without leaving the records it entered, so the rewind and the walk
    // apply to the record where it stopped.
    tcx.Seek(0, TNL_SEEK_BEGIN);
    WalkChecked(tcx, 0);
  }
}

TEST(TCXFileWhole, DamagedLengthsAndBytesStayInsideTheFile) {
  const ByteVector bytes = WrittenSample();
  // Where the record lengths are: found by walking the sound file.
  std::vector<size_t> length_fields;
  {
    EMemoryFile input;
    input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TCXFile tcx;
    ASSERT_EQ(tcx.Open(&input, nullptr), 0);
    // A std::function because a lambda cannot call itself by name, and one returning void because
    // ASSERT needs that.
    std::function<void(const std::vector<Node>&)> collect = [&](const std::vector<Node>& nodes) {
      for (const Node& node : nodes) {
        ASSERT_EQ(tcx.DescendRecord(node.id.c_str()), 0);
        // On entry the underlying file stands at the start of the body, and the length is the last
        // 8 bytes before it. For the first record that is 80 - 8 = 72.
        length_fields.push_back(static_cast<size_t>(input.GetPosition()) - 8);
        collect(node.children);
        tcx.AscendRecord();
      }
    };
    collect(SampleTree());
  }
  // A failed ASSERT inside the lambda ends just that call, so the count makes sure the whole tree
  // was visited.
  ASSERT_EQ(length_fields.size(), 10u);

  auto check = [](const ByteVector& damaged) {
    EMemoryFile input;
    input.Open(damaged.data(), static_cast<uint32_t>(damaged.size()));
    TCXFile tcx;
    // Damage to the magic or the reserved word makes Open refuse the file, which is an accepted
    // outcome here.
    if (tcx.Open(&input, nullptr) != 0) return;
    // The walk leaves each record it enters, so the root is current again for the search that
    // follows.
    WalkChecked(tcx, 0);
    // A search for an identifier that is nowhere must end at the root's end.
    tcx.Seek(0, TNL_SEEK_BEGIN);
    EXPECT_EQ(tcx.DescendRecord("nowhere "), 1);
    // Holds even when the root's stored length is damaged, because the reader measures the file.
    // Flipping byte 56 turns the stored 4236 into 4211, and the search must still end at 4236.
    EXPECT_EQ(tcx.GetLargePosition(), damaged.size() - 64);
  };

  // Values around the 16-byte header size, around 32 and 63 bits, and near the top, where adding a
  // header size wraps. With ten fields this makes 120 damaged files.
  const uint64_t values[] = {0,          1,         15,        16,         17,          1000,
                             0xFFFFFFFF, uint64_t{1} << 32, uint64_t{1} << 63, (uint64_t{1} << 63) + 16,
                             TCX_LENGTH_TO_END - 16, TCX_LENGTH_TO_END};
  for (size_t field : length_fields) {
    for (uint64_t value : values) {
      SCOPED_TRACE(testing::Message() << "field " << field << " value " << value);
      ByteVector damaged = bytes;
      // Lengths are stored with the low byte first: 1000 becomes E8 03 and six zeros.
      for (int i = 0; i < 8; ++i) damaged[field + i] = static_cast<uint8_t>(value >> (8 * i));
      check(damaged);
    }
  }
  // These 160 bytes cover the file header, the headers of the first four records, the data of
  // "FileHdr " and the first 12 data bytes of "Sequence".
  for (size_t offset = 0; offset < 160; ++offset) {
    SCOPED_TRACE(testing::Message() << "byte " << offset);
    ByteVector damaged = bytes;
    damaged[offset] ^= 0xFF;
    check(damaged);
  }
  // The fixed seed gives the same noise on each run, so a failing round can be repeated.
  std::mt19937 random(1150);
  for (int round = 0; round < 200; ++round) {
    ByteVector noise = Bytes().FileHeader().data;
    // Keeps the valid 64-byte header so that Open accepts the file, and adds 0 to 599 bytes of
    // noise for the walk.
    noise.resize(64 + random() % 600);
    for (size_t i = 64; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random() % 40);
    check(noise);
  }
}

}  // namespace
