// The shell session: disks, the storage drivers, the Shell image and a typist driven by the core's idle loop.
#include "support/shell_session.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "firmware-core/boards/process/disks/disk_file.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/storage/disk_fixture.h"
#include "shell/shell_status.h"
#include "uefi/device-path/device_path.h"
#include "uefi/images/loaded_image.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {
// Idle calls without a prompt after which the shell is taken to wait for keys of its own (a pause, a page).
constexpr size_t IDLE_PATIENCE = 400;

std::vector<UINT8> ImageBytes(const std::string& Name) {
  std::ifstream File(std::string(TOLV_IMAGES) + "/lib" + Name + ".so", std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

void CopyIn(const std::string& Image, const std::string& Name, const std::string& Contents) {
  const std::string Source = ScratchPath("content");
  WriteFileBytes(Source, std::vector<UINT8>(Contents.begin(), Contents.end()));
  EXPECT_EQ(RunTool("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + Image + " " + Source + " '::" + Name + "'"), 0)
      << "mtools: " << Name;
}

void IdleHook(void* Context) { static_cast<ShellSession*>(Context)->Idle(); }

// Each disk's reads pass through a counter on their way to the board.
struct COUNTED_DISK {
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  decltype(EFI_BLOCK_IO_PROTOCOL::ReadBlocks) Read;
  DISK_READS Reads;
};
COUNTED_DISK CountedDisks[PROCESS_MAX_DISKS];

EFI_STATUS EFIAPI CountedRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  for (COUNTED_DISK& Disk : CountedDisks) {
    if (Disk.BlockIo != This) continue;
    ++Disk.Reads.Requests;
    Disk.Reads.Bytes += Size;
    return Disk.Read(This, MediaId, Lba, Size, Buffer);
  }
  return EFI_DEVICE_ERROR;
}

// Whether the screen text ends with a prompt: "Shell> " or a directory's "FS0:\> ".
bool EndsWithPrompt(const std::string& Text) {
  const size_t LineStart = Text.rfind('\n');
  const std::string Last = Text.substr(LineStart == std::string::npos ? 0 : LineStart + 1);
  return Last.size() >= 2 && Last.compare(Last.size() - 2, 2, "> ") == 0 &&
         (Last == "Shell> " || Last.find(":\\") != std::string::npos);
}

// The text between the typed line's own echo and the prompt that follows.
std::string LineOutput(const std::string& Text) {
  const size_t EchoEnd = Text.find('\n');
  if (EchoEnd == std::string::npos) return "";
  const size_t PromptStart = Text.rfind('\n');
  return Text.substr(EchoEnd + 1, PromptStart == EchoEnd ? 0 : PromptStart - EchoEnd);
}
}  // namespace

std::string ShellScreenText(const std::string& Terminal) {
  std::string Text;
  for (size_t At = 0; At < Terminal.size(); ++At) {
    const char Char = Terminal[At];
    if (Char == '\x1b') {
      if (At + 1 < Terminal.size() && Terminal[At + 1] == '[') {
        At += 2;
        while (At < Terminal.size() && !(Terminal[At] >= 0x40 && Terminal[At] <= 0x7E)) ++At;
      } else {
        ++At;
      }
    } else if (Char != '\r') {
      Text += Char;
    }
  }
  return Text;
}

void ShellSession::SetUp() {
  ProcessDevicesReset();
  CoreTest::SetUp();
}

void ShellSession::TearDown() {
  ProcessOnIdle(nullptr, nullptr);
  DisconnectDisks();
  CoreTest::TearDown();
  for (const std::string& Image : Disks_)
    EXPECT_EQ(RunTool("fsck.fat -n " + Image + " > /dev/null"), 0) << "fsck.fat finds faults in " << Image;
  ProcessDisksReset();
  for (COUNTED_DISK& Disk : CountedDisks) Disk = {};
  ScratchRemoveAll();
}

DISK_READS ShellSession::DiskReads(size_t Index) const {
  return Index < PROCESS_MAX_DISKS ? CountedDisks[Index].Reads : DISK_READS{};
}

size_t ShellSession::AddFatDisk(const FILES& Files, size_t SizeKiB) {
  const std::string Image = ScratchPath("disk" + std::to_string(Disks_.size()) + ".img");
  std::remove(Image.c_str());
  EXPECT_EQ(RunTool("mkfs.fat -C " + Image + " " + std::to_string(SizeKiB) + " > /dev/null"), 0)
      << "mkfs.fat is needed";
  const std::string Tools = "MTOOLS_SKIP_CHECK=1 ";
  for (const auto& [Name, Contents] : Files) {
    if (!Name.empty() && Name.back() == '/') {
      EXPECT_EQ(RunTool(Tools + "mmd -i " + Image + " '::" + Name.substr(0, Name.size() - 1) + "'"), 0) << Name;
      continue;
    }
    CopyIn(Image, Name, Contents);
  }
  EXPECT_EQ(ProcessDiskAdd(Image.c_str(), nullptr), EFI_SUCCESS);
  Disks_.push_back(Image);
  return Disks_.size() - 1;
}

void ShellSession::PutFile(size_t Index, const std::string& Name, const std::string& Contents) {
  ASSERT_LT(Index, Disks_.size());
  CopyIn(Disks_[Index], Name, Contents);
}

size_t ShellSession::AddFolderDisk(const std::string& Folder) {
  const std::string Scratch = ScratchPath("folders");
  RunTool("mkdir -p " + Scratch);
  EXPECT_EQ(ProcessDiskAdd(Folder.c_str(), Scratch.c_str()), EFI_SUCCESS) << "mtools is needed";
  // The board names the image after the disk's number.
  Disks_.push_back(Scratch + "/folder-disk-" + std::to_string(Disks_.size()) + ".img");
  return Disks_.size() - 1;
}

void ShellSession::PutShellOnDisk(size_t Index, const std::string& Name) {
  ASSERT_LT(Index, Disks_.size());
  const std::string Tools = "MTOOLS_SKIP_CHECK=1 ";
  for (size_t Slash = Name.find('/'); Slash != std::string::npos; Slash = Name.find('/', Slash + 1))
    RunTool(Tools + "mmd -D s -i " + Disks_[Index] + " '::" + Name.substr(0, Slash) + "' 2>/dev/null");
  ASSERT_EQ(RunTool(Tools + "mcopy -o -i " + Disks_[Index] + " " + TOLV_IMAGES + "/libShell.so '::" + Name + "'"), 0);
  ShellDisk_ = Index;
  ShellName_ = Name;
}

std::string ShellSession::DiskImage(size_t Index) const { return Index < Disks_.size() ? Disks_[Index] : ""; }

std::string ShellSession::DiskFile(size_t Index, const std::string& Name) const {
  return ToolOutput("MTOOLS_SKIP_CHECK=1 mtype -i " + DiskImage(Index) + " '::" + Name + "' 2>/dev/null");
}

void ShellSession::ConnectDisks() {
  if (ShellName_.empty() && Disks_.empty()) return;
  if (Disks_.empty() || Storage_) return;
  // The board's disks join the core now (once: the core started before the test named them).
  if (!DisksInstalled_) {
    ASSERT_EQ(ProcessDisksInstall(St()), EFI_SUCCESS);
    for (size_t Index = 0; Index < Disks_.size(); ++Index) {
      EFI_BLOCK_IO_PROTOCOL* BlockIo = ProcessDiskBlockIo(Index);
      ASSERT_NE(BlockIo, nullptr);
      CountedDisks[Index] = {.BlockIo = BlockIo, .Read = BlockIo->ReadBlocks, .Reads = {}};
      BlockIo->ReadBlocks = CountedRead;
    }
  }
  DisksInstalled_ = true;
  std::vector<UINT8> Driver = ImageBytes("StorageDxe");
  ASSERT_FALSE(Driver.empty()) << "no StorageDxe in " << TOLV_IMAGES;
  ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, Driver.data(), Driver.size(), &Storage_), EFI_SUCCESS);
  ASSERT_EQ(Bs()->StartImage(Storage_, nullptr, nullptr), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, &Handles), EFI_SUCCESS);
  for (UINTN Index = 0; Index < Count; ++Index) Bs()->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  Bs()->FreePool(Handles);
}

// Flushes what the file system holds and lets the disks go, so that the tools read what the shell wrote.
void ShellSession::DisconnectDisks() {
  if (!Storage_) return;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (!EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; ++Index) Bs()->DisconnectController(Handles[Index], nullptr, nullptr);
    Bs()->FreePool(Handles);
  }
  EXPECT_EQ(Bs()->UnloadImage(Storage_), EFI_SUCCESS);
  Storage_ = nullptr;
}

// Device's path followed by a file-path node of Name ('/' between folders), as bytes.
std::vector<UINT8> ShellSession::FilePath(EFI_HANDLE Device, const std::string& Name) {
  void* Interface = nullptr;
  if (!Device || EFI_ERROR(Bs()->HandleProtocol(Device, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface))) return {};
  const auto* Start = static_cast<const UINT8*>(Interface);
  const UINT8* At = Start;
  while (At[0] != 0x7F) At += At[2] | At[3] << 8;
  std::vector<UINT8> Path(Start, At);
  std::u16string Text = u"\\";
  for (const char Char : Name) Text += Char == '/' ? u'\\' : char16_t(Char);
  const size_t Length = 4 + (Text.size() + 1) * sizeof(CHAR16);
  Path.push_back(MEDIA_DEVICE_PATH);
  Path.push_back(MEDIA_FILEPATH_DP);
  Path.push_back(UINT8(Length));
  Path.push_back(UINT8(Length >> 8));
  for (const char16_t Char : Text) {
    Path.push_back(UINT8(Char));
    Path.push_back(UINT8(Char >> 8));
  }
  Path.insert(Path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return Path;
}

// The volume of disk Index: the disks' file systems come in the order of their disks.
EFI_HANDLE ShellSession::Volume(size_t Index) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, &Handles)))
    return nullptr;
  EFI_HANDLE Found = Index < Count ? Handles[Index] : nullptr;
  Bs()->FreePool(Handles);
  return Found;
}

EFI_STATUS ShellSession::StartShell(const std::u16string& Options) {
  ConnectDisks();
  if (!ShellName_.empty()) {
    std::vector<UINT8> Path = FilePath(Volume(ShellDisk_), ShellName_);
    EXPECT_FALSE(Path.empty()) << "no volume on disk " << ShellDisk_;
    if (Path.empty()) return EFI_NOT_FOUND;
    EXPECT_EQ(Bs()->LoadImage(FALSE, CoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), nullptr, 0,
                              &Shell_),
              EFI_SUCCESS);
  } else {
    std::vector<UINT8> Image = ImageBytes("Shell");
    EXPECT_FALSE(Image.empty()) << "no Shell in " << TOLV_IMAGES;
    if (Image.empty()) return EFI_NOT_FOUND;
    EXPECT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, Image.data(), Image.size(), &Shell_), EFI_SUCCESS);
  }
  if (!Shell_) return EFI_NOT_FOUND;
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Shell_, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded)),
            EFI_SUCCESS);
  // Argument 0 is the shell's own name.
  std::u16string CommandLine = u"Shell.efi " + Options;
  Loaded->LoadOptions = CommandLine.data();
  Loaded->LoadOptionsSize = UINT32((CommandLine.size() + 1) * sizeof(CHAR16));
  const size_t Before = ConsoleOutput().size();
  ProcessOnIdle(IdleHook, this);
  ShellStarting();
  ExitStatus = Bs()->StartImage(Shell_, nullptr, nullptr);
  ShellEnded();
  ProcessOnIdle(nullptr, nullptr);
  Shell_ = nullptr;
  if (!FirstPrompt_) Startup = ShellScreenText(ConsoleOutput().substr(Before));
  DisconnectDisks();
  return ExitStatus;
}

EFI_STATUS ShellSession::RunShellAlone(const std::u16string& Options) {
  std::vector<std::string> None;
  std::vector<SHELL_LINE> Results;
  Lines_ = &None;
  Results_ = &Results;
  Next_ = TypedAt_ = WaitedIdle_ = 0;
  Running_ = NONE;
  ExitTyped_ = FirstPrompt_ = false;
  const bool SavedExit = TypeExit;
  TypeExit = false;
  const EFI_STATUS Status = StartShell(Options);
  TypeExit = SavedExit;
  Lines_ = nullptr;
  Results_ = nullptr;
  return Status;
}

std::vector<SHELL_LINE> ShellSession::RunShell(const std::vector<std::string>& Lines, const std::u16string& Options) {
  std::vector<SHELL_LINE> Results(Lines.size());
  Lines_ = &Lines;
  Results_ = &Results;
  Next_ = TypedAt_ = WaitedIdle_ = 0;
  Running_ = NONE;
  ExitTyped_ = FirstPrompt_ = false;
  StartShell(Options);
  // A last line that ended the shell itself.
  if (Lines_ && Running_ != NONE) FinishLine();
  EXPECT_EQ(Next_, Lines.size()) << "the shell ended before every line was typed";
  Lines_ = nullptr;
  Results_ = nullptr;
  return Results;
}

std::string ShellSession::ReadLastError() const {
  CHAR16 Value[64] = {};
  UINTN Size = sizeof(Value) - sizeof(CHAR16);
  if (EFI_ERROR(St()->RuntimeServices->GetVariable(
          const_cast<CHAR16*>(u"lasterror"), const_cast<EFI_GUID*>(&SHELL_ENV_VARIABLE_GUID), nullptr, &Size, Value)))
    return "";
  std::string Text;
  for (size_t Index = 0; Index < Size / sizeof(CHAR16) && Value[Index]; ++Index) Text += char(Value[Index]);
  return Text;
}

void ShellSession::FinishLine() {
  SHELL_LINE& Line = (*Results_)[Running_];
  Line.Typed = (*Lines_)[Running_];
  Line.Shown = LineOutput(ShellScreenText(ConsoleOutput().substr(TypedAt_)));
  Line.LastError = ReadLastError();
  Line.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - TypedTime_).count();
  Running_ = NONE;
}

// Runs whenever the core has nothing to do. The shell waits for its next line when every key typed has been
// read and the screen ends in its prompt; a command that waits that long without one gets the next line as
// its keys.
void ShellSession::Idle() {
  // Leaves the shell's run from here; nothing of this routine is alive to be lost.
  if (Abort_) {
    Abort_ = false;
    Bs()->Exit(Shell_, EFI_ABORTED, 0, nullptr);
    return;
  }
  if (!Lines_ || KeysUnread() != 0) return;
  const std::string Output = ConsoleOutput();
  const bool AtPrompt = EndsWithPrompt(ShellScreenText(Output.substr(TypedAt_)));
  if (!AtPrompt) {
    // The second half of the wait is quiet time: a program waiting for keys should send nothing then.
    if (WaitedIdle_ == IDLE_PATIENCE / 2) QuietFrom_ = Output.size();
    if (++WaitedIdle_ < IDLE_PATIENCE) return;
  }
  WaitedIdle_ = 0;
  if (AtPrompt) {
    if (!FirstPrompt_) Startup = ShellScreenText(Output.substr(TypedAt_));
    FirstPrompt_ = true;
    if (Running_ != NONE) FinishLine();
  }
  if (ExitTyped_) {
    if (!AtPrompt) return;
    // The shell did not end on "exit": end it here so that the test can report it.
    ADD_FAILURE() << "the shell did not end on exit";
    ForgetLeaks();
    Lines_ = nullptr;
    Abort_ = true;
    return;
  }
  if (Next_ < Lines_->size()) {
    if (AtPrompt) {
      Running_ = Next_;
      TypedAt_ = Output.size();
      TypedTime_ = std::chrono::steady_clock::now();
    } else {
      (*Results_)[Next_].Typed = (*Lines_)[Next_];  // keys for the command that runs
      (*Results_)[Next_].SentWhileIdle = Output.size() - QuietFrom_;
    }
    TypeKeys((*Lines_)[Next_++] + "\r");
  } else if (TypeExit && AtPrompt) {
    ExitTyped_ = true;
    TypedAt_ = Output.size();
    TypeKeys("exit\r");
  }
}
