/*
 * Loads a small fixture library through Module::Load and checks exported lookups, name mapping and
 * error texts. The fixture gives each test its own scratch directory, where library files are
 * copied or faked before loading. Function pointers from GetExport are cast to the signatures
 * declared here and called while the module object is still held.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using platform::Module;

class ModuleTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return (directory_ / name).string(); }

  test::ScratchDirectory scratch_{"brisel_module_"};
  // Bound to scratch_'s path, so scratch_ has to stay declared first: members are initialised in
  // declaration order.
  const fs::path& directory_ = scratch_.path();
};

using AddFunction = int (*)(int, int);
using CountFunction = int (*)();

TEST_F(ModuleTest, LoadsAModuleAndFindsItsExports) {
  std::string error;
  auto module = Module::Load(BRISEL_FIXTURE_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(module->GetPath(), BRISEL_FIXTURE_MODULE);
  auto add = reinterpret_cast<AddFunction>(module->GetExport("brisel_fixture_add"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(module->GetExport("brisel_fixture_missing"), nullptr);
  EXPECT_EQ(module->GetExport(""), nullptr);
  // The name is 18 characters, a null and an x, 20 in all. A lookup that stopped at the null would
  // wrongly find brisel_fixture_add.
  EXPECT_EQ(module->GetExport(std::string("brisel_fixture_add\0x", 20)), nullptr);
}

TEST_F(ModuleTest, ADllNameStandsForTheSharedObjectBesideIt) {
  fs::copy_file(BRISEL_FIXTURE_MODULE, directory_ / "Plugin.so");
  for (const std::string& name : {At("Plugin.dll"), At("PLUGIN.DLL"), directory_.string() + "\\plugin.Dll"}) {
    SCOPED_TRACE(name);
    std::string error;
    auto module = Module::Load(name, &error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_EQ(module->GetPath(), At("Plugin.so"));
    auto count = reinterpret_cast<CountFunction>(module->GetExport("brisel_fixture_count"));
    ASSERT_NE(count, nullptr);
    EXPECT_GE(count(), 1);
  }
}

TEST_F(ModuleTest, FailuresNameTheModule) {
  // Each temporary stream closes at the end of its statement, so the bytes are on disk before Load
  // reads them.
  std::ofstream(directory_ / "Windows.dll") << "MZ";
  std::ofstream(directory_ / "broken.so") << "not a module";
  struct Case {
    std::string name;
    std::string mentions;
  };
  const Case cases[] = {
      {At("missing.dll"), "missing.so\" does not exist"},
      {At("Windows.dll"), "built for another system"},
      {At("broken.so"), "broken.so"},
      {At("nowhere/lib.so"), "does not exist"},
      {"", "without a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(Module::Load(c.name, &error), nullptr);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    // An error must quote the name as the caller gave it, even when the .so beside it was looked
    // for. An empty name leaves nothing to quote.
    if (!c.name.empty()) {
      EXPECT_NE(error.find("\"" + c.name + "\""), std::string::npos) << error;
    }
  }
}

TEST_F(ModuleTest, TheMainProgramAnswersForWhatItLinks) {
  auto program = Module::OpenMainProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(program->GetPath().empty());
  // malloc comes from the C library, so the lookup has to reach linked libraries too.
  EXPECT_NE(program->GetExport("malloc"), nullptr);
  EXPECT_EQ(program->GetExport("brisel_no_such_export"), nullptr);
}

}  // namespace
