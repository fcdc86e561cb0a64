// IGMP membership records, reports, queries and leaves.
#include "network/ipv4/messages/igmp.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"

namespace {

#define GROUP_FROM_LINK(Entry) BASE_CR(Entry, IP4_IGMP_GROUP, Link)

// Router alert.
constexpr UINT8 ROUTER_ALERT[] = {0x94, 0x04, 0x00, 0x00};

EFI_STATUS JoinMac(const IP4_IGMP_PORT& Port, EFI_MAC_ADDRESS* Mac) {
  const EFI_STATUS Status = Port.Mnp->Groups(Port.Mnp, TRUE, Mac);
  return Status == EFI_ALREADY_STARTED ? EFI_SUCCESS : Status;
}

IP4_IGMP_GROUP* NewGroup(UINT32 Address, INTN Delay, BOOLEAN ReportByUs) {
  auto* Group = static_cast<IP4_IGMP_GROUP*>(PoolAllocZeroed(sizeof(IP4_IGMP_GROUP)));
  if (!Group) return nullptr;
  ListInit(&Group->Link);
  Group->RefCount = 1;
  Group->Address = Address;
  Group->DelayTime = Delay;
  Group->ReportByUs = ReportByUs;
  return Group;
}

}  // namespace

EFI_STATUS Ip4MulticastMac(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, UINT32 Multicast, EFI_MAC_ADDRESS* Mac) {
  EFI_IP_ADDRESS Address{};
  Address.v4 = {{UINT8(Multicast >> 24), UINT8(Multicast >> 16), UINT8(Multicast >> 8), UINT8(Multicast)}};
  *Mac = {};
  return Mnp->McastIpToMac(Mnp, FALSE, &Address, Mac);
}

EFI_STATUS Ip4IgmpSetUp(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port) {
  Context->Igmpv1QuerySeen = 0;
  ListInit(&Context->Groups);
  PoolPtr<IP4_IGMP_GROUP> Group(NewGroup(IP4_ALLSYSTEM_ADDRESS, 0, FALSE));
  if (!Group) return EFI_OUT_OF_RESOURCES;
  TRY(Ip4MulticastMac(Port.Mnp, IP4_ALLSYSTEM_ADDRESS, &Group->Mac));
  TRY(JoinMac(Port, &Group->Mac));
  ListInsertHead(&Context->Groups, &Group.Release()->Link);
  return EFI_SUCCESS;
}

void Ip4IgmpCleanUp(IP4_IGMP_CONTEXT* Context) {
  while (!ListIsEmpty(&Context->Groups)) {
    LIST_LINK* Entry = ListFirst(&Context->Groups);
    ListRemove(Entry);
    PoolFree(GROUP_FROM_LINK(Entry));
  }
}

IP4_IGMP_GROUP* Ip4IgmpFindGroup(IP4_IGMP_CONTEXT* Context, UINT32 Address) {
  LIST_LINK* Head = &Context->Groups;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry))
    if (GROUP_FROM_LINK(Entry)->Address == Address) return GROUP_FROM_LINK(Entry);
  return nullptr;
}

INTN Ip4IgmpCountMacUsers(IP4_IGMP_CONTEXT* Context, const EFI_MAC_ADDRESS* Mac) {
  INTN Users = 0;
  LIST_LINK* Head = &Context->Groups;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry))
    if (MemCompare(&GROUP_FROM_LINK(Entry)->Mac, Mac, sizeof(EFI_MAC_ADDRESS)) == 0) ++Users;
  return Users;
}

EFI_STATUS Ip4IgmpSendMessage(const IP4_IGMP_PORT& Port, UINT32 Destination, UINT8 Type, UINT32 Group) {
  NET_PACKET_BUFFER* Packet = NetBufCreate(IP4_MAX_HEADLEN + IGMP_MESSAGE_LEN);
  if (!Packet) return EFI_OUT_OF_RESOURCES;
  NetBufMakeHeadroom(Packet, IP4_MAX_HEADLEN);
  UINT8* Message = NetBufExtend(Packet, IGMP_MESSAGE_LEN, FALSE);
  const UINT8 Bytes[IGMP_MESSAGE_LEN] = {
      Type, 0, 0, 0, UINT8(Group >> 24), UINT8(Group >> 16), UINT8(Group >> 8), UINT8(Group)};
  MemCopy(Message, Bytes, IGMP_MESSAGE_LEN);
  const UINT16 Sum = UINT16(~NetChecksumBytes(Message, IGMP_MESSAGE_LEN));
  MemCopy(Message + 2, &Sum, 2);

  IP4_HEAD Template{};
  Template.Ttl = 1;
  Template.Protocol = 2;
  Template.Dst = Destination;
  const EFI_STATUS Status = Port.Send(Port.Context, Packet, &Template, ROUTER_ALERT, sizeof(ROUTER_ALERT));
  // A message that could not leave (no route back) must not stay allocated.
  if (EFI_ERROR(Status)) NetBufRelease(Packet);
  return Status;
}

EFI_STATUS Ip4IgmpSendReport(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port, UINT32 Group) {
  const UINT8 Type = Context->Igmpv1QuerySeen > 0 ? IGMP_V1_MEMBERSHIP_REPORT : IGMP_V2_MEMBERSHIP_REPORT;
  return Ip4IgmpSendMessage(Port, Group, Type, Group);
}

EFI_STATUS Ip4IgmpJoin(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port, UINT32 Group) {
  if (IP4_IGMP_GROUP* Existing = Ip4IgmpFindGroup(Context, Group)) {
    ++Existing->RefCount;
    return EFI_SUCCESS;
  }
  PoolPtr<IP4_IGMP_GROUP> Record(NewGroup(Group, IGMP_UNSOLICITED_REPORT, TRUE));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  TRY(Ip4MulticastMac(Port.Mnp, Group, &Record->Mac));
  TRY(Ip4IgmpSendReport(Context, Port, Group));
  TRY(JoinMac(Port, &Record->Mac));
  ListInsertHead(&Context->Groups, &Record.Release()->Link);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IgmpLeave(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port, UINT32 Group) {
  IP4_IGMP_GROUP* Record = Ip4IgmpFindGroup(Context, Group);
  if (!Record) return EFI_NOT_FOUND;
  if (--Record->RefCount > 0) return EFI_SUCCESS;
  if (Ip4IgmpCountMacUsers(Context, &Record->Mac) == 1) {
    const EFI_STATUS Status = Port.Mnp->Groups(Port.Mnp, FALSE, &Record->Mac);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  }
  if (Record->ReportByUs && Context->Igmpv1QuerySeen == 0)
    Ip4IgmpSendMessage(Port, IP4_ALLROUTER_ADDRESS, IGMP_LEAVE_GROUP, Group);
  ListRemove(&Record->Link);
  PoolFree(Record);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IgmpInput(IP4_IGMP_CONTEXT* Context, NET_PACKET_BUFFER* Packet) {
  UINT8 Message[IGMP_MESSAGE_LEN];
  if (Packet->TotalSize < IGMP_MESSAGE_LEN || NetBufSum16(Packet) != 0xFFFF) {
    NetBufRelease(Packet);
    return EFI_INVALID_PARAMETER;
  }
  NetBufCopyOut(Packet, 0, IGMP_MESSAGE_LEN, Message);
  NetBufRelease(Packet);
  const UINT32 Group = UINT32(Message[4]) << 24 | UINT32(Message[5]) << 16 | UINT32(Message[6]) << 8 | Message[7];
  LIST_LINK* Head = &Context->Groups;

  if (Message[0] == IGMP_MEMBERSHIP_QUERY) {
    INTN Response = Message[1];
    if (Response == 0) {
      Context->Igmpv1QuerySeen = IGMP_V1_ROUTER_PRESENT;
      Response = IGMP_V1_MAX_RESPONSE;
    }
    Response /= 10;
    if (Group == IP4_ALLSYSTEM_ADDRESS) return EFI_SUCCESS;
    for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
      IP4_IGMP_GROUP* Record = GROUP_FROM_LINK(Entry);
      if (Group != 0 && Record->Address != Group) continue;
      if (Record->DelayTime == 0 || Record->DelayTime > Response) Record->DelayTime = Response > 1 ? Response : 1;
    }
  } else if (Message[0] == IGMP_V1_MEMBERSHIP_REPORT || Message[0] == IGMP_V2_MEMBERSHIP_REPORT) {
    IP4_IGMP_GROUP* Record = Ip4IgmpFindGroup(Context, Group);
    if (Record && Record->DelayTime > 0) {
      Record->DelayTime = 0;
      Record->ReportByUs = FALSE;
    }
  }
  return EFI_SUCCESS;
}

void Ip4IgmpTimerStep(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port) {
  if (Context->Igmpv1QuerySeen > 0) --Context->Igmpv1QuerySeen;
  LIST_LINK* Head = &Context->Groups;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
    IP4_IGMP_GROUP* Record = GROUP_FROM_LINK(Entry);
    if (Record->DelayTime > 0 && --Record->DelayTime == 0) {
      Ip4IgmpSendReport(Context, Port, Record->Address);
      Record->ReportByUs = TRUE;
    }
  }
}

UINT32* Ip4GroupArrayAdd(const UINT32* Groups, UINT32 Count, UINT32 Address) {
  auto* Grown = static_cast<UINT32*>(PoolAlloc((UINTN(Count) + 1) * sizeof(UINT32)));
  if (!Grown) return nullptr;
  if (Count) MemCopy(Grown, Groups, Count * sizeof(UINT32));
  Grown[Count] = Address;
  return Grown;
}

UINT32 Ip4GroupArrayRemove(UINT32* Groups, UINT32 Count, UINT32 Address) {
  UINT32 Index = 0;
  while (Index < Count && Groups[Index] != Address) ++Index;
  if (Index == Count) return Count;
  for (; Index + 1 < Count; ++Index) Groups[Index] = Groups[Index + 1];
  return Count - 1;
}
