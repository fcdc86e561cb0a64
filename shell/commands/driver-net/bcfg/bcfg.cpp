// bcfg's registration and its command line: the target, the operation and its words, and the order list read.
#include "shell/commands/driver-net/bcfg/bcfg.h"

#include "bcfg_strings.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/registry/command_registry.h"
#include "uefi/global_variable.h"

EFI_HII_HANDLE BcfgHiiHandle;

namespace {

constexpr SHELL_OPTION_SPEC BCFG_PARAM_TABLE[] = {
    {u"-v", SHELL_OPTION_FLAG}, {u"-opt", SHELL_OPTION_REST_OF_LINE}, {nullptr, SHELL_OPTION_END}};

struct OPERATION_WORD {
  const CHAR16* Word;
  BCFG_OPERATION_KIND Kind;
  UINTN WordsAfter;
};
constexpr OPERATION_WORD OPERATION_WORDS[] = {
    {u"dump", BcfgOpDump, 0}, {u"add", BcfgOpAdd, 3}, {u"addp", BcfgOpAddp, 3},
    {u"addh", BcfgOpAddh, 3}, {u"rm", BcfgOpRm, 1},   {u"mv", BcfgOpMv, 2},
};

SHELL_STATUS Fail(EFI_STRING_ID Message, auto... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, BcfgHiiHandle, u"bcfg", Arguments...);
  return SHELL_INVALID_PARAMETER;
}

BOOLEAN SameWord(const CHAR16* First, const CHAR16* Second) {
  if (CmdRegCollation)
    return CmdRegCollation->StriColl(CmdRegCollation, const_cast<CHAR16*>(First), const_cast<CHAR16*>(Second)) == 0;
  return StrCompare(First, Second) == 0;
}

// A position or handle word: hexadecimal, with or without "0x", within 16 bits.
BOOLEAN ReadNumber(const CHAR16* Word, UINT64* Value) {
  if (!Word || !ShellLibIsValidNumber(Word, TRUE, FALSE)) return FALSE;
  return !EFI_ERROR(ShellLibStrToU64(Word, Value, TRUE, FALSE)) && *Value <= 0xFFFF;
}

// The order list of the target: only a missing variable is an empty list.
SHELL_STATUS ReadOrder(BCFG_OPERATION* Operation, UINTN* Count) {
  *Count = 0;
  const CHAR16* Name = BcfgOrderName(Operation->TargetList);
  UINT8* Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = BcfgReadVariable(Name, &Data, &Size);
  if (Status == EFI_NOT_FOUND) return SHELL_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) return Fail(STR_READ_FAILED, Name);
  Operation->OrderCopy = reinterpret_cast<UINT16*>(Data);
  *Count = UINT16(Size / sizeof(UINT16));
  return SHELL_SUCCESS;
}

// The words of the operations from index 2 on; the last operation on the line is the one carried out.
SHELL_STATUS ParseOperations(const LIST_LINK* Package, BCFG_OPERATION* Operation, UINTN Count) {
  const UINTN Words = ShellLibGetPositionalCount(Package);
  const BOOLEAN Verbose = ShellLibGetFlag(Package, u"-v");
  for (UINTN Index = 2; Index < Words; ++Index) {
    const CHAR16* Word = ShellLibGetPositional(Package, Index);
    const OPERATION_WORD* Row = nullptr;
    for (const OPERATION_WORD& Candidate : OPERATION_WORDS) {
      if (SameWord(Word, Candidate.Word)) Row = &Candidate;
    }
    if (Verbose && !(Row && Row->Kind == BcfgOpDump)) return Fail(STR_INVALID_ARGUMENT, u"-v (without dump)");
    if (!Row) return Fail(STR_INVALID_ARGUMENT, Word);
    Operation->Operation = Row->Kind;
    SHELL_STATUS Result = SHELL_SUCCESS;
    if (Index + Row->WordsAfter >= Words) Result = Fail(STR_TOO_FEW);
    const CHAR16* Next[3] = {};
    for (UINTN After = 0; After < Row->WordsAfter; ++After)
      Next[After] = ShellLibGetPositional(Package, Index + 1 + After);
    UINT64 Value = 0;
    switch (Row->Kind) {
      case BcfgOpDump: break;
      case BcfgOpAdd:
      case BcfgOpAddp:
      case BcfgOpAddh: {
        if (!ReadNumber(Next[0], &Value)) return Fail(STR_INVALID_ARGUMENT, Next[0]);
        Operation->Position = UINT16(Value);
        UINTN Capacity = 0;
        if (Row->Kind == BcfgOpAddh) {
          if (!ReadNumber(Next[1], &Value)) return Fail(STR_INVALID_ARGUMENT, Next[1]);
          Operation->HandleNumber = Value;
        } else if (Next[1]) {
          PoolFree(Operation->FileText);
          Operation->FileText = nullptr;
          ShellLibStrGrowCat(&Operation->FileText, &Capacity, Next[1], 0);
        }
        Capacity = 0;
        if (Next[2]) {
          PoolFree(Operation->DescText);
          Operation->DescText = nullptr;
          ShellLibStrGrowCat(&Operation->DescText, &Capacity, Next[2], 0);
        }
        break;
      }
      case BcfgOpRm:
        if (!ReadNumber(Next[0], &Value)) return Fail(STR_INVALID_ARGUMENT, Next[0]);
        Operation->Position = UINT16(Value);
        if (Value >= Count) return Fail(STR_NUMBER_TOO_BIG, Count);
        break;
      case BcfgOpMv: {
        if (!ReadNumber(Next[0], &Value)) return Fail(STR_INVALID_ARGUMENT, Next[0]);
        Operation->Position = UINT16(Value);
        if (Value >= Count) return Fail(STR_NUMBER_TOO_BIG, Count);
        UINT64 Destination = 0;
        if (!ReadNumber(Next[1], &Destination)) return Fail(STR_INVALID_ARGUMENT, Next[1]);
        Operation->DestPosition = UINT16(Destination);
        if (Destination == Value || Destination >= Count) return Fail(STR_NUMBER_TOO_BIG, Count);
        break;
      }
      default: break;
    }
    if (Result != SHELL_SUCCESS) return Result;
    Index += Row->WordsAfter;
  }
  return SHELL_SUCCESS;
}

}  // namespace

const CHAR16* BcfgGetManFileName() { return u"ShellCommands"; }

EFI_STATUS BcfgRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*, const CHAR16* ProfileName) {
  if (BcfgHiiHandle) return EFI_SUCCESS;
  BcfgHiiHandle = HiiPackageListAdd(&BCFG_HII_PACKAGE_LIST_GUID, ImageHandle, BcfgStrings, nullptr);
  if (!BcfgHiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommand(u"bcfg", CmdBcfg, BcfgGetManFileName, 0, ProfileName, FALSE, BcfgHiiHandle, STR_HELP_BCFG);
  return EFI_SUCCESS;
}

EFI_STATUS BcfgUnregister(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (BcfgHiiHandle) HiiPackageListRemove(BcfgHiiHandle);
  BcfgHiiHandle = nullptr;
  return EFI_SUCCESS;
}

void BcfgOperationInit(BCFG_OPERATION* Operation) {
  *Operation = {.TargetList = BcfgTargetNone, .Operation = BcfgOpNone};
}

const CHAR16* BcfgOrderName(BCFG_TARGET Target) { return Target == BcfgTargetBoot ? u"BootOrder" : u"DriverOrder"; }

void BcfgOptionName(CHAR16* Buffer, UINTN BufferSize, BCFG_TARGET Target, UINT16 Number) {
  FormatSPrint(Buffer, BufferSize, u"%s%04x", Target == BcfgTargetBoot ? u"Boot" : u"Driver", Number);
}

EFI_STATUS BcfgReadVariable(const CHAR16* Name, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  void* Value = nullptr;
  const EFI_STATUS Status = VarReadGlobalAlloc(Name, &Value, Size);
  if (EFI_ERROR(Status)) {
    PoolFree(Value);
    *Size = 0;
    return Status;
  }
  *Data = static_cast<UINT8*>(Value);
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI CmdBcfg(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  BCFG_OPERATION Operation;
  BcfgOperationInit(&Operation);
  ShellLibInit();
  CmdRegLocateCollation();
  LIST_LINK* Package = nullptr;
  CHAR16* Problem = nullptr;
  const EFI_STATUS Parsed = ShellLibParseCommandLine(BCFG_PARAM_TABLE, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Parsed)) {
    const BOOLEAN Unknown = Parsed == EFI_VOLUME_CORRUPTED && Problem;
    if (Unknown) Fail(STR_UNKNOWN_FLAG, Problem);
    PoolFree(Problem);
    return Unknown ? SHELL_INVALID_PARAMETER : SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Count = 0;
  const UINTN Words = ShellLibGetPositionalCount(Package);
  if (ShellLibGetFlag(Package, u"-opt")) {
    Operation.Operation = BcfgOpOpt;
    Operation.OptText = ShellLibGetValue(Package, u"-opt");
    if (!Operation.OptText) Result = Fail(STR_MISSING_VALUE, u"-opt");
  }
  if (Result == SHELL_SUCCESS) {
    if (Words < (Operation.Operation == BcfgOpOpt ? 2u : 3u)) {
      Result = Fail(STR_TOO_FEW);
    } else if (SameWord(ShellLibGetPositional(Package, 1), u"driver")) {
      Operation.TargetList = BcfgTargetDriver;
    } else if (SameWord(ShellLibGetPositional(Package, 1), u"boot")) {
      Operation.TargetList = BcfgTargetBoot;
    } else {
      Result = Fail(STR_TARGET_NEEDED);
    }
  }
  if (Result == SHELL_SUCCESS) Result = ReadOrder(&Operation, &Count);
  if (Result == SHELL_SUCCESS) Result = ParseOperations(Package, &Operation, Count);
  if (Result == SHELL_SUCCESS) {
    switch (Operation.Operation) {
      case BcfgOpDump:
        Result = BcfgDumpOptions(Operation.TargetList == BcfgTargetBoot ? u"Boot" : u"Driver", Count,
                                 Operation.OrderCopy, ShellLibGetFlag(Package, u"-v"));
        break;
      case BcfgOpAdd:
      case BcfgOpAddp:
      case BcfgOpAddh:
        Result = BcfgAddOption(Operation.Position, Operation.FileText, Operation.DescText ? Operation.DescText : u"",
                               Operation.OrderCopy, Count, Operation.TargetList, Operation.Operation == BcfgOpAddh,
                               UINTN(Operation.HandleNumber));
        break;
      case BcfgOpRm:
        Result = BcfgRemoveOption(Operation.TargetList, Operation.OrderCopy, Count, Operation.Position);
        break;
      case BcfgOpMv:
        Result = BcfgMoveOption(Operation.TargetList, Operation.OrderCopy, Count, Operation.Position,
                                Operation.DestPosition);
        break;
      case BcfgOpOpt:
        Result = BcfgSetOption(Operation.OptText, Operation.OrderCopy, Count, Operation.TargetList);
        break;
      default: break;
    }
  }
  PoolFree(Operation.FileText);
  PoolFree(Operation.DescText);
  PoolFree(Operation.OrderCopy);
  ShellLibFreePackage(Package);
  return Result;
}
