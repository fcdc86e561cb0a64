// Task priorities, events, timers and the watchdog, with the board's clock running virtually.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "firmware-core/boards/process/process_board.h"
#include "support/core_test.h"

namespace {
// Events made through Create are collected in Opened and closed in TearDown. A test that closes an
// event itself, or that ends boot services, calls CreateEvent or CreateEventEx directly, so its
// event is not in the list.
class EventTest : public CoreTest {
 protected:
  // The events are closed before the base class tears down, while the boot services are still
  // there to close them. In the ExitBootServices test Opened is empty, so the loop makes no call.
  void TearDown() override {
    for (EFI_EVENT Event : Opened) Bs()->CloseEvent(Event);
    CoreTest::TearDown();
  }
  // With the defaults and type 0 this gives a plain event with no notify and no group. It checks
  // with EXPECT because a function that returns a value cannot use ASSERT; after a failure the
  // caller goes on with a null event.
  EFI_EVENT Create(UINT32 Type, EFI_TPL Tpl = TPL_CALLBACK, EFI_EVENT_NOTIFY Notify = nullptr, void* Context = nullptr,
                   const EFI_GUID* Group = nullptr) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs()->CreateEventEx(Type, Tpl, Notify, Context, Group, &Event), EFI_SUCCESS);
    Opened.push_back(Event);
    return Event;
  }
  std::vector<EFI_EVENT> Opened;
};

// Each notify appends its context's letter.
std::string Trace;
// Context points at a single char, not at a string. The event holds that pointer until it is
// closed, which is why the tests pass static chars.
void EFIAPI Append(EFI_EVENT, void* Context) { Trace += *static_cast<const char*>(Context); }
// Shared by Increment, SignalSelf and CloseSelf, so a test that reads it sets it to 0 first.
UINTN Count;
void EFIAPI Increment(EFI_EVENT, void*) { ++Count; }

TEST_F(EventTest, NotifiesQueuedAtHighLevelRunHighestFirstWhenRestored) {
  static const char Low = 'c', High = 'n', Second = 'd';
  // CreateEventEx takes a const context but Create takes a plain void pointer, hence the casts.
  // Append does not write through it.
  EFI_EVENT Callback = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Append, const_cast<char*>(&Low));
  EFI_EVENT Notify = Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Append, const_cast<char*>(&High));
  EFI_EVENT Callback2 = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Append, const_cast<char*>(&Second));
  Trace.clear();
  // At TPL_HIGH_LEVEL no notify can run, so the four signals below just queue up.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, TPL_APPLICATION);
  Bs()->SignalEvent(Callback);
  Bs()->SignalEvent(Notify);
  Bs()->SignalEvent(Callback2);
  Bs()->SignalEvent(Callback);  // already signalled: runs once
  EXPECT_EQ(Trace, "");
  Bs()->RestoreTPL(Old);
  // Signalled in the order c, n, d, c. The TPL_NOTIFY one runs first, then the two at TPL_CALLBACK
  // in the order they were signalled, and the second c adds nothing.
  EXPECT_EQ(Trace, "ncd");
  // At TPL_CALLBACK a callback notify waits, a TPL_NOTIFY one runs at once.
  Trace.clear();
  // A notify runs at once if its level is above the current one. TPL_NOTIFY is above TPL_CALLBACK,
  // while a callback notify is merely equal and stays queued until the level drops.
  Bs()->RaiseTPL(TPL_CALLBACK);
  Bs()->SignalEvent(Callback);
  Bs()->SignalEvent(Notify);
  EXPECT_EQ(Trace, "n");
  Bs()->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(Trace, "nc");
}

TEST_F(EventTest, CheckEventWorksOnPlainEventsAndClearsThem) {
  EFI_EVENT Plain = Create(0);
  EXPECT_EQ(Bs()->CheckEvent(Plain), EFI_NOT_READY);
  EXPECT_EQ(Bs()->SignalEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs()->CheckEvent(Plain), EFI_SUCCESS);
  // The successful check before this one used up the signal, so one SignalEvent satisfies one
  // CheckEvent.
  EXPECT_EQ(Bs()->CheckEvent(Plain), EFI_NOT_READY);
  EFI_EVENT Signal = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Increment);
  // An EVT_NOTIFY_SIGNAL event delivers its signal through its notify, so polling it is an error
  // and not just "not ready".
  EXPECT_EQ(Bs()->CheckEvent(Signal), EFI_INVALID_PARAMETER);
}

// A notify has no access to the fixture, so it reaches the boot services through the core's system
// table.
void EFIAPI SignalSelf(EFI_EVENT Event, void*) {
  ++Count;
  DxeCoreSystemTable()->BootServices->SignalEvent(Event);
}

TEST_F(EventTest, WaitNotifyAtNotifyLevelMaySignalItsOwnEvent) {
  EFI_EVENT Event = Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalSelf);
  Count = 0;
  // Nobody has signalled the event, so CheckEvent queues the wait notify. That runs at TPL_NOTIFY,
  // signals the event from inside, and the same CheckEvent then finds it signalled. Count is 1, so
  // the signal did not start the notify again.
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  // 9 is no valid index for one event, so the 0 expected below must have been written by
  // WaitForEvent.
  UINTN Index = 9;
  EXPECT_EQ(Bs()->WaitForEvent(1, &Event, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
}

void EFIAPI CloseSelf(EFI_EVENT Event, void*) {
  ++Count;
  DxeCoreSystemTable()->BootServices->CloseEvent(Event);
}

TEST_F(EventTest, AnEventMayCloseItselfInItsNotify) {
  EFI_EVENT Event = nullptr;
  // Made without Create, since TearDown would otherwise close the event a second time.
  ASSERT_EQ(Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelf, nullptr, &Event), EFI_SUCCESS);
  Count = 0;
  // Timer periods count units of 100 ns, so 10000 is 1 ms. Stall counts microseconds: the 100000
  // below is 100 ms, long enough for about 100 ticks if closing the event did not stop its timer.
  ASSERT_EQ(Bs()->SetTimer(Event, TimerPeriodic, 10000), EFI_SUCCESS);
  Bs()->Stall(100000);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Bs()->CloseEvent(Event), EFI_INVALID_PARAMETER) << "closed already";
  // The handle is stale here. Both calls must recognise that and return a status instead of using
  // the closed event.
  EXPECT_EQ(Bs()->SignalEvent(Event), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, PeriodicRelativeAndCancelledTimers) {
  Count = 0;
  EFI_EVENT Periodic = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Increment);
  ASSERT_EQ(Bs()->SetTimer(Periodic, TimerPeriodic, 100000), EFI_SUCCESS);  // 10 ms
  Bs()->Stall(1000000);                                                     // 1 s
  // 1 s divided by 10 ms is 100 ticks. The margin of 2 allows for where the first and last tick
  // fall.
  EXPECT_NEAR(double(Count), 100.0, 2.0);
  ASSERT_EQ(Bs()->SetTimer(Periodic, TimerCancel, 0), EFI_SUCCESS);
  // Taken after the cancel, so the second Stall of 1 s must leave the count exactly as it is.
  const UINTN Stopped = Count;
  Bs()->Stall(1000000);
  EXPECT_EQ(Count, Stopped);

  EFI_EVENT Once = Create(EVT_TIMER);
  // 2 * 10000000 units of 100 ns are 2 s. The first check comes after 1 s, the second after 2.1 s,
  // and the third 3 s later to see that the timer was not armed again.
  ASSERT_EQ(Bs()->SetTimer(Once, TimerRelative, 2 * 10000000ULL), EFI_SUCCESS);
  Bs()->Stall(1000000);
  EXPECT_EQ(Bs()->CheckEvent(Once), EFI_NOT_READY);
  Bs()->Stall(1100000);
  EXPECT_EQ(Bs()->CheckEvent(Once), EFI_SUCCESS);
  Bs()->Stall(3000000);
  EXPECT_EQ(Bs()->CheckEvent(Once), EFI_NOT_READY) << "a relative timer fires once";
}

// There is no Stall here: the loop can end only if CheckEvent itself moves the virtual clock on.
// The limit on Spins makes the test fail, not hang, if it does not.
TEST_F(EventTest, SpinningOnCheckEventLetsVirtualTimePass) {
  EFI_EVENT Timeout = Create(EVT_TIMER);
  ASSERT_EQ(Bs()->SetTimer(Timeout, TimerRelative, 30 * 10000000ULL), EFI_SUCCESS);  // 30 s
  // The clock is compared below in the timer's own units of 100 ns, so the 30 s can be checked
  // directly.
  const UINT64 Start = ProcessClockNow();
  UINTN Spins = 0;
  while (Bs()->CheckEvent(Timeout) == EFI_NOT_READY) ASSERT_LT(++Spins, 10000000u);
  EXPECT_GE(ProcessClockNow() - Start, 30 * 10000000ULL);
}

TEST_F(EventTest, WaitForEventReturnsTheSignalledOneAndOnlyAtApplicationLevel) {
  EFI_EVENT Events[2] = {Create(EVT_TIMER), Create(EVT_TIMER)};
  // The first event is due after 50 s and the second after 5 s, so a wait that returned the first
  // entry of the array instead of the signalled one would give index 0.
  ASSERT_EQ(Bs()->SetTimer(Events[0], TimerRelative, 50 * 10000000ULL), EFI_SUCCESS);
  ASSERT_EQ(Bs()->SetTimer(Events[1], TimerRelative, 5 * 10000000ULL), EFI_SUCCESS);
  UINTN Index = 9;
  EXPECT_EQ(Bs()->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  // One step above TPL_APPLICATION is enough for WaitForEvent to refuse, whatever state the events
  // are in.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(Bs()->WaitForEvent(2, Events, &Index), EFI_UNSUPPORTED);
  Bs()->RestoreTPL(Old);
  EFI_EVENT Signal = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Increment);
  // The wait is at TPL_APPLICATION again, so this refusal comes from the type of the event and not
  // from the level.
  EXPECT_EQ(Bs()->WaitForEvent(1, &Signal, &Index), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, SignallingOneMemberSignalsTheWholeGroup) {
  static const EFI_GUID Group = {0x6d2a1c0e, 0x1b7f, 0x4a39, {0x8b, 0x55, 0x0e, 0x61, 0x3c, 0x92, 0xd7, 0x14}};
  static const char A = 'a', B = 'b', C = 'c';
  EFI_EVENT First = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Append, const_cast<char*>(&A), &Group);
  // The returned events are not needed by name; Opened keeps them for TearDown.
  Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Append, const_cast<char*>(&B), &Group);
  Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Append, const_cast<char*>(&C));
  Trace.clear();
  ASSERT_EQ(Bs()->SignalEvent(First), EFI_SUCCESS);
  // Signalling First also runs the other member's notify. The third event has the same type and
  // level but no group, so no c appears.
  EXPECT_EQ(Trace, "ab");
}

TEST_F(EventTest, CreateRefusesWrongTypesAndLevels) {
  EFI_EVENT Event = nullptr;
  // In order: both notify types at once, a notify type without a function, a level too high for a
  // notify, a level too low for one, and a type value that is not accepted.
  const struct {
    UINT32 Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Notify;
  } Cases[] = {
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Increment},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Increment},
      {EVT_NOTIFY_WAIT, TPL_APPLICATION, Increment},
      {0x00001000, TPL_CALLBACK, Increment},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(Bs()->CreateEvent(Case.Type, Case.Tpl, Case.Notify, nullptr, &Event), EFI_INVALID_PARAMETER)
        << std::hex << Case.Type;
  EXPECT_EQ(Bs()->CreateEvent(0, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->SetTimer(Create(0), TimerRelative, 1), EFI_INVALID_PARAMETER) << "not a timer event";
}

TEST_F(EventTest, ExitBootServicesChecksTheMapKeyAndSignalsItsGroup) {
  static const char Exit = 'x';
  EFI_EVENT Event = nullptr;
  // Made directly and not through Create, because TearDown must not try to close it once boot
  // services have ended.
  ASSERT_EQ(
      Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Append, &Exit, &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &Event),
      EFI_SUCCESS);
  Trace.clear();
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // With a size of 0 the call fails but reports the size needed. The 1024 bytes added below leave
  // room should the map grow before the second call, whose key is the one that counts.
  Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  std::vector<UINT8> Map(Size + 1024);
  Size = Map.size();
  ASSERT_EQ(
      Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.data()), &Key, &DescriptorSize, &Version),
      EFI_SUCCESS);
  // Kept in a local because a successful exit clears the pointer in the system table, and the
  // table is still needed for the CRC below.
  EFI_BOOT_SERVICES* Services = Bs();
  // A key that does not match the current map is refused before the group is signalled, so the
  // empty Trace shows that nobody was told of an exit that did not happen.
  EXPECT_EQ(Services->ExitBootServices(CoreImage(), Key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Trace, "");
  EXPECT_EQ(Services->ExitBootServices(CoreImage(), Key), EFI_SUCCESS);
  EXPECT_EQ(Trace, "x");
  EXPECT_EQ(St()->BootServices, nullptr);
  EXPECT_EQ(St()->ConOut, nullptr);
  UINT32 Crc = 0;
  const UINT32 Stored = St()->Hdr.CRC32;
  // The CRC covers the header with its own field set to 0, so the field is cleared for the
  // calculation and then put back.
  St()->Hdr.CRC32 = 0;
  Services->CalculateCrc32(St(), St()->Hdr.HeaderSize, &Crc);
  St()->Hdr.CRC32 = Stored;
  EXPECT_EQ(Crc, Stored) << "the system table's CRC follows the change";
}

TEST_F(EventTest, WatchdogResetsAfterItsTimeoutUnlessDisabled) {
  ASSERT_EQ(Bs()->SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);
  Bs()->Stall(4000000);
  EXPECT_TRUE(Resets.empty());
  ASSERT_EQ(Bs()->SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);  // re-armed: 5 s from now
  // 8 s have passed since the first arming but 4 s since the second, so there must still be no
  // reset. The next 2 s make it 6 s, past the timeout of 5 s.
  Bs()->Stall(4000000);
  EXPECT_TRUE(Resets.empty());
  Bs()->Stall(2000000);
  // The reset is recorded in Resets and the test runs on, so it can count resets afterwards.
  EXPECT_THAT(Resets, testing::ElementsAre(EfiResetCold));
  ASSERT_EQ(Bs()->SetWatchdogTimer(1, 0x10000, 0, nullptr), EFI_SUCCESS);
  // A timeout of 0 turns the watchdog off. The 1 s armed just before would run out within the 3 s
  // below, and the count stays at 1.
  ASSERT_EQ(Bs()->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  Bs()->Stall(3000000);
  EXPECT_EQ(Resets.size(), 1u);
}
}  // namespace
