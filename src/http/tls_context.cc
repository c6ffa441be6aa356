/*
 * Builds the server's TLS context from two PEM files. ReadPem loads a file into memory, Asio
 * passes the bytes to OpenSSL, and a load failure runs through OpenSslCode and OpenSslReason into
 * TlsError, which joins the path and the reason. The certificate goes in before the key, so that
 * the key can be compared with it. The steps share OpenSSL's per-thread error queue, which must be
 * read before it is cleared.
 */
#include "http/tls_context.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/status.h"
#include "boost/asio/ssl/error.hpp"

namespace jot::http {
namespace {

namespace ssl = boost::asio::ssl;

// The whole file; a key's bytes are wiped by the caller.
absl::StatusOr<std::string> ReadPem(std::string_view what, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::ErrnoError(std::string("read ") + std::string(what), path, errno);
  std::string data;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close can overwrite errno.
      const int error = errno;
      ::close(fd);
      // The chunk may still hold key bytes from an earlier read. A plain memset of a buffer about
      // to go out of scope can be optimised away; this call is not.
      OPENSSL_cleanse(chunk, sizeof chunk);
      return base::ErrnoError(std::string("read ") + std::string(what), path, error);
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(chunk, sizeof chunk);
  return data;
}

// The OpenSSL error code of a failure: the queue's last entry names the
// cause ("no start line") where the one Asio took names the step ("PEM
// lib").
unsigned long OpenSslCode(const boost::system::error_code& ec) {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  // With an empty queue Asio's own code is the fallback, but only if it is an OpenSSL one.
  // Otherwise the result is 0, which OpenSslReason words as "not usable".
  if (code == 0 && ec.category() == boost::asio::error::get_ssl_category()) {
    code = static_cast<unsigned long>(ec.value());
  }
  return code;
}

// The reason of a code, never the data.
std::string OpenSslReason(unsigned long code) {
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return reason == nullptr ? "not usable" : reason;
}

absl::Status TlsError(std::string_view what, const std::string& path, std::string_view reason) {
  return base::Error(std::string(what) + " " + path + ": " + std::string(reason));
}

}  // namespace

absl::StatusOr<std::unique_ptr<ssl::context>> MakeTlsContext(const std::string& cert_file,
                                                             const std::string& key_file) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(
      native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);

  JOT_ASSIGN_OR_RETURN(const std::string chain, ReadPem("TLS certificate", cert_file));
  boost::system::error_code ec;
  ERR_clear_error();
  context->use_certificate_chain(boost::asio::buffer(chain), ec);
  if (ec) return TlsError("TLS certificate", cert_file, OpenSslReason(OpenSslCode(ec)));

  JOT_ASSIGN_OR_RETURN(std::string key, ReadPem("TLS key", key_file));
  context->use_private_key(boost::asio::buffer(key), ssl::context::pem, ec);
  // Wiped before ec is looked at, so that the failure returns below are covered too.
  OPENSSL_cleanse(key.data(), key.size());
  if (ec) {
    const unsigned long code = OpenSslCode(ec);
    // OpenSSL may already find the mismatch while loading the key. That case falls through to the
    // message below, which names both files.
    if (ERR_GET_REASON(code) != X509_R_KEY_VALUES_MISMATCH) {
      return TlsError("TLS key", key_file, OpenSslReason(code));
    }
  }
  // A key of another type than the certificate's can load without an error, so the pair is checked
  // even then.
  if (ec || SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    return TlsError("TLS key", key_file, "does not match the certificate " + cert_file);
  }
  return context;
}

}  // namespace jot::http
