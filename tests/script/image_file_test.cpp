/*
 * Tests the binary form of an EVSExecutionImage: reading a record file, writing one, and encoding
 * single script values. Bytes spelled out by hand or built with the Put helpers go through
 * ReadImageFrom or ReadValue into objects, and come back through WriteImageBytes or WriteValue to
 * be compared byte for byte. A file is a 64-byte header followed by records, each an 8-byte id
 * padded with spaces, an 8-byte little-endian body length and the body. Status 0 means success and
 * 1 failure. Several tests name byte positions inside kSmallestImage or inside the code FillImage
 * lays down, so changing either one moves the offsets those tests rely on.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "image_fixture.h"
#include "script/array.h"
#include "script/function.h"
#include "script/hash.h"
#include "script/image.h"
#include "value_fixture.h"

namespace script_test {
namespace {

using ImageFileTest = LibraryTest;

// The smallest image that runs: a header record, nine bytes of code
// (load the integer 42, return it) and a function table naming main.
constexpr uint8_t kSmallestImage[] = {
    // file header
    0x56, 0x65, 0x6C, 0x6B, 0x61, 0x1A, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,  //
    'V', 'o', 'r', 'm', 'u', 'l', 'a', ' ', 'I', 'm', 'a', 'g', 'e', ' ', 'f', 'i',                  //
    'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                              //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                                  //
    // 0x40 "header  ": 1, 64
    'h', 'e', 'a', 'd', 'e', 'r', ' ', ' ', 0x08, 0, 0, 0, 0, 0, 0, 0,  //
    0x01, 0, 0, 0, 0x40, 0, 0, 0,                                       //
    // 0x58 "image   ": Load immediate Integer 42; Return
    'i', 'm', 'a', 'g', 'e', ' ', ' ', ' ', 0x09, 0, 0, 0, 0, 0, 0, 0,  //
    0x02, 0x00, 0x04, 0x2A, 0x00, 0x00, 0x00, 0x09, 0x00,               //
    // 0x71 "function": no entry points, no second list, main at 0
    'f', 'u', 'n', 'c', 't', 'i', 'o', 'n', 0x1C, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0,                              //
    0, 0, 0, 0, 0x04, 0, 0, 0, 'm', 0, 'a', 0, 'i', 0, 'n', 0,          //
};
// 64 bytes of file header, then 16 + 8 for "header  ", 16 + 9 for "image   " and 16 + 28 for
// "function". The corruption tests patch this array by absolute offset, so a size change must stop
// the build.
static_assert(sizeof kSmallestImage == 157);

// Returns a fresh copy each time, so a test may patch its bytes without touching the shared array.
Bytes Smallest() { return Bytes(kSmallestImage, kSmallestImage + sizeof kSmallestImage); }

// The file has just three records. What the others would fill, such as globals, data objects and
// constant strings, must come out empty and not fail the read.
TEST_F(ImageFileTest, SmallestImageReads) {
  EVSExecutionImage image;
  ASSERT_EQ(ReadImageFrom(image, Smallest()), 0);
  EXPECT_EQ(image.GetHeaderWord(0), 1u);
  EXPECT_EQ(image.GetHeaderWord(1), 64u);
  EXPECT_EQ(CodeOf(image), (Bytes{0x02, 0x00, 0x04, 0x2A, 0x00, 0x00, 0x00, 0x09, 0x00}));
  // The result points at the stored address, so main at address 0 is told apart from a missing
  // name, which gives null. Names match whole and by case: neither "Main" nor the prefix "mai"
  // finds it.
  const uint32_t* main_address = image.FindFunction(u"main");
  ASSERT_NE(main_address, nullptr);
  EXPECT_EQ(*main_address, 0u);
  EXPECT_EQ(image.FindFunction(u"Main"), nullptr);
  EXPECT_EQ(image.FindFunction(u"mai"), nullptr);
  EXPECT_EQ(image.GetFunctionTable().GetCount(), 1u);
  EXPECT_EQ(image.GetUnitEntryPoints().GetCount(), 0u);
  EXPECT_EQ(image.GetSecondEntryList().GetCount(), 0u);
  EXPECT_EQ(image.GetGlobalDefinitions().GetLength(), 0u);
  EXPECT_EQ(image.GetDataObjects().GetLength(), 0u);
  EXPECT_EQ(image.GetConstStringCount(), 0u);
  EXPECT_EQ(image.GetUnresolvedCount(), 0u);
  EXPECT_EQ(image.FindObject(u"screen"), nullptr);
}

// The writer puts out all seven records, even those with nothing in them, in a fixed order. The
// result is therefore longer than the three-record file that was read, and the expected bytes are
// built here instead of being compared with Smallest().
TEST_F(ImageFileTest, WriterLaysOutEveryRecord) {
  EVSExecutionImage image;
  ASSERT_EQ(ReadImageFrom(image, Smallest()), 0);
  int32_t result = -1;
  const Bytes written = WriteImageBytes(image, &result);
  ASSERT_EQ(result, 0);

  // The records are gathered first because the file header is made from their total size.
  Bytes records;
  Bytes header_body;
  PutUint32(header_body, 1);
  PutUint32(header_body, 64);
  PutRecord(records, "header  ", header_body);
  PutRecord(records, "image   ", Bytes{0x02, 0x00, 0x04, 0x2A, 0x00, 0x00, 0x00, 0x09, 0x00});
  Bytes function_body;
  // Two empty offset lists, the unit entry points and then the second entry list. An empty list is
  // just its count of 0.
  PutOffsets(function_body, {});
  PutOffsets(function_body, {});
  PutUint32(function_body, 1);
  PutUint32(function_body, 0);
  PutText(function_body, u"main");
  PutRecord(records, "function", function_body);
  const Bytes empty_count = {0, 0, 0, 0};
  PutRecord(records, "global  ", empty_count);
  PutRecord(records, "data    ", empty_count);
  PutRecord(records, "conststr", empty_count);
  // Four counts of 0: resolved global offsets, resolved data offsets, pending global names and
  // pending data names, in that order.
  PutRecord(records, "linkinf ", Bytes(16, 0));
  Bytes expected = ImageFileHeader(records.size());
  expected.insert(expected.end(), records.begin(), records.end());
  EXPECT_EQ(written, expected);
}

// A bare file header is a valid file. Reading it drops the defaults a new image starts with: the
// header words become 0, not 1 and 64, as no header record set them.
TEST_F(ImageFileTest, RecordFileWithoutRecordsIsAnEmptyImage) {
  EVSExecutionImage image;
  ASSERT_EQ(ReadImageFrom(image, ImageFileHeader()), 0);
  EXPECT_EQ(image.GetHeaderWord(0), 0u);
  EXPECT_EQ(image.GetHeaderWord(1), 0u);
  EXPECT_EQ(image.GetCodeLength(), 0u);
  EXPECT_EQ(image.GetCode(), nullptr);
  // Clearing gives the words of a new image back.
  image.Clear();
  EXPECT_EQ(image.GetHeaderWord(0), 1u);
  EXPECT_EQ(image.GetHeaderWord(1), 64u);
}

// Covers how repeated and unknown records combine. Code is 12 bytes long, so the largest address
// used, 11, still lies inside it.
TEST_F(ImageFileTest, RecordsInAnyOrderLaterOnesAddOrReplace) {
  Bytes file = ImageFileHeader();
  PutRecord(file, "unknown ", Bytes{1, 2, 3});
  // Without a header record integers are 4 bytes.
  Bytes data_body;
  // Three named entries follow. After its name each has a word that is either a member count,
  // making the entry a group, or 0x80000000, marking a single value. So "group" with 0 is an empty
  // group, "single" holds one integer and "pair" has two named members.
  PutUint32(data_body, 3);
  PutText(data_body, u"group");
  PutUint32(data_body, 0);
  PutText(data_body, u"single");
  PutUint32(data_body, 0x80000000);
  PutUint32(data_body, kVSTypeInteger);
  // Four bytes of ones must be sign-extended to -1, not read as 4294967295.
  PutUint32(data_body, 0xFFFFFFFF);
  PutText(data_body, u"pair");
  PutUint32(data_body, 2);
  PutText(data_body, u"x");
  PutUint32(data_body, kVSTypeString);
  PutText(data_body, u"s");
  PutText(data_body, u"y");
  PutUint32(data_body, kVSTypeReal);
  PutUint64(data_body, 0x4004000000000000);  // 2.5
  PutRecord(file, "data    ", data_body);
  PutRecord(file, "image   ", Bytes(12, 9));
  Bytes first_functions;
  PutOffsets(first_functions, {4});
  PutOffsets(first_functions, {6});
  PutUint32(first_functions, 2);
  PutUint32(first_functions, 3);
  PutText(first_functions, u"f");
  PutUint32(first_functions, 5);
  PutText(first_functions, u"f");
  PutRecord(file, "function", first_functions);
  Bytes second_functions;
  PutOffsets(second_functions, {});   // leaves the entry points as they are
  // A list that isn't empty replaces the earlier one: the count checked below is 2, where
  // appending to the {6} of the first record would give 3.
  PutOffsets(second_functions, {8, 10});
  PutUint32(second_functions, 1);
  PutUint32(second_functions, 11);
  PutText(second_functions, u"a");
  PutRecord(file, "function", second_functions);

  EVSExecutionImage image;
  ASSERT_EQ(ReadImageFrom(image, file), 0);
  // With no header record the integer width stays 0, which is what makes the 4-byte integer above
  // correct.
  EXPECT_EQ(image.GetHeaderWord(1), 0u);
  EXPECT_EQ(image.GetCodeLength(), 12u);

  EVSGlobal& data = image.GetDataObjects();
  ASSERT_EQ(data.GetLength(), 3u);
  EXPECT_EQ(Wide(data.GetNames().GetAt(0)), u"group");
  ASSERT_NE(data.GetAt(0), nullptr);
  // The class name is checked before the cast to EVSGlobal, since a group and a plain value are
  // both reached through the same base pointer.
  EXPECT_STREQ(data.GetAt(0)->GetClassName(), "EVSGlobal");
  EXPECT_EQ(static_cast<EVSGlobal*>(data.GetAt(0))->GetLength(), 0u);
  EXPECT_EQ(IntegerOf(data.GetAt(1)), -1);
  EXPECT_EQ(static_cast<EVSInteger*>(data.GetAt(1))->GetMask(), -1);
  ASSERT_NE(data.GetAt(2), nullptr);
  ASSERT_STREQ(data.GetAt(2)->GetClassName(), "EVSGlobal");
  auto* pair = static_cast<EVSGlobal*>(data.GetAt(2));
  ASSERT_EQ(pair->GetLength(), 2u);
  EXPECT_EQ(Wide(pair->GetNames().GetAt(1)), u"y");
  EXPECT_EQ(StringOf(pair->GetAt(0)), u"s");
  EXPECT_EQ(RealOf(pair->GetAt(1)), 2.5);
  // Data objects are found by name; a member of a group is not.
  EXPECT_EQ(image.FindObject(u"single"), data.GetAt(1));
  EXPECT_EQ(image.FindObject(u"x"), nullptr);

  // Two entries of one name leave one record, with the later address.
  ASSERT_NE(image.FindFunction(u"f"), nullptr);
  EXPECT_EQ(*image.FindFunction(u"f"), 5u);
  ASSERT_NE(image.FindFunction(u"a"), nullptr);
  EXPECT_EQ(*image.FindFunction(u"a"), 11u);
  EXPECT_EQ(image.GetFunctionTable().GetCount(), 2u);
  ASSERT_EQ(image.GetUnitEntryPoints().GetCount(), 1u);
  EXPECT_EQ(image.GetUnitEntryPoints().GetOffset(0), 4u);
  ASSERT_EQ(image.GetSecondEntryList().GetCount(), 2u);
  EXPECT_EQ(image.GetSecondEntryList().GetOffset(1), 10u);
}

// "screen" is in both tables and must give the run-time value, while "table" is only among the
// data objects and shows the fallback. The lookup heeds case, and a null name finds nothing
// instead of crashing.
TEST_F(ImageFileTest, FindObjectLooksAtRunTimeGlobalsFirst) {
  EVSExecutionImage image;
  auto* running = new EVSInteger(1);
  auto* data = new EVSInteger(2);
  auto* table = new EVSInteger(3);
  image.GetRunTimeGlobals().AddGlobal(u"screen", running);
  image.GetDataObjects().AddGlobal(u"screen", data);
  image.GetDataObjects().AddGlobal(u"table", table);
  EXPECT_EQ(image.FindObject(u"screen"), running);
  EXPECT_EQ(image.FindObject(u"table"), table);
  EXPECT_EQ(image.FindObject(u"Screen"), nullptr);
  EXPECT_EQ(image.FindObject(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Values

Bytes WriteValue(EVSExecutionImage& image, EVSObject* value, int32_t* result = nullptr) {
  // The 16 is no cap on the length: the array with a hole further down writes 24 bytes through
  // this helper.
  EMemoryFile file;
  EXPECT_EQ(file.Create(16), 0);
  // The status goes to the caller only if asked for, and the bytes written so far are returned
  // even when the write failed.
  const int32_t written = image.WriteObject(file, value);
  if (result != nullptr) *result = written;
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

std::unique_ptr<EVSObject> ReadValue(EVSExecutionImage& image, const Bytes& bytes, int32_t* result) {
  EMemoryFile file;
  EXPECT_EQ(file.Open(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  // Starts as a pointer that is neither null nor valid, so ReadObject has to set it on failure
  // too. If it were left alone, the comparison with nullptr would fail and the unique_ptr would
  // delete address 1.
  EVSObject* value = reinterpret_cast<EVSObject*>(1);
  *result = image.ReadObject(file, value);
  return std::unique_ptr<EVSObject>(value);
}

// Each case is checked both ways: the value must write exactly these bytes, and the bytes must
// read back as the same type. Header word 1 sets the integer width, where 64 gives 8 bytes and 32
// or 0 gives 4.
TEST_F(ImageFileTest, ValueEncoding) {
  EVSHash hash;
  ASSERT_TRUE(hash.SetValue(u"k", new EVSInteger(3)));
  // Declared before the reference, so it is destroyed after it and the reference never outlives
  // its target.
  EVSInteger target(4);
  EVSReference reference;
  ASSERT_TRUE(reference.SetReference(&target, nullptr));
  std::unique_ptr<EVSObject> point(script::NewImageClassValue(u"Point", 5));
  EVSFunction function;
  // The address is set to show that it leaves no trace: the function value is expected to write
  // nothing but its type code 8.
  function.SetAddress(3);

  struct Case {
    const char* what;
    // Goes into header word 1 of the image. For width 0 the value 0x123456789 keeps only its low
    // 32 bits and reads back as 0x23456789, so that case loses data on purpose.
    uint32_t width;
    std::function<EVSObject*()> make;
    Bytes bytes;
    // What reads back: the type code and, for numbers and text, the value.
    int32_t type_code;
    int64_t integer;
    std::u16string text;
  } cases[] = {
      {"integer, width 64", 64, Int(5), {4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, kVSTypeInteger, 5, u""},
      {"integer, width 32", 32, Int(5), {4, 0, 0, 0, 5, 0, 0, 0}, kVSTypeInteger, 5, u""},
      {"minus one, width 32", 32, Int(-1), {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, kVSTypeInteger, -1, u""},
      {"large integer, width 0: low 32 bits", 0, Int(0x123456789LL), {4, 0, 0, 0, 0x89, 0x67, 0x45, 0x23},
       kVSTypeInteger, 0x23456789, u""},
      {"real", 64, Real(2.5), {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40}, kVSTypeReal, 0, u""},
      {"string", 64, Str(u"ab"), {6, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0}, kVSTypeString, 0, u"ab"},
      {"empty string", 64, Str(u""), {6, 0, 0, 0, 0, 0, 0, 0}, kVSTypeString, 0, u""},
      {"hash: contents are not stored", 64, [&] { return &hash; }, {3, 0, 0, 0}, kVSTypeHash, 0, u""},
      {"reference: its target is not stored", 64, [&] { return &reference; }, {1, 0, 0, 0}, kVSTypeReference, 0,
       u""},
      {"object of a class: its name", 64, [&] { return point.get(); },
       {0, 0, 0, 0, 5, 0, 0, 0, 'P', 0, 'o', 0, 'i', 0, 'n', 0, 't', 0}, kVSTypeObject, 0, u"Point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSExecutionImage image;
    image.SetHeaderWord(1, c.width);
    EVSObject* value = c.make();
    // The hash, the reference and the class value belong to the enclosing test, two of them on the
    // stack. Deleting them here would free them twice, so only values freshly made by the case are
    // deleted.
    const bool owned = value != &hash && value != &reference && value != point.get();
    int32_t result = -1;
    EXPECT_EQ(WriteValue(image, value, &result), c.bytes);
    EXPECT_EQ(result, 0);
    if (owned) delete value;
    std::unique_ptr<EVSObject> back = ReadValue(image, c.bytes, &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetTypeCode(), c.type_code);
    switch (c.type_code) {
      case kVSTypeInteger:
        EXPECT_EQ(IntegerOf(back.get()), c.integer);
        // The encoding has no field for a mask, so an integer that was read always carries -1.
        EXPECT_EQ(static_cast<EVSInteger*>(back.get())->GetMask(), -1);
        break;
      case kVSTypeString: EXPECT_EQ(StringOf(back.get()), c.text); break;
      case kVSTypeObject: EXPECT_EQ(std::u16string(back->GetTypeName()), c.text); break;
      case kVSTypeHash: EXPECT_EQ(static_cast<EVSHash*>(back.get())->GetLength(), 0u); break;
      case kVSTypeReference: EXPECT_EQ(static_cast<EVSReference*>(back.get())->GetTarget(), nullptr); break;
      case kVSTypeReal: EXPECT_EQ(RealOf(back.get()), 2.5); break;
      default: break;
    }
  }

  // A function value writes its type code only, which no reader accepts;
  // nor code 7 or anything above 6.
  EVSExecutionImage image;
  int32_t result = -1;
  EXPECT_EQ(WriteValue(image, &function, &result), (Bytes{8, 0, 0, 0}));
  EXPECT_EQ(result, 0);
  for (uint32_t code : {7u, 8u, 9u, 0xFFFFFFFFu}) {
    Bytes bytes;
    PutUint32(bytes, code);
    // Four more bytes follow the code, so the read has input left and the refusal comes from the
    // code itself.
    PutUint32(bytes, 0);
    EXPECT_EQ(ReadValue(image, bytes, &result), nullptr);
    EXPECT_EQ(result, 1) << code;
  }
}

// Builds [["a", ""], ["b", "x"], ["b", "xx"]], which mixes an empty string, equal strings and
// different lengths. It encodes to 92 bytes: 8 for the outer code and count, then 26, 28 and 30
// for the inner arrays.
TEST_F(ImageFileTest, NestedArraysRoundTrip) {
  EVSExecutionImage image;
  auto outer = std::make_unique<EVSArray>();
  for (int i = 0; i < 3; ++i) {
    auto* inner = new EVSArray;
    inner->Append(new EVSString(i == 0 ? u"a" : u"b"));
    inner->Append(new EVSString(std::u16string(static_cast<size_t>(i), u'x').c_str()));
    outer->Append(inner);
  }
  int32_t result = -1;
  const Bytes bytes = WriteValue(image, outer.get(), &result);
  ASSERT_EQ(result, 0);
  std::unique_ptr<EVSObject> back = ReadValue(image, bytes, &result);
  ASSERT_EQ(result, 0);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetTypeCode(), kVSTypeArray);
  auto* array = static_cast<EVSArray*>(back.get());
  ASSERT_EQ(array->GetLength(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(array->GetAt(i)->GetTypeCode(), kVSTypeArray);
    auto* inner = static_cast<EVSArray*>(array->GetAt(i));
    ASSERT_EQ(inner->GetLength(), 2u);
    EXPECT_EQ(StringOf(inner->GetAt(0)), i == 0 ? u"a" : u"b");
    EXPECT_EQ(StringOf(inner->GetAt(1)), std::u16string(i, u'x'));
  }
  // Writing the value that was read must give the same bytes, which also catches differences the
  // element checks above don't look at.
  EXPECT_EQ(WriteValue(image, back.get()), bytes);

  // Every cut of the encoding fails the read.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_EQ(ReadValue(image, Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size)), &result), nullptr);
    EXPECT_EQ(result, 1) << size;
  }
  // A count of 0 or below is an empty array.
  for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    Bytes empty;
    PutUint32(empty, kVSTypeArray);
    PutUint32(empty, count);
    std::unique_ptr<EVSObject> value = ReadValue(image, empty, &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(static_cast<EVSArray*>(value.get())->GetLength(), 0u);
  }
  // A hole has no encoding of its own: it goes out as an empty reference.
  EVSArray with_hole;
  // Setting index 1 of an empty array leaves index 0 as the hole and makes the length 2. In the
  // bytes, code 2 and count 2 are followed by a bare code 1 for the hole and then the integer, so
  // reading this back gives a reference at index 0 and not a hole.
  with_hole.SetElementAt(1, new EVSInteger(1));
  const Bytes hole = WriteValue(image, &with_hole);
  EXPECT_EQ(hole, (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// Pins the limit from both sides: kValueDepthLimit arrays within each other read and write, and
// one more fails in either direction.
TEST_F(ImageFileTest, ArrayNestingIsBounded) {
  EVSExecutionImage image;
  // depth arrays, each holding the next, the innermost holding 1.
  auto nested = [](int depth) {
    Bytes bytes;
    // Each level adds 8 bytes, an array code and a count of 1. The integer at the end takes 12, as
    // a new image has width 64.
    for (int i = 0; i < depth; ++i) {
      PutUint32(bytes, kVSTypeArray);
      PutUint32(bytes, 1);
    }
    PutUint32(bytes, kVSTypeInteger);
    PutUint64(bytes, 1);
    return bytes;
  };
  int32_t result = -1;
  std::unique_ptr<EVSObject> deepest = ReadValue(image, nested(EVSExecutionImage::kValueDepthLimit), &result);
  EXPECT_EQ(result, 0);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(WriteValue(image, deepest.get(), &result), nested(EVSExecutionImage::kValueDepthLimit));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadValue(image, nested(EVSExecutionImage::kValueDepthLimit + 1), &result), nullptr);
  EXPECT_EQ(result, 1);
  // An input of 800,012 bytes. It must be refused while descending, because following all 100,000
  // levels by recursion could exhaust the stack.
  EXPECT_EQ(ReadValue(image, nested(100000), &result), nullptr);
  EXPECT_EQ(result, 1);

  // Writing what no reader would take back fails too.
  auto* top = new EVSArray;
  // Holds the outermost array, since top moves inward in the loop and ends at the innermost one.
  std::unique_ptr<EVSObject> owner(top);
  // The first array plus kValueDepthLimit more makes a chain one deeper than the limit.
  for (int i = 0; i < EVSExecutionImage::kValueDepthLimit; ++i) {
    auto* next = new EVSArray;
    top->Append(next);
    top = next;
  }
  top->Append(new EVSInteger(1));
  WriteValue(image, owner.get(), &result);
  EXPECT_EQ(result, 1);
}

// ---------------------------------------------------------------------------
// A full image: every record, written, read back and written again

void FillImage(EVSExecutionImage& image) {
  // 02 03 04 [global] | 02 04 04 [data] | 02 00 06 [const] | 02 00 06 [const] | 09 01
  const uint8_t load_global[] = {2, 3, 4, 0, 0, 0, 0};
  // Starts at 7, so its operand is at 10, just as the operand of the first load is at 3. The
  // reference lists at the end of this function name those two positions.
  const uint8_t load_data[] = {2, 4, 4, 0, 0, 0, 0};
  image.WriteCode(load_global, sizeof load_global);
  image.WriteCode(load_data, sizeof load_data);
  image.WriteCode("\x02\x00\x06", 3);
  // WriteConstString adds 8 bytes to the code and the string index is the last four of them. This
  // call begins at 17, so its index is at 21; the next begins at 28 and has its index at 32. The
  // test that adds strings to a read image depends on both positions.
  image.WriteConstString(EWideString(u"b"));
  image.WriteCode("\x02\x00\x06", 3);
  image.WriteConstString(EWideString(u"あ"));
  image.WriteByte(9);
  image.WriteByte(1);
  image.CommitCode();

  // Addresses 0, 7 and 14 are the starts of the first three loads, so they all lie inside the
  // code. The entry-point lists below reuse them.
  image.AddFunction(u"main", 0);
  image.AddFunction(u"sub", 7);
  image.AddFunction(u"Point::Point", 14);
  image.GetUnitEntryPoints().AddOffset(0);
  image.GetUnitEntryPoints().AddOffset(7);
  image.GetSecondEntryList().AddOffset(14);

  EVSGlobal& globals = image.GetGlobalDefinitions();
  // Too large for 32 bits, so it survives a round trip only because the image has width 64.
  globals.AddGlobal(u"count", new EVSInteger(-70000000000LL));
  globals.AddGlobal(u"ratio", new EVSReal(-0.125));
  globals.AddGlobal(u"title", new EVSString(u"題名"));
  // The globals cover each type code a reader accepts, including an array within an array, and the
  // class value at the end is stored by its name alone.
  auto* list = new EVSArray;
  list->Append(new EVSInteger(1));
  auto* inner = new EVSArray;
  inner->Append(new EVSString(u"in"));
  list->Append(inner);
  globals.AddGlobal(u"list", list);
  globals.AddGlobal(u"table", new EVSHash);
  globals.AddGlobal(u"alias", new EVSReference);
  globals.AddGlobal(u"origin", script::NewImageClassValue(u"Point", 5));

  EVSGlobal& data = image.GetDataObjects();
  data.AddGlobal(u"limit", new EVSInteger(7));
  auto* group = new EVSGlobal;
  group->AddGlobal(u"x", new EVSInteger(1));
  group->AddGlobal(u"y", new EVSString(u"s"));
  data.AddGlobal(u"table", group);
  // An empty group, which must come back as a group of length 0 and not vanish or turn into a
  // plain value.
  data.AddGlobal(u"empty", new EVSGlobal);

  image.GetResolvedGlobalReferences().AddOffset(3);
  image.GetResolvedDataReferences().AddOffset(10);
  EVSExecutionImage::FindOrAddOffsetList(image.GetPendingGlobalReferences(), u"later")->AddOffset(3);
  // A pending name whose offset list stays empty. It still counts as unresolved after a round
  // trip, which is why two names are expected later.
  EVSExecutionImage::FindOrAddOffsetList(image.GetPendingDataReferences(), u"store");
}

// The file of the image FillImage makes in image.
Bytes FilledImageFile(EVSExecutionImage& image) {
  FillImage(image);
  int32_t result = -1;
  Bytes file = WriteImageBytes(image, &result);
  EXPECT_EQ(result, 0);
  return file;
}

// Checks the fields one by one and then the whole file again, because two faults that cancel out
// in reading and writing would pass the byte comparison alone.
TEST_F(ImageFileTest, WrittenImageReadsBackEqualAndWritesIdentically) {
  EVSExecutionImage image;
  const Bytes first = FilledImageFile(image);

  EVSExecutionImage back;
  ASSERT_EQ(ReadImageFrom(back, first), 0);
  EXPECT_EQ(back.GetHeaderWord(0), 1u);
  EXPECT_EQ(back.GetHeaderWord(1), 64u);
  EXPECT_EQ(CodeOf(back), CodeOf(image));
  // Deducing the pair type turns each literal into a pointer, so names of different lengths share
  // one type and fit in one list.
  for (auto [name, address] : {std::pair{u"main", 0u}, std::pair{u"sub", 7u}, std::pair{u"Point::Point", 14u}}) {
    ASSERT_NE(back.FindFunction(name), nullptr);
    EXPECT_EQ(*back.FindFunction(name), address);
  }
  ASSERT_EQ(back.GetUnitEntryPoints().GetCount(), 2u);
  EXPECT_EQ(back.GetUnitEntryPoints().GetOffset(1), 7u);
  ASSERT_EQ(back.GetSecondEntryList().GetCount(), 1u);
  EXPECT_EQ(back.GetSecondEntryList().GetOffset(0), 14u);

  EVSGlobal& globals = back.GetGlobalDefinitions();
  ASSERT_EQ(globals.GetLength(), 7u);
  const char16_t* names[] = {u"count", u"ratio", u"title", u"list", u"table", u"alias", u"origin"};
  // The order matters as well as the names: globals are read by index below, so each must come
  // back at the position it was added.
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Wide(globals.GetNames().GetAt(i)), names[i]);
  EXPECT_EQ(IntegerOf(globals.GetAt(0)), -70000000000LL);
  EXPECT_EQ(RealOf(globals.GetAt(1)), -0.125);
  EXPECT_EQ(StringOf(globals.GetAt(2)), u"題名");
  ASSERT_EQ(globals.GetAt(3)->GetTypeCode(), kVSTypeArray);
  EXPECT_EQ(static_cast<EVSArray*>(globals.GetAt(3))->GetLength(), 2u);
  EXPECT_EQ(globals.GetAt(4)->GetTypeCode(), kVSTypeHash);
  EXPECT_EQ(globals.GetAt(5)->GetTypeCode(), kVSTypeReference);
  EXPECT_EQ(globals.GetAt(6)->GetTypeCode(), kVSTypeObject);
  EXPECT_EQ(std::u16string(globals.GetAt(6)->GetTypeName()), u"Point");

  EVSGlobal& data = back.GetDataObjects();
  ASSERT_EQ(data.GetLength(), 3u);
  EXPECT_EQ(IntegerOf(data.GetAt(0)), 7);
  ASSERT_STREQ(data.GetAt(1)->GetClassName(), "EVSGlobal");
  EXPECT_EQ(Wide(static_cast<EVSGlobal*>(data.GetAt(1))->GetNames().GetAt(1)), u"y");
  ASSERT_STREQ(data.GetAt(2)->GetClassName(), "EVSGlobal");
  EXPECT_EQ(static_cast<EVSGlobal*>(data.GetAt(2))->GetLength(), 0u);

  ASSERT_EQ(back.GetConstStringCount(), 2u);
  EXPECT_EQ(StringOf(back.GetConstString(0)), u"b");
  EXPECT_EQ(StringOf(back.GetConstString(1)), u"あ");
  ASSERT_EQ(back.GetUnresolvedCount(), 2u);
  EXPECT_EQ(std::u16string(back.GetUnresolvedName(0)), u"later");
  EXPECT_EQ(std::u16string(back.GetUnresolvedName(1)), u"store");
  ASSERT_EQ(back.GetResolvedDataReferences().GetCount(), 1u);
  EXPECT_EQ(back.GetResolvedDataReferences().GetOffset(0), 10u);

  int32_t result = -1;
  // Also covers what isn't looked at above, such as the offsets of the resolved global references
  // and of the pending names.
  EXPECT_EQ(WriteImageBytes(back, &result), first);
  EXPECT_EQ(result, 0);
}

// Code written into an image read from a file finds the strings it read
// ("b" stays one entry) and adds new ones in their order.
TEST_F(ImageFileTest, ConstantStringsWrittenAfterReadingJoinTheReadOnes) {
  EVSExecutionImage image;
  EVSExecutionImage back;
  ASSERT_EQ(ReadImageFrom(back, FilledImageFile(image)), 0);
  // Taken before anything is written, so that the new operands can be found relative to it. Each
  // of the three calls adds 8 bytes with the index in the last four, hence start + 4, + 12 and +
  // 20.
  const uint32_t start = back.GetCodeBufferLength();
  for (const char16_t* text : {u"c", u"b", u"a"}) ASSERT_TRUE(back.WriteConstString(EWideString(text)));
  back.CommitCode();
  ASSERT_EQ(back.ResolveReferences(), nullptr);
  ASSERT_EQ(back.GetConstStringCount(), 4u);
  // After resolving, the table is ordered by text and not by first use. "c", "b" and "a", written
  // in that order, therefore get indexes 2, 1 and 0.
  const std::vector<std::u16string> sorted = {u"a", u"b", u"c", u"あ"};
  for (uint32_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(StringOf(back.GetConstString(i)), sorted[i]);
  EXPECT_EQ(OperandAt(back, start + 4), 2u);
  EXPECT_EQ(OperandAt(back, start + 12), 1u);
  EXPECT_EQ(OperandAt(back, start + 20), 0u);
  // The operands read with the image follow their texts too.
  EXPECT_EQ(OperandAt(back, 21), 1u);
  EXPECT_EQ(OperandAt(back, 32), 3u);
}

// Where each record of a written image begins and how long its body is.
struct RecordSpan {
  // The full eight characters, padding included, so comparisons must spell out the spaces as in
  // "image   ".
  std::string id;
  size_t start;
  // Body length only. The body begins at start + 16, after the id and the length field.
  size_t body;
};
// Walks the records by their own lengths, starting after the file header. On kSmallestImage it
// would stop at 0x40, 0x58 and 0x71.
std::vector<RecordSpan> RecordsOf(const Bytes& file) {
  std::vector<RecordSpan> spans;
  for (size_t at = 64; at + 16 <= file.size();) {
    uint64_t length = 0;
    // Builds the little-endian length from its highest byte down.
    for (int i = 7; i >= 0; --i) length = length << 8 | file[at + 8 + static_cast<size_t>(i)];
    spans.push_back({std::string(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at) + 8),
                     at, static_cast<size_t>(length)});
    at += 16 + length;
  }
  return spans;
}

// Cuts the full image at every size and works out the expected status from the record positions,
// so the test follows along if FillImage changes.
TEST_F(ImageFileTest, CutImagesFailOrReadShorter) {
  EVSExecutionImage image;
  FillImage(image);
  const Bytes file = WriteImageBytes(image);
  const std::vector<RecordSpan> spans = RecordsOf(file);
  ASSERT_EQ(spans.size(), 7u);
  for (size_t size = 0; size < file.size(); ++size) {
    // Inside the file header: no record file. Where a record body is cut,
    // its fields are missing, except that code is whatever bytes are there.
    // A cut record header ends the records read.
    int32_t expected = size < 64 ? 1 : 0;
    for (const RecordSpan& span : spans) {
      // A cut right after a record header counts as inside the body, as the fields are already
      // missing there. Shortened code still reads because the records holding addresses into it
      // come later in the file and are cut away with it.
      if (size >= span.start + 16 && size < span.start + 16 + span.body && span.id != "image   ") expected = 1;
    }
    EVSExecutionImage cut;
    EXPECT_EQ(ReadImageFrom(cut, Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(size))), expected)
        << "cut at " << size;
  }
}

TEST_F(ImageFileTest, CorruptedImagesFail) {
  struct Case {
    const char* what;
    // A position in kSmallestImage. The record lengths begin at 0x48 and 0x60. The function body
    // begins at 0x81 with its two list counts, then has the function count at 0x89, the address at
    // 0x8D and the name length at 0x91.
    size_t offset;
    // Overwrites only as many bytes as it holds. A lone 5 at 0x91 makes the name five characters,
    // 10 bytes, where the record has 8 left.
    Bytes patch;
    int32_t expected;
  } cases[] = {
      {"magic", 0, {'W'}, 1},
      {"reserved word", 12, {1}, 1},
      {"function count past the record", 0x89, {0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {"name count past the record", 0x91, {5}, 1},
      {"name count no string holds", 0x91, {0xFF, 0xFF, 0xFF, 0x7F}, 1},
      {"entry-point count shifts every field", 0x81, {1}, 1},
      {"function address at the end of the code", 0x8D, {9}, 1},
      {"function address far outside", 0x8D, {0, 0, 0, 0x80}, 1},
      {"function address at the last byte", 0x8D, {8}, 0},
      {"header record too short", 0x48, {4}, 1},
      {"unknown record is skipped", 0x45, {'R'}, 0},
      {"code record to the end swallows the functions", 0x60, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {"code record length beyond the file", 0x67, {0x7F}, 0},
  };
  // For the entry-point count of 1, the fields shift like this: the second count is read as an
  // offset, the function count as the count of the second list, the address as its offset and the
  // name length 4 as the function count. The letters of "main" are then read as an address and a
  // length, which cannot fit.
  for (const Case& c : cases) {
    Bytes file = Smallest();
    std::copy(c.patch.begin(), c.patch.end(), file.begin() + static_cast<ptrdiff_t>(c.offset));
    EVSExecutionImage image;
    EXPECT_EQ(ReadImageFrom(image, file), c.expected) << c.what;
  }
  // The swallowed records became code.
  Bytes file = Smallest();
  // This is the top byte of the code length, so the record claims far more than the file holds.
  // The reader takes what is left: 157 - 88 - 16 = 53 bytes.
  file[0x67] = 0x7F;
  EVSExecutionImage image;
  ASSERT_EQ(ReadImageFrom(image, file), 0);
  EXPECT_EQ(image.GetCodeLength(), 157u - 0x58 - 16);
  EXPECT_EQ(image.FindFunction(u"main"), nullptr);
}

// Entry points need only lie inside the 12 bytes of code, but an operand is 4 bytes wide and must
// fit whole. That makes 11 the last entry point and 8 the last operand offset.
TEST_F(ImageFileTest, OffsetsOutsideTheCodeFail) {
  // Offsets read from the records are checked against the code, whatever
  // order the records come in.
  struct Case {
    const char* what;
    // A reference to an array of 9 accepts only literals of exactly eight characters plus the
    // terminator, so an id with missing padding doesn't compile.
    const char (&id)[9];
    Bytes body;
  };
  Bytes entry_past;
  PutOffsets(entry_past, {12});
  PutOffsets(entry_past, {});
  PutUint32(entry_past, 0);
  Bytes second_past;
  PutOffsets(second_past, {});
  PutOffsets(second_past, {13});
  PutUint32(second_past, 0);
  Bytes resolved_crossing;
  // The operand would cover bytes 9 to 12, one past the end, although its first byte is inside the
  // code.
  PutOffsets(resolved_crossing, {9});
  PutOffsets(resolved_crossing, {});
  PutUint32(resolved_crossing, 0);
  PutUint32(resolved_crossing, 0);
  Bytes pending_crossing;
  PutOffsets(pending_crossing, {});
  PutOffsets(pending_crossing, {});
  PutUint32(pending_crossing, 0);
  // One pending data name, "d", with its own offset list. The count before it is for pending
  // globals, so this reaches the last list of the record.
  PutUint32(pending_crossing, 1);
  PutText(pending_crossing, u"d");
  PutOffsets(pending_crossing, {10});
  Bytes const_crossing;
  PutUint32(const_crossing, 1);
  PutText(const_crossing, u"t");
  PutOffsets(const_crossing, {11});
  const Case cases[] = {
      {"entry point", "function", entry_past},
      {"second entry list", "function", second_past},
      {"resolved global", "linkinf ", resolved_crossing},
      {"pending data", "linkinf ", pending_crossing},
      {"constant string", "conststr", const_crossing},
  };
  for (const Case& c : cases) {
    // With the code record last, its length isn't known when the offsets are read, so the check
    // can't be done record by record.
    for (bool code_first : {true, false}) {
      Bytes file = ImageFileHeader();
      if (code_first) PutRecord(file, "image   ", Bytes(12, 0));
      PutRecord(file, c.id, c.body);
      if (!code_first) PutRecord(file, "image   ", Bytes(12, 0));
      EVSExecutionImage image;
      EXPECT_EQ(ReadImageFrom(image, file), 1) << c.what;
    }
  }
  // The last operand that fits is fine.
  Bytes file = ImageFileHeader();
  PutRecord(file, "image   ", Bytes(12, 0));
  Bytes fits;
  // 8 + 4 is exactly 12, so the operand ends with the code. It is used in both resolved lists.
  PutOffsets(fits, {8});
  PutOffsets(fits, {8});
  PutUint32(fits, 0);
  PutUint32(fits, 0);
  PutRecord(file, "linkinf ", fits);
  EVSExecutionImage image;
  EXPECT_EQ(ReadImageFrom(image, file), 0);
}

}  // namespace
}  // namespace script_test
