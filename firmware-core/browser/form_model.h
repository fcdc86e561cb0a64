// The browser's picture of one form set: its stores with their edited and saved bytes, its forms, statements,
// options and conditions, all pointing into one private copy of the form package.
#pragma once

#include "foundation/collections/lists.h"
#include "tolv/form_presentation.h"
#include "uefi/hii/hii_config_access.h"

static_assert(sizeof(LIST_LINK) == sizeof(EFI_LIST_ENTRY));
inline LIST_LINK* AsLinks(EFI_LIST_ENTRY* Entry) { return reinterpret_cast<LIST_LINK*>(Entry); }

enum STORE_KIND : UINT8 { STORE_BUFFER, STORE_NAME_VALUE, STORE_EFI_VARIABLE };

constexpr UINTN NAME_VALUE_MAX = 32;

struct BROWSER_NAME_VALUE {
  EFI_STRING_ID NameId;
  CHAR16* Name;
  UINT64 Edit;
  UINT64 Saved;
};

struct BROWSER_STORE {
  LIST_LINK Link;
  STORE_KIND Kind;
  EFI_VARSTORE_ID Id;
  EFI_GUID Guid;
  CHAR16* Name;  // pool; the buffer and variable name, NULL for a name/value store
  UINT16 Size;
  UINT32 Attributes;
  UINT8* Edit;   // pool, Size bytes: what the form shows
  UINT8* Saved;  // pool, Size bytes: what the driver or the variable holds
  BOOLEAN Loaded;
  BROWSER_NAME_VALUE Names[NAME_VALUE_MAX];
  UINTN NameCount;
};

enum CONDITION_KIND : UINT8 { CONDITION_SUPPRESS, CONDITION_GRAY_OUT, CONDITION_DISABLE };

// Expression is the run of expression opcodes right behind the condition opcode.
struct BROWSER_CONDITION {
  LIST_LINK Link;
  CONDITION_KIND Kind;
  const UINT8* Expression;
  UINTN ExpressionSize;
  BROWSER_CONDITION* Outer;
};

struct BROWSER_STATEMENT;

// An inconsistent-if, no-submit-if or warning-if in a question's scope; Op is the opcode the engine's popup reads.
struct BROWSER_CHECK {
  LIST_LINK Link;
  UINT8 Kind;
  const UINT8* Op;
  const UINT8* Expression;
  UINTN ExpressionSize;
};

struct BROWSER_OPTION {
  PAINTER_OPTION Painter;  // first: the engine finds it from its link
  LIST_LINK ModelLink;
  BROWSER_CONDITION* Condition;
};

constexpr UINTN DEFAULT_MAX = 4;
struct BROWSER_DEFAULT {
  UINT16 DefaultId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
};

struct BROWSER_STATEMENT {
  PAINTER_STATEMENT Painter;  // first: the engine finds it from its link
  LIST_LINK ModelLink;        // in the form's list of every statement, in package order
  BROWSER_STATEMENT* Parent;  // the subtitle whose scope holds it
  BROWSER_CONDITION* Condition;
  const UINT8* Op;
  UINT8 OpLength;
  BOOLEAN IsQuestion;
  EFI_QUESTION_ID QuestionId;
  UINT8 QuestionFlags;
  BROWSER_STORE* Store;
  UINT16 VarOffset;  // or the name's string id in a name/value store
  UINT16 Width;      // bytes in the store
  UINT8 ValueType;
  UINT8 ElementType;  // of an ordered list's elements
  BROWSER_DEFAULT Defaults[DEFAULT_MAX];
  UINTN DefaultCount;
  BOOLEAN Locked;
  LIST_LINK OptionList;  // BROWSER_OPTION by ModelLink
  LIST_LINK Checks;      // BROWSER_CHECK
  UINT8* ValueBuffer;    // pool, Width bytes, for strings, passwords and ordered lists
};

struct BROWSER_FORM {
  LIST_LINK Link;
  EFI_FORM_ID FormId;
  EFI_STRING_ID Title;
  BROWSER_CONDITION* Condition;
  BOOLEAN Modal;
  BOOLEAN Locked;
  LIST_LINK Statements;  // BROWSER_STATEMENT by ModelLink
};

struct BROWSER_FORM_SET {
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* ConfigAccess;
  EFI_GUID Guid;
  EFI_GUID ClassGuids[3];
  UINTN ClassCount;
  UINT8* Package;  // pool: the private copy every pointer of the model points into
  UINTN PackageSize;
  const UINT8* FormSetOp;
  LIST_LINK Stores;
  LIST_LINK Forms;
  LIST_LINK Conditions;
  LIST_LINK FormSetOps;  // PAINTER_STATEMENT records of the form-set opcode and the GUIDed opcodes
  UINT16 DefaultStores[8];
  UINTN DefaultStoreCount;
};

// Form sets of Package (a forms package of Size bytes) that match Guid (its own GUID or a class GUID; NULL: the
// first of the platform-setup class). The opcodes are copied; a damaged package yields EFI_VOLUME_CORRUPTED.
EFI_STATUS FormSetParse(const UINT8* Package, UINTN Size, const EFI_GUID* Guid, BROWSER_FORM_SET* FormSet);
void FormSetFree(BROWSER_FORM_SET* FormSet);
// Moves the form set's records to To, whose old contents are overwritten; From is left empty.
void FormSetMove(BROWSER_FORM_SET* To, BROWSER_FORM_SET* From);
BROWSER_FORM* FormSetFindForm(BROWSER_FORM_SET* FormSet, EFI_FORM_ID FormId);
BROWSER_STATEMENT* FormSetFindQuestion(BROWSER_FORM_SET* FormSet, EFI_QUESTION_ID QuestionId);
BROWSER_STORE* FormSetFindStore(BROWSER_FORM_SET* FormSet, const EFI_GUID* Guid, const CHAR16* Name);

// The package list of Handle; pool the caller frees.
EFI_STATUS FormSetExport(EFI_HII_HANDLE Handle, UINT8** List, UINTN* Size);
// Finds the form set in a handle's package list and parses it, with its driver's configuration access.
EFI_STATUS FormSetLoad(EFI_HII_HANDLE Handle, const EFI_GUID* Guid, BROWSER_FORM_SET* FormSet);

// The first check of Kind in the question's scope that holds, or NULL.
const BROWSER_CHECK* QuestionFailedCheck(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question, UINT8 Kind);

// Expressions. A malformed expression is FALSE.
BOOLEAN ExpressionIsTrue(BROWSER_FORM_SET* FormSet, const UINT8* Expression, UINTN Size);
BOOLEAN ConditionHolds(BROWSER_FORM_SET* FormSet, const BROWSER_CONDITION* Condition, CONDITION_KIND Kind);

// Values.
UINT64 QuestionNumber(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question);
void QuestionReadValue(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question, PAINTER_VALUE* Value);
EFI_STATUS QuestionWriteValue(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question, const PAINTER_VALUE* Value);
// The default of a question for a default store: FALSE when it has none.
BOOLEAN QuestionDefault(BROWSER_STATEMENT* Question, UINT16 DefaultId, PAINTER_VALUE* Value);

// Stores.
void StoresLoad(BROWSER_FORM_SET* FormSet);
// Writes changed stores to their drivers or variables; the first failure is returned.
EFI_STATUS StoresSubmit(BROWSER_FORM_SET* FormSet);
void StoresDiscard(BROWSER_FORM_SET* FormSet);
BOOLEAN StoresChanged(BROWSER_FORM_SET* FormSet);
void StoresLoadDefaults(BROWSER_FORM_SET* FormSet, UINT16 DefaultId, BOOLEAN OnlyUnloaded);
// Takes the edited values of Old's stores into New's stores of the same GUID and name.
void StoresCarryOver(BROWSER_FORM_SET* Old, BROWSER_FORM_SET* New);
EFI_STATUS StoreResults(BROWSER_FORM_SET* FormSet, BROWSER_STORE* Store, UINTN* Size, CHAR16* Results);
EFI_STATUS StoreTakeResults(BROWSER_FORM_SET* FormSet, BROWSER_STORE* Store, const CHAR16* Results);
