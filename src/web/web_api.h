// The REST resources of the web administration (internal to src/web): each answers one
// request of an authenticated administrator with JSON, and every change is one of the
// administrator's actions (core/admin_actions.h).
#pragma once

#include <functional>
#include <string>

#include "core/admin_change.h"
#include "web/web_json.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace vemo {

class ServerCore;

namespace web {

// An answer: the status and a JSON body ({"error": TEXT} for a refusal); API answers are
// never cached.
void answer(httplib::Response& response, int status, const Json& body);
void refuse(httplib::Response& response, int status, const std::string& why);

class Resources {
 public:
  Resources(ServerCore& core, std::function<void()> serverChanged)
      : core_(core), serverChanged_(std::move(serverChanged)) {}

  void status(const httplib::Request& request, httplib::Response& response);
  void kick(const httplib::Request& request, httplib::Response& response);
  void banSession(const httplib::Request& request, httplib::Response& response);
  void startServer(const httplib::Request& request, httplib::Response& response);
  void stopServer(const httplib::Request& request, httplib::Response& response);
  void listUsers(const httplib::Request& request, httplib::Response& response);
  void showUser(const httplib::Request& request, httplib::Response& response);
  void addUser(const httplib::Request& request, httplib::Response& response);
  void changeUser(const httplib::Request& request, httplib::Response& response);
  void deleteUser(const httplib::Request& request, httplib::Response& response);
  void setPassword(const httplib::Request& request, httplib::Response& response);
  void listBans(const httplib::Request& request, httplib::Response& response);
  void addBan(const httplib::Request& request, httplib::Response& response);
  void removeBan(const httplib::Request& request, httplib::Response& response);
  void listSettings(const httplib::Request& request, httplib::Response& response);
  void changeSettings(const httplib::Request& request, httplib::Response& response);
  void statistics(const httplib::Request& request, httplib::Response& response);

 private:
  // Commits `changes` and answers: 200 with `done`, 409 on a conflict, 400 when a value
  // breaks a rule, 500 when it is in effect but not saved.
  void commit(const std::vector<AdminChange>& changes, httplib::Response& response,
              const Json& done);
  void switchServer(bool start, httplib::Response& response);

  ServerCore& core_;
  const std::function<void()> serverChanged_;
};

}  // namespace web
}  // namespace vemo
