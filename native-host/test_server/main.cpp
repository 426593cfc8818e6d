// A listener for the native host's tests, run as its own program so that the host's peer check
// sees a real executable: it binds and listens at the path given, says "r" on descriptor 3,
// accepts one connection, hands it to the test over descriptor 3 and stays alive (its pidfd
// must stay valid for the check) until the test closes its end.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kControl = 3;

bool hand_over(int connection) {
    char tag = 'c';
    iovec part{&tag, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &connection, sizeof connection);
    return ::sendmsg(kControl, &message, 0) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strlen(argv[1]) >= sizeof(sockaddr_un::sun_path)) return 2;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, argv[1]);
    ::unlink(argv[1]);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        return 2;
    }
    if (::write(kControl, "r", 1) != 1) return 2;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0 || !hand_over(connection)) return 2;
    ::close(connection);
    char ignored = 0;
    while (::read(kControl, &ignored, 1) > 0) {
    }
    return 0;
}
