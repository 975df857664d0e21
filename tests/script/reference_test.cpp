/*
 * Checks how an EVSReference binds to a value, follows other references, owns or hands over
 * objects, waits for a container element and finds its target again from a stored path. A value
 * keeps a list of the references bound to it, and a container's list also holds references waiting
 * for one of its elements, so either can update them when it dies. Binding alone does not make a
 * reference the owner; assigning to an unbound one does. Objects that a call takes over are
 * therefore made on the heap, while many values that are merely referred to live on the stack.
 */
#include "base/stream_buffer.h"
#include "value_fixture.h"

namespace script_test {
namespace {

using ReferenceTest = LibraryTest;

// A declared reference variable, as the variable-creation opcode makes it.
EVSReference* Variable() {
  auto* reference = new EVSReference;
  // This flag separates a variable from a temporary: binding to a chain stops at a variable but
  // passes through a temporary, and Duplicate gives another reference instead of a copy of the
  // value.
  reference->SetByReference(true);
  return reference;
}

TEST_F(ReferenceTest, AssigningToAnUnboundReferenceOwnsTheValue) {
  auto* reference = new EVSReference;
  auto* value = new EVSInteger(5);
  ASSERT_EQ(Text(reference->Move(&context, value)), "<null>");
  // The reference adopts the very object it was given, so the pointers match and the test must not
  // delete the value itself.
  EXPECT_EQ(reference->GetTarget(), value);
  EXPECT_EQ(reference->GetOwnedObject(), value);
  EXPECT_EQ(value->GetOwner(), reference);
  // Assignment through the bound reference changes the value itself.
  ASSERT_EQ(Text(reference->Move(&context, new EVSInteger(9))), "<null>");
  // The integer is updated in place, not replaced, so the old pointer is still good to read.
  EXPECT_EQ(value->GetValue(), 9);
  delete reference;  // takes the owned integer with it (ASan reports a leak otherwise)
}

TEST_F(ReferenceTest, DestroyingATargetUnbindsEveryReference) {
  // On the heap, so that it can die before the references bound to it.
  auto* value = new EVSInteger(1);
  EVSReference first, second, third;
  first.SetReference(value, &context);
  second.SetReference(value, &context);
  third.SetReference(value, &context);
  EXPECT_EQ(value->GetReferenceList(), &third);  // newest first
  delete value;
  // The whole list has to be walked, not just its head, or first and second would keep a dangling
  // pointer.
  for (EVSReference* reference : {&first, &second, &third}) {
    EXPECT_EQ(reference->GetTarget(), nullptr);
    EXPECT_EQ(Text(reference->UnaryOperate(&context, kVSUnaryMinus)),
              Ansi(u8"参照先のないオブジェクトに対して単項演算子を実行しようとしています。"));
    CallResult call = CallMethod(context, reference, u"GetType");
    EXPECT_EQ(StringOf(call.result), u"");
    delete call.result;
  }
}

TEST_F(ReferenceTest, ChainsBindToDeclaredVariablesAndCollapseTemporaries) {
  EVSInteger a(1), b(2);
  EVSReference* variable = Variable();
  variable->SetReference(&a, &context);
  EVSReference temporary;
  temporary.SetReference(variable, &context);
  EVSReference outer;
  outer.SetReference(&temporary, &context);  // skips the temporary, stops at the variable
  EXPECT_EQ(outer.GetTarget(), variable);
  // GetReferredObject follows the chain to its end: outer leads to variable, and variable leads to
  // a.
  EXPECT_EQ(EVSObject::GetReferredObject(&outer), &a);
  // Rebinding the variable retargets everything that follows it.
  variable->SetReference(&b, &context);
  EXPECT_EQ(EVSObject::GetReferredObject(&outer), &b);
  EXPECT_EQ(EVSObject::GetReferredObject(&temporary), &b);
  // Destroying a reference others point at moves them on to its target.
  delete variable;
  // Both now point straight at b, so neither keeps the address of the deleted variable.
  EXPECT_EQ(outer.GetTarget(), &b);
  EXPECT_EQ(temporary.GetTarget(), &b);
}

TEST_F(ReferenceTest, ABindingThatClosesACycleIsRefused) {
  EVSReference* a = Variable();
  EVSReference* b = Variable();
  EVSInteger value(3);
  EXPECT_TRUE(a->SetReference(b, &context));
  // a already leads to b, so this binding would make a walk along the chain run forever. The
  // refusal leaves b unbound.
  EXPECT_FALSE(b->SetReference(a, &context));
  EXPECT_EQ(b->GetTarget(), nullptr);
  // A reference to itself is the shortest cycle.
  EXPECT_FALSE(a->SetReference(a, &context));
  // The script method reports it instead of answering as if it had worked.
  b->SetReference(&value, &context);
  a->SetReference(b, &context);
  // An empty argument list unbinds b. The chain a, b, value is cut to a, b and nothing, yet a
  // still leads to b.
  CallResult call = CallMethod(context, b, u"SetReference", {});
  EXPECT_EQ(call.error, "<null>");  // unbinding is always allowed
  delete call.result;
  EVSReference* argument = new EVSReference;
  // The argument stands for a, which still leads to b, so binding b to it would close the loop.
  argument->SetReference(a, &context);
  call = CallMethod(context, b, u"SetReference", {argument});
  EXPECT_EQ(call.error, Ansi(u8"循環する参照は設定できません。"));
  // The refused call left b without a target, so the walk from a passes b and finds nothing.
  EXPECT_EQ(EVSObject::GetReferredObject(a), nullptr);  // the walk ends
  delete a;
  delete b;
}

TEST_F(ReferenceTest, PendingElementIsCreatedOnAssignment) {
  // Declared first and so destroyed last, after the references that point to it or its elements.
  ETestContainer container;
  EVSReference pending;
  // Only the container and the index are recorded here; the element itself appears with the first
  // assignment.
  pending.SetPendingElement(&container, 2);
  auto* value = new EVSInteger(7);
  ASSERT_EQ(Text(pending.Move(&context, value)), "<null>");
  EXPECT_EQ(container.GetElementAt(2), value);
  EXPECT_EQ(pending.GetTarget(), value);
  EXPECT_EQ(pending.GetOwnedObject(), nullptr);  // the container owns it
  // An element taken from the reference that owns it moves, it is not copied.
  EVSReference owner;
  auto* moved = new EVSInteger(8);
  owner.Move(&context, moved);
  EVSReference source;
  source.SetReference(&owner, &context);
  // Move takes its source over when it succeeds, so this reference comes from the context and not
  // from the stack.
  auto* source_copy = static_cast<EVSReference*>(context.AllocateObject(kVSTypeReference));
  source_copy->SetReference(&owner, &context);
  EVSReference second;
  second.SetPendingElement(&container, 3);
  // The source leads to the value that owner holds. That same object goes into the container, and
  // owner keeps it as a target but gives up ownership; with two owners it would be deleted twice.
  ASSERT_EQ(Text(second.Move(&context, source_copy)), "<null>");
  EXPECT_EQ(container.GetElementAt(3), moved);
  EXPECT_EQ(owner.GetOwnedObject(), nullptr);
  EXPECT_EQ(owner.GetTarget(), moved);
  // A container that refuses the value leaves everything with the caller.
  container.refuse = true;
  EVSReference third;
  third.SetPendingElement(&container, 4);
  auto* refused = new EVSInteger(9);
  EXPECT_EQ(Text(third.Move(&context, refused)), Ansi(u8"定義されていない要素参照です。"));
  // Without an owner the value still belongs to the test, which can delete it.
  EXPECT_EQ(refused->GetOwner(), nullptr);
  delete refused;
}

TEST_F(ReferenceTest, ADyingContainerTakesItsPendingReferencesWithIt) {
  auto* container = new ETestContainer;
  EVSReference pending;
  pending.SetPendingElement(container, 0);
  delete container;
  // The dying container clears the waiting reference, which would otherwise try to store into
  // freed memory on the next assignment.
  EXPECT_EQ(pending.GetContainer(), nullptr);
  auto* value = new EVSInteger(1);
  ASSERT_EQ(Text(pending.Move(&context, value)), "<null>");  // plain assignment now
  // With no container left, the reference becomes the owner, as any unbound one does.
  EXPECT_EQ(pending.GetOwnedObject(), value);
}

TEST_F(ReferenceTest, DuplicateAndMethods) {
  EVSInteger value(4);
  EVSReference* variable = Variable();
  variable->SetReference(&value, &context);
  EVSObject* alias = variable->Duplicate();  // a declared variable: another reference
  ASSERT_EQ(alias->GetTypeCode(), kVSTypeReference);
  EXPECT_EQ(EVSObject::GetReferredObject(alias), &value);
  EVSReference temporary;
  temporary.SetReference(&value, &context);
  EVSObject* copy = temporary.Duplicate();  // a temporary: a copy of the value
  EXPECT_EQ(IntegerOf(copy), 4);
  EXPECT_NE(copy, &value);
  delete copy;

  CallResult call = CallMethod(context, variable, u"GetType");
  EXPECT_EQ(StringOf(call.result), u"Integer");
  delete call.result;
  // IsIdentity compares objects, not contents, so a second integer 4 does not match.
  call = CallMethod(context, variable, u"IsIdentity", {new EVSInteger(4)});
  EXPECT_EQ(IntegerOf(call.result), 0);  // equal, but another value
  delete call.result;
  // An argument that is a reference is followed to its value first, so this one counts as the same
  // object.
  auto* same = new EVSReference;
  same->SetReference(&value, &context);
  call = CallMethod(context, variable, u"IsIdentity", {same});
  EXPECT_EQ(IntegerOf(call.result), -1);
  delete call.result;
  // Methods the reference lacks go to its target, numbered after its own five.
  int32_t index = 0;
  ASSERT_EQ(Text(variable->GetMemberFunction(&context, &index, u"Abs")), "<null>");
  // The offset keeps the two ranges of method numbers apart: Abs is number 2 on the integer, so
  // with the reference's own five in front it becomes 7 here.
  EXPECT_EQ(index, kVSReferenceMethodCount + 2);
  // The call passes through the variable to the integer 4 behind it.
  call = CallMethod(context, variable, u"Format", {new EVSInteger(16), new EVSInteger(2)});
  EXPECT_EQ(StringOf(call.result), u"04");
  delete call.result;
  EVSReference unbound;
  call = CallMethod(context, &unbound, u"Abs");
  EXPECT_EQ(call.error, Ansi(u8"参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。"));
  delete alias;
  delete variable;
}

TEST_F(ReferenceTest, DetachReferenceHandsTheOwnedValueOver) {
  EVSReference owner;
  auto* value = new EVSInteger(6);
  owner.Move(&context, value);
  CallResult call = CallMethod(context, &owner, u"DetachReference");
  // The owned object itself is returned, not a copy. The reference must let go of it completely,
  // since the caller now deletes it.
  EXPECT_EQ(call.result, value);
  EXPECT_EQ(owner.GetTarget(), nullptr);
  EXPECT_EQ(value->GetReferenceList(), nullptr);
  delete call.result;
  // With nothing left to detach, the method answers with a reference object instead of null, and
  // that result has to be freed too.
  call = CallMethod(context, &owner, u"DetachReference");
  ASSERT_NE(call.result, nullptr);
  EXPECT_EQ(call.result->GetTypeCode(), kVSTypeReference);
  delete call.result;
}

TEST_F(ReferenceTest, BindingLetsGoOfWhatTheReferenceHeldBefore) {
  // Each earlier state, then a binding to a plain value: the reference
  // leaves the list it was in, forgets a pending element, gives up what it
  // owned (ASan reports a leak otherwise) and heads the new value's list.
  EVSInteger old_target(1), target(2);
  EVSArray container;
  // The lambdas capture nothing, so they convert to plain function pointers and get all they need
  // as parameters.
  const struct {
    const char* state;
    void (*prepare)(EVSReference&, EVSContext&, EVSObject& old_target, EVSObject& container);
  } cases[] = {
      {"fresh", [](EVSReference&, EVSContext&, EVSObject&, EVSObject&) {}},
      {"bound", [](EVSReference& r, EVSContext& c, EVSObject& old, EVSObject&) { r.SetReference(&old, &c); }},
      {"owning", [](EVSReference& r, EVSContext& c, EVSObject&, EVSObject&) { r.Move(&c, new EVSInteger(3)); }},
      {"pending", [](EVSReference& r, EVSContext&, EVSObject&, EVSObject& box) { r.SetPendingElement(&box, 4); }},
  };
  // The same checks run for each state, though a given row exercises only some of them: "bound"
  // tests the old target's list, "pending" the container's list and the reset of index 4 to 0.
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.state);
    auto* reference = context.NewReference(nullptr);
    ASSERT_NE(reference, nullptr);
    entry.prepare(*reference, context, old_target, container);
    ASSERT_TRUE(reference->SetReference(&target, &context));
    EXPECT_EQ(old_target.GetReferenceList(), nullptr);
    EXPECT_EQ(container.GetReferenceList(), nullptr);
    EXPECT_EQ(reference->GetContainer(), nullptr);
    EXPECT_EQ(reference->GetElementIndex(), 0);
    EXPECT_EQ(reference->GetOwnedObject(), nullptr);
    EXPECT_EQ(reference->GetTarget(), &target);
    EXPECT_EQ(target.GetReferenceList(), reference);
    // Releasing must take the reference off the target's list. The rows share one target, so an
    // entry left behind would still be there in the next pass.
    context.ReleaseObject(reference);
    EXPECT_EQ(target.GetReferenceList(), nullptr);
  }
}

TEST_F(ReferenceTest, AnotherReferenceTakesOverAnOwnedValue) {
  auto* owner = new EVSReference;
  auto* value = new EVSInteger(2);
  owner->Move(&context, value);
  EVSReference other;
  // This only joins the value's list; owner remains the owner until it is deleted.
  other.SetReference(value, &context);
  delete owner;  // the value lives on with the remaining reference
  EXPECT_EQ(other.GetTarget(), value);
  // Ownership moved along with the deletion, so other frees the value when the test ends.
  EXPECT_EQ(other.GetOwnedObject(), value);
  EXPECT_EQ(IntegerOf(EVSObject::GetReferredObject(&other)), 2);
}

TEST_F(ReferenceTest, APooledReferenceGivesUpWhatItOwned) {
  // Owned by the released reference and still referred to: the other
  // reference takes it over.
  auto* owner = new EVSReference;
  auto* value = new EVSInteger(4);
  owner->Move(&context, value);
  // Set so that the check after reuse can show that a release clears the flag.
  owner->SetByReference(true);
  EVSReference other;
  other.SetReference(value, &context);
  context.ReleaseObject(owner);
  // One released reference sets the lowest bit for its type: the object is kept for reuse, not
  // deleted.
  EXPECT_EQ(context.GetPoolBits(kVSTypeReference), 0x1u);
  EXPECT_EQ(other.GetOwnedObject(), value);
  // The value's link back to its owner has to change along with the owned pointer, or it would
  // name a pooled object.
  EXPECT_EQ(value->GetOwner(), &other);
  EXPECT_EQ(IntegerOf(EVSObject::GetReferredObject(&other)), 4);
  // Owned alone: deleted with the release (ASan reports a leak otherwise).
  auto* reused = static_cast<EVSReference*>(context.AllocateObject(kVSTypeReference));
  // The pool hands out the same object again, so any state left over from its former use would
  // reach the next user.
  ASSERT_EQ(reused, owner);
  EXPECT_EQ(reused->GetTarget(), nullptr);
  EXPECT_EQ(reused->GetOwnedObject(), nullptr);
  EXPECT_FALSE(reused->IsByReference());
  reused->Move(&context, new EVSInteger(8));
  ASSERT_NE(reused->GetOwnedObject(), nullptr);
  context.ReleaseObject(reused);
  // Reading the object after its release works because the pool keeps its memory.
  EXPECT_EQ(reused->GetTarget(), nullptr);
  EXPECT_EQ(reused->GetOwnedObject(), nullptr);
  EXPECT_EQ(reused->GetReferenceList(), nullptr);
  // A pending element reference comes back out of its container's list.
  EVSArray container;
  auto* pending = context.NewReference(nullptr);
  ASSERT_EQ(pending, owner);
  pending->SetPendingElement(&container, 3);
  // A waiting reference sits in the container's own list. Were it pooled without being unlinked,
  // the container would still point to it.
  EXPECT_EQ(container.GetReferenceList(), pending);
  context.ReleaseObject(pending);
  EXPECT_EQ(container.GetReferenceList(), nullptr);
  EXPECT_EQ(pending->GetContainer(), nullptr);
  EXPECT_EQ(pending->GetElementIndex(), 0);
}

TEST_F(ReferenceTest, OperatorsPassTheResultObjectUp) {
  EVSInteger value(3);
  EVSReference reference;
  reference.SetReference(&value, &context);
  ASSERT_EQ(Text(reference.Operate(&context, kVSOperatorAdd, new EVSReal(0.5))), "<null>");
  // The sum 3 + 0.5 is made as a new object by the integer and then passed up to the reference, so
  // the integer's slot must be empty again or two holders would share one result.
  EXPECT_EQ(value.GetResultObject(), nullptr);
  // Taking the result makes the caller its owner. The integer itself is not changed by the
  // operator.
  EVSObject* result = reference.TakeResultObject();
  EXPECT_DOUBLE_EQ(RealOf(result), 3.5);
  delete result;
  int32_t truth = 0;
  EVSInteger three(3);
  EXPECT_EQ(Text(reference.Compare(&context, &truth, kVSCompareEqual, &three)), "<null>");
  EXPECT_EQ(truth, -1);
}

TEST_F(ReferenceTest, StoragePathsCommitAndDump) {
  ETestContainer globals;
  // The root is where paths of this storage kind begin, both when one is computed and when one is
  // followed.
  context.SetStorageRoot(EVSReference::kStorageGlobal, &globals);
  auto* value = new EVSInteger(1);
  globals.SetElementAt(2, value);
  EVSReference reference;
  reference.SetReference(value, &context);
  ASSERT_EQ(Text(reference.ComputeStoragePath(&context)), "<null>");
  EXPECT_EQ(reference.GetStorageKind(), EVSReference::kStorageGlobal);
  // The value sits directly in the root, so its path is the single index 2.
  ASSERT_EQ(reference.GetPath().GetCount(), 1u);

  EStreamBuffer buffer;
  reference.DumpObject(buffer, 0, &context);
  std::string text(buffer.GetLength(), '\0');
  buffer.Read(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(text, "Type = Integer[global][2]");

  // Rebinding from a stored path: an existing element, a missing last one,
  // a missing earlier one, and an unknown kind.
  const int32_t existing[] = {2};
  EVSReference loaded;
  // This records only the kind, the indexes and their count; CommitAllReference later walks them
  // and binds.
  loaded.SetStoragePath(EVSReference::kStorageGlobal, existing, 1);
  ASSERT_EQ(Text(loaded.CommitAllReference(&context)), "<null>");
  EXPECT_EQ(loaded.GetTarget(), value);
  const int32_t missing_last[] = {5};
  loaded.SetStoragePath(EVSReference::kStorageGlobal, missing_last, 1);
  ASSERT_EQ(Text(loaded.CommitAllReference(&context)), "<null>");
  // A missing last element is no error. The reference waits for index 5 of the root, as if
  // SetPendingElement had been called.
  EXPECT_EQ(loaded.GetTarget(), nullptr);
  EXPECT_EQ(loaded.GetContainer(), &globals);
  EXPECT_EQ(loaded.GetElementIndex(), 5);
  const int32_t missing_early[] = {5, 0};
  // Here element 5 is needed as the container of index 0, so its absence leaves nothing to wait on
  // and the walk fails.
  loaded.SetStoragePath(EVSReference::kStorageGlobal, missing_early, 2);
  EXPECT_EQ(Text(loaded.CommitAllReference(&context)), Ansi(u8"参照先オブジェクトが見つかりません。"));
  loaded.SetStoragePath(2, existing, 1);
  EXPECT_EQ(Text(loaded.CommitAllReference(&context)), Ansi(u8"不正な記憶クラスです。"));

  EVSInteger loose(0);
  EVSReference elsewhere;
  elsewhere.SetReference(&loose, &context);
  // The integer is in no storage root, so there is no path that could lead back to it.
  EXPECT_EQ(Text(elsewhere.ComputeStoragePath(&context)), Ansi(u8"記憶クラスにないオブジェクトを参照しています。"));
  // The context outlives this test body, while globals is a local, so the root has to be cleared
  // before it goes out of scope.
  context.SetStorageRoot(EVSReference::kStorageGlobal, nullptr);
}

TEST_F(ReferenceTest, TypedInterface) {
  EVSInteger value(5);
  EVSReference reference;
  auto* table = static_cast<EVSReference::EVS_REFERENCE_INTERFACE*>(reference.QueryInterface(u"evs_reference_interface"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetReferredObject(table), nullptr);
  auto* object_table = static_cast<EVS_OBJECT*>(value.QueryInterface(u"EVS_OBJECT"));
  // The target is given by its own interface table, and the binding reaches the object behind it.
  // No context is passed here.
  table->SetReference(table, object_table, nullptr);
  EXPECT_EQ(reference.GetTarget(), &value);
  // The answer is the same table pointer that the value handed out, so callers can compare tables
  // to compare objects.
  EXPECT_EQ(table->GetReferredObject(table), object_table);
}

}  // namespace
}  // namespace script_test
