// The SCSI channel of a logged-in session: one target (id 0) with one LUN (the boot LUN). Every request
// completes before PassThru returns; a failed one costs one reinstatement of the session and one retry.
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "libraries/base-additions/ascii_strings.h"
#include "network/iscsi/driver/iscsi_driver.h"
#include "uefi/device-path/device_path.h"

namespace {

// Answers the extended SCSI pass-thru protocol for a disk behind one session. A caller enumerates
// from a target of all 0xFF bytes, receives target 0 with the boot LUN, and sends its commands to
// that pair; other addresses are refused. The two device path functions translate between this
// pair and an iSCSI node that carries the target's name. Each function recovers its context from
// the protocol pointer and reads the session's current settings, so nothing is cached here.
constexpr UINT16 LOGIN_OPTION_NONE = 0x0800;
constexpr UINT16 LOGIN_OPTION_ONE_WAY = 0x1000;
constexpr UINT16 LOGIN_OPTION_MUTUAL = 0x0000;

ISCSI_NIC_CONTEXT* ContextOf(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This) { return ISCSI_NIC_CONTEXT_FROM_PASS_THRU(This); }

// The LUN is eight raw bytes, copied without a byte swap. The bytes 00 01 followed by zeros read
// as 0x0100 on a little-endian machine, and copying that integer back into bytes restores the same
// order.
UINT64 BootLun(const ISCSI_NIC_CONTEXT* Context) {
  UINT64 Lun;
  MemCopy(&Lun, Context->Session.Config.BootLun, sizeof(Lun));
  return Lun;
}

BOOLEAN IsEnumerationStart(const UINT8* Target) {
  for (UINTN Index = 0; Index < TARGET_MAX_BYTES; ++Index)
    if (Target[Index] != 0xFF) return FALSE;
  return TRUE;
}

// Gives the form that enumeration also produces: byte 0 is zero and the rest stay 0xFF.
void SetTargetZero(UINT8* Target) {
  MemFill(Target, TARGET_MAX_BYTES, 0xFF);
  Target[0] = 0;
}

UINT16 LoginOption(UINT8 ChapType) {
  switch (ChapType) {
    case ISCSI_CHAP_ONE_WAY: return LOGIN_OPTION_ONE_WAY;
    case ISCSI_CHAP_MUTUAL: return LOGIN_OPTION_MUTUAL;
    // An unlisted type must not end up as 0, since that value announces mutual CHAP.
    default: return LOGIN_OPTION_NONE;
  }
}

UINTN TargetNameLength(const ISCSI_NIC_CONTEXT* Context) {
  // The bound keeps the count inside the name field even when no terminator is found.
  return AsciiStrLenBounded(Context->Session.Config.TargetName, ISCSI_NAME_MAX_SIZE - 1);
}

// What the caller asked for, put back before a retry: a residual overflow raises the transfer lengths by what
// the target claims, and the retry must not use them on the caller's buffers.
struct REQUEST_LENGTHS {
  explicit REQUEST_LENGTHS(const EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& Packet)
      : In(Packet.InTransferLength), Out(Packet.OutTransferLength), Sense(Packet.SenseDataLength) {}
  void Restore(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& Packet) const {
    Packet.InTransferLength = In;
    Packet.OutTransferLength = Out;
    Packet.SenseDataLength = Sense;
  }
  UINT32 In, Out;
  UINT8 Sense;
};

EFI_STATUS EFIAPI IscsiPtPassThru(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target, UINT64 Lun,
                                  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet, EFI_EVENT) {
  if (!This || !Target || !Packet || !Packet->Cdb) return EFI_INVALID_PARAMETER;
  ISCSI_NIC_CONTEXT* Context = ContextOf(This);
  // Only the first target byte is compared; the remaining ones are not looked at.
  if (Target[0] != 0 || Lun != BootLun(Context)) return EFI_INVALID_PARAMETER;
  // A controller whose start failed has no session to reinstate: its settings may be off or missing.
  if (!Context->Started) return EFI_DEVICE_ERROR;
  UINT8 Lun8[8];
  MemCopy(Lun8, &Lun, sizeof(Lun8));
  const REQUEST_LENGTHS Asked(*Packet);
  const EFI_STATUS Status = IscsiRunScsiCommand(This, Target, Lun8, Packet);
  // EFI_NOT_READY goes back to the caller without a new login. Other failures are taken as a
  // broken session and lead to the retry.
  if (Status == EFI_SUCCESS || Status == EFI_NOT_READY) return Status;
  // If 512 bytes were asked for and the failed attempt left 1024 in the packet, the retry would
  // otherwise work with 1024 on a 512-byte buffer.
  Asked.Restore(*Packet);
  if (EFI_ERROR(IscsiSessionRelogin(Context))) return EFI_DEVICE_ERROR;
  return IscsiRunScsiCommand(This, Target, Lun8, Packet);
}

EFI_STATUS EFIAPI IscsiPtGetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8** Target, UINT64* Lun) {
  if (!This || !Target || !*Target || !Lun) return EFI_INVALID_PARAMETER;
  ISCSI_NIC_CONTEXT* Context = ContextOf(This);
  // The enumeration's end is tested before its start: the first call turns all 0xFF into target 0,
  // and the second, given that result, gets EFI_NOT_FOUND. A target 0 with a different LUN is
  // invalid.
  if ((*Target)[0] == 0 && *Lun == BootLun(Context)) return EFI_NOT_FOUND;
  if (!IsEnumerationStart(*Target)) return EFI_INVALID_PARAMETER;
  (*Target)[0] = 0;
  *Lun = BootLun(Context);
  return EFI_SUCCESS;
}

// The node belongs to the caller.
EFI_STATUS EFIAPI IscsiPtBuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target, UINT64 Lun,
                                         EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (!This || !Target || !DevicePath) return EFI_INVALID_PARAMETER;
  ISCSI_NIC_CONTEXT* Context = ContextOf(This);
  if (Target[0] != 0 || Lun != BootLun(Context)) return EFI_NOT_FOUND;
  const ISCSI_SESSION_STATE& Session = Context->Session;
  const UINTN NameSize = TargetNameLength(Context) + 1;
  // The name follows the fixed part together with its NUL. A name of 20 characters gives 18 + 21 =
  // 39 bytes, stored as 0x27 and 0x00. Only the characters are copied below; the NUL comes from
  // the zeroed allocation.
  const UINTN Length = sizeof(ISCSI_DEVICE_PATH) + NameSize;
  auto* Node = static_cast<ISCSI_DEVICE_PATH*>(PoolAllocZeroed(Length));
  if (!Node) return EFI_OUT_OF_RESOURCES;
  Node->Header.Type = MESSAGING_DEVICE_PATH;
  Node->Header.SubType = MSG_ISCSI_DP;
  Node->Header.Length[0] = UINT8(Length);
  Node->Header.Length[1] = UINT8(Length >> 8);
  Node->NetworkProtocol = 0;
  Node->LoginOption = LoginOption(Session.Chap.Settings.ChapType);
  MemCopy(&Node->Lun, Session.Config.BootLun, sizeof(Node->Lun));
  Node->TargetPortalGroupTag = Session.TargetPortalGroupTag;
  MemCopy(reinterpret_cast<UINT8*>(Node) + sizeof(ISCSI_DEVICE_PATH), Session.Config.TargetName, NameSize - 1);
  *DevicePath = &Node->Header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IscsiPtGetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                      UINT8** Target, UINT64* Lun) {
  if (!This || !DevicePath || !Target || !*Target || !Lun) return EFI_INVALID_PARAMETER;
  const UINTN Length = DevPathNodeLength(DevicePath);
  // A node that is not longer than the fixed part has no name, and refusing it here also keeps the
  // subtraction below from wrapping.
  if (DevicePath->Type != MESSAGING_DEVICE_PATH || DevicePath->SubType != MSG_ISCSI_DP ||
      Length <= sizeof(ISCSI_DEVICE_PATH))
    return EFI_UNSUPPORTED;
  ISCSI_NIC_CONTEXT* Context = ContextOf(This);
  SetTargetZero(*Target);
  // The name in the node is only as long as the node says: it must hold the session's name, followed by a NUL
  // when the node goes on.
  const UINTN NodeNameSize = Length - sizeof(ISCSI_DEVICE_PATH);
  const UINTN NameLength = TargetNameLength(Context);
  const UINT8* NodeName = reinterpret_cast<const UINT8*>(DevicePath) + sizeof(ISCSI_DEVICE_PATH);
  // The size is tested first, so the comparison stays inside the node. For a session name ending
  // in "disk1", a node naming "disk10" matches on all compared bytes and is refused only because
  // the next byte is not NUL.
  if (NodeNameSize < NameLength || MemCompare(NodeName, Context->Session.Config.TargetName, NameLength) != 0 ||
      (NodeNameSize > NameLength && NodeName[NameLength] != 0))
    return EFI_UNSUPPORTED;
  *Lun = BootLun(Context);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IscsiPtResetChannel(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI IscsiPtResetTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8*, UINT64) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI IscsiPtGetNextTarget(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8** Target) {
  if (!This || !Target || !*Target) return EFI_INVALID_PARAMETER;
  // Yields target 0 once. Passing it back ends the enumeration with EFI_NOT_FOUND, and a target
  // that is neither is an invalid argument.
  if (IsEnumerationStart(*Target)) {
    (*Target)[0] = 0;
    return EFI_SUCCESS;
  }
  return (*Target)[0] == 0 ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

}  // namespace

// The initializers are positional and must keep the protocol's member order. The leading NULL is
// the mode pointer, which is set in each context's copy.
const EFI_EXT_SCSI_PASS_THRU_PROTOCOL ISCSI_PASS_THRU_TEMPLATE = {
    nullptr,
    IscsiPtPassThru,
    IscsiPtGetNextTargetLun,
    IscsiPtBuildDevicePath,
    IscsiPtGetTargetLun,
    IscsiPtResetChannel,
    IscsiPtResetTargetLun,
    IscsiPtGetNextTarget,
};
