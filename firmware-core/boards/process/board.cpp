// The board interface in a Linux process: a clock that is virtual unless asked to be real, the sanitizer's
// poisoning for the pool, the devices that others register, and shared objects as images.
#include "firmware-core/boards/board.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <poll.h>
#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "firmware-core/boards/process/process_board.h"
#include "foundation/machine/seam.h"

namespace {
constexpr UINTN MAX_DEVICES = 32;
constexpr UINT64 POLL_STEP = 1000;  // what one unsuccessful CheckEvent lets pass: 100 us

struct PROCESS_BOARD {
  bool RealClock;
  UINT64 Now;  // 100 ns units since start
  UINT64 RealStart;
  BOARD_TIMER_TICK Tick;
  UINT64 Period;
  UINT64 NextTick;
  UINT64 LastTick;
  PROCESS_DEVICE_INSTALL Devices[MAX_DEVICES];
  UINTN DeviceCount;
  void (*OnReset)(EFI_RESET_TYPE);
  VARIABLE_STORAGE* Variables;
  void (*OnIdle)(void*);
  void* OnIdleContext;
};
PROCESS_BOARD Board;

UINT64 RealNow() {
  timespec Time;
  clock_gettime(CLOCK_MONOTONIC, &Time);
  return UINT64(Time.tv_sec) * 10000000 + UINT64(Time.tv_nsec) / 100;
}

void Catch() {
  if (Board.RealClock) Board.Now = RealNow() - Board.RealStart;
}

// Delivers the ticks that fell due, as long as interrupts are enabled.
void DeliverTicks() {
  Catch();
  while (Board.Tick && Board.Now >= Board.NextTick && SeamInterruptsEnabled()) {
    const UINT64 Elapsed = Board.NextTick - Board.LastTick;
    Board.LastTick = Board.NextTick;
    Board.NextTick += Board.Period;
    Board.Tick(Elapsed);
    Catch();
  }
}

void AdvanceTo(UINT64 Target) {
  while (Board.Now < Target) {
    const UINT64 Step = Board.Tick && Board.NextTick < Target && Board.NextTick > Board.Now ? Board.NextTick : Target;
    if (Board.RealClock) {
      const UINT64 Wait = Step - Board.Now;
      timespec Time = {time_t(Wait / 10000000), long(Wait % 10000000) * 100};
      nanosleep(&Time, nullptr);
      Catch();
    } else {
      Board.Now = Step;
    }
    DeliverTicks();
  }
}

struct ELF_IMAGE {
  void* Library;
  int File;  // kept open: its name in /proc/PID/fd must stay unique while the copy is loaded
  ELF_IMAGE* Next;
  ELF_IMAGE* Previous;
};
// Every loaded copy, so that records the core keeps in its RAM stay reachable for the leak checker.
ELF_IMAGE* LoadedImages;

// The dynamic loader trusts the file: segments that reach past its end fault when touched. Checked first.
bool ElfLooksWhole(const UINT8* Bytes, UINTN Size) {
  if (Size < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr Header;
  memcpy(&Header, Bytes, sizeof(Header));
  if (Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB ||
      Header.e_machine != EM_X86_64 || Header.e_type != ET_DYN || Header.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  if (Header.e_phoff > Size || Header.e_phnum > (Size - Header.e_phoff) / sizeof(Elf64_Phdr)) return false;
  if (Header.e_shnum && (Header.e_shoff > Size || Header.e_shnum > (Size - Header.e_shoff) / sizeof(Elf64_Shdr)))
    return false;
  for (UINTN Index = 0; Index < Header.e_phnum; ++Index) {
    Elf64_Phdr Segment;
    memcpy(&Segment, Bytes + Header.e_phoff + Index * sizeof(Elf64_Phdr), sizeof(Segment));
    if (Segment.p_offset > Size || Segment.p_filesz > Size - Segment.p_offset) return false;
    if (Segment.p_type == PT_LOAD && Segment.p_filesz > Segment.p_memsz) return false;
  }
  return true;
}

int FindExtent(dl_phdr_info* Info, size_t, void* Data) {
  auto* Image = static_cast<BOARD_IMAGE*>(Data);
  if (reinterpret_cast<void*>(Info->dlpi_addr) != Image->Base) return 0;
  UINT64 End = 0;
  for (int Index = 0; Index < Info->dlpi_phnum; ++Index) {
    const auto& Header = Info->dlpi_phdr[Index];
    if (Header.p_type == PT_LOAD && Header.p_vaddr + Header.p_memsz > End) End = Header.p_vaddr + Header.p_memsz;
  }
  Image->Size = End;
  return 1;
}
}  // namespace

void ProcessClockSetReal(bool Real) {
  Catch();
  Board.RealClock = Real;
  if (Real) Board.RealStart = RealNow() - Board.Now;
}

UINT64 ProcessClockNow() {
  Catch();
  return Board.Now;
}

void BoardTimerStart(UINT64 Period, BOARD_TIMER_TICK Tick) {
  Catch();
  Board.Tick = Tick;
  Board.Period = Period ? Period : 1;
  Board.LastTick = Board.Now;
  Board.NextTick = Board.Now + Board.Period;
}

void BoardTimerStop() { Board.Tick = nullptr; }

void BoardStall(UINTN Microseconds) {
  Catch();
  AdvanceTo(Board.Now + UINT64(Microseconds) * 10);
}

void BoardIdle() {
  Catch();
  if (Board.OnIdle) Board.OnIdle(Board.OnIdleContext);
  if (!Board.Tick) {
    // No clock to wait for: let time pass, or the caller would spin for ever.
    AdvanceTo(Board.Now + 100000);
    return;
  }
  if (Board.RealClock && Board.NextTick > Board.Now) {
    // Wake early for a key: the console polls standard input on the tick.
    pollfd Input = {STDIN_FILENO, POLLIN, 0};
    poll(&Input, 1, int((Board.NextTick - Board.Now) / 10000) + 1);
  }
  AdvanceTo(Board.NextTick > Board.Now ? Board.NextTick : Board.Now + 1);
}

void ProcessOnIdle(void (*Handler)(void* Context), void* Context) {
  Board.OnIdle = Handler;
  Board.OnIdleContext = Context;
}

void BoardPoll() {
  Catch();
  AdvanceTo(Board.Now + POLL_STEP);
}

bool ProcessDeviceAdd(PROCESS_DEVICE_INSTALL Install) {
  if (Board.DeviceCount == MAX_DEVICES) return false;
  Board.Devices[Board.DeviceCount++] = Install;
  return true;
}

void ProcessDevicesReset() { Board.DeviceCount = 0; }

EFI_STATUS BoardDevicesInstall(EFI_SYSTEM_TABLE* SystemTable, BOARD_CONSOLES* Consoles) {
  const EFI_STATUS Status = ProcessConsoleInstall(SystemTable, &Consoles->InputHandle, &Consoles->Input,
                                                  &Consoles->OutputHandle, &Consoles->Output);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Index = 0; Index < Board.DeviceCount; ++Index) {
    const EFI_STATUS DeviceStatus = Board.Devices[Index](SystemTable);
    if (EFI_ERROR(DeviceStatus)) return DeviceStatus;
  }
  return EFI_SUCCESS;
}

void ProcessOnReset(void (*Handler)(EFI_RESET_TYPE Type)) { Board.OnReset = Handler; }

void ProcessVariablesSetStorage(VARIABLE_STORAGE* Storage) { Board.Variables = Storage; }
VARIABLE_STORAGE* BoardVariableStorage() { return Board.Variables; }

void BoardReset(EFI_RESET_TYPE Type) {
  if (Board.OnReset) {
    Board.OnReset(Type);
    return;
  }
  fprintf(stderr, "tolv-process: the machine %s\n", Type == EfiResetShutdown ? "powered off" : "reset");
  fflush(stdout);
  exit(Type == EfiResetShutdown ? 0 : 3);
}

void BoardDebugLine(const char* Text) { fprintf(stderr, "tolv: %s\n", Text); }

void BoardFatal(const char* Text) {
  fprintf(stderr, "tolv: fatal: %s\n", Text);
  fflush(stdout);
  abort();
}

void BoardMemoryPoison(const void* Address, UINTN Size) {
  if (Address && Size) ASAN_POISON_MEMORY_REGION(Address, Size);
}

void BoardMemoryUnpoison(const void* Address, UINTN Size) {
  if (Address && Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size);
}

UINTN BoardPoolRedzone() { return 32; }
UINTN BoardPoolQuarantine() { return 8u << 20; }
void BoardBeforeNoReturn() { __asan_handle_no_return(); }

// A shared object: each load gets its own copy of the file, so that a second load has its own globals.
EFI_STATUS BoardImageLoad(const void* Buffer, UINTN Size, BOARD_IMAGE* Image) {
  static const UINT8 ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};
  if (Size < sizeof(ELF_MAGIC) || memcmp(Buffer, ELF_MAGIC, sizeof(ELF_MAGIC)) != 0) return EFI_UNSUPPORTED;
  if (!ElfLooksWhole(static_cast<const UINT8*>(Buffer), Size)) return EFI_LOAD_ERROR;
  const int File = memfd_create("tolv-image", MFD_CLOEXEC);
  if (File < 0) return EFI_OUT_OF_RESOURCES;
  for (UINTN Written = 0; Written < Size;) {
    const ssize_t Now = write(File, static_cast<const UINT8*>(Buffer) + Written, Size - Written);
    if (Now <= 0) {
      close(File);
      return EFI_OUT_OF_RESOURCES;
    }
    Written += UINTN(Now);
  }
  // Named by the process's own number, not "self": a debugger that reads the name opens this process's file,
  // not one of its own.
  char Path[64];
  snprintf(Path, sizeof(Path), "/proc/%d/fd/%d", int(getpid()), File);
  void* Library = dlopen(Path, RTLD_NOW | RTLD_LOCAL);
  if (!Library) {
    close(File);
    fprintf(stderr, "tolv: image refused: %s\n", dlerror());
    return EFI_LOAD_ERROR;
  }
  const auto* Entry = static_cast<const EFI_IMAGE_ENTRY_POINT*>(dlsym(Library, "TolvImageEntry"));
  const auto* Subsystem = static_cast<const UINT16*>(dlsym(Library, "TolvImageSubsystem"));
  if (!Entry || !Subsystem) {
    dlclose(Library);
    close(File);
    return EFI_LOAD_ERROR;
  }
  link_map* Map = nullptr;
  dlinfo(Library, RTLD_DI_LINKMAP, &Map);
  auto* Record = static_cast<ELF_IMAGE*>(calloc(1, sizeof(ELF_IMAGE)));
  if (!Record) {
    dlclose(Library);
    close(File);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Library = Library;
  Record->File = File;
  Record->Next = LoadedImages;
  if (LoadedImages) LoadedImages->Previous = Record;
  LoadedImages = Record;
  Image->Private = Record;
  Image->Entry = *Entry;
  Image->Subsystem = *Subsystem;
  Image->Base = Map ? reinterpret_cast<void*>(Map->l_addr) : nullptr;
  Image->Size = 0;
  dl_iterate_phdr(FindExtent, Image);
  return EFI_SUCCESS;
}

void BoardImageUnload(BOARD_IMAGE* Image) {
  auto* Record = static_cast<ELF_IMAGE*>(Image->Private);
  if (!Record) return;
  dlclose(Record->Library);
  close(Record->File);
  if (Record->Previous)
    Record->Previous->Next = Record->Next;
  else
    LoadedImages = Record->Next;
  if (Record->Next) Record->Next->Previous = Record->Previous;
  free(Record);
  Image->Private = nullptr;
}
