/*
 * Answers HTTP requests with five empty responses that are built once and shared by all
 * connections. libmicrohttpd calls request several times for one request, and *state tells the
 * calls apart: null at first, then the address of headers_seen, then a Waiting once the connection
 * has been suspended. The Authenticator either answers at once or later from another thread, which
 * stores the answer and resumes the connection, so that request runs again and queues it.
 * completed frees the Waiting.
 */
#include "daemon/server.hpp"

#include <microhttpd.h>
#include <strings.h>

#include <atomic>
#include <cerrno>

#include "base/failure.hpp"
#include "daemon/authenticate.hpp"
#include "daemon/check_cache.hpp"
#include "daemon/counters.hpp"
#include "daemon/site.hpp"

namespace quillet {
namespace {

constexpr unsigned CONNECTIONS = 1000;
constexpr unsigned TIMEOUT_SECONDS = 30;
constexpr std::size_t CONNECTION_MEMORY = std::size_t{32} * 1024;  // headers of one request at most

// The state of a request whose headers have come.
char headers_seen;

// A request whose answer comes from a pool thread.
struct Waiting {
    // -1 until there is an answer, then an Answer as a number. Atomic, since one thread stores it
    // and another loads it.
    std::atomic<int> answer{-1};
};

MHD_Response* empty_response() {
    MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (r == nullptr) {
        throw Failure("Could not start the HTTP server: no memory");
    }
    return r;
}

}  // namespace

struct Server::Callbacks {
    // Counts the answer and queues its shared response. The response is not destroyed here: the
    // Server keeps its own reference until stop.
    static MHD_Result queue(Server& s, MHD_Connection* c, Answer a) {
        Counters& n = *s.config_.counters;
        switch (a) {
        case Answer::allowed:
            count_up(n.allowed);
            return MHD_queue_response(c, MHD_HTTP_NO_CONTENT, s.allowed_);
        case Answer::denied:
            count_up(n.denied);
            return MHD_queue_response(c, MHD_HTTP_UNAUTHORIZED, s.denied_);
        case Answer::malformed:
            count_up(n.malformed);
            return MHD_queue_response(c, MHD_HTTP_BAD_REQUEST, s.malformed_);
        case Answer::busy:
            break;
        }
        count_up(n.busy);
        return MHD_queue_response(c, MHD_HTTP_SERVICE_UNAVAILABLE, s.busy_);
    }

    static MHD_Result metrics(Server& s, MHD_Connection* c) {
        const std::string text =
            counters_text(*s.config_.counters, s.config_.cache ? s.config_.cache->size() : 0,
                          s.config_.sites);
        // The text must be copied, since it is gone on return while the response may be sent
        // later.
        MHD_Response* r = MHD_create_response_from_buffer(
            text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
        if (r == nullptr) {
            return MHD_NO;
        }
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        const MHD_Result done = MHD_queue_response(c, MHD_HTTP_OK, r);
        // Drops only this function's reference; the connection holds its own while it sends.
        MHD_destroy_response(r);
        return done;
    }

    struct Authorizations {
        const char* first = nullptr;
        std::size_t count = 0;
    };

    // Keeps the first Authorization value but counts them all, so that check can tell none, one
    // and several apart. Header names match in any case.
    static MHD_Result authorization(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto& found = *static_cast<Authorizations*>(cls);
        if (::strcasecmp(key, MHD_HTTP_HEADER_AUTHORIZATION) == 0) {
            if (found.count++ == 0) {
                found.first = value;
            }
        }
        return MHD_YES;
    }

    static MHD_Result request(void* cls, MHD_Connection* c, const char* url, const char*,
                              const char*, const char*, std::size_t* upload_size, void** state) {
        Server& s = *static_cast<Server*>(cls);
        // The first call has the headers: the answer waits for the request's
        // end, so that the connection may be kept for the next request.
        if (*state == nullptr) {
            *state = &headers_seen;
            return MHD_YES;
        }
        // Body bytes arrive in calls of their own, and setting the size to 0 marks them as
        // consumed. The call with size 0 after them is the one that answers.
        if (*upload_size != 0) {
            *upload_size = 0;  // a body is dropped
            return MHD_YES;
        }
        // The connection was resumed, or called again before its answer came: below 0 nothing is
        // queued yet.
        if (*state != &headers_seen) {
            const int answer = static_cast<Waiting*>(*state)->answer.load();
            return answer < 0 ? MHD_YES : queue(s, c, static_cast<Answer>(answer));
        }
        if (std::string_view(url) == "/metrics") {
            return metrics(s, c);
        }
        const Site* site = nullptr;
        for (const Site* candidate : s.config_.sites) {
            if (candidate->path() == url) {
                site = candidate;
            }
        }
        if (site == nullptr) {
            return MHD_queue_response(c, MHD_HTTP_NOT_FOUND, s.unknown_);
        }
        count_up(s.config_.counters->requests);
        Authorizations found;
        MHD_get_connection_values(c, MHD_HEADER_KIND, &Callbacks::authorization, &found);
        // Made before check because both callbacks hold it. Once the first one has put it in
        // *state, completed owns it.
        auto* waiting = new Waiting;
        const std::optional<Answer> now = s.config_.authenticator->check(
            *site, found.first, found.count,
            [c, state, waiting] {
                *state = waiting;
                MHD_suspend_connection(c);
            },
            [c, waiting](Answer a) {
                // The answer goes in before the resume, since a polling thread may call request
                // again at once and must find it.
                waiting->answer.store(static_cast<int>(a));
                MHD_resume_connection(c);
            });
        // Answered without suspending: *state is still the address of headers_seen, so completed
        // will not free waiting and it must be freed here.
        if (now) {
            delete waiting;
            return queue(s, c, *now);
        }
        return MHD_YES;
    }

    static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        // The address of headers_seen is a static marker and must not be deleted; deleting null
        // does nothing.
        if (*state != &headers_seen) {
            delete static_cast<Waiting*>(*state);
        }
        *state = nullptr;
    }
};

Server::Server(int listen_fd, ServerConfig config) : config_(std::move(config)) {
    // The responses must be ready before MHD_start_daemon, whose threads may call request before
    // it returns.
    allowed_ = empty_response();
    denied_ = empty_response();
    malformed_ = empty_response();
    busy_ = empty_response();
    unknown_ = empty_response();
    const std::string challenge = "Basic realm=\"" + config_.realm + "\", charset=\"UTF-8\"";
    MHD_add_response_header(denied_, MHD_HTTP_HEADER_WWW_AUTHENTICATE, challenge.c_str());
    MHD_add_response_header(busy_, MHD_HTTP_HEADER_RETRY_AFTER, "1");
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Callbacks::request, this, MHD_OPTION_LISTEN_SOCKET, listen_fd,
        MHD_OPTION_THREAD_POOL_SIZE, config_.threads, MHD_OPTION_CONNECTION_LIMIT, CONNECTIONS,
        MHD_OPTION_CONNECTION_TIMEOUT, TIMEOUT_SECONDS, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        CONNECTION_MEMORY, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, nullptr,
        MHD_OPTION_END);
    if (daemon_ == nullptr) {
        // errno is saved before stop can change it. stop is called by hand because a constructor
        // that throws runs no destructor.
        const int err = errno;
        stop();
        throw could_not("start the HTTP server", err);
    }
}

void Server::stop() {
    // The daemon goes first, since its threads use the responses until it has stopped. Pointers
    // are cleared, so the destructor may call stop again.
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
    for (MHD_Response** r : {&allowed_, &denied_, &malformed_, &busy_, &unknown_}) {
        if (*r != nullptr) {
            MHD_destroy_response(*r);
            *r = nullptr;
        }
    }
}

}  // namespace quillet
