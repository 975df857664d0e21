// Other threads and a running context: suspension and resumption, stopping,
// runs that start parked, waits and the break event, and a suspended
// context that is destroyed. These run under ThreadSanitizer too.

#include <atomic>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// Counts in "i" until "stop" is set, then returns i.
constexpr const char* kCountingLoop =
    ".function main\n"
    "enter \"main\"\n"
    "new stack int \"i\"\n"
    "new stack int \"stop\"\n"
    "loop:\n"
    "load stack name \"i\"\nload imm int 1\nstore +\npop\n"
    "load stack name \"stop\"\njumpif false @loop\n"
    "load stack name \"i\"\nload imm int 0\nbinary +\nreturn 0\n"
    ".function endless\n"
    "forever:\njump @forever\n";

// A native method that blocks until told to go on, so the loop cannot
// park while it runs. Given a function name, it first runs that function
// in a nested run.
class EBlocker : public EVSObject {
 public:
  EBlocker() : EVSObject(kVSTypeObject) {}
  const char16_t* GetTypeName() const override { return u"Blocker"; }
  EVSObject* Duplicate() override { return nullptr; }
  const char* Move(EVSContext*, EVSObject*) override { return "blocker"; }
  const char* UnaryOperate(EVSContext*, int32_t) override { return "blocker"; }
  const char* Operate(EVSContext*, int32_t, EVSObject*) override { return "blocker"; }
  const char* Compare(EVSContext*, int32_t*, int32_t, EVSObject*) override { return "blocker"; }
  const char* GetMemberFunction(EVSContext*, int32_t* index, const char16_t*) override { return *index = 0, nullptr; }
  const char* CallMemberFunction(EVSContext* context, int32_t, EVSArgumentArray& arguments) override {
    EWideString function;
    if (const char* error = context->GetStringArgument(function, arguments, 1, u"")) return error;
    if (!function.IsEmpty()) {
      context->PushStack(context->NewInteger(-static_cast<int64_t>(context->GetInstructionPointer())));
      if (const char* error = context->CallAddress(context->FindFunctionAddress(function.GetText()), nullptr)) {
        return error;
      }
      delete context->PopStack();
    }
    entered.Set();
    platform::WaitForObject(proceed, platform::kInfinite);
    context->PushStack(context->NewInteger(1));
    return nullptr;
  }
  platform::Event entered{platform::EventReset::Manual, platform::EventState::Reset};
  platform::Event proceed{platform::EventReset::Manual, platform::EventState::Reset};
};

class VmSuspendTest : public VmTest {
 protected:
  ~VmSuspendTest() override {
    if (worker_.IsRunning()) worker_.Join();
  }

  // Runs function on a worker thread of context; its error text lands in
  // worker_error_.
  void StartWorker(EVSContext& on, const char16_t* function) {
    const uint32_t* address = image.FindFunction(function);
    ASSERT_NE(address, nullptr);
    const auto entry = static_cast<int32_t>(*address);
    ASSERT_TRUE(worker_.Start([this, &on, entry] {
      worker_error_ = Message(on.CallAddress(entry, nullptr));
      return 0u;
    }));
  }

  static bool WaitForState(const EVSContext& on, int32_t state) {
    for (int i = 0; i < 5000 && on.GetState() != state; ++i) platform::Sleep(1);
    return on.GetState() == state;
  }

  // The local of main at slot, read while the loop is parked.
  EVSInteger* Local(uint32_t slot) { return static_cast<EVSInteger*>(context.GetStack().GetAt(slot)); }

  platform::Thread worker_;
  std::string worker_error_ = "not run";
};

TEST_F(VmSuspendTest, SuspendParksTheLoopAndResumeRestartsIt) {
  ASSERT_EQ(Load(kCountingLoop), "");
  StartWorker(context, u"main");
  ASSERT_TRUE(WaitForState(context, EVSContext::kStateRunning));

  // The loop may park before main has made its locals: wait for them.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(context.Suspend(5000), EVSContext::kWaitSignalled);
    if (context.GetStack().GetLength() >= 2) break;
    context.Resume();
    platform::Sleep(1);
  }
  ASSERT_GE(context.GetStack().GetLength(), 2u);
  EXPECT_EQ(context.GetState(), EVSContext::kStateSuspended);
  const int64_t first = Local(0)->GetValue();
  platform::Sleep(20);
  // Parked: nothing runs while the suspension holds.
  EXPECT_EQ(Local(0)->GetValue(), first);
  EXPECT_EQ(context.Resume(), 0u);

  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(context.Suspend(5000), EVSContext::kWaitSignalled);
    const int64_t now = Local(0)->GetValue();
    if (now > first) {
      // The holder of a suspension may change the program's values.
      Local(1)->SetValue(1);
      EXPECT_EQ(context.Resume(), 0u);
      break;
    }
    EXPECT_EQ(context.Resume(), 0u);
    platform::Sleep(1);
  }
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
  ASSERT_EQ(context.GetResultValue()->GetTypeCode(), kVSTypeInteger);
  EXPECT_GT(static_cast<EVSInteger*>(context.GetResultValue())->GetValue(), first);
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
}

// The same loop with the locals by slot: nothing but integer expressions
// and jumps, which a run works out several at a time.
constexpr const char* kExpressionLoop =
    ".function main\n"
    "enter \"main\"\n"
    "new stack int \"i\"\n"
    "new stack int \"stop\"\n"
    "loop:\n"
    "load stack int 0\nload imm int 1\nstore +\npop\n"
    "load stack int 1\nload imm int 0\ncompare ==\njumpif true @loop\n"
    "load stack int 0\nload imm int 0\nbinary +\nreturn 0\n";

TEST_F(VmSuspendTest, ALoopOfIntegerExpressionsParksAndStops) {
  ASSERT_EQ(Load(kExpressionLoop), "");
  StartWorker(context, u"main");
  ASSERT_TRUE(WaitForState(context, EVSContext::kStateRunning));
  int64_t first = -1;
  for (int i = 0; i < 5000 && first <= 0; ++i) {
    ASSERT_EQ(context.Suspend(5000), EVSContext::kWaitSignalled);
    if (context.GetStack().GetLength() >= 2) first = Local(0)->GetValue();
    ASSERT_EQ(context.Resume(), 0u);
    platform::Sleep(1);
  }
  ASSERT_GT(first, 0);
  ASSERT_EQ(context.Suspend(5000), EVSContext::kWaitSignalled);
  const int64_t parked = Local(0)->GetValue();
  platform::Sleep(20);
  EXPECT_EQ(Local(0)->GetValue(), parked);
  Local(1)->SetValue(1);
  EXPECT_EQ(context.Resume(), 0u);
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
  // Parked before or after the increment of its round.
  const std::string result = Describe(context.GetResultValue());
  EXPECT_TRUE(result == "Integer " + std::to_string(parked) || result == "Integer " + std::to_string(parked + 1))
      << result << " after " << parked;
}

TEST_F(VmSuspendTest, ALoopOfIntegerExpressionsStopsWhenStopped) {
  ASSERT_EQ(Load(kExpressionLoop), "");
  StartWorker(context, u"main");
  ASSERT_TRUE(WaitForState(context, EVSContext::kStateRunning));
  context.SetState(EVSContext::kStateStopped);
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
}

TEST_F(VmSuspendTest, NestedSuspensionsNeedAResumeEach) {
  ASSERT_EQ(Load(kCountingLoop), "");
  StartWorker(context, u"endless");
  ASSERT_TRUE(WaitForState(context, EVSContext::kStateRunning));
  ASSERT_EQ(context.Suspend(5000), EVSContext::kWaitSignalled);
  ASSERT_EQ(context.Suspend(0), EVSContext::kWaitSignalled);
  EXPECT_EQ(context.GetSuspensionCount(), 2);
  context.Resume();
  EXPECT_EQ(context.GetState(), EVSContext::kStateSuspended);
  context.Resume();
  EXPECT_EQ(context.GetState(), EVSContext::kStateRunning);
  EXPECT_EQ(context.GetSuspensionCount(), 0);
  // Another thread can stop the loop at any time.
  context.SetState(EVSContext::kStateStopped);
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
}

// A context stopped while it is suspended stays stopped: the resume that
// ends the suspension does not start it again.
TEST_F(VmSuspendTest, StopWhileSuspendedOutlastsTheResume) {
  ASSERT_EQ(Load(kCountingLoop), "");
  StartWorker(context, u"endless");
  ASSERT_TRUE(WaitForState(context, EVSContext::kStateRunning));
  ASSERT_EQ(context.Suspend(5000), EVSContext::kWaitSignalled);
  context.SetState(EVSContext::kStateStopped);
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  context.Resume();
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
  EXPECT_EQ(context.Suspend(0), EVSContext::kSuspendNotRunning);
}

// Instructions stepped one at a time by a thread other than the one that
// attached the image.
TEST_F(VmSuspendTest, StepOnAnotherThreadWhileNoRunIsInProgress) {
  ASSERT_EQ(Load(".function main\nload imm int 1\nload imm int 2\nbinary +\nreturn 0\n"), "");
  std::vector<int32_t> pointers;
  std::string error;
  ASSERT_TRUE(worker_.Start([&] {
    context.SetInstructionPointer(0);
    context.SetState(EVSContext::kStateRunning);
    while (context.GetState() == EVSContext::kStateRunning && error.empty()) {
      error = Message(context.Step());
      pointers.push_back(context.GetInstructionPointer());
    }
    return 0u;
  }));
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(error, "");
  EXPECT_EQ(pointers, (std::vector<int32_t>{7, 14, 16, 18}));
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 3");
}

TEST_F(VmSuspendTest, SuspendOfAStoppedContextTakesNoLock) {
  ASSERT_EQ(Load(kCountingLoop), "");
  EXPECT_EQ(context.Suspend(100), EVSContext::kSuspendNotRunning);
  // Nothing is held: another thread takes the lock at once.
  std::atomic<uint32_t> locked{99};
  platform::Thread other;
  ASSERT_TRUE(other.Start([&] {
    locked = context.Lock(0);
    context.Unlock();
    return 0u;
  }));
  other.Join();
  EXPECT_EQ(locked.load(), 0u);
}

TEST_F(VmSuspendTest, SuspendTimesOutWhileANativeMethodRuns) {
  ASSERT_EQ(Load(".function main\nload global name \"blocker\"\ncall 2 1 \"Block\"\nreturn 0\n"), "");
  auto* blocker = new EBlocker;
  context.GetImageGlobals()->AddGlobal(u"blocker", blocker);
  StartWorker(context, u"main");
  ASSERT_EQ(platform::WaitForObject(blocker->entered, 5000).status, platform::WaitStatus::Signalled);
  EXPECT_EQ(context.Suspend(30), EVSContext::kWaitTimeout);
  // The state the loop had is back, and the lock was given up.
  EXPECT_EQ(context.GetState(), EVSContext::kStateRunning);
  EXPECT_EQ(context.GetSuspensionCount(), 0);
  blocker->proceed.Set();
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 1");
}

// A nested run that ends leaves the outer instruction executing: the loop
// is not idle, so a suspension still has to wait for the native to return.
TEST_F(VmSuspendTest, SuspendWaitsForTheNativeAfterANestedRunEnded) {
  ASSERT_EQ(Load(".function main\nload global name \"blocker\"\nload imm string \"quick\"\ncall 2 2 \"Block\"\n"
                 "return 0\n.function quick\nenter \"quick\"\nload imm int 5\nreturn 0\n"),
            "");
  auto* blocker = new EBlocker;
  context.GetImageGlobals()->AddGlobal(u"blocker", blocker);
  StartWorker(context, u"main");
  ASSERT_EQ(platform::WaitForObject(blocker->entered, 5000).status, platform::WaitStatus::Signalled);
  EXPECT_EQ(context.WaitIdle(30), EVSContext::kWaitTimeout);
  EXPECT_EQ(context.Suspend(30), EVSContext::kWaitTimeout);
  blocker->proceed.Set();
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 1");
  EXPECT_EQ(context.WaitIdle(0), EVSContext::kWaitSignalled);
}

TEST_F(VmSuspendTest, RunInSuspendedStateWaitsUntilRunning) {
  ASSERT_EQ(Load(".function main\nload imm int 1\nreturn 0\n"), "");
  ASSERT_TRUE(worker_.Start([this] {
    context.SetInstructionPointer(0);
    worker_error_ = Message(context.Run(EVSContext::kStateSuspended));
    return 0u;
  }));
  ASSERT_EQ(context.WaitIdle(5000), EVSContext::kWaitSignalled);
  platform::Sleep(10);
  EXPECT_EQ(context.GetInstructionPointer(), 0);
  EXPECT_EQ(context.GetResultValue(), nullptr);
  context.SetState(EVSContext::kStateRunning);
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 1");
}

// Destroying a context whose run is parked on another thread stops the run
// and waits for its loop to leave before anything is freed.
TEST_F(VmSuspendTest, SuspendedContextDestroyedJoinsCleanly) {
  const AssembledUnit unit = Assemble(kCountingLoop);
  ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
  auto owned = std::make_unique<EVSContext>();
  ASSERT_EQ(owned->AttachImage(&image, true), nullptr);
  StartWorker(*owned, u"endless");
  ASSERT_TRUE(WaitForState(*owned, EVSContext::kStateRunning));
  ASSERT_EQ(owned->Suspend(5000), EVSContext::kWaitSignalled);
  owned.reset();
  EXPECT_EQ(worker_.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error_, "");
}

TEST_F(VmSuspendTest, WaitResultsAndTheBreakEvent) {
  // Before the first attach there is no break event: the wait sleeps.
  uint32_t start = platform::TimeGetTime();
  EXPECT_EQ(context.Wait(nullptr, 20, EVSContext::kWaitWithBreak), EVSContext::kWaitTimeout);
  EXPECT_GE(platform::TimeGetTime() - start, 19u);
  ASSERT_EQ(Load(kCountingLoop), "");

  context.SetBreak();
  start = platform::TimeGetTime();
  EXPECT_EQ(context.Wait(nullptr, 5000, EVSContext::kWaitWithBreak), EVSContext::kWaitBreak);
  EXPECT_LT(platform::TimeGetTime() - start, 1000u);
  // Without the flag the break event does not count.
  EXPECT_EQ(context.Wait(nullptr, 10, 0), EVSContext::kWaitTimeout);
  context.ResetBreak();
  EXPECT_EQ(context.Wait(nullptr, 10, EVSContext::kWaitWithBreak), EVSContext::kWaitTimeout);

  platform::Event event(platform::EventReset::Manual, platform::EventState::Set);
  EXPECT_EQ(context.Wait(&event, 10, EVSContext::kWaitWithBreak), EVSContext::kWaitSignalled);
  event.Reset();
  EXPECT_EQ(context.Wait(&event, 10, EVSContext::kWaitWithBreak), EVSContext::kWaitTimeout);
  // Another thread breaks the wait.
  platform::Thread other;
  ASSERT_TRUE(other.Start([this] {
    platform::Sleep(10);
    context.SetBreak();
    return 0u;
  }));
  EXPECT_EQ(context.Wait(&event, 5000, EVSContext::kWaitWithBreak), EVSContext::kWaitBreak);
  other.Join();
  // A detaching reset takes the break event away again.
  context.Reset(true);
  EXPECT_EQ(context.Wait(nullptr, 10, EVSContext::kWaitWithBreak), EVSContext::kWaitTimeout);
}

TEST_F(VmSuspendTest, WaitStateChangeWakesOnAnotherThreadsChange) {
  ASSERT_EQ(Load(kCountingLoop), "");
  context.WaitStateChange(0);  // a change signalled before this test
  EXPECT_EQ(context.WaitStateChange(10), EVSContext::kWaitTimeout);
  platform::Thread other;
  ASSERT_TRUE(other.Start([this] {
    platform::Sleep(10);
    context.SetState(EVSContext::kStateStopped);
    return 0u;
  }));
  const uint32_t start = platform::TimeGetTime();
  EXPECT_EQ(context.WaitStateChange(5000), EVSContext::kWaitSignalled);
  EXPECT_LT(platform::TimeGetTime() - start, 1000u);
  other.Join();
}

}  // namespace
}  // namespace vmtest
