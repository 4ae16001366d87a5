// The webhook's writer and sender threads, and one signed POST through libcurl.
#include "hooks/webhook_sender.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "platform/version.h"

namespace vemo {
namespace {

// Retry pauses start at 250 ms and double after each failure, capped at 60 s: 250, 500, 1000, and
// so on up to 32000, then 60000.
constexpr std::chrono::milliseconds kFirstPause{250};
constexpr std::chrono::milliseconds kLongestPause{60000};

// "sha256=" and the HMAC-SHA256 of `body` keyed with `secret`, in lower-case hex.
std::string signatureOf(const std::string& secret, const std::string& body) {
  // The buffer holds any digest, and SHA-256 fills 32 bytes, giving 64 hex digits after "sha256=".
  // If HMAC fails, the result is empty and the header carries no value.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest,
           &length) == nullptr) {
    return "";
  }
  std::string out = "sha256=";
  char digit[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", digest[i]);
    out += digit;
  }
  return out;
}

// The receiver's answer is not read: only its status counts.
std::size_t ignoreBody(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
  // Returning the full size tells libcurl every byte was taken. A smaller value would make it
  // abort the transfer.
  return size * count;
}

// libcurl calls this while transferring, and a non-zero return aborts the transfer. A POST to a
// slow receiver therefore ends soon after stopping_ is set, rather than at its timeout.
int abortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The function-local static runs curl_global_init only once, even with several callers, before any
// handle is made.
void initialiseCurlOnce() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

}  // namespace

WebhookSender::WebhookSender(SettingsStore& settings, ServerLog& log)
    : settings_(settings), log_(log) {}

// The writer is closed and joined first, so every body already in the inbox reaches disk. Only
// then is stopping_ set for the sender. An event it has not delivered stays in the folder for the
// next start.
WebhookSender::~WebhookSender() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  inboxReady_.notify_all();
  if (writer_.joinable()) {
    writer_.join();  // it writes what it holds first
  }
  stopping_.store(true);
  {
    std::lock_guard guard(lock_);  // the sender sees the flag before it waits, or is woken
  }
  lineReady_.notify_all();
  if (sender_.joinable()) {
    sender_.join();
  }
}

// Runs under the lock, so racing posts start the threads only once. After a failure started_ stays
// false, and the next call tries again. Events found on disk head the line, oldest first.
bool WebhookSender::start(const std::string& folder) {
  std::lock_guard guard(lock_);
  if (started_) {
    return true;
  }
  if (closing_ || folder.empty()) {
    return false;
  }
  const std::vector<std::uint64_t> queued = queue_.open(folder);
  if (!queue_.isOpen()) {
    return false;
  }
  initialiseCurlOnce();
  line_.assign(queued.begin(), queued.end());
  started_ = true;
  writer_ = std::thread([this] { writeQueued(); });
  sender_ = std::thread([this] { deliverQueued(); });
  return true;
}

// This only hands the body to memory. The writer thread does the disk work, so post() never waits
// on the disk.
bool WebhookSender::post(std::string body) {
  {
    std::lock_guard guard(lock_);
    if (started_ && !closing_ && inbox_.size() < kWebhookInboxMost) {
      inbox_.push_back(std::move(body));
      inboxReady_.notify_one();
      return true;
    }
  }
  drop("the queue in memory is full");
  return false;
}

void WebhookSender::drop(const std::string& why) {
  // The counter is bumped atomically without the lock. The number logged includes this event.
  const std::uint64_t dropped = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
  log_.append("# Webhook: an event was dropped, " + why + " (" + std::to_string(dropped) +
              " dropped since start) " + logTimestamp() + "\r\n");
}

// The lock is held only to take from the inbox and to append to the line. The disk write runs
// unlocked.
void WebhookSender::writeQueued() {
  std::unique_lock hold(lock_);
  for (;;) {
    inboxReady_.wait(hold, [this] { return closing_ || !inbox_.empty(); });
    if (inbox_.empty()) {
      return;  // closing, and all that was handed over is on disk
    }
    const std::string body = std::move(inbox_.front());
    inbox_.pop_front();
    // line_ holds the events on disk that are not yet delivered, so the cap on disk is checked
    // against its length.
    const bool full = line_.size() >= kWebhookQueueMost;
    hold.unlock();
    std::optional<std::uint64_t> number;
    if (full) {
      drop("the queue on disk holds " + std::to_string(kWebhookQueueMost) + " events");
    } else if (number = queue_.add(body); !number) {
      drop("it could not be written to " + queue_.folder());
    }
    hold.lock();
    // A number joins line_ only after its file is written and synced. The sender therefore never
    // reads a file still being written.
    if (number) {
      line_.push_back(*number);
      lineReady_.notify_one();
    }
  }
}

// Delivers one event at a time, in queue order. A failing event holds back every event behind it
// until it goes through.
void WebhookSender::deliverQueued() {
  std::chrono::milliseconds pause = kFirstPause;
  std::unique_lock hold(lock_);
  for (;;) {
    lineReady_.wait(hold, [this] { return stopping_.load() || !line_.empty(); });
    if (stopping_.load()) {
      return;
    }
    // The front stays in line_ while it is being sent, so the writer's cap still counts it. It is
    // popped only once delivered or dropped.
    const std::uint64_t number = line_.front();
    hold.unlock();
    bool done = true;
    if (const std::optional<std::string> body = queue_.read(number); !body) {
      log_.append("# Webhook: queued event " + std::to_string(number) +
                  " cannot be read and is dropped " + logTimestamp() + "\r\n");
      dropped_.fetch_add(1, std::memory_order_relaxed);
      queue_.remove(number);
    } else {
      std::string failure;
      const long status = postOnce(*body, failure);
      // Any 2xx status counts as delivered and resets the pause. Anything else, including a
      // transport failure reported as status 0, retries the same event.
      if (status >= 200 && status < 300) {
        queue_.remove(number);
        delivered_.fetch_add(1, std::memory_order_relaxed);
        pause = kFirstPause;
      } else {
        done = false;
        // A failure caused by the server stopping is not logged, since the abort callback produces
        // it on purpose.
        if (!stopping_.load()) {
          log_.append("# Webhook: delivery failed (" +
                      (status != 0 ? "HTTP " + std::to_string(status) : failure) +
                      "), tried again in " + std::to_string(pause.count()) + " ms " +
                      logTimestamp() + "\r\n");
        }
      }
    }
    hold.lock();
    if (done) {
      line_.pop_front();
      continue;
    }
    // Only stopping_ cuts the pause short. New events arriving meanwhile do not hasten the retry.
    lineReady_.wait_for(hold, pause, [this] { return stopping_.load(); });
    pause = std::min(pause * 2, kLongestPause);
  }
}

// The URL, secret and timeout are read at each attempt, so edited settings apply to retries of
// events already queued. It returns the HTTP status, or 0 with failure set.
long WebhookSender::postOnce(const std::string& body, std::string& failure) {
  const std::string url = settings_.GetString(kSettingWebhookUrl);
  if (url.empty()) {
    failure = "WebhookUrl is empty";
    return 0;
  }
  const std::string secret = settings_.GetString(kSettingWebhookSecret);
  // Uses the hook timeout setting clamped to 1 to 3600 seconds, e.g. 30 gives 30000 ms.
  const long timeoutMs = 1000L * std::clamp(settings_.GetInt(kSettingHookTimeout), 1, 3600);
  const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    failure = "libcurl could not make a handle";
    return 0;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::unique_ptr<curl_slist, HeaderListDeleter> headerList(headers);
  if (!secret.empty()) {
    const std::string signature = "X-Vemo-Signature: " + signatureOf(secret, body);
    // curl_slist_append adds to the existing list in place, so headerList still frees both
    // entries.
    if (curl_slist_append(headers, signature.c_str()) == nullptr) {
      failure = "out of memory";
      return 0;
    }
  }
  CURL* curl = handle.get();
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only http and https URLs are allowed; any other scheme fails inside curl_easy_perform.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters in a program with
  // many threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // POSTFIELDS does not copy the data, so body must outlive curl_easy_perform, which it does here.
  // The explicit size sends the bytes exactly as they are.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vemo-FTP-Server/" VEMO_VERSION);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignoreBody);
  // Progress callbacks are off by default. Clearing NOPROGRESS is what makes libcurl call
  // abortWhenStopping.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping_);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    // The error buffer's detailed text is preferred when libcurl filled it; otherwise the generic
    // text for the code is used.
    failure = error[0] != '\0' ? error : curl_easy_strerror(result);
    return 0;
  }
  long status = 0;
  // Any completed response returns its status, 4xx and 5xx included. The caller decides whether to
  // retry.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace vemo
