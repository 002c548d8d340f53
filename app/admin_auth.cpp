// Local clients are known by the kernel: a domain socket's peer by
// SO_PEERCRED, in PAPPL itself (our patch 0009), a loopback TCP
// connection's client here, by the socket table (sock_diag), which holds
// the user that made each socket.  Remote clients
// give Basic credentials over TLS (PAPPL asks for TLS before calling us).
#include "admin_auth.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace veldapp {

const char default_pam_service[] = "veldprint-printer-app";

bool user_name(uid_t uid, std::string &name, gid_t &primary)
{
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    name = found->pw_name;
    primary = found->pw_gid;
    return true;
}

namespace {

bool user_id(const std::string &name, uid_t &uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    return true;
}

bool is_loopback(const sockaddr_storage &addr)
{
    if (addr.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(addr);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (addr.ss_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

// Port and address of a socket address, as sock_diag takes them.
void diag_endpoint(const sockaddr_storage &addr, __be16 &port, __be32 (&words)[4])
{
    memset(words, 0, sizeof words);
    if (addr.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(addr);
        port = in.sin_port;
        words[0] = in.sin_addr.s_addr;
    } else {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(addr);
        port = in6.sin6_port;
        memcpy(words, &in6.sin6_addr, sizeof words);
    }
}

// The PAM conversation: the password for hidden prompts, the user name for
// shown ones.
struct Credentials {
    const char *user;
    const char *password;
};

int converse(int count, const struct pam_message **messages, struct pam_response **responses, void *data)
{
    const Credentials *credentials = static_cast<const Credentials *>(data);
    auto *replies = static_cast<pam_response *>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; i++) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
            replies[i].resp = strdup(credentials->password);
        else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            replies[i].resp = strdup(credentials->user);
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// True when PAM's service takes the password and lets the account in.
bool pam_accepts(const std::string &service, const std::string &user, const std::string &password)
{
    Credentials credentials{user.c_str(), password.c_str()};
    struct pam_conv conversation = {converse, &credentials};
    pam_handle_t *handle = nullptr;
    int status = pam_start(service.c_str(), user.c_str(), &conversation, &handle);
    if (status == PAM_SUCCESS)
        status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (handle)
        pam_end(handle, status);
    return status == PAM_SUCCESS;
}

// The user and password of a Basic Authorization header.
bool basic_credentials(const char *header, std::string &user, std::string &password)
{
    if (!header || strncmp(header, "Basic ", 6) != 0)
        return false;
    header += 6;
    while (*header == ' ')
        header++;
    std::vector<char> decoded(strlen(header) + 1);
    int length = static_cast<int>(decoded.size());
    httpDecode64_2(decoded.data(), &length, header);
    std::string text(decoded.data(), static_cast<size_t>(length > 0 ? length : 0));
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    return true;
}

// "NAME@ADDRESS": the requesting-user-name another host gives, and its
// address.
std::string remote_user(pappl_client_t *client)
{
    const char *given =
        ippGetString(ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME), 0, nullptr);
    char address[256] = "";
    httpAddrString(httpGetAddress(papplClientGetHTTP(client)), address, sizeof address);
    return std::string(given && *given ? given : "anonymous") + "@" + address;
}

}  // namespace

bool user_in_group(uid_t uid, gid_t group)
{
    if (uid == 0 || uid == geteuid())
        return true;
    std::string name;
    gid_t primary;
    if (group == static_cast<gid_t>(-1) || !user_name(uid, name, primary))
        return false;
    if (primary == group)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()))
            return false;
        groups.resize(static_cast<size_t>(count));
    }
    for (int i = 0; i < count; i++)
        if (groups[static_cast<size_t>(i)] == group)
            return true;
    return false;
}

// NLMSG_OK, its lengths compared as one type: the macro compares the
// header's unsigned length with the signed bytes left.
bool netlink_message_fits(const nlmsghdr *h, int left)
{
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

bool loopback_peer(int fd, uid_t &uid)
{
    sockaddr_storage local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_length) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_length) != 0 || local.ss_family != peer.ss_family ||
        !is_loopback(local) || !is_loopback(peer))
        return false;

    // The client's socket is the one whose source is our peer and whose
    // destination is us.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(peer.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    diag_endpoint(peer, message.request.id.idiag_sport, message.request.id.idiag_src);
    diag_endpoint(local, message.request.id.idiag_dport, message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return false;
    bool found = false;
    if (send(diag, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char reply[8192];
        ssize_t n = recv(diag, reply, sizeof reply, 0);
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(reply); n > 0 && netlink_message_fits(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                break;
            const auto *entry = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            if (entry->id.idiag_sport == message.request.id.idiag_sport &&
                entry->id.idiag_dport == message.request.id.idiag_dport) {
                uid = entry->idiag_uid;
                found = true;
                break;
            }
        }
    }
    close(diag);
    return found;
}

http_status_t authorize_network_client(pappl_client_t *client, const char *group, gid_t groupid, void *data)
{
    const AuthSettings &settings = *static_cast<const AuthSettings *>(data);
    http_t *http = papplClientGetHTTP(client);
    uid_t uid;
    bool local = loopback_peer(httpGetFd(http), uid);
    std::string name;
    gid_t primary;
    if (!group) {
        // Printing: a local client's jobs carry its real user name; another
        // host's carry the name it gives with its address, so that it sends
        // the documents of its own jobs and cancels them, and passes for no
        // local user.
        if (local && user_name(uid, name, primary))
            papplClientSetUsername(client, name.c_str());
        else if (!local)
            papplClientSetUsername(client, remote_user(client).c_str());
        return HTTP_STATUS_CONTINUE;
    }
    if (local && user_in_group(uid, groupid)) {
        if (user_name(uid, name, primary))
            papplClientSetUsername(client, name.c_str());
        return HTTP_STATUS_CONTINUE;
    }

    std::string user, password;
    if (!basic_credentials(httpGetField(http, HTTP_FIELD_AUTHORIZATION), user, password))
        return HTTP_STATUS_UNAUTHORIZED;
    if (!pam_accepts(settings.pam_service, user, password)) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "\"%s\" was not authenticated.", user.c_str());
        return HTTP_STATUS_UNAUTHORIZED;
    }
    if (!user_id(user, uid) || !user_in_group(uid, groupid)) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "\"%s\" is not in the group \"%s\".", user.c_str(), group);
        return HTTP_STATUS_FORBIDDEN;
    }
    papplClientSetUsername(client, user.c_str());
    return HTTP_STATUS_CONTINUE;
}

}  // namespace veldapp
