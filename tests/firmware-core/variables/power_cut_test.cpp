// Power cut after each single write or erase of an update, a delete and a reclaim: on the next start every
// variable has its old value or its new one, and the store goes on working.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firmware-core/variables/flash_fakes.h"
#include "firmware-core/variables/variable_services.h"
#include "support/fake_boot_services.h"

namespace {
constexpr EFI_GUID VENDOR = {0x0b1c2d3e, 0x4f50, 0x6172, {8, 3, 9, 4, 10, 5, 11, 6}};
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t FILLER_SIZE = 8192;

using Bytes = std::vector<UINT8>;
using VALUE = std::optional<Bytes>;  // nullopt: the variable does not exist

Bytes Pattern(size_t Size, UINT8 Seed) {
  Bytes Data(Size);
  for (size_t Index = 0; Index < Size; Index++) Data[Index] = UINT8(Seed * 31 + Index * 7);
  return Data;
}

// A variable the operation may change: the values it may have after a cut.
struct OUTCOME {
  std::u16string Name;
  VALUE Old, New;
};

class PowerCut : public ::testing::Test {
 protected:
  EFI_STATUS Start() {
    Fake_.reset();
    Fake_.emplace();
    const EFI_STATUS Status = VariableServicesInstall(&Fake_->SystemTable, Flash.Storage());
    Rt = &Fake_->RuntimeServices;
    return Status;
  }
  EFI_STATUS Set(const std::u16string& Name, const Bytes& Data) {
    return Rt->SetVariable(Name.c_str(), &VENDOR, NV_BS_RT, Data.size(), Data.empty() ? nullptr : Data.data());
  }
  VALUE Get(const std::u16string& Name) {
    UINTN Size = 0;
    EFI_STATUS Status = Rt->GetVariable(Name.c_str(), &VENDOR, nullptr, &Size, nullptr);
    if (Status == EFI_NOT_FOUND) return std::nullopt;
    EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL) << "reading a damaged variable";
    Bytes Data(Size);
    EXPECT_EQ(Rt->GetVariable(Name.c_str(), &VENDOR, nullptr, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  // Every name of our vendor in enumeration order.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> Found;
    std::vector<CHAR16> Buffer(512, 0);
    EFI_GUID Guid{};
    for (;;) {
      UINTN Size = Buffer.size() * sizeof(CHAR16);
      const EFI_STATUS Status = Rt->GetNextVariableName(&Size, Buffer.data(), &Guid);
      if (Status != EFI_SUCCESS) {
        EXPECT_EQ(Status, EFI_NOT_FOUND);
        return Found;
      }
      if (Guid == VENDOR) Found.push_back(Buffer.data());
    }
  }

  // The flash with three variables, "Kept", "Updated" and "Deleted".
  void Populate() {
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Kept", Pattern(40, 1)), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Updated", Pattern(300, 2)), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Deleted", Pattern(50, 3)), EFI_SUCCESS);
  }

  // Runs Operation on Base once without a cut to count its steps, then once for each cut after 0, 1, ...
  // steps, and checks the store that the next start finds.
  void CutEverywhere(const std::vector<UINT8>& Base, const std::function<EFI_STATUS()>& Operation,
                     const std::vector<OUTCOME>& Outcomes) {
    Flash.Bytes = Base;
    Flash.PowerOn();
    ASSERT_EQ(Start(), EFI_SUCCESS);
    const int Before = Flash.Steps();
    ASSERT_EQ(Operation(), EFI_SUCCESS);
    const int Steps = Flash.Steps() - Before;
    ASSERT_GT(Steps, 0);
    for (int Cut = 0; Cut <= Steps; Cut++) {
      SCOPED_TRACE(testing::Message() << "power cut after " << Cut << " of " << Steps << " steps");
      Flash.Bytes = Base;
      Flash.PowerOn();
      ASSERT_EQ(Start(), EFI_SUCCESS);
      Flash.CutPowerAfter(Cut);
      const EFI_STATUS Status = Operation();
      ASSERT_EQ(Flash.Dead(), Cut < Steps);
      if (Cut < Steps) EXPECT_TRUE(EFI_ERROR(Status)) << "a cut operation reported success";
      Flash.PowerOn();
      ASSERT_EQ(Start(), EFI_SUCCESS);
      const auto Seen = CheckOutcomes(Outcomes, Cut == Steps);
      CheckStillWorks(Seen);
    }
  }

  // Each variable holds its old value or its new one (only the new one when the operation completed), and
  // the names are exactly those of the variables that exist, each once.
  std::vector<std::pair<std::u16string, VALUE>> CheckOutcomes(const std::vector<OUTCOME>& Outcomes, bool Completed) {
    std::vector<std::pair<std::u16string, VALUE>> Seen;
    std::vector<std::u16string> Expected;
    for (const auto& [Name, Old, New] : Outcomes) {
      const VALUE Now = Get(Name);
      if (Completed) {
        EXPECT_EQ(Now, New) << "after a whole operation";
      } else {
        EXPECT_TRUE(Now == Old || Now == New) << "a damaged value";
      }
      if (Now) Expected.push_back(Name);
      Seen.emplace_back(Name, Now);
    }
    auto Listed = Names();
    std::sort(Listed.begin(), Listed.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Listed, Expected);
    return Seen;
  }

  // A further write and a reclaim succeed, and a restart after them finds every value as it was.
  void CheckStillWorks(const std::vector<std::pair<std::u16string, VALUE>>& Seen) {
    ASSERT_EQ(Set(u"AfterCut", {7}), EFI_SUCCESS);
    const int Erases = Flash.Erases;
    for (int Round = 0; Flash.Erases == Erases; Round++) {
      ASSERT_LT(Round, 100) << "no reclaim";
      ASSERT_EQ(Set(u"Churn", Pattern(FILLER_SIZE, UINT8(Round))), EFI_SUCCESS);
    }
    ASSERT_EQ(Set(u"Churn", {}), EFI_SUCCESS);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    for (const auto& [Name, Value] : Seen) EXPECT_EQ(Get(Name), Value);
    EXPECT_EQ(Get(u"AfterCut"), Bytes{7});
    EXPECT_EQ(Get(u"Churn"), std::nullopt);
    EXPECT_EQ(Flash.SetBitWrites, 0);
  }

  MemoryFlash Flash{VARIABLE_STORE_SIZE};
  std::optional<FakeBootServices> Fake_;
  EFI_RUNTIME_SERVICES* Rt = nullptr;
};

TEST_F(PowerCut, DuringAnUpdateLeavesTheOldValueOrTheNew) {
  Populate();
  const auto Base = Flash.Bytes;
  CutEverywhere(Base, [&] { return Set(u"Updated", Pattern(300, 4)); },
                {{u"Kept", Pattern(40, 1), Pattern(40, 1)},
                 {u"Updated", Pattern(300, 2), Pattern(300, 4)},
                 {u"Deleted", Pattern(50, 3), Pattern(50, 3)}});
}

TEST_F(PowerCut, DuringAnUpdateAfterARestartThatLeftAReplacedCopyTheNewerValueStands) {
  // The restart comes before the replaced copy of "Updated" was retired: two copies in transition must then
  // never bring the older one back.
  Populate();
  ASSERT_EQ(Set(u"Updated", Pattern(300, 4)), EFI_SUCCESS);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const auto Base = Flash.Bytes;
  CutEverywhere(Base, [&] { return Set(u"Updated", Pattern(300, 5)); },
                {{u"Kept", Pattern(40, 1), Pattern(40, 1)},
                 {u"Updated", Pattern(300, 4), Pattern(300, 5)},
                 {u"Deleted", Pattern(50, 3), Pattern(50, 3)}});
}

TEST_F(PowerCut, DuringADeleteLeavesTheVariableWholeOrGone) {
  Populate();
  const auto Base = Flash.Bytes;
  CutEverywhere(Base, [&] { return Set(u"Deleted", {}); },
                {{u"Kept", Pattern(40, 1), Pattern(40, 1)},
                 {u"Updated", Pattern(300, 2), Pattern(300, 2)},
                 {u"Deleted", Pattern(50, 3), std::nullopt}});
}

TEST_F(PowerCut, DuringAReclaimLosesNothing) {
  // Rewrite a large variable until the bank is too full for one more copy: that write reclaims first.
  Populate();
  ASSERT_EQ(Set(u"Deleted", {}), EFI_SUCCESS);  // a retired record for the reclaim to drop
  std::vector<UINT8> Base;
  int Round = 0;
  for (const int Erases = Flash.Erases; Flash.Erases == Erases; Round++) {
    ASSERT_LT(Round, 100);
    Base = Flash.Bytes;
    ASSERT_EQ(Set(u"Filler", Pattern(FILLER_SIZE, UINT8(Round))), EFI_SUCCESS);
  }
  ASSERT_GT(Round, 1);
  const int Last = Round - 1;
  CutEverywhere(Base, [&] { return Set(u"Filler", Pattern(FILLER_SIZE, UINT8(Last))); },
                {{u"Kept", Pattern(40, 1), Pattern(40, 1)},
                 {u"Updated", Pattern(300, 2), Pattern(300, 2)},
                 {u"Deleted", std::nullopt, std::nullopt},
                 {u"Filler", Pattern(FILLER_SIZE, UINT8(Last - 1)), Pattern(FILLER_SIZE, UINT8(Last))}});
}
}  // namespace
