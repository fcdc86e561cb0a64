// The DHCP exchange that gives a controller's session its address, router and servers, and with them, when the
// settings ask for it, the target from the offer's root path. Runs synchronously at the caller's TPL: Start
// without an event returns once the lease is bound or the DHCP driver has given up.
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "network/iscsi/driver/root_path.h"

namespace {

// Opens a DHCP4 child on the controller, runs one exchange on it and copies the bound lease into
// the port settings and into the session that embeds them. When the target is to come from DHCP, a
// callback judges offers while Start is still running and has the root path parsed into the same
// settings. ParseOptions serves both the callback and the lease reader. The lease has to be read
// before the configuring function returns, because its deferred clean-up stops and unconfigures
// the child.
constexpr UINT8 OPTION_SUBNET_MASK = 1;
constexpr UINT8 OPTION_ROUTER = 3;
constexpr UINT8 OPTION_DNS_SERVERS = 6;
constexpr UINT8 OPTION_ROOT_PATH = 17;
constexpr UINT8 OPTION_SERVER_ID = 54;
constexpr UINT8 OPTION_PARAMETER_REQUEST = 55;

// The packet's options in a new pool table; *Count receives their number.
EFI_STATUS ParseOptions(EFI_DHCP4_PROTOCOL* Dhcp4, EFI_DHCP4_PACKET* Packet, PoolPtr<EFI_DHCP4_PACKET_OPTION*>& Table,
                        UINT32* Count, EFI_STATUS ProbeStatus) {
  *Count = 0;
  // This first Parse has no table and only learns the number of options, so a particular refusal
  // is expected: both callers pass EFI_BUFFER_TOO_SMALL, and another status counts as a device
  // error. The second Parse fills a table of that size.
  const EFI_STATUS Status = Dhcp4->Parse(Dhcp4, Packet, Count, nullptr);
  if (Status != ProbeStatus) return EFI_DEVICE_ERROR;
  if (*Count == 0) return EFI_SUCCESS;
  Table.Reset(static_cast<EFI_DHCP4_PACKET_OPTION**>(PoolAllocZeroed(*Count * sizeof(EFI_DHCP4_PACKET_OPTION*))));
  if (!Table) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Dhcp4->Parse(Dhcp4, Packet, Count, Table.Get()))) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

// Passes over every offer whose root path does not name an iSCSI target the initiator can use.
EFI_STATUS EFIAPI IscsiDhcpOfferFilter(EFI_DHCP4_PROTOCOL* This, void* Context, EFI_DHCP4_STATE, EFI_DHCP4_EVENT Event,
                                       EFI_DHCP4_PACKET* Packet, EFI_DHCP4_PACKET**) {
  // Other events pass with EFI_SUCCESS, which lets the exchange go on. EFI_NOT_READY below makes
  // the DHCP driver keep waiting for another offer.
  if (Event != Dhcp4RcvdOffer && Event != Dhcp4SelectOffer) return EFI_SUCCESS;
  if (!Packet) return EFI_NOT_READY;
  PoolPtr<EFI_DHCP4_PACKET_OPTION*> Options;
  UINT32 Count = 0;
  if (EFI_ERROR(ParseOptions(This, Packet, Options, &Count, EFI_BUFFER_TOO_SMALL)) || Count == 0) return EFI_NOT_READY;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const EFI_DHCP4_PACKET_OPTION* Option = Options[Index];
    // The first root path option decides, and its parse status becomes the verdict on the offer.
    if (Option->OpCode == OPTION_ROOT_PATH)
      return IscsiParseRootPathOption(static_cast<ISCSI_PORT_CONFIG*>(Context), Option->Length, Option->Data);
  }
  return EFI_NOT_READY;
}

EFI_STATUS IscsiDhcpReadLease(EFI_DHCP4_PROTOCOL* Dhcp4, ISCSI_PORT_CONFIG* Config) {
  // Config must be the member inside an ISCSI_SESSION_STATE, because the session is computed from
  // its address; a free-standing copy would send the server addresses below into unrelated memory.
  ISCSI_SESSION_STATE* Session = BASE_CR(Config, ISCSI_SESSION_STATE, Config);
  EFI_DHCP4_MODE_DATA Mode{};
  TRY(Dhcp4->GetModeData(Dhcp4, &Mode));
  if (Mode.State != Dhcp4Bound) return EFI_NO_MAPPING;
  Config->InitiatorAddress = Mode.ClientAddress;
  Config->SubnetMask = Mode.SubnetMask;
  Config->Gateway = Mode.RouterAddress;

  PoolPtr<EFI_DHCP4_PACKET_OPTION*> Options;
  UINT32 Count = 0;
  TRY(ParseOptions(Dhcp4, Mode.ReplyPacket, Options, &Count, EFI_BUFFER_TOO_SMALL));
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const EFI_DHCP4_PACKET_OPTION* Option = Options[Index];
    if (Option->OpCode == OPTION_DNS_SERVERS) {
      // The option is a list of 4-byte addresses: length 4 gives only a primary server, 8 gives
      // both, and 12 leaves the third unread. Length 0 or 6 fails the read, although the addresses
      // above are already stored by then.
      if (Option->Length == 0 || Option->Length % 4 != 0) return EFI_INVALID_PARAMETER;
      MemCopy(&Session->PrimaryDns, Option->Data, 4);
      if (Option->Length >= 5) MemCopy(&Session->SecondaryDns, Option->Data + 4, 4);
    } else if (Option->OpCode == OPTION_SERVER_ID) {
      if (Option->Length != 4) return EFI_INVALID_PARAMETER;
      MemCopy(&Session->DhcpServer, Option->Data, 4);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS IscsiDhcpConfigure(EFI_HANDLE ImageHandle, EFI_HANDLE Controller, ISCSI_PORT_CONFIG* Config) {
  BOOLEAN MediaPresent = TRUE;
  NetProbeMedia(Controller, &MediaPresent);
  if (!MediaPresent) return EFI_NO_MEDIA;

  EFI_HANDLE Child = nullptr;
  TRY(NetCreateServiceChild(Controller, ImageHandle, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &Child));
  Defer DestroyChild(
      [&] { NetDestroyServiceChild(Controller, ImageHandle, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, Child); });
  EFI_DHCP4_PROTOCOL* Dhcp4 = nullptr;
  TRY(LibBootServices->OpenProtocol(Child, &EFI_DHCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Dhcp4), ImageHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // Deferred actions run in reverse order of declaration, so the protocol is stopped, unconfigured
  // and closed before its child is destroyed.
  Defer Close([&] {
    Dhcp4->Stop(Dhcp4);
    Dhcp4->Configure(Dhcp4, nullptr);
    LibBootServices->CloseProtocol(Child, &EFI_DHCP4_PROTOCOL_GUID, ImageHandle, Controller);
  });

  const BOOLEAN TargetFromDhcp = Config->TargetFromDhcp != 0;
  // Six bytes hold the option code, its length and up to four requested codes. Without a target
  // from DHCP the length is 3, so the copy below stops before the root path code.
  PoolPtr<EFI_DHCP4_PACKET_OPTION> Request(static_cast<EFI_DHCP4_PACKET_OPTION*>(PoolAllocZeroed(6)));
  if (!Request) return EFI_OUT_OF_RESOURCES;
  Request->OpCode = OPTION_PARAMETER_REQUEST;
  Request->Length = TargetFromDhcp ? 4 : 3;
  const UINT8 Wanted[] = {OPTION_SUBNET_MASK, OPTION_ROUTER, OPTION_DNS_SERVERS, OPTION_ROOT_PATH};
  MemCopy(Request->Data, Wanted, Request->Length);

  EFI_DHCP4_PACKET_OPTION* OptionList[] = {Request.Get()};
  EFI_DHCP4_CONFIG_DATA Settings{};
  Settings.OptionCount = 1;
  Settings.OptionList = OptionList;
  if (TargetFromDhcp) {
    Settings.Dhcp4Callback = IscsiDhcpOfferFilter;
    Settings.CallbackContext = Config;
  }
  TRY(Dhcp4->Configure(Dhcp4, &Settings));
  TRY(Dhcp4->Start(Dhcp4, nullptr));
  return IscsiDhcpReadLease(Dhcp4, Config);
}
