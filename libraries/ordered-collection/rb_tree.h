// An ordered collection of caller-owned structures, kept as a red-black tree. The caller orders them through its
// comparators and owns the structures; the collection owns only its nodes. No two stored structures compare
// equal.
//
//   RB_TREE* Bridges = RbTreeInit(CompareBridges, CompareUidToBridge);
//   if (RbTreeInsert(Bridges, nullptr, Bridge) == EFI_ALREADY_STARTED) ... a duplicate
//   for (RB_TREE_NODE* Node = RbTreeMin(Bridges); Node; Node = RbTreeNext(Node)) Use(RbTreeUserStruct(Node));
#pragma once

#include "uefi/base.h"

// Negative when the first orders before the second, 0 when they are equal, positive after.
using RB_TREE_USER_COMPARE = INTN (*)(const void* UserStruct1, const void* UserStruct2);
using RB_TREE_KEY_COMPARE = INTN (*)(const void* Key, const void* UserStruct);

constexpr UINT32 RB_TREE_RED = 0;
constexpr UINT32 RB_TREE_BLACK = 1;

struct RB_TREE_NODE {
  void* UserStruct;
  RB_TREE_NODE* Parent;
  RB_TREE_NODE* Left;
  RB_TREE_NODE* Right;
  UINT32 Color;
};

struct RB_TREE {
  RB_TREE_NODE* Root;
  RB_TREE_USER_COMPARE UserCompare;
  RB_TREE_KEY_COMPARE KeyCompare;
};

// A new empty collection in pool memory; NULL when the pool is exhausted.
RB_TREE* RbTreeInit(RB_TREE_USER_COMPARE UserCompare, RB_TREE_KEY_COMPARE KeyCompare);
// Frees the collection, which must be empty: remaining nodes are not freed.
void RbTreeUninit(RB_TREE* Tree);

void* RbTreeUserStruct(const RB_TREE_NODE* Node);
// Leftmost and rightmost nodes; NULL when empty.
RB_TREE_NODE* RbTreeMin(const RB_TREE* Tree);
RB_TREE_NODE* RbTreeMax(const RB_TREE* Tree);
// In-order neighbours; NULL at either end and for NULL.
RB_TREE_NODE* RbTreeNext(const RB_TREE_NODE* Node);
RB_TREE_NODE* RbTreePrev(const RB_TREE_NODE* Node);

// Stores UserStruct. When an equal structure is there already: EFI_ALREADY_STARTED, its node in *Node, and the
// collection unchanged. EFI_OUT_OF_RESOURCES when no node can be allocated (*Node untouched). Node may be NULL.
EFI_STATUS RbTreeInsert(RB_TREE* Tree, RB_TREE_NODE** Node, void* UserStruct);
// Removes and frees the node; its user structure goes to *UserStruct when that is given.
void RbTreeDelete(RB_TREE* Tree, RB_TREE_NODE* Node, void** UserStruct);

// Internal steps, and the self-check that a build-time switch runs after every change.
void RbTreeRotateLeft(RB_TREE_NODE* Pivot, RB_TREE_NODE** Root);
void RbTreeRotateRight(RB_TREE_NODE* Pivot, RB_TREE_NODE** Root);
BOOLEAN RbTreeIsBlack(const RB_TREE_NODE* Node);
// The black height below Node (NULL counts as 1), or 0 when two paths below it differ or a red node has a red
// child.
UINT32 RbTreeBlackHeight(const RB_TREE_NODE* Node);
// TRUE when the tree keeps every red-black rule and both traversals visit every node in comparator order.
BOOLEAN RbTreeValidate(const RB_TREE* Tree);
