// The initiator's synchronous socket over one TCP4 child: every operation issues one token and polls the child
// until the token's event has set its flag, bounded where the caller gives a timer. Runs at the caller's TPL; the
// completion notifies run at TPL_NOTIFY and only set the flags.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "network/iscsi/session/iscsi_session.h"

namespace {

constexpr UINT32 SOCKET_BUFFER_SIZE = 0x200000;

EFI_TCP4_OPTION SocketOptions() {
  EFI_TCP4_OPTION Option{};
  Option.ReceiveBufferSize = SOCKET_BUFFER_SIZE;
  Option.SendBufferSize = SOCKET_BUFFER_SIZE;
  Option.DataRetries = 6;
  Option.KeepAliveProbes = 4;
  Option.EnableWindowScaling = TRUE;
  return Option;
}

BOOLEAN TimerFired(EFI_EVENT TimeoutEvent) {
  return TimeoutEvent && LibBootServices->CheckEvent(TimeoutEvent) == EFI_SUCCESS;
}

void CloseEvents(ISCSI_TCP_IO* TcpIo) {
  EFI_EVENT* Events[] = {&TcpIo->ConnectToken.CompletionToken.Event, &TcpIo->TransmitToken.CompletionToken.Event,
                         &TcpIo->ReceiveToken.CompletionToken.Event, &TcpIo->CloseToken.CompletionToken.Event};
  for (EFI_EVENT* Event : Events) {
    if (*Event) LibBootServices->CloseEvent(*Event);
    *Event = nullptr;
  }
}

EFI_STATUS CreateEvents(ISCSI_TCP_IO* TcpIo) {
  struct {
    EFI_EVENT* Event;
    BOOLEAN* Flag;
  } const Tokens[] = {
      {&TcpIo->ConnectToken.CompletionToken.Event, &TcpIo->ConnectDone},
      {&TcpIo->TransmitToken.CompletionToken.Event, &TcpIo->TransmitDone},
      {&TcpIo->ReceiveToken.CompletionToken.Event, &TcpIo->ReceiveDone},
      {&TcpIo->CloseToken.CompletionToken.Event, &TcpIo->CloseDone},
  };
  for (const auto& Token : Tokens) {
    TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlagEventNotify, Token.Flag, Token.Event));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureChild(ISCSI_TCP_IO* TcpIo, const ISCSI_TCP_CONFIG* Config) {
  EFI_TCP4_OPTION Option = SocketOptions();
  EFI_TCP4_CONFIG_DATA Data{};
  Data.TypeOfService = 8;
  Data.TimeToLive = 255;
  Data.AccessPoint.UseDefaultAddress = FALSE;
  Data.AccessPoint.StationAddress = Config->LocalAddress;
  Data.AccessPoint.SubnetMask = Config->SubnetMask;
  Data.AccessPoint.StationPort = 0;
  Data.AccessPoint.RemoteAddress = Config->RemoteAddress;
  Data.AccessPoint.RemotePort = Config->RemotePort;
  Data.AccessPoint.ActiveFlag = TRUE;
  Data.ControlOption = &Option;
  TRY(TcpIo->Tcp4->Configure(TcpIo->Tcp4, &Data));

  static constexpr EFI_IPv4_ADDRESS ANY{};
  if (MemCompare(&Config->Gateway, &ANY, sizeof(ANY)) != 0) {
    EFI_IPv4_ADDRESS Subnet{}, Mask{}, Gateway = Config->Gateway;
    TRY(TcpIo->Tcp4->Routes(TcpIo->Tcp4, FALSE, &Subnet, &Mask, &Gateway));
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS IscsiTcpOpen(EFI_HANDLE ImageHandle, EFI_HANDLE ControllerHandle, const ISCSI_TCP_CONFIG* Config,
                        ISCSI_TCP_IO* TcpIo) {
  TcpIo->Tcp4ChildHandle = nullptr;
  TcpIo->Tcp4 = nullptr;
  TcpIo->ConnectToken.CompletionToken.Event = nullptr;
  TcpIo->TransmitToken.CompletionToken.Event = nullptr;
  TcpIo->ReceiveToken.CompletionToken.Event = nullptr;
  TcpIo->CloseToken.CompletionToken.Event = nullptr;
  TRY(NetCreateServiceChild(ControllerHandle, ImageHandle, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                            &TcpIo->Tcp4ChildHandle));

  EFI_STATUS Status = LibBootServices->OpenProtocol(TcpIo->Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID,
                                                    reinterpret_cast<void**>(&TcpIo->Tcp4), ImageHandle,
                                                    ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  const BOOLEAN Opened = !EFI_ERROR(Status);
  if (!Opened) TcpIo->Tcp4 = nullptr;
  TcpIo->ImageHandle = ImageHandle;
  TcpIo->ControllerHandle = ControllerHandle;
  if (Opened) Status = ConfigureChild(TcpIo, Config);
  if (!EFI_ERROR(Status)) Status = CreateEvents(TcpIo);
  if (EFI_ERROR(Status)) {
    CloseEvents(TcpIo);
    if (Opened) {
      TcpIo->Tcp4->Configure(TcpIo->Tcp4, nullptr);
      LibBootServices->CloseProtocol(TcpIo->Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, ImageHandle, ControllerHandle);
    }
    NetDestroyServiceChild(ControllerHandle, ImageHandle, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                           TcpIo->Tcp4ChildHandle);
    TcpIo->Tcp4ChildHandle = nullptr;
    TcpIo->Tcp4 = nullptr;
    return Status;
  }
  TcpIo->TransmitDone = FALSE;
  TcpIo->ReceiveDone = FALSE;
  return EFI_SUCCESS;
}

void IscsiTcpClose(ISCSI_TCP_IO* TcpIo) {
  if (TcpIo->Tcp4) TcpIo->Tcp4->Configure(TcpIo->Tcp4, nullptr);
  CloseEvents(TcpIo);
  if (TcpIo->Tcp4) {
    LibBootServices->CloseProtocol(TcpIo->Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, TcpIo->ImageHandle,
                                   TcpIo->ControllerHandle);
  }
  if (TcpIo->Tcp4ChildHandle) {
    NetDestroyServiceChild(TcpIo->ControllerHandle, TcpIo->ImageHandle, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                           TcpIo->Tcp4ChildHandle);
  }
  TcpIo->Tcp4 = nullptr;
  TcpIo->Tcp4ChildHandle = nullptr;
}

EFI_STATUS IscsiTcpConnect(ISCSI_TCP_IO* TcpIo, EFI_EVENT TimeoutEvent) {
  TcpIo->ConnectDone = FALSE;
  TRY(TcpIo->Tcp4->Connect(TcpIo->Tcp4, &TcpIo->ConnectToken));
  while (!TcpIo->ConnectDone && !TimerFired(TimeoutEvent)) TcpIo->Tcp4->Poll(TcpIo->Tcp4);
  if (!TcpIo->ConnectDone) return EFI_TIMEOUT;
  return TcpIo->ConnectToken.CompletionToken.Status;
}

void IscsiTcpAbort(ISCSI_TCP_IO* TcpIo) {
  TcpIo->CloseToken.AbortOnClose = TRUE;
  TcpIo->CloseDone = FALSE;
  if (EFI_ERROR(TcpIo->Tcp4->Close(TcpIo->Tcp4, &TcpIo->CloseToken))) return;
  for (UINTN Round = 0; !TcpIo->CloseDone && Round < ISCSI_ABORT_POLLS; ++Round) TcpIo->Tcp4->Poll(TcpIo->Tcp4);
}

EFI_STATUS IscsiTcpSend(ISCSI_TCP_IO* TcpIo, NET_PACKET_BUFFER* Packet) {
  const UINT32 Count = Packet->SegmentCount;
  const UINTN Size = offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) + Count * sizeof(EFI_TCP4_FRAGMENT_DATA);
  PoolPtr<EFI_TCP4_TRANSMIT_DATA> TxData(static_cast<EFI_TCP4_TRANSMIT_DATA*>(PoolAllocZeroed(Size)));
  if (!TxData) return EFI_OUT_OF_RESOURCES;
  TxData->Push = TRUE;
  TxData->Urgent = FALSE;
  TxData->DataLength = Packet->TotalSize;
  TxData->FragmentCount = Count;
  static_assert(sizeof(NET_PACKET_FRAGMENT) == sizeof(EFI_TCP4_FRAGMENT_DATA));
  TRY(NetBufToFragments(Packet, reinterpret_cast<NET_PACKET_FRAGMENT*>(TxData->FragmentTable), &TxData->FragmentCount));

  TcpIo->TransmitToken.Packet.TxData = TxData.Get();
  TcpIo->TransmitDone = FALSE;
  EFI_STATUS Status = TcpIo->Tcp4->Transmit(TcpIo->Tcp4, &TcpIo->TransmitToken);
  if (!EFI_ERROR(Status)) {
    while (!TcpIo->TransmitDone) TcpIo->Tcp4->Poll(TcpIo->Tcp4);
    TcpIo->TransmitDone = FALSE;
    Status = TcpIo->TransmitToken.CompletionToken.Status;
  }
  TcpIo->TransmitToken.Packet.TxData = nullptr;
  return Status;
}

EFI_STATUS IscsiTcpReceive(ISCSI_TCP_IO* TcpIo, NET_PACKET_BUFFER* Packet, BOOLEAN AsyncMode, EFI_EVENT TimeoutEvent) {
  UINT32 Count = Packet->SegmentCount;
  PoolPtr<NET_PACKET_FRAGMENT> Fragments(
      static_cast<NET_PACKET_FRAGMENT*>(PoolAllocZeroed((Count ? Count : 1) * sizeof(NET_PACKET_FRAGMENT))));
  if (!Fragments) return EFI_OUT_OF_RESOURCES;
  TRY(NetBufToFragments(Packet, Fragments.Get(), &Count));

  EFI_TCP4_RECEIVE_DATA RxData{};
  TcpIo->ReceiveToken.Packet.RxData = &RxData;
  EFI_STATUS Status = EFI_SUCCESS;
  // A timer's signal is consumed by the CheckEvent that sees it: once fired, it stays fired for this call.
  BOOLEAN Expired = FALSE;
  for (UINT32 Index = 0; Index < Count && !EFI_ERROR(Status); ++Index) {
    UINT8* Position = Fragments[Index].Bytes;
    UINT32 Remaining = Fragments[Index].Length;
    while (Remaining != 0) {
      RxData.UrgentFlag = FALSE;
      RxData.DataLength = Remaining;
      RxData.FragmentCount = 1;
      RxData.FragmentTable[0] = {Remaining, Position};
      TcpIo->ReceiveDone = FALSE;
      Status = TcpIo->Tcp4->Receive(TcpIo->Tcp4, &TcpIo->ReceiveToken);
      if (EFI_ERROR(Status)) break;
      while (!TcpIo->ReceiveDone && !Expired) {
        TcpIo->Tcp4->Poll(TcpIo->Tcp4);
        if (!TcpIo->ReceiveDone && TimerFired(TimeoutEvent)) Expired = TRUE;
      }
      if (!TcpIo->ReceiveDone) {
        TcpIo->Tcp4->Cancel(TcpIo->Tcp4, &TcpIo->ReceiveToken.CompletionToken);
        Status = EFI_TIMEOUT;
        break;
      }
      TcpIo->ReceiveDone = FALSE;
      Status = TcpIo->ReceiveToken.CompletionToken.Status;
      if (EFI_ERROR(Status)) break;
      const UINT32 Received = RxData.FragmentTable[0].FragmentLength;
      if (Received > Remaining) {
        Status = EFI_DEVICE_ERROR;  // a driver that claims more than it was given room for
        break;
      }
      Remaining -= Received;
      Position += Received;
    }
  }
  TcpIo->ReceiveToken.Packet.RxData = nullptr;
  return Status;
}

EFI_STATUS IscsiArmTimer(EFI_EVENT TimeoutEvent, UINT64 Timeout) {
  // Clears a signal left from an earlier use, which re-arming would not.
  LibBootServices->CheckEvent(TimeoutEvent);
  return LibBootServices->SetTimer(TimeoutEvent, TimerRelative, Timeout);
}

void IscsiDisarmTimer(EFI_EVENT TimeoutEvent) {
  LibBootServices->SetTimer(TimeoutEvent, TimerCancel, 0);
  LibBootServices->CheckEvent(TimeoutEvent);
}
