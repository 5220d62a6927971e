/*
 * Checks CompareValues over one table of operand pairs, operators and expected answers. The kind
 * of the left operand A picks the comparison and B is converted to that kind, so the two operands
 * cannot be swapped freely: text "05" differs from 5, while 5 equals text "5". The rows are
 * grouped by the kind of A, with kinds that have no comparison and unknown operators at the end.
 */
#include "elements/If_arg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

struct TCompareRow {
  TData A;
  TData B;
  // A plain byte, so that rows can also pass values such as 6 and 200 that are no known operator;
  // those must answer false even for equal operands.
  std::uint8_t Op;
  bool Expected;
  // Names the relation under test, not its outcome: "5 > 6" stands beside an Expected of false. It
  // is printed on failure, where the two bools alone would not tell which row broke.
  std::string What;
};

TEST(CompareValues, OperatorTable) {
  TData array;
  MakeArray(array, nullptr);
  // Equality and order follow different rules for texts. "abc" and "ABC" are not Equal, yet
  // LessOrEqual and GreaterOrEqual both hold, because ordering folds a-z to A-Z. The fold goes to
  // upper case: "_" is 0x5F, above "A" (0x41) but below "a" (0x61), so "_" orders after "a".
  const std::vector<TCompareRow> rows = {
      // NULL matches only NULL, whatever the operator.
      {Null(), Null(), Equal, true, "NULL = NULL"},
      {Null(), Null(), Less, true, "NULL < NULL still true"},
      {Null(), Null(), NotEqual, true, "NULL <> NULL still true"},
      {Null(), Str(""), Equal, false, "NULL against empty text"},
      {Null(), Int(0), NotEqual, false, "NULL against 0, even NotEqual"},
      // Integers: B is converted with ToInt.
      {Int(5), Int(5), Equal, true, "5 = 5"},
      {Int(5), Str("5"), Equal, true, "5 = text 5"},
      {Int(12), Str("12ab"), Equal, true, "12 = text 12ab"},
      {Int(5), Real(5.4), Equal, true, "5 = real 5.4 rounded"},
      {Int(5), Int(6), Less, true, "5 < 6"},
      {Int(5), Int(6), Greater, false, "5 > 6"},
      {Int(5), Int(5), LessOrEqual, true, "5 <= 5"},
      {Int(-1), Int(5), GreaterOrEqual, false, "-1 >= 5"},
      {Int(5), Int(6), NotEqual, true, "5 <> 6"},
      {Int(0), Null(), Equal, true, "0 = NULL"},
      // Texts: B is converted with ToText; equality exact, order free of a-z case.
      {Str("5"), Int(5), Equal, true, "text 5 = 5"},
      {Str("05"), Int(5), Equal, false, "text 05 <> 5"},
      {Str("0.5"), Real(0.5), Equal, true, "text 0.5 = real 0.5"},
      {Str(""), Null(), Equal, true, "empty text = NULL"},
      {Str("abc"), Str("ABC"), Equal, false, "abc = ABC"},
      {Str("abc"), Str("ABC"), NotEqual, true, "abc <> ABC"},
      {Str("abc"), Str("ABC"), Less, false, "abc < ABC"},
      {Str("abc"), Str("ABC"), Greater, false, "abc > ABC"},
      {Str("abc"), Str("ABC"), LessOrEqual, true, "abc <= ABC"},
      {Str("abc"), Str("ABC"), GreaterOrEqual, true, "abc >= ABC"},
      {Str("b"), Str("A"), Greater, true, "b > A"},
      {Str("_"), Str("a"), Less, false, "_ < a: a orders as A"},
      {Str("_"), Str("a"), Greater, true, "_ > a"},
      {Str("ab"), Str("abc"), Less, true, "prefix orders first"},
      {Str("\xE0"), Str("\xC0"), Greater, true, "bytes above 127 keep their case"},
      {Str("\xE0"), Str("\xC0"), LessOrEqual, false, "bytes above 127 are not folded"},
      {Str(std::string("a\0b", 3)), Str("a"), Equal, false, "zero byte counts in equality"},
      // Reals: B is converted with ToReal.
      {Real(5.0), Int(5), Equal, true, "5.0 = 5"},
      {Real(2.5), Str("3"), Less, true, "2.5 < text 3"},
      {Real(0), Null(), Equal, true, "0.0 = NULL"},
      {Real(std::nan("")), Real(std::nan("")), Equal, false, "NaN matches nothing"},
      {Real(std::nan("")), Real(1), NotEqual, true, "NaN differs"},
      // Kinds without a comparison, and unknown operators.
      {array, array, Equal, false, "Array never matches"},
      {Break(), Break(), Equal, false, "Break never matches"},
      {Int(5), Int(5), 6, false, "unknown operator"},
      {Str("a"), Str("a"), 200, false, "unknown operator on texts"},
  };
  for (const TCompareRow& row : rows) {
    EXPECT_EQ(CompareValues(row.A, row.B, row.Op), row.Expected) << row.What;
  }
}

}  // namespace
}  // namespace dorvane
