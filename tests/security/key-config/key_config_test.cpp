// Enrolment, hashing, deletion and the file picker of the key configuration, through its own calls over the
// real variable store, with the files on a FAT disk and openssl, sbsiglist and osslsigncode as judges.
#include "security/key-config/key_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware-core/boards/process/process_board.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/hii-forms/config_string.h"
#include "support/shell_session.h"
#include "tolv/secure_boot.h"
#include "uefi/global_variable.h"
#include "uefi/hii/form_browser2.h"

namespace {
using Bytes = std::vector<UINT8>;

// Error output is merged into the result and the exit status is dropped, so callers judge success
// by the text returned or by the file produced. A pipe that can't be opened gives an empty string.
std::string Command(const std::string& Line) {
  std::string Output;
  FILE* Pipe = popen((Line + " 2>&1").c_str(), "r");
  if (!Pipe) return Output;
  char Chunk[4096];
  while (size_t Got = fread(Chunk, 1, sizeof(Chunk), Pipe)) Output.append(Chunk, Got);
  pclose(Pipe);
  return Output;
}

// A file that can't be opened yields an empty string, which is how the callers notice a tool that
// produced nothing. Binary mode keeps DER and image bytes unchanged.
std::string ReadText(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), {});
}

Bytes AsBytes(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }

// The digits are lowercase, as openssl prints them; digests taken from osslsigncode are lowered
// before they are compared with this.
std::string Hex(const UINT8* Data, size_t Size) {
  std::string Text;
  // Two digits and the terminator that snprintf writes.
  char Pair[3];
  for (size_t Index = 0; Index < Size; Index++) {
    snprintf(Pair, sizeof(Pair), "%02x", Data[Index]);
    Text += Pair;
  }
  return Text;
}

// Gives each test its own temporary folder of certificates and a fresh session. Tests that drive
// the configuration directly then call Start, Pick a file, set an Owner and enrol; Variable reads
// back what the store holds, and Sbsiglist gives the independent answer to compare it with.
class KeyConfig : public ShellSession {
 protected:
  void SetUp() override {
    ShellSession::SetUp();
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char Template[] = "/tmp/key-config-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Folder = Template;
    // Four self-signed RSA certificates, each with its key beside it. Only other.key is used again
    // later, to sign the fixture image.
    for (const char* Name : {"pk", "kek", "db", "other"}) {
      Command("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Folder + "/" + Name + ".key -outform DER -out " +
              Folder + "/" + Name + ".cer -days 2 -subj /CN=" + Name);
      ASSERT_FALSE(ReadText(Folder + "/" + Name + ".cer").empty()) << "openssl made no " << Name;
    }
    // The test calls the configuration's code itself; it reaches the core through these tables.
    BootServicesTableInit(CoreImage(), St());
    // The base SetUp has to come first, because these initialisers take the core image and system
    // table from the running session.
    RuntimeServicesTableInit(CoreImage(), St());
    HiiProtocolsInit(CoreImage(), St());
    DevPathSupportInit(CoreImage(), St());
  }
  void TearDown() override {
    // Private stays null in a test that never installs the form set itself, such as the one that
    // goes through the driver's entry point. The form set goes first, while the disks and the core
    // are still up.
    if (Private) SbCfgFormUninstall(Private);
    DisconnectDisks();
    Command("rm -rf " + Folder);
    ShellSession::TearDown();
  }

  // One FAT disk with Files in its root, in this order, and the form set installed.
  void Start(const FILES& Files) {
    AddFatDisk(Files);
    ConnectDisks();
    // Zeroing matters: Owner tests OwnerGuid for null to decide whether to allocate.
    Private = static_cast<SB_CFG_PRIVATE*>(PoolAllocZeroed(sizeof(SB_CFG_PRIVATE)));
    ASSERT_NE(Private, nullptr);
    // The three handlers are filled in before the installation, which is handed the structure that
    // holds them.
    Private->ConfigAccess = {SbCfgExtractConfig, SbCfgRouteConfig, SbCfgCallback};
    ASSERT_EQ(SbCfgFormInstall(Private), EFI_SUCCESS);
  }

  // Walks the picker to the file at Position of the root listing, for Target's enrol form.
  void Pick(UINT32 Target, UINTN Position) {
    // Target and state are set before the first step, so a picker left over from an earlier file
    // starts again at the volume list.
    Private->PickerTarget = Target;
    Private->PickerState = PICK_START;
    EXPECT_FALSE(CertPickUpdateFromSelection(Private, 0));
    // Start attaches one disk, so exactly one volume is expected, and the next step can choose it
    // without searching.
    ASSERT_EQ(CertPickVolumeMenu.MenuNumber, 1u);
    EXPECT_FALSE(CertPickUpdateFromSelection(Private, 0x8000));
    ASSERT_LT(Position, CertPickDirectoryMenu.MenuNumber);
    // Files are chosen by 0xC000 plus their index in the listing, volumes by 0x8000 plus theirs:
    // Position 2 becomes 0xC002. Position counts from zero in the order in which the files were
    // put on the disk.
    EXPECT_FALSE(CertPickUpdateFromSelection(Private, UINT16(0xC000 + Position)));
    ASSERT_NE(Private->ChosenFile->FHandle, nullptr);
  }
  void Owner(const EFI_GUID& Guid) {
    // An enrolment leaves OwnerGuid null, so a new pool block is needed before the next one; if a
    // block is still there, it is overwritten instead of leaked.
    if (!Private->OwnerGuid) Private->OwnerGuid = static_cast<EFI_GUID*>(PoolAllocZeroed(sizeof(EFI_GUID)));
    *Private->OwnerGuid = Guid;
  }

  Bytes Variable(const CHAR16* Name, const EFI_GUID& Guid) {
    UINTN Size = 0;
    // A call with size zero asks only for the length. An absent variable answers something other
    // than EFI_BUFFER_TOO_SMALL and comes back as empty bytes, so the tests check for absence with
    // empty().
    if (St()->RuntimeServices->GetVariable(Name, &Guid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
    Bytes Data(Size);
    EXPECT_EQ(St()->RuntimeServices->GetVariable(Name, &Guid, nullptr, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  UINT8 Mode(const CHAR16* Name) {
    const Bytes Data = Variable(Name, EFI_GLOBAL_VARIABLE);
    // 0xEE is neither 0 nor 1, so a missing mode variable fails whichever value a test expects.
    return Data.empty() ? 0xEE : Data[0];
  }
  // What sbsiglist makes of the certificate, owned by Owner.
  Bytes Sbsiglist(const std::string& Certificate, const std::string& Owner) {
    const std::string Out = Folder + "/list.esl";
    // The output name is reused within a test. Removing the old list first keeps a failed run from
    // passing off the previous result as its own.
    unlink(Out.c_str());
    const std::string Said =
        Command("sbsiglist --owner " + Owner + " --type x509 --output " + Out + " " + Folder + "/" + Certificate);
    EXPECT_EQ(access(Out.c_str(), R_OK), 0) << Said;
    return AsBytes(ReadText(Out));
  }
  std::string File(const std::string& Name) { return ReadText(Folder + "/" + Name); }

  std::string Folder;
  SB_CFG_PRIVATE* Private = nullptr;
};

// OWNER and OWNER_TEXT are the same GUID and have to change together: the first three fields are
// integers, while the last eight bytes are printed in order, two before the final dash and six
// after it.
constexpr EFI_GUID OWNER = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x12, 0x34, 0x56, 0x78, 0x90, 0xab}};
constexpr const char* OWNER_TEXT = "11111111-2222-3333-4444-1234567890ab";

// Follows the whole life of a PK: enrolled in setup mode, then KEK and db filled in user mode,
// then the PK deleted, which brings setup mode back. Each stored variable is compared byte for
// byte with the list sbsiglist builds.
TEST_F(KeyConfig, EnrolsPkKekAndDbAsSbsiglistMakesThemAndThePkEndsSetupMode) {
  Start({{"pk.cer", File("pk.cer")}, {"kek.cer", File("kek.cer")}, {"db.cer", File("db.cer")}});
  EXPECT_EQ(Mode(u"SetupMode"), 1);
  Pick(PICK_PK, 0);
  ASSERT_EQ(SbCfgEnrollPk(Private), EFI_SUCCESS);
  // No owner is set for the PK; the expected text is the GUID of EFI_GLOBAL_VARIABLE, which the
  // enrolment supplies by itself.
  EXPECT_EQ(Variable(u"PK", EFI_GLOBAL_VARIABLE), Sbsiglist("pk.cer", "8be4df61-93ca-11d2-aa0d-00e098032b8c"));
  EXPECT_EQ(Mode(u"SetupMode"), 0);
  // Starts at a value that is no mode, so a call that leaves it unset fails the check below.
  UINT8 Current = 0xEE;
  SbCfgGetCurrentMode(&Current);
  EXPECT_EQ(Current, SB_MODE_USER);

  // User mode: the key databases change only in custom mode, which every enrolment enters.
  Pick(PICK_KEK, 1);
  Owner(OWNER);
  ASSERT_EQ(SbCfgEnrollKek(Private), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"KEK", EFI_GLOBAL_VARIABLE), Sbsiglist("kek.cer", OWNER_TEXT));
  EXPECT_EQ(Private->OwnerGuid, nullptr) << "an enrolment consumes the owner";
  EXPECT_EQ(Private->ChosenFile->FHandle, nullptr) << "and the file";
  Pick(PICK_DB, 2);
  Owner(OWNER);
  ASSERT_EQ(SbCfgEnrollToDatabase(Private, u"db"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID), Sbsiglist("db.cer", OWNER_TEXT));
  // A second certificate is appended as a list of its own.
  Pick(PICK_DB, 0);
  Owner(OWNER);
  ASSERT_EQ(SbCfgEnrollToDatabase(Private, u"db"), EFI_SUCCESS);
  // The expected value is two complete lists one after the other, each with its own header, in the
  // order of enrolment. Merging the entries into one list would fail here.
  Bytes Both = Sbsiglist("db.cer", OWNER_TEXT);
  const Bytes Second = Sbsiglist("pk.cer", OWNER_TEXT);
  Both.insert(Both.end(), Second.begin(), Second.end());
  EXPECT_EQ(Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID), Both);

  // The deletion starts from user mode, so it also has to get past the protection that the
  // enrolled PK brings.
  ASSERT_EQ(SbCfgDeletePk(), EFI_SUCCESS);
  EXPECT_TRUE(Variable(u"PK", EFI_GLOBAL_VARIABLE).empty());
  EXPECT_EQ(Mode(u"SetupMode"), 1);
  EXPECT_EQ(SbCfgDeletePk(), EFI_SUCCESS) << "deleting a PK that is gone writes nothing";
}

// Checks the two kinds of hash against outside tools: first the image digest that goes into db,
// then the certificate digests that go into dbx together with a revocation time.
TEST_F(KeyConfig, ImageHashesAreOsslsigncodesAndCertificateHashesAreOpenssls) {
  // osslsigncode hashes the file padded to eight bytes, where the certificate table must start: the enrolled
  // copy is padded the same way.
  std::string Image = ReadText(AUTHENTICODE_FIXTURE_IMAGE);
  ASSERT_FALSE(Image.empty());
  // Rounds up to a multiple of eight: 13 becomes 20 and then 16, while 16 becomes 23 and then
  // stays 16.
  Image.resize((Image.size() + 7) & ~size_t(7), '\0');
  Start({{"image.efi", Image}, {"other.cer", File("other.cer")}});
  Pick(PICK_DB, 0);
  Owner(OWNER);
  ASSERT_EQ(SbCfgEnrollToDatabase(Private, u"db"), EFI_SUCCESS);
  const Bytes Db = Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  // One list with one entry: a 28-byte list header, the 16-byte owner and a 32-byte SHA-256
  // digest, 76 bytes in all. The digest therefore starts at 28 + 16 = 44.
  ASSERT_EQ(Db.size(), 28u + 16 + 32);
  EXPECT_EQ(memcmp(Db.data(), &EFI_CERT_SHA256_GUID, 16), 0);
  // The tool gets the unpadded fixture and does its own padding. If signing fails, the search for
  // the digest line below reports it.
  Command("osslsigncode sign -certs " + Folder + "/other.cer -key " + Folder + "/other.key -h sha256 -in " +
          AUTHENTICODE_FIXTURE_IMAGE + " -out " + Folder + "/signed.efi");
  const std::string Verified = Command("osslsigncode verify -in " + Folder + "/signed.efi");
  std::string Expected;
  const size_t At = Verified.find("Current message digest");
  ASSERT_NE(At, std::string::npos) << Verified;
  // Collects the hex digits between the colon and the end of the line, skipping blanks and
  // lowering the case to match Hex.
  for (size_t Index = Verified.find(':', At) + 1; Verified[Index] != '\n'; Index++) {
    if (isxdigit(static_cast<unsigned char>(Verified[Index]))) Expected += char(tolower(Verified[Index]));
  }
  EXPECT_EQ(Hex(Db.data() + 44, 32), Expected);

  // The TBSCertificate's hash, by openssl over the same bytes.
  Command("openssl asn1parse -inform DER -in " + Folder + "/other.cer -strparse 4 -noout -out " + Folder + "/tbs.der");
  const Bytes Certificate = AsBytes(File("other.cer"));
  const struct {
    UINT32 Index;
    const char* Algorithm;
    const EFI_GUID& Type;
  } Hashes[] = {{2, "sha256", EFI_CERT_X509_SHA256_GUID},
                {3, "sha384", EFI_CERT_X509_SHA384_GUID},
                {4, "sha512", EFI_CERT_X509_SHA512_GUID}};
  // Every round appends to the same dbx, so the size grows: 92 bytes after SHA-256, 200 after
  // SHA-384 and 324 after SHA-512.
  UINTN Expected_Size = 0;
  for (const auto& Hash : Hashes) {
    SCOPED_TRACE(Hash.Algorithm);
    // Large enough for SHA-512, the longest of the three; the comparisons use only the digest's
    // own size.
    UINT8 Digest[64];
    ASSERT_TRUE(SbCfgHashTbsCertificate(Certificate.data(), Certificate.size(), Hash.Index, Digest));
    const std::string Openssl = Command("openssl dgst -" + std::string(Hash.Algorithm) + " -r " + Folder + "/tbs.der");
    // With -r openssl prints the digest first and the file name after a space, so the text is cut
    // at the first space.
    EXPECT_EQ(Hex(Digest, SbCfgHashDigestSize(Hash.Index)), Openssl.substr(0, Openssl.find(' ')));
    Pick(PICK_DBX, 1);
    Owner(OWNER);
    // A leap day, and times with single digits, so a swapped or shifted field would show.
    const EFI_HII_DATE Date = {2024, 2, 29};
    const EFI_HII_TIME Time = {13, 5, 7};
    ASSERT_EQ(SbCfgEnrollX509HashToDbx(Private, Hash.Index, &Date, &Time, FALSE), EFI_SUCCESS);
    const Bytes Dbx = Variable(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
    // Owner, digest and a 16-byte EFI_TIME; for SHA-256 that makes 16 + 32 + 16 = 64, and 92 with
    // the list header.
    const UINTN Entry = 16 + SbCfgHashDigestSize(Hash.Index) + 16;
    Expected_Size += 28 + Entry;
    ASSERT_EQ(Dbx.size(), Expected_Size);
    // The newest list is the last one, so it is found by counting back from the end.
    const UINT8* List = Dbx.data() + Dbx.size() - 28 - Entry;
    EXPECT_EQ(memcmp(List, &Hash.Type, 16), 0);
    EXPECT_EQ(Hex(List + 28 + 16, SbCfgHashDigestSize(Hash.Index)), Hex(Digest, SbCfgHashDigestSize(Hash.Index)));
    EFI_TIME Revoked;
    // Copied out because the time inside the packed list need not be aligned for EFI_TIME.
    memcpy(&Revoked, List + 28 + 16 + SbCfgHashDigestSize(Hash.Index), sizeof(Revoked));
    EXPECT_EQ(std::vector<int>({Revoked.Year, Revoked.Month, Revoked.Day, Revoked.Hour, Revoked.Minute, Revoked.Second,
                                int(Revoked.Nanosecond)}),
              std::vector<int>({2024, 2, 29, 13, 5, 7, 0}));
  }
  // The lookup has to recognise a certificate by the hashes just stored, and must not match
  // another one made in the same way.
  EXPECT_TRUE(SbCfgIsTbsHashInDbx(Certificate.data(), Certificate.size()));
  const Bytes Db2 = AsBytes(File("db.cer"));
  EXPECT_FALSE(SbCfgIsTbsHashInDbx(Db2.data(), Db2.size()));
}

// Uses a real signed image of more than a megabyte, so the hash has to leave out the embedded
// signature and the file has to be read whole from the disk.
TEST_F(KeyConfig, ASignedKernelEnrolsTheHashOsslsigncodeCalculates) {
  const std::string Kernel =
      Command(std::string(TOLV_SOURCE_DIR) + "/tools/debian-kernel " + TOLV_DEBIAN_DIR + " | head -1");
  const std::string Path = Kernel.substr(0, Kernel.find('\n'));
  const std::string Image = ReadText(Path);
  // A tool that prints an error instead of a path leads to an unreadable file and so to an empty
  // image, which stops the test here with the tool's output.
  ASSERT_GT(Image.size(), 1000000u) << Kernel;
  // The kernel gets a disk of a given size, which Start has no parameter for, so its remaining
  // steps are repeated below.
  AddFatDisk({{"vmlinuz.efi", Image}}, 65536);
  ConnectDisks();
  Private = static_cast<SB_CFG_PRIVATE*>(PoolAllocZeroed(sizeof(SB_CFG_PRIVATE)));
  ASSERT_NE(Private, nullptr);
  Private->ConfigAccess = {SbCfgExtractConfig, SbCfgRouteConfig, SbCfgCallback};
  ASSERT_EQ(SbCfgFormInstall(Private), EFI_SUCCESS);
  Pick(PICK_DB, 0);
  Owner(OWNER);
  ASSERT_EQ(SbCfgEnrollToDatabase(Private, u"db"), EFI_SUCCESS);
  const Bytes Db = Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  ASSERT_EQ(Db.size(), 28u + 16 + 32);
  // The file already carries a signature, so osslsigncode can calculate the digest from it
  // directly, without a signing step.
  const std::string Verified = Command("osslsigncode verify -in " + Path);
  const size_t At = Verified.find("Calculated message digest");
  ASSERT_NE(At, std::string::npos) << Verified;
  std::string Expected;
  for (size_t Index = Verified.find(':', At) + 1; Verified[Index] != '\n'; Index++) {
    if (isxdigit(static_cast<unsigned char>(Verified[Index]))) Expected += char(tolower(Verified[Index]));
  }
  EXPECT_EQ(Hex(Db.data() + 44, 32), Expected);
}

// Three certificates become three lists in db, and the middle one is deleted; the lists around it
// have to survive unchanged and in order.
TEST_F(KeyConfig, DeletingARowRemovesExactlyThatEntryAndAMalformedDatabaseStays) {
  Start({{"kek.cer", File("kek.cer")}, {"db.cer", File("db.cer")}, {"pk.cer", File("pk.cer")}});
  for (UINTN Position : {0u, 1u, 2u}) {
    Pick(PICK_DB, Position);
    // The owner encodes the position, 0xA0 to 0xA2, so the remaining bytes also show which entries
    // were kept.
    Owner({UINT32(0xA0 + Position), 0, 0, {}});
    ASSERT_EQ(SbCfgEnrollToDatabase(Private, u"db"), EFI_SUCCESS);
  }
  const Bytes Before = Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  // The last argument is the row, counted from zero, so 1 means db.cer.
  ASSERT_EQ(SbCfgDeleteSignatureEntry(Private, u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, LABEL_DB_ROWS,
                                      FORM_ID_DELETE_DB, 0x3000, 1),
            EFI_SUCCESS);
  Bytes Expected = Sbsiglist("kek.cer", "000000a0-0000-0000-0000-000000000000");
  const Bytes Third = Sbsiglist("pk.cer", "000000a2-0000-0000-0000-000000000000");
  Expected.insert(Expected.end(), Third.begin(), Third.end());
  EXPECT_EQ(Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID), Expected);
  // Two rows are left by now, so row 5 names nothing; the call has to say so and leave the
  // variable alone.
  EXPECT_EQ(SbCfgDeleteSignatureEntry(Private, u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, LABEL_DB_ROWS,
                                      FORM_ID_DELETE_DB, 0x3000, 5),
            EFI_NOT_FOUND);
  EXPECT_EQ(Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID), Expected);
  EXPECT_NE(Before, Expected);

  // The KEK page and its deletion count one way, whatever the types of its lists.
  Pick(PICK_KEK, 0);
  Owner({0xB0, 0, 0, {}});
  ASSERT_EQ(SbCfgEnrollKek(Private), EFI_SUCCESS);
  // The only KEK goes, and an emptied database has to read as an absent variable, not as a list
  // without entries.
  ASSERT_EQ(SbCfgDeleteKekEntry(Private, 0x2000), EFI_SUCCESS);
  EXPECT_TRUE(Variable(u"KEK", EFI_GLOBAL_VARIABLE).empty());
}

// Each broken file goes through the same callback as the commit button, so both the popup and the
// untouched variable are checked.
TEST_F(KeyConfig, CutOrForgedFilesAreRefusedWithThePopupAndNothingChanges) {
  const std::string Certificate = File("db.cer");
  std::string Image = ReadText(AUTHENTICODE_FIXTURE_IMAGE);
  std::string KeyFile(100, '\0');
  // The size field is little-endian, so 8 in its second byte reads 0x0800 = 2048. A modulus of
  // that size takes 256 bytes, more than the whole 100-byte file.
  KeyFile[1] = 8;  // 2048 bits, but no modulus
  // Position in the table below is the index in this list. x.pem holds a complete certificate, so
  // it is its name that sets it apart from a file that would be accepted.
  Start({{"cut.cer", Certificate.substr(0, Certificate.size() / 2)},
         {"long.cer", Certificate + "trailing"},
         {"empty.cer", ""},
         {"cut.efi", Image.substr(0, 0x180)},
         {"short.pbk", KeyFile},
         {"x.pem", Certificate}});
  const struct {
    UINTN Position;
    EFI_QUESTION_ID Commit;
    const CHAR16* Database;
    const EFI_GUID& Vendor;
  } Cases[] = {
      {0, QUESTION_ID_COMMIT_DB, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID},
      {1, QUESTION_ID_COMMIT_DB, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID},
      {2, QUESTION_ID_COMMIT_DB, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID},
      {3, QUESTION_ID_COMMIT_DB, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID},
      {4, QUESTION_ID_COMMIT_KEK, u"KEK", EFI_GLOBAL_VARIABLE},
      {5, QUESTION_ID_COMMIT_KEK, u"KEK", EFI_GLOBAL_VARIABLE},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Position);
    Pick(Case.Commit == QUESTION_ID_COMMIT_DB ? PICK_DB : PICK_KEK, Case.Position);
    Owner(OWNER);
    // Console output piles up over the cases, so the search starts here; otherwise the first popup
    // would satisfy all the later cases.
    const size_t Shown = ConsoleOutput().size();
    // The key is queued before the call, because the popup is answered inside the callback.
    TypeKeys("\r");
    EFI_IFR_TYPE_VALUE Value = {};
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    // The callback answers success for a refused file as well, so the popup and the empty database
    // are the real evidence.
    EXPECT_EQ(SbCfgCallback(&Private->ConfigAccess, EFI_BROWSER_ACTION_CHANGING, Case.Commit, EFI_IFR_TYPE_ACTION,
                            &Value, &Request),
              EFI_SUCCESS);
    EXPECT_NE(ConsoleOutput().find("ERROR: Unsupported file type!", Shown), std::string::npos);
    EXPECT_TRUE(Variable(Case.Database, Case.Vendor).empty());
  }
  // A DER header whose length passes the file is no TBSCertificate.
  Bytes Forged = AsBytes(Certificate);
  // The file begins 30 82 and two length bytes, then the TBSCertificate's own 30 82; byte 6 is the
  // high byte of its length. 0x7F makes that at least 0x7F00 = 32512, far beyond the quarter of
  // the file passed below.
  Forged[6] = 0x7F;
  const UINT8* Tbs = nullptr;
  UINTN TbsLength = 0;
  EXPECT_FALSE(HashFindTbsCertificate(Forged.data(), Forged.size() / 4, &Tbs, &TbsLength));
}

// Covers the text helpers: GUIDs read and printed, and the paths the picker joins.
TEST_F(KeyConfig, TheOwnerTextIsTakenWholeOrNotAtAll) {
  Start({});
  EFI_GUID Guid = {0x99, 0x99, 0x99, {9, 9, 9, 9, 9, 9, 9, 9}};
  // Four groups make 8 + 4 + 4 + 4 digits and three dashes, 23 characters; the last group is
  // missing.
  EXPECT_EQ(SbCfgStrToGuid(u"11111111-2222-3333-4444", 23, &Guid), EFI_NOT_FOUND);
  EXPECT_EQ(Guid.Data1, 0x99u) << "refused text leaves the owner as it was";
  ASSERT_EQ(SbCfgStrToGuid(u"11111111-2222-3333-4444-1234567890ab", 36, &Guid), EFI_SUCCESS);
  EXPECT_TRUE(Guid == OWNER);
  CHAR16 Text[50];
  // Small values in each field check that leading zeros are printed: 0x0A0B has to become 0a0b,
  // and the bytes 0 and 1 become 0001.
  const EFI_GUID Zeros = {0x0000ABCD, 0x0A0B, 0x00FF, {0, 1, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56}};
  // The size is passed in bytes, 100 for these 50 characters.
  SbCfgGuidToStr(&Zeros, Text, sizeof(Text));
  EXPECT_EQ(std::u16string(Text), u"0000abcd-0a0b-00ff-0001-abcdef123456");
  // The root gets no second backslash, a single dot vanishes, and two dots remove the component
  // before them, whether they stand in the directory or are the chosen name itself.
  const struct {
    const char16_t* Directory;
    const char16_t* Name;
    const char16_t* Expected;
  } Paths[] = {
      {u"\\", u"a.cer", u"\\a.cer"},
      {u"\\keys", u"a.cer", u"\\keys\\a.cer"},
      {u"\\keys\\old\\..", u"a.cer", u"\\keys\\a.cer"},
      {u"\\keys", u"..", u"\\"},
      {u"\\keys\\.", u"a.cer", u"\\keys\\a.cer"},
  };
  for (const auto& Path : Paths) {
    CHAR16* Joined = CertPickAppendFileName(Path.Directory, Path.Name);
    ASSERT_NE(Joined, nullptr);
    EXPECT_EQ(std::u16string(Joined), Path.Expected);
    // The joined path is a new pool block that belongs to the caller.
    PoolFree(Joined);
  }
}

// Goes through the driver's entry point instead of Start, so Private stays null and the driver's
// own instance is found through its caller id protocol.
TEST_F(KeyConfig, TheDriverStartsOnceAndHandsTheBrowserItsWholeVarstore) {
  AddFatDisk({});
  ConnectDisks();
  EFI_HANDLE Image = nullptr;
  static const EFI_GUID MARK = {0x7a1e5c11, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Installing on a null handle creates one. The mark also keeps the handle alive once the driver
  // has removed its protocols, so the lookup after the unload still asks a valid handle.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &MARK, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(SbCfgDriverEntry(Image, St()), EFI_SUCCESS);
  EXPECT_EQ(SbCfgDriverEntry(Image, St()), EFI_ALREADY_STARTED);
  void* Interface = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &SB_CFG_CALLER_ID_GUID, &Interface), EFI_SUCCESS);
  auto* Started = static_cast<SB_CFG_PRIVATE*>(Interface);

  // A value that is neither null nor a string, so the null expected below must have been written
  // by the call.
  EFI_STRING Progress = reinterpret_cast<EFI_STRING>(1);
  EFI_STRING Results = nullptr;
  // A null request asks for the whole varstore; the result is a pool string that the caller frees.
  ASSERT_EQ(Started->ConfigAccess.ExtractConfig(&Started->ConfigAccess, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  ASSERT_NE(Results, nullptr);
  const std::u16string Whole(Results);
  PoolFree(Results);
  const size_t Value = Whole.find(u"&VALUE=");
  ASSERT_NE(Value, std::u16string::npos);
  EXPECT_NE(Whole.find(u"&OFFSET=0&WIDTH="), std::u16string::npos);
  // "&VALUE=" has 7 characters and each byte takes two hex digits, so 184 digits have to follow,
  // with nothing after them.
  EXPECT_EQ(Whole.size() - Value - 7, 2u * 92) << "every byte of the 92";
  CHAR16* State = HiiStringGetBestLang(Started->HiiHandle, SB_CFG_STRING_STATE, nullptr);
  ASSERT_NE(State, nullptr);
  EXPECT_EQ(std::u16string(State), u"Disabled");
  PoolFree(State);

  // The header names another form set's GUID. Both directions have to turn it down, and for the
  // extraction Progress has to point back at the start of the request.
  const CHAR16* Other = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=00&OFFSET=0&WIDTH=1";
  EXPECT_EQ(Started->ConfigAccess.ExtractConfig(&Started->ConfigAccess, Other, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Other);
  EXPECT_EQ(Started->ConfigAccess.RouteConfig(&Started->ConfigAccess, Other, &Progress), EFI_NOT_FOUND);
  // Without "SecureBootEnable" the routed form writes nothing.
  CHAR16* Header = HiiCfgBuildConfigHdr(&SB_CFG_FORMSET_GUID, SB_CFG_VARSTORE_NAME, Started->DriverHandle);
  ASSERT_NE(Header, nullptr);
  // A valid header for this varstore, with one byte at offset 0 set to 1.
  const std::u16string Route = std::u16string(Header) + u"&OFFSET=0&WIDTH=1&VALUE=01";
  PoolFree(Header);
  EXPECT_EQ(Started->ConfigAccess.RouteConfig(&Started->ConfigAccess, Route.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_TRUE(Variable(SECURE_BOOT_ENABLE_NAME, SECURE_BOOT_ENABLE_VARIABLE_GUID).empty());
  // An action the form set does not know leaves everything as it was, and still answers success.
  EFI_IFR_TYPE_VALUE Nothing = {};
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  // The first number is the action and the second the question; here it is the action that is
  // unknown.
  EXPECT_EQ(Started->ConfigAccess.Callback(&Started->ConfigAccess, 0x7777, 0x1000, 0, &Nothing, &Request), EFI_SUCCESS);
  EXPECT_EQ(
      Started->ConfigAccess.Callback(&Started->ConfigAccess, EFI_BROWSER_ACTION_CHANGING, 0x1000, 0, nullptr, &Request),
      EFI_INVALID_PARAMETER);

  EXPECT_EQ(SbCfgDriverUnload(Image), EFI_SUCCESS);
  // After the unload the caller id has to be gone, otherwise a later start would be taken for a
  // second one.
  EXPECT_NE(Bs()->HandleProtocol(Image, &SB_CFG_CALLER_ID_GUID, &Interface), EFI_SUCCESS);
  Bs()->UninstallProtocolInterface(Image, &MARK, nullptr);
}
// The form set as the user meets it: the form browser with FormPainter, each key typed when the firmware
// waits for one.
class KeyConfigByKeys : public KeyConfig {
 protected:
  void TearDown() override {
    // The idle hook holds a pointer to this test, so it is cleared before anything else is taken
    // down.
    ProcessOnIdle(nullptr, nullptr);
    // A painter that was loaded has to be unloaded while boot services still work, so before the
    // base class ends the session.
    if (Painter_) EXPECT_EQ(Bs()->UnloadImage(Painter_), EFI_SUCCESS);
    KeyConfig::TearDown();
  }
  // FormPainter, the engine that draws the forms, from the images folder.
  void StartPainter() {
    const std::string Image = ReadText(std::string(TOLV_IMAGES) + "/libFormPainter.so");
    ASSERT_FALSE(Image.empty());
    ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, const_cast<char*>(Image.data()), Image.size(), &Painter_),
              EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Painter_, nullptr, nullptr), EFI_SUCCESS);
    // Started and unloaded, FormPainter leaves two pool blocks behind by itself, with or without a form shown.
    ForgetLeaks();
  }
  // Sends the form set with Keys to be typed one by one, whenever the firmware has waited a while.
  std::string Browse(std::vector<std::string> Keys) {
    // Key list and counters start afresh, because a test browses more than once.
    Keys_ = std::move(Keys);
    Next_ = 0;
    Escapes_ = 0;
    const size_t Before = ConsoleOutput().size();
    // The hook takes a plain function and a context pointer, so the lambda captures nothing and
    // gets the test through its argument.
    ProcessOnIdle([](void* Test) { static_cast<KeyConfigByKeys*>(Test)->Idle(); }, this);
    EFI_FORM_BROWSER2_PROTOCOL* Browser = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Browser)),
              EFI_SUCCESS);
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    // SendForm comes back only when the forms are left, so no key could be typed after this line;
    // Idle supplies them from inside the call.
    if (Browser) Browser->SendForm(Browser, &Private->HiiHandle, 1, &SB_CFG_FORMSET_GUID, 0, nullptr, &Request);
    ProcessOnIdle(nullptr, nullptr);
    // The two checks tell the failures apart: keys left over mean the forms closed too early, and
    // 20 closing keys mean they would not close.
    EXPECT_EQ(Next_, Keys_.size()) << "the form set ended before all keys were typed";
    EXPECT_LT(Escapes_, 20u) << "the form set did not end";
    return ShellScreenText(ConsoleOutput().substr(Before));
  }
  // Past the last key, Escape leaves the forms one by one, so that a wrong turn ends the test, not hangs it.
  void Idle() {
    // Idle calls count only while no key is waiting to be read, so the next key is typed on the
    // 50th quiet call, after the form has had time to redraw.
    if (KeysUnread() != 0 || ++Waited_ < 50) return;
    Waited_ = 0;
    if (Next_ < Keys_.size()) {
      // One entry is typed at a time and whole, so an escape sequence such as cursor down arrives
      // as one key.
      TypeKeys(Keys_[Next_++]);
    } else if (Escapes_ < 20) {
      // "n" answers a question about unsaved changes: nothing more is kept.
      TypeKeys(Escapes_++ % 2 ? "n" : "\x1b");
    }
  }
  std::vector<std::string> Keys_;
  size_t Next_ = 0;
  size_t Waited_ = 0;
  size_t Escapes_ = 0;
  // Null until StartPainter loads the image, which TearDown relies on.
  EFI_HANDLE Painter_ = nullptr;
};

// Walks from the main form to the commit by keys alone, then opens the form again to read the new
// mode.
TEST_F(KeyConfigByKeys, ThePkIsEnrolledFromAFileAndTheFormThenSaysUserMode) {
  Start({{"pk.cer", File("pk.cer")}});
  StartPainter();
  // The terminal's cursor-down sequence and carriage return.
  const std::string Down = "\x1b[B", Enter = "\r";
  // Main form: mode, state, "Attempt Secure Boot" (grayed in setup mode), then "Customize Secure Boot".
  const std::string Screen = Browse({Down, Down, Enter, Down, Enter,  // "Customized"
                                     Down, Enter,                     // "Custom Secure Boot Options"
                                     Down, Enter,                     // past the mode to "PK Options"
                                     Enter,                           // "Enroll PK"
                                     Enter,                           // "Enroll PK Using File": the volume list
                                     Enter,                           // the volume
                                     Enter,                           // pk.cer: back to "Save PK file"
                                     Enter});                         // "Commit Changes and Exit"
  EXPECT_NE(Screen.find("SetupMode"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("pk.cer"), std::string::npos) << Screen;
  EXPECT_EQ(Variable(u"PK", EFI_GLOBAL_VARIABLE), Sbsiglist("pk.cer", "8be4df61-93ca-11d2-aa0d-00e098032b8c"))
      << Screen;
  // With no keys to type, only the closing Escapes follow, so the output shows the main form as it
  // opens.
  const std::string Again = Browse({});
  EXPECT_NE(Again.find("UserMode"), std::string::npos) << Again;
  EXPECT_NE(Again.find("Disabled"), std::string::npos) << "secure boot comes on only after a reset\n" << Again;
}

TEST_F(KeyConfigByKeys, DeletingThePkByKeysReturnsToSetupMode) {
  Start({{"pk.cer", File("pk.cer")}});
  // The PK is enrolled by direct calls, because only the deletion is under test. It also puts the
  // machine in user mode, where "Attempt Secure Boot" can be selected and costs one more Down than
  // in setup mode.
  Pick(PICK_PK, 0);
  ASSERT_EQ(SbCfgEnrollPk(Private), EFI_SUCCESS);
  StartPainter();
  const std::string Down = "\x1b[B", Enter = "\r";
  // Main form: mode, state, "Attempt Secure Boot", then "Customize Secure Boot".
  const std::string Screen = Browse({Down, Down, Down, Enter, Down, Enter,  // "Customized"
                                     Down, Enter,                           // "Custom Secure Boot Options"
                                     Down, Enter,                           // past the mode to "PK Options"
                                     Enter,                                 // "Delete Pk" ("Enroll PK" is gray)
                                     "y"});
  EXPECT_NE(Screen.find("UserMode"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Are you sure you want to delete PK? Secure boot will be disabled!"), std::string::npos)
      << Screen;
  EXPECT_TRUE(Variable(u"PK", EFI_GLOBAL_VARIABLE).empty()) << Screen;
  const std::string Again = Browse({});
  EXPECT_NE(Again.find("SetupMode"), std::string::npos) << Again;
}

// The PK is enrolled first, so the KEK is added in user mode and the main form takes three Downs
// to "Customize Secure Boot".
TEST_F(KeyConfigByKeys, AKekIsEnrolledWithTheOwnerTypedOnTheForm) {
  Start({{"pk.cer", File("pk.cer")}, {"kek.cer", File("kek.cer")}});
  Pick(PICK_PK, 0);
  ASSERT_EQ(SbCfgEnrollPk(Private), EFI_SUCCESS);
  StartPainter();
  const std::string Down = "\x1b[B", Enter = "\r";
  std::vector<std::string> Keys = {Down,  Down,  Down,  Enter, Down, Enter,  // "Customized"
                                   Down,  Enter,                             // "Custom Secure Boot Options"
                                   Down,  Down,  Enter,                      // "KEK Options"
                                   Enter,                                    // "Enroll KEK"
                                   Enter,                                    // "Enroll KEK using File"
                                   Enter,                                    // the volume
                                   Down,  Enter,                             // kek.cer: back to "Enroll KEK"
                                   Down,  Enter};                            // "Signature GUID"
  // Each of the 36 characters is an entry of its own, because Idle types one entry per wait.
  for (char Char : std::string(OWNER_TEXT)) Keys.push_back(std::string(1, Char));
  // The first Enter closes the text field; only then does Down move on to the commit line.
  Keys.insert(Keys.end(), {Enter, Down, Enter});  // "Commit Changes and Exit"
  const std::string Screen = Browse(Keys);
  EXPECT_NE(Screen.find("kek.cer"), std::string::npos) << Screen;
  EXPECT_EQ(Variable(u"KEK", EFI_GLOBAL_VARIABLE), Sbsiglist("kek.cer", OWNER_TEXT)) << Screen;
}

// Certificates 1 and 2 of the disk, db.cer and kek.cer, become the two rows. No PK is enrolled,
// although its file is on the disk, so the machine stays in setup mode.
TEST_F(KeyConfigByKeys, SelectingARowOfTheDbPageDeletesExactlyThatCertificate) {
  Start({{"pk.cer", File("pk.cer")}, {"db.cer", File("db.cer")}, {"kek.cer", File("kek.cer")}});
  for (UINTN Position : {1u, 2u}) {
    Pick(PICK_DB, Position);
    Owner(OWNER);
    ASSERT_EQ(SbCfgEnrollToDatabase(Private, u"db"), EFI_SUCCESS);
  }
  StartPainter();
  const std::string Down = "\x1b[B", Enter = "\r";
  // Setup mode: "Attempt Secure Boot" is gray.
  const std::string Screen = Browse({Down, Down, Enter, Down, Enter,  // "Customized"
                                     Down, Enter,                     // "Custom Secure Boot Options"
                                     Down, Down, Down, Enter,         // "DB Options"
                                     Down, Enter,                     // "Delete Signature": one row a certificate
                                     Down, Enter});                   // the second row
  EXPECT_NE(Screen.find("11111111-2222-3333-4444-"), std::string::npos) << Screen;  // the owner, wrapped
  EXPECT_NE(Screen.find("PKCS7_GUID"), std::string::npos) << Screen;
  // The second row was kek.cer, so the db must equal a list made from db.cer alone.
  EXPECT_EQ(Variable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID), Sbsiglist("db.cer", OWNER_TEXT)) << Screen;
}
}  // namespace
