/*
 * Runs a small FTP server on the loopback address over a folder of sample files, which it fills
 * when that folder is empty. A dial starts the server if needed, connects to its port and returns
 * the stream, while an accept thread gives each admitted connection a session thread of its own.
 * One lock guards the folder, listener and password source, another the session list. Threads are
 * joined with neither lock held, because a session takes the first one when it asks for the
 * password.
 */
#include "demo/demo.h"

#include <zip.h>

#include <filesystem>

#include "core/settings_store.h"
#include "demo/demo_folder.h"
#include "demo/demo_session.h"
#include "net/descriptor.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// These texts serve both the sample folder and the archive. sampleZip hands their addresses to
// libzip, which reads them as late as zip_close, so they need static lifetime.
const char* const indexHtml =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>Harbour Bean "
    "Roasters</title>\n"
    "  <link rel=\"stylesheet\" href=\"css/site.css\">\n</head>\n<body>\n  <header><img "
    "src=\"images/logo.svg\" "
    "alt=\"Harbour Bean\" width=\"120\" height=\"40\"></header>\n  <h1>Fresh coffee, roasted by the "
    "harbour</h1>\n"
    "  <p><a href=\"menu/espresso.html\">Menu</a> | <a href=\"about.html\">About us</a></p>\n  <script "
    "src=\"js/app.js\"></script>\n</body>\n</html>\n";
const char* const aboutHtml =
    "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>About "
    "us</title></head>\n<body>\n"
    "<h1>About us</h1>\n<p>We roast small batches every morning.</p>\n</body>\n</html>\n";
const char* const siteCss =
    "body { font-family: sans-serif; margin: 2rem; }\nh1 { color: #5b3a1e; }\na { color: #1e5b4a; "
    "text-decoration: none; }\n";

// Builds the sample archive in memory: three site files, deflated.
std::string sampleZip() {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) return {};
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (z == nullptr) {
    zip_source_free(src);
    return {};
  }
  // zip_close gives up the archive's reference to src, but the finished bytes are read from it
  // afterwards, so one more reference is taken here and released at the end.
  zip_source_keep(src);
  const std::pair<const char*, const char*> files[] = {{"public_html/index.html", indexHtml},
                                                       {"public_html/about.html", aboutHtml},
                                                       {"public_html/css/site.css", siteCss}};
  for (const auto& [name, text] : files) {
    zip_source_t* s = zip_source_buffer(z, text, std::strlen(text), 0);
    if (s == nullptr) continue;
    zip_int64_t i = zip_file_add(z, name, s, ZIP_FL_ENC_UTF_8);
    // Until zip_file_add succeeds the source belongs to this function, and from then on to the
    // archive. A file that cannot be added is left out and the others go on.
    if (i < 0) {
      zip_source_free(s);
      continue;
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), static_cast<time_t>(demoSampleTime), 0);
  }
  std::string out;
  if (zip_close(z) == 0 && zip_source_open(src) == 0) {
    // The size is the position at the end of the source, which then has to be rewound before
    // reading.
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<std::size_t>(size));
      zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    }
    zip_source_close(src);
  } else {
    zip_discard(z);
  }
  zip_source_free(src);
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

}  // namespace

// Folders have no entries of their own; seedDemoFiles makes them from the paths. The archive is
// built anew at each call and comes out as an empty file if building it failed.
std::vector<demoSample> demoSamples() {
  return {
      {"README.txt",
       joined({"Welcome to the Tarvolin demo server.\n\n",
               "Everything here is sample data on your own computer. Upload, download, rename and\n",
               "delete freely. When this folder is empty, the samples come back on the next\n",
               "connection.\n"})},
      {"public_html/index.html", indexHtml},
      {"public_html/about.html", aboutHtml},
      {"public_html/css/site.css", siteCss},
      {"public_html/js/app.js",
       "document.querySelector('h1').addEventListener('click', () => console.log('Fresh coffee is on its "
       "way!'));\n"},
      {"public_html/images/logo.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"40\" viewBox=\"0 0 120 40\">\n"
       "<rect width=\"120\" height=\"40\" rx=\"6\" fill=\"#5b3a1e\"/>\n<text x=\"60\" y=\"26\" "
       "font-size=\"16\" "
       "text-anchor=\"middle\" fill=\"#fff\">HBR</text>\n</svg>\n"},
      {"public_html/robots.txt", "User-agent: *\nAllow: /\n"},
      {"public_html/menu/espresso.html",
       "<!doctype html>\n<html lang=\"en\">\n<body>\n<h1>Espresso</h1>\n<p>Single shot 2.50, double shot "
       "3.20.</p>\n</body>\n</html>\n"},
      {"reports/sales-2026-q3.csv",
       "month,orders,revenue\nJuly,412,6180\nAugust,455,6825\nSeptember,438,6570\n"},
      {"reports/notes.md",
       "# Q3 notes\n\n- August was the best month.\n- The new espresso blend sold out twice.\n"},
      {"photos/README.txt", "Product photos go here.\n"},
      {"backups/.keep", ""},
      {"config/settings.example.json",
       "{\n  \"siteName\": \"Harbour Bean Roasters\",\n  \"currency\": \"EUR\",\n  \"newsletter\": "
       "true\n}\n"},
      {"backups/site-2026-10-31.zip", sampleZip()},
  };
}

status seedDemoFiles(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(systemError(ec.value(), "create " + folder));
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  auto root = confinedFolder::open(folder);
  if (!root) return fail(root.error());
  auto items = fs::directory_iterator(folder, ec);
  if (ec) return fail(systemError(ec.value(), "read " + folder));
  // A single entry of any name is enough to leave the folder as the user has it, so deleted
  // samples return only once everything is gone.
  if (items != fs::directory_iterator()) return {};
  std::vector<std::string> folders;
  for (const auto& sample : demoSamples()) {
    std::string parent;
    // Visits the parents from the top down: public_html/css/site.css gives public_html, then
    // public_html/css, while README.txt has no slash and skips the loop.
    for (std::size_t i = sample.path.find('/'); i != std::string::npos; i = sample.path.find('/', i + 1)) {
      parent = sample.path.substr(0, i);
      if (!root->info(parent)) {
        if (auto made = root->makeFolder(parent, 0700); !made) return made;
        folders.push_back(parent);
      }
    }
    auto fd = root->create(sample.path, true);
    if (!fd) return fail(fd.error());
    if (auto written = writeAllTo(fd->get(), sample.content, sample.path); !written) return written;
    if (auto closed = fd->close(sample.path); !closed) return closed;
    (void)root->setTimes(sample.path, demoSampleTime);
  }
  // Creating a file changes the time of its folder, so the folders get theirs after the last file
  // is written.
  for (const auto& f : folders) (void)root->setTimes(f, demoSampleTime);
  return {};
}

std::string demoPassword(const std::string& settingsFolder) {
  std::string password;
  if (readSettingsKey(settingsFolder, demoPasswordKey, password) && !password.empty()) return password;
  return defaultDemoPassword;
}

demoServer::~demoServer() {
  {
    // Shut down here but closed only at the end, after the join of the accept thread, which holds
    // a plain pointer to it.
    std::lock_guard l(mu_);
    if (listener_) listener_->shutdown();
  }
  if (acceptor_.joinable()) {
    acceptor_.request_stop();
    acceptor_.join();
  }
  for (auto& t : retired_) {
    t.request_stop();
    if (t.joinable()) t.join();
  }
  // With the accept threads joined, no session can be added any more. The list is moved out so
  // that the joins happen without its lock.
  std::list<std::unique_ptr<demoRunning>> sessions;
  {
    std::lock_guard l(sessionsMu_);
    sessions.swap(sessions_);
  }
  // All sessions are told to stop before clear joins the first, so their endings overlap instead
  // of following one another.
  for (auto& s : sessions) s->thread.request_stop();
  sessions.clear();
  std::lock_guard l(mu_);
  if (listener_) listener_->close();
}

void demoServer::setRoot(const std::string& folder) {
  std::lock_guard l(mu_);
  if (folder != root_ && listener_) {
    listener_->shutdown();
    acceptor_.request_stop();
    // The old thread is not joined here and may still use its listener, so both are kept until the
    // destructor. The emptied listener_ makes the next start open a new one, while sessions
    // already running keep the old folder.
    retired_.push_back(std::move(acceptor_));
    retiredListeners_.push_back(std::move(listener_));
  }
  root_ = folder;
}

void demoServer::setPasswordSource(std::function<std::string()> source) {
  std::lock_guard l(mu_);
  passwordSource_ = std::move(source);
}

std::string demoServer::password() const {
  std::function<std::string()> source;
  {
    // The source is copied and then called without mu_, so it may be slow or call this server
    // without blocking the other methods.
    std::lock_guard l(mu_);
    source = passwordSource_;
  }
  std::string p = source ? source() : std::string();
  return p.empty() ? defaultDemoPassword : p;
}

result<std::uint16_t> demoServer::start() {
  std::lock_guard l(mu_);
  if (root_.empty()) return fail(makeError(errorKind::other, "the demo server has no folder"));
  // Seeding comes before the check for a running listener, so an emptied folder is filled again at
  // the next dial and not just at the first start.
  if (auto seeded = seedDemoFiles(root_); !seeded) return fail(seeded.error());
  if (listener_) return listener_->localPort();
  auto listener = listenTcp("127.0.0.1", 0);
  if (!listener) return fail(listener.error());
  listener_ = std::move(*listener);
  acceptor_ = std::jthread(
      [this, l = listener_.get(), folder = root_](std::stop_token st) { acceptLoop(st, l, folder); });
  return listener_->localPort();
}

result<std::unique_ptr<socketStream>> demoServer::dial(const context& ctx) {
  auto port = start();
  if (!port) return fail(port.error());
  return dialTcp(ctx.child(limits_.dial), "127.0.0.1", *port);
}

void demoServer::reap() {
  // Declared before the lock and so destroyed after its release: joining the finished threads does
  // not hold up the session list.
  std::list<std::unique_ptr<demoRunning>> finished;
  std::lock_guard l(sessionsMu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if ((*it)->done.load()) {
      finished.push_back(std::move(*it));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t demoServer::openSessions() {
  reap();
  std::lock_guard l(sessionsMu_);
  return sessions_.size();
}

void demoServer::acceptLoop(std::stop_token stop, socketListener* listener, std::string folder) {
  const context ctx(stop);
  while (!stop.stop_requested()) {
    auto conn = listener->accept(ctx);
    if (!conn) {
      if (conn.error().kind == errorKind::cancelled) return;
      // The connection stays in the backlog, so the wait would wake at once.
      acceptFailures_.fetch_add(1);
      pauseFor(stop, limits_.acceptRetry);
      continue;
    }
    std::shared_ptr<socketStream> shared(std::move(*conn));
    // Another local account reaches 127.0.0.1 as well; it gets no byte.
    if (!heldByThisUser(*shared)) {
      shared->shutdown();
      shared->close();
      continue;
    }
    // Counting also joins the sessions that have ended, so their places are free before the limit
    // is applied. At the limit the client gets a 421 reply and no thread is started.
    if (openSessions() >= limits_.sessions) {
      (void)shared->writeAll(ctx.child(limits_.replyWrite), "421 Too many sessions, try again later\r\n");
      shared->shutdown();
      shared->close();
      continue;
    }
    auto running = std::make_unique<demoRunning>();
    // The record lives on the heap, so this pointer stays good when its owner moves into the list.
    demoRunning* r = running.get();
    demoSessionSetup setup{folder, limits_, [this] { return password(); }};
    r->thread = std::jthread([r, setup, shared](std::stop_token st) mutable {
      serveDemo(st, shared, setup);
      // Set last, because reap may join the thread as soon as it sees the flag.
      r->done.store(true);
    });
    std::lock_guard l(sessionsMu_);
    sessions_.push_back(std::move(running));
  }
}

demoServer& builtInDemo() {
  // Made at the first call, which the language guards against several threads at once, and
  // destroyed at normal program exit, where the destructor joins the threads.
  static demoServer server;
  return server;
}

void setDemoRoot(const std::string& folder) { builtInDemo().setRoot(folder); }

result<std::unique_ptr<socketStream>> dialDemo(const context& ctx) { return builtInDemo().dial(ctx); }

}  // namespace tarvolin
