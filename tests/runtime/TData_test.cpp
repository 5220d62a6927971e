/*
 * Checks how one tagged value is converted to text, integer, index and real, and how values linked
 * through Next are appended, copied, cut, walked and released. The conversion tests run tables of
 * inputs and, for null, array and break values, pass one whose other fields are filled, so that
 * Kind alone may decide the result. The chain tests build a source with StrChain, run an
 * operation, then compare contents through ChainTexts and the identity of records through
 * ChainRecords. Several look at the source again afterwards, because a copied head shares its tail
 * through shared pointers and a careless operation would change both chains.
 */
#include "runtime/TData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;
using Texts = std::vector<Bytes>;

// A value of the given kind that still carries leftovers of other kinds,
// so that a conversion reading the wrong field shows.
TData WithLeftovers(std::uint8_t kind) {
  // The three leftovers are different numbers, so a failing check also tells which field was read:
  // 42, 17 or 3.
  TData value;
  value.Kind = kind;
  value.IntValue = 42;
  value.StrValue = "17";
  value.RealValue = 3.0;
  return value;
}

struct RealTextCase {
  double number;
  const char* text;
};

TEST(RealToText, FifteenSignificantDigitsNoExponent) {
  // Digits after the fifteenth are rounded away and filled with zeros: 123456789012345678 gives
  // 123456789012346 followed by 000. The rows around 999999999999995 pin where a fifteen-digit
  // whole number is carried up to 1000000000000000, while 999999999999994 keeps its digits.
  const RealTextCase cases[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100, "100"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {0.00001, "0.00001"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012346000"},
      {1.23456789012345678, "1.23456789012346"},
      {0.000123456789012345678, "0.000123456789012346"},
      {999999999999999.0, "1000000000000000"},
      {999999999999995.0, "1000000000000000"},
      {999999999999994.0, "999999999999994"},
      {123456789012345.0, "123456789012345"},
      {0, "0"},
      {-0.5, "-0.5"},
      {12, "12"},
      {-12.25, "-12.25"},
      {5e12, "5000000000000"},
      {4999999999999.0, "4999999999999"},
      {1e13, "10000000000000"},
      {1e15, "1000000000000000"},
      {2.5e-7, "0.00000025"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealToText(c.number), c.text) << "number " << c.number;
    EXPECT_EQ(ToText(Real(c.number)), c.text) << "number " << c.number;
  }
}

TEST(RealToText, NegativeZeroFromALoneMinusIsZero) {
  const double negativeZero = ToReal(Str("-"));
  EXPECT_EQ(negativeZero, 0.0);
  // Negative zero compares equal to 0.0, so only the sign bit shows that the minus reached the
  // result. The text form must drop that sign again.
  EXPECT_TRUE(std::signbit(negativeZero));
  EXPECT_EQ(RealToText(negativeZero), "0");
}

TEST(RealToText, ExtremeValuesGiveOrderlyTexts) {
  // Texts such as 1e400 overflow the double range; they must not hang or misbehave.
  const RealTextCase cases[] = {
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(RealToText(c.number), c.text);

  const Bytes largest = RealToText(std::numeric_limits<double>::max());
  // The largest double is about 1.797e308, which takes 309 digits without an exponent. Its first
  // fifteen digits round to 179769313486232 and zeros fill the rest, hence the 0 that ends the
  // sixteen compared characters.
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 16), "1797693134862320");
  const Bytes smallest = RealToText(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(smallest.substr(0, 4), "0.00");
  // The smallest positive double is about 4.94e-324. Its fifteen significant digits must still
  // stand at the very end, after more than three hundred zeros.
  EXPECT_EQ(smallest.substr(smallest.size() - 15), "494065645841247");
}

TEST(ToText, EachKind) {
  // The smallest integer has no positive counterpart in 32 bits, so a conversion that simply
  // negates and then prints digits would fail here.
  EXPECT_EQ(ToText(Int(std::numeric_limits<std::int32_t>::min())), "-2147483648");
  EXPECT_EQ(ToText(Int(0)), "0");
  EXPECT_EQ(ToText(Int(-7)), "-7");
  EXPECT_EQ(ToText(Str(Bytes("a\0b", 3))), Bytes("a\0b", 3));
  for (std::uint8_t kind : {std::uint8_t{kNull}, std::uint8_t{kArray}, std::uint8_t{kBreak}}) {
    EXPECT_EQ(ToText(WithLeftovers(kind)), "") << KindNames[kind];
  }
}

struct TextNumberCase {
  const char* text;
  std::int32_t number;
};

TEST(ToInt, TextsReadAsWrappingDecimal) {
  // One sign is accepted, then digits are read up to the first other byte, so a leading space or a
  // second sign gives 0. The value wraps at 32 bits: 4294967297 is 2^32 + 1 and gives 1, and
  // 2147483648 is 2^31 and gives the smallest integer.
  const TextNumberCase cases[] = {
      {"", 0},
      {"+7", 7},
      {"-7", -7},
      {" 5", 0},
      {"12ab", 12},
      {"4294967297", 1},
      {"2147483648", -2147483648},
      {"-", 0},
      {"+", 0},
      {"--5", 0},
      {"007", 7},
      {"-2147483648", -2147483648},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToInt(Str(c.text)), c.number) << '"' << c.text << '"';
    EXPECT_EQ(TextToInt(c.text), c.number) << '"' << c.text << '"';
  }
}

TEST(ToInt, RealsRoundHalfToEvenAndOtherKinds) {
  // A half goes to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. A real far outside the
  // integer range, such as 1e300, gives 0, as NaN does below.
  const std::pair<double, std::int32_t> reals[] = {{2.5, 2},    {3.5, 4},  {-2.5, -2}, {-3.5, -4},
                                                   {2.4999, 2}, {-0.5, 0}, {1e300, 0}};
  for (const auto& [number, expected] : reals) EXPECT_EQ(ToInt(Real(number)), expected) << number;
  EXPECT_EQ(ToInt(Real(std::numeric_limits<double>::quiet_NaN())), 0);
  EXPECT_EQ(ToInt(Int(-9)), -9);
  for (std::uint8_t kind : {std::uint8_t{kNull}, std::uint8_t{kArray}, std::uint8_t{kBreak}}) {
    EXPECT_EQ(ToInt(WithLeftovers(kind)), 0) << KindNames[kind];
  }
}

TEST(ToIndex, StrictIndexReading) {
  // Text that is no index gives -1 where ToInt would give 0, which keeps it apart from the index
  // 0. A plus sign, a leading space and "-0" are refused, yet "-3" is read, and bytes after the
  // leading digits are ignored, as in "7z".
  const TextNumberCase texts[] = {
      {"", -1},   {"abc", -1}, {"0", 0},  {"0abc", 0}, {"0x", 0},  {"-0", -1},
      {"+0", -1}, {"007", 7},  {"7z", 7}, {"-3", -3},  {" 1", -1},
  };
  for (const auto& c : texts) EXPECT_EQ(ToIndex(Str(c.text)), c.number) << '"' << c.text << '"';
  EXPECT_EQ(ToIndex(Int(-5)), -5);
  EXPECT_EQ(ToIndex(Real(2.5)), 2);
  for (std::uint8_t kind : {std::uint8_t{kNull}, std::uint8_t{kArray}, std::uint8_t{kBreak}}) {
    EXPECT_EQ(ToIndex(WithLeftovers(kind)), -1) << KindNames[kind];
  }
}

TEST(ToReal, TextScan) {
  // This scan is looser than ToInt: the comma in "1,5" is passed over, which gives 15, spaces are
  // ignored and a repeated minus still means one minus. A second point ends the number, and an
  // exponent mark without digits counts for nothing. In "0e400" a zero times an overflowed power
  // of ten would be NaN, so 0 is demanded.
  const std::pair<const char*, double> cases[] = {
      {"", 0},     {"1,5", 15},      {"1.5.7", 1.5}, {"2e3", 2000}, {"2e-1", 0.2},
      {"+5", 5},   {" 2.5 ", 2.5},   {"12ab", 12},   {"abc", 0},    {"1e", 1},
      {"--5", -5}, {"-1.25", -1.25}, {"1E2", 100},   {".5", 0.5},   {"0e400", 0},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_DOUBLE_EQ(ToReal(Str(text)), number) << '"' << text << '"';
    EXPECT_DOUBLE_EQ(TextToReal(text), number) << '"' << text << '"';
  }
  // Each fraction digit is weighted by a running scale kept as a double.
  EXPECT_EQ(TextToReal("0.3"), 0.1 * 3);
  EXPECT_EQ(TextToReal("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToReal("1e-400"), 0.0);
  // Four hundred nines overflow to infinity and a scale of 1e-400 underflows to zero. Multiplying
  // the two would give NaN, which the conversion must not return.
  EXPECT_FALSE(std::isnan(TextToReal(Bytes(400, '9') + "e-400")));
}

TEST(ToReal, OtherKinds) {
  EXPECT_EQ(ToReal(Int(-3)), -3.0);
  EXPECT_EQ(ToReal(Real(0.25)), 0.25);
  for (std::uint8_t kind : {std::uint8_t{kNull}, std::uint8_t{kArray}, std::uint8_t{kBreak}}) {
    EXPECT_EQ(ToReal(WithLeftovers(kind)), 0.0) << KindNames[kind];
  }
}

TEST(TData, ConstructorsClearLinksAndKeepOtherFields) {
  TData value = StrChain({"a", "b"});
  const TLink link;
  value.ForwardLink = &link;
  // Filling a value again must cut both links, or an integer would drag the old chain "b" and a
  // stale ForwardLink along.
  MakeInt(value, 5);
  EXPECT_EQ(value.Kind, kInteger);
  EXPECT_EQ(value.StrValue, "a");  // leftover, ignored by the conversions
  EXPECT_EQ(value.Next, nullptr);
  EXPECT_EQ(value.ForwardLink, nullptr);

  auto array = MakeArrayInterface(
      {}, [](const TData&, TData&) { return false; }, [] { return 0; }, {});
  MakeArray(value, array.get());
  TData copy = value;
  EXPECT_EQ(copy.Kind, kArray);
  EXPECT_EQ(copy.ArrayRef, array.get());
}

TEST(TData, CopySingleCutsTheValueOutOfItsChain) {
  TData chain = StrChain({"a", "b"});
  const TLink link;
  chain.ForwardLink = &link;
  TData single;
  // A plain assignment would share the tail "b" with the source. CopySingle has to leave both
  // links null without touching the chain it reads from.
  CopySingle(single, chain);
  EXPECT_EQ(ChainTexts(single), (Texts{"a"}));
  EXPECT_EQ(single.ForwardLink, nullptr);
  EXPECT_EQ(ChainTexts(chain), (Texts{"a", "b"}));
}

TEST(AppendChain, ToNullDestinationTakesTheFirstValueInPlace) {
  const TData source = StrChain({"x", "y", "z"});
  TData destination;
  TData* last = nullptr;
  AppendChain(destination, source, last);
  EXPECT_EQ(ChainTexts(destination), (Texts{"x", "y", "z"}));
  // With a null destination the first value lands in the head itself, so last points at the head.
  // With a non-null one, as in the next test, it points at the record that was last before the
  // append.
  EXPECT_EQ(last, &destination);
  const auto sourceRecords = ChainRecords(source);
  for (const TData* record : ChainRecords(destination)) {
    // The appended records must be new ones, since shared records would let a later change to one
    // chain show in the other.
    EXPECT_EQ(std::count(sourceRecords.begin(), sourceRecords.end(), record), 0);
  }
}

TEST(AppendChain, ToNonNullDestinationLinksAfterItsLastRecord) {
  TData destination = StrChain({"a", "b"});
  const TData* b = destination.Next.get();
  const TData source = StrChain({"x", "y"});
  TData* last = nullptr;
  AppendChain(destination, source, last);
  EXPECT_EQ(ChainTexts(destination), (Texts{"a", "b", "x", "y"}));
  EXPECT_EQ(last, b);
  EXPECT_EQ(ChainTexts(source), (Texts{"x", "y"}));
}

TEST(AppendChain, StopsAtANullSourceRecord) {
  TData source = StrChain({"x", "y", "z"});
  MakeNull(*source.Next);  // x, NULL (the record still leads on to z)
  // The link is set again after MakeNull, so that the null record stands in the middle with a
  // value still behind it.
  source.Next->Next = std::make_shared<TData>(Str("z"));
  TData destination = Str("a");
  TData* last = nullptr;
  AppendChain(destination, source, last);
  const Texts texts = ChainTexts(destination);
  // Only the first three records are pinned; what follows the null record is left open.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(Texts(texts.begin(), texts.begin() + 3), (Texts{"a", "x", "<NULL>"}));

  TData nothing;
  TData single = Str("a");
  AppendChain(single, nothing, last);
  EXPECT_EQ(ChainTexts(single), (Texts{"a"}));
}

TEST(AppendChain, AChainAppendedToItselfIsDoubledOnce) {
  TData chain = StrChain({"a", "b"});
  TData* last = nullptr;
  // Source and destination are the same object here. An append that linked records while still
  // walking the source would keep lengthening what it reads and never reach the end.
  AppendChain(chain, chain, last);
  EXPECT_EQ(ChainTexts(chain), (Texts{"a", "b", "a", "b"}));
}

TEST(CopyChain, CopyIsIndependentOfTheReleasedSource) {
  TData source = StrChain({"a", "b", "c"});
  TData copy;
  CopyChain(copy, source);
  const auto sourceRecords = ChainRecords(source);
  const auto copyRecords = ChainRecords(copy);
  ASSERT_EQ(copyRecords.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(copyRecords[i], sourceRecords[i]);

  // A weak pointer watches record b without keeping it alive, so its expiry proves that the copy
  // holds no reference into the source chain.
  std::weak_ptr<TData> sourceB = source.Next;
  FreeChain(source);
  EXPECT_TRUE(sourceB.expired());
  EXPECT_EQ(ChainTexts(copy), (Texts{"a", "b", "c"}));
  EXPECT_EQ(ChainTexts(source), (Texts{"a"}));
}

TEST(CopyChain, EndsAfterTheFirstNullRecordAndReplacesTheOldChain) {
  TData source = StrChain({"x", "y", "z"});
  MakeNull(*source.Next);
  source.Next->Next = std::make_shared<TData>(Str("z"));
  TData destination = StrChain({"old1", "old2", "old3"});
  std::weak_ptr<TData> old2 = destination.Next;
  CopyChain(destination, source);
  // Unlike in the append test, the end is exact here: the null record is copied and z behind it is
  // not.
  EXPECT_EQ(ChainTexts(destination), (Texts{"x", "<NULL>"}));
  EXPECT_TRUE(old2.expired());

  // Releasing the destination's old records before reading the source would destroy the very chain
  // being copied.
  CopyChain(destination, destination);  // copying a chain onto itself keeps it
  EXPECT_EQ(ChainTexts(destination), (Texts{"x", "<NULL>"}));
}

TEST(FreeChain, SingleValueUnchangedAndSharedRecordsSurvive) {
  TData single = Str("s");
  FreeChain(single);
  EXPECT_EQ(ChainTexts(single), (Texts{"s"}));

  // A receiver's copy of the head keeps reading the chain the owner released.
  TData owner = StrChain({"a", "b", "c"});
  // Assignment copies the head but shares the records after it. FreeChain drops the owner's link
  // only, so b and c live on through this copy.
  TData receiverCopy = owner;
  FreeChain(owner);
  EXPECT_EQ(ChainTexts(owner), (Texts{"a"}));
  EXPECT_EQ(ChainTexts(receiverCopy), (Texts{"a", "b", "c"}));
}

TEST(AdvanceChain, WalksTheChainWithoutChangingIt) {
  const TData owner = StrChain({"a", "b"});
  TData value = owner;
  AdvanceChain(value);
  EXPECT_EQ(ChainTexts(value), (Texts{"b"}));
  AdvanceChain(value);
  // Past its last record the value becomes null, and advancing it further keeps it null, so a walk
  // can test IsNull to find the end.
  EXPECT_TRUE(IsNull(value));
  AdvanceChain(value);
  EXPECT_TRUE(IsNull(value));
  EXPECT_EQ(ChainTexts(owner), (Texts{"a", "b"}));
}

TEST(Chains, AMillionRecordsAreCopiedAndReleasedWithoutDeepRecursion) {
  // Letting each shared pointer destroy the next record would nest one destructor call per record,
  // and a million of them would exhaust the stack.
  constexpr int kRecords = 1'000'000;
  TData head = Int(0);
  TData* last = &head;
  for (int i = 1; i < kRecords; ++i) {
    last->Next = std::make_shared<TData>(Int(i));
    last = last->Next.get();
  }
  TData copy;
  CopyChain(copy, head);
  TData appended = Str("first");
  TData* appendedAfter = nullptr;
  AppendChain(appended, copy, appendedAfter);
  // This must come before FreeChain, because last points into head's chain and dangles once that
  // chain is released.
  EXPECT_EQ(ToInt(*last), kRecords - 1);
  FreeChain(head);
  EXPECT_EQ(head.Next, nullptr);
  {
    // Here the release is left to assignment and destruction, while FreeChain was tried on head
    // above.
    TData reader = copy;  // a shared head; the chain goes when the last holder goes
    copy = TData{};
  }
  // appended goes out of scope with its million records: the destructor must not recurse.
}

}  // namespace
}  // namespace dorvane
