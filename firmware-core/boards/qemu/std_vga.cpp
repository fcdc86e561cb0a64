// The standard VGA's driver: modes through the display interface, Blt on the frame buffer.
#include "firmware-core/boards/qemu/std_vga.h"

#include "firmware-core/console/console_driver.h"
#include "firmware-core/device-path/device_path_services.h"
#include "foundation/defer.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "uefi/buses/pci_io.h"
#include "uefi/console/graphics_output.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"

namespace {
// Binds to the display's PCI function and publishes graphics output on a child handle. Start
// enables the card, reads its resources, counts the modes that fit its memory, sets one and
// creates the child; only then does Display point at the new state, which Supported, Start and
// Stop consult on later calls. Registers are reached through BAR 2 or I/O ports, a choice
// Resources makes before the first access. SetMode programs the card and stores the mapped frame
// buffer, which Blt then reads and writes directly. StdVgaDriverInstall supplies the boot services
// and the binding handle that all this depends on.
constexpr UINT32 VGA_SIGNATURE = SIGNATURE_32('s', 'v', 'g', 'a');
constexpr UINT16 VENDOR = 0x1234, DEVICE = 0x1111;
constexpr UINT8 REGISTER_BAR = 2;  // the frame buffer is BAR 0

// The display interface: an index and a data port, or 16-bit registers in BAR 2 at 0x500 (the VGA's own ports
// 0x3C0..0x3DF sit at 0x400 there).
constexpr UINT16 INDEX_PORT = 0x1CE, DATA_PORT = 0x1CF;
constexpr UINT64 REGISTER_OFFSET = 0x500, VGA_PORTS_OFFSET = 0x400;
enum DISPLAY_REGISTER : UINT16 {
  REG_ID = 0,
  REG_WIDTH = 1,
  REG_HEIGHT = 2,
  REG_BPP = 3,
  REG_ENABLE = 4,
  REG_BANK = 5,
  REG_VIRTUAL_WIDTH = 6,
  REG_VIRTUAL_HEIGHT = 7,
  REG_X_OFFSET = 8,
  REG_Y_OFFSET = 9,
  REG_VIDEO_MEMORY_64K = 10,
};
constexpr UINT16 ID_OLDEST = 0xB0C0;
constexpr UINT16 ENABLED = 0x01, LINEAR_FRAME_BUFFER = 0x40;
constexpr UINT8 ATTRIBUTE_PALETTE_ON = 0x20;  // written to the attribute controller's index: the screen shows
constexpr UINT16 ATTRIBUTE_INDEX_PORT = 0x3C0, INPUT_STATUS_PORT = 0x3DA;

constexpr UINT32 DISPLAY_ADR = 0x80010100;  // a VGA-type display output, as ACPI's _ADR spells it

struct VIDEO_MODE {
  UINT32 Width, Height;
};
// The index is the mode number callers see. Keep the list in ascending size: Start stops counting
// at the first mode that does not fit, so a smaller one after it would never be offered.
constexpr VIDEO_MODE MODES[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
constexpr UINTN MODE_COUNT = sizeof(MODES) / sizeof(MODES[0]);
constexpr UINT32 START_MODE = 1;  // 800x600
constexpr UINTN BYTES_PER_PIXEL = 4;

// One pool block holds the protocol and all it points to. Gop.Mode and Mode.Info point back into
// the block, so it must not be moved or copied once Start has filled it. It is allocated zeroed,
// and the null Child and Frame carry meaning.
struct STD_VGA {
  UINT32 Signature;
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
  EFI_HANDLE Controller;
  // Null while no child exists; Start then may create one, and Stop may release the controller.
  EFI_HANDLE Child;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_DEVICE_PATH_PROTOCOL* Path;  // owned
  bool RegistersInBar;
  UINT64 VideoMemory;  // bytes
  // What Start switched on, kept so that Stop can switch off the same attributes.
  UINT64 EnabledAttributes;
  UINT32* Frame;  // the current mode's frame buffer as the processor reaches it
};

EFI_BOOT_SERVICES* Services;
EFI_HANDLE BindingHandle;
// The machine has one standard VGA.
STD_VGA* Display;

// Valid only for the Gop embedded in an STD_VGA, since it steps back from that member to the start
// of the block.
STD_VGA* DisplayOf(EFI_GRAPHICS_OUTPUT_PROTOCOL* This) { return BASE_CR(This, STD_VGA, Gop); }

// In BAR 2 each register takes two bytes: REG_ENABLE, number 4, is at 0x508. The status of the
// access is not passed on.
void RegisterWrite(STD_VGA* Vga, DISPLAY_REGISTER Register, UINT16 Value) {
  if (Vga->RegistersInBar) {
    Vga->PciIo->Mem.Write(Vga->PciIo, EfiPciIoWidthUint16, REGISTER_BAR, REGISTER_OFFSET + Register * 2, 1, &Value);
    return;
  }
  // The index has to be written first, as it selects the register that the data port then reaches.
  // With the pass-through BAR the offset is the port number itself.
  UINT16 Index = Register;
  Vga->PciIo->Io.Write(Vga->PciIo, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, INDEX_PORT, 1, &Index);
  Vga->PciIo->Io.Write(Vga->PciIo, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, DATA_PORT, 1, &Value);
}

UINT16 RegisterRead(STD_VGA* Vga, DISPLAY_REGISTER Register) {
  // If the read fails and leaves this untouched, the caller sees all ones, which Resources rejects
  // as an ID.
  UINT16 Value = 0xFFFF;
  if (Vga->RegistersInBar) {
    Vga->PciIo->Mem.Read(Vga->PciIo, EfiPciIoWidthUint16, REGISTER_BAR, REGISTER_OFFSET + Register * 2, 1, &Value);
    return Value;
  }
  UINT16 Index = Register;
  Vga->PciIo->Io.Write(Vga->PciIo, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, INDEX_PORT, 1, &Index);
  Vga->PciIo->Io.Read(Vga->PciIo, EfiPciIoWidthUint16, EFI_PCI_IO_PASS_THROUGH_BAR, DATA_PORT, 1, &Value);
  return Value;
}

// The VGA blanks its screen until the attribute controller's index has the palette bit.
void ScreenOn(STD_VGA* Vga) {
  UINT8 Status, Index = ATTRIBUTE_PALETTE_ON;
  if (Vga->RegistersInBar) {
    // The status value is not used; the read matters because it makes the attribute controller
    // take the next write as an index rather than as data. In BAR 2 the read is at 0x41A and the
    // write at 0x400.
    Vga->PciIo->Mem.Read(Vga->PciIo, EfiPciIoWidthUint8, REGISTER_BAR,
                         VGA_PORTS_OFFSET + (INPUT_STATUS_PORT - ATTRIBUTE_INDEX_PORT), 1, &Status);
    Vga->PciIo->Mem.Write(Vga->PciIo, EfiPciIoWidthUint8, REGISTER_BAR, VGA_PORTS_OFFSET, 1, &Index);
    return;
  }
  Vga->PciIo->Io.Read(Vga->PciIo, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, INPUT_STATUS_PORT, 1, &Status);
  Vga->PciIo->Io.Write(Vga->PciIo, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, ATTRIBUTE_INDEX_PORT, 1, &Index);
}

// Number must be below MODE_COUNT. The product is formed in 64 bits; the largest mode, 1280x1024,
// needs 5242880 bytes.
bool ModeFits(const STD_VGA* Vga, UINT32 Number) {
  return UINT64(MODES[Number].Width) * MODES[Number].Height * BYTES_PER_PIXEL <= Vga->VideoMemory;
}

// A scan line is exactly as long as the mode is wide, which holds because SetMode gives the
// virtual width the same value.
void InfoOf(UINT32 Number, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info) {
  *Info = {.Version = 0,
           .HorizontalResolution = MODES[Number].Width,
           .VerticalResolution = MODES[Number].Height,
           .PixelFormat = PixelBlueGreenRedReserved8BitPerColor,
           .PixelInformation = {},
           .PixelsPerScanLine = MODES[Number].Width};
}

// ---- Graphics output --------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (!This || !SizeOfInfo || !Info || ModeNumber >= This->Mode->MaxMode) return EFI_INVALID_PARAMETER;
  // The caller gets a pool block of its own to free, not a pointer to Info, which changes with the
  // mode.
  auto* Copy =
      static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(PoolAlloc(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  InfoOf(ModeNumber, Copy);
  *SizeOfInfo = sizeof(*Copy);
  *Info = Copy;
  return EFI_SUCCESS;
}

// Declared ahead because SetMode clears the new screen with it.
EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  if (!This) return EFI_INVALID_PARAMETER;
  STD_VGA* Vga = DisplayOf(This);
  if (ModeNumber >= Vga->Mode.MaxMode) return EFI_UNSUPPORTED;
  const VIDEO_MODE& Mode = MODES[ModeNumber];
  const UINT64 Size = UINT64(Mode.Width) * Mode.Height * BYTES_PER_PIXEL;
  // Mapped before any register is touched, so a failure here leaves the current mode running.
  auto* Frame = static_cast<UINT32*>(SeamPhysical(Vga->Mode.FrameBufferBase, Size));
  if (!Frame) return EFI_DEVICE_ERROR;
  // The display is off while its geometry changes and comes back on only after the full set of
  // registers is written.
  RegisterWrite(Vga, REG_ENABLE, 0);
  RegisterWrite(Vga, REG_BANK, 0);
  RegisterWrite(Vga, REG_BPP, UINT16(BYTES_PER_PIXEL * 8));
  RegisterWrite(Vga, REG_WIDTH, UINT16(Mode.Width));
  RegisterWrite(Vga, REG_HEIGHT, UINT16(Mode.Height));
  // A virtual screen equal to the visible one, at offset zero, puts pixel (0, 0) at the start of
  // the frame buffer and leaves no gap between rows.
  RegisterWrite(Vga, REG_VIRTUAL_WIDTH, UINT16(Mode.Width));
  RegisterWrite(Vga, REG_VIRTUAL_HEIGHT, UINT16(Mode.Height));
  RegisterWrite(Vga, REG_X_OFFSET, 0);
  RegisterWrite(Vga, REG_Y_OFFSET, 0);
  RegisterWrite(Vga, REG_ENABLE, ENABLED | LINEAR_FRAME_BUFFER);
  ScreenOn(Vga);
  // Frame and Info must describe the new mode before the fill below, since Blt takes its address,
  // limits and stride from them.
  Vga->Frame = Frame;
  Vga->Mode.Mode = ModeNumber;
  InfoOf(ModeNumber, &Vga->Info);
  Vga->Mode.FrameBufferSize = UINTN(Size);
  // A new mode starts black.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {};
  return Blt(This, &Black, EfiBltVideoFill, 0, 0, 0, 0, Mode.Width, Mode.Height, 0);
}

// Compares by subtraction because X + Width could wrap round for huge arguments. In an area 800
// wide, X 700 with Width 100 passes and Width 101 does not; testing X first keeps the subtraction
// from going below zero.
bool Inside(UINTN X, UINTN Y, UINTN Width, UINTN Height, UINTN AreaWidth, UINTN AreaHeight) {
  return X <= AreaWidth && Width <= AreaWidth - X && Y <= AreaHeight && Height <= AreaHeight - Y;
}

EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  if (!This || Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0) return EFI_INVALID_PARAMETER;
  if (Operation != EfiBltVideoToVideo && !BltBuffer) return EFI_INVALID_PARAMETER;
  STD_VGA* Vga = DisplayOf(This);
  // No mode has been set yet, so there is no mapping to draw on.
  if (!Vga->Frame) return EFI_DEVICE_ERROR;
  const UINTN ScreenWidth = Vga->Info.HorizontalResolution, ScreenHeight = Vga->Info.VerticalResolution;
  const UINTN Stride = Vga->Info.PixelsPerScanLine;
  // Zero stands for rows packed without a gap: a Width of 100 gives 400 bytes.
  if (Delta == 0) Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  auto* Buffer = reinterpret_cast<UINT8*>(BltBuffer);
  const bool FromVideo = Operation == EfiBltVideoToBltBuffer || Operation == EfiBltVideoToVideo;
  const bool ToVideo = Operation != EfiBltVideoToBltBuffer;
  // Only the screen side can be checked against known limits; the height of the caller's buffer is
  // not passed in, so the caller answers for it.
  if (FromVideo && !Inside(SourceX, SourceY, Width, Height, ScreenWidth, ScreenHeight)) return EFI_INVALID_PARAMETER;
  if (ToVideo && !Inside(DestinationX, DestinationY, Width, Height, ScreenWidth, ScreenHeight))
    return EFI_INVALID_PARAMETER;
  // The caller's buffer must hold its rectangle: Delta bytes a row, at least a row of pixels.
  if ((Operation == EfiBltVideoToBltBuffer || Operation == EfiBltBufferToVideo) &&
      Delta < Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL))
    return EFI_INVALID_PARAMETER;

  // Keeps event handlers at TPL_NOTIFY and below from running in the middle of a transfer. Restore
  // puts the old level back on return.
  const EFI_TPL Old = Services->RaiseTPL(TPL_NOTIFY);
  Defer Restore([&] { Services->RestoreTPL(Old); });
  switch (Operation) {
    case EfiBltVideoFill: {
      UINT32 Colour;
      MemCopy(&Colour, BltBuffer, sizeof(Colour));
      for (UINTN Row = 0; Row < Height; ++Row) {
        // Frame counts in pixels, not bytes: with a stride of 800, row 2 and column 10 are at
        // element 1610.
        UINT32* Line = Vga->Frame + (DestinationY + Row) * Stride + DestinationX;
        for (UINTN Column = 0; Column < Width; ++Column) Line[Column] = Colour;
      }
      break;
    }
    case EfiBltVideoToBltBuffer:
      for (UINTN Row = 0; Row < Height; ++Row) {
        // Buffer is a byte pointer, so rows advance by Delta bytes and columns by 4, while the
        // frame buffer side counts whole pixels.
        MemCopy(Buffer + (DestinationY + Row) * Delta + DestinationX * 4,
                Vga->Frame + (SourceY + Row) * Stride + SourceX, Width * 4);
      }
      break;
    case EfiBltBufferToVideo:
      for (UINTN Row = 0; Row < Height; ++Row) {
        MemCopy(Vga->Frame + (DestinationY + Row) * Stride + DestinationX,
                Buffer + (SourceY + Row) * Delta + SourceX * 4, Width * 4);
      }
      break;
    default:
      // Rows in the order that leaves an overlapping source intact; MemCopy moves within a row safely.
      for (UINTN Step = 0; Step < Height; ++Step) {
        // Moving three rows down by one copies rows 2, 1, 0; going upwards from 0 would overwrite
        // row 1 before it was read. A move up, as in scrolling, runs from the first row.
        const UINTN Row = DestinationY > SourceY ? Height - 1 - Step : Step;
        MemCopy(Vga->Frame + (DestinationY + Row) * Stride + DestinationX,
                Vga->Frame + (SourceY + Row) * Stride + SourceX, Width * 4);
      }
      break;
  }
  return EFI_SUCCESS;
}

// ---- Driver binding ---------------------------------------------------------------------------------------------

struct PCI_IDENTITY {
  UINT16 Vendor, Device;
  UINT8 Interface, SubClass, Class;
};

// Reads the first three dwords of configuration space. A first dword of 0x11111234 gives vendor
// 0x1234 and device 0x1111; the third holds interface, subclass and class in its upper three
// bytes, above the revision.
EFI_STATUS Identify(EFI_PCI_IO_PROTOCOL* PciIo, PCI_IDENTITY* Identity) {
  UINT32 Header[3];
  TRY(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 3, Header));
  *Identity = {UINT16(Header[0]), UINT16(Header[0] >> 16), UINT8(Header[2] >> 8), UINT8(Header[2] >> 16),
               UINT8(Header[2] >> 24)};
  return EFI_SUCCESS;
}

// No path means any child will do, and an end node means that no child is wanted; both are
// accepted. Otherwise the path must have room for an ACPI _ADR node and an end node, and begin
// with the former.
bool RemainingDisplay(const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (!Remaining || Remaining->Type == END_DEVICE_PATH_TYPE) return true;
  if (DevicePathValidSize(Remaining) < sizeof(ACPI_ADR_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  return Remaining->Type == ACPI_DEVICE_PATH && Remaining->SubType == ACPI_ADR_DP;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (!RemainingDisplay(Remaining)) return EFI_UNSUPPORTED;
  // Once a display is running, the answer comes from Display, because opening PCI I/O by driver a
  // second time would not succeed. Any other controller is refused.
  if (Display) return Display->Controller == Controller ? EFI_SUCCESS : EFI_UNSUPPORTED;
  EFI_PCI_IO_PROTOCOL* PciIo;
  TRY(Services->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo), BindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // A support test must leave the controller as it found it, so the protocol is closed on success
  // too; Start opens it again.
  Defer Close([&] { Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Controller); });
  PCI_IDENTITY Identity;
  TRY(Identify(PciIo, &Identity));
  const bool Known = Identity.Vendor == VENDOR && Identity.Device == DEVICE && Identity.Class == 3 &&
                     Identity.SubClass == 0 && Identity.Interface == 0;
  return Known ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// The frame buffer's address from BAR 0, and whether BAR 2 holds the registers.
EFI_STATUS Resources(STD_VGA* Vga) {
  UINT32 Bars[3];
  TRY(Vga->PciIo->Pci.Read(Vga->PciIo, EfiPciIoWidthUint32, 0x10, 3, Bars));
  if (Bars[0] & 1) return EFI_UNSUPPORTED;  // an I/O BAR: not this device
  // The low four bits of a memory BAR are flags, not address.
  Vga->Mode.FrameBufferBase = Bars[0] & ~UINT32(0xF);
  // Type bits of 4 mark a 64-bit BAR with its upper half in the next dword: 0xC000000C followed by
  // 1 gives 0x1C0000000.
  if ((Bars[0] & 0x6) == 0x4) Vga->Mode.FrameBufferBase |= UINT64(Bars[1]) << 32;
  const bool Bar2Memory = (Bars[0] & 0x6) != 0x4 && !(Bars[2] & 1) && (Bars[2] & ~UINT32(0xF)) != 0;
  // Must be set before the first RegisterRead below, which uses it to choose between BAR 2 and the
  // ports.
  Vga->RegistersInBar = Bar2Memory;
  if (Vga->Mode.FrameBufferBase == 0) return EFI_DEVICE_ERROR;
  const UINT16 Id = RegisterRead(Vga, REG_ID);
  // Accepts 0xB0C0 to 0xB0CF. This also turns away the 0xFFFF that an unanswered read leaves.
  if (Id < ID_OLDEST || Id > ID_OLDEST + 0xF) return EFI_UNSUPPORTED;
  // The register counts units of 64 KiB: 256 means 16 MiB.
  Vga->VideoMemory = UINT64(RegisterRead(Vga, REG_VIDEO_MEMORY_64K)) * 0x10000;
  return EFI_SUCCESS;
}

// The child with graphics output, on a display whose controller is open.
EFI_STATUS ChildCreate(STD_VGA* Vga) {
  EFI_DEVICE_PATH_PROTOCOL* ParentPath;
  TRY(Services->OpenProtocol(Vga->Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&ParentPath),
                             BindingHandle, Vga->Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  const ACPI_ADR_DEVICE_PATH Adr = {{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, DISPLAY_ADR};
  Vga->Path = DevicePathUtilities.AppendDeviceNode(ParentPath, &Adr.Header);
  if (!Vga->Path) return EFI_OUT_OF_RESOURCES;
  // Until dismissed, this and Remove undo the work on any early return. They run in reverse order,
  // so the protocols are uninstalled while Path is still valid, and only then is it freed.
  Defer FreePath([&] {
    PoolFree(Vga->Path);
    Vga->Path = nullptr;
  });
  // A null handle makes the install create a new one.
  EFI_HANDLE Child = nullptr;
  TRY(Services->InstallMultipleProtocolInterfaces(&Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Vga->Path,
                                                  &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Vga->Gop, nullptr));
  Defer Remove([&] {
    Services->UninstallMultipleProtocolInterfaces(Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Vga->Path,
                                                  &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Vga->Gop, nullptr);
  });
  void* Opened;
  // Records the child as a user of the controller's PCI I/O, which ties the two handles together;
  // Stop closes this open again.
  TRY(Services->OpenProtocol(Vga->Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Opened, BindingHandle, Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  Remove.Dismiss();
  FreePath.Dismiss();
  // Set last, so that a failed attempt leaves Child null and Start can be called again.
  Vga->Child = Child;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  TRY(Supported(This, Controller, Remaining));
  const bool NoChild = Remaining && Remaining->Type == END_DEVICE_PATH_TYPE;
  // On a running display a repeated start only adds a child that is missing and wanted; the mode
  // is left alone.
  if (Display) return Display->Child || NoChild ? EFI_SUCCESS : ChildCreate(Display);
  // Declared before Close and Disable so that it is destroyed after them: Disable still reads
  // PciIo from this block.
  PoolPtr<STD_VGA> Vga(static_cast<STD_VGA*>(PoolAllocZeroed(sizeof(STD_VGA))));
  if (!Vga) return EFI_OUT_OF_RESOURCES;
  TRY(Services->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&Vga->PciIo),
                             BindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  Defer Close([&] { Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Controller); });
  constexpr UINT64 DECODE = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_IO;
  // Decoding has to be on before Resources, which already reads the card's registers.
  TRY(Vga->PciIo->Attributes(Vga->PciIo, EfiPciIoAttributeOperationEnable, DECODE, nullptr));
  Vga->EnabledAttributes = DECODE;
  Defer Disable([&] { Vga->PciIo->Attributes(Vga->PciIo, EfiPciIoAttributeOperationDisable, DECODE, nullptr); });
  TRY(Resources(Vga.Get()));

  Vga->Signature = VGA_SIGNATURE;
  Vga->Controller = Controller;
  // Counts modes from the smallest up. With 4 MiB of video memory the first three fit and
  // 1280x1024 does not, so modes 0 to 2 are offered.
  UINT32 Modes = 0;
  while (Modes < MODE_COUNT && ModeFits(Vga.Get(), Modes)) ++Modes;
  if (Modes == 0) return EFI_UNSUPPORTED;
  Vga->Mode.MaxMode = Modes;
  Vga->Mode.Mode = Modes;  // none set yet
  Vga->Mode.Info = &Vga->Info;
  Vga->Mode.SizeOfInfo = sizeof(Vga->Info);
  Vga->Gop = {.QueryMode = QueryMode, .SetMode = SetMode, .Blt = Blt, .Mode = &Vga->Mode};
  // Set before the child appears, so whoever finds the graphics output finds a working mode. If
  // only mode 0 fits, that one is used instead of START_MODE.
  TRY(SetMode(&Vga->Gop, START_MODE < Modes ? START_MODE : Modes - 1));
  if (!NoChild) TRY(ChildCreate(Vga.Get()));
  // Nothing can fail from here on, so the open protocol, the enabled attributes and the block pass
  // to Display, to be given back by Stop.
  Disable.Dismiss();
  Close.Dismiss();
  Display = Vga.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN Children, EFI_HANDLE* ChildHandles) {
  if (!Display || Display->Controller != Controller) return EFI_DEVICE_ERROR;
  // A call without children releases the controller itself, and is refused as long as the child is
  // there; the child has to be stopped by an earlier call.
  if (Children == 0) {
    if (Display->Child) return EFI_DEVICE_ERROR;
    // Done while decoding is still on, as the register could not be reached afterwards.
    RegisterWrite(Display, REG_ENABLE, 0);
    Display->PciIo->Attributes(Display->PciIo, EfiPciIoAttributeOperationDisable, Display->EnabledAttributes, nullptr);
    TRY(Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Controller));
    PoolFree(Display);
    Display = nullptr;
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Children; ++Index) {
    if (!Display->Child || ChildHandles[Index] != Display->Child) return EFI_DEVICE_ERROR;
    // The child's hold on PCI I/O is dropped before its protocols go; if the uninstall is refused,
    // it is opened again below so that the child stays tied to the controller.
    Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Display->Child);
    if (EFI_ERROR(Services->UninstallMultipleProtocolInterfaces(Display->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                                Display->Path, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                                &Display->Gop, nullptr))) {
      // The console on it stays: so does the display.
      void* Opened;
      Services->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Opened, BindingHandle, Display->Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return EFI_DEVICE_ERROR;
    }
    // Freed only after the uninstall succeeded, since until then the handle's device path protocol
    // is this very memory.
    PoolFree(Display->Path);
    Display->Path = nullptr;
    Display->Child = nullptr;
  }
  return EFI_SUCCESS;
}

// ---- Component name -----------------------------------------------------------------------------------------

const CHAR16* ControllerNameOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // A null Child asks for the controller's own name. Null is returned for handles this driver does
  // not manage.
  if (!Display || Display->Controller != Controller || (Child && Child != Display->Child)) return nullptr;
  return u"Standard VGA";
}

CONSOLE_DRIVER Driver = {.Binding = {.Supported = Supported, .Start = Start, .Stop = Stop},
                         .DriverName = u"Standard VGA Graphics Driver",
                         .ControllerName = ControllerNameOf};
}  // namespace

EFI_STATUS StdVgaDriverInstall(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES* Bs) {
  // Set before the install, because the binding functions that it hands over call through
  // Services.
  Services = Bs;
  Display = nullptr;
  TRY(ConsoleDriverInstall(Bs, ImageHandle, &Driver));
  // Taken from the binding once the install has succeeded; the driver names itself with this
  // handle when it opens and closes protocols.
  BindingHandle = Driver.Binding.DriverBindingHandle;
  return EFI_SUCCESS;
}
