// Evaluates the postfix IFR expressions of conditions over the question values the browser holds.
#include "firmware-core/browser/form_model.h"
#include "foundation/memory/memory.h"

namespace {
// Decides whether the conditions and checks attached to forms, statements and options hold.
// ConditionHolds and QuestionFailedCheck pick the expressions of the wanted kind and pass each to
// ExpressionIsTrue, which runs it on a fresh Evaluator. Operands are pushed as 64-bit unsigned
// numbers, operators replace them with their result, and the one value left at the end is the
// answer. Any error sets Failed, which is never cleared during a run and makes the whole
// expression false.
constexpr UINTN STACK_DEPTH = 32;

// Push and Pop do not report errors to their caller: overflow drops the value, underflow yields 0,
// and both set Failed, which Run tests before each opcode and at the end.
struct Evaluator {
  BROWSER_FORM_SET* Set;
  UINT64 Stack[STACK_DEPTH];
  UINTN Depth = 0;
  BOOLEAN Failed = FALSE;

  void Push(UINT64 Value) {
    if (Depth == STACK_DEPTH) {
      Failed = TRUE;
      return;
    }
    Stack[Depth++] = Value;
  }
  UINT64 Pop() {
    if (Depth == 0) {
      Failed = TRUE;
      return 0;
    }
    return Stack[--Depth];
  }
  UINT64 Question(UINT16 Id) {
    // An unknown question fails the whole expression instead of counting as 0. Otherwise a negated
    // test of a missing question would come out true.
    BROWSER_STATEMENT* Found = FormSetFindQuestion(Set, Id);
    if (!Found) Failed = TRUE;
    return Found ? QuestionNumber(Set, Found) : 0;
  }

  void Binary(UINT8 Op) {
    // The right operand was pushed last, so it comes off first: 7, 2, subtract gives 5. Arithmetic
    // is unsigned, so 2 minus 7 wraps to a huge number.
    const UINT64 Right = Pop();
    const UINT64 Left = Pop();
    UINT64 Result = 0;
    switch (Op) {
      case EFI_IFR_AND_OP: Result = Left && Right; break;
      case EFI_IFR_OR_OP: Result = Left || Right; break;
      case EFI_IFR_EQUAL_OP: Result = Left == Right; break;
      case EFI_IFR_NOT_EQUAL_OP: Result = Left != Right; break;
      case EFI_IFR_GREATER_THAN_OP: Result = Left > Right; break;
      case EFI_IFR_GREATER_EQUAL_OP: Result = Left >= Right; break;
      case EFI_IFR_LESS_THAN_OP: Result = Left < Right; break;
      case EFI_IFR_LESS_EQUAL_OP: Result = Left <= Right; break;
      case EFI_IFR_BITWISE_AND_OP: Result = Left & Right; break;
      case EFI_IFR_BITWISE_OR_OP: Result = Left | Right; break;
      // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts give 0
      // explicitly.
      case EFI_IFR_SHIFT_LEFT_OP: Result = Right < 64 ? Left << Right : 0; break;
      case EFI_IFR_SHIFT_RIGHT_OP: Result = Right < 64 ? Left >> Right : 0; break;
      case EFI_IFR_ADD_OP: Result = Left + Right; break;
      case EFI_IFR_SUBTRACT_OP: Result = Left - Right; break;
      case EFI_IFR_MULTIPLY_OP: Result = Left * Right; break;
      case EFI_IFR_DIVIDE_OP:
      case EFI_IFR_MODULO_OP:
        // Division by zero would fault the processor. The 0 pushed afterwards does not matter, as
        // Failed already decides the result.
        if (Right == 0) {
          Failed = TRUE;
          break;
        }
        Result = Op == EFI_IFR_DIVIDE_OP ? Left / Right : Left % Right;
        break;
      // Opcodes that neither Run nor this switch knows end up here and fail the expression.
      default: Failed = TRUE; break;
    }
    Push(Result);
  }

  BOOLEAN Run(const UINT8* Expression, UINTN Size) {
    UINTN At = 0;
    while (At + 2 <= Size && !Failed) {
      const UINT8* Op = Expression + At;
      // The low 7 bits are the length of the whole opcode, header included; the top bit is the
      // scope flag. A length below 2 could not cover the header and might stall the loop.
      const UINTN Length = Op[1] & 0x7F;
      if (Length < 2 || Length > Size - At) return FALSE;
      At += Length;
      switch (Op[0]) {
        case EFI_IFR_EQ_ID_VAL_OP:
          if (Length < 6) return FALSE;
          Push(Question(MemReadUnaligned16(Op + 2)) == MemReadUnaligned16(Op + 4));
          break;
        case EFI_IFR_EQ_ID_ID_OP:
          if (Length < 6) return FALSE;
          Push(Question(MemReadUnaligned16(Op + 2)) == Question(MemReadUnaligned16(Op + 4)));
          break;
        case EFI_IFR_EQ_ID_VAL_LIST_OP: {
          if (Length < 6) return FALSE;
          const UINT64 Value = Question(MemReadUnaligned16(Op + 2));
          const UINTN Count = MemReadUnaligned16(Op + 4);
          // The list is checked against the opcode's own length: 3 values need 6 + 6 = 12 bytes.
          if (6 + 2 * Count > Length) return FALSE;
          UINT64 Found = 0;
          for (UINTN Index = 0; Index < Count; ++Index) Found |= Value == MemReadUnaligned16(Op + 6 + 2 * Index);
          Push(Found);
          break;
        }
        case EFI_IFR_QUESTION_REF1_OP:
          if (Length < 4) return FALSE;
          Push(Question(MemReadUnaligned16(Op + 2)));
          break;
        case EFI_IFR_UINT8_OP:
        case EFI_IFR_UINT16_OP:
        case EFI_IFR_UINT32_OP:
        case EFI_IFR_UINT64_OP: {
          // The four opcodes are numbered consecutively, so their distance from UINT8 gives 1, 2,
          // 4 or 8 bytes. Copying into a zeroed value extends it correctly on a little-endian
          // processor.
          const UINTN Bytes = UINTN{1} << (Op[0] - EFI_IFR_UINT8_OP);
          if (Length < 2 + Bytes) return FALSE;
          UINT64 Value = 0;
          MemCopy(&Value, Op + 2, Bytes);
          Push(Value);
          break;
        }
        case EFI_IFR_TRUE_OP:
        case EFI_IFR_ONE_OP: Push(1); break;
        case EFI_IFR_FALSE_OP:
        case EFI_IFR_ZERO_OP: Push(0); break;
        case EFI_IFR_ONES_OP: Push(~UINT64{0}); break;
        case EFI_IFR_NOT_OP: Push(!Pop()); break;
        case EFI_IFR_BITWISE_NOT_OP: Push(~Pop()); break;
        case EFI_IFR_TO_BOOLEAN_OP: Push(Pop() != 0); break;
        // Stack values are already unsigned numbers, so there is nothing to convert.
        case EFI_IFR_TO_UINT_OP: break;
        case EFI_IFR_DUP_OP: {
          const UINT64 Top = Pop();
          Push(Top);
          Push(Top);
          break;
        }
        case EFI_IFR_CONDITIONAL_OP: {
          // The top of the stack is the value for a false condition, below it the value for a true
          // one, and the condition itself lies deepest.
          const UINT64 Low = Pop();
          const UINT64 High = Pop();
          Push(Pop() ? High : Low);
          break;
        }
        default: Binary(Op[0]); break;
      }
    }
    // Exactly one value must remain. An empty expression leaves none and is false, as is one with
    // operands left over.
    return !Failed && Depth == 1 && Stack[0] != 0;
  }
};
}  // namespace

BOOLEAN ExpressionIsTrue(BROWSER_FORM_SET* FormSet, const UINT8* Expression, UINTN Size) {
  Evaluator Machine{FormSet};
  return Machine.Run(Expression, Size);
}

// Walks from the innermost condition outwards, so an enclosing condition also applies to what is
// nested in it. Conditions of other kinds are stepped over, but their outer ones are still tested.
// Without a condition the answer is FALSE.
BOOLEAN ConditionHolds(BROWSER_FORM_SET* FormSet, const BROWSER_CONDITION* Condition, CONDITION_KIND Kind) {
  for (; Condition; Condition = Condition->Outer) {
    if (Condition->Kind == Kind && ExpressionIsTrue(FormSet, Condition->Expression, Condition->ExpressionSize))
      return TRUE;
  }
  return FALSE;
}

const BROWSER_CHECK* QuestionFailedCheck(BROWSER_FORM_SET* FormSet, BROWSER_STATEMENT* Question, UINT8 Kind) {
  for (LIST_LINK* Link = ListFirst(&Question->Checks); !ListIsHead(&Question->Checks, Link);
       Link = ListNext(&Question->Checks, Link)) {
    // The cast relies on Link being the first member of BROWSER_CHECK. The returned check still
    // belongs to the question's list.
    const auto* Check = reinterpret_cast<const BROWSER_CHECK*>(Link);
    if (Check->Kind == Kind && ExpressionIsTrue(FormSet, Check->Expression, Check->ExpressionSize)) return Check;
  }
  return nullptr;
}
