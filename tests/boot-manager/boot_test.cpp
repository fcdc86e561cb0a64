// The boot manager's test fixture.
#include "boot_test.h"

#include <cstring>

#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_extensions.h"
#include "firmware-core/device-path/device_path_services.h"
#include "firmware-core/hii/hii_services.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/device-path/device_path.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/hob_list.h"
#include "libraries/dxe-services/tables_events.h"
#include "uefi/device-path/device_path_utilities.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_database.h"
#include "uefi/storage/block_io.h"

namespace {
bool Missing(EFI_BOOT_SERVICES* Bs, const EFI_GUID* Protocol) {
  void* Interface = nullptr;
  return EFI_ERROR(Bs->LocateProtocol(Protocol, nullptr, &Interface));
}
}  // namespace

void BootTest::SetUp() {
  CoreTest::SetUp();
  if (HasFatalFailure()) return;
  BootServicesTableInit(CoreImage(), St());
  RuntimeServicesTableInit(CoreImage(), St());
  // The core's own services, where this core does not install them yet.
  UINTN Size = 0;
  if (St()->RuntimeServices->GetVariable(u"Probe", &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr) == EFI_UNSUPPORTED) {
    ASSERT_EQ(VariableServicesInstall(St()), EFI_SUCCESS);
  }
  if (Missing(Bs(), &EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID)) ASSERT_EQ(DevicePathServicesInstall(St()), EFI_SUCCESS);
  if (Missing(Bs(), &EFI_HII_DATABASE_PROTOCOL_GUID)) {
    ASSERT_EQ(HiiServicesInstall(St()), EFI_SUCCESS);
    InstalledHii_ = true;
  }
  ForgetLeaks();

  DevPathSupportInit(CoreImage(), St());
  HiiProtocolsInit(CoreImage(), St());
  DxeServicesTableInit(CoreImage(), St());
  HobListInit(CoreImage(), St());
  BootOptStringsInit(CoreImage(), St());
  BdsRegisterStrings();
  BdsFontPackageForget();
  BdsRegisterFontPackage();
  BootOptEnumerationReset();
  Start_ = CoreCensus();
}

void BootTest::RebaseCensus() { Start_ = CoreCensus(); }

struct FAKE_BLOCK_DEVICE {
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
};

EFI_HANDLE BootTest::AddDisk(const Bytes& Path, bool Removable) {
  auto Disk = std::make_shared<FAKE_BLOCK_DEVICE>();
  Disk->Media.RemovableMedia = Removable;
  Disk->Media.MediaPresent = TRUE;
  Disk->Media.BlockSize = 512;
  Disk->BlockIo.Media = &Disk->Media;
  EFI_HANDLE Handle = NewHandleWithPath(Path);
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk->BlockIo, nullptr),
            EFI_SUCCESS);
  Disks_.push_back(Disk);
  return Handle;
}

void BootTest::TearDown() {
  for (Bytes* Path : Paths_) delete Path;
  if (CheckCensus_ && !HasFatalFailure()) {
    const CORE_CENSUS Now = CoreCensus();
    EXPECT_EQ(Now.PoolBlocks, Start_.PoolBlocks) << "pool blocks left allocated";
    EXPECT_EQ(Now.Events, Start_.Events) << "events left open";
  }
  if (InstalledHii_) HiiServicesRemove();
  CoreTest::TearDown();
}

void BootTest::SetVar(const std::u16string& Name, const Bytes& Value, UINT32 Attributes) {
  ASSERT_EQ(St()->RuntimeServices->SetVariable(Name.c_str(), &EFI_GLOBAL_VARIABLE, Attributes, Value.size(),
                                               const_cast<UINT8*>(Value.data())),
            EFI_SUCCESS);
}

void BootTest::DeleteVar(const std::u16string& Name) {
  St()->RuntimeServices->SetVariable(Name.c_str(), &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
}

bool BootTest::HasVar(const std::u16string& Name) {
  UINTN Size = 0;
  return St()->RuntimeServices->GetVariable(Name.c_str(), &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr) ==
         EFI_BUFFER_TOO_SMALL;
}

Bytes BootTest::GetVar(const std::u16string& Name, const EFI_GUID* Guid) {
  if (Guid == nullptr) Guid = &EFI_GLOBAL_VARIABLE;
  UINTN Size = 0;
  if (St()->RuntimeServices->GetVariable(Name.c_str(), Guid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  Bytes Value(Size);
  EXPECT_EQ(St()->RuntimeServices->GetVariable(Name.c_str(), Guid, nullptr, &Size, Value.data()), EFI_SUCCESS);
  return Value;
}

std::vector<UINT16> BootTest::GetOrder(const std::u16string& Name) {
  const Bytes Value = GetVar(Name);
  std::vector<UINT16> Order(Value.size() / 2);
  if (!Order.empty()) std::memcpy(Order.data(), Value.data(), Order.size() * 2);
  return Order;
}

void BootTest::SetOrder(const std::vector<UINT16>& Order, const std::u16string& Name) {
  Bytes Value(Order.size() * 2);
  if (!Order.empty()) std::memcpy(Value.data(), Order.data(), Value.size());
  SetVar(Name, Value);
}

std::u16string BootTest::Description(UINT16 Number) {
  const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Text = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) Text += Digits[(Number >> Shift) & 0xF];
  const Bytes Value = GetVar(Text);
  std::u16string Result;
  for (size_t Offset = 6; Offset + 1 < Value.size(); Offset += 2) {
    const char16_t C = char16_t(Value[Offset] | Value[Offset + 1] << 8);
    if (C == 0) break;
    Result += C;
  }
  return Result;
}

EFI_HANDLE BootTest::NewHandleWithPath(const Bytes& Path) {
  Bytes* Kept = new Bytes(Path);
  Paths_.push_back(Kept);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Kept->data(), nullptr),
            EFI_SUCCESS);
  return Handle;
}

Bytes Node(UINT8 Type, UINT8 SubType, const Bytes& Body) {
  const UINTN Length = Body.size() + 4;
  Bytes Result = {Type, SubType, UINT8(Length), UINT8(Length >> 8)};
  Result.insert(Result.end(), Body.begin(), Body.end());
  return Result;
}

Bytes EndNode() { return {0x7F, 0xFF, 4, 0}; }

Bytes PathOf(std::initializer_list<Bytes> Nodes) {
  Bytes Result;
  for (const Bytes& Part : Nodes) Result.insert(Result.end(), Part.begin(), Part.end());
  const Bytes End = EndNode();
  Result.insert(Result.end(), End.begin(), End.end());
  return Result;
}

Bytes PciRootNode() { return Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
Bytes PciNode(UINT8 Device, UINT8 Function) { return Node(1, 1, {Function, Device}); }
Bytes SataNode(UINT16 Port) { return Node(3, 0x12, {UINT8(Port), UINT8(Port >> 8), 0xFF, 0xFF, 0, 0}); }

Bytes FileNode(const std::u16string& Name) {
  Bytes Body;
  for (char16_t C : Name) Body.insert(Body.end(), {UINT8(C), UINT8(C >> 8)});
  Body.insert(Body.end(), {0, 0});
  return Node(4, 4, Body);
}

Bytes LoadOption(UINT32 Attributes, const std::u16string& Description, const Bytes& Paths, const Bytes& Optional) {
  Bytes Result = {UINT8(Attributes),       UINT8(Attributes >> 8), UINT8(Attributes >> 16),
                  UINT8(Attributes >> 24), UINT8(Paths.size()),    UINT8(Paths.size() >> 8)};
  for (char16_t C : Description) Result.insert(Result.end(), {UINT8(C), UINT8(C >> 8)});
  Result.insert(Result.end(), {0, 0});
  Result.insert(Result.end(), Paths.begin(), Paths.end());
  Result.insert(Result.end(), Optional.begin(), Optional.end());
  return Result;
}
