// The level-2 commands over two real FAT volumes: the stand-in shell of the core's tests, whose file members
// here open, list and delete on volumes that mkfs.fat made, mounted as FS0: (also named HD0A1:) and FS1:.
// mtools fills them before and fsck.fat and mtools judge them after.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/fat/fat.h"
#include "shell/core/registry/command_registry.h"
#include "tests/shell/core/shell_fixture.h"

struct LEVEL2_VOLUME {
  std::string Image;
  std::unique_ptr<MemoryDisk> Disk;
  DISK_IO_INSTANCE DiskIo;
  FAT_INSTANCE Fat;
  EFI_FILE_PROTOCOL* Root = nullptr;
  std::vector<UINT8> DevicePath;  // a vendor node of its own and the end node
  EFI_HANDLE Handle = nullptr;    // carries the device path and the file system
  std::u16string Names;           // its map names, ';' between them
};

class Level2Test : public ShellTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // Runs a handler with the words as its command line; what it printed goes to Shown.
  SHELL_STATUS Run(SHELL_COMMAND_HANDLER Handler, const std::vector<std::u16string>& Words);
  std::u16string Shown;

  // Volume 0 is FS0: and HD0A1:, volume 1 is FS1:. Fill runs mtools commands with IMAGE replaced.
  virtual std::vector<std::string> Fills() { return {"", ""}; }
  virtual UINTN VolumeKiB(UINTN Volume) { return 1440; }
  // Writes a volume back and asks the tools: fsck.fat -n passes; mtype of a file; mdir of a directory.
  bool FsckClean(UINTN Index);
  std::string Mtype(UINTN Index, const std::string& Path);
  bool MtoolsSees(UINTN Index, const std::string& Path);

  std::u16string Cwd = u"FS0:\\";
  std::u16string Fs1Cwd = u"FS1:\\";
  LEVEL2_VOLUME Volumes[2];

  // Ctrl-C arrives after this many writes to volume files (0: never).
  UINTN BreakAfterWrites = 0;

  // SetMap's calls: the name, and whether a device path came with it.
  std::vector<std::pair<std::u16string, bool>> MapChanges;
  // GetEnv(NULL)'s list of names, kept for the command line that asked.
  std::u16string EnvironmentNames;

  // The volume of a map name, or NULL.
  LEVEL2_VOLUME* VolumeOf(const std::u16string& Map);
};

Level2Test* CurrentLevel2Test();
