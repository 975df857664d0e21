// Script threads, events and mutexes: functions running on threads of
// their own, waits, locks shared between threads, errors on a thread, and a
// thread saved and loaded with its parent context. These run under
// ThreadSanitizer too: every suite name carries Wait, Event or Mutex.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "script/thread.h"
#include "support/captured_trace.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// Calls the script method name of object with arguments (argument 0 is the
// object itself, as the call instruction passes it); the value it pushed,
// described, or "error: " and the text.
std::string CallMethod(EVSContext& on, EVSObject& object, const char16_t* name,
                       std::initializer_list<EVSObject*> arguments = {}) {
  // The array owns what is added to it, the reference to object included. DeleteAll runs before
  // the error is looked at, so the arguments are freed on the failing path as well.
  EVSArgumentArray array;
  array.Add(on.NewReference(&object));
  for (EVSObject* argument : arguments) array.Add(argument);
  int32_t index = -1;
  const char* error = object.GetMemberFunction(&on, &index, name);
  // The depth is taken before the call because the context may already hold values; only the
  // difference belongs to this method.
  const uint32_t depth = on.GetStackCount();
  if (error == nullptr) error = object.CallMemberFunction(&on, index, array);
  array.DeleteAll();
  if (error != nullptr) return "error: " + Message(error);
  // A method has to push exactly one value. With none the text is "pushed 0", which matches no
  // expected description, so the test fails with the count in its message.
  if (on.GetStackCount() != depth + 1) return "pushed " + std::to_string(on.GetStackCount() - depth);
  const std::unique_ptr<EVSObject> pushed(on.PopStack());
  return Describe(pushed.get());
}

// Text and Number return owning raw pointers. They are meant to be passed straight to CallMethod,
// whose argument array deletes them.
EVSString* Text(const char16_t* text) { return new EVSString(text); }
EVSInteger* Number(int64_t value) { return new EVSInteger(value); }

// Polls about once a millisecond, for ten seconds or somewhat more. The condition is checked once
// again after the last sleep, so a change during that sleep still counts.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    platform::Sleep(1);
  }
  return condition();
}

// Fixture for the tests that run script threads. It owns the objects a test creates outside the
// script, so that they can be destroyed ahead of the image and context they use.
class ThreadWaitTest : public VmTest {
 protected:
  // Assembles source with the given globals and attaches it.
  void Attach(std::string_view source, std::initializer_list<std::pair<const char16_t*, EVSObject*>> globals = {}) {
    const AssembledUnit unit = Assemble(source);
    ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
    // The globals are added in the order of the list, and the tests later fetch them by that
    // position: the first one is GetAt(0). Reordering a list means changing those indexes too.
    for (const auto& [name, value] : globals) image.GetGlobalDefinitions().AddGlobal(name, value);
    ASSERT_EQ(Message(context.AttachImage(&image, true)), "");
  }

  // Creates the thread through the context, by its script class name, so that it is registered
  // with that context as its parent. The object is stored before the cast, so it is owned even
  // when the cast gives null; callers check for null.
  EVSThread* NewThread() {
    EVSObject* object = context.CreateObject(kVSTypeObject, u"thread", nullptr);
    objects_.emplace_back(object);
    return static_cast<EVSThread*>(object != nullptr ? object->DynamicCast("EVSThread") : nullptr);
  }

  template <class T>
  T* Keep(T* object) {
    objects_.emplace_back(object);
    return object;
  }

  void TearDown() override {
    // Threads first: they run in the image that the base fixture resets.
    objects_.clear();
    VmTest::TearDown();
  }

  // The view carries a length and need not end in a zero, so the bytes are copied into a string
  // before Message gets them as a C string.
  std::string Dump(EVSObject& object, int32_t indentation) {
    EStreamBuffer buffer;
    object.DumpObject(buffer, indentation, &context);
    const EStreamBuffer::View view = buffer.GetBuffer();
    return Message(std::string(reinterpret_cast<const char*>(view.pointer), view.size).c_str());
  }

  std::vector<std::unique_ptr<EVSObject>> objects_;
};

// The last number of a call instruction counts the arguments with the object itself, so "Wait" on
// e alone is 1. "twice" returns n * 2, "global" returns a reference to g, and "waiter" blocks
// until e is set and returns what Wait gave.
constexpr const char* kWorkers =
    ".function twice\n"
    "enter \"twice\" int \"n\"\n"
    "load stack name \"n\"\nload imm int 2\nbinary *\nreturn 0\n"
    ".function global\n"
    "load global name \"g\"\nreturn 0\n"
    ".function waiter\n"
    "enter \"waiter\" ref \"e\"\n"
    "load stack name \"e\"\ncall 2 1 \"Wait\"\nreturn 0\n";

TEST_F(ThreadWaitTest, FunctionRunsOnItsOwnThreadAndContext) {
  Attach(kWorkers, {{u"g", new EVSString(u"shared")}});
  EVSThread* thread = NewThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->IsTypeOf(u"THREAD"), thread);
  EXPECT_EQ(thread->IsTypeOf(u"ThreadEvent"), nullptr);
  EXPECT_NE(&thread->GetThreadContext(), &context);
  EXPECT_EQ(thread->GetParentContext(), &context);
  EXPECT_EQ(context.GetFirstThread(), thread);

  // BeginThread pushes 0 when the run has started. The function name comes first and the rest
  // become the function's arguments, so n is 20 and the result 40.
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"twice"), Number(20)}), "Integer 0");
  // Without a time limit this waits for the function to end, so the check for a running thread
  // that follows does not depend on timing.
  EXPECT_EQ(CallMethod(context, *thread, u"GetThreadResult"), "Integer 40");
  EXPECT_EQ(CallMethod(context, *thread, u"IsThreadRunning"), "Integer 0");
  // The function's values stayed on the thread's own stack; the parent's stack only ever held the
  // method results that CallMethod popped.
  EXPECT_EQ(context.GetStackCount(), 0u);
  // An ended thread starts again; a reference result is a new reference to
  // the same (shared) global.
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"global")}), "Integer 0");
  EXPECT_EQ(CallMethod(context, *thread, u"GetThreadResult", {Number(5000)}), "Reference -> String shared");

  // An unknown function name is reported as the status 1, which a script can test. A wrong number
  // of arguments is an error of the call itself.
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"nosuch")}), "Integer 1");
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread"), "error: " + U8(u8"関数の引数の数が一致しません。"));
  EXPECT_EQ(CallMethod(context, *thread, u"IsThreadRunning", {Number(1)}),
            "error: " + U8(u8"関数の引数の数が一致しません。"));
  EXPECT_EQ(CallMethod(context, *thread, u"Nope"), "error: " + U8(u8"定義されていない Thread のメンバ関数への参照です"));
  // Index 9 belongs to no method. Passing it directly skips the lookup by name and reaches the
  // refusal in the call.
  EXPECT_EQ(Message(thread->CallMemberFunction(&context, 9, context.GetArguments())),
            U8(u8"定義されていない Thread のメンバ関数を呼び出しています"));
  EXPECT_EQ(Message(thread->Move(&context, nullptr)), U8(u8"定義されていない Thread への代入です"));

  // The thread's stack is its element 0 and "stack".
  int32_t index = -1;
  EVSInteger zero(0);
  EVSString stack(u"stack");
  EVSString other(u"heap");
  ASSERT_EQ(thread->GetElementReference(&index, &zero), nullptr);
  EXPECT_EQ(thread->GetElementAt(index), &thread->GetThreadContext().GetStack());
  ASSERT_EQ(thread->GetElementReference(&index, &stack), nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Message(thread->GetElementReference(&index, &other)), U8(u8"定義されていないメンバへの参照です"));
}

// The event starts reset and is set only near the end, which keeps the thread blocked in its wait
// while the refusals are checked.
TEST_F(ThreadWaitTest, RunningThreadRefusesASecondBeginAndItsResultCanTimeOut) {
  Attach(kWorkers);
  EVSThread* thread = NewThread();
  auto* event = Keep(new EVSThreadEvent);
  ASSERT_EQ(event->Create(false), 0);
  // The thread gets a reference, so it waits on the very event that this test sets below.
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"waiter"), context.NewReference(event)}),
            "Integer 0");
  // Running is reported as -1 and ended as 0.
  EXPECT_EQ(CallMethod(context, *thread, u"IsThreadRunning"), "Integer -1");
  // The refused start must leave the current run alone: the final result is the 0 from the event's
  // Wait, not the 2 that "twice" would return for 1.
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"twice"), Number(1)}), "Integer 1");
  // A limit of 0 only looks. An empty reference stands for "no result yet"; a run that ended in an
  // error gives the same, so the two cannot be told apart by this value.
  EXPECT_EQ(CallMethod(context, *thread, u"GetThreadResult", {Number(0)}), "Reference");
  event->Set();
  EXPECT_EQ(CallMethod(context, *thread, u"GetThreadResult"), "Integer 0");
  EXPECT_EQ(CallMethod(context, *thread, u"IsThreadRunning"), "Integer 0");
}

TEST_F(ThreadWaitTest, ErrorEndsTheRunThroughTheHandlerAndTheTrace) {
  // "fail" calls a function that the image does not have, which raises the error at run time. The
  // handler copies its text argument to the global "seen", so the test can tell whether it ran.
  Attach(
      ".function fail\n"
      "call 0 0 \"missing\"\n"
      ".function handler\n"
      "enter \"handler\" string \"text\"\n"
      "load global name \"seen\"\nload stack name \"text\"\nstore :=\npop\nreturn 1\n",
      {{u"seen", new EVSString(u"")}});
  const std::string error = U8(u8"関数 'missing' が見つかりません。");
  const std::string report = U8(u8"スレッドで例外が発生しました；\n") + error + "\n\n";
  EVSThread* thread = NewThread();
  {
    // The trace is compared as a whole, so this block ends the first capture before the second run
    // starts one of its own.
    const test::CapturedTrace trace;
    // The start succeeds although the function is bound to fail; the error arises later, on the
    // thread, and does not reach this caller.
    EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"fail")}), "Integer 0");
    EXPECT_EQ(CallMethod(context, *thread, u"GetThreadResult"), "Reference");
    EXPECT_EQ(trace.Text(), report);
    // No handler is set yet, so "seen" still holds its empty text.
    EXPECT_EQ(Describe(image.GetRunTimeGlobals().GetAt(0)), "String ");
  }
  // With a handler, it runs first, on the thread, with the text.
  EXPECT_EQ(CallMethod(context, *thread, u"SetExceptionHandler", {Text(u"handler")}), "Integer 0");
  const test::CapturedTrace trace;
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"fail")}), "Integer 0");
  // Called only to wait for the end of the run. Until then the trace and the global may still be
  // changing on the thread.
  CallMethod(context, *thread, u"GetThreadResult");
  EXPECT_EQ(trace.Text(), report);
  EXPECT_EQ(Describe(image.GetRunTimeGlobals().GetAt(0)), "String " + error);
  // The parent's context knows nothing of it.
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
}

// A thread whose own function deletes its thread object ends cleanly: the
// run it is in outlives the object.
TEST_F(ThreadWaitTest, ThreadDeletingItsOwnObjectEndsCleanly) {
  // "drop" removes element 0 of the array, which deletes the thread object it is running for, and
  // would then store 1 in "after". That store must not take place.
  Attach(
      ".function drop\n"
      "load global name \"holder\"\nload imm int 0\ncall 2 2 \"Remove\"\npop\n"
      "load global name \"after\"\nload imm int 1\nstore :=\npop\n"
      "load imm int 0\nreturn 0\n",
      {{u"holder", new EVSArray}, {u"after", new EVSInteger(0)}});
  auto* holder = static_cast<EVSArray*>(image.GetRunTimeGlobals().GetAt(0));
  EVSObject* object = context.CreateObject(kVSTypeObject, u"Thread", nullptr);
  ASSERT_NE(object, nullptr);
  // The array owns the object from here on, so it is not put in objects_ as NewThread would do;
  // otherwise it would be deleted twice.
  ASSERT_GE(holder->Append(object), 0);
  auto* thread = static_cast<EVSThread*>(object->DynamicCast("EVSThread"));
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"drop")}), "Integer 0");
  // The run may delete the thread object at any moment, so the pointer can no longer be asked. The
  // test watches the parent context's thread list instead, which is empty once its only thread is
  // gone.
  ASSERT_TRUE(WaitUntil([&] {
    // The list changes on the other thread, so it is read under the library lock, held just for
    // this one look.
    EVormulaScript::LockLibrary();
    const bool gone = context.GetFirstThread() == nullptr;
    EVormulaScript::UnlockLibrary();
    return gone;
  }));
  // Deleting the object stopped the run after that instruction.
  platform::Sleep(50);
  EXPECT_EQ(holder->GetLength(), 0u);
  // The pause above gives a run that wrongly went on the time to store 1; without it, a 0 here
  // would prove little.
  EXPECT_EQ(Describe(image.GetRunTimeGlobals().GetAt(1)), "Integer 0");
}

// Two threads add to one variable of main, each under the mutex main made.
TEST_F(ThreadWaitTest, ScriptThreadsCountUnderOneMutex) {
  // The mutex and the counter live on main's stack and the threads use them by reference, so main
  // collects both results before it reads c and returns. Adding 0 turns the reference to c into a
  // plain integer, so the result does not refer to the frame being left.
  const std::string result = Run(
      ".function main\n"
      "enter \"main\"\n"
      "new stack object \"ThreadMutex\" \"m\"\n"
      "new stack int \"c\"\n"
      "new stack object \"Thread\" \"a\"\n"
      "new stack object \"Thread\" \"b\"\n"
      "load stack name \"m\"\ncall 2 1 \"Create\"\npop\n"
      "load stack name \"a\"\nload imm string \"work\"\nload stack name \"m\"\nload stack name \"c\"\n"
      "call 2 4 \"BeginThread\"\npop\n"
      "load stack name \"b\"\nload imm string \"work\"\nload stack name \"m\"\nload stack name \"c\"\n"
      "call 2 4 \"BeginThread\"\npop\n"
      "load stack name \"a\"\ncall 2 1 \"GetThreadResult\"\npop\n"
      "load stack name \"b\"\ncall 2 1 \"GetThreadResult\"\npop\n"
      "load stack name \"c\"\nload imm int 0\nbinary +\nreturn 0\n"
      ".function work\n"
      "enter \"work\" ref \"m\" ref \"c\"\n"
      "new stack int \"i\"\n"
      "loop:\n"
      "load stack name \"m\"\ncall 2 1 \"Wait\"\npop\n"
      "load stack name \"c\"\nload imm int 1\nstore +\npop\n"
      "load stack name \"m\"\ncall 2 1 \"Set\"\npop\n"
      "load stack name \"i\"\nload imm int 1\nstore +\npop\n"
      "load stack name \"i\"\nload imm int 300\ncompare <\njumpif true @loop\n"
      "load imm int 0\nreturn 0\n");
  // i is raised before it is compared, so the body runs for i = 0 to 299, 300 times a thread. An
  // addition lost between the two threads would leave the sum below 600.
  EXPECT_EQ(result, "Integer 600");
}

// A thread in a short sleep parks at once when it is suspended: the break
// event ends the sleep.
TEST_F(ThreadWaitTest, SuspendEndsAShortSleepAndResumeLetsTheThreadGoOn) {
  // Each round sleeps 900 ms, adds 1 to "rounds" and then looks at "stop", so a change of "stop"
  // takes effect at the end of a round.
  Attach(
      ".function sleeper\n"
      "enter \"sleeper\"\n"
      "new stack int \"rounds\"\n"
      "loop:\n"
      "load imm int 900\ncall 0 1 \"Sleep\"\npop\n"
      "load stack name \"rounds\"\nload imm int 1\nstore +\npop\n"
      "load global name \"stop\"\njumpif false @loop\n"
      "load stack name \"rounds\"\nload imm int 0\nbinary +\nreturn 0\n",
      {{u"stop", new EVSInteger(0)}});
  EVSThread* thread = NewThread();
  EXPECT_EQ(CallMethod(context, *thread, u"BeginThread", {Text(u"sleeper")}), "Integer 0");
  ASSERT_TRUE(WaitUntil([&] { return thread->GetThreadContext().GetState() == EVSContext::kStateRunning; }));
  // The state turns to running before the script reaches its Sleep; the short pause lets it get
  // there.
  platform::Sleep(20);
  const uint32_t start = platform::TimeGetTime();
  EXPECT_EQ(thread->SuspendThread(5000), 0u);
  // The sleep still has almost 900 ms to go when the suspension is asked for. Waiting it out would
  // exceed 800, so a shorter time shows that it was cut off.
  EXPECT_LT(platform::TimeGetTime() - start, 800u);
  EXPECT_EQ(thread->GetThreadContext().GetState(), EVSContext::kStateSuspended);
  // Nested: two suspensions need two resumes.
  EXPECT_EQ(thread->SuspendThread(0), 0u);
  EXPECT_EQ(thread->GetSuspensionCount(), 2);
  // Parked: the dump shows the stack, two levels further in.
  const std::string dump = Dump(*thread, 1);
  // A find from the end limited to position 0 tests whether the dump starts with this text. The
  // number of elements after it is left open.
  EXPECT_EQ(dump.rfind(U8(u8"実行中") + "\r\n\t\tstack " + U8(u8"要素数 = "), 0), 0u) << dump;
  // "rounds" is still 0, as the thread was parked in its first sleep, before the addition.
  EXPECT_NE(dump.find(U8(u8"名前空間 : sleeper") + "\r\n\t\t\t\t[0] \"rounds\" = Integer : 0\r\n"), std::string::npos)
      << dump;
  // Dumping leaves the number of suspensions as it found it.
  EXPECT_EQ(thread->GetSuspensionCount(), 2);
  thread->ResumeThread();
  EXPECT_EQ(thread->GetThreadContext().GetState(), EVSContext::kStateSuspended);
  // Written after the first of the two resumes, while the thread is still parked, so it never
  // reads "stop" during the write.
  static_cast<EVSInteger*>(image.GetRunTimeGlobals().GetAt(0))->SetValue(1);
  thread->ResumeThread();
  EXPECT_EQ(thread->GetSuspensionCount(), 0);
  const std::string result = CallMethod(context, *thread, u"GetThreadResult", {Number(10000)});
  // The interrupted round goes on to its addition, then finds "stop" set and returns 1. A result
  // of 2, one more round, is accepted too.
  EXPECT_TRUE(result == "Integer 1" || result == "Integer 2") << result;
  // A stopped thread cannot be suspended into running again.
  EXPECT_EQ(thread->EndThread(1000), 0u);
  EXPECT_EQ(thread->GetSuspensionCount(), 0);
  EXPECT_EQ(Dump(*thread, 0), U8(u8"停止"));
}

// A thread running when its parent context is saved runs again, from the
// place it was saved at, once the file is loaded.
TEST_F(ThreadWaitTest, SuspendedThreadSavedWithItsParentResumesAfterLoad) {
  // "starts" is raised once, before the loop, and so counts how often the function began; i counts
  // the rounds and lives on the thread's stack. Main returns the status of BeginThread.
  Attach(
      ".function main\n"
      "load global name \"t\"\nload imm string \"count\"\ncall 2 2 \"BeginThread\"\nreturn 0\n"
      ".function count\n"
      "enter \"count\"\n"
      "new stack int \"i\"\n"
      "load global name \"starts\"\nload imm int 1\nstore +\npop\n"
      "loop:\n"
      "load stack name \"i\"\nload imm int 1\nstore +\npop\n"
      "load global name \"stop\"\njumpif false @loop\n"
      "load stack name \"i\"\nload imm int 0\nbinary +\nreturn 0\n",
      {{u"t", script::NewImageClassValue(u"Thread", 6)},
       {u"starts", new EVSInteger(0)},
       {u"stop", new EVSInteger(0)}});
  EVSGlobal& globals = image.GetRunTimeGlobals();
  // Looks the object up anew at each use, because loading the context puts another thread object
  // in this global and an earlier pointer must not be used after that.
  const auto thread_at = [&] { return static_cast<EVSThread*>(globals.GetAt(0)->DynamicCast("EVSThread")); };
  ASSERT_NE(thread_at(), nullptr);
  EXPECT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 0");

  EVSThread* thread = thread_at();
  int64_t counted = 0;
  // Parks the thread and reads its counter, and lets it go again as long as nothing has been
  // counted. When the count is above 0 the loop ends without a resume, so the thread stays parked
  // for the save.
  for (int attempt = 0; attempt < 10000 && counted == 0; ++attempt) {
    ASSERT_EQ(thread->SuspendThread(5000), 0u);
    EVSStack& stack = thread->GetThreadContext().GetStack();
    // The thread can be parked before it has created i, so the stack may be empty or its slot
    // null. Such an attempt counts as 0 and is repeated.
    if (stack.GetLength() >= 1 && stack.GetAt(0) != nullptr) counted = static_cast<EVSInteger*>(stack.GetAt(0))->GetValue();
    if (counted == 0) {
      thread->ResumeThread();
      platform::Sleep(1);
    }
  }
  ASSERT_GT(counted, 0);
  EMemoryFile file;
  ASSERT_EQ(file.Create(256), 0);
  ASSERT_EQ(Message(context.SaveContext(file)), "");
  // The save's own suspension was lifted again; this test's stands.
  EXPECT_EQ(thread->GetSuspensionCount(), 1);
  EXPECT_TRUE(thread->IsThreadAlive());

  EMemoryFile saved;
  ASSERT_EQ(saved.Open(file.GetData(), file.GetLength()), 0);
  ASSERT_EQ(Message(context.LoadContext(saved)), "");
  // A new thread object, started again parked at the saved place; the
  // load lifted the suspension it was saved in, the one taken here stands.
  EVSThread* loaded = thread_at();
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->IsThreadAlive());
  EXPECT_EQ(loaded->GetSuspensionCount(), 1);
  EXPECT_EQ(loaded->GetParentContext(), &context);
  // The local variable came back with the value it had when the thread was parked, not with the 0
  // of a new run.
  EXPECT_EQ(Describe(loaded->GetThreadContext().GetStack().GetAt(0)), "Integer " + std::to_string(counted));
  // Set in the loaded globals, before the resume, so that the loop ends at its next look at
  // "stop".
  static_cast<EVSInteger*>(globals.GetAt(2))->SetValue(1);
  loaded->ResumeThread();
  const std::string result = CallMethod(context, *loaded, u"GetThreadResult", {Number(10000)});
  // The place of parking decides. Saved with i = 57 between the addition and the look at "stop",
  // it returns 57; saved after the jump back, it adds once more and returns 58.
  EXPECT_TRUE(result == "Integer " + std::to_string(counted) || result == "Integer " + std::to_string(counted + 1))
      << result << " after " << counted;
  // It went on from where it was: the function did not begin again.
  EXPECT_EQ(Describe(globals.GetAt(1)), "Integer 1");
}

// Saving parks the threads while it holds the library lock no longer than
// it takes to ask them: a thread that needs the lock for its mutex before
// it can park gets it.
TEST_F(ThreadWaitTest, SavingWhileAThreadLocksAndUnlocksDoesNotDeadlock) {
  // Create without an argument leaves the mutex free; if main held it, "work" could not take it.
  // The loop takes and frees the mutex in every round, so a save can catch the thread at any point
  // of that.
  Attach(
      ".function main\n"
      "load global name \"m\"\ncall 2 1 \"Create\"\npop\n"
      "load global name \"t\"\nload imm string \"work\"\ncall 2 2 \"BeginThread\"\nreturn 0\n"
      ".function work\n"
      "loop:\n"
      "load global name \"m\"\ncall 2 1 \"Wait\"\npop\n"
      "load global name \"c\"\nload imm int 1\nstore +\npop\n"
      "load global name \"m\"\ncall 2 1 \"Set\"\npop\n"
      "load global name \"stop\"\njumpif false @loop\n"
      "load global name \"c\"\nreturn 0\n",
      {{u"t", script::NewImageClassValue(u"Thread", 6)},
       {u"m", script::NewImageClassValue(u"ThreadMutex", 11)},
       {u"c", new EVSInteger(0)},
       {u"stop", new EVSInteger(0)}});
  EXPECT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 0");
  EVSGlobal& globals = image.GetRunTimeGlobals();
  auto* thread = static_cast<EVSThread*>(globals.GetAt(0)->DynamicCast("EVSThread"));
  auto* mutex = static_cast<EVSThreadMutex*>(globals.GetAt(1)->DynamicCast("EVSThreadMutex"));
  ASSERT_NE(thread, nullptr);
  ASSERT_NE(mutex, nullptr);
  // The count, read under the script's own mutex.
  const auto counted = [&] {
    // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
    // returns one. The null context means that no break event can end this wait.
    EXPECT_EQ(mutex->Wait(10000, nullptr), 0u);
    const int64_t value = static_cast<EVSInteger*>(globals.GetAt(2))->GetValue();
    mutex->Set();
    return value;
  };
  // The saves start only when the loop is known to be running.
  ASSERT_TRUE(WaitUntil([&] { return counted() > 0; }));
  // Repeated so that the saves meet the thread at different points of its loop. A count of 0 after
  // each one shows that the save lifted the suspension it had made.
  for (int round = 0; round < 50; ++round) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), 0);
    ASSERT_EQ(Message(context.SaveContext(file)), "") << round;
    EXPECT_EQ(thread->GetSuspensionCount(), 0);
    platform::Sleep(0);
  }
  const int64_t before = counted();
  ASSERT_TRUE(WaitUntil([&] { return counted() > before; }));  // it still runs
  // The thread reads "stop" outside the mutex, so it is parked for the write. Do not call
  // counted() before the resume: the thread may be parked while it holds the mutex, and the wait
  // would run into its limit.
  ASSERT_EQ(thread->SuspendThread(5000), 0u);
  static_cast<EVSInteger*>(globals.GetAt(3))->SetValue(1);
  thread->ResumeThread();
  // "work" returns a reference to c, described as a reference with its target. Only the bare
  // "Reference" means that the thread did not finish in time or failed.
  EXPECT_NE(CallMethod(context, *thread, u"GetThreadResult", {Number(10000)}), "Reference");
}

// ---- events ---------------------------------------------------------------------

class ThreadEventTest : public VmTest {};

TEST_F(ThreadEventTest, CreateSetResetWaitValueAndAssignment) {
  ASSERT_EQ(Load(".function main\nreturn 1\n"), "");
  EVSThreadEvent event;
  EXPECT_EQ(event.IsTypeOf(u"threadevent"), &event);
  EXPECT_EQ(event.IsTypeOf(u"ThreadMutex"), nullptr);
  // One call on the event and what it should leave. The value is -1 without an event, 0 when reset
  // and 1 when set.
  struct Step {
    const char16_t* method;
    std::vector<int64_t> arguments;
    std::string pushed;
    int32_t value;  // after the call
  };
  // All rows act on the same event, so each starts from the state the row before it left and their
  // order matters. The second Create is refused and leaves the value 1 despite its argument 0, and
  // a successful Wait does not reset the event.
  const Step steps[] = {
      {u"Value", {}, "Integer -1", -1},
      {u"Wait", {0}, "Integer 1", -1},  // no event yet
      {u"Create", {1}, "Integer 0", 1},
      {u"Create", {0}, "Integer 1", 1},  // one exists
      {u"Wait", {}, "Integer 0", 1},     // set: at once, without limit
      {u"Set", {0}, "Integer 0", 0},     // flag 0 resets
      {u"Wait", {10}, "Integer 4", 0},
      {u"Set", {}, "Integer 0", 1},
      {u"Reset", {}, "Integer 0", 0},
      {u"Delete", {}, "Integer 0", -1},
      {u"Set", {}, "Integer 0", -1},  // nothing without an event
  };
  for (const Step& step : steps) {
    std::vector<EVSObject*> arguments;
    for (int64_t number : step.arguments) arguments.push_back(new EVSInteger(number));
    EVSArgumentArray array;
    array.Add(context.NewReference(&event));
    for (EVSObject* argument : arguments) array.Add(argument);
    int32_t index = -1;
    ASSERT_EQ(event.GetMemberFunction(&context, &index, step.method), nullptr);
    const std::string method = Utf8(step.method, std::u16string_view(step.method).size());
    ASSERT_EQ(event.CallMemberFunction(&context, index, array), nullptr) << method;
    array.DeleteAll();
    const std::unique_ptr<EVSObject> pushed(context.PopStack());
    EXPECT_EQ(Describe(pushed.get()), step.pushed) << method;
    EXPECT_EQ(event.GetValue(), step.value);
  }

  // Assignment of an integer sets or resets; anything else is refused.
  ASSERT_EQ(event.Create(false), 0);
  // Only zero or not zero matters: 7 sets the event and the value reads 1.
  EXPECT_EQ(event.Move(&context, new EVSInteger(7)), nullptr);
  EXPECT_EQ(event.GetValue(), 1);
  EXPECT_EQ(event.Move(&context, new EVSInteger(0)), nullptr);
  EXPECT_EQ(event.GetValue(), 0);
  // A local object, so the two refusing calls below must not take it over or delete it.
  EVSString text(u"x");
  EXPECT_EQ(Message(event.Move(&context, &text)), U8(u8"定義されていない ThreadEvent への代入です"));
  EXPECT_EQ(Message(event.Operate(&context, 0, &text)), U8(u8"定義されていない ThreadEvent の演算子です"));

  // The break event of the waiting context ends a wait.
  context.SetBreak();
  EXPECT_EQ(event.Wait(5000, &context), EVSContext::kWaitBreak);
  context.ResetBreak();
}

TEST_F(ThreadEventTest, WaitOnAnotherThreadEndsWhenSetOrDeleted) {
  EVSThreadEvent event;
  ASSERT_EQ(event.Create(false), 0);
  // Set comes first and Delete last, because the second round needs the event that the first one
  // used. The Reset at the end of the first round makes it block again.
  for (const bool delete_it : {false, true}) {
    std::atomic<uint32_t> result{99};
    platform::Thread waiter;
    ASSERT_TRUE(waiter.Start([&] {
      result = event.Wait(10000, nullptr);
      return 0u;
    }));
    // Gives the waiter time to block, so that a wait in progress is ended and not one that has yet
    // to begin.
    platform::Sleep(20);
    if (delete_it) {
      event.Delete();
    } else {
      event.Set();
    }
    ASSERT_EQ(waiter.Join(10000), platform::WaitStatus::Signalled);
    // A deleted event is not obtained: the wait fails.
    EXPECT_EQ(result.load(), delete_it ? EVSContext::kWaitFailed : EVSContext::kWaitSignalled);
    event.Reset();
  }
}

TEST_F(ThreadEventTest, EventAndMutexRecordsRoundTrip) {
  ASSERT_EQ(Load(".function main\nreturn 1\n"), "");
  EVSThreadEvent event;
  ASSERT_EQ(event.Create(true), 0);
  EVSThreadMutex mutex;
  ASSERT_EQ(mutex.Create(true), 0);
  // Create(true) already locked it once for this thread; this wait raises the count to 2.
  ASSERT_EQ(mutex.Wait(0, &context), 0u);  // locked twice by this thread
  EVSThreadEvent none;

  struct Case {
    EVSObject* value;
    std::vector<uint8_t> content;  // after the type code and the class name
    int32_t value_read;
  };
  const Case cases[] = {
      {&event, {1, 0, 0, 0}, 1},
      {&none, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {&mutex, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, 2},
  };
  for (const Case& c : cases) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), 0);
    ASSERT_EQ(context.SaveObject(file, c.value), nullptr);
    const std::u16string_view name = c.value->GetTypeName();
    // A zero byte, the length of the name in four bytes, then two bytes for each character, low
    // byte first. A name of 11 characters thus takes 5 + 22 = 27 bytes. The single length byte
    // filled in here holds for names below 256 characters.
    std::vector<uint8_t> expected = {0, static_cast<uint8_t>(name.size()), 0, 0, 0};
    for (char16_t unit : name) expected.insert(expected.end(), {static_cast<uint8_t>(unit), 0});
    expected.insert(expected.end(), c.content.begin(), c.content.end());
    EXPECT_EQ(std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength()), expected);

    EMemoryFile in;
    ASSERT_EQ(in.Open(file.GetData(), file.GetLength()), 0);
    EVSObject* read = nullptr;
    ASSERT_EQ(context.LoadObject(in, read), nullptr);
    const std::unique_ptr<EVSObject> owner(read);
    // The cast serves the mutex record too, since a mutex also answers to the event type.
    auto* loaded = static_cast<EVSThreadEvent*>(read->DynamicCast("EVSThreadEvent"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetTypeName(), name);
    EXPECT_EQ(loaded->GetValue(), c.value_read);
  }

  // A loaded mutex belongs to the thread that loaded it, with its count.
  EMemoryFile file;
  ASSERT_EQ(file.Create(64), 0);
  ASSERT_EQ(context.SaveObject(file, &mutex), nullptr);
  EMemoryFile in;
  ASSERT_EQ(in.Open(file.GetData(), file.GetLength()), 0);
  EVSObject* read = nullptr;
  ASSERT_EQ(context.LoadObject(in, read), nullptr);
  const std::unique_ptr<EVSObject> owner(read);
  auto* loaded = static_cast<EVSThreadMutex*>(read->DynamicCast("EVSThreadMutex"));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->CommitAllReference(&context), nullptr);
  // Only the owner can lower the count, so the steps from 2 to 1 to 0 show that the loaded mutex
  // is held by this thread.
  loaded->Set();
  EXPECT_EQ(loaded->GetValue(), 1);
  loaded->Set();
  EXPECT_EQ(loaded->GetValue(), 0);
}

// ---- mutexes ---------------------------------------------------------------------

class ThreadMutexTest : public VmTest {};

TEST_F(ThreadMutexTest, NestedLocksAndOwnership) {
  EVSThreadMutex mutex;
  EXPECT_EQ(mutex.IsTypeOf(u"ThreadMutex"), &mutex);
  EXPECT_EQ(mutex.IsTypeOf(u"ThreadEvent"), &mutex);
  // A wait before Create fails at once and does not count as a timeout.
  EXPECT_EQ(mutex.Wait(0, nullptr), EVSContext::kWaitFailed);  // not created
  ASSERT_EQ(mutex.Create(false), 0);
  EXPECT_EQ(mutex.Create(false), 1);
  EXPECT_EQ(mutex.GetValue(), 0);
  ASSERT_EQ(mutex.Wait(0, nullptr), 0u);
  // The owner gets the mutex again without waiting; each success adds 1 to the value and needs a
  // Set of its own.
  ASSERT_EQ(mutex.Wait(0, nullptr), 0u);
  EXPECT_EQ(mutex.GetValue(), 2);
  mutex.Reset();  // nothing for a mutex
  EXPECT_EQ(mutex.GetValue(), 2);

  // Another thread can neither unlock it nor take it.
  std::atomic<uint32_t> result{99};
  platform::Thread other;
  ASSERT_TRUE(other.Start([&] {
    // A Set by a thread that does not own the mutex is ignored without any error, so the value is
    // still 2 after the join.
    mutex.Set();
    result = mutex.Wait(30, nullptr);
    return 0u;
  }));
  ASSERT_EQ(other.Join(10000), platform::WaitStatus::Signalled);
  EXPECT_EQ(result.load(), EVSContext::kWaitTimeout);
  EXPECT_EQ(mutex.GetValue(), 2);

  // Two unlocks free it; then the other thread gets it.
  mutex.Set();
  EXPECT_EQ(mutex.GetValue(), 1);
  mutex.Set();
  EXPECT_EQ(mutex.GetValue(), 0);
  // One Set too many on a free mutex changes nothing; the count does not go below 0.
  mutex.Set();
  EXPECT_EQ(mutex.GetValue(), 0);
  platform::Thread taker;
  ASSERT_TRUE(taker.Start([&] {
    result = mutex.Wait(1000, nullptr);
    return 0u;
  }));
  ASSERT_EQ(taker.Join(10000), platform::WaitStatus::Signalled);
  EXPECT_EQ(result.load(), 0u);
  // The taker ended without unlocking and its lock remains: the value stays 1, and this thread's
  // own wait below times out.
  EXPECT_EQ(mutex.GetValue(), 1);
  EXPECT_EQ(mutex.Wait(20, nullptr), EVSContext::kWaitTimeout);
  EXPECT_EQ(Message(mutex.Move(nullptr, nullptr)), U8(u8"定義されていない ThreadMutex への代入です"));
  // Delete succeeds although the lock of the ended thread was never released.
  EXPECT_EQ(mutex.Delete(), 0);
  EXPECT_EQ(mutex.GetValue(), -1);
}

TEST_F(ThreadMutexTest, OnlyOneOfTwoWaitersGetsItWhenFreed) {
  EVSThreadMutex mutex;
  // Created locked by this thread, so neither waiter can get it before the Set below.
  ASSERT_EQ(mutex.Create(true), 0);
  EXPECT_EQ(mutex.GetValue(), 1);
  std::atomic<uint32_t> results[2] = {99, 99};
  platform::Thread waiters[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value, since the loop changes i while the thread is already
    // running.
    ASSERT_TRUE(waiters[i].Start([&, i] {
      // The limit is far longer than the pause of 50 ms before the Set, so both are still waiting
      // when the mutex is freed. The loser waits it out in full, because the winner never unlocks.
      results[i] = mutex.Wait(1500, nullptr);
      return 0u;  // the winner ends holding it
    }));
  }
  platform::Sleep(50);
  mutex.Set();
  for (platform::Thread& waiter : waiters) ASSERT_EQ(waiter.Join(10000), platform::WaitStatus::Signalled);
  const uint32_t first = results[0].load();
  const uint32_t second = results[1].load();
  // Either thread may win, so both orders are accepted; two successes or two timeouts are not.
  EXPECT_TRUE((first == 0 && second == EVSContext::kWaitTimeout) || (first == EVSContext::kWaitTimeout && second == 0))
      << first << " " << second;
  // One lock, that of the winner. The wait that timed out left no trace in the count.
  EXPECT_EQ(mutex.GetValue(), 1);
}

}  // namespace
}  // namespace vmtest
