#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/estring.h"
#include "container_fixture.h"
#include "script/global.h"
#include "script/hash.h"

namespace script_test {
namespace {

using HashTest = LibraryTest;

std::vector<std::u16string> Tags(const EVSHash& hash) {
  std::vector<std::u16string> tags;
  for (uint32_t i = 0; i < hash.GetLength(); ++i) {
    const EVSStrTag* record = hash.GetRecord(i);
    tags.push_back(record != nullptr ? std::u16string(record->GetText(), record->GetLength()) : u"<none>");
  }
  return tags;
}

int32_t Index(EVSHash& hash, EVSObject* key, std::string* error = nullptr) { return ResolveKey(hash, key, error); }

std::unique_ptr<EVSHash> MakeHash(std::initializer_list<std::pair<const char16_t*, int64_t>> entries) {
  auto hash = std::make_unique<EVSHash>();
  for (const auto& [tag, value] : entries) hash->SetValue(tag, new EVSInteger(value));
  return hash;
}

TEST_F(HashTest, TagsSortByCodeUnits) {
  auto hash = MakeHash({{u"a", 1}, {u"B", 2}, {u"b", 3}, {u"ab", 4}});
  EXPECT_EQ(Tags(*hash), (std::vector<std::u16string>{u"B", u"a", u"ab", u"b"}));
  struct Case {
    const char16_t* method;
    Maker argument;
    std::optional<int64_t> integer;
    std::u16string text;
  } cases[] = {
      {u"OrderIndex", Str(u"aa"), 2, u""},    {u"OrderIndex", Str(u"ab"), 2, u""},
      {u"OrderIndex", Str(u"c"), 4, u""},     {u"OrderIndex", Str(u""), 0, u""},
      {u"FindTagIndex", Str(u"b"), 3, u""},   {u"FindTagIndex", Str(u"A"), -1, u""},
      {u"GetTagName", Int(1), {}, u"a"},      {u"GetTagName", Int(4), {}, u""},
      {u"GetTagName", Int(-1), {}, u""},      {u"IsEmpty", Str(u"ab"), 0, u""},
      {u"IsEmpty", Str(u"zz"), -1, u""},      {u"IsEmpty", Int(3), 0, u""},
      {u"IsEmpty", Int(4), -1, u""},
  };
  for (const Case& c : cases) {
    CallResult call = CallMethod(context, hash.get(), c.method, {c.argument()});
    std::unique_ptr<EVSObject> result(call.result);
    EXPECT_EQ(call.error, "<null>");
    if (c.integer) {
      EXPECT_EQ(IntegerOf(result.get()), *c.integer) << Tags(*hash).size();
    } else {
      EXPECT_EQ(StringOf(result.get()), c.text);
    }
  }
  EXPECT_EQ(hash->GetLength(), 4u);  // none of the lookups added a slot
}

TEST_F(HashTest, IndexingCreatesEmptySlotsAndTheDefaultFillsThem) {
  auto hash = MakeHash({{u"a", 1}, {u"c", 3}});
  const int32_t slot = Index(*hash, new EVSString(u"b"));
  ASSERT_EQ(slot, 1);
  EXPECT_EQ(Tags(*hash), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  hash->RefreshSlotIndexes();  // slots behind a new tag are numbered again on request
  EXPECT_EQ(hash->GetRecord(2)->GetValue()->GetIndexInOwner(), 2);  // the value behind moved up
  auto integer_of = [this, &hash](const char16_t* method, EVSObject* argument) {
    CallResult call = CallMethod(context, hash.get(), method, {argument});
    std::unique_ptr<EVSObject> result(call.result);
    return IntegerOf(result.get());
  };
  EXPECT_EQ(integer_of(u"IsEmpty", new EVSString(u"b")), -1);
  EXPECT_EQ(integer_of(u"IsEmpty", new EVSInteger(1)), 0);  // a record without a value is a slot
  EXPECT_EQ(integer_of(u"FindTagIndex", new EVSString(u"b")), -1);
  EXPECT_EQ(integer_of(u"OrderIndex", new EVSString(u"b")), 1);
  EXPECT_EQ(hash->GetElementAt(1), nullptr);
  EXPECT_EQ(Index(*hash, new EVSString(u"b")), 1);  // found again, nothing added
  EXPECT_EQ(hash->GetLength(), 3u);

  CallResult set = CallMethod(context, hash.get(), u"SetDefaultElement", {new EVSInteger(9)});
  EXPECT_EQ(IntegerOf(set.result), 0);
  delete set.result;
  EVSObject* filled = hash->GetElementAt(1);
  EXPECT_EQ(IntegerOf(filled), 9);
  EXPECT_NE(filled, hash->GetDefaultElement());
  EXPECT_EQ(hash->GetElementAt(1), filled);
  EXPECT_EQ(filled->GetOwner(), hash.get());
  EXPECT_EQ(integer_of(u"FindTagIndex", new EVSString(u"b")), 1);

  CallResult unset = CallMethod(context, hash.get(), u"SetDefaultElement");
  delete unset.result;
  EXPECT_EQ(hash->GetDefaultElement(), nullptr);
  Index(*hash, new EVSString(u"d"));
  EXPECT_EQ(hash->GetElementAt(3), nullptr);
}

TEST_F(HashTest, IndexKeys) {
  auto hash = MakeHash({{u"a", 1}});
  const EWideString real_text(1.5, 0);
  std::string error;
  const int32_t by_real = Index(*hash, new EVSReal(1.5), &error);
  EXPECT_EQ(error, "<null>");
  EXPECT_EQ(Index(*hash, new EVSString(real_text.GetText())), by_real);  // the real's text is the tag
  EXPECT_EQ(hash->GetLength(), 2u);
  struct Case {
    Maker key;
    std::string error;
  } cases[] = {
      {Int(2), Ansi(u8"Hash 型の指標が範囲外です。")},
      {Int(-1), Ansi(u8"Hash 型の指標が範囲外です。")},
      {[] { return MakeArray({}); }, Ansi(u8"Hash 型への指標を文字列に変換できません。")},
      {[] { return new EVSReference; }, Ansi(u8"Hash 型への指標を文字列に変換できません。")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Index(*hash, c.key(), &error), -1);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(hash->GetLength(), 2u);  // failed keys create nothing
  EXPECT_EQ(Index(*hash, new EVSInteger(1)), 1);
  EXPECT_EQ(hash->SetElementAt(2, nullptr), nullptr);
  auto* stored = new EVSInteger(5);
  EXPECT_EQ(hash->SetElementAt(0, stored), stored);
  EXPECT_EQ(hash->GetElementAt(0), stored);
}

TEST_F(HashTest, AssignmentAdditionAndCopies) {
  auto a = MakeHash({{u"x", 1}, {u"y", 2}});
  a->SetDefaultElement(new EVSInteger(0));
  auto b = MakeHash({{u"y", 20}, {u"z", 30}});
  Index(*b, new EVSString(u"empty"));  // an empty slot is not copied

  std::unique_ptr<EVSObject> copy(b->Duplicate());
  auto* duplicate = static_cast<EVSHash*>(copy.get());
  EXPECT_EQ(Tags(*duplicate), (std::vector<std::u16string>{u"y", u"z"}));
  EXPECT_EQ(duplicate->GetDefaultElement(), nullptr);

  auto* reference = new EVSReference;
  reference->SetReference(b.get(), &context);
  ASSERT_EQ(Text(a->Operate(&context, kVSOperatorAdd, reference)), "<null>");
  EXPECT_EQ(Tags(*a), (std::vector<std::u16string>{u"x", u"y", u"z"}));
  EXPECT_EQ(a->GetInteger(u"x", -1), 1);
  EXPECT_EQ(a->GetInteger(u"y", -1), 20);
  EXPECT_EQ(b->GetInteger(u"y", -1), 20);  // the operand keeps its values
  EXPECT_EQ(b->GetReferenceList(), nullptr);

  EVSInteger number(1);
  const std::string operate_error = Ansi(u8"定義されていない Hash 型への演算です。");
  EXPECT_EQ(Text(a->Operate(&context, kVSOperatorSubtract, b.get())), operate_error);
  EXPECT_EQ(Text(a->Operate(&context, kVSOperatorAdd, &number)), operate_error);
  EXPECT_EQ(Text(a->Operate(&context, kVSOperatorAdd, nullptr)), Ansi(u8"代入元オブジェクトが存在しません。"));
  EXPECT_EQ(Text(a->Move(&context, &number)), Ansi(u8"定義されていない Hash 型への代入です。"));
  EXPECT_EQ(Text(a->Move(&context, nullptr)), Ansi(u8"代入元オブジェクトが存在しません。"));
  EXPECT_EQ(Text(a->UnaryOperate(&context, kVSUnaryMinus)), Ansi(u8"定義されていない Hash 型の単項演算子です。"));
  int32_t result = 0;
  EXPECT_EQ(Text(a->Compare(&context, &result, kVSCompareEqual, b.get())), Ansi(u8"定義されていない Hash 型の比較です。"));
  EXPECT_EQ(Tags(*a), (std::vector<std::u16string>{u"x", u"y", u"z"}));

  // Assignment copies the valued slots and keeps the target's default.
  auto* source = new EVSReference;
  source->SetReference(b.get(), &context);
  EVSObject* old_default = a->GetDefaultElement();
  ASSERT_EQ(Text(a->Move(&context, source)), "<null>");
  EXPECT_EQ(Tags(*a), (std::vector<std::u16string>{u"y", u"z"}));
  EXPECT_EQ(a->GetDefaultElement(), old_default);

  // A hash assigned from itself or from one of its own members survives.
  auto* itself = new EVSReference;
  itself->SetReference(a.get(), &context);
  ASSERT_EQ(Text(a->Move(&context, itself)), "<null>");
  EXPECT_EQ(Tags(*a), (std::vector<std::u16string>{u"y", u"z"}));
  a->SetValue(u"inner", MakeHash({{u"q", 7}}).release());
  auto* inner = new EVSReference;
  inner->SetReference(a->GetRecord(static_cast<uint32_t>(a->FindTag(u"inner")))->GetValue(), &context);
  ASSERT_EQ(Text(a->Move(&context, inner)), "<null>");
  EXPECT_EQ(Tags(*a), (std::vector<std::u16string>{u"q"}));
}

TEST_F(HashTest, RemoveAndArgumentErrors) {
  auto hash = MakeHash({{u"a", 1}, {u"b", 2}, {u"c", 3}});
  EVSObject* c_value = hash->GetRecord(2)->GetValue();
  CallResult removed = CallMethod(context, hash.get(), u"Remove", {new EVSString(u"b")});
  EXPECT_EQ(IntegerOf(removed.result), 0);
  delete removed.result;
  EXPECT_EQ(Tags(*hash), (std::vector<std::u16string>{u"a", u"c"}));
  hash->RefreshSlotIndexes();
  EXPECT_EQ(c_value->GetIndexInOwner(), 1);
  delete CallMethod(context, hash.get(), u"Remove", {new EVSString(u"zz")}).result;
  EXPECT_EQ(hash->GetLength(), 2u);

  hash->SetDefaultElement(new EVSInteger(5));
  delete CallMethod(context, hash.get(), u"RemoveAll").result;
  EXPECT_EQ(hash->GetLength(), 0u);
  EXPECT_NE(hash->GetDefaultElement(), nullptr);

  const std::string count_error = Ansi(u8"関数の引数の数が一致しません。");
  struct Case {
    const char16_t* method;
    std::vector<Maker> arguments;
    std::string error;
  } cases[] = {
      {u"IsEmpty", {[] { return nullptr; }}, Ansi(u8"指標が指定されていません。")},
      {u"IsEmpty", {[] { return new EVSReference; }}, Ansi(u8"指標が指定されていません。")},
      {u"IsEmpty", {Real(1.0)}, Ansi(u8"指標は整数、または文字列でなければなりません。")},
      {u"IsEmpty", {}, count_error},
      {u"GetLength", {Int(1)}, count_error},
      {u"SetDefaultElement", {Int(1), Int(2)}, count_error},
      {u"FindTagIndex", {Int(1)}, Ansi(u8"文字列型引数に不正な型のオブジェクトが渡されました。")},
  };
  for (const Case& c : cases) {
    EVSArgumentArray arguments;
    arguments.Add(hash.get());
    for (const Maker& make : c.arguments) arguments.Add(make());
    int32_t index = -1;
    ASSERT_EQ(Text(hash->GetMemberFunction(&context, &index, c.method)), "<null>");
    EXPECT_EQ(Text(hash->CallMemberFunction(&context, index, arguments)), c.error);
    arguments.RemoveAt(0);
  }
  EXPECT_EQ(context.GetStackCount(), 0u);
  int32_t index = 0;
  EXPECT_EQ(Text(hash->GetMemberFunction(&context, &index, u"Find")), Ansi(u8"定義されていない関数を呼び出しています。"));
  EXPECT_EQ(index, -1);
  EVSArgumentArray none;
  EXPECT_EQ(Text(hash->CallMemberFunction(&context, 8, none)), Ansi(u8"不正な関数を呼び出そうとしました。"));
}

TEST_F(HashTest, TypedAccessors) {
  EVSHash hash;
  hash.SetValue(u"int", new EVSInteger(0x100000007LL));
  hash.SetValue(u"half", new EVSReal(2.5));
  hash.SetValue(u"real", new EVSReal(-3.7));
  hash.SetValue(u"text", new EVSString(u"1FH"));
  hash.SetValue(u"other", MakeArray({1}));
  Index(hash, new EVSString(u"empty"));
  struct Case {
    const char16_t* tag;
    int32_t integer;
    double real;
    std::u16string text;
  } cases[] = {
      {u"int", 7, 4294967303.0, u"4294967303"},
      {u"half", 2, 2.5, EWideString(2.5, 0).GetText()},
      {u"real", -4, -3.7, EWideString(-3.7, 0).GetText()},
      {u"text", 31, 0, u"1FH"},
      {u"other", -1, -1.5, u"none"},
      {u"empty", -1, -1.5, u"none"},
      {u"absent", -1, -1.5, u"none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash.GetInteger(c.tag, -1), c.integer) << std::u16string(c.tag).size();
    if (std::u16string_view(c.tag) != u"text") {
      EXPECT_DOUBLE_EQ(hash.GetReal(c.tag, -1.5), c.real);
    }
    const EWideString text = hash.GetString(c.tag, u"none");
    EXPECT_EQ(std::u16string(text.GetText(), text.GetLength()), c.text);
  }
  EXPECT_EQ(hash.GetString(u"absent").GetLength(), 0u);
  hash.SetValue(u"decimal", new EVSString(u"12.25"));
  EXPECT_DOUBLE_EQ(hash.GetReal(u"decimal", 0), 12.25);

  // Stores keep an existing value of the same type (and its width).
  auto* narrow = new EVSInteger(0, 0xFF);
  hash.SetValue(u"byte", narrow);
  hash.SetInteger(u"byte", 300);
  EXPECT_EQ(hash.GetRecord(static_cast<uint32_t>(hash.FindTag(u"byte")))->GetValue(), narrow);
  EXPECT_EQ(narrow->GetValue(), 44);
  hash.SetInteger(u"text", -2);  // another type is replaced
  EVSObject* replaced = hash.GetRecord(static_cast<uint32_t>(hash.FindTag(u"text")))->GetValue();
  EXPECT_EQ(IntegerOf(replaced), -2);
  EXPECT_EQ(static_cast<EVSInteger*>(replaced)->GetMask(), -1);
  EVSObject* real = hash.GetRecord(static_cast<uint32_t>(hash.FindTag(u"half")))->GetValue();
  hash.SetReal(u"half", 0.25);
  EXPECT_EQ(hash.GetRecord(static_cast<uint32_t>(hash.FindTag(u"half")))->GetValue(), real);
  EXPECT_DOUBLE_EQ(RealOf(real), 0.25);
  hash.SetString(u"new", u"words");
  hash.SetReal(u"empty", 1.0);
  EXPECT_EQ(hash.GetString(u"new").GetText(), std::u16string(u"words"));
  EXPECT_DOUBLE_EQ(hash.GetReal(u"empty", 0), 1.0);
  const std::vector<std::u16string> tags = Tags(hash);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
}

TEST_F(HashTest, Dump) {
  auto hash = MakeHash({{u"b", 2}, {u"a", 1}});
  Index(*hash, new EVSString(u"c"));
  EXPECT_EQ(DumpText(*hash, context), Ansi(u8"要素数 = 3\r\n") +
                                          "\t[0] \"a\" : Integer : 1\r\n\t[1] \"b\" : Integer : 2\r\n"
                                          "\t[2] \"c\" : <nothing>");
}

TEST_F(HashTest, PluginInterface) {
  auto hash = MakeHash({{u"a", 1}, {u"b", 2}});
  EXPECT_EQ(hash->QueryInterface(u"evs_hash_interface"), nullptr);
  EXPECT_EQ(hash->QueryInterface(u"evsobject"), hash.get());
  auto* table = static_cast<EVSHash::EVS_HASH_INTERFACE*>(hash->QueryInterface(u"EVS_HASH_INTERFACE"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetLength(table), 2);
  EXPECT_EQ(script::ValueOfTable(table->FindTag(table, u"b")), hash->GetRecord(1)->GetValue());
  EXPECT_EQ(table->FindTag(table, u"c"), nullptr);
  std::unique_ptr<EVSObject> name(script::ValueOfTable(table->GetTagName(table, 0)));
  EXPECT_EQ(StringOf(name.get()), u"a");
  EXPECT_EQ(table->GetTagName(table, 2), nullptr);
  auto* element = new EVSInteger(4);
  table->SetDefaultElement(table, script::TableOfValue(element));
  EXPECT_EQ(hash->GetDefaultElement(), element);  // taken over, not copied
  table->Remove(table, u"a");
  EXPECT_EQ(Tags(*hash), (std::vector<std::u16string>{u"b"}));
  table->RemoveAll(table);
  EXPECT_EQ(hash->GetLength(), 0u);
}

TEST_F(HashTest, ReferencesFollowValuesAsSlotsMove) {
  EVSGlobal globals;
  context.SetStorageRoot(EVSReference::kStorageGlobal, &globals);
  globals.AddGlobal(u"table", MakeHash({{u"m", 1}}).release());
  auto* hash = static_cast<EVSHash*>(globals.GetAt(0));
  EVSObject* value = hash->GetRecord(0)->GetValue();
  EVSReference reference;
  reference.SetReference(value, &context);
  Index(*hash, new EVSString(u"a"));  // a new slot before it
  ASSERT_EQ(Text(reference.ComputeStoragePath(&context)), "<null>");
  EXPECT_EQ(PathOf(reference), (std::vector<int32_t>{0, 1}));
  delete CallMethod(context, hash, u"Remove", {new EVSString(u"a")}).result;
  ASSERT_EQ(Text(reference.ComputeStoragePath(&context)), "<null>");
  EXPECT_EQ(PathOf(reference), (std::vector<int32_t>{0, 0}));
  delete CallMethod(context, hash, u"Remove", {new EVSString(u"m")}).result;
  EXPECT_EQ(reference.GetTarget(), nullptr);
  context.SetStorageRoot(EVSReference::kStorageGlobal, nullptr);
}

}  // namespace
}  // namespace script_test

namespace script_test {
namespace {

// Enough tags to fill many storage blocks, in an order that inserts all
// over them, then removed again: order, slots and lookups must stay those
// of one sorted list.
TEST_F(HashTest, ManyTagsKeepOneSortedOrder) {
  EVSHash hash;
  std::vector<std::u16string> tags;
  for (int i = 0; i < 5000; ++i) {
    std::u16string tag = u"t";
    for (char c : std::to_string((i * 7919) % 5000)) tag.push_back(static_cast<char16_t>(c));
    tags.push_back(tag);
    ASSERT_TRUE(hash.SetValue(tag.c_str(), new EVSInteger(i)));
  }
  std::vector<std::u16string> sorted = tags;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(hash.GetLength(), sorted.size());
  EXPECT_EQ(Tags(hash), sorted);
  for (size_t i = 0; i < tags.size(); i += 37) {
    const int32_t slot = hash.FindTag(tags[i].c_str());
    ASSERT_EQ(sorted[static_cast<size_t>(slot)], tags[i]);
    EXPECT_EQ(static_cast<EVSInteger*>(hash.GetRecord(static_cast<uint32_t>(slot))->GetValue())->GetValue(),
              static_cast<int64_t>(i));
  }
  hash.RefreshSlotIndexes();
  for (uint32_t slot = 0; slot < hash.GetLength(); slot += 101) {
    EXPECT_EQ(hash.GetRecord(slot)->GetValue()->GetIndexInOwner(), static_cast<int32_t>(slot));
  }
  for (size_t i = 0; i < tags.size(); i += 2) ASSERT_TRUE(hash.RemoveTag(tags[i].c_str()));
  std::vector<std::u16string> left;
  for (size_t i = 1; i < tags.size(); i += 2) left.push_back(tags[i]);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Tags(hash), left);
  EXPECT_EQ(hash.OrderIndex(u"t"), 0);
  EXPECT_EQ(hash.OrderIndex(u"u"), static_cast<int32_t>(left.size()));
  hash.RemoveAll();
  EXPECT_EQ(hash.GetLength(), 0u);
  EXPECT_EQ(hash.GetRecord(0), nullptr);
}

std::u16string Digits(int64_t number) {
  std::u16string digits;
  for (char c : std::to_string(number)) digits.push_back(static_cast<char16_t>(c));
  return digits;
}

// Tags of every kind a search must order: many that share a long prefix,
// prefixes of each other, units above 0x7FFF, a unit 0 inside, the empty
// tag, and tags too long for a record's slot.
std::u16string MixedTag(std::mt19937& random, int i) {
  static const std::u16string stems[] = {u"name_", u"name", u"n", u"選択肢", u"\xFFFF\xFFFE", u"", u"tag0000"};
  std::u16string tag = stems[static_cast<size_t>(i) % std::size(stems)];
  tag += Digits(random() % (i % 3 == 0 ? 100u : 100000u));
  if (i % 13 == 0) tag += std::u16string(1, u'\0') + u"x";
  if (i % 97 == 0) tag += std::u16string(40, u'z');
  if (i % 501 == 0) tag.clear();
  return tag;
}

bool HasUnitZero(const std::u16string& tag) { return tag.find(u'\0') != std::u16string::npos; }

// The hash holds exactly the oracle's tags in its order with their values;
// every tag is found at its rank and texts between them are placed where
// the oracle would insert them.
void ExpectOracleOrder(EVSHash& hash, const std::map<std::u16string, int64_t>& oracle) {
  std::vector<std::u16string> expected;
  for (const auto& entry : oracle) expected.push_back(entry.first);
  ASSERT_EQ(Tags(hash), expected);
  int32_t rank = 0;
  for (const auto& [tag, value] : oracle) {
    ASSERT_EQ(hash.ProvideSlot(tag.data(), static_cast<uint32_t>(tag.size())), rank) << rank;
    EXPECT_EQ(IntegerOf(hash.GetRecord(static_cast<uint32_t>(rank))->GetValue()), value) << rank;
    if (!HasUnitZero(tag)) {
      EXPECT_EQ(hash.FindTag(tag.c_str()), rank);
    }
    ++rank;
  }
  EXPECT_EQ(hash.GetLength(), oracle.size());  // finding made no slot
  for (const std::u16string& tag : expected) {
    if (HasUnitZero(tag)) continue;
    for (const std::u16string& probe : {tag + u"\x01", tag + u"\xFFFF", tag.substr(0, tag.size() / 2)}) {
      if (oracle.count(probe) != 0) continue;
      const auto place = static_cast<int32_t>(std::distance(oracle.begin(), oracle.lower_bound(probe)));
      EXPECT_EQ(hash.FindTag(probe.c_str()), -1);
      EXPECT_EQ(hash.OrderIndex(probe.c_str()), place);
    }
  }
}

TEST_F(HashTest, SearchesAgreeWithASortedMapThroughSplitsRemovalsAndNewEnds) {
  EVSHash hash;
  std::map<std::u16string, int64_t> oracle;
  std::mt19937 random(11);
  const auto store = [&](const std::u16string& tag, int64_t value) {
    const int32_t slot = hash.ProvideSlot(tag.data(), static_cast<uint32_t>(tag.size()));
    ASSERT_GE(slot, 0);
    hash.SetElementAt(slot, new EVSInteger(value));
    oracle[tag] = value;
  };
  // Random order, then ascending and descending runs, fill blocks past
  // their limit so they split.
  for (int i = 0; i < 6000; ++i) store(MixedTag(random, i), i);
  for (int i = 0; i < 1500; ++i) store(u"run" + std::u16string(1, static_cast<char16_t>(u'A' + i / 1000)) + Digits(i), i);
  for (int i = 1500; i > 0; --i) store(u"down" + Digits(100000 + i), -i);
  ExpectOracleOrder(hash, oracle);

  // Every other tag goes; then tags before and after all others and in
  // the middle, which the blocks at the ends and in between take in.
  bool drop = true;
  for (auto it = oracle.begin(); it != oracle.end();) {
    if (drop && !HasUnitZero(it->first)) {
      ASSERT_TRUE(hash.RemoveTag(it->first.c_str()));
      it = oracle.erase(it);
    } else {
      ++it;
    }
    drop = !drop;
  }
  ExpectOracleOrder(hash, oracle);
  for (int i = 0; i < 1200; ++i) {
    store(u"!" + Digits(i), i);
    store(u"\xFFFF\xFFFF" + Digits(i), i);
    store(u"name" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"mid" + Digits(i), i);
  }
  ExpectOracleOrder(hash, oracle);

  // A copy holds the same; emptied, the hash fills again.
  EVSHash copy;
  copy.MergeFrom(hash);
  ExpectOracleOrder(copy, oracle);
  hash.RemoveAll();
  oracle.clear();
  for (int i = 0; i < 50; ++i) store(MixedTag(random, i), i);
  ExpectOracleOrder(hash, oracle);
}

// The search among blocks first compares the first four units of each
// block's last tag: tags alike in those units across many blocks, tags
// shorter than four units, units 0 and 0xFFFF inside them, and blocks
// whose last tag is a prefix of the next ones must still order exactly.
TEST_F(HashTest, BlocksWhoseLastTagsShareTheirFirstUnitsOrderExactly) {
  EVSHash hash;
  std::map<std::u16string, int64_t> oracle;
  const auto store = [&](const std::u16string& tag, int64_t value) {
    const int32_t slot = hash.ProvideSlot(tag.data(), static_cast<uint32_t>(tag.size()));
    ASSERT_GE(slot, 0);
    hash.SetElementAt(slot, new EVSInteger(value));
    oracle[tag] = value;
  };
  const std::u16string zero(1, u'\0');
  const std::u16string stems[] = {u"abcd", u"abc", u"ab" + zero, u"a", u"a" + zero + zero, zero + zero + zero + zero,
                                  u"\xFFFF\xFFFF\xFFFF\xFFFF", u"\xFFFF\xFFFF\xFFFF", u"abce", u""};
  for (int i = 0; i < 9000; ++i) {
    const std::u16string& stem = stems[static_cast<size_t>(i * 7) % std::size(stems)];
    // Short tags too: a stem alone, or with one unit.
    const std::u16string tag = i % 11 == 0 ? stem : (i % 5 == 0 ? stem + u"x" : stem + Digits((i * 7919) % 9000));
    store(tag, i);
  }
  ExpectOracleOrder(hash, oracle);
  // Probes that share the first four units with every block's last tag.
  for (const std::u16string& stem : stems) {
    for (const std::u16string& probe : {stem, stem + zero, stem + u"5", stem + u"\xFFFF", stem.substr(0, 2)}) {
      const auto place = static_cast<int32_t>(std::distance(oracle.begin(), oracle.lower_bound(probe)));
      bool found = oracle.count(probe) != 0;
      const int32_t slot = hash.ProvideSlot(probe.data(), static_cast<uint32_t>(probe.size()));
      EXPECT_EQ(slot, place);
      if (!found) oracle[probe] = 0;
    }
  }
  for (auto it = oracle.begin(); it != oracle.end();) {
    if (it->second % 3 == 0 && !HasUnitZero(it->first)) {
      ASSERT_TRUE(hash.RemoveTag(it->first.c_str()));
      it = oracle.erase(it);
    } else {
      ++it;
    }
  }
  // The records left, with the empty records the probes made.
  std::vector<std::u16string> expected;
  for (const auto& entry : oracle) expected.push_back(entry.first);
  EXPECT_EQ(Tags(hash), expected);
  int32_t rank = 0;
  for (const auto& entry : oracle) {
    ASSERT_EQ(hash.ProvideSlot(entry.first.data(), static_cast<uint32_t>(entry.first.size())), rank++);
  }
}

// Slots are read through a guess at their block; reads that jump between
// blocks, and reads after tags came and blocks split or went, must give the
// record at that rank all the same.
TEST_F(HashTest, RecordsReadInAnyOrderAcrossChangingBlocks) {
  EVSHash hash;
  std::map<std::u16string, int64_t> oracle;
  const auto store = [&](const std::u16string& tag, int64_t value) {
    hash.SetValue(tag.c_str(), new EVSInteger(value));
    oracle[tag] = value;
  };
  const auto expect_scattered_reads = [&](uint32_t stride) {
    std::vector<std::u16string> expected;
    for (const auto& entry : oracle) expected.push_back(entry.first);
    ASSERT_EQ(hash.GetLength(), expected.size());
    const auto count = static_cast<uint32_t>(expected.size());
    for (uint32_t i = 0; i < count; ++i) {
      // stride is prime to count: every slot once, far from the last.
      const uint32_t slot = static_cast<uint32_t>((uint64_t{i} * stride) % count);
      const EVSStrTag* record = hash.GetRecord(slot);
      ASSERT_NE(record, nullptr) << slot;
      ASSERT_EQ(std::u16string(record->GetText(), record->GetLength()), expected[slot]) << slot;
      // The record just past the end of its block, and a search between.
      if (slot + 1 < count) {
        EXPECT_EQ(std::u16string(hash.GetRecord(slot + 1)->GetText()), expected[slot + 1]);
      }
      EXPECT_EQ(hash.FindTag(expected[(slot * 7u) % count].c_str()), static_cast<int32_t>((slot * 7u) % count));
    }
    EXPECT_EQ(hash.GetRecord(count), nullptr);
  };
  for (int i = 0; i < 5000; ++i) store(u"k" + Digits(i), i);
  expect_scattered_reads(4999);
  // Remove whole stretches so blocks empty and go, then add at both ends.
  for (int i = 1000; i < 3000; ++i) {
    ASSERT_TRUE(hash.RemoveTag((u"k" + Digits(i)).c_str()));
    oracle.erase(u"k" + Digits(i));
  }
  expect_scattered_reads(1237);
  for (int i = 0; i < 1500; ++i) {
    store(u"a" + Digits(i), -i);
    store(u"z" + Digits(i), i);
  }
  expect_scattered_reads(1009);
  // Down to one record, read while the blocks vanish.
  while (oracle.size() > 1) {
    ASSERT_TRUE(hash.RemoveTag(oracle.rbegin()->first.c_str()));
    oracle.erase(std::prev(oracle.end()));
    if (oracle.size() % 997 == 0) expect_scattered_reads(1);
  }
  expect_scattered_reads(1);
}

// A search tries the block it found last before searching among the
// blocks: walks through the tags forwards and backwards, jumps from one end
// to the other, texts just before, between and after the tags of the
// blocks at either side, and searches after blocks split, emptied and went
// must all find what one sorted list gives.
TEST_F(HashTest, SearchesNearTheLastOneAgreeWithASortedList) {
  EVSHash hash;
  std::map<std::u16string, int64_t> oracle;
  const auto store = [&](const std::u16string& tag, int64_t value) {
    ASSERT_TRUE(hash.SetValue(tag.c_str(), new EVSInteger(value)));
    oracle[tag] = value;
  };
  const auto expect_walks = [&] {
    std::vector<std::u16string> tags;
    for (const auto& entry : oracle) tags.push_back(entry.first);
    ASSERT_EQ(Tags(hash), tags);
    const auto count = static_cast<int32_t>(tags.size());
    const auto expect_between = [&](int32_t rank) {
      // A text just past the tag at rank sorts before the next tag.
      const std::u16string probe = tags[static_cast<size_t>(rank)] + u"\x01";
      if (oracle.count(probe) != 0) return;
      const auto place = static_cast<int32_t>(std::distance(oracle.begin(), oracle.lower_bound(probe)));
      EXPECT_EQ(hash.OrderIndex(probe.c_str()), place) << rank;
    };
    for (int32_t rank = 0; rank < count; ++rank) {
      ASSERT_EQ(hash.FindTag(tags[static_cast<size_t>(rank)].c_str()), rank);
      expect_between(rank);
    }
    for (int32_t rank = count - 1; rank >= 0; --rank) {
      expect_between(rank);
      ASSERT_EQ(hash.FindTag(tags[static_cast<size_t>(rank)].c_str()), rank);
    }
    for (int32_t rank = 0; rank < count; rank += 3) {
      ASSERT_EQ(hash.FindTag(tags[static_cast<size_t>(count - 1 - rank)].c_str()), count - 1 - rank);
      ASSERT_EQ(hash.FindTag(tags[static_cast<size_t>(rank)].c_str()), rank);
    }
    // Forward in strides a few places long and longer: the places behind
    // the one found last are tried before a search.
    for (const int32_t stride : {2, 4, 5, 6, 9, 40}) {
      for (int32_t rank = 0; rank < count; rank += stride) {
        ASSERT_EQ(hash.FindTag(tags[static_cast<size_t>(rank)].c_str()), rank) << stride;
        expect_between(rank);
      }
    }
    // Before all tags and after all of them.
    EXPECT_EQ(hash.OrderIndex(u""), 0);
    EXPECT_EQ(hash.OrderIndex(u"\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF"), count);
    if (count != 0) {
      ASSERT_EQ(hash.FindTag(tags.back().c_str()), count - 1);
    }
    EXPECT_EQ(hash.FindTag(u"\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF"), -1);
  };
  // Tags in the order a counting loop makes them, which inserts all over
  // the blocks; long tags sharing long prefixes; tags above 0x7FFF.
  for (int i = 0; i < 3000; ++i) store(u"k" + Digits(i), i);
  for (int i = 0; i < 600; ++i) store(u"prefix_shared_by_all_of_these_" + Digits(i * 7 % 600), -i);
  for (int i = 0; i < 300; ++i) store(u"値" + Digits(i), i);
  // Groups of tags alike in the four units after the first two, so their
  // order keys are equal inside each group.
  for (int i = 0; i < 90; ++i) store(u"g" + std::u16string(1, static_cast<char16_t>(u'a' + i % 3)) + u"wxyz" + Digits(i), i);
  expect_walks();
  // Whole stretches go, so blocks empty and go; then new ends.
  for (int i = 100; i < 2500; ++i) {
    ASSERT_TRUE(hash.RemoveTag((u"k" + Digits(i)).c_str()));
    oracle.erase(u"k" + Digits(i));
  }
  expect_walks();
  for (int i = 0; i < 700; ++i) {
    store(u"a" + Digits(i), i);
    store(u"\xFFFF" + Digits(i), i);
  }
  expect_walks();
  // Emptied, the block found last is gone; the hash fills again.
  hash.RemoveAll();
  oracle.clear();
  expect_walks();
  store(u"x", 1);
  expect_walks();
}

}  // namespace
}  // namespace script_test

namespace script_test {
namespace {

TEST(EVSStrTag, TagsBehindTheRecordGrowIntoABufferOfTheirOwn) {
  std::unique_ptr<EVSStrTag> record(EVSStrTag::Create(u"key", 3, new EVSInteger(5)));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::u16string(record->GetText(), record->GetLength()), u"key");
  record->Append(EWideString(u"board"));  // beyond the units behind the record
  EXPECT_EQ(std::u16string(record->GetText(), record->GetLength()), u"keyboard");
  EXPECT_EQ(IntegerOf(record->GetValue()), 5);

  std::unique_ptr<EVSStrTag> cut(EVSStrTag::Create(u"abcdef", 6, nullptr));
  static_cast<EWideString&>(*cut) = u"xy";  // fits where it is
  EXPECT_EQ(std::u16string(cut->GetText(), cut->GetLength()), u"xy");
  cut->FreeString();
  EXPECT_EQ(cut->GetLength(), 0u);
  std::unique_ptr<EVSStrTag> empty(EVSStrTag::Create(nullptr, 0, nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetLength(), 0u);
}

}  // namespace
}  // namespace script_test
