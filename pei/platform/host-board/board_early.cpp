// HostBoardEarly's main flow: one pass, before permanent memory exists; no step stops start-up.
#include "foundation/machine/port_io.h"
#include "foundation/machine/seam.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/pei-services/pei_library.h"
#include "libraries/processor/bit_field.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/pci_config.h"
#include "libraries/processor/port_access.h"
#include "pei/platform/host-board/host_board_early.h"
#include "pei/platform/host-board/mtrr.h"
#include "pi/ppis.h"
#include "tolv/guids.h"
#include "tolv/pcd_tokens.h"

// Works out what machine this is and passes the result on as HOBs, PPIs, PCDs and programmed
// registers. BoardEarlyMain runs the steps in an order that matters, because they communicate
// through HostBoard: boot mode, S3 support, address width and host-bridge ID must be set before
// the steps that read them. RAM sizes are not stored there but read again from CMOS where needed.
// An S3 resume skips the steps that describe memory and volumes, yet still sets up permanent
// memory and the board registers.
HOST_BOARD_STATE HostBoard;

namespace {
constexpr UINT64 SIZE_1M = 0x100000;
constexpr UINT64 SIZE_4G = 0x100000000ULL;
constexpr UINT64 SIZE_64M = 0x4000000;
constexpr UINT32 TESTED_MEMORY = 0x3C07;
constexpr UINT32 UNTESTED_MEMORY = 0x3C03;
constexpr UINT32 MMIO_ATTRIBUTES = 0x407;
constexpr UINT32 IO_ATTRIBUTES = 0x3;
constexpr UINT8 CMOS_SHUTDOWN_STATUS = 0x0F;
constexpr UINT8 CMOS_S3_RESUME = 0xFE;
constexpr UINTN RUNTIME_BUFFER_PAGES = 32;

// Bus, device, function and register start at bits 20, 15, 12 and 0: device 0x1F, register 0x40
// gives 0xF8040.
constexpr UINT64 PciAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return UINT64(Bus) << 20 | UINT64(Device) << 15 | UINT64(Function) << 12 | Register;
}

// The power-management function of each host bridge: its command, PM base and enable registers.
struct PM_BLOCK {
  UINT16 HostBridge;
  UINT64 Command, PmBase, Enable;
  UINT8 EnableMask;
};
constexpr PM_BLOCK PM_BLOCKS[] = {
    {HOST_BRIDGE_I440FX, PciAddress(0, 1, 3, 0x04), PciAddress(0, 1, 3, 0x40), PciAddress(0, 1, 3, 0x80), 0x01},
    {HOST_BRIDGE_Q35, PciAddress(0, 0x1F, 0, 0x04), PciAddress(0, 0x1F, 0, 0x40), PciAddress(0, 0x1F, 0, 0x44), 0x80},
};
constexpr UINT64 Q35_RCBA = PciAddress(0, 0x1F, 0, 0xF0);
// The address is the 0xFED1C000 range that BoardMemMapInit declares as MMIO, and the low bit
// enables it; the two places must change together.
constexpr UINT32 Q35_RCBA_VALUE = 0xFED1C001;

constexpr MEMORY_TYPE_INFORMATION DEFAULT_MEMORY_TYPES[] = {
    {EfiACPIMemoryNVS, 4},        {EfiACPIReclaimMemory, 8},  {EfiReservedMemoryType, 4},  {EfiRuntimeServicesData, 36},
    {EfiRuntimeServicesCode, 48}, {EfiBootServicesCode, 384}, {EfiBootServicesData, 3840}, {EfiMaxMemoryType, 0},
};
static_assert(sizeof(DEFAULT_MEMORY_TYPES) == 64);

const EFI_PEI_PPI_DESCRIPTOR MasterBootMode = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                               &EFI_PEI_MASTER_BOOT_MODE_PPI_GUID, nullptr};

bool IsS3Resume() { return HostBoard.CurrentBootMode == BOOT_ON_S3_RESUME; }

void AddResource(UINT32 Type, UINT32 Attributes, UINT64 Base, UINT64 Size) {
  PeiHobBuildResource(Type, Attributes, Base, Size);
}
}  // namespace

// The index written to port 0x70 selects the byte that port 0x71 then returns, so nothing may
// touch 0x70 in between.
UINT8 CmosRead8(UINT8 Index) {
  IoPortOut8(0x70, Index);
  return IoPortIn8(0x71);
}

UINT8 CmosWrite8(UINT8 Index, UINT8 Value) {
  IoPortOut8(0x70, Index);
  IoPortOut8(0x71, Value);
  return Value;
}

// CMOS 0x34 and 0x35 count 64 KiB blocks above 16 MiB. A count of 0x700 gives 0x7000000 +
// 0x1000000 = 0x8000000, or 128 MiB.
UINT32 BoardLowRamSize() {
  const UINT32 Blocks = UINT32(CmosRead8(0x35)) << 8 | CmosRead8(0x34);
  return Blocks * 0x10000 + 16 * 0x100000;
}

// Three CMOS bytes count the 64 KiB blocks above 4 GiB; 0x4000 blocks are 1 GiB, and zero means no
// high RAM.
UINT64 BoardHighRamSize() {
  const UINT64 Blocks = UINT64(CmosRead8(0x5D)) << 16 | UINT64(CmosRead8(0x5C)) << 8 | CmosRead8(0x5B);
  return Blocks * 0x10000;
}

void BoardAddTestedMemory(UINT64 Base, UINT64 Size) {
  AddResource(EFI_RESOURCE_SYSTEM_MEMORY, TESTED_MEMORY, Base, Size);
}
void BoardAddUntestedMemory(UINT64 Base, UINT64 Size) {
  AddResource(EFI_RESOURCE_SYSTEM_MEMORY, UNTESTED_MEMORY, Base, Size);
}
void BoardAddMmioRange(UINT64 Base, UINT64 Size) {
  AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, MMIO_ATTRIBUTES, Base, Size);
}
void BoardAddReservedRange(UINT64 Base, UINT64 Size, BOOLEAN Cacheable) {
  AddResource(EFI_RESOURCE_MEMORY_RESERVED, Cacheable ? TESTED_MEMORY : MMIO_ATTRIBUTES, Base, Size);
}
void BoardAddTestedMemoryByEnd(UINT64 Base, UINT64 End) { BoardAddTestedMemory(Base, End - Base); }
void BoardAddMmioRangeByEnd(UINT64 Base, UINT64 End) { BoardAddMmioRange(Base, End - Base); }

EFI_STATUS EFIAPI BoardEarlyMain(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  XenProbeHypervisor();
  HostBoard.HostS3Enabled = FwCfgS3Supported();
  BoardBootModeInit();
  // Must precede BoardPeiMemoryInit, whose cap is computed from PhysAddressWidth.
  BoardAddressWidthInit();
  if (EFI_ERROR(BoardPeiMemoryInit())) {
    // Too little low RAM for permanent memory: nothing after this can run.
    CpuHaltLoop();
  }
  if (HostBoard.RunningOnXen) {
    XenMemMapInit();
  } else {
    BoardRamInit();
  }
  BoardMemoryInit();
  if (HostBoard.RunningOnXen) XenPlatformInit();
  // BoardMemMapInit and BoardMiscInit choose their layout by this ID, so it is read before both.
  HostBoard.HostBridgeDeviceId = PciCfgRead16(PciAddress(0, 0, 0, 2));
  // A resume ends in the resume module rather than the DXE core, so the volume, resource and
  // switch setup for DXE is left out.
  if (!IsS3Resume()) {
    BoardReserveRuntimeBuffer();
    BoardPublishFvs();
    BoardMemMapInit();
    BoardApplyFwCfgSettings();
  }
  BoardMiscInit();
  return EFI_SUCCESS;
}

void BoardBootModeInit() {
  HostBoard.CurrentBootMode =
      CmosRead8(CMOS_SHUTDOWN_STATUS) == CMOS_S3_RESUME ? BOOT_ON_S3_RESUME : BOOT_WITH_FULL_CONFIGURATION;
  // Cleared at once, so that the next reset is not mistaken for a resume.
  CmosWrite8(CMOS_SHUTDOWN_STATUS, 0);
  PeiSvcSetBootMode(HostBoard.CurrentBootMode);
  PeiSvcInstallPpi(&MasterBootMode);
}

void BoardAddressWidthInit() {
  const UINT64 Top = SIZE_4G + BoardHighRamSize();
  UINT8 Width = UINT8(MathHighBitSet64(Top));
  // Rounds up unless Top is an exact power of two. With 60 GiB of high RAM Top is 64 GiB and the
  // width 36; with 61 GiB it is 37. Smaller results are raised to 36.
  if ((Top & (Top - 1)) != 0) ++Width;
  HostBoard.PhysAddressWidth = Width < 36 ? 36 : Width;
}

UINT32 BoardPageTableMemoryEstimate() {
  bool Page1G = false;
  if (HOST_BOARD_BUILD_SETTINGS.Use1GPages) {
    UINT32 MaxLeaf = 0;
    UINT32 Edx = 0;
    CpuCpuid(0x80000000, &MaxLeaf, nullptr, nullptr, nullptr);
    if (MaxLeaf > 0x80000000) CpuCpuid(0x80000001, nullptr, nullptr, nullptr, &Edx);
    Page1G = MaxLeaf > 0x80000000 && (Edx & (1U << 26));
  }
  const UINT32 Width = HostBoard.PhysAddressWidth;
  const UINT64 Pml4 = Width <= 39 ? 1 : UINT64(1) << (Width - 39);
  const UINT64 Pdpt = Width <= 39 ? UINT64(1) << (Width - 30) : 512;
  // Follows the sizing in HandoffCreatePageTables, so that permanent memory has room for the
  // tables built there; the two must stay in step. Width 36 without 1 GiB pages gives 66 pages,
  // and with the 64 MiB allowance 0x4042000 bytes.
  const UINT64 Pages = Page1G ? Pml4 + 1 : (Pdpt + 1) * Pml4 + 1;
  return UINT32(Pages * EFI_PAGE_SIZE + SIZE_64M);
}

EFI_STATUS BoardPeiMemoryInit() {
  const auto& Settings = HOST_BOARD_BUILD_SETTINGS;
  // A resume must not disturb memory the sleeping system owns, so it uses the range that
  // BoardMemoryInit reserved during the full boot.
  if (IsS3Resume()) return PeiSvcInstallPeiMemory(Settings.S3MemoryBase, Settings.S3MemorySize);
  const UINT64 TopOfLowRam = BoardLowRamSize();
  const UINT64 Cap = BoardPageTableMemoryEstimate();
  UINT64 Base = Settings.DxeVolumeBase + Settings.DxeVolumeSize;
  // Low RAM that ends at or below the DXE volume leaves nothing to install.
  if (TopOfLowRam <= Base) return EFI_OUT_OF_RESOURCES;
  UINT64 Size = TopOfLowRam - Base;
  // Takes the top of low RAM. With 128 MiB, 110 MiB lie above the DXE volume's end at 0x1200000; a
  // cap of 0x4042000 moves the base to 0x3FBE000.
  if (Cap < Size) {
    Base = TopOfLowRam - Cap;
    Size = Cap;
  }
  return PeiSvcInstallPeiMemory(Base, Size);
}

void BoardRamInit() {
  const UINT64 TopOfLowRam = BoardLowRamSize();
  const UINT64 HighRam = BoardHighRamSize();
  if (!IsS3Resume()) {
    BoardAddTestedMemory(0, 0xA0000);
    BoardAddTestedMemoryByEnd(SIZE_1M, TopOfLowRam);
    if (HighRam != 0) BoardAddUntestedMemory(SIZE_4G, HighRam);
  }
  // The code from here on also runs on a resume, since MTRR contents do not survive the sleep
  // state.
  if (!MtrrIsSupported()) return;
  MTRR_REGISTER_SET Settings;
  MtrrReadAllSettings(&Settings);
  for (auto& Fixed : Settings.Fixed) Fixed = 0x0606060606060606ULL;
  for (auto& Variable : Settings.Variables) Variable = {0, 0};
  // Enables fixed and variable MTRRs and makes write-back (6) the default, so only the holes need
  // ranges of their own.
  Settings.DefaultType |= 0xC06;
  MtrrWriteAllSettings(&Settings);
  MtrrSetRangeType(0xA0000, 0x60000, MTRR_CACHE_UNCACHEABLE);
  // Must follow the full write, because MtrrSetRangeType starts from the live registers.
  MtrrSetRangeType(TopOfLowRam, SIZE_4G - TopOfLowRam, MTRR_CACHE_UNCACHEABLE);
}

void BoardMemoryInit() {
  const auto& Settings = HOST_BOARD_BUILD_SETTINGS;
  if (IsS3Resume()) return;
  // The operating system leaves NVS ranges alone, so a later resume can use them again.
  if (HostBoard.HostS3Enabled) {
    PeiHobBuildMemoryAllocation(Settings.S3MemoryBase, Settings.S3MemorySize, EfiACPIMemoryNVS);
    PeiHobBuildMemoryAllocation(Settings.FixedRange2Base, Settings.FixedRange2Size, EfiACPIMemoryNVS);
    PeiHobBuildMemoryAllocation(Settings.FixedRange4Base, Settings.FixedRange4Size, EfiACPIMemoryNVS);
    PeiHobBuildMemoryAllocation(Settings.FixedRange3Base, Settings.FixedRange3Size, EfiACPIMemoryNVS);
  }
  // The previous boot's lock box survives only a resume, which has returned above.
  __builtin_memset(SeamPhysical(Settings.LockBoxBase, Settings.LockBoxSize), 0, Settings.LockBoxSize);
  PeiHobBuildMemoryAllocation(Settings.LockBoxBase, Settings.LockBoxSize,
                              HostBoard.HostS3Enabled ? EfiACPIMemoryNVS : EfiBootServicesData);
}

void BoardReserveRuntimeBuffer() {
  void* Buffer = PeiAllocAlignedRuntimePages(RUNTIME_BUFFER_PAGES, HOST_BOARD_BUILD_SETTINGS.RuntimeBufferUnit);
  PcdEarlyClientSet64(RESERVED_RUNTIME_BUFFER_PCD_TOKEN, reinterpret_cast<UINT64>(Buffer));
}

void BoardPublishFvs() {
  const auto& Settings = HOST_BOARD_BUILD_SETTINGS;
  PeiHobBuildMemoryAllocation(Settings.PeiVolumeBase, Settings.PeiVolumeSize,
                              HostBoard.HostS3Enabled ? EfiACPIMemoryNVS : EfiBootServicesData);
  PeiHobBuildFv(Settings.DxeVolumeBase, Settings.DxeVolumeSize);
  PeiHobBuildMemoryAllocation(Settings.DxeVolumeBase, Settings.DxeVolumeSize,
                              HostBoard.HostS3Enabled && Settings.Smm ? EfiACPIMemoryNVS : EfiBootServicesData);
  PeiSvcInstallFvInfoPpi(nullptr, SeamPhysical(Settings.DxeVolumeBase, Settings.DxeVolumeSize),
                         UINT32(Settings.DxeVolumeSize), nullptr, nullptr);
}

void BoardMemMapInit() {
  PeiHobBuildGuidData(&MEMORY_TYPE_INFORMATION_GUID, DEFAULT_MEMORY_TYPES, sizeof(DEFAULT_MEMORY_TYPES));
  AddResource(EFI_RESOURCE_IO, IO_ATTRIBUTES, 0xC000, 0x4000);
  BoardAddMmioRangeByEnd(0xA0000, SIZE_1M);
  if (HostBoard.RunningOnXen) return;
  const UINT64 TopOfLowRam = BoardLowRamSize();
  const bool Q35 = HostBoard.HostBridgeDeviceId == HOST_BRIDGE_Q35;
  // On other boards the window starts at the end of low RAM but not below 2 GiB: 128 MiB gives
  // 0x80000000, 3 GiB gives 0xC0000000.
  const UINT64 PciBase = Q35 ? 0xC0000000 : TopOfLowRam >= 0x80000000 ? TopOfLowRam : 0x80000000;
  BoardAddMmioRangeByEnd(PciBase, 0xFC000000);
  BoardAddMmioRange(0xFEC00000, 0x1000);
  BoardAddMmioRange(0xFED00000, 0x400);
  if (Q35) BoardAddMmioRange(0xFED1C000, 0x4000);
  BoardAddMmioRange(HOST_BOARD_BUILD_SETTINGS.LocalApicBase, SIZE_1M);
}

EFI_STATUS BoardReadFwCfgBool(const CHAR8* FileName, BOOLEAN* Value) {
  UINT32 Item = 0;
  UINTN Size = 0;
  const EFI_STATUS Status = FwCfgLookupFile(FileName, &Item, &Size);
  if (EFI_ERROR(Status)) return Status;
  // Rejected before the read, so the three-byte buffer cannot overflow.
  if (Size >= 4) return EFI_BAD_BUFFER_SIZE;
  UINT8 Bytes[3] = {};
  FwCfgSelect(UINT16(Item));
  FwCfgRead(Size, Bytes);
  // One character, optionally followed by LF or CRLF: "1" with a line feed passes, "yes" and an
  // empty file do not. *Value is written only on success.
  const bool Shaped =
      Size == 1 || (Size == 2 && Bytes[1] == '\n') || (Size == 3 && Bytes[1] == '\r' && Bytes[2] == '\n');
  if (!Shaped) return EFI_PROTOCOL_ERROR;
  switch (Bytes[0]) {
    case '0':
    case 'n':
    case 'N': *Value = FALSE; return EFI_SUCCESS;
    case '1':
    case 'y':
    case 'Y': *Value = TRUE; return EFI_SUCCESS;
    default: return EFI_PROTOCOL_ERROR;
  }
}

void BoardApplyFwCfgSettings() {
  const struct {
    const CHAR8* File;
    UINTN Token;
  } Switches[] = {
      {"opt/tolv/PcdPropertiesTableEnable", PROPERTIES_TABLE_PCD_TOKEN},
      {"opt/tolv/PcdSetNxForStack", NX_FOR_STACK_PCD_TOKEN},
  };
  for (const auto& [File, Token] : Switches) {
    BOOLEAN Value = FALSE;
    // A missing or malformed file leaves the setting at its current value.
    if (!EFI_ERROR(BoardReadFwCfgBool(File, &Value))) PcdEarlyClientSetBool(Token, Value);
  }
}

void BoardMiscInit() {
  IoPortOr8(0x92, 0x02);
  // HandoffAddressWidth later sizes the page tables from this HOB.
  PeiHobBuildCpu(HostBoard.PhysAddressWidth, 16);
  const PM_BLOCK* Block = nullptr;
  for (const auto& Candidate : PM_BLOCKS) {
    if (Candidate.HostBridge == HostBoard.HostBridgeDeviceId) Block = &Candidate;
  }
  if (!Block) return;
  PcdEarlyClientSet16(HOST_BRIDGE_ID_PCD_TOKEN, HostBoard.HostBridgeDeviceId);
  // An enable bit already set means the block is in use, and its base is kept. Otherwise the base
  // is written before decoding is switched on, so the block does not appear at a stale address.
  if ((PciCfgRead8(Block->Enable) & Block->EnableMask) == 0) {
    PciCfgAndThenOr32(Block->PmBase, 0xFFFF003F, HOST_BOARD_BUILD_SETTINGS.AcpiPmBase);
    PciCfgOr8(Block->Command, 0x01);
    PciCfgOr8(Block->Enable, Block->EnableMask);
  }
  if (HostBoard.HostBridgeDeviceId == HOST_BRIDGE_Q35) PciCfgWrite32(Q35_RCBA, Q35_RCBA_VALUE);
}

// The fw_cfg probe as a constructor of this image; it needs neither argument.
EFI_STATUS EFIAPI FwCfgProbeEarly(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  return FwCfgProbe(nullptr, nullptr);
}
