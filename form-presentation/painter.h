// FormPainter's engine-wide state and the routines its files share: display lines and layout, painting, the menu
// loop, option text, dialogs and the display library underneath them all.
#pragma once

#include <stddef.h>

#include "foundation/collections/lists.h"
#include "foundation/status.h"
#include "tolv/form_presentation.h"
#include "uefi/console/simple_text.h"
#include "uefi/system_table.h"

// ---- Records of the engine --------------------------------------------------------------------------------------

inline constexpr UINT32 PAINTER_MENU_OPTION_SIGNATURE = 'u' | ('i' << 8) | ('m' << 16) | ('m' << 24);

// One display line: one per statement, three per date or time.
struct PAINTER_MENU_OPTION {
  UINT64 Signature;
  // Not the first member, so a link pointer is not a record pointer; MenuOptionOf subtracts this
  // member's offset to get back to the record.
  LIST_LINK Link;
  EFI_HII_HANDLE HiiHandle;
  PAINTER_STATEMENT* Statement;
  UINTN Row;  // 0 until placed on the screen
  UINTN PromptColumn;
  UINTN OptionColumn;
  CHAR16* Description;  // shared by the three lines of a date or time; the first one owns it
  UINTN Skip;
  UINTN Sequence;
  BOOLEAN GrayOut;
  BOOLEAN ReadOnly;
  BOOLEAN NestInStatement;
  // Tells which line may free Description. The three lines of a date or time hold the same
  // pointer, so freeing it from each of them would free one string three times.
  BOOLEAN OwnsDescription;
};

// Where the highlight and the top of the screen stood, as ids, opcodes and indexes rather than
// links to display lines. Driver entry zeroes it and unload releases it, while PresentForm itself
// does neither, so it can carry a position from one presentation to the next.
struct PAINTER_HIGHLIGHT_INFO {
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  UINT16 HLTQuestionId;
  EFI_IFR_OP_HEADER* HLTOpCode;
  UINTN HLTIndex;
  UINTN HLTSequence;
  UINT16 TOPQuestionId;
  EFI_IFR_OP_HEADER* TOPOpCode;
  UINTN TOPIndex;
  UINT16 SkipValue;
};

// ---- Engine-wide state ------------------------------------------------------------------------------------------

extern PAINTER_FORM* gPainterForm;
// Set together with gPainterForm at the start of each PresentForm. Both are the caller's records
// and PresentForm does not clear them on return, so use them only while a form is being presented.
extern PAINTER_USER_INPUT* gPainterUserInput;
extern EFI_HII_HANDLE gPainterHiiHandle;
// Filled by PainterDrawFormFrame on each presentation; it holds the previous form's area until
// then.
extern EFI_SCREEN_DESCRIPTOR gStatementArea;
extern UINT16 gOptionWidth;
extern UINT16 gHelpWidth;
extern UINT16 gPromptWidth;
extern UINT16 gModalMargin;
// Head of the list of PAINTER_MENU_OPTION records, chained through their Link. Turn a link into
// its record with MenuOptionOf.
extern LIST_LINK gMenuOptions;
extern PAINTER_HIGHLIGHT_INFO gHighlight;
extern BOOLEAN gKeepHighlight;
extern UINT16 gPendingAdjustKey;
// This and the next two identify the form whose menu loop ran last. PresentForm writes them after
// the loop returns, so while a form is on the screen they still name the one before it.
extern EFI_HII_HANDLE gLastHiiHandle;
extern EFI_GUID gLastFormSetGuid;
extern UINT16 gLastFormId;

// Engine strings by id (the ids of painter.strings); each is a pool string loaded at entry.
CHAR16* PainterString(EFI_STRING_ID Id);
// The caller gets a pool string of its own and has to free it, even when the text is missing and a
// substitute is returned. PainterString differs: it hands out the engine's shared copy, which must
// not be freed.
CHAR16* PainterGetString(EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle);
void PainterLoadStrings();
void PainterFreeStrings();

// ---- Opcode and record access -----------------------------------------------------------------------------------

inline UINT8 OpLength(const EFI_IFR_OP_HEADER* Op) { return Op == nullptr ? 0 : (Op->Length & 0x7F); }
// A missing statement or opcode gives 0, which is no IFR opcode, so callers can compare the result
// without testing for null first.
inline UINT8 OpCodeOf(const PAINTER_STATEMENT* Statement) {
  return Statement == nullptr || Statement->OpCode == nullptr ? 0 : Statement->OpCode->OpCode;
}
// Fields of an opcode, zero when the opcode is too short to hold them.
UINT8 OpU8(const EFI_IFR_OP_HEADER* Op, UINTN Offset);
UINT16 OpU16(const EFI_IFR_OP_HEADER* Op, UINTN Offset);
UINT32 OpU32(const EFI_IFR_OP_HEADER* Op, UINTN Offset);
UINT64 OpU64(const EFI_IFR_OP_HEADER* Op, UINTN Offset);

// Steps back from a list link to the record that contains it. With the member at offset 8, a link
// at 0x1008 gives the record at 0x1000. Nothing checks that the link really sits in a T, so the
// caller must pick the right record type.
template <typename T, EFI_LIST_ENTRY T::* Member>
T* RecordOf(EFI_LIST_ENTRY* Link) {
  // Serves only to work out the member's offset: its address is taken, nothing is read through the
  // pointer. The standard offsetof takes a member's name and not a pointer to member, so it does
  // not fit here.
  const T* Probe = nullptr;
  const auto Offset = reinterpret_cast<UINTN>(&(Probe->*Member)) - reinterpret_cast<UINTN>(Probe);
  return reinterpret_cast<T*>(reinterpret_cast<UINT8*>(Link) - Offset);
}
// Pass only links of statements, not the list head. The head lies in no statement, so a loop has
// to compare the link with the head before converting it.
inline PAINTER_STATEMENT* StatementOf(EFI_LIST_ENTRY* Link) {
  return RecordOf<PAINTER_STATEMENT, &PAINTER_STATEMENT::Link>(Link);
}
inline PAINTER_OPTION* OptionOf(EFI_LIST_ENTRY* Link) { return RecordOf<PAINTER_OPTION, &PAINTER_OPTION::Link>(Link); }
inline PAINTER_HOT_KEY* HotKeyOf(EFI_LIST_ENTRY* Link) {
  return RecordOf<PAINTER_HOT_KEY, &PAINTER_HOT_KEY::Link>(Link);
}
// Display lines are chained with LIST_LINK, the browser's records with EFI_LIST_ENTRY, hence the
// separate conversion. Signature is not checked, and the list head must not be passed here either.
inline PAINTER_MENU_OPTION* MenuOptionOf(LIST_LINK* Link) {
  return reinterpret_cast<PAINTER_MENU_OPTION*>(reinterpret_cast<UINT8*>(Link) - offsetof(PAINTER_MENU_OPTION, Link));
}
UINTN BrowserListCount(const EFI_LIST_ENTRY* Head);

// ---- Display lines and layout -----------------------------------------------------------------------------------

inline constexpr CHAR16 NARROW_CHAR = 0xFFF0;
// Like NARROW_CHAR, a marker inside a string and not a glyph. It takes a CHAR16 of buffer but no
// screen column: NARROW_CHAR followed by "ab" is three characters and two columns. Size buffers by
// characters and layout by columns.
inline constexpr CHAR16 WIDE_CHAR = 0xFFF1;

// PresentForm calls this after the frame is drawn and gStatementArea is filled, and before the
// statements become display lines. Keep that order.
void PainterComputeWidths();
void PainterConvertStatements();
// Unload calls this too, possibly without a form ever having been presented, so it has to work on
// the empty list that driver entry sets up.
void PainterFreeMenuOptions();
void PainterAddMenuOption(PAINTER_STATEMENT* Statement, BOOLEAN Nested);
UINT16 PainterGetPromptWidth(PAINTER_MENU_OPTION* Line, UINT16* Kind);
UINT16 PainterWrapLineByWidth(const CHAR16* String, UINT16 Width, UINT16* GlyphWidth, UINTN* Index, CHAR16** Row);
UINTN PainterStringWidth(const CHAR16* String);
// Display columns of String (markers count nothing).
UINTN PainterDisplayColumns(const CHAR16* String);
UINTN PainterCountRows(const CHAR16* Text, UINT16 Width);
void PainterCountOptionRows(const CHAR16* Text, PAINTER_MENU_OPTION* Line);
void PainterUpdateSkip(PAINTER_MENU_OPTION* Line);
void PainterFillChar16(CHAR16* Buffer, UINTN Count, CHAR16 Char);

// ---- Painting and walking ---------------------------------------------------------------------------------------

struct PAINTER_SCREEN {
  // First line with a row on the screen. It may be shown in part: with five rows and Hidden at 2,
  // the display starts at its third row.
  LIST_LINK* Top;
  LIST_LINK* Highlight;
  UINTN Hidden;  // rows of the top line above the first statement row
  // A record, whereas Highlight is a link; convert Highlight with MenuOptionOf before comparing
  // the two.
  PAINTER_MENU_OPTION* LastHighlighted;
  BOOLEAN UpArrow;
  BOOLEAN DownArrow;
};

void PainterSetLineAttribute(PAINTER_MENU_OPTION* Line, BOOLEAN Highlighted);
EFI_STATUS PainterDisplayLine(PAINTER_MENU_OPTION* Line, UINTN PromptOffset, UINTN LeftEdge, UINTN HiddenRows,
                              UINTN LastRow, BOOLEAN Highlighted, BOOLEAN AdjustColumn);
void PainterAdjustOptionString(PAINTER_MENU_OPTION* Line, CHAR16* Text, BOOLEAN MoveColumn);
BOOLEAN PainterOptionHasText(PAINTER_MENU_OPTION* Line);
BOOLEAN PainterIsSelectable(PAINTER_MENU_OPTION* Line);
BOOLEAN PainterHasOptionColumn(PAINTER_MENU_OPTION* Line);
INTN PainterMoveToSelectable(BOOLEAN GoUp, LIST_LINK** Position, UINTN GapToTop, BOOLEAN FindInForm);
BOOLEAN PainterIsListEnd(BOOLEAN GoUp, LIST_LINK* Link);
BOOLEAN PainterDateTimeHead(BOOLEAN ToFirst, LIST_LINK** Position);
LIST_LINK* PainterWalkUpRows(LIST_LINK* From, UINTN Rows, UINTN* Hidden);
UINT16 PainterGetQuestionId(const EFI_IFR_OP_HEADER* Op);
void PainterPlaceHighlight(PAINTER_FORM* Form, LIST_LINK** Top, LIST_LINK** Highlight, UINTN* Hidden);
void PainterSaveHighlightInfo(LIST_LINK* Highlight, LIST_LINK* Top, UINTN Hidden);
// Also runs at unload, when nothing may have been saved yet, so it must accept gHighlight with all
// its fields zero.
void PainterFreeHighlightInfo();
EFI_STATUS PainterRepaint(PAINTER_SCREEN* Screen);
void PainterRefreshHighlight(PAINTER_SCREEN* Screen, BOOLEAN Repainted);

// ---- Menu loop --------------------------------------------------------------------------------------------------

EFI_STATUS PainterMenuLoop(PAINTER_FORM* Form);
PAINTER_HOT_KEY* PainterFindHotKey(const EFI_INPUT_KEY* Key);
BOOLEAN PainterConfirmHotKey(UINT32 Action);
UINT64 PainterGetNumericStep(const EFI_IFR_OP_HEADER* Op);

// ---- Browser status ---------------------------------------------------------------------------------------------

void PainterShowBrowserStatus();

// ---- Display library --------------------------------------------------------------------------------------------

UINT8 PainterColorPopupText();
UINT8 PainterColorPopupBackground();
UINT8 PainterColorPickHighlight();
UINT8 PainterColorArrow();
UINT8 PainterColorInfo();
UINT8 PainterColorHelp();
UINT8 PainterColorGrayed();
UINT8 PainterColorFieldHighlight();
UINT8 PainterColorFieldText();
UINT8 PainterColorSubtitle();

EFI_STATUS EFIAPI PainterLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI PainterLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// Writes the area left for statements through StatementArea. If it fails, PresentForm returns
// before any display line is built or the menu loop starts.
EFI_STATUS PainterDrawFormFrame(PAINTER_FORM* Form, EFI_SCREEN_DESCRIPTOR* StatementArea);
void PainterPrintKeyHelp(PAINTER_FORM* Form, PAINTER_STATEMENT* Statement, BOOLEAN Selected);
void PainterPrintHotKeyHelp(PAINTER_FORM* Form, BOOLEAN Show);
void PainterUpdateStatus(UINTN Kind, BOOLEAN Show);
// Lines end with a NULL; Key NULL draws without waiting.
void EFIAPI PainterCreateDialog(EFI_INPUT_KEY* Key, ...);
// The dialog again and again until a key whose character (case folded) is one of Accept or whose scan code is
// Esc when AllowEsc; returns the key.
EFI_INPUT_KEY PainterDialogUntil(const CHAR16* Accept, BOOLEAN AllowEsc, const CHAR16* const* Lines, UINTN Count);
BOOLEAN PainterFormExitAllowed();
UINT64 PainterFormTimeout(PAINTER_FORM* Form);
void PainterClearScreen();
void PainterClearRect(UINTN Left, UINTN Right, UINTN Top, UINTN Bottom, UINTN Attribute);
UINTN EFIAPI PainterPrintAtFormat(UINTN Width, UINTN Column, UINTN Row, const CHAR16* Format, ...);
UINTN PainterPrintAt(UINTN Column, UINTN Row, const CHAR16* String);
UINTN PainterPrintAtWithWidth(UINTN Column, UINTN Row, const CHAR16* String, UINTN Width);
UINTN PainterPrintCharAt(UINTN Column, UINTN Row, CHAR16 Char);
EFI_STATUS PainterWaitForKey(EFI_INPUT_KEY* Key);
void PainterSetAttribute(UINTN Attribute);
// The largest UINTN, so it cannot collide with a real column or row, 0 included.
inline constexpr UINTN PAINTER_CURRENT_POSITION = ~UINTN(0);

// ---- Values and option text -------------------------------------------------------------------------------------

UINT64 PainterValueToU64(const PAINTER_VALUE* Value);
BOOLEAN PainterValueIsBuffer(const PAINTER_VALUE* Value);
BOOLEAN PainterValueIsNumeric(const PAINTER_VALUE* Value);
void PainterValueBytes(PAINTER_VALUE* Value, UINT8** Bytes, UINT16* Length);
// The order comes back through Result and the status only says whether the comparison worked, so
// check the status before reading Result.
EFI_STATUS PainterCompareValues(PAINTER_VALUE* Value1, PAINTER_VALUE* Value2, INTN* Result, EFI_HII_HANDLE HiiHandle);
PAINTER_OPTION* PainterFindOptionByValue(PAINTER_STATEMENT* Statement, PAINTER_VALUE* Value);
// Neither this nor PainterOrderedListSet takes a capacity, unlike PainterOrderedListFind. The
// caller has to keep Index below PainterOrderedListCapacity, or the access runs past the
// statement's buffer.
UINT64 PainterOrderedListGet(const UINT8* Buffer, UINT8 Type, UINTN Index);
void PainterOrderedListSet(UINT8* Buffer, UINT8 Type, UINTN Index, UINT64 Value);
// Walks no further than Capacity elements, whether or not a zero element ends them.
BOOLEAN PainterOrderedListFind(const UINT8* Buffer, UINT8 Type, UINT64 Value, UINTN* Index, UINTN Capacity);
// Elements the statement's buffer holds room for: bounded by MaxContainers and by the buffer's length.
UINTN PainterOrderedListCapacity(PAINTER_STATEMENT* Statement, UINT8 Type);
UINT8 PainterOrderedListType(PAINTER_STATEMENT* Statement);
UINT64 PainterOptionValue(const EFI_IFR_ONE_OF_OPTION* Option);
EFI_STATUS PainterFormatNumeric(PAINTER_STATEMENT* Statement, CHAR16* Buffer, UINTN BufferSize);
void PainterCopyWithNarrowMarker(CHAR16* Destination, UINTN DestinationMax, const CHAR16* Source);
EFI_STATUS PainterProcessOption(PAINTER_MENU_OPTION* Line, BOOLEAN Selected, CHAR16** OptionString,
                                BOOLEAN SkipErrorValue);
UINTN PainterWrapHelpText(const CHAR16* Help, CHAR16** Formatted, UINT16* EachLineWidth);

// ---- Popups and dialogs -----------------------------------------------------------------------------------------

void PainterDrawPopupList(UINTN Width, UINTN Rows, const CHAR16* const* Lines);
void EFIAPI PainterEmptyNotify(EFI_EVENT Event, void* Context);
struct PAINTER_COUNTDOWN_CONTEXT {
  EFI_EVENT WaitEvent;
  // A pointer, so the count lives outside this record and can be shared with the code that waits.
  // It must stay valid as long as the timer can fire.
  UINT8* SecondsLeft;
  CHAR16* Message;
};
// Has the signature of a UEFI event notification, hence EFIAPI and the untyped Context.
// Notifications interrupt the code that is waiting, so the context and all it points to must
// outlive the timer event.
void EFIAPI PainterWarningCountdown(EFI_EVENT Timer, void* Context);
void PainterPasswordErrorPopup();
EFI_STATUS PainterPasswordProcess(PAINTER_MENU_OPTION* Line);
void PainterGetStringLimits(const EFI_IFR_OP_HEADER* Op, UINTN* Minimum, UINTN* Maximum);
EFI_STATUS PainterReadString(PAINTER_MENU_OPTION* Line, const CHAR16* Prompt, CHAR16* String);
void PainterGetNumericRange(const EFI_IFR_OP_HEADER* Op, BOOLEAN Signed, const PAINTER_VALUE* Value, UINT64* Current,
                            UINT64* Minimum, UINT64* Maximum, UINT64* Step, UINT16* StorageWidth);
// Changes Date in place. A new month or year can leave a day that does not exist, such as 31
// January moved to February.
void PainterClampDayOfMonth(PAINTER_VALUE* Date, UINT8 Part);
// The year matters for February alone: 29 days in 2024, 28 in 2023.
UINT8 PainterDaysInMonth(UINT8 Month, UINT16 Year);
EFI_STATUS PainterReadNumeric(PAINTER_MENU_OPTION* Line);
EFI_STATUS PainterSelectOption(PAINTER_MENU_OPTION* Line);
EFI_STATUS PainterOrderedListToValues(PAINTER_STATEMENT* Statement, UINTN* Count);
// The pointers carry no type, so Type alone tells how the bytes are read. Both sides must hold a
// value of that type; the same goes for PainterCopyValueByType.
BOOLEAN PainterValueEqualByType(const void* A, const void* B, UINT8 Type);
void PainterCopyValueByType(void* Destination, const void* Source, UINT8 Type);

// ---- Protocol members -------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI PainterPresentForm(PAINTER_FORM* Form, PAINTER_USER_INPUT* UserInput);
// With PainterPresentForm and PainterAskSaveOnExit, one of the three members of the published
// protocol. They are called from outside the driver, so they need the EFIAPI calling convention.
void EFIAPI PainterEndPresentation();
UINT32 EFIAPI PainterAskSaveOnExit();
EFI_STATUS EFIAPI PainterDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI PainterDriverUnload(EFI_HANDLE ImageHandle);
