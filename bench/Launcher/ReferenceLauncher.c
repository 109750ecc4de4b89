/* The floor for one launcher run: what a plain C program does for the same outcome. It scans
 * /proc once (one readlink of each process's executable), and starts every program named on
 * its command line that is not running yet, detached (a session of its own, standard streams on
 * /dev/null, "--silent"), without waiting for it.
 *   ReferenceLauncher <program path>...
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

enum { maximumPrograms = 8 };

int main(int argc, char **argv) {
  const int programs = argc - 1 < maximumPrograms ? argc - 1 : maximumPrograms;
  int running[maximumPrograms] = {0};
  DIR *processes = opendir("/proc");
  if (processes == NULL) return 1;
  const struct dirent *entry;
  while ((entry = readdir(processes)) != NULL) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char link[300];
    char executable[4096];
    snprintf(link, sizeof link, "/proc/%s/exe", entry->d_name);
    const ssize_t length = readlink(link, executable, sizeof executable - 1);
    if (length <= 0) continue;
    executable[length] = '\0';
    for (int index = 0; index < programs; ++index) {
      if (strcmp(executable, argv[index + 1]) == 0) running[index] = 1;
    }
  }
  closedir(processes);

  for (int index = 0; index < programs; ++index) {
    if (running[index]) continue;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char *arguments[] = {argv[index + 1], "--silent", NULL};
    pid_t child;
    posix_spawn(&child, argv[index + 1], &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  return 0;
}
