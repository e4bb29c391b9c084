/*
 * Builds a throw-away certificate and key in make_test_root, and runs a threaded loopback HTTP/1.1
 * server around a caller's handler. The constructor can turn the root's PEM texts into an SSL_CTX,
 * binds a port the kernel picks, and starts one acceptor thread. The acceptor starts one thread
 * per connection, each running serve: it reads request heads and Content-Length bodies, records
 * each Request, calls the handler and writes its Answer back. Recorded requests, ALPN offers, open
 * sockets and connection threads are shared under one mutex. Destruction stops the acceptor first,
 * then wakes, joins and closes the connections.
 */
#pragma once
// An HTTP/1.1 server on 127.0.0.1, plain or TLS, that answers each request with what its
// handler returns and records every request it got. For TLS it makes a throw-away root: a
// self-signed P-256 certificate for the address 127.0.0.1.
//
//   vt::test::TestRoot root = vt::test::make_test_root();
//   vt::test::LocalServer server([](const vt::test::Request &r) { return Answer{200, {}, "{}"}; },
//                                &root);
//   ... talk to server.origin() trusting root.cert_pem ...
//   server.requests();  // what came in, in order

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vt::test {

// PEM texts of one self-signed certificate and its private key; the key is written without a
// passphrase, so make_tls_context reads it back with none.
struct TestRoot {
  std::string cert_pem;
  std::string key_pem;
};

// Copies everything written so far into a memory BIO into a string; the caller still owns and
// frees the BIO.
inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

inline TestRoot make_test_root() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr)
    throw std::runtime_error("cannot make a test root");
  // Value 2 marks an X.509 version 3 certificate, which the extensions added below need.
  X509_set_version(cert, 2);
  // Shifting the random unsigned int right one bit keeps the serial positive even where long is 32
  // bits.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() >> 1));
  // Valid from 300 seconds back, so a verifier whose clock is slightly behind still accepts it,
  // until 24 hours ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -300);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject, together with the signature by its own key below, makes the
  // certificate its own root.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing cert as both issuer and subject lets extensions be built for a certificate that issues
  // itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
      throw std::runtime_error("cannot make a test root");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the built extension is freed on each pass.
    X509_EXTENSION_free(ext);
  }
  // X509_sign returns the signature length, and 0 on failure.
  if (X509_sign(cert, key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign the test root");
  TestRoot root;
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  root.cert_pem = bio_text(out);
  BIO_free(out);
  out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  root.key_pem = bio_text(out);
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return root;
}

// Headers keep arrival order and duplicates, and header() returns the first exact match, so
// callers pass lower-case names to match what parse_head stores.
struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers; // names lower-case
  std::string body;

  // The value of the header, or nullopt when it was not sent.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name)
        return v;
    }
    return std::nullopt;
  }
};

// serve writes its own Content-Length from body after these headers.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class LocalServer {
public:
  using Handler = std::function<Answer(const Request&)>;

  // TLS with the root's certificate when `tls` is given.
  explicit LocalServer(Handler handler, const TestRoot* tls = nullptr)
      : handler_(std::move(handler)) {
    if (tls != nullptr)
      make_tls_context(*tls);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the zeroed address makes the kernel pick a free port, which getsockname reads back
    // below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last because it reads listen_fd_, and through serve, tls_.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  ~LocalServer() {
    stop_ = true;
    // Once the acceptor is joined, open_fds_ and connections_ stop growing, so the loops below can
    // read them.
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : open_fds_)
        shutdown(fd, SHUT_RDWR); // wakes a connection thread blocked in a read
    }
    for (auto& t : connections_)
      t.join();
    // Sockets are closed only after every connection thread has ended, so no thread still holds a
    // descriptor number the system could reuse.
    for (int fd : open_fds_)
      close(fd);
    close(listen_fd_);
    if (tls_ != nullptr)
      SSL_CTX_free(tls_);
  }

  int port() const { return port_; }
  std::string origin() const {
    return std::string(tls_ != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  // Returns a copy taken under the lock, so a test can read it while connection threads still
  // append.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Connections accepted so far (TLS or not, whether or not a request came).
  int connections() const { return accepted_; }
  // For TLS, the application protocols each handshake offered, comma-separated ("h2,http/1.1");
  // none is chosen, so the connection goes on as HTTP/1.1. Handshakes offering none are left out.
  std::vector<std::string> alpn_offered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return alpn_offered_;
  }

private:
  void make_tls_context(const TestRoot& root) {
    tls_ = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(root.cert_pem.data(), static_cast<int>(root.cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(root.key_pem.data(), static_cast<int>(root.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    const bool ok = tls_ != nullptr && cert != nullptr && key != nullptr &&
                    SSL_CTX_use_certificate(tls_, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(tls_, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok)
      throw std::runtime_error("cannot set up the test server's TLS");
    // this is passed as the callback argument so record_alpn can store into alpn_offered_.
    SSL_CTX_set_alpn_select_cb(tls_, &record_alpn, this);
  }

  static int record_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in,
                         unsigned int in_len, void* self) {
    std::string offered;
    // The offer list is length-prefixed. For bytes 2 'h' '2' 8 'h' 't' 't' 'p' '/' '1' '.' '1'
    // (in_len 12), the loop reads "h2" at 0, then "http/1.1" at 3, and stops at 12. The min keeps
    // an overrunning length byte inside the buffer.
    for (unsigned int at = 0; at < in_len; at += 1u + in[at]) {
      if (!offered.empty())
        offered += ',';
      offered.append(reinterpret_cast<const char*>(in) + at + 1,
                     std::min<unsigned int>(in[at], in_len - at - 1));
    }
    auto* server = static_cast<LocalServer*>(self);
    std::lock_guard<std::mutex> lock(server->mutex_);
    server->alpn_offered_.push_back(std::move(offered));
    // NOACK selects no protocol without failing the handshake.
    return SSL_TLSEXT_ERR_NOACK;
  }

  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 20 ms poll bounds how long the destructor waits for this loop to see stop_.
      if (poll(&p, 1, 20) <= 0)
        continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      ++accepted_;
      // Small writes go out at once (a TLS handshake is several of them).
      int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      std::lock_guard<std::mutex> lock(mutex_);
      open_fds_.push_back(fd);
      // Each connection thread captures this and is joined only by the destructor.
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One connection: requests in turn until the client closes it or the server stops.
  void serve(int fd) {
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return; // the fd is closed with the server
      }
    }
    // Both readers return 0 or less at end of stream, on error, and after the destructor's
    // shutdown; any of these ends serve.
    auto read_some = [&](char* buf, int size) -> int {
      return ssl != nullptr ? SSL_read(ssl, buf, size)
                            : static_cast<int>(read(fd, buf, static_cast<size_t>(size)));
    };
    // Loops over partial writes and gives up quietly at the first failed one; MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE.
    auto write_all = [&](const std::string& bytes) {
      size_t off = 0;
      while (off < bytes.size()) {
        const int n =
            ssl != nullptr
                ? SSL_write(ssl, bytes.data() + off, static_cast<int>(bytes.size() - off))
                : static_cast<int>(send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL));
        if (n <= 0)
          return;
        off += static_cast<size_t>(n);
      }
    };
    // in outlives one request, so bytes read past one request's end begin the next.
    std::string in;
    char buf[16384];
    for (;;) {
      size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        const int n = read_some(buf, sizeof(buf));
        if (n <= 0)
          return finish(ssl);
        in.append(buf, static_cast<size_t>(n));
      }
      Request request = parse_head(in.substr(0, head_end));
      // head_end + 4 drops the head together with its blank-line terminator.
      in.erase(0, head_end + 4);
      size_t length = 0;
      // With no content-length the body is empty.
      if (auto cl = request.header("content-length"))
        length = std::stoul(*cl);
      // Reads until the whole body is buffered; any bytes beyond length stay in in.
      while (in.size() < length) {
        const int n = read_some(buf, sizeof(buf));
        if (n <= 0)
          return finish(ssl);
        in.append(buf, static_cast<size_t>(n));
      }
      request.body = in.substr(0, length);
      in.erase(0, length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is recorded before the handler runs, and the handler runs outside the lock,
        // so a handler may call requests() itself.
        requests_.push_back(request);
      }
      const Answer answer = handler_(request);
      // Every status line carries the reason phrase Answer, whatever the code.
      std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\n";
      for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
      out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
      // The connection stays open, and the loop waits for the next request.
      write_all(out);
    }
  }

  // Leaves the socket for the destructor to close, and clears this thread's OpenSSL error queue.
  static void finish(SSL* ssl) {
    if (ssl != nullptr)
      SSL_free(ssl);
    ERR_clear_error();
  }

  // Splits the first line at its first two spaces, so "GET /a?b HTTP/1.1" gives method GET and
  // target /a?b. Each later line with a colon becomes a header; lines without one are skipped.
  static Request parse_head(const std::string& head) {
    Request r;
    size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // For a one-line head, line_end is already npos and no headers are read; otherwise the last
    // line runs to the end of head.
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string h =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const size_t colon = h.find(':');
      if (colon == std::string::npos)
        continue;
      std::string name = h.substr(0, colon);
      for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t v = colon + 1;
      // Only spaces right after the colon are dropped, so "Content-Type:  text/plain" gives
      // ("content-type", "text/plain"); trailing spaces stay.
      while (v < h.size() && h[v] == ' ')
        ++v;
      r.headers.emplace_back(std::move(name), h.substr(v));
    }
    return r;
  }

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic so connections() reads it without the mutex.
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  // Guards open_fds_, connections_, requests_ and alpn_offered_ while threads run.
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::vector<Request> requests_;
  std::vector<std::string> alpn_offered_;
};

} // namespace vt::test
