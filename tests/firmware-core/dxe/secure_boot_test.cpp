// The loader under secure boot: a PE image from outside the firmware's volumes starts only by its hash in db.
#include "tolv/secure_boot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/variables/flash_fakes.h"
#include "libraries/authenticode/authenticode.h"
#include "support/core_test.h"
#include "uefi/global_variable.h"
#include "uefi/images/image_authentication.h"

namespace {
using Bytes = std::vector<UINT8>;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 AUTHENTICATED = NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// A time-based authenticated write of Payload with an empty certificate, as the store accepts unverified.
Bytes Authenticated(UINT16 Year, const Bytes& Payload) {
  EFI_VARIABLE_AUTHENTICATION_2 Header{};
  Header.TimeStamp.Year = Year;
  Header.TimeStamp.Month = 1;
  Header.TimeStamp.Day = 1;
  Header.AuthInfo.Hdr = {24, WIN_CERT_REVISION, WIN_CERT_TYPE_EFI_GUID};
  Header.AuthInfo.CertType = EFI_CERT_TYPE_PKCS7_GUID;
  Bytes Data(reinterpret_cast<const UINT8*>(&Header), reinterpret_cast<const UINT8*>(&Header) + 40);
  Data.insert(Data.end(), Payload.begin(), Payload.end());
  return Data;
}

// One list of one entry.
Bytes SignatureList(const EFI_GUID& Type, const Bytes& Data) {
  EFI_SIGNATURE_LIST Header = {Type, UINT32(28 + 16 + Data.size()), 0, UINT32(16 + Data.size())};
  Bytes List(reinterpret_cast<const UINT8*>(&Header), reinterpret_cast<const UINT8*>(&Header) + 28);
  List.resize(List.size() + 16, 0x77);  // the owner
  List.insert(List.end(), Data.begin(), Data.end());
  return List;
}

Bytes HashOf(const Bytes& Image) {
  Bytes Digest(32);
  EXPECT_EQ(AuthenticodeDigest(Image, DIGEST_SHA256, malloc, free, Digest.data()), EFI_SUCCESS);
  return Digest;
}

class SecureBootLoad : public CoreTest {
 protected:
  void SetUp() override {
    ProcessVariablesSetStorage(Flash.Storage());
    CoreTest::SetUp();
  }
  void TearDown() override {
    CoreTest::TearDown();
    ProcessVariablesSetStorage(nullptr);
  }
  void Reset() {
    CoreTest::TearDown();
    CoreTest::SetUp();
  }
  EFI_STATUS Set(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes, const Bytes& Data) {
    return St()->RuntimeServices->SetVariable(Name, &Guid, Attributes, Data.size(), Data.data());
  }
  UINT8 SecureBoot() {
    UINT8 Value = 0xEE;
    UINTN Size = 1;
    EXPECT_EQ(St()->RuntimeServices->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Value),
              EFI_SUCCESS);
    return Value;
  }
  EFI_STATUS Load(const Bytes& File) {
    EFI_HANDLE Image = nullptr;
    const EFI_STATUS Status =
        Bs()->LoadImage(FALSE, CoreImage(), nullptr, const_cast<UINT8*>(File.data()), File.size(), &Image);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
    } else {
      EXPECT_EQ(Image, nullptr);
    }
    return Status;
  }

  MemoryFlash Flash{VARIABLE_STORE_SIZE};
};

TEST_F(SecureBootLoad, AnEnrolledHashLoadsAndAChangedOrForbiddenImageIsRefused) {
  const Bytes Driver = FirmwareImageFile("SampleDriver");
  ASSERT_FALSE(Driver.empty());
  Bytes Changed = Driver;
  Changed[Changed.size() / 2] ^= 1;
  EXPECT_EQ(Load(Changed), EFI_SUCCESS) << "secure boot is off in setup mode";

  ASSERT_EQ(Set(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, AUTHENTICATED,
                Authenticated(2024, SignatureList(EFI_CERT_SHA256_GUID, HashOf(Driver)))),
            EFI_SUCCESS);
  ASSERT_EQ(Set(u"PK", EFI_GLOBAL_VARIABLE, AUTHENTICATED, Authenticated(2024, SignatureList(EFI_CERT_X509_GUID, {1}))),
            EFI_SUCCESS);
  EXPECT_EQ(SecureBoot(), 0);
  Reset();
  ASSERT_EQ(SecureBoot(), 1);
  EXPECT_EQ(Load(Driver), EFI_SUCCESS);
  EXPECT_EQ(Load(Changed), EFI_ACCESS_DENIED);
  Bytes Cut(Driver.begin(), Driver.begin() + 0x100);
  EXPECT_EQ(Load(Cut), EFI_ACCESS_DENIED);
  // Without custom mode nothing may add to db.
  EXPECT_EQ(
      Set(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, NV_BS_RT, SignatureList(EFI_CERT_SHA256_GUID, HashOf(Changed))),
      EFI_SECURITY_VIOLATION);

  // Listed in dbx as well: refused.
  ASSERT_EQ(Set(CUSTOM_MODE_NAME, CUSTOM_MODE_VARIABLE_GUID, SECURE_BOOT_PLATFORM_ATTRIBUTES, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, AUTHENTICATED,
                Authenticated(2024, SignatureList(EFI_CERT_SHA256_GUID, HashOf(Driver)))),
            EFI_SUCCESS);
  EXPECT_EQ(Load(Driver), EFI_ACCESS_DENIED);
}

TEST_F(SecureBootLoad, AForbiddenDatabaseThatCannotBeReadRefusesEveryImage) {
  const Bytes Driver = FirmwareImageFile("SampleDriver");
  ASSERT_FALSE(Driver.empty());
  ASSERT_EQ(Set(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, AUTHENTICATED,
                Authenticated(2024, SignatureList(EFI_CERT_SHA256_GUID, HashOf(Driver)))),
            EFI_SUCCESS);
  ASSERT_EQ(Set(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, AUTHENTICATED, Authenticated(2024, {1, 2, 3})), EFI_SUCCESS);
  ASSERT_EQ(Set(u"PK", EFI_GLOBAL_VARIABLE, AUTHENTICATED, Authenticated(2024, SignatureList(EFI_CERT_X509_GUID, {1}))),
            EFI_SUCCESS);
  Reset();
  ASSERT_EQ(SecureBoot(), 1);
  EXPECT_EQ(Load(Driver), EFI_ACCESS_DENIED);
}
}  // namespace
