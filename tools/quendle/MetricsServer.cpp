// SPDX-License-Identifier: MIT
#include "MetricsServer.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#if defined(QUENDLE_HAVE_MICROHTTPD)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <microhttpd.h>
#endif

namespace Quendle::tool {

#if defined(QUENDLE_HAVE_MICROHTTPD)

namespace {

// The content type of the text exposition format.
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// The body is copied into the response, so callers may pass a temporary or a local string.
// MHD_destroy_response gives up this function's own reference; a queued response is kept by the
// library until it is sent. MHD_NO, when no response could be made, makes the library close the
// connection.
MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* type) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

// Shared between the library's thread, which runs Answer, and whoever calls Publish: mutex guards
// page alone. Answer touches neither daemon nor port. A request before the first Publish gets the
// initial "\n".
struct MetricsServer::State {
    std::mutex mutex;
    std::string page = "\n";
    MHD_Daemon* daemon = nullptr;
    unsigned port = 0;

    static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, std::size_t*, void**) {
        auto& state = *static_cast<State*>(self);
        if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
            return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", "text/plain");
        }
        if (std::strcmp(url, "/metrics") != 0) {
            return Reply(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n",
                         "text/plain");
        }
        // The lock covers just the copy. The reply is built and queued after it, so a slow client
        // cannot hold up Publish.
        std::string copy;
        {
            const std::lock_guard<std::mutex> lock(state.mutex);
            copy = state.page;
        }
        return Reply(connection, MHD_HTTP_OK, copy, kContentType);
    }
};

bool MetricsServer::Available() noexcept {
    return true;
}

// The last ':' splits host from port, so the colons inside a bracketed IPv6 address stay with the
// host. An IPv6 host without brackets is parsed as IPv4 and refused. The daemon starts after all
// the parsing, so no throw leaves one running.
MetricsServer::MetricsServer(const std::string& address) : m_state(std::make_unique<State>()) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("not ADDR:PORT: " + address);
    }
    std::string host = address.substr(0, colon);
    const std::string portText = address.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    // An empty port, trailing text as in "90x" and a number such as 70000 are refused here;
    // strtoul alone would return 90 for the second.
    if (portText.empty() || *end != '\0' || port > 65535) {
        throw std::runtime_error("not a port: " + portText);
    }
    sockaddr_storage bound{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        auto& a = reinterpret_cast<sockaddr_in6&>(bound);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) {
            throw std::runtime_error("not an IPv6 address: " + host);
        }
        flags |= MHD_USE_IPv6;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(bound);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // An empty host, as in ":9100", listens on every IPv4 address.
        if (inet_pton(AF_INET, host.empty() ? "0.0.0.0" : host.c_str(), &a.sin_addr) != 1) {
            throw std::runtime_error("not an IPv4 address: " + host);
        }
    }
    // Answer gets the State as its first argument, so the State must outlive the daemon.
    m_state->daemon = MHD_start_daemon(flags, static_cast<std::uint16_t>(port), nullptr, nullptr,
                                       &State::Answer, m_state.get(), MHD_OPTION_SOCK_ADDR, &bound,
                                       MHD_OPTION_CONNECTION_TIMEOUT, 10U, MHD_OPTION_END);
    if (m_state->daemon == nullptr) {
        throw std::runtime_error("cannot serve metrics on " + address);
    }
    // With port 0 the system has chosen the port, so the daemon is asked for it; if it does not
    // tell, the number requested is kept.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_state->daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_state->port = info != nullptr ? info->port : static_cast<unsigned>(port);
}

// Stopping the daemon ends its thread before m_state is freed, which Answer reads through a plain
// pointer.
MetricsServer::~MetricsServer() {
    if (m_state->daemon != nullptr) {
        MHD_stop_daemon(m_state->daemon);
    }
}

void MetricsServer::Publish(std::string page) {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->page = std::move(page);
}

unsigned MetricsServer::Port() const noexcept {
    return m_state->port;
}

#else

struct MetricsServer::State {};

bool MetricsServer::Available() noexcept {
    return false;
}

// Throws on every call, so no object exists in this build; the other members are defined for
// callers to link.
MetricsServer::MetricsServer(const std::string&) {
    throw std::runtime_error("this quendle was built without libmicrohttpd: no metrics");
}

MetricsServer::~MetricsServer() = default;

void MetricsServer::Publish(std::string) {
}

unsigned MetricsServer::Port() const noexcept {
    return 0;
}

#endif

}  // namespace Quendle::tool
