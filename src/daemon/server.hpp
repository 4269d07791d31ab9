// The HTTP side, on libmicrohttpd: a pool of threads that each poll their
// connections with epoll, on the socket the caller opened. A request for a
// site's path is answered by the Authenticator (authenticate.hpp): 204 when
// the password is right, 401 with "WWW-Authenticate: Basic realm=..." when
// it is not or none is given, 400 for a malformed Authorization header, 503
// when the checks waiting are as many as the queue holds. A check that must
// hash suspends its connection until a pool thread has the answer, so
// requests answered from the cache never wait behind a hash. GET /metrics
// gives the counters (counters.hpp); any other path is 404. Any method is
// answered alike; a request body is read and dropped.
//
// Calling sequence:
//   Server server(listen_fd, config);   // serving from here on
//   ... server.stop();                   // after the hashing pool has stopped
//                                        // (no connection then waits for it)
// The constructor throws "Could not start the HTTP server: ERROR".
#pragma once

#include <memory>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Response;

namespace quillet {

class Authenticator;
class CheckCache;
class Site;
struct Counters;

struct ServerConfig {
    std::vector<Site*> sites;
    Authenticator* authenticator = nullptr;
    Counters* counters = nullptr;
    const CheckCache* cache = nullptr;  // for the counters; may be nullptr
    std::string realm;
    unsigned threads = 1;  // polling threads
};

class Server {
public:
    Server(int listen_fd, ServerConfig config);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stop(); }

    void stop();

    // What libmicrohttpd calls back (public only for its C callbacks).
    struct Callbacks;

private:
    ServerConfig config_;
    MHD_Response* allowed_ = nullptr;
    MHD_Response* denied_ = nullptr;
    MHD_Response* malformed_ = nullptr;
    MHD_Response* busy_ = nullptr;
    MHD_Response* unknown_ = nullptr;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace quillet
