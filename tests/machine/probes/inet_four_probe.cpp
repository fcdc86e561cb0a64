// A DXE driver that connects everything and reports on COM1 what InetFour does on the first card: an IPv4 child
// with the default address, the lease that the configuration protocol takes for it, echo requests to QEMU's
// gateway up to the largest that fits one frame, and then a static address. On a boot that finds the static policy
// stored it reports the address that came back instead.
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "probe_report.h"
#include "uefi/network/ip4.h"
#include "uefi/network/ip4_config2.h"

namespace {
constexpr UINT8 GATEWAY[4] = {10, 0, 2, 2};
constexpr UINT8 STATIC_IP[4] = {10, 0, 2, 77};

// Waits for Event at most Tenths tenths of a second.
bool WaitFor(EFI_EVENT Event, UINTN Tenths) {
  EFI_EVENT Timer = nullptr;
  LibBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  // Timer units are 100 ns, so a tenth of a second is 1,000,000 of them and 50 tenths are five
  // seconds.
  LibBootServices->SetTimer(Timer, TimerRelative, Tenths * 1000000ull);
  EFI_EVENT Both[2] = {Event, Timer};
  // Starting at the timer's index makes a failed WaitForEvent count as a timeout.
  UINTN Index = 1;
  LibBootServices->WaitForEvent(2, Both, &Index);
  LibBootServices->CloseEvent(Timer);
  return Index == 0;
}

// The buffer leaves room for 16 routes behind the structure. A failed query gives the zero
// address, which LeaseAndPing takes as no lease yet.
EFI_IPv4_ADDRESS StationAddress(EFI_IP4_CONFIG2_PROTOCOL* Config) {
  UINT8 Buffer[sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + 16 * sizeof(EFI_IP4_ROUTE_TABLE)];
  UINTN Size = sizeof(Buffer);
  auto* Info = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Buffer);
  if (EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info))) return {};
  return Info->StationAddress;
}

// This is the ones' complement sum of big-endian words, with carries folded back in. The words
// 0x0800 and 0x0001 add up to 0x0801, which gives 0xF7FE. An odd last byte counts as the high half
// of a word.
UINT16 Checksum(const UINT8* Bytes, UINTN Length) {
  UINT32 Sum = 0;
  for (UINTN Index = 0; Index + 1 < Length; Index += 2) Sum += UINT32(Bytes[Index]) << 8 | Bytes[Index + 1];
  if (Length % 2) Sum += UINT32(Bytes[Length - 1]) << 8;
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return UINT16(~Sum);
}

// One echo request of Size data bytes; reports whether an echo reply of the same size came back.
void Ping(EFI_IP4_PROTOCOL* Ip4, UINT16 Sequence, UINTN Size) {
  // Size must not exceed 4000. The buffer is static, so it takes no stack, and each call
  // overwrites it.
  static UINT8 Message[8 + 4000];
  // The header has to be zero before the sum is taken, because the checksum field is itself part
  // of the summed bytes.
  MemZero(Message, 8);
  Message[0] = 8;
  Message[6] = UINT8(Sequence >> 8);
  Message[7] = UINT8(Sequence);
  for (UINTN Index = 0; Index < Size; ++Index) Message[8 + Index] = UINT8(Index);
  const UINT16 Sum = Checksum(Message, 8 + Size);
  Message[2] = UINT8(Sum >> 8);
  Message[3] = UINT8(Sum);

  EFI_IP4_COMPLETION_TOKEN Rx{};
  LibBootServices->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Rx.Event);
  // The receive is queued before the request is sent, so that even an immediate reply finds a
  // token waiting.
  EFI_STATUS Status = Ip4->Receive(Ip4, &Rx);
  EFI_IP4_TRANSMIT_DATA Tx{};
  MemCopy(Tx.DestinationAddress.Addr, GATEWAY, 4);
  Tx.TotalDataLength = UINT32(8 + Size);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {UINT32(8 + Size), Message};
  EFI_IP4_COMPLETION_TOKEN TxToken{};
  LibBootServices->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &TxToken.Event);
  TxToken.Packet.TxData = &Tx;
  if (!EFI_ERROR(Status)) Status = Ip4->Transmit(Ip4, &TxToken);
  // Each step runs only if the one before succeeded, so the status printed at the end is that of
  // the first failure.
  if (!EFI_ERROR(Status)) Status = WaitFor(TxToken.Event, 50) ? TxToken.Status : EFI_TIMEOUT;
  UINT32 Length = 0;
  // 0xFF in the report means that no message came back; an echo reply has type 0.
  UINT8 Type = 0xFF;
  if (!EFI_ERROR(Status)) Status = WaitFor(Rx.Event, 50) ? Rx.Status : EFI_TIMEOUT;
  if (!EFI_ERROR(Status) && Rx.Packet.RxData) {
    Length = Rx.Packet.RxData->DataLength;
    Type = *static_cast<UINT8*>(Rx.Packet.RxData->FragmentTable[0].FragmentBuffer);
    // This signal gives the receive buffer back to the driver, so length and type are copied out
    // first.
    LibBootServices->SignalEvent(Rx.Packet.RxData->RecycleSignal);
  }
  // Tokens still queued live on this stack frame and their events are closed below, so after a
  // failure or timeout they must be withdrawn before returning.
  if (EFI_ERROR(Status)) Ip4->Cancel(Ip4, nullptr);
  ProbeSay("inet: ping %u.%u.%u.%u with %u bytes: %r, type %u, %u bytes back\r\n", GATEWAY[0], GATEWAY[1], GATEWAY[2],
           GATEWAY[3], Size, Status, Type, Length);
  LibBootServices->CloseEvent(Rx.Event);
  LibBootServices->CloseEvent(TxToken.Event);
}

void LeaseAndPing(EFI_SERVICE_BINDING_PROTOCOL* Binding, EFI_IP4_CONFIG2_PROTOCOL* Config) {
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Child))) return ProbeSay("inet: no child\r\n");
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  LibBootServices->HandleProtocol(Child, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Ip4));
  EFI_IP4_CONFIG_DATA Data{};
  // IP protocol 1 is ICMP, so the child receives the echo replies.
  Data.DefaultProtocol = 1;
  Data.UseDefaultAddress = TRUE;
  Data.TimeToLive = 64;
  ProbeSay("inet: configure %r\r\n", Ip4->Configure(Ip4, &Data));
  EFI_EVENT Changed = nullptr;
  LibBootServices->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Changed);
  EFI_IPv4_ADDRESS Address{};
  // Nothing signals Changed, so each WaitFor is a plain pause of a tenth of a second. The loop
  // gives up after 300 of them, about 30 seconds, and otherwise ends once the first octet is no
  // longer zero.
  for (UINTN Tries = 0; Tries < 300 && Address.Addr[0] == 0; ++Tries) {
    WaitFor(Changed, 1);
    Address = StationAddress(Config);
  }
  LibBootServices->CloseEvent(Changed);
  EFI_IP4_MODE_DATA Mode;
  // The lease above is the interface's; IsConfigured tells whether this child has taken it over.
  Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
  ProbeSay("inet: lease %u.%u.%u.%u configured %u\r\n", Address.Addr[0], Address.Addr[1], Address.Addr[2],
           Address.Addr[3], Mode.IsConfigured);
  Ping(Ip4, 1, 56);
  // 1472 data bytes, 8 of ICMP header and 20 of IP header make 1500, the full payload of an
  // Ethernet frame.
  Ping(Ip4, 2, 1472);
  Ip4->Configure(Ip4, nullptr);
  Binding->DestroyChild(Binding, Child);
}

void StaticSet(EFI_IP4_CONFIG2_PROTOCOL* Config) {
  UINT32 Policy = Ip4Config2PolicyStatic;
  // The policy must become static first, because a manual address is refused while DHCP is in
  // charge.
  EFI_STATUS Status = Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {{{STATIC_IP[0], STATIC_IP[1], STATIC_IP[2], STATIC_IP[3]}},
                                           {{255, 255, 255, 0}}};
  if (!EFI_ERROR(Status)) Status = Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
  ProbeSay("inet: static set %r\r\n", Status);
}
}  // namespace

EFI_STATUS EFIAPI InetFourProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ProbeConnectEverything();
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr, &Count,
                                                    &Handles))) {
    // The closing line is sent here too, so that a reader of the port waiting for it sees the end.
    ProbeSay("inet: no service\r\ninet: done\r\n");
    return EFI_SUCCESS;
  }
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL* Config = nullptr;
  LibBootServices->HandleProtocol(Handles[0], &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID,
                                  reinterpret_cast<void**>(&Binding));
  LibBootServices->HandleProtocol(Handles[0], &EFI_IP4_CONFIG2_PROTOCOL_GUID, reinterpret_cast<void**>(&Config));
  LibBootServices->FreePool(Handles);
  UINT32 Policy = 0;
  UINTN Size = sizeof(Policy);
  Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, &Policy);
  // The first boot takes the other branch, which ends by storing the static policy; a later boot
  // with the same variables arrives here and only reads the address back.
  if (Policy == Ip4Config2PolicyStatic) {
    const EFI_IPv4_ADDRESS Address = StationAddress(Config);
    ProbeSay("inet: static kept %u.%u.%u.%u\r\n", Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]);
  } else {
    LeaseAndPing(Binding, Config);
    StaticSet(Config);
  }
  ProbeSay("inet: done\r\n");
  return EFI_SUCCESS;
}
