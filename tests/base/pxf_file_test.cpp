/*
 * Builds PXF files byte by byte in memory, opens them with PXFFile at various depths, and checks
 * the result, the set of records read and the place where reading goes on. The helpers nest: U32
 * and U64 make numbers, Record wraps a body, and FileOf puts the file header in front.
 * RecordClaiming lies about a length to test bounds. The PXFOpen fixture owns the bytes, the
 * memory file and the reader together, and its OpenBytes closes the reader before replacing the
 * bytes. Later tests cut or overwrite a file that has each kind of header record, and expect one
 * of the known outcomes.
 */
#include "base/pxf_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "base/encoding_test_util.h"
#include "base/heap.h"
#include "base/memory_file.h"
#include "support/captured_trace.h"

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Fixture files, put together from the stored layout
// ---------------------------------------------------------------------------

std::string U32(uint32_t value) {
  std::string bytes;
  // Lowest byte first: 0x00020100 becomes 00 01 02 00. The cast keeps just the low eight bits of
  // the shifted value.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// The low half goes first, which keeps the whole number in lowest-byte-first order.
std::string U64(uint64_t value) { return U32(static_cast<uint32_t>(value)) + U32(static_cast<uint32_t>(value >> 32)); }

// The header is 16 bytes, eight of identifier and eight of length, and the length counts the body
// alone. Identifiers must be given with their padding, as in "FileHdr ", because nothing here
// fills them up to eight.
std::string Record(std::string_view id, std::string_view body) { return std::string(id) + U64(body.size()) + std::string(body); }

// A record whose stored length says something else than the bytes after it.
std::string RecordClaiming(std::string_view id, uint64_t length, std::string_view body) {
  return std::string(id) + U64(length) + std::string(body);
}

std::string FileOf(std::string_view root) {
  // The header is 8 + 4 + 4 + 48 = 64 bytes, and the root records start right after it. The s
  // suffix keeps the zero bytes of the signature, which a plain literal would drop.
  return "Velka\x1A\0\0"s + U32(0x03000100) + U32(0) + std::string(48, '\0') + std::string(root);
}

std::string FileHdr(uint32_t version, uint32_t frame_count = 1) {
  // Five 32-bit fields, 20 bytes: version, flags, key frame interval, frame count and total time,
  // in the order the header test reads them back.
  return Record("FileHdr ", U32(version) + U32(1) + U32(1) + U32(frame_count) + U32(0));
}

// A block of n bytes counting up from first, so a misplaced copy shows.
std::string Block(size_t n, uint8_t first) {
  std::string bytes;
  // The cast wraps after 0xFF, so Block(1024, 0) holds the values 0 to 255 four times.
  for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(first + i));
  return bytes;
}

// The image block runs from 0x10 to 0x53 and the sound block from 0x60 to 0x87. As the ranges do
// not overlap, data copied into the wrong block cannot pass for the right one.
std::string ImageInf() { return Record("ImageInf", Block(68, 0x10)); }
std::string SoundInf() { return Record("SoundInf", Block(40, 0x60)); }

std::string Stream() {
  // The palette stands before the key frame. Both frame bodies are short plain texts, so a test
  // can tell from what it reads which record the file stands in.
  return Record("Stream  ", Record("Palette ", Block(1024, 0)) + Record("ImageFrm", "KEYFRAME") +
                                Record("DiffeFrm", "DIFF"));
}

std::string StillImage() { return FileOf(Record("Header  ", FileHdr(0x00020100) + ImageInf()) + Stream()); }

std::u16string Text(const EWideString& string) { return std::u16string(string.GetText(), string.GetLength()); }

std::string Utf8OfAnsi(const char* ansi) {
  // The expected messages are UTF-8 while the library's are in code page 932, so they are
  // converted by iconv and not by the code under test.
  test::Iconv to_utf8("UTF-8", "CP932");
  auto text = to_utf8.Convert(ansi);
  // The fallback text equals none of the expected messages, so a failed conversion fails the test.
  return text ? *text : "(not code page 932)";
}

const char8_t kVersionMessage[] = u8"PXF ファイルバージョンが不正です。";
const char8_t kHeaderMessage[] = u8"PXF ファイルヘッダを読み込めませんでした。";
const char8_t kNoInfoMessage[] = u8"画像情報ヘッダが見つかりませんでした。";

// char8_t is a type of its own in C++20 and does not convert to char, hence the cast. The bytes
// stay the same.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// "0" or "1" for the codes, the message text (as UTF-8, through iconv) for
// a text.
std::string Outcome(TNLRESULT result) {
  // A TNLRESULT holds either a small code or the address of a message text, so it must be told
  // apart before it is used as a pointer.
  if (!tnlIsResultText(result)) return std::to_string(result);
  // For a text result the message is the very same pointer, with no lookup or copy in between.
  EXPECT_EQ(tnlGetErrorMessage(result), reinterpret_cast<const char*>(result));
  return Utf8OfAnsi(reinterpret_cast<const char*>(result));
}

// The members depend on each other in order: m_input is opened on the storage of m_bytes, and
// m_pxf reads from m_input. Destruction runs the other way round, so the reader goes first and the
// bytes last.
class PXFOpen : public ::testing::Test {
 protected:
  TNLRESULT OpenBytes(const std::string& bytes, int32_t depth) {
    // Closed first: closing seeks the file it was given to the records' ends.
    m_pxf.Close();
    // Replacing the string may free the storage the memory file was opened on, so it must come
    // after Close and be followed by a new Open of m_input.
    m_bytes = bytes;
    m_input.Open(m_bytes.data(), static_cast<uint32_t>(m_bytes.size()));
    return m_pxf.Open(&m_input, depth);
  }
  // Collects the rest of the current record in pieces of up to 64 bytes until Read returns 0.
  std::string ReadRest() {
    std::string text;
    char chunk[64];
    while (uint32_t n = m_pxf.Read(chunk, sizeof chunk)) text.append(chunk, n);
    return text;
  }
  std::string InnermostId() {
    const TCX_RECORD_HEADER* header = m_pxf.GetRecordHeader();
    // The identifier fills its eight bytes and need not end in a zero, so the length is given.
    return header != nullptr ? std::string(reinterpret_cast<const char*>(header->id), 8) : "(none)";
  }

  std::string m_bytes;
  EMemoryFile m_input;
  PXFFile m_pxf;
};

// ---------------------------------------------------------------------------
// Depths and header records
// ---------------------------------------------------------------------------

TEST_F(PXFOpen, EachDepthLeavesTheFileWhereItsUserGoesOn) {
  // The root has a header too, with an identifier of eight zero bytes. It is the innermost record
  // after depth 0 and 1, when no other record is open.
  const std::string root_id(8, '\0');
  // Depth 0 opens the container only, and depth 1 reads Header and leaves it. Depth 2 also enters
  // Stream, and depth 3 reads the palette and stops at the start of the key frame's body. Depth 4
  // gives the same as 3.
  struct Case {
    int32_t depth;
    uint32_t records_read;
    std::string innermost;  // the record the file stands in
    std::string next;       // what a reader gets next: the next record's identifier, or the body
  } cases[] = {
      {0, 0, root_id, "Header  "},
      {1, PXF_READ_FILE_HEADER | PXF_READ_IMAGE_INFO, root_id, "Stream  "},
      {2, PXF_READ_FILE_HEADER | PXF_READ_IMAGE_INFO, "Stream  ", "Palette "},
      {3, PXF_READ_FILE_HEADER | PXF_READ_IMAGE_INFO | PXF_READ_PALETTE, "ImageFrm", "KEYFRAME"},
      {4, PXF_READ_FILE_HEADER | PXF_READ_IMAGE_INFO | PXF_READ_PALETTE, "ImageFrm", "KEYFRAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    ASSERT_EQ(OpenBytes(StillImage(), c.depth), 0);
    EXPECT_EQ(m_pxf.GetRecordsRead(), c.records_read);
    EXPECT_EQ(InnermostId(), c.innermost);
    // From depth 3 on the file stands in a record with a plain body, so the body is read. At lower
    // depths the next thing is a record, which is entered to learn its identifier.
    if (c.depth >= 3) {
      EXPECT_EQ(ReadRest(), c.next);
    } else {
      ASSERT_EQ(m_pxf.DescendRecord(nullptr), 0);
      EXPECT_EQ(InnermostId(), c.next);
    }
  }
}

TEST_F(PXFOpen, HeaderRecordsAreReadInAnyOrderAndOthersSkipped) {
  // Two entries of 8 bytes, a frame number and a repeat count each: frame 0 three times, frame 2
  // once.
  const std::string sequence = U32(0) + U32(3) + U32(2) + U32(1);
  const std::string records = Record("descript", "\xFF\xFE"s + "#\0t\0i\0t\0l\0e\0"s) + Record("Unknown ", "zzz") +
                              Record("cpyright", "(c) Brisel") + Record("Sequence", sequence) + SoundInf() +
                              Record("PrevwInf", Block(68, 0xA0)) + ImageInf();
  ASSERT_EQ(OpenBytes(FileOf(Record("Header  ", FileHdr(0x00020100, 2) + records) + Stream()), 1), 0);

  // Each record kind has its own bit, and 0xFF less the palette's 0x40 is 0xBF. The palette lies
  // in Stream, which depth 1 does not enter.
  EXPECT_EQ(m_pxf.GetRecordsRead(), 0xBFu);  // all but the palette
  const PXF_FILE_HEADER& header = m_pxf.GetPXFHeader();
  EXPECT_EQ(header.version, 0x00020100u);
  EXPECT_EQ(header.flags, 1u);
  EXPECT_EQ(header.key_frame_interval, 1u);
  EXPECT_EQ(header.frame_count, 2u);
  EXPECT_EQ(header.total_time, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_pxf.GetImageInfo()), 68), Block(68, 0x10));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_pxf.GetPreviewInfo()), 68), Block(68, 0xA0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_pxf.GetSoundInfo()), 40), Block(40, 0x60));
  EXPECT_EQ(Text(m_pxf.GetCopyright()), u"(c) Brisel");
  // The twelve bytes after FF FE are six UTF-16 units, and the mark itself is not part of the
  // text.
  EXPECT_EQ(Text(m_pxf.GetDescription()), u"#title");
  uint32_t count = 0;
  const PXF_SEQUENCE_ENTRY* table = m_pxf.GetSequenceTable(&count);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0].frame, 0u);
  EXPECT_EQ(table[0].repeat, 3u);
  EXPECT_EQ(table[1].frame, 2u);
  EXPECT_EQ(table[1].repeat, 1u);
  // The count is optional, and a null pointer for it changes nothing about the table returned.
  EXPECT_EQ(m_pxf.GetSequenceTable(nullptr), table);
}

TEST_F(PXFOpen, VersionIsComparedUnsigned) {
  // 0x00020100 is the highest version accepted, and lower ones down to 0 open as well. Read as
  // signed, 0xFFFFFFFF would be -1 and slip under the limit.
  struct Case {
    uint32_t version;
    std::string outcome;
  } cases[] = {
      {0x00020100, "0"},
      {0x00010000, "0"},
      {0, "0"},
      {0x00020101, Utf8(kVersionMessage)},
      {0x00020200, Utf8(kVersionMessage)},
      {0xFFFFFFFF, Utf8(kVersionMessage)},  // negative if read signed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string file = FileOf(Record("Header  ", FileHdr(c.version) + ImageInf()) + Stream());
    EXPECT_EQ(Outcome(OpenBytes(file, 1)), c.outcome);
    // The header itself was read either way.
    EXPECT_EQ(m_pxf.GetPXFHeader().version, c.version);
    // The flag is set before the version is judged, so a caller can still look at the header of a
    // refused file.
    EXPECT_NE(m_pxf.GetRecordsRead() & PXF_READ_FILE_HEADER, 0u);
  }
}

TEST_F(PXFOpen, AnImageOrASoundInformationBlockIsRequired) {
  const std::string version = Utf8(kVersionMessage);
  const std::string none = Utf8(kNoInfoMessage);
  struct Case {
    const char* name;
    std::string header_records;  // after FileHdr unless said otherwise
    std::string depth1, depth2;
    uint32_t records_read;
  } cases[] = {
      {"image", ImageInf(), "0", "0", 0x05},
      {"sound only", SoundInf(), "0", "0", 0x09},
      {"both", SoundInf() + ImageInf(), "0", "0", 0x0D},
      {"neither", Record("PrevwInf", Block(68, 0)) + Record("cpyright", "c"), none, none, 0x13},
      {"nothing but the file header", "", none, none, 0x01},
      {"image block one byte short", Record("ImageInf", Block(67, 0)), none, none, 0x01},
      {"sound block one byte short", Record("SoundInf", Block(39, 0)), none, none, 0x01},
      {"a longer block is read in part", Record("ImageInf", Block(80, 0)), "0", "0", 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = FileOf(Record("Header  ", FileHdr(0x00020100) + c.header_records) + Stream());
    EXPECT_EQ(Outcome(OpenBytes(file, 1)), c.depth1);
    EXPECT_EQ(m_pxf.GetRecordsRead(), c.records_read);
    // The file does have a Stream, so a failure at depth 2 still comes from the missing block and
    // carries the same message.
    EXPECT_EQ(Outcome(OpenBytes(file, 2)), c.depth2);
  }
}

TEST_F(PXFOpen, RecordsBeforeTheFileHeaderAreNotRead) {
  // The search for FileHdr passes over ImageInf and does not go back, so only the sound block
  // behind it is read.
  const std::string file = FileOf(Record("Header  ", ImageInf() + FileHdr(0x00020100) + SoundInf()) + Stream());
  ASSERT_EQ(OpenBytes(file, 1), 0);
  EXPECT_EQ(m_pxf.GetRecordsRead(), PXF_READ_FILE_HEADER | PXF_READ_SOUND_INFO);
  // With nothing behind FileHdr, the image block in front of it does not help, and the open fails
  // as if there were none.
  const std::string image_first = FileOf(Record("Header  ", ImageInf() + FileHdr(0x00020100)) + Stream());
  EXPECT_EQ(Outcome(OpenBytes(image_first, 1)), Utf8(kNoInfoMessage));
}

TEST_F(PXFOpen, MissingRecordsAndShortFileHeaders) {
  const std::string header = Record("Header  ", FileHdr(0x00020100) + ImageInf());
  // A record that is not found, or a wrong signature, gives the plain code 1. Only a FileHdr that
  // is present but shorter than its 20 bytes gives the header message. Order matters here as well:
  // Stream is looked for behind Header, so a Stream in front of it is not found. A missing Stream
  // is no error at depth 1.
  struct Case {
    const char* name;
    std::string file;
    int32_t depth;
    std::string outcome;
  } cases[] = {
      {"not a record file", "Velka\x1A\0\1"s + std::string(60, '\0'), 0, "1"},
      {"no Header record", FileOf(Stream()), 1, "1"},
      {"no FileHdr record", FileOf(Record("Header  ", ImageInf()) + Stream()), 1, "1"},
      {"FileHdr of 19 bytes", FileOf(Record("Header  ", Record("FileHdr ", Block(19, 0)) + ImageInf())), 1,
       Utf8(kHeaderMessage)},
      {"FileHdr of 0 bytes", FileOf(Record("Header  ", Record("FileHdr ", ""))), 1, Utf8(kHeaderMessage)},
      {"no Stream record, depth 1", FileOf(header), 1, "0"},
      {"no Stream record, depth 2", FileOf(header), 2, "1"},
      {"Stream before Header", FileOf(Stream() + header), 2, "1"},
      {"empty Stream, depth 3", FileOf(header + Record("Stream  ", "")), 3, "1"},
      {"Stream with only a preview", FileOf(header + Record("Stream  ", Record("Preview ", "P"))), 3, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(OpenBytes(c.file, c.depth)), c.outcome);
  }
}

TEST_F(PXFOpen, DepthThreeWithoutAKeyFrameFailsWithThePaletteRead) {
  // 255 bytes of 1 to 255, none of them zero, so the point where the stored part ends can be seen.
  std::string palette = Block(255, 1);  // short: the rest of the palette stays zero
  const std::string file = FileOf(Record("Header  ", FileHdr(0x00020100) + ImageInf()) +
                                  Record("Stream  ", Record("Palette ", palette) + Record("DiffeFrm", "D1") +
                                                         Record("DiffeFrm", "D2")));
  // The difference frames are no substitute for a key frame, so depth 3 fails. The palette is read
  // before the key frame is looked for and stays available after the failure.
  EXPECT_EQ(OpenBytes(file, 3), 1);
  EXPECT_NE(m_pxf.GetRecordsRead() & PXF_READ_PALETTE, 0u);
  // Appends 1024 - 255 = 769 zero bytes to get the expected palette.
  palette.append(1024 - palette.size(), '\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_pxf.GetPalette()), 1024), palette);
}

// ---------------------------------------------------------------------------
// Sequence records
// ---------------------------------------------------------------------------

TEST_F(PXFOpen, SequenceCountComesFromTheBytesThere) {
  // Three entries in 24 bytes: (7, 1), (5, 2) and (3, 4).
  const std::string entries = U32(7) + U32(1) + U32(5) + U32(2) + U32(3) + U32(4);
  // The count is the number of bytes present divided by 8, rounded down: 20 bytes give 2 entries
  // with 4 bytes left over, 7 bytes give 0. A claimed length does not raise it.
  struct Case {
    const char* name;
    std::string record;
    uint32_t count;
  } cases[] = {
      {"20 bytes", Record("Sequence", entries.substr(0, 20)), 2},
      {"24 bytes", Record("Sequence", entries), 3},
      {"7 bytes", Record("Sequence", entries.substr(0, 7)), 0},
      // A length far beyond the file, and the all-ones length: only the 16
      // bytes really there count.
      {"length past the file", RecordClaiming("Sequence", 0x7FFFFFFFFFFFFFF8, entries.substr(0, 16)), 2},
      {"all-ones length", RecordClaiming("Sequence", ~uint64_t{0}, entries.substr(0, 16)), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sequence comes last in the header, which ends with the file.
    const std::string file = FileOf(RecordClaiming("Header  ", ~uint64_t{0}, FileHdr(0x00020100) + SoundInf() + c.record));
    ASSERT_EQ(OpenBytes(file, 1), 0);
    // The record counts as read even when it is too short for one entry, so the flag does not
    // promise a table.
    EXPECT_NE(m_pxf.GetRecordsRead() & PXF_READ_SEQUENCE, 0u);
    // 99 fits no case, so a count that is left unwritten is noticed.
    uint32_t count = 99;
    const PXF_SEQUENCE_ENTRY* table = m_pxf.GetSequenceTable(&count);
    ASSERT_EQ(count, c.count);
    // The table is null exactly when the count is 0, and callers may test either.
    ASSERT_EQ(table == nullptr, count == 0);
    const uint32_t frames[] = {7, 5, 3};
    const uint32_t repeats[] = {1, 2, 4};
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(table[i].frame, frames[i]);
      EXPECT_EQ(table[i].repeat, repeats[i]);
    }
  }
}

// Blocks in use on the global heap, as its dump lists them.
size_t GlobalBlocksInUse() {
  // The capture has to exist before the dump is made, because the dump's text is taken from the
  // trace.
  test::CapturedTrace trace;
  tnlHeapDump(nullptr, INT32_MAX);
  const std::string& text = trace.Text();
  // The dump has a banner line and then a line for each block, so blocks can be counted by line
  // ends.
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // With no lines at all, lines - 1 would wrap to a huge unsigned number, hence the test.
  return lines > 0 ? lines - 1 : 0;  // less the banner
}

TEST(PXFFileSequence, ALaterSequenceReplacesTheFirstWithoutLeakingIt) {
  // The first table has two entries and the second one, so a count of 1 proves that the later
  // record replaced the first and was not added to it.
  const std::string records = Record("Sequence", U32(1) + U32(1) + U32(2) + U32(2)) + Record("Sequence", U32(9) + U32(8));
  const std::string file = FileOf(Record("Header  ", FileHdr(0x00020100) + ImageInf() + records));
  EMemoryFile input;
  input.Open(file.data(), static_cast<uint32_t>(file.size()));
  // Taken after the file string and the input are set up. The inner block destroys pxf before the
  // second count, so the difference is what the reader left behind.
  const size_t before = GlobalBlocksInUse();
  {
    PXFFile pxf;
    ASSERT_EQ(pxf.Open(&input, 1), 0);
    uint32_t count = 0;
    const PXF_SEQUENCE_ENTRY* table = pxf.GetSequenceTable(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(table[0].frame, 9u);
    EXPECT_EQ(table[0].repeat, 8u);
    // Opening again frees the table of the first open.
    pxf.Close();
    // Closing moves the position of the input, so it is set back to the file header before the
    // second open.
    input.Seek(0, TNL_SEEK_BEGIN);
    ASSERT_EQ(pxf.Open(&input, 1), 0);
  }
  EXPECT_EQ(GlobalBlocksInUse(), before);
}

TEST_F(PXFOpen, ReopeningForgetsWhatTheFirstFileHad) {
  // This file fills the fields that the second one lacks: image block, sequence, both texts and
  // palette. Anything carried over from it shows up in the checks below.
  const std::string full = FileOf(Record("Header  ", FileHdr(0x00020100) + ImageInf() +
                                                          Record("Sequence", U32(1) + U32(1)) +
                                                          Record("descript", "abc") + Record("cpyright", "c")) +
                                  Stream());
  ASSERT_EQ(OpenBytes(full, 3), 0);
  // 0x01 + 0x04 + 0x10 + 0x20 + 0x40 + 0x80, which is everything but the preview and sound blocks.
  ASSERT_EQ(m_pxf.GetRecordsRead(), 0xF5u);
  const std::string bare = FileOf(Record("Header  ", FileHdr(0x00020100) + SoundInf()));
  ASSERT_EQ(OpenBytes(bare, 1), 0);
  EXPECT_EQ(m_pxf.GetRecordsRead(), PXF_READ_FILE_HEADER | PXF_READ_SOUND_INFO);
  uint32_t count = 5;
  EXPECT_EQ(m_pxf.GetSequenceTable(&count), nullptr);
  // The count is written as 0 and does not keep the caller's 5, even though there is no table.
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(m_pxf.GetDescription().IsEmpty());
  EXPECT_TRUE(m_pxf.GetCopyright().IsEmpty());
  // The getters return the reader's own blocks whether or not the record was there, so an absent
  // image block or palette reads as zeros.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_pxf.GetImageInfo()), 68), std::string(68, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_pxf.GetPalette()), 1024), std::string(1024, '\0'));
}

// ---------------------------------------------------------------------------
// Text records
// ---------------------------------------------------------------------------

TEST_F(PXFOpen, TextRecordsAreUtf16AfterFFFEAndAnsiOtherwise) {
  struct Case {
    const char* name;
    std::string body;
    std::u16string text;
  } cases[] = {
      {"UTF-16 with FF FE", "\xFF\xFE"s + test::BytesOfUTF16LE(u"#title 夜\r\n#words\r\nla"), u"#title 夜\r\n#words\r\nla"},
      {"UTF-16, odd last byte ignored", "\xFF\xFE" "A\0B\0C"s, u"AB"},
      {"UTF-16 ends at a zero unit", "\xFF\xFE" "A\0\0\0B\0"s, u"A"},
      {"FF FE alone", "\xFF\xFE", u""},
      {"code page 932", "\x93\xfa\x96\x7b abc", u"日本 abc"},
      {"FE FF is no byte-order mark", "\xFE\xFF", u"\u30FB\u30FB"},
      {"UTF-16 without FF FE comes out garbled", test::BytesOfUTF16LE(u"Hi"), u"H"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string records = Record("descript", c.body) + Record("cpyright", c.body);
    ASSERT_EQ(OpenBytes(FileOf(Record("Header  ", FileHdr(0x00020100) + ImageInf() + records)), 1), 0);
    EXPECT_EQ(Text(m_pxf.GetDescription()), c.text);
    EXPECT_EQ(Text(m_pxf.GetCopyright()), c.text);
    // Both flags are set even for an empty body, so they tell that the record was there and not
    // that it has text.
    EXPECT_EQ(m_pxf.GetRecordsRead() & (PXF_READ_DESCRIPTION | PXF_READ_COPYRIGHT), 0x30u);
  }
}

TEST_F(PXFOpen, TextRecordLengthsAreBoundedBeforeAllocating) {
  // Claimed far past the file, the text is what is really there.
  const std::string claimed = RecordClaiming("descript", 0xFFFFFFFFFFFFFFFE, "abc");
  // Header claims the all-ones length as well, so only the end of the file limits the text to its
  // three bytes.
  ASSERT_EQ(OpenBytes(FileOf(RecordClaiming("Header  ", ~uint64_t{0}, FileHdr(0x00020100) + ImageInf() + claimed)), 1),
            0);
  EXPECT_EQ(Text(m_pxf.GetDescription()), u"abc");

  // A text record larger than any description is skipped; the file opens.
  const std::string huge = Record("descript", std::string((16u << 20) + 1, 'x'));
  ASSERT_EQ(OpenBytes(FileOf(Record("Header  ", FileHdr(0x00020100) + huge + ImageInf())), 1), 0);
  EXPECT_TRUE(m_pxf.GetDescription().IsEmpty());
  EXPECT_EQ(m_pxf.GetRecordsRead(), PXF_READ_FILE_HEADER | PXF_READ_IMAGE_INFO);
  // Exactly at the limit the text is still read, one character for each byte.
  const std::string largest = Record("descript", std::string(16u << 20, 'x'));
  ASSERT_EQ(OpenBytes(FileOf(Record("Header  ", FileHdr(0x00020100) + largest + ImageInf())), 1), 0);
  EXPECT_EQ(m_pxf.GetDescription().GetLength(), 16u << 20);
}

// ---------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------

bool IsKnownOutcome(TNLRESULT result) {
  // Going through Outcome means that a message result is also checked against tnlGetErrorMessage.
  const std::string outcome = Outcome(result);
  return outcome == "0" || outcome == "1" || outcome == Utf8(kVersionMessage) || outcome == Utf8(kHeaderMessage) ||
         outcome == Utf8(kNoInfoMessage);
}

std::string RichFile() {
  // Holds one of each header record, so that cutting or changing bytes reaches the reading code of
  // each.
  const std::string records = Record("PrevwInf", Block(68, 1)) + ImageInf() + SoundInf() +
                              Record("Sequence", U32(0) + U32(2) + U32(1) + U32(1)) +
                              Record("cpyright", "\xFF\xFE" "c\0"s) + Record("descript", "#hot-spot\r\n12,7");
  return FileOf(Record("Header  ", FileHdr(0x00020100) + records) + Stream());
}

TEST_F(PXFOpen, TruncatedFilesFailUntilTheKeyFrameHeaderIsThere) {
  const std::string file = RichFile();
  // find gives the start of the record header, and the 16 bytes of identifier and length lead to
  // the body.
  const size_t key_frame_body = file.find("ImageFrm") + 16;
  // Runs from the empty file to the whole one, both included.
  for (size_t size = 0; size <= file.size(); ++size) {
    SCOPED_TRACE(size);
    TNLRESULT result = OpenBytes(file.substr(0, size), 3);
    EXPECT_TRUE(IsKnownOutcome(result));
    // Depth 3 enters the key frame without reading its body, so the open succeeds as soon as the
    // record header is complete, even with the body cut off. One byte less and it must fail.
    EXPECT_EQ(result == 0, size >= key_frame_body);
  }
}

TEST_F(PXFOpen, CorruptedBytesGiveAnOutcomeNeverACrash) {
  const std::string file = RichFile();
  for (size_t at = 0; at < file.size(); ++at) {
    // These values clear the byte, set all bits but the top one, or set all eight. In the top byte
    // of a length, 0x7F gives a huge positive number and 0xFF one that is negative if read as
    // signed.
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      std::string damaged = file;
      damaged[at] = static_cast<char>(value);
      for (int32_t depth = 0; depth <= 3; ++depth) {
        TNLRESULT result = OpenBytes(damaged, depth);
        // Stops at the first unknown outcome and names the byte, value and depth to repeat it
        // with. int{value} prints a number where a uint8_t would come out as a character.
        ASSERT_TRUE(IsKnownOutcome(result)) << "byte " << at << " = " << int{value} << ", depth " << depth;
        uint32_t count = 0;
        const PXF_SEQUENCE_ENTRY* table = m_pxf.GetSequenceTable(&count);
        ASSERT_EQ(table == nullptr, count == 0);
        // An entry takes 8 bytes, so no damaged length may give more entries than the whole file
        // has room for.
        ASSERT_LE(count, damaged.size() / 8);
      }
    }
  }
}

TEST(PXFFileClass, IsARecordFileAndAFileObject) {
  PXFFile pxf;
  // The checks go through the base class pointer, so they use the runtime class and not the
  // declared one.
  TNLObject* object = &pxf;
  EXPECT_STREQ(object->GetClassName(), "PXFFile");
  for (const char* name : {"PXFFile", "TCXFile", "TNLFileObject", "TNLObject"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(object->IsKindOf(name), 1);
    EXPECT_NE(object->DynamicCast(name), nullptr);
  }
  // The cast by name must give the same address as the compiler's own conversion to the base
  // class.
  EXPECT_EQ(tnlTypedCast<TCXFile>(object, "TCXFile"), static_cast<TCXFile*>(&pxf));
  // A class outside the chain is refused, which shows that IsKindOf does not just accept any name.
  EXPECT_EQ(object->IsKindOf("EMemoryFile"), 0);
}

}  // namespace
