/*
 * Checks how an environment finds and opens files, and how plug-in modules are loaded, attached to
 * a context and called. A read tries the archives and search folders in the order they were added
 * and then the save directory, a lower-case address goes to the network client, and a write lands
 * in the save directory unless other directories are accepted. The tests build real archives and
 * folders in a scratch directory and give files of the same name different texts, so the text read
 * back tells which source answered. The module tests join an environment to a context and load a
 * plug-in library whose own counters show when it was attached and detached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/kavro_archive.h"
#include "base/memory_file.h"
#include "base/raw_file.h"
#include "base/utf8.h"
#include "script/environment.h"
#include "script/plugin_module.h"
#include "support/scratch_directory.h"
#include "vm_fixture.h"

namespace {

namespace fs = std::filesystem;

// Returns a temporary: a pointer taken from it with GetText is good only until the end of the full
// expression, which is enough for the calls below.
EWideString Wide(const std::string& utf8) { return EWideString(base::Utf8ToUtf16(utf8).c_str()); }

void WriteText(const fs::path& path, const std::string& text) {
  // Creates the folders on the way, because ofstream does not. Binary mode keeps the bytes as
  // given on any platform.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that does not exist reads as an empty string, so a comparison with the expected text
// fails instead of crashing.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything a file object holds, from its start; "<null>" for no file.
std::string ReadAll(TNLFileObject* file) {
  if (file == nullptr) return "<null>";
  std::string text(file->GetLength(), '\0');
  // A file object may come with its position at the end, as those of FakeNetwork do after being
  // written.
  file->Seek(0, TNL_SEEK_BEGIN);
  // The text is cut to the number of bytes really read, so a short read shows up as a shorter text
  // and not as trailing zeros.
  text.resize(file->Read(text.data(), static_cast<uint32_t>(text.size())));
  return text;
}

// An archive on disk with raw entries of the given names and texts.
void WriteArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files,
                  const char* pass_phrase = nullptr) {
  // The archive is built in two rounds: all names go into a listing first, the archive is opened
  // with it, and then each entry is opened by name and filled.
  KAVROArchive::Listing listing;
  for (const auto& [name, text] : files) {
    // A pass phrase has to be used in both rounds: here it selects the enciphered encoding, and
    // OpenEntry below takes the phrase itself. A failed ASSERT leaves only this helper, so the
    // calling test goes on.
    ASSERT_NE(KAVROArchive::AddListingEntry(listing, name.c_str(), KAVRO_ATTRIBUTE_FILE,
                                            pass_phrase != nullptr ? KAVRO_ENCODING_KAVRO_CRYPT : KAVRO_ENCODING_RAW,
                                            nullptr),
              nullptr);
  }
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_CREATE | TNL_FILE_READ | TNL_FILE_WRITE), 0);
  KAVROArchive archive;
  ASSERT_EQ(archive.Open(&file, &listing), 0);
  for (const auto& [name, text] : files) {
    ASSERT_EQ(archive.OpenEntry(name.c_str(), pass_phrase, 0), 0);
    ASSERT_EQ(archive.Write(text.data(), static_cast<uint32_t>(text.size())), text.size());
    // One entry is open at a time, so each is closed before the next one is opened.
    ASSERT_EQ(archive.CloseFile(), 0);
  }
  // The archive works on the file through a pointer, so it is closed while the file object,
  // declared before it, still exists.
  ASSERT_EQ(archive.Close(), 0);
}

// A network client that answers with the address it was asked for.
struct FakeNetwork {
  // Static because the client is a table of plain function pointers that carry no object. It
  // therefore keeps its content between tests until TearDown clears it.
  static inline std::vector<std::string> calls;
  static TNLFileObject* Answer(const std::string& what) {
    calls.push_back(what);
    // The returned file holds the request as its content, and the caller owns it.
    auto* file = new EMemoryFile;
    file->Create(0);
    file->Write(what.data(), static_cast<uint32_t>(what.size()));
    return file;
  }
  static TNLFileObject* Http(const char* address) { return Answer(std::string("http ") + address); }
  static TNLFileObject* Ftp(const char* address) { return Answer(std::string("ftp ") + address); }
  static TNLObject* Session(const char* cache, uint32_t size) {
    calls.push_back("session " + base::AnsiToUtf8(cache) + " " + std::to_string(size));
    // The object is never used as a file: Https ignores its session, so any object that is not
    // null will do.
    return new EMemoryFile;
  }
  static TNLFileObject* Https(TNLObject*, const char* address) { return Answer(std::string("https ") + address); }
  // The functions are matched to the table's fields by position, so their order here must follow
  // that of EVSNetworkClient.
  static constexpr EVSNetworkClient kClient{Http, Ftp, Session, Https};
};

class FileOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path().string();
    // both.txt exists in the archive and in the folder F with different texts, which makes the
    // order of the sources visible.
    WriteArchive(scratch.path() / "a.kav", {{"both.txt", "both from A"}, {"only_a.txt", "only A"}});
    WriteText(scratch.path() / "F" / "both.txt", "both from F");
    WriteText(scratch.path() / "F" / "only_f.txt", "only F");
    WriteText(scratch.path() / "save" / "saved.txt", "saved");
    // Lies beside the sources and the save directory, not in them, so reading "outside" means that
    // a path got out.
    WriteText(scratch.path() / "secret.txt", "outside");
    environment.SetSaveDirectory((root + "/save").c_str());
    // The archive is added before the folder, so it becomes source 0 and wins for names that both
    // hold.
    ASSERT_EQ(environment.AddArchive(Wide(root + "\\a.kav").GetText(), nullptr), 0);
    ASSERT_EQ(environment.AddSearchPath(Wide(root + "\\F\\").GetText()), 0);
  }
  void TearDown() override {
    // The client is set for the whole process and not for one environment, so it must not reach
    // the next test.
    script::SetNetworkClient(nullptr);
    FakeNetwork::calls.clear();
  }
  std::string Open(const std::string& name, uint32_t flags = TNL_FILE_READ) {
    std::unique_ptr<TNLFileObject> file(environment.OpenFile(name.c_str(), flags));
    return ReadAll(file.get());
  }

  // Members are destroyed in reverse order, so the environment goes before the scratch directory
  // in which its open archive lies.
  test::ScratchDirectory scratch{"file_opener_"};
  std::string root;
  EVSEnvironment environment;
};

TEST_F(FileOpenerTest, SourcesInTheirOrderThenTheSaveDirectory) {
  struct Case {
    const char* name;
    const char* content;
  };
  // Names are found whatever their letter case, in the folder as well as in the archive, even
  // where the file system tells the cases apart. The empty name must open nothing, not the folder
  // itself.
  const Case cases[] = {
      {"both.txt", "both from A"}, {"BOTH.TXT", "both from A"}, {"only_f.txt", "only F"}, {"Only_F.TXT", "only F"},
      {"saved.txt", "saved"},      {"nowhere.txt", "<null>"},   {"", "<null>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Open(c.name), c.content) << c.name;
  // A file from the archive can reach its neighbours through the source.
  std::unique_ptr<TNLFileObject> file(environment.OpenFile("only_a.txt", TNL_FILE_READ));
  ASSERT_NE(file, nullptr);
  // The container is the environment's own source object, not a copy, and OpenRelative uses it to
  // look up names next to the file.
  EXPECT_EQ(file->GetContainer(), environment.GetFileSource(0));
  std::unique_ptr<TNLFileObject> sibling(file->OpenRelative(u"both.txt", TNL_FILE_READ));
  EXPECT_NE(sibling, nullptr);
  // The same archive again, in other letters, is not added twice.
  std::string upper = root + "\\A.KAV";
  // Adding a known archive answers 0 like a success, so only the count, still the archive and the
  // folder, shows that nothing was added.
  EXPECT_EQ(environment.AddArchive(Wide(upper).GetText(), nullptr), 0);
  EXPECT_EQ(environment.GetFileSourceCount(), 2u);
}

TEST_F(FileOpenerTest, ThreadsOpenEntriesOfOneArchiveAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop changes it while threads start. The rest
    // is captured by reference, which holds because the threads are joined before those variables
    // go.
    threads.emplace_back([&, t] {
      const char* name = t % 2 == 0 ? "both.txt" : "only_a.txt";
      const std::string expected = t % 2 == 0 ? "both from A" : "only A";
      for (int k = 0; k < 50; ++k) {
        // All four threads read through the same archive, two per entry. If they shared one read
        // position without a lock, some of the 200 reads would return the wrong bytes.
        std::unique_ptr<TNLFileObject> file(environment.OpenFile(name, TNL_FILE_READ));
        if (ReadAll(file.get()) != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FileOpenerTest, EnciphersEntriesWithTheSourcesPassPhrase) {
  WriteArchive(scratch.path() / "k.kav", {{"locked.txt", "hidden text"}}, "phrase");
  EVSEnvironment keyed;
  // The phrase is not checked when the archive is added, so a wrong one still gives 0.
  ASSERT_EQ(keyed.AddArchive(Wide(root + "/k.kav").GetText(), "wrong"), 0);
  // The second call also returns 0 but does not replace the phrase, so the entry stays unreadable;
  // a new environment is needed to use the right one.
  ASSERT_EQ(keyed.AddArchive(Wide(root + "/k.kav").GetText(), "phrase"), 0);  // the same path: kept once
  std::unique_ptr<TNLFileObject> file(keyed.OpenFile("locked.txt", TNL_FILE_READ));
  EXPECT_NE(ReadAll(file.get()), "hidden text");
  EVSEnvironment right;
  ASSERT_EQ(right.AddArchive(Wide(root + "/k.kav").GetText(), "phrase"), 0);
  std::unique_ptr<TNLFileObject> opened(right.OpenFile("locked.txt", TNL_FILE_READ));
  EXPECT_EQ(ReadAll(opened.get()), "hidden text");
}

TEST_F(FileOpenerTest, AddressesGoToTheNetworkClientWithCaseSensitivePrefixes) {
  // Without a network client an address opens nothing, and never a file.
  WriteText(scratch.path() / "save" / "host", "a file named like the host");
  // The save directory now holds a file named host. If an address were shortened to its last part
  // as a full path is, that file would be opened here.
  EXPECT_EQ(Open("http://host"), "<null>");
  EXPECT_EQ(Open("ftp://host"), "<null>");
  EXPECT_EQ(Open("https://host"), "<null>");

  script::SetNetworkClient(&FakeNetwork::kClient);
  EXPECT_EQ(Open("http://example.org/a.pxf"), "http http://example.org/a.pxf");
  EXPECT_EQ(Open("ftp://example.org/b"), "ftp ftp://example.org/b");
  EXPECT_EQ(Open("https://example.org/c"), "https https://example.org/c");
  EXPECT_EQ(Open("https://example.org/d"), "https https://example.org/d");
  EXPECT_NE(environment.GetInternetSession(), nullptr);
  // One session for every https address, caching under the save directory.
  const std::vector<std::string> expected = {"http http://example.org/a.pxf", "ftp ftp://example.org/b",
                                             "session " + root + "/save\\temp 1048576", "https https://example.org/c",
                                             "https https://example.org/d"};
  // The session appears once, right before the first https request: it is made when it is first
  // needed and then reused. Http and ftp requests do without it.
  EXPECT_EQ(FakeNetwork::calls, expected);
  // Capital letters make a file name: the sources, then the save directory.
  FakeNetwork::calls.clear();
  // The prefixes are compared exactly, so this is treated as a path with folders and shortened to
  // host, which is found in the save directory.
  EXPECT_EQ(Open("HTTP://host"), "a file named like the host");
  EXPECT_TRUE(FakeNetwork::calls.empty());
  environment.Reset();
  EXPECT_EQ(environment.GetInternetSession(), nullptr);
}

TEST_F(FileOpenerTest, WritesStayInTheSaveDirectory) {
  const uint32_t create = TNL_FILE_CREATE | TNL_FILE_WRITE;
  struct Case {
    const char* name;
    const char* lands;  // under the scratch folder; null: refused
  };
  // A relative name keeps its folders below the save directory, while one with a drive, a leading
  // slash or an address prefix keeps only its last part. Dots are resolved on the way: a, then b,
  // then back up, leaves a/c.txt. A name that climbs above the start is refused; in the second
  // refused row sub and the first step up cancel out, and the next step leaves the directory.
  const Case cases[] = {
      {"out.txt", "save/out.txt"},
      {"C:\\other\\save.dat", "save/save.dat"},
      {"/tmp/elsewhere/x.dat", "save/x.dat"},
      {"sub\\dir\\f.txt", "save/sub/dir/f.txt"},
      {"a\\.\\b\\..\\c.txt", "save/a/c.txt"},
      {"..\\..\\escape.dat", nullptr},
      {"sub\\..\\..\\escape2.dat", nullptr},
      {"../escape3.dat", nullptr},
      {"http://host/w.dat", "save/w.dat"},  // writing never goes to the network
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the create flag the missing folders, such as sub/dir, are made along with the file.
    std::unique_ptr<TNLFileObject> file(environment.OpenFile(c.name, create));
    if (c.lands == nullptr) {
      EXPECT_EQ(file, nullptr);
      continue;
    }
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("w", 1), 1u);
    // The file is closed before it is read back through another stream, so that nothing is left in
    // a buffer.
    file.reset();
    EXPECT_EQ(ReadText(scratch.path() / c.lands), "w");
  }
  EXPECT_FALSE(fs::exists(scratch.path() / "escape.dat"));
  EXPECT_FALSE(fs::exists(scratch.path() / "escape2.dat"));
  EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "escape3.dat"));
  // Without the create flag missing folders stay missing.
  EXPECT_EQ(environment.OpenFile("new\\g.txt", TNL_FILE_WRITE), nullptr);
  EXPECT_FALSE(fs::exists(scratch.path() / "save" / "new"));

  // Accepting other directories, the given path is used.
  environment.SetAcceptOtherDirectories(true);
  const std::string other = root + "/other/save.dat";
  std::unique_ptr<TNLFileObject> file(environment.OpenFile(other.c_str(), create));
  ASSERT_NE(file, nullptr);
  file.reset();
  EXPECT_TRUE(fs::exists(other));
  // A relative name still starts at the save directory when other directories are accepted; now it
  // may climb out, so the file lands one level above.
  std::unique_ptr<TNLFileObject> up(environment.OpenFile("..\\up.dat", create));
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(fs::exists(scratch.path() / "up.dat"));
}

TEST_F(FileOpenerTest, ReadsDoNotLeaveTheSourcesUnlessAllowed) {
  const std::string absolute = root + "/secret.txt";
  // From the folder F as well as from the save directory both of these names lead to the existing
  // secret.txt, so "<null>" means refused and not just missing.
  EXPECT_EQ(Open("..\\secret.txt"), "<null>");
  EXPECT_EQ(Open("F\\..\\..\\secret.txt"), "<null>");
  EXPECT_EQ(Open(absolute), "<null>");  // reduced to "secret.txt" in the save directory, which has none
  // With a file of that name in the save directory the same absolute path opens it, which shows
  // that only the last part of the path was used.
  WriteText(scratch.path() / "save" / "secret.txt", "the saved one");
  EXPECT_EQ(Open(absolute), "the saved one");
  // The same two names now open the file outside, and the absolute path is used in full although
  // the save directory still has its own secret.txt.
  environment.SetAcceptOtherDirectories(true);
  EXPECT_EQ(Open("..\\secret.txt"), "outside");
  EXPECT_EQ(Open(absolute), "outside");
}

TEST_F(FileOpenerTest, MissingArchiveIsRetriedAtEveryOpen) {
  EVSEnvironment late;
  late.SetSaveDirectory((root + "/save").c_str());
  const std::string path = root + "/late.kav";
  // The result 1 says that the archive could not be opened, but the source is kept in the list,
  // closed, so that a later open can try again.
  EXPECT_EQ(late.AddArchive(Wide(path).GetText(), nullptr), 1);
  ASSERT_EQ(late.GetFileSourceCount(), 1u);
  EXPECT_FALSE(late.GetFileSource(0)->IsOpen());
  std::unique_ptr<TNLFileObject> none(late.OpenFile("inside.txt", TNL_FILE_READ));
  EXPECT_EQ(none, nullptr);
  // A source that is not open is passed over and does not stop the search, so the save directory
  // still answers.
  EXPECT_EQ(ReadAll(std::unique_ptr<TNLFileObject>(late.OpenFile("saved.txt", TNL_FILE_READ)).get()), "saved");
  WriteArchive(path, {{"inside.txt", "arrived"}});
  std::unique_ptr<TNLFileObject> file(late.OpenFile("inside.txt", TNL_FILE_READ));
  EXPECT_EQ(ReadAll(file.get()), "arrived");
  EXPECT_TRUE(late.GetFileSource(0)->IsOpen());
}

TEST_F(FileOpenerTest, CreatePathDirectoriesLeavesTheLastComponent) {
  // Mixes both kinds of separator, and each has to be understood as one.
  const std::string path = root + "/p\\q/r.txt";
  EVSEnvironment::CreatePathDirectories(path.c_str());
  EXPECT_TRUE(fs::is_directory(scratch.path() / "p" / "q"));
  EXPECT_FALSE(fs::exists(scratch.path() / "p" / "q" / "r.txt"));
  // A second call over existing folders changes nothing.
  EVSEnvironment::CreatePathDirectories(path.c_str());
  EXPECT_TRUE(fs::is_directory(scratch.path() / "p" / "q"));
}

// ---- plug-in modules and the context ---------------------------------------------

class PlugInModuleTest : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    context.SetEnvironment(&environment);
  }
  void TearDown() override {
    // The order matters: the full reset detaches the modules while the context can still reach
    // them, and only then is the environment taken away. The environment is a member of this class
    // and is destroyed before the context in the base class.
    context.Reset(true);
    context.SetEnvironment(nullptr);
    VmTest::TearDown();
  }
  const EVSPlugInModule* Module() const { return environment.GetModules().GetAt(0); }
  // A function of the module without arguments, called directly; -1 without
  // the module.
  int Counter(const char* name) const {
    // Calls the library directly and not through the context, so reading a counter leaves the
    // stack and the arguments alone.
    auto function = reinterpret_cast<int (*)()>(environment.GetModules().FindExport(name));
    return function != nullptr ? function() : -1;
  }

  test::ScratchDirectory scratch{"plug_in_"};
  EVSEnvironment environment;
};

TEST_F(PlugInModuleTest, LoadsOnceAndAttachesAndDetachesWithTheContext) {
  const std::string path = BRISEL_TEST_PLUGIN;
  std::string other_case = path;
  // The character goes through unsigned char because toupper is undefined for negative values.
  std::transform(other_case.begin(), other_case.end(), other_case.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(environment.LoadModule(Wide(path).GetText(), nullptr), 0);
  // Paths that differ only in letter case mean the same module, so this answers 0 without loading
  // it a second time.
  EXPECT_EQ(environment.LoadModule(Wide(other_case).GetText(), nullptr), 0);
  ASSERT_EQ(environment.GetModules().GetCount(), 1u);
  EXPECT_NE(Module()->GetEntryTable(), nullptr);
  EXPECT_FALSE(Module()->IsAttached());  // no context yet
  EXPECT_EQ(script::FindPlugInModules(context), &environment.GetModules());
  // The counters live in the library and may already be above zero from other tests in this
  // process, so later checks compare with these readings.
  const int attached = Counter("PlugAttachCount");
  const int detached = Counter("PlugDetachCount");

  // Attaching an image attaches the module, once, with the context's handle.
  ASSERT_EQ(Load(".function main\nenter \"main\"\nload imm int 6\nload imm real 0.5\nload imm string \"abc\"\n"
                 "call 0 3 \"PlugMix\"\nreturn 0"),
            "");
  EXPECT_TRUE(Module()->IsAttached());
  EXPECT_EQ(Counter("PlugAttachCount"), attached + 1);
  auto last_context = reinterpret_cast<void* (*)()>(environment.GetModules().FindExport("PlugLastContext"));
  ASSERT_NE(last_context, nullptr);
  EXPECT_EQ(last_context(), context.GetNativeInterface());
  // A script calls the module's export by name.
  EXPECT_EQ(Call(u"main"), "");
  EXPECT_EQ(vmtest::Describe(context.GetResultValue()), "Integer 6008");
  // Reset(false) leaves the module attached; only Reset(true) detaches it.
  context.Reset(false);
  EXPECT_EQ(Counter("PlugDetachCount"), detached);
  context.Reset(true);
  EXPECT_EQ(Counter("PlugDetachCount"), detached + 1);
  EXPECT_FALSE(Module()->IsAttached());
  context.Reset(true);  // detaches only what is attached
  EXPECT_EQ(Counter("PlugDetachCount"), detached + 1);

  // Loaded with a context, a module attaches at once; "name.dll" stands for
  // the "name.so" beside it.
  EVSEnvironment second;
  // Cuts the three characters of ".so" and adds the other extension in capitals, which must be
  // recognised too.
  std::string dll = path.substr(0, path.size() - 3) + ".DLL";
  EXPECT_EQ(second.LoadModule(Wide(dll).GetText(), &context), 0);
  ASSERT_EQ(second.GetModules().GetCount(), 1u);
  EXPECT_TRUE(second.GetModules().GetAt(0)->IsAttached());
  // Both environments use the same library file and so the same counter, but each attaches its own
  // module entry, which makes two.
  EXPECT_EQ(Counter("PlugAttachCount"), attached + 2);
  EXPECT_EQ(second.LoadModule(u"/no/such/module.dll", &context), 1);
  // Unlike a missing archive, a module that cannot be loaded is not kept for another try.
  EXPECT_EQ(second.GetModules().GetCount(), 1u);
  // The environment second is local, and the fixture's reset reaches only the modules of the
  // environment set in the context. So this module is detached by hand before second is destroyed.
  second.GetModules().DetachAll(context);
}

TEST_F(PlugInModuleTest, CreateEntryMakesObjectsForTheFactory) {
  ASSERT_EQ(environment.LoadModule(Wide(BRISEL_TEST_PLUGIN).GetText(), &context), 0);
  EVSObject* counter = context.CreateExtendedObject(kVSTypeObject, u"PlugCounter", nullptr);
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(std::u16string(counter->GetTypeName()), u"PlugCounter");
  delete counter;
  // One letter more than the known name gives nothing, so the whole name has to match.
  EXPECT_EQ(context.CreateExtendedObject(kVSTypeObject, u"PlugCounters", nullptr), nullptr);
  // Without an environment the context sees no modules.
  context.SetEnvironment(nullptr);
  EXPECT_EQ(script::FindPlugInModules(context), nullptr);
  EXPECT_EQ(context.CreateExtendedObject(kVSTypeObject, u"PlugCounter", nullptr), nullptr);
  // Put back so that the reset in TearDown can find the module and detach it.
  context.SetEnvironment(&environment);
}

TEST_F(PlugInModuleTest, BuiltInsAddModulesAndArchivesAndTheContextOpensThroughTheEnvironment) {
  const fs::path folder = scratch.path();
  WriteArchive(folder / "more.kav", {{"in_more.txt", "from more"}});
  // The program drops the result for the existing archive and adds up the other three, so main
  // returns a single number.
  const std::string script = ".function main\nenter \"main\"\nload imm string \"" + (folder / "more.kav").string() +
                             "\"\ncall 0 1 \"OpenToAddArchiveFile\"\npop\nload imm string \"" +
                             (folder / "none.kav").string() +
                             "\"\nload imm string \"k\"\n"
                             "call 0 2 \"OpenToAddArchiveFile\"\nload imm string \"" BRISEL_TEST_PLUGIN
                             "\"\ncall 0 1 \"AddModule\"\nbinary +\nload imm string \"/no/such.dll\"\n"
                             "call 0 1 \"AddModule\"\nbinary +\nreturn 0";
  // 1 for the missing archive, 0 for the module, 1 for the missing module.
  EXPECT_EQ(Run(script), "Integer 2");
  // Two sources, because the archive that was not found is kept as well.
  EXPECT_EQ(environment.GetFileSourceCount(), 2u);
  ASSERT_EQ(environment.GetModules().GetCount(), 1u);
  EXPECT_TRUE(Module()->IsAttached());
  std::unique_ptr<TNLFileObject> file(context.OpenFile(u"in_more.txt", TNL_FILE_READ));
  EXPECT_EQ(ReadAll(file.get()), "from more");
  std::unique_ptr<TNLFileObject> none(context.OpenFile(u"absent.txt", TNL_FILE_READ));
  EXPECT_EQ(none, nullptr);

  // The switch for other directories is the environment's.
  context.Reset(true);
  // Kind 2 is the setting that gives 0 without an environment; with one it reads and sets the
  // permission for other directories.
  const char* get = ".function main\nenter \"main\"\nload imm int 2\ncall 0 1 \"GetSystemPerformance\"\nreturn 0";
  EXPECT_EQ(Run(get), "Integer 0");
  EXPECT_EQ(Run(".function main\nenter \"main\"\nload imm int 2\nload imm int 5\n"
                "call 0 2 \"SetSystemPerformance\"\nreturn 0"),
            "Integer 5");
  EXPECT_TRUE(environment.AcceptsOtherDirectories());
  // The setter gave back the 5 it was passed, but the environment keeps only on or off, so reading
  // gives 1.
  EXPECT_EQ(Run(get), "Integer 1");
}

}  // namespace
