// Console marks from the console variables.
#include "firmware-core/console/console_marks.h"

#include "firmware-core/console/splitter.h"
#include "firmware-core/device-path/device_path_services.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "tolv/console_devices.h"
#include "uefi/global_variable.h"

namespace {
struct CONSOLE_MARK {
  UINT8 Role;
  const CHAR16* Variable;
  const CHAR16* Available;  // the devices that could serve, from which the setup pages let the user choose
  const EFI_GUID* Mark;
  EFI_STATUS (*Leave)(EFI_HANDLE Handle);
};
constexpr CONSOLE_MARK MARKS[] = {
    {CONSOLE_ROLE_INPUT, u"ConIn", u"ConInDev", &EFI_CONSOLE_IN_DEVICE_GUID, ConSplitterInputRemove},
    {CONSOLE_ROLE_OUTPUT, u"ConOut", u"ConOutDev", &EFI_CONSOLE_OUT_DEVICE_GUID, ConSplitterOutputRemove},
    {CONSOLE_ROLE_ERROR, u"ErrOut", u"ErrOutDev", &EFI_STANDARD_ERROR_DEVICE_GUID, ConSplitterErrorRemove},
};
constexpr UINT32 AVAILABLE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// How a walk over the instances of a multi-instance path ended.
enum class INSTANCES_WALK { Stopped, Whole, Damaged };

// Calls Visit(Instance, InstanceSize) for each instance of the multi-instance path Value (Size bytes), without its
// end node, until Visit returns true (Stopped). Every node header must lie inside Value; a walk that meets an
// end-entire node ending Value exactly is Whole, any other end is Damaged.
template <typename VISIT>
INSTANCES_WALK InstancesWalk(const UINT8* Value, UINTN Size, VISIT&& Visit) {
  UINTN Start = 0;
  for (UINTN Offset = 0; Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Size;) {
    const UINT16 Length = UINT16(Value[Offset + 2] | Value[Offset + 3] << 8);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Size - Offset) return INSTANCES_WALK::Damaged;
    if (Value[Offset] == END_DEVICE_PATH_TYPE) {
      if (Visit(Value + Start, Offset - Start)) return INSTANCES_WALK::Stopped;
      if (Value[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
        return Offset + Length == Size ? INSTANCES_WALK::Whole : INSTANCES_WALK::Damaged;
      Start = Offset + Length;
    }
    Offset += Length;
  }
  return INSTANCES_WALK::Damaged;
}

// Whether Prefix (an instance without its end node, PrefixSize bytes) is Path's first whole nodes. Path (without
// its end node, PathSize bytes) is our own, well formed.
bool NodePrefix(const UINT8* Prefix, UINTN PrefixSize, const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN PathSize) {
  if (PrefixSize > PathSize || MemCompare(Prefix, Path, PrefixSize) != 0) return false;
  // The prefix must end where one of Path's nodes ends.
  const auto* Bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN Offset = 0;
  while (Offset < PrefixSize) {
    const UINT16 Length = UINT16(Bytes[Offset + 2] | Bytes[Offset + 3] << 8);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
    Offset += Length;
  }
  return Offset == PrefixSize;
}

bool VariableNames(EFI_SYSTEM_TABLE* SystemTable, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  EFI_RUNTIME_SERVICES* Runtime = SystemTable->RuntimeServices;
  if (!Runtime || !Runtime->GetVariable) return true;
  UINTN Size = 0;
  const EFI_STATUS Status =
      Runtime->GetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) return true;
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) return false;
  PoolPtr<UINT8> Value(static_cast<UINT8*>(PoolAlloc(Size)));
  if (!Value) return false;
  if (EFI_ERROR(Runtime->GetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, nullptr, &Size, Value.Get())))
    return false;
  return ConsolePathNamed(Value.Get(), Size, Path);
}

// Whether the multi-instance path Value (Size bytes) is well formed and ends in an end-entire node; *Listed
// tells whether one of its instances is exactly Path's first PathSize bytes (its nodes without the end node).
bool WellFormedList(const UINT8* Value, UINTN Size, const void* Path, UINTN PathSize, bool* Listed) {
  *Listed = false;
  return InstancesWalk(Value, Size, [&](const UINT8* Instance, UINTN InstanceSize) {
           *Listed = *Listed || (InstanceSize == PathSize && MemCompare(Instance, Path, PathSize) == 0);
           return false;
         }) == INSTANCES_WALK::Whole;
}

// Adds Path as an instance of the volatile list Name, unless it is there already. A damaged list is replaced.
void AvailableAdd(EFI_RUNTIME_SERVICES* Runtime, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN PathSize = DevicePathValidSize(Path);
  if (PathSize == 0) return;
  const UINTN Nodes = PathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN Size = 0;
  PoolPtr<UINT8> Old;
  if (Runtime->GetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr) ==
      EFI_BUFFER_TOO_SMALL) {
    Old.Reset(static_cast<UINT8*>(PoolAlloc(Size)));
    if (!Old ||
        EFI_ERROR(Runtime->GetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, nullptr, &Size, Old.Get())))
      return;
  }
  bool Listed = false;
  if (!Old || !WellFormedList(Old.Get(), Size, Path, Nodes, &Listed)) Size = 0;
  if (Listed) return;
  PoolPtr<UINT8> New(static_cast<UINT8*>(PoolAlloc(Size + PathSize)));
  if (!New) return;
  if (Size != 0) {
    MemCopy(New.Get(), Old.Get(), Size);
    New.Get()[Size - sizeof(EFI_DEVICE_PATH_PROTOCOL) + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  }
  MemCopy(New.Get() + Size, Path, PathSize);
  Runtime->SetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), AVAILABLE_ATTRIBUTES,
                       Size + PathSize, New.Get());
}
}  // namespace

bool ConsolePathNamed(const void* Value, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN PathSize = DevicePathValidSize(Path);
  if (PathSize == 0) return false;
  const UINTN MeaningfulSize = PathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return InstancesWalk(static_cast<const UINT8*>(Value), Size, [&](const UINT8* Instance, UINTN InstanceSize) {
           return InstanceSize > 0 && NodePrefix(Instance, InstanceSize, Path, MeaningfulSize);
         }) == INSTANCES_WALK::Stopped;
}

UINT8 ConsoleMarksAdd(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL* Path,
                      UINT8 Roles) {
  UINT8 Marked = 0;
  EFI_RUNTIME_SERVICES* Runtime = SystemTable->RuntimeServices;
  for (const auto& Mark : MARKS) {
    if ((Roles & Mark.Role) && Runtime && Runtime->GetVariable && Runtime->SetVariable)
      AvailableAdd(Runtime, Mark.Available, Path);
    if (!(Roles & Mark.Role) || !VariableNames(SystemTable, Mark.Variable, Path)) continue;
    if (!EFI_ERROR(SystemTable->BootServices->InstallProtocolInterface(&Handle, const_cast<EFI_GUID*>(Mark.Mark),
                                                                       EFI_NATIVE_INTERFACE, nullptr))) {
      Marked |= Mark.Role;
    }
  }
  return Marked;
}

void ConsoleMarksRemove(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle, UINT8 Marked) {
  for (const auto& Mark : MARKS) {
    if (!(Marked & Mark.Role)) continue;
    Mark.Leave(Handle);
    Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID*>(Mark.Mark), nullptr);
  }
}
