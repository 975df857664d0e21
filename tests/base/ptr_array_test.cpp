/*
 * Exercises growth, access and merging in pointer arrays, then the ownership rules of the arrays
 * that delete what they hold. The plain tests store addresses of g_slots and read an array back as
 * slot numbers through Contents. The owning tests store ETracked objects, which log their ids when
 * destroyed and can take elements out of the array meanwhile. That log must outlive the array and
 * its elements, so the tests declare it first. DeleteStrays afterwards frees what a destructor
 * removed without deleting.
 */
#include "base/ptr_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/tag_record_array.h"

namespace {

// Distinct addresses to store.
int g_slots[16];
// Takes 0 to 15. The address serves as an identity; the int behind it is not read.
void* Slot(int i) { return &g_slots[i]; }

// Turns the stored pointers back into slot numbers, with -1 for null. The subtraction has a
// meaning just for pointers into g_slots, so arrays of other objects cannot be passed.
std::vector<int> Contents(const EPtrArray& array) {
  std::vector<int> ids;
  for (uint32_t i = 0; i < array.GetCount(); ++i) {
    void* element = array.GetAt(i);
    ids.push_back(element == nullptr ? -1 : static_cast<int>(static_cast<int*>(element) - g_slots));
  }
  return ids;
}

EPtrArray Numbered(int n) {
  EPtrArray array;
  for (int i = 0; i < n; ++i) array.Add(Slot(i));
  return array;
}

// Refuses to grow once its allowance of allocations is used up.
class ERefusingArray : public EPtrArray {
 public:
  // The allowance also drops on a refused call and can go below zero, so a test assigns a fresh
  // value instead of adding to it.
  bool AllocBuffer(uint32_t n) override { return allowance-- > 0 && EPtrArray::AllocBuffer(n); }
  int allowance = 0;
};

// An element that records its deletion and may, while it is destroyed,
// remove itself or others from the owning array.
class ETracked : public TNLObject {
 public:
  ETracked(int id, std::vector<int>* deleted) : m_id(id), m_deleted(deleted) {}
  // Logs the id before removing anything, so the log shows the order in which destructions begin.
  ~ETracked() override {
    m_deleted->push_back(m_id);
    for (ETracked* element : removes) {
      // RemoveAt takes the pointer out without deleting the element. If the element is no longer
      // there, Find gives -1, which becomes the largest index, and RemoveAt ignores an index past
      // the end.
      if (array != nullptr) array->RemoveAt(static_cast<uint32_t>(array->Find(element)));
    }
  }
  int id() const { return m_id; }
  // Has to be null or point at a live array whenever the element is destroyed.
  EObjArray<ETracked>* array = nullptr;
  std::vector<ETracked*> removes;

 private:
  int m_id;
  std::vector<int>* m_deleted;
};

// ---------------------------------------------------------------------------
// Growth and the plain operations

TEST(EPtrArray, AutomaticGrowth) {
  EPtrArray array;
  EXPECT_EQ(array.GetCapacity(), 0u);
  // Capacity after each add: the buffer grows on adds 1, 3, 5, 7 and 10, to 2, 4, 6, 9 and 12.
  const uint32_t expected[] = {2, 2, 4, 4, 6, 6, 9, 9, 9, 12};
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(array.Add(Slot(i % 16)), static_cast<int32_t>(i));
    EXPECT_EQ(array.GetCapacity(), expected[i]) << "after add " << i + 1;
  }
  EXPECT_STREQ(array.GetClassName(), "EPtrArray");
}

TEST(EPtrArray, GrowStepAndLimit) {
  EPtrArray array;
  // A length of 0 with a step allocates nothing yet but fixes the step for later growth: length 5
  // then rounds up to a capacity of 8. Going back to length 3 keeps the 12.
  ASSERT_TRUE(array.SetLength(0, 4));
  EXPECT_EQ(array.GetGrowStep(), 4u);
  struct Step {
    uint32_t length;
    uint32_t capacity;
  } steps[] = {{1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {3, 12}};
  for (const auto& step : steps) {
    ASSERT_TRUE(array.SetLength(step.length));
    EXPECT_EQ(array.GetCount(), step.length);
    EXPECT_EQ(array.GetCapacity(), step.capacity) << "length " << step.length;
  }
  // The limit is taken exactly, not rounded to the step of 4, and here it shrinks the buffer from
  // 12 to 10.
  ASSERT_TRUE(array.SetLimit(10));
  EXPECT_EQ(array.GetCapacity(), 10u);
  ASSERT_TRUE(array.SetLimit(2, 7));  // below the count: only the step changes
  EXPECT_EQ(array.GetCapacity(), 10u);
  EXPECT_EQ(array.GetGrowStep(), 7u);
  EXPECT_EQ(array.GetCount(), 3u);
}

TEST(EPtrArray, NewElementsAreNull) {
  EPtrArray array = Numbered(2);
  ASSERT_TRUE(array.SetLength(5));
  EXPECT_EQ(Contents(array), (std::vector<int>{0, 1, -1, -1, -1}));
  array.SetLength(1);
  array.SetLength(3);  // the buffer kept the old pointers, the count did not
  EXPECT_EQ(Contents(array), (std::vector<int>{0, -1, -1}));
}

TEST(EPtrArray, AccessOutOfRange) {
  EPtrArray array = Numbered(3);
  EXPECT_EQ(array.GetAt(2), Slot(2));
  EXPECT_EQ(array.GetAt(3), nullptr);
  // The largest index is what a failed Find becomes after the cast, so such a result reads as
  // null.
  EXPECT_EQ(array.GetAt(static_cast<uint32_t>(-1)), nullptr);
  EXPECT_EQ(array.GetFromTop(0), Slot(2));
  EXPECT_EQ(array.GetFromTop(2), Slot(0));
  EXPECT_EQ(array.GetFromTop(3), nullptr);
  EXPECT_EQ(array.Find(Slot(1)), 1);
  // The second argument is where the search starts: slot 1 lies before position 2 and is not
  // found.
  EXPECT_EQ(array.Find(Slot(1), 2), -1);
  EXPECT_EQ(array.Find(Slot(0), 3), -1);
  EXPECT_EQ(array.Find(Slot(9)), -1);
  EXPECT_EQ(EPtrArray().GetFromTop(0), nullptr);
}

TEST(EPtrArray, SetAtInsertAtRemoveAt) {
  EPtrArray empty;
  // Inserting past the end fills the gap with nulls, so one insertion at 5 makes a count of 6.
  ASSERT_TRUE(empty.InsertAt(5, Slot(7)));
  EXPECT_EQ(Contents(empty), (std::vector<int>{-1, -1, -1, -1, -1, 7}));

  EPtrArray array = Numbered(3);
  ASSERT_TRUE(array.InsertAt(1, Slot(9)));
  EXPECT_EQ(Contents(array), (std::vector<int>{0, 9, 1, 2}));
  ASSERT_TRUE(array.InsertAt(4, Slot(8)));  // at the end
  EXPECT_EQ(Contents(array), (std::vector<int>{0, 9, 1, 2, 8}));
  ASSERT_TRUE(array.SetAt(6, Slot(5)));
  EXPECT_EQ(Contents(array), (std::vector<int>{0, 9, 1, 2, 8, -1, 5}));
  ASSERT_TRUE(array.SetAt(0, Slot(4)));
  EXPECT_EQ(array.GetAt(0), Slot(4));

  struct Case {
    uint32_t index;
    uint32_t n;
    std::vector<int> expected;
  } cases[] = {
      {1, 10, {0}},
      {0, 1, {1, 2}},
      {1, 1, {0, 2}},
      {3, 1, {0, 1, 2}},
      {static_cast<uint32_t>(-1), 1, {0, 1, 2}},
      {0, 0, {0, 1, 2}},
      {0, 3, {}},
  };
  // Covers a length clipped at the end, an index equal to the count and the largest index; the
  // last two remove nothing.
  for (const auto& c : cases) {
    EPtrArray three = Numbered(3);
    three.RemoveAt(c.index, c.n);
    EXPECT_EQ(Contents(three), c.expected) << "RemoveAt(" << c.index << ", " << c.n << ")";
  }

  // Releases the buffer as well as the elements, and the array can be used again afterwards.
  array.RemoveAll();
  EXPECT_EQ(array.GetCount(), 0u);
  EXPECT_EQ(array.GetCapacity(), 0u);
  EXPECT_EQ(array.Add(Slot(1)), 0);
}

TEST(EPtrArray, SwapAndCopy) {
  EPtrArray array = Numbered(4);
  array.Swap(0, 3);
  EXPECT_EQ(Contents(array), (std::vector<int>{3, 1, 2, 0}));

  struct Case {
    uint32_t start;
    int32_t count;
    std::vector<int> expected;
  } cases[] = {
      {1, -1, {1, 2, 0}}, {1, 2, {1, 2}}, {2, 100, {2, 0}}, {4, -1, {}}, {9, 1, {}}, {0, 0, {}},
  };
  // A count of -1 means up to the end, a count that is too large is clipped, and a start at or
  // past the end gives an empty array.
  for (const auto& c : cases) {
    EXPECT_EQ(Contents(EPtrArray(array, c.start, c.count)), c.expected) << c.start << ", " << c.count;
  }
  EPtrArray stepped;
  stepped.SetLength(0, 5);
  for (int i = 0; i < 4; ++i) stepped.Add(Slot(i));
  EPtrArray copy(stepped, 1, -1);
  EXPECT_EQ(copy.GetGrowStep(), 5u);
  EXPECT_EQ(copy.GetCapacity(), 5u);  // 3 rounded up by the copied step
  EXPECT_EQ(EPtrArray(array, 0, 3).GetCapacity(), 4u);
  EPtrArray whole(array);
  EXPECT_EQ(Contents(whole), Contents(array));
}

TEST(EPtrArray, Merge) {
  // Into {0, 1, 2, 3} from {10, 11, 12}, or from the array itself.
  struct Case {
    bool from_itself;
    // The place in the target where the block goes; start and count select the block in the
    // source. An index past the end leaves nulls in between, as with InsertAt.
    uint32_t index;
    uint32_t start;
    int32_t count;
    std::vector<int> expected;
  } cases[] = {
      {false, 1, 0, -1, {0, 10, 11, 12, 1, 2, 3}},
      {false, 0, 1, 1, {11, 0, 1, 2, 3}},
      {false, 4, 2, 5, {0, 1, 2, 3, 12}},
      {false, 6, 0, 1, {0, 1, 2, 3, -1, -1, 10}},
      {false, 1, 3, -1, {0, 1, 2, 3}},
      {true, 1, 2, 2, {0, 2, 3, 1, 2, 3}},
      {true, 0, 0, -1, {0, 1, 2, 3, 0, 1, 2, 3}},
      {true, 2, 1, 2, {0, 1, 1, 2, 2, 3}},
      {true, 3, 0, 2, {0, 1, 2, 0, 1, 3}},
      {true, 4, 1, -1, {0, 1, 2, 3, 1, 2, 3}},
      {true, 6, 0, 1, {0, 1, 2, 3, -1, -1, 0}},
  };
  for (const auto& c : cases) {
    EPtrArray array = Numbered(4);
    EPtrArray other;
    for (int i = 10; i < 13; ++i) other.Add(Slot(i));
    // When the array merges from itself, opening the gap moves part of the source. With index 2,
    // start 1 and count 2, element 2 has already shifted when it is to be copied, yet the result
    // has to be 0, 1, 1, 2, 2, 3.
    ASSERT_TRUE(array.Merge(c.index, c.from_itself ? array : other, c.start, c.count));
    EXPECT_EQ(Contents(array), c.expected) << c.from_itself << ": " << c.index << ", " << c.start << ", " << c.count;
  }
}

TEST(EPtrArray, RefusedGrowthChangesNothing) {
  ERefusingArray array;
  EXPECT_EQ(array.Add(Slot(0)), -1);
  EXPECT_FALSE(array.SetAt(3, Slot(1)));
  EXPECT_FALSE(array.InsertAt(0, Slot(1)));
  EXPECT_EQ(array.GetCount(), 0u);
  array.allowance = 1;
  ASSERT_EQ(array.Add(Slot(0)), 0);
  EXPECT_EQ(array.Add(Slot(1)), 1);  // room for two already
  // The third element needs a second allocation, which is refused; the two already stored stay as
  // they are.
  EXPECT_EQ(array.Add(Slot(2)), -1);
  EPtrArray other = Numbered(3);
  EXPECT_FALSE(array.Merge(1, other));
  EXPECT_EQ(Contents(array), (std::vector<int>{0, 1}));
}

TEST(EPtrArray, CountsBeyondTheIndexRangeAreRefused) {
  EPtrArray array = Numbered(2);
  EXPECT_FALSE(array.SetAt(0xFFFFFFFFu, Slot(3)));  // index + 1 would wrap to 0
  // Would need a count of 0x80000000, which no longer fits the int32_t in which Add and Find
  // return positions.
  EXPECT_FALSE(array.SetAt(0x7FFFFFFFu, Slot(3)));
  EXPECT_FALSE(array.SetLength(0x80000000u));
  EXPECT_FALSE(array.InsertAt(0xFFFFFFFFu, Slot(3)));
  EXPECT_EQ(Contents(array), (std::vector<int>{0, 1}));
}

// ---------------------------------------------------------------------------
// Owning arrays

// {element, element it removes from the array when it is deleted}; an
// element may name itself.
using Removals = std::vector<std::pair<int, int>>;

// Fills the array, which owns the elements from then on. The returned raw pointers are kept so
// that DeleteStrays can find elements that leave the array undeleted.
std::vector<ETracked*> MakeElements(EObjArray<ETracked>* array, int count, const Removals& removals,
                                    std::vector<int>* deleted) {
  std::vector<ETracked*> elements;
  for (int i = 0; i < count; ++i) {
    elements.push_back(new ETracked(i, deleted));
    elements.back()->array = array;
    array->Add(elements.back());
  }
  // Linked after all elements exist, because an element may name one with a higher number.
  for (auto [element, removed] : removals) elements[element]->removes.push_back(elements[removed]);
  return elements;
}

// Deletes the elements that are neither deleted yet nor held by array (null
// when the array is gone): those a destructor removed without deleting.
void DeleteStrays(const std::vector<ETracked*>& elements, const std::vector<int>& deleted, const EPtrArray* array) {
  for (int id = 0; id < static_cast<int>(elements.size()); ++id) {
    ETracked* element = elements[id];
    bool gone = std::find(deleted.begin(), deleted.end(), id) != deleted.end();
    // Find compares addresses and does not touch the element, and deleted ids have been ruled out
    // before.
    if (!gone && (array == nullptr || array->Find(element) < 0)) {
      // Cuts the ties first, since the destructor would otherwise reach for an array that may be
      // gone and for elements already deleted.
      element->array = nullptr;
      element->removes.clear();
      // The destructor adds to the same log that was passed in, so a test has to compare the log
      // before it calls this function.
      delete element;
    }
  }
}

struct DeletionCase {
  const char* name;
  int count;
  Removals removals;
  std::vector<int> deleted;  // in order
};

// Deletion runs from the last element. In the chain case 4 goes first and removes 2, then 3
// removes 0, and 1 is left, which gives 4, 3, 1; elements 2 and 0 end as strays.
const DeletionCase kDeletionCases[] = {
    {"plain", 3, {}, {2, 1, 0}},
    {"each removes itself", 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {3, 2, 1, 0}},
    {"last removes the first", 3, {{2, 0}}, {2, 1}},
    {"one removes several", 5, {{3, 0}, {3, 1}, {3, 3}}, {4, 3, 2}},
    {"removing a deleted one", 3, {{0, 2}, {1, 2}}, {2, 1, 0}},
    {"chain", 5, {{4, 2}, {3, 0}}, {4, 3, 1}},
};

TEST(EObjArray, DestructionDeletesEachRemainingElementOnce) {
  for (const auto& c : kDeletionCases) {
    std::vector<int> deleted;
    auto* array = new EObjArray<ETracked>;
    std::vector<ETracked*> elements = MakeElements(array, c.count, c.removals, &deleted);
    // The elements still call Find and RemoveAt on the array during this, so it has to stay
    // consistent while it is being destroyed.
    delete array;
    EXPECT_EQ(deleted, c.deleted) << c.name;
    DeleteStrays(elements, deleted, nullptr);
  }
}

TEST(EObjArray, DeleteAllEmptiesTheArray) {
  for (const auto& c : kDeletionCases) {
    std::vector<int> deleted;
    EObjArray<ETracked> array;
    std::vector<ETracked*> elements = MakeElements(&array, c.count, c.removals, &deleted);
    array.DeleteAll();
    EXPECT_EQ(deleted, c.deleted) << c.name;
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0u);
    DeleteStrays(elements, deleted, &array);
  }
}

TEST(EObjArray, DeleteAtDeletesTheRangeLastFirst) {
  struct Case {
    const char* name;
    uint32_t index;
    uint32_t n;
    Removals removals;
    std::vector<int> deleted;
    std::vector<int> left;
  } cases[] = {
      {"plain", 1, 3, {}, {3, 2, 1}, {0, 4, 5}},
      {"clipped", 4, 10, {}, {5, 4}, {0, 1, 2, 3}},
      {"past the end", 6, 1, {}, {}, {0, 1, 2, 3, 4, 5}},
      {"removes one after the range", 1, 3, {{3, 5}}, {3, 2, 1}, {0, 4}},
      {"removes one inside the range", 1, 3, {{3, 1}}, {3, 2}, {0, 4, 5}},
      {"removes one before the range", 1, 3, {{3, 0}}, {3, 2, 1}, {4, 5}},
      {"removes itself", 2, 2, {{3, 3}, {2, 2}}, {3, 2}, {0, 1, 4, 5}},
  };
  for (const auto& c : cases) {
    std::vector<int> deleted;
    EObjArray<ETracked> array;
    std::vector<ETracked*> elements = MakeElements(&array, 6, c.removals, &deleted);
    // A destructor may shift the positions still to be visited. When 3 removes 0, elements 2 and 1
    // move down to positions 1 and 0, and they must still be deleted while 4 and 5 stay.
    array.DeleteAt(c.index, c.n);
    EXPECT_EQ(deleted, c.deleted) << c.name;
    std::vector<int> left;
    for (uint32_t i = 0; i < array.GetCount(); ++i) {
      left.push_back(array.GetAt(i)->id());
      // Keeps the survivors from removing one another when the array deletes them at the end of
      // the round.
      array.GetAt(i)->removes.clear();
    }
    EXPECT_EQ(left, c.left) << c.name;
    DeleteStrays(elements, deleted, &array);
  }
}

TEST(EObjArray, SetAtAndSetLengthDeleteWhatTheyReplace) {
  std::vector<int> deleted;
  EObjArray<ETracked> array;
  for (int id = 0; id < 4; ++id) array.Add(new ETracked(id, &deleted));
  ASSERT_TRUE(array.SetAt(1, new ETracked(10, &deleted)));
  EXPECT_EQ(deleted, (std::vector<int>{1}));
  ASSERT_TRUE(array.SetAt(1, array.GetAt(1)));  // storing the same one keeps it
  EXPECT_EQ(deleted, (std::vector<int>{1}));
  ASSERT_TRUE(array.SetAt(6, new ETracked(16, &deleted)));  // grows with holes
  EXPECT_EQ(array.GetCount(), 7u);
  EXPECT_EQ(array.GetAt(5), nullptr);
  EXPECT_FALSE(array.SetAt(0xFFFFFFFFu, nullptr));  // refused growth deletes nothing
  EXPECT_EQ(deleted, (std::vector<int>{1}));

  // Ownership passes to the caller, and a null stays in the place, so the count and the other
  // positions do not change.
  std::unique_ptr<ETracked> taken(array.TakeAt(2));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->id(), 2);
  EXPECT_EQ(array.GetAt(2), nullptr);
  EXPECT_EQ(array.GetCount(), 7u);
  EXPECT_EQ(array.TakeAt(9), nullptr);

  // The nulls at positions 5, 4 and 2 are dropped without an entry in the log.
  ASSERT_TRUE(array.SetLength(2));  // 3 and 16 go, the last first
  EXPECT_EQ(deleted, (std::vector<int>{1, 16, 3}));
  ASSERT_TRUE(array.SetLength(4));  // longer: holes
  EXPECT_EQ(array.GetAt(3), nullptr);
  EXPECT_EQ(array.GetAt(1)->id(), 10);
  array.DeleteAll();
  // 2 is missing because the caller still holds it.
  EXPECT_EQ(deleted, (std::vector<int>{1, 16, 3, 10, 0}));
}

// ---------------------------------------------------------------------------
// Tag records

TEST(ETagRecordArray, KeepsKeysSortedByCodeUnit) {
  std::vector<int> deleted;
  ETagRecordArray records;
  // Order goes by code unit, so B (0x42) comes before a (0x61), and a key comes before longer ones
  // that begin with it.
  const char16_t* keys[] = {u"b", u"a", u"ab", u"B", u"", u"\xFF21", u"aa"};
  for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
    ASSERT_GE(records.SetAt(keys[i], new ETracked(i, &deleted)), 0);
  }
  const char16_t* sorted[] = {u"", u"B", u"a", u"aa", u"ab", u"b", u"\xFF21"};
  ASSERT_EQ(records.GetCount(), std::size(sorted));
  for (uint32_t i = 0; i < std::size(sorted); ++i) {
    EXPECT_EQ(records.GetAt(i)->Compare(sorted[i]), 0) << i;
    EXPECT_EQ(records.FindKey(sorted[i]), static_cast<int32_t>(i));
  }
  EXPECT_EQ(records.FindKey(u"c"), -1);
  EXPECT_EQ(records.FindKey(u"A"), -1);
  EXPECT_EQ(records.FindKey(nullptr), 0);  // null is the empty key
  // Position 2 holds "a", which was added second and so carries id 1.
  EXPECT_EQ(static_cast<ETracked*>(records.GetObjectAt(2))->id(), 1);
  EXPECT_EQ(records.GetObjectAt(99), nullptr);
  EXPECT_STREQ(records.GetClassName(), "EPtrArray");
  EXPECT_TRUE(deleted.empty());
}

TEST(ETagRecordArray, SetAtAnExistingKeyReplacesTheObject) {
  std::vector<int> deleted;
  {
    ETagRecordArray records;
    records.SetAt(u"one", new ETracked(1, &deleted));
    records.SetAt(u"two", new ETracked(2, &deleted));
    EXPECT_EQ(records.SetAt(u"one", new ETracked(3, &deleted)), 0);
    EXPECT_EQ(records.GetCount(), 2u);
    EXPECT_EQ(deleted, std::vector<int>{1});
    EXPECT_EQ(static_cast<ETracked*>(records.GetObjectAt(0))->id(), 3);

    // The object already stored under the key stays alive.
    TNLObject* same = records.GetObjectAt(1);
    EXPECT_EQ(records.SetAt(u"two", same), 1);
    EXPECT_EQ(deleted, std::vector<int>{1});
    EXPECT_EQ(records.GetObjectAt(1), same);

    // A null object still creates a record. Its key sorts between "one" and "two", which moves
    // "two" to position 2.
    EXPECT_EQ(records.SetAt(u"three", nullptr), 1);
    EXPECT_EQ(records.GetObjectAt(1), nullptr);
  }
  // Destruction deletes the records from the last: "two", "three", "one".
  EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3}));
}

TEST(ETagRecordArray, SetIfEmptyFillsOnlyRecordsWithoutAnObject) {
  std::vector<int> deleted;
  {
    ETagRecordArray records;
    EXPECT_EQ(records.SetIfEmpty(u"m", new ETracked(1, &deleted)), 0);
    EXPECT_EQ(records.SetAt(u"d", nullptr), 0);  // declared, no object yet
    EXPECT_EQ(records.SetIfEmpty(u"z", new ETracked(2, &deleted)), 2);
    EXPECT_EQ(records.SetIfEmpty(nullptr, new ETracked(3, &deleted)), 0);  // the empty key sorts first

    // A record without an object takes one in its place.
    EXPECT_EQ(records.SetIfEmpty(u"d", new ETracked(4, &deleted)), 1);
    EXPECT_EQ(static_cast<ETracked*>(records.GetObjectAt(1))->id(), 4);

    // A record that holds one is left alone, and the object stays the caller's.
    ETracked refused(5, &deleted);
    for (const char16_t* key : {u"m", u"d", u"", u"z"}) {
      EXPECT_EQ(records.SetIfEmpty(key, &refused), ETagRecordArray::kTaken) << static_cast<int>(key[0]);
    }
    EXPECT_EQ(records.GetCount(), 4u);
    const int kept[] = {3, 4, 1, 2};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<ETracked*>(records.GetObjectAt(i))->id(), kept[i]) << i;
    EXPECT_TRUE(deleted.empty());
  }
  EXPECT_EQ(deleted, (std::vector<int>{5, 2, 1, 4, 3}));  // the refused one goes first, then the records from the last
}

TEST(ETagRecordArray, DeleteAllDeletesEveryObject) {
  std::vector<int> deleted;
  ETagRecordArray records;
  // The temporary string lasts until the end of this statement, which covers the SetAt call.
  for (int i = 0; i < 4; ++i) records.SetAt(EWideString(i, 0).GetText(), new ETracked(i, &deleted));
  records.DeleteAll();
  EXPECT_EQ(deleted, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(records.GetCount(), 0u);
  // The emptied array accepts records again, starting at position 0.
  EXPECT_EQ(records.SetAt(u"again", new ETracked(9, &deleted)), 0);
}

}  // namespace
