// Test web peer: an HTTP or HTTPS server on 127.0.0.1 (HTTPS with a self-signed
// certificate made at start-up in a temporary folder) whose routes give status
// replies, bodies of a chosen size, stalled replies and redirects, and which
// records what every request carried.
#pragma once

#include <string>
#include <vector>

// Routes (any method):
//   /status/<code>            reply "status <code>" with that HTTP status
//   /bytes/<n>                n bytes of 'x'
//   /stall                    answers "late" only after http_peer_release (or the peer's stop)
//   /redirect?code=<c>&to=<u> status c (default 302) with "Location: u"
//   a path given a file       its bytes (http_peer_set_file), or a redirect (http_peer_set_redirect)
//   anything else             "ok"
struct HttpPeerPart { std::string name, filename, content_type, content; };  // one multipart part

struct HttpPeerRequest {
    std::string method, path, body;           // body: empty for multipart requests (see parts)
    std::string user_agent, content_type, token;
    bool has_token;
    std::vector<HttpPeerPart> parts;          // multipart/form-data parts as the peer parsed them
};

struct HttpPeer;

HttpPeer *http_peer_start(bool tls);                                   // null when it cannot listen
std::string http_peer_url(const HttpPeer *peer, const std::string &path); // "http[s]://127.0.0.1:<port><path>"
std::string http_peer_cert_path(const HttpPeer *peer);                 // PEM certificate of a TLS peer ("" plain)
std::vector<HttpPeerRequest> http_peer_requests(HttpPeer *peer);       // what arrived so far, in order
void http_peer_set_file(HttpPeer *peer, const std::string &path, const std::string &bytes,
                        size_t cut_at = (size_t)-1);                   // served at path; cut_at: the reply stops there
void http_peer_set_redirect(HttpPeer *peer, const std::string &path, int code,
                            const std::string &to);                    // path answers code with "Location: to"
void http_peer_release(HttpPeer *peer);                                // lets every stalled reply go
void http_peer_stop(HttpPeer *peer);                                   // releases, stops and frees the peer
