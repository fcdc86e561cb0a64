// tolv-process: the firmware as a Linux process. It maps the board's RAM, gathers the images folder into a
// firmware volume, and runs the DXE core on this terminal until the boot manager takes over or nothing does.
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "firmware-core/boards/process/devices/host_tables.h"
#include "firmware-core/boards/process/devices/pci_device.h"
#include "firmware-core/boards/process/disks/disk_file.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/boards/process/variable_file.h"
#include "firmware-core/boards/process/volumes/images_volume.h"
#include "firmware-core/dxe/dxe_core.h"
#include "uefi/global_variable.h"

namespace {
termios Saved;
PROCESS_PCI Pci;
bool Raw;

// The signals after which the terminal must be the user's again: sent from outside, or a crash.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void RestoreTerminal() {
  if (Raw) tcsetattr(STDIN_FILENO, TCSANOW, &Saved);
}

// Puts the terminal back and lets the signal do what it would have done.
void EndOnSignal(int Signal) {
  RestoreTerminal();
  signal(Signal, SIG_DFL);
  raise(Signal);
}

void RawTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &Saved) != 0) return;
  termios Settings = Saved;
  cfmakeraw(&Settings);
  Settings.c_oflag |= OPOST | ONLCR;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &Settings) == 0) {
    Raw = true;
    // A normal end and a machine reset leave through exit(); the sanitizers end the process on their own way.
    atexit(RestoreTerminal);
    __sanitizer_set_death_callback(RestoreTerminal);
    for (const int Signal : ENDING_SIGNALS) signal(Signal, EndOnSignal);
  }
}

// Where folders given as disks become images: the build folder, beside images/.
const char* BuildFolder(const char* Program) {
  static char Folder[1024];
  const char* Slash = strrchr(Program, '/');
  const int Length = Slash ? int(Slash - Program) : 1;
  snprintf(Folder, sizeof(Folder), "%.*s/../../..", Length, Slash ? Program : ".");
  return Folder;
}

const char* ImagesFolder(const char* Program) {
  static char Folder[1024];
  // tolv-process lives in <build>/firmware-core/boards/process; the images in <build>/images.
  const char* Slash = strrchr(Program, '/');
  const int Length = Slash ? int(Slash - Program) : 1;
  snprintf(Folder, sizeof(Folder), "%.*s/../../../images", Length, Slash ? Program : ".");
  return Folder;
}

// The boot manager opens its front page at once when "OsIndications" asks for the firmware's user interface.
void AskForFirmwareUi() {
  constexpr UINT64 BOOT_TO_FW_UI = 0x1;
  constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EFI_RUNTIME_SERVICES* Runtime = DxeCoreSystemTable()->RuntimeServices;
  UINT64 Indications = 0;
  UINTN Size = sizeof(Indications);
  if (EFI_ERROR(Runtime->GetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Indications)) ||
      Size != sizeof(Indications))
    Indications = 0;
  Indications |= BOOT_TO_FW_UI;
  if (EFI_ERROR(
          Runtime->SetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, NV_BS_RT, sizeof(Indications), &Indications)))
    fprintf(stderr, "tolv-process: cannot ask for the front page\n");
}
}  // namespace

int main(int Count, char** Arguments) {
  const char* Folder = ImagesFolder(Arguments[0]);
  const char* Variables = nullptr;
  bool Setup = false;
  for (int Index = 1; Index < Count; ++Index) {
    if (strcmp(Arguments[Index], "--setup") == 0) {
      Setup = true;
      continue;
    }
    if (Index + 1 == Count) break;
    if (strcmp(Arguments[Index], "--images") == 0)
      Folder = Arguments[++Index];
    else if (strcmp(Arguments[Index], "--vars") == 0)
      Variables = Arguments[++Index];
    else if (strcmp(Arguments[Index], "--disk") == 0 &&
             EFI_ERROR(ProcessDiskAdd(Arguments[++Index], BuildFolder(Arguments[0]))))
      return 1;
  }
  ProcessDeviceAdd(ProcessDisksInstall);
  static PROCESS_VARIABLE_FILE VariableFile;
  if (Variables) {
    if (EFI_ERROR(ProcessVariableFileOpen(&VariableFile, Variables))) {
      fprintf(stderr, "tolv-process: cannot use %s for the variables\n", Variables);
      return 1;
    }
    ProcessVariablesSetStorage(&VariableFile.Storage);
  }
  UINTN VolumeSize = 0;
  UINT8* Volume = ProcessImagesVolume(Folder, &VolumeSize);
  if (!Volume) {
    fprintf(stderr, "tolv-process: no images in %s\n", Folder);
    return 1;
  }
  ProcessHostTablesWire();
  ProcessClockSetReal(true);
  RawTerminal();
  ProcessPciInit(&Pci, PROCESS_PCI_MACHINE, PROCESS_PCI_MACHINE_COUNT);
  ProcessPortsRegister({0xCF8, 8, &Pci, ProcessPciRead, ProcessPciWrite});
  void* HobList = ProcessRamReset(Volume, VolumeSize);
  free(Volume);
  if (EFI_ERROR(DxeCoreStart(HobList))) {
    fprintf(stderr, "tolv-process: the DXE core could not start\n");
    return 1;
  }
  if (Setup) AskForFirmwareUi();
  const EFI_STATUS Status = DxeCoreDispatchAndBoot();
  RestoreTerminal();
  if (Status == EFI_NOT_FOUND) {
    fprintf(stderr, "tolv-process: every driver was dispatched; no boot manager took over\n");
    return 2;
  }
  fprintf(stderr, "tolv-process: the boot manager returned\n");
  return 0;
}
