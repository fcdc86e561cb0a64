// ifconfig: lists, renews and sets the IPv4 settings of each interface through its IPv4 configuration
// protocol: the policy, the manual address and mask, the gateway and the DNS servers.
#include <string.h>

#include "foundation/collections/lists.h"
#include "foundation/collections/sort.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "network1_strings.h"
#include "shell/commands/driver-net/network1/network1_profile.h"
#include "uefi/network/ip4.h"
#include "uefi/network/ip4_config2.h"

namespace {

// Parses one of three operations, gathers the matching interfaces into a request, and then prints
// them, switches them to DHCP, or applies a list of keywords to one of them. CmdIfconfig builds
// the request and releases it on every way out; IfconfigRunRequest collects the interfaces and
// dispatches. An empty interface list is how a name without a match reaches the operations.
// Setting walks the words in order and lets each handler consume its own operands, with two
// file-wide masks recording which keywords have been used.
constexpr SHELL_OPTION_SPEC IFCONFIG_PARAM_TABLE[] = {{u"-b", SHELL_OPTION_FLAG},         {u"-l", SHELL_OPTION_VALUE},
                                                      {u"-r", SHELL_OPTION_VALUE},        {u"-c", SHELL_OPTION_VALUE},
                                                      {u"-s", SHELL_OPTION_REST_OF_LINE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC IFCONFIG = {.Name = u"ifconfig", .Profile = &NETWORK1, .Options = IFCONFIG_PARAM_TABLE};

constexpr UINT32 IFCONFIG_LIST = 1, IFCONFIG_SET = 2, IFCONFIG_RENEW = 3;
constexpr UINT64 IFCONFIG_ADDRESS_WAIT = 50000000;  // 5 s, in 100 ns units

// Nodes are allocated singly, but their text is not: freeing a node leaves its word alive until
// the whole copy is freed.
struct IFCONFIG_ARG {
  IFCONFIG_ARG* Next;
  CHAR16* Arg;  // points into the request's split copy
};

// A snapshot taken when the interface is collected; later changes made through Config do not
// update Policy, Info or Dns. Link ties it into the request's list, and BASE_CR gets back from the
// link to the record.
struct IFCONFIG_INTERFACE {
  EFI_HANDLE NicHandle;
  LIST_LINK Link;
  EFI_IP4_CONFIG2_PROTOCOL* Config;
  EFI_IP4_CONFIG2_INTERFACE_INFO* Info;  // owned
  EFI_IP4_CONFIG2_POLICY Policy;
  // Derived from the byte size the protocol reports: 8 bytes of 4-byte addresses give 2.
  UINT32 DnsCount;
  EFI_IPv4_ADDRESS Dns[];  // in the same allocation
};

// Owns its interfaces, its name and its argument nodes, all released by IfconfigFreeRequest.
// Interfaces must be initialised before that function may run.
struct IFCONFIG_REQUEST {
  LIST_LINK Interfaces;
  UINT32 Operation;
  CHAR16* Name;  // the split copy's first word for "-s", else a copy of its own
  IFCONFIG_ARG* Args;
};

// Flag identifies the keyword itself, to catch repeats; ConflictMask names the group it belongs
// to, and two keywords sharing a bit there cannot be used together.
struct IFCONFIG_KEYWORD {
  const CHAR16* Keyword;
  UINT32 Flag;
  UINT32 ConflictMask;
};

// "static" and "dhcp" share conflict bit 1, so whichever comes second is refused. "dns" has bit 4
// to itself and goes with either.
constexpr IFCONFIG_KEYWORD IFCONFIG_KEYWORD_TABLE[] = {
    {u"static", 1, 1},
    {u"dhcp", 2, 1},
    {u"dns", 8, 4},
};

constexpr UINT32 KEYWORD_ACCEPTED = 0, KEYWORD_DUPLICATE = 1, KEYWORD_CONFLICT = 2, KEYWORD_UNKNOWN = 3;

// The keywords seen by the running "-s", reset before each walk.
UINT32 KeywordFlagsSeen, KeywordConflictsSeen;

// With Reset set, the other arguments are ignored and both masks are cleared. Otherwise an
// accepted keyword is recorded at once, so calling this twice for the same word reports a
// duplicate the second time.
UINT32 IfconfigCheckKeywordConflict(const IFCONFIG_KEYWORD* Table, UINTN Count, const CHAR16* Keyword, BOOLEAN Reset) {
  if (Reset) {
    KeywordFlagsSeen = KeywordConflictsSeen = 0;
    return KEYWORD_ACCEPTED;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Exact, as the keywords are handled: "DHCP" is no keyword rather than one that does nothing.
    if (StrCompare(Table[Index].Keyword, Keyword) != 0) continue;
    // Checked before the conflict because a repeated keyword also meets its own conflict bit: a
    // second "static" would otherwise be reported as a conflict.
    if (KeywordFlagsSeen & Table[Index].Flag) return KEYWORD_DUPLICATE;
    if (KeywordConflictsSeen & Table[Index].ConflictMask) return KEYWORD_CONFLICT;
    KeywordFlagsSeen |= Table[Index].Flag;
    KeywordConflictsSeen |= Table[Index].ConflictMask;
    return KEYWORD_ACCEPTED;
  }
  return KEYWORD_UNKNOWN;
}

void Say(EFI_STRING_ID Id, auto... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Id, Network1HiiHandle, Arguments...);
}

// One pool copy of Text cut at every Separator; each node points into it. The copy is the first node's
// argument. NULL for an empty text or when memory is short (nothing is left allocated then).
IFCONFIG_ARG* IfconfigSplitValueList(const CHAR16* Text, CHAR16 Separator) {
  if (!Text || !*Text) return nullptr;
  auto* Copy = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text));
  if (!Copy) return nullptr;
  IFCONFIG_ARG* First = nullptr;
  // Tail points at the link to fill next, first the head and then the last node's Next, so the
  // first node needs no special case.
  IFCONFIG_ARG** Tail = &First;
  CHAR16* Word = Copy;
  for (CHAR16* At = Copy;; ++At) {
    if (*At != Separator && *At != 0) continue;
    // Remembered before the character is overwritten; after that a separator and the real end
    // would look the same.
    const bool End = *At == 0;
    *At = 0;
    auto* Node = static_cast<IFCONFIG_ARG*>(PoolAllocZeroed(sizeof(IFCONFIG_ARG)));
    if (!Node) {
      // The nodes built so far go first, then the copy they point into, so a failure halfway
      // leaves nothing behind.
      for (IFCONFIG_ARG* Each = First; Each;) {
        IFCONFIG_ARG* Next = Each->Next;
        PoolFree(Each);
        Each = Next;
      }
      PoolFree(Copy);
      return nullptr;
    }
    Node->Arg = Word;
    *Tail = Node;
    Tail = &Node->Next;
    if (End) break;
    Word = At + 1;
  }
  return First;
}

// Info is an allocation of its own, while the DNS addresses lie inside the record and go with it.
// Info is freed first because its pointer is read from the record.
void IfconfigFreeInterface(IFCONFIG_INTERFACE* Interface) {
  PoolFree(Interface->Info);
  PoolFree(Interface);
}

void IfconfigFreeRequest(IFCONFIG_REQUEST* Request) {
  if (!Request) return;
  while (!ListIsEmpty(&Request->Interfaces)) {
    LIST_LINK* Link = ListFirst(&Request->Interfaces);
    // Unlinked before it is freed, since the link lies inside the memory being released.
    ListRemove(Link);
    IfconfigFreeInterface(BASE_CR(Link, IFCONFIG_INTERFACE, Link));
  }
  for (IFCONFIG_ARG* Each = Request->Args; Each;) {
    // Next is read before the node is freed.
    IFCONFIG_ARG* Next = Each->Next;
    PoolFree(Each);
    Each = Next;
  }
  // For "-s" this also releases the text of every argument, because the name is the first word and
  // so the start of the split copy.
  PoolFree(Request->Name);
  PoolFree(Request);
}

// ---- Collecting ---------------------------------------------------------------------------------------------

EFI_STATUS IfconfigReadInterface(EFI_HANDLE Handle, const CHAR16* Name, IFCONFIG_INTERFACE** Found) {
  *Found = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL* Config;
  TRY(LibBootServices->HandleProtocol(Handle, &EFI_IP4_CONFIG2_PROTOCOL_GUID, reinterpret_cast<void**>(&Config)));
  UINTN Size = 0;
  // A size of zero asks only for the length: the protocol answers EFI_BUFFER_TOO_SMALL and stores
  // the needed size. Any other answer, even success, leaves nothing to read and is treated as an
  // error.
  EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_PROTOCOL_ERROR;
  auto* Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(PoolAllocZeroed(Size));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  // Holds the buffer until the very end, so each early return below frees it.
  PoolPtr<EFI_IP4_CONFIG2_INTERFACE_INFO> InfoOwner(Info);
  TRY(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info));
  // Forces an end on the name, since it is compared and printed as a terminated string.
  Info->Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE - 1] = 0;
  // No match is a success with *Found left null, which lets the caller tell "skip this one" from a
  // failure.
  if (Name && StrCompare(Name, Info->Name) != 0) return EFI_SUCCESS;

  UINTN DnsSize = 0;
  Status = Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, nullptr);
  // EFI_NOT_FOUND only means that no DNS server is set; the interface is still reported, with a
  // count of zero.
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) return EFI_ERROR(Status) ? Status : EFI_PROTOCOL_ERROR;
  if (Status == EFI_NOT_FOUND) DnsSize = 0;
  // The server addresses are placed directly behind the record, so the allocation is extended by
  // their size.
  auto* Interface = static_cast<IFCONFIG_INTERFACE*>(PoolAllocZeroed(sizeof(IFCONFIG_INTERFACE) + DnsSize));
  if (!Interface) return EFI_OUT_OF_RESOURCES;
  // Frees the record alone. Info stays with its own owner until no step can fail any more, so
  // neither is freed twice or lost.
  PoolPtr<IFCONFIG_INTERFACE> InterfaceOwner(Interface);
  Interface->NicHandle = Handle;
  Interface->Config = Config;
  Interface->DnsCount = UINT32(DnsSize / sizeof(EFI_IPv4_ADDRESS));
  if (DnsSize) TRY(Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, Interface->Dns));
  UINTN PolicySize = sizeof(Interface->Policy);
  TRY(Config->GetData(Config, Ip4Config2DataTypePolicy, &PolicySize, &Interface->Policy));
  // The route table follows the record in the buffer; it is believed only as far as the buffer goes.
  const UINTN RouteRoom = (Size - sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) / sizeof(EFI_IP4_ROUTE_TABLE);
  // With room for 3 entries and a stated count of 5, the count becomes 3. The loops over the
  // routes rely on this limit.
  if (Info->RouteTableSize > RouteRoom) Info->RouteTableSize = UINT32(RouteRoom);
  // Aimed at the entries in this same buffer, so the table lives exactly as long as Info.
  Info->RouteTable = reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(Info + 1);
  // Both owners let go only here, after the last call that can fail; from now on
  // IfconfigFreeInterface is responsible.
  Interface->Info = InfoOwner.Release();
  *Found = InterfaceOwner.Release();
  return EFI_SUCCESS;
}

// A null Name takes every interface. When one cannot be read the collection stops with its error,
// and the interfaces already added stay in List for its owner to free.
EFI_STATUS IfconfigCollectInterfaces(const CHAR16* Name, LIST_LINK* List) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_STATUS Status = LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                                          &Count, &Handles);
  // A system without IPv4 services gives an empty list rather than an error; the operations deal
  // with that themselves.
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  TRY(Status);
  PoolPtr<EFI_HANDLE> Buffer(Handles);
  for (UINTN Index = 0; Index < Count; ++Index) {
    IFCONFIG_INTERFACE* Interface;
    TRY(IfconfigReadInterface(Handles[Index], Name, &Interface));
    if (!Interface) continue;
    ListInsertTail(List, &Interface->Link);
    // A name selects at most one interface, the first that matches.
    if (Name) break;
  }
  return EFI_SUCCESS;
}

// ---- Listing ------------------------------------------------------------------------------------------------

void SayAddress(EFI_STRING_ID Id, const EFI_IPv4_ADDRESS& Address) {
  Say(Id, Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]);
}

// An empty list prints the invalid name message, skips the loop and still returns success, unlike
// renewing and setting.
SHELL_STATUS IfconfigListInterfaces(LIST_LINK* List) {
  if (ListIsEmpty(List)) Say(STR_IFCONFIG_INVALID_NAME);
  for (LIST_LINK* Link = ListFirst(List); !ListIsHead(List, Link); Link = ListNext(List, Link)) {
    const IFCONFIG_INTERFACE* Interface = BASE_CR(Link, IFCONFIG_INTERFACE, Link);
    const EFI_IP4_CONFIG2_INTERFACE_INFO* Info = Interface->Info;
    Say(STR_IFCONFIG_SEPARATOR);
    Say(STR_IFCONFIG_NAME, Info->Name);
    BOOLEAN Media = TRUE;
    // If the probe fails the state is unknown, and the interface is shown as having media.
    if (EFI_ERROR(NetProbeMedia(Interface->NicHandle, &Media))) Media = TRUE;
    Say(STR_IFCONFIG_MEDIA, Media ? u"Media present" : u"Media disconnected");
    Say(Interface->Policy == Ip4Config2PolicyDhcp ? STR_IFCONFIG_POLICY_DHCP : STR_IFCONFIG_POLICY_STATIC);
    Say(STR_IFCONFIG_MAC);
    // The stated length is capped at the size of the address array, so the loop below cannot read
    // past it.
    const UINT32 MacSize =
        Info->HwAddressSize < sizeof(Info->HwAddress) ? Info->HwAddressSize : sizeof(Info->HwAddress);
    for (UINT32 Index = 0; Index < MacSize; ++Index) {
      // The colon precedes every byte but the first, so 6 bytes are printed with 5 colons.
      if (Index) Say(STR_IFCONFIG_COLON);
      Say(STR_IFCONFIG_MAC_BYTE, Info->HwAddress.Addr[Index]);
    }
    Say(STR_IFCONFIG_NEWLINE);
    Say(STR_IFCONFIG_ADDRESS);
    SayAddress(STR_IFCONFIG_IP, Info->StationAddress);
    Say(STR_IFCONFIG_MASK);
    SayAddress(STR_IFCONFIG_IP, Info->SubnetMask);
    EFI_IPv4_ADDRESS Gateway{};
    for (UINT32 Index = 0; Index < Info->RouteTableSize; ++Index) {
      static constexpr UINT8 ZERO[4] = {};
      const EFI_IP4_ROUTE_TABLE& Route = Info->RouteTable[Index];
      // A subnet and mask of all zeros match every destination, which marks the default route. If
      // several entries qualify, the last one is shown.
      if (!memcmp(Route.SubnetAddress.Addr, ZERO, 4) && !memcmp(Route.SubnetMask.Addr, ZERO, 4))
        Gateway = Route.GatewayAddress;
    }
    Say(STR_IFCONFIG_GATEWAY);
    SayAddress(STR_IFCONFIG_IP, Gateway);
    Say(STR_IFCONFIG_ROUTES, Info->RouteTableSize);
    for (UINT32 Index = 0; Index < Info->RouteTableSize; ++Index) {
      const EFI_IP4_ROUTE_TABLE& Route = Info->RouteTable[Index];
      Say(STR_IFCONFIG_ROUTE_ENTRY, Index);
      // The addresses are references into the route entry, so this table must not outlive it. The
      // labels are all seven characters wide, which keeps the columns aligned.
      const struct {
        const CHAR16* Label;
        const EFI_IPv4_ADDRESS& Address;
      } Fields[] = {
          {u"Subnet ", Route.SubnetAddress}, {u"Netmask", Route.SubnetMask}, {u"Gateway", Route.GatewayAddress}};
      for (const auto& Field : Fields) {
        Say(STR_IFCONFIG_ROUTE_FIELD, Field.Label, Field.Address.Addr[0], Field.Address.Addr[1], Field.Address.Addr[2],
            Field.Address.Addr[3]);
      }
    }
    Say(STR_IFCONFIG_DNS);
    for (UINT32 Index = 0; Index < Interface->DnsCount; ++Index) {
      SayAddress(STR_IFCONFIG_DNS_ENTRY, Interface->Dns[Index]);
      Say(STR_IFCONFIG_NEWLINE);
    }
  }
  Say(STR_IFCONFIG_SEPARATOR);
  return SHELL_SUCCESS;
}

// ---- Renewing and setting -----------------------------------------------------------------------------------

SHELL_STATUS IfconfigRenewInterfaces(LIST_LINK* List) {
  // A name that matched nothing renews nothing: that is an error, as it is for "-s".
  if (ListIsEmpty(List)) {
    Say(STR_IFCONFIG_INVALID_NAME);
    return SHELL_INVALID_PARAMETER;
  }
  for (LIST_LINK* Link = ListFirst(List); !ListIsHead(List, Link); Link = ListNext(List, Link)) {
    IFCONFIG_INTERFACE* Interface = BASE_CR(Link, IFCONFIG_INTERFACE, Link);
    EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
    // Renewing means setting the DHCP policy, even on an interface that was static before. The
    // first refusal ends the loop, and interfaces handled earlier keep the new policy.
    if (EFI_ERROR(Interface->Config->SetData(Interface->Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy))) {
      Say(STR_ACCESS_DENIED, u"ifconfig");
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}

// A configured child with the default address makes the driver start DHCP on an interface that has no
// address yet. EFI_NO_MAPPING means exactly that it has started and no lease has come yet.
EFI_STATUS IfconfigStartDhcp(EFI_HANDLE NicHandle, EFI_HANDLE ImageHandle) {
  EFI_HANDLE Child = nullptr;
  // If this fails there is no child to destroy, so returning at once is right; from here on, every
  // path runs down to the destroy call.
  TRY(NetCreateServiceChild(NicHandle, ImageHandle, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Child));
  EFI_IP4_PROTOCOL* Ip = nullptr;
  EFI_STATUS Status = LibBootServices->OpenProtocol(Child, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Ip),
                                                    ImageHandle, Child, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    EFI_IP4_CONFIG_DATA Config{};
    Config.DefaultProtocol = 1;
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 1;
    Status = Ip->Configure(Ip, &Config);
    if (Status == EFI_NO_MAPPING) Status = EFI_SUCCESS;
  }
  // The child serves only to trigger the configuration and is removed whether or not that worked.
  NetDestroyServiceChild(NicHandle, ImageHandle, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, Child);
  return Status;
}

// The events of one "-s" walk and the DNS array, released on every way out.
struct IFCONFIG_SETTING {
  // Borrowed from the request's list, so the destructor leaves it alone.
  IFCONFIG_INTERFACE* Interface;
  EFI_EVENT Timer = nullptr;
  EFI_EVENT AddressEvent = nullptr;
  // Set by the notification of AddressEvent, which holds the address of this field. The object
  // must therefore stay in place as long as the event is open.
  BOOLEAN AddressReady = FALSE;
  EFI_IPv4_ADDRESS* Dns = nullptr;
  // Each event may still be null if creating it failed, and only those that exist are closed.
  ~IFCONFIG_SETTING() {
    if (Timer) LibBootServices->CloseEvent(Timer);
    if (AddressEvent) LibBootServices->CloseEvent(AddressEvent);
    PoolFree(Dns);
  }
};

SHELL_STATUS IfconfigSetDhcp(IFCONFIG_SETTING& Setting) {
  IFCONFIG_INTERFACE* Interface = Setting.Interface;
  EFI_STATUS Status;
  // Tests the policy read at collection. An interface already on DHCP is prodded through a
  // temporary child; any other is switched by changing its policy.
  if (Interface->Policy == Ip4Config2PolicyDhcp) {
    Status = IfconfigStartDhcp(Interface->NicHandle, LibImageHandle);
  } else {
    EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
    Status = Interface->Config->SetData(Interface->Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  }
  if (EFI_ERROR(Status)) {
    Say(STR_ACCESS_DENIED, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// Takes the three words after the keyword and leaves Arg on the gateway, so the caller's own step
// lands on the next keyword: in "static A M G dns D" it returns at G and the walk goes on with
// "dns". All three are parsed before anything is changed, so a bad address leaves the interface as
// it was.
SHELL_STATUS IfconfigSetStatic(IFCONFIG_SETTING& Setting, IFCONFIG_ARG*& Arg) {
  EFI_IPv4_ADDRESS Addresses[3];  // address, mask, gateway
  for (EFI_IPv4_ADDRESS& Address : Addresses) {
    // Moves before reading, because Arg still stands on the keyword in the first round.
    Arg = Arg ? Arg->Next : nullptr;
    if (!Arg) {
      Say(STR_IFCONFIG_LACK_OPTION);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(NetAddrParseIp4(Arg->Arg, &Address))) {
      Say(STR_IFCONFIG_INVALID_IP, Arg->Arg);
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_IP4_CONFIG2_PROTOCOL* Config = Setting.Interface->Config;
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  // Must come before the address: the protocol accepts a manual address only under the static
  // policy.
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy))) {
    Say(STR_ACCESS_DENIED, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  // Cleared before the event is registered, so that only a signal from this change can end the
  // wait.
  Setting.AddressReady = FALSE;
  if (EFI_ERROR(Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Setting.AddressEvent))) {
    Say(STR_IFCONFIG_SET_ADDR_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Addresses[0], Addresses[1]};
  EFI_STATUS Status = Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
  // The driver has taken the address but is still working on it, and signals the registered event
  // when it is done. Any other status is final and skips the wait.
  if (Status == EFI_NOT_READY) {
    LibBootServices->SetTimer(Setting.Timer, TimerRelative, IFCONFIG_ADDRESS_WAIT);
    // CheckEvent reports an error until the timer fires. If that happens first, Status is still
    // EFI_NOT_READY and the check after the wait treats it as a failure.
    while (EFI_ERROR(LibBootServices->CheckEvent(Setting.Timer))) {
      if (Setting.AddressReady) {
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  // Done on success and failure alike, before any return, because the event is closed when Setting
  // goes away.
  Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Setting.AddressEvent);
  // The gateway is sent only once the address has been accepted; the short circuit skips it
  // otherwise.
  if (EFI_ERROR(Status) ||
      EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(Addresses[2]), &Addresses[2]))) {
    Say(STR_IFCONFIG_SET_ADDR_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// Every remaining word is a server; the walk ends here.
SHELL_STATUS IfconfigSetDns(IFCONFIG_SETTING& Setting, IFCONFIG_ARG*& Arg) {
  UINTN Count = 0;
  // Counted first so that one array can hold all servers. With none, Setting.Dns stays null and a
  // size of zero is passed on.
  for (IFCONFIG_ARG* Each = Arg->Next; Each; Each = Each->Next) ++Count;
  if (Count) {
    Setting.Dns = static_cast<EFI_IPv4_ADDRESS*>(PoolAllocZeroed(Count * sizeof(EFI_IPv4_ADDRESS)));
    if (!Setting.Dns) return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Index = 0;
  for (IFCONFIG_ARG* Each = Arg->Next; Each; Each = Each->Next, ++Index) {
    // Each word is parsed before the single SetData call, so one bad address means that no server
    // is changed.
    if (EFI_ERROR(NetAddrParseIp4(Each->Arg, &Setting.Dns[Index]))) {
      Say(STR_IFCONFIG_INVALID_IP, Each->Arg);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // A null Arg tells the caller's loop that no words are left; without it the servers would be
  // looked up as keywords.
  Arg = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL* Config = Setting.Interface->Config;
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeDnsServer, Count * sizeof(EFI_IPv4_ADDRESS), Setting.Dns))) {
    Say(STR_ACCESS_DENIED, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// Works on the first interface only, which is enough because "-s" always carries a name and the
// collection then stops at one match. Settings take effect as the walk goes; a later failure does
// not undo earlier ones.
SHELL_STATUS IfconfigApplySettings(LIST_LINK* List, IFCONFIG_ARG* First) {
  if (ListIsEmpty(List)) {
    Say(STR_IFCONFIG_INVALID_NAME);
    return SHELL_INVALID_PARAMETER;
  }
  constexpr UINTN KEYWORDS = sizeof(IFCONFIG_KEYWORD_TABLE) / sizeof(IFCONFIG_KEYWORD_TABLE[0]);
  // The masks outlive a single command, so without this a second "ifconfig -s" could find its
  // first keyword already used.
  IfconfigCheckKeywordConflict(IFCONFIG_KEYWORD_TABLE, KEYWORDS, nullptr, TRUE);
  IFCONFIG_SETTING Setting{BASE_CR(ListFirst(List), IFCONFIG_INTERFACE, Link)};
  // The timer has no notify function and is polled; the address event runs SetFlagEventNotify,
  // which raises AddressReady. If only the second creation fails, the destructor still closes the
  // first.
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Setting.Timer)) ||
      EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlagEventNotify, &Setting.AddressReady,
                                             &Setting.AddressEvent))) {
    Say(STR_ACCESS_DENIED, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The step tests Arg again because a handler may have set it to null.
  for (IFCONFIG_ARG* Arg = First; Arg && Result == SHELL_SUCCESS; Arg = Arg ? Arg->Next : nullptr) {
    switch (IfconfigCheckKeywordConflict(IFCONFIG_KEYWORD_TABLE, KEYWORDS, Arg->Arg, FALSE)) {
      // Skips this word alone and the walk goes on, with the result unchanged. In "dhcp static A M
      // G" the conflict is reported at "static", and A, M and G are then looked up as keywords
      // themselves.
      case KEYWORD_DUPLICATE: Say(STR_IFCONFIG_DUPLICATE, Arg->Arg); continue;
      case KEYWORD_CONFLICT: Say(STR_IFCONFIG_CONFLICT, Arg->Arg); continue;
      case KEYWORD_UNKNOWN:
        // The comparison function takes pointers to the strings, as a sort would pass them, hence
        // the named local. The word matches in any case and ends the walk, while settings made
        // before it remain.
        if (const CHAR16* Permanent = u"PERMANENT"; SortCompareStrNoCase(&Arg->Arg, &Permanent) == 0) {
          Say(STR_IFCONFIG_UNSUPPORTED, u"PERMANENT");
          return Result;
        }
        Say(STR_IFCONFIG_UNKNOWN, Arg->Arg);
        continue;
      default: break;
    }
    if (StrCompare(Arg->Arg, u"dhcp") == 0) {
      Result = IfconfigSetDhcp(Setting);
    } else if (StrCompare(Arg->Arg, u"static") == 0) {
      Result = IfconfigSetStatic(Setting, Arg);
    } else if (StrCompare(Arg->Arg, u"dns") == 0) {
      Result = IfconfigSetDns(Setting, Arg);
    }
  }
  return Result;
}

SHELL_STATUS IfconfigRunRequest(IFCONFIG_REQUEST* Request) {
  // Interfaces gathered before the failure are still on the request's list and are freed with it.
  if (EFI_ERROR(IfconfigCollectInterfaces(Request->Name, &Request->Interfaces))) return SHELL_NOT_FOUND;
  switch (Request->Operation) {
    case IFCONFIG_LIST: return IfconfigListInterfaces(&Request->Interfaces);
    case IFCONFIG_SET: return IfconfigApplySettings(&Request->Interfaces, Request->Args);
    case IFCONFIG_RENEW: return IfconfigRenewInterfaces(&Request->Interfaces);
    default: return SHELL_UNSUPPORTED;
  }
}

}  // namespace

SHELL_STATUS EFIAPI CmdIfconfig(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(IFCONFIG);
  if (!Command.Begin(SHELL_SUCCESS)) return Command.Result();
  if (Command.Flag(u"-c")) {
    Command.Say(STR_IFCONFIG_UNSUPPORTED, u"-c");
    return SHELL_INVALID_PARAMETER;
  }
  const bool List = Command.Flag(u"-l"), Renew = Command.Flag(u"-r"), Set = Command.Flag(u"-s");
  if (!List && !Renew && !Set) {
    Command.Say(STR_IFCONFIG_FLAGS_LACK);
    return SHELL_INVALID_PARAMETER;
  }
  // Exactly one operation remains after this, so the final branch below can take "-s" for granted.
  if (int(List) + int(Renew) + int(Set) > 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_PARAMETERS_CONFLICT);

  auto* Request = static_cast<IFCONFIG_REQUEST*>(PoolAllocZeroed(sizeof(IFCONFIG_REQUEST)));
  if (!Request) return SHELL_OUT_OF_RESOURCES;
  // Must precede the deferred free, which walks this list on every return below; a link that is
  // merely zeroed is not an empty list.
  ListInit(&Request->Interfaces);
  Defer Free([&] { IfconfigFreeRequest(Request); });
  if (List || Renew) {
    Request->Operation = List ? IFCONFIG_LIST : IFCONFIG_RENEW;
    if (const CHAR16* Name = Command.Value(List ? u"-l" : u"-r")) {
      // A copy, because the request frees its name while the option's value is not its own to
      // free. Without a name the field stays null and every interface is taken.
      Request->Name = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Name), Name));
      if (!Request->Name) return SHELL_OUT_OF_RESOURCES;
    }
  } else {
    const CHAR16* Text = Command.Value(u"-s");
    if (!Text || !*Text) {
      Command.Say(STR_IFCONFIG_LACK_NAME);
      return SHELL_INVALID_PARAMETER;
    }
    // The option delivers the rest of the line as one text. "eth0 dhcp" becomes the name "eth0"
    // and the single argument "dhcp".
    IFCONFIG_ARG* Words = IfconfigSplitValueList(Text, u' ');
    if (!Words) return SHELL_OUT_OF_RESOURCES;
    Request->Operation = IFCONFIG_SET;
    Request->Name = Words->Arg;  // the split copy
    Request->Args = Words->Next;
    // Frees only the first node. Its text is now held by Request->Name, and the nodes after it by
    // Request->Args, so the deferred free releases the rest.
    PoolFree(Words);
    if (!Request->Args) {
      Command.Say(STR_IFCONFIG_LACK_OPTION);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return IfconfigRunRequest(Request);
}
