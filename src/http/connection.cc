#include "http/connection.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "boost/asio/ssl/error.hpp"
#include "boost/asio/ssl/stream.hpp"
#include "boost/asio/steady_timer.hpp"
#include "boost/beast/core/flat_buffer.hpp"
#include "boost/beast/core/stream_traits.hpp"
#include "boost/beast/core/string.hpp"
#include "boost/beast/core/tcp_stream.hpp"
#include "boost/beast/http/empty_body.hpp"
#include "boost/beast/http/error.hpp"
#include "boost/beast/http/read.hpp"
#include "boost/beast/http/string_body.hpp"
#include "boost/beast/http/write.hpp"
#include "boost/beast/ssl/ssl_stream.hpp"

namespace jot::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// How long a closing connection keeps reading what the client still sends,
// so that closing with unread bytes does not reset the connection before
// the client has read the answer; and how much it reads at most.
constexpr std::chrono::seconds kLingerTime{1};
constexpr size_t kLingerBytes = size_t{1} << 20;

// The server's own answers: the status and the line that names it.
std::string_view ReasonLine(int status) {
  switch (status) {
    case 400:
      return "bad request\n";
    case 408:
      return "request timeout\n";
    case 413:
      return "request body too large\n";
    case 431:
      return "request header too large\n";
    case 503:
      return "too many connections\n";
    case 505:
      return "HTTP version not supported\n";
    default:
      return "error\n";
  }
}

// An IMF-fixdate ("Fri, 01 Jan 2027 20:40:00 GMT"), spelt without the
// locale's names.
std::string HttpDate(time_t seconds) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[40];
  const int n = snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                         kDays[parts.tm_wday].data(), parts.tm_mday, kMonths[parts.tm_mon].data(),
                         parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

const std::string& WorkerDate(Worker& worker) {
  const time_t now = time(nullptr);
  if (now != worker.date_second || worker.date.empty()) {
    worker.date_second = now;
    worker.date = HttpDate(now);
  }
  return worker.date;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A fault of the request's bytes, as opposed to the peer going away.
bool IsParseError(const error_code& ec) {
  if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return false;
  return ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
         ec != bhttp::error::need_more && ec != bhttp::error::need_buffer;
}

// Beast reads the version of a request line and refuses any but 1.0 and
// 1.1 as it would a misspelt one; a line that is well formed but for its
// version ("GET / HTTP/2.0") earns a 505, anything else a 400.
bool NamesAnotherVersion(std::string_view received) {
  const size_t end = received.find("\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view line = received.substr(0, end);
  const size_t first_space = line.find(' ');
  const size_t last_space = line.rfind(' ');
  if (first_space == 0 || first_space == std::string_view::npos || last_space == first_space + 1 ||
      line.find(' ', first_space + 1) != last_space) {
    return false;
  }
  const std::string_view version = line.substr(last_space + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.substr(0, 5) == "HTTP/" && digit(version[5]) &&
         version[6] == '.' && digit(version[7]);
}

template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  Session(Worker& worker, Stream stream, bool refuse)
      : worker_(worker),
        limits_(worker.shared.limits),
        stream_(std::move(stream)),
        deadline_(worker.context),
        refuse_(refuse) {
    worker_.connections.insert(this);
  }

  ~Session() override {
    worker_.connections.erase(this);
    if (!refuse_) worker_.shared.open.fetch_sub(1, std::memory_order_relaxed);
  }

  void Start() {
    if constexpr (kTls) {
      // The handshake is bounded like a header: a client that connects and
      // says nothing holds a socket only so long.
      Lowest().expires_after(limits_.header_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const error_code& ec) {
                                self->Lowest().expires_never();
                                if (ec) return self->Close();
                                self->Begin();
                              });
    } else {
      Begin();
    }
  }

  void Drain() override {
    if (phase_ == Phase::kIdle) Lowest().cancel();
  }

  void Abort() override { Close(); }

 private:
  enum class Phase { kStart, kIdle, kHeader, kBody, kAnswer, kClosing };

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void Begin() {
    if (refuse_) return Answer(503);
    WaitForRequest();
  }

  // Waits, up to idle_timeout, for the first byte of the next request.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();
    if (worker_.shared.draining.load(std::memory_order_relaxed)) return Close();
    phase_ = Phase::kIdle;
    Lowest().expires_after(limits_.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](const error_code& ec, size_t n) {
                              self->Lowest().expires_never();
                              if (ec || n == 0) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    phase_ = Phase::kHeader;
    arrived_ = std::chrono::system_clock::now();
    started_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(limits_.max_header_bytes));
    parser_->body_limit(limits_.max_body_bytes);
    StartDeadline(limits_.header_timeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](const error_code& ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const error_code& ec) {
    if (ec) return OnReadError(ec);
    const unsigned version = parser_->get().version();
    if (parser_->is_done()) return Respond();
    const auto expect = parser_->get()[bhttp::field::expect];
    if (version == 11 && beast::iequals(expect, "100-continue")) {
      deadline_.cancel();
      ++deadline_generation_;
      auto proceed =
          std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
      Lowest().expires_after(limits_.body_timeout);
      bhttp::async_write(stream_, *proceed,
                         [self = this->shared_from_this(), proceed](const error_code& ec, size_t) {
                           self->Lowest().expires_never();
                           if (ec) return self->Close();
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    phase_ = Phase::kBody;
    StartDeadline(limits_.body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](const error_code& ec, size_t) {
                        if (ec) return self->OnReadError(ec);
                        self->Respond();
                      });
  }

  void OnReadError(const error_code& ec) {
    const bool timed_out = deadline_hit_;
    StopDeadline();
    if (timed_out) return Answer(408);
    if (ec == bhttp::error::header_limit) return Answer(431);
    if (ec == bhttp::error::body_limit) return Answer(413);
    if (ec == bhttp::error::bad_version && phase_ == Phase::kHeader) {
      const auto data = buffer_.cdata();
      const std::string_view received(static_cast<const char*>(data.data()), data.size());
      if (NamesAnotherVersion(received)) return Answer(505);
    }
    if (IsParseError(ec)) return Answer(400);
    Close();
  }

  // A deadline of our own rather than the stream's: the stream's closes the
  // socket when it passes, and a late request still deserves its 408.
  void StartDeadline(std::chrono::steady_clock::duration limit) {
    deadline_hit_ = false;
    const uint64_t generation = ++deadline_generation_;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = this->shared_from_this(), generation](const error_code& ec) {
      if (ec || generation != self->deadline_generation_) return;
      self->deadline_hit_ = true;
      self->Lowest().cancel();
    });
  }

  void StopDeadline() {
    ++deadline_generation_;
    deadline_hit_ = false;
    deadline_.cancel();
  }

  void Respond() {
    StopDeadline();
    phase_ = Phase::kAnswer;
    bhttp::request<bhttp::string_body> message = parser_->release();
    parser_.reset();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version();
    request.tls = kTls;
    for (const auto& field : message) {
      request.headers.push_back({Lower(field.name_string()), std::string(field.value())});
    }
    request.body = std::move(message.body());
    const bool keep_alive =
        message.keep_alive() && !worker_.shared.draining.load(std::memory_order_relaxed);

    HttpResponse answer = worker_.handler->Handle(request);

    response_.emplace();
    response_->version(request.version);
    response_->result(static_cast<unsigned>(answer.status));
    for (const HttpHeader& header : answer.headers) response_->insert(header.name, header.value);
    response_->body() = std::move(answer.body);
    // The drain may have begun while the handler ran.
    Write(keep_alive && !worker_.shared.draining.load(std::memory_order_relaxed),
          std::move(request.method), std::move(request.target), std::move(answer.token_name));
  }

  // The server's own answer; the connection closes after it.
  void Answer(int status) {
    StopDeadline();
    phase_ = Phase::kAnswer;
    std::string method;
    std::string target;
    if (status != 503 && parser_ && parser_->is_header_done()) {
      method = std::string(parser_->get().method_string());
      target = std::string(parser_->get().target());
    }
    parser_.reset();
    response_.emplace();
    response_->version(11);
    response_->result(static_cast<unsigned>(status));
    response_->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    if (status == 503) response_->set(bhttp::field::retry_after, "1");
    response_->body() = std::string(ReasonLine(status));
    if (status == 503) {
      arrived_ = std::chrono::system_clock::now();
      started_ = Clock::now();
    }
    Write(false, std::move(method), std::move(target), {});
  }

  void Write(bool keep_alive, std::string method, std::string target, std::string token_name) {
    response_->set(bhttp::field::date, WorkerDate(worker_));
    response_->keep_alive(keep_alive);
    response_->prepare_payload();
    // A refused client that does not read its 503 holds a descriptor only
    // briefly: refusals are what a flood gets.
    Lowest().expires_after(refuse_ ? std::chrono::seconds(kLingerTime) : limits_.body_timeout);
    bhttp::async_write(
        stream_, *response_,
        [self = this->shared_from_this(), keep_alive, method = std::move(method),
         target = std::move(target),
         token_name = std::move(token_name)](const error_code& ec, size_t) {
          self->Lowest().expires_never();
          self->worker_.shared.log->Write(
              {self->arrived_, method, target, static_cast<int>(self->response_->result_int()),
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - self->started_),
               token_name});
          self->response_.reset();
          if (ec) return self->Close();
          if (keep_alive) return self->WaitForRequest();
          self->Linger();
        });
  }

  // Ends the connection after its last answer: TLS says close_notify; plain
  // TCP shuts down its sending side and reads what is still coming for a
  // moment, so that unread bytes do not turn the close into a reset that
  // destroys the answer in flight.
  void Linger() {
    phase_ = Phase::kClosing;
    Lowest().expires_after(kLingerTime);
    if constexpr (kTls) {
      stream_.async_shutdown(
          [self = this->shared_from_this()](const error_code&) { self->Close(); });
    } else {
      error_code ignored;
      Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      buffer_.clear();
      Discard();
    }
  }

  void Discard() {
    Lowest().async_read_some(buffer_.prepare(16384),
                             [self = this->shared_from_this()](const error_code& ec, size_t n) {
                               self->lingered_ += n;
                               if (ec || self->lingered_ >= kLingerBytes) return self->Close();
                               self->Discard();
                             });
  }

  void Close() {
    phase_ = Phase::kClosing;
    StopDeadline();
    error_code ignored;
    Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    Lowest().close();
  }

  Worker& worker_;
  const HttpLimits& limits_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::string_body>> response_;
  asio::steady_timer deadline_;
  uint64_t deadline_generation_ = 0;
  bool deadline_hit_ = false;
  Phase phase_ = Phase::kStart;
  std::chrono::system_clock::time_point arrived_;
  Clock::time_point started_;
  size_t lingered_ = 0;
  // Past max_connections: answered 503 and closed, not counted.
  const bool refuse_;
};

}  // namespace

void ServeConnection(Worker& worker, asio::ip::tcp::socket socket, bool refuse) {
  error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  ServerShared& shared = worker.shared;
  if (shared.tls != nullptr) {
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<Session<TlsStream>>(
        worker, TlsStream(beast::tcp_stream(std::move(socket)), *shared.tls), refuse)
        ->Start();
  } else {
    std::make_shared<Session<beast::tcp_stream>>(worker, beast::tcp_stream(std::move(socket)),
                                                 refuse)
        ->Start();
  }
}

}  // namespace jot::http
