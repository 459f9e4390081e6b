// Multi-megabyte request bodies through the real binary: a /dispatch/rank of
// 50,000 technicians (3.7 MB) sent three times on one keep-alive connection (whole,
// in uneven pieces with pauses, and with a next request right behind it in
// the same send) gets the same exact reply each time, and the request behind
// the body is answered too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

struct Tech {
  int id;
  int load;
  std::string name;
};

// Ids counting down, so that the ranking has to reorder them; every other
// name is longer than a short-string buffer, and all hold a two-byte letter.
std::vector<Tech> technicians(int n) {
  std::vector<Tech> out;
  for (int i = 0; i < n; ++i) {
    const int id = n - i;
    std::string name = "Técnico " + std::to_string(id);
    if (i % 2 == 0) name += " da Silva Pereira";
    out.push_back({id, id % 3, name});
  }
  return out;
}

std::string rankBody(const std::vector<Tech>& techs) {
  std::string body =
      R"({"ticket":{"id":1,"priority":"critical","sla_response_deadline":"2099-01-01 10:00:00"},)"
      R"("technicians":[)";
  for (std::size_t i = 0; i < techs.size(); ++i) {
    if (i > 0) body += ',';
    body += R"({"id":)" + std::to_string(techs[i].id) + R"(,"name":")" + techs[i].name +
            R"(","experience_years":6,"load":)" + std::to_string(techs[i].load) + "}";
  }
  return body + "]}";
}

// Every technician scores alike (no ticket skills: 0.5; no position; free
// today; a far deadline; six years), so the urgent ticket's order is by
// load, then by id.
std::string rankReply(std::vector<Tech> techs) {
  std::sort(techs.begin(), techs.end(), [](const Tech& a, const Tech& b) {
    return a.load != b.load ? a.load < b.load : a.id < b.id;
  });
  std::string reply = R"({"ranked":[)";
  for (std::size_t i = 0; i < techs.size(); ++i) {
    if (i > 0) reply += ',';
    reply += R"({"technician_id":)" + std::to_string(techs[i].id) + R"(,"technician_name":")" +
             techs[i].name +
             R"(","experience_years":6,"skill_score":0.5,"score_total":0.51,"distance_km":null,)"
             R"("availability_score":1,"sla_score":0.5,"experience_score":0.6,)";
    if (techs[i].load != 0) reply += R"("load":)" + std::to_string(techs[i].load) + ",";
    reply += R"("is_specialist":true})";
  }
  return reply + "]}\n";
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n";

TEST(LargeBody, RankRepliesExactlyRequestAfterRequestOnOneConnection) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const std::vector<Tech> techs = technicians(50000);
  const std::string request = postRequest("/dispatch/rank", rankBody(techs));
  const std::string want = rankReply(techs);
  ASSERT_GT(request.size(), std::size_t{3} << 20);

  Connection c(server.port());
  ASSERT_TRUE(c.ok());
  // The contract check of the small rank replies covers their shape; twelve
  // megabytes more would only slow it.
  c.leaveOutOfReplyLog();
  // Parsed only once enough bytes are in: parsing megabytes at every
  // receive would take the test minutes.
  const auto replyCount = [&](std::size_t count) {
    std::vector<Response> out;
    c.readUntil([&](const std::string& data) {
      if (data.size() < std::min<std::size_t>(count, 3) * want.size()) return false;
      out = parseAll(data);
      return out.size() >= count;
    });
    return out;
  };
  // Whole.
  ASSERT_TRUE(c.send(request));
  // In pieces: the header with a few body bytes, then uneven stretches
  // with pauses, so the body arrives over many reads.
  const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
  std::vector<std::size_t> cuts = {headerEnd + 3, headerEnd + 70001, request.size() / 2,
                                   request.size() - 1, request.size()};
  // Sent only once the first reply is in, so the pieces are not read ahead.
  auto replies = replyCount(1);
  ASSERT_EQ(replies.size(), 1u);
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    ASSERT_TRUE(c.send(std::string_view(request).substr(from, to - from)));
    from = to;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // With the next request right behind the body.
  ASSERT_TRUE(c.send(request + kHealth));
  replies = replyCount(4);
  ASSERT_EQ(replies.size(), 4u) << c.received().size();
  const char* what[] = {"whole", "in pieces", "with a request behind"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].status, 200) << what[i];
    EXPECT_EQ(replies[i].header("Content-Length"), std::to_string(want.size())) << what[i];
    // Compared without printing megabytes when they differ.
    EXPECT_TRUE(replies[i].body == want) << what[i] << ": " << replies[i].body.size() << " bytes";
  }
  EXPECT_EQ(replies[3].status, 200);
  EXPECT_EQ(replies[3].header("Connection"), "");
  EXPECT_FALSE(c.closed());
}

}  // namespace
}  // namespace tarnwel::testing
