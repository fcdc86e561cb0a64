// Hot keys: Key#### binds one to three keys to a Boot#### option. Each sequence is registered with every
// extended text-input device installed after start-up, followed as the user types, and the option it selects
// waits until the front page boots it.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT64 HOTKEY_SIGNATURE = SIGNATURE_32('B', 'd', 'K', 'O');
constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 BOOT_OPTION_SUPPORT = 0x303;  // applications, keys, and sequences of up to 3 keys
constexpr UINTN KEY_OPTION_HEADER = 10;        // key data, Boot#### CRC, Boot#### number
constexpr UINTN MAX_KEYS = 3;

struct HOTKEY_RECORD {
  UINT64 Signature;
  LIST_LINK Link;
  void* NotifyHandle;
  UINT16 BootNumber;
  UINT8 KeyCount;
  UINT8 KeysMatched;
  EFI_KEY_DATA Keys[MAX_KEYS];
};

// The modifier bits of the key data and the shift states they give the first and the second record.
struct MODIFIER {
  UINT32 KeyDataBit;
  UINT32 Left;
  UINT32 Right;
};
constexpr MODIFIER MODIFIERS[] = {
    {1u << 8, EFI_LEFT_SHIFT_PRESSED, EFI_RIGHT_SHIFT_PRESSED},
    {1u << 9, EFI_LEFT_CONTROL_PRESSED, EFI_RIGHT_CONTROL_PRESSED},
    {1u << 10, EFI_LEFT_ALT_PRESSED, EFI_RIGHT_ALT_PRESSED},
    {1u << 11, EFI_LEFT_LOGO_PRESSED, EFI_RIGHT_LOGO_PRESSED},
    {1u << 12, EFI_MENU_KEY_PRESSED, EFI_MENU_KEY_PRESSED},
    {1u << 13, EFI_SYS_REQ_PRESSED, EFI_SYS_REQ_PRESSED},
};

LIST_LINK HotKeys = {&HotKeys, &HotKeys};
LIST_LINK PendingList = {&PendingList, &PendingList};
BOOT_OPTION_RECORD* Pending = nullptr;
EFI_EVENT TextInExEvent = nullptr;
void* TextInExRegistration = nullptr;

void FormatKeyName(CHAR16* Buffer, UINT16 Number) {
  const CHAR16 Digits[] = u"0123456789ABCDEF";
  const CHAR16 Name[] = {u'K',
                         u'e',
                         u'y',
                         Digits[Number >> 12],
                         Digits[(Number >> 8) & 0xF],
                         Digits[(Number >> 4) & 0xF],
                         Digits[Number & 0xF],
                         0};
  MemCopy(Buffer, Name, sizeof(Name));
}

HOTKEY_RECORD* HotKeyFromLink(LIST_LINK* Link) { return BASE_CR(Link, HOTKEY_RECORD, Link); }

BOOLEAN HotKeyParseVarName(const CHAR16* Name, UINTN NameSize, const EFI_GUID* Vendor, UINT16* Number) {
  if (!(*Vendor == EFI_GLOBAL_VARIABLE) || NameSize != 16 || Name[7] != 0) return FALSE;
  if (Name[0] != u'K' || Name[1] != u'e' || Name[2] != u'y') return FALSE;
  UINT16 Value = 0;
  for (UINTN Index = 3; Index < 7; Index++) {
    const CHAR16 C = Name[Index];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'))) return FALSE;
    Value = UINT16(Value << 4 | BootOptHexDigit(C));
  }
  *Number = Value;
  return TRUE;
}

// Ascending numbers of the Key#### variables. The walk ends at the first lasting error, keeping what it found.
UINT16* HotKeyCollectNumbers(UINTN* Count) {
  *Count = 0;
  UINTN Capacity = sizeof(CHAR16);
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed(Capacity)));
  PoolPtr<UINT16> Numbers;
  if (!Name) return nullptr;
  EFI_GUID Vendor = {};
  for (;;) {
    UINTN Size = Capacity;
    EFI_STATUS Status = LibRuntimeServices->GetNextVariableName(&Size, Name.Get(), &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      auto* Larger = static_cast<CHAR16*>(PoolAllocZeroed(Size));
      if (Larger == nullptr) break;
      MemCopy(Larger, Name.Get(), Capacity);
      Name.Reset(Larger);
      Capacity = Size;
      Status = LibRuntimeServices->GetNextVariableName(&Size, Name.Get(), &Vendor);
    }
    if (EFI_ERROR(Status)) break;
    UINT16 Number;
    if (!HotKeyParseVarName(Name.Get(), Size, &Vendor, &Number)) continue;
    auto* Grown = static_cast<UINT16*>(PoolAlloc((*Count + 1) * sizeof(UINT16)));
    if (Grown == nullptr) break;
    UINTN At = 0;
    while (At < *Count && Numbers[At] < Number) At++;
    if (At) MemCopy(Grown, Numbers.Get(), At * sizeof(UINT16));
    Grown[At] = Number;
    if (*Count > At) MemCopy(Grown + At + 1, Numbers.Get() + At, (*Count - At) * sizeof(UINT16));
    Numbers.Reset(Grown);
    (*Count)++;
  }
  return Numbers.Release();
}

UINT32 KeyCountOf(UINT32 KeyData) { return KeyData >> 30; }

BOOLEAN HotKeyOptionCrcValid(const UINT8* Option) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", MemReadUnaligned16(Option + 8));
  UINTN Size = 0;
  PoolPtr<UINT8> Boot(static_cast<UINT8*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  if (!Boot || Size == 0) return FALSE;
  UINT32 Crc = 0;
  if (EFI_ERROR(LibBootServices->CalculateCrc32(Boot.Get(), Size, &Crc))) return FALSE;
  return Crc == MemReadUnaligned32(Option + 4);
}

EFI_STATUS HotKeyAddRecord(const UINT8* Option) {
  const UINT32 KeyData = MemReadUnaligned32(Option);
  PoolPtr<HOTKEY_RECORD> Left(static_cast<HOTKEY_RECORD*>(PoolAllocZeroed(sizeof(HOTKEY_RECORD))));
  if (!Left) return EFI_OUT_OF_RESOURCES;
  Left->Signature = HOTKEY_SIGNATURE;
  Left->BootNumber = MemReadUnaligned16(Option + 8);
  Left->KeyCount = UINT8(KeyCountOf(KeyData));
  UINT32 LeftState = EFI_SHIFT_STATE_VALID, RightState = EFI_SHIFT_STATE_VALID;
  for (const MODIFIER& Modifier : MODIFIERS) {
    if ((KeyData & Modifier.KeyDataBit) == 0) continue;
    LeftState |= Modifier.Left;
    RightState |= Modifier.Right;
  }
  for (UINTN Index = 0; Index < Left->KeyCount; Index++) {
    MemCopy(&Left->Keys[Index].Key, Option + KEY_OPTION_HEADER + 4 * Index, sizeof(EFI_INPUT_KEY));
    Left->Keys[Index].KeyState.KeyShiftState = LeftState;
  }
  PoolPtr<HOTKEY_RECORD> Right;
  if (RightState != LeftState) {
    Right.Reset(static_cast<HOTKEY_RECORD*>(PoolAllocCopy(sizeof(HOTKEY_RECORD), Left.Get())));
    if (!Right) return EFI_OUT_OF_RESOURCES;
    for (UINTN Index = 0; Index < Right->KeyCount; Index++) Right->Keys[Index].KeyState.KeyShiftState = RightState;
  }
  ListInsertTail(&HotKeys, &Left.Release()->Link);
  if (Right) ListInsertTail(&HotKeys, &Right.Release()->Link);
  return EFI_SUCCESS;
}

BOOLEAN SameStroke(const EFI_KEY_DATA* Stroke, const EFI_KEY_DATA* Key) {
  if (Stroke->Key.ScanCode != Key->Key.ScanCode || Stroke->Key.UnicodeChar != Key->Key.UnicodeChar) return FALSE;
  if ((Stroke->KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) == 0) return TRUE;
  return Stroke->KeyState.KeyShiftState == Key->KeyState.KeyShiftState;
}

// Runs at TPL_CALLBACK.
void EFIAPI HotKeyTextInExNotify(EFI_EVENT Event, void* Context) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(LibBootServices->LocateHandle(ByRegisterNotify, nullptr, TextInExRegistration, &Size, &Handle))) {
      return;
    }
    void* Interface = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Interface))) {
      continue;
    }
    HotKeyRegisterOnInput(static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(Interface));
  }
}

}  // namespace

EFI_STATUS HotKeyInit() {
  const UINT32 Support = BOOT_OPTION_SUPPORT;
  LibRuntimeServices->SetVariable(u"BootOptionSupport", &EFI_GLOBAL_VARIABLE, BS_RT, sizeof(Support), &Support);
  UINTN Count = 0;
  PoolPtr<UINT16> Numbers(HotKeyCollectNumbers(&Count));
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    FormatKeyName(Name, Numbers[Index]);
    UINTN Size = 0;
    PoolPtr<UINT8> Option(static_cast<UINT8*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
    if (!Option || Size < KEY_OPTION_HEADER) continue;
    // A sequence needs at least one key, and all its keys inside the variable.
    const UINT32 Keys = KeyCountOf(MemReadUnaligned32(Option.Get()));
    if (Keys == 0 || Size < KEY_OPTION_HEADER + 4 * Keys) continue;
    if (HotKeyOptionCrcValid(Option.Get())) HotKeyAddRecord(Option.Get());
  }
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HotKeyTextInExNotify, nullptr, &TextInExEvent));
  return LibBootServices->RegisterProtocolNotify(&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, TextInExEvent,
                                                 &TextInExRegistration);
}

EFI_STATUS HotKeyRegisterOnInput(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Device) {
  for (LIST_LINK* Link = ListFirst(&HotKeys); !ListIsHead(&HotKeys, Link); Link = ListNext(&HotKeys, Link)) {
    HOTKEY_RECORD* Record = HotKeyFromLink(Link);
    for (UINTN Index = 0; Index == 0 || Index < Record->KeyCount; Index++) {
      TRY(Device->RegisterKeyNotify(Device, &Record->Keys[Index], HotKeyNotify, &Record->NotifyHandle));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HotKeyNotify(EFI_KEY_DATA* KeyData) {
  if (Pending) return EFI_SUCCESS;
  for (LIST_LINK* Link = ListFirst(&HotKeys); !ListIsHead(&HotKeys, Link); Link = ListNext(&HotKeys, Link)) {
    HOTKEY_RECORD* Record = HotKeyFromLink(Link);
    if (Record->KeysMatched >= Record->KeyCount || !SameStroke(KeyData, &Record->Keys[Record->KeysMatched])) {
      Record->KeysMatched = 0;
      continue;
    }
    if (++Record->KeysMatched < Record->KeyCount) continue;
    Record->KeysMatched = 0;
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    BootOptFormatName(Name, u"BootOrder", Record->BootNumber);
    BootOptFreeList(&PendingList);
    Pending = BootOptLoadRecord(&PendingList, Name);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HotKeyBootSelected() {
  if (Pending == nullptr) return EFI_NOT_FOUND;
  BOOT_OPTION_RECORD* Option = Pending;
  BootOptConnectDevicePath(Option->DevicePath);
  if (LibSystemTable->ConOut) LibSystemTable->ConOut->Reset(LibSystemTable->ConOut, FALSE);
  UINTN ExitDataSize = 0;
  CHAR16* ExitData = nullptr;
  const EFI_STATUS Status = BootOptBoot(Option, Option->DevicePath, &ExitDataSize, &ExitData);
  PoolFree(Option->StatusString);
  if (EFI_ERROR(Status)) {
    Option->StatusString = BdsGetString(STR_BOOT_FAILED);
    PlatformBootFailed(Option, Status, ExitData, ExitDataSize);
  } else {
    Option->StatusString = BdsGetString(STR_BOOT_SUCCEEDED);
    PlatformBootSucceeded(Option);
  }
  if (ExitData) LibBootServices->FreePool(ExitData);
  BootOptFreeList(&PendingList);
  Pending = nullptr;
  return EFI_SUCCESS;
}

void HotKeyReset() {
  BootOptFreeList(&PendingList);
  Pending = nullptr;
  while (!ListIsEmpty(&HotKeys)) {
    LIST_LINK* Link = ListFirst(&HotKeys);
    ListRemove(Link);
    PoolFree(HotKeyFromLink(Link));
  }
  if (TextInExEvent) LibBootServices->CloseEvent(TextInExEvent);
  TextInExEvent = nullptr;
}
