// Listings of big folders over real data connections: whole and in the folder's order
// across many chunks, a bounded server whatever a folder's size when clients do not
// read, and entries that are neither files nor folders.
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "e2e/transfer_fixture.h"
#include "ftp/upload_temporary.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators count for themselves (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vemo {
namespace {

using test::DataSocket;
using test::FtpClient;
using test::kTransferOk;

// The bytes this process (the server runs in it) has allocated and not freed: unlike
// its resident size, this does not count what the allocator keeps after a free.
std::uint64_t heapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Makes `count` empty files in `folder`, each name `nameLength` bytes long.
void makeManyFiles(const std::string& folder, int count, std::size_t nameLength) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", i);
    std::string name = std::string(number) + "-";
    name.resize(nameLength - 4, 'n');
    std::ofstream(folder + "/" + name + ".txt");
  }
}

// The lines of a listing without their CR LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("(unended) " + text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class ListingStreamTest : public test::TransferFixture {};

TEST_F(ListingStreamTest, ListingsOfManyChunksAreWholeAndInTheFolderOrder) {
  // About 250 KB of long lines: several chunks, and several socket buffers' worth.
  makeManyFiles(pub("many"), 3000, 40);
  for (const char* name : {".dot-a", ".dot-b"}) {
    std::ofstream(pub("many/") + name);
  }
  std::filesystem::create_directories(pub("many/sub"));
  // A replacing upload's temporary file is never listed, whatever the options.
  const std::string temporary = std::string(kUploadTemporaryPrefix) + "1234";
  std::ofstream(pub("many/") + temporary) << "half";
  // readdir's order, as the server reads it.
  std::vector<std::string> order;
  for (const auto& entry : std::filesystem::directory_iterator(pub("many"))) {
    order.push_back(entry.path().filename().string());
  }
  const auto plain = [](const std::string& name) { return name[0] != '.'; };
  const auto any = [](const std::string&) { return true; };
  const auto text = [](const std::string& name) {
    return name[0] != '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
  };
  // The name each kind of line ends with.
  const auto bare = [](const std::string& line) { return line; };
  const auto lastWord = [](const std::string& line) { return line.substr(line.rfind(' ') + 1); };
  struct Case {
    const char* command;
    std::function<bool(const std::string&)> shown;
    std::function<std::string(const std::string&)> nameOf;
    bool listedFolderFirst;  // MLSD begins with the folder itself
  } cases[] = {
      {"NLST many", plain, bare, false},          {"NLST -la many", any, bare, false},
      {"LIST many", plain, lastWord, false},      {"LIST -la many", any, lastWord, false},
      {"LIST many/*.txt", text, lastWord, false}, {"MLSD many", any, lastWord, true},
  };
  FtpClient client = loggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Exchange result = download(client, c.command);
    ASSERT_EQ(result.final, kTransferOk);
    std::vector<std::string> names;
    for (const std::string& line : linesOf(result.data)) {
      names.push_back(c.nameOf(line));
    }
    std::vector<std::string> expected;
    if (c.listedFolderFirst) {
      expected.push_back(".");
    }
    for (const std::string& name : order) {
      if (c.shown(name) && name != temporary) {
        expected.push_back(name);
      }
    }
    EXPECT_EQ(names, expected);
  }
  // A long line of the stream, byte for byte.
  const std::string first = order[0] == "sub" ? order[1] : order[0];
  const Exchange one = download(client, "LIST many/" + first);
  ASSERT_EQ(one.final, kTransferOk);
  struct stat st {};
  ASSERT_EQ(::stat(pub("many/" + first).c_str(), &st), 0);
  std::tm local{};
  const std::time_t changed = st.st_mtime;
  ::localtime_r(&changed, &local);
  char date[32];
  std::strftime(date, sizeof date, "%b %d %H:%M", &local);
  const std::string line =
      "-rw-r--r-- 1 anna anna             0 " + std::string(date) + " " + first + "\r\n";
  EXPECT_EQ(one.data, line);
  const Exchange whole = download(client, "LIST many");
  EXPECT_NE(whole.data.find(line), std::string::npos);
  // The temporary cannot be listed by its name either.
  EXPECT_EQ(client.command("LIST many/" + temporary).substr(0, 4), "550 ");
}

TEST_F(ListingStreamTest, ClientsThatDoNotReadABigListingLeaveTheServerBounded) {
  // About 5 MB of LIST lines (and as much of MLSD), far more than the socket buffers
  // hold; built whole, eight listings would take over 40 MB.
  makeManyFiles(pub("big"), 24000, 200);
  const std::uint64_t before = heapBytes();
  std::vector<FtpClient> clients;
  std::vector<DataSocket> sockets;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(loggedIn());
    sockets.push_back(passive(clients.back()));
    ASSERT_EQ(clients.back().command(i % 2 == 0 ? "LIST big" : "MLSD big").substr(0, 1), "1");
  }
  // Every listing has begun to flow, and stops where the buffers are full.
  for (DataSocket& socket : sockets) {
    pollfd entry{socket.handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 10000), 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::uint64_t after = heapBytes();
  const std::uint64_t grown = after - std::min(before, after);
  EXPECT_LT(grown, 8u * 1024 * 1024) << "the listings are held in memory";
  // A reader that takes everything gets every line.
  const std::string rest = sockets[0].readAll(20000);
  sockets[0].close();
  EXPECT_EQ(clients[0].readReply(10000), kTransferOk);
  EXPECT_EQ(linesOf(rest).size(), 24000u);
}

TEST_F(ListingStreamTest, OtherEntriesShowTheirKindAndFoldersTheirTimeOfDay) {
  ASSERT_EQ(::mkfifo(pub("pipe").c_str(), 0644), 0);
  const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = pub("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(unixSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_directories(pub("fresh"));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%b %d ", &local);

  FtpClient client = loggedIn();
  const Exchange list = download(client, "LIST");
  ASSERT_EQ(list.final, kTransferOk);
  struct Case {
    const char* name;
    const char* start;
  } cases[] = {
      {"pipe", "prw-r--r-- 1 anna anna             0 "},
      {"socket", "srw-r--r-- 1 anna anna             0 "},
      // Changed just now: its time of day, as a file's, not its year.
      {"fresh", "drwxr-xr-x 1 anna anna             0 "},
  };
  const std::vector<std::string> lines = linesOf(list.data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = std::find_if(lines.begin(), lines.end(), [&c](const std::string& line) {
      return line.size() > std::strlen(c.name) + 1 &&
             line.compare(line.size() - std::strlen(c.name) - 1, std::string::npos,
                          std::string(" ") + c.name) == 0;
    });
    ASSERT_NE(found, lines.end()) << list.data;
    EXPECT_EQ(found->substr(0, std::strlen(c.start)), c.start);
    const std::string date = found->substr(std::strlen(c.start), 12);
    EXPECT_EQ(date.substr(0, 7), day);
    EXPECT_EQ(date[9], ':') << *found;
  }
  // A machine listing still leaves out what the transfer commands refuse.
  const Exchange mlsd = download(client, "MLSD");
  ASSERT_EQ(mlsd.final, kTransferOk);
  EXPECT_EQ(mlsd.data.find(" pipe\r\n"), std::string::npos);
  EXPECT_EQ(mlsd.data.find(" socket\r\n"), std::string::npos);
  EXPECT_NE(mlsd.data.find(" fresh\r\n"), std::string::npos);
  ::close(unixSocket);
}

}  // namespace
}  // namespace vemo
