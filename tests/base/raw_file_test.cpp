/*
 * Runs ERawFile against real files in a scratch directory and compares results, positions, paths
 * and bytes on disk, then checks the path functions on text alone. MakeFile creates the input, the
 * test opens it through ERawFile, and ReadString or ReadWhole shows the outcome through the object
 * or independently of it. Open, SetEndOfFile, AttachDuplicate and the file time calls give 0 for
 * success and 1 for failure. The working directory and time zone belong to the whole process, so
 * CurrentDirectory and JapanTime restore them when their scope ends.
 */
#include "base/raw_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/ansi.h"
#include "base/file_path.h"
#include "base/memory_file.h"
#include "platform/file.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Shrinks the buffer to the count that Read reports, so a short read shows as a shorter string and
// a failed one as an empty string: five bytes asked at position 9 of ten give one character.
std::string ReadString(TNLFileObject& file, uint32_t count) {
  std::string bytes(count, '\0');
  bytes.resize(file.Read(bytes.data(), count));
  return bytes;
}

// Changes the current directory for a test and puts it back.
class CurrentDirectory {
 public:
  // The old directory is saved by the initializer before the change. In a test body this object is
  // destroyed before the fixture's m_scratch, so the process has left the scratch directory by
  // then.
  explicit CurrentDirectory(const fs::path& to) : m_before(fs::current_path()) { fs::current_path(to); }
  ~CurrentDirectory() { fs::current_path(m_before); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  fs::path m_before;
};

class RawFileTest : public testing::Test {
 protected:
  // canonical resolves symbolic links, so this text can be compared with full paths built from the
  // current directory, which the system reports with links resolved.
  fs::path Scratch() const { return fs::canonical(m_scratch.path()); }
  // A file of the scratch directory, made with the given bytes.
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    const fs::path path = Scratch() / name;
    fs::create_directories(path.parent_path());
    WriteWhole(path, bytes);
    return path.string();
  }

  test::ScratchDirectory m_scratch{"brisel_raw_file_"};
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(RawFileTest, OpenFailsForBadNamesAndMissingFiles) {
  MakeFile("present.txt", "x");
  const std::string missing = (Scratch() / "missing.txt").string();
  const std::string in_missing_folder = (Scratch() / "nowhere" / "a.txt").string();
  const std::string folder = Scratch().string();
  const std::string present = (Scratch() / "present.txt").string();
  struct Case {
    const char* what;
    const char* path;
    uint32_t flags;
  } const cases[] = {
      {"null path", nullptr, TNL_FILE_READ},
      {"empty path", "", TNL_FILE_READ},
      {"drive letter", "C:\\present.txt", TNL_FILE_READ},
      {"drive letter, relative", "A:present.txt", TNL_FILE_CREATE | TNL_FILE_WRITE},
      {"missing file", missing.c_str(), TNL_FILE_READ | TNL_FILE_SHARE_READ},
      {"missing folder on create", in_missing_folder.c_str(), TNL_FILE_CREATE | TNL_FILE_WRITE},
      {"a folder", folder.c_str(), TNL_FILE_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERawFile file;
    // Something open before is closed by the failed open.
    ASSERT_EQ(file.Open(present.c_str(), TNL_FILE_READ), 0);
    EXPECT_EQ(file.Open(c.path, c.flags), 1);
    EXPECT_EQ(file.GetOpenFlags(), 0u);
    EXPECT_EQ(file.GetHandle(), nullptr);
    char byte;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
  }
}

TEST_F(RawFileTest, CreateTruncatesAndOpenExistingKeeps) {
  const std::string path = MakeFile("data.bin", "old contents");
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ | TNL_FILE_SHARE_READ), 0);
  EXPECT_EQ(file.GetOpenFlags(), uint32_t{TNL_FILE_READ | TNL_FILE_SHARE_READ});
  EXPECT_EQ(file.GetLength(), 12u);
  EXPECT_EQ(file.Write("no", 2), 0u) << "opened for reading only";
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_CREATE | TNL_FILE_WRITE), 0);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.Write("new", 3), 3u);
  char byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u) << "opened for writing only";
  file.Close();
  EXPECT_EQ(file.GetOpenFlags(), 0u);
  EXPECT_EQ(ReadWhole(path), "new");
  EXPECT_EQ(file.GetFilePath().Compare(path.c_str()), 0) << "the path stays after Close";
}

TEST_F(RawFileTest, FullPathIsAbsoluteAndLexical) {
  MakeFile("sub/a.txt", "a");
  CurrentDirectory here(Scratch());
  struct Case {
    const char* name;
    const char* expected_tail;
  } const cases[] = {
      {"sub\\a.txt", "/sub/a.txt"},
      {"./sub/../sub/./a.txt", "/sub/a.txt"},
      {"sub\\\\a.txt", "/sub/a.txt"},
      {"SUB\\A.TXT", "/SUB/A.TXT"},  // as named, though it resolves to sub/a.txt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERawFile file;
    ASSERT_EQ(file.Open(c.name, TNL_FILE_READ), 0);
    // The path is worked out on the text: backslashes become slashes, "." and ".." are removed and
    // doubled separators merge, so "./sub/../sub/./a.txt" ends in "/sub/a.txt". The letter case
    // stays as it was given.
    EXPECT_EQ(std::string(file.GetFilePath().GetText()), Scratch().string() + c.expected_tail);
    EXPECT_STREQ(file.GetFileName(), fs::path(c.expected_tail).filename().c_str());
    EXPECT_EQ(ReadString(file, 10), "a");
  }
}

TEST_F(RawFileTest, APathOf300CharactersOpensAndIsKeptWhole) {
  std::string relative;
  while (Scratch().string().size() + relative.size() < 260) relative += "folder_of_some_length/";
  // The extra 1 is the slash joined in below. With a scratch path of 30 characters the loop adds
  // eleven folders of 22, and 300 - 30 - 242 - 1 leaves a name of 27. The length is spread over
  // folders because common file systems limit a single name to 255 bytes.
  relative += std::string(300 - Scratch().string().size() - relative.size() - 1, 'n');
  const std::string path = Scratch().string() + "/" + relative;
  ASSERT_EQ(path.size(), 300u);
  fs::create_directories(fs::path(path).parent_path());
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_CREATE | TNL_FILE_WRITE | TNL_FILE_READ), 0);
  EXPECT_EQ(file.GetFilePath().GetLength(), 300u);
  EXPECT_EQ(std::string(file.GetFilePath().GetText()), path);
  EXPECT_EQ(std::string(file.GetFileName()), fs::path(path).filename().string());
  EXPECT_EQ(file.Write("long", 4), 4u);
  file.Close();
  EXPECT_EQ(ReadWhole(path), "long");
}

TEST_F(RawFileTest, ADoubleByteCharacterWithA5CSecondByteIsNoSeparator) {
  // U+8868 is 0x95 0x5C in code page 932.
  char16_t wide[2] = {};
  if (tnlAnsiToWide("\x95\x5C", 2, wide, 2) != 1 || wide[0] != u'\u8868') {
    GTEST_SKIP() << "the code page 932 conversion is not in place";
  }
  // On disk the name is UTF-8, while Open below receives code page 932 bytes, so it finds the file
  // only by converting.
  const std::string folder_utf8 = reinterpret_cast<const char*>(u8"\u8868");
  MakeFile(folder_utf8 + "/" + folder_utf8 + ".txt", "kanji");
  CurrentDirectory here(Scratch());
  ERawFile file;
  // The bytes are 95 5C 5C 95 5C and then ".txt". Just the middle 5C is a separator; the other two
  // end a character. Splitting at each 5C byte would cut both names after 95.
  ASSERT_EQ(file.Open("\x95\x5C\\\x95\x5C.txt", TNL_FILE_READ), 0);
  EXPECT_EQ(ReadString(file, 10), "kanji");
  EXPECT_STREQ(file.GetFileName(), "\x95\x5C.txt");
  EXPECT_EQ(std::string(file.GetFilePath().GetText()), Scratch().string() + "/\x95\x5C/\x95\x5C.txt");
  std::unique_ptr<TNLFileObject> same(file.OpenRelative(u"\u8868.txt", TNL_FILE_READ));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(ReadString(*same, 10), "kanji");
}

// ---------------------------------------------------------------------------
// Positions and lengths

TEST_F(RawFileTest, SeekTable) {
  const std::string path = MakeFile("seek.bin", "0123456789");
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ), 0);
  // The rows run in order on one open file, since TNL_SEEK_CURRENT starts where the row before
  // stopped: 4, then 4 + 2 = 6, then 10 - 3 = 7, and 7 - 8 would be -1. A result of 0 can mean
  // failure or the start of the file, so position_after is needed to tell them apart.
  struct Case {
    int32_t distance;
    int32_t origin;
    uint32_t result;
    uint32_t position_after;
  } const cases[] = {
      {4, TNL_SEEK_BEGIN, 4, 4},
      {2, TNL_SEEK_CURRENT, 6, 6},
      {-3, TNL_SEEK_END, 7, 7},
      {-8, TNL_SEEK_CURRENT, 0, 7},  // before the start: failure, the position stays
      {20, TNL_SEEK_BEGIN, 20, 20},  // beyond the end is allowed
      {1, 3, 0, 20},                 // no such origin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << "/" << c.origin);
    EXPECT_EQ(file.Seek(c.distance, c.origin), c.result);
    EXPECT_EQ(file.GetPosition(), c.position_after);
  }
  char byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  file.Seek(9, TNL_SEEK_BEGIN);
  EXPECT_EQ(ReadString(file, 5), "9");
}

TEST_F(RawFileTest, AllOnesIsARealLengthAndPosition) {
  ERawFile file;
  // Seeking to 0xFFFFFFFE and writing one byte makes the length 0xFFFFFFFF. Windows file calls use
  // that 32-bit value to report an error, so code that takes it for a failure would break the
  // length, position and seek checks here.
  ASSERT_EQ(file.Open((Scratch() / "sparse.bin").c_str(), TNL_FILE_CREATE | TNL_FILE_READ | TNL_FILE_WRITE), 0);
  // A sparse file: only the last byte is stored.
  ASSERT_EQ(file.SeekLarge(0xFFFFFFFE, TNL_SEEK_BEGIN), 0xFFFFFFFEu);
  ASSERT_EQ(file.Write("!", 1), 1u);
  EXPECT_EQ(file.GetLength(), 0xFFFFFFFFu);
  EXPECT_EQ(file.GetLargeLength(), 0xFFFFFFFFu);
  EXPECT_EQ(file.GetPosition(), 0xFFFFFFFFu);
  EXPECT_EQ(file.Seek(0, TNL_SEEK_END), 0xFFFFFFFFu);
  EXPECT_EQ(file.Seek(-1, TNL_SEEK_END), 0xFFFFFFFEu);
  char byte = 0;
  EXPECT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, '!');
  // One byte more: the 32-bit forms give the low bits, the large ones all.
  ASSERT_EQ(file.Write("?", 1), 1u);
  // The read left the position at 0xFFFFFFFF, so the second byte makes the length 0x100000000. Its
  // low 32 bits are all zero, hence GetLength gives 0 for a file that is not empty.
  EXPECT_EQ(file.GetLargeLength(), 0x100000000u);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.GetLargePosition(), 0x100000000u);
  EXPECT_EQ(file.SeekLarge(-0x100000000 + 5, TNL_SEEK_CURRENT), 5u);
  EXPECT_EQ(file.SeekLarge(-1, TNL_SEEK_BEGIN), 0u) << "failure";
  EXPECT_EQ(file.GetLargePosition(), 5u);
  file.SeekLarge(0x100000001, TNL_SEEK_BEGIN);
  EXPECT_EQ(file.GetPosition(), 1u);
}

TEST_F(RawFileTest, SetEndOfFileCutsAtThePosition) {
  const std::string path = MakeFile("cut.bin", "0123456789");
  ERawFile file;
  EXPECT_EQ(file.SetEndOfFile(), 1) << "nothing open";
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ), 0);
  file.Seek(4, TNL_SEEK_BEGIN);
  EXPECT_EQ(file.SetEndOfFile(), 1) << "not writable";
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ | TNL_FILE_WRITE), 0);
  file.Seek(4, TNL_SEEK_BEGIN);
  EXPECT_EQ(file.SetEndOfFile(), 0);
  EXPECT_EQ(file.GetLength(), 4u);
  // Position 6 is past the new end at 4, so here the call lengthens the file and the gap reads as
  // zeros. The expected string states its size, as it would otherwise end at the first zero byte.
  file.Seek(6, TNL_SEEK_BEGIN);
  EXPECT_EQ(file.SetEndOfFile(), 0);
  file.Close();
  EXPECT_EQ(ReadWhole(path), std::string("0123\0\0", 6));
}

// ---------------------------------------------------------------------------
// Duplicates and relative names

TEST_F(RawFileTest, DuplicateByNameHasItsOwnPosition) {
  const std::string path = MakeFile("dup.bin", "0123456789");
  ERawFile source;
  ASSERT_EQ(source.Open(path.c_str(), TNL_FILE_READ | TNL_FILE_WRITE), 0);
  source.Seek(4, TNL_SEEK_BEGIN);
  std::unique_ptr<TNLFileObject> copy(source.Duplicate());
  ASSERT_NE(copy, nullptr);
  ERawFile* raw = CastToERawFile(copy.get());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->GetFilePath().Compare(source.GetFilePath().GetText()), 0);
  EXPECT_STREQ(raw->GetFileName(), "dup.bin");
  EXPECT_NE(raw->GetFileName(), source.GetFileName()) << "points into the copy's own path";
  EXPECT_EQ(raw->GetOpenFlags(), source.GetOpenFlags());
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(ReadString(*copy, 3), "012");
  EXPECT_EQ(ReadString(source, 2), "45");
  // The copy has read three bytes, so the "x" replaces the 3 at offset 3 and its position becomes
  // 4. That is why its next read gives "456", while the source has moved from 4 to 6 through its
  // own read.
  EXPECT_EQ(copy->Write("x", 1), 1u) << "writable as the source";
  EXPECT_EQ(source.GetPosition(), 6u);
  source.Close();
  EXPECT_EQ(ReadString(*copy, 3), "456") << "the copy outlives the source's handle";
}

TEST_F(RawFileTest, DuplicateOfAnAttachedHandleSharesThePosition) {
  const std::string path = MakeFile("shared.bin", "0123456789");
  ERawFile source;
  ASSERT_EQ(source.Open(path.c_str(), TNL_FILE_READ | TNL_FILE_WRITE), 0);
  ERawFile attached;
  // attached gets a handle but no path, so its own Duplicate can't reopen by name. All three
  // objects then move one position: the seek sets 2, the copy reads "234" and leaves 5, attached
  // reads "56" and leaves 7.
  ASSERT_EQ(attached.AttachDuplicate(source.GetHandle(), TNL_FILE_READ), 0);
  EXPECT_EQ(attached.GetFilePath().GetLength(), 0u);
  EXPECT_STREQ(attached.GetFileName(), "");
  EXPECT_EQ(attached.GetOpenFlags(), uint32_t{TNL_FILE_READ});
  EXPECT_EQ(attached.Write("no", 2), 0u) << "attached for reading only";
  source.Seek(2, TNL_SEEK_BEGIN);
  EXPECT_EQ(attached.GetPosition(), 2u);
  std::unique_ptr<TNLFileObject> copy(attached.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ReadString(*copy, 3), "234");
  EXPECT_EQ(source.GetPosition(), 5u);
  EXPECT_EQ(ReadString(attached, 2), "56");
  EXPECT_EQ(copy->GetPosition(), 7u);

  // More access than the handle has, or no handle, fails.
  ERawFile reader;
  ASSERT_EQ(reader.Open(path.c_str(), TNL_FILE_READ), 0);
  EXPECT_EQ(attached.AttachDuplicate(reader.GetHandle(), TNL_FILE_READ | TNL_FILE_WRITE), 1);
  EXPECT_EQ(attached.GetOpenFlags(), 0u);
  EXPECT_EQ(attached.GetHandle(), nullptr);
  EXPECT_EQ(attached.AttachDuplicate(nullptr, TNL_FILE_READ), 1);
  ERawFile closed;
  EXPECT_EQ(closed.Duplicate(), nullptr);
}

TEST_F(RawFileTest, AWriteOnlyFileIsDuplicatedThroughItsHandle) {
  ERawFile source;
  ASSERT_EQ(source.Open((Scratch() / "log.txt").c_str(), TNL_FILE_CREATE | TNL_FILE_WRITE), 0);
  ASSERT_EQ(source.Write("abc", 3), 3u);
  std::unique_ptr<TNLFileObject> copy(source.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPosition(), 3u) << "shares the handle: a reopen would start at 0";
  // Continues at the shared position 3. With a position of its own starting at 0, "def" would
  // overwrite "abc". The file is then read while both objects are open, so the writes must already
  // have reached it.
  EXPECT_EQ(copy->Write("def", 3), 3u);
  EXPECT_EQ(source.GetPosition(), 6u);
  EXPECT_EQ(ReadWhole(Scratch() / "log.txt"), "abcdef");
}

TEST_F(RawFileTest, OpenRelativeResolvesAgainstTheFilesFolder) {
  const std::string path = MakeFile("game/data/main.txt", "main");
  MakeFile("game/data/b.txt", "b");
  MakeFile("game/data/sub/c.txt", "c");
  MakeFile("game/d.txt", "d");
  MakeFile("root.txt", "root");
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ), 0);
  const std::u16string from_root = u"/" + fs::relative(Scratch() / "root.txt", "/").u16string();
  struct Case {
    const char16_t* name;
    const char* contents;  // null: fails
  } const cases[] = {
      {u"b.txt", "b"},     {u"B.TXT", "b"},       {u"sub\\c.txt", "c"},    {u"sub/c.txt", "c"},
      {u"..\\d.txt", "d"}, {u"missing", nullptr}, {u"D:\\d.txt", nullptr}, {from_root.c_str(), "root"},
  };
  // The current directory is left alone here, so the relative names have to resolve from
  // game/data: "..\d.txt" reaches game/d.txt. "B.TXT" finds b.txt despite its letter case, and a
  // name with a drive letter fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.name).string());
    std::unique_ptr<TNLFileObject> other(file.OpenRelative(c.name, TNL_FILE_READ));
    if (c.contents == nullptr) {
      EXPECT_EQ(other, nullptr);
      continue;
    }
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->GetClassName(), "ERawFile");
    EXPECT_EQ(ReadString(*other, 10), c.contents);
  }
  std::unique_ptr<TNLFileObject> made(file.OpenRelative(u"new.txt", TNL_FILE_CREATE | TNL_FILE_WRITE));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Write("n", 1), 1u);
  made.reset();
  EXPECT_EQ(ReadWhole(Scratch() / "game/data/new.txt"), "n");
}

TEST(RawFileCast, OnlyRawFilesCast) {
  ERawFile raw;
  EMemoryFile memory;
  EXPECT_EQ(CastToERawFile(&raw), &raw);
  EXPECT_EQ(CastToERawFile(&memory), nullptr);
  EXPECT_EQ(CastToERawFile(nullptr), nullptr);
  EXPECT_EQ(raw.IsKindOf("TNLFileObject"), 1);
  EXPECT_STREQ(raw.GetClassName(), "ERawFile");
}

// ---------------------------------------------------------------------------
// File times

// Puts the process in a time zone for a test: Japan, nine hours ahead of
// UTC the year round.
class JapanTime {
 public:
  JapanTime() {
    const char* before = getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer from getenv. m_had is
    // kept apart from the text, since an empty TZ and an unset TZ are different states and the
    // destructor has to bring back the right one.
    if (before != nullptr) m_before = before;
    m_had = before != nullptr;
    // In the POSIX form the sign counts westward, so "JST-9" is nine hours east of UTC. tzset
    // makes the C library read the new value.
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  ~JapanTime() {
    if (m_had) {
      setenv("TZ", m_before.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  JapanTime(const JapanTime&) = delete;
  JapanTime& operator=(const JapanTime&) = delete;

 private:
  std::string m_before;
  bool m_had = false;
};

// The weekday is compared too, so an expected time must carry the right one.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

TEST_F(RawFileTest, FileTimesAreSetAndReadInLocalTime) {
  JapanTime zone;
  const std::string path = MakeFile("times.txt", "t");
  ERawFile file;
  SYSTEMTIME any{};
  EXPECT_EQ(file.GetFileTime(&any, nullptr, nullptr), 1) << "nothing open";
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ | TNL_FILE_WRITE), 0);
  // 2021-03-04 was a Thursday, 1999-12-31 a Friday.
  const SYSTEMTIME write_time{2021, 3, 4, 4, 5, 6, 7, 890};
  const SYSTEMTIME access_time{1999, 12, 5, 31, 23, 59, 58, 1};
  ASSERT_EQ(file.SetFileTime(nullptr, &access_time, &write_time), 0);
  SYSTEMTIME creation{}, access{}, written{};
  ASSERT_EQ(file.GetFileTime(&creation, &access, &written), 0);
  EXPECT_TRUE(SameTime(written, write_time));
  EXPECT_TRUE(SameTime(access, access_time));
  EXPECT_GE(creation.wYear, 1601);

  // The file system holds UTC: nine hours earlier, the day before.
  using namespace std::chrono;
  const sys_days day = year{2021} / 3 / 3;
  const auto expected_utc = day + hours{20} + minutes{6} + seconds{7} + milliseconds{890};
  // last_write_time uses the file clock, whose epoch may differ from the system clock's, so it is
  // converted first. The local 05:06:07.890 less nine hours is 20:06:07.890.
  const auto stored = file_clock::to_sys(fs::last_write_time(path));
  EXPECT_EQ(duration_cast<milliseconds>(stored.time_since_epoch()), expected_utc.time_since_epoch());

  // Setting only one time leaves the other.
  const SYSTEMTIME later{2022, 1, 0, 2, 3, 4, 5, 6};
  ASSERT_EQ(file.SetFileTime(nullptr, nullptr, &later), 0);
  ASSERT_EQ(file.GetFileTime(nullptr, &access, &written), 0);
  EXPECT_TRUE(SameTime(access, access_time));
  EXPECT_EQ(written.wYear, 2022);
  EXPECT_EQ(written.wDayOfWeek, 0) << "2022-01-02 was a Sunday";
}

TEST_F(RawFileTest, InvalidTimesAreRefused) {
  const std::string path = MakeFile("times.txt", "t");
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ | TNL_FILE_WRITE), 0);
  const auto before = fs::last_write_time(path);
  // Each row breaks one rule: 29 February in a common year, month 13, day 0, hour 24, minute 60,
  // 1000 milliseconds, and a year before 1601, where Windows file times begin. The weekday plays
  // no part: the leap day below was a Saturday, yet its 0 is accepted.
  const SYSTEMTIME invalid[] = {
      {2021, 2, 0, 29, 0, 0, 0, 0},  {2021, 13, 0, 1, 0, 0, 0, 0}, {2021, 1, 0, 0, 0, 0, 0, 0},
      {2021, 1, 0, 1, 24, 0, 0, 0},  {2021, 1, 0, 1, 0, 60, 0, 0}, {2021, 1, 0, 1, 0, 0, 0, 1000},
      {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& time : invalid) {
    SCOPED_TRACE(testing::Message() << time.wYear << "-" << time.wMonth << "-" << time.wDay);
    EXPECT_EQ(file.SetFileTime(nullptr, nullptr, &time), 1);
    EXPECT_EQ(file.SetFileTime(&time, nullptr, nullptr), 1) << "the creation time is checked too";
  }
  EXPECT_EQ(fs::last_write_time(path), before);
  const SYSTEMTIME leap_day{2020, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_EQ(file.SetFileTime(nullptr, nullptr, &leap_day), 0);
}

// Every operation takes the file's lock, the cut and the file times too: a
// thread that holds it keeps the others out.
TEST_F(RawFileTest, CutAndFileTimesWaitForTheLock) {
  const std::string path = MakeFile("locked.txt", "0123456789");
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ | TNL_FILE_WRITE), 0);
  // Shared by two rows: GetFileTime overwrites it with the file's creation time and SetFileTime
  // then writes that value back as the last write time. Each thread is joined before the next
  // starts, so the two never touch it at once.
  SYSTEMTIME time{2020, 5, 0, 6, 7, 8, 9, 10};
  struct Case {
    const char* what;
    std::function<int32_t()> operation;
  } const cases[] = {
      {"SetEndOfFile", [&] { return file.SetEndOfFile(); }},
      {"GetFileTime", [&] { return file.GetFileTime(&time, nullptr, nullptr); }},
      {"SetFileTime", [&] { return file.SetFileTime(nullptr, nullptr, &time); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> done{false};
    file.Lock();
    std::thread other([&] {
      EXPECT_EQ(c.operation(), 0);
      done = true;
    });
    // Gives the thread time to reach the lock. A slow start does not fail the check, since done
    // stays false. Only EXPECT is used until the join: an ASSERT would return with the thread
    // still joinable, and its destructor would end the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "ran while another thread held the lock";
    // Unlock has to come before join, or both threads would wait for each other.
    file.Unlock();
    other.join();
    EXPECT_TRUE(done);
  }
}

// ---------------------------------------------------------------------------
// Path functions

TEST(FilePath, CombineTable) {
  // A ":" before the first separator makes the path replace the base. A leading separator keeps
  // just the base's drive, if it has one. Other paths are appended, with no second separator if
  // the base already ends in one. An empty or null path gives the base.
  struct Case {
    const char16_t* base;
    const char16_t* path;
    const char16_t* result;
  } const cases[] = {
      {u"C:\\game\\data", u"a.txt", u"C:\\game\\data\\a.txt"},
      {u"C:\\game\\data", u"\\b.txt", u"C:\\b.txt"},
      {u"C:\\game\\data", u"/b.txt", u"C:/b.txt"},
      {u"C:\\game\\data", u"D:\\c.txt", u"D:\\c.txt"},
      {u"C:\\game\\data", u"D:c.txt", u"D:c.txt"},
      {u"C:\\game\\data", u"sub/x", u"C:\\game\\data\\sub/x"},
      {u"C:\\game\\data", u"sub\\x:y", u"C:\\game\\data\\sub\\x:y"},  // the ":" comes after a separator
      {u"C:\\game\\data", u"", u"C:\\game\\data"},
      {u"C:\\game\\data", nullptr, u"C:\\game\\data"},
      {u"", u"a.txt", u"a.txt"},
      {u"C:\\game\\", u"a.txt", u"C:\\game\\a.txt"},
      {u"/home/game/", u"a.txt", u"/home/game/a.txt"},
      {u"/home/game", u"\\a.txt", u"\\a.txt"},  // no drive to keep
  };
  for (const Case& c : cases) {
    EWideString base(c.base);
    EWideString result(u"old");
    tnlCombineFilePath(base, result, c.path);
    EXPECT_EQ(result.Compare(c.result), 0)
        << fs::path(c.base).string() << " + " << (c.path != nullptr ? fs::path(c.path).string() : "(null)");
  }
  // With one object as both, clearing or writing the result before the base has been read would
  // lose "C:\game".
  EWideString same(u"C:\\game");
  tnlCombineFilePath(same, same, u"a.txt");
  EXPECT_EQ(same.Compare(u"C:\\game\\a.txt"), 0) << "the result may be the base";
}

TEST(FilePath, WideDrive) {
  // The drive is the text through the first ":", not limited to one letter, as "ab:" shows,
  // provided no separator comes before it; otherwise it is empty, as for "a/b:c".
  struct Case {
    const char16_t* path;
    const char16_t* drive;
  } const cases[] = {
      {u"C:\\x", u"C:"}, {u"\\x", u""}, {u"abc", u""}, {u"", u""}, {u"ab:c\\d", u"ab:"}, {u"a/b:c", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EWideString(c.path).GetFileDrive().Compare(c.drive), 0) << fs::path(c.path).string();
  }
}

}  // namespace
