// A DXE driver that connects every handle recursively, then reports on COM1 each network card (its path and
// link), on the first card with ARP the hardware address of QEMU's gateway 10.0.2.2, and a DHCP lease.
#include "foundation/device-path/device_path.h"
#include "foundation/machine/seam.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "probe_report.h"
#include "uefi/network/arp.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/simple_network.h"

namespace {

void CardsReport() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, nullptr, &Count,
                                                    &Handles)))
    return ProbeSay("net: no card\r\n");
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_SIMPLE_NETWORK_PROTOCOL* Snp = nullptr;
    LibBootServices->HandleProtocol(Handles[Index], &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, reinterpret_cast<void**>(&Snp));
    EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handles[Index]);
    CHAR16* Text = Path ? DevPathToText(Path, FALSE, FALSE) : nullptr;
    ProbeSay("net: card %s state %u media %u\r\n", Text ? Text : u"?", Snp->Mode->State, Snp->Mode->MediaPresent);
    if (Text) LibBootServices->FreePool(Text);
  }
  LibBootServices->FreePool(Handles);
}

// Waits for Event at most Seconds.
bool WaitSeconds(EFI_EVENT Event, UINTN Seconds) {
  EFI_EVENT Timer = nullptr;
  LibBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  LibBootServices->SetTimer(Timer, TimerRelative, Seconds * 10000000ull);
  EFI_EVENT Both[2] = {Event, Timer};
  UINTN Index = 1;
  LibBootServices->WaitForEvent(2, Both, &Index);
  LibBootServices->CloseEvent(Timer);
  return Index == 0;
}

void GatewayResolve() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, nullptr, &Count,
                                                    &Handles)))
    return ProbeSay("net: no arp\r\n");
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  LibBootServices->HandleProtocol(Handles[0], &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID,
                                  reinterpret_cast<void**>(&Binding));
  LibBootServices->FreePool(Handles);
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Child))) return ProbeSay("net: arp child failed\r\n");
  EFI_ARP_PROTOCOL* Arp = nullptr;
  LibBootServices->HandleProtocol(Child, &EFI_ARP_PROTOCOL_GUID, reinterpret_cast<void**>(&Arp));
  UINT8 Station[4] = {10, 0, 2, 15}, Gateway[4] = {10, 0, 2, 2}, Mac[6] = {};
  EFI_ARP_CONFIG_DATA Config = {0x0800, 4, Station, 0, 0, 0};
  EFI_STATUS Status = Arp->Configure(Arp, &Config);
  EFI_EVENT Resolved = nullptr;
  LibBootServices->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Resolved);
  if (!EFI_ERROR(Status)) Status = Arp->Request(Arp, Gateway, Resolved, Mac);
  if (Status == EFI_NOT_READY) Status = WaitSeconds(Resolved, 10) ? EFI_SUCCESS : EFI_TIMEOUT;
  ProbeSay("net: arp 10.0.2.2 %r is %02x:%02x:%02x:%02x:%02x:%02x\r\n", Status, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4],
           Mac[5]);
  Arp->Configure(Arp, nullptr);
  LibBootServices->CloseEvent(Resolved);
  Binding->DestroyChild(Binding, Child);
}
// A blocking exchange on the first card with DHCP: the lease, its server, router and mask.
void LeaseTake() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                                    &Count, &Handles)))
    return ProbeSay("net: no dhcp\r\n");
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  LibBootServices->HandleProtocol(Handles[0], &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID,
                                  reinterpret_cast<void**>(&Binding));
  LibBootServices->FreePool(Handles);
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Child))) return ProbeSay("net: dhcp child failed\r\n");
  EFI_DHCP4_PROTOCOL* Dhcp = nullptr;
  LibBootServices->HandleProtocol(Child, &EFI_DHCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Dhcp));
  EFI_DHCP4_CONFIG_DATA Config{};
  EFI_STATUS Status = Dhcp->Configure(Dhcp, &Config);
  if (!EFI_ERROR(Status)) Status = Dhcp->Start(Dhcp, nullptr);
  EFI_DHCP4_MODE_DATA Mode{};
  Dhcp->GetModeData(Dhcp, &Mode);
  const UINT8* A = Mode.ClientAddress.Addr;
  const UINT8* S = Mode.ServerAddress.Addr;
  const UINT8* R = Mode.RouterAddress.Addr;
  const UINT8* M = Mode.SubnetMask.Addr;
  ProbeSay("net: dhcp %r state %u address %u.%u.%u.%u server %u.%u.%u.%u router %u.%u.%u.%u mask %u.%u.%u.%u\r\n",
           Status, Mode.State, A[0], A[1], A[2], A[3], S[0], S[1], S[2], S[3], R[0], R[1], R[2], R[3], M[0], M[1], M[2],
           M[3]);
  if (Mode.ReplyPacket) {
    UINT32 Options = 0;
    Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Options, nullptr);
    EFI_DHCP4_PACKET_OPTION* List[64];
    if (Options > 64) Options = 64;
    Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Options, List);
    for (UINT32 Index = 0; Index < Options; ++Index)
      ProbeSay("net: option %u length %u\r\n", List[Index]->OpCode, List[Index]->Length);
  }
  Dhcp->Stop(Dhcp);
  Dhcp->Configure(Dhcp, nullptr);
  Binding->DestroyChild(Binding, Child);
}
}  // namespace

EFI_STATUS EFIAPI NetworkProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ProbeConnectEverything();
  CardsReport();
  GatewayResolve();
  LeaseTake();
  ProbeSend("net: done\r\n");
  return EFI_SUCCESS;
}
