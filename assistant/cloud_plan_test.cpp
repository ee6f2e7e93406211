/*
 * Exercises both directions of a plan without calling the service: the task text that goes out and
 * the reply that comes back. goodPlan gives a reply that passes; the refusal cases change a copy
 * of it, serialise it and hand the text to checkOndriPlan, so a failure points at the changed
 * member. The last test takes checked plans on to translateOndriPlan with real folders, files and
 * links on disk, because that step looks at the local folder itself.
 */
#include "assistant/cloud_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

// A plan that passes every check, as the service writes it.
boost::json::object goodPlan() {
  return {{"action", "upload"},
          {"from", "dist"},
          {"to", "public_html"},
          {"include", boost::json::array{}},
          {"exclude", boost::json::array{"*.map"}},
          {"deleteExtra", false},
          {"explanation", "Uploads dist to public_html without .map files."}};
}

bool planPasses(const boost::json::object& plan) {
  return checkOndriPlan(boost::json::serialize(plan)).has_value();
}

TEST(cloudPlan, bodyNamesNoFolderAndTrimsTheTask) {
  // Both folders are filled in so that a leak would show in the body, which is compared as exact
  // text, member order included.
  ondriPlanInput in{"   upload dist to public_html  \n", "da", "/home/me/site", "/var/www"};
  auto body = ondriPlanBody(in);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text(), R"({"context":{"localFolder":"local","remoteFolder":"remote"},"lang":"da",)"
                          R"("request":"upload dist to public_html"})");
  in.localPath = "/elsewhere";
  in.remotePath = "/srv";
  EXPECT_EQ(ondriPlanBody(in)->text(), body->text());

  // The limit of 500 counts the trimmed task: this input is 504 characters long and passes, while
  // 501 letters do not.
  std::string edge = "  " + std::string(500, 'a') + "  ";
  EXPECT_TRUE(ondriPlanBody(ondriPlanInput{edge, "en", "", ""}));
  EXPECT_FALSE(ondriPlanBody(ondriPlanInput{std::string(501, 'a'), "en", "", ""}));
  EXPECT_FALSE(ondriPlanBody(ondriPlanInput{" \n ", "en", "", ""}));
  // The length is given because a string built from the literal alone would stop at the NUL and
  // become a plain "a".
  EXPECT_FALSE(ondriPlanBody(ondriPlanInput{std::string("a\0b", 3), "en", "", ""}));
  EXPECT_FALSE(ondriPlanBody(ondriPlanInput{"x", "de", "", ""}));
  EXPECT_FALSE(ondriPlanBody(ondriPlanInput{"\xff", "en", "", ""}));
  EXPECT_EQ(ondriPlanBody(std::nullopt).error().title, "Write the task for Ondri's plan");
  EXPECT_EQ(ondriPlanBody(std::nullopt).error().stage, "Ondri's plan");
}

TEST(cloudPlan, openFoldersMustBeCleanAbsolutePaths) {
  EXPECT_TRUE(ondriPlanFolders("/home/me/site", "/var/www"));
  // The root may end in a slash because it is nothing else; "/home/me/" below is refused for the
  // same ending.
  EXPECT_TRUE(ondriPlanFolders("/", "/"));
  // Each pair sets one bad side beside a good one, so a refusal can be traced to that side.
  for (const auto& [local, remote] :
       std::vector<std::pair<std::string, std::string>>{{"/home/me/", "/var/www"},
                                                        {"/home/me", "/var/www/"},
                                                        {"home/me", "/var"},
                                                        {"/home/./me", "/var"},
                                                        {"/home//me", "/var"},
                                                        {"/a", "var"},
                                                        {"/a", ""},
                                                        {"", "/"},
                                                        {"/a\nb", "/"},
                                                        {"/a", "/b\r"},
                                                        {"/a/../b", "/"}}) {
    EXPECT_FALSE(ondriPlanFolders(local, remote)) << local << " " << remote;
  }
}

TEST(cloudPlan, planPathsAndPatterns) {
  for (std::string p : {".", "site/public_html", "dist", "æøå/b"}) EXPECT_TRUE(ondriPlanPath(p)) << p;
  // Near misses such as " dist" and "dist/" are refused, not tidied up. The run of 257 letters is
  // one byte over the path limit.
  for (std::string p : std::vector<std::string>{"..", "a/../b", "/srv", "~/x", "C:/x", "a\\b", "dist/",
                                                " dist", "a//b", "", "./a", std::string(257, 'a'), "a\tb"})
    EXPECT_FALSE(ondriPlanPath(p)) << p;
  // Sixteen elements take just 31 bytes, so the seventeenth is refused for the count and not for
  // the length.
  std::string sixteen = "a";
  for (int i = 1; i < 16; ++i) sixteen += "/a";
  EXPECT_TRUE(ondriPlanPath(sixteen));
  EXPECT_FALSE(ondriPlanPath(sixteen + "/a"));

  EXPECT_TRUE(planPasses(goodPlan()));
  // A slash passes at the end of a pattern, as in node_modules/, but not inside one, as in a/b.
  // The lone "[" opens a set that is not closed.
  for (const auto& [list, pattern, passes] :
       std::vector<std::tuple<std::string, std::string, bool>>{{"exclude", "*.map", true},
                                                               {"exclude", " *.map", false},
                                                               {"include", "a/b", false},
                                                               {"include", "[", false},
                                                               {"exclude", "src\\*.js", false},
                                                               {"exclude", "node_modules/", true}}) {
    boost::json::object plan = goodPlan();
    plan[list] = boost::json::array{boost::json::string(pattern)};
    EXPECT_EQ(planPasses(plan), passes) << pattern;
  }
  boost::json::object twenty = goodPlan();
  // The two lists share one limit of 20: 12 and 8 pass, and a ninth exclude makes 21. The
  // parentheses matter, as braces would build an array of two elements.
  twenty["include"] = boost::json::array(12, boost::json::string("*.a"));
  twenty["exclude"] = boost::json::array(8, boost::json::string("*.b"));
  EXPECT_TRUE(planPasses(twenty));
  twenty["exclude"].as_array().push_back(boost::json::string("*.c"));
  EXPECT_FALSE(planPasses(twenty));
}

TEST(cloudPlan, hostilePlansAreRefused) {
  // Missing and null members are refused, not given defaults: dropping deleteExtra fails although
  // false is the value a good plan carries.
  std::vector<std::pair<std::string, std::function<void(boost::json::object&)>>> changes = {
      {"unknown member", [](auto& p) { p["run"] = "rm -rf /"; }},
      {"delete extra", [](auto& p) { p["deleteExtra"] = true; }},
      {"no deleteExtra", [](auto& p) { p.erase("deleteExtra"); }},
      {"include null", [](auto& p) { p["include"] = nullptr; }},
      {"no exclude", [](auto& p) { p.erase("exclude"); }},
      {"action delete", [](auto& p) { p["action"] = "delete"; }},
      {"outside", [](auto& p) { p["from"] = "../../etc"; }},
      {"absolute", [](auto& p) { p["to"] = "/etc"; }},
      {"absurd count", [](auto& p) { p["exclude"] = boost::json::array(5000, boost::json::string("*.x")); }},
      {"explanation tab", [](auto& p) { p["explanation"] = "a\tb"; }},
      {"explanation CR", [](auto& p) { p["explanation"] = "a\rb"; }},
      {"explanation blank", [](auto& p) { p["explanation"] = "   "; }},
      {"explanation long", [](auto& p) { p["explanation"] = std::string(301, 'e'); }},
      {"explanation U+FFFD", [](auto& p) { p["explanation"] = "bad \xEF\xBF\xBD"; }},
      {"from number", [](auto& p) { p["from"] = 5; }},
  };
  for (auto& [what, change] : changes) {
    boost::json::object plan = goodPlan();
    change(plan);
    EXPECT_FALSE(planPasses(plan)) << what;
  }
  boost::json::object longest = goodPlan();
  longest["explanation"] = std::string(300, 'e');
  EXPECT_TRUE(planPasses(longest));
  const std::string text = boost::json::serialize(goodPlan());
  // A good plan followed by a second one is refused as a whole; the first is not taken on its own.
  EXPECT_FALSE(checkOndriPlan(text + " " + text));
  EXPECT_FALSE(checkOndriPlan("[1]"));
}

TEST(cloudPlan, proposalsStayInsideTheOpenFolders) {
  testing::tempFolder site;
  std::filesystem::create_directories(site.path() + "/dist/js");
  std::filesystem::create_directories(site.path() + "/backup");
  // This folder beside the site has the site's path as the start of its own, like /tmp/a and
  // /tmp/a-outside, so a comparison of path text without the separator would take it for inside.
  std::filesystem::create_directories(site.path() + "/../" +
                                      std::filesystem::path(site.path()).filename().string() + "-outside");
  const std::string outside = site.path() + "-outside";
  ::symlink(outside.c_str(), (site.path() + "/escape").c_str());
  ::symlink((site.path() + "/dist").c_str(), (site.path() + "/dist-link").c_str());
  {
    std::FILE* f = std::fopen((site.path() + "/notes.txt").c_str(), "w");
    std::fclose(f);
  }

  auto plan = *checkOndriPlan(boost::json::serialize(goodPlan()));
  auto p = translateOndriPlan(site.path(), "/var/www", plan);
  ASSERT_TRUE(p) << p.error().title;
  EXPECT_EQ(p->kind, "queue");
  EXPECT_EQ(p->direction, "upload");
  EXPECT_EQ(p->localFolder, site.path() + "/dist");
  EXPECT_EQ(p->remoteFolder, "/var/www/public_html");
  EXPECT_EQ(p->exclude, std::vector<std::string>{"*.map"});
  EXPECT_FALSE(p->deleteExtra);

  boost::json::object down = goodPlan();
  down["action"] = "download";
  // In a download `from` is on the server and `to` is local. The site has a backup folder as well,
  // so swapped sides would show as wrong paths, and "." adds nothing to the open folder.
  down["from"] = "backup";
  down["to"] = ".";
  auto d = translateOndriPlan(site.path(), "/var/www", *checkOndriPlan(boost::json::serialize(down)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->localFolder, site.path());
  EXPECT_EQ(d->remoteFolder, "/var/www/backup");
  EXPECT_EQ(d->kind, "queue");
  EXPECT_EQ(d->direction, "download");

  boost::json::object sync = goodPlan();
  sync["action"] = "sync-upload";
  sync["from"] = "dist/js";
  // With the server folder at the root, the join must give one slash, not two. A sync yields the
  // kind "plan" where a plain upload yields "queue".
  auto s = translateOndriPlan(site.path(), "/", *checkOndriPlan(boost::json::serialize(sync)));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, "plan");
  EXPECT_EQ(s->remoteFolder, "/public_html");

  // The dereference needs a plan that passes checkOndriPlan, as these names do, so the refusals
  // come from translateOndriPlan's look at the disk.
  const auto refusal = [&](std::string from) {
    boost::json::object o = goodPlan();
    o["action"] = "sync-upload";
    o["from"] = from;
    auto r = translateOndriPlan(site.path(), "/var/www", *checkOndriPlan(boost::json::serialize(o)));
    return r ? std::string("accepted") : r.error().code + ": " + r.error().title;
  };
  EXPECT_EQ(refusal("missing"),
            "ONDRI_PLAN_FOLDER: The folder in Ondri's plan was not found on this computer");
  // The file exists, but one that is not a folder gets the same answer as a missing one.
  EXPECT_EQ(refusal("notes.txt"),
            "ONDRI_PLAN_FOLDER: The folder in Ondri's plan was not found on this computer");
  EXPECT_EQ(refusal("escape"), "AI_PLAN_INVALID: Ondri could not turn this into a safe plan");
  // dist-link leads to a folder inside the site and js exists there, yet the path is refused: a
  // link on the way is enough, even one that stays inside.
  EXPECT_EQ(refusal("dist-link/js"), "AI_PLAN_INVALID: Ondri could not turn this into a safe plan");
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace tarvolin
