// A SCSI channel for the SCSI driver tests: an extended pass-thru over a few targets and LUNs held in memory,
// which answers the commands the drivers send as a direct-access or CD unit does, and plays the faults that a
// test queues: check conditions, busy units, adapter trouble and lengths that lie.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "uefi/device-path/device_path.h"
#include "uefi/storage/ext_scsi_pass_thru.h"
#include "uefi/system_table.h"

struct FAKE_UNIT {
  UINT8 Target = 0;  // the first byte of the target id; the others are zero
  UINT64 Lun = 0;
  UINT8 Type = 0x00;  // peripheral device type
  bool Removable = false;
  bool MediumPresent = true;
  bool WriteProtected = false;
  UINT32 BlockSize = 512;
  UINT64 Blocks = 0;         // the medium's size; blocks beyond Bytes read as zeros until written
  std::vector<UINT8> Bytes;  // the first blocks, as an image file holds them
  // What READ CAPACITY answers when set, true or not.
  bool LieAboutCapacity = false;
  UINT64 CapacityLastBlock = 0;
  UINT32 CapacityBlockSize = 0;
  UINT32 MaxTransferBlocks = 0;  // block limits page; 0: no page
};

// One scripted answer, taken by the next command with Opcode (ANY matches every command).
struct FAKE_FAULT {
  enum KIND {
    CHECK,           // check condition with Key, Asc, Ascq; a recovered error moves the data first
    CHECK_NO_SENSE,  // check condition, no sense data handed over
    BUSY,
    ADAPTER,           // HostAdapterStatus = Value
    SHORT,             // moves Value bytes fewer than asked
    OVERLONG,          // claims Value bytes more than asked
    SENSE_OVERLONG,    // a check condition whose sense length exceeds the room
    NOT_READY_STATUS,  // EFI_NOT_READY from the channel
  } Kind;
  static constexpr UINT8 ANY = 0xFF;
  UINT8 Opcode = ANY;
  UINT8 Key = 0, Asc = 0, Ascq = 0;
  UINT32 Value = 0;
  UINTN Times = 1;
};

class FakeChannel {
 public:
  explicit FakeChannel(EFI_BOOT_SERVICES* Bs, bool WithPath = true, UINT32 Attributes = 3, UINT32 IoAlign = 4);
  ~FakeChannel();
  FakeChannel(const FakeChannel&) = delete;
  FakeChannel& operator=(const FakeChannel&) = delete;

  FAKE_UNIT& Add(FAKE_UNIT Unit);
  FAKE_UNIT& Unit(UINT8 Target, UINT64 Lun);
  EFI_STATUS Install();
  EFI_STATUS Uninstall();
  EFI_HANDLE Handle() const { return Handle_; }
  const EFI_DEVICE_PATH_PROTOCOL* Path() const { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&Path_); }

  std::deque<FAKE_FAULT> Faults;
  // An enumeration that never ends: after the last unit GetNextTargetLun starts again from the first.
  bool EndlessEnumeration = false;
  UINTN Enumerated = 0;
  // The channel's own limit on one request's bytes: larger ones get EFI_BAD_BUFFER_SIZE. 0: none.
  UINT32 MaxBytes = 0;
  // Every command block seen, in order, and what went wrong with a request as the channel saw it.
  std::vector<std::vector<UINT8>> Commands;
  UINTN ZeroTimeouts = 0;
  UINTN Misaligned = 0;
  UINTN Count(UINT8 Opcode) const;
  // The medium's bytes from block 0 up to Size.
  std::vector<UINT8> Contents(const FAKE_UNIT& Unit, UINT64 Size) const;

 private:
  struct WRAPPED {
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL Protocol;
    FakeChannel* Channel;
  };
  struct PATH {
    ACPI_HID_DEVICE_PATH Root;
    PCI_DEVICE_PATH Pci;
    EFI_DEVICE_PATH_PROTOCOL End;
  };
  static FakeChannel* Of(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This) { return reinterpret_cast<WRAPPED*>(This)->Channel; }
  static EFI_STATUS EFIAPI PassThru(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8*, UINT64,
                                    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET*, EFI_EVENT);
  static EFI_STATUS EFIAPI GetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8**, UINT64*);
  static EFI_STATUS EFIAPI BuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8*, UINT64,
                                           EFI_DEVICE_PATH_PROTOCOL**);
  static EFI_STATUS EFIAPI GetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, UINT8**, UINT64*);
  static EFI_STATUS EFIAPI ResetChannel(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*);
  static EFI_STATUS EFIAPI ResetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8*, UINT64);
  static EFI_STATUS EFIAPI GetNextTarget(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8**);

  FAKE_UNIT* Find(const UINT8* Target, UINT64 Lun);
  EFI_STATUS Run(FAKE_UNIT* Unit, bool KnownTarget, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet);
  void Execute(FAKE_UNIT& Unit, const UINT8* Cdb, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet);
  void ReadBlocks(FAKE_UNIT& Unit, UINT64 Lba, UINT64 Count, UINT8* Out);
  void WriteBlocks(FAKE_UNIT& Unit, UINT64 Lba, UINT64 Count, const UINT8* In);

  EFI_BOOT_SERVICES* Bs_;
  bool WithPath_;
  EFI_HANDLE Handle_ = nullptr;
  EFI_EXT_SCSI_PASS_THRU_MODE Mode_{};
  WRAPPED Wrapped_{};
  PATH Path_{};
  std::vector<FAKE_UNIT> Units_;
  // Written blocks beyond a unit's Bytes, by unit index and block.
  std::map<std::pair<size_t, UINT64>, std::vector<UINT8>> Sparse_;
};
