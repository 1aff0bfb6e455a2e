// A stand-in for the system's authorisation service on a private message bus, for the helper
// daemon's tests: it owns org.freedesktop.PolicyKit1, answers CheckAuthorization on
// /org/freedesktop/PolicyKit1/Authority as its mode says, and prints every question it gets as
// one line of JSON (the subject's kind and details, the pid a passed process descriptor names,
// the action, the details, the flags and the cancellation id). It prints "ready" once it owns
// the name.
//
//   helperd_test_authority BUS-ADDRESS MODE
//
//   allow        authorised
//   deny         not authorised
//   challenge    not authorised, but an administrator could authorise (auth_admin)
//   no-pidfd     as a service that does not know process descriptors: an error for a subject
//                that carries one, authorised otherwise
//   fail         an error for every question
//   silent       never answers

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>
#include <systemd/sd-bus.h>

namespace {

using nlohmann::json;

std::string mode;

// The pid that a process descriptor names ("Pid:" of its fdinfo); -1 when it names none.
long pidOf(int pidfd) {
    const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return -1;
    char line[256];
    long pid = -1;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "Pid:", 4) == 0) pid = std::strtol(line + 4, nullptr, 10);
    }
    (void)std::fclose(file);
    return pid;
}

// Reads one variant's basic value into `out`.
int readVariant(sd_bus_message* m, json& out, bool& hadPidfd) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0 || type != 'v' || !contents) return -EINVAL;
    if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
    switch (contents[0]) {
        case 'u': {
            std::uint32_t v = 0;
            r = sd_bus_message_read_basic(m, 'u', &v);
            out = v;
            break;
        }
        case 't': {
            std::uint64_t v = 0;
            r = sd_bus_message_read_basic(m, 't', &v);
            out = v;
            break;
        }
        case 'i': {
            std::int32_t v = 0;
            r = sd_bus_message_read_basic(m, 'i', &v);
            out = v;
            break;
        }
        case 's': {
            const char* v = nullptr;
            r = sd_bus_message_read_basic(m, 's', &v);
            out = v ? v : "";
            break;
        }
        case 'h': {
            int fd = -1;
            r = sd_bus_message_read_basic(m, 'h', &fd);
            out = {{"pidfdPid", pidOf(fd)}};
            hadPidfd = true;
            break;
        }
        default:
            return -EINVAL;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int checkAuthorization(sd_bus_message* m, void*, sd_bus_error* error) {
    json question;
    bool hadPidfd = false;
    const char* kind = nullptr;
    int r;
    if ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) < 0 || (r = sd_bus_message_read(m, "s", &kind)) < 0 ||
        (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
        return r;
    }
    question["kind"] = kind;
    json subject = json::object();
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        json value;
        if ((r = readVariant(m, value, hadPidfd)) < 0) return r;
        subject[key] = value;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    question["subject"] = subject;

    const char* action = nullptr;
    if ((r = sd_bus_message_read(m, "s", &action)) < 0) return r;
    question["action"] = action;
    json details = json::object();
    if ((r = sd_bus_message_enter_container(m, 'a', "{ss}")) < 0) return r;
    const char *key = nullptr, *value = nullptr;
    while ((r = sd_bus_message_read(m, "{ss}", &key, &value)) > 0) details[key] = value;
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    question["details"] = details;
    std::uint32_t flags = 0;
    const char* cancellation = nullptr;
    if ((r = sd_bus_message_read(m, "us", &flags, &cancellation)) < 0) return r;
    question["flags"] = flags;
    question["cancellation"] = cancellation;
    std::cout << question.dump() << std::endl;

    if (mode == "silent") return 1;  // no reply, ever
    if (mode == "fail" || (mode == "no-pidfd" && hadPidfd)) {
        return sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Failed", "this service cannot answer that");
    }
    const bool authorized = mode == "allow" || mode == "no-pidfd";
    const bool challenge = mode == "challenge";
    return sd_bus_reply_method_return(m, "(bba{ss})", authorized, challenge, 0);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", checkAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    mode = argv[2];
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        std::cerr << "cannot connect to " << argv[1] << std::endl;
        return 1;
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", kVtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0) < 0) {
        std::cerr << "cannot serve on " << argv[1] << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        if (r > 0) continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
    }
}
