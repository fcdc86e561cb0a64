// TFTP replies from a server into the MTFTP4 client's state machine, over UDP and the small IPv4 stand-in. The
// first byte picks the operation (read with options, read into a small buffer, directory, size query, write);
// then come the server's replies, each a two-byte length and its bytes, one for each datagram the client sends.
// Whatever the replies, the transfer ends, nothing is written past the caller's buffer, and the packets given
// back parse within themselves.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware-core/network/udp_stack_fixture.h"
#include "fuzz/persistent_fixture.h"
#include "uefi/network/mtftp4.h"

namespace {
constexpr UINT16 SERVER_TID = 3000;
UINT8 FILE_NAME[] = "boot/file";
UINT8 TSIZE[] = "tsize", ZERO[] = "0", BLKSIZE[] = "blksize", VALUE[] = "1024", WINDOW[] = "windowsize", TWO[] = "2";

struct Tftp : PersistentFixture<UdpStackTest> {
  void Ready() override {
    Ip.Peer = [this](const IP4_DATAGRAM& Datagram) { Heard(Datagram); };
    Client = Child<EFI_MTFTP4_PROTOCOL>(EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_MTFTP4_PROTOCOL_GUID);
    ASSERT_NE(Client, nullptr);
    EFI_MTFTP4_CONFIG_DATA Config{};
    Config.UseDefaultSetting = TRUE;
    Config.ServerIp = FakeIp4::PEER;
    Config.InitialServerPort = 69;
    Config.TryCount = 1;
    Config.TimeoutValue = 1;
    ASSERT_EQ(Client->Configure(Client, &Config), EFI_SUCCESS);
  }
  // Each datagram of the client gets the next reply, from the server's transfer port.
  void Heard(const IP4_DATAGRAM& Datagram) {
    if (Datagram.Payload.size() < 8 || Next + 2 > Size) return;
    const UINT16 ClientPort = UINT16(Datagram.Payload[0] << 8 | Datagram.Payload[1]);
    const size_t Length = std::min<size_t>(Data[Next] | Data[Next + 1] << 8, Size - Next - 2);
    const BYTES Reply(Data + Next + 2, Data + Next + 2 + Length);
    Next += 2 + Length;
    Ip.Inject({FakeIp4::PEER, FakeIp4::STATION, 17, FakeIp4::Udp(SERVER_TID, ClientPort, Reply)});
  }
  void Run(const UINT8* Input, size_t InputSize) {
    if (InputSize < 1) return;
    Data = Input;
    Size = InputSize;
    Next = 1;
    Ip.Sent.clear();
    EFI_MTFTP4_OPTION Options[] = {{BLKSIZE, VALUE}, {TSIZE, ZERO}, {WINDOW, TWO}};
    const UINT8 Operation = Input[0] % 5;
    if (Operation == 3) {
      UINT32 Length = 0;
      EFI_MTFTP4_PACKET* Packet = nullptr;
      if (Client->GetInfo(Client, nullptr, FILE_NAME, nullptr, 2, Options, &Length, &Packet) == EFI_SUCCESS && Packet) {
        UINT32 Count = 0;
        EFI_MTFTP4_OPTION* List = nullptr;
        if (Client->ParseOptions(Client, Length, Packet, &Count, &List) == EFI_SUCCESS) {
          for (UINT32 Index = 0; Index < Count; ++Index) {
            if (std::strlen(reinterpret_cast<char*>(List[Index].OptionStr)) >= Length) abort();
          }
          Bs()->FreePool(List);
        }
        Bs()->FreePool(Packet);
      }
      return;
    }
    const size_t BufferSize = Operation == 1 ? 100 : 8192;
    Buffer.assign(BufferSize + 64, 0xA5);
    EFI_MTFTP4_TOKEN Token{};
    Token.Filename = FILE_NAME;
    Token.BufferSize = BufferSize;
    Token.Buffer = Buffer.data();
    Token.OptionCount = Operation == 0 ? 3 : 0;
    Token.OptionList = Operation == 0 ? Options : nullptr;
    if (Operation == 4) {
      Client->WriteFile(Client, &Token);
    } else if (Operation == 2) {
      Client->ReadDirectory(Client, &Token);
    } else {
      Client->ReadFile(Client, &Token);
    }
    for (size_t Index = BufferSize; Index < Buffer.size(); ++Index) {
      if (Buffer[Index] != 0xA5) abort();  // written past the buffer
    }
  }
  EFI_MTFTP4_PROTOCOL* Client = nullptr;
  const UINT8* Data = nullptr;
  size_t Size = 0, Next = 0;
  BYTES Buffer;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<UdpStackTest>::Get<Tftp>().Run(Data, Size);
  return 0;
}
