/* The floor of one idle poll: list the directory once, take the status of
 * each entry that matches the pattern, pick the newest; then pause 2 seconds.
 * Nothing else: no file is opened or read, nothing is printed after the first
 * poll (which names the newest match, so that the caller knows it is running).
 *
 * usage: idle_floor DIR PATTERN [SECONDS]
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static int newer(const struct timespec *a, const struct timespec *b) {
    return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec > b->tv_nsec);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: idle_floor DIR PATTERN [SECONDS]\n");
        return 2;
    }
    const char *dir = argv[1], *pattern = argv[2];
    double seconds = argc > 3 ? atof(argv[3]) : 2.0;
    struct timespec pause = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    int first = 1;
    char newest[4096];
    for (;;) {
        int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *d = dfd >= 0 ? fdopendir(dfd) : NULL;
        struct timespec best = {0, 0};
        newest[0] = '\0';
        if (d) {
            struct dirent *e;
            while ((e = readdir(d)) != NULL) {
                if (fnmatch(pattern, e->d_name, FNM_PERIOD) != 0)
                    continue;
                struct stat st;
                if (fstatat(dfd, e->d_name, &st, 0) != 0)
                    continue;
                if (newest[0] == '\0' || newer(&st.st_mtim, &best)) {
                    best = st.st_mtim;
                    snprintf(newest, sizeof newest, "%s", e->d_name);
                }
            }
            closedir(d);
        }
        if (first) {
            printf("newest: %s\n", newest);
            fflush(stdout);
            first = 0;
        }
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, NULL);
    }
}
