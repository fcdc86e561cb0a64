// The core fixture: fresh RAM, a fresh core, the console on files of the test, and a census at the end.
#include "support/core_test.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "firmware-core/boards/process/process_board.h"

namespace {
// The reset callback is a plain function, so it finds the test through this pointer.
CoreTest* Current;

void RecordReset(EFI_RESET_TYPE Type) {
  if (Current) Current->Resets.push_back(Type);
}

std::vector<UINT8> ReadFile(const std::string& Path) {
  // A file that cannot be opened gives an empty vector, which the loaders report as a missing
  // image.
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}
}  // namespace

void CoreTest::SetUp() {
  Current = this;
  ProcessClockSetReal(false);
  ProcessOnReset(RecordReset);
  OutputFd_ = memfd_create("console", MFD_CLOEXEC);
  int Pipe[2];
  // Non-blocking, so a console that polls for a key finds an empty pipe at once instead of hanging
  // the test.
  ASSERT_EQ(pipe2(Pipe, O_CLOEXEC | O_NONBLOCK), 0);
  InputRead_ = Pipe[0];
  InputWrite_ = Pipe[1];
  ProcessConsoleSetFiles(InputRead_, OutputFd_);
  // Kept in a member so that the bytes live as long as the fixture, not just for this call.
  Volume_ = Volume();
  void* HobList = ProcessRamReset(Volume_.empty() ? nullptr : Volume_.data(), Volume_.size());
  // The hand-off can be changed only here: after the RAM is set up and before the core starts from
  // it.
  EditHandOff(HobList);
  ASSERT_EQ(DxeCoreStart(HobList), EFI_SUCCESS);
  // Taken after the start, so what the core itself holds is not counted as a leak of the test.
  Baseline_ = CoreCensus();
}

void CoreTest::TearDown() {
  // A test cut short by a fatal failure may have skipped its own cleanup, and a census would only
  // add noise. The same condition keeps a failed SetUp away from a core that never started.
  // BootServices is null once boot services have been ended.
  if (CheckLeaks_ && !HasFatalFailure() && DxeCoreSystemTable()->BootServices) {
    const CORE_CENSUS Now = CoreCensus();
    EXPECT_EQ(Now.PoolBlocks, Baseline_.PoolBlocks)
        << "pool blocks left allocated (" << Now.PoolBytes - Baseline_.PoolBytes << " bytes)";
    EXPECT_EQ(Now.Pages, Baseline_.Pages) << "pages left allocated";
    EXPECT_EQ(Now.Events, Baseline_.Events) << "events left open";
    if (CheckRefusedFrees_)
      EXPECT_EQ(Now.RefusedFrees, Baseline_.RefusedFrees) << "FreePool of memory that the pool never gave out";
  }
  // The core stops after the census, which needs it running, and before the descriptors that its
  // console uses are closed.
  DxeCoreStop();
  close(OutputFd_);
  close(InputRead_);
  close(InputWrite_);
  ProcessConsoleSetFiles(STDIN_FILENO, STDOUT_FILENO);
  ProcessOnReset(nullptr);
  Current = nullptr;
}

std::vector<UINT8> CoreTest::ImageFile(const std::string& Name) {
  return ReadFile(std::string(TOLV_PROCESS_IMAGES) + "/lib" + Name + ".so");
}

std::vector<UINT8> CoreTest::FirmwareImageFile(const std::string& Name) {
  return ReadFile(std::string(TOLV_FIRMWARE_IMAGES) + "/" + Name + ".efi");
}

EFI_HANDLE CoreTest::LoadImageNamed(const std::string& Name) {
  std::vector<UINT8> File = ImageFile(Name);
  EXPECT_FALSE(File.empty()) << "no image " << Name << " in " << TOLV_PROCESS_IMAGES;
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, File.data(), File.size(), &Image), EFI_SUCCESS);
  return Image;
}

EFI_HANDLE CoreTest::StartImageFile(const std::string& Path) {
  std::vector<UINT8> File = ReadFile(Path);
  EXPECT_FALSE(File.empty()) << "no image in " << Path;
  EFI_HANDLE Image = nullptr;
  // An empty file is refused before LoadImage sees it. Unlike LoadImageNamed, which hands back
  // whatever handle it has, this gives null on each failure.
  if (File.empty() || Bs()->LoadImage(FALSE, CoreImage(), nullptr, File.data(), File.size(), &Image) != EFI_SUCCESS)
    return nullptr;
  const EFI_STATUS Status = Bs()->StartImage(Image, nullptr, nullptr);
  EXPECT_EQ(Status, EFI_SUCCESS) << Path;
  return Status == EFI_SUCCESS ? Image : nullptr;
}

std::vector<EFI_HANDLE> CoreTest::HandlesWith(const EFI_GUID& Guid) const {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) return {};
  std::vector<EFI_HANDLE> Found(Handles, Handles + Count);
  // The handles have been copied into the vector; the buffer is the caller's to free and would
  // otherwise count as a leaked pool block.
  Bs()->FreePool(Handles);
  return Found;
}

std::string CoreTest::ConsoleOutput() const {
  std::string Text;
  char Buffer[4096];
  for (off_t Offset = 0;;) {
    // Reading at an explicit offset leaves the descriptor's own position alone. The console writes
    // through the same descriptor, so moving that position would make later output overwrite
    // earlier output.
    const ssize_t Got = pread(OutputFd_, Buffer, sizeof(Buffer), Offset);
    if (Got <= 0) break;
    Text.append(Buffer, size_t(Got));
    Offset += Got;
  }
  return Text;
}

void CoreTest::TypeKeys(const std::string& Keys) {
  // The pipe does not block, so keys beyond its free room fail the assertion instead of stalling
  // the test.
  ASSERT_EQ(write(InputWrite_, Keys.data(), Keys.size()), ssize_t(Keys.size()));
}

size_t CoreTest::KeysUnread() const {
  int Count = 0;
  return ioctl(InputRead_, FIONREAD, &Count) == 0 && Count > 0 ? size_t(Count) : 0;
}
