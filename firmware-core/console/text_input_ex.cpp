// Extended text input over a device's simple text input, with key notification by timer polling.
#include "firmware-core/console/text_input_ex.h"

#include "firmware-core/console/console_keys.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"

namespace {
constexpr UINTN QUEUE_SIZE = 64;
constexpr UINT64 POLL_PERIOD = 200000;  // 20 ms in 100 ns units
constexpr UINT32 ADAPTER_SIGNATURE = SIGNATURE_32('c', 'i', 'e', 'x');

struct INPUT_ADAPTER {
  UINT32 Signature;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Simple;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Ex;
  const CONSOLE_KEY_SOURCE* Source;
  void* Context;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Replaced;  // the device's own simple input, when this one took its place
  EFI_BOOT_SERVICES* Bs;
  EFI_EVENT Poll;
  EFI_KEY_DATA Queue[QUEUE_SIZE];
  UINTN Head, Count;
  KEY_NOTIFY_LIST Notifies;
};

INPUT_ADAPTER* FromSimple(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) { return BASE_CR(This, INPUT_ADAPTER, Simple); }
INPUT_ADAPTER* FromEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This) { return BASE_CR(This, INPUT_ADAPTER, Ex); }

// Moves keys from the device into the queue while it has room, calling the notifications for each. With the
// queue full the rest wait in the device (a terminal's FIFO, the controller), so that no key of a paste is lost.
// Runs at TPL_CALLBACK.
void Drain(INPUT_ADAPTER* Adapter) {
  EFI_KEY_DATA Data;
  while (Adapter->Count < QUEUE_SIZE && Adapter->Source->Next(Adapter->Context, &Data)) {
    KeyNotifyDispatch(&Adapter->Notifies, Data);
    Adapter->Queue[(Adapter->Head + Adapter->Count++) % QUEUE_SIZE] = Data;
  }
}

EFI_STATUS Take(INPUT_ADAPTER* Adapter, EFI_KEY_DATA* Key) {
  const EFI_TPL Old = Adapter->Bs->RaiseTPL(TPL_CALLBACK);
  Defer Restore([&] { Adapter->Bs->RestoreTPL(Old); });
  Drain(Adapter);
  if (Adapter->Count == 0) return EFI_NOT_READY;
  *Key = Adapter->Queue[Adapter->Head];
  Adapter->Head = (Adapter->Head + 1) % QUEUE_SIZE;
  --Adapter->Count;
  return EFI_SUCCESS;
}

void EFIAPI PollTick(EFI_EVENT, void* Context) { Drain(static_cast<INPUT_ADAPTER*>(Context)); }

// Signals a wait event only once a whole key is in the queue. Runs at TPL_CALLBACK.
void EFIAPI WaitNotify(EFI_EVENT Event, void* Context) {
  auto* Adapter = static_cast<INPUT_ADAPTER*>(Context);
  Drain(Adapter);
  if (Adapter->Count > 0) Adapter->Bs->SignalEvent(Event);
}

EFI_STATUS ResetBoth(INPUT_ADAPTER* Adapter, BOOLEAN Extended) {
  const EFI_TPL Old = Adapter->Bs->RaiseTPL(TPL_CALLBACK);
  Adapter->Head = Adapter->Count = 0;
  const EFI_STATUS Status = Adapter->Source->Reset(Adapter->Context, Extended);
  Adapter->Bs->RestoreTPL(Old);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN Extended) {
  return ResetBoth(FromSimple(This), Extended);
}

EFI_STATUS EFIAPI SimpleRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key) {
  if (!Key) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA Data;
  TRY(Take(FromSimple(This), &Data));
  *Key = ConsoleKeySimple(Data);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, BOOLEAN Extended) {
  return ResetBoth(FromEx(This), Extended);
}

EFI_STATUS EFIAPI ExRead(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* Key) {
  if (!Key) return EFI_INVALID_PARAMETER;
  return Take(FromEx(This), Key);
}

EFI_STATUS EFIAPI ExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_TOGGLE_STATE* State) {
  if (!State) return EFI_INVALID_PARAMETER;
  INPUT_ADAPTER* Adapter = FromEx(This);
  if (!Adapter->Source->SetState) return EFI_UNSUPPORTED;
  const EFI_TPL Old = Adapter->Bs->RaiseTPL(TPL_CALLBACK);
  const EFI_STATUS Status = Adapter->Source->SetState(Adapter->Context, *State);
  Adapter->Bs->RestoreTPL(Old);
  return Status;
}

EFI_STATUS EFIAPI ExRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* Key,
                             EFI_KEY_NOTIFY_FUNCTION Function, void** Handle) {
  INPUT_ADAPTER* Adapter = FromEx(This);
  const EFI_TPL Old = Adapter->Bs->RaiseTPL(TPL_CALLBACK);
  const EFI_STATUS Status = KeyNotifyRegister(&Adapter->Notifies, Key, Function, Handle);
  Adapter->Bs->RestoreTPL(Old);
  return Status;
}

EFI_STATUS EFIAPI ExUnregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, void* Handle) {
  INPUT_ADAPTER* Adapter = FromEx(This);
  const EFI_TPL Old = Adapter->Bs->RaiseTPL(TPL_CALLBACK);
  const EFI_STATUS Status = KeyNotifyUnregister(&Adapter->Notifies, Handle);
  Adapter->Bs->RestoreTPL(Old);
  return Status;
}
// A device with simple input only: its keys, with control bytes as Ctrl and the letter.
bool RawNext(void* Context, EFI_KEY_DATA* Key) {
  auto* Raw = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(Context);
  EFI_INPUT_KEY Simple;
  if (Raw->ReadKeyStroke(Raw, &Simple) != EFI_SUCCESS) return false;
  *Key = ConsoleKeyExtend(Simple);
  return true;
}

EFI_STATUS RawReset(void* Context, BOOLEAN Extended) {
  auto* Raw = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(Context);
  return Raw->Reset(Raw, Extended);
}

constexpr CONSOLE_KEY_SOURCE RAW_SOURCE = {.Next = RawNext, .Reset = RawReset, .SetState = nullptr};
}  // namespace

namespace {
// Puts the adapter's protocols on Handle: beside nothing, or in place of the device's own simple input.
EFI_STATUS AdapterPublish(EFI_BOOT_SERVICES* Bs, EFI_HANDLE* Handle, INPUT_ADAPTER* Adapter) {
  if (!Adapter->Replaced) {
    return Bs->InstallMultipleProtocolInterfaces(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Adapter->Simple,
                                                 &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Adapter->Ex, nullptr);
  }
  TRY(Bs->ReinstallProtocolInterface(*Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, Adapter->Replaced,
                                     &Adapter->Simple));
  const EFI_STATUS Status =
      Bs->InstallProtocolInterface(Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Adapter->Ex);
  if (EFI_ERROR(Status)) {
    Bs->ReinstallProtocolInterface(*Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Adapter->Simple, Adapter->Replaced);
  }
  return Status;
}

EFI_STATUS AdapterInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE* Handle, const CONSOLE_KEY_SOURCE* Source, void* Context,
                          EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Replaced) {
  PoolPtr<INPUT_ADAPTER> Adapter(static_cast<INPUT_ADAPTER*>(PoolAllocZeroed(sizeof(INPUT_ADAPTER))));
  if (!Adapter) return EFI_OUT_OF_RESOURCES;
  Adapter->Signature = ADAPTER_SIGNATURE;
  Adapter->Source = Source;
  Adapter->Context = Context;
  Adapter->Replaced = Replaced;
  Adapter->Bs = Bs;
  Adapter->Simple = {.Reset = SimpleReset, .ReadKeyStroke = SimpleRead, .WaitForKey = nullptr};
  Adapter->Ex = {.Reset = ExReset,
                 .ReadKeyStrokeEx = ExRead,
                 .WaitForKeyEx = nullptr,
                 .SetState = ExSetState,
                 .RegisterKeyNotify = ExRegister,
                 .UnregisterKeyNotify = ExUnregister};
  TRY(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, Adapter.Get(), &Adapter->Simple.WaitForKey));
  Defer CloseWait([&] { Bs->CloseEvent(Adapter->Simple.WaitForKey); });
  TRY(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, Adapter.Get(), &Adapter->Ex.WaitForKeyEx));
  Defer CloseWaitEx([&] { Bs->CloseEvent(Adapter->Ex.WaitForKeyEx); });
  TRY(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollTick, Adapter.Get(), &Adapter->Poll));
  Defer ClosePoll([&] { Bs->CloseEvent(Adapter->Poll); });
  TRY(Bs->SetTimer(Adapter->Poll, TimerPeriodic, POLL_PERIOD));
  TRY(AdapterPublish(Bs, Handle, Adapter.Get()));
  CloseWait.Dismiss();
  CloseWaitEx.Dismiss();
  ClosePoll.Dismiss();
  Adapter.Release();  // lives as long as the console
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS ConsoleInputExInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE* Handle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Raw) {
  if (!Bs || !Handle || !Raw) return EFI_INVALID_PARAMETER;
  return AdapterInstall(Bs, Handle, &RAW_SOURCE, Raw, nullptr);
}

EFI_STATUS ConsoleInputExAttach(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle) {
  if (!Bs || !Handle) return EFI_INVALID_PARAMETER;
  void* Ex;
  if (Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Ex) == EFI_SUCCESS) return EFI_SUCCESS;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Raw = nullptr;
  TRY(Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, reinterpret_cast<void**>(&Raw)));
  if (!Raw) return EFI_UNSUPPORTED;
  return AdapterInstall(Bs, &Handle, &RAW_SOURCE, Raw, Raw);
}

EFI_STATUS ConsoleInputInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE* Handle, const CONSOLE_KEY_SOURCE* Source,
                               void* Context) {
  if (!Bs || !Handle || !Source || !Source->Next || !Source->Reset) return EFI_INVALID_PARAMETER;
  return AdapterInstall(Bs, Handle, Source, Context, nullptr);
}

EFI_STATUS ConsoleInputUninstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Ex;
  TRY(Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, reinterpret_cast<void**>(&Ex)));
  if (Ex->Reset != ExReset) return EFI_UNSUPPORTED;
  INPUT_ADAPTER* Adapter = FromEx(Ex);
  if (Adapter->Replaced) {
    TRY(Bs->UninstallProtocolInterface(Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Adapter->Ex));
    TRY(Bs->ReinstallProtocolInterface(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Adapter->Simple,
                                       Adapter->Replaced));
  } else {
    TRY(Bs->UninstallMultipleProtocolInterfaces(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Adapter->Simple,
                                                &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Adapter->Ex, nullptr));
  }
  Bs->CloseEvent(Adapter->Poll);
  Bs->CloseEvent(Adapter->Simple.WaitForKey);
  Bs->CloseEvent(Adapter->Ex.WaitForKeyEx);
  PoolFree(Adapter);
  return EFI_SUCCESS;
}
