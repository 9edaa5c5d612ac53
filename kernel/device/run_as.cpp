// SPDX-License-Identifier: LGPL-2.1-or-later
// run-as: runs a command as another user, by number, without supplementary groups, as an
// operator's unprivileged account would. The VM has no user database, and busybox's setpriv
// cannot change the user.
//
// usage: run-as UID:GID COMMAND [ARGS...]
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    unsigned uid = 0;
    unsigned gid = 0;
    char end = '\0';
    if (argc < 3 || std::sscanf(argv[1], "%u:%u%c", &uid, &gid, &end) != 2) {
        std::fprintf(stderr, "usage: run-as UID:GID COMMAND [ARGS...]\n");
        return 2;
    }
    // The group first: once the user is changed it may no longer be.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::fprintf(stderr, "run-as: %s\n", std::strerror(errno));
        return 1;
    }
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "run-as: %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
