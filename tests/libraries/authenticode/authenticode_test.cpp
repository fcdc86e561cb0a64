// The Authenticode hash against osslsigncode's, and images whose headers lie about the file.
#include "libraries/authenticode/authenticode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/machine/seam.h"
#include "libraries/signature-list/signature_list.h"

// The digests mask interrupts around libcrypto; a test process has none.
extern "C" BOOLEAN SeamInterruptsDisable() { return FALSE; }
extern "C" void SeamInterruptsEnable() {}

namespace {
using Bytes = std::vector<UINT8>;

// Runs a command and returns what it printed, with stderr folded in so that failure messages show
// a tool's complaint. The exit status is dropped: callers judge by the text or by the files left
// behind. If the pipe cannot be opened, the result is empty.
std::string Shell(const std::string& Command) {
  std::string Output;
  FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (!Pipe) return Output;
  char Chunk[4096];
  while (size_t Got = fread(Chunk, 1, sizeof(Chunk), Pipe)) Output.append(Chunk, Got);
  // Waits for the command to finish, so files it writes are complete when the caller opens them.
  pclose(Pipe);
  return Output;
}

// Splits the output at newlines and drops empty lines; text after the last newline is not
// returned. For example, "a\n\nb\n" gives a and b.
std::vector<std::string> Lines(const std::string& Command) {
  std::vector<std::string> Found;
  std::string Line;
  for (char Char : Shell(Command)) {
    if (Char != '\n') {
      Line += Char;
    } else if (!Line.empty()) {
      Found.push_back(Line);
      Line.clear();
    }
  }
  return Found;
}

// Stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be opened
// gives an empty vector and no error.
Bytes ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(File), {});
}

void WriteFile(const std::string& Path, const Bytes& Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), Data.size());
}

// Uppercase digits, because OsslDigest brings the tool's output to uppercase and the two strings
// are compared directly.
std::string Hex(const UINT8* Data, size_t Size) {
  std::string Text;
  char Pair[3];
  for (size_t Index = 0; Index < Size; Index++) {
    snprintf(Pair, sizeof(Pair), "%02X", Data[Index]);
    Text += Pair;
  }
  return Text;
}

// osslsigncode's line "<Label> : <hex>" for the file.
std::string OsslDigest(const std::string& Path, const std::string& Label) {
  // The digest lines are what counts here; whether the tool accepts the certificate is not looked
  // at.
  const std::string Output = Shell("osslsigncode verify -in " + Path);
  const size_t At = Output.find(Label);
  // This text can never equal a hex digest, so the comparison in the test fails and shows what the
  // tool printed.
  if (At == std::string::npos) return "(osslsigncode printed no " + Label + ": " + Output + ")";
  const size_t Colon = Output.find(':', At);
  std::string Value;
  // Keeps the hex digits up to the end of the line, so spaces around the value fall away: " :
  // ab12" becomes "AB12".
  for (size_t Index = Colon + 1; Index < Output.size() && Output[Index] != '\n'; Index++) {
    if (isxdigit(static_cast<unsigned char>(Output[Index]))) Value += char(toupper(Output[Index]));
  }
  return Value;
}

// Returns the digest as hex, or the status as text. A failure then appears in the comparison
// itself and cannot match a digest by accident.
std::string OurDigest(const Bytes& Image, DIGEST_KIND Kind = DIGEST_SHA256) {
  UINT8 Digest[DIGEST_MAX_SIZE];
  const EFI_STATUS Status = AuthenticodeDigest(Image, Kind, malloc, free, Digest);
  if (Status != EFI_SUCCESS) return "(status " + std::to_string(Status) + ")";
  // The buffer has room for the largest kind, and just the bytes of the chosen kind are printed:
  // 32 for SHA-256, so 64 digits.
  return Hex(Digest, DigestSize(Kind));
}

// Gives each test its own temporary folder with a throwaway key and a self-signed certificate,
// which osslsigncode needs to produce a signed copy for comparison.
class AuthenticodeJudged : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char Template[] = "/tmp/authenticode-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Folder = Template;
    // The key is left unencrypted with -nodes, so neither this command nor the later signing stops
    // to ask for a passphrase.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Folder + "/key.pem -out " + Folder +
          "/cert.pem -days 2 -subj /CN=judge");
    // Shell drops the exit status, so the key file itself is the evidence that openssl ran.
    ASSERT_EQ(access((Folder + "/key.pem").c_str(), R_OK), 0) << "openssl made no key";
  }
  // Also runs when SetUp stops early. If no folder was made, the name is empty and rm gets no
  // path.
  void TearDown() override { Shell("rm -rf " + Folder); }

  // An unsigned image: its hash is what osslsigncode signs (over the file padded to eight bytes, as the
  // certificate table must start so); the signed copy's hash leaves the table out.
  void ExpectUnsignedMatches(const std::string& Path, const std::string& Algorithm, DIGEST_KIND Kind) {
    SCOPED_TRACE(Path + " " + Algorithm);
    const std::string Signed = Folder + "/signed.efi";
    // A test may call this twice with the same folder, so the previous output is removed first and
    // cannot be mistaken for the new one.
    unlink(Signed.c_str());
    const std::string Output = Shell("osslsigncode sign -certs " + Folder + "/cert.pem -key " + Folder +
                                     "/key.pem -h " + Algorithm + " -in " + Path + " -out " + Signed);
    // Stops this helper before it reads a signed file that was not written. The caller goes on,
    // with the failure recorded.
    ASSERT_NE(Output.find("Succeeded"), std::string::npos) << Output;
    Bytes Unsigned = ReadFile(Path);
    // Rounds up to a multiple of eight with zero bytes: 1001 becomes 1008, and 1000 stays 1000.
    Unsigned.resize((Unsigned.size() + 7) & ~size_t(7), 0);
    EXPECT_EQ(OurDigest(Unsigned, Kind), OsslDigest(Signed, "Current message digest"));
    // The signed file carries a changed certificate directory and an appended table. Hashing it
    // checks that both are left out, against the digest osslsigncode computes from the same file.
    EXPECT_EQ(OurDigest(ReadFile(Signed), Kind), OsslDigest(Signed, "Calculated message digest"));
  }

  // Path without a trailing slash, set by SetUp; it holds the key, the certificate and the signed
  // copy.
  std::string Folder;
};

TEST_F(AuthenticodeJudged, TheHashOfAnImageThatLdLinkedIsOsslsigncodes) {
  ExpectUnsignedMatches(AUTHENTICODE_FIXTURE_IMAGE, "sha256", DIGEST_SHA256);
  ExpectUnsignedMatches(AUTHENTICODE_FIXTURE_IMAGE, "sha1", DIGEST_SHA1);
}

TEST_F(AuthenticodeJudged, TheHashesOfDebiansLoadersAndKernelAreOsslsigncodes) {
  const auto Loaders = Lines(std::string(TOLV_SOURCE_DIR) + "/tools/debian-loaders " + TOLV_DEBIAN_DIR + "-loaders");
  // Fatal, because the next line indexes the first two entries.
  ASSERT_GE(Loaders.size(), 2u) << "tools/debian-loaders gave no loaders";
  for (const auto& Loader : {Loaders[0], Loaders[1]}) ExpectUnsignedMatches(Loader, "sha256", DIGEST_SHA256);
  // Debian's kernel comes signed: the hash leaves its certificate table out.
  const auto Linux = Lines(std::string(TOLV_SOURCE_DIR) + "/tools/debian-kernel " + TOLV_DEBIAN_DIR);
  ASSERT_FALSE(Linux.empty()) << "tools/debian-kernel gave no kernel";
  const Bytes Kernel = ReadFile(Linux[0]);
  AUTHENTICODE_LAYOUT Layout;
  ASSERT_EQ(AuthenticodeLayoutOf(Kernel, &Layout), EFI_SUCCESS);
  // Makes sure the kernel has a certificate table; without one, the comparison below would not
  // exercise leaving it out.
  EXPECT_NE(Layout.CertificateSize, 0u) << Linux[0] << " is not signed";
  EXPECT_EQ(OurDigest(Kernel), OsslDigest(Linux[0], "Calculated message digest"));
}

// Overwrites a header field at a byte offset, aligned or not. The bounds check returns from Poke
// itself, so a bad offset is reported and the file stays as it was.
template <typename T>
void Poke(Bytes& File, size_t Offset, T Value) {
  ASSERT_LE(Offset + sizeof(T), File.size());
  memcpy(File.data() + Offset, &Value, sizeof(T));
}

// Has no bounds check: the offset and the width of T must lie inside the file.
template <typename T>
T Peek(const Bytes& File, size_t Offset) {
  T Value{};
  memcpy(&Value, File.data() + Offset, sizeof(T));
  return Value;
}

// Each case damages one property of a good image and expects the same refusal, EFI_UNSUPPORTED.
// Offsets are relative to the PE signature or to the first section header.
TEST(Authenticode, RefusesImagesWhoseHeadersPointOutsideTheFileOrContradictThemselves) {
  const Bytes Good = ReadFile(AUTHENTICODE_FIXTURE_IMAGE);
  ASSERT_GT(Good.size(), 0x400u);
  const UINT32 Pe = Peek<UINT32>(Good, 0x3C);
  // The section table follows the 4-byte signature, the 20-byte file header and the optional
  // header, whose size is the 16-bit field at Pe + 20. With the usual PE32+ size of 0xF0 that is
  // Pe + 0x108.
  const UINT32 Sections = Pe + 24 + Peek<UINT16>(Good, Pe + 20);
  const struct {
    const char* Damage;
    // Lambdas without captures convert to this plain function pointer, so the two positions are
    // passed as arguments.
    void (*Apply)(Bytes&, UINT32 Pe, UINT32 Sections);
  } Cases[] = {
      {"cut inside the PE header", [](Bytes& F, UINT32 Pe, UINT32) { F.resize(Pe + 40); }},
      {"cut inside the section table", [](Bytes& F, UINT32, UINT32 S) { F.resize(S + 50); }},
      {"a 32-bit machine with a PE32+ header", [](Bytes& F, UINT32 Pe, UINT32) { Poke<UINT16>(F, Pe + 4, 0x014C); }},
      {"an unknown machine", [](Bytes& F, UINT32 Pe, UINT32) { Poke<UINT16>(F, Pe + 4, 0x1234); }},
      {"no certificate directory declared", [](Bytes& F, UINT32 Pe, UINT32) { Poke<UINT32>(F, Pe + 0x84, 4); }},
      {"an optional header too short for it", [](Bytes& F, UINT32 Pe, UINT32) { Poke<UINT16>(F, Pe + 20, 0x80); }},
      {"headers larger than the file", [](Bytes& F, UINT32 Pe, UINT32) { Poke<UINT32>(F, Pe + 0x54, 0x7FFFFFFF); }},
      {"headers ending inside the PE header", [](Bytes& F, UINT32 Pe, UINT32) { Poke<UINT32>(F, Pe + 0x54, 0x40); }},
      {"more sections than the file holds", [](Bytes& F, UINT32 Pe, UINT32) { Poke<UINT16>(F, Pe + 6, 0xFFFF); }},
      {"a section past the end", [](Bytes& F, UINT32, UINT32 S) { Poke<UINT32>(F, S + 20, 0xFFFFF000); }},
      {"a section whose size wraps", [](Bytes& F, UINT32, UINT32 S) { Poke<UINT32>(F, S + 16, 0xFFFFFFFF); }},
      {"a certificate table past the end",
       [](Bytes& F, UINT32 Pe, UINT32) {
         // The certificate directory holds a file offset at Pe + 0xA8 and a size at Pe + 0xAC. A
         // 16-byte table starting 8 bytes before the end runs 8 bytes past it.
         Poke<UINT32>(F, Pe + 0xA8, UINT32(F.size() - 8));
         Poke<UINT32>(F, Pe + 0xAC, 16);
       }},
      {"a certificate table longer than what follows the sections",
       [](Bytes& F, UINT32 Pe, UINT32) {
         F.resize(F.size() + 8);
         // The table covers exactly the whole file, so it passes a plain bounds check. It has to
         // be refused because it is larger than the bytes left after headers and sections.
         Poke<UINT32>(F, Pe + 0xA8, 0);
         Poke<UINT32>(F, Pe + 0xAC, UINT32(F.size()));
       }},
  };
  // The undamaged image must hash to 64 hex digits; otherwise the refusals below could come from
  // the fixture and not from the damage.
  EXPECT_EQ(OurDigest(Good).size(), 64u);
  for (const auto& Case : Cases) {
    // A fresh copy for each case keeps one damage from hiding another.
    Bytes Bad = Good;
    Case.Apply(Bad, Pe, Sections);
    UINT8 Digest[64];
    EXPECT_EQ(AuthenticodeDigest(Bad, DIGEST_SHA256, malloc, free, Digest), EFI_UNSUPPORTED) << Case.Damage;
  }
}

// Watches which byte ranges reach the hash instead of comparing digests, so the order and the
// limits can be checked directly.
TEST(Authenticode, HashesSectionsInFileOrderAndTheTailWithoutTheCertificateTable) {
  Bytes Image = ReadFile(AUTHENTICODE_FIXTURE_IMAGE);
  const UINT32 Pe = Peek<UINT32>(Image, 0x3C);
  const UINT32 Table = Pe + 24 + Peek<UINT16>(Image, Pe + 20);
  const UINT16 Count = Peek<UINT16>(Image, Pe + 6);
  // The swap below needs two section headers.
  ASSERT_GE(Count, 2);
  // Ranges as the sink sees them.
  std::vector<std::pair<UINTN, UINTN>> Ranges;
  // The sink records address and size and hashes nothing. Its callback has no captures, so the
  // vector travels through Context.
  const AUTHENTICODE_SINK Sink = {
      .Context = &Ranges,
      .Update =
          [](void* Context, const UINT8* Data, UINTN Size) {
            static_cast<std::vector<std::pair<UINTN, UINTN>>*>(Context)->push_back({UINTN(Data), Size});
            return true;
          },
      .Allocate = malloc,
      .Free = free,
  };
  // Swap the first two section headers: the hash must still take them in file order.
  Bytes Swapped = Image;
  // A section header is 40 bytes, so this exchanges the first two whole and leaves the section
  // data where it is.
  std::swap_ranges(Swapped.begin() + Table, Swapped.begin() + Table + 40, Swapped.begin() + Table + 40);
  // Trailing bytes and a certificate table of 16 bytes at the end.
  for (Bytes* File : {&Image, &Swapped}) {
    const UINT32 End = UINT32(File->size());
    // Adds 8 ordinary trailing bytes, which must be hashed, and 16 for the certificate table,
    // which must not. With an old size of 4096 the table starts at 4104 and ends at 4120, the new
    // size.
    File->resize(End + 24, 0xA5);
    Poke<UINT32>(*File, Pe + 0xA8, End + 8);
    Poke<UINT32>(*File, Pe + 0xAC, 16);
  }
  AUTHENTICODE_LAYOUT Layout;
  ASSERT_EQ(AuthenticodeLayoutOf(Image, &Layout), EFI_SUCCESS);
  ASSERT_EQ(AuthenticodeHash(Image, Layout, Sink), EFI_SUCCESS);
  // Turns recorded addresses into file offsets, since the two images lie at different places in
  // memory, and empties the record for the next run. It must be given the image that was hashed
  // last.
  auto Offsets = [&](const Bytes& File) {
    std::vector<std::pair<UINTN, UINTN>> Relative;
    for (auto [Address, Size] : Ranges) Relative.push_back({Address - UINTN(File.data()), Size});
    Ranges.clear();
    return Relative;
  };
  const auto Plain = Offsets(Image);
  ASSERT_EQ(AuthenticodeLayoutOf(Swapped, &Layout), EFI_SUCCESS);
  ASSERT_EQ(AuthenticodeHash(Swapped, Layout, Sink), EFI_SUCCESS);
  // Equal ranges show that the sections were sorted by file position and not taken in header
  // order.
  EXPECT_EQ(Offsets(Swapped), Plain);
  // The last range ends where the certificate table begins.
  EXPECT_EQ(Plain.back().first + Plain.back().second, Image.size() - 16);
}

TEST(SignatureLists, AMalformedListEndsTheWalk) {
  // Builds one list with a zero type GUID and its sizes at 16, 20 and 24. Actual is the number of
  // bytes really present, so a case can claim more than it has.
  auto List = [](UINT32 ListSize, UINT32 HeaderSize, UINT32 EntrySize, size_t Actual) {
    Bytes Data(Actual, 0);
    memcpy(Data.data() + 16, &ListSize, 4);
    // The shortest case has 20 bytes, which is room for the GUID and the list size alone; the
    // other fields are written when they fit.
    if (Actual >= 24) memcpy(Data.data() + 20, &HeaderSize, 4);
    if (Actual >= 28) memcpy(Data.data() + 24, &EntrySize, 4);
    return Data;
  };
  // The two valid rows hold one and two 48-byte entries. In the wrapping row 28 + 0xFFFFFFF0 is 12
  // in 32 bits, so a sum kept in that width would look small enough to fit.
  const struct {
    Bytes Data;
    bool Valid;
  } Cases[] = {
      {List(28 + 48, 0, 48, 76), true},      {List(28 + 96, 0, 48, 124), true},
      {List(28, 0, 16, 20), false},           // a header with under 28 bytes left
      {List(28 + 48, 0, 48, 60), false},      // a size past the data
      {List(28 + 8, 0, 8, 36), false},        // an entry smaller than its owner
      {List(28 + 50, 0, 48, 78), false},      // entries that do not fill the list
      {List(20, 0, 16, 28), false},           // a size under the header's own
      {List(28, 0xFFFFFFF0, 16, 28), false},  // a header size that wraps
  };
  for (const auto& Case : Cases) EXPECT_EQ(SignatureListsValid(Case.Data.data(), Case.Data.size()), Case.Valid);
}
}  // namespace
