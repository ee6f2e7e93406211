/*
 * Checks how the test target text is parsed, what the build target and shortened limits come to,
 * and which routes the engine's action table gives the cloud actions.
 */
#include "engine/cloud_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/limits.h"
#include "sftp/keyscan.h"

namespace tarvolin {
namespace {

TEST(cloudActions, theTestSwitchTakesLoopbackAddressesWithAPinOnly) {
  // Two different 32-byte values make pins the parser accepts; being different, they keep the
  // count of two below from depending on how equal pins are treated.
  const std::string pin = sftp::encodeBase64(std::string(32, 'p'));
  const std::string other = sftp::encodeBase64(std::string(32, 'q'));
  auto one = cloudTestTarget("127.0.0.1:8443," + pin);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->base, "https://127.0.0.1:8443");
  EXPECT_EQ(one->pins.size(), 1u);
  auto two = cloudTestTarget("127.3.2.1:9," + pin + "," + other);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->pins.size(), 2u);
  // The refused texts cover hosts that are not loopback or not plain IPv4, port 0, a path after
  // the port, and a missing or unusable pin.
  for (const std::string& bad : std::vector<std::string>{
           "10.0.0.1:8443," + pin, "localhost:8443," + pin, "128.0.0.1:1," + pin, "127.0.0:1," + pin,
           "127.0.0.1.:1," + pin, "127.0.0.1:8443", "127.0.0.1:8443,PIN_PLACEHOLDER", "127.0.0.1:0," + pin,
           "127.0.0.1:8443/x," + pin, "[::1]:8443," + pin, ""})
    EXPECT_FALSE(cloudTestTarget(bad)) << bad;
}

TEST(cloudActions, theShippedBuildIsNotConfiguredAndTestLimitsOnlyShorten) {
  EXPECT_FALSE(cloudBuildTarget().configured());
  const engineLimits l = shortenedLimits("cloudAnswer=1500,cloudReplyHeaders=999999999");
  // 1500 ms is shorter than the default and is taken; 999999999 is longer, so the reply header
  // limit stays at 60000 ms.
  EXPECT_EQ(l.cloudAnswer, std::chrono::milliseconds(1500));
  EXPECT_EQ(l.cloudReplyHeaders, std::chrono::milliseconds(60000));
}

TEST(cloudActions, everyCloudActionRunsBeforeAnyCheckAndPlansAfterThePatternCheck) {
  const actionTable& t = engineActions();
  // The last name has no rule of its own, so finding it proves the prefix rule works.
  for (const char* name : {"ai-cloud-status", "ai-cloud-chat", "ai-cloud-chat-cancel", "ai-cloud-whatever"}) {
    const actionRule* rule = t.find(name);
    ASSERT_NE(rule, nullptr) << name;
    EXPECT_EQ(rule->route, actionRoute::immediate) << name;
  }
  ASSERT_NE(t.find("ondri-plan"), nullptr);
  EXPECT_EQ(t.find("ondri-plan")->route, actionRoute::unlocked);
}

}  // namespace
}  // namespace tarvolin
