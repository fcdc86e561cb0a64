// The hex editor of the hexedit command: the bytes of a file, a range of disk blocks or a range of memory as
// a list of lines of 16 bytes in one process-wide buffer image, the cursor on one nibble, the three sources,
// the commands of its key tables, the clipboard and the drawing of its text area.
#pragma once

#include "foundation/collections/lists.h"
#include "shell/commands/debug/editors/edit_bars.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/console/simple_pointer.h"

inline constexpr UINT32 HEXED_LINE_SIGNATURE = 'e' | 'e' << 8 | 'l' << 16 | 'l' << 24;
inline constexpr UINT64 HEXED_LINE_BYTES = 16;

// The values that the title bar takes as its type: disks and memory show their offset and size.
enum HEXED_BUFFER_KIND : UINT32 {
  HEXED_NO_SOURCE = 0,
  HEXED_DISK = ED_TYPE_DISK,
  HEXED_MEMORY = ED_TYPE_MEMORY,
  HEXED_FILE = 5,
};

struct HEXED_LINE {
  UINT32 Signature;
  UINT8 Data[HEXED_LINE_BYTES];
  UINT64 Size;
  LIST_LINK Link;
};
static_assert(sizeof(HEXED_LINE) == 48);

struct HEXED_POSITION {
  UINT64 Row;
  UINT64 Column;
  bool operator==(const HEXED_POSITION&) const = default;
};

struct HEXED_FILE_IMAGE {
  CHAR16* FileName;
  UINT64 Size;
  BOOLEAN ReadOnly;
};

struct HEXED_DISK_IMAGE {
  CHAR16* Name;  // the map name as typed
  UINT64 BlockSize;
  UINT64 Size;    // blocks
  UINT64 Offset;  // the first block
};

struct HEXED_MEM_IMAGE {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridgeIo;
  UINT64 Offset;
  UINT64 Size;
};

struct HEXED_BUFFER_IMAGE {
  LIST_LINK* LineHead;
  HEXED_LINE* Lines;
  UINT64 LineCount;
  HEXED_LINE* CursorLine;
  HEXED_POSITION ScreenCursor;
  HEXED_POSITION PointerCell;
  HEXED_POSITION ByteCursor;  // Row: line number; Column: byte in the line; both from 1
  UINT64 ViewTopRow;
  BOOLEAN HighNibble;
  BOOLEAN Modified;
  HEXED_BUFFER_KIND SourceKind;
  HEXED_FILE_IMAGE* FileSource;
  HEXED_DISK_IMAGE* DiskSource;
  HEXED_MEM_IMAGE* MemorySource;
};

struct HEXED_MAIN {
  HEXED_BUFFER_IMAGE* BufferImage;
  UINT32 TextColours;
  UINT64 ScreenRows;
  UINT64 ScreenColumns;
  BOOLEAN PointerPresent;
  EFI_SIMPLE_POINTER_PROTOCOL* PointerProtocol;
  INT32 PointerSumX;
  INT32 PointerSumY;
  UINT64 BlockStart;  // 1-based byte positions; 0 is unset
  UINT64 BlockEnd;
};

extern HEXED_MAIN HexEdMain;
extern HEXED_MAIN HexEdMainCopy;
extern HEXED_BUFFER_IMAGE HexEdImage;
extern HEXED_BUFFER_IMAGE HexEdImageCopy;
extern HEXED_FILE_IMAGE HexEdFile;
extern HEXED_FILE_IMAGE HexEdFileCopy;
extern HEXED_DISK_IMAGE HexEdDisk;
extern HEXED_DISK_IMAGE HexEdDiskCopy;
extern HEXED_MEM_IMAGE HexEdMem;
extern HEXED_MEM_IMAGE HexEdMemCopy;

extern BOOLEAN HexEdBufferNeedRefresh;
extern BOOLEAN HexEdOnlyLineNeedRefresh;
extern BOOLEAN HexEdMouseNeedRefresh;
extern BOOLEAN HexEdEditorFirst;
extern BOOLEAN HexEdEditorExit;
extern BOOLEAN HexEdMouseAction;

// The buffer image.
EFI_STATUS HexEdBufferImageInit();
EFI_STATUS HexEdBufferImageCleanup();
void HexEdBufferImageBackup();
void HexEdBufferImageClear();
HEXED_LINE* HexEdCreateLine();
HEXED_LINE* HexEdLineAtOffset(INT64 Offset);
HEXED_LINE* HexEdShiftCurrentLine(INT64 Offset);
UINT64 HexEdGetBufferSize();
EFI_STATUS HexEdBufferToList(const UINT8* Buffer, UINT64 Size);
EFI_STATUS HexEdListToBuffer(UINT8* Buffer, UINT64 Size);
EFI_STATUS HexEdDeleteRange(UINT64 Offset, UINT64 Count, UINT8* DeletedBytes);
EFI_STATUS HexEdInsertRange(UINT64 Offset, UINT64 Count, const UINT8* Data);
void HexEdMovePosition(UINT64 Row, UINT64 Column, BOOLEAN HighNibble);
// The cursor's byte from 0, and the 1-based position that block marks and the clipboard use.
UINT64 HexEdCursorOffset();
EFI_STATUS HexEdHandleScanCode(const EFI_INPUT_KEY& Key);
INT32 HexEdCharToHex(CHAR16 Char);
// Puts the image's state as every successful read leaves it.
EFI_STATUS HexEdFinishRead(HEXED_BUFFER_KIND Kind, BOOLEAN Recover);

EFI_STATUS HexEdBufferImageRead(const CHAR16* FileName, const CHAR16* DiskName, UINT64 DiskOffset, UINT64 DiskSize,
                                UINT64 MemOffset, UINT64 MemSize, HEXED_BUFFER_KIND Kind, BOOLEAN Recover);
EFI_STATUS HexEdBufferImageSave(const CHAR16* FileName, const CHAR16* DiskName, UINT64 DiskOffset, UINT64 DiskSize,
                                UINT64 MemOffset, UINT64 MemSize, HEXED_BUFFER_KIND Kind);
// Reads again, quietly, the source of Kind as it stands in the back ends.
EFI_STATUS HexEdReadCurrentAgain(HEXED_BUFFER_KIND Kind);
// Saves the buffer to its own source.
EFI_STATUS HexEdSaveToSource();

// The back ends.
EFI_STATUS HexEdFileImageInit();
EFI_STATUS HexEdFileImageBackup();
EFI_STATUS HexEdFileImageCleanup();
EFI_STATUS HexEdFileImageSetFileName(const CHAR16* Name);
EFI_STATUS HexEdFileImageRead(const CHAR16* FileName, BOOLEAN Recover);
EFI_STATUS HexEdFileImageSave(const CHAR16* FileName);
EFI_STATUS HexEdDiskImageInit();
EFI_STATUS HexEdDiskImageBackup();
EFI_STATUS HexEdDiskImageCleanup();
EFI_STATUS HexEdDiskImageSetDiskInfo(const CHAR16* Name, UINT64 Offset, UINT64 Size);
EFI_STATUS HexEdDiskImageRead(const CHAR16* DeviceName, UINT64 Offset, UINT64 Size, BOOLEAN Recover);
EFI_STATUS HexEdDiskImageSave(const CHAR16* DeviceName, UINT64 Offset, UINT64 Size);
EFI_STATUS HexEdMemImageInit();
void HexEdMemImageBackup();
void HexEdMemImageSetMemInfo(UINT64 Offset, UINT64 Size);
EFI_STATUS HexEdMemImageRead(UINT64 Offset, UINT64 Size, BOOLEAN Recover);
EFI_STATUS HexEdMemImageSave(UINT64 Offset, UINT64 Size);

// The commands and the clipboard.
extern const ED_CONTROL_KEY_TABLE HEXEDIT_CONTROL_KEY_TABLE;
extern const ED_MENU_ITEM HEXEDIT_MENU_ITEMS[];
EFI_STATUS HexEdClipboardInit();
EFI_STATUS HexEdClipboardCleanup();
EFI_STATUS HexEdClipboardSet(UINT8* Buffer, UINT64 Size);
UINT64 HexEdClipboardGet(UINT8** Buffer);

// Drawing.
EFI_STATUS HexEdBufferImageRefresh();
EFI_STATUS HexEdBufferImagePrintLine(const HEXED_LINE* Line, UINT64 Row, UINT64 LineNumber, UINTN Normal,
                                     UINTN Highlight);
BOOLEAN HexEdColumnToByte(UINT64 Column, UINT64* ByteColumn);
BOOLEAN HexEdIsInSelection(UINT64 Row, UINT64 Column);
EFI_STATUS HexEdRestoreMousePosition();
EFI_STATUS HexEdRestorePosition();
UINTN HexEdNormalAttribute();
UINTN HexEdHighlightAttribute();

// The command and its loop.
EFI_STATUS HexEdMainInit();
EFI_STATUS HexEdMainCleanup();
void HexEdMainBackup();
EFI_STATUS HexEdMainRefresh();
EFI_STATUS HexEdKeyInput();
EFI_STATUS HexEdHandleMouseInput(const EFI_SIMPLE_POINTER_STATE& State, BOOLEAN* LeftButtonDown);
INT32 HexEdMouseScaleX(INT32 Delta);
INT32 HexEdMouseScaleY(INT32 Delta);
void HexEdAdjustMousePosition(INT32 TextX, INT32 TextY);
void HexEdDrawTitle(BOOLEAN Modified);
