// The UEFI compressor. A trie over the sliding window finds the longest match at every position; one step of lazy
// evaluation picks literals and matches; each block is coded with its own Huffman trees. The match finder and the
// tree builder decide the exact bytes written, so both follow one fixed order of operations.
#include "shell/commands/debug/compress/huff_lz_pack.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"

namespace {

constexpr UINT32 WINDOW_BITS = 13;
constexpr UINT32 WINDOW = 1U << WINDOW_BITS;  // 8,192
constexpr UINT32 MAX_MATCH = 256;
constexpr UINT32 THRESHOLD = 3;
constexpr UINT32 TEXT_SIZE = 2 * WINDOW + MAX_MATCH;  // previous pass, current pass and look-ahead
constexpr UINT32 NODE_COUNT = WINDOW + 256;           // internal nodes (1 to 8,191) and roots
constexpr UINT32 LEAF_LIMIT = 2 * WINDOW;             // internal nodes, roots and leaves
constexpr UINT32 HASH_BASE = 2 * WINDOW;
constexpr UINT32 NEXT_SIZE = HASH_BASE + NODE_COUNT + 16 * 255;  // 28,912
constexpr UINT16 NIL = 0;
constexpr UINT16 PERCOLATE = 0x8000;

constexpr UINT32 NC = 510;  // literal/length symbols
constexpr UINT32 NP = 14;   // position symbols
constexpr UINT32 NT = 19;   // code-length symbols
constexpr UINT32 TBIT = 5;
constexpr UINT32 CBIT = 9;
constexpr UINT32 PBIT = 4;
constexpr UINT32 MAX_CODE = 16;
constexpr UINT32 NPT = NT;  // the code-length and position trees share their lengths and codes

constexpr UINTN SYMBOL_BUFFER = 16384;
constexpr UINTN SMALLEST_SYMBOL_BUFFER = 4096;

struct PACK_STATE {
  // Source and destination.
  const UINT8* Source;
  const UINT8* SourceEnd;
  UINT8* Destination;
  UINT64 Cursor;  // the offset of the next byte; only those below Limit are stored
  UINT64 Limit;
  UINT64 StreamBytes;
  UINT64 OriginalBytes;

  // The window and its trie.
  UINT8* Text;
  UINT8* Level;
  UINT8* ChildCount;
  UINT16* Position;
  UINT16* Parent;
  UINT16* Previous;
  UINT16* Next;
  INT64 Remainder;
  UINT32 MatchLength;
  UINT32 MatchPosition;
  UINT32 Current;
  UINT16 FreeNode;

  // The pending block.
  UINT8* Symbols;
  UINTN SymbolsSize;
  UINTN Fill;
  UINTN FlagAt;
  UINT32 Mask;

  // Huffman trees.
  UINT16 CharFrequency[2 * NC - 1];
  UINT16 PositionFrequency[2 * NP - 1];
  UINT16 LengthFrequency[2 * NT - 1];
  UINT8 CharLength[NC];
  UINT16 CharCode[NC];
  UINT8 PtLength[NPT];
  UINT16 PtCode[NPT];
  UINT16 Left[2 * NC - 1];
  UINT16 Right[2 * NC - 1];
  INT16 Heap[NC + 1];
  UINTN HeapSize;
  UINT16 DepthCount[MAX_CODE + 1];
  UINT32 Depth;

  // Bits not yet stored, most significant first.
  UINT32 PendingBits;
  UINT32 PendingCount;
};

PACK_STATE S;

void HuffLzPackWriteUint32(UINT32 Value) {
  for (UINTN Byte = 0; Byte < 4; ++Byte) {
    if (S.Cursor < S.Limit) S.Destination[S.Cursor] = static_cast<UINT8>(Value >> (8 * Byte));
    ++S.Cursor;
  }
}

// Every completed byte counts, stored or not, so that a destination that is too small still learns the size.
void HuffLzPackEmitBits(UINT32 Count, UINT32 Value) {
  S.PendingBits = (S.PendingBits << Count) | (Value & ((1U << Count) - 1));
  S.PendingCount += Count;
  while (S.PendingCount >= 8) {
    S.PendingCount -= 8;
    if (S.Cursor < S.Limit) S.Destination[S.Cursor] = static_cast<UINT8>(S.PendingBits >> S.PendingCount);
    ++S.Cursor;
    ++S.StreamBytes;
  }
  S.PendingBits &= (1U << S.PendingCount) - 1;
}

UINTN HuffLzPackFillWindow(UINT8* Into, UINTN Size) {
  const UINTN Left = static_cast<UINTN>(S.SourceEnd - S.Source);
  const UINTN Taken = Size < Left ? Size : Left;
  MemCopy(Into, S.Source, Taken);
  S.Source += Taken;
  S.OriginalBytes += Taken;
  return Taken;
}

// ---- Work buffers --------------------------------------------------------------------------------------------

void HuffLzPackFreeWorkspace() {
  for (void* Buffer : {static_cast<void*>(S.Text), static_cast<void*>(S.Level), static_cast<void*>(S.ChildCount),
                       static_cast<void*>(S.Position), static_cast<void*>(S.Parent), static_cast<void*>(S.Previous),
                       static_cast<void*>(S.Next), static_cast<void*>(S.Symbols)}) {
    PoolFree(Buffer);
  }
  S.Text = S.Level = S.ChildCount = S.Symbols = nullptr;
  S.Position = S.Parent = S.Previous = S.Next = nullptr;
}

BOOLEAN HuffLzPackAllocWorkspace() {
  S.Text = static_cast<UINT8*>(PoolAllocZeroed(TEXT_SIZE));
  S.Level = static_cast<UINT8*>(PoolAllocZeroed(NODE_COUNT));
  S.ChildCount = static_cast<UINT8*>(PoolAllocZeroed(NODE_COUNT));
  S.Position = static_cast<UINT16*>(PoolAllocZeroed(NODE_COUNT * sizeof(UINT16)));
  S.Parent = static_cast<UINT16*>(PoolAllocZeroed(LEAF_LIMIT * sizeof(UINT16)));
  S.Previous = static_cast<UINT16*>(PoolAllocZeroed(LEAF_LIMIT * sizeof(UINT16)));
  S.Next = static_cast<UINT16*>(PoolAllocZeroed(NEXT_SIZE * sizeof(UINT16)));
  // A smaller symbol buffer only makes the blocks shorter.
  for (S.SymbolsSize = SYMBOL_BUFFER; S.SymbolsSize >= SMALLEST_SYMBOL_BUFFER; S.SymbolsSize = S.SymbolsSize / 10 * 9) {
    S.Symbols = static_cast<UINT8*>(PoolAllocZeroed(S.SymbolsSize));
    if (S.Symbols) break;
  }
  return S.Text && S.Level && S.ChildCount && S.Position && S.Parent && S.Previous && S.Next && S.Symbols;
}

// ---- The trie ------------------------------------------------------------------------------------------------

void HuffLzPackResetDictionary() {
  for (UINT32 Root = WINDOW; Root < NODE_COUNT; ++Root) {
    S.Level[Root] = 1;
    S.Position[Root] = NIL;
  }
  for (UINT32 Leaf = WINDOW; Leaf < LEAF_LIMIT; ++Leaf) S.Parent[Leaf] = NIL;
  S.FreeNode = 1;
  for (UINT32 Node = 1; Node < WINDOW - 1; ++Node) S.Next[Node] = static_cast<UINT16>(Node + 1);
  S.Next[WINDOW - 1] = NIL;
  for (UINT32 Head = HASH_BASE; Head < NEXT_SIZE; ++Head) S.Next[Head] = NIL;
}

UINT32 ChildHash(UINT32 Node, UINT32 Byte) { return Node + 16 * Byte + HASH_BASE; }

UINT16 HuffLzPackFindChild(UINT16 Node, UINT8 Byte) {
  UINT16 Child = S.Next[ChildHash(Node, Byte)];
  S.Parent[NIL] = Node;  // the sentinel ends the walk
  while (S.Parent[Child] != Node) Child = S.Next[Child];
  return Child;
}

void HuffLzPackLinkChild(UINT16 Node, UINT8 Byte, UINT16 Child) {
  const UINT32 Head = ChildHash(Node, Byte);
  const UINT16 First = S.Next[Head];
  S.Next[Head] = Child;
  S.Next[Child] = First;
  S.Previous[First] = Child;
  S.Previous[Child] = static_cast<UINT16>(Head);
  S.Parent[Child] = Node;
  S.ChildCount[Node]++;
}

// Puts Replacement into Old's place in Old's sibling list, under Old's parent.
void TakePlace(UINT16 Old, UINT16 Replacement) {
  const UINT16 Before = S.Previous[Old];
  const UINT16 After = S.Next[Old];
  S.Previous[Replacement] = Before;
  S.Next[Before] = Replacement;
  S.Next[Replacement] = After;
  S.Previous[After] = Replacement;
  S.Parent[Replacement] = S.Parent[Old];
}

void Unlink(UINT16 Node) {
  const UINT16 Before = S.Previous[Node];
  const UINT16 After = S.Next[Node];
  S.Next[Before] = After;
  S.Previous[After] = Before;
}

void HuffLzPackSplitNode(UINT16 Old) {
  const UINT16 Node = S.FreeNode;
  S.FreeNode = S.Next[Node];
  S.ChildCount[Node] = 0;
  TakePlace(Old, Node);
  S.Level[Node] = static_cast<UINT8>(S.MatchLength);
  S.Position[Node] = static_cast<UINT16>(S.Current);
  HuffLzPackLinkChild(Node, S.Text[S.MatchPosition + S.MatchLength], Old);
  HuffLzPackLinkChild(Node, S.Text[S.Current + S.MatchLength], static_cast<UINT16>(S.Current));
}

// A stored position as a window offset: one not below the current position is from the previous pass.
UINT32 WindowOffset(UINT32 Stored) { return Stored >= S.Current ? Stored - WINDOW : Stored; }

// Inserts the string at the current position and leaves its longest match in MatchLength and MatchPosition.
void HuffLzPackAddNode() {
  UINT16 Node;
  UINT16 Child;
  if (S.MatchLength >= 4) {
    // The string one byte on from the last match shares all but its first byte: start below it.
    S.MatchLength--;
    Child = static_cast<UINT16>((S.MatchPosition + 1) | WINDOW);
    while ((Node = S.Parent[Child]) == NIL) Child = S.Next[Child];
    while (S.Level[Node] >= S.MatchLength) {
      Child = Node;
      Node = S.Parent[Node];
    }
    UINT16 Up = Node;
    while (S.Position[Up] & PERCOLATE) {
      S.Position[Up] = static_cast<UINT16>(S.Current);
      Up = S.Parent[Up];
    }
    if (Up < WINDOW) S.Position[Up] = static_cast<UINT16>(S.Current | PERCOLATE);
  } else {
    Node = static_cast<UINT16>(S.Text[S.Current] + WINDOW);
    const UINT8 Byte = S.Text[S.Current + 1];
    Child = HuffLzPackFindChild(Node, Byte);
    if (Child == NIL) {
      HuffLzPackLinkChild(Node, Byte, static_cast<UINT16>(S.Current));
      S.MatchLength = 1;
      return;
    }
    S.MatchLength = 2;
  }
  for (;;) {
    UINT32 Limit;
    if (Child >= WINDOW) {
      Limit = MAX_MATCH;
      S.MatchPosition = Child;
    } else {
      Limit = S.Level[Child];
      S.MatchPosition = S.Position[Child] & ~PERCOLATE;
    }
    S.MatchPosition = WindowOffset(S.MatchPosition);
    const UINT8* Here = &S.Text[S.Current + S.MatchLength];
    const UINT8* There = &S.Text[S.MatchPosition + S.MatchLength];
    for (; S.MatchLength < Limit; ++S.MatchLength, ++Here, ++There) {
      if (*Here != *There) {
        HuffLzPackSplitNode(Child);
        return;
      }
    }
    if (S.MatchLength >= MAX_MATCH) break;
    S.Position[Child] = static_cast<UINT16>(S.Current);
    Node = Child;
    Child = HuffLzPackFindChild(Node, *Here);
    if (Child == NIL) {
      HuffLzPackLinkChild(Node, *Here, static_cast<UINT16>(S.Current));
      return;
    }
    S.MatchLength++;
  }
  // A full-length match: the current position replaces the older equal leaf, which points on to it.
  TakePlace(Child, static_cast<UINT16>(S.Current));
  S.Parent[Child] = NIL;
  S.Next[Child] = static_cast<UINT16>(S.Current);
}

// Takes out the leaf of the current position, whose string leaves the window.
void HuffLzPackRemoveNode() {
  const UINT16 Leaf = static_cast<UINT16>(S.Current);
  if (S.Parent[Leaf] == NIL) return;
  Unlink(Leaf);
  const UINT16 Node = S.Parent[Leaf];
  S.Parent[Leaf] = NIL;
  if (Node >= WINDOW || --S.ChildCount[Node] > 1) return;
  // Node has one child left and goes; the newest position through it moves up to its ancestors.
  const UINT32 Text = WindowOffset(S.Position[Node] & ~PERCOLATE);
  UINT32 Newest = Text;
  UINT16 Up = S.Parent[Node];
  UINT16 Stored;
  while ((Stored = S.Position[Up]) & PERCOLATE) {
    const UINT32 Offset = WindowOffset(Stored & ~PERCOLATE);
    if (Offset > Newest) Newest = Offset;
    S.Position[Up] = static_cast<UINT16>(Newest | WINDOW);
    Up = S.Parent[Up];
  }
  if (Up < WINDOW) {
    const UINT32 Offset = WindowOffset(Stored);
    if (Offset > Newest) Newest = Offset;
    S.Position[Up] = static_cast<UINT16>(Newest | WINDOW | PERCOLATE);
  }
  const UINT16 Child = HuffLzPackFindChild(Node, S.Text[Text + S.Level[Node]]);
  Unlink(Child);
  TakePlace(Node, Child);
  S.Parent[Node] = NIL;
  S.Next[Node] = S.FreeNode;
  S.FreeNode = Node;
}

void HuffLzPackAdvance() {
  S.Remainder--;
  if (++S.Current == 2 * WINDOW) {
    // Positions in the trie are held modulo the window, so the slide leaves them as they are.
    MemCopy(S.Text, S.Text + WINDOW, WINDOW + MAX_MATCH);
    S.Remainder += static_cast<INT64>(HuffLzPackFillWindow(S.Text + WINDOW + MAX_MATCH, WINDOW));
    S.Current = WINDOW;
  }
  HuffLzPackRemoveNode();
  HuffLzPackAddNode();
}

// ---- Huffman trees -------------------------------------------------------------------------------------------

void HuffLzPackHeapSift(UINTN At, const UINT16* Frequency) {
  const INT16 Entry = S.Heap[At];
  for (UINTN Child; (Child = 2 * At) <= S.HeapSize; At = Child) {
    if (Child < S.HeapSize && Frequency[S.Heap[Child]] > Frequency[S.Heap[Child + 1]]) Child++;
    if (Frequency[Entry] <= Frequency[S.Heap[Child]]) break;
    S.Heap[At] = S.Heap[Child];
  }
  S.Heap[At] = Entry;
}

void HuffLzPackCountDepths(UINT32 Node, UINT32 Symbols) {
  if (Node < Symbols) {
    S.DepthCount[S.Depth < MAX_CODE ? S.Depth : MAX_CODE]++;
    return;
  }
  S.Depth++;
  HuffLzPackCountDepths(S.Left[Node], Symbols);
  HuffLzPackCountDepths(S.Right[Node], Symbols);
  S.Depth--;
}

// Caps the code lengths at 16 bits and hands them out along the sort list: the rarest symbols come first.
void HuffLzPackLimitCodeLengths(UINT32 Root, UINT32 Symbols, UINT8* Lengths, const UINT16* SortList) {
  for (UINT16& Count : S.DepthCount) Count = 0;
  S.Depth = 0;
  HuffLzPackCountDepths(Root, Symbols);
  UINT32 Sum = 0;
  for (UINT32 Length = MAX_CODE; Length > 0; --Length) Sum += UINT32(S.DepthCount[Length]) << (MAX_CODE - Length);
  // Each step lowers the sum by one: a 16-bit code goes, and one shorter code becomes two one bit longer.
  for (; Sum != (1U << MAX_CODE); --Sum) {
    S.DepthCount[MAX_CODE]--;
    for (UINT32 Length = MAX_CODE - 1; Length > 0; --Length) {
      if (S.DepthCount[Length] != 0) {
        S.DepthCount[Length]--;
        S.DepthCount[Length + 1] += 2;
        break;
      }
    }
  }
  for (UINT32 Length = MAX_CODE; Length > 0; --Length) {
    for (UINT32 Count = S.DepthCount[Length]; Count > 0; --Count) Lengths[*SortList++] = static_cast<UINT8>(Length);
  }
}

void HuffLzPackAssignCodes(UINT32 Symbols, const UINT8* Lengths, UINT16* Codes) {
  UINT16 Start[MAX_CODE + 2] = {};
  for (UINT32 Length = 1; Length <= MAX_CODE; ++Length) {
    Start[Length + 1] = static_cast<UINT16>((Start[Length] + S.DepthCount[Length]) << 1);
  }
  for (UINT32 Symbol = 0; Symbol < Symbols; ++Symbol) Codes[Symbol] = Start[Lengths[Symbol]]++;
}

// Returns the root: a tree node (Symbols or above) when two or more symbols are used, else the one symbol (or 0),
// whose code then has no bits.
UINT32 HuffLzPackBuildHuffmanTree(UINT32 Symbols, UINT16* Frequency, UINT8* Lengths, UINT16* Codes) {
  S.HeapSize = 0;
  S.Heap[1] = 0;
  for (UINT32 Symbol = 0; Symbol < Symbols; ++Symbol) {
    Lengths[Symbol] = 0;
    if (Frequency[Symbol] != 0) S.Heap[++S.HeapSize] = static_cast<INT16>(Symbol);
  }
  if (S.HeapSize < 2) {
    Codes[S.Heap[1]] = 0;
    return static_cast<UINT32>(S.Heap[1]);
  }
  for (UINTN At = S.HeapSize / 2; At >= 1; --At) HuffLzPackHeapSift(At, Frequency);
  // The codes array first holds the symbols in the order they leave the heap.
  UINT16* SortList = Codes;
  UINT32 Node = Symbols;
  UINT32 Made;
  do {
    const UINT32 First = static_cast<UINT32>(S.Heap[1]);
    if (First < Symbols) *SortList++ = static_cast<UINT16>(First);
    S.Heap[1] = S.Heap[S.HeapSize--];
    HuffLzPackHeapSift(1, Frequency);
    const UINT32 Second = static_cast<UINT32>(S.Heap[1]);
    if (Second < Symbols) *SortList++ = static_cast<UINT16>(Second);
    Made = Node++;
    Frequency[Made] = static_cast<UINT16>(Frequency[First] + Frequency[Second]);
    S.Heap[1] = static_cast<INT16>(Made);
    HuffLzPackHeapSift(1, Frequency);
    S.Left[Made] = static_cast<UINT16>(First);
    S.Right[Made] = static_cast<UINT16>(Second);
  } while (S.HeapSize > 1);
  HuffLzPackLimitCodeLengths(Made, Symbols, Lengths, Codes);
  HuffLzPackAssignCodes(Symbols, Lengths, Codes);
  return Made;
}

UINT32 UsedLengths(const UINT8* Lengths, UINT32 Count) {
  while (Count > 0 && Lengths[Count - 1] == 0) Count--;
  return Count;
}

void HuffLzPackCountLengthFrequencies() {
  for (UINT32 Symbol = 0; Symbol < NT; ++Symbol) S.LengthFrequency[Symbol] = 0;
  const UINT32 Count = UsedLengths(S.CharLength, NC);
  for (UINT32 At = 0; At < Count;) {
    const UINT32 Length = S.CharLength[At++];
    if (Length != 0) {
      S.LengthFrequency[Length + 2]++;
      continue;
    }
    UINT32 Zeros = 1;
    for (; At < Count && S.CharLength[At] == 0; ++At) Zeros++;
    if (Zeros <= 2) {
      S.LengthFrequency[0] = static_cast<UINT16>(S.LengthFrequency[0] + Zeros);
    } else if (Zeros <= 18) {
      S.LengthFrequency[1]++;
    } else if (Zeros == 19) {
      S.LengthFrequency[0]++;
      S.LengthFrequency[1]++;
    } else {
      S.LengthFrequency[2]++;
    }
  }
}

// The lengths of the code-length or position tree. After the third length (Special 3), a 2-bit field counts the
// zero lengths that follow up to symbol 5.
void HuffLzPackEmitPtLengths(UINT32 Symbols, UINT32 CountBits, UINT32 Special) {
  const UINT32 Count = UsedLengths(S.PtLength, Symbols);
  HuffLzPackEmitBits(CountBits, Count);
  for (UINT32 At = 0; At < Count;) {
    const UINT32 Length = S.PtLength[At++];
    if (Length <= 6) {
      HuffLzPackEmitBits(3, Length);
    } else {
      HuffLzPackEmitBits(Length - 3, (1U << (Length - 3)) - 2);
    }
    if (At == Special) {
      while (At < 6 && S.PtLength[At] == 0) At++;
      HuffLzPackEmitBits(2, (At - 3) & 3);
    }
  }
}

void EmitLengthSymbol(UINT32 Symbol) { HuffLzPackEmitBits(S.PtLength[Symbol], S.PtCode[Symbol]); }

void HuffLzPackEmitCharLengths() {
  const UINT32 Count = UsedLengths(S.CharLength, NC);
  HuffLzPackEmitBits(CBIT, Count);
  for (UINT32 At = 0; At < Count;) {
    const UINT32 Length = S.CharLength[At++];
    if (Length != 0) {
      EmitLengthSymbol(Length + 2);
      continue;
    }
    UINT32 Zeros = 1;
    for (; At < Count && S.CharLength[At] == 0; ++At) Zeros++;
    if (Zeros <= 2) {
      for (UINT32 Each = 0; Each < Zeros; ++Each) EmitLengthSymbol(0);
    } else if (Zeros <= 18) {
      EmitLengthSymbol(1);
      HuffLzPackEmitBits(4, Zeros - 3);
    } else if (Zeros == 19) {
      EmitLengthSymbol(0);
      EmitLengthSymbol(1);
      HuffLzPackEmitBits(4, 15);
    } else {
      EmitLengthSymbol(2);
      HuffLzPackEmitBits(CBIT, Zeros - 20);
    }
  }
}

void HuffLzPackEmitCharCode(UINT32 Symbol) { HuffLzPackEmitBits(S.CharLength[Symbol], S.CharCode[Symbol]); }

// The number of significant bits of a position value: its position symbol.
UINT32 PositionSymbol(UINT32 Value) {
  UINT32 Bits = 0;
  for (; Value != 0; Value >>= 1) Bits++;
  return Bits;
}

void HuffLzPackEmitPositionCode(UINT32 Value) {
  const UINT32 Symbol = PositionSymbol(Value);
  HuffLzPackEmitBits(S.PtLength[Symbol], S.PtCode[Symbol]);
  if (Symbol > 1) HuffLzPackEmitBits(Symbol - 1, Value);  // the top bit is implied
}

void HuffLzPackFlushBlock() {
  const UINT32 CharRoot = HuffLzPackBuildHuffmanTree(NC, S.CharFrequency, S.CharLength, S.CharCode);
  HuffLzPackEmitBits(16, S.CharFrequency[CharRoot]);
  if (CharRoot >= NC) {
    HuffLzPackCountLengthFrequencies();
    const UINT32 LengthRoot = HuffLzPackBuildHuffmanTree(NT, S.LengthFrequency, S.PtLength, S.PtCode);
    if (LengthRoot >= NT) {
      HuffLzPackEmitPtLengths(NT, TBIT, 3);
    } else {
      HuffLzPackEmitBits(TBIT, 0);
      HuffLzPackEmitBits(TBIT, LengthRoot);
    }
    HuffLzPackEmitCharLengths();
  } else {
    HuffLzPackEmitBits(TBIT, 0);
    HuffLzPackEmitBits(TBIT, 0);
    HuffLzPackEmitBits(CBIT, 0);
    HuffLzPackEmitBits(CBIT, CharRoot);
  }
  const UINT32 PositionRoot = HuffLzPackBuildHuffmanTree(NP, S.PositionFrequency, S.PtLength, S.PtCode);
  if (PositionRoot >= NP) {
    HuffLzPackEmitPtLengths(NP, PBIT, NPT);  // no 2-bit field
  } else {
    HuffLzPackEmitBits(PBIT, 0);
    HuffLzPackEmitBits(PBIT, PositionRoot);
  }
  for (UINTN At = 0; At < S.Fill;) {
    const UINT8 Flags = S.Symbols[At++];
    for (UINT32 Bit = 0x80; Bit != 0 && At < S.Fill; Bit >>= 1) {
      if (Flags & Bit) {
        HuffLzPackEmitCharCode(S.Symbols[At] + 256U);
        HuffLzPackEmitPositionCode((UINT32(S.Symbols[At + 1]) << 8) | S.Symbols[At + 2]);
        At += 3;
      } else {
        HuffLzPackEmitCharCode(S.Symbols[At++]);
      }
    }
  }
  for (UINT32 Symbol = 0; Symbol < NC; ++Symbol) S.CharFrequency[Symbol] = 0;
  for (UINT32 Symbol = 0; Symbol < NP; ++Symbol) S.PositionFrequency[Symbol] = 0;
}

void HuffLzPackStartHuffman() {
  for (UINT32 Symbol = 0; Symbol < NC; ++Symbol) S.CharFrequency[Symbol] = 0;
  for (UINT32 Symbol = 0; Symbol < NP; ++Symbol) S.PositionFrequency[Symbol] = 0;
  S.Fill = 0;
  S.FlagAt = 0;
  S.Mask = 0;
  S.PendingBits = 0;
  S.PendingCount = 0;
}

// A literal byte (below 256) or a match symbol with its position value. A block ends only at a group boundary.
void HuffLzPackQueueSymbol(UINT32 Symbol, UINT32 PositionValue) {
  S.Mask >>= 1;
  if (S.Mask == 0) {
    S.Mask = 0x80;
    if (S.Fill >= S.SymbolsSize - 24) {
      HuffLzPackFlushBlock();
      S.Fill = 0;
    }
    S.FlagAt = S.Fill;
    S.Symbols[S.Fill++] = 0;
  }
  S.Symbols[S.Fill++] = static_cast<UINT8>(Symbol);
  S.CharFrequency[Symbol]++;
  if (Symbol >= 256) {
    S.Symbols[S.FlagAt] = static_cast<UINT8>(S.Symbols[S.FlagAt] | S.Mask);
    S.Symbols[S.Fill++] = static_cast<UINT8>(PositionValue >> 8);
    S.Symbols[S.Fill++] = static_cast<UINT8>(PositionValue);
    S.PositionFrequency[PositionSymbol(PositionValue)]++;
  }
}

void HuffLzPackFinishHuffman() {
  HuffLzPackFlushBlock();
  HuffLzPackEmitBits(7, 0);  // pushes out every data bit; the zero bits left over are not stored
}

BOOLEAN HuffLzPackRun() {
  if (!HuffLzPackAllocWorkspace()) {
    HuffLzPackFreeWorkspace();
    return FALSE;
  }
  HuffLzPackResetDictionary();
  HuffLzPackStartHuffman();
  S.Remainder = static_cast<INT64>(HuffLzPackFillWindow(S.Text + WINDOW, WINDOW + MAX_MATCH));
  S.MatchLength = 0;
  S.MatchPosition = 0;
  S.Current = WINDOW;
  HuffLzPackAddNode();
  const auto Clamp = [] {
    if (static_cast<INT64>(S.MatchLength) > S.Remainder) S.MatchLength = static_cast<UINT32>(S.Remainder);
  };
  Clamp();
  while (S.Remainder > 0) {
    UINT32 LastLength = S.MatchLength;
    const UINT32 LastPosition = S.MatchPosition;
    HuffLzPackAdvance();
    Clamp();
    // One step of lazy evaluation: a match goes out only when the one a byte later is not longer.
    if (S.MatchLength > LastLength || LastLength < THRESHOLD) {
      HuffLzPackQueueSymbol(S.Text[S.Current - 1], 0);
      continue;
    }
    HuffLzPackQueueSymbol(LastLength + (256 - THRESHOLD), (S.Current - LastPosition - 2) & (WINDOW - 1));
    while (--LastLength > 0) HuffLzPackAdvance();
    Clamp();
  }
  HuffLzPackFinishHuffman();
  HuffLzPackFreeWorkspace();
  return TRUE;
}

}  // namespace

EFI_STATUS HuffLzPack(const UINT8* Source, UINT64 SourceSize, UINT8* Destination, UINT64* DestinationSize) {
  // Both header fields are 32 bits wide.
  if (SourceSize > 0xFFFFFFFFull) return EFI_BAD_BUFFER_SIZE;
  S = {};
  S.Source = Source;
  S.SourceEnd = Source + SourceSize;
  S.Destination = Destination;
  S.Limit = Destination ? *DestinationSize : 0;
  HuffLzPackWriteUint32(0);
  HuffLzPackWriteUint32(0);
  S.StreamBytes = 0;
  S.OriginalBytes = 0;
  if (!HuffLzPackRun()) return EFI_OUT_OF_RESOURCES;
  if (S.Cursor < S.Limit) S.Destination[S.Cursor] = 0;
  const UINT64 Total = S.StreamBytes + 9;
  if (S.StreamBytes + 1 > 0xFFFFFFFFull) return EFI_BAD_BUFFER_SIZE;
  S.Cursor = 0;
  HuffLzPackWriteUint32(static_cast<UINT32>(S.StreamBytes + 1));
  HuffLzPackWriteUint32(static_cast<UINT32>(S.OriginalBytes));
  const BOOLEAN Fits = Total <= *DestinationSize;
  *DestinationSize = Total;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}
