// tftp in the real shell over fake cards, each with a managed network and an MTFTP4 service: what it fetches,
// where it writes, how it shows progress, and what it says when a card, a server or the local name fails.
#include <gmock/gmock.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "support/shell_session.h"
#include "uefi/network/managed_network.h"
#include "uefi/network/mtftp4.h"

using testing::HasSubstr;
using testing::Not;

namespace {

struct FAKE_CARD;
FAKE_CARD* CardOfChild(EFI_HANDLE Child);

// A card with both services; its server's files and habits are the test's to set.
struct FAKE_CARD {
  // The protocol functions are plain functions without access to the fixture, so they reach the
  // boot services through their card.
  EFI_BOOT_SERVICES* Bs = nullptr;
  EFI_HANDLE Handle = nullptr;
  // The four protocol structures are embedded in the card, and their addresses are how CardOf gets
  // back to it. A card must therefore not move once it is installed.
  EFI_SERVICE_BINDING_PROTOCOL MnpBinding{};
  EFI_SERVICE_BINDING_PROTOCOL MtftpBinding{};
  EFI_MANAGED_NETWORK_PROTOCOL Mnp{};
  EFI_MTFTP4_PROTOCOL Mtftp{};
  // Holds the living children of both services; a test ends with a failure if one remains.
  std::vector<EFI_HANDLE> Children;

  // Maps the full remote name, folders included, to the content.
  std::map<std::string, std::string> Files;
  // When false, the server still acknowledges, but with a block size in place of the file size.
  bool AnswersSize = true;
  long long AnnouncedDifference = 0;  // added to the size the server announces
  bool ReadFails = false;
  // The last configuration that was not null, kept so that a test can inspect it after the command
  // has ended.
  EFI_MTFTP4_CONFIG_DATA Config{};
  // Counts started transfers, including those that are made to fail.
  size_t Reads = 0;
};

// The way from a protocol call back to its card. The pointers are borrowed: the fixture owns the
// cards and empties this list around each test.
std::vector<FAKE_CARD*> Cards;

FAKE_CARD* CardOfChild(EFI_HANDLE Child) {
  for (FAKE_CARD* Card : Cards)
    for (EFI_HANDLE Each : Card->Children)
      if (Each == Child) return Card;
  return nullptr;
}

// Finds the card whose embedded member is the given protocol by comparing addresses, so one
// function serves several protocol types. Callers use the result without a null check, which holds
// for protocols of cards in the list.
template <typename FIELD>
FAKE_CARD* CardOf(const void* Member, FIELD FAKE_CARD::* Field) {
  for (FAKE_CARD* Card : Cards)
    if (&(Card->*Field) == Member) return Card;
  return nullptr;
}

// Answers as a managed network child that has not been configured: EFI_NOT_STARTED, yet with the
// mode filled in. The caller has to use the mode despite the status.
EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL*, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                                 EFI_SIMPLE_NETWORK_MODE* Mode) {
  if (Mode) {
    *Mode = {};
    // Interface type 1 is Ethernet.
    Mode->IfType = 1;
  }
  return EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI MtftpConfigure(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_CONFIG_DATA* Config) {
  FAKE_CARD* Card = CardOf(This, &FAKE_CARD::Mtftp);
  // A null configuration resets a child in this protocol. It is passed over so that the reset does
  // not wipe what the test wants to check.
  if (Config) Card->Config = *Config;
  return EFI_SUCCESS;
}

std::string FileName(const UINT8* Name) { return reinterpret_cast<const char*>(Name); }

// Builds the option acknowledgement a server would send: two bytes of opcode, then name and value,
// each ended by a null.
EFI_STATUS EFIAPI MtftpGetInfo(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_OVERRIDE_DATA*, UINT8* Filename, UINT8*,
                               UINT8 OptionCount, EFI_MTFTP4_OPTION* Options, UINT32* Length,
                               EFI_MTFTP4_PACKET** Packet) {
  FAKE_CARD* Card = CardOf(This, &FAKE_CARD::Mtftp);
  auto Found = Card->Files.find(FileName(Filename));
  if (Found == Card->Files.end()) return EFI_TFTP_ERROR;
  if (OptionCount != 1 || FileName(Options[0].OptionStr) != "tsize") return EFI_INVALID_PARAMETER;
  // The length is given because the text starts with a null byte and would otherwise be taken as
  // empty. Opcode 6 is an option acknowledgement.
  std::string Oack("\0\6", 2);
  if (Card->AnswersSize) {
    // With a file of 3 bytes and a difference of 5000 the packet says "tsize", "5003" and is 2 + 6
    // + 5 = 13 bytes long.
    Oack += std::string("tsize") + '\0' +
            std::to_string(static_cast<long long>(Found->second.size()) + Card->AnnouncedDifference) + '\0';
  } else {
    Oack += std::string("blksize") + '\0' + "512" + '\0';
  }
  void* Copy = nullptr;
  // Comes from pool memory because the caller of GetInfo frees the packet.
  Card->Bs->AllocatePool(EfiBootServicesData, Oack.size(), &Copy);
  std::memcpy(Copy, Oack.data(), Oack.size());
  *Packet = static_cast<EFI_MTFTP4_PACKET*>(Copy);
  *Length = UINT32(Oack.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MtftpParseOptions(EFI_MTFTP4_PROTOCOL* This, UINT32 Length, EFI_MTFTP4_PACKET* Packet, UINT32* Count,
                                    EFI_MTFTP4_OPTION** List) {
  FAKE_CARD* Card = CardOf(This, &FAKE_CARD::Mtftp);
  auto* Bytes = reinterpret_cast<UINT8*>(Packet);
  std::vector<UINT8*> Strings;
  // Starts behind the opcode and steps over each string and its null. In the 13-byte example the
  // strings lie at 2 and 8, and the next step reaches 13 and ends the loop. Two strings make one
  // option.
  for (UINT32 At = 2; At < Length; At += UINT32(std::strlen(reinterpret_cast<char*>(Bytes + At))) + 1)
    Strings.push_back(Bytes + At);
  *Count = UINT32(Strings.size() / 2);
  void* Table = nullptr;
  // One entry more than needed keeps the size above zero when there are no options.
  Card->Bs->AllocatePool(EfiBootServicesData, sizeof(EFI_MTFTP4_OPTION) * (*Count + 1), &Table);
  auto* Options = static_cast<EFI_MTFTP4_OPTION*>(Table);
  // The entries point into the packet, so the list is usable only as long as the packet is.
  for (UINT32 Index = 0; Index < *Count; ++Index) Options[Index] = {Strings[2 * Index], Strings[2 * Index + 1]};
  *List = Options;
  return EFI_SUCCESS;
}

// Hands the file over in 512-byte blocks through CheckPacket, keeping what fits into the buffer.
EFI_STATUS EFIAPI MtftpReadFile(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token) {
  FAKE_CARD* Card = CardOf(This, &FAKE_CARD::Mtftp);
  // Counted before the failure below, so a test can tell a card that was tried from one that was
  // passed over.
  ++Card->Reads;
  if (Card->ReadFails) return EFI_TIMEOUT;
  const std::string& File = Card->Files[FileName(Token->Filename)];
  // A block shorter than 512 bytes ends the transfer, as in TFTP. A size that is a multiple of 512
  // therefore needs an empty last block: 102400 bytes make 200 full blocks and block 201 with no
  // data.
  for (size_t At = 0, Block = 1;; At += 512, ++Block) {
    const size_t Size = std::min<size_t>(512, File.size() - At);
    // Opcode 3 marks data, followed by the block number, high byte first, and up to 512 bytes of
    // content.
    std::string Data = std::string("\0\3", 2) + char(Block >> 8) + char(Block) + File.substr(At, Size);
    Token->CheckPacket(This, Token, UINT16(Data.size()), reinterpret_cast<EFI_MTFTP4_PACKET*>(Data.data()));
    // A block that would run past the buffer is left out whole, while the loop goes on, so
    // CheckPacket still sees the entire file.
    if (Token->Buffer && At + Size <= Token->BufferSize)
      std::memcpy(static_cast<char*>(Token->Buffer) + At, File.data() + At, Size);
    if (Size < 512) break;
  }
  // Compared before BufferSize is overwritten with the real size, which the caller learns whether
  // or not the file fitted.
  const bool Fits = File.size() <= Token->BufferSize;
  Token->BufferSize = File.size();
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

// Stands in for the two transfers that tftp does not need here, writing a file and reading a
// directory.
EFI_STATUS EFIAPI MtftpUnsupported(EFI_MTFTP4_PROTOCOL*, EFI_MTFTP4_TOKEN*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI MtftpPoll(EFI_MTFTP4_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI MtftpGetModeData(EFI_MTFTP4_PROTOCOL*, EFI_MTFTP4_MODE_DATA*) { return EFI_UNSUPPORTED; }

// Makes a child of either service by installing the card's own protocol on the handle. Children of
// one service share that protocol, so their state is the card's.
EFI_STATUS CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child, bool Mtftp) {
  FAKE_CARD* Card = Mtftp ? CardOf(This, &FAKE_CARD::MtftpBinding) : CardOf(This, &FAKE_CARD::MnpBinding);
  EFI_STATUS Status =
      Mtftp
          ? Card->Bs->InstallMultipleProtocolInterfaces(Child, &EFI_MTFTP4_PROTOCOL_GUID, &Card->Mtftp, nullptr)
          : Card->Bs->InstallMultipleProtocolInterfaces(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Card->Mnp, nullptr);
  // Recorded after success only, since DestroyChild trusts the list to find the card.
  if (!EFI_ERROR(Status)) Card->Children.push_back(*Child);
  return Status;
}

EFI_STATUS DestroyChild(EFI_HANDLE Child) {
  FAKE_CARD* Card = CardOfChild(Child);
  if (!Card) return EFI_UNSUPPORTED;
  void* Interface = nullptr;
  // The service is told from the protocol the handle carries, so one destroy function can serve
  // both bindings.
  const bool Mtftp = !EFI_ERROR(Card->Bs->HandleProtocol(Child, &EFI_MTFTP4_PROTOCOL_GUID, &Interface));
  const EFI_STATUS Status =
      Mtftp ? Card->Bs->UninstallMultipleProtocolInterfaces(Child, &EFI_MTFTP4_PROTOCOL_GUID, &Card->Mtftp, nullptr)
            : Card->Bs->UninstallMultipleProtocolInterfaces(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Card->Mnp,
                                                            nullptr);
  if (!EFI_ERROR(Status)) std::erase(Card->Children, Child);
  return Status;
}

// The create function of a service binding has no room for a flag, so each service gets a thin
// wrapper that supplies it.
EFI_STATUS EFIAPI MnpCreate(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child) {
  return CreateChild(This, Child, false);
}
EFI_STATUS EFIAPI MtftpCreate(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child) {
  return CreateChild(This, Child, true);
}
EFI_STATUS EFIAPI Destroy(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Child) { return DestroyChild(Child); }

// Repeats every 23 characters, which does not divide 512, so neighbouring blocks differ: the first
// starts with 'a', the second with 'g', as 512 % 23 is 6. A block that is repeated or out of place
// shows up.
std::string Pattern(size_t Size) {
  std::string Bytes(Size, 0);
  for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = char('a' + Index % 23);
  return Bytes;
}

class TftpSession : public ShellSession {
 protected:
  void SetUp() override {
    ShellSession::SetUp();
    Cards.clear();
  }
  void TearDown() override {
    for (auto& Card : Owned) {
      // tftp must destroy its children even on the runs that fail.
      EXPECT_TRUE(Card->Children.empty()) << "a child was left behind";
      // Has to happen before the base class takes the session down, as it still needs the boot
      // services.
      EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(
                    Card->Handle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Card->MnpBinding,
                    &EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, &Card->MtftpBinding, nullptr),
                EFI_SUCCESS);
    }
    Cards.clear();
    ShellSession::TearDown();
  }
  FAKE_CARD& AddCard() {
    // Allocated one by one, so earlier cards keep their addresses when the vector grows, and the
    // returned reference stays valid until the fixture is gone.
    Owned.push_back(std::make_unique<FAKE_CARD>());
    FAKE_CARD& Card = *Owned.back();
    Card.Bs = Bs();
    Card.MnpBinding = {MnpCreate, Destroy};
    Card.MtftpBinding = {MtftpCreate, Destroy};
    // The other functions of the managed network stay null: reading the mode is the one call this
    // fake supports.
    Card.Mnp.GetModeData = MnpGetModeData;
    // The order is that of the protocol's members; the two unsupported entries are WriteFile and
    // ReadDirectory.
    Card.Mtftp = {MtftpGetModeData, MtftpConfigure,   MtftpGetInfo,     MtftpParseOptions,
                  MtftpReadFile,    MtftpUnsupported, MtftpUnsupported, MtftpPoll};
    // Both services sit on one handle, newly made because Handle is null, which makes them one
    // card to the shell.
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Card.Handle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                      &Card.MnpBinding, &EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID,
                                                      &Card.MtftpBinding, nullptr),
              EFI_SUCCESS);
    Cards.push_back(&Card);
    return Card;
  }
  std::vector<std::unique_ptr<FAKE_CARD>> Owned;
};

TEST_F(TftpSession, FetchesAFileIntoTheCurrentDirectoryWithAProgressBar) {
  AddFatDisk({{"old/", ""}});
  FAKE_CARD& Card = AddCard();
  const std::string File = Pattern(100 * 1024);
  Card.Files["dir1/file1.dat"] = File;
  // No local name is given, so the last part of the remote path becomes the name, in the current
  // folder "old".
  const auto Lines = RunShell({"fs0:", "cd old", "tftp -l 2000 -r 6969 -c 0 -t 9 192.168.7.1 dir1/file1.dat"});
  EXPECT_THAT(Lines[2].Shown, HasSubstr("Downloading the file 'dir1/file1.dat'\n"));
  // 102400 bytes are 100 units of 1024.
  EXPECT_THAT(Lines[2].Shown, HasSubstr("[=======================================>]     100 Kb\n"));
  EXPECT_EQ(Lines[2].LastError, "0x0");
  EXPECT_EQ(DiskFile(0, "old/file1.dat"), File);
  const EFI_MTFTP4_CONFIG_DATA& Config = Card.Config;
  EXPECT_TRUE(Config.UseDefaultSetting);
  EXPECT_EQ(std::memcmp(Config.ServerIp.Addr, "\xC0\xA8\x07\x01", 4), 0);
  EXPECT_EQ(Config.LocalPort, 2000);
  EXPECT_EQ(Config.InitialServerPort, 6969);
  // Zero is a valid number of tries, whereas a timeout of zero is refused in the argument test
  // below.
  EXPECT_EQ(Config.TryCount, 0);
  EXPECT_EQ(Config.TimeoutValue, 9);
}

// The old "kernel" is longer than the new one and the announced size, 5003, is larger than the 3
// bytes sent, so both leftover text and a file of the announced length would fail the comparison.
TEST_F(TftpSession, ReplacesAnOldFileOnlyWithWhatArrived) {
  AddFatDisk({{"kernel", "the old kernel, longer than the new one"}, {"empty", "was not empty"}});
  FAKE_CARD& Card = AddCard();
  Card.Files["vmlinuz"] = "new";
  Card.Files["zero"] = "";
  Card.AnnouncedDifference = 5000;  // the server announces more than it sends
  const auto Lines = RunShell({"fs0:", "tftp 192.168.7.1 vmlinuz kernel", "tftp 192.168.7.1 zero empty", "ls"});
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_EQ(DiskFile(0, "kernel"), "new");
  EXPECT_EQ(Lines[2].LastError, "0x0");
  EXPECT_EQ(DiskFile(0, "empty"), "");
  // No file with "partial" in its name may remain beside the finished ones.
  EXPECT_THAT(Lines[3].Shown, Not(HasSubstr("partial")));
  // Now the announced size is really zero, which would leave a progress bar with nothing to divide
  // by.
  Card.AnnouncedDifference = 0;
  const auto Zero = RunShell({"fs0:", "tftp 192.168.7.1 zero empty"});
  EXPECT_THAT(Zero[1].Shown, Not(HasSubstr("[")));  // nothing to measure, no bar
  EXPECT_EQ(Zero[1].LastError, "0x0");
}

TEST_F(TftpSession, RefusesAnEmptyLocalNameOrAFolderBeforeDownloading) {
  AddFatDisk({{"folder/", ""}});
  FAKE_CARD& Card = AddCard();
  // The name ends in a slash, so the part after it, which would be the local name, is empty.
  Card.Files["dir/"] = "x";
  Card.Files["a"] = "x";
  const auto Lines = RunShell({"fs0:", "tftp 192.168.7.1 dir/", "tftp 192.168.7.1 a folder"});
  EXPECT_EQ(Lines[1].Shown, "tftp: Cannot open file - ''\n");
  EXPECT_EQ(Lines[1].LastError, "0x2");
  EXPECT_EQ(Lines[2].Shown, "tftp: Cannot open file - 'folder'\n");
  // The local name has to be checked first: no transfer may start when there is nowhere to put the
  // file.
  EXPECT_EQ(Card.Reads, 0u);
}

TEST_F(TftpSession, TriesTheNextCardAndNamesTheOneThatFailed) {
  AddFatDisk({});
  FAKE_CARD& First = AddCard();
  FAKE_CARD& Second = AddCard();
  First.Files["f"] = Second.Files["f"] = "data";
  // The size is still answered and just the transfer fails, so the command gets as far as reading
  // before it moves on to the second card.
  First.ReadFails = true;
  const auto Lines =
      RunShell({"fs0:", "tftp 192.168.7.1 f", "tftp -i eth1 192.168.7.1 f g", "tftp -i eth7 192.168.7.1 f"});
  EXPECT_THAT(Lines[1].Shown, HasSubstr("Unable to download the file 'f' on 'eth0' - Time out\n"));
  // One card that delivers is enough for success, although the failure of the other is reported.
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_EQ(DiskFile(0, "f"), "data");
  EXPECT_EQ(Lines[2].LastError, "0x0");
  // The single read is from the first command; -i eth1 must go straight to the second card.
  EXPECT_EQ(First.Reads, 1u);
  EXPECT_EQ(DiskFile(0, "g"), "data");
  EXPECT_EQ(Lines[3].Shown, "Network Interface Card 'eth7' not found.\n");
  EXPECT_EQ(Lines[3].LastError, "0xE");
}

TEST_F(TftpSession, ReportsAServerThatDoesNotTellTheSize) {
  AddFatDisk({});
  FAKE_CARD& Card = AddCard();
  Card.Files["f"] = "data";
  Card.AnswersSize = false;
  const auto Lines = RunShell({"fs0:", "tftp 192.168.7.1 f"});
  // The acknowledgement arrives but holds no "tsize", which is reported as an unsupported option
  // and not as a missing file.
  EXPECT_EQ(Lines[1].Shown, "Unable to get the size of the file 'f' on 'eth0' - Unsupported\n");
  EXPECT_EQ(Lines[1].LastError, "0xE");
  EXPECT_EQ(Card.Reads, 0u);
}

TEST_F(TftpSession, ComplainsAboutItsArguments) {
  // No card is added in this test, so the argument errors must come before the search for cards.
  AddFatDisk({});
  const struct {
    std::string Line, Shown;
  } Cases[] = {
      {"tftp 192.168.7.1", "tftp: Too few arguments\n"},
      {"tftp 192.168.7.1 a b c", "tftp: Too many arguments\n"},
      {"tftp 192.168.7 a", "tftp: Invalid argument - '192.168.7'\n"},
      {"tftp -r 65536 192.168.7.1 a", "tftp: Invalid argument - '65536'\n"},
      {"tftp -t 0 192.168.7.1 a", "tftp: Invalid argument - '0'\n"},
      {"tftp -z 192.168.7.1 a", "tftp: Unknown flag - '-z'\n"},
  };
  // The change of volume takes result 0, hence Index + 1 below.
  std::vector<std::string> Typed = {"fs0:"};
  for (const auto& Case : Cases) Typed.push_back(Case.Line);
  const auto Lines = RunShell(Typed);
  for (size_t Index = 0; Index < std::size(Cases); ++Index) {
    EXPECT_EQ(Lines[Index + 1].Shown, Cases[Index].Shown) << Cases[Index].Line;
    EXPECT_EQ(Lines[Index + 1].LastError, "0x2") << Cases[Index].Line;
  }
  // With good arguments the search for cards is reached and finds none, which gives a different
  // code, 0xE.
  const auto NoCard = RunShell({"fs0:", "tftp 192.168.7.1 a"});
  EXPECT_EQ(NoCard[1].Shown, "No network interface card found.\n");
  EXPECT_EQ(NoCard[1].LastError, "0xE");
}

}  // namespace
