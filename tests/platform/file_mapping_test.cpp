/*
 * These tests check that a mapping belongs to the file behind an open handle, not to the handle's
 * lifetime or the file's name. Files are written through the standard library, opened with
 * File::Open and handed to FileMapping::Map, and the bytes seen through GetData and GetSize are
 * compared.
 */
#include "platform/file_mapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "support/scratch_directory.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(FileMapping, MapsTheWholeFileAndSeesLaterWrites) {
  test::ScratchDirectory scratch("brisel_mapping_");
  const std::string path = (scratch.path() / "image.bin").string();
  WriteFile(path, "mapped bytes");
  auto file = platform::File::Open(path, platform::kFileAccessRead, platform::FileDisposition::OpenExisting);
  ASSERT_NE(file, nullptr);
  // Preset to a failure, so the None expected below shows that Map also writes the error on
  // success.
  platform::FileMappingError error = platform::FileMappingError::View;
  auto mapping = platform::FileMapping::Map(*file, &error);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(error, platform::FileMappingError::None);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->GetData()), mapping->GetSize()), "mapped bytes");
  // The mapping outlives the handle and shares the file's bytes.
  file.reset();
  {
    // Opening with both in and out keeps the contents. With out alone the stream would truncate
    // the file, taking the mapped bytes away. Only the first six of the twelve bytes change.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0);
    out << "MAPPED";
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->GetData()), mapping->GetSize()), "MAPPED bytes");
}

TEST(FileMapping, AnEmptyFileHasNoMappingARemovedOneStillHas) {
  test::ScratchDirectory scratch("brisel_mapping_");
  const std::string path = (scratch.path() / "empty.bin").string();
  WriteFile(path, "");
  auto file = platform::File::Open(path, platform::kFileAccessRead, platform::FileDisposition::OpenExisting);
  ASSERT_NE(file, nullptr);
  platform::FileMappingError error = platform::FileMappingError::None;
  EXPECT_EQ(platform::FileMapping::Map(*file, &error), nullptr);
  EXPECT_EQ(error, platform::FileMappingError::Object);
  // The open handle is mapped, not its name.
  WriteFile(path, "bytes");
  auto open = platform::File::Open(path, platform::kFileAccessRead, platform::FileDisposition::OpenExisting);
  ASSERT_NE(open, nullptr);
  // On POSIX a removed file lives on while a handle is open, so Map has to work from the handle.
  std::filesystem::remove(path);
  auto mapping = platform::FileMapping::Map(*open, &error);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->GetData()), mapping->GetSize()), "bytes");
}

}  // namespace
