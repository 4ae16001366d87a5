// docs/api.md's examples, sent in order to a real server: each must answer the status the
// page says, so the page cannot drift from the server.
#include <fstream>
#include <sstream>

#include "web/web_fixture.h"

namespace vemo::test {
namespace {

struct Example {
  std::string method;
  std::string path;
  std::string body;
  int status = 0;
};

// The ```http blocks of the page, each followed by a line "Answer: `STATUS`".
std::vector<Example> examplesOf(const std::string& page) {
  std::vector<Example> examples;
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line)) {
    if (line != "```http") {
      continue;
    }
    Example example;
    std::getline(lines, line);
    std::istringstream request(line);
    request >> example.method >> example.path;
    while (std::getline(lines, line) && line != "```") {
      example.body += line;
    }
    std::getline(lines, line);
    if (line.rfind("Answer: `", 0) == 0) {
      example.status = std::stoi(line.substr(9, 3));
    }
    examples.push_back(example);
  }
  return examples;
}

using WebApiDocTest = WebFixture;

TEST_F(WebApiDocTest, EveryExampleAnswersAsDocumented) {
  startWeb();
  std::ifstream in(std::string(VEMO_SOURCE_DIR) + "/docs/api.md");
  std::stringstream page;
  page << in.rdbuf();
  const std::vector<Example> examples = examplesOf(page.str());
  ASSERT_GE(examples.size(), 20u);
  httplib::Headers session;
  for (const Example& example : examples) {
    ASSERT_NE(example.status, 0) << example.method << " " << example.path << " names no answer";
    httplib::Request request;
    request.method = example.method;
    request.path = example.path;
    request.headers = session;
    request.body = example.body;
    if (!example.body.empty()) {
      request.set_header("Content-Type", "application/json");
    }
    const auto reply = client()->send(request);
    ASSERT_TRUE(reply) << example.method << " " << example.path;
    EXPECT_EQ(reply->status, example.status)
        << example.method << " " << example.path << " " << example.body << " -> " << reply->body;
    if (example.path == "/api/login" && reply->status == 200) {
      const std::string cookie = reply->get_header_value("Set-Cookie");
      session = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                 {"X-CSRF-Token", json(reply)["csrf"].get<std::string>()}};
    }
  }
}

}  // namespace
}  // namespace vemo::test
