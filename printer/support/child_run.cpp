// SPDX-License-Identifier: LGPL-2.1-or-later
#include "child_run.h"

#include <glib.h>
#include <sys/wait.h>

namespace support {

// Blocks until the child ends. Only a failed spawn leaves started false; a child that ran and
// exited with 1 still counts as started.
ChildRun run_child(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment,
                   const std::vector<std::string>& removed) {
    std::vector<gchar*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& word : argv) {
        // The pointers borrow from argv, which outlives the synchronous call.
        pointers.push_back(const_cast<gchar*>(word.c_str()));
    }
    pointers.push_back(nullptr);
    g_auto(GStrv) env = g_get_environ();
    for (const auto& [name, value] : environment) {
        // GLib takes the old array and returns the one to use from now on, so the result must be
        // assigned back. Removals come second: a name in both lists ends up unset.
        env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    }
    for (const std::string& name : removed) {
        env = g_environ_unsetenv(env, name.c_str());
    }
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    g_autoptr(GError) error = nullptr;
    int wait_status = 0;
    ChildRun run;
    // Without G_SPAWN_CHILD_INHERITS_STDIN the child reads /dev/null.
    if (!g_spawn_sync(nullptr, pointers.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &wait_status, &error)) {
        run.error = error->message;
        return run;
    }
    run.started = true;
    if (WIFEXITED(wait_status)) {
        run.exit_status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        // The shell's convention: a child ended by SIGKILL (9) gives 137.
        run.exit_status = 128 + WTERMSIG(wait_status);
    }
    run.out = out != nullptr ? out : "";
    run.err = err != nullptr ? err : "";
    return run;
}

}  // namespace support
