#include "src/semver.h"

#include <gtest/gtest.h>

namespace quor::semver {
namespace {

std::strong_ordering order(std::string_view a, std::string_view b) {
  auto x = parse(a), y = parse(b);
  EXPECT_TRUE(x) << a;
  EXPECT_TRUE(y) << b;
  return compare(*x, *y);
}

TEST(Semver, ReadsTheParts) {
  auto v = parse("1.22.333-rc.1.x-y+build.007");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(parse("18446744073709551615.0.0")->major, 18446744073709551615u);
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  for (std::string_view bad : {"", "1.3", "1", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3",
                               "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "1.2.3+a+b",
                               "1.2.x", "-1.2.3", "1.2.3-+b", "18446744073709551616.0.0", "1..3"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  // Leading zeros are allowed in build metadata only.
  EXPECT_TRUE(parse("1.2.3+001"));
  EXPECT_TRUE(parse("1.2.3-0a"));  // alphanumeric, not a number
}

TEST(Semver, PrecedenceTable) {
  using std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    strong_ordering want;
  };
  for (const Case& c : {
           Case{"1.2.9", "1.3.0", strong_ordering::less},
           Case{"1.10.0", "1.9.0", strong_ordering::greater},  // numbers, not text
           Case{"2.0.0", "10.0.0", strong_ordering::less},
           Case{"1.3.0-beta.2", "1.3.0", strong_ordering::less},  // a pre-release ranks below its release
           Case{"1.0.0-alpha", "1.0.0-alpha.1", strong_ordering::less},  // shorter list first
           Case{"1.0.0-alpha.1", "1.0.0-alpha.beta", strong_ordering::less},  // numeric below alphanumeric
           Case{"1.0.0-alpha.beta", "1.0.0-beta", strong_ordering::less},
           Case{"1.0.0-beta.2", "1.0.0-beta.11", strong_ordering::less},  // numeric by value
           Case{"1.0.0-beta.11", "1.0.0-rc.1", strong_ordering::less},
           Case{"1.0.0-Beta", "1.0.0-beta", strong_ordering::less},  // ASCII order
           Case{"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", strong_ordering::less},
           Case{"1.0.0", "1.0.0", strong_ordering::equal},
           // Build metadata only breaks ties: none below some, then identifier by identifier.
           Case{"1.0.0", "1.0.0+1", strong_ordering::less},
           Case{"1.0.0+2", "1.0.0+10", strong_ordering::less},
           Case{"1.0.0+9", "1.0.0+a", strong_ordering::less},
           Case{"1.0.0+1", "1.0.0+01", strong_ordering::greater},  // equal value, told apart by text
           Case{"1.0.0-rc.1+zzz", "1.0.0+aaa", strong_ordering::less},  // the release still wins
           Case{"1.0.1+a", "1.0.0+b", strong_ordering::greater},
       }) {
    EXPECT_EQ(order(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(order(c.b, c.a), 0 <=> (c.want < 0 ? -1 : c.want > 0 ? 1 : 0)) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace quor::semver
