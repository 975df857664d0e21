/*
 * These tests check the file layer's names, opening, positions, times, directory changes and
 * wildcard search against what std::filesystem and the standard streams see of the same scratch
 * directory. Names are asked for in other letter cases and with backslashes, and the results are
 * compared with the spelling on disk. Put and Listing go around the layer on purpose, so a stale
 * view of a directory inside it would show. Error variables often start at a value the call must
 * overwrite. The tests count on a file system that tells letter cases apart.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileDisposition;
using platform::FileError;
using platform::FileFind;
using platform::FindData;
using platform::kFileAccessRead;
using platform::kFileAccessReadWrite;
using platform::kFileAccessWrite;
using platform::SeekOrigin;

// A fresh directory per test, written and read back through the standard
// library so the layer under test is checked against an independent view.
class FileTest : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process. TearDown runs before the fixture's members
  // are destroyed, so the process has left the scratch directory by the time scratch_ goes away.
  void SetUp() override { saved_directory_ = fs::current_path(); }
  void TearDown() override { fs::current_path(saved_directory_); }

  // On POSIX a backslash is an ordinary character to std::filesystem, so it reaches the layer
  // under test unchanged.
  std::string At(const std::string& relative) const { return (root_ / relative).string(); }

  // Makes missing parent directories first, since a stream cannot. The temporary stream closes at
  // the end of its statement, so the bytes are in the file when Put returns. An existing file is
  // replaced.
  void Put(const std::string& relative, const std::string& contents) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << contents;
  }

  // A file that cannot be opened also reads as an empty string, so comparing with "" does not
  // prove that the file exists.
  std::string Contents(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Everything the file holds from its position on.
  static std::string ReadRest(File& file) {
    std::string out;
    char buffer[256];
    // A read of 0 bytes ends the loop, be it the end of the file or a refused read. Longer
    // contents come in pieces of up to 256 bytes.
    for (size_t got; (got = file.Read(buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    return out;
  }

  // Lists one level, directories included. The iterator's order is unspecified, so the names are
  // sorted in byte order, which puts capitals before small letters.
  std::vector<std::string> Listing(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / relative)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Has to stand before root_, which is initialised from it; members are initialised in the order
  // of their declaration.
  test::ScratchDirectory scratch_{"brisel_file_"};
  const fs::path& root_ = scratch_.path();
  fs::path saved_directory_;
};

// ---- names ----

TEST_F(FileTest, OpensThroughAnyLetterCaseAndEitherSeparator) {
  Put("data/sub/file.txt", "lower");
  // The last spelling walks into sub, back out through "..", in again as SUB, then over "." and a
  // doubled separator, and still ends at the same file.
  for (const char* name : {"data/sub/file.txt", "Data\\SUB\\File.TXT", "DATA/sub/FILE.txt", "data\\Sub/file.TXT",
                           "data\\sub\\..\\SUB\\.\\\\file.txt"}) {
    SCOPED_TRACE(name);
    FileError error = FileError::Other;
    auto file = File::Open(At(name), kFileAccessRead, FileDisposition::OpenExisting, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(error, FileError::None);
    EXPECT_EQ(ReadRest(*file), "lower");
    // The path reported is the spelling on disk with forward slashes, not the one asked for.
    EXPECT_EQ(file->GetPath(), At("data/sub/file.txt"));
  }
}

TEST_F(FileTest, LettersBeyondAsciiCompareWithoutCase) {
  struct Case {
    const char* on_disk;
    const char* asked;
  };
  const Case cases[] = {
      {"Äpfel", "äPFEL"},    // Latin-1
      {"Łódź", "łÓDŹ"},      // Latin Extended-A, both pairings
      {"ΑΒΓ", "αβγ"},        // Greek
      {"Жук", "жУК"},        // Cyrillic
      {"ＡＢＣ", "ａｂｃ"},  // full-width Latin
      {"表", "表"},          // code page 932 0x95 0x5C: no separator inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_disk);
    Put(std::string(c.on_disk) + "/x.txt", c.on_disk);
    // Both the folder and the file are asked for in the other case and joined by a backslash, so
    // each part has to be matched on its own.
    EXPECT_EQ(platform::ResolvePath(At(std::string(c.asked) + "\\X.TXT")), At(std::string(c.on_disk) + "/x.txt"));
  }
  // Letters without a case partner stay distinct.
  Put("ı/x.txt", "dotless");
  // The name comes back as given. Were the dotless letter folded to I, the existing folder would
  // be found and its spelling returned.
  EXPECT_EQ(platform::ResolvePath(At("I/x.txt")), At("I/x.txt"));
}

TEST_F(FileTest, MissingPartsKeepTheGivenSpellingBelowTheExistingOnes) {
  Put("data/sub/file.txt", "");
  // DATA and SUB exist and take their spelling from the disk. New does not, so it and what follows
  // keep their letters, and only the separators change.
  EXPECT_EQ(platform::ResolvePath(At("DATA\\SUB\\New\\Thing.txt")), At("data/sub/New/Thing.txt"));

  auto file = File::Open(At("DATA\\Sub\\Made.txt"), kFileAccessWrite, FileDisposition::CreateNew);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("abc", 3), 3u);
  // Closes the handle before the contents are read back through the standard library.
  file.reset();
  EXPECT_EQ(Contents("data/sub/Made.txt"), "abc");
  // The file went into the existing data folder; a second folder named DATA would be listed here.
  EXPECT_EQ(Listing(""), std::vector<std::string>{"data"});
  // Now there, it is found whatever the case.
  EXPECT_NE(File::Open(At("data/sub/MADE.TXT"), kFileAccessRead, FileDisposition::OpenExisting), nullptr);
}

TEST_F(FileTest, AnEntryWithTheExactSpellingWinsOverOtherCases) {
  // The two names differ in case alone and have to be two separate files for this test to mean
  // anything.
  Put("dir/Name.txt", "capital");
  Put("dir/name.txt", "small");
  auto exact = File::Open(At("dir/name.txt"), kFileAccessRead, FileDisposition::OpenExisting);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(ReadRest(*exact), "small");
  // Neither spelled so: the first in byte order ("N" < "n").
  auto folded = File::Open(At("DIR/NAME.TXT"), kFileAccessRead, FileDisposition::OpenExisting);
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(ReadRest(*folded), "capital");
}

TEST_F(FileTest, IndexSeesEntriesMadeOutsideTheLayer) {
  Put("dir/first.txt", "1");
  // Makes the layer look into the directory before it changes. The entries below then come and go
  // without its help, and a listing kept from this lookup would be out of date.
  ASSERT_NE(File::Open(At("DIR/FIRST.TXT"), kFileAccessRead, FileDisposition::OpenExisting), nullptr);
  Put("dir/Late.txt", "2");
  auto late = File::Open(At("DIR/LATE.TXT"), kFileAccessRead, FileDisposition::OpenExisting);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(ReadRest(*late), "2");
  // Both halves of a rename are checked: the old name must stop matching and the new one must
  // start to.
  fs::rename(root_ / "dir/Late.txt", root_ / "dir/Moved.txt");
  EXPECT_EQ(File::Open(At("DIR/LATE.TXT"), kFileAccessRead, FileDisposition::OpenExisting), nullptr);
  EXPECT_NE(File::Open(At("DIR/MOVED.TXT"), kFileAccessRead, FileDisposition::OpenExisting), nullptr);
}

TEST_F(FileTest, IndexFollowsTheLayersOwnChanges) {
  Put("dir/keep.txt", "");
  ASSERT_NE(File::Open(At("DIR/KEEP.TXT"), kFileAccessRead, FileDisposition::OpenExisting), nullptr);
  // The returned handle is a temporary, closed at the end of the statement, and leaves an empty
  // file behind.
  ASSERT_NE(File::Open(At("Dir/Fresh.txt"), kFileAccessWrite, FileDisposition::CreateNew), nullptr);
  EXPECT_NE(File::Open(At("DIR/FRESH.TXT"), kFileAccessRead, FileDisposition::OpenExisting), nullptr);
  // The source is found whatever its case, while the last part of the target keeps the letters
  // given here, as the listing below shows.
  ASSERT_TRUE(platform::MoveFile(At("dir/FRESH.txt"), At("DIR/Renamed.txt")));
  EXPECT_EQ(Listing("dir"), (std::vector<std::string>{"Renamed.txt", "keep.txt"}));
  FileError error = FileError::None;
  EXPECT_EQ(File::Open(At("DIR/FRESH.TXT"), kFileAccessRead, FileDisposition::OpenExisting, &error), nullptr);
  EXPECT_EQ(error, FileError::NotFound);
  ASSERT_TRUE(platform::DeleteFile(At("dir/RENAMED.TXT")));
  EXPECT_EQ(File::Open(At("DIR/renamed.txt"), kFileAccessRead, FileDisposition::OpenExisting, &error), nullptr);
  EXPECT_EQ(error, FileError::NotFound);
  EXPECT_EQ(Listing("dir"), std::vector<std::string>{"keep.txt"});
}

// ---- opening ----

TEST_F(FileTest, DispositionsDecideWhatHappensToExistingAndMissingFiles) {
  // One row is one open. A null contents means that the open must fail, and otherwise it is what
  // can be read from the start afterwards.
  struct Case {
    FileDisposition disposition;
    bool exists_before;
    FileError error;
    const char* contents;  // read after opening, when it opened
  };
  const Case cases[] = {
      {FileDisposition::CreateNew, false, FileError::None, ""},
      {FileDisposition::CreateNew, true, FileError::AlreadyExists, nullptr},
      {FileDisposition::CreateAlways, false, FileError::None, ""},
      {FileDisposition::CreateAlways, true, FileError::None, ""},
      {FileDisposition::OpenExisting, false, FileError::NotFound, nullptr},
      {FileDisposition::OpenExisting, true, FileError::None, "old"},
      {FileDisposition::OpenAlways, false, FileError::None, ""},
      {FileDisposition::OpenAlways, true, FileError::None, "old"},
      {FileDisposition::TruncateExisting, false, FileError::NotFound, nullptr},
      {FileDisposition::TruncateExisting, true, FileError::None, ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.disposition) << (c.exists_before ? " existing" : " missing"));
    // A name of its own for each row keeps the rows apart. The file of round 1, case1.bin, is used
    // again after the loop.
    const std::string name = "case" + std::to_string(round++) + ".bin";
    if (c.exists_before) Put(name, "old");
    FileError error = FileError::Other;
    // Asked in another case, to see the disposition meet the file that is there.
    std::string asked = name;
    asked[0] = 'C';
    auto file = File::Open(At(asked), kFileAccessReadWrite, c.disposition, &error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(file != nullptr, c.contents != nullptr);
    if (file == nullptr) {
      // A failed open must leave the disk as it was: no file made where there was none, and none
      // removed.
      EXPECT_EQ(fs::exists(root_ / name), c.exists_before);
      continue;
    }
    EXPECT_EQ(ReadRest(*file), c.contents);
    // An existing file keeps its small c, and a new one gets the capital asked for. Round 3 opens
    // case3.bin, while round 2 makes Case2.bin.
    EXPECT_EQ(file->GetPath(), At(c.exists_before ? name : asked));
  }
  FileError error = FileError::None;
  // OpenAlways makes a missing file but not a missing directory, and the error tells the two
  // apart.
  EXPECT_EQ(File::Open(At("nowhere/x.bin"), kFileAccessWrite, FileDisposition::OpenAlways, &error), nullptr);
  EXPECT_EQ(error, FileError::PathNotFound);
  // Truncating needs write access. The file still holds "old" because the CreateNew row was
  // refused, and the refusal here must come before anything is cut.
  EXPECT_EQ(File::Open(At("case1.bin"), kFileAccessRead, FileDisposition::TruncateExisting, &error), nullptr);
  EXPECT_EQ(error, FileError::AccessDenied);
  EXPECT_EQ(Contents("case1.bin"), "old");
  EXPECT_EQ(File::Open("", kFileAccessRead, FileDisposition::OpenExisting, &error), nullptr);
  EXPECT_EQ(error, FileError::InvalidName);
  // A NUL inside would cut the name short: case1.bin exists, this is not it.
  EXPECT_EQ(
      File::Open(At("case1.bin") + std::string(1, '\0') + "x", kFileAccessRead, FileDisposition::OpenExisting, &error),
      nullptr);
  EXPECT_EQ(error, FileError::InvalidName);
}

TEST_F(FileTest, HandlesDoOnlyWhatTheirAccessAllows) {
  Put("data.bin", "0123456789");
  auto reader = File::Open(At("data.bin"), kFileAccessRead, FileDisposition::OpenExisting);
  ASSERT_NE(reader, nullptr);
  // A write the access does not allow reports 0 bytes written, and the read further down does the
  // same.
  EXPECT_EQ(reader->Write("x", 1), 0u);
  EXPECT_FALSE(reader->SetEndOfFile());
  auto writer = File::Open(At("data.bin"), kFileAccessWrite, FileDisposition::OpenExisting);
  ASSERT_NE(writer, nullptr);
  char byte = 0;
  EXPECT_EQ(writer->Read(&byte, 1), 0u);
  // Creating without any access still makes (and empties) the file.
  ASSERT_NE(File::Open(At("data.bin"), 0, FileDisposition::CreateAlways), nullptr);
  EXPECT_EQ(Contents("data.bin"), "");
}

TEST_F(FileTest, ADirectoryIsNoFile) {
  fs::create_directories(root_ / "folder");
  FileError error = FileError::None;
  // The name is matched without case first and only then refused, so the error is IsDirectory and
  // not NotFound.
  EXPECT_EQ(File::Open(At("FOLDER"), kFileAccessRead, FileDisposition::OpenExisting, &error), nullptr);
  EXPECT_EQ(error, FileError::IsDirectory);
  EXPECT_FALSE(platform::DeleteFile(At("folder"), &error));
  EXPECT_EQ(error, FileError::IsDirectory);
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
}

// ---- positions and lengths ----

TEST_F(FileTest, SeeksAndGrowsPastFourGibibytesOnASparseFile) {
  // 5 GiB and 3 bytes, or 0x140000003. Cut to 32 bits it would be 0x40000003, so an offset
  // squeezed through a 32-bit type lands in the wrong place and fails the checks.
  constexpr uint64_t kFar = (uint64_t{5} << 30) + 3;
  auto file = File::Open(At("sparse.bin"), kFileAccessReadWrite, FileDisposition::CreateNew);
  ASSERT_NE(file, nullptr);
  // Seeking past the end is allowed and writes nothing. It is the write after it that makes the
  // file longer.
  EXPECT_EQ(file->Seek(static_cast<int64_t>(kFar), SeekOrigin::Begin), kFar);
  ASSERT_EQ(file->Write("tail", 4), 4u);
  EXPECT_EQ(file->GetLength(), kFar + 4);
  EXPECT_EQ(file->GetPosition(), kFar + 4);
  // Offsets from the end count from the length: kFar + 4 less 4 is kFar, the first byte of "tail".
  EXPECT_EQ(file->Seek(-4, SeekOrigin::End), kFar);
  char tail[4] = {};
  ASSERT_EQ(file->Read(tail, 4), 4u);
  EXPECT_EQ(std::string(tail, 4), "tail");
  // Reading the tail left the position at kFar + 4. The offset takes all of that back and adds 4
  // GiB, so the seek lands exactly on 0x100000000, the first position that needs more than 32
  // bits.
  EXPECT_EQ(file->Seek(-static_cast<int64_t>(kFar) - 4 + 0x100000000, SeekOrigin::Current), 0x100000000u);
  char hole = 1;
  // The bytes skipped by the first seek read as zero. This one moves the position to 0x100000001,
  // which the refused seek below must leave alone.
  ASSERT_EQ(file->Read(&hole, 1), 1u);
  EXPECT_EQ(hole, 0);
  // A position before the start is refused and the old one kept.
  EXPECT_EQ(file->Seek(-1, SeekOrigin::Begin), std::nullopt);
  EXPECT_EQ(file->GetPosition(), 0x100000001u);
  EXPECT_EQ(fs::file_size(root_ / "sparse.bin"), kFar + 4);
}

TEST_F(FileTest, SetEndOfFileCutsOrExtendsAtThePosition) {
  auto file = File::Open(At("cut.bin"), kFileAccessReadWrite, FileDisposition::CreateNew);
  ASSERT_NE(file, nullptr);
  const std::string hundred(100, 'a');
  ASSERT_EQ(file->Write(hundred.data(), hundred.size()), 100u);
  // Moves back from 100 to 40, so that the next call cuts off the last 60 bytes and leaves the
  // position where the file now ends.
  ASSERT_EQ(file->Seek(40, SeekOrigin::Begin), 40u);
  ASSERT_TRUE(file->SetEndOfFile());
  EXPECT_EQ(file->GetLength(), 40u);
  EXPECT_EQ(file->GetPosition(), 40u);
  // Now 160 bytes past the end. SetEndOfFile makes the file reach the position, and the gap from
  // 40 to 200 is filled with zeros.
  ASSERT_EQ(file->Seek(200, SeekOrigin::Begin), 200u);
  ASSERT_TRUE(file->SetEndOfFile());
  EXPECT_EQ(Contents("cut.bin"), std::string(40, 'a') + std::string(160, '\0'));
}

TEST_F(FileTest, ADuplicateSharesThePosition) {
  Put("shared.bin", "abcdef");
  auto file = File::Open(At("shared.bin"), kFileAccessRead, FileDisposition::OpenExisting);
  ASSERT_NE(file, nullptr);
  auto copy = file->Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPath(), file->GetPath());
  char two[2];
  // Two bytes read through the copy move the original as well, since both handles stand for one
  // open file with one position.
  ASSERT_EQ(copy->Read(two, 2), 2u);
  EXPECT_EQ(file->GetPosition(), 2u);
  // Closing the copy must not close the original, which goes on reading at the third byte.
  copy.reset();
  EXPECT_EQ(ReadRest(*file), "cdef");
}

TEST_F(FileTest, TimesRoundTripInFileTimeUnits) {
  auto file = File::Open(At("timed.bin"), kFileAccessReadWrite, FileDisposition::CreateNew);
  ASSERT_NE(file, nullptr);
  const auto times = file->GetTimes();
  ASSERT_TRUE(times.has_value());
  // A new file was written just now: the same instant as the system clock,
  // counted from 1601 in units of 100 ns.
  const auto since_1970 =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // 11644473600 seconds lie between the start of 1601 and that of 1970. For since_1970 = 0 the
  // result is 116444736000000000, the same number as write below.
  const int64_t now = (since_1970 + 11644473600) * 10'000'000;
  // The file's time and the clock are read at different moments, so up to ten minutes of
  // difference are let through.
  EXPECT_LT(std::abs(static_cast<int64_t>(times->last_write) - now), int64_t{600} * 10'000'000);

  // The last seven digits, 1234567, are 0.1234567 of a second. They must come back unchanged, so
  // whole seconds or microseconds would not be precise enough.
  const uint64_t access = 126'000'000'001'234'567;  // 2000-04-14, with a fraction of a second
  const uint64_t write = 116'444'736'000'000'000;   // 1970-01-01 itself
  // Passed along to show that a creation time does not make the call fail. The checks below
  // compare the access and write times alone.
  const uint64_t creation = 5;
  ASSERT_TRUE(file->SetTimes(&creation, &access, &write));
  auto after = file->GetTimes();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->last_access, access);
  EXPECT_EQ(after->last_write, write);
  // Counted from 1970 this is -1644473600 seconds, so the conversion has to cope with negative
  // times.
  const uint64_t older = 100'000'000'000'000'000;  // before 1970: 1917
  // A null pointer leaves that time as it is, which is why the access time is expected unchanged.
  ASSERT_TRUE(file->SetTimes(nullptr, nullptr, &older));
  after = file->GetTimes();
  EXPECT_EQ(after->last_access, access);
  EXPECT_EQ(after->last_write, older);
}

// ---- deleting, renaming, directories ----

TEST_F(FileTest, MoveFileRenamesButNeverReplaces) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  fs::create_directories(root_ / "Sub");
  FileError error = FileError::None;
  // Both names match existing files in another case, so the target counts as taken although no
  // entry is spelled B.txt.
  EXPECT_FALSE(platform::MoveFile(At("A.TXT"), At("B.txt"), &error));
  EXPECT_EQ(error, FileError::AlreadyExists);
  EXPECT_EQ(Contents("a.txt"), "a");
  EXPECT_EQ(Contents("b.txt"), "b");

  // The same file in new letters.
  ASSERT_TRUE(platform::MoveFile(At("a.txt"), At("A.TXT"), &error));
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"A.TXT", "Sub", "b.txt"}));

  // On disk the source is now A.TXT and the folder Sub; both are found through other spellings.
  ASSERT_TRUE(platform::MoveFile(At("a.txt"), At("sub\\moved.txt")));
  EXPECT_EQ(Contents("Sub/moved.txt"), "a");
  // Directories can be renamed too. The open below goes through the new name and would fail if the
  // layer still held on to the old one.
  ASSERT_TRUE(platform::MoveFile(At("SUB"), At("Renamed")));
  EXPECT_EQ(Contents("Renamed/moved.txt"), "a");
  EXPECT_NE(File::Open(At("renamed/MOVED.txt"), kFileAccessRead, FileDisposition::OpenExisting), nullptr);

  EXPECT_FALSE(platform::MoveFile(At("gone.txt"), At("c.txt"), &error));
  EXPECT_EQ(error, FileError::NotFound);
  // A missing source gives NotFound, a missing target directory PathNotFound, and the source stays
  // in place.
  EXPECT_FALSE(platform::MoveFile(At("b.txt"), At("nowhere/b.txt"), &error));
  EXPECT_EQ(error, FileError::PathNotFound);
  EXPECT_EQ(Contents("b.txt"), "b");
}

TEST_F(FileTest, DeleteFileRemovesOnlyWhatIsThere) {
  Put("doomed.txt", "x");
  FileError error = FileError::Other;
  ASSERT_TRUE(platform::DeleteFile(At("DOOMED.TXT"), &error));
  EXPECT_EQ(error, FileError::None);
  EXPECT_FALSE(fs::exists(root_ / "doomed.txt"));
  EXPECT_FALSE(platform::DeleteFile(At("doomed.txt"), &error));
  EXPECT_EQ(error, FileError::NotFound);
  // When the directory itself is missing the error is PathNotFound, unlike the missing file in an
  // existing directory above.
  EXPECT_FALSE(platform::DeleteFile(At("no/doomed.txt"), &error));
  EXPECT_EQ(error, FileError::PathNotFound);
}

TEST_F(FileTest, DirectoriesAreMadeOneAtATimeAndRemovedWhenEmpty) {
  FileError error = FileError::None;
  ASSERT_TRUE(platform::CreateDirectory(At("Saves"), &error));
  // A folder that differs in case alone is the same folder, so this is refused and no second one
  // is made.
  EXPECT_FALSE(platform::CreateDirectory(At("saves"), &error));
  EXPECT_EQ(error, FileError::AlreadyExists);
  // Parents are not made along the way: "missing" has to exist before its child can.
  EXPECT_FALSE(platform::CreateDirectory(At("missing\\child"), &error));
  EXPECT_EQ(error, FileError::PathNotFound);
  ASSERT_TRUE(platform::CreateDirectory(At("SAVES\\Slot1")));
  EXPECT_TRUE(fs::is_directory(root_ / "Saves/Slot1"));
  // Written around the layer, so RemoveDirectory has to notice an entry that the layer did not
  // make.
  Put("Saves/Slot1/data.sav", "x");
  EXPECT_FALSE(platform::RemoveDirectory(At("saves/slot1"), &error));
  EXPECT_EQ(error, FileError::NotEmpty);
  ASSERT_TRUE(platform::DeleteFile(At("saves/slot1/DATA.SAV")));
  ASSERT_TRUE(platform::RemoveDirectory(At("saves/slot1")));
  EXPECT_FALSE(fs::exists(root_ / "Saves/Slot1"));
  EXPECT_FALSE(platform::RemoveDirectory(At("saves/slot1"), &error));
  EXPECT_EQ(error, FileError::NotFound);
  // Made again under another spelling, it is found under that one.
  ASSERT_TRUE(platform::CreateDirectory(At("saves/SLOT1")));
  EXPECT_EQ(Listing("Saves"), std::vector<std::string>{"SLOT1"});
}

TEST_F(FileTest, RelativeNamesStartFromTheCurrentDirectory) {
  Put("game/data/file.txt", "here");
  // Changes the directory of the whole process; TearDown puts the old one back.
  ASSERT_TRUE(platform::SetCurrentDirectory(At("GAME\\Data")));
  EXPECT_EQ(platform::GetCurrentDirectory(), At("game/data"));
  auto file = File::Open("FILE.TXT", kFileAccessRead, FileDisposition::OpenExisting);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadRest(*file), "here");
  // From game/data the ".." leads to game, and DATA is then matched to the data folder on disk.
  EXPECT_EQ(platform::ResolvePath("..\\DATA\\file.txt"), At("game/data/file.txt"));
  FileError error = FileError::None;
  EXPECT_FALSE(platform::SetCurrentDirectory(At("nowhere"), &error));
  EXPECT_EQ(error, FileError::NotFound);
}

// ---- find ----

TEST_F(FileTest, FindMatchesWildcardsWithoutRegardToCase) {
  Put("dir/a.txt", "abc");
  Put("dir/B.TXT", "");
  Put("dir/ab.txt", "");
  Put("dir/c.bin", "");
  Put("dir/README", "");
  Put("dir/Sub/inner.txt", "");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // Names are expected sorted without regard to case, with "." before letters, so a.txt comes
  // before ab.txt and B.TXT after both. As on Windows, "*.*" also takes names without a dot, and
  // "readme.*" matches README. The search stays in one directory: Sub/inner.txt never appears.
  const Case cases[] = {
      {"*.txt", {"a.txt", "ab.txt", "B.TXT"}},
      {"*.TXT", {"a.txt", "ab.txt", "B.TXT"}},
      {"?.txt", {"a.txt", "B.TXT"}},
      {"a*", {"a.txt", "ab.txt"}},
      {"*b*", {"ab.txt", "B.TXT", "c.bin", "Sub"}},
      {"*.*", {"a.txt", "ab.txt", "B.TXT", "c.bin", "README", "Sub"}},
      {"*", {"a.txt", "ab.txt", "B.TXT", "c.bin", "README", "Sub"}},
      {"readme.*", {"README"}},
      {"SUB", {"Sub"}},
      {"*.none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FindData data;
    FileError error = FileError::Other;
    auto find = FileFind::First(At(std::string("DIR\\") + c.pattern), data, &error);
    std::vector<std::string> names;
    if (find != nullptr) {
      // First has already filled data with the first match, so the name is taken before Next is
      // asked for another.
      do names.push_back(data.name);
      while (find->Next(data));
    }
    EXPECT_EQ(names, c.names);
    // A pattern without a match gives no search object and NotFound, not an empty search.
    EXPECT_EQ(error, c.names.empty() ? FileError::NotFound : FileError::None);
  }
}

TEST_F(FileTest, FindReportsKindSizeAndTimes) {
  Put("dir/a.txt", "abc");
  fs::create_directories(root_ / "dir/Sub");
  FindData data;
  auto find = FileFind::First(At("dir/*"), data);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(data.name, "a.txt");
  EXPECT_EQ(data.size, 3u);
  EXPECT_EQ(data.attributes, platform::kFileAttributeNormal);
  auto file = File::Open(At("dir/a.txt"), kFileAccessRead, FileDisposition::OpenExisting);
  ASSERT_NE(file, nullptr);
  // The time from the search and the one from an open handle must agree to the last unit.
  EXPECT_EQ(data.times.last_write, file->GetTimes()->last_write);
  ASSERT_TRUE(find->Next(data));
  EXPECT_EQ(data.name, "Sub");
  // Only the directory bit is checked, so other attributes may be set beside it; the plain file
  // above is compared as a whole.
  EXPECT_EQ(data.attributes & platform::kFileAttributeDirectory, platform::kFileAttributeDirectory);
  EXPECT_FALSE(find->Next(data));

  FileError error = FileError::None;
  EXPECT_EQ(FileFind::First(At("missing\\*"), data, &error), nullptr);
  EXPECT_EQ(error, FileError::PathNotFound);
  // The directory exists, but nothing follows the separator, so there is no pattern to search for.
  EXPECT_EQ(FileFind::First(At("dir\\"), data, &error), nullptr);
  EXPECT_EQ(error, FileError::InvalidName);
}

}  // namespace
