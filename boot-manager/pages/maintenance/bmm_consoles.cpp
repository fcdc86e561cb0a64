// The consoles and serial terminals of the maintenance pages: the menus of the devices in ConInDev, ConOutDev
// and ErrOutDev, the terminals with their COM attributes, and the writers of ConIn, ConOut and ErrOut. A
// terminal is a serial port whose path has a PNP0501 node before its UART node, known by that node's UID.
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "boot_maint_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/boot_additions.h"
#include "uefi/console/serial_io.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"

const BMM_COM_ROW BMM_BAUD_RATES[19] = {
    {115200, STR_COM_BAUD_115200}, {57600, STR_COM_BAUD_57600}, {38400, STR_COM_BAUD_38400},
    {19200, STR_COM_BAUD_19200},   {9600, STR_COM_BAUD_9600},   {7200, STR_COM_BAUD_7200},
    {4800, STR_COM_BAUD_4800},     {3600, STR_COM_BAUD_3600},   {2400, STR_COM_BAUD_2400},
    {2000, STR_COM_BAUD_2000},     {1800, STR_COM_BAUD_1800},   {1200, STR_COM_BAUD_1200},
    {600, STR_COM_BAUD_600},       {300, STR_COM_BAUD_300},     {150, STR_COM_BAUD_150},
    {134, STR_COM_BAUD_134},       {110, STR_COM_BAUD_110},     {75, STR_COM_BAUD_75},
    {50, STR_COM_BAUD_50},
};
const BMM_COM_ROW BMM_DATA_BITS[4] = {
    {5, STR_COM_DATA_BITS_5}, {6, STR_COM_DATA_BITS_6}, {7, STR_COM_DATA_BITS_7}, {8, STR_COM_DATA_BITS_8}};
const BMM_COM_ROW BMM_PARITIES[5] = {{NoParity, STR_COM_PARITY_NONE},
                                     {EvenParity, STR_COM_PARITY_EVEN},
                                     {OddParity, STR_COM_PARITY_ODD},
                                     {MarkParity, STR_COM_PARITY_MARK},
                                     {SpaceParity, STR_COM_PARITY_SPACE}};
const BMM_COM_ROW BMM_STOP_BITS[3] = {
    {OneStopBit, STR_COM_STOP_ONE}, {OneFiveStopBits, STR_COM_STOP_ONE_AND_HALF}, {TwoStopBits, STR_COM_STOP_TWO}};
const BMM_COM_ROW BMM_TERMINAL_KINDS[4] = {
    {0, STR_COM_TYPE_PC_ANSI}, {1, STR_COM_TYPE_VT_100}, {2, STR_COM_TYPE_VT_100_PLUS}, {3, STR_COM_TYPE_VT_UTF8}};
const BMM_COM_ROW BMM_FLOW_CONTROLS[2] = {{0, STR_COM_FLOW_NONE}, {1, STR_COM_FLOW_HARDWARE}};
const EFI_GUID* const BMM_TERMINAL_GUIDS[4] = {&EFI_PC_ANSI_GUID, &EFI_VT_100_GUID, &EFI_VT_100_PLUS_GUID,
                                               &EFI_VT_UTF8_GUID};

namespace {
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 PNP0501 = EISA_PNP_ID(0x0501);

BMM_TERMINAL_DETAILS* TerminalOf(BMM_MENU_ENTRY* Entry) { return static_cast<BMM_TERMINAL_DETAILS*>(Entry->Context); }
BMM_CONSOLE_DETAILS* ConsoleOf(BMM_MENU_ENTRY* Entry) { return static_cast<BMM_CONSOLE_DETAILS*>(Entry->Context); }

BOOLEAN IsUartNode(const void* Node) {
  return DevPathNodeType(Node) == MESSAGING_DEVICE_PATH && DevPathNodeSubType(Node) == MSG_UART_DP &&
         DevPathNodeLength(Node) >= sizeof(UART_DEVICE_PATH);
}

// The terminal-type index of a vendor node, or -1.
INTN TerminalKindOfNode(const void* Node) {
  if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Node) != MSG_VENDOR_DP ||
      DevPathNodeLength(Node) < sizeof(VENDOR_DEVICE_PATH))
    return -1;
  const auto* Vendor = static_cast<const VENDOR_DEVICE_PATH*>(Node);
  for (INTN Kind = 0; Kind < 4; Kind++)
    if (MemGuidEqual(&Vendor->Guid, BMM_TERMINAL_GUIDS[Kind])) return Kind;
  return -1;
}

UART_FLOW_CONTROL_DEVICE_PATH FlowControlNode(UINT32 Map) {
  UART_FLOW_CONTROL_DEVICE_PATH Node{};
  Node.Header = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {UINT8(sizeof(Node)), 0}};
  Node.Guid = DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL;
  Node.FlowControlMap = Map;
  return Node;
}

VENDOR_DEVICE_PATH TerminalTypeNode(UINTN Kind) {
  VENDOR_DEVICE_PATH Node{};
  Node.Header = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {UINT8(sizeof(Node)), 0}};
  Node.Guid = *BMM_TERMINAL_GUIDS[Kind < 4 ? Kind : 0];
  return Node;
}

// A copy of Path with a flow-control node right behind the UART node at Uart.
EFI_DEVICE_PATH_PROTOCOL* WithFlowControlAfter(const EFI_DEVICE_PATH_PROTOCOL* Path, const void* Uart, UINT32 Map) {
  const UINTN Size = DevPathSize(Path);
  const UINTN Split = static_cast<const UINT8*>(Uart) + DevPathNodeLength(Uart) - reinterpret_cast<const UINT8*>(Path);
  const UART_FLOW_CONTROL_DEVICE_PATH Node = FlowControlNode(Map);
  auto* Copy = static_cast<UINT8*>(PoolAlloc(Size + sizeof(Node)));
  if (!Copy) return nullptr;
  MemCopy(Copy, Path, Split);
  MemCopy(Copy + Split, &Node, sizeof(Node));
  MemCopy(Copy + Split + sizeof(Node), reinterpret_cast<const UINT8*>(Path) + Split, Size - Split);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy);
}

void WriteUart(void* Node, const BMM_TERMINAL_DETAILS* Terminal) {
  auto* Uart = static_cast<UINT8*>(Node);
  MemWriteUnaligned64(Uart + offsetof(UART_DEVICE_PATH, BaudRate), Terminal->BaudRate);
  Uart[offsetof(UART_DEVICE_PATH, DataBits)] = Terminal->DataBits;
  Uart[offsetof(UART_DEVICE_PATH, Parity)] = Terminal->Parity;
  Uart[offsetof(UART_DEVICE_PATH, StopBits)] = Terminal->StopBits;
}

void* FirstUartFromSecondNode(EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (!Path || DevPathIsEnd(Path)) return nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL* Node = DevPathNextNode(Path); !DevPathIsEnd(Node); Node = DevPathNextNode(Node))
    if (IsUartNode(Node)) return Node;
  return nullptr;
}

// Brings the terminal's own path in line with its attributes: its first UART node takes them, and the flow
// control goes into the node behind it, which is added when the path has none and AddFlowNode says so.
void AlignTerminalPath(BMM_TERMINAL_DETAILS* Terminal, BOOLEAN AddFlowNode) {
  void* Uart = FirstUartFromSecondNode(Terminal->DevicePath);
  if (!Uart) return;
  WriteUart(Uart, Terminal);
  EFI_DEVICE_PATH_PROTOCOL* Next = DevPathNextNode(Uart);
  if (BmmIsFlowControlNode(Next)) {
    MemWriteUnaligned32(reinterpret_cast<UINT8*>(Next) + offsetof(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap),
                        Terminal->FlowControl);
  } else if (AddFlowNode) {
    if (EFI_DEVICE_PATH_PROTOCOL* Longer = WithFlowControlAfter(Terminal->DevicePath, Uart, Terminal->FlowControl)) {
      PoolFree(Terminal->DevicePath);
      Terminal->DevicePath = Longer;
    }
  }
}

EFI_DEVICE_PATH_PROTOCOL* ReadPath(const CHAR16* Name) {
  UINTN Size = 0;
  auto* Path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(BmmReadVariableSized(Name, &EFI_GLOBAL_VARIABLE, &Size));
  if (Path && !DevPathIsValid(Path, Size)) {
    PoolFree(Path);
    return nullptr;
  }
  return Path;
}

// The console path of a terminal: its own path, then the node of its terminal type.
EFI_DEVICE_PATH_PROTOCOL* TerminalConsolePath(const BMM_TERMINAL_DETAILS* Terminal, UINTN Kind) {
  const VENDOR_DEVICE_PATH Node = TerminalTypeNode(Kind);
  return DevPathAppendNode(Terminal->DevicePath, &Node.Header);
}

BOOLEAN MenuListsInstance(BMM_MENU* Menu, const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  for (UINTN Index = 0; Index < Menu->Count; Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Menu, Index);
    if (Entry && BootOptSamePath(ConsoleOf(Entry)->DevicePath, Instance)) return TRUE;
  }
  return FALSE;
}

// An instance of the old variable that a page lists (a device of the menu, or a known terminal) is written anew
// from the page; any other stays.
BOOLEAN PageListsInstance(BMM_MENU* Menu, const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  if (MenuListsInstance(Menu, Instance)) return TRUE;
  UINTN Kind = 0;
  UINT32 Uid = 0;
  return BmmTerminalTypeOf(Instance, &Kind, &Uid) && BmmTerminalByUid(Uid) != nullptr;
}

EFI_STATUS AppendInstance(PoolPtr<EFI_DEVICE_PATH_PROTOCOL>& Multi, const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  EFI_DEVICE_PATH_PROTOCOL* Longer = DevPathAppendInstance(Multi.Get(), Instance);
  if (!Longer) return EFI_OUT_OF_RESOURCES;
  Multi.Reset(Longer);
  return EFI_SUCCESS;
}

UINTN RowOf(const BMM_COM_ROW* Rows, UINTN Count, UINT64 Value, UINTN Otherwise) {
  for (UINTN Row = 0; Row < Count; Row++)
    if (Rows[Row].Value == Value) return Row;
  return Otherwise;
}

// The port's own path, with a UART node of its mode when the path has none.
EFI_DEVICE_PATH_PROTOCOL* TerminalPathOfPort(const EFI_DEVICE_PATH_PROTOCOL* Path, const SERIAL_IO_MODE* Mode) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node))
    if (IsUartNode(Node)) return DevPathDuplicate(Path);
  UART_DEVICE_PATH Uart{};
  Uart.Header = {MESSAGING_DEVICE_PATH, MSG_UART_DP, {UINT8(sizeof(Uart)), 0}};
  Uart.BaudRate = Mode->BaudRate;
  Uart.DataBits = UINT8(Mode->DataBits);
  Uart.Parity = UINT8(Mode->Parity);
  Uart.StopBits = UINT8(Mode->StopBits);
  return DevPathAppendNode(Path, &Uart.Header);
}

BMM_MENU* ConsoleMenuOfKind(UINTN Kind) {
  switch (Kind) {
    case BMM_CONSOLE_IN: return &BmmConInMenu;
    case BMM_CONSOLE_OUT: return &BmmConOutMenu;
    case BMM_CONSOLE_ERR: return &BmmErrOutMenu;
    default: return nullptr;
  }
}

void CopyChecks(BMM_MENU* Menu, UINT8* Chosen) {
  for (UINTN Index = 0; Index < Menu->Count && Index < BMM_SLOTS; Index++)
    Chosen[Index] = ConsoleOf(BmmMenuEntryAt(Menu, Index))->ActiveFlag;
}
}  // namespace

BOOLEAN BmmIsSerialAcpiNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return DevPathNodeType(Node) == ACPI_DEVICE_PATH && DevPathNodeSubType(Node) == ACPI_DP &&
         DevPathNodeLength(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
         MemReadUnaligned32(reinterpret_cast<const UINT8*>(Node) + offsetof(ACPI_HID_DEVICE_PATH, HID)) == PNP0501;
}

BOOLEAN BmmIsFlowControlNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Node) != MSG_VENDOR_DP ||
      DevPathNodeLength(Node) < sizeof(UART_FLOW_CONTROL_DEVICE_PATH))
    return FALSE;
  EFI_GUID Guid;
  MemCopy(&Guid, reinterpret_cast<const UINT8*>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(Guid));
  return MemGuidEqual(&Guid, &DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL);
}

BMM_TERMINAL_DETAILS* BmmTerminalByUid(UINT32 Uid) {
  for (UINTN Index = 0; Index < BmmSerialTermMenu.Count; Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(&BmmSerialTermMenu, Index);
    if (Entry && Entry->EntryNumber == Uid) return TerminalOf(Entry);
  }
  return nullptr;
}

// A serial port's path may end at its PNP0501 node, the UART's settings being the port's mode: the UART node
// then stands in the console paths only.
BOOLEAN BmmSerialUid(EFI_HANDLE Handle, UINT32* Uid) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handle);
  if (!Path) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL* Previous = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Node = Path;
  for (; !DevPathIsEnd(Node) && !IsUartNode(Node); Node = DevPathNextNode(Node)) Previous = Node;
  if (!Previous || !BmmIsSerialAcpiNode(Previous)) return FALSE;
  if (Uid) *Uid = MemReadUnaligned32(reinterpret_cast<const UINT8*>(Previous) + offsetof(ACPI_HID_DEVICE_PATH, UID));
  return TRUE;
}

void BmmSortTerminalsByUid(EFI_HANDLE* Handles, UINTN Count) {
  for (UINTN Place = 0; Place < Count; Place++) {
    UINT32 Best = 0;
    if (!BmmSerialUid(Handles[Place], &Best)) continue;
    UINTN BestAt = Place;
    for (UINTN Other = Place + 1; Other < Count; Other++) {
      UINT32 Uid = 0;
      if (BmmSerialUid(Handles[Other], &Uid) && Uid < Best) {
        Best = Uid;
        BestAt = Other;
      }
    }
    const EFI_HANDLE Swap = Handles[Place];
    Handles[Place] = Handles[BestAt];
    Handles[BestAt] = Swap;
  }
}

BOOLEAN BmmTerminalTypeOf(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* TerminalType, UINT32* Uid) {
  const EFI_DEVICE_PATH_PROTOCOL* Previous = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Last = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* BeforeUart = nullptr;
  BOOLEAN HasUart = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = DevicePath; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (!HasUart && IsUartNode(Node)) {
      HasUart = TRUE;
      BeforeUart = Previous;
    }
    Previous = Node;
    Last = Node;
  }
  if (!HasUart || !Last || !BeforeUart || !BmmIsSerialAcpiNode(BeforeUart)) return FALSE;
  const INTN Kind = TerminalKindOfNode(Last);
  if (Kind < 0) return FALSE;
  *TerminalType = UINTN(Kind);
  *Uid = MemReadUnaligned32(reinterpret_cast<const UINT8*>(BeforeUart) + offsetof(ACPI_HID_DEVICE_PATH, UID));
  return TRUE;
}

EFI_STATUS BmmLoadTerminals() {
  BmmMenuFree(&BmmSerialTermMenu);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_SERIAL_IO_PROTOCOL_GUID, nullptr, &Count,
                                                    Handles.Out())))
    return EFI_UNSUPPORTED;
  BmmSortTerminalsByUid(Handles.Get(), Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Uid = 0;
    if (!BmmSerialUid(Handles[Index], &Uid) || BmmTerminalByUid(Uid)) continue;
    EFI_SERIAL_IO_PROTOCOL* Serial = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_SERIAL_IO_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&Serial))) ||
        !Serial->Mode)
      continue;
    BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_TERMINAL);
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    BMM_TERMINAL_DETAILS* Terminal = TerminalOf(Entry);
    Entry->EntryNumber = Uid;
    Terminal->DevicePath = TerminalPathOfPort(DevPathOfHandle(Handles[Index]), Serial->Mode);
    Entry->TitleText = BootOptDevicePathToText(Terminal->DevicePath);
    if (!Terminal->DevicePath) {
      BmmMenuEntryDestroy(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    Terminal->BaudRate = Serial->Mode->BaudRate;
    Terminal->DataBits = UINT8(Serial->Mode->DataBits);
    Terminal->Parity = UINT8(Serial->Mode->Parity);
    Terminal->StopBits = UINT8(Serial->Mode->StopBits);
    UINT32 Control = 0;
    Terminal->FlowControl =
        !EFI_ERROR(Serial->GetControl(Serial, &Control)) && (Control & EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE);
    ListInsertTail(&BmmSerialTermMenu.Head, &Entry->Link);
    BmmSerialTermMenu.Count++;
  }

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ConOut(ReadPath(u"ConOut"));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ConIn(ReadPath(u"ConIn"));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ErrOut(ReadPath(u"ErrOut"));
  for (EFI_DEVICE_PATH_PROTOCOL* Console : {ConOut.Get(), ConIn.Get(), ErrOut.Get()})
    if (Console) BmmReadComAttributesFromPath(Console);

  for (UINTN Index = 0; Index < BmmSerialTermMenu.Count; Index++) {
    BMM_TERMINAL_DETAILS* Terminal = TerminalOf(BmmMenuEntryAt(&BmmSerialTermMenu, Index));
    Terminal->TermKind = Terminal->ConInMember = Terminal->ConOutMember = Terminal->ErrOutMember = 0;
    for (UINTN Kind = 0; Kind < 4; Kind++) {
      PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(TerminalConsolePath(Terminal, Kind));
      if (!Path) continue;
      const struct {
        EFI_DEVICE_PATH_PROTOCOL* Console;
        UINT8* Member;
      } Consoles[] = {{ConOut.Get(), &Terminal->ConOutMember},
                      {ConIn.Get(), &Terminal->ConInMember},
                      {ErrOut.Get(), &Terminal->ErrOutMember}};
      for (const auto& [Console, Member] : Consoles) {
        if (Console && DevPathHasInstance(Console, Path.Get())) {
          *Member = 1;
          Terminal->TermKind = UINT8(Kind);
        }
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS BmmReadComAttributesFromPath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (!DevicePath || DevPathIsEnd(DevicePath)) return EFI_SUCCESS;
  UINT32 Uid = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = DevPathNextNode(DevicePath); !DevPathIsEnd(Node);
       Node = DevPathNextNode(Node)) {
    if (BmmIsSerialAcpiNode(Node)) {
      Uid = MemReadUnaligned32(reinterpret_cast<const UINT8*>(Node) + offsetof(ACPI_HID_DEVICE_PATH, UID));
      continue;
    }
    if (!IsUartNode(Node)) continue;
    BMM_TERMINAL_DETAILS* Terminal = BmmTerminalByUid(Uid);
    if (!Terminal) return EFI_NOT_FOUND;
    const auto* Uart = reinterpret_cast<const UINT8*>(Node);
    Terminal->BaudRate = MemReadUnaligned64(Uart + offsetof(UART_DEVICE_PATH, BaudRate));
    Terminal->DataBits = Uart[offsetof(UART_DEVICE_PATH, DataBits)];
    Terminal->Parity = Uart[offsetof(UART_DEVICE_PATH, Parity)];
    Terminal->StopBits = Uart[offsetof(UART_DEVICE_PATH, StopBits)];
    const EFI_DEVICE_PATH_PROTOCOL* Next = DevPathNextNode(Node);
    const BOOLEAN HasFlowNode = !DevPathIsEnd(Next) && BmmIsFlowControlNode(Next);
    Terminal->FlowControl = HasFlowNode
                                ? UINT8(MemReadUnaligned32(reinterpret_cast<const UINT8*>(Next) +
                                                           offsetof(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap)))
                                : 0;
    AlignTerminalPath(Terminal, HasFlowNode);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BmmUpdateTerminalDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath, BOOLEAN UpdateTerminal) {
  if (!DevicePath || !*DevicePath || DevPathIsEnd(*DevicePath)) return EFI_SUCCESS;
  UINT32 Uid = 0;
  EFI_DEVICE_PATH_PROTOCOL* Node = DevPathNextNode(*DevicePath);
  while (!DevPathIsEnd(Node)) {
    if (BmmIsSerialAcpiNode(Node)) {
      Uid = MemReadUnaligned32(reinterpret_cast<const UINT8*>(Node) + offsetof(ACPI_HID_DEVICE_PATH, UID));
      Node = DevPathNextNode(Node);
      continue;
    }
    BMM_TERMINAL_DETAILS* Terminal = IsUartNode(Node) ? BmmTerminalByUid(Uid) : nullptr;
    if (!Terminal) {  // not a UART, or one that no terminal stands for
      Node = DevPathNextNode(Node);
      continue;
    }
    WriteUart(Node, Terminal);
    EFI_DEVICE_PATH_PROTOCOL* Next = DevPathNextNode(Node);
    if (!DevPathIsEnd(Next) && BmmIsFlowControlNode(Next)) {
      MemWriteUnaligned32(reinterpret_cast<UINT8*>(Next) + offsetof(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap),
                          Terminal->FlowControl);
    } else if (Terminal->FlowControl != 0) {
      const UINTN At = reinterpret_cast<UINT8*>(Node) - reinterpret_cast<UINT8*>(*DevicePath);
      EFI_DEVICE_PATH_PROTOCOL* Longer = WithFlowControlAfter(*DevicePath, Node, Terminal->FlowControl);
      if (!Longer) return EFI_OUT_OF_RESOURCES;
      PoolFree(*DevicePath);
      *DevicePath = Longer;
      Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(Longer) + At);
    }
    if (UpdateTerminal) {
      if (void* Own = FirstUartFromSecondNode(Terminal->DevicePath)) WriteUart(Own, Terminal);
      return EFI_SUCCESS;
    }
    Node = DevPathNextNode(Node);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BmmLoadConsoleMenus(UINTN Kind) {
  static constexpr const CHAR16* NAMES[] = {u"ConIn", u"ConOut", u"ErrOut"};
  static constexpr const CHAR16* DEVICE_LISTS[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev"};
  BMM_MENU* Menu = ConsoleMenuOfKind(Kind);
  if (!Menu) return EFI_UNSUPPORTED;
  const UINTN Which = Kind - BMM_CONSOLE_IN;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Console(ReadPath(NAMES[Which]));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Devices(ReadPath(DEVICE_LISTS[Which]));
  BmmMenuFree(Menu);
  if (!Devices) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL* Cursor = Devices.Get();
  while (Cursor) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Cursor, &Size));
    if (!Instance) break;
    UINTN TerminalKind = 0;
    UINT32 Uid = 0;
    if (BmmTerminalTypeOf(Instance.Get(), &TerminalKind, &Uid)) continue;  // the terminal pages handle it
    BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_CONSOLE);
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    BMM_CONSOLE_DETAILS* Details = ConsoleOf(Entry);
    Entry->EntryNumber = Menu->Count;
    Entry->TitleText = BmmDevicePathDisplayName(Instance.Get());
    if (!Entry->TitleText) Entry->TitleText = BootOptDevicePathToText(Instance.Get());
    Details->ActiveFlag = Console && DevPathHasInstance(Console.Get(), Instance.Get());
    Details->DevicePath = Instance.Release();
    ListInsertTail(&Menu->Head, &Entry->Link);
    Menu->Count++;
  }
  return EFI_SUCCESS;
}

void BmmLoadAllConsoleMenus() {
  BmmLoadConsoleMenus(BMM_CONSOLE_IN);
  BmmLoadConsoleMenus(BMM_CONSOLE_OUT);
  BmmLoadConsoleMenus(BMM_CONSOLE_ERR);
}

void BmmFreeConsoleMenus() {
  BmmMenuFree(&BmmConOutMenu);
  BmmMenuFree(&BmmConInMenu);
  BmmMenuFree(&BmmErrOutMenu);
  BmmMenuFree(&BmmSerialTermMenu);
}

EFI_STATUS BmmWriteConsoleVar(const CHAR16* Name, BMM_MENU* Menu, UINT16 FormId) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Old(ReadPath(Name));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> New;
  for (UINTN Index = 0; Index < Menu->Count; Index++) {
    BMM_CONSOLE_DETAILS* Details = ConsoleOf(BmmMenuEntryAt(Menu, Index));
    if (Details->ActiveFlag) TRY(AppendInstance(New, Details->DevicePath));
  }
  for (UINTN Index = 0; Index < BmmSerialTermMenu.Count; Index++) {
    BMM_TERMINAL_DETAILS* Terminal = TerminalOf(BmmMenuEntryAt(&BmmSerialTermMenu, Index));
    const UINT8 Member = FormId == BMM_FORM_CON_IN    ? Terminal->ConInMember
                         : FormId == BMM_FORM_CON_OUT ? Terminal->ConOutMember
                                                      : Terminal->ErrOutMember;
    if (!Member) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(TerminalConsolePath(Terminal, Terminal->TermKind));
    if (!Path) return EFI_OUT_OF_RESOURCES;
    EFI_DEVICE_PATH_PROTOCOL* Updated = Path.Release();
    const EFI_STATUS Status = BmmUpdateTerminalDevicePath(&Updated, TRUE);
    Path.Reset(Updated);
    TRY(Status);
    TRY(AppendInstance(New, Path.Get()));
  }
  // Devices that no page lists (their device list may be missing) stay where they were.
  EFI_DEVICE_PATH_PROTOCOL* Cursor = Old.Get();
  while (Cursor) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Cursor, &Size));
    if (!Instance) break;
    if (!PageListsInstance(Menu, Instance.Get())) TRY(AppendInstance(New, Instance.Get()));
  }
  if (!New) {
    const EFI_STATUS Status = BmmDeleteVariable(Name, &EFI_GLOBAL_VARIABLE);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return BootOptSetVariableOrReport(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, DevPathSize(New.Get()), New.Get());
}

EFI_STATUS BmmWriteConIn() { return BmmWriteConsoleVar(u"ConIn", &BmmConInMenu, BMM_FORM_CON_IN); }
EFI_STATUS BmmWriteConOut() { return BmmWriteConsoleVar(u"ConOut", &BmmConOutMenu, BMM_FORM_CON_OUT); }
EFI_STATUS BmmWriteErrOut() { return BmmWriteConsoleVar(u"ErrOut", &BmmErrOutMenu, BMM_FORM_ERR_OUT); }

EFI_STATUS BmmWriteConsoleMode(BMM_PRIVATE* Private) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  if (!Out) return EFI_UNSUPPORTED;
  UINTN Columns = 0, Rows = 0;
  TRY(Out->QueryMode(Out, Private->BmmData.ConOutModeSlot, &Columns, &Rows));
  SetupTextColumns = UINT32(Columns);
  SetupTextRows = UINT32(Rows);
  return EFI_SUCCESS;
}

void BmmNvDataConsoleMode(BMM_PRIVATE* Private) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  if (!Out || !Out->Mode) return;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, UINTN(Mode), &Columns, &Rows))) continue;
    if (Columns == SetupTextColumns && Rows == SetupTextRows) {
      Private->BmmData.ConOutModeSlot = UINT16(Mode);
      return;
    }
  }
}

void BmmNvDataConsoleChecks(BMM_PRIVATE* Private) { CopyChecks(&BmmConInMenu, Private->BmmData.ConInChosen); }
void BmmNvDataConOutChecks(BMM_PRIVATE* Private) { CopyChecks(&BmmConOutMenu, Private->BmmData.ConOutChosen); }
void BmmNvDataErrOutChecks(BMM_PRIVATE* Private) { CopyChecks(&BmmErrOutMenu, Private->BmmData.ErrOutChosen); }

void BmmNvDataTerminals(BMM_PRIVATE* Private) {
  BMM_DATA& Data = Private->BmmData;
  for (UINTN Index = 0; Index < BmmSerialTermMenu.Count && Index < BMM_SLOTS; Index++) {
    BMM_TERMINAL_DETAILS* Terminal = TerminalOf(BmmMenuEntryAt(&BmmSerialTermMenu, Index));
    Terminal->BaudSlot = UINT8(RowOf(BMM_BAUD_RATES, 19, Terminal->BaudRate, Terminal->BaudSlot));
    Terminal->DataBitsSlot = UINT8(RowOf(BMM_DATA_BITS, 4, Terminal->DataBits, Terminal->DataBitsSlot));
    Terminal->ParitySlot = UINT8(RowOf(BMM_PARITIES, 5, Terminal->Parity, Terminal->ParitySlot));
    Terminal->StopBitsSlot = UINT8(RowOf(BMM_STOP_BITS, 3, Terminal->StopBits, Terminal->StopBitsSlot));
    Data.TermBaudSlot[Index] = Terminal->BaudSlot;
    Data.TermDataBitsSlot[Index] = Terminal->DataBitsSlot;
    Data.TermStopBitsSlot[Index] = Terminal->StopBitsSlot;
    Data.TermParitySlot[Index] = Terminal->ParitySlot;
    Data.TermKindSlot[Index] = Terminal->TermKind;
    Data.TermFlowSlot[Index] = Terminal->FlowControl;
  }
}
