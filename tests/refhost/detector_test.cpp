// The reference host's run-time detectors, each shown firing on a plug-in that breaks its rule on
// purpose: if one stopped firing, every other test would still pass on a plug-in that broke it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "refhost/reference_host.h"

namespace refhost {
namespace {

class DetectorTest : public ::testing::Test {
 protected:
  Host host_{BesideExecutable(KWZ_RULE_BREAKER_FILE)};
};

struct Breach {
  const char* member;
  std::function<void(Host&, ObjectRef&)> call;
  const char* reported;  // a part of the host's report
};

TEST_F(DetectorTest, EveryBrokenRuleIsReported) {
  const Breach kBreaches[] = {
      {"OverwriteGuard", [](Host&, ObjectRef& o) { o.Call("OverwriteGuard"); },
       "bytes around the instance data of a RuleBreakerKWZ were overwritten"},
      {"ReturnLent",
       [](Host& h, ObjectRef& o) {
         StringRef lent = h.String("lent");
         StringRef back = o.Call<StringRef>("ReturnLent", lent);
       },
       "a member returned a string it does not own"},
      {"UnlockLent", [](Host& h, ObjectRef& o) { o.Call("UnlockLent", h.String("lent")); },
       "REALUnlockString on a string the plug-in does not own"},
      {"TagLent", [](Host& h, ObjectRef& o) { o.Call("TagLent", h.String("lent")); },
       "REALSetStringEncoding on a string the plug-in was lent"},
      {"KeepBlock",
       [](Host& h, ObjectRef& o) {
         { o.Call("KeepBlock", h.MemoryBlock("abc")); }  // the program lets the block go
         EXPECT_EQ(o.Call<std::int32_t>("ReadKeptBlock"), -1) << "never read";
       },
       "memoryBlockGetPtr on an unknown block"},
  };
  for (const Breach& b : kBreaches) {
    SCOPED_TRACE(b.member);
    host_.ClearErrors();
    {
      ObjectRef object = host_.NewObject("RuleBreakerKWZ");
      b.call(host_, object);
    }  // guards are checked when the object goes
    ASSERT_FALSE(host_.Errors().empty()) << "not reported";
    EXPECT_EQ(host_.Errors()[0], b.reported);
  }
}

// The same members, used within the rules, leave nothing to report: the reports above come from
// the breaches, not from the calls.
TEST_F(DetectorTest, KeptBlockStillAliveIsReadWithoutAReport) {
  const MemoryBlockRef block = host_.MemoryBlock("abc");
  ObjectRef object = host_.NewObject("RuleBreakerKWZ");
  object.Call("KeepBlock", block);
  EXPECT_EQ(object.Call<std::int32_t>("ReadKeptBlock"), 'a');
  EXPECT_TRUE(host_.Errors().empty());
}

}  // namespace
}  // namespace refhost
