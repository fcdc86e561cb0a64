// The form's ports: one entry per controller that a start has seen, holding its settings as they are being
// edited, the links to them on the first form, and the stored list of controllers that had settings.
#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "libraries/net/nic_identity.h"
#include "network/iscsi/config-form/form_state.h"
#include "tolv/iscsi_setup.h"
#include "uefi/hii/hii_ifr.h"
#include "uefi/network/iscsi_initiator_name.h"
#include "uefi/network/managed_network.h"

namespace {

constexpr UINTN MAX_LISTED_CONTROLLERS = 255;  // the list's count is one byte
constexpr UINTN LARGEST_MAC = sizeof(ISCSI_NIC_LIST_ENTRY::Mac);

ISCSI_FORM_PORT_ENTRY* EntryOf(LIST_LINK* Link) { return BASE_CR(Link, ISCSI_FORM_PORT_ENTRY, Link); }

ISCSI_FORM_PORT_ENTRY* FindEntry(ISCSI_FORM_STATE* State, EFI_HANDLE Controller) {
  for (LIST_LINK* Link = ListFirst(&State->Ports); !ListIsHead(&State->Ports, Link); Link = ListNext(nullptr, Link))
    if (EntryOf(Link)->Controller == Controller) return EntryOf(Link);
  return nullptr;
}

// The stored settings, or for a controller without any: empty ones with the ISID taken from its MAC address.
void LoadEntrySettings(ISCSI_FORM_PORT_ENTRY* Entry, const EFI_MAC_ADDRESS& Mac) {
  if (EFI_ERROR(IscsiReadSettings(Entry->MacText, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &Entry->Config,
                                  sizeof(Entry->Config))) ||
      !IscsiPortConfigIsSound(&Entry->Config)) {
    MemZero(&Entry->Config, sizeof(Entry->Config));
    MemCopy(Entry->Config.Isid, Mac.Addr, sizeof(Entry->Config.Isid));
    Entry->Config.Isid[0] &= 0x3F;
  }
  if (EFI_ERROR(IscsiReadSettings(Entry->MacText, &ISCSI_CHAP_CONFIG_GUID, &Entry->Chap, sizeof(Entry->Chap))) ||
      !IscsiChapSettingsAreSound(&Entry->Chap))
    MemZero(&Entry->Chap, sizeof(Entry->Chap));
}

// A kept entry of a port that went, with its string ids, or a new one without any.
ISCSI_FORM_PORT_ENTRY* TakeEntry(ISCSI_FORM_STATE* State) {
  if (ListIsEmpty(&State->Spares))
    return static_cast<ISCSI_FORM_PORT_ENTRY*>(PoolAllocZeroed(sizeof(ISCSI_FORM_PORT_ENTRY)));
  ISCSI_FORM_PORT_ENTRY* Entry = EntryOf(ListFirst(&State->Spares));
  ListRemove(&Entry->Link);
  return Entry;
}

EFI_STATUS AddEntry(ISCSI_FORM_STATE* State, EFI_HANDLE Controller) {
  EFI_MAC_ADDRESS Mac{};
  UINTN MacSize = 0;
  TRY(NetQueryMacAddress(Controller, &Mac, &MacSize));
  CHAR16 MacText[ISCSI_MAC_TEXT_MAX];
  TRY(IscsiControllerVariableName(Controller, MacText));
  ISCSI_FORM_PORT_ENTRY* Entry = TakeEntry(State);
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Controller = Controller;
  MemCopy(Entry->MacText, MacText, sizeof(MacText));
  LoadEntrySettings(Entry, Mac);
  CHAR16 Text[128];
  FormatSPrint(Text, sizeof(Text), u"Port %s", Entry->MacText);
  Entry->PromptId = HiiStringSetAllLangs(State->HiiHandle, Entry->PromptId, Text, nullptr);
  FormatSPrint(Text, sizeof(Text), u"Set the iSCSI parameters on port %s", Entry->MacText);
  Entry->HelpId = HiiStringSetAllLangs(State->HiiHandle, Entry->HelpId, Text, nullptr);
  ListInsertTail(&State->Ports, &Entry->Link);
  ++State->PortCount;
  return EFI_SUCCESS;
}

void RemoveEntry(ISCSI_FORM_STATE* State, ISCSI_FORM_PORT_ENTRY* Entry) {
  if (State->Current == Entry) State->Current = nullptr;
  ListRemove(&Entry->Link);
  --State->PortCount;
  // Only the string ids stay: the settings, secrets among them, go with the port.
  const EFI_STRING_ID PromptId = Entry->PromptId, HelpId = Entry->HelpId;
  MemZero(Entry, sizeof(*Entry));
  Entry->PromptId = PromptId;
  Entry->HelpId = HelpId;
  ListInsertTail(&State->Spares, &Entry->Link);
}

// Form 1 between its labels: one link per port, in the order of the list.
EFI_STATUS RebuildPortLinks(ISCSI_FORM_STATE* State) {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  Defer Free([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, LABEL_PORTS) || !IfrOpAddLabel(End, LABEL_PORTS_END))
    return EFI_OUT_OF_RESOURCES;
  UINTN Position = 0;
  for (LIST_LINK* Link = ListFirst(&State->Ports); !ListIsHead(&State->Ports, Link);
       Link = ListNext(nullptr, Link), ++Position) {
    const ISCSI_FORM_PORT_ENTRY* Entry = EntryOf(Link);
    if (!IfrOpAddGoto(Start, FORM_ID_PORT, Entry->PromptId, Entry->HelpId, EFI_IFR_FLAG_CALLBACK,
                      EFI_QUESTION_ID(ISCSI_PORT_QUESTION_BASE + Position)))
      return EFI_OUT_OF_RESOURCES;
  }
  return IfrOpUpdateForm(State->HiiHandle, &ISCSI_CONFIG_FORMSET_GUID, FORM_ID_MAIN, Start, End);
}

struct PRESENT_CONTROLLER {
  EFI_MAC_ADDRESS Mac;
  UINTN MacSize;
  UINT16 VlanId;
};

BOOLEAN SameController(const ISCSI_NIC_LIST_ENTRY& Stored, const PRESENT_CONTROLLER& Present) {
  return Stored.MacSize == Present.MacSize && Stored.VlanId == Present.VlanId &&
         MemCompare(Stored.Mac, Present.Mac.Addr, Present.MacSize) == 0;
}

// Moves the entries of present controllers to the front; the ones behind Matched are controllers that went.
UINTN MatchStored(ISCSI_NIC_LIST_ENTRY* Stored, UINTN StoredCount, const PRESENT_CONTROLLER* Present,
                  UINTN PresentCount) {
  UINTN Matched = 0;
  for (UINTN Index = 0; Index < PresentCount && Matched < StoredCount; ++Index) {
    for (UINTN Candidate = Matched; Candidate < StoredCount; ++Candidate) {
      if (!SameController(Stored[Candidate], Present[Index])) continue;
      const ISCSI_NIC_LIST_ENTRY Swap = Stored[Matched];
      Stored[Matched] = Stored[Candidate];
      Stored[Candidate] = Swap;
      ++Matched;
      break;
    }
  }
  return Matched;
}

void DeleteSettingsOf(const ISCSI_NIC_LIST_ENTRY& Gone) {
  CHAR16 MacText[ISCSI_MAC_TEXT_MAX];
  IscsiFormatMacString(Gone.Mac, Gone.MacSize, Gone.VlanId, MacText);
  LibRuntimeServices->SetVariable(MacText, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, ISCSI_VARIABLE_ATTRIBUTES, 0,
                                  nullptr);
  LibRuntimeServices->SetVariable(MacText, &ISCSI_CHAP_CONFIG_GUID, ISCSI_VARIABLE_ATTRIBUTES, 0, nullptr);
}

// The stored list, when there is one that holds what its count says. A list that does not fit is left alone:
// nothing is deleted on its account.
EFI_STATUS ReadStoredList(PoolBuffer& List, UINTN* Count) {
  *Count = 0;
  UINTN Size = 0;
  EFI_STATUS Status = LibRuntimeServices->GetVariable(ISCSI_NIC_LIST_VARIABLE_NAME, &ISCSI_CONFIG_FORMSET_GUID, nullptr,
                                                      &Size, nullptr);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  TRY(List.Allocate(Size));
  TRY(LibRuntimeServices->GetVariable(ISCSI_NIC_LIST_VARIABLE_NAME, &ISCSI_CONFIG_FORMSET_GUID, nullptr, &Size,
                                      List.Data()));
  if (Size < 1) return EFI_SUCCESS;
  const UINTN Declared = List.Data()[0];
  if (1 + Declared * sizeof(ISCSI_NIC_LIST_ENTRY) > Size) return EFI_SUCCESS;
  *Count = Declared;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS IscsiCfgUpdatePortList(EFI_HANDLE, EFI_HANDLE Controller, BOOLEAN Add) {
  ISCSI_FORM_STATE* State = IscsiFormState;
  if (!State) return EFI_NOT_READY;
  ISCSI_FORM_PORT_ENTRY* Entry = FindEntry(State, Controller);
  if (Add && !Entry) TRY(AddEntry(State, Controller));
  if (!Add && Entry) RemoveEntry(State, Entry);
  return RebuildPortLinks(State);
}

ISCSI_FORM_PORT_ENTRY* IscsiCfgPortEntryAt(UINTN Index) {
  ISCSI_FORM_STATE* State = IscsiFormState;
  if (!State) return nullptr;
  for (LIST_LINK* Link = ListFirst(&State->Ports); !ListIsHead(&State->Ports, Link); Link = ListNext(nullptr, Link))
    if (Index-- == 0) return EntryOf(Link);
  return nullptr;
}

void IscsiCfgRemoveAllPorts(ISCSI_FORM_STATE* State) {
  while (!ListIsEmpty(&State->Ports)) RemoveEntry(State, EntryOf(ListFirst(&State->Ports)));
  while (!ListIsEmpty(&State->Spares)) {
    ISCSI_FORM_PORT_ENTRY* Spare = EntryOf(ListFirst(&State->Spares));
    ListRemove(&Spare->Link);
    PoolFree(Spare);
  }
}

void IscsiCfgRefreshDeviceList() {
  EFI_HANDLE* Handles = nullptr;
  UINTN HandleCount = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                    nullptr, &HandleCount, &Handles)))
    return;
  PoolPtr<EFI_HANDLE> OwnedHandles(Handles);
  if (HandleCount > MAX_LISTED_CONTROLLERS) HandleCount = MAX_LISTED_CONTROLLERS;
  PoolPtr<PRESENT_CONTROLLER> Present(
      static_cast<PRESENT_CONTROLLER*>(PoolAllocZeroed(HandleCount * sizeof(PRESENT_CONTROLLER) + 1)));
  if (!Present) return;
  UINTN PresentCount = 0;
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    PRESENT_CONTROLLER& Controller = Present[PresentCount];
    if (EFI_ERROR(NetQueryMacAddress(Handles[Index], &Controller.Mac, &Controller.MacSize)) ||
        Controller.MacSize > LARGEST_MAC)
      continue;
    Controller.VlanId = NetVlanIdFromPath(Handles[Index]);
    ++PresentCount;
  }

  PoolBuffer Stored;
  UINTN StoredCount = 0;
  if (EFI_ERROR(ReadStoredList(Stored, &StoredCount))) return;
  if (StoredCount > 0) {
    auto* Entries = reinterpret_cast<ISCSI_NIC_LIST_ENTRY*>(Stored.Data() + 1);
    const UINTN Matched = MatchStored(Entries, StoredCount, Present.Get(), PresentCount);
    // An entry whose MAC size is beyond any address names no controller's settings.
    for (UINTN Index = Matched; Index < StoredCount; ++Index)
      if (Entries[Index].MacSize <= LARGEST_MAC) DeleteSettingsOf(Entries[Index]);
  }

  const UINTN Size = 1 + PresentCount * sizeof(ISCSI_NIC_LIST_ENTRY);
  PoolPtr<UINT8> List(static_cast<UINT8*>(PoolAllocZeroed(Size)));
  if (!List) return;
  List[0] = UINT8(PresentCount);
  auto* Entries = reinterpret_cast<ISCSI_NIC_LIST_ENTRY*>(List.Get() + 1);
  for (UINTN Index = 0; Index < PresentCount; ++Index) {
    MemCopy(Entries[Index].Mac, Present[Index].Mac.Addr, Present[Index].MacSize);
    Entries[Index].MacSize = UINT8(Present[Index].MacSize);
    Entries[Index].VlanId = Present[Index].VlanId;
  }
  LibRuntimeServices->SetVariable(ISCSI_NIC_LIST_VARIABLE_NAME, &ISCSI_CONFIG_FORMSET_GUID, ISCSI_VARIABLE_ATTRIBUTES,
                                  Size, List.Get());
}
