// The masks of a run: what they hide, where, and what a masked text still shows.

#include "smtp/SecretMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvane {
namespace {

struct MaskCase {
  const char* Name;
  std::vector<std::string> Secrets;
  std::string Text;
  std::string Shown;
};

const MaskCase kMaskCases[] = {
    {"NothingHidden", {}, "535 Pw0rd-XyZ", "535 Pw0rd-XyZ"},
    {"EveryOccurrence", {"Pw0rd-XyZ"}, "Pw0rd-XyZ, again Pw0rd-XyZ", "****, again ****"},
    // A long secret is masked wherever it stands, glued to other text too.
    {"LongInsideAWord", {"Pw0rd-XyZ"}, "user=mePw0rd-XyZ1", "user=me****1"},
    {"WholeTextIsTheSecret", {"Pw0rd-XyZ"}, "Pw0rd-XyZ", "****"},
    {"TextShorterThanTheSecret", {"Pw0rd-XyZ"}, "Pw0rd", "Pw0rd"},
    // A short one only as a whole word: inside "reply" its mask would show which letter
    // it is.
    {"ShortOnlyAsAWord", {"p"}, "reply: p, 'p' (p)", "reply: ****, '****' (****)"},
    {"ShortAtTheEnds", {"abc"}, "abc 250 abc", "**** 250 ****"},
    {"ShortInsideANumber", {"1234"}, "queued as 123456; 1234", "queued as 123456; ****"},
    {"ShortBesideANonAsciiLetter",
     {"pw"},
     "\xc3\xa9pw pw\xc3\xa9 -pw-",
     "\xc3\xa9pw pw\xc3\xa9 -****-"},
    {"SevenBytesIsShort", {"hunter2"}, "xhunter2 hunter2", "xhunter2 ****"},
    {"EightBytesIsLong", {"hunter22"}, "xhunter22", "x****"},
    // Overlapping and touching secrets are one mask: nothing of the longer one shows.
    {"ShorterInsideLonger",
     {"Pw0rd", "Pw0rd-XyZ"},
     "535 Pw0rd and Pw0rd-XyZ.",
     "535 **** and ****."},
    {"Overlapping", {"AAAABBBB", "BBBBCCCC"}, "xAAAABBBBCCCCx", "x****x"},
    {"Touching", {"AAAAAAAA", "BBBBBBBB"}, "AAAAAAAABBBBBBBB!", "****!"},
    {"SameSecretTwice", {"Pw0rd-XyZ", "Pw0rd-XyZ"}, "Pw0rd-XyZ", "****"},
    {"EmptySecretIgnored", {""}, "nothing secret", "nothing secret"},
    // Bytes a terminal would not show are matched as they are.
    {"BinaryBytes",
     {std::string("p\0w\xff\x01zzzz", 9)},
     std::string("[p\0w\xff\x01zzzz]", 11),
     "[****]"},
};

class SecretMasksTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SecretMasksTest, MasksWhatWasHidden) {
  const MaskCase& c = GetParam();
  SecretMasks masks;
  for (const std::string& secret : c.Secrets) masks.Hide(secret);
  EXPECT_EQ(masks.Masked(c.Text), c.Shown);
}

std::string CaseName(const ::testing::TestParamInfo<MaskCase>& c) { return c.param.Name; }

INSTANTIATE_TEST_SUITE_P(Cases, SecretMasksTest, ::testing::ValuesIn(kMaskCases), CaseName);

// Many secrets of many lengths, as a long batch gathers them: each is still found, and a
// text near them is left alone.
TEST(SecretMasks, FindsEachOfManySecrets) {
  SecretMasks masks;
  for (int n = 0; n < 300; ++n) masks.Hide("secret-" + std::to_string(n) + "-of-the-batch");
  EXPECT_EQ(masks.Masked("550 you said secret-0-of-the-batch and secret-299-of-the-batch"),
            "550 you said **** and ****");
  EXPECT_EQ(masks.Masked("secret-300-of-the-batch"), "secret-300-of-the-batch");
}

}  // namespace
}  // namespace dorvane
