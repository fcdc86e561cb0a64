// The session tests' core, target and context.
#include "network/iscsi/session_fixture.h"

#include <cstring>

#include "foundation/services/services.h"

namespace {
// Gives each session test a scripted target behind a fake TCP4 service and sends block reads and
// writes to it through the SCSI pass-through call. SetUp must succeed first, because it creates
// the agent handle that Prepare stores as the context's ImageHandle. Login, Read, Write and Run
// all use the context that Prepare builds. Release undoes Prepare and is called by both Prepare
// and TearDown, so one test may prepare several times.
constexpr EFI_GUID AGENT_GUID = {0x0d3bd2c2, 0x7c7e, 0x4a43, {0x9b, 0x0e, 0x41, 0x6e, 0x2c, 0x55, 0x8a, 0x11}};
}  // namespace

void IscsiSessionTest::SetUp() {
  CoreTest::SetUp();
  // A fatal assertion in the base SetUp only returns from that function, so without this check the
  // lines below would go on with a core that never came up.
  if (HasFatalFailure()) return;
  BootServicesTableInit(CoreImage(), St());
  RuntimeServicesTableInit(CoreImage(), St());
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Agent, &AGENT_GUID, &Marker_, nullptr), EFI_SUCCESS);
}

void IscsiSessionTest::Release() {
  if (Context) {
    // The session comes down while its TCP service and target still exist; only after that does
    // the child count below tell whether a connection leaked.
    IscsiSessionTearDown(&Context->Session);
    EXPECT_TRUE(ListIsEmpty(&Context->Session.Connections));
    // The installed interface points into Context, so it has to go before Context is freed.
    Bs()->UninstallMultipleProtocolInterfaces(Context->PassThruHandle, &AGENT_GUID, &Context->Marker, nullptr);
  }
  if (Tcp) EXPECT_EQ(Tcp->Children, 0) << "a TCP4 child outlived the session";
  // Tcp was given a bare pointer to Target, so it is destroyed before Target.
  Tcp.reset();
  Context.reset();
  Target.reset();
}

void IscsiSessionTest::TearDown() {
  Release();
  if (Agent) Bs()->UninstallMultipleProtocolInterfaces(Agent, &AGENT_GUID, &Marker_, nullptr);
  CoreTest::TearDown();
}

ISCSI_CHAP_SETTINGS IscsiSessionTest::ChapRecord(UINT8 Type, const char* Secret, const char* ReverseSecret) {
  ISCSI_CHAP_SETTINGS Chap{};
  Chap.ChapType = Type;
  strcpy(Chap.ChapName, "initiator-user");
  strcpy(Chap.ChapSecret, Secret);
  strcpy(Chap.ReverseChapName, "target-user");
  strcpy(Chap.ReverseChapSecret, ReverseSecret);
  return Chap;
}

void IscsiSessionTest::Prepare(TARGET_SETTINGS Settings, const ISCSI_CHAP_SETTINGS& Chap, size_t DiskBytes) {
  Release();
  Target = std::make_unique<ScriptedTarget>(std::move(Settings), DiskBytes);
  Tcp = std::make_unique<FakeTcp4Service>(Bs(), Target.get());
  Context.reset(new ISCSI_NIC_CONTEXT());
  Context->Signature = ISCSI_NIC_CONTEXT_SIGNATURE;
  Context->ImageHandle = Agent;
  Context->ControllerHandle = Tcp->Controller;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Context->PassThruHandle, &AGENT_GUID, &Context->Marker, nullptr),
            EFI_SUCCESS);
  ISCSI_SESSION_STATE& Session = Context->Session;
  IscsiSessionReset(&Session, FALSE);
  Session.Config.Enabled = 1;
  Session.Config.InitiatorAddress = {{192, 168, 7, 2}};
  Session.Config.SubnetMask = {{255, 255, 255, 0}};
  Session.Config.TargetAddress = {{192, 168, 7, 1}};
  Session.Config.TargetPort = ISCSI_WELL_KNOWN_PORT;
  strcpy(Session.Config.TargetName, Target->Settings.Name.c_str());
  const UINT8 Isid[6] = {0x80, 0x12, 0x34, 0x56, 0x00, 0x01};
  memcpy(Session.Config.Isid, Isid, sizeof(Isid));
  Session.Chap.Settings = Chap;
  strcpy(Session.InitiatorName, INITIATOR_NAME);
  // The size counts the NUL: 26 characters give 27.
  Session.InitiatorNameSize = sizeof(INITIATOR_NAME);
}

EFI_STATUS IscsiSessionTest::Run(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& Packet) {
  return IscsiRunScsiCommand(&Context->PassThru, nullptr, Lun, &Packet);
}

EFI_STATUS IscsiSessionTest::Read(UINT32 Lba, UINT16 Blocks, BYTES& Data,
                                  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet, UINT64 Timeout) {
  // Lba and Blocks go in big-endian: Lba 0x00012345 becomes 00 01 23 45.
  UINT8 Cdb[10] = {0x28,       0, UINT8(Lba >> 24),   UINT8(Lba >> 16), UINT8(Lba >> 8),
                   UINT8(Lba), 0, UINT8(Blocks >> 8), UINT8(Blocks),    0};
  Data.assign(size_t(Blocks) * 512, 0xEE);
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Own{};
  // A caller's packet lets the test look at the result fields afterwards; its Cdb pointer is valid
  // only until Read returns.
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& Request = Packet ? *Packet : Own;
  Request.Timeout = Timeout;
  Request.InDataBuffer = Data.data();
  Request.InTransferLength = UINT32(Data.size());
  Request.Cdb = Cdb;
  Request.CdbLength = sizeof(Cdb);
  Request.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
  return Run(Request);
}

EFI_STATUS IscsiSessionTest::Write(UINT32 Lba, const BYTES& Data) {
  // Data must be whole 512-byte blocks for the CDB and the transfer length to agree: 1024 bytes
  // give 2.
  const UINT16 Blocks = UINT16(Data.size() / 512);
  UINT8 Cdb[10] = {0x2A,       0, UINT8(Lba >> 24),   UINT8(Lba >> 16), UINT8(Lba >> 8),
                   UINT8(Lba), 0, UINT8(Blocks >> 8), UINT8(Blocks),    0};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
  Request.OutDataBuffer = const_cast<uint8_t*>(Data.data());
  Request.OutTransferLength = UINT32(Data.size());
  Request.Cdb = Cdb;
  Request.CdbLength = sizeof(Cdb);
  Request.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
  return Run(Request);
}
