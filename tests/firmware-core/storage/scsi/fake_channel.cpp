// The fake SCSI channel: enumeration in the order units were added, SCSI device path nodes, and the commands of
// a direct-access or CD unit over memory, with the queued faults played first.
#include "firmware-core/storage/scsi/fake_channel.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr UINT8 OP_TEST_UNIT_READY = 0x00, OP_REQUEST_SENSE = 0x03, OP_INQUIRY = 0x12, OP_MODE_SENSE6 = 0x1A,
                OP_READ_CAPACITY10 = 0x25, OP_READ10 = 0x28, OP_WRITE10 = 0x2A, OP_SYNC10 = 0x35, OP_READ16 = 0x88,
                OP_WRITE16 = 0x8A, OP_SYNC16 = 0x91, OP_SERVICE_IN16 = 0x9E;

// Folds the bytes in with the most significant first, the order SCSI uses: {0x01, 0x02} gives
// 0x0102. Size may be at most 8, or the leading bytes are shifted out.
UINT64 Be(const UINT8* Bytes, size_t Size) {
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Size; ++Index) Value = Value << 8 | Bytes[Index];
  return Value;
}

// The inverse of Be: the first byte takes the highest of the Size bytes, so 0x1234 with Size 2 is
// stored as 0x12, 0x34. Bits above Size bytes are dropped, and callers cap the value first where
// that matters.
void PutBe(UINT8* Bytes, UINT64 Value, size_t Size) {
  for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = UINT8(Value >> (8 * (Size - 1 - Index)));
}

// A device path length is two little-endian bytes, the opposite order to the SCSI fields written
// by PutBe.
void SetLength(EFI_DEVICE_PATH_PROTOCOL& Header, UINT16 Length) {
  Header.Length[0] = UINT8(Length);
  Header.Length[1] = UINT8(Length >> 8);
}

// Fixed-format sense data, as much as the room takes.
void Sense(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet, UINT8 Key, UINT8 Asc, UINT8 Ascq) {
  // Byte 2 holds the sense key, bytes 12 and 13 the additional code and its qualifier. Byte 7
  // counts the bytes after it: 10 more make the 18 of the array.
  UINT8 Data[18] = {0x70, 0, Key, 0, 0, 0, 0, 10, 0, 0, 0, 0, Asc, Ascq};
  // The packet's length is the room on entry and the bytes delivered on return. With room for 8
  // bytes the caller gets the key but not the codes at 12 and 13.
  const UINT8 Length = std::min<UINT8>(Packet->SenseDataLength, sizeof(Data));
  if (Packet->SenseData) std::memcpy(Packet->SenseData, Data, Length);
  Packet->SenseDataLength = Length;
  Packet->TargetStatus = EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION;
  // A check condition reports no data moved. A caller of Sense that did move data has to put the
  // counts back afterwards, as Run does for a recovered error.
  Packet->InTransferLength = 0;
  Packet->OutTransferLength = 0;
}
}  // namespace

// Fills in the protocol, its mode and the device path, but publishes nothing: units can be added
// before Install makes the channel visible to drivers.
FakeChannel::FakeChannel(EFI_BOOT_SERVICES* Bs, bool WithPath, UINT32 Attributes, UINT32 IoAlign)
    : Bs_(Bs), WithPath_(WithPath) {
  Mode_ = {7, Attributes, IoAlign};
  Wrapped_.Protocol = {&Mode_,       PassThru,     GetNextTargetLun, BuildDevicePath,
                       GetTargetLun, ResetChannel, ResetTargetLun,   GetNextTarget};
  // Of() gets from the protocol pointer that a driver passes back to this object through this
  // field. The cast there relies on Protocol being the first member of WRAPPED.
  Wrapped_.Channel = this;
  // The channel's own path is a PCI root bridge (PNP0A03), one PCI device and the end node. The
  // three lie back to back in PATH, since a reader steps from node to node by the lengths set
  // here.
  Path_.Root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {}};
  SetLength(Path_.Root.Header, sizeof(Path_.Root));
  Path_.Root.HID = EISA_PNP_ID(0x0A03);
  Path_.Pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {}};
  SetLength(Path_.Pci.Header, sizeof(Path_.Pci));
  Path_.Pci.Device = 5;
  Path_.End = {END_DEVICE_PATH_TYPE, 0xFF, {4, 0}};
}

// The handle database points into this object's members, so they are withdrawn before the memory
// goes.
FakeChannel::~FakeChannel() { Uninstall(); }

// Units_ is a vector, so the returned reference holds only until the next Add, which may move the
// units. Unit() looks one up afresh.
FAKE_UNIT& FakeChannel::Add(FAKE_UNIT Unit) {
  // A size left at 0 follows from the contents: 8192 bytes in blocks of 512 give 16 blocks. A
  // larger explicit size makes a big medium without the memory for it.
  if (Unit.Blocks == 0) Unit.Blocks = Unit.Bytes.size() / Unit.BlockSize;
  Units_.push_back(std::move(Unit));
  return Units_.back();
}

// Meant for a unit that was added before: the result of Find is used without a check. Tests change
// a unit's state through this reference while the drivers are attached.
FAKE_UNIT& FakeChannel::Unit(UINT8 Target, UINT64 Lun) {
  UINT8 Id[TARGET_MAX_BYTES] = {Target};
  return *Find(Id, Lun);
}

// Handle_ is null at first, so the first call creates the handle and stores it. The device path
// then joins the same handle.
EFI_STATUS FakeChannel::Install() {
  EFI_STATUS Status = Bs_->InstallProtocolInterface(&Handle_, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID,
                                                    EFI_NATIVE_INTERFACE, &Wrapped_.Protocol);
  if (Status == EFI_SUCCESS && WithPath_)
    Status = Bs_->InstallProtocolInterface(&Handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Path_);
  return Status;
}

EFI_STATUS FakeChannel::Uninstall() {
  // No handle means not installed or already withdrawn, so the destructor may follow an explicit
  // Uninstall.
  if (!Handle_) return EFI_SUCCESS;
  if (WithPath_) Bs_->UninstallProtocolInterface(Handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path_);
  const EFI_STATUS Status =
      Bs_->UninstallProtocolInterface(Handle_, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, &Wrapped_.Protocol);
  Handle_ = nullptr;
  return Status;
}

// Counts the commands logged since the test last cleared Commands, including those that Run
// refused or answered with a fault.
UINTN FakeChannel::Count(UINT8 Opcode) const {
  return std::count_if(Commands.begin(), Commands.end(), [&](const auto& Cdb) { return Cdb[0] == Opcode; });
}

FAKE_UNIT* FakeChannel::Find(const UINT8* Target, UINT64 Lun) {
  for (auto& Unit : Units_) {
    // The whole id is compared, with zeros after the first byte, so an id with a stray byte
    // further on matches no unit.
    UINT8 Id[TARGET_MAX_BYTES] = {Unit.Target};
    if (Unit.Lun == Lun && std::memcmp(Id, Target, TARGET_MAX_BYTES) == 0) return &Unit;
  }
  return nullptr;
}

// Unit must be the channel's own element, from Add or Unit(), not a copy, because ReadBlocks
// derives its index from its address. Whole blocks are read: 1000 bytes at block size 512 give one
// block, and the remaining 488 bytes stay zero.
std::vector<UINT8> FakeChannel::Contents(const FAKE_UNIT& Unit, UINT64 Size) const {
  std::vector<UINT8> Bytes(Size);
  const_cast<FakeChannel*>(this)->ReadBlocks(const_cast<FAKE_UNIT&>(Unit), 0, Size / Unit.BlockSize, Bytes.data());
  return Bytes;
}

void FakeChannel::ReadBlocks(FAKE_UNIT& Unit, UINT64 Lba, UINT64 Count, UINT8* Out) {
  // The position in Units_ is the first half of the key in Sparse_, so two units with the same
  // block number keep separate contents.
  const size_t Index = &Unit - Units_.data();
  for (UINT64 Block = Lba; Block < Lba + Count; ++Block, Out += Unit.BlockSize) {
    const UINT64 At = Block * Unit.BlockSize;
    // Written blocks come first, then the initial contents, then zeros. A block that only partly
    // fits in Bytes counts as beyond them.
    if (auto Found = Sparse_.find({Index, Block}); Found != Sparse_.end())
      std::memcpy(Out, Found->second.data(), Unit.BlockSize);
    else if (At + Unit.BlockSize <= Unit.Bytes.size())
      std::memcpy(Out, Unit.Bytes.data() + At, Unit.BlockSize);
    else
      std::memset(Out, 0, Unit.BlockSize);
  }
}

void FakeChannel::WriteBlocks(FAKE_UNIT& Unit, UINT64 Lba, UINT64 Count, const UINT8* In) {
  const size_t Index = &Unit - Units_.data();
  for (UINT64 Block = Lba; Block < Lba + Count; ++Block, In += Unit.BlockSize) {
    const UINT64 At = Block * Unit.BlockSize;
    // The same bound as in ReadBlocks decides where a block lives, so Bytes never grows. With 8192
    // bytes and blocks of 512, block 15 ends at 8192 and is written in place, while block 16 goes
    // to Sparse_.
    if (At + Unit.BlockSize <= Unit.Bytes.size())
      std::memcpy(Unit.Bytes.data() + At, In, Unit.BlockSize);
    else
      Sparse_[{Index, Block}].assign(In, In + Unit.BlockSize);
  }
}

// Plays a healthy unit. The outcome is left in the packet: Sense marks a failure in TargetStatus,
// and Run turns that into the EFI status. The transfer lengths are replaced by the bytes moved.
void FakeChannel::Execute(FAKE_UNIT& Unit, const UINT8* Cdb, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet) {
  auto* In = static_cast<UINT8*>(Packet->InDataBuffer);
  // Saved before Answer or Sense overwrites the field, which holds the room on entry and the bytes
  // moved on return.
  const UINT32 Room = Packet->InTransferLength;
  // Answers the first Length bytes of Data, as far as the room goes.
  auto Answer = [&](const UINT8* Data, UINT32 Length) {
    const UINT32 Moved = std::min(Room, Length);
    if (Moved) std::memcpy(In, Data, Moved);
    Packet->InTransferLength = Moved;
  };
  // Only disks (0x00) and CD drives (0x05) can lack a medium; other types pass TEST UNIT READY
  // whatever MediumPresent says.
  const bool Media = Unit.Type == 0x00 || Unit.Type == 0x05;
  switch (Cdb[0]) {
    case OP_INQUIRY: {
      UINT8 Data[64] = {};
      // The low bit asks for a vital product data page instead of the standard answer. Only the
      // block limits page, 0xB0, exists, and only for a unit with a transfer limit; its length
      // 0x3C is 60 bytes after a header of 4, 64 in all.
      if (Cdb[1] & 1) {
        if (Cdb[2] != 0xB0 || Unit.MaxTransferBlocks == 0) return Sense(Packet, 0x5, 0x24, 0);
        Data[1] = 0xB0;
        Data[3] = 0x3C;
        PutBe(Data + 8, Unit.MaxTransferBlocks, 4);
        return Answer(Data, 64);
      }
      Data[0] = Unit.Type;
      Data[1] = Unit.Removable ? 0x80 : 0;
      Data[2] = 0x05;
      // Counts the bytes after this one: 5 + 31 = 36, the length answered below.
      Data[4] = 31;
      std::memcpy(Data + 8, "TOLVTEST", 8);
      return Answer(Data, 36);
    }
    case OP_TEST_UNIT_READY:
      if (Media && !Unit.MediumPresent) return Sense(Packet, 0x2, 0x3A, 0);
      Packet->InTransferLength = 0;
      return;
    case OP_REQUEST_SENSE: {
      // Sense key 0, nothing to report: sense data goes out with the failing command itself and is
      // not kept for a later request.
      const UINT8 Data[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
      return Answer(Data, sizeof(Data));
    }
    case OP_MODE_SENSE6: {
      const UINT8 Data[4] = {3, 0, UINT8(Unit.WriteProtected ? 0x80 : 0), 0};
      return Answer(Data, sizeof(Data));
    }
    case OP_READ_CAPACITY10:
    case OP_SERVICE_IN16: {
      if (!Unit.MediumPresent) return Sense(Packet, 0x2, 0x3A, 0);
      // READ CAPACITY names the last block, not the number of blocks: 64 blocks answer 63. A lying
      // unit changes only this answer; reads and writes still go by Blocks.
      const UINT64 Last = Unit.LieAboutCapacity ? Unit.CapacityLastBlock : Unit.Blocks - 1;
      const UINT32 Size = Unit.LieAboutCapacity ? Unit.CapacityBlockSize : Unit.BlockSize;
      UINT8 Data[32] = {};
      if (Cdb[0] == OP_READ_CAPACITY10) {
        // The short form has 32 bits. Last block 0x1000000FF is answered as 0xFFFFFFFF, which
        // tells the driver to ask again with the 16-byte command.
        PutBe(Data, std::min<UINT64>(Last, 0xFFFFFFFF), 4);
        PutBe(Data + 4, Size, 4);
        return Answer(Data, 8);
      }
      PutBe(Data, Last, 8);
      PutBe(Data + 8, Size, 4);
      return Answer(Data, 32);
    }
    case OP_READ10:
    case OP_READ16:
    case OP_WRITE10:
    case OP_WRITE16: {
      const bool Long = Cdb[0] == OP_READ16 || Cdb[0] == OP_WRITE16;
      const bool Write = Cdb[0] == OP_WRITE10 || Cdb[0] == OP_WRITE16;
      if (!Unit.MediumPresent) return Sense(Packet, 0x2, 0x3A, 0);
      // The long commands carry an 8-byte block address at byte 2 and a 4-byte count at byte 10;
      // the short ones have 4 bytes at 2 and 2 bytes at 7.
      const UINT64 Lba = Long ? Be(Cdb + 2, 8) : Be(Cdb + 2, 4);
      const UINT64 Count = Long ? Be(Cdb + 10, 4) : Be(Cdb + 7, 2);
      if (Lba + Count > Unit.Blocks) return Sense(Packet, 0x5, 0x21, 0);
      const UINT64 Bytes = Count * Unit.BlockSize;
      if (Write) {
        if (Unit.WriteProtected) return Sense(Packet, 0x7, 0x27, 0);
        // A buffer smaller than the blocks named in the command is refused before anything is
        // copied, so a mismatch between the two moves no data at all.
        if (Packet->OutTransferLength < Bytes) return Sense(Packet, 0x5, 0x24, 0);
        WriteBlocks(Unit, Lba, Count, static_cast<const UINT8*>(Packet->OutDataBuffer));
        Packet->OutTransferLength = UINT32(Bytes);
      } else {
        if (Room < Bytes) return Sense(Packet, 0x5, 0x24, 0);
        ReadBlocks(Unit, Lba, Count, In);
        Packet->InTransferLength = UINT32(Bytes);
      }
      return;
    }
    case OP_SYNC10:
    case OP_SYNC16: Packet->InTransferLength = 0; return;
    default: return Sense(Packet, 0x5, 0x20, 0);
  }
}

// Takes a request through its stages: log it, check target, size and LUN, then play a queued fault
// or execute. A request turned away by those checks uses up no fault.
EFI_STATUS FakeChannel::Run(FAKE_UNIT* Unit, bool KnownTarget, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet) {
  const auto* Cdb = static_cast<const UINT8*>(Packet->Cdb);
  // Logged before any check, so a request refused for its size is counted as well.
  Commands.emplace_back(Cdb, Cdb + Packet->CdbLength);
  if (Packet->Timeout == 0) ++ZeroTimeouts;
  for (void* Buffer : {Packet->InDataBuffer, Packet->OutDataBuffer, Packet->SenseData})
    if (Buffer && reinterpret_cast<UINTN>(Buffer) % Mode_.IoAlign) ++Misaligned;
  // Success is the starting point; the paths below overwrite only what they change.
  Packet->HostAdapterStatus = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK;
  Packet->TargetStatus = EFI_EXT_SCSI_STATUS_TARGET_GOOD;
  // Nothing answers at this target id, which shows as a selection timeout. A known target with an
  // unknown LUN is answered further down instead.
  if (!KnownTarget) {
    Packet->HostAdapterStatus = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_SELECTION_TIMEOUT;
    return EFI_TIMEOUT;
  }
  const UINT32 Asked =
      Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_WRITE ? Packet->OutTransferLength : Packet->InTransferLength;
  // The refusal writes the limit into the length field, which tells the driver the size to retry
  // with: 1 MiB against a limit of 64 KiB comes back as 65536.
  if (MaxBytes && Asked > MaxBytes) {
    (Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_WRITE ? Packet->OutTransferLength
                                                                : Packet->InTransferLength) = MaxBytes;
    return EFI_BAD_BUFFER_SIZE;
  }
  if (!Unit) {
    // A LUN that is not there: its inquiry says so, everything else is refused.
    if (Cdb[0] == OP_INQUIRY && Packet->InTransferLength > 0) {
      static_cast<UINT8*>(Packet->InDataBuffer)[0] = 0x7F;
      Packet->InTransferLength = 1;
      return EFI_SUCCESS;
    }
    Sense(Packet, 0x5, 0x25, 0);
    return EFI_DEVICE_ERROR;
  }
  // The first match in queue order wins, and faults for other opcodes are passed over. Two entries
  // for one opcode are thus played one after the other.
  auto Fault = std::find_if(Faults.begin(), Faults.end(), [&](const FAKE_FAULT& Each) {
    return Each.Opcode == FAKE_FAULT::ANY || Each.Opcode == Cdb[0];
  });
  if (Fault == Faults.end()) {
    Execute(*Unit, Cdb, Packet);
    return Packet->TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  // Copied first, because erasing the entry below would end the life of what Fault points to.
  const FAKE_FAULT Played = *Fault;
  if (--Fault->Times == 0) Faults.erase(Fault);
  switch (Played.Kind) {
    case FAKE_FAULT::CHECK:
      // Key 1 is a recovered error: the command succeeded and only reports trouble. The data is
      // moved, and the counts are saved around Sense, which zeroes them.
      if (Played.Key == 0x1) {
        Execute(*Unit, Cdb, Packet);
        const UINT32 In = Packet->InTransferLength, Out = Packet->OutTransferLength;
        Sense(Packet, Played.Key, Played.Asc, Played.Ascq);
        Packet->InTransferLength = In;
        Packet->OutTransferLength = Out;
      } else {
        Sense(Packet, Played.Key, Played.Asc, Played.Ascq);
      }
      return EFI_DEVICE_ERROR;
    case FAKE_FAULT::CHECK_NO_SENSE:
      // Gives the check condition status; the length is then set to 0, so the driver has to fetch
      // the sense itself.
      Sense(Packet, 0, 0, 0);
      Packet->SenseDataLength = 0;
      return EFI_DEVICE_ERROR;
    case FAKE_FAULT::SENSE_OVERLONG:
      Sense(Packet, Played.Key, Played.Asc, Played.Ascq);
      Packet->SenseDataLength = 255;
      return EFI_DEVICE_ERROR;
    case FAKE_FAULT::BUSY:
      Packet->TargetStatus = EFI_EXT_SCSI_STATUS_TARGET_BUSY;
      Packet->InTransferLength = Packet->OutTransferLength = 0;
      return EFI_DEVICE_ERROR;
    case FAKE_FAULT::ADAPTER:
      Packet->HostAdapterStatus = UINT8(Played.Value);
      Packet->InTransferLength = Packet->OutTransferLength = 0;
      return EFI_DEVICE_ERROR;
    // Nothing is executed and the lengths stay as asked, as if the channel had not accepted the
    // request.
    case FAKE_FAULT::NOT_READY_STATUS: return EFI_NOT_READY;
    case FAKE_FAULT::SHORT:
    case FAKE_FAULT::OVERLONG: {
      Execute(*Unit, Cdb, Packet);
      UINT32& Moved = Packet->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_WRITE ? Packet->OutTransferLength
                                                                                 : Packet->InTransferLength;
      if (Played.Kind == FAKE_FAULT::SHORT) {
        // Execute has copied the data in full; only the reported count shrinks, and not below 0. A
        // read of 4096 bytes with Value 512 reports 3584.
        Moved = Moved > Played.Value ? Moved - Played.Value : 0;
        Packet->HostAdapterStatus = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN;
      } else {
        Moved += Played.Value;  // only the count: the fake writes nothing past the buffer
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI FakeChannel::PassThru(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target, UINT64 Lun,
                                        EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet, EFI_EVENT Event) {
  // A call without these pointers is turned away before Run and so does not appear in Commands.
  if (!Target || !Packet || !Packet->Cdb) return EFI_INVALID_PARAMETER;
  FakeChannel* Channel = Of(This);
  bool KnownTarget = false;
  // Looks for the target under any LUN, so that Run can tell a missing target from a missing LUN
  // on a present one.
  for (const auto& Unit : Channel->Units_) {
    UINT8 Id[TARGET_MAX_BYTES] = {Unit.Target};
    KnownTarget |= std::memcmp(Id, Target, TARGET_MAX_BYTES) == 0;
  }
  const EFI_STATUS Status = Channel->Run(Channel->Find(Target, Lun), KnownTarget, Packet);
  // The request has finished by now, so the event is signalled before the call returns, whatever
  // the status.
  if (Event) Channel->Bs_->SignalEvent(Event);
  return Status;
}

// In the order the units were added.
EFI_STATUS EFIAPI FakeChannel::GetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8** Target, UINT64* Lun) {
  if (!Target || !*Target || !Lun) return EFI_INVALID_PARAMETER;
  FakeChannel* Channel = Of(This);
  // An id of all 0xFF bytes asks for the first unit. Anything else must name a unit of this
  // channel, and the search goes on from its place in Units_.
  const bool Start = std::all_of(*Target, *Target + TARGET_MAX_BYTES, [](UINT8 Byte) { return Byte == 0xFF; });
  size_t Next = 0;
  if (!Start) {
    FAKE_UNIT* Current = Channel->Find(*Target, *Lun);
    if (!Current) return EFI_INVALID_PARAMETER;
    Next = Current - Channel->Units_.data() + 1;
  }
  if (Next >= Channel->Units_.size()) return EFI_NOT_FOUND;
  // Clears the 0xFF bytes of the start value, which would otherwise remain behind the first byte
  // and keep Find from matching the id.
  std::memset(*Target, 0, TARGET_MAX_BYTES);
  (*Target)[0] = Channel->Units_[Next].Target;
  *Lun = Channel->Units_[Next].Lun;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeChannel::BuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target, UINT64 Lun,
                                               EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (!Target || !DevicePath) return EFI_INVALID_PARAMETER;
  SCSI_DEVICE_PATH* Node;
  // The node comes from pool and passes to the caller. It is a single node without an end node, to
  // be appended to the channel's path.
  if (Of(This)->Bs_->AllocatePool(EfiBootServicesData, sizeof(*Node), reinterpret_cast<void**>(&Node)) != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  Node->Header = {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {sizeof(*Node), 0}};
  Node->Pun = Target[0];
  Node->Lun = UINT16(Lun);
  *DevicePath = &Node->Header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeChannel::GetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* Path,
                                            UINT8** Target, UINT64* Lun) {
  if (!Path || !Target || !*Target || !Lun) return EFI_INVALID_PARAMETER;
  if (Path->Type != MESSAGING_DEVICE_PATH || Path->SubType != MSG_SCSI_DP) return EFI_UNSUPPORTED;
  // Copied out because a node inside a device path need not be aligned for its fields.
  SCSI_DEVICE_PATH Node;
  std::memcpy(&Node, Path, sizeof(Node));
  std::memset(*Target, 0, TARGET_MAX_BYTES);
  (*Target)[0] = UINT8(Node.Pun);
  *Lun = Node.Lun;
  // The outputs are already written when the unit turns out not to exist.
  return Of(This)->Find(*Target, *Lun) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Resets are refused and leave the log, the queued faults and the media as they are.
EFI_STATUS EFIAPI FakeChannel::ResetChannel(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI FakeChannel::ResetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8*, UINT64) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FakeChannel::GetNextTarget(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8**) { return EFI_UNSUPPORTED; }
