// The session over the firmware's own TCP4 and InetFour, to the scripted target on the frame pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "firmware-core/network/tcp4/tcp_peer_fixture.h"
#include "foundation/services/services.h"
#include "network/iscsi/scripted_target.h"
#include "network/iscsi/session/iscsi_session.h"

namespace {

// Runs the iSCSI session over the firmware's own TCP4 code instead of the fake service. The
// fixture wraps the peer's datagram handler: bytes the peer received in order go to the scripted
// target, and the target's answers go back through the peer's send queue. The test logs in, writes
// 64 KiB, compares it with the target's disk and reads it back.
constexpr EFI_GUID AGENT_GUID = {0x5b1e07a4, 0x3d2c, 0x4f0e, {0x8e, 0x61, 0x2f, 0x90, 0x4c, 0x77, 0x1a, 0x35}};

class IscsiOverTcp4Test : public Tcp4Test {
 protected:
  void SetUp() override {
    Tcp4Test::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so the result has
    // to be tested here before anything builds on it.
    if (HasFatalFailure()) return;
    BootServicesTableInit(CoreImage(), St());
    RuntimeServicesTableInit(CoreImage(), St());
    // A handle exists while it carries a protocol. The marker gives the agent and the pass-through
    // handle something to carry.
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Agent_, &AGENT_GUID, &Marker_, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&PassThru_, &AGENT_GUID, &Marker_, nullptr), EFI_SUCCESS);
    Target = std::make_unique<ScriptedTarget>(TARGET_SETTINGS{});
    // The peer hands what arrives in order to the target and sends the target's answers back.
    auto Peer = OnDatagram;
    // The previous handler runs first, since it is what extends Peer.Received. Inside the lambda
    // Peer means the captured handler, hence this->Peer for the member.
    OnDatagram = [this, Peer](const FRAME& Datagram) {
      Peer(Datagram);
      // Fed_ counts the bytes already handed over. If it is 48 and 160 have arrived, the target
      // gets the 112 new ones.
      if (Fed_ < this->Peer.Received.size()) {
        Target->Receive(this->Peer.Received.data() + Fed_, this->Peer.Received.size() - Fed_);
        Fed_ = this->Peer.Received.size();
      }
      this->Peer.ToSend.insert(this->Peer.ToSend.end(), Target->Out.begin(), Target->Out.end());
      // Emptied after copying, or the next datagram would send the same answers again.
      Target->Out.clear();
      Pump();
    };

    Context.reset(new ISCSI_NIC_CONTEXT());
    Context->ImageHandle = Agent_;
    Context->ControllerHandle = Card;
    Context->PassThruHandle = PassThru_;
    ISCSI_SESSION_STATE& Session = Context->Session;
    IscsiSessionReset(&Session, FALSE);
    memcpy(Session.Config.InitiatorAddress.Addr, OUR_IP, 4);
    Session.Config.SubnetMask = {{255, 255, 255, 0}};
    memcpy(Session.Config.TargetAddress.Addr, PEER_IP, 4);
    Session.Config.TargetPort = PEER_PORT;
    // Taken from the target's settings, because HandleLogin rejects any other name.
    strcpy(Session.Config.TargetName, Target->Settings.Name.c_str());
    strcpy(Session.InitiatorName, "iqn.2026-01.test:initiator");
  }
  void TearDown() override {
    // The session goes first, while the handles and the TCP stack it uses still exist. Context is
    // null if SetUp stopped early.
    if (Context) IscsiSessionTearDown(&Context->Session);
    Bs()->UninstallMultipleProtocolInterfaces(PassThru_, &AGENT_GUID, &Marker_, nullptr);
    Bs()->UninstallMultipleProtocolInterfaces(Agent_, &AGENT_GUID, &Marker_, nullptr);
    Tcp4Test::TearDown();
  }

  std::unique_ptr<ScriptedTarget> Target;
  std::unique_ptr<ISCSI_NIC_CONTEXT> Context;

 private:
  EFI_HANDLE Agent_ = nullptr;
  EFI_HANDLE PassThru_ = nullptr;
  UINTN Marker_ = 0;
  size_t Fed_ = 0;
};

TEST_F(IscsiOverTcp4Test, LogsInAndMovesBlocksBothWays) {
  ASSERT_EQ(IscsiLoginSession(Context.get()), EFI_SUCCESS);
  EXPECT_TRUE(Target->LoggedIn);
  EXPECT_EQ(Context->Session.Tsih, 0x1234);

  UINT8 Lun[8] = {};
  BYTES Written(64 * 1024);
  for (size_t Index = 0; Index < Written.size(); ++Index) Written[Index] = UINT8(Index * 31 + 7);
  // WRITE(10) at block 8 for 128 blocks of 512 bytes, which is the 64 KiB of the buffer.
  UINT8 WriteCdb[10] = {0x2A, 0, 0, 0, 0, 8, 0, 0, 128, 0};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Write{};
  Write.OutDataBuffer = Written.data();
  Write.OutTransferLength = UINT32(Written.size());
  Write.Cdb = WriteCdb;
  Write.CdbLength = sizeof(WriteCdb);
  Write.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
  ASSERT_EQ(IscsiRunScsiCommand(&Context->PassThru, nullptr, Lun, &Write), EFI_SUCCESS);
  // Looking at the disk itself keeps a misplaced write from being hidden by a read misplaced in
  // the same way.
  EXPECT_TRUE(BYTES(Target->Disk.begin() + 8 * 512, Target->Disk.begin() + 8 * 512 + long(Written.size())) == Written);

  BYTES Read(64 * 1024);
  UINT8 ReadCdb[10] = {0x28, 0, 0, 0, 0, 8, 0, 0, 128, 0};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
  Request.InDataBuffer = Read.data();
  Request.InTransferLength = UINT32(Read.size());
  Request.Cdb = ReadCdb;
  Request.CdbLength = sizeof(ReadCdb);
  Request.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
  // Five seconds in units of 100 ns. The write leaves this field at 0, which means no time limit.
  Request.Timeout = 50000000;
  ASSERT_EQ(IscsiRunScsiCommand(&Context->PassThru, nullptr, Lun, &Request), EFI_SUCCESS);
  EXPECT_TRUE(Read == Written);
}

}  // namespace
