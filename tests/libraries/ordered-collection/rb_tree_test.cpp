/*
 * Tests the ordered collection on plain ints, of which the tree stores only pointers. The
 * Collection fixture makes a tree on the fake boot services for each test, then empties and frees
 * it and checks that no allocation is left. RbTreeValidate and Height judge the shape, while
 * InOrder walks from the smallest node through RbTreeNext so that the content can be compared with
 * a sorted vector.
 */
#include "libraries/ordered-collection/rb_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/fake_boot_services.h"

namespace {

// Compares instead of subtracting, since the difference of two distant ints can overflow.
INTN CompareValues(const void* First, const void* Second) {
  const int A = *static_cast<const int*>(First), B = *static_cast<const int*>(Second);
  return A < B ? -1 : A > B ? 1 : 0;
}

// A lookup key is a plain int too, so both callbacks give the same order, as the tree needs.
INTN CompareKey(const void* Key, const void* Value) { return CompareValues(Key, Value); }

UINTN Height(const RB_TREE_NODE* Node) {
  return Node == nullptr ? 0 : 1 + std::max(Height(Node->Left), Height(Node->Right));
}

std::vector<int> InOrder(const RB_TREE* Tree) {
  std::vector<int> Values;
  for (RB_TREE_NODE* Node = RbTreeMin(Tree); Node != nullptr; Node = RbTreeNext(Node)) {
    Values.push_back(*static_cast<int*>(RbTreeUserStruct(Node)));
  }
  return Values;
}

struct Collection : ::testing::Test {
  FakeBootServices Services;
  // Has to follow Services: members are initialised in order of declaration, and RbTreeInit
  // allocates from the fake.
  RB_TREE* Tree = RbTreeInit(CompareValues, CompareKey);

  // The test body's ints are out of scope by now, so this loop must not read through a node's user
  // pointer.
  void TearDown() override {
    while (RB_TREE_NODE* Node = RbTreeMin(Tree)) RbTreeDelete(Tree, Node, nullptr);
    RbTreeUninit(Tree);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
};

}  // namespace

TEST_F(Collection, AscendingInsertsStayBalanced) {
  std::vector<int> Values(1023);
  for (int Index = 0; Index < 1023; Index++) Values[Index] = Index;
  for (int& Value : Values) ASSERT_EQ(RbTreeInsert(Tree, nullptr, &Value), EFI_SUCCESS);
  EXPECT_TRUE(RbTreeValidate(Tree));
  // 1023 values fill a perfect tree of height 10, whereas ascending inserts without rebalancing
  // would give a chain 1023 high.
  EXPECT_LE(Height(Tree->Root), 2u * 10) << "at most twice the height of a perfect tree";
  EXPECT_EQ(InOrder(Tree), Values);
  EXPECT_EQ(RbTreeNext(RbTreeMax(Tree)), nullptr);
  EXPECT_EQ(RbTreePrev(RbTreeMin(Tree)), nullptr);
  EXPECT_EQ(RbTreeNext(nullptr), nullptr);
}

TEST_F(Collection, AnEqualStructureIsRefusedWithTheNodeThatHoldsIt) {
  int First = 7, Again = 7;
  RB_TREE_NODE* Stored = nullptr;
  ASSERT_EQ(RbTreeInsert(Tree, &Stored, &First), EFI_SUCCESS);
  RB_TREE_NODE* Found = nullptr;
  EXPECT_EQ(RbTreeInsert(Tree, &Found, &Again), EFI_ALREADY_STARTED);
  EXPECT_EQ(Found, Stored);
  EXPECT_EQ(RbTreeUserStruct(Found), &First);
  EXPECT_EQ(Services.LiveBlocks(), 2u) << "the collection and one node";
}

TEST_F(Collection, AFailedAllocationLeavesTheCollectionAsItWas) {
  int Value = 1;
  // An address that no node can have, so a write to the output on failure would show.
  RB_TREE_NODE* Untouched = reinterpret_cast<RB_TREE_NODE*>(0x1);
  Services.AllocationsLeft = 0;
  EXPECT_EQ(RbTreeInsert(Tree, &Untouched, &Value), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Untouched, reinterpret_cast<RB_TREE_NODE*>(0x1));
  EXPECT_EQ(RbTreeMin(Tree), nullptr);
  Services.AllocationsLeft = -1;
}

TEST_F(Collection, DeletingKeepsOrderAndBalance) {
  // The root of a one-node collection.
  int Single = 5;
  RB_TREE_NODE* Node;
  ASSERT_EQ(RbTreeInsert(Tree, &Node, &Single), EFI_SUCCESS);
  void* Returned = nullptr;
  RbTreeDelete(Tree, Node, &Returned);
  EXPECT_EQ(Returned, &Single);
  EXPECT_EQ(RbTreeMin(Tree), nullptr);

  // A node with two children whose successor is its own right child.
  int Three[] = {2, 1, 3};
  RB_TREE_NODE* Middle;
  RbTreeInsert(Tree, &Middle, &Three[0]);
  RbTreeInsert(Tree, nullptr, &Three[1]);
  RbTreeInsert(Tree, nullptr, &Three[2]);
  // Confirms the shape this case depends on before the node is deleted.
  ASSERT_EQ(Middle->Right->UserStruct, &Three[2]);
  RbTreeDelete(Tree, Middle, nullptr);
  EXPECT_TRUE(RbTreeValidate(Tree));
  EXPECT_EQ(InOrder(Tree), (std::vector<int>{1, 3}));

  // Random inserts and deletes against a sorted reference.
  std::mt19937 Random(2024);
  std::vector<int> Pool(600);
  for (int Index = 0; Index < 600; Index++) Pool[Index] = Index * 3;
  std::shuffle(Pool.begin(), Pool.end(), Random);
  for (int& Value : Pool) RbTreeInsert(Tree, nullptr, &Value);
  // 1 and 3 are still stored from the step above. 3 is in Pool as well, so its second insert is
  // refused and std::unique drops it from the reference.
  std::vector<int> Expected = {1, 3};
  Expected.insert(Expected.end(), Pool.begin(), Pool.end());
  std::sort(Expected.begin(), Expected.end());
  Expected.erase(std::unique(Expected.begin(), Expected.end()), Expected.end());
  for (int Round = 0; Round < 400; Round++) {
    RB_TREE_NODE* Victim = RbTreeMin(Tree);
    // The step count stays below the number of stored values, so the walk cannot run off the end.
    for (UINTN Step = Random() % (Expected.size()); Step > 0; Step--) Victim = RbTreeNext(Victim);
    // Read before the delete, after which the node is gone.
    const int Value = *static_cast<int*>(RbTreeUserStruct(Victim));
    RbTreeDelete(Tree, Victim, nullptr);
    Expected.erase(std::find(Expected.begin(), Expected.end(), Value));
    ASSERT_TRUE(RbTreeValidate(Tree)) << "after deleting " << Value;
  }
  EXPECT_EQ(InOrder(Tree), Expected);
}
