#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/services/services.h"
#include "libraries/dxe-services/acpi_timer_dxe.h"
#include "libraries/dxe-services/fv_sections.h"
#include "libraries/dxe-services/hob_list.h"
#include "libraries/dxe-services/pcd_client.h"
#include "libraries/dxe-services/status_code.h"
#include "libraries/dxe-services/tables_events.h"
#include "pi/firmware_volume2.h"
#include "support/fake_boot_services.h"
#include "support/fake_machine.h"
#include "uefi/images/loaded_image.h"

// This test program is the image: its caller id.
extern const EFI_GUID IMAGE_CALLER_ID_GUID = {
    0x2a5f5020, 0x320c, 0x4c06, {0x87, 0x64, 0xac, 0xa7, 0xde, 0x4c, 0x6d, 0x58}};

namespace {

std::vector<std::string> Calls;

// --- PCD client ----------------------------------------------------------------------------------------------

UINT16 EFIAPI Get16(UINTN Token) { return Token == 2 ? 0x29C0 : UINT16(Token); }
EFI_STATUS EFIAPI Set64(UINTN Token, UINT64 Value) {
  Calls.push_back("Set64 " + std::to_string(Token) + " " + std::to_string(Value));
  return EFI_DEVICE_ERROR;
}

// The client keeps the protocol it found for the image's life.
PCD_TOKEN_PROTOCOL Pcd{};

TEST(PcdClient, LocatesTheProtocolOnceAndForwardsEveryCall) {
  FakeBootServices Services;
  Pcd.Get16 = Get16;
  Pcd.Set64 = Set64;
  EXPECT_EQ(PcdClientGetU16(6), 0) << "no protocol yet: 0";
  EXPECT_EQ(PcdClientSetBool(7, TRUE), EFI_NOT_FOUND);
  Services.Protocols[PCD_TOKEN_PROTOCOL_GUID] = &Pcd;
  EXPECT_EQ(PcdClientGetU16(6), 6);
  Services.Protocols.clear();
  EXPECT_EQ(PcdClientProtocol(), &Pcd) << "kept from the first lookup";
  Calls.clear();
  EXPECT_EQ(PcdClientSetU64(12, 99), 99u) << "the value given, whatever the member answers";
  EXPECT_EQ(Calls, (std::vector<std::string>{"Set64 12 99"}));
}

TEST(AcpiTimerInit, TakesTheChipsetFromTheHostBridgeToken) {
  FakeBootServices Services;
  FakeMachine& Machine = FakeMachine::Reset();
  auto& Pm = Machine.PciConfig(0, 0x1F, 0);
  Pm[0x40] = 0x01;
  Pm[0x41] = 0x06;
  ASSERT_NE(PcdClientProtocol(), nullptr) << "the protocol of the previous test, kept";
  EXPECT_EQ(AcpiTimerInit(nullptr, &Services.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(AcpiTimerPort, 0x608u);
  EXPECT_EQ(Pm[0x44], 0) << "the DXE constructor enables nothing";
}

// --- Status codes ----------------------------------------------------------------------------------------------

struct REPORTED {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  std::vector<UINT8> Record;
};
std::vector<REPORTED> Reports;

EFI_STATUS EFIAPI Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                         const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  REPORTED Entry{Type, Value, Instance, *CallerId, {}};
  if (Data != nullptr) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(Data);
    Entry.Record.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
  }
  Reports.push_back(Entry);
  return EFI_SUCCESS;
}

// Kept by the library once found, like the PCD protocol.
EFI_STATUS_CODE_RUNTIME_PROTOCOL Protocol = {Report};

TEST(StatusCode, ReportsOnlyEnabledClassesThroughTheProtocol) {
  FakeBootServices Services;
  Reports.clear();
  EXPECT_EQ(StatusCodeReport(EFI_PROGRESS_CODE, 0x03051005), EFI_UNSUPPORTED) << "no protocol";
  Services.Protocols[EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID] = &Protocol;
  EXPECT_EQ(StatusCodeReport(EFI_PROGRESS_CODE, 0x03051005), EFI_SUCCESS);
  EXPECT_EQ(StatusCodeReport(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058002), EFI_SUCCESS);
  EXPECT_EQ(StatusCodeReport(4, 1), EFI_UNSUPPORTED) << "no such class";
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[0].CallerId, IMAGE_CALLER_ID_GUID);
  EXPECT_EQ(Reports[0].Instance, 0u);
  EXPECT_TRUE(Reports[0].Record.empty());
}

TEST(StatusCode, DataGoesBehindAHeaderFromPoolOrTheStack) {
  FakeBootServices Services;
  Services.Protocols[EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID] = &Protocol;
  Reports.clear();
  const UINT8 Data[3] = {7, 8, 9};
  constexpr EFI_GUID Caller = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(StatusCodeReportWithData(EFI_ERROR_CODE, 0x03058002, 5, &Caller, nullptr, Data, 3), EFI_SUCCESS);
  ASSERT_EQ(Reports.size(), 1u);
  EFI_STATUS_CODE_DATA Header;
  std::memcpy(&Header, Reports[0].Record.data(), sizeof(Header));
  EXPECT_EQ(Header.HeaderSize, 20);
  EXPECT_EQ(Header.Size, 3);
  EXPECT_EQ(Header.Type, EFI_STATUS_CODE_SPECIFIC_DATA_GUID);
  EXPECT_EQ(Reports[0].Record[22], 9);
  EXPECT_EQ(Reports[0].CallerId, Caller);
  EXPECT_EQ(Services.PoolTypes.size(), 1u) << "pool at this TPL";
  EXPECT_EQ(Services.LiveBlocks(), 0u);

  // Above TPL_NOTIFY only the stack buffer serves.
  Services.Tpl = TPL_HIGH_LEVEL;
  std::vector<UINT8> Big(493, 1);
  EXPECT_EQ(StatusCodeReportWithData(EFI_ERROR_CODE, 1, 0, nullptr, nullptr, Big.data(), 493), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(StatusCodeReportWithData(EFI_ERROR_CODE, 1, 0, nullptr, nullptr, Big.data(), 492), EFI_SUCCESS);
  EXPECT_EQ(Services.PoolTypes.size(), 1u);
  EXPECT_EQ(Reports.back().CallerId, IMAGE_CALLER_ID_GUID) << "the image's id when none is given";
  Services.Tpl = TPL_APPLICATION;

  std::vector<UINT8> Huge(0x10000);
  EXPECT_EQ(StatusCodeReportWithData(EFI_ERROR_CODE, 1, 0, nullptr, nullptr, Huge.data(), Huge.size()),
            EFI_INVALID_PARAMETER)
      << "more than the header's 16-bit size can state";
  Services.BootServices.FreePool = nullptr;
  EXPECT_EQ(StatusCodeReportWithData(EFI_ERROR_CODE, 1, 0, nullptr, nullptr, Data, 3), EFI_UNSUPPORTED);
}

// --- HOB list and configuration tables -----------------------------------------------------------------------

struct HobListBuilder {
  alignas(8) std::vector<UINT8> Bytes;
  void Add(UINT16 Type, UINT16 Length, const EFI_GUID* Name = nullptr) {
    const UINTN At = Bytes.size();
    Bytes.resize(At + Length);
    EFI_HOB_GENERIC_HEADER Header = {Type, Length, 0};
    std::memcpy(Bytes.data() + At, &Header, sizeof(Header));
    if (Name != nullptr) std::memcpy(Bytes.data() + At + 8, Name, sizeof(*Name));
  }
};

constexpr EFI_GUID FIRST = {0xA, 0, 0, {}}, SECOND = {0xB, 0, 0, {}};

TEST(HobList, FindsHobsByTypeAndNameFromTheConfigurationTable) {
  FakeBootServices Services;
  HobListBuilder List;
  List.Add(EFI_HOB_TYPE_HANDOFF, 56);
  List.Bytes[12] = 0x11;  // boot mode: S3 resume
  List.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &SECOND);
  List.Add(EFI_HOB_TYPE_CPU, 16);
  List.Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &FIRST);
  List.Add(EFI_HOB_TYPE_GUID_EXTENSION, 40, &SECOND);
  List.Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  EFI_CONFIGURATION_TABLE Tables[] = {{EFI_DXE_SERVICES_TABLE_GUID, &Services}, {EFI_HOB_LIST_GUID, List.Bytes.data()}};
  Services.SystemTable.NumberOfTableEntries = 2;
  Services.SystemTable.ConfigurationTable = Tables;

  EXPECT_EQ(HobListInit(nullptr, &Services.SystemTable), EFI_SUCCESS);
  ASSERT_EQ(HobListHead(), List.Bytes.data());
  EXPECT_EQ(HobGetBootMode(), 0x11u);
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_CPU, HobListHead()), List.Bytes.data() + 88);
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_FV, HobListHead()), nullptr);
  EFI_HOB_GUID_TYPE* Second = HobFirstGuid(&SECOND);
  ASSERT_EQ(reinterpret_cast<UINT8*>(Second), List.Bytes.data() + 56);
  EFI_HOB_GUID_TYPE* Next = HobNextGuid(&SECOND, reinterpret_cast<UINT8*>(Second) + Second->Header.HobLength);
  EXPECT_EQ(reinterpret_cast<UINT8*>(Next), List.Bytes.data() + 128);
  EXPECT_EQ(reinterpret_cast<UINT8*>(HobFirstGuid(&FIRST)), List.Bytes.data() + 104);

  EXPECT_EQ(DxeServicesTableInit(nullptr, &Services.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(static_cast<void*>(LibDxeServices), &Services);
  void* Table = &Services;
  EXPECT_EQ(SysConfigTableLookup(&FIRST, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

TEST(HobList, StopsAtAHobTooShortToStepOver) {
  FakeBootServices Services;
  HobListBuilder List;
  List.Add(EFI_HOB_TYPE_HANDOFF, 56);
  List.Add(EFI_HOB_TYPE_GUID_EXTENSION, 8);  // too short for a name: a GUID search ends here
  List.Add(EFI_HOB_TYPE_CPU, 0);             // would walk in place for ever
  List.Add(EFI_HOB_TYPE_GUID_EXTENSION, 24, &FIRST);
  List.Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  EXPECT_EQ(HobNextGuid(&FIRST, List.Bytes.data()), nullptr);
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_FV, List.Bytes.data()), nullptr);
}

// --- Events and the TPL ---------------------------------------------------------------------------------------

int TheEvent;

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY, void*, EFI_EVENT* Event) {
  Calls.push_back("CreateEvent " + std::to_string(Type) + " " + std::to_string(Tpl));
  *Event = &TheEvent;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const void*, const EFI_GUID* Group,
                                EFI_EVENT* Event) {
  Calls.push_back(std::string("CreateEventEx ") +
                  (*Group == EFI_EVENT_GROUP_READY_TO_BOOT ? "ready-to-boot" : "other") +
                  (Notify == EventEmptyNotify ? " empty" : " own"));
  *Event = &TheEvent;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID*, EFI_EVENT Event, void**) {
  Calls.push_back("Register");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT) {
  Calls.push_back("Signal");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT) {
  Calls.push_back("Close");
  return EFI_SUCCESS;
}
void EFIAPI OwnNotify(EFI_EVENT, void*) {}

TEST(Events, CreateRegisterAndSignalInOrder) {
  FakeBootServices Services;
  Services.BootServices.CreateEvent = CreateEvent;
  Services.BootServices.CreateEventEx = CreateEventEx;
  Services.BootServices.RegisterProtocolNotify = RegisterProtocolNotify;
  Services.BootServices.SignalEvent = SignalEvent;
  Services.BootServices.CloseEvent = CloseEvent;
  Calls.clear();
  void* Registration;
  EXPECT_EQ(EventCreateProtocolNotify(&FIRST, TPL_CALLBACK, OwnNotify, nullptr, &Registration), &TheEvent);
  EXPECT_EQ(Calls, (std::vector<std::string>{"CreateEvent 512 8", "Register", "Signal"}));

  Calls.clear();
  EFI_EVENT Event;
  EXPECT_EQ(EventCreateReadyToBoot(TPL_CALLBACK, OwnNotify, nullptr, &Event), EFI_SUCCESS);
  EventSignalReadyToBoot();
  EXPECT_EQ(Calls, (std::vector<std::string>{"CreateEventEx ready-to-boot own", "CreateEventEx ready-to-boot empty",
                                             "Signal", "Close"}));
  Services.SystemTable.Hdr.Revision = 0x0001000A;
  EXPECT_EQ(EventCreateLegacyBoot(TPL_CALLBACK, nullptr, nullptr, &Event), EFI_UNSUPPORTED) << "before UEFI 2.0";

  Services.Tpl = TPL_CALLBACK;
  EXPECT_EQ(CurrentTpl(), TPL_CALLBACK);
  EXPECT_EQ(Services.Tpl, TPL_CALLBACK);
}

// --- Firmware-volume sections -----------------------------------------------------------------------------------

int OwnVolume, OtherVolume, NoVolume, Image;
std::vector<std::string> Reads;

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID*, EFI_SECTION_TYPE Type, UINTN,
                              void** Buffer, UINTN* Size, UINT32*) {
  const bool Other = This->ParentHandle == &OtherVolume;
  Reads.push_back(std::string(Other ? "other " : "own ") + std::to_string(Type));
  if (!Other || Type != EFI_SECTION_PE32) return EFI_NOT_FOUND;
  LibBootServices->AllocatePool(EfiBootServicesData, 4, Buffer);
  *Size = 4;
  return EFI_SUCCESS;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL OwnFv, OtherFv;
EFI_LOADED_IMAGE_PROTOCOL Loaded;

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface) {
  if (Handle == &Image && *Protocol == EFI_LOADED_IMAGE_PROTOCOL_GUID)
    *Interface = &Loaded;
  else if (Handle == &OwnVolume && *Protocol == EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)
    *Interface = &OwnFv;
  else if (Handle == &OtherVolume && *Protocol == EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)
    *Interface = &OtherFv;
  else
    return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, void*, UINTN* Count,
                                     EFI_HANDLE** Handles) {
  void* Buffer;
  LibBootServices->AllocatePool(EfiBootServicesData, 2 * sizeof(EFI_HANDLE), &Buffer);
  *Handles = static_cast<EFI_HANDLE*>(Buffer);
  (*Handles)[0] = &OwnVolume;
  (*Handles)[1] = &OtherVolume;
  *Count = 2;
  return EFI_SUCCESS;
}

TEST(FvSections, TriesTheImagesVolumeThenTheOthersAndTeAsPe32) {
  FakeBootServices Services;
  Services.BootServices.HandleProtocol = HandleProtocol;
  Services.BootServices.LocateHandleBuffer = LocateHandleBuffer;
  LibImageHandle = &Image;
  Loaded.DeviceHandle = &OwnVolume;
  OwnFv.ReadSection = OtherFv.ReadSection = ReadSection;
  OwnFv.ParentHandle = &OwnVolume;
  OtherFv.ParentHandle = &OtherVolume;
  Reads.clear();

  void* Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(FvReadSectionAnyFv(&FIRST, EFI_SECTION_TE, 0, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Reads, (std::vector<std::string>{"own 18", "own 16", "other 18", "other 16"}))
      << "the image's volume once, not again among the others";
  EXPECT_EQ(Size, 4u);
  LibBootServices->FreePool(Buffer);

  EXPECT_EQ(FvReadSection(&NoVolume, &FIRST, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(FvReadSectionAnyFv(&FIRST, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Services.LiveBlocks(), 0u) << "the handle buffers are freed";
  LibImageHandle = nullptr;
}

}  // namespace
