#include "assistant/cloud_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assistant/cloud_chat.h"
#include "tests/cloud_stand_in.h"

namespace tarvolin {
namespace {

using ::tarvolin::testing::cloudChunk;
using ::tarvolin::testing::cloudEvent;
using ::tarvolin::testing::cloudReply;
using ::tarvolin::testing::cloudReplyHead;
using ::tarvolin::testing::cloudRequest;
using ::tarvolin::testing::cloudStandIn;

aiCloudTarget targetOf(const cloudStandIn& s) { return aiCloudTargetOf(s.base(), s.pin()); }

// A script that answers every request with the same bytes.
::tarvolin::testing::cloudScript answering(std::string bytes) {
  // The bytes are copied into the script because it runs after this function has returned. The
  // write's result is dropped, since the client may close before taking everything.
  return [bytes](const context& ctx, const cloudRequest&, stream& out) { (void)out.writeAll(ctx, bytes); };
}

// The mixed case and the charset test the client's loose match of the type. A script using this
// head must send its body as chunks and close it with "0\r\n\r\n" for the body to be complete.
std::string streamHead() {
  return cloudReplyHead(
      200, {{"Content-Type", "Text/Event-Stream; Charset=UTF-8"}, {"Transfer-Encoding", "chunked"}});
}

// A chat record with the real answer limit, read by its snapshot.
struct recordingChat : aiCloudChat {
  recordingChat() : aiCloudChat(context(), 16384) {}
};

// Holds a script until the stand-in goes.
void stalledWait(const context& ctx) {
  while (!ctx.stopped() && !ctx.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The word "none" stands for no problem, so that tables can compare plain strings.
std::string problemCode(const aiCloudOutcome& o) { return o.issue ? o.issue->code : "none"; }

TEST(cloudClient, healthSendsItsHeadersOnceAndKeepsGoodLabels) {
  cloudStandIn service(answering(cloudReply(
      200, "application/json", R"({"ok":true,"model":"Ondri <script>","knowledge":"2026-11","extra":[1]})")));
  auto health = aiCloudHealthCall(context().child(std::chrono::seconds(30)), targetOf(service));
  ASSERT_TRUE(health) << health.error().title;
  // A label holding markup is dropped whole rather than stripped: "Ondri <script>" becomes empty,
  // not "Ondri ". The other label is kept and the unknown field does no harm.
  EXPECT_EQ(health->model, "");
  EXPECT_EQ(health->knowledge, "2026-11");
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/v1/support/health");
  EXPECT_EQ(reqs[0].headers["user-agent"], "Tarvolin");
  // The health call passes empty texts for these two, which leaves the headers out.
  EXPECT_FALSE(reqs[0].headers.contains("content-type"));
  EXPECT_FALSE(reqs[0].headers.contains("accept"));
  // A lookup by name would not reveal a header sent twice, so the received names are counted.
  for (const std::string name : {"User-Agent", "Host"})
    EXPECT_EQ(std::count(reqs[0].headerNames.begin(), reqs[0].headerNames.end(), name), 1) << name;
}

TEST(cloudClient, healthRefusalsAndOversizedReplies) {
  struct row {
    std::string reply;
    std::string title;
  };
  // The second row differs from a good reply by its padding of 5000 characters: the pin test below
  // accepts {"ok":true} alone, so it is the size that is refused. The third shows that the error
  // code in the body chooses the problem for a 503.
  const std::vector<row> rows = {
      {cloudReply(200, "application/json", R"({"ok":false})"), "Tarvolin AI is unavailable right now"},
      {cloudReply(200, "application/json", R"({"ok":true,"pad":")" + std::string(5000, 'a') + "\"}"),
       "Tarvolin AI is unavailable right now"},
      {cloudReply(503, "application/json", R"({"error":{"code":"AI_BUSY"}})"),
       "Tarvolin AI is busy right now"},
  };
  for (const auto& r : rows) {
    cloudStandIn service(answering(r.reply));
    auto health = aiCloudHealthCall(context().child(std::chrono::seconds(30)), targetOf(service));
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().title, r.title);
  }
}

TEST(cloudClient, aHealthCheckThatTimesOutOrIsRefusedIsUnreachable) {
  // Takes the request but writes nothing, so the client waits for a head that does not come.
  cloudStandIn silent([](const context& ctx, const cloudRequest&, stream&) { stalledWait(ctx); });
  aiCloudClientLimits shortWait;
  // Far below the call's 30 seconds, so it is the wait for headers that runs out. The health call
  // then turns the time-out into "could not be reached".
  shortWait.replyHeaders = std::chrono::milliseconds(300);
  auto late = aiCloudHealthCall(context().child(std::chrono::seconds(30)), targetOf(silent), shortWait);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().title, "Tarvolin AI could not be reached");
  // Nothing listens on the port of a stand-in that has gone.
  aiCloudTarget gone;
  {
    cloudStandIn brief(answering(""));
    gone = targetOf(brief);
  }
  auto refused = aiCloudHealthCall(context().child(std::chrono::seconds(30)), gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().title, "Tarvolin AI could not be reached");
}

TEST(cloudClient, aServerWithAnotherKeyIsRefusedBeforeAnythingIsSent) {
  cloudStandIn service(answering(cloudReply(200, "application/json", R"({"ok":true})")));
  // Needed for its pin alone; no call goes to its address.
  cloudStandIn other(answering(""));
  // The right address with the pin of another key.
  aiCloudTarget target = aiCloudTargetOf(service.base(), other.pin());
  recordingChat chat;
  aiCloudOutcome o =
      aiCloudStream(context().child(std::chrono::seconds(30)), target, serviceBody::maskedJson("{}"), chat);
  ASSERT_TRUE(o.issue);
  EXPECT_EQ(o.issue->title, "Tarvolin AI could not be verified");
  auto health = aiCloudHealthCall(context().child(std::chrono::seconds(30)), target);
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().title, "Tarvolin AI could not be verified");
  auto plan =
      aiCloudPlanCall(context().child(std::chrono::seconds(30)), target, serviceBody::maskedJson("{}"));
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().title, "Tarvolin AI could not be verified");
  // The TCP connection is made before the certificate can be checked, so the three calls do show
  // up as connections. The request is written after the check, so none arrives.
  EXPECT_GE(service.connections(), 3);
  EXPECT_TRUE(service.requests().empty());

  // A second configured pin lets a new key in.
  aiCloudTarget rotated = aiCloudTargetOf(service.base(), other.pin(), service.pin());
  // The pins are now those of the other key and of this server, in that order. The first does not
  // match and the second does, and one match is enough.
  EXPECT_TRUE(aiCloudHealthCall(context().child(std::chrono::seconds(30)), rotated));
}

TEST(cloudClient, aTls12ServerIsRefused) {
  ::tarvolin::testing::cloudStandInOptions old;
  // With 1.2 as its highest version the server has none in common with the client, which asks for
  // 1.3 as both minimum and maximum.
  old.minVersion = tlsVersion::tls12;
  old.maxVersion = tlsVersion::tls12;
  cloudStandIn service(answering(cloudReply(200, "application/json", R"({"ok":true})")), old);
  auto health = aiCloudHealthCall(context().child(std::chrono::seconds(30)), targetOf(service));
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().code, "AI_UNAVAILABLE");
  // The handshake fails before the client gets to writing its request.
  EXPECT_TRUE(service.requests().empty());
}

TEST(cloudClient, chatStreamsChunkedEventsWithItsHeaders) {
  // Covers a comment line, a notice, a delta with markup and a delta split over two data lines.
  // The split lines are joined with a line feed, which JSON allows between a key and its value, so
  // they still give "verden".
  const std::string events = ": warm-up\n\n" + cloudEvent(R"({"notice":"attachment-truncated"})") +
                             cloudEvent(R"({"delta":"<b>Hej</b> "})") + "data: {\"delta\":\n" +
                             "data: \"verden\"}\n\n" + cloudEvent(R"({"done":true})");
  cloudStandIn service([&](const context& ctx, const cloudRequest&, stream& out) {
    (void)out.writeAll(ctx, streamHead());
    // Pieces that cut lines and events anywhere.
    for (std::size_t at = 0; at < events.size(); at += 5)
      (void)out.writeAll(ctx, cloudChunk(events.substr(at, 5)));
    (void)out.writeAll(ctx, "0\r\n\r\n");
  });
  recordingChat chat;
  aiCloudOutcome o = aiCloudStream(context().child(std::chrono::seconds(30)), targetOf(service),
                                   serviceBody::maskedJson(R"({"lang":"en"})"), chat);
  EXPECT_EQ(problemCode(o), "none");
  // Markup in a delta is kept as plain text, and the two deltas are joined with nothing added
  // between them.
  EXPECT_EQ(chat.snapshot("c").text, "<b>Hej</b> verden");
  EXPECT_TRUE(chat.snapshot("c").attachmentTruncated);
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/support/chat");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["accept"], "text/event-stream");
  EXPECT_EQ(reqs[0].body, R"({"lang":"en"})");
}

TEST(cloudClient, chatRefusalsRedirectsAndWrongTypes) {
  // Would give a good answer if the redirect in the first row were followed, so a wrong success
  // would show.
  cloudStandIn elsewhere(
      answering(cloudReply(200, "text/event-stream", cloudEvent(R"({"delta":"x","done":true})"))));
  struct row {
    std::string reply;
    std::string code;
    std::int64_t retry;
  };
  // A wait is reported for a 429 and not for a 503, even one with Retry-After. Usable values are
  // kept, 120 from the header and the text "15" from the error body; 0, 90000 and a date all fall
  // back to 60. Of the last four rows, one has the wrong content type, one ends without a done
  // event, one promises 500 bytes but sends fewer, and one has a header name of 20000 characters,
  // over the 16384 bytes allowed for the head, so it fails before any body is read.
  const std::vector<row> rows = {
      {cloudReply(302, "", "", {{"Location", elsewhere.base() + "/v1/support/chat"}}), "AI_UNAVAILABLE", 0},
      {cloudReply(400, "application/json", "{}"), "AI_BAD_REQUEST", 0},
      {cloudReply(413, "", ""), "AI_TOO_LARGE", 0},
      {cloudReply(429, "", "", {{"Retry-After", "120"}}), "AI_RATE_LIMIT", 120},
      {cloudReply(429, "", "", {{"Retry-After", "0"}}), "AI_RATE_LIMIT", 60},
      {cloudReply(429, "application/json", R"({"retryAfter":90000})"), "AI_RATE_LIMIT", 60},
      {cloudReply(429, "application/json", R"({"error":{"code":"AI_RATE_LIMIT","retryAfter":"15"}})"),
       "AI_RATE_LIMIT", 15},
      {cloudReply(429, "", "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), "AI_RATE_LIMIT", 60},
      {cloudReply(503, "application/json", R"({"error":{"code":"AI_BUSY"}})"), "AI_BUSY", 0},
      {cloudReply(503, "", "", {{"Retry-After", "10"}}), "AI_UNAVAILABLE", 0},
      {cloudReply(200, "application/json", R"({"delta":"x","done":true})"), "AI_RESPONSE", 0},
      {cloudReply(200, "text/event-stream", cloudEvent(R"({"delta":"half"})")), "AI_RESPONSE", 0},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 500\r\n\r\n" +
           cloudEvent(R"({"delta":"cut"})"),
       "AI_RESPONSE", 0},
      {"HTTP/1.1 200 OK\r\n" + std::string(20000, 'X') + ": y\r\n\r\n", "AI_UNAVAILABLE", 0},
  };
  for (const auto& r : rows) {
    cloudStandIn service(answering(r.reply));
    recordingChat chat;
    aiCloudOutcome o = aiCloudStream(context().child(std::chrono::seconds(30)), targetOf(service),
                                     serviceBody::maskedJson("{}"), chat);
    // The start of the reply names the failing row without printing the 20000-character one in
    // full.
    EXPECT_EQ(problemCode(o), r.code) << r.reply.substr(0, 60);
    EXPECT_EQ(o.retryAfter, r.retry) << r.reply.substr(0, 60);
  }
  // The 302 was handled as a refused status, and its Location was not contacted.
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(cloudClient, oversizedAnswersStopAtTheLimitWithoutAProblem) {
  // Longer than the chat's limit of 16384, so the first delta alone overflows it.
  const std::string big(20000, 'a');
  cloudStandIn service(answering(
      cloudReply(200, "text/event-stream",
                 cloudEvent("{\"delta\":\"" + big + "\"}") + cloudEvent(R"({"delta":"b","done":true})"))));
  recordingChat chat;
  aiCloudOutcome o = aiCloudStream(context().child(std::chrono::seconds(30)), targetOf(service),
                                   serviceBody::maskedJson("{}"), chat);
  EXPECT_EQ(problemCode(o), "none");
  auto snap = chat.snapshot("c");
  // Cut to exactly the limit, so the "b" of the second event added nothing. The loss shows in the
  // truncated flag, not as a problem.
  EXPECT_EQ(snap.text.size(), 16384u);
  EXPECT_TRUE(snap.truncated);
}

TEST(cloudClient, aSlowStreamFinishesAndAStalledOneEndsAtItsLimit) {
  // The pauses add up to about 300 ms, far inside the deadline: a slow stream is not an error
  // while pieces keep coming.
  cloudStandIn slow([](const context& ctx, const cloudRequest&, stream& out) {
    (void)out.writeAll(ctx, streamHead());
    for (const char* word : {"one ", "two ", "three"}) {
      (void)out.writeAll(ctx, cloudChunk(cloudEvent(std::string(R"({"delta":")") + word + "\"}")));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)out.writeAll(ctx, cloudChunk(cloudEvent(R"({"done":true})")) + "0\r\n\r\n");
  });
  recordingChat chat;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(problemCode(aiCloudStream(context().child(std::chrono::seconds(30)), targetOf(slow),
                                      serviceBody::maskedJson("{}"), chat)),
            "none");
  EXPECT_EQ(chat.snapshot("c").text, "one two three");
  // The stalled exchange's whole deadline must leave room for its handshake and first event, which take far
  // longer on a loaded machine under the sanitizers: a few times what a whole exchange just took.
  const auto exchange =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // An exchange of 400 ms gives 1600, so the floor of 3000 ms applies; one of 1000 ms gives 4000.
  const auto stallDeadline = std::max(std::chrono::milliseconds(3000), exchange * 4);

  cloudStandIn stalled([&](const context& ctx, const cloudRequest&, stream& out) {
    (void)out.writeAll(ctx, streamHead() + cloudChunk(cloudEvent(R"({"delta":"so far"})")));
    // Neither ends the body nor closes the connection, so only the call's deadline can end the
    // read. A close here would give AI_RESPONSE instead.
    stalledWait(ctx);
  });
  recordingChat stuck;
  aiCloudOutcome o =
      aiCloudStream(context().child(stallDeadline), targetOf(stalled), serviceBody::maskedJson("{}"), stuck);
  EXPECT_EQ(problemCode(o), "AI_TIMEOUT");
  // Text that arrived before the time-out stays in the chat.
  EXPECT_EQ(stuck.snapshot("c").text, "so far");

  // Headers that never come end at the client's own wait for them.
  cloudStandIn silent([&](const context& ctx, const cloudRequest&, stream&) { stalledWait(ctx); });
  aiCloudClientLimits shortWait;
  // Much shorter than the call's 60 seconds, so this limit is the one that ends it, while the
  // reply's head is still awaited and no stream has begun.
  shortWait.replyHeaders = std::chrono::milliseconds(500);
  recordingChat none;
  EXPECT_EQ(problemCode(aiCloudStream(context().child(std::chrono::seconds(60)), targetOf(silent),
                                      serviceBody::maskedJson("{}"), none, shortWait)),
            "AI_TIMEOUT");
}

TEST(cloudClient, stoppingAChatEndsItWithoutAProblem) {
  cloudStandIn stalled([](const context& ctx, const cloudRequest&, stream& out) {
    (void)out.writeAll(ctx, streamHead() + cloudChunk(cloudEvent(R"({"delta":"partial"})")));
    stalledWait(ctx);
  });
  // Named so that the other thread can cancel the same context the call runs under.
  const context call = context().child(std::chrono::seconds(60));
  recordingChat chat;
  // Waiting for text places the cancel in the reading of the body, not in the handshake or the
  // wait for headers.
  std::thread stopper([&] {
    // Stops once the first piece is in.
    while (chat.snapshot("c").text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    call.cancel();
  });
  aiCloudOutcome o = aiCloudStream(call, targetOf(stalled), serviceBody::maskedJson("{}"), chat);
  // The thread uses the chat and the context by reference, so it must end before they go.
  stopper.join();
  // A stop by the caller is not a problem, and the text received so far is kept.
  EXPECT_FALSE(o.issue.has_value());
  EXPECT_EQ(chat.snapshot("c").text, "partial");
}

TEST(cloudClient, planRepliesLimitsAndRefusals) {
  // A reply of exactly 16384 bytes holding a plan is read; one byte more is refused.
  const auto planReply = [](std::size_t size) {
    // The head is 35 bytes and the tail 2, so a size of 16384 takes 16347 letters of padding. The
    // size must be at least 37, or the subtraction would wrap around.
    std::string head = R"({"plan":{"action":"upload"},"pad":")";
    std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  };
  struct row {
    std::string reply;
    std::string code;
  };
  // The first two rows sit on either side of the size limit. A null plan, broken JSON and a 422
  // share one code, while other statuses keep their general problems. The 307 shows that a
  // redirect is not followed here either.
  const std::vector<row> rows = {
      {cloudReply(200, "application/json", planReply(16384)), "none"},
      {cloudReply(200, "application/json", planReply(16385)), "AI_PLAN_INVALID"},
      {cloudReply(200, "application/json", R"({"plan":null})"), "AI_PLAN_INVALID"},
      {cloudReply(200, "application/json", "{oops"), "AI_PLAN_INVALID"},
      {cloudReply(422, "application/json", R"({"error":{"code":"NO_PLAN"}})"), "AI_PLAN_INVALID"},
      {cloudReply(429, "", "", {{"Retry-After", "5"}}), "AI_RATE_LIMIT"},
      {cloudReply(307, "", "", {{"Location", "https://127.0.0.1:1/"}}), "AI_UNAVAILABLE"},
  };
  for (const auto& r : rows) {
    cloudStandIn service(answering(r.reply));
    auto plan = aiCloudPlanCall(context().child(std::chrono::seconds(30)), targetOf(service),
                                serviceBody::maskedJson(R"({"lang":"da"})"));
    EXPECT_EQ(plan ? std::string("none") : plan.error().code, r.code) << r.reply.substr(0, 60);
    if (plan) {
      // Just the plan object is returned; the padding beside it in the reply is left out.
      EXPECT_EQ(*plan, R"({"action":"upload"})");
    }
    auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/v1/support/plan");
    EXPECT_EQ(reqs[0].headers["accept"], "application/json");
  }
  // A call its caller stopped is a time-out to the plan, never a success.
  cloudStandIn silent([](const context& ctx, const cloudRequest&, stream&) { stalledWait(ctx); });
  const context stopped = context().child(std::chrono::seconds(30));
  std::thread stopper([&] {
    // Cancels once the request has arrived, so the stop falls in the wait for the reply's head and
    // not in the connecting.
    silent.waitRequests(1);
    stopped.cancel();
  });
  auto plan = aiCloudPlanCall(stopped, targetOf(silent), serviceBody::maskedJson("{}"));
  stopper.join();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().code, "AI_TIMEOUT");
}

}  // namespace
}  // namespace tarvolin
