// The TLS side of the server: one OpenSSL context, made once from a PEM
// certificate chain and its private key, shared by every worker.
//
// TLS 1.2 is the oldest version spoken. A failure names the file it comes
// from and the reason, never a byte of the file: a key's contents stay out
// of every message.
#ifndef JOTLINE_HTTP_TLS_CONTEXT_H_
#define JOTLINE_HTTP_TLS_CONTEXT_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "boost/asio/ssl/context.hpp"

namespace jot::http {

// Reads `cert_file` (a chain, leaf first) and `key_file`, and checks that
// the key is the certificate's.
absl::StatusOr<std::unique_ptr<boost::asio::ssl::context>> MakeTlsContext(
    const std::string& cert_file, const std::string& key_file);

}  // namespace jot::http

#endif  // JOTLINE_HTTP_TLS_CONTEXT_H_
