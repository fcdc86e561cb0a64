// The IFR builders byte for byte, buffer growth, and form updates between labels in the core's HII database.
#include "libraries/hii-forms/ifr_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware-core/hii/hii_services.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"

namespace {
using Bytes = std::vector<UINT8>;

constexpr EFI_GUID FORM_SET = {0x5c5e7f21, 0x1a2b, 0x4c3d, {0x9e, 0x8f, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25}};
constexpr EFI_GUID LIST_GUID = {0x7a1b2c3d, 0x4e5f, 0x4061, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

Bytes Of(const IFR_OPCODE_BUFFER* Buffer) { return Bytes(Buffer->Data, Buffer->Data + Buffer->Used); }
Bytes GuidBytes(const EFI_GUID& Guid) {
  const UINT8* At = reinterpret_cast<const UINT8*>(&Guid);
  return Bytes(At, At + 16);
}
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}
Bytes Label(UINT16 Number) {
  return Cat({{0x5F, 21}, GuidBytes(IFR_EXTENSION_GUID), {0, UINT8(Number), UINT8(Number >> 8)}});
}

struct Buffers {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* Scratch = IfrOpBufferCreate();
  ~Buffers() {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
    IfrOpBufferFree(Scratch);
  }
};

struct IfrBuilder : testing::Test {
  FakeBootServices Fake;
  void SetUp() override {
    ASSERT_EQ(HiiServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
    HiiProtocolsInit(nullptr, &Fake.SystemTable);
  }
  void TearDown() override {
    HiiServicesRemove();
    LibHiiDatabase = nullptr;
    EXPECT_EQ(Fake.LiveBlocks(), 0);
  }
};

// Form set; form 1 with labels 0x1000 and the end label around a text; form 2 with the same labels, empty.
Bytes FormsPackage(const Bytes& FormOneBody) {
  Bytes Ops = Cat({{0x0E, 0x80 | 23},
                   GuidBytes(FORM_SET),
                   {1, 0, 2, 0, 0},
                   {0x01, 0x80 | 6, 1, 0, 3, 0},
                   Label(0x1000),
                   FormOneBody,
                   Label(0xFFFF),
                   {0x29, 2},
                   {0x01, 0x80 | 6, 2, 0, 4, 0},
                   Label(0x1000),
                   Label(0xFFFF),
                   {0x29, 2},
                   {0x29, 2}});
  const UINT32 Length = UINT32(Ops.size() + 4);
  return Cat({{UINT8(Length), UINT8(Length >> 8), UINT8(Length >> 16), EFI_HII_PACKAGE_FORMS}, Ops});
}

Bytes PackageList(const Bytes& Forms) {
  const UINT32 Length = UINT32(20 + Forms.size() + 4);
  return Cat({GuidBytes(LIST_GUID), {UINT8(Length), UINT8(Length >> 8), 0, 0}, Forms, {4, 0, 0, EFI_HII_PACKAGE_END}});
}

Bytes ExportedForms(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  EXPECT_EQ(LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes List(Size);
  EXPECT_EQ(LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handle, &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.data())),
            EFI_SUCCESS);
  for (size_t At = 20; At + 4 <= List.size();) {
    const UINT32 Length = List[At] | List[At + 1] << 8 | List[At + 2] << 16;
    if (Length < 4) break;
    if (List[At + 3] == EFI_HII_PACKAGE_FORMS) return Bytes(List.begin() + At, List.begin() + At + Length);
    At += Length;
  }
  return {};
}
}  // namespace

TEST_F(IfrBuilder, EachBuilderLaysOutItsOpcode) {
  const Bytes Question = {0x11, 0, 0x22, 0, 0x33, 0, 1, 0, 0x10, 0, 0x04};  // prompt, help, id, store, offset, flags
  const struct {
    const char* Name;
    UINT8* (*Build)(IFR_OPCODE_BUFFER*);
    Bytes Expected;
  } Cases[] = {
      {"end", [](IFR_OPCODE_BUFFER* B) { return IfrOpAddEnd(B); }, {0x29, 2}},
      {"option keeps only the default flags",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddOneOfOption(B, 0x44, 0xFF, EFI_IFR_TYPE_NUM_SIZE_16, 0x12345); },
       {0x09, 8, 0x44, 0, 0x30, 1, 0x45, 0x23}},
      {"option of a date",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddOneOfOption(B, 1, 0, EFI_IFR_TYPE_DATE, 0x0C0107E8); },
       {0x09, 10, 1, 0, 0, 6, 0xE8, 0x07, 1, 0x0C}},
      {"default",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddDefault(B, 0, EFI_IFR_TYPE_BOOLEAN, 1); },
       {0x5B, 6, 0, 0, 4, 1}},
      {"action",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddAction(B, 0x33, 0x11, 0x22, 0x04, 0x55); },
       {0x0C, 15, 0x11, 0, 0x22, 0, 0x33, 0, 0, 0, 0, 0, 0x04, 0x55, 0}},
      {"subtitle with scope",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddSubtitle(B, 0x11, 0x22, 1, 1); },
       {0x02, 0x87, 0x11, 0, 0x22, 0, 1}},
      {"goto",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddGoto(B, 0x1001, 0x11, 0x22, 0x04, 0x33); },
       {0x0F, 15, 0x11, 0, 0x22, 0, 0x33, 0, 0, 0, 0, 0, 0x04, 0x01, 0x10}},
      {"label", [](IFR_OPCODE_BUFFER* B) { return IfrOpAddLabel(B, 0x1234); }, Label(0x1234)},
      {"check box without defaults",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddCheckBox(B, 0x33, 1, 0x10, 0x11, 0x22, 0x04, 1, nullptr); },
       Cat({{0x06, 14}, Question, {1}})},
      {"numeric of 16 bits",
       [](IFR_OPCODE_BUFFER* B) {
         return IfrOpAddNumeric(B, 0x33, 1, 0x10, 0x11, 0x22, 0x04, EFI_IFR_NUMERIC_SIZE_2, 1, 0x3E8, 5, nullptr);
       },
       Cat({{0x07, 20}, Question, {1, 1, 0, 0xE8, 3, 5, 0}})},
      {"string keeps only the multi-line flag",
       [](IFR_OPCODE_BUFFER* B) { return IfrOpAddString(B, 0x33, 1, 0x10, 0x11, 0x22, 0x04, 0xFF, 2, 40, nullptr); },
       Cat({{0x1C, 16}, Question, {2, 40, 1}})},
  };
  for (const auto& Case : Cases) {
    IFR_OPCODE_BUFFER* Buffer = IfrOpBufferCreate();
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Case.Build(Buffer), Buffer->Data) << Case.Name;
    EXPECT_EQ(Of(Buffer), Case.Expected) << Case.Name;
    IfrOpBufferFree(Buffer);
  }
}

TEST_F(IfrBuilder, ScopedQuestionsHoldTheirOptionsAndDefaultsAndEnd) {
  Buffers B;
  IfrOpAddOneOfOption(B.Start, 7, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 3);
  IfrOpAddDefault(B.End, 0, EFI_IFR_TYPE_NUM_SIZE_16, 3);
  UINT8* OneOf = IfrOpAddOneOf(B.Scratch, 0x33, 1, 0x10, 0x11, 0x22, 0, EFI_IFR_NUMERIC_SIZE_2, B.Start, B.End);
  ASSERT_EQ(OneOf, B.Scratch->Data);
  EXPECT_EQ(Of(B.Scratch), Cat({{0x05, 0x80 | 20, 0x11, 0, 0x22, 0, 0x33, 0, 1, 0, 0x10, 0, 0, 1},
                                Bytes(6, 0),
                                Of(B.Start),
                                Of(B.End),
                                {0x29, 2}}));

  IFR_OPCODE_BUFFER* Wide = IfrOpBufferCreate();
  IfrOpAddOneOf(Wide, 1, 1, 0, 1, 1, 0, EFI_IFR_NUMERIC_SIZE_8, B.Start, nullptr);
  EXPECT_EQ(Wide->Data[1], 0x80 | 38);
  IfrOpBufferFree(Wide);

  IFR_OPCODE_BUFFER* List = IfrOpBufferCreate();
  IfrOpAddOrderedList(List, 0x33, 1, 0x10, 0x11, 0x22, 0, 0, EFI_IFR_TYPE_NUM_SIZE_32, 8, B.Start, nullptr);
  EXPECT_EQ(Bytes(List->Data, List->Data + 15),
            (Bytes{0x23, 0x80 | 15, 0x11, 0, 0x22, 0, 0x33, 0, 1, 0, 0x10, 0, 0, 8, 0}))
      << "the data type is not stored";
  EXPECT_EQ(List->Used, 15u + B.Start->Used + 2);
  IfrOpBufferFree(List);

  IFR_OPCODE_BUFFER* Box = IfrOpBufferCreate();
  IfrOpAddCheckBox(Box, 1, 1, 0, 1, 1, 0, 0, B.End);
  EXPECT_EQ(Box->Data[1], 0x80 | 14) << "defaults open a scope";
  EXPECT_EQ(Box->Used, 14u + B.End->Used + 2);
  IfrOpBufferFree(Box);
}

TEST_F(IfrBuilder, AGrownBufferKeepsItsOpcodesAndRefusesWhatCannotBeEncoded) {
  Buffers B;
  for (UINT16 Number = 0; Number < 40; ++Number) ASSERT_NE(IfrOpAddLabel(B.Start, Number), nullptr);
  EXPECT_GT(B.Start->Capacity, 512u);
  for (UINT16 Number = 0; Number < 40; ++Number)
    EXPECT_EQ(Bytes(B.Start->Data + 21 * Number, B.Start->Data + 21 * (Number + 1)), Label(Number));
  EXPECT_EQ(IfrOpAddDefault(B.End, 0, 8, 0), nullptr) << "value types stop at 7";
  EXPECT_EQ(IfrOpAddGuidOp(B.End, &FORM_SET, nullptr, 128), nullptr) << "lengths have seven bits";
  EXPECT_EQ(B.End->Used, 0u);
}

TEST_F(IfrBuilder, UpdatesReplaceWhatLiesBetweenTheLabelsOfTheNamedFormOnly) {
  const Bytes OldText = {0x03, 8, 5, 0, 6, 0, 7, 0};
  Bytes List = PackageList(FormsPackage(OldText));
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(LibHiiDatabase->NewPackageList(LibHiiDatabase, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.data()),
                                           nullptr, &Handle),
            EFI_SUCCESS);
  Buffers B;
  IfrOpAddLabel(B.Start, 0x1000);
  IfrOpAddSubtitle(B.Start, 9, 9, 0, 0);
  IfrOpAddLabel(B.End, 0xFFFF);
  const Bytes Subtitle = {0x02, 7, 9, 0, 9, 0, 0};

  ASSERT_EQ(IfrOpUpdateForm(Handle, &FORM_SET, 1, B.Start, B.End), EFI_SUCCESS);
  EXPECT_EQ(ExportedForms(Handle), FormsPackage(Subtitle));
  ASSERT_EQ(IfrOpUpdateForm(Handle, nullptr, 1, B.Start, B.End), EFI_SUCCESS) << "both labels survive";
  EXPECT_EQ(ExportedForms(Handle), FormsPackage(Subtitle));

  ASSERT_EQ(IfrOpUpdateForm(Handle, &FORM_SET, 1, B.Start, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ExportedForms(Handle), FormsPackage(Cat({Subtitle, Subtitle}))) << "inserted behind the start label";

  EXPECT_EQ(IfrOpUpdateForm(Handle, &LIST_GUID, 1, B.Start, B.End), EFI_NOT_FOUND) << "another form set";
  EXPECT_EQ(IfrOpUpdateForm(Handle, &FORM_SET, 3, B.Start, B.End), EFI_NOT_FOUND) << "no such form";
  IFR_OPCODE_BUFFER* Missing = IfrOpBufferCreate();
  IfrOpAddLabel(Missing, 0x2222);
  EXPECT_EQ(IfrOpUpdateForm(Handle, &FORM_SET, 1, B.Start, Missing), EFI_NOT_FOUND) << "no end label";
  EXPECT_EQ(IfrOpUpdateForm(Handle, &FORM_SET, 1, Missing, B.End), EFI_NOT_FOUND) << "no start label";
  IfrOpBufferFree(Missing);
  EXPECT_EQ(ExportedForms(Handle), FormsPackage(Cat({Subtitle, Subtitle}))) << "failures change nothing";
  EXPECT_EQ(LibHiiDatabase->RemovePackageList(LibHiiDatabase, Handle), EFI_SUCCESS);
}

TEST_F(IfrBuilder, ADamagedOpcodeLengthEndsTheWalk) {
  Buffers B;
  IfrOpAddLabel(B.Start, 0x1000);
  IfrOpAddLabel(B.End, 0xFFFF);
  Bytes Good = FormsPackage({});
  const size_t FirstForm = 4 + 23;
  for (const UINT8 Length : {UINT8(0), UINT8(1), UINT8(0x7F)}) {
    Bytes Damaged = Good;
    Damaged[FirstForm + 1] = Length;  // the form opcode
    Bytes Output(Damaged.size() + B.Start->Used);
    EXPECT_EQ(IfrOpReplaceBetweenLabels(nullptr, 1, Damaged.data(), B.Start, B.End, Output.data()), EFI_NOT_FOUND)
        << int(Length);
  }
  Bytes Cut = Good;
  Cut[0] = UINT8(FirstForm + 6 + 10);  // ends inside the start label
  Bytes Output(Cut.size() + B.Start->Used);
  EXPECT_EQ(IfrOpReplaceBetweenLabels(nullptr, 1, Cut.data(), B.Start, B.End, Output.data()), EFI_NOT_FOUND);
}
