/*
 * Checks KAVROArchive from both sides: archives are written from descriptions of their files, then
 * read back through the class or taken apart by small parsers that work on the stored bytes alone.
 * Writing goes from a path list to a tree, from the tree to one listing per directory, and from
 * there through the archive into a memory or disk file. Reading is tried in two modes, loaded
 * (streaming 0), where an entry is decoded and checked on opening, and streamed (1), where the
 * check result comes from closing. Later tests patch, cut or flip stored bytes and expect an
 * orderly failure. A listing has to name its entries before they are written, and directory
 * offsets count from the body of the record that holds the listing.
 */
#include "base/kavro_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ansi.h"
#include "base/coder_test_support.h"
#include "base/faulty_file.h"
#include "base/memory_file.h"
#include "base/raw_file.h"
#include "base/stored_bytes.h"
#include "support/scratch_directory.h"

namespace {

using test::ByteVector;
using test::Bytes;
using test::FileBytes;
using test::LoadU64;
using Listing = KAVROArchive::Listing;

// The codes combine: 0x80000010 (dictionary code) and 0x40000000 (cipher) joined by OR give
// 0xC0000010, the encoding that uses both stages. Raw is 0.
constexpr uint32_t kAllEncodings[] = {KAVRO_ENCODING_RAW, KAVRO_ENCODING_KAVRO_CODE, KAVRO_ENCODING_BSHF_CRYPT,
                                      KAVRO_ENCODING_KAVRO_CRYPT};
// The encodings whose stored data ends in four check bytes. Raw entries have none, so damage to
// their data cannot be noticed; tests that expect a check to fail loop over this list.
constexpr uint32_t kCodedEncodings[] = {KAVRO_ENCODING_KAVRO_CODE, KAVRO_ENCODING_BSHF_CRYPT,
                                        KAVRO_ENCODING_KAVRO_CRYPT};

// The bytes of the text without a terminating zero, unless the view itself includes one.
ByteVector TextOf(std::string_view text) { return ByteVector(text.begin(), text.end()); }

using base::LoadUint32LE;
using base::StoreUint64LE;

// ---------------------------------------------------------------------------
// Writing archives from a description of their files
// ---------------------------------------------------------------------------

// One file of an archive: its path from the root ("\" between components).
struct FileSpec {
  std::string path;
  uint32_t encoding;
  std::string pass_phrase;  // empty: none given (null)
  // The plain bytes, before any coding.
  ByteVector data;
};

// The result points into the string passed in, so that string has to outlive its use. An empty
// phrase becomes null, which is how a file without a pass phrase is described in the tables.
const char* PassOrNull(const std::string& pass) { return pass.empty() ? nullptr : pass.c_str(); }

// The directory tree of a set of files; names are kept as spelled.
struct Node {
  // Keys compare byte by byte, so two spellings that differ in case would be two directories here,
  // though the archive treats them as one name.
  std::map<std::string, Node> directories;
  // Points into the vector the tree was built from; that vector has to stay alive and unchanged as
  // long as the tree is used.
  std::map<std::string, const FileSpec*> files;
};

// For "A\B\c.txt" the separator at index 1 yields directory "A", the one at index 3 yields "B"
// inside it, and the rest from index 4 is the file "c.txt".
Node TreeOf(const std::vector<FileSpec>& files) {
  Node root;
  for (const FileSpec& file : files) {
    Node* node = &root;
    // "\\" separates, except as the second byte of a double-byte character.
    size_t start = 0;
    for (size_t i = 0; i < file.path.size(); ++i) {
      if (tnlIsDBCSLeadByte(static_cast<uint8_t>(file.path[i]))) {
        // Skips the second byte. In 95 5C 5C "in.txt" the first 5C belongs to the character and
        // the second one separates, so the directory is named 95 5C. A lead byte at the very end
        // just ends the loop.
        ++i;
      } else if (file.path[i] == '\\') {
        // Creates the directory on first use and finds it again afterwards, so files with a common
        // prefix share one node. Map elements do not move on insertion, which keeps the node
        // pointer valid.
        node = &node->directories[file.path.substr(start, i - start)];
        start = i + 1;
      }
    }
    node->files[file.path.substr(start)] = &file;
  }
  return root;
}

// Declares the names of one directory level; children get listings of their own when they are
// entered. The encoding is fixed here, whereas the pass phrase is left for the moment the entry is
// opened.
void FillListing(const Node& node, Listing& listing) {
  for (const auto& [name, file] : node.files) {
    ASSERT_NE(KAVROArchive::AddListingEntry(listing, name.c_str(), KAVRO_ATTRIBUTE_FILE, file->encoding, nullptr),
              nullptr);
  }
  for (const auto& [name, child] : node.directories) {
    ASSERT_NE(KAVROArchive::AddListingEntry(listing, name.c_str(), KAVRO_ATTRIBUTE_DIRECTORY, KAVRO_ENCODING_RAW,
                                            nullptr),
              nullptr);
  }
}

// Writes the node's entries in an order drawn from random: files and
// directories mixed, every directory visited once.
void WriteNode(KAVROArchive& archive, const Node& node, std::mt19937& random) {
  // Both kinds go into one list before the shuffle, so a directory may be written between two
  // files of its parent. That makes the order of the data differ from the sorted order of the
  // listing.
  std::vector<std::pair<std::string, bool>> items;  // name, is a directory
  for (const auto& entry : node.files) items.emplace_back(entry.first, false);
  for (const auto& entry : node.directories) items.emplace_back(entry.first, true);
  std::shuffle(items.begin(), items.end(), random);
  for (const auto& [name, is_directory] : items) {
    if (is_directory) {
      const Node& child = node.directories.at(name);
      Listing listing;
      FillListing(child, listing);
      // The child's listing has to be complete at this point, since it is handed over on entering
      // the directory. Entering and leaving are paired, so the loop goes on in the parent.
      ASSERT_EQ(archive.DescendDirectory(name.c_str(), &listing), 0) << name;
      // The generator is passed by reference and its sequence runs on through the children. Equal
      // seeds and equal trees therefore give equal orders and piece sizes.
      WriteNode(archive, child, random);
      ASSERT_EQ(archive.AscendDirectory(), 0);
      continue;
    }
    const FileSpec& file = *node.files.at(name);
    ASSERT_EQ(archive.OpenEntry(name.c_str(), PassOrNull(file.pass_phrase), 0), 0) << name;
    // Pieces of uneven sizes, as a caller copying a file would give them.
    size_t written = 0;
    while (written < file.data.size()) {
      // Between 1 and 5000 bytes, cut to what is left. An empty file skips the loop but is still
      // opened and closed, so it gets a record of its own.
      const auto piece = static_cast<uint32_t>(std::min<size_t>(1 + random() % 5000, file.data.size() - written));
      ASSERT_EQ(archive.Write(file.data.data() + written, piece), piece);
      written += piece;
    }
    // While writing, the length counts plain bytes taken so far, not the coded bytes they turn
    // into.
    EXPECT_EQ(archive.GetLargeLength(), file.data.size());
    ASSERT_EQ(archive.CloseFile(), 0) << name;
  }
}

// Returns the finished archive as bytes. The seed alone decides the order of entries, so a test
// can write the same archive twice. Expectations are used here because the asserting macros return
// without a value and so need a void function.
ByteVector WriteArchive(const std::vector<FileSpec>& files, uint32_t seed = 1) {
  const Node root = TreeOf(files);
  Listing listing;
  FillListing(root, listing);
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  KAVROArchive archive;
  EXPECT_EQ(archive.Open(&file, &listing), 0);
  std::mt19937 random(seed);
  WriteNode(archive, root, random);
  EXPECT_EQ(archive.Close(), 0);
  return FileBytes(file);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// An archive read over bytes that outlive it.
struct ArchiveReader {
  // A null listing asks for reading. The result is stored and not asserted, because tests on
  // broken archives expect it to be 1.
  explicit ArchiveReader(const ByteVector& bytes) {
    input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    open_result = archive.Open(&input, nullptr);
  }
  // Declared before the archive, so it is destroyed after the archive that holds a pointer to it.
  // For the same reason a reader must not be copied or moved.
  EMemoryFile input;
  KAVROArchive archive;
  int32_t open_result;
};

// The defaults describe an entry that did not open: open is nonzero, there is no data, and close
// stays 0 because nothing was closed.
struct ReadResult {
  int32_t open = 1;
  ByteVector data;
  int32_t close = 0;
};

// Opens the path, reads it to its end in pieces of chunk bytes and closes it.
ReadResult ReadEntry(KAVROArchive& archive, const std::string& path, const char* pass_phrase, int32_t streaming,
                     uint32_t chunk = 777) {
  ReadResult result;
  result.open = archive.OpenFile(path.c_str(), pass_phrase, streaming);
  if (result.open != 0) return result;
  // Reading stops at the first zero count, which stands for the end as well as for a decoding
  // failure. A caller tells the two apart by the close result and the data.
  std::vector<uint8_t> buffer(chunk);
  while (uint32_t n = archive.Read(buffer.data(), chunk)) result.data.insert(result.data.end(), buffer.data(), buffer.data() + n);
  result.close = archive.CloseFile();
  return result;
}

// A record header in the stored bytes.
struct StoredRecord {
  // Eight characters, such as "DirEntry" or "filedata".
  std::string id;
  // Bytes in the body, without the 16 bytes of the header.
  uint64_t length;
  size_t body;  // absolute position of the body
};

// The header is eight id bytes and a 64-bit length, so a record at 64 has its body at 80. Nothing
// is checked against the end of the bytes; callers pass positions inside well-formed archives.
StoredRecord RecordAt(const ByteVector& bytes, size_t position) {
  return {std::string(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                      bytes.begin() + static_cast<std::ptrdiff_t>(position) + 8),
          LoadU64(bytes.data() + position + 8), position + 16};
}

// One entry of a stored "DirEntry", with where its fields lie.
struct StoredEntry {
  // Plain length of a file. Directories store 0, and so do files that were not written.
  uint64_t length;
  uint32_t attribute;
  uint32_t encoding;
  // Counts from the start of the body that holds the listing to the entry's own record header. 0
  // marks an entry that was not written, since the listing itself lies there.
  uint64_t offset;
  uint64_t extra_value;
  ByteVector extra;
  std::string name;
  // Lets tests patch a field in place: the length lies at +0 and the offset at +16.
  size_t position;  // absolute position of the entry's first field
};

// The entries of the "DirEntry" record that starts the body at body_start.
std::vector<StoredEntry> DirEntryAt(const ByteVector& bytes, size_t body_start) {
  // Walks the listing without help from the class under test, so an error shared by its writer and
  // reader would still show. It trusts the stored counts and lengths and so fits only archives
  // written by these tests.
  const StoredRecord record = RecordAt(bytes, body_start);
  EXPECT_EQ(record.id, "DirEntry");
  size_t at = record.body;
  const uint32_t count = LoadUint32LE(bytes.data() + at);
  at += 4;
  std::vector<StoredEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    StoredEntry entry;
    entry.position = at;
    entry.length = LoadU64(bytes.data() + at);
    entry.attribute = LoadUint32LE(bytes.data() + at + 8);
    entry.encoding = LoadUint32LE(bytes.data() + at + 12);
    entry.offset = LoadU64(bytes.data() + at + 16);
    entry.extra_value = LoadU64(bytes.data() + at + 24);
    const uint32_t extra_length = LoadUint32LE(bytes.data() + at + 32);
    // The fixed fields end here: 8 + 4 + 4 + 8 + 8 + 4 = 36 bytes. The extra block follows, then
    // the name's length and the name.
    at += 36;
    entry.extra.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + extra_length));
    at += extra_length;
    const uint32_t name_length = LoadUint32LE(bytes.data() + at);
    at += 4;
    // The stored length includes the terminating zero, so "b.txt" is stored with 6 and the name
    // takes one byte less.
    entry.name.assign(reinterpret_cast<const char*>(bytes.data() + at), name_length - 1);
    EXPECT_EQ(bytes[at + name_length - 1], 0);
    at += name_length;
    entries.push_back(entry);
  }
  // The entries have to fill the record exactly, with no gap and no bytes left over.
  EXPECT_EQ(at, record.body + record.length);
  return entries;
}

// Compares names exactly, case included, unlike the archive's own lookup. The result refers into
// the vector: a field may be read from a temporary within one expression, but keeping the entry
// longer needs a copy.
const StoredEntry& Named(const std::vector<StoredEntry>& entries, std::string_view name) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const StoredEntry& e) { return e.name == name; });
  EXPECT_NE(found, entries.end()) << name;
  return *found;
}

// The file header takes 64 bytes and the root's body follows it. Offsets in the root listing are
// added to this number to get a position in the file.
constexpr size_t kRootBody = 64;

// The stored body of a root file: its "filedata" record's body.
StoredRecord RootFileRecord(const ByteVector& bytes, std::string_view name) {
  // The entry's offset counts from the root body, so this fits root files only; files further down
  // need the walk below.
  return RecordAt(bytes, kRootBody + Named(DirEntryAt(bytes, kRootBody), name).offset);
}

// The "filedata" record of every file, by path, found by walking the stored
// listings.
void CollectFileRecords(const ByteVector& bytes, size_t body, const std::string& prefix,
                        std::map<std::string, StoredRecord>& records) {
  for (const StoredEntry& entry : DirEntryAt(bytes, body)) {
    // Adds the offset to the body of the directory being walked, not to the root's. An unwritten
    // entry, with offset 0, would lead back to the listing itself, so all entries have to be
    // written.
    const StoredRecord record = RecordAt(bytes, body + entry.offset);
    if (entry.attribute != 0) {
      // A directory's record body begins with its own "DirEntry", which makes it the next body to
      // walk. Keys come out like "data\script.vs", the same form as the paths in the file
      // descriptions.
      CollectFileRecords(bytes, record.body, prefix + entry.name + "\\", records);
    } else {
      records[prefix + entry.name] = record;
    }
  }
}

// The dictionary code of data as the coder writes it alone.
ByteVector DictionaryCoded(const ByteVector& data) {
  // Runs the coder by itself, including its finishing step, to tell what an archive should store
  // for an entry in this encoding, check bytes aside.
  coder_test::MemoryEncoder encoder;
  EXPECT_EQ(encoder.PrepareToEncodeKAVROCode(1), 0);
  EXPECT_EQ(encoder.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
  EXPECT_EQ(encoder.FinishKAVROCode(), 0);
  return encoder.output;
}

// Each plain byte is XORed into one of four lanes by its position modulo 4. For 01 02 03 04 05 the
// fifth byte falls on lane 0 again, 01 ^ 05 = 04, which gives 04 02 03 04. No data gives four
// zeros.
ByteVector CheckBytes(const ByteVector& data) {
  ByteVector check(4, 0);
  for (size_t k = 0; k < data.size(); ++k) check[k % 4] ^= data[k];
  return check;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(KAVROArchiveLayout, SmallArchiveMatchesTheLayoutByteForByte) {
  // Builds the expected file by hand, from the innermost body outwards, and compares every byte.
  // Reading those hand-built bytes afterwards ties the reader to the same layout.
  Listing root;
  const uint64_t seven = 7;
  // The pointer supplies the entry's extra value; null, as for the other entries here, stores 0.
  KAVROArchive::EFileName* a = KAVROArchive::AddListingEntry(root, "a.txt", KAVRO_ATTRIBUTE_FILE, KAVRO_ENCODING_RAW,
                                                             &seven);
  ASSERT_NE(a, nullptr);
  // The block is stored with its length between the fixed fields and the name, which moves the
  // name and all later entries by two bytes.
  ASSERT_TRUE(a->info.SetExtraData("XY", 2));
  ASSERT_NE(KAVROArchive::AddListingEntry(root, "Sub", KAVRO_ATTRIBUTE_DIRECTORY, KAVRO_ENCODING_RAW, nullptr),
            nullptr);
  Listing sub;
  ASSERT_NE(KAVROArchive::AddListingEntry(sub, "z", KAVRO_ATTRIBUTE_FILE, KAVRO_ENCODING_KAVRO_CODE, nullptr), nullptr);

  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  KAVROArchive archive;
  ASSERT_EQ(archive.Open(&file, &root), 0);
  ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, 0), 0);
  ASSERT_EQ(archive.Write("hi", 2), 2u);
  ASSERT_EQ(archive.DescendDirectory("Sub", &sub), 0);  // finishes a.txt
  ASSERT_EQ(archive.OpenEntry("z", nullptr, 0), 0);
  ASSERT_EQ(archive.Write("abc", 3), 3u);
  ASSERT_EQ(archive.CloseFile(), 0);
  ASSERT_EQ(archive.AscendDirectory(), 0);
  ASSERT_EQ(archive.Close(), 0);

  // Sub's body: its "DirEntry", then z's "filedata" (coded bytes and the
  // check bytes 'a' 'b' 'c' 0), z's offset counted from Sub's body.
  const ByteVector coded = DictionaryCoded(TextOf("abc"));
  // Fields in stored order: count, then length, attribute, encoding, offset, extra value, extra
  // length and name length. The name's view gets an explicit size, as the text would otherwise end
  // at its zero.
  auto sub_dir = [&](uint64_t z_offset) {
    return Bytes().U32(1).U64(3).U32(0).U32(0x80000010).U64(z_offset).U64(0).U32(0).U32(2).Raw(
        std::string_view("z\0", 2));
  };
  // An offset has a fixed width, so the listing's size can be measured with 0 in its place. It is
  // 4 + 36 + 4 + 2 = 46 bytes, and with the 16-byte header z's record starts at 62.
  const uint64_t z_offset = 16 + sub_dir(0).data.size();
  Bytes sub_body;
  sub_body.Record("DirEntry", sub_dir(0).data.size()).Raw(sub_dir(z_offset).data);
  sub_body.Record("filedata", coded.size() + 4).Raw(coded).Raw("abc").Zeros(1);

  // The root: entries sorted without case (a.txt before Sub), a.txt with
  // its extra value and block, Sub with the directory attribute.
  auto root_dir = [](uint64_t a_offset, uint64_t sub_offset) {
    return Bytes()
        .U32(2)
        .U64(2).U32(0).U32(0).U64(a_offset).U64(7).U32(2).Raw("XY").U32(6).Raw(std::string_view("a.txt\0", 6))
        .U64(0).U32(0x10).U32(0).U64(sub_offset).U64(0).U32(0).U32(4).Raw(std::string_view("Sub\0", 4));
  };
  // The root listing takes 4 bytes for the count, 48 for a.txt and 44 for Sub, 96 in all, so
  // a.txt's record starts at 112.
  const uint64_t a_offset = 16 + root_dir(0, 0).data.size();
  // Behind a.txt's header and its two raw bytes: 112 + 16 + 2 = 130. Raw data gets no check bytes,
  // otherwise this would be four more.
  const uint64_t sub_offset = a_offset + 16 + 2;
  Bytes root_body;
  root_body.Record("DirEntry", root_dir(0, 0).data.size()).Raw(root_dir(a_offset, sub_offset).data);
  root_body.Record("filedata", 2).Raw("hi");
  // A directory is stored as a "filedata" record whose body is the whole subtree. Its size shows
  // in this record, while the length field of the Sub entry stays 0.
  root_body.Record("filedata", sub_body.data.size()).Raw(sub_body.data);

  Bytes expected;
  expected.ClosedHeader(0x02000400, "KAVRO-Archive file", root_body.data.size()).Raw(root_body.data);
  EXPECT_EQ(FileBytes(file), expected.data);

  // And the hand-built bytes read back, extra fields included.
  ArchiveReader reader(expected.data);
  ASSERT_EQ(reader.open_result, 0);
  // The lookup ignores case and reaches an entry whose extra block comes before its name, so the
  // reader has to step over that block correctly.
  const KAVROArchive::EFileName* read_a = KAVROArchive::FindListingEntry(*reader.archive.GetCurrentListing(), "A.TXT");
  ASSERT_NE(read_a, nullptr);
  EXPECT_EQ(read_a->info.extra_value, 7u);
  EXPECT_EQ(ByteVector(read_a->info.extra_data, read_a->info.extra_data + read_a->info.extra_length), TextOf("XY"));
  EXPECT_EQ(ReadEntry(reader.archive, "a.txt", nullptr, 0).data, TextOf("hi"));
  EXPECT_EQ(ReadEntry(reader.archive, "Sub\\z", nullptr, 0).data, TextOf("abc"));
}

TEST(KAVROArchiveLayout, EntriesWrittenOutOfOrderKeepSortedListingAndRelativeOffsets) {
  const ByteVector text = TextOf("plain text of b");
  const ByteVector data = coder_test::TextBytes(3000);
  // Added as b.txt and then A, but expected back as A and then b.txt, because the listing sorts as
  // entries are added.
  Listing root;
  ASSERT_NE(KAVROArchive::AddListingEntry(root, "b.txt", KAVRO_ATTRIBUTE_FILE, KAVRO_ENCODING_RAW, nullptr), nullptr);
  ASSERT_NE(KAVROArchive::AddListingEntry(root, "A", KAVRO_ATTRIBUTE_DIRECTORY, KAVRO_ENCODING_RAW, nullptr), nullptr);
  Listing a;
  ASSERT_NE(KAVROArchive::AddListingEntry(a, "c.dat", KAVRO_ATTRIBUTE_FILE, KAVRO_ENCODING_KAVRO_CODE, nullptr),
            nullptr);

  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  KAVROArchive archive;
  ASSERT_EQ(archive.Open(&file, &root), 0);
  ASSERT_EQ(archive.DescendDirectory("A", &a), 0);
  ASSERT_EQ(archive.OpenEntry("c.dat", nullptr, 0), 0);
  ASSERT_EQ(archive.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
  // Leaving the directory with c.dat still open has to finish that entry first, so that its coded
  // end and check bytes land inside A's record.
  ASSERT_EQ(archive.AscendDirectory(), 0);  // finishes c.dat
  ASSERT_EQ(archive.OpenEntry("b.txt", nullptr, 0), 0);
  ASSERT_EQ(archive.Write(text.data(), static_cast<uint32_t>(text.size())), text.size());
  ASSERT_EQ(archive.Close(), 0);  // finishes b.txt
  const ByteVector bytes = FileBytes(file);

  const std::vector<StoredEntry> root_entries = DirEntryAt(bytes, kRootBody);
  ASSERT_EQ(root_entries.size(), 2u);
  EXPECT_EQ(root_entries[0].name, "A");
  EXPECT_EQ(root_entries[0].attribute, 0x10u);
  // A directory's length stays 0 even though its record holds data.
  EXPECT_EQ(root_entries[0].length, 0u);
  EXPECT_EQ(root_entries[1].name, "b.txt");
  EXPECT_EQ(root_entries[1].length, text.size());
  // The filedata records lie in the order written: A's first.
  EXPECT_LT(root_entries[0].offset, root_entries[1].offset);

  const StoredRecord a_record = RecordAt(bytes, kRootBody + root_entries[0].offset);
  EXPECT_EQ(a_record.id, "filedata");
  const std::vector<StoredEntry> a_entries = DirEntryAt(bytes, a_record.body);
  ASSERT_EQ(a_entries.size(), 1u);
  EXPECT_EQ(a_entries[0].name, "c.dat");
  EXPECT_EQ(a_entries[0].encoding, 0x80000010u);
  EXPECT_EQ(a_entries[0].length, data.size());
  // c.dat's offset counts from A's body, not from the root's.
  const StoredRecord c_record = RecordAt(bytes, a_record.body + a_entries[0].offset);
  EXPECT_EQ(c_record.id, "filedata");
  // The record covers the coded bytes and the four check bytes, while the entry's length field
  // holds the plain size.
  EXPECT_EQ(c_record.length, DictionaryCoded(data).size() + 4);
  // A's record has to enclose its children completely, since a reader judges their offsets by the
  // record that holds them.
  EXPECT_LE(c_record.body + c_record.length, a_record.body + a_record.length);

  ArchiveReader reader(bytes);
  ASSERT_EQ(reader.open_result, 0);
  EXPECT_EQ(ReadEntry(reader.archive, "b.txt", nullptr, 0).data, text);
  EXPECT_EQ(ReadEntry(reader.archive, "A\\c.dat", nullptr, 0).data, data);
  EXPECT_EQ(ReadEntry(reader.archive, "A\\c.dat", nullptr, 1).data, data);
}

// The check bytes come from the plain data, so the same four are expected behind each encoding,
// however the coded bytes differ.
TEST(KAVROArchiveLayout, CheckBytesFollowTheCodedData) {
  const ByteVector data = {0x01, 0x02, 0x03, 0x04, 0x05};
  const ByteVector expected_check = {0x04, 0x02, 0x03, 0x04};
  ASSERT_EQ(CheckBytes(data), expected_check);
  for (uint32_t encoding : kCodedEncodings) {
    SCOPED_TRACE(encoding);
    const ByteVector bytes = WriteArchive({{"e.bin", encoding, "", data}});
    const StoredRecord record = RootFileRecord(bytes, "e.bin");
    ASSERT_GE(record.length, 4u);
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(record.body + record.length);
    EXPECT_EQ(ByteVector(end - 4, end), expected_check);
    // The cipher works in 32-byte blocks; the dictionary code in words.
    if (encoding == KAVRO_ENCODING_BSHF_CRYPT) {
      // Five plain bytes are filled up to one block of 32; the four check bytes come after it and
      // are not enciphered.
      EXPECT_EQ(record.length, 32u + 4u);
    }
    if (encoding == KAVRO_ENCODING_KAVRO_CODE) {
      EXPECT_EQ(record.length, DictionaryCoded(data).size() + 4);
    }
    // Without the check bytes the data is a whole number of 4-byte words in each of the coded
    // encodings.
    EXPECT_EQ((record.length - 4) % 4, 0u);
  }
}

TEST(KAVROArchiveLayout, EmptyCodedEntryStoresOnlyTheFinishedCoderAndZeroCheckBytes) {
  for (uint32_t encoding : kCodedEncodings) {
    SCOPED_TRACE(encoding);
    const ByteVector bytes = WriteArchive({{"empty", encoding, "phrase", {}}});
    const StoredRecord record = RootFileRecord(bytes, "empty");
    EXPECT_EQ(Named(DirEntryAt(bytes, kRootBody), "empty").length, 0u);
    ByteVector expected;
    // With the cipher alone the coded part stays empty, so the expected body is just the four
    // zeros added below.
    if (encoding == KAVRO_ENCODING_KAVRO_CODE) expected = DictionaryCoded({});
    // A cipher with no block to finish writes nothing; the dictionary
    // code's finish in front of it still makes whole blocks.
    if (encoding == KAVRO_ENCODING_KAVRO_CRYPT) {
      // Only the block count is tested here, since the bytes themselves are enciphered.
      EXPECT_EQ((record.length - 4) % 32, 0u);
    }
    if (encoding != KAVRO_ENCODING_KAVRO_CRYPT) {
      expected.insert(expected.end(), 4, 0);
      EXPECT_EQ(ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(record.body),
                           bytes.begin() + static_cast<std::ptrdiff_t>(record.body + record.length)),
                expected);
    }
    for (int32_t streaming : {0, 1}) {
      ArchiveReader reader(bytes);
      ASSERT_EQ(reader.open_result, 0);
      // Opening and closing both have to succeed in either mode: the check over no data is zero
      // and matches the stored zeros.
      const ReadResult read = ReadEntry(reader.archive, "empty", "phrase", streaming);
      EXPECT_EQ(read.open, 0);
      EXPECT_TRUE(read.data.empty());
      EXPECT_EQ(read.close, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST(KAVROArchiveRoundTrip, EveryEncodingReadsBackLoadedAndStreamed) {
  // Sizes sit on and beside the edges that matter: 32 is the cipher's block, 0x4000 the piece in
  // which an entry is loaded. 70000 needs several pieces.
  const size_t sizes[] = {0, 1, 31, 32, 33, 5000, 0x4000, 0x4001, 70000};
  for (uint32_t encoding : kAllEncodings) {
    for (size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "encoding " << encoding << " size " << size);
      // Odd sizes use random bytes seeded with the size, even sizes use generated text, so the
      // coder meets both kinds of input and a failure can be repeated.
      const ByteVector data = size % 2 != 0 ? coder_test::RandomBytes(size, static_cast<uint32_t>(size))
                                            : coder_test::TextBytes(size);
      const ByteVector bytes = WriteArchive({{"f", encoding, "pass", data}});
      EXPECT_EQ(Named(DirEntryAt(bytes, kRootBody), "f").length, data.size());
      for (int32_t streaming : {0, 1}) {
        ArchiveReader reader(bytes);
        ASSERT_EQ(reader.open_result, 0);
        ASSERT_EQ(reader.archive.OpenEntry("f", "pass", streaming), 0);
        EXPECT_EQ(reader.archive.GetLargeLength(), data.size());
        EXPECT_EQ(reader.archive.GetOpenEntry()->length, data.size());
        // Ten bytes more than the data, so a reader that runs past the plain end shows up as a
        // longer result.
        ByteVector read(data.size() + 10);
        uint32_t total = 0;
        // 1237 divides neither the block nor the piece size, so reads start and stop in the middle
        // of both.
        while (uint32_t n = reader.archive.Read(read.data() + total, std::min<uint32_t>(1237, static_cast<uint32_t>(
                                                                                             read.size() - total)))) {
          total += n;
        }
        read.resize(total);
        EXPECT_EQ(read, data) << "streaming " << streaming;
        // The position counts plain bytes in both modes, also where the stored data has a
        // different size.
        EXPECT_EQ(reader.archive.GetLargePosition(), data.size());
        EXPECT_EQ(reader.archive.CloseFile(), 0);
        // Closing forgets the entry, so no pointer into the listing is left behind as the open
        // one.
        EXPECT_EQ(reader.archive.GetOpenEntry(), nullptr);
      }
    }
  }
}

TEST(KAVROArchiveRoundTrip, TreeOfFoldersWithEveryEncodingReadsBack) {
  // Mixes encodings within one directory, gives some files a pass phrase and others none, and
  // includes a chain of directories that hold nothing but the next one.
  std::vector<FileSpec> files = {
      {"readme.txt", KAVRO_ENCODING_RAW, "", TextOf("top level, raw")},
      {"script\\main.vs", KAVRO_ENCODING_KAVRO_CODE, "", coder_test::TextBytes(20000)},
      {"script\\lib\\util.vs", KAVRO_ENCODING_KAVRO_CODE, "", coder_test::TextBytes(300)},
      {"script\\lib\\key.bin", KAVRO_ENCODING_BSHF_CRYPT, "", coder_test::RandomBytes(999, 3)},
      {"image\\bg\\title.pxf", KAVRO_ENCODING_KAVRO_CRYPT, "secret phrase", coder_test::RandomBytes(40000, 4)},
      {"image\\bg\\night.pxf", KAVRO_ENCODING_BSHF_CRYPT, "another", coder_test::TextBytes(4097)},
      {"image\\bg\\empty.pxf", KAVRO_ENCODING_KAVRO_CRYPT, "", {}},
      {"image\\icon.raw", KAVRO_ENCODING_RAW, "", coder_test::RandomBytes(100, 5)},
      {"sound\\deep\\er\\still\\voice.hza", KAVRO_ENCODING_KAVRO_CRYPT, "", coder_test::TextBytes(777)},
  };
  // Each seed writes the same tree in its own order, which moves the records and changes the
  // offsets but must not change what is read.
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const ByteVector bytes = WriteArchive(files, seed);
    ArchiveReader reader(bytes);
    ASSERT_EQ(reader.open_result, 0);
    // Every file, from every other place in the tree, both ways.
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The files are read in shuffled order from one reader, so an open often starts in a directory
    // left over from an unrelated file and has to move there from wherever it stands.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (size_t index : order) {
      const FileSpec& file = files[index];
      for (int32_t streaming : {0, 1}) {
        const ReadResult read = ReadEntry(reader.archive, file.path, PassOrNull(file.pass_phrase), streaming);
        EXPECT_EQ(read.open, 0) << file.path;
        EXPECT_EQ(read.data, file.data) << file.path;
        EXPECT_EQ(read.close, 0) << file.path;
      }
    }
  }
}

// Writes and reads the same way through a real file, which shows that the archive needs nothing
// special from the memory file.
TEST(KAVROArchiveRoundTrip, ArchiveOnDiskWritesAndReadsThroughRawFiles) {
  const std::vector<FileSpec> files = {
      {"readme.txt", KAVRO_ENCODING_RAW, "", TextOf("raw on disk")},
      {"data\\script.vs", KAVRO_ENCODING_KAVRO_CODE, "", coder_test::TextBytes(30000)},
      {"data\\deep\\key.bin", KAVRO_ENCODING_KAVRO_CRYPT, "disk", coder_test::RandomBytes(5000, 8)},
  };
  const Node tree = TreeOf(files);
  Listing listing;
  FillListing(tree, listing);
  test::ScratchDirectory scratch("kavro_archive_");
  const std::string path = (scratch.path() / "game.kav").string();
  {
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_CREATE | TNL_FILE_READ | TNL_FILE_WRITE), 0);
    KAVROArchive archive;
    ASSERT_EQ(archive.Open(&file, &listing), 0);
    // The same seed is passed to WriteArchive below; the byte comparison holds only while both are
    // 5 and the file list is the same.
    std::mt19937 random(5);
    WriteNode(archive, tree, random);
    ASSERT_EQ(archive.Close(), 0);
  }
  // The same bytes as an archive written in memory in the same order.
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ), 0);
  ByteVector on_disk(file.GetLength());
  ASSERT_EQ(file.Read(on_disk.data(), static_cast<uint32_t>(on_disk.size())), on_disk.size());
  EXPECT_EQ(on_disk, WriteArchive(files, 5));

  // Reading the whole file above left its position at the end.
  file.Seek(0, TNL_SEEK_BEGIN);
  KAVROArchive archive;
  ASSERT_EQ(archive.Open(&file, nullptr), 0);
  for (const FileSpec& written : files) {
    for (int32_t streaming : {0, 1}) {
      const ReadResult read = ReadEntry(archive, written.path, PassOrNull(written.pass_phrase), streaming);
      EXPECT_EQ(read.data, written.data) << written.path;
      EXPECT_EQ(read.close, 0);
    }
  }
  // A relative open duplicates the disk file: it reads the stored bytes by
  // itself, while the archive goes on.
  ASSERT_EQ(archive.MoveToDirectory("data"), 0);
  // The name is a UTF-16 one, looked up in the current directory, which is why the archive is
  // moved to "data" first. The returned object belongs to the caller.
  std::unique_ptr<TNLFileObject> stored(archive.OpenRelative(u"script.vs", TNL_FILE_READ));
  ASSERT_NE(stored, nullptr);
  std::map<std::string, StoredRecord> records;
  CollectFileRecords(on_disk, kRootBody, "", records);
  const StoredRecord& record = records.at("data\\script.vs");
  ByteVector relative_bytes(stored->GetLength());
  // The relative file spans the record's body: coded bytes and check bytes, undecoded.
  ASSERT_EQ(stored->Read(relative_bytes.data(), static_cast<uint32_t>(relative_bytes.size())), record.length);
  EXPECT_EQ(relative_bytes, ByteVector(on_disk.begin() + static_cast<std::ptrdiff_t>(record.body),
                                       on_disk.begin() + static_cast<std::ptrdiff_t>(record.body + record.length)));
  // Opening by path from "data" with the duplicate still alive shows that the two keep separate
  // positions.
  EXPECT_EQ(ReadEntry(archive, "data\\deep\\key.bin", "disk", 0).data, files[2].data);
}

TEST(KAVROArchiveRoundTrip, DuplicatesAndRelativeOpensGiveTheEntryBytes) {
  const ByteVector data = coder_test::TextBytes(5000);
  const ByteVector raw = TextOf("raw entry bytes");
  const ByteVector bytes = WriteArchive({{"coded", KAVRO_ENCODING_KAVRO_CODE, "", data}, {"raw", 0, "", raw}});
  const StoredRecord coded_record = RootFileRecord(bytes, "coded");
  const ByteVector stored(bytes.begin() + static_cast<std::ptrdiff_t>(coded_record.body),
                          bytes.begin() + static_cast<std::ptrdiff_t>(coded_record.body + coded_record.length));
  // Goes to the start first, as the position a duplicate begins with is not assumed, and moves
  // only the file it is given.
  auto read_all = [](TNLFileObject& file) {
    file.Seek(0, TNL_SEEK_BEGIN);
    ByteVector out(file.GetLength());
    EXPECT_EQ(file.Read(out.data(), static_cast<uint32_t>(out.size())), out.size());
    return out;
  };

  ArchiveReader reader(bytes);
  ASSERT_EQ(reader.open_result, 0);
  KAVROArchive& archive = reader.archive;
  // A loaded entry duplicates as its plain bytes.
  ASSERT_EQ(archive.OpenEntry("coded", nullptr, 0), 0);
  // The caller owns a duplicate. This one stays readable while the archive opens the same entry
  // again in the other mode.
  std::unique_ptr<TNLFileObject> loaded(archive.Duplicate());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(read_all(*loaded), data);
  // A streamed one as its stored bytes.
  ASSERT_EQ(archive.OpenEntry("coded", nullptr, 1), 0);
  std::unique_ptr<TNLFileObject> streamed(archive.Duplicate());
  // Checks the kind of object as well as its content: the streamed duplicate is a view of stored
  // bytes, so its data still needs decoding.
  ASSERT_NE(tnlTypedCast<TCXFile>(streamed.get(), "TCXFile"), nullptr);
  EXPECT_EQ(read_all(*streamed), stored);
  // OpenRelative reads stored bytes too, whatever entry is open.
  for (const char16_t* name : {u"coded", u"CODED"}) {
    std::unique_ptr<TNLFileObject> relative(archive.OpenRelative(name, TNL_FILE_READ));
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(read_all(*relative), stored);
  }
  ASSERT_EQ(archive.OpenEntry("raw", nullptr, 0), 0);
  // For a raw entry stored and plain bytes are the same, so the duplicate equals the original data
  // in any mode.
  std::unique_ptr<TNLFileObject> raw_copy(archive.Duplicate());
  EXPECT_EQ(read_all(*raw_copy), raw);
  EXPECT_EQ(archive.OpenRelative(u"missing", TNL_FILE_READ), nullptr);
  // The archive itself still reads its entry after all that.
  ByteVector again(raw.size());
  // The copy was read to its end, yet the archive still delivers the entry from its first byte:
  // the duplicate has a position of its own.
  ASSERT_EQ(archive.Read(again.data(), static_cast<uint32_t>(again.size())), raw.size());
  EXPECT_EQ(again, raw);
}

// A seek returns the position it arrives at, so a caller has to compare the result and cannot take
// the move for granted.
TEST(KAVROArchiveRoundTrip, SeeksMoveLoadedAndRawEntriesButNotStreamedOnes) {
  const ByteVector data = coder_test::TextBytes(1000);
  for (uint32_t encoding : {KAVRO_ENCODING_RAW, KAVRO_ENCODING_KAVRO_CRYPT}) {
    SCOPED_TRACE(encoding);
    const ByteVector bytes = WriteArchive({{"f", encoding, "", data}});
    ArchiveReader reader(bytes);
    ASSERT_EQ(reader.open_result, 0);
    KAVROArchive& archive = reader.archive;
    ASSERT_EQ(archive.OpenEntry("f", nullptr, 0), 0);
    // Ten before the end of 1000 bytes is 990. The read then asks for 20 bytes and gets the 10
    // that are left.
    EXPECT_EQ(archive.Seek(-10, TNL_SEEK_END), 990u);
    uint8_t tail[20];
    ASSERT_EQ(archive.Read(tail, sizeof tail), 10u);
    EXPECT_TRUE(std::equal(tail, tail + 10, data.end() - 10));
    // Past the end stops at the end; the entry does not grow.
    EXPECT_EQ(archive.Seek(5000, TNL_SEEK_BEGIN), 1000u);
    EXPECT_EQ(archive.GetLength(), 1000u);
    // Going back beyond the start stops at 0, just as going past the end stops at 1000.
    EXPECT_EQ(archive.Seek(-5000, TNL_SEEK_CURRENT), 0u);
    EXPECT_EQ(archive.Seek(100, TNL_SEEK_CURRENT), 100u);
    ASSERT_EQ(archive.Read(tail, 1), 1u);
    EXPECT_EQ(tail[0], data[100]);

    // The part below is about decoding while reading, which a raw entry does not need.
    if (encoding == KAVRO_ENCODING_RAW) continue;
    ASSERT_EQ(archive.OpenEntry("f", nullptr, 1), 0);
    ASSERT_EQ(archive.Read(tail, 7), 7u);
    // The seek is ignored and reports where the entry stands, 7, so the next byte read is still
    // data[7].
    EXPECT_EQ(archive.Seek(0, TNL_SEEK_BEGIN), 7u);
    EXPECT_EQ(archive.GetPosition(), 7u);
    ASSERT_EQ(archive.Read(tail, 1), 1u);
    EXPECT_EQ(tail[0], data[7]);
  }
}

// ---------------------------------------------------------------------------
// Directories and names
// ---------------------------------------------------------------------------

TEST(KAVROArchiveDirectories, OpenFileMovesBetweenDirectoriesIgnoringCase) {
  // Paths start at the root whatever the current directory is, so each open may first have to
  // climb out of where the last one ended.
  const std::vector<FileSpec> files = {
      {"A\\B\\c.txt", KAVRO_ENCODING_RAW, "", TextOf("in B")},
      {"A\\D\\d.txt", KAVRO_ENCODING_KAVRO_CODE, "", TextOf("in D")},
      {"A\\top.txt", KAVRO_ENCODING_RAW, "", TextOf("in A")},
      {"root.txt", KAVRO_ENCODING_RAW, "", TextOf("in root")},
  };
  const ByteVector bytes = WriteArchive(files);
  ArchiveReader reader(bytes);
  ASSERT_EQ(reader.open_result, 0);
  KAVROArchive& archive = reader.archive;
  EXPECT_EQ(ReadEntry(archive, "A\\D\\d.txt", nullptr, 0).data, TextOf("in D"));
  // Opening by path leaves the archive in the file's directory, and it stays there after the file
  // is closed.
  EXPECT_NE(KAVROArchive::FindListingEntry(*archive.GetCurrentListing(), "d.txt"), nullptr);
  // Out of D, into B, letter case aside.
  EXPECT_EQ(ReadEntry(archive, "a\\b\\C.TXT", nullptr, 0).data, TextOf("in B"));
  EXPECT_NE(KAVROArchive::FindListingEntry(*archive.GetCurrentListing(), "c.txt"), nullptr);
  EXPECT_EQ(KAVROArchive::FindListingEntry(*archive.GetCurrentListing(), "d.txt"), nullptr);
  // A forward slash separates as well.
  EXPECT_EQ(ReadEntry(archive, "a/top.TXT", nullptr, 0).data, TextOf("in A"));
  // A leading separator and a doubled one add no component, in the streamed mode too.
  EXPECT_EQ(ReadEntry(archive, "\\A\\\\D\\d.txt", nullptr, 1).data, TextOf("in D"));
  EXPECT_EQ(ReadEntry(archive, "root.txt", nullptr, 0).data, TextOf("in root"));

  // In turn: a missing directory, a missing file, a file used as a directory, a directory opened
  // as a file, a file at the root used as a directory, and an empty path.
  struct Missing {
    const char* path;
  } missing[] = {{"A\\X\\c.txt"}, {"A\\B\\x.txt"}, {"A\\top.txt\\c.txt"}, {"A\\B"}, {"root.txt\\x"}, {""}};
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.path);
    EXPECT_EQ(archive.OpenFile(m.path, nullptr, 0), 1);
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  }
  // A failed move leaves a usable archive.
  EXPECT_EQ(ReadEntry(archive, "A\\B\\c.txt", nullptr, 1).data, TextOf("in B"));
  // Moving to "A\D" goes down two levels, so two steps up succeed and the third fails at the root.
  EXPECT_EQ(archive.MoveToDirectory("A\\D"), 0);
  EXPECT_EQ(archive.AscendDirectory(), 0);
  EXPECT_EQ(archive.AscendDirectory(), 0);
  EXPECT_EQ(archive.AscendDirectory(), 1);  // the root has no parent
  // A file's record is not a listing, so it cannot be entered.
  EXPECT_EQ(archive.DescendDirectory("root.txt", nullptr), 1);
}

// Folding case byte by byte would merge the two kana names, because 41 and 61 are "A" and "a" on
// their own. Comparison has to recognise lead bytes first.
TEST(KAVROArchiveDirectories, ListingsStaySortedAndTellDoubleByteNamesApart) {
  Listing listing;
  // Shift-JIS ア (83 41) and チ (83 61) differ only by what would be the
  // case of their second byte; 表 (95 5C) has a backslash second byte.
  const char* names[] = {"b.txt", "\x83\x61.png", "A.txt", "\x83\x41.png", "\x95\x5C.txt", "c"};
  for (const char* name : names) {
    ASSERT_NE(KAVROArchive::AddListingEntry(listing, name, KAVRO_ATTRIBUTE_FILE, KAVRO_ENCODING_RAW, nullptr), nullptr);
  }
  // A name that is already there, in any case, gives null and leaves the listing as it was; the
  // count of 6 below depends on that.
  EXPECT_EQ(KAVROArchive::AddListingEntry(listing, "a.TXT", 0, 0, nullptr), nullptr);  // already there
  ASSERT_EQ(listing.GetCount(), 6u);
  // Neighbours are compared with the listing's own comparison, so this tests the order that the
  // lookup relies on.
  for (uint32_t i = 1; i < listing.GetCount(); ++i) {
    EXPECT_LE(listing.GetAt(i - 1)->CompareNoCase(listing.GetAt(i)->GetText()), 0) << i;
  }
  for (const char* name : names) {
    const KAVROArchive::EFileName* found = KAVROArchive::FindListingEntry(listing, name);
    ASSERT_NE(found, nullptr);
    // Finding some entry is not enough: a lookup that confused the two kana names would return one
    // with the wrong bytes.
    EXPECT_STREQ(found->GetText(), name);
  }
  EXPECT_STREQ(KAVROArchive::FindListingEntry(listing, "B.TXT")->GetText(), "b.txt");

  // Both kana files round-trip through an archive and open apart.
  const ByteVector bytes = WriteArchive({{"\x83\x41.png", 0, "", TextOf("a")},
                                         {"\x83\x61.png", KAVRO_ENCODING_KAVRO_CODE, "", TextOf("chi")},
                                         {"\x95\x5C\\in.txt", 0, "", TextOf("table")}});
  ArchiveReader reader(bytes);
  ASSERT_EQ(reader.open_result, 0);
  EXPECT_EQ(ReadEntry(reader.archive, "\x83\x41.png", nullptr, 0).data, TextOf("a"));
  EXPECT_EQ(ReadEntry(reader.archive, "\x83\x61.png", nullptr, 0).data, TextOf("chi"));
  EXPECT_EQ(ReadEntry(reader.archive, "\x95\x5C\\in.txt", nullptr, 0).data, TextOf("table"));

  // Merging replaces records of the same name and keeps the order.
  Listing other;
  // Passed by pointer, so that "no extra value" can be told from a value at the call.
  const uint64_t extra = 42;
  ASSERT_NE(KAVROArchive::AddListingEntry(other, "B.TXT", KAVRO_ATTRIBUTE_FILE, KAVRO_ENCODING_BSHF_CRYPT, &extra),
            nullptr);
  ASSERT_NE(KAVROArchive::AddListingEntry(other, "d", KAVRO_ATTRIBUTE_DIRECTORY, 0, nullptr), nullptr);
  // Of the two merged entries "B.TXT" falls on the existing "b.txt" and "d" is new, so 6 entries
  // become 7.
  ASSERT_EQ(KAVROArchive::MergeListing(listing, other), 0);
  EXPECT_EQ(listing.GetCount(), 7u);
  const KAVROArchive::EFileName* merged = KAVROArchive::FindListingEntry(listing, "b.txt");
  // Was raw before the merge; the incoming record wins, its extra value included.
  EXPECT_EQ(merged->info.encoding, KAVRO_ENCODING_BSHF_CRYPT);
  EXPECT_EQ(merged->info.extra_value, 42u);
  EXPECT_NE(KAVROArchive::FindListingEntry(listing, "D"), nullptr);
}

// The name is matched as a whole: "kavro_code " with a trailing space is unknown and gives 0.
// Because raw is 0 too, a caller cannot tell an unknown name from "raw" by the code.
TEST(KAVROArchiveDirectories, EncodingNamesIgnoreCaseAndUnknownIsRaw) {
  struct Case {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"KAVRO_CODE", 0x80000010}, {"kavro_code", 0x80000010}, {"Bshf_Crypt", 0x40000000}, {"kavro_crypt", 0xC0000010},
      {"RAW", 0},                 {"zip", 0},                 {"kavro_code ", 0},         {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(base::GetKAVROEncodingCode(c.name), c.code);
  }
  // For the four known codes the two functions undo each other.
  for (uint32_t code : kAllEncodings) EXPECT_EQ(base::GetKAVROEncodingCode(base::GetKAVROEncodingName(code)), code);
  // 0x10 is a bit of two known codes but is no code itself, and the answer is null, not the name
  // of raw.
  EXPECT_EQ(base::GetKAVROEncodingName(0x10), nullptr);
}

TEST(KAVROArchiveDirectories, EntryNamesThatCouldLeaveTheTargetFolderAreUnsafe) {
  // Names as a crafted archive may carry them: each is one stored name.
  const char* unsafe[] = {"",     ".",         "..",          "..\\..\\etc\\passwd", "\\etc\\passwd", "/etc/passwd",
                          "C:x",  "C:\\boot",  "sub/../..",   "a\\b",                "a:stream"};
  // The tree helper would split them at "\": these are listed by hand.
  Listing listing;
  // The listing takes any name as it is. Judging a name before using it on disk is left to the two
  // functions tested below.
  for (const char* name : unsafe) ASSERT_NE(KAVROArchive::AddListingEntry(listing, name, 0, 0, nullptr), nullptr);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  {
    KAVROArchive archive;
    ASSERT_EQ(archive.Open(&file, &listing), 0);
    // Closing without writing an entry still leaves a complete listing, which is enough to carry
    // the names.
    ASSERT_EQ(archive.Close(), 0);
  }
  const ByteVector bytes = FileBytes(file);
  ArchiveReader reader(bytes);
  ASSERT_EQ(reader.open_result, 0);
  const Listing& read = *reader.archive.GetCurrentListing();
  // All names survive the round trip, so the reader neither drops nor rewrites them.
  ASSERT_EQ(read.GetCount(), std::size(unsafe));
  for (uint32_t i = 0; i < read.GetCount(); ++i) {
    SCOPED_TRACE(read.GetAt(i)->GetText());
    EXPECT_FALSE(base::IsSafeArchiveName(read.GetAt(i)->GetText()));
  }

  // A 5C that is the second byte of a character does not count as a separator, and dots are
  // refused only as "." and "..".
  const char* safe[] = {"a.txt", "...", ".hidden", "\x95\x5C.txt", "\x83\x5C", base::AnsiLiteral(u8"名前.png")};
  for (const char* name : safe) EXPECT_TRUE(base::IsSafeArchiveName(name)) << name;

  struct PathCase {
    const char* path;
    bool safe;
  } paths[] = {
      {"image\\bg\\title.pxf", true}, {"image/bg/title.pxf", true}, {"\x95\x5C\\a.txt", true},
      {"image\\..\\..\\x", false},    {"\\abs\\x", false},          {"C:\\x", false},
      {"C:x", false},                 {"a\\\\b", false},            {"a\\", false},
      {"a\\.\\b", false},             {"", false},                  {nullptr, false},
  };
  // A path may contain separators of both kinds, but each component has to pass as a name. Empty
  // components, from a leading, doubled or trailing separator, are refused, as are null and the
  // empty path.
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    EXPECT_EQ(base::IsSafeArchivePath(c.path), c.safe);
  }
}

// ---------------------------------------------------------------------------
// Loading and checking
// ---------------------------------------------------------------------------

// Records the progress calls and aborts with 5 at the call numbered abort_at.
class ProgressArchive : public KAVROArchive {
 public:
  int32_t OnLoadProgress(uint64_t done, uint64_t total) override {
    calls.emplace_back(done, total);
    // The call is added to the list before the comparison, so calls count from 1 and an abort_at
    // of 0 matches none.
    return calls.size() == abort_at ? 5 : 0;
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  size_t abort_at = 0;
};

// The archive reports plain bytes done after each piece of 0x4000. A nonzero result from the
// callback stops the load and becomes the result of the open.
TEST(KAVROArchiveLoading, ProgressIsReportedPerPieceAndItsResultAbortsTheOpen) {
  // Two full pieces and 100 bytes, 32868 in all, so three calls are expected: at 16384, 32768 and
  // 32868.
  const ByteVector data = coder_test::TextBytes(2 * 0x4000 + 100);
  const ByteVector bytes = WriteArchive({{"big", KAVRO_ENCODING_KAVRO_CRYPT, "", data}});
  EMemoryFile input;
  input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ProgressArchive archive;
  ASSERT_EQ(archive.Open(&input, nullptr), 0);

  ASSERT_EQ(archive.OpenEntry("big", nullptr, 0), 0);
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0x4000, data.size()}, {0x8000, data.size()}, {data.size(), data.size()}};
  EXPECT_EQ(archive.calls, expected);
  EXPECT_EQ(archive.CloseFile(), 0);

  archive.calls.clear();
  archive.abort_at = 2;
  // The 5 comes back unchanged, which lets a caller tell its own abort from the 1 of a failed
  // load. No third call follows.
  EXPECT_EQ(archive.OpenEntry("big", nullptr, 0), 5);
  EXPECT_EQ(archive.calls.size(), 2u);
  EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  // Streaming loads nothing, so nothing is reported.
  archive.calls.clear();
  ASSERT_EQ(archive.OpenEntry("big", nullptr, 1), 0);
  EXPECT_TRUE(archive.calls.empty());
  // Without this the load below would be stopped at its second call, because the list of calls is
  // empty again.
  archive.abort_at = 0;
  EXPECT_EQ(ReadEntry(archive, "big", nullptr, 0).data, data);
}

// The phrase itself is not stored for comparison in these tests' view; a wrong one shows through
// the check bytes, once all data has been decoded.
TEST(KAVROArchiveLoading, WrongPassPhraseFailsTheLoadAndTheStreamedClose) {
  const ByteVector data = coder_test::TextBytes(3000);
  for (uint32_t encoding : {KAVRO_ENCODING_BSHF_CRYPT, KAVRO_ENCODING_KAVRO_CRYPT}) {
    SCOPED_TRACE(encoding);
    const ByteVector bytes = WriteArchive({{"secret", encoding, "right", data}});
    ArchiveReader reader(bytes);
    ASSERT_EQ(reader.open_result, 0);
    // "Right" differs only in case: pass phrases are compared exactly, unlike names. Null stands
    // for opening without a phrase.
    for (const char* wrong : {"wrong", "Right", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(wrong != nullptr ? wrong : "(null)");
      EXPECT_EQ(reader.archive.OpenEntry("secret", wrong, 0), 1);
      EXPECT_EQ(reader.archive.GetOpenEntry(), nullptr);
      const ReadResult streamed = ReadEntry(reader.archive, "secret", wrong, 1);
      // A streamed open cannot know yet that the phrase is wrong. It hands out wrong bytes and
      // reports them at the close, so a caller must not rely on streamed data before then.
      EXPECT_EQ(streamed.open, 0);
      EXPECT_NE(streamed.data, data);
      EXPECT_EQ(streamed.close, 1);
    }
    // The failed attempts leave no state behind that would spoil the correct phrase.
    EXPECT_EQ(ReadEntry(reader.archive, "secret", "right", 0).data, data);
    const ReadResult right = ReadEntry(reader.archive, "secret", "right", 1);
    EXPECT_EQ(right.data, data);
    EXPECT_EQ(right.close, 0);
  }
}

// A loaded entry is refused when it is opened, a streamed one when it is closed after reading to
// its end.
TEST(KAVROArchiveLoading, DamagedEntriesAreReportedNeverReturnedAsGood) {
  const ByteVector data = coder_test::TextBytes(4000);
  for (uint32_t encoding : kCodedEncodings) {
    const ByteVector bytes = WriteArchive({{"f", encoding, "", data}});
    const StoredRecord record = RootFileRecord(bytes, "f");
    // The record without its four check bytes, so positions from this value on are the check bytes
    // themselves.
    const size_t coded = record.length - 4;
    // The first and a middle coded byte, and each check byte.
    for (size_t at : {size_t{0}, coded / 2, coded, coded + 1, coded + 2, coded + 3}) {
      // The lowest and the highest bit of the byte, changed one at a time.
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
        SCOPED_TRACE(testing::Message() << "encoding " << encoding << " byte " << at << " flip " << int{flip});
        ByteVector damaged = bytes;
        damaged[record.body + at] ^= flip;
        ArchiveReader reader(damaged);
        // The damage lies in the data, not in the listing, so the archive itself opens.
        ASSERT_EQ(reader.open_result, 0);
        EXPECT_EQ(reader.archive.OpenEntry("f", nullptr, 0), 1);
        const ReadResult streamed = ReadEntry(reader.archive, "f", nullptr, 1);
        EXPECT_EQ(streamed.open, 0);
        EXPECT_EQ(streamed.close, 1);
      }
    }
  }
}

// The check needs all plain bytes, so after 100 of 3000 there is nothing to compare and closing
// returns 0. That 0 says nothing about whether the bytes read were undamaged.
TEST(KAVROArchiveLoading, StreamedEntryClosedBeforeItsEndIsNotChecked) {
  const ByteVector data = coder_test::TextBytes(3000);
  const ByteVector bytes = WriteArchive({{"f", KAVRO_ENCODING_KAVRO_CODE, "", data}});
  ArchiveReader reader(bytes);
  ASSERT_EQ(reader.open_result, 0);
  ASSERT_EQ(reader.archive.OpenEntry("f", nullptr, 1), 0);
  uint8_t head[100];
  ASSERT_EQ(reader.archive.Read(head, sizeof head), sizeof head);
  EXPECT_TRUE(std::equal(head, head + sizeof head, data.begin()));
  EXPECT_EQ(reader.archive.CloseFile(), 0);
}

// ---------------------------------------------------------------------------
// Crafted and broken archives
// ---------------------------------------------------------------------------

// An archive of one root "DirEntry" with the given body and nothing else.
ByteVector ArchiveWithDirEntry(const ByteVector& body) {
  // The header and the record carry lengths that match the body, so whatever fails is due to the
  // body alone.
  Bytes root;
  root.Record("DirEntry", body.size()).Raw(body);
  Bytes file;
  file.ClosedHeader(0x02000400, "KAVRO-Archive file", root.data.size()).Raw(root.data);
  return file.data;
}

// Each length and count inside a listing is a claim that has to be held against the bytes left in
// the record before it is used.
TEST(KAVROArchiveCrafted, DirEntryFieldsAreBoundedByTheirRecord) {
  // Writes the claimed lengths as given but at most 8 bytes of extra block, and the name as
  // passed, so a claim may exceed the content. The result refers to the caller's builder, which
  // allows nested calls to append two entries.
  auto entry = [](Bytes& b, uint32_t extra_length, uint32_t name_length, std::string_view name) -> Bytes& {
    return b.U64(0).U32(0).U32(0).U64(0).U64(0).U32(extra_length).Zeros(std::min<uint32_t>(extra_length, 8))
        .U32(name_length)
        .Raw(name);
  };
  struct Case {
    const char* what;
    ByteVector body;
    int32_t result;
  };
  Bytes good;
  entry(good.U32(1), 3, 2, std::string_view("a\0", 2));
  Bytes two_names_one_count;  // the count may be smaller than what follows
  entry(entry(two_names_one_count.U32(1), 0, 2, std::string_view("a\0", 2)), 0, 2, std::string_view("b\0", 2));
  Bytes count_too_large;
  entry(count_too_large.U32(2), 0, 2, std::string_view("a\0", 2));
  Bytes count_huge;
  // Fails like the count of 2: the record runs out after the first entry, long before the count is
  // reached.
  entry(count_huge.U32(0xFFFFFFFF), 0, 2, std::string_view("a\0", 2));
  Bytes extra_past_end;
  // Claims about 2 GiB of extra data where 8 bytes are written.
  entry(extra_past_end.U32(1), 0x7FFFFFFF, 2, std::string_view("a\0", 2));
  Bytes name_length_zero;
  // A stored name includes its terminating zero, so the shortest valid length is 1.
  entry(name_length_zero.U32(1), 0, 0, "");
  Bytes name_past_end;
  // Close to the top of 32 bits, where adding a position in 32-bit arithmetic would wrap round to
  // a small number.
  entry(name_past_end.U32(1), 0, 0xFFFFFFF0, std::string_view("a\0", 2));
  Bytes name_without_zero;
  // The length fits the record, but the last byte it covers is "b" and not the zero that ends a
  // name.
  entry(name_without_zero.U32(1), 0, 2, "ab");
  Bytes short_entry;
  // Stops after 12 of the 36 fixed bytes of an entry.
  short_entry.U32(1).U64(0).U32(0);
  const Case cases[] = {
      {"good", good.data, 0},
      {"empty directory", Bytes().U32(0).data, 0},
      {"count below the entries", two_names_one_count.data, 0},
      {"no count", {}, 1},
      {"short count", {1, 0}, 1},
      {"count above the entries", count_too_large.data, 1},
      {"count of all ones", count_huge.data, 1},
      {"extra block past the record", extra_past_end.data, 1},
      {"name length 0", name_length_zero.data, 1},
      {"name past the record", name_past_end.data, 1},
      {"name without its zero", name_without_zero.data, 1},
      {"entry cut short", short_entry.data, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteVector bytes = ArchiveWithDirEntry(c.body);
    ArchiveReader reader(bytes);
    EXPECT_EQ(reader.open_result, c.result);
    // After a failed open there is no current listing, not an empty one.
    EXPECT_EQ(reader.archive.GetCurrentListing() != nullptr, c.result == 0);
  }
  // The root record must begin with a "DirEntry".
  Bytes not_dir;
  // The lengths agree, 16 + 4 = 20, and the body would do as an empty listing, so the record's id
  // alone makes the open fail.
  not_dir.ClosedHeader(0x02000400, "KAVRO-Archive file", 20).Record("filedata", 4).U32(0);
  EXPECT_EQ(ArchiveReader(not_dir.data).open_result, 1);
}

// The offset is tested when the entry is opened, not when the archive is: one bad entry leaves the
// rest of the archive usable.
TEST(KAVROArchiveCrafted, OffsetsOutsideTheHoldingRecordOrNeverWrittenFailCleanly) {
  const ByteVector data = coder_test::TextBytes(500);
  const ByteVector bytes = WriteArchive({{"f", KAVRO_ENCODING_KAVRO_CODE, "", data},
                                         {"raw", KAVRO_ENCODING_RAW, "", data},
                                         {"D\\inner", KAVRO_ENCODING_RAW, "", data}});
  const std::vector<StoredEntry> entries = DirEntryAt(bytes, kRootBody);
  // The root body runs to the end of the file, so its length is the file's size without the 64
  // bytes in front.
  const uint64_t root_length = bytes.size() - kRootBody;
  // Each case patches one entry's offset, and the length when given.
  struct Case {
    const char* name;
    uint64_t offset;
    std::optional<uint64_t> length;
    bool opens;
    size_t read;  // bytes read when it opens
  } cases[] = {
      {"f", 0, 0, true, 0},                    // never written, empty
      {"raw", 0, 0, true, 0},
      {"f", 0, std::nullopt, false, 0},        // never written, but claims bytes
      {"f", root_length - 15, std::nullopt, false, 0},
      {"f", root_length, std::nullopt, false, 0},
      {"f", UINT64_MAX - 3, std::nullopt, false, 0},
      {"raw", root_length + 1000, std::nullopt, false, 0},
      {"D", 0, std::nullopt, false, 0},
      {"D", root_length - 8, std::nullopt, false, 0},
      {"D", UINT64_MAX, std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.offset);
    ByteVector patched = bytes;
    const StoredEntry& entry = Named(entries, c.name);
    // The offset field comes after the length (8), the attribute (4) and the encoding (4).
    StoreUint64LE(patched.data() + entry.position + 16, c.offset);
    if (c.length) StoreUint64LE(patched.data() + entry.position, *c.length);
    ArchiveReader reader(patched);
    ASSERT_EQ(reader.open_result, 0);
    KAVROArchive& archive = reader.archive;
    if (entry.attribute != 0) {
      EXPECT_EQ(archive.DescendDirectory(c.name, nullptr), 1);
      // Moving there by path meets the same bad offset as entering the directory directly.
      EXPECT_EQ(archive.OpenFile("D\\inner", nullptr, 0), 1);
    } else {
      for (int32_t streaming : {0, 1}) {
        const ReadResult read = ReadEntry(archive, c.name, nullptr, streaming);
        EXPECT_EQ(read.open == 0, c.opens);
        EXPECT_EQ(read.data.size(), c.read);
      }
      // The names in the table are plain ASCII, so widening each character gives the right UTF-16
      // name.
      const std::u16string wide_name(c.name, c.name + std::strlen(c.name));
      std::unique_ptr<TNLFileObject> relative(archive.OpenRelative(wide_name.c_str(), TNL_FILE_READ));
      // Null also for the unwritten, empty entries that open normally: they have no stored bytes
      // to hand out.
      EXPECT_EQ(relative, nullptr);
    }
    // The other entries still read.
    EXPECT_EQ(ReadEntry(archive, c.name == std::string("f") ? "raw" : "f", nullptr, 0).data, data);
  }
}

// The stored length is just a number in the listing. Taking it as the size of a buffer would let a
// small file ask for gigabytes, so memory has to follow what the data decodes to.
TEST(KAVROArchiveCrafted, PlainLengthsBeyondTheStoredDataFailWithoutAllocatingThem) {
  const ByteVector data = coder_test::TextBytes(500);
  for (uint32_t encoding : kCodedEncodings) {
    const ByteVector bytes = WriteArchive({{"f", encoding, "", data}});
    // Copied, because the vector it comes from is gone after this statement.
    const StoredEntry entry = Named(DirEntryAt(bytes, kRootBody), "f");
    // The first is near the top of 32 bits. The second has 32 low bits of zero and would look like
    // an empty entry if cut to them. The third is the largest value there is.
    for (uint64_t length : {uint64_t{0xFFFFFFF0}, uint64_t{0x100000000}, UINT64_MAX}) {
      SCOPED_TRACE(testing::Message() << "encoding " << encoding << " length " << length);
      ByteVector patched = bytes;
      StoreUint64LE(patched.data() + entry.position, length);
      EMemoryFile input;
      input.Open(patched.data(), static_cast<uint32_t>(patched.size()));
      ProgressArchive archive;
      ASSERT_EQ(archive.Open(&input, nullptr), 0);
      EXPECT_EQ(archive.OpenEntry("f", nullptr, 0), 1);
      // At most the pieces the stored data really decodes to.
      EXPECT_LE(archive.calls.size(), 1u);
      // Streaming follows the stored data and reports it short.
      const ReadResult streamed = ReadEntry(archive, "f", nullptr, 1, 0x10000);
      EXPECT_EQ(streamed.open, 0);
      // The stored data holds 500 plain bytes, so reading has to end on its own, far below the
      // claimed length.
      EXPECT_LT(streamed.data.size(), 0x100000u);
      EXPECT_EQ(streamed.close, 1);
    }
  }
}

TEST(KAVROArchiveCrafted, TruncatedAndCorruptedArchivesNeverYieldWrongData) {
  const std::vector<FileSpec> files = {
      {"a", KAVRO_ENCODING_KAVRO_CODE, "", TextOf("first entry, dictionary coded, a little longer")},
      {"D\\b", KAVRO_ENCODING_BSHF_CRYPT, "", TextOf("second entry, enciphered")},
      {"D\\c", KAVRO_ENCODING_KAVRO_CRYPT, "p", TextOf("third entry, both stages")},
      {"r", KAVRO_ENCODING_RAW, "", TextOf("raw")},
  };
  const ByteVector bytes = WriteArchive(files);
  // Where the root listing ends: header, record header and record body. A file cut before this
  // point cannot be opened.
  const size_t dir_end = kRootBody + 16 + RecordAt(bytes, kRootBody).length;
  std::map<std::string, StoredRecord> records;
  CollectFileRecords(bytes, kRootBody, "", records);
  ASSERT_EQ(records.size(), files.size());

  // Every coded entry that loads must give exactly its bytes. Anything may
  // fail, and nothing may crash.
  auto check = [&](const ByteVector& variant, const std::string& what) {
    ArchiveReader reader(variant);
    // Runs even if the archive did not open, so opening an entry of a failed archive has to fail
    // as well and not touch a missing listing.
    for (const FileSpec& file : files) {
      const ReadResult loaded = ReadEntry(reader.archive, file.path, PassOrNull(file.pass_phrase), 0);
      // Raw entries are left out because they have no check bytes that could reveal a change.
      if (file.encoding != KAVRO_ENCODING_RAW && loaded.open == 0) {
        EXPECT_EQ(loaded.data, file.data) << what;
      }
      // The result is ignored; reading 5 bytes at a time takes the decoder through many short
      // steps on damaged input.
      ReadEntry(reader.archive, file.path, PassOrNull(file.pass_phrase), 1, 5);
    }
  };
  // Tries each length from 0 to one byte short of the whole file.
  for (size_t size = 0; size < bytes.size(); ++size) {
    ByteVector truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    if (size < dir_end) {
      EXPECT_EQ(ArchiveReader(truncated).open_result, 1) << size;
    }
    check(truncated, "cut at " + std::to_string(size));
  }
  // Damage to a coded entry's record, header and check bytes included.
  for (const FileSpec& file : files) {
    // A change in a raw entry would go unnoticed and prove nothing.
    if (file.encoding == KAVRO_ENCODING_RAW) continue;
    const StoredRecord& record = records.at(file.path);
    // Starts 16 bytes before the body, so the record's id and length are damaged too.
    for (size_t at = record.body - 16; at < record.body + record.length; ++at) {
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
        ByteVector corrupted = bytes;
        corrupted[at] ^= flip;
        check(corrupted, file.path + " byte " + std::to_string(at));
      }
    }
  }
  // The listings hold no check value: damage there may change what an
  // entry is, but must never crash.
  for (size_t at = 0; at < bytes.size(); ++at) {
    ByteVector corrupted = bytes;
    // Inverts all bits of one byte at a time over the whole file, the header and the listings
    // included.
    corrupted[at] ^= 0xFF;
    ArchiveReader reader(corrupted);
    for (const FileSpec& file : files) {
      ReadEntry(reader.archive, file.path, PassOrNull(file.pass_phrase), 0);
      ReadEntry(reader.archive, file.path, PassOrNull(file.pass_phrase), 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(KAVROArchiveWriting, UnwrittenEntriesReadAsEmptyAndUnknownNamesAreRefused) {
  // The listing is written when the archive is opened, so an entry left out later is still listed,
  // with length and offset 0.
  Listing listing;
  ASSERT_NE(KAVROArchive::AddListingEntry(listing, "written", 0, KAVRO_ENCODING_KAVRO_CODE, nullptr), nullptr);
  ASSERT_NE(KAVROArchive::AddListingEntry(listing, "skipped", 0, KAVRO_ENCODING_KAVRO_CODE, nullptr), nullptr);
  // The listing accepts an encoding it does not know; the refusal comes when the entry is opened.
  ASSERT_NE(KAVROArchive::AddListingEntry(listing, "odd", 0, 0x12345678, nullptr), nullptr);
  ASSERT_NE(KAVROArchive::AddListingEntry(listing, "dir", KAVRO_ATTRIBUTE_DIRECTORY, 0, nullptr), nullptr);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  KAVROArchive archive;
  ASSERT_EQ(archive.Open(&file, &listing), 0);
  EXPECT_TRUE(archive.IsCreating());
  EXPECT_EQ(archive.OpenEntry("unlisted", nullptr, 0), 1);
  EXPECT_EQ(archive.OpenEntry("odd", nullptr, 0), 1);  // no such encoding
  EXPECT_EQ(archive.OpenEntry("dir", nullptr, 0), 1);
  // Entering needs a directory entry, just as opening needs a file entry.
  EXPECT_EQ(archive.DescendDirectory("written", nullptr), 1);
  // While creating, directories are entered one by one with their listings, so an entry is opened
  // by name in the current directory.
  EXPECT_EQ(archive.OpenFile("written", nullptr, 0), 1);  // paths are for reading
  ASSERT_EQ(archive.OpenEntry("written", nullptr, 0), 0);
  ASSERT_EQ(archive.Write("data", 4), 4u);
  // Closing the archive finishes the entry that is still open, as leaving a directory does.
  ASSERT_EQ(archive.Close(), 0);

  const ByteVector bytes = FileBytes(file);
  const std::vector<StoredEntry> entries = DirEntryAt(bytes, kRootBody);
  EXPECT_EQ(Named(entries, "skipped").offset, 0u);
  EXPECT_EQ(Named(entries, "skipped").length, 0u);
  EXPECT_EQ(Named(entries, "dir").offset, 0u);
  ArchiveReader reader(bytes);
  ASSERT_EQ(reader.open_result, 0);
  EXPECT_EQ(ReadEntry(reader.archive, "written", nullptr, 0).data, TextOf("data"));
  const ReadResult skipped = ReadEntry(reader.archive, "skipped", nullptr, 0);
  // An unwritten file opens as an empty one, because its length of 0 agrees with having no data.
  EXPECT_EQ(skipped.open, 0);
  EXPECT_TRUE(skipped.data.empty());
  // The unknown encoding is refused in reading too, although the entry is empty.
  EXPECT_EQ(reader.archive.OpenEntry("odd", nullptr, 0), 1);
  // A directory without a stored listing has nothing to enter, so unlike an unwritten file it
  // fails.
  EXPECT_EQ(reader.archive.DescendDirectory("dir", nullptr), 1);  // never written
  EXPECT_EQ(reader.archive.Write("x", 1), 0u);                    // no entry: the read-only listing record
}

// The budget limits how many bytes the file takes before writing fails. Each case makes it run out
// at another stage and checks which call reports it.
TEST(KAVROArchiveWriting, WriteFailuresAreReportedNotHidden) {
  const ByteVector data = coder_test::RandomBytes(20000, 9);
  Listing listing;
  ASSERT_NE(KAVROArchive::AddListingEntry(listing, "f", 0, KAVRO_ENCODING_KAVRO_CRYPT, nullptr), nullptr);
  // The header and the listing take 64 + 16 + 4 + 42 bytes.
  struct Case {
    uint64_t budget;
    // The last two values are not compared when the open is expected to fail.
    int32_t open, close_file, close;
  } cases[] = {
      {0, 1, 0, 0},
      {100, 1, 0, 0},
      {2000, 0, 1, 1},
      {UINT64_MAX, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    test::FaultyFile file;
    file.write_budget = c.budget;
    KAVROArchive archive;
    EXPECT_EQ(archive.Open(&file, &listing), c.open);
    if (c.open != 0) continue;
    ASSERT_EQ(archive.OpenEntry("f", nullptr, 0), 0);
    // The count returned is ignored on purpose in this check: the failure has to reach the caller
    // through the close results as well.
    archive.Write(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(archive.CloseFile(), c.close_file);
    EXPECT_EQ(archive.Close(), c.close);
  }
  // A read-only file is read, not created, even with a listing.
  const ByteVector bytes = WriteArchive({{"f", 0, "", data}});
  EMemoryFile input;
  input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  KAVROArchive archive;
  // The file decides the mode. The listing passed in names "f" as enciphered, yet the raw entry
  // reads correctly, so the stored listing is the one in use.
  ASSERT_EQ(archive.Open(&input, &listing), 0);
  EXPECT_FALSE(archive.IsCreating());
  EXPECT_EQ(ReadEntry(archive, "f", nullptr, 0).data, data);
}

}  // namespace
