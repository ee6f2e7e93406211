/*
 * Checks the remembered port twice: as pure text, where one table covers accepted and refused
 * JSON, and as a file in a temporary folder that is written, read back, replaced and finally
 * overwritten with something too long.
 */
#include "engine/listen_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

TEST(ListenPort, OnlyAnObjectNamingAUsablePortIsRead) {
  struct row {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // 1024 and 65535 are the accepted ends, 1023 and 65536 their refused neighbours. Space around
  // the object is fine, but a second object after it, a second field, a fraction or a quoted
  // number is not.
  const row rows[] = {
      {R"({"port":41234})", 41234},
      {" {\"port\": 1024}\n", 1024},
      {R"({"port":65535})", 65535},
      {R"({"port":1023})", std::nullopt},
      {R"({"port":0})", std::nullopt},
      {R"({"port":-41234})", std::nullopt},
      {R"({"port":65536})", std::nullopt},
      {R"({"port":4294967337})", std::nullopt},
      {R"({"port":41234.0})", std::nullopt},
      {R"({"port":"41234"})", std::nullopt},
      {R"({"port":null})", std::nullopt},
      {R"({"port":41234,"host":"10.0.0.1"})", std::nullopt},
      {R"({"port":41234}{"port":1})", std::nullopt},
      {R"({"port":41234)", std::nullopt},
      {R"({})", std::nullopt},
      {R"([41234])", std::nullopt},
      {"41234", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(portOfText(r.text), r.port);
  }
}

TEST(ListenPort, ARememberedPortIsReadBackAndReplacedWhole) {
  testing::tempFolder folder;
  EXPECT_EQ(rememberedPort(folder.path()), std::nullopt) << "nothing remembered yet";
  ASSERT_TRUE(rememberPort(folder.path(), 41234));
  EXPECT_EQ(rememberedPort(folder.path()), 41234);
  ASSERT_TRUE(rememberPort(folder.path(), 50001));
  EXPECT_EQ(rememberedPort(folder.path()), 50001);
  const std::string file = folder / listenPortFile;
  struct stat st {};
  // lstat does not follow a link, so the mode checked is that of the entry itself.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file stays beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1);

  // A file longer than any port file is not this engine's, whatever it starts with.
  testing::writeFile(file, R"({"port":41234})" + std::string(100, ' '));
  // With the private mode set and the text still valid JSON, only the length is left to refuse: 14
  // + 100 = 114 bytes against 64.
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  EXPECT_EQ(rememberedPort(folder.path()), std::nullopt);
}

}  // namespace
}  // namespace tarvolin
