// The real server with accounts that own folders, and the client side of data
// connections: passive and active channels opened by hand, and real FTP clients
// (curl, lftp, Python's ftplib, rclone, ncftp) run as child processes against the server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/server_fixture.h"
#include "net/listen_socket.h"
#include "support/temp_dir.h"

namespace vemo::test {

inline constexpr std::uint32_t kAllFileRights = kFileRead | kFileWrite | kFileDelete | kFileAppend;
inline constexpr std::uint32_t kAllRights = 0xFF;

// One end of a data connection, closed with the object.
class DataSocket {
 public:
  explicit DataSocket(int handle = -1) : handle_(handle) {}
  ~DataSocket() { close(); }
  DataSocket(DataSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  DataSocket& operator=(DataSocket&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  DataSocket(const DataSocket&) = delete;
  DataSocket& operator=(const DataSocket&) = delete;

  bool valid() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  void close() {
    if (handle_ >= 0) {
      ::close(handle_);
      handle_ = -1;
    }
  }
  // Everything until the peer closes (or the deadline passes).
  std::string readAll(int timeoutMs = 10000) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    while (handle_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd entry{handle_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
        break;
      }
      const long n = ::recv(handle_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        break;
      }
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
  }
  bool sendAll(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const long n = ::send(handle_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int handle_;
};

// Connects from `fromAddress` to `toAddress`:port (any 127/8 address works as the
// source on IPv4 loopback; both addresses of one family).
inline DataSocket connectFrom(const std::string& fromAddress, std::uint16_t port,
                              const std::string& toAddress = "127.0.0.1") {
  sockaddr_storage local{};
  sockaddr_storage target{};
  socklen_t localLength = 0;
  socklen_t targetLength = 0;
  if (!socketAddress(fromAddress, 0, local, localLength) ||
      !socketAddress(toAddress, port, target, targetLength)) {
    return DataSocket();
  }
  const int handle = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), localLength) != 0 ||
      ::connect(handle, reinterpret_cast<const sockaddr*>(&target), targetLength) != 0) {
    ::close(handle);
    return DataSocket();
  }
  return DataSocket(handle);
}

// A listening socket on `address` with a free port, for active-mode tests.
class DataListener {
 public:
  explicit DataListener(const std::string& address = "127.0.0.1") {
    sockaddr_storage local{};
    socklen_t length = 0;
    socketAddress(address, 0, local, length);
    handle_ = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(handle_, reinterpret_cast<const sockaddr*>(&local), length);
    ::listen(handle_, 4);
    ::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ =
        ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    address_ = address;
  }
  ~DataListener() { ::close(handle_); }
  DataListener(const DataListener&) = delete;
  DataListener& operator=(const DataListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The EPRT argument that names this listener.
  std::string eprtArgument() const {
    return std::string(address_.find(':') == std::string::npos ? "|1|" : "|2|") + address_ + "|" +
           std::to_string(port_) + "|";
  }
  // The PORT argument that names this listener.
  std::string portArgument() const {
    std::string text = std::regex_replace(address_, std::regex("\\."), ",");
    return text + "," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256);
  }
  DataSocket accept(int timeoutMs = 5000) {
    pollfd entry{handle_, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) {
      return DataSocket();
    }
    return DataSocket(::accept(handle_, nullptr, nullptr));
  }

 private:
  int handle_ = -1;
  std::uint16_t port_ = 0;
  std::string address_;
};

// The port of a 227 reply; 0 when it is not one.
inline std::uint16_t passivePort(const std::string& reply) {
  // Compiled once: std::regex fills the locale's shared narrowing cache while it compiles,
  // and sessions of one test call this from several threads.
  static const std::regex kReply(
      R"(^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$)");
  std::smatch match;
  if (!std::regex_search(reply, match, kReply)) {
    return 0;
  }
  return static_cast<std::uint16_t>(std::stoi(match[5]) * 256 + std::stoi(match[6]));
}

// The port of a 229 reply; 0 when it is not one.
inline std::uint16_t extendedPassivePort(const std::string& reply) {
  static const std::regex kReply(R"(^229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)\r\n$)");
  std::smatch match;
  if (!std::regex_search(reply, match, kReply)) {
    return 0;
  }
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// A port nobody listens on at the moment, for the implicit-TLS setting (0 means none).
inline std::uint16_t freePort() {
  ListenSocket probe;
  if (!probe.listenOn(SocketAddress::any(AF_INET, 0)).ok()) {
    return 0;
  }
  return probe.boundPort();
}

// The exit status and standard output of a shell command line.
struct ToolRun {
  int status = -1;
  std::string output;
};
inline ToolRun runTool(const std::string& commandLine) {
  ToolRun run;
  FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    run.output.append(chunk, n);
  }
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of a local tree (relative paths, sorted) and their bytes.
inline std::vector<std::pair<std::string, std::string>> treeFiles(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.emplace_back(std::filesystem::relative(entry.path(), root).string(),
                         readFile(entry.path().string()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A client that went astray may print megabytes; its start tells what happened.
inline std::string shown(const std::string& output) {
  constexpr std::size_t kShown = 4000;
  return output.size() <= kShown ? output : output.substr(0, kShown) + "\n[...]";
}

// rclone with an on-the-fly FTP remote on loopback `port` for `user` (`options`: more
// ",name=value" pairs); "remote:" stands for it in `arguments`. `config` is an rclone
// config file of the test's own (made empty when missing). A client that loops on a wrong
// listing is stopped by the time limit.
inline ToolRun runRclone(const std::string& config, std::uint16_t port, const std::string& user,
                         const std::string& password, const std::string& options,
                         const std::string& arguments) {
  const std::string obscured = runTool("rclone obscure " + password).output;
  const std::string remote = ":ftp,host=127.0.0.1,port=" + std::to_string(port) + ",user=" + user +
                             ",pass=" + obscured.substr(0, obscured.find('\n')) + options + ":";
  std::string line = arguments;
  for (std::size_t at = line.find("remote:"); at != std::string::npos;
       at = line.find("remote:", at + remote.size())) {
    line.replace(at, 7, remote);
  }
  if (!std::filesystem::exists(config)) {
    std::ofstream(config, std::ios::binary);
  }
  return runTool("timeout 120 rclone --config " + config +
                 " --retries 1 --low-level-retries 1 --contimeout 10s --timeout 30s " + line);
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Bytes that show any reordering, loss or conversion: every value, in a pattern that
// does not repeat within a block.
// The CR LF lines of a listing, sorted (the file system's order is not fixed); a last
// line without its CR LF is marked.
inline std::vector<std::string> sortedListingLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline std::string patternBytes(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(x & 0xFF);
  }
  return data;
}

class TransferFixture : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::filesystem::create_directories(files_.file("pub"));
    std::filesystem::create_directories(files_.file("drop"));
    replaceAccounts();
  }

  // anna: everything in pub; guest: read and list in pub, write-only in drop.
  virtual void replaceAccounts(std::int32_t ratio = 0, std::int32_t downKBps = 0,
                               std::int32_t upKBps = 0) {
    Account anna = makeAccount("anna", "");
    anna.directories = {{files_.file("pub"), kAllRights}};
    anna.ratio = ratio;
    anna.maxDownloadKBps = downKBps;
    anna.maxUploadKBps = upKBps;
    Account guest = makeAccount("guest", "");
    guest.directories = {{files_.file("pub"), kFileRead | kDirList | kDirSubdirs},
                         {files_.file("drop"), kFileWrite | kDirList | kDirSubdirs}};
    accounts().replaceAccounts({anna, guest});
  }

  FtpClient loggedIn(const std::string& user = "anna", const std::string& address = "127.0.0.1") {
    FtpClient client = greetedClient(address);
    EXPECT_EQ(client.command("USER " + user), "230 Access allowed.\r\n");
    EXPECT_EQ(client.command("CWD /pub").substr(0, 4), "250 ");
    return client;
  }

  // PASV and a connection to the announced port.
  DataSocket passive(FtpClient& client, const std::string& from = "127.0.0.1") {
    const std::string reply = client.command("PASV");
    const std::uint16_t port = passivePort(reply);
    EXPECT_NE(port, 0) << reply;
    return connectFrom(from, port);
  }

  // The data of a command run over a fresh passive connection, and its two replies.
  struct Exchange {
    std::string opening;
    std::string data;
    std::string final;
  };
  Exchange download(FtpClient& client, const std::string& command) {
    DataSocket data = passive(client);
    Exchange result;
    result.opening = client.command(command);
    if (result.opening.rfind("1", 0) == 0) {
      result.data = data.readAll();
      result.final = client.readReply(10000);
    }
    return result;
  }
  Exchange upload(FtpClient& client, const std::string& command, const std::string& bytes) {
    DataSocket data = passive(client);
    Exchange result;
    result.opening = client.command(command);
    if (result.opening.rfind("1", 0) == 0) {
      data.sendAll(bytes);
      data.close();
      result.final = client.readReply(10000);
    }
    return result;
  }

  // A binary STOR (or `command`) of `name` that has written `bytes` to disk and is still
  // open: its data connection, to send more on or to close. A STOR onto an existing file
  // writes them to a hidden temporary beside it.
  DataSocket uploadUnderWay(FtpClient& client, const std::string& name, const std::string& bytes,
                            const std::string& command = "STOR") {
    client.command("TYPE I");
    // An append is under way once the file has grown by the bytes, not before: the old
    // file may already have their length.
    std::error_code sizeError;
    const std::uintmax_t existing = std::filesystem::file_size(pub(name), sizeError);
    const std::uintmax_t expected = bytes.size() + (command == "APPE" && !sizeError ? existing : 0);
    DataSocket data = passive(client);
    EXPECT_EQ(client.command(command + " " + name).substr(0, 1), "1");
    EXPECT_TRUE(data.sendAll(bytes));
    EXPECT_TRUE(eventually([&] {
      std::error_code error;
      if (std::filesystem::file_size(pub(name), error) == expected) {
        return true;
      }
      for (const std::string& temporary : temporaries(files_.file("pub"))) {
        if (std::filesystem::file_size(temporary, error) == bytes.size()) {
          return true;
        }
      }
      return false;
    }));
    return data;
  }

  // The paths of the hidden upload temporaries in `folder`.
  static std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().filename().string().rfind(".vemo-upload-", 0) == 0) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // True once the text log holds `text`: a final reply's access line is written right
  // after the reply has gone out, so a client may see the reply first.
  bool logShows(const std::string& text) {
    return eventually([&] { return fileText("VemoFTP.log").find(text) != std::string::npos; });
  }

  std::string pub(const std::string& name) const { return files_.file("pub/" + name); }
  std::string url(const std::string& path = "/") const {
    return "ftp://anna:@127.0.0.1:" + std::to_string(port_) + path;
  }

  TempDir files_;
  TempDir client_;
};

inline constexpr char kTransferOk[] = "226 File transfer ok.\r\n";
inline constexpr char kOpening[] = "150 Opening data connection.\r\n";
inline constexpr char kAlreadyOpen[] = "125 Connection already open.\r\n";

}  // namespace vemo::test
