// The listener in this process, with a recording handler in place of the
// event service, spoken to with raw bytes over loopback.

#include "service/listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raw_http.h"
#include "server_process.h"

namespace quelvar::test {
namespace {

using service::HttpReply;
using service::HttpRequest;
using service::Listener;
using service::ListenerError;
using service::RequestHandler;
using service::RequestType;

class RecordingHandler : public RequestHandler {
 public:
  std::function<void(const HttpRequest&, HttpReply&)> respond;

  void Handle(const HttpRequest& request, HttpReply& reply) override {
    {
      std::lock_guard lock(mutex_);
      ++calls_;
      if (keepRequests) requests_.push_back(request);
    }
    if (respond) {
      respond(request, reply);
    } else {
      reply.contentType = "text/plain";
      reply.body = "handled " + request.requestText;
    }
  }

  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  HttpRequest last() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) throw std::runtime_error("no request reached the handler");
    return requests_.back();
  }

  bool keepRequests = true;

 private:
  mutable std::mutex mutex_;
  int calls_ = 0;
  std::vector<HttpRequest> requests_;
};

std::size_t ThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(tasks);
  }
  return count;
}

// Waits until `condition` holds or `timeout` passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A first thread made and joined: a runtime that starts a helper thread of
    // its own at the first thread creation (the thread sanitizer does) has it
    // running before the process's threads are counted.
    std::thread([] {}).join();
    threadsWithoutListener_ = ThreadCount();
    listener_.SetPort(0);
    listener_.SetActive(true);
    port_ = listener_.BoundPort();
    ASSERT_NE(port_, 0);
  }

  // Restarts the listener with idle extra threads retiring after `retire`;
  // answers the threads it keeps ready.
  std::size_t RestartRetiringIdleThreadsAfter(std::chrono::milliseconds retire) {
    listener_.SetActive(false);
    service::ListenerOptions options = listener_.Options();
    options.limits.threadRetire = retire;
    listener_.SetOptions(options);
    listener_.SetActive(true);
    port_ = listener_.BoundPort();
    return listener_.Threads();
  }

  // Restarts the listener with a connection cap of `cap`.
  void RestartWithCap(std::size_t cap) {
    listener_.SetActive(false);
    listener_.SetMaxConnections(cap);
    listener_.SetActive(true);
    port_ = listener_.BoundPort();
  }

  // Opens a connection and sends `start`, once the listener holds `open` connections before it.
  std::unique_ptr<RawConnection> OpenAfter(std::size_t open, const std::string& start) {
    EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == open; }));
    auto client = std::make_unique<RawConnection>(port_);
    EXPECT_TRUE(client->Send(start));
    return client;
  }

  RawResult Ask(const std::string& request) { return Exchange(port_, request); }

  RecordingHandler handler_;
  Listener listener_{handler_};
  std::uint16_t port_ = 0;
  std::size_t threadsWithoutListener_ = 0;
};

const std::string kAuth = GoodAuthorizationLine();

// ---------------------------------------------------------------------------
// The gate: credentials, method filter, icon.

struct GateCase {
  const char* name;
  std::string request;
  const char* statusLine;
  bool reachesHandler;
};

TEST_F(ListenerTest, GateCases) {
  const std::vector<GateCase> cases = {
      {"no credentials", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401 Unauthorized", false},
      {"user in other case", "GET / HTTP/1.1\r\n" + BasicAuthorizationLine("Varosa", "quibet4693") + "\r\n",
       "HTTP/1.1 401 Unauthorized", false},
      {"password in other case", "GET / HTTP/1.1\r\n" + BasicAuthorizationLine("varosa", "QUIBET4693") + "\r\n",
       "HTTP/1.1 401 Unauthorized", false},
      {"password missing", "GET / HTTP/1.1\r\n" + BasicAuthorizationLine("varosa", "") + "\r\n",
       "HTTP/1.1 401 Unauthorized", false},
      {"empty Authorization", "GET / HTTP/1.1\r\nAuthorization: \r\n\r\n", "HTTP/1.1 401 Unauthorized", false},
      {"Basic without credentials", "GET / HTTP/1.1\r\nAuthorization: Basic\r\n\r\n", "HTTP/1.1 401 Unauthorized",
       false},
      {"HEAD without credentials", "HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized", false},
      {"OPTIONS without credentials", "OPTIONS / HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized", false},
      {"icon without credentials", "GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized", false},
      {"HEAD", "HEAD /any HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", false},
      {"OPTIONS", "OPTIONS /DWServerEventsT04_MATE/Consulta HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK",
       false},
      {"TRACE", "TRACE / HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", false},
      {"unknown method", "BREW /pot HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", false},
      {"icon", "GET /favicon.ico HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", false},
      {"icon with a query", "GET /favicon.ico?v=2 HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", false},
      {"icon by POST", "POST /favicon.ico HTTP/1.1\r\n" + kAuth + "Content-Length: 0\r\n\r\n", "HTTP/1.1 200 OK",
       false},
      {"icon in other case is no icon", "GET /Favicon.ico HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", true},
      {"lower-case scheme", "GET / HTTP/1.1\r\n" + std::string("Authorization: basic dmFyb3NhOnF1aWJldDQ2OTM=\r\n\r\n"),
       "HTTP/1.1 200 OK", true},
      {"GET", "GET / HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", true},
      {"lower-case get", "get / HTTP/1.1\r\n" + kAuth + "\r\n", "HTTP/1.1 200 OK", true},
  };
  int expectedCalls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResult result = Ask(c.request);
    EXPECT_TRUE(result.closed);
    const ParsedReply reply = ParseReply(result.bytes);
    EXPECT_EQ(reply.statusLine, c.statusLine);
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(reply.Header("Connection"), "close");
    ASSERT_TRUE(reply.Header("Date").has_value());
    EXPECT_TRUE(IsImfFixdate(*reply.Header("Date")));
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
    if (c.reachesHandler) {
      ++expectedCalls;
      EXPECT_FALSE(reply.body.empty());
    } else if (reply.statusLine == "HTTP/1.1 200 OK") {
      EXPECT_EQ(reply.body, "");
      EXPECT_EQ(reply.Header("Content-Length"), "0");
      EXPECT_FALSE(reply.Header("Content-Type").has_value());
    }
    EXPECT_EQ(handler_.calls(), expectedCalls);
  }
}

TEST_F(ListenerTest, UnauthorizedReplyIsExact) {
  const RawResult result = Ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(MaskDate(result.bytes), kUnauthorizedReply);
}

TEST_F(ListenerTest, MethodCodes) {
  const std::vector<std::pair<std::string, RequestType>> cases = {
      {"GET", RequestType::Get},       {"PUT", RequestType::Put},         {"POST", RequestType::Post},
      {"DELETE", RequestType::Delete}, {"PATCH", RequestType::Patch},     {"patch", RequestType::Patch},
      {"GETX", RequestType::Get},      {"DELEGATE", RequestType::Delete}, {"POSTAL", RequestType::Post},
  };
  for (const auto& [method, type] : cases) {
    SCOPED_TRACE(method);
    const ParsedReply reply =
        ParseReply(Ask(method + " /x HTTP/1.1\r\n" + kAuth + "Content-Length: 0\r\n\r\n").bytes);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(handler_.last().requestType, type);
    EXPECT_EQ(handler_.last().method, method);
  }
}

// ---------------------------------------------------------------------------
// Connections closed without a reply.

TEST_F(ListenerTest, ClosesWithoutReply) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"Bearer scheme", "GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n"},
      {"Digest scheme", "GET / HTTP/1.1\r\nAuthorization: Digest username=\"varosa\"\r\n\r\n"},
      {"scheme only", "GET / HTTP/1.1\r\nAuthorization: Negotiate\r\n\r\n"},
      {"scheme with a body", "POST /x HTTP/1.1\r\nAuthorization: Token t\r\nContent-Length: 3\r\n\r\nabc"},
      {"request line without space", "GARBAGE\r\nHost: x\r\n\r\n"},
      {"request line without space, LF only", "GARBAGE\n\n"},
      {"empty request line", "\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const RawResult result = Ask(request);
    EXPECT_TRUE(result.closed);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.bytes, "");
  }
  EXPECT_EQ(handler_.calls(), 0);
}

TEST_F(ListenerTest, ClientGoneBeforeRequestLineEndsSilently) {
  {
    RawConnection client(port_);
    client.Send("GET /slow");
  }
  {
    RawConnection client(port_);
    client.Send("GET / HTTP/1.1\r\nContent-Length: 100\r\n" + kAuth + "\r\n0123456789");
    client.Abort();
  }
  EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == 0; }));
  EXPECT_EQ(handler_.calls(), 0);
  EXPECT_EQ(ParseReply(Ask("GET / HTTP/1.1\r\n" + kAuth + "\r\n").bytes).statusLine, "HTTP/1.1 200 OK");
}

// ---------------------------------------------------------------------------
// Malformed and oversized requests: refused, no crash, the listener goes on.

TEST_F(ListenerTest, MalformedRequestsGet400) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"bad version", "GET / HTTP/x.y\r\n" + kAuth + "\r\n"},
      {"two spaces", "GET  / HTTP/1.1\r\n" + kAuth + "\r\n"},
      {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n"},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n"},
      {"bad chunk", "POST / HTTP/1.1\r\n" + kAuth + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const RawResult result = Ask(request);
    EXPECT_TRUE(result.closed);
    const ParsedReply reply = ParseReply(result.bytes);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(handler_.calls(), 0);
  EXPECT_EQ(ParseReply(Ask("GET / HTTP/1.1\r\n" + kAuth + "\r\n").bytes).statusLine, "HTTP/1.1 200 OK");
}

// Every refusal a client meets at the door is on the operator's list, with
// its address and why, whatever the status it was answered with.
TEST_F(ListenerTest, EveryRefusalIsOnTheOperatorsList) {
  service::ListenerOptions options = listener_.Options();
  options.limits.bodyBudget = 64 * 1024;
  listener_.SetActive(false);
  listener_.SetOptions(options);
  listener_.SetActive(true);
  port_ = listener_.BoundPort();
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
    const char* reason;
  };
  std::string manyLines = "GET /lines HTTP/1.1\r\n";
  for (std::size_t i = 0; i <= service::kMaxHeaderLines; ++i) manyLines += "X-Line-" + std::to_string(i) + ": v\r\n";
  const std::vector<Case> cases = {
      {"malformed", "GET / HTTP/x.y\r\n" + kAuth + "\r\n", "HTTP/1.1 400 Bad Request", "pedido malformado"},
      {"folded line", "GET / HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n", "HTTP/1.1 400 Bad Request", "pedido malformado"},
      {"too many header lines", manyLines + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large",
       "cabeçalho grande demais"},
      {"body over the limit",
       "POST /x HTTP/1.1\r\n" + kAuth + "Content-Length: " + std::to_string(service::kMaxBodyBytes + 1) + "\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", "pedido grande demais"},
      {"body over the budget", "POST /x HTTP/1.1\r\n" + kAuth + "Content-Length: 100000\r\n\r\n",
       "HTTP/1.1 503 Service Unavailable", "memória de corpos esgotada"},
      {"query too long", "GET /x?" + std::string(service::kMaxQueryBytes + 1, 'a') + " HTTP/1.1\r\n" + kAuth + "\r\n",
       "HTTP/1.1 414 URI Too Long", "endereço longo demais"},
      {"wrong credentials", "GET / HTTP/1.1\r\nAuthorization: Basic eDp5\r\n\r\n", "HTTP/1.1 401 Unauthorized",
       "credenciais recusadas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseReply(Ask(c.request).bytes).statusLine, c.statusLine);
    ASSERT_TRUE(Eventually([&] {
      const auto refusals = listener_.Roster().Refusals();
      return !refusals.empty() && refusals.front().reason.find(c.reason) != std::string::npos;
    })) << (listener_.Roster().Refusals().empty() ? "none" : listener_.Roster().Refusals().front().reason);
    EXPECT_EQ(listener_.Roster().Refusals().front().address, "127.0.0.1");
  }
  EXPECT_EQ(listener_.Roster().Refusals().size(), cases.size());
  EXPECT_EQ(handler_.calls(), 0);
}

TEST_F(ListenerTest, AHeaderPastItsDeadlineIsOnTheOperatorsList) {
  service::ListenerOptions options = listener_.Options();
  options.limits.headerDeadline = 300ms;
  listener_.SetActive(false);
  listener_.SetOptions(options);
  listener_.SetActive(true);
  port_ = listener_.BoundPort();
  RawConnection slow(port_);
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nX-Half: "));
  EXPECT_TRUE(slow.ReadToClose(10s).closed);
  ASSERT_TRUE(Eventually([&] { return !listener_.Roster().Refusals().empty(); }));
  EXPECT_EQ(listener_.Roster().Refusals().front().reason, "prazo do cabeçalho esgotado");
}

TEST_F(ListenerTest, AFailedTlsHandshakeIsOnTheOperatorsList) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quelvar-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                           (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
                           "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  service::ListenerOptions options = listener_.Options();
  options.tls = service::TlsOptions{0, (folder / "cert.pem").string(), (folder / "key.pem").string()};
  listener_.SetActive(false);
  listener_.SetOptions(options);
  listener_.SetActive(true);
  std::filesystem::remove_all(folder);
  ASSERT_NE(listener_.BoundTlsPort(), 0);
  // Plain HTTP on the TLS port: the handshake fails.
  const RawResult result = Exchange(listener_.BoundTlsPort(), "GET / HTTP/1.1\r\n" + kAuth + "\r\n");
  EXPECT_TRUE(result.closed);
  ASSERT_TRUE(Eventually([&] { return !listener_.Roster().Refusals().empty(); }));
  EXPECT_EQ(listener_.Roster().Refusals().front().reason, "negociação TLS falhou");
  EXPECT_EQ(handler_.calls(), 0);
}

TEST_F(ListenerTest, HeaderBlockOf1024LinesIsAcceptedAnd1025Refused) {
  auto requestWithLines = [&](std::size_t lines) {
    std::string request = "GET /lines HTTP/1.1\r\n" + kAuth;  // the credentials are one line
    for (std::size_t i = 1; i < lines; ++i) request += "X-Line-" + std::to_string(i) + ": v\r\n";
    return request + "\r\n";
  };
  ParsedReply reply = ParseReply(Ask(requestWithLines(service::kMaxHeaderLines)).bytes);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(handler_.last().headers.size(), service::kMaxHeaderLines);

  reply = ParseReply(Ask(requestWithLines(service::kMaxHeaderLines + 1)).bytes);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(handler_.calls(), 1);
}

TEST_F(ListenerTest, OversizedBodiesGet413) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"announced length", "POST /x HTTP/1.1\r\n" + kAuth + "Content-Length: " +
                               std::to_string(service::kMaxBodyBytes + 1) + "\r\n\r\n"},
      {"huge announced length", "POST /x HTTP/1.1\r\n" + kAuth + "Content-Length: 99999999999999\r\n\r\n"},
      {"without credentials", "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(service::kMaxBodyBytes + 1) +
                                  "\r\n\r\npartial body"},
      {"chunk larger than the limit", "POST /x HTTP/1.1\r\n" + kAuth +
                                          "Transfer-Encoding: chunked\r\n\r\n10000001\r\nabc"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const RawResult result = Ask(request);
    EXPECT_TRUE(result.closed);
    EXPECT_FALSE(result.timedOut);
    const ParsedReply reply = ParseReply(result.bytes);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(handler_.calls(), 0);
}

TEST_F(ListenerTest, BodyOfTheLimitIsAccepted) {
  handler_.keepRequests = false;
  std::atomic<std::size_t> seen{0};
  handler_.respond = [&](const HttpRequest& request, HttpReply& reply) {
    seen = request.body.size();
    reply.body = std::to_string(request.body.size()) + (request.body.back() == 'z' ? " ends in z" : "");
  };
  RawConnection client(port_);
  ASSERT_TRUE(client.Send("PUT /big HTTP/1.1\r\n" + kAuth + "Content-Length: " +
                          std::to_string(service::kMaxBodyBytes) + "\r\n\r\n"));
  const std::string chunk(1 << 20, 'a');
  for (std::uint64_t sent = 0; sent + chunk.size() < service::kMaxBodyBytes; sent += chunk.size()) {
    ASSERT_TRUE(client.Send(chunk));
  }
  std::string last(chunk.size(), 'a');
  last.back() = 'z';
  ASSERT_TRUE(client.Send(last));
  const ParsedReply reply = ParseReply(client.ReadToClose(60s).bytes);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.body, std::to_string(service::kMaxBodyBytes) + " ends in z");
  EXPECT_EQ(seen.load(), service::kMaxBodyBytes);
}

TEST_F(ListenerTest, TruncatedBodiesEndSilently) {
  for (int i = 0; i < 20; ++i) {
    RawConnection client(port_);
    client.Send("POST /x HTTP/1.1\r\n" + kAuth + "Content-Length: 1000\r\n\r\nonly this");
    client.FinishSending();
    const RawResult result = client.ReadToClose();
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, "");
  }
  EXPECT_EQ(handler_.calls(), 0);
  EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == 0; }));
}

// ---------------------------------------------------------------------------
// What the handler receives, and how its reply is written.

TEST_F(ListenerTest, RequestReachesTheHandlerWhole) {
  RawConnection client(port_);
  const std::uint16_t clientPort = client.LocalPort();
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"Filtro\"\r\n\r\nA\r\n--b--\r\n";
  client.Send("POST /DWServerEventsT04_MATE/Consulta?dwencodestrings=true&x=%41 HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n" +
              kAuth +
              "User-Agent: Quelvar client\r\n"
              "Referer: http://client/page\r\n"
              "content-type: multipart/form-data; boundary=b\r\n"
              "X-Padded:   spaced value   \r\n"
              "Content-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  const ParsedReply reply = ParseReply(client.ReadToClose().bytes);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");

  const HttpRequest request = handler_.last();
  EXPECT_EQ(request.requestLine, "POST /DWServerEventsT04_MATE/Consulta?dwencodestrings=true&x=%41 HTTP/1.1");
  EXPECT_EQ(request.requestText, "POST /DWServerEventsT04_MATE/Consulta?dwencodestrings=true&x=%41");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.requestType, RequestType::Post);
  EXPECT_EQ(request.path, "/DWServerEventsT04_MATE/Consulta");
  EXPECT_EQ(request.query, "dwencodestrings=true&x=%41");
  EXPECT_EQ(request.contentType, "multipart/form-data; boundary=b");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.authUser, "varosa");
  EXPECT_EQ(request.authPassword, "quibet4693");
  EXPECT_EQ(request.userAgent, "Quelvar client");
  EXPECT_EQ(request.referer, "http://client/page");
  EXPECT_EQ(request.peerIp, "127.0.0.1");
  EXPECT_EQ(request.peerIpVersion, "ipv4");
  EXPECT_EQ(request.peerPort, clientPort);
  const service::HeaderList expectedHeaders = {
      {"Host", "127.0.0.1"},
      {"Authorization", "Basic dmFyb3NhOnF1aWJldDQ2OTM="},
      {"User-Agent", "Quelvar client"},
      {"Referer", "http://client/page"},
      {"content-type", "multipart/form-data; boundary=b"},
      {"X-Padded", "spaced value"},
      {"Content-Length", std::to_string(body.size())},
  };
  EXPECT_EQ(request.headers, expectedHeaders);
}

TEST_F(ListenerTest, RequestLineForms) {
  struct Case {
    std::string line;
    std::string requestText;
    std::string path;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.0", "GET /", "/", ""},
      {"GET /a/b?c=1?d HTTP/1.1", "GET /a/b?c=1?d", "/a/b", "c=1?d"},
      {"GET /x%20y? HTTP/1.1", "GET /x%20y?", "/x%20y", ""},
      {"GET /v HTTP/2.0", "GET /v", "/v", ""},
      {"GET /w HTTP/2.1", "GET /w", "/w", ""},
      {"GET /z HTTP/3.0", "GET /z HTTP/3.0", "/z", ""},
      {"DELETE /T/Exclui HTTP/1.1", "DELETE /T/Exclui", "/T/Exclui", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Ask(c.line + "\r\n" + kAuth + "\r\n");
    const HttpRequest request = handler_.last();
    EXPECT_EQ(request.requestLine, c.line);
    EXPECT_EQ(request.requestText, c.requestText);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

TEST_F(ListenerTest, ChunkedBodyArrivesDechunked) {
  Ask("POST /c HTTP/1.1\r\n" + kAuth + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_EQ(handler_.last().body, "hello world");
}

TEST_F(ListenerTest, ExpectContinueGetsInterimReply) {
  RawConnection client(port_);
  client.Send("POST /e HTTP/1.1\r\n" + kAuth + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  std::string interim;
  ASSERT_TRUE(client.ReadUntil("\r\n\r\n", interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("data");
  EXPECT_EQ(ParseReply(client.ReadToClose().bytes).statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(handler_.last().body, "data");
}

TEST_F(ListenerTest, IPv6ClientIsSeenAsIPv6) {
  RawConnection client(port_, /*ipv6=*/true);
  client.Send("GET / HTTP/1.1\r\n" + kAuth + "\r\n");
  EXPECT_EQ(ParseReply(client.ReadToClose().bytes).statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(handler_.last().peerIp, "::1");
  EXPECT_EQ(handler_.last().peerIpVersion, "ipv6");
}

TEST_F(ListenerTest, HandlerReplyIsWrittenAsFilled) {
  handler_.respond = [](const HttpRequest&, HttpReply& reply) {
    reply.status = 404;
    reply.reason = "ZXZlbnQ=";
    reply.contentType = "application/json";
    reply.charset = "ansi";
    reply.contentEncoding = "ansi";
    reply.extraHeaders = {{"X-One", "1"}, {"X-Two", "two\r\nInjected: yes"}};
    reply.body = "Event not found...";
  };
  const RawResult result = Ask("GET /Nothing HTTP/1.1\r\n" + kAuth + "\r\n");
  EXPECT_EQ(MaskDate(result.bytes),
            "HTTP/1.1 404 ZXZlbnQ=\r\n"
            "Connection: close\r\n"
            "Content-Type: application/json; charset=ansi\r\n"
            "Content-Encoding: ansi\r\n"
            "Content-Length: 18\r\n"
            "Date: <date>\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "X-One: 1\r\n"
            "X-Two: twoInjected: yes\r\n"
            "\r\n"
            "Event not found...");
}

TEST_F(ListenerTest, StandardReasonWhenNoneIsGiven) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "HTTP/1.1 200 OK"}, {403, "HTTP/1.1 403 Forbidden"}, {404, "HTTP/1.1 404 Not Found"},
      {500, "HTTP/1.1 500 Internal Server Error"}, {299, "HTTP/1.1 299 Unknown"}};
  for (const auto& [status, line] : cases) {
    handler_.respond = [status = status](const HttpRequest&, HttpReply& reply) { reply.status = status; };
    EXPECT_EQ(ParseReply(Ask("GET /s HTTP/1.1\r\n" + kAuth + "\r\n").bytes).statusLine, line);
  }
}

TEST_F(ListenerTest, EscapingFailureBecomes500WithItsMessage) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { throw std::runtime_error("Invalid DWParam"); }, "Invalid DWParam"},
      {[] { throw std::logic_error("Erro ção"); }, "Erro ção"},
      {[] { throw 42; }, "Unknown failure"},
  };
  for (const auto& [fail, message] : cases) {
    SCOPED_TRACE(message);
    handler_.respond = [&fail = fail](const HttpRequest&, HttpReply& reply) {
      reply.status = 200;
      reply.extraHeaders.emplace_back("X-Partial", "dropped");
      fail();
    };
    const ParsedReply reply = ParseReply(Ask("GET /f HTTP/1.1\r\n" + kAuth + "\r\n").bytes);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(reply.body, message);
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(reply.Header("X-Partial").has_value());
  }
}

TEST_F(ListenerTest, AfterWriteRunsOnceTheReplyIsOutAndBeforeTheClose) {
  std::atomic<bool> release{false};
  std::atomic<bool> ran{false};
  handler_.respond = [&](const HttpRequest&, HttpReply& reply) {
    reply.body = "acknowledged";
    reply.afterWrite = [&] {
      while (!release) std::this_thread::sleep_for(1ms);
      ran = true;
      throw std::runtime_error("a failure here reaches nobody");
    };
  };
  RawConnection client(port_);
  client.Send("GET /async HTTP/1.1\r\n" + kAuth + "\r\n");
  std::string received;
  ASSERT_TRUE(client.ReadUntil("acknowledged", received));
  EXPECT_TRUE(client.ReadToClose(200ms).timedOut);  // still open while the work runs
  EXPECT_FALSE(ran);
  release = true;
  const RawResult rest = client.ReadToClose();
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ(rest.bytes, "");
  EXPECT_TRUE(ran);
  EXPECT_EQ(ParseReply(received).statusLine, "HTTP/1.1 200 OK");
}

TEST_F(ListenerTest, AfterWriteRunsEvenWhenTheClientIsGone) {
  std::atomic<bool> entered{false};
  std::atomic<bool> aborted{false};
  std::atomic<bool> ran{false};
  handler_.respond = [&](const HttpRequest&, HttpReply& reply) {
    entered = true;
    while (!aborted) std::this_thread::sleep_for(1ms);
    reply.body = std::string(1 << 20, 'x');  // more than the reset connection takes
    reply.afterWrite = [&] { ran = true; };
  };
  {
    RawConnection client(port_);
    client.Send("GET /async HTTP/1.1\r\n" + kAuth + "\r\n");
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    client.Abort();
    aborted = true;
  }
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == 0; }));
}

TEST_F(ListenerTest, KeepAliveIsRefusedAndOneRequestIsServed) {
  RawConnection client(port_);
  const std::string request = "GET /one HTTP/1.1\r\n" + kAuth + "Connection: keep-alive\r\n\r\n";
  client.Send(request + request);  // a second, pipelined request
  const RawResult result = client.ReadToClose();
  EXPECT_TRUE(result.closed);
  EXPECT_FALSE(result.timedOut);
  const ParsedReply reply = ParseReply(result.bytes);
  EXPECT_EQ(reply.Header("Connection"), "close");
  EXPECT_EQ(reply.body, "handled GET /one");
  EXPECT_EQ(handler_.calls(), 1);
}

// ---------------------------------------------------------------------------
// Threads: requests in parallel, stop closes everything, nothing leaks.

TEST_F(ListenerTest, RequestsRunInParallel) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  handler_.respond = [&](const HttpRequest&, HttpReply& reply) {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    // Each request waits until the other one is inside the handler too.
    reply.body = changed.wait_for(lock, 5s, [&] { return inside >= 2; }) ? "together" : "alone";
  };
  std::vector<std::thread> clients;
  std::vector<std::string> bodies(2);
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&, i] { bodies[i] = ParseReply(Ask("GET /p HTTP/1.1\r\n" + kAuth + "\r\n").bytes).body; });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(bodies[0], "together");
  EXPECT_EQ(bodies[1], "together");
}

TEST_F(ListenerTest, SlowClientDoesNotHoldOthers) {
  RawConnection slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\n" + kAuth);  // headers not finished
  for (int i = 0; i < 5; ++i) {
    const RawResult quick = Exchange(port_, "GET /quick HTTP/1.1\r\n" + kAuth + "\r\n", 5s);
    EXPECT_EQ(ParseReply(quick.bytes).body, "handled GET /quick");
  }
  slow.Send("\r\n");
  EXPECT_EQ(ParseReply(slow.ReadToClose().bytes).body, "handled GET /slow");
}

// ---------------------------------------------------------------------------
// Idle and hostile clients.

struct SilentCase {
  const char* name;
  std::string sent;  // then nothing more
};

TEST_F(ListenerTest, SilentClientsAreDisconnectedAfterTheIdleTime) {
  listener_.SetIdleTimeout(300ms);
  const std::vector<SilentCase> cases = {
      {"nothing at all", ""},
      {"half a request line", "GET /hal"},
      {"half a header block", "GET /h HTTP/1.1\r\n" + kAuth},
      {"half a body", "POST /b HTTP/1.1\r\n" + kAuth + "Content-Length: 10\r\n\r\n12345"},
  };
  for (const SilentCase& silent : cases) {
    SCOPED_TRACE(silent.name);
    RawConnection client(port_);
    if (!silent.sent.empty()) {
      ASSERT_TRUE(client.Send(silent.sent));
    }
    const auto started = std::chrono::steady_clock::now();
    const RawResult result = client.ReadToClose(5s);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, "");
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);
  }
  EXPECT_EQ(handler_.calls(), 0);
  EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == 0; }));
}

TEST_F(ListenerTest, RequestSentByteByByteWithinTheIdleTimeIsServed) {
  listener_.SetIdleTimeout(300ms);
  RawConnection client(port_);
  const std::string request = "GET /slowly HTTP/1.1\r\n" + kAuth + "\r\n";
  const auto started = std::chrono::steady_clock::now();
  for (char c : request) {
    ASSERT_TRUE(client.Send(std::string(1, c)));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(std::chrono::steady_clock::now() - started, 300ms);  // longer than the idle time in all
  EXPECT_EQ(ParseReply(client.ReadToClose().bytes).body, "handled GET /slowly");
}

TEST_F(ListenerTest, ClientThatNeverReadsItsReplyIsDisconnected) {
  listener_.SetIdleTimeout(300ms);
  handler_.respond = [](const HttpRequest&, HttpReply& reply) { reply.body.assign(64u << 20, 'x'); };
  RawConnection client(port_);
  ASSERT_TRUE(client.Send("GET /big HTTP/1.1\r\n" + kAuth + "\r\n"));
  EXPECT_TRUE(Eventually([&] { return handler_.calls() == 1; }));
  // The reply fills the socket buffers and the client reads none of it.
  EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == 0; }, 10s));
}

TEST_F(ListenerTest, ConnectionsBeyondTheCapWaitForAFreeOne) {
  RestartWithCap(3);
  // Three requests whose header block has arrived and whose body has not.
  const std::string withoutBody = "POST /body HTTP/1.1\r\n" + kAuth + "Content-Length: 10\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> busy;
  for (std::size_t i = 0; i < 3; ++i) busy.push_back(OpenAfter(i, withoutBody));
  ASSERT_TRUE(Eventually([&] { return listener_.OpenConnections() == 3; }));
  std::this_thread::sleep_for(100ms);  // their header blocks are read
  RawConnection waiting(port_);
  ASSERT_TRUE(waiting.Send("GET /later HTTP/1.1\r\n" + kAuth + "\r\n"));
  std::string early;
  EXPECT_FALSE(waiting.ReadUntil("\r\n", early, 300ms));
  EXPECT_EQ(listener_.OpenConnections(), 3u);
  busy.pop_back();  // one open connection ends
  EXPECT_EQ(ParseReply(waiting.ReadToClose(5s).bytes).body, "handled GET /later");
}

TEST_F(ListenerTest, AtTheCapTheOldestConnectionWithoutAHeaderGivesWay) {
  RestartWithCap(3);
  // The oldest has sent half a header; a request with its header block read
  // and a younger half header fill the rest.
  const std::vector<std::string> starts = {"GET /a HTTP/1.1\r\nX-Half: ",
                                           "POST /body HTTP/1.1\r\n" + kAuth + "Content-Length: 10\r\n\r\n",
                                           "GET /c HTTP/1.1\r\nX-Half: "};
  std::vector<std::unique_ptr<RawConnection>> open;
  for (const std::string& start : starts) {
    open.push_back(OpenAfter(open.size(), start));
    std::this_thread::sleep_for(50ms);  // accepted one after the other
  }
  ASSERT_TRUE(Eventually([&] { return listener_.OpenConnections() == 3; }));
  const RawResult served = Exchange(port_, "GET /now HTTP/1.1\r\n" + kAuth + "\r\n", 5s);
  EXPECT_EQ(ParseReply(served.bytes).body, "handled GET /now");
  const RawResult oldest = open[0]->ReadToClose(2s);
  EXPECT_TRUE(oldest.closed);
  EXPECT_EQ(oldest.bytes, "");
  ASSERT_FALSE(listener_.Roster().Refusals().empty());
  EXPECT_EQ(listener_.Roster().Refusals().front().reason, "conexão sem cabeçalho encerrada no limite de conexões");
  // The others are still open: the request gets its reply.
  ASSERT_TRUE(open[1]->Send("0123456789"));
  EXPECT_EQ(ParseReply(open[1]->ReadToClose(5s).bytes).body, "handled POST /body");
  ASSERT_TRUE(open[2]->Send("1\r\n" + kAuth + "\r\n"));
  EXPECT_EQ(ParseReply(open[2]->ReadToClose(5s).bytes).body, "handled GET /c");
}

TEST_F(ListenerTest, TwoThousandIdleConnectionsDoNotStopANormalClient) {
#if defined(__SANITIZE_THREAD__)
  // Under the thread sanitizer every thread start is slow and heavy: a tenth
  // of the crowd keeps the race checks and the run time reasonable.
  constexpr std::size_t kIdle = 200;
#else
  constexpr std::size_t kIdle = 2000;
#endif
  // All from one address: its own cap is raised above the crowd.
  service::ListenerOptions options = listener_.Options();
  options.limits.maxConnectionsPerAddress = kIdle + 16;
  listener_.SetOptions(options);
  std::vector<std::unique_ptr<RawConnection>> idle;
  idle.reserve(kIdle);
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    if (i % (kIdle / 4) == 0) {
      // A normal client is served all along.
      const RawResult quick = Exchange(port_, "GET /quick HTTP/1.1\r\n" + kAuth + "\r\n", 5s);
      EXPECT_EQ(ParseReply(quick.bytes).body, "handled GET /quick");
    }
  }
  ASSERT_TRUE(Eventually([&] { return listener_.OpenConnections() >= kIdle; }, 20s));
  const RawResult quick = Exchange(port_, "GET /quick HTTP/1.1\r\n" + kAuth + "\r\n", 5s);
  EXPECT_EQ(ParseReply(quick.bytes).body, "handled GET /quick");
  idle.clear();
  EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == 0; }, 20s));
}

TEST_F(ListenerTest, StopClosesOpenConnectionsAndJoinsThreads) {
  const std::size_t threadsBefore = threadsWithoutListener_;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    if (i % 2 == 0) idle.back()->Send("GET /half HTTP/1.1\r\n");  // some mid-header, some silent
  }
  ASSERT_TRUE(Eventually([&] { return listener_.OpenConnections() == idle.size(); }));
  EXPECT_GE(ThreadCount(), threadsBefore + idle.size());

  const auto started = std::chrono::steady_clock::now();
  listener_.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(listener_.Active());
  EXPECT_EQ(listener_.OpenConnections(), 0u);
  for (auto& client : idle) {
    const RawResult result = client->ReadToClose(2s);
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, "");
  }
  // The threads waiting in accept() are gone too.
  EXPECT_EQ(listener_.Threads(), 0u);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_THROW(RawConnection{port_}, std::runtime_error);  // nothing listens any more
}

TEST_F(ListenerTest, ThreadsGrowWithTheLoadAndIdleExtrasRetire) {
  const std::size_t ready = RestartRetiringIdleThreadsAfter(200ms);
  EXPECT_GE(ready, 1u);

  constexpr int kTogether = 16;  // far more than the threads kept ready
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  handler_.respond = [&](const HttpRequest&, HttpReply& reply) {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    reply.body = changed.wait_for(lock, 5s, [&] { return inside >= kTogether; }) ? "together" : "alone";
  };
  std::vector<std::thread> clients;
  std::vector<std::string> bodies(kTogether);
  for (int i = 0; i < kTogether; ++i) {
    clients.emplace_back([&, i] { bodies[i] = ParseReply(Ask("GET /p HTTP/1.1\r\n" + kAuth + "\r\n").bytes).body; });
  }
  for (auto& client : clients) client.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, "together");
  // The threads grew with the load (the sixteen handlers ran at once). Idle,
  // the extras end, since each waiting in accept() holds a descriptor; a few
  // stay ready, and they still serve.
  EXPECT_TRUE(Eventually([&] { return listener_.Threads() <= ready + 1; }, 5s)) << listener_.Threads();
  handler_.respond = nullptr;
  EXPECT_EQ(ParseReply(Ask("GET /after HTTP/1.1\r\n" + kAuth + "\r\n").bytes).body, "handled GET /after");
}

TEST_F(ListenerTest, AWholeRequestIsClosedAtOnceAndExtraBytesAreDrained) {
  struct Case {
    const char* name;
    std::string sent;
    bool closedAtOnce;
  };
  const std::string request = "GET /c HTTP/1.1\r\n" + kAuth + "\r\n";
  const std::vector<Case> cases = {
      {"request read whole", request, true},
      {"bytes after the request", request + "GET /more HTTP/1.1\r\n", false},
      {"refusal with its body unread", "POST /c HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'b'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port_);
    ASSERT_TRUE(client.Send(c.sent));
    std::string reply;
    ASSERT_TRUE(client.ReadUntil("\r\n\r\n", reply));
    // The client keeps its side open: only a connection closed at once is gone now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listener_.OpenConnections(), c.closedAtOnce ? 0u : 1u);
    const RawResult rest = client.ReadToClose(5s);
    EXPECT_TRUE(rest.closed);
    EXPECT_FALSE(rest.reset);
  }
}

TEST_F(ListenerTest, ConnectionThreadsEndWithTheirConnections) {
  const std::size_t ready = RestartRetiringIdleThreadsAfter(200ms);
  std::vector<std::thread> clients;
  for (int c = 0; c < 5; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 10; ++i) Ask("GET /r HTTP/1.1\r\n" + kAuth + "\r\n");
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_TRUE(Eventually([&] { return listener_.OpenConnections() == 0; }));
  EXPECT_TRUE(Eventually([&] { return listener_.Threads() <= ready + 1; }));
  // Every thread of the process beyond the listener's count is gone.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == threadsWithoutListener_ + listener_.Threads(); }));
}

TEST_F(ListenerTest, StopWaitsForARunningHandler) {
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  handler_.respond = [&](const HttpRequest&, HttpReply&) {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  RawConnection client(port_);
  client.Send("GET /busy HTTP/1.1\r\n" + kAuth + "\r\n");
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  std::thread stopper([&] { listener_.SetActive(false); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(listener_.OpenConnections(), 1u);
  release = true;
  stopper.join();
  EXPECT_EQ(listener_.OpenConnections(), 0u);
  EXPECT_EQ(client.ReadToClose(2s).bytes, "");  // the connection was shut down before the reply
}

TEST_F(ListenerTest, StopNowDoesNotWaitForHandlers) {
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  handler_.respond = [&](const HttpRequest&, HttpReply&) {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  RawConnection client(port_);
  client.Send("GET /busy HTTP/1.1\r\n" + kAuth + "\r\n");
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  listener_.StopNow();
  EXPECT_FALSE(listener_.Active());
  EXPECT_EQ(listener_.OpenConnections(), 1u);
  release = true;
  listener_.SetActive(false);  // joins what is left
  EXPECT_EQ(listener_.OpenConnections(), 0u);
}

// ---------------------------------------------------------------------------
// Activation.

TEST(ListenerActivation, TakenPortFailsWithTheSocketMessage) {
  struct Holder {
    const char* name;
    std::uint32_t address;
  };
  for (const Holder holder : {Holder{"loopback", INADDR_LOOPBACK}, Holder{"any", INADDR_ANY}}) {
    SCOPED_TRACE(holder.name);
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(holder.address);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);

    RecordingHandler handler;
    Listener listener(handler);
    listener.SetPort(ntohs(address.sin_port));
    try {
      listener.SetActive(true);
      ADD_FAILURE() << "activation on a taken port succeeded";
    } catch (const ListenerError& failure) {
      EXPECT_STREQ(failure.what(), "Address already in use");
    }
    EXPECT_FALSE(listener.Active());
    EXPECT_EQ(listener.BoundPort(), 0);

    // Once the port is free again, the same listener starts on it.
    ::close(taken);
    listener.SetActive(true);
    EXPECT_TRUE(listener.Active());
    EXPECT_EQ(listener.BoundPort(), ntohs(address.sin_port));
  }
}

TEST(ListenerActivation, RestartAndStopAreRepeatable) {
  RecordingHandler handler;
  Listener listener(handler);
  listener.SetActive(false);  // harmless while inactive
  EXPECT_FALSE(listener.Active());
  listener.SetPort(FreeLoopbackPort());
  for (int round = 0; round < 3; ++round) {
    listener.SetActive(true);  // also drops the previous binding
    EXPECT_TRUE(listener.Active());
    EXPECT_EQ(listener.BoundPort(), listener.Port());
    const ParsedReply reply =
        ParseReply(Exchange(listener.Port(), "GET /r HTTP/1.1\r\n" + GoodAuthorizationLine() + "\r\n").bytes);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  }
  listener.SetActive(false);
  listener.SetActive(false);
  EXPECT_FALSE(listener.Active());
}

TEST(ListenerActivation, HandlerCanBeReplacedWhileInactive) {
  RecordingHandler first;
  RecordingHandler second;
  second.respond = [](const HttpRequest&, HttpReply& reply) { reply.body = "second"; };
  Listener listener(first);
  listener.SetPort(0);
  listener.SetActive(true);
  listener.SetActive(false);
  listener.SetHandler(second);
  listener.SetActive(true);
  const ParsedReply reply =
      ParseReply(Exchange(listener.BoundPort(), "GET / HTTP/1.1\r\n" + GoodAuthorizationLine() + "\r\n").bytes);
  EXPECT_EQ(reply.body, "second");
  EXPECT_EQ(first.calls(), 0);
}

}  // namespace
}  // namespace quelvar::test
