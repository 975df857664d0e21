// Value records: the bytes each class writes, write-read round trips,
// cut and crafted records, and references bound again after a load.

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/estring.h"
#include "base/file_object.h"
#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "container_fixture.h"
#include "script/factory.h"
#include "script/function.h"
#include "script/global.h"
#include "script/hash.h"
#include "script/value_record.h"
#include "script/value_stack.h"

namespace script_test {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- building expected bytes ----------------------------------------------

void Put32(Bytes& bytes, uint32_t value) {
  // The lowest byte goes out first whatever the host's byte order, because the bytes come from
  // shifts rather than from memory. 0x1234 becomes 34 12 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Put64(Bytes& bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Writes the length in 16-bit units, not in bytes, then each unit low byte first, with no
// terminator. u"k" gives 01 00 00 00 6B 00, six bytes in all.
void PutWide(Bytes& bytes, std::u16string_view text) {
  Put32(bytes, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
}
// An integer record: type code, value, mask.
void PutInteger(Bytes& bytes, int64_t value, int64_t mask = -1) {
  bytes.push_back(kVSTypeInteger);
  Put64(bytes, static_cast<uint64_t>(value));
  Put64(bytes, static_cast<uint64_t>(mask));
}
// Runs the parts in order over one buffer and returns it, so that a record built with the Put
// helpers can stand inside a table initializer, where statements cannot.
Bytes Cat(std::initializer_list<std::function<void(Bytes&)>> parts) {
  Bytes bytes;
  for (const auto& part : parts) part(bytes);
  return bytes;
}

// ---- files ----------------------------------------------------------------

// A file that takes only its first limit bytes.
class EShortFile : public TNLFileObject {
 public:
  explicit EShortFile(uint32_t limit) : m_limit(limit) {}
  TNLFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override {
    // m_written never passes m_limit, so the unsigned subtraction cannot wrap. With a limit of 10
    // and 9 bytes already taken, a write of 8 is cut to 1, and each later write takes 0. The short
    // count is the only sign of failure the writer gets.
    const uint32_t taken = count < m_limit - m_written ? count : m_limit - m_written;
    m_written += taken;
    return taken;
  }
  uint32_t GetLength() override { return m_written; }
  // Seeking moves nothing. Length and position are both the number of bytes taken, so this file
  // suits only code that writes straight through.
  uint32_t Seek(int32_t, int32_t) override { return m_written; }
  uint32_t GetPosition() override { return m_written; }

 private:
  uint32_t m_limit;
  uint32_t m_written = 0;
};

// Without an error pointer the save has to succeed, and the test fails otherwise. With one, the
// text is handed over unchecked ("<null>" for success), and the bytes written before a failure are
// still returned.
Bytes Save(EVSContext& context, EVSObject* value, std::string* error = nullptr) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(64), 0);
  const std::string result = Text(context.SaveObject(file, value));
  if (error != nullptr) {
    *error = result;
  } else {
    EXPECT_EQ(result, "<null>");
  }
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// Result of one load. The value is owned here, so a test that passes it on to a container must
// release it first, or it would be deleted twice.
struct Loaded {
  std::string error;
  std::unique_ptr<EVSObject> value;
  uint32_t left = 0;  // bytes not read
};

Loaded Load(EVSContext& context, const Bytes& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Loaded loaded;
  // The pointer starts out as something other than null, so a load that fails without setting it
  // cannot pass the later checks for a null value. LoadObject has to write it on failure too,
  // because the unique_ptr below takes over whatever it holds.
  EVSObject* value = reinterpret_cast<EVSObject*>(&loaded);  // must be overwritten
  loaded.error = Text(context.LoadObject(file, value));
  loaded.value.reset(value);
  // Zero when the reader consumed exactly the record. A reader that stops early shows up here even
  // if the value it made looks right.
  loaded.left = file.GetLength() - file.GetPosition();
  return loaded;
}

// ---- comparing values -------------------------------------------------------

// A readable account of a value and everything it holds, to compare an
// original with what was read back.
std::string Describe(EVSObject* value) {
  if (value == nullptr) return "null";
  std::string text = EString(value->GetTypeName()).GetText();
  switch (value->GetTypeCode()) {
    case kVSTypeInteger: {
      auto* integer = static_cast<EVSInteger*>(value);
      // The mask is part of the text, because two integers of equal value can differ in it. A
      // plain 9 reads "Integer(9/-1)".
      return text + "(" + std::to_string(integer->GetValue()) + "/" + std::to_string(integer->GetMask()) + ")";
    }
    case kVSTypeReal: return text + "(" + std::to_string(static_cast<EVSReal*>(value)->GetValue()) + ")";
    case kVSTypeString: {
      const EStreamWideString& stream = static_cast<EVSString*>(value)->GetStream();
      return text + "(\"" + EString(stream.GetText(), static_cast<int32_t>(stream.GetLength())).GetText() + "\")";
    }
    case kVSTypeReference: {
      auto* reference = static_cast<EVSReference*>(value);
      return text + "(owns " + Describe(reference->GetOwnedObject()) + ")";
    }
    case kVSTypeHash: {
      auto* hash = static_cast<EVSHash*>(value);
      text += "{";
      // Two kinds of emptiness are kept apart: a slot with no record at all prints "<empty slot>",
      // while a record whose tag exists but has no value prints as "z":null.
      for (uint32_t i = 0; i < hash->GetLength(); ++i) {
        const EVSStrTag* record = hash->GetRecord(i);
        if (record == nullptr) {
          text += "<empty slot>,";
          continue;
        }
        text += std::string("\"") + EString(record->GetText(), static_cast<int32_t>(record->GetLength())).GetText() +
                "\":" + Describe(record->GetValue()) + ",";
      }
      return text + " default " + Describe(hash->GetDefaultElement()) + "}";
    }
    case kVSTypeArray: {
      auto* array = static_cast<EVSArray*>(value);
      text += "[";
      for (uint32_t i = 0; i < array->GetLength(); ++i) text += Describe(array->GetAt(i)) + ",";
      text += "]";
      // The global space and the stack arrive in this case as well, since they share the array's
      // type code. The class name given to DynamicCast tells them apart, and their names and
      // namespaces are added after the elements.
      if (auto* global = static_cast<EVSGlobal*>(value->DynamicCast("EVSGlobal"))) {
        for (uint32_t i = 0; i < global->GetNames().GetCount(); ++i) {
          const EWideString* name = global->GetNames().GetAt(i);
          // The stored name list does not tell an empty name from none.
          const bool named = name != nullptr && name->GetLength() != 0;
          text += std::string(" name ") + (named ? EString(name->GetText()).GetText() : "<none>");
        }
      }
      if (auto* stack = static_cast<EVSStack*>(value->DynamicCast("EVSStack"))) {
        for (uint32_t i = 0; i < stack->GetNamespaceCount(); ++i) {
          const EVSStack::ENamespace* space = stack->GetNamespace(i);
          // The numbers stand in the order flags, base, named end, try handler. The frame built in
          // the stack test below reads " ns f 3/1/1/4660 vars x", 4660 being 0x1234.
          text += " ns " + std::string(EString(space->name.GetText()).GetText()) + " " + std::to_string(space->flags) +
                  "/" + std::to_string(space->base) + "/" + std::to_string(space->namedEnd) + "/" +
                  std::to_string(space->tryHandler) + " vars";
          for (uint32_t k = 0; k < space->GetCount(); ++k) {
            // A variable without a name prints "-", which keeps the positions of the other names
            // visible.
            const EWideString* name = space->GetAt(k);
            text += std::string(" ") + (name != nullptr ? EString(name->GetText()).GetText() : "-");
          }
        }
      }
      return text;
    }
    default: return text;
  }
}

using ValueRecordTest = LibraryTest;

// ---- the bytes of each class ------------------------------------------------

TEST_F(ValueRecordTest, EachClassWritesItsContentAndReadsItBack) {
  // Set up before the table because the case with a reference to a global takes its target from
  // here, and saving that reference needs the registered root to express the target as a path.
  EVSGlobal storage;  // the global space references point into
  storage.AddGlobal(u"first", new EVSInteger(1));
  storage.AddGlobal(u"second", new EVSString(u"x"));
  context.SetStorageRoot(EVSReference::kStorageGlobal, &storage);

  // Each case pairs a maker with the exact record expected of it. Units and numbers are
  // little-endian: the unit 0x3042 is written 42 30, and 1.5, which is 0x3FF8000000000000 as a
  // double, ends in F8 3F.
  struct Case {
    const char* name;
    std::function<EVSObject*()> make;
    Bytes bytes;
  } cases[] = {
      {"null", [] { return nullptr; }, {0xFF}},
      {"Int8 integer",
       [] { return new EVSInteger(-72, static_cast<int64_t>(0x800000000000007Full)); },
       Cat({[](Bytes& b) { PutInteger(b, -72, static_cast<int64_t>(0x800000000000007Full)); }})},
      {"real",
       [] { return new EVSReal(1.5); },
       {kVSTypeReal, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"empty string", [] { return new EVSString; }, {kVSTypeString, 0, 0, 0, 0}},
      {"string",
       [] { return new EVSString(u"a\u3042"); },
       {kVSTypeString, 2, 0, 0, 0, 0x61, 0x00, 0x42, 0x30}},
      {"array with a hole",
       [] { return MakeArray({7, kHole}); },
       Cat({[](Bytes& b) {
         // Type code, element count, then one complete record per element. The hole is counted as
         // an element and takes a single 0xFF, the same byte that stands for a null value on its
         // own.
         b.push_back(kVSTypeArray);
         Put32(b, 2);
         PutInteger(b, 7);
         b.push_back(0xFF);
       }})},
      {"hash with a valueless record and a default element",
       [] {
         // "b" is set before "a", yet the expected bytes hold "a" first, so the order of the
         // records does not follow the order in which they were set.
         auto* hash = new EVSHash;
         hash->SetValue(u"b", new EVSInteger(2));
         hash->ProvideSlot(u"a", 1);  // a slot made by an index read, never filled
         hash->SetDefaultElement(new EVSString(u"d"));
         return hash;
       },
       Cat({[](Bytes& b) {
         // The count of 2 covers the tagged slots, including the one without a value. The default
         // element follows the last slot and is not counted, so a reader finds it only by having
         // read every slot exactly.
         b.push_back(kVSTypeHash);
         Put32(b, 2);
         PutWide(b, u"a");
         b.push_back(0xFF);
         PutWide(b, u"b");
         PutInteger(b, 2);
         b.insert(b.end(), {kVSTypeString, 1, 0, 0, 0, 'd', 0});
       }})},
      {"reference to a global variable",
       [&storage] {
         auto* reference = new EVSReference;
         // The target is the second global, so the path is the single index 1. The record then
         // reads: storage kind, path length 1, entry 1, and 0xFF because the reference owns
         // nothing.
         reference->SetReference(storage.GetAt(1), nullptr);
         return reference;
       },
       Cat({[](Bytes& b) {
         b.push_back(kVSTypeReference);
         Put32(b, EVSReference::kStorageGlobal);
         Put32(b, 1);
         Put32(b, 1);
         b.push_back(0xFF);
       }})},
      {"reference owning its value",
       [this] {
         auto* reference = new EVSReference;
         // Assigning through a reference that points nowhere makes it own the value. Its record
         // has the kind kStorageNothing, a path of length 0, and the owned value's full record in
         // place of the 0xFF.
         reference->Move(&context, new EVSReal(0.0));
         return reference;
       },
       Cat({[](Bytes& b) {
         b.push_back(kVSTypeReference);
         Put32(b, EVSReference::kStorageNothing);
         Put32(b, 0);
         b.insert(b.end(), {kVSTypeReal, 0, 0, 0, 0, 0, 0, 0, 0});
       }})},
  };
  // Loading starts from the expected bytes and not from the saved ones, so a writer and a reader
  // that share the same mistake cannot cover for each other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EVSObject> original(c.make());
    EXPECT_EQ(Save(context, original.get()), c.bytes);
    Loaded loaded = Load(context, c.bytes);
    ASSERT_EQ(loaded.error, "<null>");
    EXPECT_EQ(loaded.left, 0u);
    EXPECT_EQ(Describe(loaded.value.get()), Describe(original.get()));
    if (original != nullptr) {
      ASSERT_NE(loaded.value, nullptr);
      // Describe shows the type name only. The class name is compared separately, and the null
      // case is skipped because there is nothing to ask.
      EXPECT_STREQ(loaded.value->GetClassName(), original->GetClassName());
    }
  }
  // The context belongs to the fixture and outlives the local storage, so the root is cleared
  // before storage is destroyed.
  context.SetStorageRoot(EVSReference::kStorageGlobal, nullptr);
}

// The stack and the global space are saved by the context as contents of
// their own (a value record of type code 2 always reads back as an array).
TEST_F(ValueRecordTest, StackAndGlobalSpaceContents) {
  // Here Save and Load are called on the object itself and not through the context, so these bytes
  // begin with the content and carry no leading type code.
  struct Case {
    const char* name;
    std::function<EVSArray*()> make;
    Bytes bytes;
  } cases[] = {
      {"stack with a frame",
       [] {
         auto* stack = new EVSStack;
         // Pushed before the namespace, so this value lies below it and the namespace's base
         // becomes 1, the number of values already there.
         stack->Push(new EVSInteger(5));  // below every namespace
         stack->PushNamespace(u"f");
         stack->AddNamedVariable(u"x", new EVSInteger(6));
         stack->Push(new EVSInteger(7));  // a temporary
         stack->GetTopNamespace()->flags = EVSStack::kCallBoundary | EVSStack::kTryFrame;
         stack->GetTopNamespace()->tryHandler = 0x1234;
         return stack;
       },
       Cat({[](Bytes& b) {
         // Values come first and namespaces after them, which lets a reader check each base
         // against the values it already has. The named end counts from the base: with base 1, the
         // named variable at index 1 gives a named end of 1, and the temporary at index 2 lies
         // outside it.
         Put32(b, 3);
         PutInteger(b, 5);
         PutInteger(b, 6);
         PutInteger(b, 7);
         Put32(b, 1);  // namespaces
         Put32(b, 3);  // flags
         PutWide(b, u"f");
         Put32(b, 1);       // base
         Put32(b, 1);       // named end
         Put32(b, 0x1234);  // try handler
         Put32(b, 1);       // variable names
         PutWide(b, u"x");
       }})},
      {"global space",
       [] {
         auto* global = new EVSGlobal;
         global->AddGlobal(u"g", new EVSInteger(3));
         global->AddGlobal(nullptr, nullptr);  // unnamed, empty
         return global;
       },
       Cat({[](Bytes& b) {
         Put32(b, 2);  // names
         PutWide(b, u"g");
         Put32(b, 0);
         Put32(b, 2);  // values
         PutInteger(b, 3);
         b.push_back(0xFF);
       }})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EVSArray> original(c.make());
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(64), 0);
    original->SetElementOwner();
    ASSERT_EQ(Text(original->Save(saved, &context)), "<null>");
    EXPECT_EQ(Bytes(saved.GetData(), saved.GetData() + saved.GetLength()), c.bytes);

    // The target has to be a fresh object of the same class as the original, and the table holds
    // only array pointers, so the class is asked for. The casts give both branches one type, which
    // the conditional operator needs.
    std::unique_ptr<EVSArray> loaded(original->DynamicCast("EVSStack") != nullptr
                                         ? static_cast<EVSArray*>(new EVSStack)
                                         : static_cast<EVSArray*>(new EVSGlobal));
    EMemoryFile file;
    file.Open(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    ASSERT_EQ(Text(loaded->Load(file, &context)), "<null>");
    EXPECT_EQ(file.GetPosition(), file.GetLength());
    EXPECT_EQ(Describe(loaded.get()), Describe(original.get()));

    // Held as an element of an array, either one is written as an array,
    // so the record reads back.
    auto holder = std::make_unique<EVSArray>();
    // The holder takes over the original here, and the unique_ptr is null from now on. The
    // comparison at the end of the loop therefore reaches the original through the holder.
    holder->Append(original.release());
    Loaded back = Load(context, Save(context, holder.get()));
    ASSERT_EQ(back.error, "<null>");
    EXPECT_EQ(back.left, 0u);
    auto* element = static_cast<EVSArray*>(back.value.get())->GetAt(0);
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->GetClassName(), "EVSArray");
    // Only the elements are compared, because names and namespaces are not part of an array record
    // and do not survive this way of saving.
    EXPECT_EQ(Contents(*static_cast<EVSArray*>(element)), Contents(*static_cast<EVSArray*>(holder->GetAt(0))));
  }
}

TEST_F(ValueRecordTest, NestedContainersRoundTrip) {
  // An array holding a hash (with an empty slot read from a file and a
  // default element) that holds an array, next to a reference owning a
  // string.
  const Bytes hash_with_empty_slot = Cat({[](Bytes& b) {
    b.push_back(kVSTypeHash);
    Put32(b, 3);
    // A tag length of 0xFFFFFFFF marks an empty slot. No tag and no value follow it, so the next
    // slot's tag length comes directly after, but the slot still counts towards the 3.
    Put32(b, 0xFFFFFFFF);
    PutWide(b, u"k");
    b.push_back(kVSTypeArray);
    Put32(b, 2);
    PutInteger(b, -1);
    b.insert(b.end(), {kVSTypeString, 0, 0, 0, 0});
    PutWide(b, u"z");
    b.push_back(0xFF);
    PutInteger(b, 9);  // the default element
  }});
  Loaded hash = Load(context, hash_with_empty_slot);
  ASSERT_EQ(hash.error, "<null>");
  ASSERT_NE(hash.value, nullptr);
  // Written out in full rather than compared with another object, since this hash was read from
  // bytes and there is no original to describe.
  EXPECT_EQ(Describe(hash.value.get()), "Hash{<empty slot>,\"k\":Array[Integer(-1/-1),String(\"\"),],\"z\":null, default Integer(9/-1)}");

  auto outer = std::make_unique<EVSArray>();
  outer->Append(hash.value.release());
  auto* owner = new EVSReference;
  owner->Move(&context, new EVSString(u"owned text"));
  outer->Append(owner);
  outer->Append(nullptr);
  outer->Append(new EVSReal(-0.25));

  const Bytes bytes = Save(context, outer.get());
  Loaded back = Load(context, bytes);
  ASSERT_EQ(back.error, "<null>");
  EXPECT_EQ(Describe(back.value.get()), Describe(outer.get()));
  // Saving the loaded value again must give the same bytes, which also covers details that
  // Describe leaves out.
  EXPECT_EQ(Save(context, back.value.get()), bytes);

  // The values read belong to their containers.
  auto* array = static_cast<EVSArray*>(back.value.get());
  auto* inner = static_cast<EVSHash*>(array->GetAt(0));
  EXPECT_EQ(inner->GetOwner(), array);
  EXPECT_EQ(inner->GetRecord(1)->GetValue()->GetOwner(), inner);
  // The empty slot before "k" keeps its place, so the array stays at index 1 and is not moved down
  // to 0.
  EXPECT_EQ(inner->GetRecord(1)->GetValue()->GetIndexInOwner(), 1);
  auto* reference = static_cast<EVSReference*>(array->GetAt(1));
  // A reference that owns its value points at it straight after loading, without
  // CommitAllReference. Only references into a storage have to wait for that call.
  EXPECT_EQ(reference->GetTarget(), reference->GetOwnedObject());
  EXPECT_EQ(Describe(EVSObject::GetReferredObject(reference)), "String(\"owned text\")");
  // The empty slot still reads as empty and the default element fills the
  // valueless record when it is read.
  EXPECT_EQ(inner->GetElementAt(0), nullptr);
  EXPECT_EQ(Describe(inner->GetElementAt(2)), "Integer(9/-1)");
}

// ---- cut and crafted records ------------------------------------------------

TEST_F(ValueRecordTest, CutRecordsReportTheirClassText) {
  // 17 bytes: type code, 8 of value, 8 of mask. Keeping 5 leaves half of the value, and keeping 16
  // leaves the mask one byte short.
  const Bytes integer = Cat({[](Bytes& b) { PutInteger(b, 1); }});
  const Bytes string = {kVSTypeString, 3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0};
  // The first element ends at byte 22 and the record at byte 31. Keeping 22 loses the second
  // element's type code, while keeping 26 leaves the real with its type code and 3 of its 8 bytes.
  const Bytes array = Cat({[](Bytes& b) {
    b.push_back(kVSTypeArray);
    Put32(b, 2);
    PutInteger(b, 1);
    b.insert(b.end(), {kVSTypeReal, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  }});
  // The tag length ends at byte 9, the tag at 15, the value at 16 and the default element at 17.
  // Each cut in the table falls inside or just before one of these pieces.
  const Bytes hash = Cat({[](Bytes& b) {
    b.push_back(kVSTypeHash);
    Put32(b, 1);
    PutWide(b, u"tag");
    b.push_back(0xFF);
    b.push_back(0xFF);  // default element
  }});
  // The path has two entries, 0 and 1, the second beginning at byte 13. Keeping 14 bytes cuts that
  // entry, and keeping 17 leaves only the owned value missing.
  const Bytes reference = Cat({[](Bytes& b) {
    b.push_back(kVSTypeReference);
    Put32(b, EVSReference::kStorageGlobal);
    Put32(b, 2);
    Put32(b, 0);
    Put32(b, 1);
    b.push_back(0xFF);
  }});
  const Bytes object = Cat({[](Bytes& b) {
    b.push_back(kVSTypeObject);
    PutWide(b, u"Window");
  }});
  // Reported when a type code is missing or a class name is cut. Once a type code has been read,
  // the class it names reports its own text, so an array cut inside an integer element gives the
  // integer's text and not the array's.
  const std::string general = Ansi(u8"オブジェクトの読み込みに失敗しました。");
  const std::string integer_text = Ansi(u8"整数値の読み込みに失敗しました。");
  const std::string string_text = Ansi(u8"文字列の読み込みに失敗しました。");
  const std::string array_text = Ansi(u8"配列オブジェクトの読み込みに失敗しました。");
  const std::string hash_text = Ansi(u8"連想配列の読み込みに失敗しました。");
  struct Case {
    const char* name;
    // Refers to the records declared above instead of copying them, so those must stay alive as
    // long as the table.
    const Bytes& bytes;
    size_t cut;  // bytes kept
    std::string error;
  } cases[] = {
      {"no type code", integer, 0, general},
      {"integer value cut", integer, 5, integer_text},
      {"integer mask cut", integer, 16, integer_text},
      {"real cut", array, 26, Ansi(u8"実数値の読み込みに失敗しました。")},
      {"string count cut", string, 3, string_text},
      {"string units cut", string, 8, string_text},
      {"array count cut", array, 4, array_text},
      {"array element missing", array, 22, general},
      {"array element cut", array, 10, integer_text},
      {"hash count cut", hash, 2, hash_text},
      {"hash slot header cut", hash, 7, hash_text},
      {"hash tag cut", hash, 11, hash_text},
      {"hash value missing", hash, 15, general},
      {"hash default element missing", hash, 16, general},
      {"reference path entry cut", reference, 14, Ansi(u8"データの読み込みに失敗しました。")},
      {"reference owned value missing", reference, 17, general},
      {"class name cut", object, 7, general},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cut as long as the record would remove nothing, and the case would then test a whole
    // record.
    ASSERT_LT(c.cut, c.bytes.size());
    Loaded loaded = Load(context, Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<ptrdiff_t>(c.cut)));
    EXPECT_EQ(loaded.error, c.error);
    EXPECT_EQ(loaded.value, nullptr);
  }
  // The uncut records all load, so the cuts above are what failed.
  for (const Bytes* whole : {&integer, &string, &array, &hash, &reference}) {
    EXPECT_EQ(Load(context, *whole).error, "<null>");
  }
}

TEST_F(ValueRecordTest, CraftedRecordsFailWithoutGreatAllocations) {
  const std::string general = Ansi(u8"オブジェクトの読み込みに失敗しました。");
  // The counts claim far more than the few bytes that follow, so reading must fail where the data
  // ends. The array gets one null element and then misses the next type code, which gives the
  // general text. The hash tag length 0xFFFFFFFE is one below the empty slot marker, so it is
  // taken as a length and refused.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"type code 7", {7}, Ansi(u8"オブジェクトの型が不正です。")},
      {"type code 9", {9, 0, 0, 0, 0}, Ansi(u8"オブジェクトの型が不正です。")},
      {"array of four thousand million elements", {kVSTypeArray, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, general},
      {"hash of four thousand million slots", {kVSTypeHash, 0xFF, 0xFF, 0xFF, 0xFF}, Ansi(u8"連想配列の読み込みに失敗しました。")},
      {"string of two thousand million units", {kVSTypeString, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0},
       Ansi(u8"文字列の読み込みに失敗しました。")},
      {"hash tag with the sign bit set", {kVSTypeHash, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF},
       Ansi(u8"連想配列の読み込みに失敗しました。")},
      {"reference path of four thousand million entries",
       {kVSTypeReference, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, Ansi(u8"データの読み込みに失敗しました。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded = Load(context, c.bytes);
    EXPECT_EQ(loaded.error, c.error);
    EXPECT_EQ(loaded.value, nullptr);
  }
}

// Every byte of a nested record changed in turn: each reading either
// succeeds, and what it read writes again, or fails with one of the
// readers' own texts (the sanitizer build checks the memory).
TEST_F(ValueRecordTest, DamagedRecordsFailWithReadersTexts) {
  // The record below holds a reference to global 0. With this storage registered, the undamaged
  // reference can be bound and then written again.
  EVSGlobal storage;
  storage.AddGlobal(u"g", new EVSInteger(1));
  context.SetStorageRoot(EVSReference::kStorageGlobal, &storage);
  const Bytes record = Cat({[](Bytes& b) {
    b.push_back(kVSTypeArray);
    Put32(b, 3);
    b.push_back(kVSTypeHash);
    Put32(b, 2);
    Put32(b, 0xFFFFFFFF);
    PutWide(b, u"k");
    b.insert(b.end(), {kVSTypeString, 1, 0, 0, 0, 'v', 0});
    PutInteger(b, 2);  // default element
    b.push_back(kVSTypeReference);
    Put32(b, EVSReference::kStorageGlobal);
    Put32(b, 1);
    Put32(b, 0);
    b.push_back(0xFF);
    b.insert(b.end(), {kVSTypeReal, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  }});
  // Success is in the set as "<null>", because many changes still leave a readable record, for
  // example one inside the value of an integer.
  const std::set<std::string> texts = {
      "<null>",
      Ansi(u8"オブジェクトの読み込みに失敗しました。"),
      Ansi(u8"オブジェクトの型が不正です。"),
      Ansi(u8"オブジェクトを生成できませんでした。"),
      Ansi(u8"整数値の読み込みに失敗しました。"),
      Ansi(u8"実数値の読み込みに失敗しました。"),
      Ansi(u8"文字列の読み込みに失敗しました。"),
      Ansi(u8"配列オブジェクトの読み込みに失敗しました。"),
      Ansi(u8"連想配列の読み込みに失敗しました。"),
      Ansi(u8"データの読み込みに失敗しました。"),
  };
  ASSERT_EQ(Load(context, record).error, "<null>");
  int failures = 0;
  for (size_t at = 0; at < record.size(); ++at) {
    // Each position gets four replacements, one at a time, starting from a fresh copy. Put over
    // the lowest byte of the array's count they turn 3 into 0, 7, 127 or 255. Where a replacement
    // equals the original byte, the record is unchanged and simply loads.
    for (uint8_t byte : {0x00, 0x07, 0x7F, 0xFF}) {
      Bytes damaged = record;
      damaged[at] = byte;
      Loaded loaded = Load(context, damaged);
      // The byte is widened to int so that a failure prints it as a number and not as a character.
      EXPECT_EQ(texts.count(loaded.error), 1u) << at << " " << int{byte} << ": " << loaded.error;
      if (loaded.error != "<null>") {
        EXPECT_EQ(loaded.value, nullptr);
        ++failures;
      } else if (loaded.value != nullptr) {
        // What was read, once bound, writes again.
        loaded.value->CommitAllReference(&context);
        std::string error;
        Save(context, loaded.value.get(), &error);
        EXPECT_EQ(error, "<null>") << at << " " << int{byte};
      }
    }
  }
  // Shows that the failure branch was reached at all; a loader that accepted every damaged record
  // would otherwise pass.
  EXPECT_GT(failures, 0);
  context.SetStorageRoot(EVSReference::kStorageGlobal, nullptr);
}

TEST_F(ValueRecordTest, NestingIsBoundedOnBothSides) {
  // Builds arrays nested to the given depth, each holding one element, with a null inside the
  // innermost. A depth of 2 gives two headers of 5 bytes and a closing 0xFF, 11 bytes in all.
  auto nested = [](int32_t depth) {
    Bytes bytes;
    for (int32_t i = 0; i < depth; ++i) {
      bytes.push_back(kVSTypeArray);
      Put32(bytes, 1);
    }
    bytes.push_back(0xFF);
    return bytes;
  };
  // The null in the innermost array does not count as a level, so exactly kMaxRecordNesting arrays
  // still load and one more fails.
  Loaded deepest = Load(context, nested(script::kMaxRecordNesting));
  ASSERT_EQ(deepest.error, "<null>");
  EXPECT_EQ(Load(context, nested(script::kMaxRecordNesting + 1)).error,
            Ansi(u8"オブジェクトの読み込みに失敗しました。"));

  // What cannot be read back is not written either.
  auto* innermost = static_cast<EVSArray*>(deepest.value.get());
  while (innermost->GetAt(0) != nullptr) innermost = static_cast<EVSArray*>(innermost->GetAt(0));
  // The new array goes in after the null and is itself one level deeper than the limit, so the
  // save has to refuse the whole value.
  innermost->Append(new EVSArray);
  std::string error;
  Save(context, deepest.value.get(), &error);
  EXPECT_EQ(error, Ansi(u8"オブジェクトの保存に失敗しました。"));
}

TEST_F(ValueRecordTest, WriteFailuresReportTheirClassText) {
  struct Case {
    const char* name;
    std::function<EVSObject*()> make;
    // The limit decides which piece fails. For the integer, 10 bytes cover the type code, the
    // value and one byte of the mask. For the array, 5 bytes end right before the element's type
    // code, which gives the general text, while 8 end inside the integer's value, which gives the
    // integer's own.
    uint32_t limit;  // bytes the file takes
    std::string error;
  } cases[] = {
      {"null marker", [] { return nullptr; }, 0, Ansi(u8"オブジェクトの保存に失敗しました。")},
      {"type code", [] { return new EVSInteger(1); }, 0, Ansi(u8"オブジェクトの保存に失敗しました。")},
      {"integer", [] { return new EVSInteger(1); }, 10, Ansi(u8"整数値の保存に失敗しました。")},
      {"real", [] { return new EVSReal(1); }, 4, Ansi(u8"実数値の書き出しに失敗しました。")},
      {"string units", [] { return new EVSString(u"abc"); }, 7, Ansi(u8"文字列の書き出しに失敗しました。")},
      {"array element", [] { return MakeArray({1}); }, 5, Ansi(u8"オブジェクトの保存に失敗しました。")},
      {"array element content", [] { return MakeArray({1}); }, 8, Ansi(u8"整数値の保存に失敗しました。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EVSObject> value(c.make());
    EShortFile file(c.limit);
    EXPECT_EQ(Text(context.SaveObject(file, value.get())), c.error);
  }
  EVSStack stack;
  stack.PushNamespace(u"n");
  // The stack holds no values, so its value count takes 4 bytes and only 3 remain for the 4 of the
  // namespace count.
  EShortFile file(7);  // the value count goes, the namespace count does not
  EXPECT_EQ(Text(stack.Save(file, &context)), Ansi(u8"オブジェクトの保存に失敗しました。"));
}

// ---- the stack's own rules --------------------------------------------------

TEST_F(ValueRecordTest, StackNamespacesAreCheckedAgainstTheValues) {
  // One value, then namespaces as given.
  auto stack_bytes = [](std::function<void(Bytes&)> namespaces) {
    Bytes b = {kVSTypeArray};
    Put32(b, 1);
    PutInteger(b, 4);
    namespaces(b);
    return b;
  };
  // A complete namespace in file order: flags, name, base, named end, try handler, and a variable
  // name count of 0. Only the two fields under test can be chosen.
  auto space = [](Bytes& b, uint32_t base, uint32_t named_end) {
    Put32(b, 0);
    PutWide(b, u"s");
    Put32(b, base);
    Put32(b, named_end);
    Put32(b, 0);
    Put32(b, 0);
  };
  const std::string stack_text = Ansi(u8"スタックの読み込みに失敗しました。");
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
    uint32_t namespaces;  // kept by the stack
  } cases[] = {
      {"namespace count missing", stack_bytes([](Bytes&) {}), stack_text, 0},
      {"name length missing ends the stack",
       stack_bytes([&](Bytes& b) {
         // Three namespaces are announced but the data ends after the second one's flags. Running
         // out of bytes at the name length counts as the regular end, and the one complete
         // namespace is kept. Running out inside a name, as in the next case, is an error.
         Put32(b, 3);
         space(b, 0, 1);
         Put32(b, 0);  // flags of the second, then nothing
       }),
       "<null>", 1},
      {"name cut", stack_bytes([](Bytes& b) {
         Put32(b, 1);
         Put32(b, 0);
         Put32(b, 5);
         b.push_back('a');
       }),
       stack_text, 0},
      {"base beyond the values", stack_bytes([&](Bytes& b) {
         Put32(b, 1);
         space(b, 2, 0);
       }),
       stack_text, 0},
      {"named variables beyond the values", stack_bytes([&](Bytes& b) {
         Put32(b, 1);
         space(b, 0, 2);
       }),
       stack_text, 0},
      {"negative base", stack_bytes([&](Bytes& b) {
         Put32(b, 1);
         space(b, 0xFFFFFFFF, 0);
       }),
       stack_text, 0},
      {"bases going down", stack_bytes([&](Bytes& b) {
         // A base equal to the number of values is allowed, so the first namespace is accepted.
         // The second starts below it and fails the load, but the first one stays in the stack.
         Put32(b, 2);
         space(b, 1, 0);
         space(b, 0, 1);
       }),
       stack_text, 1},
      {"two namespaces over the same values", stack_bytes([&](Bytes& b) {
         // Accepted because the bases do not go down and neither namespace reaches past the one
         // value: 0 + 1 and 1 + 0 both come to 1.
         Put32(b, 2);
         space(b, 0, 1);
         space(b, 1, 0);
       }),
       "<null>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EVSStack stack;
    stack.PushNamespace(u"old");  // replaced by what the file holds
    EMemoryFile file;
    // Steps over the type code, which the stack's own Load does not expect; it starts at the value
    // count.
    file.Open(c.bytes.data() + 1, static_cast<uint32_t>(c.bytes.size() - 1));
    EXPECT_EQ(Text(stack.Load(file, &context)), c.error);
    // The value stays loaded even when the namespaces are refused. The "old" namespace is gone in
    // the failing cases too, or the count below would be one too high.
    EXPECT_EQ(stack.GetLength(), 1u);
    EXPECT_EQ(stack.GetNamespaceCount(), c.namespaces);
  }
}

// ---- references and the storage they point into -------------------------------

TEST_F(ValueRecordTest, ReferencesRebindToTheirStorageAfterLoading) {
  // Globals: an integer, an array with one element, and slots holding
  // references into the globals and into the stack.
  EVSGlobal globals;
  EVSStack stack;
  // Both roots are needed, since the references saved below point into both storages and each path
  // is relative to one of them.
  context.SetStorageRoot(EVSReference::kStorageGlobal, &globals);
  context.SetStorageRoot(EVSReference::kStorageStack, &stack);
  globals.AddGlobal(u"number", new EVSInteger(10));
  globals.AddGlobal(u"list", MakeArray({20, kHole}));
  stack.PushNamespace(u"main");
  stack.AddNamedVariable(u"local", new EVSString(u"on the stack"));

  auto* to_number = new EVSReference;
  to_number->SetReference(globals.GetAt(0), nullptr);
  auto* to_element = new EVSReference;
  // The target lies inside a container, one level below the globals, so binding it again has to go
  // through the list to its element 0.
  to_element->SetReference(static_cast<EVSArray*>(globals.GetAt(1))->GetAt(0), nullptr);
  auto* to_hole = new EVSReference;  // waits for element 1 of the list
  // There is no value to point at yet, so the reference keeps the container and the index. This
  // state must survive the save as well.
  to_hole->SetPendingElement(globals.GetAt(1), 1);
  auto* to_local = new EVSReference;
  to_local->SetReference(stack.GetAt(0), nullptr);
  globals.AddGlobal(u"r1", to_number);
  globals.AddGlobal(u"r2", to_element);
  globals.AddGlobal(u"r3", to_hole);
  globals.AddGlobal(u"r4", to_local);

  EMemoryFile saved_globals;
  EMemoryFile saved_stack;
  ASSERT_EQ(saved_globals.Create(64), 0);
  ASSERT_EQ(saved_stack.Create(64), 0);
  globals.SetElementOwner();
  stack.SetElementOwner();
  ASSERT_EQ(Text(globals.Save(saved_globals, &context)), "<null>");
  ASSERT_EQ(Text(stack.Save(saved_stack, &context)), "<null>");

  // The originals stay alive while the roots move to the new storages. The pointer checks below
  // can therefore tell a reference bound to a loaded value from one that still leads to an old
  // one.
  EVSGlobal loaded_globals;
  EVSStack loaded_stack;
  context.SetStorageRoot(EVSReference::kStorageGlobal, &loaded_globals);
  context.SetStorageRoot(EVSReference::kStorageStack, &loaded_stack);
  EMemoryFile read_globals;
  EMemoryFile read_stack;
  read_globals.Open(saved_globals.GetData(), saved_globals.GetLength());
  read_stack.Open(saved_stack.GetData(), saved_stack.GetLength());
  ASSERT_EQ(Text(loaded_globals.Load(read_globals, &context)), "<null>");
  // Both storages are loaded before anything is bound, because r4 in the globals points into the
  // stack and its target has to exist by then.
  ASSERT_EQ(Text(loaded_stack.Load(read_stack, &context)), "<null>");
  ASSERT_EQ(loaded_globals.GetLength(), 6u);
  // Slots 0 and 1 hold the number and the list, so r1 to r4 are found at slots 2 to 5.
  auto reference = [&](uint32_t slot) { return static_cast<EVSReference*>(loaded_globals.GetAt(slot)); };
  EXPECT_EQ(reference(2)->GetTarget(), nullptr);  // unbound until committed
  EXPECT_EQ(reference(2)->GetStorageKind(), EVSReference::kStorageGlobal);

  // One call on the global space binds the references it holds, the one into the stack included.
  ASSERT_EQ(Text(loaded_globals.CommitAllReference(&context)), "<null>");
  auto* list = static_cast<EVSArray*>(loaded_globals.GetAt(1));
  EXPECT_EQ(reference(2)->GetTarget(), loaded_globals.GetAt(0));
  EXPECT_EQ(reference(3)->GetTarget(), list->GetAt(0));
  EXPECT_EQ(reference(4)->GetTarget(), nullptr);
  EXPECT_EQ(reference(4)->GetContainer(), list);
  EXPECT_EQ(reference(4)->GetElementIndex(), 1);
  EXPECT_EQ(reference(5)->GetTarget(), loaded_stack.GetAt(0));
  EXPECT_EQ(Describe(reference(5)->GetTarget()), "String(\"on the stack\")");
  EXPECT_EQ(loaded_globals.GetNames().GetCount(), 6u);

  // Bound for real: assignment through them changes the restored values,
  // and the pending one creates its element.
  ASSERT_EQ(Text(reference(2)->Move(&context, new EVSInteger(11))), "<null>");
  EXPECT_EQ(IntegerOf(loaded_globals.GetAt(0)), 11);
  ASSERT_EQ(Text(reference(4)->Move(&context, new EVSInteger(21))), "<null>");
  EXPECT_EQ(IntegerOf(list->GetAt(1)), 21);
  EXPECT_EQ(reference(4)->GetTarget(), list->GetAt(1));

  // Both roots point at locals of this test, and the context outlives them.
  context.SetStorageRoot(EVSReference::kStorageGlobal, nullptr);
  context.SetStorageRoot(EVSReference::kStorageStack, nullptr);
}

TEST_F(ValueRecordTest, AReferenceOutsideEveryStorageCannotBeSaved) {
  // Belongs to neither the globals nor the stack, so no path can lead to it. It is declared before
  // the reference and so is destroyed after it.
  EVSInteger loose(3);
  auto reference = std::make_unique<EVSReference>();
  reference->SetReference(&loose, nullptr);
  std::string error;
  Save(context, reference.get(), &error);
  EXPECT_EQ(error, Ansi(u8"記憶クラスにないオブジェクトを参照しています。"));
}

// ---- objects made by the factory ------------------------------------------------

// A class object that saves one number.
class ETestObject : public EVSObject {
 public:
  // Keeps its own copy of the name, so the caller's text need not last, and the pointer
  // GetTypeName returns stays valid as long as the object does.
  explicit ETestObject(const char16_t* name) : EVSObject(kVSTypeObject), m_name(name) {}
  const char16_t* GetTypeName() const override { return m_name.c_str(); }
  EVSObject* Duplicate() override { return nullptr; }
  const char* Move(EVSContext*, EVSObject*) override { return "move"; }
  const char* UnaryOperate(EVSContext*, int32_t) override { return "unary"; }
  const char* Operate(EVSContext*, int32_t, EVSObject*) override { return "operate"; }
  const char* Compare(EVSContext*, int32_t*, int32_t, EVSObject*) override { return "compare"; }
  const char* Save(TNLFileObject& file, EVSContext*) override {
    // A null return means success and any other text is the failure. The short words are unlike
    // the readers' texts, so a test can tell that a failure came from this object.
    return script::WriteUint32(file, number) ? nullptr : "save";
  }
  const char* Load(TNLFileObject& file, EVSContext*) override {
    return script::ReadUint32(file, &number) ? nullptr : "load";
  }
  uint32_t number = 0;

 private:
  std::u16string m_name;
};

// What the factory was last called with. The factory is a plain function and has no object to keep
// this in, hence the global below.
struct FactoryCall {
  EVSContext* context = nullptr;
  int32_t type_code = -1;
  std::u16string name;
  bool constructor_asked = true;
};
FactoryCall g_last_call;

// Notes the call before looking at the name, so refused names are recorded too. The name must not
// be null, as it is copied into a string. A null result tells the loader that the class is
// unknown.
EVSObject* TestFactory(EVSContext* context, int32_t type_code, const char16_t* name, int32_t* constructor) {
  g_last_call = {context, type_code, name, constructor != nullptr};
  if (std::u16string_view(name) != u"Gadget") return nullptr;
  return new ETestObject(name);
}

TEST_F(ValueRecordTest, ObjectsAreMadeByTheRegisteredFactory) {
  ETestObject gadget(u"Gadget");
  gadget.number = 0x01020304;
  // The record is the type code, the name GetTypeName gives, and then whatever the object's own
  // Save writes, here 4 bytes.
  const Bytes bytes = Save(context, &gadget);
  const Bytes expected = Cat({[](Bytes& b) {
    b.push_back(kVSTypeObject);
    PutWide(b, u"Gadget");
    Put32(b, 0x01020304);
  }});
  EXPECT_EQ(bytes, expected);

  const std::string cannot_make = Ansi(u8"オブジェクトを生成できませんでした。");
  // The factory is set for the class and not for one context, so the change reaches beyond this
  // test's context until it is set again at the end.
  EVSContext::SetObjectFactory(nullptr);
  EXPECT_EQ(Load(context, bytes).error, cannot_make);  // no factory

  EVSContext::SetObjectFactory(&TestFactory);
  Loaded loaded = Load(context, bytes);
  ASSERT_EQ(loaded.error, "<null>");
  EXPECT_EQ(g_last_call.context, &context);
  EXPECT_EQ(g_last_call.type_code, kVSTypeObject);
  EXPECT_EQ(g_last_call.name, u"Gadget");
  EXPECT_FALSE(g_last_call.constructor_asked);  // the constructor is not run
  ASSERT_NE(loaded.value, nullptr);
  // The cast is valid because TestFactory makes nothing but ETestObject. The number shows that the
  // object's own Load ran after the factory made it.
  EXPECT_EQ(static_cast<ETestObject*>(loaded.value.get())->number, 0x01020304u);

  // A class that no longer exists, and a content that does not load.
  Bytes unknown = Cat({[](Bytes& b) {
    b.push_back(kVSTypeObject);
    PutWide(b, u"Gone");
  }});
  EXPECT_EQ(Load(context, unknown).error, cannot_make);
  // Without the last byte the number has 3 of its 4 bytes. The object's text "load" comes out of
  // LoadObject unchanged, not replaced by the general one.
  EXPECT_EQ(Load(context, Bytes(bytes.begin(), bytes.end() - 1)).error, "load");
  // Puts back the factory used for loading, so that later loads do not go through TestFactory.
  EVSContext::SetObjectFactory(&script::CreateObjectForLoad);
}

TEST_F(ValueRecordTest, FunctionValuesRoundTripByAddressAndByName) {
  // u32 entry address, then the name as a wide text.
  const Bytes by_address = {kVSTypeFunction, 0x10, 0, 0, 0, 0, 0, 0, 0};
  // An address of 0xFFFFFFFF reads back as -1, meaning no address, and the function is then known
  // by the name that follows. The other record has the address 0x10 and an empty name, so both
  // fields are present in either form.
  const Bytes by_name = {kVSTypeFunction, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'g', 0, 'o', 0};
  for (const Bytes& bytes : {by_address, by_name}) {
    Loaded back = Load(context, bytes);
    ASSERT_EQ(back.error, "<null>");
    ASSERT_NE(back.value, nullptr);
    EXPECT_EQ(back.value->GetTypeCode(), kVSTypeFunction);
    EXPECT_EQ(back.left, 0u);
    EXPECT_EQ(Save(context, back.value.get()), bytes);
  }
  Loaded named = Load(context, by_name);
  const auto* name_function = static_cast<const EVSFunction*>(named.value.get());
  EXPECT_EQ(name_function->GetEntryAddress(), -1);
  EXPECT_EQ(name_function->GetFunctionName().Compare(u"go"), 0);
  Loaded addressed = Load(context, by_address);
  EXPECT_EQ(static_cast<const EVSFunction*>(addressed.value.get())->GetEntryAddress(), 0x10);
  // A cut name is a failure of the function's own load, not a good value.
  Loaded cut = Load(context, Bytes(by_name.begin(), by_name.end() - 1));
  // Checks only that the load fails and leaves no value, without fixing which text is reported.
  EXPECT_NE(cut.error, "<null>");
  EXPECT_EQ(cut.value, nullptr);
}

TEST_F(ValueRecordTest, StructuresWithEmptySlotsDumpAndIndexSafely) {
  // An array holding a structure of an unknown class whose hash part is all
  // empty slots while its member order names members: a dump and element
  // reads must see "no value", not a missing record.
  const Bytes bytes = {0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x03, 0x00,
                       0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                       0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                       0xff, 0xfd, 0x87, 0x22, 0x06, 0x60, 0x03, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x9e};
  Loaded loaded = Load(context, bytes);
  ASSERT_EQ(loaded.error, "<null>");
  ASSERT_NE(loaded.value, nullptr);
  EVSObject* structure = loaded.value->GetElementAt(0);
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(structure->GetTypeCode(), kVSTypeObject);
  // Indexes on both sides of the valid range are read as well as those inside it; each must give
  // null.
  for (int32_t index = -1; index < 8; ++index) EXPECT_EQ(structure->GetElementAt(index), nullptr) << index;
  EStreamBuffer dump;
  // The structure is reached through the array that holds it, so the dump has to pass through its
  // slots without a record. It must return 0 and have written something.
  EXPECT_EQ(loaded.value->DumpObject(dump, 0, &context), 0);
  EXPECT_GT(dump.GetLength(), 0u);
}

}  // namespace
}  // namespace script_test
