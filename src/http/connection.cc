#include "http/connection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "boost/asio/ssl/error.hpp"
#include "boost/asio/ssl/stream.hpp"
#include "boost/beast/core/flat_buffer.hpp"
#include "boost/beast/core/stream_traits.hpp"
#include "boost/beast/core/string.hpp"
#include "boost/beast/http/empty_body.hpp"
#include "boost/beast/http/error.hpp"
#include "boost/beast/http/read.hpp"
#include "boost/beast/http/string_body.hpp"
#include "boost/beast/http/write.hpp"
#include "boost/beast/ssl/ssl_stream.hpp"
#include "boost/system/system_error.hpp"

namespace jot::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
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
    case 501:
      return "transfer coding not supported\n";
    case 503:
      return "too many connections\n";
    case 505:
      return "HTTP version not supported\n";
    default:
      return "error\n";
  }
}

// Whether the request's Transfer-Encoding names a coding other than
// chunked: Beast takes chunked apart and passes any other coding through,
// so a body of "gzip, chunked" would reach the handler still compressed.
template <class Fields>
bool HasOtherTransferCoding(const Fields& fields) {
  const auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view rest = field->value();
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view coding = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      coding = coding.substr(0, coding.find(';'));
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
        coding.remove_prefix(1);
      }
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
        coding.remove_suffix(1);
      }
      if (!coding.empty() && !beast::iequals(coding, "chunked")) return true;
    }
  }
  return false;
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
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  Session(Worker& worker, Stream stream, bool refuse)
      : worker_(worker),
        limits_(worker.shared.limits),
        stream_(std::move(stream)),
        refuse_(refuse) {
    worker_.connections.insert(this);
  }

  ~Session() override {
    worker_.connections.erase(this);
    if (!refuse_) worker_.shared.open.fetch_sub(1, std::memory_order_relaxed);
    EndSweepWhenDone(worker_);
  }

  void Start() {
    if constexpr (kTls) {
      // The handshake is bounded like a header: a client that connects and
      // says nothing holds a socket only so long.
      phase_ = Phase::kHandshake;
      SetDeadline(limits_.header_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const error_code& ec) {
                                if (ec) return self->Close();
                                self->Begin();
                              });
    } else {
      Begin();
    }
  }

  void Drain() override {
    if (phase_ == Phase::kIdle) Cancel();
  }

  void Abort() override { Close(); }

  void CheckDeadline(Clock::time_point now) override {
    if (now < deadline_) return;
    deadline_ = Clock::time_point::max();
    switch (phase_) {
      case Phase::kHeader:
      case Phase::kBody:
        // Cancelled, the read ends with an error that the 408 answers.
        timed_out_ = true;
        Cancel();
        return;
      case Phase::kIdle:
      case Phase::kHandshake:
      case Phase::kWriting:
      case Phase::kClosing:
        Close();
        return;
      case Phase::kHandling:
        return;
    }
  }

 private:
  // What the connection is waiting for, and so what its deadline means.
  enum class Phase { kHandshake, kIdle, kHeader, kBody, kHandling, kWriting, kClosing };

  tcp::socket& Lowest() { return beast::get_lowest_layer(stream_); }

  // Ends the read or write under way with operation_aborted.
  void Cancel() {
    error_code ignored;
    Lowest().cancel(ignored);
  }

  // The deadline of the phase that begins, checked by the worker's sweep:
  // one clock read here rather than a timer armed and cancelled (two system
  // calls) at every step of every request.
  void SetDeadline(Clock::duration limit) { deadline_ = Clock::now() + limit; }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  void Begin() {
    if (refuse_) return Answer(503);
    WaitForRequest();
  }

  // Waits, up to idle_timeout, for the first byte of the next request.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();
    if (worker_.shared.draining.load(std::memory_order_relaxed)) return Close();
    phase_ = Phase::kIdle;
    SetDeadline(limits_.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](const error_code& ec, size_t n) {
                              if (ec || n == 0) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    phase_ = Phase::kHeader;
    SetDeadline(limits_.header_timeout);
    arrived_ = std::chrono::system_clock::now();
    started_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(limits_.max_header_bytes));
    parser_->body_limit(limits_.max_body_bytes);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](const error_code& ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const error_code& ec) {
    if (ec) return OnReadError(ec);
    if (HasOtherTransferCoding(parser_->get())) return Answer(501);
    if (parser_->is_done()) return Respond();
    const auto expect = parser_->get()[bhttp::field::expect];
    if (parser_->get().version() == 11 && beast::iequals(expect, "100-continue")) {
      phase_ = Phase::kWriting;
      SetDeadline(limits_.body_timeout);
      auto proceed =
          std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
      bhttp::async_write(stream_, *proceed,
                         [self = this->shared_from_this(), proceed](const error_code& ec, size_t) {
                           if (ec) return self->Close();
                           self->ReadBody();
                         });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    phase_ = Phase::kBody;
    SetDeadline(limits_.body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](const error_code& ec, size_t) {
                        if (ec) return self->OnReadError(ec);
                        self->Respond();
                      });
  }

  void OnReadError(const error_code& ec) {
    if (timed_out_) return Answer(408);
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

  void Respond() {
    phase_ = Phase::kHandling;
    ClearDeadline();
    bhttp::request<bhttp::string_body> message = parser_->release();
    parser_.reset();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version();
    request.tls = kTls;
    request.headers.reserve(16);
    for (const auto& field : message) {
      request.headers.push_back({Lower(field.name_string()), std::string(field.value())});
    }
    request.body = std::move(message.body());

    HttpResponse answer = worker_.handler->Handle(request);

    response_.emplace();
    response_->version(request.version);
    response_->result(static_cast<unsigned>(answer.status));
    for (const HttpHeader& header : answer.headers) response_->insert(header.name, header.value);
    response_->body() = std::move(answer.body);
    const int status = answer.status;
    if (status < 200 || status == 204 || status == 304) {
      // Answers that never have a body, nor a length.
      response_->body().clear();
    } else if (request.method == "HEAD") {
      // The length of the body a GET would get, without the body.
      response_->content_length(response_->body().size());
      response_->body().clear();
    } else {
      response_->prepare_payload();
    }
    // Read after the handler: the drain may have begun while it ran.
    const bool keep_alive =
        message.keep_alive() && !worker_.shared.draining.load(std::memory_order_relaxed);
    Write(keep_alive, std::move(request.method), std::move(request.target),
          std::move(answer.token_name));
  }

  // The server's own answer; the connection closes after it.
  void Answer(int status) {
    std::string method;
    std::string target;
    // A body refused by its Content-Length is refused while the header is
    // read, after the request line was taken.
    if (status != 503 && parser_ && (parser_->is_header_done() || status == 413)) {
      method = std::string(parser_->get().method_string());
      target = std::string(parser_->get().target());
    }
    if (status == 503) {
      arrived_ = std::chrono::system_clock::now();
      started_ = Clock::now();
    }
    parser_.reset();
    response_.emplace();
    response_->version(11);
    response_->result(static_cast<unsigned>(status));
    response_->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    if (status == 503) response_->set(bhttp::field::retry_after, "1");
    response_->body() = std::string(ReasonLine(status));
    response_->prepare_payload();
    Write(false, std::move(method), std::move(target), {});
  }

  void Write(bool keep_alive, std::string method, std::string target, std::string token_name) {
    phase_ = Phase::kWriting;
    // A refused client that does not read its 503 holds a descriptor for a
    // moment only: refusals are what a flood gets.
    SetDeadline(refuse_ ? kLingerTime : limits_.body_timeout);
    response_->set(bhttp::field::date, WorkerDate(worker_));
    response_->keep_alive(keep_alive);
    bhttp::async_write(
        stream_, *response_,
        [self = this->shared_from_this(), keep_alive, method = std::move(method),
         target = std::move(target),
         token_name = std::move(token_name)](const error_code& ec, size_t) {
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
    SetDeadline(kLingerTime);
    if constexpr (kTls) {
      stream_.async_shutdown(
          [self = this->shared_from_this()](const error_code&) { self->Close(); });
    } else {
      error_code ignored;
      Lowest().shutdown(tcp::socket::shutdown_send, ignored);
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
    ClearDeadline();
    error_code ignored;
    Lowest().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close(ignored);
  }

  Worker& worker_;
  const HttpLimits& limits_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::string_body>> response_;
  Phase phase_ = Phase::kIdle;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timed_out_ = false;  // the read under way was cancelled by its deadline
  std::chrono::system_clock::time_point arrived_;
  Clock::time_point started_;
  size_t lingered_ = 0;
  // Past max_connections: answered 503 and closed, not counted.
  const bool refuse_;
};

}  // namespace

void ServeConnection(Worker& worker, tcp::socket socket, bool refuse) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (worker.shared.tls != nullptr) {
    using TlsStream = beast::ssl_stream<tcp::socket>;
    std::make_shared<Session<TlsStream>>(worker, TlsStream(std::move(socket), *worker.shared.tls),
                                         refuse)
        ->Start();
  } else {
    std::make_shared<Session<tcp::socket>>(worker, std::move(socket), refuse)->Start();
  }
}

void EndSweepWhenDone(Worker& worker) noexcept {
  if (!worker.stopping || !worker.connections.empty()) return;
  // Asio reports a failure to cancel as an exception, and a connection's
  // destructor calls this; cancelling a timer has nothing that fails, and
  // were it to, the sweep would still end at its next look.
  try {
    worker.sweep.cancel();
  } catch (const boost::system::system_error&) {
  }
}

void SweepDeadlines(Worker& worker) {
  if (worker.stopping && worker.connections.empty()) return;
  worker.sweep.expires_after(kSweepInterval);
  worker.sweep.async_wait([&worker](const error_code& ec) {
    if (ec) return;
    const Clock::time_point now = Clock::now();
    // A connection whose deadline passes only queues its completions, so
    // the set stays as it is while it is walked.
    for (Connection* connection : worker.connections) connection->CheckDeadline(now);
    SweepDeadlines(worker);
  });
}

}  // namespace jot::http
