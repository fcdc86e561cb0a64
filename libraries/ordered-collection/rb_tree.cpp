// The red-black tree behind the ordered collection.
#include "libraries/ordered-collection/rb_tree.h"

#include "foundation/memory/pool.h"

namespace {

// The self-check walks the whole tree after every change: for debugging only.
constexpr bool SELF_CHECK = false;

void SelfCheck(const RB_TREE* Tree) {
  if constexpr (SELF_CHECK) {
    if (!RbTreeValidate(Tree)) __builtin_trap();
  }
}

// Puts Replacement where Node hangs under its parent (or at the root).
void Transplant(RB_TREE* Tree, RB_TREE_NODE* Node, RB_TREE_NODE* Replacement) {
  RB_TREE_NODE* Parent = Node->Parent;
  if (Parent == nullptr) {
    Tree->Root = Replacement;
  } else if (Parent->Left == Node) {
    Parent->Left = Replacement;
  } else {
    Parent->Right = Replacement;
  }
  if (Replacement != nullptr) Replacement->Parent = Parent;
}

RB_TREE_NODE* Leftmost(RB_TREE_NODE* Node) {
  while (Node->Left != nullptr) Node = Node->Left;
  return Node;
}

RB_TREE_NODE* Rightmost(RB_TREE_NODE* Node) {
  while (Node->Right != nullptr) Node = Node->Right;
  return Node;
}

void InsertRepair(RB_TREE* Tree, RB_TREE_NODE* Node) {
  while (Node != Tree->Root && Node->Parent->Color == RB_TREE_RED) {
    RB_TREE_NODE* Parent = Node->Parent;
    RB_TREE_NODE* Grandparent = Parent->Parent;
    const bool ParentIsLeft = Grandparent->Left == Parent;
    RB_TREE_NODE* Uncle = ParentIsLeft ? Grandparent->Right : Grandparent->Left;
    if (!RbTreeIsBlack(Uncle)) {
      Parent->Color = RB_TREE_BLACK;
      Uncle->Color = RB_TREE_BLACK;
      Grandparent->Color = RB_TREE_RED;
      Node = Grandparent;
      continue;
    }
    // An inner child first turns outward, so that one rotation of the grandparent balances the three.
    if (ParentIsLeft && Node == Parent->Right) {
      RbTreeRotateLeft(Parent, &Tree->Root);
      Node = Parent;
      Parent = Node->Parent;
    } else if (!ParentIsLeft && Node == Parent->Left) {
      RbTreeRotateRight(Parent, &Tree->Root);
      Node = Parent;
      Parent = Node->Parent;
    }
    Parent->Color = RB_TREE_BLACK;
    Grandparent->Color = RB_TREE_RED;
    if (ParentIsLeft) {
      RbTreeRotateRight(Grandparent, &Tree->Root);
    } else {
      RbTreeRotateLeft(Grandparent, &Tree->Root);
    }
  }
  Tree->Root->Color = RB_TREE_BLACK;
}

// Child took the place of a removed black node below Parent: that side lacks one black.
void DeleteRepair(RB_TREE* Tree, RB_TREE_NODE* Child, RB_TREE_NODE* Parent) {
  while (Child != Tree->Root && RbTreeIsBlack(Child)) {
    const bool ChildIsLeft = Parent->Left == Child;
    RB_TREE_NODE* Sibling = ChildIsLeft ? Parent->Right : Parent->Left;
    if (!RbTreeIsBlack(Sibling)) {
      Sibling->Color = RB_TREE_BLACK;
      Parent->Color = RB_TREE_RED;
      if (ChildIsLeft) {
        RbTreeRotateLeft(Parent, &Tree->Root);
        Sibling = Parent->Right;
      } else {
        RbTreeRotateRight(Parent, &Tree->Root);
        Sibling = Parent->Left;
      }
    }
    // A doubly black child always has a sibling: the black heights of both sides are equal and not zero.
    RB_TREE_NODE* Near = ChildIsLeft ? Sibling->Left : Sibling->Right;  // NOLINT(clang-analyzer-core.NullDereference)
    RB_TREE_NODE* Far = ChildIsLeft ? Sibling->Right : Sibling->Left;
    if (RbTreeIsBlack(Near) && RbTreeIsBlack(Far)) {
      Sibling->Color = RB_TREE_RED;
      Child = Parent;
      Parent = Child->Parent;
      continue;
    }
    if (RbTreeIsBlack(Far)) {
      Near->Color = RB_TREE_BLACK;
      Sibling->Color = RB_TREE_RED;
      if (ChildIsLeft) {
        RbTreeRotateRight(Sibling, &Tree->Root);
        Sibling = Parent->Right;
      } else {
        RbTreeRotateLeft(Sibling, &Tree->Root);
        Sibling = Parent->Left;
      }
      Far = ChildIsLeft ? Sibling->Right : Sibling->Left;
    }
    Sibling->Color = Parent->Color;
    Parent->Color = RB_TREE_BLACK;
    Far->Color = RB_TREE_BLACK;
    if (ChildIsLeft) {
      RbTreeRotateLeft(Parent, &Tree->Root);
    } else {
      RbTreeRotateRight(Parent, &Tree->Root);
    }
    Child = Tree->Root;
  }
  if (Child != nullptr) Child->Color = RB_TREE_BLACK;
}

}  // namespace

RB_TREE* RbTreeInit(RB_TREE_USER_COMPARE UserCompare, RB_TREE_KEY_COMPARE KeyCompare) {
  auto* Tree = static_cast<RB_TREE*>(PoolAlloc(sizeof(RB_TREE)));
  if (Tree == nullptr) return nullptr;
  *Tree = {.Root = nullptr, .UserCompare = UserCompare, .KeyCompare = KeyCompare};
  return Tree;
}

void RbTreeUninit(RB_TREE* Tree) { PoolFree(Tree); }

void* RbTreeUserStruct(const RB_TREE_NODE* Node) { return Node->UserStruct; }

RB_TREE_NODE* RbTreeMin(const RB_TREE* Tree) { return Tree->Root != nullptr ? Leftmost(Tree->Root) : nullptr; }

RB_TREE_NODE* RbTreeMax(const RB_TREE* Tree) { return Tree->Root != nullptr ? Rightmost(Tree->Root) : nullptr; }

RB_TREE_NODE* RbTreeNext(const RB_TREE_NODE* Node) {
  if (Node == nullptr) return nullptr;
  if (Node->Right != nullptr) return Leftmost(Node->Right);
  const RB_TREE_NODE* Child = Node;
  RB_TREE_NODE* Parent = Node->Parent;
  while (Parent != nullptr && Parent->Right == Child) {
    Child = Parent;
    Parent = Parent->Parent;
  }
  return Parent;
}

RB_TREE_NODE* RbTreePrev(const RB_TREE_NODE* Node) {
  if (Node == nullptr) return nullptr;
  if (Node->Left != nullptr) return Rightmost(Node->Left);
  const RB_TREE_NODE* Child = Node;
  RB_TREE_NODE* Parent = Node->Parent;
  while (Parent != nullptr && Parent->Left == Child) {
    Child = Parent;
    Parent = Parent->Parent;
  }
  return Parent;
}

EFI_STATUS RbTreeInsert(RB_TREE* Tree, RB_TREE_NODE** Node, void* UserStruct) {
  RB_TREE_NODE* Parent = nullptr;
  INTN Order = 0;
  for (RB_TREE_NODE* Walk = Tree->Root; Walk != nullptr; Walk = Order < 0 ? Walk->Left : Walk->Right) {
    Order = Tree->UserCompare(UserStruct, Walk->UserStruct);
    if (Order == 0) {
      if (Node != nullptr) *Node = Walk;
      return EFI_ALREADY_STARTED;
    }
    Parent = Walk;
  }

  auto* Fresh = static_cast<RB_TREE_NODE*>(PoolAlloc(sizeof(RB_TREE_NODE)));
  if (Fresh == nullptr) return EFI_OUT_OF_RESOURCES;
  *Fresh = {.UserStruct = UserStruct, .Parent = Parent, .Left = nullptr, .Right = nullptr, .Color = RB_TREE_RED};
  if (Node != nullptr) *Node = Fresh;
  if (Parent == nullptr) {
    Tree->Root = Fresh;
  } else if (Order < 0) {
    Parent->Left = Fresh;
  } else {
    Parent->Right = Fresh;
  }
  InsertRepair(Tree, Fresh);
  SelfCheck(Tree);
  return EFI_SUCCESS;
}

void RbTreeDelete(RB_TREE* Tree, RB_TREE_NODE* Node, void** UserStruct) {
  RB_TREE_NODE* Child;
  RB_TREE_NODE* ChildParent;
  UINT32 RemovedColor = Node->Color;
  if (Node->Left == nullptr || Node->Right == nullptr) {
    Child = Node->Left != nullptr ? Node->Left : Node->Right;
    ChildParent = Node->Parent;
    Transplant(Tree, Node, Child);
  } else {
    // The in-order successor takes the node's place and colour; its right child takes the successor's place.
    RB_TREE_NODE* Successor = Leftmost(Node->Right);
    RemovedColor = Successor->Color;
    Child = Successor->Right;
    if (Successor->Parent == Node) {
      ChildParent = Successor;
    } else {
      ChildParent = Successor->Parent;
      Transplant(Tree, Successor, Child);
      Successor->Right = Node->Right;
      Successor->Right->Parent = Successor;
    }
    Transplant(Tree, Node, Successor);
    Successor->Left = Node->Left;
    Successor->Left->Parent = Successor;
    Successor->Color = Node->Color;
  }

  if (UserStruct != nullptr) *UserStruct = Node->UserStruct;
  PoolFree(Node);
  if (RemovedColor == RB_TREE_BLACK) DeleteRepair(Tree, Child, ChildParent);
  SelfCheck(Tree);
}

void RbTreeRotateLeft(RB_TREE_NODE* Pivot, RB_TREE_NODE** Root) {
  RB_TREE_NODE* Riser = Pivot->Right;
  Pivot->Right = Riser->Left;
  if (Riser->Left != nullptr) Riser->Left->Parent = Pivot;
  Riser->Parent = Pivot->Parent;
  if (Pivot->Parent == nullptr) {
    *Root = Riser;
  } else if (Pivot->Parent->Left == Pivot) {
    Pivot->Parent->Left = Riser;
  } else {
    Pivot->Parent->Right = Riser;
  }
  Riser->Left = Pivot;
  Pivot->Parent = Riser;
}

void RbTreeRotateRight(RB_TREE_NODE* Pivot, RB_TREE_NODE** Root) {
  RB_TREE_NODE* Riser = Pivot->Left;
  Pivot->Left = Riser->Right;
  if (Riser->Right != nullptr) Riser->Right->Parent = Pivot;
  Riser->Parent = Pivot->Parent;
  if (Pivot->Parent == nullptr) {
    *Root = Riser;
  } else if (Pivot->Parent->Right == Pivot) {
    Pivot->Parent->Right = Riser;
  } else {
    Pivot->Parent->Left = Riser;
  }
  Riser->Right = Pivot;
  Pivot->Parent = Riser;
}

BOOLEAN RbTreeIsBlack(const RB_TREE_NODE* Node) { return Node == nullptr || Node->Color == RB_TREE_BLACK; }

UINT32 RbTreeBlackHeight(const RB_TREE_NODE* Node) {
  if (Node == nullptr) return 1;
  if (!RbTreeIsBlack(Node) && (!RbTreeIsBlack(Node->Left) || !RbTreeIsBlack(Node->Right))) return 0;
  const UINT32 Left = RbTreeBlackHeight(Node->Left);
  const UINT32 Right = RbTreeBlackHeight(Node->Right);
  if (Left == 0 || Left != Right) return 0;
  return Left + (RbTreeIsBlack(Node) ? 1 : 0);
}

BOOLEAN RbTreeValidate(const RB_TREE* Tree) {
  if (Tree->Root == nullptr) return TRUE;
  if (!RbTreeIsBlack(Tree->Root) || Tree->Root->Parent != nullptr || RbTreeBlackHeight(Tree->Root) == 0) {
    return FALSE;
  }
  UINTN Forward = 0, Backward = 0;
  for (const RB_TREE_NODE* Node = RbTreeMin(Tree); Node != nullptr; Node = RbTreeNext(Node)) {
    const RB_TREE_NODE* Next = RbTreeNext(Node);
    if (Next != nullptr && Tree->UserCompare(Node->UserStruct, Next->UserStruct) >= 0) return FALSE;
    Forward++;
  }
  for (const RB_TREE_NODE* Node = RbTreeMax(Tree); Node != nullptr; Node = RbTreePrev(Node)) Backward++;
  return Forward == Backward;
}
