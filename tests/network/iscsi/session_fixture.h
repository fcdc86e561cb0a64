// A DXE core with a controller whose TCP4 service leads to a scripted target, and a context for the session.
#pragma once

#include <memory>

#include "network/iscsi/scripted_target.h"
#include "network/iscsi/session/iscsi_session.h"
#include "support/core_test.h"

constexpr char INITIATOR_NAME[] = "iqn.2026-01.test:initiator";

class IscsiSessionTest : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the target (with a disk of DiskBytes) and a context configured for it; Chap is the stored CHAP record.
  void Prepare(TARGET_SETTINGS Settings, const ISCSI_CHAP_SETTINGS& Chap = {}, size_t DiskBytes = 1 << 20);
  // Tears down the session and removes the target, the TCP4 service and the context.
  void Release();
  EFI_STATUS Login() { return IscsiLoginSession(Context.get()); }
  // READ(10) or WRITE(10) of Blocks blocks at Lba.
  EFI_STATUS Read(UINT32 Lba, UINT16 Blocks, BYTES& Data, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet = nullptr,
                  UINT64 Timeout = 0);
  EFI_STATUS Write(UINT32 Lba, const BYTES& Data);
  EFI_STATUS Run(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& Packet);

  static ISCSI_CHAP_SETTINGS ChapRecord(UINT8 Type, const char* Secret, const char* ReverseSecret = "");

  std::unique_ptr<ScriptedTarget> Target;
  std::unique_ptr<FakeTcp4Service> Tcp;
  std::unique_ptr<ISCSI_NIC_CONTEXT> Context;
  EFI_HANDLE Agent = nullptr;
  UINT8 Lun[8] = {};

 private:
  UINTN Marker_ = 0;
};
