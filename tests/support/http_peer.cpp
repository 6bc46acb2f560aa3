// Test web peer over cpp-httplib: one listening thread on 127.0.0.1, a request
// log under a mutex, and for HTTPS a fresh self-signed P-256 certificate whose
// PEM files live in a temporary folder removed when the peer stops.
#include "tests/support/http_peer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

// One entry serves two purposes: with a nonzero redirect_code, bytes is the Location target;
// otherwise it is the body, sent whole when cut_at reaches its size.
struct HttpPeerFile { std::string bytes; size_t cut_at; int redirect_code; };

// The mutex guards files, log and released, which the test and the server's handler threads share.
// The other members are set up in http_peer_start before the listening thread begins.
struct HttpPeer {
    std::map<std::string, HttpPeerFile> files;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    bool tls = false;
    std::string dir, cert_path, key_path;
    std::mutex lock;
    std::condition_variable released_cv;
    bool released = false;
    std::vector<HttpPeerRequest> log;
};

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
static bool write_self_signed(const std::string &cert_path, const std::string &key_path)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        // The value 2 stands for X.509 version 3, which the extension added below requires.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago to a day ahead, so a small clock difference does not make it
        // invalid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"127.0.0.1", -1, -1, 0);
        X509_set_issuer_name(cert, name);
        // The name matches, so only the unknown issuer can make a client refuse it.
        X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
        // Signing comes last because the signature covers the name, key, dates and extension.
        // X509_sign returns the signature's size, hence the > 0, and X509_add_ext keeps its own
        // copy, so san is freed here.
        ok = san && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
        X509_EXTENSION_free(san);
    }
    // After a failure no file is opened and control falls through to the frees, which accept null.
    FILE *cf = ok ? std::fopen(cert_path.c_str(), "w") : nullptr;
    FILE *kf = ok ? std::fopen(key_path.c_str(), "w") : nullptr;
    ok = cf && kf && PEM_write_X509(cf, cert) == 1 &&
         PEM_write_PrivateKey(kf, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (cf) std::fclose(cf);
    if (kf) std::fclose(kf);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Logs the request before choosing a reply, so stalled and cut requests are recorded too. A path
// registered in files wins over the built-in routes.
static void peer_handle(HttpPeer *peer, const httplib::Request &req, httplib::Response &res)
{
    HttpPeerRequest r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    r.user_agent = req.get_header_value("User-Agent");
    r.content_type = req.get_header_value("Content-Type");
    r.has_token = req.has_header("X-QG-Session-Token");
    r.token = req.get_header_value("X-QG-Session-Token");
    for (const auto &f : req.files)
        r.parts.push_back({f.second.name, f.second.filename, f.second.content_type, f.second.content});
    {
        std::lock_guard<std::mutex> g(peer->lock);
        peer->log.push_back(r);
    }

    const std::string &p = req.path;
    // The entry is copied under the lock, so a reply under way is not disturbed when the test
    // replaces the file.
    HttpPeerFile file;
    bool is_file = false;
    {
        std::lock_guard<std::mutex> g(peer->lock);
        auto it = peer->files.find(p);
        if (it != peer->files.end()) {
            file = it->second;
            is_file = true;
        }
    }
    if (is_file && file.redirect_code) {
        res.status = file.redirect_code;
        res.set_header("Location", file.bytes);
        res.set_content("moved", "text/plain");
    } else if (is_file && file.cut_at >= file.bytes.size()) {
        res.set_content(file.bytes, "application/octet-stream");
    } else if (is_file) {
        // Announces the whole length, sends the first bytes, then drops the connection.
        res.set_content_provider(file.bytes.size(), "application/octet-stream",
                                 [file](size_t offset, size_t, httplib::DataSink &sink) {
                                     // Called again with the offset reached so far: with 10 bytes
                                     // and cut_at 4, the first call sends 4 and the second returns
                                     // false, which ends the connection short. The lambda holds
                                     // its own copy of file because it runs after peer_handle has
                                     // returned.
                                     if (offset >= file.cut_at) return false;
                                     sink.write(file.bytes.data() + offset, file.cut_at - offset);
                                     return true;
                                 });
    } else if (p.rfind("/status/", 0) == 0) {
        res.status = std::atoi(p.c_str() + 8);
        res.set_content("status " + p.substr(8), "text/plain");
    } else if (p.rfind("/bytes/", 0) == 0) {
        res.set_content(std::string(std::strtoul(p.c_str() + 7, nullptr, 10), 'x'), "application/octet-stream");
    } else if (p == "/stall") {
        // Waiting gives up the mutex, so other requests are still logged and answered. The flag is
        // not reset, so a /stall that comes after the release is answered at once.
        std::unique_lock<std::mutex> g(peer->lock);
        peer->released_cv.wait(g, [peer] { return peer->released; });   // a client's time-out ends it first
        res.set_content("late", "text/plain");
    } else if (p == "/redirect") {
        int code = req.has_param("code") ? std::atoi(req.get_param_value("code").c_str()) : 302;
        res.status = code;
        res.set_header("Location", req.get_param_value("to"));
        res.set_content("moved", "text/plain");
    } else {
        res.set_content("ok", "text/plain");
    }
}

void http_peer_set_file(HttpPeer *peer, const std::string &path, const std::string &bytes, size_t cut_at)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->files[path] = {bytes, cut_at, 0};
}

void http_peer_set_redirect(HttpPeer *peer, const std::string &path, int code, const std::string &to)
{
    std::lock_guard<std::mutex> g(peer->lock);
    // The code must be nonzero, or the entry would be served as a file cut at 0 bytes. A path has
    // one entry, so the later of a file and a redirect replaces the earlier.
    peer->files[path] = {to, 0, code};
}

// Once the folder exists, failures go through http_peer_stop, which copes with a peer that has no
// server or thread yet.
HttpPeer *http_peer_start(bool tls)
{
    auto *peer = new HttpPeer;
    peer->tls = tls;
    if (tls) {
        char tmpl[] = "/tmp/qg_http_peer_XXXXXX";
        if (!mkdtemp(tmpl)) {
            delete peer;
            return nullptr;
        }
        // Set before the certificate is written, so that a failed write still gets its files and
        // folder removed.
        peer->dir = tmpl;
        peer->cert_path = peer->dir + "/cert.pem";
        peer->key_path = peer->dir + "/key.pem";
        if (!write_self_signed(peer->cert_path, peer->key_path)) {
            http_peer_stop(peer);
            return nullptr;
        }
        peer->server = std::make_unique<httplib::SSLServer>(peer->cert_path.c_str(), peer->key_path.c_str());
    } else {
        peer->server = std::make_unique<httplib::Server>();
    }
    if (!peer->server->is_valid()) {
        http_peer_stop(peer);
        return nullptr;
    }
    peer->server->set_keep_alive_max_count(1);
    // The handler keeps a bare pointer, so the peer must outlive its server; http_peer_stop
    // destroys the server first.
    auto handler = [peer](const httplib::Request &req, httplib::Response &res) { peer_handle(peer, req, res); };
    peer->server->Get(".*", handler);
    peer->server->Post(".*", handler);
    // Binding here rather than in the thread means the port is known before start returns and a
    // failure can still be reported.
    peer->port = peer->server->bind_to_any_port("127.0.0.1");
    if (peer->port <= 0) {
        http_peer_stop(peer);
        return nullptr;
    }
    peer->thread = std::thread([peer] { peer->server->listen_after_bind(); });
    // stop() only works once the accept loop runs; connections wait in the backlog meanwhile.
    while (!peer->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return peer;
}

std::string http_peer_url(const HttpPeer *peer, const std::string &path)
{
    return std::string(peer->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer->port) + path;
}

std::string http_peer_cert_path(const HttpPeer *peer) { return peer->cert_path; }

std::vector<HttpPeerRequest> http_peer_requests(HttpPeer *peer)
{
    std::lock_guard<std::mutex> g(peer->lock);
    return peer->log;
}

void http_peer_release(HttpPeer *peer)
{
    {
        std::lock_guard<std::mutex> g(peer->lock);
        // Set under the mutex so that a handler between testing the flag and going to sleep cannot
        // miss the wake-up.
        peer->released = true;
    }
    peer->released_cv.notify_all();
}

// Accepts null and a half-built peer. Stalled handlers are released first, as the join would
// otherwise wait on them; only then is the server stopped, its thread joined and the server
// destroyed.
void http_peer_stop(HttpPeer *peer)
{
    if (!peer) return;
    http_peer_release(peer);
    if (peer->thread.joinable()) {
        peer->server->stop();
        peer->thread.join();
    }
    peer->server.reset();
    if (!peer->dir.empty()) {
        // The files go first because rmdir removes only an empty folder; unlinking one that was
        // never written just fails.
        unlink(peer->cert_path.c_str());
        unlink(peer->key_path.c_str());
        rmdir(peer->dir.c_str());
    }
    delete peer;
}
