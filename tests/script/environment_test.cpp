/*
 * Checks how an environment object turns a configuration document into settings: variables, save
 * folder, icon, cursors, file sources, display values and warnings. The fixture gives a test its
 * own scratch folder and points XDG_CONFIG_HOME into it, so registry reads and writes land there.
 * Tests either feed document text through Load, which returns the loader's result, or call the
 * environment's setters directly, then read back through getters. One environment lives for a
 * whole test, and its settings carry over from one Load to the next unless the document or Reset
 * changes them. Several tables below depend on that carry-over, so the order of their rows
 * matters.
 */
#include "script/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/memory_file.h"
#include "base/utf8.h"
#include "platform/registry.h"
#include "support/scratch_directory.h"

namespace {

// Passes the length explicitly, so the conversion does not depend on a terminator. The overload
// for EString below converts from ANSI instead, which lets expectations compare either kind of
// getter with a plain UTF-8 literal.
std::string Utf8(const EWideString& text) {
  return base::Utf16ToUtf8(std::u16string_view(text.GetText(), text.GetLength()));
}
std::string Utf8(const EString& text) { return base::AnsiToUtf8(text.GetText()); }
// The result is a temporary in calls such as Wide(a).GetText(), so the pointer is good only until
// the end of that full expression and must not be stored.
EWideString Wide(const std::string& utf8) { return EWideString(base::Utf8ToUtf16(utf8).c_str()); }

// Creates missing parent folders first, because an ofstream does not. The stream is a temporary,
// so the file is flushed and closed when the statement ends and can be read on the next line. A
// failed write is not reported here; it shows up later in the test's expectations.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// An environment over a scratch folder (CURRENT) with its own registry file.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the old value into a string before setenv runs, since setenv may invalidate the
    // pointer getenv returned.
    if (const char* old = getenv("XDG_CONFIG_HOME")) saved_config_ = old;
    setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
    // Must come after the redirect: the folder variables include APPDATA, which is looked up in
    // the registry.
    environment.InitializeFolders(Wide(scratch.path().string()), nullptr);
  }
  void TearDown() override {
    // An unset variable and an empty one are different states: without a saved value the variable
    // is removed, not set to "".
    if (saved_config_) {
      setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  // Loads a UTF-8 document: LoadConfiguration's result.
  int32_t Load(const std::string& document) {
    EMemoryFile file;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(file.Create(0), 0);
    // The prefix is the UTF-8 byte order mark. An empty document therefore still gives a file of
    // three bytes.
    const std::string bytes = "\xEF\xBB\xBF" + document;
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Writing leaves the position at the end, so without this the loader would start reading where
    // the data stops.
    file.Seek(0, TNL_SEEK_BEGIN);
    return environment.LoadConfiguration(file, &environment);
  }

  bool HasWarning(const std::string& part) const {
    for (const std::string& warning : environment.GetWarnings()) {
      if (warning.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The display settings in one line.
  std::string Display() const {
    // Joins the settings so that one comparison covers them all and a failure prints the whole
    // state, for example "A/B 640x480 depth 0 frequency 0 level 1 no mode change".
    return Utf8(environment.GetCaption()) + "/" + Utf8(environment.GetBootName()) + " " +
           std::to_string(environment.GetWidth()) + "x" + std::to_string(environment.GetHeight()) + " depth " +
           std::to_string(environment.GetDepth()) + " frequency " + std::to_string(environment.GetFrequency()) +
           " level " + std::to_string(environment.GetCooperationLevel()) +
           (environment.GetNoModeChange() ? " no mode change" : " mode change");
  }

  // Declared before the environment, so it is destroyed after it: the folder outlives the object
  // that refers to files in it.
  test::ScratchDirectory scratch{"environment_"};
  EVSEnvironment environment;

 private:
  std::optional<std::string> saved_config_;
};

TEST_F(EnvironmentTest, DocumentWithEveryElementSetsWhatItNames) {
  const std::string root = scratch.path().string();
  // The explicit length is needed because the data starts with zero bytes; built from the bare
  // literal, the string would be empty. Six escaped bytes and "rest" make 10.
  WriteBytes(scratch.path() / "res" / "main.ico", std::string("\0\0\1\0\1\0rest", 10));
  WriteBytes(scratch.path() / "res" / "hand.cur", std::string("\0\0\2\0\1\0rest", 10));
  std::filesystem::create_directories(scratch.path() / "data");
  {
    auto key = platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, "Software\\Maker\\Game", true);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetString("Install", "/opt/game"));
  }
  // The raw literal keeps the backslashes as written, but it ends at the first closing parenthesis
  // followed by a quote. An attribute value ending directly in a variable, such as $(CURRENT)
  // before its closing quote, would cut the document short and needs a custom delimiter.
  ASSERT_EQ(Load(R"(<script src="$(CURRENT)\main.vs">
  <!-- a comment is no element -->
  <envvar name="GAME" reg="hkey_current_user\Software\Maker\Game" key="Install" def="none"/>
  <envvar name="NOKEY" reg="HKEY_CURRENT_USER\Software\Maker\Missing" key="Install" def="fallback"/>
  <envvar name="NOROOT" reg="HKEY_NOWHERE\Software\Maker\Game" key="Install" def="d1"/>
  <envvar name="NOSLASH" reg="HKEY_CURRENT_USER" key="Install" def="d2"/>
  <save_dir version="5.1" path="$(CURRENT)\save" accept_other_dir="true"/>
  <icon id="IDI_GAME" src="$(CURRENT)\res\main.ico"/>
  <cursor id="HAND" src="$(CURRENT)\res\hand.cur"/>
  <cursor id="GONE" src="$(CURRENT)\res\gone.cur"/>
  <file path="$(CURRENT)\data\"/>
  <file path="$(CURRENT)\nodata"/>
  <archive path="$(CURRENT)\missing.kav" key="secret-phrase"/>
  <display caption="ゲーム" width="800" height="600" depth="32" frequency="60" CooperationLevel="fullscreen" change_mode="true"/>
  <module file="$(GAME)\nothing.dll"/>
  <sparkle colour="red"/>
</script>)"),
            0);
  // The script source is taken as it stands.
  EXPECT_EQ(Utf8(environment.GetScriptSource()), "$(CURRENT)\\main.vs");
  EXPECT_EQ(Utf8(environment.GetSaveDirectory()), root + "\\save");
  EXPECT_TRUE(environment.AcceptsOtherDirectories());

  // Registry values, and def for every way the registry cannot answer.
  struct Variable {
    const char16_t* name;
    const char* value;
  };
  // The last three fail at different points: the key does not exist, the root name is unknown, and
  // the reg value has no path after the root. GAME also shows that the root name is accepted in
  // lower case.
  for (const Variable& v : {Variable{u"GAME", "/opt/game"}, Variable{u"NOKEY", "fallback"}, Variable{u"NOROOT", "d1"},
                            Variable{u"NOSLASH", "d2"}}) {
    const EWideString* value = environment.FindVariable(v.name);
    ASSERT_NE(value, nullptr) << Utf8(EWideString(v.name));
    EXPECT_EQ(Utf8(*value), v.value);
  }

  ASSERT_NE(environment.GetIconHandle(), nullptr);
  EXPECT_EQ(Utf8(environment.GetIconName()), "IDI_GAME");
  EXPECT_NE(environment.FindCursor(u"HAND"), nullptr);
  EXPECT_EQ(environment.FindCursor(u"GONE"), nullptr);
  EXPECT_EQ(environment.FindCursor(u"hand"), nullptr);  // names are case-sensitive

  // Two file elements and one archive. The missing folder and the missing archive still take their
  // places, so index 2 is the archive even though it is not open.
  ASSERT_EQ(environment.GetFileSourceCount(), 3u);
  EXPECT_FALSE(environment.GetFileSource(0)->IsArchive());
  EXPECT_EQ(Utf8(environment.GetFileSource(0)->GetPath()), root + "\\data");  // without its backslash
  EXPECT_TRUE(environment.GetFileSource(2)->IsArchive());
  EXPECT_FALSE(environment.GetFileSource(2)->IsOpen());

  // The document gives no boot_name, so the caption appears twice.
  EXPECT_EQ(Display(), "ゲーム/ゲーム 800x600 depth 32 frequency 60 level 3 mode change");
  EXPECT_EQ(environment.GetModules().GetCount(), 0u);

  // What could not be used is named, and nothing else.
  EXPECT_TRUE(HasWarning("gone.cur"));
  EXPECT_TRUE(HasWarning("nodata"));
  EXPECT_TRUE(HasWarning("missing.kav"));
  EXPECT_TRUE(HasWarning("/opt/game\\nothing.dll"));
  EXPECT_TRUE(HasWarning("sparkle"));
  // One each for the cursor, folder, archive, module and unknown element. The exact count also
  // proves that falling back to def and skipping the XML comment raise no warning.
  EXPECT_EQ(environment.GetWarnings().size(), 5u);
  // An archive's pass phrase never reaches a message.
  for (const std::string& warning : environment.GetWarnings()) EXPECT_EQ(warning.find("secret"), std::string::npos);
}

TEST_F(EnvironmentTest, DocumentWithoutScriptElementFails) {
  EXPECT_EQ(Load("<config><display width=\"1\"/></config>"), 1);
  EXPECT_EQ(Load(""), 1);
  // A wrapping root element is looked through.
  EXPECT_EQ(Load("<brisel><script src=\"a.vs\"/></brisel>"), 0);
  EXPECT_EQ(Utf8(environment.GetScriptSource()), "a.vs");
}

TEST_F(EnvironmentTest, InitializeStartsFromTheCurrentDirectory) {
  // Planted to show that Initialize discards variables set earlier.
  environment.SetVariable(u"OLD", EWideString(u"x"));
  EXPECT_EQ(environment.Initialize(nullptr, nullptr), 0);
  EXPECT_EQ(environment.FindVariable(u"OLD"), nullptr);
  ASSERT_NE(environment.FindVariable(u"CURRENT"), nullptr);
  EXPECT_EQ(Utf8(*environment.FindVariable(u"CURRENT")), std::filesystem::current_path().string());
  EXPECT_NE(environment.GetModuleHandle(), nullptr);
  EMemoryFile document;
  ASSERT_EQ(document.Create(0), 0);
  document.Write("<x/>", 4);
  document.Seek(0, TNL_SEEK_BEGIN);
  // The document is well formed but has no script element, so the failure result comes back
  // through Initialize as well.
  EXPECT_EQ(environment.Initialize(&document, nullptr), 1);
}

TEST_F(EnvironmentTest, PathVariablesExpandKnownNamesOnly) {
  environment.SetVariable(u"A", EWideString(u"x"));
  environment.SetVariable(u"A", EWideString(u"alpha"));  // replaces
  environment.SetVariable(u"a", EWideString(u"lower"));
  struct Case {
    const char16_t* text;
    const char* expanded;
  };
  // Unknown names, an unclosed "$(A", a "$" without its parenthesis and the empty name "$()" stay
  // as written. In the third row $(A) and $(a) give "alpha" and "lower", so names differ by case,
  // and the unclosed tail follows unchanged. Backslashes are not converted.
  const Case cases[] = {
      {u"$(SYSTEM)\\fonts", "/usr/share\\fonts"},
      {u"$(NOPE)\\x", "$(NOPE)\\x"},
      {u"$(A)$(a)-$(A", "alphalower-$(A"},
      {u"$A)$()", "$A)$()"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(environment.ExpandPath(c.text)), c.expanded) << Utf8(EWideString(c.text));
  EXPECT_EQ(Utf8(*environment.FindVariable(u"CURRENT")), scratch.path().string());
  // A trailing separator of the folder is dropped.
  environment.InitializeFolders(Wide(scratch.path().string() + "/"), nullptr);
  EXPECT_EQ(Utf8(*environment.FindVariable(u"CURRENT")), scratch.path().string());
  // APPDATA comes from the shell folders in the registry.
  setenv("XDG_DATA_HOME", "/data/home/", 1);
  environment.InitializeFolders(Wide(scratch.path().string()), nullptr);
  // Removed before the ASSERT below, which would leave the test early on failure and let the
  // variable leak into later tests.
  unsetenv("XDG_DATA_HOME");
  ASSERT_NE(environment.FindVariable(u"APPDATA"), nullptr);
  EXPECT_EQ(Utf8(*environment.FindVariable(u"APPDATA")), "/data/home");
}

TEST_F(EnvironmentTest, SaveDirectoryAppliesOnlyToTheMatchingSystem) {
  struct Case {
    const char* attributes;
    bool applies;
  };
  // The rows treat the running system as version 5.1, platform 2. A missing or empty version
  // matches, and "5" matches without a minor number, but "5." does not. Spaces, a plus sign and
  // trailing text are tolerated, so " +5 . 1x" reads as 5.1.
  const Case cases[] = {
      {"version=\"5.1\"", true}, {"version=\"5\"", true},  {"version=\" +5 . 1x\"", true}, {"version=\"5.2\"", false},
      {"version=\"6\"", false},  {"version=\"x\"", false}, {"version=\"5.\"", false},      {"", true},
      {"version=\"\"", true},    {"platform=\"2\"", true}, {"platform=\"1\"", false},      {"version=\"-5\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // Planted again for each row, since loading keeps the old folder when no element applies;
    // otherwise an earlier "after" would hide a failure.
    environment.SetSaveDirectory("before");
    ASSERT_EQ(Load(std::string("<script><save_dir path=\"after\" ") + c.attributes + "/></script>"), 0);
    EXPECT_EQ(Utf8(environment.GetSaveDirectory()), c.applies ? "after" : "before");
  }
  // A later applying element wins; one that does not apply changes nothing.
  ASSERT_EQ(Load("<script><save_dir version=\"5\" path=\"one\" accept_other_dir=\"true\"/>"
                 "<save_dir version=\"5.1\" path=\"two\" accept_other_dir=\"TRUE\"/>"
                 "<save_dir version=\"4\" path=\"three\" accept_other_dir=\"true\"/></script>"),
            0);
  EXPECT_EQ(Utf8(environment.GetSaveDirectory()), "two");
  // The second element also replaces the flag, and "TRUE" does not count as true, so the first
  // element's setting is lost.
  EXPECT_FALSE(environment.AcceptsOtherDirectories());
}

TEST_F(EnvironmentTest, DisplayDefaultsAndCooperationLevels) {
  environment.SetNoModeChange(true);
  ASSERT_EQ(Load("<script><display/></script>"), 0);
  // The mode-change setting is kept.
  EXPECT_EQ(Display(), "ブリセル/ブリセル 640x480 depth 0 frequency 0 level 1 no mode change");

  struct Case {
    const char* level;
    uint32_t expected;
  };
  // Row order carries meaning. "Exclusive" expects 0 because "window" left 0 behind, which shows
  // that level names are case-sensitive; moved directly after "exclusive" it would have to expect
  // 7.
  const Case cases[] = {{"exclusive", 7}, {"window", 0},     {"Exclusive", 0},
                        {"bogus", 0},     {"fullscreen", 3}, {"normal", 1}};
  // Each level starts from the one before: an unknown name keeps it.
  for (const Case& c : cases) {
    ASSERT_EQ(Load(std::string("<script><display CooperationLevel=\"") + c.level + "\"/></script>"), 0);
    EXPECT_EQ(environment.GetCooperationLevel(), c.expected) << c.level;
  }
  ASSERT_EQ(Load("<script><display caption=\"A\" boot_name=\"B\" change_mode=\"yes\"/></script>"), 0);
  EXPECT_EQ(Utf8(environment.GetBootName()), "B");
  // The flag is the inverse of the attribute: "true" clears it, while "yes" leaves it set here.
  EXPECT_TRUE(environment.GetNoModeChange());
  ASSERT_EQ(Load("<script><display change_mode=\"true\"/></script>"), 0);
  EXPECT_FALSE(environment.GetNoModeChange());
  // Reset keeps the boot name and the mode flag, forgets the rest.
  environment.Reset();
  EXPECT_EQ(Utf8(environment.GetCaption()), "");
  // The default rather than "B", because the last document had a display element with neither
  // caption nor boot_name, and that load had already replaced the name.
  EXPECT_EQ(Utf8(environment.GetBootName()), "ブリセル");
  EXPECT_EQ(environment.GetCooperationLevel(), 1u);
}

TEST_F(EnvironmentTest, FirstIconWinsUnlessTheSecondIsMain) {
  // The files differ in their last byte, which later tells which one was loaded behind the icon
  // handle.
  WriteBytes(scratch.path() / "a.ico", std::string("\0\0\1\0\1\0a", 7));
  WriteBytes(scratch.path() / "b.ico", std::string("\0\0\1\0\1\0b", 7));
  WriteBytes(scratch.path() / "bad.ico", std::string("\0\0\2\0\1\0c", 7));  // a cursor file
  const std::string a = (scratch.path() / "a.ico").string();
  const std::string b = (scratch.path() / "b.ico").string();
  ASSERT_EQ(Load("<script/>"), 0);  // the executable's module handle, as at start
  EXPECT_EQ(environment.AddIcon(u"FIRST", Wide(a).GetText()), 0);
  // Returns 0 although the icon is not taken, so the name and handle have to be checked, not the
  // result.
  EXPECT_EQ(environment.AddIcon(u"SECOND", Wide(b).GetText()), 0);
  EXPECT_EQ(Utf8(environment.GetIconName()), "FIRST");
  ASSERT_NE(environment.GetIconHandle(), nullptr);
  EXPECT_EQ(static_cast<const EVSEnvironment::ImageFile*>(environment.GetIconHandle())->bytes.back(), 'a');
  EXPECT_EQ(environment.AddIcon(u"IDI_MAIN", Wide(b).GetText()), 0);
  EXPECT_EQ(Utf8(environment.GetIconName()), "IDI_MAIN");
  EXPECT_EQ(static_cast<const EVSEnvironment::ImageFile*>(environment.GetIconHandle())->bytes.back(), 'b');

  environment.Reset();
  EXPECT_EQ(environment.GetIconHandle(), nullptr);
  // A file of the wrong kind also gives 0 and leaves the handle null, whereas AddCursor reports
  // the opposite mix-up with 1.
  EXPECT_EQ(environment.AddIcon(u"X", Wide((scratch.path() / "bad.ico").string()).GetText()), 0);
  EXPECT_EQ(environment.GetIconHandle(), nullptr);
  EXPECT_EQ(environment.AddCursor(u"C", Wide((scratch.path() / "bad.ico").string()).GetText()), 0);
  EXPECT_NE(environment.FindCursor(u"C"), nullptr);
  EXPECT_EQ(environment.AddCursor(u"D", Wide(a).GetText()), 1);  // an icon is no cursor
  EXPECT_EQ(environment.FindCursor(u"D"), nullptr);
}

}  // namespace
