/* Runs a command and reports the CPU time and peak resident size of that
 * command alone. A child forked from the benchmark's Python process would
 * carry the interpreter's peak size into its own through exec; forked from
 * this small program, it carries only a few hundred KiB.
 *
 * usage: measure OUTFILE COMMAND [ARG...]
 * Standard output of COMMAND is this program's; OUTFILE receives one line:
 *   <exit status> <user microseconds> <system microseconds> <peak RSS KiB>
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: measure OUTFILE COMMAND [ARG...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0)
        return 2;
    FILE *out = fopen(argv[1], "w");
    if (!out)
        return 2;
    fprintf(out, "%d %ld %ld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            (long)ru.ru_utime.tv_sec * 1000000L + (long)ru.ru_utime.tv_usec,
            (long)ru.ru_stime.tv_sec * 1000000L + (long)ru.ru_stime.tv_usec, ru.ru_maxrss);
    fclose(out);
    return 0;
}
