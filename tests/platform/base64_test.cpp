#include "platform/base64.h"

#include <gtest/gtest.h>

namespace morvane::platform {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  Bytes data;
  for (int n = 0; n < 40; ++n) {
    const auto text = Base64Encode(data);
    EXPECT_EQ(text.size() % 4, 0u);
    const auto back = Base64Decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64, DecodeRules) {
  struct Case {
    const char* text;
    const char* decoded;  // nullptr: invalid
  } cases[] = {
      {"TWFu", "Man"},       {"TWE=", "Ma"}, {"TQ==", "M"},
      {"TW\r\nFu\n", "Man"},                                    // white space inside is skipped
      {"  TQ==  ", "M"},     {"", ""},       {"TWF", nullptr},  // not a whole group
      {"TW*u", nullptr},                                        // outside the alphabet
      {"T===", nullptr},                                        // padding too early
      {"TQ==TWFu", nullptr},                                    // data after padding
      {"TWFu-_", nullptr},                                      // URL-safe alphabet is not accepted
  };
  for (const auto& c : cases) {
    const auto got = Base64Decode(c.text);
    if (c.decoded == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), c.decoded) << c.text;
    }
  }
}

}  // namespace
}  // namespace morvane::platform
