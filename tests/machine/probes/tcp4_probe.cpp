// A DXE driver that connects everything and reports on COM1 what TCP4 does on the first card: a child with the
// default address (configured once the lease has come), a connection to the forwarded server, PROBE_BYTES sent
// and as many received and checked, and an orderly close. Like the iSCSI initiator it runs at TPL_CALLBACK and
// drives the child by Poll alone, waiting on flags that the completion notifies set.
#include "foundation/machine/seam.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "probe_report.h"
#include "uefi/network/tcp4.h"

namespace {
constexpr UINT8 SERVER[4] = {10, 0, 2, 100};
constexpr UINT16 SERVER_PORT = 5000;
constexpr UINT32 PROBE_BYTES = 4u << 20;
constexpr UINT32 CHUNK = 64u << 10;

// The bytes both ends agree on: the server checks what it gets and sends the same sequence back.
UINT8 PatternByte(UINT32 Index) { return UINT8(Index * 131 ^ Index >> 9); }

void EFIAPI FlagSet(EFI_EVENT, void* Context) { *static_cast<volatile BOOLEAN*>(Context) = TRUE; }

struct WAITER {
  volatile BOOLEAN Done;
  EFI_EVENT Event;
};

bool WaiterMake(WAITER* Waiter) {
  Waiter->Done = FALSE;
  return !EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FlagSet,
                                                 const_cast<BOOLEAN*>(&Waiter->Done), &Waiter->Event));
}

// Polls until the flag is set; the TCP4 driver bounds every wait by itself. With Seconds, the wait ends then
// too, and the token is cancelled.
bool PollUntil(EFI_TCP4_PROTOCOL* Tcp, WAITER* Waiter, UINTN Seconds = 0, EFI_TCP4_COMPLETION_TOKEN* Token = nullptr) {
  EFI_EVENT Timer = nullptr;
  if (Seconds) {
    LibBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
    LibBootServices->SetTimer(Timer, TimerRelative, Seconds * 10000000ull);
  }
  while (!Waiter->Done && !(Timer && LibBootServices->CheckEvent(Timer) == EFI_SUCCESS)) Tcp->Poll(Tcp);
  if (Timer) LibBootServices->CloseEvent(Timer);
  if (!Waiter->Done) {
    Tcp->Cancel(Tcp, Token);
    return false;
  }
  Waiter->Done = FALSE;
  return true;
}

EFI_STATUS ConfigureWhenLeased(EFI_TCP4_PROTOCOL* Tcp) {
  EFI_TCP4_OPTION Option{};
  Option.ReceiveBufferSize = 0x200000;
  Option.SendBufferSize = 0x200000;
  Option.DataRetries = 6;
  Option.FinTimeout = 2;  // QEMU's forwarding never closes its side
  Option.EnableWindowScaling = TRUE;
  EFI_TCP4_CONFIG_DATA Config{};
  Config.TypeOfService = 8;
  Config.TimeToLive = 255;
  Config.AccessPoint.UseDefaultAddress = TRUE;
  Config.AccessPoint.RemoteAddress = {{SERVER[0], SERVER[1], SERVER[2], SERVER[3]}};
  Config.AccessPoint.RemotePort = SERVER_PORT;
  Config.AccessPoint.ActiveFlag = TRUE;
  Config.ControlOption = &Option;
  EFI_STATUS Status = EFI_NO_MAPPING;
  for (UINTN Tries = 0; Tries < 300 && Status == EFI_NO_MAPPING; ++Tries) {
    Status = Tcp->Configure(Tcp, &Config);
    if (Status == EFI_NO_MAPPING) LibBootServices->Stall(100000);
  }
  return Status;
}

EFI_STATUS SendAll(EFI_TCP4_PROTOCOL* Tcp, UINT8* Buffer) {
  WAITER Sent;
  if (!WaiterMake(&Sent)) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 At = 0; At < PROBE_BYTES && !EFI_ERROR(Status); At += CHUNK) {
    for (UINT32 Index = 0; Index < CHUNK; ++Index) Buffer[Index] = PatternByte(At + Index);
    EFI_TCP4_TRANSMIT_DATA Tx{};
    Tx.Push = TRUE;
    Tx.DataLength = CHUNK;
    Tx.FragmentCount = 1;
    Tx.FragmentTable[0] = {CHUNK, Buffer};
    EFI_TCP4_IO_TOKEN Token{};
    Token.CompletionToken.Event = Sent.Event;
    Token.Packet.TxData = &Tx;
    Status = Tcp->Transmit(Tcp, &Token);
    if (EFI_ERROR(Status)) break;
    PollUntil(Tcp, &Sent);
    Status = Token.CompletionToken.Status;
  }
  LibBootServices->CloseEvent(Sent.Event);
  return Status;
}

EFI_STATUS ReceiveAll(EFI_TCP4_PROTOCOL* Tcp, UINT8* Buffer, UINT32* Wrong, UINTN Seconds = 0) {
  WAITER Received;
  if (!WaiterMake(&Received)) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 At = 0; At < PROBE_BYTES && !EFI_ERROR(Status);) {
    EFI_TCP4_RECEIVE_DATA Rx{};
    Rx.DataLength = CHUNK;
    Rx.FragmentCount = 1;
    Rx.FragmentTable[0] = {CHUNK, Buffer};
    EFI_TCP4_IO_TOKEN Token{};
    Token.CompletionToken.Event = Received.Event;
    Token.Packet.RxData = &Rx;
    Status = Tcp->Receive(Tcp, &Token);
    if (EFI_ERROR(Status)) break;
    if (!PollUntil(Tcp, &Received, Seconds, &Token.CompletionToken)) {
      Status = EFI_TIMEOUT;
      break;
    }
    Status = Token.CompletionToken.Status;
    if (!EFI_ERROR(Status) && !Rx.DataLength) Status = EFI_PROTOCOL_ERROR;  // never success with nothing
    for (UINT32 Index = 0; !EFI_ERROR(Status) && Index < Rx.FragmentTable[0].FragmentLength; ++Index)
      *Wrong += Buffer[Index] != PatternByte(At + Index);
    if (!EFI_ERROR(Status)) At += Rx.DataLength;
  }
  LibBootServices->CloseEvent(Received.Event);
  return Status;
}

void Exchange(EFI_TCP4_PROTOCOL* Tcp) {
  ProbeSay("tcp: configure %r\r\n", ConfigureWhenLeased(Tcp));
  WAITER Connected, Closed;
  if (!WaiterMake(&Connected) || !WaiterMake(&Closed)) return ProbeSay("tcp: no events\r\n");
  UINT8* Buffer = nullptr;
  LibBootServices->AllocatePool(EfiBootServicesData, CHUNK, reinterpret_cast<void**>(&Buffer));
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
  EFI_TCP4_CONNECTION_TOKEN Connect{};
  Connect.CompletionToken.Event = Connected.Event;
  EFI_STATUS Status = Tcp->Connect(Tcp, &Connect);
  if (!EFI_ERROR(Status)) {
    PollUntil(Tcp, &Connected);
    Status = Connect.CompletionToken.Status;
  }
  ProbeSay("tcp: connect %r\r\n", Status);
  if (!EFI_ERROR(Status)) ProbeSay("tcp: sent %u bytes: %r\r\n", PROBE_BYTES, SendAll(Tcp, Buffer));
  UINT32 Wrong = 0;
  if (!EFI_ERROR(Status)) {
    Status = ReceiveAll(Tcp, Buffer, &Wrong);
    ProbeSay("tcp: received %u bytes: %r, %u wrong\r\n", PROBE_BYTES, Status, Wrong);
  }
  EFI_TCP4_CLOSE_TOKEN Close{};
  Close.CompletionToken.Event = Closed.Event;
  Status = Tcp->Close(Tcp, &Close);
  if (!EFI_ERROR(Status)) {
    PollUntil(Tcp, &Closed);
    Status = Close.CompletionToken.Status;
  }
  ProbeSay("tcp: close %r\r\n", Status);
  LibBootServices->RestoreTPL(Old);
  LibBootServices->FreePool(Buffer);
  LibBootServices->CloseEvent(Connected.Event);
  LibBootServices->CloseEvent(Closed.Event);
}
}  // namespace

EFI_STATUS EFIAPI Tcp4ProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ProbeConnectEverything();
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                                    &Count, &Handles))) {
    ProbeSay("tcp: no service\r\ntcp: done\r\n");
    return EFI_SUCCESS;
  }
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  LibBootServices->HandleProtocol(Handles[0], &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                                  reinterpret_cast<void**>(&Binding));
  LibBootServices->FreePool(Handles);
  EFI_HANDLE Child = nullptr;
  EFI_TCP4_PROTOCOL* Tcp = nullptr;
  if (!EFI_ERROR(Binding->CreateChild(Binding, &Child)))
    LibBootServices->HandleProtocol(Child, &EFI_TCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Tcp));
  if (Tcp) {
    Exchange(Tcp);
    Tcp->Configure(Tcp, nullptr);
    ProbeSay("tcp: destroy %r\r\n", Binding->DestroyChild(Binding, Child));
  } else {
    ProbeSay("tcp: no child\r\n");
  }
  ProbeSay("tcp: done\r\n");
  return EFI_SUCCESS;
}
