/*
 * Checks how parse_brand turns a JSON text into a Brand record and what the built-in record holds.
 * A text with a fault in its syntax or in the type of a known value is dropped whole for the
 * record emptied() builds. A readable one has its languages normalised and its blank addresses
 * replaced by the defaults. The built-in record must be one object for all threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "brand/brand.h"

namespace zaltrin::brand {
namespace {

using Langs = std::vector<std::string>;

// The record a text that cannot be read ends with.
Brand emptied() {
  return Brand{"",   "",    std::string(DEFAULT_SUPPORT), "", std::string(DEFAULT_DEVELOPER_SITE), "",
               "ru", {"ru"}};
}

TEST(Brand, BuiltInTextAsShipped) {
  const BrandInfo info = brand();
  EXPECT_EQ(info.code, "QRSN");
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.site, "");
  EXPECT_EQ(info.support, DEFAULT_SUPPORT);
  EXPECT_EQ(info.developer_site, DEFAULT_DEVELOPER_SITE);
  EXPECT_EQ(info.language, "ru");
  EXPECT_EQ(info.languages, (Langs{"ru", "en"}));
  EXPECT_FALSE(brand_record().updates.empty());
  // The whole string is compared, so the order of the keys is fixed too, and the record's updates
  // value must not appear among them.
  EXPECT_EQ(brand_info_to_json(info).dump(),
            R"({"code":"QRSN","name":"","support":")" + std::string(DEFAULT_SUPPORT) + R"(","site":"",)" +
                R"("developerSite":")" + std::string(DEFAULT_DEVELOPER_SITE) +
                R"(","language":"ru","languages":["ru","en"]})");
}

TEST(Brand, UnreadableTextsGiveTheEmptiedRecord) {
  // Nothing read before a fault is kept: the code QRSN followed by a stray x gives an empty code,
  // and one number among the languages rejects the list and the rest with it.
  for (const char* text : {
           "",
           "not json",
           R"({"code":"QRSN"} x)",
           R"({"code":"A","code":"B"})",
           R"({"code":5})",
           R"({"code":null})",
           R"({"languages":"ru"})",
           R"({"languages":["ru",1]})",
           R"(["ru"])",
           R"({"language":"en")",
       }) {
    EXPECT_EQ(parse_brand(text), emptied()) << text;
  }
  // Unknown keys are skipped with their values; trailing white space is fine.
  EXPECT_EQ(parse_brand(R"({"extra":{"a":[1,{"b":null}]},"code":"X"} )"
                        "\r\n\t")
                .code,
            "X");
}

TEST(Brand, LanguagesAreNormalised) {
  struct Case {
    const char* text;
    const char* language;
    Langs languages;
  };
  // The language must match exactly, so EN falls back to ru, while list entries are trimmed and
  // lower-cased first. Unknown entries such as de and repeats are dropped. The chosen language
  // leads the list and is added when absent: en with a list of ru gives en, ru.
  const Case cases[] = {
      {R"({"language":"EN","languages":["en"]})", "ru", {"ru", "en"}},
      {R"({"language":" en","languages":[]})", "ru", {"ru"}},
      {R"({"language":"en"})", "en", {"en"}},
      {R"({"language":"en","languages":["ru"]})", "en", {"en", "ru"}},
      {R"({"language":"ru","languages":[" EN ","de","ru","en"]})", "ru", {"ru", "en"}},
      {R"({"language":"de","languages":["\u00a0Ru\u3000"]})", "ru", {"ru"}},
      {R"({"languages":["en"]})", "ru", {"ru", "en"}},
  };
  for (const auto& c : cases) {
    const Brand brand = parse_brand(c.text);
    EXPECT_EQ(brand.language, c.language) << c.text;
    EXPECT_EQ(brand.languages, c.languages) << c.text;
  }
}

TEST(Brand, BlankAddressesTakeDefaultsAndOthersKeepTheirSpaces) {
  // The tab and U+2003, an em space, both count as blank, so the test for blankness goes beyond
  // ASCII.
  const Brand blank = parse_brand(R"({"support":"   ","developerSite":"\t\u2003"})");
  EXPECT_EQ(blank.support, DEFAULT_SUPPORT);
  EXPECT_EQ(blank.developer_site, DEFAULT_DEVELOPER_SITE);

  const Brand spaced = parse_brand(
      R"({"support":"  help@x.ru ","developerSite":" https://x.ru","code":" QRSN\n","site":"s"})");
  EXPECT_EQ(spaced.support, "  help@x.ru ");
  EXPECT_EQ(spaced.developer_site, " https://x.ru");
  EXPECT_EQ(spaced.code, " QRSN\n");
}

TEST(Brand, FirstUseFromManyThreadsSeesOneRecord) {
  std::vector<std::thread> threads;
  std::vector<const Brand*> seen(8);
  // Each thread writes its own element of a vector that is never resized, so no lock is needed;
  // the joins make the writes visible to the comparison.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &brand_record(); });
  for (auto& thread : threads) thread.join();
  for (const Brand* record : seen) EXPECT_EQ(record, seen.front());
}

}  // namespace
}  // namespace zaltrin::brand
