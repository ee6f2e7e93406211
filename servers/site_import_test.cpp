/*
 * Tests the import of server lists written by other programs, from the raw text of a file to the
 * servers kept and the servers skipped with a reason code. The table tests wrap a few varying
 * values in a minimal file, run it through importSites and reduce the preview to one outcome that
 * is compared field by field. Other tests call the layers below directly: the XML reader, the
 * FileZilla folder decoder, format recognition, and the collector that checks, names and limits
 * what the readers hand it. Collectors are made afresh for each scenario, because one remembers
 * the accounts it has taken and would report a repeat as a duplicate.
 */
#include "servers/site_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fields.h"
#include "core/text.h"
#include "servers/site_import_cyberduck.h"
#include "servers/site_import_files.h"
#include "servers/site_import_filezilla.h"
#include "servers/site_import_winscp.h"
#include "servers/site_import_xml.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

using testing::tempFolder;
using testing::writeFile;

// What a reader made of one server: the profile it handed on, or the skip.
struct outcome {
  // Empty when the server was skipped, as are tls and the port's 0, so a skip row also proves that
  // no half-read profile came through.
  std::string protocol;
  // "explicit" or "implicit" for ftps, empty for ftp and sftp.
  std::string tls;
  std::int64_t port = 0;
  std::string code;  // the skip's, empty when imported
};

// Folds a whole preview into one comparable value. Unless the file gave exactly one server, kept
// or skipped, the code becomes a text no row expects: "FAILED IMPORT_INVALID" for a refused file,
// or "COUNTS 2/1" for two kept and one skipped. A wrong count therefore fails the code comparison
// with a readable message instead of reading past a list.
outcome onlyServer(const std::expected<importPreview, problem>& p) {
  if (!p) return {"", "", 0, "FAILED " + p.error().code};
  // Both lists are checked, since one kept server beside an unexpected skip must not pass as a
  // clean import.
  if (p->imported.size() == 1 && p->skipped.empty())
    return {p->imported[0].profile.protocol, p->imported[0].profile.tls, p->imported[0].profile.port, ""};
  if (p->imported.empty() && p->skipped.size() == 1) return {"", "", 0, p->skipped[0].code};
  return {"", "", 0,
          "COUNTS " + std::to_string(p->imported.size()) + "/" + std::to_string(p->skipped.size())};
}

std::string fileZillaWith(const std::string& serverXML) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3 version=\"3.60\"><Servers>" + serverXML +
         "</Servers></FileZilla3>\n";
}

// A "-" leaves the element out, while an empty string writes an empty element. The two are
// distinct inputs: the row {"1", ""} yields <Port></Port>, which must still give the default port
// 22.
std::string fileZillaServer(const std::string& protocol, const std::string& port) {
  std::string s = "<Server><Host>files.example.com</Host><User>ann</User><Name>S</Name>";
  if (protocol != "-") s += "<Protocol>" + protocol + "</Protocol>";
  if (port != "-") s += "<Port>" + port + "</Port>";
  return s + "</Server>";
}

TEST(SiteImportFileZilla, ProtocolsAndPorts) {
  struct row {
    std::string protocol, port;
    outcome want;
  };
  // A missing protocol number reads as plain FTP, like 6. A port may have blanks around it, so "
  // 2121 " is 2121, but it must be a whole number from 1 to 65535: 0, 65536, "22x" and "-22" each
  // skip the server rather than fall back to the default.
  const row rows[] = {
      {"-", "-", {"ftp", "", 21, ""}},
      {"6", "-", {"ftp", "", 21, ""}},
      {"0", "-", {"ftps", "explicit", 21, ""}},  // TLS whenever offered: never weaker than FileZilla
      {"1", "-", {"sftp", "", 22, ""}},
      {"3", "-", {"ftps", "implicit", 990, ""}},
      {"4", "-", {"ftps", "explicit", 21, ""}},
      {"4", " 2121 ", {"ftps", "explicit", 2121, ""}},
      {"1", "", {"sftp", "", 22, ""}},
      {"2", "-", {"", "", 0, "IMPORT_PROTOCOL_UNSUPPORTED"}},
      {"5", "-", {"", "", 0, "IMPORT_PROTOCOL_UNSUPPORTED"}},
      {"1", "0", {"", "", 0, "IMPORT_INVALID_PORT"}},
      {"1", "65536", {"", "", 0, "IMPORT_INVALID_PORT"}},
      {"1", "22x", {"", "", 0, "IMPORT_INVALID_PORT"}},
      {"1", "-22", {"", "", 0, "IMPORT_INVALID_PORT"}},
  };
  for (const auto& r : rows) {
    const outcome got =
        onlyServer(importSites("filezilla", fileZillaWith(fileZillaServer(r.protocol, r.port))));
    // The code comes first because it carries the FAILED and COUNTS texts, which explain why the
    // fields below differ.
    EXPECT_EQ(got.code, r.want.code) << r.protocol << " " << r.port;
    EXPECT_EQ(got.protocol, r.want.protocol) << r.protocol << " " << r.port;
    EXPECT_EQ(got.tls, r.want.tls) << r.protocol;
    EXPECT_EQ(got.port, r.want.port) << r.protocol << " " << r.port;
  }
  // Number 0 is imported with stricter encryption than the file asked for, so the user has to be
  // told by a note. Number 6 is taken as it stands and must carry none.
  auto upgraded = importSites("filezilla", fileZillaWith(fileZillaServer("0", "-")));
  ASSERT_TRUE(upgraded.has_value());
  EXPECT_EQ(upgraded->imported.at(0).noteCode, "IMPORT_TLS_REQUIRED");
  EXPECT_NE(upgraded->imported.at(0).note.find("explicit TLS"), std::string::npos);
  auto plain = importSites("filezilla", fileZillaWith(fileZillaServer("6", "-")));
  EXPECT_EQ(plain->imported.at(0).noteCode, "");
}

TEST(SiteImportFileZilla, FoldersNamesAndStartFoldersButNeverThePassword) {
  // The folder names are loose text beside the nested elements, with blanks around them; trimmed
  // and joined they give "Work/Clients". The second server stands outside the folders and has no
  // name, and the third has no host, so it is skipped under its own name while the other two are
  // kept.
  const std::string file = fileZillaWith(
      "<Folder expanded=\"1\">Work <Folder> Clients "
      "<Server><Host>ftp.acme.example</Host><Protocol>4</Protocol>"
      "<User>alice</User><Pass encoding=\"base64\">aHVudGVyMg==</Pass><Name>Acme &amp; Co</Name>"
      "<RemoteDir>1 0 4 home 3 web</RemoteDir></Server></Folder></Folder>"
      "<Server><Host>Shell.Example.com</Host><Protocol>1</Protocol><User>bob</User></Server>"
      "<Server><Name>No host</Name><Protocol>1</Protocol><User>bob</User></Server>");
  auto p = importSites("auto", file);
  ASSERT_TRUE(p.has_value()) << p.error().code;
  ASSERT_EQ(p->imported.size(), 2u);
  const importedSite& acme = p->imported[0];
  EXPECT_EQ(acme.name, "Acme & Co");
  EXPECT_EQ(acme.folder, "Work/Clients");
  EXPECT_EQ(acme.group, "Work/Clients");
  EXPECT_EQ(acme.path, "/home/web");
  EXPECT_EQ(p->imported[1].name, "shell.example.com") << "no name: the checked host";
  EXPECT_EQ(p->imported[1].folder, "");
  ASSERT_EQ(p->skipped.size(), 1u);
  EXPECT_EQ(p->skipped[0].name, "No host");
  EXPECT_EQ(p->skipped[0].code, "IMPORT_NO_HOST");
  // Encoding both lists whole searches every encoded field at once, so a password that slipped
  // into a name, note or reason would be found too. The encoded form is searched without its
  // trailing padding.
  const std::string all = fields::encodeText(p->imported) + fields::encodeText(p->skipped);
  EXPECT_EQ(all.find("aHVudGVyMg"), std::string::npos);
  EXPECT_EQ(all.find("hunter2"), std::string::npos);
}

TEST(SiteImportFileZilla, FolderForm) {
  struct row {
    std::string text, path;
  };
  // The text is a server type, a prefix length, then pairs of length and name. "1 0 4 home 3 web"
  // takes four characters, then three, giving "/home/web". The length decides where a name ends,
  // not the blank, so "3 a b" is the single level "a b". A text that does not fit the form gives
  // an empty path instead of a partial one.
  const row rows[] = {
      {"1 0 4 home 3 web", "/home/web"},
      {"1 0", "/"},
      {"0 0 4 home", ""},  // not a Unix-style server
      {"", ""},
      {"   ", ""},
      {"1 0 4 ho", ""},   // runs out
      {"1 0 3 a/b", ""},  // a level holding a slash
      {"1 0 x home", ""},
      {"1 0 4097 x", ""},                                   // past the number limit
      {"1 3 abc 2 \xc3\xa6\xc3\xb8", "/\xc3\xa6\xc3\xb8"},  // a prefix, and lengths in characters
      {"1 0 3 a b 1 c", "/a b/c"},
      {"1  0  4 home", "/home"},
  };
  // The brackets make blank and empty inputs visible in a failure message.
  for (const auto& r : rows) EXPECT_EQ(fileZillaPath(r.text), r.path) << "[" << r.text << "]";
}

TEST(SiteImportFileZilla, FilesThatAreNotReadable) {
  const std::string good = fileZillaWith(fileZillaServer("1", "-"));
  struct row {
    std::string name, text;
  };
  // Damage to the XML refuses the whole file, in contrast to a bad value in one server, which only
  // skips that server. The entity row would expand to just 80 letters: it is refused for declaring
  // entities at all, not for its size.
  const row rows[] = {
      {"truncated inside an element", good.substr(0, good.size() / 2)},
      {"no Servers", "<FileZilla3><Settings/></FileZilla3>"},
      {"mismatched end tag", "<FileZilla3><Servers></Server></FileZilla3>"},
      {"entity expansion",
       "<!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
           fileZillaWith("<Server><Host>&b;</Host><User>u</User><Protocol>1</Protocol></Server>")},
      {"undeclared entity", fileZillaWith("<Server><Host>&host;</Host><User>u</User></Server>")},
      {"XML 1.1", "<?xml version=\"1.1\"?><FileZilla3><Servers/></FileZilla3>"},
      {"another encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><FileZilla3><Servers/></FileZilla3>"},
  };
  for (const auto& r : rows) {
    auto p = importSites("filezilla", r.text);
    // Has to stop the test here, since error() may only be read when there is no value.
    ASSERT_FALSE(p.has_value()) << r.name;
    EXPECT_EQ(p.error().code, "IMPORT_INVALID") << r.name;
  }
}

TEST(SiteImportXML, TreeTextAndLimits) {
  // The root's text is gathered in pieces around its child: "one ", "two", the CDATA section taken
  // literally, a blank, then the entity and the references 65 and hex 42, which are A and B. The
  // document type may name an outside file, and a second declaration may stand between roots, as
  // happens when several files are joined.
  auto tree = parseXML(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- before --><!DOCTYPE a SYSTEM \"a.dtd\">"
      "<x:a xmlns:x=\"urn:a\">one <b>inner</b>two<![CDATA[<three>]]> &amp;&#65;&#x42;</x:a>"
      "<?xml version=\"1.0\"?><c/>");
  ASSERT_TRUE(tree.has_value()) << tree.error();
  ASSERT_EQ(tree->size(), 2u) << "several roots";
  EXPECT_EQ((*tree)[0].name, "a") << "prefix dropped";
  EXPECT_EQ((*tree)[0].text, "one two<three> &AB") << "child text belongs to the child";
  EXPECT_EQ((*tree)[0].value("b"), "inner");
  EXPECT_EQ((*tree)[1].name, "c");

  // Builds a chain of elements with `inside` at the deepest point, so nested(64, "<f/>") puts an
  // element on level 65 without an end tag of its own.
  const auto nested = [](std::size_t levels, const std::string& inside = "") {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += "<e>";
    s += inside;
    for (std::size_t i = 0; i < levels; ++i) s += "</e>";
    return s;
  };
  EXPECT_TRUE(parseXML(nested(64)).has_value());
  EXPECT_FALSE(parseXML(nested(65)).has_value()) << "a 65th level";
  EXPECT_FALSE(parseXML(nested(64, "<f/>")).has_value()) << "an empty element on the 65th level too";
  EXPECT_FALSE(parseXML(nested(100000)).has_value()) << "deep nesting is refused before it is parsed";

  // The root counts as well: 199,999 children and the root make exactly 200,000.
  std::string many = "<r>";
  for (int i = 0; i < 199999; ++i) many += "<e/>";
  EXPECT_TRUE(parseXML(many + "</r>").has_value()) << "200,000 elements";
  EXPECT_FALSE(parseXML(many + "<e/></r>").has_value()) << "the 200,001st";

  // One fault in each text: nothing to read, unclosed or crossed tags, characters XML forbids even
  // when written as references, a repeated attribute, declarations of elements or entities, a
  // reference without its semicolon, an unknown entity in an attribute, and a declaration inside
  // an element.
  for (const char* bad : {"", "text only", "<a>", "<a></b>", "<a>&#0;</a>", "<a>&#xD800;</a>", "<a>\x01</a>",
                          "<a x='1' x='2'/>", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", "<!ENTITY e 'x'><a/>",
                          "<a>&lt</a>", "<a b='&e;'/>", "<a><?xml version=\"1.0\"?></a>"})
    EXPECT_FALSE(parseXML(bad).has_value()) << bad;
}

std::string winSCPSession(const std::string& name, const std::string& lines) {
  return "[Sessions\\" + name + "]\n" + lines;
}

TEST(SiteImportWinSCP, ProtocolsAndPorts) {
  struct row {
    std::string lines;
    outcome want;
  };
  // The two values a session cannot do without. The last two rows leave one of them out in turn.
  const std::string who = "HostName=files.example.com\nUserName=ann\n";
  // Without FSProtocol a session is SFTP. Ftps matters for FTP and also moves the default port: 1
  // is implicit TLS on 990, 2 and 3 are explicit on 21. An unknown value such as 4 skips the
  // server, because guessing could connect with weaker encryption than the session had.
  const row rows[] = {
      {who, {"sftp", "", 22, ""}},
      {who + "FSProtocol=1\n", {"sftp", "", 22, ""}},
      {who + "FSProtocol=2\nPortNumber=2222\n", {"sftp", "", 2222, ""}},
      {who + "FSProtocol=0\n", {"", "", 0, "IMPORT_SCP_UNSUPPORTED"}},
      {who + "FSProtocol=5\n", {"ftp", "", 21, ""}},
      {who + "FSProtocol=5\nFtps=0\n", {"ftp", "", 21, ""}},
      {who + "FSProtocol=5\nFtps=1\n", {"ftps", "implicit", 990, ""}},
      {who + "FSProtocol=5\nFtps=2\n", {"ftps", "explicit", 21, ""}},
      {who + "FSProtocol=5\nFtps=3\n", {"ftps", "explicit", 21, ""}},
      {who + "FSProtocol=5\nFtps=4\n", {"", "", 0, "IMPORT_FTPS_UNKNOWN"}},
      {who + "FSProtocol=6\n", {"", "", 0, "IMPORT_WEBDAV_UNSUPPORTED"}},
      {who + "FSProtocol=7\n", {"", "", 0, "IMPORT_WEBDAV_UNSUPPORTED"}},
      {who + "PortNumber=70000\n", {"", "", 0, "IMPORT_INVALID_PORT"}},
      {who + "FSProtocol=9\nFSProtocol=1\n", {"sftp", "", 22, ""}},  // a later line replaces
      {"UserName=ann\n", {"", "", 0, "IMPORT_NO_HOST"}},
      {"HostName=h.example\n", {"", "", 0, "IMPORT_NO_USER"}},
  };
  for (const auto& r : rows) {
    const outcome got = onlyServer(importSites("winscp", winSCPSession("S", r.lines)));
    EXPECT_EQ(got.code, r.want.code) << r.lines;
    EXPECT_EQ(got.protocol, r.want.protocol) << r.lines;
    EXPECT_EQ(got.tls, r.want.tls) << r.lines;
    EXPECT_EQ(got.port, r.want.port) << r.lines;
  }
}

TEST(SiteImportWinSCP, SectionsNamesAndComments) {
  // Keys count only inside a session section. The [Configuration] after the Acme session closes
  // it, so "after.close" must not replace its host, and neither must the commented line. Section
  // names match in any letter case, values lose their blanks and the line's carriage return, and
  // the part before the last slash of a session name becomes the folder.
  const std::string file =
      "; exported\r\n[Configuration\\Interface]\r\nHostName=not.a.session\r\n"
      "[Sessions\\Default%20Settings]\r\nHostName=default.example\r\nUserName=d\r\n"
      "[sessions\\Clients/Acme%20Ltd]\r\n  HostName = sftp.acme.example \r\nUserName=deploy\r\n"
      "Password=A35C4D5E6F\r\nRemoteDirectory=/srv/www\r\n# HostName=commented.example\r\nno equals sign\r\n"
      "[Configuration]\r\nHostName=after.close\r\n"
      "[Sessions\\Bad%zzName+Plus]\r\nHostName=bad.example\r\nUserName=u\r\n"
      "[Sessions\\Team/Default Settings]\r\nHostName=team.example\r\nUserName=t\r\n";
  auto p = importSites("auto", file);
  ASSERT_TRUE(p.has_value()) << p.error().code;
  ASSERT_EQ(p->imported.size(), 3u);
  EXPECT_EQ(p->imported[0].name, "Acme Ltd");
  EXPECT_EQ(p->imported[0].folder, "Clients");
  EXPECT_EQ(p->imported[0].profile.host, "sftp.acme.example");
  EXPECT_EQ(p->imported[0].path, "/srv/www");
  // "%zz" is no hexadecimal escape, so the part is kept as written, and the plus sign is not
  // turned into a blank.
  EXPECT_EQ(p->imported[1].name, "Bad%zzName+Plus") << "a part that does not decode stays";
  EXPECT_EQ(p->imported[2].name, "Default Settings") << "only the top-level defaults are passed over";
  EXPECT_EQ(p->imported[2].folder, "Team");
  // The default settings are left out silently: they are no server of the user's, so they must not
  // appear as a skip either.
  EXPECT_TRUE(p->skipped.empty());
  EXPECT_EQ(fields::encodeText(p->imported).find("A35C4D5E6F"), std::string::npos);

  // A file without sections for sessions, or with an empty session name, is refused instead of
  // giving an empty preview.
  for (const char* none : {"[Configuration]\nx=1\n", "[Sessions\\]\nHostName=h\n"}) {
    auto refused = importSites("winscp", none);
    ASSERT_FALSE(refused.has_value()) << none;
    EXPECT_EQ(refused.error().code, "IMPORT_INVALID") << none;
  }
  // A line longer than the reader takes fails the file.
  importLimits lim;
  lim.lineBytes = 64;
  // The reader has no limits of its own and takes them from the collector. The host line is 9 + 80
  // = 89 bytes, past the 64 set here.
  siteImport c(lim);
  EXPECT_FALSE(importWinSCP(winSCPSession("S", "HostName=" + std::string(80, 'h') + "\n"), c));
}

// Keeps the usual document type line, which names an outside DTD. It has no internal subset, so
// the strict reader has to accept it.
std::string duck(const std::string& values) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         values + "</dict>\n</plist>\n";
}

// `kind` is the element name of the value, so a port can be given as an integer or, by default, as
// a string.
std::string pair(const std::string& key, const std::string& value, const std::string& kind = "string") {
  return "\t<key>" + key + "</key>\n\t<" + kind + ">" + value + "</" + kind + ">\n";
}

TEST(SiteImport, AServerNamedAfterALongHostGetsANameTheBookTakes) {
  // 130 + 12 = 142 bytes, longer than the 120 a server name may have. Neither file gives a name,
  // so the host stands in for it: the name is cut to 120 bytes, but the host must stay whole or
  // the server could not be reached.
  const std::string host = std::string(130, 'a') + ".example.com";
  struct row {
    const char* format;
    std::string file;
  };
  const std::vector<row> rows = {
      {"filezilla", fileZillaWith("<Server><Host>" + host +
                                  "</Host><Port>21</Port><Protocol>0</Protocol><User>alice</User></Server>")},
      {"cyberduck", duck(pair("Protocol", "ftp") + pair("Hostname", host) + pair("Username", "alice"))},
  };
  for (const row& r : rows) {
    auto p = importSites(r.format, r.file);
    ASSERT_TRUE(p.has_value()) << r.format;
    ASSERT_EQ(p->imported.size(), 1u) << r.format;
    const importedSite& s = p->imported[0];
    EXPECT_EQ(s.profile.host, host) << r.format << ": the address is kept whole";
    EXPECT_EQ(s.name, host.substr(0, 120)) << r.format;
    EXPECT_TRUE(p->skipped.empty()) << r.format;
  }
}

TEST(SiteImportCyberduck, ProtocolsAndPorts) {
  struct row {
    std::string values;
    outcome want;
  };
  const std::string who = pair("Hostname", "files.example.com") + pair("Username", "ann");
  // The protocol matches in any letter case, and "ftps" means explicit TLS on port 21. A value
  // that is not a string counts as missing, not as an error in the file. In the last row the
  // second key is used up as the value of the first, so the "ftp" after it belongs to nothing.
  const row rows[] = {
      {who + pair("Protocol", "sftp"), {"sftp", "", 22, ""}},
      {who + pair("Protocol", "SFTP"), {"sftp", "", 22, ""}},
      {who + pair("Protocol", "ftp"), {"ftp", "", 21, ""}},
      {who + pair("Protocol", "ftps"), {"ftps", "explicit", 21, ""}},
      {who + pair("Protocol", "ftps") + pair("Port", "2121", "integer"), {"ftps", "explicit", 2121, ""}},
      {who + pair("Protocol", "sftp") + pair("Port", "x"), {"", "", 0, "IMPORT_INVALID_PORT"}},
      {who, {"", "", 0, "IMPORT_NO_PROTOCOL"}},
      {who + pair("Protocol", "dav"), {"", "", 0, "IMPORT_BOOKMARK_PROTOCOL"}},
      {who + "\t<key>Protocol</key>\n\t<true/>\n", {"", "", 0, "IMPORT_NO_PROTOCOL"}},  // not a string
      // The element after a key is its value, never a key of its own.
      {who + "\t<key>Protocol</key>\n\t<key>Protocol</key>\n\t<string>ftp</string>\n",
       {"", "", 0, "IMPORT_NO_PROTOCOL"}},
  };
  for (const auto& r : rows) {
    const outcome got = onlyServer(importSites("cyberduck", duck(r.values)));
    EXPECT_EQ(got.code, r.want.code) << r.values;
    EXPECT_EQ(got.protocol, r.want.protocol) << r.values;
    EXPECT_EQ(got.tls, r.want.tls) << r.values;
    EXPECT_EQ(got.port, r.want.port) << r.values;
  }
  // A skip keeps the bookmark's nickname, so the user can tell which one was left out, and the
  // reason shows the protocol in capitals.
  auto dav = importSites("auto", duck(who + pair("Nickname", "Docs") + pair("Protocol", "dav")));
  ASSERT_TRUE(dav.has_value());
  ASSERT_EQ(dav->skipped.size(), 1u);
  EXPECT_EQ(dav->skipped[0].name, "Docs");
  ASSERT_TRUE(dav->skipped[0].detail.has_value());
  EXPECT_EQ(dav->skipped[0].detail->protocol, "DAV");
  EXPECT_EQ(dav->skipped[0].reason, "Tarvolin supports SFTP, FTP and FTPS; this bookmark uses DAV");
}

TEST(SiteImportCyberduck, SeveralFilesAreSeparateDocuments) {
  const std::string a =
      duck(pair("Protocol", "sftp") + pair("Nickname", "Build") + pair("Hostname", "build.example") +
           pair("Username", "ci") + pair("Path", "/var/builds") + pair("Password", "s3cret"));
  const std::string b =
      duck(pair("Protocol", "ftp") + pair("Hostname", "ftp.example") + pair("Username", "u"));
  // The closing lines after the last value take 17 bytes, so cutting 20 also breaks that value's
  // end tag, and the document can no longer be parsed.
  const std::string damaged = a.substr(0, a.size() - 20);
  // Begins with a byte-order mark. Joined behind another file below, the mark lands in the middle
  // of the text and must not spoil the document it precedes.
  const std::string arrayFile =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<plist><array><dict>" + pair("Protocol", "sftp") +
      pair("Hostname", "one.example") + pair("Username", "u") + "</dict><dict>" + pair("Protocol", "sftp") +
      pair("Hostname", "two.example") + pair("Username", "u") + "</dict></array></plist>";

  // Damage stays within its own document: the files before and after it are still read. The skip's
  // file number counts from one, so the middle file is 2.
  auto three = importSites("cyberduck", a + "\n" + damaged + "\n" + b);
  ASSERT_TRUE(three.has_value()) << three.error().code;
  ASSERT_EQ(three->imported.size(), 2u);
  EXPECT_EQ(three->imported[0].name, "Build");
  EXPECT_EQ(three->imported[0].path, "/var/builds");
  EXPECT_EQ(three->imported[1].name, "ftp.example");
  ASSERT_EQ(three->skipped.size(), 1u) << "only the damaged file's bookmark";
  EXPECT_EQ(three->skipped[0].code, "IMPORT_BOOKMARK_FILE");
  ASSERT_TRUE(three->skipped[0].detail.has_value());
  EXPECT_EQ(three->skipped[0].detail->file, 2);
  EXPECT_EQ(fields::encodeText(three->imported).find("s3cret"), std::string::npos);

  auto arrays = importSites("cyberduck", b + "\n" + arrayFile);
  ASSERT_TRUE(arrays.has_value());
  EXPECT_EQ(arrays->imported.size(), 3u) << "the dictionaries of an array are bookmarks too";

  // When no document yields a bookmark the import is refused, even with several damaged ones,
  // rather than answered with a preview made up of skips alone.
  for (const std::string& bad : {damaged, damaged + "\n" + damaged, std::string("<plist><array/></plist>")}) {
    auto refused = importSites("cyberduck", bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "IMPORT_INVALID");
  }
}

TEST(SiteImportFiles, RecognitionCapAndFormat) {
  // Recognised as an object behind leading blanks, but not when wrapped in an array.
  const std::string backup = "{\"format\": \"tarvolin-servers\", \"version\": 1, \"servers\": []}";
  EXPECT_EQ(detectImportFormat("  " + backup), "tarvolin");
  EXPECT_EQ(detectImportFormat("[" + backup + "]"), "");
  EXPECT_EQ(detectImportFormat(fileZillaWith("")), "filezilla");
  EXPECT_EQ(detectImportFormat(duck("")), "cyberduck");
  EXPECT_EQ(detectImportFormat("[SESSIONS\\x]"), "winscp");
  EXPECT_EQ(detectImportFormat("hello"), "");
  // A WinSCP file whose only session comes after the first 64 KiB.
  const std::string late = "[Configuration]\n; " + std::string(70000, 'x') + "\n" +
                           winSCPSession("Late", "HostName=late.example\nUserName=u\n");
  // The filler comment is 70,000 bytes, so recognition that looked only at the first 65,536 would
  // miss the session.
  auto p = importSites("auto", late);
  ASSERT_TRUE(p.has_value()) << p.error().code;
  EXPECT_EQ(p->imported.size(), 1u);

  // The cap is exact, and comes before recognition, also for a backup.
  const importLimits lim;
  // Padded with empty lines to exactly the cap, so the same content passes here and fails with one
  // more byte.
  std::string atCap = winSCPSession("S", "HostName=h.example\nUserName=u\n");
  atCap += std::string(lim.clientBytes - atCap.size(), '\n');
  EXPECT_TRUE(importSites("auto", atCap).has_value());
  EXPECT_EQ(importSites("auto", atCap + "\n").error().code, "IMPORT_TOO_LARGE");
  // The padding brings the text to one byte over the cap. The same text passes below when the
  // caller names the format, so under "auto" the size has to be checked before the backup is
  // recognised.
  EXPECT_EQ(importSites("auto", backup + std::string(lim.clientBytes + 1 - backup.size(), ' ')).error().code,
            "IMPORT_TOO_LARGE");
  EXPECT_TRUE(
      importSites("tarvolin", backup + std::string(lim.clientBytes + 1 - backup.size(), ' ')).has_value())
      << "a backup named as one has its own, larger cap";

  // Format names are matched exactly, capitals included. An unknown name is refused even when the
  // content, like `late` below, could be recognised: there is no fallback to "auto".
  EXPECT_EQ(importSites("FileZilla", fileZillaWith("")).error().code, "IMPORT_FORMAT");
  EXPECT_EQ(importSites("auto", "hello").error().code, "IMPORT_FORMAT");
  EXPECT_EQ(importSites("ssh", late).error().code, "IMPORT_FORMAT");
  auto marked = importSites("auto", "\xEF\xBB\xBF" + fileZillaWith(fileZillaServer("1", "-")));
  ASSERT_TRUE(marked.has_value()) << "a byte-order mark is dropped";
  EXPECT_EQ(marked->imported.size(), 1u);
}

// A server as a reader would hand it to the collector, with its values raw and unchecked.
importedSite server(const std::string& name, const std::string& host, const std::string& user,
                    const std::string& protocol = "sftp", std::int64_t port = 22) {
  importedSite s;
  s.name = name;
  s.profile.protocol = protocol;
  s.profile.host = host;
  s.profile.user = user;
  s.profile.port = port;
  return s;
}

TEST(SiteImportCollector, ChecksAndReasons) {
  struct row {
    importedSite item;
    std::string code;
    std::string protocol;  // of the detail
  };
  // Each item has one fault, so the code shows which check caught it. A host may not begin with a
  // hyphen, and a blank host or user counts as missing. An empty protocol is reported as SFTP.
  const row rows[] = {
      {server("a", "  ", "u"), "IMPORT_NO_HOST", ""},
      {server("b", "h.example", "u", "sftp", 0), "IMPORT_INVALID_PORT", ""},
      {server("c", "h.example", " "), "IMPORT_NO_USER", ""},
      {server("d", "bad host!", "u"), "IMPORT_INVALID_HOST", ""},
      {server("e", "-h.example", "u"), "IMPORT_INVALID_HOST", ""},
      {server("f", "h.example", "bad\nuser", "ftp", 21), "IMPORT_INVALID_USER", "FTP"},
      {server("g", "h.example", "sp ace", ""), "IMPORT_INVALID_USER", "SFTP"},
  };
  for (const auto& r : rows) {
    siteImport c;
    c.add(r.item);
    ASSERT_EQ(c.skipped().size(), 1u) << r.item.name;
    EXPECT_EQ(c.skipped()[0].code, r.code) << r.item.name;
    EXPECT_EQ(c.skipped()[0].name, r.item.name);
    // An empty protocol in the row means that the detail is not looked at.
    if (!r.protocol.empty()) {
      ASSERT_TRUE(c.skipped()[0].detail.has_value());
      EXPECT_EQ(c.skipped()[0].detail->protocol, r.protocol);
      EXPECT_EQ(c.skipped()[0].reason, "The username is not valid for " + r.protocol);
    }
  }

  siteImport c;
  // Blanks and outer slashes are trimmed and the host is put in lower case, which is why "Second"
  // is the same account as this one. "Third" differs only in its port and is a server of its own.
  // The folder keeps its four levels, while the group has three, with the deepest two joined as
  // "Acme - Old".
  importedSite first = server(" First ", "H.Example", "ann");
  first.folder = " /Work/Clients/Acme/Old/ ";
  c.add(first);
  c.add(server("Second", "h.example", "ann"));  // same account
  c.add(server("Third", "h.example", "ann", "sftp", 2222));
  ASSERT_EQ(c.imported().size(), 2u);
  EXPECT_EQ(c.imported()[0].name, "First");
  EXPECT_EQ(c.imported()[0].folder, "Work/Clients/Acme/Old");
  EXPECT_EQ(c.imported()[0].group, "Work/Clients/Acme - Old");
  EXPECT_EQ(c.imported()[0].profile.host, "h.example");
  ASSERT_EQ(c.skipped().size(), 1u);
  EXPECT_EQ(c.skipped()[0].code, "IMPORT_DUPLICATE");
  EXPECT_EQ(c.skipped()[0].reason, "Same server and username as \u201cFirst\u201d");
  EXPECT_EQ(c.skipped()[0].detail->name, "First");
}

TEST(SiteImportCollector, CountsAndTheClosingLine) {
  siteImport many;
  // The first 500 fill the import, so h500 is the first one refused. It was given no name and is
  // listed by its host.
  for (int i = 0; i < 600; ++i) many.add(server("", "h" + std::to_string(i) + ".example", "u"));
  many.close();
  EXPECT_EQ(many.imported().size(), 500u);
  ASSERT_EQ(many.skipped().size(), 100u);
  EXPECT_EQ(many.skipped()[0].code, "IMPORT_TOO_MANY");
  EXPECT_EQ(many.skipped()[0].name, "h500.example");
  EXPECT_EQ(many.skipped()[0].detail->count, 500);

  siteImport hostless;
  // Skips are listed one by one up to 1,000. The other 200 are only counted and appear as a single
  // closing entry after close(), which makes 1,001.
  for (int i = 0; i < 1200; ++i) hostless.add(server("n" + std::to_string(i), "", "u"));
  hostless.close();
  EXPECT_TRUE(hostless.imported().empty());
  ASSERT_EQ(hostless.skipped().size(), 1001u);
  const skippedSite& last = hostless.skipped().back();
  EXPECT_EQ(last.name, "\u2026");
  EXPECT_EQ(last.code, "IMPORT_MORE_SKIPPED");
  EXPECT_EQ(last.reason, "200 more servers were skipped");
  EXPECT_EQ(last.detail->count, 200);
}

TEST(SiteImportCollector, NamesKeysAndBookmarks) {
  std::string longName;
  while (longName.size() < 200) longName += "\xe2\x82\xac";  // €, three bytes
  // The loop stops at 67 signs, 201 bytes. The cut keeps 40 whole signs, exactly 120 bytes, and
  // the stray byte at the end is gone.
  const std::string clipped = clipName(longName + "\xff");
  EXPECT_EQ(clipped.size(), 120u);
  EXPECT_TRUE(validUTF8(clipped));
  // The literal is split because "c" and "d" are hexadecimal digits and would otherwise be read as
  // part of the escape. The invalid byte is removed and the text around it closes up.
  EXPECT_EQ(clipName("ab\xff"
                     "cd"),
            "abcd");
  // 119 + 2 bytes is one too many, so the two-byte letter goes entirely and the name ends at 119.
  EXPECT_EQ(clipName(std::string(119, 'x') + "\xc3\xa6"), std::string(119, 'x')) << "never half a letter";

  tempFolder t;
  writeFile(t.path() + "/id_ed25519", "key");
  siteImport c;
  importedSite withKey = server("k", "k.example", "u");
  withKey.keyFile = " " + t.path() + "/id_ed25519 ";
  withKey.profile.key = "/etc/passwd";  // a key in the profile is never taken
  importedSite missingKey = server("m", "m.example", "u");
  missingKey.keyFile = t.path() + "/gone";
  importedSite ftpKey = server("f", "f.example", "u", "ftp", 21);
  ftpKey.keyFile = t.path() + "/id_ed25519";
  importedSite relative = server("r", "r.example", "u");
  relative.keyFile = "id_ed25519";
  // A problem with a key never costs the server: all four are kept, in this order. A key file that
  // does not exist keeps its path and is flagged, so the user can be told, while a relative path
  // or a key for FTP is dropped.
  for (auto* s : {&withKey, &missingKey, &ftpKey, &relative}) c.add(*s);
  ASSERT_EQ(c.imported().size(), 4u);
  EXPECT_EQ(c.imported()[0].keyFile, t.path() + "/id_ed25519");
  EXPECT_FALSE(c.imported()[0].keyMissing);
  EXPECT_EQ(c.imported()[0].profile.key, "");
  EXPECT_EQ(c.imported()[1].keyFile, t.path() + "/gone");
  EXPECT_TRUE(c.imported()[1].keyMissing);
  EXPECT_EQ(c.imported()[2].keyFile, "") << "FTP has no key";
  EXPECT_EQ(c.imported()[3].keyFile, "");

  std::vector<bookmark> marks;
  for (int i = 0; i < 120; ++i) marks.push_back({"/srv/" + std::to_string(i), ""});
  marks.insert(marks.begin(), {{"relative", "r"}, {"/srv/0", "twice"}, {"/srv/x/", "trailing"}});
  // Goes in behind "relative", so this entry is the first for "/srv/0" and wins over "twice" and
  // the plain one. Its 121-byte name is over the limit, and the last part of the path, "0", takes
  // its place.
  marks.insert(marks.begin() + 1, {"/srv/0", std::string(121, 'n')});
  auto kept = cleanBookmarks(marks, true);
  // The limit counts what is kept, not what was given. Of 124 entries the relative path, the one
  // with a trailing slash and the two repeats of "/srv/0" use up no place, so the list runs from
  // "/srv/0" to "/srv/99".
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept[0].path, "/srv/0");
  EXPECT_EQ(kept[0].name, "0") << "a name that cannot be kept gives way to the default";
  EXPECT_EQ(kept[1].path, "/srv/1");
  EXPECT_EQ(kept[99].path, "/srv/99");
}

}  // namespace
}  // namespace tarvolin
