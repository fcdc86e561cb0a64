// iSCSI PDUs from a target, as the session's receive path takes them. The session logs in to the scripted target
// first; an input is a byte of choices, then PDUs, each a two-byte length and the bytes as the wire delivered
// them. Choice bit 0 sends them to the login phase (the connection is put back there, and the session logs in
// afresh afterwards); else they go to one task of a READ with a 4 KiB buffer, whose tag and the expected status
// number are written into each header unless bit 1 says to keep the fuzzer's own. Nothing lands outside the
// buffer, and the task is freed whatever the PDUs said.
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/persistent_fixture.h"
#include "network/iscsi/session/pdu_fields.h"
#include "network/iscsi/session_fixture.h"

namespace {
constexpr size_t BUFFER = 4096, GUARD = 64;

struct Session : PersistentFixture<IscsiSessionTest> {
  void Ready() override { LogInAfresh(); }
  // The scripted target's TCP children are held only from the core's memory, which the leak checker does not
  // scan: what a login makes is not counted as a leak. The old session must have taken its TCP child with it.
  void LogInAfresh() {
    __lsan_disable();
    Prepare({}, {}, 8 * 512);
    if (HasFailure()) abort();  // the last session left a TCP child behind
    if (Login() != EFI_SUCCESS) abort();
    __lsan_enable();
  }
  ISCSI_TCP_CONNECTION* Connection() const {
    if (ListIsEmpty(&Context->Session.Connections)) return nullptr;
    return ISCSI_CONNECTION_FROM_LINK(ListFirst(&Context->Session.Connections));
  }
  void Take(const UINT8* Data, size_t Size) {
    if (Size < 1) return;
    ISCSI_TCP_CONNECTION* Link = Connection();
    if (!Link || Link->CurrentStage != ISCSI_FULL_FEATURE) {
      LogInAfresh();
      Link = Connection();
    }
    const UINT8 Choices = Data[0];
    const bool LoginPhase = Choices & 1, Patch = !(Choices & 2);
    ISCSI_TASK* Task = nullptr;
    if (!LoginPhase && IscsiTaskCreate(Link, &Task) != EFI_SUCCESS) return;
    if (LoginPhase) Link->CurrentStage = ISCSI_OPERATIONAL_NEGOTIATION;
    std::vector<UINT8> Buffer(BUFFER + GUARD, 0xA5);
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
    Request.InDataBuffer = Buffer.data();
    Request.InTransferLength = BUFFER;
    for (size_t At = 1; At + 2 <= Size;) {
      const size_t Length = std::min<size_t>(Data[At] | Data[At + 1] << 8, Size - At - 2);
      std::vector<UINT8> Pdu(Data + At + 2, Data + At + 2 + Length);
      At += 2 + Length;
      if (Patch && Task && Pdu.size() >= 28) {
        IscsiPduWrite32(Pdu.data(), 16, Task->InitiatorTaskTag);
        IscsiPduWrite32(Pdu.data(), 24, Link->ExpStatSn);
      }
      const EFI_STATUS Status =
          IscsiPduHandleBytes(Link, Task, LoginPhase ? nullptr : &Request, Lun, Pdu.data(), UINT32(Pdu.size()));
      if (EFI_ERROR(Status) || Connection() != Link) break;
    }
    for (size_t Index = BUFFER; Index < Buffer.size(); ++Index) {
      if (Buffer[Index] != 0xA5) abort();  // written past the buffer
    }
    if (Task) IscsiTaskFree(Task);
    if (LoginPhase) LogInAfresh();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<IscsiSessionTest>::Get<Session>().Take(Data, Size);
  return 0;
}
